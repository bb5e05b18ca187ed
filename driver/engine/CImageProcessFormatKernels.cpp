// SSE2 kernels of the format, gamma and layout stage kinds: colour to gray with the exact
// quotient, byte doubling, the mirror of 1-byte and 3-byte pixels, and colour planes to pixels and
// back (SSE2 has no byte shuffle: the 3-byte pixels move by whole-register shifts and masks).
#include "CImageProcessFormatKernels.h"

#include <emmintrin.h>

namespace {

// The four RGB pixels in bytes 0 to 11 of v as four 32-bit lanes [R G B x].
inline __m128i FourPixels(__m128i v) {
  __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  return _mm_unpacklo_epi64(p01, p23);
}

// R x wr + G x wg + B x wb of four pixels [R G B x] (the fourth byte weighs 0).
inline __m128i WeightedSums(__m128i pixels, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);  // [RG0, B0, RG1, B1]
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);  // [RG2, B2, RG3, B3]
  __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
}

// sum / 10000 for sums below 2^25 from a single-precision estimate. Over that whole range the
// estimate is never below the quotient, and one above it for some sums past 2^24 (where the sum
// itself rounds); a negative remainder (the quotient x 10000 through a 16-bit multiply, the
// quotient being below 2^12) takes that one back.
inline __m128i Quotients(__m128i sums) {
  __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(1.0e-4f)));
  __m128i r = _mm_sub_epi32(sums, _mm_madd_epi16(q, _mm_set1_epi32(10000)));
  return _mm_add_epi32(q, _mm_cmplt_epi32(r, _mm_setzero_si128()));
}

}  // namespace

bool GrayWeightsFitVectors(const CImageProcess_ColorToGrayPrivate& g) {
  auto fits = [](int32_t w) { return w >= 0 && w <= 32767; };
  return g.bMode == 1 && g.dwDivisor == 10000 && fits(g.iWeightR) && fits(g.iWeightG) && fits(g.iWeightB);
}

uint32_t GrayPixelsSse2(const uint8_t* rgb, uint32_t pixels, const CImageProcess_ColorToGrayPrivate& g,
                        uint8_t* out, bool twice) {
  const __m128i weights =
      _mm_setr_epi16(static_cast<int16_t>(g.iWeightR), static_cast<int16_t>(g.iWeightG),
                     static_cast<int16_t>(g.iWeightB), 0, static_cast<int16_t>(g.iWeightR),
                     static_cast<int16_t>(g.iWeightG), static_cast<int16_t>(g.iWeightB), 0);
  const __m128i low8 = _mm_set1_epi16(0xFF);
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16, rgb += 48) {
    // Pixels 0-3, 4-7, 8-11 and 12-15 from loads that stay inside the 48 bytes.
    __m128i s0 =
        Quotients(WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb))), weights));
    __m128i s1 = Quotients(
        WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 12))), weights));
    __m128i s2 = Quotients(
        WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 24))), weights));
    __m128i s3 = Quotients(WeightedSums(
        FourPixels(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32)), 4)), weights));
    // The low 8 bits of each quotient (all below 2^12, so the 16-bit packs keep them).
    __m128i w0 = _mm_and_si128(_mm_packs_epi32(s0, s1), low8);
    __m128i w1 = _mm_and_si128(_mm_packs_epi32(s2, s3), low8);
    __m128i bytes = _mm_packus_epi16(w0, w1);
    StoreGray16(bytes, out, done, twice);
  }
  return done;
}

uint32_t DoubleBytesSse2(const uint8_t* in, uint32_t n, uint8_t* out) {
  uint32_t done = 0;
  for (; done + 16 <= n; done += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done + 16), _mm_unpackhi_epi8(v, v));
  }
  return done;
}

uint32_t MirrorBytesSse2(const uint8_t* line, uint32_t pixels, uint8_t* out) {
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + done));
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pixels - done - 16), v);
  }
  return done;
}

// ---- Byte permutations of RGB pixels without a byte shuffle ----

