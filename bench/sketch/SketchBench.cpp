// Resizing a 300-dpi A4 page to 50 dpi, 3 x 3 erosion and dilation of page masks, and contour
// extraction of a page mask of text, each beside leptonica's counterpart; prints megapixels of
// input per second and the time ratio libPixtrel's / leptonica's.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "HistogramMorphology.h"
#include "PaperPages.h"
#include "Public.h"
#include "ResizeBackground.h"
#include "SCSketchContour.h"

namespace {

// Compares resizing, 3 x 3 morphology and contour tracing with leptonica on shared page images.
// Pages prepares every input once, as packed bytes for libPixtrel and as PIX copies of the same
// pixels for leptonica, and frees the PIX images at exit. Each pair of benchmark functions takes
// the same arguments and reports against the same number of input pixels, so the rates can be set
// side by side. main registers the pairs under suffixed names, builds the pages before the run,
// and reads the counters and ratios back by name.
constexpr int kWidth = kA4Width300, kHeight = kA4Height300;
// A sixth of the 300-dpi size, rounded to the nearest pixel: 2480 / 6 = 413.3 and 3508 / 6 =
// 584.7.
constexpr int kWidth50 = 413, kHeight50 = 585;
constexpr float kScale = 50.0f / 300.0f;

// Copies w * h tightly packed bytes into a new 8-bit PIX, whose rows are padded to whole words.
// The caller owns the result and must destroy it.
PIX* GrayPix(const std::vector<uint8_t>& gray, int w, int h) {
  PIX* pix = pixCreate(w, h, 8);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = pixGetData(pix) + size_t(y) * pixGetWpl(pix);
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, gray[size_t(y) * w + x]);
  }
  return pix;
}

// The synthetic page in colour and gray, and text masks at 300 and 50 dpi, each also as PIX.
struct Pages {
  std::vector<uint8_t> rgb, gray, mask300, mask50;
  PIX *pix32 = nullptr, *pix8 = nullptr, *mask300Pix = nullptr, *mask50Pix = nullptr, *mask300Bits = nullptr;

  Pages() {
    // The loops below index rgb as kWidth x kHeight pixels, so the default recipe has to produce a
    // page of exactly that size.
    rgb = MakePaperPageRgb(PaperPageRecipe());
    gray = PageRgbToGray(rgb);
    mask300 = MakeTextMask(kWidth, kHeight, 3);
    mask50 = MakeTextMask(kWidth50, kHeight50, 3);
    pix32 = pixCreate(kWidth, kHeight, 32);
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* line = pixGetData(pix32) + size_t(y) * pixGetWpl(pix32);
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        composeRGBPixel(p[0], p[1], p[2], line + x);
      }
    }
    pix8 = GrayPix(gray, kWidth, kHeight);
    mask300Pix = GrayPix(mask300, kWidth, kHeight);
    mask50Pix = GrayPix(mask50, kWidth50, kHeight50);
    // pixCreate returns a cleared image, so only the nonzero mask pixels need their bit set. This
    // 1-bit copy is for the contour benchmark; the gray morphology uses the 8-bit ones.
    mask300Bits = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* line = pixGetData(mask300Bits) + size_t(y) * pixGetWpl(mask300Bits);
      for (int x = 0; x < kWidth; ++x)
        if (mask300[size_t(y) * kWidth + x]) SET_DATA_BIT(line, x);
    }
  }
  ~Pages() {
    // pixDestroy clears the pointer it is given, here the loop's copy. The members keep their old
    // values, which is harmless only because the object is going away.
    for (PIX* p : {pix32, pix8, mask300Pix, mask50Pix, mask300Bits}) pixDestroy(&p);
  }
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}

// The pixel count is a parameter because inputs differ in size: a 50-dpi mask has 413 x 585 =
// 241,605 pixels. It counts input pixels, also where the output is smaller.
void Rate(benchmark::State& state, double pixels) {
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

void PixtrelResize(benchmark::State& state, int bits) {
  Pages& p = ThePages();
  // 8 selects the gray page and other values the colour one, so bits must be 8 or 24 for the row
  // sizes below to fit the source.
  const std::vector<uint8_t>& src = bits == 8 ? p.gray : p.rgb;
  const int bytes = bits / 8;
  std::vector<uint8_t> out(size_t(kWidth50) * kHeight50 * bytes);
  // ResizeImage takes the address of the pointer, so it needs a variable of its own rather than
  // out.data() directly.
  uint8_t* dst = out.data();
  for (auto _ : state) {
    ResizeImage(src.data(), kWidth, kHeight, kWidth * bytes, 4, &dst, kWidth50, kHeight50, kWidth50 * bytes,
                4, bits, kResizeBilinear);
    benchmark::DoNotOptimize(dst);
  }
  Rate(state, double(kWidth) * kHeight);
}

void LeptonicaResize(benchmark::State& state, int bits) {
  Pages& p = ThePages();
  for (auto _ : state) {
    PIX* small =
        bits == 8 ? pixScaleGrayLI(p.pix8, kScale, kScale) : pixScaleColorLI(p.pix32, kScale, kScale);
    benchmark::DoNotOptimize(small);
    pixDestroy(&small);
  }
  Rate(state, double(kWidth) * kHeight);
}

void PixtrelMorph(benchmark::State& state, bool erode, bool page300) {
  Pages& p = ThePages();
  // The 50-dpi mask is drawn at that size by MakeTextMask, not scaled down from the 300-dpi one.
  const std::vector<uint8_t>& src = page300 ? p.mask300 : p.mask50;
  const int w = page300 ? kWidth : kWidth50, h = page300 ? kHeight : kHeight50;
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    if (erode)
      Erode3x3(src.data(), w, h, dst.data(), w, h, 255);
    else
      Dilate3x3(src.data(), w, h, dst.data(), w, h, 255);
    benchmark::DoNotOptimize(dst.data());
  }
  Rate(state, double(w) * h);
}

