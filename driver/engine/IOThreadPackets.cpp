// The IO thread's packets into the job's first pipe: the message hand-over, and the three closing
// packets of its failure path.
#include <cstring>

#include "CExtPipe.h"
#include "IOThread.h"
#include "IoObject.h"
#include "PipePacketHeader.h"
#include "dbg.h"
#include "zelkapi.h"
#include "zelkapi_background.h"

CExtPipe* pIOPipe = nullptr;
CExtPipe* pIOPipeRear = nullptr;
uint8_t bLastADFStatus = 0;
uint8_t bIOThreadADFStatus = 0;
uint32_t dwIoThreadMessage = 0;
uint32_t dwIoThreadMessageLong = 0;

namespace {

enum : uint32_t { kStatusReadAbort = 159, kLongReadAbortStatus = 2010 };

PipePacketHeader PlainPacket(uint32_t type) {
  PipePacketHeader h;
  memset(&h, 0, sizeof h);
  h.dwType = type;
  h.bADFStatus = bIOThreadADFStatus;
  return h;
}

}  // namespace

// The header of a packet with a payload leaves the reader asleep until the payload is in too.
bool WriteIoPacket(const PipePacketHeader& header, const uint8_t* payload) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  if (header.dwSize == 0) return pIOPipe->Write(sizeof header, bytes);
  return pIOPipe->WriteHead(sizeof header, bytes) && pIOPipe->Write(header.dwSize, payload);
}

PipePacketHeader IoPacketWithMessage(uint32_t type, uint32_t size) {
  PipePacketHeader h = PlainPacket(type);
  h.dwSize = size;
  h.dwMessageStatus = dwIoThreadMessage;
  h.dwMessageStatusLong = dwIoThreadMessageLong;
  dwIoThreadMessage = dwIoThreadMessageLong = 0;
  return h;
}

void IOThreadFailure(const IOThreadStage& failure, bool readAborted) {
  DbgPrintf(1, "IOTHREAD: Get Exception stage %d", failure.stage);
  DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  // The status of the failed command, taken before the RELEASE UNIT can replace it.
  const uint32_t busShort = pIo->GetStatus(), busLong = pIo->dwLongStatus;
  pIo->ReleaseUnit(1);
  PipePacketHeader status = PlainPacket(kPacketImage);
  status.dwStatus = readAborted ? kStatusReadAbort : busShort;
  status.dwStatusLong = readAborted ? kLongReadAbortStatus : busLong;
  WriteIoPacket(status, nullptr);
  PipePacketHeader endOfPage = PlainPacket(kPacketEndOfPage);
  pIOPipe->IncreasePageCount();  // before the reader can see the page end
  WriteIoPacket(endOfPage, nullptr);
  PipePacketHeader pageStatus = PlainPacket(kPacketPageStatus);
  pageStatus.blEndOfJob = 1;
  WriteIoPacket(pageStatus, nullptr);
  SignalBackgroundComplete();
}
