// The document mode of the gray output: a page to 8-bit gray with its highlight and shadow points
// picked from the histogram, stretched between them and shaped by a fixed S-shaped base curve.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// The fixed base curve that every tone table of the document mode ends in.
extern const uint8_t kGrayDocBaseCurve[256];

// The points that GrayDocument picks from a page's histogram.
struct GrayDocPoints {
  int32_t H = 0;      // highlight candidate: the level where the downward count reaches 1 %
  int32_t M = 0;      // mean gray value
  int32_t L1 = 0;     // where the upward count reaches 1 % (H when it does not below H)
  int32_t S = 0;      // first level from 1 up whose count passes 0.5 % (0: none)
  bool dark = false;  // an almost uniformly dark page: the output is black
  int32_t Highlight = 0, Shadow = 0;
};

// The points of a histogram of n pixels whose values add up to sum. percent: the share of the
// targets in hundredths of a percent (0 means 100); backgroundLevel: the upper limit of the
// highlight (0: 230).
GrayDocPoints GrayDocumentPoints(const uint32_t* hist, uint64_t sum, uint64_t n, uint16_t percent,
                                 uint8_t backgroundLevel);

// Turns the page that pNi->InImage describes (8-bit gray, or colour of 3 bytes a pixel for
// ScanMode 4 and 4 bytes otherwise, XRGB when ScanMode has 0x10; read as one packed run of Pixel x
// Line pixels) into Pixel x Line gray bytes in dst (dst may be src for 8-bit input). Colour is
// reduced by OutImage.Gray.ColorFilter (0 the 3:6:1 luma, 1 byte 0, 2 byte 1, 3 and above byte
// 2). Brightness, Contrast and gamma go to BuildToneTable (100: no change). Writes
// OutImage.ImageWidth and ImageHeight. Returns 0, or -4001 when the gray copy of a colour page
// cannot be had (dst and the record untouched).
int32_t GrayDocument(const uint8_t* src, uint8_t* dst, NIDATA* pNi, uint16_t percent, int32_t Brightness,
                     int32_t Contrast, uint16_t gamma);

// The bytes a pixel that GrayDocument reads from the page the record describes: 1 for gray, 3
// for ScanMode 4, else 4.
int32_t GrayDocumentPixelBytes(const NIDATA* pNi);

// The photo mode's tone step: PhotoGray (0 done, 1 out of memory), or the stand-in that a test
// installs with SetGrayPhotoToneSeam (null restores PhotoGray).
typedef int32_t (*GrayPhotoToneFn)(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
int32_t GrayPhotoTone(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);
void SetGrayPhotoToneSeam(GrayPhotoToneFn fn);
