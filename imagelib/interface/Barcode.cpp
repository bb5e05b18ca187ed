// BarcodeDetection and its bridge to an outside barcode engine: the request's checks, the page as a
// bottom-up device-independent bitmap for the engine, and the engine's results as the host's list.
#include "Barcode.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "PixtrelExports.h"
#include "Public.h"

namespace {

std::atomic<PXBarcodeEngine> gBarcodeEngine{nullptr};

constexpr uint32_t kInfoHeaderSize = 40;
constexpr int32_t kEngineOption = 240;
// Scan-mode bits of the colour layouts, which have no palette.
constexpr uint8_t kColourModeBits = 0x04 | 0x08 | 0x10;

void Put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Pixels per metre of a resolution in dpi, as the bitmap header holds it.
uint32_t PerMetre(uint16_t dpi) { return static_cast<uint32_t>(dpi * 39.37 + 0.5); }

// The bitmap's layout: rows of the source's line length rounded up to 4 bytes, a palette unless
// the scan mode names a colour layout (4 << bits bytes), all in 64 bits.
struct DibLayout {
  uint64_t stride, palette, total;
};

DibLayout DibLayoutOf(const NIInImage& in) {
  DibLayout d;
  d.stride = (uint64_t(uint32_t(in.BytesPerLine)) + 3) & ~uint64_t{3};
  // From 30 bits on the palette alone is beyond the allocator's 32-bit sizes.
  d.palette = (in.ScanMode & kColourModeBits) ? 0
              : in.BitsPerPixel < 30          ? uint64_t{4} << in.BitsPerPixel
                                              : uint64_t{1} << 40;
  d.total = kInfoHeaderSize + d.palette + d.stride * uint64_t(uint32_t(in.Line));
  return d;
}

void WriteDibHeader(uint8_t* dib, const NIInImage& in, const DibLayout& d) {
  Put32(dib, kInfoHeaderSize);
  Put32(dib + 4, static_cast<uint32_t>(in.Pixel));
  Put32(dib + 8, static_cast<uint32_t>(in.Line));
  Put16(dib + 12, 1);
  Put16(dib + 14, in.BitsPerPixel);
  Put32(dib + 16, 0);
  Put32(dib + 20, static_cast<uint32_t>(d.stride * uint64_t(uint32_t(in.Line))));
  Put32(dib + 24, PerMetre(in.XRes));
  Put32(dib + 28, PerMetre(in.YRes));
  Put32(dib + 32, in.BitsPerPixel == 8 ? 256 : in.BitsPerPixel == 1 ? 2 : 0);
  Put32(dib + 36, in.BitsPerPixel == 1 ? 2 : 0);
  uint8_t* palette = dib + kInfoHeaderSize;
  if (d.palette == 0) return;
  if (in.BitsPerPixel == 8) {
    for (int i = 0; i < 256; ++i)
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
  } else if (in.BitsPerPixel == 1) {
    palette[4] = palette[5] = palette[6] = 255;  // entry 0 black, entry 1 white
  }
}

// Source row r as bitmap row Line - 1 - r: 8- and 1-bit rows byte for byte, 24-bit rows with each
// pixel's bytes reversed (R, G, B to B, G, R); other depths leave the pixels zero.
void WriteDibRows(uint8_t* pixels, const uint8_t* pSrc, const NIInImage& in, const DibLayout& d) {
  if (in.BitsPerPixel != 8 && in.BitsPerPixel != 1 && in.BitsPerPixel != 24) return;
  for (int64_t r = 0; r < in.Line; ++r) {
    const uint8_t* from = pSrc + r * in.BytesPerLine;
    uint8_t* to = pixels + (in.Line - 1 - r) * static_cast<int64_t>(d.stride);
    if (in.BitsPerPixel != 24) {
      memcpy(to, from, static_cast<size_t>(in.BytesPerLine));
      continue;
    }
    for (int64_t x = 0; x < in.Pixel; ++x, from += 3, to += 3)
      to[0] = from[2], to[1] = from[1], to[2] = from[0];
  }
}

// A float coordinate truncated toward zero; values beyond 32 bits are held at its ends, NaN is 0.
int32_t Truncated(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(v);
}

float GetFloat(const uint8_t* p) {
  const uint32_t bits = Get32(p);
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// One engine record into r (its text a new zero-filled block); returns the record's end, or null
// when the text cannot be allocated.
const uint8_t* ConvertRecord(const uint8_t* p, BarcodeResult* r) {
  r->type = static_cast<int32_t>(Get32(p));
  const uint32_t n = Get32(p + 4);
  const uint8_t* text = p + 8;
  p = text + n;
  r->text = n < UINT32_MAX ? static_cast<char*>(AllocMemory(nullptr, n + 1, kPXAllocZero)) : nullptr;
  if (!r->text) return nullptr;
  memcpy(r->text, text, n);
  const int32_t points = static_cast<int32_t>(Get32(p));
  p += 4;
  for (int32_t i = 0; i < points; ++i, p += 8) {
    const int32_t px = Truncated(GetFloat(p)), py = Truncated(GetFloat(p + 4));
    if (i == 0) {
      r->x = px, r->y = py;
    } else if (px == r->x) {
      r->height = static_cast<int32_t>(uint32_t(py) - uint32_t(r->y));
      if (py == r->y) r->width = 0;
    } else if (py == r->y) {
      r->width = static_cast<int32_t>(uint32_t(px) - uint32_t(r->x));
    }
  }
  return p;
}

void FreeTexts(BarcodeResult* records, int32_t count) {
  for (int32_t i = 0; i < count; ++i) FreeMemory(records[i].text);
}

// The engine's result block as the host's list in *ppDes (grown from what it holds). The records
// are made first in a block of their own, so that a failure leaves *ppDes as it was.
PXEngineOutcome ConvertResults(const uint8_t* block, uint8_t** ppDes) {
  const int32_t claimed = static_cast<int32_t>(Get32(block));
  const int32_t count = claimed > 0 ? claimed : 0;
  const uint64_t listSize = offsetof(BarcodeResultList, results) + uint64_t(count) * sizeof(BarcodeResult);
  if (listSize > UINT32_MAX) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  auto* records = static_cast<BarcodeResult*>(
      count ? AllocMemory(nullptr, static_cast<uint32_t>(count * sizeof(BarcodeResult)), kPXAllocZero)
            : nullptr);
  if (count && !records) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  const uint8_t* p = block + 4;
  for (int32_t i = 0; i < count; ++i) {
    p = ConvertRecord(p, &records[i]);
    if (!p) {
      FreeTexts(records, i);
      FreeMemory(records);
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    }
  }
  auto* list =
      static_cast<BarcodeResultList*>(AllocMemory(*ppDes, static_cast<uint32_t>(listSize), kPXAllocZero));
  if (!list) {
    FreeTexts(records, count);
    FreeMemory(records);
    return {ERR_LOWMEMORY, SS_LOWMEMORY};
  }
  *ppDes = reinterpret_cast<uint8_t*>(list);
  list->count = count;
  BarcodeResult* results = list->results;
  if (count) memcpy(results, records, count * sizeof(BarcodeResult));
  FreeMemory(records);
  for (int32_t i = 0; i < count; ++i) {
    const BarcodeResult& r = results[i];
    LogMessage(1, "", "", "Barcode result: %d : %s, (%d, %d), width:%d, high:%d\n", r.type, r.text, r.x, r.y,
               r.width, r.height);
  }
  return {0, SS_SUCCESS};
}

// The bitmap of the page for the engine, the engine's call, and its results as the host's list.
PXEngineOutcome RunEngine(PXBarcodeEngine engine, const uint8_t* pSrc, uint8_t** ppDes, const NIInImage& in,
                          const BarcodeRegion& region) {
  // Rows shorter than their pixels, or no rows at all, make no bitmap.
  if (in.Pixel <= 0 || in.Line <= 0 ||
      int64_t{in.BytesPerLine} < (int64_t{in.Pixel} * in.BitsPerPixel + 7) / 8)
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  const DibLayout layout = DibLayoutOf(in);
  auto* dib =
      layout.total <= UINT32_MAX
          ? static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(layout.total), kPXAllocZero))
          : nullptr;
  if (!dib) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  WriteDibHeader(dib, in, layout);
  WriteDibRows(dib + kInfoHeaderSize + layout.palette, pSrc, in, layout);
  uint32_t size = static_cast<uint32_t>(layout.total);
  // The rectangle's right and bottom edges wrap as the 32-bit sums they are.
  const int32_t right = static_cast<int32_t>(uint32_t(region.X) + uint32_t(region.Pixel));
  const int32_t bottom = static_cast<int32_t>(uint32_t(region.Y) + uint32_t(region.Line));
  void* block =
      engine(dib, size, 0, region.X, region.Y, right, bottom, region.Type, &size, kEngineOption, "", "");
  FreeMemory(dib);
  if (!block) return {0, SS_SUCCESS};
  const PXEngineOutcome o = ConvertResults(static_cast<const uint8_t*>(block), ppDes);
  FreeMemory(block);
  return o;
}

