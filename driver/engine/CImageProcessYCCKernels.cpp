// The runs of the contact-image-sensor reorders in the vector kernel's form: the window's table of
// raw offsets cut into runs of 16 output bytes, each with its first raw byte and the shuffle masks
// that pick its bytes from the 64 raw bytes from there; and the SSE2 decode of the YCC kinds.
#include "CImageProcessYCCKernels.h"

#include <emmintrin.h>

#include "CImageProcessFormatKernels.h"

void BuildCisPackChunks(CImageProcess_CisPackPrivate* c) {
  const uint32_t* offsets = CisPackOffsets(c) + c->dwFirstByte;
  uint32_t valid = c->dwValidBytes - c->dwFirstByte;
  if (valid > c->dwLineBytes) valid = c->dwLineBytes;
  c->dwChunks = valid / 16;
  uint32_t* bases = CisPackChunkBases(c);
  uint8_t* masks = CisPackChunkMasks(c);
  for (uint32_t k = 0; k < c->dwChunks; ++k) {
    const uint32_t* source = offsets + 16 * uint64_t{k};
    uint32_t low = source[0], high = source[0];
    for (int i = 1; i < 16; ++i) {
      low = source[i] < low ? source[i] : low;
      high = source[i] > high ? source[i] : high;
    }
    // Usable when the 64 bytes from the lowest stay inside the raw line.
    bases[k] = high - low < 64 && uint64_t{low} + 64 <= c->dwRawLineBytes ? low : UINT32_MAX;
    uint8_t* mask = masks + 64 * uint64_t{k};
    for (int part = 0; part < 4; ++part)
      for (int i = 0; i < 16; ++i) {
        uint32_t at = source[i] - low;
        mask[16 * part + i] = at / 16 == static_cast<uint32_t>(part) ? static_cast<uint8_t>(at % 16) : 0x80;
      }
  }
}

// ---- YCC decode ----

namespace {

// floor(s / 2000) of four sums below 2^21 in size, held to the term limit: the truncated
// single-precision quotient is within one of the floor, and the remainder's sign and size set it
// right.
inline __m128i FloorBy2000(__m128i s) {
  __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0f / 2000.0f)));
  // q x 2000 through a 16-bit multiply (the quotients are below 2^11 in size).
  __m128i r = _mm_sub_epi32(s, _mm_madd_epi16(q, _mm_set1_epi32(2000)));
  q = _mm_add_epi32(q, _mm_cmplt_epi32(r, _mm_setzero_si128()));
  return _mm_sub_epi32(q, _mm_cmpgt_epi32(r, _mm_set1_epi32(1999)));
}

// Two 16-bit weights in one 32-bit lane, the first in the low half.
inline __m128i WeightPair(int32_t first, int32_t second) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(second) << 16) | (static_cast<uint32_t>(first) & 0xFFFF)));
}

struct YCCWeights {
  explicit YCCWeights(const CImageProcess_YCCCoefficients& k)
      : red(WeightPair(k.iRedFromCr, 0)),
        green(WeightPair(k.iGreenFromCr, k.iGreenFromCb)),
        blue(WeightPair(0, k.iBlueFromCb)) {}
  __m128i red, green, blue;
};

// The held chroma terms of eight columns from their Cr and Cb bytes (in the low 8 bytes).
inline void Terms8(const YCCWeights& w, __m128i cr, __m128i cb, __m128i terms[3]) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  const __m128i limit = _mm_set1_epi16(kYCCTermLimit), low = _mm_set1_epi16(-kYCCTermLimit);
  __m128i c = _mm_sub_epi16(_mm_unpacklo_epi8(cr, zero), bias),
          d = _mm_sub_epi16(_mm_unpacklo_epi8(cb, zero), bias);
  __m128i lo = _mm_unpacklo_epi16(c, d), hi = _mm_unpackhi_epi16(c, d);
  const __m128i* weights[3] = {&w.red, &w.green, &w.blue};
  for (int t = 0; t < 3; ++t) {
    __m128i q = _mm_packs_epi32(FloorBy2000(_mm_madd_epi16(lo, *weights[t])),
                                FloorBy2000(_mm_madd_epi16(hi, *weights[t])));
    terms[t] = _mm_min_epi16(_mm_max_epi16(q, low), limit);
  }
}

