// The crop-and-deskew entry points: argument checks, the page's records, the engine call through
// gCDCEngineEntries, the translation of module codes, the busy lock, the mode flags and resets.
#include "CDCCropDeskewCont.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "CDCCropDeskewContLib.h"
#include "CDCInfoSettings.h"

namespace {

// ---- Results ----

struct CallOutcome {
  // The value the public call returns: 0 for a completed call, including one that yields no
  // output, otherwise an ERR_ code. The callers test it to decide whether the output is dropped.
  int32_t result;
  // The finer reason, an SS_ code written through pStatus. A result of 0 with SS_NOOUTPUT differs
  // from a plain success only here.
  int32_t status;
  bool reset;  // the engine is reset before the call returns
};

// A failed check: its line, and the result and status it gives.
CallOutcome Refuse(const char* file, int line, const char* function, int32_t result, int32_t status) {
  CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters.\n", file, line, function);
  return {result, status, false};
}
// CDC_WHERE supplies the first three arguments of Refuse (file, line, function), so this has to be
// a macro: as a function it would log its own line for each refusal instead of that of the failed
// check.
#define CDC_REFUSE(fn, result, status) Refuse(CDC_WHERE(fn), (result), (status))

// The names the helpers' lines speak for.
constexpr char kFirstCall[] = "cdcCropDeskewCont";
constexpr char kReadCall[] = "cdcReadImage";
constexpr char kEdgeCall[] = "cdcEdgeClean";

// Strict: 2 or -1 is refused, not read as set. Arguments that CheckFirstCall doesn't pass through
// here, such as nIsPageMode, count as set on a nonzero value in FirstCallFlags.
bool IsFlag(int32_t v) { return v == 0 || v == 1; }
bool IsDepth(int32_t bits) { return bits == 8 || bits == 24 || bits == 32; }

// Too few bytes per line for width pixels of bits each.
bool ShortStride(int32_t bytesPerLine, int32_t width, int32_t bits) {
  // The product is formed in 64 bits because width times 32 can overflow an int32_t. Bits round up
  // to whole bytes: 100 pixels of 24 bits need 300 bytes, so 299 is short and 300 passes. With a
  // width of at least 1, a zero or negative line length is short as well.
  return bytesPerLine < (static_cast<int64_t>(width) * bits + 7) / 8;
}

void ResetEngine(const char* file, int line, const char* function) {
  CDC_LOG(kCdcLogError, "[%s:%d] %s Reset CDC function.\n", file, line, function);
  PXResetCDC();
}

// The end of both calls of a page: the status, the mode flags cleared, the result logged.
int32_t Finish(const char* file, int line, const char* function, const CallOutcome& outcome,
               int32_t* pStatus) {
  // Both public calls also end here when the caller gave no pStatus; then just the result is
  // logged and returned.
  if (pStatus) {
    *pStatus = outcome.status;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *pStatus=%d\n", file, line, function, outcome.status);
  }
  // Both modes last for one call. FirstCallFlags has merged them into the page's flags by now, and
  // a refused call uses them up as well, so a mode has to be set again before the next first call.
  gCDCEngine.nSwitchBgMode = 0;
  gCDCEngine.nCDCPageMode = 0;
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s MSGOut: %d\n", file, line, function, outcome.result);
  return outcome.result;
}

// ---- The first call ----

// The first call's arguments, gathered once they are logged.
struct FirstCall {
  // cdcCropDeskewCont fills this struct by position. Most neighbours share one type, so a field
  // moved or inserted here without the same change in that initializer still compiles and silently
  // swaps arguments.
  uint16_t wVID, wPID;
  uint8_t* pSrc;
  int32_t nIsRearSide, nDoInternalSettings, nIsFirstDoc, nDoCropping, nDoCropReferFront, nDoCropWithinImage;
  int32_t nDoDeskewing, nDoDeskewReferFront, nDoKeepShadow, nDoSwitchBackground, nDoSetPaddedColor;
  int32_t nDoFillBadPixels, nDoErodeDarkBorder, nIsPageMode, nEnableBGColor, nBGColor;
  int32_t nDoUseBackgroundLum, nDoUseBackgroundChr;
  int32_t lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lXResolution,
      lYResolution;
  int32_t lEOPGap, lResolutionUnit;
  int32_t lExtraCrop_Top, lExtraCrop_Bottom, lExtraCrop_Left, lExtraCrop_Right;
  int32_t lShadow_Top, lShadow_Bottom, lShadow_Left, lShadow_Right;
  int32_t lEdgeFill_Top, lEdgeFill_Bottom, lEdgeFill_Left, lEdgeFill_Right;
  int32_t lOrientationAngle;
  uint8_t byFillR, byFillG, byFillB;
  float* fSkewedAngle;
  int32_t* lSrcRequestLines;
  int32_t* lDstWidth;
  int32_t* lDstHeight;
  int32_t* pStatus;
};

void LogFirstCall(const FirstCall& a) {
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In\n", CDC_WHERE(kFirstCall));
  // With logging off, the table of values below is not even built; this is the expected path.
  if (__builtin_expect(nDebugLevel == 0, 1)) return;
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: wVID=0x%4x\n", CDC_WHERE(kFirstCall), a.wVID);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: wPID=0x%4x\n", CDC_WHERE(kFirstCall), a.wPID);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pSrc=%p\n", CDC_WHERE(kFirstCall), static_cast<void*>(a.pSrc));
  // The two engine modes are logged beside the arguments they are combined with in FirstCallFlags,
  // so the log shows why a flag was set when its argument is 0.
  const CdcNamedInt head[] = {{"nIsRearSide", a.nIsRearSide},
                              {"nDoInternalSettings", a.nDoInternalSettings},
                              {"nIsFirstDoc", a.nIsFirstDoc},
                              {"nDoCropping", a.nDoCropping},
                              {"nDoCropReferFront", a.nDoCropReferFront},
                              {"nDoCropWithinImage", a.nDoCropWithinImage},
                              {"nDoDeskewing", a.nDoDeskewing},
                              {"nDoDeskewReferFront", a.nDoDeskewReferFront},
                              {"nDoKeepShadow", a.nDoKeepShadow},
                              {"nSwitchBgMode", gCDCEngine.nSwitchBgMode},
                              {"nDoSwitchBackground", a.nDoSwitchBackground},
                              {"nDoSetPaddedColor", a.nDoSetPaddedColor},
                              {"nDoFillBadPixels", a.nDoFillBadPixels},
                              {"nDoErodeDarkBorder", a.nDoErodeDarkBorder},
                              {"nCDCPageMode", gCDCEngine.nCDCPageMode},
                              {"nIsPageMode", a.nIsPageMode},
                              {"nEnableBGColor", a.nEnableBGColor},
                              {"nBGColor", a.nBGColor},
                              {"nDoUseBackgroundLum", a.nDoUseBackgroundLum},
                              {"nDoUseBackgroundChr", a.nDoUseBackgroundChr},
                              {"lSrcBitsPerPixel", a.lSrcBitsPerPixel},
                              {"lSrcChannelSeq", a.lSrcChannelSeq},
                              {"lSrcWidth", a.lSrcWidth},
                              {"lSrcHeight", a.lSrcHeight},
                              {"lSrcBytesPerLine", a.lSrcBytesPerLine},
                              {"lXResolution", a.lXResolution},
                              {"lYResolution", a.lYResolution},
                              {"lEOPGap", a.lEOPGap},
                              {"lResolutionUnit", a.lResolutionUnit},
                              {"lExtraCrop_Top", a.lExtraCrop_Top},
                              {"lExtraCrop_Bottom", a.lExtraCrop_Bottom},
                              {"lExtraCrop_Left", a.lExtraCrop_Left},
                              {"lExtraCrop_Right", a.lExtraCrop_Right},
                              {"lShadow_Top", a.lShadow_Top},
                              {"lShadow_Bottom", a.lShadow_Bottom},
                              {"lShadow_Left", a.lShadow_Left},
                              {"lShadow_Right", a.lShadow_Right},
                              {"lEdgeFill_Top", a.lEdgeFill_Top},
                              {"lEdgeFill_Bottom", a.lEdgeFill_Bottom},
                              {"lEdgeFill_Left", a.lEdgeFill_Left},
                              {"lEdgeFill_Right", a.lEdgeFill_Right},
                              {"lOrientationAngle", a.lOrientationAngle},
                              {"byFillR", a.byFillR},
                              {"byFillG", a.byFillG},
                              {"byFillB", a.byFillB}};
  CdcLogInts(kCdcLogEntry, CDC_WHERE(kFirstCall), head, sizeof head / sizeof head[0]);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: fSkewedAngle=%p\n", CDC_WHERE(kFirstCall),
          static_cast<void*>(a.fSkewedAngle));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: lSrcRequestLines=%p\n", CDC_WHERE(kFirstCall),
          static_cast<void*>(a.lSrcRequestLines));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: lDstWidth=%p\n", CDC_WHERE(kFirstCall),
          static_cast<void*>(a.lDstWidth));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: lDstHeight=%p\n", CDC_WHERE(kFirstCall),
          static_cast<void*>(a.lDstHeight));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pStatus=%p\n", CDC_WHERE(kFirstCall), static_cast<void*>(a.pStatus));
}

