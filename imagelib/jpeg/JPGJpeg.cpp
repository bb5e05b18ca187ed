// The codec's image slots and the slot-layer decoding operations.
#include "JPGJpeg.h"

#include <cstring>
#include <mutex>

#include "JPGDecoder.h"
#include "JPGInfoSettings.h"

// A busy id may still have a null record: that is its state between jpgAssignImageId and
// jpgStoreSlotRecord.
JPGImageInfo* jpgImageSlots[kJPGMaxImageId + 1] = {};
int32_t jpgImageBusy[kJPGMaxImageId + 1] = {};

namespace {

// Serialises giving out and taking back ids, and the freeing of a slot's record.
std::mutex gSlotLock;

constexpr int32_t kAssignPasses = 1000;

// Frees the record an id still holds (lock held).
void ReleaseSlotRecord(int32_t id) {
  // Empty slots are fine here, since jpgFreeImageInfo returns at once on null. The slot is then
  // nulled so that it never keeps a pointer to a freed record.
  jpgFreeImageInfo(jpgImageSlots[id]);
  jpgImageSlots[id] = nullptr;
}

// Logs first, because the reset sets the caller's id to 0. Taking the id back means that a failed
// strip ends the image: the stream must be loaded again before more lines can be decoded.
int32_t SlotFailure(int32_t* pnId, int32_t code, int line) {
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", __FILE_NAME__, line, "PXJPGJpegDecoderStrip",
          pnId ? *pnId : 0, code);
  if (pnId) PXJPGResetJpeg(pnId);
  return code;
}
// A macro, so that __LINE__ names the check that failed and not a line inside SlotFailure.
#define JPG_STRIP_FAIL(code) SlotFailure(pnJPGImageId, (code), __LINE__)

// Rounds up, so 17 lines in units of 16 make 2. A divisor of 0 or less gives 0.
int32_t Ceil(int32_t a, int32_t b) { return b > 0 ? (a + b - 1) / b : 0; }

void PutIf(int32_t* p, int32_t v) {
  if (p) *p = v;
}

// The outputs shared by PXJPGWriteJFIF and PXJPGGetJFIFInfo.
void ReportHeader(const JPGImageInfo* info, int32_t* pBitsPerPixel, int32_t* pWidth, int32_t* pHeight,
                  int32_t* pXResolution, int32_t* pYResolution, int32_t* plMCUCount, int32_t* plStripCount,
                  int32_t* plStripMCUCount, int32_t* plMCUWidth, int32_t* plMCUHeight) {
  const auto nonNegative = [](int32_t v) { return v < 0 ? 0 : v; };
  PutIf(pBitsPerPixel, info->nBitsPerSample * info->nComponents);
  PutIf(pWidth, info->nWidth);
  PutIf(pHeight, info->nHeight);
  PutIf(pXResolution, info->nXResolution);
  PutIf(pYResolution, info->nYResolution);
  // Partly filled MCUs at the right and bottom edges count in full: 100 x 50 pixels with 16 x 16
  // MCUs give 4 rows of 7, so 28. The product is formed in 64 bits before it is narrowed.
  const int64_t mcus =
      static_cast<int64_t>(Ceil(info->nHeight, info->nMCUHeight)) * Ceil(info->nWidth, info->nMCUWidth);
  PutIf(plMCUCount, static_cast<int32_t>(mcus < 0 ? 0 : mcus));
  PutIf(plStripCount, nonNegative(info->nEcsCount));
  PutIf(plStripMCUCount, nonNegative(info->nRestartMCUs));
  PutIf(plMCUWidth, nonNegative(info->nMCUWidth));
  PutIf(plMCUHeight, nonNegative(info->nMCUHeight));
}

}  // namespace

