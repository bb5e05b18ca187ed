// Form-lines removal's entry: the parameter block, the mark map made from the 1-bit page, the
// removal steps on it, the debug dump and the 1-bit result.
#include "FLRanalysis.h"

#include <cstring>

#include "Interface.h"
#include "Public.h"
#include "ToviNumeric.h"
#include "TovilogDebug.h"
#include "ToviimageProcess.h"
#include "TovistructManager.h"

// Each step fills its entry when it arrives; until then the page keeps its ink as it was.
FlrRemovalSteps gFlrRemovalSteps = {
    nullptr,                 // wholeImagePass
    nullptr,                 // groupShortLines
    flrBuildGroupResults,    // buildGroupResults
    flrFindGroupHatching,    // findGroupHatching
    flrRestoreHatchStrokes,  // restoreHatchStrokes
};

namespace {

constexpr int32_t kNameSize = 256;
constexpr uint32_t kDumpScale = 500;  // the dump shows every mark but 64 at half its value
constexpr uint8_t kDumpRemovedShown = 255;
constexpr int32_t kCopyGrows = 2;  // the dump's copy is grown in the pool under the entry's tag

// Pixels of k/10 millimetres at r dpi, rounded to the nearest pixel.
int32_t TenthsMmRounded(int32_t r, int32_t k) { return (r * k + 127) / 254; }
// Pixels of k/10 millimetres at r dpi, rounded down.
int32_t TenthsMm(int32_t r, int32_t k) { return r * k / 254; }

// The page's rows must hold its width, and the output's bytes per line fit its 16-bit field.
bool PageGeometryHolds(int32_t width, int32_t height, int32_t bytesPerLine) {
  if (width <= 0 || height <= 0 || width > UINT16_MAX) return false;
  return bytesPerLine >= (width + 7) / 8 && bytesPerLine <= UINT16_MAX;
}

// Runs the steps that exist, in order, up to the first failure.
int32_t RunRemovalSteps(ToviImage* map, FlrParams* params, const FlrLineOptions* options, FlrLineList* lines,
                        FlrGroupList* groups, FlrGroupResultList* results) {
  const FlrRemovalSteps& s = gFlrRemovalSteps;
  int32_t rc = Tovi_SUCCESS;
  if (s.wholeImagePass && (rc = s.wholeImagePass(map, params, options, lines)) != 0) return rc;
  if (s.groupShortLines && (rc = s.groupShortLines(lines, groups)) != 0) return rc;
  if (s.buildGroupResults && (rc = s.buildGroupResults(map, groups->Head, results)) != 0) return rc;
  if (s.findGroupHatching && (rc = s.findGroupHatching(map, results)) != 0) return rc;
  if (s.restoreHatchStrokes && (rc = s.restoreHatchStrokes(map, results)) != 0) return rc;
  return rc;
}

// Offers the mark map to the debug dump: removed-line ink white, every other mark at half its
// value. Only with debug images on, so that an ordinary call copies nothing.
void DumpResultMap(const ToviImage& map, uint16_t resolution, ToviTag tag) {
  if (!(nDebugLevel & kPXDebugImageBit)) return;
  char name[kNameSize];
  toviSprintfEscaped(name, sizeof name, "%s_Result.tif", "");
  uint8_t* copy = nullptr;
  toviDumpScaledImage(1, kFlrPool, map.ucpData, &copy, map.iWidth, map.iHeight, resolution, kFlrMarkLineRemoved,
                      kDumpRemovedShown, kDumpScale, kCopyGrows, name, tag);
}

}  // namespace

void flrResetWidthExtremes(FlrParams* params) {
  if (!params) return;
  params->WidthMax1 = -1;
  params->WidthMin1 = kFlrThicknessBins;
  params->WidthMax2 = -1;
  params->WidthMin2 = kFlrThicknessBins;
}