void LeptonicaMorph(benchmark::State& state, bool erode, bool page300) {
  Pages& p = ThePages();
  PIX* src = page300 ? p.mask300Pix : p.mask50Pix;
  for (auto _ : state) {
    // Width and height of the structuring element, matching the fixed 3 x 3 of our functions.
    PIX* out = erode ? pixErodeGray3(src, 3, 3) : pixDilateGray3(src, 3, 3);
    benchmark::DoNotOptimize(out);
    pixDestroy(&out);
  }
  // Read from the image itself, which gives the same count as w * h in PixtrelMorph.
  Rate(state, double(pixGetWidth(src)) * pixGetHeight(src));
}

// A store with room for a point per pixel, as book-scan correction makes it.
void PixtrelContours(benchmark::State& state) {
  Pages& p = ThePages();
  // A copy keeps the shared mask, which the morphology benchmarks also read, out of reach of
  // scExtractContours.
  std::vector<uint8_t> mask = p.mask300;
  for (auto _ : state) {
    SCContourStore store;
    // Setting up and freeing the store stay inside the loop, as leptonica's call also builds and
    // releases its result each time.
    scInitContourStore(&store, kWidth * kHeight, 1024, 1024);
    scExtractContours(mask.data(), kWidth, kHeight, 1, &store);
    benchmark::DoNotOptimize(store.pointCount);
    scFreeContourStore(&store);
  }
  Rate(state, double(kWidth) * kHeight);
}

void LeptonicaContours(benchmark::State& state) {
  Pages& p = ThePages();
  for (auto _ : state) {
    // Needs a 1-bit image, in which set bits are foreground.
    CCBORDA* borders = pixGetAllCCBorders(p.mask300Bits);
    benchmark::DoNotOptimize(borders);
    ccbaDestroy(&borders);
  }
  Rate(state, double(kWidth) * kHeight);
}

struct Pair {
  std::string name;
  std::function<void(benchmark::State&)> ours, theirs;
};

}  // namespace

int main(int argc, char** argv) {
  using S = benchmark::State;
  // The flags are erode, then page300: true, false erodes the 50-dpi mask. The names double as row
  // labels and as the stem of the benchmark names.
  const std::vector<Pair> pairs = {
      {"Resize gray to 50dpi", [](S& s) { PixtrelResize(s, 8); }, [](S& s) { LeptonicaResize(s, 8); }},
      {"Resize colour to 50dpi", [](S& s) { PixtrelResize(s, 24); }, [](S& s) { LeptonicaResize(s, 24); }},
      {"Erode3x3 50dpi", [](S& s) { PixtrelMorph(s, true, false); },
       [](S& s) { LeptonicaMorph(s, true, false); }},
      {"Dilate3x3 50dpi", [](S& s) { PixtrelMorph(s, false, false); },
       [](S& s) { LeptonicaMorph(s, false, false); }},
      {"Erode3x3 300dpi", [](S& s) { PixtrelMorph(s, true, true); },
       [](S& s) { LeptonicaMorph(s, true, true); }},
      {"Dilate3x3 300dpi", [](S& s) { PixtrelMorph(s, false, true); },
       [](S& s) { LeptonicaMorph(s, false, true); }},
      {"Contours 300dpi", PixtrelContours, LeptonicaContours},
  };
  for (const Pair& p : pairs) {
    benchmark::RegisterBenchmark((p.name + "/pixtrel").c_str(), p.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p.name + "/leptonica").c_str(), p.theirs)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  setMsgSeverity(L_SEVERITY_ERROR);  // leptonica's warnings off, its errors on
  // Building the pages here keeps the rendering out of the first benchmark's setup.
  ThePages();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-24s %14s %14s %16s\n", "A4 page", "pixtrel MP/s", "leptonica MP/s", "time ours/peer's");
  for (const Pair& p : pairs) {
    const std::string ours = p.name + "/pixtrel", theirs = p.name + "/leptonica";
    const double ratio = reporter.TimeRatio(ours, theirs);
    // Skips a pair without a usable ratio. In the rows that are printed, 0.50 means libPixtrel
    // took half of leptonica's time.
    if (ratio <= 0) continue;
    printf("%-24s %14.1f %14.1f %16.2f\n", p.name.c_str(), reporter.CounterValue(ours, "pixels") / 1e6,
           reporter.CounterValue(theirs, "pixels") / 1e6, ratio);
  }
  benchmark::Shutdown();
  return 0;
}
