// The codec's fixed tables, allocation wrappers, channel orders, colour tables and the encoder's
// MCU cutters.
#include "JPGCommon.h"

#include <array>
#include <mutex>

#include "PixtrelChannels.h"

// Supplies the colour arithmetic of the JPEG encoder, together with checked allocation wrappers
// and the channel orders. Conversion is table driven: jpgBuildRGBToYCbCrTables multiplies every
// byte value by its weight once, so ForwardSample needs just three look-ups, two additions and a
// shift. The MCU cutters produce whole 8x8 blocks centred on zero, while jpgRgbToYccPlain turns
// one line into byte planes with the same tables. The shared table set is built on first use and
// then only read.
const int32_t kJPGAanScale[64] = {16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692,
                                  26722, 22725, 17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819,
                                  11585, 5906,  19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,  16384,
                                  22725, 21407, 19266, 16384, 12873, 8867,  4520,  12873, 17855, 16819, 15137,
                                  12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426, 8867,  6967,  4799,
                                  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

namespace {

// (k - 128) x factor for k = 0-255, fixed at compile time.
constexpr std::array<int32_t, 256> CentredProducts(int32_t factor) {
  std::array<int32_t, 256> t{};
  for (int32_t k = 0; k < 256; ++k) t[k] = (k - 128) * factor;
  return t;
}

// trunc(2^shift x c + 0.5), truncated toward zero.
int32_t Fixed(double c, int32_t shift) {
  // With 12 bits 0.299 gives 1224.704 + 0.5, cut to 1225; 0.587 gives 2404 and 0.114 gives 467.
  // The three add up to 4096, so white comes out as exactly 255 in Y.
  return static_cast<int32_t>(c * static_cast<double>(1 << shift) + 0.5);
}

void FillProducts(int32_t* table, int32_t factor, int32_t offset) {
  for (int32_t v = 0; v < 256; ++v) table[v] = v * factor + offset;
}

// One sample of a component from the pixel at p: the sum of its three tables' products >> shift.
inline int32_t ForwardSample(const uint8_t* p, const int32_t* order, const int32_t* r, const int32_t* g,
                             const int32_t* b, int32_t shift) {
  return (r[p[order[0]]] + g[p[order[1]]] + b[p[order[2]]]) >> shift;
}

// One 8x8 block of colour samples for component c: the pixel of row r x vs, column k x hs from
// pSrc, through the tables of component c.
void CutColourBlock(const uint8_t* pSrc, int32_t* pBlock, int32_t pixelStep, int32_t rowStep,
                    const int32_t* order, const int32_t* r, const int32_t* g, const int32_t* b,
                    int32_t shift) {
  // The steps already include the component's scale, so a scale of 2 picks every second pixel and
  // row without averaging. The - 128 centres samples 0-255 on zero for the DCT.
  for (int32_t row = 0; row < 8; ++row) {
    const uint8_t* p = pSrc + static_cast<ptrdiff_t>(row) * rowStep;
    for (int32_t k = 0; k < 8; ++k, p += pixelStep)
      pBlock[row * 8 + k] = ForwardSample(p, order, r, g, b, shift) - 128;
  }
}

void CutGrayBlock(const uint8_t* pSrc, int32_t* pBlock, int32_t pixelStep, int32_t rowStep) {
  for (int32_t row = 0; row < 8; ++row) {
    const uint8_t* p = pSrc + static_cast<ptrdiff_t>(row) * rowStep;
    for (int32_t k = 0; k < 8; ++k, p += pixelStep) pBlock[row * 8 + k] = p[0] - 128;
  }
}

// The pixel offsets of a component's blocks within the MCU: (0,0), then right, then down-left,
// then down-right, as far as the MCU holds them. Returns the number of blocks.
int32_t BlockCorners(int32_t hs, int32_t vs, int32_t mcuWidth, int32_t mcuHeight, int32_t corners[4][2]) {
  // In a 16x16 MCU a component of scale 1 has 8 < 16 both ways and gets corners (0,0), (8,0),
  // (0,8) and (8,8); with scale 2 the test 16 < 16 fails and one block spans the MCU.
  const bool right = 8 * hs < mcuWidth;
  const bool down = 8 * vs < mcuHeight;
  int32_t n = 0;
  corners[n][0] = 0, corners[n][1] = 0, ++n;
  if (right) corners[n][0] = 8 * hs, corners[n][1] = 0, ++n;
  if (down) corners[n][0] = 0, corners[n][1] = 8 * vs, ++n;
  if (right && down) corners[n][0] = 8 * hs, corners[n][1] = 8 * vs, ++n;
  return n;
}

}  // namespace

// 5743 is 1.402 x 4096 rounded, the JFIF weight of Cr in red with 12 fraction bits. Entry 128 is
// 0, so neutral chroma changes nothing; entry 255 is 127 x 5743 = 729361.
constexpr std::array<int32_t, 256> kJPGCrToR = CentredProducts(5743);
constexpr std::array<int32_t, 256> kJPGCbToG = CentredProducts(-1409);
constexpr std::array<int32_t, 256> kJPGCrToG = CentredProducts(-2924);
constexpr std::array<int32_t, 256> kJPGCbToB = CentredProducts(7258);

void* jpgSysAlloc(uint64_t size, bool zero) {
  // The check comes before the cast: a size of 2^32 + 16 would otherwise turn into a block of 16
  // bytes.
  if (size > UINT32_MAX) return nullptr;
  return SysAllocMemory(nullptr, static_cast<uint32_t>(size), zero ? kPXAllocZero : 0);
}

void jpgSysFree(void* p) { SysFreeMemory(p); }

void* jpgAllocOutput(uint64_t size) {
  if (size > UINT32_MAX) return nullptr;
  return AllocMemory(nullptr, static_cast<uint32_t>(size), 0);
}

int32_t jpgGetRGBChannelSequence(int32_t nChannels, int32_t nCode, int32_t* pnOrder) {
  JPG_LOG(kJPGLogOrder, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnOrder || (nChannels != 1 && nChannels != 3 && nChannels != 4) || nCode < 0 || nCode > 5) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!! Wrong parameters.\n", PX_WHERE);
    return JPGMsg_BadArgument;
  }
  // One channel sets just entry 0; 3 and 4 channels both write four entries, so the array needs
  // room for four.
  if (nChannels == 1) {
    pnOrder[0] = 0;
  } else {
    for (int32_t i = 0; i < 4; ++i) pnOrder[i] = kPXChannelOrders[nCode][i];
  }
  JPG_LOG(kJPGLogOrder, "[%s:%d] %s Out\n", PX_WHERE);
  return JPGMsg_Ok;
}

