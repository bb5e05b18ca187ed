// Builders of the scanner's records for tests: sense data, INQUIRY replies and NVM images.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// A fixed-format sense buffer (32 bytes, the compressed-page form).
struct SenseBuilder {
  std::array<uint8_t, 32> bytes{};
  SenseBuilder() { bytes[0] = 0x70; }
  SenseBuilder& responseCode(uint8_t c) { bytes[0] = c; return *this; }
  SenseBuilder& key(uint8_t k) { bytes[2] = k; return *this; }
  SenseBuilder& ascq(uint16_t ascAscq) {
    bytes[12] = static_cast<uint8_t>(ascAscq >> 8);
    bytes[13] = static_cast<uint8_t>(ascAscq);
    return *this;
  }
  SenseBuilder& information(uint32_t v) { put(3, v, 4); return *this; }
  SenseBuilder& compressed(uint32_t width, uint32_t height, uint32_t size) {
    put(22, width, 3);
    put(25, height, 3);
    put(28, size, 4);
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }

 private:
  void put(int at, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<uint8_t>(v);
  }
};

// A 128-byte NVM image in wire order, filled field by field.
struct NvmWireBuilder {
  std::array<uint8_t, 128> bytes{};
  NvmWireBuilder& be(int offset, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) bytes[offset + i] = static_cast<uint8_t>(v);
    return *this;
  }
  NvmWireBuilder& text(int offset, const char* s, int n) {
    memcpy(bytes.data() + offset, s, strnlen(s, n));
    return *this;
  }
};
