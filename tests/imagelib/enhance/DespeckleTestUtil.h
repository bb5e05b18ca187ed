// Helpers of the speck removal tests: the cleaned page by its definition (one whole window
// counted per pixel), pages packed as the library hands them back, the record of a DoDespeckle
// call, and a page comparison that names the first pixel that differs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BWPages.h"
#include "PixtrelRecords.h"

// Rows of (width + 7) / 8 bytes.
inline size_t PackedSize(int32_t width, int32_t height) { return size_t(width + 7) / 8 * height; }

// The page's bits as the library writes them: rows of (width + 7) / 8 bytes, zeros below the
// last pixel of each row.
inline std::vector<uint8_t> PackedWithZeroPadding(const BWPage& page) {
  const size_t rowBytes = size_t(page.width + 7) / 8;
  const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (page.width % 8 ? page.width % 8 : 8));
  std::vector<uint8_t> out(rowBytes * page.height);
  for (int y = 0; y < page.height; ++y) {
    std::copy_n(&page.bits[size_t(y) * page.stride], rowBytes, &out[y * rowBytes]);
    if (rowBytes) out[y * rowBytes + rowBytes - 1] &= lastMask;
  }
  return out;
}

// The page complemented first unless complement is set; then every black pixel whose window of
// (2 radius + 1) squared pixels, clipped at the edges, holds at most limit black pixels turns
// white. Packed as the library packs it.
inline std::vector<uint8_t> DespeckledByDefinition(const BWPage& page, int radius, int limit,
                                                   bool complement) {
  auto black = [&](int x, int y) { return page.White(x, y) != complement; };
  BWPage out(page.width, page.height);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      bool white = !black(x, y);
      if (!white) {
        int count = 0;
        for (int v = std::max(0, y - radius); v <= std::min(page.height - 1, y + radius); ++v)
          for (int u = std::max(0, x - radius); u <= std::min(page.width - 1, x + radius); ++u)
            count += black(u, v);
        white = count <= limit;
      }
      out.Set(x, y, white);
    }
  return PackedWithZeroPadding(out);
}

// A DoDespeckle record for a 1-bit page: radius, limit and polarity.
inline NIDATA DespeckleRecord(int32_t width, int32_t height, uint8_t radius, uint8_t limit, uint8_t invert) {
  NIDATA ni{};
  ni.InImage.ScanMode = 1;
  ni.InImage.BitsPerPixel = 1;
  ni.InImage.Channels = 1;
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.BytesPerLine = (width + 7) / 8;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.DespeckleInvert = invert;
  ni.DespeckleSize = radius;
  ni.DespeckleSize2 = limit;
  return ni;
}

// Equal packed pages, or the first pixel where they differ.
inline ::testing::AssertionResult SamePage(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                                           int32_t width) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure() << "sizes " << want.size() << " and " << got.size();
  const auto m = std::mismatch(want.begin(), want.end(), got.begin());
  if (m.first == want.end()) return ::testing::AssertionSuccess();
  const size_t at = size_t(m.first - want.begin()), rowBytes = size_t(width + 7) / 8;
  const int bit = __builtin_clz(unsigned(*m.first ^ *m.second) << 24);
  return ::testing::AssertionFailure() << "pixel (" << (at % rowBytes) * 8 + bit << ", " << at / rowBytes
                                       << ") should be " << ((*m.first >> (7 - bit)) & 1 ? "white" : "black");
}
