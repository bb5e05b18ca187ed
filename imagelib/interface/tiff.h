// Uncompressed single-strip TIFF files: the writer of the debug dumps, a reader, and the
// byte-order helpers that go with them.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// The directory of a written file: header (8), 11 entries, next-offset, two resolutions and the
// bits-per-sample triple; the pixels start at byte 168.
constexpr uint32_t kTiffDataOffset = 168;

// Writes height rows of width pixels from data (rows bytesPerLine apart) as bits 1, 8 or 24 with
// samplesPerPixel 1 or 3. Returns 0 (also when the file cannot be opened: a line is logged),
// -4003 for a missing image or size, -4002 for another depth or sample count.
int32_t tiffWriteImage(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine, int32_t bits,
                       int32_t samplesPerPixel, int32_t xRes, int32_t yRes, const char* path);
// The same for an image given as a table of row pointers.
int32_t tiffWriteRowImage(const uint8_t* const* rows, int32_t width, int32_t height, int32_t bits,
                          int32_t samplesPerPixel, int32_t xRes, int32_t yRes, const char* path);
// kind 1 = 1-bit, 2 = 8-bit gray, 4 = 24-bit RGB with one resolution for both directions; another
// kind gives -4003 without writing.
int32_t tiffWriteImageByMode(const uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine,
                             int32_t kind, int32_t resolution, const char* path);
int32_t tiffWriteRowImageByMode(const uint8_t* const* rows, int32_t width, int32_t height, int32_t kind,
                                int32_t resolution, const char* path);
// Reads an uncompressed single-strip file ("II" or "MM"): fills the size, depth and resolution
// fields of pNi and returns the pixel rows (library allocator), or null.
uint8_t* tiffReadImage(const char* path, NIDATA* pNi);

// Byte-order helpers.
int32_t IsBigEndianHost();
int32_t IsLittleEndianHost();
int32_t tiffHostNeedsSwap();
// Reverses the order of the first n bytes of buf in place.
void tiffReverseBytes(uint8_t* buf, uint16_t n);
int32_t tiffByteOrderNone();
void tiffByteOrderInit();
