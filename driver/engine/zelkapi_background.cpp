// The background raster: the scanner's own background scan or its collected raster, the
// padding values derived from it or from the gamma tables, and the host's copy.
#include "zelkapi_background.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CImageProcess.h"
#include "CScanner.h"
#include "EngineMemory.h"
#include "IoObject.h"
#include "ScanDeviceArithmetic.h"
#include "ScanDeviceData.h"
#include "ScanJobEngine.h"
#include "ScanJobState.h"
#include "ZelkWindowDescription.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

// Keeps one raster of background lines per page side and derives from it the padding values of a
// page. The raster comes from a separate background scan or from a READ of lines the scanner
// collected; both go through ReadBackgroundRaster, which reuses a raster with a matching key,
// otherwise reads, splits the sides, runs the image stages and stores the result.
// gNewScanParameter describes what the device delivers and gSaveScanParameter what the host asked
// for, so sizes and sides can differ between the two. Each read ends by setting the completion
// flag that WaitForBackgroundRaster blocks on, and padding values must be computed after that.
// Without a raster they come from the gamma tables.
uint8_t* pBackgroundFront = nullptr;
// Points into the allocation of pBackgroundFront, one side size further on, and is null unless the
// host asked for duplex. It must not be freed by itself.
uint8_t* pBackgroundRear = nullptr;
uint32_t dwBackgroundSizeOneSide = 0;
uint32_t dwBackgroundPixels = 0;
uint32_t dwBackgroundResolution = kBackgroundKeyUnknown;
uint32_t dwBackgroundMode = kBackgroundKeyUnknown;
uint32_t dwBackgroundMethod = kBackgroundKeyUnknown;
uint32_t dwBackgroundLines = kBackgroundKeyUnknown;
bool blBackgroundHaveError = false;
bool blIsBackgroundComplete = false;
bool blAPWaitingBackground = false;
// Three values for the front side, then three for the rear. Gray and 1-bit modes use entries 0 and
// 3.
uint8_t bPaddingValues[kPaddingValueCount] = {kPaddingInitial, kPaddingInitial, kPaddingInitial,
                                              kPaddingInitial, kPaddingInitial, kPaddingInitial};

