// The job's I/O thread run by StartJob on a simulated scanner: the job set-up on the wire, the
// page loop with its READs, RELEASE UNIT and MEDIA CHECK, and the packets it writes into the I/O
// pipe, read back here in place of the downstream workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "IOThreadFixture.h"
#include "JobStartFixture.h"
#include "UsbSimTranscript.h"
#include "engine/CExtPipe.h"
#include "jobdriver/IOThread.h"

namespace {

// A simplex feeder gray job of two pages on the default model: calibration, three gamma tables
// and the background line once; per page RESERVE, the READs, RELEASE and MEDIA CHECK, from page 2
// SET WINDOW and calibration. Each page's packets: image blocks (the simulator's bytes), type 5,
// type 2 and the page result, blEndFlag on the last.
TEST_F(IoThreadTest, SimplexFeederJobOnTheWireAndInThePipe) {
  Open(Pages(2), 0);
  Rule("READ dt=0 #2: check 0x8004 info=83300 width=850 height=200 bpl=850");
  Rule("READ dt=0 #4: check 0x8004 info=83300 width=850 height=200 bpl=850");
  ScopedDriverLog log{1};
  const std::vector<JobPipePacket> packets = Run();
  const std::vector<std::string> page2 = {"WINDOW",    "READ 60",    "READ 61", "SEND 82",
                                          "RESERVE 0", "READ 00 x2", "SENSE",   "RELEASE 0"};
  // The background READ fails here (no raster set): the job goes on with a zero raster.
  std::vector<std::string> expected = {"READ 60", "READ 61",   "SEND 82", "SEND 81",   "SEND 81",
                                       "SEND 81", "READ 9b",   "SENSE",   "RESERVE 0", "READ 00 x2",
                                       "SENSE",   "RELEASE 0", "MEDIA"};
  expected.insert(expected.end(), page2.begin(), page2.end());
  EXPECT_EQ(expected, ThreadCommands());
  // dwDefaultIOSize is 86700 for this page of 170000 bytes.
  const std::vector<std::string> page = {"0:86700", "0:83300 last", "5", "2"};
  std::vector<std::string> want = page;
  want.push_back("3");
  want.insert(want.end(), page.begin(), page.end());
  want.push_back("3 end");
  ASSERT_EQ(want, Shorts(packets)) << Trace(packets);
  // The last page result follows a RELEASE UNIT without MEDIA CHECK: no feeder status.
  for (const JobPipePacket& p : packets) {
    EXPECT_EQ(&p == &packets.back() ? 0 : 1, p.header.bADFStatus) << Trace(packets);
    if (p.header.type == kJobPacketImage) {
      EXPECT_EQ(Ramp(p.header.dwSize), p.payload);
    } else if (p.header.type == kJobPacketImageInfo) {
      JobImageInfoPayload info;
      ASSERT_EQ(sizeof info, p.payload.size());
      memcpy(&info, p.payload.data(), sizeof info);
      const uint32_t width = info.Width, height = info.Height, bpl = info.BytesPerLine;
      EXPECT_EQ(850u, width);
      EXPECT_EQ(200u, height);
      EXPECT_EQ(850u, bpl);
    }
  }
  EXPECT_TRUE(log.Has("IOThread:Send Gamma"));
  EXPECT_TRUE(log.Has("IOThread: Remaining size=0"));
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=till max scan count"));
  EXPECT_EQ(0, usbsim_violations(device));
}

}  // namespace

// The tune blocks: a length takes the low 15 bits of its value when its INQUIRY bit is set; flag
// bit 0 is bit 15 of the first value, flag bit 1 set when the two values' bit 15 differ.
TEST(IoTuneBlock, LengthsAndFlags) {
  struct Case {
    uint16_t first, second;
    uint8_t bits;
    const char* block;
  } cases[] = {
      {0x8005, 0x0003, 3, "00 00 01 0a 00 03 00 05 00 03"},
      {0x8005, 0x0003, 1, "00 00 01 0a 00 01 00 05 00 00"},
      {0x8005, 0x8003, 2, "00 00 01 0a 00 00 00 00 00 03"},
      {0x0005, 0x8003, 2, "00 00 01 0a 00 02 00 00 00 03"},
  };
  for (const Case& c : cases) {
    uint8_t block[kIoTuneBlockSize];
    BuildIoTuneBlock(c.first, c.second, c.bits, block);
    EXPECT_EQ(c.block, HexText(block, sizeof block));
  }
}

