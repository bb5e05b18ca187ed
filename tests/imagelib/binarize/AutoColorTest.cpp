// The automatic colour detection: dominant colour, thresholds, the weighted scan on hand-made
// pages, the not-colour outputs, the mark copy, and the AutoColorDetection export's copy and
// failures.
#include <sys/stat.h>
#include <tiffio.h>

#include "ColorTestUtil.h"
#include "G4TestUtil.h"
#include "TempDir.h"

namespace {

// A packed RGB page of one colour with a block of another.
struct RgbPage {
  int32_t w, h;
  std::vector<uint8_t> rgb;
  RgbPage(int32_t width, int32_t height, const uint8_t (&fill)[3])
      : w(width), h(height), rgb(size_t(width) * height * 3) {
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = fill[i % 3];
  }
  void Block(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t (&c)[3]) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) memcpy(&rgb[(size_t(y) * w + x) * 3], c, 3);
  }
};

constexpr uint8_t kWhite[3] = {250, 250, 250};
constexpr uint8_t kRed[3] = {210, 40, 50};

struct Decision {
  int32_t result = 0, status = 0;
  NIDATA ni;
};
Decision Decide(const RgbPage& p, uint16_t outMode = 1, int32_t threshold = 37) {
  Decision d;
  d.ni = ColorNi(p.w, p.h);
  d.ni.OutImage.OutMode = outMode;
  d.result = AutoColor(p.rgb.data(), nullptr, &d.ni, threshold, &d.status);
  return d;
}

// The records and dominant colour of a page, and its scan.
struct Scan {
  std::vector<AcRecord> records;
  int32_t hue = 0, sat = 0, val = 0;
  AcScan scan;
};
Scan ScanPage(const RgbPage& p, int32_t T = 37, bool adaptive = false) {
  Scan s;
  s.records.resize(size_t(p.w) * p.h);
  NIDATA ni = ColorNi(p.w, p.h);
  acColorStatistics(p.rgb.data(), s.records.data(), &ni, &s.hue, &s.sat, &s.val, 3);
  std::vector<uint16_t> weights(size_t(p.w), 0);
  s.scan = acScanColour(s.records.data(), p.w, p.h, s.hue, acThresholds(T, s.sat, s.val, adaptive),
                        acNeededArea(T, uint64_t(p.w) * p.h), weights.data(), nullptr);
  return s;
}

TEST(AutoColor, DominantColour) {
  RgbPage p(40, 30, kWhite);
  const uint8_t orange[3] = {200, 100, 50};  // H 20, S 75, V 78
  p.Block(0, 0, 40, 20, orange);
  // A single hue fills three smoothed bins equally and the first of them wins: 19 and 74; no
  // record has both, so the value is the first fullest smoothed bin, 77.
  const Scan s = ScanPage(p);
  EXPECT_EQ(19, s.hue);
  EXPECT_EQ(74, s.sat);
  EXPECT_EQ(77, s.val);
  // Three neighbouring hues and saturations centre the peaks on the middle one; its records give
  // the value, moved to the fullest bin within 10 above it.
  RgbPage q(60, 30, kWhite);
  // (H, S): (20, 75), (19, 74), (21, 76); V 78 for all.
  const uint8_t a[3] = {200, 100, 50}, b[3] = {200, 99, 52}, c[3] = {200, 102, 48};
  q.Block(0, 0, 60, 8, b);
  q.Block(0, 8, 60, 16, a);
  q.Block(0, 16, 60, 24, c);
  const Scan t = ScanPage(q);
  EXPECT_EQ(20, t.hue);
  EXPECT_EQ(75, t.sat);
  EXPECT_EQ(78, t.val);
  const uint8_t mid[3] = {128, 128, 128};
  const Scan g = ScanPage(RgbPage(40, 30, mid));
  EXPECT_LE(g.sat, 5);
  EXPECT_EQ(1, g.val);
}