void jpgBuildRGBToYCbCrTables(int32_t* pRed, int32_t* pGreen, int32_t* pBlue, int32_t nShift) {
  // At shift 20 the largest sums are near 255 x 2^20, well within 32 bits. A refused call leaves
  // the tables as they were.
  if (!pRed || !pGreen || !pBlue || nShift < 1 || nShift > 20) return;
  // Only the blue tables of Cb and Cr carry this offset, so it enters each sum once and lifts the
  // chroma into 0-255. Pure blue gives Cb (255 x 2048 + 524288) >> 12 = 255.
  const int32_t half = 128 << nShift;
  FillProducts(pRed, Fixed(0.299, nShift), 0);
  FillProducts(pRed + 256, Fixed(-0.16876, nShift), 0);
  FillProducts(pRed + 512, Fixed(0.5, nShift), 0);
  FillProducts(pGreen, Fixed(0.587, nShift), 0);
  FillProducts(pGreen + 256, Fixed(-0.33124, nShift), 0);
  FillProducts(pGreen + 512, Fixed(-0.41868, nShift), 0);
  FillProducts(pBlue, Fixed(0.114, nShift), 0);
  FillProducts(pBlue + 256, Fixed(0.5, nShift), half);
  FillProducts(pBlue + 512, Fixed(-0.08132, nShift), half);
}

