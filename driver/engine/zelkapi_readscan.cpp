// The host's read path: ReadScanEx2 fills the host's buffers from the job's last pipes, marks page
// starts and ends, pads the end of a page, and serves the rear page of a duplex sheet from memory.
#include "zelkapi_readscan.h"

#include <cstdio>
#include <cstring>

#include "BuildProfile.h"
#include "CExtPipe.h"
#include "CScanner.h"
#include "EndOfPagePadding.h"
#include "IOThread.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "ScanJobState.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_scan.h"

// Takes packets off the job's last pipes and turns each header into read state: bytes left to
// copy, packet type, pending message and driver status. A page-scan call steps through
// GetBufferStatus.dwState, from reading to the end-of-page packet and, in de-interleaved duplex,
// on to a rear page whose byte count was summed while the front page was read. A continuous call
// keeps its stage in the same field, with other meanings. Both readers work on ReadScanStatus and
// GetBufferStatus, so a reset that sets the pipes has to run before the first packet is read.
ReadScanStatusRecord ReadScanStatus;
BufferStatusRecord GetBufferStatus;
uint32_t dwJPEGWidth = 0;
uint32_t dwJPEGHeight = 0;
uint32_t dwJPEGSize = 0;
char szAPRawFileNameFront[64];
char szAPRawFileNameRear[64];

