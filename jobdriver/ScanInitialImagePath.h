// The scanner's own image path of a job, set up before its first page: shading calibration, the
// gamma tables and the colour matrix, each on the derived parameter of the item's model. The
// caller holds the device check.
#pragma once

#include "jobdriver/ZelkJobApi.h"

struct CScannerManagerScannerItem;

// Data types of the image-path READ and SEND commands.
enum : uint16_t {
  kJobDataCalibrationInformation = 0x60,
  kJobDataCalibrationGray = 0x61,
  kJobDataCalibrationColor = 0x62,
  kJobDataGammaTable = 0x81,
  kJobDataCalibrationGains = 0x82,
  kJobDataColorMatrix = 0x83,
};

enum : uint32_t {
  kJobCalibrationInformationSize = 36,
  kJobCalibrationDataHeadSize = 5,
  kJobCalibrationBlockHeadSize = 7,
  kJobGammaBlockHeadSize = 8,
};

// Reads the calibration information and, unless the scanner needs none (state 3), the data, and
// sends the 2.14 gains of each column. `parameter` is not used. False at a failed READ or SEND (the
// bus object keeps its status) or with -2006 in the item's status when memory runs out.
bool DoCalibration(CScannerManagerScannerItem* item, SCANPARAMETER_UNION* parameter);
// Sends the gamma blocks the derived parameter and the model's features choose; stops at the first
// failed SEND and returns the last SEND's result. Running out of memory throws std::bad_alloc.
bool DoSendGammaTable(CScannerManagerScannerItem* item);
// Sends the colour matrix of the derived parameter (YCC, identity or gray rows of the item's weights).
bool DoSendYCCMatrix(CScannerManagerScannerItem* item);
