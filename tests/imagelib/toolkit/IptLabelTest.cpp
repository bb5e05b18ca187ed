// The general toolkit's run labelling: the small shapes with their boxes, counts and map, and
// failures at each allocation that leave the result as it was and hold nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IptLabel.h"
#include "IptRegionTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

std::string Text(const iptLabelRecord& r) {
  return std::to_string(r.label) + ": " + std::to_string(r.count) + " in (" + std::to_string(r.minX) + ", " +
         std::to_string(r.minY) + ")-(" + std::to_string(r.maxX) + ", " + std::to_string(r.maxY) + ")";
}

TEST(IptLabels, ShapesGiveTheirComponentsAndMap) {
  struct Case {
    const char* name;
    ByteMask mask;
    std::vector<std::string> components;
    std::vector<uint32_t> map;
  };
  const Case cases[] = {
      {"3 x 2", MaskOf({"#.#", "###"}), {"1: 5 in (0, 0)-(2, 1)"}, {1, 0, 1, 1, 1, 1}},
      {"diagonal pair", MaskOf({"#.", ".#"}), {"1: 2 in (0, 0)-(1, 1)"}, {1, 0, 0, 1}},
      {"6 x 3",
       MaskOf({"##..##", "......", ".####."}),
       {"1: 2 in (0, 0)-(1, 0)", "2: 2 in (4, 0)-(5, 0)", "3: 4 in (1, 2)-(4, 2)"},
       {1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0}},
      // The arms get two labels that merge in the last row.
      {"U",
       MaskOf({"#..#", "#..#", "####"}),
       {"1: 8 in (0, 0)-(3, 2)"},
       {1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}},
      // A later run joins two earlier components: the second one's label folds into the first.
      {"V joined below",
       MaskOf({"#...#.#", ".#.#..#", "..#...#"}),
       {"1: 5 in (0, 0)-(4, 2)", "2: 3 in (6, 0)-(6, 2)"},
       {1, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 0, 2, 0, 0, 1, 0, 0, 0, 2}},
      {"nothing", MaskOf({"...", "..."}), {}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    OwnedLabels l;
    ASSERT_EQ(0, l.Label(c.mask)) << c.name;
    std::vector<std::string> components;
    for (int32_t k = 0; k < l.result.count; ++k) {
      components.push_back(Text(l.result.components[k]));
      EXPECT_EQ(nullptr, l.result.components[k].buffer);
    }
    EXPECT_EQ(c.components, components) << c.name;
    EXPECT_EQ(c.map, std::vector<uint32_t>(l.result.labelMap, l.result.labelMap + c.mask.bytes.size()))
        << c.name;
  }
}

TEST(IptLabels, AFailedAllocationLeavesTheResultAndHoldsNothing) {
  // The map, the provisional table, then the final records.
  const ByteMask m = MaskOf({"#.#", "###"});
  for (int failing : {1, 2, 3}) {
    ScopedAllocHooks hooks;
    iptLabelRecord sentinel{};
    iptLabelResult result{&sentinel, 77, nullptr, 0, reinterpret_cast<uint32_t*>(&sentinel)};
    ScopedAllocHooks::counts().failOnly = failing;
    EXPECT_EQ(ERR_LOWMEMORY, iptLabelComponents(m.bytes.data(), m.width, m.height, &result));
    EXPECT_EQ(&sentinel, result.components);
    EXPECT_EQ(77, result.count);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(&sentinel), result.labelMap);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << failing;
  }
}

TEST(IptLabels, ReleaseFreesTheFirstRecordsBuffersTheArraysAndTheMap) {
  ScopedAllocHooks hooks;
  iptLabelResult result{};
  const ByteMask m = MaskOf({"#.#"});
  ASSERT_EQ(0, iptLabelComponents(m.bytes.data(), m.width, m.height, &result));
  ASSERT_EQ(2, result.count);
  // An owner's attachments: a buffer on the first record and a second array with one of its own.
  result.components[0].buffer = AllocMemory(nullptr, 16, 0);
  result.secondComponents = static_cast<iptLabelRecord*>(AllocMemory(nullptr, sizeof(iptLabelRecord), 0x40));
  result.secondComponents[0].buffer = AllocMemory(nullptr, 8, 0);
  result.secondCount = 1;
  iptLabelResultFree(&result);
  EXPECT_EQ(nullptr, result.components);
  EXPECT_EQ(nullptr, result.labelMap);
  EXPECT_EQ(0, result.count);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

}  // namespace
