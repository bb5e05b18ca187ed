// The JPEG exports JpegDecoder, JpegEncoder, JpegCrop and JpegCropCont: the parameter record turned
// into the arguments of the codec and of the page crop, their codes into results, and the image
// description written back.
#include <cstdint>
#include <new>

#include "JPGJpegEncoder.h"
#include "JPGJpegLib.h"
#include "JPGPXJpegCrop.h"
#include "PixtrelArea.h"
#include "PixtrelExports.h"
#include "Public.h"

// JpegDecoder's page number for dump names: taken from InImage.CurPages when that is nonzero,
// otherwise counted on from page to page.
uint32_t JpegDebugPageCounter = 0;

namespace {

constexpr uint32_t kLogReset = 0x80000002u;
constexpr uint32_t kLogRecord = 0x80000003u;
// Bit 7 of InImage.ScanMode marks the input as a JPEG stream; the low 7 bits carry the pixel
// layout, which is why this code masks with 0x7F before comparing scan modes.
constexpr uint8_t kJpegInputBit = 0x80;
// Tested in OutImage.OutMode: JpegEncoder hands it to the codec as a flag, JpegCrop passes it
// along with each strip and also needs it for the direct JPEG-to-JPEG crop.
constexpr uint16_t kCompactBit = 0x2000;

// Result and status travel together from the helpers up to the export, which writes the status and
// returns the result at a single exit.
struct Outcome {
  MSGOut result;
  int32_t status;
};

// What a C++ exception leaving the codec becomes: out of memory, or an unknown failure.
Outcome FromException(bool lowMemory) {
  return lowMemory ? Outcome{ERR_LOWMEMORY, SS_LOWMEMORY} : Outcome{ERR_UNKNOWN, SS_ILLEGALDATA};
}

// ---- JpegDecoder ----

// The channel sequence of the decoded pixels from the low 7 bits of OutImage.OutMode.
int32_t DecoderSequence(uint16_t outMode) {
  // OutMode 4, 8 and 16 become 1, 2 and 5, the numbers ChooseEncoderSetting uses for the same
  // layouts. Higher bits such as kCompactBit are masked off first, so 0x2008 still gives 2.
  switch (outMode & 0x7F) {
    case 4:
      return 1;
    case 8:
      return 2;
    case 16:
      return 5;
    default:
      return 0;
  }
}

// Collects what the codec reports apart from the host's record, so a failed decode leaves the
// record's image fields as they were.
struct DecodedImage {
  int32_t bits = 0, width = 0, height = 0, bytesPerLine = 0, xRes = 0, yRes = 0;
};

// Both the input and the output size are set, so the host can pass the same record on to a later
// call that reads InImage.
void WriteBackDecoded(NIDATA* pNi, const DecodedImage& d) {
  NIInImage& in = pNi->InImage;
  in.BitsPerPixel = static_cast<uint8_t>(d.bits);
  in.Pixel = d.width;
  pNi->OutImage.ImageWidth = d.width;
  in.Line = d.height;
  pNi->OutImage.ImageHeight = d.height;
  in.BytesPerLine = d.bytesPerLine;
  in.XRes = static_cast<uint16_t>(d.xRes);
  in.YRes = static_cast<uint16_t>(d.yRes);
  // A 32-bit image takes its layout from OutMode, since the depth alone does not tell RGBX from
  // XRGB. A depth other than 8, 24 or 32 keeps the old Channels and ScanMode, although sizes and
  // resolutions are already written.
  uint8_t channels = 0, mode = 0;
  if (d.bits == 8) channels = 1, mode = 2;
  if (d.bits == 24) channels = 3, mode = 4;
  if (d.bits == 32) channels = 4, mode = static_cast<uint8_t>(pNi->OutImage.OutMode & 0x7F);
  if (channels == 0) return;
  in.Channels = channels;
  // Bit 7 is kept from the host's value: ScanMode 0x80 becomes 0x84 after a 24-bit decode, and
  // 0x00 becomes 0x04.
  in.ScanMode = static_cast<uint8_t>((in.ScanMode & kJpegInputBit) | mode);
}

// The first strip of a page (or a whole page) is dumped as it came.
void DumpDecoderSource(const uint8_t* pSrc, uint32_t size, const NIDATA* pNi) {
  // The counter is read and then advanced. With CurPages 5 followed by two pages with CurPages 0,
  // the dumps are numbered 5, 6 and 7.
  if (pNi->InImage.CurPages != 0) JpegDebugPageCounter = pNi->InImage.CurPages;
  char name[64];
  PXDumpName(name, sizeof name, "PXJpegDecoder", JpegDebugPageCounter, "pSrc.jpg");
  DumpDebugData(1, pSrc, size, name);
  ++JpegDebugPageCounter;
}

// Lines 0 (the whole image) only at PosY 0; otherwise a multiple of 16.
bool StripIsValid(const NIJpeg& jpeg) {
  // For example 32 lines at PosY 64 pass, 24 lines fail at any position, and 0 lines at PosY 16
  // fail.
  if (jpeg.JPEGDecodeLines % 16 != 0) return false;
  return !(jpeg.JPEGDecodeLines == 0 && jpeg.PosY > 0);
}

Outcome DecodeOrRead(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t size, DecodedImage* d) {
  int32_t status = 0;
  MSGOut result;
  // A null ppDes turns the call into a header read: no pixels are decoded and the codec slot in
  // Jpeg.ImageId is not involved.
  if (ppDes) {
    result = jpgDecoder(&pNi->Jpeg.ImageId, pSrc, ppDes, size, pNi->Jpeg.PosY, pNi->Jpeg.JPEGDecodeLines,
                        DecoderSequence(pNi->OutImage.OutMode), &d->bits, &d->width, &d->height,
                        &d->bytesPerLine, &d->xRes, &d->yRes, &status);
  } else {
    result = jpgGetJFIFImageInfo(pSrc, size, &d->bits, &d->width, &d->height, &d->xRes, &d->yRes, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, &status);
    // The header call returns no row length, so the packed one is computed, rounded up to whole
    // bytes: 1001 pixels at 24 bits give (24024 + 7) / 8 = 3003. The 64-bit product keeps a wide
    // image from overflowing before the division.
    d->bytesPerLine = static_cast<int32_t>((static_cast<int64_t>(d->width) * d->bits + 7) / 8);
  }
  return {result, status};
}

Outcome DecoderBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJpegSize) {
  // A null size pointer is let through when pSrc is null too, because the release call needs no
  // size. With pSrc set it stops here, which makes the dereference in the dump condition below
  // valid.
  if (!pNi || (!pulJpegSize && pSrc)) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi=%p, pulJpegSize=%p\n", PX_WHERE,
               static_cast<void*>(pNi), static_cast<void*>(pulJpegSize));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  // Runs ahead of the remaining checks, so a stream that is refused further down has still been
  // dumped. The upper bound matters where unsigned long has 64 bits, since the dump takes a 32-bit
  // size.
  if (pSrc && *pulJpegSize != 0 && pNi->Jpeg.PosY == 0 && *pulJpegSize <= UINT32_MAX)
    DumpDecoderSource(pSrc, static_cast<uint32_t>(*pulJpegSize), pNi);
  // Must stay ahead of the strip and buffer checks: a release then works whatever PosY and
  // JPEGDecodeLines hold and without a size pointer.
  if (!pSrc && !ppDes) {
    LogMessage(kLogReset, "", "", "[%s:%d] %s Reset Jpeg Decoder.\n", PX_WHERE);
    jpgReset(&pNi->Jpeg.ImageId, 0);
    return {0, SS_SUCCESS};
  }
  if (!StripIsValid(pNi->Jpeg)) {
    LogMessage(kPXLogEntry, "", "",
               "[%s:%d] %s Error!!Wrong Jpeg decoding lines: Jpeg.JPEGDecodeLines=0x%d\n", PX_WHERE,
               pNi->Jpeg.JPEGDecodeLines);
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  }
  // Catches what the first check let through: a null pSrc together with a ppDes, with or without a
  // size pointer, and an empty stream.
  if (!pulJpegSize || *pulJpegSize == 0 || !pSrc) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Parameters: pSrc=%p, pulJpegSize=%p\n", PX_WHERE,
               static_cast<const void*>(pSrc), static_cast<void*>(pulJpegSize));
    return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  }
  // The codec counts in 32 bits: a larger stream cannot be passed on truncated.
  if (*pulJpegSize > UINT32_MAX) return {ERR_BADVALUE, SS_ILLEGALDATA};
  DecodedImage d;
  const Outcome o = DecodeOrRead(pSrc, ppDes, pNi, static_cast<uint32_t>(*pulJpegSize), &d);
  // Zero and positive results both count as decoded; a negative one leaves the host's record
  // alone.
  if (o.result >= 0) WriteBackDecoded(pNi, d);
  return o;
}

