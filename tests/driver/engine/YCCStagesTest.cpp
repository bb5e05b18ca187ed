// The YCC and sensor-packing stage kinds: the decode coefficients, R2 YCC both ways (gray, pure
// colours, saturation, a round trip), the Ketun YCC planes against a floating-point computation,
// colour planes to pixels, the two contact-image-sensor reorders, and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CImageProcess.h"
#include "EngineFaults.h"
#include "StageBlocks.h"

namespace {

using Bytes = StageBytes;

CImageProcess_Parameter_YCCToC24 Decode(uint32_t pixels, bool gamma = false) {
  CImageProcess_Parameter_YCCToC24 d = {};
  d.dwPixel = pixels;
  d.fYCCRPart = fYCCComponents[0];
  d.fYCCGPart = fYCCComponents[1];
  d.fYCCBPart = fYCCComponents[2];
  d.blApplyGamma = gamma;
  for (int t = 0; t < 4; ++t)
    for (int v = 0; v < 256; ++v) d.bTable[t][v] = static_cast<uint8_t>(t == 0 ? 0 : 255 - v / t);
  return d;
}

CImageProcess_Parameter_C24ToR2YCC Encode(uint32_t pixels) {
  return {pixels, fYCCComponents[0], fYCCComponents[1], fYCCComponents[2]};
}

TEST(YCCStages, TheDecodeCoefficientsAre2804Minus1428Minus688And3543) {
  // In double, (2 - 2 x 0.114) x 2000 comes out as 3544; the kinds compute in extended precision.
  EXPECT_EQ(static_cast<int>((2 - 2 * fYCCComponents[2]) * 2000), 3544);
  for (uint32_t id : {uint32_t{kStageR2YCCToC24}, uint32_t{kStageKetunYCC422ToC24}}) {
    CImageProcess_Parameter_YCCToC24 block = Decode(2);
    StageUnderTest stage(id, &block);
    ASSERT_TRUE(stage.initialized());
    const auto& k = static_cast<const CImageProcess_YCCPrivate*>(stage.stage().pPrivate)->k;
    EXPECT_EQ(k.iRedFromCr, 2804);
    EXPECT_EQ(k.iGreenFromCr, -1428);
    EXPECT_EQ(k.iGreenFromCb, -688);
    EXPECT_EQ(k.iBlueFromCb, 3543);
    EXPECT_EQ(k.iScale, 2000);
  }
}

TEST(RGBtoYCrCb, GrayKeepsItsValueAndPureColoursReachTheEndsWithoutWrapping) {
  for (int v = 0; v < 256; ++v) {
    uint8_t y, cr, cb;
    CImageProcess::RGBtoYCrCb(fYCCComponents, v, v, v, &y, &cr, &cb);
    EXPECT_EQ(y, v);
    EXPECT_EQ(cr, 128) << v;
    EXPECT_EQ(cb, 128) << v;
  }
  struct Case {
    int r, g, b;
    uint8_t y, cr, cb;
  } cases[] = {
      {255, 0, 0, 76, 255, 84},    // Y = 76.245; Cr = 178.755 / 1.402 + 128 = 255.5
      {0, 0, 255, 29, 107, 255},   // Cb = 225.93 / 1.772 + 128 = 255.5
      {0, 255, 255, 179, 0, 171},  // Cr = -178.755 / 1.402 + 128 = 0.5
  };
  for (const Case& c : cases) {
    uint8_t y, cr, cb;
    CImageProcess::RGBtoYCrCb(fYCCComponents, c.r, c.g, c.b, &y, &cr, &cb);
    EXPECT_EQ(y, c.y) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(cr, c.cr);
    EXPECT_EQ(cb, c.cb);
  }
}

TEST(C24ToR2YCC, WritesTheFourLumaValuesThenTheAveragedChroma) {
  CImageProcess_Parameter_C24ToR2YCC block = Encode(2);
  StageUnderTest stage(kStageC24ToR2YCC, &block);
  Bytes page = {10, 10, 10, 20, 20, 20,   // line 0
                30, 30, 30, 40, 40, 40};  // line 1
  EXPECT_EQ(stage.Page(page, {2}, 6), (Bytes{10, 30, 20, 40, 128, 128}));
  // Pure red everywhere: Cr 255 (no wrap), Cb 84.
  Bytes red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  EXPECT_EQ(stage.Page(red, {2}, 6), (Bytes{76, 76, 76, 76, 255, 84}));
}

// Runs a large block first, so that the stage's buffer holds stale bytes, then the small one.
Bytes AfterStaleBlock(StageUnderTest& stage, const Bytes& block) {
  stage.Block(Bytes(4 * block.size() + 64, 0xEE));
  return stage.Block(block);
}

TEST(YCCStages, BytesForADroppedLinePixelOrGroupAreZero) {
  CImageProcess_Parameter_C24ToR2YCC encode = Encode(3);
  CImageProcess_Parameter_YCCToC24 r2 = Decode(3), ketun = Decode(2);
  CImageProcess_Parameter_KetunYCC422ToTrueGray gray = {2, 0, {}};
  {
    // 3 lines of 3 pixels: one group, the odd pixel's 3 bytes, then the odd line's 4 bytes.
    StageUnderTest stage(kStageC24ToR2YCC, &encode);
    Bytes out = AfterStaleBlock(stage, Bytes(27, 100));
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(Bytes(out.begin() + 6, out.end()), Bytes(7, 0));
  }
  {
    // One pair of 3-pixel lines (9 bytes) and 4 bytes more: the odd pixel of each line and the
    // partial pair are zero.
    StageUnderTest stage(kStageR2YCCToC24, &r2);
    Bytes out = AfterStaleBlock(stage, Bytes(13, 128));
    ASSERT_EQ(out.size(), 26u);
    EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 9), Bytes(3, 0));
    EXPECT_EQ(Bytes(out.begin() + 15, out.end()), Bytes(11, 0));
  }
  {
    // Less than one group of the Ketun planes.
    StageUnderTest stage(kStageKetunYCC422ToC24, &ketun);
    EXPECT_EQ(AfterStaleBlock(stage, Bytes(6, 128)), Bytes(9, 0));
    StageUnderTest grayStage(kStageKetunYCC422ToTrueGray, &gray);
    Bytes out = AfterStaleBlock(grayStage, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 0}));
  }
}

