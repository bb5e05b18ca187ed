// The background processing pipeline PXBGPBackgroundProcessing and its entry bgpBackgroundProcess:
// the checks in their order, the copy before the size test, in place against separate buffers,
// the detector's settings, the reduced image of remove-all, a page without a colour, the code
// mapping, the output (in place, the host's, a new block with its padding cleared) and every
// allocation failing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BGPBackgroundProcessing.h"
#include "BGPBackgroundProcessingLib.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"

namespace {

using bgp_test::LogOf;

// A small cream page with text and a stamp at 100 dpi (3 x 2.5 inches), RGB rows of stride bytes.
struct SmallPage {
  // The stride has no default because it depends on the channels and the padding, so the
  // constructor sets it.
  int width = 300, height = 250, channels = 3, dpi = 100, stride;
  std::vector<uint8_t> bytes;
  // Padding is counted in bytes per row. With 3 channels and padding 6 the stride is 300 * 3 + 6 =
  // 906.
  explicit SmallPage(int padding = 0, int channelCount = 3) : channels(channelCount) {
    PaperPageRecipe r;
    r.width = width;
    r.height = height;
    r.stamp = true;
    r.grain = 6;
    const PaperPage page = MakePaperPage(r);
    std::vector<uint8_t> packed = channels == 1 ? PageRgbToGray(page.rgb) : page.rgb;
    stride = width * channels + padding;
    // The padding bytes hold 0x5C, unlike the fills the tests put into their output buffers (0x33,
    // 0x11, 0), so padding copied from the source can be told from padding left alone or cleared.
    bytes = WithRowPadding(packed, width * channels, padding, 0x5C);
  }
};

// The pipeline's block: keep mode, performance mode 1, threshold 80, region 100, sensitivities 10.
BgpParamBlock KeepBlock() {
  // Fields not set below are zero: mode 0, no remove-all, no padding by background, and hatch
  // removal on, since its flag is a disable flag. Tests start from this valid block and change
  // only the fields they are about.
  BgpParamBlock b{};
  b.lPerformanceMode = 1;
  b.byThreshold = 80;
  b.lRegionSize100In2 = 100;
  b.byForegroundSensitivity = 10;
  b.byBackgroundSensitivity = 10;
  return b;
}

// Runs the pipeline on the whole page with 8 bits per channel, sequence 0 for gray and 1 for RGB,
// and the page's dpi on both axes. The caller gives the destination stride, which may differ from
// the page's.
int32_t Process(const BgpParamBlock& b, const SmallPage& page, uint8_t* dst, int32_t dstStride) {
  return PXBGPBackgroundProcessing(&b, page.bytes.data(), dst, 8, page.channels, page.channels == 1 ? 0 : 1,
                                   page.width, page.height, page.stride, dstStride, page.dpi, page.dpi);
}

// The minimum grows by 22 pixels per region unit, so 100 gives 2200 and 50 gives 1100. The range
// scale loses 7 for every 5 steps of sensitivity around 100 at the middle value 10: 0 gives 114, 5
// gives 107 and 20 gives 86.
TEST(PXBGPBackgroundProcessing, DetectorSettings) {
  EXPECT_EQ(2200, BgpBackgroundMinPixels(100));
  EXPECT_EQ(1100, BgpBackgroundMinPixels(50));
  EXPECT_EQ(114, BgpBackgroundRangeScale(0));
  EXPECT_EQ(100, BgpBackgroundRangeScale(10));
  EXPECT_EQ(86, BgpBackgroundRangeScale(20));
  EXPECT_EQ(107, BgpBackgroundRangeScale(5));
}

// Return codes expected here: 1 is processed, -2 an invalid argument or block field, -4 a format
// or resolution that is not supported. The first part varies the parameter block, the second the
// plain arguments.
TEST(PXBGPBackgroundProcessing, ChecksInTheirOrder) {
  SmallPage page;
  std::vector<uint8_t> dst(page.bytes.size());
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*change)(BgpParamBlock&);
    int32_t expected;
  };
  // The limits are tried from both sides where it matters: region 49 is refused and 50 accepted,
  // and a bad fill value is refused in modes 1 and 2 but accepted in mode 0.
  const Case cases[] = {
      {"foreground sensitivity 21", [](BgpParamBlock& b) { b.byForegroundSensitivity = 21; }, -2},
      {"background sensitivity 21", [](BgpParamBlock& b) { b.byBackgroundSensitivity = 21; }, -2},
      {"mode 3", [](BgpParamBlock& b) { b.lBgpMode = 3; }, -2},
      {"mode -1", [](BgpParamBlock& b) { b.lBgpMode = -1; }, -2},
      {"fill 256 in mode 1",
       [](BgpParamBlock& b) {
         b.lBgpMode = 1;
         b.lFillRGB[2] = 256;
       },
       -2},
      {"fill -1 in mode 2",
       [](BgpParamBlock& b) {
         b.lBgpMode = 2;
         b.lFillRGB[0] = -1;
       },
       -2},
      {"fill 300 in mode 0 is not read", [](BgpParamBlock& b) { b.lFillRGB[1] = 300; }, 1},
      {"remove-all in mode 0", [](BgpParamBlock& b) { b.lDoRemoveAll = 1; }, -2},
      {"pad in mode 2",
       [](BgpParamBlock& b) {
         b.lBgpMode = 2;
         b.lPadWithBG = 1;
       },
       -2},
      {"performance mode 3", [](BgpParamBlock& b) { b.lPerformanceMode = 3; }, -2},
      {"region 49", [](BgpParamBlock& b) { b.lRegionSize100In2 = 49; }, -2},
      {"region 50", [](BgpParamBlock& b) { b.lRegionSize100In2 = 50; }, 1},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh block, so the one change made to it alone decides the code.
    BgpParamBlock b = KeepBlock();
    c.change(b);
    EXPECT_EQ(c.expected, Process(b, page, dst.data(), page.stride)) << c.what;
  }
  const BgpParamBlock b = KeepBlock();
  const uint8_t* s = page.bytes.data();
  uint8_t* d = dst.data();
  // Passes every argument through, so that a line below can spoil one of them and leave the rest
  // valid: 300 x 250 RGB, rows of 900 bytes, 100 dpi.
  const auto call = [&](const BgpParamBlock* block, const uint8_t* src, uint8_t* out, int32_t bits,
                        int32_t ch, int32_t seq, int32_t w, int32_t h, int32_t ss, int32_t ds, int32_t xr,
                        int32_t yr) {
    return PXBGPBackgroundProcessing(block, src, out, bits, ch, seq, w, h, ss, ds, xr, yr);
  };
  EXPECT_EQ(-2, call(nullptr, s, d, 8, 3, 1, 300, 250, 900, 900, 100, 100));
  EXPECT_EQ(-2, call(&b, nullptr, d, 8, 3, 1, 300, 250, 900, 900, 100, 100));
  EXPECT_EQ(-2, call(&b, s, nullptr, 8, 3, 1, 300, 250, 900, 900, 100, 100));
  // Two arguments are wrong here, 16 bits (-4) and a resolution of 0 (-2). The result -2 shows
  // which check runs first; the next line repeats the call with a good resolution and gets the -4.
  EXPECT_EQ(-2, call(&b, s, d, 16, 3, 1, 300, 250, 900, 900, 0, 100)) << "a resolution below 1 first";
  EXPECT_EQ(-4, call(&b, s, d, 16, 3, 1, 300, 250, 900, 900, 100, 100));
  EXPECT_EQ(-4, call(&b, s, d, 8, 2, 1, 300, 250, 900, 900, 100, 100));
  EXPECT_EQ(-4, call(&b, s, d, 8, 3, 1, 300, 250, 900, 900, 49, 100));
  EXPECT_EQ(-4, call(&b, s, d, 8, 3, 6, 300, 250, 900, 900, 100, 100));
  EXPECT_EQ(-4, call(&b, s, d, 8, 3, 1, 300, 250, 900, 900, 100, 49));
  EXPECT_EQ(-4, call(&b, s, d, 8, 3, 1, 300, 250, 900, 900, 100, 101)) << "unequal resolutions";
  EXPECT_EQ(-4, call(&b, s, d, 8, 3, 1, 300, 250, 900, 900, 200, 100));
  EXPECT_EQ(-2, call(&b, s, d, 8, 3, 1, 0, 250, 900, 900, 100, 100));
  // A row needs 300 * 3 = 900 bytes, so 899 is one too few, first for the source and then for the
  // destination.
  EXPECT_EQ(-2, call(&b, s, d, 8, 3, 1, 300, 250, 899, 900, 100, 100));
  EXPECT_EQ(-2, call(&b, s, d, 8, 3, 1, 300, 250, 900, 899, 100, 100));
}

