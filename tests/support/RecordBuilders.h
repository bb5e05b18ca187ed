// Builders of the scanner's and the host's records for tests: sense data, INQUIRY replies, NVM
// images and host scan parameters.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "ZelkRecords.h"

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

// A host scan parameter. The default is a 300-dpi colour 24 flatbed page: Left 0, Top 0, Width 2550,
// Length 3300 (1/300 inch), 2480 pixels and 3300 lines.
struct ScanParameterBuilder {
  tagScanParameter record{};
  ScanParameterBuilder() {
    resolution(300, 300).area(0, 0, 2550, 3300).pixels(2480).lines(3300).mode(4, 24).method(0);
  }
  ScanParameterBuilder& resolution(uint16_t x, uint16_t y) { record.XRes = x; record.YRes = y; return *this; }
  // Area in 1/300 inch; the length may exceed 16 bits (HiWordLength).
  ScanParameterBuilder& area(uint16_t left, uint16_t top, uint16_t width, uint32_t length) {
    record.Left = left;
    record.Top = top;
    record.Width = width;
    return this->length(length);
  }
  ScanParameterBuilder& length(uint32_t v) {
    record.Length = static_cast<uint16_t>(v);
    record.HiWordLength = static_cast<uint16_t>(v >> 16);
    return *this;
  }
  ScanParameterBuilder& pixels(uint16_t n) { record.PixelNum = n; return *this; }
  ScanParameterBuilder& lines(uint32_t n) {
    record.LineNum = static_cast<uint16_t>(n);
    record.HiWordLineNum = static_cast<uint16_t>(n >> 16);
    return *this;
  }
  // All four line and length words 0xFFFF: a page of unlimited length.
  ScanParameterBuilder& unlimited() { return lines(0xFFFFFFFFu).length(0xFFFFFFFFu); }
  ScanParameterBuilder& mode(uint8_t scanMode, uint8_t bits) {
    record.ScanMode = scanMode;
    record.BitPerPixel = bits;
    return *this;
  }
  ScanParameterBuilder& method(uint8_t m) { record.ScanMethod = m; return *this; }
  ScanParameterBuilder& ext(uint16_t bits) { record.ExtScanParam = bits; return *this; }
  ScanParameterBuilder& ext2(uint32_t bits) { record.ExtScanParam2 = bits; return *this; }
  ScanParameterBuilder& filter(uint8_t f) { record.ColorFilter = f; return *this; }
  ScanParameterBuilder& pattern(uint8_t p) { record.HTPatternNo = p; return *this; }
  ScanParameterBuilder& backgroundLines(uint8_t n) { record.byBackgroundLines = n; return *this; }
  ScanParameterBuilder& pages(uint8_t n) { record.byPagesThisJob = n; return *this; }
  ScanParameterBuilder& batch(uint8_t on) { record.EnableBatchScan = on; return *this; }
  ScanParameterBuilder& compression(uint8_t a) { record.CompressionArgument = a; return *this; }
  ScanParameterBuilder& invert(uint8_t on) { record.Invert = on; return *this; }
  ScanParameterBuilder& multiFeedStyle(uint8_t s) { record.IntelligentMultiFeedStyle = s; return *this; }
  ScanParameterBuilder& paperLength(uint16_t v) { record.wPaperLength = v; return *this; }
  ScanParameterBuilder& ultraSonic(uint8_t v) { record.UltraSonicIntension = v; return *this; }
  operator const tagScanParameter&() const { return record; }
};
