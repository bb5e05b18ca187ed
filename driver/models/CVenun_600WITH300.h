// The CVenun_600WITH300 model (base CBetixD2): scans above 300 dpi at 300 dpi.
#pragma once

#include "CBetixD2.h"

extern const Device_Features Venun_600WITH300Features[];

class CVenun_600WITH300 : public CBetixD2 {
 public:
  CVenun_600WITH300();
  explicit CVenun_600WITH300(const Device_Features* features);
  static CScanner* Create();

  void InitializeNewScanParameter() override;
};
