// The colour detection pipeline: the mask of the pixels to analyse at full resolution, thinned and
// filtered, the page and mask reduced to the detection resolution, the colour detector, and the
// best colours copied out (with their labels written into the caller's mask). Sizes are formed in
// 64 bits: a page may be 65535 pixels a side.
#include "BGPBackgroundProcessingLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BGPInfoSettings.h"

int32_t BgpForegroundSensitivityValue(int32_t s) {
  const auto round = [](double x) { return static_cast<int32_t>(std::floor(x + 0.5)); };
  if (s >= 10) return round((20 - s) * 2.1) + 2;
  if (s >= 5) return round((10 - s) * 4.5) + 23;
  return round((5 - s) * 7.5) + 46;
}

int32_t BgpMinimumRegion(int32_t detectResolution, int32_t regionSize100In2, int32_t analysed, int32_t width,
                         int32_t height) {
  const int64_t m0 = int64_t{detectResolution} * detectResolution * regionSize100In2 / 100;
  const int32_t m =
      static_cast<int32_t>(std::floor(static_cast<double>(m0) * analysed / (double(width) * height) + 0.5));
  return m < 1 ? 1 : m;
}

namespace {

// A zero-filled block of work memory, released when the run ends.
struct WorkBlock {
  uint8_t* bytes = nullptr;
  WorkBlock() = default;
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  ~WorkBlock() { SysFreeMemory(bytes); }
  bool Take(uint64_t size, const char* file, int line, const char* function) {
    bytes = static_cast<uint8_t*>(BgpWorkBlock(size, file, line, function));
    if (bytes) std::memset(bytes, 0, size);
    return bytes != nullptr;
  }
};

// Copies height rows of width bytes.
void CopyRows(const uint8_t* from, int64_t fromStride, uint8_t* to, int64_t toStride, int32_t width,
              int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(to + y * toStride, from + y * fromStride, static_cast<size_t>(width));
}

// The argument checks in their order: 0 when all pass, else the refusal's code (its line is the
// caller's to write).
int32_t CheckArguments(const BgpParamBlock* block, const int32_t* count, int32_t maxColors,
                       const BgpColorRecord* colours, const uint8_t* source, int32_t bitsPerChannel,
                       int32_t channels, int32_t channelSeq, int32_t width, int32_t height, int32_t stride,
                       int32_t xResolution, int32_t yResolution, int32_t detectResolution,
                       int32_t useGivenMask, const uint8_t* givenMask, int32_t givenMaskStride,
                       int32_t foregroundOnly, const uint8_t* maskOut, int32_t maskOutStride) {
  if (!count || !block || !colours || !source || maxColors < 1 || maxColors > 16 || xResolution < 1 ||
      yResolution < 1 || detectResolution < 50 || xResolution != yResolution) {
    return kBgpBadArgument;
  }
  if (bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || xResolution < 50 ||
      channelSeq < 0 || channelSeq > 5 || yResolution < 50) {
    return kBgpUnsupported;
  }
  const bool maskArgumentsDisagree =
      useGivenMask && ((givenMask && givenMaskStride < width) || (!givenMask && givenMaskStride >= width));
  const bool outArgumentsDisagree =
      foregroundOnly && ((maskOut && maskOutStride < width) || (!maskOut && maskOutStride >= width));
  const int32_t mode = block->lBgpMode;
  if (height < 1 || width < 1 || int64_t{stride} < int64_t{channels} * width || maskArgumentsDisagree ||
      (foregroundOnly && !useGivenMask && block->byForegroundSensitivity > 20) || outArgumentsDisagree ||
      (mode >= 4 && mode <= 8 && (block->lColorDetectRange < 0 || block->lColorDetectRange > 255)) ||
      mode < 3 || mode > 8 || block->lPerformanceMode < 0 || block->lPerformanceMode > 2 ||
      block->lRegionSize100In2 < 0)
    return kBgpBadArgument;
  if (width < xResolution || height < yResolution || width > 65535 || height > 65535) return kBgpNothingToDo;
  return 0;
}

}  // namespace

