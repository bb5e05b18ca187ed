// The CNelus model (base CScanner): scans in the scanner's JPEG modes at 200, 300 or 600 dpi and cuts the
// surplus width on the left.
#pragma once

#include "CScanner.h"
#include "DeviceJpegRules.h"

extern const Device_Features CNelusFeatures[];
// The list in the builds where CNelus lacks feature 61, and in the older build (no 16, no 61).
extern const Device_Features CNelusFeaturesWithout61[];
extern const Device_Features CNelusFeaturesOlderBuild[];

class CNelus : public CScanner {
 public:
  CNelus();
  explicit CNelus(const Device_Features* features);
  static CScanner* Create();
  // The class's own list in the running build.
  static const Device_Features* OwnFeatures();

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
