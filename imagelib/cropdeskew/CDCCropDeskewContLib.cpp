// The crop-and-deskew engine behind the entry points: its table of engine functions, the reset
// of a context set and the caller's default background.
#include "CDCCropDeskewContLib.h"

#include <algorithm>

#include "CDCGetBackground.h"
#include "CDCInfoSettings.h"
#include "CDCModelSettings.h"

// Each engine function fills its own line.
CDCEngineEntries gCDCEngineEntries = {
    nullptr,  // PXCropDeskewCont
    nullptr,  // PXReadCDCImage
    nullptr,  // PXEdgeClean
};

int32_t PXResetCDC() {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In\n", PX_WHERE);
  // The reference is bound before cdcSelectContext(0) changes the selection, so the resets and
  // settings below reach the set that was selected on entry; bound one line later, it would name
  // set 0 instead.
  CDC_CONTEXT& set = gCDCContexts[CdcFlag(gCDCEngine.nCDCContextSel)];
  cdcSelectContext(0);
  cdcResetInfo(1, &set.Bg, &set.In, &set.Info, &set.Doc, &set.Out);
  cdcResetInfo(0, &set.Bg, &set.In, &set.Info, &set.Doc, &set.Out);
  // These four values follow the resets so that they stand whatever cdcResetInfo writes to the
  // same fields.
  set.Bg.DoUseBackgroundLum = 1;
  set.Bg.DoUseBackgroundChr = 1;
  set.In.SzEOPGap = 0.04;
  set.In.IsPageMode = 0;
  CDC_RETURN(kCdcLogIn, kCdcDone);
}

void PXCDCSetDefaultBackgroundColor(int32_t nDepth, int32_t nEnableBGColor, int32_t nBGColor) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s cdcDefaultBackgroundColor: nDepth=%d, nEnableBGColor=%d, nBGColor=%d\n",
          PX_WHERE, nDepth, nEnableBGColor, nBGColor);
  // The leading 1 stores the values. cdcSearchPageBackground passes 0 to read them back, with the
  // enable flag coming through the last pointer, which is not needed here.
  cdcDefaultBackgroundColor(1, nDepth, nEnableBGColor, nBGColor, nullptr);
}

