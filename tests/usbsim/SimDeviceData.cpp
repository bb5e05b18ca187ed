// The calibration samples and background READs that the personalities generate from the items.
#include "SimDeviceData.h"

#include <vector>

namespace usbsim {

namespace {

// Reads two bytes, low byte first; a pair not wholly inside the item gives 0, so columns past a
// short item become 0.
uint32_t LE(const Bytes& b, size_t i) { return i + 1 < b.size() ? uint32_t(b[i] | (b[i + 1] << 8)) : 0u; }

// Wraps around to repeat the item; the empty test also avoids a modulo by zero.
uint8_t At(const Bytes& b, uint32_t i) { return b.empty() ? uint8_t(0) : b[i % b.size()]; }

}  // namespace

bool CalibrationSamples(const Device& d, const CalibrationGeometry& g, bool color, Bytes* out) {
  auto columns = d.generators.find("calibration.columns");
  if (columns == d.generators.end()) return false;
  // With 10 lines and a width of 100, colour gives 3 rows of 300 samples; the odd line is dropped.
  const uint32_t n = color ? 3 * g.width : g.width, rows = color ? g.lines / 3 : g.lines;
  std::vector<uint32_t> samples(size_t(n) * rows);
  for (uint32_t row = 0; row < rows; ++row)
    for (uint32_t k = 0; k < n; ++k) samples[size_t(row) * n + k] = LE(columns->second, 2 * k);
  auto outliers = d.generators.find("calibration.outliers");
  // Records are 6 bytes; an incomplete last one and positions outside the raster are skipped, and
  // a later record for the same sample wins.
  if (outliers != d.generators.end())
    for (size_t i = 0; i + 6 <= outliers->second.size(); i += 6) {
      const uint32_t row = LE(outliers->second, i), k = LE(outliers->second, i + 2);
      if (row < rows && k < n) samples[size_t(row) * n + k] = LE(outliers->second, i + 4);
    }
  out->clear();
  for (uint32_t v : samples) {
    // 0x1234 is sent as 34 12, or as 12 alone.
    if (g.bytesPerSample == 2) out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
  }
  return true;
}

Bytes BackgroundRead(Device& d, uint32_t length) {
  // A missing front item is created empty here and reads as zeros; a missing rear falls back to
  // the front.
  const Bytes& front = d.generators["background.front"];
  auto rearIt = d.generators.find("background.rear");
  const Bytes& rear = rearIt != d.generators.end() ? rearIt->second : front;
  const long layout = d.Value("background.layout");
  Bytes data(length);
  if (layout == 2) {
    const uint32_t unit =
        d.Value("background.unit") > 0 ? static_cast<uint32_t>(d.Value("background.unit")) : 1;
    // Each side has its own position, so no bytes are skipped: with unit 2, eight bytes are front
    // 0-1, rear 0-1, front 2-3, rear 2-3.
    uint32_t f = 0, b = 0;
    for (uint32_t i = 0; i < length; ++i) data[i] = ((i / unit) % 2 == 0) ? At(front, f++) : At(rear, b++);
  } else if (layout == 3) {
    // An odd length gives the rear the extra byte.
    const uint32_t half = length / 2;
    for (uint32_t i = 0; i < length; ++i) data[i] = i < half ? At(front, i) : At(rear, i - half);
  } else {
    const Bytes& side = (layout == 1 && d.backgroundReads % 2 == 1) ? rear : front;
    for (uint32_t i = 0; i < length; ++i) data[i] = At(side, i);
  }
  // Counts in every layout, though only layout 1 uses the parity.
  ++d.backgroundReads;
  return data;
}

}  // namespace usbsim
