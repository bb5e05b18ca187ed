// The filter kernels: blur, sharpen, unsharp mask and unblur mask of 8-bit one-channel images and
// of interleaved 3- and 4-byte colour images, and the dispatchers that pick one by channel count.
#pragma once

#include <cstdint>

// Log level of the kernels and dispatchers.
constexpr uint32_t kFLogKernel = 0x80000003u;

// Every kernel takes: source, destination (the same buffer with the same bytes per line filters in
// place), channel-sequence code (0 the three colour bytes filtered apart; 1-5 the luminance only,
// with R, G and B at the code's positions; the one-channel kernels ignore it), bits per channel
// (8), channels (1; 3 or 4), width, height, source and destination bytes per line (each at least
// channels x width), kernel type (1 box, 2 smooth) and radius (1-7), then its own values:
//   blur: strength 0-100 (the share of the smoothed sample);
//   sharpen: amount 0-400 (the share of the difference to the smoothed sample added);
//   unsharp mask: threshold 0-256 and amount 0-400, where the difference is at least the threshold;
//   unblur mask: threshold 0-256 and amount 0-400, moving toward the smoothed sample where the
//   difference is below the threshold.
// Amount (strength) 0 copies the pixel bytes of each row. Only the pixel bytes of the destination
// are written: with 4-byte pixels the fourth byte stays, except that the luminance mode writes 0
// there for codes 2 and 4 and into the first byte for code 5. Returns 1; -2 for bad arguments (also
// a 4-byte code 2, 4 or 5 on 3-byte pixels), -3 without memory, both before anything is written.
int32_t PXFBlur_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t type, int32_t radius, uint32_t strength);
int32_t PXFBlur_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t type, int32_t radius, uint32_t strength);
int32_t PXFSharpen_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                         int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                         int32_t type, int32_t radius, uint32_t amount);
int32_t PXFSharpen_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                         int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                         int32_t type, int32_t radius, uint32_t amount);
int32_t PXFUnsharpMask_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                             int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                             int32_t type, int32_t radius, int32_t threshold, int32_t amount);
int32_t PXFUnsharpMask_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                             int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                             int32_t type, int32_t radius, int32_t threshold, int32_t amount);
int32_t PXFUnblurMask_8u_C1(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                            int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                            int32_t type, int32_t radius, int32_t threshold, int32_t amount);
int32_t PXFUnblurMask_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                            int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                            int32_t type, int32_t radius, int32_t threshold, int32_t amount);

// The dispatchers: -4 for bits other than 8, channels other than 1, 3 or 4, or a nonzero flag with
// the limit at least the width; otherwise the one-channel kernel (channels 1) or the colour kernel
// (3 or 4) with bits 8, and its result. The argument after the flag is not read.
int32_t PXFBlur(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels, int32_t width,
                int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t flag,
                int32_t unused, int32_t limit, int32_t type, int32_t radius, uint32_t strength);
int32_t PXFSharpen(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                   int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                   int32_t flag, int32_t unused, int32_t limit, int32_t type, int32_t radius,
                   uint32_t amount);
int32_t PXFUnsharpMask(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                       int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                       int32_t flag, int32_t unused, int32_t limit, int32_t type, int32_t radius,
                       int32_t threshold, int32_t amount);
int32_t PXFUnblurMask(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t flag, int32_t unused, int32_t limit, int32_t type, int32_t radius,
                      int32_t threshold, int32_t amount);
