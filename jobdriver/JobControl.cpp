// The page control of a device item's job: cancel, end of page, and the read thread's mark.
#include "jobdriver/JobControl.h"

#include "core/dbg.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/IOThread.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/JobStart.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : Device_Features { kWaitStartScanFeature = 60 };
enum : uint16_t { kCtrlWaitStartScan = 0x1 };

// Each thread has its own copy, null until MarkAPReadThread runs on that thread, so the test in
// OnAPReadThreadOf needs no lock.
thread_local const CScannerManagerScannerItem* tReadThreadItem = nullptr;

// Both conditions are needed: the host's CtrlMode bit 0 and the scanner's feature 60. With either
// missing, CancelScan sends no signal.
bool WaitsForEachStart(CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION host;
  item->pScanner->GetAPScanParameter(&host);
  return (host.CtrlMode & kCtrlWaitStartScan) && item->pScanner->GetFeature(kWaitStartScanFeature);
}

void JoinReadThread(CScannerManagerScannerItem* item) {
  // The stop request must be stored before the wait below, which could otherwise last until the
  // thread ended by itself.
  __atomic_store_n(&item->blStopAPRead, 1, __ATOMIC_RELEASE);
  if (IsValidZelkThread(&item->threadAPRead)) {
    WaitZelkThread(&item->threadAPRead);
    DestroyZelkThread(&item->threadAPRead);
  }
  // Cleared only after the join, so that the old thread cannot miss the request and a later one
  // does not start out stopped. With the message mark cleared too, StopScanEndOfPage counts only
  // what is set after the join.
  __atomic_store_n(&item->blStopAPRead, 0, __ATOMIC_RELEASE);
  item->blStopScanHasMessage = 0;
}

}  // namespace

void MarkAPReadThread(CScannerManagerScannerItem* item) { tReadThreadItem = item; }

bool OnAPReadThreadOf(const CScannerManagerScannerItem* item) { return item && tReadThreadItem == item; }

void CancelScan(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=> DoCancel");
  // The page count is tested and the flag set under one lock, so no other holder of it can change
  // the page state in between.
  EnterZelkCriticalSection(&item->csScanningStatus);
  const bool cancelled = item->dwScanningPage != 0;
  if (cancelled) item->blCancelFlag = 1;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  // Only a cancel is signalled: a signal without one would count as the host's start of a page.
  if (cancelled && WaitsForEachStart(item)) SignalIOThreadStartScan(item);
  DbgPrintf(1, "<= DoCancel ");
}

int32_t StopScanEndOfPage(CScannerManagerScannerItem* item) {
  // This test comes before JoinReadThread because a thread that waits for its own end would never
  // return.
  if (OnAPReadThreadOf(item)) {
    DbgPrintf(1, " end of page asked on the page's own read thread");
    return kJobScannerBusy;
  }
  JoinReadThread(item);
  if (!item->blAPJobWorking) {
    DbgPrintf(1, " not in scanning state do nothing");
    return kJobOK;
  }
  const bool paged = EndPage(item) != 0;
  DbgPrintf(1, "  %d page end", static_cast<int>(item->dwScanningPage));
  bool failed = !paged;
  // The flag was set at the test above, so finding it clear here means that the job ended
  // meanwhile. EndJob runs even when EndPage failed, and either failure makes the result come from
  // GetLastStatusCode.
  if (!item->blAPJobWorking) {
    DbgPrintf(1, "Do End Job ");
    if (!EndJob(item)) failed = true;
  }
  if (item->blStopScanHasMessage) failed = true;
  int32_t code = kJobOK;
  if (failed) GetLastStatusCode(item, nullptr, &code);
  return code;
}
