// Helpers for the codec's tests: decoding through jpgDecoder whole or in strips, the slot state,
// and small hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"

// What one jpgDecoder call gave back.
struct StripOutcome {
  int32_t result = 0, status = 0;
  int32_t bitsPerPixel = -1, width = -1, height = -1, bytesPerLine = -1, xResolution = -1, yResolution = -1;
  uint8_t id = 0;
  uint8_t* image = nullptr;  // library buffer (freed by the caller of CallDecoder)
};

inline StripOutcome CallDecoder(uint8_t id, const std::vector<uint8_t>& stream, int32_t posY, int32_t lines,
                                int32_t sequence, uint8_t* buffer = nullptr) {
  StripOutcome o;
  o.id = id;
  o.image = buffer;
  o.result = jpgDecoder(&o.id, stream.data(), &o.image, static_cast<uint32_t>(stream.size()), posY, lines,
                        sequence, &o.bitsPerPixel, &o.width, &o.height, &o.bytesPerLine, &o.xResolution,
                        &o.yResolution, &o.status);
  return o;
}

// The whole raster, decoded in one call (strip 0) or in strips of `strip` lines.
struct Raster {
  bool ok = false;
  int32_t width = 0, height = 0, bytesPerLine = 0, bitsPerPixel = 0, status = 0;
  std::vector<uint8_t> bytes;
};

inline Raster DecodeRaster(const std::vector<uint8_t>& stream, int32_t strip = 0, int32_t sequence = 1) {
  Raster r;
  uint8_t id = 0;
  int32_t posY = 0;
  for (;;) {
    StripOutcome o = CallDecoder(id, stream, posY, strip, sequence);
    if (o.result != 0) {
      r.status = o.status;
      return r;
    }
    r.width = o.width, r.height = o.height, r.bytesPerLine = o.bytesPerLine, r.bitsPerPixel = o.bitsPerPixel;
    r.status = o.status;
    const int32_t lines = strip == 0 ? o.height : std::min(strip, o.height - posY);
    r.bytes.insert(r.bytes.end(), o.image, o.image + static_cast<size_t>(lines) * o.bytesPerLine);
    FreeMemory(o.image);
    id = o.id;
    posY += lines;
    if (posY >= o.height || o.status != 0) {
      r.ok = id == 0 && o.status == 0;
      return r;
    }
  }
}

inline int BusyIds() {
  int n = 0;
  for (int id = 0; id <= kJPGMaxImageId; ++id) n += jpgImageBusy[id] != 0;
  return n;
}

// Every test starts and ends with every codec slot free.
class JpegSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override { jpgReset(nullptr, 1); }
  void TearDown() override {
    EXPECT_EQ(0, BusyIds()) << "a test left a codec slot busy";
    jpgReset(nullptr, 1);
  }
};

// ---- Hand-made streams ----

// A small baseline stream written by byte: segments appended in order.
class StreamBuilder {
 public:
  StreamBuilder& Bytes(std::initializer_list<int> b) {
    for (int v : b) s_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  StreamBuilder& Raw(const std::vector<uint8_t>& b) {
    s_.insert(s_.end(), b.begin(), b.end());
    return *this;
  }
  StreamBuilder& Soi() { return Bytes({0xFF, 0xD8}); }
  StreamBuilder& Eoi() { return Bytes({0xFF, 0xD9}); }
  // A marker segment with its length field (2 + data bytes, or the length given).
  StreamBuilder& Segment(int marker, const std::vector<uint8_t>& data, int length = -1) {
    const int l = length < 0 ? static_cast<int>(data.size()) + 2 : length;
    Bytes({0xFF, marker, (l >> 8) & 0xFF, l & 0xFF});
    return Raw(data);
  }
  StreamBuilder& Jfif(int xDensity = 300, int yDensity = 300) {
    return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 1, static_cast<uint8_t>(xDensity >> 8),
                          static_cast<uint8_t>(xDensity), static_cast<uint8_t>(yDensity >> 8),
                          static_cast<uint8_t>(yDensity), 0, 0});
  }
  // One quantisation table of all-q values.
  StreamBuilder& Dqt(int id, int q = 1) {
    std::vector<uint8_t> d{static_cast<uint8_t>(id)};
    d.insert(d.end(), 64, static_cast<uint8_t>(q));
    return Segment(0xDB, d);
  }
  // A gray (1 component) or 4:2:0 colour frame.
  StreamBuilder& Sof(int width, int height, int components = 1, int marker = 0xC0, int precision = 8) {
    std::vector<uint8_t> d{static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
                           static_cast<uint8_t>(height),    static_cast<uint8_t>(width >> 8),
                           static_cast<uint8_t>(width),     static_cast<uint8_t>(components)};
    for (int k = 0; k < components; ++k) {
      d.push_back(static_cast<uint8_t>(k + 1));
      d.push_back(components == 3 && k == 0 ? 0x22 : 0x11);
      d.push_back(0);
    }
    return Segment(marker, d);
  }
  // The standard luminance DC (class 0) and AC (class 1) tables of ITU-T T.81 Annex K.
  StreamBuilder& StandardTables() { return Segment(0xC4, StandardDc(0)).Segment(0xC4, StandardAc(0x10)); }
  StreamBuilder& Sos(int components = 1, int ss = 0, int se = 63, int ahal = 0) {
    std::vector<uint8_t> d{static_cast<uint8_t>(components)};
    for (int k = 0; k < components; ++k) d.push_back(static_cast<uint8_t>(k + 1)), d.push_back(0x00);
    d.push_back(static_cast<uint8_t>(ss));
    d.push_back(static_cast<uint8_t>(se));
    d.push_back(static_cast<uint8_t>(ahal));
    return Segment(0xDA, d);
  }
  StreamBuilder& Dri(int interval) {
    return Segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
  }
  StreamBuilder& Rst(int n) { return Bytes({0xFF, 0xD0 + (n & 7)}); }
  std::vector<uint8_t> Take() const { return s_; }

  static std::vector<uint8_t> StandardDc(int classId) {
    std::vector<uint8_t> d{static_cast<uint8_t>(classId), 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int v = 0; v < 12; ++v) d.push_back(static_cast<uint8_t>(v));
    return d;
  }
  static std::vector<uint8_t> StandardAc(int classId) {
    static const uint8_t bits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    static const uint8_t vals[162] = {
        0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
        0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
        0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
        0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
        0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
        0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
        0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
        0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
        0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
        0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
    std::vector<uint8_t> d{static_cast<uint8_t>(classId)};
    d.insert(d.end(), bits, bits + 16);
    d.insert(d.end(), vals, vals + 162);
    return d;
  }

 private:
  std::vector<uint8_t> s_;
};

// A 16 x 16 gray stream of four flat blocks (DC difference 0, end of block) with the Annex K tables.
inline std::vector<uint8_t> TinyGrayStream() {
  return StreamBuilder()
      .Soi()
      .Jfif()
      .Dqt(0)
      .Sof(16, 16)
      .StandardTables()
      .Sos()
      .Raw({0x28, 0xA2, 0x8A})
      .Eoi()
      .Take();
}

// Loads a stream into a new slot; returns its id (0 on failure).
inline int32_t LoadIntoSlot(const std::vector<uint8_t>& s) {
  int32_t id = 0, bits = 0, width = 0, height = 0;
  PXJPGWriteJFIF(&id, s.data(), static_cast<uint32_t>(s.size()), 0, &bits, &width, &height, nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr, nullptr);
  return id;
}
