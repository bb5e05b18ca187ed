// The slot-layer encoding operations (encoder set-up, strips, stream hand-out) and jpgEncoder.
#include "JPGJpegEncoder.h"

#include <cstring>

#include "JPGEncoder.h"
#include "JPGInfoSettings.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGKernels.h"

namespace {

// ReserveRow asks for at least kEcsStep bytes of room before each MCU row, and for more when the
// worst case of the row is larger than that.
constexpr uint32_t kEcsInitial = 2u * 1024 * 1024;
constexpr uint32_t kEcsStep = 1u * 1024 * 1024;
// 65535 is the largest width or height that the 16-bit fields of a JPEG frame header can hold.
// PXJPGJpegEncoder also uses it as the height when the caller passes 0.
constexpr int32_t kMaxSide = 65535;

// Logs a failure, takes the id back and clears the size.
int32_t EncodeFailure(const char* where, int32_t* pnId, uint32_t* pulSize, int32_t code, int line) {
  // The id is logged before the reset, because the reset gets the pointer and takes the id back.
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", __FILE_NAME__, line, where, pnId ? *pnId : 0,
          code);
  if (pnId) PXJPGResetJpeg(pnId);
  if (pulSize) *pulSize = 0;
  return code;
}
// These are macros so that __func__ and __LINE__ name the failing caller and not EncodeFailure.
// They use the names pnJPGImageId and pulJFIFSize from the function they stand in.
#define JPG_ENC_FAIL(code) EncodeFailure(__func__, pnJPGImageId, nullptr, (code), __LINE__)
#define JPG_STRIP_FAIL(code) EncodeFailure(__func__, pnJPGImageId, pulJFIFSize, (code), __LINE__)

// A record holds an encoder from its set-up until its stream has been assembled.
bool HoldsEncoder(const JPGImageInfo* info) {
  // FinishImage drops the segments once the stream is written, so a finished record fails this
  // test and further strips are refused with JPGMsg_NoData.
  return info && info->nBytesPerPixel > 0 && info->pEcsFirst && !info->pStream;
}

template <typename T>
T* NewTable() {
  return static_cast<T*>(jpgSysAlloc(sizeof(T), true));
}

// Frame, components, MCU geometry and tables of a new encoder record.
int32_t FillEncoderRecord(JPGImageInfo* info, int32_t sampling, int32_t quality) {
  const int32_t k = info->nComponents;
  // Colour uses two sets of tables, one for Y and one shared by Cb and Cr; gray needs the first
  // set only.
  const int32_t tables = k == 1 ? 1 : 2;
  for (int32_t c = 0; c < k; ++c) {
    const bool luma = c == 0;
    // Only the first component of a colour image can have factors of 2, so the sampling code has
    // no effect on gray. Code 48 has both bits set and gives Y 2x2 blocks, while Cb and Cr keep
    // 1x1.
    info->byHSampling[c] = static_cast<uint8_t>(luma && k > 1 && (sampling & 32) ? 2 : 1);
    info->byVSampling[c] = static_cast<uint8_t>(luma && k > 1 && (sampling & 16) ? 2 : 1);
    info->byQuantId[c] = info->byDCTableId[c] = info->byACTableId[c] = luma ? 0 : 1;
  }
  // The first component has the largest factors, so it sets the MCU size: 16x16 pixels for code
  // 48, 16x8 for 32, 8x16 for 16 and 8x8 for 0.
  info->nMCUWidth = 8 * info->byHSampling[0];
  info->nMCUHeight = 8 * info->byVSampling[0];
  for (int32_t c = 0; c < k; ++c) {
    // The scale tells how many pixels one sample of the component spans. With a 16-pixel MCU, Y
    // gets 16 / 8 / 2 = 1 and Cb gets 16 / 8 / 1 = 2.
    info->byHScale[c] = static_cast<uint8_t>(info->nMCUWidth / 8 / info->byHSampling[c]);
    info->byVScale[c] = static_cast<uint8_t>(info->nMCUHeight / 8 / info->byVSampling[c]);
  }
  for (int32_t i = 0; i < tables; ++i) {
    info->pQuantTable[i] = NewTable<JPGQuantTable>();
    info->pDCTable[i] = NewTable<JPGHuffTable>();
    info->pACTable[i] = NewTable<JPGHuffTable>();
    // Tables allocated so far stay on the record; the caller passes it to jpgFreeImageInfo when
    // this function fails.
    if (!info->pQuantTable[i] || !info->pDCTable[i] || !info->pACTable[i]) return JPGMsg_NoMemory;
  }
  // Values above 0 mean success here, and the first failing step stops the ones after it. The
  // tables are filled with the baseline values first, since the build calls below derive their
  // data from them.
  int32_t rc = jpgInitBaselineDCTQuantTb(info->pQuantTable, quality);
  if (rc > 0) rc = jpgInitBaselineDCTHuffmanTb(info->pDCTable, info->pACTable);
  for (int32_t i = 0; i < tables && rc > 0; ++i) {
    rc = jpgBuildQuantTb(1, info->pQuantTable[i], 11);
    if (rc > 0) rc = jpgBuildHuffTb(info->pDCTable[i]);
    if (rc > 0) rc = jpgBuildHuffTb(info->pACTable[i]);
  }
  return rc;
}