// The first call's checks in their order; a refusal never resets the engine.
bool CheckFirstCall(const FirstCall& a, CallOutcome* refusal) {
  // The first failing test decides the status: a null pSrc together with a depth of 16 gives
  // SS_NULLPOINTER, not SS_MODEUNSUPPORTED. fSkewedAngle is optional and therefore not tested, and
  // pStatus was tested by cdcCropDeskewCont.
  if (!a.lSrcRequestLines || !a.pSrc || !a.lDstHeight || !a.lDstWidth) {
    *refusal = CDC_REFUSE(kFirstCall, ERR_BADVALUE, SS_NULLPOINTER);
  } else if (!IsFlag(a.nIsRearSide) || !IsFlag(a.nDoCropping) || !IsFlag(a.nDoDeskewing) ||
             !IsFlag(a.nDoKeepShadow) || !IsFlag(a.nDoSwitchBackground) || a.nDoSetPaddedColor < 0 ||
             a.nDoSetPaddedColor > 2 || !IsFlag(a.nDoFillBadPixels) || !IsFlag(a.nIsFirstDoc)) {
    *refusal = CDC_REFUSE(kFirstCall, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!IsDepth(a.lSrcBitsPerPixel)) {
    *refusal = CDC_REFUSE(kFirstCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  } else if (a.lSrcHeight < 1 || a.lSrcWidth < 1 || a.lXResolution < 1 || a.lYResolution < 1 ||
             ShortStride(a.lSrcBytesPerLine, a.lSrcWidth, a.lSrcBitsPerPixel)) {
    *refusal = CDC_REFUSE(kFirstCall, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (a.lSrcChannelSeq < 0 || a.lSrcChannelSeq > 5) {
    *refusal = {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED, false};  // without a line
  } else {
    return true;
  }
  return false;
}

// Folds the separate switches into the one flag word of the page record. It must run before
// Finish, which clears the two engine modes read here.
uint32_t FirstCallFlags(const FirstCall& a) {
  uint32_t flags = a.nDoCropping ? kCdcFlagCrop : 0u;
  // Cropping within the image is passed on only for a page that is cropped but not deskewed; with
  // deskewing on, the request is dropped without an error.
  if (a.nDoCropWithinImage && a.nDoCropping && !a.nDoDeskewing)
    flags |= kCdcFlagCrop | kCdcFlagCropWithinImage;
  if (a.nDoDeskewing) flags |= kCdcFlagDeskew;
  if (a.nDoKeepShadow) flags |= kCdcFlagKeepShadow;
  // A mode set on the engine beforehand and the call's own argument have equal weight: either one
  // is enough to set the flag, and an argument of 0 cannot switch the mode off.
  if (gCDCEngine.nSwitchBgMode || a.nDoSwitchBackground) flags |= kCdcFlagSwitchBackground;
  if (gCDCEngine.nCDCPageMode || a.nIsPageMode) flags |= kCdcFlagPageMode;
  if (a.nDoUseBackgroundLum) flags |= kCdcFlagUseBackgroundLum;
  if (a.nDoUseBackgroundChr) flags |= kCdcFlagUseBackgroundChr;
  if (a.nDoFillBadPixels) flags |= kCdcFlagFillBadPixels;
  // Only 1, 3 and 4 select erosion: 1 sets the plain flag, 3 and 4 add their mode flag to it. Any
  // other value, 2 included, leaves erosion off without a refusal.
  if (a.nDoErodeDarkBorder == 1) flags |= kCdcFlagErodeDarkBorder;
  if (a.nDoErodeDarkBorder == 3) flags |= kCdcFlagErodeDarkBorder | kCdcFlagErodeMode3;
  if (a.nDoErodeDarkBorder == 4) flags |= kCdcFlagErodeDarkBorder | kCdcFlagErodeMode4;
  if (a.nDoCropReferFront) flags |= kCdcFlagCropReferFront;
  if (a.nDoDeskewReferFront) flags |= kCdcFlagDeskewReferFront;
  return flags;
}

// An edge fill beside a margin that the shadow and the extra crop pull far inside: K narrower,
// at least K. limit is the unit's 0.06 (top, bottom) or 0.04 inch (left, right).
int32_t AdjustEdgeFill(const char* name, int32_t fill, int32_t shadow, int32_t extraCrop, int32_t k,
                       int32_t limit) {
  // Summed in 64 bits because two int32_t values may overflow. Unit 300 gives k = 6 and a top
  // limit of 17: a margin of -16 leaves the fill as it is, -17 or lower narrows it.
  const int64_t margin = int64_t{shadow} + extraCrop;
  if (fill <= k || margin >= 0 || margin > -int64_t{limit}) return fill;
  // Continuing with k = 6: a fill of 20 becomes 14, while a fill of 10 would become 4 and is held
  // at 6. Fills of k or less never get here, so the result doesn't exceed the fill that was passed
  // in.
  const int32_t adjusted = fill - k > k ? fill - k : k;
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: Adjust EdgeFill range: %s=%d\n", CDC_WHERE(kFirstCall), name,
          adjusted);
  return adjusted;
}

// The unit's share of an inch as the product in extended precision, truncated: unit 300 gives 17
// for 0.06 in both builds, where the product lies just below 18.
int32_t UnitShare(int32_t unit, double share) {
  // In plain double arithmetic 300 * 0.06 rounds to exactly 18 and the cast would give 18. The
  // product has to be formed in long double, where that type is wider, to stay below 18 and
  // truncate to 17.
  return static_cast<int32_t>(static_cast<long double>(unit) * static_cast<long double>(share));
}

// Both records are written from scratch, so nothing of a previous page survives in them. Mind the
// order of the sides: CDC_SIDE takes top, left, right, bottom by position, whereas the call's
// arguments run top, bottom, left, right.
void BuildPageRecords(const FirstCall& a, CDC_SETTINGS* s, CDC_SIDE* side) {
  *s = CDC_SETTINGS{};
  s->wVID = a.wVID;
  s->wPID = a.wPID;
  s->nDoInternalSettings = CdcFlag(a.nDoInternalSettings);
  s->nIsFirstDoc = a.nIsFirstDoc;
  s->nCDCFlags = FirstCallFlags(a);
  s->lResolutionUnit = a.lResolutionUnit;
  // Derived from the unit and rounded to the nearest integer: 300 gives 9.99 + 0.5, hence 10, and
  // 200 gives 6.66 + 0.5, hence 7.
  s->lEOPGap = static_cast<int32_t>(a.lResolutionUnit * 0.0333 + 0.5);
  s->nDoSetPaddedColor = a.nDoSetPaddedColor;
  s->byFillR = a.byFillR;
  s->byFillG = a.byFillG;
  s->byFillB = a.byFillB;
  s->lOrientationAngle = a.lOrientationAngle;
  s->lExtraCrop_Top = a.lExtraCrop_Top;
  s->lExtraCrop_Left = a.lExtraCrop_Left;
  s->lExtraCrop_Right = a.lExtraCrop_Right;
  s->lExtraCrop_Bottom = a.lExtraCrop_Bottom;
  // The step by which AdjustEdgeFill narrows and also the least fill it leaves, truncated rather
  // than rounded: 6 for unit 300. All four sides share it; only the limits differ between
  // top/bottom and left/right.
  const int32_t k = static_cast<int32_t>(a.lResolutionUnit * 0.02);
  const int32_t limitTB = UnitShare(a.lResolutionUnit, 0.06);
  const int32_t limitLR = UnitShare(a.lResolutionUnit, 0.04);
  // Each fill is judged by the shadow and extra crop of its own side. These are the only side
  // values changed on the way to the engine; shadows and extra crops are copied as given.
  s->lEdgeFill_Top =
      AdjustEdgeFill("lEdgeFill_Top", a.lEdgeFill_Top, a.lShadow_Top, a.lExtraCrop_Top, k, limitTB);
  s->lEdgeFill_Left =
      AdjustEdgeFill("lEdgeFill_Left", a.lEdgeFill_Left, a.lShadow_Left, a.lExtraCrop_Left, k, limitLR);
  s->lEdgeFill_Right =
      AdjustEdgeFill("lEdgeFill_Right", a.lEdgeFill_Right, a.lShadow_Right, a.lExtraCrop_Right, k, limitLR);
  s->lEdgeFill_Bottom = AdjustEdgeFill("lEdgeFill_Bottom", a.lEdgeFill_Bottom, a.lShadow_Bottom,
                                       a.lExtraCrop_Bottom, k, limitTB);
  *side = CDC_SIDE{a.nIsRearSide, a.lShadow_Top, a.lShadow_Left, a.lShadow_Right, a.lShadow_Bottom};
}

// Named failures and any other negative code reset the engine, because its state after a failed
// analysis is not to be used for the next page. A code that is zero or positive and not named here
// is a success.
CallOutcome MapFirstCallCode(int32_t code) {
  switch (code) {
    case kCdcNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY, true};
    case kCdcUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT, true};
    case kCdcBadArgument:
      return {ERR_BADVALUE, SS_ILLEGALDATA, true};
    // A document that is too small is not an error: the result is 0, the engine is not reset, and
    // the caller learns from SS_NOOUTPUT alone that there is nothing to read.
    case kCdcTooSmall:
      return {0, SS_NOOUTPUT, false};
    default:
      return code < 0 ? CallOutcome{ERR_UNKNOWN, SS_ILLEGALDATA, true} : CallOutcome{0, SS_SUCCESS, false};
  }
}

// The engine's answer to a first call.
struct FirstCallAnswer {
  // The zero defaults are what the caller receives when a check refuses the call, since the engine
  // then never writes to them.
  float angle = 0;
  int32_t requestLines = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Checks, builds the records, runs the engine and hands out the answer. Refusals and engine
// failures take the same way out as a success, so the output pointers that are present are written
// in each case.
int32_t RunFirstCall(const FirstCall& a) {
  CallOutcome outcome;
  FirstCallAnswer answer;
  // A refusal fills outcome here; otherwise it is set from the engine's code below. One of the two
  // must happen, because outcome starts without values.
  if (CheckFirstCall(a, &outcome)) {
    CDC_SETTINGS settings;
    CDC_SIDE side;
    BuildPageRecords(a, &settings, &side);
    PXCDCSetDefaultBackgroundColor(8, a.nEnableBGColor, a.nBGColor);
    // The entry may be null. The call then ends as kCdcUnsupported, which MapFirstCallCode turns
    // into ERR_NOTSUPPORT with a reset, so there is no jump through a null pointer.
    const auto engine = gCDCEngineEntries.PXCropDeskewCont;
    const int32_t code =
        engine ? engine(&settings, &side, a.pSrc, 8, a.lSrcBitsPerPixel / 8, a.lSrcChannelSeq, a.lSrcWidth,
                        a.lSrcHeight, a.lSrcBytesPerLine, a.lXResolution, a.lYResolution, &answer.angle,
                        &answer.requestLines, nullptr, nullptr, &answer.width, &answer.height)
               : kCdcUnsupported;
    outcome = MapFirstCallCode(code);
  }
  // This is the link to the second call: cdcReadImage takes no output size but uses these two.
  // After a refusal they are 0, which makes CheckReadCall turn the read down.
  gCDCEngine.lDstWidth = answer.width;
  gCDCEngine.lDstHeight = answer.height;
  if (a.fSkewedAngle) {
    *a.fSkewedAngle = answer.angle;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *fSkewedAngle=%f\n", CDC_WHERE(kFirstCall),
            static_cast<double>(answer.angle));
  }
  // The pointers are tested again because a call refused for a null pointer comes through here
  // too.
  if (a.lSrcRequestLines) {
    *a.lSrcRequestLines = answer.requestLines;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *lSrcRequestLines=%d\n", CDC_WHERE(kFirstCall),
            answer.requestLines);
  }
  if (a.lDstWidth) {
    *a.lDstWidth = answer.width;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *lDstWidth=%d\n", CDC_WHERE(kFirstCall), answer.width);
  }
  if (a.lDstHeight) {
    *a.lDstHeight = answer.height;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *lDstHeight=%d\n", CDC_WHERE(kFirstCall), answer.height);
  }
  if (outcome.reset) ResetEngine(CDC_WHERE(kFirstCall));
  return Finish(CDC_WHERE(kFirstCall), outcome, a.pStatus);
}

