// The general image toolkit's colour modes, gray weights, results and buffer helpers, shared by
// its converters, resizers, masks and histogram picture.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"
#include "Public.h"

// Colour modes: the scan-mode codes of the library. Rows are packed (width x bytes per pixel),
// top row first.
constexpr int32_t kIptGray = 2;   // one gray byte
constexpr int32_t kIptRGB = 4;    // R, G, B
constexpr int32_t kIptRGBX = 8;   // R, G, B, pad
constexpr int32_t kIptXRGB = 16;  // pad, R, G, B

// How the bytes of one pixel of a colour mode lie.
struct IptLayout {
  int32_t bytes;  // bytes per pixel: 1, 3 or 4
  int32_t red;    // offset of R (G and B follow); 0 for gray
};

// The layout of one of the four modes; false for any other code.
inline bool IptLayoutOf(int32_t mode, IptLayout* layout) {
  switch (mode) {
    case kIptGray:
      *layout = {1, 0};
      return true;
    case kIptRGB:
      *layout = {3, 0};
      return true;
    case kIptRGBX:
      *layout = {4, 0};
      return true;
    case kIptXRGB:
      *layout = {4, 1};
      return true;
    default:
      return false;
  }
}

// The toolkit's gray value: the weights total 32, so white stays 255.
inline uint8_t IptGrayOf(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((10 * r + 19 * g + 3 * b) >> 5);
}

// Pixels of a width x height image, 0 when a side is not positive.
inline uint64_t IptPixelCount(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height) : 0;
}

// count elements of elementBytes from AllocMemory (cleared when asked); null when the size does
// not fit the allocator's 32-bit size or memory is exhausted.
inline void* IptAllocate(uint64_t count, uint32_t elementBytes, bool clear) {
  if (count > UINT32_MAX) return nullptr;
  const uint64_t bytes = count * elementBytes;
  if (bytes > UINT32_MAX) return nullptr;
  return AllocMemory(nullptr, static_cast<uint32_t>(bytes), clear ? kPXAllocZero : 0);
}

// A block of the toolkit's own for one call, released on every path out of it.
class IptScratch {
 public:
  IptScratch() = default;
  ~IptScratch() { FreeMemory(block_); }
  IptScratch(const IptScratch&) = delete;
  IptScratch& operator=(const IptScratch&) = delete;

  // count elements of T; false when the block cannot be had.
  template <typename T>
  bool Allocate(uint64_t count, bool clear, T** out) {
    *out = static_cast<T*>(AllocateBytes(count, sizeof(T), clear));
    return *out != nullptr;
  }
  void* AllocateBytes(uint64_t count, uint32_t elementBytes, bool clear) {
    block_ = IptAllocate(count, elementBytes, clear);
    return block_;
  }
  // Hands the block to the caller: it is no longer released here.
  void Keep() { block_ = nullptr; }

 private:
  void* block_ = nullptr;
};
