// The scan-control state: SetScanParameter inside a job, the gamma tables, the batch limits, the
// job bracket without a job, cancel, and the job engine's stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DriverLog.h"
#include "ScanJob.h"
#include "ScanJobEngine.h"
#include "SimScanner.h"
#include "TestModel.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

extern "C" {
// These are declared by hand, and C linkage carries no parameter types. A changed signature in the
// driver would still link, so the two have to be kept in step.
int InitializeDriver();
int TerminateDriver();
int SetScanParameter(tagScanParameter*);
int SetGammaTable(const uint8_t*, uint32_t, uint32_t);
int SetGamma16BitTable(const uint16_t*, uint32_t);
int SetBatchScanParameter(const BatchScanParameter*);
int StartScanJob();
int StartScan();
}

namespace {

// The cast wraps the values at 256: with base 100, entry 200 is 300 - 256, or 44. Only base 0
// gives the identity table.
std::vector<uint8_t> Table(uint8_t base) {
  std::vector<uint8_t> t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(base + i);
  return t;
}

bool IsTable(uint32_t index, const std::vector<uint8_t>& t) {
  return memcmp(bGammaTable[index], t.data(), 256) == 0;
}

class GammaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables and flags are globals of the driver that outlive a test, so they are set before and
    // restored after each one. A job flag left at 1 would make SetGammaTable keep the old tables.
    SetIdentityGammaTables();
    blGammaTableChanged = 0;
    blAPJobWorking = 0;
  }
  void TearDown() override {
    SetIdentityGammaTables();
    blAPJobWorking = 0;
  }
};

TEST_F(GammaTest, ColourSelectsTheTables) {
  // The low part of the colour picks the table, with 0 for all three colours. Without 16 it goes
  // to table n and to n + 4; with 16 only to n + 4, so 18 is 16 + 2 and sets table 6 alone. Tables
  // 0 and 4 are not reached by any of these colours.
  const struct {
    uint32_t colour;
    std::vector<uint32_t> tables;
  } cases[] = {
      {0, {1, 2, 3, 5, 6, 7}},
      {1, {1, 5}},
      {3, {3, 7}},
      {16, {5, 6, 7}},
      {18, {6}},
      {4, {}},
      {20, {}},
      {15, {}},
  };
  const std::vector<uint8_t> identity = Table(0), t = Table(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    // Called by hand because the loop runs several cases inside one test, and the tables set by
    // one case would spoil the next.
    SetUp();
    ScopedDriverLog log(1);
    // The result is 1 even for an illegal colour; only the log line and the unchanged tables show
    // that it was refused.
    EXPECT_EQ(1, SetGammaTable(t.data(), c.colour, 256));
    for (uint32_t i = 0; i < kGammaTableCount; ++i) {
      const bool set = std::find(c.tables.begin(), c.tables.end(), i) != c.tables.end();
      EXPECT_TRUE(IsTable(i, set ? t : identity)) << i;
    }
    EXPECT_EQ(c.tables.empty() ? 0 : 1, blGammaTableChanged);
    char illegal[32];
    snprintf(illegal, sizeof illegal, "Illegal color =0x%x", c.colour);
    EXPECT_EQ(c.tables.empty() ? 1 : 0, log.Count(illegal));
  }
}

TEST_F(GammaTest, EqualTableChangesNothingAndJobKeepsItsTables) {
  const std::vector<uint8_t> identity = Table(0), t = Table(7);
  EXPECT_EQ(1, SetGammaTable(identity.data(), 0, 256));
  EXPECT_EQ(0, blGammaTableChanged);
  blAPJobWorking = 1;
  ScopedDriverLog log(1);
  EXPECT_EQ(1, SetGammaTable(t.data(), 2, 256));
  EXPECT_TRUE(IsTable(2, identity));
  EXPECT_EQ(0, blGammaTableChanged);
  EXPECT_EQ(1, log.Count("WARNING: GammaTable set different value in job"));
  // A table equal to the current one is accepted quietly during a job, so the count of warnings
  // stays at one.
  EXPECT_EQ(1, SetGammaTable(identity.data(), 2, 256));
  EXPECT_EQ(1, log.Count("WARNING: GammaTable set different value in job"));
  EXPECT_EQ(1, SetGammaTable(nullptr, 2, 256));
}

