// The background module's entries (the colour list of a page, and its background cleaned), the
// busy marker, and the translation of the pipelines' codes.
#include "BGPBackgroundProcessing.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

#include "BGPBackgroundProcessingLib.h"

// Wraps the two pipelines, colour detection and background cleaning, for outside callers. Each
// entry logs its arguments, refuses bad ones in a fixed order, fills a zeroed BgpParamBlock, runs
// its pipeline and passes the returned code through BgpTranslateCode to get a result and a status.
// bgpColorDetection collects its answers in locals and stores them at one exit, so refused calls
// report a count too. bgpBackgroundProcess may allocate the output between two rounds of checks,
// so a failure after that point must give the block back. The busy marker is one atomic flag
// behind three small functions.
PXEngineOutcome BgpTranslateCode(int32_t code) {
  // kBgpNothingToDo is itself positive, so it has to be caught before the general success test
  // below; otherwise a page that was too small would be reported as SS_SUCCESS.
  if (code == kBgpNothingToDo) return {0, SS_NOOUTPUT};
  if (code >= 0) return {0, SS_SUCCESS};
  switch (code) {
    case kBgpBadArgument:
      return {ERR_BADVALUE, SS_ILLEGALDATA};
    case kBgpNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case kBgpUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    default:
      return {ERR_UNKNOWN, SS_ILLEGALDATA};
  }
}

namespace {

// A record as the caller receives it, RGB clamped to bytes.
BgpColorInfo PublicRecord(const BgpColorRecord& r) {
  BgpColorInfo info;
  // Clears the padding byte at offset 23, between RGB and LCC, along with the fields, so it is not
  // left indeterminate.
  std::memset(&info, 0, sizeof info);
  info.lIndex = r.lIndex;
  info.lColorIndex = r.lColorIndex;
  info.lFeatureType = r.lFeatureType;
  info.lRegionSizeRatio = r.lRegionSizeRatio;
  info.lC1C2Ratio = r.lC1C2Ratio;
  for (int c = 0; c < 3; ++c) {
    // The clamp comes before the narrowing: 260 becomes 255 and -3 becomes 0, where a bare cast
    // would wrap 260 round to 4.
    info.RGB[c] = static_cast<uint8_t>(r.RGB[c] < 0 ? 0 : r.RGB[c] > 255 ? 255 : r.RGB[c]);
    info.LCC[c] = r.LCC[c];
    info.lLCCRangeL[c] = r.lLCCRangeL[c];
    info.lLCCRangeH[c] = r.lLCCRangeH[c];
  }
  return info;
}

}  // namespace

