// The job's read path: the packets at the end of the job's pipeline turned into the bytes of a
// host buffer, by the page-scan or the continuous state machine, with end-of-page padding.
#pragma once

#include <cstddef>
#include <cstdint>

class CExtPipe;
struct CScannerManagerScannerItem;
struct JobPacketHeader;

// The request of one read: the buffers to fill and what the call found.
struct READSCAN_PARAM {
  uint8_t* pBuffer;          // front buffer (in)
  uint8_t* pBufferRear;      // rear buffer (in; may be null)
  uint32_t dwBufferSize;     // bytes to fill in each buffer (in)
  uint32_t dwEffectiveSize;  // bytes of the buffer that came from the pipe (out)
  uint8_t blEOP;             // the page ended in this call (out)
  uint8_t blEOF;             // an image file ended in this call (out)
  uint8_t bUnused[2];
  int32_t lStatusLong;   // always 0 on return (out)
  int32_t lMessageLong;  // the message status reported by this call, else 0 (out)
};
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(READSCAN_PARAM) == 40, "the read request with 8-byte pointers");
static_assert(offsetof(READSCAN_PARAM, dwBufferSize) == 16 && offsetof(READSCAN_PARAM, blEOP) == 24 &&
                  offsetof(READSCAN_PARAM, lStatusLong) == 28 && offsetof(READSCAN_PARAM, lMessageLong) == 32,
              "read request layout");
#else
static_assert(sizeof(READSCAN_PARAM) == 28, "the read request is 28 bytes");
static_assert(offsetof(READSCAN_PARAM, pBufferRear) == 4 && offsetof(READSCAN_PARAM, dwBufferSize) == 8 &&
                  offsetof(READSCAN_PARAM, dwEffectiveSize) == 12 && offsetof(READSCAN_PARAM, blEOP) == 16 &&
                  offsetof(READSCAN_PARAM, blEOF) == 17 && offsetof(READSCAN_PARAM, lStatusLong) == 20 &&
                  offsetof(READSCAN_PARAM, lMessageLong) == 24,
              "read request layout");
#endif

// Fills the request's buffers from the read pipes. False when an error status is set (the
// buffers zero-filled), when the state machine failed, or when a message is reported in
// lMessageLong; the buffers are filled in every case.
bool ReadScanInternal(CScannerManagerScannerItem* item, READSCAN_PARAM* param);

// Read the next packet header of a page scan or a continuous scan and update the read state;
// false when the packet carried an error status (then in the item's lStatusLong) or when a header
// read that must not wait found none (blReadPipeFailed).
bool GetImageToBufferPageScan(CScannerManagerScannerItem* item);
bool GetImageToBufferContinuousScan(CScannerManagerScannerItem* item);

// Fills `size` bytes of `buffer` with the three padding values at `values`, laid out by the host's
// scan mode and bits per pixel; returns the bytes filled (whole pixels or groups only).
uint32_t EOPPadding(CScannerManagerScannerItem* item, uint8_t* buffer, uint32_t size, const uint8_t* values);

// Reads a MICR packet's payload of `size` bytes from `pipe` into the item's MicrData and bMicrData
// and logs its record number and font type (never the text).
void ReadJobMicrPayload(CScannerManagerScannerItem* item, CExtPipe* pipe, uint32_t size);

// Logs a header's type, size, paper status, status and message, each line after `prefix`.
void LogJobPacketFields(uint32_t level, const char* prefix, const JobPacketHeader& h);