// Sixteen RGB pixels of one line: luma bytes plus the terms (eight per register), held to 0..255.
inline void StorePixels16(__m128i luma, const __m128i termsLow[3], const __m128i termsHigh[3], uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i yLow = _mm_unpacklo_epi8(luma, zero), yHigh = _mm_unpackhi_epi8(luma, zero);
  __m128i planes[3];
  for (int t = 0; t < 3; ++t)
    planes[t] = _mm_packus_epi16(_mm_add_epi16(yLow, termsLow[t]), _mm_add_epi16(yHigh, termsHigh[t]));
  StoreRgb16Sse2(planes, out);
}

}  // namespace

bool YCCFitsVectors(const CImageProcess_YCCCoefficients& k, bool gamma) {
  auto fits = [](int32_t v) { return v >= -8191 && v <= 8191; };
  return !gamma && k.iScale == 2000 && fits(k.iRedFromCr) && fits(k.iGreenFromCr) && fits(k.iGreenFromCb) &&
         fits(k.iBlueFromCb);
}

uint32_t YCCColumnsSse2(const CImageProcess_YCCCoefficients& k, const uint8_t* ya, const uint8_t* yb,
                        const uint8_t* cr, const uint8_t* cb, uint32_t pixels, uint8_t* lineA,
                        uint8_t* lineB) {
  const YCCWeights w(k);
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    __m128i crs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + done));
    __m128i cbs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + done));
    __m128i low[3], high[3];
    Terms8(w, crs, cbs, low);
    Terms8(w, _mm_srli_si128(crs, 8), _mm_srli_si128(cbs, 8), high);
    StorePixels16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ya + done)), low, high, lineA + 3 * done);
    StorePixels16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yb + done)), low, high, lineB + 3 * done);
  }
  return done;
}

uint32_t YCCGroupsSse2(const CImageProcess_YCCCoefficients& k, const uint8_t* groups, uint32_t pixels,
                       uint8_t* line0, uint8_t* line1) {
  const YCCWeights w(k);
  uint32_t done = 0;
  alignas(16) uint8_t y0[32], y1[32], cr[16], cb[16];
  for (; done + 32 <= pixels; done += 32, groups += 96) {
    // The 16 groups of these 32 columns spread into planes.
    for (int g = 0; g < 16; ++g) {
      const uint8_t* at = groups + 6 * g;
      y0[2 * g] = at[0];
      y1[2 * g] = at[1];
      y0[2 * g + 1] = at[2];
      y1[2 * g + 1] = at[3];
      cr[g] = at[4];
      cb[g] = at[5];
    }
    __m128i crs = _mm_load_si128(reinterpret_cast<const __m128i*>(cr));
    __m128i cbs = _mm_load_si128(reinterpret_cast<const __m128i*>(cb));
    // Terms of groups 0-7 and 8-15, each group's twice for its two columns.
    __m128i first[3], second[3];
    Terms8(w, crs, cbs, first);
    Terms8(w, _mm_srli_si128(crs, 8), _mm_srli_si128(cbs, 8), second);
    __m128i columns[4][3];
    for (int t = 0; t < 3; ++t) {
      columns[0][t] = _mm_unpacklo_epi16(first[t], first[t]);
      columns[1][t] = _mm_unpackhi_epi16(first[t], first[t]);
      columns[2][t] = _mm_unpacklo_epi16(second[t], second[t]);
      columns[3][t] = _mm_unpackhi_epi16(second[t], second[t]);
    }
    for (int half = 0; half < 2; ++half) {
      StorePixels16(_mm_load_si128(reinterpret_cast<const __m128i*>(y0 + 16 * half)), columns[2 * half],
                    columns[2 * half + 1], line0 + 3 * done + 48 * half);
      StorePixels16(_mm_load_si128(reinterpret_cast<const __m128i*>(y1 + 16 * half)), columns[2 * half],
                    columns[2 * half + 1], line1 + 3 * done + 48 * half);
    }
  }
  return done;
}
