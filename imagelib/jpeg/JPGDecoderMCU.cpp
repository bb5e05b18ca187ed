// Decoding of MCUs: the bit reader, Huffman decoding with DC prediction, dequantisation, the AAN
// integer inverse DCT, placement, YCbCr to RGB conversion and the decoding of a band of lines.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "JPGDecoder.h"

namespace {

// The DC predictor is used within +-32767, so a dequantised coefficient fits 27 bits. The SSE2
// transform wraps like the hardware; the plain C one takes coefficients within +-16383 so that its
// 32-bit sums cannot overflow on damaged data (valid 8-bit data stays below about 9000).
constexpr int32_t kCoefLimit = 16383;
constexpr int32_t kDcLimit = 32767;

// ---- Bit reader over one segment's de-stuffed bytes ----

struct BitReader {
  const uint8_t* data;
  uint32_t length;  // bytes of data; the buffer has kJPGEcsTail zeroed bytes beyond
  uint32_t next;    // next byte to load
  int32_t bits;     // valid bits at the top of buf
  uint64_t buf;
};

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void Refill(BitReader& r) {
  r.buf |= LoadBE64(r.data + r.next) >> r.bits;
  r.next += static_cast<uint32_t>(63 - r.bits) >> 3;
  r.bits |= 56;
}

inline void Skip(BitReader& r, int32_t n) {
  r.buf <<= n;
  r.bits -= n;
}

inline uint32_t BytePos(const BitReader& r) { return r.next - static_cast<uint32_t>((r.bits + 7) >> 3); }
inline int32_t BitPos(const BitReader& r) { return (-r.bits) & 7; }

// A reader at (bytePos, bitPos); false when that lies beyond the data.
bool OpenReader(BitReader& r, const JPGEcsNode* node, int32_t bytePos, int32_t bitPos) {
  if (bytePos < 0 || bitPos < 0 || bitPos > 7 || static_cast<uint32_t>(bytePos) > node->nLength) return false;
  r = {node->pData, node->nLength, static_cast<uint32_t>(bytePos), 0, 0};
  Refill(r);
  Skip(r, bitPos);
  return true;
}

inline int32_t Extend(uint32_t v, int32_t s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

inline int32_t Dequantise(int32_t v, int32_t scale) { return v * scale; }

// The next symbol of a table (at least 32 bits in the reader); false when no code matches or the
// bits begin with 16 1-bits.
inline bool DecodeSymbol(BitReader& r, const JPGHuffTable* t, int32_t* pSymbol) {
  const uint16_t e = t->wLook[r.buf >> (64 - kJPGLookBits)];
  if (e) {
    Skip(r, e >> 8);
    *pSymbol = e & 0xFF;
    return true;
  }
  if ((r.buf >> 48) == 0xFFFF) return false;
  for (int32_t length = kJPGLookBits + 1; length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(r.buf >> (64 - length));
    if (code <= t->nMaxCode[length]) {
      Skip(r, length);
      *pSymbol = t->byVal[(code + t->nValOffset[length]) & 0xFF];
      return true;
    }
  }
  return false;
}

int32_t DamagedData(const char* name, int line) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Damaged Jpeg data. MSGOut: %d\n", "JPGDecoderMCU.cpp", line, name,
          JPGMsg_DamagedData);
  return JPGMsg_DamagedData;
}

// Tables of one component.
struct ComponentTables {
  const JPGHuffTable* dc;
  const JPGHuffTable* ac;
  const int32_t* scale;
};

// A block needs at most 27 bits for DC and 63 x 31 for AC: with more bytes left than that, the
// end of the data cannot be reached within it and the AC loop skips that test.
constexpr uint32_t kBlockBytesMax = 256;

