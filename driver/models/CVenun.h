// The CVenun model (base CBetixD2): CBetixD2 at quality 1, multi-feed style 2 with feature 62.
#pragma once

#include "CBetixD2.h"

extern const Device_Features VenunFeatures[];

class CVenun : public CBetixD2 {
 public:
  CVenun();
  explicit CVenun(const Device_Features* features);
  static CScanner* Create();

  ~CVenun() override;

 private:
  void InitializeVariables();
};
