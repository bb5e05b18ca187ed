// The general toolkit's quarter turns.
#include "IptRotate.h"

#include <cstddef>
#include <cstring>

#include "IptCommon.h"

namespace {

// Builds a turned copy of a packed image and converts its colour mode on the way. The three entry
// points differ only in the Turn they hand to Rotate, which has LoopOf pick the TurnPixels
// instance for the mode pair, so the mode is not tested again for each pixel. TurnPixels fills the
// result in order and reads the source with a signed step, calling ConvertPixel on each pixel.
// Rotate then decides where the result lands: in the caller's buffer, in a new image, or in a
// temporary copied back over the source. Modes are checked before anything is allocated or
// written.
enum class Turn { kCounterClockwise, kHalf, kClockwise };

constexpr int BytesOf(int32_t mode) { return mode == kIptGray ? 1 : mode == kIptRGB ? 3 : 4; }
// Green and blue follow red in each colour layout, so this one offset places all three.
constexpr int RedOf(int32_t mode) { return mode == kIptXRGB ? 1 : 0; }

// One pixel from mode From to mode To.
template <int32_t From, int32_t To>
inline void ConvertPixel(const uint8_t* s, uint8_t* d) {
  constexpr int kFromRed = RedOf(From), kToRed = RedOf(To);
  if constexpr (From == kIptGray) {
    d[0] = s[0];
  } else if constexpr (To == kIptGray) {
    d[0] = IptGrayOf(s[kFromRed], s[kFromRed + 1], s[kFromRed + 2]);
  } else {
    const uint8_t r = s[kFromRed], g = s[kFromRed + 1], b = s[kFromRed + 2];
    d[kToRed] = r;
    d[kToRed + 1] = g;
    d[kToRed + 2] = b;
    // A three-byte source has no pad to carry, hence the 0; from RGBX to XRGB, s[3] moves to d[0].
    if constexpr (BytesOf(To) == 4)
      d[To == kIptRGBX ? 3 : 0] = From == kIptRGB ? 0 : s[From == kIptRGBX ? 3 : 0];
  }
}

// Writes the turned image into out, row by row of the result: each result row walks one source
// column or row from its first pixel with a fixed step.
template <int32_t From, int32_t To>
void TurnPixels(const uint8_t* source, size_t w, size_t h, Turn turn, uint8_t* out) {
  constexpr ptrdiff_t kFrom = BytesOf(From), kTo = BytesOf(To);
  const bool quarter = turn != Turn::kHalf;
  const size_t rows = quarter ? w : h, columns = quarter ? h : w;
  const ptrdiff_t width = static_cast<ptrdiff_t>(w);
  for (size_t r = 0; r < rows; ++r) {
    // For a source 3 wide and 2 high, numbered 0 1 2 / 3 4 5, result row 0 is 2 5
    // counter-clockwise (first 2, step 3), 5 4 3 for the half turn (first 5, step -1) and 3 0
    // clockwise (first 3, step -3).
    ptrdiff_t first, step;  // in source pixels
    switch (turn) {
      case Turn::kCounterClockwise:  // result row r is source column w - 1 - r, top to bottom
        first = width - 1 - static_cast<ptrdiff_t>(r);
        step = width;
        break;
      case Turn::kHalf:  // the source pixels in reverse order
        first = (static_cast<ptrdiff_t>(h) - 1 - static_cast<ptrdiff_t>(r)) * width + width - 1;
        step = -1;
        break;
      default:  // result row r is source column r, bottom to top
        first = (static_cast<ptrdiff_t>(h) - 1) * width + static_cast<ptrdiff_t>(r);
        step = -width;
        break;
    }
    const uint8_t* s = source + first * kFrom;
    uint8_t* d = out + r * columns * kTo;
    for (size_t c = 0; c < columns; ++c, s += step * kFrom, d += kTo) ConvertPixel<From, To>(s, d);
  }
}

using TurnFunction = void (*)(const uint8_t*, size_t, size_t, Turn, uint8_t*);

// The default case stands for XRGB, so LoopOf must have refused unknown modes before calling this.
template <int32_t From>
TurnFunction ToMode(int32_t to) {
  switch (to) {
    case kIptGray:
      return &TurnPixels<From, kIptGray>;
    case kIptRGB:
      return &TurnPixels<From, kIptRGB>;
    case kIptRGBX:
      return &TurnPixels<From, kIptRGBX>;
    default:
      return &TurnPixels<From, kIptXRGB>;
  }
}

// The loop of a mode pair; null for a pair that is refused.
TurnFunction LoopOf(int32_t from, int32_t to) {
  // Only the success of the two lookups counts here; the layout they fill in is not used.
  IptLayout layout;
  if (!IptLayoutOf(from, &layout) || !IptLayoutOf(to, &layout)) return nullptr;
  switch (from) {
    case kIptGray:
      return to == kIptGray ? &TurnPixels<kIptGray, kIptGray> : nullptr;
    case kIptRGB:
      return ToMode<kIptRGB>(to);
    case kIptRGBX:
      return ToMode<kIptRGBX>(to);
    default:
      return ToMode<kIptXRGB>(to);
  }
}

int32_t Rotate(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
               uint8_t** ppOut, Turn turn) {
  const TurnFunction loop = LoopOf(sourceMode, destMode);
  if (!loop) return ERR_BADVALUE;
  // In place the result goes back into memory sized for the source mode: RGB to RGBX would need 4
  // bytes per pixel where there are 3. Pairs of equal size, such as RGBX to XRGB, are refused as
  // well.
  if (!ppOut && sourceMode != destMode) return ERR_BADVALUE;
  const uint64_t pixels = IptPixelCount(width, height);
  const uint32_t bytes = static_cast<uint32_t>(BytesOf(destMode));
  // With a pixel count of 0 both sides are passed as 0, so the loop touches neither image.
  if (ppOut && *ppOut) {
    loop(source, static_cast<size_t>(pixels ? width : 0), static_cast<size_t>(pixels ? height : 0), turn,
         *ppOut);
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(IptAllocate(pixels, bytes, false));
  if (!out) return ERR_LOWMEMORY;
  loop(source, static_cast<size_t>(pixels ? width : 0), static_cast<size_t>(pixels ? height : 0), turn, out);
  if (ppOut) {
    *ppOut = out;
  } else {
    // A quarter turn swaps the sides but keeps the byte total, so the result fits the source
    // exactly. Turning directly within the source would overwrite pixels that are still to be
    // read.
    memcpy(source, out, static_cast<size_t>(pixels) * bytes);
    FreeMemory(out);
  }
  return 0;
}

}  // namespace

int32_t iptRotate90CCW(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                       uint8_t** ppOut) {
  return Rotate(source, width, height, sourceMode, destMode, ppOut, Turn::kCounterClockwise);
}

int32_t iptRotate180(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                     uint8_t** ppOut) {
  return Rotate(source, width, height, sourceMode, destMode, ppOut, Turn::kHalf);
}

int32_t iptRotate90CW(uint8_t* source, int32_t width, int32_t height, int32_t sourceMode, int32_t destMode,
                      uint8_t** ppOut) {
  return Rotate(source, width, height, sourceMode, destMode, ppOut, Turn::kClockwise);
}
