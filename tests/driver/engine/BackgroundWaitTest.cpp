// The hand-over of the background raster between a raster reader on another thread and a host
// thread that waits for it.
#include <gtest/gtest.h>

#include <thread>

#include "DeviceStepFixture.h"
#include "ScanJobEngine.h"
#include "zelkapi_background.h"

namespace {

// Gives each test a fresh mutex and condition with both flags false, so a raster completed in one
// test cannot end the wait in the next.
class BackgroundWaitTest : public DeviceStepTest {
 protected:
  void SetUp() override {
    for (int m = 0; m < 6; ++m) inquiry.granule(m, 4);
    inquiry.be16(85, 100);
    DeviceStepTest::SetUp();
    ASSERT_TRUE(CreateZelkMutex(&mutexBackgroundVars));
    ASSERT_TRUE(CreateZelkCondition(&condBackgroundComplete));
    blDriverSyncCreated = true;
    DoClearBackground();
    blIsBackgroundComplete = false;
    blAPWaitingBackground = false;
  }
  void TearDown() override {
    // Clearing runs while the mutex and condition still exist, and the flag drops before they are
    // destroyed, undoing SetUp in reverse.
    DoClearBackground();
    blDriverSyncCreated = false;
    DestroyZelkCondition(&condBackgroundComplete);
    DestroyZelkMutex(&mutexBackgroundVars);
    DeviceStepTest::TearDown();
  }
};

TEST_F(BackgroundWaitTest, TheHostWaitsUntilTheReaderHasTheRaster) {
  Job(ScanParameterBuilder().mode(2, 8).pixels(100).method(1).backgroundLines(2));
  std::vector<uint8_t> front(200);
  // The bytes run from 1 to 200, all distinct and nonzero, so a zeroed or shifted buffer fails the
  // comparison below.
  for (int i = 0; i < 200; ++i) front[i] = static_cast<uint8_t>(i + 1);
  SetBytes("background.front", front);
  // The reader starts once the host is waiting, so the wait is real.
  std::thread reader([] {
    for (;;) {
      LockZelkMutex(&mutexBackgroundVars);
      bool waiting = blAPWaitingBackground;
      // Unlocking before the yield leaves the mutex free between polls for the host thread.
      UnlockZelkMutex(&mutexBackgroundVars);
      if (waiting) break;
      std::this_thread::yield();
    }
    GetBackgroundToBuffer();
  });
  WaitForBackgroundRaster();
  ASSERT_NE(pBackgroundFront, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(pBackgroundFront, pBackgroundFront + 200), front);
  reader.join();
  LockZelkMutex(&mutexBackgroundVars);
  EXPECT_TRUE(blIsBackgroundComplete);
  EXPECT_FALSE(blAPWaitingBackground);
  UnlockZelkMutex(&mutexBackgroundVars);
}

TEST_F(BackgroundWaitTest, ACompleteRasterDoesNotWait) {
  // The signal comes before anyone waits, so completion has to be remembered in the flag; no other
  // thread here could wake a blocked host.
  SignalBackgroundComplete();
  WaitForBackgroundRaster();
  EXPECT_TRUE(blIsBackgroundComplete);
}

}  // namespace
