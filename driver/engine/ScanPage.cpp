// Page start and end of a running job: the read state of each page, the drain of a page up to its
// page-status packet, the decision whether the job goes on, and the drain of a continuous job.
#include "ScanPage.h"

#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "CScanner.h"
#include "IOThread.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "ScanJobEngine.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_readscan.h"
#include "zelkapi_scan.h"

// Opens and closes the pages of a running job, working on globals it shares with the host's reads
// and the job engine. StartPage picks the reset for a fresh sheet or for a rear page held in
// memory; EndPage empties what was left unread up to the page-status packet and clears
// blAPJobWorking when the job must stop. A duplex sheet whose rear comes from memory passes
// EndPage twice: the front page sets blScanFromMemory and may park a condition, the rear page
// reports it and clears the flag. A continuous job is emptied once, by DrainContinuousJob.
uint8_t blStopScanForwardDuplexCode = 0;
uint8_t blStopScanForwardDuplexMessage = 0;
// Both codes mean something only while blStopScanForwardDuplexCode is set, because StartPage
// clears that flag and leaves the codes as they were.
uint32_t dwStopScanForwardDupelxCode = 0;
uint32_t dwStopScanForwardDuplexCodeLong = 0;

namespace {

// Short codes are matched against dwMessageStatus and the long multi-feed code against
// dwStatusLong, so 187 travels with 3101 and 253 with 2033.
enum : uint32_t {
  kMultiFeedShort = 187,
  kMultiFeedLong = 3101,
  kSkewShort = 253,
  kSkewLong = 2033,
  kForwardStyle = 2,
};

// Remembers in locked_ whether the section was entered, so the destructor leaves exactly what the
// constructor took even if blDriverSyncCreated changes in between. Copies are deleted because a
// second object would leave the section twice.
class ScanningStatusLock {
 public:
  ScanningStatusLock() : locked_(blDriverSyncCreated) {
    if (locked_) EnterZelkCriticalSection(&csScanningStatus);
  }
  ~ScanningStatusLock() {
    if (locked_) LeaveZelkCriticalSection(&csScanningStatus);
  }
  ScanningStatusLock(const ScanningStatusLock&) = delete;
  ScanningStatusLock& operator=(const ScanningStatusLock&) = delete;

