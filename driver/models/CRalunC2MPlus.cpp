// The CRalunC2MPlus model: its feature list, constructor values, operations and factory.
#include "CRalunC2MPlus.h"

// Sets up the base scanner with this model's feature list and start values, and answers endorser
// errors with a fixed cancel level.
const Device_Features RalunC2MPlusFeatures[] = {1,  2,  3,  4,  6,  9,  10, 11, 13, 16,
                                                17, 18, 20, 24, 33, 40, 47, 48, 0};

CRalunC2MPlus::CRalunC2MPlus() : CRalunC2MPlus(RalunC2MPlusFeatures) {}

CRalunC2MPlus::CRalunC2MPlus(const Device_Features* features) : CScanner(features) {
  // Assigned after the CScanner constructor has run, so these values replace its own.
  dwTransferSize = 0x80000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalunC2MPlus::Create() { return new CRalunC2MPlus(); }

uint8_t CRalunC2MPlus::GetEndorserErrorCancelLevel() { return 3; }
