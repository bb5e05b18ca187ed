// The encoder's SSE2 kernels: colour conversion and down-sampling of a line, the AAN forward
// transform and quantisation in 16-bit lanes, and the block coder with a 64-bit bit buffer. Each
// gives exactly what its plain C twin gives (JPGKernels.h).
#include "JPGKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

#include "JPGSimdParts.h"

namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// ---- Colour conversion ----

// One perfect shuffle of the 48 bytes in x0..x2: out[2i] = in[i], out[2i + 1] = in[24 + i], so byte
// p moves to 2p mod 47.
inline void Shuffle48(__m128i& x0, __m128i& x1, __m128i& x2) {
  const __m128i a = _mm_unpacklo_epi8(x0, _mm_srli_si128(x1, 8));
  const __m128i b = _mm_unpackhi_epi8(x0, _mm_slli_si128(x2, 8));
  const __m128i c = _mm_unpackhi_epi8(_mm_slli_si128(x1, 8), x2);
  x0 = a, x1 = b, x2 = c;
}

// The same on 64 bytes: byte p moves to 2p mod 63.
inline void Shuffle64(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i a = _mm_unpacklo_epi8(x0, x2), b = _mm_unpackhi_epi8(x0, x2);
  const __m128i c = _mm_unpacklo_epi8(x1, x3), d = _mm_unpackhi_epi8(x1, x3);
  x0 = a, x1 = b, x2 = c, x3 = d;
}

// Byte i of channel c of 16 pixels into byte i of ch[c]: four shuffles move byte bpp x i + c to
// 16 x c + i (16 x bpp = 1 modulo 47 for 3 bytes, modulo 63 for 4 bytes).
template <int BPP>
inline void SplitChannels(const uint8_t* p, __m128i* ch) {
  ch[0] = Load(p), ch[1] = Load(p + 16), ch[2] = Load(p + 32);
  if (BPP == 3) {
    for (int32_t i = 0; i < 4; ++i) Shuffle48(ch[0], ch[1], ch[2]);
  } else {
    ch[3] = Load(p + 48);
    for (int32_t i = 0; i < 4; ++i) Shuffle64(ch[0], ch[1], ch[2], ch[3]);
  }
}

// The tables of one output component as pmaddwd weights: (red, green) and (blue, 128) pairs. The
// tables are linear (entry v = v x K, blue's plus an offset of 128 x 2^12 for Cb and Cr).
struct Weights {
  __m128i rg, b;
};

inline int32_t Pair(int32_t low, int32_t high) {
  return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu));
}

Weights WeightsOf(const JPGForwardTables* t, int32_t c) {
  const int32_t* r = t->lRed + 256 * c;
  const int32_t* g = t->lGreen + 256 * c;
  const int32_t* b = t->lBlue + 256 * c;
  const int32_t offset = r[0] + g[0] + b[0];
  return {_mm_set1_epi32(Pair(r[1] - r[0], g[1] - g[0])), _mm_set1_epi32(Pair(b[1] - b[0], offset / 128))};
}

// 16-bit red, green, blue of 8 pixels as the pairs pmaddwd takes.
struct Pairs {
  __m128i rg[2], b[2];
};

inline Pairs PairsOf(__m128i r, __m128i g, __m128i b) {
  const __m128i c128 = _mm_set1_epi16(128);
  return {{_mm_unpacklo_epi16(r, g), _mm_unpackhi_epi16(r, g)},
          {_mm_unpacklo_epi16(b, c128), _mm_unpackhi_epi16(b, c128)}};
}

// Eight samples of one component as 16-bit values: the tables' sum >> 12.
inline __m128i Apply(const Pairs& p, const Weights& w) {
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p.rg[0], w.rg), _mm_madd_epi16(p.b[0], w.b));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p.rg[1], w.rg), _mm_madd_epi16(p.b[1], w.b));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
}

template <int BPP>
void RgbToYccLine(const uint8_t* pSrc, const int32_t* pnOrder, int32_t nWidth, uint8_t* pY, uint8_t* pCb,
                  uint8_t* pCr, int32_t nHScale, const JPGForwardTables* pTables) {
  const Weights wy = WeightsOf(pTables, 0), wcb = WeightsOf(pTables, 1), wcr = WeightsOf(pTables, 2);
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  int32_t x = 0;
  for (; x + 16 <= nWidth; x += 16) {
    __m128i ch[4];
    SplitChannels<BPP>(pSrc + BPP * x, ch);
    const __m128i r = ch[pnOrder[0]], g = ch[pnOrder[1]], b = ch[pnOrder[2]];
    const Pairs p0 =
        PairsOf(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const Pairs p1 =
        PairsOf(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    Store(pY + x, _mm_packus_epi16(Apply(p0, wy), Apply(p1, wy)));
    if (!pCb) continue;
    if (nHScale == 1) {
      Store(pCb + x, _mm_packus_epi16(Apply(p0, wcb), Apply(p1, wcb)));
      Store(pCr + x, _mm_packus_epi16(Apply(p0, wcr), Apply(p1, wcr)));
    } else {
      // Every second pixel: the low byte of each 16-bit lane.
      const Pairs pe = PairsOf(_mm_and_si128(r, low), _mm_and_si128(g, low), _mm_and_si128(b, low));
      const __m128i cb = Apply(pe, wcb), cr = Apply(pe, wcr);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pCb + x / 2), _mm_packus_epi16(cb, cb));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pCr + x / 2), _mm_packus_epi16(cr, cr));
    }
  }
  if (x < nWidth)
    jpgRgbToYccPlain(pSrc + BPP * x, BPP, pnOrder, nWidth - x, pY + x, pCb ? pCb + x / nHScale : nullptr,
                     pCr ? pCr + x / nHScale : nullptr, nHScale, pTables);
}

