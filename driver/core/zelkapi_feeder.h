// The paper-path services: end of page, feeder status, eject, scan-length tuning, strip colour,
// speed mode, the 2-D convolution filter, the imprinter settings and status, the intelligent
// multi-feed data and the ultrasonic concern areas, with the records the host passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZelkExport.h"

#pragma pack(push, 1)
// The host's imprinter settings: up to 64 bytes, multi-byte fields in host order. Only the first
// dwSize bytes (at most 64) are taken; the rest reads as zero.
struct ImprinterSetting {
  uint32_t dwSize;
  uint8_t bCounterEnable;
  uint8_t bPrintOutEnable;
  uint8_t bCounterLength;
  uint8_t bDigitFontHead;
  uint8_t bDigitFontItem[10];
  uint8_t bDigitFontWidth[10];  // glyph i has 2 x width bytes of bitmap
  uint32_t dwCounterInitialValue;
  uint32_t dwCounterYPosition;
  uint32_t dwPrintOutYPosition;
  uint32_t dwPrintOutDataSize;
  uint8_t bDateTimeFormat;  // 0 none, 1 to 6 a date/time format
  uint8_t bDateTimeSymbolHead;
  uint8_t bDateTimeSymbolItem[6];
  uint8_t bDateTimeSymbolWidth[6];
  uint32_t dwDateTimeYPosition;  // at byte 58, not 4-byte aligned
  uint8_t bPageSettingEnable;
  uint8_t bReserved;
};

// The concern areas of one ultrasonic sensor: its index, the number of areas and two bounds per
// area. Host order when passed in; the driver keeps a big-endian copy.
struct UltraSonicConcernAreaParameter {
  uint16_t Index;
  uint16_t ItemCount;
  uint32_t AreaPosition[2];  // 2 x ItemCount values follow in the host's buffer
};
#pragma pack(pop)

static_assert(sizeof(ImprinterSetting) == 64, "imprinter settings are 64 bytes");
static_assert(offsetof(ImprinterSetting, bDigitFontWidth) == 18, "");
static_assert(offsetof(ImprinterSetting, dwCounterInitialValue) == 28, "");
static_assert(offsetof(ImprinterSetting, bDateTimeFormat) == 44, "");
static_assert(offsetof(ImprinterSetting, bDateTimeSymbolWidth) == 52, "");
static_assert(offsetof(ImprinterSetting, dwDateTimeYPosition) == 58, "");
static_assert(offsetof(ImprinterSetting, bPageSettingEnable) == 62, "");
static_assert(offsetof(UltraSonicConcernAreaParameter, AreaPosition) == 4, "");

enum : uint32_t {
  kConvolutionCoefficients = 24,
  kImprinterSettingSize = 64,
};

// The imprinter values the job start sends, kept big-endian (wire order) except the print-out
// size: the first counter value, the counter's digits and position, the date/time and print-out
// positions.
extern uint32_t dwImprinterCountInitialValue;
extern uint32_t dwImprinterCountLength;
extern uint32_t dwImprinterCountYPosition;
extern uint32_t dwImprinterDateTimeYPosition;
extern uint32_t dwImprinterPrintOutYPosition;

// The nibble of one 2-D convolution coefficient: bit 3 the sign, bits 0 to 2 |c| modulo 8.
uint8_t ConvolutionNibble(int8_t coefficient);

ZELK_EXPORT int GetEOPStatus();
ZELK_EXPORT int TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion);
ZELK_EXPORT int SetSpeedMode(uint8_t mode);
ZELK_EXPORT int SwitchStrip(uint16_t color);
ZELK_EXPORT int DoEjectPaperAfterScan(uint8_t mode);
ZELK_EXPORT int SaveIntelligentMultiFeedState();
ZELK_EXPORT int ResetIntelligentMultiFeedData();
ZELK_EXPORT int ManageIntelligentMultiFeedData(uint8_t mode, uint32_t size, uint8_t* data);
ZELK_EXPORT int GetImprinterStatus(uint8_t* status);
ZELK_EXPORT int GetADFStatus(uint8_t* status);
ZELK_EXPORT int Send2DConvolutionFilter(uint8_t mode, const int8_t* coefficients);
ZELK_EXPORT int SetImprinterParameter(const ImprinterSetting* setting, const uint8_t* digitFont,
                                      const uint8_t* printOutData, const uint8_t* dateTimeSymbols);
ZELK_EXPORT int SendUltraSonicConcernArea(const UltraSonicConcernAreaParameter* area);
