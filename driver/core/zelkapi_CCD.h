// The raw-data and flash-memory services: the host's raw-data control, the shading calibration,
// the flash information and data, the raw-data read (from the flash or, with PRNU, as a raw
// image), the ultrasonic sensors' raw data and the infrared base value.
#pragma once

#include <cstdint>

#include "ZelkExport.h"

enum : uint32_t {
  kRawDataControlSize = 32,
  kControlBlockSize = 16,
  kOffsetBlockSize = 8,
  kRawDataFormatSize = 32,
  kFlashInfoSize = 40,
  kFlashPieceSize = 32768,
};

// The host's raw-data control record as last given to SendRawDataControl.
extern uint8_t SavedRawDataControl[kRawDataControlSize];
// The model's feature 37 at the last SendRawDataControl; 1 before any.
extern uint8_t blUsePRNU;
// The control block last sent by SendControlRawData (first 16-bit value big-endian) and the
// format it read (16-bit values at 0, 2, 4, 6 and 8 in host order).
extern uint8_t struControlRawData[kControlBlockSize];
extern uint8_t struRawDataFormat[kRawDataFormatSize];
// The format ShadingCalibration keeps while blUsePRNU is set.
extern uint8_t PrnuRawDataFormat[kRawDataFormatSize];

// The control block of a shading calibration in `mode` (host order) and its offset block, from
// SavedRawDataControl.
void BuildControlBlock(uint8_t mode, uint8_t block[kControlBlockSize]);
void BuildOffsetBlock(uint8_t block[kOffsetBlockSize]);
// The raw-data read without the export's guard and log lines.
int ReadRawDataBody(uint8_t* destination, uint32_t length);

ZELK_EXPORT int SendRawDataControl(const uint8_t* control);
ZELK_EXPORT int ShadingCalibration(uint8_t mode);
ZELK_EXPORT int SendControlRawData(const uint8_t* control, uint8_t* format);
ZELK_EXPORT int ReadRawData(uint8_t* destination, uint32_t length);
ZELK_EXPORT int ReadFlashRAMInfo(uint8_t* info);
ZELK_EXPORT int ReadFlashRAMData(uint8_t* destination, uint32_t length);
ZELK_EXPORT int WriteFlashRAMData(uint8_t* data, uint32_t length, uint8_t qualifier);
ZELK_EXPORT int ReadUltraSonicRawData(uint8_t* buffer, uint32_t length);
ZELK_EXPORT int EraseIRBaseValue();
