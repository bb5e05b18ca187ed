// The per-model crop settings with synthetic keys (the product list's keys are not part of the
// library): series lookup, the background classes and their boundaries, resolution, chrominance
// and line-pair rules, the series and single-model rules, the side's difference adjustments and
// the carrier-sheet settings.
#include <gtest/gtest.h>

#include <functional>

#include "CdcTestUtil.h"

namespace {

using cdc_test::EngineTest;
using cdc_test::LogOf;

// Made-up vendors and products; series 6's models come from their own vendor.
constexpr uint16_t kVendor = 0xF001;
// A second vendor lets the tests use a known product number under the wrong vendor and expect no
// match.
constexpr uint16_t kVendor6 = 0xF006;
// The vendor fills the upper 16 bits: 0xF006 and 0x0601 give 0xF0060601. It is widened first
// because a 16-bit value would be promoted to a signed int, which cannot hold this result.
constexpr uint32_t Key(uint16_t vid, uint16_t pid) { return (uint32_t{vid} << 16) | pid; }

// Maps a full key to its series; a key that is not listed has series 0. The numbers are chosen so
// that the upper byte of the product matches the series.
const CDCSeriesKey kSeries[] = {
    {Key(kVendor, 0x0101), 1},  {Key(kVendor, 0x0201), 2},  {Key(kVendor, 0x0401), 4},
    {Key(kVendor, 0x0501), 5},  {Key(kVendor6, 0x0601), 6}, {Key(kVendor6, 0x0602), 6},
    {Key(kVendor6, 0x0603), 6}, {Key(kVendor6, 0x0604), 6}, {Key(kVendor6, 0x0605), 6},
    {Key(kVendor6, 0x0606), 6}, {Key(kVendor, 0x0701), 7},  {Key(kVendor, 0x0702), 7},
    {Key(kVendor, 0x0901), 9},  {Key(kVendor, 0x0A01), 10}, {Key(kVendor, 0x0A02), 10},
};
// This list fills three places of the table below, so adding a model here changes three rules at
// once.
const uint32_t kChrModels[] = {Key(kVendor6, 0x0601), Key(kVendor6, 0x0602), Key(kVendor6, 0x0603)};
const uint32_t kLumModels[] = {Key(kVendor6, 0x0604), Key(kVendor6, 0x0605), Key(kVendor6, 0x0606)};
const uint32_t kCornerNever[] = {Key(kVendor, 0x0201)};
const uint32_t kSideRange[] = {Key(kVendor, 0x0702)};
// One model each of series 1, 2 and 10. The other series 10 model is left out on purpose of no
// rule here, so the two can behave differently.
const uint32_t kHorizontal[] = {Key(kVendor, 0x0101), Key(kVendor, 0x0201), Key(kVendor, 0x0A02)};
const uint16_t kCsVendors[] = {kVendor6};

// The values are matched to the table's fields by position, so their order must follow the type's
// declaration. The series count is computed, but the other counts are plain numbers and have to be
// changed together with their arrays.
const CDCModelKeyTable kTable = {kSeries,         sizeof kSeries / sizeof kSeries[0],
                                 {kChrModels, 3}, {kLumModels, 3},
                                 {kChrModels, 3}, {kCornerNever, 1},
                                 {kSideRange, 1}, {kHorizontal, 3},
                                 kCsVendors,      1,
                                 {kChrModels, 3}};

class ModelSettingsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Done for every test after the base set-up, so each one starts from the synthetic keys even
    // if an earlier test installed another table.
    cdcSetModelKeys(&kTable);
  }
};

// A side A background: its value (0: none found), horizontal detection, line pairs, a uniform
// side background and the chrominance difference.
CDC_BG Background(int32_t value, int32_t hz = 1, int32_t linePair = 0, int32_t uniform = 0,
                  int32_t chrDiff = 10) {
  // All zero to begin with, so side B (index 1) has no background unless a test gives it one.
  CDC_BG bg{};
  // Value 0 also clears the found flag, which is how the rows for a page without a background are
  // made.
  bg.DoGetBackground[0] = value > 0;
  bg.backgroundVal[0] = value;
  bg.DoDetectHorizontal[0] = hz;
  bg.IsLinePair[0] = linePair;
  // One argument sets both side detection and uniformity, so the tests cover the two only as a
  // pair.
  bg.DoDetectSide[0] = uniform;
  bg.IsBgUniform[0] = uniform;
  bg.BackgroundChrDiff[0] = chrDiff;
  return bg;
}

