// The gray work image and the thumbnails of the first dynamic threshold: the gray value of a pixel
// by filter and layout, the background gamma tables, the three paths of the thumbnail entries with
// their block means and dark levels, every pixel of the work image written, and the scale-8 dump.
#include <sys/stat.h>

#include <numeric>

#include "ThresholdTestUtil.h"

namespace {

// One pixel's value through lthGrayRow.
uint8_t GrayOf(std::vector<uint8_t> pixel, uint8_t scanMode, uint8_t filter, const uint8_t* table = nullptr) {
  NIDATA ni = ThresholdNi(scanMode, 1, 1, 300);
  ni.OutImage.BW.ColorFilter = filter;
  uint8_t out = 0x77;
  lthGrayRow(pixel.data(), &out, 1, &ni, table);
  return out;
}

TEST(ThresholdGray, ValueByFilterAndLayout) {
  struct Case {
    uint8_t filter, rgb, rgbxOfXrgbBytes;
  };
  // (10, 20, 30): the luma (30 + 120 + 30) / 10, then R, G, B, and B for the custom colour; the
  // bytes (99, 10, 20, 30) read as RGBX are R 99, G 10, B 20.
  const Case cases[] = {{0, 18, 37}, {1, 10, 99}, {2, 20, 10}, {3, 30, 20}, {4, 30, 20}, {9, 30, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filter));
    EXPECT_EQ(c.rgb, GrayOf({10, 20, 30}, 4, c.filter));
    EXPECT_EQ(c.rgb, GrayOf({99, 10, 20, 30}, 16, c.filter));
    EXPECT_EQ(c.rgb, GrayOf({99, 10, 20, 30}, 16 | 0x80, c.filter));  // the JPEG bit does not matter
    EXPECT_EQ(c.rgbxOfXrgbBytes, GrayOf({99, 10, 20, 30}, 8, c.filter));
    EXPECT_EQ(77, GrayOf({77}, 2, c.filter));
  }
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(255 - 18, GrayOf({10, 20, 30}, 4, 0, table));
  EXPECT_EQ(255 - 77, GrayOf({77}, 2, 0, table));
}

TEST(ThresholdGamma, TablesMapTheBackgroundToTheKnee) {
  uint8_t t[256];
  lthGammaTable(165, t);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(i, t[i]) << i;
  lthGammaTable(100, t);
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(165, t[100]);
  EXPECT_EQ(255, t[255]);
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  for (int i = 1; i < 255; ++i) EXPECT_GT(t[i], i) << "a dark page is lifted, " << i;
  lthGammaTable(0, t);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(255, t[i]) << i;
  lthGammaTable(255, t);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(0, t[i]) << i;
  EXPECT_EQ(255, t[255]);
  // Every background from 1 to 254 lands on 165, in a table that never falls; both builds make
  // the same 256 tables.
  uint64_t hash = 1469598103934665603ull;
  for (int bg = 0; bg < 256; ++bg) {
    lthGammaTable(bg, t);
    if (bg > 0 && bg < 255) {
      EXPECT_EQ(kLthGammaKnee, t[bg]) << bg;
    }
    for (int i = 0; i < 256; ++i) {
      if (i > 0) {
        EXPECT_GE(t[i], t[i - 1]) << bg << ", " << i;
      }
      hash = (hash ^ t[i]) * 1099511628211ull;
    }
  }
  EXPECT_EQ(0x445149e8510766acull, hash);
}

TEST(ThresholdDarkLevel, WalkAndLimits) {
  uint32_t hist[256] = {};
  // The share rule of a 10000 x 14000 page: 1.4 million pixels a percent, from a product beyond
  // 32 bits.
  hist[10] = 1400000;
  hist[50] = 1;
  EXPECT_EQ(51, lthDarkLevel(hist, 10000ull * 14000ull, false, 100));
  hist[10] = 1400001;
  EXPECT_EQ(11, lthDarkLevel(hist, 10000ull * 14000ull, false, 100));
  // The plain rule: one percent, or half of it when a block mean is 0.
  uint32_t plain[256] = {};
  plain[30] = 10;
  plain[40] = 1000;
  EXPECT_EQ(41, lthDarkLevel(plain, 1000, true, 0));
  plain[0] = 1;
  EXPECT_EQ(31, lthDarkLevel(plain, 1000, true, 0));
  // Nothing passes the limit below 255, or no block at all: 255, never 0.
  uint32_t white[256] = {};
  white[255] = 100;
  EXPECT_EQ(255, lthDarkLevel(white, 400, false, 100));
  uint32_t none[256] = {};
  EXPECT_EQ(255, lthDarkLevel(none, 4, false, 100));
}

