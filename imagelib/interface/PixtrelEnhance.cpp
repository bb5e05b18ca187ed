// The enhancement exports: DoFilter, which blurs or sharpens gray and colour pages,
// BackgroundProcess, which cleans their background, and DoDespeckle, which cleans small black
// specks from 1-bit pages.
#include "PixtrelEnhance.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "BGPBackgroundProcessing.h"
#include "Despeckle.h"
#include "FFilter.h"
#include "PixtrelArea.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// A 1-bit page has scan mode 0 or 1; the whole byte is compared, so a JPEG-input bit refuses it.
constexpr uint8_t kFirstNonBWScanMode = 2;
// The engine code of a format that is not supported; RemoveSpeckles does not return it today.
constexpr int32_t kDespeckleUnsupported = -3;

// The record is checked before anything reads it, and each refusal returns before RemoveSpeckles
// runs, so a refused call leaves OutImage as it was. Once the engine has run, the geometry is
// filled in even when its code means failure: a page 2550 pixels wide gets a row length of (2550 +
// 7) / 8 = 319 bytes.
PXEngineOutcome DespeckleBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  if (!pNi) return {ERR_BADVALUE, SS_NULLPOINTER};
  // The engine writes its output pointer through ppDes: without it there is no output buffer.
  if (!pSrc || !ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  NIInImage& in = pNi->InImage;
  if (in.ScanMode >= kFirstNonBWScanMode) return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  // The code is held back and translated only at the end, because the output fields must be
  // written first whatever it says. DespeckleInvert may hold any nonzero value; the engine is
  // handed exactly 0 or 1.
  const int32_t code =
      RemoveSpeckles(pSrc, ppDes, static_cast<uint32_t>(in.Pixel), static_cast<uint32_t>(in.Line),
                     pNi->DespeckleSize, pNi->DespeckleSize2, 'b', pNi->DespeckleInvert ? 1 : 0);
  // The output's layout is written back whatever the engine's result; the row length is formed
  // in the 16 bits of its field.
  pNi->OutImage.BW.BytesPerLine =
      static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint16_t>(in.Pixel) + 7) / 8);
  pNi->OutImage.ImageHeight = in.Line;
  pNi->OutImage.ImageWidth = in.Pixel;
  return PXTranslateDespeckleCode(code);
}

// ---- DoFilter ----

// DoFilter's log lines name it from its helpers too.
#define FILTER_WHERE __FILE_NAME__, __LINE__, "DoFilter"
constexpr uint32_t kLogRecord = 0x80000003u;
// The FilterType values that RunFilterEngine acts on; any other value runs no engine and still
// counts as success.
constexpr uint8_t kFilterBlur = 1, kFilterSharpen = 2, kFilterUnsharpMask = 3;

// The host's page, dumped with the stride the engine reads it by.
void DumpFilterSource(const uint8_t* pSrc, const NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  // Only the stride is taken from the located area. The dump starts at pSrc, not at area.origin,
  // and a stride too large for 32 bits is passed as 0 instead of being cut short.
  const int64_t stride = PXLocateSource(pSrc, in).stride;
  char name[64];
  PXDumpName(name, sizeof name, "PXF", in.CurPages, "pSrc.tif");
  DumpDebugImage(1, pSrc, in.Pixel, in.Line, stride > INT32_MAX ? 0 : static_cast<int32_t>(stride),
                 in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

void DumpFilterOutput(const uint8_t* out, const NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  // The filtered page is dumped as packed rows, whatever the source stride was: 101 pixels of 24
  // bits give (2424 + 7) / 8 = 303 bytes. The product is formed in 64 bits so that a wide page
  // cannot overflow before the range test below.
  const int64_t packed = (int64_t{in.Pixel} * in.BitsPerPixel + 7) / 8;
  char name[64];
  PXDumpName(name, sizeof name, "PXF", in.CurPages, "pDes.tif");
  DumpDebugImage(1, out, in.Pixel, in.Line, packed > INT32_MAX ? 0 : static_cast<int32_t>(packed),
                 in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

// The checks of the buffers and the scan mode; {0, 0} when the filter may run.
PXEngineOutcome FilterRefusal(const uint8_t* pSrc, uint8_t** ppDes, const NIDATA* pNi) {
  // pNi is not tested here; FilterBody must have refused a null record before this call.
  if (!ppDes || !pSrc) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, pDes=%p\n",
               FILTER_WHERE, static_cast<const void*>(pSrc), static_cast<void*>(ppDes));
    return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  }
  // The top bit is dropped before the test, unlike in DespeckleBody: 0x82 counts as mode 2 and
  // passes, while 0x81 counts as mode 1 and is refused.
  const int32_t mode = pNi->InImage.ScanMode & 0x7F;
  if (mode == 0 || mode == 1) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi->InImage.ScanMode=%d\n", FILTER_WHERE,
               mode);
    return {ERR_BADVALUE, SS_MODEUNSUPPORTED};
  }
  return {0, SS_SUCCESS};
}