namespace {

enum : uint16_t { kBackgroundExtMask = 0x9638 };
enum : uint8_t { kInquiryKeepsWindow = 0x02, kInquiryKeepsGamma = 0x04, kDuplexMethod = 4, kRearMethod = 5 };
enum : uint32_t { kLongEndOfPage = 2022, kWindowHeaderSize = 8 };

// How the raster of both sides comes from the scanner.
struct ReadScheme {
  int reads;      // 1: one READ of `length`; 2: front and rear READs of `length` each
  uint32_t unit;  // de-interleave unit of a single READ; 0: none
  bool rearPath;  // the one READ goes through the rear side (background scan, method 5)
  uint32_t length;
};

// A big-endian 16-bit value: bytes 0x0A and 0x20 give 2592. DeviceWidth scales it as a count of
// pixels at 300 dpi.
uint32_t FullWidth() { return (uint32_t(InquiryData.bAreaValues[4]) << 8) | InquiryData.bAreaValues[5]; }

uint32_t Boundary() {
  uint32_t b = CScanner::GetPixelBoundaryFWSide(&gNewScanParameter);
  // DeviceWidth divides by this value, so a boundary of 0 becomes 1, which means no rounding.
  return b ? b : 1;
}

// Device width in pixels: the full width at the derived resolution, or the derived PixelNum.
uint32_t DeviceWidth(bool fromPixelNum) {
  const uint32_t b = Boundary();
  if (fromPixelNum) return b * (gNewScanParameter.PixelNum / b);
  // Rounds down to a whole multiple of the boundary. With a full width of 2592, 150 dpi and a
  // boundary of 32: 2592 * 150 / 300 = 1296, 1296 / 32 = 40, and the width is 1280.
  return b * (FullWidth() * gNewScanParameter.XRes / 300 / b);
}

uint32_t UnitBytes(uint32_t width) {
  uint8_t inLines = 0;
  uint32_t unit = 0;
  pScanner->GetDeMuxDuplexInformation(&inLines, &unit);
  // Here the unit counts lines and has to become bytes: 1 line of 1280 pixels at 24 bits gives
  // 3840. Otherwise the value is used as bytes already.
  if (inLines == 1) unit = unit * width * gNewScanParameter.BitPerPixel / 8;
  return unit;
}

// The stored raster can be reused when all key fields equal the host's parameters, the gamma table
// has not changed since and the last read did not fail. The error flag is needed because a failed
// read leaves a zeroed raster with a valid key behind.
bool KeyMatches() {
  const tagScanParameter& h = gSaveScanParameter;
  return pBackgroundFront && dwBackgroundResolution == h.XRes && dwBackgroundMode == h.ScanMode &&
         dwBackgroundMethod == h.ScanMethod && dwBackgroundLines == h.byBackgroundLines &&
         dwBackgroundPixels == h.PixelNum && !blGammaTableChanged && !blBackgroundHaveError;
}

void FreeRaster() {
  FreeEngineMemory(pBackgroundFront);
  // Both pointers are cleared together, since the rear one would otherwise point into freed
  // memory.
  pBackgroundFront = pBackgroundRear = nullptr;
}

bool AllocateRaster() {
  FreeRaster();
  // The host's method decides the number of sides, not the device's. A device that scans duplex
  // for a rear-only request still fills a single side.
  const bool duplex = gSaveScanParameter.ScanMethod == kDuplexMethod;
  const size_t size = size_t(dwBackgroundSizeOneSide) * (duplex ? 2 : 1);
  pBackgroundFront = static_cast<uint8_t*>(AllocEngineMemory(size));
  if (!pBackgroundFront) return false;
  // FillSide may write less than a full side; the remainder then stays zero.
  memset(pBackgroundFront, 0, size);
  if (duplex) pBackgroundRear = pBackgroundFront + dwBackgroundSizeOneSide;
  return true;
}

// The objects and buffers of one raster read, released when it ends.
struct RasterWork {
  std::unique_ptr<CImageProcess> front, rear;
  uint8_t* data = nullptr;  // front half, then rear half
  uint8_t* read = nullptr;  // what one interleaved READ delivered
  uint32_t perSide = 0;     // bytes of each half after the read
  ~RasterWork() {
    FreeEngineMemory(data);
    FreeEngineMemory(read);
  }
};

// Returns null when the scanner lists no stages, which FillSide takes as a plain copy. A failed
// Initialize throws and ends in the failure branch of ReadBackgroundRaster.
std::unique_ptr<CImageProcess> MakeStages(uint32_t index, const char* text) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  pScanner->GetImageProcessVariable(index, &count, &list);
  if (count == 0 || !list) return nullptr;
  DbgPrintf(1, text, static_cast<int>(count));
  CImageProcess::DumpImageProcessVariables(1, count, list);
  std::unique_ptr<CImageProcess> stages(new CImageProcess());
  if (!stages->Initialize(count, list)) throw 0;
  return stages;
}

void DumpRaw(const char* name, const void* data, uint32_t length) {
  if (gdwDebugLevel > 2 && data && length) AppendDebugRawFile(name, data, length);
}

void DumpText(const char* name, const char* format, int a, int b, int c = -1) {
  if (gdwDebugLevel <= 2) return;
  char text[96];
  int n = c < 0 ? snprintf(text, sizeof text, format, a, b) : snprintf(text, sizeof text, format, a, b, c);
  AppendDebugRawFile(name, text, static_cast<uint32_t>(n));
}

// Runs one half through its stages (or copies it) into a side of the raster, at most a side.
void FillSide(CImageProcess* stages, uint8_t* half, uint32_t size, uint8_t* side, const char* dump) {
  uint8_t* out = half;
  uint32_t outSize = size;
  if (stages && !stages->Process(half, size, &out, &outSize)) throw 0;
  // The raster is sized for the host's width while the half comes from the device's, so the copy
  // is limited to one side.
  memcpy(side, out, std::min(outSize, dwBackgroundSizeOneSide));
  DumpRaw(dump, out, outSize);
}