TEST(R2YCCToC24, SaturatesAtTheEndsAndKeepsGray) {
  CImageProcess_Parameter_YCCToC24 plain = Decode(2), gamma = Decode(2, true);
  StageUnderTest stage(kStageR2YCCToC24, &plain), gammaStage(kStageR2YCCToC24, &gamma);
  struct Case {
    const char* name;
    Bytes group, want;
  } cases[] = {
      {"neutral 128", {128, 128, 128, 128, 128, 128}, Bytes(12, 128)},
      // R = (255 x 2000 + 127 x 2804) / 2000 = 433: 255, never 0; G = (510000 - 181356) / 2000 = 164.
      {"Y 255, Cr 255",
       {255, 255, 255, 255, 255, 128},
       {255, 164, 255, 255, 164, 255, 255, 164, 255, 255, 164, 255}},
      // B = (0 - 128 x 3543) / 2000 = -226: 0; G = 88064 / 2000 = 44.
      {"Y 0, Cb 0", {0, 0, 0, 0, 128, 0}, {0, 44, 0, 0, 44, 0, 0, 44, 0, 0, 44, 0}},
      // Line 0 takes Y 10 and 30, line 1 takes Y 20 and 40.
      {"luma order", {10, 20, 30, 40, 128, 128}, {10, 10, 10, 30, 30, 30, 20, 20, 20, 40, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stage.Page(c.group, {1}, 6), c.want);
    // The gamma tables 1, 2 and 3 apply to red, green and blue.
    Bytes out = gammaStage.Page(c.group, {1}, 6);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], gamma.bTable[1 + i % 3][c.want[i]]) << i;
  }
}

