// The interpolation's vector kernel: four output bytes a vector of doubles, each byte's four
// terms multiplied and added as the scalar rule does (no fused multiply-add: the function's target
// is AVX2 alone), the sum truncated.
#include "scalerkernels.h"

#include <immintrin.h>

#include <cstring>

namespace {

ZELK_SINGLE_AVX2 inline __m256d FourBytes(const uint8_t* p) {
  int32_t bytes;
  memcpy(&bytes, p, sizeof bytes);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

ZELK_SINGLE_AVX2 inline void StoreFour(uint8_t* out, __m256d sum) {
  const __m128i words = _mm256_cvttpd_epi32(sum);
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(words, words), words);
  const int32_t four = _mm_cvtsi128_si32(bytes);
  memcpy(out, &four, sizeof four);
}

}  // namespace

ZELK_SINGLE_AVX2 void InterpolateLineAvx2(const InterpolationRows& rows, const InterpolationWeights& w,
                                          size_t bytes, uint8_t* out) {
  const __m256d restY = _mm256_set1_pd(w.restY), fy = _mm256_set1_pd(w.fy);
  const bool twoLines = w.fy != 0;
  size_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    const __m256d restX = _mm256_loadu_pd(w.restX + i), fx = _mm256_loadu_pd(w.fx + i);
    __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(restY, restX), FourBytes(rows.a + i)),
                                _mm256_mul_pd(_mm256_mul_pd(restY, fx), FourBytes(rows.b + i)));
    if (twoLines) {
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(fy, restX), FourBytes(rows.c + i)));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_mul_pd(fy, fx), FourBytes(rows.d + i)));
    }
    StoreFour(out + i, sum);
  }
  for (; i < bytes; ++i)
    out[i] = InterpolateByte(w.restY, w.fy, w.restX[i], w.fx[i], rows.a[i], rows.b[i], twoLines ? rows.c[i] : 0,
                             twoLines ? rows.d[i] : 0);
}

void GatherPixels(const uint8_t* line, size_t lineBytes, const uint32_t* offsets, uint32_t pixels,
                  uint32_t pixelBytes, uint8_t* row) {
  uint32_t j = 0;
  if (pixelBytes == 3) {
    // Four bytes a pixel while the fourth is still on the line; the next pixel overwrites it.
    for (; j < pixels && offsets[j] + 4 <= lineBytes; ++j) memcpy(row + size_t{j} * 3, line + offsets[j], 4);
  }
  for (; j < pixels; ++j) memcpy(row + size_t{j} * pixelBytes, line + offsets[j], pixelBytes);
}