const JPGForwardTables& jpgForwardColourTables() {
  static JPGForwardTables tables;
  static std::once_flag once;
  // Threads that arrive during the first call wait here, so the returned reference never shows
  // half-built tables.
  std::call_once(once, [] {
    jpgBuildRGBToYCbCrTables(tables.lRed, tables.lGreen, tables.lBlue, 12);
    tables.nBuilt = 1;
  });
  return tables;
}

void jpgGetGrayMCU(const uint8_t* pSrc, int32_t* plMCUWork, int32_t nBytesPerPixel,
                   const int32_t* /*pnOrder*/, int32_t nStride, int32_t /*nComponents*/, int32_t nMCUWidth,
                   int32_t nMCUHeight, const int32_t* /*pRed*/, const int32_t* /*pGreen*/,
                   const int32_t* /*pBlue*/, int32_t /*nShift*/, const uint8_t* pbyHScale,
                   const uint8_t* pbyVScale) {
  const int32_t hs = pbyHScale[0], vs = pbyVScale[0];
  int32_t corners[4][2];
  const int32_t n = BlockCorners(hs, vs, nMCUWidth, nMCUHeight, corners);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* corner = pSrc + static_cast<ptrdiff_t>(corners[i][1]) * nStride +
                            static_cast<ptrdiff_t>(corners[i][0]) * nBytesPerPixel;
    CutGrayBlock(corner, plMCUWork + i * 64, nBytesPerPixel * hs, nStride * vs);
  }
}

void jpgGetColorMCU(const uint8_t* pSrc, int32_t* plMCUWork, int32_t nBytesPerPixel, const int32_t* pnOrder,
                    int32_t nStride, int32_t nComponents, int32_t nMCUWidth, int32_t nMCUHeight,
                    const int32_t* pRed, const int32_t* pGreen, const int32_t* pBlue, int32_t nShift,
                    const uint8_t* pbyHScale, const uint8_t* pbyVScale) {
  // The offset c x 256 selects the tables for Y, Cb or Cr; a work area is 4 x 64 samples and one
  // more entry, not written here. There is no edge check, so the whole MCU must be readable from
  // pSrc.
  for (int32_t c = 0; c < nComponents && c < 3; ++c) {
    const int32_t hs = pbyHScale[c], vs = pbyVScale[c];
    int32_t corners[4][2];
    const int32_t n = BlockCorners(hs, vs, nMCUWidth, nMCUHeight, corners);
    int32_t* area = plMCUWork + c * 257;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* corner = pSrc + static_cast<ptrdiff_t>(corners[i][1]) * nStride +
                              static_cast<ptrdiff_t>(corners[i][0]) * nBytesPerPixel;
      CutColourBlock(corner, area + i * 64, nBytesPerPixel * hs, nStride * vs, pnOrder, pRed + c * 256,
                     pGreen + c * 256, pBlue + c * 256, nShift);
    }
  }
}

void jpgRgbToYccPlain(const uint8_t* pSrc, int32_t nBytesPerPixel, const int32_t* pnOrder, int32_t nWidth,
                      uint8_t* pY, uint8_t* pCb, uint8_t* pCr, int32_t nHScale,
                      const JPGForwardTables* pTables) {
  const int32_t *r = pTables->lRed, *g = pTables->lGreen, *b = pTables->lBlue;
  for (int32_t x = 0; x < nWidth; ++x) {
    const uint8_t* p = pSrc + static_cast<ptrdiff_t>(x) * nBytesPerPixel;
    pY[x] = static_cast<uint8_t>(ForwardSample(p, pnOrder, r, g, b, 12));
    // Without pCb the line gives luma alone and pCr is not touched. Otherwise the first pixel of
    // each group of nHScale supplies the chroma: width 5 with scale 2 samples x = 0, 2 and 4, so
    // each plane needs 3 bytes.
    if (!pCb || x % nHScale != 0) continue;
    pCb[x / nHScale] = static_cast<uint8_t>(ForwardSample(p, pnOrder, r + 256, g + 256, b + 256, 12));
    pCr[x / nHScale] = static_cast<uint8_t>(ForwardSample(p, pnOrder, r + 512, g + 512, b + 512, 12));
  }
}
