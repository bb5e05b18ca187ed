// The drop-out kernel DoDropColor on tiny pages whose distances are known by hand, and the merge
// of two gray results.
//
// The pages lie on paper (250, 250, 250) with the drop colour (250, 0, 0) and the keep colour
// black: the drop line's normal is then (-1024, 0, 0) and its offset -256000, so a pixel's
// distance is exactly 250 - R and the bound M is 250.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AutoColorDropout.h"
#include "PixtrelTestUtil.h"
#include "Public.h"

namespace {

constexpr int32_t kBg = 250;

struct Px {
  uint8_t r, g, b;
};

// A page of `count` pixels of each colour, in order, in one row per `width` pixels.
std::vector<uint8_t> PageOf(std::initializer_list<std::pair<Px, int>> runs) {
  std::vector<uint8_t> page;
  for (const auto& run : runs)
    for (int i = 0; i < run.second; ++i) page.insert(page.end(), {run.first.r, run.first.g, run.first.b});
  return page;
}

NIDATA KernelNi(int32_t width, int32_t height, uint16_t outMode, uint8_t dropThreshold = 10) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = 4;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.Channels = 3;
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.BytesPerLine = width * 3;
  ni.OutImage.OutMode = outMode;
  ni.OutImage.Gray.DropThreshold = dropThreshold;
  ni.OutImage.BW.BackgroundColor = 255;
  return ni;
}

DropColorEntry Entry(uint8_t r, uint8_t g, uint8_t b, uint8_t c1 = 0) {
  DropColorEntry e{};
  e.R = r, e.G = g, e.B = b, e.C1 = c1;
  return e;
}

struct KernelRun {
  int32_t result;
  std::vector<uint8_t> out;
  NIDATA ni;
};

// One gray call with keep colour black (or keep) and the given darkening.
KernelRun Drop(const std::vector<uint8_t>& page, int32_t width, std::vector<DropColorEntry> entries,
               NIDATA ni, int32_t darken = 0, Px keep = {0, 0, 0}, int32_t mode = 1,
               const uint8_t* plane = nullptr, int32_t planeValue = 254) {
  const int32_t height = int32_t(page.size() / 3) / width;
  KernelRun run{0, std::vector<uint8_t>(size_t(width) * height, 0xA5), ni};
  uint8_t* out = run.out.data();
  int32_t status = 0x7777;
  run.result = DoDropColor(page.data(), width, height, 300, mode, plane, planeValue, entries.data(),
                           int32_t(entries.size()), kBg, kBg, kBg, keep.r, keep.g, keep.b, darken, &out,
                           nullptr, nullptr, &run.ni, &status);
  return run;
}

// 97 black pixels and single pixels at distances 54, 227 and 0: the top bin is M, so hi = M - 4
// = 246, and no valley: lo = 0, slope floor(255 / 246 x 1024) = 1061. Distance 54 maps to 200,
// 227 to 20, 0 to 255.
std::vector<uint8_t> RampPage() {
  return PageOf({{{0, 0, 0}, 97}, {{196, 0, 0}, 1}, {{23, 0, 0}, 1}, {{250, 7, 9}, 1}});
}

TEST(DoDropColor, RampEndsFromTheHistogram) {
  const KernelRun run = Drop(RampPage(), 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2));
  ASSERT_EQ(0, run.result);
  EXPECT_EQ(std::vector<uint8_t>(97, 0), std::vector<uint8_t>(run.out.begin(), run.out.begin() + 97));
  EXPECT_EQ(200, run.out[97]);
  EXPECT_EQ(20, run.out[98]);
  EXPECT_EQ(255, run.out[99]);
  EXPECT_EQ(2, run.ni.OutImage.Gray.Method);

  // Distance 248 lies above hi = M - 4 and is black; had hi stayed at M it would be 3.
  const KernelRun nearBlack = Drop(PageOf({{{0, 0, 0}, 98}, {{2, 0, 0}, 1}, {{10, 0, 0}, 1}}), 10,
                                   {Entry(250, 0, 0)}, KernelNi(10, 10, 2));
  EXPECT_EQ(0, nearBlack.out[98]);
  EXPECT_EQ(7, nearBlack.out[99]);  // distance 240: 255 - (240 x 1061 >> 10)
}

// T01 = floor(0.001 x pixels): below 1000 pixels it is 0 and hi is the highest filled bin (one
// pixel at 200); at 1000 one pixel there is not enough and hi falls to the bin of the rest (100).
TEST(DoDropColor, TopShareNeedsAThousandPixels) {
  for (const int pixels : {999, 1000}) {
    SCOPED_TRACE(pixels);
    const std::vector<uint8_t> page = PageOf({{{50, 0, 0}, 1}, {{150, 0, 0}, pixels - 1}});
    const KernelRun run = Drop(page, pixels == 999 ? 37 : 40, {Entry(250, 0, 0)}, KernelNi(1, 1, 2));
    ASSERT_EQ(0, run.result);
    // hi 200, lo 0: 255 - (100 x floor(255 / 200 x 1024) >> 10) = 128; hi 100: black.
    EXPECT_EQ(pixels == 999 ? 128 : 0, run.out[1]);
  }
}