// Checks the arguments before an id is assigned. A height of 0 passes, because the caller turns it
// into 65535, but a width of 0 does not. An oversized side is reported as JPGMsg_Unsupported and a
// negative one as JPGMsg_BadArgument.
int32_t CheckEncoderArguments(int32_t* pnId, int32_t sampling, uint32_t quality, int32_t bits, int32_t seq,
                              int32_t width, int32_t height) {
  if (!pnId || (sampling != 0 && sampling != 16 && sampling != 32 && sampling != 48) || quality > 100)
    return JPGMsg_BadArgument;
  if ((bits != 8 && bits != 24 && bits != 32) || width > kMaxSide || seq < 0 || seq > 5 || height > kMaxSide)
    return JPGMsg_Unsupported;
  // Sequence 5 keeps blue in a fourth byte that 24-bit pixels do not have.
  if (bits == 24 && seq == 5) return JPGMsg_Unsupported;
  if (height < 0 || width <= 0) return JPGMsg_BadArgument;
  return JPGMsg_Ok;
}

// Everything one strip needs to code MCU rows. A row of MCUs is converted into sample planes (Y at
// full resolution, Cb and Cr as the sampling picks them; a gray row is its own plane), then each
// MCU's blocks are transformed, quantised and coded, all through the kernel set in use.
struct StripCoder {
  JPGImageInfo* info;
  // The segment holds the coded bytes, the write position and the DC predictors, so coding carries
  // on from strip to strip although each strip gets its own StripCoder.
  JPGEcsNode* node;
  const JPGKernels* kernels;
  // Byte positions of the colour channels within a pixel, filled by CheckStrip.
  int32_t order[4];
  // Null for gray. CodeRow and CodeStripRows use this pointer to decide whether sample planes are
  // needed.
  const JPGForwardTables* colour;
  int32_t bytesPerPixel;
  uint32_t rowWorst;  // bytes one MCU row can code to at most
  // The colour planes of one MCU row (null for gray): component c is planeWidth[c] wide.
  uint8_t* plane[3];
  int32_t planeWidth[3];
  // The blocks of one MCU in coding order: component, corner within the component's plane.
  int32_t blocks;
  int32_t blockComponent[kJPGMaxBlocksPerMCU];
  int32_t blockX[kJPGMaxBlocksPerMCU], blockY[kJPGMaxBlocksPerMCU];
  JPGBlockRef refs[kJPGMaxBlocksPerMCU];
  JPGDivisors divisors[3];
  JPGSymbolCodes dcCodes[3], acCodes[3];
  // Holds 64 coefficients per block, with block b starting at index 64 * b.
  alignas(16) int16_t coef[kJPGMaxBlocksPerMCU * 64];

