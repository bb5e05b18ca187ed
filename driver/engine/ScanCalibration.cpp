// Calibration in the IO thread: the scanner's format and data, the robust column means, the
// 2.14 fixed-point gains and their SEND back to the scanner.
#include <cstdio>
#include <cstring>
#include <utility>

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
enum : uint32_t { kCaliHeaderSize = 44, kSlack = 200 };

struct CalibrationFormat {
  uint32_t width, bytesPerSample, lines;
  uint8_t state, flags;
  uint32_t target[3];  // red, green, blue
};

uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

CalibrationFormat ParseFormat(const uint8_t* f) {
  return {BE16(f), f[2], f[3], f[4], f[5], {BE16(f + 9), BE16(f + 11), BE16(f + 13)}};
}

// The colour layout carries the RGB of a pixel side by side; the gray layout one sample a pixel.
bool UsesColorLayout(const CalibrationFormat& format) {
  const tagScanParameter& p = gNewScanParameter;
  if (p.ScanMode > 2) return true;
  if (pScanner->GetFeature(27)) return p.ColorFilter == 0;
  if (pScanner->GetFeature(26)) return p.ColorFilter == 0 && (format.flags & kFlagGrayAsColor);
  return false;
}

// Whether the scanner asks for calibration: in preview only in state 1, else unless state 3.
bool CalibrationNeeded(const CalibrationFormat& format) {
  if (gNewScanParameter.ExtScanParam & kExtPreview) return format.state == kStateCalibrateInPreview;
  return format.state != kStateCalibrated;
}

// The buffers of one calibration, all released when it ends.
struct CalibrationBuffers {
  uint8_t* data = nullptr;
  uint16_t* means = nullptr;
  uint16_t* column = nullptr;
  uint16_t* gains = nullptr;
  ~CalibrationBuffers() {
    FreeEngineMemory(data);
    FreeEngineMemory(means);
    FreeEngineMemory(column);
    FreeEngineMemory(gains);
  }
};

// Geometry of the data: rows of `positions` samples.
struct Layout {
  bool color;
  uint32_t positions, rows, dataSize;
};

bool AllocateBuffers(const Layout& layout, CalibrationBuffers* b) {
  b->data = static_cast<uint8_t*>(AllocEngineMemory(layout.dataSize ? layout.dataSize : 1));
  b->means = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.positions + kSlack));
  b->column = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.rows + kSlack));
  b->gains = static_cast<uint16_t*>(AllocEngineMemory(2 * layout.positions + kSlack));
  return b->data && b->means && b->column && b->gains;
}

uint16_t Sample(const uint8_t* data, uint32_t index, uint32_t bytesPerSample) {
  if (bytesPerSample == 2) return static_cast<uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
  return static_cast<uint16_t>(data[index] << 8);
}

void ColumnMeans(const Layout& layout, uint32_t bytesPerSample, CalibrationBuffers* b) {
  for (uint32_t k = 0; k < layout.positions; ++k) {
    for (uint32_t r = 0; r < layout.rows; ++r)
      b->column[r] = Sample(b->data, r * layout.positions + k, bytesPerSample);
    // The row count is a byte wide on the wire of this step; more rows than 255 are not averaged.
    uint8_t count = static_cast<uint8_t>(layout.rows > 255 ? 255 : layout.rows);
    uint16_t mean = BubbleSort(b->column, count);
    b->means[k] = mean ? mean : 1;
  }
}

// target x 2^22 / mean in 64 bits, kept between unity and the largest gain.
uint16_t Gain(uint32_t target, uint16_t mean) {
  uint64_t gain = (static_cast<uint64_t>(target) << 22) / mean;
  if (gain < kGainUnity) return kGainUnity;
  return gain >= 0x10000 ? 0xFFFF : static_cast<uint16_t>(gain);
}

void ComputeGains(const CalibrationFormat& format, const Layout& layout, CalibrationBuffers* b) {
  for (uint32_t k = 0; k < layout.positions; ++k) b->gains[k] = kGainUnity;
  if (!layout.color) {
    uint8_t filter = gSaveScanParameter.ColorFilter;
    uint32_t target = format.target[filter == 1 ? 0 : filter == 3 ? 2 : 1];
    for (uint32_t k = 0; k < layout.positions; ++k) b->gains[k] = Gain(target, b->means[k]);
    return;
  }
  if (format.target[0] == 0) return;  // no targets: unity gains are sent
  for (uint32_t k = 0; k < layout.positions; ++k)
    b->gains[format.width * (k % 3) + k / 3] = Gain(format.target[k % 3], b->means[k]);
}

