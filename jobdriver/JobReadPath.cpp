// The job's read path: ReadScanInternal fills the host's buffers from the read pipes through the
// page-scan or the continuous state machine, pads the rest of a page and reports its conditions.
#include "jobdriver/JobReadPath.h"

#include <cstring>

#include "core/dbg.h"
#include "engine/CExtPipe.h"
#include "engine/EndOfPagePadding.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/JobPackets.h"
#include "jobdriver/zelkobj.h"

namespace {

enum : uint32_t {
  kStageFront = 0,
  kStageFrontEnded = 1,
  kStageRear = 4,
  kStageRearEnded = 5,
  kContinuousFeature = 12,
  kDuplexMethod = 4,
};

SCANPARAMETER_UNION HostParameter(const CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION p;
  item->pScanner->GetAPScanParameter(&p);
  return p;
}

SCANPARAMETER_UNION DerivedParameter(const CScannerManagerScannerItem* item) {
  SCANPARAMETER_UNION p;
  item->pScanner->GetNewScanParameter(&p);
  return p;
}

// The front page of a duplex job whose rear page follows from the rear pipe.
bool DuplexRead(const CScannerManagerScannerItem* item) {
  return DerivedParameter(item).ScanMethod == kDuplexMethod && !item->blTransferDuplexTwoSide;
}

// Reads a header from `pipe`. While the host takes whatever is there (dwAPReadSize 0), only the
// first header of a call may wait: a later one that is not there yet gives false with
// blReadPipeFailed, and the host gets what the call has so far.
bool ReadStateHeader(CScannerManagerScannerItem* item, CExtPipe* pipe, JobPacketHeader* h) {
  if (item->dwAPReadSize == 0 && !item->blReadBlocking) {
    pipe->blNoWaitRead = 1;
    const bool got = ReadJobPacketHeader(pipe, h);
    pipe->blNoWaitRead = 0;
    if (!got) item->blReadPipeFailed = 1;
    return got;
  }
  ReadJobPacketHeader(pipe, h);
  item->blReadBlocking = 0;
  return true;
}

// The payload of a type-5 packet: the page's image information and quantisation tables. A payload
// of another size is read as far as the record goes and the rest skipped.
void ReadImageInfoPayload(CScannerManagerScannerItem* item, CExtPipe* pipe, uint32_t size) {
  JobImageInfoPayload info;
  memset(&info, 0, sizeof info);
  const uint32_t n = size < sizeof info ? size : static_cast<uint32_t>(sizeof info);
  if (n) pipe->Read(n, reinterpret_cast<uint8_t*>(&info));
  SkipJobPayload(pipe, size - n);
  IoImageInformation& out = item->ImageInformation;
  out.Width = info.Width;
  out.Height = info.Height;
  out.ImageSize = info.ImageSize;
  out.JPEGDRI = info.JPEGDRI;
  out.BytesPerLine = info.BytesPerLine;
  out.ScanMode = info.ScanMode;
  memcpy(item->bDQT_Y, info.bDQT_Y, sizeof item->bDQT_Y);
  memcpy(item->bDQT_C, info.bDQT_C, sizeof item->bDQT_C);
}

// A front multi-feed handed on to the rear page, raised there after `size` rear bytes.
void ForwardToRear(CScannerManagerScannerItem* item, bool asMessage, uint32_t size) {
  item->blReadForward = 1;
  item->blReadForwardMessage = asMessage ? 1 : 0;
  item->lReadForwardCode = kJobMultiFeed;
  item->dwReadForwardSize = size;
  item->dwReadForwardCount = 0;
}

bool HandlePageHeader(CScannerManagerScannerItem* item, CExtPipe* pipe, const JobPacketHeader& h,
                      const char* prefix) {
  item->dwReadBlockSize = h.dwSize;
  LogJobPacketFields(2, prefix, h);
  const bool duplexRead = DuplexRead(item);
  bool ret = true;
  if (h.lMessageStatusLong != 0) {
    item->blReadMessagePending = 1;
    item->dwReadMessageCode = h.lMessageStatusLong;
    if (duplexRead && h.lMessageStatusLong == kJobMultiFeed) {
      const uint32_t style = item->pScanner->GetDuplexMultiFeedStyle();
      if (style == 2) {
        ForwardToRear(item, true, item->dwRearPendingSize + h.dwSize);
        DbgPrintf(1, " Get Multi Feed Message: Forward multi feed message to rear");
      } else if (style == 1) {
        ForwardToRear(item, true, item->dwRearPendingSize + h.dwSize);
        item->blReadMessagePending = 0;
        item->dwReadMessageCode = 0;
        item->blReadPipeFailed = 0;
        DbgPrintf(1, " Get Multi Feed Message: Reset front message");
      }
    }
  }
  if (h.lStatusLong != 0) {
    if (duplexRead && h.lStatusLong == kJobMultiFeed && item->pScanner->GetDuplexMultiFeedStyle() == 1) {
      ForwardToRear(item, false, item->dwRearPendingSize + h.dwSize);
      DbgPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
    } else {
      item->lStatusLong = h.lStatusLong;
      ret = false;
    }
  }
  if (h.type == kJobPacketImageInfo) {
    item->bReadADFStatus = h.bADFStatus;
    item->dwReadRemainSize = 0;
    ReadImageInfoPayload(item, pipe, h.dwSize);
    return ret;
  }
  if (h.type == kJobPacketMicr) {  // a record of the page, not image bytes
    item->dwReadRemainSize = 0;
    ReadJobMicrPayload(item, pipe, h.dwSize);
    return ret;
  }
  if (h.type == kJobPacketPageResult) {
    // The job's threads ended before this page's end (a cancel while the I/O thread waited for
    // the page's start): no data follow. Its end packet is taken here, so EndPage must not wait
    // for it again.
    SkipJobPayload(pipe, h.dwSize);
    item->dwReadRemainSize = 0;
    item->dwLastPacketType = h.type;
    if (h.blEndFlag) item->blThreadScanning = 0;
    return false;
  }
  if (duplexRead) item->dwRearPendingSize += h.dwSize;
  item->dwLastPacketType = h.type;
  item->dwReadRemainSize = h.dwSize;
  item->bReadADFStatus = h.bADFStatus;
  if (h.type == kJobPacketEndOfFile || h.type == kJobPacketEndOfPage) {
    if (item->dwReadStage == kStageFront)
      item->dwReadStage = kStageFrontEnded;
    else if (item->dwReadStage == kStageRear)
      item->dwReadStage = kStageRearEnded;
    pipe->DecreasePageCount();
  }
  return ret;
}

bool ReadPageHeader(CScannerManagerScannerItem* item, CExtPipe* pipe, const char* prefix) {
  JobPacketHeader h;
  if (!ReadStateHeader(item, pipe, &h)) return false;
  return HandlePageHeader(item, pipe, h, prefix);
}

// The rear page's forwarded multi-feed: first the rear bytes up to the front's multi-feed packet,
// then the condition with the rest of the page.
bool RaiseForwarded(CScannerManagerScannerItem* item) {
  if (item->dwReadForwardCount == 0) {
    DbgPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
    item->dwReadRemainSize = item->dwReadForwardSize;
    item->dwRearPendingSize = item->dwRearPendingSize > item->dwReadForwardSize
                                  ? item->dwRearPendingSize - item->dwReadForwardSize
                                  : 0;
    item->dwReadForwardCount = 1;
    return true;
  }
  item->dwReadRemainSize = item->dwRearPendingSize;
  bool ret = true;
  if (item->blReadForwardMessage) {
    DbgPrintf(1, " Raise forwarded message (2nd time) : set message");
    item->blReadMessagePending = 1;
    item->dwReadMessageCode = item->lReadForwardCode;
  } else {
    DbgPrintf(1, " Raise forwarded status (2nd time) : set status");
    item->lStatusLong = item->lReadForwardCode;
    ret = false;
  }
  item->dwRearPendingSize = 0;
  item->blReadForward = 0;
  item->dwReadForwardCount += 1;
  return ret;
}

bool RearPageStep(CScannerManagerScannerItem* item) {
  item->pReadScanPipe = item->pReadPipeRear;
  item->pReadScanPipeRear = nullptr;
  if (item->blReadForward) return RaiseForwarded(item);
  if (!item->blEOFDuplexMode) {
    // The rear pipe holds bare bytes in step with the front page: as many as the front carried.
    // So it does in duplex mode 7, whose rear READs the I/O thread writes without headers; only
    // the EOF duplex mode gives the rear side packets of its own.
    item->dwReadRemainSize = item->dwRearPendingSize;
    item->dwRearPendingSize = 0;
    item->dwReadStage = kStageRearEnded;
    return true;
  }
  if (!item->pReadScanPipe) {
    item->dwReadStage = kStageRearEnded;
    return true;
  }
  return ReadPageHeader(item, item->pReadScanPipe, " (Rear) Get Packet ");
}

void EndReadPage(CScannerManagerScannerItem* item) {
  item->blReadPageEnded = 1;
  item->dwReadRemainSize = 0;
  item->dwPrevPacketType = kJobPacketImage;
  item->dwLastPacketType = kJobPacketEndOfPage;
}

void DumpMicrRecord(const T_MICR_DATA& record) {
  if (gdwDebugLevel == 0) return;
  // The MICR text is the customer's account data: its record is logged, never its characters.
  DbgPrintf(1, "Dump micr data: RecordNo=%d FontType=%d, %u characters not logged",
            static_cast<int>(record.RecordNo), static_cast<int>(record.FontType), kJobMicrTextSize);
}

}  // namespace