  // Tables and block layout of the record, for the strip.
  void Prepare() {
    // The order of these loops is the coding order: all blocks of one component, row by row, then
    // the next component. Sampling code 48 gives Y at (0,0), (8,0), (0,8) and (8,8), then one Cb
    // and one Cr block, six in all.
    blocks = 0;
    for (int32_t c = 0; c < info->nComponents; ++c) {
      jpgPrepareDivisors(info->pQuantTable[info->byQuantId[c]]->lScaled, &divisors[c]);
      const JPGHuffTable* dc = info->pDCTable[info->byDCTableId[c]];
      const JPGHuffTable* ac = info->pACTable[info->byACTableId[c]];
      jpgPrepareSymbolCodes(dc, &dcCodes[c]);
      jpgPrepareSymbolCodes(ac, &acCodes[c]);
      for (int32_t by = 0; by < info->byVSampling[c]; ++by)
        for (int32_t bx = 0; bx < info->byHSampling[c]; ++bx, ++blocks) {
          blockComponent[blocks] = c;
          blockX[blocks] = 8 * bx;
          blockY[blocks] = 8 * by;
          // These references point into this object and into the segment, so a StripCoder must not
          // be copied or moved after Prepare. All blocks of a component share one DC predictor,
          // because JPEG codes each DC value as the difference from the previous block of the same
          // component.
          refs[blocks] = {dc, ac, &dcCodes[c], &acCodes[c], &node->lDCPred[c]};
        }
    }
  }

  // Keeps room for the worst case of the next row (at least the 1 MiB step). False when it cannot.
  bool ReserveRow() {
    const uint32_t need = rowWorst > kEcsStep ? rowWorst : kEcsStep;
    uint32_t capacity = node->nLength;
    // The segment takes the new buffer and capacity only after a successful call, and the pointer
    // may differ from the old one. While strips are being coded, nLength is the capacity of the
    // buffer and nBytePos the part in use.
    uint8_t* data = jpgEcsReserve(node->pData, static_cast<uint32_t>(node->nBytePos), &capacity, kEcsInitial, need);
    if (!data) return false;
    node->pData = data;
    node->nLength = capacity;
    return true;
  }

  // Codes one MCU row of `width` pixels (a multiple of the MCU width) from rows `stride` apart.
  bool CodeRow(const uint8_t* row, int32_t stride, int32_t width) {
    // Room has to be reserved before any block is coded, because pfnCodeBlocks gets no buffer size
    // and could not stop at the end.
    if (!ReserveRow()) return false;
    const JPGKernels& k = *kernels;
    // For gray the pixel row itself serves as plane 0, so nothing is converted or copied.
    const uint8_t* planes[3] = {row, nullptr, nullptr};
    int32_t strides[3] = {stride, 0, 0};
    if (colour) {
      const int32_t hs = info->byHScale[1], vs = info->byVScale[1];
      for (int32_t c = 0; c < 3; ++c) planes[c] = plane[c], strides[c] = planeWidth[c];
      for (int32_t y = 0; y < info->nMCUHeight; ++y) {
        const bool chroma = y % vs == 0;
        const ptrdiff_t at = static_cast<ptrdiff_t>(y / vs) * planeWidth[1];
        k.pfnRgbToYcc(row + static_cast<ptrdiff_t>(y) * stride, bytesPerPixel, order, width,
                      plane[0] + static_cast<ptrdiff_t>(y) * planeWidth[0], chroma ? plane[1] + at : nullptr,
                      chroma ? plane[2] + at : nullptr, hs, colour);
      }
    }
    // Stepping to the true width visits as many MCUs as the padded width holds: 50 pixels with
    // 16-pixel MCUs give x = 0, 16, 32 and 48, which is 64 / 16 = 4.
    for (int32_t x = 0; x < info->nWidth; x += info->nMCUWidth) {
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t c = blockComponent[b];
        // The MCU's left edge is scaled down to the component's plane before the block corner is
        // added. At x = 16 with a horizontal scale of 2, the Cb block starts at sample 8.
        const uint8_t* at =
            planes[c] + static_cast<ptrdiff_t>(blockY[b]) * strides[c] + x / info->byHScale[c] + blockX[b];
        k.pfnForwardDct(at, strides[c], &divisors[c], coef + 64 * b);
      }
      // The blocks are coded together after all are transformed, and the byte and bit positions in
      // the segment move on. An MCU need not end on a byte boundary, so the next one continues
      // within the same byte.
      k.pfnCodeBlocks(node->pData, &node->nBytePos, &node->nBitPos, coef, refs, blocks);
    }
    return true;
  }
};