PXEngineOutcome Bridge(const uint8_t* pSrc, uint8_t** ppDes, const NIInImage& in,
                       const BarcodeRegion& region) {
  LogMessage(1, "", "", "[%s:%d] In\n", __FILE_NAME__, __LINE__);
  LogMessage(1, "", "", "[line:%d] Recognize Barcode : Type=%d, X=%d, Y=%d, Pixel=%d, Line=%d, Param=%d\n",
             __LINE__, region.Type, region.X, region.Y, region.Pixel, region.Line, region.Param);
  DumpDebugImage(0, pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode, in.XRes, in.YRes,
                 "barcode_in.tif");
  const PXBarcodeEngine engine = gBarcodeEngine.load();
  const PXEngineOutcome o =
      engine ? RunEngine(engine, pSrc, ppDes, in, region) : PXEngineOutcome{0, SS_SUCCESS};
  LogMessage(1, "", "", "[%s:%d] out \n\n", __FILE_NAME__, __LINE__);
  return o;
}

// The request's checks, in their order, and the bridge.
PXEngineOutcome DetectionBody(const uint8_t* pSrc, uint8_t** ppDes, const NIDATA* pNi,
                              const BarcodeRegion* pRegion, const int32_t* pStatus) {
  if (!pStatus) return {ERR_BADVALUE, SS_NULLPOINTER};
  if (!pSrc) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  if (!pNi || !pRegion) return {ERR_BADVALUE, SS_NULLPOINTER};
  const NIInImage& in = pNi->InImage;
  // Compared as unsigned numbers: -1 skips a check, any other negative value exceeds every page.
  if ((pRegion->Pixel != -1 && uint32_t(pRegion->Pixel) > uint32_t(in.Pixel)) ||
      (pRegion->Line != -1 && uint32_t(pRegion->Line) > uint32_t(in.Line)))
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  if (gBarcodeEngine.load() && !ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  return Bridge(pSrc, ppDes, in, *pRegion);
}

}  // namespace

void PXSetBarcodeEngine(PXBarcodeEngine engine) { gBarcodeEngine.store(engine); }

MSGOut BarcodeDetection(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, BarcodeRegion* pRegion,
                        int32_t* pStatus) {
  LogMessage(1, "", "", "[%s:%d] %s in\n", PX_WHERE);
  const PXEngineOutcome o = PXGuardedCall<PXEngineOutcome>(
      [&] { return DetectionBody(pSrc, ppDes, pNi, pRegion, pStatus); }, SS_LOWMEMORY, SS_ILLEGALDATA);
  if (pStatus) *pStatus = o.status;
  LogMessage(1, "", "", "[%s:%d] %s out\n", PX_WHERE);
  return o.result;
}