// 150 pixels at 200 dpi are 0.75 inch, under the one inch the pipeline needs, although the page is
// 15 inches high. Code 2 means that the page was copied but not processed.
TEST(PXBGPBackgroundProcessing, TooSmallPageComesBackCopied) {
  const int w = 150, h = 3000, stride = 150 + 7;
  std::vector<uint8_t> src(static_cast<size_t>(h) * w), dst(static_cast<size_t>(h) * stride, 0xEE);
  // Each row starts 150 * 31 = 4650, or 42 modulo 256, further along the pattern than the row
  // above, so a row copied to the wrong place does not compare equal.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31 + 7);
  const BgpParamBlock b = KeepBlock();
  ScopedAllocHooks hooks(false);
  EXPECT_EQ(2, PXBGPBackgroundProcessing(&b, src.data(), dst.data(), 8, 1, 0, w, h, w, stride, 200, 200));
  // The copy has to get by without any working buffer.
  EXPECT_EQ(0, hooks.counts().sysAllocs);
  for (int y = 0; y < h; ++y) {
    ASSERT_EQ(0, std::memcmp(&src[static_cast<size_t>(y) * w], &dst[static_cast<size_t>(y) * stride], w))
        << y;
    // The copy writes only the 150 pixels of a row; the 7 bytes of destination padding keep their
    // 0xEE.
    for (int x = w; x < stride; ++x) ASSERT_EQ(0xEE, dst[static_cast<size_t>(y) * stride + x]);
  }
  std::vector<uint8_t> unequal(dst.size(), 0xEE);
  EXPECT_EQ(-4,
            PXBGPBackgroundProcessing(&b, src.data(), unequal.data(), 8, 1, 0, w, h, w, stride, 200, 100));
  EXPECT_EQ(std::vector<uint8_t>(dst.size(), 0xEE), unequal) << "refused before the copy";
  // 50 rows at 50 dpi are exactly one inch, so it is the side of 65536 pixels that gives code 2
  // here, not the one-inch limit. The tall page below does the same for the height, with a width
  // of 1.2 inches.
  std::vector<uint8_t> wide(static_cast<size_t>(65536) * 50, 200);
  EXPECT_EQ(
      2, PXBGPBackgroundProcessing(&b, wide.data(), wide.data(), 8, 1, 0, 65536, 50, 65536, 65536, 50, 50));
  std::vector<uint8_t> tall(static_cast<size_t>(65536) * 60, 200);
  EXPECT_EQ(2, PXBGPBackgroundProcessing(&b, tall.data(), tall.data(), 8, 1, 0, 60, 65536, 60, 60, 50, 50));
}

