// The service entry points that this driver family carries without a function: each logs its
// entry and exit lines and answers a fixed result, with no exchange and no status change.
#include <cstring>

#include "dbg.h"
#include "zelkapi_button.h"

namespace {

int Unsupported(const char* name, int ret) {
  DbgPrintf(1, "=> %s", name);
  DbgPrintf(1, "<= %s ret=%d", name, ret);
  return ret;
}

}  // namespace

ZELK_EXPORT int SendOpticalUnitControl() { return Unsupported("SendOpticalUnitControl", 0); }
ZELK_EXPORT int SaveFirmDebug() { return Unsupported("SaveFirmDebug", 0); }
ZELK_EXPORT int SetLCD_String() { return Unsupported("SetLCD_String", 0); }
ZELK_EXPORT int SetConvolution() { return Unsupported("SetConvolution", 0); }
ZELK_EXPORT int LeadingSideEdge() { return Unsupported("LeadingSideEdge", 0); }
ZELK_EXPORT int DoPaperFeed() { return Unsupported("DoPaperFeed", 0); }
ZELK_EXPORT int WriteAsicRegister() { return Unsupported("WriteAsicRegister", 0); }
ZELK_EXPORT int SendAsicRegister() { return Unsupported("SendAsicRegister", 1); }
ZELK_EXPORT int ReadAsicRegister() { return Unsupported("ReadAsicRegister", 0); }
ZELK_EXPORT int DownLoadFirmware() { return Unsupported("DownLoadFirmware", 0); }
ZELK_EXPORT int DetectFirmwareStatus() { return Unsupported("DetectFirmwareStatus", 0); }
ZELK_EXPORT int ReadPRNURaw() { return Unsupported("ReadPRNURaw", 0); }
ZELK_EXPORT int ReadCaliFormat() { return Unsupported("ReadCaliFormat", 0); }
ZELK_EXPORT int GetRawDataInfo() { return Unsupported("GetRawDataInfo", 0); }

// Writes an empty text (one zero byte) to each output the host gives.
ZELK_EXPORT int GetLCD_String(uint8_t* first, uint8_t* second) {
  if (first) *first = 0;
  if (second) *second = 0;
  return Unsupported("GetLCD_String", 1);
}

// No other accessory is found: the host's buffer is cleared.
ZELK_EXPORT int DetectOtherAccessories(uint8_t* buffer, uint16_t length) {
  if (buffer && length) memset(buffer, 0, length);
  return Unsupported("DetectOtherAccessories", 1);
}