TEST(AutoColor, Thresholds) {
  struct Case {
    int32_t T, sat, val;
    bool adaptive;
    AcThresholds expected;
  };
  const Case cases[] = {
      {37, 30, 50, false, {0, 25, 50, 20, 50, 20}},
      {37, 30, 65, false, {0, 25, 50, 15, 50, 15}},
      {20, 30, 50, false, {0, 10, 33, 10, 33, 10}},
      {90, 30, 50, false, {0, 78, 100, 73, 100, 73}},
      {37, 30, 50, true, {20, 25, 68, 15, 48, 32}},
      {20, 10, 10, true, {5, 10, 30, 15, 25, 15}},
      // Light, almost neutral pages keep the classic set.
      {37, 5, 75, true, {0, 25, 50, 15, 50, 15}},
      {37, 8, 85, true, {0, 25, 50, 15, 50, 15}},
      {37, 8, 75, true, {20, 25, 93, 15, 33, 57}},
  };
  for (const Case& c : cases) {
    const AcThresholds t = acThresholds(c.T, c.sat, c.val, c.adaptive);
    const AcThresholds& e = c.expected;
    EXPECT_EQ((std::vector<int32_t>{e.t, e.F, e.Vb, e.Sf, e.Sb, e.Vf}),
              (std::vector<int32_t>{t.t, t.F, t.Vb, t.Sf, t.Sb, t.Vf}))
        << c.T << " " << c.sat << " " << c.val << " " << c.adaptive;
  }
  // The centre's hue wraps around the circle, a neighbour's does not.
  const AcThresholds th = acThresholds(37, 30, 50, true);
  // d = 5 - 350 = -345 <= 20 - 360: near the hue for the centre, whose stricter test fails; a
  // neighbour takes the plain test and passes.
  const AcRecord wrapped{350, 30, 40};
  EXPECT_FALSE(acRecordPasses(wrapped, 5, th, true));
  EXPECT_TRUE(acRecordPasses(wrapped, 5, th, false));
}

TEST(AutoColor, ThresholdAndArea) {
  GetProductSetting(nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(37, acColorThreshold(0));
  EXPECT_EQ(37, acColorThreshold(100));
  EXPECT_EQ(50, acColorThreshold(50));
  ASSERT_EQ(0, SetProductSetting(8, 200));
  EXPECT_EQ(117, acColorThreshold(0));
  ASSERT_EQ(0, SetProductSetting(8, 60));
  EXPECT_EQ(60, acColorThreshold(-3));
  GetProductSetting(nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(uint64_t(37 * 64), acNeededArea(37, 1000000));
  EXPECT_EQ(uint64_t(100), acNeededArea(37, 400));
}

TEST(AutoColor, Decisions) {
  const uint8_t mid[3] = {128, 128, 128};
  EXPECT_EQ(SS_NOTCOLOR, Decide(RgbPage(60, 40, mid)).status);
  // One coloured pixel on white: coloured, but weight 1 adds nothing.
  RgbPage one(60, 40, kWhite);
  one.Block(30, 20, 31, 21, kRed);
  EXPECT_EQ(0u, ScanPage(one).scan.total);
  EXPECT_EQ(SS_NOTCOLOR, Decide(one).status);
  // A solid block is colour, decided before the last row.
  RgbPage block(200, 200, kWhite);
  block.Block(20, 10, 180, 60, kRed);
  const Scan s = ScanPage(block);
  EXPECT_TRUE(s.scan.colour);
  EXPECT_LT(s.scan.rows, 200 - 4);
  const Decision d = Decide(block);
  EXPECT_EQ(0, d.result);
  EXPECT_EQ(SS_COLOR, d.status);
  EXPECT_EQ(200, int32_t(d.ni.OutImage.ImageWidth));
  // Four lines are never colour.
  EXPECT_EQ(SS_NOTCOLOR, Decide(RgbPage(60, 4, kRed)).status);
  EXPECT_EQ(SS_COLOR, Decide(RgbPage(60, 5, kRed)).status);
  // A small page needs only a quarter of its pixels: 20 x 20 of solid red (T x 64 = 2368).
  EXPECT_EQ(SS_COLOR, Decide(RgbPage(20, 20, kRed)).status);
}

TEST(AutoColor, NotColourOutputs) {
  lthResetModuleValues();
  RgbPage p(64, 32, kWhite);
  const uint8_t ink[3] = {30, 30, 30};
  p.Block(8, 8, 56, 14, ink);
  {  // gray
    NIDATA ni = ColorNi(p.w, p.h);
    ni.OutImage.OutMode = 2;
    ni.OutImage.Gray.Method = 2;
    std::vector<uint8_t> out(size_t(p.w) * p.h, 0xA5), expect(out.size());
    uint8_t* des = out.data();
    int32_t status = 0;
    EXPECT_EQ(0, AutoColor(p.rgb.data(), &des, &ni, 37, &status));
    EXPECT_EQ(SS_NOTCOLOR, status);
    NIDATA direct = ColorNi(p.w, p.h);
    Color2Gray(expect.data(), p.rgb.data(), &direct);
    EXPECT_EQ(expect, out);
  }
  {  // 1 bit, G4 TIFF, against Color2BW
    NIDATA ni = ColorNi(p.w, p.h);
    ni.OutImage.OutMode = 1;
    ni.OutImage.BW.Threshold = 128;
    ni.OutImage.BW.Compression = 1;
    std::vector<uint8_t> raster(size_t(p.w / 8) * p.h);
    Color2BW(raster.data(), p.rgb.data(), p.h, p.w * 3, p.w / 8, 128, 255, 0);
    uint8_t* des = static_cast<uint8_t*>(AllocMemory(nullptr, uint32_t(raster.size()), 0));
    int32_t status = 0;
    EXPECT_EQ(0, AutoColor(p.rgb.data(), &des, &ni, 37, &status));
    EXPECT_EQ(SS_NOTCOLOR, status);
    const uint32_t size = (uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16) |
                          (uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8) | ni.OutImage.BW.G4SizeLowByte;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.file("ac.tif"), std::vector<uint8_t>(des, des + size)));
    FreeMemory(des);
    const LibtiffG4 tiff = ReadG4File(dir.file("ac.tif"));
    ASSERT_TRUE(tiff.decoded);
    for (uint8_t& b : raster) b = uint8_t(~b);
    EXPECT_EQ(raster, tiff.strip);
  }
  {  // a failed binarisation is not coded: -1011 with the threshold's result, the buffer kept
    NIDATA ni = ColorNi(p.w, p.h);
    ni.OutImage.OutMode = 1;
    ni.OutImage.BW.ThresholdMode = 1;
    ni.OutImage.BW.Compression = 1;
    uint8_t* des = static_cast<uint8_t*>(AllocMemory(nullptr, uint32_t(p.w / 8 * p.h), 0));
    uint8_t* const given = des;
    int32_t status = 0;
    int32_t result = 0;
    {
      ScopedAllocHooks hooks;
      hooks.counts().failFrom = 3;  // AutoColor's two buffers pass, the threshold's fail
      result = AutoColor(p.rgb.data(), &des, &ni, 37, &status);
    }
    EXPECT_EQ(ERR_LOWMEMORY, result);
    EXPECT_EQ(SS_CONVERTFAILED, status);
    EXPECT_EQ(given, des);
    FreeMemory(des);
  }
}

