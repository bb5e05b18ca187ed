// SSE2 kernels of the scaling stage kinds: the two-tap kind's horizontal interpolation (gray
// samples from 16-bit loads, colour pixels from 8-byte loads) and vertical blend on 16-bit rows,
// and the nearest kind's line copy.
#include "CImageProcessScaleKernels.h"

#include <emmintrin.h>

#include <cstring>

#include "EngineMemory.h"

namespace {

// Prepares lookup data once and then runs the per-line scaling loops over it.
// BuildBilinearFastTaps must come before HorizontalRowFast, because it fills the index, the
// weights and the unit count that GrayRow and ColourRow read. Their 16-bit rows then go to
// BlendRowsFast, which mixes two into bytes, or to CopyRowFast, which narrows one. On the nearest
// path NearestLineFast reads a plain table, while BuildNearestChunks turns such a table into
// shuffle masks. Scalar loops finish what the vector loops leave.
constexpr uint32_t kWeightOne = 1u << 23;

// Goes through memcpy because a tap may start at an odd address. The first tap lands in the low
// byte, so unpacking with zero gives the (s0, s1) order that the weight pairs expect.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Picks up two neighbouring 16-bit weights as one value, ready to be repeated across a register.
inline int32_t Load32(const void* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// (P + (Q >> 9)) >> 14 of the high and low products: (s0 x w0 + s1 x w1) >> 23.
inline __m128i Interpolated(__m128i pairs, __m128i high, __m128i low) {
  // With samples 100 and 200 at half weight each (4194304), the high parts are 8192 and the low
  // parts 0, so p is 300 x 8192 = 2457600 and p >> 14 gives 150.
  __m128i p = _mm_madd_epi16(pairs, high), q = _mm_madd_epi16(pairs, low);
  return _mm_srli_epi32(_mm_add_epi32(p, _mm_srli_epi32(q, kWeightSplitShift)), 23 - kWeightSplitShift);
}

// The reference arithmetic of one sample, for the units the vectors do not take.
inline uint16_t ScalarSample(const uint8_t* source, const CImageProcess_BilinearTap& t) {
  // When the two weights add up to 1.0 the sum is at most 255 x 2^23 = 2139095040, which fits 32
  // bits.
  return static_cast<uint16_t>((source[t.iIndex[0]] * t.dwWeight[0] + source[t.iIndex[1]] * t.dwWeight[1]) >> 23);
}

void GrayRow(const CImageProcess_BiLinearPrivate& b, const uint8_t* source, uint16_t* row) {
  const int32_t* index = b.pFastIndex;
  const int16_t* high = b.pFastWeights;
  // The low halves start after two high entries per output sample, the same layout
  // BuildBilinearFastTaps writes.
  const int16_t* low = b.pFastWeights + 2 * uint64_t{b.dwOutputSamples};
  const __m128i zero = _mm_setzero_si128();
  uint32_t j = 0;
  // Only whole groups of eight fast units go here. With 21 fast units of 24 samples, the vectors
  // take 0 to 15 and the scalar loop takes 16 to 23.
  for (; j + 8 <= b.dwFastUnits; j += 8) {
    __m128i taps = _mm_cvtsi32_si128(Load16(source + index[j]));
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 1]), 1);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 2]), 2);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 3]), 3);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 4]), 4);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 5]), 5);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 6]), 6);
    taps = _mm_insert_epi16(taps, Load16(source + index[j + 7]), 7);
    __m128i first = Interpolated(_mm_unpacklo_epi8(taps, zero), _mm_loadu_si128((const __m128i*)(high + 2 * j)),
                                 _mm_loadu_si128((const __m128i*)(low + 2 * j)));
    __m128i second = Interpolated(_mm_unpackhi_epi8(taps, zero), _mm_loadu_si128((const __m128i*)(high + 2 * j + 8)),
                                  _mm_loadu_si128((const __m128i*)(low + 2 * j + 8)));
    _mm_storeu_si128((__m128i*)(row + j), _mm_packs_epi32(first, second));
  }
  for (; j < b.dwOutputSamples; ++j) row[j] = ScalarSample(source, b.pHorizontal[j]);
}

// The three samples of one colour pixel from the 8 bytes at its first tap: words [R0 G0 B0 R1 G1
// B1 . .] paired as (R0, R1), (G0, G1), (B0, B1).
inline __m128i ColourPixel(const uint8_t* at, int32_t high, int32_t low) {
  __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)at), _mm_setzero_si128());
  // Shifting by 6 bytes moves the second pixel down three words, so each channel meets its own
  // neighbour.
  __m128i pairs = _mm_unpacklo_epi16(words, _mm_srli_si128(words, 6));
  return Interpolated(pairs, _mm_set1_epi32(high), _mm_set1_epi32(low));
}

