// libPixtrel's pixel-format converters and quarter-turn rotation on one A4 page at 300 dpi
// (2480 x 3508), each beside leptonica's counterpart; prints megapixels per second and the
// time ratio libPixtrel's / leptonica's.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "Public.h"

namespace {

// Runs each conversion twice over the same page, once through libPixtrel and once through
// leptonica, and prints the speeds side by side. Page holds every input in both libraries'
// layouts: tightly packed byte rows for ours, PIX images for leptonica. main turns a table of
// pairs into benchmarks named with "/pixtrel" and "/leptonica" suffixes, builds the page before
// the run, and finds the results again by those names. The pixtrel functions write into buffers
// kept across iterations, while leptonica's calls return a new PIX that is destroyed within the
// timed loop.
constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPixels = double(kWidth) * kHeight;

// A synthetic page: a light background with a soft gradient and dark "text" strokes.
struct Page {
  // The 1-bit rows take 2480 / 8 = 310 bytes with no spare bits. PIX rows are rounded up to 32-bit
  // words, 312 bytes for the same width, so the two layouts cannot share memory.
  std::vector<uint8_t> rgb, gray, bits;
  // Owned by the page and released in its destructor.
  PIX* pix32 = nullptr;
  PIX* pix8 = nullptr;
  PIX* pix1 = nullptr;

  Page()
      : rgb(size_t(kWidth) * kHeight * 3),
        gray(size_t(kWidth) * kHeight),
        bits(size_t(kWidth / 8) * kHeight) {
    pix32 = pixCreate(kWidth, kHeight, 32);
    pix8 = pixCreate(kWidth, kHeight, 8);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* line32 = pixGetData(pix32) + size_t(y) * pixGetWpl(pix32);
      l_uint32* line8 = pixGetData(pix8) + size_t(y) * pixGetWpl(pix8);
      for (int x = 0; x < kWidth; ++x) {
        // A fixed start value and unsigned wraparound give the same page on every run, so results
        // can be compared between runs.
        seed = seed * 1664525u + 1013904223u;
        // Cells of 7 x 11 pixels form diagonal bands, one cell in nine. The top four bits of seed,
        // 0 to 15, then keep about 12 pixels in 16 as ink, which makes the strokes ragged.
        const bool ink = ((x / 7 + y / 11) % 9 == 0) && (seed >> 28) < 12;
        // The background runs from 200 to 239, so the channel offsets of +5 and -10 below stay
        // within a byte.
        const int base = ink ? 40 : 200 + (x + y) % 40;
        const uint8_t r = uint8_t(base), g = uint8_t(base + 5), b = uint8_t(base - 10);
        uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        // The weights match the 0.3, 0.6 and 0.1 given to leptonica. The result is base + 2: 42
        // for ink and 202 to 241 for paper, on either side of the threshold 128.
        const uint8_t v = uint8_t((3 * r + 6 * g + b) / 10);
        gray[size_t(y) * kWidth + x] = v;
        composeRGBPixel(r, g, b, line32 + x);
        // The macro places the byte correctly inside the 32-bit word on either byte order; plain
        // byte indexing into a PIX row would not.
        SET_DATA_BYTE(line8, x, v);
      }
    }
    pix1 = pixThresholdToBinary(pix8, 128);
    // One row per call, so the packed result stays at 310 bytes a row.
    for (int y = 0; y < kHeight; ++y)
      Gray2BW(&bits[size_t(y) * (kWidth / 8)], &gray[size_t(y) * kWidth], 1, kWidth, kWidth / 8, 128, 255);
  }
  ~Page() {
    pixDestroy(&pix32);
    pixDestroy(&pix8);
    pixDestroy(&pix1);
  }
};

// Built on the first call, which main makes before the run so that no benchmark pays for it.
Page& ThePage() {
  static Page page;
  return page;
}

void Rate(benchmark::State& state) {
  state.counters["pixels"] = benchmark::Counter(kPixels, benchmark::Counter::kIsIterationInvariantRate);
}