int32_t bgpColorDetection(int32_t* plColorCount, int32_t MaxColorCount, BgpColorInfo* pColor,
                          const uint8_t* pSrc, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
                          int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                          int32_t DetectResolution, int32_t lMode, int32_t lDetectForegroundOnly,
                          int32_t lPerformanceMode, uint8_t byThreshold, uint8_t byForegroundSensitivity,
                          int32_t lColorDetectRange, int32_t lErosionIterations, uint8_t* pMaskROI,
                          int32_t lROIBytesPerLine, int32_t* pStatus) {
  BGP_IN(kBgpLogEntry);
// The stringized name serves as the log label, so label and argument cannot drift apart. The macro
// is undefined after the list to keep it local to this entry.
#define BGP_ARG(name, format, value) \
  BGP_LOG(kBgpLogEntry, "[%s:%d] %s In: " #name "=" format "\n", PX_WHERE, value)
  BGP_ARG(plColorCount, "%p", static_cast<void*>(plColorCount));
  BGP_ARG(MaxColorCount, "%d", MaxColorCount);
  BGP_ARG(pColor, "%p", static_cast<void*>(pColor));
  BGP_ARG(pSrc, "%p", static_cast<const void*>(pSrc));
  BGP_ARG(lBitsPerPixel, "%d", lBitsPerPixel);
  BGP_ARG(lChannelSeq, "%d", lChannelSeq);
  BGP_ARG(lWidth, "%d", lWidth);
  BGP_ARG(lHeight, "%d", lHeight);
  BGP_ARG(lBytesPerLine, "%d", lBytesPerLine);
  BGP_ARG(lXResolution, "%d", lXResolution);
  BGP_ARG(lYResolution, "%d", lYResolution);
  BGP_ARG(DetectResolution, "%d", DetectResolution);
  BGP_ARG(lMode, "%d", lMode);
  BGP_ARG(lDetectForegroundOnly, "%d", lDetectForegroundOnly);
  BGP_ARG(lPerformanceMode, "%d", lPerformanceMode);
  BGP_ARG(byThreshold, "%d", byThreshold);
  BGP_ARG(byForegroundSensitivity, "%d", byForegroundSensitivity);
  BGP_ARG(lColorDetectRange, "%d", lColorDetectRange);
  BGP_ARG(lErosionIterations, "%d", lErosionIterations);
  BGP_ARG(pMaskROI, "%p", static_cast<void*>(pMaskROI));
  // Printed as a pointer, as the log has always shown it: the value is widened to one first.
  BGP_ARG(lROIBytesPerLine, "%p", reinterpret_cast<void*>(static_cast<intptr_t>(lROIBytesPerLine)));
  BGP_ARG(pStatus, "%p", static_cast<void*>(pStatus));
#undef BGP_ARG

  // These start as the answer of a call that does nothing, so a path that sets none of them still
  // reports count 0 and success.
  int32_t colorCount = 0, status = SS_SUCCESS, result = 0;
  // Sets result and status as a pair. Despite its name it also carries the translated outcome of a
  // run that succeeded.
  const auto refuse = [&](int32_t r, int32_t s) {
    result = r;
    status = s;
  };
  // Tested before the pointers: with MaxColorCount 0 even a null pStatus or pSrc gives result 0.
  if (MaxColorCount < 1) {
    // Nothing asked, nothing done.
  } else if (!pStatus) {
    // There is nowhere to store a status here, so the result alone reports the refusal.
    result = ERR_BADVALUE;
  } else if (!pColor || !plColorCount || !pSrc) {
    BGP_WRONG_PARAMETERS();
    refuse(ERR_BADVALUE, SS_NULLPOINTER);
  } else if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    BGP_WRONG_PARAMETERS();
    refuse(ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  } else if (lHeight < 1 || lWidth < 1 ||
             int64_t{lBytesPerLine} < (int64_t{lWidth} * lBitsPerPixel + 7) / 8 || MaxColorCount > 16 ||
             lErosionIterations < 0 || lMode < 0 || lMode > 5 || byForegroundSensitivity > 20 ||
             (lDetectForegroundOnly &&
              ((pMaskROI && lROIBytesPerLine < lWidth) || (!pMaskROI && lROIBytesPerLine >= lWidth)))) {
    // The row length is formed in 64 bits because width times bits can pass the 32-bit range:
    // 100000000 pixels at 32 bits is 3200000000. For foreground-only calls pMaskROI and its stride
    // must agree: a mask needs a stride of at least lWidth, and no mask needs a stride below it,
    // such as 0.
    BGP_WRONG_PARAMETERS();
    refuse(ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (lChannelSeq < 0 || lChannelSeq > 5) {
    refuse(ERR_NOTSUPPORT, SS_MODEUNSUPPORTED);
  } else if (lPerformanceMode < 0 || lPerformanceMode > 2) {
    BGP_WRONG_PARAMETERS();
    refuse(ERR_BADVALUE, SS_ILLEGALDATA);
  } else {
    // Each resolution is defaulted on its own. 0 beside 300 therefore becomes 200 by 300, which
    // the pipeline refuses as a bad argument because it wants both equal.
    if (lXResolution < 1) lXResolution = 200;
    if (lYResolution < 1) lYResolution = 200;
    BgpParamBlock block;
    // Fields not set below stay 0, among them lRegionSize100In2, which brings the pipeline's
    // minimum region down to one pixel.
    std::memset(&block, 0, sizeof block);
    // Shifts the public modes 0-5 onto the pipeline's 3-8; lMode 2, for example, runs as 5.
    block.lBgpMode = lMode + 3;
    block.lPerformanceMode = lPerformanceMode;
    block.byThreshold = byThreshold;
    block.byForegroundSensitivity = byForegroundSensitivity;
    block.lColorDetectRange = lColorDetectRange;
    block.lErosionIterations = lErosionIterations;
    // 16 slots match the upper limit on MaxColorCount checked above; raising that limit means
    // enlarging this array as well.
    BgpColorRecord colours[16];
    std::memset(colours, 0, sizeof colours);
    // Bits per pixel become a channel count (8, 24, 32 give 1, 3, 4). The 0, nullptr, 0 say that
    // no ready mask is supplied, so the pipeline builds its own.
    const int32_t code = PXBGPColorDetection(&block, &colorCount, MaxColorCount, colours, pSrc, 8,
                                             lBitsPerPixel / 8, lChannelSeq, lWidth, lHeight, lBytesPerLine,
                                             lXResolution, lYResolution, DetectResolution, 0, nullptr, 0,
                                             lDetectForegroundOnly ? 1 : 0, pMaskROI, lROIBytesPerLine);
    const PXEngineOutcome outcome = BgpTranslateCode(code);
    refuse(outcome.result, outcome.status);
    if (outcome.result == ERR_UNKNOWN) BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Unknown.\n", PX_WHERE);
    // The three named failures leave pColor untouched. Every other code, including kBgpNothingToDo
    // and unexpected ones, copies whatever was counted, which is nothing if the pipeline stopped
    // before storing a count.
    if (code != kBgpBadArgument && code != kBgpNoMemory && code != kBgpUnsupported) {
      // Keeps the loop inside both pColor and the local array: a count of 20 with MaxColorCount 16
      // copies 16 records, and a negative count copies none.
      const int32_t copied = colorCount < 0 ? 0 : colorCount > MaxColorCount ? MaxColorCount : colorCount;
      for (int32_t i = 0; i < copied; ++i) {
        // The reference binds to the caller's element after the assignment, so the log lines show
        // exactly what the caller receives, clamped RGB included.
        const BgpColorInfo& c = pColor[i] = PublicRecord(colours[i]);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \tColor Count: ID=%d\n", PX_WHERE, i);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tlIndex=%d, lColorIndex=%d, lFeatureType=%d\n", PX_WHERE,
                c.lIndex, c.lColorIndex, c.lFeatureType);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tlRegionSizeRatio=%d, lC1C2Ratio=%d\n", PX_WHERE,
                c.lRegionSizeRatio, c.lC1C2Ratio);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tRGB=(%d, %d, %d)\n", PX_WHERE, c.RGB[0], c.RGB[1], c.RGB[2]);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tLCC=(%d, %d, %d)\n", PX_WHERE, c.LCC[0], c.LCC[1], c.LCC[2]);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tlLCCRangeL=(%d, %d, %d)\n", PX_WHERE, c.lLCCRangeL[0],
                c.lLCCRangeL[1], c.lLCCRangeL[2]);
        BGP_LOG(kBgpLogPipeline, "[%s:%d] %s \t\tlLCCRangeH=(%d, %d, %d)\n", PX_WHERE, c.lLCCRangeH[0],
                c.lLCCRangeH[1], c.lLCCRangeH[2]);
      }
    }
  }
  // All branches meet here, and each pointer is tested again because the nothing-asked branch and
  // the refusals arrive with possibly null ones.
  if (plColorCount) *plColorCount = colorCount;
  if (pStatus) *pStatus = status;
  if (pStatus) BGP_LOG(kBgpLogEntry, "[%s:%d] %s Out: *pStatus=%d\n", PX_WHERE, *pStatus);
  BGP_RETURN(kBgpLogEntry, result);
}