// A feeder scanner with INQUIRY byte 91 bits 0 and 1 sends the 0x95 and 0x96 blocks after the
// calibration's place in the order of the set-up.
TEST_F(IoThreadTest, TuneBlocksOnTheWire) {
  SCANPARAMETER_UNION p = Pages(1);
  p.TuneScanLengthBottom = 0x8005;
  p.TuneScanLengthRight = 0x0003;
  p.TuneScanLengthTop = 0x0002;
  p.TuneScanLengthLeft = 0x0001;
  Open(p);
  item->pScanner->InquiryData.bData[91] = 3;
  Run();
  std::vector<std::string> tune;
  for (const SimRecord& r : SimExchanges(device))
    if (r.command[0] == 0xAA && (r.command[4] == 0x95 || r.command[4] == 0x96))
      tune.push_back(HexText(r.dataOut));
  EXPECT_EQ((std::vector<std::string>{"00 00 01 0a 00 03 00 05 00 03", "00 00 01 0a 00 00 00 02 00 01"}),
            tune);
  const std::vector<std::string> c = ThreadCommands();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"SEND 95", "SEND 96", "READ 60"}),
            std::vector<std::string>(c.begin(), c.begin() + 3));
}

// A read-back without a callback: RESERVE UNIT(3) ends the page at once; RELEASE UNIT(3) and
// READ 0x43 fill the item's image information; the packets are a status, the end of page and the
// job's end.
TEST_F(IoThreadTest, ReadBackWithoutCallback) {
  Open(Pages(1));
  std::vector<uint8_t> info(36, 0);
  info[7] = 100, info[11] = 50, info[15] = 0x88, info[21] = 100, info[25] = 2;
  Item("read.0x43", info);
  item->blReadSentImage = 1;
  item->blReadWithoutCallback = 1;
  const std::vector<JobPipePacket> packets = Run();
  ASSERT_EQ(3u, packets.size()) << Trace(packets);
  EXPECT_EQ(kJobPacketImage, packets[0].header.type);
  EXPECT_EQ(kJobPacketEndOfPage, packets[1].header.type);
  EXPECT_TRUE(IsJobEnd(packets[2].header));
  const std::vector<std::string> c = ThreadCommands();
  // The simulator holds no host image here and refuses RESERVE UNIT(3): the same way out.
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"RESERVE 3", "SENSE", "RELEASE 3", "READ 43"}),
            std::vector<std::string>(c.end() - 4, c.end()));
  EXPECT_EQ(100u, item->ImageInformation.Width);
  EXPECT_EQ(50u, item->ImageInformation.Height);
  EXPECT_EQ(0x88u, item->ImageInformation.ImageSize);
  EXPECT_EQ(100u, item->ImageInformation.BytesPerLine);
  EXPECT_EQ(2u, item->ImageInformation.ScanMode);
}

// Big-endian 4-byte values of the READ 0x42 list.
std::vector<uint8_t> EopList(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> b;
  for (uint32_t v : values)
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  return b;
}

// Several page ends in one transfer: each piece holds exactly one page's bytes of the transfer;
// the rest ends the page as usual; a multi-feed mark (model without feature 34) becomes the pending
// message of the next piece; an end outside the transfer ends the page as an error (-2023).
struct MultipleEopCase {
  const char* name;
  std::vector<uint32_t> list;
  std::vector<std::string> packets;
};

const MultipleEopCase kMultipleEopCases[] = {
    {"two ends inside",
     {30000, 60000, 0},
     {"0:30000 last", "2", "0:30000 last", "2", "0:26350 last", "5", "2", "3 end"}},
    {"multi-feed mark",
     {0xFF008005, 30000, 0},
     {"0:30000 msg=-3101 last", "2", "0:56100 last", "5", "2", "3 end"}},
    {"end outside the transfer",
     {30000, 90000, 0},
     {"0:30000 last", "2", "0:0 status=-2023", "2", "3 status=-2023 end"}},
};

