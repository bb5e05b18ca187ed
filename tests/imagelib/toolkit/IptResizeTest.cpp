// The general toolkit's resamplers: every pair of modes against a direct per-pixel reference
// written here, the documented rows, identity and colour-to-gray, the pad byte, refusals and
// memory failures, A4 pages (ASan watches the reads; hashes both builds must reproduce) and a
// width whose positions need 64-bit products.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IptConvert.h"
#include "IptResize.h"
#include "IptTestUtil.h"
#include "PaperPages.h"
#include "PixtrelTestUtil.h"

namespace {

// code is what the resamplers take, bytes is the size of a pixel, and red is the offset of its
// first colour channel. In the four-byte modes the pad byte is the last one when red is 0 and the
// first one when red is 1.
struct Mode {
  int code, bytes, red;
};
const Mode kGray = {2, 1, 0}, kRgb = {4, 3, 0}, kRgbx = {8, 4, 0}, kXrgb = {16, 4, 1};
const Mode kModes[] = {kGray, kRgb, kRgbx, kXrgb};
// Differs from 0, so a pad byte that was left alone can be told from one that was cleared.
const uint8_t kCallersFill = 0x77;

using Resampler = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              uint8_t**);
// bilinear selects the formula in Reference and the number of allocations the failure test steps
// through.
struct ResamplerCase {
  const char* name;
  Resampler resize;
  bool bilinear;
};
const ResamplerCase kResamplers[] = {{"bilinear", iptResizeBilinear, true},
                                     {"nearest", iptResizeNearest, false}};

// Channel c (0 R, 1 G, 2 B; 0 for gray) of source pixel (x, y).
int Channel(const std::vector<uint8_t>& src, int sw, Mode from, int x, int y, int c) {
  // size_t(y) widens the index before the multiplication. In a source five pixels wide in mode 16,
  // red of pixel (2, 1) is at (5 + 2) * 4 + 1 = 29.
  return src[(size_t(y) * sw + x) * from.bytes + from.red + c];
}

// The resampled image straight from the definitions: positions x W 128 / W' (or x W / W') in 64
// bits, weights w00 .. w11, gray from the interpolated channels. padFill stands for pad bytes.
std::vector<uint8_t> Reference(bool bilinear, const std::vector<uint8_t>& src, int sw, int sh, Mode from,
                               int dw, int dh, Mode to, uint8_t padFill) {
  // Every byte starts as padFill and only the channels are written below, so the pad bytes of the
  // result still hold it.
  std::vector<uint8_t> out(size_t(dw) * dh * to.bytes, padFill);
  // A gray source has one channel and must go to gray; HasPair keeps gray-to-colour pairs away
  // from here.
  const int channels = from.bytes == 1 ? 1 : 3;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      int v[3];
      for (int c = 0; c < channels; ++c) {
        if (!bilinear) {
          // The division rounds down: from width 2 to width 4, columns 0 to 3 read source columns
          // 0, 0, 1, 1.
          v[c] = Channel(src, sw, from, int(uint64_t(x) * sw / dw), int(uint64_t(y) * sh / dh), c);
          continue;
        }
        // Positions are in 128ths of a source pixel. From width 2 to width 4, x = 1 gives 1 * 2 *
        // 128 / 4 = 64, halfway between source columns 0 and 1.
        const uint64_t p = uint64_t(x) * sw * 128 / dw, q = uint64_t(y) * sh * 128 / dh;
        // The right and lower neighbours are clamped to the last column and row. From width 2 to
        // width 4, x = 3 gives 192, so x0 = 1 and x1 would be 2; clamping it to 1 repeats the edge
        // pixel.
        const int x0 = int(p >> 7), y0 = int(q >> 7), x1 = std::min(x0 + 1, sw - 1),
                  y1 = std::min(y0 + 1, sh - 1);
        const int fx = int(p % 128), fy = int(q % 128);
        // The four weights add up to 128 * 128 = 16384, so the shift by 14 below divides by their
        // sum, rounding down. The largest sum, 255 * 16384, fits an int.
        const int w00 = (128 - fy) * (128 - fx), w01 = (128 - fy) * fx, w10 = fy * (128 - fx), w11 = fy * fx;
        v[c] = (w00 * Channel(src, sw, from, x0, y0, c) + w01 * Channel(src, sw, from, x1, y0, c) +
                w10 * Channel(src, sw, from, x0, y1, c) + w11 * Channel(src, sw, from, x1, y1, c)) >>
               14;
      }
      uint8_t* d = &out[(size_t(y) * dw + x) * to.bytes];
      // Colour becomes gray only after interpolation, from the already truncated channels;
      // averaging source grays instead could round differently. The weights 10, 19 and 3 add up to
      // 32, hence the shift by 5.
      if (channels == 1)
        d[0] = uint8_t(v[0]);
      else if (to.bytes == 1)
        d[0] = uint8_t((10 * v[0] + 19 * v[1] + 3 * v[2]) >> 5);
      else
        for (int c = 0; c < 3; ++c) d[to.red + c] = uint8_t(v[c]);
    }
  return out;
}

