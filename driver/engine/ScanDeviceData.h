// The device data steps of a job's prologue: calibration, the gamma tables and the colour matrix
// sent to the scanner.
#pragma once

#include <cstdint>

#include "ScanDeviceArithmetic.h"
#include "ZelkRecords.h"

// Data types of the READ and SEND commands these steps use.
enum : uint8_t {
  kDataCalibrationFormat = 0x60,
  kDataCalibrationGray = 0x61,
  kDataCalibrationColor = 0x62,
  kDataGammaTable = 0x81,
  kDataCalibrationGains = 0x82,
  kDataColorMatrix = 0x83,
  kDataBackgroundRaster = 0x9B,
};

enum : uint32_t {
  kCalibrationFormatSize = 32,
};

// Reads the scanner's calibration format and, when it asks for it, the calibration data, and
// sends back the per-column gains. True when done or not needed.
bool DoCalibration(tagScanParameter* parameter);
// Sends the gamma tables the derived parameter asks for; false at the first failed SEND.
bool DoSendGammaTable();
// Sends the 3 x 3 colour matrix of the derived parameter.
bool DoSendYCCMatrix();