JPGImageInfo* jpgNewImageInfo() {
  JPGImageInfo* info = static_cast<JPGImageInfo*>(jpgSysAlloc(sizeof(JPGImageInfo), true));
  // The zeroed memory is not enough: clearing also sets the table ids to 255 and the MCU size to 8
  // x 8.
  if (info) jpgClearImageInfo(info);
  return info;
}

void jpgFreeImageInfo(JPGImageInfo* pInfo) {
  if (!pInfo) return;
  jpgClearImageInfo(pInfo);
  jpgSysFree(pInfo);
}

// The lock covers only the look-up. The slot still owns the record, so the id must not be reset or
// reloaded elsewhere while the returned pointer is in use.
JPGImageInfo* jpgSlotRecord(int32_t nId) {
  if (nId < 1 || nId > kJPGMaxImageId) return nullptr;
  std::lock_guard<std::mutex> lock(gSlotLock);
  return jpgImageBusy[nId] ? jpgImageSlots[nId] : nullptr;
}

bool jpgStoreSlotRecord(int32_t nId, JPGImageInfo* pInfo) {
  {
    std::lock_guard<std::mutex> lock(gSlotLock);
    if (nId >= 1 && nId <= kJPGMaxImageId && jpgImageBusy[nId]) {
      // Storing the record that the slot already holds must not free it.
      if (jpgImageSlots[nId] != pInfo) ReleaseSlotRecord(nId);
      jpgImageSlots[nId] = pInfo;
      return true;
    }
  }
  // Reached only for a refused id, after the lock is released. Ownership passes to this function
  // either way, so the caller must not use pInfo after a false result.
  jpgFreeImageInfo(pInfo);
  return false;
}

int32_t PXJPGResetJpeg(int32_t* pnJPGImageId) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnJPGImageId) {
    JPG_LOG(kJPGLogSlot, "[%s:%d] %s Message: null image Id pointer.\n", PX_WHERE);
    return JPGMsg_Ok;
  }
  const int32_t id = *pnJPGImageId;
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s pnJPGImageId=%d\n", PX_WHERE, id);
  {
    std::lock_guard<std::mutex> lock(gSlotLock);
    for (int32_t i = 0; i <= kJPGMaxImageId; ++i) {
      // An id of -1 visits every entry, any other id at most one. An id outside the table matches
      // nothing, and the caller's id is simply set to 0.
      if (i != id && id != -1) continue;
      ReleaseSlotRecord(i);
      jpgImageBusy[i] = 0;
      if (id != -1) break;
    }
  }
  *pnJPGImageId = 0;
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t jpgAssignImageId(int32_t* pnJPGImageId) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  if (!pnJPGImageId) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  // Must come before the lock is taken, because the reset locks the same non-recursive mutex. It
  // also makes the caller's old slot available to the search below.
  PXJPGResetJpeg(pnJPGImageId);
  for (int32_t pass = 0; pass < kAssignPasses; ++pass) {
    // The lock is taken anew for each pass, so that other threads can return an id between passes.
    std::lock_guard<std::mutex> lock(gSlotLock);
    for (int32_t id = 1; id <= kJPGMaxImageId; ++id) {
      if (jpgImageBusy[id]) continue;
      jpgImageBusy[id] = 1;
      *pnJPGImageId = id;
      // The slot starts without a record, so nothing from an earlier use can be found under the
      // new id.
      ReleaseSlotRecord(id);
      JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d, ID=%d\n", PX_WHERE, JPGMsg_Ok, id);
      return JPGMsg_Ok;
    }
  }
  JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!Busy...MSGOut: %d\n", PX_WHERE, JPGMsg_Busy);
  return JPGMsg_Busy;
}