// A gray source pairs only with gray, a colour source with all four modes: 13 of the 16
// combinations are run.
bool HasPair(Mode from, Mode to) { return from.bytes != 1 || to.bytes == 1; }

TEST(IptResize, EveryPairOfModesFollowsTheReference) {
  PageRandom rnd(2015);
  for (const ResamplerCase& r : kResamplers)
    for (Mode from : kModes)
      for (Mode to : kModes) {
        if (!HasPair(from, to)) continue;
        for (int round = 0; round < 6; ++round) {
          // Small independent sizes mix enlarging and shrinking on either axis and can hit
          // one-pixel sides, where the neighbour clamp matters for the whole axis.
          const int sw = 1 + rnd.Below(17), sh = 1 + rnd.Below(17), dw = 1 + rnd.Below(23),
                    dh = 1 + rnd.Below(23);
          SCOPED_TRACE(std::string(r.name) + " " + std::to_string(from.code) + " to " +
                       std::to_string(to.code) + ", " + std::to_string(sw) + "x" + std::to_string(sh) +
                       " to " + std::to_string(dw) + "x" + std::to_string(dh));
          const std::vector<uint8_t> src = RandomBytes(size_t(sw) * sh * from.bytes, rnd.Next());
          OwnedOutput fresh;
          ASSERT_EQ(0, r.resize(src.data(), sw, sh, from.code, dw, dh, to.code, fresh.slot()));
          const size_t bytes = size_t(dw) * dh * to.bytes;
          // With a buffer the resampler allocated itself, pad bytes must be 0, hence the last
          // argument.
          EXPECT_EQ(Reference(r.bilinear, src, sw, sh, from, dw, dh, to, 0), fresh.bytes(bytes))
              << "new buffer";
          // The same resize into a buffer the caller supplies: the pointer must stay the same, and
          // the reference is filled with kCallersFill because pad bytes must keep their old value.
          std::vector<uint8_t> callers(bytes, kCallersFill);
          uint8_t* p = callers.data();
          ASSERT_EQ(0, r.resize(src.data(), sw, sh, from.code, dw, dh, to.code, &p));
          EXPECT_EQ(callers.data(), p);
          EXPECT_EQ(Reference(r.bilinear, src, sw, sh, from, dw, dh, to, kCallersFill), callers)
              << "caller's buffer";
        }
      }
}

std::vector<uint8_t> ResizeGray(Resampler resize, const std::vector<uint8_t>& src, int sw, int sh, int dw,
                                int dh) {
  OwnedOutput out;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. If no buffer came back, the empty vector makes a comparison with
  // expected pixels fail instead of reading through null.
  EXPECT_EQ(0, resize(src.data(), sw, sh, 2, dw, dh, 2, out.slot()));
  return out.p ? out.bytes(size_t(dw) * dh) : std::vector<uint8_t>();
}

TEST(IptResize, DocumentedRows) {
  const std::vector<uint8_t> four = {0, 100, 200, 255}, two = {0, 128};
  for (const ResamplerCase& r : kResamplers) {
    SCOPED_TRACE(r.name);
    // Halving the width puts column 1 exactly on source column 2 with no fraction, so both methods
    // must give 200.
    EXPECT_EQ((std::vector<uint8_t>{0, 200}), ResizeGray(r.resize, four, 4, 1, 2, 1));
  }
  // The positions are 0, 64, 128 and 192 in 128ths. The second pixel is (8192 * 0 + 8192 * 128) >>
  // 14 = 64; the last one blends the edge pixel with itself and stays 128.
  EXPECT_EQ((std::vector<uint8_t>{0, 64, 128, 128}), ResizeGray(iptResizeBilinear, two, 2, 1, 4, 1));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 128, 128}), ResizeGray(iptResizeNearest, two, 2, 1, 4, 1));
}

