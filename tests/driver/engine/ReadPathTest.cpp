// The host's read path over hand-built packet streams in the last pipes, without any thread or
// device: page starts and ends, padding, conditions, callbacks, JPEG information, two-sided
// transfer and continuous scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverLog.h"
#include "PipePackets.h"
#include "TestModel.h"

namespace {

// One read into a buffer of `size` bytes (prefilled with 0xEE, so untouched bytes show).
struct ReadResult {
  int ret;
  IOStatus2 request;
  PacketBytes front;
  PacketBytes rear;
};

ReadResult Read(uint32_t size, uint32_t flags = 0, bool withRear = false,
                void (*callback)(uint32_t) = nullptr) {
  ReadResult r{};
  r.front.assign(size, 0xEE);
  if (withRear) r.rear.assign(size, 0xEE);
  IOStatus2& q = r.request;
  memset(&q, 0, sizeof q);
  q.dwSize = sizeof q;
  q.dwFlags = flags;
  q.pBuffer = r.front.data();
  q.pBufferRear = withRear ? r.rear.data() : nullptr;
  q.dwBufferSize = size;
  q.status_func = callback;
  r.ret = ReadScanEx2(&q);
  return r;
}

class ReadPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pReadPipe = job_.NewPipe();
    writer_ = std::make_unique<PacketWriter>(pReadPipe);
  }
  void StartPageScan() {
    StartPage();
    ++dwScanningPage;
  }
  PacketWriter& front() { return *writer_; }

  ScopedJobGlobals job_;
  std::unique_ptr<PacketWriter> writer_;
};

// A gray page of 1000 bytes read with a 4096-byte buffer: the data, then the front padding value,
// start and end in one call; the next call is all padding.
TEST_F(ReadPathTest, AShortPageArrivesWithItsPaddingInOneCall) {
  for (uint8_t adf : {0, 1}) {
    SCOPED_TRACE(adf);
    bLastADFStatus = adf;
    gSaveScanParameter.ScanMethod = 0;  // flatbed: an empty feeder does not matter
    const PacketBytes page = CountingBytes(1000);
    front().Image(CountingBytes(600)).Image(CountingBytes(400, 600), true).EndOfPage().PageStatus(true);
    StartPageScan();
    ReadResult r = Read(4096, kReadFlagPageScan);
    EXPECT_EQ(1, r.ret);
    EXPECT_EQ(adf ? 0x87 : 0x86, r.request.bStatus[0]);
    EXPECT_EQ(4096u, r.request.dwReturnsize);
    EXPECT_EQ(1000u, r.request.dwEffectiveSize);
    EXPECT_EQ(0u, r.request.dwEffectiveOffset);
    EXPECT_EQ(page, PacketBytes(r.front.begin(), r.front.begin() + 1000));
    EXPECT_EQ(Filled(3096, 0xA0), PacketBytes(r.front.begin() + 1000, r.front.end()));
    EXPECT_EQ(1, GetReadPathEndOfPage());
    EXPECT_EQ(0u, PipePageCount(pReadPipe));  // the page was counted off the last pipe

    ReadResult next = Read(4096, kReadFlagPageScan);
    EXPECT_EQ(1, next.ret);
    EXPECT_EQ(0, next.request.bStatus[0]);
    EXPECT_EQ(4096u, next.request.dwReturnsize);
    EXPECT_EQ(Filled(4096, 0xA0), next.front);
    ReadPipePacket(*pReadPipe);  // the page status, which the page end would read
  }
}

// A page larger than the buffer: the first call starts the page, the last ends it, and the
// effective size and offset describe each call's share.
TEST_F(ReadPathTest, APageAcrossCallsReportsItsStartAndEndOnce) {
  gSaveScanParameter.ScanMethod = 0;
  const PacketBytes page = CountingBytes(5000);
  front()
      .Image(PacketBytes(page.begin(), page.begin() + 3000))
      .Image(PacketBytes(page.begin() + 3000, page.end()), true)
      .EndOfPage();
  StartPageScan();
  ReadResult a = Read(4096, kReadFlagPageScan);
  ReadResult b = Read(4096, kReadFlagPageScan);
  EXPECT_EQ(0x84 | (bLastADFStatus & 1), a.request.bStatus[0]);
  EXPECT_EQ(4096u, a.request.dwEffectiveSize);
  EXPECT_EQ(0x82, b.request.bStatus[0]);
  EXPECT_EQ(904u, b.request.dwEffectiveSize);
  EXPECT_EQ(0u, b.request.dwEffectiveOffset);
  EXPECT_EQ(page, Join(a.front, PacketBytes(b.front.begin(), b.front.begin() + 904)));
}

