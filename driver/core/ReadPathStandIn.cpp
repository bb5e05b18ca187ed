// TEMPORARY stand-in for the page start and end and the host read path until the engine's are
// connected to the exports: no job delivers data. The engine replaces this file.
#include <cstring>

#include "ScanJobEngine.h"
#include "zelkapi.h"
#include "zelkapi_feeder.h"
#include "zelkapi_scan.h"

// The page's end-of-page flag: cleared at the start of each page; no page of the stand-in ends.
uint8_t blStandInEndOfPage = 0;

uint8_t GetReadPathEndOfPage() { return blStandInEndOfPage; }

int StartPage() {
  blStandInEndOfPage = 0;
  return 1;
}

bool EndPage() {
  blAPJobWorking = 0;
  return true;
}

// No job delivers data: nothing is returned, the buffer is zero-filled, and without a pending
// error the call reports the missing pipeline.
ZELK_EXPORT int ReadScanEx2(IOStatus2* request) {
  return RunDeviceExport("ReadScanEx2", [&]() -> int {
    if (!request || (!request->pBuffer && request->dwBufferSize)) {
      SetErrorStatusLong(kLongBadParameter);
      return 0;
    }
    DbgPrintf(1, "ReadScanEx2: IOStatus2.dwSize=%d", request->dwSize);
    memset(request->bStatus, 0, sizeof request->bStatus);
    if (request->dwBufferSize) memset(request->pBuffer, 0, request->dwBufferSize);
    request->dwReturnsize = 0;
    if (dwStatusLong == 0) SetErrorStatusLong(kLongOutOfMemory);
    DbgPrintf(1, "<= ReadScanEx2 ret=%d", 0);
    return 0;
  });
}
