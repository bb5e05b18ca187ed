// The JPEG layer of the codec: result and status codes, lock hooks, slot reset on an id byte,
// stream header information and strip decoding.
#include "JPGJpegLib.h"

#include <cstring>

#include "JPGCommon.h"
#include "JPGJpeg.h"

// Translates between callers that use result and status codes with a one-byte slot id and the slot
// operations, which use engine codes and a 32-bit id. Every engine code passes through
// jpgCodeToResult, which returns the result and stores the status. Decoding can go strip by strip:
// the call with line position 0 loads the stream into a slot, later calls find it again through
// the id byte, and a failure gives the slot up. The header query loads no slot and only reports
// the values.
int32_t jpgCodeToResult(int32_t nCode, int32_t* pStatus) {
  if (!pStatus) return ERR_BADVALUE;
  const PXEngineOutcome outcome = PXTranslateEngineCode(nCode);
  *pStatus = outcome.status;
  return outcome.result;
}

// The four lock hooks have empty bodies, so calling them does not keep other threads out.
void jpgLockEncoder() {}
void jpgLockDecoder() {}
void jpgUnlockEncoder() {}
void jpgUnlockDecoder() {}

void jpgReset(uint8_t* pbyImageId, int32_t lResetAll) {
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s In: ID=%d, lResetAll=%d\n", PX_WHERE, pbyImageId ? *pbyImageId : 0,
          lResetAll);
  if (lResetAll) {
    // The id -1 stands for all slots. Otherwise the byte is widened into a local variable, because
    // the slot operation works on a 32-bit id.
    int32_t all = -1;
    PXJPGResetJpeg(&all);
  } else if (pbyImageId) {
    int32_t id = *pbyImageId;
    PXJPGResetJpeg(&id);
  }
  // The caller's id is cleared in both cases, so that it no longer names a slot that has been
  // reset.
  if (pbyImageId) *pbyImageId = 0;
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s Out\n", PX_WHERE);
}

int32_t jpgGetJFIFImageInfo(const uint8_t* pJFIF, uint32_t ulJFIFSize, int32_t* plBitsPerPixel,
                            int32_t* plWidth, int32_t* plHeight, int32_t* plXResolution,
                            int32_t* plYResolution, int32_t* plMCUCount, int32_t* plStripCount,
                            int32_t* plStripMCUCount, int32_t* plMCUWidth, int32_t* plMCUHeight,
                            int32_t* pStatus) {
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s In\n", PX_WHERE);
  if (!pStatus) return ERR_BADVALUE;
  // The values start at zero, so outputs read 0 when the arguments are refused. Both arrays list
  // the values in the same order, which the copy loop at the end relies on.
  int32_t values[10] = {};
  int32_t* outputs[10] = {plBitsPerPixel, plWidth,      plHeight,        plXResolution, plYResolution,
                          plMCUCount,     plStripCount, plStripMCUCount, plMCUWidth,    plMCUHeight};
  int32_t result;
  // Only these four pointers are required; the other outputs may be null and are then skipped.
  if (!pJFIF || !plBitsPerPixel || !plWidth || !plHeight) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=0, Bad value: pJFIF=%p, plBitsPerPixel=%p\n", PX_WHERE,
            static_cast<const void*>(pJFIF), static_cast<void*>(plBitsPerPixel));
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=0, Bad value: plWidth=%p, plHeight=%p\n", PX_WHERE,
            static_cast<void*>(plWidth), static_cast<void*>(plHeight));
    *pStatus = SS_NULLPOINTER;
    result = ERR_BADVALUE;
  } else if (ulJFIFSize == 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=0, Bad value: ulJFIFSize=%d\n", PX_WHERE, 0);
    *pStatus = SS_ILLEGALDATA;
    result = ERR_BADVALUE;
  } else {
    // The query passes no id pointer and 1 as the fourth argument, where LoadOrFind passes its id
    // and 0 to load the stream for decoding.
    const int32_t rc =
        PXJPGWriteJFIF(nullptr, pJFIF, ulJFIFSize, 1, &values[0], &values[1], &values[2], &values[3],
                       &values[4], &values[5], &values[6], &values[7], &values[8], &values[9]);
    result = jpgCodeToResult(rc, pStatus);
  }
  for (int32_t i = 0; i < 10; ++i)
    if (outputs[i]) *outputs[i] = values[i];
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s MSGOut: %d, Status: %d\n", PX_WHERE, result, *pStatus);
  return result;
}

