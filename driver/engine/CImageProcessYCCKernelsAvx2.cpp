// AVX2 kernel of the contact-image-sensor reorders (this file is compiled for AVX2 and runs only
// on processors that have it): 16 output bytes from four shuffles of the 64 raw bytes they lie in.
#include <immintrin.h>

#include "CImageProcessYCCKernels.h"

uint32_t CisPackLineAvx2(const CImageProcess_CisPackPrivate& c, const uint8_t* raw, uint8_t* out) {
  const uint32_t* bases = CisPackChunkBases(&c);
  const uint8_t* masks = CisPackChunkMasks(&c);
  const uint32_t* offsets = CisPackOffsets(&c) + c.dwFirstByte;
  for (uint32_t k = 0; k < c.dwChunks; ++k, out += 16, offsets += 16) {
    const uint32_t base = bases[k];
    if (base == UINT32_MAX) {
      for (int i = 0; i < 16; ++i) out[i] = raw[offsets[i]];
      continue;
    }
    const uint8_t* from = raw + base;
    const uint8_t* mask = masks + 64 * uint64_t{k};
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)from), _mm_loadu_si128((const __m128i*)mask));
    for (int part = 1; part < 4; ++part)
      v = _mm_or_si128(v, _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(from + 16 * part)),
                                           _mm_loadu_si128((const __m128i*)(mask + 16 * part))));
    _mm_storeu_si128((__m128i*)out, v);
  }
  return 16 * c.dwChunks;
}
