// The job driver's read path on hand-built packet streams: ReadScanInternal with its sides, end-of-
// page padding, zero fill, messages, errors and the host's unfixed block size; the duplex rear page
// with a forwarded multi-feed; the continuous state machine; the padding table.
#include <gtest/gtest.h>

#include "DriverLog.h"
#include "JobReadFixture.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/JobReadPath.h"
#include "jobdriver/zelkobj.h"

namespace {

// One call's buffers and result.
struct ReadResult {
  bool ok;
  READSCAN_PARAM param;
  PacketBytes front, rear;
};

ReadResult Read(CScannerManagerScannerItem* item, uint32_t size, bool withRear = false,
                uint8_t stale = 0xEE) {
  ReadResult r;
  r.front.assign(size, stale);
  r.rear.assign(size, stale);
  memset(&r.param, 0, sizeof r.param);
  r.param.pBuffer = r.front.data();
  r.param.pBufferRear = withRear ? r.rear.data() : nullptr;
  r.param.dwBufferSize = size;
  r.ok = ReadScanInternal(item, &r.param);
  return r;
}

PacketBytes Part(const PacketBytes& b, size_t from, size_t n) {
  return PacketBytes(b.begin() + from, b.begin() + from + n);
}

class JobReadPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job.item->bPaddingValues[0] = 0xDC;
    job.item->bPaddingValues[1] = 0xDD;
    job.item->bPaddingValues[2] = 0xDE;
    job.item->bPaddingValues[3] = 0x10;
    job.item->bPaddingValues[4] = 0x20;
    job.item->bPaddingValues[5] = 0x30;
  }
  void Colour24() {
    job.Host().ScanMode = 4;
    job.Host().BitsPerPixel = 24;
  }
  JobReadItem job;
};

JobImageInfoPayload SomeImageInfo() {
  JobImageInfoPayload info;
  memset(&info, 0, sizeof info);
  info.Width = 640;
  info.Height = 480;
  info.BytesPerLine = 1920;
  info.ScanMode = 0x3000004;
  info.JPEGDRI = 7;
  for (uint32_t i = 0; i < kJobQuantTableBytes; ++i) {
    info.bDQT_Y[i] = static_cast<uint8_t>(i + 1);
    info.bDQT_C[i] = static_cast<uint8_t>(100 + i);
  }
  return info;
}

// The page's bytes, then padding triples; the byte after the last whole triple is zeroed, not
// left stale. The image information between the data and the end of page fills the item.
TEST_F(JobReadPathTest, FrontPageThenPaddingCountsOnlyImageBytes) {
  Colour24();
  const PacketBytes page = CountingBytes(100);
  job.Front().Image(page, true).ImageInfo(SomeImageInfo()).EndOfPage(0);
  StartPage(job.item);
  const ReadResult r = Read(job.item, 200);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(1, r.param.blEOP);
  EXPECT_EQ(0, r.param.blEOF);
  EXPECT_EQ(100u, r.param.dwEffectiveSize);
  EXPECT_EQ(page, Part(r.front, 0, 100));
  for (size_t i = 100; i + 3 <= 199; i += 3)
    ASSERT_EQ(PacketBytes({0xDC, 0xDD, 0xDE}), Part(r.front, i, 3)) << i;
  EXPECT_EQ(0, r.front[199]);
  EXPECT_EQ(480u, job.item->ImageInformation.Height);
  EXPECT_EQ(7, job.item->ImageInformation.JPEGDRI);
  EXPECT_EQ(1, job.item->bDQT_Y[0]);
  EXPECT_EQ(100 + 63, job.item->bDQT_C[63]);
  EXPECT_EQ(0u, job.front->GetFigures().dwCurrentPageCount) << "the end of page lowers the page count";
  // The next call of the ended page is padding only.
  const ReadResult next = Read(job.item, 6);
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(0u, next.param.dwEffectiveSize);
  EXPECT_EQ(PacketBytes({0xDC, 0xDD, 0xDE, 0xDC, 0xDD, 0xDE}), next.front);
}

