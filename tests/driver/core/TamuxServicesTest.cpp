// The OEM services against the simulator: typed network values with their conversions, the
// scan-profile list and the LED number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceServices.h"
#include "zelkapi_Tamux.h"

namespace {

// `n` bytes whose value is their offset plus one, so every byte tells where it came from.
std::vector<uint8_t> Numbered(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

// Adds a setter for simulator items to the service fixture. An ASSERT inside a void helper ends
// only the helper, so the calling test runs on after the failure is recorded.
class TamuxServicesTest : public DeviceServicesTest {
 protected:
  void SetItem(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name.c_str(), bytes.data(), static_cast<int>(bytes.size())))
        << usbsim_error();
  }
};

// Which 32-bit values come back in host order, by type and size (offsets of big-endian words).
TEST_F(TamuxServicesTest, ReadNetworkValueConvertsTheTypesNumbersWithinTheSize) {
  // `converted` lists the offsets of the words that must be swapped. For type 14 they repeat with
  // the 51-byte record: 39, 43 and 47, then 90, 94 and 98. Two records need 102 bytes, so a size
  // of 100 converts the first one only.
  const struct {
    uint16_t type;
    uint32_t size;
    std::vector<size_t> converted;
  } cases[] = {
      {14, 100, {39, 43, 47}},  // one whole 51-byte record
      {14, 102, {39, 43, 47, 90, 94, 98}},
      {15, 16, {0, 4, 8, 12}},
      {15, 8, {0, 4}},  // a short buffer: only the words inside it
      {6, 4, {0}},
      {13, 8, {0}},
      {6, 2, {}},
      {3, 16, {}},
      {9, 16, {}},
      {16, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.size));
    const std::vector<uint8_t> wire = Numbered(c.size);
    char item[32];
    snprintf(item, sizeof item, "read.0xA7.0x%04X", c.type);
    SetItem(item, wire);
    usbsim_log_clear(device);
    // Eight extra bytes of 0xEE show that neither the transfer nor the conversion writes past the
    // requested size.
    std::vector<uint8_t> buffer(c.size + 8, 0xEE);
    ASSERT_EQ(1, ReadNetworkValue(c.type, c.size, buffer.data()));
    EXPECT_EQ(std::vector<std::string>{ReadBlock(0xA7, c.type, c.size)}, Blocks());
    std::vector<uint8_t> expected = wire;
    // Builds the expected reply by swapping the listed words alone. For type 13 with 8 bytes, 1 2
    // 3 4 becomes 4 3 2 1 and 5 to 8 stay. This presumes a little-endian host.
    for (size_t at : c.converted) std::reverse(expected.begin() + at, expected.begin() + at + 4);
    EXPECT_EQ(expected, std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.size));
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), std::vector<uint8_t>(buffer.begin() + c.size, buffer.end()));
  }
}

TEST_F(TamuxServicesTest, WriteNetworkValueLeavesTheCallersNumbersBigEndian) {
  // `words` is the count of whole 32-bit words within the size, so 6 bytes hold one.
  const struct {
    uint32_t size;
    size_t words;
  } cases[] = {{16, 4}, {8, 2}, {6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    usbsim_log_clear(device);
    // On a little-endian host the first value lies in memory as 4 3 2 1. Swapping every word would
    // give the plain sequence 1 to 16, which makes the expected bytes easy to state.
    uint32_t values[4] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    ASSERT_EQ(1, WriteNetworkValue(15, c.size, reinterpret_cast<uint8_t*>(values)));
    EXPECT_EQ(std::vector<std::string>{SendBlock(0xA7, 15, c.size)}, Blocks());
    std::vector<uint8_t> expected = Numbered(16);
    // Words beyond the converted ones keep host order, so they are swapped back in the
    // expectation. With size 6 the bytes sent are 1 2 3 4 8 7: one converted word and half of an
    // untouched one.
    for (size_t w = c.words; w < 4; ++w) std::reverse(expected.begin() + 4 * w, expected.begin() + 4 * w + 4);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + 16));  // converted in the caller's buffer
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + c.size), Sent(0));
  }
}

TEST_F(TamuxServicesTest, ScanProfileList) {
  // Three big-endian words; 0 0 1 0 must arrive as 256.
  SetItem("read.0xA6.0x0000", {0, 0, 0, 3, 0, 0, 1, 0, 0x12, 0x34, 0x56, 0x78});
  SetItem("read.0xA6.0x0001", Numbered(20));
  uint32_t info[3] = {};
  ASSERT_EQ(1, ReadScanProfileListInfo(info));
  EXPECT_EQ(3u, info[0]);
  EXPECT_EQ(256u, info[1]);
  EXPECT_EQ(0x12345678u, info[2]);
  std::vector<uint8_t> list(20);
  ASSERT_EQ(1, ReadScanProfileList(list.data(), 20));
  EXPECT_EQ(Numbered(20), list);
  ASSERT_EQ(1, WriteScanProfileList(list.data(), 20));
  ASSERT_EQ(1, InitializeScanProfileList());
  EXPECT_EQ((std::vector<std::string>{ReadBlock(0xA6, 0, 12), ReadBlock(0xA6, 1, 20), SendBlock(0xA6, 1, 20),
                                      SendBlock(0xA6, 2, 8)}),
            Blocks());
  // The index counts all command blocks, reads included, so the list written is number 2 and the
  // initialization number 3.
  EXPECT_EQ(Numbered(20), Sent(2));
  EXPECT_EQ(std::vector<uint8_t>(8, 0), Sent(3));
}

TEST_F(TamuxServicesTest, LedNumber) {
  std::vector<uint8_t> reply(16);
  // Only byte 6 of the reply is set, which ties the returned number to that offset.
  reply[6] = 9;
  SetItem("read.0xA1", reply);
  uint8_t number = 0;
  ASSERT_EQ(1, ReadLEDNumber(&number));
  EXPECT_EQ(9, number);
  ASSERT_EQ(1, SetLEDNumber(3));
  EXPECT_EQ((std::vector<std::string>{"28 00 a1 00 0a 0d 00 00 10 00", "2a 00 a4 00 00 00 00 00 08 00"}),
            Blocks());
  EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}), Sent(1));
  // A failing READ leaves the caller's byte unchanged.
  Rule(std::string("on READ dt=0xA1: ") + kFailingOutcome);
  number = 0x77;
  EXPECT_EQ(0, ReadLEDNumber(&number));
  EXPECT_EQ(0x77, number);
  ExpectBusFailure();
}

TEST_F(TamuxServicesTest, FailingExchangesGiveZeroWithTheBusStatus) {
  Rule(std::string("on SEND dt=0xA6: ") + kFailingOutcome);
  EXPECT_EQ(0, InitializeScanProfileList());
  ExpectBusFailure();
  // Without a bus object no command can be sent, and the status becomes 129/2019 instead of the
  // bus failure above.
  pIo = nullptr;
  uint8_t number = 0;
  EXPECT_EQ(0, ReadLEDNumber(&number));
  ExpectStatus(129, 2019);
  EXPECT_EQ(0, SetLEDNumber(1));
  ExpectStatus(129, 2019);
}

}  // namespace
