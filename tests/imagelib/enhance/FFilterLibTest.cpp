// The filter kernels: the rows whose results are known by hand, every kernel against the filter
// by its definition on generated A6 pages (gray and the three colour layouts, every code, padded
// strides, every radius, the strengths of the level table, in place), the fourth byte of each
// code, the refusals, the memory failures and the dispatchers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FFilterLib.h"
#include "FInfoSettings.h"
#include "FilterTestUtil.h"
#include "PaperPages.h"
#include "PixtrelTestUtil.h"

namespace {

using filter_ref::Kind;

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kBlur:
      return "blur";
    case Kind::kSharpen:
      return "sharpen";
    case Kind::kUnsharp:
      return "unsharp mask";
    case Kind::kUnblur:
      return "unblur mask";
  }
  // A value outside the four enumerators ends here with an empty name. The name goes only into
  // trace messages, so it cannot change a test's verdict.
  return "";
}

// A kernel call as the filter tests describe it (amount is the strength of the blur); the
// destination's rows are dstLine apart when that is given, else those of the call.
int32_t Kernel(const filter_ref::Call& c, bool colour, const uint8_t* src, uint8_t* dst, int bits = 8,
               int dstLine = 0) {
  // The blur and sharpen kernels take the strength as unsigned and the two masks take it signed. A
  // negative amount therefore reaches only the masks as negative; for the other two it would
  // arrive as a huge number.
  const uint32_t amount = static_cast<uint32_t>(c.amount);
  // A dstLine of 0 stands for the source's stride, so this helper cannot pass a destination stride
  // of 0 itself.
  const int srcLine = c.bytesPerLine, outLine = dstLine ? dstLine : c.bytesPerLine;
  switch (c.kind) {
    case Kind::kBlur:
      return (colour ? PXFBlur_8u_C3 : PXFBlur_8u_C1)(src, dst, c.code, bits, c.channels, c.width, c.height,
                                                      srcLine, outLine, c.type, c.radius, amount);
    case Kind::kSharpen:
      return (colour ? PXFSharpen_8u_C3 : PXFSharpen_8u_C1)(
          src, dst, c.code, bits, c.channels, c.width, c.height, srcLine, outLine, c.type, c.radius, amount);
    case Kind::kUnsharp:
      // The masks take the threshold before the amount, the reverse of their order in Call. Both
      // are integers, so the compiler would not notice a swap.
      return (colour ? PXFUnsharpMask_8u_C3 : PXFUnsharpMask_8u_C1)(src, dst, c.code, bits, c.channels,
                                                                    c.width, c.height, srcLine, outLine,
                                                                    c.type, c.radius, c.threshold, c.amount);
    case Kind::kUnblur:
      return (colour ? PXFUnblurMask_8u_C3 : PXFUnblurMask_8u_C1)(src, dst, c.code, bits, c.channels, c.width,
                                                                  c.height, srcLine, outLine, c.type,
                                                                  c.radius, c.threshold, c.amount);
  }
  // Neither success (1) nor one of the refusals the tests expect (-2 and -3), so a kind that the
  // switch does not handle fails whichever check it meets.
  return 0;
}

// One row of one-channel pixels through a kernel with the smooth kernel of radius 1.
std::vector<uint8_t> OneRow(Kind kind, const std::vector<uint8_t>& row, int amount, int threshold,
                            int radius = 1) {
  // The width also serves as the stride, so the row has no padding and every byte of the output is
  // a pixel.
  const int width = static_cast<int>(row.size());
  // The filler 0xEE (238) is in none of the rows expected below, so a pixel that the kernel fails
  // to write shows up as a difference.
  std::vector<uint8_t> out(row.size(), 0xEE);
  EXPECT_EQ(
      1, Kernel({kind, 0, 1, width, 1, width, 2, radius, amount, threshold}, false, row.data(), out.data()));
  return out;
}