void LogJobPacketFields(uint32_t level, const char* prefix, const JobPacketHeader& h) {
  DbgPrintf(level, "%stype=%d ", prefix, static_cast<int>(h.type));
  DbgPrintf(level, "%sdwSize=%d ", prefix, static_cast<int>(h.dwSize));
  DbgPrintf(level, "%sbADFStatus=%d ", prefix, h.bADFStatus);
  DbgPrintf(level, "%slStatusLong=%d ", prefix, h.lStatusLong);
  DbgPrintf(level, "%slMessageStatusLong=%d ", prefix, h.lMessageStatusLong);
}

void ReadJobMicrPayload(CScannerManagerScannerItem* item, CExtPipe* pipe, uint32_t size) {
  T_MICR_DATA record;
  memset(&record, 0, sizeof record);
  uint32_t left = size;
  const uint32_t head = left < sizeof record ? left : static_cast<uint32_t>(sizeof record);
  if (head) pipe->Read(head, reinterpret_cast<uint8_t*>(&record));
  left -= head;
  const uint32_t text = left < kItemMicrDataSize ? left : kItemMicrDataSize;
  memset(item->bMicrData, 0, sizeof item->bMicrData);
  if (text) pipe->Read(text, item->bMicrData);
  SkipJobPayload(pipe, left - text);
  item->MicrData.RecordNo = record.RecordNo;
  item->MicrData.FontType = record.FontType;
  item->MicrData.pMicrData = item->bMicrData;
  DbgPrintf(1, "AP get micr data ");
  DbgPrintf(1, "RecordNo=%d", static_cast<int>(record.RecordNo));
  DbgPrintf(1, "FontType=%d", static_cast<int>(record.FontType));
  DumpMicrRecord(item->MicrData);
}

