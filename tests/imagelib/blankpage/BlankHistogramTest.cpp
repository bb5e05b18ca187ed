// The histogram method's first stage: thresholds, the reduced copy, the histogram's extremes,
// spikes, peaks and valley, the bottom trim, and the choice of paper and background; each part
// run on a state set up by hand and read back.
#include <gtest/gtest.h>

#include <vector>

#include "BWPages.h"
#include "BlankTestUtil.h"

namespace {

// The tests either send a whole page through Analyse or set up a HandState and call single steps
// on it. A state filled by the first stage holds buffers, so the tests end its use with
// bpReleaseState.
class BlankHistogram : public BlankTest {
 protected:
  // The first stage on a gray page at 50 dpi (the copy is the page itself).
  int32_t Analyse(const std::vector<uint8_t>& page, int32_t W, int32_t H, uint8_t background,
                  BlankPageState* st, int32_t dpi = 50) {
    ni = BlankNi(2, W, H, dpi);
    ni.InImage.Background = background;
    // The stride equals W, so pages must be packed, and TH is fixed at 10.
    const BlankPageInput in = {page.data(), W, W, H, dpi, kBPModeGray, 10.0, &ni};
    ScopedDebug debug(9, dir.path());
    return bpAnalyseHistogram(in, st);
  }
  NIDATA ni;
};

TEST_F(BlankHistogram, ThresholdsFromTHAndResolution) {
  // From TH 2 to 99 DiffTH fits 50 - TH / 2, cut to an integer: 31 gives 34.5 and so 34. Up to TH
  // 1 it stays at 50, at 100 it is 1 and not 0, and from 102 on it is negative. AreaTH is in use
  // up to TH 30; at 31 its flag and value are both 0.
  struct Case {
    double TH;
    int32_t DiffTH, EdgeTH, AreaTHFlag, AreaTH;
  };
  // A page of 1000 x 900 pixels.
  const Case cases[] = {
      {0.5, 50, 30, 1, 1000}, {1.0, 50, 30, 1, 1000}, {2, 49, 30, 1, 972}, {3, 48, 30, 1, 944},
      {20, 40, 30, 1, 475},   {30, 35, 25, 1, 199},   {31, 34, 24, 0, 0},  {99, 0, 8, 0, 0},
      {100, 1, 8, 0, 0},      {101, 0, 8, 0, 0},      {102, -1, 8, 0, 0},  {255, -77, 8, 0, 0},
  };
  NIDATA record = BlankNi(2, 1000, 900, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TH);
    BlankPageState st;
    // No pixels are passed: the thresholds follow from the size, the resolution and TH.
    bpDeriveThresholds({nullptr, 1000, 1000, 900, 300, kBPModeGray, c.TH, &record}, &st);
    EXPECT_EQ(c.DiffTH, st.DiffTH);
    EXPECT_EQ(c.EdgeTH, st.EdgeTH);
    EXPECT_EQ(c.AreaTHFlag, st.AreaTHFlag);
    EXPECT_EQ(c.AreaTH, st.AreaTH);
  }
  // The scale is dpi / 50, cut to an integer. MinWidth and Width10mm fit 1 mm and 10 mm in pixels
  // of the full page, also cut: at 300 dpi 11.8 gives 11 and 118.1 gives 118. InfoCap is larger at
  // 600 dpi alone and is back at 3000 for 1200.
  struct Resolution {
    int32_t dpi, scale, MinWidth, Width10mm, InfoCap;
  };
  for (const Resolution& r : {Resolution{50, 1, 1, 19, 3000}, Resolution{75, 1, 2, 29, 3000},
                              Resolution{100, 2, 3, 39, 3000}, Resolution{300, 6, 11, 118, 3000},
                              Resolution{600, 12, 23, 236, 5000}, Resolution{1200, 24, 47, 472, 3000}}) {
    SCOPED_TRACE(r.dpi);
    NIDATA at = BlankNi(2, 1000, 900, r.dpi);
    BlankPageState st;
    bpDeriveThresholds({nullptr, 1000, 1000, 900, r.dpi, kBPModeGray, 10, &at}, &st);
    EXPECT_EQ(r.scale, st.scale);
    EXPECT_EQ(1000 / r.scale, st.new_width1);
    // Despite the 8 in its name this is a sixteenth of the reduced height: at 300 dpi 900 / 6 =
    // 150, and 150 >> 4 = 9.
    EXPECT_EQ((900 / r.scale) >> 4, st.H_dif8);
    EXPECT_EQ(r.MinWidth, st.MinWidth);
    EXPECT_EQ(r.Width10mm, st.Width10mm);
    EXPECT_EQ(r.InfoCap, st.InfoCap);
  }
}

