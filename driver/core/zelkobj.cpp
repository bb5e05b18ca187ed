// The status table, the status holder and the status exports of the model-family driver.
#include "zelkobj.h"

#include <cstdint>

#include "ZelkExport.h"
#include "dbg.h"

uint32_t dwStatus = 0;
int32_t dwStatusLong = 0;
uint32_t dwMessageStatus = 0;
int32_t dwMessageStatusLong = 0;
bool gblCalibration_AlreadySendCmdToFW = false;
bool gblCalibration_Success = false;

// Table order matters: where a long code occurs twice (3004) the first row answers.
const ZELK_ERROR_ENTRY ZELKObj::ErrorTable[] = {
    {0, 0, "OK"},
    {150, 2000, "Driver Busy"},
    {162, 2001, "Scanner Busy"},
    {162, 2002, "IO Port busy"},
    {131, 2003, "HandShake Time Out"},
    {155, 2004, "Scanner Connect Failed"},
    {151, 2005, "Parameter Check Error"},
    {127, 2006, "Allocate Memory Failed"},
    {178, 2007, "Lamp Error"},
    {179, 2008, "Scanner locked"},
    {164, 2009, "Scanner Warm up"},
    {159, 2010, "Read Abort"},
    {2, 2011, "Register R/W Verify Failed"},
    {2, 2012, "Memory RW Verify Failed"},
    {103, 2013, "Paper Jam"},
    {104, 2014, "ADF Cover Open"},
    {105, 2015, "No paper in ADF"},
    {107, 2016, "no Transparancy kit"},
    {108, 2017, "Transparancy Kit power off"},
    {125, 2018, "not find winaspi"},
    {129, 2019, "not find scanner"},
    {7, 2020, "calibration fail"},
    {176, 2021, "Back to Home Position Failed"},
    {184, 2022, "end of page"},
    {109, 2024, "Write NVRAM error"},
    {250, 2023, "System error"},
    {123, 2999, "unknow error"},
    {5, 3004, "RAM error"},
    {189, 2027, "EOP+Multifeed"},
    {173, 173, "Read data time out"},
    {172, 172, "Send data time out"},
    {104, 2028, "Endorser ADF Cover Open"},
    {103, 2029, "Endorser Paper Jam"},
    {253, 2033, "Occur skew"},
    {154, 2036, "Ultrasonic error"},
    {154, 2037, "AFE R/W test error"},
    {190, 3001, "Flatbed Home Sensor Error"},
    {191, 3002, "ADF Home Sensor Error"},
    {192, 3003, "Flatbed DRAM Error"},
    {193, 3004, "ADF DRAM Error"},
    {194, 3005, "Flatbed Lamp Error"},
    {195, 3006, "ADF Lamp Error"},
    {195, 3010, "ADF Rear Lamp Error"},
    {196, 196, "Flatbed cover open"},
    {187, 3101, "Multiple feed"},
    {7, 3201, "Manual Calibration Fail"},
    {7, 3202, "Manual Cali. Fail-Lead Edge"},
    {7, 3203, "Manual Cali. Fail-Side Edge"},
    {7, 3204, "Manual Cali. Fail-Shading"},
    {103, 3205, "Paper Jam 2"},
    {103, 3206, "Paper Jam 3"},
    {103, 3207, "Paper Jam 4"},
    {8, 3208, "Pick Up Roller"},
    {103, 3211, "Next page miss feed"},
    {103, 3212, "Next page too close"},
    {197, 3500, "IP format incorrect"},
    {198, 3501, "Invalid IP getway"},
    {199, 3502, "Invalid IP mask"},
    {200, 3503, "Invalid IP"},
    {201, 3504, "Discontinuous mask"},
    {153, 64001, "Start of page"},
    {153, 64002, "Multiple SOP and EOP"},
    {153, 64003, "Multiple EOP"},
    {0xFFFF, 0xFFFF, ""},
};
const uint32_t ZELKObj::kErrorTableRows = sizeof(ErrorTable) / sizeof(ErrorTable[0]) - 1;

