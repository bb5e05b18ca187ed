// The crop-and-deskew engine's busy lock with real threads: a second caller waits with one
// "Waiting..." line however long it waits, and gets the engine when the first releases it; the
// library's last TerminateLib releases a held lock and leaves both sides of the engine reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CdcTestUtil.h"
#include "ChildProcess.h"
#include "Interface.h"

namespace {

using cdc_test::kAllLines;

TEST(CdcBusyLock, ASecondCallerWaitsWithOneLineUntilTheFirstReleases) {
  TempDir dir;
  ScopedDebug debug(kAllLines, dir.path());
  const std::string log = dir.file("DebugLog.Log");
  cdcRun();
  std::atomic<bool> secondHasIt{false};
  std::thread second([&] {
    cdcRun();
    secondHasIt = true;
    cdcStop();
  });
  // The line shows the second caller waiting; it keeps waiting while the first holds the engine.
  while (CountInFile(log, "Waiting...") == 0) std::this_thread::yield();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_FALSE(secondHasIt);
  cdcStop();
  second.join();
  EXPECT_TRUE(secondHasIt);
  EXPECT_EQ(1, CountInFile(log, "] cdcRun Waiting...\n"));
  EXPECT_EQ(0, gCDCEngine.nCDCBusy);
  // A free engine is taken without a line.
  cdcRun();
  cdcStop();
  EXPECT_EQ(1, CountInFile(log, "Waiting..."));
}

TEST(CdcBusyLock, TheLastTerminateLibReleasesTheLockAndResetsBothSides) {
  EXPECT_IN_CHILD([] {
    ASSERT_EQ(0, InitializeLib(nullptr));
    cdcRun();
    for (int side = 0; side < 2; ++side) {
      const int32_t profile[2] = {3, 4};
      ASSERT_EQ(1, cdcSetBackgroundInfo(side, 1, 0, 1, nullptr, 8, 1, profile, 2, &gCDCContexts[0].Bg,
                                        &gCDCContexts[0].In, 40, 20, 20, 0, 0, 20, 40, 40, 0, 0, 0, 0));
      PXCDCAdjustBgSettings(side, 4, 4, 4, 4, 4);
    }
    cdcSetPageMode(1);
    ASSERT_EQ(0, TerminateLib());
    EXPECT_EQ(0, gCDCEngine.nCDCBusy);
    EXPECT_EQ(0, cdcGetPageMode());
    const CDC_BG& bg = gCDCContexts[0].Bg;
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(0, bg.DoGetBackground[side]);
      EXPECT_EQ(0, bg.backgroundVal[side]);
      EXPECT_EQ(1, bg.DoDetectHorizontal[side]);
      EXPECT_EQ(0, bg.IsLinePair[side]);
      EXPECT_EQ(0, gCDCEngine.nLumDiffStep[side]);
    }
    EXPECT_EQ(nullptr, bg.pBgPixelCompA);
    EXPECT_EQ(nullptr, bg.pBgPixelCompB);
    EXPECT_EQ(nullptr, bg.pBgLineA);
    EXPECT_EQ(nullptr, bg.pBgLineB);
    // The engine is free for the next caller.
    cdcRun();
    cdcStop();
  });
}

}  // namespace
