// The colour detection pipeline PXBGPColorDetection and its entry bgpColorDetection: the checks in
// their order, the sizes of the working buffers, the sensitivity value and the smallest region,
// the caller's count and records on every path, the code mapping and every allocation failing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BGPBackgroundProcessing.h"
#include "BGPBackgroundProcessingLib.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"

namespace {

using bgp_test::LogOf;

// Passed to LogOf wherever a test looks for log text. The step test at the end sets the same bits
// through ScopedDebug and adds 0x40000000.
constexpr uint32_t kAllLines = 0x8000000Fu;

// A page of flat colour regions on white, 100 dpi: a red, a blue and a dark box.
FlatRegionPage ThreeBoxes(int width = 300, int height = 300) {
  // The order of the pushes and the coordinates are relied on elsewhere.
  // GivenMaskAnalysesOnlyItsBytes255 takes region 1 as red and region 2 as blue, and the mask
  // tests probe pixel (60, 60) as red, (200, 60) as blue and (5, 0) as white.
  FlatRegionRecipe r{width, height, {}};
  r.regions.push_back({FlatRegion::kBox, 20, 20, 120, 120, {200, 30, 40}});
  r.regions.push_back({FlatRegion::kBox, 150, 20, 260, 120, {40, 60, 190}});
  r.regions.push_back({FlatRegion::kBox, 20, 150, 260, 260, {30, 30, 30}});
  return MakeFlatRegionPage(r);
}

// The arguments of one pipeline call, as the crop engine gives them by default (whole page, one
// colour, detection at 100 dpi).
struct PipelineCall {
  BgpParamBlock block{};
  // -77 is a marker that no run is expected to store, so a test that still reads it afterwards
  // knows the pipeline left the caller's count alone. A count of 0 would not show the difference
  // between "not written" and "nothing listed".
  int32_t count = -77, maxColors = 1;
  // Sixteen records match the largest maxColors the pipeline accepts; 17 is refused in
  // ChecksInOrder. The tests can therefore raise maxColors to 16 without resizing this list.
  std::vector<BgpColorRecord> colours = std::vector<BgpColorRecord>(16, BgpColorRecord());
  const uint8_t* source = nullptr;
  int32_t bits = 8, channels = 3, seq = 1, width = 0, height = 0, stride = 0, xres = 100, yres = 100,
          detect = 100, useGivenMask = 0;
  const uint8_t* givenMask = nullptr;
  int32_t givenStride = 0, foregroundOnly = 0;
  uint8_t* maskOut = nullptr;
  int32_t maskOutStride = 0;
  // The block, the count and the list are held by value, so a null argument can't be set directly.
  // Each flag makes Run pass nullptr in place of the member's address.
  bool nullBlock = false, nullCount = false, nullColours = false;

