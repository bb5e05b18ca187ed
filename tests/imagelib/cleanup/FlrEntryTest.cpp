// Form-lines removal's entry: argument and page checks, the parameter block and options the
// steps receive, the 1-bit result from the mark map, the debug dump, and the pool memory of the
// entry's tag after every call, also when an allocation fails.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BWPages.h"
#include "FLRanalysis.h"
#include "FlrTestUtil.h"
#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"
#include "TovilogDebug.h"

namespace {

const ToviTag kEntryTag = ToviTagOf(&flrFormLinesRemoval);

// Installs removal steps for one test and puts the library's back afterwards.
class ScopedSteps {
 public:
  explicit ScopedSteps(const FlrRemovalSteps& steps) : saved_(gFlrRemovalSteps) { gFlrRemovalSteps = steps; }
  ~ScopedSteps() { gFlrRemovalSteps = saved_; }
  ScopedSteps(const ScopedSteps&) = delete;
  ScopedSteps& operator=(const ScopedSteps&) = delete;

 private:
  FlrRemovalSteps saved_;
};

// What the first step saw.
struct Seen {
  FlrParams params;
  FlrLineOptions options;
  int32_t mapWidth, mapHeight, mapBytesPerLine;
  ToviTag mapTag;
  std::vector<uint8_t> map;
};
Seen gSeen;

int32_t RecordStep(ToviImage* map, FlrParams* params, const FlrLineOptions* options, FlrLineList*) {
  gSeen.params = *params;
  gSeen.options = *options;
  gSeen.mapWidth = map->iWidth;
  gSeen.mapHeight = map->iHeight;
  gSeen.mapBytesPerLine = map->iBytesPerLine;
  gSeen.mapTag = map->pMemTag;
  gSeen.map.assign(map->ucpData, map->ucpData + size_t(map->iWidth) * map->iHeight);
  return 0;
}

// Marks a few pixels of the first row the way the passes do: kept ink, kept and removed line
// ink, object ink left alone, background.
int32_t MarkStep(ToviImage* map, FlrParams*, const FlrLineOptions*, FlrLineList*) {
  const uint8_t marks[] = {kFlrMarkKept, kFlrMarkLineKept, kFlrMarkLineRemoved, kFlrMarkObject,
                           kFlrMarkBackground, kFlrMarkLineRemoved};
  memcpy(map->ucpData, marks, sizeof marks);
  return 0;
}

// A step that takes memory under the entry's tag (as the list appends of the passes do) and
// then fails.
int32_t FailingStep(ToviImage* map, FlrParams*, const FlrLineOptions*, FlrLineList*) {
  if (!toviPoolAlloc(kFlrPool, nullptr, 64, 0, map->pMemTag)) return -2;
  return -11;
}

// A group step that appends groups under the entry's tag.
int32_t GroupingStep(FlrLineList*, FlrGroupList* groups) {
  for (int i = 0; i < 3; ++i)
    if (int32_t rc = flrAppendLineGroup(groups)) return rc;
  return 0;
}

int32_t gGroupsSeen = -1;
int32_t CountGroupsStep(ToviImage*, FlrLineGroup* first, FlrGroupResultList* results) {
  gGroupsSeen = 0;
  for (FlrLineGroup* g = first; g; g = g->Next) ++gGroupsSeen;
  return flrAppendGroupResult(results) ? 0 : -2;
}

struct Call {
  const uint8_t* source;
  int32_t width, height, bytesPerLine;
  uint16_t dpi = 300;
  uint8_t lineType = 3;
  int16_t minLength = -1;
};

// The entry on a page; the output (the caller's or the engine's) in out.
int32_t Remove(const Call& c, uint8_t** out, uint16_t* outBytesPerLine) {
  return flrFormLinesRemoval(c.source, c.width, c.height, c.bytesPerLine, c.dpi, out, outBytesPerLine, c.lineType,
                             c.minLength);
}

TEST(FlrFormLinesRemoval, RefusesMissingPointersAndBadGeometryBeforeAllocating) {
  const std::vector<uint8_t> page(4 * 10, 0xFF);
  struct Case {
    const char* what;
    const uint8_t* source;
    bool outData, outBytesPerLine;
    int32_t width, height, bytesPerLine;
  };
  const Case cases[] = {
      {"no source", nullptr, true, true, 30, 10, 4},
      {"no output address", page.data(), false, true, 30, 10, 4},
      {"no bytes-per-line address", page.data(), true, false, 30, 10, 4},
      {"width 0", page.data(), true, true, 0, 10, 4},
      {"negative width", page.data(), true, true, -8, 10, 4},
      {"height 0", page.data(), true, true, 30, 0, 4},
      {"negative height", page.data(), true, true, 30, -1, 4},
      {"rows shorter than the width", page.data(), true, true, 33, 10, 4},
      {"bytes per line beyond 16 bits", page.data(), true, true, 30, 10, 65536},
      {"width beyond 16 bits", page.data(), true, true, 65536, 1, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    uint16_t outBytes = 0xBEEF;
    EXPECT_EQ(-4, flrFormLinesRemoval(c.source, c.width, c.height, c.bytesPerLine, 300, c.outData ? &out : nullptr,
                                      c.outBytesPerLine ? &outBytes : nullptr, 3, -1));
    if (c.outBytesPerLine) {
      EXPECT_EQ(static_cast<uint16_t>(c.bytesPerLine), outBytes) << "written before any check";
    }
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(0, ScopedAllocHooks::counts().sysAllocs);
  }
}

TEST(FlrFormLinesRemoval, StepsReceiveTheParameterBlockAndOptions) {
  ScopedSteps steps({RecordStep, nullptr, nullptr, nullptr, nullptr});
  const BWPage page(40, 6);
  struct Case {
    uint16_t dpi;
    uint8_t lineType;
    int16_t minLength;
    int32_t expectedMin;
  };
  const Case cases[] = {{300, 3, -1, -1}, {300, 1, 0, 0}, {150, 2, 31, 15}, {200, 3, 300, 200}, {600, 1, -300, -600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    uint8_t* out = nullptr;
    uint16_t outBytes = 0;
    Call call{page.bits.data(), page.width, page.height, page.stride, c.dpi, c.lineType, c.minLength};
    ASSERT_EQ(0, Remove(call, &out, &outBytes));
    FreeMemory(out);
    EXPECT_EQ(c.lineType, gSeen.options.LineMask);
    EXPECT_EQ(c.expectedMin, gSeen.options.MinLineLength);
  }

  // The block at 300 dpi, field by field in the table's order, and the work fields ready.
  Call call{page.bits.data(), page.width, page.height, page.stride};
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  ASSERT_EQ(0, Remove(call, &out, &outBytes));
  FreeMemory(out);
  const FlrParams& p = gSeen.params;
  const std::vector<int32_t> table = {p.TextMaxWidth,         p.TextMaxHeight,
                                      p.ThicknessSlack,       p.MinCandidateGap,
                                      p.HairlineMax,          p.LineThicknessMax,
                                      p.MinElongationX10,     p.RunThicknessMax,
                                      p.LineMinLength,        p.DefaultMinLineLength,
                                      p.ThicknessTolerance,   p.ThicknessRatioX10,
                                      p.NeighbourReach,       p.SegmentAngleTolerance,
                                      p.EdgeAngleTolerance,   p.MinStraightness,
                                      p.MinNeighbourStraightness, p.MaxSegmentGap,
                                      p.PartialStep,          p.PartialObjectLimit,
                                      p.SpacingTolerance,     p.DashMaxLength,
                                      p.DashMaxThickness};
  EXPECT_EQ(std::vector<int32_t>({165, 165, 17, 23, 12, 18, 80, 24, 47, 94, 12, 20, 38, 3200, 3600, 86, 90, 0, 2,
                                  3000, 35, 377, 42}),
            table);
  EXPECT_EQ(std::vector<int32_t>({-1, -1, -1, -1, -1, 80, -1, 80}),
            std::vector<int32_t>({p.WidthBound1Hi, p.WidthBound1Lo, p.WidthBound2Hi, p.WidthBound2Lo, p.WidthMax1,
                                  p.WidthMin1, p.WidthMax2, p.WidthMin2}));
  // The mark map: the page's size, rows of width bytes, in the pool under the entry's tag.
  EXPECT_EQ(40, gSeen.mapWidth);
  EXPECT_EQ(6, gSeen.mapHeight);
  EXPECT_EQ(40, gSeen.mapBytesPerLine);
  EXPECT_EQ(kEntryTag, gSeen.mapTag);
}

TEST(FlrFillParams, TwoHundredDpiAndRoundedFields) {
  const FlrParams p = ParamsAt(200);
  EXPECT_EQ(110, p.TextMaxWidth);
  EXPECT_EQ(8, p.HairlineMax);
  EXPECT_EQ(12, p.LineThicknessMax);
  EXPECT_EQ(31, p.LineMinLength);
  EXPECT_EQ(62, p.DefaultMinLineLength);
  EXPECT_EQ(251, p.DashMaxLength);
  EXPECT_EQ(28, p.DashMaxThickness);
  // (r x 10 + 127) / 254 rounds: 1 mm at 381 dpi is exactly 15 pixels, at 368 dpi 14.49.
  EXPECT_EQ(15, ParamsAt(381).HairlineMax);
  EXPECT_EQ(14, ParamsAt(368).HairlineMax);
  EXPECT_EQ(15, ParamsAt(369).HairlineMax);
  // The largest resolution keeps every product inside 32 bits.
  EXPECT_EQ(65535 * 320 / 254, ParamsAt(65535).DashMaxLength);
}

TEST(FlrFormLinesRemoval, MarkMapHoldsThePageAndTheResultFollowsTheMarks) {
  ScopedSteps steps({RecordStep, nullptr, nullptr, nullptr, nullptr});
  BWPage page(10, 2);
  page.Set(1, 0, false);
  page.Set(9, 1, false);
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  ASSERT_EQ(0, Remove({page.bits.data(), page.width, page.height, page.stride}, &out, &outBytes));
  FreeMemory(out);
  std::vector<uint8_t> expected(20, kFlrMarkBackground);
  expected[1] = expected[19] = kFlrMarkInk;
  EXPECT_EQ(expected, gSeen.map) << "white 128, ink 0, and the page's bits untouched";
  EXPECT_EQ(0, page.White(1, 0));

  // Marks 0 to 32 stay black, 64 and 128 turn white.
  ScopedSteps marking({MarkStep, nullptr, nullptr, nullptr, nullptr});
  const BWPage black = FilledBWPage(8, 1, false);
  out = nullptr;
  ASSERT_EQ(0, Remove({black.bits.data(), 8, 1, 1}, &out, &outBytes));
  // 16, 32, 64, 1, 128, 64, then 0 0.
  EXPECT_EQ(0x2C, out[0]);
  FreeMemory(out);
}

TEST(FlrFormLinesRemoval, PagesComeBackWithTheirInkAndPaddingSet) {
  struct Case {
    int32_t width, height, stride;
  };
  for (const Case& c : {Case{29, 7, 6}, Case{16, 3, 2}, Case{1, 1, 1}, Case{61, 40, 9}}) {
    SCOPED_TRACE(c.width);
    BWPage drawn(c.width, c.height);
    const std::vector<uint8_t> bits = NumberedBits(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) drawn.Set(x, y, BitOf(bits.data(), (c.width + 7) / 8, x, y));
    const BWPage page = WithGarbagePadding(drawn, c.stride, 5);
    const std::vector<uint8_t> before = page.bits;

    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    uint16_t outBytes = 0;
    ASSERT_EQ(0, Remove({page.bits.data(), c.width, c.height, c.stride}, &out, &outBytes));
    EXPECT_EQ(c.stride, outBytes);
    EXPECT_EQ(before, page.bits) << "the source is read only";
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.stride * 8; ++x) {
        const int expected = x < c.width ? page.White(x, y) : 1;
        ASSERT_EQ(expected, BitOf(out, c.stride, x, y)) << x << "," << y;
      }
    FreeMemory(out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }

  // A page without ink: all white, padding included.
  const BWPage white(13, 5, 4);
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  ASSERT_EQ(0, Remove({white.bits.data(), 13, 5, 4}, &out, &outBytes));
  EXPECT_EQ(std::vector<uint8_t>(20, 0xFF), std::vector<uint8_t>(out, out + 20));
  FreeMemory(out);
}

TEST(FlrFormLinesRemoval, CallersBufferIsUsedAsItIsAndOwnBufferStartsZeroed) {
  const BWPage page = FilledBWPage(12, 4, false);
  // The caller's buffer: written in place, never reallocated or freed.
  {
    ScopedAllocHooks hooks;
    std::vector<uint8_t> mine(2 * 4, 0x5A);
    uint8_t* out = mine.data();
    uint16_t outBytes = 0;
    ASSERT_EQ(0, Remove({page.bits.data(), 12, 4, 2}, &out, &outBytes));
    EXPECT_EQ(mine.data(), out);
    EXPECT_EQ(std::vector<uint8_t>({0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x0F}), mine);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }
  // A step fails: its code comes back, the engine's buffer stays with the caller, all zero.
  {
    ScopedSteps steps({FailingStep, nullptr, nullptr, nullptr, nullptr});
    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    uint16_t outBytes = 0;
    EXPECT_EQ(-11, Remove({page.bits.data(), 12, 4, 2}, &out, &outBytes));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(out, out + 8));
    FreeMemory(out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }
}

TEST(FlrFormLinesRemoval, GroupStepsRunInOrderOnTheEntrysLists) {
  ScopedSteps steps({nullptr, GroupingStep, CountGroupsStep, nullptr, nullptr});
  ScopedAllocHooks hooks;
  const BWPage page(20, 3);
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  gGroupsSeen = -1;
  ASSERT_EQ(0, Remove({page.bits.data(), 20, 3, 3}, &out, &outBytes));
  EXPECT_EQ(3, gGroupsSeen);
  FreeMemory(out);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees) << "the groups went with the tag";
}

// After a call nothing of the entry's tag is left in pool 1: freeing the tag again frees nothing.
void ExpectTagEmpty() {
  const ScopedAllocHooks::Counts before = ScopedAllocHooks::counts();
  EXPECT_EQ(0, toviPoolFreeTag(kFlrPool, kEntryTag));
  EXPECT_EQ(before.frees, ScopedAllocHooks::counts().frees);
  EXPECT_EQ(before.sysFrees, ScopedAllocHooks::counts().sysFrees);
}

// Every allocation of a call failing in turn, pool blocks and then the pools' tag records, with
// debug images on (the dump's copy) and steps that take memory under the entry's tag.
TEST(FlrFormLinesRemoval, EveryFailedAllocationLeavesNothingOfTheEntrysTag) {
  TempDir dir;
  ScopedDebug debug(kPXDebugImageBit, dir.slash());
  ScopedSteps steps({nullptr, GroupingStep, CountGroupsStep, nullptr, nullptr});
  const BWPage page = StrokesBWPage(50, 30, 3, 6);
  for (bool sys : {false, true}) {
    bool completed = false;
    for (int n = 1; n < 40 && !completed; ++n) {
      SCOPED_TRACE(testing::Message() << (sys ? "sys " : "") << n);
      ScopedAllocHooks hooks;
      (sys ? ScopedAllocHooks::counts().sysFailOnly : ScopedAllocHooks::counts().failOnly) = n;
      uint8_t* out = nullptr;
      uint16_t outBytes = 0;
      const int32_t rc = Remove({page.bits.data(), 50, 30, 7}, &out, &outBytes);
      EXPECT_TRUE(rc == 0 || rc == -2) << rc;
      completed = rc == 0 && (sys ? ScopedAllocHooks::counts().sysAllocs : ScopedAllocHooks::counts().allocs) < n;
      ExpectTagEmpty();
      FreeMemory(out);
      // The hooks count the allocation they failed as one that needs no free.
      const int failed = !sys && ScopedAllocHooks::counts().allocs >= n ? 1 : 0;
      EXPECT_EQ(ScopedAllocHooks::counts().allocs - failed, ScopedAllocHooks::counts().frees);
    }
    EXPECT_TRUE(completed) << "a call with no failure left";
  }
}

TEST(FlrFormLinesRemoval, ResultMapDumpedOnlyWithDebugImages) {
  ScopedSteps marking({MarkStep, nullptr, nullptr, nullptr, nullptr});
  BWPage page(8, 2);
  page.Fill(0, 0, 8, 1, false);
  TempDir dir;
  {
    ScopedDebug debug(0x7FFFFFFFu & ~kPXDebugImageBit, dir.slash());
    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    uint16_t outBytes = 0;
    ASSERT_EQ(0, Remove({page.bits.data(), 8, 2, 1}, &out, &outBytes));
    FreeMemory(out);
    EXPECT_TRUE(FileNamesIn(dir.path()).empty());
    EXPECT_EQ(2, ScopedAllocHooks::counts().allocs) << "the output and the mark map, no copy";
  }
  ScopedDebug debug(kPXDebugImageBit, dir.slash());
  uint8_t* out = nullptr;
  uint16_t outBytes = 0;
  ASSERT_EQ(0, Remove({page.bits.data(), 8, 2, 1}, &out, &outBytes));
  FreeMemory(out);
  const TiffImage t = ReadTiffWithLibtiff(dir.file("0000__Result.tif"));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(8u, t.bitsPerSample);
  ASSERT_EQ(2u, t.rows.size());
  // 16, 32, 64, 1, 128, 64, 0, 0 shown as half their value, 64 as 255; the second row is
  // background.
  EXPECT_EQ(std::vector<uint8_t>({8, 16, 255, 0, 64, 255, 0, 0}), t.rows[0]);
  EXPECT_EQ(std::vector<uint8_t>(8, 64), t.rows[1]);
  EXPECT_EQ(300.0f, t.xRes);
}

}  // namespace
