// Fuzz entry for the JPEG page crop exports (JpegCrop, JpegCropCont): an arbitrary record and call
// shape, JFIF strips (truncated, damaged, oversized) or a raw page sized from what the record
// claims, the strips added, the output fetched strip by strip, and the slot given back.
//   bytes 0-240  the NIDATA record (missing bytes are zero)
//   byte 241     the call: bit 0 JpegCropCont, bit 1 the last strip comes with the output pointer,
//                bit 2 no status word, bit 3 a request (JpegCropCont: the last JPEG strip, or the
//                raw page's lines), bit 4 no size or strip-height pointers, bit 5 the crop engine
//                played by a copying stand-in (else its "not supported" entries)
//   byte 242     strips of a raw page (1-4); the request's raw lines
//   the rest     JPEG input: strips of [2-byte little-endian length][bytes]; raw input: the page's
//                bytes, repeated to fill its buffer
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../RecordInput.h"
#include "JPGJpegLib.h"
#include "JPGPXJpegCrop.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

constexpr int64_t kMaxPixels = 1 << 20;
constexpr int kMaxStrips = 4;
constexpr int kMaxFetches = 6;

// The stand-in crop engine: the page copied into the output kind's layout (a crop of nothing).
MSGOut CopyPage(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, int32_t extra, const uint8_t* more) {
  const NIInImage& in = ni->InImage;
  const int64_t bits = in.BitsPerPixel == 8 ? 8 : in.BitsPerPixel == 32 ? 32 : 24;
  const int64_t stride = std::max<int64_t>(in.BytesPerLine, (int64_t(in.Pixel) * bits + 7) / 8);
  const int64_t height = int64_t(in.Line) + (more ? extra : 0);
  const int64_t kind = ni->OutImage.OutMode & 0x7F;
  const int64_t outBytes = bits == 8 ? 1 : kind == 8 || kind == 16 ? 4 : 3;
  const int64_t size = int64_t(in.Pixel) * height * outBytes;
  if (in.Pixel < 1 || in.Line < 1 || size > (1 << 26)) return ERR_BADVALUE;
  if (!*ppDes) *ppDes = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(size), 0x40));
  if (!*ppDes) return ERR_LOWMEMORY;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = y < in.Line ? src + y * stride : more + (y - in.Line) * stride;
    for (int64_t x = 0; x < in.Pixel; ++x)
      for (int64_t c = 0; c < outBytes && c < bits / 8; ++c)
        (*ppDes)[(y * in.Pixel + x) * outBytes + c] = row[x * (bits / 8) + c];
  }
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = static_cast<int32_t>(height);
  return 0;
}

MSGOut StandInCrop(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, void*, int32_t* pStatus) {
  if (pStatus) *pStatus = 0;
  return CopyPage(src, ppDes, ni, 0, nullptr);
}
MSGOut StandInCropCont(const uint8_t*, uint8_t**, NIDATA* ni, float*, int32_t* pStatus, int32_t* plLines) {
  if (pStatus) *pStatus = 0;
  *plLines = ni->InImage.Line % 37;
  return 0;
}
MSGOut StandInCropContImage(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, const uint8_t* request,
                            int32_t* pStatus, int32_t lines) {
  if (pStatus) *pStatus = 0;
  return CopyPage(src, ppDes, ni, lines, request);
}
MSGOut StandInEdgeCleanup(const uint8_t*, uint8_t**, NIDATA*, void*, int32_t* pStatus) {
  if (pStatus) *pStatus = 0;
  return 0;
}

// The JPEG strips of the input; false when one claims more than kMaxPixels (not run).
bool SplitStrips(const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>* strips) {
  size_t at = 0;
  while (at + 2 <= size && static_cast<int>(strips->size()) < kMaxStrips) {
    const size_t length = data[at] | (size_t(data[at + 1]) << 8);
    at += 2;
    const size_t n = length < size - at ? length : size - at;
    strips->emplace_back(data + at, data + at + n);
    at += n;
    int32_t bits = 0, w = 0, h = 0, status = 0;
    if (n > 0 &&
        jpgGetJFIFImageInfo(strips->back().data(), static_cast<uint32_t>(n), &bits, &w, &h, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, &status) == 0 &&
        int64_t(w) * h > kMaxPixels)
      return false;
  }
  return true;
}

