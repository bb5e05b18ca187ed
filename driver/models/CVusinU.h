// The CVusinU model (base CRutal): a colour-line member of the Rutal line, at the CRutal resolutions, with
// reversed channel order and no side alignment.
#pragma once

#include "CRutal.h"

class CVusinU : public CRutal {
 public:
  CVusinU();
  explicit CVusinU(const Device_Features* features);
  static CScanner* Create();
  static const Device_Features Features[];
  static constexpr uint32_t dwDefaultLineDifference600DPI = RutalRules::kLineDifference600DPI;

  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  RutalColourState Colour;

 private:
  static constexpr RutalVariant kVariant = {kRutalResolutions, kColourVusinU, fCutTopDefault};
};