 private:
  bool locked_;
};

// Without a scanner the answer is 0, which differs from kForwardStyle, so a multi-feed error then
// closes the job.
uint32_t DuplexMultiFeedStyle() { return pScanner ? pScanner->GetDuplexMultiFeedStyle() : 0; }

void ForwardToRear(bool asMessage, uint32_t shortCode, uint32_t longCode) {
  blStopScanForwardDuplexCode = 1;
  blStopScanForwardDuplexMessage = asMessage ? 1 : 0;
  dwStopScanForwardDupelxCode = shortCode;
  dwStopScanForwardDuplexCodeLong = longCode;
}

void CloseJob() { blAPJobWorking = 0; }

// The rear bytes of the sheet that the rear page has not yet taken from the rear pipe: without
// this the next sheet's rear page would begin with them.
void SkipUnofferedRearBytes() {
  const BufferStatusRecord& b = GetBufferStatus;
  if (b.dwState != kBufferRearFromMemory || !pReadPipeRear) return;
  uint32_t left = b.dwRearPending;
  // The offset is capped at the pending count so that the unsigned subtraction cannot wrap: 1000
  // pending with offset 300 leaves 700 to skip, and with offset 1200 leaves 0.
  if (b.blForwarded && b.dwForwardedCount == 1)
    left -= b.dwForwardedOffset < b.dwRearPending ? b.dwForwardedOffset : b.dwRearPending;
  if (left) pReadPipeRear->Read(left, nullptr);
}

// A cancelled duplex sheet: the rear bytes the front page's packets announced go as well.
void DropPendingRearBytes() {
  if (!RearPageFromMemory() || !pReadPipeRear || !GetBufferStatus.dwRearPending) return;
  pReadPipeRear->Read(GetBufferStatus.dwRearPending, nullptr);
  GetBufferStatus.dwRearPending = 0;
}

// Step 3 of the page end: the rear page served from memory.
bool EndRearPage() {
  bool result = true;
  DbgPrintf(1, "  EndPage rear page.");
  DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
  ReadScanWithdrawBuffer();
  SkipUnofferedRearBytes();
  // Cleared here so that the next StartPage takes the fresh-sheet branch.
  blScanFromMemory = 0;
  // The front page's drain already consumed the sheet's page status, so its saved ADF byte stands
  // in; bit 0 decides below whether the job goes on.
  bLastADFStatus = bDuplexNextADFStatus;
  const bool cancelled = SampleCancelFlag();
  if (cancelled) {
    const bool forwardedError = blStopScanForwardDuplexCode && !blStopScanForwardDuplexMessage;
    // Waiting makes sense only while the job still has packets to deliver. DrainFrontPage clears
    // blThreadScanning once it has met the end-of-job status, and a further read would then wait
    // for a packet after the last one.
    if ((bLastADFStatus & 1) && !forwardedError && blThreadScanning) {
      DbgPrintf(1, "  Cancel in rear Page wait release unit.");
      PipePacketHeader last;
      DrainToPageStatus(true, true, &last);
    }
    ClearStatusWords();
    blThreadScanning = 0;
  } else if (blStopScanForwardDuplexCode) {
    // A forwarded message leaves dwStatus and the result alone, so the job can continue; a
    // forwarded error sets dwStatus, which closes the job below and makes the page end return
    // false.
    if (blStopScanForwardDuplexMessage) {
      DbgPrintf(1, "  forward message(%d) in rear Page.", dwStopScanForwardDuplexCodeLong);
      SetMessageStatus(dwStopScanForwardDupelxCode, dwStopScanForwardDuplexCodeLong);
      blStopScanHasMessage = 1;
    } else {
      DbgPrintf(1, "  forward satatus(%d) in rear Page.", dwStopScanForwardDuplexCodeLong);
      dwStatus = dwStopScanForwardDupelxCode;
      dwStatusLong = static_cast<int32_t>(dwStopScanForwardDuplexCodeLong);
      result = false;
    }
  }
  if (!(bLastADFStatus & 1) || cancelled || dwStatus) CloseJob();
  return result;
}

// The packets of a front or single page after the host's last read, up to its page status.
struct PageDrain {
  bool result = true;
  bool message = false;
  PipePacketHeader last{};
};

void TakeImagePacketStatus(const PipePacketHeader& h, bool cancelled, PageDrain* d) {
  if (h.dwStatus) {
    DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.", h.dwStatus);
    dwStatus = h.dwStatus;
    dwStatusLong = static_cast<int32_t>(h.dwStatusLong);
    d->result = false;
  } else if (h.dwMessageStatus) {
    DbgPrintf(1, "  EndPage: ImagePacket before ReleaseUnit packet get message %d.", h.dwMessageStatus);
    SetMessageStatus(h.dwMessageStatus, h.dwMessageStatusLong);
    d->message = true;
  }
  // The rear pipe holds as many bytes as the front payload, hence the same size is added. A
  // cancelled page is not counted, since DrainFrontPage reads its rear bytes away at once and they
  // would otherwise be dropped twice.
  if (RearPageFromMemory() && !cancelled) GetBufferStatus.dwRearPending += h.dwSize;
}

void DrainFrontPage(PageDrain* d) {
  DbgPrintf(1, "  EndPage withdraw image data in pipe.");
  ReadScanWithdrawBuffer();
  DbgPrintf(1, "  EndPage wait release unit packet.");
  PublishEndingPage(dwScanningPage);
  for (;;) {
    // Sampled again for each packet, so a cancel that arrives during the drain changes how the
    // remaining packets are handled and when the loop ends.
    const bool cancelled = SampleCancelFlag();
    PipePacketHeader h;
    ReadPacketHeader(pReadPipe, &h);
    // ReadMicrPacket deals with the payload, so the loop must skip the general read below, which
    // would eat into the next packet.
    if (h.dwType == kPacketMicrData && h.dwSize == kMicrPayloadSize) {
      ReadMicrPacket(pReadPipe);
      continue;
    }
    if (h.dwType == kPacketEndOfPage) pReadPipe->DecreasePageCount();
    if (h.dwType == kPacketImage) TakeImagePacketStatus(h, cancelled, d);
    if (h.dwSize) pReadPipe->Read(h.dwSize, nullptr);
    const bool rearToo = blDuplex && (cancelled || blTransferDuplexTwoSide);
    if (h.dwType == kPacketImage && h.dwSize && rearToo && pReadPipeRear)
      pReadPipeRear->Read(h.dwSize, nullptr);
    // A normal page ends at its first page status; a cancelled one reads on through later pages
    // until the status that also marks the end of the job.
    if (h.dwType == kPacketPageStatus && (!cancelled || h.blEndOfJob)) {
      d->last = h;
      // Removes rear bytes that were counted before the cancel was noticed.
      if (cancelled) DropPendingRearBytes();
      break;
    }
  }
  const PipePacketHeader& h = d->last;
  if (h.dwStatus) {
    DbgPrintf(1, "  EndPage release unit packet get status %d.", h.dwStatus);
    dwStatus = h.dwStatus;
    dwStatusLong = static_cast<int32_t>(h.dwStatusLong);
    d->result = false;
  } else if (h.dwMessageStatus) {
    DbgPrintf(1, "  EndPage release unit packet get status %d.", h.dwMessageStatus);
    SetMessageStatus(h.dwMessageStatus, h.dwMessageStatusLong);
    d->message = true;
  }
  blThreadScanning = h.blEndOfJob ? 0 : 1;
}

// Step 5 of the page end: whether the job goes on and what the rear page of a duplex sheet reports.
bool DecideAfterFrontPage(PageDrain& d, bool cancelled) {
  const uint8_t adf = d.last.bADFStatus;
  // No rear page from memory follows in these cases, so the job can be closed right here.
  if (!blDuplex || blTransferDuplexTwoSide || cancelled) {
    if (d.message && (dwMessageStatus == kMultiFeedShort || dwMessageStatus == kSkewShort) && !blDuplex) {
      DbgPrintf(1, dwMessageStatus == kMultiFeedShort ? "  simplex multi-feed (status)"
                                                      : "  simplex skew (status)");
      blStopScanHasMessage = 1;
    }
    if (!(adf & 1) || cancelled || dwStatus) CloseJob();
    return d.result;
  }
  if (dwStatus && static_cast<uint32_t>(dwStatusLong) == kMultiFeedLong) {
    if (DuplexMultiFeedStyle() == kForwardStyle) {
      // The job stays open despite the error, so that the rear page can still run and report it.
      blScanFromMemory = 1;
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
      ForwardToRear(false, kMultiFeedShort, kMultiFeedLong);
    } else {
      CloseJob();
    }
    return false;
  }
  if (d.message && dwMessageStatus == kMultiFeedShort) {
    blScanFromMemory = 1;
    bDuplexNextADFStatus = adf;
    blStopScanHasMessage = 1;
    if (DuplexMultiFeedStyle() == kForwardStyle) {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
      ForwardToRear(true, kMultiFeedShort, kMultiFeedLong);
    }
    return d.result;
  }
  if (d.message && dwMessageStatus == kSkewShort) {
    bDuplexNextADFStatus = adf;
    blScanFromMemory = 1;
    // The front page's message is withheld; EndRearPage raises it again and sets this flag then.
    blStopScanHasMessage = 0;
    DbgPrintf(1, "  duplex skew: forward to rear page. (message) Reset front page message.");
    ForwardToRear(true, kSkewShort, kSkewLong);
    return d.result;
  }
  if (dwStatus) {
    CloseJob();
    return false;
  }
  // An ordinary duplex sheet keeps the job open even when ADF bit 0 is clear, because its rear
  // page is still owed; EndRearPage judges the saved byte.
  blScanFromMemory = 1;
  bDuplexNextADFStatus = adf;
  return d.result;
}

// Step 6: the page limits of the host's and the derived parameter, and a job without batch scan.
void ApplyPageLimits() {
  const uint32_t n = dwScanningPage;
  const uint8_t hostLimit = gSaveScanParameter.byPagesThisJob,
                derivedLimit = gNewScanParameter.byPagesThisJob;
  // A limit of 0 means no limit. With limits 0 and 4, the job closes at the end of page 4.
  if ((hostLimit && n == hostLimit) || (derivedLimit && n == derivedLimit)) CloseJob();
  // Without batch scan the job ends after page 2 for ScanMethod 4 and after page 1 otherwise.
  if (gSaveScanParameter.EnableBatchScan == 0 && n == (gSaveScanParameter.ScanMethod == 4 ? 2u : 1u))
    CloseJob();
}

}  // namespace

