// Blur and sharpen of a 300-dpi A4 colour page and its gray form, beside OpenCV on one thread:
// DoFilter as a host calls it (level 8: radius 4, a 9 x 9 kernel; a new output each time) on RGB
// (the luminance) and on gray, fBlur on the three colour bytes (code 0), and the 15 x 15 kernel of
// radius 7; OpenCV's GaussianBlur of the same size, filter2D with the same weights (/ 4096), and for
// sharpen GaussianBlur followed by addWeighted, all with replicated borders. Prints megapixels per
// second and the time ratios of libPixtrel to each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "FFilter.h"
#include "FInfoSettings.h"
#include "PaperPages.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// Times blur and sharpen through the library's entry points and through OpenCV on one shared
// colour page and its gray form, then prints the results in pairs. Pages builds the pixels, the
// Mat views and the float kernels once, and the timed functions fetch it before their loops, so
// building it is not measured. main registers the runs under text names, and the reporter collects
// their results as they run. The closing table looks results up by those same names, so a name
// changed in one place must change in the other.
constexpr int kWidth = kA4Width300, kHeight = kA4Height300;
// The 9 x 9 peers and the weights 3 and -2 in OpenCvSharpen are written for this level, so a new
// level needs new peers as well.
constexpr uint8_t kLevel = 8;

struct Pages {
  std::vector<uint8_t> rgb, gray;
  // Views on rgb and gray that own no pixels: resizing or reassigning either vector after
  // construction would leave them dangling.
  cv::Mat rgbMat, grayMat;
  cv::Mat kernel9, kernel15;  // our smoothing kernels of radius 4 and 7, weights / 4096

  Pages() {
    PaperPageRecipe recipe;
    recipe.hatchDepth = 10;
    recipe.stamp = true;
    rgb = MakePaperPage(recipe).rgb;
    gray = PageRgbToGray(rgb);
    rgbMat = cv::Mat(kHeight, kWidth, CV_8UC3, rgb.data());
    grayMat = cv::Mat(kHeight, kWidth, CV_8UC1, gray.data());
    kernel9 = Kernel(4);
    kernel15 = Kernel(7);
  }
  // Turns the library's integer weights into a float matrix that filter2D can take, so both sides
  // smooth with the same numbers.
  static cv::Mat Kernel(int radius) {
    // The array must hold side x side weights, which is 225 for radius 7.
    int32_t w[kFMaxKernelWeights], side = 0, height = 0, count = 0;
    fGetFixedFilter(w, &side, &height, &count, kFKernelSmooth, radius, kFWeightBits);
    cv::Mat k(side, side, CV_32F);
    // The weights come as one run, row after row: with side 9, index 13 lands in row 1, column 4.
    // Dividing by 4096 undoes the fixed-point scale, so a weight of 1024 becomes 0.25.
    for (int i = 0; i < count; ++i) k.at<float>(i / side, i % side) = float(w[i]) / 4096.0f;
    return k;
  }
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}

