// The job driver's CBulus model and the two models that differ from it only in their feature
// lists, CLimul and CVarar: lists, defaults, factories and the overrides of CBulus.
#pragma once

#include "core/ZelkExport.h"
#include "jobdriver/CScanner.h"

enum : uint32_t { kBulusFeatureCount = 10, kLimulFeatureCount = 10, kVararFeatureCount = 11 };
// 8, 9, 10, 12, 19, 36, 37, 48, 59, 60, then 0.
ZELK_EXPORT const Device_Features BulusFeatures[kBulusFeatureCount + 1];
// 8, 9, 10, 12, 19, 36, 37, 48, 60, 61, then 0.
ZELK_EXPORT const Device_Features LimulFeatures[kLimulFeatureCount + 1];
// 8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, then 0.
ZELK_EXPORT const Device_Features VararFeatures[kVararFeatureCount + 1];

class CBulus : public CScanner {
 public:
  explicit CBulus(const Device_Features* features);
  CBulus();

  // The unit the device reported at job start, counted in lines.
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) override;
  uint8_t GetFlashRAMCCDType() override;
  uint8_t GetEndorserErrorCancelLevel() override;
  // The models' derivation at the host's resolution.
  void InitializeNewScanParameter() override;
  // Transfer size 262144, quality mode 1, end-of-page style 0, duplex mode 0.
  void InitializeVariables();

  // A new CBulus with its own feature list; throws std::bad_alloc without memory.
  ZELK_EXPORT_CXX static CScanner* Create();
};

class CLimul : public CBulus {
 public:
  CLimul();
  ZELK_EXPORT_CXX static CScanner* Create();
};

class CVarar : public CBulus {
 public:
  CVarar();
  ZELK_EXPORT_CXX static CScanner* Create();
};
