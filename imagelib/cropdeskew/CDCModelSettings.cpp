// The crop-and-deskew engine's per-model settings: series, background classes and the rules
// that adapt a page's switches, a side's differences and the carrier-sheet settings.
#include "CDCModelSettings.h"

namespace {

// The product list's keys are configuration supplied with the scanner list; none is built in.
constexpr CDCModelKeyTable kShippedModelKeys = {};

// Holds the address of the table in use, not a copy. It is never null, because cdcSetModelKeys
// puts the shipped table back when given null, so the rules below use it without a check.
const CDCModelKeyTable* gModelKeys = &kShippedModelKeys;

// A linear scan. With count 0 the keys pointer is not touched, so an empty set may leave it null
// and matches no model.
bool Listed(const CDCKeySet& set, uint32_t key) {
  for (size_t i = 0; i < set.count; ++i)
    if (set.keys[i] == key) return true;
  return false;
}

// Compares the vendor id alone, without the product id, so a listed vendor matches with every
// product it has.
bool VendorListed(const CDCModelKeyTable& table, uint16_t vid) {
  for (size_t i = 0; i < table.csVendorCount; ++i)
    if (table.csVendors[i] == vid) return true;
  return false;
}

bool BlackOrDark(CdcBackgroundClass c) { return c == kCdcBgBlack || c == kCdcBgDark; }

// Pairs a name with the address of the caller's variable. Because the value is read only when
// logged, one array serves both the "In" and the "Out" log.
struct SwitchRef {
  const char* name;
  int32_t* value;
};
struct MarginRef {
  const char* name;
  double* value;
};

// Dereferences every value pointer, so callers must reject null pointers first. The position
// arguments come from PX_WHERE at the call, which makes the log show the calling rule instead of
// this helper. The two counts must match the array lengths.
void LogSwitches(const char* file, int line, const char* function, const char* label, const SwitchRef* refs,
                 size_t count, const MarginRef* margins, size_t marginCount) {
  for (size_t i = 0; i < count; ++i)
    CDC_LOG(kCdcLogValue, "[%s:%d] %s %s: %s=%d\n", file, line, function, label, refs[i].name,
            *refs[i].value);
  for (size_t i = 0; i < marginCount; ++i)
    CDC_LOG(kCdcLogValue, "[%s:%d] %s %s: %s=%f\n", file, line, function, label, margins[i].name,
            *margins[i].value);
}

// Series 5 and 7 move a side's differences, then both are limited.
void AdjustForSeries(int32_t series, int32_t* lumDiff, int32_t* lumVDiff) {
  // For series 5 a lumDiff of 20 becomes 24, while 24 becomes 28 and is then cut to 26 below.
  if (series == 5) {
    *lumDiff += 4;
    *lumVDiff += 4;
  } else if (series == 7) {
    *lumDiff -= 3;
    *lumVDiff -= 3;
    // A second step down for a value that is still at or above the default after the first. With a
    // default of 15, 20 goes to 17 and then 14, while 16 goes to 13 and stays there. Both
    // differences are compared with the same luminance default.
    if (*lumDiff >= gCDCEngine.DefaultBackgroundLumDiff) *lumDiff -= 3;
    if (*lumVDiff >= gCDCEngine.DefaultBackgroundLumDiff) *lumVDiff -= 3;
  } else {
    // Other series leave before the limits, so their differences keep even values above 26 and 24.
    return;
  }
  if (*lumDiff > 26) *lumDiff = 26;
  if (*lumVDiff > 24) *lumVDiff = 24;
}

}  // namespace

const CDCModelKeyTable& cdcModelKeys() { return *gModelKeys; }

void cdcSetModelKeys(const CDCModelKeyTable* table) { gModelKeys = table ? table : &kShippedModelKeys; }

CdcBackgroundClass cdcBackgroundClass(const CDC_BG* pBg, int32_t IsRearSide) {
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // The stored background value counts only when the side's DoGetBackground is set; otherwise, and
  // for a null record, the class is "none".
  if (!pBg || !pBg->DoGetBackground[side]) return kCdcBgNone;
  const int32_t v = pBg->backgroundVal[side];
  // The limits are tested in rising order, so each test needs only its upper bound: 70 fails 24
  // and 64, passes 96 and is gray.
  if (v <= 24) return kCdcBgBlack;
  if (v <= 64) return kCdcBgDark;
  if (v <= 96) return kCdcBgGray;
  if (v <= 160) return kCdcBgLight;
  return kCdcBgWhite;
}