// One block: coef (zeroed by the caller) receives the dequantised coefficients in natural order,
// *pLast the zigzag index of the last one written. Returns 1 or -301.
template <bool kNearEnd>
inline int32_t DecodeBlockAt(BitReader& r, const ComponentTables& t, int32_t* pred, int32_t* coef,
                             int32_t* pLast) {
  if (r.bits < 32) Refill(r);
  int32_t s = 0;
  if (!DecodeSymbol(r, t.dc, &s) || s > 11) return DamagedData("jpgDecodingDCFirst", __LINE__);
  if (s) {
    const int32_t v = Extend(static_cast<uint32_t>(r.buf >> (64 - s)), s);
    Skip(r, s);
    *pred = static_cast<int32_t>(static_cast<uint32_t>(*pred) + static_cast<uint32_t>(v));
  }
  const int32_t dc = *pred < -kDcLimit ? -kDcLimit : (*pred > kDcLimit ? kDcLimit : *pred);
  coef[0] = Dequantise(dc, t.scale[0]);
  int32_t last = 0;
  for (int32_t k = 1; k <= 63;) {
    if (kNearEnd && BytePos(r) >= r.length) break;
    if (r.bits < 32) Refill(r);
    const JPGAcFast f = t.ac->acFast[r.buf >> (64 - kJPGLookBits)];
    int32_t run, value;
    if (f.byLength) {
      Skip(r, f.byLength);
      run = f.byRun;
      if (run == kJPGAcFastEnd) break;
      value = f.nValue;
    } else {
      int32_t rs = 0;
      if (!DecodeSymbol(r, t.ac, &rs)) return DamagedData("jpgDecodingHuff", __LINE__);
      run = rs >> 4;
      s = rs & 15;
      if (s == 0) {
        if (run != 15) break;
        k += 16;
        continue;
      }
      value = Extend(static_cast<uint32_t>(r.buf >> (64 - s)), s);
      Skip(r, s);
    }
    k += run;
    if (k > 63) return DamagedData("jpgDecodingHuff", __LINE__);
    const int32_t at = kJPGZigzag[k];
    coef[at] = Dequantise(value, t.scale[at]);
    last = k++;
  }
  *pLast = last;
  return JPGMsg_Ok;
}

inline int32_t DecodeBlock(BitReader& r, const ComponentTables& t, int32_t* pred, int32_t* coef,
                           int32_t* pLast) {
  const uint32_t at = BytePos(r);
  if (at > r.length) return DamagedData("jpgDecodingDCFirst", __LINE__);
  return r.length - at > kBlockBytesMax ? DecodeBlockAt<false>(r, t, pred, coef, pLast)
                                        : DecodeBlockAt<true>(r, t, pred, coef, pLast);
}

// ---- AAN integer inverse DCT (2 fraction bits in the input, 5-bit final shift) ----

inline int32_t Mul(int32_t x, int32_t k) { return (x * k) >> 8; }

inline uint8_t Sample(int32_t x) {
  const int32_t v = (x >> 5) + 128;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The 1-D transform of eight values at stride step (in and out may be the same array).
template <typename Out>
inline void Butterfly(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5, int32_t c6,
                      int32_t c7, Out out) {
  const int32_t t10 = c0 + c4, t11 = c0 - c4, t13 = c2 + c6;
  const int32_t t12 = Mul(c2 - c6, 362) - t13;
  const int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const int32_t z13 = c5 + c3, z10 = c5 - c3, z11 = c1 + c7, z12 = c1 - c7;
  const int32_t o7 = z11 + z13;
  const int32_t t11b = Mul(z11 - z13, 362);
  const int32_t z5 = Mul(z10 + z12, 473);
  const int32_t t10b = Mul(z12, 277) - z5;
  const int32_t t12b = Mul(-z10, 669) + z5;
  const int32_t o6 = t12b - o7, o5 = t11b - o6, o4 = t10b + o5;
  out(0, e0 + o7), out(1, e1 + o6), out(2, e2 + o5), out(3, e3 - o4);
  out(4, e3 + o4), out(5, e2 - o5), out(6, e1 - o6), out(7, e0 - o7);
}

// The transform in plain C, columns then rows, each skipping the butterfly when its AC terms are 0.
// Coefficients are taken within +-kCoefLimit and zeroed as they are read.
void InverseDctPlain(int32_t* coef, uint8_t* out, int32_t stride) {
  for (int32_t i = 0; i < 64; ++i)
    coef[i] = coef[i] < -kCoefLimit ? -kCoefLimit : (coef[i] > kCoefLimit ? kCoefLimit : coef[i]);
  int32_t ws[64];
  for (int32_t u = 0; u < 8; ++u) {
    const int32_t* c = coef + u;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      for (int32_t r = 0; r < 8; ++r) ws[8 * r + u] = c[0];
      continue;
    }
    int32_t* w = ws + u;
    Butterfly(c[0], c[8], c[16], c[24], c[32], c[40], c[48], c[56],
              [w](int32_t r, int32_t v) { w[8 * r] = v; });
  }
  memset(coef, 0, 64 * sizeof(int32_t));
  for (int32_t r = 0; r < 8; ++r) {
    const int32_t* w = ws + 8 * r;
    uint8_t* o = out + static_cast<ptrdiff_t>(r) * stride;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      memset(o, Sample(w[0]), 8);
      continue;
    }
    Butterfly(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7],
              [o](int32_t k, int32_t v) { o[k] = Sample(v); });
  }
}