// ---- The background processing ----

namespace {

// A flag and not a counter: after two bgpSetRunning calls a single bgpReset brings it back to 0.
// Being atomic, it can be set and read from different threads without a data race.
std::atomic<int32_t> gBgpRunning{0};

// The entry's checks up to the output, in their order; {0, 0} when all pass.
PXEngineOutcome CheckBeforeOutput(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lWidth,
                                  int32_t lHeight, int32_t lBytesPerLine, int32_t lMode, int32_t lDoRemoveAll,
                                  int32_t lRegionSize100In2, uint8_t byForegroundSensitivity,
                                  uint8_t byBackgroundSensitivity) {
  // Must stay first: once it has passed, the entry dereferences pDst without another test.
  if (!pDst || !pSrc) return {ERR_BADVALUE, SS_NULLPOINTER};
  if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32)
    return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  if (lHeight < 1 || lWidth < 1 || int64_t{lBytesPerLine} < (int64_t{lWidth} * lBitsPerPixel + 7) / 8 ||
      (lRegionSize100In2 < 50 && lMode != 0) || lDoRemoveAll < 0 || lDoRemoveAll > 2 ||
      byBackgroundSensitivity > 20 || byForegroundSensitivity > 20)
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  return {0, SS_SUCCESS};
}

// The entry's checks after the output, in their order; {0, 0} when all pass.
PXEngineOutcome CheckAfterOutput(int32_t lChannelSeq, int32_t lPerformanceMode, int32_t lMode) {
  if (lChannelSeq < 0 || lChannelSeq > 5) return {ERR_NOTSUPPORT, SS_MODEUNSUPPORTED};
  // Narrower than the pipeline, whose own check also accepts mode 2; through this entry only 0 and
  // 1 get that far.
  if (lPerformanceMode < 0 || lPerformanceMode > 2 || (lMode != 0 && lMode != 1))
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  return {0, SS_SUCCESS};
}