// The padding per mode and depth, little-endian for 16-bit samples; bytes after the last whole
// pixel or group stay as they were.
TEST(EOPPaddingTest, FillsWholePixelsOfEachModeAndDepth) {
  struct Case {
    uint8_t mode, depth;
    unsigned length;
    PacketBytes expected;
  };
  const uint8_t E = 0xEE;
  const std::vector<Case> cases = {
      {2, 8, 3, {1, 1, 1}},
      {2, 16, 5, {1, 0, 1, 0, E}},
      {3, 24, 8, {1, 2, 3, 1, 2, 3, E, E}},
      {4, 24, 3, {1, 2, 3}},
      {3, 48, 13, {1, 0, 2, 0, 3, 0, 1, 0, 2, 0, 3, 0, E}},
      {6, 24, 14, {1, 1, 1, 1, 2, 3, 1, 1, 1, 1, 2, 3, E, E}},
      {0, 1, 4, {1, 1, 1, 1}},
      {3, 8, 2, {1, 1}},
  };
  ScopedJobGlobals job;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " depth " << int(c.depth));
    gSaveScanParameter.ScanMode = c.mode;
    gSaveScanParameter.BitPerPixel = c.depth;
    PacketBytes buffer(c.length, E);
    uint8_t values[3] = {1, 2, 3};
    EXPECT_EQ(1, EOPPadding(buffer.data(), c.length, values));
    EXPECT_EQ(c.expected, buffer);
  }
}

// A message goes with the call that met it and the next call goes on; an error ends the call,
// zero-fills it and every later one until the status is cleared.
TEST_F(ReadPathTest, MessagesAndErrorsEndTheirCall) {
  gSaveScanParameter.ScanMethod = 0;
  front()
      .Image(CountingBytes(100))
      .ImageWithMessage(CountingBytes(100, 100), 187, 3101)
      .Image(CountingBytes(100, 200));
  front().Status(159, 2010).EndOfPage();
  StartPageScan();
  ReadResult a = Read(150);
  EXPECT_EQ(0, a.ret);
  EXPECT_EQ(187u, dwMessageStatus);
  EXPECT_EQ(3101, dwMessageStatusLong);
  EXPECT_EQ(0u, dwStatus);
  EXPECT_EQ(CountingBytes(150), a.front);
  dwMessageStatus = 0;
  dwMessageStatusLong = 0;
  ReadResult b = Read(100);
  EXPECT_EQ(1, b.ret);
  EXPECT_EQ(CountingBytes(100, 150), b.front);
  EXPECT_EQ(0u, dwMessageStatus);

  ReadResult c = Read(4096);
  EXPECT_EQ(0, c.ret);
  EXPECT_EQ(50u, c.request.dwReturnsize);
  EXPECT_EQ(159u, dwStatus);
  EXPECT_EQ(2010, dwStatusLong);
  EXPECT_EQ(CountingBytes(50, 250), PacketBytes(c.front.begin(), c.front.begin() + 50));
  EXPECT_EQ(Filled(4046, 0), PacketBytes(c.front.begin() + 50, c.front.end()));
  for (int i = 0; i < 2; ++i) {
    ReadResult later = Read(64);
    EXPECT_EQ(0, later.ret);
    EXPECT_EQ(0u, later.request.dwReturnsize);
    EXPECT_EQ(Filled(64, 0), later.front);
  }
}

// A feeder known to be empty gives zeros at once instead of waiting for data.
TEST_F(ReadPathTest, AnEmptyFeederGivesZerosWithoutWaiting) {
  gSaveScanParameter.ScanMethod = 1;
  bLastADFStatus = 0;
  StartPageScan();
  ReadResult r = Read(512);
  EXPECT_EQ(1, r.ret);
  EXPECT_EQ(0u, r.request.dwReturnsize);
  EXPECT_EQ(Filled(512, 0), r.front);
}

std::vector<uint32_t> gCallbackCounts;
void RecordCount(uint32_t count) { gCallbackCounts.push_back(count); }

// The progress callback sees the running count of delivered bytes, only with bit 31.
TEST_F(ReadPathTest, TheCallbackSeesAGrowingCountOnlyWithItsFlag) {
  gSaveScanParameter.ScanMethod = 0;
  for (int page = 0; page < 2; ++page)
    front().Image(CountingBytes(100)).Image(CountingBytes(100)).Image(CountingBytes(100), true).EndOfPage();
  StartPageScan();
  gCallbackCounts.clear();
  Read(1000, kReadFlagCallback, false, RecordCount);
  EXPECT_EQ((std::vector<uint32_t>{100, 200, 300, 1000}), gCallbackCounts);

  StartPageScan();
  gCallbackCounts.clear();
  Read(1000, 0, false, RecordCount);
  EXPECT_TRUE(gCallbackCounts.empty());
}

