// The shared arithmetic of the scanner's image-path set-up: calibration means, gains and dumps,
// colour-matrix words, the raster split and the padding mean.
#include "ScanDeviceArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dbg.h"

namespace {

// Turns the bytes a scanner reports into calibration gains and colour-matrix words, and splits and
// averages raster bytes. Calibration runs in one direction: the parsed format gives a layout, the
// layout bounds the column means, the means give the gains, and the gains are put in byte order
// before they are dumped. The layout's row count is what keeps the column reads inside the data,
// so the averaging checks no length itself. The buffers belong to the caller; the state used
// beyond them is the debug level and the dump files.
uint32_t BE16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

uint16_t Sample(const uint8_t* data, uint32_t index, uint32_t bytesPerSample) {
  if (bytesPerSample == 2) return static_cast<uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
  return static_cast<uint16_t>(data[index] << 8);
}

void WriteDump(const char* name, const void* data, uint32_t length, bool replace) {
  if (replace) DeleteDebugRawFile(name);
  AppendDebugRawFile(name, data, length);
}

// Copies bytes because a field may start at an odd offset such as 33. T, named at each call, fixes
// how many bytes are written, in the host's order.
template <typename T>
void Put(uint8_t* header, uint32_t at, T value) {
  memcpy(header + at, &value, sizeof value);
}

}  // namespace

// A partial selection sort: only the first t places are settled. For 10 samples t is 3 and h is 1,
// so place 0 gets the smallest of the first nine, places 1 and 2 the two largest of those left,
// and places 3 to 9 are averaged over 7. Below 4 samples t is 0 and the plain mean results.
uint16_t BubbleSort(uint16_t* values, uint8_t count) {
  if (count == 0) return 0;
  const int last = count - 1, t = last / 3, h = t / 2;
  for (int i = 0; i < h; ++i)
    for (int j = i + 1; j < last; ++j)
      if (values[j] < values[i]) std::swap(values[i], values[j]);
  for (int i = h; i < t; ++i)
    for (int j = i + 1; j < last; ++j)
      if (values[j] > values[i]) std::swap(values[i], values[j]);
  uint32_t sum = 0;
  for (int i = t; i < count; ++i) sum += values[i];
  return static_cast<uint16_t>(sum / static_cast<uint32_t>(count - t));
}

CalibrationFormat ParseCalibrationFormat(const uint8_t* f) {
  return {BE16(f), f[2], f[3], f[4], f[5], {BE16(f + 9), BE16(f + 11), BE16(f + 13)}};
}

CalibrationLayout MakeCalibrationLayout(const CalibrationFormat& format, bool color) {
  // Parsed factors are at most 65535, 255 and 255, so the product fits in 32 bits.
  CalibrationLayout layout{color, 0, 0, format.width * format.bytesPerSample * format.lines};
  layout.positions = color ? 3 * format.width : format.width;
  layout.rows = color ? format.lines / 3 : format.lines;
  // Depths other than 2 are read as single bytes. A depth of 0 makes dataSize 0, and the check
  // below then leaves no rows to read.
  const uint32_t bps = format.bytesPerSample == 2 ? 2 : 1;
  // The samples read must lie in the data the scanner sends.
  if (uint64_t(layout.rows) * layout.positions * bps > layout.dataSize) layout.rows = 0;
  return layout;
}

// Rows lie one after another, so a column is gathered with a stride of `positions`. `column` needs
// room for all rows, even those past 255 that are not averaged. With 0 rows no data is touched and
// each mean becomes 1.
void CalibrationColumnMeans(const CalibrationLayout& layout, uint32_t bytesPerSample, const uint8_t* data,
                            uint16_t* column, uint16_t* means) {
  const uint32_t bps = bytesPerSample == 2 ? 2 : 1;
  for (uint32_t k = 0; k < layout.positions; ++k) {
    for (uint32_t r = 0; r < layout.rows; ++r) column[r] = Sample(data, r * layout.positions + k, bps);
    // The row count is a byte wide; more rows than 255 are not averaged.
    const uint8_t count = static_cast<uint8_t>(layout.rows > 255 ? 255 : layout.rows);
    const uint16_t mean = BubbleSort(column, count);
    means[k] = mean ? mean : 1;
  }
}

// Target 200 with mean 25600 gives 32768, a gain of 2.0. The shifted target can need 38 bits,
// hence the 64-bit type. Results of 4.0 and above stop at 0xFFFF instead of wrapping.
uint16_t CalibrationGain(uint32_t target, uint16_t mean) {
  const uint64_t gain = (static_cast<uint64_t>(target) << 22) / (mean ? mean : 1);
  if (gain < kCalibrationGainUnity) return kCalibrationGainUnity;
  return gain >= 0x10000 ? 0xFFFF : static_cast<uint16_t>(gain);
}