// Checks of a strip call in their order; 1 when the strip can be coded.
int32_t CheckStrip(const JPGImageInfo* info, const uint8_t* pBuffer, int32_t lPosY, int32_t lLinesNum,
                   int32_t lBytesPerLine, const uint32_t* pulJFIFSize, int32_t* order) {
  const int32_t w = info->nWidth, h = info->nHeight, b = info->nBytesPerPixel;
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return JPGMsg_Unsupported;
  // A strip has to start on an MCU row, since the coder has no means of resuming in the middle of
  // one.
  if (!pBuffer || lPosY < 0 || lPosY >= h || lPosY % info->nMCUHeight != 0) return JPGMsg_BadArgument;
  if (lLinesNum < 0 || lLinesNum > h || (lLinesNum % 16 != 0 && lPosY + lLinesNum < h)) return JPGMsg_BadArgument;
  if (!pulJFIFSize) return JPGMsg_BadArgument;
  // Gray has no channel order, so sequence 0 stands in for whatever the record holds.
  if (jpgGetRGBChannelSequence(b, info->nComponents == 1 ? 0 : info->nChannelSeq, order) != JPGMsg_Ok)
    return JPGMsg_BadArgument;
  // Each channel must lie within the pixel, otherwise the conversion would read into the next one.
  if (b > 1 && (order[0] >= b || order[1] >= b || order[2] >= b)) return JPGMsg_BadArgument;
  if (!info->pEcsFirst) return JPGMsg_NoData;
  // The coder reads every pixel's bytes, the fourth of 32-bit pixels included.
  if (static_cast<int64_t>(lBytesPerLine) < static_cast<int64_t>(w) * b) return JPGMsg_BadArgument;
  return JPGMsg_Ok;
}

// Pads lines into the band. jpgPadBand leaves the fourth byte of 4-byte fill pixels alone, but
// sequence 5 keeps blue there: the fill pixels take the whole last pixel, so that no byte the
// cutter reads is left unset.
void PadIntoBand(const uint8_t* row, uint8_t* band, int32_t bytesPerPixel, int32_t w, int32_t lines, int32_t stride,
                 int32_t wp, int32_t hm, int32_t bandStride) {
  jpgPadBand(row, band, 8, bytesPerPixel, w, lines, stride, wp, hm, bandStride);
  // Pixels of 1 or 3 bytes have no fourth byte. For 4-byte pixels, with w = 50 and wp = 64, byte
  // 199 of each line is copied into the fourth byte of pixels 50 to 63. This must follow
  // jpgPadBand, which puts the last real pixel into the band.
  if (bytesPerPixel != 4) return;
  for (int32_t y = 0; y < hm; ++y) {
    uint8_t* line = band + static_cast<ptrdiff_t>(y) * bandStride;
    for (int32_t x = w; x < wp; ++x) line[x * 4 + 3] = line[(w - 1) * 4 + 3];
  }
}