namespace {

enum : uint32_t {
  kMultiFeedShort = 187,
  kMultiFeedLong = 3101,
  kDuplexMultiFeedForwardStyle = 2,
  kFeatureContinuousSkipStage = 13,
};

// The multi-feed forwarding of a style-2 model in de-interleaved duplex: the condition is raised
// again on the rear page at the point where it occurred on the front page.
bool ForwardsMultiFeed() {
  return RearPageFromMemory() && pScanner &&
         pScanner->GetDuplexMultiFeedStyle() == kDuplexMultiFeedForwardStyle;
}

void Forward(uint8_t kind, uint32_t packetSize) {
  GetBufferStatus.blForwarded = 1;
  GetBufferStatus.bForwardedKind = kind;
  // TakePacketStatus runs before the reader adds this packet to dwRearPending, so its size is
  // added here. With 4000 bytes pending and a packet of 1000, the condition is due on the rear
  // page after 5000 bytes.
  GetBufferStatus.dwForwardedOffset = packetSize + GetBufferStatus.dwRearPending;
  GetBufferStatus.dwForwardedStatus = kMultiFeedShort;
  GetBufferStatus.dwForwardedStatusLong = kMultiFeedLong;
  GetBufferStatus.dwForwardedCount = 0;
}

// The status fields of a header: a message becomes pending, an error the driver's status (or is
// forwarded to the rear page). Returns the reader's result.
int TakePacketStatus(const PipePacketHeader& h, bool forwardable) {
  int ret = 1;
  if (h.dwMessageStatus) {
    ReadScanStatus.blMessagePending = true;
    ReadScanStatus.dwMessage = h.dwMessageStatus;
    ReadScanStatus.dwMessageLong = h.dwMessageStatusLong;
    // A forwarded message is raised on the front page as well. A forwarded error below is not:
    // dwStatus stays as it was and the result stays 1, so the front page reads on.
    if (forwardable && h.dwMessageStatusLong == kMultiFeedLong && ForwardsMultiFeed()) {
      DbgPrintf(1, " Get Multi Feed Message: Forward multi feed message to rear");
      Forward(1, h.dwSize);
    }
  }
  if (h.dwStatus) {
    if (forwardable && h.dwStatusLong == kMultiFeedLong && ForwardsMultiFeed()) {
      DbgPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
      Forward(0, h.dwSize);
    } else {
      dwStatus = h.dwStatus;
      dwStatusLong = static_cast<int32_t>(h.dwStatusLong);
      ret = 0;
    }
  }
  return ret;
}

void ReadJpegInformation(CExtPipe* pipe) {
  // Three 4-byte words and two 64-byte tables, 140 bytes in all. Both callers compare the packet
  // size with kJpegInfoPayloadSize first, because reading any other amount would leave the pipe
  // out of step with the next header.
  uint8_t info[kJpegInfoPayloadSize];
  pipe->Read(sizeof info, info);
  memcpy(&dwJPEGWidth, info, 4);
  memcpy(&dwJPEGHeight, info + 4, 4);
  memcpy(&dwJPEGSize, info + 8, 4);
  memcpy(bDQT_Y, info + 12, 64);
  memcpy(bDQT_C, info + 76, 64);
}

// State 4 of the page-scan reader: the rear page from the rear pipe, with a forwarded condition
// raised where it occurred on the front page.
int ServeRearPage() {
  BufferStatusRecord& b = GetBufferStatus;
  // Packet data is taken from pFrontPipe, as ReadScanWithdrawBuffer does, so the rear pipe is put
  // in its place. ResetReadStateForNewPage puts pReadPipe back.
  ReadScanStatus.pFrontPipe = pReadPipeRear;
  if (!b.blForwarded) {
    b.dwState = kBufferRearDelivered;
    ReadScanStatus.dwBytesLeft = b.dwRearPending;
    b.dwRearPending = 0;
    return 1;
  }
  // Capped at the rear total so that the subtraction for the second part cannot wrap. With 9000
  // bytes pending and an offset of 5000, the first call offers 5000 bytes and the second offers
  // 4000 and raises the condition.
  const uint32_t offset = b.dwForwardedOffset < b.dwRearPending ? b.dwForwardedOffset : b.dwRearPending;
  if (b.dwForwardedCount == 0) {
    DbgPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
    ReadScanStatus.dwBytesLeft = offset;
    b.dwForwardedCount = 1;
    return 1;
  }
  ReadScanStatus.dwBytesLeft = b.dwRearPending - offset;
  int ret = 1;
  if (b.bForwardedKind == 1) {
    DbgPrintf(1, " Raise forwarded message (2nd time) : set message");
    ReadScanStatus.blMessagePending = true;
    ReadScanStatus.dwMessage = b.dwForwardedStatus;
    ReadScanStatus.dwMessageLong = b.dwForwardedStatusLong;
  } else {
    DbgPrintf(1, " Raise forwarded status (2nd time) : set status");
    dwStatus = b.dwForwardedStatus;
    dwStatusLong = static_cast<int32_t>(b.dwForwardedStatusLong);
    ret = 0;
  }
  // Every build clears the pending count here; keeping it would offer the rest of the rear page
  // a second time and then wait for bytes that never come.
  b.blForwarded = 0;
  // dwState is still kBufferRearFromMemory, so the next call takes the unforwarded branch, offers
  // 0 bytes and moves to kBufferRearDelivered. The call after that marks the page end.
  b.dwRearPending = 0;
  return ret;
}

// The reader's end of a page without a packet: the next pass pads.
void MarkPageEnd() {
  ReadScanStatus.dwBytesLeft = 0;
  // Replaces the value GetImageToBufferPageScan has just stored, so the state shows a step from
  // image to end of page whatever packet came last.
  ReadScanStatus.dwPreviousType = kPacketImage;
  ReadScanStatus.dwCurrentType = kPacketEndOfPage;
  ReadScanStatus.blEndOfPage = true;
}

int ReadPageScanPacket() {
  PipePacketHeader h;
  ReadPacketHeader(ReadScanStatus.pFrontPipe, &h);
  const int ret = TakePacketStatus(h, true);
  if (h.dwType == kPacketJpegInfo) {
    // Either way the payload leaves the pipe here, so the next read starts at a header. The early
    // return also keeps these bytes out of dwRearPending, which counts page data only.
    if (h.dwSize == kJpegInfoPayloadSize)
      ReadJpegInformation(ReadScanStatus.pFrontPipe);
    else
      ReadScanStatus.pFrontPipe->Read(h.dwSize, nullptr);
    return ret;
  }
  // Each front packet stands for as many bytes on the rear pipe, so the sum at the end of the
  // front page is the length ServeRearPage hands out.
  if (RearPageFromMemory()) GetBufferStatus.dwRearPending += h.dwSize;
  GetBufferStatus.dwPacketSize = h.dwSize;
  ReadScanStatus.dwCurrentType = h.dwType;
  ReadScanStatus.dwBytesLeft = h.dwSize;
  if (h.dwType == kPacketEndOfPage) {
    // The page end is not marked yet: this packet's own bytes are offered first, and the next call
    // marks it without reading a header.
    GetBufferStatus.dwState = kBufferEndOfPageSeen;
    ReadScanStatus.pFrontPipe->DecreasePageCount();
  }
  return ret;
}

// Moves the continuous reader's stage on after a packet.
void NextContinuousStage(uint32_t type) {
  // An end-of-page packet sets stage 1; the packets after it lead through 2 and 3 back to 0, or
  // from 1 straight to 3 on a model with kFeatureContinuousSkipStage. In stage 2 a packet other
  // than an image goes directly to 0. Packets met in stages 1 to 3 are not interpreted, so their
  // payload stays in dwBytesLeft for the caller.
  uint32_t& stage = GetBufferStatus.dwState;
  switch (stage) {
    case 1:
      stage = CurrentModelFeature(kFeatureContinuousSkipStage) ? 3 : 2;
      break;
    case 2:
      stage = type == kPacketImage ? 3 : 0;
      break;
    case 3:
      stage = 0;
      break;
    default:
      break;
  }
}

void HandleContinuousStageZero(const PipePacketHeader& h) {
  CExtPipe* pipe = ReadScanStatus.pFrontPipe;
  switch (h.dwType) {
    case kPacketImage:
      break;
    case kPacketJpegInfo:
      if (h.dwSize != kJpegInfoPayloadSize) break;  // an odd size is passed on as data
      ReadJpegInformation(pipe);
      // The caller has already set dwBytesLeft to the packet size. The payload is now gone from
      // the pipe, so a count left standing would take the next header as data.
      ReadScanStatus.dwBytesLeft = 0;
      break;
    case kPacketEndOfPage:
      GetBufferStatus.dwState = 1;
      bLastADFStatus = h.bADFStatus;
      pipe->DecreasePageCount();
      break;
    case kPacketMicrData:
      if (h.dwSize != kMicrPayloadSize) break;
      ReadMicrPacket(pipe);
      ReadScanStatus.dwBytesLeft = 0;
      break;
    default:
      DbgPrintf(1, "  [Error] Continous image to %d Packet Type", h.dwType);
      break;
  }
}

}  // namespace

