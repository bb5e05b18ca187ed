// The output image makers: the straightened document against a bilinear reference in double
// precision and against pixels worked out by hand, the fill and the canvas off the page, the output
// layouts by OutMode, the upright crop and the tilted copy onto a canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MCDImageMakers.h"
#include "McdTestUtil.h"
#include "PageRandom.h"

using namespace mcd_test;

namespace {

struct Page {
  int w, h, bytes;
  std::vector<uint8_t> px;
  uint8_t At(int x, int y, int c = 0) const { return px[(static_cast<size_t>(y) * w + x) * bytes + c]; }
};

Page RandomPage(int w, int h, int bytes, uint32_t seed) {
  PageRandom rnd(seed);
  Page p{w, h, bytes, std::vector<uint8_t>(static_cast<size_t>(w) * h * bytes)};
  for (uint8_t& v : p.px) v = static_cast<uint8_t>(rnd.Next() >> 24);
  return p;
}

// A smooth page: channel c of (x, y) changes by at most about one level a pixel.
Page SmoothPage(int w, int h, int bytes) {
  Page p{w, h, bytes, std::vector<uint8_t>(static_cast<size_t>(w) * h * bytes)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bytes; ++c)
        p.px[(static_cast<size_t>(y) * w + x) * bytes + c] =
            static_cast<uint8_t>(120 + 40 * std::sin(x / 31.0 + c) * std::cos(y / 27.0 - c) + 0.4 * x - 0.3 * y);
  return p;
}

// MCDDeskew into a new buffer of w x h pixels of outBytes.
std::vector<uint8_t> Deskew(const Page& page, NIDATA* ni, int sx, int sy, int ex, int ey, double angle, int channels,
                            int outBytes, uint8_t fill = 77) {
  std::vector<uint8_t> out(static_cast<size_t>(ex - sx) * (ey - sy) * outBytes, 0xEE);
  EXPECT_EQ(MCDDeskew(page.px.data(), page.w, page.h, sx, sy, ex, ey, 0, angle, out.data(), 0, channels, fill,
                      static_cast<uint8_t>(fill + 1), static_cast<uint8_t>(fill + 2), fill, ni),
            0);
  return out;
}

TEST(MCDDeskew, AtAngleZeroACopyButTheLastColumnAndRowOfThePage) {
  for (int mode : {2, 4}) {
    const int bytes = BytesOfMode(mode);
    const Page page = RandomPage(20, 15, bytes, 11 + mode);
    NIDATA ni = RecordOf(mode);
    const std::vector<uint8_t> out = Deskew(page, &ni, 0, 0, 20, 15, 0.0, mode == 2 ? 1 : 3, bytes);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x)
        for (int c = 0; c < bytes; ++c) {
          const bool edge = x == 19 || y == 14;  // reached only as a neighbour
          ASSERT_EQ(out[(y * 20 + x) * bytes + c], edge ? 77 + (mode == 2 ? 0 : c) : page.At(x, y, c))
              << mode << ": " << x << "," << y;
        }
    const std::vector<uint8_t> part = Deskew(page, &ni, 3, 2, 10, 8, 0.0, mode == 2 ? 1 : 3, bytes);
    for (int y = 2; y < 8; ++y)
      for (int x = 3; x < 10; ++x)
        for (int c = 0; c < bytes; ++c) ASSERT_EQ(part[((y - 2) * 7 + x - 3) * bytes + c], page.At(x, y, c));
  }
}