// Codes the MCU rows of [posY, endY): whole rows from the caller's lines (padded on the right when
// the width is not a multiple of the MCU width), the last partial row padded down.
int32_t CodeStripRows(StripCoder& sc, const uint8_t* pBuffer, int32_t posY, int32_t endY, int32_t stride) {
  JPGImageInfo* info = sc.info;
  const int32_t w = info->nWidth, h = info->nHeight, wm = info->nMCUWidth, hm = info->nMCUHeight;
  // The width is rounded up to whole MCUs and the height down to whole MCU rows. For 50x50 pixels
  // and 16x16 MCUs, wp is 64 and full is 48, which leaves 2 lines for the padded last row.
  const int32_t wp = wm * ((w + wm - 1) / wm), full = hm * (h / hm);
  const int32_t bandStride = wp * sc.bytesPerPixel;
  // The scratch band, then for colour the three sample planes of one MCU row.
  uint64_t size = static_cast<uint64_t>(bandStride) * hm;
  if (sc.colour)
    for (int32_t c = 0; c < 3; ++c) {
      // A chroma plane with both scales at 2 is half as wide and half as high as the MCU row: 32x8
      // samples for wp = 64 and hm = 16.
      sc.planeWidth[c] = wp / info->byHScale[c];
      size += static_cast<uint64_t>(sc.planeWidth[c]) * (hm / info->byVScale[c]);
    }
  uint8_t* band = static_cast<uint8_t*>(jpgSysAlloc(size));
  if (!band) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", PX_WHERE, 0,
            JPGMsg_NoMemory, static_cast<int32_t>(size));
    return JPGMsg_NoMemory;
  }
  // Band and planes share one allocation, so the single free at the end releases them all. The
  // planes follow the band in component order, with the same sizes as in the sum above.
  uint8_t* at = band + static_cast<ptrdiff_t>(bandStride) * hm;
  for (int32_t c = 0; sc.colour && c < 3; ++c) {
    sc.plane[c] = at;
    at += static_cast<ptrdiff_t>(sc.planeWidth[c]) * (hm / info->byVScale[c]);
  }
  int32_t rc = JPGMsg_Ok;
  for (int32_t y = 0; y < full && rc == JPGMsg_Ok; y += hm) {
    // The loop runs over the whole MCU rows of the image and skips those outside this strip. Row
    // addresses are relative to posY, because the caller's buffer starts at that line.
    if (y < posY || y >= endY) continue;
    const uint8_t* row = pBuffer + static_cast<ptrdiff_t>(y - posY) * stride;
    // When the width is a multiple of the MCU width, the row is coded straight from the caller's
    // buffer without a copy.
    if (w % wm == 0) {
      if (!sc.CodeRow(row, stride, w)) rc = JPGMsg_NoMemory;
      continue;
    }
    PadIntoBand(row, band, sc.bytesPerPixel, w, hm, stride, wp, hm, bandStride);
    if (!sc.CodeRow(band, bandStride, wp)) rc = JPGMsg_NoMemory;
  }
  // The partial row belongs to the strip that contains line full. The line count rules in
  // CheckStrip make such a strip reach the last line, so all h - full lines are in the caller's
  // buffer.
  if (rc == JPGMsg_Ok && full < h && full >= posY && full < endY) {
    const uint8_t* row = pBuffer + static_cast<ptrdiff_t>(full - posY) * stride;
    PadIntoBand(row, band, sc.bytesPerPixel, w, h - full, stride, wp, hm, bandStride);
    if (!sc.CodeRow(band, bandStride, wp)) rc = JPGMsg_NoMemory;
  }
  jpgSysFree(band);
  return rc;
}

// Closes the segment and assembles the stream; the segments are dropped once it is written.
int32_t FinishImage(JPGImageInfo* info, uint32_t* pulJFIFSize) {
  JPGEcsNode* node = info->pEcsFirst;
  // From here on nLength is the number of coded bytes and no longer the capacity. A byte that is
  // only partly filled counts too: nBytePos = 1000 with nBitPos = 3 gives 1001.
  node->nLength = static_cast<uint32_t>(node->nBytePos + (node->nBitPos > 0 ? 1 : 0));
  const int32_t rc = jpgWriteJFIFInfo(info);
  // The segments are kept on failure; PXJPGWriteStrip then takes back the whole id.
  if (rc <= 0) return rc;
  *pulJFIFSize = static_cast<uint32_t>(info->nStreamSize);
  // The pointers and the count must be cleared together with the list, because HoldsEncoder tests
  // pEcsFirst and would otherwise see a freed segment.
  jpgEcsListFree(info->pEcsFirst);
  info->pEcsFirst = info->pEcsLast = nullptr;
  info->nEcsCount = 0;
  return rc;
}

// Sampling codes of the quality byte's sampling index 0-3.
constexpr int32_t kSamplingCodes[4] = {32, 0, 16, 48};

}  // namespace