// Colour means arrive pixel by pixel and leave plane by plane: with a width of 100, k = 7 is
// channel 1 of pixel 2 and goes to gains[102].
void CalibrationGains(const CalibrationFormat& format, const CalibrationLayout& layout, uint8_t filter,
                      const uint16_t* means, uint16_t* gains) {
  for (uint32_t k = 0; k < layout.positions; ++k) gains[k] = kCalibrationGainUnity;
  if (!layout.color) {
    const uint32_t target = format.target[filter == 1 ? 0 : filter == 3 ? 2 : 1];
    for (uint32_t k = 0; k < layout.positions; ++k) gains[k] = CalibrationGain(target, means[k]);
    return;
  }
  // Only red is tested. A green or blue target of 0 on its own still yields unity, since
  // CalibrationGain raises a result of 0 to it.
  if (format.target[0] == 0) return;  // no targets: unity gains are sent
  for (uint32_t k = 0; k < layout.positions; ++k)
    gains[format.width * (k % 3) + k / 3] = CalibrationGain(format.target[k % 3], means[k]);
}

void CalibrationGainsToLittleEndian(uint16_t* gains, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    // The value is taken before its own bytes are overwritten. On a big-endian host a second call
    // would swap the bytes back.
    const uint16_t v = gains[k];
    uint8_t* p = reinterpret_cast<uint8_t*>(gains + k);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

// Bytes 4-23 hold the counts, 33-34 the high half of a width; the rest is zero.
void MakeCaliDumpHeader(uint8_t* header, uint16_t bitsPerSample, uint16_t lines, uint16_t width,
                        uint16_t lineBytes, uint32_t dataBytes, uint32_t flags, uint32_t highWidth) {
  memset(header, 0, kCaliDumpHeaderSize);
  memcpy(header, "CALI", 4);
  Put<uint16_t>(header, 4, 3);
  Put<uint16_t>(header, 6, bitsPerSample);
  Put<uint16_t>(header, 8, lines);
  Put<uint16_t>(header, 10, width);
  // The product is cut to 16 bits: a width of 30000 stores 24464 here, and a highWidth of 90000
  // puts the missing 1 in bytes 33-34.
  Put<uint16_t>(header, 12, static_cast<uint16_t>(3 * width));
  Put<uint16_t>(header, 14, lineBytes);
  Put<uint32_t>(header, 16, dataBytes);
  Put<uint32_t>(header, 20, flags);
  Put<uint16_t>(header, 33, static_cast<uint16_t>(highWidth >> 16));
}

void DumpCalibrationData(const CalibrationFormat& format, const CalibrationLayout& layout,
                         const uint8_t* data, bool replace) {
  if (gdwDebugLevel <= 1) return;
  char text[128];
  const int n = snprintf(text, sizeof text, "CaliRaw\nbyte per pixel = %i\nWidth = %i\nLength = %i\n",
                         static_cast<int>(format.bytesPerSample), static_cast<int>(format.width),
                         static_cast<int>(format.lines));
  WriteDump("CaliRaw.txt", text, static_cast<uint32_t>(n), replace);
  WriteDump("Cali.Raw", data, layout.dataSize, replace);
  const uint32_t bps = format.bytesPerSample, w = format.width;
  uint8_t header[kCaliDumpHeaderSize];
  if (layout.color) {
    MakeCaliDumpHeader(header, static_cast<uint16_t>(8 * bps), static_cast<uint16_t>(format.lines / 3),
                       static_cast<uint16_t>(w), static_cast<uint16_t>(bps * w), layout.dataSize,
                       format.flags, 3 * w);
    WriteDump("CaliH.Raw", header, sizeof header, replace);
    // Appended whatever `replace` says; deleting the file again here would lose the header just
    // written.
    AppendDebugRawFile("CaliH.Raw", data, layout.dataSize);
    return;
  }
  MakeCaliDumpHeader(header, static_cast<uint16_t>(8 * bps), static_cast<uint16_t>(format.lines),
                     static_cast<uint16_t>(w), static_cast<uint16_t>(bps * w), 3 * layout.dataSize, 1, w);
  WriteDump("CaliH.Raw", header, sizeof header, replace);
  // Gray data are written three times per sample, as a colour picture of the same rows.
  const uint32_t step = bps ? bps : 1;
  // The step is never 0: with a dataSize of 0 the condition would hold forever. Three copies of
  // each sample match the tripled size in the header.
  for (uint32_t i = 0; i + step <= layout.dataSize; i += step)
    for (int c = 0; c < 3; ++c) AppendDebugRawFile("CaliH.Raw", data + i, step);
}

void DumpCalibrationGains(const CalibrationFormat& format, const uint16_t* gains, bool threePlanes,
                          bool replace) {
  if (gdwDebugLevel == 0) return;
  const uint32_t w = format.width, plane = 2 * w;
  const uint8_t* table = reinterpret_cast<const uint8_t*>(gains);
  WriteDump("CaliR.Raw", table, plane, replace);
  if (threePlanes) {
    WriteDump("CaliG.Raw", table + plane, plane, replace);
    WriteDump("CaliB.Raw", table + 2 * plane, plane, replace);
  }
  uint8_t header[kCaliDumpHeaderSize];
  MakeCaliDumpHeader(header, 16, 1, static_cast<uint16_t>(w), static_cast<uint16_t>(plane), 6 * w, 0, 3 * w);
  WriteDump("CaliF.Raw", header, sizeof header, replace);
  // A single plane is repeated three times, so the data always fill the 6 x W bytes the header
  // announces.
  for (uint32_t c = 0; c < 3; ++c)
    AppendDebugRawFile("CaliF.Raw", table + (threePlanes ? c * plane : 0), plane);
}

// Bit 12 is the sign, bits 10-11 the whole part and bits 0-9 the thousandths: -1.5 gives 0x1000 +
// 0x400 + 500 = 0x15F4, stored as bytes 15 F4.
uint16_t ConvertDoubleToColorMatrixWord(double value) {
  uint16_t word = value < 0 ? 0x1000 : 0;
  const double magnitude = std::fabs(value);
  const double whole = std::floor(magnitude);
  // The remainder is taken before the cast, so a large whole part cannot overflow the integer; 5
  // is sent as 1.
  word = static_cast<uint16_t>(word | ((static_cast<uint32_t>(std::fmod(whole, 4.0)) & 3) << 10));
  // The thousandths are formed with 80-bit intermediates, as the 32-bit builds send them, so that
  // every build sends the same words (0.299 gives 298 thousandths).
  const long double thousandths = (static_cast<long double>(magnitude) - whole) * 1000.0L;
  uint32_t fraction = static_cast<uint32_t>(thousandths);
  if (fraction > 999) fraction = 999;
  word = static_cast<uint16_t>(word | fraction);
  // Placing the bytes by hand fixes their order in memory on any host. The result is therefore to
  // be copied as bytes, not used as a number.
  uint8_t bytes[2] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  uint16_t wire;
  memcpy(&wire, bytes, sizeof wire);
  return wire;
}

void MakeColorMatrixBlock(ColorMatrixKind kind, const double weights[3], uint8_t* block) {
  const double kr = weights[0], kg = weights[1], kb = weights[2];
  double m[9];
  if (kind == ColorMatrixKind::kYcc) {
    // The second and third rows are (R - Y) / 1.402 and (B - Y) / 1.772. With Kr = 0.299 and Kb =
    // 0.114 their largest coefficients are 0.5.
    const double rows[9] = {kr,          kg,          kb,          (1 - kr) / 1.402, -kg / 1.402,
                            -kb / 1.402, -kr / 1.772, -kg / 1.772, (1 - kb) / 1.772};
    memcpy(m, rows, sizeof m);
  } else if (kind == ColorMatrixKind::kIdentity) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(m, identity, sizeof m);
  } else {
    const double gray[9] = {kr, kg, kb, kr, kg, kb, kr, kg, kb};
    memcpy(m, gray, sizeof m);
  }
  for (int i = 0; i < 9; ++i) {
    const uint16_t word = ConvertDoubleToColorMatrixWord(m[i]);
    memcpy(block + 2 * i, &word, 2);
  }
}

