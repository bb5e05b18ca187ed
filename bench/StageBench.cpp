// The line-image stages of the scaling, binarisation and YCC kinds, and the JFIF assembler, on a
// 300-dpi A4 page (2480 x 3508) on one core, in blocks of whole lines of about 64 KiB as the
// image-processing worker gets them. The scalers (300 to 200 dpi and 200 to 300 dpi) are set
// beside libyuv's ScalePlane with the matching filter, error diffusion beside leptonica's
// pixDitherToBinary (both bench-only dependencies), the R2 YCC encode beside libyuv's RAWToJ420,
// and the assembler beside memcpy of the same bytes. The arguments of the scalers are the
// direction (0: 300 to 200 dpi, 1: 200 to 300 dpi) and the pixel (0 gray, 1 colour). The job
// driver's rows run beside them: its nearest scaler (300 to 200 dpi, gray and colour) and Modify
// Width on a 300-dpi gray page, both set beside ScalePlane without filtering. The time ratios
// (ours / the peer's) are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CImageProcess.h"
#include "RatioReporter.h"
#include "StageKernels.h"
#include "ZELKJFIFWriter.h"

#ifdef ZELK_HAVE_LIBYUV
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#endif
#ifdef ZELK_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

constexpr uint32_t kWidth300 = 2480, kHeight300 = 3508;
constexpr uint32_t kWidth200 = 1653, kHeight200 = 2339;
constexpr uint64_t kPagePixels = uint64_t{kWidth300} * kHeight300;
constexpr uint32_t kBlockBytes = 64 * 1024;

// The four cases of a benchmark of two two-way arguments (a scaler's direction and pixel, or a
// filter, a gamma and a code).
void FourScaleCases(benchmark::internal::Benchmark* b) {
  for (int second : {0, 1})
    for (int first : {0, 1}) b->Args({first, second});
}

std::vector<uint8_t> Page(uint32_t width, uint32_t height, uint32_t pixelBytes) {
  std::vector<uint8_t> page(size_t{width} * height * pixelBytes);
  for (size_t i = 0; i < page.size(); ++i)
    page[i] = static_cast<uint8_t>((i * 31 + (i >> 11) * 7) ^ (i >> 17));
  return page;
}

void CountPagePixels(benchmark::State& state) {
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPagePixels), benchmark::Counter::kIsRate);
}

// The job driver's rows of the two kinds it has of its own, as its table (in jobdriver/, which this
// program cannot link beside the model-family's objects) binds them.
const CImageProcess_StageKind kJobRows[] = {
    {kStageNearestScale, sizeof(CImageProcess_Parameter_Scale), CImageProcess::InitJobNearestScale,
     CImageProcess::ResetNearestScale, CImageProcess::DoJobNearestScale,
     CImageProcess::TerminateNearestScale},
    {kStageModifyWidth, sizeof(CImageProcess_Parameter_ModifyWidth), CImageProcess::InitModifyWidth,
     CImageProcess::ResetModifyWidth, CImageProcess::DoModifyWidth, nullptr},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};
const CImageProcess_FailureCodes kJobCodes = {static_cast<uint32_t>(-2005), static_cast<uint32_t>(-2005),
                                              static_cast<uint32_t>(-2006), static_cast<uint32_t>(-2006), 1};

// One stage over the page in blocks of whole lines, Reset first, as one page of a job, with the
// best kernels of this processor (or the scalar reference code when `reference` is set), from the
// model-family's table or the job driver's rows.
void RunStage(benchmark::State& state, uint32_t id, const void* block, const std::vector<uint8_t>& page,
              uint32_t lineBytes, bool reference = false, bool job = false,
              StageKernelSet set = BestStageKernels()) {
  SelectStageKernels(reference ? kStageKernelsReference : set);
  CImageProcess pipeline(job ? kJobRows : CImageProcess_FunctionTable,
                         job ? kJobCodes : CImageProcess_FamilyCodes);
  CImageProcess_InitializeParameter request = {id, const_cast<void*>(block)};
  if (!pipeline.Initialize(1, &request)) return state.SkipWithError("stage refused");
  uint32_t linesPerBlock = std::max(1u, kBlockBytes / lineBytes);
  uint64_t lines = page.size() / lineBytes;
  for (auto _ : state) {
    pipeline.Reset();
    for (uint64_t y = 0; y < lines; y += linesPerBlock) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(linesPerBlock, lines - y));
      uint8_t* out;
      uint32_t size;
      pipeline.Process(const_cast<uint8_t*>(page.data()) + y * lineBytes, n * lineBytes, &out, &size);
      benchmark::DoNotOptimize(out);
    }
  }
  CountPagePixels(state);
}

