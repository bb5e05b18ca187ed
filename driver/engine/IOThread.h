// The IO thread of a job: its per-job read scheme, the host settings its prologue sends, and the
// prologue that sends the window, tables and settings before the first page.
#pragma once

#include <cstdint>

#include "ZelkRecords.h"

// The failure of a device step in the IO thread, with the stage it happened in.
struct IOThreadStage {
  uint32_t stage;  // 0 prologue, 1 page set-up, 2 reading, 3 end of a page
};
enum : uint32_t { kStagePrologue = 0, kStagePageSetUp = 1, kStageReading = 2, kStagePageEnd = 3 };

// How the scanner delivers the pages of a job.
enum IoReadScheme : uint8_t {
  kReadOneSide,           // one side per block (also duplex modes other than 0 to 5)
  kReadTwoTransfers,      // duplex mode 0: a front and a rear READ of the same length per block
  kReadInterleaved,       // duplex mode 1: both sides in one stream
  kReadInterleavedWhole,  // duplex modes 2 and 3: as 1, the end-of-page block delivered whole
  kReadSuccessive,        // duplex mode 4: front and rear pages, RELEASE UNIT after each
  kReadSuccessiveHeld,    // duplex mode 5: front and rear pages, RELEASE UNIT after the rear
};

// The values the IO thread derives from the derived parameter at its start.
struct IoJobValues {
  tagScanParameter param{};
  uint32_t bytesPerLine = 0;
  uint32_t twoLineBytes = 0;
  bool feeder = false;  // ScanMethod 1, 4 or 5
  IoReadScheme scheme = kReadOneSide;
  uint32_t duplexMode = 0;  // the model's answer for a duplex method; 0 otherwise
  bool rearPath = false;    // ScanMethod 5 and 12 read through the rear buffer
  uint32_t pagesPerStart = 1;
  uint32_t pageLimit = 0;  // 0: none
  bool preview = false;
  uint8_t quality = 0;
  bool jpeg = false;
  bool r2Style = false;
  bool carryRemainder = false;  // continuous scan passes the bytes after an end of page on
  int64_t expectedPageSize = 0;
};

// The per-job values of a derived parameter, given the model's answers and the job's one-side size.
IoJobValues ComputeIoJobValues(const tagScanParameter& p, uint32_t duplexMode, uint8_t quality, bool r2Style,
                               bool feature38, int64_t fullImageSize);

// Host settings the prologue sends (set by the device-service exports while no job runs).
enum : uint32_t { kTunePortions = 4, kJpegTableBytes = 128, kUltraSonicSensorsMax = 256 };
extern uint16_t wStripColor;
extern uint16_t wTuneScanLength[kTunePortions];
extern uint16_t wTuneScanDirection[kTunePortions];
// The byte length each sensor's area record was stored with (0: none stored); the record is sent
// with this length, whatever its area count says.
extern uint32_t dwUltraSonicConcernAreaSize[kUltraSonicSensorsMax];
// The job's quantisation tables, computed by the job start.
extern uint8_t bDQT_Y[64];
extern uint8_t bDQT_C[64];

// Runs the prologue's device steps in order against pIo for the job `v`, leaving the JPEG tables
// sent or read back in `jpegTables`. Throws IOThreadStage{0} at the first failed step.
void RunJobPrologue(const IoJobValues& v, uint8_t jpegTables[kJpegTableBytes]);
// The 79-byte SET WINDOW block of a parameter: an 8-byte header with the length 71, then the
// model's descriptor.
void BuildWindowBlock(const tagScanParameter& p, uint8_t block[79]);

class CExtPipe;
struct PipePacketHeader;

// The job's first pipe and, in duplex mode 0, the rear pipe beside it (headerless rear bytes).
extern CExtPipe* pIOPipe;
extern CExtPipe* pIOPipeRear;
// The feeder status of the last paper check on the host's thread, and the IO thread's copy.
extern uint8_t bLastADFStatus;
extern uint8_t bIOThreadADFStatus;
// A pending message (a condition the job continues through) for the next packet written.
extern uint32_t dwIoThreadMessage;
extern uint32_t dwIoThreadMessageLong;

// Writes one packet (header, then `header.dwSize` payload bytes) into pIOPipe.
bool WriteIoPacket(const PipePacketHeader& header, const uint8_t* payload);
// A header of `type` and `size` with the IO thread's ADF status, carrying the pending message
// (which is then cleared).
PipePacketHeader IoPacketWithMessage(uint32_t type, uint32_t size);
// The failure path of the IO thread: RELEASE UNIT 1, then a status packet (159/2010 when the page
// loop saw a cancel or a read error, else the bus object's status from before the RELEASE UNIT),
// an empty end of page (counted as a page) and the page status that ends the job; a host waiting
// for the background raster is released.
void IOThreadFailure(const IOThreadStage& failure, bool readAborted);

// The IO thread of a job: the prologue, then page after page until a page status ends the job;
// every result goes as packets into pIOPipe (and pIOPipeRear). The argument is not used.
void* IOThread(void*);

// The skew-angle slot a page's angle goes into: slot 0 when it is free, else the first free slot
// of 1 to 99; -1 when every slot is taken (the table is never written past its end). A slot is
// free when its first byte is 0xFF.
int ChooseSkewAngleSlot(const uint8_t* table, uint32_t tableBytes);

// One piece of a block that holds several page ends: the bytes from the previous boundary (0 at
// the start of the block) up to `boundary`. False when the boundary lies before the previous one
// or beyond the valid bytes of the block; the page then fails instead of reading outside it.
struct BlockPiece {
  uint32_t offset;
  uint32_t length;
};
bool MultipleEopPiece(uint32_t previous, uint32_t boundary, uint32_t validBytes, BlockPiece* piece);
// The last piece of such a block: from the last boundary to the valid size ReadImage reported.
bool LastMultipleEopPiece(uint32_t previous, uint32_t validBytes, BlockPiece* piece);
