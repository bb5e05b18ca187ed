// The general toolkit's resamplers and mask closing on A4 pages, each beside OpenCV's
// counterpart on one thread: nearest-pixel colour 300 -> 200 dpi (as punch-hole removal scales
// its page), bilinear gray 300 -> 100 dpi (as book-scan correction does), and the 3 x 3 closing
// of a 200-dpi page mask. Prints megapixels of input per second and the ratio of the toolkit's
// time to OpenCV's (below 1: the toolkit is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "IptMask.h"
#include "IptResize.h"
#include "PaperPages.h"
#include "Public.h"

namespace {

constexpr int kWidth200 = 1653, kHeight200 = 2338, kWidth100 = 826, kHeight100 = 1169;

struct Pages {
  std::vector<uint8_t> rgb, gray, mask200;  // mask200: plane 1 for the toolkit
  cv::Mat rgbMat, grayMat, mask200Mat;      // mask200Mat: 0 and 255 for OpenCV

  Pages() {
    rgb = MakePaperPageRgb(PaperPageRecipe());
    gray = PageRgbToGray(rgb);
    const std::vector<uint8_t> text = MakeTextMask(kWidth200, kHeight200, 3);
    mask200.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) mask200[i] = text[i] ? 1 : 0;
    rgbMat = cv::Mat(kA4Height300, kA4Width300, CV_8UC3, rgb.data());
    grayMat = cv::Mat(kA4Height300, kA4Width300, CV_8UC1, gray.data());
    mask200Mat = cv::Mat(kHeight200, kWidth200, CV_8UC1, const_cast<uint8_t*>(text.data())).clone();
  }
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}

void Rate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

const double kPage300 = double(kA4Width300) * kA4Height300;
const double kPage200 = double(kWidth200) * kHeight200;

void ToolkitNearestColour(benchmark::State& state) {
  Pages& p = ThePages();
  std::vector<uint8_t> out(size_t(kWidth200) * kHeight200 * 3);
  uint8_t* dst = out.data();
  for (auto _ : state) {
    iptResizeNearest(p.rgb.data(), kA4Width300, kA4Height300, 4, kWidth200, kHeight200, 4, &dst);
    benchmark::DoNotOptimize(dst);
  }
  Rate(state, kPage300);
}

void OpenCvNearestColour(benchmark::State& state) {
  Pages& p = ThePages();
  cv::Mat out(kHeight200, kWidth200, CV_8UC3);
  for (auto _ : state) {
    cv::resize(p.rgbMat, out, out.size(), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state, kPage300);
}

void ToolkitBilinearGray(benchmark::State& state) {
  Pages& p = ThePages();
  std::vector<uint8_t> out(size_t(kWidth100) * kHeight100);
  uint8_t* dst = out.data();
  for (auto _ : state) {
    iptResizeBilinear(p.gray.data(), kA4Width300, kA4Height300, 2, kWidth100, kHeight100, 2, &dst);
    benchmark::DoNotOptimize(dst);
  }
  Rate(state, kPage300);
}

void OpenCvBilinearGray(benchmark::State& state) {
  Pages& p = ThePages();
  cv::Mat out(kHeight100, kWidth100, CV_8UC1);
  for (auto _ : state) {
    cv::resize(p.grayMat, out, out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state, kPage300);
}

// The closing as punch-hole removal runs it: dilation, then erosion, of plane 1 in place.
void ToolkitClosing(benchmark::State& state) {
  Pages& p = ThePages();
  std::vector<uint8_t> mask = p.mask200;
  for (auto _ : state) {
    iptDilateMask(mask.data(), kWidth200, kHeight200, 1, 1, 1, nullptr);
    iptErodeMask(mask.data(), kWidth200, kHeight200, 1, 1, 1, nullptr);
    benchmark::DoNotOptimize(mask.data());
  }
  Rate(state, kPage200);
}

void OpenCvClosing(benchmark::State& state) {
  Pages& p = ThePages();
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::Mat grown, closed;
  for (auto _ : state) {
    cv::dilate(p.mask200Mat, grown, kernel);
    cv::erode(grown, closed, kernel);
    benchmark::DoNotOptimize(closed.data);
  }
  Rate(state, kPage200);
}

struct Pair {
  std::string name;
  std::function<void(benchmark::State&)> ours, theirs;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);  // one thread, as the toolkit runs
  const std::vector<Pair> pairs = {
      {"Nearest colour 300->200dpi", ToolkitNearestColour, OpenCvNearestColour},
      {"Bilinear gray 300->100dpi", ToolkitBilinearGray, OpenCvBilinearGray},
      {"Closing 3x3 200dpi mask", ToolkitClosing, OpenCvClosing},
  };
  for (const Pair& p : pairs) {
    benchmark::RegisterBenchmark((p.name + "/pixtrel").c_str(), p.ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((p.name + "/opencv").c_str(), p.theirs)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ThePages();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-28s %13s %13s %12s\n", "A4 page", "pixtrel MP/s", "opencv MP/s", "time ratio");
  for (const Pair& p : pairs) {
    auto ours = reporter.rates.find(p.name + "/pixtrel"), theirs = reporter.rates.find(p.name + "/opencv");
    if (ours == reporter.rates.end() || theirs == reporter.rates.end() || ours->second <= 0) continue;
    printf("%-28s %13.1f %13.1f %12.2f\n", p.name.c_str(), ours->second, theirs->second,
           theirs->second / ours->second);
  }
  benchmark::Shutdown();
  return 0;
}