  // Only a pointer to the pixels is kept, so the page must outlive the call and every copy made of
  // it. The stride is for three bytes a pixel; a test with a gray page has to set channels, seq
  // and stride itself.
  explicit PipelineCall(const FlatRegionPage& page) {
    block.lBgpMode = 3;
    source = page.rgb.data();
    width = page.width;
    height = page.height;
    stride = page.width * 3;
  }
  int32_t Run() {
    return PXBGPColorDetection(nullBlock ? nullptr : &block, nullCount ? nullptr : &count, maxColors,
                               nullColours ? nullptr : colours.data(), source, bits, channels, seq, width,
                               height, stride, xres, yres, detect, useGivenMask, givenMask, givenStride,
                               foregroundOnly, maskOut, maskOutStride);
  }
};

// The sensitivity values fall strictly from 84 at 0 through 23 at 10 to 2 at 20, so a higher
// setting gives a smaller value. The smallest region scales with the share of the page analysed,
// is rounded to the nearest pixel and never drops below 1 in the cases here.
TEST(PXBGPColorDetection, SensitivityValueAndSmallestRegion) {
  const int32_t expected[21] = {84, 76, 69, 61, 54, 46, 41, 37, 32, 28, 23,
                                21, 19, 17, 15, 13, 10, 8,  6,  4,  2};
  for (int32_t s = 0; s <= 20; ++s) EXPECT_EQ(expected[s], BgpForegroundSensitivityValue(s)) << s;
  EXPECT_EQ(1, BgpMinimumRegion(100, 0, 5000, 100, 100));
  EXPECT_EQ(1, BgpMinimumRegion(100, 1, 10, 100, 100));         // 100 x 10 / 10000 = 0.1
  // At 100 dpi a size of 100 hundredths is 100 x 100 = 10000 pixels; 5000 of the page's 10000
  // pixels are analysed, so half of that remains.
  EXPECT_EQ(5000, BgpMinimumRegion(100, 100, 5000, 100, 100));  // a square inch, half analysed
  EXPECT_EQ(4, BgpMinimumRegion(100, 1, 35, 100, 10));          // 3.5 rounds up
  // 100 x 34 / 1000 = 3.4 rounds down, the counterpart of the 3.5 above.
  EXPECT_EQ(3, BgpMinimumRegion(100, 1, 34, 100, 10));
}

TEST(PXBGPColorDetection, TooSmallDocumentAllocatesNothing) {
  // One pixel short of an inch at 300 dpi in width only. The height of 5000 does not make up for
  // it, so either side alone is enough to end the run with code 2.
  std::vector<uint8_t> page(299u * 5000u, 200);
  FlatRegionPage gray{299, 5000, page, {}, {}};
  PipelineCall call(gray);
  call.channels = 1;
  call.seq = 0;
  call.stride = 299;
  call.xres = call.yres = 300;
  std::string log;
  {
    ScopedAllocHooks hooks;
    // Code 2 is not an error code: the errors in these tests are negative. The entry later turns
    // it into result 0 with a status of its own.
    log = LogOf(kAllLines, [&] { EXPECT_EQ(2, call.Run()); });
    EXPECT_EQ(0, hooks.counts().allocs);
    EXPECT_EQ(0, hooks.counts().sysAllocs);
  }
  EXPECT_NE(std::string::npos, log.find("PXBGPColorDetection Too small document.\n"));
  EXPECT_EQ(-77, call.count);
  // The first size swaps the short side to the height. The other two have a side of 65536, which
  // gives the same code 2. They claim 65536 x 300 = 19660800 bytes while the buffer holds 1495000,
  // so the size has to be judged before any pixel is read.
  for (const auto& size : {std::pair<int, int>{5000, 299}, {65536, 300}, {300, 65536}}) {
    PipelineCall c = call;
    c.width = size.first;
    c.height = size.second;
    c.stride = size.first;
    ScopedAllocHooks hooks;
    EXPECT_EQ(2, c.Run()) << size.first << " x " << size.second;
    EXPECT_EQ(0, hooks.counts().sysAllocs);
  }
  // The lower bound itself: 300 pixels at 300 dpi is exactly one inch and passes. The flat page
  // gives a single colour near its gray value of 200.
  PipelineCall square = call;
  square.width = square.height = 300;
  square.stride = 300;
  EXPECT_EQ(1, square.Run());
  EXPECT_EQ(1, square.count);
  EXPECT_NEAR(200, square.colours[0].RGB[0], 2);
}

TEST(PXBGPColorDetection, ReducedPlanesOfALargePage) {
  // 4800 x 6600 at 600 dpi, detection at 100: planes of 800 x 1100 with rows of 816 bytes. The run
  // stops at the first plane block, failed on purpose, so the sizes are seen without the work.
  std::vector<uint8_t> page(4800u * 6600u, 230);
  FlatRegionPage gray{4800, 6600, std::move(page), {}, {}};
  PipelineCall call(gray);
  call.channels = 1;
  call.seq = 0;
  call.stride = 4800;
  call.xres = call.yres = 600;
  ScopedAllocHooks hooks(false);
  // The third request is refused, and it is still recorded in sysAllocSizes, which is why three
  // sizes are expected below although only two blocks were handed out.
  hooks.counts().sysFailOnly = 3;
  EXPECT_EQ(-3, call.Run());
  const auto& sizes = hooks.counts().sysAllocSizes;
  ASSERT_EQ(3u, sizes.size());
  // The first block is at full size, with 16 added to both the width and the height: 4800 + 16 by
  // 6600 + 16.
  EXPECT_EQ(4816u * 6616u, sizes[0]);
  // Reduced by 100 / 600, the page is 800 x 1100. With 16 added each way that is 816 x 1116, and
  // the factor 3 makes room for three planes in one block.
  EXPECT_EQ(3u * 816u * 1116u, sizes[1]);
  EXPECT_EQ(3u * 816u * 1116u, sizes[2]);
  // The refused request has nothing to free, so a run without leaks shows exactly one free fewer
  // than requests. The same sum is used in the other tests that fail one allocation.
  EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees);
  EXPECT_EQ(-77, call.count);
}