// The switches as a caller would pass them in. The margins all differ, so a value that ended up on
// the wrong side would be noticed.
struct Switches {
  int32_t crop = 1, deskew = 1, keepShadow = 0, switchBg = 1, disableBad = 0, fillBad = 1, pageMode = 0;
  int32_t useLum = 0, useChr = 1, cornerTop = 1, cornerBottom = 1, scanArea = 1;
  double sideRange = 0, extraT = 0.01, extraB = 0.02, extraL = 0.03, extraR = 0.04;
  double shadowT = 0.05, shadowB = 0.06, shadowL = 0.07, shadowR = 0.08;
};

struct Page {
  // This key is not in kSeries, so a default page has series 0 and shows the general rules without
  // any model's own.
  uint16_t vid = 0x1234, pid = 0x0001;
  int32_t internal = 1, xRes = 300, yRes = 300, roughCS = 0;
};

// Looks up the series first and hands it on, as the model rules depend on it. The switches are
// taken by value, changed through pointers and returned. The background is not copied: the rules
// may write to it, and some tests read that change.
Switches Check(const Page& p, CDC_BG* bg, Switches s = Switches()) {
  int32_t series = -1;
  cdcCheckSeries(p.vid, p.pid, &series);
  cdcCheckModel(p.internal, p.vid, p.pid, series, 1, 0, bg, 8, 3, p.xRes, p.yRes, 0, p.roughCS, &s.crop,
                &s.deskew, &s.keepShadow, &s.switchBg, &s.disableBad, &s.fillBad, &s.pageMode, &s.useLum,
                &s.useChr, &s.cornerTop, &s.cornerBottom, &s.scanArea, &s.sideRange, &s.extraT, &s.extraB,
                &s.extraL, &s.extraR, &s.shadowT, &s.shadowB, &s.shadowL, &s.shadowR);
  return s;
}

// Both halves of the key have to match: 0x0101 belongs to series 1 under kVendor and to none under
// kVendor6.
TEST_F(ModelSettingsTest, SeriesOfAKey) {
  const struct {
    uint16_t vid, pid;
    int32_t series;
  } cases[] = {{kVendor, 0x0101, 1},  {kVendor, 0x0501, 5}, {kVendor6, 0x0604, 6},
               {kVendor, 0x0A02, 10}, {kVendor, 0x0102, 0}, {kVendor6, 0x0101, 0}};
  for (const auto& c : cases) {
    // Starts at -1, so the 0 for an unknown key must have been written by the lookup.
    int32_t series = -1;
    cdcCheckSeries(c.vid, c.pid, &series);
    EXPECT_EQ(c.series, series) << std::hex << c.vid << ":" << c.pid;
  }
  const auto log = LogOf([] {
    int32_t series;
    cdcCheckSeries(kVendor, 0x0501, &series);
  });
  EXPECT_EQ(1, log.Count("Out: CheckSeries=5\n"));
  // Null goes back to the library's own table, in which this key is not found.
  cdcSetModelKeys(nullptr);
  int32_t series = -1;
  cdcCheckSeries(kVendor, 0x0501, &series);
  EXPECT_EQ(0, series) << "the shipped table lists no key";
}

// Both ends of each class are tested: black up to 24, dark 25 to 64, gray 65 to 96, light 97 to
// 160, white from 161.
TEST_F(ModelSettingsTest, BackgroundClassBoundaries) {
  const struct {
    int32_t value;
    CdcBackgroundClass bgClass;
  } cases[] = {{1, kCdcBgBlack},   {24, kCdcBgBlack}, {25, kCdcBgDark},  {64, kCdcBgDark},
               {65, kCdcBgGray},   {96, kCdcBgGray},  {97, kCdcBgLight}, {160, kCdcBgLight},
               {161, kCdcBgWhite}, {255, kCdcBgWhite}};
  for (const auto& c : cases) {
    const CDC_BG bg = Background(c.value);
    EXPECT_EQ(c.bgClass, cdcBackgroundClass(&bg, 0)) << c.value;
    EXPECT_EQ(kCdcBgNone, cdcBackgroundClass(&bg, 1)) << "side B has none";
  }
  CDC_BG none = Background(200);
  // The found flag decides and not the value: 200 would be white, but without the flag there is no
  // class.
  none.DoGetBackground[0] = 0;
  EXPECT_EQ(kCdcBgNone, cdcBackgroundClass(&none, 0));
}

