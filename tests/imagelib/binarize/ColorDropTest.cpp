// The colour drop-out and keep: the HSV rule and hue band, the four pixel routines on the swatch in
// every layout, the two workers over every combination of their settings with record snapshots and
// injected failures, and the AdvColorDrop, AdvColorKeep and AutoColorDetection refusals.
#include <sys/stat.h>
#include <tiffio.h>

#include "ColorTestUtil.h"
#include "G4TestUtil.h"
#include "TempDir.h"

namespace {

// Checks DropPixelHsv against hues worked out by hand, then DropHueBand's limits and its
// membership test. The other tests reach these two functions only through the pixel routines.
TEST(ColorDropHsv, SevenCasesAndTheBand) {
  struct Case {
    uint8_t r, g, b;
    int32_t H, S, V;
  };
  // H, S and V are integers and every division truncates, so the expected values are written as
  // the arithmetic itself. For (100, 20, 200) that is 240 + 60 x 80 / 180 = 240 + 26 = 266, S = 90
  // and V = 78. In (255, 0, 1) the term 60 x 1 / 255 truncates to 0, which leaves hue 360 instead
  // of 0, so callers have to cope with both ends of the circle.
  const Case cases[] = {
      {100, 20, 200, 240 + 60 * 80 / 180, 100 * 180 / 200, 100 * 200 / 255},  // 1
      {200, 20, 100, 360 - 60 * 80 / 180, 90, 78},                            // 2
      {255, 0, 1, 360, 100, 100},                                             // 2, hue 360 not folded
      {200, 100, 50, 60 * 50 / 150, 75, 78},                                  // 3
      {255, 0, 0, 0, 100, 100},                                               // 3, red
      {100, 200, 50, 120 - 60 * 50 / 150, 75, 78},                            // 4
      {50, 200, 100, 120 + 60 * 50 / 150, 75, 78},                            // 5
      {0, 0, 0, 0, 0, 0},                                                     // 6, black
      {128, 128, 128, 0, 0, 50},                                              // 6
      {255, 255, 255, 0, 0, 100},                                             // 6
      {50, 100, 200, 240 - 60 * 50 / 150, 75, 78},                            // 7
      {0, 0, 255, 240, 100, 100},                                             // 7, blue
  };
  for (const Case& c : cases) {
    const DropHsv h = DropPixelHsv(c.r, c.g, c.b);
    EXPECT_EQ(c.H, h.H) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(c.S, h.S) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(c.V, h.V) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // The step of 17 lands on both 0 and 255, so black and white are among the 16 grays. A gray has
  // no hue, and the rule gives it H 0 and S 0, which makes it look like red to a test on hue
  // alone.
  for (int v = 0; v < 256; v += 17) {
    const DropHsv h = DropPixelHsv(uint8_t(v), uint8_t(v), uint8_t(v));
    EXPECT_EQ(0, h.H);
    EXPECT_EQ(0, h.S);
  }
  // Low hues are shifted by 360 before the comparison, and these cases fix where that ends: 10
  // fails in [5, 45] because it is compared as 370, while 20 passes and so is compared as it is.
  const DropBand b25 = DropHueBand(25, 20);
  EXPECT_EQ(5, b25.lo);
  EXPECT_EQ(45, b25.hi);
  EXPECT_FALSE(b25.Holds(10));  // compared as 370: not a circular distance
  EXPECT_TRUE(b25.Holds(20) && b25.Holds(45) && b25.Holds(25));
  // The low limit 10 - 20 = -10 becomes 350 and the high one 370 + 20 = 390. Hue 19 passes as 379.
  // Hue 25 is refused although 385 would fit, because it is no longer among the shifted hues.
  const DropBand b10 = DropHueBand(10, 20);
  EXPECT_EQ(350, b10.lo);
  EXPECT_EQ(390, b10.hi);
  for (int h = 0; h <= 19; ++h) EXPECT_TRUE(b10.Holds(h)) << h;
  for (int h = 350; h <= 360; ++h) EXPECT_TRUE(b10.Holds(h)) << h;
  EXPECT_FALSE(b10.Holds(25));
  EXPECT_FALSE(b10.Holds(349));
}

// One setting of the gray routines with the seven bytes it must give. The field level goes to
// BackgroundLevel, fill to BackgroundColor, and dr, dg, db with the tolerance form the custom
// colour that mode 4 uses.
struct GrayRoutineCase {
  const char* name;
  bool keep;
  uint8_t mode, level, fill, dr, dg, db, tolerance;
  uint8_t expected[kSwatchSize];
};

// Lumas of the swatch: 76, 153, 25, 0, 128, 255, 85.
TEST(ColorDropRoutines, GrayOnTheSwatch) {
  // The raw rows are custom primaries with tolerance 0. They return the plain channel and ignore
  // the level: their level is 0, yet black stays 0, whereas level 0 turns the whole swatch to 255
  // in the plain rows. In the red rows with tolerance 20 the seventh pixel (255, 0, 85) has hue
  // 360 - 60 x 85 / 255 = 340, exactly the band's lower limit, so it is dropped or kept together
  // with red. No swatch pixel has hue 30, so the orange row returns the plain lumas.
  const GrayRoutineCase cases[] = {
      {"plain", false, 0, 255, 255, 0, 0, 0, 0, {76, 153, 25, 0, 128, 255, 85}},
      {"plain, level 0", false, 0, 0, 255, 0, 0, 0, 0, {255, 255, 255, 255, 255, 255, 255}},
      {"red channel", false, 1, 255, 255, 0, 0, 0, 0, {255, 153, 25, 0, 128, 255, 255}},
      {"red channel, level 0", false, 1, 0, 255, 0, 0, 0, 0, {255, 255, 255, 255, 255, 255, 255}},
      {"green channel", false, 2, 255, 255, 0, 0, 0, 0, {76, 255, 25, 0, 128, 255, 85}},
      {"blue channel", false, 3, 255, 255, 0, 0, 0, 0, {76, 153, 255, 0, 128, 255, 85}},
      {"mode 7 acts as blue", false, 7, 255, 255, 0, 0, 0, 0, {76, 153, 255, 0, 128, 255, 85}},
      {"keep, red channel", true, 1, 255, 255, 0, 0, 0, 0, {255, 153, 25, 0, 128, 255, 255}},
      {"custom red, raw", false, 4, 0, 255, 255, 0, 0, 0, {255, 0, 0, 0, 128, 255, 255}},
      {"custom green, raw", false, 4, 0, 255, 0, 255, 0, 0, {0, 255, 0, 0, 128, 255, 0}},
      {"custom blue, raw", false, 4, 0, 255, 0, 0, 255, 0, {0, 0, 255, 0, 128, 255, 85}},
      {"keep custom blue, raw", true, 4, 0, 255, 0, 0, 255, 0, {0, 0, 255, 0, 128, 255, 85}},
      // Red with tolerance 20: band [340, 380]; every gray has hue 0 and lies in it.
      {"drop red", false, 4, 255, 200, 255, 0, 0, 20, {200, 153, 25, 200, 200, 200, 200}},
      {"drop gray keeps the dark", false, 4, 255, 200, 128, 128, 128, 20, {200, 153, 25, 0, 128, 200, 200}},
      {"keep red", true, 4, 255, 200, 255, 0, 0, 20, {76, 200, 200, 0, 128, 255, 85}},
      // Fully saturated orange without tolerance: the HSV rule with band [30, 30].
      {"orange without tolerance", false, 4, 255, 200, 255, 128, 0, 0, {76, 153, 25, 0, 128, 255, 85}},
  };
  // The expected bytes do not depend on the layout: the same colours stored as RGB, RGBX and XRGB
  // must give the same output.
  for (uint8_t layout : {4, 8, 16})
    for (const GrayRoutineCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " layout " + std::to_string(layout));
      NIDATA ni = SwatchNi(layout);
      NIOutGray& g = ni.OutImage.Gray;
      g.ColorFilter = c.mode;
      g.DropThreshold = 50;
      g.BackgroundLevel = c.level;
      g.BackgroundColor = c.fill;
      g.DropR = c.dr, g.DropG = c.dg, g.DropB = c.db, g.DropTolerance = c.tolerance;
      const std::vector<uint8_t> row = SwatchRow(layout);
      // One byte more than the routine may write. The last one must still hold 0xA5 afterwards,
      // which catches a write past the row.
      std::vector<uint8_t> out(kSwatchSize + 1, 0xA5);
      // The record is compared byte for byte after the call, since the routines may read their
      // settings from it but must not change any of them.
      const NIDATA before = ni;
      EXPECT_EQ(0, (c.keep ? KeepOnGray : DropOutGray)(row.data(), out.data(), &ni));
      EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
      EXPECT_EQ(std::vector<uint8_t>(c.expected, c.expected + kSwatchSize),
                std::vector<uint8_t>(out.begin(), out.begin() + kSwatchSize));
      EXPECT_EQ(0xA5, out[kSwatchSize]);
    }
}

// One setting of the black and white routines. The swatch fills only seven bits, so the eighth bit
// of the expected byte is padding and is white in each row of the table.
struct BWRoutineCase {
  const char* name;
  bool keep;
  uint8_t mode, threshold, dr, dg, db, tolerance;
  uint8_t expected;  // the 7 swatch bits and the padded eighth, a set bit white
};

TEST(ColorDropRoutines, BWOnTheSwatch) {
  // In the plain row the lumas 76, 153, 25, 0, 128, 255, 85 against 128 give the bits 0, 1, 0, 0,
  // 1, 1, 0, and with the white padding bit that is 0x4D; 128 itself counts as white. The red
  // channel gives 0x8F, where green is black although the gray routine leaves green at 153 in that
  // mode. In the rows with a tolerance the threshold is on the percent scale of V: 100 x 128 / 255
  // = 50, while 1 and 2 both truncate to 0 and make the byte all white.
  const BWRoutineCase cases[] = {
      {"plain", false, 0, 128, 0, 0, 0, 0, 0x4D},
      {"red channel", false, 1, 128, 0, 0, 0, 0, 0x8F},
      {"keep, red channel", true, 1, 128, 0, 0, 0, 0, 0x8F},
      // T' = 50 against the value.
      {"drop red", false, 4, 128, 255, 0, 0, 20, 0xE7},
      {"keep red", true, 4, 128, 255, 0, 0, 20, 0x61},
      {"custom red, raw", false, 4, 128, 255, 0, 0, 0, 0x8F},
      {"drop red, threshold 0", false, 4, 0, 255, 0, 0, 20, 0xFF},
      {"drop red, threshold 1", false, 4, 1, 255, 0, 0, 20, 0xFF},
      {"keep red, threshold 2", true, 4, 2, 255, 0, 0, 20, 0xFF},
  };
  for (uint8_t layout : {4, 8, 16})
    for (const BWRoutineCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " layout " + std::to_string(layout));
      NIDATA ni = SwatchNi(layout);
      NIOutBW& bw = ni.OutImage.BW;
      bw.ColorFilter = c.mode;
      bw.DropThreshold = 50;
      bw.Threshold = c.threshold;
      // Seven pixels need one byte. The second byte of out is the guard that a longer write would
      // change.
      bw.BytesPerLine = 1;
      bw.DropR = c.dr, bw.DropG = c.dg, bw.DropB = c.db, bw.DropTolerance = c.tolerance;
      const std::vector<uint8_t> row = SwatchRow(layout);
      uint8_t out[2] = {0xA5, 0xA5};
      EXPECT_EQ(0, (c.keep ? KeepOnBW : DropOutBW)(row.data(), out, &ni));
      EXPECT_EQ(c.expected, out[0]);
      EXPECT_EQ(0xA5, out[1]);
    }
}

