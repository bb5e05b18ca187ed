// The CNetworkMFP model: its feature list, constructor values, operations and factory.
#include "CNetworkMFP.h"

#include "DirectModelRules.h"

const Device_Features NetworkMFPFeatures[] = {8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 55, 0};

CNetworkMFP::CNetworkMFP() : CNetworkMFP(NetworkMFPFeatures) {}

CNetworkMFP::CNetworkMFP(const Device_Features* features) : CScanner(features) {
  InitializeSoftwareImagingModel(this);
}

CScanner* CNetworkMFP::Create() { return new CNetworkMFP(); }

// The configured size as it stands, in every mode and method.
uint32_t CNetworkMFP::GetTransferSize() { return dwTransferSize; }
