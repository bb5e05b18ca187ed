// The single-model driver's ReadScan: the carry-over between calls, the blocks taken from the
// ring, and each block's road: the crop of the host's area, the correction filters of two models,
// the scaler to the host's resolution and the conversions of the host's mode.
#include "readscan.h"

#include <cstring>
#include <new>

#include "apiprocess.h"
#include "conversions.h"
#include "debug.h"
#include "filters.h"
#include "scaler.h"
#include "scanner.h"
#include "scanparameter.h"
#include "scanring.h"

uint32_t Imagestore = 0;
uint32_t finalsize = 0;

namespace {

enum : uint32_t {
  kAreaUnit = 300,
  kLowestCroppedResolution = 50,
  kFilteredResolution = 300,  // the host resolution the correction filters serve
  kScannerLow = 300,          // the scanner's two resolutions: no scaling at these
  kScannerHigh = 600,
  kHighestFilteredDevice = 1200,
  kWidthOnlyModel = 1,  // the model type whose scaler keeps the line count
  kWidthOnlyFrom = 50,  // ... from this host resolution on
  kColourBytes = 3,
};
enum : uint8_t { kDeviceColour = 4 };

// The page line number of the next bi-level line (the halftone matrix row), and the scaler's
// output buffer (the work block's size), both for the scan that runs.
uint64_t gBilevelLine = 0;
uint8_t* gScaleBuffer = nullptr;

// The two models whose colour lines get the correction filters, by the INQUIRY product id (its
// first six bytes, the NUL included).
bool FilteredModel() {
  static const char kModels[][6] = {{'T', 'e', 'l', 'a', 's', 0}, {'D', 'e', 'n', 'u', 'l', 0}};
  for (const auto& model : kModels)
    if (memcmp(MyInquiryData + 16, model, sizeof model) == 0) return true;
  return false;
}

bool FiltersWanted() {
  return FilteredModel() && sacdimension.XRes == kFilteredResolution &&
         gSaveScanParameter.ScanMode == kDeviceColour;
}

bool ScaleWanted() {
  return sacdimension.XRes != kScannerLow && sacdimension.XRes != kScannerHigh && sacdimension.XRes != 0;
}

bool WidthOnlyScale() { return gModelType == kWidthOnlyModel && sacdimension.XRes >= kWidthOnlyFrom; }

// Scales the block to the host's resolution through the scale buffer and back into the block.
void ScaleBlock(WorkBlock* block) {
  if (!gScaleBuffer && !(gScaleBuffer = static_cast<uint8_t*>(ScanBufferAlloc(WorkBlockBytes()))))
    throw std::bad_alloc();
  const tagScanParameter& device = gSaveScanParameter;
  const uint32_t pixels = sacdimension.PixelNum,
                 bytesPerPixel = device.BitPerPixel >= 8 ? device.BitPerPixel / 8u : 1u;
  const double ratio = sacdimension.scale;
  const int width = static_cast<int>(block->width), lines = static_cast<int>(block->lines);
  const int out =
      WidthOnlyScale()
          ? ScaleProcessEx(block->data, width, lines, gScaleBuffer, pixels, ratio, 1.0, device.BitPerPixel)
          : ScaleProcess(block->data, width, lines, gScaleBuffer, pixels, ratio, ratio, device.BitPerPixel);
  block->width = pixels;
  block->lines = static_cast<uint32_t>(out);
  block->bytesPerLine = pixels * bytesPerPixel;
  block->bytes = block->lines * block->bytesPerLine;
  memcpy(block->data, gScaleBuffer, block->bytes);
}

// The host's mode: gray or one channel from the colour lines, then halftone or line art from
// the gray, host PixelNum / 8 bytes a bi-level line.
void ConvertBlock(WorkBlock* block) {
  const tagScanParameter& device = gSaveScanParameter;
  if (device.BitPerPixel != 24 || (!bitTrueGray && !bitOneChanelGray)) return;
  if (bitTrueGray)
    ColortoGray(block->data, block->width, block->lines);
  else
    ColortoOneChannelGray(block->data, block->width, block->lines, device.ColorFilter);
  block->bytesPerLine = block->width;
  block->bytes = block->lines * block->width;
  if (!bitHafltone && !bitBW) return;
  const uint32_t outBytes = sacdimension.PixelNum / 8u;
  if (bitHafltone)
    TransferGrayToHalftone(block->data, block->width, block->lines, outBytes, device.HTPatternNo,
                           gBilevelLine);
  else
    GrayToLineart(block->data, block->width, block->lines, outBytes, kLineartThreshold);
  gBilevelLine += block->lines;
  block->width = outBytes * 8;
  block->bytesPerLine = outBytes;
  block->bytes = block->lines * outBytes;
}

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
  if (FiltersWanted() && gSaveScanParameter.BitPerPixel == 24)
    RunCorrectionFilters(block->data, block->width, block->lines);
  if (ScaleWanted()) ScaleBlock(block);
  ConvertBlock(block);
  return block->bytes;
}

size_t WorkBlockBytes() {
  const tagScanParameter& device = gSaveScanParameter;
  const tagScanDimension& host = sacdimension;
  size_t lines = Bufferline, lineBytes = static_cast<size_t>(dwBytesperline);
  if (ScaleWanted()) {
    const size_t scaled = MostScaledLines(Bufferline, host.scale);
    if (scaled > lines) lines = scaled;
    const size_t bytesPerPixel = device.BitPerPixel >= 8 ? device.BitPerPixel / 8u : 1u;
    if (size_t{host.PixelNum} * bytesPerPixel > lineBytes) lineBytes = size_t{host.PixelNum} * bytesPerPixel;
  }
  if ((bitBW || bitHafltone) && size_t{host.PixelNum} / 8 > lineBytes) lineBytes = host.PixelNum / 8u;
  return lines * lineBytes;
}

void ReleaseReadPathState() {
  const tagScanParameter& device = gSaveScanParameter;
  const uint16_t host = sacdimension.XRes;
  if (host != kScannerLow && host != kScannerHigh) ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  if (device.XRes < kHighestFilteredDevice && device.ScanMode == kDeviceColour && host == kFilteredResolution)
    ReleaseCorrectionFilters();
  ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  ScanBufferFree(gScaleBuffer);
  gScaleBuffer = nullptr;
  gBilevelLine = 0;
}

void ResetReadPathState() {
  ScaleProcess(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  ScaleProcessEx(nullptr, 0, 0, nullptr, 0, 0, 0, 0);
  ReleaseCorrectionFilters();
  ScanBufferFree(gScaleBuffer);
  gScaleBuffer = nullptr;
  gBilevelLine = 0;
}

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
