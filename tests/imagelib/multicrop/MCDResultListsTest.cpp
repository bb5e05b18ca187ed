// The result lists' release helpers and the angle accessor.
#include <gtest/gtest.h>

#include "MCDResultLists.h"
#include "McdTestUtil.h"

namespace {

uint8_t* Block() { return static_cast<uint8_t*>(AllocMemory(nullptr, 16, kPXAllocZero)); }

TEST(MCDFreeImageList, ReleasesTheImagesLeftAndTheList) {
  ScopedAllocHooks hooks;
  uint8_t** list = static_cast<uint8_t**>(AllocMemory(nullptr, 4 * sizeof(uint8_t*), kPXAllocZero));
  list[0] = Block();
  list[2] = Block();  // entry 1 was handed out already
  list[3] = Block();  // beyond the count: not the list's to release
  uint8_t* kept = list[3];
  EXPECT_EQ(MCDFreeImageList(&list, 3), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(hooks.counts().frees, 3);
  EXPECT_EQ(MCDFreeImageList(&list, 3), 0);  // twice in a row
  EXPECT_EQ(MCDFreeImageList(nullptr, 3), 0);
  EXPECT_EQ(hooks.counts().frees, 3);
  FreeMemory(kept);
}

TEST(MCDFreeArray, ReleasesAndClears) {
  ScopedAllocHooks hooks;
  int32_t* ints = static_cast<int32_t*>(AllocMemory(nullptr, 8, kPXAllocZero));
  double* doubles = nullptr;
  EXPECT_EQ(MCDFreeArray(&ints), 0);
  EXPECT_EQ(ints, nullptr);
  EXPECT_EQ(MCDFreeArray(&ints), 0);
  EXPECT_EQ(MCDFreeArray(&doubles), 0);
  EXPECT_EQ(MCDFreeArray<float>(nullptr), 0);
  EXPECT_EQ(hooks.counts().frees, 1);
}

TEST(MCDGetOutputInfo, TheFloatsBitPatternInTheIntSlot) {
  float angles[3] = {0.0f, 1.5f, -2.25f};
  const MCDResultListsRecord saved = MCDResultLists;
  MCDResultLists = {nullptr, nullptr, nullptr, 3, 1, angles};
  int32_t out = 0;
  EXPECT_EQ(MCDGetOutputInfo(&out, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(out), 0x3FC00000u);
  EXPECT_EQ(MCDGetOutputInfo(&out, 2), 0);
  EXPECT_EQ(static_cast<uint32_t>(out), 0xC0100000u);
  // Nothing is written for an index outside the lists, without a list or without a slot.
  out = 5;
  EXPECT_EQ(MCDGetOutputInfo(&out, 3), 0);
  EXPECT_EQ(MCDGetOutputInfo(&out, -1), 0);
  MCDResultLists.angles = nullptr;
  EXPECT_EQ(MCDGetOutputInfo(&out, 0), 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(MCDGetOutputInfo(nullptr, 0), 0);
  MCDResultLists = saved;
}

}  // namespace