// The engine that FilterType names, on the record's area; other types do nothing.
PXEngineOutcome RunFilterEngine(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  const PXSourceArea area = PXLocateSource(pSrc, in);
  // A level above the engines' maximum is lowered to it, not refused.
  const uint8_t level = pNi->FilterLevel > kFMaxLevel ? kFMaxLevel : pNi->FilterLevel;
  // The engines take a 32-bit stride.
  if (area.stride > INT32_MAX) return {ERR_BADVALUE, SS_ILLEGALDATA};
  const int32_t stride = static_cast<int32_t>(area.stride);
  // Both values start as success because the default case below sets neither. An unknown
  // FilterType therefore returns {0, SS_SUCCESS} and leaves *ppDes as the caller set it.
  int32_t status = SS_SUCCESS;
  MSGOut result = 0;
  switch (pNi->FilterType) {
    case kFilterBlur:
      result = fBlur(area.origin, ppDes, in.BitsPerPixel, area.channelSequence, in.Pixel, in.Line, stride,
                     in.XRes, in.YRes, level, &status);
      break;
    case kFilterSharpen:
      result = fSharpen(area.origin, ppDes, in.BitsPerPixel, area.channelSequence, in.Pixel, in.Line, stride,
                        in.XRes, in.YRes, level, &status);
      break;
    case kFilterUnsharpMask:
      result = fUnsharpMask(area.origin, ppDes, in.BitsPerPixel, area.channelSequence, in.Pixel, in.Line,
                            stride, in.XRes, in.YRes, level, &status);
      break;
    default:
      break;
  }
  return {result, status};
}

// Only a null record returns early. Every later refusal is carried in the outcome down to the
// closing log lines, so the host's log shows the output size and pointer for failed calls too.
PXEngineOutcome FilterBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  if (!pNi) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi=%p\n", FILTER_WHERE,
               static_cast<void*>(pNi));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  NIInImage& in = pNi->InImage;
  // This runs ahead of FilterRefusal, so it needs its own null test, and a page whose scan mode is
  // refused afterwards has already been handed to the dump.
  if (pSrc) DumpFilterSource(pSrc, pNi);
  // The two bytes are printed as pointers, passed as pointers.
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.ScanType=%p, pNi->InImage.ScanMode=%p\n",
             FILTER_WHERE, reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanType)),
             reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanMode)));
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.CurPages=%d\n", FILTER_WHERE, in.CurPages);
  PXEngineOutcome o = FilterRefusal(pSrc, ppDes, pNi);
  // The size is written whenever the engine step was entered, even if that step failed. After a
  // refusal OutImage keeps its earlier size, and that is what the next log line prints.
  if (o.result == 0) {
    o = RunFilterEngine(pSrc, ppDes, pNi);
    pNi->OutImage.ImageWidth = in.Pixel;
    pNi->OutImage.ImageHeight = in.Line;
  }
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
             FILTER_WHERE, pNi->OutImage.ImageWidth, pNi->OutImage.ImageHeight);
  // FilterRefusal's outcome reaches this point as well, so ppDes can still be null here.
  if (ppDes) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: *pDes=%p\n", FILTER_WHERE, static_cast<void*>(*ppDes));
    if (o.result >= 0 && *ppDes) DumpFilterOutput(*ppDes, pNi);
  }
  return o;
}

