// The host's read path: the read state of the current page, the packet readers of page and
// continuous scan, the end-of-page padding, and the MICR record of the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IoObject.h"
#include "ScanJobEngine.h"
#include "ZelkExport.h"

class CExtPipe;
struct PipePacketHeader;

enum : uint32_t {
  kMicrRecordWireSize = 12,               // the record as a MICR packet carries it (its third word unused)
  kReadFlagContinuousDefer = 0x20000000,  // a page that would begin inside the buffer begins next call
  kReadFlagContinuousStop = 0x40000000,   // a call ends with a page end while paper remains
  kReadFlagCallback = 0x80000000,         // call status_func with the bytes placed so far
  kPageEventBit = 0x80,
  kPageStartBit = 0x04,
  kPageEndBit = 0x02,
  kPaperRemainsBit = 0x01,
};

// The read state of the current page.
struct ReadScanStatusRecord {
  uint32_t dwBytesLeft;  // of the current packet's data
  CExtPipe* pFrontPipe;
  CExtPipe* pRearPipe;
  uint8_t bADFStatus;  // of the last packet
  bool blEndOfPage;    // the end of the page was reached (GetEOPStatus)
  uint32_t dwPreviousType;
  uint32_t dwCurrentType;
  bool blMessagePending;
  uint32_t dwMessage;
  uint32_t dwMessageLong;
  bool blPageStartDeferred;  // a page start held back for the next call (continuous scan)
  bool blPageMessage;        // this page's read raised a message status
};

// The page-scan reader's state; in continuous scan dwState is the reader's stage (0 to 3).
enum : uint32_t {
  kBufferReading = 0,
  kBufferEndOfPageSeen = 1,
  kBufferRearFromMemory = 4,
  kBufferRearDelivered = 5,
};
struct BufferStatusRecord {
  uint32_t dwState;
  uint32_t dwPacketSize;
  uint32_t dwRearPending;  // rear bytes the rear page will have (de-interleaved duplex)
  uint8_t blForwarded;
  uint8_t bForwardedKind;  // 1 message, 0 error
  uint32_t dwForwardedOffset;
  uint32_t dwForwardedStatus;
  uint32_t dwForwardedStatusLong;
  uint32_t dwForwardedCount;
};

extern ReadScanStatusRecord ReadScanStatus;
extern BufferStatusRecord GetBufferStatus;
extern uint32_t dwJPEGWidth;
extern uint32_t dwJPEGHeight;
extern uint32_t dwJPEGSize;
extern char szAPRawFileNameFront[64];
extern char szAPRawFileNameRear[64];

// Read-state preparation: a new page, the rear page served from memory, and a continuous job
// (the job start calls the last one after it has created the pipes).
void ResetReadStateForNewPage();
void ResetReadStateForRearPage();
void PrepareContinuousReadState();
// The value GetEOPStatus reports: 1 once the read path met the end of the current page, 0 from the
// start of each page.
uint8_t GetReadPathEndOfPage();
// Set once a reader of the job's last pipe has taken the page-status packet that ends the job
// (a host that reads on after the last page of a continuous scan); the job end then has nothing
// left to drain and must not wait for it. Cleared when a continuous job starts.
extern bool blReadPathEndOfJobSeen;

// Whether the job is a duplex job whose rear page follows its front page from memory.
bool RearPageFromMemory();

// Reads the next packet header; 1, or 0 when the packet carried an error status.
int GetImageToBufferPageScan();
int GetImageToBufferContinuousScan();
// Drops the rest of the current packet's data (both sides in two-sided transfer).
void ReadScanWithdrawBuffer();
// Fills `length` bytes with the three padding values of one side, by the host's mode and depth.
// Bytes after the last whole pixel or group stay unwritten.
int EOPPadding(unsigned char* buffer, unsigned length, unsigned char* values);

// Reads a MICR packet's payload (the 12-byte record and 80 characters) from `pipe` into
// PageMicrData and bMicrDataBuffer, and logs the record number and font type.
void ReadMicrPacket(CExtPipe* pipe);
// Reads one header from `pipe` and logs its fields.
void ReadPacketHeader(CExtPipe* pipe, PipePacketHeader* header);

// The read call behind the export (ReadScanRequest.cpp); the export only keeps exceptions in.
int ReadScanEx2Body(IOStatus2* request);
// Moves the pending message of the read state into the message status words.
void RaisePendingMessage();
// Sets the message status words.
void SetMessageStatus(uint32_t shortCode, uint32_t longCode);
