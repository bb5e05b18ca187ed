// The colour list step of the background processing, bgpSetPaddingColor, on hand-built records
// and label masks: dark regions, the dominant class, remove-all paint, brightness, the sensitivity
// step, relabelling and recolouring, and the count and sensitivity written back on every path.
#include <gtest/gtest.h>

#include <vector>

#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"

namespace {

using bgp_test::MarginPlane;

// One record: label, class, L, share and RGB.
struct Rec {
  int32_t label, cls, L, ratio, r, g, b;
};

// A 1-based list of 17 slots, a 12 x 4 label mask whose column block k holds label k (k = 1 to
// the number of records, 0 elsewhere), and the pipeline's settings.
struct PaddingCall {
  std::vector<BgpColorRecord> list = std::vector<BgpColorRecord>(17, BgpColorRecord());
  MarginPlane mask{12, 4};
  int32_t count = 0, S = 20;
  int32_t mode = 1, removeAll = 0, darkMerge = 1, brightness = 1, pad = 0;
  int32_t fill[3] = {11, 22, 33};
  int32_t areas[3] = {90, 80, 0}, steps[3] = {-4, -2, 0};

  explicit PaddingCall(const std::vector<Rec>& recs) {
    count = static_cast<int32_t>(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      BgpColorRecord& r = list[i + 1];
      r.lValid = 1;
      r.lIndex = recs[i].label;
      r.lColorIndex = recs[i].cls;
      r.LCC[0] = recs[i].L;
      r.lRegionSizeRatio = recs[i].ratio;
      r.RGB[0] = recs[i].r;
      r.RGB[1] = recs[i].g;
      r.RGB[2] = recs[i].b;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
          mask.at(static_cast<int>(i) * 2 + x, y) = static_cast<uint8_t>(recs[i].label);
    }
  }
  int32_t Run() {
    return bgpSetPaddingColor(mode, removeAll, darkMerge, brightness, pad, fill, &count, list.data(), &S,
                              mask.data(), mask.width, mask.height, mask.stride, 1, areas, steps);
  }
  // The label in the mask's column block of record slot i (as it was placed).
  int BlockLabel(int i) const { return mask.at((i - 1) * 2, 0); }
  std::vector<int32_t> RGB(int i) const { return {list[i].RGB[0], list[i].RGB[1], list[i].RGB[2]}; }
};

TEST(BgpSetPaddingColor, ThreeRecordExampleRemovesBothDarkRecordsOfAClass) {
  PaddingCall call({{1, 1, 200, 70, 230, 230, 230}, {2, 2, 40, 10, 40, 40, 40}, {3, 2, 30, 5, 30, 30, 30}});
  EXPECT_EQ(1, call.Run());
  EXPECT_EQ(1, call.count);
  EXPECT_EQ(20, call.S) << "T = 70 leaves S";
  EXPECT_EQ(1, call.list[1].lIndex);
  EXPECT_EQ(1, call.list[1].lColorIndex);
  EXPECT_EQ((std::vector<int32_t>{11, 22, 33}), call.RGB(1));
  EXPECT_EQ(1, call.BlockLabel(1));
  EXPECT_EQ(255, call.BlockLabel(2));
  EXPECT_EQ(255, call.BlockLabel(3));
  EXPECT_EQ(0, call.mask.at(10, 0)) << "outside the foreground";
  EXPECT_TRUE(call.mask.MarginIntact());
}

TEST(BgpSetPaddingColor, DarkRecordStaysBesideALightOneOfItsClassAndModeZeroRemovesNothing) {
  // Mode 0: no record is removed, the mask keeps every label.
  PaddingCall keep({{1, 1, 200, 60, 230, 230, 230}, {2, 2, 30, 10, 30, 30, 30}, {3, 3, 20, 5, 20, 20, 20}});
  keep.mode = 0;
  EXPECT_EQ(1, keep.Run());
  EXPECT_EQ(3, keep.count);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(i, keep.BlockLabel(i));
  // Mode 1: beside a class-2 record of L 64 the dark one stays; at L 63 both leave.
  PaddingCall stays({{1, 1, 200, 30, 230, 230, 230}, {2, 2, 30, 20, 30, 30, 30}, {3, 2, 64, 20, 60, 60, 60}});
  stays.brightness = 0;
  EXPECT_EQ(1, stays.Run());
  EXPECT_EQ(2, stays.count) << "class 2 (40) dominates and keeps both its records";
  EXPECT_EQ(255, stays.BlockLabel(1));
  EXPECT_EQ(1, stays.BlockLabel(2));
  EXPECT_EQ(2, stays.BlockLabel(3));
  PaddingCall goes({{1, 1, 200, 30, 230, 230, 230}, {2, 2, 30, 20, 30, 30, 30}, {3, 2, 63, 20, 60, 60, 60}});
  goes.brightness = 0;
  EXPECT_EQ(1, goes.Run());
  EXPECT_EQ(1, goes.count) << "both class-2 records are dark: class 1 is left";
  EXPECT_EQ(1, goes.BlockLabel(1));
  EXPECT_EQ(255, goes.BlockLabel(2));
  EXPECT_EQ(255, goes.BlockLabel(3));
}

TEST(BgpSetPaddingColor, EqualSumsMakeTheLowerClassDominant) {
  for (int order = 0; order < 2; ++order) {
    // Class 3 and class 2 with equal sums, in either slot order.
    PaddingCall call(order
                         ? std::vector<Rec>{{1, 3, 200, 40, 200, 200, 200}, {2, 2, 150, 40, 150, 150, 150}}
                         : std::vector<Rec>{{1, 2, 150, 40, 150, 150, 150}, {2, 3, 200, 40, 200, 200, 200}});
    call.brightness = 0;
    EXPECT_EQ(1, call.Run());
    ASSERT_EQ(1, call.count);
    EXPECT_EQ(150, call.list[1].LCC[0]) << "the class-2 record is kept";
  }
  // Mode 2 needs a light record in the class: a dark class with the larger sum is not eligible.
  PaddingCall recolour({{1, 2, 30, 60, 30, 30, 30}, {2, 3, 200, 40, 200, 200, 200}});
  recolour.mode = 2;
  recolour.brightness = 0;
  EXPECT_EQ(1, recolour.Run());
  EXPECT_EQ((std::vector<int32_t>{30, 30, 30}), recolour.RGB(1));
  EXPECT_EQ((std::vector<int32_t>{11, 22, 33}), recolour.RGB(2));
  // Without the dark-merge flag no class is eligible.
  PaddingCall none({{1, 2, 30, 60, 30, 30, 30}, {2, 3, 200, 40, 200, 200, 200}});
  none.mode = 2;
  none.brightness = 0;
  none.darkMerge = 0;
  EXPECT_EQ(1, none.Run());
  EXPECT_EQ((std::vector<int32_t>{200, 200, 200}), none.RGB(2));
}

TEST(BgpSetPaddingColor, RemoveAllPaintsEveryRecord) {
  for (int32_t pad : {0, 1}) {
    PaddingCall call({{1, 1, 200, 10, 210, 200, 190},
                      {2, 2, 180, 50, 180, 170, 160},
                      {3, 2, 170, 5, 175, 165, 155},
                      {4, 3, 40, 5, 40, 40, 40}});
    call.removeAll = 2;
    call.pad = pad;
    EXPECT_EQ(1, call.Run());
    EXPECT_EQ(3, call.count) << "the dark record of a class without light records leaves";
    const std::vector<int32_t> paint =
        pad ? std::vector<int32_t>{180, 170, 160} : std::vector<int32_t>{11, 22, 33};
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(paint, call.RGB(i)) << pad << " " << i;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(i, call.BlockLabel(i)) << "labels change in the dark step only";
    EXPECT_EQ(255, call.BlockLabel(4));
    EXPECT_EQ(20, call.S) << "no sensitivity step";
  }
}

TEST(BgpSetPaddingColor, BrightnessByExactIntegerProducts) {
  PaddingCall call({{1, 1, 240, 30, 250, 240, 230},
                    {2, 2, 50, 30, 70, 50, 30},
                    {3, 3, 100, 30, 100, 100, 100},
                    {4, 4, 240, -1, 250, 240, 230}});
  call.mode = 0;
  EXPECT_EQ(1, call.Run());
  EXPECT_EQ((std::vector<int32_t>{255, 252, 241}), call.RGB(1));
  EXPECT_EQ((std::vector<int32_t>{66, 47, 28}), call.RGB(2));
  EXPECT_EQ((std::vector<int32_t>{100, 100, 100}), call.RGB(3));
  EXPECT_EQ((std::vector<int32_t>{250, 240, 230}), call.RGB(4)) << "a negative share is left alone";
  // Every value 0-255 against the truncated products of the doubles 1.05 and 0.95, formed exactly.
  for (int32_t v = 0; v < 256; v += 1) {
    PaddingCall one({{1, 1, 200, 30, v, v, v}, {2, 2, 60, 30, v, v, v}});
    one.mode = 0;
    one.Run();
    const long double up = static_cast<long double>(v) * 1.05, down = static_cast<long double>(v) * 0.95;
    EXPECT_EQ(std::min<int32_t>(255, static_cast<int32_t>(up)), one.list[1].RGB[0]) << v;
    EXPECT_EQ(static_cast<int32_t>(down), one.list[2].RGB[0]) << v;
  }
  PaddingCall sixty({{1, 1, 200, 30, 60, 61, 0}, {2, 2, 60, 30, 60, 61, 0}});
  sixty.mode = 0;
  sixty.Run();
  EXPECT_EQ((std::vector<int32_t>{63, 64, 0}), sixty.RGB(1));
  EXPECT_EQ((std::vector<int32_t>{56, 57, 0}), sixty.RGB(2));
}

TEST(BgpSetPaddingColor, SensitivityStepByTheShareOfOneClass) {
  const struct {
    std::vector<Rec> recs;
    int32_t S;
  } cases[] = {
      {{{1, 1, 200, 95, 1, 1, 1}}, 16},
      {{{1, 1, 200, 60, 1, 1, 1}, {2, 1, 190, 35, 1, 1, 1}}, 16},  // one class, two records
      {{{1, 1, 200, 85, 1, 1, 1}}, 18},
      {{{1, 1, 200, 80, 1, 1, 1}}, 20},
      {{{1, 1, 200, 91, 1, 1, 1}, {2, 2, 200, 1, 1, 1, 1}}, 20},  // two classes
  };
  for (const auto& c : cases) {
    PaddingCall call(c.recs);
    call.mode = 0;
    EXPECT_EQ(1, call.Run());
    EXPECT_EQ(c.S, call.S) << c.recs.size() << " " << c.recs[0].ratio;
  }
  // No sensitivity pointer: the step is skipped.
  PaddingCall call({{1, 1, 200, 95, 1, 1, 1}});
  EXPECT_EQ(1, bgpSetPaddingColor(0, 0, 1, 1, 0, call.fill, &call.count, call.list.data(), nullptr,
                                  call.mask.data(), 12, 4, call.mask.stride, 1, call.areas, call.steps));
}

TEST(BgpSetPaddingColor, NothingListedChangesNothing) {
  PaddingCall call({{1, 1, 200, 95, 250, 240, 230}});
  call.count = 0;
  const std::vector<uint8_t> mask = call.mask.bytes;
  EXPECT_EQ(1, call.Run());
  EXPECT_EQ(0, call.count);
  EXPECT_EQ(20, call.S);
  EXPECT_EQ(mask, call.mask.bytes);
  EXPECT_EQ((std::vector<int32_t>{250, 240, 230}), call.RGB(1));
}

TEST(BgpSetPaddingColor, ModeOneRelabelsTheDominantClassOneToM) {
  // Class 2 dominates (30 + 25) over class 1 (40); labels grow with the slot.
  PaddingCall call({{1, 2, 200, 30, 1, 1, 1},
                    {3, 1, 180, 40, 2, 2, 2},
                    {4, 3, 150, 3, 3, 3, 3},
                    {6, 2, 170, 25, 4, 4, 4}});
  EXPECT_EQ(1, call.Run());
  EXPECT_EQ(2, call.count);
  EXPECT_EQ(1, call.BlockLabel(1));
  EXPECT_EQ(255, call.BlockLabel(2));
  EXPECT_EQ(255, call.BlockLabel(3));
  EXPECT_EQ(2, call.BlockLabel(4));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(i, call.list[i].lIndex);
    EXPECT_EQ(1, call.list[i].lColorIndex);
    EXPECT_EQ((std::vector<int32_t>{11, 22, 33}), call.RGB(i));
  }
  EXPECT_EQ(170, call.list[2].LCC[0]) << "the second class-2 record moved to slot 2";
}