// ---- BackgroundProcess ----

#define BGP_EXPORT_WHERE __FILE_NAME__, __LINE__, "BackgroundProcess"
// Values of the two bits 0x30 in BackgroundFlags: mixed is both bits together, and neither bit set
// means that no type was chosen.
constexpr uint8_t kTypeText = 0x10, kTypeMixed = 0x30, kTypePhoto = 0x20;
constexpr uint8_t kBackgroundThreshold = 80;
constexpr int32_t kBackgroundRegion = 100;

// The clamp to 0..20 comes before the narrowing: a plain cast would turn -1 into 255, the opposite
// end of the scale.
inline uint8_t Sensitivity(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 20 ? 20 : v); }

// The mode class of the flags: 2 remove, 3 remove all, 4 remove all painted with the paper, 1 keep.
int32_t ModeClass(uint8_t flags) {
  // Only bits 0x80, 0x40 and 0x02 count, and they must match a case exactly. Flags 0xD1 reduce to
  // 0xC0 and give 3, while 0x42 or 0x80 alone match nothing and fall back to 1.
  switch (flags & 0xC2) {
    case 0x40:
      return 2;
    case 0xC0:
      return 3;
    case 0xC2:
      return 4;
    default:
      return 1;
  }
}

// Serves both the source and the result; the caller supplies the stride, since width, height and
// depth come from the input record in both cases.
void DumpBackgroundImage(const uint8_t* pixels, const NIDATA* pNi, int64_t stride, const char* role) {
  const NIInImage& in = pNi->InImage;
  char name[64];
  PXDumpName(name, sizeof name, "PXBGP", in.CurPages, role);
  DumpDebugImage(1, pixels, in.Pixel, in.Line, stride > INT32_MAX ? 0 : static_cast<int32_t>(stride),
                 in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

void LogDocumentType(int32_t type) {
  // Type 0 takes the last line, and so does every page at level 0, where PXBackgroundSettingsOf
  // leaves documentType at 0 even if the type bits are set.
  const char* line = type == kTypeText    ? "[%s:%d] %s In: Document Type = BGPDOCTYPETEXT, Quality.\n"
                     : type == kTypeMixed ? "[%s:%d] %s In: Document Type = BGPDOCTYPEMIXED, Quality.\n"
                     : type == kTypePhoto ? "[%s:%d] %s In: Document Type = BGPDOCTYPEPHOTO, Quality.\n"
                                          : "[%s:%d] %s In: Document Type = Auto Detect Fix Threshold.\n";
  LogMessage(kLogRecord, "", "", line, BGP_EXPORT_WHERE);
}

PXEngineOutcome BackgroundBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  if (!pNi) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi=%p\n", BGP_EXPORT_WHERE,
               static_cast<void*>(pNi));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  NIInImage& in = pNi->InImage;
  if (pSrc) DumpBackgroundImage(pSrc, pNi, PXLocateSource(pSrc, in).stride, "pSrc.tif");
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.ScanType=%p, pNi->InImage.ScanMode=%p\n",
             BGP_EXPORT_WHERE, reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanType)),
             reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanMode)));
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.CurPages=%d\n", BGP_EXPORT_WHERE, in.CurPages);
  // From here on refusals are stored in o instead of being returned, so that the output pointer is
  // still logged at the end.
  PXEngineOutcome o{0, SS_SUCCESS};
  const int32_t mode = in.ScanMode & 0x7F;
  if (!ppDes || !pSrc) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p, pDes=%p\n",
               BGP_EXPORT_WHERE, static_cast<const void*>(pSrc), static_cast<void*>(ppDes));
    o = {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  } else if (mode == 0 || mode == 1) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi->InImage.ScanMode=0x%d\n",
               BGP_EXPORT_WHERE, mode);
    o = {ERR_BADVALUE, SS_MODEUNSUPPORTED};
  } else {
    const PXBackgroundSettings b = PXBackgroundSettingsOf(pNi->BackgroundFlags, pNi->FilterLevel);
    LogDocumentType(b.documentType);
    // The pixel depth, not the scan mode, picks the member of OutImage to read the fill from. A
    // gray page has one value, which is repeated for all three channels.
    const bool gray = in.BitsPerPixel == 8;
    const uint8_t fillR = gray ? pNi->OutImage.Gray.BackgroundColor : pNi->OutImage.Color.BackgroundR;
    const uint8_t fillG = gray ? pNi->OutImage.Gray.BackgroundColor : pNi->OutImage.Color.BackgroundG;
    const uint8_t fillB = gray ? pNi->OutImage.Gray.BackgroundColor : pNi->OutImage.Color.BackgroundB;
    const PXSourceArea area = PXLocateSource(pSrc, in);
    // The engine takes a 32-bit stride.
    if (area.stride > INT32_MAX) {
      o = {ERR_BADVALUE, SS_ILLEGALDATA};
    } else {
      // The engine reports twice, by its return value and through o.status, and both go back to
      // the host untranslated.
      o.result = bgpBackgroundProcess(
          area.origin, ppDes, in.BitsPerPixel, area.channelSequence, in.Pixel, in.Line,
          static_cast<int32_t>(area.stride), in.XRes, in.YRes, b.lMode, b.lDoRemoveAll, b.lPadWithBG,
          b.lDisableHatchRemoval, b.lPerformanceMode, kBackgroundThreshold, kBackgroundRegion,
          b.byForegroundSensitivity, b.byBackgroundSensitivity, fillR, fillG, fillB, &o.status);
    }
    // Written also when the stride was refused or the engine failed, but not after the buffer and
    // scan-mode refusals above.
    pNi->OutImage.ImageWidth = in.Pixel;
    pNi->OutImage.ImageHeight = in.Line;
  }
  if (ppDes) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: *pDes=%p\n", BGP_EXPORT_WHERE,
               static_cast<void*>(*ppDes));
    if (o.result >= 0 && *ppDes)
      DumpBackgroundImage(*ppDes, pNi, PXLocateSource(*ppDes, in).stride, "pDes.tif");
  }
  return o;
}

}  // namespace

