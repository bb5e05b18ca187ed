// TEMPORARY stand-ins for the lamp and scan-parameter checks of the job engine, which arrive with
// the engine's scan-initial source and replace this file. They refuse nothing.
#include "ScanChecks.h"

bool DoLightCheck() { return true; }
bool CheckScanParameter() { return true; }
