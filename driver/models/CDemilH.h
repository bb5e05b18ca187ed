// The CDemilH model (base CRutal): a colour-line member of the Rutal line, scaled up with nearest scale, at
// 150, 200 and 600 dpi.
#pragma once

#include "CRutal.h"

class CDemilH : public CRutal {
 public:
  CDemilH();
  explicit CDemilH(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
  static constexpr uint32_t dwDefaultLineDifference600DPI = RutalRules::kLineDifference600DPI;

  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  RutalColourState Colour;

 private:
  static constexpr RutalVariant kVariant = {kBirosResolutions, kColourDemilH, fCutTopDefault};
};
