// libPixtrel's G4 encoder (SaveBWToG4Tiff, bare output) beside libtiff's own CCITT T.6 encoder
// (TIFFWriteEncodedStrip into an in-memory TIFF) on A4 pages at 300 and 600 dpi: a text-like, a
// halftone and a blank page. Prints the time ratio ours / libtiff's, the code-size ratio, whether
// libtiff decodes our code to the same bits, and the time statistics2 takes to its decision.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../RatioReporter.h"
#include "BPstatistics.h"
#include "BWPages.h"
#include "Public.h"

namespace {

// Encodes the same bilevel pages with the library's G4 coder and with libtiff, compares time and
// size, and has libtiff decode our code as a check. Pages are made once and kept in a static
// vector; the registered runs hold pointers into it, so it must not grow after registration.
// libtiff works on a MemFile through callbacks, so no disk access enters the timing. After the
// timed runs, main encodes the pages again, untimed, to test the decoded bits. Separate runs time
// statistics2 on the 300-dpi text and blank pages.
struct BenchPage {
  std::string name;
  BWPage page;
  std::vector<uint8_t> inverted;  // a set bit black, as libtiff's coder reads 1-bit rows
};

// Starts from a white page and replaces it for text or halftone, so any other kind stays blank. A
// dpi other than 300 gets the 600-dpi size. The halftone argument dpi / 50 is 6 at 300 and 12 at
// 600, which keeps it in step with the resolution.
BenchPage MakePage(const std::string& kind, int dpi) {
  const int w = dpi == 300 ? 2480 : 4960, h = dpi == 300 ? 3508 : 7016;
  BenchPage p{kind + "/" + std::to_string(dpi), FilledBWPage(w, h, true), {}};
  if (kind == "text") p.page = TextLikeBWPage(w, h, dpi, 42);
  if (kind == "halftone") p.page = HalftoneBWPage(w, h, dpi / 50, 43);
  p.inverted = p.page.bits;
  // Our pages have white as the set bit, so the bytes are complemented once here, outside the
  // timing. Both widths are multiples of 8, so no row ends in a part-filled byte.
  for (auto& b : p.inverted) b = static_cast<uint8_t>(~b);
  return p;
}

std::vector<BenchPage>& Pages() {
  static std::vector<BenchPage> pages;
  // The order is fixed: text, halftone, blank at 300 dpi, then the same at 600. main picks entries
  // 0 and 2 by position.
  if (pages.empty())
    for (int dpi : {300, 600})
      for (const char* kind : {"text", "halftone", "blank"}) pages.push_back(MakePage(kind, dpi));
  return pages;
}

// ---- libtiff on a growing memory file ----

struct MemFile {
  // The vector's size is the file's length; pos may lie beyond it after a seek.
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  // At or past the end nothing is left, which also keeps the unsigned subtraction from wrapping.
  // With 100 bytes, pos 90 and a request for 20, the read returns 10.
  const toff_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
  const tmsize_t take = static_cast<tmsize_t>(left < toff_t(n) ? left : toff_t(n));
  memcpy(buf, f->data.data() + f->pos, static_cast<size_t>(take));
  f->pos += static_cast<toff_t>(take);
  return take;
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  MemFile* f = static_cast<MemFile*>(h);
  // Grows the file only when the write passes its end. A gap left by an earlier seek is filled
  // with zeros by resize: 8 bytes, pos 100 and 20 written give 120 bytes.
  if (f->pos + n > f->data.size()) f->data.resize(static_cast<size_t>(f->pos + n));
  memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += static_cast<toff_t>(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemFile* f = static_cast<MemFile*>(h);
  // Any whence other than SEEK_SET and SEEK_CUR counts from the end. Seeking moves pos without
  // changing the size.
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
// Leaves the MemFile untouched, so its bytes can still be read after TIFFClose.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 refuses a memory map, which makes libtiff read through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMem(MemFile* f, const char* mode) {
  // The MemFile is the client handle passed to the callbacks, so it must outlive the TIFF.
  return TIFFClientOpen("mem", mode, f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// Codes the page with libtiff's G4 encoder; returns the strip's byte count.
uint64_t LibtiffEncode(const BenchPage& p, MemFile* f) {
  // clear keeps the vector's capacity, so later iterations on the same MemFile can write without
  // growing the storage again.
  f->data.clear();
  f->pos = 0;
  TIFF* tif = OpenMem(f, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // Zero means white here, which matches the inverted rows.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // A single strip holds the whole page, so the byte count of strip 0 is the complete code size.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.page.height);
  TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(p.inverted.data()),
                        static_cast<tmsize_t>(p.inverted.size()));
  // Must be read before TIFFClose, which frees the handle.
  const uint64_t bytes = TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  return bytes;
}

// Returns the code size, or 0 when the encoder reports failure. The caller releases the block left
// in ppOut with FreeMemory.
uint32_t OursEncode(const BenchPage& p, uint8_t** ppOut) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.BW.Compression = kBPCompressionG4Bare;
  if (SaveBWToG4Tiff(p.page.bits.data(), &p.page.width, &p.page.height, p.page.stride, 300, 300, &ni,
                     ppOut) != 0)
    return 0;
  // The size comes back in three bytes: 0x01, 0x86, 0xA0 give 100000.
  return (uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16) | (uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8) |
         ni.OutImage.BW.G4SizeLowByte;
}

// Wraps our bare code as a G4 strip with libtiff and checks the decoded rows against the page.
bool DecodesToThePage(const BenchPage& p, const uint8_t* code, uint32_t size) {
  MemFile f;
  TIFF* tif = OpenMem(&f, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.page.height);
  // Stores our code as it is, without encoding, so the later read runs libtiff's decoder on it.
  TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(code), size);
  TIFFClose(tif);
  // The write left pos elsewhere, and the header is read from the start.
  f.pos = 0;
  tif = OpenMem(&f, "r");
  std::vector<uint8_t> strip(p.inverted.size());
  // The full byte count is required because strip starts as zeros, just like a blank page's
  // inverted rows; without it a failed decode could pass as equal.
  const bool ok = tif && TIFFReadEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) ==
                             static_cast<tmsize_t>(strip.size());
  if (tif) TIFFClose(tif);
  return ok && strip == p.inverted;
}

void BenchOurs(benchmark::State& state, const BenchPage* p) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  for (auto _ : state) {
    size = OursEncode(*p, &out);
    benchmark::DoNotOptimize(out);
  }
  FreeMemory(out);
  state.counters["bytes"] = size;
}