// Each vector writes four samples per pixel; the fourth is overwritten by the next pixel, and the
// last one lands in the slack after the row.
void ColourRow(const CImageProcess_BiLinearPrivate& b, const uint8_t* source, uint16_t* row) {
  const int32_t* index = b.pFastIndex;
  const int16_t* high = b.pFastWeights;
  const int16_t* low = b.pFastWeights + 2 * uint64_t{b.dwOutputSamples};
  uint32_t j = 0;
  for (; j + 2 <= b.dwFastUnits; j += 2) {
    __m128i first = ColourPixel(source + index[j], Load32(high + 2 * j), Load32(low + 2 * j));
    __m128i second = ColourPixel(source + index[j + 1], Load32(high + 2 * j + 2), Load32(low + 2 * j + 2));
    __m128i words = _mm_packs_epi32(first, second);
    _mm_storel_epi64((__m128i*)(row + 3 * j), words);
    // For j = 0 the first store fills row[0] to row[3] and this one row[3] to row[6], so the order
    // of the two stores matters.
    _mm_storel_epi64((__m128i*)(row + 3 * j + 3), _mm_srli_si128(words, 8));
  }
  for (uint32_t s = 3 * j; s < b.dwOutputSamples; ++s) row[s] = ScalarSample(source, b.pHorizontal[s]);
}

}  // namespace

// Needs a nonzero dwPixelBytes, since it divides by it. A false return leaves dwFastUnits unset,
// so the row functions must not run after it.
bool BuildBilinearFastTaps(CImageProcess_BiLinearPrivate& b, uint32_t sourcePixels) {
  const uint32_t pixelBytes = b.dwPixelBytes, units = b.dwOutputSamples / pixelBytes;
  const uint64_t lineBytes = uint64_t{sourcePixels} * pixelBytes;
  // Gray reads 2 bytes at the first tap, colour 8.
  const uint64_t readBytes = pixelBytes == 1 ? 2 : 8;
  b.pFastIndex = static_cast<int32_t*>(AllocEngineMemory(sizeof(int32_t) * (uint64_t{units} + 1)));
  // Four weights per sample: two high and two low. Colour stores one set per pixel and so fills
  // only the front third of each half.
  b.pFastWeights = static_cast<int16_t*>(AllocEngineMemory(sizeof(int16_t) * 4 * (uint64_t{b.dwOutputSamples} + 1)));
  if (!b.pFastIndex || !b.pFastWeights) return false;
  int16_t* high = b.pFastWeights;
  int16_t* low = b.pFastWeights + 2 * uint64_t{b.dwOutputSamples};
  b.dwFastUnits = 0;
  for (uint32_t j = 0; j < units; ++j) {
    const CImageProcess_BilinearTap& t = b.pHorizontal[uint64_t{j} * pixelBytes];
    // A gray line of 100 bytes accepts a first tap at 98 but not at 99, as two bytes are loaded.
    // The weight limit keeps the high part at or below 16384, inside a signed 16-bit word.
    bool fits = t.iIndex[0] >= 0 && uint64_t(t.iIndex[0]) + readBytes <= lineBytes && t.dwWeight[0] <= kWeightOne &&
                t.dwWeight[1] <= kWeightOne;
    for (uint32_t c = 0; c < pixelBytes && fits; ++c) {
      const CImageProcess_BilinearTap& s = b.pHorizontal[uint64_t{j} * pixelBytes + c];
      // ColourPixel applies one weight pair to all three channels, so they must agree and sit side
      // by side. A second tap of weight 0 may point elsewhere, because the byte loaded in its
      // place is multiplied by 0.
      fits = s.iIndex[0] == t.iIndex[0] + int32_t(c) && s.dwWeight[0] == t.dwWeight[0] &&
             s.dwWeight[1] == t.dwWeight[1] && (s.dwWeight[1] == 0 || s.iIndex[1] == s.iIndex[0] + int32_t(pixelBytes));
    }
    // Stopping at the first misfit keeps the fast units a leading run, so the row loops need only
    // a count and no test per unit.
    if (!fits) break;
    b.pFastIndex[j] = t.iIndex[0];
    for (int k = 0; k < 2; ++k) {
      // A weight of 5000000 splits into 9765 and 320, as 9765 x 512 + 320 = 5000000.
      high[2 * j + k] = static_cast<int16_t>(t.dwWeight[k] >> kWeightSplitShift);
      low[2 * j + k] = static_cast<int16_t>(t.dwWeight[k] & ((1u << kWeightSplitShift) - 1));
    }
    b.dwFastUnits = j + 1;
  }
  return true;
}

void HorizontalRowFast(const CImageProcess_BiLinearPrivate& b, const uint8_t* source, uint16_t* row) {
  if (b.dwPixelBytes == 1)
    GrayRow(b, source, row);
  else
    ColourRow(b, source, row);
}

