// The push-button services and their two records, and the service entry points that this driver
// family carries without a function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelkExport.h"

// The button state as the bus object reports it (bytes 0 to 7), then 8 zero bytes.
struct READBUTTONINDEX {
  uint8_t bState[8];
  uint8_t bReserved[8];
};

// The scanner's buttons: 3 when it has buttons, their number, then zeros.
struct BUTTONINFO {
  uint32_t dwButtonType;
  uint16_t wButtonCount;
  uint8_t bReserved[18];
};

static_assert(sizeof(READBUTTONINDEX) == 16, "button state is 16 bytes");
static_assert(sizeof(BUTTONINFO) == 24, "button description is 24 bytes");
static_assert(offsetof(BUTTONINFO, wButtonCount) == 4, "");

ZELK_EXPORT int ResetPushButton();
ZELK_EXPORT int CheckPushButton();
ZELK_EXPORT int InitialButton(BUTTONINFO* info);
ZELK_EXPORT int ReadPushButton(READBUTTONINDEX* buttons);

// Entry points without a function: no exchange and no status change.
ZELK_EXPORT int SendOpticalUnitControl();
ZELK_EXPORT int SaveFirmDebug();
ZELK_EXPORT int GetLCD_String(uint8_t* first, uint8_t* second);
ZELK_EXPORT int SetLCD_String();
ZELK_EXPORT int SetConvolution();
ZELK_EXPORT int LeadingSideEdge();
ZELK_EXPORT int DoPaperFeed();
ZELK_EXPORT int WriteAsicRegister();
ZELK_EXPORT int SendAsicRegister();
ZELK_EXPORT int ReadAsicRegister();
ZELK_EXPORT int DownLoadFirmware();
ZELK_EXPORT int DetectFirmwareStatus();
ZELK_EXPORT int ReadPRNURaw();
ZELK_EXPORT int ReadCaliFormat();
ZELK_EXPORT int GetRawDataInfo();
ZELK_EXPORT int DetectOtherAccessories(uint8_t* buffer, uint16_t length);
