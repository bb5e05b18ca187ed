// Conversion between the scanner's big-endian wire fields and host order (x86 hosts only).
#pragma once

#include <cstdint>

uint32_t DeviceToHostDWORD(uint32_t value);
uint16_t DeviceToHostWORD(uint16_t value);
uint32_t DeviceToHostDWORDPtr(uint32_t* value);
uint16_t DeviceToHostWORDPtr(uint16_t* value);
uint8_t* DeviceToHostQWORDPtr(uint8_t* value);

// Reversal is its own inverse, so the same functions serve host to device.
inline uint32_t HostToDeviceDWORD(uint32_t value) { return DeviceToHostDWORD(value); }
inline uint16_t HostToDeviceWORD(uint16_t value) { return DeviceToHostWORD(value); }

// Big-endian fields at arbitrary (unaligned) positions of a wire buffer.
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
