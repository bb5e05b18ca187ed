// SSE2 kernels of the format, gamma and layout stage kinds: colour to gray with the exact
// quotient, byte doubling and the mirror of 1-byte pixels.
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
  const __m128i weights = _mm_setr_epi16(static_cast<int16_t>(g.iWeightR), static_cast<int16_t>(g.iWeightG),
                                         static_cast<int16_t>(g.iWeightB), 0, static_cast<int16_t>(g.iWeightR),
                                         static_cast<int16_t>(g.iWeightG), static_cast<int16_t>(g.iWeightB), 0);
  const __m128i low8 = _mm_set1_epi16(0xFF);
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16, rgb += 48) {
    // Pixels 0-3, 4-7, 8-11 and 12-15 from loads that stay inside the 48 bytes.
    __m128i s0 = Quotients(WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb))), weights));
    __m128i s1 =
        Quotients(WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 12))), weights));
    __m128i s2 =
        Quotients(WeightedSums(FourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 24))), weights));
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