// Source and destination may be the same buffer. Each channel count and performance mode runs both
// ways, and the bytes must agree, since a step that wrote the output while the source was still
// needed would make them differ.
TEST(PXBGPBackgroundProcessing, InPlaceEqualsSeparateBuffers) {
  for (const int channels : {1, 3}) {
    for (int32_t perf : {0, 1, 2}) {
      SmallPage page(0, channels);
      BgpParamBlock b = KeepBlock();
      b.lPerformanceMode = perf;
      std::vector<uint8_t> dst(page.bytes.size(), 0);
      const int32_t separate = Process(b, page, dst.data(), page.stride);
      // The in-place run overwrites its input, so it works on a copy and page.bytes stays the
      // source for the last comparison.
      std::vector<uint8_t> work = page.bytes;
      const int32_t inPlace =
          PXBGPBackgroundProcessing(&b, work.data(), work.data(), 8, channels, channels == 1 ? 0 : 1,
                                    page.width, page.height, page.stride, page.stride, page.dpi, page.dpi);
      EXPECT_EQ(1, separate) << channels << " " << perf;
      EXPECT_EQ(separate, inPlace);
      EXPECT_EQ(dst, work) << channels << " " << perf;
      // Without this check two runs that both changed nothing would also count as equal.
      EXPECT_NE(page.bytes, dst) << "the paper was snapped";
    }
  }
}

