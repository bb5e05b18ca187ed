// Calibration in the IO thread: the scanner's format and data, the robust column means, the
// 2.14 fixed-point gains and their SEND back to the scanner.
#include "CScanner.h"
#include "EngineMemory.h"
#include "IoObject.h"
#include "ScanDeviceData.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"

namespace {

enum : uint8_t {
  kStateCalibrateInPreview = 1,
  kStateCalibrated = 3,
  kFlagThreePlanes = 0x01,
  kFlagGrayAsColor = 0x08,
};
enum : uint16_t { kExtPreview = 0x4000 };
enum : uint32_t { kSlack = 200 };

// The colour layout carries the RGB of a pixel side by side; the gray layout one sample a pixel.
bool UsesColorLayout(const CalibrationFormat& format) {
  // A ScanMode above 2 settles it. Feature 27 is asked before 26, so with both present
  // kFlagGrayAsColor is not consulted; with neither the layout is gray. In the lower modes a
  // ColorFilter other than 0 also gives gray.
  const tagScanParameter& p = gNewScanParameter;
  if (p.ScanMode > 2) return true;
  if (pScanner->GetFeature(27)) return p.ColorFilter == 0;
  if (pScanner->GetFeature(26)) return p.ColorFilter == 0 && (format.flags & kFlagGrayAsColor);
  return false;
}

// Whether the scanner asks for calibration: in preview only in state 1, else unless state 3.
bool CalibrationNeeded(const CalibrationFormat& format) {
  // State 2, for example, calibrates for a scan but not in preview, while state 1 does so in both.
  if (gNewScanParameter.ExtScanParam & kExtPreview) return format.state == kStateCalibrateInPreview;
  return format.state != kStateCalibrated;
}

// The buffers of one calibration, all released when it ends.
struct CalibrationBuffers {
  uint8_t* data = nullptr;
  uint16_t* means = nullptr;
  uint16_t* column = nullptr;
  uint16_t* gains = nullptr;
  // Runs on each return of RunCalibration, including those after a failed read or send.
  ~CalibrationBuffers() {
    FreeEngineMemory(data);
    FreeEngineMemory(means);
    FreeEngineMemory(column);
    FreeEngineMemory(gains);
  }
};

bool AllocateBuffers(const CalibrationLayout& layout, CalibrationBuffers* b) {
  // A zero data size still asks for 1 byte, as a null pointer is taken for a failure below.
  b->data = static_cast<uint8_t*>(AllocEngineMemory(layout.dataSize ? layout.dataSize : 1));
  // Two bytes for each 16-bit entry plus the slack: 10000 positions take 20200 bytes. The column
  // buffer has one entry for each row instead.
  b->means = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.positions + kSlack));
  b->column = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.rows + kSlack));
  b->gains = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.positions + kSlack));
  return b->data && b->means && b->column && b->gains;
}

bool SendGains(const CalibrationFormat& format, const CalibrationLayout& layout, uint16_t* gains) {
  DbgPrintf(1, "Calibration send");
  uint8_t* table = reinterpret_cast<uint8_t*>(gains);
  const uint32_t plane = 2 * format.width;
  // One send for each plane, numbered by q: at width 5000 the planes start at bytes 0, 10000 and
  // 20000. The first failure leaves the rest unsent.
  if (layout.color && (format.flags & kFlagThreePlanes)) {
    for (uint16_t q = 0; q < 3; ++q)
      if (!pIo->Send(table + q * plane, plane, kDataCalibrationGains, q)) return false;
    return true;
  }
  return pIo->Send(table, plane, kDataCalibrationGains, 2);
}

bool RunCalibration(const CalibrationFormat& format) {
  const CalibrationLayout layout = MakeCalibrationLayout(format, UsesColorLayout(format));
  CalibrationBuffers b;
  if (!AllocateBuffers(layout, &b)) {
    SetErrorStatus(kShortOutOfMemory, kLongOutOfMemory);
    return false;
  }
  DbgPrintf(1, "Calibration data");
  uint8_t type = layout.color ? kDataCalibrationColor : kDataCalibrationGray;
  if (!pIo->Read(b.data, layout.dataSize, type, 0)) return false;
  DumpCalibrationData(format, layout, b.data, false);
  CalibrationColumnMeans(layout, format.bytesPerSample, b.data, b.column, b.means);
  CalibrationGains(format, layout, gSaveScanParameter.ColorFilter, b.means, b.gains);
  // The gains are computed as native 16-bit values, so the conversion has to come after
  // CalibrationGains and before SendGains passes the table on as bytes.
  CalibrationGainsToLittleEndian(b.gains, layout.positions);
  DumpCalibrationGains(format, b.gains, layout.color && (format.flags & kFlagThreePlanes), false);
  return SendGains(format, layout, b.gains);
}

}  // namespace

// Returns true also when the scanner needs no calibration, so false means a failed transfer or
// allocation. The argument is not used; the settings come from the globals.
bool DoCalibration(tagScanParameter* /*parameter*/) {
  DbgPrintf(1, "=>DoCalibration");
  uint8_t raw[kCalibrationFormatSize] = {};
  bool ok = pIo->Read(raw, sizeof raw, kDataCalibrationFormat, 0);
  if (ok) {
    CalibrationFormat format = ParseCalibrationFormat(raw);
    if (!CalibrationNeeded(format)) {
      DbgPrintf(1, "=>Calibration is not need");
      return true;
    }
    ok = RunCalibration(format);
  }
  DbgPrintf(1, "<=DoCalibration ret=%d", ok ? 1 : 0);
  return ok;
}