void SetMessageStatus(uint32_t shortCode, uint32_t longCode) {
  dwMessageStatus = shortCode;
  dwMessageStatusLong = static_cast<int32_t>(longCode);
}

bool RearPageFromMemory() { return blDuplex && !blTransferDuplexTwoSide; }

void ResetReadStateForNewPage() {
  memset(&GetBufferStatus, 0, sizeof GetBufferStatus);
  memset(&ReadScanStatus, 0, sizeof ReadScanStatus);
  ReadScanStatus.pFrontPipe = pReadPipe;
  ReadScanStatus.pRearPipe = pReadPipeRear;
  ReadScanStatus.bADFStatus = bLastADFStatus;
  // The first reader call copies this into dwPreviousType, so the first image packet shows as a
  // change from end of page to image.
  ReadScanStatus.dwCurrentType = kPacketEndOfPage;
}

void ResetReadStateForRearPage() {
  // Only selected fields are reset. dwRearPending and the forwarded fields were filled during the
  // front page and are what ServeRearPage works from, so clearing the whole record would lose the
  // rear page.
  GetBufferStatus.dwState = kBufferRearFromMemory;
  GetBufferStatus.dwPacketSize = 0;
  ReadScanStatus.bADFStatus = bLastADFStatus;
  ReadScanStatus.blEndOfPage = false;
  ReadScanStatus.blMessagePending = false;
  ReadScanStatus.dwMessage = ReadScanStatus.dwMessageLong = 0;
  ReadScanStatus.blPageMessage = false;
}

void PrepareContinuousReadState() {
  DbgPrintf(1, "Continuous scan reset variables");
  ResetReadStateForNewPage();
  blReadPathEndOfJobSeen = false;
  // Has to follow the reset, which zeroes dwState. Stage 3 lets the first packet through
  // uninterpreted and then moves to stage 0.
  GetBufferStatus.dwState = 3;
  blCancelFlag = 0;
}

uint8_t GetReadPathEndOfPage() { return ReadScanStatus.blEndOfPage ? 1 : 0; }

bool blReadPathEndOfJobSeen = false;

void ReadPacketHeader(CExtPipe* pipe, PipePacketHeader* h) {
  // The pipe must stand at a packet boundary: the previous packet's data has to be read or
  // withdrawn first, or image bytes would be taken as a header.
  pipe->Read(sizeof *h, reinterpret_cast<uint8_t*>(h));
  if (h->dwType == kPacketPageStatus && h->blEndOfJob) blReadPathEndOfJobSeen = true;
  DbgPrintf(2, " Get Packet type=%d ", h->dwType);
  DbgPrintf(2, " Get Packet dwSize=%d ", h->dwSize);
  DbgPrintf(2, " Get Packet bADFStatus=%d ", h->bADFStatus);
  DbgPrintf(2, " Get Packet dwStatusLong=%d ", h->dwStatusLong);
  DbgPrintf(2, " Get Packet dwMessageStatusLong=%d ", h->dwMessageStatusLong);
}

void ReadMicrPacket(CExtPipe* pipe) {
  uint8_t record[kMicrRecordWireSize];
  // All 12 bytes are taken although only the first 8 are used, so that the next read starts at the
  // characters.
  pipe->Read(sizeof record, record);
  pipe->Read(kMicrDataSize, bMicrDataBuffer);
  memcpy(&PageMicrData.RecordNo, record, 4);
  memcpy(&PageMicrData.FontType, record + 4, 4);
  DbgPrintf(1, "AP get micr data ");
  DbgPrintf(1, "RecordNo=%d", PageMicrData.RecordNo);
  DbgPrintf(1, "FontType=%d", PageMicrData.FontType);
  // The characters are the customer's account data: the log names the record, never its text.
  DbgPrintf(1, "Dump micr data");
  DbgPrintf(1, "MICR record %u font %u (%u characters not logged)", PageMicrData.RecordNo,
            PageMicrData.FontType, static_cast<unsigned>(kMicrDataSize));
}

