// StartPage and EndPage of the job driver: the per-page read state and raw dump names, and the
// page's end with its page-result packet, the duplex front/rear alternation, the forwarded
// multi-feed and the drains of a cancelled page.
#include "jobdriver/JobPage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/dbg.h"
#include "engine/CExtPipe.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/JobReadPath.h"
#include "jobdriver/JobStart.h"
#include "jobdriver/zelkobj.h"

namespace {

enum : uint32_t { kRearPageStage = 4, kDumpLevel = 3 };

void ClearCancel(CScannerManagerScannerItem* item) {
  EnterZelkCriticalSection(&item->csScanningStatus);
  item->blCancelFlag = 0;
  LeaveZelkCriticalSection(&item->csScanningStatus);
}

// The page's raw dump names: the device's serial reduced to safe characters, the page number.
void NameRawFiles(CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION host;
  item->pScanner->GetAPScanParameter(&host);
  const uint32_t format = host.ScanMode >> 24;
  const char* extension = format >= 3 && format <= 6 ? "jpg" : "raw";
  char serial[sizeof item->DeviceInformation.SerialNumber + 1];
  SafeDumpNameText(item->DeviceInformation.SerialNumber, serial, sizeof serial);
  const unsigned page = item->dwScanningPage + 1;
  snprintf(item->szAPRawFileNameFront, sizeof item->szAPRawFileNameFront, "%s-APRawFront%03u.%s", serial,
           page, extension);
  snprintf(item->szAPRawFileNameRear, sizeof item->szAPRawFileNameRear, "%s-APRawRear%03u.%s", serial, page,
           extension);
  DeleteDebugRawFile(item->szAPRawFileNameFront);
  if (item->blTransferDuplexTwoSide) DeleteDebugRawFile(item->szAPRawFileNameRear);
}

void ResetFrontReadState(CScannerManagerScannerItem* item) {
  item->dwReadStage = item->dwReadBlockSize = item->dwRearPendingSize = 0;
  item->bReadADFStatus = item->bLastADFStatus;
  item->dwReadRemainSize = 0;
  item->dwPrevPacketType = kJobPacketEndOfPage;
  item->pReadScanPipe = item->pReadPipe;
  item->pReadScanPipeRear = item->pReadPipeRear;
  item->blReadPageEnded = item->blReadMessagePending = item->blReadPipeFailed = 0;
  item->dwReadMessageCode = 0;
  item->blReadBlocking = item->blReadForward = item->blReadForwardMessage = 0;
  item->dwReadForwardSize = item->dwReadForwardCount = 0;
  item->lReadForwardCode = 0;
  item->blStopScanForwardDuplexCode = 0;
  ClearCancel(item);
}

}  // namespace

int32_t StartPage(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>StartPage()");
  if (item->blContinuousScan) {
    DbgPrintf(1, "Start Page Do nothing in continous mode");
  } else if (item->blScanFromMemory) {
    DbgPrintf(1, "StartPage rear page do nothing");
    item->bReadADFStatus = item->bLastADFStatus;
    item->dwReadBlockSize = 0;
    item->blReadPageEnded = item->blReadMessagePending = item->blReadPipeFailed = 0;
    item->dwReadMessageCode = 0;
    item->dwReadStage = kRearPageStage;
  } else {
    DbgPrintf(1, " StartPage (1) Reset variable");
    ResetFrontReadState(item);
  }
  if (gdwDebugLevel >= kDumpLevel) NameRawFiles(item);
  DbgPrintf(1, "<=StartPage() ret=%d", 1);
  return 1;
}

