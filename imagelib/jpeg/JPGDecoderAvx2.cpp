// The strip decoder's AVX2 kernels, for processors that have AVX2 (the set is chosen at run time):
// the AAN inverse transform with a whole row of 32-bit values in one register, and the YCbCr to RGB
// conversion of a line pair with byte shuffles for the pixel layout. Same arithmetic, same bytes as
// the plain C and SSE2 kernels (JPGKernels.h).
#include <immintrin.h>

#include <cstring>

#include "JPGDecoder.h"
#include "JPGKernels.h"

#if defined(__x86_64__) || defined(__i386__)

// Everything below is compiled for AVX2; it runs only where jpgVectorKernels found AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "JPGSimdParts.h"

namespace {

// ---- Inverse transform ----

// (x x k) >> 8 in each 32-bit lane; the product fits 32 bits for every coefficient within +-16383.
inline __m256i Mul(__m256i x, int32_t k) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(k)), 8);
}

// The 1-D transform of v[0..7] in place, eight independent lanes.
inline void Butterfly(__m256i* v) {
  const __m256i t10 = _mm256_add_epi32(v[0], v[4]), t11 = _mm256_sub_epi32(v[0], v[4]);
  const __m256i t13 = _mm256_add_epi32(v[2], v[6]);
  const __m256i t12 = _mm256_sub_epi32(Mul(_mm256_sub_epi32(v[2], v[6]), 362), t13);
  const __m256i e0 = _mm256_add_epi32(t10, t13), e3 = _mm256_sub_epi32(t10, t13);
  const __m256i e1 = _mm256_add_epi32(t11, t12), e2 = _mm256_sub_epi32(t11, t12);
  const __m256i z13 = _mm256_add_epi32(v[5], v[3]), z10 = _mm256_sub_epi32(v[5], v[3]);
  const __m256i z11 = _mm256_add_epi32(v[1], v[7]), z12 = _mm256_sub_epi32(v[1], v[7]);
  const __m256i o7 = _mm256_add_epi32(z11, z13);
  const __m256i t11b = Mul(_mm256_sub_epi32(z11, z13), 362);
  const __m256i z5 = Mul(_mm256_add_epi32(z10, z12), 473);
  const __m256i t10b = _mm256_sub_epi32(Mul(z12, 277), z5);
  const __m256i t12b = _mm256_add_epi32(Mul(_mm256_sub_epi32(_mm256_setzero_si256(), z10), 669), z5);
  const __m256i o6 = _mm256_sub_epi32(t12b, o7), o5 = _mm256_sub_epi32(t11b, o6);
  const __m256i o4 = _mm256_add_epi32(t10b, o5);
  v[0] = _mm256_add_epi32(e0, o7), v[7] = _mm256_sub_epi32(e0, o7);
  v[1] = _mm256_add_epi32(e1, o6), v[6] = _mm256_sub_epi32(e1, o6);
  v[2] = _mm256_add_epi32(e2, o5), v[5] = _mm256_sub_epi32(e2, o5);
  v[3] = _mm256_sub_epi32(e3, o4), v[4] = _mm256_add_epi32(e3, o4);
}

// 8 x 8 transpose of 32-bit values. kLeftHalf: columns 4-7 are 0, and so are rows 4-7 of the result.
template <bool kLeftHalf = false>
inline void Transpose(__m256i* v) {
  __m256i t[8], u[8];
  for (int32_t i = 0; i < 8; i += 2)
    t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]), t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  for (int32_t i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]), u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]),
          u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int32_t i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    v[i + 4] = kLeftHalf ? _mm256_setzero_si256() : _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Columns first (v[r] holds row r, one column per lane), then rows; the coefficients are zeroed as
// they are read. kCorner: only rows 0-3 may hold nonzero coefficients.
// Row r of the block dequantised, the products taken within +-16383.
inline __m256i Dequantise(const int16_t* coef, const int16_t* scale) {
  const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef)));
  const __m256i k = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale)));
  const __m256i limit = _mm256_set1_epi32(16383);
  return _mm256_min_epi32(
      _mm256_max_epi32(_mm256_mullo_epi32(v, k), _mm256_sub_epi32(_mm256_setzero_si256(), limit)), limit);
}

