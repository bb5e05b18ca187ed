// The element types of the general operation (DDS_DATA_TYPE), shared by every driver: the byte
// size of each and the byte-order turn of a run of elements between the wire and the host.
#pragma once

#include <cstdint>

// The element type of a general transfer; types 2 to 15 are known, any other has size 0.
typedef uint32_t DDS_DATA_TYPE;

// The bytes of one element of `type`; 0 outside 2 to 15.
uint32_t DdsElementSize(DDS_DATA_TYPE type);
// Turns the `size` bytes of elements of `type` between big-endian and host order (the same
// reversal both ways): 16-bit, 32-bit, two 32-bit halves or one 64-bit value per element. A tail
// shorter than one element stays as it is.
void ConvertDdsElements(uint8_t* data, uint32_t size, DDS_DATA_TYPE type);
