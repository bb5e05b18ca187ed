// The runs of the contact-image-sensor reorders in the vector kernel's form: the window's table of
// raw offsets cut into runs of 16 output bytes, each with its first raw byte and the shuffle masks
// that pick its bytes from the 64 raw bytes from there; the SSE2 decode of the YCC kinds; and the SSE2
// encode of the R2 format.
#include "CImageProcessYCCKernels.h"

#include <emmintrin.h>

#include <cstring>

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

// ---- R2 YCC encode ----
//
// With the family's weights w = 0.299, 0.587 and 0.114 each double is d / 1000 + e / (1000 x 2^56)
// for its thousandths d (299, 587, 114) and a small integer e (w x 2^56 is an integer). So the
// extended-precision luma of (R, G, B) is exactly (L + S / 2^56) / 1000 with L = 299 R + 587 G + 114 B
// and S = eR R + eG G + eB B, |S / 2^56| far below 1:
// - Y = floor(luma + 0.5) is floor((L + 500) / 1000), less 1 when 1000 divides L + 500 and S < 0;
// - (R - luma) / (2 - 2 wR) = (N 2^56 - S) / (1402 x 2^56 - 2 eR) with N = 1000 R - L, whose floor is
//   floor(N / 1402), less 1 when 1402 divides N = 1402 q and S - 2 eR q > 0; Cb alike with 1772, eB.
//   Under these weights S - 2 e q is never above 0 where the quotient is exact (in both), so Cr and
//   Cb are the plain floors.
// The reference's rounded extended-precision steps give these exact floors for every one of the 2^24
// triples (the stage tests compare them all), so the encode runs in 32-bit lanes.

namespace {

constexpr double kR2Weights[3] = {0.299, 0.587, 0.114};

// e = 1000 x w x 2^56 - d x 2^56, small, so 64-bit wrapping arithmetic gives it exactly.
constexpr int32_t Residual(double weight, uint32_t thousandths) {
  return static_cast<int32_t>(static_cast<int64_t>(
      static_cast<uint64_t>(weight * 72057594037927936.0) * 1000u - (uint64_t{thousandths} << 56)));
}
constexpr int32_t kResidualR = Residual(kR2Weights[0], 299);
constexpr int32_t kResidualG = Residual(kR2Weights[1], 587);
constexpr int32_t kResidualB = Residual(kR2Weights[2], 114);
static_assert(kResidualR == -864 && kResidualG == -2432 && kResidualB == 296, "the weights' residuals");

// floor(n / d) of four values below 2^18 in size (the quotients below 2^15), and in `exact` whether
// d divides n: the truncated single-precision quotient is within one of the floor.
inline __m128i FloorBy(__m128i n, int32_t d, __m128i* exact) {
  const __m128i divisor = _mm_set1_epi32(d), zero = _mm_setzero_si128();
  __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(1.0f / static_cast<float>(d))));
  __m128i r = _mm_sub_epi32(n, _mm_madd_epi16(q, divisor));
  q = _mm_add_epi32(q, _mm_cmplt_epi32(r, zero));
  q = _mm_sub_epi32(q, _mm_cmpgt_epi32(r, _mm_set1_epi32(d - 1)));
  *exact = _mm_cmpeq_epi32(_mm_sub_epi32(n, _mm_madd_epi16(q, divisor)), zero);
  return q;
}

struct YCCOfFour {
  __m128i y, cr, cb;
};

// Y, Cr and Cb of four pixels from their (R, G) and (B, 1) pairs of 16-bit values.
inline YCCOfFour EncodeFour(__m128i redGreen, __m128i blueOne) {
  const __m128i zero = _mm_setzero_si128(), chromaBias = _mm_set1_epi32(128);
  __m128i l500 = _mm_add_epi32(_mm_madd_epi16(redGreen, WeightPair(299, 587)),
                               _mm_madd_epi16(blueOne, WeightPair(114, 500)));
  __m128i nr = _mm_add_epi32(_mm_madd_epi16(redGreen, WeightPair(701, -587)),
                             _mm_madd_epi16(blueOne, WeightPair(-114, 0)));
  __m128i nb = _mm_add_epi32(_mm_madd_epi16(redGreen, WeightPair(-299, -587)),
                             _mm_madd_epi16(blueOne, WeightPair(886, 0)));
  __m128i s = _mm_add_epi32(_mm_madd_epi16(redGreen, WeightPair(kResidualR, kResidualG)),
                            _mm_madd_epi16(blueOne, WeightPair(kResidualB, 0)));
  YCCOfFour out;
  __m128i exact;
  out.y = FloorBy(l500, 1000, &exact);
  out.y = _mm_add_epi32(out.y, _mm_and_si128(exact, _mm_cmplt_epi32(s, zero)));
  out.cr = _mm_add_epi32(FloorBy(nr, 1402, &exact), chromaBias);
  out.cb = _mm_add_epi32(FloorBy(nb, 1772, &exact), chromaBias);
  return out;
}

