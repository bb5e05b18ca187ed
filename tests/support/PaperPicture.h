// The picture printed on a simulated sheet: RGB pixels at a resolution from the paper's top left
// corner, shared by the scanner simulator (which scans it) and the tests (which compare pages
// with it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SyntheticPage.h"

// Loops over picture and page buffers that only the calling thread sees are left out of the
// ThreadSanitizer's checks, which would make scanning and comparing pages many times slower.
#if defined(__SANITIZE_THREAD__)
#define ZELK_PRIVATE_PIXELS __attribute__((no_sanitize("thread")))
#else
#define ZELK_PRIVATE_PIXELS
#endif

// Lengths on paper are in 1/1200 inch, the unit of the scanner's window.
constexpr uint32_t kPaperUnitsPerInch = 1200;
// A4, 210 x 297 mm, the default sheet.
constexpr uint32_t kA4Width1200 = 9921, kA4Length1200 = 14031;
// The resolution pictures are drawn at.
constexpr uint32_t kPictureDpi = 300;

struct PaperPicture {
  uint32_t width = 0, height = 0;  // pixels
  uint32_t dpi = kPictureDpi;
  std::vector<uint8_t> rgb;  // width x height x 3, rows packed

  ZELK_PRIVATE_PIXELS const uint8_t* At(uint32_t x, uint32_t y) const {
    return &rgb[(size_t{y} * width + x) * 3];
  }
};

// Pixels of `dpi` over a length in 1/1200 inch, to the nearest.
inline uint32_t PaperPixels(uint32_t length1200, uint32_t dpi) {
  return static_cast<uint32_t>((uint64_t{length1200} * dpi + kPaperUnitsPerInch / 2) / kPaperUnitsPerInch);
}

// The gray of a colour pixel, by the luminance weights of the scanners' own colour-to-gray
// conversion (0.2126, 0.7152, 0.0722), rounded.
ZELK_PRIVATE_PIXELS inline uint8_t PictureGray(const uint8_t* rgb) {
  return static_cast<uint8_t>((2126u * rgb[0] + 7152u * rgb[1] + 722u * rgb[2] + 5000u) / 10000u);
}

// The demo page numbered `pageNumber` on a sheet of the given size, drawn at 300 dpi.
ZELK_PRIVATE_PIXELS inline PaperPicture DemoPaperPicture(uint32_t width1200, uint32_t length1200,
                                                         uint32_t pageNumber) {
  PaperPicture p;
  p.width = PaperPixels(width1200, kPictureDpi);
  p.height = PaperPixels(length1200, kPictureDpi);
  if (p.width && p.height)
    p.rgb = MakeDemoPage(static_cast<int>(p.width), static_cast<int>(p.height), 3, pageNumber);
  else
    p.width = p.height = 0;
  return p;
}

// A test chart for comparing pages with their paper: squares of 1/4 inch, each of its own colour
// from a seed per page, none of a gray near the line-art threshold (so that a page's line art does
// not hang on rounding), drawn at 300 dpi over a sheet of the given size.
ZELK_PRIVATE_PIXELS inline PaperPicture ChartPaperPicture(uint32_t width1200, uint32_t length1200,
                                                          uint32_t pageNumber) {
  PaperPicture p;
  p.width = PaperPixels(width1200, kPictureDpi);
  p.height = PaperPixels(length1200, kPictureDpi);
  p.rgb.assign(size_t{p.width} * p.height * 3, 255);
  const uint32_t square = kPictureDpi / 4, across = (p.width + square - 1) / square;
  const uint32_t down = (p.height + square - 1) / square;
  PageRandom rnd(pageNumber * 7919u + 17u);
  std::vector<uint8_t> colours(size_t{across} * down * 3);
  for (size_t i = 0; i < colours.size(); i += 3) {
    do {
      for (int c = 0; c < 3; ++c) colours[i + c] = static_cast<uint8_t>(rnd.Below(256));
    } while (PictureGray(&colours[i]) > 128 - 24 && PictureGray(&colours[i]) < 128 + 24);
  }
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* c = &colours[(size_t{y / square} * across + x / square) * 3];
      std::copy(c, c + 3, &p.rgb[(size_t{y} * p.width + x) * 3]);
    }
  return p;
}