// Called after the write-back, so on success the logged depth and size are those of the decoded
// image. It also runs after refusals and therefore has to cope with a null pNi or ppDes.
void LogDecoderOut(const uint8_t* const* ppDes, NIDATA* pNi, const Outcome& o) {
  if (!pNi) return;
  const NIInImage& in = pNi->InImage;
  LogMessage(kPXLogEntry, "", "",
             "[%s:%d] %s Out: pNi->InImage.BitsPerPixel=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n",
             PX_WHERE, in.BitsPerPixel, in.Pixel, in.Line);
  if (!ppDes) return;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: *pDes=%p\n", PX_WHERE, static_cast<const void*>(*ppDes));
  // The dump reads InImage.Line rows from *ppDes, so it is limited to a successful decode of a
  // whole image (JPEGDecodeLines 0).
  if (o.result < 0 || !*ppDes || pNi->Jpeg.JPEGDecodeLines != 0) return;
  char name[64];
  PXDumpName(name, sizeof name, "PXJPGDE", in.CurPages, "pDes.tif");
  DumpDebugImage(1, *ppDes, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

// ---- JpegEncoder ----

struct EncoderSetting {
  int32_t quality = 0, sequence = 0;
};

// The quality byte and channel sequence for the image's depth, or the refusal.
bool ChooseEncoderSetting(const NIDATA* pNi, EncoderSetting* s, Outcome* refusal) {
  // The depth decides which compression field counts: Gray for 8 bits, Color for 24 and 32. The
  // field must hold 2, otherwise the refusal is filled in and *s stays untouched.
  const int32_t bits = pNi->InImage.BitsPerPixel;
  if (bits == 8) {
    if (pNi->OutImage.Gray.Compression != 2) {
      LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi->OutImage.Gray.Compression=%d\n",
                 PX_WHERE, pNi->OutImage.Gray.Compression);
      *refusal = {ERR_BADVALUE, SS_MODEUNSUPPORTED};
      return false;
    }
    *s = {pNi->OutImage.Gray.JpegQuality, 0};
    return true;
  }
  if (bits == 24 || bits == 32) {
    if (pNi->OutImage.Color.Compression != 2) {
      LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi->OutImage.Color.Compression=%d\n",
                 PX_WHERE, pNi->OutImage.Color.Compression);
      *refusal = {ERR_BADVALUE, SS_MODEUNSUPPORTED};
      return false;
    }
    // Layout 8 gives sequence 2 and layout 16 gives 5; anything else counts as 1. ScanMode 0x84 is
    // masked to 4 and so yields 1.
    const int32_t mode = pNi->InImage.ScanMode & 0x7F;
    *s = {pNi->OutImage.Color.JpegQuality, mode == 8 ? 2 : mode == 16 ? 5 : 1};
    return true;
  }
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Not supported: pNi->InImage.BitsPerPixel=%d\n", PX_WHERE,
             bits);
  *refusal = {ERR_NOTSUPPORT, SS_NOTSUPPORT};
  return false;
}