TEST(FilterKernels, RowsKnownByHand) {
  // With radius 1 the weights act as 1/4, 1/2, 1/4. The third pixel becomes 255 / 4 = 63.75,
  // rounded to 64, and the fourth 191.25, rounded to 191. Pixels further from the edge see only
  // equal neighbours and stay.
  const std::vector<uint8_t> step = {0, 0, 0, 255, 255, 255};
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 64, 191, 255, 255}), OneRow(Kind::kBlur, step, 100, 0));
  // Sharpening pushes the two pixels at the edge below 0 and above 255, and the clamp brings them
  // back, so the step survives any strength.
  for (int amount : {1, 100, 250, 400}) EXPECT_EQ(step, OneRow(Kind::kSharpen, step, amount, 0)) << amount;
  // The blur of this ramp is 105 and 115 at the edge, a difference of 5 from the source on both
  // sides. At amount 80 the unsharp mask moves each pixel away from its blur by 0.8 * 5 = 4,
  // giving 96 and 124.
  const std::vector<uint8_t> ramp = {100, 100, 100, 120, 120, 120};
  // The unsharp mask works where the difference reaches the threshold, equality included: with a
  // difference of 5, threshold 5 still sharpens and threshold 6 no longer does.
  for (int threshold = 0; threshold <= 5; ++threshold)
    EXPECT_EQ((std::vector<uint8_t>{100, 100, 96, 124, 120, 120}),
              OneRow(Kind::kUnsharp, ramp, 80, threshold));
  // The unblur mask works on the opposite side, where the difference is below the threshold.
  // Amount 100 moves the pixel all the way to its blur (105 and 115), and amount 200 goes twice as
  // far, so both pixels meet at 110. The largest threshold, 256, is above any possible difference
  // of 8-bit pixels.
  for (int threshold : {6, 7, 100, 256}) {
    EXPECT_EQ(ramp, OneRow(Kind::kUnsharp, ramp, 80, threshold)) << threshold;
    EXPECT_EQ((std::vector<uint8_t>{100, 100, 105, 115, 120, 120}),
              OneRow(Kind::kUnblur, ramp, 100, threshold));
    EXPECT_EQ((std::vector<uint8_t>{100, 100, 110, 110, 120, 120}),
              OneRow(Kind::kUnblur, ramp, 200, threshold));
  }
  // No difference lies below a threshold of 0, so the unblur mask changes nothing.
  EXPECT_EQ(ramp, OneRow(Kind::kUnblur, ramp, 100, 0));
  // The truncated weights make a flat white area darker from radius 3 on.
  const int whiteBlurred[7] = {255, 255, 253, 253, 251, 251, 249};
  // All 20 pixels must agree, the first and last too, so a border pixel has to get the same total
  // weight as an inner one. Black stays 0 whatever the weights add up to, which is why only white
  // shows the loss.
  for (int radius = 1; radius <= 7; ++radius) {
    SCOPED_TRACE(radius);
    EXPECT_EQ(std::vector<uint8_t>(20, uint8_t(whiteBlurred[radius - 1])),
              OneRow(Kind::kBlur, std::vector<uint8_t>(20, 255), 100, 0, radius));
    EXPECT_EQ(std::vector<uint8_t>(20, 0), OneRow(Kind::kBlur, std::vector<uint8_t>(20, 0), 100, 0, radius));
  }
}

// ---- Against the definition on generated pages ----

struct Format {
  // fillerFirst matters only with 4 channels, where it puts the unused byte before the colours;
  // the other layouts have no such byte.
  const char* name;
  int channels;
  bool fillerFirst;
};
constexpr Format kGray{"gray", 1, false}, kRgb{"RGB", 3, false}, kRgbx{"RGBX", 4, false},
    kXrgb{"XRGB", 4, true};
// Not a multiple of 3 or 4, so in the colour layouts the stride is no whole number of pixels. A
// kernel that steps by width * channels instead of the stride drifts from the second row on.
constexpr int kPadding = 7;

