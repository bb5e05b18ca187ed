// The scaler's kernels. SSE2 takes an output pixel a vector and stores four at a time; AVX2 takes
// two output pixels a vector (one a lane) and stores eight at a time. The pixels left over go
// through the narrower code, the last ones (whose eight source bytes would pass the line's end, or
// whose store would pass the output line's end) through the scalar arithmetic of the reference.
#include "scalerkernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

namespace {

enum : uint32_t { kPixelBytes = 3, kFraction = 256, kFractionBits = 8, kFetchAhead = 2048 };

// ---- SSE2 ----

// The source pairs of eight words.
inline __m128i Pairs(__m128i words) { return _mm_unpacklo_epi16(words, _mm_srli_si128(words, 6)); }

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Four output pixels, each a vector of 32-bit lanes [R G B .] of byte values, to 12 bytes at `out`.
// 16 bytes are written: the last four belong to the next pixels, which are written after.
inline void StoreFourPixels(uint8_t* out, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
  // Each 8-byte half [R G B . R G B .] to [R G B R G B 0 0], then the halves' six bytes together.
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(bytes, _mm_set1_epi64x(0xFFFFFF)),
                   _mm_and_si128(_mm_srli_epi64(bytes, 8), _mm_set1_epi64x(0xFFFFFF000000)));
  const __m128i joined = _mm_or_si128(_mm_move_epi64(halves),
                                      _mm_slli_si128(_mm_unpackhi_epi64(halves, _mm_setzero_si128()), 6));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), joined);
}

// One output pixel's three bytes.
inline void StorePixel(uint8_t* out, __m128i p) {
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(p, p), p)));
  out[0] = static_cast<uint8_t>(bytes);
  out[1] = static_cast<uint8_t>(bytes >> 8);
  out[2] = static_cast<uint8_t>(bytes >> 16);
}

// The leading pixels of `pixels` that whole groups of `group` take, when a group's store writes
// `written` bytes from its first pixel and must stay within the output line.
uint32_t WholeGroups(uint32_t pixels, uint32_t group, uint32_t written, uint32_t outWidth) {
  uint32_t whole = pixels / group * group;
  while (whole && size_t{whole - group} * kPixelBytes + written > size_t{outWidth} * kPixelBytes)
    whole -= group;
  return whole;
}

inline __m128i PixelFromLine(const uint8_t* at, const int16_t* weights) {
  const __m128i words =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_setzero_si128());
  return _mm_srli_epi32(_mm_madd_epi16(Pairs(words), Load(weights)), kFractionBits);
}

// Blended words reach 65280: less 32768 they fit the signed multiply-add, whose sum then falls
// 32768 x (wl + fx) = 2^23 short.
inline __m128i PixelFromBlend(const uint16_t* at, const int16_t* weights) {
  const __m128i words = _mm_xor_si128(Load(at), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  const __m128i sum = _mm_madd_epi16(Pairs(words), Load(weights));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 23)), 16);
}

// The reference arithmetic of the pixels from `j` on: the two source values of each byte against
// wl and fx, then >> `shift`.
template <typename Value>
void InterpolateRest(const Value* line, const InterpolationColumns& c, uint32_t j, uint32_t shift,
                     uint8_t* out) {
  for (; j < c.outWidth; ++j) {
    const Value *left = line + c.columns[j * 3], *right = line + c.columns[j * 3 + 1];
    const uint32_t fx = c.columns[j * 3 + 2], wl = kFraction - fx;
    for (uint32_t p = 0; p < kPixelBytes; ++p)
      out[j * 3 + p] = static_cast<uint8_t>((left[p] * wl + right[p] * fx) >> shift);
  }
}

template <typename Value, __m128i (*pixel)(const Value*, const int16_t*)>
uint32_t InterpolateFours(const Value* line, const InterpolationColumns& c, uint32_t j, uint8_t* out) {
  const uint32_t* col = c.columns;
  const int16_t* w = c.weights;
  for (const uint32_t fours = WholeGroups(c.inLine, 4, 16, c.outWidth); j < fours; j += 4)
    StoreFourPixels(out + j * 3, pixel(line + col[j * 3], w + j * 8),
                    pixel(line + col[j * 3 + 3], w + j * 8 + 8), pixel(line + col[j * 3 + 6], w + j * 8 + 16),
                    pixel(line + col[j * 3 + 9], w + j * 8 + 24));
  return j;
}