// Several cases carry two faults at once; the code returned shows which check comes first. When
// checks are moved, these pairs are the ones that notice. Every refusal has to come before the
// first allocation and leave the count as it was.
TEST(PXBGPColorDetection, ChecksInOrder) {
  const FlatRegionPage page = ThreeBoxes();
  std::vector<uint8_t> mask(300u * 300u, 255);
  struct Case {
    const char* what;
    int32_t code;
    const char* text;
    std::function<void(PipelineCall&)> change;
  };
  const char* wrong = "Error!! Wrong parameters.\n";
  const char* mode = "Error!! Not support mode.\n";
  const std::vector<Case> cases = {
      {"null count", -2, wrong, [](PipelineCall& c) { c.nullCount = true; }},
      {"null block", -2, wrong, [](PipelineCall& c) { c.nullBlock = true; }},
      {"null colours", -2, wrong, [](PipelineCall& c) { c.nullColours = true; }},
      {"null source", -2, wrong, [](PipelineCall& c) { c.source = nullptr; }},
      {"maxColors 0", -2, wrong, [](PipelineCall& c) { c.maxColors = 0; }},
      {"maxColors 17", -2, wrong, [](PipelineCall& c) { c.maxColors = 17; }},
      {"x resolution 0 before the bit depth", -2, wrong,
       [](PipelineCall& c) {
         // Both faults are present: a zero resolution gives -2 and 16 bits gives -4. Getting -2
         // proves that the resolution is looked at first.
         c.xres = 0;
         c.bits = 16;
       }},
      {"detection 49", -2, wrong, [](PipelineCall& c) { c.detect = 49; }},
      {"resolutions differ", -2, wrong, [](PipelineCall& c) { c.yres = 101; }},
      {"bits 16 before the size", -4, mode,
       [](PipelineCall& c) {
         // The reverse pair: a height of 0 alone gives -2, as a later case shows, so -4 here means
         // that the bit depth is judged before the size.
         c.bits = 16;
         c.height = 0;
       }},
      {"channels 2", -4, mode, [](PipelineCall& c) { c.channels = 2; }},
      {"resolution 49", -4, mode, [](PipelineCall& c) { c.xres = c.yres = 49; }},
      {"sequence 6", -4, mode, [](PipelineCall& c) { c.seq = 6; }},
      {"height 0 before the too small page", -2, wrong, [](PipelineCall& c) { c.height = 0; }},
      {"short stride", -2, wrong, [](PipelineCall& c) { c.stride = 899; }},
      {"given mask with a short stride", -2, wrong,
       [&](PipelineCall& c) {
         // A mask pointer and its stride have to agree. A mask needs a stride of at least the
         // width, here 300, and a null mask needs a stride below it. The next case breaks the rule
         // from the other side, and the maskOut pair further down follows the same rule.
         c.useGivenMask = 1;
         c.givenMask = mask.data();
         c.givenStride = 299;
       }},
      {"no given mask with a full stride", -2, wrong,
       [](PipelineCall& c) {
         c.useGivenMask = 1;
         c.givenStride = 300;
       }},
      {"sensitivity 21 on the thresholding path", -2, wrong,
       [](PipelineCall& c) {
         // The sensitivity is checked only when the pipeline makes the mask by thresholding, that
         // is with foregroundOnly set and no given mask. The passing cases below use the same 21
         // on the two other paths.
         c.foregroundOnly = 1;
         c.block.byForegroundSensitivity = 21;
       }},
      {"maskOut with a short stride", -2, wrong,
       [&](PipelineCall& c) {
         c.foregroundOnly = 1;
         c.maskOut = mask.data();
         c.maskOutStride = 299;
       }},
      {"no maskOut with a full stride", -2, wrong,
       [](PipelineCall& c) {
         c.foregroundOnly = 1;
         c.maskOutStride = 300;
       }},
      {"tolerance 256 in mode 4", -2, wrong,
       [](PipelineCall& c) {
         // The tolerance is range checked up front in modes 4 and 8, with 256 and -1 just outside
         // the byte range. Mode 3 lets it through at this point, as the block after the loop
         // shows.
         c.block.lBgpMode = 4;
         c.block.lColorDetectRange = 256;
       }},
      {"tolerance -1 in mode 8", -2, wrong,
       [](PipelineCall& c) {
         c.block.lBgpMode = 8;
         c.block.lColorDetectRange = -1;
       }},
      {"mode 2", -2, wrong, [](PipelineCall& c) { c.block.lBgpMode = 2; }},
      {"mode 9", -2, wrong, [](PipelineCall& c) { c.block.lBgpMode = 9; }},
      {"performance mode 3", -2, wrong, [](PipelineCall& c) { c.block.lPerformanceMode = 3; }},
      {"region size -1 before the too small page", -2, wrong,
       [](PipelineCall& c) {
         // A width of 99 at 100 dpi would give code 2 by itself, so -2 shows that the parameters
         // of the block are checked before the page is called too small.
         c.block.lRegionSize100In2 = -1;
         c.width = 99;
       }},
  };
  for (const Case& k : cases) {
    // A fresh call for each case, so that one change can't hide or cause the result of the next.
    PipelineCall call(page);
    k.change(call);
    ScopedAllocHooks hooks;
    const std::string log = LogOf(kAllLines, [&] { EXPECT_EQ(k.code, call.Run()) << k.what; });
    EXPECT_NE(std::string::npos, log.find(std::string("PXBGPColorDetection ") + k.text)) << k.what;
    EXPECT_EQ(0, hooks.counts().sysAllocs) << k.what;
    EXPECT_EQ(-77, call.count) << k.what;
  }
  // A tolerance out of range in mode 3 passes the checks; the filter then refuses it, after the
  // mask is made.
  {
    PipelineCall call(page);
    call.block.lColorDetectRange = 999;
    ScopedAllocHooks hooks(false);
    EXPECT_EQ(-2, call.Run());
    // One allocation, the mask, has been made by the time the filter refuses the value. This sets
    // the case apart from the table above, where none is allowed.
    EXPECT_EQ(1, hooks.counts().sysAllocs);
    EXPECT_EQ(-77, call.count);
  }
  // Passing: sensitivity 21 with a given mask or on the whole
  // page, a null given mask with a short stride (the mask stays 0: nothing is listed), a null
  // maskOut with a short stride, and maskOut not checked without foregroundOnly.
  const std::vector<std::function<void(PipelineCall&)>> passing = {
      [&](PipelineCall& c) {
        c.useGivenMask = 1, c.givenMask = mask.data(), c.givenStride = 300, c.foregroundOnly = 1;
        c.block.byForegroundSensitivity = 21;
      },
      [](PipelineCall& c) { c.block.byForegroundSensitivity = 21; },
      [](PipelineCall& c) { c.maskOutStride = 300; },
  };
  for (size_t i = 0; i < passing.size(); ++i) {
    PipelineCall call(page);
    passing[i](call);
    EXPECT_EQ(1, call.Run()) << i;
    // maxColors is 1 by default, so one colour is reported even though the page has four.
    EXPECT_EQ(1, call.count) << i;
  }
  PipelineCall none(page);
  none.useGivenMask = 1;
  none.givenStride = 299;
  none.foregroundOnly = 1;
  none.maskOutStride = 299;
  // Success with nothing found: the code is 1 and the count is written as 0, not left at -77.
  EXPECT_EQ(1, none.Run());
  EXPECT_EQ(0, none.count);
}