class IoThreadMultipleEop : public IoThreadTest, public ::testing::WithParamInterface<MultipleEopCase> {};

TEST_P(IoThreadMultipleEop, PiecesOfOnePageEach) {
  const MultipleEopCase& c = GetParam();
  Open(Pages(1));
  Rule("READ dt=0 #1: check 0x800C");
  Item("list.0x42", EopList(c.list));
  const std::vector<JobPipePacket> packets = Run();
  EXPECT_EQ(c.packets, Shorts(packets)) << Trace(packets);
  uint32_t at = 0;
  for (const JobPipePacket& p : packets) {
    if (p.header.type != kJobPacketImage || p.header.dwSize == 0) continue;
    PacketBytes want(p.header.dwSize);
    for (uint32_t i = 0; i < p.header.dwSize; ++i) want[i] = static_cast<uint8_t>(at + i);
    EXPECT_EQ(want, p.payload) << "piece at " << at;
    at += p.header.dwSize;
  }
}

INSTANTIATE_TEST_SUITE_P(SeveralPageEnds, IoThreadMultipleEop, ::testing::ValuesIn(kMultipleEopCases),
                         NameOf<MultipleEopCase>);

// One job of the scenario table: the host's job pages, scan method and ExtParam0 (0x10: a
// multi-feed ends the job; 0x40: a skew is only a message), the simulator's rules, the packets of
// the I/O pipe and a log line.
struct PageLoopCase {
  const char* name;
  uint32_t jobPages;
  uint16_t method;
  uint32_t extParam0;
  std::vector<const char*> rules;
  std::vector<std::string> packets;
  const char* logLine;
};

const char kEop2[] = "READ dt=0 #2: check 0x8004 info=83300";
const char kEop4[] = "READ dt=0 #4: check 0x8004 info=83300";
const char kHaveError[] = "IOTHREAD: Do End Job , Reason=Have Error (After Release/MediaCheck)";