TEST(IptResize, BilinearToTheSameSizeIsTheIdentity) {
  for (Mode m : kModes) {
    SCOPED_TRACE(m.code);
    const int w = 29, h = 17;
    const std::vector<uint8_t> src = RandomBytes(size_t(w) * h * m.bytes, 77);
    std::vector<uint8_t> out(src.size());
    // A caller's buffer holding the source's pad bytes: only the channels are written.
    if (m.bytes == 4)
      for (size_t i = 0; i < out.size(); i += 4)
        out[i + (m.red == 0 ? 3 : 0)] = src[i + (m.red == 0 ? 3 : 0)];
    uint8_t* p = out.data();
    // At equal sizes x * w * 128 / w is x * 128, so the fractions are 0, w00 is 16384 and each
    // channel comes back unchanged.
    ASSERT_EQ(0, iptResizeBilinear(src.data(), w, h, m.code, w, h, m.code, &p));
    EXPECT_EQ(src, out);
  }
}

TEST(IptResize, ColourToGrayEqualsColourResizingThenGray) {
  const int sw = 37, sh = 23;
  // One size shrinks both axes, the other enlarges both.
  const int sizes[][2] = {{13, 9}, {80, 41}};
  for (const ResamplerCase& r : kResamplers)
    for (Mode from : {kRgb, kRgbx, kXrgb})
      for (const auto& size : sizes) {
        SCOPED_TRACE(std::string(r.name) + " from " + std::to_string(from.code));
        const std::vector<uint8_t> src = RandomBytes(size_t(sw) * sh * from.bytes, from.code);
        OwnedOutput gray, colour;
        ASSERT_EQ(0, r.resize(src.data(), sw, sh, from.code, size[0], size[1], 2, gray.slot()));
        ASSERT_EQ(0, r.resize(src.data(), sw, sh, from.code, size[0], size[1], 4, colour.slot()));
        // The gray is read back from the start of the colour buffer itself, so only its first
        // width * height bytes are compared.
        ASSERT_EQ(0, iptRGB2Gray(colour.p, size[0], size[1], nullptr));
        EXPECT_EQ(colour.bytes(size_t(size[0]) * size[1]), gray.bytes(size_t(size[0]) * size[1]));
      }
}

TEST(IptResize, PadByteIsZeroWhenAllocatedAndKeptInTheCallersBuffer) {
  const std::vector<uint8_t> src = RandomBytes(size_t(9) * 7 * 3, 4);
  for (const ResamplerCase& r : kResamplers)
    for (Mode to : {kRgbx, kXrgb}) {
      SCOPED_TRACE(std::string(r.name) + " to " + std::to_string(to.code));
      // The pad byte is the one the three colour channels leave free: offset 3 when they start at
      // 0, offset 0 when they start at 1.
      const int pad = to.red == 0 ? 3 : 0;
      OwnedOutput fresh;
      ASSERT_EQ(0, r.resize(src.data(), 9, 7, 4, 5, 11, to.code, fresh.slot()));
      std::vector<uint8_t> callers(size_t(5) * 11 * 4, kCallersFill);
      uint8_t* p = callers.data();
      ASSERT_EQ(0, r.resize(src.data(), 9, 7, 4, 5, 11, to.code, &p));
      // Steps pixel by pixel through both buffers, which have the same 5 * 11 * 4 = 220 byte
      // layout.
      for (size_t i = 0; i < callers.size(); i += 4) {
        ASSERT_EQ(0, fresh.p[i + pad]) << i;
        ASSERT_EQ(kCallersFill, callers[i + pad]) << i;
      }
    }
}

TEST(IptResize, RefusalsComeBeforeAnyAllocation) {
  const std::vector<uint8_t> src(64, 50);
  struct Refused {
    int from, to;
    bool nullSlot;
  };
  // The first two cases are valid pairs refused only for the null slot. Then come source codes and
  // destination codes outside 2, 4, 8 and 16, and last gray to each colour mode.
  const Refused cases[] = {{2, 2, true},  {4, 8, true},   {0, 2, false},  {1, 2, false},  {3, 2, false},
                           {5, 2, false}, {24, 2, false}, {32, 2, false}, {4, 0, false},  {4, 1, false},
                           {4, 3, false}, {4, 5, false},  {4, 24, false}, {8, 32, false}, {2, 4, false},
                           {2, 8, false}, {2, 16, false}};
  for (const ResamplerCase& r : kResamplers)
    for (const Refused& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " " + std::to_string(c.from) + " to " + std::to_string(c.to));
      ScopedAllocHooks hooks;
      std::vector<uint8_t> callers(16, kCallersFill);
      uint8_t* p = callers.data();
      uint8_t* none = nullptr;
      EXPECT_EQ(-4003, r.resize(src.data(), 4, 4, c.from, 2, 2, c.to, c.nullSlot ? nullptr : &p));
      // Runs the refusal again with a slot that holds null, the case in which a buffer would
      // otherwise be allocated; it must still hold null afterwards.
      if (!c.nullSlot) {
        EXPECT_EQ(-4003, r.resize(src.data(), 4, 4, c.from, 2, 2, c.to, &none));
      }
      EXPECT_EQ(callers.data(), p);
      EXPECT_EQ(nullptr, none);
      EXPECT_EQ(std::vector<uint8_t>(16, kCallersFill), callers);
      EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
    }
}

