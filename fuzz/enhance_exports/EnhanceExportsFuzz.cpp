// Fuzz entry for the enhancement exports (DoDespeckle): arbitrary record bytes and call shapes,
// with the page buffer sized from what the record claims, as a host sizes it.
//   bytes 0-240  the NIDATA record (missing bytes are zero)
//   byte 241     the call: bits 0-1 the output pointer (0 null, 1 the source, 2 a library block,
//                3 no output pointer), bit 2 no status word, bit 3 no record, bit 4 no source
//   byte 242     the library block's size in 16-byte units
//   the rest     the page's bytes, repeated to fill its buffer
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PixtrelExports.h"
#include "Public.h"

namespace {

constexpr size_t kHeaderSize = sizeof(NIDATA) + 2;
// Pages up to a megapixel are run; larger claims only when no allocator could hold them, which
// the export refuses before it reads the page.
constexpr uint64_t kMaxPixels = 1u << 20;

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
  for (size_t i = 0; i < page->size(); ++i) (*page)[i] = size ? data[i % size] : 0;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  if (size) memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
  const uint8_t* rest = size > kHeaderSize ? data + kHeaderSize : data;
  const size_t restSize = size > kHeaderSize ? size - kHeaderSize : 0;
  NIDATA ni;
  memcpy(&ni, header, sizeof ni);
  const uint8_t call = header[sizeof ni];
  std::vector<uint8_t> page;
  if (!PageFor(ni, rest, restSize, &page)) return 0;
  uint8_t* out = nullptr;
  switch (call & 3) {
    case 1:
      out = page.data();
      break;
    case 2:
      out = static_cast<uint8_t*>(AllocMemory(nullptr, header[sizeof ni + 1] * 16u, 0));
      break;
    default:
      break;
  }
  int32_t status = 0;
  DoDespeckle((call & 16) ? nullptr : page.data(), (call & 3) == 3 ? nullptr : &out,
              (call & 8) ? nullptr : &ni, nullptr, (call & 4) ? nullptr : &status);
  if (out != page.data()) FreeMemory(out);
  return 0;
}
