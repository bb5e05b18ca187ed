// The strip decoder's SSE2 kernels: the AAN inverse transform in 32-bit lanes and the YCbCr to RGB
// conversion of a line with horizontal up-sampling, of the same integer arithmetic as their plain C
// twins (JPGKernels.h).
#include "JPGDecoder.h"
#include "JPGKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

#include "JPGSimdParts.h"

namespace {

// (x x k) >> 8 in each 32-bit lane: the low halves of two unsigned 32 x 32 products are the exact
// signed products, which fit 32 bits for every coefficient the decoder lets through.
inline __m128i MulV(__m128i x, int32_t k) {
  const __m128i kk = _mm_set1_epi32(k);
  const __m128i even = _mm_mul_epu32(x, kk);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), kk);
  const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  return _mm_srai_epi32(product, 8);
}

// The 1-D transform of v[0..7] in place, four independent lanes at once.
inline void ButterflyV(__m128i* v) {
  const __m128i t10 = _mm_add_epi32(v[0], v[4]), t11 = _mm_sub_epi32(v[0], v[4]);
  const __m128i t13 = _mm_add_epi32(v[2], v[6]);
  const __m128i t12 = _mm_sub_epi32(MulV(_mm_sub_epi32(v[2], v[6]), 362), t13);
  const __m128i e0 = _mm_add_epi32(t10, t13), e3 = _mm_sub_epi32(t10, t13);
  const __m128i e1 = _mm_add_epi32(t11, t12), e2 = _mm_sub_epi32(t11, t12);
  const __m128i z13 = _mm_add_epi32(v[5], v[3]), z10 = _mm_sub_epi32(v[5], v[3]);
  const __m128i z11 = _mm_add_epi32(v[1], v[7]), z12 = _mm_sub_epi32(v[1], v[7]);
  const __m128i o7 = _mm_add_epi32(z11, z13);
  const __m128i t11b = MulV(_mm_sub_epi32(z11, z13), 362);
  const __m128i z5 = MulV(_mm_add_epi32(z10, z12), 473);
  const __m128i t10b = _mm_sub_epi32(MulV(z12, 277), z5);
  const __m128i t12b = _mm_add_epi32(MulV(_mm_sub_epi32(_mm_setzero_si128(), z10), 669), z5);
  const __m128i o6 = _mm_sub_epi32(t12b, o7), o5 = _mm_sub_epi32(t11b, o6), o4 = _mm_add_epi32(t10b, o5);
  v[0] = _mm_add_epi32(e0, o7), v[7] = _mm_sub_epi32(e0, o7);
  v[1] = _mm_add_epi32(e1, o6), v[6] = _mm_sub_epi32(e1, o6);
  v[2] = _mm_add_epi32(e2, o5), v[5] = _mm_sub_epi32(e2, o5);
  v[3] = _mm_sub_epi32(e3, o4), v[4] = _mm_add_epi32(e3, o4);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
  const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0), b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1), d = _mm_unpackhi_epi64(ab1, cd1);
}

// Columns first, then rows: lo[r] holds columns 0-3 of row r, hi[r] columns 4-7. The coefficients
// are zeroed as they are read.
// kCorner: only the top-left 4 x 4 coefficients may be nonzero, so columns 4-7 stay 0 through the
// column pass.
// Row r of the block dequantised: columns 0-3 in lo, 4-7 in hi. The 16 x 16-bit products are
// exact in 32 bits; 16-bit saturation and then the limits take them within +-16383.
inline void Dequantise(const int16_t* coef, const int16_t* scale, __m128i* lo, __m128i* hi) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef));
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
  const __m128i pl = _mm_mullo_epi16(v, k), ph = _mm_mulhi_epi16(v, k);
  __m128i q = _mm_packs_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpackhi_epi16(pl, ph));
  q = _mm_min_epi16(_mm_max_epi16(q, _mm_set1_epi16(-16383)), _mm_set1_epi16(16383));
  *lo = _mm_srai_epi32(_mm_unpacklo_epi16(q, q), 16);
  *hi = _mm_srai_epi32(_mm_unpackhi_epi16(q, q), 16);
}

