// The fast paths of the format, gamma and layout stage kinds: exact scalar forms of their
// arithmetic and SSE2 and AVX2 kernels. Every function gives the bytes of the reference code in
// CImageProcessFormat.cpp; a vector kernel does the leading part of a run that it can read safely
// and returns how much it did, the caller finishing the rest.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "CImageProcess.h"

// (sum of weighted samples) / 10000 for any 32-bit sum, by multiply and shift: the quotient the
// reference code's division gives.
inline uint32_t DivideBy10000(uint32_t sum) {
  return static_cast<uint32_t>((uint64_t{sum} * 0xD1B71759u) >> 45);
}

// True when the vector kernels can take the weights: each one 0 to 32767, so that a pixel's sum
// stays below 2^25 and fits the 16-bit multiplies.
bool GrayWeightsFitVectors(const CImageProcess_ColorToGrayPrivate& g);

// Gray bytes of RGB pixels under weights that fit the vectors; `twice` writes each byte twice.
// Return the pixels done (a multiple of 16; the last pixels are left to the caller, since the
// kernels read a few bytes ahead).
uint32_t GrayPixelsSse2(const uint8_t* rgb, uint32_t pixels, const CImageProcess_ColorToGrayPrivate& g,
                        uint8_t* out, bool twice);
uint32_t GrayPixelsAvx2(const uint8_t* rgb, uint32_t pixels, const CImageProcess_ColorToGrayPrivate& g,
                        uint8_t* out, bool twice);

// Stores the 16 gray bytes of pixels `done` to `done` + 15, each twice in a row when `twice` is
// set. Static: the SSE2 and the AVX2 kernels each keep their own copy, so that neither build of it
// can stand in for the other.
static inline void StoreGray16(__m128i bytes, uint8_t* out, uint32_t done, bool twice) {
  if (twice) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm_unpacklo_epi8(bytes, bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done + 16), _mm_unpackhi_epi8(bytes, bytes));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
  }
}

// Each byte twice in a row; return the bytes of input done.
uint32_t DoubleBytesSse2(const uint8_t* in, uint32_t n, uint8_t* out);

// Pixels of 3 bytes in reverse order within a line of `pixels` pixels; returns the pixels done
// from the line's start (their mirrors written at the line's end).
uint32_t MirrorRgbAvx2(const uint8_t* line, uint32_t pixels, uint8_t* out);
uint32_t MirrorRgbSse2(const uint8_t* line, uint32_t pixels, uint8_t* out);
// The same for pixels of 1 byte.
uint32_t MirrorBytesSse2(const uint8_t* line, uint32_t pixels, uint8_t* out);

// Planes to pixels and back for lines of 3 planes of `pixels` bytes: pixel j of the pixel line
// is (red j, green j, blue j). Return the pixels done.
uint32_t PlanesToRgbAvx2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t pixels,
                         uint8_t* rgb);
uint32_t RgbToPlanesAvx2(const uint8_t* rgb, uint32_t pixels, uint8_t* red, uint8_t* green, uint8_t* blue);
uint32_t PlanesToRgbSse2(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint32_t pixels,
                         uint8_t* rgb);
uint32_t RgbToPlanesSse2(const uint8_t* rgb, uint32_t pixels, uint8_t* red, uint8_t* green, uint8_t* blue);
// The 48 bytes of 16 RGB pixels from a register of 16 bytes for each of red, green and blue.
void StoreRgb16Sse2(const __m128i planes[3], uint8_t* rgb);