// The top corners go off only for black with horizontal edges. The luminance test comes on there
// and for uniform dark or gray, but not for uniform light. White keeps its shadow and widens it at
// the sides: 0.07 + 0.024 = 0.094.
TEST_F(ModelSettingsTest, ClassRulesForAnUnknownModel) {
  const struct {
    const char* what;
    int32_t value, hz, uniform;
    int32_t useLum, cornerTop, keepShadow;
    double shadowL;
  } cases[] = {
      {"black with horizontal edges", 24, 1, 0, 1, 0, 0, 0.07},
      {"black without", 24, 0, 0, 0, 1, 0, 0.07},
      {"dark, uniform", 25, 1, 1, 1, 1, 0, 0.07},
      {"dark, not uniform", 64, 1, 0, 0, 1, 0, 0.07},
      {"gray, uniform", 96, 1, 1, 1, 1, 0, 0.07},
      {"light, uniform", 97, 1, 1, 0, 1, 0, 0.07},
      {"light", 160, 1, 0, 0, 1, 0, 0.07},
      {"white keeps its shadow, 0.024 inch wider", 161, 1, 0, 0, 1, 1, 0.094},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDC_BG bg = Background(c.value, c.hz, 0, c.uniform);
    const Switches s = Check(Page(), &bg);
    EXPECT_EQ(c.useLum, s.useLum);
    EXPECT_EQ(c.cornerTop, s.cornerTop);
    EXPECT_EQ(c.keepShadow, s.keepShadow);
    EXPECT_DOUBLE_EQ(c.shadowL, s.shadowL);
    // The right margin starts 0.01 above the left, so it keeps that distance only if both sides
    // grow by the same amount.
    EXPECT_DOUBLE_EQ(c.shadowL + 0.01, s.shadowR);
    // What the rules never touch.
    EXPECT_EQ(1, s.crop);
    EXPECT_EQ(1, s.deskew);
    EXPECT_EQ(1, s.switchBg);
    EXPECT_EQ(1, s.cornerBottom);
    EXPECT_EQ(1, s.scanArea);
    EXPECT_EQ(0.01, s.extraT);
    EXPECT_EQ(0.04, s.extraR);
    EXPECT_EQ(0.05, s.shadowT);
    EXPECT_EQ(0.06, s.shadowB);
  }
}

// The limit is passed above 400 and not at it, and one direction is enough: 401 x 300 switches
// page mode on, 400 x 400 does not.
TEST_F(ModelSettingsTest, AboveFourHundredDotsPerInchIsPageMode) {
  const struct {
    int32_t x, y, pageMode;
  } cases[] = {{401, 300, 1}, {300, 401, 1}, {400, 400, 0}, {600, 600, 1}};
  for (const auto& c : cases) {
    CDC_BG bg = Background(200);
    Page p;
    p.xRes = c.x, p.yRes = c.y;
    EXPECT_EQ(c.pageMode, Check(p, &bg).pageMode) << c.x << " x " << c.y;
  }
}