void cdcCheckSeries(uint16_t VID, uint16_t PID, int32_t* pSeries) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In\n", PX_WHERE);
  const uint32_t key = CdcModelKey(VID, PID);
  const CDCModelKeyTable& table = cdcModelKeys();
  int32_t series = 0;
  // The first match wins, so for a key listed twice the earlier entry decides.
  for (size_t i = 0; i < table.seriesCount; ++i)
    if (table.series[i].key == key) {
      series = table.series[i].series;
      break;
    }
  if (pSeries) *pSeries = series;
  CDC_LOG(kCdcLogIn, "[%s:%d] %s Out: CheckSeries=%d\n", PX_WHERE, series);
}

void cdcCheckModelBg(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series,
                     int32_t* DoUseBackgroundLum, int32_t* DoUseBackgroundChr) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In: series=%d\n", PX_WHERE, series);
  if (!DoUseBackgroundLum || !DoUseBackgroundChr) {
    CDC_WRONG_PARAMETERS();
    return;
  }
  const uint32_t key = CdcModelKey(VID, PID);
  // The lists can only turn a test on. A model in neither list, or a call with nDoInternalSettings
  // 0, keeps the caller's values.
  if (nDoInternalSettings) {
    if (Listed(cdcModelKeys().bgChr, key)) *DoUseBackgroundChr = 1;
    if (Listed(cdcModelKeys().bgLum, key)) *DoUseBackgroundLum = 1;
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: DoUseBackgroundLum=%d\n", PX_WHERE, *DoUseBackgroundLum);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: DoUseBackgroundChr=%d\n", PX_WHERE, *DoUseBackgroundChr);
}

void cdcCheckModelBgAdjust(int32_t IsRearSide, int32_t nDoInternalSettings, uint16_t VID, uint16_t PID,
                           int32_t series, int32_t DoRoughCrop, int32_t DoRoughCropForCS, CDC_BG* pBg) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In: VID=0x%4x, PID=0x%4x, series=%d\n", PX_WHERE, VID, PID, series);
  if (!pBg) {
    CDC_WRONG_PARAMETERS();
    return;
  }
  for (int s = 0; s < 2; ++s) {
    const char side = s ? 'B' : 'A';
    CDC_LOG(kCdcLogValue, "[%s:%d] %s In: DoDetectHorizontal%c=%d\n", PX_WHERE, side,
            pBg->DoDetectHorizontal[s]);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s In: IsLinePair%c=%d\n", PX_WHERE, side, pBg->IsLinePair[s]);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s In: BackgroundLumDiff%c=%d\n", PX_WHERE, side,
            pBg->BackgroundLumDiff[s]);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s In: BackgroundLumVDiff%c=%d\n", PX_WHERE, side,
            pBg->BackgroundLumVDiff[s]);
  }
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // References into the record: the adjustment is stored in place and adds up if it is run again
  // on the same values. For series 5, 10 becomes 14 and then 18.
  int32_t& lumDiff = pBg->BackgroundLumDiff[side];
  int32_t& lumVDiff = pBg->BackgroundLumVDiff[side];
  if (nDoInternalSettings) AdjustForSeries(series, &lumDiff, &lumVDiff);
  // Runs after the series limits and may exceed them: a lumVDiff cut to 24 is still raised to 28
  // when horizontal detection is on. DoRoughCrop applies to any background, DoRoughCropForCS only
  // to a black one.
  if (DoRoughCrop || (DoRoughCropForCS && cdcBackgroundClass(pBg, side) == kCdcBgBlack)) {
    if (lumDiff <= 24) lumDiff = 25;
    if (pBg->DoDetectHorizontal[side] && lumVDiff < 28) lumVDiff = 28;
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: BackgroundLumDiff=%d\n", PX_WHERE, lumDiff);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: BackgroundLumVDiff=%d\n", PX_WHERE, lumVDiff);
}

