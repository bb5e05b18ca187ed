// Hand-built packet streams for the job engine's stages and read path: whole packets (header and
// payload) written and read back, a packet writer over a thread pipe, readers that take packets and bytes
// back out, and a guard that sets the running job's globals the way the job start leaves them and clears them
// again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "CExtPipe.h"
#include "EngineFaults.h"
#include "IOThread.h"
#include "PipeBytes.h"
#include "PipePacketHeader.h"
#include "ScanJob.h"
#include "ScanJobState.h"
#include "ScanPage.h"
#include "zelkapi.h"
#include "zelkapi_background.h"
#include "zelkapi_readscan.h"
#include "zelkapi_scan.h"

inline PipePacketHeader Header(uint32_t type, uint32_t size = 0, uint8_t adf = 1) {
  PipePacketHeader h;
  memset(&h, 0, sizeof h);
  h.dwType = type;
  h.dwSize = size;
  h.dwEffectiveSize = size;
  h.bADFStatus = adf;
  return h;
}

// Writes packets into one pipe as an upstream stage would.
class PacketWriter {
 public:
  explicit PacketWriter(CExtPipe* pipe) : pipe_(pipe) {}

  PacketWriter& Raw(const PipePacketHeader& h, const PacketBytes& payload = {}) {
    pipe_->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
    if (!payload.empty()) pipe_->Write(static_cast<uint32_t>(payload.size()), payload.data());
    return *this;
  }
  PacketWriter& Image(const PacketBytes& data, bool last = false, uint8_t adf = 1) {
    PipePacketHeader h = Header(kPacketImage, static_cast<uint32_t>(data.size()), adf);
    h.blLastImagePacket = last ? 1 : 0;
    return Raw(h, data);
  }
  // An image packet with a message status (a condition the job continues through).
  PacketWriter& ImageWithMessage(const PacketBytes& data, uint32_t message, uint32_t messageLong) {
    PipePacketHeader h = Header(kPacketImage, static_cast<uint32_t>(data.size()));
    h.dwMessageStatus = message;
    h.dwMessageStatusLong = messageLong;
    return Raw(h, data);
  }
  PacketWriter& ImageWithError(const PacketBytes& data, uint32_t status, uint32_t statusLong) {
    PipePacketHeader h = Header(kPacketImage, static_cast<uint32_t>(data.size()));
    h.dwStatus = status;
    h.dwStatusLong = statusLong;
    return Raw(h, data);
  }
  // A status-only image packet.
  PacketWriter& Status(uint32_t status, uint32_t statusLong) {
    return ImageWithError({}, status, statusLong);
  }
  // An end of page, counted into the pipe as its writer does.
  PacketWriter& EndOfPage(uint8_t adf = 1) {
    pipe_->IncreasePageCount();  // before a reader can see the page end
    Raw(Header(kPacketEndOfPage, 0, adf));
    return *this;
  }
  PacketWriter& PageStatus(bool endOfJob, uint8_t adf = 1, uint32_t status = 0, uint32_t statusLong = 0,
                           uint32_t message = 0, uint32_t messageLong = 0) {
    PipePacketHeader h = Header(kPacketPageStatus, 0, adf);
    h.blEndOfJob = endOfJob ? 1 : 0;
    h.dwStatus = status;
    h.dwStatusLong = statusLong;
    h.dwMessageStatus = message;
    h.dwMessageStatusLong = messageLong;
    return Raw(h);
  }
  PacketWriter& JpegInfo(uint32_t width, uint32_t height, uint32_t size, uint8_t yFirst, uint8_t cFirst) {
    PacketBytes payload(kJpegInfoPayloadSize);
    memcpy(payload.data(), &width, 4);
    memcpy(payload.data() + 4, &height, 4);
    memcpy(payload.data() + 8, &size, 4);
    for (int i = 0; i < 64; ++i) {
      payload[12 + i] = static_cast<uint8_t>(yFirst + i);
      payload[76 + i] = static_cast<uint8_t>(cFirst + i);
    }
    return Raw(Header(kPacketJpegInfo, kJpegInfoPayloadSize), payload);
  }
  PacketWriter& Micr(uint32_t recordNo, uint32_t fontType, const char* characters) {
    PacketBytes payload(kMicrPayloadSize, 0);
    memcpy(payload.data(), &recordNo, 4);
    memcpy(payload.data() + 4, &fontType, 4);
    memcpy(payload.data() + 12, characters, strnlen(characters, 80));
    return Raw(Header(kPacketMicrData, kMicrPayloadSize), payload);
  }
  // Bare bytes (a rear pipe).
  PacketWriter& Bytes(const PacketBytes& data) {
    if (!data.empty()) pipe_->Write(static_cast<uint32_t>(data.size()), data.data());
    return *this;
  }

