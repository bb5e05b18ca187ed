// The JPEG page crop's slot ids under their one lock: threads taking and giving back ids at once
// never hold the same id, each fills its own slot meanwhile, and every slot ends free.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JPGPXJpegCrop.h"

namespace {

std::atomic<int> gHolder[kJPGCropMaxId + 1];

void TakeAndGiveBack(int me, int rounds, std::atomic<int>* refused) {
  std::vector<uint8_t> lines(64 * 4, static_cast<uint8_t>(me));
  for (int i = 0; i < rounds; ++i) {
    uint8_t id = 0;
    int32_t status = 0;
    if (jpgPXAssignedImageId(&id, &status) != 0) {
      EXPECT_EQ(-1015, status);
      ++*refused;
      continue;
    }
    int nobody = 0;
    EXPECT_TRUE(gHolder[id].compare_exchange_strong(nobody, me)) << "id " << int(id) << " given out twice";
    EXPECT_EQ(0, jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, lines.data(), 0, 8, 0, 64, 4, 64, 100, 100, &status));
    EXPECT_EQ(me, jpgCropSlots[id].pFirst->pMemory[0]);
    gHolder[id] = 0;
    jpgPXReset(&id, 0);
  }
}

TEST(CropSlotThreads, IdsAreNeverGivenOutTwice) {
  jpgPXReset(nullptr, 1);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // More threads than ids: some takes find every id busy and are refused.
  for (int t = 1; t <= 10; ++t) threads.emplace_back(TakeAndGiveBack, t, 300, &refused);
  for (auto& t : threads) t.join();
  for (int id = 0; id <= kJPGCropMaxId; ++id) {
    EXPECT_EQ(0, jpgCropBusy[id]) << id;
    EXPECT_EQ(nullptr, jpgCropSlots[id].pFirst) << id;
  }
  jpgPXReset(nullptr, 1);
}

}  // namespace