// ---- The second call and the edge clean ----

// The output pointer after a failure: a block the call allocated goes back, the caller's pointer
// is null either way.
void DropOutput(uint8_t** pDst, uint8_t* allocated, const char* file, int line, const char* function) {
  // allocated is set only for a block that ProvideOutput obtained during this call. A buffer of
  // the caller's own is not freed, yet *pDst is nulled, so the caller must keep another copy of
  // its address to release it.
  if (allocated) {
    CDC_LOG(kCdcLogFree, "[%s:%d] %s In: Free memory-*pDst=%p\n", file, line, function,
            static_cast<void*>(allocated));
    FreeMemory(allocated);
  }
  // pDst itself is null when that was the reason for the refusal.
  if (pDst) {
    *pDst = nullptr;
    CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *pDst=%p\n", file, line, function, static_cast<void*>(nullptr));
  }
}

// Rows x rowBytes for an output, or 0 when the size or the row does not fit 32 bits.
uint64_t OutputSize(int64_t rows, int64_t rowBytes) {
  // Bounding the row first keeps the product within 64 bits for the int32_t row counts passed in.
  // 70000 rows of 70000 bytes make 4,900,000,000, above the 4,294,967,295 of UINT32_MAX, and give
  // 0.
  if (rows < 1 || rowBytes < 1 || rowBytes > INT32_MAX) return 0;
  const uint64_t size = static_cast<uint64_t>(rows) * static_cast<uint64_t>(rowBytes);
  return size > UINT32_MAX ? 0 : size;
}