namespace {

// What jpgDecoder reports back, written in every case once the status pointer is known.
struct DecodeReport {
  int32_t bitsPerPixel = 0, width = 0, height = 0, bytesPerLine = 0, xResolution = 0, yResolution = 0;
};

struct DecodeCall {
  uint8_t* pbyImageId;
  const uint8_t* pJFIF;
  uint8_t** pImage;
  uint32_t size;
  int32_t posY, stripLines, channelSeq;
  int32_t* pStatus;
  // A 32-bit copy of the caller's id byte for the slot operations to change; jpgDecoder writes it
  // back at the end.
  int32_t id;
  DecodeReport report;
};

// The output depth and the sequence passed to the strip decoder for the caller's sequence.
void ChooseOutput(int32_t components, int32_t requested, int32_t* pBits, int32_t* pSequence) {
  if (components == 1) {
    *pBits = 8, *pSequence = 0;
  } else if (requested == 2 || requested == 4 || requested == 5) {
    *pBits = 32, *pSequence = requested;
  } else {
    *pBits = 24, *pSequence = requested == 3 ? 3 : 1;
  }
}

int32_t Refuse(DecodeCall& call, int32_t result, int32_t status) {
  *call.pStatus = status;
  return result;
}

// Loads the stream (first strip) or reads the loaded slot; fills the report.
int32_t LoadOrFind(DecodeCall& call) {
  int32_t bits = 0, mcuCount = 0, strips = 0, stripMcus = 0, mcuWidth = 0, mcuHeight = 0;
  DecodeReport& r = call.report;
  // Line position 0 loads the stream again from pJFIF. Any other position depends on an earlier
  // call having loaded it and uses only the id.
  const int32_t rc =
      call.posY == 0
          ? PXJPGWriteJFIF(&call.id, call.pJFIF, call.size, 0, &bits, &r.width, &r.height, &r.xResolution,
                           &r.yResolution, &mcuCount, &strips, &stripMcus, &mcuWidth, &mcuHeight)
          : PXJPGGetJFIFInfo(&call.id, &bits, &r.width, &r.height, &r.xResolution, &r.yResolution, &mcuCount,
                             &strips, &stripMcus, &mcuWidth, &mcuHeight);
  // This is the depth of the stream itself; DecodeStrip replaces it with the depth of the output
  // pixels.
  r.bitsPerPixel = bits;
  return rc;
}

// Steps after the arguments are checked: load, choose the output, check the strip, decode.
int32_t DecodeStrip(DecodeCall& call, bool* pAllocated) {
  const int32_t rc = LoadOrFind(call);
  if (rc != JPGMsg_Ok) return jpgCodeToResult(rc, call.pStatus);
  DecodeReport& r = call.report;
  int32_t sequence = 0;
  // The stream depth divided by 8 is the number of components, so 8 bits select the gray output
  // and 24 the colour output.
  ChooseOutput(r.bitsPerPixel / 8, call.channelSeq, &r.bitsPerPixel, &sequence);
  // Lines are packed without padding: 101 pixels of 24 bits take 303 bytes. The product is formed
  // in 64 bits because the width has not been checked yet.
  r.bytesPerLine = static_cast<int32_t>((static_cast<int64_t>(r.bitsPerPixel) * r.width + 7) / 8);
  if (r.width < 1 || r.width > 65535 || r.height < 1 || r.height > 65535) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Wrong Jpeg calling sequence.\n", PX_WHERE, call.id);
    return Refuse(call, ERR_DATAERROR, SS_PROCESSFAILED);
  }
  // A position below the image is a success without any decoding. The slot stays loaded and the
  // image pointer is left as it was.
  if (call.posY >= r.height) return Refuse(call, 0, SS_SUCCESS);
  int32_t lines = r.height;
  if (call.stripLines > 0 && call.stripLines < r.height) {
    lines = call.stripLines;
    if (lines % 16 != 0 && call.posY + lines < r.height) lines = -1;
  } else if (call.posY != 0) {
    lines = -1;
  }
  if (lines < 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d\n",
            PX_WHERE, call.id, call.posY, call.stripLines);
    return Refuse(call, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // A buffer from the caller is used as it is and must hold lines * bytesPerLine bytes. The last
  // strip still counts as full length, so 32 lines are needed even when only 4 remain.
  if (!*call.pImage) {
    const uint64_t size = static_cast<uint64_t>(lines) * static_cast<uint64_t>(r.bytesPerLine);
    *call.pImage = static_cast<uint8_t*>(jpgAllocOutput(size));
    if (!*call.pImage) {
      JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, MSGOut: %d, Allocate size: %llu\n", PX_WHERE, call.id,
              ERR_LOWMEMORY, static_cast<unsigned long long>(size));
      return Refuse(call, ERR_LOWMEMORY, SS_LOWMEMORY);
    }
    *pAllocated = true;
    // Decoding never writes the fourth byte of a 32-bit pixel: a new buffer hands out zeros there.
    if (r.bitsPerPixel == 32) memset(*call.pImage, 0, size);
  }
  const int32_t strip = PXJPGJpegDecoderStrip(&call.id, *call.pImage, r.bitsPerPixel, sequence, call.posY,
                                              lines, r.bytesPerLine);
  return jpgCodeToResult(strip, call.pStatus);
}

}  // namespace

