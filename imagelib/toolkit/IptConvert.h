// The general toolkit's pixel-format converters: between 8-bit gray and the three colour layouts
// (R, G, B; R, G, B, pad; pad, R, G, B), and between 1-bit and 8-bit images.
//
// Every converter takes, last, the output slot, the address of the caller's output pointer:
//   - null: the result replaces the source in its own buffer (which must hold the larger of the
//     two images);
//   - holding null: a new buffer of the output size from AllocMemory is stored there (the caller
//     releases it with FreeMemory);
//   - holding a buffer: the result is written there; the source buffer itself means in place.
// They return 0, or -4001 when a new buffer cannot be had (the slot stays null, the source as it
// was). A width or height of 0 converts nothing.
#pragma once

#include <cstdint>

// Colour to gray: (10 R + 19 G + 3 B) >> 5. A buffer they allocate is not cleared.
int32_t iptRGB2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptXRGB2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptRGBX2Gray(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);

// Three bytes to four. In place the pad byte becomes 0; into another buffer it is not written
// (0 in a buffer they allocate, which is cleared; as it was in the caller's).
int32_t iptRGB2XRGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptRGB2RGBX(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);

// Four bytes to three, and the two four-byte layouts into each other (the pad byte moves with
// its pixel). A buffer they allocate is not cleared.
int32_t iptXRGB2RGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptXRGB2RGBX(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptRGBX2RGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);
int32_t iptRGBX2XRGB(uint8_t* source, int32_t width, int32_t height, uint8_t** ppOut);

// 1-bit rows (sourceBytesPerLine apart, most significant bit first) to width x height bytes of 0
// and 255: with polarity non-zero a set bit gives 255, with polarity 0 it gives 0. In place the
// buffer must hold width x height bytes.
int32_t iptUnpackBits(uint8_t* source, int32_t width, int32_t height, int32_t sourceBytesPerLine,
                      int32_t polarity, uint8_t** ppOut);

// Bytes of 0 and 255 (rows of width) to 1-bit rows of (width + 7) / 8 bytes: bit 7 - k of a byte
// is bit 7 - k of the k-th of its eight pixels. Polarity 0 inverts the bytes, so that the unused
// low bits of a partial last byte read 1.
int32_t iptPackBits(uint8_t* source, int32_t width, int32_t height, int32_t polarity, uint8_t** ppOut);