bool SampleCancelFlag() {
  ScanningStatusLock lock;
  return blCancelFlag != 0;
}

void PublishEndingPage(uint32_t page) {
  ScanningStatusLock lock;
  dwAPEndingPage = page;
}

void DrainToPageStatus(bool untilEndOfJob, bool rearToo, PipePacketHeader* last) {
  for (;;) {
    ReadPacketHeader(pReadPipe, last);
    if (last->dwType == kPacketEndOfPage) pReadPipe->DecreasePageCount();
    if (last->dwSize) pReadPipe->Read(last->dwSize, nullptr);
    if (rearToo && last->dwType == kPacketImage && last->dwSize && pReadPipeRear)
      pReadPipeRear->Read(last->dwSize, nullptr);
    if (last->dwType == kPacketPageStatus && (!untilEndOfJob || last->blEndOfJob)) return;
  }
}

int StartPage() {
  DbgPrintf(1, "=>StartPage() ");
  if (blContinuousScan) {
    DbgPrintf(1, "Start Page Do nothing in continous mode");
  } else if (blScanFromMemory) {
    DbgPrintf(1, "StartPage rear page do nothing");
    ResetReadStateForRearPage();
  } else {
    DbgPrintf(1, " StartPage (1) Reset variable");
    ResetReadStateForNewPage();
    // The rear-page branch leaves this flag and blCancelFlag untouched, so a condition or a cancel
    // from the front page still reaches EndRearPage.
    blStopScanForwardDuplexCode = 0;
    ScanningStatusLock lock;
    blCancelFlag = 0;
  }
  if (gdwDebugLevel > 2) {
    // The page counter is one behind the page being started: 0 gives APRawFront001.raw.
    snprintf(szAPRawFileNameFront, sizeof szAPRawFileNameFront, "APRawFront%03d.raw", dwScanningPage + 1);
    snprintf(szAPRawFileNameRear, sizeof szAPRawFileNameRear, "APRawRear%03d.raw", dwScanningPage + 1);
    DeleteDebugRawFile(szAPRawFileNameFront);
    if (blTransferDuplexTwoSide) DeleteDebugRawFile(szAPRawFileNameRear);
  }
  DbgPrintf(1, "<=StartPage() ret=%d", 1);
  return 1;
}