void BlendLinesSse2(const uint8_t* a, const uint8_t* c, uint32_t wa, uint32_t fy, size_t bytes,
                    uint16_t* blend, size_t b) {
  const __m128i zero = _mm_setzero_si128(), va = _mm_set1_epi16(static_cast<int16_t>(wa)),
                vc = _mm_set1_epi16(static_cast<int16_t>(fy));
  for (; b + 16 <= bytes; b += 16) {
    const __m128i x = Load(a + b), y = Load(c + b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + b),
                     _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), va),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), vc)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + b + 8),
                     _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), va),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), vc)));
  }
  for (; b < bytes; ++b) blend[b] = static_cast<uint16_t>(a[b] * wa + c[b] * fy);
}

void SumLinesSse2(const uint8_t* const* rows, const uint16_t* weights, size_t count, size_t bytes,
                  uint16_t* sum, size_t b) {
  const __m128i zero = _mm_setzero_si128();
  for (; b + 16 <= bytes; b += 16) {
    __m128i low = zero, high = zero;
    for (size_t k = 0; k < count; ++k) {
      const __m128i x = Load(rows[k] + b), w = _mm_set1_epi16(static_cast<int16_t>(weights[k]));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), w));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + b), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + b + 8), high);
  }
  for (; b < bytes; ++b) {
    uint32_t s = 0;
    for (size_t k = 0; k < count; ++k) s += rows[k][b] * uint32_t{weights[k]};
    sum[b] = static_cast<uint16_t>(s);
  }
}

inline __m128i Divide(__m128i n, __m128i m, __m128i shift) {
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, m), shift);
  const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), shift);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

inline __m128i AreaPixel(const uint16_t* sum, const AreaColumns& c, uint32_t j, __m128i m, __m128i shift) {
  const uint16_t* at = sum + c.first[j];
  const int16_t* w = c.weights + size_t{j} * 8;
  __m128i acc = _mm_setzero_si128();
  for (uint32_t t = 0; t < c.pairs; ++t, at += 2 * kPixelBytes, w += size_t{c.outWidth} * 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(Pairs(Load(at)), Load(w)));
  return Divide(acc, m, shift);
}

void AreaLineSse2(const uint16_t* sum, const AreaColumns& c, const AreaDivider& divide, uint8_t* out,
                  uint32_t j) {
  const __m128i m = _mm_set1_epi32(static_cast<int32_t>(divide.multiplier)),
                shift = _mm_cvtsi32_si128(static_cast<int32_t>(divide.shift));
  for (const uint32_t fours = WholeGroups(c.outWidth, 4, 16, c.outWidth); j < fours; j += 4)
    StoreFourPixels(out + j * 3, AreaPixel(sum, c, j, m, shift), AreaPixel(sum, c, j + 1, m, shift),
                    AreaPixel(sum, c, j + 2, m, shift), AreaPixel(sum, c, j + 3, m, shift));
  for (; j < c.outWidth; ++j) StorePixel(out + j * 3, AreaPixel(sum, c, j, m, shift));
}

// ---- AVX2: pixels j and j + 1 in the low and high lane ----

ZELK_SINGLE_AVX2 inline __m256i Pairs(__m256i words) {
  return _mm256_unpacklo_epi16(words, _mm256_srli_si256(words, 6));
}

ZELK_SINGLE_AVX2 inline __m256i Load2(const void* low, const void* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(low)), Load(high), 1);
}

ZELK_SINGLE_AVX2 inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Eight output pixels in vectors [p0 | p1], [p2 | p3], [p4 | p5], [p6 | p7] of 32-bit lanes
// [R G B .] to 24 bytes at `out` (32 written).
ZELK_SINGLE_AVX2 inline void StoreEightPixels(uint8_t* out, __m256i a, __m256i b, __m256i c, __m256i d) {
  // Bytes: the low lane holds p0 p2 p4 p6, the high lane p1 p3 p5 p7, four bytes each.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i compact =
      _mm256_shuffle_epi8(ordered, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                                    1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(compact, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)));
}