void flrFillParams(FlrParams* params, uint16_t resolution) {
  if (!params) return;
  const int32_t r = resolution;
  FlrParams& p = *params;
  p.TextMaxWidth = TenthsMm(r, 140);
  p.TextMaxHeight = TenthsMm(r, 140);
  p.ThicknessSlack = TenthsMm(r, 15);
  p.MinCandidateGap = TenthsMm(r, 20);
  p.HairlineMax = TenthsMmRounded(r, 10);
  p.LineThicknessMax = (3 * p.HairlineMax + 1) / 2;
  p.MinElongationX10 = 80;
  p.RunThicknessMax = TenthsMmRounded(r, 20);
  p.LineMinLength = TenthsMm(r, 40);
  p.DefaultMinLineLength = TenthsMm(r, 80);
  p.ThicknessTolerance = TenthsMmRounded(r, 10);
  p.ThicknessRatioX10 = 20;
  p.NeighbourReach = TenthsMmRounded(r, 32);
  p.SegmentAngleTolerance = 3200;
  p.EdgeAngleTolerance = 3600;
  p.MinStraightness = 86;
  p.MinNeighbourStraightness = 90;
  p.MaxSegmentGap = 0;
  p.PartialStep = 2;
  p.PartialObjectLimit = 3000;
  p.SpacingTolerance = TenthsMm(r, 30);
  p.WidthBound1Hi = p.WidthBound1Lo = p.WidthBound2Hi = p.WidthBound2Lo = -1;
  flrResetWidthExtremes(&p);
  p.DashMaxLength = TenthsMm(r, 320);
  p.DashMaxThickness = TenthsMm(r, 36);
}

int32_t flrFormLinesRemoval(const uint8_t* source, int32_t width, int32_t height, int32_t bytesPerLine,
                            uint16_t resolution, uint8_t** outData, uint16_t* outBytesPerLine, uint8_t lineType,
                            int16_t minLineLength300) {
  const ToviTag tag = ToviTagOf(&flrFormLinesRemoval);
  ToviImage page{};
  ToviImage map{};
  FlrParams params{};
  FlrLineOptions options{};
  FlrLineList lines;
  FlrGroupList groups;
  FlrGroupResultList results;
  toviInitMath();

  if (outBytesPerLine) *outBytesPerLine = static_cast<uint16_t>(bytesPerLine);
  options.LineMask = lineType;
  options.MinLineLength = minLineLength300 == kFlrAutomaticLength
                              ? kFlrAutomaticLength
                              : static_cast<int32_t>(minLineLength300) * static_cast<int32_t>(resolution) / 300;
  flrFillParams(&params, resolution);

  page.ucpData = const_cast<uint8_t*>(source);  // read only: the conversion keeps its polarity
  page.iWidth = width;
  page.iHeight = height;
  page.iBytesPerLine = bytesPerLine;
  page.usXRes = page.usYRes = resolution;
  page.ucBitsPerPixel = 1;
  map.pMemTag = tag;
  map.iMemMode = kToviMemPool;
  flrInitLineList(&lines, tag, kToviMemPool);
  flrInitGroupList(&groups, tag, kToviMemPool);
  flrInitGroupResultList(&results, tag, kToviMemPool);

  if (!outData || !source || !outBytesPerLine || !PageGeometryHolds(width, height, bytesPerLine))
    return toviPoolFreeAndReturn(kFlrPool, kFlrErrMissing, tag);
  if (!*outData) {
    const uint64_t size = static_cast<uint64_t>(height) * static_cast<uint64_t>(bytesPerLine);
    void* out = size <= UINT32_MAX ? AllocMemory(nullptr, static_cast<uint32_t>(size), kPXAllocZero) : nullptr;
    if (!out) return toviPoolFreeAndReturn(kFlrPool, kFlrErrMemory, tag);
    *outData = static_cast<uint8_t*>(out);
  }

  int32_t rc = toviBitsToGray(kFlrPool, &page, &map, width, 1);
  if (rc == Tovi_SUCCESS) rc = RunRemovalSteps(&map, &params, &options, &lines, &groups, &results);
  if (rc == Tovi_SUCCESS) {
    DumpResultMap(map, resolution, tag);
    rc = toviGrayToBits(kFlrPool, map.ucpData, width, height, static_cast<uint16_t>(width),
                        static_cast<uint16_t>(bytesPerLine), kFlrMarkInk, kFlrMarkInkHigh, outData, 0,
                        kToviOutAllocate, tag);
  }
  return toviPoolFreeAndReturn(kFlrPool, rc, tag);
}
