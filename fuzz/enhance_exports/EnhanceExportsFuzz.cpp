// Fuzz entry for the enhancement exports (DoDespeckle, DoFilter and BackgroundProcess): arbitrary
// record bytes and call shapes, with the page buffer sized from what the record claims, as a host
// sizes it.
//   bytes 0-240  the NIDATA record (missing bytes are zero)
//   byte 241     the call: bits 0-1 the output pointer (0 null, 1 the source, 2 a library block,
//                3 no output pointer), bit 2 no status word, bit 3 no record, bit 4 no source,
//                bit 5 DoFilter in place of DoDespeckle, bit 6 BackgroundProcess (pages and
//                blocks as DoFilter's)
//   byte 242     DoDespeckle's library block size in 16-byte units (DoFilter's and
//                BackgroundProcess's block holds the output the record claims, as a host's buffer
//                must)
//   the rest     the page's bytes, repeated to fill its buffer
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../RecordInput.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// Pages up to a megapixel are run; larger claims only when no allocator could hold them, which
// the export refuses before it reads the page.
constexpr uint64_t kMaxPixels = 1u << 20;

// DoFilter's pages (and output blocks) up to this many bytes are run.
constexpr uint64_t kMaxFilterBytes = 3u << 20;

// The bytes of DoFilter's page and of its output as a host holds them: the page up to the last
// byte of the area that the offsets and stride place, the output rows of the stride; false when
// the area is empty or beyond 64-bit sums.
bool FilterSizes(const NIDATA& ni, uint64_t* pageBytes, uint64_t* outBytes) {
  const NIInImage& in = ni.InImage;
  if (in.Pixel <= 0 || in.Line <= 0) return false;
  const uint64_t bits = in.BitsPerPixel, row = (uint64_t(in.Pixel) * bits + 7) / 8;
  const uint64_t stride =
      in.BytesPerLine > 0 && uint64_t(in.BytesPerLine) > row ? uint64_t(in.BytesPerLine) : row;
  const uint64_t lastRow = uint64_t(in.YOffset) + uint64_t(in.Line) - 1;
  *pageBytes = lastRow * stride + (uint64_t(in.XOffset) * bits + 7) / 8 + row;
  *outBytes = uint64_t(in.Line) * stride;
  return true;
}

// DoFilter's page, sized and filled; false when the claim is not run. Claims that no allocator
// could hold run with a stand-in page only when the export refuses them before reading it (a new
// output of more than 32 bits, a stride of more than 31).
bool FilterPageFor(const NIDATA& ni, uint8_t call, const uint8_t* data, size_t size,
                   std::vector<uint8_t>* page) {
  uint64_t pageBytes = 0, outBytes = 0;
  if (!FilterSizes(ni, &pageBytes, &outBytes)) {
    page->assign(1, 0);
    return true;
  }
  if (pageBytes <= kMaxFilterBytes && outBytes <= kMaxFilterBytes) {
    page->resize(pageBytes ? static_cast<size_t>(pageBytes) : 1);
    FillRepeated(data, size, page);
    return true;
  }
  const uint64_t stride = outBytes / uint64_t(ni.InImage.Line);
  if ((call & 3) == 0 && (outBytes > UINT32_MAX || stride > INT32_MAX)) {
    page->assign(1, 0);
    return true;
  }
  return false;
}

// The page buffer the record claims, filled from the input; empty when the claim is not run.
bool PageFor(const NIDATA& ni, const uint8_t* data, size_t size, std::vector<uint8_t>* page) {
  const uint64_t width = static_cast<uint32_t>(ni.InImage.Pixel),
                 height = static_cast<uint32_t>(ni.InImage.Line);
  const uint64_t pixels = width * height;
  if (pixels > UINT32_MAX) {
    page->assign(1, 0);
    return true;
  }
  if (pixels > kMaxPixels) return false;
  const size_t bytes = static_cast<size_t>((width + 7) / 8 * height);
  page->resize(bytes ? bytes : 1);
  FillRepeated(data, size, page);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordInput input = ReadRecordInput(data, size);
  const uint8_t* rest = input.rest;
  const size_t restSize = input.restSize;
  NIDATA& ni = input.ni;
  const uint8_t call = input.call;
  const bool background = (call & 64) != 0;
  const bool filter = background || (call & 32) != 0;
  std::vector<uint8_t> page;
  if (!(filter ? FilterPageFor(ni, call, rest, restSize, &page) : PageFor(ni, rest, restSize, &page)))
    return 0;
  uint8_t* out = nullptr;
  uint64_t pageBytes = 0, outBytes = 0;
  switch (call & 3) {
    case 1:
      // In place the page must hold the output's rows too.
      if (filter && FilterSizes(ni, &pageBytes, &outBytes) && page.size() < outBytes) page.resize(outBytes);
      out = page.data();
      break;
    case 2:
      if (filter) {
        const bool sized = FilterSizes(ni, &pageBytes, &outBytes);
        out = static_cast<uint8_t*>(AllocMemory(nullptr, sized ? static_cast<uint32_t>(outBytes) : 16u, 0));
      } else {
        out = static_cast<uint8_t*>(AllocMemory(nullptr, input.extra * 16u, 0));
      }
      break;
    default:
      break;
  }
  int32_t status = 0;
  auto run = background ? BackgroundProcess : filter ? DoFilter : DoDespeckle;
  run((call & 16) ? nullptr : page.data(), (call & 3) == 3 ? nullptr : &out, (call & 8) ? nullptr : &ni,
      nullptr, (call & 4) ? nullptr : &status);
  if (out != page.data()) FreeMemory(out);
  return 0;
}