// In the JPEG modes the page end reports the height of the page's JPEG information, and the
// tables of that packet become the job's.
TEST_F(ReadPathTest, JpegInformationGivesTheHeightAndTables) {
  blScanJpegModes = 1;
  gSaveScanParameter.ScanMethod = 0;
  front().JpegInfo(2480, 3508, 777, 10, 100).Image(CountingBytes(300), true).EndOfPage();
  StartPageScan();
  ReadResult r = Read(1024);
  EXPECT_EQ(3508u, r.request.dwJPEGResultLength);
  EXPECT_EQ(0x86 | (bLastADFStatus & 1), r.request.bStatus[0]);
  EXPECT_EQ(CountingBytes(300), PacketBytes(r.front.begin(), r.front.begin() + 300));
  EXPECT_EQ(2480u, dwJPEGWidth);
  EXPECT_EQ(777u, dwJPEGSize);
  EXPECT_EQ(10, bDQT_Y[0]);
  EXPECT_EQ(73, bDQT_Y[63]);
  EXPECT_EQ(100, bDQT_C[0]);
}

// Two-sided transfer fills both buffers in one call; a rear-only request fills pBuffer with the
// rear side and skips the front.
TEST_F(ReadPathTest, TwoSidedTransferFillsBothBuffers) {
  blDuplex = 1;
  blTransferDuplexTwoSide = 1;
  gSaveScanParameter.ScanMethod = 0;
  pReadPipeRear = job_.NewPipe();
  PacketWriter rear(pReadPipeRear);
  for (int page = 0; page < 2; ++page) {
    front().Image(CountingBytes(200), true).EndOfPage();
    rear.Bytes(CountingBytes(200, 100));
  }
  StartPageScan();
  ReadResult both = Read(256, 0, true);
  EXPECT_EQ(CountingBytes(200), PacketBytes(both.front.begin(), both.front.begin() + 200));
  EXPECT_EQ(CountingBytes(200, 100), PacketBytes(both.rear.begin(), both.rear.begin() + 200));
  EXPECT_EQ(Filled(56, 0xA3), PacketBytes(both.rear.begin() + 200, both.rear.end()));  // rear padding
  EXPECT_EQ(0x86 | (bLastADFStatus & 1), both.request.bStatus[0]);

  blScanRearByDuplex = 1;
  StartPageScan();
  ReadResult rearOnly = Read(256);
  EXPECT_EQ(CountingBytes(200, 100), PacketBytes(rearOnly.front.begin(), rearOnly.front.begin() + 200));
  EXPECT_EQ(0, PipeDataSize(pReadPipe));
  EXPECT_EQ(0, PipeDataSize(pReadPipeRear));
}

// A read without a page to read from finds no job; a pending error stays what it is.
TEST_F(ReadPathTest, AReadWithoutAJobFailsWithoutTouchingPipes) {
  blAPJobWorking = 0;
  ReadResult r = Read(32);
  EXPECT_EQ(0, r.ret);
  EXPECT_EQ(2006, dwStatusLong);
  EXPECT_EQ(Filled(32, 0), r.front);
  EXPECT_EQ(0, ReadScanEx2(nullptr));
  EXPECT_EQ(2005, dwStatusLong);
}

// Continuous scan: each page start and end is marked, bit 0 while paper remains; bit 29 moves a
// start inside the buffer to the next call, bit 30 ends a call at a page end; pages are counted.
class ContinuousReadTest : public ReadPathTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContinuousReadTest, PagesFollowInOneStream) {
  const bool feature13 = GetParam();
  TestModel model(feature13 ? std::vector<Device_Features>{13} : std::vector<Device_Features>{});
  ScopedCurrentModel current(&model);
  blContinuousScan = 1;
  PrepareContinuousReadState();
  front().Image(CountingBytes(300)).EndOfPage(1).Image(CountingBytes(200, 7)).EndOfPage(0);
  StartPage();
  ReadResult a = Read(400, kReadFlagContinuousStop);
  EXPECT_EQ(0x87, a.request.bStatus[0]);  // start, end, paper remains
  EXPECT_EQ(300u, a.request.dwReturnsize);
  EXPECT_EQ(Filled(100, 0), PacketBytes(a.front.begin() + 300, a.front.end()));
  EXPECT_EQ(1u, dwScanningPage);