// The gains go out as 16-bit little-endian values, whatever the host's byte order.
void ToLittleEndian(uint16_t* gains, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint16_t v = gains[k];
    uint8_t* p = reinterpret_cast<uint8_t*>(gains + k);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

bool SendGains(const CalibrationFormat& format, const Layout& layout, uint16_t* gains) {
  DbgPrintf(1, "Calibration send");
  uint8_t* table = reinterpret_cast<uint8_t*>(gains);
  const uint32_t plane = 2 * format.width;
  if (layout.color && (format.flags & kFlagThreePlanes)) {
    for (uint16_t q = 0; q < 3; ++q)
      if (!pIo->Send(table + q * plane, plane, kDataCalibrationGains, q)) return false;
    return true;
  }
  return pIo->Send(table, plane, kDataCalibrationGains, 2);
}

struct CaliHeader {
  char magic[4];
  uint32_t channels, bitsPerSample, linesPerChannel, width, lineBytes, dataBytes, flags;
  uint8_t reserved[kCaliHeaderSize - 32];
};
static_assert(sizeof(CaliHeader) == kCaliHeaderSize, "calibration dump header is 44 bytes");

CaliHeader MakeHeader(uint32_t channels, uint32_t bits, uint32_t lines, uint32_t width, uint8_t flags) {
  CaliHeader h{};
  memcpy(h.magic, "CALI", 4);
  h.channels = channels;
  h.bitsPerSample = bits;
  h.linesPerChannel = lines;
  h.width = width;
  h.lineBytes = width * bits / 8;
  h.dataBytes = h.lineBytes * lines * channels;
  h.flags = flags;
  return h;
}

void DumpRawData(const CalibrationFormat& format, const Layout& layout, const uint8_t* data) {
  if (gdwDebugLevel <= 1) return;
  char text[128];
  int n = snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n",
                   static_cast<int>(format.bytesPerSample), static_cast<int>(format.width),
                   static_cast<int>(format.lines));
  AppendDebugRawFile("CaliRaw.txt", text, static_cast<uint32_t>(n));
  AppendDebugRawFile("Cali.Raw", data, layout.dataSize);
  CaliHeader h = MakeHeader(3, 8 * format.bytesPerSample, layout.rows, format.width, format.flags);
  AppendDebugRawFile("CaliH.Raw", &h, sizeof h);
  if (layout.color) {
    AppendDebugRawFile("CaliH.Raw", data, layout.dataSize);
    return;
  }
  // Gray data are written three times per sample, as a colour picture of the same rows.
  const uint32_t bps = format.bytesPerSample;
  for (uint32_t i = 0; i + bps <= layout.dataSize; i += bps)
    for (int c = 0; c < 3; ++c) AppendDebugRawFile("CaliH.Raw", data + i, bps);
}

void DumpGains(const CalibrationFormat& format, const Layout& layout, const uint16_t* gains) {
  if (gdwDebugLevel == 0) return;
  const uint32_t plane = 2 * format.width;
  const uint8_t* table = reinterpret_cast<const uint8_t*>(gains);
  const bool planes = layout.color && (format.flags & kFlagThreePlanes);
  AppendDebugRawFile("CaliR.Raw", table, plane);
  if (planes) {
    AppendDebugRawFile("CaliG.Raw", table + plane, plane);
    AppendDebugRawFile("CaliB.Raw", table + 2 * plane, plane);
  }
  CaliHeader h = MakeHeader(3, 16, 1, format.width, format.flags);
  AppendDebugRawFile("CaliF.Raw", &h, sizeof h);
  for (int c = 0; c < 3; ++c) AppendDebugRawFile("CaliF.Raw", table + (planes ? c * plane : 0), plane);
}

bool RunCalibration(const CalibrationFormat& format) {
  Layout layout{UsesColorLayout(format), 0, 0, format.width * format.bytesPerSample * format.lines};
  layout.positions = layout.color ? 3 * format.width : format.width;
  layout.rows = layout.color ? format.lines / 3 : format.lines;
  const uint32_t bps = format.bytesPerSample == 2 ? 2 : 1;
  // The samples read must lie in the data the scanner sends.
  if (layout.rows * layout.positions * bps > layout.dataSize) layout.rows = 0;
  CalibrationBuffers b;
  if (!AllocateBuffers(layout, &b)) {
    SetErrorStatus(kShortOutOfMemory, kLongOutOfMemory);
    return false;
  }
  DbgPrintf(1, "Calibration data");
  uint8_t type = layout.color ? kDataCalibrationColor : kDataCalibrationGray;
  if (!pIo->Read(b.data, layout.dataSize, type, 0)) return false;
  DumpRawData(format, layout, b.data);
  ColumnMeans(layout, bps, &b);
  ComputeGains(format, layout, &b);
  DumpGains(format, layout, b.gains);
  ToLittleEndian(b.gains, layout.positions);
  return SendGains(format, layout, b.gains);
}

}  // namespace

uint16_t BubbleSort(uint16_t* values, uint8_t count) {
  if (count == 0) return 0;
  const int last = count - 1, t = last / 3, h = t / 2;
  for (int i = 0; i < h; ++i)
    for (int j = i + 1; j < last; ++j)
      if (values[j] < values[i]) std::swap(values[i], values[j]);
  for (int i = h; i < t; ++i)
    for (int j = i + 1; j < last; ++j)
      if (values[j] > values[i]) std::swap(values[i], values[j]);
  if (t >= count) return 0;
  uint32_t sum = 0;
  for (int i = t; i < count; ++i) sum += values[i];
  return static_cast<uint16_t>(sum / static_cast<uint32_t>(count - t));
}

bool DoCalibration(tagScanParameter* /*parameter*/) {
  DbgPrintf(1, "=>DoCalibration");
  uint8_t raw[kCalibrationFormatSize] = {};
  bool ok = pIo->Read(raw, sizeof raw, kDataCalibrationFormat, 0);
  if (ok) {
    CalibrationFormat format = ParseFormat(raw);
    if (!CalibrationNeeded(format)) {
      DbgPrintf(1, "=>Calibration is not need");
      return true;
    }
    ok = RunCalibration(format);
  }
  DbgPrintf(1, "<=DoCalibration ret=%d", ok ? 1 : 0);
  return ok;
}