// Channel modes: keep and drop give the same bytes on a page of many colours.
TEST(ColorDropRoutines, KeepEqualsDropInChannelModes) {
  std::vector<uint8_t> page(64 * 3);
  // The bytes wrap at 256 and the second term changes once per pixel, so the 64 pixels cover many
  // mixes of the three channels.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 37 + (i / 3) * 11);
  // Mode 9 stands for values above the custom mode 4, which have to act as a channel mode in both
  // routines as well.
  for (uint8_t mode : {1, 2, 3, 9}) {
    NIDATA ni = ColorNi(64, 1);
    ni.OutImage.Gray.ColorFilter = ni.OutImage.BW.ColorFilter = mode;
    ni.OutImage.Gray.DropThreshold = ni.OutImage.BW.DropThreshold = 30;
    ni.OutImage.Gray.BackgroundLevel = 200;
    ni.OutImage.BW.Threshold = 100;
    std::vector<uint8_t> a(64), b(64), c(8), d(8);
    DropOutGray(page.data(), a.data(), &ni);
    KeepOnGray(page.data(), b.data(), &ni);
    DropOutBW(page.data(), c.data(), &ni);
    KeepOnBW(page.data(), d.data(), &ni);
    EXPECT_EQ(a, b) << int(mode);
    EXPECT_EQ(c, d) << int(mode);
  }
}