template <bool kCorner>
void InverseDct(int16_t* coef, const int16_t* scale, uint8_t* out, int32_t stride) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i v[8];
  for (int32_t r = 0; r < 8; ++r) v[r] = kCorner && r >= 4 ? zero : Dequantise(coef + 8 * r, scale + 8 * r);
  // Written out: as a loop the clearing becomes a memset call.
  __m256i* p = reinterpret_cast<__m256i*>(coef);
  _mm256_storeu_si256(p, zero), _mm256_storeu_si256(p + 1, zero);
  if (!kCorner) _mm256_storeu_si256(p + 2, zero), _mm256_storeu_si256(p + 3, zero);
  Butterfly(v);
  // In the corner case columns 4-7 stay 0 through the column pass.
  Transpose<kCorner>(v);
  Butterfly(v);
  // v[k] holds sample k of rows 0-7: (x >> 5) + 128, back to rows, saturated to 0-255.
  const __m256i centre = _mm256_set1_epi32(128);
  for (int32_t k = 0; k < 8; ++k) v[k] = _mm256_add_epi32(_mm256_srai_epi32(v[k], 5), centre);
  Transpose(v);
  __m256i pairs[4];  // rows 2i and 2i + 1 as 16-bit values, one per lane
  for (int32_t i = 0; i < 4; ++i)
    pairs[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[2 * i], v[2 * i + 1]), 0xD8);
  const __m256i rows[2] = {_mm256_packus_epi16(pairs[0], pairs[1]), _mm256_packus_epi16(pairs[2], pairs[3])};
  // Lane 0 of rows[i] holds rows 4i and 4i + 2, lane 1 rows 4i + 1 and 4i + 3.
  for (int32_t i = 0; i < 2; ++i) {
    const __m128i lo = _mm256_castsi256_si128(rows[i]), hi = _mm256_extracti128_si256(rows[i], 1);
    uint8_t* at = out + static_cast<ptrdiff_t>(4 * i) * stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + stride), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * stride), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 3 * stride), _mm_unpackhi_epi64(hi, hi));
  }
}

// ---- Colour conversion ----

// (Cr, Cb) pairs times their factors, >> 12, as 16-bit values in the order of the samples.
inline __m256i Term(__m256i lo, __m256i hi, __m256i k) {
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(lo, k), 12),
                            _mm256_srai_epi32(_mm256_madd_epi16(hi, k), 12));
}

// Chroma terms of 16 chroma samples (16-bit, in order): red from Cr, green from Cb and Cr, blue from
// Cb, each (products) >> 12 exactly as the tables give them.
inline void ChromaTerms(__m256i cb, __m256i cr, __m256i* dr, __m256i* dg, __m256i* db) {
  const __m256i centre = _mm256_set1_epi16(128);
  cb = _mm256_sub_epi16(cb, centre), cr = _mm256_sub_epi16(cr, centre);
  // Within each lane: (Cr, Cb) pairs of samples 0-3 (lo) and 4-7 (hi) of the lane.
  const __m256i lo = _mm256_unpacklo_epi16(cr, cb), hi = _mm256_unpackhi_epi16(cr, cb);
  const __m256i kr = _mm256_set1_epi32(5743), kb = _mm256_set1_epi32(7258 << 16);
  const __m256i kg = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-1409) << 16) | 0xF494u));
  *dr = Term(lo, hi, kr), *dg = Term(lo, hi, kg), *db = Term(lo, hi, kb);
}

// Each of 16 terms twice, for 32 pixels: pixels 0-15 in out[0], 16-31 in out[1].
inline void Double(__m256i d, __m256i* out) {
  const __m256i q = _mm256_permute4x64_epi64(d, 0xD8);
  out[0] = _mm256_unpacklo_epi16(q, q), out[1] = _mm256_unpackhi_epi16(q, q);
}

// 16 bytes of one colour from 16 luma samples (16-bit) and their terms.
inline __m128i Colour(__m256i y, __m256i d) {
  const __m256i v = _mm256_add_epi16(y, d);
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Shuffle masks that put byte i of colour j at byte 3i + j of 48 output bytes: [part][j].
struct Store3Masks {
  int8_t m[3][3][16];
};

constexpr Store3Masks MakeStore3Masks() {
  Store3Masks s{};
  for (int32_t part = 0; part < 3; ++part)
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t b = 0; b < 16; ++b) {
        const int32_t at = 16 * part + b;
        s.m[part][j][b] = static_cast<int8_t>(at % 3 == j ? at / 3 : -128);
      }
  return s;
}

alignas(16) constexpr Store3Masks kStore3 = MakeStore3Masks();

// 16 pixels of three colours (in output byte order) into 48 bytes.
inline void Store3(uint8_t* out, __m128i c0, __m128i c1, __m128i c2) {
  const __m128i c[3] = {c0, c1, c2};
  for (int32_t part = 0; part < 3; ++part) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kStore3.m[part]);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c[0], _mm_load_si128(m)),
                                                _mm_shuffle_epi8(c[1], _mm_load_si128(m + 1))),
                                   _mm_shuffle_epi8(c[2], _mm_load_si128(m + 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), v);
  }
}