// Takes the caller's output or allocates one; false (with the memory line) when it cannot.
bool ProvideOutput(const char* fn, uint8_t** pDst, uint64_t size, uint64_t askedSize, uint8_t** allocated) {
  *allocated = nullptr;
  // Size 0 is OutputSize's sign for a size that can't be used. It fails even when the caller
  // brought a buffer; askedSize serves only to log the size that was wanted.
  if (size == 0) {
    CDC_MEMORY_ERROR_AS(fn, askedSize);
    return false;
  }
  // A non-null *pDst is taken as the caller's buffer. Its capacity can't be checked here, so it
  // must hold at least size bytes, and a caller who wants an allocation has to set *pDst to null
  // before the call.
  if (*pDst) return true;
  *allocated = static_cast<uint8_t*>(cdcAllocOutput(nullptr, size));
  if (!*allocated) {
    CDC_MEMORY_ERROR_AS(fn, size);
    return false;
  }
  *pDst = *allocated;
  return true;
}

// Besides translating the code, this clears the stored output size in two cases, so it must run
// after the last use of that size in RunReadCall.
CallOutcome MapReadCode(int32_t code) {
  switch (code) {
    case kCdcTooSmall:
      return {0, SS_NOOUTPUT, false};
    // Reported as a full success, unlike in MapEdgeCode, where the same code gives SS_NOOUTPUT.
    // The stored output size is kept.
    case kCdcNoEdge:
      return {0, SS_SUCCESS, false};
    // The only named failure that also clears the stored size, so a repeated read is refused until
    // a new first call has succeeded.
    case kCdcNoOutput:
      gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 0;
      return {ERR_DATAERROR, SS_PROCESSFAILED, true};
    case kCdcUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT, true};
    case kCdcNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY, true};
    case kCdcBadArgument:
      return {ERR_BADVALUE, SS_ILLEGALDATA, true};
    default:
      if (code < 0) return {ERR_UNKNOWN, SS_ILLEGALDATA, true};
      // The page has been delivered. With the size cleared, another cdcReadImage is refused until
      // the next cdcCropDeskewCont supplies one. Code 0 resets the engine as well although the
      // call succeeded; a positive code leaves it alone.
      gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 0;
      return {0, SS_SUCCESS, code == 0};
  }
}

