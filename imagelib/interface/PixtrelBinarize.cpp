// The binarisation exports: lThreshold, a gray or colour page to 1 bit by the fixed threshold
// (mode 0) or the dynamic threshold, optionally coded as G4.
#include <algorithm>
#include <cstring>
#include <new>

#include "BPstatistics.h"
#include "PixtrelExports.h"
#include "Public.h"
#include "lThreshold.h"

namespace {

// Scan-mode bits of the page kinds the export takes: gray, RGB, RGBX, XRGB.
constexpr uint8_t kPageKindBits = 0x02 | 0x04 | 0x08 | 0x10;
constexpr uint8_t kModeXrgb = 0x10;
constexpr uint8_t kScanModeBits = 0x7F;

struct Outcome {
  MSGOut result;
  int32_t status;
};

// The refusals, in the order the export makes them; the status 0 for a page that passes them.
Outcome CheckCall(const uint8_t* pSrc, uint8_t** ppDes, const NIDATA* pNi) {
  if (!pSrc) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  if (!pNi) return {ERR_BADVALUE, SS_NULLPOINTER};
  // The engines write through *ppDes: the host supplies the output buffer.
  if (!ppDes || !*ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  const NIInImage& in = pNi->InImage;
  const uint8_t mode = in.ScanMode & kScanModeBits;
  if (mode == 0 || mode == 1) return {ERR_BADVALUE, SS_MODEUNSUPPORTED};
  if (!(in.ScanMode & kPageKindBits)) return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  if (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32)
    return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  // A page that no allocator could hold, or of a negative size, is out of memory before anything
  // is read.
  if (in.Pixel < 0 || in.Line < 0 ||
      static_cast<uint64_t>(in.Pixel) * static_cast<uint64_t>(in.Line) > UINT32_MAX)
    return {ERR_LOWMEMORY, SS_LOWMEMORY};
  // Rows shorter than their pixels would be read past the host's buffer.
  if (in.Line > 0 && static_cast<int64_t>(in.Pixel) * (in.BitsPerPixel / 8) > in.BytesPerLine)
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  return {0, SS_SUCCESS};
}

// The page as packed rows of 1 byte (gray) or 3 bytes (colour) a pixel: the source itself when it
// is so already, else a copy (the colour bytes of 32-bit pixels by the scan mode). Null when the
// copy cannot be had.
const uint8_t* PackedRows(const uint8_t* pSrc, const NIDATA* pNi, uint8_t** pCopy) {
  const NIInImage& in = pNi->InImage;
  const int32_t bytes = in.BitsPerPixel == 8 ? 1 : 3;
  const size_t row = static_cast<size_t>(in.Pixel) * bytes;
  if (in.BitsPerPixel != 32 && static_cast<size_t>(in.BytesPerLine) == row) return pSrc;
  const uint64_t size = static_cast<uint64_t>(row) * static_cast<uint64_t>(in.Line);
  if (size > UINT32_MAX) return nullptr;
  *pCopy = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), 0));
  if (!*pCopy) return nullptr;
  const int32_t first = (in.BitsPerPixel == 32 && (in.ScanMode & kModeXrgb)) ? 1 : 0;
  for (int32_t y = 0; y < in.Line; ++y) {
    const uint8_t* s = pSrc + static_cast<ptrdiff_t>(y) * in.BytesPerLine;
    uint8_t* d = *pCopy + y * row;
    if (in.BitsPerPixel != 32) {
      memcpy(d, s, row);
      continue;
    }
    for (int32_t x = 0; x < in.Pixel; ++x, d += 3) memcpy(d, s + 4 * x + first, 3);
  }
  return *pCopy;
}

// Threshold mode 0: every pixel against BW.Threshold, gray pages by value, colour pages by
// BW.ColorFilter.
Outcome FixedThreshold(const uint8_t* pSrc, uint8_t* pDst, NIDATA* pNi) {
  NIInImage& in = pNi->InImage;
  NIOutBW& bw = pNi->OutImage.BW;
  if (bw.BytesPerLine == 0) bw.BytesPerLine = static_cast<uint16_t>(in.Pixel / 8);
  uint8_t* copy = nullptr;
  const uint8_t* rows = PackedRows(pSrc, pNi, &copy);
  if (!rows) return {ERR_LOWMEMORY, SS_LOWMEMORY};
  if (in.BitsPerPixel == 8)
    Gray2BW(pDst, rows, in.Line, in.Pixel, bw.BytesPerLine, bw.Threshold, bw.BackgroundColor);
  else
    Color2BW(pDst, rows, in.Line, in.Pixel * 3, bw.BytesPerLine, bw.Threshold, bw.BackgroundColor,
             bw.ColorFilter);
  FreeMemory(copy);
  pNi->OutImage.ImageWidth = bw.BytesPerLine * 8;
  pNi->OutImage.ImageHeight = in.Line;
  return {0, SS_SUCCESS};
}

Outcome Binarise(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  Outcome o{0, SS_SUCCESS};
  if (pNi->OutImage.BW.ThresholdMode == 0) {
    o = FixedThreshold(pSrc, *ppDes, pNi);
  } else {
    o.result = DynamicThreshold(*ppDes, pSrc, pNi, pNi->InImage.Line, &o.status, 0);
  }
  // Only a finished page is coded: the G4 coder replaces the host's buffer with the code.
  const uint8_t compression = pNi->OutImage.BW.Compression;
  if (o.result != 0 || (compression != kBPCompressionG4Tiff && compression != kBPCompressionG4Bare)) return o;
  // The size fields lie unaligned in the packed record: the coder reads copies.
  const int32_t width = pNi->OutImage.ImageWidth, height = pNi->OutImage.ImageHeight;
  o.result = SaveBWToG4Tiff(*ppDes, &width, &height, pNi->OutImage.BW.BytesPerLine, pNi->InImage.XRes,
                            pNi->InImage.YRes, pNi, ppDes);
  if (o.result != 0) o.status = o.result == ERR_LOWMEMORY ? SS_LOWMEMORY : SS_CONVERTFAILED;
  return o;
}

}  // namespace

MSGOut lThreshold(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  Outcome o = CheckCall(pSrc, ppDes, pNi);
  if (o.result == 0) {
    try {
      o = Binarise(pSrc, ppDes, pNi);
    } catch (const std::bad_alloc&) {
      o = {ERR_LOWMEMORY, SS_LOWMEMORY};
    } catch (...) {
      o = {ERR_UNKNOWN, SS_PROCESSFAILED};
    }
  }
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out=%d\n", PX_WHERE, o.result);
  return o.result;
}
