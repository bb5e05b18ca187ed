// The colour detection pipeline: the mask of the pixels to analyse at full resolution, thinned and
// filtered, the page and mask reduced to the detection resolution, the colour detector, and the
// best colours copied out (with their labels written into the caller's mask). Sizes are formed in
// 64 bits: a page may be 65535 pixels a side.
#include "BGPBackgroundProcessingLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BGPColorSnap.h"
#include "BGPInfoSettings.h"

// Runs the two pipelines behind the module's entries on a shared pattern: check the arguments,
// build a full-resolution mask, reduce page and mask to a low resolution, and detect colours
// there. PXBGPColorDetection then copies the records out and can label the caller's mask, while
// PXBGPBackgroundProcessing settles the colour list, grows its masks and writes the cleaned page.
// Each step returns a code, and one below 1 ends the run with that code. Work memory sits in
// WorkBlock objects, so an early return releases it. The small functions at the top and middle
// turn settings into pixel counts and scales.
int32_t BgpForegroundSensitivityValue(int32_t s) {
  // Rounds halves upward: sensitivity 5 gives 22.5, which becomes 23 and leads to 46 in all.
  const auto round = [](double x) { return static_cast<int32_t>(std::floor(x + 0.5)); };
  // Three straight pieces that meet at their joints, falling as s rises: 0 gives 84, 5 gives 46,
  // 10 gives 23 and 20 gives 2. A change to one slope or offset needs its neighbour changed too,
  // or a jump appears at 5 or 10.
  if (s >= 10) return round((20 - s) * 2.1) + 2;
  if (s >= 5) return round((10 - s) * 4.5) + 23;
  return round((5 - s) * 7.5) + 46;
}

// Turns a region size in hundredths of a square inch into pixels and scales it by the share of the
// page that is analysed. At 100 dpi a size of 50 is 5000 pixels; with a quarter of the page
// analysed the minimum is 1250. width and height must not be 0, as their product is the divisor.
int32_t BgpMinimumRegion(int32_t detectResolution, int32_t regionSize100In2, int32_t analysed, int32_t width,
                         int32_t height) {
  const int64_t m0 = int64_t{detectResolution} * detectResolution * regionSize100In2 / 100;
  const int32_t m =
      static_cast<int32_t>(std::floor(static_cast<double>(m0) * analysed / (double(width) * height) + 0.5));
  // A size of 0 or a nearly empty mask still asks for one pixel.
  return m < 1 ? 1 : m;
}

namespace {

// A zero-filled block of work memory, released when the run ends.
struct WorkBlock {
  // Owned by this object alone. Copying is deleted because two destructors would otherwise free
  // the same block.
  uint8_t* bytes = nullptr;
  WorkBlock() = default;
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  ~WorkBlock() { SysFreeMemory(bytes); }
  // Overwrites the pointer without freeing what it held, so an object is taken once, or again only
  // after Release.
  bool Take(uint64_t size, const char* file, int line, const char* function) {
    if (!TakeRaw(size, file, line, function)) return false;
    std::memset(bytes, 0, size);
    return true;
  }
  // The same without clearing, for a block that is written whole.
  bool TakeRaw(uint64_t size, const char* file, int line, const char* function) {
    bytes = static_cast<uint8_t*>(BgpWorkBlock(size, file, line, function));
    return bytes != nullptr;
  }
  void Release() {
    SysFreeMemory(bytes);
    // Cleared so that the destructor does not free the same block a second time.
    bytes = nullptr;
  }
};

// The detection planes of a page at a lower resolution, each with the module's 8-pixel margin and
// zero-filled: R, G, B in one block, L, C1, C2 in another, and the reduced mask.
struct ReducedPlanes {
  WorkBlock rgbBlock, lccBlock, maskBlock;
  int32_t width = 0, height = 0, stride = 0;
  // These point at pixel (0, 0) inside the margins and not at the start of a block, so small
  // negative offsets still land in owned memory. They are valid only while the blocks above are
  // held.
  uint8_t* rgb[3] = {};
  uint8_t* lcc[3] = {};
  uint8_t* mask = nullptr;

