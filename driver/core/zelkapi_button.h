// The push-button services and their two records, and the service entry points that this driver
// family carries without a function.
#pragma once

#include <cstdint>

#include "ClassicRecords.h"  // READBUTTONINDEX, BUTTONINFO
#include "ZelkExport.h"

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
