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
// READ 0xAD qualifier 4: the skew angle of the sheet that ended last (16-bit big-endian).
Bytes FeederSkewAngle(const Device& d);
// The bytes of sheet `number` at the current window: side 0 or 1, or (side 2) the stream of both
// sides as one READ sequence delivers it in the current duplex mode. False without a window.
bool FeederPageBytes(const Device& d, long number, int side, Bytes* out);

}  // namespace usbsim
