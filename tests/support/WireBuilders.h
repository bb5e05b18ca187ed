// Builders of the bytes a scanner sends, for tests of every driver: sense data, INQUIRY replies
// and NVM images in wire order. They depend on no driver record.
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

// A 165-byte INQUIRY reply. The defaults describe a plain 600-dpi colour sheet-fed scanner with a
// flatbed; setters change the bytes that the driver reads.
struct InquiryBuilder {
  std::array<uint8_t, 165> bytes{};
  InquiryBuilder() {
    bytes[0] = 0x06;  // scanner device
    bytes[4] = 160;   // additional length: 165 bytes in all
    text(8, "MAKER", 8, ' ').text(16, "DOCSCANNER", 16, ' ').text(32, "1.00", 4, ' ');
    bytes[38] = 6;                       // 600 dpi optical
    for (int i = 54; i <= 59; ++i) bytes[i] = 8;  // pixel granules
    bytes[60] = 0x40;                    // colour
    bytes[61] = 0x90;                    // 1 and 8 bits per channel
    bytes[62] = 0xA8;                    // flatbed, feeder and duplex sources
  }
  InquiryBuilder& byte(int at, uint8_t v) { bytes[at] = v; return *this; }
  InquiryBuilder& setBits(int at, uint8_t mask) { bytes[at] |= mask; return *this; }
  InquiryBuilder& be16(int at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<uint8_t>(v);
    return *this;
  }
  // A text field padded to its length with `pad` (the scanner pads with blanks).
  InquiryBuilder& text(int at, const char* s, int n, char pad = ' ') {
    int len = static_cast<int>(strnlen(s, n));
    memcpy(bytes.data() + at, s, len);
    memset(bytes.data() + at + len, pad, n - len);
    return *this;
  }
  InquiryBuilder& vendor(const char* s) { return text(8, s, 8); }
  InquiryBuilder& product(const char* s) { return text(16, s, 16); }
  InquiryBuilder& revision(const char* s) { return text(32, s, 4); }
  InquiryBuilder& additionalLength(uint8_t n) { return byte(4, n); }
  // Four resolutions in bytes 40 to 47, announced by byte 39 bit 5.
  InquiryBuilder& resolutions(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    bytes[39] |= 0x20;
    return be16(40, a).be16(42, b).be16(44, c).be16(46, d);
  }
  // Pixel granule by mode index: 0 colour, 1 grey, 2 4-bit grey, 3 line art, 4 halftone, 5 pattern.
  InquiryBuilder& granule(int mode, uint8_t v) { return byte(54 + mode, v); }
  InquiryBuilder& scanSources(uint8_t v) { return byte(62, v); }
  InquiryBuilder& bitDepths(uint8_t v) { return byte(61, v); }
  InquiryBuilder& modelCode(uint8_t v) { return byte(91, v); }
  InquiryBuilder& deviceJpeg(bool on) { bytes[129] = on ? (bytes[129] | 0x08) : (bytes[129] & ~0x08); return *this; }
  const uint8_t* data() const { return bytes.data(); }
};

// A 128-byte NVM image in wire order, filled field by field.
struct NvmWireBuilder {
  std::array<uint8_t, 128> bytes{};
  NvmWireBuilder& serial(const char* s) { return text(46, s, 24); }
  NvmWireBuilder& formalName(const char* s) { return text(102, s, 16); }
  NvmWireBuilder& be(int offset, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) bytes[offset + i] = static_cast<uint8_t>(v);
    return *this;
  }
  NvmWireBuilder& text(int offset, const char* s, int n) {
    memcpy(bytes.data() + offset, s, strnlen(s, n));
    return *this;
  }
};