CImageProcess_Parameter_Scale ScaleBlock(bool up, bool colour) {
  CImageProcess_Parameter_Scale s = {};
  s.dwSrcWidth = up ? kWidth200 : kWidth300;
  s.dwSrcLength = up ? kHeight200 : kHeight300;
  s.dwDestWidth = up ? kWidth300 : kWidth200;
  s.dwDestLength = up ? kHeight300 : kHeight200;
  s.blColor = colour;
  return s;
}

// Arguments: 0 = 300 to 200 dpi, 1 = 200 to 300 dpi; 0 = gray, 1 = colour.
void ScaleStage(benchmark::State& state, uint32_t id, bool reference = false, bool job = false) {
  bool up = state.range(0) == 1, colour = state.range(1) == 1;
  CImageProcess_Parameter_Scale block = ScaleBlock(up, colour);
  uint32_t pixelBytes = colour ? 3 : 1;
  std::vector<uint8_t> page = Page(block.dwSrcWidth, block.dwSrcLength, pixelBytes);
  RunStage(state, id, &block, page, block.dwSrcWidth * pixelBytes, reference, job);
}

void BM_NearestScale(benchmark::State& state) { ScaleStage(state, kStageNearestScale); }
void BM_BiLinearScale(benchmark::State& state) { ScaleStage(state, kStageBiLinearScale); }
void BM_NearestScaleReference(benchmark::State& state) { ScaleStage(state, kStageNearestScale, true); }
void BM_BiLinearScaleReference(benchmark::State& state) { ScaleStage(state, kStageBiLinearScale, true); }
void BM_JobNearestScale(benchmark::State& state) { ScaleStage(state, kStageNearestScale, false, true); }

// The job driver's Modify Width on the 300-dpi gray page: lines of 2480 bytes padded to 2496.
void BM_ModifyWidth(benchmark::State& state) {
  CImageProcess_Parameter_ModifyWidth block = {kWidth300, kWidth300 + 16, 255};
  std::vector<uint8_t> page = Page(kWidth300, kHeight300, 1);
  RunStage(state, kStageModifyWidth, &block, page, kWidth300, false, true);
}

#ifdef ZELK_HAVE_LIBYUV
// libyuv scales the whole gray plane at once; argument 0 picks the direction, 1 the filter
// (0 none, 1 bilinear).
void BM_LibyuvScalePlane(benchmark::State& state) {
  bool up = state.range(0) == 1;
  CImageProcess_Parameter_Scale s = ScaleBlock(up, false);
  std::vector<uint8_t> page = Page(s.dwSrcWidth, s.dwSrcLength, 1),
                       out(size_t{s.dwDestWidth} * s.dwDestLength);
  libyuv::FilterMode filter = state.range(1) == 1 ? libyuv::kFilterBilinear : libyuv::kFilterNone;
  for (auto _ : state) {
    libyuv::ScalePlane(page.data(), static_cast<int>(s.dwSrcWidth), static_cast<int>(s.dwSrcWidth),
                       static_cast<int>(s.dwSrcLength), out.data(), static_cast<int>(s.dwDestWidth),
                       static_cast<int>(s.dwDestWidth), static_cast<int>(s.dwDestLength), filter);
    benchmark::DoNotOptimize(out.data());
  }
  CountPagePixels(state);
}
BENCHMARK(BM_LibyuvScalePlane)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);

// libyuv's ScalePlane over the colour page as three planes of the page's size (the work of one
// colour page), the same arguments.
void BM_LibyuvScalePlaneColour(benchmark::State& state) {
  bool up = state.range(0) == 1;
  CImageProcess_Parameter_Scale s = ScaleBlock(up, false);
  std::vector<uint8_t> planes = Page(s.dwSrcWidth, 3 * s.dwSrcLength, 1),
                       out(size_t{s.dwDestWidth} * s.dwDestLength * 3);
  size_t inPlane = size_t{s.dwSrcWidth} * s.dwSrcLength, outPlane = size_t{s.dwDestWidth} * s.dwDestLength;
  libyuv::FilterMode filter = state.range(1) == 1 ? libyuv::kFilterBilinear : libyuv::kFilterNone;
  for (auto _ : state) {
    for (int c = 0; c < 3; ++c)
      libyuv::ScalePlane(planes.data() + c * inPlane, static_cast<int>(s.dwSrcWidth),
                         static_cast<int>(s.dwSrcWidth), static_cast<int>(s.dwSrcLength),
                         out.data() + c * outPlane, static_cast<int>(s.dwDestWidth),
                         static_cast<int>(s.dwDestWidth), static_cast<int>(s.dwDestLength), filter);
    benchmark::DoNotOptimize(out.data());
  }
  CountPagePixels(state);
}
BENCHMARK(BM_LibyuvScalePlaneColour)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);