namespace {

// The page analysis logs each step's name before it runs.
#define CDC_STEP(name) CDC_LOG(kCdcLogStep, "[%s:%d] %s " name "\n", CDC_WHERE("PXCropDeskewCont"))

// A strip of the page's width: its first column and width.
struct Strip {
  int32_t first, width;
};

// The background rows of the page: across the width, else in a strip left and then right of the
// centre. Returns the rows (0: none) and the strip they came from.
int32_t CutBackground(const uint8_t* data, uint8_t* pBackground, int32_t nChannels, int32_t channelSeq,
                      int32_t width, int32_t height, int32_t bytesPerLine, int32_t xResolution,
                      int32_t yResolution, int32_t wanted, Strip* strip) {
  const int32_t noise = gCDCEngine.DefaultBackgroundLumDiff;
  int32_t rows = 0;
  CDC_STEP("cdcGetBackground");
  *strip = {0, width};
  // Any result other than kCdcDone, an error code included, counts as no background across the
  // width and leads on to the strips.
  if (cdcGetBackground(data, pBackground, width, height, 8, nChannels, channelSeq, bytesPerLine, xResolution,
                       yResolution, wanted, bytesPerLine, noise, &rows) == kCdcDone)
    return rows;
  // s is a gap of half an inch kept free around the centre, and each strip beside it is at most
  // one inch wide. At 300 dpi and a width of 2550, s is 150 and w is min(300, 1200) = 300, so the
  // strips cover columns 900 to 1199 and 1350 to 1649.
  const int32_t s = static_cast<int32_t>(xResolution * 0.5 + 0.5);
  const int32_t w = std::min(xResolution, (width - s) / 2);
  // A page narrower than the gap leaves no room: a width of 100 at 300 dpi gives w = -25.
  if (w < 1 || w >= width) return 0;
  // The strips ask for 0.04 inch only: 12 lines at 300 dpi, against the 90 wanted across the full
  // width.
  const int32_t lines = std::min(static_cast<int32_t>(yResolution * 0.04 + 0.5), height);
  const Strip strips[2] = {{width / 2 - s / 2 - w, w}, {width / 2 + s - s / 2, w}};
  for (const Strip& candidate : strips) {
    if (candidate.first < 0 || candidate.first + w > width) continue;
    CDC_STEP("cdcGetBackground");
    *strip = candidate;
    // Only the start moves to the strip's first column; bytesPerLine stays the page's, so each row
    // step lands on the same column. The output keeps that stride too, and the caller relies on it
    // when it reads the rows.
    if (cdcGetBackground(data + static_cast<size_t>(candidate.first) * nChannels, pBackground, w, height, 8,
                         nChannels, channelSeq, bytesPerLine, xResolution, yResolution, lines, bytesPerLine,
                         noise, &rows) == kCdcDone)
      return rows;
  }
  // The strip may now hold the last candidate, so the caller must test the rows before using it.
  return 0;
}

// A side's difference below its lower limit is raised to it, with a warning.
void LowerLimit(int32_t* value, int32_t below, int32_t limit, const char* name, int32_t IsRearSide) {
  // With below 9 and limit 8, a value of 5 becomes 8, 8 stays but is still logged, and 9 passes
  // silently.
  if (*value >= below) return;
  *value = limit;
  CDC_LOG(kCdcLogError,
          "[%s:%d] %s Warning!!%s is too small. Set with the default minimum vlaue. IsRearSide=%d, "
          "BackgroundLumDiff=%d\n",
          CDC_WHERE("PXCropDeskewCont"), name, IsRearSide, limit);
}

// The side's background steps, then the lower limits of its differences.
void StepDifferences(CDC_BG* pBg, int side) {
  // A low value counts as black only if a background was really found; otherwise the ordinary
  // steps apply.
  const bool black = pBg->backgroundVal[side] <= 64 && pBg->DoGetBackground[side];
  // The steps add to what the side already holds, so a second run without a reset would apply them
  // twice.
  pBg->BackgroundLumDiff[side] += black ? gCDCEngine.nBlackLumDiffStep[side] : gCDCEngine.nLumDiffStep[side];
  pBg->BackgroundLumVDiff[side] +=
      black ? gCDCEngine.nBlackLumVDiffStep[side] : gCDCEngine.nLumVDiffStep[side];
  pBg->BackgroundChrDiff[side] += gCDCEngine.nChrDiffStep[side];
  LowerLimit(&pBg->BackgroundLumDiff[side], 9, 8, "BackgroundLumDiff", side);
  LowerLimit(&pBg->BackgroundLumVDiff[side], 11, 10, "BackgroundLumVDiff", side);
  LowerLimit(&pBg->BackgroundChrDiff[side], 7, 6, "BackgroundChrDiff", side);
}

}  // namespace