// A page for the thumbnail entries: its pixels and record, the work image and the thumbnail.
struct ThumbPage {
  NIDATA ni;
  std::vector<uint8_t> src, gray, thumb;
  int32_t scale;
  ThumbPage(uint8_t scanMode, int32_t w, int32_t h, int32_t s, int32_t bytesPerLine = 0)
      : ni(ThresholdNi(scanMode, w, h, 300, bytesPerLine)), scale(s) {
    src.assign(size_t(ni.InImage.BytesPerLine) * h, 0);
    thumb.assign(size_t(w / s) * (h / s + 1), 0);
  }
  // The entry of the scale on a work image filled with fill first; returns the path.
  int32_t Run(uint8_t bgLevel, uint8_t forceGamma, uint8_t fill, uint8_t* darkLevel) {
    gray.assign(size_t(ni.InImage.Pixel) * ni.InImage.Line, fill);
    *darkLevel = bgLevel;
    switch (scale) {
      case 2:
        return lthThumbnail2(gray.data(), src.data(), thumb.data(), &ni, darkLevel, kLthDarkShare,
                             forceGamma);
      case 3:
        return lthThumbnail3(gray.data(), src.data(), thumb.data(), &ni, darkLevel, kLthDarkShare,
                             forceGamma);
      case 4:
        return lthThumbnail4(gray.data(), src.data(), thumb.data(), &ni, darkLevel, kLthDarkShare,
                             forceGamma);
      default:
        return lthThumbnail8(gray.data(), src.data(), thumb.data(), &ni, darkLevel, kLthDarkShare, scale,
                             forceGamma);
    }
  }
  // The same run on work images filled with 0 and with 255 writes the same bytes: every pixel.
  int32_t RunWritingEveryPixel(uint8_t bgLevel, uint8_t forceGamma, uint8_t* darkLevel) {
    Run(bgLevel, forceGamma, 255, darkLevel);
    const std::vector<uint8_t> first = gray;
    const int32_t path = Run(bgLevel, forceGamma, 0, darkLevel);
    EXPECT_EQ(first, gray) << "a pixel of the work image was not written";
    return path;
  }
};

// A gray page whose pixel (x, y) is 7 x + 11 y + 3 (mod 256).
ThumbPage NumberedGray(int32_t w, int32_t h, int32_t s) {
  ThumbPage p(2, w, h, s);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.src[size_t(y) * w + x] = static_cast<uint8_t>(7 * x + 11 * y + 3);
  return p;
}

TEST(ThresholdThumbnail, PathsByBackgroundDepthAndForce) {
  struct Case {
    uint8_t scanMode, bgLevel, force;
    int32_t path;
  };
  const Case cases[] = {
      {2, 166, 0, kLthPlainPath},  {2, 165, 0, kLthGammaPath}, {2, 200, 1, kLthGammaPath},
      {4, 166, 0, kLthColorPath},  {4, 165, 0, kLthGammaPath}, {4, 200, 1, kLthGammaPath},
      {16, 200, 0, kLthColorPath}, {8, 100, 0, kLthGammaPath},
  };
  for (const Case& c : cases)
    for (int32_t scale : {2, 3, 4, 8}) {
      SCOPED_TRACE(std::to_string(c.scanMode) + " bg " + std::to_string(c.bgLevel) + " scale " +
                   std::to_string(scale));
      ThumbPage p(c.scanMode, 21, 19, scale);
      uint8_t level = 0;
      EXPECT_EQ(c.path, p.RunWritingEveryPixel(c.bgLevel, c.force, &level));
    }
}

// Every pixel of the work image is the mapped value of its input pixel on every path and at every
// scale, the leftover columns and rows included; each thumbnail cell is its block's mean.
TEST(ThresholdThumbnail, WorkImageAndBlockMeans) {
  struct Size {
    int32_t scale, w, h;
  };
  const Size sizes[] = {{2, 5, 5}, {2, 11, 8}, {3, 14, 10}, {3, 5, 5}, {4, 17, 12}, {8, 29, 20}, {8, 16, 16}};
  for (const Size& size : sizes)
    for (uint8_t bg : {100, 165, 200}) {
      const int32_t scale = size.scale;
      SCOPED_TRACE("scale " + std::to_string(scale) + " " + std::to_string(size.w) + " x " +
                   std::to_string(size.h) + " bg " + std::to_string(bg));
      ThumbPage p = NumberedGray(size.w, size.h, scale);
      uint8_t level = 0;
      p.RunWritingEveryPixel(bg, 0, &level);
      uint8_t table[256];
      lthGammaTable(bg, table);
      for (size_t i = 0; i < p.src.size(); ++i)
        ASSERT_EQ(bg > kLthGammaKnee ? p.src[i] : table[p.src[i]], p.gray[i]) << i;
      const int32_t n = p.ni.InImage.Pixel / scale, m = p.ni.InImage.Line / scale;
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < n; ++j) {
          uint32_t sum = 0;
          for (int32_t y = 0; y < scale; ++y)
            for (int32_t x = 0; x < scale; ++x)
              sum += p.gray[size_t(i * scale + y) * p.ni.InImage.Pixel + j * scale + x];
          EXPECT_EQ(sum / uint32_t(scale * scale), p.thumb[size_t(i) * n + j]) << i << ", " << j;
        }
      EXPECT_EQ(std::vector<uint8_t>(n, 0), std::vector<uint8_t>(p.thumb.end() - n, p.thumb.end()))
          << "spare row";
    }
}