TEST(MCDDeskew, PixelsWorkedOutByHand) {
  // Page (x, y) = (x^2 + 5 y) mod 251.
  Page page{40, 30, 1, std::vector<uint8_t>(40 * 30)};
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) page.px[y * 40 + x] = static_cast<uint8_t>((x * x + 5 * y) % 251);
  NIDATA ni = RecordOf(2);
  // 0.1 rad: kc = trunc(2037.77) = 2037, ks = trunc(204.46) = 204. Frame (10, 5): X = 19350,
  // Y = 12225: pixel (9, 5), fx = 918, fy = 1985; neighbours 106, 125, 111, 130:
  // (106 x 1130 x 63 + 125 x 918 x 63 + 111 x 1130 x 1985 + 130 x 918 x 1985) >> 22 = 119.
  EXPECT_EQ(Deskew(page, &ni, 10, 5, 11, 6, 0.1, 1, 1)[0], 119);
  // -0.05 rad: kc = trunc(2045.44) = 2045, ks = trunc(-102.36) = -102 (toward zero). Frame
  // (20, 12): X = 42124, Y = 22500: pixel (20, 10), fx = 1164, fy = 2020; neighbours 199, 240,
  // 204, 245: 227.
  EXPECT_EQ(Deskew(page, &ni, 20, 12, 21, 13, -0.05, 1, 1)[0], 227);
  // The same pixels as part of a larger output: the steps along the row and down the rows.
  EXPECT_EQ(Deskew(page, &ni, 7, 3, 14, 9, 0.1, 1, 1)[(5 - 3) * 7 + 10 - 7], 119);
  EXPECT_EQ(Deskew(page, &ni, 15, 10, 24, 14, -0.05, 1, 1)[(12 - 10) * 9 + 20 - 15], 227);
}

// The bilinear value of channel c at the page point (px, py), in double precision.
double ReferenceValue(const Page& page, double px, double py, int c) {
  const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
  const double fx = px - ix, fy = py - iy;
  return page.At(ix, iy, c) * (1 - fx) * (1 - fy) + page.At(ix + 1, iy, c) * fx * (1 - fy) +
         page.At(ix, iy + 1, c) * (1 - fx) * fy + page.At(ix + 1, iy + 1, c) * fx * fy;
}

TEST(MCDDeskew, AgainstABilinearReferenceInDoublePrecision) {
  struct Case {
    int mode, outMode;
  };
  for (const Case& k : {Case{2, 2}, Case{4, 4}, Case{8, 8}, Case{16, 16}}) {
    const int bytes = BytesOfMode(k.mode);
    const Page page = SmoothPage(120, 90, bytes);
    for (double angle : {0.03, -0.07, 0.25, -0.6, 0.785}) {
      NIDATA ni = RecordOf(k.mode);
      const int outBytes = k.mode == 4 ? 3 : bytes, channels = k.mode == 2 ? 1 : 3;
      const int sx = -15, sy = -20, ex = 135, ey = 100, w = ex - sx;
      const std::vector<uint8_t> out = Deskew(page, &ni, sx, sy, ex, ey, angle, channels, outBytes);
      const double c = std::cos(angle), s = std::sin(angle);
      // The fixed-point point lies within (|x| + |y|) / 2048 < 0.12 pixel of the exact one.
      const double margin = 0.12;
      int compared = 0;
      for (int y = sy; y < ey; ++y)
        for (int x = sx; x < ex; ++x) {
          const double px = x * c - y * s, py = x * s + y * c;
          const double lo = std::min(px, py), hiX = page.w - 1 - px, hiY = page.h - 1 - py;
          const bool inside = lo >= margin && hiX > margin && hiY > margin;
          const bool outside = lo < -margin || hiX < -margin || hiY < -margin;
          const uint8_t* o = &out[(static_cast<size_t>(y - sy) * w + x - sx) * outBytes];
          const int first = k.mode == 16 ? 1 : 0;
          for (int ch = 0; ch < (k.mode == 2 ? 1 : 3); ++ch) {
            const int pageChannel = k.mode == 16 ? ch + 1 : ch;
            if (inside) {
              ASSERT_LE(std::abs(o[first + ch] - std::floor(ReferenceValue(page, px, py, pageChannel))), 1)
                  << "mode " << k.mode << " angle " << angle << " at " << x << "," << y;
            } else if (outside) {
              ASSERT_EQ(o[first + ch], k.mode == 2 ? 77 : 77 + ch);
            }
          }
          if (outBytes == 4 && (inside || outside)) {
            ASSERT_EQ(o[k.mode == 16 ? 0 : 3], 0);
          }
          compared += inside;
        }
      EXPECT_GT(compared, 2000) << angle;
    }
  }
}