void cdcCheckModel(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series,
                   int32_t IsFirstDoc, int32_t IsRearSide, CDC_BG* pBg, int32_t Depth, int32_t nChannels,
                   int32_t ResolutionX, int32_t ResolutionY, int32_t DoRoughCrop, int32_t DoRoughCropForCS,
                   int32_t* DoCrop, int32_t* DoDeskew, int32_t* DoKeepShadow, int32_t* DoSwitchBackground,
                   int32_t* DisableDetectBadPixels, int32_t* DoFillBadPixels, int32_t* IsPageMode,
                   int32_t* DoUseBackgroundLum, int32_t* DoUseBackgroundChr, int32_t* DoDetectCornerTop,
                   int32_t* DoDetectCornerBottom, int32_t* DoDetectScanArea, double* DetectSideRange,
                   double* ExtraCropT, double* ExtraCropB, double* ExtraCropL, double* ExtraCropR,
                   double* ShadowT, double* ShadowB, double* ShadowL, double* ShadowR) {
  CDC_LOG(
      kCdcLogIn,
      "[%s:%d] %s In: nDoInternalSettings=%d, VID=0x%4x, PID=0x%4x, series=%d, IsFirstDoc=%d, IsRearSide=%d, "
      "Depth=%d, nChannels=%d, ResolutionX=%d, ResolutionY=%d, DoRoughCrop=%d, DoRoughCropForCS=%d\n",
      PX_WHERE, nDoInternalSettings, VID, PID, series, IsFirstDoc, IsRearSide, Depth, nChannels, ResolutionX,
      ResolutionY, DoRoughCrop, DoRoughCropForCS);
  const SwitchRef switches[] = {{"DoCrop", DoCrop},
                                {"DoDeskew", DoDeskew},
                                {"DoKeepShadow", DoKeepShadow},
                                {"DoSwitchBackground", DoSwitchBackground},
                                {"DisableDetectBadPixels", DisableDetectBadPixels},
                                {"DoFillBadPixels", DoFillBadPixels},
                                {"IsPageMode", IsPageMode},
                                {"DoUseBackgroundLum", DoUseBackgroundLum},
                                {"DoUseBackgroundChr", DoUseBackgroundChr},
                                {"DoDetectCornerTop", DoDetectCornerTop},
                                {"DoDetectCornerBottom", DoDetectCornerBottom},
                                {"DoDetectScanArea", DoDetectScanArea}};
  const MarginRef margins[] = {{"DetectSideRange", DetectSideRange},
                               {"ExtraCropT", ExtraCropT},
                               {"ExtraCropB", ExtraCropB},
                               {"ExtraCropL", ExtraCropL},
                               {"ExtraCropR", ExtraCropR},
                               {"ShadowT", ShadowT},
                               {"ShadowB", ShadowB},
                               {"ShadowL", ShadowL},
                               {"ShadowR", ShadowR}};
  // The local pBg doubles as the failure mark: one null pointer among the arguments clears it, and
  // the single check below then returns before anything is read through or changed.
  for (const SwitchRef& s : switches)
    if (!s.value) pBg = nullptr;
  for (const MarginRef& m : margins)
    if (!m.value) pBg = nullptr;
  if (!pBg) {
    CDC_WRONG_PARAMETERS();
    return;
  }
  LogSwitches(PX_WHERE, "In", switches, 12, margins, 9);
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  const CdcBackgroundClass bg = cdcBackgroundClass(pBg, side);
  const uint32_t key = CdcModelKey(VID, PID);
  const CDCModelKeyTable& keys = cdcModelKeys();
  // A working copy of the record's flag. The rules that turn horizontal detection on set both, so
  // later tests here see the new state.
  int32_t hz = pBg->DoDetectHorizontal[side];
  const int32_t lp = pBg->IsLinePair[side];
  const bool uniform = pBg->DoDetectSide[side] && pBg->IsBgUniform[side];
  // Either axis is enough, and exactly 400 does not count.
  if (ResolutionX > 400 || ResolutionY > 400) *IsPageMode = 1;
  if (bg == kCdcBgBlack && hz) {
    *DoUseBackgroundLum = 1;
    *DoDetectCornerTop = 0;
  } else if ((bg == kCdcBgDark || bg == kCdcBgGray) && uniform && hz) {
    *DoUseBackgroundLum = 1;
  }
  // Tests hz as the record held it on entry; horizontal detection turned on further down does not
  // bring the chrominance test back.
  if (bg == kCdcBgNone || pBg->BackgroundChrDiff[side] > 16 || !hz) *DoUseBackgroundChr = 0;
  if (lp) {
    *DoUseBackgroundChr = 0;
    *DoFillBadPixels = 0;
    if (BlackOrDark(bg)) *DoUseBackgroundLum = 1;
  }
  // The margins are added to the caller's values, so they must be set afresh for each call: 0.1
  // becomes 0.124, and a second call on the same variable gives 0.148.
  if (bg == kCdcBgWhite) {
    *DoKeepShadow = 1;
    *ShadowL += 0.024;
    *ShadowR += 0.024;
  }
  if (series == 5) {
    *IsPageMode = 1;
    *DoFillBadPixels = 0;
    if (!BlackOrDark(bg)) *DetectSideRange = 0.1;
  }
  if (series == 4 || series == 5) {
    // Covers the light and white classes and also a side with no background found. It overrides a
    // luminance test requested by the caller.
    if (!BlackOrDark(bg) && bg != kCdcBgGray && !lp) *DoUseBackgroundLum = 0;
  } else if (series == 9) {
    if (bg == kCdcBgBlack && !lp) {
      // Written to the record as well, so the setting outlasts this call; cdcCheckModelBgAdjust
      // reads the same field for its lumVDiff minimum.
      pBg->DoDetectHorizontal[side] = 1;
      hz = 1;
      *DoUseBackgroundLum = 1;
    } else if (hz) {
      *DoUseBackgroundLum = 1;
    }
  } else if (series == 10) {
    if (!BlackOrDark(bg)) *DetectSideRange = 0.4;
  }
  if (DoRoughCropForCS && Listed(keys.cornerForCS, key)) *DoDetectCornerTop = 0;
  if (Listed(keys.cornerNever, key)) *DoDetectCornerTop = 0;
  // Comes after the series rules and so replaces their side range of 0.1 or 0.4. It also turns the
  // chrominance test back on where the line-pair or BackgroundChrDiff rule has just cleared it.
  if (hz && (bg == kCdcBgLight || bg == kCdcBgWhite) && Listed(keys.sideRange, key)) {
    *DetectSideRange = 0.2;
    *DoUseBackgroundChr = 1;
  }
  if (nDoInternalSettings) {
    if (series == 1 && hz) *DoUseBackgroundLum = 1;
    // Follows the series 1 test, so a series 1 model that gets horizontal detection only here does
    // not have its luminance test turned on by that rule.
    if (!lp && Listed(keys.horizontal, key)) {
      pBg->DoDetectHorizontal[side] = 1;
      hz = 1;
    }
  }
  // Has to stay last, since it depends on the final horizontal flag and on DoFillBadPixels, which
  // the line-pair and series 5 rules may clear. It only sets the switch; a 1 from the caller
  // remains.
  if (!hz && !*DoFillBadPixels) *DisableDetectBadPixels = 1;
  LogSwitches(PX_WHERE, "Out", switches, 12, margins, 9);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: nDoDetectHorizontal=%d\n", PX_WHERE, pBg->DoDetectHorizontal[side]);
}

