// The CNetworkMFP model: its feature list, constructors and factory.
#include "CNetworkMFP.h"

const Device_Features NetworkMFPFeatures[] = {8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 55, 0};

CNetworkMFP::CNetworkMFP() : CNetworkMFP(NetworkMFPFeatures) {}

CNetworkMFP::CNetworkMFP(const Device_Features* features) : CScanner(features) {}

CScanner* CNetworkMFP::Create() { return new CNetworkMFP(); }
