// Helpers of the colour drop-out, keep and detection tests: records for colour pages, the swatch
// of test colours in every pixel layout, and the record fields the workers may write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "AdvColorDrop.h"
#include "AutoColor.h"
#include "GrayTestUtil.h"

// A record for a 24-bit RGB page (packed rows unless bytesPerLine is given), gray output.
inline NIDATA ColorNi(int32_t width, int32_t height, int32_t dpi = 300, int32_t bytesPerLine = 0) {
  NIDATA ni = GrayNi(4, width, height, 0, dpi);
  if (bytesPerLine) ni.InImage.BytesPerLine = bytesPerLine;
  ni.OutImage.ImageHeight = height;
  ni.OutImage.Gray.BackgroundLevel = 255;
  ni.OutImage.Gray.BackgroundColor = 255;
  return ni;
}

// The swatch: red, green, blue, black, mid gray, white, and (255, 0, 85) of hue 340, the lower
// edge of red's band with tolerance 20.
constexpr int kSwatchSize = 7;
constexpr uint8_t kSwatch[kSwatchSize][3] = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255}, {0, 0, 0},
                                             {128, 128, 128}, {255, 255, 255}, {255, 0, 85}};

// The swatch as one row of a layout: 4 RGB (3 bytes), 8 RGBX, 16 XRGB (the filler byte 0x5A).
inline std::vector<uint8_t> SwatchRow(uint8_t scanMode) {
  std::vector<uint8_t> row;
  for (const auto& c : kSwatch) {
    if (scanMode == 16) row.push_back(0x5A);
    row.insert(row.end(), c, c + 3);
    if (scanMode == 8) row.push_back(0x5A);
  }
  return row;
}

// A record for the swatch row in a layout.
inline NIDATA SwatchNi(uint8_t scanMode) {
  NIDATA ni = ColorNi(kSwatchSize, 1);
  ni.InImage.ScanMode = scanMode;
  ni.InImage.BitsPerPixel = scanMode == 4 ? 24 : 32;
  ni.InImage.BytesPerLine = kSwatchSize * (scanMode == 4 ? 3 : 4);
  return ni;
}

// The fields that a worker may write: the output size, what the dynamic threshold writes back and
// the G4 length; the background code the dynamic threshold decides.
inline void ExpectWorkerRecord(const NIDATA& before, const NIDATA& after) {
  ExpectOnlyChanged(
      before, after,
      {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight),
       GRAY_FIELD_BYTES(OutImage.BW.BytesPerLine), GRAY_FIELD_BYTES(OutImage.BW.Sensitivity),
       GRAY_FIELD_BYTES(InImage.Background), GRAY_FIELD_BYTES(OutImage.BW.G4SizeHighByte),
       GRAY_FIELD_BYTES(OutImage.BW.G4SizeMedianByte), GRAY_FIELD_BYTES(OutImage.BW.G4SizeLowByte)});
}

// The share of the marked pixels for which is(i) holds (at least 100 must be marked).
template <class Is>
double Share(const std::vector<uint8_t>& marked, Is is) {
  size_t n = 0, yes = 0;
  for (size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) ++n, yes += is(i);
  EXPECT_GT(n, 100u);
  return n ? double(yes) / double(n) : 0;
}
