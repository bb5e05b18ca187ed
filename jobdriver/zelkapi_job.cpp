// The job control exports of the job driver.
#include "jobdriver/zelkapi.h"

// Ends the device's job. With no job running there is nothing to stop and the result is 0.
ZELK_JOB_EXPORT int32_t ZELKStopJob(uint32_t, uint32_t* handle) {
  return RunHandleExport({"=>ZELKStopJob -------> HDevice = %d", "<=ZELKStopJob out = %i"}, handle,
                         [](CScannerManagerScannerItem* item) {
                           if (item->blAPJobWorking) DbgPrintf(1, "ZELKStopJob have job stop");
                           item->pIo->WaitSemaphoreInScanJob();
                           return static_cast<int32_t>(kJobOK);
                         });
}
