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
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

const double kPage300 = double(kA4Width300) * kA4Height300;
const double kPage200 = double(kWidth200) * kHeight200;

using Resampler = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              uint8_t**);

// A 300-dpi page in mode `mode` resized to width x height in the same mode, into one buffer.
void ToolkitResize(benchmark::State& state, Resampler resize, int mode, int width, int height) {
  Pages& p = ThePages();
  const std::vector<uint8_t>& page = mode == 2 ? p.gray : p.rgb;
  std::vector<uint8_t> out(size_t(width) * height * (mode == 2 ? 1 : 3));
  uint8_t* dst = out.data();
  for (auto _ : state) {
    resize(page.data(), kA4Width300, kA4Height300, mode, width, height, mode, &dst);
    benchmark::DoNotOptimize(dst);
  }
  Rate(state, kPage300);
}

void OpenCvResize(benchmark::State& state, const cv::Mat& page, int width, int height, int interpolation) {
  cv::Mat out(height, width, page.type());
  for (auto _ : state) {
    cv::resize(page, out, out.size(), 0, 0, interpolation);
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

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);  // one thread, as the toolkit runs
  using S = benchmark::State;
  const std::vector<BenchPair> pairs = {
      {"Nearest colour 300->200dpi",
       [](S& s) { ToolkitResize(s, iptResizeNearest, 4, kWidth200, kHeight200); },
       [](S& s) { OpenCvResize(s, ThePages().rgbMat, kWidth200, kHeight200, cv::INTER_NEAREST); }},
      {"Bilinear gray 300->100dpi",
       [](S& s) { ToolkitResize(s, iptResizeBilinear, 2, kWidth100, kHeight100); },
       [](S& s) { OpenCvResize(s, ThePages().grayMat, kWidth100, kHeight100, cv::INTER_LINEAR); }},
      {"Closing 3x3 200dpi mask", ToolkitClosing, OpenCvClosing},
  };
  ThePages();
  RunBenchPairs(&argc, argv, pairs, "opencv", "A4 page");
  return 0;
}
