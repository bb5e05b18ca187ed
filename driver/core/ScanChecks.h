// The job engine's checks that SetScanParameter runs on the host's thread: the lamp and the scan
// parameter against the scanner and the model.
#pragma once

// Reads the lamp state and switches an unlit lamp on; false with the status words set (164/2009
// while the lamp is not ready, the bus object's status when a command fails).
bool DoLightCheck();
// Checks gSaveScanParameter against InquiryData and the current model; false after logging
// "Check Scan Parameter error = %s". Changes no state.
bool CheckScanParameter();