TEST(PXBGPColorDetection, GivenMaskAnalysesOnlyItsBytes255) {
  const FlatRegionPage page = ThreeBoxes();
  // The red box marked 255, the blue one 128: only red is listed.
  std::vector<uint8_t> mask(300u * 300u, 0);
  std::vector<uint8_t> out(300u * 300u, 0);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      const int r = page.Region(x, y);
      // Any nonzero byte might be taken for "inside", so 128 is used to show that only 255 selects
      // a pixel. The dark box and the white page stay 0.
      mask[static_cast<size_t>(y) * 300 + x] = r == 1 ? 255 : r == 2 ? 128 : 0;
    }
  PipelineCall call(page);
  call.maxColors = 4;
  call.useGivenMask = 1;
  call.givenMask = mask.data();
  call.givenStride = 300;
  call.foregroundOnly = 1;
  call.maskOut = out.data();
  call.maskOutStride = 300;
  ASSERT_EQ(1, call.Run());
  ASSERT_EQ(1, call.count);
  EXPECT_NEAR(200, call.colours[0].RGB[0], 6);
  EXPECT_NEAR(30, call.colours[0].RGB[1], 6);
  // The returned mask: the given one, the red box carrying its label.
  EXPECT_EQ(call.colours[0].lIndex, out[60u * 300 + 60]);
  EXPECT_EQ(128, out[60u * 300 + 200]);
  EXPECT_EQ(0, out[5]);
}

