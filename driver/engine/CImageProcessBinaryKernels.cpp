// SSE2 kernel of the lineart and halftone stage kinds: 16 pixels compared with their thresholds
// in one step, each group of 8 reversed first so that the mask of the comparison has the first
// pixel in the top bit of its byte.
#include "CImageProcessBinaryKernels.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// The bytes of each 8-byte half in reverse order.
inline __m128i ReverseHalves(__m128i v) {
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

}  // namespace

uint64_t PackThresholdsSse2(const uint8_t* pixels, uint64_t count, const uint8_t thresholds[8], uint8_t* out) {
  uint8_t twice[16];
  memcpy(twice, thresholds, 8);
  memcpy(twice + 8, thresholds, 8);
  const __m128i limits = ReverseHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(twice)));
  uint64_t done = 0;
  for (; done + 16 <= count; done += 16) {
    __m128i v = ReverseHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + done)));
    // At or below the threshold (unsigned): the larger of the two is the threshold.
    __m128i black = _mm_cmpeq_epi8(_mm_max_epu8(v, limits), limits);
    const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(black));
    out[done / 8] = static_cast<uint8_t>(mask);
    out[done / 8 + 1] = static_cast<uint8_t>(mask >> 8);
  }
  return done;
}
