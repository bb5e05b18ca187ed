// The general toolkit's tools for 256-bin histograms of 8-bit values (bin i counts the value i,
// signed 32-bit counts): smoothing, peaks, valleys, the occupied range and a debug picture. They
// work in place and allocate nothing but the picture; bins passed in lie in 0-255.
#pragma once

#include <cstdint>

// At most this many peaks: each needs a rise before it and a fall (or the end) after it.
constexpr int32_t kIptMaxPeaks = 128;

// passes times in place: bins 1-254 become (h[i-1] + 2 h[i] + h[i+1]) >> 2, the ends
// (2 h[0] + h[1]) / 3 and (2 h[255] + h[254]) / 3; each pass reads only the one before.
void iptSmoothHistogram(int32_t* histogram, int32_t passes);

// Fills peaks (ascending, room for kIptMaxPeaks) and *count. A peak is a rise followed by a fall
// and lies at the middle of its flat top, rounded down; a rise that lasts to the end is a peak at
// 255. *highest (when not null) receives the first bin of the top of the highest peak (the first
// of equal ones, 255 for a final rise), and is left as it is when there is no peak.
void iptFindHistogramPeaks(const int32_t* histogram, int32_t* peaks, int32_t* count, int32_t* highest);

// The lowest bin holding the largest positive count; -1 when no count is positive.
int32_t iptFindHistogramMax(const int32_t* histogram);

// The valley reached from bin going down to the left (right): the middle of the flat bottom
// before the next rise, or the bin of the last descent when the walk runs off the histogram.
int32_t iptFindValleyLeft(const int32_t* histogram, int32_t bin);
int32_t iptFindValleyRight(const int32_t* histogram, int32_t bin);

// Stores the lowest and highest bin with a non-zero count and returns the highest; -1, storing
// nothing, when every count is 0.
int32_t iptHistogramRange(const int32_t* histogram, int32_t* first, int32_t* last);

// Dumps a 256 x 256 RGB picture of the histogram as debug image name (level 0, 200 dpi): a white
// bar per bin scaled to the highest peak, a red cross on each peak, a green one on its left and
// a cyan one on its right valley. A histogram without a peak gives a black picture. Returns 0,
// or -4001 when the picture cannot be had (nothing is dumped).
int32_t iptDumpHistogram(const int32_t* histogram, const char* name);
