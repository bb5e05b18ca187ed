// TEMPORARY stand-in for the job start and job end until the engine's are connected to the exports:
// every job start fails as an unsupported pipeline (127/2006) before any command reaches the
// scanner. The engine replaces this file.
#include <cstring>

#include "ScanJobEngine.h"
#include "zelkapi.h"
#include "zelkapi_scan.h"

// Clears the status words and the page count as a job start does, then refuses the job.
bool StartJob() {
  ClearStatusWords();
  dwScanningPage = 0;
  DbgPrintf(1, "StartJob: no scan pipeline in this driver");
  SetErrorStatusLong(kLongOutOfMemory);
  return false;
}

bool EndJob() {
  blAPJobWorking = 0;
  dwScanningPage = 0;
  blCancelFlag = 0;
  return true;
}
