// The single-model driver's four 3 x 3 correction filters for the colour lines of two models.
// They share one frame: each block is filtered in place behind the last two input lines of the
// block before, and output line k has input line k - 1 as its current line, k - 2 above it and k
// below it, so the image runs one line behind the input. Before a scan's first block that context
// is two copies of the block's first line: the first output line is the filter of that line alone.
//
// Each filter takes the block (24-bit colour lines, `width` pixels each, packed), a value it does
// not read, the line count, the bits per pixel (other depths are left as they are), a 9-entry
// kernel and the kernel size 3; it returns the line count it was given. A null block releases the
// filter's state (the next call is a scan's first block again).
#pragma once

#include <cstddef>
#include <cstdint>

int ColorPack_Filter3x3(uint8_t* block, int width, int unused, int lines, int bits, const int* kernel,
                        int kernelSize);
int Denoise_Filter_GraySemiGrayPixels_3x3(uint8_t* block, int width, int unused, int lines, int bits,
                                          const int* kernel, int kernelSize);
int Filter_SharpenGrayPixels_3x3(uint8_t* block, int width, int unused, int lines, int bits,
                                 const int* kernel, int kernelSize);
int Filter_ShadowHighlight_3x3(uint8_t* block, int width, int unused, int lines, int bits, const int* kernel,
                               int kernelSize);

// The kernels ReadScan passes.
extern const int kColorPackKernel[9];
extern const int kDenoiseKernel[9];
extern const int kSharpenKernel[9];
extern const int kShadowHighlightKernel[9];

// The four in ReadScan's order on one block of `width` pixels.
void RunCorrectionFilters(uint8_t* block, uint32_t width, uint32_t lines);
// Releases the four filters' line memory.
void ReleaseCorrectionFilters();
// The bytes of line memory the four filters hold (for tests of the release).
size_t CorrectionFilterBytes();