struct YCCOfEight {
  __m128i y;       // 16-bit, 0..255
  __m128i cr, cb;  // 16-bit, held to 0..255
};

// Y, Cr and Cb of eight pixels from their planes' bytes (in the low 8 bytes).
inline YCCOfEight EncodeEight(__m128i red, __m128i green, __m128i blue) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), top = _mm_set1_epi16(255);
  __m128i r = _mm_unpacklo_epi8(red, zero), g = _mm_unpacklo_epi8(green, zero),
          b = _mm_unpacklo_epi8(blue, zero);
  __m128i rg = _mm_unpacklo_epi16(r, g), b1 = _mm_unpacklo_epi16(b, one);
  YCCOfFour low = EncodeFour(rg, b1);
  rg = _mm_unpackhi_epi16(r, g);
  b1 = _mm_unpackhi_epi16(b, one);
  YCCOfFour high = EncodeFour(rg, b1);
  YCCOfEight out;
  out.y = _mm_packs_epi32(low.y, high.y);
  out.cr = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(low.cr, high.cr), zero), top);
  out.cb = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(low.cb, high.cb), zero), top);
  return out;
}

// The truncated averages of the four chroma values of each of four groups: two neighbouring pixels
// on the top and on the bottom line.
inline __m128i GroupAverages(__m128i topChroma, __m128i bottomChroma) {
  return _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(topChroma, bottomChroma), _mm_set1_epi16(1)), 2);
}

}  // namespace

bool R2YCCEncodeFitsVectors(const double weights[3]) {
  return weights[0] == kR2Weights[0] && weights[1] == kR2Weights[1] && weights[2] == kR2Weights[2];
}

uint32_t R2YCCGroupsSse2(const uint8_t* top, const uint8_t* bottom, uint32_t pixels, uint8_t* groups,
                         bool avx2) {
  constexpr uint32_t kChunk = 128;
  alignas(16) uint8_t planes[2][3][kChunk];
  const __m128i zero = _mm_setzero_si128();
  uint32_t done = 0;
  while (done + 16 <= pixels) {
    uint32_t n = pixels - done < kChunk ? (pixels - done) / 16 * 16 : kChunk;
    const uint8_t* lines[2] = {top + 3 * done, bottom + 3 * done};
    for (int line = 0; line < 2; ++line) {
      uint32_t j = avx2 ? RgbToPlanesAvx2(lines[line], n, planes[line][0], planes[line][1], planes[line][2])
                        : RgbToPlanesSse2(lines[line], n, planes[line][0], planes[line][1], planes[line][2]);
      for (; j < n; ++j)
        for (int c = 0; c < 3; ++c) planes[line][c][j] = lines[line][3 * j + c];
    }
    for (uint32_t x = 0; x < n; x += 16, groups += 48) {
      // Pixels x to x + 7 and x + 8 to x + 15 of each line.
      YCCOfEight pixels[2][2];
      for (int line = 0; line < 2; ++line) {
        __m128i red = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[line][0] + x));
        __m128i green = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[line][1] + x));
        __m128i blue = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[line][2] + x));
        pixels[line][0] = EncodeEight(red, green, blue);
        pixels[line][1] =
            EncodeEight(_mm_srli_si128(red, 8), _mm_srli_si128(green, 8), _mm_srli_si128(blue, 8));
      }
      __m128i cr[2], cb[2];
      for (int half = 0; half < 2; ++half) {
        cr[half] = GroupAverages(pixels[0][half].cr, pixels[1][half].cr);
        cb[half] = GroupAverages(pixels[0][half].cb, pixels[1][half].cb);
      }
      // Bytes of the 8 groups: Y top and bottom of each pixel in turn, then Cr and Cb.
      __m128i yTop = _mm_packus_epi16(pixels[0][0].y, pixels[0][1].y);
      __m128i yBottom = _mm_packus_epi16(pixels[1][0].y, pixels[1][1].y);
      __m128i crs = _mm_packs_epi32(cr[0], cr[1]), cbs = _mm_packs_epi32(cb[0], cb[1]);
      __m128i chroma = _mm_or_si128(crs, _mm_slli_epi16(cbs, 8));
      __m128i lumaPairs[2] = {_mm_unpacklo_epi8(yTop, yBottom), _mm_unpackhi_epi8(yTop, yBottom)};
      __m128i chromaWords[2] = {_mm_unpacklo_epi16(chroma, zero), _mm_unpackhi_epi16(chroma, zero)};
      __m128i units[4];
      for (int half = 0; half < 2; ++half) {
        units[2 * half] = _mm_unpacklo_epi32(lumaPairs[half], chromaWords[half]);
        units[2 * half + 1] = _mm_unpackhi_epi32(lumaPairs[half], chromaWords[half]);
      }
      // Each 8-byte unit holds a group and two zero bytes, which the next group's store covers; the
      // last group is stored in its own 6 bytes.
      for (int u = 0; u < 4; ++u) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(groups + 12 * u), units[u]);
        if (u < 3)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(groups + 12 * u + 6), _mm_srli_si128(units[u], 8));
      }
      alignas(16) uint8_t last[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), units[3]);
      memcpy(groups + 42, last + 8, 6);
    }
    done += n;
  }
  return done;
}