void Deinterleave(const uint8_t* in, uint32_t n, uint32_t u, uint8_t* front, uint8_t* rear) {
  const uint32_t half = n / 2;
  uint32_t f = 0, r = 0;
  bool toFront = true;
  for (uint32_t i = 0; i < n && (f < half || r < half); toFront = !toFront) {
    uint32_t& used = toFront ? f : r;
    uint8_t* out = toFront ? front : rear;
    // Bounded by the unit, the input left and the room in this half. A full half takes 0 bytes
    // while the input still advances.
    const uint32_t take = std::min({u, n - i, half - used});
    memcpy(out + used, in + i, take);
    used += take;
    // Tested by subtraction before the step, so that i + u cannot wrap around 32 bits.
    if (u > n - i) break;
    i += u;
  }
}

// For 10 pixels q is 2 and count is 6, so pixels 2 to 7 are averaged and the edges stay out.
bool PaddingFromRaster(const uint8_t* side, uint32_t sideSize, uint32_t pixels, int channels, uint8_t* out) {
  const uint32_t q = pixels / 4, count = pixels - 2 * q;
  if (!side || count == 0) return false;
  for (int e = 0; e < channels; ++e) {
    const uint64_t start = uint64_t(e) * pixels + q;
    // A skipped plane still ends in a true result, so the caller has to fill `out` with fallback
    // values first.
    if (start + count > sideSize) continue;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += side[start + i];
    out[e] = static_cast<uint8_t>(sum / count);
  }
  return true;
}
