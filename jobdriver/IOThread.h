// The job's I/O thread: the one worker of a job that talks to the scanner. It sends what the job
// needs once (background scan, tune and JPEG table blocks, calibration, colour matrix, gamma,
// background raster, padding values), then scans page after page (RESERVE UNIT, the READ loop,
// RELEASE UNIT, MEDIA CHECK) and hands everything it learns to the job pipes as packets.
#pragma once

#include <cstdint>

struct CScannerManagerScannerItem;

// Data types of the I/O thread's READ and SEND commands.
enum : uint16_t {
  kIoDataImage = 0x00,
  kIoDataMultipleEop = 0x42,
  kIoDataImageInformation = 0x43,
  kIoDataJpegTables = 0x8B,
  kIoDataTuneBottomRight = 0x95,
  kIoDataTuneTopLeft = 0x96,
};

enum : uint32_t {
  kIoTuneBlockSize = 10,
  kIoJpegTableBlockSize = 132,
  kIoImageInformationSize = 36,
  kIoUnknownPageSize = 1234567,  // bytes to read of a page whose size is not known in advance
};

// The I/O thread's behaviour under a device's duplex mode (or the scan method of a simplex job).
struct IoDuplexProperties {
  uint32_t dwBufferUse;  // 0: (pIOBuffer, none); 1: (none, pIOBuffer); 2: (pIOBuffer, pIOBufferRear)
  uint8_t blTwoPipes;    // rear bytes of each packet also go, headerless, into pIOPipeRear
  uint8_t blEOFSides;    // sides one after the other, each ended by end of file
  uint8_t blSheetPages;  // the host counts sides, the thread sheets
  uint8_t blDoubleSize;  // both sides in one stream of twice the page size
  uint8_t blReleaseOdd;  // RELEASE UNIT after the front side too
  uint8_t blFullSize;    // a page's last packet is the whole transfer, its effective size whole lines
  uint8_t blSidePages;   // front and rear are separate pages of the thread
  uint8_t blDropTail;    // continuous scanning drops the bytes after the end of page
};

// The properties for a derived ScanMethod, the device's duplex mode and the model's feature 37.
IoDuplexProperties IoDuplexPropertiesOf(uint16_t scanMethod, uint32_t duplexMode, bool dropTailFeature);

// Builds the 10-byte tune block of a pair of values (the 0x95 block: bottom and right; the 0x96
// block: top and left) for the INQUIRY byte 91 bits.
void BuildIoTuneBlock(uint16_t first, uint16_t second, uint8_t inquiry91, uint8_t* block);

// One image packet of a device that sends its sides one after the other, each ended by end of
// file: `size` bytes (`effectiveSize` of them valid) from the I/O buffer at `offset`, into the rear
// pipe for an odd side counter, else into the I/O pipe; takes the pending message.
void IOThreadWriteEOFDuplexRawData(CScannerManagerScannerItem* item, uint32_t side, uint8_t last,
                                   uint32_t size, uint32_t effectiveSize, uint32_t offset);

// The host's start of a page after the job's first (or its cancel, once blCancelFlag is set):
// wakes the I/O thread waiting for it, or lets its next wait pass at once.
void SignalIOThreadStartScan(CScannerManagerScannerItem* item);

// The thread body; the argument is the device item.
void* IOThread(void* item);