TEST_F(GammaTest, SixteenBitTablesTakeTheHighByte) {
  std::vector<uint16_t> wide(256);
  // i * 257 puts i in both bytes, for example 5 * 257 = 0x0505, so the high bytes form the
  // identity table.
  for (int i = 0; i < 256; ++i) wide[i] = static_cast<uint16_t>(i * 257);
  // One entry is spoiled so that the comparison can succeed only if the call really writes the
  // table.
  bGammaTable[1][5] = 0;
  EXPECT_EQ(1, SetGamma16BitTable(wide.data(), 1));
  EXPECT_TRUE(IsTable(1, Table(0)));
  // The low byte of 0xFF checks that values are cut and not rounded: for i = 255 the entry is
  // 0x00FF and must give 0, not 1.
  for (int i = 0; i < 256; ++i) wide[i] = static_cast<uint16_t>((255 - i) << 8 | 0xFF);
  EXPECT_EQ(1, SetGamma16BitTable(wide.data(), 17));
  EXPECT_EQ(255, bGammaTable[5][0]);
  EXPECT_EQ(0, bGammaTable[5][255]);
  EXPECT_EQ(1, SetGamma16BitTable(nullptr, 1));
}

TEST(BatchScanParameter, CapsAndClears) {
  // Two values exceed their caps: 40 pages become 32, and 0x30000000 becomes 0x20000000. The high
  // half of the size, 5, is cleared to 0, while the cached pages and the reserved words are taken
  // over as given.
  BatchScanParameter host{40, 7, 0x30000000, 5, {1, 2, 3, 4}};
  const BatchScanParameter copy = host;
  ScopedDriverLog log(1);
  EXPECT_EQ(1, SetBatchScanParameter(&host));
  EXPECT_EQ(32u, gBatchScanParameter.dwReferencePageCount);
  EXPECT_EQ(7u, gBatchScanParameter.dwMaximumCachePage);
  EXPECT_EQ(0x20000000u, gBatchScanParameter.dwMaximumCacheSize);
  EXPECT_EQ(0u, gBatchScanParameter.dwMaximumCacheSizeHighDWORD);
  EXPECT_EQ(4u, gBatchScanParameter.dwReserved[3]);
  EXPECT_EQ(0, memcmp(&copy, &host, sizeof host));
  EXPECT_EQ(1, log.Count(" User.dwReferencePageCount=40"));
  EXPECT_EQ(1, log.Count(" Driver.dwReferencePageCount=32"));
  BatchScanParameter small{3, 1, 0x1000, 0, {}};
  EXPECT_EQ(1, SetBatchScanParameter(&small));
  EXPECT_EQ(3u, gBatchScanParameter.dwReferencePageCount);
  EXPECT_EQ(0x1000u, gBatchScanParameter.dwMaximumCacheSize);
  // A null pointer is a valid request that sets the complete record back to zero.
  EXPECT_EQ(1, SetBatchScanParameter(nullptr));
  const BatchScanParameter zero{};
  EXPECT_EQ(0, memcmp(&zero, &gBatchScanParameter, sizeof zero));
}

TEST(ScanJobBracket, StartScanJobForcesTheNextSend) {
  // Both flags and the last parameter record start as if a send had already taken place, so that
  // the reset by StartScanJob is visible.
  blHadSendScanParameter = blHadSendGammaTable = true;
  memset(&gFirmwareScanParameter, 1, sizeof gFirmwareScanParameter);
  memset(bSkewAngle, 0, sizeof bSkewAngle);
  EXPECT_EQ(1, StartScanJob());
  EXPECT_FALSE(blHadSendScanParameter);
  EXPECT_FALSE(blHadSendGammaTable);
  const tagScanParameter zero{};
  EXPECT_EQ(0, memcmp(&zero, &gFirmwareScanParameter, sizeof zero));
  for (uint8_t b : bSkewAngle) ASSERT_EQ(0xFF, b);
}