void Rate(benchmark::State& state) {
  // The counter is the work of a single iteration; the benchmark library multiplies it by the
  // iteration count and divides by the time.
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// DoFilter as a host calls it.
void PixtrelDoFilter(benchmark::State& state, bool colour, uint8_t type, uint16_t dpi) {
  // Type 1 is registered as blur and 2 as sharpen. The pixels are the same at either dpi; only the
  // stated resolution changes, and the run names pair 300 with radius 4 and 1200 with radius 7.
  Pages& p = ThePages();
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = colour ? 4 : 2;
  ni.InImage.BitsPerPixel = colour ? 24 : 8;
  ni.InImage.Channels = colour ? 3 : 1;
  ni.InImage.Pixel = kWidth;
  ni.InImage.Line = kHeight;
  // Rows are packed without padding, the same layout the Mat views assume.
  ni.InImage.BytesPerLine = kWidth * (colour ? 3 : 1);
  ni.InImage.XRes = ni.InImage.YRes = dpi;
  ni.FilterType = type;
  ni.FilterLevel = kLevel;
  const uint8_t* src = colour ? p.rgb.data() : p.gray.data();
  for (auto _ : state) {
    // The output is obtained and released inside the loop, so both costs count; the OpenCV loops
    // likewise declare their Mat inside.
    uint8_t* out = nullptr;
    int32_t status = 0;
    DoFilter(src, &out, &ni, nullptr, &status);
    benchmark::DoNotOptimize(out);
    FreeMemory(out);
  }
  Rate(state);
}

// fBlur on the three colour bytes apart (code 0).
void PixtrelBlurCode0(benchmark::State& state) {
  Pages& p = ThePages();
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t status = 0;
    fBlur(p.rgb.data(), &out, 24, 0, kWidth, kHeight, kWidth * 3, 300, 300, kLevel, &status);
    benchmark::DoNotOptimize(out);
    FreeMemory(out);
  }
  Rate(state);
}