int32_t jpgDecoder(uint8_t* pbyImageId, const uint8_t* pJFIF, uint8_t** pImage, uint32_t ulJFIFSize,
                   int32_t lPosY, int32_t lStripLines, int32_t lRGBChannelSeq, int32_t* plBitsPerPixel,
                   int32_t* plWidth, int32_t* plHeight, int32_t* plBytesPerLine, int32_t* plXResolution,
                   int32_t* plYResolution, int32_t* pStatus) {
  // The status pointer is tested first, since every later failure is reported through it.
  if (!pStatus) return ERR_BADVALUE;
  if (!pbyImageId) {
    *pStatus = SS_NULLPOINTER;
    return ERR_BADVALUE;
  }
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s In\n", PX_WHERE);
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s ID=%d, ulJFIFSize=%u, lPosY=%d, lStripLines=%d, lRGBChannelSeq=%d\n",
          PX_WHERE, *pbyImageId, ulJFIFSize, lPosY, lStripLines, lRGBChannelSeq);
  DecodeCall call{pbyImageId,  pJFIF,          pImage,  ulJFIFSize,  lPosY,
                  lStripLines, lRGBChannelSeq, pStatus, *pbyImageId, {}};
  bool allocated = false;
  int32_t result;
  // The two resolution outputs are not required, so they are missing from this test and may be
  // null.
  if (!pImage || !pJFIF || !plWidth || !plBitsPerPixel || !plBytesPerLine || !plHeight) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Bad value: pJFIF=%p, pImage=%p\n", PX_WHERE, call.id,
            static_cast<const void*>(pJFIF), static_cast<void*>(pImage));
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Bad value: plBitsPerPixel=%p, plWidth=%p\n", PX_WHERE,
            call.id, static_cast<void*>(plBitsPerPixel), static_cast<void*>(plWidth));
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Bad value: plHeight=%p, plBytesPerLine=%p\n", PX_WHERE,
            call.id, static_cast<void*>(plHeight), static_cast<void*>(plBytesPerLine));
    result = Refuse(call, ERR_BADVALUE, SS_NULLPOINTER);
  } else if (lPosY < 0 || ulJFIFSize == 0 || lStripLines < 0) {
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Bad value: ulJFIFSize=%d, lPosY=%d\n", PX_WHERE, call.id,
            static_cast<int32_t>(ulJFIFSize), lPosY);
    JPG_LOG(kJPGLogError, "[%s:%d] %s Error!!ID=%d, Bad value: lStripLines=%d\n", PX_WHERE, call.id,
            lStripLines);
    result = Refuse(call, ERR_BADVALUE, SS_ILLEGALDATA);
  } else {
    result = DecodeStrip(call, &allocated);
  }
  if (result != 0) {
    if (allocated) {
      FreeMemory(*pImage);
      *pImage = nullptr;
    }
    PXJPGResetJpeg(&call.id);
  }
  // The report is copied out after failures too. It holds zeros when the arguments were refused,
  // and whatever was filled in before the failure otherwise.
  const DecodeReport& r = call.report;
  const int32_t* values[6] = {&r.bitsPerPixel, &r.width,       &r.height,
                              &r.bytesPerLine, &r.xResolution, &r.yResolution};
  int32_t* outputs[6] = {plBitsPerPixel, plWidth, plHeight, plBytesPerLine, plXResolution, plYResolution};
  for (int32_t i = 0; i < 6; ++i)
    if (outputs[i]) *outputs[i] = *values[i];
  *pbyImageId = static_cast<uint8_t>(call.id);
  JPG_LOG(kJPGLogLayer, "[%s:%d] %s MSGOut: %d, Status: %d, ID=%d\n", PX_WHERE, result, *pStatus, call.id);
  return result;
}
