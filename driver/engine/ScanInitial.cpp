// The scan-parameter check, the lamp check and the model-family pipe memory policy.
#include "ScanInitial.h"

#include "CScanner.h"
#include "IoObject.h"
#include "ZelkRecords.h"
#include "dbg.h"

uint32_t dwPipeMemoryUsageDivider = kDefaultPipeMemoryUsageDivider;
int64_t i64PipeDiskModeHardLimit = kDefaultPipeDiskModeHardLimit;

PipeMemoryPolicy FamilyPipeMemoryPolicy() {
  return {dwPipeMemoryUsageDivider, i64PipeDiskModeHardLimit, ReadSystemMeminfo, nullptr};
}

namespace {

const char kModeOrDepth[] = "Device does not support this scan mode or bit per pixel.";

uint8_t Inq(uint32_t at) { return reinterpret_cast<const uint8_t*>(&InquiryData)[at]; }

bool ModelHas(Device_Features feature) { return pScanner && pScanner->GetFeature(feature); }

// Step 1: the scan mode against the scanner's abilities; sets the channel depth.
const char* CheckScanMode(const tagScanParameter& p, uint32_t* depth) {
  bool colour = (Inq(60) & 0x40) != 0;
  switch (p.ScanMode) {
    case 0:
    case 1:
    case 2:
      *depth = p.BitPerPixel;
      return colour ? nullptr : kModeOrDepth;
    case 6:
      if (!ModelHas(7) && !ModelHas(1) && !ModelHas(2) && !ModelHas(3) && !ModelHas(4) &&
          !(Inq(128) & 0x40) && !(Inq(129) & 0x80))
        return "Not support R2 YCC";
      if (p.CompressionArgument != 0) return "Not support R2 YCC compression argument";
      [[fallthrough]];
    case 3:
    case 4:
      *depth = p.BitPerPixel / 3;
      return colour && p.BitPerPixel % 3 == 0 ? nullptr : kModeOrDepth;
    case 7:
    case 8:
    case 9:
    case 10:
      if (!(Inq(129) & 0x08)) return "Not support D2 JPEG";
      if (p.BitPerPixel != 24) return "Not supported BitsPerPixel for D2 JPEG(Color mode)";
      if (p.CompressionArgument > 131 || (p.CompressionArgument > 100 && p.CompressionArgument < 128))
        return "Not support D2 Jpeg compression argument";
      *depth = p.BitPerPixel / 3;
      return colour ? nullptr : kModeOrDepth;
    case 11:
      if (!(Inq(129) & 0x08)) return "Not support D2 JPEG";
      if (p.BitPerPixel != 8) return "Not supported BitsPerPixel for D2 JPEG(Gray mode)";
      *depth = p.BitPerPixel;
      return colour ? nullptr : kModeOrDepth;
    default:
      return "Unknown scan mode";
  }
}

// Step 2: the channel depth against INQUIRY byte 61.
const char* CheckDepth(const tagScanParameter& p, uint32_t depth) {
  uint8_t depths = Inq(61);
  bool ok;
  switch (depth) {
    case 1:
      ok = depths & 0x80;
      break;
    case 4:
      ok = (depths & 0x40) || p.ScanMode == 6;
      break;
    case 6:
      ok = depths & 0x20;
      break;
    case 8:
      ok = depths & 0x10;
      break;
    case 10:
      ok = depths & 0x08;
      break;
    case 12:
      ok = depths & 0x04;
      break;
    case 16:
      ok = depths & 0x02;
      break;
    default:
      ok = false;
      break;
  }
  return ok ? nullptr : kModeOrDepth;
}

// Step 3: the scan method against INQUIRY byte 62.
const char* CheckMethod(const tagScanParameter& p) {
  static const uint8_t kMethodMask[6] = {0xA0, 0x70, 0x08, 0x08, 0x04, 0x04};
  if (p.ScanMethod > 5 || !(Inq(62) & kMethodMask[p.ScanMethod]))
    return "Device does not support this scan method";
  return nullptr;
}

// Step 4: the resolutions against the optical resolution and the X/Y ability.
const char* CheckResolution(const tagScanParameter& p) {
  uint32_t limit = 100u * Inq(38);
  if (p.XRes > limit || p.YRes > limit) return "Resolution exceed device's resolution";
  if (p.XRes != p.YRes && !(Inq(50) & 0x01)) return "Device does not support X/Y resolution different";
  return nullptr;
}

// Step 5: the pixel count against the pixel unit and the line count against the line unit. A
// pixel-unit byte of 0 from the device is no constraint.
const char* CheckBoundaries(const tagScanParameter& p) {
  uint32_t pixelUnit = CScanner::GetPixelBoundaryAPSide(&p);
  if (pixelUnit == 0) pixelUnit = 1;
  uint32_t lineUnit = p.ScanMode == 6 ? 2 : 1;
  uint32_t lines = static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
  if (p.PixelNum % pixelUnit != 0) return "Pixel boundary is error";
  if (lines % lineUnit != 0) return "Line boundary is error";
  return nullptr;
}

// Steps 6 to 8: the duplex style and the option bits.
const char* CheckOptions(const tagScanParameter& p) {
  if (pScanner && p.ScanMethod == 4) {
    tagScanParameter copy = p;
    uint32_t duplexMode = pScanner->GetDuplexMode(&copy);
    if (duplexMode == 4 || duplexMode == 5) {
      if (p.ExtScanParam & 0x2000)
        return "Device Duplex mode in simplex flow --> Can not do duplex continuous scan";
      if (p.ExtScanParam & 0x0800)
        return "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode";
    }
  }
  if ((p.ExtScanParam & 0x0400) && (p.ExtScanParam & 0x0008))
    return "Set Continue Scan and Stop Scan if multi feed. Logic Error";
  if ((p.IntelligentMultiFeedStyle & 0x03) && !(Inq(133) & 0x02))
    return "Firmware does not support intelligent multi feed but AP set it.";
  return nullptr;
}

// The first reason to refuse the host's parameter, or null.
const char* CheckScanParameterReason() {
  const tagScanParameter& p = gSaveScanParameter;
  uint32_t depth = 0;
  const char* reason = CheckScanMode(p, &depth);
  if (!reason) reason = CheckDepth(p, depth);
  if (!reason) reason = CheckMethod(p);
  if (!reason) reason = CheckResolution(p);
  if (!reason) reason = CheckBoundaries(p);
  if (!reason) reason = CheckOptions(p);
  return reason;
}

}  // namespace