// libyuv's RAWToJ420 (RGB bytes to full-range 4:2:0 under the same weights) over the colour page in
// blocks of the lines the stage gets, the peer of the R2 YCC encode.
void BM_LibyuvRAWToJ420(benchmark::State& state) {
  std::vector<uint8_t> page = Page(kWidth300, kHeight300, 3), y(kPagePixels), u(kPagePixels / 4),
                       v(kPagePixels / 4);
  const uint32_t lines = kBlockBytes / (3 * kWidth300) / 2 * 2;
  for (auto _ : state) {
    for (uint32_t at = 0; at < kHeight300; at += lines) {
      int n = static_cast<int>(std::min(lines, kHeight300 - at));
      libyuv::RAWToJ420(page.data() + size_t{at} * 3 * kWidth300, 3 * kWidth300,
                        y.data() + size_t{at} * kWidth300, kWidth300,
                        u.data() + size_t{at / 2} * (kWidth300 / 2), kWidth300 / 2,
                        v.data() + size_t{at / 2} * (kWidth300 / 2), kWidth300 / 2, kWidth300, n);
    }
    benchmark::DoNotOptimize(y.data());
  }
  CountPagePixels(state);
}
BENCHMARK(BM_LibyuvRAWToJ420)->Unit(benchmark::kMillisecond);
#endif

void BM_G8ToErrorDiffusion(benchmark::State& state) {
  CImageProcess_Parameter_Pixel block = {kWidth300};
  RunStage(state, kStageG8ToErrorDiffusion, &block, Page(kWidth300, kHeight300, 1), kWidth300);
}

#ifdef ZELK_HAVE_LEPTONICA
void BM_LeptonicaDitherToBinary(benchmark::State& state) {
  std::vector<uint8_t> page = Page(kWidth300, kHeight300, 1);
  PIX* gray = pixCreate(kWidth300, kHeight300, 8);
  l_uint32* data = pixGetData(gray);
  l_int32 wpl = pixGetWpl(gray);
  for (uint32_t y = 0; y < kHeight300; ++y)
    for (uint32_t x = 0; x < kWidth300; ++x)
      SET_DATA_BYTE(data + y * wpl, x, page[size_t{y} * kWidth300 + x]);
  for (auto _ : state) {
    PIX* binary = pixDitherToBinary(gray);
    benchmark::DoNotOptimize(binary);
    pixDestroy(&binary);
  }
  pixDestroy(&gray);
  CountPagePixels(state);
}
BENCHMARK(BM_LeptonicaDitherToBinary)->Unit(benchmark::kMillisecond);
#endif

void BM_G8ToHalftone(benchmark::State& state) {
  CImageProcess_Parameter_Halftone block = {};
  block.dwPixel = kWidth300;
  RunStage(state, kStageG8ToHalftone, &block, Page(kWidth300, kHeight300, 1), kWidth300);
}

// The YCC decodes; arguments: the gamma (0 none, 1 applied), then the code (0 the best kernels,
// 1 the scalar reference).
CImageProcess_Parameter_YCCToC24 YCCBlock(bool gamma) {
  CImageProcess_Parameter_YCCToC24 block = {};
  block.dwPixel = kWidth300;
  block.fYCCRPart = fYCCComponents[0];
  block.fYCCGPart = fYCCComponents[1];
  block.fYCCBPart = fYCCComponents[2];
  block.blApplyGamma = gamma;
  for (int t = 0; t < 4; ++t)
    for (int v = 0; v < 256; ++v) block.bTable[t][v] = static_cast<uint8_t>(255 - v);
  return block;
}

void BM_R2YCCToC24(benchmark::State& state) {
  CImageProcess_Parameter_YCCToC24 block = YCCBlock(state.range(0) == 1);
  // The R2 YCC page is half the size of the colour page: a pair of lines in 3 x width bytes.
  RunStage(state, kStageR2YCCToC24, &block, Page(kWidth300, kHeight300 / 2, 3), 3 * kWidth300,
           state.range(1) == 1);
}