int32_t PXBGPColorDetection(const BgpParamBlock* block, int32_t* count, int32_t maxColors,
                            BgpColorRecord* colours, const uint8_t* source, int32_t bitsPerChannel,
                            int32_t channels, int32_t channelSeq, int32_t width, int32_t height,
                            int32_t stride, int32_t xResolution, int32_t yResolution,
                            int32_t detectResolution, int32_t useGivenMask, const uint8_t* givenMask,
                            int32_t givenMaskStride, int32_t foregroundOnly, uint8_t* maskOut,
                            int32_t maskOutStride) {
  BGP_IN(kBgpLogPipeline);
  int32_t result =
      CheckArguments(block, count, maxColors, colours, source, bitsPerChannel, channels, channelSeq, width,
                     height, stride, xResolution, yResolution, detectResolution, useGivenMask, givenMask,
                     givenMaskStride, foregroundOnly, maskOut, maskOutStride);
  if (result == kBgpBadArgument) BGP_WRONG_PARAMETERS();
  if (result == kBgpUnsupported) BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Not support mode.\n", PX_WHERE);
  if (result == kBgpNothingToDo) BGP_LOG(kBgpLogError, "[%s:%d] %s Too small document.\n", PX_WHERE);
  if (result != 0) BGP_RETURN(kBgpLogPipeline, result);
  const int32_t v = BgpForegroundSensitivityValue(block->byForegroundSensitivity);

  // The full-resolution mask: 255 where a pixel is to be analysed.
  const int32_t maskStride = width + 2 * kBgpMaskMargin;
  WorkBlock fullMask;
  if (!fullMask.Take(uint64_t(maskStride) * (uint64_t(height) + 2 * kBgpMaskMargin), PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  uint8_t* mask = fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride + kBgpMaskMargin;
  const bool copyOut = foregroundOnly && maskOut;
  if (useGivenMask) {
    if (givenMask) CopyRows(givenMask, givenMaskStride, mask, maskStride, width, height);
    if (copyOut) CopyRows(mask, maskStride, maskOut, maskOutStride, width, height);
  } else if (foregroundOnly) {
    if (block->lPerformanceMode == 0) {
      BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpExtractForegroundDT\n", PX_WHERE);
      result = bgpExtractForegroundDT(source, mask, 8, channels, channelSeq, width, height, stride,
                                      xResolution, yResolution, width, height, maskStride, xResolution, 0,
                                      255, std::min(v, 100), 127);
    } else {
      uint8_t threshold = block->byThreshold;
      result = kBgpDone;
      if (block->lPerformanceMode == 2)
        result = bgpDetectDocThreshold(source, 8, channels, channelSeq, width, height, stride, xResolution,
                                       yResolution, 100, 0.2, block->byThreshold, 0, 0, &threshold);
      if (result >= 1) {
        BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpThreshold\n", PX_WHERE);
        result = bgpThreshold(source, mask, 8, channels, channelSeq, width, height, stride, xResolution,
                              yResolution, width, height, maskStride, xResolution, 0, 255, threshold);
      }
    }
    if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
    if (copyOut) CopyRows(mask, maskStride, maskOut, maskOutStride, width, height);
  } else {
    for (int32_t y = 0; y < height; ++y)
      std::memset(mask + int64_t{y} * maskStride, 255, static_cast<size_t>(width));
  }
  DumpDebugImage(5, fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride, maskStride, height, maskStride, 2,
                 xResolution, xResolution, "PXBGP_A_ForeROI.tif");

  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpPatternErosion\n", PX_WHERE);
  result = bgpPatternErosion(mask, mask, width, height, maskStride, maskStride, 0, 255,
                             std::max(block->lErosionIterations, 0));
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpCheckImageCOI\n", PX_WHERE);
  result = bgpCheckImageCOI(source, mask, 8, channels, channelSeq, width, height, stride, width, height,
                            maskStride, block->lBgpMode, 0, 255, block->lColorDetectRange);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  // The reduced planes: R, G, B in one block, L, C1, C2 in another, and the reduced mask.
  const int32_t reducedWidth = static_cast<int32_t>(int64_t{detectResolution} * width / xResolution);
  const int32_t reducedHeight = static_cast<int32_t>(int64_t{detectResolution} * height / yResolution);
  const int32_t planeStride = reducedWidth + 2 * kBgpMaskMargin;
  const uint64_t planeBytes = uint64_t(planeStride) * (uint64_t(reducedHeight) + 2 * kBgpMaskMargin);
  const int64_t origin = int64_t{kBgpMaskMargin} * planeStride + kBgpMaskMargin;
  WorkBlock rgbBlock, lccBlock, reducedBlock;
  if (!rgbBlock.Take(3 * planeBytes, PX_WHERE) || !lccBlock.Take(3 * planeBytes, PX_WHERE) ||
      !reducedBlock.Take(planeBytes, PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  uint8_t* rgb[3];
  uint8_t* lcc[3];
  for (int c = 0; c < 3; ++c) {
    rgb[c] = rgbBlock.bytes + c * planeBytes + origin;
    lcc[c] = lccBlock.bytes + c * planeBytes + origin;
  }
  uint8_t* reducedMask = reducedBlock.bytes + origin;
  int32_t analysed = 0;
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpScaleToRGBLCC\n", PX_WHERE);
  result =
      bgpScaleToRGBLCC(source, mask, rgb, lcc, reducedMask, &analysed, 8, channels, channelSeq, width, height,
                       stride, xResolution, yResolution, width, height, maskStride, xResolution, reducedWidth,
                       reducedHeight, planeStride, planeStride, detectResolution, 0, 1, 2, 1, 80);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  const int32_t minPixels =
      BgpMinimumRegion(detectResolution, block->lRegionSize100In2, analysed, reducedWidth, reducedHeight);

  WorkBlock listBlock;
  if (!listBlock.Take(uint64_t(maxColors + 2) * sizeof(BgpColorRecord), PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  auto* list = reinterpret_cast<BgpColorRecord*>(listBlock.bytes);
  static const int32_t kLCCWidthCap[3] = {32, 16, 16};
  static const int32_t kMinHalfWidth[3] = {8, 6, 6};
  int32_t found = 0;
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpColorDetect\n", PX_WHERE);
  result =
      bgpColorDetect(rgb, lcc, reducedMask, channels == 1 ? 1 : 3, reducedWidth, reducedHeight, planeStride,
                     planeStride, detectResolution, 1, 0.0025, 0.0005, minPixels, 100, maxColors, maxColors,
                     8, 4, 16, kLCCWidthCap, kMinHalfWidth, 20, 4, 6, 2, &found, list, &analysed);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpSetColor\n", PX_WHERE);
  result = bgpSetColor(found, count, maxColors, list, colours);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  if (copyOut) {
    BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpMarkROIColor\n", PX_WHERE);
    result = bgpMarkROIColor(*count, reducedMask, reducedWidth, reducedHeight, planeStride, detectResolution,
                             maskOut, width, height, maskOutStride, xResolution);
  }
  BGP_RETURN(kBgpLogPipeline, result);
}
