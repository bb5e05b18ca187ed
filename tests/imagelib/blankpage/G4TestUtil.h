// Helpers of the G4 coding tests: code as a bit string, the encoder's and the measure's results
// for a page, and libtiff as the decoder that reads our TIFF and our bare code back.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BPG4Coder.h"
#include "BPstatistics.h"
#include "BWPages.h"
#include "Public.h"
#include "TempDir.h"

constexpr char kEofb[] = "000000000001000000000001";

// A bit string written with blanks between its codes, without them.
inline std::string Bits(const std::string& spaced) {
  std::string s;
  for (char c : spaced)
    if (c != ' ') s += c;
  return s;
}

inline std::string BitString(const uint8_t* bytes, uint64_t bits) {
  std::string s;
  s.reserve(bits);
  for (uint64_t i = 0; i < bits; ++i) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

inline BPPageRows RowsOf(const BWPage& p) {
  return BPPageRows{p.bits.data(), p.width, p.height, static_cast<size_t>(p.stride), false};
}

struct EncodedPage {
  BPG4End end = kBPG4BadPage;
  uint64_t bits = 0;
  std::vector<uint8_t> bytes;  // (bits + 7) / 8
  std::string BitText() const { return BitString(bytes.data(), bits); }
};

inline EncodedPage EncodeRows(const BPPageRows& rows, uint32_t maxBytes = 0xFFFFFF) {
  EncodedPage e;
  BPG4Code code;
  e.end = bpG4Encode(rows, maxBytes, &code);
  if (e.end != kBPG4Done) return e;
  e.bits = code.bits;
  e.bytes.assign(code.bytes, code.bytes + (code.bits + 7) / 8);
  FreeMemory(code.bytes);
  return e;
}

inline EncodedPage Encode(const BWPage& p) { return EncodeRows(RowsOf(p)); }

// The bits of a page that coding all rows of the measure counts, EOFB included.
inline uint64_t CountedBits(const BPPageRows& rows) {
  BPG4Count count{};
  if (bpG4CountBits(rows, UINT64_MAX, &count) != kBPG4Done) return 0;
  return count.rowBits + kBPG4EofbBits;
}

// SaveBWToG4Tiff on a copy of the page, as the callers use it (the image is also *ppOut).
struct SavedG4 {
  MSGOut result = 0;
  std::vector<uint8_t> out;
  uint32_t sizeBytes = 0;  // the 24-bit number of the three size bytes
};

inline SavedG4 SaveG4(const BWPage& p, uint8_t compression, int32_t xRes = 300, int32_t yRes = 300) {
  SavedG4 s;
  // Outside the library allocator, so that allocation hooks see only the encoder's blocks.
  uint8_t* image = static_cast<uint8_t*>(malloc(p.bits.size()));
  memcpy(image, p.bits.data(), p.bits.size());
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.BW.Compression = compression;
  const int32_t w = p.width, h = p.height;
  s.result = SaveBWToG4Tiff(image, &w, &h, p.stride, xRes, yRes, &ni, &image);
  s.sizeBytes = (uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16) |
                (uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8) | ni.OutImage.BW.G4SizeLowByte;
  if (s.result == 0) s.out.assign(image, image + s.sizeBytes);
  FreeMemory(image);
  return s;
}

// What libtiff reads from a G4 file: its tags and the strip (a set bit black).
struct LibtiffG4 {
  bool opened = false, decoded = false;
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 0, compression = 0, photometric = 0;
  uint64_t stripOffset = 0, stripBytes = 0;
  float xRes = 0, yRes = 0;
  std::vector<uint8_t> strip;
};

inline LibtiffG4 ReadG4File(const std::string& path) {
  LibtiffG4 r;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return r;
  r.opened = true;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bitsPerSample);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &r.compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r.xRes);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &r.yRes);
  r.stripOffset = TIFFGetStrileOffset(tif, 0);
  r.stripBytes = TIFFGetStrileByteCount(tif, 0);
  const size_t size = size_t((r.width + 7) / 8) * r.height;
  r.strip.assign(size, 0xAA);
  r.decoded = size > 0 && TIFFReadEncodedStrip(tif, 0, r.strip.data(), static_cast<tmsize_t>(size)) ==
                              static_cast<tmsize_t>(size);
  TIFFClose(tif);
  return r;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// Bare G4 data wrapped by libtiff's own writer as the raw strip of a G4 file, and read back.
inline LibtiffG4 DecodeBareWithLibtiff(const std::string& path, const std::vector<uint8_t>& code,
                                       uint32_t width, uint32_t height) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return LibtiffG4{};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  const bool ok = TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(code.data()),
                                    static_cast<tmsize_t>(code.size())) == static_cast<tmsize_t>(code.size());
  TIFFClose(tif);
  return ok ? ReadG4File(path) : LibtiffG4{};
}

// The first pixel (x, y) where the decoded strip (a set bit black) differs from the page, or an
// empty text.
inline std::string FirstDifference(const BWPage& p, const std::vector<uint8_t>& strip) {
  const size_t rowBytes = size_t(p.width + 7) / 8;
  if (strip.size() < rowBytes * p.height) return "strip too short";
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const bool black = (strip[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      if (black == p.White(x, y)) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  return "";
}