TEST(IptResize, SizesThatDescribeNoImageAreRefused) {
  const std::vector<uint8_t> src(16, 50);
  // Source width, source height, destination width, destination height: a negative source, a
  // negative destination, then a source with no columns and one with no rows.
  const int sizes[][4] = {{-1, 4, 2, 2}, {4, 4, -2, 2}, {0, 4, 2, 2}, {4, 0, 2, 2}};
  for (const ResamplerCase& r : kResamplers)
    for (const auto& s : sizes) {
      uint8_t* none = nullptr;
      EXPECT_EQ(-4003, r.resize(src.data(), s[0], s[1], 2, s[2], s[3], 2, &none)) << r.name;
      EXPECT_EQ(nullptr, none);
    }
  // An empty destination is no error.
  for (const ResamplerCase& r : kResamplers) {
    OwnedOutput out;
    EXPECT_EQ(0, r.resize(src.data(), 4, 4, 2, 0, 3, 2, out.slot())) << r.name;
  }
}

TEST(IptResize, AllocationFailureAtEachStepFreesEverything) {
  const std::vector<uint8_t> src = RandomBytes(size_t(8) * 8 * 3, 6);
  for (const ResamplerCase& r : kResamplers) {
    const int steps = r.bilinear ? 4 : 2;  // the column tables, then the output
    for (int failing = 1; failing <= steps; ++failing) {
      SCOPED_TRACE(std::string(r.name) + ", allocation " + std::to_string(failing));
      ScopedAllocHooks hooks;
      ScopedAllocHooks::counts().failOnly = failing;
      uint8_t* out = nullptr;
      EXPECT_EQ(-4001, r.resize(src.data(), 8, 8, 4, 5, 5, 4, &out));
      EXPECT_EQ(nullptr, out);
      EXPECT_EQ(failing, ScopedAllocHooks::counts().allocs);
      // The failed request is counted in allocs but has nothing to free. With the third bilinear
      // allocation failing, allocs is 3 and frees must be 2.
      EXPECT_EQ(failing - 1, ScopedAllocHooks::counts().frees) << "what was allocated went back";
      // The last step allocates the output, which a caller's buffer makes unnecessary, so that
      // failure cannot occur in the second half.
      if (failing == steps) continue;
      // A caller's buffer is not touched when a table fails.
      std::vector<uint8_t> callers(75, kCallersFill);
      uint8_t* p = callers.data();
      // The counters start again from zero so that failOnly counts the allocations of the second
      // call alone.
      ScopedAllocHooks::counts() = ScopedAllocHooks::Counts();
      ScopedAllocHooks::counts().failOnly = failing;
      EXPECT_EQ(-4001, r.resize(src.data(), 8, 8, 4, 5, 5, 4, &p));
      EXPECT_EQ(std::vector<uint8_t>(75, kCallersFill), callers);
    }
  }
}

TEST(IptResize, OutputsPastTheAllocatorsSizeAreLowMemory) {
  const std::vector<uint8_t> src(16, 50);
  for (const ResamplerCase& r : kResamplers) {
    ScopedAllocHooks hooks;
    uint8_t* out = nullptr;
    // 70000 * 70000 is 4,900,000,000 bytes, more than 32 bits can hold. Equal counts below also
    // mean that the output request was not counted as an allocation: a counted failure would leave
    // allocs one ahead of frees.
    EXPECT_EQ(-4001, r.resize(src.data(), 4, 4, 2, 70000, 70000, 2, &out)) << r.name;
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees) << "the tables went back";
  }
}

// ---- Whole pages ----

constexpr int kA4Width200 = 1653, kA4Height200 = 2338, kA4Width100 = 826, kA4Height100 = 1169;

// from and to are mode codes, width and height the destination size; the source is always the 300
// dpi page.
struct PageCase {
  const char* name;
  Resampler resize;
  int from, to, width, height;
  uint64_t hash;  // of the resized paper page, the same in both builds
};

