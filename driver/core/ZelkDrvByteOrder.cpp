// Unconditional byte reversal of 16-, 32- and 64-bit wire fields.
#include "ZelkDrvByteOrder.h"

#include <utility>

// Reversal happens whatever the host's own order, 0x1234 becoming 0x3412; the Ptr forms also
// rewrite the caller's field, so a second call undoes the first.
uint32_t DeviceToHostDWORD(uint32_t value) { return __builtin_bswap32(value); }

uint16_t DeviceToHostWORD(uint16_t value) { return __builtin_bswap16(value); }

uint32_t DeviceToHostDWORDPtr(uint32_t* value) {
  *value = __builtin_bswap32(*value);
  return *value;
}

uint16_t DeviceToHostWORDPtr(uint16_t* value) {
  *value = __builtin_bswap16(*value);
  return *value;
}

uint8_t* DeviceToHostQWORDPtr(uint8_t* value) {
  // Swapping bytes 0-3 with 7-4 reverses all eight.
  for (int i = 0; i < 4; ++i) std::swap(value[i], value[7 - i]);
  return value;
}