// The second call's checks: a refusal resets the engine, except the output depth's.
bool CheckReadCall(uint8_t* pSrc, uint8_t** pDst, int32_t bits, int32_t width, int32_t height,
                   int32_t bytesPerLine, int32_t xRes, int32_t yRes, CallOutcome* refusal) {
  // Stays 0 when the depth test fails, because that branch fills the refusal itself with another
  // result. The remaining branches set a status and share the ERR_BADVALUE refusal below.
  int32_t status = 0;
  // Tested first, so a read without a successful first call is refused whatever its other
  // arguments are.
  if (gCDCEngine.lDstWidth < 1 || gCDCEngine.lDstHeight < 1)
    status = SS_ILLEGALDATA;
  else if (!pDst || !pSrc)
    status = SS_NULLPOINTER;
  else if (!IsDepth(bits))
    *refusal = CDC_REFUSE(kReadCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  else if (height < 1 || width < 1 || xRes < 1 || yRes < 1 || ShortStride(bytesPerLine, width, bits))
    status = SS_ILLEGALDATA;
  else
    return true;
  if (status != 0) *refusal = CDC_REFUSE(kReadCall, ERR_BADVALUE, status);
  // Set after either form of refusal, since Refuse itself returns reset as false.
  refusal->reset = true;
  return false;
}

int32_t RunReadCall(uint8_t* pSrc, uint8_t* pSrcReq, uint8_t** pDst, int32_t bits, int32_t srcSeq,
                    int32_t dstSeq, int32_t width, int32_t height, int32_t heightReq, int32_t bytesPerLine,
                    int32_t xRes, int32_t yRes, int32_t* pStatus) {
  CallOutcome outcome;
  uint8_t* allocated = nullptr;
  // Computed ahead of the checks but judged after them: cdcOutputDepth accepts any input and
  // returns 0 for a bad one. A wrong source depth is thus refused by CheckReadCall with a reset, a
  // wrong output sequence below without one.
  const int32_t depth = cdcOutputDepth(bits, dstSeq);
  // Nothing to do in this branch: CheckReadCall has already filled outcome.
  if (!CheckReadCall(pSrc, pDst, bits, width, height, bytesPerLine, xRes, yRes, &outcome)) {
  } else if (depth == 0) {
    outcome = CDC_REFUSE(kReadCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  } else {
    // Output rows are packed, with no padding: a width of 1001 at 24 bits gives 3003 bytes. A
    // caller's buffer must be laid out the same way. The 64-bit product leaves the range check to
    // OutputSize.
    const int64_t rowBytes = int64_t{gCDCEngine.lDstWidth} * (depth / 8);
    const uint64_t size = OutputSize(gCDCEngine.lDstHeight, rowBytes);
    if (!ProvideOutput(kReadCall, pDst, size, static_cast<uint64_t>(gCDCEngine.lDstHeight) * rowBytes,
                       &allocated)) {
      // A missing buffer says nothing against the analysis, so the engine is not reset and the
      // stored size stays.
      outcome = {ERR_LOWMEMORY, SS_LOWMEMORY, false};
    } else {
      // The extra lines count only when both the pointer and a positive height are given.
      // Otherwise the engine gets null and 0 together, never one without the other.
      const bool requested = heightReq > 0 && pSrcReq;
      const auto engine = gCDCEngineEntries.PXReadCDCImage;
      const int32_t code =
          engine ? engine(pSrc, requested ? pSrcReq : nullptr, *pDst, 8, bits / 8, srcSeq, dstSeq, width,
                          height, requested ? heightReq : 0, bytesPerLine, static_cast<int32_t>(rowBytes))
                 : kCdcUnsupported;
      outcome = MapReadCode(code);
    }
  }
  // Tested on the result, not the status: a call that returns 0 with SS_NOOUTPUT keeps its output
  // block, which the caller then owns.
  if (outcome.result != 0) DropOutput(pDst, allocated, CDC_WHERE(kReadCall));
  if (outcome.reset) ResetEngine(CDC_WHERE(kReadCall));
  return Finish(CDC_WHERE(kReadCall), outcome, pStatus);
}

// Moves each pixel's channels from the source's positions to the output's (3 or 4 bytes each);
// a fourth byte the source lacks is 0xFF. In place, a widening row runs from its last pixel.
void ConvertChannels(const uint8_t* src, int32_t srcStride, int32_t srcBytes, const int32_t* sp, uint8_t* dst,
                     int32_t dstStride, int32_t dstBytes, const int32_t* dp, int32_t width, int32_t height) {
  // Widening in place from 3 to 4 bytes, pixel 0 would write bytes 0 to 3 and destroy the first
  // byte of pixel 1, which starts at 3. From the right, each write lands on bytes already read.
  // Narrowing is the reverse: pixel x goes to 3x, never beyond its source at 4x, so it runs
  // forwards.
  const bool backwards = dstBytes > srcBytes;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t x = backwards ? width - 1 - i : i;
      const uint8_t* ps = s + static_cast<size_t>(x) * srcBytes;
      // All channels are read before the first is written, because in place the two pixels can
      // overlap and a swap of the first and third channel would otherwise lose one of them.
      const uint8_t r = ps[sp[0]], g = ps[sp[1]], b = ps[sp[2]];
      const uint8_t extra = srcBytes == 4 ? ps[sp[3]] : 0xFF;
      uint8_t* pd = d + static_cast<size_t>(x) * dstBytes;
      pd[dp[0]] = r;
      pd[dp[1]] = g;
      pd[dp[2]] = b;
      if (dstBytes == 4) pd[dp[3]] = extra;
    }
  }
}

// A channel-sequence code that names the pixel's size: three-byte codes 0, 1, 3 for 24 bits,
// four-byte codes 2, 4, 5 for 32 bits, any code for one gray byte.
bool CodeFitsDepth(int32_t bits, int32_t code) {
  // For 24 bits and code 2, fourBytes is true while bits == 32 is false, so the pair is refused;
  // 32 bits with code 2 matches. The test relies on IsDepth having run, as it doesn't reject other
  // depths itself.
  const bool fourBytes = code == 2 || code == 4 || code == 5;
  return bits == 8 || (bits == 32) == fourBytes;
}

// The arguments of one edge clean. bytesPerLine belongs to the source; the output's row length is
// worked out in RunEdgeClean. *pDst equal to src asks for work in place.
struct EdgeImage {
  uint8_t* src;
  uint8_t** pDst;
  int32_t bits, srcSeq, dstSeq, width, height, bytesPerLine, xRes, yRes;
};