void BenchLibtiff(benchmark::State& state, const BenchPage* p) {
  // Lives outside the loop so its storage is reused between iterations.
  MemFile f;
  uint64_t size = 0;
  for (auto _ : state) {
    size = LibtiffEncode(*p, &f);
    benchmark::DoNotOptimize(f.data.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// statistics2 on the 300-dpi text or blank page, 1-bit or gray, with a reference of 5000 bytes.
void BenchMeasure(benchmark::State& state, const BenchPage* p, bool gray) {
  std::vector<uint8_t> grayPage;
  // The gray copy is made before the loop, so the conversion is not timed.
  if (gray) grayPage = ToGray(p->page);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.BytesPerLine = p->page.stride;
  ni.OutImage.RefBlankSize = 5000;
  int32_t blank = 0;
  for (auto _ : state) {
    blank = statistics2(gray ? grayPage.data() : p->page.bits.data(), &p->page.width, &p->page.height, 300,
                        gray ? 8 : 1, &ni);
    benchmark::DoNotOptimize(blank);
  }
  // Reports the decision of the last iteration beside the time.
  state.counters["blank"] = blank;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchPage>& pages = Pages();
  for (const BenchPage& p : pages) {
    benchmark::RegisterBenchmark(("G4/" + p.name + "/pixtrel").c_str(), BenchOurs, &p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("G4/" + p.name + "/libtiff").c_str(), BenchLibtiff, &p)
        ->Unit(benchmark::kMillisecond);
  }
  const BenchPage* text300 = &pages[0];
  const BenchPage* blank300 = &pages[2];
  benchmark::RegisterBenchmark("statistics2/blank/300/1bit", BenchMeasure, blank300, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("statistics2/text/300/1bit", BenchMeasure, text300, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("statistics2/blank/300/gray", BenchMeasure, blank300, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("statistics2/text/300/gray", BenchMeasure, text300, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // Silences libtiff's warnings, which would otherwise mix with the printed results.
  TIFFSetWarningHandler(nullptr);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  printf("\n%-16s %12s %12s %16s %12s %12s %16s %9s\n", "G4, A4 page", "pixtrel ms", "libtiff ms",
         "time ours/peer's", "pixtrel B", "libtiff B", "size ours/peer's", "same bits");
  for (const BenchPage& p : pages) {
    const std::string ours = "G4/" + p.name + "/pixtrel", theirs = "G4/" + p.name + "/libtiff";
    const double ratio = reporter.TimeRatio(ours, theirs);
    if (ratio <= 0) continue;
    uint8_t* out = nullptr;
    const uint32_t size = OursEncode(p, &out);
    // With no output there is nothing to decode, and the row shows NO.
    const bool same = out && DecodesToThePage(p, out, size);
    FreeMemory(out);
    const double bytesOurs = reporter.CounterValue(ours, "bytes"),
                 bytesTheirs = reporter.CounterValue(theirs, "bytes");
    // The size ratio is ours over libtiff's, so 48000 against 50000 bytes prints 0.9600; a missing
    // peer size prints 0 instead of dividing by zero.
    printf("%-16s %12.3f %12.3f %16.2f %12.0f %12.0f %16.4f %9s\n", p.name.c_str(),
           reporter.Seconds(ours) * 1e3, reporter.Seconds(theirs) * 1e3, ratio, bytesOurs, bytesTheirs,
           bytesTheirs > 0 ? bytesOurs / bytesTheirs : 0.0, same ? "yes" : "NO");
  }
  benchmark::Shutdown();
  return 0;
}
