// Page preparation: the gray page, the page at the working resolution, the test area without its
// margins, and the hand-out of one entry of the result lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MCDPreparation.h"
#include "McdTestUtil.h"
#include "PageRandom.h"

using namespace mcd_test;

namespace {

struct GrayCase {
  uint8_t c[3];
  uint8_t gray;
};

TEST(MCDRGBToGray, LargestChannelLiftedWhenDarkAndSaturated) {
  const GrayCase cases[] = {
      {{10, 30, 50}, 50},  // spread 40, but not below 40
      {{5, 35, 10}, 55},   // spread 30 below 40: + 20
      {{20, 30, 40}, 40},  // spread 20
      {{0, 0, 0}, 0},     {{39, 13, 20}, 59}, {{39, 14, 20}, 39}, {{255, 0, 0}, 255},
  };
  for (int mode : {4, 8, 16}) {
    std::vector<uint8_t> rgb;
    for (const GrayCase& g : cases) rgb.insert(rgb.end(), g.c, g.c + 3);
    std::vector<uint8_t> page = PixelsOf(rgb, mode);
    // The filler byte of a 4-byte pixel never counts, even when it is the largest.
    if (mode != 4)
      for (size_t i = 0; i < std::size(cases); ++i) page[i * 4 + (mode == 16 ? 0 : 3)] = 255;
    const NIDATA ni = RecordOf(mode);
    std::vector<uint8_t> gray(std::size(cases), 0xEE);
    ASSERT_EQ(MCDRGBToGray(page.data(), static_cast<int32_t>(std::size(cases)), 1, gray.data(), &ni), 0);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(gray[i], cases[i].gray) << "mode " << mode << " pixel " << i;
  }
}

TEST(MCDRGBToGray, UnknownLayoutReadsTheFirstPixelOnly) {
  const uint8_t page[3] = {5, 35, 10};
  NIDATA ni = RecordOf(4);
  ni.InImage.ScanMode = 0x84;  // bit 7 aside, still RGB
  uint8_t gray[4] = {};
  MCDRGBToGray(page, 1, 1, gray, &ni);
  EXPECT_EQ(gray[0], 55);
  ni.InImage.ScanMode = 3;
  MCDRGBToGray(page, 2, 2, gray, &ni);
  for (uint8_t g : gray) EXPECT_EQ(g, 55);
}

// The block mean by its definition, on the page's own grid.
uint8_t ExpectedBlock(const std::vector<uint8_t>& p, int w, int h, int sx, int sy) {
  const bool lastX = sx > w - 2, lastY = sy > h - 2;
  if (lastX && lastY) return p[static_cast<size_t>(sy) * w + sx];
  const int c0 = lastX ? sx - 1 : sx, r0 = lastY ? sy - 1 : sy;
  auto at = [&](int r, int c) { return int(p[static_cast<size_t>(r) * w + c]); };
  return static_cast<uint8_t>(((at(r0, c0) + at(r0, c0 + 1)) / 2 + (at(r0 + 1, c0) + at(r0 + 1, c0 + 1)) / 2) / 2);
}

struct Scaled {
  uint8_t* image = nullptr;
  int32_t w = 0, h = 0;
  double rx = 0, ry = 0;
  uint32_t mem = 7;
  ~Scaled() { MCDFreeArray(&image); }
};

int32_t Scale(const std::vector<uint8_t>& page, int w, int h, uint16_t resX, uint16_t resY, Scaled* s) {
  return MCDScaleImage(page.data(), w, h, resX, resY, &s->image, &s->w, &s->h, &s->rx, &s->ry, &s->mem);
}

std::vector<uint8_t> RandomGray(int w, int h, uint32_t seed) {
  PageRandom rnd(seed);
  std::vector<uint8_t> page(static_cast<size_t>(w) * h);
  for (uint8_t& v : page) v = static_cast<uint8_t>(rnd.Next() >> 24);
  return page;
}

TEST(MCDScaleImage, AtOrBelow100DpiTheCopyIsExact) {
  const std::vector<uint8_t> page = RandomGray(37, 23, 5);
  for (uint16_t dpi : {0, 75, 100}) {
    Scaled s;
    ASSERT_EQ(Scale(page, 37, 23, dpi, dpi, &s), 0);
    EXPECT_EQ(s.rx, 1.0);
    EXPECT_EQ(s.w, 37);
    EXPECT_EQ(s.h, 23);
    EXPECT_EQ(s.mem, 7u + 37 * 23);
    EXPECT_EQ(0, memcmp(s.image, page.data(), page.size()));
  }
}

TEST(MCDScaleImage, At101DpiTheSixteenSixteenStepsDecide) {
  const int w = 230, h = 12;
  const std::vector<uint8_t> page = RandomGray(w, h, 9);
  Scaled s;
  ASSERT_EQ(Scale(page, w, h, 101, 101, &s), 0);
  EXPECT_DOUBLE_EQ(s.rx, 1.01);
  EXPECT_EQ(s.w, 228);  // 230 / 1.01 rounded up
  EXPECT_EQ(s.h, 12);
  // The step is trunc(1.01 x 65536) = 66191: working column 100 reads page column 100, where the
  // exact ratio would read 101.
  EXPECT_EQ((100 * 66191) >> 16, 100);
  for (int i = 0; i < s.h; ++i)
    for (int j = 0; j < s.w; ++j)
      ASSERT_EQ(s.image[i * s.w + j], ExpectedBlock(page, w, h, (j * 66191) >> 16, (i * 66191) >> 16))
          << i << "," << j;
}

TEST(MCDScaleImage, At300DpiALineOf2551HasItsLastBlockShifted) {
  // Column c holds 2 x (c mod 100): a block of columns 3j and 3j + 1 gives 2 x (3j mod 100) + 1.
  for (int w : {2550, 2551}) {
    const int h = 4;
    std::vector<uint8_t> page(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) page[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(2 * (x % 100) + y);
    Scaled s;
    ASSERT_EQ(Scale(page, w, h, 300, 300, &s), 0);
    EXPECT_EQ(s.rx, 3.0);
    EXPECT_EQ(s.w, w == 2550 ? 850 : 851);
    EXPECT_EQ(s.h, 2);
    for (int i = 0; i < s.h; ++i)
      for (int j = 0; j < s.w; ++j) ASSERT_EQ(s.image[i * s.w + j], ExpectedBlock(page, w, h, 3 * j, 3 * i));
    if (w == 2551) {
      // The last column samples page column 2550 with the block one column to the left (2549,
      // 2550); on the last row too (page row 3 > 4 - 2) it is page pixel (2550, 3) alone.
      EXPECT_EQ(s.image[850], ((98 + 100) / 2 + (99 + 101) / 2) / 2);
      EXPECT_EQ(s.image[851 + 850], 100 + 3);
    }
  }
}

TEST(MCDScaleImage, AnA4PageAt300DpiAgainstTheBlockMeans) {
  const std::vector<uint8_t> gray = PixelsOf(FlatbedPage(300, 3, kA4Width300, kA4Height300).pixels.rgb, 2);
  Scaled s;
  ASSERT_EQ(Scale(gray, kA4Width300, kA4Height300, 300, 300, &s), 0);
  EXPECT_EQ(s.w, 827);
  EXPECT_EQ(s.h, 1170);
  EXPECT_EQ(s.mem, 7u + 827 * 1170);
  for (int i = 0; i < s.h; ++i)
    for (int j = 0; j < s.w; ++j)
      ASSERT_EQ(s.image[i * s.w + j], ExpectedBlock(gray, kA4Width300, kA4Height300, 3 * j, 3 * i));
}

TEST(MCDScaleImage, AGivenBufferIsFilledAndNotCounted) {
  const std::vector<uint8_t> page = RandomGray(20, 10, 2);
  std::vector<uint8_t> mine(20 * 10, 0xEE);
  Scaled s;
  s.image = mine.data();
  ASSERT_EQ(Scale(page, 20, 10, 100, 200, &s), 0);
  EXPECT_EQ(s.w, 20);
  EXPECT_EQ(s.h, 5);
  EXPECT_EQ(s.mem, 7u);
  EXPECT_EQ(s.image, mine.data());
  EXPECT_EQ(mine[0], ExpectedBlock(page, 20, 10, 0, 0));
  EXPECT_EQ(mine[20 * 5], 0xEE);
  s.image = nullptr;
}

TEST(MCDScaleImage, NoMemoryForTheScaledImage) {
  const std::vector<uint8_t> page = RandomGray(20, 10, 2);
  ScopedAllocHooks hooks;
  hooks.counts().failOnly = 1;
  Scaled s;
  EXPECT_EQ(Scale(page, 20, 10, 300, 300, &s), kMcdNoMemory);
  EXPECT_EQ(s.image, nullptr);
  EXPECT_EQ(s.mem, 7u);
}

struct Reduced {
  uint8_t* image = nullptr;
  int32_t w = -5, h = -5;
  double left = -3, up = -3, right = -3, down = -3;
  ~Reduced() { MCDFreeArray(&image); }
};

int32_t Reduce(const std::vector<uint8_t>& scaled, int sw, int sh, double top, double bottom, double left,
               double right, uint16_t dpi, Reduced* r) {
  return MCDReduceTestArea(scaled.data(), sw, sh, &r->image, &r->w, &r->h, top, bottom, left, right, dpi, dpi,
                           &r->left, &r->up, &r->right, &r->down);
}

TEST(MCDReduceTestArea, TwoMillimetresAt300Dpi) {
  // The margins arrive divided by the scale ratio: 2.0 / 3 mm at 300 dpi is 7.87 working pixels,
  // 7 for the fit test and 8 rounded.
  const int sw = 850, sh = 1169;
  const std::vector<uint8_t> scaled = RandomGray(sw, sh, 3);
  const double m = 2.0 / 3.0;
  EXPECT_NEAR(m / 25.4 * 300, 7.874, 0.001);
  Reduced r;
  ASSERT_EQ(Reduce(scaled, sw, sh, m, m, m, m, 300, &r), 0);
  EXPECT_EQ(r.w, 834);
  EXPECT_EQ(r.h, 1153);
  EXPECT_EQ(r.left, 8.0);
  EXPECT_EQ(r.up, 8.0);
  EXPECT_EQ(r.right, 8.0);
  EXPECT_EQ(r.down, 8.0);
  for (int y = 0; y < r.h; ++y) ASSERT_EQ(0, memcmp(r.image + y * r.w, &scaled[(y + 8) * sw + 8], r.w)) << y;
}

// A margin of px working pixels at 100 dpi (px / 100 inch).
double MmOf(double px) { return px / 100 * 25.4; }

TEST(MCDReduceTestArea, TheFitTestOnTruncatedMarginsAndTheRounding) {
  const int sw = 30, sh = 20;
  const std::vector<uint8_t> scaled = RandomGray(sw, sh, 4);
  {
    // Truncated 10 + 9 = sh - 1 passes; the rounded margins 10 and 10 then leave no row.
    Reduced r;
    ASSERT_EQ(Reduce(scaled, sw, sh, MmOf(10.3), MmOf(9.6), 0, 0, 100, &r), 0);
    EXPECT_EQ(r.up, 10.0);
    EXPECT_EQ(r.down, 10.0);
    EXPECT_EQ(r.h, 0);
    EXPECT_EQ(r.w, 30);
  }
  // One more pixel, a negative margin, a margin that is not a number: -1, nothing written.
  const double refused[][4] = {{MmOf(10.3), MmOf(10.2), 0, 0},
                               {0, 0, MmOf(15.1), MmOf(15.1)},
                               {MmOf(-1.2), MmOf(3), 0, 0},
                               {0, 0, MmOf(4), MmOf(-0.9) - 1},
                               {0, 0, 1e300, 0},
                               {std::nan(""), 0, 0, 0}};
  for (const auto& m : refused) {
    Reduced r;
    EXPECT_EQ(Reduce(scaled, sw, sh, m[0], m[1], m[2], m[3], 100, &r), kMcdMarginsDoNotFit);
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.w, -5);
    EXPECT_EQ(r.left, -3);
  }
  {
    // 12.7 mm at 5 dpi is 2.5 pixels exactly: rounded up to 3; 2.4 stays 2.
    Reduced r;
    ASSERT_EQ(Reduce(scaled, sw, sh, 12.7, 0, 0, 12.7 * 2.4 / 2.5, 5, &r), 0);
    EXPECT_EQ(r.up, 3.0);
    EXPECT_EQ(r.right, 2.0);
    EXPECT_EQ(r.h, 17);
    EXPECT_EQ(r.w, 28);
    EXPECT_EQ(r.image[0], scaled[3 * sw]);
  }
}

TEST(MCDReduceTestArea, NoMemoryForTheTestArea) {
  const std::vector<uint8_t> scaled = RandomGray(30, 20, 4);
  ScopedAllocHooks hooks;
  hooks.counts().failOnly = 1;
  Reduced r;
  EXPECT_EQ(Reduce(scaled, 30, 20, 1, 1, 1, 1, 100, &r), kMcdNoMemory);
  EXPECT_EQ(r.image, nullptr);
}

TEST(MCDGetOutputImage, HandsOutOneEntryAndNothingOutsideTheLists) {
  uint8_t a = 1, b = 2, c = 3;
  uint8_t* images[3] = {&a, &b, &c};
  int32_t widths[3] = {10, 11, 12}, heights[3] = {20, 21, 22};
  const MCDResultListsRecord saved = MCDResultLists;
  MCDResultLists = {images, widths, heights, 3, 0, nullptr};
  uint8_t* image = nullptr;
  int32_t w = -1, h = -1;
  EXPECT_EQ(MCDGetOutputImage(&image, &w, &h, 1), 0);
  EXPECT_EQ(image, &b);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 21);
  EXPECT_EQ(images[1], &b);  // still listed
  for (int32_t index : {3, -1, 1000}) {
    image = &a, w = h = -1;
    EXPECT_EQ(MCDGetOutputImage(&image, &w, &h, index), 0);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  MCDResultLists = {nullptr, nullptr, nullptr, 3, 0, nullptr};
  image = &a;
  EXPECT_EQ(MCDGetOutputImage(&image, &w, &h, 0), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(MCDGetOutputImage(nullptr, nullptr, nullptr, 0), 0);
  MCDResultLists = saved;
}

TEST(MCDGetOutputImage, LogsItsEntryAndExitAtLevelOne) {
  const std::string log = LogOf(1, [] {
    uint8_t* image;
    int32_t w, h;
    MCDGetOutputImage(&image, &w, &h, 0);
  });
  EXPECT_NE(log.find("\n=>In MCDGetOutputImage <MCDGetOutputImage> \n[MCDRGBToGray:"), std::string::npos) << log;
  EXPECT_NE(log.find("\n<=Out MCDGetOutputImage <MCDGetOutputImage> \n[MCDRGBToGray:"), std::string::npos);
  EXPECT_EQ(log.find("Time="), std::string::npos);
}

}  // namespace