bool CheckEdgeCall(const EdgeImage& e, int32_t depth, CallOutcome* refusal) {
  const bool inPlace = e.pDst && *e.pDst == e.src;
  // Order matters: CodeFitsDepth needs a valid depth, and the in-place test needs a valid row.
  // Color to gray is refused here although cdcOutputDepth allows it, since FillEdgeOutput only
  // copies or reorders channels. In place, 100 pixels going from 24 to 32 bits need a row of 400
  // bytes.
  if (!e.pDst || !e.src)
    *refusal = CDC_REFUSE(kEdgeCall, ERR_BADVALUE, SS_NULLPOINTER);
  else if (!IsDepth(e.bits) || e.srcSeq < 0 || e.srcSeq > 5)
    *refusal = CDC_REFUSE(kEdgeCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  else if (e.height < 1 || e.width < 1 || e.xRes < 1 || e.yRes < 1 ||
           ShortStride(e.bytesPerLine, e.width, e.bits))
    *refusal = CDC_REFUSE(kEdgeCall, ERR_BADVALUE, SS_ILLEGALDATA);
  else if (depth == 0 || (e.bits != 8 && e.dstSeq == 0) || !CodeFitsDepth(e.bits, e.srcSeq))
    *refusal = CDC_REFUSE(kEdgeCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  else if (inPlace && ShortStride(e.bytesPerLine, e.width, depth))  // a wider pixel must fit the row
    *refusal = CDC_REFUSE(kEdgeCall, ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  else
    return true;
  return false;
}

// Step 4 of the edge clean: the output in its channel sequence. False when a code is refused.
bool FillEdgeOutput(const EdgeImage& e, int32_t depth, uint8_t* out, int32_t outStride) {
  const int32_t srcBytes = e.bits / 8, dstBytes = depth / 8;
  // In place with an unchanged sequence the pixels are already where the engine expects them.
  if (out == e.src && e.srcSeq == e.dstSeq) return true;
  if (e.srcSeq == e.dstSeq || srcBytes == 1) {
    // Equal codes mean equal pixel sizes after CheckEdgeCall, and gray goes only to gray, so whole
    // rows can be copied. memmove is needed because a gray image in place, with a source code
    // other than 0, is copied onto itself. Row padding is not copied.
    for (int32_t y = 0; y < e.height; ++y)
      memmove(out + static_cast<size_t>(y) * outStride, e.src + static_cast<size_t>(y) * e.bytesPerLine,
              static_cast<size_t>(e.width) * dstBytes);
    return true;
  }
  int32_t sp[4], dp[4];
  if (cdcGetRGBChannelSequence(srcBytes, e.srcSeq, sp) != kCdcDone ||
      cdcGetRGBChannelSequence(dstBytes, e.dstSeq, dp) != kCdcDone)
    return false;
  ConvertChannels(e.src, e.bytesPerLine, srcBytes, sp, out, outStride, dstBytes, dp, e.width, e.height);
  return true;
}

// Never asks for a reset: the edge clean works on a finished image and leaves the analysed page
// alone. The three no-output codes return 0, so the caller keeps the converted image even though
// no edge was cleaned.
CallOutcome MapEdgeCode(int32_t code) {
  switch (code) {
    case kCdcTooSmall:
    case kCdcNoEdge:
    case kCdcNoOutput:
      return {0, SS_NOOUTPUT, false};
    case kCdcUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT, false};
    case kCdcNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY, false};
    case kCdcBadArgument:
      return {ERR_BADVALUE, SS_ILLEGALDATA, false};
    default:
      return code < 0 ? CallOutcome{ERR_UNKNOWN, SS_ILLEGALDATA, false} : CallOutcome{0, SS_SUCCESS, false};
  }
}

// Prepares the output first and then lets the engine work on it, so the source is changed only
// when it is the output. A block obtained here is reported through allocated, and the caller frees
// it if the result is an error.
CallOutcome RunEdgeClean(const EdgeImage& e, const double fills[4], uint8_t** allocated) {
  CallOutcome outcome;
  const int32_t depth = cdcOutputDepth(e.bits, e.dstSeq);
  if (!CheckEdgeCall(e, depth, &outcome)) return outcome;
  const bool inPlace = *e.pDst == e.src;
  // In place the source's row length must be kept, padding included, or the rows would shift. A
  // 24-bit image 100 wide with rows of 304 bytes keeps 304 in place, but gets 300 in a separate
  // output.
  const int64_t rowBytes = inPlace ? e.bytesPerLine : int64_t{e.width} * (depth / 8);
  const uint64_t size = OutputSize(e.height, rowBytes);
  if (!ProvideOutput(kEdgeCall, e.pDst, size, static_cast<uint64_t>(e.height) * rowBytes, allocated))
    return {ERR_LOWMEMORY, SS_LOWMEMORY, false};
  if (!FillEdgeOutput(e, depth, *e.pDst, static_cast<int32_t>(rowBytes)))
    return {ERR_BADVALUE, SS_ILLEGALDATA, false};
  const auto engine = gCDCEngineEntries.PXEdgeClean;
  const int32_t code =
      engine ? engine(*e.pDst, 8, depth / 8, e.dstSeq, e.width, e.height, static_cast<int32_t>(rowBytes),
                      e.xRes, e.yRes, fills[0], fills[1], fills[2], fills[3])
             : kCdcUnsupported;
  return MapEdgeCode(code);
}

// ---- The busy lock ----

std::mutex gBusyMutex;
// Signals that gCDCEngine.nCDCBusy went back to 0. The mutex guards only that flag and is held
// briefly; the flag itself marks the long stretch of work.
std::condition_variable gBusyFreed;

// Limits a step to the range from -limit to limit, bounds included: with a limit of 16, 20 becomes
// 16 and -20 becomes -16. The excess is logged, not refused.
int32_t ClampStep(const char* name, int32_t step, int32_t limit) {
  if (step >= -limit && step <= limit) return step;
  CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!!%s is too big. Set with the maximum vlaue=%d\n",
          CDC_WHERE("PXCDCAdjustBgSettings"), name, limit);
  return step < 0 ? -limit : limit;
}

}  // namespace

// Bits per output pixel for a source depth and output sequence; 0 means the pair is not supported.
// A gray source allows only sequence 0, while a color source may go to gray (0), 24 bits (1, 3) or
// 32 bits (2, 4, 5).
int32_t cdcOutputDepth(int32_t srcBitsPerPixel, int32_t dstSeq) {
  if (srcBitsPerPixel == 8) return dstSeq == 0 ? 8 : 0;
  if (srcBitsPerPixel != 24 && srcBitsPerPixel != 32) return 0;
  if (dstSeq == 2 || dstSeq == 4 || dstSeq == 5) return 32;
  if (dstSeq == 1 || dstSeq == 3) return 24;
  return dstSeq == 0 ? 8 : 0;
}

