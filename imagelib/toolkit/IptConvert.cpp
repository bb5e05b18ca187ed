// The general toolkit's pixel-format converters: colour layouts and gray, 1-bit and 8-bit.
#include "IptConvert.h"

#include <cstring>

#include "IptCommon.h"

namespace {

// Where a converter writes: the source itself (no slot, or the slot holding the source), the
// slot's buffer, or a new block of count x bytes stored in the slot. False, with the slot left
// null, when a new block cannot be had.
bool OutputOf(uint8_t* source, uint8_t** ppOut, uint64_t count, uint32_t bytes, bool clear, uint8_t** out) {
  if (!ppOut) {
    *out = source;
  } else if (*ppOut) {
    *out = *ppOut;
  } else {
    uint8_t* block = static_cast<uint8_t*>(IptAllocate(count, bytes, clear));
    if (!block) return false;
    *ppOut = block;
    *out = block;
  }
  return true;
}

// Runs convert(source, out, pixels, inPlace) into the output the slot chooses, a pixel of the
// output being outBytes wide.
template <typename Convert>
int32_t ConvertInto(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut, uint32_t outBytes,
                    bool clear, Convert convert) {
  const uint64_t pixels = IptPixelCount(width, height);
  uint8_t* out = nullptr;
  if (!OutputOf(source, ppOut, pixels, outBytes, clear, &out)) return ERR_LOWMEMORY;
  if (pixels) convert(source, out, static_cast<size_t>(pixels), out == source);
  return 0;
}

// Narrowing converters run from the first pixel on: in place the write position never passes
// the read position. Each pixel is read whole before it is written.
template <int SourceBytes, int Red>
void ToGray(const uint8_t* s, uint8_t* d, size_t n, bool) {
  for (size_t i = 0; i < n; ++i, s += SourceBytes) d[i] = IptGrayOf(s[Red], s[Red + 1], s[Red + 2]);
}

template <int Red>
void FourToThree(const uint8_t* s, uint8_t* d, size_t n, bool) {
  for (size_t i = 0; i < n; ++i, s += 4, d += 3) {
    const uint8_t r = s[Red], g = s[Red + 1], b = s[Red + 2];
    d[0] = r;
    d[1] = g;
    d[2] = b;
  }
}

// Widening runs from the last pixel back, so that in place the four-byte output never covers
// three-byte input not yet read. The pad byte is written (0) only in place.
template <int Red>
void ThreeToFour(const uint8_t* s, uint8_t* d, size_t n, bool inPlace) {
  constexpr int kPad = Red == 0 ? 3 : 0;
  for (size_t i = n; i-- > 0;) {
    const uint8_t* p = s + 3 * i;
    const uint8_t r = p[0], g = p[1], b = p[2];
    uint8_t* q = d + 4 * i;
    if (inPlace) q[kPad] = 0;
    q[Red] = r;
    q[Red + 1] = g;
    q[Red + 2] = b;
  }
}

// Moves the colour bytes of four-byte pixels from offset FromRed to the other layout, the pad
// byte with them.
template <int FromRed>
void SwapLayout(const uint8_t* s, uint8_t* d, size_t n, bool) {
  constexpr int kFromPad = FromRed == 0 ? 3 : 0, kToRed = 1 - FromRed, kToPad = 3 - kFromPad;
  for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
    const uint8_t r = s[FromRed], g = s[FromRed + 1], b = s[FromRed + 2], pad = s[kFromPad];
    d[kToRed] = r;
    d[kToRed + 1] = g;
    d[kToRed + 2] = b;
    d[kToPad] = pad;
  }
}

// ---- 1-bit rows ----

int32_t BitRowBytes(int32_t width) { return static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8); }

// Unpacks one row from its right end: the pixels of a byte are written only after the byte was
// read, so in place (rows growing over the 1-bit data) nothing unread is overwritten.
void UnpackRowFromRight(const uint8_t* s, uint8_t* d, int32_t width, uint8_t setValue) {
  const uint8_t clearValue = static_cast<uint8_t>(~setValue);
  for (int32_t byte = (width - 1) >> 3; byte >= 0; --byte) {
    const uint32_t v = s[byte];
    const int32_t first = byte << 3;
    const int32_t last = width - first < 8 ? width - first - 1 : 7;
    for (int32_t k = last; k >= 0; --k) d[first + k] = (v >> (7 - k)) & 1u ? setValue : clearValue;
  }
}