// Turns the flag byte and the level into engine settings, using nothing but its two arguments.
// Levels 2 and up take the first branch and return there; levels 0 and 1 share the code after it.
// The structure starts zeroed, so a field that a branch does not set is 0.
PXBackgroundSettings PXBackgroundSettingsOf(uint8_t flags, uint8_t level) {
  const int32_t modeClass = ModeClass(flags);
  const int32_t type = flags & 0x30;
  PXBackgroundSettings s{};
  s.lMode = 1;
  if (level >= 2) {
    // Mode 0 arises only here, for class 1 (keep) at level 2 or higher; every other combination
    // runs with mode 1.
    s.lMode = modeClass == 1 ? 0 : 1;
    // Classes 3 and 4 give 1, or 2 at exactly level 4; a level of 5 goes back to 1.
    s.lDoRemoveAll = modeClass >= 3 ? (level == 4 ? 2 : 1) : 0;
    s.lPadWithBG = modeClass == 4 ? 1 : 0;
    // Set only for class 1 with the lowest flag bit clear; in the other classes that bit has no
    // effect.
    s.lDisableHatchRemoval = modeClass == 1 && !(flags & 1) ? 1 : 0;
    int32_t fg = type == kTypeText ? 16 : type == kTypePhoto ? 12 : 14;
    if (modeClass >= 3 && level == 4) fg = std::min(fg + 2, 20);
    // The background sensitivity grows by 4 per level, with an addition for the document type.
    // Flags 0x50 (class 2, text) at level 3 give 12 - 2 + 2 = 12, then 12 - 5 = 7 because lMode is
    // 1. Class 1 with photo at level 4 gives 14 + 6 = 20 and keeps it, as lMode is 0.
    const int32_t v = 4 * level - 2 + (type == kTypeText ? 2 : type == kTypePhoto ? 6 : 3);
    s.byForegroundSensitivity = static_cast<uint8_t>(fg);
    s.byBackgroundSensitivity = Sensitivity(s.lMode == 0 ? v : v - 5);
    s.lPerformanceMode = type == 0 ? 2 : 0;
    s.documentType = type;
    return s;
  }
  s.lDoRemoveAll = modeClass == 2 ? 0 : 1;
  // At levels 0 and 1, classes 1 and 4 end up with the same remove-all and padding values; only
  // the foreground base below, 10 against 14, tells them apart.
  s.lPadWithBG = modeClass == 1 || modeClass == 4 ? 1 : 0;
  const int32_t base = modeClass == 1 ? 10 : 14;
  if (level == 1) {
    const int32_t fg = base + (type == kTypeText ? 2 : type == kTypePhoto ? -2 : 0);
    // After the subtraction of 5 below, text gives -1, which is clamped to 0, photo gives 3 and
    // the rest give 0.
    const int32_t v = type == kTypeText ? 4 : type == kTypePhoto ? 8 : 5;
    s.byForegroundSensitivity = static_cast<uint8_t>(fg);
    s.byBackgroundSensitivity = Sensitivity(v - 5);
    s.lPerformanceMode = type == 0 ? 2 : 0;
    s.documentType = type;
  } else {
    // Level 0 ignores the type bits: the background sensitivity and documentType stay 0, and the
    // performance mode is 2 as for a page without a type.
    s.byForegroundSensitivity = static_cast<uint8_t>(base);
    s.lPerformanceMode = 2;
  }
  return s;
}