ZELK_SINGLE_AVX2 inline __m256i TwoFromLine(const uint8_t* low, const uint8_t* high, const int16_t* weights) {
  const __m256i words =
      _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high))));
  return _mm256_srli_epi32(_mm256_madd_epi16(Pairs(words), Load256(weights)), kFractionBits);
}

ZELK_SINGLE_AVX2 inline __m256i TwoFromBlend(const uint16_t* low, const uint16_t* high,
                                             const int16_t* weights) {
  const __m256i words = _mm256_xor_si256(Load2(low, high), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
  const __m256i sum = _mm256_madd_epi16(Pairs(words), Load256(weights));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 23)), 16);
}

template <typename Value, __m256i (*two)(const Value*, const Value*, const int16_t*)>
ZELK_SINGLE_AVX2 uint32_t InterpolateEights(const Value* line, const InterpolationColumns& c, uint8_t* out) {
  const uint32_t* col = c.columns;
  const int16_t* w = c.weights;
  uint32_t j = 0;
  for (const uint32_t eights = WholeGroups(c.inLine, 8, 32, c.outWidth); j < eights; j += 8)
    StoreEightPixels(out + j * 3, two(line + col[j * 3], line + col[j * 3 + 3], w + j * 8),
                     two(line + col[j * 3 + 6], line + col[j * 3 + 9], w + j * 8 + 16),
                     two(line + col[j * 3 + 12], line + col[j * 3 + 15], w + j * 8 + 32),
                     two(line + col[j * 3 + 18], line + col[j * 3 + 21], w + j * 8 + 48));
  return j;
}

ZELK_SINGLE_AVX2 void InterpolateFromLineAvx2(const uint8_t* line, const InterpolationColumns& c,
                                              uint8_t* out) {
  uint32_t j = InterpolateEights<uint8_t, TwoFromLine>(line, c, out);
  j = InterpolateFours<uint8_t, PixelFromLine>(line, c, j, out);
  InterpolateRest(line, c, j, kFractionBits, out);
}

ZELK_SINGLE_AVX2 void InterpolateFromBlendAvx2(const uint16_t* blend, const InterpolationColumns& c,
                                               uint8_t* out) {
  uint32_t j = InterpolateEights<uint16_t, TwoFromBlend>(blend, c, out);
  j = InterpolateFours<uint16_t, PixelFromBlend>(blend, c, j, out);
  InterpolateRest(blend, c, j, 16, out);
}

ZELK_SINGLE_AVX2 void BlendLinesAvx2(const uint8_t* a, const uint8_t* c, uint32_t wa, uint32_t fy,
                                     size_t bytes, uint16_t* blend) {
  const __m256i va = _mm256_set1_epi16(static_cast<int16_t>(wa)),
                vc = _mm256_set1_epi16(static_cast<int16_t>(fy));
  size_t b = 0;
  for (; b + 16 <= bytes; b += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blend + b),
                        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load(a + b)), va),
                                         _mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load(c + b)), vc)));
  BlendLinesSse2(a, c, wa, fy, bytes, blend, b);
}

ZELK_SINGLE_AVX2 void SumLinesAvx2(const uint8_t* const* rows, const uint16_t* weights, size_t count,
                                   size_t bytes, uint16_t* sum) {
  const size_t whole = bytes / 32 * 32;
  for (size_t b = 0; b < whole; b += 32) {
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    for (size_t k = 0; k < count; ++k) {
      _mm_prefetch(reinterpret_cast<const char*>(rows[k] + b + kFetchAhead), _MM_HINT_T0);
      const __m256i x = Load256(rows[k] + b), w = _mm256_set1_epi16(static_cast<int16_t>(weights[k]));
      low = _mm256_add_epi16(low, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(x)), w));
      high =
          _mm256_add_epi16(high, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(x, 1)), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + b), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + b + 16), high);
  }
  SumLinesSse2(rows, weights, count, bytes, sum, whole);
}