#if defined(__SSE2__)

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
template <bool kCorner>
void InverseDctSse2(int32_t* coef, uint8_t* out, int32_t stride) {
  __m128i lo[8], hi[8];
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < 8; ++r) {
    __m128i* p = reinterpret_cast<__m128i*>(coef + 8 * r);
    if (kCorner && r >= 4) {
      lo[r] = hi[r] = zero;
      continue;
    }
    lo[r] = _mm_loadu_si128(p), hi[r] = kCorner ? zero : _mm_loadu_si128(p + 1);
    _mm_storeu_si128(p, zero);
    if (!kCorner) _mm_storeu_si128(p + 1, zero);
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
  // 8 x 8 transpose of 16-bit values: row r of the block.
  const __m128i t0 = _mm_unpacklo_epi16(s[0], s[1]), t1 = _mm_unpackhi_epi16(s[0], s[1]);
  const __m128i t2 = _mm_unpacklo_epi16(s[2], s[3]), t3 = _mm_unpackhi_epi16(s[2], s[3]);
  const __m128i t4 = _mm_unpacklo_epi16(s[4], s[5]), t5 = _mm_unpackhi_epi16(s[4], s[5]);
  const __m128i t6 = _mm_unpacklo_epi16(s[6], s[7]), t7 = _mm_unpackhi_epi16(s[6], s[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  const __m128i rows[4] = {_mm_packus_epi16(_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4)),
                           _mm_packus_epi16(_mm_unpacklo_epi64(u1, u5), _mm_unpackhi_epi64(u1, u5)),
                           _mm_packus_epi16(_mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6)),
                           _mm_packus_epi16(_mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7))};
  for (int32_t i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(2 * i) * stride), rows[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(2 * i + 1) * stride),
                     _mm_unpackhi_epi64(rows[i], rows[i]));
  }
}

void InverseDctFull(int32_t* coef, uint8_t* out, int32_t stride) { InverseDctSse2<false>(coef, out, stride); }
void InverseDctCorner(int32_t* coef, uint8_t* out, int32_t stride) {
  InverseDctSse2<true>(coef, out, stride);
}

#else

void InverseDctFull(int32_t* coef, uint8_t* out, int32_t stride) { InverseDctPlain(coef, out, stride); }
void InverseDctCorner(int32_t* coef, uint8_t* out, int32_t stride) { InverseDctPlain(coef, out, stride); }

#endif

// coef: dequantised, natural order, zeroed on return; last: the last zigzag index that may be
// nonzero. A block with only its DC term is one value.
inline void InverseDct(int32_t* coef, int32_t last, uint8_t* out, int32_t stride) {
  if (last == 0) {
    const uint8_t v = Sample(coef[0]);
    coef[0] = 0;
    for (int32_t r = 0; r < 8; ++r) memset(out + static_cast<ptrdiff_t>(r) * stride, v, 8);
    return;
  }
  // Zigzag positions below 10 all lie in the top-left 4 x 4 corner.
  if (last < 10)
    InverseDctCorner(coef, out, stride);
  else
    InverseDctFull(coef, out, stride);
}