// An A6 paper page with text, the stamp and the hatch, in a format, with padded rows.
struct TestPage {
  // bytesPerLine includes the padding, so code that needs the pixel bytes of a row must use width
  // times the channels.
  int width, height, bytesPerLine;
  std::vector<uint8_t> bytes;
};
// The page is drawn once as RGB and then converted, so the layouts of one resolution show the same
// picture and differ only in how it is stored.
TestPage MakeTestPage(const Format& f, int dpi) {
  const PaperPixels size = A6At(dpi);
  PaperPageRecipe recipe;
  recipe.width = size.width;
  recipe.height = size.height;
  recipe.hatchDepth = 10;
  recipe.stamp = true;
  const PaperPage page = MakePaperPage(recipe);
  std::vector<uint8_t> packed = f.channels == 1   ? PageRgbToGray(page.rgb)
                                : f.channels == 3 ? page.rgb
                                                  : PageRgbTo32(page.rgb, f.fillerFirst);
  const int row = size.width * f.channels;
  return {size.width, size.height, row + kPadding, WithRowPadding(packed, row, kPadding)};
}

// The values of a kind that the tests run: the engines' level table and the limits.
struct Values {
  // The blur and sharpen kernels have no threshold, so their entries carry 0 there.
  int amount, threshold;
};
// The first entry is the one ExpectKernelsMatch also runs in place, and the second is the one the
// vector level test picks, so each kind must keep at least two entries and their order matters.
std::vector<Values> LevelValues(Kind kind, bool everyLevel) {
  std::vector<Values> v;
  const std::vector<int> levels = everyLevel
                                      ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}
                                      : std::vector<int>{1, 15};
  for (int level : levels) {
    // Level 1 gives 16 and level 15 gives 100, the largest strength the blur accepts, so the blur
    // needs no extra entry for its limit below.
    if (kind == Kind::kBlur) v.push_back({6 * level + 10, 0});
    if (kind == Kind::kSharpen) v.push_back({25 * level, 0});
    // The product comes before the integer division: level 1 gives 28 - 5 / 3 = 27, level 2 gives
    // 28 - 10 / 3 = 25 and level 15 gives 28 - 25 = 3.
    if (kind == Kind::kUnsharp) v.push_back({80, 28 - 5 * level / 3});
  }
  // The level table ends at 25 * 15 = 375; this adds the largest amount that is not refused.
  if (kind == Kind::kSharpen) v.push_back({400, 0});
  if (kind == Kind::kUnsharp) v.push_back({400, 0});
  // The loop adds nothing for this kind, so these four pairs are the whole list whatever
  // everyLevel says. They include the upper limits of both values, 400 and 256.
  if (kind == Kind::kUnblur) v = {{100, 12}, {250, 40}, {400, 256}, {30, 1}};
  return v;
}

