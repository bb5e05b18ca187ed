// What the "cdb12" personality answers for the job driver's device services: the checks of the
// small records the services send, and the host-image processor (see SimCdb12Services.cpp).
#pragma once

#include <cstdint>

#include "SimPhases.h"

namespace usbsim {

// SEND of a service record (types 0x93, 0x8C, 0xE0 to 0xE2), of the host image's block (0x9A)
// or of its bytes (0x00): false for another type. A record that fails its check answers the
// illegal-request sense (key 5, 0x2600), image bytes without a block before them 0x2C00.
bool ServiceSend(Device& d, int dataType, const uint8_t* data, uint32_t length, Reply* r);
// RESERVE UNIT(3): the held host image goes through the image processor, whose result the image
// READs answer from now on; with no image held, the illegal-request sense 0x2C00.
Reply HostImageReserve(Device& d);
// READ of type 0 while the processed image is read back, and READ 0x43 once it was processed:
// false for any other READ.
bool HostImageRead(Device& d, int dataType, uint32_t length, Reply* r);
// The image processor's transform: each byte b becomes 255 - b.
Bytes HostImageTransform(const Bytes& image);

}  // namespace usbsim