ComponentTables TablesOf(const JPGImageInfo* info, int32_t c) {
  return {info->pDCTable[info->byDCTableId[c]], info->pACTable[info->byACTableId[c]],
          info->pQuantTable[info->byQuantId[c]]->lScaled};
}

bool TablesPresent(const JPGImageInfo* info) {
  if (info->nComponents < 1 || info->nComponents > 3) return false;
  for (int32_t c = 0; c < info->nComponents; ++c)
    if (info->byDCTableId[c] > 3 || info->byACTableId[c] > 3 || info->byQuantId[c] > 3 ||
        !info->pDCTable[info->byDCTableId[c]] || !info->pACTable[info->byACTableId[c]] ||
        !info->pQuantTable[info->byQuantId[c]])
      return false;
  return true;
}

// ---- Colour conversion ----

constexpr int32_t kClampOffset = 384;

struct ColourTables {
  uint8_t clamp[1024];  // clamp(i - kClampOffset)
  int32_t red[256];     // CrToR >> 12
  int32_t blue[256];    // CbToB >> 12
};

constexpr ColourTables MakeColourTables() {
  ColourTables t{};
  for (int32_t i = 0; i < 1024; ++i) {
    const int32_t v = i - kClampOffset;
    t.clamp[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  for (int32_t k = 0; k < 256; ++k) {
    t.red[k] = (k - 128) * 5743 >> 12;
    t.blue[k] = (k - 128) * 7258 >> 12;
  }
  return t;
}

constexpr ColourTables kColour = MakeColourTables();

struct PixelOrder {
  int32_t r, g, b;
};

inline void PutRgb(uint8_t* p, int32_t y, int32_t cb, int32_t cr, const PixelOrder& o) {
  const uint8_t* clamp = kColour.clamp + kClampOffset;
  p[o.r] = clamp[y + kColour.red[cr]];
  p[o.g] = clamp[y + ((kJPGCbToG[cb] + kJPGCrToG[cr]) >> 12)];
  p[o.b] = clamp[y + kColour.blue[cb]];
}

// Pixels [from, width) of one output line, one at a time.
template <int BPP, int HS>
void ConvertTail(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t from,
                 int32_t width, const PixelOrder& o) {
  for (int32_t x = from; x < width; ++x) PutRgb(out + BPP * x, y[x], cb[x / HS], cr[x / HS], o);
}

#if defined(__SSE2__)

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

// 16 pixels into 64 bytes: the three colours at byte `base` of each pixel in the order (c0, c1,
// c2); the remaining byte keeps its value.
inline void Store4(uint8_t* out, __m128i c0, __m128i c1, __m128i c2, int32_t base) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab[2] = {_mm_unpacklo_epi8(c0, c1), _mm_unpackhi_epi8(c0, c1)};
  const __m128i cz[2] = {_mm_unpacklo_epi8(c2, zero), _mm_unpackhi_epi8(c2, zero)};
  const __m128i keep = base ? _mm_set1_epi32(0xFF) : _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int32_t i = 0; i < 4; ++i) {
    __m128i px =
        (i & 1) ? _mm_unpackhi_epi16(ab[i >> 1], cz[i >> 1]) : _mm_unpacklo_epi16(ab[i >> 1], cz[i >> 1]);
    if (base) px = _mm_slli_epi32(px, 8);
    __m128i* at = reinterpret_cast<__m128i*>(out + 16 * i);
    _mm_storeu_si128(at, _mm_or_si128(px, _mm_and_si128(_mm_loadu_si128(at), keep)));
  }
}

// One output line from full-resolution Y and chroma subsampled by HS, 16 pixels at a time.
template <int BPP, int HS>
void ConvertLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                 const PixelOrder& o) {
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
    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i yl = _mm_unpacklo_epi8(y16, zero), yh = _mm_unpackhi_epi8(y16, zero);
    __m128i colour[3];
    colour[o.r - base] = _mm_packus_epi16(_mm_add_epi16(yl, dr[0]), _mm_add_epi16(yh, dr[1]));
    colour[o.g - base] = _mm_packus_epi16(_mm_add_epi16(yl, dg[0]), _mm_add_epi16(yh, dg[1]));
    colour[o.b - base] = _mm_packus_epi16(_mm_add_epi16(yl, db[0]), _mm_add_epi16(yh, db[1]));
    if (BPP == 3)
      Store3(out + 3 * x, colour[0], colour[1], colour[2]);
    else
      Store4(out + 4 * x, colour[0], colour[1], colour[2], base);
  }
  ConvertTail<BPP, HS>(y, cb, cr, out, x, width, o);
}