ZELK_SINGLE_AVX2 inline __m256i AreaTwo(const uint16_t* sum, const AreaColumns& c, uint32_t j, __m256i m,
                                        __m128i shift) {
  const uint16_t *low = sum + c.first[j], *high = sum + c.first[j + 1];
  const int16_t* w = c.weights + size_t{j} * 8;
  __m256i acc = _mm256_setzero_si256();
  for (uint32_t t = 0; t < c.pairs;
       ++t, low += 2 * kPixelBytes, high += 2 * kPixelBytes, w += size_t{c.outWidth} * 8)
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(Pairs(Load2(low, high)), Load256(w)));
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(acc, m), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(acc, 32), m), shift);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

ZELK_SINGLE_AVX2 void AreaLineAvx2(const uint16_t* sum, const AreaColumns& c, const AreaDivider& divide,
                                   uint8_t* out) {
  const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(divide.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(divide.shift));
  uint32_t j = 0;
  for (const uint32_t eights = WholeGroups(c.outWidth, 8, 32, c.outWidth); j < eights; j += 8)
    StoreEightPixels(out + j * 3, AreaTwo(sum, c, j, m, shift), AreaTwo(sum, c, j + 2, m, shift),
                     AreaTwo(sum, c, j + 4, m, shift), AreaTwo(sum, c, j + 6, m, shift));
  AreaLineSse2(sum, c, divide, out, j);
}

}  // namespace

void InterpolateFromLine(SingleKernelSet set, const uint8_t* line, const InterpolationColumns& c,
                         uint8_t* out) {
  if (set == kSingleKernelsAvx2) return InterpolateFromLineAvx2(line, c, out);
  InterpolateRest(line, c, InterpolateFours<uint8_t, PixelFromLine>(line, c, 0, out), kFractionBits, out);
}

void BlendLines(SingleKernelSet set, const uint8_t* a, const uint8_t* c, uint32_t wa, uint32_t fy,
                size_t bytes, uint16_t* blend) {
  if (set == kSingleKernelsAvx2) return BlendLinesAvx2(a, c, wa, fy, bytes, blend);
  BlendLinesSse2(a, c, wa, fy, bytes, blend, 0);
}

void InterpolateFromBlend(SingleKernelSet set, const uint16_t* blend, const InterpolationColumns& c,
                          uint8_t* out) {
  if (set == kSingleKernelsAvx2) return InterpolateFromBlendAvx2(blend, c, out);
  InterpolateRest(blend, c, InterpolateFours<uint16_t, PixelFromBlend>(blend, c, 0, out), 16, out);
}

void SumLines(SingleKernelSet set, const uint8_t* const* rows, const uint16_t* weights, size_t count,
              size_t bytes, uint16_t* sum) {
  if (set == kSingleKernelsAvx2) return SumLinesAvx2(rows, weights, count, bytes, sum);
  SumLinesSse2(rows, weights, count, bytes, sum, 0);
}

// Exact when largest x (d - 1) < 2^shift: n x (multiplier d - 2^shift) / (d 2^shift) then stays
// below 1 / d, too little to reach the next multiple of d.
bool AreaDivider::Make(uint64_t d, uint64_t largest) {
  if (d == 0 || largest >= (uint64_t{1} << 32) || d >= (uint64_t{1} << 32)) return false;
  uint32_t bits = 0;
  while (bits < 63 && (uint64_t{1} << bits) <= largest * d) ++bits;
  const uint64_t m = ((uint64_t{1} << bits) + d - 1) / d;
  if (bits >= 63 || m > UINT32_MAX || (largest && m > UINT64_MAX / largest)) return false;
  multiplier = static_cast<uint32_t>(m);
  shift = bits;
  return true;
}

void AreaLine(SingleKernelSet set, const uint16_t* sum, const AreaColumns& c, const AreaDivider& divide,
              uint8_t* out) {
  if (set == kSingleKernelsAvx2) return AreaLineAvx2(sum, c, divide, out);
  AreaLineSse2(sum, c, divide, out, 0);
}