int GetImageToBufferPageScan() {
  DbgPrintf(2, "=>GetImageToBufferPageScan");
  ReadScanStatus.dwPreviousType = ReadScanStatus.dwCurrentType;
  int ret = 1;
  // Only kBufferReading reads a header; the other states work from the counts alone. A page runs
  // 0, 1, 0, and with the rear page from memory 0, 1, 4, 5, 0, where the step out of 5 is the
  // default case and marks the rear page's end.
  switch (GetBufferStatus.dwState) {
    case kBufferReading:
      ret = ReadPageScanPacket();
      break;
    case kBufferEndOfPageSeen:
      MarkPageEnd();
      GetBufferStatus.dwState = RearPageFromMemory() ? kBufferRearFromMemory : kBufferReading;
      break;
    case kBufferRearFromMemory:
      ret = ServeRearPage();
      break;
    default:
      MarkPageEnd();
      GetBufferStatus.dwState = kBufferReading;
      break;
  }
  DbgPrintf(2, "<=GetImageToBufferPageScan Ret=%d", ret);
  return ret;
}

int GetImageToBufferContinuousScan() {
  ReadScanStatus.dwPreviousType = ReadScanStatus.dwCurrentType;
  DbgPrintf(2, "  Continous mode, entry stage=%d", GetBufferStatus.dwState);
  PipePacketHeader h;
  ReadPacketHeader(ReadScanStatus.pFrontPipe, &h);
  const int ret = TakePacketStatus(h, false);
  // Filled in before the stage step, because HandleContinuousStageZero may set dwBytesLeft back to
  // 0 for a payload it has consumed.
  ReadScanStatus.dwBytesLeft = h.dwSize;
  ReadScanStatus.bADFStatus = h.bADFStatus;
  ReadScanStatus.dwCurrentType = h.dwType;
  ReadScanStatus.blEndOfPage = false;
  GetBufferStatus.dwPacketSize = h.dwSize;
  if (GetBufferStatus.dwState == 0)
    HandleContinuousStageZero(h);
  else
    NextContinuousStage(h.dwType);
  DbgPrintf(2, "  Continous mode, exit stage=%d", GetBufferStatus.dwState);
  DbgPrintf(2, "<=GetImageToBufferContinuousScan Ret=%d", ret);
  return ret;
}

void ReadScanWithdrawBuffer() {
  DbgPrintf(2, "=>ReadScanWithdrawBuffer");
  const uint32_t left = ReadScanStatus.dwBytesLeft;
  if (left) {
    DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%d",
              static_cast<int>(reinterpret_cast<uintptr_t>(ReadScanStatus.pFrontPipe)),
              static_cast<int>(reinterpret_cast<uintptr_t>(ReadScanStatus.pRearPipe)), left);
    // In two-sided transfer one count covers both pipes, so both skip the same amount; skipping
    // only one would put the sides out of step. A second call does nothing, as the count is then
    // 0.
    if (blTransferDuplexTwoSide && ReadScanStatus.pRearPipe) ReadScanStatus.pRearPipe->Read(left, nullptr);
    if (ReadScanStatus.pFrontPipe) ReadScanStatus.pFrontPipe->Read(left, nullptr);
  }
  ReadScanStatus.dwBytesLeft = 0;
  DbgPrintf(2, "<=ReadScanWithdrawBuffer");
}

int EOPPadding(unsigned char* buffer, unsigned length, unsigned char* values) {
  // The family's colour modes are 3 and 4; the shared fill knows colour as mode 4.
  const uint8_t mode = gSaveScanParameter.ScanMode == 3 ? 4 : gSaveScanParameter.ScanMode;
  FillEOPPadding(buffer, length, values, mode, gSaveScanParameter.BitPerPixel);
  return 1;
}

ZELK_EXPORT int ReadScanEx2(IOStatus2* request) {
  return RunExport("ReadScanEx2", kShortOutOfMemory, [&] { return ReadScanEx2Body(request); });
}

void RaisePendingMessage() {
  DbgPrintf(1, "ReadScanEx2 : Have Message = %d", ReadScanStatus.dwMessage);
  SetMessageStatus(ReadScanStatus.dwMessage, ReadScanStatus.dwMessageLong);
  // Clearing the flag makes the message go out once, while blPageMessage keeps the fact until the
  // state is reset for the next page or side.
  ReadScanStatus.blMessagePending = false;
  ReadScanStatus.blPageMessage = true;
}
