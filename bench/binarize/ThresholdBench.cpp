// The dynamic thresholds through lThreshold (threshold mode 1, gray and RGB, and the second dynamic
// threshold, mode 10, gray; no compression) on a 300-dpi A4 page of text lines, beside
// leptonica's Sauvola binarisation on one thread (window half size 7, factor 0.34, 1-bit output;
// for the RGB page with its conversion to luminance first). Prints megapixels per second and the
// time ratio of libPixtrel to leptonica, and the largest block a mode-10 call obtains.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../RatioReporter.h"
#include "PaperPages.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

constexpr int kWidth = kA4Width300, kHeight = kA4Height300;
constexpr int32_t kSauvolaHalfSize = 7;
constexpr float kSauvolaFactor = 0.34f;

struct Pages {
  std::vector<uint8_t> rgb, gray;
  PIX* pixGray = nullptr;  // 8 bpp
  PIX* pixRgb = nullptr;   // 32 bpp
  Pages() {
    rgb = MakePaperPageRgb(PaperPageRecipe());
    gray = PageRgbToGray(rgb);
    pixGray = pixCreate(kWidth, kHeight, 8);
    pixRgb = pixCreate(kWidth, kHeight, 32);
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* g = pixGetData(pixGray) + size_t(y) * pixGetWpl(pixGray);
      l_uint32* c = pixGetData(pixRgb) + size_t(y) * pixGetWpl(pixRgb);
      for (int x = 0; x < kWidth; ++x) {
        SET_DATA_BYTE(g, x, gray[size_t(y) * kWidth + x]);
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        composeRGBPixel(p[0], p[1], p[2], c + x);
      }
    }
  }
  ~Pages() {
    pixDestroy(&pixGray);
    pixDestroy(&pixRgb);
  }
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}

void Rate(benchmark::State& state) {
  state.counters["pixels"] =
      benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}

// As a host calls it: its own output buffer, the page's record filled anew each time.
void Pixtrel(benchmark::State& state, bool colour, uint8_t mode = 1) {
  Pages& p = ThePages();
  std::vector<uint8_t> out(size_t(kWidth / 8) * kHeight);
  for (auto _ : state) {
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    ni.InImage.ScanMode = colour ? 4 : 2;
    ni.InImage.BitsPerPixel = colour ? 24 : 8;
    ni.InImage.Pixel = kWidth;
    ni.InImage.Line = kHeight;
    ni.InImage.BytesPerLine = kWidth * (colour ? 3 : 1);
    ni.InImage.XRes = ni.InImage.YRes = 300;
    ni.OutImage.OutMode = 1;
    ni.OutImage.BW.ThresholdMode = mode;
    uint8_t* des = out.data();
    int32_t status = 0;
    if (lThreshold(colour ? p.rgb.data() : p.gray.data(), &des, &ni, nullptr, &status) != 0)
      state.SkipWithError("lThreshold failed");
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

void Leptonica(benchmark::State& state, bool colour) {
  Pages& p = ThePages();
  for (auto _ : state) {
    PIX* gray = colour ? pixConvertRGBToLuminance(p.pixRgb) : p.pixGray;
    PIX* bw = nullptr;
    pixSauvolaBinarize(gray, kSauvolaHalfSize, kSauvolaFactor, 1, nullptr, nullptr, nullptr, &bw);
    benchmark::DoNotOptimize(bw);
    pixDestroy(&bw);
    if (colour) pixDestroy(&gray);
  }
  Rate(state);
}

// The largest block the library's allocator hands out during one call.
size_t gLargest = 0;
void* CountingAlloc(size_t size) {
  gLargest = std::max(gLargest, size);
  return malloc(size);
}
void PlainFree(void* p) { free(p); }
void* PlainRealloc(void* p, size_t size) { return realloc(p, size); }
size_t PlainUsable(void* p) { return malloc_usable_size(p); }

void PrintSecondThresholdBlock() {
  SetAllocFunctions(&CountingAlloc, &PlainFree, &PlainRealloc, &PlainUsable);
  Pages& p = ThePages();
  std::vector<uint8_t> out(size_t(kWidth / 8) * kHeight);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = 2;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.Pixel = kWidth;
  ni.InImage.Line = kHeight;
  ni.InImage.BytesPerLine = kWidth;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 10;
  uint8_t* des = out.data();
  int32_t status = 0;
  lThreshold(p.gray.data(), &des, &ni, nullptr, &status);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  printf("threshold mode 10, A4 300 dpi gray: largest block %zu bytes (%.1f MB)\n", gLargest,
         gLargest / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_ERROR);  // leptonica's warnings off, its errors on
  ThePages();
  using S = benchmark::State;
  const std::vector<BenchPair> pairs = {
      {"lThreshold gray", [](S& s) { Pixtrel(s, false); }, [](S& s) { Leptonica(s, false); }},
      {"lThreshold RGB", [](S& s) { Pixtrel(s, true); }, [](S& s) { Leptonica(s, true); }},
      {"lThreshold mode 10 gray", [](S& s) { Pixtrel(s, false, 10); }, [](S& s) { Leptonica(s, false); }},
  };
  PrintSecondThresholdBlock();
  RunBenchPairs(&argc, argv, pairs, "pixSauvolaBinarize", "A4 300 dpi text");
  return 0;
}