bool GetImageToBufferPageScan(CScannerManagerScannerItem* item) {
  DbgPrintf(2, "=>GetImageToBufferPageScan");
  item->dwPrevPacketType = item->dwLastPacketType;
  bool ret = true;
  switch (item->dwReadStage) {
    case kStageFront:
      ret = ReadPageHeader(item, item->pReadPipe, " (Front) Get Packet ");
      break;
    case kStageFrontEnded:
      EndReadPage(item);
      item->dwReadStage = DuplexRead(item) ? kStageRear : kStageFront;
      break;
    case kStageRear:
      ret = RearPageStep(item);
      break;
    case kStageRearEnded:
      EndReadPage(item);
      item->dwReadStage = kStageFront;
      break;
    default:
      break;
  }
  DbgPrintf(2, "<=GetImageToBufferPageScan Ret=%d", ret ? 1 : 0);
  return ret;
}

namespace {

uint32_t NextContinuousStage(CScannerManagerScannerItem* item, const JobPacketHeader& h) {
  switch (item->dwReadStage) {
    case 1:
      return item->pScanner->GetFeature(kContinuousFeature) ? 3 : 2;
    case 2:
      return h.type == kJobPacketImage ? 3 : 0;
    case 3:
      return 0;
    default:
      break;
  }
  switch (h.type) {
    case kJobPacketImage:
      return 0;
    case kJobPacketImageInfo:
      item->dwReadRemainSize = 0;
      ReadImageInfoPayload(item, item->pReadPipe, h.dwSize);
      return 0;
    case kJobPacketEndOfPage:
      item->bLastADFStatus = h.bADFStatus;
      item->pReadPipe->DecreasePageCount();
      return 1;
    case kJobPacketMicr:
      item->dwReadRemainSize = 0;
      ReadJobMicrPayload(item, item->pReadPipe, h.dwSize);
      return 0;
    default:
      DbgPrintf(1, "  [Error] Continous image to %d Packet Type", static_cast<int>(h.type));
      return 0;
  }
}

}  // namespace

