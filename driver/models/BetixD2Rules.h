// The operations that the Betix D2 family shares: its derivation with the resolution-and-mode step
// chosen per class, its line boundary, duplex interleave and duplex mode. CBetixD2 and its
// subclasses use them, and so do CBivux, CVexur and CBetixD2MPlus, which are not its subclasses.
#pragma once

#include <cstdint>

#include "CScanner.h"

// How a class of the family turns the host's resolution and mode into the scanned ones.
enum BetixResolutionRule : uint8_t {
  kBetixD2Rule,        // lineart/halftone at 100 dpi or less as grey 100; modes 2 to 4 at least 75
  kBetixMinimumRule,   // as kBetixD2Rule, but every mode from 2 up has the 75-dpi minimum, no
                       // feature-44 step
  kBivuxRule,          // as kBetixMinimumRule, and only feature 31 makes halftone grey
  kVenun300Rule,       // resolutions above 300 dpi scanned at 300
  kInquiryLimitsRule,  // highest resolutions from the INQUIRY reply, lineart always as grey
};

class BetixD2Rules {
 public:
  static void Derive(CScanner* model, BetixResolutionRule rule);
  // The family's background-line rule (feature 9, every scan method).
  static void ResetBackgroundLines(CScanner* model);
  // The steps after the width: YCC switch, simulated continuous length, line boundary, even YCC
  // lines and the write-back.
  static void FinishDerivation(CScanner* model);
  static uint32_t LineBoundary(CScanner* model);
  static void DeMuxDuplexInformation(CScanner* model, uint8_t* unitIsLines, uint32_t* size);
  // 5 in the scanner-JPEG modes (duplex in the simplex flow), else the model's duplex mode.
  static uint32_t DuplexMode(CScanner* model, const tagScanParameter* parameter);

  // The resolution limits of kInquiryLimitsRule; 0 stands for no limit.
  struct Limits {
    uint32_t lineartX, lineartY, otherX, otherY;
  };
  static Limits InquiryLimits();

 private:
  // Each returns whether the width must be recomputed.
  static bool ApplyBetixD2Rule(CScanner* model, BetixResolutionRule rule);
  static bool ApplyVenun300Rule(CScanner* model);
  static bool ApplyInquiryLimitsRule(CScanner* model);
  static bool LowLineartAsGrey100(CScanner* model);
  static void MakeYCCLinesEven(CScanner* model);
};