template <bool kCorner>
void InverseDctSse2(int16_t* coef, const int16_t* scale, uint8_t* out, int32_t stride) {
  __m128i lo[8], hi[8];
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < 8; ++r) {
    if (kCorner && r >= 4) {
      lo[r] = hi[r] = zero;
      continue;
    }
    Dequantise(coef + 8 * r, scale + 8 * r, &lo[r], &hi[r]);
    if (kCorner) hi[r] = zero;
  }
  // Written out: as a loop the clearing becomes a memset call.
  __m128i* p = reinterpret_cast<__m128i*>(coef);
  _mm_storeu_si128(p, zero), _mm_storeu_si128(p + 1, zero), _mm_storeu_si128(p + 2, zero);
  _mm_storeu_si128(p + 3, zero);
  if (!kCorner) {
    _mm_storeu_si128(p + 4, zero), _mm_storeu_si128(p + 5, zero), _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
  }
  ButterflyV(lo);
  if (!kCorner) ButterflyV(hi);
  // Transpose: a[u] holds rows 0-3 of column u, b[u] rows 4-7.
  __m128i a[8] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
  __m128i b[8] = {lo[4], lo[5], lo[6], lo[7], hi[4], hi[5], hi[6], hi[7]};
  Transpose4(a[0], a[1], a[2], a[3]);
  Transpose4(a[4], a[5], a[6], a[7]);
  Transpose4(b[0], b[1], b[2], b[3]);
  Transpose4(b[4], b[5], b[6], b[7]);
  ButterflyV(a);
  ButterflyV(b);
  // Sample k of rows 0-7 as 16-bit values (x >> 5) + 128; saturation then clamps to 0-255.
  const __m128i centre = _mm_set1_epi32(128);
  __m128i s[8];
  for (int32_t k = 0; k < 8; ++k)
    s[k] = _mm_packs_epi32(_mm_add_epi32(_mm_srai_epi32(a[k], 5), centre),
                           _mm_add_epi32(_mm_srai_epi32(b[k], 5), centre));
  // Row r of the block.
  jpgTranspose8x16(s);
  const __m128i rows[4] = {_mm_packus_epi16(s[0], s[1]), _mm_packus_epi16(s[2], s[3]),
                           _mm_packus_epi16(s[4], s[5]), _mm_packus_epi16(s[6], s[7])};
  for (int32_t i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(2 * i) * stride), rows[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(2 * i + 1) * stride),
                     _mm_unpackhi_epi64(rows[i], rows[i]));
  }
}

struct PixelOrder {
  int32_t r, g, b;
};

// Chroma terms of eight chroma samples as 16-bit values: red (Cr), green (Cb and Cr), blue (Cb),
// each (products) >> 12 exactly as the tables give them.
inline void ChromaTerms(__m128i cb8, __m128i cr8, __m128i* dr, __m128i* dg, __m128i* db) {
  const __m128i centre = _mm_set1_epi16(128);
  const __m128i cb = _mm_sub_epi16(cb8, centre), cr = _mm_sub_epi16(cr8, centre);
  const __m128i pairLo = _mm_unpacklo_epi16(cr, cb), pairHi = _mm_unpackhi_epi16(cr, cb);
  const __m128i kr = _mm_set1_epi32(5743), kb = _mm_set1_epi32(7258 << 16);
  const __m128i kg = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-1409) << 16) | 0xF494u));
  auto term = [&](__m128i k) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(pairLo, k), 12),
                           _mm_srai_epi32(_mm_madd_epi16(pairHi, k), 12));
  };
  *dr = term(kr), *dg = term(kg), *db = term(kb);
}

// 16 pixels of R, G, B bytes into 48 bytes in the order (c0, c1, c2), exactly 48 bytes written.
inline void Store3(uint8_t* out, __m128i c0, __m128i c1, __m128i c2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab[2] = {_mm_unpacklo_epi8(c0, c1), _mm_unpackhi_epi8(c0, c1)};
  const __m128i cz[2] = {_mm_unpacklo_epi8(c2, zero), _mm_unpackhi_epi8(c2, zero)};
  const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i high24 =
      _mm_set_epi32(0x00FFFF, static_cast<int32_t>(0xFF000000u), 0x00FFFF, static_cast<int32_t>(0xFF000000u));
  const __m128i half = _mm_set_epi32(0, 0, -1, -1);
  for (int32_t i = 0; i < 4; ++i) {
    const __m128i px =
        (i & 1) ? _mm_unpackhi_epi16(ab[i >> 1], cz[i >> 1]) : _mm_unpacklo_epi16(ab[i >> 1], cz[i >> 1]);
    // Each 64-bit half: 6 bytes of two pixels; then the two halves side by side: 12 bytes.
    const __m128i w = _mm_or_si128(_mm_and_si128(px, low24), _mm_and_si128(_mm_srli_epi64(px, 8), high24));
    const __m128i packed = _mm_or_si128(_mm_and_si128(w, half), _mm_srli_si128(_mm_andnot_si128(half, w), 2));
    if (i < 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * i), packed);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), packed);
      const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
      memcpy(out + 44, &last, 4);
    }
  }
}