void UnpackRow(const uint8_t* s, uint8_t* d, int32_t width, uint8_t setValue) {
  const uint8_t clearValue = static_cast<uint8_t>(~setValue);
  for (int32_t x = 0; x < width; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1u ? setValue : clearValue;
}

}  // namespace

int32_t iptRGB2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 1, false, ToGray<3, 0>);
}

int32_t iptXRGB2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 1, false, ToGray<4, 1>);
}

int32_t iptRGBX2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 1, false, ToGray<4, 0>);
}

int32_t iptRGB2XRGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 4, true, ThreeToFour<1>);
}

int32_t iptRGB2RGBX(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 4, true, ThreeToFour<0>);
}

int32_t iptXRGB2RGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 3, false, FourToThree<1>);
}

int32_t iptXRGB2RGBX(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 4, false, SwapLayout<1>);
}

int32_t iptRGBX2RGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 3, false, FourToThree<0>);
}

int32_t iptRGBX2XRGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut) {
  return ConvertInto(source, width, height, ppOut, 4, false, SwapLayout<0>);
}

int32_t iptUnpackBits(uint8_t* source, int32_t width, int32_t height, int32_t sourceBytesPerLine,
                      int32_t polarity, uint8_t** ppOut) {
  uint8_t* out = nullptr;
  if (!OutputOf(source, ppOut, IptPixelCount(width, height), 1, false, &out)) return ERR_LOWMEMORY;
  if (!IptPixelCount(width, height)) return 0;
  const uint8_t setValue = polarity ? 255 : 0;
  if (out != source) {
    for (int32_t y = 0; y < height; ++y)
      UnpackRow(source + static_cast<size_t>(y) * sourceBytesPerLine, out + static_cast<size_t>(y) * width,
                width, setValue);
    return 0;
  }
  // In place: from the last row up and from the right end, so that the growing 8-bit rows cover
  // only consumed bits. Rows that lie further apart than a row of output would be overtaken by
  // the rows below them: they are first packed together (moving only towards the start).
  int32_t stride = sourceBytesPerLine;
  if (stride > width) {
    const int32_t packed = BitRowBytes(width);
    for (int32_t y = 1; y < height; ++y)
      memmove(source + static_cast<size_t>(y) * packed, source + static_cast<size_t>(y) * stride, packed);
    stride = packed;
  }
  for (int32_t y = height - 1; y >= 0; --y)
    UnpackRowFromRight(source + static_cast<size_t>(y) * stride, source + static_cast<size_t>(y) * width,
                       width, setValue);
  return 0;
}

int32_t iptPackBits(uint8_t* source, int32_t width, int32_t height, int32_t polarity, uint8_t** ppOut) {
  const int32_t rowBytes = width > 0 ? BitRowBytes(width) : 0;
  uint8_t* out = nullptr;
  if (!OutputOf(source, ppOut, IptPixelCount(rowBytes, height), 1, false, &out)) return ERR_LOWMEMORY;
  if (!IptPixelCount(width, height)) return 0;
  const uint8_t flip = polarity ? 0 : 0xFF;
  // Top down and left to right, in place as well: a byte is written only after its eight pixels
  // were read, and it lies at or before the first of them.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = source + static_cast<size_t>(y) * width;
    uint8_t* d = out + static_cast<size_t>(y) * rowBytes;
    for (int32_t byte = 0; byte < rowBytes; ++byte) {
      const uint8_t* pixels = s + byte * 8;
      const int32_t count = width - byte * 8 < 8 ? width - byte * 8 : 8;
      uint32_t v = 0;
      for (int32_t k = 0; k < count; ++k) v |= pixels[k] & (0x80u >> k);
      d[byte] = static_cast<uint8_t>(v ^ flip);
    }
  }
  return 0;
}