// Runs every call of the table on the page, into a destination that holds a pattern, against the
// definition; in place for the first value of each kind.
void ExpectKernelsMatch(const Format& f, const TestPage& page, const std::vector<int>& codes,
                        const std::vector<int>& radii, bool everyLevel) {
  // One object serves every call on this page and ends with the function, so nothing it holds can
  // carry over to a page with other pixels.
  filter_ref::SmoothedPlanes smoothed;
  const std::vector<uint8_t> pattern(page.bytes.size(), 0x3C);
  for (int code : codes)
    for (int radius : radii)
      for (Kind kind : {Kind::kBlur, Kind::kSharpen, Kind::kUnsharp, Kind::kUnblur}) {
        bool first = true;
        for (const Values& v : LevelValues(kind, everyLevel)) {
          SCOPED_TRACE(::testing::Message()
                       << f.name << " code " << code << " radius " << radius << " " << KindName(kind)
                       << " amount " << v.amount << " threshold " << v.threshold);
          const filter_ref::Call call{kind, code,   f.channels, page.width, page.height, page.bytesPerLine,
                                      2,    radius, v.amount,   v.threshold};
          // The definition receives the same pattern that the destination starts with, so bytes a
          // kernel must leave alone, such as the row padding, are compared along with the pixels.
          const std::vector<uint8_t> expected = filter_ref::Filtered(call, page.bytes, pattern, &smoothed);
          std::vector<uint8_t> out = pattern;
          ASSERT_EQ(1, Kernel(call, f.channels != 1, page.bytes.data(), out.data()));
          ASSERT_TRUE(expected == out) << "differs from the definition";
          // The in-place run happens once for each kind, code and radius; the remaining strengths
          // are checked only with separate buffers.
          if (!first) continue;
          first = false;
          // A fresh copy, because the kernel overwrites its source here and page.bytes is still
          // needed for the expected bytes and for the later calls.
          std::vector<uint8_t> inPlace = page.bytes;
          ASSERT_EQ(1, Kernel(call, f.channels != 1, inPlace.data(), inPlace.data()));
          // In place, the bytes the kernel leaves are the source's own.
          const std::vector<uint8_t> expectedInPlace =
              filter_ref::Filtered(call, page.bytes, page.bytes, &smoothed);
          ASSERT_TRUE(expectedInPlace == inPlace) << "in place differs";
        }
      }
}

TEST(FilterKernels, GrayPagesEveryRadiusAndLevel) {
  const TestPage page = MakeTestPage(kGray, 60);
  // Radius 4 is absent here because the next call runs it, with all fifteen levels.
  ExpectKernelsMatch(kGray, page, {0}, {1, 2, 3, 5, 6, 7}, false);
  ExpectKernelsMatch(kGray, page, {3}, {4}, true);  // the one-channel kernels ignore the code
}

TEST(FilterKernels, ColourPagesEveryCode) {
  for (const Format& f : {kRgb, kRgbx, kXrgb}) {
    const TestPage page = MakeTestPage(f, 50);
    // Codes 2, 4 and 5 need 4-byte pixels; on 3-byte pixels the kernels refuse them, as the
    // Refusals test checks.
    const std::vector<int> codes =
        f.channels == 3 ? std::vector<int>{0, 1, 3} : std::vector<int>{0, 1, 2, 3, 4, 5};
    ExpectKernelsMatch(f, page, codes, {3}, false);
  }
}

// The plain and the vector row loops give the same bytes for every kernel, code and layout.
TEST(FilterKernels, EveryVectorLevelGivesTheSameBytes) {
  for (const Format& f : {kGray, kRgb, kRgbx, kXrgb}) {
    const TestPage page = MakeTestPage(f, 20);
    const std::vector<int> codes = f.channels == 1   ? std::vector<int>{0}
                                   : f.channels == 3 ? std::vector<int>{0, 1, 3}
                                                     : std::vector<int>{0, 1, 2, 3, 4, 5};
    for (int code : codes)
      for (int radius : {1, 3, 7})
        for (Kind kind : {Kind::kBlur, Kind::kSharpen, Kind::kUnsharp, Kind::kUnblur}) {
          SCOPED_TRACE(::testing::Message()
                       << f.name << " code " << code << " radius " << radius << " " << KindName(kind));
          // The second entry is level 15 for the first three kinds (blur 100, sharpen 375, unsharp
          // mask 80 with threshold 3) and amount 250 with threshold 40 for the unblur mask.
          const Values v = LevelValues(kind, false)[1];
          const filter_ref::Call call{kind, code,   f.channels, page.width, page.height, page.bytesPerLine,
                                      2,    radius, v.amount,   v.threshold};
          // Made before AtEveryVectorLevel takes over, so this is the result of the level normally
          // in use, and the others are held against it.
          std::vector<uint8_t> widest(page.bytes.size(), 0x3C);
          ASSERT_EQ(1, Kernel(call, f.channels != 1, page.bytes.data(), widest.data()));
          // A failed ASSERT inside the lambda leaves only the lambda, so the loops outside it go
          // on after a mismatch.
          filter_ref::AtEveryVectorLevel([&] {
            std::vector<uint8_t> out(page.bytes.size(), 0x3C);
            ASSERT_EQ(1, Kernel(call, f.channels != 1, page.bytes.data(), out.data()));
            ASSERT_TRUE(widest == out);
          });
        }
  }
}