// Source rows wider than the output are cut, narrower ones padded with 255; the next row starts
// BytesPerLine after the last.
TEST(ColorDropRoutines, RowGeometry) {
  // The swatch is 7 RGB pixels, 21 bytes, which is the source BytesPerLine of both records below.
  // Output widths 4 and 10 then lie on either side of the source width.
  const std::vector<uint8_t> row = SwatchRow(4);
  std::vector<uint8_t> two(row);
  two.insert(two.end(), row.rbegin(), row.rend());  // second row: the swatch reversed byte-wise
  {
    NIDATA ni = ColorNi(4, 2, 300, 21);
    std::vector<uint8_t> out(8, 0xA5);
    DropOutGray(two.data(), out.data(), &ni);
    // The second row begins with the seventh pixel (255, 0, 85) read backwards as (85, 0, 255),
    // whose luma is 510 / 10 = 51. Stepping by the 12 bytes that were used, instead of by 21,
    // would start it inside the first row.
    EXPECT_EQ((std::vector<uint8_t>{76, 153, 25, 0, (3 * 85 + 0 + 255) / 10, 255, 128, 0}), out);
  }
  {
    NIDATA ni = ColorNi(10, 2, 300, 21);
    std::vector<uint8_t> out(20, 0xA5);
    DropOutGray(two.data(), out.data(), &ni);
    EXPECT_EQ((std::vector<uint8_t>{76, 153, 25, 0, 128, 255, 85, 255, 255, 255}),
              std::vector<uint8_t>(out.begin(), out.begin() + 10));
    // The second output row starts at 10 and has its seven pixels at 10 to 16, so 17 to 19 are its
    // padding.
    EXPECT_EQ(255, out[17]);
    EXPECT_EQ(255, out[19]);
  }
}