namespace {

// Bytes k of the 48-byte run in three registers, each byte where byte k + 2 of the run was (the
// last two bytes of the run 0) and where byte k - 2 was (the first two 0).
inline __m128i FromTwoAfter(__m128i here, __m128i next) {
  return _mm_or_si128(_mm_srli_si128(here, 2), _mm_slli_si128(next, 14));
}
inline __m128i FromTwoBefore(__m128i previous, __m128i here) {
  return _mm_or_si128(_mm_slli_si128(here, 2), _mm_srli_si128(previous, 14));
}

// The mask of the bytes k (of the 48-byte run) with k mod 3 == phase, for register r.
inline __m128i PhaseMask(int r, int phase) {
  alignas(16) uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = (16 * r + i) % 3 == phase ? 0xFF : 0;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

struct PhaseMasks {
  __m128i m[3][3];  // [register][phase]
  PhaseMasks() {
    for (int r = 0; r < 3; ++r)
      for (int phase = 0; phase < 3; ++phase) m[r][phase] = PhaseMask(r, phase);
  }
};

// The bytes of a register in reverse order.
inline __m128i ReverseBytes(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Four pixels [R G B 0] in 32-bit lanes packed into their 12 bytes, the top 4 bytes 0.
inline __m128i PackFourPixels(__m128i v) {
  const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i lane0 = _mm_set_epi32(0, 0, -1, -1);
  // In each 64-bit lane: pixel a in bytes 0-2, pixel b in bytes 3-5.
  __m128i six = _mm_or_si128(_mm_and_si128(v, low3), _mm_andnot_si128(low3, _mm_srli_epi64(v, 8)));
  return _mm_or_si128(_mm_and_si128(six, lane0), _mm_srli_si128(_mm_andnot_si128(lane0, six), 2));
}

// The four pixels in bytes 0-11 of v as [R G B 0] 32-bit lanes (the top 4 bytes of v ignored).
inline __m128i UnpackFourPixels(__m128i v) {
  const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i high3 = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  __m128i lanes = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));  // pixels 0-1 | pixels 2-3
  return _mm_or_si128(_mm_and_si128(lanes, low3), _mm_and_si128(_mm_slli_epi64(lanes, 8), high3));
}

// Byte `shift` of each 32-bit lane of four registers, 16 bytes in lane order.
inline __m128i LaneBytes(const __m128i p[4], int shift) {
  const __m128i low8 = _mm_set1_epi32(0xFF);
  const __m128i s = _mm_cvtsi32_si128(shift);
  __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(p[0], s), low8),
                              _mm_and_si128(_mm_srl_epi32(p[1], s), low8));
  __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(p[2], s), low8),
                              _mm_and_si128(_mm_srl_epi32(p[3], s), low8));
  return _mm_packus_epi16(a, b);
}

}  // namespace

uint32_t MirrorRgbSse2(const uint8_t* line, uint32_t pixels, uint8_t* out) {
  static const PhaseMasks masks;
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const uint8_t* in = line + 3 * done;
    // The 48 bytes reversed: the pixels in mirror order, each with its bytes reversed too.
    __m128i r[3] = {ReverseBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32))),
                    ReverseBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16))),
                    ReverseBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))};
    // Bytes 0 and 2 of each pixel swapped back: byte k takes k + 2, k - 2 or stays, by k mod 3.
    const __m128i zero = _mm_setzero_si128();
    uint8_t* to = out + 3 * (pixels - done - 16);
    for (int k = 0; k < 3; ++k) {
      __m128i after = FromTwoAfter(r[k], k < 2 ? r[k + 1] : zero);
      __m128i before = FromTwoBefore(k > 0 ? r[k - 1] : zero, r[k]);
      __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(after, masks.m[k][0]), _mm_and_si128(r[k], masks.m[k][1])),
                       _mm_and_si128(before, masks.m[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), v);
    }
  }
  return done;
}

void StoreRgb16Sse2(const __m128i planes[3], uint8_t* rgb) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rgLow = _mm_unpacklo_epi8(planes[0], planes[1]), rgHigh = _mm_unpackhi_epi8(planes[0], planes[1]);
  __m128i b0Low = _mm_unpacklo_epi8(planes[2], zero), b0High = _mm_unpackhi_epi8(planes[2], zero);
  // Sixteen [R G B 0] pixels packed into 12 bytes a register, then joined into 48.
  __m128i c0 = PackFourPixels(_mm_unpacklo_epi16(rgLow, b0Low));
  __m128i c1 = PackFourPixels(_mm_unpackhi_epi16(rgLow, b0Low));
  __m128i c2 = PackFourPixels(_mm_unpacklo_epi16(rgHigh, b0High));
  __m128i c3 = PackFourPixels(_mm_unpackhi_epi16(rgHigh, b0High));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 16),
                   _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 32),
                   _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

uint32_t PlanesToRgbSse2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t pixels,
                         uint8_t* rgb) {
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const __m128i planes[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(red + done)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + done)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + done))};
    StoreRgb16Sse2(planes, rgb + 3 * done);
  }
  return done;
}

uint32_t RgbToPlanesSse2(const uint8_t* rgb, uint32_t pixels, uint8_t* red, uint8_t* green, uint8_t* blue) {
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    const uint8_t* from = rgb + 3 * done;
    __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    __m128i p[4] = {UnpackFourPixels(s0),
                    UnpackFourPixels(_mm_or_si128(_mm_srli_si128(s0, 12), _mm_slli_si128(s1, 4))),
                    UnpackFourPixels(_mm_or_si128(_mm_srli_si128(s1, 8), _mm_slli_si128(s2, 8))),
                    UnpackFourPixels(_mm_srli_si128(s2, 4))};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + done), LaneBytes(p, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green + done), LaneBytes(p, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + done), LaneBytes(p, 16));
  }
  return done;
}