TEST(FilterKernels, ColourPagesEveryRadius) {
  const TestPage rgb = MakeTestPage(kRgb, 30), rgbx = MakeTestPage(kRgbx, 30);
  // Radius 3 is left out because ColourPagesEveryCode covers it. Code 0 runs on 3-byte pixels and
  // code 2 on 4-byte ones, so both the plain and a luminance mode meet the other radii.
  ExpectKernelsMatch(kRgb, rgb, {0}, {1, 2, 4, 5, 6, 7}, false);
  ExpectKernelsMatch(kRgbx, rgbx, {2}, {1, 2, 4, 5, 6, 7}, false);
}

// Rows longer than the convolution's pieces, in every layout.
TEST(FilterKernels, LongRows) {
  for (const Format& f : {kGray, kRgb, kXrgb}) {
    PaperPageRecipe recipe;
    // Rows come to 1100, 3300 and 4400 pixel bytes in the three layouts; the small height keeps
    // the comparison with the definition cheap.
    recipe.width = 1100;
    recipe.height = 14;
    const PaperPage paper = MakePaperPage(recipe);
    const std::vector<uint8_t> packed = f.channels == 1   ? PageRgbToGray(paper.rgb)
                                        : f.channels == 3 ? paper.rgb
                                                          : PageRgbTo32(paper.rgb, f.fillerFirst);
    const int row = recipe.width * f.channels;
    const TestPage page{recipe.width, recipe.height, row + kPadding, WithRowPadding(packed, row, kPadding)};
    const std::vector<int> codes = f.channels == 1   ? std::vector<int>{0}
                                   : f.channels == 3 ? std::vector<int>{0, 1}
                                                     : std::vector<int>{0, 5};
    ExpectKernelsMatch(f, page, codes, {4}, false);
  }
}

// With 4-byte pixels the fourth byte of a host's buffer stays for codes 0, 1 and 3; the luminance
// mode writes 0 into byte 3 for codes 2 and 4 and into byte 0 for code 5.
TEST(FilterKernels, TheFourthByteOfEachCode) {
  const int width = 9, height = 4, line = width * 4;
  std::vector<uint8_t> src(size_t(line) * height);
  // The values run from 40 to 189, so a 0 in the output was not copied from the source. The value
  // 0xA5 (165) occurs only at byte 125, which is byte 1 of its pixel, so a copied fourth byte
  // cannot pass for an untouched one.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(40 + (i * 37) % 150);
  // Indexed by code: the position of the byte that must become 0, or -1 where the fourth byte must
  // keep its old value.
  const int fourth[6] = {-1, -1, 3, -1, 3, 0};
  for (int code = 0; code <= 5; ++code) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> dst(src.size(), 0xA5);
    ASSERT_EQ(1, PXFSharpen_8u_C3(src.data(), dst.data(), code, 8, 4, width, height, line, line, 2, 2, 150));
    // The rows have no padding here, so one running pixel number covers the whole buffer.
    for (int p = 0; p < width * height; ++p) {
      if (fourth[code] >= 0) {
        EXPECT_EQ(0, dst[size_t(p) * 4 + fourth[code]]);
      } else {
        EXPECT_EQ(0xA5, dst[size_t(p) * 4 + 3]);
      }
    }
  }
}