// The mark copy is made only while debugging is on, and dumped for a colour page.
TEST(AutoColor, MarkCopyOnlyWhileDebugging) {
  RgbPage block(80, 60, kWhite);
  block.Block(10, 10, 70, 50, kRed);
  for (uint32_t level : {0u, 0x40000005u}) {
    TempDir dir;
    ScopedDebug debug(level, dir.slash());
    NIDATA ni = ColorNi(block.w, block.h);
    int32_t status = 0;
    int allocs = 0;
    {
      ScopedAllocHooks hooks;
      EXPECT_EQ(0, AutoColor(block.rgb.data(), nullptr, &ni, 37, &status));
      allocs = hooks.counts().allocs;
    }
    EXPECT_EQ(SS_COLOR, status);
    EXPECT_EQ(level ? 3 : 2, allocs);
    struct stat st;
    EXPECT_EQ(level != 0, stat(dir.file("autocolor_out.tif").c_str(), &st) == 0);
  }
}

TEST(AutoColor, EachBufferFailing) {
  RgbPage block(40, 30, kWhite);
  for (int fail = 1; fail <= 2; ++fail) {
    NIDATA ni = ColorNi(block.w, block.h);
    int32_t status = 0;
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = fail;
    EXPECT_EQ(ERR_LOWMEMORY, AutoColor(block.rgb.data(), nullptr, &ni, 37, &status));
    EXPECT_EQ(SS_LOWMEMORY, status);
  }
}

TEST(AutoColorDetection, CopiesAColourPage) {
  RgbPage block(40, 30, kWhite);
  block.Block(5, 5, 35, 25, kRed);
  NIDATA ni = ColorNi(block.w, block.h);
  ni.OutImage.ACThreshold = 37;
  std::vector<uint8_t> out(block.rgb.size(), 0);
  uint8_t* des = out.data();
  int32_t status = 0;
  EXPECT_EQ(0, AutoColorDetection(block.rgb.data(), &des, &ni, nullptr, &status));
  EXPECT_EQ(SS_COLOR, status);
  EXPECT_EQ(block.rgb, out);
  // Without an output: the decision alone.
  EXPECT_EQ(0, AutoColorDetection(block.rgb.data(), nullptr, &ni, nullptr, &status));
  EXPECT_EQ(SS_COLOR, status);
  uint8_t* none = nullptr;
  EXPECT_EQ(0, AutoColorDetection(block.rgb.data(), &none, &ni, nullptr, nullptr));
  EXPECT_EQ(nullptr, none);
  // A failing engine: -4005 with the engine's status.
  ScopedAllocHooks hooks;
  hooks.counts().failAllocs = true;
  EXPECT_EQ(ERR_DATAERROR, AutoColorDetection(block.rgb.data(), &des, &ni, nullptr, &status));
  EXPECT_EQ(SS_LOWMEMORY, status);
}

}  // namespace
