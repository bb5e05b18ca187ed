// The scsi10 personality driven by raw libusb calls: data phases, sense, stores, state changes,
// the image script, chunked reads, the transcript and the protocol checker.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "RecordBuilders.h"
#include "UsbSimTestKit.h"
#include "UsbSimTranscript.h"

namespace {

// Copies n bytes of a raw array into a vector, so that EXPECT_EQ compares length and content in
// one step and prints both sides on a mismatch. The array must hold at least n bytes.
std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// A 79-byte window: 8-byte header with the descriptor length 71, then the descriptor.
std::vector<uint8_t> Window(uint8_t lengthLow = 0x47) {
  std::vector<uint8_t> w(79, 0);
  // The default 0x47 is 71, which is 79 minus the 8 header bytes. Only this low byte of the length
  // is set, so another argument yields a header that disagrees with the bytes that follow it.
  w[7] = lengthLow;
  w[40] = 3;
  return w;
}

// Gives each test one freshly added scsi10 device with known inquiry and nvm stores, already
// opened through raw libusb calls. The simulator's state is global to the process, so it is reset
// both before and after every test.
class UsbSimProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    usbsim_reset();
    h = usbsim_add(0, 0, "scsi10");
    usbsim_set_bytes(h, "inquiry", inquiry.data(), 165);
    nvm.serial("XA123").formalName("FORMAL");
    usbsim_set_bytes(h, "nvm", nvm.bytes.data(), 128);
    // The scan has to come after usbsim_add, because the device is looked up on the bus as a
    // libusb program would find it. at(0) throws if the bus is empty.
    dev.reset(new RawDevice(ScanBus().at(0)));
    ASSERT_NE(nullptr, dev->h);
    // Drops whatever was logged during setup, so that exchange counts and indexes in a test refer
    // to its own commands only.
    usbsim_log_clear(h);
  }
  // The handle goes first, while the simulated device behind it still exists; the reset then
  // removes the device.
  void TearDown() override {
    dev.reset();
    usbsim_reset();
  }
  // The sense of the pending check condition, 22 bytes.
  std::vector<uint8_t> Sense() { return dev->RequestSense(22); }
  // Reads a store back through the simulator's control calls instead of the USB pipes, so it adds
  // no exchange to the transcript. A negative result, such as for a store that is not there,
  // becomes an empty vector; content is limited to 4096 bytes.
  std::vector<uint8_t> Store(const char* item) {
    std::vector<uint8_t> b(4096);
    int n = usbsim_get_bytes(h, item, b.data(), static_cast<int>(b.size()));
    b.resize(n < 0 ? 0 : n);
    return b;
  }

  int h = 0;
  InquiryBuilder inquiry;
  NvmWireBuilder nvm;
  std::unique_ptr<RawDevice> dev;
};

