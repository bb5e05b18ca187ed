// The conversions of ReadScan's last steps. The gray forms shrink each pixel in place from the
// block's start; the bi-level forms pack eight gray pixels a byte through a line of their own,
// so that a bi-level line longer than its gray line never overwrites gray not yet read.
//
// The scalar code is the reference; the vector kernels (imagekernels.h) give the same bytes. They
// take whole groups of pixels from the start and leave the rest to the reference code. In place,
// a group's gray bytes go behind its colour bytes, which are read first.
#include "conversions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ZelkHalftoneTables.h"
#include "imagekernels.h"
#include "pixelvectors.h"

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

// One bi-level line from byte `from` on: bit set where gray < threshold[pixel mod 8]; pixels past
// `width` are white.
void PackLine(const uint8_t* gray, uint32_t width, const uint8_t* thresholds, uint8_t* out, uint32_t outBytes,
              uint32_t from = 0) {
  const uint32_t whole = width / kCell < outBytes ? width / kCell : outBytes;
  for (uint32_t b = from; b < whole; ++b) {
    const uint8_t* g = gray + size_t{b} * kCell;
    uint32_t bits = 0;
    for (uint32_t k = 0; k < kCell; ++k) bits = (bits << 1) | (g[k] < thresholds[k] ? 1u : 0u);
    out[b] = static_cast<uint8_t>(bits);
  }
  for (uint32_t b = whole > from ? whole : from; b < outBytes; ++b) {
    uint32_t bits = 0;
    for (uint32_t k = 0; k < kCell; ++k) {
      const uint32_t x = b * kCell + k;
      bits = (bits << 1) | (x < width && gray[x] < thresholds[k] ? 1u : 0u);
    }
    out[b] = static_cast<uint8_t>(bits);
  }
}

// ---- Vector kernels: each returns the pixels (or bytes) it did ----

using namespace pixel_vectors;

// (3 R + 6 G + B) x 6554 >> 16 in 16-bit lanes, as Luma.
inline __m128i LumaWords(__m128i r, __m128i g, __m128i b) {
  const __m128i t = _mm_add_epi16(r, _mm_add_epi16(g, g));
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(t, _mm_add_epi16(t, t)), b), _mm_set1_epi16(6554));
}

size_t GraySse2(uint8_t* data, size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i* px = reinterpret_cast<const __m128i*>(data + i * kPixelBytes);
    __m128i r = _mm_loadu_si128(px), g = _mm_loadu_si128(px + 1), b = _mm_loadu_si128(px + 2);
    SplitChannels(r, g, b);
    const __m128i low =
        LumaWords(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high =
        LumaWords(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_packus_epi16(low, high));
  }
  return i;
}

// 3 R + 6 G from the byte pairs (R, G) in one multiply-add, B added, then x 6554 >> 16.
ZELK_SINGLE_AVX2 size_t GrayAvx2(uint8_t* data, size_t pixels) {
  const ChannelShuffles& m = Shuffles();
  const __m256i zero = _mm256_setzero_si256(), weights = _mm256_set1_epi16(0x0603),
                tenth = _mm256_set1_epi16(6554);
  size_t i = 0;
  for (; i + 32 <= pixels; i += 32) {
    __m256i r, g, b;
    LoadLanes(data + i * kPixelBytes, r, g, b);
    SplitChannels(m, r, g, b);
    const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(r, g), weights),
                                         _mm256_unpacklo_epi8(b, zero));
    const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(r, g), weights),
                                          _mm256_unpackhi_epi8(b, zero));
    Store256(data + i, _mm256_packus_epi16(_mm256_mulhi_epu16(low, tenth), _mm256_mulhi_epu16(high, tenth)));
  }
  return i;
}

size_t ChannelSse2(uint8_t* data, size_t pixels, uint32_t channel) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i* px = reinterpret_cast<const __m128i*>(data + i * kPixelBytes);
    __m128i v[3] = {_mm_loadu_si128(px), _mm_loadu_si128(px + 1), _mm_loadu_si128(px + 2)};
    SplitChannels(v[0], v[1], v[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), v[channel - 1]);
  }
  return i;
}

ZELK_SINGLE_AVX2 size_t ChannelAvx2(uint8_t* data, size_t pixels, uint32_t channel) {
  const ChannelShuffles& m = Shuffles();
  const int k = static_cast<int>(channel - 1);
  size_t i = 0;
  for (; i + 32 <= pixels; i += 32) {
    __m256i a, b, c;
    LoadLanes(data + i * kPixelBytes, a, b, c);
    Store256(data + i, Channel(m, a, b, c, k));
  }
  return i;
}