  ReadResult b = Read(200, kReadFlagContinuousStop);
  EXPECT_EQ(feature13 ? 3u : 2u, GetBufferStatus.dwState);  // the stage after the next page's first packet
  EXPECT_EQ(0x85, b.request.bStatus[0]);
  EXPECT_EQ(CountingBytes(200, 7), b.front);
  ReadResult c = Read(400, kReadFlagContinuousStop);
  EXPECT_EQ(0x82, c.request.bStatus[0]);  // the end of the last page: no paper bit
  EXPECT_EQ(0u, c.request.dwReturnsize);
  EXPECT_EQ(2u, dwScanningPage);
  ReadResult after = Read(64);  // the feeder is known empty now
  EXPECT_EQ(1, after.ret);
  EXPECT_EQ(0u, after.request.dwReturnsize);
}

TEST_P(ContinuousReadTest, APageStartInsideTheBufferMovesToTheNextCall) {
  TestModel model(GetParam() ? std::vector<Device_Features>{13} : std::vector<Device_Features>{});
  ScopedCurrentModel current(&model);
  blContinuousScan = 1;
  PrepareContinuousReadState();
  front().Image(CountingBytes(100)).EndOfPage(1).Image(CountingBytes(100, 50)).EndOfPage(0);
  ReadResult a = Read(300, kReadFlagContinuousDefer);  // no stop at the page end
  EXPECT_EQ(0x87, a.request.bStatus[0]);  // start, end with paper remaining; the next start waits
  EXPECT_EQ(100u, a.request.dwReturnsize);
  ReadResult b = Read(300, kReadFlagContinuousDefer);
  EXPECT_EQ(0x86, b.request.bStatus[0]);
  EXPECT_EQ(CountingBytes(100, 50), PacketBytes(b.front.begin(), b.front.begin() + 100));
}

INSTANTIATE_TEST_SUITE_P(Feature13, ContinuousReadTest, ::testing::Bool());

// The MICR record goes to the host with the characters, or without them when its record has no
// data pointer; the continuous reader takes a MICR packet out of the stream.
TEST_F(ReadPathTest, MicrDataReachesTheHost) {
  blContinuousScan = 1;
  PrepareContinuousReadState();
  GetBufferStatus.dwState = 0;
  front().Micr(7, 2, "0123456789").Image(CountingBytes(10), true).EndOfPage(0);
  ReadResult r = Read(64);
  EXPECT_EQ(CountingBytes(10), PacketBytes(r.front.begin(), r.front.begin() + 10));
  uint8_t characters[80];
  memset(characters, 0xEE, sizeof characters);
  T_MICR_DATA record{0, 0, characters};
  EXPECT_EQ(1, GetMicrData(&record));
  EXPECT_EQ(7u, record.RecordNo);
  EXPECT_EQ(2u, record.FontType);
  EXPECT_EQ(characters, record.pMicrData);
  EXPECT_EQ(0, memcmp(characters, "0123456789", 10));
  T_MICR_DATA noBuffer{0, 0, nullptr};
  EXPECT_EQ(1, GetMicrData(&noBuffer));
  EXPECT_EQ(7u, noBuffer.RecordNo);
  EXPECT_EQ(0, GetMicrData(nullptr));
}

// Above debug level 2 each page's delivered bytes go to its raw dump; a MICR record met at the
// page end is logged by record number and font type, never by its characters.
TEST_F(ReadPathTest, RawDumpsAndMicrLinesAtHighDebugLevels) {
  ScopedDriverLog log(3);
  gSaveScanParameter.ScanMethod = 0;
  front().Image(CountingBytes(100), true).EndOfPage().Micr(11, 3, "987654321 ACCOUNT").PageStatus(true, 0);
  StartPageScan();
  Read(64);
  Read(64);
  EXPECT_TRUE(EndPage());
  EXPECT_EQ(11u, PageMicrData.RecordNo);
  EXPECT_EQ(0, memcmp(bMicrDataBuffer, "987654321 ACCOUNT", 17));
  const std::string dump = ReadFileText(log.Folder().file("APRawFront001.raw"));
  EXPECT_EQ(CountingBytes(100), PacketBytes(dump.begin(), dump.begin() + 100));
  EXPECT_EQ(128u, dump.size());  // the padding was delivered too
  EXPECT_TRUE(log.Has("RecordNo=11"));
  EXPECT_TRUE(log.Has("Dump micr data"));
  EXPECT_FALSE(log.Has("987654321"));
  EXPECT_FALSE(log.Has("39 38 37"));
  EXPECT_FALSE(log.Has("ACCOUNT"));
}

}  // namespace
