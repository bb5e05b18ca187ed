// The job pipe's memory threshold from the owning item, its no-wait read, the job packets over a
// pipe, and the status list of the host's read callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineFaults.h"
#include "JobPipePackets.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobStart.h"
#include "jobdriver/JobStartPlan.h"

namespace {

// The job pipes read `report` while the guard lives.
class ScopedJobMeminfo {
 public:
  // The initialiser list saves the global source before the body overwrites it, so the destructor
  // can put it back. Only the read function and a context pointer are copied from the policy, so
  // `report` should outlive the guard.
  explicit ScopedJobMeminfo(const MeminfoFixture& report) : saved_(gJobMeminfoSource) {
    const PipeMemoryPolicy p = report.Policy();
    gJobMeminfoSource = {p.ReadMeminfo, p.pMeminfoContext};
  }
  ~ScopedJobMeminfo() { gJobMeminfoSource = saved_; }

 private:
  JobMeminfoSource saved_;
};

// Builds a throwaway pipe just to read the threshold it worked out. Callers keep a
// ScopedJobMeminfo alive, otherwise the result would not come from the fixture's memory figures.
uint64_t ThresholdOf(const CScannerManagerScannerItem& item) {
  CExtPipe pipe(0, 0, JobPipeMemoryPolicy(&item));
  return pipe.GetFigures().i64MemoryThreshold;
}

// The item's cache limits as the job start sets them for a host cache size.
CScannerManagerScannerItem ItemWithLimits(uint32_t cacheSize, bool duplex) {
  CScannerManagerScannerItem item;
  memset(&item, 0, sizeof item);
  SCANPARAMETER_UNION host;
  memset(&host, 0, sizeof host);
  host.CacheSize = cacheSize;
  const JobCacheLimits l = PlanCacheLimits(host, duplex);
  item.dwPipeMemoryUsageDivider = l.pipeMemoryUsageDivider;
  item.i64PipeDiskModeHardLimit = l.pipeDiskModeHardLimit;
  return item;
}

// 1,000,000 kB of MemFree, Buffers and Cached together.
const MeminfoFixture kMillionKiB = MeminfoFixture::Values(600000, 150000, 250000);

TEST(JobPipe, ThresholdFromTheOwningJob) {
  ScopedJobMeminfo report(kMillionKiB);
  // 1,000,000 kB are 1,024,000,000 bytes. Half of that, 512,000,000, is below the limit 0x20000000
  // (536,870,912) and wins. In duplex a quarter, 256,000,000, is below 268,435,456. In the last
  // two rows the limit is the smaller value, so it becomes the threshold.
  const struct {
    uint32_t cacheSize;  // 0: the 128 MiB default
    bool duplex;
    uint64_t threshold;
  } cases[] = {
      {0x20000000, false, 512000000},  // the free memory / 2 is below the limit
      {0x20000000, true, 256000000},   // duplex: / 4, below the halved limit
      {100000000, false, 100000000},   // cut to the hard limit
      {0, false, 0x8000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheSize);
    EXPECT_EQ(c.threshold, ThresholdOf(ItemWithLimits(c.cacheSize, c.duplex)));
  }
}

TEST(JobPipe, TwoItemsWithDifferentCacheSizesGetDifferentThresholds) {
  ScopedJobMeminfo report(kMillionKiB);
  // Both sizes lie below the 512,000,000 bytes the memory report would allow, so each item's own
  // limit decides. A threshold shared by all pipes would make the two results equal.
  const CScannerManagerScannerItem a = ItemWithLimits(50000000, false), b = ItemWithLimits(80000000, false);
  EXPECT_EQ(50000000u, ThresholdOf(a));
  EXPECT_EQ(80000000u, ThresholdOf(b));
}

TEST(JobPipe, NoWaitReadLeavesTooFewBytesInThePipe) {
  std::unique_ptr<CExtPipe> pipe = MakeTestPipe();
  EXPECT_EQ(0, pipe->blNoWaitRead);
  const PacketBytes twenty = CountingBytes(20);
  pipe->Write(20, twenty.data());
  pipe->blNoWaitRead = 1;
  uint8_t header[28] = {};
  EXPECT_FALSE(pipe->Read(28, header));
  // The refused read of 28 bytes must not consume the 20 that are there: the size is unchanged,
  // and the next read gets them from the first byte on.
  EXPECT_EQ(20, pipe->GetFigures().i64DataSize);
  PacketBytes got(20);
  EXPECT_TRUE(pipe->Read(20, got.data()));
  EXPECT_EQ(twenty, got);
  EXPECT_FALSE(pipe->Read(1, nullptr));  // empty
}

TEST(JobPackets, EachTypeRoundTripsWithItsPayload) {
  std::unique_ptr<CExtPipe> pipe = MakeTestPipe();
  JobImageInfoPayload info;
  memset(&info, 0, sizeof info);
  info.Width = 2550;
  info.JPEGDRI = 7;
  // Sets an element far into the payload as well as early fields, so a shifted or shortened copy
  // shows up in the comparison below.
  info.bDQT_C[63] = 99;
  JobPacketWriter(pipe.get())
      .Image(CountingBytes(16), true)
      .Status(kJobSystemError, true)
      .EndOfFile()
      .EndOfPage(0, kJobBlankPaper)
      .ImageInfo(info)
      .Micr(3, 4, "12345")
      .PageResult(true, 1, kJobMultiFeed);
  std::vector<JobPipePacket> packets = ReadJobPacketsToEnd(pipe.get());
  const std::vector<std::string> trace = JobPacketTrace(packets);
  // An assertion, not an expectation, because the lines below index both vectors up to 6.
  ASSERT_EQ(7u, trace.size());
  // Compares only the first 25 characters, which is exactly the length of the expected text;
  // whatever the trace prints after "last" is left open.
  EXPECT_EQ("type=0 size=16 adf=1 last", trace[0].substr(0, 25));
  EXPECT_EQ("type=0 size=0 adf=1 status=-2023 end", trace[1]);
  EXPECT_EQ("type=1 size=0 adf=1", trace[2]);
  EXPECT_EQ("type=2 size=0 adf=0 message=-2039", trace[3]);
  EXPECT_EQ(150u, packets[4].header.dwSize);
  JobImageInfoPayload back;
  // Copied out rather than cast, since the payload is a plain byte buffer with no promise of
  // alignment for the struct.
  memcpy(&back, packets[4].payload.data(), sizeof back);
  EXPECT_EQ(2550u, back.Width);
  EXPECT_EQ(7u, back.JPEGDRI);
  EXPECT_EQ(99, back.bDQT_C[63]);
  EXPECT_EQ(kJobMicrPayloadSize, packets[5].header.dwSize);
  EXPECT_EQ(sizeof(void*) == 8 ? 96u : 92u, kJobMicrPayloadSize);
  // The text follows directly after the T_MICR_DATA structure within the payload.
  EXPECT_EQ('1', packets[5].payload[sizeof(T_MICR_DATA)]);
  EXPECT_EQ("type=3 size=0 adf=1 status=-3101 end", trace[6]);
  EXPECT_EQ(2u, pipe->GetFigures().dwCurrentPageCount);
  EXPECT_EQ(0, pipe->GetFigures().i64DataSize);
}

// The rest of the packet being read leaves the front read pipe, and the rear one in two-sided
// transfer.
TEST(JobPackets, ReadScanWithdrawBufferDropsTheRestOfThePacket) {
  // Each pipe holds 16 bytes. With 10 remaining, 6 stay in the front pipe; the rear pipe drops 10
  // only when twoSide is set, whatever rearByDuplex says. With nothing remaining both keep all 16.
  const struct {
    uint8_t twoSide, rearByDuplex;
    uint32_t remain;
    int64_t frontLeft, rearLeft;
  } cases[] = {{0, 0, 10, 6, 16}, {1, 0, 10, 6, 6}, {1, 1, 10, 6, 6}, {0, 0, 0, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.twoSide * 10 + c.rearByDuplex);
    std::unique_ptr<CExtPipe> front = MakeTestPipe(), rear = MakeTestPipe();
    const PacketBytes bytes = CountingBytes(16);
    front->Write(16, bytes.data());
    rear->Write(16, bytes.data());
    CScannerManagerScannerItem item;
    memset(&item, 0, sizeof item);
    item.pReadScanPipe = front.get();
    item.pReadScanPipeRear = rear.get();
    item.blTransferDuplexTwoSide = c.twoSide;
    item.blScanRearByDuplex = c.rearByDuplex;
    item.dwReadRemainSize = c.remain;
    ReadScanWithdrawBuffer(&item);
    EXPECT_EQ(0u, item.dwReadRemainSize);
    EXPECT_EQ(c.frontLeft, front->GetFigures().i64DataSize);
    EXPECT_EQ(c.rearLeft, rear->GetFigures().i64DataSize);
  }
}

std::vector<int32_t> Entries(const STATUSLIST& list) {
  return std::vector<int32_t>(list.lStatusCode, list.lStatusCode + 10);
}

TEST(StatusList, AnalyzeStatusToList) {
  // The entries come in the order status, message, end of file (-2038), end of page (-2022). A
  // combined code is replaced by its parts, and duplicates stay: a combined message with end of
  // page lists -2022 twice. A negative code in the -60000 range without a row is dropped, while 5
  // is listed as it is.
  const struct {
    const char* name;
    int32_t status, message;
    uint8_t eop, eof;
    std::vector<int32_t> entries;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, {}},
      {"all four", kJobReadAbort, kJobMultiFeed, 1, 1, {-2010, -3101, -2038, -2022}},
      {"combined message", 0, kJobEndOfPageMultiFeed, 1, 0, {-2022, -3101, -2022}},
      {"combined error", kJobEndOfPageBlankPaper, kJobSkew, 0, 0, {-2022, -2039, -2033}},
      {"no row for the code", -60002, kJobSkew, 0, 0, {-2033}},
      {"positive code", 5, 0, 0, 1, {5, -2038}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    STATUSLIST list;
    // Filled with 0xEE so that any header field or unused entry the function fails to write shows
    // up as a wrong value.
    memset(&list, 0xEE, sizeof list);
    AnalyzeStatusToList(c.status, c.message, c.eop, c.eof, &list);
    EXPECT_EQ(200, list.Version);
    EXPECT_EQ(48, list.Size);
    EXPECT_EQ(0u, list.dwReserved);
    std::vector<int32_t> want = c.entries;
    want.resize(10, 0);
    EXPECT_EQ(want, Entries(list));
  }
}

// With rows longer than the real table's: a message whose parts do not fit ends in the last of
// the six entries, and nothing ever reaches entries 6 to 9.
TEST(StatusList, LongCombinedCodesStayWithinSixEntries) {
  // A row holds the code, the number of parts and the parts. The row of zeros ends the table, as
  // the call passes no row count.
  const ZelkMultipleErrorRow table[] = {
      {-60010, 5, {-1, -2, -3, -4, -5}},
      {-60011, 3, {-7, -8, -9}},
      {-60012, 6, {-11, -12, -13, -14, -15, -16}},
      {0, 0, {}},
  };
  // In the first row five status parts leave one entry free, so the three message parts move back
  // over -4 and -5 and the end flags find no room. In the second, end of file takes the sixth
  // entry and end of page is lost. A six-part message even replaces the status -2010, but a plain
  // message after a six-part status is dropped.
  const struct {
    int32_t status, message;
    uint8_t eop, eof;
    std::vector<int32_t> entries;
  } cases[] = {
      {-60010, -60011, 1, 1, {-1, -2, -3, -7, -8, -9}},
      {-60010, 0, 1, 1, {-1, -2, -3, -4, -5, -2038}},
      {-60012, -2010, 1, 1, {-11, -12, -13, -14, -15, -16}},
      {-2010, -60012, 1, 0, {-11, -12, -13, -14, -15, -16}},
      {-60011, -60011, 1, 1, {-7, -8, -9, -7, -8, -9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    STATUSLIST list;
    AnalyzeStatusToListWith(table, c.status, c.message, c.eop, c.eof, &list);
    std::vector<int32_t> want = c.entries;
    want.resize(10, 0);
    EXPECT_EQ(want, Entries(list));
  }
}

}  // namespace