// ---- Forward transform and quantisation ----
//
// For samples -128 to 127 every value of the two passes stays within +-13000 and every multiplier
// input within +-10300 (+-5200 for those of 139 and 334), so 16-bit lanes hold them all. (x x K) >> 8
// is the high half of the product of x and K scaled so that both factors fit 16 bits.

inline __m128i M181(__m128i x) { return _mm_mulhi_epi16(_mm_slli_epi16(x, 1), _mm_set1_epi16(181 << 7)); }
inline __m128i M98(__m128i x) { return _mm_mulhi_epi16(x, _mm_set1_epi16(98 << 8)); }
inline __m128i M139(__m128i x) { return _mm_mulhi_epi16(_mm_slli_epi16(x, 1), _mm_set1_epi16(139 << 7)); }
inline __m128i M334(__m128i x) { return _mm_mulhi_epi16(_mm_slli_epi16(x, 2), _mm_set1_epi16(334 << 6)); }

// One 8-point pass over d[0..7], eight independent lanes.
inline void Fdct8(__m128i* d) {
  const __m128i t0 = _mm_add_epi16(d[0], d[7]), t7 = _mm_sub_epi16(d[0], d[7]);
  const __m128i t1 = _mm_add_epi16(d[1], d[6]), t6 = _mm_sub_epi16(d[1], d[6]);
  const __m128i t2 = _mm_add_epi16(d[2], d[5]), t5 = _mm_sub_epi16(d[2], d[5]);
  const __m128i t3 = _mm_add_epi16(d[3], d[4]), t4 = _mm_sub_epi16(d[3], d[4]);
  const __m128i t10 = _mm_add_epi16(t0, t3), t13 = _mm_sub_epi16(t0, t3);
  const __m128i t11 = _mm_add_epi16(t1, t2), t12 = _mm_sub_epi16(t1, t2);
  d[0] = _mm_add_epi16(t10, t11);
  d[4] = _mm_sub_epi16(t10, t11);
  const __m128i z1 = M181(_mm_add_epi16(t12, t13));
  d[2] = _mm_add_epi16(t13, z1);
  d[6] = _mm_sub_epi16(t13, z1);
  const __m128i u10 = _mm_add_epi16(t4, t5), u11 = _mm_add_epi16(t5, t6), u12 = _mm_add_epi16(t6, t7);
  const __m128i z5 = M98(_mm_sub_epi16(u10, u12));
  const __m128i z2 = _mm_add_epi16(M139(u10), z5), z4 = _mm_add_epi16(M334(u12), z5), z3 = M181(u11);
  const __m128i z11 = _mm_add_epi16(t7, z3), z13 = _mm_sub_epi16(t7, z3);
  d[5] = _mm_add_epi16(z13, z2);
  d[3] = _mm_sub_epi16(z13, z2);
  d[1] = _mm_add_epi16(z11, z4);
  d[7] = _mm_sub_epi16(z11, z4);
}

// x / d truncated toward zero, through the reciprocal pair of d (|x| below 2^14).
inline __m128i Quantise(__m128i x, __m128i mul, __m128i post) {
  const __m128i sign = _mm_srai_epi16(x, 15);
  const __m128i n = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
  const __m128i q1 = _mm_mulhi_epu16(_mm_slli_epi16(n, 2), mul);
  const __m128i q = _mm_mulhi_epu16(_mm_slli_epi16(q1, 1), post);
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// ---- Block coding ----

// Bit b of row r's entry for byte m: the zigzag index of natural position 8r + j for each bit j of m.
struct ZigzagMasks {
  uint64_t bits[8][256];
};

constexpr ZigzagMasks MakeZigzagMasks() {
  uint8_t index[64] = {};
  for (int32_t k = 0; k < 64; ++k) index[kJPGZigzag[k]] = static_cast<uint8_t>(k);
  ZigzagMasks m{};
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t v = 0; v < 256; ++v)
      for (int32_t j = 0; j < 8; ++j)
        if ((v >> j) & 1) m.bits[r][v] |= uint64_t{1} << index[8 * r + j];
  return m;
}

constexpr ZigzagMasks kZigzagMasks = MakeZigzagMasks();

