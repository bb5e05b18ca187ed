// The crop-and-deskew engine's per-model settings: the model series of a scanner's USB ids, the
// background class of a side, and the rules that adapt a page's switches and margins, a side's
// luminance differences and the carrier-sheet settings to them. None of the operations fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CDCCommon.h"

// A model's key: (vendor id << 16) | product id.
inline uint32_t CdcModelKey(uint16_t vid, uint16_t pid) { return (static_cast<uint32_t>(vid) << 16) | pid; }

struct CDCSeriesKey {
  uint32_t key;
  int32_t series;  // 1-12 (there is no series 8)
};
struct CDCKeySet {
  const uint32_t* keys;
  size_t count;
};

// The keys of the product line, supplied as data with the scanner list. The library ships the
// table empty (every scanner is series 0 and no single-model rule applies) until that list is
// supplied; tests install synthetic keys.
struct CDCModelKeyTable {
  const CDCSeriesKey* series;  // cdcCheckSeries: each key's series
  size_t seriesCount;
  CDCKeySet bgChr;            // cdcCheckModelBg: models that turn the chrominance test on
  CDCKeySet bgLum;            // cdcCheckModelBg: models that turn the luminance test on
  CDCKeySet cornerForCS;      // cdcCheckModel: no top-corner detection on a carrier sheet's rough crop
  CDCKeySet cornerNever;      // cdcCheckModel: never a top-corner detection
  CDCKeySet sideRange;        // cdcCheckModel: side range 0.2 and the chrominance test on light backgrounds
  CDCKeySet horizontal;       // cdcCheckModel: horizontal edges without a line-pair background
  const uint16_t* csVendors;  // cdcCheckModelCS: the vendor whose carrier-sheet type is checked
  size_t csVendorCount;
  CDCKeySet csNoBlackPass;  // cdcCheckModelCS: models without the black-background pass crop
};

// The table in use: the shipped one, or the one a test installed.
const CDCModelKeyTable& cdcModelKeys();
// Installs a table (null: the shipped one again). The table must outlive its use.
void cdcSetModelKeys(const CDCModelKeyTable* table);

// Background class of a side.
enum CdcBackgroundClass : int32_t {
  kCdcBgNone = 0,  // no background found
  kCdcBgBlack,     // backgroundVal <= 24
  kCdcBgDark,      // 25-64
  kCdcBgGray,      // 65-96
  kCdcBgLight,     // 97-160
  kCdcBgWhite,     // 161 and above
};
CdcBackgroundClass cdcBackgroundClass(const CDC_BG* pBg, int32_t IsRearSide);

// Writes the series of the key (0 when it is not listed).
void cdcCheckSeries(uint16_t VID, uint16_t PID, int32_t* pSeries);
// With nDoInternalSettings: the background tests a few models always use.
void cdcCheckModelBg(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series,
                     int32_t* DoUseBackgroundLum, int32_t* DoUseBackgroundChr);
// The side's BackgroundLumDiff and BackgroundLumVDiff after its background search.
void cdcCheckModelBgAdjust(int32_t IsRearSide, int32_t nDoInternalSettings, uint16_t VID, uint16_t PID,
                           int32_t series, int32_t DoRoughCrop, int32_t DoRoughCropForCS, CDC_BG* pBg);
// The page's switches and margins (inches) from the side's background class, the series and a
// few models; may set the side's DoDetectHorizontal. DoCrop, DoDeskew, DoSwitchBackground,
// DoDetectCornerBottom, DoDetectScanArea, the extra crops and ShadowT, ShadowB pass unchanged.
void cdcCheckModel(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series,
                   int32_t IsFirstDoc, int32_t IsRearSide, CDC_BG* pBg, int32_t Depth, int32_t nChannels,
                   int32_t ResolutionX, int32_t ResolutionY, int32_t DoRoughCrop, int32_t DoRoughCropForCS,
                   int32_t* DoCrop, int32_t* DoDeskew, int32_t* DoKeepShadow, int32_t* DoSwitchBackground,
                   int32_t* DisableDetectBadPixels, int32_t* DoFillBadPixels, int32_t* IsPageMode,
                   int32_t* DoUseBackgroundLum, int32_t* DoUseBackgroundChr, int32_t* DoDetectCornerTop,
                   int32_t* DoDetectCornerBottom, int32_t* DoDetectScanArea, double* DetectSideRange,
                   double* ExtraCropT, double* ExtraCropB, double* ExtraCropL, double* ExtraCropR,
                   double* ShadowT, double* ShadowB, double* ShadowL, double* ShadowR);
// The carrier-sheet settings of a few models (nDoInternalSettings is not read).
void cdcCheckModelCS(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series, int32_t* CSType,
                     double* CSBlackBgGapMin, double* CSBlackBgGapMax, int32_t* DoBlackBGPassCrop);
