// The general toolkit's histogram tools on small hand-made histograms, and the debug picture of a
// histogram read back with libtiff.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IptHistogram.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"

namespace {

// A 256-bin histogram that starts with the given counts, the rest 0 (or rest).
std::vector<int32_t> Histogram(std::vector<int32_t> head, int32_t rest = 0) {
  head.resize(256, rest);
  return head;
}

TEST(IptHistogram, SmoothingSpreadsOneTwoOneAndDividesTheEndsByThree) {
  std::vector<int32_t> h(256, 0);
  h[100] = 4;
  iptSmoothHistogram(h.data(), 1);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 1, 0}), std::vector<int32_t>(h.begin() + 98, h.begin() + 103));
  std::vector<int32_t> edge = Histogram({3});
  iptSmoothHistogram(edge.data(), 1);
  EXPECT_EQ(2, edge[0]);
  EXPECT_EQ(0, edge[1]);
  std::vector<int32_t> top(256, 0);
  top[255] = 3;
  top[254] = 3;
  iptSmoothHistogram(top.data(), 1);
  EXPECT_EQ(3, top[255]);  // (2 x 3 + 3) / 3
  // Each pass reads only the one before: two passes of a single 16 give 1, 4, 6, 4, 1.
  std::vector<int32_t> twice(256, 0);
  twice[50] = 16;
  iptSmoothHistogram(twice.data(), 2);
  EXPECT_EQ((std::vector<int32_t>{1, 4, 6, 4, 1}),
            std::vector<int32_t>(twice.begin() + 48, twice.begin() + 53));
  for (int32_t passes : {0, -3}) {
    std::vector<int32_t> same = Histogram({5, 9, 1, 7});
    iptSmoothHistogram(same.data(), passes);
    EXPECT_EQ(Histogram({5, 9, 1, 7}), same);
  }
}

struct PeakCase {
  const char* name;
  std::vector<int32_t> histogram;
  std::vector<int32_t> peaks;
  int32_t highest;  // -99: left untouched
};

TEST(IptHistogram, PeaksLieAtTheMiddleOfTheirTopsAndTheHighestAtItsFirstBin) {
  std::vector<int32_t> rising(256);
  for (int i = 0; i < 256; ++i) rising[i] = i;
  std::vector<int32_t> finalFlat = Histogram({0, 1, 2}, 5);
  const PeakCase cases[] = {
      {"two peaks", Histogram({0, 5, 5, 5, 0, 0, 8, 0}), {2, 6}, 6},
      {"flat top", Histogram({0, 8, 8, 8, 0}), {2}, 1},
      {"rising to the end", rising, {255}, 255},
      {"final flat stretch", finalFlat, {255}, 255},
      {"starts high", Histogram({9, 3}), {0}, 0},
      {"equal peaks keep the first", Histogram({0, 7, 0, 7, 0}), {1, 3}, 1},
      {"all zero", Histogram({}), {}, -99},
  };
  for (const PeakCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t peaks[kIptMaxPeaks], count = -1, highest = -99;
    iptFindHistogramPeaks(c.histogram.data(), peaks, &count, &highest);
    EXPECT_EQ(c.peaks, std::vector<int32_t>(peaks, peaks + count));
    EXPECT_EQ(c.highest, highest);
    iptFindHistogramPeaks(c.histogram.data(), peaks, &count, nullptr);  // the highest is optional
    EXPECT_EQ(c.peaks, std::vector<int32_t>(peaks, peaks + count));
  }
  // 128 peaks, the most there can be, fill the list exactly.
  std::vector<int32_t> comb(256);
  for (int i = 0; i < 256; ++i) comb[i] = i % 2 ? 1 : 2;
  int32_t peaks[kIptMaxPeaks], count = 0;
  iptFindHistogramPeaks(comb.data(), peaks, &count, nullptr);
  EXPECT_EQ(kIptMaxPeaks, count);
}

TEST(IptHistogram, MaximumIsTheLowestBinOfTheLargestCount) {
  EXPECT_EQ(3, iptFindHistogramMax(Histogram({1, 4, 2, 9, 9, 0, 9}).data()));
  EXPECT_EQ(0, iptFindHistogramMax(Histogram({7}).data()));
  EXPECT_EQ(-1, iptFindHistogramMax(Histogram({}).data()));
  EXPECT_EQ(-1, iptFindHistogramMax(Histogram({-4, -2}).data()));
}

TEST(IptHistogram, ValleysStopAtTheMiddleOfAFlatBottom) {
  EXPECT_EQ(2, iptFindValleyLeft(Histogram({5, 2, 2, 2, 9}).data(), 4));
  EXPECT_EQ(2, iptFindValleyRight(Histogram({9, 2, 2, 2, 5}).data(), 0));
  EXPECT_EQ(1, iptFindValleyRight(Histogram({9}, 2).data(), 0));
  // Running off the left end gives the bin of the last descent.
  EXPECT_EQ(0, iptFindValleyLeft(Histogram({1, 2, 3, 9}).data(), 3));
  EXPECT_EQ(1, iptFindValleyLeft(Histogram({3, 3, 4, 9}).data(), 3));
}

TEST(IptHistogram, RangeStoresTheOccupiedBins) {
  int32_t first = -7, last = -7;
  EXPECT_EQ(3, iptHistogramRange(Histogram({0, 0, 0, 4}).data(), &first, &last));
  EXPECT_EQ(3, first);
  EXPECT_EQ(3, last);
  std::vector<int32_t> h(256, 0);
  h[17] = 2;
  h[200] = -1;
  EXPECT_EQ(200, iptHistogramRange(h.data(), &first, &last));
  EXPECT_EQ(17, first);
  EXPECT_EQ(200, last);
  first = last = -7;
  EXPECT_EQ(-1, iptHistogramRange(Histogram({}).data(), &first, &last));
  EXPECT_EQ(-7, first);
  EXPECT_EQ(-7, last);
}

