// The JPEG page crop: JpegCrop one-shot on a 300-dpi A4 colour JPEG page whose document lies
// skewed on a dark backing, beside what a user would run instead (libjpeg-turbo's decode,
// leptonica's skew search and rotation, libjpeg-turbo's encode, on the same stream); the page road
// without the crop engine (decode, convert, encode) beside libjpeg-turbo's decode and encode; and
// the projection crop of a 60-inch page: its time and its largest block of the library's heap
// against the decoded page, which it never holds. The crop engine's exports (DeskewCrop) are not
// in the library yet: until they are, the one-shot crop reports that and is not compared.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "JpegOracle.h"
#include "PixtrelExports.h"
#include "Public.h"
#include "ScannedPages.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;
constexpr double kSkewDegrees = 3.0;
constexpr double kUsb2BulkCeiling = 53e6;  // bytes per second

// The page: a 190 x 270 mm document turned by kSkewDegrees about the page's centre on a gray
// backing, with sensor noise (tests/support/ScannedPages.h); packed RGB.
const std::vector<uint8_t>& SkewedPage() {
  static const std::vector<uint8_t> page = [] {
    ScannedPageRecipe r;
    r.width = kWidth, r.height = kHeight;
    ScannedDocument d;
    d.widthMm = 190, d.heightMm = 270;
    d.centreX = kWidth / 2.0, d.centreY = kHeight / 2.0, d.angle = kSkewDegrees;
    r.documents.push_back(d);
    r.noise = 2;
    return ScannedPixels(RenderScannedPage(r), kScannedRgb);
  }();
  return page;
}

const std::vector<uint8_t>& PageStream() {
  static const std::vector<uint8_t> stream = [] {
    JpegWriteOptions o;
    o.quality = 85;
    return EncodeWithLibjpeg(SkewedPage().data(), kWidth, kHeight, o);
  }();
  return stream;
}

NIDATA PageRecord(int height, uint8_t cropFlags, bool jpegOut) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.CurPages = 1;
  ni.InImage.ScanMode = 0x84;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.Pixel = kWidth, ni.InImage.Line = height;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = 4;
  ni.CropFlags = cropFlags;
  ni.MultiCropMode = cropFlags ? 1 : 0;
  if (jpegOut) ni.OutImage.Color.Compression = 2, ni.OutImage.Color.JpegQuality = 0x2C;
  return ni;
}

// JpegCrop once on a stream; false (with the reason) when it fails.
bool CropOnce(const std::vector<uint8_t>& stream, NIDATA ni, std::string* why) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t status = 0, lines = 0;
  const MSGOut result = JpegCrop(stream.data(), &out, &ni, &size, &status, uint32_t(stream.size()), &lines);
  FreeMemory(out);
  if (result == 0) return true;
  *why = result == ERR_NOTSUPPORT && status == SS_MODEUNSUPPORTED
             ? "DeskewCrop is not in the library yet"
             : "JpegCrop failed: " + std::to_string(result) + "/" + std::to_string(status);
  return false;
}

