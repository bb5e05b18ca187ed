// libPixtrel's JPEG decoder (jpgDecoder, whole page and 256-line strips) beside libjpeg-turbo on
// the same streams: one synthetic A4 page at 300 dpi in colour 4:2:0 and 4:2:2 and in gray,
// written once by libjpeg-turbo at quality 75. Prints megapixels per second and the time ratio
// ours / libjpeg-turbo's. libjpeg-turbo reads JSIMD_FORCENONE once per process: run it with and without
// (and PIXTREL_JPEG_KERNELS=scalar or sse2 for our other kernel sets).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "JPGJpegLib.h"
#include "JPGKernels.h"
#include "JpegOracle.h"
#include "Public.h"
#include "SyntheticPage.h"

namespace {

// Times JPEG decoding by two libraries over shared in-memory streams and prints one comparison row
// per stream and mode. Streams() encodes the page on its first call, main registers three
// benchmarks for each stream, and Ours and Theirs decode the same bytes into buffers allocated
// before their timed loops. The results meet again only by name: the strings built at registration
// are rebuilt after the run to ask the reporter for times, so both places must change together.
constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPixels = double(kWidth) * kHeight;

struct Stream {
  const char* name;
  // The sampling factors handed to the encoder as hSampling and vSampling: 2 and 2 give 4:2:0, 2
  // and 1 give 4:2:2.
  int components, h, v;
  std::vector<uint8_t> bytes;
};

// Built once, on the first call. main's lambdas keep references to the elements, so the vector
// must not grow or shrink afterwards.
std::vector<Stream>& Streams() {
  static std::vector<Stream> streams = [] {
    std::vector<Stream> s = {{"color420", 3, 2, 2, {}}, {"color422", 3, 2, 1, {}}, {"gray", 1, 1, 1, {}}};
    const std::vector<uint8_t> rgb = MakeSyntheticPage(kWidth, kHeight, 3, 11);
    const std::vector<uint8_t> gray = MakeSyntheticPage(kWidth, kHeight, 1, 11);
    for (Stream& st : s) {
      JpegWriteOptions o;
      o.components = st.components;
      o.hSampling = st.h;
      o.vSampling = st.v;
      st.bytes = EncodeWithLibjpeg(st.components == 1 ? gray.data() : rgb.data(), kWidth, kHeight, o);
    }
    return s;
  }();
  return streams;
}

void Rate(benchmark::State& state) {
  // The counter holds one iteration's pixels; the flag makes the library multiply by the
  // iterations and divide by the time.
  state.counters["pixels"] = benchmark::Counter(kPixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Ours: jpgDecoder into a preallocated buffer, the page in strips of `strip` lines (0: whole).
void Ours(benchmark::State& state, const Stream& s, int strip) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * s.components);
  for (auto _ : state) {
    uint8_t id = 0;
    int32_t bits, width, height, line, xres, yres, status = 0;
    for (int32_t y = 0; y < kHeight; y += strip ? strip : kHeight) {
      uint8_t* dst = out.data() + size_t(y) * kWidth * s.components;
      if (jpgDecoder(&id, s.bytes.data(), &dst, uint32_t(s.bytes.size()), y, strip, 1, &bits, &width, &height,
                     &line, &xres, &yres, &status) != 0 ||
          status != 0) {
        // SkipWithError does not leave the loop by itself, so the return is needed; it also skips
        // Rate for the failed run.
        state.SkipWithError("jpgDecoder failed");
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

// libjpeg-turbo: memory source, fast integer transform, no fancy upsampling, RGB or gray output.
void Theirs(benchmark::State& state, const Stream& s) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * s.components);
  std::vector<JSAMPROW> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[y] = out.data() + size_t(y) * kWidth * s.components;
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_decompress, which already reports
    // through it. The standard one ends the process on a fatal error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, s.bytes.data(), static_cast<unsigned long>(s.bytes.size()));
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in default decoding parameters, so these choices must come after it
    // and before jpeg_start_decompress.
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    // One call may deliver fewer rows than asked for, so each pass resumes at output_scanline
    // until the page is complete, as jpeg_finish_decompress requires.
    while (d.output_scanline < d.output_height)
      jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

}  // namespace

int main(int argc, char** argv) {
  for (Stream& s : Streams()) {
    const std::string n = s.name;
    benchmark::RegisterBenchmark((n + "/ours_whole").c_str(), [&s](benchmark::State& st) { Ours(st, s, 0); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark((n + "/ours_strips256").c_str(),
                                 [&s](benchmark::State& st) { Ours(st, s, 256); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark((n + "/libjpeg").c_str(), [&s](benchmark::State& st) { Theirs(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* simd = getenv("JSIMD_FORCENONE");
  printf("\nA4 page, 300 dpi, quality 75; libjpeg-turbo %s SIMD; our kernels: %s\n",
         simd && simd[0] == '1' ? "without" : "with", jpgKernels().pszName);
  printf("%-10s %-14s %10s %14s %18s\n", "stream", "ours", "ours MP/s", "libjpeg MP/s", "time ours/peer's");
  for (const Stream& s : Streams()) {
    const double theirs = reporter.Seconds(std::string(s.name) + "/libjpeg");
    for (const char* mode : {"ours_whole", "ours_strips256"}) {
      const double ours = reporter.Seconds(std::string(s.name) + "/" + mode);
      // A pair without two positive times gets no row, which also keeps zero out of the divisions
      // below.
      if (ours <= 0 || theirs <= 0) continue;
      // 8,699,840 pixels in 0.05 s print as 174.0 MP/s; against 0.04 s for libjpeg the ratio is
      // 1.25, and below 1 ours is faster.
      printf("%-10s %-14s %10.1f %14.1f %18.2f\n", s.name, mode, kPixels / ours / 1e6, kPixels / theirs / 1e6,
             ours / theirs);
    }
  }
  benchmark::Shutdown();
  return 0;
}