void FillRaster(RasterWork& w) {
  uint8_t* frontHalf = w.data;
  uint8_t* rearHalf = w.data + w.perSide;
  // The device scanned both sides but the host wants the rear alone. The rear half becomes the
  // only side of the raster, stored at pBackgroundFront and run through the front stages.
  if (gNewScanParameter.ScanMethod == kDuplexMethod && gSaveScanParameter.ScanMethod == kRearMethod) {
    FillSide(w.front.get(), rearHalf, w.perSide, pBackgroundFront, "ReadBackgroundOut_Front.raw");
  } else {
    FillSide(w.front.get(), frontHalf, w.perSide, pBackgroundFront, "ReadBackgroundOut_Front.raw");
    if (pBackgroundRear)
      FillSide(w.rear.get(), rearHalf, w.perSide, pBackgroundRear, "ReadBackgroundOut_Rear.raw");
  }
  DumpText("ReadBackgroundOut.txt", "%d x %d", static_cast<int>(dwBackgroundPixels),
           static_cast<int>(gNewScanParameter.byBackgroundLines));
}

// Splits an interleaved READ into the halves of the work buffer.
void SplitRead(RasterWork& w, const ReadScheme& s) {
  // Without a unit the data was read straight into its final place, and perSide keeps the value
  // set by PrepareWork.
  if (!s.unit) return;
  Deinterleave(w.read, s.length, s.unit, w.data, w.data + s.length / 2);
  // FillRaster finds the rear half at data + perSide, so this must match where Deinterleave put
  // it. A READ of 2000 bytes gives two halves of 1000.
  w.perSide = s.length / 2;
  DumpRaw("ReadBackgroundDe_Front.raw", w.data, w.perSide);
  DumpRaw("ReadBackgroundDe_Rear.raw", w.data + w.perSide, w.perSide);
}

void PrepareWork(RasterWork& w, const ReadScheme& s) {
  // Room for both halves: a single-sided read leaves the rear half zero.
  const uint32_t total = s.unit ? s.length : 2 * s.length;
  w.data = static_cast<uint8_t*>(AllocEngineMemory(total ? total : 1));
  if (!w.data) throw std::bad_alloc();
  memset(w.data, 0, total);
  w.perSide = s.length;
  if (s.unit) {
    // An interleaved READ needs a buffer of its own, because the halves are written to `data`
    // while this one is being read.
    w.read = static_cast<uint8_t*>(AllocEngineMemory(s.length ? s.length : 1));
    if (!w.read) throw std::bad_alloc();
  }
  w.front = MakeStages(2, "Background Front Page Image Process Count = %i");
  if (gSaveScanParameter.ScanMethod == kDuplexMethod)
    w.rear = MakeStages(3, "Background Rear Page Image Process Count = %i");
}

// ---- The collected raster (READ 0x9B) ----

ReadScheme CollectedScheme(uint32_t r, uint32_t width) {
  if (gNewScanParameter.ScanMethod != kDuplexMethod) return {1, 0, false, r};
  // The mode is changed in a copy that serves the GetDuplexMode query alone; the real scan
  // parameters stay as they are.
  tagScanParameter asked = gNewScanParameter;
  if (pScanner->GetFeature(66)) {
    if (asked.ScanMode >= 7 && asked.ScanMode <= 9) asked.ScanMode = 4;
    if (asked.ScanMode == 10 || asked.ScanMode == 11) asked.ScanMode = 2;
  }
  switch (pScanner->GetDuplexMode(&asked)) {
    case 2:
    case 3:
    case 5:
      // With a unit of r, a READ of 2 * r holds one front piece followed by one rear piece. The
      // fallback to 1 keeps the unit nonzero, since 0 would mean no splitting.
      return {1, r ? r : 1, false, 2 * r};
    case 0:
    case 4:
      return {2, 0, false, r};
    case 1: {
      uint32_t unit = UnitBytes(width);
      return {1, unit ? unit : (r ? r : 1), false, 2 * r};
    }
    default:
      // Treated as a single side: the rear half of the work buffer stays zero.
      return {1, 0, false, r};
  }
}

