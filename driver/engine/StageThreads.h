// The stage threads between the IO thread and the host's read path: the duplex de-interleave and
// the image-processing threads, and the packet helpers they share.
#pragma once

#include <cstdint>

#include "CExtPipe.h"
#include "PipePacketHeader.h"
#include "PipeTransfer.h"
#include "dbg.h"

// Splits an interleaved duplex stream from pIOPipe into front packets and headerless rear bytes.
void* DeDuplexThread(void* argument);
// Runs the job's line pipelines over every image packet: the duplex form when blDuplex is set.
void* ImageProcesingThread(void* argument);
void ImageProcessingThread_Simplex();
void ImageProcessingThread_Duplex();

// Forwards a packet that the stage does not interpret: the header, then its payload.
inline void ForwardStagePacket(const char* line, const PipePacketHeader& h, CExtPipe* in, CExtPipe* out,
                               uint8_t* buffer, uint32_t capacity) {
  DbgPrintf(2, line, h.dwType);
  out->Write(sizeof h, reinterpret_cast<const uint8_t*>(&h));
  CopyPipeBytes(in, out, h.dwSize, buffer, capacity);
}
