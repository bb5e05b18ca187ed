// The crop engine's analysis samples on a scanned A4 page at 300 dpi, beside OpenCV on one thread:
// the 100-dpi luminance samples (Org and Lum) against a bilinear third of the page turned gray,
// the same with the chroma magnitude against the third turned to YCrCb, and the edge map of the
// 100-dpi sample against OpenCV's two 3 x 3 Sobel gradients with a threshold. Prints megapixels of
// input per second and the ratio of our time to OpenCV's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "CDCEdgeProcessing.h"
#include "CDCResizeImage.h"
#include "ScannedPages.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;

struct Page {
  std::vector<uint8_t> rgb;
  cv::Mat rgbMat;
  int32_t sw = 0, sh = 0;
  std::vector<uint8_t> org, lum, chr;  // the 100-dpi samples
  cv::Mat lumMat;

  Page() {
    ScannedPageRecipe r;
    r.width = kWidth, r.height = kHeight, r.noise = 3;
    ScannedDocument d;
    d.widthMm = 200, d.heightMm = 285, d.centreX = kWidth / 2.0, d.centreY = kHeight / 2.0, d.angle = 2.5;
    r.documents.push_back(d);
    rgb = ScannedPixels(RenderScannedPage(r), kScannedRgb);
    rgbMat = cv::Mat(kHeight, kWidth, CV_8UC3, rgb.data());
    cdcGetResizeInfo(kWidth, kHeight, 0, &sw, &sh, nullptr, 3.0f, 3.0f);
    org.assign(static_cast<size_t>(sw) * sh, 0);
    lum = chr = org;
    Sample(true);
    lumMat = cv::Mat(sh, sw, CV_8UC1, lum.data());
  }
  void Sample(bool chroma) {
    cdcResizeFromTwoInputs(chroma, nullptr, rgb.data(), nullptr, org.data(), lum.data(), chr.data(), nullptr,
                           0, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 3, 1, kWidth, 0, kHeight,
                           kWidth * 3, sw, sh, sw, 100, 3.0f, 3.0f);
  }
};

Page& ThePage() {
  static Page page;
  return page;
}

void Rate(benchmark::State& state, double pixels) {
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

const double kPagePixels = double(kWidth) * kHeight;

void OurSamples(benchmark::State& state, bool chroma) {
  Page& p = ThePage();
  for (auto _ : state) {
    p.Sample(chroma);
    benchmark::DoNotOptimize(p.lum.data());
  }
  Rate(state, kPagePixels);
}

void OpenCvSamples(benchmark::State& state, int code) {
  Page& p = ThePage();
  cv::Mat third, converted;
  for (auto _ : state) {
    cv::resize(p.rgbMat, third, cv::Size(p.sw, p.sh), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(third, converted, code);
    benchmark::DoNotOptimize(converted.data);
  }
  Rate(state, kPagePixels);
}

void OurEdges(benchmark::State& state) {
  Page& p = ThePage();
  std::vector<uint8_t> edge(static_cast<size_t>(p.sw) * p.sh);
  for (auto _ : state) {
    std::fill(edge.begin(), edge.end(), 0);
    cdcGetDocEdges(1, 1, 1, 10, p.lum.data(), p.sw, p.sh, p.sw, edge.data(), p.sw, p.sh, p.sw, 1, 89, 18, 18,
                   89, 89, 0, nullptr, nullptr);
    benchmark::DoNotOptimize(edge.data());
  }
  Rate(state, double(p.sw) * p.sh);
}

void OpenCvEdges(benchmark::State& state) {
  Page& p = ThePage();
  cv::Mat dx, dy, ax, ay, edges;
  for (auto _ : state) {
    cv::Sobel(p.lumMat, dx, CV_16S, 1, 0);
    cv::Sobel(p.lumMat, dy, CV_16S, 0, 1);
    cv::convertScaleAbs(dx, ax);
    cv::convertScaleAbs(dy, ay);
    cv::max(ax, ay, edges);
    cv::threshold(edges, edges, 34, 255, cv::THRESH_BINARY);
    benchmark::DoNotOptimize(edges.data);
  }
  Rate(state, double(p.sw) * p.sh);
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);  // one thread, as the engine runs
  using S = benchmark::State;
  const std::vector<BenchPair> pairs = {
      {"Samples 300->100dpi", [](S& s) { OurSamples(s, false); },
       [](S& s) { OpenCvSamples(s, cv::COLOR_RGB2GRAY); }},
      {"Samples with chroma", [](S& s) { OurSamples(s, true); },
       [](S& s) { OpenCvSamples(s, cv::COLOR_RGB2YCrCb); }},
      {"Edge map 100dpi", OurEdges, OpenCvEdges},
  };
  ThePage();
  RunBenchPairs(&argc, argv, pairs, "opencv", "A4 page at 300 dpi");
  return 0;
}
