// The parts of a JPEG stream that tests cut out of libjpeg-turbo's files to play a scanner: the
// segments up to the scan, the entropy-coded data, and the quantisation tables in natural order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZELKJFIFWriter.h"

// A big-endian 16-bit field of a stream.
inline uint16_t WordAt(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The segments of a stream up to and including SOS: (marker, offset of its FF).
inline std::vector<std::pair<uint8_t, size_t>> Segments(const std::vector<uint8_t>& stream) {
  std::vector<std::pair<uint8_t, size_t>> list;
  size_t at = 2;
  while (at + 4 <= stream.size() && stream[at] == 0xFF) {
    list.push_back({stream[at + 1], at});
    if (stream[at + 1] == 0xDA) break;
    at += 2 + WordAt(stream, at + 2);
  }
  return list;
}

// The offset of the first segment with `marker`, or npos.
inline size_t FindSegment(const std::vector<uint8_t>& stream, uint8_t marker) {
  for (auto [m, at] : Segments(stream))
    if (m == marker) return at;
  return std::string::npos;
}

// Where the entropy-coded data begins: the end of the SOS segment.
inline size_t SosEnd(const std::vector<uint8_t>& stream) {
  size_t sos = FindSegment(stream, 0xDA);
  return sos + 2 + WordAt(stream, sos + 2);
}

// The entropy-coded data of a stream: after SOS, before the final EOI.
inline std::vector<uint8_t> EntropyData(const std::vector<uint8_t>& stream) {
  return std::vector<uint8_t>(stream.begin() + SosEnd(stream), stream.end() - 2);
}

// The quantisation tables of a stream by table id, in natural order (its DQT values are in
// zigzag order).
struct Tables {
  uint8_t table[4][64] = {};
};
inline Tables QuantTables(const std::vector<uint8_t>& stream) {
  Tables t;
  for (auto [marker, at] : Segments(stream)) {
    if (marker != 0xDB) continue;
    size_t end = at + 2 + WordAt(stream, at + 2);
    for (size_t p = at + 4; p + 65 <= end; p += 65)
      for (int k = 0; k < 64; ++k) t.table[stream[p] & 3][ZzToOrg[k]] = stream[p + 1 + k];
  }
  return t;
}