const PageLoopCase kPageLoopCases[] = {
    {"flatbed scans one page",
     0,
     0,
     0,
     {kEop2},
     {"0:86700", "0:83300 last", "5", "2", "3 end"},
     "IOTHREAD: Do End Job , Reason=Not ADF mode"},
    {"job pages reached",
     1,
     1,
     0,
     {kEop2},
     {"0:86700", "0:83300 last", "5", "2", "3 end"},
     "IOTHREAD: Do End Job , Reason=till max scan count"},
    {"counted page without end of page",
     1,
     1,
     0,
     {},
     {"0:86700", "0:83300 last", "2", "3 end"},
     "IOThread: Remaining size=0"},
    {"blank page",
     1,
     1,
     0,
     {"READ dt=0 #2: check 0x8021"},
     {"0:86700", "0:0 last", "5", "2 msg=-2039", "3 end"},
     "IOThread: Set BlankPaper as EOP"},
    {"end of page inside a line keeps whole lines",
     1,
     1,
     0,
     {"READ dt=0 #1: check 0x8004 info=1000"},
     {"0:850 last", "5", "2", "3 end"},
     "IOThread: Get EOP size=1000"},
    {"multi-feed ends the job",
     2,
     1,
     0x10,
     {"READ dt=0 #2: check 0x8005"},
     {"0:86700", "0:0 status=-3101", "2", "3 status=-3101 end"},
     kHaveError},
    {"multi-feed continued as a message",
     1,
     1,
     0,
     {"READ dt=0 #1: check 0x8005"},
     {"0:86700 msg=-3101", "0:83300 last", "2", "3 end"},
     "IOThread: set multi feed message"},
    {"end of page with multi-feed ends the job",
     2,
     1,
     0x10,
     {"READ dt=0 #2: check 0x8016 info=83300"},
     {"0:86700", "0:0 status=-3101", "2", "3 status=-3101 end"},
     kHaveError},
    {"end of page with multi-feed continued",
     1,
     1,
     0,
     {"READ dt=0 #2: check 0x8016 info=83300"},
     {"0:86700", "0:83300 msg=-3101 last", "5", "2", "3 end"},
     "IOThread: Get EOP with multi feed in read image"},
    {"skew ends the job",
     2,
     1,
     0,
     {"READ dt=0 #2: check 0x801C"},
     {"0:86700", "0:0 status=-2033", "2", "3 status=-2033 end"},
     kHaveError},
    {"skew continued as a message",
     1,
     1,
     0x40,
     {"READ dt=0 #1: check 0x801C"},
     {"0:86700 msg=-2033", "0:83300 last", "2", "3 end"},
     "IOThread: set skew error message"},
    {"multi-feed at RELEASE UNIT continued",
     2,
     1,
     0,
     {kEop2, kEop4, "RELEASE_UNIT #1: check 0x8005"},
     {"0:86700", "0:83300 last", "5", "2", "3 msg=-3101", "0:86700", "0:83300 last", "5", "2", "3 end"},
     "IOThread: Get multi feed in Release unit"},
    {"multi-feed at RELEASE UNIT ends the job",
     2,
     1,
     0x10,
     {kEop2, "RELEASE_UNIT #1: check 0x8005"},
     {"0:86700", "0:83300 last", "5", "2", "3 status=-3101 end"},
     "IOThread: treat multi feed as error"},
    {"skew at RELEASE UNIT continued",
     2,
     1,
     0x40,
     {kEop2, kEop4, "RELEASE_UNIT #1: check 0x801C"},
     {"0:86700", "0:83300 last", "5", "2", "3 msg=-2033", "0:86700", "0:83300 last", "5", "2", "3 end"},
     "IOThread: set skew message"},
    {"device cancel",
     2,
     1,
     0,
     {"READ dt=0 #1: status 2 sense key=11"},
     {"0:0 status=-2010", "0:0 status=-2010 end", "2", "3 status=-2010 end"},
     "IOThread: *user press HW cancel"},
    {"failing gamma table ends the job before any page",
     1,
     1,
     0,
     {"SEND dt=0x81 #1: check 0x2600"},
     {"0:0 status=-2005", "2", "3 end"},
     "IOTHREAD: Get Exception stage 0"},
};

class IoThreadScenario : public IoThreadTest, public ::testing::WithParamInterface<PageLoopCase> {};

TEST_P(IoThreadScenario, PacketsAndReason) {
  const PageLoopCase& c = GetParam();
  {
    Open(Pages(c.jobPages, c.method));
    SCANPARAMETER_UNION p = Pages(c.jobPages, c.method);
    p.ExtParam0 = c.extParam0;
    SetHost(p);
    for (const char* rule : c.rules) Rule(rule);
    ScopedDriverLog log{1};
    const std::vector<JobPipePacket> packets = Run();
    std::string commands;
    for (const std::string& s : ThreadCommands()) commands += s + ", ";
    EXPECT_EQ(c.packets, Shorts(packets)) << Trace(packets) << commands;
    EXPECT_TRUE(log.Has(c.logLine)) << commands;
    EXPECT_EQ(0, usbsim_violations(device));
  }
}

INSTANTIATE_TEST_SUITE_P(PageLoop, IoThreadScenario, ::testing::ValuesIn(kPageLoopCases),
                         NameOf<PageLoopCase>);

namespace {

// A device cancel releases the unit with control 1 on a model of feature 61, else with 0.
class IoThreadReleaseControl : public IoThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IoThreadReleaseControl, AfterDeviceCancel) {
  const bool feature61 = GetParam();
  Open(Pages(2));
  if (feature61) UseModel({61});
  Rule("READ dt=0 #1: status 2 sense key=11");
  Run();
  const std::vector<std::string> c = ThreadCommands();
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(), feature61 ? "RELEASE 1" : "RELEASE 0"));
}

INSTANTIATE_TEST_SUITE_P(Feature61, IoThreadReleaseControl, ::testing::Bool());

}  // namespace
