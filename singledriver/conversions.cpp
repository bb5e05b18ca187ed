// The conversions of ReadScan's last steps. The gray forms shrink each pixel in place from the
// block's start; the bi-level forms pack eight gray pixels a byte through a line of their own,
// so that a bi-level line longer than its gray line never overwrites gray not yet read.
#include "conversions.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ZelkHalftoneTables.h"

namespace {

enum : uint32_t { kPixelBytes = 3, kCell = 8 };

// Pattern 1 to 6: entries 0 to 4 and 7 of the shared table.
const uint8_t kPatternEntry[kHalftonePatterns] = {0, 1, 2, 3, 4, 7};

// (3 R + 6 G + B) / 10 for sums up to 2550: x * 6554 >> 16 is floor(x / 10) there.
inline uint8_t Luma(const uint8_t* px) {
  const uint32_t sum = 3u * px[0] + 6u * px[1] + px[2];
  return static_cast<uint8_t>((sum * 6554u) >> 16);
}

// Packs each gray line through `pack`(gray line, out line) into `outBytes` bytes a line, going
// forward when bi-level lines are no longer than gray lines, else backward.
template <typename Pack>
void PackLines(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes, Pack pack) {
  if (outBytes == 0) return;
  std::vector<uint8_t> line(outBytes);
  const bool forward = outBytes <= width;
  for (uint32_t k = 0; k < lines; ++k) {
    const uint32_t y = forward ? k : lines - 1 - k;
    pack(y, data + size_t{y} * width, line.data());
    std::copy(line.begin(), line.end(), data + size_t{y} * outBytes);
  }
}

// One bi-level line: bit set where gray < threshold[pixel mod 8]; pixels past `width` are white.
void PackLine(const uint8_t* gray, uint32_t width, const uint8_t* thresholds, uint8_t* out,
              uint32_t outBytes) {
  const uint32_t whole = width / kCell < outBytes ? width / kCell : outBytes;
  for (uint32_t b = 0; b < whole; ++b) {
    const uint8_t* g = gray + size_t{b} * kCell;
    uint32_t bits = 0;
    for (uint32_t k = 0; k < kCell; ++k) bits = (bits << 1) | (g[k] < thresholds[k] ? 1u : 0u);
    out[b] = static_cast<uint8_t>(bits);
  }
  for (uint32_t b = whole; b < outBytes; ++b) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < kCell; ++k) {
      const uint32_t x = b * kCell + k;
      bits = (bits << 1) | (x < width && gray[x] < thresholds[k] ? 1u : 0u);
    }
    out[b] = static_cast<uint8_t>(bits);
  }
}

}  // namespace

void ColortoGray(uint8_t* data, uint32_t width, uint32_t lines) {
  const size_t pixels = size_t{width} * lines;
  for (size_t i = 0; i < pixels; ++i) data[i] = Luma(data + i * kPixelBytes);
}

void ColortoOneChannelGray(uint8_t* data, uint32_t width, uint32_t lines, uint32_t channel) {
  const size_t pixels = size_t{width} * lines;
  if (channel < 1 || channel > kPixelBytes) {
    for (size_t i = 0; i < pixels; ++i) data[i] = 0;
    return;
  }
  const uint8_t* from = data + (channel - 1);
  for (size_t i = 0; i < pixels; ++i) data[i] = from[i * kPixelBytes];
}

const uint8_t* HalftoneMatrix(uint32_t pattern) {
  if (pattern < 1 || pattern > kHalftonePatterns) return nullptr;
  return CImageProcess_HalftoneTable[kPatternEntry[pattern - 1]];
}

void TransferGrayToHalftone(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes,
                            uint32_t pattern, uint64_t firstLine) {
  static const uint8_t kNever[kCell] = {};  // nothing is below 0: all white
  const uint8_t* matrix = HalftoneMatrix(pattern);
  PackLines(data, width, lines, outBytes, [&](uint32_t y, const uint8_t* gray, uint8_t* out) {
    const uint8_t* row = matrix ? matrix + ((firstLine + y) % kCell) * kCell : kNever;
    PackLine(gray, width, row, out, outBytes);
  });
}

void GrayToLineart(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes, uint32_t threshold) {
  uint8_t row[kCell];
  for (uint8_t& t : row) t = static_cast<uint8_t>(threshold > 255 ? 255 : threshold);
  PackLines(data, width, lines, outBytes,
            [&](uint32_t, const uint8_t* gray, uint8_t* out) { PackLine(gray, width, row, out, outBytes); });
}