TEST(MCDDeskewOnly, KeepsTheCanvasWhereThePageDoesNotReach) {
  const Page page = RandomPage(40, 30, 1, 5);
  NIDATA ni = RecordOf(2);
  const double angle = 0.2;
  // Filled twice with different fills: the pixels that differ are those off the page.
  const std::vector<uint8_t> a = Deskew(page, &ni, -10, -10, 50, 40, angle, 1, 1, 0);
  const std::vector<uint8_t> b = Deskew(page, &ni, -10, -10, 50, 40, angle, 1, 1, 255);
  std::vector<uint8_t> canvas(a.size(), 0xEE);
  EXPECT_EQ(MCDDeskewOnly(page.px.data(), 40, 30, -10, -10, 50, 40, angle, canvas.data(), 1, 0, 0, &ni), 0);
  int off = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) ++off;
    ASSERT_EQ(canvas[i], a[i] != b[i] ? 0xEE : a[i]) << i;
  }
  EXPECT_GT(off, 500);
  // The offsets move the canvas in the frame: (5 - 15 + i, 4 - 14 + k) is the frame point above.
  std::vector<uint8_t> part(10 * 8, 0xEE);
  MCDDeskewOnly(page.px.data(), 40, 30, 5, 4, 15, 12, angle, part.data(), 1, -15, -14, &ni);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 10; ++i) ASSERT_EQ(part[k * 10 + i], canvas[k * 60 + i]);
}

TEST(MCDDeskew, OutputLayoutByOutMode) {
  struct Case {
    int scanMode;
    uint16_t outMode;  // 0: becomes the scan mode
    int channels;
    int outBytes;
    int first;  // the output byte of the first channel
  };
  const Case cases[] = {{16, 0, 3, 4, 1}, {8, 0, 3, 4, 0}, {16, 16, 1, 4, 1}, {4, 8, 3, 4, 0},
                        {4, 16, 3, 4, 1}, {4, 0, 3, 3, 0}, {2, 0, 1, 1, 0}};
  for (const Case& k : cases) {
    const int bytes = BytesOfMode(k.scanMode);
    const Page page = RandomPage(6, 5, bytes, 3);
    NIDATA ni = RecordOf(k.scanMode);
    ni.OutImage.OutMode = k.outMode;
    const std::vector<uint8_t> out = Deskew(page, &ni, 0, 0, 6, 5, 0.0, k.channels, k.outBytes);
    EXPECT_EQ(ni.OutImage.OutMode, k.outMode ? k.outMode : k.scanMode);
    const int pageFirst = k.scanMode == 16 ? 1 : 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint8_t* o = &out[(y * 6 + x) * k.outBytes];
        for (int c = 0; c < (k.outBytes == 1 ? 1 : 3); ++c)
          ASSERT_EQ(o[k.first + c], page.At(x, y, k.scanMode == 2 ? 0 : pageFirst + c)) << k.scanMode << "/" << k.outMode;
        if (k.outBytes == 4) {
          ASSERT_EQ(o[k.first == 1 ? 0 : 3], 0);
        }
      }
    // The fill of the last column in the same layout.
    const uint8_t* f = &out[5 * k.outBytes];
    if (k.outBytes == 1) {
      EXPECT_EQ(f[0], 77);
    }
    if (k.outBytes > 1) {
      EXPECT_EQ(f[k.first] * 10000 + f[k.first + 1] * 100 + f[k.first + 2], 777879);
    }
  }
  // Colour out in a layout that has none writes nothing.
  const Page page = RandomPage(6, 5, 3, 3);
  NIDATA ni = RecordOf(4);
  ni.OutImage.OutMode = 2;
  const std::vector<uint8_t> out = Deskew(page, &ni, 0, 0, 6, 5, 0.0, 3, 3);
  for (uint8_t v : out) ASSERT_EQ(v, 0xEE);
}