void LogEncoderRecord(const NIDATA* pNi) {
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.ScanType=%p, pNi->InImage.ScanMode=%p\n",
             PX_WHERE, reinterpret_cast<void*>(static_cast<uintptr_t>(pNi->InImage.ScanType)),
             reinterpret_cast<void*>(static_cast<uintptr_t>(pNi->InImage.ScanMode)));
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.CurPages=%d\n", PX_WHERE,
             pNi->InImage.CurPages);
}

void DumpEncoderSource(const uint8_t* pSrc, const NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  char name[64];
  PXDumpName(name, sizeof name, "PXJPGEN", in.CurPages, "pSrc.tif");
  DumpDebugImage(1, pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

// Encodes from the record's origin; the size word, output size and OutMode are written whatever
// the codec's result.
Outcome EncodeImage(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJFIFSize) {
  *pulJFIFSize = 0;
  // The size word was cleared just above, so a refusal from here on leaves the host with a size of
  // 0 and not with that of an earlier page.
  EncoderSetting s;
  Outcome refusal{0, 0};
  if (!ChooseEncoderSetting(pNi, &s, &refusal)) return refusal;
  NIInImage& in = pNi->InImage;
  const PXSourceArea area = PXLocateSource(pSrc, in);
  // The codec takes the row distance as a 32-bit int. A larger one is refused, because the cast
  // below would hand over a wrong stride.
  if (area.stride > INT32_MAX) return {ERR_BADVALUE, SS_ILLEGALDATA};
  uint32_t size = 0;
  int32_t status = 0;
  MSGOut result = jpgEncoder(area.origin, ppDes, (pNi->OutImage.OutMode & kCompactBit) ? 1 : 0, s.quality,
                             in.BitsPerPixel, s.sequence, in.Pixel, in.Line,
                             static_cast<int32_t>(area.stride), in.XRes, in.YRes, &size, &status);
  *pulJFIFSize = size;
  pNi->OutImage.ImageWidth = in.Pixel;
  pNi->OutImage.ImageHeight = in.Line;
  // The scan mode and the JPEG bit are added to OutMode, and bits already set there stay: OutMode
  // 0x2004 with ScanMode 4 becomes 0x2084.
  pNi->OutImage.OutMode = static_cast<uint16_t>(pNi->OutImage.OutMode | in.ScanMode | 0x80);
  return {result, status};
}

Outcome EncodeWithSource(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJFIFSize) {
  // The source is dumped and the record logged before the checks, so refused calls leave a trace
  // too.
  DumpEncoderSource(pSrc, pNi);
  LogEncoderRecord(pNi);
  if (!ppDes) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", PX_WHERE,
               static_cast<const void*>(pSrc), static_cast<void*>(ppDes));
    return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  }
  // Modes 0 and 1 are the 1-bit pages, which have no gray or colour samples to encode. Bit 7 is
  // ignored here.
  const int32_t mode = pNi->InImage.ScanMode & 0x7F;
  if (mode == 1 || mode == 0) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi->InImage.ScanMode=%d\n", PX_WHERE,
               mode);
    return {ERR_BADVALUE, SS_MODEUNSUPPORTED};
  }
  return EncodeImage(pSrc, ppDes, pNi, pulJFIFSize);
}

