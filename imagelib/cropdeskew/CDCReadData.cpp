// The dark-border cut of the crop analysis: its interface, with no border measured yet.
#include "CDCReadData.h"

int32_t cdcCutDarkBorder(int32_t restrictToFlagged, CDC_INFO* pInfo, double angle, const int32_t* sideFlags,
                         int32_t* widths, int32_t fractionBits) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  (void)angle;
  if (!pInfo || !widths || (restrictToFlagged && !sideFlags) || fractionBits < 1 || fractionBits > 29) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong arg.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  for (int k = 0; k < 4; ++k) widths[k] = 0;
  CDC_RETURN(kCdcLogValue, kCdcDone);
}