// A new output of height rows of bytesPerLine bytes, its row padding beyond rowBytes cleared; null
// after the memory line.
uint8_t* NewOutput(int32_t height, int32_t bytesPerLine, int64_t rowBytes) {
  // Both factors were checked to be at least 1, so the casts cannot wrap. The product needs 64
  // bits: 65535 rows of 262140 bytes are 17179344900 bytes.
  const uint64_t size = uint64_t(height) * uint64_t(bytesPerLine);
  auto* out = static_cast<uint8_t*>(bgpAllocMemory(nullptr, size));
  if (!out) {
    BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%" PRId64 "\n", __FILE_NAME__,
            __LINE__, "bgpBackgroundProcess", static_cast<int64_t>(size));
    return nullptr;
  }
  // The pipeline's row copy writes rowBytes per row, so the rest would keep what the allocator
  // left there. A 24-bit page 101 pixels wide with a stride of 304 has 303 used bytes, and byte
  // 303 of each row is cleared.
  if (rowBytes < bytesPerLine)
    for (int32_t y = 0; y < height; ++y)
      std::memset(out + int64_t{y} * bytesPerLine + rowBytes, 0,
                  static_cast<size_t>(bytesPerLine - rowBytes));
  return out;
}

}  // namespace

void bgpSetRunning() { gBgpRunning.store(1); }
void bgpReset() { gBgpRunning.store(0); }
int32_t bgpIsRunning() { return gBgpRunning.load(); }

