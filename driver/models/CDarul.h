// The CDarul model (base CScanner): scans in the scanner's JPEG modes at 200, 300 or 600 dpi and cuts the
// surplus width on the right.
#pragma once

#include "CScanner.h"
#include "DeviceJpegRules.h"

extern const Device_Features CDarulFeatures[];

class CDarul : public CScanner {
 public:
  CDarul();
  explicit CDarul(const Device_Features* features);
  static CScanner* Create();

  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override;
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) override;
  uint32_t GetDuplexMode(tagScanParameter* parameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;

  DeviceJpegState Jpeg;  // the cut blocks, the per-side cuts and the rear list

 private:
  void InitializeVariables();
};