int32_t PXJPGJpegEncoder(int32_t* pnJPGImageId, int32_t lCompactMode, int32_t lJpgSampling, uint32_t lQuality,
                         int32_t bitsPerPixel, int32_t channelSeq, int32_t width, int32_t height,
                         int32_t xResolution, int32_t yResolution) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  JPG_LOG(kJPGLogSlot,
          "[%s:%d] %s lCompactMode=%d, lJpgSampling=%d, lQuality=%u, bitsPerPixel=%d, channelSeq=%d, "
          "width=%d, height=%d\n",
          PX_WHERE, lCompactMode, lJpgSampling, lQuality, bitsPerPixel, channelSeq, width, height);
  int32_t rc = CheckEncoderArguments(pnJPGImageId, lJpgSampling, lQuality, bitsPerPixel, channelSeq, width, height);
  if (rc != JPGMsg_Ok) return JPG_ENC_FAIL(rc);
  // The number of lines is not known at this point, so the largest possible height is recorded.
  if (height == 0) height = kMaxSide;
  rc = jpgAssignImageId(pnJPGImageId);
  if (rc != JPGMsg_Ok) return JPG_ENC_FAIL(rc);
  JPGImageInfo* info = jpgNewImageInfo();
  if (!info) return JPG_ENC_FAIL(JPGMsg_NoMemory);
  info->nCompactMode = lCompactMode;
  info->nBytesPerPixel = bitsPerPixel / 8;
  info->nChannelSeq = channelSeq;
  info->nComponents = bitsPerPixel == 8 ? 1 : 3;
  info->nBitsPerSample = 8;
  info->nWidth = width, info->nHeight = height;
  info->nXResolution = xResolution, info->nYResolution = yResolution;
  // 0xC0 is the SOF0 marker, a baseline DCT frame.
  info->nFrameMarker = 0xC0;
  rc = FillEncoderRecord(info, lJpgSampling, static_cast<int32_t>(lQuality));
  if (rc > 0) {
    // The encoder starts with a single segment, so first and last are the same node. Strips append
    // their coded bytes to it.
    info->pEcsFirst = jpgEcsNodeCreate(&info->nEcsCount, kEcsInitial, kEcsStep);
    info->pEcsLast = info->pEcsFirst;
    info->nRestartMCUs = 0;
    if (!info->pEcsFirst) rc = JPGMsg_NoMemory;
  }
  if (rc <= 0) {
    // The record is not yet in a slot here, so it has to be freed directly; JPG_ENC_FAIL then
    // takes back the id.
    jpgFreeImageInfo(info);
    return JPG_ENC_FAIL(rc);
  }
  if (!jpgStoreSlotRecord(*pnJPGImageId, info)) return JPG_ENC_FAIL(JPGMsg_BadArgument);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, ID=%d\n", PX_WHERE, rc, *pnJPGImageId);
  return rc;
}