#else

template <int BPP, int HS>
void ConvertLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                 const PixelOrder& o) {
  ConvertTail<BPP, HS>(y, cb, cr, out, 0, width, o);
}

#endif

typedef void (*ConvertLineFn)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t,
                              const PixelOrder&);

ConvertLineFn PickConverter(int32_t bpp, int32_t hs) {
  if (bpp == 3) return hs == 2 ? ConvertLine<3, 2> : ConvertLine<3, 1>;
  return hs == 2 ? ConvertLine<4, 2> : ConvertLine<4, 1>;
}

}  // namespace

// ---- jpgFetchBitWindow, jpgDecodingHuff, jpgConvertYCbCrToRGB ----

uint32_t jpgFetchBitWindow(uint32_t* pnWindow, const uint8_t* pByte, int32_t nBitPos) {
  uint32_t w = jpgRead32BE(pByte);
  if (nBitPos > 0 && nBitPos < 8) w = (w << nBitPos) | (pByte[4] >> (8 - nBitPos));
  if (pnWindow) *pnWindow = w;
  return w;
}

namespace {

// One block's 8x8 samples placed for component c of an interleaved MCU buffer, upsampled.
void PlaceBlock(const uint8_t* block, uint8_t* dst, int32_t stride, int32_t components, int32_t c, int32_t bx,
                int32_t by, int32_t hs, int32_t vs) {
  for (int32_t r = 0; r < 8; ++r) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(by * 8 + r * vs) * stride;
    for (int32_t k = 0; k < 8; ++k)
      for (int32_t i = 0; i < hs; ++i) row[(bx * 8 + k * hs + i) * components + c] = block[r * 8 + k];
    for (int32_t v = 1; v < vs; ++v) {
      uint8_t* copy = row + static_cast<ptrdiff_t>(v) * stride;
      for (int32_t x = 0; x < 8 * hs; ++x)
        copy[(bx * 8 + x) * components + c] = row[(bx * 8 + x) * components + c];
    }
  }
}

}  // namespace

int32_t jpgDecodingHuff(JPGEcsNode* pNode, int32_t* pnBytePos, int32_t* pnBitPos, const JPGImageInfo* pInfo,
                        uint8_t* pDst, int32_t nStride, int32_t /*nMCUWidth*/, int32_t /*nMCUHeight*/,
                        int32_t* plDCPred) {
  if (!pNode || !pnBytePos || !pnBitPos || !pInfo || !pDst || !plDCPred || !TablesPresent(pInfo))
    return DamagedData("jpgDecodingHuff", __LINE__);
  BitReader r;
  if (!OpenReader(r, pNode, *pnBytePos, *pnBitPos)) return DamagedData("jpgDecodingDCFirst", __LINE__);
  int32_t rc = JPGMsg_Ok;
  for (int32_t c = 0; c < pInfo->nComponents && rc == JPGMsg_Ok; ++c) {
    const ComponentTables t = TablesOf(pInfo, c);
    const int32_t h = pInfo->byHSampling[c], v = pInfo->byVSampling[c];
    for (int32_t j = 0; j < h * v && rc == JPGMsg_Ok; ++j) {
      int32_t coef[64] = {};
      int32_t last = 0;
      uint8_t block[64];
      rc = DecodeBlock(r, t, &plDCPred[c], coef, &last);
      if (rc != JPGMsg_Ok) break;
      InverseDctPlain(coef, block, 8);
      PlaceBlock(block, pDst, nStride, pInfo->nComponents, c, j % h, j / h, pInfo->byHScale[c],
                 pInfo->byVScale[c]);
    }
  }
  *pnBytePos = static_cast<int32_t>(BytePos(r));
  *pnBitPos = BitPos(r);
  return rc;
}

