// PhotoGray on photo-like gray pages: a low-contrast photograph is spread, a full-range one keeps
// its tones, and a page with a dark scanner frame and a padding band is still mapped by one
// monotone table. The bounds were set from a first look at the output and are kept as
// regression bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "PGheader.h"
#include "PaperPages.h"
#include "PhotoGrayTestUtil.h"

namespace {

struct GrayPage {
  int width, height;
  std::vector<uint8_t> px;
};

// A gray photo-like page: the mean of the three channels, which keeps near the middle of the
// tonal range, or the red channel alone, whose gradient runs across all of it.
enum class Gray { kMean, kRed };
GrayPage PhotoGrayPage(PaperPixels size, uint8_t darkest, uint8_t lightest, int noise, uint32_t seed,
                       Gray gray) {
  PhotoPageRecipe r;
  r.width = size.width, r.height = size.height, r.darkest = darkest, r.lightest = lightest, r.noise = noise;
  r.seed = seed;
  const std::vector<uint8_t> rgb = MakePhotoPage(r).rgb;
  return {r.width, r.height, gray == Gray::kMean ? PageRgbToGray(rgb) : PageRgbChannel(rgb, 0)};
}

// The level below which `percent` of the pixels lie.
int Percentile(const std::vector<uint8_t>& px, int percent) {
  const std::vector<uint32_t> counts = GrayHistogram(px);
  const uint64_t want = uint64_t{px.size()} * percent / 100;
  uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += counts[v];
    if (seen > want) return v;
  }
  return 255;
}

std::vector<uint8_t> Toned(const GrayPage& page, int32_t* result) {
  std::vector<uint8_t> out(page.px.size());
  *result = PhotoGray(out.data(), page.px.data(), page.width, page.height);
  return out;
}

TEST(PhotoGrayPages, ALowContrastPhotoIsSpread) {
  const GrayPage page = PhotoGrayPage(A5At(300), 60, 180, 6, 5u, Gray::kRed);
  int32_t result = -1;
  const std::vector<uint8_t> out = Toned(page, &result);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(OneMonotoneTable(page.px, out));
  // First look: 61-167 became 0-255.
  EXPECT_GT(Percentile(out, 99) - Percentile(out, 1), Percentile(page.px, 99) - Percentile(page.px, 1));
  EXPECT_LE(Percentile(out, 1), 20);
  EXPECT_GE(Percentile(out, 99), 235);
}

TEST(PhotoGrayPages, AFullRangePhotoKeepsItsTones) {
  struct Case {
    const char* what;
    PaperPixels size;
  } cases[] = {{"A5", A5At(300)}, {"A4", A4At(300)}};
  for (const Case& c : cases) {
    const GrayPage page = PhotoGrayPage(c.size, 8, 248, 4, 20150423u, Gray::kRed);
    int32_t result = -1;
    const std::vector<uint8_t> out = Toned(page, &result);
    EXPECT_EQ(0, result) << c.what;
    EXPECT_TRUE(OneMonotoneTable(page.px, out)) << c.what;
    // First look: A5 48 -> 23 and 206 -> 231, A4 46 -> 21 and 212 -> 239.
    EXPECT_LE(std::abs(Percentile(out, 5) - Percentile(page.px, 5)), 30) << c.what;
    EXPECT_LE(std::abs(Percentile(out, 95) - Percentile(page.px, 95)), 30) << c.what;
    EXPECT_LE(Percentile(out, 5), Percentile(page.px, 5)) << c.what;
    EXPECT_GE(Percentile(out, 95), Percentile(page.px, 95)) << c.what;
  }
}

TEST(PhotoGrayPages, AFramedPageWithPaddingIsMappedByOneTable) {
  GrayPage page = PhotoGrayPage(A5At(300), 40, 220, 4, 99u, Gray::kMean);
  const int frame = 45, padding = 160;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      uint8_t& v = page.px[static_cast<size_t>(y) * page.width + x];
      if (y >= page.height - padding)
        v = 0;
      else if (x < frame || y < frame || x >= page.width - frame)
        v = static_cast<uint8_t>(12 + (x + y) % 5);
    }
  int32_t result = -1;
  const std::vector<uint8_t> out = Toned(page, &result);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(OneMonotoneTable(page.px, out));
}

}  // namespace
