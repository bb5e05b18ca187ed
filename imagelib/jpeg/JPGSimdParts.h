// Pieces that the SSE2 and AVX2 kernel files share: the 8 x 8 transpose of 16-bit values and the
// store of 16 pixels into 4-byte pixels. Each function is static, so every file that includes this
// header compiles its own copy for the instruction set it is built for (the AVX2 file includes it
// inside its AVX2 region).
#pragma once

#include <emmintrin.h>

#include <cstdint>

// 8 x 8 transpose of 16-bit values.
static inline void jpgTranspose8x16(__m128i* v) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4), v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5), v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6), v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7), v[7] = _mm_unpackhi_epi64(b3, b7);
}

// 16 pixels into 64 bytes: three colours (in output byte order) at byte `base` (0 or 1) of each
// pixel; the remaining byte keeps its value.
static inline void jpgStore4(uint8_t* out, __m128i c0, __m128i c1, __m128i c2, int32_t base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab[2] = {_mm_unpacklo_epi8(c0, c1), _mm_unpackhi_epi8(c0, c1)};
  const __m128i cz[2] = {_mm_unpacklo_epi8(c2, zero), _mm_unpackhi_epi8(c2, zero)};
  const __m128i keep = base ? _mm_set1_epi32(0xFF) : _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int32_t i = 0; i < 4; ++i) {
    __m128i px =
        (i & 1) ? _mm_unpackhi_epi16(ab[i >> 1], cz[i >> 1]) : _mm_unpacklo_epi16(ab[i >> 1], cz[i >> 1]);
    if (base) px = _mm_slli_epi32(px, 8);
    __m128i* at = reinterpret_cast<__m128i*>(out + 16 * i);
    _mm_storeu_si128(at, _mm_or_si128(px, _mm_and_si128(_mm_loadu_si128(at), keep)));
  }
}