// ---- Section form of the sensor reorders ----

namespace {

// Even and odd bytes of `pairs` byte pairs; returns the pairs done (a multiple of 16).
uint32_t SplitPairsSse2(const uint8_t* in, uint32_t pairs, uint8_t* even, uint8_t* odd) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  uint32_t done = 0;
  for (; done + 16 <= pairs; done += 16, in += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(even + done),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(odd + done),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  return done;
}

void SplitPairs(const uint8_t* in, uint32_t pairs, uint8_t* even, uint8_t* odd) {
  for (uint32_t j = SplitPairsSse2(in, pairs, even, odd); j < pairs; ++j) {
    even[j] = in[2 * j];
    odd[j] = in[2 * j + 1];
  }
}

// Bytes 0, 1, 2 and 3 of `quads` groups of four into four planes.
void SplitQuads(const uint8_t* in, uint32_t quads, uint8_t* planes[4]) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  uint32_t j = 0;
  for (; j + 16 <= quads; j += 16, in += 64) {
    __m128i v[4], even[2], odd[2];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    for (int k = 0; k < 2; ++k) {
      even[k] = _mm_packus_epi16(_mm_and_si128(v[2 * k], low), _mm_and_si128(v[2 * k + 1], low));
      odd[k] = _mm_packus_epi16(_mm_srli_epi16(v[2 * k], 8), _mm_srli_epi16(v[2 * k + 1], 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + j),
                     _mm_packus_epi16(_mm_and_si128(even[0], low), _mm_and_si128(even[1], low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[2] + j),
                     _mm_packus_epi16(_mm_srli_epi16(even[0], 8), _mm_srli_epi16(even[1], 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + j),
                     _mm_packus_epi16(_mm_and_si128(odd[0], low), _mm_and_si128(odd[1], low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[3] + j),
                     _mm_packus_epi16(_mm_srli_epi16(odd[0], 8), _mm_srli_epi16(odd[1], 8)));
  }
  for (; j < quads; ++j, in += 4)
    for (int k = 0; k < 4; ++k) planes[k][j] = in[k];
}

// Byte j of `first` and of `second` as pair j.
void JoinPairs(const uint8_t* first, const uint8_t* second, uint32_t pairs, uint8_t* out) {
  uint32_t j = 0;
  for (; j + 16 <= pairs; j += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + j));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 16), _mm_unpackhi_epi8(a, b));
  }
  for (; j < pairs; ++j) {
    out[2 * j] = first[j];
    out[2 * j + 1] = second[j];
  }
}

// Three-way splits and joins of bytes (the colour-plane kernels), finished in scalar code.
void SplitThree(const uint8_t* in, uint32_t n, uint8_t* a, uint8_t* b, uint8_t* c, bool avx2) {
  uint32_t j = avx2 ? RgbToPlanesAvx2(in, n, a, b, c) : RgbToPlanesSse2(in, n, a, b, c);
  for (in += 3 * j; j < n; ++j, in += 3) {
    a[j] = in[0];
    b[j] = in[1];
    c[j] = in[2];
  }
}

void JoinThree(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint32_t n, uint8_t* out, bool avx2) {
  uint32_t j = avx2 ? PlanesToRgbAvx2(a, b, c, n, out) : PlanesToRgbSse2(a, b, c, n, out);
  for (out += 3 * j; j < n; ++j, out += 3) {
    out[0] = a[j];
    out[1] = b[j];
    out[2] = c[j];
  }
}