void ReadCollected(RasterWork& w, const ReadScheme& s, uint32_t width) {
  uint8_t* target = s.unit ? w.read : w.data;
  if (!pIo->Read(target, s.length, kDataBackgroundRaster, 0)) throw 0;
  DumpRaw("ReadBackground_Front.raw", target, s.length);
  if (s.reads == 2) {
    // The second READ lands directly behind the first, where FillRaster looks for the rear half
    // because perSide equals the READ length.
    if (!pIo->Read(w.data + s.length, s.length, kDataBackgroundRaster, 0)) throw 0;
    DumpRaw("ReadBackground_Rear.raw", w.data + s.length, s.length);
  }
  DumpText("ReadBackground.txt", "%d x %d", static_cast<int>(width),
           static_cast<int>(gNewScanParameter.byBackgroundLines));
  SplitRead(w, s);
}

// ---- The background scan (feature 14) ----

ReadScheme ScanScheme(uint32_t r, uint32_t width) {
  const uint8_t method = gNewScanParameter.ScanMethod;
  if (method == kRearMethod) return {1, 0, true, r};
  if (method != kDuplexMethod) return {1, 0, false, r};
  const uint32_t mode = pScanner->GetDuplexMode(&gNewScanParameter);
  if (mode == 0 || mode == 4) return {2, 0, false, r};
  // Unlike in CollectedScheme, modes 2 and 3 also ask for the scanner's unit here, and mode 5
  // falls through to the single read.
  if (mode >= 1 && mode <= 3) {
    uint32_t unit = UnitBytes(width);
    return {1, unit ? unit : (r ? r : 1), false, 2 * r};
  }
  return {1, 0, false, r};
}

// Turns the page's parameters into those of a one-page scan over the full width, whose height is
// the number of background lines. That number moves to LineNum, and the background count of this
// scan itself is zero.
tagScanParameter BackgroundParameter(uint32_t width) {
  tagScanParameter p = gNewScanParameter;
  p.ExtScanParam &= kBackgroundExtMask;
  p.EnableBatchScan = 0;
  p.LineNum = gNewScanParameter.byBackgroundLines;
  p.HiWordLineNum = 0;
  p.byPagesThisJob = 1;
  p.byBackgroundLines = 0;
  p.Left = 0;
  p.Width = static_cast<uint16_t>(FullWidth());
  p.PixelNum = static_cast<uint16_t>(width);
  // The replacements 11, 13 and 12 are not tested by the lines that follow, so a method is mapped
  // at most once.
  if (p.ScanMethod == 1) p.ScanMethod = 11;
  if (p.ScanMethod == 4) p.ScanMethod = 13;
  if (p.ScanMethod == 5) p.ScanMethod = 12;
  return p;
}

void SendBackgroundWindow(const tagScanParameter& bg) {
  // SET WINDOW is skipped when the scanner keeps its window and the last parameters sent are the
  // same byte for byte.
  const bool kept = blHadSendScanParameter && memcmp(&gFirmwareScanParameter, &bg, sizeof bg) == 0 &&
                    (InquiryData.bScanFlags & kInquiryKeepsWindow);
  if (kept) return;
  ZELK_WindowDescription window;
  CScanner::GetWindowDescriptor(&window, &bg);
  uint8_t block[kWindowHeaderSize + kWindowDescriptorSentBytes] = {};
  block[7] = kWindowDescriptorSentBytes;
  memcpy(block + kWindowHeaderSize, &window, kWindowDescriptorSentBytes);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgDump(1, block, sizeof block);
  DbgPrintf(1, "Scan Background:Set Window");
  if (!pIo->SetWindow(block, sizeof block)) throw 0;
  // Recorded after the command succeeded, so that a failed one is sent again next time.
  blHadSendScanParameter = true;
  gFirmwareScanParameter = bg;
}

void SendBackgroundTables(tagScanParameter& bg) {
  if (pScanner->GetFeature(11) && !DoCalibration(&bg)) throw 0;
  if ((bg.ScanMode == 6 || pScanner->GetFeature(17)) && !DoSendYCCMatrix()) throw 0;
  // blGammaTableChanged is not cleared here. KeyMatches reads it too, and StoreKeyAndSignal resets
  // it at the end of the read.
  const bool gammaKept =
      blHadSendGammaTable && !blGammaTableChanged && (InquiryData.bScanFlags & kInquiryKeepsGamma);
  if (gammaKept) return;
  DbgPrintf(1, "Scan background:Send Gamma");
  if (!DoSendGammaTable()) throw 0;
  blHadSendGammaTable = true;
}

