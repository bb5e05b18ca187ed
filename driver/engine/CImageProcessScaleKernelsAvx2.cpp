// AVX2 kernels of the scaling stage kinds (this file is compiled for AVX2 and runs only on
// processors that have it): the nearest kind's line, 16 output bytes from two shuffles of the 32
// source bytes they lie in.
#include <immintrin.h>

#include "CImageProcessScaleKernels.h"

void NearestLineAvx2(const uint8_t* in, uint64_t available, const CImageProcess_NearestPrivate& s, uint32_t outBytes,
                     uint8_t* out) {
  const uint32_t* table = s.pTable;
  uint32_t chunks = outBytes / 16 < s.dwChunks ? outBytes / 16 : s.dwChunks;
  for (uint32_t c = 0; c < chunks; ++c, out += 16, table += 16) {
    uint32_t base = s.pChunkBase[c];
    if (base != UINT32_MAX && uint64_t{base} + 32 <= available) {
      const uint8_t* mask = s.pChunkMasks + 32 * uint64_t{c};
      __m128i low = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + base)), _mm_loadu_si128((const __m128i*)mask));
      __m128i high =
          _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + base + 16)), _mm_loadu_si128((const __m128i*)(mask + 16)));
      _mm_storeu_si128((__m128i*)out, _mm_or_si128(low, high));
    } else {
      for (int k = 0; k < 16; ++k) out[k] = in[table[k]];
    }
  }
  for (uint32_t j = 16 * chunks; j < outBytes; ++j) *out++ = in[*table++];
}
