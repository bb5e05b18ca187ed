// The calibration, lamp, power-time, clock, learning-status and scan-to-test services, and the
// status call that re-asks the scanner about warming up and calibration.
#pragma once

#include <cstdint>

#include "ZelkExport.h"

enum : uint32_t {
  kShortCalibrating = 254,  // what DoCalibrationData sets with 3011 until a calibration finished
  kLongCalibrating = 3011,
  kDateTimeBlockSize = 9,
};

// The 9-byte date and time block: the year as 4 bytes big-endian, then month, day, hour, minute
// and second.
void BuildDateTimeBlock(const struct tm& now, uint8_t block[kDateTimeBlockSize]);

ZELK_EXPORT int Internal_DoCalibrationData(uint8_t* state, uint8_t start, uint32_t* shortStatus,
                                           uint32_t* longStatus);
ZELK_EXPORT int Internal_GetLightStatus(uint8_t* state, uint32_t* shortStatus, uint32_t* longStatus);
ZELK_EXPORT int GetLastStatusCode(uint8_t* ignored, int32_t* longCode);
ZELK_EXPORT int GetLightStatus(uint8_t* state);
ZELK_EXPORT int LampOn();
ZELK_EXPORT int LampOff();
ZELK_EXPORT int LampDim();
ZELK_EXPORT int FlatbedTransLightSwitch();
ZELK_EXPORT int ResetCalibrationData(uint16_t* value);
ZELK_EXPORT int DoCalibrationData();
ZELK_EXPORT int IsCalibrationDataFileExist(uint8_t* exists);
ZELK_EXPORT int SendLearningStatus(uint32_t size, uint8_t* data);
ZELK_EXPORT int ReadLearningStatus(uint32_t size, uint8_t* buffer);
ZELK_EXPORT int SetPowerSaveTime(uint16_t time);
ZELK_EXPORT int SetPowerSavingTime(uint32_t time);
ZELK_EXPORT int SendPowerOffTime(uint16_t minutes);
ZELK_EXPORT int SendDateTime();
ZELK_EXPORT int ScanToTestCommand(uint8_t* buffer);
ZELK_EXPORT int ReadScanToTestData(uint32_t size, uint8_t* buffer);