TEST_F(BlankHistogram, At75DpiTheCopyIsThePage) {
  std::vector<uint8_t> page(120 * 80);
  // 120 is not a multiple of 7, so neighbouring rows start at different levels and a copy shifted
  // by a row fails the comparison.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(100 + i % 7);
  BlankPageState st;
  EXPECT_EQ(kBPContinue, Analyse(page, 120, 80, 255, &st, 75));
  EXPECT_EQ(1, st.scale);
  // The size is asserted first, because memcmp reads 120 x 80 bytes from the copy.
  ASSERT_EQ(120, st.new_width3);
  ASSERT_EQ(80, st.new_height3);
  EXPECT_EQ(0, memcmp(page.data(), st.ScaleImage, page.size()));
  bpReleaseState(&st);
}

TEST_F(BlankHistogram, WhitePageIsExtremeWithTheValleyOfItsBackground) {
  // A page of one level has no valley of its own, so the record's Background decides: 128 and
  // above give 250, 127 and below give 30.
  struct Case {
    uint8_t background;
    int32_t valley;
  };
  const std::vector<uint8_t> white(100 * 60, 255);
  for (const Case& c : {Case{255, 250}, Case{128, 250}, Case{127, 30}, Case{0, 30}}) {
    SCOPED_TRACE(int(c.background));
    BlankPageState st;
    EXPECT_EQ(kBPContinue, Analyse(white, 100, 60, c.background, &st));
    EXPECT_TRUE(st.Extreme);
    EXPECT_EQ(c.valley, st.ValleyLevel);
    EXPECT_EQ(0, st.FirstPeakLevel);
    EXPECT_EQ(255, st.SecondPeakLevel);
    EXPECT_EQ(0, st.nMaxHistIndex);
    EXPECT_EQ(2, st.NumOfPeak);
    // 255 lies above either valley, so the choice of valley does not change the paper.
    EXPECT_EQ(255, st.PaperLevel) << "the rows are light";
    EXPECT_EQ(0, st.BackLevel);
    bpReleaseState(&st);
  }
}