// ---- The debug picture ----

constexpr uint32_t kImagesOn = 0x40000000u | 1;

struct Picture {
  TiffImage tiff;
  // The R, G, B bytes of pixel (x, y).
  std::vector<uint8_t> at(int x, int y) const {
    const uint8_t* p = &tiff.rows[y][size_t(x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Rows of column x from the bottom that are white.
  int whiteFromBottom(int x) const {
    int n = 0;
    while (n < 256 && at(x, 255 - n) == std::vector<uint8_t>{255, 255, 255}) ++n;
    return n;
  }
};

Picture Dump(const std::vector<int32_t>& h, TempDir& dir) {
  ScopedDebug debug(kImagesOn, dir.slash());
  EXPECT_EQ(0, iptDumpHistogram(h.data(), "hist.tif"));
  Picture p{ReadTiffWithLibtiff(dir.file("hist.tif"))};
  EXPECT_TRUE(p.tiff.ok);
  EXPECT_EQ(256u, p.tiff.width);
  EXPECT_EQ(256u, p.tiff.height);
  EXPECT_EQ(3, p.tiff.samplesPerPixel);
  EXPECT_EQ(200.0f, p.tiff.xRes);
  return p;
}

const std::vector<uint8_t> kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kCyan = {0, 255, 255},
                           kBlack = {0, 0, 0}, kWhite = {255, 255, 255};

TEST(IptHistogramPicture, BarsScaleToTheHighestPeakWithCrossesOnPeaksAndValleys) {
  // Peaks at 41 (300), 60 (400, the highest), 81 (60) and 120 (200); the bars scale to 400.
  std::vector<int32_t> h(256, 0);
  for (int i = 30; i <= 40; ++i) h[i] = 100;
  h[41] = 300;
  h[60] = 400;
  for (int i = 61; i <= 80; ++i) h[i] = 50;
  h[81] = 60;
  h[120] = 200;
  for (int i = 121; i < 256; ++i) h[i] = 10;
  int32_t peaks[kIptMaxPeaks], count = 0;
  iptFindHistogramPeaks(h.data(), peaks, &count, nullptr);
  ASSERT_EQ((std::vector<int32_t>{41, 60, 81, 120}), std::vector<int32_t>(peaks, peaks + count));
  TempDir dir;
  const Picture p = Dump(h, dir);
  // The highest bar fills its column; its cross's lower arm reaches row 3.
  EXPECT_EQ(252, p.whiteFromBottom(60));
  for (int y = 0; y <= 3; ++y) EXPECT_EQ(kRed, p.at(60, y)) << y;
  // Bars of count x 256 / 400 rows.
  EXPECT_EQ(64, p.whiteFromBottom(35));
  EXPECT_EQ(6, p.whiteFromBottom(200));
  EXPECT_EQ(0, p.whiteFromBottom(90));
  EXPECT_EQ(kBlack, p.at(200, 100)) << "above the bars";
  // The peak at 120 (bar 128): a red cross centred on row 128, the bar below it.
  for (int d = -3; d <= 3; ++d) {
    EXPECT_EQ(kRed, p.at(120, 128 + d)) << d;
    EXPECT_EQ(kRed, p.at(120 + d, 128)) << d;
  }
  EXPECT_EQ(kWhite, p.at(120, 132));
  // Its right valley runs off the end: cyan on the bar of 121 (6 rows), centred on row 250.
  EXPECT_EQ(kCyan, p.at(121, 247));
  EXPECT_EQ(kCyan, p.at(124, 250));
  // The valley between 60 and 81 is the middle of the flat bottom 61..80, bin 70 (bar 32): cyan
  // as the right valley of 60, then green as the left valley of 81 over it.
  EXPECT_EQ(kGreen, p.at(70, 224));
  EXPECT_EQ(kGreen, p.at(67, 224));
  // A valley of bar 0 gets only the upper arm of its cross (rows 253-255): bin 50 is the right
  // valley of 41 (cyan) and then the left valley of 60 (green).
  EXPECT_EQ(kGreen, p.at(50, 253));
  EXPECT_EQ(kBlack, p.at(49, 255)) << "no horizontal stroke without a bar";
}

TEST(IptHistogramPicture, HugeCountsDrawWithoutOverflow) {
  // 10 000 000 x 256 passes 32 bits.
  std::vector<int32_t> h(256, 0);
  h[10] = 10000000;
  h[20] = 5000000;
  TempDir dir;
  const Picture p = Dump(h, dir);
  EXPECT_EQ(252, p.whiteFromBottom(10)) << "the full column below the cross";
  EXPECT_EQ(124, p.whiteFromBottom(20)) << "half the column below the cross";
  EXPECT_EQ(kRed, p.at(20, 128));
}

TEST(IptHistogramPicture, WithoutPeakThePictureIsBlack) {
  TempDir dir;
  const Picture p = Dump(std::vector<int32_t>(256, 0), dir);
  for (int y = 0; y < 256; ++y) EXPECT_EQ(std::vector<uint8_t>(768, 0), p.tiff.rows[y]) << y;
}

TEST(IptHistogramPicture, AllocationFailureDumpsNothing) {
  TempDir dir;
  ScopedDebug debug(kImagesOn, dir.slash());
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  EXPECT_EQ(-4001, iptDumpHistogram(Histogram({0, 5, 0}).data(), "hist.tif"));
  EXPECT_FALSE(FileExists(dir.file("hist.tif")));
}

}  // namespace