TEST(IptResize, A4PagesReadOnlyTheirSourceAndGiveTheSameBytesInBothBuilds) {
  // Exact-size buffers: a read past the page is a heap overflow that ASan reports.
  const std::vector<uint8_t> rgb = MakePaperPageRgb(PaperPageRecipe());
  const std::vector<uint8_t> gray = PageRgbToGray(rgb);
  const PageCase cases[] = {
      {"nearest gray to 200 dpi", iptResizeNearest, 2, 2, kA4Width200, kA4Height200, 0x763bb1652554d6bbull},
      {"bilinear gray to 100 dpi", iptResizeBilinear, 2, 2, kA4Width100, kA4Height100, 0xed22b977aad45311ull},
      {"nearest colour to 200 dpi", iptResizeNearest, 4, 4, kA4Width200, kA4Height200, 0x73d8d95f82717abbull},
      {"bilinear colour to gray 100 dpi", iptResizeBilinear, 4, 2, kA4Width100, kA4Height100,
       0x4a38ce171a4169b0ull},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& src = c.from == 2 ? gray : rgb;
    OwnedOutput out;
    ASSERT_EQ(0,
              c.resize(src.data(), kA4Width300, kA4Height300, c.from, c.width, c.height, c.to, out.slot()));
    // Covers only the destination codes used in the table: 2 takes one byte per pixel, 4 takes
    // three.
    const size_t bytes = size_t(c.width) * c.height * (c.to == 2 ? 1 : 3);
    // On a mismatch the actual hash is printed in hex, in the form the table uses.
    EXPECT_EQ(c.hash, HashBytes(out.p, bytes)) << std::hex << "0x" << HashBytes(out.p, bytes);
  }
}

TEST(IptResize, ConstantPageStaysConstant) {
  const size_t pixels = size_t(kA4Width300) * kA4Height300;
  // Interpolating equal pixels must return the same value, since the weights add up to exactly
  // 16384; a wrong weight or a read outside the page would be likely to show.
  const std::vector<uint8_t> gray(pixels, 0xB4);
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 120;
    rgb[i + 2] = 40;
  }
  // 2000 + 2280 + 120 = 4400, and 4400 >> 5 rounds 137.5 down to 137.
  const uint8_t grayOfRgb = (10 * 200 + 19 * 120 + 3 * 40) >> 5;
  for (const ResamplerCase& r : kResamplers)
    for (int dpi : {200, 100}) {
      SCOPED_TRACE(std::string(r.name) + " " + std::to_string(dpi));
      const int w = dpi == 200 ? kA4Width200 : kA4Width100, h = dpi == 200 ? kA4Height200 : kA4Height100;
      const std::vector<uint8_t> g = ResizeGray(r.resize, gray, kA4Width300, kA4Height300, w, h);
      EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](uint8_t v) { return v == 0xB4; }));
      OwnedOutput toGray;
      ASSERT_EQ(0, r.resize(rgb.data(), kA4Width300, kA4Height300, 4, w, h, 2, toGray.slot()));
      EXPECT_TRUE(std::all_of(toGray.p, toGray.p + size_t(w) * h, [&](uint8_t v) { return v == grayOfRgb; }));
    }
  OwnedOutput colour;
  ASSERT_EQ(0, iptResizeNearest(rgb.data(), kA4Width300, kA4Height300, 4, kA4Width200, kA4Height200, 4,
                                colour.slot()));
  // All source pixels are equal, so the first width * height of them serve as the expected smaller
  // page.
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + size_t(kA4Width200) * kA4Height200 * 3),
            colour.bytes(size_t(kA4Width200) * kA4Height200 * 3));
}

TEST(IptResize, WideSourcePicksTheColumnsOfThe64BitFormula) {
  const int sw = 70000, sh = 2, dw = 1000, dh = 2;
  // x W 128 passes 32 bits for most columns: a 32-bit product would pick other columns.
  EXPECT_NE(uint32_t(999u * sw * 128u) / dw, uint64_t(999) * sw * 128 / dw);
  std::vector<uint8_t> src(size_t(sw) * sh);
  // Keeps bits 13 to 20 of the product, which are the same for a 32-bit and a 64-bit size_t.
  // Neighbouring columns get varied values, so picking a wrong column shows up.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 2654435761u) >> 13);
  for (const ResamplerCase& r : kResamplers) {
    SCOPED_TRACE(r.name);
    OwnedOutput out;
    ASSERT_EQ(0, r.resize(src.data(), sw, sh, 2, dw, dh, 2, out.slot()));
    // Source and destination both have two rows, so the vertical fraction is 0 and the comparison
    // rests on the columns alone.
    EXPECT_EQ(Reference(r.bilinear, src, sw, sh, kGray, dw, dh, kGray, 0), out.bytes(size_t(dw) * dh));
  }
}

}  // namespace