// The three sections of N pixels of 1 to 3 bytes: pixel j of section s is raw pixel 3j + s.
void KetunSections(CImageProcess_CisPackPrivate* c, const uint8_t* raw, bool avx2) {
  const uint32_t n = c->dwPlanePixels;
  uint8_t* line = CisPackPlaneLine(c);
  uint8_t* split = CisPackSplitPlanes(c);
  if (c->dwPixelBytes == 1) {
    SplitThree(raw, n, line, line + n, line + 2 * n, avx2);
  } else if (c->dwPixelBytes == 2) {
    // Low and high bytes of the 3N pixels, each split into its sections, joined per section.
    uint8_t* sections = split + 6 * uint64_t{n};
    SplitPairs(raw, 3 * n, split, split + 3 * n);
    for (int half = 0; half < 2; ++half) {
      uint8_t* at = sections + 3 * uint64_t{n} * half;
      SplitThree(split + 3 * uint64_t{n} * half, n, at, at + n, at + 2 * n, avx2);
    }
    for (uint32_t s = 0; s < 3; ++s)
      JoinPairs(sections + uint64_t{n} * s, sections + uint64_t{n} * (3 + s), n, line + 2 * uint64_t{n} * s);
  } else {
    // 3-byte pixels, each moved as a 4-byte word whose last byte the next pixel's word covers; the
    // last pixel of a section moved by itself, so that nothing past either line is touched.
    for (uint32_t s = 0; s < 3; ++s) {
      const uint8_t* from = raw + 3 * s;
      uint8_t* to = line + 3 * uint64_t{n} * s;
      uint32_t j = 0;
      for (; j + 1 < n; ++j) {
        uint32_t word;
        memcpy(&word, from + 9 * uint64_t{j}, 4);
        memcpy(to + 3 * uint64_t{j}, &word, 4);
      }
      memcpy(to + 3 * uint64_t{j}, from + 9 * uint64_t{j}, 3);
    }
  }
}

// The four sections of P pixels in each of one to three planes: byte b of pixel x of section s is
// raw byte b x 4P + 4x + s; the kept runs in output order, each pixel's bytes together.
void RinixSections(CImageProcess_CisPackPrivate* c, const uint8_t* raw, bool avx2) {
  const uint32_t p = c->dwPlanePixels, bytes = c->dwPixelBytes;
  uint8_t* line = CisPackPlaneLine(c);
  uint8_t* split = CisPackSplitPlanes(c);
  // Section s of plane b at split + (4b + s) P.
  for (uint32_t b = 0; b < bytes; ++b) {
    uint8_t* planes[4];
    for (uint32_t s = 0; s < 4; ++s) planes[s] = split + uint64_t{p} * (4 * b + s);
    SplitQuads(raw + 4 * uint64_t{p} * b, p, planes);
  }
  for (uint32_t r = 0; r < c->dwRuns; ++r) {
    const uint32_t from = c->dwRunFrom[r], count = c->dwRunTo[r] - from;
    const uint8_t* plane0 = split + uint64_t{p} * c->dwRunSection[r] + from;
    if (bytes == 1)
      memcpy(line, plane0, count);
    else if (bytes == 2)
      JoinPairs(plane0, plane0 + 4 * uint64_t{p}, count, line);
    else
      JoinThree(plane0, plane0 + 4 * uint64_t{p}, plane0 + 8 * uint64_t{p}, count, line, avx2);
    line += uint64_t{count} * bytes;
  }
}

}  // namespace

void CisPackSectionsLine(CImageProcess_CisPackPrivate* c, const uint8_t* raw, bool avx2) {
  if (c->dwSections == 4)
    RinixSections(c, raw, avx2);
  else
    KetunSections(c, raw, avx2);
}

void CisPackWindow(CImageProcess_CisPackPrivate* c, uint32_t valid, uint8_t* out, bool avx2) {
  const uint8_t* line = CisPackPlaneLine(c);
  if (!c->blPlanesReversed) {
    memcpy(out, line + c->dwFirstByte, valid);
    return;
  }
  // Window byte i of the reversed line is in pixel (V - first - valid + i) / size of the line from
  // its far end: the segment that ends `first` bytes before the line's end, mirrored by pixels.
  const uint8_t* segment = line + (c->dwValidBytes - c->dwFirstByte - valid);
  const uint32_t size = c->dwPixelBytes, pixels = valid / size;
  uint32_t k = size == 1 ? MirrorBytesSse2(segment, pixels, out)
               : size == 3
                   ? (avx2 ? MirrorRgbAvx2(segment, pixels, out) : MirrorRgbSse2(segment, pixels, out))
                   : 0;
  for (; k < pixels; ++k) memcpy(out + uint64_t{pixels - 1 - k} * size, segment + uint64_t{k} * size, size);
}