TEST(PXBGPBackgroundProcessing, RemoveAllWholeWorksAtThePageResolution) {
  SmallPage page;
  std::vector<uint8_t> dst(page.bytes.size());
  for (const int32_t whole : {1, 2}) {
    BgpParamBlock b = KeepBlock();
    // Remove-all needs mode 1, as mode 0 refuses it with -2.
    b.lBgpMode = 1;
    b.lDoRemoveAll = whole;
    b.lFillRGB[0] = b.lFillRGB[1] = b.lFillRGB[2] = 255;
    ScopedAllocHooks hooks(false);
    EXPECT_EQ(1, Process(b, page, dst.data(), page.stride));
    // The reduced image is the first block (performance mode 1: a margin of 8 pixels).
    ASSERT_FALSE(hooks.counts().sysAllocSizes.empty());
    // With remove-all 2 the image keeps the page's size: 316 * 3 * 266 = 252168 bytes. With 1 it
    // is 450 x 375, the 100 dpi page brought to 150 dpi: 466 * 3 * 391 = 546618 bytes. The 16 is
    // the margin of 8 on both sides.
    const uint32_t reduced = whole == 2 ? (300 + 16) * 3 * (250 + 16) : (450 + 16) * 3 * (375 + 16);
    EXPECT_EQ(reduced, hooks.counts().sysAllocSizes[0]) << whole;
  }
}

TEST(PXBGPBackgroundProcessing, PageWithoutAColourIsAnExactCopy) {
  // Everything dark: the foreground covers the page and nothing is left to detect.
  SmallPage page(5);
  // Dividing by 4 leaves no byte above 63. The padding is darkened too, which does no harm as only
  // the 900 pixel bytes of a row are compared.
  for (auto& v : page.bytes) v = static_cast<uint8_t>(v / 4);
  std::vector<uint8_t> dst(page.bytes.size(), 0x11);
  const std::string log =
      LogOf(0x80000004u, [&] { EXPECT_EQ(1, Process(KeepBlock(), page, dst.data(), page.stride)); });
  for (int y = 0; y < page.height; ++y)
    ASSERT_EQ(0, std::memcmp(&page.bytes[static_cast<size_t>(y) * page.stride],
                             &dst[static_cast<size_t>(y) * page.stride], 900));
  // When the detector finds no colour the padding colour step is not reached, yet the call still
  // returns 1. The next check proves that the detector did run.
  EXPECT_EQ(std::string::npos, log.find("bgpSetPaddingColor\n"));
  EXPECT_NE(std::string::npos, log.find("bgpColorDetect\n"));
}