TEST(FilterKernels, AmountZeroCopiesThePixelBytes) {
  for (const Format& f : {kGray, kRgb, kXrgb}) {
    SCOPED_TRACE(f.name);
    const TestPage page = MakeTestPage(f, 20);
    for (Kind kind : {Kind::kBlur, Kind::kSharpen, Kind::kUnsharp, Kind::kUnblur}) {
      std::vector<uint8_t> out(page.bytes.size(), 0x3C);
      // Amount 0 with an otherwise valid radius and threshold: the call must succeed as a copy and
      // not be refused.
      const filter_ref::Call call{kind, 0, f.channels, page.width, page.height, page.bytesPerLine,
                                  2,    3, 0,          9};
      ScopedAllocHooks hooks;
      ASSERT_EQ(1, Kernel(call, f.channels != 1, page.bytes.data(), out.data()));
      EXPECT_EQ(0, hooks.counts().sysAllocs) << "no kernel is built";
      for (size_t i = 0; i < out.size(); ++i) {
        // For XRGB the filler byte counts as a pixel byte, so amount 0 copies it, although a
        // filtering call with the same code 0 leaves that byte alone. Only the padding keeps the
        // pattern.
        const bool pixel = i % page.bytesPerLine < size_t(page.width * f.channels);
        ASSERT_EQ(pixel ? page.bytes[i] : 0x3C, out[i]) << i;
      }
    }
  }
}

// ---- Refusals, memory and dispatchers ----