Outcome EncoderBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJFIFSize) {
  // Both pointers are required even for a release: pNi holds the slot id and the size word is read
  // at the end of this function.
  if (!pulJFIFSize || !pNi) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi=%p, pulJFIFSize=%p\n", PX_WHERE,
               static_cast<void*>(pNi), static_cast<void*>(pulJFIFSize));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  Outcome o{0, SS_SUCCESS};
  if (pSrc) {
    o = EncodeWithSource(pSrc, ppDes, pNi, pulJFIFSize);
    // Any nonzero result, positive ones included, goes back unchanged, so the size check below
    // sees nothing but finished calls.
    if (o.result != 0) return o;
  } else {
    LogEncoderRecord(pNi);
    // Without pSrc a ppDes makes the call an encode that lacks its source. The slot is released
    // just when both are null.
    if (ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
    LogMessage(kLogReset, "", "", "[%s:%d] %s Reset Jpeg Encoder.\n", PX_WHERE);
    jpgReset(&pNi->Jpeg.ImageId, 0);
  }
  // An encoding (or reset) that leaves the size word at 0 delivered no stream.
  if (*pulJFIFSize == 0) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Wrong Jpeg size: pulJFIFSize[0]=0x%d", PX_WHERE, 0);
    return {ERR_UNKNOWN, SS_PROCESSFAILED};
  }
  return o;
}

void LogEncoderOut(const uint8_t* const* ppDes, const NIDATA* pNi, const unsigned long* pulJFIFSize) {
  // Called after refusals as well, so each pointer may be null; a missing one is logged as 0.
  const int32_t width = pNi ? pNi->OutImage.ImageWidth : 0;
  const int32_t height = pNi ? pNi->OutImage.ImageHeight : 0;
  LogMessage(kPXLogEntry, "", "",
             "[%s:%d] %s Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d, ulJFIFSize=%ld\n", PX_WHERE,
             width, height, pulJFIFSize ? static_cast<long>(*pulJFIFSize) : 0L);
  if (ppDes)
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: *pDes=%p\n", PX_WHERE, static_cast<const void*>(*ppDes));
}

}  // namespace