bool GetImageToBufferContinuousScan(CScannerManagerScannerItem* item) {
  DbgPrintf(2, "=>GetImageToBufferContinuousScan");
  DbgPrintf(2, "  Continous mode, entry stage=%d", static_cast<int>(item->dwReadStage));
  item->dwPrevPacketType = item->dwLastPacketType;
  JobPacketHeader h;
  ReadJobPacketHeader(item->pReadPipe, &h);
  LogJobPacketFields(2, " Get Packet ", h);
  bool ret = true;
  if (h.lMessageStatusLong != 0) {
    item->blReadMessagePending = 1;
    item->dwReadMessageCode = h.lMessageStatusLong;
  }
  if (h.lStatusLong != 0) {
    item->lStatusLong = h.lStatusLong;
    ret = false;
  }
  item->dwReadRemainSize = h.dwSize;
  item->blReadPageEnded = 0;
  item->dwLastPacketType = h.type;
  item->bReadADFStatus = h.bADFStatus;
  item->dwReadStage = NextContinuousStage(item, h);
  DbgPrintf(2, "  Continous mode, exit stage=%d", static_cast<int>(item->dwReadStage));
  DbgPrintf(2, "<=GetImageToBufferContinuousScan Ret=%d", ret ? 1 : 0);
  return ret;
}

uint32_t EOPPadding(CScannerManagerScannerItem* item, uint8_t* buffer, uint32_t size, const uint8_t* values) {
  const SCANPARAMETER_UNION host = HostParameter(item);
  return FillEOPPadding(buffer, size, values, host.ScanMode, host.BitsPerPixel);
}

namespace {

// The buffers of one call: null where a side's bytes are skipped.
struct ReadTargets {
  uint8_t* front;
  uint8_t* rear;
  bool rearSide;  // the rear pipe is read
  uint32_t size;
  uint32_t placed;
};

ReadTargets ChooseTargets(const CScannerManagerScannerItem* item, const READSCAN_PARAM* param) {
  ReadTargets t{param->pBuffer, nullptr, false, param->dwBufferSize, 0};
  if (item->blTransferDuplexTwoSide) {
    t.rearSide = true;
    if (item->blScanRearByDuplex) t.front = nullptr;
    // A rear-only job may hand one buffer; with both sides a missing rear buffer keeps the front's
    // bytes from being overwritten: the rear bytes are then skipped.
    t.rear = param->pBufferRear ? param->pBufferRear : (t.front ? nullptr : param->pBuffer);
  }
  return t;
}

void CopyFromPipes(CScannerManagerScannerItem* item, ReadTargets& t, READSCAN_PARAM* param) {
  const uint32_t room = t.size - t.placed;
  const uint32_t n = item->dwReadRemainSize < room ? item->dwReadRemainSize : room;
  DbgPrintf(2, "ReadScanInternal : Copy from pipe to AP buffer size = %d", static_cast<int>(n));
  if (t.rearSide && item->pReadScanPipeRear)
    item->pReadScanPipeRear->Read(n, t.rear ? t.rear + t.placed : nullptr);
  item->pReadScanPipe->Read(n, t.front ? t.front + t.placed : nullptr);
  item->dwReadRemainSize -= n;
  param->dwEffectiveSize += n;
  t.placed += n;
}

// The rest of each buffer after the page's end, with the padding values of its side. Bytes after
// the last whole pixel are left to the final zero fill, so that no stale bytes reach the host.
void PadPageEnd(CScannerManagerScannerItem* item, ReadTargets& t) {
  const uint32_t rest = t.size - t.placed;
  DbgPrintf(2, "ReadScanInternal : EOP padding to AP buffer size = %d", static_cast<int>(rest));
  const uint8_t* frontValues = item->blScanFromMemory ? item->bPaddingValues + 3 : item->bPaddingValues;
  uint32_t filled = rest;
  if (t.front) filled = EOPPadding(item, t.front + t.placed, rest, frontValues);
  if (t.rear) filled = EOPPadding(item, t.rear + t.placed, rest, item->bPaddingValues + 3);
  t.placed += filled;
}

void ZeroRest(ReadTargets& t) {
  const uint32_t rest = t.size - t.placed;
  if (rest == 0) return;
  DbgPrintf(2, "ReadScanInternal : Do useless data padding to AP buffer size = %d", static_cast<int>(rest));
  if (t.front) memset(t.front + t.placed, 0, rest);
  if (t.rear) memset(t.rear + t.placed, 0, rest);
  t.placed = t.size;
}

// Runs the state machine once and marks what its packet means for this call.
bool NextPacket(CScannerManagerScannerItem* item, READSCAN_PARAM* param, bool* zeroFill) {
  DbgPrintf(2, "=>GetImageToBuffer");
  const bool ret =
      item->blContinuousScan ? GetImageToBufferContinuousScan(item) : GetImageToBufferPageScan(item);
  DbgPrintf(2, "<=GetImageToBuffer Ret=%d", ret ? 1 : 0);
  if (item->dwPrevPacketType == kJobPacketEndOfPage && item->dwLastPacketType == kJobPacketImage)
    param->dwEffectiveSize = 0;
  if (item->dwPrevPacketType == kJobPacketImage &&
      (item->dwLastPacketType == kJobPacketEndOfPage || item->dwLastPacketType == kJobPacketEndOfFile)) {
    if (item->dwLastPacketType == kJobPacketEndOfPage)
      param->blEOP = 1;
    else
      param->blEOF = 1;
    if (item->blContinuousScan || item->blAPReadImageFile)
      *zeroFill = true;
    else
      item->blReadPageEnded = 1;
  }
  return ret;
}

bool KnownPageStage(uint32_t stage) {
  return stage == kStageFront || stage == kStageFrontEnded || stage == kStageRear || stage == kStageRearEnded;
}

// Steps 5 to 7: the buffers filled from the pipes, padded after a page's end, zeroed otherwise.
bool FillBuffers(CScannerManagerScannerItem* item, READSCAN_PARAM* param, ReadTargets& t, bool zeroFill) {
  bool ret = true;
  while (t.placed < t.size) {
    if (item->blReadPageEnded) {
      PadPageEnd(item, t);
      break;
    }
    if (zeroFill) break;
    if (item->dwReadRemainSize != 0) {
      CopyFromPipes(item, t, param);
      continue;
    }
    if (!item->blContinuousScan && !KnownPageStage(item->dwReadStage)) break;  // nothing to read
    if (!NextPacket(item, param, &zeroFill)) {
      ret = false;
      break;
    }
  }
  if (item->blReadPipeFailed) {
    DbgPrintf(1, "Not enought data!!");
    item->blReadPipeFailed = 0;
    ret = true;
  }
  return ret;
}

}  // namespace

