// Fuzz entry for the JPEG decoder: the first byte picks the channel sequence, the rest is the
// stream. Its header is read; a stream of at most 4 megapixels is also decoded whole, by the plain
// C kernels and by the vector ones, which must give the same result, status and lines, and in
// 16-line strips into library buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "JPGJpegLib.h"
#include "JPGKernels.h"
#include "Public.h"

namespace {

constexpr int64_t kMaxPixels = 4 * 1024 * 1024;

struct Whole {
  int32_t result, status;
  std::vector<uint8_t> lines;
};

// The whole image into a buffer of the caller's (every byte set beforehand, so that bytes the
// decoder leaves, like the fourth of a 32-bit pixel, compare equal).
Whole DecodeWhole(const uint8_t* s, uint32_t n, int32_t sequence, size_t bytes, const JPGKernels& kernels) {
  jpgUseKernels(&kernels);
  Whole w{0, 0, std::vector<uint8_t>(bytes, 0xA5)};
  uint8_t id = 0;
  uint8_t* image = w.lines.data();
  int32_t bits, width, height, line, xres, yres;
  w.result =
      jpgDecoder(&id, s, &image, n, 0, 0, sequence, &bits, &width, &height, &line, &xres, &yres, &w.status);
  jpgReset(&id, 0);
  jpgUseKernels(nullptr);
  return w;
}

void DecodeBothWays(const uint8_t* s, uint32_t n, int32_t sequence, int32_t components, int32_t width,
                    int32_t height) {
  const bool wide = components > 1 && (sequence == 2 || sequence == 4 || sequence == 5);
  const int64_t line = ((components == 1 ? 8 : wide ? 32 : 24) * static_cast<int64_t>(width) + 7) / 8;
  const size_t bytes = static_cast<size_t>(line * height);
  const Whole plain = DecodeWhole(s, n, sequence, bytes, jpgScalarKernels());
  const JPGKernels* vector = jpgVectorKernels();
  if (!vector) return;
  const Whole fast = DecodeWhole(s, n, sequence, bytes, *vector);
  if (plain.result != fast.result || plain.status != fast.status || plain.lines != fast.lines) abort();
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
  DecodeBothWays(s, n, sequence, bits / 8, width, height);
  DecodeStrips(s, n, sequence, height);
  return 0;
}
