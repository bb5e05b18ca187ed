// libPixtrel's JPEG encoder (jpgEncoder) beside libjpeg-turbo's on one synthetic A4 page at
// 300 dpi: colour 4:2:2 and 4:2:0 and gray, at quality indexes 6 (51) and 11 (77). libjpeg-turbo
// gets the same settings: memory destination, fast integer DCT, standard Huffman tables without
// optimisation, our quantisation tables at scale 100 and the same sampling. Prints megapixels per
// second, the time ratio ours / libjpeg-turbo's and the size ratio. libjpeg-turbo reads JSIMD_FORCENONE once
// per process: run it with and without (and PIXTREL_JPEG_KERNELS=scalar or sse2 for our other
// kernel sets).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "JPGEncoder.h"
#include "JPGJpegEncoder.h"
#include "JPGKernels.h"
#include "JpegOracle.h"
#include "Public.h"
#include "SyntheticPage.h"

namespace {

// Times two JPEG encoders on the same pixels and compares both speed and output size. Settings()
// supplies the cases, Page() the shared input, and Ours and Theirs each encode the whole page per
// iteration, leaving the byte count of the last one in Sizes(). After the run main joins times
// from the reporter with sizes from that map, both keyed by the setting's name plus "/ours" or
// "/libjpeg".
constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kPixels = double(kWidth) * kHeight;

struct Setting {
  std::string name;
  // samplingIndex is 0 for 4:2:2, 3 for 4:2:0 and 1 for gray; Ours packs it with qualityIndex into
  // one number.
  int components, samplingIndex, qualityIndex;
};

std::vector<Setting> Settings() {
  std::vector<Setting> s;
  for (int q : {6, 11}) {
    s.push_back({"color422/q" + std::to_string(q), 3, 0, q});
    s.push_back({"color420/q" + std::to_string(q), 3, 3, q});
    s.push_back({"gray/q" + std::to_string(q), 1, 1, q});
  }
  return s;
}

// The first call renders both pages, whichever is asked for. Ours and Theirs call it ahead of
// their loops, so that work is not timed.
const std::vector<uint8_t>& Page(int components) {
  static const std::vector<uint8_t> rgb = MakeSyntheticPage(kWidth, kHeight, 3, 11);
  static const std::vector<uint8_t> gray = MakeSyntheticPage(kWidth, kHeight, 1, 11);
  return components == 1 ? gray : rgb;
}

std::map<std::string, double>& Sizes() {
  static std::map<std::string, double> sizes;
  return sizes;
}

void Rate(benchmark::State& state) {
  state.counters["pixels"] = benchmark::Counter(kPixels, benchmark::Counter::kIsIterationInvariantRate);
}

void Ours(benchmark::State& state, const Setting& s) {
  const std::vector<uint8_t>& page = Page(s.components);
  // Sampling goes in the upper four bits and quality in the lower four: color420/q11 gives 3 * 16
  // + 11 = 59, gray/q6 gives 22.
  const int32_t byte = s.samplingIndex * 16 + s.qualityIndex;
  uint32_t size = 0;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    int32_t status = 0;
    if (jpgEncoder(page.data(), &out, 0, byte, s.components * 8, 1, kWidth, kHeight, kWidth * s.components,
                   300, 300, &size, &status) != 0) {
      state.SkipWithError("jpgEncoder failed");
      return;
    }
    // Released inside the loop, so the buffer's cost counts in our time just as libjpeg's buffer
    // and its free do in Theirs.
    FreeMemory(out);
  }
  Sizes()[s.name + "/ours"] = size;
  Rate(state);
}

void Theirs(benchmark::State& state, const Setting& s) {
  const std::vector<uint8_t>& page = Page(s.components);
  JPGQuantTable luma{}, chroma{};
  JPGQuantTable* slots[4] = {&luma, &chroma, nullptr, nullptr};
  // Integer arithmetic turns the index into a quality: 6 gives 468 / 15 + 20 = 51, and 11 gives
  // 858 / 15 + 20 = 77.
  jpgInitBaselineDCTQuantTb(slots, s.qualityIndex * 78 / 15 + 20);
  unsigned int lumaBase[64], chromaBase[64];
  // jpeg_add_quant_table takes unsigned int entries, so the tables are widened here, once and
  // outside the timing.
  for (int i = 0; i < 64; ++i) lumaBase[i] = luma.byQuant[i], chromaBase[i] = chroma.byQuant[i];
  unsigned long size = 0;
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    size = 0;
    // Given a null buffer, the library allocates and grows one itself. out and size are final only
    // after jpeg_finish_compress, and the caller must free the buffer.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already, and overwrites the transform, tables and sampling
    // factors, so the overrides must follow it.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_IFAST;
    c.optimize_coding = FALSE;
    // Scale 100 keeps the table entries unscaled.
    jpeg_add_quant_table(&c, 0, lumaBase, 100, TRUE);
    jpeg_add_quant_table(&c, 1, chromaBase, 100, TRUE);
    if (s.components == 3) {
      // Only the first component is changed; the defaults leave chroma at 1 x 1. Index 0 thus
      // gives 2 x 1 and index 3 gives 2 x 2.
      c.comp_info[0].h_samp_factor = s.samplingIndex == 0 || s.samplingIndex == 3 ? 2 : 1;
      c.comp_info[0].v_samp_factor = s.samplingIndex >= 2 ? 2 : 1;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride = size_t(kWidth) * s.components;
    while (c.next_scanline < c.image_height) {
      // The cast is needed because JSAMPROW is not const; the compressor only reads the row.
      JSAMPROW row = const_cast<JSAMPROW>(page.data() + c.next_scanline * stride);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(out);
  }
  Sizes()[s.name + "/libjpeg"] = double(size);
  Rate(state);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Setting> settings = Settings();
  for (const Setting& s : settings) {
    benchmark::RegisterBenchmark((s.name + "/ours").c_str(), [&s](benchmark::State& st) { Ours(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark((s.name + "/libjpeg").c_str(), [&s](benchmark::State& st) { Theirs(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* simd = getenv("JSIMD_FORCENONE");
  printf("\nA4 page, 300 dpi; libjpeg-turbo %s SIMD; our kernels: %s\n",
         simd && simd[0] == '1' ? "without" : "with", jpgKernels().pszName);
  printf("%-16s %10s %14s %18s %18s\n", "setting", "ours MP/s", "libjpeg MP/s", "time ours/peer's",
         "size ours/peer's");
  for (const Setting& s : settings) {
    const double ours = reporter.Seconds(s.name + "/ours"), theirs = reporter.Seconds(s.name + "/libjpeg");
    if (ours <= 0 || theirs <= 0) continue;
    // Indexing the map adds a zero for a name that recorded no size; the printf below then shows
    // 0.0 instead of dividing by it.
    const double sizeOurs = Sizes()[s.name + "/ours"], sizeTheirs = Sizes()[s.name + "/libjpeg"];
    printf("%-16s %10.1f %14.1f %18.2f %18.3f\n", s.name.c_str(), kPixels / ours / 1e6,
           kPixels / theirs / 1e6, ours / theirs, sizeTheirs > 0 ? sizeOurs / sizeTheirs : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