TEST_F(JobReadPathTest, PaddingTableByModeAndDepth) {
  struct Case {
    uint32_t mode, bits, size, filled;
    PacketBytes expected;
  };
  const uint8_t E = 0xEE;
  const uint16_t one = 1;
  const bool little = *reinterpret_cast<const uint8_t*>(&one) == 1;
  const PacketBytes deep =
      little ? PacketBytes{0xDC, 0, 0xDD, 0, 0xDE, 0, E} : PacketBytes{0, 0xDC, 0, 0xDD, 0, 0xDE, E};
  const std::vector<Case> cases = {
      {4, 24, 7, 6, {0xDC, 0xDD, 0xDE, 0xDC, 0xDD, 0xDE, E}},
      {4, 48, 7, 6, deep},
      {6, 12, 13, 12, {0xDC, 0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDC, 0xDC, 0xDC, 0xDC, 0xDD, 0xDE, E}},
      {2, 8, 3, 3, {0xDC, 0xDC, 0xDC}},
      {2, 16, 5, 4, little ? PacketBytes{0xDC, 0, 0xDC, 0, E} : PacketBytes{0, 0xDC, 0, 0xDC, E}},
      {3, 24, 4, 4, {0xDC, 0xDC, 0xDC, 0xDC}},          // mode 3 is a one-bit mode here
      {0x3000004, 24, 4, 4, {0xDC, 0xDC, 0xDC, 0xDC}},  // JPEG transfer: the whole mode counts
      {0, 1, 2, 2, {0xDC, 0xDC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " bits " << c.bits);
    job.Host().ScanMode = c.mode;
    job.Host().BitsPerPixel = static_cast<uint8_t>(c.bits);
    PacketBytes buffer(c.size, E);
    EXPECT_EQ(c.filled, EOPPadding(job.item, buffer.data(), c.size, job.item->bPaddingValues));
    EXPECT_EQ(c.expected, buffer);
  }
}

// Two-sided transfer: the front buffer with the front values, the rear buffer with the rear
// values; a rear page served from memory pads the front buffer with the rear values.
TEST_F(JobReadPathTest, PaddingValuesOfEachSide) {
  Colour24();
  job.item->blTransferDuplexTwoSide = 1;
  job.Front().Image(CountingBytes(3), true).EndOfPage();
  job.Rear().Bytes(CountingBytes(3, 50));
  StartPage(job.item);
  const ReadResult two = Read(job.item, 6, true);
  EXPECT_EQ(PacketBytes({0, 1, 2, 0xDC, 0xDD, 0xDE}), two.front);
  EXPECT_EQ(PacketBytes({50, 51, 52, 0x10, 0x20, 0x30}), two.rear);

  JobReadItem duplex;
  memcpy(duplex.item->bPaddingValues, job.item->bPaddingValues, 6);
  duplex.Host().ScanMode = 4;
  duplex.Host().BitsPerPixel = 24;
  duplex.Duplex();
  duplex.Front().Image(CountingBytes(3), true).EndOfPage();
  duplex.Rear().Bytes(CountingBytes(3, 50));
  StartPage(duplex.item);
  EXPECT_EQ(PacketBytes({0, 1, 2, 0xDC, 0xDD, 0xDE}), Read(duplex.item, 6).front);
  duplex.item->blScanFromMemory = 1;
  StartPage(duplex.item);
  EXPECT_EQ(4u, duplex.item->dwReadStage);
  const ReadResult rear = Read(duplex.item, 6);
  EXPECT_TRUE(rear.ok);
  EXPECT_EQ(1, rear.param.blEOP);
  EXPECT_EQ(PacketBytes({50, 51, 52, 0x10, 0x20, 0x30}), rear.front);
}

// No paper after the last packet: the next buffer is zeros, the call succeeds with no data.
TEST_F(JobReadPathTest, FeederWithoutPaperFillsZeros) {
  job.Front().Image(CountingBytes(10), false, 0);
  StartPage(job.item);
  EXPECT_EQ(CountingBytes(10), Read(job.item, 10).front);
  const ReadResult r = Read(job.item, 16);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(0u, r.param.dwEffectiveSize);
  EXPECT_EQ(PacketBytes(16, 0), r.front);
  // From the flatbed the feeder's paper status means nothing: the call reads on.
  job.Host().ScanMethod = 0;
  job.Front().Image(CountingBytes(4), false, 0);
  EXPECT_EQ(CountingBytes(4), Read(job.item, 4).front);
}

// A message goes with the call that met it, the next call goes on; an error zero-fills and fails
// every call until the page state is reset.
TEST_F(JobReadPathTest, MessagesAndErrors) {
  JobPacketHeader skew = JobHeader(kJobPacketImage, 8);
  skew.lMessageStatusLong = kJobSkew;
  job.Front().Raw(skew, CountingBytes(8)).Image(CountingBytes(8, 8));
  StartPage(job.item);
  const ReadResult first = Read(job.item, 8);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(kJobSkew, first.param.lMessageLong);
  EXPECT_EQ(kJobSkew, job.item->lMessageStatusLong);
  EXPECT_EQ(CountingBytes(8), first.front);
  const ReadResult second = Read(job.item, 8);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(0, second.param.lMessageLong);
  EXPECT_EQ(CountingBytes(8, 8), second.front);

  job.Front().Image(CountingBytes(4)).Status(kJobPaperJam, true).Image(CountingBytes(4));
  const ReadResult failed = Read(job.item, 12);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(0, failed.param.lStatusLong);
  EXPECT_EQ(kJobPaperJam, job.item->lStatusLong);
  EXPECT_EQ(Join(CountingBytes(4), PacketBytes(8, 0)), failed.front);
  const ReadResult later = Read(job.item, 4);
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(PacketBytes(4, 0), later.front);
  job.item->lStatusLong = 0;
  StartPage(job.item);
  EXPECT_TRUE(Read(job.item, 4).ok);
}

// A host without a fixed block size gets what is there: a later header that is not there yet ends
// the call with a zero-padded block instead of waiting.
TEST_F(JobReadPathTest, UnfixedBlockSizeDoesNotWaitForALaterHeader) {
  ScopedDriverLog log(1);
  job.item->dwAPReadSize = 0;
  job.Front().Image(CountingBytes(10));
  StartPage(job.item);
  const ReadResult r = Read(job.item, 16);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(10u, r.param.dwEffectiveSize);
  EXPECT_EQ(Join(CountingBytes(10), PacketBytes(6, 0)), r.front);
  EXPECT_TRUE(log.Has("Not enought data!!"));
  EXPECT_EQ(0, job.item->blReadPipeFailed);
  EXPECT_EQ(0, job.front->blNoWaitRead);
  // What comes later is read by the next call.
  job.Front().Image(CountingBytes(4, 10));
  EXPECT_EQ(Join(CountingBytes(4, 10), PacketBytes(12, 0)), Read(job.item, 16).front);
}

// Two-sided transfer fills both buffers from their pipes; a rear-only job takes the rear bytes
// into its one buffer and skips the front's.
TEST_F(JobReadPathTest, TwoSidedTransferSides) {
  job.item->blTransferDuplexTwoSide = 1;
  job.Front().Image(CountingBytes(6)).Image(CountingBytes(6, 6));
  job.Rear().Bytes(CountingBytes(12, 100));
  StartPage(job.item);
  const ReadResult both = Read(job.item, 12, true);
  EXPECT_EQ(CountingBytes(12), both.front);
  EXPECT_EQ(CountingBytes(12, 100), both.rear);

  job.item->blScanRearByDuplex = 1;
  job.Front().Image(CountingBytes(6, 1));
  job.Rear().Bytes(CountingBytes(6, 200));
  const ReadResult rearOnly = Read(job.item, 6);
  EXPECT_EQ(CountingBytes(6, 200), rearOnly.front);
  EXPECT_EQ(0, job.front->GetFigures().i64DataSize) << "the front bytes are consumed";
}

// A duplex front page with a multi-feed on its second packet, and its rear page: with style 1
// the front ends cleanly and the rear delivers the bytes up to the multi-feed, then fails; with
// style 2 the multi-feed is a message on both sides.
TEST_F(JobReadPathTest, DuplexMultiFeedForwardedToTheRearPage) {
  struct Case {
    uint32_t style;
    bool asStatus;
    bool frontOk;
    bool rearOk;
    uint32_t rearBytes;
  };
  const std::vector<Case> cases = {
      {1, true, true, false, 200}, {2, false, false, false, 300}, {1, false, true, false, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "style " << c.style << (c.asStatus ? " status" : " message"));
    JobReadItem job;
    job.Duplex();
    job.model->multiFeedStyle = c.style;
    JobPacketHeader feed = JobHeader(kJobPacketImage, 100);
    (c.asStatus ? feed.lStatusLong : feed.lMessageStatusLong) = kJobMultiFeed;
    job.Front()
        .Image(CountingBytes(100))
        .Raw(feed, CountingBytes(100, 100))
        .Image(CountingBytes(100, 200), true)
        .EndOfPage();
    job.Rear().Bytes(CountingBytes(300, 7));
    StartPage(job.item);
    const ReadResult front = Read(job.item, 400);
    EXPECT_EQ(c.frontOk, front.ok);
    EXPECT_EQ(c.frontOk ? 0 : kJobMultiFeed, front.param.lMessageLong);
    EXPECT_EQ(0, job.item->lStatusLong);
    EXPECT_EQ(CountingBytes(300), Part(front.front, 0, 300));
    EXPECT_EQ(300u, front.param.dwEffectiveSize);

    job.item->blScanFromMemory = 1;
    StartPage(job.item);
    const ReadResult rear = Read(job.item, 400);
    EXPECT_EQ(c.rearOk, rear.ok);
    EXPECT_EQ(c.rearBytes, rear.param.dwEffectiveSize);
    EXPECT_EQ(Part(CountingBytes(300, 7), 0, c.rearBytes), Part(rear.front, 0, c.rearBytes));
    if (c.asStatus) {
      EXPECT_EQ(kJobMultiFeed, job.item->lStatusLong);
      EXPECT_EQ(PacketBytes(200, 0), Part(rear.front, 200, 200));
    } else {
      EXPECT_EQ(0, job.item->lStatusLong);
      EXPECT_EQ(kJobMultiFeed, rear.param.lMessageLong);
      EXPECT_EQ(1, rear.param.blEOP);
    }
  }
}

// The continuous reader: one row per stage and packet.
TEST(JobContinuousReadTest, StageTable) {
  struct Case {
    uint32_t stage;
    uint32_t type;
    bool feature12;
    uint32_t next;
    uint32_t remain;  // dwReadRemainSize after the packet
  };
  const std::vector<Case> cases = {
      {1, kJobPacketImage, false, 2, 16},      {1, kJobPacketImage, true, 3, 16},
      {1, kJobPacketEndOfPage, false, 2, 0},   {2, kJobPacketImage, false, 3, 16},
      {2, kJobPacketEndOfPage, false, 0, 0},   {2, kJobPacketImageInfo, false, 0, 150},
      {3, kJobPacketImageInfo, false, 0, 150}, {3, kJobPacketImage, true, 0, 16},
      {0, kJobPacketImage, false, 0, 16},      {0, kJobPacketImageInfo, false, 0, 0},
      {0, kJobPacketEndOfPage, false, 1, 0},   {0, kJobPacketMicr, false, 0, 0},
      {0, kJobPacketEndOfFile, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "stage " << c.stage << " type " << c.type << " feature 12 " << c.feature12);
    JobReadItem job(c.feature12 ? std::vector<Device_Features>{12} : std::vector<Device_Features>{});
    job.item->blContinuousScan = 1;
    job.item->dwReadStage = c.stage;
    job.item->bLastADFStatus = 1;
    switch (c.type) {
      case kJobPacketImage:
        job.Front().Image(CountingBytes(16), false, 0);
        break;
      case kJobPacketImageInfo:
        job.Front().ImageInfo(SomeImageInfo());
        break;
      case kJobPacketEndOfPage:
        job.Front().EndOfPage(0);
        break;
      case kJobPacketMicr:
        job.Front().Micr(5, 2, "T123456789T");
        break;
      default:
        job.Front().EndOfFile(0);
        break;
    }
    EXPECT_TRUE(GetImageToBufferContinuousScan(job.item));
    EXPECT_EQ(c.next, job.item->dwReadStage);
    EXPECT_EQ(c.remain, job.item->dwReadRemainSize);
    EXPECT_EQ(c.type, job.item->dwLastPacketType);
    const bool ownAdf = c.type == kJobPacketImageInfo || c.type == kJobPacketMicr;  // written with paper
    EXPECT_EQ(ownAdf ? 1 : 0, job.item->bReadADFStatus);
    const bool pageEnd = c.stage == 0 && c.type == kJobPacketEndOfPage;
    EXPECT_EQ(pageEnd ? 0 : 1, job.item->bLastADFStatus);
    if (c.type == kJobPacketEndOfPage || c.type == kJobPacketEndOfFile) {
      EXPECT_EQ(pageEnd ? 0u : 1u, job.front->GetFigures().dwCurrentPageCount);
    }
    if (c.stage == 0 && c.type == kJobPacketImageInfo) {
      EXPECT_EQ(640u, job.item->ImageInformation.Width);
      EXPECT_EQ(0x3000004u, job.item->ImageInformation.ScanMode);
      EXPECT_EQ(64, job.item->bDQT_Y[63]);
    }
    if (c.stage == 0 && c.type == kJobPacketMicr) {
      EXPECT_EQ(5u, job.item->MicrData.RecordNo);
      EXPECT_EQ(2u, job.item->MicrData.FontType);
      EXPECT_EQ(0, memcmp(job.item->bMicrData, "T123456789T", 11));
    }
    EXPECT_EQ(c.remain, job.front->GetFigures().i64DataSize) << "only the payload is left";
  }
}

// A continuous job's page end zero-fills the rest of the call; an error status fails it.
TEST(JobContinuousReadTest, PageEndZeroFillsAndErrorFails) {
  JobReadItem job;
  job.item->blContinuousScan = 1;
  job.item->dwReadStage = 3;
  job.Front().Image(CountingBytes(10)).EndOfPage().Image(CountingBytes(5, 1));
  ReadResult r = Read(job.item, 16);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(1, r.param.blEOP);
  EXPECT_EQ(Join(CountingBytes(10), PacketBytes(6, 0)), r.front);
  r = Read(job.item, 5);
  EXPECT_EQ(CountingBytes(5, 1), r.front);
  job.Front().Status(kJobSystemError, true);
  r = Read(job.item, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kJobSystemError, job.item->lStatusLong);
}

// The MICR text never reaches the log; its record does.
TEST(JobContinuousReadTest, MicrTextIsNotLogged) {
  ScopedDriverLog log(3);
  JobReadItem job;
  job.item->blContinuousScan = 1;
  job.Front().Micr(9, 4, "SECRET0123456789");
  EXPECT_TRUE(GetImageToBufferContinuousScan(job.item));
  EXPECT_TRUE(log.Has("RecordNo=9"));
  EXPECT_TRUE(log.Has("FontType=4"));
  EXPECT_FALSE(log.Has("SECRET"));
  EXPECT_FALSE(log.Has("53 45 43")) << "nor as hex";
}

}  // namespace