// Runs one well-formed command per opcode and then checks the same table against the transcript.
// In each row the length inside the block agrees with the in or out size beside it, since a
// disagreement would count as a protocol violation.
TEST_F(UsbSimProtocol, EveryOpcodeHasItsDataPhase) {
  const std::vector<uint8_t> window = Window();
  const std::vector<uint8_t> gamma(256, 0x11);
  const struct {
    std::vector<uint8_t> block;
    uint32_t in;
    std::vector<uint8_t> out;
  } cases[] = {
      {Block({0x00, 0, 0, 0, 0, 0x05}), 0, {}},    // TEST UNIT READY
      {Block({0x03, 0, 0, 0, 22}), 22, {}},        // REQUEST SENSE
      {Block({0x08, 0, 0, 0, 1}), 1, {}},          // MEDIA CHECK
      {Block({0x12, 0, 0, 0, 96}), 96, {}},        // INQUIRY
      {Block({0x16}), 0, {}},                      // RESERVE UNIT
      {Block({0x17, 0, 0, 0, 0, 1}), 0, {}},       // RELEASE UNIT
      {Block({0x1B, 0, 0, 0, 0, 0xC0}), 0, {}},    // START SCAN
      {TransferBlock(0x24, 0, 0, 79), 0, window},  // SET WINDOW
      {ReadBlock(0x69, 0x0A0D, 128), 128, {}},     // READ
      {SendBlock(0x10, 0, 256), 0, gamma},         // SEND
      {Block({0x31, 3}), 0, {}},                   // OBJECT POSITION
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexText(c.block));
    RawDevice::Reply r = dev->Command(c.block, c.in, c.out);
    // The write result is the number of command block bytes accepted, and a block is 10 bytes long
    // even when the row names fewer; Block fills up the rest.
    EXPECT_EQ(10, r.write);
    EXPECT_EQ(0, r.statusByte);
    EXPECT_EQ(c.in, r.in.size());
  }
  // The transcript keeps the order of the commands, so row i of the table must be exchange i. The
  // size is asserted first because the loop below indexes both.
  std::vector<SimRecord> t = SimExchanges(h);
  ASSERT_EQ(std::size(cases), t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HexText(cases[i].block), HexText(t[i].command));
    EXPECT_EQ(static_cast<int>(cases[i].in), t[i].dataIn);
    EXPECT_EQ(cases[i].out, t[i].dataOut);
    // Compared as a vector to show that exactly one status byte was transferred, not merely that
    // its value was zero.
    EXPECT_EQ(std::vector<uint8_t>{0}, t[i].status);
    EXPECT_EQ(0, t[i].result);
  }
  EXPECT_EQ(0, usbsim_violations(h));
}

// The inquiry store holds 165 bytes. Asking for 200 gives those 165 and then 35 zeros, while
// asking for 5 gives just the first 5, so the data phase follows the requested length and not the
// size of the store.
TEST_F(UsbSimProtocol, DataInIsTheFullLengthPaddedWithZeros) {
  RawDevice::Reply r = dev->Command(Block({0x12, 0, 0, 0, 200}), 200);
  ASSERT_EQ(200u, r.in.size());
  EXPECT_EQ(Bytes(inquiry.data(), 165), std::vector<uint8_t>(r.in.begin(), r.in.begin() + 165));
  EXPECT_EQ(std::vector<uint8_t>(35, 0), std::vector<uint8_t>(r.in.begin() + 165, r.in.end()));
  r = dev->Command(Block({0x12, 0, 0, 0, 5}), 5);
  EXPECT_EQ(Bytes(inquiry.data(), 5), r.in);
  EXPECT_EQ(1, dev->Command(Block({0x08, 0, 0, 0, 4}), 4).in[0] & 1);  // paper present
  usbsim_set_value(h, "paper", 0);
  EXPECT_EQ(0, dev->Command(Block({0x08, 0, 0, 0, 4}), 4).in[0] & 1);
}

TEST_F(UsbSimProtocol, CheckConditionLeavesASenseThatRequestSenseClears) {
  // No store answers type 0x77, so this read is a simple way to provoke a check condition: key 5
  // with code 0x20 and qualifier 0x00.
  RawDevice::Reply r = dev->Command(ReadBlock(0x77, 0x0A0D, 8), 8);
  EXPECT_EQ(2, r.statusByte);
  EXPECT_EQ(8u, r.in.size());  // the data phase still runs, with zeros
  std::vector<uint8_t> sense = dev->RequestSense(32);
  ASSERT_EQ(32u, sense.size());
  EXPECT_EQ(0x70, sense[0]);
  EXPECT_EQ(5, sense[2]);
  EXPECT_EQ(0x20, sense[12]);
  EXPECT_EQ(0x00, sense[13]);
  EXPECT_EQ(0, Sense()[2]);  // cleared
  // Any other command discards a sense that was not asked for.
  dev->Command(ReadBlock(0x77, 0x0A0D, 8), 8);
  // A harmless command in between is enough to drop the sense; the request after it must therefore
  // find code 0 instead of 0x20.
  dev->Command(Block({0x00}), 0);
  EXPECT_EQ(0, Sense()[12]);
}

