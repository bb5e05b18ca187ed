// The vector types of the filter module's row loops: one set of operations on 128-bit (SSE2,
// namespace fsse2) and on 256-bit (AVX2, namespace favx2) vectors, so that a loop is written once
// over V and included for each. The AVX2 forms are compiled for that processor alone and called
// only where it has it.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiles the functions between the two for AVX2 (GCC's and clang's own ways of saying it).
#if defined(__clang__)
#define F_AVX2_BEGIN _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define F_AVX2_END _Pragma("clang attribute pop")
#else
#define F_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define F_AVX2_END _Pragma("GCC pop_options")
#endif

namespace fsse2 {
struct V {
  using I = __m128i;
  static constexpr size_t kBytes = 16;
  static I Load(const void* p) { return _mm_loadu_si128(static_cast<const I*>(p)); }
  static void Store(void* p, I v) { _mm_storeu_si128(static_cast<I*>(p), v); }
  // kBytes / 2 bytes, widened to 16-bit lanes; and the low kBytes / 2 bytes of a vector stored.
  static I LoadWiden(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const I*>(p)), _mm_setzero_si128());
  }
  static void StoreHalf(uint8_t* p, I v) { _mm_storel_epi64(reinterpret_cast<I*>(p), v); }
  // kBytes / 4 bytes widened to 32-bit lanes.
  static I LoadWidenBytes32(const uint8_t* p) {
    int32_t four;
    memcpy(&four, p, sizeof four);
    const I zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
  }
  // 16-bit lanes in the order the interleaves below keep (nothing to do with 128 bits).
  static I Prepare16(I v) { return v; }
  static I Zero() { return _mm_setzero_si128(); }
  static I Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static I Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static I Set32(int32_t v) { return _mm_set1_epi32(v); }
  static I Add8(I a, I b) { return _mm_add_epi8(a, b); }
  static I Add16(I a, I b) { return _mm_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  static I Add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I And(I a, I b) { return _mm_and_si128(a, b); }
  static I AndNot(I a, I b) { return _mm_andnot_si128(a, b); }
  static I Or(I a, I b) { return _mm_or_si128(a, b); }
  static I Xor(I a, I b) { return _mm_xor_si128(a, b); }
  static I Abs16(I a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
  static I Greater16(I a, I b) { return _mm_cmpgt_epi16(a, b); }
  static I Lo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
  static I Hi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
  static I Madd(I a, I b) { return _mm_madd_epi16(a, b); }
  static I Sra32(I a, int32_t n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
  static I Sll32(I a, int32_t n) { return _mm_sll_epi32(a, _mm_cvtsi32_si128(n)); }
  // Signed saturation into 16 bits of the two 32-bit vectors that Lo16 and Hi16 of 16-bit lanes in
  // order (not prepared), through Madd, make: the lanes come back in order.
  static I Pack32To16(I a, I b) { return _mm_packs_epi32(a, b); }
  // Unsigned saturation of two 16-bit vectors into one of bytes, in order.
  static I Pack16To8(I a, I b) { return _mm_packus_epi16(a, b); }
  static I Pack32To8(I a, I b, I c, I d) { return Pack16To8(Pack32To16(a, b), Pack32To16(c, d)); }
};
}  // namespace fsse2

F_AVX2_BEGIN
namespace favx2 {
struct V {
  using I = __m256i;
  static constexpr size_t kBytes = 32;
  static I Load(const void* p) { return _mm256_loadu_si256(static_cast<const I*>(p)); }
  static void Store(void* p, I v) { _mm256_storeu_si256(static_cast<I*>(p), v); }
  static I LoadWiden(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void StoreHalf(uint8_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
  }
  static I LoadWidenBytes32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  // The 256-bit interleaves work within each 128-bit half: with the quarters ordered 0, 2, 1, 3
  // first, the low interleave holds lanes 0-7 and the high one lanes 8-15, in order.
  static I Prepare16(I v) { return _mm256_permute4x64_epi64(v, 0xD8); }
  static I Zero() { return _mm256_setzero_si256(); }
  static I Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  static I Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static I Set32(int32_t v) { return _mm256_set1_epi32(v); }
  static I Add8(I a, I b) { return _mm256_add_epi8(a, b); }
  static I Add16(I a, I b) { return _mm256_add_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  static I Add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I And(I a, I b) { return _mm256_and_si256(a, b); }
  static I AndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
  static I Or(I a, I b) { return _mm256_or_si256(a, b); }
  static I Xor(I a, I b) { return _mm256_xor_si256(a, b); }
  static I Abs16(I a) { return _mm256_abs_epi16(a); }
  static I Greater16(I a, I b) { return _mm256_cmpgt_epi16(a, b); }
  static I Lo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
  static I Hi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
  static I Madd(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I Sra32(I a, int32_t n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
  static I Sll32(I a, int32_t n) { return _mm256_sll_epi32(a, _mm_cvtsi32_si128(n)); }
  // The packs work within each 128-bit half too. Lo16 and Hi16 of unprepared lanes hold lanes 0-3
  // and 8-11, and 4-7 and 12-15: packed within the halves they come back in order.
  static I Pack32To16(I a, I b) { return _mm256_packs_epi32(a, b); }
  // The quarters are put back in order after the pack.
  static I Pack16To8(I a, I b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
  // Four vectors of 32-bit lanes in order: packed within the halves, the 4-byte groups are put
  // back in order with one move across them.
  static I Pack32To8(I a, I b, I c, I d) {
    const I bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
};
}  // namespace favx2
F_AVX2_END
#endif
