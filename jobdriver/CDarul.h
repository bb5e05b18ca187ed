// The job driver's CDarul model: its feature list, defaults and factory, and its overrides of the
// JPEG size boundary and the de-interleave information.
#pragma once

#include "core/ZelkExport.h"
#include "jobdriver/CScanner.h"

enum : uint32_t { kDarulFeatureCount = 11 };
// 9, 8, 19, 30, 12, 60, 10, 25, 29, 15, 61, then 0.
ZELK_EXPORT const Device_Features DarulLFeatures[kDarulFeatureCount + 1];

class CDarul : public CScanner {
 public:
  explicit CDarul(const Device_Features* features);
  CDarul();

  uint32_t GetJPEGSizeBoundary() override;
  // The unit the device reported at job start, counted in lines.
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) override;
  // The base derivation with CDarul's resolutions of 200, 300 and 600 dpi (Ycc 4:2:0 as a format
  // of its own, widths rounded down, no edge margin, the continuous scan of features 11 and 20).
  void InitializeNewScanParameter() override;
  ~CDarul() override;
  // Transfer size 262144, quality mode 1, end-of-page style 0, duplex mode 7.
  virtual void InitializeVariables();

  // A new CDarul with its own feature list; throws std::bad_alloc without memory.
  ZELK_EXPORT_CXX static CScanner* Create();
};