// The logical unit sits in the top three bits of the block's second byte, so 1 << 5 is unit 1 and
// 2 << 5 is unit 2. Unit 1 answers from its own store and unit 0 from the plain one. Unit 2 has no
// store and is refused with code 0x25 instead of falling back to unit 0.
TEST_F(UsbSimProtocol, InquiryIsAnsweredPerLogicalUnit) {
  InquiryBuilder unit1;
  unit1.vendor("UNIT1");
  usbsim_set_bytes(h, "inquiry.lun1", unit1.data(), 165);
  EXPECT_EQ(Bytes(unit1.data(), 96), dev->Command(Block({0x12, 1 << 5, 0, 0, 96}), 96).in);
  EXPECT_EQ(Bytes(inquiry.data(), 96), dev->Command(Block({0x12, 0, 0, 0, 96}), 96).in);
  EXPECT_EQ(2, dev->Command(Block({0x12, 2 << 5, 0, 0, 96}), 96).statusByte);
  EXPECT_EQ(0x25, Sense()[12]);
}

TEST_F(UsbSimProtocol, ReadStoreIsKeyedByTypeAndQualifier) {
  const uint8_t accessory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t tagged[4] = {0xA, 0xB, 0xC, 0xD};
  const uint8_t oem[16] = {0xEE};
  // A store name may stop at the type or go on to a qualifier. The first form answers every
  // qualifier tried below, the second only its own: 0xAD with 0x0004 succeeds and 0x0005 is
  // refused.
  usbsim_set_bytes(h, "read.0x64", accessory, 8);
  usbsim_set_bytes(h, "read.0xAD.0x0004", tagged, 4);
  // The oem store has a name of its own but is read as type 0x69 with qualifier 0x00F0, next to
  // the nvm store at 0x0A0D of the same type.
  usbsim_set_bytes(h, "oem", oem, 16);
  const struct {
    uint8_t dt;
    uint16_t q;
    uint32_t length;
    std::vector<uint8_t> data;  // empty: a check condition
  } cases[] = {
      {0x64, 0x0A0D, 8, Bytes(accessory, 8)},
      {0x64, 0x1234, 8, Bytes(accessory, 8)},  // a type without qualifiers answers any
      {0xAD, 0x0004, 4, Bytes(tagged, 4)},
      {0xAD, 0x0005, 4, {}},
      {0x69, 0x0A0D, 128, nvm.bytes.size() ? Bytes(nvm.bytes.data(), 128) : std::vector<uint8_t>{}},
      {0x69, 0x00F0, 16, Bytes(oem, 16)},
      {0x69, 0x0001, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.dt) << "/" << c.q);
    RawDevice::Reply r = dev->Command(ReadBlock(c.dt, c.q, c.length), c.length);
    if (c.data.empty()) {
      EXPECT_EQ(2, r.statusByte);
      // The sense has to be fetched right here, before the next row's command discards it.
      std::vector<uint8_t> s = Sense();
      EXPECT_EQ(5, s[2]);
      EXPECT_EQ(0x20, s[12]);
      EXPECT_EQ(0x00, s[13]);
    } else {
      EXPECT_EQ(0, r.statusByte);
      EXPECT_EQ(c.data, r.in);
    }
  }
}

// Sends type 0x85 with several qualifiers and looks at the nvm store after each one. Those that do
// not rewrite it are still answered with status 0, so the status alone cannot tell the two kinds
// apart.
TEST_F(UsbSimProtocol, SendsThatRewriteTheNvmAndTheOemBlock) {
  const struct {
    uint16_t qualifier;
    bool rewrites;
  } cases[] = {{0, true},  {1, false}, {2, true},  {16, false}, {17, true},
               {18, true}, {19, true}, {20, true}, {21, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qualifier);
    NvmWireBuilder fresh;
    // Each row sends a different serial, such as Q0 and then Q1. With equal data, a store that was
    // rewritten would look the same as one left alone.
    fresh.serial(("Q" + std::to_string(c.qualifier)).c_str());
    std::vector<uint8_t> before = Store("nvm");
    std::vector<uint8_t> data(fresh.bytes.begin(), fresh.bytes.end());
    EXPECT_EQ(0, dev->Command(SendBlock(0x85, c.qualifier, 128), 0, data).statusByte);
    EXPECT_EQ(c.rewrites ? data : before, Store("nvm"));
  }
  // The earlier tests' 16-byte size is not fixed: the store takes over the 176 bytes sent, and a
  // read of the same length returns them.
  std::vector<uint8_t> oem(176, 0x42);
  dev->Command(SendBlock(0x85, 0xF0, 176), 0, oem);
  EXPECT_EQ(oem, Store("oem"));
  EXPECT_EQ(oem, dev->Command(ReadBlock(0x69, 0xF0, 176), 176).in);
  // Nine rows plus the oem send and the oem read make 11 exchanges.
  EXPECT_EQ(static_cast<int>(std::size(cases)) + 2,
            static_cast<int>(SimExchanges(h).size()));  // all recorded
}