bool CheckScanParameter() {
  const char* reason = CheckScanParameterReason();
  if (!reason) return true;
  DbgPrintf(1, "Check Scan Parameter error = %s", reason);
  return false;
}

namespace {

enum : uint8_t {
  kDataTypeLamp = 0xA0,
  kLampOff = 0,
  kLampReady = 1,
};

enum : uint32_t {
  kShortWarmingUp = 164,
  kLongWarmingUp = 2009,
  kLongNoScanner = 2019,
  kLongSystemError = 2023,  // a failed exchange that the scanner's sense does not explain
};

}  // namespace

// READ and SEND each run as one command exchange under the bus object's device lock.
bool DoLightCheck() {
  IoObject* io = pIo;
  if (!io) {
    SetErrorStatusLong(kLongNoScanner);
    return false;
  }
  uint8_t lamp = 0;
  if (!io->Read(&lamp, 1, kDataTypeLamp, 0, 0)) {
    dwStatus = io->GetStatus();
    dwStatusLong = static_cast<int32_t>(io->dwLongStatus);
    return false;
  }
  if (lamp == kLampReady) return true;
  // A scanner that refuses to switch its lamp on says why in its sense: that code stays, since
  // waiting for a lamp that does not come on would not help the host.
  uint8_t on = kLampReady;
  if (lamp == kLampOff && !io->Send(&on, 1, kDataTypeLamp, 0) && io->dwLongStatus != kLongSystemError) {
    dwStatus = io->GetStatus();
    dwStatusLong = static_cast<int32_t>(io->dwLongStatus);
    return false;
  }
  dwStatus = kShortWarmingUp;
  dwStatusLong = kLongWarmingUp;
  return false;
}
