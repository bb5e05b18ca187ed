// The image-processing thread: runs the front (and in a duplex job the rear) line pipeline over
// every image packet, forwards every other packet, and keeps both sides of a duplex page equally
// long. A side without a pipeline passes its data through unchanged.
#include <cstdio>
#include <cstring>

#include "CImageProcess.h"
#include "ScanJob.h"
#include "ScanPage.h"
#include "StageThreads.h"
#include "zelkapi.h"

namespace {

enum : uint32_t { kStageNoMemoryShort = 152, kStageNoMemoryLong = 2006 };

const char kForwardLine[] = "ImageProcessThread: Forward Packet (Type=%d)";

struct ImageState {
  uint8_t* buffer;
  uint32_t capacity;
  bool failed = false;
  bool cancelled = false;
  uint32_t page = 0;
  uint64_t frontTotal = 0, rearTotal = 0;
};

// The result of one side's pipeline over a block.
struct SideOutput {
  bool ok;
  uint8_t* data;
  uint32_t size;
  uint32_t status, statusLong;
};

SideOutput RunSide(CImageProcess* object, uint8_t* data, uint32_t size) {
  if (!object) return {true, data, size, 0, 0};
  SideOutput out{false, nullptr, 0, 0, 0};
  DbgPrintf(2, "ImageProcessThread : Process start");
  out.ok = object->Process(data, size, &out.data, &out.size);
  DbgPrintf(2, "ImageProcessThread : Process end");
  if (!out.ok) {
    out.status = object->dwStatus;
    out.statusLong = object->dwStatusLong;
  }
  return out;
}

void ResetObject(CImageProcess* object) {
  if (object) object->Reset();
}

void WriteHeader(CExtPipe* out, const PipePacketHeader& h) {
  out->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
}

// A header and the `size` bytes at `data` that follow it: the reader wakes once, for both.
void WritePacket(CExtPipe* out, const PipePacketHeader& h, const uint8_t* data, uint32_t size) {
  const auto* header = reinterpret_cast<const uint8_t*>(&h);
  if (size == 0) {
    out->Write(sizeof h, header);
    return;
  }
  out->WriteHead(sizeof h, header);
  out->Write(size, data);
}

// A status-only packet in place of an image packet whose side failed.
void WriteFailure(CExtPipe* out, PipePacketHeader h, uint32_t status, uint32_t statusLong) {
  h.dwSize = 0;
  h.dwStatus = status;
  h.dwStatusLong = statusLong;
  WriteHeader(out, h);
}

void DeleteStageDumps(const CImageProcess* object, const char* format, uint32_t page) {
  if (gdwDebugLevel <= 2 || !object) return;
  char name[64];
  for (uint32_t i = 0; i < object->dwStageCount; ++i) {
    snprintf(name, sizeof name, format, i, page);
    DeleteDebugRawFile(name);
  }
}

void AppendStageDumps(CImageProcess* object, const char* format, uint32_t page) {
  if (gdwDebugLevel <= 2 || !object) return;
  char name[64];
  for (uint32_t i = 0; i < object->dwStageCount; ++i) {
    uint32_t size = 0;
    uint8_t* data = nullptr;
    if (object->GetStageResult(i, &size, &data) && size && data) {
      snprintf(name, sizeof name, format, i, page);
      AppendDebugRawFile(name, data, size);
    }
  }
}

void SimplexImagePacket(PipePacketHeader h, uint32_t previous, ImageState& s) {
  if (previous != kPacketImage) {
    ResetObject(pImageProcessObj);
    ++s.page;
    DeleteStageDumps(pImageProcessObj, "IPRaw%02d-%03d.raw", s.page);
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
  if (s.failed || s.cancelled) {
    pImageInputPipe->Read(h.dwSize, nullptr);
    return;
  }
  PipePayload payload(pImageInputPipe, h.dwSize, s.buffer, s.capacity);
  if (!payload.data()) {
    WriteFailure(pImageOutputPipe, h, kStageNoMemoryShort, kStageNoMemoryLong);
    s.failed = true;
    return;
  }
  const SideOutput out = RunSide(pImageProcessObj, payload.data(), h.dwSize);
  if (!out.ok) {
    WriteFailure(pImageOutputPipe, h, out.status, out.statusLong);
    s.failed = true;
    return;
  }
  AppendStageDumps(pImageProcessObj, "IPRaw%02d-%03d.raw", s.page);
  h.dwSize = out.size;
  WritePacket(pImageOutputPipe, h, out.data, out.size);
}

// Steps 6 and 7 of the duplex stage: the front packet, and at a page's last image packet the zero
// bytes that make the shorter side as long as the other.
void WriteDuplexFront(PipePacketHeader h, const SideOutput& front, ImageState& s) {
  uint64_t frontExtra = 0, rearExtra = 0;
  if (h.blLastImagePacket && s.frontTotal != s.rearTotal) {
    if (s.frontTotal > s.rearTotal)
      rearExtra = s.frontTotal - s.rearTotal;
    else
      frontExtra = s.rearTotal - s.frontTotal;
  }
  h.dwSize = static_cast<uint32_t>(front.size + frontExtra);
  WritePacket(pImageOutputPipe, h, front.data, front.size);
  const uint32_t piece = dwScanBufferSize && dwScanBufferSize < s.capacity ? dwScanBufferSize : s.capacity;
  if (frontExtra) WriteZeroBytes(pImageOutputPipe, frontExtra, s.buffer, piece);
  if (rearExtra) WriteZeroBytes(pImageOutputPipeRear, rearExtra, s.buffer, piece);
  s.frontTotal += frontExtra;
  s.rearTotal += rearExtra;
}

void DuplexImagePacket(const PipePacketHeader& h, uint32_t previous, ImageState& s) {
  if (previous != kPacketImage) {
    ResetObject(pImageProcessObj);
    ResetObject(pImageProcessRearObj);
    DeleteStageDumps(pImageProcessObj, "IPRawFront%02d-%03d.raw", 0);
    DeleteStageDumps(pImageProcessRearObj, "IPRawRear%02d-%03d.raw", 0);
  }
  DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
  if (s.failed || s.cancelled) {
    pImageInputPipeRear->Read(h.dwSize, nullptr);
    pImageInputPipe->Read(h.dwSize, nullptr);
    return;
  }
  {
    PipePayload rearPayload(pImageInputPipeRear, h.dwSize, s.buffer, s.capacity);
    if (!rearPayload.data()) {
      pImageInputPipe->Read(h.dwSize, nullptr);
      WriteFailure(pImageOutputPipe, h, kStageNoMemoryShort, kStageNoMemoryLong);
      s.failed = true;
      return;
    }
    const SideOutput rear = RunSide(pImageProcessRearObj, rearPayload.data(), h.dwSize);
    if (!rear.ok) {
      rearPayload.Done();
      pImageInputPipe->Read(h.dwSize, nullptr);
      WriteFailure(pImageOutputPipe, h, rear.status, rear.statusLong);
      s.failed = true;
      return;
    }
    AppendStageDumps(pImageProcessRearObj, "IPRawRear%02d-%03d.raw", 0);
    s.rearTotal += rear.size;
    if (rear.size) pImageOutputPipeRear->Write(rear.size, rear.data);
  }
  PipePayload payload(pImageInputPipe, h.dwSize, s.buffer,
                      s.capacity);  // the same size fits, as the rear side did
  const SideOutput front = RunSide(pImageProcessObj, payload.data(), h.dwSize);
  if (!front.ok) {
    WriteFailure(pImageOutputPipe, h, front.status, front.statusLong);
    s.failed = true;
    return;
  }
  AppendStageDumps(pImageProcessObj, "IPRawFront%02d-%03d.raw", 0);
  s.frontTotal += front.size;
  WriteDuplexFront(h, front, s);
}

// The packet loop of both forms; `duplex` selects the image packet handling.
void RunImageStage(bool duplex) {
  ImageState s;
  s.buffer = pImageBuffer[0];
  s.capacity = 8 * dwScanBufferSize;
  uint32_t previous = kPacketEndOfPage;
  for (;;) {
    PipePacketHeader h;
    pImageInputPipe->Read(sizeof h, reinterpret_cast<uint8_t*>(&h));
    const bool pageMove = previous == kPacketImage && h.dwType == kPacketEndOfPage;
    bool endOfJob = false;
    // The page is counted on the output before its end is forwarded (see the IO thread).
    if (pageMove) pImageOutputPipe->IncreasePageCount();
    if (h.dwType == kPacketImage && h.dwSize != 0) {
      if (duplex)
        DuplexImagePacket(h, previous, s);
      else
        SimplexImagePacket(h, previous, s);
    } else {
      ForwardStagePacket(kForwardLine, h, pImageInputPipe, pImageOutputPipe, s.buffer, s.capacity);
      if (duplex && h.dwType == kPacketEndOfPage) {
        ResetObject(pImageProcessObj);
        ResetObject(pImageProcessRearObj);
        s.frontTotal = s.rearTotal = 0;
      }
      if (h.dwType == kPacketPageStatus) {
        s.cancelled = SampleCancelFlag();
        endOfJob = h.blEndOfJob != 0;
      }
    }
    if (pageMove) pImageInputPipe->DecreasePageCount();
    previous = h.dwType;
    if (endOfJob) return;
  }
}

// The worker table's default entry of the image stage.
const bool kImageEntrySet = (gJobThreadEntries[kJobThreadImage] = ImageProcesingThread, true);

}  // namespace

void ImageProcessingThread_Simplex() { RunImageStage(false); }

void ImageProcessingThread_Duplex() { RunImageStage(true); }

void* ImageProcesingThread(void*) {
  const unsigned long id = GetCurrentZelkThreadId();
  DbgNewThread(id);
  if (blDuplex)
    ImageProcessingThread_Duplex();
  else
    ImageProcessingThread_Simplex();
  DbgDelThread(id);
  ExitZelkThread();
}