 private:
  CExtPipe* pipe_;
};

inline PacketBytes TakeBytes(CExtPipe* pipe, uint32_t n) {
  PacketBytes b(n);
  if (n) pipe->Read(n, b.data());
  return b;
}

inline int64_t PipeDataSize(CExtPipe* pipe) { return pipe->GetFigures().i64DataSize; }
inline uint32_t PipePageCount(CExtPipe* pipe) { return pipe->GetFigures().dwCurrentPageCount; }

// The running job's globals as the job start leaves them for a page scan of `S`-byte transfer
// blocks, with the scanning-status lock in place; everything is cleared again at the end. The
// test creates the pipes it needs and names them through the pipe globals.
class ScopedJobGlobals {
 public:
  explicit ScopedJobGlobals(uint32_t transferSize = 4096) {
    Clear();
    if (!blDriverSyncCreated) {
      CreateZelkCriticalSection(&csScanningStatus);
      blDriverSyncCreated = true;
      createdLock_ = true;
    }
    dwScanBufferSize = transferSize;
    work_.assign(size_t{16} * transferSize, 0);
    pAllocBuffer = work_.data();
    pIOBuffer[0] = pAllocBuffer;
    pIOBuffer[1] = pAllocBuffer + 4 * transferSize;
    pImageBuffer[0] = pAllocBuffer + 8 * transferSize;
    blThreadScanning = 1;
    blAPJobWorking = 1;
    bLastADFStatus = 1;
    gSaveScanParameter.ScanMode = 2;
    gSaveScanParameter.BitPerPixel = 8;
    gSaveScanParameter.ScanMethod = 1;
    gSaveScanParameter.EnableBatchScan = 1;
    gNewScanParameter = gSaveScanParameter;
    for (uint32_t i = 0; i < kPaddingValueCount; ++i) bPaddingValues[i] = static_cast<uint8_t>(0xA0 + i);
  }
  ~ScopedJobGlobals() {
    Clear();
    if (createdLock_) {
      DestroyZelkCriticalSection(&csScanningStatus);
      blDriverSyncCreated = false;
    }
  }
  ScopedJobGlobals(const ScopedJobGlobals&) = delete;
  ScopedJobGlobals& operator=(const ScopedJobGlobals&) = delete;

  // A pipe owned by the guard.
  CExtPipe* NewPipe() {
    pipes_.push_back(MakeTestPipe());
    return pipes_.back().get();
  }