int32_t jpgConvertYCbCrToRGB(const uint8_t* pSrc, uint8_t* pDst, int32_t nBitsPerSample, int32_t nComponents,
                             int32_t nOutBytesPerPixel, int32_t nChannelSeq, int32_t nSrcWidth,
                             int32_t nSrcLines, int32_t nSrcStride, int32_t nDstWidth, int32_t nDstLines,
                             int32_t nDstStride, int32_t nShift) {
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s In\n", PX_WHERE);
  if (!pSrc || !pDst) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error (!pSrc || !pDst)!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  if (nComponents == 1) {
    if (nOutBytesPerPixel != 1) return JPGMsg_Unsupported;
    const int32_t lines = nSrcLines < nDstLines ? nSrcLines : nDstLines;
    const int32_t bytes = nSrcStride < nDstStride ? nSrcStride : nDstStride;
    if (pSrc != pDst && bytes > 0)
      for (int32_t y = 0; y < lines; ++y)
        memmove(pDst + static_cast<ptrdiff_t>(y) * nDstStride, pSrc + static_cast<ptrdiff_t>(y) * nSrcStride,
                bytes);
    return JPGMsg_Ok;
  }
  if (nComponents != 3 || (nOutBytesPerPixel != 3 && nOutBytesPerPixel != 4) || nBitsPerSample != 8) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_Unsupported);
    return JPGMsg_Unsupported;
  }
  if (nSrcWidth <= 0 || nSrcLines <= 0 || nDstWidth <= 0 || nDstLines <= 0) return JPGMsg_Ok;
  int32_t order[4] = {0, 1, 2, 0};
  const int32_t rc = jpgGetRGBChannelSequence(nOutBytesPerPixel, nChannelSeq, order);
  if (rc != JPGMsg_Ok) return rc;
  // An order that reaches past the pixel (XRGB in 3 bytes) would write into the next pixel.
  if (order[0] >= nOutBytesPerPixel || order[1] >= nOutBytesPerPixel || order[2] >= nOutBytesPerPixel ||
      nShift != 12)
    return JPGMsg_BadArgument;
  const PixelOrder o{order[0], order[1], order[2]};
  const int32_t lines = nSrcLines < nDstLines ? nSrcLines : nDstLines;
  const int32_t width = nSrcWidth < nDstWidth ? nSrcWidth : nDstWidth;
  for (int32_t y = lines - 1; y >= 0; --y) {
    const uint8_t* s = pSrc + static_cast<ptrdiff_t>(y) * nSrcStride;
    uint8_t* d = pDst + static_cast<ptrdiff_t>(y) * nDstStride;
    for (int32_t x = width - 1; x >= 0; --x) {
      const int32_t l = s[3 * x], cb = s[3 * x + 1], cr = s[3 * x + 2];
      PutRgb(d + static_cast<ptrdiff_t>(x) * nOutBytesPerPixel, l, cb, cr, o);
    }
  }
  JPG_LOG(kJPGLogDetail, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

// ---- Decoding a band of lines ----

namespace {

// The sample planes of one MCU row: component c has planeWidth[c] x planeRows[c] bytes.
struct McuRowPlanes {
  uint8_t* plane[3];
  int32_t width[3];
  int32_t rows[3];
};

struct LineJob {
  JPGImageInfo* info;
  uint8_t* out;
  int32_t outBytes;
  PixelOrder order;
  int32_t posY, endY, stride;
  int32_t mcusPerRow;
  ComponentTables tables[3];
  McuRowPlanes planes;
  uint8_t* expand;               // full-resolution rows for unusual sampling (3 x width)
  alignas(16) int32_t coef[64];  // zero between blocks: the transform clears what it reads
};

// The segment that holds MCU m and the reader on it, moving forward through the list from the
// record's current segment (pEcsLast), where the previous band stopped.
struct NodeCursor {
  JPGImageInfo* info;
  JPGEcsNode* node = nullptr;
  int32_t index = -1;
  BitReader reader{};
  bool open = false;

  explicit NodeCursor(JPGImageInfo* i) : info(i) {}

  void Close() {
    if (!open) return;
    node->nBytePos = static_cast<int32_t>(BytePos(reader));
    node->nBitPos = BitPos(reader);
    info->pEcsLast = node;
    info->nEcsLastIndex = index;
    open = false;
  }
  // False when no segment holds MCU m or its position lies beyond its data.
  bool Seek(int64_t m) {
    const int32_t restart = info->nRestartMCUs;
    const int64_t want = restart > 0 ? m / restart : 0;
    if (index == want && open) return restart <= 0 || node->nMCUCount < restart;
    Close();
    if (index < 0) {
      const bool resume = info->pEcsLast && info->nEcsLastIndex >= 0 && info->nEcsLastIndex <= want;
      node = resume ? info->pEcsLast : info->pEcsFirst;
      index = resume ? info->nEcsLastIndex : 0;
    }
    if (want < index) node = info->pEcsFirst, index = 0;
    while (node && index < want) node = node->pNext, ++index;
    if (!node || (restart > 0 && node->nMCUCount >= restart)) return false;
    open = OpenReader(reader, node, node->nBytePos, node->nBitPos);
    return open;
  }
};

int32_t DecodeMcu(LineJob& job, BitReader& r, int32_t* pred, int32_t mx) {
  const JPGImageInfo* info = job.info;
  int32_t* coef = job.coef;
  for (int32_t c = 0; c < info->nComponents; ++c) {
    const int32_t h = info->byHSampling[c], v = info->byVSampling[c];
    const int32_t stride = job.planes.width[c];
    for (int32_t by = 0; by < v; ++by)
      for (int32_t bx = 0; bx < h; ++bx) {
        int32_t last = 0;
        const int32_t rc = DecodeBlock(r, job.tables[c], &pred[c], coef, &last);
        if (rc != JPGMsg_Ok) return rc;
        uint8_t* at = job.planes.plane[c] + static_cast<ptrdiff_t>(by) * 8 * stride + (mx * h + bx) * 8;
        InverseDct(coef, last, at, stride);
      }
  }
  return JPGMsg_Ok;
}

// Fills the planes from MCU column mx on with samples that convert to black.
void BlankPlanes(LineJob& job, int32_t mx) {
  for (int32_t c = 0; c < job.info->nComponents; ++c) {
    const int32_t from = mx * job.info->byHSampling[c] * 8;
    const uint8_t fill = c == 0 ? 0 : 128;
    for (int32_t y = 0; y < job.planes.rows[c]; ++y)
      memset(job.planes.plane[c] + static_cast<ptrdiff_t>(y) * job.planes.width[c] + from, fill,
             job.planes.width[c] - from);
  }
}

// A component's line for output line y of the MCU row, at full resolution when asked.
const uint8_t* ComponentLine(LineJob& job, int32_t c, int32_t y, bool full, int32_t width) {
  const JPGImageInfo* info = job.info;
  const uint8_t* line =
      job.planes.plane[c] + static_cast<ptrdiff_t>(y / info->byVScale[c]) * job.planes.width[c];
  const int32_t hs = info->byHScale[c];
  if (!full || hs == 1) return line;
  uint8_t* wide = job.expand + static_cast<ptrdiff_t>(c) * width;
  for (int32_t x = 0; x < width; ++x) wide[x] = line[x / hs];
  return wide;
}

// Writes the lines of MCU row `row` that fall in [posY, endY) into the output.
void EmitRow(LineJob& job, int32_t row) {
  const JPGImageInfo* info = job.info;
  const int32_t top = row * info->nMCUHeight;
  const int32_t first = top > job.posY ? top : job.posY;
  const int32_t bottom = top + info->nMCUHeight < job.endY ? top + info->nMCUHeight : job.endY;
  const int32_t width = info->nWidth;
  const bool usual = info->nComponents == 3 && info->byHScale[0] == 1 && info->byVScale[0] == 1 &&
                     info->byHScale[1] == info->byHScale[2] && info->byHScale[1] <= 2;
  const ConvertLineFn convert = PickConverter(job.outBytes, usual ? info->byHScale[1] : 1);
  for (int32_t y = first; y < bottom; ++y) {
    uint8_t* out = job.out + static_cast<ptrdiff_t>(y - job.posY) * job.stride;
    if (info->nComponents == 1) {
      memcpy(out, ComponentLine(job, 0, y - top, false, width), width);
      continue;
    }
    const uint8_t* l = ComponentLine(job, 0, y - top, !usual, width);
    const uint8_t* cb = ComponentLine(job, 1, y - top, !usual, width);
    const uint8_t* cr = ComponentLine(job, 2, y - top, !usual, width);
    convert(l, cb, cr, out, width, job.order);
  }
}

int32_t DecodeRows(LineJob& job) {
  JPGImageInfo* info = job.info;
  const int32_t firstRow = job.posY / info->nMCUHeight;
  const int32_t endRow = (job.endY + info->nMCUHeight - 1) / info->nMCUHeight;
  NodeCursor cursor(info);
  int32_t rc = JPGMsg_Ok;
  int32_t row = firstRow;
  for (; row < endRow && rc == JPGMsg_Ok; ++row) {
    int32_t mx = 0;
    for (; mx < job.mcusPerRow; ++mx) {
      const int64_t m = static_cast<int64_t>(row) * job.mcusPerRow + mx;
      if (!cursor.Seek(m)) {
        rc = DamagedData("jpgDecodingDCFirst", __LINE__);
        break;
      }
      rc = DecodeMcu(job, cursor.reader, cursor.node->lDCPred, mx);
      if (rc != JPGMsg_Ok) break;
      ++cursor.node->nMCUCount;
    }
    if (rc != JPGMsg_Ok) BlankPlanes(job, mx);
    EmitRow(job, row);
  }
  cursor.Close();
  if (rc != JPGMsg_Ok) {
    BlankPlanes(job, 0);
    for (; row < endRow; ++row) EmitRow(job, row);
  }
  return rc;
}

}  // namespace

int32_t jpgDecodeLines(JPGImageInfo* pInfo, uint8_t* pOut, int32_t nOutBytes, const int32_t* pnOrder,
                       int32_t nPosY, int32_t nEndY, int32_t nBytesPerLine) {
  if (!pInfo || !pOut || !pnOrder || !TablesPresent(pInfo) || nPosY < 0 || nEndY > pInfo->nHeight ||
      pInfo->nMCUWidth <= 0 || pInfo->nMCUHeight <= 0 || nPosY % pInfo->nMCUHeight != 0)
    return JPGMsg_BadArgument;
  if (nEndY <= nPosY) return JPGMsg_Ok;
  LineJob job{};
  job.info = pInfo;
  job.out = pOut;
  job.outBytes = nOutBytes;
  job.order = {pnOrder[0], pnOrder[1], pnOrder[2]};
  job.posY = nPosY;
  job.endY = nEndY;
  job.stride = nBytesPerLine;
  job.mcusPerRow = (pInfo->nWidth + pInfo->nMCUWidth - 1) / pInfo->nMCUWidth;
  uint64_t total = 3ull * pInfo->nWidth;
  for (int32_t c = 0; c < pInfo->nComponents; ++c) {
    job.tables[c] = TablesOf(pInfo, c);
    job.planes.width[c] = job.mcusPerRow * pInfo->byHSampling[c] * 8;
    job.planes.rows[c] = pInfo->byVSampling[c] * 8;
    total += static_cast<uint64_t>(job.planes.width[c]) * job.planes.rows[c];
  }
  uint8_t* block = static_cast<uint8_t*>(jpgSysAlloc(total));
  if (!block) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %llu\n", PX_WHERE, JPGMsg_NoMemory,
            static_cast<unsigned long long>(total));
    return JPGMsg_NoMemory;
  }
  uint8_t* at = block;
  for (int32_t c = 0; c < pInfo->nComponents; ++c) {
    job.planes.plane[c] = at;
    at += static_cast<ptrdiff_t>(job.planes.width[c]) * job.planes.rows[c];
  }
  job.expand = at;
  const int32_t rc = DecodeRows(job);
  jpgSysFree(block);
  return rc;
}
