// The multi-document crop and deskew's page work on a scanned 300-dpi A4 flatbed page, beside
// leptonica: the gray page brought to 100 dpi (MCDRGBToGray and MCDScaleImage against
// pixConvertRGBToGray and pixScaleAreaMap), and a document straightened at 3 degrees (MCDDeskew,
// gray and RGB, against pixRotate with area mapping, the bilinear rotation, of the same size and
// angle). Prints megapixels of input per second and the ratio of our time to leptonica's.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <vector>

#include "../RatioReporter.h"
#include "MCDImageMakers.h"
#include "MCDPreparation.h"
#include "MCDResultLists.h"
#include "ScannedPages.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kAngleDegrees = 3.0;
constexpr double kPi = 3.141592653589793;

NIDATA RecordOf(int mode) {
  NIDATA ni = {};
  ni.InImage.ScanMode = static_cast<uint8_t>(mode);
  ni.InImage.BitsPerPixel = mode == 2 ? 8 : 24;
  ni.OutImage.OutMode = static_cast<uint16_t>(mode);
  return ni;
}

// A black flatbed with an A4 document tilted by 3 degrees, in RGB and gray, also as PIX.
struct Page {
  std::vector<uint8_t> rgb, gray;
  PIX *pix32 = nullptr, *pix8 = nullptr;

  Page() {
    ScannedPageRecipe r;
    r.width = kWidth, r.height = kHeight, r.noise = 2;
    r.backing = ScanBacking::kBlack;
    ScannedDocument d;
    d.widthMm = 200, d.heightMm = 285, d.centreX = kWidth / 2.0, d.centreY = kHeight / 2.0, d.angle = kAngleDegrees;
    r.documents.push_back(d);
    const ScannedPage page = RenderScannedPage(r);
    rgb = ScannedPixels(page, kScannedRgb);
    gray = ScannedPixels(page, kScannedGray);
    pix32 = pixCreate(kWidth, kHeight, 32);
    pix8 = pixCreate(kWidth, kHeight, 8);
    for (int y = 0; y < kHeight; ++y) {
      l_uint32* line32 = pixGetData(pix32) + size_t(y) * pixGetWpl(pix32);
      l_uint32* line8 = pixGetData(pix8) + size_t(y) * pixGetWpl(pix8);
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        composeRGBPixel(p[0], p[1], p[2], line32 + x);
        SET_DATA_BYTE(line8, x, gray[size_t(y) * kWidth + x]);
      }
    }
  }
  ~Page() {
    pixDestroy(&pix32);
    pixDestroy(&pix8);
  }
};

Page& ThePage() {
  static Page page;
  return page;
}

void Rate(benchmark::State& state, double pixels) {
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

void PixtrelGrayTo100Dpi(benchmark::State& state) {
  Page& p = ThePage();
  const NIDATA ni = RecordOf(4);
  std::vector<uint8_t> gray(size_t(kWidth) * kHeight), scaled(size_t(kWidth / 3 + 1) * (kHeight / 3 + 1));
  for (auto _ : state) {
    MCDRGBToGray(p.rgb.data(), kWidth, kHeight, gray.data(), &ni);
    uint8_t* out = scaled.data();
    int32_t sw, sh;
    double rx, ry;
    uint32_t mem = 0;
    MCDScaleImage(gray.data(), kWidth, kHeight, 300, 300, &out, &sw, &sh, &rx, &ry, &mem);
    benchmark::DoNotOptimize(out);
  }
  Rate(state, double(kWidth) * kHeight);
}

void LeptonicaGrayTo100Dpi(benchmark::State& state) {
  Page& p = ThePage();
  for (auto _ : state) {
    PIX* gray = pixConvertRGBToGray(p.pix32, 0.0f, 0.0f, 0.0f);
    PIX* small = pixScaleAreaMap(gray, 1.0f / 3, 1.0f / 3);
    benchmark::DoNotOptimize(small);
    pixDestroy(&small);
    pixDestroy(&gray);
  }
  Rate(state, double(kWidth) * kHeight);
}

void PixtrelDeskew(benchmark::State& state, bool colour) {
  Page& p = ThePage();
  NIDATA ni = RecordOf(colour ? 4 : 2);
  const int bytes = colour ? 3 : 1;
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * bytes);
  const double angle = kAngleDegrees * kPi / 180;
  for (auto _ : state) {
    MCDDeskew(colour ? p.rgb.data() : p.gray.data(), kWidth, kHeight, 0, 0, kWidth, kHeight, 0, angle, out.data(), 0,
              bytes, 255, 255, 255, 255, &ni);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state, double(kWidth) * kHeight);
}

void LeptonicaRotate(benchmark::State& state, bool colour) {
  Page& p = ThePage();
  const float angle = static_cast<float>(kAngleDegrees * kPi / 180);
  for (auto _ : state) {
    PIX* rotated = pixRotate(colour ? p.pix32 : p.pix8, angle, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, kWidth, kHeight);
    benchmark::DoNotOptimize(rotated);
    pixDestroy(&rotated);
  }
  Rate(state, double(kWidth) * kHeight);
}

}  // namespace

int main(int argc, char** argv) {
  using S = benchmark::State;
  const std::vector<BenchPair> pairs = {
      {"Gray at 100dpi from RGB", PixtrelGrayTo100Dpi, LeptonicaGrayTo100Dpi},
      {"Deskew gray 3 degrees", [](S& s) { PixtrelDeskew(s, false); }, [](S& s) { LeptonicaRotate(s, false); }},
      {"Deskew RGB 3 degrees", [](S& s) { PixtrelDeskew(s, true); }, [](S& s) { LeptonicaRotate(s, true); }},
  };
  setMsgSeverity(L_SEVERITY_ERROR);  // leptonica's warnings off, its errors on
  ThePage();
  RunBenchPairs(&argc, argv, pairs, "leptonica", "A4 page at 300 dpi");
  return 0;
}