void BlendRowsFast(const uint16_t* ra, uint32_t wa, const uint16_t* rb, uint32_t wb, uint32_t samples,
                   uint8_t* out) {
  // The weight of ra sits in the low word and that of rb in the high word, matching the order in
  // which the rows are interleaved below.
  const __m128i high = _mm_set1_epi32(static_cast<int32_t>(((wb >> kWeightSplitShift) << 16) | (wa >> kWeightSplitShift)));
  const uint32_t mask = (1u << kWeightSplitShift) - 1;
  const __m128i low = _mm_set1_epi32(static_cast<int32_t>(((wb & mask) << 16) | (wa & mask)));
  uint32_t j = 0;
  for (; j + 16 <= samples; j += 16) {
    __m128i a0 = _mm_loadu_si128((const __m128i*)(ra + j)), b0 = _mm_loadu_si128((const __m128i*)(rb + j));
    __m128i a1 = _mm_loadu_si128((const __m128i*)(ra + j + 8)), b1 = _mm_loadu_si128((const __m128i*)(rb + j + 8));
    __m128i w0 = _mm_packs_epi32(Interpolated(_mm_unpacklo_epi16(a0, b0), high, low),
                                 Interpolated(_mm_unpackhi_epi16(a0, b0), high, low));
    __m128i w1 = _mm_packs_epi32(Interpolated(_mm_unpacklo_epi16(a1, b1), high, low),
                                 Interpolated(_mm_unpackhi_epi16(a1, b1), high, low));
    _mm_storeu_si128((__m128i*)(out + j), _mm_packus_epi16(w0, w1));  // held to 255
  }
  for (; j < samples; ++j) {
    // Two weights below 1.0 give at most 510 x 8388607 = 4278189570, so the sum does not wrap. The
    // clamp matters when the weights together exceed 1.0.
    uint32_t value = (ra[j] * wa + rb[j] * wb) >> 23;
    out[j] = static_cast<uint8_t>(value > 255 ? 255 : value);
  }
}

// The vector part saturates while the tail keeps the low byte, so both agree only for values up to
// 255.
void CopyRowFast(const uint16_t* ra, uint32_t samples, uint8_t* out) {
  uint32_t j = 0;
  for (; j + 16 <= samples; j += 16)
    _mm_storeu_si128((__m128i*)(out + j), _mm_packus_epi16(_mm_loadu_si128((const __m128i*)(ra + j)),
                                                           _mm_loadu_si128((const __m128i*)(ra + j + 8))));
  for (; j < samples; ++j) out[j] = static_cast<uint8_t>(ra[j]);
}

void NearestLineFast(const uint8_t* in, uint64_t available, const uint32_t* table, uint32_t pixelBytes,
                     uint32_t outPixels, uint8_t* out) {
  uint32_t j = 0;
  if (pixelBytes == 1) {
    for (; j + 4 <= outPixels; j += 4) {
      // No entry is compared with the available size for gray, so the table must already point
      // inside the input.
      uint8_t a = in[table[j]], b = in[table[j + 1]], c = in[table[j + 2]], d = in[table[j + 3]];
      out[j] = a;
      out[j + 1] = b;
      out[j + 2] = c;
      out[j + 3] = d;
    }
    for (; j < outPixels; ++j) out[j] = in[table[j]];
    return;
  }
  // Colour: four bytes at a time (the fourth is overwritten by the next pixel) while the load
  // stays inside the block and the store inside the line; the table holds 3 p + channel.
  for (; j + 1 < outPixels && uint64_t{table[3 * j]} + 4 <= available; ++j) memcpy(out + 3 * j, in + table[3 * j], 4);
  // Takes over at the first pixel that fails either test and copies exactly three bytes. With 30
  // bytes available, a pixel at 27 comes here because 27 + 4 passes the end.
  for (; j < outPixels; ++j) memcpy(out + 3 * j, in + table[3 * j], 3);
}

bool BuildNearestChunks(CImageProcess_NearestPrivate& s, uint32_t count) {
  // The last count % 16 entries get no chunk and stay with the plain table.
  s.dwChunks = count / 16;
  s.pChunkBase = static_cast<uint32_t*>(AllocEngineMemory(sizeof(uint32_t) * (uint64_t{s.dwChunks} + 1)));
  s.pChunkMasks = static_cast<uint8_t*>(AllocEngineMemory(32 * (uint64_t{s.dwChunks} + 1)));
  if (!s.pChunkBase || !s.pChunkMasks) return false;
  for (uint32_t c = 0; c < s.dwChunks; ++c) {
    const uint32_t* source = s.pTable + 16 * uint64_t{c};
    uint32_t low = source[0], high = source[0];
    for (int k = 1; k < 16; ++k) {
      low = source[k] < low ? source[k] : low;
      high = source[k] > high ? source[k] : high;
    }
    uint8_t* mask = s.pChunkMasks + 32 * uint64_t{c};
    // Sources 100 to 131 span 31 and get base 100; a highest source of 132 gives UINT32_MAX, which
    // sends the chunk to the table.
    s.pChunkBase[c] = high - low < 32 ? low : UINT32_MAX;
    for (int k = 0; k < 16; ++k) {
      uint32_t at = source[k] - low;
      // A byte shuffle writes 0 for 0x80, so the two halves can be joined with OR. Source 120 over
      // base 100 is offset 20: 0x80 in the first mask and 4 in the second.
      mask[k] = at < 16 ? static_cast<uint8_t>(at) : 0x80;
      mask[16 + k] = at >= 16 && at < 32 ? static_cast<uint8_t>(at - 16) : 0x80;
    }
  }
  return true;
}