namespace {

// What the packets of a page's end said.
struct PageEnd {
  bool statusMarked = false;
  bool messageMarked = false;
  JobPacketHeader result{};  // the page-result packet
};

void LogPacket(const char* prefix, const JobPacketHeader& h) {
  char line[32];
  snprintf(line, sizeof line, "%sGet Packet ", prefix);
  LogJobPacketFields(1, line, h);
}

// Skips up to `n` bytes of `pipe` without waiting: as many as it holds now. The bytes still owed.
uint32_t SkipHeld(CExtPipe* pipe, uint32_t n) {
  if (!pipe || n == 0) return 0;
  const uint32_t now = static_cast<uint32_t>(std::min<int64_t>(pipe->GetFigures().i64DataSize, n));
  SkipJobPayload(pipe, now);
  return n - now;
}

bool IsPageResult(const JobPacketHeader& h, bool needEndFlag) {
  return h.type == kJobPacketPageResult && (!needEndFlag || h.blEndFlag);
}

// Reads `pipe` up to its next page-result packet (with `needEndFlag`, one that ends the job),
// skipping every payload; `alsoRear` skips the same payload sizes from the rear pipe and
// `rearOwed` bytes more. A sheet the cancel cut short may lack rear bytes: the rear pipe gives
// what it holds as the packets pass, the rest after a page result that ends the job (nothing
// reaches the rear pipe after it).
void DrainToPageResult(CExtPipe* pipe, const char* prefix, bool needEndFlag, CExtPipe* alsoRear = nullptr,
                       uint32_t rearOwed = 0) {
  JobPacketHeader h;
  do {
    ReadJobPacketHeader(pipe, &h);
    LogPacket(prefix, h);
    SkipJobPayload(pipe, h.dwSize);
    rearOwed = SkipHeld(alsoRear, rearOwed + h.dwSize);
  } while (!IsPageResult(h, needEndFlag));
  if (h.blEndFlag)
    SkipHeld(alsoRear, rearOwed);
  else
    SkipJobPayload(alsoRear, rearOwed);
}

// A packet's status or message taken over as the item's, logged with `statusLine` or
// `messageLine`.
void TakeStatus(CScannerManagerScannerItem* item, const JobPacketHeader& h, const char* statusLine,
                const char* messageLine, PageEnd* end, int32_t* result) {
  if (h.lStatusLong != 0) {
    item->lStatusLong = h.lStatusLong;
    DbgPrintf(1, statusLine, h.lStatusLong);
    end->statusMarked = true;
    *result = 0;
  } else if (h.lMessageStatusLong != 0) {
    item->lMessageStatusLong = h.lMessageStatusLong;
    DbgPrintf(1, messageLine, h.lMessageStatusLong);
    end->messageMarked = true;
  }
}

// An image packet's status or message before the page result.
void TakeImageStatus(CScannerManagerScannerItem* item, const JobPacketHeader& h, PageEnd* end,
                     int32_t* result) {
  TakeStatus(item, h, "  EndPage ImagePacket before ReleaseUnit packet get status %d.",
             "  EndPage: ImagePacket before ReleaseUnit packet get message %d.", end, result);
}

// The page-result packet's status, and whether the job's threads go on.
void TakeResultStatus(CScannerManagerScannerItem* item, const JobPacketHeader& h, PageEnd* end,
                      int32_t* result) {
  TakeStatus(item, h, "  EndPage release unit packet get status %d.",
             "  EndPage release unit packet get status %d.", end, result);
  item->blThreadScanning = h.blEndFlag ? 0 : 1;
  end->result = h;
}

// Step 4.4: the front (or only) pipe up to the page result.
void ReadFrontPageEnd(CScannerManagerScannerItem* item, PageEnd* end, int32_t* result) {
  const bool cancelled = IsJobCancelled(item);
  const bool stepRear =
      item->blDuplex && !item->blEOFDuplexMode && (cancelled || item->blTransferDuplexTwoSide);
  // A cancelled sheet may end with front bytes whose rear bytes never come: its rear bytes go as
  // they arrive, the rest once the job's last packet says that nothing more follows.
  uint32_t rearOwed = 0;
  JobPacketHeader h;
  for (;;) {
    ReadJobPacketHeader(item->pReadPipe, &h);
    LogPacket(" ", h);
    if (IsPageResult(h, cancelled)) break;
    if (h.type == kJobPacketMicr) {
      ReadJobMicrPayload(item, item->pReadPipe, h.dwSize);
      continue;
    }
    if (h.type == kJobPacketEndOfPage) item->pReadPipe->DecreasePageCount();
    if (h.type == kJobPacketImage) {
      TakeImageStatus(item, h, end, result);
      if (item->blDuplex && !item->blTransferDuplexTwoSide && !cancelled) item->dwRearPendingSize += h.dwSize;
    }
    SkipJobPayload(item->pReadPipe, h.dwSize);
    if (stepRear && cancelled)
      rearOwed = SkipHeld(item->pReadPipeRear, rearOwed + h.dwSize);
    else if (stepRear)
      SkipJobPayload(item->pReadPipeRear, h.dwSize);
  }
  SkipHeld(item->pReadPipeRear, rearOwed);
  TakeResultStatus(item, h, end, result);
  const bool messageIsMultiFeed =
      item->lMessageStatusLong == kJobMultiFeed || item->lStatusLong == kJobMultiFeed;
  if (end->messageMarked && messageIsMultiFeed && !item->blDuplex) {
    item->blStopScanHasMessage = 1;
    DbgPrintf(1, "  simplex multi-feed (status)");
  }
}

void SetEndingPage(CScannerManagerScannerItem* item, bool eofFlow, const char* eofLine) {
  EnterZelkCriticalSection(&item->csScanningStatus);
  if (eofFlow) {
    DbgPrintf(1, eofLine, static_cast<int>(item->dwEndedPages));
    item->dwAPEndingPage = item->dwEndedPages;
  } else {
    item->dwAPEndingPage = item->dwScanningPage;
  }
  LeaveZelkCriticalSection(&item->csScanningStatus);
}

// Step 4: a front or simplex page whose threads still scan.
bool FrontPageEnd(CScannerManagerScannerItem* item, PageEnd* end, int32_t* result) {
  DbgPrintf(1, "  EndPage withdraw image data in pipe.");
  ReadScanWithdrawBuffer(item);
  DbgPrintf(1, "  EndPage wait release unit packet.");
  EnterZelkCriticalSection(&item->csScanningStatus);
  const bool eofFlow = item->blEOFDuplexMode || item->blPageInPartsEnded;
  item->blPageInPartsEnded = 0;
  LeaveZelkCriticalSection(&item->csScanningStatus);
  SetEndingPage(item, eofFlow, "  In EOF flow ending page (%d)");
  const bool cancelled = IsJobCancelled(item);
  // Only the EOF duplex mode's rear pipe carries packets; in the other duplex modes (mode 7
  // too) it holds bare bytes in step with the front page.
  if (item->blDuplex && cancelled && item->blEOFDuplexMode) {
    DbgPrintf(1, "  Cancel in (front) Page.");
    DbgPrintf(1, "  EOF duplex mode clear rear pipe data to prevent dead lock.");
    DrainToPageResult(item->pReadPipeRear, " (Rear) ", false);
  }
  ReadFrontPageEnd(item, end, result);
  // A cancelled duplex page whose rear bytes run in step with the front: the rear bytes the host
  // never read go too, so that no writer waits on them. The job's last packet has been read, so
  // nothing more reaches the rear pipe, which may hold fewer bytes than the front carried (a JPEG
  // side is a stream of its own size, a side the cancel cut short): only those it holds.
  if (cancelled && item->blDuplex && !item->blTransferDuplexTwoSide && !item->blEOFDuplexMode) {
    SkipHeld(item->pReadPipeRear, item->dwRearPendingSize);
    item->dwRearPendingSize = 0;
  }
  return true;
}

// Step 5: the rear page of a duplex front page follows, or the job ends.
void DecideDuplexFront(CScannerManagerScannerItem* item, const PageEnd& end, int32_t* result) {
  const uint32_t style = item->pScanner->GetDuplexMultiFeedStyle();
  if (end.statusMarked && item->lStatusLong == kJobMultiFeed) {
    if (style == 1) {
      item->blScanFromMemory = 1;
      item->bDuplexNextADFStatus = end.result.bADFStatus;
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
      item->blStopScanForwardDuplexCode = 1;
      item->blStopScanForwardDuplexMessage = 0;
      item->dwStopScanForwardDuplexCodeLong = kJobMultiFeed;
      // The rear page raises the error; the front page itself ends without one.
      item->lStatusLong = 0;
      *result = 1;
    } else {
      item->blAPJobWorking = 0;
      *result = 0;
    }
    return;
  }
  if (!end.messageMarked || item->lMessageStatusLong != kJobMultiFeed) {
    if (item->lStatusLong == 0) {
      item->blScanFromMemory = 1;
      item->bDuplexNextADFStatus = end.result.bADFStatus;
    } else {
      item->blAPJobWorking = 0;
      *result = 0;
    }
    return;
  }
  item->blScanFromMemory = 1;
  item->bDuplexNextADFStatus = end.result.bADFStatus;
  if (style == 0) {
    item->blStopScanHasMessage = 1;
    item->blStopScanForwardDuplexCode = 0;
    return;
  }
  if (style == 2) {
    item->blStopScanHasMessage = 1;
    DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
  } else {
    item->blStopScanHasMessage = 0;
    DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
  }
  item->blStopScanForwardDuplexCode = 1;
  item->blStopScanForwardDuplexMessage = 1;
  item->dwStopScanForwardDuplexCodeLong = kJobMultiFeed;
}

// Step 3.3: the rear page of the EOF duplex mode, whose rear pipe carries its own packets.
void EofRearPageEnd(CScannerManagerScannerItem* item, int32_t* result) {
  DbgPrintf(1, "  (EOF duplex mode) EndPage wait release unit packet.");
  SetEndingPage(item, true, "  (EOF duplex mode) In EOF flow ending page (%d)");
  const bool cancelled = IsJobCancelled(item);
  if (item->blDuplex && cancelled) {
    DbgPrintf(1, "  Cancel in (rear) Page.");
    DbgPrintf(1, "  EOF duplex mode clear front pipe data to prevent dead lock.");
    DrainToPageResult(item->pReadPipe, " (Front) ", false);
  }
  PageEnd end;
  JobPacketHeader h;
  for (;;) {
    ReadJobPacketHeader(item->pReadPipeRear, &h);
    LogPacket(" (Rear) ", h);
    if (IsPageResult(h, cancelled)) break;
    if (h.type == kJobPacketMicr) {
      ReadJobMicrPayload(item, item->pReadPipeRear, h.dwSize);
      continue;
    }
    if (h.type == kJobPacketEndOfPage) item->pReadPipe->DecreasePageCount();
    if (h.type == kJobPacketImage) TakeImageStatus(item, h, &end, result);
    SkipJobPayload(item->pReadPipeRear, h.dwSize);
  }
  TakeResultStatus(item, h, &end, result);
}

// Step 3: the rear page served from memory after its front page.
void RearPageEnd(CScannerManagerScannerItem* item, int32_t* result) {
  DbgPrintf(1, "  EndPage rear page.");
  DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
  ReadScanWithdrawBuffer(item);
  item->blScanFromMemory = 0;
  item->bLastADFStatus = item->bDuplexNextADFStatus;
  const bool cancelled = IsJobCancelled(item);
  if (item->blEOFDuplexMode) {
    if (item->blThreadScanning) EofRearPageEnd(item, result);
  } else if (cancelled) {
    const bool forwarded = item->blStopScanForwardDuplexCode && !item->blStopScanForwardDuplexMessage;
    // Only while the job's threads run is a page result with the end flag still to come.
    if ((item->bLastADFStatus & 1) && !forwarded && item->blThreadScanning) {
      DbgPrintf(1, "  Cancel in (rear) Page wait release unit.");
      DrainToPageResult(item->pReadPipe, " ", true, item->pReadPipeRear, item->dwRearPendingSize);
      item->dwRearPendingSize = 0;
      item->blThreadScanning = 0;
      item->lStatusLong = item->lMessageStatusLong = 0;
    }
  } else if (item->blStopScanForwardDuplexCode) {
    if (item->blStopScanForwardDuplexMessage) {
      DbgPrintf(1, "  forward message(%d) in rear Page.", item->dwStopScanForwardDuplexCodeLong);
      item->blStopScanHasMessage = 1;
      item->lMessageStatusLong = item->dwStopScanForwardDuplexCodeLong;
    } else {
      DbgPrintf(1, "  forward status(%d) in rear Page.", item->dwStopScanForwardDuplexCodeLong);
      item->lStatusLong = item->dwStopScanForwardDuplexCodeLong;
      *result = 0;
    }
  }
  if (!(item->bLastADFStatus & 1) || IsJobCancelled(item) || item->lStatusLong != 0) item->blAPJobWorking = 0;
}

// Step 7: the job's page count reached.
void CheckJobPages(CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION host, derived;
  item->pScanner->GetAPScanParameter(&host);
  item->pScanner->GetNewScanParameter(&derived);
  const uint32_t page = item->dwScanningPage;
  if ((host.JobPages != 0 && page == host.JobPages) || (derived.JobPages != 0 && page == derived.JobPages))
    item->blAPJobWorking = 0;
}

int32_t Finish(int32_t result) {
  DbgPrintf(1, "<=EndPage Ret=%d", result);
  return result;
}

}  // namespace

