// The background raster's completion under mutexBackgroundVars: a thread waiting on
// condBackgroundComplete wakes when the raster is read (ThreadSanitizer watches the hand-over).
#include <gtest/gtest.h>

#include <thread>

#include "JobItemFixture.h"
#include "jobdriver/zelkapi_background.h"

namespace {

class JobBackgroundWait : public JobItemTest {};

TEST_F(JobBackgroundWait, AWaiterWakesWhenTheRasterIsComplete) {
  Open({19});
  SCANPARAMETER_UNION p = JobItemParameter(kModeGray, 8, 100);
  p.byBackgroundLines = 2;
  Job(p);
  const std::vector<uint8_t> front(200, 7);
  SetBytes("background.front", front);
  bool sawComplete = false;
  bool registered = false;
  std::thread waiter([&] {
    LockZelkMutex(&item->mutexBackgroundVars);
    item->blAPWaitingBackground = 1;
    registered = true;
    while (!item->blIsBackgroundComplete)
      WaitZelkCondition(&item->condBackgroundComplete, &item->mutexBackgroundVars);
    sawComplete = true;
    UnlockZelkMutex(&item->mutexBackgroundVars);
  });
  // Start the read once the waiter is registered, so that the signal has someone to wake.
  for (;;) {
    LockZelkMutex(&item->mutexBackgroundVars);
    const bool ready = registered;
    UnlockZelkMutex(&item->mutexBackgroundVars);
    if (ready) break;
    std::this_thread::yield();
  }
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  waiter.join();
  EXPECT_TRUE(sawComplete);
  EXPECT_FALSE(item->blAPWaitingBackground);
  EXPECT_EQ(front, std::vector<uint8_t>(item->pBackgroundFront, item->pBackgroundFront + 200));
}

}  // namespace
