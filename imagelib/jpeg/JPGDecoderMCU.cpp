// Decoding of MCUs: the bit reader, Huffman decoding with DC prediction, dequantisation, the AAN
// integer inverse DCT, placement, YCbCr to RGB conversion and the decoding of a band of lines.
#include <cstring>

#include "JPGDecoder.h"
#include "JPGKernels.h"

namespace {

// The DC predictor is used within +-32767, so a dequantised coefficient fits 27 bits; it is then
// taken within +-16383, so that the 32-bit sums of the inverse transform cannot overflow on
// damaged data (valid 8-bit data stays below about 9000).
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

inline int32_t Dequantise(int32_t v, int32_t scale) {
  const int32_t c = v * scale;
  if (__builtin_expect(static_cast<uint32_t>(c + kCoefLimit) <= 2u * kCoefLimit, 1)) return c;
  return c < 0 ? -kCoefLimit : kCoefLimit;
}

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
  alignas(16) int16_t scale[64];  // dequantisation multipliers (at most 1962), natural order
};

// A block needs at most 27 bits for DC and 63 x 31 for AC: with more bytes left than that, the
// end of the data cannot be reached within it and the AC loop skips that test.
constexpr uint32_t kBlockBytesMax = 256;

// One block: coef (zeroed by the caller) receives the quantised coefficients in natural order (the
// DC term as the predictor within +-32767), *pLast the zigzag index of the last one written.
// Returns 1 or -301.
template <bool kNearEnd>
inline int32_t DecodeBlockAt(BitReader& r, const ComponentTables& t, int32_t* pred, int16_t* coef,
                             int32_t* pLast) {
  if (r.bits < 32) Refill(r);
  int32_t s = 0;
  if (!DecodeSymbol(r, t.dc, &s) || s > 11) return DamagedData("jpgDecodingDCFirst", __LINE__);
  if (s) {
    const int32_t v = Extend(static_cast<uint32_t>(r.buf >> (64 - s)), s);
    Skip(r, s);
    *pred = static_cast<int32_t>(static_cast<uint32_t>(*pred) + static_cast<uint32_t>(v));
  }
  coef[0] = static_cast<int16_t>(*pred < -kDcLimit ? -kDcLimit : (*pred > kDcLimit ? kDcLimit : *pred));
  int32_t last = 0;
  const JPGAcFast* const fast = t.ac->acFast;
  for (int32_t k = 1; k <= 63;) {
    if (kNearEnd && BytePos(r) >= r.length) break;
    if (r.bits < 32) Refill(r);
    const JPGAcFast f = fast[r.buf >> (64 - kJPGLookBits)];
    int32_t run, value;
    if (f.byLength) {
      Skip(r, f.byLength);
      run = f.byRun;  // kJPGAcFastEnd for the end of block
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
    if (__builtin_expect(k > 63, 0)) {
      if (run == kJPGAcFastEnd) break;
      return DamagedData("jpgDecodingHuff", __LINE__);
    }
    coef[kJPGZigzag[k]] = static_cast<int16_t>(value);
    last = k++;
  }
  *pLast = last;
  return JPGMsg_Ok;
}

inline int32_t DecodeBlock(BitReader& r, const ComponentTables& t, int32_t* pred, int16_t* coef,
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

}  // namespace

// Dequantisation, then the transform in plain C, columns then rows, each skipping the butterfly
// when its AC terms are 0. The coefficients are zeroed.
void jpgInverseDctPlain(int16_t* pnCoef, const int16_t* pnScale, int32_t /*nLast*/, uint8_t* pOut,
                        int32_t nStride) {
  int32_t coef[64];
  for (int32_t i = 0; i < 64; ++i) coef[i] = Dequantise(pnCoef[i], pnScale[i]);
  memset(pnCoef, 0, 64 * sizeof(int16_t));
  uint8_t* out = pOut;
  const int32_t stride = nStride;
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

namespace {

// coef: quantised, natural order, zeroed on return; last: the last zigzag index that may be
// nonzero. A block with only its DC term is one value.
inline void InverseDct(const JPGKernels& k, int16_t* coef, const int16_t* scale, int32_t last, uint8_t* out,
                       int32_t stride) {
  if (last == 0) {
    const uint8_t v = Sample(Dequantise(coef[0], scale[0]));
    coef[0] = 0;
    for (int32_t r = 0; r < 8; ++r) memset(out + static_cast<ptrdiff_t>(r) * stride, v, 8);
    return;
  }
  k.pfnInverseDct(coef, scale, last, out, stride);
}

ComponentTables TablesOf(const JPGImageInfo* info, int32_t c) {
  ComponentTables t{info->pDCTable[info->byDCTableId[c]], info->pACTable[info->byACTableId[c]], {}};
  const int32_t* scale = info->pQuantTable[info->byQuantId[c]]->lScaled;
  for (int32_t i = 0; i < 64; ++i) t.scale[i] = static_cast<int16_t>(scale[i]);
  return t;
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

// One output line, one pixel at a time.
template <int BPP, int HS>
void ConvertLine(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int32_t width,
                 const PixelOrder& o) {
  for (int32_t x = 0; x < width; ++x) PutRgb(out + BPP * x, y[x], cb[x / HS], cr[x / HS], o);
}

}  // namespace

void jpgYccToRgbPlain(const uint8_t* pY, const uint8_t* pY2, const uint8_t* pCb, const uint8_t* pCr,
                      uint8_t* pOut, uint8_t* pOut2, int32_t nWidth, int32_t nBytesPerPixel, int32_t nHScale,
                      const int32_t* pnOrder) {
  const PixelOrder o{pnOrder[0], pnOrder[1], pnOrder[2]};
  typedef void (*LineFn)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t,
                         const PixelOrder&);
  const LineFn line = nBytesPerPixel == 3 ? (nHScale == 2 ? ConvertLine<3, 2> : ConvertLine<3, 1>)
                                          : (nHScale == 2 ? ConvertLine<4, 2> : ConvertLine<4, 1>);
  line(pY, pCb, pCr, pOut, nWidth, o);
  if (pY2) line(pY2, pCb, pCr, pOut2, nWidth, o);
}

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
      int16_t coef[64] = {};
      int32_t last = 0;
      uint8_t block[64];
      rc = DecodeBlock(r, t, &plDCPred[c], coef, &last);
      if (rc != JPGMsg_Ok) break;
      jpgInverseDctPlain(coef, t.scale, last, block, 8);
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

struct McuBlock {
  int32_t component;
  uint8_t* at;
  int32_t step, stride;
};

struct LineJob {
  JPGImageInfo* info;
  uint8_t* out;
  int32_t outBytes;
  int32_t order[3];
  const JPGKernels* kernels;
  int32_t posY, endY, stride;
  int32_t mcusPerRow;
  ComponentTables tables[3];
  McuRowPlanes planes;
  uint8_t* expand;  // full-resolution rows for unusual sampling (3 x width)
  // The blocks of one MCU in coding order: where the first MCU's block goes and how far the next
  // MCU's lies.
  int32_t blocks;
  McuBlock block[kJPGMaxBlocksPerMCU];
  alignas(32) int16_t coef[64];  // zero between blocks: the transform clears what it reads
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
  int16_t* coef = job.coef;
  for (int32_t b = 0; b < job.blocks; ++b) {
    const McuBlock& block = job.block[b];
    const ComponentTables& t = job.tables[block.component];
    int32_t last = 0;
    const int32_t rc = DecodeBlock(r, t, &pred[block.component], coef, &last);
    if (rc != JPGMsg_Ok) return rc;
    InverseDct(*job.kernels, coef, t.scale, last, block.at + static_cast<ptrdiff_t>(mx) * block.step,
               block.stride);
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
  const int32_t hs = usual ? info->byHScale[1] : 1;
  for (int32_t y = first; y < bottom; ++y) {
    uint8_t* out = job.out + static_cast<ptrdiff_t>(y - job.posY) * job.stride;
    if (info->nComponents == 1) {
      memcpy(out, ComponentLine(job, 0, y - top, false, width), width);
      continue;
    }
    const uint8_t* l = ComponentLine(job, 0, y - top, !usual, width);
    const uint8_t* cb = ComponentLine(job, 1, y - top, !usual, width);
    const uint8_t* cr = ComponentLine(job, 2, y - top, !usual, width);
    // The next line shares these chroma lines when the chroma is halved vertically.
    const bool pair = usual && y + 1 < bottom &&
                      (y - top) / info->byVScale[1] == (y + 1 - top) / info->byVScale[1] &&
                      (y - top) / info->byVScale[2] == (y + 1 - top) / info->byVScale[2];
    const uint8_t* l2 = pair ? ComponentLine(job, 0, y + 1 - top, false, width) : nullptr;
    job.kernels->pfnYccToRgb(l, l2, cb, cr, out, pair ? out + job.stride : nullptr, width, job.outBytes, hs,
                             job.order);
    if (pair) ++y;
  }
}

int32_t DecodeRows(LineJob& job) {
  JPGImageInfo* info = job.info;
  const int32_t firstRow = job.posY / info->nMCUHeight;
  const int32_t endRow = (job.endY + info->nMCUHeight - 1) / info->nMCUHeight;
  NodeCursor cursor(info);
  int32_t rc = JPGMsg_Ok;
  int32_t row = firstRow;
  const McuBlock planeBlock = job.block[0];
  for (; row < endRow && rc == JPGMsg_Ok; ++row) {
    // A gray row of whole blocks that lies inside the band is decoded straight into the output.
    const int32_t top = row * info->nMCUHeight;
    const bool direct = job.blocks == 1 && info->nComponents == 1 && info->nWidth % 8 == 0 &&
                        top >= job.posY && top + info->nMCUHeight <= job.endY;
    if (direct)
      job.block[0] = {0, job.out + static_cast<ptrdiff_t>(top - job.posY) * job.stride, 8, job.stride};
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
    job.block[0] = planeBlock;
    if (!direct) {
      if (rc != JPGMsg_Ok) BlankPlanes(job, mx);
      EmitRow(job, row);
    } else if (rc != JPGMsg_Ok) {
      // The lines the data did not reach are black, as from the planes.
      for (int32_t y = 0; y < info->nMCUHeight; ++y)
        memset(job.out + static_cast<ptrdiff_t>(top - job.posY + y) * job.stride + mx * 8, 0,
               static_cast<size_t>(info->nWidth - mx * 8));
    }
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
  for (int32_t i = 0; i < 3; ++i) job.order[i] = pnOrder[i];
  job.kernels = &jpgKernels();
  job.posY = nPosY;
  job.endY = nEndY;
  job.stride = nBytesPerLine;
  job.mcusPerRow = (pInfo->nWidth + pInfo->nMCUWidth - 1) / pInfo->nMCUWidth;
  uint64_t total = 3ull * pInfo->nWidth;
  int32_t blocks = 0;
  for (int32_t c = 0; c < pInfo->nComponents; ++c) blocks += pInfo->byHSampling[c] * pInfo->byVSampling[c];
  if (blocks > kJPGMaxBlocksPerMCU) return JPGMsg_BadArgument;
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
    const int32_t h = pInfo->byHSampling[c], v = pInfo->byVSampling[c], stride = job.planes.width[c];
    for (int32_t by = 0; by < v; ++by)
      for (int32_t bx = 0; bx < h; ++bx)
        job.block[job.blocks++] = {c, job.planes.plane[c] + static_cast<ptrdiff_t>(by) * 8 * stride + bx * 8,
                                   h * 8, stride};
  }
  job.expand = at;
  const int32_t rc = DecodeRows(job);
  jpgSysFree(block);
  return rc;
}
