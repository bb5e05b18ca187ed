// Fuzz entry for the JPEG decoder: the first byte picks the channel sequence, the rest is the
// stream. Its header is read; a stream of at most 4 megapixels is also decoded whole and in
// 16-line strips into library buffers.
#include <cstddef>
#include <cstdint>

#include "JPGJpegLib.h"
#include "Public.h"

namespace {

constexpr int64_t kMaxPixels = 4 * 1024 * 1024;

void DecodeWhole(const uint8_t* s, uint32_t n, int32_t sequence) {
  uint8_t id = 0;
  uint8_t* image = nullptr;
  int32_t bits, width, height, line, xres, yres, status;
  jpgDecoder(&id, s, &image, n, 0, 0, sequence, &bits, &width, &height, &line, &xres, &yres, &status);
  FreeMemory(image);
  jpgReset(&id, 0);
}

void DecodeStrips(const uint8_t* s, uint32_t n, int32_t sequence, int32_t height) {
  uint8_t id = 0;
  for (int32_t y = 0; y < height; y += 16) {
    uint8_t* image = nullptr;
    int32_t bits, width, h, line, xres, yres, status = 0;
    const int32_t result =
        jpgDecoder(&id, s, &image, n, y, 16, sequence, &bits, &width, &h, &line, &xres, &yres, &status);
    FreeMemory(image);
    if (result != 0 || status != 0 || id == 0) break;
  }
  jpgReset(&id, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > UINT32_MAX) return 0;
  const int32_t sequence = data[0] % 8;
  const uint8_t* s = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  int32_t bits = 0, width = 0, height = 0, v[7], status = 0;
  const int32_t result = jpgGetJFIFImageInfo(s, n, &bits, &width, &height, &v[0], &v[1], &v[2], &v[3], &v[4],
                                             &v[5], &v[6], &status);
  if (result != 0 || width < 1 || height < 1 || static_cast<int64_t>(width) * height > kMaxPixels) return 0;
  DecodeWhole(s, n, sequence);
  DecodeStrips(s, n, sequence, height);
  return 0;
}