int32_t PXJPGWriteStrip(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lPosY, int32_t lLinesNum,
                        int32_t lBytesPerLine, uint32_t* pulJFIFSize) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  // The size is cleared at the first strip, before any check. Later strips leave it alone until
  // the last one reports the length or a failure clears it.
  if (pulJFIFSize && lPosY <= 0) *pulJFIFSize = 0;
  if (!pnJPGImageId) return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  JPGImageInfo* info = jpgSlotRecord(*pnJPGImageId);
  if (!HoldsEncoder(info)) return JPG_STRIP_FAIL(JPGMsg_NoData);
  // Value initialisation leaves colour and the plane pointers null, which is what a gray image
  // needs.
  StripCoder sc{};
  sc.info = info;
  sc.node = info->pEcsFirst;
  sc.kernels = &jpgKernels();
  sc.bytesPerPixel = info->nBytesPerPixel;
  int32_t rc = CheckStrip(info, pBuffer, lPosY, lLinesNum, lBytesPerLine, pulJFIFSize, sc.order);
  if (rc != JPGMsg_Ok) return JPG_STRIP_FAIL(rc);
  if (lPosY == 0) info->nRestartMCUs = 0;
  if (info->nComponents > 1) sc.colour = &jpgForwardColourTables();
  int32_t blocks = 0;
  // Components the image does not have get a count of 0. The sum is the number of blocks per MCU,
  // for example 4 + 1 + 1 = 6 for sampling code 48.
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t n = c < info->nComponents ? info->byHSampling[c] * info->byVSampling[c] : 0;
    sc.node->lMCUWork[c * 257 + 256] = n;
    blocks += n;
  }
  sc.Prepare();
  const uint64_t mcus = static_cast<uint64_t>((info->nWidth + info->nMCUWidth - 1) / info->nMCUWidth);
  // The product is formed in 64 bits and refused above half the 32-bit range, so the cast to
  // rowWorst loses nothing.
  const uint64_t worst = mcus * static_cast<uint64_t>(blocks) * kJPGBlockWorstBytes + 64;
  if (worst > UINT32_MAX / 2) return JPG_STRIP_FAIL(JPGMsg_NoMemory);
  sc.rowWorst = static_cast<uint32_t>(worst);
  // The strip may run past the image and is cut at the last line. Coded bytes are appended to the
  // segment, so strips have to arrive from top to bottom.
  const int32_t endY = lPosY + lLinesNum < info->nHeight ? lPosY + lLinesNum : info->nHeight;
  rc = CodeStripRows(sc, pBuffer, lPosY, endY, lBytesPerLine);
  if (rc == JPGMsg_Ok && endY == info->nHeight) rc = FinishImage(info, pulJFIFSize);
  if (rc <= 0) return JPG_STRIP_FAIL(rc);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}

int32_t PXJPGWriteImage(int32_t* pnJPGImageId, const uint8_t* pBuffer, int32_t lBytesPerLine,
                        uint32_t* pulJFIFSize) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnJPGImageId) return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  const JPGImageInfo* info = jpgSlotRecord(*pnJPGImageId);
  if (!HoldsEncoder(info)) return JPG_STRIP_FAIL(JPGMsg_NoData);
  // Passing the full height meets the line count rule of CheckStrip for every height and makes
  // this strip finish the stream.
  return PXJPGWriteStrip(pnJPGImageId, pBuffer, 0, info->nHeight, lBytesPerLine, pulJFIFSize);
}

int32_t PXJPGReadJFIF(int32_t* pnJPGImageId, uint8_t* pJFIF, uint32_t ulJFIFSize) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnJPGImageId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  const JPGImageInfo* info = jpgSlotRecord(*pnJPGImageId);
  int32_t rc = JPGMsg_Ok;
  // A stream exists only after the strip with the last line has been coded. A null or too small
  // target buffer is reported as JPGMsg_NoMemory, and nothing is copied.
  if (!info || !info->pStream || info->nStreamSize <= 0)
    rc = JPGMsg_NoData;
  else if (!pJFIF || ulJFIFSize < static_cast<uint32_t>(info->nStreamSize))
    rc = JPGMsg_NoMemory;
  else
    memcpy(pJFIF, info->pStream, static_cast<size_t>(info->nStreamSize));
  if (rc != JPGMsg_Ok)
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", PX_WHERE, *pnJPGImageId, rc);
  // The slot is given up whether or not the copy worked, so a caller cannot retry with a larger
  // buffer.
  PXJPGResetJpeg(pnJPGImageId);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}