int32_t PXJPGWriteJFIF(int32_t* pnJPGImageId, const uint8_t* pJFIF, uint32_t ulJFIFSize,
                       int32_t nDoReadInfoOnly, int32_t* pBitsPerPixel, int32_t* pWidth, int32_t* pHeight,
                       int32_t* pXResolution, int32_t* pYResolution, int32_t* plMCUCount,
                       int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* plMCUWidth,
                       int32_t* plMCUHeight) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s pJFIF=%p, ulJFIFSize=%u, nDoReadInfoOnly=%d\n", PX_WHERE,
          static_cast<const void*>(pJFIF), ulJFIFSize, nDoReadInfoOnly);
  const bool load = nDoReadInfoOnly == 0;
  // Done before the arguments are checked, so a load that is refused still releases the old image
  // and leaves the id at 0.
  if (load && pnJPGImageId) PXJPGResetJpeg(pnJPGImageId);
  if ((load && !pnJPGImageId) || !pJFIF || ulJFIFSize == 0 || !pBitsPerPixel || !pWidth || !pHeight) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!MSGOut: %d\n", PX_WHERE, JPGMsg_BadArgument);
    return JPGMsg_BadArgument;
  }
  JPGImageInfo* info = jpgNewImageInfo();
  if (!info) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %d\n", PX_WHERE, 0,
            JPGMsg_NoMemory, static_cast<int32_t>(sizeof(JPGImageInfo)));
    return JPGMsg_NoMemory;
  }
  int32_t rc = jpgReadJFIFInfo(info, pJFIF, ulJFIFSize, nDoReadInfoOnly);
  // Runs before rc is looked at, so the outputs are written even when parsing fails; they then
  // show whatever the record holds at that point.
  ReportHeader(info, pBitsPerPixel, pWidth, pHeight, pXResolution, pYResolution, plMCUCount, plStripCount,
               plStripMCUCount, plMCUWidth, plMCUHeight);
  // The id is requested only after a successful parse, so a damaged stream never occupies a slot.
  if (rc == JPGMsg_Ok && load) rc = jpgAssignImageId(pnJPGImageId);
  if (rc == JPGMsg_Ok && load) {
    // The record enters its slot with the last-segment pointer and its index both set to the first
    // segment.
    info->pEcsLast = info->pEcsFirst;
    info->nEcsLastIndex = 0;
    if (!jpgStoreSlotRecord(*pnJPGImageId, info)) rc = JPGMsg_BadArgument;
    // The slot has taken the record, or the store has freed it, so the pointer is dropped. The
    // free below then acts only on header-only reads and earlier failures.
    info = nullptr;
  }
  jpgFreeImageInfo(info);
  if (rc != JPGMsg_Ok && load) PXJPGResetJpeg(pnJPGImageId);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}

int32_t PXJPGGetJFIFInfo(int32_t* pnJPGImageId, int32_t* pBitsPerPixel, int32_t* pWidth, int32_t* pHeight,
                         int32_t* pXResolution, int32_t* pYResolution, int32_t* plMCUCount,
                         int32_t* plStripCount, int32_t* plStripMCUCount, int32_t* plMCUWidth,
                         int32_t* plMCUHeight) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  int32_t rc = JPGMsg_Ok;
  const JPGImageInfo* info = nullptr;
  // The order matters: the id is read only once its pointer is known to be non-null, and the slot
  // is looked up only for an id in range.
  if (!pnJPGImageId || !pBitsPerPixel || !pWidth || !pHeight)
    rc = JPGMsg_BadArgument;
  else if (*pnJPGImageId <= 0 || *pnJPGImageId > kJPGMaxImageId)
    rc = JPGMsg_NoData;
  else if (!(info = jpgSlotRecord(*pnJPGImageId)))
    rc = JPGMsg_BadArgument;
  if (rc != JPGMsg_Ok) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d\n", PX_WHERE, pnJPGImageId ? *pnJPGImageId : 0,
            rc);
    return rc;
  }
  ReportHeader(info, pBitsPerPixel, pWidth, pHeight, pXResolution, pYResolution, plMCUCount, plStripCount,
               plStripMCUCount, plMCUWidth, plMCUHeight);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}

