// The demo pages of the simulated feeder: with the value "feeder.demo" set, each sheet side is a
// page of tests/support/SyntheticPage.h's MakeDemoPage in place of the byte pattern.
#pragma once

#include <cstdint>
#include <vector>

namespace usbsim {

// The side in the window's form (image composition and bits a sample, as the personality reads its
// window): colour (composition 5) or gray at 8 bits a sample, or line art at 1 bit (1 = black,
// first pixel in the top bit), `bytesPerLine` x `lines` bytes. False for any other form, which
// keeps the pattern.
bool DemoPageSide(uint8_t composition, uint8_t bits, uint32_t bytesPerLine, uint32_t lines, long pageNumber,
                  std::vector<uint8_t>* out);

}  // namespace usbsim