namespace {

// Steps 1-7 of jpgEncoder: the arguments, as result and status; 0 when they are sound.
int32_t CheckEncoderCall(const uint8_t* pImage, uint8_t** pJFIF, int32_t quality, int32_t bits, int32_t seq,
                         int32_t width, int32_t height, int32_t bytesPerLine, int32_t* status) {
  // Bits 4 to 6 can hold 0 to 7, but kSamplingCodes has only four entries; 4 to 7 are refused
  // below.
  const int32_t samplingIndex = (quality >> 4) & 7;
  // The comma operator stores the status and then returns the result code. The order of the checks
  // decides which error is reported when several arguments are bad.
  if (seq > 5 || (bits == 24 && seq == 5)) return *status = SS_MODEUNSUPPORTED, ERR_NOTSUPPORT;
  if (!pJFIF || !pImage) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: pImage=%p, pJFIF=%p\n", PX_WHERE,
            static_cast<const void*>(pImage), static_cast<void*>(pJFIF));
    return *status = SS_NULLPOINTER, ERR_BADVALUE;
  }
  // The product is formed in 64 bits so that a large width cannot overflow. A 24-bit image 100
  // pixels wide needs at least 300 bytes per line.
  if (height <= 0 || width <= 0 || static_cast<int64_t>(bytesPerLine) < static_cast<int64_t>(bits) * width / 8) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: lWidth=%d, lHeight=%d, lBytesPerLine=%d\n", PX_WHERE,
            width, height, bytesPerLine);
    return *status = SS_ILLEGALDATA, ERR_BADVALUE;
  }
  if (samplingIndex > 3) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: lPXJpgSampling=%d, lPXQuality=%d\n", PX_WHERE, 255,
            (quality & 15) * 78 / 15 + 20);
    return *status = SS_ILLEGALDATA, ERR_BADVALUE;
  }
  if (bits != 8 && bits != 24 && bits != 32) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value: lBitsPerPixel=%d\n", PX_WHERE, bits);
    return *status = SS_MODEUNSUPPORTED, ERR_NOTSUPPORT;
  }
  return 0;
}

}  // namespace

int32_t jpgEncoder(const uint8_t* pImage, uint8_t** pJFIF, int32_t lCompactMode, int32_t lQuality,
                   int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                   int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution, uint32_t* pulJFIFSize,
                   int32_t* pStatus) {
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s In\n", PX_WHERE);
  if (!pStatus || !pulJFIFSize) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Bad value\n", PX_WHERE);
    return ERR_BADVALUE;
  }
  int32_t status = 0, id = 0;
  uint32_t size = 0;
  int32_t result = CheckEncoderCall(pImage, pJFIF, lQuality, lBitsPerPixel, lChannelSeq, lWidth, lHeight,
                                    lBytesPerLine, &status);
  if (result == 0) {
    // A quality byte of 0x2F has sampling index 2, which gives code 16, and quality index 15,
    // which gives 15 * 78 / 15 + 20 = 98. Index 0 gives 20, so the quality stays within 20 to 98.
    const int32_t sampling = kSamplingCodes[(lQuality >> 4) & 3];
    const uint32_t quality = static_cast<uint32_t>((lQuality & 15) * 78 / 15 + 20);
    int32_t code = PXJPGJpegEncoder(&id, lCompactMode ? 1 : 0, sampling, quality, lBitsPerPixel, lChannelSeq,
                                    lWidth, lHeight, lXResolution, lYResolution);
    if (code > 0) code = PXJPGWriteImage(&id, pImage, lBytesPerLine, &size);
    result = jpgCodeToResult(code, &status);
    // A success code without a stream length is turned into an error, since there would be nothing
    // to hand out.
    if (result == 0 && size == 0) result = ERR_UNKNOWN, status = SS_ILLEGALDATA;
  }
  if (result == 0) {
    // Remembered so that a failed read frees only a buffer allocated here and leaves the caller's
    // own buffer alone.
    const bool allocated = *pJFIF == nullptr;
    if (allocated) *pJFIF = static_cast<uint8_t*>(jpgAllocOutput(size));
    if (!*pJFIF) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d, Allocate size: %d\n", PX_WHERE, ERR_LOWMEMORY,
              static_cast<int32_t>(size));
      result = ERR_LOWMEMORY, status = SS_LOWMEMORY;
    } else {
      result = jpgCodeToResult(PXJPGReadJFIF(&id, *pJFIF, size), &status);
      if (result != 0 && allocated) {
        FreeMemory(*pJFIF);
        *pJFIF = nullptr;
      }
    }
  }
  *pulJFIFSize = result == 0 ? size : 0;
  // PXJPGReadJFIF gives up the slot itself, but when the output allocation fails it is never
  // called, and this reset releases the slot.
  PXJPGResetJpeg(&id);
  *pStatus = status;
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, result);
  return result;
}