int32_t PXJPGJpegDecoderStrip(int32_t* pnJPGImageId, uint8_t* pBuffer, int32_t lImgBitsPerPixel,
                              int32_t lImgChannelSeq, int32_t lPosY, int32_t lLinesNum,
                              int32_t lBytesPerLine) {
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s In\n", PX_WHERE);
  JPG_LOG(kJPGLogSlot,
          "[%s:%d] %s ID=%d, lImgBitsPerPixel=%d, lImgChannelSeq=%d, lPosY=%d, lLinesNum=%d, "
          "lBytesPerLine=%d\n",
          PX_WHERE, pnJPGImageId ? *pnJPGImageId : 0, lImgBitsPerPixel, lImgChannelSeq, lPosY, lLinesNum,
          lBytesPerLine);
  // From here on each failure goes through SlotFailure, so even a wrong argument costs the caller
  // the loaded image.
  if (!pnJPGImageId) return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  if ((lImgBitsPerPixel != 8 && lImgBitsPerPixel != 24 && lImgBitsPerPixel != 32) || lImgChannelSeq > 5)
    return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  JPGImageInfo* info = jpgSlotRecord(*pnJPGImageId);
  if (!info || !info->pEcsFirst || info->nEcsCount <= 0) return JPG_STRIP_FAIL(JPGMsg_NoData);
  const int32_t width = info->nWidth, height = info->nHeight, bytesPerPixel = lImgBitsPerPixel / 8;
  // Both sides are compared in 64 bits, so a very wide image cannot overflow the row size and pass
  // with too short a line.
  if (!pBuffer || static_cast<int64_t>(lBytesPerLine) < static_cast<int64_t>(bytesPerPixel) * width)
    return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  if (lPosY < 0 || lPosY >= height || lPosY % info->nMCUHeight != 0)
    return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  if (lLinesNum < 0 || lLinesNum > height || (lLinesNum % 16 != 0 && lPosY + lLinesNum < height))
    return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  // Several segments without a restart interval cannot be placed: no segment is decoded past its data.
  if (info->nRestartMCUs <= 0 && info->nEcsCount > 1) return JPG_STRIP_FAIL(JPGMsg_DamagedHeader);
  // A gray image decodes to 8 bits, a colour image to 24 or 32.
  if ((info->nComponents == 1) != (bytesPerPixel == 1)) return JPG_STRIP_FAIL(JPGMsg_Unsupported);
  // Gray images use sequence 0; for colour, 0 and negative values become 1.
  const int32_t sequence = info->nComponents == 1 ? 0 : (lImgChannelSeq >= 1 ? lImgChannelSeq : 1);
  int32_t order[4] = {0, 1, 2, 0};
  // Colour offsets must lie inside one pixel: an offset of 3 fits 32-bit output, but with 24 bits
  // it would land in the next pixel.
  if (jpgGetRGBChannelSequence(bytesPerPixel, sequence, order) != JPGMsg_Ok ||
      (bytesPerPixel > 1 &&
       (order[0] >= bytesPerPixel || order[1] >= bytesPerPixel || order[2] >= bytesPerPixel)))
    return JPG_STRIP_FAIL(JPGMsg_BadArgument);
  info->nBytesPerPixel = bytesPerPixel;
  info->nChannelSeq = sequence;
  // Lines asked for beyond the image are cut off, so a last strip may be given a full multiple of
  // 16.
  const int32_t endY = lPosY + lLinesNum < height ? lPosY + lLinesNum : height;
  const int32_t rc = jpgDecodeLines(info, pBuffer, bytesPerPixel, order, lPosY, endY, lBytesPerLine);
  if (rc != JPGMsg_Ok) return JPG_STRIP_FAIL(rc);
  // Reaching the last line frees the record, so info is invalid from here on and the caller's id
  // is 0. Strips are therefore best requested from top to bottom.
  if (endY == height) PXJPGResetJpeg(pnJPGImageId);
  JPG_LOG(kJPGLogSlot, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, rc);
  return rc;
}
