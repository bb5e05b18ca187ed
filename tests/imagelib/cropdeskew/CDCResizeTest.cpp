// The crop engine's 100-dpi samples: the grid's numbers, the colour formulas, the join of carried
// lines above a page, ramp pages whose block means are known at 300, 200 and 150 dpi in every
// channel order, and bad sensor columns on generated pages (flagged, mapped to the neighbour on
// the right, read through the map by the samplers), with every working buffer back on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "CDCResizeImage.h"
#include "CdcTestUtil.h"
#include "NumberedImages.h"
#include "ScannedPages.h"

namespace {

using cdc_test::CallLog;
using cdc_test::LogOf;

// ---- Grid and formulas ----

TEST(CdcSampleGrid, WholeScalesStepInPixelsOthersInQ12) {
  // One fractional axis puts both axes in Q12, so a whole scale beside it is also stored times
  // 4096: 1.5 and 3.0 give 6144 and 12288. Only when both scales are whole does the grid step in
  // plain pixels with shift 0. Steps are truncated, not rounded: 2.56 * 4096 is 10485.76 and is
  // kept as 10485.
  const struct {
    float sx, sy;
    int32_t unit, shift, stepX, stepY;
  } cases[] = {{3.0f, 3.0f, 1, 0, 3, 3},
               {2.0f, 6.0f, 1, 0, 2, 6},
               {1.5f, 3.0f, 4096, 12, 6144, 12288},
               {3.0f, 2.56f, 4096, 12, 12288, 10485},
               {2.56f, 2.56f, 4096, 12, 10485, 10485}};
  for (const auto& c : cases) {
    const CdcSampleGrid g = cdcSampleGrid(c.sx, c.sy);
    EXPECT_EQ(c.unit, g.unit) << c.sx << " " << c.sy;
    EXPECT_EQ(c.shift, g.shift);
    EXPECT_EQ(c.stepX, g.stepX);
    EXPECT_EQ(c.stepY, g.stepY);
  }
}

// A sample reads its pixel and the next one, so the last sample needs a neighbour inside the page.
// At scale 1 a width of 100 therefore gives 99 samples, while at scale 3 the hundredth sample
// starts at column 297 and still fits. Extra lines never change the sample height. They are
// counted apart: 1 or 2 lines give no row at scale 3, 3 lines give 2 rows and 7 lines give 3.
TEST(CdcSampleGrid, SampleCountsAndExtraRows) {
  const struct {
    int32_t width, height, extra;
    float scale;
    int32_t sw, sh, rows;
  } cases[] = {{300, 300, 0, 3.0f, 100, 100, 0}, {100, 100, 0, 1.0f, 99, 99, 0},
               {301, 302, 1, 3.0f, 100, 100, 0}, {300, 300, 2, 3.0f, 100, 100, 0},
               {300, 300, 3, 3.0f, 100, 100, 2}, {300, 300, 7, 3.0f, 100, 100, 3},
               {150, 90, 0, 1.5f, 100, 60, 0},   {151, 91, 0, 1.5f, 100, 60, 0}};
  for (const auto& c : cases) {
    int32_t sw = -1, sh = -1, rows = -1;
    EXPECT_EQ(1, cdcGetResizeInfo(c.width, c.height, c.extra, &sw, &sh, &rows, c.scale, c.scale));
    EXPECT_EQ(c.sw, sw) << c.width << " at " << c.scale;
    EXPECT_EQ(c.sh, sh);
    EXPECT_EQ(c.rows, rows) << c.extra << " extra lines";
  }
  // The outputs start at -1, which no valid count equals, so a refused scale can be seen to leave
  // them untouched.
  int32_t sw = -1, sh = -1, rows = -1;
  const CallLog log =
      LogOf([&] { EXPECT_EQ(-2, cdcGetResizeInfo(300, 300, 0, &sw, &sh, &rows, 0.009f, 3.0f)); });
  EXPECT_EQ(1, log.Count("Error!! Wrong parameters."));
  EXPECT_EQ(-1, sw) << "nothing written";
  EXPECT_EQ(-1, rows);
  // A page one pixel wide is a different failure from a bad scale: the width is still written, as
  // 0, and the code is -7. The pointer for the extra rows may be null when there are no extra
  // lines.
  EXPECT_EQ(-7, cdcGetResizeInfo(1, 300, 0, &sw, &sh, nullptr, 3.0f, 3.0f)) << "no sample across";
  EXPECT_EQ(0, sw);
}

// The luminance weights 306, 601 and 116 add up to 1023, not 1024, so full white gives 255 * 1023
// >> 10 = 254. The magnitude is a rounded-down root capped at 182: the pair (130, 130) has a
// length of about 183.8 and still gives 182.
TEST(CdcColour, LuminanceAndChromaInIntegers) {
  EXPECT_EQ(254, CdcLuminance(255, 255, 255));
  EXPECT_EQ(0, CdcLuminance(0, 0, 0));
  EXPECT_EQ(0, CdcChromaB(200, 200, 200));
  EXPECT_EQ(0, CdcChromaR(200, 200, 200));
  EXPECT_EQ(-1, CdcChromaB(1, 1, 0)) << "floor, not truncation";
  EXPECT_EQ(5, CdcChromaMagnitude(3, 4));
  EXPECT_EQ(181, CdcChromaMagnitude(181, 0));
  EXPECT_EQ(182, CdcChromaMagnitude(182, 0));
  EXPECT_EQ(182, CdcChromaMagnitude(130, 130)) << "beyond the table";
  // Through a sampler: a blue page moved further by its white-balance step.
  std::vector<uint8_t> blue(4 * 4 * 3, 0);
  // In RGB order the blue byte is the third of each pixel, so the loop starts at index 2 and steps
  // by 3.
  for (size_t i = 2; i < blue.size(); i += 3) blue[i] = 255;
  // The 9 is a filler that the expected 182 must overwrite in all four samples.
  std::vector<uint8_t> chr(4, 9);
  ASSERT_EQ(1, cdcResizeChrominance(blue.data(), nullptr, chr.data(), 100, 0, 8, 3, 1, 4, 4, 12, 2, 2, 2, 100,
                                    2.0f, 2.0f));
  EXPECT_EQ(std::vector<uint8_t>(4, 182), chr);
}

// ---- Sampling ----

struct Samples {
  // The three planes share one layout: sw bytes in a row without padding, sh rows. Tests may
  // therefore compare whole vectors or index them with j * sw + i.
  int32_t sw = 0, sh = 0;
  std::vector<uint8_t> org, lum, chr;
};

// The page through cdcResizeFromTwoInputs with no carried lines.
Samples Sample(const std::vector<uint8_t>& page, int32_t channels, int32_t seq, int32_t width, int32_t height,
               int32_t stride, float scale, const int32_t* comp = nullptr, const uint16_t* map = nullptr,
               bool chroma = true, int32_t linePair = 0) {
  // The sample size is asked for first because it sizes the three buffers and is then passed on
  // unchanged, with sw also serving as the row step. With no carried lines, the first-block
  // pointer is null and its line count is 0, so the joined rows are the page's own.
  Samples s;
  EXPECT_EQ(1, cdcGetResizeInfo(width, height, 0, &s.sw, &s.sh, nullptr, scale, scale));
  s.org.assign(static_cast<size_t>(s.sw) * s.sh, 0);
  s.lum = s.chr = s.org;
  EXPECT_EQ(
      1, cdcResizeFromTwoInputs(chroma, nullptr, page.data(), map, s.org.data(), s.lum.data(), s.chr.data(),
                                comp, linePair, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, channels, seq,
                                width, 0, height, stride, s.sw, s.sh, s.sw, 100, scale, scale));
  return s;
}

// A ramp: each channel a linear function of x and y.
struct Ramp {
  double base[3], dx[3], dy[3];
  // Being linear in x and y, the ramp changes by less than one level from pixel to pixel, yet
  // every region of the page has its own value, so a sample taken from a wrong place shows up.
  double At(int ch, int x, int y) const { return base[ch] + dx[ch] * x + dy[ch] * y; }
};

// Values are rounded and then cut to a byte, so a ramp must stay within 0 to 255 over the whole
// page. The largest gray page used here, 400 x 300, ends near 12 + 60 + 30 = 102. A one-channel
// page takes its numbers from channel 0.
std::vector<uint8_t> RampPage(const Ramp& ramp, int width, int height, int channels) {
  std::vector<uint8_t> page(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < channels; ++ch)
        page[(static_cast<size_t>(y) * width + x) * channels + ch] =
            static_cast<uint8_t>(std::lround(ramp.At(channels == 1 ? 0 : ch, x, y)));
  return page;
}

// The width follows the resolution, 400, 266 and 200 pixels, so that each of the three scales
// yields the same 133 samples across.
TEST(CdcResize, RampBlocksGiveTheirMeanAt300200And150Dpi) {
  const Ramp gray{{12, 0, 0}, {0.15, 0, 0}, {0.1, 0, 0}};
  const Ramp colour{{250, 10, 40}, {-0.12, 0.1, 0.05}, {-0.1, 0.08, 0.12}};
  for (const int dpi : {300, 200, 150}) {
    const float scale = dpi / 100.0f;
    const int width = dpi * 4 / 3, height = dpi;  // 1.33 x 1 inch
    for (const int channels : {1, 3}) {
      SCOPED_TRACE(testing::Message() << dpi << " dpi, " << channels << " channels");
      const Ramp& ramp = channels == 1 ? gray : colour;
      const std::vector<uint8_t> page = RampPage(ramp, width, height, channels);
      std::vector<int32_t> comp(width);
      // The per-column correction cycles through -3 to 3, so neighbouring columns differ. It must
      // appear in the Lum samples and leave the Org samples alone, which is why both planes are
      // checked against the same mean.
      for (int x = 0; x < width; ++x) comp[x] = x % 7 - 3;
      const Samples s =
          Sample(page, channels, channels == 1 ? 0 : 1, width, height, width * channels, scale, comp.data());
      EXPECT_EQ(133, s.sw);
      for (int j = 0; j < s.sh; ++j)
        for (int i = 0; i < s.sw; ++i) {
          // This is the left column of the 2 x 2 block that belongs to sample i. At scale 1.5,
          // sample 1 starts at 1.5 and so at column 1, and sample 2 starts at column 3. At scale 3
          // the third pixel of each group is not read at all.
          const int c = static_cast<int>(std::floor(i * static_cast<double>(scale) + 1e-9));
          const int r = static_cast<int>(std::floor(j * static_cast<double>(scale) + 1e-9));
          double mean = 0;
          for (int y = r; y <= r + 1; ++y)
            for (int x = c; x <= c + 1; ++x) {
              // A colour pixel is turned into luminance before averaging, with its own truncation.
              // Averaging the channels first would give slightly different values.
              const uint8_t* p = &page[(static_cast<size_t>(y) * width + x) * channels];
              // A colour pixel through the luminance formula, as the samplers see it.
              mean += (channels == 1 ? p[0] : (306 * p[0] + 601 * p[1] + 116 * p[2]) >> 10) / 4.0;
            }
          const size_t k = static_cast<size_t>(j) * s.sw + i;
          ASSERT_NEAR(mean, s.org[k], 1.0) << i << "," << j;
          // The correction of the block is the mean of its two columns' entries. The tolerance of
          // one level covers the integer rounding inside the sampler.
          ASSERT_NEAR(mean + (comp[c] + comp[c + 1]) / 2.0, s.lum[k], 1.0) << i << "," << j;
        }
    }
  }
}

TEST(CdcResize, ANeutralPageHasNoChroma) {
  const Ramp neutral{{30, 30, 30}, {0.2, 0.2, 0.2}, {0.3, 0.3, 0.3}};
  const std::vector<uint8_t> page = RampPage(neutral, 300, 300, 3);
  const Samples s = Sample(page, 3, 1, 300, 300, 900, 3.0f);
  EXPECT_EQ(std::vector<uint8_t>(s.chr.size(), 0), s.chr);
  // Sample() fills its chroma plane with zeros beforehand, so zeros there could also mean that
  // nothing was written. This buffer starts at 7, so its zeros must come from the call itself.
  std::vector<uint8_t> single(s.chr.size(), 7);
  ASSERT_EQ(1, cdcResizeChrominance(page.data(), nullptr, single.data(), 0, 0, 8, 3, 1, 300, 300, 900, s.sw,
                                    s.sh, s.sw, 100, 3.0f, 3.0f));
  EXPECT_EQ(std::vector<uint8_t>(s.chr.size(), 0), single);
}

// One rendered page is packed in several byte orders, and the tightly packed RGB version serves as
// the reference. Since the pixel colours are the same, the planes must match byte for byte, with
// no tolerance.
TEST(CdcResize, EveryChannelOrderGivesTheSameSamples) {
  ScannedPageRecipe r;
  r.width = 330, r.height = 300, r.xDpi = r.yDpi = 300, r.noise = 2;
  ScannedDocument d;
  d.widthMm = 20, d.heightMm = 18, d.centreX = 160, d.centreY = 150, d.angle = 4;
  d.paper[0] = 230, d.paper[1] = 190, d.paper[2] = 120;
  r.documents.push_back(d);
  const ScannedPage page = RenderScannedPage(r);
  const Samples rgb = Sample(ScannedPixels(page, kScannedRgb), 3, 1, 330, 300, 990, 3.0f);
  // Without this check, equal but empty chroma planes would satisfy the comparisons below.
  EXPECT_NE(std::vector<uint8_t>(rgb.chr.size(), 0), rgb.chr) << "a coloured document shows in the chroma";
  for (const ScannedLayout layout : {kScannedBgr, kScannedRgbx, kScannedBgrx, kScannedXrgb}) {
    // Six bytes of padding are added to each row, so a sampler that worked out the row length from
    // width and pixel size, instead of using the stride, would drift by six bytes a row.
    const int bytes = ScannedBytesPerPixel(layout), stride = 330 * bytes + 6;
    const Samples s =
        Sample(ScannedPixels(page, layout, stride), bytes, ScannedChannelSeq(layout), 330, 300, stride, 3.0f);
    EXPECT_EQ(rgb.org, s.org) << layout;
    EXPECT_EQ(rgb.lum, s.lum) << layout;
    EXPECT_EQ(rgb.chr, s.chr) << layout;
  }
}

TEST(CdcResize, CarriedLinesJoinAboveThePage) {
  const std::vector<uint8_t> page = NumberedGray(6, 10);
  std::vector<uint8_t> carried = NumberedGray(6, 4);
  // The carried rows are moved into 200 to 249, which still fits a byte.
  for (uint8_t& v : carried) v = static_cast<uint8_t>(200 + v % 50);
  // The joined rows as the samplers must see them, for a carried block, copies of the page's
  // first row, and the page alone.
  const struct {
    // A null block with a line count is not an empty one: the page's first row stands in for each
    // missing line. Five such lines give five copies followed by the real row 0, hence six zeros
    // in the list.
    const uint8_t* first;
    int32_t lines;
    std::vector<int> rows;  // -1 - k: carried row k; else the page's row
  } cases[] = {{carried.data(), 4, {-1, -2, -3, -4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
               {nullptr, 5, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
               {nullptr, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // Each sample averages a row with the one below it, so the last joined row has no partner and
    // the call asks for total - 1 sample rows.
    const int32_t total = static_cast<int32_t>(c.rows.size());
    std::vector<uint8_t> org(static_cast<size_t>(6) * total, 0), lum = org;
    // Pair sampling (a line-pair background) at scale 1: sample row j is the mean of rows j, j + 1.
    ASSERT_EQ(1, cdcResizeFromTwoInputs(0, c.first, page.data(), nullptr, org.data(), lum.data(), nullptr,
                                        nullptr, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 1, 0, 6,
                                        c.lines, 10, 6, 6, total - 1, 6, 100, 1.0f, 1.0f));
    // Carried rows are coded from -1 downward because 0 already means the page's first row: -1 is
    // carried row 0 and -4 is carried row 3.
    auto joined = [&](int row, int x) {
      const int k = c.rows[row];
      return k < 0 ? carried[static_cast<size_t>(-1 - k) * 6 + x] : page[static_cast<size_t>(k) * 6 + x];
    };
    // With four carried lines, sample row 3 is the seam: it averages the last carried row with row
    // 0 of the page. The mean is truncated, and columns are not mixed.
    for (int j = 0; j < total - 1; ++j)
      for (int x = 0; x < 6; ++x)
        ASSERT_EQ((joined(j, x) + joined(j + 1, x)) >> 1, org[j * 6 + x]) << j << "," << x;
  }
}

TEST(CdcResize, LinePairBackgroundLinesFollowTheSampleColumns) {
  const std::vector<uint8_t> page(300 * 30, 100);
  std::vector<int32_t> line1(300), line2(300);
  // Each entry holds its own column number, the second line with 1000 added, so a sampled value
  // tells both which column was read and from which of the two lines.
  for (int x = 0; x < 300; ++x) line1[x] = x, line2[x] = 1000 + x;
  std::vector<uint16_t> map(300);
  for (int x = 0; x < 300; ++x) map[x] = static_cast<uint16_t>(x);
  map[30] = 31;  // a bad column read from its neighbour
  std::vector<int32_t> smp1(100, -1), smp2(100, -1);
  std::vector<uint8_t> org(100 * 10), lum(100 * 10);
  ASSERT_EQ(1, cdcResizeFromTwoInputs(0, nullptr, page.data(), map.data(), org.data(), lum.data(), nullptr,
                                      nullptr, 1, line1.data(), smp1.data(), line2.data(), smp2.data(), 0, 0,
                                      8, 1, 0, 300, 0, 30, 300, 100, 9, 100, 100, 3.0f, 3.0f));
  // Sample i reads column 3 * i through the map. Sample 10 would read column 30, which the map
  // sends to 31, so the lines give 31 and 1031; the other samples keep their own column.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(i == 10 ? 31 : 3 * i, smp1[i]) << i;
    EXPECT_EQ(1000 + smp1[i], smp2[i]) << i;
  }
}

TEST(CdcResize, RefusesWhatItCannotSample) {
  std::vector<uint8_t> page(30 * 30 * 3, 50), out(100, 0);
  // A 30 x 30 page at scale 3 gives the valid 10 x 9 samples, and each refused row spoils one
  // argument of that call. The three planes may share one buffer because only the result code is
  // checked. The gray row is the accepted one: a single channel has no chroma, so a null Chr does
  // no harm even when chroma is requested.
  const struct {
    const char* what;
    int32_t sw, sh, step, res;
    uint8_t *org, *lum, *chr;
    int32_t chroma, channels, seq, result;
  } cases[] = {
      {"sample height 0", 10, 0, 10, 100, out.data(), out.data(), out.data(), 0, 3, 1, -2},
      {"resolution 0", 10, 9, 10, 0, out.data(), out.data(), out.data(), 0, 3, 1, -2},
      {"a step shorter than a row", 10, 9, 9, 100, out.data(), out.data(), out.data(), 0, 3, 1, -2},
      {"no Lum", 10, 9, 10, 100, out.data(), nullptr, out.data(), 0, 3, 1, -2},
      {"chroma without Chr", 10, 9, 10, 100, out.data(), out.data(), nullptr, 1, 3, 1, -2},
      {"gray without Chr", 10, 9, 10, 100, out.data(), out.data(), nullptr, 1, 1, 0, 1},
      {"two channels", 10, 9, 10, 100, out.data(), out.data(), out.data(), 0, 2, 1, -2},
      {"code 6", 10, 9, 10, 100, out.data(), out.data(), out.data(), 0, 3, 6, -2},
      {"XRGB in three bytes", 10, 9, 10, 100, out.data(), out.data(), out.data(), 0, 3, 5, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result,
              cdcResizeFromTwoInputs(c.chroma, nullptr, page.data(), nullptr, c.org, c.lum, c.chr, nullptr, 0,
                                     nullptr, nullptr, nullptr, nullptr, 0, 0, 8, c.channels, c.seq, 30, 0,
                                     30, 90, c.sw, c.sh, c.step, c.res, 3.0f, 3.0f))
        << c.what;
  }
  EXPECT_EQ(-2, cdcResize(page.data(), nullptr, nullptr, 8, 3, 1, 30, 30, 90, 10, 9, 10, 100, 3.0f, 3.0f));
  EXPECT_EQ(1, cdcResizeChrominance(page.data(), nullptr, out.data(), 0, 0, 8, 1, 0, 30, 30, 30, 10, 9, 10,
                                    100, 3.0f, 3.0f))
      << "gray: nothing to do";
}

// The buffers count in the table is the number of working blocks a successful call takes. It must
// be changed together with the samplers, since both the loop and the expected counts rest on it.
TEST(CdcResize, EveryWorkingBufferGoesBackAlsoWhenOneCannotBeHad) {
  const std::vector<uint8_t> page(90 * 60 * 3, 120);
  std::vector<uint8_t> a(30 * 20), b(30 * 20), c(30 * 20);
  const auto twoInputs = [&] {
    return cdcResizeFromTwoInputs(1, nullptr, page.data(), nullptr, a.data(), b.data(), c.data(), nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 3, 1, 90, 4, 60, 270, 29, 19,
                                  30, 100, 3.0f, 3.0f);
  };
  const auto chroma = [&] {
    return cdcResizeChrominance(page.data(), nullptr, c.data(), 0, 0, 8, 3, 1, 90, 60, 270, 29, 19, 30, 100,
                                3.0f, 3.0f);
  };
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int buffers;
  } cases[] = {{"two inputs", twoInputs, 2}, {"chrominance", chroma, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (int failing = 0; failing <= k.buffers; ++failing) {
      // Fresh hooks in each round keep the counts of one call apart from the next. A failing
      // number of 0 lets every allocation succeed; k refuses only the k-th.
      ScopedAllocHooks hooks(false);
      hooks.counts().sysFailOnly = failing;
      EXPECT_EQ(failing ? -3 : 1, k.call()) << failing;
      const int attempts = failing ? failing : k.buffers;  // no further block once one fails
      EXPECT_EQ(attempts, hooks.counts().sysAllocs);
      // A refused block counts as an attempt but has nothing to give back. When the second of two
      // fails, there are two allocations and one free, which shows that the first block is
      // released on the error path.
      EXPECT_EQ(attempts - (failing ? 1 : 0), hooks.counts().sysFrees);
    }
  }
}

// ---- Bad sensor columns ----

// A 300-dpi page of 2 x 2.4 inches with a document across its middle (no text) and the given bad
// columns, on a white backing (the document's paper close to it) or a gray one.
ScannedPage BadColumnPage(ScanBacking backing, std::vector<ScannedBadColumn> bad, int width = 600,
                          int height = 720) {
  ScannedPageRecipe r;
  r.width = width, r.height = height, r.xDpi = r.yDpi = 300, r.noise = 2, r.seed = 9;
  r.backing = backing, r.edgeShadow = 0;
  ScannedDocument d;
  // The document width decides whether the bad columns used by the tests cross the paper. At 300
  // dpi, 40 mm is about 472 pixels, so on a 600-pixel page it spans roughly 64 to 536 and covers
  // columns 150 and 440. With 22 mm it spans roughly 170 to 430, leaving 120 and 480 on the
  // backing. The tilt of 1.5 degrees moves the edges by only about 7 pixels.
  d.widthMm = backing == ScanBacking::kWhite ? 40 : 22, d.heightMm = 45;
  d.centreX = width / 2.0, d.centreY = height / 2.0 + 40, d.angle = 1.5, d.text = false, d.fiducials = false;
  r.documents.push_back(d);
  r.badColumns = std::move(bad);
  return RenderScannedPage(r);
}

// The flags and map of a page, with their padding of R entries on both sides as the bad-pixel
// block lays them out.
struct ColumnMap {
  int32_t width, R;
  std::vector<uint8_t> flagBlock;
  std::vector<uint16_t> mapBlock;
  ColumnMap(int32_t w, int32_t r)
      : width(w),
        R(r),
        flagBlock(static_cast<size_t>(w) + 2 * r, 0),
        mapBlock(static_cast<size_t>(w) + 2 * r, 0) {
    // The starting state is a page without defects: 0xFF flags a good column, and each column maps
    // to itself. The padding differs by side: flags are 0 on both, while the map holds 0 on the
    // left and the last column on the right, so a lookup just outside the page still gives a valid
    // column.
    for (int32_t x = 0; x < w; ++x) flagBlock[r + x] = 0xFF, mapBlock[r + x] = static_cast<uint16_t>(x);
    for (int32_t k = 0; k < r; ++k) mapBlock[r + w + k] = static_cast<uint16_t>(w - 1);
  }
  // Both pointers skip the left padding, so index 0 is the first page column and indices from -R
  // up to width + R - 1 stay inside the block. They point into this object's vectors and are valid
  // only while it lives.
  uint8_t* flags() { return &flagBlock[R]; }
  uint16_t* map() { return &mapBlock[R]; }
  // Any flag other than 0xFF counts as bad. The columns come out in ascending order and the
  // padding is left out, so tests can compare with a sorted list.
  std::vector<int> Bad() const {
    std::vector<int> bad;
    for (int32_t x = 0; x < width; ++x)
      if (flagBlock[R + x] != 0xFF) bad.push_back(x);
    return bad;
  }
};

ColumnMap Detect(const ScannedPage& page, ScannedLayout layout, int32_t isBgUniform = 1, int32_t nSide = 30,
                 int32_t yDpi = 300) {
  const int bytes = ScannedBytesPerPixel(layout);
  const std::vector<uint8_t> pixels = ScannedPixels(page, layout);
  // The detector changes flags and map in place and marks only what it finds, so it has to start
  // from the clean state the constructor builds.
  ColumnMap m(page.pixels.width, 300);
  cdcGetBadPixels_8u(0, isBgUniform, nSide, pixels.data(), m.flags(), m.map(), 8, bytes,
                     ScannedChannelSeq(layout), page.pixels.width, page.pixels.height,
                     page.pixels.width * bytes, 300, yDpi, 12, 300);
  return m;
}

TEST(CdcBadPixels, StuckAndStreakColumnsAreMappedToTheirRightNeighbours) {
  const struct {
    const char* what;
    ScanBacking backing;
    std::vector<ScannedBadColumn> bad;
  } cases[] = {
      // The document's paper is within 47 levels of the white backing: the columns cross it.
      {"white backing", ScanBacking::kWhite, {{150, 160, 0}, {440, -1, 25}}},
      // Beside the document on a gray backing.
      {"gray backing", ScanBacking::kGray, {{120, 130, 0}, {480, -1, 25}}},
  };
  for (const auto& c : cases)
    for (const ScannedLayout layout : {kScannedGray, kScannedRgb}) {
      SCOPED_TRACE(testing::Message() << c.what << (layout == kScannedGray ? ", gray" : ", RGB"));
      const ScannedPage page = BadColumnPage(c.backing, c.bad);
      ColumnMap m = Detect(page, layout);
      // Comparing the whole list also catches good columns flagged by mistake, for example along
      // the document's edges.
      EXPECT_EQ((std::vector<int>{c.bad[0].x, c.bad[1].x}), m.Bad());
      // Only the bad column's entry moves, 150 to 151 for instance, while 151 still maps to
      // itself. One lookup therefore lands on a good column.
      for (int32_t x = 0; x < 600; ++x)
        ASSERT_EQ(x == c.bad[0].x || x == c.bad[1].x ? x + 1 : x, m.map()[x]) << x;
    }
}

TEST(CdcBadPixels, SamplersReadTheNeighbourInPlaceOfABadColumn) {
  const ScannedPage page = BadColumnPage(ScanBacking::kWhite, {{150, 160, 0}, {440, -1, 25}});
  ColumnMap m = Detect(page, kScannedRgb);
  // The same page with each bad column replaced by its right neighbour, sampled without a map.
  std::vector<uint8_t> rgb = ScannedPixels(page, kScannedRgb), repaired = rgb;
  // The columns must be the ones given to BadColumnPage above. Pixels are copied from the
  // untouched rgb, three bytes each, so the repaired page holds what the map makes a sampler read.
  for (const int x : {150, 440})
    for (int y = 0; y < 720; ++y)
      memcpy(&repaired[(static_cast<size_t>(y) * 600 + x) * 3], &rgb[(y * 600 + x + 1) * 3], 3);
  // One whole and one fractional scale are used because the grid steps in plain pixels for 3.0 and
  // in Q12 for 1.5, and the map has to be applied in both.
  for (const float scale : {3.0f, 1.5f}) {
    const Samples through = Sample(rgb, 3, 1, 600, 720, 1800, scale, nullptr, m.map());
    const Samples clean = Sample(repaired, 3, 1, 600, 720, 1800, scale);
    EXPECT_EQ(clean.org, through.org) << scale;
    EXPECT_EQ(clean.chr, through.chr) << scale;
    // The chrominance sampler and the single-plane sampler below take the map as an argument of
    // their own, so each is compared separately with the repaired page.
    std::vector<uint8_t> single(through.chr.size()), singleClean(through.chr.size());
    cdcResizeChrominance(rgb.data(), m.map(), single.data(), 0, 0, 8, 3, 1, 600, 720, 1800, through.sw,
                         through.sh, through.sw, 100, scale, scale);
    cdcResizeChrominance(repaired.data(), nullptr, singleClean.data(), 0, 0, 8, 3, 1, 600, 720, 1800,
                         through.sw, through.sh, through.sw, 100, scale, scale);
    EXPECT_EQ(singleClean, single) << scale;
    std::vector<uint8_t> strip(through.org.size()), stripClean(through.org.size());
    cdcResize(rgb.data(), m.map(), strip.data(), 8, 3, 1, 600, 720, 1800, through.sw, through.sh, through.sw,
              100, scale, scale);
    cdcResize(repaired.data(), nullptr, stripClean.data(), 8, 3, 1, 600, 720, 1800, through.sw, through.sh,
              through.sw, 100, scale, scale);
    EXPECT_EQ(stripClean, strip) << scale;
  }
}

TEST(CdcBadPixels, SmallPagesKeepTheIdentityMap) {
  // The limits are inclusive: 0.8 inch at 300 dpi is 240 columns, and 32 lines are enough. The
  // short pages use 30 dpi vertically, so they are still about an inch tall and only their line
  // count is small.
  const struct {
    const char* what;
    int width, height, yDpi;
    bool found;
  } cases[] = {{"0.8 inch wide", 240, 300, 300, true},
               {"narrower than 0.8 inch", 239, 300, 300, false},
               {"32 lines", 300, 32, 30, true},
               {"31 lines", 300, 31, 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScannedPageRecipe r;
    r.width = c.width, r.height = c.height, r.xDpi = 300, r.yDpi = c.yDpi, r.noise = 2;
    r.badColumns = {{c.width / 2, 170, 0}};
    const ScannedPage page = RenderScannedPage(r);
    ColumnMap m = Detect(page, kScannedGray, 1, 30, c.yDpi);
    // At a width of 240 the bad column 120 is flagged and mapped to 121. At 239 the page is left
    // alone, so column 119 keeps its good flag and maps to itself.
    EXPECT_EQ(c.found ? std::vector<int>{c.width / 2} : std::vector<int>{}, m.Bad());
    EXPECT_EQ(c.found ? c.width / 2 + 1 : c.width / 2, m.map()[c.width / 2]);
  }
}

// Columns 10 and 590 both lie within 30 columns of a page edge, where a dark stripe may belong to
// an uneven background and is not reported. With only 5 side columns, 0 to 4 and 595 to 599, the
// same two fall outside that zone and count as defects again.
TEST(CdcBadPixels, ADarkStripeBesideANonUniformBackgroundIsNoDefect) {
  const ScannedPage page = BadColumnPage(ScanBacking::kGray, {{10, 40, 0}, {590, 40, 0}});
  EXPECT_EQ(std::vector<int>{}, Detect(page, kScannedGray, 0, 30).Bad());
  EXPECT_EQ((std::vector<int>{10, 590}), Detect(page, kScannedGray, 1, 30).Bad())
      << "a uniform side: a defect";
  EXPECT_EQ((std::vector<int>{10, 590}), Detect(page, kScannedGray, 0, 5).Bad()) << "beyond the side columns";
}

TEST(CdcBadPixels, WithoutWorkMemoryTheMapStaysTheIdentity) {
  const ScannedPage page = BadColumnPage(ScanBacking::kGray, {{120, 130, 0}});
  // The page is rendered before the hooks are set, so the refused first allocation is the
  // detector's own.
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  ColumnMap m = Detect(page, kScannedGray);
  EXPECT_EQ(std::vector<int>{}, m.Bad());
  EXPECT_EQ(120, m.map()[120]);
  // One attempt and no free show that the detector gives up at the first refused block. Column
  // 120, which would otherwise map to 121, keeps the identity entry that Detect() prepared, so the
  // samplers can still use the map.
  EXPECT_EQ(1, hooks.counts().sysAllocs);
  EXPECT_EQ(0, hooks.counts().sysFrees);
}

}  // namespace