TEST(DoDropColor, DarkeningStepAndItsSwitch) {
  // darken 15: w = 31; 200 becomes 169, 255 and 20 stay; DropThreshold 10 turns it off.
  const KernelRun dark = Drop(RampPage(), 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2, 0), 15);
  EXPECT_EQ(169, dark.out[97]);
  EXPECT_EQ(20, dark.out[98]);
  EXPECT_EQ(255, dark.out[99]);
  const KernelRun off = Drop(RampPage(), 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2, 10), 15);
  EXPECT_EQ(200, off.out[97]);
}

TEST(DoDropColor, EntriesEqualToTheBackgroundLeave) {
  // [background, background, red]: one line, as red alone; the colours move up, the rest stays.
  std::vector<DropColorEntry> entries = {Entry(kBg, kBg, kBg, 11), Entry(kBg, kBg, kBg, 22),
                                         Entry(250, 0, 0, 33)};
  const int32_t height = 10;
  std::vector<uint8_t> out(100, 0xA5);
  uint8_t* o = out.data();
  NIDATA ni = KernelNi(10, height, 2);
  int32_t status = 0;
  ASSERT_EQ(0, DoDropColor(RampPage().data(), 10, height, 300, 1, nullptr, 254, entries.data(), 3, kBg, kBg,
                           kBg, 0, 0, 0, 0, &o, nullptr, nullptr, &ni, &status));
  EXPECT_EQ(out, Drop(RampPage(), 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2)).out);
  EXPECT_EQ(250, entries[0].R);
  EXPECT_EQ(0, entries[0].G);
  EXPECT_EQ(11, entries[0].C1);

  // A single entry equal to the background: 1, the output untouched.
  const KernelRun none = Drop(RampPage(), 10, {Entry(kBg, kBg, kBg)}, KernelNi(10, 10, 2));
  EXPECT_EQ(1, none.result);
  EXPECT_EQ(std::vector<uint8_t>(100, 0xA5), none.out);
}

// Lines whose normal is undefined are left out; with none left there is nothing to drop.
TEST(DoDropColor, UndefinedNormalsAreLeftOut) {
  // Black as the drop colour with keep colour black: the keep colour lies on the line.
  const KernelRun onLine = Drop(RampPage(), 10, {Entry(0, 0, 0)}, KernelNi(10, 10, 2));
  EXPECT_EQ(1, onLine.result);
  EXPECT_EQ(std::vector<uint8_t>(100, 0xA5), onLine.out);
  // A darker gray of the paper lies on black's line as well; beside red it is skipped, and red
  // alone decides.
  const KernelRun beside =
      Drop(RampPage(), 10, {Entry(100, 100, 100), Entry(250, 0, 0)}, KernelNi(10, 10, 2));
  EXPECT_EQ(0, beside.result);
  EXPECT_EQ(Drop(RampPage(), 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2)).out, beside.out);
}

// (0, 0, 0) as the second of three entries makes all six slots lines, the black slots too (with
// a violet keep colour their lines are defined): the same as the six slots given one by one, and
// not the same as red and blue alone.
TEST(DoDropColor, BlackSlotInTheMiddleUsesAllSix) {
  const std::vector<uint8_t> page =
      PageOf({{{0, 0, 0}, 10}, {{250, 0, 0}, 10}, {{120, 30, 200}, 10}, {{kBg, kBg, kBg}, 70}});
  const Px violet{10, 0, 30};
  const KernelRun three =
      Drop(page, 10, {Entry(250, 0, 0), Entry(0, 0, 0), Entry(0, 0, 250)}, KernelNi(10, 10, 2), 0, violet);
  const KernelRun six = Drop(
      page, 10,
      {Entry(250, 0, 0), Entry(0, 0, 0), Entry(0, 0, 250), Entry(0, 0, 0), Entry(0, 0, 0), Entry(0, 0, 0)},
      KernelNi(10, 10, 2), 0, violet);
  const KernelRun two = Drop(page, 10, {Entry(250, 0, 0), Entry(0, 0, 250)}, KernelNi(10, 10, 2), 0, violet);
  ASSERT_EQ(0, three.result);
  ASSERT_EQ(0, two.result);
  EXPECT_EQ(six.out, three.out);
  EXPECT_NE(two.out, three.out);
  EXPECT_EQ(255, two.out[10]);  // red ink dropped
  EXPECT_LT(two.out[0], 128);   // black kept
}

// The automatic mode's region plane: its pixels take their own G in gray output.
TEST(DoDropColor, RegionPlaneKeepsItsGreen) {
  std::vector<uint8_t> page = RampPage();
  page[97 * 3 + 1] = 123;  // the pixel at distance 54 gets G 123
  std::vector<uint8_t> plane(100, 0);
  plane[97] = 7;
  const KernelRun run =
      Drop(page, 10, {Entry(250, 0, 0)}, KernelNi(10, 10, 2), 0, {0, 0, 0}, 5, plane.data(), 7);
  EXPECT_EQ(123, run.out[97]);
  EXPECT_EQ(20, run.out[98]);
}