TEST(PXBGPColorDetection, ListOfMaxColorsPlusTwoFilledCleanly) {
  // Eighteen boxes of colours far apart in L, C1 and C2 on a white page: the detector lists more
  // candidates than a small maximum, so the detector goes on to the position after it, the last
  // of the list of maxColors + 2 (ASan watches its end).
  FlatRegionRecipe r{600, 400, {}};
  // 3 x 3 x 2 values give 18 colours.
  int k = 0;
  for (const int l : {50, 110, 170})
    for (const int c1 : {78, 128, 178})
      for (const int c2 : {98, 158}) {
        const int32_t lcc[3] = {l, c1, c2};
        int32_t rgb[3];
        bgpLCCToRGB32(lcc, rgb);
        uint8_t px[3];
        // The conversion works in 32-bit values and can leave the range 0 to 255 for such extreme
        // colours, so each channel is clamped before it becomes a byte; a plain cast would wrap to
        // another colour.
        for (int c = 0; c < 3; ++c)
          px[c] = static_cast<uint8_t>(rgb[c] < 0 ? 0 : rgb[c] > 255 ? 255 : rgb[c]);
        // Six boxes a row, 97 apart and 85 wide, leave gaps of 12 pixels. The last box ends at 495
        // + 85 = 580 across and 266 + 115 = 381 down, inside the 600 x 400 page.
        const int x = 10 + (k % 6) * 97, y = 10 + (k / 6) * 128;
        r.regions.push_back({FlatRegion::kBox, x, y, x + 85, y + 115, {px[0], px[1], px[2]}, 1});
        ++k;
      }
  const FlatRegionPage page = MakeFlatRegionPage(r);
  for (const int32_t maxColors : {1, 4, 8, 16}) {
    PipelineCall call(page);
    call.maxColors = maxColors;
    call.foregroundOnly = 1;
    call.block.lPerformanceMode = 1;
    call.block.byThreshold = 250;
    ASSERT_EQ(1, call.Run()) << maxColors;
    // On this page the list ends at 11 colours, so maxima of 1, 4 and 8 are filled completely
    // while 16 gives 11. The loop below checks that the largest regions come first.
    EXPECT_EQ(std::min(maxColors, 11), call.count) << maxColors;
    for (int i = 1; i < call.count; ++i)
      EXPECT_GE(call.colours[i - 1].lRegionSizeRatio, call.colours[i].lRegionSizeRatio);
  }
}

TEST(PXBGPColorDetection, CountOnlyFromTheColourList) {
  const FlatRegionPage page = ThreeBoxes();
  std::vector<uint8_t> out(300u * 300u, 0);
  PipelineCall call(page);
  call.maxColors = 4;
  call.foregroundOnly = 1;
  call.block.lPerformanceMode = 1;
  call.block.byThreshold = 128;
  call.maskOut = out.data();
  call.maskOutStride = 300;
  ASSERT_EQ(1, call.Run());
  const int32_t listed = call.count;
  ASSERT_GE(listed, 2);
  int allocations = 0;
  {
    ScopedAllocHooks hooks(false);
    // A run without failures counts the requests, so the loop below covers each one even if the
    // pipeline later allocates more or fewer blocks.
    call.Run();
    allocations = hooks.counts().sysAllocs;
  }
  // Every allocation failing in turn: before the list the count stays; the last one (the marking's
  // tables) fails after it, and the count holds the colours.
  for (int k = 1; k <= allocations; ++k) {
    PipelineCall c = call;
    // The copied call still holds the count of the good run; without the reset, an untouched count
    // would look like a stored one.
    c.count = -77;
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = k;
    EXPECT_EQ(-3, c.Run()) << k;
    EXPECT_EQ(k == allocations ? listed : -77, c.count) << k;
    EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << k;
  }
}

// ---- bgpColorDetection ----

struct EntryCall {
  int32_t count = -77, maxColors = 4;
  // Filled with a marker pattern so that any record written by the entry can be told from one left
  // alone. The constructor makes 17: up to 16 for the entry and the last one as the reference for
  // Untouched.
  std::vector<BgpColorInfo> colours;
  const uint8_t* src;
  int32_t bpp = 24, seq = 1, width, height, bpl, xres = 100, yres = 100, detect = 100, mode = 0, fgOnly = 0,
          perf = 1;
  uint8_t threshold = 128, sensitivity = 10;
  int32_t range = 20, erosion = 0;
  uint8_t* mask = nullptr;
  int32_t maskStride = 0;
  int32_t status = -77;
  bool nullStatus = false;