bool EndPage() {
  DbgPrintf(1, "=>EndPage");
  if (blContinuousScan) {
    if (!((bLastADFStatus & 1) && !SampleCancelFlag() && !dwStatus)) CloseJob();
    DbgPrintf(1, "<=EndPage Ret=%d", 1);
    return true;
  }
  bool result;
  if (blScanFromMemory) {
    result = EndRearPage();
  } else {
    const bool cancelled = SampleCancelFlag();
    PageDrain drain;
    if (blThreadScanning) DrainFrontPage(&drain);
    // In a duplex job a message the host's reads already raised on the front page counts as one
    // met here: the rear page reports it again.
    if (RearPageFromMemory() && ReadScanStatus.blPageMessage && dwMessageStatus) drain.message = true;
    // The flag is sampled before and after the drain, and a cancel seen either time counts.
    result = DecideAfterFrontPage(drain, cancelled || SampleCancelFlag());
  }
  // Runs after the decision, so a reached limit closes the job even when more paper is waiting.
  ApplyPageLimits();
  DbgPrintf(1, "<=EndPage Ret=%d", result ? 1 : 0);
  return result;
}

bool DrainContinuousJob() {
  if (!blContinuousScan || !IsValidZelkThread(&threadIO) || !pReadPipe) return true;
  // Reading on after the last status would wait for a packet that the job no longer sends.
  if (blReadPathEndOfJobSeen) {
    // The host's reads already took the job's last page status (and its status words).
    blThreadScanning = 0;
    return dwStatus == 0;
  }
  DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
  ReadScanWithdrawBuffer();
  PipePacketHeader last;
  DrainToPageStatus(false, blTransferDuplexTwoSide != 0, &last);
  blThreadScanning = 0;
  // Overwrites dwStatus even with 0, so the result rests on the last page status alone.
  dwStatus = last.dwStatus;
  dwStatusLong = static_cast<int32_t>(last.dwStatusLong);
  return last.dwStatus == 0;
}