// The integer relations of the decode: R = (Y x 2000 + Cr' x 2804) / 2000, G = (Y x 2000 +
// Cr' x -1428 + Cb' x -688) / 2000, B = (Y x 2000 + Cb' x 3543) / 2000, truncated, held to 0..255.
void IntegerDecode(int y, int cr, int cb, uint8_t out[3]) {
  int v[3] = {(y * 2000 + (cr - 128) * 2804) / 2000,
              (y * 2000 + (cr - 128) * -1428 + (cb - 128) * -688) / 2000,
              (y * 2000 + (cb - 128) * 3543) / 2000};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(v[c] < 0 ? 0 : v[c] > 255 ? 255 : v[c]);
}

TEST(R2YCCToC24, FollowsTheIntegerRelationsForEveryChromaPair) {
  // One pair of lines of 2 x 65536 pixels: group g has Cr = g / 256 and Cb = g % 256, and the four
  // Y values of a group differ.
  const uint32_t groups = 65536;
  CImageProcess_Parameter_YCCToC24 block = Decode(2 * groups);
  StageUnderTest stage(kStageR2YCCToC24, &block);
  for (int base : {0, 1, 100, 200, 252}) {
    Bytes page(6 * size_t{groups});
    for (uint32_t g = 0; g < groups; ++g) {
      uint8_t* group = &page[6 * size_t{g}];
      for (int k = 0; k < 4; ++k) group[k] = static_cast<uint8_t>(base + k);
      group[4] = static_cast<uint8_t>(g / 256);
      group[5] = static_cast<uint8_t>(g % 256);
    }
    Bytes out = stage.Page(page, {1}, static_cast<uint32_t>(page.size()));
    ASSERT_EQ(out.size(), 12 * size_t{groups});
    size_t lineBytes = 6 * size_t{groups};
    for (uint32_t g = 0; g < groups; ++g) {
      // Y of line 0 pixel 0, line 1 pixel 0, line 0 pixel 1, line 1 pixel 1.
      const size_t at[4] = {6 * size_t{g}, lineBytes + 6 * size_t{g}, 6 * size_t{g} + 3,
                            lineBytes + 6 * size_t{g} + 3};
      for (int k = 0; k < 4; ++k) {
        uint8_t want[3];
        IntegerDecode(base + k, static_cast<int>(g / 256), static_cast<int>(g % 256), want);
        ASSERT_EQ(Bytes(out.begin() + at[k], out.begin() + at[k] + 3), Bytes(want, want + 3))
            << "Y " << base + k << " Cr " << g / 256 << " Cb " << g % 256;
      }
    }
  }
}

TEST(R2YCC, ASmoothImageSurvivesTheRoundTrip) {
  const uint32_t pixels = 64, lines = 32;
  Bytes page;
  for (uint32_t y = 0; y < lines; ++y)
    for (uint32_t x = 0; x < pixels; ++x)
      page.insert(page.end(), {uint8_t(40 + 3 * x), uint8_t(200 - 4 * y), uint8_t(60 + x + 2 * y)});
  CImageProcess_Parameter_C24ToR2YCC encode = Encode(pixels);
  CImageProcess_Parameter_YCCToC24 decode = Decode(pixels);
  StageUnderTest there(kStageC24ToR2YCC, &encode), back(kStageR2YCCToC24, &decode);
  Bytes ycc = there.Page(page, {lines}, 3 * pixels);
  Bytes rgb = back.Page(ycc, {lines / 2}, 3 * pixels);
  ASSERT_EQ(rgb.size(), page.size());
  int largest = 0;
  for (size_t i = 0; i < page.size(); ++i) largest = std::max(largest, std::abs(page[i] - rgb[i]));
  EXPECT_LE(largest, 6);
}

// The relations of the weights in floating point, each sample rounded to nearest and held to 0..255.
void FloatDecode(int y, int cr, int cb, double out[3]) {
  double r = fYCCComponents[0], g = fYCCComponents[1], b = fYCCComponents[2];
  double v[3] = {y + (2 - 2 * r) * (cr - 128),
                 y - 2 * r * (1 - r) / g * (cr - 128) - 2 * b * (1 - b) / g * (cb - 128),
                 y + (2 - 2 * b) * (cb - 128)};
  for (int c = 0; c < 3; ++c) out[c] = std::min(255.0, std::max(0.0, std::round(v[c])));
}