void cdcCheckModelCS(int32_t nDoInternalSettings, uint16_t VID, uint16_t PID, int32_t series, int32_t* CSType,
                     double* CSBlackBgGapMin, double* CSBlackBgGapMax, int32_t* DoBlackBGPassCrop) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In: nDoInternalSettings=%d, VID=0x%4x, PID=0x%4x, series=%d\n", PX_WHERE,
          nDoInternalSettings, VID, PID, series);
  // The two gaps are only logged here, yet they must not be null, because LogSwitches reads
  // through them.
  if (!CSType || !CSBlackBgGapMin || !CSBlackBgGapMax || !DoBlackBGPassCrop) {
    CDC_WRONG_PARAMETERS();
    return;
  }
  const SwitchRef switches[] = {{"CSType", CSType}, {"DoBlackBGPassCrop", DoBlackBGPassCrop}};
  const MarginRef gaps[] = {{"CSBlackBgGapMin", CSBlackBgGapMin}, {"CSBlackBgGapMax", CSBlackBgGapMax}};
  LogSwitches(PX_WHERE, "In", switches, 2, gaps, 2);
  const CDCModelKeyTable& keys = cdcModelKeys();
  // Only a type outside 1 to 31 is replaced: 0 and 32 become 25, while 31 stays. For a vendor that
  // is not listed, even an out-of-range type passes unchanged.
  if (VendorListed(keys, VID) && (*CSType < 1 || *CSType > 31)) *CSType = 25;
  if (Listed(keys.csNoBlackPass, CdcModelKey(VID, PID))) *DoBlackBGPassCrop = 0;
  LogSwitches(PX_WHERE, "Out", switches, 2, gaps, 2);
}