MSGOut JpegDecoder(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJpegSize,
                   int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  // Held until after the catch handlers, so an exception from the body cannot leave it locked. An
  // early return added between here and jpgUnlockDecoder would break that. The lock also covers
  // the update of JpegDebugPageCounter.
  jpgLockDecoder();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pulJpegSize=%p\n", PX_WHERE,
             static_cast<const void*>(pSrc), static_cast<void*>(ppDes), static_cast<void*>(pNi),
             static_cast<void*>(pulJpegSize));
  Outcome o{0, 0};
  // No C++ exception may leave the export. Whatever the body had reached, the handlers replace the
  // outcome with an error result and status.
  try {
    o = DecoderBody(pSrc, ppDes, pNi, pulJpegSize);
    LogDecoderOut(ppDes, pNi, o);
  } catch (const std::bad_alloc&) {
    o = FromException(true);
  } catch (...) {
    o = FromException(false);
  }
  if (pStatus) *pStatus = o.status;
  jpgUnlockDecoder();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", PX_WHERE, o.result, o.status);
  return o.result;
}

MSGOut JpegEncoder(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, unsigned long* pulJFIFSize,
                   int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  // Same frame as JpegDecoder: the lock spans the body, its logging and the catch handlers, and is
  // released at the one exit.
  jpgLockEncoder();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pulJFIFSize=%p\n", PX_WHERE,
             static_cast<const void*>(pSrc), static_cast<void*>(ppDes), static_cast<void*>(pNi),
             static_cast<void*>(pulJFIFSize));
  Outcome o{0, 0};
  try {
    o = EncoderBody(pSrc, ppDes, pNi, pulJFIFSize);
    LogEncoderOut(ppDes, pNi, pulJFIFSize);
  } catch (const std::bad_alloc&) {
    o = FromException(true);
  } catch (...) {
    o = FromException(false);
  }
  if (pStatus) *pStatus = o.status;
  jpgUnlockEncoder();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", PX_WHERE, o.result, o.status);
  return o.result;
}

// ---- JpegCrop and JpegCropCont ----

namespace {

// Calls with source data since each slot was last released: JpegCrop's and JpegCropCont's.
int32_t gJpegCropStrips[kJPGCropMaxId + 1];
// Indexed directly by slot id, hence the extra entry for id 0. A count of 1 during an output call
// tells TakeOutput that the page came in that single call. Each export counts separately, so
// strips given to one do not disturb the other's decision.
int32_t gJpegCropContStrips[kJPGCropMaxId + 1];

// The arguments of either crop export in one bundle, so both share the same body. The pointers
// remain the host's; cont tells whether the request fields are used.
struct CropExportCall {
  bool cont;
  const uint8_t* pSrc;
  uint8_t** ppDes;
  NIDATA* pNi;
  uint32_t* pulDesJFIFSize;
  uint32_t ulSrcJFIFSize;
  const uint8_t* pSrcRequest;
  uint32_t ulSrcRequestJFIFSize;
  int32_t lSrcRequestLines;
  int32_t* plDesStripHeight;
  int32_t* strips;  // the export's counters
};

// Releases the slot and its counter.
void ReleaseCropSlot(const CropExportCall& c) {
  // A reference into the host's record, because jpgPXReset is given its address.
  uint8_t& id = c.pNi->Jpeg.ImageId;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Function resets. PXJPGImageId=%d\n", PX_WHERE, id);
  // Cleared before the reset, while id still names the slot. The range check keeps an id above the
  // limit from writing past the counters.
  if (id <= kJPGCropMaxId) c.strips[id] = 0;
  jpgPXReset(&id, 0);
}

// A negative code ends the page: its slot goes back.
PXEngineOutcome EndPage(const CropExportCall& c, PXEngineOutcome o) {
  // Callers write "return EndPage(...)" so that the error passes through unchanged while slot and
  // counter are freed. The host's next page then starts with a count of 0.
  ReleaseCropSlot(c);
  return o;
}

void LogCropRecord(const NIDATA& ni) {
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.ScanType=%p, pNi->InImage.ScanMode=%p\n",
             PX_WHERE, reinterpret_cast<void*>(static_cast<uintptr_t>(ni.InImage.ScanType)),
             reinterpret_cast<void*>(static_cast<uintptr_t>(ni.InImage.ScanMode)));
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.CurPages=%d\n", PX_WHERE, ni.InImage.CurPages);
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->OutImage.OutMode=%p\n", PX_WHERE,
             reinterpret_cast<void*>(static_cast<uintptr_t>(ni.OutImage.OutMode)));
}