// ---- Thirds ----
//
// Every summed word i gets t = s[i] + s[i + 3] + s[i + 6] and is divided; output byte 3j + c is
// then work byte 9j + c: three of every nine, gathered by byte shuffles 48 output bytes (144 work
// bytes) at a time.

namespace {

enum : uint32_t { kThirdsOut = 48, kThirdsIn = 144 };

// For output vector q (bytes 16q to 16q + 15 of 48) and its load k: the work bytes' offset and the
// shuffle that takes its bytes (0x80: none).
struct ThirdsShuffles {
  uint32_t from[3][3];
  alignas(16) uint8_t mask[3][3][16];
  ThirdsShuffles() {
    for (uint32_t q = 0; q < 3; ++q) {
      const uint32_t low = 9 * (16 * q / 3) + 16 * q % 3;
      for (uint32_t k = 0; k < 3; ++k) {
        from[q][k] = low + 16 * k;
        for (uint32_t b = 0; b < 16; ++b) {
          const uint32_t m = 16 * q + b, source = 9 * (m / 3) + m % 3;
          mask[q][k][b] = source >= from[q][k] && source < from[q][k] + 16
                              ? static_cast<uint8_t>(source - from[q][k])
                              : 0x80;
        }
      }
    }
  }
};

const ThirdsShuffles& Thirds() {
  static const ThirdsShuffles thirds;
  return thirds;
}

uint32_t RoundUp(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

ZELK_SINGLE_AVX2 void ThirdsLineAvx2(const uint16_t* sum, uint32_t outWidth, const ThirdsDivider& divide,
                                     uint8_t* work, uint8_t* out) {
  const ThirdsShuffles& t = Thirds();
  const uint32_t groups = RoundUp(outWidth, 16) / 16, words = groups * kThirdsIn;
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(divide.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(divide.shift));
  for (uint32_t i = 0; i < words; i += 16) {
    const __m256i three =
        _mm256_add_epi16(_mm256_add_epi16(Load256(sum + i), Load256(sum + i + 3)), Load256(sum + i + 6));
    const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(three, m), shift);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(work + i), _mm256_castsi256_si128(bytes));
  }
  const uint32_t whole = outWidth / 16;
  for (uint32_t g = 0; g <= whole && g < groups; ++g) {
    const uint8_t* in = work + size_t{g} * kThirdsIn;
    alignas(16) uint8_t last[kThirdsOut];
    uint8_t* to = g < whole ? out + size_t{g} * kThirdsOut : last;
    for (uint32_t q = 0; q < 3; ++q) {
      __m128i v = _mm_setzero_si128();
      for (uint32_t k = 0; k < 3; ++k)
        v = _mm_or_si128(v, _mm_shuffle_epi8(Load(in + t.from[q][k]),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(t.mask[q][k]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * q), v);
    }
    if (g == whole) memcpy(out + size_t{g} * kThirdsOut, last, size_t{outWidth % 16} * kPixelBytes);
  }
}

}  // namespace

bool ThirdsDivider::Make(uint32_t d, uint32_t largest) {
  if (d == 0 || largest >= (1u << 16)) return false;
  // Exact when largest x (m d - 2^k) < 2^k, k = 16 + shift: the error stays below 1 / d.
  for (uint32_t s = 0; s < 16; ++s) {
    const uint64_t k = uint64_t{1} << (16 + s), m = (k + d - 1) / d;
    if (m < (1u << 16) && uint64_t{largest} * (m * d - k) < k) {
      multiplier = static_cast<uint32_t>(m);
      shift = s;
      return true;
    }
  }
  return false;
}

size_t ThirdsSumWords(uint32_t outWidth) { return size_t{RoundUp(outWidth, 16) / 16} * kThirdsIn + 32; }
size_t ThirdsWorkBytes(uint32_t outWidth) { return size_t{RoundUp(outWidth, 16) / 16} * kThirdsIn + 16; }

void ThirdsLine(const uint16_t* sum, uint32_t outWidth, const ThirdsDivider& divide, uint8_t* work,
                uint8_t* out) {
  ThirdsLineAvx2(sum, outWidth, divide, work, out);
}