TEST(MCDCropOnly, CopiesTheRectangleAndNothingElse) {
  const Page page = RandomPage(12, 9, 3, 8);
  std::vector<uint8_t> out(5 * 4 * 3, 0xEE);
  MCDCropOnly(page.px.data(), 12, 9, 4, 3, 9, 7, 0, out.data(), 0, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[(y * 5 + x) * 3 + c], page.At(x + 4, y + 3, c));
  // Empty rectangles write nothing.
  std::vector<uint8_t> none(64, 0xEE);
  const int empty[][4] = {{4, 3, 4, 7}, {4, 3, 9, 3}, {9, 3, 4, 7}};
  for (const int* r : empty) {
    MCDCropOnly(page.px.data(), 12, 9, r[0], r[1], r[2], r[3], 0, none.data(), 0, 3);
    for (uint8_t v : none) ASSERT_EQ(v, 0xEE);
  }
  // What lies off the page is not read: its output stays.
  std::vector<uint8_t> over(6 * 4 * 3, 0xEE);
  MCDCropOnly(page.px.data(), 12, 9, 9, 7, 15, 11, 0, over.data(), 0, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(over[(y * 6 + x) * 3 + c], x < 3 && y < 2 ? page.At(x + 9, y + 7, c) : 0xEE) << x << "," << y;
}

TEST(MCDChangeBackground, CopiesTheDocumentOntoTheCanvasInPlace) {
  for (int bytes : {1, 3}) {
    const Page page = RandomPage(30, 20, bytes, 21);
    // At angle 0 the 2 x 2 blocks of the samples cover the rectangle exactly.
    std::vector<uint8_t> canvas(page.px.size(), 0xEE);
    MCDChangeBackground(page.px.data(), 30, 20, 5, 4, 17, 13, 0, 0.0, canvas.data(), 0, bytes);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        for (int c = 0; c < bytes; ++c) {
          const bool in = x >= 5 && x < 17 && y >= 4 && y < 13;
          ASSERT_EQ(canvas[(y * 30 + x) * bytes + c], in ? page.At(x, y, c) : 0xEE) << x << "," << y;
        }
    // Tilted, and reaching past the page: onto two canvases of different fills, so that a pixel
    // copied is one where they agree. What is copied is the page's pixel at its own place, and only
    // near the turned rectangle.
    const double a = 0.3;
    std::vector<uint8_t> other(page.px.size(), 0x11);
    std::fill(canvas.begin(), canvas.end(), 0xEE);
    MCDChangeBackground(page.px.data(), 30, 20, 8, -6, 40, 14, 0, a, canvas.data(), 0, bytes);
    MCDChangeBackground(page.px.data(), 30, 20, 8, -6, 40, 14, 0, a, other.data(), 0, bytes);
    int copied = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const size_t at = (static_cast<size_t>(y) * 30 + x) * bytes;
        if (canvas[at] != other[at]) continue;
        ++copied;
        for (int c = 0; c < bytes; ++c) ASSERT_EQ(canvas[at + c], page.At(x, y, c));
        // Turned back into the frame, the pixel lies within a pixel and a half of the rectangle.
        const double fx = x * std::cos(a) + y * std::sin(a), fy = y * std::cos(a) - x * std::sin(a);
        EXPECT_TRUE(fx > 8 - 1.5 && fx < 40 + 0.5 && fy > -6 - 1.5 && fy < 14 + 0.5) << x << "," << y;
      }
    EXPECT_GT(copied, 150);
  }
}

}  // namespace
