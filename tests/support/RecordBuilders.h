// Builders of the records for tests of the model-family driver: the scanner's bytes
// (WireBuilders.h) and the host scan parameter.
#pragma once

#include <cstdint>

#include "WireBuilders.h"
#include "ZelkRecords.h"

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
