// The background raster of a device item: its key and reuse, the READs of each duplex mode and
// their split, the model's background stages, the padding values from the raster or the gamma
// store, and the release of the raster.
#include "jobdriver/zelkapi_background.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/ZelkDrvThreadType.h"
#include "core/dbg.h"
#include "engine/EngineMemory.h"
#include "engine/ScanDeviceArithmetic.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/IoObject.h"
#include "jobdriver/JobImageProcess.h"

namespace {

enum : uint32_t {
  kDuplexMethod = 4,
  kRearMethod = 5,
  kFrontListIndex = 2,
  kRearListIndex = 3,
  kRawDumpLevel = 3,
  kPaddingIndex256 = 220,
  kPaddingIndexLarger = 440,
  kPaddingOneBitLimit = 129,
};
enum : Device_Features { kFeatureInvertOneBitPadding = 59 };

// The parameters the raster is read for: the host's (A) and the derived one (D).
struct RasterParameters {
  SCANPARAMETER_UNION a, d;
};

RasterParameters ParametersOf(CScannerManagerScannerItem* item) {
  RasterParameters p;
  item->pScanner->GetAPScanParameter(&p.a);
  item->pScanner->GetNewScanParameter(&p.d);
  return p;
}

bool KeyMatches(const CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& a) {
  return item->pBackgroundFront && item->dwBackgroundResolution == a.XRes &&
         item->dwBackgroundMode == a.ScanMode && item->dwBackgroundMethod == a.ScanMethod &&
         item->dwBackgroundLines == a.byBackgroundLines && item->dwBackgroundPixels == a.PixelNum &&
         !item->blGammaTableChanged && !item->blBackgroundHaveError;
}

void FreeRaster(CScannerManagerScannerItem* item) {
  FreeEngineMemory(item->pBackgroundFront);
  item->pBackgroundFront = item->pBackgroundRear = nullptr;
}

bool AllocateRaster(CScannerManagerScannerItem* item, bool duplex) {
  FreeRaster(item);
  const size_t size = size_t(item->dwBackgroundSizeOneSide) * (duplex ? 2 : 1);
  item->pBackgroundFront = static_cast<uint8_t*>(AllocEngineMemory(size ? size : 1));
  if (!item->pBackgroundFront) return false;
  memset(item->pBackgroundFront, 0, size);
  if (duplex) item->pBackgroundRear = item->pBackgroundFront + item->dwBackgroundSizeOneSide;
  return true;
}

void DumpRaw(const char* name, const void* data, uint32_t length) {
  if (gdwDebugLevel < kRawDumpLevel || !data) return;
  DeleteDebugRawFile(name);
  AppendDebugRawFile(name, data, length);
}

void DumpSize(const char* name, uint32_t width, uint32_t lines) {
  char text[48];
  const int n = snprintf(text, sizeof text, "%d x %d", static_cast<int>(width), static_cast<int>(lines));
  DumpRaw(name, text, static_cast<uint32_t>(n));
}

// How both sides come from the scanner: `reads` READs of `length` bytes each; with `split` the
// one READ holds both sides in units of `unit` bytes; `oneSide` reads the front alone.
struct ReadScheme {
  int reads;
  uint32_t length;
  bool split;
  uint32_t unit;
  bool oneSide;
};

uint32_t DeMuxUnitBytes(CScanner* model, const SCANPARAMETER_UNION& d, uint32_t width) {
  uint8_t inLines = 0;
  uint32_t unit = 0;
  model->GetDeMuxDuplexInformation(&inLines, &unit);
  uint64_t bytes = unit;
  if (inLines == 1) bytes = uint64_t(unit) * (uint64_t(d.BitsPerPixel) * width / 8);
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

ReadScheme SchemeOf(CScanner* model, const SCANPARAMETER_UNION& d, uint32_t s, uint32_t width) {
  if (d.ScanMethod != kDuplexMethod) return {1, s, false, 0, true};
  switch (model->GetDuplexMode()) {
    case 0:
    case 4:
    case 7:
      return {2, s, false, 0, false};
    case 1: {
      // A unit of 0 cannot advance the split: the sides come whole, front then rear.
      const uint32_t unit = DeMuxUnitBytes(model, d, width);
      return {1, 2 * s, true, unit ? unit : s, false};
    }
    case 2:
    case 3:
    case 5:
      return {1, 2 * s, true, s, false};
    default:
      return {1, s, false, 0, true};
  }
}

// The work of one raster read: the stage objects, what the READs delivered and both sides.
struct RasterWork {
  std::unique_ptr<CImageProcess> front, rear;
  uint8_t* read = nullptr;   // what the READs delivered: one side, both sides or both interleaved
  uint8_t* sides = nullptr;  // the split sides of an interleaved READ
  uint8_t* frontSide = nullptr;
  uint8_t* rearSide = nullptr;
  uint32_t sideBytes = 0;
  ~RasterWork() {
    FreeEngineMemory(read);
    FreeEngineMemory(sides);
  }
};

// The stage object of background list `index`; null for an empty list. A list that cannot be
// built is a failed read (thrown as 0).
std::unique_ptr<CImageProcess> MakeStages(CScanner* model, uint32_t index, const char* line) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  model->GetImageProcessVariable(index, &count, &list);
  if (count == 0 || !list) return nullptr;
  DbgPrintf(1, line, static_cast<int>(count));
  DumpImageProcessVariables(1, count, list);
  std::unique_ptr<CImageProcess> stages(new CImageProcess(JobStageTable(), CImageProcess_JobCodes));
  if (!stages->Initialize(count, list)) throw 0;
  return stages;
}

uint8_t* Allocate(uint64_t size) {
  if (size > UINT32_MAX) throw std::bad_alloc();
  uint8_t* block = static_cast<uint8_t*>(AllocEngineMemory(size ? size_t(size) : 1));
  if (!block) throw std::bad_alloc();
  memset(block, 0, size_t(size));
  return block;
}

void ReadSides(CScannerManagerScannerItem* item, const ReadScheme& s, uint32_t width, uint32_t lines,
               RasterWork& w) {
  IoObject* io = item->pIo;
  w.read = Allocate(uint64_t(s.length) * s.reads);
  if (!io->Read(w.read, s.length, kJobDataBackgroundRaster)) throw 0;
  DumpRaw("ReadBackground_Front.raw", w.read, s.length);
  DumpSize("ReadBackground.txt", width, lines);
  if (s.reads == 2) {
    if (!io->Read(w.read + s.length, s.length, kJobDataBackgroundRaster)) throw 0;
    DumpRaw("ReadBackground_Rear.raw", w.read + s.length, s.length);
  }
  w.sideBytes = s.split ? s.length / 2 : s.length;
  w.frontSide = w.read;
  if (s.oneSide) {
    w.rearSide = w.read;  // a device that sends one side: the rear raster is a copy of the front
  } else if (s.reads == 2) {
    w.rearSide = w.read + s.length;
  } else {
    w.sides = Allocate(s.length);
    Deinterleave(w.read, s.length, s.unit, w.sides, w.sides + w.sideBytes);
    w.frontSide = w.sides;
    w.rearSide = w.sides + w.sideBytes;
    DumpRaw("ReadBackgroundDe_Front.raw", w.frontSide, w.sideBytes);
    DumpRaw("ReadBackgroundDe_Rear.raw", w.rearSide, w.sideBytes);
  }
}

// One side through its stage object (or as read) into the raster, at most a side of the raster.
void FillSide(CScannerManagerScannerItem* item, CImageProcess* stages, uint8_t* data, uint32_t size,
              uint8_t* raster) {
  uint8_t* out = data;
  uint32_t outSize = size;
  if (stages && !stages->Process(data, size, &out, &outSize)) throw 0;
  memcpy(raster, out, std::min(outSize, item->dwBackgroundSizeOneSide));
}

void FillRaster(CScannerManagerScannerItem* item, const RasterParameters& p, RasterWork& w) {
  if (p.a.ScanMethod == kRearMethod && p.d.ScanMethod == kDuplexMethod) {
    FillSide(item, w.front.get(), w.rearSide, w.sideBytes, item->pBackgroundFront);
  } else {
    FillSide(item, w.front.get(), w.frontSide, w.sideBytes, item->pBackgroundFront);
    if (item->pBackgroundRear) FillSide(item, w.rear.get(), w.rearSide, w.sideBytes, item->pBackgroundRear);
  }
  DumpRaw("ReadBackgroundOut_Front.raw", item->pBackgroundFront, item->dwBackgroundSizeOneSide);
  DumpSize("ReadBackgroundOut.txt", item->dwBackgroundPixels, p.d.byBackgroundLines);
  if (item->pBackgroundRear)
    DumpRaw("ReadBackgroundOut_Rear.raw", item->pBackgroundRear, item->dwBackgroundSizeOneSide);
}

// Steps 5 to 9: a new raster, the stage objects, the READs and the fill.
void ReadRaster(CScannerManagerScannerItem* item, const RasterParameters& p, uint32_t width) {
  const bool duplex = p.a.ScanMethod == kDuplexMethod;
  if (!AllocateRaster(item, duplex)) throw std::bad_alloc();
  RasterWork w;
  w.front = MakeStages(item->pScanner, kFrontListIndex, "Background Front Page Image Process Count = %i");
  if (duplex)
    w.rear = MakeStages(item->pScanner, kRearListIndex, "Background Rear Page Image Process Count = %i");
  const uint64_t s = uint64_t(p.d.BitsPerPixel) * width / 8 * p.d.byBackgroundLines;
  if (2 * s > UINT32_MAX) throw std::bad_alloc();
  const ReadScheme scheme = SchemeOf(item->pScanner, p.d, static_cast<uint32_t>(s), width);
  ReadSides(item, scheme, width, p.d.byBackgroundLines, w);
  FillRaster(item, p, w);
  item->blBackgroundHaveError = 0;
}

void MarkFailed(CScannerManagerScannerItem* item) {
  if (item->pBackgroundFront)
    memset(item->pBackgroundFront, 0,
           size_t(item->dwBackgroundSizeOneSide) * (item->pBackgroundRear ? 2 : 1));
  item->blBackgroundHaveError = 1;
}

// Step 10: the key of the setting, and the completion with its waiter woken.
void StoreKeyAndSignal(CScannerManagerScannerItem* item, const SCANPARAMETER_UNION& a) {
  item->dwBackgroundResolution = a.XRes;
  item->dwBackgroundMode = a.ScanMode;
  item->dwBackgroundMethod = a.ScanMethod;
  item->dwBackgroundLines = a.byBackgroundLines;
  item->blGammaTableChanged = 0;
  LockZelkMutex(&item->mutexBackgroundVars);
  item->blIsBackgroundComplete = 1;
  if (item->blAPWaitingBackground) {
    item->blAPWaitingBackground = 0;
    SignalZelkCondition(&item->condBackgroundComplete);
  }
  UnlockZelkMutex(&item->mutexBackgroundVars);
}

// ---- Padding values ----

bool IsOneBitMode(uint32_t mode) {
  return mode == kModeLineart || mode == kModeHalftone || mode == kModeOneBit3 || mode == kModeOneBit5;
}

bool PaddingFromRasterOf(CScannerManagerScannerItem* item, const RasterParameters& p) {
  const uint32_t mode = p.a.ScanMode, format = TransferFormatOf(mode);
  if (IsOneBitMode(mode) || p.a.Compression != 0 || !item->pBackgroundFront) return false;
  const int channels = mode == kModeGray || format == 1 || format == 2 ? 1 : 3;
  const uint32_t size = item->dwBackgroundSizeOneSide, pixels = item->dwBackgroundPixels;
  uint8_t values[kPaddingValueCount];
  memcpy(values, item->bPaddingValues, sizeof values);
  // An empty raster line has no mean: the gamma store gives the values.
  if (!PaddingFromRaster(item->pBackgroundFront, size, pixels, channels, values)) return false;
  if (p.a.ScanMethod == kDuplexMethod && item->pBackgroundRear)
    PaddingFromRaster(item->pBackgroundRear, size, pixels, channels, values + 3);
  if (p.d.ScanMethod == kDuplexMethod && p.a.ScanMethod == kRearMethod) memcpy(values + 3, values, 3);
  memcpy(item->bPaddingValues, values, sizeof values);
  return true;
}

void PaddingFromGamma(CScannerManagerScannerItem* item, const RasterParameters& p) {
  const uint32_t t = item->wGammaSetSize / 4;
  const uint32_t at = t == 256 ? kPaddingIndex256 : kPaddingIndexLarger;
  if (!item->pGammaTable || at >= t) return;  // no store to read: the values stay
  auto level = [&](uint32_t table, uint32_t index) { return uint32_t(item->pGammaTable[table * t + index]); };
  // A stored filter above 3 names no table: it counts as none.
  const uint8_t filter = p.a.ColorFilter <= 3 ? p.a.ColorFilter : 0;
  const uint32_t v = filter ? level(filter, at) : (level(1, at) + 3 * level(2, at) + 2 * level(3, at)) / 6;
  uint8_t* out = item->bPaddingValues;
  const uint32_t mode = p.a.ScanMode;
  if (IsOneBitMode(mode)) {
    uint8_t value = v < kPaddingOneBitLimit ? 255 : 0;
    if (item->pScanner->GetFeature(kFeatureInvertOneBitPadding)) value = static_cast<uint8_t>(~value);
    out[0] = value;
  } else if (mode == kModeGray) {
    out[0] = static_cast<uint8_t>(v);
  } else if (mode == kModeColor) {
    for (uint32_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(level(1 + c, kPaddingIndex256));
  } else if (mode == kModeColorMayYcc) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = out[2] = 128;
  } else {
    out[0] = out[1] = out[2] = 0;
  }
  memcpy(out + 3, out, 3);
}

}  // namespace