void BM_KetunYCC422ToC24(benchmark::State& state) {
  CImageProcess_Parameter_YCCToC24 block = YCCBlock(state.range(0) == 1);
  // Two lines in four planes of the width.
  RunStage(state, kStageKetunYCC422ToC24, &block, Page(kWidth300, kHeight300 * 2, 1), 4 * kWidth300,
           state.range(1) == 1);
}

// The code a benchmark's first argument picks: 0 the best kernels, 1 the scalar reference, 2 the SSE2
// kernels.
StageKernelSet CodeOf(benchmark::State& state) {
  return state.range(0) == 1   ? kStageKernelsReference
         : state.range(0) == 2 ? kStageKernelsSse2
                               : BestStageKernels();
}

// The three-section sensor's reorder of a 300-dpi page (3 x 860 pixels a line) of 1-, 2- and
// 3-byte pixels (the second argument); the first picks the code.
void BM_KetunCisPack(benchmark::State& state) {
  uint32_t size = static_cast<uint32_t>(state.range(1));
  CImageProcess_Parameter_KetunCisPack block = {300, size, 0, 2580, 0, {}};
  RunStage(state, kStageKetunCisPack, &block, Page(2580, kHeight300, size), 2580 * size, false, false,
           CodeOf(state));
}

// The four-section sensor's reorder of a 300-dpi colour page: three planes of 4 x 640 pixels, every
// section cut by 8 pixels on each side and taken in the order 1, 0, 3, 2; the argument picks the
// code.
void BM_RinixRgbCisPack(benchmark::State& state) {
  CImageProcess_Parameter_RinixRgbCisPack block = {};
  block.dwPixelsPerSection = 640;
  block.dwBytesPerPixel = 3;
  block.dwPixels = 4 * (640 - 16);
  block.bCutSection0Left = block.bCutSection0Right = block.bCutSection1Left = block.bCutSection1Right = 8;
  block.bCutSection2Left = block.bCutSection2Right = block.bCutSection3Left = block.bCutSection3Right = 8;
  const uint8_t order[4] = {1, 0, 3, 2};
  memcpy(block.bSectionOrder, order, sizeof order);
  RunStage(state, kStageRinixRgbCisPack, &block, Page(2560, kHeight300, 3), 3 * 2560, false, false,
           CodeOf(state));
}

// The R2 YCC encode of the colour page, two lines to a pair; the argument picks the code.
void BM_C24ToR2YCC(benchmark::State& state) {
  CImageProcess_Parameter_C24ToR2YCC block = {kWidth300, fYCCComponents[0], fYCCComponents[1],
                                              fYCCComponents[2]};
  RunStage(state, kStageC24ToR2YCC, &block, Page(kWidth300, kHeight300, 3), 3 * kWidth300, false, false,
           CodeOf(state));
}

constexpr uint32_t kJpegBytes = 16 << 20;

// The page's compressed data appended in 64 KiB blocks and completed.
void BM_JfifWrite(benchmark::State& state) {
  std::vector<uint8_t> data = Page(kJpegBytes / 1024, 1024, 1);
  uint8_t table[64];
  memset(table, 8, sizeof table);
  for (auto _ : state) {
    _JFIF j = {};
    j.dwBitsPerPixel = 24;
    j.dwWidth = kWidth300;
    j.dwHeight = kHeight300;
    j.pQuantTableY = j.pQuantTableC = table;
    for (uint32_t at = 0; at < kJpegBytes; at += kBlockBytes)
      ZELKJFIFWrite(&j, data.data() + at, static_cast<int32_t>(kBlockBytes), 0);
    ZELKJFIFWrite(&j, nullptr, 0, 1);
    benchmark::DoNotOptimize(j.pJFIF);
    ZELKJFIFFree(&j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJpegBytes));
}

// The same bytes copied in the same blocks into one buffer of the page's size.
void BM_MemcpyJpegBytes(benchmark::State& state) {
  std::vector<uint8_t> data = Page(kJpegBytes / 1024, 1024, 1);
  for (auto _ : state) {
    auto* file = static_cast<uint8_t*>(malloc(kJpegBytes + 4096));
    for (uint32_t at = 0; at < kJpegBytes; at += kBlockBytes)
      memcpy(file + 2048 + at, data.data() + at, kBlockBytes);
    benchmark::DoNotOptimize(file);
    free(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJpegBytes));
}

