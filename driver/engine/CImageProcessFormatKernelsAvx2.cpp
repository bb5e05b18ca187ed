// AVX2 kernels of the format and layout stage kinds (this file is compiled for AVX2 and runs only
// on processors that have it): colour to gray with the exact quotient, and the byte permutations
// of mirrored RGB pixels and of colour planes to pixels and back.
#include <immintrin.h>

#include "CImageProcessFormatKernels.h"

namespace {

constexpr uint8_t kZero = 0x80;  // a shuffle index that gives 0

// A shuffle mask of 32 bytes, the same pattern in both 16-byte lanes with `shift` added in the
// second (its pixels start `shift` bytes into that lane).
__m256i LaneMask(const uint8_t (&pattern)[16], int shift) {
  alignas(32) uint8_t bytes[32];
  for (int i = 0; i < 16; ++i) {
    bytes[i] = pattern[i];
    bytes[16 + i] = pattern[i] == kZero ? kZero : static_cast<uint8_t>(pattern[i] + shift);
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Four RGB pixels of a lane as 16-bit red-green pairs, and as blue-zero pairs.
constexpr uint8_t kRedGreen[16] = {0, kZero, 1, kZero, 3, kZero, 4, kZero, 6, kZero, 7, kZero, 9, kZero, 10, kZero};
constexpr uint8_t kBlue[16] = {2, kZero, kZero, kZero, 5, kZero, kZero, kZero,
                               8, kZero, kZero, kZero, 11, kZero, kZero, kZero};

// sum / 10000 as in the SSE2 kernel: the estimate is never low, and one too high where the
// remainder comes out negative.
inline __m256i Quotients(__m256i sums) {
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(1.0e-4f)));
  __m256i r = _mm256_sub_epi32(sums, _mm256_madd_epi16(q, _mm256_set1_epi32(10000)));
  return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
}

inline __m256i TwoLanes(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// 48 bytes permuted: output byte k is input byte source[k] of the three 16-byte inputs.
struct Permutation48 {
  __m128i mask[3][3];  // [output register][input register]
};

template <typename SourceOf>
Permutation48 MakePermutation(SourceOf sourceOf) {
  alignas(16) uint8_t bytes[3][3][16];
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < 16; ++i) {
        int from = sourceOf(16 * r + i);
        bytes[r][s][i] = from / 16 == s ? static_cast<uint8_t>(from % 16) : kZero;
      }
  Permutation48 p;
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) p.mask[r][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[r][s]));
  return p;
}

inline void Permute48(const Permutation48& p, const __m128i in[3], __m128i out[3]) {
  for (int r = 0; r < 3; ++r)
    out[r] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], p.mask[r][0]), _mm_shuffle_epi8(in[1], p.mask[r][1])),
                          _mm_shuffle_epi8(in[2], p.mask[r][2]));
}

inline void Load48(const uint8_t* at, __m128i in[3]) {
  for (int r = 0; r < 3; ++r) in[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * r));
}

inline void Store48(uint8_t* at, const __m128i out[3]) {
  for (int r = 0; r < 3; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16 * r), out[r]);
}

}  // namespace

uint32_t GrayPixelsAvx2(const uint8_t* rgb, uint32_t pixels, const CImageProcess_ColorToGrayPrivate& g,
                        uint8_t* out, bool twice) {
  const __m256i redGreen = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(g.iWeightG) << 16) |
                                                                  static_cast<uint32_t>(g.iWeightR)));
  const __m256i blue = _mm256_set1_epi32(g.iWeightB);
  const __m256i rgMask = LaneMask(kRedGreen, 0), bMask = LaneMask(kBlue, 0);
  const __m256i rgMaskLast = LaneMask(kRedGreen, 4), bMaskLast = LaneMask(kBlue, 4);
  const __m256i low8 = _mm256_set1_epi16(0xFF);
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16, rgb += 48) {
    // Pixels 0-3 and 4-7, then 8-11 and 12-15 (the last from 4 bytes into a load at byte 32, so
    // that nothing past the 48 bytes is read).
    __m256i a = TwoLanes(rgb, rgb + 12), b = TwoLanes(rgb + 24, rgb + 32);
    __m256i sa = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(a, rgMask), redGreen),
                                  _mm256_madd_epi16(_mm256_shuffle_epi8(a, bMask), blue));
    __m256i sb = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(b, rgMaskLast), redGreen),
                                  _mm256_madd_epi16(_mm256_shuffle_epi8(b, bMaskLast), blue));
    // Words of pixels 0-3, 8-11 | 4-7, 12-15, put in order, low 8 bits kept.
    __m256i words = _mm256_packs_epi32(Quotients(sa), Quotients(sb));
    words = _mm256_and_si256(_mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0)), low8);
    __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    StoreGray16(bytes, out, done, twice);
  }
  return done;
}

uint32_t MirrorRgbAvx2(const uint8_t* line, uint32_t pixels, uint8_t* out) {
  static const Permutation48 reverse = MakePermutation([](int k) { return 3 * (15 - k / 3) + k % 3; });
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    __m128i in[3], mirrored[3];
    Load48(line + 3 * done, in);
    Permute48(reverse, in, mirrored);
    Store48(out + 3 * (pixels - done - 16), mirrored);
  }
  return done;
}

uint32_t PlanesToRgbAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t pixels,
                         uint8_t* rgb) {
  static const Permutation48 interleave = MakePermutation([](int k) { return 16 * (k % 3) + k / 3; });
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(red + done)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + done)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + done))};
    __m128i out[3];
    Permute48(interleave, in, out);
    Store48(rgb + 3 * done, out);
  }
  return done;
}

uint32_t RgbToPlanesAvx2(const uint8_t* rgb, uint32_t pixels, uint8_t* red, uint8_t* green, uint8_t* blue) {
  static const Permutation48 planes = MakePermutation([](int k) { return 3 * (k % 16) + k / 16; });
  uint32_t done = 0;
  for (; done + 16 <= pixels; done += 16) {
    __m128i in[3], out[3];
    Load48(rgb + 3 * done, in);
    Permute48(planes, in, out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + done), out[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green + done), out[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + done), out[2]);
  }
  return done;
}
