// The simulator's generated pages for tests: a SET WINDOW block of a chosen page size and the
// bytes the feeder sends for a sheet (tests that include this link the simulator, `usbsim`).
#pragma once

#include <cstdint>
#include <vector>

#include "SimPagePattern.h"

// The 79 bytes of a SET WINDOW whose descriptor gives `bytesPerLine` and `lines` (the fields the
// simulator's feeder sizes its pages by); everything else is 0.
inline std::vector<uint8_t> SimWindowBlock(uint32_t bytesPerLine, uint32_t lines) {
  std::vector<uint8_t> w(79, 0);
  w[7] = 0x47;
  const size_t h = 8;
  w[h + 45] = static_cast<uint8_t>(bytesPerLine >> 8);
  w[h + 46] = static_cast<uint8_t>(bytesPerLine);
  w[h + 59] = static_cast<uint8_t>(bytesPerLine >> 16);
  w[h + 47] = static_cast<uint8_t>(lines >> 8);
  w[h + 48] = static_cast<uint8_t>(lines);
  w[h + 60] = static_cast<uint8_t>(lines >> 16);
  return w;
}

// Bytes [from, from + length) of side `side` (0 front, 1 rear) of sheet `sheet` (1 for the first)
// as the feeder generates them (pattern pages; JPEG pages: read the item "page.K.front").
inline std::vector<uint8_t> SimPageBytes(long sheet, int side, uint64_t from, uint64_t length) {
  std::vector<uint8_t> out(length);
  for (uint64_t i = 0; i < length; ++i) out[i] = usbsim::SimPageByte(sheet, side, from + i);
  return out;
}

// A SET WINDOW (79 bytes) as a driver builds it, for the simulated paper: resolutions, the area
// from `left`, `top` (1/1200 inch) over `pixels` x `lines` at those resolutions, the composition
// (0 line art, 1 halftone, 2 gray, 5 colour) and bits per sample, and the source.
struct SimPaperWindow {
  uint16_t xRes = 300, yRes = 300;
  uint32_t left = 0, top = 0;
  uint32_t pixels = 0, lines = 0;
  uint8_t composition = 5, bits = 8;
  enum Source { kFlatbed, kFeeder, kDuplex, kRear } source = kFeeder;
  uint8_t compression = 0, quality = 0;  // 2: JPEG, with the quality of window byte 65

  std::vector<uint8_t> Data() const {
    const uint32_t bitsPerPixel = composition == 5 ? 3u * bits : bits;
    const uint32_t bytesPerLine = pixels * bitsPerPixel / 8;
    const uint32_t width = pixels * 1200 / xRes, length = lines * 1200 / yRes;
    std::vector<uint8_t> w = SimWindowBlock(bytesPerLine, source == kDuplex ? 2 * lines : lines);
    const size_t h = 8;
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i, v >>= 8) w[h + at + i] = static_cast<uint8_t>(v);
    };
    put(2, xRes, 2);
    put(4, yRes, 2);
    put(6, left, 4);
    put(10, top, 4);
    put(14, width, 4);
    put(18, length, 4);
    w[h + 25] = composition;
    w[h + 26] = bits;
    w[h + 32] = compression;
    w[h + 42] = static_cast<uint8_t>(0x40 | (source == kFlatbed ? 0 : 0x80));
    w[h + 57] = static_cast<uint8_t>(source == kDuplex ? 0x10 : source == kRear ? 0x08 : 0);
    w[h + 65] = quality;
    return w;
  }
};