TEST(BgpSetPaddingColor, RefusalsAndFailedFillsWriteCountAndSensitivityBack) {
  PaddingCall call({{1, 1, 200, 95, 1, 1, 1}});
  const auto run = [&](const int32_t* fill, BgpColorRecord* list, uint8_t* mask, int32_t w, int32_t h,
                       int32_t stride) {
    call.count = 1;
    call.S = 20;
    return bgpSetPaddingColor(1, 0, 1, 1, 0, fill, &call.count, list, &call.S, mask, w, h, stride, 1,
                              call.areas, call.steps);
  };
  uint8_t* m = call.mask.data();
  BgpColorRecord* l = call.list.data();
  EXPECT_EQ(-2, run(nullptr, l, m, 12, 4, call.mask.stride));
  EXPECT_EQ(-2, run(call.fill, nullptr, m, 12, 4, call.mask.stride));
  EXPECT_EQ(-2, run(call.fill, l, nullptr, 12, 4, call.mask.stride));
  EXPECT_EQ(-2, run(call.fill, l, m, 0, 4, call.mask.stride));
  EXPECT_EQ(-2, run(call.fill, l, m, 12, 0, call.mask.stride));
  EXPECT_EQ(-2, run(call.fill, l, m, 12, 4, 0));
  EXPECT_EQ(1, call.count);
  EXPECT_EQ(20, call.S);
  int32_t S = 5;
  EXPECT_EQ(-2, bgpSetPaddingColor(1, 0, 1, 1, 0, call.fill, nullptr, l, &S, m, 12, 4, call.mask.stride, 1,
                                   call.areas, call.steps));
  EXPECT_EQ(5, S);
  call.count = 17;
  EXPECT_EQ(-2, bgpSetPaddingColor(0, 0, 1, 1, 0, call.fill, &call.count, l, &S, m, 12, 4, call.mask.stride,
                                   1, call.areas, call.steps))
      << "more records than the list holds";
  EXPECT_EQ(17, call.count);
  // A row length below the width fails the label fill: the dark step ends with the count it had.
  PaddingCall dark({{1, 1, 30, 50, 1, 1, 1}, {2, 2, 200, 50, 1, 1, 1}});
  EXPECT_EQ(-2, bgpSetPaddingColor(1, 0, 1, 1, 0, dark.fill, &dark.count, dark.list.data(), &dark.S,
                                   dark.mask.data(), 12, 4, 11, 1, dark.areas, dark.steps));
  EXPECT_EQ(2, dark.count);
  EXPECT_EQ(20, dark.S);
  // In the relabelling the count stays as before the step, the sensitivity step already taken.
  PaddingCall relabel({{1, 1, 200, 95, 1, 1, 1}, {2, 1, 200, 1, 1, 1, 1}});
  EXPECT_EQ(-2,
            bgpSetPaddingColor(1, 0, 0, 1, 0, relabel.fill, &relabel.count, relabel.list.data(), &relabel.S,
                               relabel.mask.data(), 12, 4, 11, 1, relabel.areas, relabel.steps));
  EXPECT_EQ(2, relabel.count);
  EXPECT_EQ(16, relabel.S);
}

}  // namespace