  // The planes of a page of pageWidth x pageHeight at resolution; false after the memory line.
  bool Take(int32_t resolution, int32_t pageWidth, int32_t pageHeight, int32_t xResolution,
            int32_t yResolution, const char* file, int line, const char* function) {
    // The product is formed in 64 bits before the division, which rounds down: 2550 pixels at 300
    // dpi reduced to 50 dpi give 425.
    width = static_cast<int32_t>(int64_t{resolution} * pageWidth / xResolution);
    height = static_cast<int32_t>(int64_t{resolution} * pageHeight / yResolution);
    stride = width + 2 * kBgpMaskMargin;
    const uint64_t planeBytes = uint64_t(stride) * (uint64_t(height) + 2 * kBgpMaskMargin);
    // Skips the top margin rows and then the left margin: with width 425 the stride is 441 and the
    // origin lies at 8 x 441 + 8 = 3536.
    const int64_t origin = int64_t{kBgpMaskMargin} * stride + kBgpMaskMargin;
    // Stops at the first block that cannot be had; those already taken are released with the
    // object.
    if (!rgbBlock.Take(3 * planeBytes, file, line, function) ||
        !lccBlock.Take(3 * planeBytes, file, line, function) ||
        !maskBlock.Take(planeBytes, file, line, function))
      return false;
    for (int c = 0; c < 3; ++c) {
      rgb[c] = rgbBlock.bytes + c * planeBytes + origin;
      lcc[c] = lccBlock.bytes + c * planeBytes + origin;
    }
    mask = maskBlock.bytes + origin;
    return true;
  }
};

// Copies height rows of width bytes.
void CopyRows(const uint8_t* from, int64_t fromStride, uint8_t* to, int64_t toStride, int32_t width,
              int32_t height) {
  // Rows go through memcpy, so the two images must not overlap.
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
  // The null tests come first because the checks further down read through block.
  if (!count || !block || !colours || !source || maxColors < 1 || maxColors > 16 || xResolution < 1 ||
      yResolution < 1 || detectResolution < 50 || xResolution != yResolution) {
    return kBgpBadArgument;
  }
  if (bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || xResolution < 50 ||
      channelSeq < 0 || channelSeq > 5 || yResolution < 50) {
    return kBgpUnsupported;
  }
  // Pointer and stride must tell the same story. For a width of 1000, a mask with stride 1000 or
  // no mask with stride 0 passes; no mask with stride 1000 is refused.
  const bool maskArgumentsDisagree =
      useGivenMask && ((givenMask && givenMaskStride < width) || (!givenMask && givenMaskStride >= width));
  const bool outArgumentsDisagree =
      foregroundOnly && ((maskOut && maskOutStride < width) || (!maskOut && maskOutStride >= width));
  // lColorDetectRange is checked for modes 4 to 8 only; mode 3 is accepted with any value there.
  const int32_t mode = block->lBgpMode;
  if (height < 1 || width < 1 || int64_t{stride} < int64_t{channels} * width || maskArgumentsDisagree ||
      (foregroundOnly && !useGivenMask && block->byForegroundSensitivity > 20) || outArgumentsDisagree ||
      (mode >= 4 && mode <= 8 && (block->lColorDetectRange < 0 || block->lColorDetectRange > 255)) ||
      mode < 3 || mode > 8 || block->lPerformanceMode < 0 || block->lPerformanceMode > 2 ||
      block->lRegionSize100In2 < 0)
    return kBgpBadArgument;
  // Comes last, so a wrong argument is reported ahead of a small page. At 200 dpi a side of 199
  // pixels is too small. Passing it also guarantees reduced planes of at least detectResolution
  // pixels a side, so later divisions by their area are sound.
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
  // Worked out on every run but used only when the foreground is extracted here with the dynamic
  // threshold. That falls within the one case in which CheckArguments holds the sensitivity to 20
  // or less.
  const int32_t v = BgpForegroundSensitivityValue(block->byForegroundSensitivity);

  // The full-resolution mask: 255 where a pixel is to be analysed.
  const int32_t maskStride = width + 2 * kBgpMaskMargin;
  WorkBlock fullMask;
  // The margin starts as 0, meaning not analysed, and stays so in the steps that fill the mask
  // here, since they are given the page's width and height.
  if (!fullMask.Take(uint64_t(maskStride) * (uint64_t(height) + 2 * kBgpMaskMargin), PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  uint8_t* mask = fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride + kBgpMaskMargin;
  // The caller's mask is written only on foreground-only runs; otherwise maskOut is ignored even
  // when given.
  const bool copyOut = foregroundOnly && maskOut;
  if (useGivenMask) {
    // Without a given mask the cleared block is used as it is, which leaves no pixel marked for
    // analysis.
    if (givenMask) CopyRows(givenMask, givenMaskStride, mask, maskStride, width, height);
    if (copyOut) CopyRows(mask, maskStride, maskOut, maskOutStride, width, height);
  } else if (foregroundOnly) {
    if (block->lPerformanceMode == 0) {
      BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpExtractForegroundDT\n", PX_WHERE);
      // The pair 0, 255 marks the foreground with 255, the reverse of the pair the background
      // processing passes, because here it is the foreground that is analysed. The cap of 100 on v
      // is slack, as v reaches 84 at most.
      result = bgpExtractForegroundDT(source, mask, 8, channels, channelSeq, width, height, stride,
                                      xResolution, yResolution, width, height, maskStride, xResolution, 0,
                                      255, std::min(v, 100), 127);
    } else {
      uint8_t threshold = block->byThreshold;
      // Stands in for the detection step when lPerformanceMode is 1, so the test below lets the
      // caller's fixed threshold through.
      result = kBgpDone;
      if (block->lPerformanceMode == 2)
        result = bgpDetectDocThreshold(source, 8, channels, channelSeq, width, height, stride, xResolution,
                                       yResolution, 100, 0.2, block->byThreshold, 0, 0, &threshold);
      // A failed threshold detection skips the thresholding and leaves its code in result for the
      // common test after the branches.
      if (result >= 1) {
        BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpThreshold\n", PX_WHERE);
        result = bgpThreshold(source, mask, 8, channels, channelSeq, width, height, stride, xResolution,
                              yResolution, width, height, maskStride, xResolution, 0, 255, threshold);
      }
    }
    // A code of 0 also ends the run, and BgpTranslateCode later reports it as success.
    if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
    // Copied before the erosion, so the caller gets the foreground at full thickness. If a step
    // between here and the marking fails, maskOut keeps these plain values without labels.
    if (copyOut) CopyRows(mask, maskStride, maskOut, maskOutStride, width, height);
  } else {
    // Without a foreground restriction the whole page is analysed; only the page's own columns are
    // set, so the margin remains 0.
    for (int32_t y = 0; y < height; ++y)
      std::memset(mask + int64_t{y} * maskStride, 255, static_cast<size_t>(width));
  }
  // Starts at the left margin of the first page row, so a dumped width of maskStride covers both
  // side margins and each row stays within the block.
  DumpDebugImage(5, fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride, maskStride, height, maskStride, 2,
                 xResolution, xResolution, "PXBGP_A_ForeROI.tif");

  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpPatternErosion\n", PX_WHERE);
  // Works in place on the mask. The count is clamped here because CheckArguments lets a negative
  // one through.
  result = bgpPatternErosion(mask, mask, width, height, maskStride, maskStride, 0, 255,
                             std::max(block->lErosionIterations, 0));
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpCheckImageCOI\n", PX_WHERE);
  // Receives the mask already thinned, so the erosion count applies to the foreground and not to
  // the outline of what this filter leaves.
  result = bgpCheckImageCOI(source, mask, 8, channels, channelSeq, width, height, stride, width, height,
                            maskStride, block->lBgpMode, 0, 255, block->lColorDetectRange);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  // The reduced planes and mask.
  ReducedPlanes planes;
  if (!planes.Take(detectResolution, width, height, xResolution, yResolution, PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  const int32_t reducedWidth = planes.width, reducedHeight = planes.height, planeStride = planes.stride;
  uint8_t* const* rgb = planes.rgb;
  uint8_t* const* lcc = planes.lcc;
  uint8_t* reducedMask = planes.mask;
  int32_t analysed = 0;
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpScaleToRGBLCC\n", PX_WHERE);
  // Also counts the analysed pixels into analysed, which the minimum region below depends on; the
  // two steps cannot be swapped.
  result =
      bgpScaleToRGBLCC(source, mask, rgb, lcc, reducedMask, &analysed, 8, channels, channelSeq, width, height,
                       stride, xResolution, yResolution, width, height, maskStride, xResolution, reducedWidth,
                       reducedHeight, planeStride, planeStride, detectResolution, 0, 1, 2, 1, 80);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  // With lRegionSize100In2 at 0, as bgpColorDetection leaves it, this is 1 whatever the page.
  const int32_t minPixels =
      BgpMinimumRegion(detectResolution, block->lRegionSize100In2, analysed, reducedWidth, reducedHeight);

  WorkBlock listBlock;
  // Has two slots more than the colours asked for, so 18 for the maximum of 16; the zero fill
  // gives the detector empty records to start from.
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
  // The first step that is handed count. A run that ends earlier leaves the caller's value as it
  // was, so the caller must set it to 0 beforehand.
  result = bgpSetColor(found, count, maxColors, list, colours);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  if (copyOut) {
    BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpMarkROIColor\n", PX_WHERE);
    // Carries the labels from the reduced mask to the full-resolution maskOut, which still holds
    // the foreground copied earlier. Its code becomes the result of the whole run.
    result = bgpMarkROIColor(*count, reducedMask, reducedWidth, reducedHeight, planeStride, detectResolution,
                             maskOut, width, height, maskOutStride, xResolution);
  }
  BGP_RETURN(kBgpLogPipeline, result);
}

// ---- The background processing ----

int32_t BgpBackgroundMinPixels(int32_t regionSize100In2) {
  // Takes 88 percent of the region's area at 50 dpi, where a square inch has 2500 pixels: a size
  // of 100 gives 2200 and 50 gives 1100. The arithmetic runs in double from the first factor, so
  // large sizes do not overflow an integer product; the cast drops the fraction.
  return static_cast<int32_t>(regionSize100In2 * 0.88 * 50 * 50 / 100);
}

// Falls from 114 at sensitivity 0 to 86 at 20. The middle setting 10 gives 100, the figure the
// colour detection passes in the same place.
int32_t BgpBackgroundRangeScale(int32_t s) { return static_cast<int32_t>((20 - s) * 1.4 + 0.5) + 86; }

namespace {

// The page normally shrinks in two stages, first to this resolution and from there to
// kBgpColorResolution: 2550 x 3300 pixels at 300 dpi become 1275 x 1650 and then 425 x 550.
constexpr int32_t kBgpWorkResolution = 150;
constexpr int32_t kBgpColorResolution = 50;
constexpr int32_t kBgpListSlots = 17;

// The checks of the background processing in their order: 0 when all pass, else the refusal's
// code (its line is the caller's to write).
int32_t CheckBackgroundArguments(const BgpParamBlock* b, const uint8_t* source, const uint8_t* destination,
                                 int32_t bitsPerChannel, int32_t channels, int32_t channelSeq, int32_t width,
                                 int32_t height, int32_t sourceStride, int32_t destinationStride,
                                 int32_t xResolution, int32_t yResolution) {
  // The null tests must precede the reads through b further down.
  if (!source || !b || !destination || xResolution < 1 || yResolution < 1) return kBgpBadArgument;
  // The masks are laid on the page's grid at one resolution: unequal resolutions would misplace
  // the foreground.
  if (bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || xResolution < 50 ||
      channelSeq < 0 || channelSeq > 5 || yResolution < 50 || xResolution != yResolution)
    return kBgpUnsupported;
  // Formed in 64 bits and held against both strides; passing means a row's byte count fits in 32
  // bits, which the caller relies on when it computes rowBytes.
  const int64_t row = int64_t{channels} * width;
  if (height < 1 || width < 1 || row > sourceStride || row > destinationStride) return kBgpBadArgument;
  if (b->byForegroundSensitivity > 20 || b->byBackgroundSensitivity > 20) return kBgpBadArgument;
  if (b->lBgpMode < 0 || b->lBgpMode > 2) return kBgpBadArgument;
  // The fill colour arrives as 32-bit values, so its range is checked here; mode 0 skips the
  // check.
  if (b->lBgpMode != 0)
    for (const int32_t v : b->lFillRGB)
      if (v < 0 || v > 255) return kBgpBadArgument;
  // Removal and padding belong to mode 1 alone, so a caller must leave both at 0 in any other
  // mode.
  if (b->lBgpMode != 1 && (b->lDoRemoveAll || b->lPadWithBG)) return kBgpBadArgument;
  if (b->lPerformanceMode < 0 || b->lPerformanceMode > 2 || b->lRegionSize100In2 < 50) return kBgpBadArgument;
  return 0;
}

// The page as the steps read it: the source, or its private copy when the work is in place.
struct WorkingSource {
  // Borrowed and not owned: for work in place it points into a WorkBlock that has to outlive this
  // object.
  const uint8_t* pixels;
  int32_t stride;
};

}  // namespace

int32_t PXBGPBackgroundProcessing(const BgpParamBlock* block, const uint8_t* source, uint8_t* destination,
                                  int32_t bitsPerChannel, int32_t channels, int32_t channelSeq, int32_t width,
                                  int32_t height, int32_t sourceStride, int32_t destinationStride,
                                  int32_t xResolution, int32_t yResolution) {
  BGP_IN(kBgpLogPipeline);
  int32_t result =
      CheckBackgroundArguments(block, source, destination, bitsPerChannel, channels, channelSeq, width,
                               height, sourceStride, destinationStride, xResolution, yResolution);
  if (result == kBgpBadArgument) BGP_WRONG_PARAMETERS();
  if (result == kBgpUnsupported) BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Not support mode.\n", PX_WHERE);
  if (result != 0) BGP_RETURN(kBgpLogPipeline, result);
  const int32_t rowBytes = channels * width;
  // Only identical pointers count as in place. Buffers that overlap in some other way must not be
  // passed, because the rows would go through memcpy onto themselves.
  const bool inPlace = source == destination;
  // Done before any step that can fail, so from here on an early return leaves the destination
  // with an unchanged copy of the page. The steps before the final write do not receive the
  // destination.
  if (!inPlace) CopyRows(source, sourceStride, destination, destinationStride, rowBytes, height);
  if (width < xResolution || height < yResolution || width > 65535 || height > 65535) {
    BGP_LOG(kBgpLogError, "[%s:%d] %s Too small document.\n", PX_WHERE);
    BGP_RETURN(kBgpLogPipeline, kBgpNothingToDo);
  }

  WorkBlock copy;
  WorkingSource work{source, sourceStride};
  if (inPlace) {
    // The uncleared variant is enough, since the row copy fills every byte of this tightly packed
    // block.
    if (!copy.TakeRaw(uint64_t(height) * uint64_t(rowBytes), PX_WHERE))
      BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
    CopyRows(source, sourceStride, copy.bytes, rowBytes, rowBytes, height);
    // From here the steps read the copy while the last one writes the destination; without it that
    // step would read pixels it had already changed.
    work = {copy.bytes, rowBytes};
  }

  // The reduced image at R dpi with a margin of b pixels, and the full-resolution mask.
  const bool removeAllWhole = block->lDoRemoveAll == 2 && block->lBgpMode == 1;
  // For whole-page removal the image keeps the page's own resolution. Otherwise it is 150 dpi even
  // when the page has less, so a page at 100 dpi is enlarged by half.
  const int32_t R = removeAllWhole ? xResolution : kBgpWorkResolution;
  // Only the threshold modes 1 and 2 give the reduced image a margin; with the dynamic threshold
  // its rows are packed without one.
  const int32_t b = block->lPerformanceMode ? kBgpMaskMargin : 0;
  // A grey page stays at one channel; 3 and 4 channels both become 3, so a fourth channel is not
  // carried into the reduced image.
  const int32_t p = channels == 1 ? 1 : 3, reducedSeq = channels == 1 ? 0 : 1;
  const int32_t sw = static_cast<int32_t>(int64_t{R} * width / xResolution);
  const int32_t sh = static_cast<int32_t>(int64_t{R} * height / yResolution);
  // Counted in bytes, margins included: sw 1275 with b 8 and p 3 gives 1291 x 3 = 3873.
  const int64_t reducedStride = (int64_t{sw} + 2 * b) * p;
  const int32_t maskStride = width + 2 * kBgpMaskMargin;
  WorkBlock reducedBlock, fullMask;
  // The limit is tested first, ahead of both allocations and of the narrowing to redStride below.
  if (reducedStride > INT32_MAX ||
      !reducedBlock.Take(uint64_t(reducedStride) * (uint64_t(sh) + 2 * b), PX_WHERE) ||
      !fullMask.Take(uint64_t(maskStride) * (uint64_t(height) + 2 * kBgpMaskMargin), PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  // Steps over b rows and then b whole pixels, hence the factor p: 24 bytes with a margin of 8 and
  // three channels.
  uint8_t* reduced = reducedBlock.bytes + b * reducedStride + int64_t{b} * p;
  uint8_t* mask = fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride + kBgpMaskMargin;
  const int32_t redStride = static_cast<int32_t>(reducedStride);
  result = bgpScaleRGB(work.pixels, reduced, 8, channels, channelSeq, width, height, work.stride, xResolution,
                       yResolution, p, reducedSeq, sw, sh, redStride, R, block->lDisableHatchRemoval);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  // The foreground mask: light pixels 255, dark pixels 0.
  if (block->lPerformanceMode == 0) {
    BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpExtractForegroundDT\n", PX_WHERE);
    const int32_t v = std::min(BgpForegroundSensitivityValue(block->byForegroundSensitivity), 100);
    // With hatch removal on, the foreground comes from the reduced image that bgpScaleRGB made
    // under the same flag, and is laid out at the page's size. With it off, the full-resolution
    // page is read instead. The threshold modes read the page in both cases.
    result = block->lDisableHatchRemoval
                 ? bgpExtractForegroundDT(work.pixels, mask, 8, channels, channelSeq, width, height,
                                          work.stride, xResolution, yResolution, width, height, maskStride,
                                          xResolution, 255, 0, v, 127)
                 : bgpExtractForegroundDT(reduced, mask, 8, p, reducedSeq, sw, sh, redStride, R, R, width,
                                          height, maskStride, xResolution, 255, 0, v, 127);
  } else {
    uint8_t threshold = block->byThreshold;
    // As in the colour detection, this lets mode 1 pass the test below without a detection step.
    result = kBgpDone;
    if (block->lPerformanceMode == 2)
      result =
          bgpDetectDocThreshold(work.pixels, 8, channels, channelSeq, width, height, work.stride, xResolution,
                                yResolution, 100, 0.2, block->byThreshold, 32, 16, &threshold);
    if (result >= 1) {
      BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpThreshold\n", PX_WHERE);
      // The pair 255, 0 marks light pixels with 255, so here it is the background that the colour
      // detection will analyse and 0 stands for the foreground.
      result =
          bgpThreshold(work.pixels, mask, 8, channels, channelSeq, width, height, work.stride, xResolution,
                       yResolution, width, height, maskStride, xResolution, 255, 0, threshold);
    }
  }
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  DumpDebugImage(5, fullMask.bytes + int64_t{kBgpMaskMargin} * maskStride, maskStride, height, maskStride, 2,
                 xResolution, xResolution, "PXBGP_A_ForeROI.tif");

  // The 50-dpi planes and mask, and the background colours found on them.
  ReducedPlanes planes;
  if (!planes.Take(kBgpColorResolution, width, height, xResolution, yResolution, PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  const int32_t sw50 = planes.width, sh50 = planes.height, planeStride = planes.stride;
  uint8_t* const* rgb = planes.rgb;
  uint8_t* const* lcc = planes.lcc;
  uint8_t* mask50 = planes.mask;
  int32_t n = 0;
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpScaleToRGBLCC\n", PX_WHERE);
  // Reads the reduced image rather than the page, but takes the mask at full resolution; both are
  // brought to the 50-dpi grid in one step.
  result = bgpScaleToRGBLCC(reduced, mask, rgb, lcc, mask50, &n, 8, p, reducedSeq, sw, sh, redStride, R, R,
                            width, height, maskStride, xResolution, sw50, sh50, planeStride, planeStride,
                            kBgpColorResolution, 1, 1, 2, 1, 80);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  WorkBlock listBlock;
  if (!listBlock.Take(kBgpListSlots * sizeof(BgpColorRecord), PX_WHERE))
    BGP_RETURN(kBgpLogPipeline, kBgpNoMemory);
  auto* list = reinterpret_cast<BgpColorRecord*>(listBlock.bytes);
  static const int32_t kLCCWidthCap[3] = {32, 16, 16};
  static const int32_t kMinHalfWidth[3] = {8, 6, 6};
  int32_t count = 0;
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpColorDetect\n", PX_WHERE);
  result = bgpColorDetect(rgb, lcc, mask50, p, sw50, sh50, planeStride, planeStride, kBgpColorResolution, 5,
                          0.05, 0.01, BgpBackgroundMinPixels(block->lRegionSize100In2),
                          BgpBackgroundRangeScale(block->byBackgroundSensitivity), 4, 6, 8, 4, 16,
                          kLCCWidthCap, kMinHalfWidth, 20, 4, 6, 2, &count, list, &n);
  // Finding no colour is not a failure: the run ends with the detector's own code and the
  // destination keeps the plain copy of the page.
  if (result < 1 || count < 1) BGP_RETURN(kBgpLogPipeline, result);
  // Gives back the six colour planes before the final steps, so rgb and lcc must not be used after
  // this. mask50 stays valid because it lives in its own block.
  planes.rgbBlock.Release();
  planes.lccBlock.Release();

  // The colour list settled, the masks grown by one pixel of foreground, and the page written.
  int32_t M = block->byBackgroundSensitivity * 5 / 4;
  static const int32_t kInterior[3] = {16, 4, 4}, kEdge[3] = {24, 4, 4};
  static const int32_t kClassAreas[3] = {90, 80, 0}, kSensitivitySteps[3] = {-4, -2, 0};
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpSetPaddingColor\n", PX_WHERE);
  // Must run before the masks are grown, as it is given mask50 with the foreground at its original
  // size, and before the page is written, since it may change count, list and M.
  result = bgpSetPaddingColor(block->lBgpMode, block->lDoRemoveAll, 1, 1,
                              block->lPadWithBG && block->lDoRemoveAll ? 1 : 0, block->lFillRGB, &count, list,
                              &M, mask50, sw50, sh50, planeStride, 1, kClassAreas, kSensitivitySteps);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpMaskDilation\n", PX_WHERE);
  // Grows the value 0, the foreground in both masks, so that pixels at the edge of text count as
  // foreground. Done only after the colours were detected, which therefore saw the masks as first
  // made.
  result = bgpMaskDilation(mask, width, height, maskStride, 0);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);
  BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpMaskDilation\n", PX_WHERE);
  result = bgpMaskDilation(mask50, sw50, sh50, planeStride, 0);
  if (result < 1) BGP_RETURN(kBgpLogPipeline, result);

  // Only lDoRemoveAll 2 in mode 1 takes this branch; lDoRemoveAll 1 goes through the snap with the
  // settled list.
  if (removeAllWhole) {
    // count is tested again because bgpSetPaddingColor was given its address; if no colour is
    // left, the caller's fill colour is used.
    const int32_t* fill = block->lPadWithBG && count >= 1 ? list[1].RGB : block->lFillRGB;
    BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpRemoveAllRegion\n", PX_WHERE);
    result = bgpRemoveAllRegion(fill, 8, channels, channelSeq, work.pixels, destination, width, height,
                                work.stride, destinationStride, xResolution, yResolution, mask, width, height,
                                maskStride, xResolution);
  } else {
    BGP_LOG(kBgpLogStep, "[%s:%d] %s bgpColorSnap\n", PX_WHERE);
    // Reads the work pixels with both the reduced image and the 50-dpi mask beside them, so those
    // blocks have to be held up to this call.
    result = bgpColorSnap(count, list, 8, channels, channelSeq, work.pixels, destination, width, height,
                          work.stride, destinationStride, xResolution, yResolution, reduced, p, reducedSeq,
                          sw, sh, redStride, R, mask, width, height, maskStride, xResolution, mask50, sw50,
                          sh50, planeStride, kBgpColorResolution, 0.8f, 6, 2, M, kInterior, kEdge, 64, 6);
  }
  BGP_RETURN(kBgpLogPipeline, result);
}