// The strip the call brings, added to the slot: a JFIF stream, or raw lines from the area's origin.
PXEngineOutcome AddStrip(const CropExportCall& c, int32_t side, bool jpegOut, uint8_t quality) {
  NIDATA& ni = *c.pNi;
  const NIInImage& in = ni.InImage;
  const bool jpegIn = (in.ScanMode & kJpegInputBit) != 0;
  const int32_t compact = (ni.OutImage.OutMode & kCompactBit) ? 1 : 0;
  const uint8_t* from = c.pSrc;
  int64_t stride = in.BytesPerLine;
  // 8-bit pages use sequence 0. Colour starts at 1 and is refined below for raw lines, whose
  // layout the scan mode tells.
  int32_t sequence = in.BitsPerPixel == 8 ? 0 : 1;
  // Origin and stride apply to raw lines alone; a JPEG strip is handed over from its first byte.
  if (!jpegIn) {
    const PXSourceArea area = PXLocateSource(c.pSrc, in);
    from = area.origin, stride = area.stride;
    if (in.BitsPerPixel != 8) sequence = area.channelSequence == 0 ? 1 : area.channelSequence;
    if (stride > INT32_MAX) return {ERR_BADVALUE, SS_ILLEGALDATA};
  }
  int32_t status = 0;
  // The id goes in by address because the strip may end up in another slot; CropExportBody
  // compares it afterwards to move the counter.
  const int32_t result = jpgPXSetInput(&ni.Jpeg.ImageId, side, jpegIn ? 1 : 0, 0, compact, jpegOut ? 1 : 0,
                                       quality, from, c.ulSrcJFIFSize, in.BitsPerPixel, sequence, in.Pixel,
                                       in.Line, static_cast<int32_t>(stride), in.XRes, in.YRes, &status);
  return {result, status};
}

// The output of the call: the whole page cropped at once when it came in this one call, else the
// next strip of the page in the slot.
PXEngineOutcome TakeOutput(const CropExportCall& c, int32_t side, bool jpegOut, uint8_t quality,
                           bool* released) {
  NIDATA& ni = *c.pNi;
  int32_t status = 0;
  int32_t result = 0;
  // Tells the slot that no further input follows before output is asked for. Any nonzero result
  // ends the call here.
  if (ni.Jpeg.ImageId >= 1 && ni.Jpeg.ImageId <= kJPGCropMaxId) {
    result = jpgPXFinishInput(&ni.Jpeg.ImageId, side, jpegOut ? 1 : 0, quality, &status);
    if (result != 0) return {result, status};
  }
  // JpegCrop has no following page to borrow lines from, so it passes an empty request.
  const int32_t cont = c.cont ? 1 : 0;
  const uint8_t* request = c.cont ? c.pSrcRequest : nullptr;
  const uint32_t requestSize = c.cont ? c.ulSrcRequestJFIFSize : 0;
  const int32_t requestLines = c.cont ? c.lSrcRequestLines : 0;
  // A count of 1 with pSrc present means this call brought the entire page. CropExportBody then
  // left it out of the slot, so it is cropped straight from pSrc. After earlier strips, or with
  // pSrc null, the output comes from the slot.
  if (c.pSrc && ni.Jpeg.ImageId <= kJPGCropMaxId && c.strips[ni.Jpeg.ImageId] == 1) {
    const bool jpegIn = (ni.InImage.ScanMode & kJpegInputBit) != 0;
    // Set when input and output are both JPEG and kCompactBit is on; a raw side on either end
    // turns it off.
    const int32_t direct = jpegOut && jpegIn && (ni.OutImage.OutMode & kCompactBit) ? 1 : 0;
    result = jpgPXJpegCrop(cont, direct, c.pSrc, c.ulSrcJFIFSize, request, requestSize, requestLines, c.ppDes,
                           c.pulDesJFIFSize, &ni, &status);
    if (result == 0) {
      // The whole page comes out at once, so its full height is the strip height.
      if (c.plDesStripHeight) *c.plDesStripHeight = ni.OutImage.ImageHeight;
      // The slot is freed here and the caller is told through *released, so that it does not
      // release a second time.
      ReleaseCropSlot(c);
      *released = true;
    }
    return {result, status};
  }
  // Starts at 0 and is reported even when the crop fails, so the host never reads a leftover
  // height from this path.
  int32_t stripHeight = 0;
  result = jpgPXJpegCropStrip(cont, request, requestSize, requestLines, c.ppDes, c.pulDesJFIFSize,
                              &stripHeight, &ni, &status);
  if (c.plDesStripHeight) *c.plDesStripHeight = stripHeight;
  return {result, status};
}