TEST_F(BlankHistogram, OneBitPagesAreExtreme) {
  struct Case {
    const char* name;
    BWPage page;
  };
  const Case cases[] = {
      {"white", FilledBWPage(200, 120, true)},    {"black", FilledBWPage(200, 120, false)},
      {"noise", NoiseBWPage(200, 120, 4)},        {"checker", CheckerBWPage(200, 120, 3)},
      {"text", TextLikeBWPage(200, 120, 100, 5)}, {"strokes", StrokesBWPage(200, 120, 6, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA record = BlankNi(1, 200, 120, 100);
    const BlankPageInput in = {c.page.bits.data(), c.page.stride, 200, 120, 100, kBPModeBW, 10.0, &record};
    BlankPageState st;
    EXPECT_EQ(kBPContinue, bpAnalyseHistogram(in, &st));
    // At 100 dpi the scale is 2, so 200 pixels become 100.
    EXPECT_EQ(100, st.new_width3);
    EXPECT_TRUE(st.Extreme);
    bpReleaseState(&st);
  }
  // A copy of 0 and 255 is extreme from 6 pixels on (its last pixel is not counted).
  for (int32_t n : {5, 6, 7}) {
    // With the last pixel left out, a copy of 5 pixels counts 4 and one of 6 counts 5, so five
    // counted pixels are the least that make a copy extreme.
    HandState h(n, 1, 0);
    bpCountHistogram(&h.st);
    EXPECT_EQ(n > 5, h.st.Extreme) << n;
  }
}

// A smooth peak of `height` at `level`: height - spread (v - level)^2.
void AddPeak(int32_t* hist, int32_t level, int32_t height, int32_t spread = 5) {
  // With height 500 and spread 5 a peak reaches nine levels to each side: 500 - 5 x 81 = 95, while
  // ten levels away it is 0. Values are added, so peaks may overlap.
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t c = height - spread * (v - level) * (v - level);
    if (c > 0) hist[v] += c;
  }
}

TEST_F(BlankHistogram, DarkDominanceAddsAPeakAtLevel0) {
  struct Case {
    int32_t level0;
    int32_t peaks, first, second;
    bool classified;
  };
  // One peak at 120 whose smoothed top is 466: level 0 above 233 is a peak.
  for (const Case& c : {Case{234, 2, 0, 120, true}, Case{233, 1, 120, 0, false}}) {
    SCOPED_TRACE(c.level0);
    HandState h(60, 20, 120);
    AddPeak(h.st.PageHist, 120, 500);
    h.st.PageHist[0] = c.level0;
    bpFindPeaks(&h.st);
    EXPECT_EQ(466, h.st.nMaxHistValue);
    // Must follow bpFindPeaks, whose peaks it reads. The histogram was written by hand and need
    // not match the copy, whose rows are all 120 and so lie above the valley at 60.
    EXPECT_EQ(kBPContinue, bpChooseBackground(&h.st, 255));
    EXPECT_EQ(c.peaks, h.st.NumOfPeak);
    EXPECT_EQ(c.first, h.st.FirstPeakLevel);
    EXPECT_EQ(c.second, h.st.SecondPeakLevel);
    EXPECT_EQ(c.classified, h.st.BinariseByBack);
    if (c.classified) {
      EXPECT_EQ(60, h.st.ValleyLevel) << "between the two peaks";
      EXPECT_EQ(120, h.st.PaperLevel) << "every row is light";
      EXPECT_TRUE(h.st.Framed) << "no band of the other class";
    }
  }
}

TEST_F(BlankHistogram, SpikeIsTakenAsTheBackground) {
  // 250 x 200: rows 0-99 at 200 (25000 pixels), rows 100-199 a peak around 120.
  std::vector<uint8_t> page(250 * 200, 200);
  size_t k = 25000;
  for (int32_t d = -10; d <= 10 && k < page.size(); ++d) {
    // The weights 11 - |d| add up to 121, so n is that share of 25000: the middle level gets 11 x
    // 25000 / 121 = 2272 pixels. The division drops fractions, and the loop further down fills the
    // pixels left over with 120.
    const size_t n = static_cast<size_t>(11 - (d < 0 ? -d : d)) * 25000 / 121;
    for (size_t i = 0; i < n && k < page.size(); ++i) page[k++] = static_cast<uint8_t>(120 + d);
  }
  while (k < page.size()) page[k++] = 120;
  BlankPageState st;
  EXPECT_EQ(kBPContinue, Analyse(page, 250, 200, 255, &st));
  EXPECT_FALSE(st.Extreme);
  EXPECT_EQ(200, st.SpikeLevel);
  // One below the spike, which puts the pixels at 200 on one side and the peak around 120 on the
  // other.
  EXPECT_EQ(199, st.ValleyLevel);
  EXPECT_EQ(200, st.BackLevel);
  EXPECT_EQ(120, st.PaperLevel);
  EXPECT_EQ(120, st.FirstPeakLevel);
  EXPECT_EQ(200, st.SecondPeakLevel);
  // The spike is not counted as a peak, though SecondPeakLevel carries its level.
  EXPECT_EQ(1, st.NumOfPeak);
  EXPECT_TRUE(st.BinariseByBack);
  EXPECT_FALSE(st.Framed);
  EXPECT_EQ(198, st.new_height3) << "the last row does not start with the spike: trimmed by 2";
  bpReleaseState(&st);
}

TEST_F(BlankHistogram, ThreeDarkPeaksMergeTheSmallerOne) {
  struct Case {
    int32_t h10, h30;
    int32_t peaks, first, second, valley;
  };
  // Narrow peaks whose smoothed tops lie at 10, 30 and 200 (the smoothing in place moves them
  // down by one level): when the two dark ones differ more than 5 times, the smaller goes and
  // the valley lies 20 above the second.
  for (const Case& c : {Case{3000, 300, 2, 10, 200, 50}, Case{1000, 300, 3, 10, 30, 23}}) {
    SCOPED_TRACE(c.h10);
    HandState h(60, 20, 200);
    // A spread of a tenth of the height keeps three levels on each side. Heights of 3000 and 300
    // differ 10 times, so the peak at 30 goes and the valley is 30 + 20 = 50; 1000 and 300 differ
    // 3.3 times, so both stay and the valley lies between them.
    AddPeak(h.st.PageHist, 11, c.h10, c.h10 / 10);
    AddPeak(h.st.PageHist, 31, c.h30, c.h30 / 10);
    AddPeak(h.st.PageHist, 201, 1500, 150);
    bpFindPeaks(&h.st);
    EXPECT_EQ(c.peaks, h.st.NumOfPeak);
    EXPECT_EQ(c.valley, h.st.ValleyLevel);
    EXPECT_EQ(c.first, h.st.FirstPeakLevel);
    EXPECT_EQ(c.second, h.st.SecondPeakLevel);
  }
}

TEST_F(BlankHistogram, BottomTrim) {
  struct Case {
    const char* name;
    // Column 0 holds 90 from firstSpikeRow down; 99 is beyond the copy and stands for no such row.
    // A spike of 255 means that none was found.
    int32_t H, spike, firstSpikeRow, lastStart;
    int32_t height;
  };
  const Case cases[] = {
      {"last row not the spike: 2 rows", 20, 90, 99, 10, 18},
      {"rows 15-19 start with the spike: up to row 13", 20, 90, 15, 90, 13},
      {"every row starts with the spike", 20, 90, 0, 90, 20},
      {"no spike", 20, 255, 99, 10, 20},
      {"would leave 4 rows", 6, 90, 99, 10, 6},
      {"leaves 5 rows", 7, 90, 99, 10, 5},
      {"would leave 2 rows", 10, 90, 4, 90, 10},
  };
  // The cut takes the last two rows, or goes up to two rows above the run of spike rows: 15 - 2 =
  // 13. It is dropped when fewer than 5 rows would remain, so 6 rows stay 6 while 7 become 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(50, c.H, 10);
    for (int32_t y = c.firstSpikeRow; y < c.H; ++y) h.S(0, y) = 90;
    // Set after the loop, so that the last row can differ from the spike rows above it.
    h.S(0, c.H - 1) = static_cast<uint8_t>(c.lastStart);
    h.st.SpikeLevel = c.spike;
    bpTrimBottom(&h.st);
    EXPECT_EQ(c.height, h.st.new_height3);
    // The pixel count must shrink with the height, here to 50 x 18 = 900 in the first case, or it
    // would still cover the rows cut off.
    EXPECT_EQ(50 * c.height, h.st.nSize);
  }
}