int32_t cdcSearchPageBackground(const CDC_SETTINGS* pSettings, int32_t IsRearSide, int32_t series,
                                CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, CDC_DOC* pDoc, CDC_OUT* pOut,
                                const uint8_t* data, int32_t nChannels, int32_t channelSeq, int32_t width,
                                int32_t height, int32_t bytesPerLine, int32_t xResolution,
                                int32_t yResolution, int32_t* DoUseBackgroundLum,
                                int32_t* DoUseBackgroundChr) {
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // Returning here leaves the background tests and the side's background values as the caller
  // passed them.
  if (!pSettings->nIsFirstDoc && !pInfo->nLastDocFailed[side]) return kCdcDone;
  CDC_STEP("cdcCheckModelBg");
  cdcCheckModelBg(pSettings->nDoInternalSettings, pSettings->wVID, pSettings->wPID, series,
                  DoUseBackgroundLum, DoUseBackgroundChr);
  CDC_STEP("cdcResetInfo");
  cdcResetInfo(IsRearSide, pBg, pIn, pInfo, pDoc, pOut);
  // The first 0.3 inch of the page.
  const int32_t N = std::min(static_cast<int32_t>(yResolution * 0.3 + 0.5), height);
  int32_t IsLinePair = 0;
  CDC_STEP("cdcIsLinePairsBGImage");
  int32_t result =
      cdcIsLinePairsBGImage(data, 8, nChannels, channelSeq, width, N, bytesPerLine, yResolution, &IsLinePair);
  if (result < kCdcDone) return result;
  uint8_t* pBackground = nullptr;
  const uint8_t* background = data;
  Strip strip = {0, width};
  int32_t rows = N;
  if (!IsLinePair) {
    // The size is computed in 64 bits so that a large page cannot overflow it. It has 8 rows to
    // spare: 90 rows of 7650 bytes take 98 x 7650 = 749700 bytes.
    const uint64_t size = (static_cast<uint64_t>(N) + 8) * static_cast<uint32_t>(bytesPerLine);
    pBackground = static_cast<uint8_t*>(cdcAllocMemory(nullptr, size));
    if (!pBackground) {
      CDC_MEMORY_ERROR_AS("PXCropDeskewCont", size);
      return kCdcNoMemory;
    }
    background = pBackground;
    rows = CutBackground(data, pBackground, nChannels, channelSeq, width, height, bytesPerLine, xResolution,
                         yResolution, N, &strip);
  }
  const int32_t padding[3] = {pSettings->byFillR, pSettings->byFillG, pSettings->byFillB};
  // Preset so that a search without rows takes the same padding path as a colour search that finds
  // no background.
  result = kCdcNoBackground;
  if (rows >= 1) {
    CDC_STEP("cdcFindBackgroundColor");
    // A strip beside the centre does not reach the page's sides, so side detection runs only on
    // full-width rows.
    const int32_t DoDetectSide = strip.width == width ? 1 : 0;
    result = cdcFindBackgroundColor(pBg, pIn, IsRearSide, *DoUseBackgroundLum, *DoUseBackgroundChr,
                                    DoDetectSide, IsLinePair, data, background, 8, nChannels, channelSeq,
                                    width, bytesPerLine, strip.width, bytesPerLine, rows, xResolution,
                                    yResolution, pSettings->nDoSetPaddedColor, padding);
    if (result < kCdcDone) {
      cdcDeleteInputInfo(pIn);
      cdcDeleteCDCInfo(pInfo);
      cdcDeleteDocInfo(pDoc);
      cdcDeleteOutputInfo(pOut);
      CDC_FREE_AS("PXCropDeskewCont", pBackground, "pBackground");
      return result;
    }
  }
  if (result == kCdcNoBackground) {
    CDC_STEP("cdcSetPaddingInfo");
    cdcSetPaddingInfo(pBg, pSettings->nDoSetPaddedColor, padding[0], padding[1], padding[2]);
  }
  // The background pointer may alias this buffer, so it must not be read from here on.
  CDC_FREE_AS("PXCropDeskewCont", pBackground, "pBackground");
  // This runs before the default colour is filled in, so a dark default never selects the black
  // steps. The model's adjustment comes after the lower limits, and its results are not limited
  // again here.
  StepDifferences(pBg, side);
  CDC_STEP("cdcCheckModelBgAdjust");
  cdcCheckModelBgAdjust(IsRearSide, pSettings->nDoInternalSettings, pSettings->wVID, pSettings->wPID, series,
                        pSettings->DoRoughCrop, pSettings->DoRoughCropForCS, pBg);
  int32_t enable = 0;
  const int32_t color = cdcDefaultBackgroundColor(0, 0, 0, 0, &enable);
  if (!pBg->DoGetBackground[side] && enable) {
    pBg->DoGetBackground[side] = 1;
    // The default is a single colour, so the left and right values equal the overall one.
    pBg->backgroundVal[side] = pBg->backgroundValL[side] = pBg->backgroundValR[side] = color;
  }
  return kCdcDone;
}