// Without a job StopScan and EndScanJob do nothing and DoCancel sets no flag; with pages started
// DoCancel sets it under the scanning-status lock.
TEST(ScanJobBracket, NoJobAndCancel) {
  ASSERT_EQ(1, InitializeDriver());
  blAPJobWorking = 0;
  dwScanningPage = 0;
  blCancelFlag = 0;
  blStopScanHasMessage = 1;
  // Even without a job StopScan clears the pending message flag, so its early return must come
  // after that step.
  EXPECT_EQ(1, StopScan());
  EXPECT_EQ(0, blStopScanHasMessage);
  EXPECT_EQ(1, EndScanJob());
  DoCancel();
  EXPECT_EQ(0, blCancelFlag);
  // DoCancel goes by the page count and not by blAPJobWorking, which is still 0 here.
  dwScanningPage = 2;
  DoCancel();
  EXPECT_EQ(1, blCancelFlag);
  dwScanningPage = 0;
  blCancelFlag = 0;
  EXPECT_EQ(1, TerminateDriver());
  DoCancel();  // after TerminateDriver: no lock, nothing happens
  EXPECT_EQ(0, blCancelFlag);
}

class ScanParameterTest : public SimScannerTest {
 protected:
  void SetUp() override {
    SimScannerTest::SetUp();
    // The driver reaches the scanner through global pointers, here to objects owned by the test.
    // TearDown sets them back to null before the base class takes its part down, so that no global
    // points to a destroyed object.
    pIo = io.get();
    pScanner = &model;
    memcpy(&InquiryData, inquiry.data(), sizeof InquiryData);
    ClearStatusWords();
  }
  void TearDown() override {
    pIo = nullptr;
    pScanner = nullptr;
    blAPJobWorking = 0;
    ClearStatusWords();
    SimScannerTest::TearDown();
  }
  TestModel model;
};

// While a job runs the host's record is only compared with the job's and logged; nothing is sent.
TEST_F(ScanParameterTest, InsideAJobKeepsTheJobsParameter) {
  tagScanParameter job = ScanParameterBuilder();
  // Called outside a job, this one is accepted and becomes the record that the later calls are
  // compared with.
  ASSERT_EQ(1, SetScanParameter(&job));
  blAPJobWorking = 1;
  usbsim_log_clear(device);
  ScopedDriverLog log(1);
  tagScanParameter same = job;
  EXPECT_EQ(1, SetScanParameter(&same));
  EXPECT_EQ(1, log.Count("AP transfer same scan parameter, we bypass it"));
  // Scan mode 5 is the difference that the log must name. The call still returns 1, and
  // gSaveScanParameter must keep the first record byte for byte.
  tagScanParameter other = ScanParameterBuilder().mode(5, 8);
  EXPECT_EQ(1, SetScanParameter(&other));
  EXPECT_EQ(
      1,
      log.Count(
          "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps."));
  EXPECT_EQ(1, log.Count("AP.ScanParameter.ScanMode = 5"));
  EXPECT_EQ(0, memcmp(&job, &gSaveScanParameter, sizeof job));
  // The transcript was cleared after the first call, so a count of zero covers both calls made
  // inside the job.
  EXPECT_EQ(0, usbsim_exchange_count(device));
  EXPECT_EQ(0, dwStatusLong);
}

// A job the scanner cannot serve (a feeder scan with no paper) is refused after the paper check,
// with no worker started, no page counted and the job closed.
TEST_F(ScanParameterTest, JobStartFailsCleanly) {
  tagScanParameter p = ScanParameterBuilder().method(1);
  ASSERT_EQ(1, SetScanParameter(&p));
  usbsim_set_value(device, "paper", 0);
  usbsim_log_clear(device);
  // A page count left over from an earlier job; the 0 expected below shows that the failed start
  // resets it and does not merely leave it alone.
  dwScanningPage = 5;
  EXPECT_EQ(0, StartScan());
  EXPECT_EQ(0u, dwScanningPage);
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(0, blThreadScanning);
  EXPECT_EQ(105u, dwStatus);
  EXPECT_EQ(2015, dwStatusLong);
  // No pipe and no valid thread may remain, or the next start would meet the leftovers of this
  // one.
  EXPECT_EQ(nullptr, pReadPipe);
  EXPECT_FALSE(IsValidZelkThread(&threadIO));
}

}  // namespace