int32_t cdcCropDeskewCont(
    uint16_t wVID, uint16_t wPID, uint8_t* pSrc, int32_t nIsRearSide, int32_t nDoInternalSettings,
    int32_t nIsFirstDoc, int32_t nDoCropping, int32_t nDoCropReferFront, int32_t nDoCropWithinImage,
    int32_t nDoDeskewing, int32_t nDoDeskewReferFront, int32_t nDoKeepShadow, int32_t nDoSwitchBackground,
    int32_t nDoSetPaddedColor, int32_t nDoFillBadPixels, int32_t nDoErodeDarkBorder, int32_t nIsPageMode,
    int32_t nEnableBGColor, int32_t nBGColor, int32_t nDoUseBackgroundLum, int32_t nDoUseBackgroundChr,
    int32_t lSrcBitsPerPixel, int32_t lSrcChannelSeq, int32_t lSrcWidth, int32_t lSrcHeight,
    int32_t lSrcBytesPerLine, int32_t lXResolution, int32_t lYResolution, int32_t lEOPGap,
    int32_t lResolutionUnit, int32_t lExtraCrop_Top, int32_t lExtraCrop_Bottom, int32_t lExtraCrop_Left,
    int32_t lExtraCrop_Right, int32_t lShadow_Top, int32_t lShadow_Bottom, int32_t lShadow_Left,
    int32_t lShadow_Right, int32_t lEdgeFill_Top, int32_t lEdgeFill_Bottom, int32_t lEdgeFill_Left,
    int32_t lEdgeFill_Right, int32_t lOrientationAngle, uint8_t byFillR, uint8_t byFillG, uint8_t byFillB,
    float* fSkewedAngle, int32_t* lSrcRequestLines, int32_t* lDstWidth, int32_t* lDstHeight,
    int32_t* pStatus) {
  // The order follows FirstCall's fields exactly; change both together.
  const FirstCall a = {wVID,
                       wPID,
                       pSrc,
                       nIsRearSide,
                       nDoInternalSettings,
                       nIsFirstDoc,
                       nDoCropping,
                       nDoCropReferFront,
                       nDoCropWithinImage,
                       nDoDeskewing,
                       nDoDeskewReferFront,
                       nDoKeepShadow,
                       nDoSwitchBackground,
                       nDoSetPaddedColor,
                       nDoFillBadPixels,
                       nDoErodeDarkBorder,
                       nIsPageMode,
                       nEnableBGColor,
                       nBGColor,
                       nDoUseBackgroundLum,
                       nDoUseBackgroundChr,
                       lSrcBitsPerPixel,
                       lSrcChannelSeq,
                       lSrcWidth,
                       lSrcHeight,
                       lSrcBytesPerLine,
                       lXResolution,
                       lYResolution,
                       lEOPGap,
                       lResolutionUnit,
                       lExtraCrop_Top,
                       lExtraCrop_Bottom,
                       lExtraCrop_Left,
                       lExtraCrop_Right,
                       lShadow_Top,
                       lShadow_Bottom,
                       lShadow_Left,
                       lShadow_Right,
                       lEdgeFill_Top,
                       lEdgeFill_Bottom,
                       lEdgeFill_Left,
                       lEdgeFill_Right,
                       lOrientationAngle,
                       byFillR,
                       byFillG,
                       byFillB,
                       fSkewedAngle,
                       lSrcRequestLines,
                       lDstWidth,
                       lDstHeight,
                       pStatus};
  LogFirstCall(a);
  // Cleared before the checks, so a first call that fails can't leave the previous page's size for
  // cdcReadImage to use.
  gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 0;
  // Without pStatus the call stops here: the other output pointers stay unwritten and the engine
  // is not called, but Finish still clears the modes.
  if (!pStatus) return Finish(PX_WHERE, {ERR_BADVALUE, 0, false}, nullptr);
  return RunFirstCall(a);
}

int32_t cdcReadImage(uint8_t* pSrc, uint8_t* pSrcReq, uint8_t** pDst, int32_t lSrcBitsPerPixel,
                     int32_t lSrcChannelSeq, int32_t lDstChannelSeq, int32_t lSrcWidth, int32_t lSrcHeight,
                     int32_t lSrcHeightReq, int32_t lSrcBytesPerLine, int32_t lXResolution,
                     int32_t lYResolution, int32_t* pStatus) {
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In\n", PX_WHERE);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pSrc=%p\n", PX_WHERE, static_cast<void*>(pSrc));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pSrcReq=%p\n", PX_WHERE, static_cast<void*>(pSrcReq));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pDst=%p\n", PX_WHERE, static_cast<void*>(pDst));
  const CdcNamedInt values[] = {{"lSrcBitsPerPixel", lSrcBitsPerPixel},
                                {"lSrcChannelSeq", lSrcChannelSeq},
                                {"lDstChannelSeq", lDstChannelSeq},
                                {"lSrcWidth", lSrcWidth},
                                {"lSrcHeight", lSrcHeight},
                                {"lSrcHeightReq", lSrcHeightReq},
                                {"lSrcBytesPerLine", lSrcBytesPerLine},
                                {"lXResolution", lXResolution},
                                {"lYResolution", lYResolution}};
  CdcLogInts(kCdcLogEntry, PX_WHERE, values, sizeof values / sizeof values[0]);
  // Returns before RunReadCall, so *pDst is neither allocated nor nulled in this case.
  if (!pStatus) return Finish(PX_WHERE, {ERR_BADVALUE, 0, false}, nullptr);
  return RunReadCall(pSrc, pSrcReq, pDst, lSrcBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lSrcWidth,
                     lSrcHeight, lSrcHeightReq, lSrcBytesPerLine, lXResolution, lYResolution, pStatus);
}