TEST(ColorDropRoutines, BWWithoutWorkingImage) {
  const std::vector<uint8_t> row = SwatchRow(4);
  for (bool keep : {false, true}) {
    NIDATA ni = SwatchNi(4);
    ni.OutImage.BW.BytesPerLine = 1;
    uint8_t out[1] = {0xA5};
    ScopedAllocHooks hooks;
    // With every allocation refused the routine must report low memory before it writes a pixel,
    // so the guard value in out survives.
    hooks.counts().failAllocs = true;
    EXPECT_EQ(ERR_LOWMEMORY, (keep ? KeepOnBW : DropOutBW)(row.data(), out, &ni));
    EXPECT_EQ(0xA5, out[0]);
  }
}

// ---- Workers ----

// A small page of colour bands with dark text-like bars across them.
std::vector<uint8_t> WorkerPage(int32_t w, int32_t h) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 3];
      // Bars fill rows 4 to 7 of every 12 and are broken by a gap of 3 columns in every 12. Row 0
      // is therefore free of bars, which the checks on the first output byte rely on.
      const bool bar = (y / 4) % 3 == 1 && (x / 3) % 4 != 0;
      // Three equal bands from left to right: red, near white and blue. At width 48 they begin at
      // columns 0, 16 and 32.
      const int band = x * 3 / w;
      const uint8_t c[3][3] = {{230, 40, 50}, {240, 238, 230}, {50, 60, 200}};
      for (int k = 0; k < 3; ++k) q[k] = bar ? uint8_t(20 + k * 3) : c[band][k];
    }
  return p;
}

// What a worker call left behind. The status starts at 0x7777, so a later check for 0 proves that
// the worker wrote it.
struct WorkerRun {
  int32_t result = 0, status = 0x7777;
  NIDATA ni;
  std::vector<uint8_t> out;
};

// Runs one worker on a copy of the record, so the caller can compare its own record with the
// returned one. The keep worker gets the address of the buffer pointer and may replace the buffer;
// the drop worker gets the pointer by value and cannot.
WorkerRun RunWorker(bool keep, const std::vector<uint8_t>& page, const NIDATA& record, size_t outSize) {
  WorkerRun r;
  r.ni = record;
  LibraryBuffer out(outSize);
  uint8_t* p = out.p;
  r.result = keep ? DoAdvColorKeep(page.data(), &out.p, &r.ni, &r.status)
                  : DoAdvColorDrop(page.data(), p, &r.ni, &r.status);
  // A G4-coded output replaced the buffer: only its code is there.
  const size_t coded = (size_t(r.ni.OutImage.BW.G4SizeHighByte) << 16) |
                       (size_t(r.ni.OutImage.BW.G4SizeMedianByte) << 8) | r.ni.OutImage.BW.G4SizeLowByte;
  // An unchanged pointer means a raster, and the whole buffer is copied, including bytes the
  // worker did not touch. After a replacement, the length comes from the three G4 size bytes,
  // which are put together as one 24-bit number.
  r.out.assign(out.p, out.p + (out.p != p ? std::min(coded, outSize) : outSize));
  return r;
}

TEST(ColorDropWorkers, EveryCombination) {
  lthResetModuleValues();
  const int32_t W = 48, H = 24;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  for (bool keep : {false, true})
    for (uint8_t outMode : {0, 1, 2, 3})
      for (uint8_t thresholdMode : {0, 1})
        for (uint8_t advDrop : {0, 1})
          for (uint8_t method : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message()
                         << "keep " << keep << " out " << int(outMode) << " threshold " << int(thresholdMode)
                         << " adv " << int(advDrop) << " method " << int(method));
            NIDATA ni = ColorNi(W, H, 200);
            ni.OutImage.OutMode = outMode;
            ni.OutImage.BW.ThresholdMode = thresholdMode;
            ni.OutImage.BW.AdvDrop = ni.OutImage.Gray.AdvDrop = advDrop;
            ni.OutImage.Gray.Method = method;
            ni.OutImage.BW.ColorFilter = ni.OutImage.Gray.ColorFilter = 1;
            ni.OutImage.BW.DropThreshold = ni.OutImage.Gray.DropThreshold = 60;
            // Cleared so that the checks below see the size the worker writes. With output mode 0
            // the width must remain 0.
            ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = 0;
            const WorkerRun r = RunWorker(keep, page, ni, size_t(W) * H);
            EXPECT_EQ(0, r.result);
            EXPECT_EQ(0, r.status);
            ExpectWorkerRecord(ni, r.ni);
            if (outMode == 0) {
              EXPECT_EQ(std::vector<uint8_t>(size_t(W) * H, 0xA5), r.out);
              EXPECT_EQ(0, int32_t(r.ni.OutImage.ImageWidth));
              continue;
            }
            // Output mode 3 has both bits set and counts as gray. Only mode 1 gives a black and
            // white raster, whose width is reported rounded up to whole bytes.
            const bool gray = outMode & 2;
            EXPECT_EQ(gray ? W : (W + 7) / 8 * 8, int32_t(r.ni.OutImage.ImageWidth));
            EXPECT_EQ(H, int32_t(r.ni.OutImage.ImageHeight));
            if (!gray) {
              // The red band is dropped (or kept as white in the channel modes); the bars stay black.
              const uint8_t* row = &r.out[size_t(5) * ((W + 7) / 8)];  // a bar row
              // Byte 1 of row 5 covers columns 8 to 15: columns 8 to 11 and column 15 are bar, 12
              // to 14 are gap. The bits are therefore mixed, and the test only asks that some are
              // black. Byte 0 of row 0 lies wholly in the red band, above the first bar.
              EXPECT_NE(0xFF, row[1]) << "the bars are black";
              EXPECT_EQ(0xFF, r.out[0]) << "the red band's first pixels are white";
              continue;
            }
            // Gray output equals the worker's routine or the plain gray, then the enhancement.
            NIDATA direct = ni;
            // The worker sets the height itself, but this direct call goes around it and the
            // record still holds the 0 from above.
            direct.OutImage.ImageHeight = H;
            std::vector<uint8_t> expect(size_t(W) * H);
            if (advDrop)
              (keep ? KeepOnGray : DropOutGray)(page.data(), expect.data(), &direct);
            else
              Color2Gray(expect.data(), page.data(), &direct);
            // The keep worker's gray is compared for all three methods, so it must come out
            // without enhancement. The drop worker's gray is compared only for method 2.
            if (!keep && method != 2) continue;  // enhanced: checked against the engines below
            EXPECT_EQ(expect, std::vector<uint8_t>(r.out.begin(), r.out.begin() + W * H));
          }
}

