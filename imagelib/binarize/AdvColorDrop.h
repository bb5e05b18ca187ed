// Colour drop-out and keep: the pixel routines that turn a colour page into gray or 1-bit output
// while removing one ink colour (drop-out) or keeping only one (keep), the integer HSV rule they
// and the colour detection share, and the two workers behind AdvColorDrop and AdvColorKeep.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// Hue in degrees 0-360 (360 is not folded to 0), saturation and value in percent.
struct DropHsv {
  int32_t H, S, V;
};
// The integer HSV rule: seven cases in a fixed order, every quotient rounded down; gray pixels
// (black included) have H = 0 and S = 0.
DropHsv DropPixelHsv(uint8_t r, uint8_t g, uint8_t b);

// The hue band of a drop colour of hue Hd with tolerance t. A band below 0 is moved up by 360,
// and so is every hue below t; the test is not a circular distance.
struct DropBand {
  int32_t lo, hi, t;
  bool Holds(int32_t H) const {
    const int32_t h = H < t ? H + 360 : H;
    return lo <= h && h <= hi;
  }
};
DropBand DropHueBand(int32_t Hd, int32_t t);

// The pixel routines. Source: 3-byte pixels for InImage.BitsPerPixel 24, else 4-byte pixels
// (colour in bytes 1-3 when ScanMode has 0x10), rows InImage.BytesPerLine apart;
// OutImage.ImageHeight rows. Gray: InImage.Pixel bytes a row into dst, by the Gray group; returns
// 0. BW: OutImage.BW.BytesPerLine bytes a row packed from a working image, by the BW group;
// returns 0, or -4001 with dst untouched when the working image cannot be had. Mode (ColorFilter)
// 0 plain, 1-3 channel drop-out (any value other than 0, 1, 2, 4 acts as 3), 4 custom colour.
int32_t DropOutGray(const uint8_t* src, uint8_t* dst, NIDATA* pNi);
int32_t KeepOnGray(const uint8_t* src, uint8_t* dst, NIDATA* pNi);
int32_t DropOutBW(const uint8_t* src, uint8_t* dst, NIDATA* pNi);
int32_t KeepOnBW(const uint8_t* src, uint8_t* dst, NIDATA* pNi);

// The workers. OutMode bit 1 (tested first): gray page by the gray routine (Gray.AdvDrop 1) or
// Color2Gray; the drop-out worker then enhances it by Gray.Method (0 GrayDocument, 1 PhotoGray,
// failing with -4005 and status 0). Else bit 0: BW.ThresholdMode 1 the dynamic path (gray working
// image, GrayDocument, DynamicThreshold; the keep worker codes a finished page as G4 when
// BW.Compression is 1 or 2, replacing *ppDst), any other the BW routine. Neither bit: 0, nothing
// written. Every record field rewritten for a nested call is restored on every path. A missing
// output buffer or memory shortage: -4001 with status -1012; any other result leaves status 0.
// pStatus may be null.
int32_t DoAdvColorDrop(const uint8_t* src, uint8_t* dst, NIDATA* pNi, int32_t* pStatus);
int32_t DoAdvColorKeep(const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t* pStatus);
