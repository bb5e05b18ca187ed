// Whole scan jobs through the exports of a driver build loaded by file name, with the simulated
// feeder in place: page by page (StartScan, ReadScanEx2 until the end of the page, StopScan) until
// the job ends, each page checked against the bytes the feeder sent, with the read status bytes and
// the status words; cancel, multi-feed and a device that leaves the bus end the job, never hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ScanJobFixture.h"

// Simplex gray and colour: every sheet arrives as sent; the next StartScan finds no paper.
TEST(E2EScanJob, SimplexPagesAreTheSheetsSent) {
  const struct {
    const char* build;
    uint8_t mode, bits;
  } cases[] = {{kGoler, 4, 24}, {kGoler, 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " mode " + std::to_string(c.mode));
    const FeederSetup setup{c.build, -1, 3, BytesPerLine(c.bits), ""};
    WithFeederJob(setup, FeederParameter(c.mode, c.bits, 1), [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ExpectPagesAreTheSheets(run, device, 1, 3);
      for (const PageRead& page : run.pages) {
        ExpectPageStatuses(page, false);
        EXPECT_EQ(1, page.stopResult);
      }
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
    });
  }
}

// Duplex: every sheet arrives as a front page, then a rear page, byte-exact and in order.
TEST(E2EScanJob, DuplexSheetsArriveFrontThenRear) {
  const struct {
    const char* build;
    int duplex;  // the model's duplex mode
    uint8_t mode, bits;
  } cases[] = {{kGoler, 3, 4, 24}, {kGoler, 3, 2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " duplex mode " + std::to_string(c.duplex));
    const FeederSetup setup{c.build, c.duplex, 3, BytesPerLine(c.bits), ""};
    WithFeederJob(setup, FeederParameter(c.mode, c.bits, 4), [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ExpectPagesAreTheSheets(run, device, 2, 6);
      for (size_t k = 0; k < run.pages.size(); ++k) {
        SCOPED_TRACE(k);
        // The rear page, read from the driver's memory, carries no page-start bit.
        ExpectPageStatuses(run.pages[k], k % 2 == 0, k % 2 == 0);
        EXPECT_EQ(1, run.pages[k].stopResult);
      }
      EXPECT_EQ(0, run.lastStart);
      EXPECT_EQ(105, run.shortCode);
      EXPECT_EQ(2015, run.longCode);
    });
  }
}

// DoCancel from another thread while the reads wait for a scanner that delivers its image a byte
// per bulk transfer: the job ends with the cancel status, and nothing hangs.
TEST(E2EScanJob, CancelFromAnotherThreadEndsTheJob) {
  const uint32_t lines = 3300;  // 3 MB a page, many seconds at a byte per transfer
  const FeederSetup setup{kGoler, -1, 2, BytesPerLine(24), "value chunk 1\n", lines};
  WithFeederJob(setup, FeederParameter(4, 24, 1, lines), [&](const DriverApi& api, int) {
    ASSERT_EQ(1, api.StartScan());
    std::atomic<bool> done{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      api.DoCancel();
      done = true;
    });
    PageRead page;
    EXPECT_FALSE(ReadPage(api, &page));
    canceller.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(159, api.ShortStatus());
    EXPECT_EQ(2010, api.LongStatus());
    api.StopScan();
  });
}

// A multi-feed reported by the second sheet's READ: without the continue bit that page fails with
// the multi-feed status after the first page arrived whole; with it the job goes on, both sheets
// arriving as sent, and ends with the empty feeder.
TEST(E2EScanJob, MultiFeedWithAndWithoutTheContinueBit) {
  for (const bool carryOn : {false, true}) {
    SCOPED_TRACE(carryOn ? "continue bit" : "no continue bit");
    const FeederSetup setup{kGoler, -1, 2, BytesPerLine(24), "on READ dt=0x00 #2: check 0x8015\n"};
    tagScanParameter p = FeederParameter(4, 24, 1);
    p.ExtScanParam = carryOn ? 0x0400 : 0;
    WithFeederJob(setup, p, [&](const DriverApi& api, int device) {
      const JobRun run = ScanJob(api);
      ASSERT_EQ(2u, run.pages.size());
      EXPECT_EQ(-1, FirstDifference(SimSide(device, 1, 0), run.pages[0].bytes));
      ExpectPageStatuses(run.pages[0], false);
      if (carryOn) {
        EXPECT_EQ(-1, FirstDifference(SimSide(device, 2, 0), run.pages[1].bytes));
        EXPECT_FALSE(run.readFailed);
        EXPECT_EQ(105, run.shortCode);
        EXPECT_EQ(2015, run.longCode);
        // The multi-feed is reported as a message with the page it came with.
        EXPECT_EQ(187, run.pages[1].stopShort);
        EXPECT_EQ(1, run.pages[1].stopResult);
      } else {
        EXPECT_TRUE(run.readFailed);
        EXPECT_TRUE(run.pages[1].bytes.empty());
        EXPECT_EQ(187, run.shortCode);
        EXPECT_EQ(3101, run.longCode);
      }
    });
  }
}

// The device leaves the bus at the first image READ: the page fails with the I/O error status.
TEST(E2EScanJob, DeviceVanishingMidPageEndsWithAnError) {
  const FeederSetup setup{kGoler, -1, 2, BytesPerLine(24), "on READ dt=0x00 #1: detach\n"};
  WithFeederJob(setup, FeederParameter(4, 24, 1), [&](const DriverApi& api, int) {
    const JobRun run = ScanJob(api);
    ASSERT_EQ(1u, run.pages.size());
    EXPECT_TRUE(run.readFailed);
    EXPECT_EQ(0, run.pages[0].stopResult);
    EXPECT_EQ(250, run.shortCode);
    EXPECT_EQ(2023, run.longCode);
  });
}