// JpegCrop one-shot on the A4 page with JPEG output: crop flags 1 (the deskew), or 0 (the road's
// decode, conversion and encode alone).
void Ours(benchmark::State& state, uint8_t cropFlags) {
  const std::vector<uint8_t>& stream = PageStream();
  for (auto _ : state) {
    std::string why;
    if (!CropOnce(stream, PageRecord(kHeight, cropFlags, true), &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
}

// libjpeg-turbo's decode into packed RGB.
std::vector<uint8_t> LibjpegDecode(const std::vector<uint8_t>& stream, int* w, int* h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = int(d.output_width), *h = int(d.output_height);
  std::vector<uint8_t> rgb(size_t(*w) * *h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb.data() + size_t(d.output_scanline) * *w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

// libjpeg-turbo's decode, leptonica's skew search and rotation (pixDeskew), libjpeg-turbo's encode.
void LeptonicaOneShot(benchmark::State& state) {
  const std::vector<uint8_t>& stream = PageStream();
  for (auto _ : state) {
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = LibjpegDecode(stream, &w, &h);
    PIX* pix = pixCreate(w, h, 32);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        composeRGBPixel(p[0], p[1], p[2], data + size_t(y) * wpl + x);
      }
    PIX* straight = pixDeskew(pix, 0);
    const int sw = pixGetWidth(straight), sh = pixGetHeight(straight), swpl = pixGetWpl(straight);
    std::vector<uint8_t> out(size_t(sw) * sh * 3);
    const l_uint32* sd = pixGetData(straight);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        l_int32 r, g, b;
        extractRGBValues(sd[size_t(y) * swpl + x], &r, &g, &b);
        uint8_t* q = &out[(size_t(y) * sw + x) * 3];
        q[0] = uint8_t(r), q[1] = uint8_t(g), q[2] = uint8_t(b);
      }
    JpegWriteOptions o;
    o.quality = 85;
    o.hSampling = 1, o.vSampling = 2;
    benchmark::DoNotOptimize(EncodeWithLibjpeg(out.data(), sw, sh, o));
    pixDestroy(&straight);
    pixDestroy(&pix);
  }
}

void LibjpegRoad(benchmark::State& state) {
  const std::vector<uint8_t>& stream = PageStream();
  for (auto _ : state) {
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = LibjpegDecode(stream, &w, &h);
    JpegWriteOptions o;
    o.quality = 85;
    o.hSampling = 1, o.vSampling = 2;
    benchmark::DoNotOptimize(EncodeWithLibjpeg(rgb.data(), w, h, o));
  }
}

// ---- The projection crop of a 60-inch page ----

constexpr int kLongHeight = 60 * 300;

const std::vector<uint8_t>& LongStream() {
  static const std::vector<uint8_t> stream = [] {
    // The A4 page's document repeated down the long page.
    const std::vector<uint8_t>& page = SkewedPage();
    std::vector<uint8_t> rgb(size_t(kWidth) * kLongHeight * 3);
    for (int y = 0; y < kLongHeight; ++y)
      memcpy(&rgb[size_t(y) * kWidth * 3], &page[size_t(y % kHeight) * kWidth * 3], size_t(kWidth) * 3);
    JpegWriteOptions o;
    o.quality = 85;
    return EncodeWithLibjpeg(rgb.data(), kWidth, kLongHeight, o);
  }();
  return stream;
}

uint32_t gLargestBlock = 0;
int32_t WatchBlock(void*, uint32_t size) {
  if (size > gLargestBlock) gLargestBlock = size;
  return 1;
}

void OursLongPage(benchmark::State& state) {
  const std::vector<uint8_t>& stream = LongStream();
  gLargestBlock = 0;
  SetSysAllocSeam(WatchBlock, nullptr);
  for (auto _ : state) {
    std::string why;
    if (!CropOnce(stream, PageRecord(kLongHeight, 1, true), &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  SetSysAllocSeam(nullptr, nullptr);
  state.counters["largest_block_MB"] = gLargestBlock / 1e6;
  state.counters["decoded_page_MB"] = double(kWidth) * kLongHeight * 3 / 1e6;
  state.counters["stream_MB"] = double(stream.size()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("page_crop/pixtrel", [](benchmark::State& s) { Ours(s, 1); })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("page_crop/leptonica", LeptonicaOneShot)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("page_road/pixtrel", [](benchmark::State& s) { Ours(s, 0); })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("page_road/libjpeg", LibjpegRoad)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("projection_60in/pixtrel", OursLongPage)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nA4 page at 300 dpi, colour, document skewed %.1f degrees; JPEG quality 85\n", kSkewDegrees);
  if (reporter.Seconds("page_crop/pixtrel") > 0)
    reporter.PrintRatio("JpegCrop one-shot vs leptonica", "page_crop/pixtrel", "page_crop/leptonica");
  else
    printf(
        "JpegCrop one-shot vs leptonica: not compared (the crop engine's exports are not in the library)\n");
  reporter.PrintRatio("JpegCrop page road (decode, convert, encode) vs libjpeg-turbo", "page_road/pixtrel",
                      "page_road/libjpeg");
  const double usb = double(kWidth) * kHeight * 3 / kUsb2BulkCeiling;
  reporter.PrintRatioToTime("JpegCrop page road vs USB 2.0 time of the raw page (53 MB/s)",
                            "page_road/pixtrel", usb);
  const double long60 = reporter.Seconds("projection_60in/pixtrel");
  if (long60 > 0)
    printf(
        "projection crop of a 60-inch page: %.0f ms; largest heap block %.1f MB of a %.1f MB decoded page\n",
        long60 * 1e3, reporter.CounterValue("projection_60in/pixtrel", "largest_block_MB"),
        reporter.CounterValue("projection_60in/pixtrel", "decoded_page_MB"));
  benchmark::Shutdown();
  return 0;
}