// Both bits give the gray page only, the same bytes as the gray bit alone.
TEST(ColorDropWorkers, BothBitsGiveTheGrayPage) {
  const int32_t W = 32, H = 16;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  for (bool keep : {false, true}) {
    NIDATA ni = ColorNi(W, H, 200);
    ni.OutImage.Gray.Method = 0;
    // The two runs share one record and differ only in the output mode, so a difference in bytes
    // can come only from the extra black and white bit.
    ni.OutImage.OutMode = 2;
    const WorkerRun a = RunWorker(keep, page, ni, size_t(W) * H);
    ni.OutImage.OutMode = 3;
    const WorkerRun b = RunWorker(keep, page, ni, size_t(W) * H);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(W, int32_t(b.ni.OutImage.ImageWidth));
  }
}

// The drop worker's document enhancement is GrayDocument on the converted gray, run on the gray
// description; the photo one goes through the tone step.
TEST(ColorDropWorkers, DropEnhancementByMethod) {
  const int32_t W = 32, H = 16;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  NIDATA ni = ColorNi(W, H, 200);
  ni.OutImage.Gray.Method = 0;
  const WorkerRun r = RunWorker(false, page, ni, size_t(W) * H);
  NIDATA gray = ni;
  std::vector<uint8_t> expect(size_t(W) * H);
  Color2Gray(expect.data(), page.data(), &gray);
  // By now the data is one gray byte per pixel, so the input description has to say so before
  // GrayDocument runs on it. With the colour description still in place the rows would be taken as
  // three bytes per pixel.
  gray.InImage.ScanMode = 2, gray.InImage.BitsPerPixel = 8, gray.InImage.Channels = 1,
  gray.InImage.BytesPerLine = W;
  GrayDocument(expect.data(), expect.data(), &gray, 0, 100, 100, 100);
  EXPECT_EQ(expect, r.out);
}

// A tone step that reports failure through its nonzero result and leaves the pixels alone.
int32_t FailingTone(uint8_t*, const uint8_t*, uint32_t, uint32_t) { return 1; }

TEST(ColorDropWorkers, PhotoToneFailure) {
  const int32_t W = 16, H = 8;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  NIDATA ni = ColorNi(W, H, 200);
  ni.OutImage.Gray.Method = 1;
  SetGrayPhotoToneSeam(&FailingTone);
  const WorkerRun r = RunWorker(false, page, ni, size_t(W) * H);
  // The seam is global, so it is reset before the checks and later tests do not meet the failing
  // tone step.
  SetGrayPhotoToneSeam(nullptr);
  EXPECT_EQ(ERR_DATAERROR, r.result);
  // This failure shows only in the return value. The status is written as 0, unlike the low memory
  // cases, which set both.
  EXPECT_EQ(0, r.status);
  ExpectWorkerRecord(ni, r.ni);
}

TEST(ColorDropWorkers, MissingOutputBuffer) {
  const std::vector<uint8_t> page = WorkerPage(8, 8);
  NIDATA ni = ColorNi(8, 8);
  int32_t status = 0;
  EXPECT_EQ(ERR_LOWMEMORY, DoAdvColorDrop(page.data(), nullptr, &ni, &status));
  EXPECT_EQ(SS_LOWMEMORY, status);
  uint8_t* none = nullptr;
  // Cleared again so that the next check sees the keep worker's own status and not the one left by
  // the drop worker.
  status = 0;
  EXPECT_EQ(ERR_LOWMEMORY, DoAdvColorKeep(page.data(), &none, &ni, &status));
  EXPECT_EQ(SS_LOWMEMORY, status);
  // Both pointers are null: the error must still be returned without writing through the missing
  // status pointer.
  EXPECT_EQ(ERR_LOWMEMORY, DoAdvColorKeep(page.data(), nullptr, &ni, nullptr));
}

