// blank_page2: the argument checks, the choice of method, the whole G4-size method (small pages
// by their pixel counts, larger ones by statistics2), and the histogram method's three stages.
#include "BPblankmain.h"

#include <cstdio>
#include <cstring>

#include "BPblankshared.h"
#include "BPstatistics.h"
#include "Interface.h"
#include "Public.h"

std::atomic<int32_t> gBPDumpCounter{0};
std::atomic<uint32_t> gBPMeasureCalls{0};

namespace {

constexpr uint32_t kLogExit = 2;
constexpr uint32_t kLogDetail = 8;
constexpr char kFunction[] = "blank_page2";

// Every exit of the G4-size method is preceded by the time since the call began.
void LogTimeSince(int32_t startMs) {
  int32_t nowMs = 0;
  GetTimeMs(&nowMs);
  LogMessage(kPXLogTime, "", "", "[%s:%d] Time= %ld ms \n", kBPSource, __LINE__,
             static_cast<long>(nowMs - startMs));
}

int32_t ExitG4(int32_t startMs, const char* format, int32_t result) {
  LogTimeSince(startMs);
  LogMessage(kLogExit, "", "", format, kBPSource, __LINE__, kFunction);
  return result;
}

void DumpName(char* name, size_t size, const char* base, int32_t dumpNumber) {
  snprintf(name, size, "%s_%d.tif", base, dumpNumber);
}

// The input as it came: 1-bit rows of BytesPerLine bytes, 8-bit rows, or 24-bit rows (the first
// three bytes of each 32-bit pixel's worth of row). Kinds the library does not know are not
// dumped: their buffer's size is unknown.
void DumpInput(const BlankPageInput& in, int32_t dumpNumber) {
  int32_t bytesPerLine = 0, kind = 0;
  switch (in.Mode) {
    case kBPModeBW:
      if (in.BytesPerLine < bpRowBytesRead(in.Mode, 0, in.Width)) return;
      bytesPerLine = in.BytesPerLine, kind = 1;
      break;
    case kBPModeGray:
      bytesPerLine = in.Width, kind = 2;
      break;
    case kBPModeRGB:
    case kBPModeColor32:
      bytesPerLine = static_cast<int32_t>(24LL * in.Width / 8), kind = 4;
      break;
    default:
      return;
  }
  char name[48];
  DumpName(name, sizeof name, "BPInput", dumpNumber);
  DumpDebugImage(0, in.pData, in.Width, in.Height, bytesPerLine, kind, in.XRes, in.XRes, name);
}

// ---- G4-size method ----

// floor(2 x TH x Width x Height) / 100, the product in double; the whole page for TH 1.
uint64_t SmallPageThreshold(const BlankPageInput& in) {
  const uint64_t pixels = static_cast<uint64_t>(in.Width) * static_cast<uint64_t>(in.Height);
  if (in.TH == 1.0) return pixels;
  const double product = 2.0 * in.TH * in.Width * in.Height;
  if (!(product > 0.0)) return 0;
  return (product >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(product)) / 100;
}

// The 0/1 array of a small page (1 for a set bit or a value above 128), or false without memory.
// A 1-bit page with padded rows is packed first, since the converter reads rows of
// (Width + 7) / 8 bytes.
bool SmallPageArray(const BlankPageInput& in, uint8_t*** pRows) {
  switch (in.Mode) {
    case kBPModeGray:
      return Gray2BinArray(in.pData, in.Width, in.Height, 1, 1, 128, pRows) != 0;
    case kBPModeRGB:
      return Color2BinArray(in.pData, in.Width, in.Height, 1, 1, 128, pRows) != 0;
    default:
      break;
  }
  const int32_t packed = (in.Width + 7) / 8;
  if (in.BytesPerLine == packed) return BW2BinArray(in.pData, in.Width, in.Height, 1, 1, pRows) != 0;
  const uint64_t size = static_cast<uint64_t>(packed) * static_cast<uint64_t>(in.Height);
  if (size > UINT32_MAX) return false;
  uint8_t* copy = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(size), kPXAllocZero));
  if (!copy) return false;
  for (int32_t y = 0; y < in.Height; ++y)
    memcpy(copy + static_cast<size_t>(y) * packed, in.pData + static_cast<size_t>(y) * in.BytesPerLine,
           static_cast<size_t>(packed));
  const bool ok = BW2BinArray(copy, in.Width, in.Height, 1, 1, pRows) != 0;
  FreeMemory(copy);
  return ok;
}

