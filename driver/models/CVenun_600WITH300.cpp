// The CVenun_600WITH300 model: its feature list, constructor values, operations and factory.
#include "CVenun_600WITH300.h"

#include "BetixD2Rules.h"

// Runs the CBetixD2 operations with its own feature list and quality mode 1, and derives the scan
// parameters through BetixD2Rules under kVenun300Rule.
const Device_Features Venun_600WITH300Features[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 0};

CVenun_600WITH300::CVenun_600WITH300() : CVenun_600WITH300(Venun_600WITH300Features) {}

CVenun_600WITH300::CVenun_600WITH300(const Device_Features* features) : CBetixD2(features) {
  // Set after the base constructor, so it replaces the value left there.
  bQualityMode = 1;
}

CScanner* CVenun_600WITH300::Create() { return new CVenun_600WITH300(); }

void CVenun_600WITH300::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kVenun300Rule); }