PXEngineOutcome CropExportBody(const CropExportCall& c) {
  NIDATA& ni = *c.pNi;
  LogCropRecord(ni);
  // A JpegCropCont id above 8 has no strip counter: refused before any counter is touched.
  if (c.cont && ni.Jpeg.ImageId > kJPGCropMaxId) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal image Id: byId=%d\n", PX_WHERE,
               ni.Jpeg.ImageId);
    return {ERR_UNKNOWN, SS_PROCESSFAILED};
  }
  const bool crop = ni.CropFlags != 0 || ni.MultiCropMode != 0;
  const uint8_t scanType = ni.InImage.ScanType;
  // ScanType 3 is side 1. With ScanType 2 the sides alternate by page number: page 1 is side 0,
  // page 2 side 1, page 3 side 0. Other types are side 0.
  const int32_t side = scanType == 3 || (scanType == 2 && ni.InImage.CurPages % 2 == 0) ? 1 : 0;
  // The scan type matters just for cropping; with CropFlags and MultiCropMode both 0 any value
  // passes.
  if (crop && (scanType < 1 || scanType > 3)) return EndPage(c, {ERR_NOTSUPPORT, SS_ILLEGALDATA});
  const int32_t bits = ni.InImage.BitsPerPixel;
  // JPEG output needs compression 2 in the field that belongs to the depth. Otherwise the output
  // is raw and the quality stays 0.
  bool jpegOut = false;
  uint8_t quality = 0;
  if (bits == 8 && ni.OutImage.Gray.Compression == 2) jpegOut = true, quality = ni.OutImage.Gray.JpegQuality;
  if ((bits == 24 || bits == 32) && ni.OutImage.Color.Compression == 2)
    jpegOut = true, quality = ni.OutImage.Color.JpegQuality;
  // Cleared early, so a call that merely adds a strip reports a size and height of 0.
  if (c.pulDesJFIFSize) *c.pulDesJFIFSize = 0;
  if (c.plDesStripHeight) *c.plDesStripHeight = 0;
  // Has to come before the slot assignment, or a release with id 0 would first take a slot.
  if (!c.pSrc && !c.ppDes) {
    ReleaseCropSlot(c);
    return {0, SS_SUCCESS};
  }
  const uint8_t id = ni.Jpeg.ImageId;
  // The new id is written into the host's record. The host must pass it back in the following
  // calls, since the page's strips and count hang on it.
  if (id == 0 || id > kJPGCropMaxId) {
    int32_t status = 0;
    const int32_t result = jpgPXAssignedImageId(&ni.Jpeg.ImageId, &status);
    if (result != 0) return EndPage(c, {result, status});
  }
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s PXJPGImageId, ptr=%p, Id=%d\n", PX_WHERE,
             static_cast<void*>(&ni.Jpeg.ImageId), ni.Jpeg.ImageId);
  if (c.pSrc) {
    // Remembered because AddStrip can change the id in the record.
    const uint8_t before = ni.Jpeg.ImageId;
    const int32_t count = ++c.strips[before];
    // A first strip that comes with ppDes is a whole page and skips the slot. Example: two calls
    // without ppDes and a third with it give counts 1, 2 and 3; each strip is added, and the third
    // call also fetches output.
    if (count != 1 || !c.ppDes) {
      const PXEngineOutcome o = AddStrip(c, side, jpegOut, quality);
      if (o.result < 0) return EndPage(c, o);
      // A raw page held as JPEG from now on may have moved to another slot: its count goes along.
      if (ni.Jpeg.ImageId != before && ni.Jpeg.ImageId <= kJPGCropMaxId) {
        // If a page moves from slot 2 to slot 5 at its first strip, entry 5 becomes 1 and entry 2
        // becomes 0. Without this the next strip would count as 1 again and, with ppDes, be
        // cropped as a whole page.
        c.strips[ni.Jpeg.ImageId] = count;
        c.strips[before] = 0;
      }
    }
  }
  // Strip stored and nothing to hand out yet: the slot stays taken for the next call.
  if (!c.ppDes) return {0, SS_SUCCESS};
  bool released = false;
  const PXEngineOutcome o = TakeOutput(c, side, jpegOut, quality, &released);
  if (o.result < 0) return EndPage(c, o);
  // Every status but "more strips follow" ends the page (also one that the projection crop made).
  if (o.result == 0 && o.status != SS_MORESTRIPS && !released) ReleaseCropSlot(c);
  // With SS_MORESTRIPS the slot is still held here, so the host can call again with pSrc null for
  // the next strip.
  return o;
}