// A read that ends the page still delivered its data.
void ReadScanImage(uint8_t* front, uint8_t* rear, uint32_t length) {
  uint32_t size = 0;
  if (!pIo->ReadImage(front, rear, length, 0, &size) && pIo->dwLongStatus != kLongEndOfPage) throw 0;
}

void ScanImages(RasterWork& w, const ReadScheme& s) {
  uint8_t* target = s.unit ? w.read : w.data;
  if (s.reads == 2)
    ReadScanImage(w.data, w.data + s.length, s.length);
  else if (s.rearPath)
    ReadScanImage(nullptr, target, s.length);
  else
    ReadScanImage(target, nullptr, s.length);
  DumpRaw("ScanBackgroundFront.raw", target, s.length);
  if (s.reads == 2) DumpRaw("ScanBackgroundRear.raw", w.data + s.length, s.length);
}

// SET WINDOW, the tables, then one background scan; RELEASE UNIT 0 once the scan started.
void RunBackgroundScan(RasterWork& w, const ReadScheme& s, uint32_t width) {
  tagScanParameter bg = BackgroundParameter(width);
  SendBackgroundWindow(bg);
  SendBackgroundTables(bg);
  DbgPrintf(1, "Scan background: Reserve Unit");
  if (!pIo->ReserveUnit()) throw 0;
  DbgPrintf(1, "Scan Background: Start Scan");
  if (!pIo->StartScan(true, false)) {
    // The unit is already reserved at this point, so a failed start has to release it before
    // leaving.
    pIo->ReleaseUnit(0);
    throw 0;
  }
  try {
    ScanImages(w, s);
  } catch (...) {
    // The release result is ignored because the read error is the one to report; rethrowing it
    // lets ReadBackgroundRaster zero the raster.
    pIo->ReleaseUnit(0);
    throw;
  }
  if (!pIo->ReleaseUnit(0)) throw 0;
  SplitRead(w, s);
}

// ---- The common frame ----

void StoreKeyAndSignal(bool success) {
  // The key is stored after a failure as well; blBackgroundHaveError then forces the next call to
  // read again. The completion signal is also sent on failure, otherwise a waiting thread would
  // block forever.
  const tagScanParameter& h = gSaveScanParameter;
  dwBackgroundResolution = h.XRes;
  dwBackgroundMode = h.ScanMode;
  dwBackgroundMethod = h.ScanMethod;
  dwBackgroundLines = h.byBackgroundLines;
  blGammaTableChanged = 0;
  if (success) blBackgroundHaveError = false;
  SignalBackgroundComplete();
}

void MarkFailed() {
  if (pBackgroundFront) {
    bool duplex = pBackgroundRear != nullptr;
    // The allocation is kept and zeroed, so readers of the raster get zeros rather than a
    // half-filled image.
    memset(pBackgroundFront, 0, size_t(dwBackgroundSizeOneSide) * (duplex ? 2 : 1));
  }
  blBackgroundHaveError = true;
}

