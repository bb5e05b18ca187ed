// The CGisen model (base CBetixD2): highest resolutions from the INQUIRY reply, separate front and
// rear image and background lists whose software gamma takes each side's own tables, and special
// gamma.
#pragma once

#include "CBetixD2.h"

extern const Device_Features GisenFeatures[];

class CGisen : public CBetixD2 {
 public:
  CGisen();
  explicit CGisen(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;

  CImageProcess_Parameter_SWGamma RearSWGamma;
  CScannerStageList RearStages;
  CImageProcess_Parameter_SWGamma FrontBackgroundSWGamma;
  CImageProcess_Parameter_SWGamma RearBackgroundSWGamma;
  CScannerStageList RearBackgroundStages;

 private:
  bool UsesSoftwareGamma();
  // Fills the two software-gamma blocks of one list pair: the front from tables 1 to 3 (or the
  // filter's table), the rear from tables 5 to 7 (or the filter's table + 4).
  void FillGammaPair(CImageProcess_Parameter_SWGamma* front, CImageProcess_Parameter_SWGamma* rear,
                     uint32_t pixels);
  // The rear list: the front's stages with the same blocks, the front gamma block swapped for the
  // rear one.
  static void CopyWithRearGamma(const CScannerStageList& front, CScannerStageList* rear,
                                const void* frontGamma, void* rearGamma);
};