int32_t bgpBackgroundProcess(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                             int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                             int32_t lYResolution, int32_t lMode, int32_t lDoRemoveAll, int32_t lPadWithBG,
                             int32_t lDisableHatchRemoval, int32_t lPerformanceMode, uint8_t byThreshold,
                             int32_t lRegionSize100In2, uint8_t byForegroundSensitivity,
                             uint8_t byBackgroundSensitivity, uint8_t byFillR, uint8_t byFillG,
                             uint8_t byFillB, int32_t* pStatus) {
  BGP_IN(kBgpLogEntry);
#define BGP_ARG(name, format, value) \
  BGP_LOG(kBgpLogEntry, "[%s:%d] %s In: " #name "=" format "\n", PX_WHERE, value)
  BGP_ARG(pSrc, "%p", static_cast<const void*>(pSrc));
  BGP_ARG(pDst, "%p", static_cast<void*>(pDst));
  BGP_ARG(lBitsPerPixel, "%d", lBitsPerPixel);
  BGP_ARG(lChannelSeq, "%d", lChannelSeq);
  BGP_ARG(lWidth, "%d", lWidth);
  BGP_ARG(lHeight, "%d", lHeight);
  BGP_ARG(lBytesPerLine, "%d", lBytesPerLine);
  BGP_ARG(lXResolution, "%d", lXResolution);
  BGP_ARG(lYResolution, "%d", lYResolution);
  BGP_ARG(lMode, "%d", lMode);
  BGP_ARG(lDoRemoveAll, "%d", lDoRemoveAll);
  BGP_ARG(lPadWithBG, "%d", lPadWithBG);
  BGP_ARG(lDisableHatchRemoval, "%d", lDisableHatchRemoval);
  BGP_ARG(lPerformanceMode, "%d", lPerformanceMode);
  BGP_ARG(byThreshold, "%d", byThreshold);
  BGP_ARG(lRegionSize100In2, "%d", lRegionSize100In2);
  BGP_ARG(byForegroundSensitivity, "%d", byForegroundSensitivity);
  BGP_ARG(byBackgroundSensitivity, "%d", byBackgroundSensitivity);
  BGP_ARG(byFillR, "%d", byFillR);
  BGP_ARG(byFillG, "%d", byFillG);
  BGP_ARG(byFillB, "%d", byFillB);
  BGP_ARG(pStatus, "%p", static_cast<void*>(pStatus));
#undef BGP_ARG
  // Reads *pDst at the moment of the call, so it shows the pointer as the caller will find it, and
  // it copes with a null pDst.
  const auto logOutput = [&] {
    BGP_LOG(kBgpLogEntry, "[%s:%d] %s Out: *pDst=%p\n", __FILE_NAME__, __LINE__, "bgpBackgroundProcess",
            pDst ? static_cast<void*>(*pDst) : nullptr);
  };
  // Has to return at once, because the common exit writes *pStatus without a test.
  if (!pStatus) {
    logOutput();
    BGP_RETURN(kBgpLogEntry, ERR_BADVALUE);
  }
  PXEngineOutcome o =
      CheckBeforeOutput(pSrc, pDst, lBitsPerPixel, lWidth, lHeight, lBytesPerLine, lMode, lDoRemoveAll,
                        lRegionSize100In2, byForegroundSensitivity, byBackgroundSensitivity);
  if (o.status == SS_NULLPOINTER || o.status == SS_ILLEGALDATA) BGP_WRONG_PARAMETERS();
  // Remembers who owns the output. Only a block made by this call may be freed on failure; a
  // buffer the caller passed in is never released here.
  bool allocated = false;
  if (o.result == 0) {
    if (lXResolution < 1) lXResolution = 200;
    if (lYResolution < 1) lYResolution = 200;
    // Any non-null pointer is used as it stands, including one equal to pSrc, which the pipeline
    // recognises as work in place.
    if (!*pDst) {
      *pDst = NewOutput(lHeight, lBytesPerLine, (int64_t{lWidth} * lBitsPerPixel + 7) / 8);
      allocated = *pDst != nullptr;
      if (!allocated) o = {ERR_LOWMEMORY, SS_LOWMEMORY};
    }
  }
  if (o.result == 0) {
    // Runs after the allocation, so a bad lChannelSeq, for instance, is refused with a new block
    // already in *pDst; the failure branch below takes it back.
    o = CheckAfterOutput(lChannelSeq, lPerformanceMode, lMode);
    if (o.status == SS_ILLEGALDATA) BGP_WRONG_PARAMETERS();
  }
  if (o.result == 0) {
    BgpParamBlock block;
    std::memset(&block, 0, sizeof block);
    block.lFillRGB[0] = byFillR;
    block.lFillRGB[1] = byFillG;
    block.lFillRGB[2] = byFillB;
    block.lRegionSize100In2 = lRegionSize100In2;
    block.byForegroundSensitivity = byForegroundSensitivity;
    block.byBackgroundSensitivity = byBackgroundSensitivity;
    block.lPerformanceMode = lPerformanceMode;
    block.lDisableHatchRemoval = lDisableHatchRemoval ? 1 : 0;
    block.byThreshold = byThreshold;
    block.lBgpMode = lMode;
    // In mode 0 both fields must stay 0 whatever the caller passed, since the pipeline refuses
    // either of them outside mode 1.
    if (lMode == 1) {
      block.lDoRemoveAll = lDoRemoveAll;
      // Padding counts only together with removal: lPadWithBG 5 with lDoRemoveAll 0 gives 0, with
      // lDoRemoveAll 2 it gives 1.
      block.lPadWithBG = lPadWithBG && lDoRemoveAll ? 1 : 0;
    }
    // lBytesPerLine serves as the stride of both images, so a caller's own buffer must have its
    // rows spaced like the source.
    const int32_t code =
        PXBGPBackgroundProcessing(&block, pSrc, *pDst, 8, lBitsPerPixel / 8, lChannelSeq, lWidth, lHeight,
                                  lBytesPerLine, lBytesPerLine, lXResolution, lYResolution);
    // A page that is too small translates to result 0, so a new block is kept. It then holds a
    // plain copy of the page, because the pipeline copies the rows before it tests the size.
    o = BgpTranslateCode(code);
    if (o.result == ERR_UNKNOWN) BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Unknown.\n", PX_WHERE);
  }
  if (o.result != 0) {
    // The block is freed and the pointer cleared before the log line, so neither the caller nor
    // the log sees a stale address.
    if (allocated) {
      FreeMemory(*pDst);
      *pDst = nullptr;
    }
    if (pDst) logOutput();
  }
  *pStatus = o.status;
  BGP_LOG(kBgpLogEntry, "[%s:%d] %s Out: *pStatus=%d\n", PX_WHERE, *pStatus);
  BGP_RETURN(kBgpLogEntry, o.result);
}