TEST_F(UsbSimProtocol, LampWarmsUpAndCalibrationRunsForTheSetReads) {
  usbsim_set_value(h, "lamp.warmup_reads", 2);
  usbsim_set_value(h, "calibration.busy_polls", 3);
  // Each call of these helpers is a real READ that uses up one of the configured answers, so the
  // number and order of the calls below are part of the test.
  auto lamp = [&] { return dev->Command(ReadBlock(0xA0, 0x0A0D, 1), 1).in.at(0); };
  auto calibration = [&] { return dev->Command(ReadBlock(0x6D, 0x0A0D, 4), 4).in.at(0); };
  EXPECT_EQ(1, lamp());
  // Switching the lamp on starts the warm-up: with 2 warm-up reads the answers are 2, 2 and then
  // 1. Before this send the lamp already reported 1, and sending 0 makes it report 0 at once.
  dev->Command(SendBlock(0xA0, 0, 1), 0, {1});
  EXPECT_EQ(2, lamp());
  EXPECT_EQ(2, lamp());
  EXPECT_EQ(1, lamp());
  dev->Command(SendBlock(0xA0, 0, 1), 0, {0});
  EXPECT_EQ(0, lamp());
  EXPECT_EQ(0, calibration());
  // This send starts the calibration. With 3 busy polls the answers are 1, 1, 1 and then 0.
  dev->Command(SendBlock(0x60, 0, 4), 0, {0, 0, 0, 0});
  EXPECT_EQ(1, calibration());
  EXPECT_EQ(1, calibration());
  EXPECT_EQ(1, calibration());
  EXPECT_EQ(0, calibration());
}

TEST_F(UsbSimProtocol, SetWindowIsStoredOnlyWithItsHeaderLength) {
  std::vector<uint8_t> window = Window();
  EXPECT_EQ(0, dev->Command(TransferBlock(0x24, 0, 0, 79), 0, window).statusByte);
  EXPECT_EQ(window, Store("window"));
  // 0x48 announces 72 descriptor bytes while 71 follow the header. The transfer itself has the
  // right 79 bytes, so this is a check condition and not a protocol violation, and the window
  // stored before must survive it.
  std::vector<uint8_t> wrong = Window(0x48);
  EXPECT_EQ(2, dev->Command(TransferBlock(0x24, 0, 0, 79), 0, wrong).statusByte);
  EXPECT_EQ(0x26, Sense()[12]);
  EXPECT_EQ(window, Store("window"));
}