 private:
  static void Clear() {
    for (CExtPipe** name :
         {&pIOPipe, &pIOPipeRear, &pDeDuplexOutputPipe, &pDeDuplexOutputPipeRear, &pJPEGDecodeInputPipe,
          &pJPEGDecodeOutputPipe, &pImageInputPipe, &pImageInputPipeRear, &pImageOutputPipe,
          &pImageOutputPipeRear, &pReadPipe, &pReadPipeRear})
      *name = nullptr;
    pAllocBuffer = nullptr;
    pIOBuffer[0] = pIOBuffer[1] = nullptr;
    for (uint8_t*& slot : pImageBuffer) slot = nullptr;
    pImageProcessObj = pImageProcessRearObj = nullptr;
    blThreadScanning = blAPJobWorking = 0;
    blDuplex = blDeMuxDuplex = blTransferDuplexTwoSide = blScanRearByDuplex = 0;
    blUnlimitScanLength = blScanJpegModes = blContinuousScan = blScanFromMemory = 0;
    blCancelFlag = blStopScanHasMessage = blStopScanForwardDuplexCode = blStopScanForwardDuplexMessage = 0;
    DuplexModeThisJob = dwDeDuplexInterlaceSize = dwScanBufferSize = 0;
    dwScanningPage = dwAPEndingPage = 0;
    bLastADFStatus = bDuplexNextADFStatus = 0;
    memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
    memset(&gNewScanParameter, 0, sizeof gNewScanParameter);
    memset(&ReadScanStatus, 0, sizeof ReadScanStatus);
    memset(&GetBufferStatus, 0, sizeof GetBufferStatus);
    memset(&PageMicrData, 0, sizeof PageMicrData);
    ClearStatusWords();
  }

  std::vector<uint8_t> work_;
  std::vector<std::unique_ptr<CExtPipe>> pipes_;
  bool createdLock_ = false;
};

// Whole packets (header and payload), as the stages read and write them.
struct PipePacket {
  PipePacketHeader header;
  std::vector<uint8_t> payload;
};

// A zero-filled header of `type` whose dwSize (and for image data dwEffectiveSize) is `size`.
inline PipePacketHeader PacketHeader(uint32_t type, uint32_t size = 0) {
  PipePacketHeader h;
  memset(&h, 0, sizeof h);
  h.dwType = type;
  h.dwSize = size;
  if (type == kPacketImage || type == kPacketJpegInfo) h.dwEffectiveSize = size;
  return h;
}

// A packet of `type` carrying `payload`.
inline PipePacket MakePacket(uint32_t type, std::vector<uint8_t> payload = {}) {
  PipePacket p{PacketHeader(type, static_cast<uint32_t>(payload.size())), std::move(payload)};
  return p;
}

// The page status packet; `endOfJob` marks the last packet of the job.
inline PipePacket PageStatusPacket(bool endOfJob) {
  PipePacket p = MakePacket(kPacketPageStatus);
  p.header.blEndOfJob = endOfJob ? 1 : 0;
  return p;
}

// The 140-byte JPEG information payload: width, height and size in native order, then the
// luminance and chrominance quantisation tables (natural order).
inline std::vector<uint8_t> JpegInformationPayload(uint32_t width, uint32_t height, uint32_t size,
                                                   const uint8_t* tableY, const uint8_t* tableC) {
  std::vector<uint8_t> b(kJpegInfoPayloadSize, 0);
  memcpy(&b[0], &width, 4);
  memcpy(&b[4], &height, 4);
  memcpy(&b[8], &size, 4);
  if (tableY) memcpy(&b[12], tableY, 64);
  if (tableC) memcpy(&b[76], tableC, 64);
  return b;
}

// Writes the header and then its dwSize payload bytes (from `payload`, which must hold them).
inline void WritePacket(CExtPipe& pipe, const PipePacket& packet) {
  pipe.Write(sizeof packet.header, reinterpret_cast<const uint8_t*>(&packet.header));
  if (packet.header.dwSize != 0) pipe.Write(packet.header.dwSize, packet.payload.data());
}

// Reads one header and its dwSize payload bytes.
inline PipePacket ReadPipePacket(CExtPipe& pipe) {
  PipePacket p;
  pipe.Read(sizeof p.header, reinterpret_cast<uint8_t*>(&p.header));
  p.payload.resize(p.header.dwSize);
  if (p.header.dwSize != 0) pipe.Read(p.header.dwSize, p.payload.data());
  return p;
}

// Reads packets until the page status that ends the job, which is the last one returned.
inline std::vector<PipePacket> ReadPacketsToEndOfJob(CExtPipe& pipe) {
  std::vector<PipePacket> packets;
  do {
    packets.push_back(ReadPipePacket(pipe));
  } while (!(packets.back().header.dwType == kPacketPageStatus && packets.back().header.blEndOfJob));
  return packets;
}