// An allocation failing at each place in turn: -4001/-1012 with the record restored, never a leak.
TEST(ColorDropWorkers, EachAllocationFailing) {
  lthResetModuleValues();
  const int32_t W = 40, H = 24;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  for (bool keep : {false, true})
    for (uint8_t thresholdMode : {0, 1})
      for (uint8_t compression : {0, 1}) {
        NIDATA ni = ColorNi(W, H, 200);
        ni.OutImage.OutMode = 1;
        ni.OutImage.BW.ThresholdMode = thresholdMode;
        ni.OutImage.BW.AdvDrop = 1;
        ni.OutImage.BW.ColorFilter = 4;
        // The colour of the page's red band. Its hue is 360 - 60 x 10 / 190 = 357, and the nonzero
        // tolerance selects the hue band instead of a raw channel.
        ni.OutImage.BW.DropR = 230, ni.OutImage.BW.DropG = 40, ni.OutImage.BW.DropB = 50;
        ni.OutImage.BW.DropTolerance = 15;
        ni.OutImage.BW.Threshold = 128;
        ni.OutImage.BW.Compression = compression;
        int failures = 0;
        // Each round fails exactly one allocation, one later than the round before. The first
        // round that succeeds ends the loop, because the failing number then lies beyond what the
        // worker allocates. The limit of 40 stops a worker that never succeeds.
        for (int fail = 2;; ++fail) {  // allocation 1 is the test's output buffer
          SCOPED_TRACE(::testing::Message()
                       << "keep " << keep << " mode " << int(thresholdMode) << " fail " << fail);
          WorkerRun r;
          {
            ScopedAllocHooks hooks;
            hooks.counts().failOnly = fail;
            r = RunWorker(keep, page, ni, size_t(W) * H / 8);
          }
          // The record is checked in the successful round too, so its restoring does not depend on
          // how the call ended.
          ExpectWorkerRecord(ni, r.ni);
          if (r.result == 0) break;
          ++failures;
          EXPECT_EQ(ERR_LOWMEMORY, r.result);
          EXPECT_EQ(SS_LOWMEMORY, r.status);
          ASSERT_LT(fail, 40);
        }
        // The BW routine's working image, or the dynamic path's four buffers and more.
        EXPECT_GE(failures, thresholdMode ? 3 : 1);
      }
}

// The keep worker's dynamic output with G4: the TIFF comes back through the caller's pointer (the
// old buffer freed once, ASan watching) and libtiff decodes the raster the threshold made.
TEST(ColorDropWorkers, KeepCodesTheDynamicPage) {
  lthResetModuleValues();
  const int32_t W = 64, H = 32;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  NIDATA ni = ColorNi(W, H, 200);
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.ColorFilter = 1;
  ni.OutImage.BW.AdvDrop = 1;
  ni.OutImage.BW.DropThreshold = 60;
  // The same settings without compression give the reference raster that the decoded page is
  // compared with.
  const WorkerRun raster = RunWorker(true, page, ni, size_t(W / 8) * H);
  ASSERT_EQ(0, raster.result);
  ni.OutImage.BW.Compression = 1;
  NIDATA coded = ni;
  // The buffer has to come from the library's allocator, because the worker frees it and hands
  // back another one that the test frees in turn.
  uint8_t* out = static_cast<uint8_t*>(AllocMemory(nullptr, W / 8 * H, 0));
  // Kept only to compare addresses. After the call this memory has been freed, so it must not be
  // read.
  uint8_t* const given = out;
  int32_t status = 0x7777;
  ASSERT_EQ(0, DoAdvColorKeep(page.data(), &out, &coded, &status));
  EXPECT_EQ(0, status);
  ASSERT_NE(given, out);
  const uint32_t size = (uint32_t(coded.OutImage.BW.G4SizeHighByte) << 16) |
                        (uint32_t(coded.OutImage.BW.G4SizeMedianByte) << 8) | coded.OutImage.BW.G4SizeLowByte;
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.file("keep.tif"), std::vector<uint8_t>(out, out + size)));
  FreeMemory(out);
  const LibtiffG4 tiff = ReadG4File(dir.file("keep.tif"));
  ASSERT_TRUE(tiff.decoded);
  EXPECT_EQ(uint32_t(W), tiff.width);
  // In the raster a set bit is white, while the decoded strip has the opposite polarity, so the
  // reference is inverted before the comparison.
  std::vector<uint8_t> inverted(raster.out);
  for (uint8_t& b : inverted) b = uint8_t(~b);
  EXPECT_EQ(inverted, tiff.strip);
}

// ---- Export refusals ----

struct ExportRefusal {
  const char* name;
  int which;  // 0 AdvColorDrop, 1 AdvColorKeep, 2 AutoColorDetection
  bool nullSrc, nullNi;
  uint8_t scanMode, bits;
  int32_t bytesPerLine;
  MSGOut result;
  int32_t status;
};