// Steps 1 to 10 of both raster readers; `ownScan` picks the background scan.
int ReadBackgroundRaster(bool ownScan) {
  const tagScanParameter& host = gSaveScanParameter;
  const uint32_t width = DeviceWidth(!ownScan && pScanner->GetFeature(20));
  // Bytes of one side in the host's format: 16 lines of 2550 pixels at 24 bits are 16 * (24 * 2550
  // / 8) = 122400.
  const uint32_t sideSize = gNewScanParameter.byBackgroundLines * (host.BitPerPixel * host.PixelNum / 8u);
  if (KeyMatches() && dwBackgroundSizeOneSide == sideSize) {
    StoreKeyAndSignal(true);
    return 1;
  }
  dwBackgroundSizeOneSide = sideSize;
  dwBackgroundPixels = host.PixelNum;
  const uint8_t mode = ownScan ? gNewScanParameter.ScanMode : host.ScanMode;
  bool success = true;
  // Modes 0 and 1 and an empty side read nothing, yet the key is still stored and completion
  // signalled.
  if (sideSize != 0 && mode >= 2) {
    try {
      if (!AllocateRaster()) throw std::bad_alloc();
      const uint32_t r = gNewScanParameter.byBackgroundLines * (gNewScanParameter.BitPerPixel * width / 8u);
      const ReadScheme s = ownScan ? ScanScheme(r, width) : CollectedScheme(r, width);
      if (ownScan)
        DumpText("ScanBackgroundDebug.txt", "Width=%d Height=%d Bits=%d", static_cast<int>(width),
                 gNewScanParameter.byBackgroundLines, gNewScanParameter.BitPerPixel);
      // Declared inside the try block, so its buffers and stages are released before a handler
      // runs.
      RasterWork w;
      PrepareWork(w, s);
      if (ownScan)
        RunBackgroundScan(w, s, width);
      else
        ReadCollected(w, s, width);
      FillRaster(w);
    } catch (const std::bad_alloc&) {
      DbgPrintf(1, "Background: out of memory, no raster");
      // Lack of memory does not count as a failure: no raster remains, KeyMatches fails on the
      // null pointer, and CountingPaddingValues falls back to the gamma tables.
      FreeRaster();
      dwBackgroundSizeOneSide = 0;
    } catch (...) {
      DbgPrintf(1, "Background: failed, zero raster");
      MarkFailed();
      success = false;
    }
  }
  StoreKeyAndSignal(success);
  // Returns 1 on failure too; blBackgroundHaveError is what tells the difference.
  return 1;
}

// Weighted mean of three gamma tables at the kPaddingInitial entry. The weights add up to 6, so
// the result fits a byte: entries 240, 228 and 204 for r, g and b give (3 * 228 + 2 * 204 + 240) /
// 6 = 222.
uint8_t Mix(int r, int g, int b) {
  return static_cast<uint8_t>((3 * bGammaTable[g][kPaddingInitial] + 2 * bGammaTable[b][kPaddingInitial] +
                               bGammaTable[r][kPaddingInitial]) /
                              6);
}

void PaddingFromGamma() {
  const tagScanParameter& h = gSaveScanParameter;
  const uint8_t c = h.ColorFilter;
  uint8_t f, r;
  // Tables 1 to 3 serve the front and 5 to 7 the rear, so filter 2 takes tables 2 and 6. Other
  // filter values mix all three tables of a side.
  if (c >= 1 && c <= 3) {
    f = bGammaTable[c][kPaddingInitial];
    r = bGammaTable[c + 4][kPaddingInitial];
  } else {
    f = Mix(1, 2, 3);
    r = Mix(5, 6, 7);
  }
  uint8_t* v = bPaddingValues;
  switch (h.ScanMode) {
    case 0:
    case 1: {
      const bool invert = pScanner && pScanner->GetFeature(61);
      // A level above 128 gives 0 and one of 128 or less gives 255; feature 61 swaps the two. A
      // level of 200 thus gives 0, or 255 with the feature.
      v[0] = static_cast<uint8_t>((f > 128) != invert ? 0 : 255);
      v[3] = static_cast<uint8_t>((r > 128) != invert ? 0 : 255);
      break;
    }
    case 2:
      v[0] = f;
      v[3] = r;
      break;
    case 3:
    case 4:
      for (int i = 0; i < 3; ++i) {
        v[i] = bGammaTable[1 + i][kPaddingInitial];
        v[3 + i] = bGammaTable[5 + i][kPaddingInitial];
      }
      break;
    case 6:
      // Luminance followed by two chrominance values, for which 128 is neutral.
      v[0] = f, v[1] = 128, v[2] = 128, v[3] = r, v[4] = 128, v[5] = 128;
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      memset(v, 0, kPaddingValueCount);
      break;
    default:
      // The front values are left as they were and repeated for the rear.
      memcpy(v + 3, v, 3);
      break;
  }
}

}  // namespace

int ScanBackgroundToBuffer() { return ReadBackgroundRaster(true); }

int GetBackgroundToBuffer() { return ReadBackgroundRaster(false); }