  explicit EntryCall(const FlatRegionPage& page)
      : colours(17, Sentinel()),
        src(page.rgb.data()),
        width(page.width),
        height(page.height),
        bpl(page.width * 3) {}
  static BgpColorInfo Sentinel() {
    BgpColorInfo s;
    std::memset(&s, 0xA7, sizeof s);
    return s;
  }
  // Compares whole records byte by byte with the reference at index 16. The argument skips the
  // records a successful run has filled, so passing the count checks that nothing was written
  // behind them.
  bool Untouched(int from = 0) const {
    for (size_t i = static_cast<size_t>(from); i < colours.size(); ++i)
      if (std::memcmp(&colours[i], &colours[16], sizeof(BgpColorInfo)) != 0) return false;
    return true;
  }
  int32_t Run() {
    return bgpColorDetection(&count, maxColors, colours.data(), src, bpp, seq, width, height, bpl, xres, yres,
                             detect, mode, fgOnly, perf, threshold, sensitivity, range, erosion, mask,
                             maskStride, nullStatus ? nullptr : &status);
  }
};

TEST(BgpColorDetection, CodeMappingRowByRow) {
  const struct {
    // The mapping is not one to one. Code 2 is a success with a status that says so, other codes
    // from 0 up are plain successes, and negative codes without a row of their own, such as -1, -5
    // and -7, share the general result -4000.
    int32_t code, result, status;
  } rows[] = {{2, 0, -1024},      {0, 0, 0},          {1, 0, 0},          {7, 0, 0},
              {-2, -4003, -1007}, {-3, -4001, -1012}, {-4, -4002, -1014}, {-1, -4000, -1007},
              {-5, -4000, -1007}, {-7, -4000, -1007}};
  for (const auto& r : rows) {
    const PXEngineOutcome o = BgpTranslateCode(r.code);
    EXPECT_EQ(r.result, o.result) << r.code;
    EXPECT_EQ(r.status, o.status) << r.code;
  }
}

TEST(BgpColorDetection, MaxColorCountAndTheChecks) {
  const FlatRegionPage page = ThreeBoxes();
  {
    EntryCall c(page);
    // Asking for no colours is answered with success before the other arguments are looked at,
    // hence the null source and the odd bpp, which would each be refused otherwise.
    c.maxColors = 0;
    c.src = nullptr;  // nothing else is checked
    c.bpp = 7;
    EXPECT_EQ(0, c.Run());
    EXPECT_EQ(0, c.status);
    EXPECT_EQ(0, c.count);
    EXPECT_TRUE(c.Untouched());
  }
  struct Case {
    const char* what;
    int32_t result, status;
    std::function<void(EntryCall&)> change;
  };
  std::vector<uint8_t> mask(300u * 300u, 0);
  const std::vector<Case> cases = {
      {"17 colours", -4003, -1007, [](EntryCall& c) { c.maxColors = 17; }},
      {"null source", -4003, -1013,
       [](EntryCall& c) {
         // As in the pipeline's table, a second fault pins the order: the status -1013 belongs to
         // the null source, so the source is checked before the bit depth.
         c.src = nullptr;
         c.bpp = 7;
       }},
      {"bpp 16", -4002, -1006,
       [](EntryCall& c) {
         c.bpp = 16;
         c.height = 0;
       }},
      {"short rows", -4003, -1007, [](EntryCall& c) { c.bpl = 899; }},
      {"negative erosion", -4003, -1007, [](EntryCall& c) { c.erosion = -1; }},
      {"mode 6", -4003, -1007,
       [](EntryCall& c) {
         // Sequence 9 would give -4002, so -4003 shows that the mode is checked first. The
         // "sequence 6" case does the same for the sequence against the performance mode.
         c.mode = 6;
         c.seq = 9;
       }},
      {"sensitivity 21", -4003, -1007, [](EntryCall& c) { c.sensitivity = 21; }},
      {"mask with short stride", -4003, -1007,
       [&](EntryCall& c) {
         c.fgOnly = 1;
         c.mask = mask.data();
         c.maskStride = 299;
       }},
      {"no mask with full stride", -4003, -1007,
       [](EntryCall& c) {
         c.fgOnly = 1;
         c.maskStride = 300;
       }},
      {"sequence 6", -4002, -1006,
       [](EntryCall& c) {
         c.seq = 6;
         c.perf = 5;
       }},
      {"performance 3", -4003, -1007, [](EntryCall& c) { c.perf = 3; }},
      {"pipeline: detection 49", -4003, -1007, [](EntryCall& c) { c.detect = 49; }},
      {"pipeline: unequal resolutions", -4003, -1007, [](EntryCall& c) { c.yres = 150; }},
      {"pipeline: tolerance 300", -4003, -1007,
       [](EntryCall& c) {
         c.mode = 1;
         c.range = 300;
       }},
      {"pipeline: too small", 0, -1024, [](EntryCall& c) { c.xres = c.yres = 301; }},
  };
  for (const Case& k : cases) {
    EntryCall c(page);
    k.change(c);
    EXPECT_EQ(k.result, c.Run()) << k.what;
    EXPECT_EQ(k.status, c.status) << k.what;
    // The entry clears the count as soon as it starts, unlike the pipeline, which leaves it at -77
    // on such errors.
    EXPECT_EQ(0, c.count) << k.what;
    EXPECT_TRUE(c.Untouched()) << k.what;
  }
  EntryCall noStatus(page);
  // A missing status pointer is an error in itself, yet the count is still cleared to 0.
  noStatus.nullStatus = true;
  EXPECT_EQ(-4003, noStatus.Run());
  EXPECT_EQ(0, noStatus.count);
  EntryCall sixteen(page);
  sixteen.maxColors = 16;
  EXPECT_EQ(0, sixteen.Run());
  EXPECT_EQ(0, sixteen.status);
  EXPECT_GE(sixteen.count, 3);
  EXPECT_TRUE(sixteen.Untouched(sixteen.count));
}