namespace {

bool IsDetailedJam(uint32_t longCode) { return longCode >= 3301 && longCode <= 3399; }

const ZELK_ERROR_ENTRY* FindRow(uint32_t longCode) {
  for (const ZELK_ERROR_ENTRY* row = ZELKObj::ErrorTable; row->shortCode != 0xFFFF; ++row)
    if (row->longCode == longCode) return row;
  return nullptr;
}

}  // namespace

ZELKObj::ZELKObj() : dwLongStatus(0), dwReserved(0) {}
ZELKObj::~ZELKObj() {}

uint32_t ZELKObj::GetStatus() const {
  if (IsDetailedJam(dwLongStatus)) return kShortPaperJam;
  return GetShortStatusFromLong(dwLongStatus);
}

uint32_t ZELKObj::GetShortStatusFromLong(uint32_t longCode) {
  const ZELK_ERROR_ENTRY* row = FindRow(longCode);
  return row ? row->shortCode : kShortUnknown;
}

const char* ZELKObj::GetDescription() const {
  if (IsDetailedJam(dwLongStatus)) return "Paper Jam";
  const ZELK_ERROR_ENTRY* row = FindRow(dwLongStatus);
  return row ? row->text : "Unknown";
}

void SetErrorStatusLong(uint32_t longCode) {
  ZELKObj holder;
  holder.dwLongStatus = longCode;
  dwStatus = holder.GetStatus();
  dwStatusLong = static_cast<int32_t>(longCode);
}

void ClearStatusWords() {
  dwStatus = 0;
  dwStatusLong = 0;
  dwMessageStatus = 0;
  dwMessageStatusLong = 0;
}

void LastStatusCodeWithProbes(const ZelkStatusProbes& probes, int32_t* longCode) {
  int32_t current = dwStatusLong != 0 ? dwStatusLong : dwMessageStatusLong;
  uint32_t failedLong = 0;
  if (current == 2009) {
    uint8_t state = 0;
    if (!probes.getLightStatus(probes.context, &state, &failedLong)) {
      SetErrorStatusLong(failedLong);
      *longCode = static_cast<int32_t>(failedLong);
      return;
    }
    if (state == 1) {
      *longCode = 0;
      dwStatus = 0;
      dwStatusLong = 0;
    } else if (state == 2) {
      *longCode = -2000;
    }
    // Any other lamp state leaves the caller's value as it was.
  } else if (current == 3011) {
    bool busy = false;
    bool send = !gblCalibration_AlreadySendCmdToFW;
    bool ok = probes.doCalibrationData(probes.context, send, &busy, &failedLong);
    gblCalibration_AlreadySendCmdToFW = true;
    if (!ok) {
      SetErrorStatusLong(failedLong);
      *longCode = static_cast<int32_t>(failedLong);
      return;
    }
    if (busy) {
      *longCode = -2002;
    } else {
      *longCode = 0;
      dwStatus = 0;
      dwStatusLong = 0;
      gblCalibration_Success = true;
    }
  } else {
    *longCode = current;
  }
  DbgPrintf(1, "Status=%d", *longCode);
  DbgPrintf(1, "<= GetLastStatusCode ");
}

ZELK_EXPORT int GetScannerStatus(uint8_t*, uint8_t*, uint8_t*, uint8_t* shortCode) {
  DbgPrintf(1, "=> GetScannerStatus");
  uint32_t code = dwStatus != 0 ? dwStatus : dwMessageStatus;
  if (shortCode) *shortCode = static_cast<uint8_t>(code);
  DbgPrintf(1, "ErrorCode=%d", static_cast<int>(code));
  DbgPrintf(1, "<= GetScannerStatus ");
  return 1;
}

ZELK_EXPORT int GetScannerStatusEx(uint8_t*, uint8_t*, uint8_t*, int32_t* longCode) {
  DbgPrintf(1, "=> GetScannerStatusEx");
  int32_t code = dwStatusLong != 0 ? dwStatusLong : dwMessageStatusLong;
  if (longCode) *longCode = code;
  DbgPrintf(1, "ErrorCode=%d", static_cast<int>(code));
  DbgPrintf(1, "<= GetScannerStatusEx ");
  return 1;
}