// The bytes of each 8-pixel half in reverse order, so that the sign bits movemask gathers come
// out with the half's first pixel in the top bit.
inline __m128i ReverseEights(__m128i v) {
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Whole pairs of bi-level bytes (16 pixels within `width`); returns the bytes done.
uint32_t PackLineSse2(const uint8_t* gray, uint32_t width, const uint8_t* thresholds, uint8_t* out,
                      uint32_t outBytes) {
  const uint32_t whole = width / kCell < outBytes ? width / kCell : outBytes;
  const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(thresholds));
  const __m128i t = ReverseEights(_mm_unpacklo_epi64(row, row));
  uint32_t b = 0;
  for (; b + 2 <= whole; b += 2) {
    const __m128i g =
        ReverseEights(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + size_t{b} * kCell)));
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(LessU8(g, t)));
    out[b] = static_cast<uint8_t>(bits);
    out[b + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return b;
}

// The bi-level line through the kernel, the rest by the reference.
void PackLineFast(const uint8_t* gray, uint32_t width, const uint8_t* thresholds, uint8_t* out,
                  uint32_t outBytes) {
  PackLine(gray, width, thresholds, out, outBytes, PackLineSse2(gray, width, thresholds, out, outBytes));
}

}  // namespace

void ColortoGray(uint8_t* data, uint32_t width, uint32_t lines) {
  const size_t pixels = size_t{width} * lines;
  size_t i = 0;
  switch (ActiveSingleKernels()) {
    case kSingleKernelsAvx2:
      i = GrayAvx2(data, pixels);
      break;
    case kSingleKernelsSse2:
      i = GraySse2(data, pixels);
      break;
    default:
      break;
  }
  for (; i < pixels; ++i) data[i] = Luma(data + i * kPixelBytes);
}

void ColortoOneChannelGray(uint8_t* data, uint32_t width, uint32_t lines, uint32_t channel) {
  const size_t pixels = size_t{width} * lines;
  const SingleKernelSet kernels = ActiveSingleKernels();
  if (channel < 1 || channel > kPixelBytes) {
    if (kernels == kSingleKernelsReference)
      for (size_t i = 0; i < pixels; ++i) data[i] = 0;
    else
      memset(data, 0, pixels);
    return;
  }
  size_t i = 0;
  switch (kernels) {
    case kSingleKernelsAvx2:
      i = ChannelAvx2(data, pixels, channel);
      break;
    case kSingleKernelsSse2:
      i = ChannelSse2(data, pixels, channel);
      break;
    default:
      break;
  }
  const uint8_t* from = data + (channel - 1);
  for (; i < pixels; ++i) data[i] = from[i * kPixelBytes];
}

const uint8_t* HalftoneMatrix(uint32_t pattern) {
  if (pattern < 1 || pattern > kHalftonePatterns) return nullptr;
  return CImageProcess_HalftoneTable[kPatternEntry[pattern - 1]];
}

void TransferGrayToHalftone(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes,
                            uint32_t pattern, uint64_t firstLine) {
  static const uint8_t kNever[kCell] = {};  // nothing is below 0: all white
  const uint8_t* matrix = HalftoneMatrix(pattern);
  const bool fast = ActiveSingleKernels() != kSingleKernelsReference;
  PackLines(data, width, lines, outBytes, [&](uint32_t y, const uint8_t* gray, uint8_t* out) {
    const uint8_t* row = matrix ? matrix + ((firstLine + y) % kCell) * kCell : kNever;
    if (fast)
      PackLineFast(gray, width, row, out, outBytes);
    else
      PackLine(gray, width, row, out, outBytes);
  });
}

void GrayToLineart(uint8_t* data, uint32_t width, uint32_t lines, uint32_t outBytes, uint32_t threshold) {
  uint8_t row[kCell];
  for (uint8_t& t : row) t = static_cast<uint8_t>(threshold > 255 ? 255 : threshold);
  const bool fast = ActiveSingleKernels() != kSingleKernelsReference;
  PackLines(data, width, lines, outBytes, [&](uint32_t, const uint8_t* gray, uint8_t* out) {
    if (fast)
      PackLineFast(gray, width, row, out, outBytes);
    else
      PackLine(gray, width, row, out, outBytes);
  });
}