TEST(DoDropColor, CountOutsideOneToSixAllocatesNothing) {
  for (const int32_t count : {0, 7}) {
    ScopedAllocHooks hooks;
    std::vector<DropColorEntry> entries(7, Entry(250, 0, 0));
    std::vector<uint8_t> out(100, 0xA5);
    uint8_t* o = out.data();
    NIDATA ni = KernelNi(10, 10, 2);
    int32_t status = 0x7777;
    EXPECT_EQ(ERR_NOTSUPPORT,
              DoDropColor(RampPage().data(), 10, 10, 300, 1, nullptr, 254, entries.data(), count, kBg, kBg,
                          kBg, 0, 0, 0, 0, &o, nullptr, nullptr, &ni, &status));
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(0x7777, status);
    EXPECT_EQ(std::vector<uint8_t>(100, 0xA5), out);
  }
}

// The distance plane of a page beyond 32 bits is memory, before anything is allocated or read.
TEST(DoDropColor, PlaneBeyondThirtyTwoBits) {
  ScopedAllocHooks hooks;
  DropColorEntry e = Entry(250, 0, 0);
  uint8_t* out = nullptr;
  NIDATA ni = KernelNi(40000, 30000, 2);
  const uint8_t pixel[3] = {0, 0, 0};
  int32_t status = 0x7777;
  EXPECT_EQ(ERR_LOWMEMORY, DoDropColor(pixel, 40000, 30000, 300, 1, nullptr, 254, &e, 1, kBg, kBg, kBg, 0, 0,
                                       0, 0, &out, nullptr, nullptr, &ni, &status));
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
}

// 1-bit output: the record describes the gray intermediate afterwards, and every allocation
// failing (the planes and the dynamic threshold's own) is -4001 with nothing leaked.
TEST(DoDropColor, OneBitOutputAndEachAllocationFailing) {
  const int32_t W = 64, H = 64;
  std::vector<uint8_t> page;
  for (int i = 0; i < W * H; ++i) {
    const bool text = (i / W) % 8 < 2 && (i % W) % 6 < 3;
    const bool red = (i % W) % 16 == 9;
    page.insert(page.end(), {uint8_t(text  ? 20
                                     : red ? 240
                                           : kBg),
                             uint8_t(text  ? 20
                                     : red ? 40
                                           : kBg),
                             uint8_t(text  ? 20
                                     : red ? 40
                                           : kBg)});
  }
  auto run = [&](std::vector<uint8_t>& out, NIDATA& ni) {
    DropColorEntry e = Entry(240, 40, 40);
    uint8_t* o = out.data();
    int32_t status = 0;
    return DoDropColor(page.data(), W, H, 300, 1, nullptr, 254, &e, 1, kBg, kBg, kBg, 0, 0, 0, 0, &o, nullptr,
                       nullptr, &ni, &status);
  };
  NIDATA good = KernelNi(W, H, 1);
  good.OutImage.BW.Sensitivity = 10;
  std::vector<uint8_t> out(size_t(W / 8) * H, 0xA5);
  int allocs = 0;
  {
    ScopedAllocHooks hooks;
    NIDATA ni = good;
    ASSERT_EQ(0, run(out, ni));
    allocs = ScopedAllocHooks::counts().allocs;
    EXPECT_EQ(8, ni.InImage.BitsPerPixel);
    EXPECT_EQ(2, ni.InImage.ScanMode);
    EXPECT_EQ(1, ni.InImage.Channels);
    EXPECT_EQ(1, ni.OutImage.BW.ThresholdMode);
    EXPECT_EQ(W, +ni.InImage.BytesPerLine);
    EXPECT_EQ(W / 8, +ni.OutImage.BW.BytesPerLine);
  }
  // Text black, red ink and paper white.
  auto white = [&](int x, int y) { return (out[size_t(y) * (W / 8) + x / 8] >> (7 - x % 8)) & 1; };
  EXPECT_FALSE(white(1, 0));
  EXPECT_TRUE(white(9, 4));
  EXPECT_TRUE(white(4, 4));
  ASSERT_GE(allocs, 3);  // the distance plane, the gray plane, and the dynamic threshold's
  for (int i = 1; i <= allocs; ++i) {
    SCOPED_TRACE(i);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = i;
    NIDATA ni = good;
    std::vector<uint8_t> failed(out.size(), 0xA5);
    EXPECT_EQ(ERR_LOWMEMORY, run(failed, ni));
    const auto& c = ScopedAllocHooks::counts();
    EXPECT_EQ(c.allocs - 1, c.frees);
  }
}

TEST(MergeDropImages, LighterWinsAndNearWhiteIsWhite) {
  const uint8_t a[] = {244, 245, 10, 100, 0, 255};
  const uint8_t b[] = {10, 10, 245, 120, 0, 3};
  uint8_t out[6];
  uint8_t* o = out;
  EXPECT_EQ(0, MergeDropImages(a, 3, 2, b, &o));
  EXPECT_EQ((std::vector<uint8_t>{244, 255, 255, 120, 0, 255}), std::vector<uint8_t>(out, out + 6));
}

}  // namespace