TEST(KetunYCC422ToC24, AgreesWithAFloatingPointDecodeWithinOne) {
  // 256 columns: Cb is the column; each group takes one Y for line A, another for line B and one Cr.
  CImageProcess_Parameter_YCCToC24 block = Decode(256);
  StageUnderTest stage(kStageKetunYCC422ToC24, &block);
  double largest = 0;
  for (int y = 0; y < 256; y += 5) {
    Bytes page;
    for (int cr = 0; cr < 256; cr += 3) {
      Bytes group(1024);
      for (int j = 0; j < 256; ++j) {
        group[j] = static_cast<uint8_t>(y);
        group[256 + j] = static_cast<uint8_t>(255 - y);
        group[512 + j] = static_cast<uint8_t>(j);
        group[768 + j] = static_cast<uint8_t>(cr);
      }
      page.insert(page.end(), group.begin(), group.end());
    }
    Bytes out = stage.Page(page, {static_cast<uint32_t>(page.size() / 1024)}, 1024);
    for (size_t g = 0; g < page.size() / 1024; ++g) {
      for (int line = 0; line < 2; ++line) {
        for (int j = 0; j < 256; ++j) {
          double want[3];
          FloatDecode(line ? 255 - y : y, static_cast<int>(g * 3), j, want);
          const uint8_t* got = &out[g * 1536 + line * 768 + j * 3];
          for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(got[c] - want[c]));
        }
      }
    }
  }
  EXPECT_LE(largest, 1.0);
}

TEST(KetunYCC422ToC24, AppliesTheGammaTablesOfRedGreenAndBlue) {
  CImageProcess_Parameter_YCCToC24 block = Decode(1, true);
  StageUnderTest stage(kStageKetunYCC422ToC24, &block);
  // Y 100 and 200 on neutral chroma.
  EXPECT_EQ(stage.Page({100, 200, 128, 128}, {1}, 4),
            (Bytes{block.bTable[1][100], block.bTable[2][100], block.bTable[3][100], block.bTable[1][200],
                   block.bTable[2][200], block.bTable[3][200]}));
}

