// Every stage kind that has a fast path, run through the scalar reference code and through the
// SSE2 and AVX2 kernels on random and extreme pages, split into blocks at random (whole lines,
// and blocks that end in a partial line or pixel): the outputs must be the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CImageProcess.h"
#include "CImageProcessYCCKernels.h"
#include "StageBlocks.h"
#include "StageKernels.h"

namespace {

using Bytes = StageBytes;

// One stage request of the table: the kind, its parameter block, the bytes of a line (or of the
// unit the kind works in) and the lines of a page.
struct KernelCase {
  std::string name;
  uint32_t id;
  Bytes block;
  uint32_t unitBytes;
  uint32_t units;
};

template <typename Block>
KernelCase Case(std::string name, uint32_t id, const Block& block, uint32_t unitBytes, uint32_t units) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  return {std::move(name), id, Bytes(bytes, bytes + sizeof block), unitBytes, units};
}

// Restores the process-wide kernel choice after a test.
class ScopedKernels {
 public:
  ScopedKernels() : saved_(ActiveStageKernels()) {}
  ~ScopedKernels() { SelectStageKernels(saved_); }

 private:
  StageKernelSet saved_;
};

// The page's blocks in bytes: random runs of whole units, some ending in a partial unit when
// `partial` is set (the extra bytes are the start of the next unit, which a line-wise kind drops
// and a byte-wise kind converts).
std::vector<uint32_t> BlockSizes(const KernelCase& c, bool partial, std::mt19937* random) {
  std::vector<uint32_t> sizes;
  for (uint32_t units : RandomSplit(c.units, 5, random)) sizes.push_back(units * c.unitBytes);
  if (partial)
    for (uint32_t& size : sizes)
      if ((*random)() % 2) size += (*random)() % c.unitBytes;
  return sizes;
}