int CountingPaddingValues() {
  const tagScanParameter& h = gSaveScanParameter;
  const uint8_t mode = h.ScanMode;
  // Modes 5 and 13 upwards have no case of their own in PaddingFromGamma, so without a raster they
  // get its default branch.
  if (((mode >= 2 && mode <= 5) || mode >= 13) && pBackgroundFront) {
    const int channels = mode == 2 ? 1 : 3;
    PaddingFromRaster(pBackgroundFront, dwBackgroundSizeOneSide, dwBackgroundPixels, channels,
                      bPaddingValues);
    if (h.ScanMethod == kDuplexMethod && pBackgroundRear)
      PaddingFromRaster(pBackgroundRear, dwBackgroundSizeOneSide, dwBackgroundPixels, channels,
                        bPaddingValues + 3);
    // The single raster holds the rear side in this combination, so its values are needed in the
    // rear entries too.
    if (gNewScanParameter.ScanMethod == kDuplexMethod && h.ScanMethod == kRearMethod)
      memcpy(bPaddingValues + 3, bPaddingValues, 3);
    return 1;
  }
  PaddingFromGamma();
  return 1;
}

void SignalBackgroundComplete() {
  // Without the synchronisation objects there is no mutex to lock and nobody can be waiting, so
  // setting the flag is enough.
  if (!blDriverSyncCreated) {
    blIsBackgroundComplete = true;
    return;
  }
  LockZelkMutex(&mutexBackgroundVars);
  blIsBackgroundComplete = true;
  if (blAPWaitingBackground) {
    blAPWaitingBackground = false;
    SignalZelkCondition(&condBackgroundComplete);
  }
  UnlockZelkMutex(&mutexBackgroundVars);
}

void DoClearBackground() {
  FreeRaster();
  dwBackgroundResolution = dwBackgroundMode = dwBackgroundMethod = dwBackgroundLines = kBackgroundKeyUnknown;
  dwBackgroundSizeOneSide = 0;
  // Besides invalidating the key, this makes the next background scan send the gamma table again.
  blGammaTableChanged = 1;
}

void WaitForBackgroundRaster() {
  if (!blDriverSyncCreated) return;
  LockZelkMutex(&mutexBackgroundVars);
  // The flag is tested again after each wake-up, as a condition wait may return without a signal.
  // The waiting mark is set under the same mutex that SignalBackgroundComplete holds, so the
  // signal cannot be missed.
  while (!blIsBackgroundComplete) {
    DbgPrintf(1, "wait Background");
    blAPWaitingBackground = true;
    WaitZelkCondition(&condBackgroundComplete, &mutexBackgroundVars);
  }
  UnlockZelkMutex(&mutexBackgroundVars);
}

namespace {

void CopyRaster(void* buffer, unsigned length) {
  const bool fromRear = blScanFromMemory && pBackgroundRear;
  const uint8_t* source = fromRear ? pBackgroundRear : pBackgroundFront;
  uint32_t size = dwBackgroundSizeOneSide;
  // The rear side follows the front directly, so one copy covers both. With sides of 122400 bytes
  // a duplex raster is 244800, of which a caller with room for 200000 gets the first 200000.
  if (!fromRear && gSaveScanParameter.ScanMethod == kDuplexMethod && pBackgroundRear) size *= 2;
  if (source && buffer) memcpy(buffer, source, std::min<uint32_t>(length, size));
}

}  // namespace

ZELK_EXPORT int GetBackgroundRaster(void* buffer, unsigned length) {
  return RunDeviceExport("GetBackgroundRaster", [&]() -> int {
    DbgPrintf(1, "=> GetBackgroundRaster");
    // With no job running, one is started and its background awaited. During a job the copy is
    // made at once, without waiting.
    if (!blAPJobWorking) {
      if (!StartJob()) {
        DbgPrintf(1, "<= GetBackgroundRaster Ret=%d", 0);
        return 0;
      }
      WaitForBackgroundRaster();
    }
    // A missing raster or a null buffer copies nothing, and the call still returns 1.
    CopyRaster(buffer, length);
    DbgPrintf(1, "<= GetBackgroundRaster Ret=%d", 1);
    return 1;
  });
}