// The two widths bracket the default. If it were above 200, the first page would be too small; if
// it were below, the page of 199 would pass.
TEST(BgpColorDetection, ResolutionZeroIsTwoHundred) {
  const FlatRegionPage page = ThreeBoxes(200, 200);
  EntryCall c(page);
  c.xres = c.yres = 0;
  EXPECT_EQ(0, c.Run());
  EXPECT_EQ(0, c.status);
  EXPECT_GE(c.count, 1);
  const FlatRegionPage narrow = ThreeBoxes(199, 200);
  EntryCall n(narrow);
  // Zero and a negative value are both replaced. Left as they are, the two would differ and the
  // pipeline would refuse them with -4003 instead of answering "too small".
  n.xres = 0;
  n.yres = -5;
  EXPECT_EQ(0, n.Run());
  EXPECT_EQ(-1024, n.status);
  EXPECT_EQ(0, n.count);
}

TEST(BgpColorDetection, RecordsAndTheMask) {
  const FlatRegionPage page = ThreeBoxes();
  // 0x33 is neither background nor a mask value the test expects, so a single changed byte shows
  // that the mask was touched.
  std::vector<uint8_t> mask(300u * 300u, 0x33);
  EntryCall c(page);
  c.mask = mask.data();
  c.maskStride = 0;  // not checked without foregroundOnly
  std::string log = LogOf(kAllLines, [&] { EXPECT_EQ(0, c.Run()); });
  EXPECT_EQ(std::vector<uint8_t>(300u * 300u, 0x33), mask);
  ASSERT_GE(c.count, 3);
  EXPECT_TRUE(c.Untouched(c.count));
  // The records by field, and their log lines.
  const BgpColorInfo& first = c.colours[0];
  EXPECT_NEAR(255, first.RGB[0], 4);  // the white page
  // L is the whole-number mean of the three channels, taken from the record's own RGB, so the two
  // fields have to be stored from the same colour.
  EXPECT_EQ(first.LCC[0], (first.RGB[0] + first.RGB[1] + first.RGB[2]) / 3);
  EXPECT_LT(first.lLCCRangeL[0], first.lLCCRangeH[0]);
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection \tColor Count: ID=0\n"));
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection \t\tRGB=(" + std::to_string(first.RGB[0]) + ", "));
  // The stride is printed in pointer form: 0 appears as (nil), and the 300 of the second call
  // appears as 0x12c.
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection In: lROIBytesPerLine=(nil)\n"));
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection Out: *pStatus=0\n"));
  // Foreground only: the mask written, labelled.
  EntryCall f(page);
  f.fgOnly = 1;
  f.mask = mask.data();
  f.maskStride = 300;
  log = LogOf(kAllLines, [&] { EXPECT_EQ(0, f.Run()); });
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection In: lROIBytesPerLine=0x12c\n"));
  ASSERT_GE(f.count, 3);
  // The white page was 0x33 before the call, so 0 proves that the background is written too and
  // not only the labelled regions.
  EXPECT_EQ(0, mask[5]);
  EXPECT_NE(0x33, mask[60u * 300 + 60]);
}

TEST(BgpColorDetection, FailuresAfterTheListStoreTheCountOnly) {
  const FlatRegionPage page = ThreeBoxes();
  std::vector<uint8_t> mask(300u * 300u, 0);
  EntryCall base(page);
  base.fgOnly = 1;
  base.mask = mask.data();
  base.maskStride = 300;
  ASSERT_EQ(0, base.Run());
  const int32_t listed = base.count;
  int allocations = 0;
  {
    EntryCall c = base;
    ScopedAllocHooks hooks(false);
    c.Run();
    allocations = hooks.counts().sysAllocs;
  }
  ASSERT_GT(allocations, 4);
  for (int k = 1; k <= allocations; ++k) {
    // Built anew instead of copied from base, whose records are already filled and would make
    // Untouched fail.
    EntryCall c(page);
    c.fgOnly = 1;
    c.mask = mask.data();
    c.maskStride = 300;
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = k;
    EXPECT_EQ(-4001, c.Run()) << k;
    EXPECT_EQ(-1012, c.status) << k;
    // Only the last allocation comes after the colour list is ready, so only its failure reports a
    // count. The records stay untouched even then: a count above 0 together with an error does not
    // mean that the list can be read.
    EXPECT_EQ(k == allocations ? listed : 0, c.count) << k;
    EXPECT_TRUE(c.Untouched()) << k;
    EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << k;
  }
  // The dynamic threshold's own memory missing: its failure is the pipeline's -7, unknown to the
  // entry.
  EntryCall dt(page);
  dt.fgOnly = 1;
  dt.perf = 0;
  ScopedAllocHooks hooks;
  // failOnly is a separate counter from sysFailOnly, used in the loops above. No system block is
  // refused here, so requests and frees must be equal at the end, without the difference of one.
  hooks.counts().failOnly = 1;
  const std::string log = LogOf(kAllLines, [&] { EXPECT_EQ(-4000, dt.Run()); });
  EXPECT_EQ(-1007, dt.status);
  EXPECT_EQ(0, dt.count);
  EXPECT_TRUE(dt.Untouched());
  EXPECT_NE(std::string::npos, log.find("bgpColorDetection Error!! Unknown.\n"));
  EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
}

}  // namespace

