// Page start and end over hand-built packet streams in the last pipes: when a job closes, how a
// duplex sheet's front-page conditions reach its rear page, cancels, and the continuous job's
// drain at the job end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PipePackets.h"
#include "TestModel.h"

namespace {

struct Read {
  int ret;
  uint8_t status;
  PacketBytes bytes;
};

Read ReadInto(uint32_t size) {
  Read r{0, 0, PacketBytes(size, 0xEE)};
  IOStatus2 q;
  memset(&q, 0, sizeof q);
  q.dwSize = sizeof q;
  q.pBuffer = r.bytes.data();
  q.dwBufferSize = size;
  r.ret = ReadScanEx2(&q);
  r.status = q.bStatus[0];
  return r;
}

// A model whose duplex multi-feed style is chosen.
class StyleModel : public TestModel {
 public:
  explicit StyleModel(uint32_t style) { dwDuplexMultiFeedStyle = style; }
};

class ScanPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pReadPipe = job_.NewPipe();
    pReadPipeRear = job_.NewPipe();
  }
  // The host's StartScan and StopScan around the engine's page start and end.
  void Start() {
    StartPage();
    ++dwScanningPage;
  }
  bool Stop() {
    blStopScanHasMessage = 0;
    return EndPage();
  }
  PacketWriter Front() { return PacketWriter(pReadPipe); }
  PacketWriter Rear() { return PacketWriter(pReadPipeRear); }

  ScopedJobGlobals job_;
};