// Shared frame of both crop exports. The name is passed in so that the log shows the export and
// not this function.
MSGOut RunCropExport(const char* name, const CropExportCall& c, int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "",
             "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pulDesJFIFSize=%p, pStatus=%p, ulSrcJFIFSize=%u, "
             "pSrcRequest=%p, plDesStripHeight=%p\n",
             __FILE_NAME__, __LINE__, name, static_cast<const void*>(c.pSrc), static_cast<void*>(c.ppDes),
             static_cast<void*>(c.pNi), static_cast<void*>(c.pulDesJFIFSize), static_cast<void*>(pStatus),
             c.ulSrcJFIFSize, static_cast<const void*>(c.pSrcRequest),
             static_cast<void*>(c.plDesStripHeight));
  // Also the answer to a null pNi: result 0 and success, with no slot or counter touched, since
  // the slot id lives in the record.
  PXEngineOutcome o{0, SS_SUCCESS};
  if (!c.pNi) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Reset both side.\n", __FILE_NAME__, __LINE__, name);
  } else {
    // Given the same two statuses that FromException uses for the codec exports: one for lack of
    // memory, one for other failures.
    o = PXGuardedCall<PXEngineOutcome>([&] { return CropExportBody(c); }, SS_LOWMEMORY, SS_ILLEGALDATA);
  }
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", __FILE_NAME__, __LINE__, name,
             o.result, o.status);
  return o.result;
}

}  // namespace

MSGOut JpegCrop(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulDesJFIFSize, int32_t* pStatus,
                uint32_t ulSrcJFIFSize, int32_t* plDesStripHeight) {
  // Filled by position, so the order must follow the fields of CropExportCall. The request
  // pointer, size and line count are null, 0 and 0.
  const CropExportCall c{false,          pSrc,    ppDes, pNi, pulDesJFIFSize,
                         ulSrcJFIFSize,  nullptr, 0,     0,   plDesStripHeight,
                         gJpegCropStrips};
  return RunCropExport(__func__, c, pStatus);
}

MSGOut JpegCropCont(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, uint32_t* pulDesJFIFSize,
                    int32_t* pStatus, uint32_t ulSrcJFIFSize, const uint8_t* pSrcRequest,
                    uint32_t ulSrcRequestJFIFSize, int32_t lSrcRequestLines, int32_t* plDesStripHeight) {
  // Also by position. It differs from JpegCrop in the cont flag, the three request values and its
  // own counter array.
  const CropExportCall c{true,
                         pSrc,
                         ppDes,
                         pNi,
                         pulDesJFIFSize,
                         ulSrcJFIFSize,
                         pSrcRequest,
                         ulSrcRequestJFIFSize,
                         lSrcRequestLines,
                         plDesStripHeight,
                         gJpegCropContStrips};
  return RunCropExport(__func__, c, pStatus);
}