namespace {

TEST(PXBGPColorDetection, StepLinesAndTheMaskDump) {
  const FlatRegionPage page = ThreeBoxes();
  PipelineCall call(page);
  call.foregroundOnly = 1;
  call.block.lPerformanceMode = 2;
  TempDir dir;
  {
    ScopedDebug debug(0x4000000Fu | 0x80000000u, dir.path());
    ASSERT_EQ(1, call.Run());
  }
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  size_t at = 0;
  for (const char* step :
       {"PXBGPColorDetection In\n", "bgpDetectDocThreshold Threshold: ", "PXBGPColorDetection bgpThreshold\n",
        "PXBGPColorDetection bgpPatternErosion\n", "PXBGPColorDetection bgpCheckImageCOI\n",
        "PXBGPColorDetection bgpScaleToRGBLCC\n", "PXBGPColorDetection bgpColorDetect\n",
        "PXBGPColorDetection bgpSetColor\n", "PXBGPColorDetection MSGOut: 1\n"}) {
    // Each search starts where the last step was found, so the test fails when a step is missing
    // and also when the steps are logged in another order.
    const size_t next = log.find(step, at);
    ASSERT_NE(std::string::npos, next) << step;
    at = next;
  }
  // The mask dump: page content, readable by its owner only.
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("PXBGP_A_ForeROI.tif").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  // 316 is the row of the padded mask, 300 + 16. The file must be larger than 316 x 300 = 94800
  // bytes, which leaves room for the rows and a header.
  EXPECT_GT(st.st_size, 316 * 300);
}

TEST(PXBGPColorDetection, DynamicThresholdRefusesWhatItCannotRead) {
  const FlatRegionPage page = ThreeBoxes();
  for (int seq : {0, 3, 4}) {
    PipelineCall call(page);
    // The dynamic threshold runs in performance mode 0, the default of the block. It refuses these
    // sequences with -4, and the same call passes once the mode is 1, so the limit belongs to the
    // threshold and not to the pipeline.
    call.seq = seq;
    call.foregroundOnly = 1;
    EXPECT_EQ(-4, call.Run()) << seq;
    call.block.lPerformanceMode = 1;
    EXPECT_EQ(1, call.Run()) << seq;
  }
  std::vector<uint8_t> padded = WithRowPadding(page.rgb, 900, 4, 0);
  PipelineCall call(page);
  call.source = padded.data();
  // Four bytes of padding after 900 bytes of pixels. The stride is valid for the pipeline, as the
  // last run shows, but the dynamic threshold refuses rows that don't follow each other directly.
  call.stride = 904;
  call.foregroundOnly = 1;
  EXPECT_EQ(-4, call.Run());
  call.foregroundOnly = 0;
  EXPECT_EQ(1, call.Run());
}

}  // namespace
