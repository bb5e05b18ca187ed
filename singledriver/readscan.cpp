// The single-model driver's ReadScan: the carry-over between calls, the blocks taken from the
// ring, and the crop of the host's area.
#include "readscan.h"

#include <cstring>

#include "apiprocess.h"
#include "debug.h"
#include "scanner.h"
#include "scanparameter.h"
#include "scanring.h"

uint32_t Imagestore = 0;
uint32_t finalsize = 0;

namespace {

enum : uint32_t { kAreaUnit = 300, kLowestCroppedResolution = 50 };

// Whether the host asked for less than the scanner's whole line: an area that starts right of the
// edge or is narrower (from 50 dpi on), or a line art line narrower than the area.
bool CropWanted() {
  const tagScanDimension& host = sacdimension;
  const bool area = host.Left != 0 || host.Width != FullDeviceWidth();
  return (area && host.XRes >= kLowestCroppedResolution) || (host.PixelNum != host.Width && bitBW);
}

// Hands over what the work block still holds, at most `*left` bytes.
void HandOver(uint8_t** out, uint32_t* left) {
  const uint32_t n = Imagestore < *left ? Imagestore : *left;
  if (n == 0) return;
  memcpy(*out, pBlockbuffer + finalsize - Imagestore, n);
  Imagestore -= n;
  *out += n;
  *left -= n;
}

int ReadScanBody(uint8_t* buffer, uint32_t length) {
  if (length && !RecordGiven(buffer)) return 0;
  uint8_t* out = buffer;
  uint32_t left = length;
  for (;;) {
    HandOver(&out, &left);
    if (left == 0) return 1;
    uint32_t bytes = 0;
    if (!pBlockbuffer || !GetOriginalData(pBlockbuffer, &bytes)) {
      // A scan that ended on the scanner's condition (a jam, a cover open) keeps its code.
      if (!bScanFailedBySense) gErrCode = kErrNoMoreData;
      return 0;
    }
    const uint32_t bytesPerLine = static_cast<uint32_t>(dwBytesperline);
    WorkBlock block{pBlockbuffer, bytes, bytesPerLine ? bytes / bytesPerLine : 0, gSaveScanParameter.PixelNum,
                    bytesPerLine};
    Imagestore = finalsize = ProcessBlock(&block);
  }
}

}  // namespace

void CropBlock(WorkBlock* block) {
  const tagScanParameter& device = gSaveScanParameter;
  const uint32_t bytesPerPixel = device.BitPerPixel / 8;
  if (!CropWanted() || device.BitPerPixel % 8 != 0 || bytesPerPixel == 0) return;
  const uint32_t pixels = block->bytesPerLine / bytesPerPixel;
  const uint32_t resolution = device.XRes;
  const tagScanDimension& host = sacdimension;
  // The area at the scanner's resolution; one that reaches past the scanner's line is cut at its
  // end.
  uint32_t start = resolution * host.Left / kAreaUnit;
  uint32_t width = host.XRes ? uint32_t{host.PixelNum} * resolution / host.XRes : pixels;
  if (start > pixels) start = pixels;
  if (width > pixels - start) width = pixels - start;
  const uint32_t keep = width * bytesPerPixel;
  for (uint32_t y = 0; y < block->lines; ++y)
    memmove(block->data + size_t{y} * keep,
            block->data + size_t{y} * block->bytesPerLine + start * bytesPerPixel, keep);
  block->width = width;
  block->bytesPerLine = keep;
  block->bytes = block->lines * keep;
  bitCrop = 1;
}

uint32_t ProcessBlock(WorkBlock* block) {
  CropBlock(block);
  // The correction filters of two models, the scaler to the host's resolution and the conversions
  // to grey, one channel, halftone or line art follow here, each in place in the work block.
  return block->bytes;
}

void ReleaseReadPathState() {}

ZELK_EXPORT int ReadScan(void*, uint8_t* buffer, uint32_t length) {
  LogIn("ReadScan");
  int result = 0;
  try {
    result = ReadScanBody(buffer, length);
  } catch (...) {
    gErrCode = kErrOutOfMemory;
  }
  if (result) LogPrintf(kFunctionLog, 2, "Out  %d : ReadScan : %d", result, static_cast<int>(length));
  return result;
}