int32_t SmallPageDecision(const BlankPageInput& in, int32_t dumpNumber, int32_t startMs) {
  const uint64_t rthreshold = SmallPageThreshold(in);
  LogMessage(kLogDetail, "", "", "[%s:%d] SmallSize: rthreshold=%d\n", kBPSource, __LINE__,
             static_cast<int32_t>(rthreshold));
  if (in.Mode != kBPModeBW && in.Mode != kBPModeGray && in.Mode != kBPModeRGB)
    return ExitG4(startMs, "<=[%s:%d] %s out(Mode Err)\n", kBPModeError);
  uint8_t** rows = nullptr;
  if (!SmallPageArray(in, &rows)) return ExitG4(startMs, "<=[%s:%d] %s out(OutofMemory)\n", kBPNoMemory);

  char name[48];
  DumpName(name, sizeof name, "BPBWGray2", dumpNumber);
  DumpDebugImage2D(0, rows, in.Width, in.Height, in.Width, 2, in.XRes, in.XRes, name);
  int32_t sumStartMs = 0;
  GetTimeMs(&sumStartMs);
  uint32_t count = 0;
  for (int32_t y = 0; y < in.Height; ++y)
    for (int32_t x = 0; x < in.Width; ++x) count += rows[y][x];
  LogTimeSince(sumStartMs);
  LogMessage(kLogDetail, "", "", "[%s:%d] count=%d\n", kBPSource, __LINE__, static_cast<int32_t>(count));
  FreeArray(&rows);

  const uint64_t pixels = static_cast<uint64_t>(in.Width) * static_cast<uint64_t>(in.Height);
  const uint64_t other = pixels - count;
  const uint64_t minority = count <= other ? count : other;
  if (minority <= rthreshold) return ExitG4(startMs, "<=[%s:%d] %s out(Blank Page)\n", kBPBlank);
  return ExitG4(startMs, "<=[%s:%d] %s out(Not blank Page)\n", kBPNotBlank);
}

// A colour page's full-size gray copy for the measure: 1 made, 0 no memory, -4002 a layout the
// converter does not know. 32-bit pixels take their layout from InImage.ScanMode.
int32_t GrayCopy(const BlankPageInput& in, uint8_t** pGray) {
  if (in.Mode == kBPModeRGB) return RGB2Gray(in.pData, in.Width, in.Height, pGray);
  return Color2GrayScaled(in.pData, in.Width, in.Height, 1, in.pNi->InImage.ScanMode, pGray);
}