// The chrominance test survives only with a background, horizontal detection, no line pairs and a
// difference of at most 16. Line pairs also stop the bad-pixel fill, and without horizontal edges
// they turn bad-pixel detection off as well.
TEST_F(ModelSettingsTest, ChrominanceAndLinePairRules) {
  const struct {
    const char* what;
    CDC_BG bg;
    int32_t useChr, fillBad, useLum, disableBad;
  } cases[] = {
      {"difference 16 keeps the test", Background(200, 1, 0, 0, 16), 1, 1, 0, 0},
      {"difference 17 drops it", Background(200, 1, 0, 0, 17), 0, 1, 0, 0},
      {"no horizontal detection drops it", Background(200, 0, 0, 0, 10), 0, 1, 0, 0},
      {"no background drops it", Background(0, 1, 0, 0, 10), 0, 1, 0, 0},
      {"line pairs: no chrominance, no bad-pixel fill", Background(200, 1, 1), 0, 0, 0, 0},
      {"line pairs on dark: the luminance test", Background(40, 1, 1), 0, 0, 1, 0},
      {"line pairs, no horizontal edges: bad pixels off", Background(200, 0, 1), 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is constant while the check may write to the background, so each row works on a
    // copy.
    CDC_BG bg = c.bg;
    const Switches s = Check(Page(), &bg);
    EXPECT_EQ(c.useChr, s.useChr);
    EXPECT_EQ(c.fillBad, s.fillBad);
    EXPECT_EQ(c.useLum, s.useLum);
    EXPECT_EQ(c.disableBad, s.disableBad);
  }
}

TEST_F(ModelSettingsTest, SeriesRules) {
  Switches luminanceOn;
  // Starts switched on, so a 0 in the table shows that a rule turned the test off, as for series 5
  // on white and series 4 on white without line pairs.
  luminanceOn.useLum = 1;
  const struct {
    const char* what;
    uint16_t pid;
    CDC_BG bg;
    // hzStored is the horizontal detection found in the background after the check. Series 9 turns
    // it on for black, where the row starts with 0, but leaves it at 0 on light.
    int32_t pageMode, fillBad, useLum, hzStored;
    // The range depends on series and class: series 5 gets 0.1 on white and gray but none on dark,
    // and series 10 gets 0.4 on white but none on black.
    double sideRange;
  } cases[] = {
      {"series 5 on white", 0x0501, Background(200), 1, 0, 0, 1, 0.1},
      {"series 5 on dark", 0x0501, Background(40), 1, 0, 1, 1, 0.0},
      {"series 5 on gray", 0x0501, Background(80), 1, 0, 1, 1, 0.1},
      {"series 4 on white", 0x0401, Background(200), 0, 1, 0, 1, 0.0},
      {"series 4 on white line pairs", 0x0401, Background(200, 1, 1), 0, 0, 1, 1, 0.0},
      {"series 9 on black", 0x0901, Background(10, 0), 0, 1, 1, 1, 0.0},
      {"series 9 on light", 0x0901, Background(120, 1), 0, 1, 1, 1, 0.0},
      {"series 9 on light, no horizontal edges", 0x0901, Background(120, 0), 0, 1, 1, 0, 0.0},
      {"series 10 on white", 0x0A01, Background(200), 0, 1, 1, 1, 0.4},
      {"series 10 on black", 0x0A01, Background(10), 0, 1, 1, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDC_BG bg = c.bg;
    Page p;
    p.vid = kVendor, p.pid = c.pid;
    const Switches s = Check(p, &bg, luminanceOn);
    EXPECT_EQ(c.pageMode, s.pageMode);
    EXPECT_EQ(c.fillBad, s.fillBad);
    EXPECT_EQ(c.useLum, s.useLum);
    EXPECT_EQ(c.hzStored, bg.DoDetectHorizontal[0]);
    EXPECT_DOUBLE_EQ(c.sideRange, s.sideRange);
  }
}

TEST_F(ModelSettingsTest, SingleModelRules) {
  {
    SCOPED_TRACE("top corners off on a carrier sheet's rough crop");
    CDC_BG bg = Background(200);
    Page p;
    p.vid = kVendor6, p.pid = 0x0602;
    EXPECT_EQ(1, Check(p, &bg).cornerTop);
    // The same page and background again: only the carrier sheet's rough crop makes the
    // difference.
    p.roughCS = 1;
    EXPECT_EQ(0, Check(p, &bg).cornerTop);
  }
  {
    SCOPED_TRACE("never top corners");
    CDC_BG bg = Background(200);
    Page p;
    // Internal settings are off, which shows that this rule does not depend on them.
    p.vid = kVendor, p.pid = 0x0201, p.internal = 0;
    EXPECT_EQ(0, Check(p, &bg).cornerTop);
  }
  {
    SCOPED_TRACE("side range and chrominance on light backgrounds");
    // A difference of 40 is well above 16, so the general rule would drop the chrominance test;
    // this model keeps it on light.
    CDC_BG bg = Background(120, 1, 0, 0, 40);
    Page p;
    p.vid = kVendor, p.pid = 0x0702;
    Switches s = Check(p, &bg);
    EXPECT_DOUBLE_EQ(0.2, s.sideRange);
    EXPECT_EQ(1, s.useChr);
    // On gray the exception ends: the range stays 0, and the difference of 40 drops the test
    // again.
    bg = Background(80, 1, 0, 0, 40);
    s = Check(p, &bg);
    EXPECT_DOUBLE_EQ(0.0, s.sideRange);
    EXPECT_EQ(0, s.useChr);
  }
  {
    SCOPED_TRACE("series 1 turns the luminance test on, with internal settings only");
    CDC_BG bg = Background(200, 1);
    Page p;
    p.vid = kVendor, p.pid = 0x0101;
    EXPECT_EQ(1, Check(p, &bg).useLum);
    p.internal = 0;
    EXPECT_EQ(0, Check(p, &bg).useLum);
  }
  {
    SCOPED_TRACE("models that detect horizontal edges without line pairs");
    // Bad-pixel detection is turned off when neither the fill nor horizontal detection is on. With
    // the fill off from the start, disableBad shows directly what became of horizontal detection.
    Switches noFill;
    noFill.fillBad = 0;
    Page p;
    p.vid = kVendor, p.pid = 0x0A02;
    // Starts without horizontal detection. The model's rule turns it on and writes that into the
    // background, which is why the next line can find a 1 there.
    CDC_BG bg = Background(200, 0);
    EXPECT_EQ(0, Check(p, &bg, noFill).disableBad) << "horizontal detection keeps bad-pixel detection on";
    EXPECT_EQ(1, bg.DoDetectHorizontal[0]);
    // With line pairs the model's rule does not apply, so detection stays 0 and bad-pixel
    // detection goes off.
    bg = Background(200, 0, 1);
    EXPECT_EQ(1, Check(p, &bg, noFill).disableBad);
    EXPECT_EQ(0, bg.DoDetectHorizontal[0]);
    p.internal = 0;
    // A new background is needed, since the earlier checks may have written to the old one.
    // Without internal settings the model's rule is skipped and the result is as with line pairs.
    bg = Background(200, 0);
    EXPECT_EQ(1, Check(p, &bg, noFill).disableBad);
  }
}

TEST_F(ModelSettingsTest, TheLogNamesEverySwitchInAndOut) {
  CDC_BG bg = Background(200);
  const auto log = LogOf([&] { Check(Page(), &bg); });
  EXPECT_EQ(1, log.Count("In: DoCrop=1\n"));
  EXPECT_EQ(1, log.Count("Out: DoKeepShadow=1\n"));
  // The log must show the value after the rules: 0.07 + 0.024, printed with six decimals.
  EXPECT_EQ(1, log.Count("Out: ShadowL=0.094000\n"));
  EXPECT_EQ(1, log.Count("Out: nDoDetectHorizontal=1\n"));
}

// The chrominance list and the luminance list are exclusive in these rows. The luminance test also
// needs internal settings: 0x0605 gets it with them and neither test without them.
TEST_F(ModelSettingsTest, BackgroundTestsOfSeries6Models) {
  const struct {
    uint16_t pid;
    int32_t internal, useLum, useChr;
  } cases[] = {{0x0601, 1, 0, 1}, {0x0605, 1, 1, 0}, {0x0605, 0, 0, 0}, {0x0101, 1, 0, 0}};
  for (const auto& c : cases) {
    int32_t useLum = 0, useChr = 0;
    // Series 6 is passed in every row, also for the key that is not of that series, so the last
    // row shows that the model lists decide and not the series alone.
    cdcCheckModelBg(c.internal, c.pid == 0x0101 ? kVendor : kVendor6, c.pid, 6, &useLum, &useChr);
    EXPECT_EQ(c.useLum, useLum) << c.pid;
    EXPECT_EQ(c.useChr, useChr) << c.pid;
  }
}

// Series 5 adds 4 and limits the results to 26 and 24: 25 becomes 29 and then 26, and 21 becomes
// 25 and then 24. Series 7 lowers both under the same limits: 20 goes to 17, 21 to 15. A rough
// crop lifts 24 to 25 and 27 to 28, the second only with horizontal edges, and leaves 30 and 29 as
// they are.
TEST_F(ModelSettingsTest, DifferenceAdjustmentsOfASide) {
  const struct {
    const char* what;
    int32_t series, internal, rough, roughCS, value, hz;
    int32_t lumDiff, lumVDiff;      // before
    int32_t lumDiffTo, lumVDiffTo;  // after
  } cases[] = {
      {"series 7: 24 - 3 is still 18 or more", 7, 1, 0, 0, 200, 1, 24, 24, 18, 18},
      {"series 7: 20 - 3 is below 18", 7, 1, 0, 0, 200, 1, 20, 21, 17, 15},
      {"series 7 is limited", 7, 1, 0, 0, 200, 1, 40, 40, 26, 24},
      {"series 5: 25 + 4 is limited to 26", 5, 1, 0, 0, 200, 1, 25, 21, 26, 24},
      {"series 5: 18 + 4", 5, 1, 0, 0, 200, 1, 18, 18, 22, 22},
      {"not without internal settings", 5, 0, 0, 0, 200, 1, 25, 21, 25, 21},
      {"another series", 4, 1, 0, 0, 200, 1, 25, 21, 25, 21},
      {"rough crop", 0, 0, 1, 0, 200, 1, 24, 27, 25, 28},
      {"rough crop without horizontal edges", 0, 0, 1, 0, 200, 0, 24, 27, 25, 27},
      {"rough crop above 24", 0, 0, 1, 0, 200, 1, 30, 29, 30, 29},
      {"carrier sheet rough crop on black", 0, 0, 0, 1, 20, 1, 10, 10, 25, 28},
      {"carrier sheet rough crop on gray", 0, 0, 0, 1, 80, 1, 10, 10, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDC_BG bg = Background(c.value, c.hz);
    bg.BackgroundLumDiff[0] = c.lumDiff;
    bg.BackgroundLumVDiff[0] = c.lumVDiff;
    // Side B gets a value no rule produces, so an adjustment of the wrong side is caught.
    bg.BackgroundLumDiff[1] = bg.BackgroundLumVDiff[1] = 99;
    cdcCheckModelBgAdjust(0, c.internal, kVendor, 1, c.series, c.rough, c.roughCS, &bg);
    EXPECT_EQ(c.lumDiffTo, bg.BackgroundLumDiff[0]);
    EXPECT_EQ(c.lumVDiffTo, bg.BackgroundLumVDiff[0]);
    EXPECT_EQ(99, bg.BackgroundLumDiff[1]) << "the other side";
  }
}

// For the listed vendor, types 0 and 32 become 25 while 31 stays; other vendors keep even 40. The
// pass switch is cleared by full key: 0x0601 loses it under kVendor6 but keeps it under 0x1234.
TEST_F(ModelSettingsTest, CarrierSheetSettings) {
  const struct {
    uint16_t vid, pid;
    int32_t type, typeTo, passTo;
  } cases[] = {{kVendor6, 0x0605, 0, 25, 1}, {kVendor6, 0x0605, 32, 25, 1}, {kVendor6, 0x0605, 31, 31, 1},
               {kVendor6, 0x0601, 1, 1, 0},  {kVendor, 0x0101, 0, 0, 1},    {0x1234, 0x0601, 40, 40, 1}};
  for (const auto& c : cases) {
    int32_t type = c.type, pass = 1;
    // The gap limits go in by pointer and must come back unchanged in every row.
    double gapMin = 0.1, gapMax = 0.2;
    cdcCheckModelCS(0, c.vid, c.pid, 6, &type, &gapMin, &gapMax, &pass);
    EXPECT_EQ(c.typeTo, type) << std::hex << c.vid << ":" << c.pid;
    EXPECT_EQ(c.passTo, pass) << std::hex << c.vid << ":" << c.pid;
    EXPECT_EQ(0.1, gapMin);
    EXPECT_EQ(0.2, gapMax);
  }
}

}  // namespace