// When the job closes: after which page cycle blAPJobWorking drops, for single-sided and duplex
// jobs, batch scan on and off, page limits and a feeder that runs empty.
TEST_F(ScanPageTest, TheJobClosesAfterTheRightPage) {
  struct Case {
    const char* name;
    bool duplex;
    uint8_t method, batch, pageLimit;
    std::vector<uint8_t> sheetAdf;  // the feeder status of each sheet's page status
    uint32_t closesAfter;           // page cycles until the job closes
  };
  const std::vector<Case> cases = {
      {"simplex, batch off", false, 1, 0, 0, {1, 1, 1}, 1},
      {"duplex method 4, batch off", true, 4, 0, 0, {1, 1}, 2},
      {"simplex, three-page limit", false, 1, 1, 3, {1, 1, 1, 1}, 3},
      {"simplex, feeder empty after the second sheet", false, 1, 1, 0, {1, 0, 1}, 2},
      {"duplex, feeder empty after the second sheet", true, 4, 1, 0, {1, 0, 1}, 4},
      {"flatbed, batch off", false, 0, 0, 0, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedJobGlobals job;
    pReadPipe = job.NewPipe();
    pReadPipeRear = job.NewPipe();
    blDuplex = c.duplex;
    gSaveScanParameter.ScanMethod = c.method;
    gSaveScanParameter.EnableBatchScan = c.batch;
    gSaveScanParameter.byPagesThisJob = c.pageLimit;
    for (uint8_t adf : c.sheetAdf) {
      PacketWriter(pReadPipe)
          .Image(CountingBytes(64))
          .Image(CountingBytes(64), true)
          .EndOfPage(adf)
          .PageStatus(false, adf);
      if (c.duplex) PacketWriter(pReadPipeRear).Bytes(CountingBytes(128, 9));
    }
    uint32_t cycles = 0;
    while (blAPJobWorking && cycles < 10) {
      Start();
      if (cycles % 2 == 0 || !c.duplex) ReadInto(32);  // the host reads a little of some pages
      EXPECT_TRUE(Stop());
      ++cycles;
    }
    EXPECT_EQ(c.closesAfter, cycles);
  }
}

// An error in the page status fails the page and closes the job.
TEST_F(ScanPageTest, AnErrorInThePageStatusClosesTheJob) {
  Front().Image(CountingBytes(64), true).EndOfPage().PageStatus(false, 1, 153, 64002);
  Start();
  EXPECT_FALSE(Stop());
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(153u, dwStatus);
  EXPECT_EQ(64002, dwStatusLong);
}

// A cancel during a front page drains both sides up to the page status that ends the job and
// leaves the cancel status; a cancel during a rear page served from memory drains and clears the
// status words.
TEST_F(ScanPageTest, CancelDrainsBothSidesToTheEndOfTheJob) {
  blDuplex = 1;
  gSaveScanParameter.ScanMethod = 4;
  Front().Image(CountingBytes(100)).Status(159, 2010).EndOfPage().PageStatus(false);
  Front().Image(CountingBytes(50), true).EndOfPage().PageStatus(true, 0);
  Rear().Bytes(CountingBytes(150));
  Start();
  ReadInto(10);
  blCancelFlag = 1;
  EXPECT_FALSE(Stop());
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(0, blThreadScanning);
  EXPECT_EQ(159u, dwStatus);
  EXPECT_EQ(2010, dwStatusLong);
  EXPECT_EQ(0, PipeDataSize(pReadPipe));
  EXPECT_EQ(0, PipeDataSize(pReadPipeRear));
}

TEST_F(ScanPageTest, CancelDuringARearPageDrainsAndClearsTheStatus) {
  blDuplex = 1;
  gSaveScanParameter.ScanMethod = 4;
  Front().Image(CountingBytes(100), true).EndOfPage().PageStatus(false);
  Rear().Bytes(CountingBytes(100, 3));
  Front().Image(CountingBytes(80), true).EndOfPage().PageStatus(true, 0);
  Rear().Bytes(CountingBytes(80, 5));
  Start();
  ReadInto(4096);
  EXPECT_TRUE(Stop());
  ASSERT_EQ(1, blScanFromMemory);
  Start();
  ReadInto(40);
  blCancelFlag = 1;
  dwMessageStatus = 253;
  dwMessageStatusLong = 2033;
  EXPECT_TRUE(Stop());
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(0, blThreadScanning);
  EXPECT_EQ(0u, dwStatus);
  EXPECT_EQ(0u, dwMessageStatus);
  EXPECT_EQ(0, PipeDataSize(pReadPipe));
  EXPECT_EQ(0, PipeDataSize(pReadPipeRear));
}

// A duplex sheet: the front page ends with 0x83, the rear page comes from memory with the rear
// padding values, ends with 0x82 and has no start.
TEST_F(ScanPageTest, TheRearPageFollowsFromMemory) {
  blDuplex = 1;
  gSaveScanParameter.ScanMethod = 4;
  for (int sheet = 0; sheet < 2; ++sheet) {
    Front()
        .Image(CountingBytes(100, sheet))
        .Image(CountingBytes(100, 100 + sheet), true)
        .EndOfPage()
        .PageStatus(false);
    Rear().Bytes(CountingBytes(200, 50 + sheet));
  }
  for (int sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE(sheet);
    Start();
    Read front = ReadInto(256);
    EXPECT_EQ(0x87, front.status);
    EXPECT_EQ(Filled(56, 0xA0), PacketBytes(front.bytes.begin() + 200, front.bytes.end()));
    EXPECT_TRUE(Stop());
    EXPECT_EQ(1, blScanFromMemory);
    Start();
    Read first = ReadInto(150);
    Read second = ReadInto(150);
    EXPECT_EQ(0, first.status);
    EXPECT_EQ(0x82, second.status);
    EXPECT_EQ(CountingBytes(200, 50 + sheet),
              Join(first.bytes, PacketBytes(second.bytes.begin(), second.bytes.begin() + 50)));
    EXPECT_EQ(Filled(100, 0xA3), PacketBytes(second.bytes.begin() + 50, second.bytes.end()));
    EXPECT_TRUE(Stop());
  }
}

// A multi-feed on the front page of a duplex sheet: a style-2 model raises it again on the rear
// page where it occurred (a message as a message, an error as a failed read); style 0 reads the
// rear page without it. A skew in the page status goes to the rear page as a message.
TEST_F(ScanPageTest, FrontPageConditionsReachTheRearPage) {
  struct Case {
    const char* name;
    uint32_t style;
    bool error;     // the multi-feed comes as an error status (else as a message)
    bool skew;      // a skew message in the page status instead
    int frontRead;  // result of the front page's read
    bool frontStop, frontHasMessage;
    int rearFirst, rearSecond;  // results of the rear page's two reads (150 bytes, then the rest)
    uint32_t rearStatus, rearMessage;
    bool rearStop, rearHasMessage;
  };
  const std::vector<Case> cases = {
      {"style 2 message", 2, false, false, 0, true, true, 1, 0, 0, 187, true, true},
      {"style 2 error", 2, true, false, 1, true, false, 1, 0, 187, 0, true, false},
      {"style 0 message", 0, false, false, 0, true, true, 1, 1, 0, 0, true, false},
      {"skew", 2, false, true, 1, true, false, 1, 1, 0, 253, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedJobGlobals job;
    pReadPipe = job.NewPipe();
    pReadPipeRear = job.NewPipe();
    StyleModel model(c.style);
    ScopedCurrentModel current(&model);
    blDuplex = 1;
    gSaveScanParameter.ScanMethod = 4;
    PacketWriter front(pReadPipe);
    front.Image(CountingBytes(100));
    if (c.skew)
      front.Image(CountingBytes(100, 100));
    else if (c.error)
      front.ImageWithError(CountingBytes(100, 100), 187, 3101);
    else
      front.ImageWithMessage(CountingBytes(100, 100), 187, 3101);
    front.Image(CountingBytes(100, 200), true).EndOfPage();
    front.PageStatus(false, 1, 0, 0, c.skew ? 253 : 0, c.skew ? 2033 : 0);
    PacketWriter(pReadPipeRear).Bytes(CountingBytes(300, 40));

    Start();
    Read f = ReadInto(512);
    EXPECT_EQ(c.frontRead, f.ret);
    EXPECT_EQ(CountingBytes(300), PacketBytes(f.bytes.begin(), f.bytes.begin() + 300));
    EXPECT_EQ(c.frontStop, Stop());
    EXPECT_EQ(c.frontHasMessage, blStopScanHasMessage != 0);
    ASSERT_EQ(1, blScanFromMemory);

    ClearStatusWords();
    Start();
    Read first = ReadInto(150);
    Read second = ReadInto(300);
    EXPECT_EQ(c.rearFirst, first.ret);
    EXPECT_EQ(c.rearSecond, second.ret);
    EXPECT_EQ(c.rearStatus, dwStatus);
    if (c.rearStatus) {
      EXPECT_EQ(3101, dwStatusLong);
    }
    // An error ends the read where it occurred on the front page; the rest of that read is zeros.
    const uint32_t rearBytes = c.error ? 200 : 300;
    EXPECT_EQ(CountingBytes(rearBytes, 40),
              Join(first.bytes, PacketBytes(second.bytes.begin(), second.bytes.begin() + (rearBytes - 150))));
    const bool rearStop = Stop();
    EXPECT_EQ(c.rearStop, rearStop);
    EXPECT_EQ(c.rearHasMessage, blStopScanHasMessage != 0);
    EXPECT_EQ(c.rearMessage, dwMessageStatus);
  }
}

// A multi-feed error on a style-0 model fails the front page's read and its page end, and the job
// closes without a rear page.
TEST_F(ScanPageTest, AStyleZeroMultiFeedErrorEndsTheJob) {
  StyleModel model(0);
  ScopedCurrentModel current(&model);
  blDuplex = 1;
  gSaveScanParameter.ScanMethod = 4;
  Front().Image(CountingBytes(100)).ImageWithError(CountingBytes(100), 187, 3101).EndOfPage().PageStatus(true);
  Rear().Bytes(CountingBytes(200));
  Start();
  EXPECT_EQ(0, ReadInto(512).ret);
  EXPECT_EQ(3101, dwStatusLong);
  EXPECT_FALSE(Stop());
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(0, blScanFromMemory);
}

// The job end's drain of a continuous job: what is left up to the page status goes, and its
// status becomes the driver's.
TEST_F(ScanPageTest, AContinuousJobIsDrainedToItsPageStatus) {
  blContinuousScan = 1;
  threadIO = 1;  // a running IO thread, as far as the drain asks
  PrepareContinuousReadState();
  Front().Image(CountingBytes(500)).EndOfPage().Image(CountingBytes(20)).PageStatus(true, 0, 159, 2010);
  ReadInto(100);
  EXPECT_FALSE(DrainContinuousJob());
  threadIO = 0;
  EXPECT_EQ(159u, dwStatus);
  EXPECT_EQ(2010, dwStatusLong);
  EXPECT_EQ(0, blThreadScanning);
  EXPECT_EQ(0, PipeDataSize(pReadPipe));
  EXPECT_EQ(0u, PipePageCount(pReadPipe));
}

}  // namespace