int32_t MeasuredDecision(const BlankPageInput& in, int32_t dumpNumber, int32_t startMs) {
  const int32_t side64 = 64 * in.XRes / 300, side128 = 128 * in.XRes / 300;
  LogMessage(kLogDetail, "", "", "[%s:%d] area=%d\n", kBPSource, __LINE__, side64 * side128);
  int32_t width = in.Width, height = in.Height;
  bool lowMemory = false;
  int32_t measured = 0;
  if (in.Mode == kBPModeRGB || in.Mode == kBPModeColor32) {
    uint8_t* gray = nullptr;
    const int32_t made = GrayCopy(in, &gray);
    if (made == ERR_NOTSUPPORT) return ExitG4(startMs, "<=[%s:%d] %s out(Mode Err)\n", kBPModeError);
    if (made == 0) return ExitG4(startMs, "<=[%s:%d] %s out(OutofMemory)\n", kBPNoMemory);
    char name[48];
    DumpName(name, sizeof name, "BPColor2Gray", dumpNumber);
    DumpDebugImage(0, gray, width, height, width, 2, in.XRes, in.XRes, name);
    ++gBPMeasureCalls;
    measured = statistics2(gray, &width, &height, in.XRes, in.Mode, in.pNi, &lowMemory);
    if (!lowMemory)
      LogMessage(kLogDetail, "", "", "[%s:%d] statistics: ISblank=%d\n", kBPSource, __LINE__, measured);
    FreeMemory(gray);
  } else {
    ++gBPMeasureCalls;
    measured = statistics2(in.pData, &width, &height, in.XRes, in.Mode, in.pNi, &lowMemory);
  }
  if (lowMemory) return ExitG4(startMs, "<=[%s:%d] %s out(OutofMemory)\n", kBPNoMemory);
  return ExitG4(startMs, "<=[%s:%d] %s out\n", measured != 0 ? kBPBlank : kBPNotBlank);
}

int32_t G4SizeMethod(const BlankPageInput& in, int32_t dumpNumber, int32_t startMs) {
  LogMessage(kLogDetail, "", "", "[%s:%d] Do transitionCount\n", kBPSource, __LINE__);
  if (in.Height < kBPSmallHeight || in.Width < kBPSmallWidth)
    return SmallPageDecision(in, dumpNumber, startMs);
  return MeasuredDecision(in, dumpNumber, startMs);
}

int32_t HistogramMethod(const BlankPageInput& in) {
  BlankPageState st;
  int32_t result = bpAnalyseHistogram(in, &st);
  if (result != kBPContinue) return result;
  result = bpFillBackground(in, &st);
  if (result != kBPContinue) return result;
  return bpDecide(in, &st);
}

}  // namespace

int64_t bpRowBytesRead(uint8_t Mode, uint8_t scanMode, int32_t Width) {
  const int64_t width = Width;
  if (Mode == kBPModeBW) return (width + 7) / 8;
  const int32_t bytes = bpBytesPerPixel(Mode, scanMode);
  return width * (bytes > 0 ? bytes : 1);
}

int32_t bpBytesPerPixel(uint8_t Mode, uint8_t scanMode) {
  switch (Mode) {
    case kBPModeBW:
      return 0;
    case kBPModeGray:
      return 1;
    case kBPModeRGB:
      return 3;
    case kBPModeColor32:
      return 4;
    default:
      break;
  }
  switch (scanMode & 0x7F) {
    case 4:
      return 3;
    case 8:
    case 16:
      return 4;
    default:
      return 0;
  }
}

int32_t blank_page2(const uint8_t* pData, int32_t BytesPerLine, int32_t Width, int32_t Height, int32_t XRes,
                    uint8_t Mode, double TH, double /*Reserved*/, const NIDATA* pNi) {
  int32_t startMs = 0;
  GetTimeMs(&startMs);
  LogMessage(kBPLogStage, "", "", "=>[%s:%d] %s in\n", kBPSource, __LINE__, kFunction);
  const int32_t dumpNumber = ++gBPDumpCounter;
  const BlankPageInput in = {pData, BytesPerLine, Width, Height, XRes, Mode, TH, pNi};
  if (pData && Width > 0 && Height > 0) DumpInput(in, dumpNumber);

  // Sizes of 0 or less cannot be read; 1-bit rows shorter than the width would be read past.
  if (!pData || !pNi || Height <= 0 || Width <= 0 || XRes < 50) return ERR_ILLEGALINPUTBUFFER;
  if (Mode == kBPModeBW && BytesPerLine < bpRowBytesRead(Mode, 0, Width)) return ERR_ILLEGALINPUTBUFFER;
  if (pNi->OutImage.RefBlankSize == 0) return HistogramMethod(in);
  return G4SizeMethod(in, dumpNumber, startMs);
}
