// The IO thread's page loop against the scanner simulator: per scenario the commands the scanner
// saw and the packets a reader took from the IO pipes, each scenario one row of a table; then the
// cases that need a second thread (cancel, the host's early page end, the batch hold).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "DriverLog.h"
#include "JobFixture.h"
#include "TempDir.h"
#include "UsbIOLibUsb.h"
#include "zelkapi_background.h"
#include "zelkapi_scan.h"

namespace {

enum : uint16_t {
  kContinueInMultiFeed = 0x0400,
  kContinuousScan = 0x2000,
  kPreview = 0x4000,
};
constexpr uint32_t kContinueInSkew = 0x08000000u;

// 1,000 bytes per line and 100 lines: with the 64 KiB transfer size a page is READs of 65,000
// and 35,000 bytes.
ScanParameterBuilder Page(uint8_t method = 1) {
  ScanParameterBuilder b;
  b.mode(2, 8).pixels(1000).lines(100).method(method);
  return b;
}

struct Scenario {
  const char* name;
  tagScanParameter param;
  std::vector<std::string> rules;
  const char* commands;
  const char* packets;
  std::vector<Device_Features> features = {43};
  uint32_t duplexMode = 0;
  bool r2 = false;
  std::vector<std::pair<const char*, long>> values = {};  // simulator number items
};

// A feeder of `sheets` sheets, with more simulator items after it.
std::vector<std::pair<const char*, long>> Feeder(long sheets,
                                                 std::vector<std::pair<const char*, long>> more = {}) {
  more.insert(more.begin(), {"feeder.pages", sheets});
  return more;
}

const char kEop[] = "sense asc=0x80 ascq=0x04 info=";
std::string Eop(int size) { return kEop + std::to_string(size); }

const Scenario kScenarios[] = {
    {"exact page, batch off: single page mode",
     Page().batch(0),
     {"image 65000 fill=ramp", "image 35000 fill=ramp"},
     "RU SS R65000 R35000 L0",
     "D65000 D35000* E S!"},
    {"flatbed: not ADF mode",
     Page(0).batch(1),
     {"image 65000", "image 35000"},
     "RU SS R65000 R35000 L0",
     "D65000 D35000* E S!"},
    {"preview releases with control 1",
     Page(0).ext(kPreview),
     {"image 65000", "image 35000"},
     "RU SS R65000 R35000 L1",
     "D65000 D35000* E S!"},
    {"batch on: MEDIA CHECK after each page, the page limit ends the job",
     Page().batch(1).pages(2),
     {"image 65000", "image 35000", "image 65000", "image 35000"},
     "RU SS R65000 R35000 L0 M RU SS R65000 R35000 L0",
     "D65000 D35000* E S D65000 D35000* E S!"},
    {"short page: the end-of-page block carries whole lines",
     Page().batch(0),
     {"image 65000", "image 30500 " + Eop(30500)},
     "RU SS R65000 R35000 RS L0",
     "D65000 D30000* E S!"},
    {"short page in mode 6: the end-of-page block carries whole line pairs",
     Page().mode(6, 24).batch(0),
     {"image 60000 repeat=2", "image 7500 " + Eop(7500)},
     "RU SS R60000 R60000 R60000 RS L0",
     "D60000 D60000 D6000* E S!"},
    {"feature 16 with 11 and 17: window, calibration and matrix again from page 2",
     Page().batch(1).pages(2),
     {"image 65000", "image 35000", "image 65000", "image 35000"},
     "RU SS R65000 R35000 L0 M W R60 S83 RU SS R65000 R35000 L0",
     "D65000 D35000* E S D65000 D35000* E S!",
     {16, 11, 17}},
    {"multi-feed at a READ stops the job",
     Page().batch(0),
     {"image 65000 sense asc=0x80 ascq=0x15 info=65000"},
     "RU SS R65000 RS L0",
     "X187/3101 E S187/3101!"},
    {"multi-feed page end with the continue bit: the page comes whole with the message",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000", "image 35000 sense asc=0x80 ascq=0x15 info=35000"},
     "RU SS R65000 R35000 RS L0",
     "D65000 D35000*m187 E S!"},
    {"multi-feed mid-page with the continue bit",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000 sense asc=0x80 ascq=0x05", "image 35000"},
     "RU SS R65000 RS R35000 L0",
     "D65000m187 D35000* E S!"},
    {"skew at a READ stops the job",
     Page().batch(0),
     {"image 65000 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 RS L0",
     "X253/2033 E S253/2033!"},
    {"skew with the continue bit is a message",
     Page().batch(0).ext2(kContinueInSkew),
     {"image 65000 sense asc=0x80 ascq=0x1C", "image 35000"},
     "RU SS R65000 RS R35000 L0",
     "D65000m253 D35000* E S!"},
    {"multi-feed at RELEASE UNIT fails the page",
     Page().batch(0),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E S187/3101!"},
    {"multi-feed at RELEASE UNIT with the continue bit is a message",
     Page().batch(0).ext(kContinueInMultiFeed),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E Sm187!"},
    {"skew at RELEASE UNIT fails the page",
     Page().batch(0),
     {"image 65000", "image 35000", "RELEASE_UNIT: status 2 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 R35000 L0 RS",
     "D65000 D35000* E S253/2033!"},
    {"multi-feed at MEDIA CHECK fails the page",
     Page().batch(1).pages(3),
     {"image 65000", "image 35000", "MEDIA_CHECK #2: status 2 sense asc=0x80 ascq=0x05"},
     "RU SS R65000 R35000 L0 M RS",
     "D65000 D35000* E S187/3101!"},
    {"skew at MEDIA CHECK with the continue bit: the next page carries the message",
     Page().batch(1).pages(2).ext2(kContinueInSkew),
     {"image 65000", "image 35000", "image 65000", "image 35000",
      "MEDIA_CHECK #2: status 2 sense asc=0x80 ascq=0x1C"},
     "RU SS R65000 R35000 L0 M RS RU SS R65000 R35000 L0",
     "D65000 D35000* E Sm253 D65000 D35000* E S!"},
    {"hardware cancel: RELEASE UNIT 1 and the cancel packet",
     Page().batch(0),
     {"image 65000", "image 35000 sense key=11"},
     "RU SS R65000 R35000 RS L1",
     "D65000 X159/2010 X159/2010! E S159/2010!"},
    {"an I/O error at a READ ends the job with the bus status",
     Page().batch(0),
     {"image 65000", "READ dt=0 #2: fail data EIO"},
     "RU SS R65000 R35000 L0",
     "D65000 X250/2023 E S250/2023!"},
    {"a device that is gone at a READ ends the job, never hangs",
     Page().batch(0),
     {"image 65000", "READ dt=0 #2: fail data ENODEV", "RELEASE_UNIT: fail command ENODEV"},
     "RU SS R65000 R35000 L0",
     "D65000 X250/2023 E S250/2023!"},
    {"feature 16 sends the window again from page 2",
     Page().batch(1).pages(2),
     {"image 65000", "image 35000", "image 65000", "image 35000"},
     "RU SS R65000 R35000 L0 M W RU SS R65000 R35000 L0",
     "D65000 D35000* E S D65000 D35000* E S!",
     {43, 16}},
    {"duplex mode 0: a front and a rear READ per block, the page limit halved",
     Page(4).batch(1).pages(2),
     {"image 65000 fill=1", "image 65000 fill=2", "image 35000 fill=1", "image 35000 fill=2"},
     "RU SS R65000 R65000 R35000 R35000 L0",
     "D65000 D35000* E S!"},
    {"duplex mode 4: RELEASE UNIT after each page, MEDIA CHECK after the rear, the rear expects the front's "
     "bytes",
     Page(4).batch(1).pages(4),
     {"image 65000", "image 30500 " + Eop(30500), "image 65000", "image 30500", "image 65000", "image 35000",
      "image 65000", "image 35000"},
     "RU SS R65000 R35000 RS L0 R65000 R30500 L0 M RU SS R65000 R35000 L0 R65000 R35000 L0",
     "D65000 D30000* E S D65000 D30500* E S D65000 D35000* E S D65000 D35000* E S!",
     {43},
     4},
    {"duplex mode 5: RELEASE UNIT only after the rear page",
     Page(4).batch(0),
     {"image 65000", "image 35000", "image 65000", "image 35000"},
     "RU SS R65000 R35000 R65000 R35000 L0",
     "D65000 D35000* E S D65000 D35000* E S!",
     {43},
     5},
    {"R2 style: the bytes after the end of page open the next page",
     Page().batch(1).pages(2),
     {"image 65000", "image 35000 " + Eop(30500), "image 65000", "image 30000"},
     "RU SS R65000 R35000 RS L0 M RU SS R65000 R30000 L0",
     "D65000 D30000* E S D5000 D65000 D30000* E S!",
     {43},
     0,
     true},
    {"a failed page set-up closes the job with the bus status",
     Page().batch(0),
     {"START_SCAN: status 2 sense key=2 asc=0x80 ascq=0x03"},
     "RU SS RS L1",
     "X105/2015 E S!"},
    {"batch on: MEDIA CHECK after each page and no paper after the last",
     Page().batch(1),
     {},
     "RU SS R65000 R35000 L0 M RU SS R65000 R35000 L0 M RU SS R65000 R35000 L0 M",
     "D65000 D35000* E S D65000 D35000* E S D65000 D35000* E S!",
     {43},
     0,
     false,
     Feeder(3)},
    {"a device that vanishes mid-page ends the job",
     Page().batch(0),
     {"READ dt=0 #2: detach"},
     "RU SS R65000 R35000",
     "D65000 X250/2023 E S250/2023!",
     {43},
     0,
     false,
     Feeder(1)},
    {"several page ends in one block: a packet and an end of page at each boundary",
     Page().unlimited().batch(1),
     {},
     "RU SS R65000 RS R42 R42 R42 L0 M",
     "D20000* E D20000* E D25000* E S!",
     {43},
     0,
     false,
     Feeder(3, {{"feeder.multiple_eop", 0x0C},
                {"page.1.length", 20000},
                {"page.2.length", 20000},
                {"page.3.length", 25000}})},
    {"several starts and ends in one block: every other value is a boundary",
     Page().unlimited().batch(1),
     {},
     "RU SS R65000 RS R42 R42 R42 R42 R42 L0 M",
     "D20000* E D20000* E D25000* E S!",
     {43},
     0,
     false,
     Feeder(3, {{"feeder.multiple_eop", 0x0B},
                {"page.1.length", 20000},
                {"page.2.length", 20000},
                {"page.3.length", 25000}})},
    {"several page ends with a multi-feed mark: the list ends and the job stops",
     Page().unlimited().batch(1),
     {},
     "RU SS R65000 RS R42 R42 L0",
     "D20000* E D45000* E S187/3101!",
     {43},
     0,
     false,
     Feeder(3, {{"feeder.multiple_eop", 0x0C},
                {"page.1.length", 20000},
                {"page.2.length", 20000},
                {"page.3.length", 25000},
                {"page.2.multifeed", 1}})},
    {"several page ends with a multi-feed mark and the continue bit: a message, the list goes on",
     Page().unlimited().batch(1).ext(kContinueInMultiFeed),
     {},
     "RU SS R65000 RS R42 R42 R42 R42 L0 M",
     "D20000* E D20000*m187 E D25000* E S!",
     {43},
     0,
     false,
     Feeder(3, {{"feeder.multiple_eop", 0x0C},
                {"page.1.length", 20000},
                {"page.2.length", 20000},
                {"page.3.length", 25000},
                {"page.2.multifeed", 1}})},
    {"duplex mode 1: both sides interleaved, twice the page size",
     Page(4).batch(0),
     {},
     "RU SS R64000 R64000 R64000 RS L0",
     "D64000 D64000 D63000* E S!",
     {43},
     1,
     false,
     Feeder(1, {{"feeder.duplex", 1}, {"page.1.length", 95500}})},
    {"duplex mode 2: the end-of-page block whole, with the aligned effective size",
     Page(4).batch(0),
     {},
     "RU SS R64000 R64000 R64000 RS L0",
     "D64000 D64000 D64000e63000* E S!",
     {43},
     2,
     false,
     Feeder(1, {{"feeder.duplex", 2}, {"page.1.length", 95500}})},
    {"duplex mode 3: the end-of-page block whole, with the aligned effective size",
     Page(4).batch(0),
     {},
     "RU SS R64000 R64000 R64000 RS L0",
     "D64000 D64000 D64000e63000* E S!",
     {43},
     3,
     false,
     Feeder(1, {{"feeder.duplex", 3}, {"page.1.length", 95500}})},
    {"continuous scan of three pages: one START SCAN, remainders carried, three ends of page",
     Page().batch(1).ext(kContinuousScan),
     {},
     "RU SS R65000 R65000 RS M R65000 R65000 RS M R65000 RS M L0",
     "D65000 D35000* E D30000 D65000 D5000* E D60000 D40000* E S!",
     {43},
     0,
     false,
     Feeder(3, {{"feeder.continuous", 1}})},
};

class PageLoopTest : public JobTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PageLoopTest, CommandsAndPackets) {
  const Scenario& s = GetParam();
  if (!*s.commands) GTEST_SKIP() << "needs the simulator's page features";
  for (const auto& v : s.values) Value(v.first, v.second);
  JobTestModel& model = UseJobModel(s.features);
  model.duplexMode = s.duplexMode;
  model.r2 = s.r2;
  model.unit = 1000;  // the interleave unit of duplex modes 1 to 3
  // The de-interleave stage is not under test here: the reader takes the IO pipe itself.
  gJobThreadEntries[kJobThreadDeMux] = [](void*) -> void* { return nullptr; };
  Job(s.param);
  Rules(s.rules);
  usbsim_log_clear(device);
  bool started = false;
  const std::vector<RecordedPacket> packets = RunJob(&started);
  ASSERT_TRUE(started) << dwStatus << "/" << dwStatusLong;
  EXPECT_EQ(PacketTrace(packets), s.packets);
  EXPECT_EQ(CommandTrace(device), s.commands);
  EXPECT_EQ(usbsim_violations(device), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PageLoopTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

using PacketsTest = JobTest;

// The payload of the data packets is the scanner's page, byte for byte.
TEST_F(PacketsTest, PayloadIsThePageData) {
  Job(Page().batch(0));
  Rules({"image 65000 fill=ramp", "image 30500 fill=7 " + Eop(30500)});
  const std::vector<RecordedPacket> packets = RunJob();
  ASSERT_GE(packets.size(), 2u);
  std::vector<uint8_t> first(65000), second(30000, 7);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(packets[0].payload, first);
  EXPECT_EQ(packets[1].payload, second);
  // The data carry the feeder status of the paper check; the single page mode clears it at the end.
  EXPECT_EQ(packets[0].header.bADFStatus, 1);
  EXPECT_EQ(packets.back().header.bADFStatus, 0);
}

// Duplex mode 0: the rear bytes of each block go headerless into the rear pipe beside the front
// packet, byte for byte.
TEST_F(PacketsTest, DuplexMode0RearBytesBesideEachPacket) {
  Job(Page(4).batch(0));
  Rules({"image 65000 fill=1", "image 65000 fill=2", "image 35000 fill=1", "image 35000 fill=2"});
  const std::vector<RecordedPacket> packets = RunJob();
  ASSERT_EQ(PacketTrace(packets), "D65000 D35000* E S!");
  EXPECT_EQ(packets[0].payload, std::vector<uint8_t>(65000, 1));
  EXPECT_EQ(packets[0].rear, std::vector<uint8_t>(65000, 2));
  EXPECT_EQ(packets[1].rear, std::vector<uint8_t>(35000, 2));
}

// A JPEG page: the long sense, and one information packet of width, height and size from the
// sense and the 128 table bytes before the end of the page.
TEST_F(PacketsTest, JpegPageHasOneInformationPacket) {
  std::vector<uint8_t> tables(128);
  for (int i = 0; i < 128; ++i) tables[i] = static_cast<uint8_t>(i + 1);
  SetBytes("read.0x8B", tables);
  Job(Page().mode(8, 24).pixels(800).batch(0));
  Rules({"image 65536", "image 1000 sense asc=0x80 ascq=0x04 info=1000 width=800 height=600 size=66536"});
  usbsim_log_clear(device);
  const std::vector<RecordedPacket> packets = RunJob();
  EXPECT_EQ(PacketTrace(packets), "D65536 D1000* J E S!");
  EXPECT_EQ(CommandTrace(device), "RU SS R65536 R65536 RS L0");
  for (const std::string& block : Blocks(0x03)) EXPECT_EQ(block.substr(12, 2), "20") << block;
  ASSERT_EQ(packets.size(), 5u);
  const std::vector<uint8_t>& info = packets[2].payload;
  ASSERT_EQ(info.size(), 140u);
  uint32_t values[3];
  memcpy(values, info.data(), sizeof values);
  EXPECT_EQ(values[0], 800u);
  EXPECT_EQ(values[1], 600u);
  EXPECT_EQ(values[2], 66536u);
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 12, info.end()), tables);
}

// The skew angle after each page goes into slot 0 or the first free slot; a full table takes no
// more and is never written past.
TEST_F(PacketsTest, SkewAnglesIntoTheFirstFreeSlot) {
  inquiry.setBits(157, 0x08);
  MakeInquiryCurrent();
  SetBytes("read.0xAD", {0x12, 0x34});
  struct Case {
    const char* name;
    int takenSlots;
    int expectedSlot;
    const char* commands;
  };
  const Case cases[] = {
      {"free table", 0, 0, "RU SS R65000 R35000 L0 RAD"},
      {"slot 0 taken", 1, 1, "RU SS R65000 R35000 L0 RAD"},
      {"full table", 100, -1, "RU SS R65000 R35000 L0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScanner();
    SetBytes("read.0xAD", {0x12, 0x34});
    memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
    for (int i = 0; i < c.takenSlots; ++i) bSkewAngle[2 * i] = bSkewAngle[2 * i + 1] = 0x01;
    uint8_t before[sizeof bSkewAngle];
    memcpy(before, bSkewAngle, sizeof before);
    Job(Page().batch(0));
    Rules({"image 65000", "image 35000"});
    usbsim_log_clear(device);
    EXPECT_EQ(PacketTrace(RunJob()), "D65000 D35000* E S!");
    EXPECT_EQ(CommandTrace(device), c.commands);
    if (c.expectedSlot >= 0) {
      EXPECT_EQ(Blocks(0x28).back(), "28 00 ad 00 00 04 00 00 02 00");
      before[2 * c.expectedSlot] = 0x12;
      before[2 * c.expectedSlot + 1] = 0x34;
    }
    EXPECT_EQ(0, memcmp(before, bSkewAngle, sizeof before));
    EXPECT_TRUE(EndJob());
  }
}

// A failed prologue step: RELEASE UNIT 1 and exactly three packets, and a host waiting for the
// background raster is released.
TEST_F(PacketsTest, PrologueFailureClosesTheJobAndReleasesTheRasterWait) {
  inquiry.setBits(94, 0x04);
  MakeInquiryCurrent();
  Job(Page().batch(0));
  Rules({"SEND dt=0x95: status 2 sense key=5 asc=0x26"});
  usbsim_log_clear(device);
  uint8_t raster[16];
  // Starts the job itself and returns only once the IO thread has given up.
  EXPECT_EQ(GetBackgroundRaster(raster, sizeof raster), 1);
  ASSERT_TRUE(blThreadScanning);
  const std::vector<RecordedPacket> packets = ReadPackets(pIOPipe, nullptr);
  EXPECT_EQ(PacketTrace(packets), "X151/2005 E S!");
  EXPECT_EQ(Blocks(0x17), std::vector<std::string>{"17 00 00 00 00 01 00 00 00 00"});
  EXPECT_TRUE(EndJob());
}

// The host's cancel and early page end, set at a chosen READ from the IO thread's own hook.
TEST_F(PacketsTest, CancelAndHostPageEndStopAtTheNextBlock) {
  struct Case {
    const char* name;
    uint8_t* flag;
    uint32_t value;
    const char* commands;
    const char* packets;
  };
  uint8_t cancel = 1;
  const Case cases[] = {
      {"user cancel", &blCancelFlag, 1, "RU SS R65000 L1", "D65000 X159/2010! E S!"},
      {"host ends page 1", nullptr, 1, "RU SS R65000 L0", "D65000 E S!"},
  };
  (void)cancel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScanner();
    hooked->afterRead = [&c](int read) {
      if (read != 1) return;
      EnterZelkCriticalSection(&csScanningStatus);
      if (c.flag)
        *c.flag = static_cast<uint8_t>(c.value);
      else
        dwAPEndingPage = c.value;
      LeaveZelkCriticalSection(&csScanningStatus);
    };
    Job(Page().batch(0));
    Rules({"image 65000", "image 35000"});
    usbsim_log_clear(device);
    EXPECT_EQ(PacketTrace(RunJob()), c.packets);
    EXPECT_EQ(CommandTrace(device), c.commands);
    EXPECT_TRUE(EndJob());
    blCancelFlag = 0;
  }
}

// A reader thread on the pipe, the IO thread, and a cancel from a third thread while the IO thread
// is in its second READ: reading stops after that block.
TEST_F(PacketsTest, CancelFromAThirdThread) {
  std::atomic<int> step{0};  // 1: the IO thread is in READ 2; 2: the cancel is set
  hooked->afterRead = [&step](int read) {
    if (read != 2) return;
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  };
  Job(Page().lines(5000).batch(0));
  Rules({"image 65000 repeat=200"});
  ASSERT_TRUE(StartJob());
  EnterZelkCriticalSection(&csScanningStatus);
  dwScanningPage = 1;
  LeaveZelkCriticalSection(&csScanningStatus);
  CExtPipe* pipe = pIOPipe;
  auto reader = std::async(std::launch::async, [pipe] { return ReadPackets(pipe, nullptr); });
  std::thread canceller([&step] {
    while (step.load() != 1) std::this_thread::yield();
    DoCancel();
    step = 2;
  });
  canceller.join();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(PacketTrace(reader.get()), "D65000 D65000 X159/2010! E S!");
  EXPECT_EQ(Blocks(0x17).back(), "17 00 00 00 00 01 00 00 00 00");
  EXPECT_TRUE(EndJob());
}

// With a cache of two pages and no reader, the IO thread asks for no third page until the reader
// has taken the two waiting ones.
TEST_F(PacketsTest, BatchHoldWaitsForTheReader) {
  gBatchScanParameter.dwMaximumCachePage = 2;
  // Pages of 3,000,000 bytes: two of them fill the pipe's memory past its low mark.
  Job(Page().lines(3000).batch(1).pages(3));
  for (int page = 0; page < 3; ++page) Rules({"image 65000 repeat=46", "image 10000"});
  usbsim_log_clear(device);
  ASSERT_TRUE(StartJob());
  auto reserves = [this] { return Blocks(0x16).size(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pIOPipe->GetFigures().dwCurrentPageCount < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reserves(), 2u);
  const std::vector<RecordedPacket> packets = ReadPackets(pIOPipe, nullptr);
  EXPECT_EQ(reserves(), 3u);
  EXPECT_EQ(packets.back().header.blEndOfJob, 1);
  EXPECT_TRUE(EndJob());
}

// GetBackgroundRaster without a job starts one and returns once the IO thread's prologue has
// read the raster; the job's pages follow as usual.
TEST_F(PacketsTest, BackgroundRasterFromTheJobsPrologue) {
  const std::vector<uint8_t> front(2000, 0x5A);
  SetBytes("background.front", front);
  usbsim_log_clear(device);
  Job(Page().batch(0).backgroundLines(2));
  Rules({"image 65000", "image 35000"});
  blAPJobWorking = 0;
  std::vector<uint8_t> raster(2000);
  ASSERT_EQ(GetBackgroundRaster(raster.data(), static_cast<unsigned>(raster.size())), 1);
  // By the time the call returns, the prologue has read the scanner's raster.
  const std::vector<std::string> reads = Blocks(0x28);
  EXPECT_NE(
      std::find_if(reads.begin(), reads.end(), [](const std::string& b) { return b.substr(6, 2) == "9b"; }),
      reads.end());
  LockZelkMutex(&mutexBackgroundVars);
  EXPECT_TRUE(blIsBackgroundComplete);
  UnlockZelkMutex(&mutexBackgroundVars);
  EXPECT_EQ(PacketTrace(ReadPackets(pIOPipe, nullptr)), "D65000 D35000* E S!");
  EXPECT_TRUE(EndJob());
}

// At debug level 3 the page's data also go into "IORawFront%03d.raw" and, in duplex mode 0,
// "IORawRear%03d.raw", through the runtime's raw-dump files (mode 0600 in the log's folder).
TEST_F(PacketsTest, RawDumpsOfEachPage) {
  ScopedDriverLog log(3);
  Job(Page(4).batch(1).pages(4));
  Rules({"image 65000 fill=1", "image 65000 fill=2", "image 35000 fill=1", "image 35000 fill=2",
         "image 65000 fill=3", "image 65000 fill=4", "image 35000 fill=3", "image 35000 fill=4"});
  EXPECT_EQ(PacketTrace(RunJob()), "D65000 D35000* E S D65000 D35000* E S!");
  EXPECT_TRUE(EndJob());
  const struct {
    const char* name;
    uint8_t fill;
  } files[] = {
      {"IORawFront001.raw", 1}, {"IORawRear001.raw", 2}, {"IORawFront002.raw", 3}, {"IORawRear002.raw", 4}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = log.Folder().file(f.name);
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(path), std::string(100000, static_cast<char>(f.fill)));
  }
}

std::vector<uint8_t> SimItem(int device, const char* item) {
  std::vector<uint8_t> out(usbsim_get_bytes(device, item, nullptr, 0));
  usbsim_get_bytes(device, item, out.data(), static_cast<int>(out.size()));
  return out;
}

// JPEG pages from the feeder: the data packets carry the scanner's stream byte for byte, and each
// page has one information packet with the sense's width, height and size; a simplex JPEG scan
// also runs as a continuous scan.
TEST_F(PacketsTest, JpegPagesFromTheFeeder) {
  SetBytes("read.0x8B", std::vector<uint8_t>(128, 9));
  for (bool continuous : {false, true}) {
    SCOPED_TRACE(continuous ? "continuous" : "page by page");
    FreshScanner();
    SetBytes("read.0x8B", std::vector<uint8_t>(128, 9));
    Value("feeder.jpeg", 1);
    Value("feeder.pages", 2);
    // Blocks smaller than a page, so that the next sheet still has data at each end of page.
    if (continuous) {
      Value("feeder.continuous", 1);
      jobModel->transfer = 1024;
    }
    Job(Page().mode(11, 8).lines(64).pixels(64).batch(1).ext(continuous ? kContinuousScan : 0));
    usbsim_log_clear(device);
    const std::vector<RecordedPacket> packets = RunJob();
    std::vector<uint8_t> stream[2];
    int page = 0, infos = 0;
    for (const RecordedPacket& p : packets) {
      if (p.header.dwType == kPacketImage && page < 2)
        stream[page].insert(stream[page].end(), p.payload.begin(), p.payload.end());
      if (p.header.dwType == kPacketJpegInfo) {
        ++infos;
        uint32_t values[3];
        memcpy(values, p.payload.data(), sizeof values);
        EXPECT_EQ(values[0], 64u);
        EXPECT_EQ(values[1], 64u);
        EXPECT_EQ(values[2], stream[page].size());
        EXPECT_EQ(std::vector<uint8_t>(p.payload.begin() + 12, p.payload.end()),
                  std::vector<uint8_t>(128, 9));
      }
      if (p.header.dwType == kPacketEndOfPage) ++page;
    }
    EXPECT_EQ(infos, 2) << PacketTrace(packets);
    EXPECT_EQ(stream[0], SimItem(device, "page.1.front"));
    EXPECT_EQ(stream[1], SimItem(device, "page.2.front"));
    for (const std::string& block : Blocks(0x03)) EXPECT_EQ(block.substr(12, 2), "20") << block;
    EXPECT_TRUE(EndJob());
  }
}

// A continuous scan reads the skew angle at each end of page into the next free slot.
TEST_F(PacketsTest, ContinuousScanSkewAngles) {
  inquiry.setBits(157, 0x08);
  MakeInquiryCurrent();
  Value("feeder.pages", 3);
  Value("feeder.continuous", 1);
  Job(Page().batch(1).ext(kContinuousScan));
  usbsim_log_clear(device);
  EXPECT_EQ(PacketTrace(RunJob()), "D65000 D35000* E D30000 D65000 D5000* E D60000 D40000* E S!");
  EXPECT_EQ(CommandTrace(device),
            "RU SS R65000 R65000 RS M RAD R65000 R65000 RS M RAD R65000 RS M RAD L0 RAD");
  EXPECT_EQ(std::vector<uint8_t>(bSkewAngle, bSkewAngle + 8), (std::vector<uint8_t>{0, 1, 0, 2, 0, 3, 0, 3}));
  EXPECT_EQ(bSkewAngle[8], 0xFF);
  EXPECT_TRUE(EndJob());
}

// A page-end list whose value lies before the previous boundary or beyond the block fails the
// page with 250/2023 instead of reading outside the block.
TEST_F(PacketsTest, PageEndListOutsideTheBlockFailsThePage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> list;
    const char* packets;
  };
  const Case cases[] = {
      {"a boundary before the previous one",
       {0, 0, 0x4E, 0x20, 0, 0, 0x27, 0x10, 0, 0, 0, 0},
       "D20000* E X250/2023 E S250/2023!"},
      {"a boundary beyond the block", {0, 0x01, 0x11, 0x70, 0, 0, 0, 0}, "X250/2023 E S250/2023!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshScanner();
    SetBytes("list.0x42", c.list);
    Job(Page().unlimited().batch(1));
    Rules({"image 65000 sense asc=0x80 ascq=0x0C"});
    EXPECT_EQ(PacketTrace(RunJob()), c.packets);
    EXPECT_TRUE(EndJob());
  }
}

}  // namespace
