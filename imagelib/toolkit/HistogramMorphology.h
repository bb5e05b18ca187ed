// Histogram, region and 3 x 3 morphology routines on 8-bit images and 256-level histograms.
// None of them allocates, logs or keeps state. Histograms and counts are supplied by the caller
// and never cleared here.
#pragma once

#include <cstdint>

constexpr int32_t kHistogramLevels = 256;

// Adds the region (columns x0..x1, rows y0..y1, both inclusive) to histogram and *count and
// reports its strongest dark (level <= 128) and bright (above 128) levels. A region without one
// of the two takes it from the strongest +-6-level local maximum on the other side of 128.
int32_t GetRegionHistogramPeaks(const uint8_t* image, int32_t stride, int32_t unusedHeight, int32_t x0,
                                int32_t y0, int32_t x1, int32_t y1, int32_t* histogram, int32_t* count,
                                int32_t* darkLevel, int32_t* darkCount, int32_t* brightLevel,
                                int32_t* brightCount);

// Writes 255 for source pixels at or above threshold and 0 below (the other way round with
// invert nonzero), and the number of 0 pixels divided by the number of 255 pixels (1.0 when no
// pixel became 255).
int32_t ThresholdAndRatio(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                          int32_t unusedA, int32_t unusedB, int32_t threshold, int32_t invert, double* ratio);

// Fills the region (x1, y1 exclusive) of a 0/255 image with one value by its content: 128 in
// mode 8; 255 when it is white with at most 3 % black (mode becomes 1 when some black was
// there); else 0 with result 1.
int32_t ClassifyRegionFill(uint8_t* image, int32_t stride, int32_t unusedHeight, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, int32_t* result, int32_t* mode);

// Widths of the feet of the peaks at levels P and Q (P below Q). Leaves the outputs as they are
// when a foot runs off the histogram.
int32_t FindHistogramBounds(const int32_t* histogram, int32_t total, int32_t P, int32_t countP, int32_t Q,
                            int32_t countQ, int32_t* widthP, int32_t* widthQ);

// Adds histogram into sumHistogram and count into *sumCount.
int32_t AddHistogram(const int32_t* histogram, int32_t count, int32_t* sumHistogram, int32_t* sumCount);

// *result = 1 when the histogram has two clean, narrow, roughly symmetric peaks and no third.
int32_t IsTwoPeakHistogram(const int32_t* histogram, int32_t total, int32_t* result);

// Feet of the main peak: *upper levels above it and *lower levels below it (its own level
// counted below); a peak at level 255 (0) leaves *upper (*lower) as it is. *symmetric = 1 when
// the two differ by at most 6.
int32_t FindMainPeakBounds(const int32_t* histogram, int32_t total, int32_t* symmetric, int32_t* upper,
                           int32_t* lower);

// Smooths in place with the kernel 1, 4, 6, 4, 1 (divided by 16, rounded down); levels outside
// the histogram count as 0.
int32_t SmoothHistogram(int32_t* histogram);

// 3 x 3 erosion and dilation of the regions of value (0 or 255) in a width x height image into a
// different buffer of the same stride. The destination (destinationWidth x destinationHeight
// bytes) is first filled with value; any other value returns -4002 after that fill. Only exact
// 0 and 255 act; other levels are copied.
int32_t Erode3x3(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                 int32_t destinationWidth, int32_t destinationHeight, int32_t value);
int32_t Dilate3x3(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                  int32_t destinationWidth, int32_t destinationHeight, int32_t value);