// The raw page buffer the record claims, filled from the input; false when it is not run.
bool RawPage(const NIDATA& ni, const uint8_t* data, size_t size, std::vector<uint8_t>* page) {
  const NIInImage& in = ni.InImage;
  if (in.Pixel < 1 || in.Line < 1) {
    page->assign(16, 0);
    return true;
  }
  if (int64_t(in.Pixel) * in.Line > kMaxPixels) return false;
  const uint64_t bits = in.BitsPerPixel, row = (uint64_t(in.Pixel) * bits + 7) / 8;
  const uint64_t stride =
      in.BytesPerLine > 0 && uint64_t(in.BytesPerLine) > row ? uint64_t(in.BytesPerLine) : row;
  const uint64_t bytes =
      (uint64_t(in.YOffset) + in.Line) * stride + (uint64_t(in.XOffset) * bits + 7) / 8 + 8;
  if (bytes > (64u << 20)) return false;
  page->resize(static_cast<size_t>(bytes));
  FillRepeated(data, size, page);
  return true;
}

struct Shape {
  bool cont, outputWithLast, noStatus, request, noSizes, engine;
};

// One call; the output (always a new block: a given one must hold an output of unknown size) freed.
MSGOut Call(const Shape& s, const uint8_t* src, uint32_t srcSize, bool withOutput, NIDATA* ni,
            const uint8_t* request, uint32_t requestSize, int32_t requestLines, int32_t* status) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t strip = 0;
  uint32_t* pSize = s.noSizes ? nullptr : &size;
  int32_t* pStrip = s.noSizes ? nullptr : &strip;
  int32_t* pStatus = s.noStatus ? nullptr : status;
  const MSGOut result = s.cont
                            ? JpegCropCont(src, withOutput ? &out : nullptr, ni, pSize, pStatus, srcSize,
                                           request, requestSize, requestLines, pStrip)
                            : JpegCrop(src, withOutput ? &out : nullptr, ni, pSize, pStatus, srcSize, pStrip);
  FreeMemory(out);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordInput input = ReadRecordInput(data, size);
  NIDATA& ni = input.ni;
  const uint8_t c = input.call, extra = input.extra;
  const Shape s{(c & 1) != 0, (c & 2) != 0, (c & 4) != 0, (c & 8) != 0, (c & 16) != 0, (c & 32) != 0};
  const bool jpegIn = (ni.InImage.ScanMode & 0x80) != 0;
  std::vector<std::vector<uint8_t>> strips;
  std::vector<uint8_t> page;
  if (jpegIn ? !SplitStrips(input.rest, input.restSize, &strips)
             : !RawPage(ni, input.rest, input.restSize, &page))
    return 0;
  if (!jpegIn) strips.assign(1 + extra % kMaxStrips, std::vector<uint8_t>());
  if (strips.empty()) strips.emplace_back();
  const uint8_t* request = nullptr;
  uint32_t requestSize = 0;
  int32_t requestLines = 0;
  std::vector<uint8_t> requestStrip;
  if (s.request && jpegIn && strips.size() > 1) {
    requestStrip.swap(strips.back());
    strips.pop_back();
    request = requestStrip.data(), requestSize = static_cast<uint32_t>(requestStrip.size());
  } else if (s.request && !jpegIn) {
    request = page.data(), requestLines = extra % 64;
    requestLines = requestLines < ni.InImage.Line ? requestLines : 0;
  }
  if (s.engine) {
    gJPGCropCalls.DeskewCrop = StandInCrop;
    gJPGCropCalls.DeskewCropCont = StandInCropCont;
    gJPGCropCalls.GetDeskewCropContImage = StandInCropContImage;
    gJPGCropCalls.EdgeCleanup = StandInEdgeCleanup;
  }
  int32_t status = 0;
  MSGOut result = 0;
  for (size_t i = 0; i < strips.size() && result >= 0; ++i) {
    const bool last = i + 1 == strips.size();
    const uint8_t* src = jpegIn ? strips[i].data() : page.data();
    const uint32_t srcSize = jpegIn ? static_cast<uint32_t>(strips[i].size()) : 0;
    if (jpegIn && srcSize == 0) continue;
    result =
        Call(s, src, srcSize, last && s.outputWithLast, &ni, request, requestSize, requestLines, &status);
  }
  for (int k = 0; k < kMaxFetches && result >= 0 && (k == 0 || status == SS_MORESTRIPS); ++k)
    result = Call(s, nullptr, 0, true, &ni, request, requestSize, requestLines, &status);
  // The page's slot given back by the reset form; every input then starts with every slot free.
  Shape reset = s;
  reset.noStatus = false;
  Call(reset, nullptr, 0, false, &ni, nullptr, 0, 0, &status);
  gJPGCropCalls = jpgCropDefaultCalls();
  jpgPXReset(nullptr, 1);
  jpgReset(nullptr, 1);
  return 0;
}
