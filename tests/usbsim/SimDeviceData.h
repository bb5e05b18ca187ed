// Device data that both personalities generate from the device's items: the calibration samples
// of "calibration.columns" and "calibration.outliers", and the background raster READs of
// "background.front"/"background.rear" in the layout of "background.layout".
#pragma once

#include <cstdint>

#include "SimDevice.h"

namespace usbsim {

// The calibration geometry each personality reads from its own form of the information.
struct CalibrationGeometry {
  uint32_t width;
  uint32_t bytesPerSample;  // 2, else 1
  uint32_t lines;
};

// The samples of a gray (L rows of W) or colour (L / 3 rows of 3W) calibration READ: each the
// column's value unless an outlier record (row, position, value) replaces it; 2-byte samples low
// byte first, 1-byte samples the high byte. False without "calibration.columns".
bool CalibrationSamples(const Device& d, const CalibrationGeometry& g, bool color, Bytes* out);

// One background READ of `length` bytes: layout 0 the front; 1 the front and the rear in turn;
// 2 both interleaved in units of "background.unit" bytes; 3 the front, then the rear, each half of
// the length. Each side's item is repeated to the length it fills.
Bytes BackgroundRead(Device& d, uint32_t length);

}  // namespace usbsim
