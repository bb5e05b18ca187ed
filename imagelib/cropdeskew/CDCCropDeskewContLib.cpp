// The crop-and-deskew engine behind the entry points: its table of engine functions, the reset
// of a context set and the caller's default background.
#include "CDCCropDeskewContLib.h"

#include "CDCInfoSettings.h"

// Each engine function fills its own line.
CDCEngineEntries gCDCEngineEntries = {
    nullptr,  // PXCropDeskewCont
    nullptr,  // PXReadCDCImage
    nullptr,  // PXEdgeClean
};

int32_t PXResetCDC() {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s In\n", PX_WHERE);
  CDC_CONTEXT& set = gCDCContexts[CdcFlag(gCDCEngine.nCDCContextSel)];
  cdcSelectContext(0);
  cdcResetInfo(1, &set.Bg, &set.In, &set.Info, &set.Doc, &set.Out);
  cdcResetInfo(0, &set.Bg, &set.In, &set.Info, &set.Doc, &set.Out);
  set.Bg.DoUseBackgroundLum = 1;
  set.Bg.DoUseBackgroundChr = 1;
  set.In.SzEOPGap = 0.04;
  set.In.IsPageMode = 0;
  CDC_RETURN(kCdcLogIn, kCdcDone);
}

void PXCDCSetDefaultBackgroundColor(int32_t nDepth, int32_t nEnableBGColor, int32_t nBGColor) {
  CDC_LOG(kCdcLogIn, "[%s:%d] %s cdcDefaultBackgroundColor: nDepth=%d, nEnableBGColor=%d, nBGColor=%d\n",
          PX_WHERE, nDepth, nEnableBGColor, nBGColor);
  cdcDefaultBackgroundColor(1, nDepth, nEnableBGColor, nBGColor, nullptr);
}
