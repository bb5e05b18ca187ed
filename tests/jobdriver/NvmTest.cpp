// The job driver's tagged NVM against a simulated scanner of each block version: the whole block
// in host form against an independent layout, the whole-block write and its round trip, every tag
// read and written, the refusals and the INQUIRY bits that gate each access, ZELKInitializeNVM and
// ZELKTestNVM.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "FixedClock.h"
#include "JobSimScanner.h"
#include "core/ZelkClock.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/zelkapi_NVM.h"

namespace {

enum : uint8_t { kAllNvmAccess = 0x02 | 0x04 | 0x08 | 0x10 };

// A little-endian (host) number of `length` bytes.
uint32_t HostNumber(const uint8_t* p, int length) {
  uint32_t v = 0;
  for (int i = length - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t DeviceNumber(const uint8_t* p, int length) {
  uint32_t v = 0;
  for (int i = 0; i < length; ++i) v = (v << 8) | p[i];
  return v;
}

class JobNvm : public JobManagerTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    Start(kAllNvmAccess);
  }
  // One scanner whose INQUIRY byte 89 is `access`, its NVM block the builder's, opened.
  void Start(uint8_t access) {
    JobInquiryBuilder inquiry;
    inquiry.byte(89, access);
    device = AddScanner("N1", inquiry, nvm.bytes);
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    item = ItemOf(handle);
    usbsim_log_clear(device);
  }
  int Version() const { return GetParam(); }
  size_t BlockSize() const { return Version() == 1 ? 132 : 262; }
  std::vector<uint8_t> DeviceBlock() const {
    std::vector<uint8_t> b(BlockSize());
    usbsim_get_bytes(device, "read.0x69", b.data(), static_cast<int>(b.size()));
    return b;
  }
  std::vector<uint8_t> Copy() const {
    const uint8_t* p = item->pScanner->GetNvmDataPointer();
    return std::vector<uint8_t>(p, p + BlockSize());
  }
  int32_t ReadWhole(uintptr_t* out) { return ZELKReadNVMData(0, &handle, out, 0); }

  JobNvmBuilder nvm = JobNvmBuilder(GetParam()).distinct();
  int device = 0;
  uint32_t handle = 0;
  CScannerManagerScannerItem* item = nullptr;
};

std::string Block(uint8_t op, uint16_t type, uint32_t length) { return JobTransferBlock(op, type, length); }

// Every field of the host form against the builder's layout: numbers in host order, texts as they
// are, Version 100 or 200, Size in host order, the id the device answered with.
TEST_P(JobNvm, WholeReadGivesTheHostForm) {
  uintptr_t out = 0;
  ASSERT_EQ(0, ReadWhole(&out));
  EXPECT_EQ(
      (std::vector<std::string>{Block(0xA8, 0x69, 5), Block(0xA8, 0x69, static_cast<uint32_t>(BlockSize()))}),
      SimCommandBlocks(device));
  EXPECT_EQ(item->pScanner->GetNvmDataPointer(), reinterpret_cast<uint8_t*>(out));
  const std::vector<uint8_t> host = Copy();
  for (const JobNvmBuilder::Field& f : JobNvmBuilder::Fields()) {
    const int at = nvm.At(f.name);
    if (at < 0) continue;
    SCOPED_TRACE(f.name);
    if (f.text)
      EXPECT_EQ(std::string(nvm.bytes.begin() + at, nvm.bytes.begin() + at + f.length),
                std::string(host.begin() + at, host.begin() + at + f.length));
    else if (std::string(f.name) == "CtrlID")
      EXPECT_EQ(0x1234u, HostNumber(&host[0], 2));
    else
      EXPECT_EQ(DeviceNumber(&nvm.bytes[static_cast<size_t>(at)], f.length),
                HostNumber(&host[static_cast<size_t>(at)], f.length));
  }
  EXPECT_EQ(Version() * 100, host[2]);
  if (Version() == 1)
    EXPECT_EQ(132, host[3]);
  else
    EXPECT_EQ(262u, HostNumber(&host[3], 2));
  EXPECT_EQ(Version(), item->pScanner->bNvmVersion);
}

// The whole write: SEND 0x85 of 134 or 264 bytes (id, version, size, qualifier 20, big-endian
// fields); what was read goes back unchanged.
TEST_P(JobNvm, WholeWriteRoundTrip) {
  uintptr_t out = 0;
  ASSERT_EQ(0, ReadWhole(&out));
  std::vector<uint8_t> block = Copy();
  usbsim_log_clear(device);
  ASSERT_EQ(0, ZELKWriteNVMData(0, &handle, 0, 0, block.data(), 1));
  const std::vector<SimRecord> sent = SimExchanges(device);
  ASSERT_EQ(1u, sent.size());
  const uint32_t length = Version() == 1 ? 134 : 264;
  EXPECT_EQ(Block(0xAA, 0x85, length), HexText(sent[0].command));
  EXPECT_EQ(HexText(nvm.WholeWrite(0x1234, 20)), HexText(sent[0].dataOut));
  EXPECT_EQ(nvm.bytes, DeviceBlock());
}

struct TagCase {
  uint32_t tag;
  const char* field;
  int type;
  int length;
  int element;  // bytes of each big-endian number, 1 for bytes as they are
};
const TagCase kTags[] = {
    {1, "FormalName", 4, 16, 1},         {2, "IdentifyInfo", 4, 16, 1},
    {3, "FirstScanMonth", 6, 6, 2},      {4, "PadScanCount", 3, 4, 4},
    {5, "RollerCount", 3, 4, 4},         {6, "PowerSavingTime", 2, 2, 2},
    {7, "PowerOffTime", 2, 2, 2},        {8, "PreFeed", 1, 1, 1},
    {9, "PreFeedTime", 1, 1, 1},         {10, "PowerOnTime", 3, 4, 4},
    {11, "ReverseRollerCount", 3, 4, 4}, {12, "PickupRollerCount", 3, 4, 4},
};

// Each tag: READ of its type and length into the copy (numbers turned to host order), the address
// of the field handed out; SEND of the value big-endian after 00 00 01 length, the copy updated,
// the caller's value unchanged.
TEST_P(JobNvm, EveryTagReadAndWritten) {
  for (const TagCase& t : kTags) {
    if (Version() == 1 && t.tag >= 11) continue;
    SCOPED_TRACE(t.field);
    const uint16_t type = static_cast<uint16_t>(0xFF + t.tag);
    const size_t at = static_cast<size_t>(nvm.At(t.field));
    usbsim_log_clear(device);
    uintptr_t out = 0;
    ASSERT_EQ(0, ZELKReadNVMData(0, &handle, &out, static_cast<int32_t>(t.tag)));
    EXPECT_EQ((std::vector<std::string>{Block(0xA8, type, static_cast<uint32_t>(t.length + 4))}),
              SimCommandBlocks(device));
    const uint8_t* copy = item->pScanner->GetNvmDataPointer();
    EXPECT_EQ(copy + at, reinterpret_cast<const uint8_t*>(out));
    for (int i = 0; i < t.length; i += t.element)
      EXPECT_EQ(DeviceNumber(&nvm.bytes[at + static_cast<size_t>(i)], t.element),
                HostNumber(copy + at + i, t.element));

    std::vector<uint8_t> value(static_cast<size_t>(t.length));
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(0xC0 + i);
    const std::vector<uint8_t> given = value;
    usbsim_log_clear(device);
    ASSERT_EQ(0, ZELKWriteNVMData(0, &handle, t.tag, t.type, value.data(), 1));
    EXPECT_EQ(given, value);
    EXPECT_EQ(0, memcmp(copy + at, given.data(), given.size()));
    std::vector<uint8_t> wire = {0, 0, 1, static_cast<uint8_t>(t.length)};
    for (int i = 0; i < t.length; i += t.element)
      for (int k = t.element - 1; k >= 0; --k) wire.push_back(given[static_cast<size_t>(i + k)]);
    const std::vector<SimRecord> sent = SimExchanges(device);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(Block(0xAA, type, static_cast<uint32_t>(t.length + 4)), HexText(sent[0].command));
    EXPECT_EQ(HexText(wire), HexText(sent[0].dataOut));
    const std::vector<uint8_t> now = DeviceBlock();
    EXPECT_EQ(HexText(&wire[4], wire.size() - 4), HexText(&now[at], static_cast<size_t>(t.length)));
  }
  const uint32_t thousand = 1000, kept = thousand;
  usbsim_log_clear(device);
  ASSERT_EQ(0, ZELKWriteNVMData(0, &handle, 4, 3, const_cast<uint32_t*>(&thousand), 1));
  EXPECT_EQ(kept, thousand);
  EXPECT_EQ("00 00 01 04 00 00 03 e8", HexText(SimExchanges(device).at(0).dataOut));
  EXPECT_EQ(1000u, HostNumber(item->pScanner->GetNvmDataPointer() + nvm.At("PadScanCount"), 4));
}

// A version-1 block has no tags 11 and 12: the read is sent and then refused; the write is
// refused before anything is sent.
class JobNvmVersionOne : public JobNvm {};

TEST_P(JobNvmVersionOne, VersionTwoTagsOnAVersionOneBlock) {
  uintptr_t out = 0;
  EXPECT_EQ(kJobParameterError, ZELKReadNVMData(0, &handle, &out, 11));
  EXPECT_EQ((std::vector<std::string>{Block(0xA8, 0x10A, 8)}), SimCommandBlocks(device));
  EXPECT_EQ(0u, out);
  usbsim_log_clear(device);
  uint32_t value = 5;
  EXPECT_EQ(kJobParameterError, ZELKWriteNVMData(0, &handle, 11, 3, &value, 1));
  EXPECT_EQ(kJobParameterError, ZELKWriteNVMData(0, &handle, 12, 3, &value, 0));
  EXPECT_TRUE(SimCommandBlocks(device).empty());
}

// Refused arguments: -2005 with their lines and nothing sent.
TEST_P(JobNvm, RefusedArguments) {
  uint8_t value[32] = {};
  uintptr_t out = 7;
  const struct {
    const char* name;
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {"write tag 13", [&] { return ZELKWriteNVMData(0, &handle, 13, 1, value, 1); }, "Unknow Tag."},
      {"write negative tag", [&] { return ZELKWriteNVMData(0, &handle, 0xFFFFFFFF, 1, value, 1); },
       "Unknow Tag."},
      {"read tag 13", [&] { return ZELKReadNVMData(0, &handle, &out, 13); }, "Unknow Tag."},
      {"read negative tag", [&] { return ZELKReadNVMData(0, &handle, &out, -1); }, "Unknow Tag."},
      {"unknown type", [&] { return ZELKWriteNVMData(0, &handle, 4, 7, value, 1); }, "Unknow Type."},
      {"type of another size", [&] { return ZELKWriteNVMData(0, &handle, 4, 2, value, 1); },
       "does not fit tag"},
      {"24-byte type", [&] { return ZELKWriteNVMData(0, &handle, 10, 5, value, 1); }, "does not fit tag"},
      {"no data", [&] { return ZELKWriteNVMData(0, &handle, 4, 3, nullptr, 1); },
       "Tag=4 Type=3 WriteToDevice=1"},
      {"no output", [&] { return ZELKReadNVMData(0, &handle, nullptr, 0); }, " Tag=0"},
  };
  const std::vector<uint8_t> copy = Copy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDriverLog log(1);
    EXPECT_EQ(kJobParameterError, c.call());
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
  EXPECT_TRUE(SimCommandBlocks(device).empty());
  EXPECT_EQ(copy, Copy());
  EXPECT_EQ(7u, out);
}

// INQUIRY byte 89: bit 1 a tag write, bit 2 the whole write, bit 3 a tag read, bit 4 the whole
// read; without its bit an access is refused with its line and nothing is sent.
TEST_P(JobNvm, InquiryBitsGateEachAccess) {
  std::vector<uint8_t> block = Copy();
  uint32_t value = 1;
  uintptr_t out = 0;
  const struct {
    uint8_t bit;
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {0x02, [&] { return ZELKWriteNVMData(0, &handle, 4, 3, &value, 1); },
       " Not support write specific tag NVRAM."},
      {0x04, [&] { return ZELKWriteNVMData(0, &handle, 0, 0, block.data(), 1); },
       " Not support write whole NVRAM."},
      {0x08, [&] { return ZELKReadNVMData(0, &handle, &out, 4); }, " Not support read specific tag NVRAM."},
      {0x10, [&] { return ZELKReadNVMData(0, &handle, &out, 0); }, " Not support read whole NVRAM."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    item->pScanner->InquiryData.bData[89] = static_cast<uint8_t>(kAllNvmAccess & ~c.bit);
    ScopedDriverLog log(1);
    EXPECT_EQ(kJobParameterError, c.call());
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    item->pScanner->InquiryData.bData[89] = c.bit;
    EXPECT_EQ(0, c.call());
  }
}

// Only the copy changes when the host does not ask for the device; the next whole read brings the
// device's block back. A block of the other version is refused and leaves the copy.
TEST_P(JobNvm, CopyOnlyWritesAndVersionCheck) {
  const std::vector<uint8_t> read = Copy();
  std::vector<uint8_t> changed = read;
  changed[nvm.At("JamCount")] ^= 0xFF;
  ASSERT_EQ(0, ZELKWriteNVMData(0, &handle, 0, 0, changed.data(), 0));
  EXPECT_EQ(changed, Copy());
  uint16_t saving = 99;
  ASSERT_EQ(0, ZELKWriteNVMData(0, &handle, 6, 2, &saving, 0));
  EXPECT_EQ(99u, HostNumber(&Copy()[static_cast<size_t>(nvm.At("PowerSavingTime"))], 2));
  EXPECT_TRUE(SimCommandBlocks(device).empty());
  uintptr_t out = 0;
  ASSERT_EQ(0, ReadWhole(&out));
  EXPECT_EQ(read, Copy());
  std::vector<uint8_t> other(262, 0);
  other[2] = Version() == 1 ? 200 : 100;
  ScopedDriverLog log(1);
  EXPECT_EQ(kJobParameterError, ZELKWriteNVMData(0, &handle, 0, 0, other.data(), 1));
  EXPECT_TRUE(log.Has(" Version not match!")) << log.Text();
  EXPECT_EQ(read, Copy());
}

// A device that reports an unknown version, or a size beyond its version's block, is refused with
// -2005 (so the export does not answer 0); a failed READ gives the bus object's code.
TEST_P(JobNvm, ReadRefusesUnknownVersionsAndOversizedBlocks) {
  std::vector<uint8_t> bad = nvm.bytes;
  const struct {
    const char* name;
    uint8_t version;
    uint16_t size;
    const char* line;
  } cases[] = {
      {"version 3", 3, 132, "FW return unknowed version."},
      {"version 0", 0, 132, "FW return unknowed version."},
      {"beyond the block", static_cast<uint8_t>(Version()), static_cast<uint16_t>(Version() == 1 ? 200 : 300),
       "more than the block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bad[2] = c.version;
    if (Version() == 1 && c.version == 1)
      bad[3] = static_cast<uint8_t>(c.size);
    else
      bad[3] = static_cast<uint8_t>(c.size >> 8), bad[4] = static_cast<uint8_t>(c.size);
    usbsim_set_bytes(device, "read.0x69", bad.data(), static_cast<int>(bad.size()));
    usbsim_log_clear(device);
    ScopedDriverLog log(1);
    uintptr_t out = 0;
    EXPECT_EQ(kJobParameterError, ReadWhole(&out));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(1u, SimCommandBlocks(device).size());  // the head only
  }
  ASSERT_EQ(0, usbsim_rule(device, "on READ dt=0x69: fail data EIO"));
  uintptr_t out = 0;
  EXPECT_EQ(kJobSystemError, ReadWhole(&out));
}

// A fresh block of the device's version: the six edge offsets kept, the date of the clock, the
// record's serial number, sensor type and function index, power-saving time 15, power-off time
// 240 with byte 89 bit 6; everything else 0, also the id and version bytes sent; the copy keeps
// the block read.
TEST_P(JobNvm, InitializeNvmWritesAFreshBlock) {
  SetZelkLocalTimeSource(FixedServicesClock);  // 2015-07-07
  for (const bool powerOffBit : {false, true}) {
    SCOPED_TRACE(powerOffBit);
    TearDown();
    JobManagerTest::SetUp();
    Start(kAllNvmAccess | (powerOffBit ? 0x40 : 0));
    NVMINIT_UNION init{};
    init.Version = 200;
    memcpy(init.SN, "SERIAL-0123456789-ABCDEF", 24);
    init.CCDType = 0x5C;
    init.FunctionIndex = 0x3F;
    const std::vector<uint8_t> before = Copy();
    ASSERT_EQ(0, ZELKInitializeNVM(0, &handle, &init));
    EXPECT_EQ(before, Copy());  // the copy keeps the block read
    const std::vector<SimRecord> sent = SimExchanges(device);
    ASSERT_EQ(3u, sent.size());  // the read, then the write
    const std::vector<uint8_t>& w = sent[2].dataOut;
    ASSERT_EQ(Version() == 1 ? 134u : 264u, w.size());
    EXPECT_EQ("00 00 00", HexText(&w[0], 3));  // no id, version byte 0
    // The wire's body is the block after its head: block offset o is wire offset o + 2.
    std::vector<uint8_t> expected(w.size(), 0);
    for (const char* edge : {"LeadingEdgeFletbed", "SideEdgeFletbed", "LeadingEgdeADFFrontPage",
                             "SideEdgeADFFrontPage", "LeadingEdgeADFRearPage", "SideEdgeADFRearPage"})
      memcpy(&expected[static_cast<size_t>(nvm.At(edge) + 2)], &nvm.bytes[static_cast<size_t>(nvm.At(edge))],
             2);
    const auto put16 = [&](const char* field, uint16_t v) {
      expected[static_cast<size_t>(nvm.At(field) + 2)] = static_cast<uint8_t>(v >> 8);
      expected[static_cast<size_t>(nvm.At(field) + 3)] = static_cast<uint8_t>(v);
    };
    put16("BornMonth", 7);
    put16("BornDay", 7);
    put16("BornYear", 2015);
    put16("PowerSavingTime", 15);
    put16("PowerOffTime", powerOffBit ? 240 : 0);
    memcpy(&expected[static_cast<size_t>(nvm.At("SN") + 2)], init.SN, 24);
    expected[static_cast<size_t>(nvm.At("CCDType") + 2)] = 0x5C;
    expected[static_cast<size_t>(nvm.At("FunctionIndex") + 2)] = 0x3F;
    if (Version() == 1)
      expected[3] = 134;
    else
      expected[3] = 1, expected[4] = 8;
    expected[Version() == 1 ? 5 : 6] = 20;
    EXPECT_EQ(HexText(expected), HexText(w));
  }
  usbsim_log_clear(device);
  NVMINIT_UNION other{};
  other.Version = 100;
  EXPECT_EQ(kJobParameterError, ZELKInitializeNVM(0, &handle, &other));
  EXPECT_EQ(kJobParameterError, ZELKInitializeNVM(0, &handle, nullptr));
  EXPECT_TRUE(SimCommandBlocks(device).empty());
  item->pScanner->InquiryData.bData[89] = 0;  // the read is refused: so is the initialisation
  other.Version = 200;
  EXPECT_EQ(kJobParameterError, ZELKInitializeNVM(0, &handle, &other));
  SetZelkLocalTimeSource(nullptr);
}

// The self-test writes the dates 1 to 6, reads them back and writes the saved block again on a
// match (0) and on a mismatch (-2999); the copy shows the block read back.
TEST_P(JobNvm, TestNvmRestoresTheSavedBlock) {
  const uint32_t size = static_cast<uint32_t>(BlockSize());
  const std::vector<std::string> sequence = {Block(0xA8, 0x69, 5),        Block(0xA8, 0x69, size),
                                             Block(0xAA, 0x85, size + 2), Block(0xA8, 0x69, 5),
                                             Block(0xA8, 0x69, size),     Block(0xAA, 0x85, size + 2)};
  ASSERT_EQ(0, ZELKTestNVM(0, &handle));
  EXPECT_EQ(sequence, SimCommandBlocks(device));
  EXPECT_EQ(nvm.bytes, DeviceBlock());
  const std::vector<uint8_t> copy = Copy();
  std::vector<uint32_t> dates;
  for (const char* date :
       {"BornMonth", "BornDay", "BornYear", "FirstScanMonth", "FirstScanDay", "FirstScanYear"})
    dates.push_back(HostNumber(&copy[static_cast<size_t>(nvm.At(date))], 2));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), dates);
  usbsim_log_clear(device);
  usbsim_set_value(device, "nvm.ignore_writes", 1);
  EXPECT_EQ(kJobUnknownError, ZELKTestNVM(0, &handle));
  EXPECT_EQ(sequence, SimCommandBlocks(device));
  EXPECT_EQ(nvm.bytes, DeviceBlock());
  usbsim_log_clear(device);
  uint32_t unknown = 9;
  EXPECT_EQ(kJobNoScanner, ZELKTestNVM(0, &unknown));
  EXPECT_TRUE(SimCommandBlocks(device).empty());
}

INSTANTIATE_TEST_SUITE_P(VersionOne, JobNvmVersionOne, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(BothVersions, JobNvm, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Version" + std::to_string(info.param);
                         });

}  // namespace