int32_t cdcEdgeClean(uint8_t* pSrc, uint8_t** pDst, int32_t lSrcBitsPerPixel, int32_t lSrcChannelSeq,
                     int32_t lDstChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lSrcBytesPerLine,
                     int32_t lResolutionX, int32_t lResolutionY, double dEdgeFill_Top,
                     double dEdgeFill_Bottom, double dEdgeFill_Left, double dEdgeFill_Right,
                     int32_t* pStatus) {
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In\n", PX_WHERE);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pSrc=%p\n", PX_WHERE, static_cast<void*>(pSrc));
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In: pDst=%p\n", PX_WHERE, static_cast<void*>(pDst));
  const CdcNamedInt values[] = {{"lSrcBitsPerPixel", lSrcBitsPerPixel},
                                {"lSrcChannelSeq", lSrcChannelSeq},
                                {"lDstChannelSeq", lDstChannelSeq},
                                {"lWidth", lWidth},
                                {"lHeight", lHeight},
                                {"lSrcBytesPerLine", lSrcBytesPerLine},
                                {"lResolutionX", lResolutionX},
                                {"lResolutionY", lResolutionY}};
  CdcLogInts(kCdcLogEntry, PX_WHERE, values, sizeof values / sizeof values[0]);
  const CdcNamedDouble fillsIn[] = {{"dEdgeFill_Top", dEdgeFill_Top},
                                    {"dEdgeFill_Bottom", dEdgeFill_Bottom},
                                    {"dEdgeFill_Left", dEdgeFill_Left},
                                    {"dEdgeFill_Right", dEdgeFill_Right}};
  CdcLogDoubles(kCdcLogEntry, PX_WHERE, fillsIn, 4);
  // Returns directly instead of through Finish, which would clear the mode flags. An edge clean
  // therefore doesn't use up a mode set for the next page.
  if (!pStatus) return ERR_BADVALUE;
  const EdgeImage e = {pSrc,   pDst,    lSrcBitsPerPixel, lSrcChannelSeq, lDstChannelSeq,
                       lWidth, lHeight, lSrcBytesPerLine, lResolutionX,   lResolutionY};
  // The engine entry takes top, left, right, bottom, which differs from the argument order of this
  // function.
  const double fills[4] = {dEdgeFill_Top, dEdgeFill_Left, dEdgeFill_Right, dEdgeFill_Bottom};
  uint8_t* allocated = nullptr;
  const CallOutcome outcome = RunEdgeClean(e, fills, &allocated);
  if (outcome.result != 0) DropOutput(pDst, allocated, PX_WHERE);
  *pStatus = outcome.status;
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out: *pStatus=%d\n", PX_WHERE, outcome.status);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s MSGOut: %d\n", PX_WHERE, outcome.result);
  return outcome.result;
}

// Claims the engine and waits while another holder has it. The entry points above don't call it,
// so the caller has to put cdcRun and cdcStop around its work. A thread that calls it twice
// without a cdcStop between waits on its own claim.
void cdcRun() {
  std::unique_lock<std::mutex> lock(gBusyMutex);
  if (gCDCEngine.nCDCBusy) {
    // The mutex is released while the line is logged, so cdcStop is not held up by the log.
    lock.unlock();
    CDC_LOG(kCdcLogError, "[%s:%d] %s Waiting...\n", PX_WHERE);
    lock.lock();
    // The flag may have been freed during the unlocked moment above. The wait tests it before
    // sleeping, so that signal is not missed, and tests again after each wake-up, which covers
    // spurious ones and a thread that got in first.
    gBusyFreed.wait(lock, [] { return gCDCEngine.nCDCBusy == 0; });
  }
  // Set with the mutex still held, so two waiting threads can't both see 0 and both go on.
  gCDCEngine.nCDCBusy = 1;
}

// Frees the claim made by cdcRun. As the claim is a flag and not a held mutex, this may run on
// another thread than cdcRun did.
void cdcStop() {
  {
    std::lock_guard<std::mutex> lock(gBusyMutex);
    gCDCEngine.nCDCBusy = 0;
  }
  // One waiter is enough, since only one can claim the flag. The signal comes after the mutex is
  // released, so the woken thread doesn't block on it at once.
  gBusyFreed.notify_one();
}

// Brings the engine back to its neutral state: module reset, both modes off and the background
// steps of both sides at 0. It doesn't take the busy lock, so the caller must make sure that no
// page is being worked on.
void cdcResetCDC() {
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s In\n", PX_WHERE);
  PXResetCDC();
  gCDCEngine.nSwitchBgMode = 0;
  gCDCEngine.nCDCPageMode = 0;
  PXCDCAdjustBgSettings(0, 0, 0, 0, 0, 0);
  PXCDCAdjustBgSettings(1, 0, 0, 0, 0, 0);
  CDC_LOG(kCdcLogEntry, "[%s:%d] %s Out\n", PX_WHERE);
}

// Stores the five steps for one side, front or rear, where they stay until the next call or
// cdcResetCDC. Steps out of range are clamped and still stored, so the call doesn't fail; it
// returns the side index used.
int32_t PXCDCAdjustBgSettings(int32_t nIsRearSide, int32_t nLumDiffStep, int32_t nLumVDiffStep,
                              int32_t nBlackLumDiffStep, int32_t nBlackLumVDiffStep, int32_t nChrDiffStep) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s nIsRearSide=%d\n", PX_WHERE, nIsRearSide);
  CDC_LOG(kCdcLogIn, "[%s:%d] %s nLumDiffStep=%d, nLumVDiffStep=%d\n", PX_WHERE, nLumDiffStep, nLumVDiffStep);
  CDC_LOG(kCdcLogIn, "[%s:%d] %s nBlackLumDiffStep=%d, nBlackLumVDiffStep=%d\n", PX_WHERE, nBlackLumDiffStep,
          nBlackLumVDiffStep);
  CDC_LOG(kCdcLogIn, "[%s:%d] %s nChrDiffStep=%d\n", PX_WHERE, nChrDiffStep);
  // Reduced to a flag because it indexes the per-side arrays.
  const int32_t side = CdcFlag(nIsRearSide);
  gCDCEngine.nLumDiffStep[side] = ClampStep("nLumDiffStep", nLumDiffStep, 16);
  gCDCEngine.nLumVDiffStep[side] = ClampStep("nLumVDiffStep", nLumVDiffStep, 16);
  gCDCEngine.nBlackLumDiffStep[side] = ClampStep("nBlackLumDiffStep", nBlackLumDiffStep, 16);
  gCDCEngine.nBlackLumVDiffStep[side] = ClampStep("nBlackLumVDiffStep", nBlackLumVDiffStep, 16);
  // This step has the tighter bound: 14 would pass unchanged for the four above but is cut to 12
  // here.
  gCDCEngine.nChrDiffStep[side] = ClampStep("nChrDiffStep", nChrDiffStep, 12);
  return side;
}
