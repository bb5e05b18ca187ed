// The CRalunNoBatch model: its feature list, constructor values, operations and factory.
#include "CRalunNoBatch.h"

const Device_Features RalunNoBatchFeatures[] = {7, 8, 9, 10, 13, 0};

CRalunNoBatch::CRalunNoBatch() : CRalunNoBatch(RalunNoBatchFeatures) {}

CRalunNoBatch::CRalunNoBatch(const Device_Features* features) : CScanner(features) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
  blR2EOPStyle = 0;
}

CScanner* CRalunNoBatch::Create() { return new CRalunNoBatch(); }

// The base derivation; a duplex job is two pages and every other job one, whatever the host asked.
void CRalunNoBatch::InitializeNewScanParameter() {
  CScanner::InitializeNewScanParameter();
  NewScanParameter.byPagesThisJob = NewScanParameter.ScanMethod == 4 ? 2 : 1;
}
