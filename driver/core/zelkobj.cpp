// The status table, the status holder and the status exports of the model-family driver.
#include "zelkobj.h"

#include <cstdint>

#include "ZelkExport.h"
#include "dbg.h"

// Holds the driver's last status and translates its long codes into short codes and texts.
// SetErrorStatusLong writes the error pair, looking the short code up in ErrorTable through a
// temporary ZELKObj. The status exports report the error words first and fall back to the message
// words when the error is 0. LastStatusCodeWithProbes also asks the device, through the caller's
// probes, whether a lamp or calibration condition has passed.
uint32_t dwStatus = 0;
int32_t dwStatusLong = 0;
uint32_t dwMessageStatus = 0;
int32_t dwMessageStatusLong = 0;
bool gblCalibration_AlreadySendCmdToFW = false;
bool gblCalibration_Success = false;

// The rows are shared with the example host (ZelkStatusRows.inc); the terminator ends the table.
const ZELK_ERROR_ENTRY ZELKObj::ErrorTable[] = {
#define ZELK_STATUS_ROW(shortCode, longCode, text) {shortCode, longCode, text},
#include "ZelkStatusRows.inc"
#undef ZELK_STATUS_ROW
    {0xFFFF, 0xFFFF, ""},
};
// Leaves out the terminator row.
const uint32_t ZELKObj::kErrorTableRows = sizeof(ErrorTable) / sizeof(ErrorTable[0]) - 1;

namespace {

bool IsDetailedJam(uint32_t longCode) { return longCode >= 3301 && longCode <= 3399; }

// Returns the first match, so the earlier of two rows with one long code wins. The loop relies on
// the 0xFFFF terminator, which itself is not found.
const ZELK_ERROR_ENTRY* FindRow(uint32_t longCode) {
  for (const ZELK_ERROR_ENTRY* row = ZELKObj::ErrorTable; row->shortCode != 0xFFFF; ++row)
    if (row->longCode == longCode) return row;
  return nullptr;
}

}  // namespace

ZELKObj::ZELKObj() : dwLongStatus(0), dwReserved(0) {}
ZELKObj::~ZELKObj() {}

// The jam range is tested before the table, so 3305 gives the paper-jam code even without a row of
// its own. GetShortStatusFromLong uses the table alone.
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

// Keeps both error words in step: 2005 stores 151 with it. The message words are not touched.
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

// The caller must pass a valid longCode. The negative answers mean that the condition still lasts;
// they go only to the caller, and the status words keep the code, so the next call probes again.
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
    // Set before the result is checked, so the command is requested on the first call only, and
    // later calls just ask whether the calibration is still busy.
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

// The first three arguments are ignored. Only the low byte of the short code is handed out, and
// reading it does not clear the status.
ZELK_EXPORT int GetScannerStatus(uint8_t*, uint8_t*, uint8_t*, uint8_t* shortCode) {
  DbgPrintf(1, "=> GetScannerStatus");
  uint32_t code = dwStatus != 0 ? dwStatus : dwMessageStatus;
  if (shortCode) *shortCode = static_cast<uint8_t>(code);
  DbgPrintf(1, "ErrorCode=%d", static_cast<int>(code));
  DbgPrintf(1, "<= GetScannerStatus ");
  return 1;
}

// Gives the stored long code as it is, without probing the device, so 2009 and 3011 appear here
// unchanged.
ZELK_EXPORT int GetScannerStatusEx(uint8_t*, uint8_t*, uint8_t*, int32_t* longCode) {
  DbgPrintf(1, "=> GetScannerStatusEx");
  int32_t code = dwStatusLong != 0 ? dwStatusLong : dwMessageStatusLong;
  if (longCode) *longCode = code;
  DbgPrintf(1, "ErrorCode=%d", static_cast<int>(code));
  DbgPrintf(1, "<= GetScannerStatusEx ");
  return 1;
}