void PixtrelColor2Gray(benchmark::State& state) {
  Page& p = ThePage();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight);
  NIDATA ni;
  // The record is cleared first, so the fields not set below are zero rather than indeterminate.
  memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = kWidth;
  ni.InImage.Line = kHeight;
  ni.InImage.BitsPerPixel = 24;
  for (auto _ : state) {
    Color2Gray(out.data(), p.rgb.data(), &ni);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

void LeptonicaColor2Gray(benchmark::State& state) {
  Page& p = ThePage();
  for (auto _ : state) {
    PIX* gray = pixConvertRGBToGray(p.pix32, 0.3f, 0.6f, 0.1f);
    benchmark::DoNotOptimize(gray);
    pixDestroy(&gray);
  }
  Rate(state);
}

void PixtrelColor2BW(benchmark::State& state) {
  Page& p = ThePage();
  std::vector<uint8_t> out(size_t(kWidth / 8) * kHeight);
  for (auto _ : state) {
    Color2BW(out.data(), p.rgb.data(), kHeight, kWidth * 3, kWidth / 8, 128, 255, 2);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

// Leptonica's path from colour to 1 bit: gray first, then the threshold.
void LeptonicaColor2BW(benchmark::State& state) {
  Page& p = ThePage();
  for (auto _ : state) {
    // The intermediate gray image is part of this path's cost, whereas Color2BW goes from colour
    // to bits in one call.
    PIX* gray = pixConvertRGBToGray(p.pix32, 0.3f, 0.6f, 0.1f);
    PIX* bw = pixThresholdToBinary(gray, 128);
    benchmark::DoNotOptimize(bw);
    pixDestroy(&gray);
    pixDestroy(&bw);
  }
  Rate(state);
}

void PixtrelGray2BW(benchmark::State& state) {
  Page& p = ThePage();
  std::vector<uint8_t> out(size_t(kWidth / 8) * kHeight);
  for (auto _ : state) {
    Gray2BW(out.data(), p.gray.data(), kHeight, kWidth, kWidth / 8, 128, 255);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

void LeptonicaGray2BW(benchmark::State& state) {
  Page& p = ThePage();
  for (auto _ : state) {
    PIX* bw = pixThresholdToBinary(p.pix8, 128);
    benchmark::DoNotOptimize(bw);
    pixDestroy(&bw);
  }
  Rate(state);
}

void PixtrelRotate90(benchmark::State& state, int bits) {
  Page& p = ThePage();
  std::vector<uint8_t>& src = bits == 1 ? p.bits : bits == 8 ? p.gray : p.rgb;
  // 310, 2480 or 7440 bytes for 1, 8 or 24 bits.
  const int32_t bytesPerLine = bits == 1 ? kWidth / 8 : kWidth * bits / 8;
  uint8_t* out = nullptr;
  int32_t newBpl = 0, newWidth = 0, newHeight = 0;
  for (auto _ : state) {
    RotateImage(src.data(), &out, bits, kWidth, kHeight, bytesPerLine, &newBpl, &newWidth, &newHeight,
                kPXAngle90);
    benchmark::DoNotOptimize(out);
  }
  FreeMemory(out);
  Rate(state);
}

void LeptonicaRotate90(benchmark::State& state, int bits) {
  Page& p = ThePage();
  // The 24-bit case uses the 32-bit PIX, leptonica's usual form for colour, so it moves four bytes
  // a pixel against our three.
  PIX* src = bits == 1 ? p.pix1 : bits == 8 ? p.pix8 : p.pix32;
  for (auto _ : state) {
    // The second argument counts clockwise quarter turns.
    PIX* rotated = pixRotateOrth(src, 1);
    benchmark::DoNotOptimize(rotated);
    pixDestroy(&rotated);
  }
  Rate(state);
}

// std::function lets the table hold plain functions beside lambdas that fix the bit depth.
struct Pair {
  std::string name;
  std::function<void(benchmark::State&)> ours, theirs;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Pair> pairs = {
      {"Color2Gray", PixtrelColor2Gray, LeptonicaColor2Gray},
      {"Color2BW", PixtrelColor2BW, LeptonicaColor2BW},
      {"Gray2BW", PixtrelGray2BW, LeptonicaGray2BW},
      {"RotateImage90/1bit", [](benchmark::State& s) { PixtrelRotate90(s, 1); },
       [](benchmark::State& s) { LeptonicaRotate90(s, 1); }},
      {"RotateImage90/8bit", [](benchmark::State& s) { PixtrelRotate90(s, 8); },
       [](benchmark::State& s) { LeptonicaRotate90(s, 8); }},
      {"RotateImage90/24bit", [](benchmark::State& s) { PixtrelRotate90(s, 24); },
       [](benchmark::State& s) { LeptonicaRotate90(s, 24); }},
  };
  for (const Pair& p : pairs) {
    benchmark::RegisterBenchmark((p.name + "/pixtrel").c_str(), p.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p.name + "/leptonica").c_str(), p.theirs)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  setMsgSeverity(L_SEVERITY_ERROR);  // leptonica's warnings off, its errors on
  ThePage();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-22s %14s %14s %16s\n", "A4 page, 300 dpi", "pixtrel MP/s", "leptonica MP/s",
         "time ours/peer's");
  for (const Pair& p : pairs) {
    const std::string ours = p.name + "/pixtrel", theirs = p.name + "/leptonica";
    const double ratio = reporter.TimeRatio(ours, theirs);
    // A pair without a usable ratio, for instance one with no result to compare, is left out of
    // the table.
    if (ratio <= 0) continue;
    // The counter is already a rate in pixels per second, so only the scale to millions is needed.
    printf("%-22s %14.1f %14.1f %16.2f\n", p.name.c_str(), reporter.CounterValue(ours, "pixels") / 1e6,
           reporter.CounterValue(theirs, "pixels") / 1e6, ratio);
  }
  benchmark::Shutdown();
  return 0;
}
