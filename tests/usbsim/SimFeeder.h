// The simulated document feeder: sheets taken by START SCAN, their generated pages, the end-of-page
// conditions of the image READs, and the paper and skew-angle answers.
#pragma once

#include "SimDevice.h"

namespace usbsim {

// The answer to one image READ of `length` bytes from the feeder.
struct FeederReply {
  Bytes data;
  bool check = false;  // a check condition with `sense` follows the data
  Sense sense;
};

void FeederLoad(Device& d, long pages);
// START SCAN: takes the next sheet; false when the feeder is empty.
bool FeederStartScan(Device& d);
// MEDIA CHECK bit 0.
uint8_t FeederPaper(const Device& d);
FeederReply FeederRead(Device& d, uint32_t length);
// The interleave unit of duplex modes 1 to 3 in bytes: "feeder.unit", or one line of the window.
uint64_t FeederInterleaveUnit(const Device& d);
// The same in lines of the window, as READ 0xB2 of the job driver's protocol states it: the whole
// lines it holds (a unit of part of a line rounds down, to one line at least; at most 0xFFFF), one
// line without a window.
uint32_t FeederInterleaveUnitLines(const Device& d);
// READ 0xAD qualifier 4: the skew angle of the sheet that ended last (16-bit big-endian).
Bytes FeederSkewAngle(const Device& d);
// The bytes of sheet `number` at the current window: side 0 or 1, or (side 2) the stream of both
// sides as one READ sequence delivers it in the current duplex mode. False without a window.
bool FeederPageBytes(const Device& d, long number, int side, Bytes* out);
// The quantisation tables (128 bytes: luminance, then chrominance, natural order) of the scanner's
// JPEG pages at the current window: those the driver sent (SEND 0x8B) when the compression
// argument (window byte 65) is 128 to 131, else T.81 Annex K scaled to the argument's quality
// (1 to 100; 0 gives 75); with "feeder.jpeg" set, always quality 75. READ 0x8B answers them.
Bytes ScannerJpegTables(const Device& d);

}  // namespace usbsim