// 16 pixels of one line from their luma and chroma terms (8 pixels in each half).
template <int BPP>
inline void EmitPixels(const uint8_t* y, uint8_t* out, const __m128i* dr, const __m128i* dg,
                       const __m128i* db, const PixelOrder& o, int32_t base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i yl = _mm_unpacklo_epi8(y16, zero), yh = _mm_unpackhi_epi8(y16, zero);
  __m128i colour[3];
  colour[o.r - base] = _mm_packus_epi16(_mm_add_epi16(yl, dr[0]), _mm_add_epi16(yh, dr[1]));
  colour[o.g - base] = _mm_packus_epi16(_mm_add_epi16(yl, dg[0]), _mm_add_epi16(yh, dg[1]));
  colour[o.b - base] = _mm_packus_epi16(_mm_add_epi16(yl, db[0]), _mm_add_epi16(yh, db[1]));
  if (BPP == 3)
    Store3(out, colour[0], colour[1], colour[2]);
  else
    jpgStore4(out, colour[0], colour[1], colour[2], base);
}

// One or two output lines (y1 and out1 null for one) from full-resolution Y and a shared chroma
// line subsampled by HS, 16 pixels at a time.
template <int BPP, int HS>
void ConvertLines(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, uint8_t* out0,
                  uint8_t* out1, int32_t width, const PixelOrder& o) {
  const __m128i zero = _mm_setzero_si128();
  const int32_t base = o.r < o.g && o.r < o.b ? o.r : (o.g < o.b ? o.g : o.b);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i dr[2], dg[2], db[2];
    if (HS == 2) {
      const __m128i cb8 =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)), zero);
      const __m128i cr8 =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), zero);
      __m128i r, g, b;
      ChromaTerms(cb8, cr8, &r, &g, &b);
      dr[0] = _mm_unpacklo_epi16(r, r), dr[1] = _mm_unpackhi_epi16(r, r);
      dg[0] = _mm_unpacklo_epi16(g, g), dg[1] = _mm_unpackhi_epi16(g, g);
      db[0] = _mm_unpacklo_epi16(b, b), db[1] = _mm_unpackhi_epi16(b, b);
    } else {
      const __m128i cb16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      const __m128i cr16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
      ChromaTerms(_mm_unpacklo_epi8(cb16, zero), _mm_unpacklo_epi8(cr16, zero), &dr[0], &dg[0], &db[0]);
      ChromaTerms(_mm_unpackhi_epi8(cb16, zero), _mm_unpackhi_epi8(cr16, zero), &dr[1], &dg[1], &db[1]);
    }
    EmitPixels<BPP>(y0 + x, out0 + BPP * x, dr, dg, db, o, base);
    if (y1) EmitPixels<BPP>(y1 + x, out1 + BPP * x, dr, dg, db, o, base);
  }
  if (x < width) {
    const int32_t order[3] = {o.r, o.g, o.b};
    jpgYccToRgbPlain(y0 + x, y1 ? y1 + x : nullptr, cb + x / HS, cr + x / HS, out0 + BPP * x,
                     out1 ? out1 + BPP * x : nullptr, width - x, BPP, HS, order);
  }
}

}  // namespace

void jpgInverseDctSse2(int16_t* pnCoef, const int16_t* pnScale, int32_t nLast, uint8_t* pOut,
                       int32_t nStride) {
  // Zigzag positions below 10 all lie in the top-left 4 x 4 corner.
  if (nLast < 10)
    InverseDctSse2<true>(pnCoef, pnScale, pOut, nStride);
  else
    InverseDctSse2<false>(pnCoef, pnScale, pOut, nStride);
}

void jpgYccToRgbSse2(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                     uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                     const int32_t* pnOrder) {
  const PixelOrder o{pnOrder[0], pnOrder[1], pnOrder[2]};
  if (nBytesPerPixel == 3) {
    if (nHScale == 2)
      ConvertLines<3, 2>(pY, pY2, pCb, pCr, pOut, pOut2, nWidth, o);
    else
      ConvertLines<3, 1>(pY, pY2, pCb, pCr, pOut, pOut2, nWidth, o);
  } else {
    if (nHScale == 2)
      ConvertLines<4, 2>(pY, pY2, pCb, pCr, pOut, pOut2, nWidth, o);
    else
      ConvertLines<4, 1>(pY, pY2, pCb, pCr, pOut, pOut2, nWidth, o);
  }
}

#endif