bool GetBackgroundToBuffer(CScannerManagerScannerItem* item) {
  const RasterParameters p = ParametersOf(item);
  uint32_t boundary = CScanner::GetPixelBoundaryFWSide(item, &p.d);
  if (boundary == 0) boundary = 1;
  const uint32_t width = p.d.PixelNum / boundary * boundary;
  const uint64_t sideSize = uint64_t(p.a.BitsPerPixel) * p.a.PixelNum / 8 * p.d.byBackgroundLines;
  const bool keep = KeyMatches(item, p.a);
  if (!keep) {
    item->dwBackgroundPixels = p.a.PixelNum;
    const bool none = sideSize == 0 || p.a.ScanMode == kModeLineart || p.a.ScanMode == kModeHalftone;
    // Reading nothing keeps the raster held, and with it the size that describes it.
    if (!none || !item->pBackgroundFront) item->dwBackgroundSizeOneSide = static_cast<uint32_t>(sideSize);
    if (!none) {
      try {
        if (sideSize > UINT32_MAX / 2) throw std::bad_alloc();
        ReadRaster(item, p, width);
      } catch (const std::bad_alloc&) {
        DbgPrintf(1, "Background: out of memory, no raster");
        FreeRaster(item);
        item->dwBackgroundSizeOneSide = 0;
      } catch (...) {
        DbgPrintf(1, "Background: read failed, zero raster");
        MarkFailed(item);
      }
    }
  }
  StoreKeyAndSignal(item, p.a);
  return true;
}

bool CountingPaddingValues(CScannerManagerScannerItem* item) {
  const RasterParameters p = ParametersOf(item);
  if (!PaddingFromRasterOf(item, p)) PaddingFromGamma(item, p);
  return true;
}

// The rear side lies in the front side's allocation.
void DoClearBackground(CScannerManagerScannerItem* item) {
  FreeRaster(item);
  item->dwBackgroundResolution = item->dwBackgroundMode = kNoBackgroundRaster;
  item->dwBackgroundMethod = item->dwBackgroundLines = kNoBackgroundRaster;
  item->dwBackgroundSizeOneSide = 0;
  item->blGammaTableChanged = 1;
}

bool ScanBackgroundToBuffer(CScannerManagerScannerItem*) { return true; }