void OpenCvGaussian(benchmark::State& state, bool colour, int side) {
  Pages& p = ThePages();
  for (auto _ : state) {
    cv::Mat out;
    // Sigma 0 lets OpenCV derive it from the side, 2.6 for 15, so these weights need not equal
    // ours; filter2D is the run with equal weights.
    cv::GaussianBlur(colour ? p.rgbMat : p.grayMat, out, cv::Size(side, side), 0, 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

void OpenCvFilter2D(benchmark::State& state, bool colour, int side) {
  Pages& p = ThePages();
  // Any side other than 9 selects the radius 7 kernel.
  const cv::Mat& k = side == 9 ? p.kernel9 : p.kernel15;
  for (auto _ : state) {
    cv::Mat out;
    // Depth -1 keeps 8-bit output, and the anchor (-1, -1) means the kernel's centre.
    cv::filter2D(colour ? p.rgbMat : p.grayMat, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

// Sharpen: the page plus 2 x (page - blurred), as level 8's amount of 200 percent does.
void OpenCvSharpen(benchmark::State& state, bool colour) {
  Pages& p = ThePages();
  const cv::Mat& src = colour ? p.rgbMat : p.grayMat;
  for (auto _ : state) {
    cv::Mat blurred, out;
    cv::GaussianBlur(src, blurred, cv::Size(9, 9), 0, 0, cv::BORDER_REPLICATE);
    // 3 x page - 2 x blurred is the same sum in one pass: page 100 over blurred 90 gives 120,
    // while 250 over 200 gives 350 and saturates to 255.
    cv::addWeighted(src, 3.0, blurred, -2.0, 0, out);
    benchmark::DoNotOptimize(out.data);
  }
  Rate(state);
}

// One line of the table: the printed label, then the registered names of our run and of the OpenCV
// run it is measured against.
struct Comparison {
  std::string what, ours, peer;
};

}  // namespace

int main(int argc, char** argv) {
  // Keeps OpenCV from spreading its filters over several cores, which would spoil the one-thread
  // comparison.
  cv::setNumThreads(1);
  using S = benchmark::State;
  auto add = [](const std::string& name, std::function<void(S&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
  };
  add("DoFilter blur RGB r4", [](S& s) { PixtrelDoFilter(s, true, 1, 300); });
  add("DoFilter sharpen RGB r4", [](S& s) { PixtrelDoFilter(s, true, 2, 300); });
  add("DoFilter blur gray r4", [](S& s) { PixtrelDoFilter(s, false, 1, 300); });
  add("DoFilter sharpen gray r4", [](S& s) { PixtrelDoFilter(s, false, 2, 300); });
  add("fBlur code 0 RGB r4", [](S& s) { PixtrelBlurCode0(s); });
  add("DoFilter blur gray r7", [](S& s) { PixtrelDoFilter(s, false, 1, 1200); });
  add("DoFilter blur RGB r7", [](S& s) { PixtrelDoFilter(s, true, 1, 1200); });
  add("GaussianBlur RGB 9x9", [](S& s) { OpenCvGaussian(s, true, 9); });
  add("GaussianBlur gray 9x9", [](S& s) { OpenCvGaussian(s, false, 9); });
  add("GaussianBlur gray 15x15", [](S& s) { OpenCvGaussian(s, false, 15); });
  add("GaussianBlur RGB 15x15", [](S& s) { OpenCvGaussian(s, true, 15); });
  add("filter2D RGB 9x9", [](S& s) { OpenCvFilter2D(s, true, 9); });
  add("filter2D gray 9x9", [](S& s) { OpenCvFilter2D(s, false, 9); });
  add("filter2D gray 15x15", [](S& s) { OpenCvFilter2D(s, false, 15); });
  add("filter2D RGB 15x15", [](S& s) { OpenCvFilter2D(s, true, 15); });
  add("GaussianBlur+addWeighted RGB 9x9", [](S& s) { OpenCvSharpen(s, true); });
  add("GaussianBlur+addWeighted gray 9x9", [](S& s) { OpenCvSharpen(s, false); });
  benchmark::Initialize(&argc, argv);
  // Builds the page before the first run, once the command line has been read.
  ThePages();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Comparison rows[] = {
      {"blur RGB (luminance) / GaussianBlur RGB", "DoFilter blur RGB r4", "GaussianBlur RGB 9x9"},
      {"blur RGB (luminance) / filter2D RGB", "DoFilter blur RGB r4", "filter2D RGB 9x9"},
      {"sharpen RGB (luminance) / GaussianBlur+addWeighted RGB", "DoFilter sharpen RGB r4",
       "GaussianBlur+addWeighted RGB 9x9"},
      {"blur gray / GaussianBlur gray", "DoFilter blur gray r4", "GaussianBlur gray 9x9"},
      {"blur gray / filter2D gray", "DoFilter blur gray r4", "filter2D gray 9x9"},
      {"sharpen gray / GaussianBlur+addWeighted gray", "DoFilter sharpen gray r4",
       "GaussianBlur+addWeighted gray 9x9"},
      {"fBlur code 0 (three channels) / GaussianBlur RGB", "fBlur code 0 RGB r4", "GaussianBlur RGB 9x9"},
      {"fBlur code 0 (three channels) / filter2D RGB", "fBlur code 0 RGB r4", "filter2D RGB 9x9"},
      {"blur gray radius 7 / GaussianBlur gray 15x15", "DoFilter blur gray r7", "GaussianBlur gray 15x15"},
      {"blur gray radius 7 / filter2D gray 15x15", "DoFilter blur gray r7", "filter2D gray 15x15"},
      {"blur RGB radius 7 / GaussianBlur RGB 15x15", "DoFilter blur RGB r7", "GaussianBlur RGB 15x15"},
      {"blur RGB radius 7 / filter2D RGB 15x15", "DoFilter blur RGB r7", "filter2D RGB 15x15"},
  };
  printf("\nA4 300 dpi, %d x %d, one thread\n%-56s %10s %10s %8s\n", kWidth, kHeight, "comparison", "ours MP/s",
         "peer MP/s", "ratio");
  for (const Comparison& c : rows) {
    const double ratio = reporter.TimeRatio(c.ours, c.peer);
    // Only a positive ratio is printed, so a run narrowed by a filter on the command line can give
    // a shorter table.
    if (ratio <= 0) continue;
    // The ratio is of times, not rates: 200 MP/s against a peer's 100 corresponds to 0.5.
    printf("%-56s %10.1f %10.1f %8.3f\n", c.what.c_str(), reporter.CounterValue(c.ours, "MP/s"),
           reporter.CounterValue(c.peer, "MP/s"), ratio);
  }
  benchmark::Shutdown();
  return 0;
}
