// The imprinter settings and the ultrasonic concern areas: both are kept in driver globals, in the
// form the job start sends them, without talking to the scanner.
#include <cstring>
#include <new>

#include "IOThread.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_feeder.h"
#include "zelkapi_service.h"

namespace {

enum : uint32_t {
  kDigitGlyphs = 10,
  kSymbolGlyphs = 6,
  kEnableAny = 0,
  kEnableCounter = 1,
  kEnablePrintOut = 2,
  kEnableDateTime = 3,
  kEnablePageSetting = 4,
  kCheckedElements = 6,
};

// A value stored in wire order (big-endian) in a 32-bit global.
uint32_t WireOrder(uint32_t value) {
  uint32_t stored;
  uint8_t bytes[4];
  PutBE32(bytes, value);
  memcpy(&stored, bytes, sizeof stored);
  return stored;
}

// Step 1 of SetImprinterParameter: no imprinter item is used and no block is kept. The
// page-setting entries, which the general send stores, stay.
void ClearImprinterBlocks() {
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  delete[] pDriverParameterImprinter_SendDigitFont;
  delete[] pDriverParameterImprinter_SendDateTimeSymbolData;
  delete[] pImprinterPrintOutDataBuffer;
  pDriverParameterImprinter_SendDigitFont = nullptr;
  pDriverParameterImprinter_SendDateTimeSymbolData = nullptr;
  pImprinterPrintOutDataBuffer = nullptr;
  dwImprinterSendDigitFontSize = 0;
  dwImprinterSendDateTimeSymbolSize = 0;
  dwImprinterPrintOutDataSize = 0;
}

// A glyph block: the head byte, a zero, an (item, width) pair per glyph, then 2 x width bitmap
// bytes per glyph from `bitmaps`. Null when the bitmaps are missing while the widths ask for some.
uint8_t* BuildGlyphBlock(uint8_t head, const uint8_t* items, const uint8_t* widths, uint32_t glyphs,
                         const uint8_t* bitmaps, uint32_t* size) {
  uint32_t widthSum = 0;
  for (uint32_t i = 0; i < glyphs; ++i) widthSum += widths[i];
  const uint32_t bitmapBytes = 2 * widthSum;
  if (bitmapBytes && !bitmaps) return nullptr;
  *size = 2 + 2 * glyphs + bitmapBytes;
  uint8_t* block = new uint8_t[*size];
  block[0] = head;
  block[1] = 0;
  for (uint32_t i = 0; i < glyphs; ++i) {
    block[2 + 2 * i] = items[i];
    block[3 + 2 * i] = widths[i];
  }
  if (bitmapBytes) memcpy(block + 2 + 2 * glyphs, bitmaps, bitmapBytes);
  return block;
}

bool BuildDigitFont(const ImprinterSetting& s, const uint8_t* digitFont) {
  pDriverParameterImprinter_SendDigitFont =
      BuildGlyphBlock(s.bDigitFontHead, s.bDigitFontItem, s.bDigitFontWidth, kDigitGlyphs, digitFont,
                      &dwImprinterSendDigitFontSize);
  return pDriverParameterImprinter_SendDigitFont != nullptr;
}

bool CopyPrintOutData(const ImprinterSetting& s, const uint8_t* printOutData) {
  DriverParameterImprinter_Enable[kEnablePrintOut] = 1;
  if (s.dwPrintOutDataSize && !printOutData) return false;
  if (s.dwPrintOutDataSize) {
    pImprinterPrintOutDataBuffer = new uint8_t[s.dwPrintOutDataSize];
    memcpy(pImprinterPrintOutDataBuffer, printOutData, s.dwPrintOutDataSize);
  }
  dwImprinterPrintOutDataSize = s.dwPrintOutDataSize;
  dwImprinterPrintOutYPosition = WireOrder(s.dwPrintOutYPosition);
  return true;
}

void BuildDateTimeSymbols(const ImprinterSetting& s, const uint8_t* symbols) {
  DriverParameterImprinter_Enable[kEnableDateTime] = s.bDateTimeFormat;
  dwImprinterDateTimeYPosition = WireOrder(s.dwDateTimeYPosition);
  if (!symbols) return;
  pDriverParameterImprinter_SendDateTimeSymbolData =
      BuildGlyphBlock(s.bDateTimeSymbolHead, s.bDateTimeSymbolItem, s.bDateTimeSymbolWidth, kSymbolGlyphs,
                      symbols, &dwImprinterSendDateTimeSymbolSize);
}

// Whether date/time element `element` (0 to 5) may be printed in format `format`.
bool ElementAllowed(uint32_t element, uint8_t format) {
  static const uint8_t kFormats[kCheckedElements] = {
      (1 << 1) | (1 << 3) | (1 << 4) | (1 << 6),  // element 0: formats 1, 3, 4, 6
      (1 << 2) | (1 << 3) | (1 << 5) | (1 << 6),  // element 1: formats 2, 3, 5, 6
      (1 << 3) | (1 << 6),                        // element 2
      (1 << 4) | (1 << 6),                        // element 3
      (1 << 5) | (1 << 6),                        // element 4
      (1 << 6),                                   // element 5
  };
  return format < 8 && (kFormats[element] & (1 << format));
}

// Steps 8 and 9: every stored page-setting entry must find the item it needs, and every date/time
// element it names must belong to the chosen format.
bool PageSettingsFit() {
  const uint8_t* enable = DriverParameterImprinter_Enable;
  bool marked[16] = {};
  for (uint32_t i = 0; i < wDriverParameterImprinter_PageSettingparameter_Num; ++i) {
    const uint8_t entry = pDriverParameterImprinter_PageSettingParameter[i];
    if ((entry & 0x01) && !enable[kEnablePrintOut]) return false;
    if ((entry & 0x02) && !enable[kEnableCounter]) return false;
    if (entry & 0x08) {
      if (!enable[kEnableDateTime]) return false;
      marked[entry >> 4] = true;
    }
  }
  for (uint32_t element = 0; element < kCheckedElements; ++element)
    if (marked[element] && !ElementAllowed(element, enable[kEnableDateTime])) return false;
  return true;
}

// Steps 3 to 11 on the zero-padded copy of the host's record.
int ApplyImprinterSetting(const ImprinterSetting& s, const uint8_t* digitFont, const uint8_t* printOutData,
                          const uint8_t* dateTimeSymbols) {
  uint8_t* enable = DriverParameterImprinter_Enable;
  if (s.bCounterEnable) {
    enable[kEnableAny] = enable[kEnableCounter] = 1;
    dwImprinterCountInitialValue = WireOrder(s.dwCounterInitialValue);
    dwImprinterCountLength = WireOrder(s.bCounterLength);
    dwImprinterCountYPosition = WireOrder(s.dwCounterYPosition);
  } else if (s.bPrintOutEnable || s.bDateTimeFormat) {
    enable[kEnableAny] = 1;
  } else {
    return 1;
  }
  if ((s.bCounterEnable || s.bDateTimeFormat) && !BuildDigitFont(s, digitFont)) return -1;
  if (s.bPrintOutEnable && !CopyPrintOutData(s, printOutData)) return -1;
  if (s.bDateTimeFormat) BuildDateTimeSymbols(s, dateTimeSymbols);
  if (!s.bPageSettingEnable) return 1;
  enable[kEnablePageSetting] = 1;
  if (PageSettingsFit()) return 1;
  DbgPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  return ServiceBadParameter();
}

int SetImprinterBody(const ImprinterSetting* setting, const uint8_t* digitFont, const uint8_t* printOutData,
                     const uint8_t* dateTimeSymbols) {
  ClearImprinterBlocks();
  if (!setting) return ServiceBadParameter();
  ImprinterSetting s;
  memset(&s, 0, sizeof s);
  memcpy(&s, setting, setting->dwSize < sizeof s ? setting->dwSize : sizeof s);
  int ret;
  try {
    ret = ApplyImprinterSetting(s, digitFont, printOutData, dateTimeSymbols);
  } catch (const std::bad_alloc&) {
    ClearImprinterBlocks();
    SetErrorStatus(kShortInitOutOfMemory, kLongOutOfMemory);
    return 0;
  }
  if (ret >= 0) return ret;
  // A glyph or print-out block whose data the caller did not give.
  ClearImprinterBlocks();
  return ServiceBadParameter();
}

bool ConcernAreasAccepted(const UltraSonicConcernAreaParameter* area) {
  return area && (InquiryByte(128) & 0x01) && (InquiryByte(133) & 0x04) &&
         ppUltraSonicConcernAreaParameterArray && area->Index < bUltraSonicSensorCount;
}

// Keeps the sensor's areas big-endian in a record of exactly 4 + 8 x count bytes, reusing the
// record when its size stays; count 0 leaves the sensor without a record.
int ConcernAreaBody(const UltraSonicConcernAreaParameter* area) {
  if (!ConcernAreasAccepted(area)) return ServiceBadParameter();
  const uint16_t index = area->Index, count = area->ItemCount;
  uint8_t*& record = ppUltraSonicConcernAreaParameterArray[index];
  const uint32_t newSize = count ? 4 + 8u * count : 0;
  const uint32_t oldSize = record ? 4 + 8u * GetBE16(record + 2) : 0;
  DbgPrintf(1, " NewBufferSize=%d OldBufferSize=%d", newSize, oldSize);
  if (record && oldSize != newSize) {
    delete[] record;
    record = nullptr;
    dwUltraSonicConcernAreaSize[index] = 0;
  }
  if (newSize == 0) return 1;
  if (!record) record = new uint8_t[newSize];
  dwUltraSonicConcernAreaSize[index] = newSize;
  PutBE16(record, index);
  PutBE16(record + 2, count);
  DbgPrintf(1, " Index=%d", index);
  DbgPrintf(1, " ItemCount=%d", count);
  const uint8_t* positions =
      reinterpret_cast<const uint8_t*>(area) + offsetof(UltraSonicConcernAreaParameter, AreaPosition);
  for (uint32_t i = 0; i < 2u * count; ++i) {
    uint32_t value;
    memcpy(&value, positions + 4 * i, sizeof value);
    PutBE32(record + 4 + 4 * i, value);
    DbgPrintf(1, " AreaPosition[%d]=%d", i, value);
  }
  return 1;
}

}  // namespace

ZELK_EXPORT int SetImprinterParameter(const ImprinterSetting* setting, const uint8_t* digitFont,
                                      const uint8_t* printOutData, const uint8_t* dateTimeSymbols) {
  return LoggedService("SetImprinterParameter",
                       [&] { return SetImprinterBody(setting, digitFont, printOutData, dateTimeSymbols); });
}

ZELK_EXPORT int SendUltraSonicConcernArea(const UltraSonicConcernAreaParameter* area) {
  return LoggedService("SendUltraSonicConcernArea", [&] { return ConcernAreaBody(area); });
}