// The page through the kind under one kernel set, block by block, outputs joined.
Bytes RunPage(const KernelCase& c, StageKernelSet set, const Bytes& page,
              const std::vector<uint32_t>& sizes) {
  SelectStageKernels(set);
  StageUnderTest stage(c.id, c.block.data());
  EXPECT_TRUE(stage.initialized()) << c.name;
  EXPECT_TRUE(stage.pipeline().Reset());
  Bytes joined;
  size_t at = 0;
  for (uint32_t size : sizes) {
    // Each block in a buffer of its exact size: a kernel that reads past it is caught by ASan.
    Bytes block(page.begin() + static_cast<std::ptrdiff_t>(at),
                page.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    Bytes out = stage.Block(block);
    joined.insert(joined.end(), out.begin(), out.end());
  }
  return joined;
}

// Pages of random bytes and of the extremes: all 0, all 255, alternating 0 and 255, a ramp, and
// the pixel (255, 255, 17) over and over, whose weighted sum under the weights 3.27675, 3.27675,
// 0.46375 is 16789999: a sum past 2^24, where a single-precision quotient comes out one too high.
std::vector<Bytes> Pages(size_t bytes, std::mt19937* random) {
  std::vector<Bytes> pages(6, Bytes(bytes));
  for (size_t i = 0; i < bytes; ++i) {
    pages[0][i] = static_cast<uint8_t>((*random)());
    pages[1][i] = 0;
    pages[2][i] = 255;
    pages[3][i] = (i & 1) ? 255 : 0;
    pages[4][i] = static_cast<uint8_t>(i * 7);
    pages[5][i] = i % 3 == 2 ? 17 : 255;
  }
  return pages;
}

void ExpectSameBytes(const KernelCase& c) {
  ScopedKernels restore;
  std::mt19937 random(0x5EED + c.id);
  size_t pageBytes = size_t{c.units} * c.unitBytes;
  // Room for a partial unit after every block.
  for (const Bytes& source : Pages(2 * pageBytes, &random)) {
    for (bool partial : {false, true}) {
      std::vector<uint32_t> sizes = BlockSizes(c, partial, &random);
      size_t total = 0;
      for (uint32_t s : sizes) total += s;
      Bytes page(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(total));
      Bytes want = RunPage(c, kStageKernelsReference, page, sizes);
      for (StageKernelSet set : {kStageKernelsSse2, kStageKernelsAvx2}) {
        Bytes got = RunPage(c, set, page, sizes);
        ASSERT_EQ(got.size(), want.size()) << c.name << " set " << set;
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << c.name << " set " << set << " byte " << i << " of " << want.size()
                                     << (partial ? " (partial blocks)" : "");
      }
    }
  }
}

// Line widths that leave every remainder of the 16-pixel kernels, and a wide one.
const uint32_t kWidths[] = {1, 2, 15, 16, 17, 31, 47, 64, 100, 257};

std::vector<KernelCase> FormatCases() {
  std::vector<KernelCase> cases;
  const double weights[][3] = {
      {0.212671, 0.71516, 0.072169}, {0.299, 0.587, 0.114}, {1.0, 1.0, 1.0}, {3.27675, 3.27675, 3.27675},
      {3.27675, 3.27675, 0.46375},   {3.3, 0.1, 0.2},       {-0.5, 1.2, 0.3}};
  for (uint32_t width : kWidths) {
    std::string w = " width " + std::to_string(width);
    for (uint8_t filter = 0; filter <= 3; ++filter)
      for (const auto& k : weights) {
        if (filter != 0 && &k != &weights[0]) continue;
        CImageProcess_Parameter_ColorToGray g = {width, k[0], k[1], k[2], filter};
        std::string name = w + " filter " + std::to_string(filter) + " weights " + std::to_string(k[0]);
        cases.push_back(Case("C24ToG8" + name, kStageC24ToG8, g, 3 * width, 9));
        cases.push_back(Case("C24ToG16" + name, kStageC24ToG16, g, 3 * width, 9));
      }
    CImageProcess_Parameter_Pixel pixel = {width};
    cases.push_back(Case("C24ToC48" + w, kStageC24ToC48, pixel, 3 * width, 9));
    cases.push_back(Case("G8ToG16" + w, kStageG8ToG16, pixel, width, 9));
    cases.push_back(Case("BackgroundColorUnpack" + w, kStageBackgroundColorUnpack, pixel, 3 * width, 9));
    cases.push_back(Case("KatorColorPack" + w, kStageKatorColorPack, pixel, 3 * width, 9));
    for (uint32_t bytes = 1; bytes <= 5; ++bytes) {
      CImageProcess_Parameter_HorizontalMirror m = {width, bytes};
      cases.push_back(Case("HorizontalMirror" + w + " bytes " + std::to_string(bytes), kStageHorizontalMirror,
                           m, width * bytes, 9));
    }
    for (uint32_t channels = 1; channels <= 3; ++channels) {
      CImageProcess_Parameter_SWGamma g = {channels, width, {}};
      std::mt19937 random(width + channels);
      for (auto& table : g.bTable)
        for (uint8_t& v : table) v = static_cast<uint8_t>(random());
      cases.push_back(Case("SWGamma" + w + " channels " + std::to_string(channels), kStageSWGamma, g,
                           channels * width, 9));
    }
  }
  return cases;
}

TEST(StageKernels, FormatKindsGiveTheReferenceBytes) {
  for (const KernelCase& c : FormatCases()) ExpectSameBytes(c);
}

// The scalers in both directions across and along the lines, by page lengths and by rate.
std::vector<KernelCase> ScaleCases() {
  std::vector<KernelCase> cases;
  const uint32_t widths[][2] = {
      {2480 / 40, 1653 / 40}, {41, 62}, {17, 16}, {16, 17}, {1, 5}, {5, 1}, {3, 3}, {100, 33}};
  const uint32_t lengths[][2] = {{30, 20}, {20, 30}, {25, 25}, {30, 1}};
  for (const auto& w : widths)
    for (const auto& l : lengths)
      for (uint8_t colour : {0, 1}) {
        CImageProcess_Parameter_Scale s = {};
        s.dwSrcWidth = w[0];
        s.dwSrcLength = l[0];
        s.dwDestWidth = w[1];
        s.dwDestLength = l[1];
        s.blColor = colour;
        std::string name = " " + std::to_string(w[0]) + "x" + std::to_string(l[0]) + " to " +
                           std::to_string(w[1]) + "x" + std::to_string(l[1]) + (colour ? " colour" : " gray");
        uint32_t line = w[0] * (colour ? 3 : 1);
        cases.push_back(Case("NearestScale" + name, kStageNearestScale, s, line, l[0]));
        cases.push_back(Case("BiLinearScale" + name, kStageBiLinearScale, s, line, l[0]));
        s.blYByRate = 1;
        s.dwYRateFraction[0] = l[1];
        s.dwYRateFraction[1] = l[0];
        cases.push_back(Case("NearestScale by rate" + name, kStageNearestScale, s, line, l[0]));
        cases.push_back(Case("BiLinearScale by rate" + name, kStageBiLinearScale, s, line, l[0]));
      }
  return cases;
}

TEST(StageKernels, ScaleKindsGiveTheReferenceBytes) {
  for (const KernelCase& c : ScaleCases()) ExpectSameBytes(c);
}

// Error diffusion over runs longer and shorter than the fast path's, widths that are not whole
// bytes, and lines split over blocks (the last line of a block is its own line below).
TEST(StageKernels, ErrorDiffusionGivesTheReferenceBytes) {
  for (uint32_t width : {1u, 7u, 8u, 9u, 255u, 256u, 257u, 600u}) {
    CImageProcess_Parameter_Pixel pixel = {width};
    ExpectSameBytes(Case("G8ToErrorDiffusion width " + std::to_string(width), kStageG8ToErrorDiffusion, pixel,
                         width, 12));
  }
}

// Lineart at the extreme thresholds, halftone with every built-in pattern and a custom one, on
// widths that are and are not whole bytes.
TEST(StageKernels, LineartAndHalftoneGiveTheReferenceBytes) {
  for (uint32_t width : {8u, 16u, 24u, 40u, 12u, 100u, 2480u / 8}) {
    std::string w = " width " + std::to_string(width);
    for (uint8_t threshold : {0, 1, 127, 128, 254, 255}) {
      CImageProcess_Parameter_Lineart l = {width, threshold};
      ExpectSameBytes(Case("G8ToLineart" + w + " threshold " + std::to_string(threshold), kStageG8ToLineart,
                           l, width, 9));
    }
    for (uint8_t pattern = 0; pattern <= 17; ++pattern) {
      CImageProcess_Parameter_Halftone h = {};
      h.dwPixel = width;
      h.bTableIndex = pattern;
      h.blCustomHalftoneTable = pattern == 17;
      for (int i = 0; i < 64; ++i) h.bCustomHalftoneTable[i] = static_cast<uint8_t>(i * 37 + 11);
      ExpectSameBytes(
          Case("G8ToHalftone" + w + " pattern " + std::to_string(pattern), kStageG8ToHalftone, h, width, 11));
    }
  }
}

// The YCC decodes with and without the gamma, under the usual weights, weights whose coefficients
// come near the vector kernel's bound, weights of the other sign and weights past that bound (the
// table decode then runs in every set), on widths around the kernels' 16 and 32 pixels.
TEST(StageKernels, YCCDecodesGiveTheReferenceBytes) {
  const double weights[][3] = {{0.299, 0.587, 0.114},
                               {0.212671, 0.71516, 0.072169},
                               {0.1, 0.045, 0.05},
                               {1.5, 0.587, -0.4},
                               {0.3, 0.01, 0.3}};
  for (uint32_t width : {1u, 2u, 17u, 31u, 47u, 64u, 257u})
    for (const auto& k : weights)
      for (uint8_t gamma : {0, 1}) {
        CImageProcess_Parameter_YCCToC24 y = {};
        y.dwPixel = width;
        y.fYCCRPart = k[0];
        y.fYCCGPart = k[1];
        y.fYCCBPart = k[2];
        y.blApplyGamma = gamma;
        for (int t = 0; t < 4; ++t)
          for (int v = 0; v < 256; ++v) y.bTable[t][v] = static_cast<uint8_t>(v * (t + 3) + 7);
        std::string name = " width " + std::to_string(width) + " weights " + std::to_string(k[0]) + " " +
                           std::to_string(k[1]) + (gamma ? " gamma" : "");
        ExpectSameBytes(Case("R2YCCToC24" + name, kStageR2YCCToC24, y, 3 * width, 7));
        ExpectSameBytes(Case("KetunYCC422ToC24" + name, kStageKetunYCC422ToC24, y, 4 * width, 7));
      }
}

// The R2 YCC encode under the family's weights (the integer kernel) and under others (the reference
// code in every set), on widths around the kernel's 16 pixels and with an odd last pixel.
TEST(StageKernels, R2YCCEncodeGivesTheReferenceBytes) {
  const double weights[][3] = {
      {0.299, 0.587, 0.114}, {0.2990001, 0.587, 0.114}, {0.212671, 0.71516, 0.072169}};
  for (uint32_t width : {1u, 2u, 3u, 16u, 17u, 31u, 33u, 130u, 257u})
    for (const auto& k : weights) {
      CImageProcess_Parameter_C24ToR2YCC c = {width, k[0], k[1], k[2]};
      ExpectSameBytes(Case("C24ToR2YCC width " + std::to_string(width) + " weights " + std::to_string(k[0]),
                           kStageC24ToR2YCC, c, 6 * width, 7));
    }
}

// Every RGB triple through the integer encode against RGBtoYCrCb: each triple fills the four pixels
// of a group, so the group's averages are its own Cr and Cb. `step` > 1 takes every step-th green.
void ExpectEveryTripleEncodes(uint32_t step) {
  const double weights[3] = {0.299, 0.587, 0.114};
  ASSERT_TRUE(R2YCCEncodeFitsVectors(weights));
  const uint32_t pixels = 2 * 256 * 256;
  std::vector<uint8_t> line(3 * size_t{pixels}), groups(3 * size_t{pixels});
  for (int red = 0; red < 256; ++red) {
    for (uint32_t i = 0; i < pixels; ++i) {
      line[3 * i] = static_cast<uint8_t>(red);
      line[3 * i + 1] = static_cast<uint8_t>(i >> 9);
      line[3 * i + 2] = static_cast<uint8_t>(i >> 1);
    }
    ASSERT_EQ(R2YCCGroupsSse2(line.data(), line.data(), pixels, groups.data(), false), pixels);
    for (uint32_t green = 0; green < 256; green += step)
      for (uint32_t blue = 0; blue < 256; ++blue) {
        const uint8_t* group = &groups[6 * (256 * green + blue)];
        uint8_t y, cr, cb;
        CImageProcess::RGBtoYCrCb(weights, red, static_cast<int>(green), static_cast<int>(blue), &y, &cr,
                                  &cb);
        const uint8_t want[6] = {y, y, y, y, cr, cb};
        for (int b = 0; b < 6; ++b)
          ASSERT_EQ(group[b], want[b]) << "RGB " << red << " " << green << " " << blue << " byte " << b;
      }
  }
}

TEST(StageKernels, R2YCCEncodeGivesTheReferenceForEveryTriple) { ExpectEveryTripleEncodes(1); }

// The same on every 17th green: the i386 tree's share, which runs its tests under an emulator.
TEST(StageKernels, R2YCCEncodeGivesTheReferenceForSpreadTriples) { ExpectEveryTripleEncodes(17); }

// The sensor reorders: both resolutions and pixels of 1 to 4 bytes of the three-section sensor, the
// four-section sensor with one to four planes (4 bytes, in neither the section form, once), cuts (a
// whole section cut away at 8 pixels a section), orders and windows that reach past the valid
// bytes, forwards and reversed.
TEST(StageKernels, SensorPacksGiveTheReferenceBytes) {
  for (uint32_t resolution : {300u, 600u})
    for (uint32_t size : {1u, 2u, 3u, 4u})
      for (uint8_t reverse : {0, 1}) {
        if (size == 4 && resolution == 600) continue;
        for (const auto& window :
             {std::pair<uint32_t, uint32_t>{0, 2580}, {17, 2000}, {2500, 200}, {0, 5160}}) {
          CImageProcess_Parameter_KetunCisPack k = {resolution,    size,    window.first,
                                                    window.second, reverse, {}};
          uint32_t raw = (resolution == 600 ? 5160 : 2580) * size;
          ExpectSameBytes(Case("KetunCisPack " + std::to_string(resolution) + " dpi size " +
                                   std::to_string(size) + " left " + std::to_string(window.first) +
                                   (reverse ? " reversed" : ""),
                               kStageKetunCisPack, k, raw, 4));
        }
      }
  for (uint32_t pixels : {8u, 40u, 101u})
    for (uint32_t bytes : {1u, 2u, 3u, 4u})
      for (uint8_t flags = 0; flags < 8; ++flags) {
        if (bytes == 4 && pixels != 40) continue;
        CImageProcess_Parameter_RinixRgbCisPack r = {};
        r.dwPixelsPerSection = pixels;
        r.dwBytesPerPixel = bytes;
        r.dwLeft = flags & 1 ? 5 : 0;
        r.dwPixels = 4 * pixels - (flags & 1 ? 0 : 9);
        r.blReverse = flags & 2 ? 1 : 0;
        r.blNotReorderSection = flags & 4 ? 1 : 0;
        r.blNotCutUnUsedPixels = flags == 5;
        r.bCutSection0Left = 3;
        r.bCutSection0Right = 1;
        r.bCutSection1Left = 0;
        r.bCutSection1Right = 7;
        r.bCutSection2Left = 2;
        r.bCutSection2Right = 2;
        r.bCutSection3Left = 9;
        r.bCutSection3Right = 0;
        const uint8_t order[4] = {2, 0, 3, 1};
        memcpy(r.bSectionOrder, order, sizeof order);
        ExpectSameBytes(Case("RinixRgbCisPack P " + std::to_string(pixels) + " B " + std::to_string(bytes) +
                                 " flags " + std::to_string(flags),
                             kStageRinixRgbCisPack, r, 4 * pixels * bytes, 6));
      }
}

TEST(StageKernels, SelectionFallsBackToWhatTheProcessorHas) {
  ScopedKernels restore;
  EXPECT_EQ(SelectStageKernels(kStageKernelsReference), kStageKernelsReference);
  EXPECT_EQ(ActiveStageKernels(), kStageKernelsReference);
  EXPECT_EQ(SelectStageKernels(kStageKernelsAvx2), BestStageKernels());
  EXPECT_EQ(ActiveStageKernels(), BestStageKernels());
}

}  // namespace