// Every code without a case counts as success, so a new engine error needs its own case here or
// the host will be told that the page was cleaned.
PXEngineOutcome PXTranslateDespeckleCode(int32_t engineCode) {
  switch (engineCode) {
    case kDespeckleNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case kDespeckleUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    case kDespeckleBadMode:
      return {ERR_DATAERROR, SS_ILLEGALDATA};
    default:
      return {0, SS_SUCCESS};
  }
}

MSGOut DoFilter(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p\n", FILTER_WHERE,
             static_cast<const void*>(pSrc), static_cast<void*>(ppDes), static_cast<void*>(pNi));
  const PXEngineOutcome o = PXGuardedCall<PXEngineOutcome>([&] { return FilterBody(pSrc, ppDes, pNi); },
                                                           SS_LOWMEMORY, SS_ILLEGALDATA);
  // pStatus is optional; without it the host still gets the result, but not the reason.
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", FILTER_WHERE, o.result, o.status);
  return o.result;
}

MSGOut BackgroundProcess(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/,
                         int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", BGP_EXPORT_WHERE);
  // Paired with bgpReset below. BackgroundBody hands its refusals back as values, so they all pass
  // through that reset; a return added between the two calls would leave the module marked as
  // running.
  bgpSetRunning();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p\n", BGP_EXPORT_WHERE,
             static_cast<const void*>(pSrc), static_cast<void*>(ppDes), static_cast<void*>(pNi));
  const PXEngineOutcome o = PXGuardedCall<PXEngineOutcome>([&] { return BackgroundBody(pSrc, ppDes, pNi); },
                                                           SS_LOWMEMORY, SS_ILLEGALDATA);
  if (pStatus) *pStatus = o.status;
  bgpReset();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", BGP_EXPORT_WHERE, o.result,
             o.status);
  return o.result;
}

MSGOut DoDespeckle(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(1, "", "", "[%s:%d] %s DoDespeckle in\n", PX_WHERE);
  // DespeckleBody logs none of its refusals and the closing line carries no result, so the return
  // value and *pStatus are the only places where this export reports them.
  const PXEngineOutcome o = PXGuardedCall<PXEngineOutcome>([&] { return DespeckleBody(pSrc, ppDes, pNi); },
                                                           SS_LOWMEMORY, SS_ILLEGALDATA);
  if (pStatus) *pStatus = o.status;
  LogMessage(1, "", "", "[%s:%d] %s DoDespeckle out\n", PX_WHERE);
  return o.result;
}