// Bit k set when the coefficient at zigzag index k is nonzero.
inline uint64_t NonzeroZigzag(const int16_t* c) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const __m128i a = _mm_cmpeq_epi16(Load(c + 16 * i), zero),
                  b = _mm_cmpeq_epi16(Load(c + 16 * i + 8), zero);
    zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))))
             << (16 * i);
  }
  const uint64_t natural = ~zeros;
  uint64_t zz = 0;
  for (int32_t r = 0; r < 8; ++r) zz |= kZigzagMasks.bits[r][(natural >> (8 * r)) & 0xFF];
  return zz;
}

// Bits go into a 64-bit word, most significant first; every full word is stored big-endian.
struct BitSink {
  uint8_t* out;
  uint64_t acc;  // pending bits in the low 64 - free bits
  int32_t free;  // 1-64
};

inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

// Appends the low n (at most 27) bits of bits.
inline void Put(BitSink& s, uint32_t bits, int32_t n) {
  if (n < s.free) {
    s.acc = (s.acc << n) | bits;
    s.free -= n;
    return;
  }
  const int32_t rest = n - s.free;
  StoreBE64(s.out, (s.acc << s.free) | (bits >> rest));
  s.out += 8;
  s.acc = bits;  // the bits already stored leave the word with the next store
  s.free = 64 - rest;
}

inline int32_t Category(int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  return m ? 32 - __builtin_clz(m) : 0;
}

// A symbol's code followed by the low s bits of v (of v - 1 when v is negative).
inline void PutCoded(BitSink& sink, uint32_t code, int32_t v, int32_t s) {
  const uint32_t value = static_cast<uint32_t>(v + (v >> 31)) & ((1u << s) - 1);
  Put(sink, ((code >> 8) << s) | value, static_cast<int32_t>(code & 0xFF) + s);
}

}  // namespace

void jpgRgbToYccSse2(const uint8_t* pSrc, int32_t nBytesPerPixel, const int32_t* pnOrder, int32_t nWidth,
                     uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nHScale,
                     const JPGForwardTables* pTables) {
  if (nBytesPerPixel == 3)
    RgbToYccLine<3>(pSrc, pnOrder, nWidth, pY, pCb, pCr, nHScale, pTables);
  else
    RgbToYccLine<4>(pSrc, pnOrder, nWidth, pY, pCb, pCr, nHScale, pTables);
}

void jpgForwardDctSse2(const uint8_t* pSamples, int32_t nStride, const JPGDivisors* pDivisors,
                       int16_t* pnCoef) {
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
  __m128i v[8];
  for (int32_t r = 0; r < 8; ++r)
    v[r] = _mm_sub_epi16(
        _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pSamples + static_cast<ptrdiff_t>(r) * nStride)),
            zero),
        centre);
  // Rows first: lane r of v[k] is sample k of row r; then the columns.
  jpgTranspose8x16(v);
  Fdct8(v);
  jpgTranspose8x16(v);
  Fdct8(v);
  for (int32_t k = 0; k < 8; ++k)
    Store(pnCoef + 8 * k, Quantise(v[k], Load(pDivisors->wMul + 8 * k), Load(pDivisors->wPost + 8 * k)));
}

void jpgCodeBlocksSse2(uint8_t* pBuffer, int32_t* pnBytePos, int32_t* pnBitPos, const int16_t* pnCoef,
                       const JPGBlockRef* pRefs, int32_t nBlocks) {
  const int32_t bitPos = *pnBitPos;
  BitSink sink{pBuffer + *pnBytePos, bitPos ? static_cast<uint64_t>(pBuffer[*pnBytePos] >> (8 - bitPos)) : 0,
               64 - bitPos};
  for (int32_t b = 0; b < nBlocks; ++b) {
    const int16_t* c = pnCoef + 64 * b;
    const JPGBlockRef& ref = pRefs[b];
    // Tables K.3 and K.4 code categories up to 11; the predictor moves by what is coded.
    int32_t d = c[0] - *ref.plDCPred;
    d = d > 2047 ? 2047 : (d < -2047 ? -2047 : d);
    *ref.plDCPred += d;
    const int32_t ds = Category(d);
    PutCoded(sink, ref.pDCCodes->dwCode[ds], d, ds);
    const uint32_t* ac = ref.pACCodes->dwCode;
    uint64_t nonzero = NonzeroZigzag(c) & ~uint64_t{1};
    int32_t k = 0;
    while (nonzero) {
      const int32_t at = __builtin_ctzll(nonzero);
      nonzero &= nonzero - 1;
      int32_t run = at - k - 1;
      k = at;
      for (; run > 15; run -= 16) PutCoded(sink, ac[0xF0], 0, 0);
      // Tables K.5 and K.6 code categories up to 10.
      int32_t v = c[kJPGZigzag[at]];
      v = v > 1023 ? 1023 : (v < -1023 ? -1023 : v);
      const int32_t s = Category(v);
      PutCoded(sink, ac[run * 16 + s], v, s);
    }
    if (k != 63) PutCoded(sink, ac[0x00], 0, 0);
  }
  // The pending bits as whole bytes, the last one filled with 0s.
  const int32_t used = 64 - sink.free;
  if (used > 0) StoreBE64(sink.out, sink.acc << sink.free);
  *pnBytePos = static_cast<int32_t>(sink.out - pBuffer) + used / 8;
  *pnBitPos = used % 8;
}

#endif
