// The scan-control exports: the scan parameter, gamma tables and batch limits for the next job,
// the job bracket, page start and stop, the read wrappers and cancel.
#include "zelkapi_scan.h"

#include <cstring>

#include "CScanner.h"
#include "ScanInitial.h"
#include "ScanJobEngine.h"
#include "ZelkExport.h"
#include "zelkapi.h"

// Takes the host's settings for a scan and carries a job from its first page to its end. The
// settings wait in globals, and while blAPJobWorking is set the scan parameter and the gamma
// tables are not replaced. StartScanJob resets the per-job records, the first StartScan starts the
// job and its first page, and later ones only a page. The read exports all build one request for
// ReadScanEx2. StopScan ends the page and, once blAPJobWorking has dropped, the job. Failures
// return 0, and the reason is left in the shared status words.
uint8_t blGammaTableChanged = 1;
BatchScanParameter gBatchScanParameter;
uint8_t bSkewAngle[kSkewAngleBytes];
uint8_t blAPJobWorking = 0;
uint32_t dwScanningPage = 0;
uint8_t blCancelFlag = 0;
uint8_t blStopScanHasMessage = 0;
uint8_t blContinuousScan = 0;
T_MICR_DATA PageMicrData;

namespace {

// Writes one log line per field; the macro pastes the field name into the format text. Values are
// cast to int, so a large unsigned value prints as negative, while the two extension words are
// printed in hex.
void LogScanParameter(const tagScanParameter& p) {
#define ZELK_LOG_FIELD(field)                                                  \
  do {                                                                         \
    auto value = p.field;                                                      \
    DbgPrintf(1, "AP.ScanParameter." #field " = %i", static_cast<int>(value)); \
  } while (0)
  ZELK_LOG_FIELD(Left);
  ZELK_LOG_FIELD(Top);
  ZELK_LOG_FIELD(Width);
  ZELK_LOG_FIELD(Length);
  ZELK_LOG_FIELD(PixelNum);
  ZELK_LOG_FIELD(LineNum);
  ZELK_LOG_FIELD(ScanMode);
  ZELK_LOG_FIELD(ScanMethod);
  ZELK_LOG_FIELD(BitPerPixel);
  ZELK_LOG_FIELD(ScanSpeed);
  ZELK_LOG_FIELD(Contrast);
  ZELK_LOG_FIELD(Brightness);
  ZELK_LOG_FIELD(HTPatternNo);
  ZELK_LOG_FIELD(Highlight);
  ZELK_LOG_FIELD(Shadow);
  ZELK_LOG_FIELD(ColorFilter);
  ZELK_LOG_FIELD(Invert);
  ZELK_LOG_FIELD(IntelligentMultiFeedStyle);
  const unsigned ext = p.ExtScanParam;
  DbgPrintf(1, "AP.ScanParameter.ExtScanParam = 0x%X", ext);
  ZELK_LOG_FIELD(RExposure);
  ZELK_LOG_FIELD(GExposure);
  ZELK_LOG_FIELD(BExposure);
  ZELK_LOG_FIELD(XRes);
  ZELK_LOG_FIELD(YRes);
  ZELK_LOG_FIELD(RGain);
  ZELK_LOG_FIELD(GGain);
  ZELK_LOG_FIELD(BGain);
  ZELK_LOG_FIELD(lensPosition);
  ZELK_LOG_FIELD(byBackgroundLines);
  ZELK_LOG_FIELD(byPagesThisJob);
  ZELK_LOG_FIELD(CompressionArgument);
  ZELK_LOG_FIELD(HiWordLength);
  ZELK_LOG_FIELD(HiWordLineNum);
  ZELK_LOG_FIELD(UltraSonicIntension);
  const unsigned ext2 = p.ExtScanParam2;
  DbgPrintf(1, "AP.ScanParameter.ExtScanParam2 = 0x%0X", ext2);
  ZELK_LOG_FIELD(EnableBatchScan);
  ZELK_LOG_FIELD(wPaperLength);
  ZELK_LOG_FIELD(ExtIndex);
  ZELK_LOG_FIELD(ExtSize);
#undef ZELK_LOG_FIELD
}

// A running job keeps its parameter: only compare and log.
void CompareWithJobParameter(const tagScanParameter& p) {
  // The comparison is bytewise over the whole struct, so a difference in a field that does not
  // matter to the current mode is logged as well.
  if (memcmp(&p, &gSaveScanParameter, sizeof p) == 0)
    DbgPrintf(1, "AP transfer same scan parameter, we bypass it");
  else
    DbgPrintf(
        1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
}

// Outside a job the bus lock is held from before the light check until the parameter has been
// checked, and each exit after IoLockStart must release it. Inside a job the lock is not taken,
// and the answer is 1 even when the parameter differs.
int SetScanParameterBody(const tagScanParameter* parameter) {
  if (!parameter) {
    SetErrorStatusLong(kLongBadParameter);
    return 0;
  }
  // Read once, so that taking the lock and the later return without IoLockEnd follow the same
  // answer even if the flag changes in between.
  const bool job = blAPJobWorking != 0;
  if (!job) {
    if (!pIo->IoLockStart()) {
      CopyBusStatus(pIo);
      return 0;
    }
    if (!DoLightCheck()) {
      pIo->IoLockEnd();
      return 0;
    }
  }
  LogScanParameter(*parameter);
  if (job) {
    CompareWithJobParameter(*parameter);
    return 1;
  }
  // The copy must come first because CheckScanParameter takes no argument; when it answers 0, the
  // earlier parameter is not put back here.
  memcpy(&gSaveScanParameter, parameter, sizeof gSaveScanParameter);
  const int ret = CheckScanParameter() ? 1 : 0;
  if (!ret) SetErrorStatusLong(kLongBadParameter);
  pIo->IoLockEnd();
  return ret;
}

// The gamma tables a colour selects: 1 to 3 set that table and its second-set copy, 17 to 19 only
// the second-set table, 0 and 16 stand for all three of their kind. None for any other colour.
uint32_t GammaTargets(uint32_t colour, uint32_t targets[6]) {
  uint32_t n = 0;
  auto add = [&](uint32_t c) {
    if (c >= 1 && c <= 3) {
      targets[n++] = c;
      targets[n++] = c + 4;
    } else if (c >= 17 && c <= 19) {
      targets[n++] = c - 12;
    }
  };
  // Colour 0 adds 1 to 3 and yields 1, 5, 2, 6, 3, 7, which fills all six slots. Colour 16 adds 17
  // to 19 and yields 5, 6, 7. Colour 2 alone yields 2 and 6.
  if (colour == 0 || colour == 16)
    for (uint32_t c = colour + 1; c <= colour + 3; ++c) add(c);
  else
    add(colour);
  return n;
}

// Outside a job the tables that differ are stored and marked changed; inside a job nothing is
// stored and a difference is only logged.
void StoreGammaTable(const uint8_t* table, const uint32_t* targets, uint32_t count) {
  bool different = false;
  for (uint32_t i = 0; i < count; ++i)
    different |= memcmp(bGammaTable[targets[i]], table, kGammaTableSize) != 0;
  // Sending the same table again leaves blGammaTableChanged as it is. One differing target is
  // enough to rewrite them all.
  if (!different) return;
  if (blAPJobWorking) {
    DbgPrintf(1, "WARNING: GammaTable set different value in job");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) memcpy(bGammaTable[targets[i]], table, kGammaTableSize);
  blGammaTableChanged = 1;
}

// Runs after each change of the limits. A cache size of 0x30000000 becomes 0x20000000 and 50
// reference pages become 32; smaller values, 0 included, stay. The high half is forced to 0, and
// dwMaximumCachePage is not limited here.
void CapBatchLimits() {
  if (gBatchScanParameter.dwMaximumCacheSize > kMaximumCacheSize)
    gBatchScanParameter.dwMaximumCacheSize = kMaximumCacheSize;
  gBatchScanParameter.dwMaximumCacheSizeHighDWORD = 0;
  if (gBatchScanParameter.dwReferencePageCount > kMaximumReferencePageCount)
    gBatchScanParameter.dwReferencePageCount = kMaximumReferencePageCount;
}

// A read request as the wrappers build it; `buffer` may be null only with a count of 0.
int WrappedRead(uint8_t* buffer, uint32_t count, uint32_t flags, uint32_t* delivered) {
  if (!buffer && count) {
    SetErrorStatusLong(kLongBadParameter);
    return 0;
  }
  IOStatus2 request;
  memset(&request, 0, sizeof request);
  request.dwSize = sizeof request;
  request.dwFlags = flags;
  request.pBuffer = buffer;
  request.dwBufferSize = count;
  const int ret = ReadScanEx2(&request);
  // Copied whatever the result, so the caller also gets the count of a failed read. The
  // bad-parameter return above leaves it untouched, so callers must preset it.
  if (delivered) *delivered = request.dwReturnsize;
  return ret;
}

// The bytes delivered, as the read returned them, and the whole lines they hold; a line under 8
// bits has no byte size, so it reports 0 lines.
int ReadScanExBody(ReadScanExRecord* record) {
  if (!record || (!record->pBuffer && record->dwCount)) {
    SetErrorStatusLong(kLongBadParameter);
    return 0;
  }
  // Filled before the read, so the part of the buffer that the read does not write holds 0xAA
  // instead of the host's old data.
  if (record->dwCount) memset(record->pBuffer, 0xAA, record->dwCount);
  uint32_t delivered = 0;
  const int ret = WrappedRead(record->pBuffer, record->dwCount,
                              blContinuousScan ? 0u : uint32_t{kReadFlagPageScan}, &delivered);
  // With 2480 pixels of 24 bits a line is 7440 bytes, so 75000 delivered bytes count as 10 lines
  // and the remaining 600 bytes show only in dwBytes. At 1 bit the same line is 310 bytes.
  const uint32_t lineBytes =
      static_cast<uint32_t>(gSaveScanParameter.PixelNum) * gSaveScanParameter.BitPerPixel / 8;
  record->dwBytes = delivered;
  record->dwLines = lineBytes ? delivered / lineBytes : 0;
  return ret;
}

// A failed StartJob is followed by EndJob to close what was begun, and the page count returns to 0
// so that DoCancel finds no scan to cancel.
int StartScanBody() {
  DbgPrintf(1, "Thread Scanning=%d APjobWorking=%d", dwScanningPage, blAPJobWorking);
  if (!blAPJobWorking && !StartJob()) {
    EndJob();
    dwScanningPage = 0;
    return 0;
  }
  StartPage();
  ++dwScanningPage;
  DbgPrintf(1, " Start scan pge %d", dwScanningPage);
  return 1;
}

int StopScanBody() {
  // Cleared before the page ends, so that a message left from an earlier page cannot turn this
  // result into 0.
  blStopScanHasMessage = 0;
  if (!blAPJobWorking) {
    DbgPrintf(1, " not in scanning state do nothing");
    return 1;
  }
  int ret = EndPage() ? 1 : 0;
  DbgPrintf(1, "  %d page end", dwScanningPage);
  // The flag was set at the check above, so finding it clear here means that it dropped during
  // EndPage and the job is to be closed. EndJob can turn a 1 into 0 but does not hide a failed
  // page end.
  if (!blAPJobWorking) {
    DbgPrintf(1, "Do End Job ");
    const bool ended = EndJob();
    if (ret) ret = ended ? 1 : 0;
  }
  if (blStopScanHasMessage) ret = 0;
  return ret;
}

}  // namespace

ZELK_EXPORT int SetScanParameter(tagScanParameter* parameter) {
  DbgPrintf(1, "=> SetScanParameter");
  int ret = RunDeviceExport("SetScanParameter", [&] { return SetScanParameterBody(parameter); });
  DbgPrintf(1, "<= SetScanParameter ret=%d", ret);
  return ret;
}

// The size argument is ignored, so the table must hold kGammaTableSize bytes. A null table or an
// unknown colour stores nothing and still returns 1.
ZELK_EXPORT int SetGammaTable(const uint8_t* table, uint32_t colour, uint32_t /*size*/) {
  return RunExport("SetGammaTable", kShortOutOfMemory, [&]() -> int {
    uint32_t targets[6];
    const uint32_t count = GammaTargets(colour, targets);
    if (count == 0)
      DbgPrintf(1, "Illegal color =0x%x", colour);
    else if (table)
      StoreGammaTable(table, targets, count);
    return 1;
  });
}

// Keeps the high byte of each entry, so 0x12FF becomes 0x12 without rounding. A null table is
// passed on so that the colour is still checked and logged.
ZELK_EXPORT int SetGamma16BitTable(const uint16_t* table, uint32_t colour) {
  if (!table) return SetGammaTable(nullptr, colour, kGammaTableSize);
  uint8_t bytes[kGammaTableSize];
  for (uint32_t i = 0; i < kGammaTableSize; ++i) bytes[i] = static_cast<uint8_t>(table[i] >> 8);
  return SetGammaTable(bytes, colour, kGammaTableSize);
}

// Null resets the limits to zero. The log shows the host's values first and then the ones kept
// after capping.
ZELK_EXPORT int SetBatchScanParameter(const BatchScanParameter* limits) {
  if (limits) {
    DbgPrintf(1, " User.dwReferencePageCount=%d", limits->dwReferencePageCount);
    DbgPrintf(1, " User.dwMaximumCachePage=%d", limits->dwMaximumCachePage);
    DbgPrintf(1, " User.dwMaximumCacheSize=%d", limits->dwMaximumCacheSize);
    DbgPrintf(1, " User.dwMaximumCacheSizeHighDWORD=%d", limits->dwMaximumCacheSizeHighDWORD);
    memcpy(&gBatchScanParameter, limits, sizeof gBatchScanParameter);
  } else {
    memset(&gBatchScanParameter, 0, sizeof gBatchScanParameter);
  }
  CapBatchLimits();
  DbgPrintf(1, " Driver.dwReferencePageCount=%d", gBatchScanParameter.dwReferencePageCount);
  DbgPrintf(1, " Driver.dwMaximumCachePage=%d", gBatchScanParameter.dwMaximumCachePage);
  DbgPrintf(1, " Driver.dwMaximumCacheSize=%d", gBatchScanParameter.dwMaximumCacheSize);
  DbgPrintf(1, " Driver.dwMaximumCacheSizeHighDWORD=%d", gBatchScanParameter.dwMaximumCacheSizeHighDWORD);
  return 1;
}

// Sends nothing and does not set blAPJobWorking; the job itself starts in StartScan. Clearing the
// two sent flags and the firmware copy drops what was recorded for an earlier job, and the 0xFF
// fill marks all 100 skew angles as free.
ZELK_EXPORT int StartScanJob() {
  DbgPrintf(1, "=>StartScanJob");
  blHadSendScanParameter = false;
  blHadSendGammaTable = false;
  memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
  memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
  DbgPrintf(1, "<=StartScanJob out = %i", 1);
  return 1;
}

ZELK_EXPORT int StartScan() {
  DbgPrintf(1, "=> StartScan");
  return RunDeviceExport("StartScan", StartScanBody);
}

// Reads with no flags, unlike ReadScanEx outside continuous scanning, and the host is not told how
// many bytes arrived.
ZELK_EXPORT int ReadScan(void* /*ignored*/, uint8_t* buffer, uint32_t count) {
  DbgPrintf(1, "ReadScan Count=%d,Ptr=%x", count, static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
  return RunDeviceExport("ReadScan", [&] { return WrappedRead(buffer, count, 0, nullptr); });
}

ZELK_EXPORT int ReadScanEx(ReadScanExRecord* record) {
  if (record)
    DbgPrintf(1, "ReadScanEx Count=%d,Ptr=%x", record->dwCount,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(record->pBuffer)));
  return RunDeviceExport("ReadScanEx", [&] { return ReadScanExBody(record); });
}

ZELK_EXPORT int StopScan() {
  DbgPrintf(1, "=> StopScan");
  int ret = RunExport("StopScan", kShortOutOfMemory, StopScanBody);
  DbgPrintf(1, "<= StopScan ret=%d", ret);
  return ret;
}

ZELK_EXPORT int EndScanJob() {
  int ret = RunExport("EndScanJob", kShortOutOfMemory, []() -> int {
    if (!blAPJobWorking) return 1;
    DbgPrintf(1, "EndScanJob have job stop");
    // The cancel is requested before StopScan ends the page. With an error already recorded it is
    // skipped, and the job is only stopped.
    if (dwStatusLong == 0) DoCancel();
    return StopScan();
  });
  DbgPrintf(1, "<=EndScanJob out = %i", ret);
  return ret;
}

// Sets the cancel flag while pages are being scanned; callable from any thread.
ZELK_EXPORT void DoCancel() {
  // Until this flag is set the critical section may not be entered.
  if (!blDriverSyncCreated) return;
  EnterZelkCriticalSection(&csScanningStatus);
  // The page count is tested under the lock that guards the flag. Without a started page the
  // request is dropped rather than kept for the next job.
  if (dwScanningPage != 0) blCancelFlag = 1;
  LeaveZelkCriticalSection(&csScanningStatus);
}

ZELK_EXPORT int GetMicrData(T_MICR_DATA* record) {
  return RunExport("GetMicrData", kShortOutOfMemory, [&]() -> int {
    DbgPrintf(1, "=> GetMicrData");
    if (!record) {
      SetErrorStatusLong(kLongBadParameter);
      DbgPrintf(1, "<= GetMicrData ret=%d", 0);
      return 0;
    }
    record->RecordNo = PageMicrData.RecordNo;
    record->FontType = PageMicrData.FontType;
    // The host's own pointer is kept and its buffer is filled, so it must have room for
    // kMicrDataSize bytes. A null pointer asks for the record number and font type only.
    if (record->pMicrData) memcpy(record->pMicrData, bMicrDataBuffer, kMicrDataSize);
    DbgPrintf(1, "GetMicrData : T_MICR_DATA->RecordNo = %d", record->RecordNo);
    DbgPrintf(1, "GetMicrData : T_MICR_DATA->FontType = %d", record->FontType);
    DbgPrintf(1, "<= GetMicrData ret=%d", 1);
    return 1;
  });
}
