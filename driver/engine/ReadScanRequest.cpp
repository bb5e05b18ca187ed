// One host read request: the loop that copies packet data into the host's buffers, marks page
// starts and ends in the request's status byte, pads after a page end and reports conditions.
#include <cstdio>
#include <cstring>

#include "CExtPipe.h"
#include "IOThread.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_readscan.h"
#include "zelkapi_scan.h"

namespace {

// The buffers and counts of one call. The front buffer is null when the front data are skipped,
// the rear buffer null when no rear data are delivered.
struct ReadCall {
  IOStatus2* request;
  uint8_t* front;
  uint8_t* rear;
  uint32_t size;
  uint32_t placed;
  uint32_t zeroFill;
  uint32_t effectiveSize;
  // Where the last page to start in this request begins, or 0 when none does; effectiveSize counts
  // the bytes copied from there on.
  uint32_t effectiveOffset;
  bool dataCopied;
  bool pageEnded;
};

// Zero fill runs to the end of the buffer, so the delivered bytes are the part in front of it:
// size 4096 with 1000 zeroed gives 3096.
uint32_t Delivered(const ReadCall& c) { return c.placed - c.zeroFill; }

void ZeroRest(ReadCall& c) {
  const uint32_t rest = c.size - c.placed;
  if (c.front) memset(c.front + c.placed, 0, rest);
  if (c.rear) memset(c.rear + c.placed, 0, rest);
  c.zeroFill += rest;
  c.placed = c.size;
}

// The rest of each buffer after a page end gets the padding values; it counts as delivered.
void PadRest(ReadCall& c) {
  const uint32_t rest = c.size - c.placed;
  DbgPrintf(2, "ReadScanEx2 : EOP padding to AP buffer size = %d", rest);
  uint8_t* frontValues = blScanFromMemory ? bPaddingValues + 3 : bPaddingValues;
  if (c.front) EOPPadding(c.front + c.placed, rest, frontValues);
  if (c.rear) EOPPadding(c.rear + c.placed, rest, bPaddingValues + 3);
  c.placed = c.size;
}

// Takes what both the current packet and the buffer allow: with 5000 bytes left and room for 3000
// it copies 3000, and the other 2000 stay in dwBytesLeft for the next request.
void CopyFromPipes(ReadCall& c) {
  const uint32_t room = c.size - c.placed;
  const uint32_t n = ReadScanStatus.dwBytesLeft < room ? ReadScanStatus.dwBytesLeft : room;
  DbgPrintf(2, "ReadScanEx2 : Copy from pipe to AP buffer size = %d", n);
  // Both pipes give up n bytes even when a side has no buffer, which keeps them in step. The rear
  // goes first: when both sides share pBuffer, the front bytes overwrite the rear ones.
  if (blTransferDuplexTwoSide) ReadScanStatus.pRearPipe->Read(n, c.rear ? c.rear + c.placed : nullptr);
  ReadScanStatus.pFrontPipe->Read(n, c.front ? c.front + c.placed : nullptr);
  ReadScanStatus.dwBytesLeft -= n;
  c.placed += n;
  c.effectiveSize += n;
  c.dataCopied = true;
}

void MarkPageStart(ReadCall& c) {
  c.request->bStatus[0] |= kPageEventBit | kPageStartBit | (bLastADFStatus & kPaperRemainsBit);
  // Restarts the effective range at the new page: with 1000 bytes placed before it and 3000 copied
  // after, the range is offset 1000, size 3000.
  c.effectiveOffset = c.placed;
  c.effectiveSize = 0;
}

void MarkPageEnd(ReadCall& c) {
  uint8_t& status = c.request->bStatus[0];
  const bool rearFollows = RearPageFromMemory() && !blScanFromMemory && !blContinuousScan;
  status |= kPageEventBit | kPageEndBit | (rearFollows ? uint32_t{kPaperRemainsBit} : 0u);
  if (blScanJpegModes) c.request->dwJPEGResultLength = dwJPEGHeight;
  c.pageEnded = true;
  // A page scan leaves the rest of the buffer to PadRest through blEndOfPage. A continuous scan
  // goes on with the next page in the same buffer while paper remains, unless the request asks to
  // stop there.
  if (!blContinuousScan) {
    ReadScanStatus.blEndOfPage = true;
  } else if (ReadScanStatus.bADFStatus & kPaperRemainsBit) {
    status |= kPaperRemainsBit;
    if (c.request->dwFlags & kReadFlagContinuousStop) ZeroRest(c);
  } else {
    status &= static_cast<uint8_t>(~kPaperRemainsBit);
    ZeroRest(c);
  }
}

int ReadNextPacket(ReadCall& c) {
  DbgPrintf(2, "=>GetImageToBuffer");
  const int ret = blContinuousScan ? GetImageToBufferContinuousScan() : GetImageToBufferPageScan();
  DbgPrintf(2, "<=GetImageToBuffer Ret=%d", ret);
  // Page boundaries show as a change of packet type; other pairs, such as image after image, mark
  // nothing.
  const uint32_t previous = ReadScanStatus.dwPreviousType, current = ReadScanStatus.dwCurrentType;
  if (previous == kPacketEndOfPage && current == kPacketImage) {
    if (blContinuousScan && (c.request->dwFlags & kReadFlagContinuousDefer) && c.placed > 0) {
      // The new page's bytes stay unread; RunReadLoop marks the start in the next request, at
      // offset 0 of its buffer.
      ReadScanStatus.blPageStartDeferred = true;
      ZeroRest(c);
    } else {
      MarkPageStart(c);
    }
  } else if (previous == kPacketImage && current == kPacketEndOfPage) {
    MarkPageEnd(c);
  }
  return ret;
}

int RunReadLoop(ReadCall& c, bool nothingMore) {
  int result = 1;
  while (result == 1 && c.placed < c.size) {
    const uint32_t before = Delivered(c);
    // Comes before any copy, so that effectiveOffset is taken ahead of the page's first byte.
    if (ReadScanStatus.blPageStartDeferred) {
      ReadScanStatus.blPageStartDeferred = false;
      MarkPageStart(c);
    }
    // Tested ahead of nothingMore, so the tail after a page end gets the padding values, which
    // count as delivered, rather than zeros.
    if (ReadScanStatus.blEndOfPage) {
      PadRest(c);
    } else if (nothingMore) {
      DbgPrintf(2, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", c.size - c.placed);
      ZeroRest(c);
    } else if (ReadScanStatus.dwBytesLeft) {
      CopyFromPipes(c);
    } else {
      result = ReadNextPacket(c);
    }
    const IOStatus2* r = c.request;
    // The host gets the running total, and only when it grew; zero fill leaves Delivered
    // unchanged.
    if ((r->dwFlags & kReadFlagCallback) && r->status_func && Delivered(c) > before)
      r->status_func(Delivered(c));
  }
  return result;
}

void NameRawFiles() {
  snprintf(szAPRawFileNameFront, sizeof szAPRawFileNameFront, "APRawFront%03d.raw", dwScanningPage + 1);
  snprintf(szAPRawFileNameRear, sizeof szAPRawFileNameRear, "APRawRear%03d.raw", dwScanningPage + 1);
}

void DumpDelivered(const ReadCall& c) {
  if (gdwDebugLevel > 2) {
    if (c.front) AppendDebugRawFile(szAPRawFileNameFront, c.front, Delivered(c));
    if (c.rear && c.rear != c.front) AppendDebugRawFile(szAPRawFileNameRear, c.rear, Delivered(c));
  }
  // The page is counted after the dump, so the request that holds a page end still goes to that
  // page's files.
  if (blContinuousScan && c.pageEnded) {
    ++dwScanningPage;
    if (gdwDebugLevel > 2) NameRawFiles();
  }
}

void LogRequest(const IOStatus2& r) {
  DbgPrintf(1, "ReadScanEx2: IOStatus2.dwSize=%d", r.dwSize);
  DbgPrintf(2, "ReadScanEx2: IOStatus2.dwFlags=%X", r.dwFlags);
  DbgPrintf(2, "ReadScanEx2: IOStatus2.dwBufferSize=%d", r.dwBufferSize);
}

void LogResult(const IOStatus2& r, int ret) {
  DbgPrintf(2, "ReadScanEx2 : pStatus->dwReturnsize = %d", r.dwReturnsize);
  DbgPrintf(2, "ReadScanEx2 : pStatus->dwEffectiveSize = %d", r.dwEffectiveSize);
  DbgPrintf(2, "ReadScanEx2 : pStatus->dwEffectiveOffset = %d", r.dwEffectiveOffset);
  DbgPrintf(2, "ReadScanEx2 : pStatus->bStatus[0] = %X", r.bStatus[0]);
  DbgPrintf(2, "ReadScanEx2 : pStatus->dwJPEGResultLength = %X", r.dwJPEGResultLength);
  DbgPrintf(1, "<= ReadScanEx2 ret=%d", ret);
}

ReadCall MakeCall(IOStatus2* r) {
  ReadCall c{};
  c.request = r;
  c.size = r->dwBufferSize;
  c.front = r->pBuffer;
  if (blTransferDuplexTwoSide) {
    // Only the rear side is wanted here: it takes the host's main buffer and the front bytes are
    // dropped.
    if (blScanRearByDuplex) {
      c.front = nullptr;
      c.rear = r->pBuffer;
    } else {
      c.rear = r->pBufferRear ? r->pBufferRear : r->pBuffer;
    }
  }
  return c;
}

// A read with no page of a job to read from.
bool NoJobToRead() {
  return !blAPJobWorking || !ReadScanStatus.pFrontPipe ||
         (blTransferDuplexTwoSide && !ReadScanStatus.pRearPipe);
}

}  // namespace

// Returns 1 when the buffer was filled with no condition to report, else 0 or the code that ended
// the loop. A null buffer is accepted for a zero-size request.
int ReadScanEx2Body(IOStatus2* r) {
  if (!r || (!r->pBuffer && r->dwBufferSize)) {
    SetErrorStatusLong(kLongBadParameter);
    DbgPrintf(1, "<= ReadScanEx2 ret=%d", 0);
    return 0;
  }
  LogRequest(*r);
  memset(r->bStatus, 0, sizeof r->bStatus);
  ReadCall c = MakeCall(r);
  const uint8_t method = gSaveScanParameter.ScanMethod;
  const bool feeder = method == 1 || method == 4 || method == 5;
  // Fixed before the loop, so a feeder status that arrives during this request counts from the
  // next one on.
  const bool nothingMore = feeder && !(ReadScanStatus.bADFStatus & kPaperRemainsBit);
  int result = 0;
  // An error already set skips the reading and is not replaced by this one; the host then gets a
  // zeroed buffer and result 0.
  if (dwStatusLong == 0 && NoJobToRead()) {
    DbgPrintf(1, "ReadScanEx2 : no page to read");
    SetErrorStatusLong(kLongOutOfMemory);
  } else if (dwStatusLong == 0) {
    result = RunReadLoop(c, nothingMore);
  }
  if (c.placed < c.size) {
    DbgPrintf(2, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", c.size - c.placed);
    ZeroRest(c);
  }
  r->dwReturnsize = Delivered(c);
  if ((r->dwFlags & kReadFlagPageScan) && c.dataCopied) {
    r->dwEffectiveSize = c.effectiveSize;
    r->dwEffectiveOffset = c.effectiveOffset;
  }
  // Raised after the counts are stored, so data copied in this request are still reported although
  // the result turns 0.
  if (ReadScanStatus.blMessagePending) {
    RaisePendingMessage();
    result = 0;
  }
  DumpDelivered(c);
  LogResult(*r, result);
  return result;
}