// Performance mode 0 uses the dynamic threshold. With hatch removal disabled it runs on the page
// itself, whose rows here are 904 bytes for 900 bytes of pixels; separate buffers then give -4,
// while the same buffer for both is processed.
TEST(PXBGPBackgroundProcessing, DynamicThresholdRefusesPaddedRowsUnlessInPlace) {
  SmallPage page(4);
  BgpParamBlock b = KeepBlock();
  b.lPerformanceMode = 0;
  b.lDisableHatchRemoval = 1;
  std::vector<uint8_t> dst(page.bytes.size());
  EXPECT_EQ(-4, Process(b, page, dst.data(), page.stride));
  // This call overwrites page.bytes, which is why the last case below takes a fresh page.
  EXPECT_EQ(1, PXBGPBackgroundProcessing(&b, page.bytes.data(), page.bytes.data(), 8, 3, 1, page.width,
                                         page.height, page.stride, page.stride, 100, 100));
  b.lDisableHatchRemoval = 0;  // with hatch removal the threshold runs on the packed reduced image
  SmallPage again(4);
  EXPECT_EQ(1, Process(b, again, dst.data(), again.stride));
}

TEST(PXBGPBackgroundProcessing, StepLinesAndTheMaskDump) {
  SmallPage page;
  std::vector<uint8_t> dst(page.bytes.size());
  TempDir dir;
  {
    // The debug settings hold for this inner block only, and the log is read after it has ended.
    ScopedDebug debug(0x40000000u | 0x80000005u, dir.path());
    EXPECT_EQ(1, Process(KeepBlock(), page, dst.data(), page.stride));
  }
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  // The search for a step begins just behind the previous hit, so the steps must appear in this
  // order, with other lines allowed between them. Moving on by one also makes the second
  // bgpMaskDilation a line of its own and not the first one found again.
  size_t at = 0;
  for (const char* step : {"bgpThreshold", "bgpScaleToRGBLCC", "bgpColorDetect", "bgpSetPaddingColor",
                           "bgpMaskDilation", "bgpMaskDilation", "bgpColorSnap"}) {
    at = log.find(std::string("PXBGPBackgroundProcessing ") + step + "\n", at);
    ASSERT_NE(std::string::npos, at) << step;
    ++at;
  }
  struct stat st {};
  ASSERT_EQ(0, stat(dir.file("PXBGP_A_ForeROI.tif").c_str(), &st));
  // The mask dump must be readable and writable by its owner alone. The mask 0777 strips the file
  // type bits from st_mode.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

// ---- The entry ----

struct EntryCall {
  // The arguments of one entry call, preset to a valid call in keep mode. A null out asks for a
  // new block, another pointer is the host's buffer, and out equal to src means in place. src
  // points into the page, so the page must outlive this object.
  const uint8_t* src;
  uint8_t* out = nullptr;
  int32_t bits = 24, seq = 1, width = 300, height = 250, stride = 900, xres = 100, yres = 100, mode = 0,
          removeAll = 0, pad = 0, hatchOff = 0, perf = 1;
  uint8_t threshold = 80;
  int32_t region = 100;
  uint8_t fg = 10, bg = 10, r = 255, g = 255, b = 255;
  // A start value that the entry does not return in these tests, so a status left unset shows up.
  int32_t status = 77;
  bool nullStatus = false, nullOut = false;

  // The page's stride replaces the default of 900; width, height and the 24 bits stay as preset,
  // so they fit only a 300 x 250 RGB page.
  explicit EntryCall(const SmallPage& page) : src(page.bytes.data()), stride(page.stride) {}
  int32_t Run() {
    return bgpBackgroundProcess(src, nullOut ? nullptr : &out, bits, seq, width, height, stride, xres, yres,
                                mode, removeAll, pad, hatchOff, perf, threshold, region, fg, bg, r, g, b,
                                nullStatus ? nullptr : &status);
  }
};

TEST(BgpBackgroundProcess, ChecksMappingAndTheOutput) {
  SmallPage page(6);
  struct Case {
    const char* what;
    void (*change)(EntryCall&);
    int32_t result, status;
    // Whether the output block was requested before the call ended. It separates refusals by the
    // entry's own early checks from later ones, which can carry the same result and status.
    bool allocates;
  };
  // Pipeline codes map to pairs: -2 becomes -4003 with -1007, -4 becomes -4002 with -1014, and 2
  // counts as success with status -1024. At 301 dpi the 300 pixels are just under one inch, which
  // gives that last pair.
  const Case cases[] = {
      {"done", [](EntryCall&) {}, 0, 0, true},
      {"no source", [](EntryCall& c) { c.src = nullptr; }, -4003, -1013, false},
      {"no output pointer", [](EntryCall& c) { c.nullOut = true; }, -4003, -1013, false},
      {"16 bits", [](EntryCall& c) { c.bits = 16; }, -4002, -1006, false},
      {"short rows", [](EntryCall& c) { c.stride = 899; }, -4003, -1007, false},
      {"region 49 in mode 1", [](EntryCall& c) { c.mode = 1, c.region = 49; }, -4003, -1007, false},
      {"remove-all 3", [](EntryCall& c) { c.removeAll = 3; }, -4003, -1007, false},
      {"background 21", [](EntryCall& c) { c.bg = 21; }, -4003, -1007, false},
      {"foreground 21", [](EntryCall& c) { c.fg = 21; }, -4003, -1007, false},
      {"sequence 6 after the output", [](EntryCall& c) { c.seq = 6; }, -4002, -1006, true},
      {"performance 3", [](EntryCall& c) { c.perf = 3; }, -4003, -1007, true},
      {"mode 2", [](EntryCall& c) { c.mode = 2; }, -4003, -1007, true},
      {"mode 0, region 10: the pipeline refuses", [](EntryCall& c) { c.region = 10; }, -4003, -1007, true},
      {"49 dpi: unsupported by the pipeline", [](EntryCall& c) { c.xres = c.yres = 49; }, -4002, -1014, true},
      {"under one inch: the output is kept", [](EntryCall& c) { c.xres = c.yres = 301; }, 0, -1024, true},
      {"remove-all 1 with pad is processed", [](EntryCall& c) { c.mode = 1, c.removeAll = 1, c.pad = 1; }, 0,
       0, true},
  };
  for (const Case& c : cases) {
    EntryCall call(page);
    c.change(call);
    // The hooks are made anew for each case, so the counts below belong to one call.
    ScopedAllocHooks hooks;
    const int32_t result = call.Run();
    EXPECT_EQ(c.result, result) << c.what;
    EXPECT_EQ(c.status, call.status) << c.what;
    EXPECT_EQ(c.allocates ? 1 : 0, hooks.counts().allocs) << c.what;
    EXPECT_EQ(result == 0, call.out != nullptr) << c.what;
    // An allocated block is either handed to the caller or freed by the entry; a failed call must
    // free what it allocated. This has to be checked before the test frees the output itself.
    EXPECT_EQ(hooks.counts().allocs - (call.out ? 1 : 0), hooks.counts().frees) << c.what;
    if (call.out) FreeMemory(call.out);
  }
  // No status word: -4003 and the output pointer untouched.
  EntryCall call(page);
  call.nullStatus = true;
  uint8_t marker = 0;
  // A pointer to a local byte stands in for the host's buffer; the call must give up before it
  // writes there or changes the pointer.
  call.out = &marker;
  const std::string log = LogOf(0x80000002u, [&] { EXPECT_EQ(-4003, call.Run()); });
  EXPECT_EQ(&marker, call.out);
  EXPECT_NE(std::string::npos, log.find("bgpBackgroundProcess Out: *pDst=")) << log;
}

TEST(BgpBackgroundProcess, ResolutionZeroIsTwoHundred) {
  std::vector<uint8_t> page(static_cast<size_t>(200) * 200 * 3, 200);
  // With a resolution of 0 taken as 200 dpi, 199 pixels are 0.995 inch and the page is only copied
  // (-1024), while 200 pixels are exactly one inch and are processed. The stride of 600 fits both
  // widths.
  for (const int32_t width : {199, 200}) {
    uint8_t* out = nullptr;
    int32_t status = 7;
    EXPECT_EQ(0, bgpBackgroundProcess(page.data(), &out, 24, 1, width, 200, 600, 0, 0, 0, 0, 0, 0, 1, 80, 100,
                                      10, 10, 0, 0, 0, &status));
    EXPECT_EQ(width < 200 ? -1024 : 0, status) << width;
    FreeMemory(out);
  }
}

TEST(BgpBackgroundProcess, InPlaceHostBufferAndNewBlockPadding) {
  SmallPage page(6);
  // In place: nothing allocated through the host.
  {
    std::vector<uint8_t> work = page.bytes;
    EntryCall call(page);
    // Setting src and out to the same address selects in-place work.
    call.src = work.data();
    call.out = work.data();
    ScopedAllocHooks hooks;
    EXPECT_EQ(0, call.Run());
    EXPECT_EQ(0, hooks.counts().allocs);
    EXPECT_EQ(work.data(), call.out);
    EXPECT_NE(page.bytes, work);
  }
  // The host's buffer after a failure: untouched by a refusal at the pipeline's checks, holding the
  // pipeline's copy after a later failure (the dynamic threshold refusing padded rows).
  {
    std::vector<uint8_t> host(page.bytes.size(), 0x33);
    EntryCall call(page);
    call.out = host.data();
    call.region = 10;
    EXPECT_EQ(-4003, call.Run());
    EXPECT_EQ(host.data(), call.out);
    EXPECT_EQ(std::vector<uint8_t>(page.bytes.size(), 0x33), host);
    // The refusal above left the buffer full of 0x33, so whatever differs after this second call
    // was written by it.
    EntryCall later(page);
    later.out = host.data();
    // Performance mode 0 without hatch removal on rows of 906 bytes fails only inside the dynamic
    // threshold, after the pipeline has copied the page.
    later.perf = 0;
    later.hatchOff = 1;
    EXPECT_EQ(-4002, later.Run());
    EXPECT_EQ(-1014, later.status);
    EXPECT_EQ(host.data(), later.out);
    for (int y = 0; y < page.height; ++y) {
      const size_t row = static_cast<size_t>(y) * page.stride;
      ASSERT_EQ(0, std::memcmp(&page.bytes[row], &host[row], 900));
      // The copy leaves the host's row padding alone, in contrast to a new block, where it is
      // cleared.
      for (int x = 900; x < page.stride; ++x) ASSERT_EQ(0x33, host[row + x]);
    }
  }
  // A new block: the pixels as into the host's buffer, the row padding 0 (the source's is 0x5C).
  {
    // The host buffer's result serves as the reference for the pixels of the new block.
    std::vector<uint8_t> host(page.bytes.size(), 0x33);
    EntryCall toHost(page);
    toHost.out = host.data();
    EXPECT_EQ(0, toHost.Run());
    EntryCall call(page);
    EXPECT_EQ(0, call.Run());
    ASSERT_NE(nullptr, call.out);
    for (int y = 0; y < page.height; ++y) {
      const size_t row = static_cast<size_t>(y) * page.stride;
      ASSERT_EQ(0, std::memcmp(&host[row], call.out + row, 900)) << y;
      for (int x = 900; x < page.stride; ++x) ASSERT_EQ(0, call.out[row + x]);
    }
    FreeMemory(call.out);
  }
}

TEST(BgpBackgroundProcess, UnknownPipelineCode) {
  SmallPage page;
  // The replacement makes the dynamic threshold fail with a status the entry has no mapping for,
  // which must end in -4000 with -1007 and a logged error.
  BgpSetDynamicThresholdForTest([](uint8_t*, const uint8_t*, NIDATA*, int32_t, int32_t* status, int32_t) {
    *status = -1011;
    return int32_t{0};
  });
  EntryCall call(page);
  // Only performance mode 0 reaches the replaced function; the preset mode 1 would not call it.
  call.perf = 0;
  const std::string log = LogOf(0x80000001u, [&] { EXPECT_EQ(-4000, call.Run()); });
  // The replacement is not tied to this test and would otherwise stay in force for later ones that
  // use performance mode 0. EXPECT checks do not leave the function, so this line is reached even
  // when the one above fails.
  BgpSetDynamicThresholdForTest(nullptr);
  EXPECT_EQ(-1007, call.status);
  EXPECT_EQ(nullptr, call.out);
  EXPECT_NE(std::string::npos, log.find("bgpBackgroundProcess Error!! Unknown.\n")) << log;
}

TEST(BgpBackgroundProcess, EachAllocationFailing) {
  SmallPage page(3);
  // The output through the host's hooks.
  {
    EntryCall call(page);
    std::string log = LogOf(0x80000001u, [&] {
      ScopedAllocHooks hooks;
      // Makes the first allocation through the host's hooks fail, which is the output block.
      hooks.counts().failOnly = 1;
      EXPECT_EQ(-4001, call.Run());
    });
    EXPECT_EQ(-1012, call.status);
    EXPECT_EQ(nullptr, call.out);
    EXPECT_NE(std::string::npos, log.find("bgpBackgroundProcess Error!! - Memory allocated. AllocatedSize=" +
                                          std::to_string(250 * page.stride) + "\n"))
        << log;
    // Beyond the allocator's 32 bits: refused before anything is written.
    EntryCall huge(page);
    // 60000 rows of 180000 bytes are 10.8 billion bytes, above the 32-bit limit of about 4.29
    // billion. The source is only the small page, so the call must stop before it reads any rows.
    huge.width = 60000;
    huge.height = 60000;
    huge.stride = 180000;
    EXPECT_EQ(-4001, huge.Run());
    EXPECT_EQ(-1012, huge.status);
  }
  // The working buffers, in place and not, for each performance mode and remove-all whole.
  const struct {
    bool inPlace;
    int32_t perf, removeAll;
  } runs[] = {{false, 0, 0}, {true, 1, 0}, {false, 2, 2}};
  for (const auto& run : runs) {
    const bool inPlace = run.inPlace;
    const int32_t perf = run.perf, removeAll = run.removeAll;
    {
      int failed = 0;
      // Fails the k-th working allocation in turn until a run needs fewer than k, which means each
      // one has failed once. The limit of 64 only bounds the loop.
      for (int k = 1; k < 64; ++k) {
        std::vector<uint8_t> work = page.bytes;
        EntryCall call(page);
        // A part of the page at 200 dpi keeps the sweep short.
        call.width = 240, call.height = 220, call.xres = call.yres = 200;
        call.perf = perf;
        if (removeAll) call.mode = 1, call.removeAll = 2;
        if (inPlace) call.src = call.out = work.data();
        ScopedAllocHooks hooks;
        hooks.counts().sysFailOnly = k;
        const int32_t result = call.Run();
        // Fewer than k allocations were made, so nothing failed and the call ran through; its new
        // output block, if any, is freed here.
        if (hooks.counts().sysAllocs < k) {
          if (!inPlace) FreeMemory(call.out);
          break;
        }
        ++failed;
        EXPECT_EQ(-4001, result) << k;
        EXPECT_EQ(-1012, call.status) << k;
        EXPECT_EQ(inPlace ? work.data() : nullptr, call.out) << k;
        EXPECT_EQ(hooks.counts().allocs, hooks.counts().frees) << k;
        // The failed request is counted as an allocation but has nothing to free, hence the one
        // less.
        EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << k;
        if (inPlace) {
          EXPECT_EQ(page.bytes, work) << "in place the source stays until the last step";
        }
      }
      // Guards against a sweep that ends at once and so checks nothing.
      EXPECT_GE(failed, 5) << inPlace << perf << removeAll;
    }
  }
}

}  // namespace