// 16 pixels of one line from their luma and chroma terms. Green lies between red and blue in every
// channel order; SWAP: blue comes first.
template <int BPP, bool SWAP>
inline void EmitPixels(const uint8_t* y, uint8_t* out, __m256i dr, __m256i dg, __m256i db, int32_t base) {
  const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  const __m128i r = Colour(y16, dr), g = Colour(y16, dg), b = Colour(y16, db);
  if (BPP == 3)
    Store3(out, SWAP ? b : r, g, SWAP ? r : b);
  else
    jpgStore4(out, SWAP ? b : r, g, SWAP ? r : b, base);
}

inline __m256i Load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 8 samples as 16-bit values in the low half; the high half 128 (no term).
inline __m256i Load8(const uint8_t* p) {
  const __m128i v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(v), _mm_set1_epi16(128), 1);
}

// One or two output lines (y1 and out1 null for one) that share a chroma line subsampled by HS.
template <int BPP, int HS, bool SWAP>
void ConvertLines(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                  uint8_t* out1, int32_t width, const int32_t* order, int32_t base) {
  int32_t x = 0;
  // 16 chroma samples a step: 16 pixels, or 32 when the chroma is halved.
  for (; x + 16 * HS <= width; x += 16 * HS) {
    __m256i dr, dg, db;
    ChromaTerms(Load16(cb + x / HS), Load16(cr + x / HS), &dr, &dg, &db);
    __m256i r[2] = {dr, dr}, g[2] = {dg, dg}, b[2] = {db, db};
    if (HS == 2) Double(dr, r), Double(dg, g), Double(db, b);
    for (int32_t i = 0; i < HS; ++i) {
      EmitPixels<BPP, SWAP>(y0 + x + 16 * i, out0 + BPP * (x + 16 * i), r[i], g[i], b[i], base);
      if (y1) EmitPixels<BPP, SWAP>(y1 + x + 16 * i, out1 + BPP * (x + 16 * i), r[i], g[i], b[i], base);
    }
  }
  if (HS == 2 && x + 16 <= width) {
    // 16 pixels from 8 chroma samples.
    __m256i dr, dg, db;
    ChromaTerms(Load8(cb + x / 2), Load8(cr + x / 2), &dr, &dg, &db);
    __m256i r[2], g[2], b[2];
    Double(dr, r), Double(dg, g), Double(db, b);
    EmitPixels<BPP, SWAP>(y0 + x, out0 + BPP * x, r[0], g[0], b[0], base);
    if (y1) EmitPixels<BPP, SWAP>(y1 + x, out1 + BPP * x, r[0], g[0], b[0], base);
    x += 16;
  }
  if (x < width) {
    jpgYccToRgbPlain(y0 + x, y1 ? y1 + x : nullptr, cb + x / HS, cr + x / HS, out0 + BPP * x,
                     out1 ? out1 + BPP * x : nullptr, width - x, BPP, HS, order);
  }
}

}  // namespace

void jpgInverseDctAvx2(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                       int32_t nStride) {
  // Zigzag positions below 10 all lie in the top-left 4 x 4 corner.
  if (nLast < 10)
    InverseDct<true>(pnCoef, pnScale, pOut, nStride);
  else
    InverseDct<false>(pnCoef, pnScale, pOut, nStride);
}

void jpgYccToRgbAvx2(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                     uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                     const int32_t* pnOrder) {
  typedef void (*Fn)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
                     int32_t, const int32_t*, int32_t);
  static const Fn kConvert[2][2][2] = {{{ConvertLines<3, 1, false>, ConvertLines<3, 1, true>},
                                        {ConvertLines<3, 2, false>, ConvertLines<3, 2, true>}},
                                       {{ConvertLines<4, 1, false>, ConvertLines<4, 1, true>},
                                        {ConvertLines<4, 2, false>, ConvertLines<4, 2, true>}}};
  const int32_t r = pnOrder[0], g = pnOrder[1], b = pnOrder[2];
  const bool swap = b < r;
  const int32_t base = swap ? b : r;
  // Every channel order has green between red and blue; any other goes the plain way.
  if (g != base + 1 || (swap ? r : b) != base + 2) {
    jpgYccToRgbPlain(pY, pY2, pCb, pCr, pOut, pOut2, nWidth, nBytesPerPixel, nHScale, pnOrder);
    return;
  }
  kConvert[nBytesPerPixel == 4][nHScale == 2][swap](pY, pY2, pCb, pCr, pOut, pOut2, nWidth, pnOrder, base);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