// Gives the three exports one call form so that a single table can drive them. Their fourth
// argument is null throughout.
MSGOut CallExport(int which, const uint8_t* src, uint8_t** ppDes, NIDATA* pNi, int32_t* pStatus) {
  if (which == 0) return AdvColorDrop(src, ppDes, pNi, nullptr, pStatus);
  if (which == 1) return AdvColorKeep(src, ppDes, pNi, nullptr, pStatus);
  return AutoColorDetection(src, ppDes, pNi, nullptr, pStatus);
}

TEST(ColorExports, Refusals) {
  // The page is 16 pixels wide, so an RGB row needs 48 bytes and 47 is one too few. The rows with
  // depth 32 set 64 bytes per line, enough for 16 pixels of 4 bytes, so that the depth is what
  // gets refused and not the row length. A missing record gives a different status in the
  // detection than in the other two.
  const ExportRefusal cases[] = {
      {"drop, no page", 0, true, false, 4, 24, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"keep, no page", 1, true, false, 4, 24, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"detect, no page", 2, true, false, 4, 24, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"drop, no record", 0, false, true, 4, 24, 0, ERR_BADVALUE, SS_NULLPOINTER},
      {"keep, no record", 1, false, true, 4, 24, 0, ERR_BADVALUE, SS_NULLPOINTER},
      {"detect, no record", 2, false, true, 4, 24, 0, ERR_BADVALUE, SS_ILLEGALDATA},
      {"drop, gray mode", 0, false, false, 2, 24, 0, ERR_BADVALUE, SS_NOTCOLORINPUT},
      {"keep, mode 3", 1, false, false, 3, 24, 0, ERR_BADVALUE, SS_NOTCOLORINPUT},
      {"detect, mode 0", 2, false, false, 0, 24, 0, ERR_BADVALUE, SS_NOTCOLORINPUT},
      {"drop, depth 32", 0, false, false, 4, 32, 64, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"keep, depth 8", 1, false, false, 8, 8, 0, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"detect, depth 32", 2, false, false, 16, 32, 64, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"drop, short rows", 0, false, false, 4, 24, 47, ERR_BADVALUE, SS_ILLEGALDATA},
      {"keep, short rows", 1, false, false, 4, 24, 47, ERR_BADVALUE, SS_ILLEGALDATA},
      {"detect, short rows", 2, false, false, 4, 24, 47, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  const std::vector<uint8_t> page(4096, 128);
  for (const ExportRefusal& c : cases)
    for (bool withStatus : {true, false}) {
      SCOPED_TRACE(c.name);
      NIDATA ni = ColorNi(16, 8);
      ni.InImage.ScanMode = c.scanMode;
      ni.InImage.BitsPerPixel = c.bits;
      if (c.bytesPerLine) ni.InImage.BytesPerLine = c.bytesPerLine;
      // A refused call must change neither the record nor the output; both are compared whole
      // after it.
      const NIDATA before = ni;
      std::vector<uint8_t> out(16 * 8 * 3, 0xA5);
      uint8_t* des = out.data();
      int32_t status = 0x7777;
      EXPECT_EQ(c.result, CallExport(c.which, c.nullSrc ? nullptr : page.data(), &des,
                                     c.nullNi ? nullptr : &ni, withStatus ? &status : nullptr));
      if (withStatus) {
        EXPECT_EQ(c.status, status);
      }
      EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
      EXPECT_EQ(std::vector<uint8_t>(16 * 8 * 3, 0xA5), out);
    }
}

// The keep export turns a plain filter into a custom colour and leaves it in the record.
TEST(ColorExports, KeepTurnsFiltersIntoColours) {
  const std::vector<uint8_t> page = WorkerPage(16, 8);
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (uint8_t filter : {1, 2, 3, 0})
    for (uint8_t outMode : {1, 2}) {
      NIDATA ni = ColorNi(16, 8);
      ni.OutImage.OutMode = outMode;
      ni.OutImage.BW.ColorFilter = ni.OutImage.Gray.ColorFilter = filter;
      ni.OutImage.BW.Threshold = 128;
      std::vector<uint8_t> out(16 * 8, 0);
      uint8_t* des = out.data();
      int32_t status = 0x7777;
      ASSERT_EQ(0, AdvColorKeep(page.data(), &des, &ni, nullptr, &status));
      const NIOutBW& bw = ni.OutImage.BW;
      const NIOutGray& g = ni.OutImage.Gray;
      // Output mode 1 works on the BW group and mode 2 on the Gray group, so the fields are read
      // from the group that the call should have changed.
      const uint8_t changed[4] = {outMode == 1 ? bw.ColorFilter : g.ColorFilter,
                                  outMode == 1 ? bw.DropR : g.DropR, outMode == 1 ? bw.DropG : g.DropG,
                                  outMode == 1 ? bw.DropB : g.DropB};
      EXPECT_EQ(1, outMode == 1 ? bw.AdvDrop : g.AdvDrop);
      // Without a filter there is no colour to set, and colours[filter - 1] would be read before
      // its start. AdvDrop is expected to be 1 even so, which is why its check comes first.
      if (filter == 0) {
        EXPECT_EQ(0, changed[0]);
        continue;
      }
      EXPECT_EQ(4, changed[0]);
      EXPECT_EQ(0, memcmp(changed + 1, colours[filter - 1], 3));
      EXPECT_EQ(20, outMode == 1 ? bw.DropTolerance : g.DropTolerance);
      // The other group is left alone.
      EXPECT_EQ(filter, outMode == 1 ? g.ColorFilter : bw.ColorFilter);
    }
}

// A failed dynamic threshold is not coded: the export reports the failure, the buffer stays.
TEST(ColorExports, DropCodesOnlyAFinishedPage) {
  lthResetModuleValues();
  const int32_t W = 32, H = 16;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  NIDATA ni = ColorNi(W, H, 200);
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.Compression = 2;
  // Allocated before the hooks are installed, so it is not among the allocations they count or
  // fail.
  uint8_t* out = static_cast<uint8_t*>(AllocMemory(nullptr, W / 8 * H, 0));
  uint8_t* const given = out;
  int32_t status = 0;
  {
    ScopedAllocHooks hooks;
    hooks.counts().failFrom = 2;  // the working image and everything after
    EXPECT_EQ(ERR_LOWMEMORY, AdvColorDrop(page.data(), &out, &ni, nullptr, &status));
  }
  EXPECT_EQ(SS_LOWMEMORY, status);
  // The failed call must leave the caller's pointer as it was, since the caller still owns the
  // buffer and frees it next.
  EXPECT_EQ(given, out);
  FreeMemory(out);
  // And a finished page is coded as bare G4 in a new buffer.
  out = static_cast<uint8_t*>(AllocMemory(nullptr, W / 8 * H, 0));
  NIDATA ok = ColorNi(W, H, 200);
  ok.OutImage.OutMode = 1;
  ok.OutImage.BW.ThresholdMode = 1;
  ok.OutImage.BW.Compression = 2;
  EXPECT_EQ(0, AdvColorDrop(page.data(), &out, &ok, nullptr, &status));
  EXPECT_EQ(0, status);
  // The high byte is left out of the sum: a 32 x 16 page holds 64 bytes as a raster, and its code
  // needs only the lower bytes.
  EXPECT_GT(ok.OutImage.BW.G4SizeLowByte + ok.OutImage.BW.G4SizeMedianByte, 0);
  FreeMemory(out);
}

// The dumps: the source and the output of each export, the working images of the dynamic path;
// no output dump after a failure.
TEST(ColorExports, Dumps) {
  lthResetModuleValues();
  const int32_t W = 32, H = 16;
  const std::vector<uint8_t> page = WorkerPage(W, H);
  auto exists = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  };
  for (bool keep : {false, true}) {
    // A new folder for each export, so that the working images dumped by the first cannot satisfy
    // the checks of the second. It is declared before the debug setting and so is removed only
    // after that has been restored.
    TempDir dir;
    ScopedDebug debug(0x40000005u, dir.slash());
    NIDATA ni = ColorNi(W, H, 200);
    ni.OutImage.OutMode = 1;
    ni.OutImage.BW.ThresholdMode = 1;
    std::vector<uint8_t> out(size_t(W) * H, 0);
    uint8_t* des = out.data();
    int32_t status = 0;
    ASSERT_EQ(0, (keep ? AdvColorKeep : AdvColorDrop)(page.data(), &des, &ni, nullptr, &status));
    const std::string name = keep ? "AdvColorKeep" : "AdvColorDrop";
    EXPECT_TRUE(exists(dir.file(name + "_in.tif")));
    EXPECT_TRUE(exists(dir.file(name + "_out.tif")));
    EXPECT_TRUE(exists(dir.file("dropgray_out.tif")));
    EXPECT_TRUE(exists(dir.file("dropdoc_out.tif")));
    // Reading the dump back shows that it is a TIFF file of the page's width and not merely a file
    // with the right name.
    const LibtiffG4 dumped = ReadG4File(dir.file(name + "_out.tif"));
    EXPECT_TRUE(dumped.opened);
    EXPECT_EQ(uint32_t(W), dumped.width);
  }
  TempDir dir;
  ScopedDebug debug(0x40000005u, dir.slash());
  NIDATA ni = ColorNi(W, H, 200);
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.BytesPerLine = 1;  // narrower than the page: the failed call's size fields say more
  // One byte for each of the 16 rows, which matches the narrowed BytesPerLine; the 32 pixels of a
  // full row would need 4.
  std::vector<uint8_t> out(size_t(H), 0);
  uint8_t* des = out.data();
  int32_t status = 0;
  ScopedAllocHooks hooks;
  hooks.counts().failAllocs = true;
  EXPECT_EQ(ERR_LOWMEMORY, AdvColorDrop(page.data(), &des, &ni, nullptr, &status));
  EXPECT_FALSE(exists(dir.file("AdvColorDrop_out.tif")));
}

}  // namespace