TEST(ThresholdThumbnail, FiveByFivePages) {
  // Scale 3: one block; the plain path (166) and the gamma path with the identity table (165)
  // both give the block's mean + 1 (the limit is 0 pixels on both rules).
  for (uint8_t bg : {166, 165}) {
    ThumbPage p = NumberedGray(5, 5, 3);
    uint8_t level = 0;
    p.RunWritingEveryPixel(bg, 0, &level);
    EXPECT_EQ(p.src, p.gray);
    uint32_t sum = 0;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) sum += p.src[size_t(y) * 5 + x];
    EXPECT_EQ(sum / 9, p.thumb[0]);
    EXPECT_EQ(sum / 9 + 1, level) << int(bg);
  }
}

TEST(ThresholdThumbnail, DarkLevels) {
  // All block means 0 on the plain path: half a percent, passed at 0.
  ThumbPage zero(2, 40, 40, 4);
  uint8_t level = 0;
  zero.Run(200, 0, 0, &level);
  EXPECT_EQ(1, level);
  // An almost white page: 255, so that the dark limit keeps the background level.
  ThumbPage white(2, 40, 40, 4);
  std::fill(white.src.begin(), white.src.end(), 255);
  white.Run(200, 0, 0, &level);
  EXPECT_EQ(255, level);
  white.Run(150, 0, 0, &level);
  EXPECT_EQ(255, level);
}

TEST(ThresholdThumbnail, ForcedGammaDarkensALightPage) {
  ThumbPage p(4, 16, 16, 2);
  for (size_t i = 0; i < p.src.size(); ++i) p.src[i] = 200;
  uint8_t level = 0;
  EXPECT_EQ(kLthGammaPath, p.Run(200, 1, 0, &level));
  EXPECT_EQ(kLthGammaKnee, p.gray[0]);
  EXPECT_EQ(kLthColorPath, p.Run(200, 0, 0, &level));
  EXPECT_EQ(200, p.gray[0]);
}

// Padded input rows: each row is read from its own start and the padding never reaches the work
// image, in every layout and on every path.
TEST(ThresholdThumbnail, PaddedRows) {
  for (uint8_t scanMode : {2, 4, 8, 16})
    for (uint8_t bg : {120, 200}) {
      SCOPED_TRACE(std::to_string(scanMode) + " bg " + std::to_string(bg));
      const int32_t w = 13, h = 11, bpp = scanMode == 2 ? 1 : scanMode == 4 ? 3 : 4;
      ThumbPage packed(scanMode, w, h, 3), padded(scanMode, w, h, 3, w * bpp + 5);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t b = 0; b < w * bpp; ++b) {
          const uint8_t v = static_cast<uint8_t>(31 * y + 17 * b);
          packed.src[size_t(y) * w * bpp + b] = v;
          padded.src[size_t(y) * (w * bpp + 5) + b] = v;
        }
      for (int32_t y = 0; y < h; ++y)
        for (int32_t b = w * bpp; b < w * bpp + 5; ++b) padded.src[size_t(y) * (w * bpp + 5) + b] = 0;
      uint8_t a = 0, b = 0;
      packed.RunWritingEveryPixel(bg, 0, &a);
      padded.RunWritingEveryPixel(bg, 0, &b);
      EXPECT_EQ(packed.gray, padded.gray);
      EXPECT_EQ(packed.thumb, padded.thumb);
      EXPECT_EQ(a, b);
    }
}

// "dynamic_gray1.tif": only the scale-8 entry, only on the gamma path, only for 8- and 32-bit
// input.
TEST(ThresholdThumbnail, GrayDumpOfTheScale8GammaPath) {
  struct Case {
    uint8_t scanMode;
    int32_t scale;
    uint8_t bgLevel;
    bool dumped;
  };
  const Case cases[] = {{2, 8, 120, true},  {16, 8, 120, true},  {8, 8, 120, true},  {4, 8, 120, false},
                        {2, 8, 200, false}, {16, 8, 200, false}, {2, 4, 120, false}, {2, 2, 120, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scanMode) + " scale " + std::to_string(c.scale) + " bg " +
                 std::to_string(c.bgLevel));
    TempDir dir;
    ScopedDebug debug(kPXDebugImageBit | 1, dir.path());
    ThumbPage p(c.scanMode, 20, 20, c.scale);
    uint8_t level = 0;
    p.Run(c.bgLevel, 0, 0, &level);
    struct stat st;
    EXPECT_EQ(c.dumped, stat((dir.path() + "/dynamic_gray1.tif").c_str(), &st) == 0);
  }
}

}  // namespace