TEST_F(UsbSimProtocol, ImageDataFollowTheScriptOfBlocks) {
  // Image rules queue up in the order they are added: two blocks of 100 bytes, then one of 50 that
  // ends with a sense.
  ASSERT_EQ(0, usbsim_rule(h, "image 100 fill=0x5A repeat=2"));
  ASSERT_EQ(0, usbsim_rule(h, "image 50 fill=ramp sense key=3 asc=0x80 ascq=0x04 info=50"));
  for (int i = 0; i < 2; ++i) {
    RawDevice::Reply r = dev->Command(ReadBlock(0, 0x0A0D, 100), 100);
    EXPECT_EQ(0, r.statusByte);
    EXPECT_EQ(std::vector<uint8_t>(100, 0x5A), r.in);
  }
  RawDevice::Reply r = dev->Command(ReadBlock(0, 0x0A0D, 80), 80);
  EXPECT_EQ(2, r.statusByte);
  ASSERT_EQ(80u, r.in.size());
  // The third block has only 50 bytes for a read of 80, so bytes 0 to 49 count up from 0 and the
  // remaining 30 are zeros.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(i < 50 ? i : 0, r.in[i]) << i;
  std::vector<uint8_t> s = Sense();
  EXPECT_EQ(3, s[2]);
  EXPECT_EQ(0x80, s[12]);
  EXPECT_EQ(0x04, s[13]);
  // The info value of the rule fills sense bytes 3 to 6, high byte first, so 50 ends up in the
  // last of them.
  EXPECT_EQ(HexText({0, 0, 0, 50}), HexText(std::vector<uint8_t>(s.begin() + 3, s.begin() + 7)));
  EXPECT_EQ(2, dev->Command(ReadBlock(0, 0x0A0D, 10), 10).statusByte);  // the script has ended
}

TEST_F(UsbSimProtocol, ChunkedReadsDeliverTheWholeData) {
  usbsim_set_value(h, "chunk", 7);
  dev->Write(ReadBlock(0x69, 0x0A0D, 128));
  std::vector<uint8_t> got;
  int reads = 0;
  while (got.size() < 128) {
    uint8_t part[64];
    // The host offers room for 64 bytes, so the limit of 7 can only come from the chunk setting.
    int n = dev->Read(part, 64);
    // Stops the test on an error or an empty transfer, which would otherwise keep the loop from
    // ever reaching 128 bytes.
    ASSERT_GT(n, 0);
    ASSERT_LE(n, 7);
    got.insert(got.end(), part, part + n);
    ++reads;
  }
  EXPECT_EQ(19, reads);  // 18 of 7 bytes and one of 2
  EXPECT_EQ(std::vector<uint8_t>(nvm.bytes.begin(), nvm.bytes.end()), got);
  uint8_t status = 0xFF;
  EXPECT_EQ(1, dev->Read(&status, 64));  // the status is a transfer of its own
  EXPECT_EQ(0, status);
}

TEST_F(UsbSimProtocol, ViolationsAreAnsweredAtOnceWithAnError) {
  uint8_t buffer[16];
  // A read with nothing pending.
  EXPECT_EQ(-EPIPE, dev->Read(buffer, 1));
  // A command block while the data phase is pending.
  EXPECT_EQ(10, dev->Write(Block({0x12, 0, 0, 0, 96})));
  // The refused write also ends the pending INQUIRY, which is why the next block is accepted with
  // 10 without its data ever being read.
  EXPECT_EQ(-EPIPE, dev->Write(Block({0x00})));
  // A data phase of another length than the block gives.
  EXPECT_EQ(10, dev->Write(TransferBlock(0x24, 0, 0, 79)));
  // The block announced 79 bytes; sending 78 breaks the exchange.
  EXPECT_EQ(-EPIPE, dev->Write(std::vector<uint8_t>(78, 0)));
  // A command block of another size.
  EXPECT_EQ(-EPIPE, dev->Write(std::vector<uint8_t>(12, 0)));
  EXPECT_EQ(4, usbsim_violations(h));
  EXPECT_NE(std::string::npos, std::string(usbsim_error()).find("protocol violation"));
  // The exchanges that broke carry the error; the device is usable again.
  std::vector<SimRecord> t = SimExchanges(h);
  // Four violations but only two exchanges: the stray read and the 12-byte block never started
  // one, while the INQUIRY and the SET WINDOW were accepted before they broke.
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ(-EPIPE, t[0].result);
  EXPECT_EQ(-EPIPE, t[1].result);
  EXPECT_EQ(0, dev->Command(Block({0x00}), 0).statusByte);
  // Clearing the log sets the violation count back to zero together with the exchanges.
  usbsim_log_clear(h);
  EXPECT_EQ(0, usbsim_violations(h));
  EXPECT_EQ(0, usbsim_exchange_count(h));
}

}  // namespace