BENCHMARK(BM_NearestScale)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiLinearScale)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobNearestScale)->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModifyWidth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestScaleReference)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiLinearScaleReference)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G8ToErrorDiffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G8ToHalftone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_R2YCCToC24)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KetunCisPack)->ArgsProduct({{0, 1, 2}, {1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RinixRgbCisPack)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_C24ToR2YCC)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KetunYCC422ToC24)->Apply(FourScaleCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JfifWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyJpegBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#ifdef ZELK_HAVE_LEPTONICA
  setMsgSeverity(L_SEVERITY_ERROR);  // leptonica's warnings off, its errors on
#endif
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n");
  const char* directions[2] = {"300 to 200 dpi", "200 to 300 dpi"};
  for (int kind = 0; kind < 2; ++kind) {
    const std::string name = kind == 0 ? "NearestScale" : "BiLinearScale";
    const std::string filter = kind == 0 ? "none" : "bilinear";
    for (int up = 0; up < 2; ++up)
      for (int colour = 0; colour < 2; ++colour) {
        const std::string args = "/" + std::to_string(up) + "/" + std::to_string(colour);
        const std::string peer = colour ? "BM_LibyuvScalePlaneColour/" : "BM_LibyuvScalePlane/";
        reporter.PrintRatio(
            name + " " + directions[up] +
                (colour ? " colour vs libyuv ScalePlane on 3 planes " : " gray vs libyuv ScalePlane ") +
                filter,
            "BM_" + name + args, peer + std::to_string(up) + "/" + std::to_string(kind));
      }
  }
  for (int kind = 0; kind < 2; ++kind) {
    const std::string name = kind == 0 ? "NearestScale" : "BiLinearScale";
    for (int up = 0; up < 2; ++up)
      for (int colour = 0; colour < 2; ++colour) {
        const std::string args = "/" + std::to_string(up) + "/" + std::to_string(colour);
        reporter.PrintRatio(
            name + " " + directions[up] + (colour ? " colour" : " gray") + " kernels vs the reference code",
            "BM_" + name + args, "BM_" + name + "Reference" + args);
      }
  }
  reporter.PrintRatio("job NearestScale 300 to 200 dpi gray vs libyuv ScalePlane none",
                      "BM_JobNearestScale/0/0", "BM_LibyuvScalePlane/0/0");
  reporter.PrintRatio("job NearestScale 300 to 200 dpi colour vs libyuv ScalePlane on 3 planes none",
                      "BM_JobNearestScale/0/1", "BM_LibyuvScalePlaneColour/0/0");
  reporter.PrintRatio("job NearestScale vs the family's, 300 to 200 dpi gray", "BM_JobNearestScale/0/0",
                      "BM_NearestScale/0/0");
  reporter.PrintRatio("ModifyWidth 2480 to 2496 bytes, 300-dpi gray vs libyuv ScalePlane 300 to 200 dpi none",
                      "BM_ModifyWidth", "BM_LibyuvScalePlane/0/0");
  reporter.PrintRatio("G8ToErrorDiffusion vs leptonica pixDitherToBinary", "BM_G8ToErrorDiffusion",
                      "BM_LeptonicaDitherToBinary");
  for (const char* kind : {"R2YCCToC24", "KetunYCC422ToC24"})
    for (int gamma = 0; gamma < 2; ++gamma)
      reporter.PrintRatio(
          std::string(kind) + (gamma ? " with gamma" : " without gamma") + " kernels vs the reference code",
          std::string("BM_") + kind + "/" + std::to_string(gamma) + "/0",
          std::string("BM_") + kind + "/" + std::to_string(gamma) + "/1");
  for (const char* kind : {"KetunCisPack", "RinixRgbCisPack", "C24ToR2YCC"})
    for (const char* size : {"/1", "/2", "/3", ""}) {
      if ((std::string(kind) == "KetunCisPack") == (*size == 0)) continue;
      std::string name = std::string(kind) + (*size ? std::string(" ") + (size + 1) + "-byte pixels" : "");
      std::string row = std::string("BM_") + kind;
      reporter.PrintRatio(name + " best kernels vs the reference code", row + "/0" + size, row + "/1" + size);
      reporter.PrintRatio(name + " SSE2 kernels vs the reference code", row + "/2" + size, row + "/1" + size);
    }
  reporter.PrintRatio("C24ToR2YCC vs libyuv RAWToJ420", "BM_C24ToR2YCC/0", "BM_LibyuvRAWToJ420");
  reporter.PrintRatio("ZELKJFIFWrite vs memcpy of the same bytes", "BM_JfifWrite", "BM_MemcpyJpegBytes");
  benchmark::Shutdown();
  return 0;
}