bool ReadScanInternal(CScannerManagerScannerItem* item, READSCAN_PARAM* param) {
  DbgPrintf(2, "=> ReadScanInternal");
  DbgPrintf(2, "ReadScanInternal: ->pBuffer=%p", static_cast<void*>(param->pBuffer));
  DbgPrintf(2, "ReadScanInternal: ->pBufferRear=%p", static_cast<void*>(param->pBufferRear));
  DbgPrintf(2, "ReadScanInternal: ->dwBufferSize=%d", static_cast<int>(param->dwBufferSize));
  param->dwEffectiveSize = 0;
  param->blEOP = param->blEOF = 0;
  param->lStatusLong = param->lMessageLong = 0;
  item->blReadBlocking = 1;
  ReadTargets t = ChooseTargets(item, param);
  const uint16_t method = HostParameter(item).ScanMethod;
  const bool zeroFill = (method == 1 || method == 4 || method == 5) && !(item->bReadADFStatus & 1);
  bool ret = true;
  if (item->lStatusLong != 0)
    ret = false;
  else if (t.size != 0)
    ret = FillBuffers(item, param, t, zeroFill);
  ZeroRest(t);
  if (item->blReadMessagePending) {
    DbgPrintf(1, "ReadScanInternal : Have Message = %d", static_cast<int>(item->dwReadMessageCode));
    item->blReadMessagePending = 0;
    item->lMessageStatusLong = param->lMessageLong = item->dwReadMessageCode;
    ret = false;
  }
  DbgPrintf(2, "ReadScanInternal : ->dwEffectiveSize = %d", static_cast<int>(param->dwEffectiveSize));
  DbgPrintf(2, "ReadScanInternal : ->blEOP = %d", param->blEOP);
  DbgPrintf(2, "ReadScanInternal : ->blEOF = %d", param->blEOF);
  DbgPrintf(2, "ReadScanInternal : ->lStatusLong = %ld", static_cast<long>(param->lStatusLong));
  DbgPrintf(2, "ReadScanInternal : ->lMessageLong = %ld", static_cast<long>(param->lMessageLong));
  DbgPrintf(2, "<= ReadScanInternal ret=%d", ret ? 1 : 0);
  return ret;
}