TEST(FilterKernels, Refusals) {
  // The stride of 24 fits six 4-byte pixels exactly, so the cases below can miss by a single byte:
  // 23 for the source of a 4-channel row, and 5 for the destination of a one-channel row of 6.
  const int width = 6, height = 5, line = 24;
  const std::vector<uint8_t> src(size_t(line) * height, 77);
  // The rows below fill these members by position. Each row breaks one rule and keeps the other
  // values valid, so that the refusal can be put down to that rule; a new row should do the same.
  const struct {
    const char* what;
    Kind kind;
    bool colour;
    int code, bits, channels, width, srcLine, dstLine, type, radius, amount, threshold;
  } cases[] = {
      {"radius 0", Kind::kBlur, false, 0, 8, 1, width, line, line, 2, 0, 50, 0},
      {"radius 8", Kind::kSharpen, true, 1, 8, 3, width, line, line, 2, 8, 50, 0},
      {"type 3", Kind::kBlur, true, 0, 8, 4, width, line, line, 3, 2, 50, 0},
      {"strength 101", Kind::kBlur, false, 0, 8, 1, width, line, line, 2, 2, 101, 0},
      {"amount 401", Kind::kSharpen, false, 0, 8, 1, width, line, line, 2, 2, 401, 0},
      {"amount 401 of the unsharp mask", Kind::kUnsharp, true, 0, 8, 3, width, line, line, 2, 2, 401, 5},
      {"negative amount", Kind::kUnblur, false, 0, 8, 1, width, line, line, 2, 2, -1, 5},
      {"threshold 257", Kind::kUnsharp, false, 0, 8, 1, width, line, line, 2, 2, 80, 257},
      {"negative threshold", Kind::kUnblur, true, 1, 8, 4, width, line, line, 2, 2, 80, -1},
      {"code 6", Kind::kBlur, true, 6, 8, 3, width, line, line, 2, 2, 50, 0},
      {"negative code", Kind::kBlur, true, -1, 8, 3, width, line, line, 2, 2, 50, 0},
      {"2 channels in a colour kernel", Kind::kSharpen, true, 0, 8, 2, width, line, line, 2, 2, 50, 0},
      {"1 channel in a colour kernel", Kind::kSharpen, true, 0, 8, 1, width, line, line, 2, 2, 50, 0},
      {"3 channels in a one-channel kernel", Kind::kSharpen, false, 0, 8, 3, width, line, line, 2, 2, 50, 0},
      {"code 2 on 3-byte pixels", Kind::kBlur, true, 2, 8, 3, width, line, line, 2, 2, 50, 0},
      {"code 4 on 3-byte pixels", Kind::kSharpen, true, 4, 8, 3, width, line, line, 2, 2, 50, 0},
      {"code 5 on 3-byte pixels", Kind::kUnsharp, true, 5, 8, 3, width, line, line, 2, 2, 80, 3},
      {"bits 16", Kind::kBlur, false, 0, 16, 1, width, line, line, 2, 2, 50, 0},
      {"a row wider than the source stride", Kind::kBlur, true, 0, 8, 4, width, 23, line, 2, 2, 50, 0},
      {"a row wider than the destination stride", Kind::kBlur, false, 0, 8, 1, width, line, 5, 2, 2, 50, 0},
      {"width 0", Kind::kBlur, false, 0, 8, 1, 0, line, line, 2, 2, 50, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> dst(src.size(), 0xEE);
    const filter_ref::Call call{k.kind,    k.code, k.channels, k.width,  height,
                                k.srcLine, k.type, k.radius,   k.amount, k.threshold};
    const int32_t result = Kernel(call, k.colour, src.data(), dst.data(), k.bits, k.dstLine);
    EXPECT_EQ(-2, result);
    EXPECT_EQ(std::vector<uint8_t>(src.size(), 0xEE), dst) << "the destination is untouched";
  }
  // The null pointers go to the kernels directly, each call with one pointer missing and the other
  // arguments valid.
  std::vector<uint8_t> dst(src.size(), 0xEE);
  EXPECT_EQ(-2, PXFBlur_8u_C1(nullptr, dst.data(), 0, 8, 1, width, height, line, line, 2, 2, 50));
  EXPECT_EQ(-2, PXFBlur_8u_C3(src.data(), nullptr, 0, 8, 3, width, height, line, line, 2, 2, 50));
}

// Every working block comes from the process heap: a failure of any of them is -3 with the
// destination untouched, and every one that was had goes back.
TEST(FilterKernels, MemoryFailuresLeaveTheDestination) {
  const TestPage gray = MakeTestPage(kGray, 20), rgb = MakeTestPage(kRgb, 20);
  // The page is held by reference, so the pages above must outlive the table. The three rows are
  // there because gray, plain colour and luminance may need different working blocks.
  const struct {
    const char* what;
    const TestPage& page;
    int channels, code;
  } cases[] = {{"gray", gray, 1, 0}, {"colour code 0", rgb, 3, 0}, {"luminance", rgb, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const filter_ref::Call call{Kind::kUnsharp,      c.code, c.channels, c.page.width, c.page.height,
                                c.page.bytesPerLine, 2,      4,          80,           5};
    // Counted in a successful run first, so the loop below follows the kernel when its number of
    // blocks changes.
    int blocks = 0;
    {
      ScopedAllocHooks hooks;
      std::vector<uint8_t> out(c.page.bytes.size(), 0x3C);
      ASSERT_EQ(1, Kernel(call, c.channels != 1, c.page.bytes.data(), out.data()));
      blocks = hooks.counts().sysAllocs;
      EXPECT_EQ(blocks, hooks.counts().sysFrees);
      EXPECT_EQ(0, hooks.counts().allocs);
    }
    // Each round fails a different allocation, from the first to the last, so every clean-up path
    // is taken once. The hooks are new in each round, which starts their counts afresh.
    for (int n = 1; n <= blocks; ++n) {
      ScopedAllocHooks hooks;
      hooks.counts().sysFailOnly = n;
      std::vector<uint8_t> out(c.page.bytes.size(), 0x3C);
      EXPECT_EQ(-3, Kernel(call, c.channels != 1, c.page.bytes.data(), out.data())) << n;
      EXPECT_EQ(std::vector<uint8_t>(out.size(), 0x3C), out);
      // The failed request is counted as an allocation but has nothing to free, hence the 1. If
      // the kernel stops at a failed third request, for example, that makes three requests and two
      // frees.
      EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees);
    }
  }
}

TEST(FilterKernels, DispatchersPickTheKernelOrRefuse) {
  const TestPage gray = MakeTestPage(kGray, 20), rgb = MakeTestPage(kRgb, 20), xrgb = MakeTestPage(kXrgb, 20);
  // The dispatchers answer -4 for a format they do not handle, where a kernel called directly with
  // 16 bits answers -2. With the flag set, a limit equal to the width is refused and one less is
  // accepted; with the flag clear the limit has no say.
  const struct {
    const char* what;
    const TestPage& page;
    int bits, channels, flag, limit, result;
  } cases[] = {
      {"bits 16", gray, 16, 1, 0, 0, -4},
      {"2 channels", gray, 8, 2, 0, 0, -4},
      {"5 channels", gray, 8, 5, 0, 0, -4},
      {"a set flag with the limit at the width", gray, 8, 1, 1, gray.width, -4},
      {"one channel", gray, 8, 1, 0, 0, 1},
      {"a set flag under the width", gray, 8, 1, 1, gray.width - 1, 1},
      {"a clear flag with any limit", gray, 8, 1, 0, 100000, 1},
      {"3 channels", rgb, 8, 3, 0, 0, 1},
      {"4 channels", xrgb, 8, 4, 0, 0, 1},
  };
  for (const auto& c : cases)
    for (Kind kind : {Kind::kBlur, Kind::kSharpen, Kind::kUnsharp, Kind::kUnblur}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << KindName(kind));
      const int width = c.page.width, height = c.page.height, line = c.page.bytesPerLine;
      // Code 5 suits the XRGB page, since it writes its 0 into byte 0, where that layout keeps the
      // filler. The choice follows c.channels, so the refused 2 and 5 channels simply get code 0.
      const int code = c.channels == 4 ? 5 : c.channels == 3 ? 1 : 0;
      const uint8_t* src = c.page.bytes.data();
      std::vector<uint8_t> out(c.page.bytes.size(), 0x3C);
      int32_t result = 0;
      switch (kind) {
        case Kind::kBlur:
          result = PXFBlur(src, out.data(), code, c.bits, c.channels, width, height, line, line, c.flag, 0,
                           c.limit, 2, 3, 70);
          break;
        case Kind::kSharpen:
          result = PXFSharpen(src, out.data(), code, c.bits, c.channels, width, height, line, line, c.flag, 0,
                              c.limit, 2, 3, 150);
          break;
        case Kind::kUnsharp:
          result = PXFUnsharpMask(src, out.data(), code, c.bits, c.channels, width, height, line, line,
                                  c.flag, 0, c.limit, 2, 3, 5, 80);
          break;
        case Kind::kUnblur:
          result = PXFUnblurMask(src, out.data(), code, c.bits, c.channels, width, height, line, line, c.flag,
                                 0, c.limit, 2, 3, 20, 100);
          break;
      }
      ASSERT_EQ(c.result, result);
      // A refused call has no kernel result to compare with, so the check ends with the untouched
      // destination.
      if (result != 1) {
        EXPECT_EQ(std::vector<uint8_t>(out.size(), 0x3C), out) << "the destination is untouched";
        continue;
      }
      // Indexed by the numeric value of the kind, so the order must match the enumerators, and the
      // numbers must equal the ones written into the dispatcher calls above. Changing one side
      // alone makes the comparison fail.
      const int amounts[4] = {70, 150, 80, 100}, thresholds[4] = {0, 0, 5, 20};
      const filter_ref::Call call{kind,
                                  code,
                                  c.channels,
                                  width,
                                  height,
                                  line,
                                  2,
                                  3,
                                  amounts[static_cast<int>(kind)],
                                  thresholds[static_cast<int>(kind)]};
      // Starts with the same pattern as out, so the padding that neither call writes compares
      // equal.
      std::vector<uint8_t> direct(c.page.bytes.size(), 0x3C);
      ASSERT_EQ(1, Kernel(call, c.channels != 1, src, direct.data()));
      EXPECT_TRUE(direct == out) << "the bytes of the kernel it selects";
    }
}

}  // namespace