int32_t EndPage(CScannerManagerScannerItem* item) {
  DbgPrintf(1, "=>EndPage");
  int32_t result = 1;
  if (item->blContinuousScan || (item->blPageInParts && !IsJobCancelled(item) && item->lStatusLong == 0)) {
    if (!((item->bLastADFStatus & 1) && !IsJobCancelled(item) && item->lStatusLong == 0))
      item->blAPJobWorking = 0;
    return Finish(result);
  }
  item->dwEndedPages += 1;
  if (item->blScanFromMemory) {
    RearPageEnd(item, &result);
  } else if (!item->blThreadScanning) {
    // The job's threads ended the job already: no page result can tell whether paper or a rear
    // page follows, and the I/O thread has stopped, so the job ends here too.
    item->blAPJobWorking = 0;
  } else {
    PageEnd end;
    FrontPageEnd(item, &end, &result);
    const bool cancelled = IsJobCancelled(item);
    if (item->blDuplex && !item->blTransferDuplexTwoSide && !cancelled) {
      DecideDuplexFront(item, end, &result);
    } else if (!((end.result.bADFStatus & 1) && !cancelled && item->lStatusLong == 0)) {
      item->blAPJobWorking = 0;
    }
  }
  CheckJobPages(item);
  return Finish(result);
}