TEST_F(BlankHistogram, RowClassificationNamesPaperAndBackground) {
  struct Case {
    const char* name;
    std::vector<int32_t> bandRows;  // rows [first, end) pairs at 200, the others at 30
    int32_t paper, back;
    bool framed;
  };
  const Case cases[] = {
      {"light band in a dark frame", {5, 35}, 200, 30, false},
      {"two light bands in a dark frame", {5, 15, 20, 35}, 30, 200, true},
      {"dark band in a light frame", {0, 5, 35, 40}, 30, 200, false},
      {"dark top, light bottom: more light rows", {12, 40}, 200, 30, false},
      {"light top, dark bottom: more dark rows", {0, 12}, 30, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(60, 40, 30);
    // The list is read in pairs and must have an even length: {5, 15, 20, 35} makes rows 5-14 and
    // 20-34 light.
    for (size_t i = 0; i < c.bandRows.size(); i += 2) h.Fill(0, c.bandRows[i], 60, c.bandRows[i + 1], 200);
    // Set by hand, as the peak search is not run here. The valley at 110 makes rows of 200 light
    // and rows of 30 dark.
    h.st.NumOfPeak = 2, h.st.FirstPeakLevel = 30, h.st.SecondPeakLevel = 200, h.st.ValleyLevel = 110;
    h.st.SpikeLevel = 255, h.st.nMaxHistValue = 1000;
    EXPECT_EQ(kBPContinue, bpChooseBackground(&h.st, 0));
    // A single band enclosed by the other class is the paper, be it light or dark. Where two
    // classes simply meet, the one with more rows is the paper, 28 of 40 in the last two cases.
    EXPECT_EQ(c.paper, h.st.PaperLevel);
    EXPECT_EQ(c.back, h.st.BackLevel);
    EXPECT_EQ(c.framed, h.st.Framed);
    EXPECT_TRUE(h.st.BinariseByBack);
  }
}

}  // namespace
