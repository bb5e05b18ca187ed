// The output image makers of the multi-document crop and deskew: a document straightened out of
// the page (bilinear, in 1/2048 pixel), a turned canvas resampled where the page reaches, an
// upright crop, and a document's tilted rectangle copied onto a page-size canvas. None allocates;
// the caller's buffer holds the output. All return 0.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// Fills the (end_x - str_x) x (end_y - str_y) output with the page resampled along the turned
// frame of angle (radians): output (x, y) of the frame is the page point (x cos a - y sin a,
// x sin a + y cos a). A point whose four neighbours are not all on the page gets the fill. The
// page's layout is InImage.ScanMode's; OutImage.OutMode (set to ScanMode when 0) gives the colour
// output's layout: 4 R, G, B; 8 R, G, B, 0; 16 0, R, G, B (another OutMode writes nothing).
// channels 1 is gray output from the page's first channel, 3 colour; a 4-byte page is always
// colour. count and index are not read.
int32_t MCDDeskew(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t str_x, int32_t str_y,
                  int32_t end_x, int32_t end_y, int32_t count, double angle, uint8_t* output, int32_t index,
                  int32_t channels, uint8_t back_R, uint8_t back_G, uint8_t back_B, uint8_t back_gray_out,
                  NIDATA* pNi);
// As MCDDeskew over a (x1 - x0) x (y1 - y0) canvas whose pixel (i, k) is the frame point
// (x0 + offX + i, y0 + offY + k); a pixel whose page point is not on the page is left as it is.
int32_t MCDDeskewOnly(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1, double angle, uint8_t* output, int32_t channels, int32_t offX, int32_t offY,
                      NIDATA* pNi);
// Copies the page's rectangle x0 <= x < x1, y0 <= y < y1 of bytesPerPixel-byte pixels into the
// output, rows packed. Nothing for an empty rectangle; what lies off the page is not read (its
// output bytes stay). count and index are not read.
int32_t MCDCropOnly(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, int32_t count, uint8_t* output, int32_t index, int32_t bytesPerPixel);
// Copies a document's tilted rectangle onto the page-size canvas at the same places: for each
// sample (i, j) of x0 <= i < x1 - 1, y0 <= j < y1 - 1 the page point (i cos a - j sin a,
// i sin a + j cos a), when on the page, brings its 2 x 2 block of pixels (those on the page).
// count and index are not read.
int32_t MCDChangeBackground(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, int32_t count, double angle, uint8_t* canvas, int32_t index,
                            int32_t bytesPerPixel);

// ---- The resampler under MCDDeskew and MCDDeskewOnly ----

// One resampling call: the page, its layout, the output's layout and the turn in 1/2048 pixel.
struct McdResampling {
  const uint8_t* src;
  int32_t xsize, ysize;
  int32_t srcBytes;       // the page's bytes per pixel
  int32_t srcChannel[3];  // the page's colour bytes (gray: the first alone)
  int32_t outBytes;       // 1 gray, 3 or 4 colour
  int32_t outFirst;       // the byte of the first colour channel in an output pixel
  int64_t kc, ks;         // trunc(2048 cos a), trunc(2048 sin a)
  bool fill;              // fill what the page does not reach (else leave it)
  uint8_t fillPixel[4];
};
// Sets the layouts and the fill from pNi and the makers' arguments; false when the page's or the
// output's layout is unknown (nothing is then written).
bool McdPrepareResampling(McdResampling* r, const uint8_t* src, int32_t xsize, int32_t ysize, double angle,
                          int32_t channels, const uint8_t fill[4], bool fillOutside, NIDATA* pNi);
// Resamples the w x h output whose pixel (i, k) is the frame point (frameX + i, frameY + k).
void McdResampleRect(const McdResampling& r, int64_t frameX, int64_t frameY, int32_t w, int32_t h,
                     uint8_t* out);
