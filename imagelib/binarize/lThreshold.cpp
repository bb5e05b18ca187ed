// The module values that the dynamic thresholds and their background detection share.
#include "lThreshold.h"

int32_t bkmin = 0;
int32_t bkmax = 0;
int32_t lthSensitivity = 0;
int32_t lthSensitivity2 = 0;
int32_t lthSensitivityHalf = 0;

void lthResetModuleValues() {
  bkmin = 0;
  bkmax = 0;
  lthSensitivity = 0;
  lthSensitivity2 = 0;
  lthSensitivityHalf = 0;
}