TEST(KetunYCC422ToTrueGray, KeepsTheTwoLumaLinesOfEachGroup) {
  CImageProcess_Parameter_KetunYCC422ToTrueGray plain = {2, 0, {}}, gamma = {2, 1, {}};
  for (int v = 0; v < 256; ++v) gamma.bTable[v] = static_cast<uint8_t>(v ^ 0x55);
  StageUnderTest plainStage(kStageKetunYCC422ToTrueGray, &plain),
      gammaStage(kStageKetunYCC422ToTrueGray, &gamma);
  Bytes page = {1, 2, 3, 4, 90, 91, 92, 93, 5, 6, 7, 8, 94, 95, 96, 97};
  EXPECT_EQ(plainStage.Page(page, {2}, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(gammaStage.Page(page, {2}, 8),
            (Bytes{1 ^ 0x55, 2 ^ 0x55, 3 ^ 0x55, 4 ^ 0x55, 5 ^ 0x55, 6 ^ 0x55, 7 ^ 0x55, 8 ^ 0x55}));
}

TEST(KatorColorPack, TurnsColourPlanesIntoPixels) {
  CImageProcess_Parameter_Pixel block = {3};
  StageUnderTest stage(kStageKatorColorPack, &block);
  Bytes page = {1, 2, 3, 11, 12, 13, 21, 22, 23, 4, 5, 6, 14, 15, 16, 24, 25, 26};
  EXPECT_EQ(stage.Page(page, {2}, 9),
            (Bytes{1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24, 5, 15, 25, 6, 16, 26}));
}

// ---- Sensor packing ----

CImageProcess_Parameter_KetunCisPack KetunCis(uint32_t resolution, uint32_t pixelSize, uint32_t left,
                                              uint32_t pixels, bool reverse = false) {
  CImageProcess_Parameter_KetunCisPack k = {};
  k.dwResolution = resolution;
  k.dwPixelSize = pixelSize;
  k.dwLeft = left;
  k.dwPixels = pixels;
  k.blReverse = reverse;
  return k;
}

// A raw line of 2-byte pixels, each holding its own raw index big-endian.
Bytes IndexedRawLine(uint32_t pixels) {
  Bytes line;
  for (uint32_t i = 0; i < pixels; ++i) line.insert(line.end(), {uint8_t(i >> 8), uint8_t(i)});
  return line;
}

TEST(KetunCisPack, PutsTheThreeSectionsInOrder) {
  CImageProcess_Parameter_KetunCisPack one = KetunCis(300, 1, 0, 2580);
  StageUnderTest byte(kStageKetunCisPack, &one);
  Bytes raw(2580);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i % 251);
  Bytes out = byte.Page(raw, {1}, 2580);
  ASSERT_EQ(out.size(), 2580u);
  EXPECT_EQ(out[0], raw[0]);
  EXPECT_EQ(out[1], raw[3]);
  EXPECT_EQ(out[860], raw[1]);
  EXPECT_EQ(out[1720], raw[2]);
  struct Case {
    uint32_t resolution, sectionPixels;
    bool reverse;
  } cases[] = {{300, 860, false}, {300, 860, true}, {600, 1720, false}, {600, 1720, true}, {200, 860, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.resolution << (c.reverse ? " reversed" : ""));
    uint32_t pixels = 3 * c.sectionPixels;
    CImageProcess_Parameter_KetunCisPack block = KetunCis(c.resolution, 2, 0, pixels, c.reverse);
    StageUnderTest stage(kStageKetunCisPack, &block);
    Bytes line = stage.Page(IndexedRawLine(pixels), {1}, 2 * pixels);
    ASSERT_EQ(line.size(), 2u * pixels);
    for (uint32_t q = 0; q < pixels; ++q) {
      uint32_t reordered = c.reverse ? pixels - 1 - q : q;
      uint32_t raw = 3 * (reordered % c.sectionPixels) + reordered / c.sectionPixels;
      ASSERT_EQ(line[2 * q] << 8 | line[2 * q + 1], raw) << q;
    }
  }
}

TEST(KetunCisPack, CutsTheWindowAndFillsPastTheLineWithFF) {
  CImageProcess_Parameter_KetunCisPack block = KetunCis(300, 2, 2578, 4);
  StageUnderTest stage(kStageKetunCisPack, &block);
  Bytes out = stage.Page(IndexedRawLine(2580), {1}, 5160);
  // Reordered pixels 2578 and 2579 are raw 3 x 858 + 2 = 2576 and 3 x 859 + 2 = 2579.
  EXPECT_EQ(out, (Bytes{0x0A, 0x10, 0x0A, 0x13, 0xFF, 0xFF, 0xFF, 0xFF}));
}

CImageProcess_Parameter_RinixRgbCisPack Rinix(uint32_t sectionPixels, uint32_t bytes, uint32_t left,
                                              uint32_t pixels) {
  CImageProcess_Parameter_RinixRgbCisPack r = {};
  r.dwPixelsPerSection = sectionPixels;
  r.dwBytesPerPixel = bytes;
  r.dwLeft = left;
  r.dwPixels = pixels;
  r.bSectionOrder[0] = 0;
  r.bSectionOrder[1] = 1;
  r.bSectionOrder[2] = 2;
  r.bSectionOrder[3] = 3;
  return r;
}

// A raw line whose byte i holds i: colour b of pixel x of section s is b x 4P + 4x + s.
Bytes CountingLine(size_t size) {
  Bytes line(size);
  for (size_t i = 0; i < size; ++i) line[i] = static_cast<uint8_t>(i);
  return line;
}

TEST(RinixRgbCisPack, FollowsTheSectionOrderAndTheCuts) {
  // P = 4 pixels a section, 3 colours: planes of 16 bytes.
  CImageProcess_Parameter_RinixRgbCisPack block = Rinix(4, 3, 0, 11);
  uint8_t order[4] = {2, 0, 3, 1};
  memcpy(block.bSectionOrder, order, 4);
  block.bCutSection0Left = 1;   // section 0 keeps pixels 1..3
  block.bCutSection1Right = 1;  // section 1 keeps 0..2
  block.bCutSection3Left = 2;   // section 3 keeps 2
  block.bCutSection3Right = 1;
  struct Case {
    const char* name;
    uint8_t reverse, notReorder, notCut;
    std::vector<std::pair<uint32_t, uint32_t>> pixels;  // (section, pixel) in output order
  } cases[] = {
      {"order and cuts",
       0,
       0,
       0,
       {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 1}, {0, 2}, {0, 3}, {3, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"reversed",
       1,
       0,
       0,
       {{1, 2}, {1, 1}, {1, 0}, {3, 2}, {0, 3}, {0, 2}, {0, 1}, {2, 3}, {2, 2}, {2, 1}, {2, 0}}},
      {"sections in their own order",
       0,
       1,
       0,
       {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 2}}},
      {"nothing cut",
       0,
       0,
       1,
       {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {3, 1}, {3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block.blReverse = c.reverse;
    block.blNotReorderSection = c.notReorder;
    block.blNotCutUnUsedPixels = c.notCut;
    StageUnderTest stage(kStageRinixRgbCisPack, &block);
    Bytes want;
    for (auto [s, x] : c.pixels)
      for (uint32_t b = 0; b < 3; ++b) want.push_back(static_cast<uint8_t>(b * 16 + 4 * x + s));
    EXPECT_EQ(stage.Page(CountingLine(48), {1}, 48), want);
  }
  // The first pixel by hand: section 2, pixel 0, its colours at raw bytes 2, 18 and 34.
  block.blReverse = block.blNotReorderSection = block.blNotCutUnUsedPixels = 0;
  StageUnderTest stage(kStageRinixRgbCisPack, &block);
  Bytes out = stage.Page(CountingLine(48), {1}, 48);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{2, 18, 34}));
}

TEST(RinixRgbCisPack, WritesFFAtAndBeyondTheValidBytes) {
  // One byte a pixel, section 2 without its last pixel: 15 kept pixels, in order 0 4 8 12 |
  // 1 5 9 13 | 2 6 10 | 3 7 11 15. The window of 6 pixels from pixel 12 runs 3 past them.
  CImageProcess_Parameter_RinixRgbCisPack block = Rinix(4, 1, 12, 6);
  block.bCutSection2Right = 1;
  StageUnderTest stage(kStageRinixRgbCisPack, &block);
  EXPECT_EQ(stage.Page(CountingLine(32), {2}, 16),
            (Bytes{7, 11, 15, 0xFF, 0xFF, 0xFF, 23, 27, 31, 0xFF, 0xFF, 0xFF}));
  // A window wholly past the kept pixels, and a section order naming no section.
  CImageProcess_Parameter_RinixRgbCisPack past = Rinix(4, 1, 40, 2);
  StageUnderTest pastStage(kStageRinixRgbCisPack, &past);
  EXPECT_EQ(pastStage.Page(CountingLine(16), {1}, 16), (Bytes{0xFF, 0xFF}));
  CImageProcess_Parameter_RinixRgbCisPack badOrder = Rinix(4, 1, 0, 2);
  badOrder.bSectionOrder[3] = 4;
  StageUnderTest refused(kStageRinixRgbCisPack, &badOrder);
  EXPECT_FALSE(refused.initialized());
  EXPECT_EQ(refused.pipeline().dwStatus, 151u);
}

// ---- All of them ----

struct KindCase {
  const char* name;
  uint32_t id;
  const void* block;
  uint32_t unitBytes;  // the input unit: a line, a pair of lines or a group
};

TEST(YCCAndSensorStages, ASplitPageComesOutTheSame) {
  static CImageProcess_Parameter_C24ToR2YCC encode = Encode(6);
  static CImageProcess_Parameter_YCCToC24 r2 = Decode(6, true), ketun = Decode(5, true);
  static CImageProcess_Parameter_KetunYCC422ToTrueGray gray = {5, 0, {}};
  static CImageProcess_Parameter_Pixel kator = {7};
  static CImageProcess_Parameter_KetunCisPack cis = KetunCis(300, 1, 100, 2000, true);
  static CImageProcess_Parameter_RinixRgbCisPack rinix = Rinix(10, 3, 3, 30);
  const KindCase cases[] = {
      {"C24ToR2YCC", kStageC24ToR2YCC, &encode, 36},
      {"R2YCCToC24", kStageR2YCCToC24, &r2, 18},
      {"KetunYCC422ToC24", kStageKetunYCC422ToC24, &ketun, 20},
      {"KetunYCC422ToTrueGray", kStageKetunYCC422ToTrueGray, &gray, 20},
      {"KatorColorPack", kStageKatorColorPack, &kator, 21},
      {"KetunCisPack", kStageKetunCisPack, &cis, 2580},
      {"RinixRgbCisPack", kStageRinixRgbCisPack, &rinix, 120},
  };
  std::mt19937 random(21);
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    StageUnderTest stage(c.id, c.block);
    ASSERT_TRUE(stage.initialized());
    Bytes page = PatternPage(24, c.unitBytes);
    Bytes whole = stage.Page(page, {24}, c.unitBytes);
    EXPECT_FALSE(whole.empty());
    for (int round = 0; round < 5; ++round)
      EXPECT_EQ(stage.Page(page, RandomSplit(24, 5, &random), c.unitBytes), whole);
    EXPECT_TRUE(stage.Page({}, {0}, 1).empty());
  }
}

TEST(YCCAndSensorStages, InitThatCannotAllocateItsTablesReports123) {
  CImageProcess_Parameter_YCCToC24 decode = Decode(4);
  CImageProcess_Parameter_KetunCisPack cis = KetunCis(600, 3, 0, 10);
  CImageProcess_Parameter_RinixRgbCisPack rinix = Rinix(8, 3, 0, 10);
  const KindCase cases[] = {{"R2YCCToC24", kStageR2YCCToC24, &decode, 0},
                            {"KetunYCC422ToC24", kStageKetunYCC422ToC24, &decode, 0},
                            {"KetunCisPack", kStageKetunCisPack, &cis, 0},
                            {"RinixRgbCisPack", kStageRinixRgbCisPack, &rinix, 0}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEngineAllocFailure fail(3);  // the pipeline's own three allocations go through
    StageUnderTest stage(c.id, c.block);
    EXPECT_FALSE(stage.initialized());
    EXPECT_EQ(stage.pipeline().dwStatus, 123u);
    EXPECT_EQ(stage.pipeline().dwStatusLong, 0u);
  }
}

TEST(YCCAndSensorStages, InitRefusesBlocksWithoutPixels) {
  CImageProcess_Parameter_YCCToC24 decode = Decode(0);
  CImageProcess_Parameter_C24ToR2YCC encode = Encode(0);
  CImageProcess_Parameter_KetunYCC422ToTrueGray gray = {0, 0, {}};
  CImageProcess_Parameter_Pixel kator = {0};
  CImageProcess_Parameter_KetunCisPack cis = KetunCis(300, 0, 0, 10);
  CImageProcess_Parameter_RinixRgbCisPack rinix = Rinix(0, 3, 0, 10);
  const KindCase cases[] = {{"R2YCCToC24", kStageR2YCCToC24, &decode, 0},
                            {"KetunYCC422ToC24", kStageKetunYCC422ToC24, &decode, 0},
                            {"C24ToR2YCC", kStageC24ToR2YCC, &encode, 0},
                            {"KetunYCC422ToTrueGray", kStageKetunYCC422ToTrueGray, &gray, 0},
                            {"KatorColorPack", kStageKatorColorPack, &kator, 0},
                            {"KetunCisPack", kStageKetunCisPack, &cis, 0},
                            {"RinixRgbCisPack", kStageRinixRgbCisPack, &rinix, 0}};
  for (const KindCase& c : cases) {
    StageUnderTest stage(c.id, c.block);
    EXPECT_FALSE(stage.initialized()) << c.name;
    EXPECT_EQ(stage.pipeline().dwStatus, 151u) << c.name;
  }
}

}  // namespace
