// The background module's colour detection steps: plane histograms and their Gaussian smoothing,
// the colour-of-interest search on a histogram and on a band of a 2-D chroma table, and the
// marking of the mask pixels whose plane values fall inside a colour window (with two relabellers
// of the same family).
#pragma once

#include <cstdint>

// ---- Histograms ----

// A histogram: 256 signed 32-bit counts with 8 guard entries on each side (272 in all); functions
// take a pointer to bin 0.
constexpr int32_t kBgpHistogramBins = 256;
constexpr int32_t kBgpHistogramGuard = 8;
constexpr int32_t kBgpHistogramEntries = kBgpHistogramBins + 2 * kBgpHistogramGuard;
// Smoothing sizes 1-8 select a row of the Gaussian kernel table; 0 or less smooths nothing.
constexpr int32_t kBgpMaxSmoothing = 8;
// A 2-D chroma table: 256 x 256 counts, row = the second channel's value, column = the first's.
constexpr int32_t kBgpChromaTableSize = 256;

// Adds, for every pixel whose mask byte is maskValue, 1 to the bin of its plane byte (the
// histogram is not cleared). Returns 1; -2 for a null pointer or a size or stride below 1.
int32_t bgpGetHistogram(const uint8_t* plane, const uint8_t* mask, int32_t* histogram, uint8_t maskValue,
                        int32_t width, int32_t height, int32_t planeStride, int32_t maskStride);

// Smooths entries counts (at most 256) of src into dst (which may be src) with kernel row size
// (1-8) in 14-bit fixed point, after setting guards entries on each side of src to 0; bins whose
// count is not above threshold keep it unless allBins is set. Size 0 or less copies src into a
// distinct dst. Returns 1; -2 for a null pointer, size above 8, entries outside 1-256, or fewer
// guard entries than the kernel reaches; -3 without memory for the copy that smoothing in place
// reads.
int32_t bgpGaussianBlur(int32_t* src, int32_t* dst, int32_t entries, int32_t guards, int32_t size,
                        int32_t allBins, int32_t threshold);

// For channels 0 to planeCount - 1: the histogram of each plane set that is given whole (planes,
// histograms and sizes) over the pixels of maskValue, all 272 entries cleared first with clear,
// then smoothed in place with the smaller of its size and 8. Returns 1 (also with neither set
// given); -2 for a plane count other than 1 or 3 or a size or stride below 1; the first failure of
// a step.
int32_t bgpGetImageHistogram(int32_t clear, const uint8_t* const* rgbPlanes, const uint8_t* const* lccPlanes,
                             const uint8_t* mask, uint8_t maskValue, int32_t* const* rgbHistograms,
                             int32_t* const* lccHistograms, int32_t planeCount, int32_t width, int32_t height,
                             int32_t planeStride, int32_t maskStride, const int32_t* rgbSizes,
                             const int32_t* lccSizes, int32_t allBins, int32_t threshold);

// ---- Colour-of-interest search ----

// The peaks of a smoothed histogram of n entries: a peak top needs peakCount (A), bins below
// floorCount (B) count as empty, a peak qualifies with an area (tails included) of smallestArea
// (C), and a peak is joined to the next when the valley between holds A or neighbourPercent (E) %
// of its height. Reports the best qualifying peak (the largest area, the later on equal areas) or,
// in target mode, the peak whose valleys enclose target: found, the number of peaks, how many are
// joined to the next, its position, its widths below and above (tails included), the counts of
// its two valleys and on how many sides it is joined; without target mode also a second peak and
// its area in percent of the best. The outputs found to widthHigh are required, firstPeak and
// lastPeak with wantFirst, the others may be null; nothing is written when the histogram has no
// peak, except firstPeak = -1 and lastPeak = n with wantFirst (also after a failure). Returns 1; -2
// for a null histogram or required output or n below 1; -3 without work memory.
int32_t bgpGetCOIInfo(const int32_t* histogram, int32_t n, int32_t peakCount, int32_t floorCount,
                      int32_t smallestArea, int32_t neighbourPercent, int32_t targetMode, int32_t target,
                      int32_t wantFirst, int32_t* firstPeak, int32_t* lastPeak, int32_t* found,
                      int32_t* peaks, int32_t* joinedCount, int32_t* position, int32_t* widthLow,
                      int32_t* widthHigh, int32_t* valleySum, int32_t* joined, int32_t* secondFound,
                      int32_t* secondPosition, int32_t* secondRatio);

// Checks position (0-255) on the profile of a 2-D chroma table across a band: axis 0 sums the
// columns bandCentre +- halfWidth of every row, another axis the rows of every column. The profile
// is smoothed with size smoothing; below 60 % of floorCount at the position there is nothing;
// otherwise the peak search in target mode at 60 % of the counts gives found and the widths,
// counted from the position and capped at widthCap, and joined (may be null). Returns 1; -2 for a
// null table or output or a position outside 0-255 (found 0); -3 without memory (found 0); the
// smoothing's failure (found 0).
int32_t bgpGetCOIInfo2D(const int32_t* table, int32_t axis, int32_t position, int32_t bandCentre,
                        int32_t halfWidth, int32_t smoothing, int32_t widthCap, int32_t peakCount,
                        int32_t floorCount, int32_t smallestArea, int32_t* found, int32_t* widthLow,
                        int32_t* widthHigh, int32_t* joined);

// ---- Marking ----

// A colour-of-interest window over three planes, as the colour detector keeps it. A value v of
// channel c lies inside when lCentre[c] - lWidthLow[c] <= v <= lCentre[c] + lWidthHigh[c].
struct BgpCoiWindow {
  int32_t lSelect;              // 0, 1 or 2: only that plane is tested; 3: all three
  int32_t lCentre[4];           // centre value per channel (the fourth is not used)
  int32_t lWidthLow[4];         // reach below the centre
  int32_t lWidthHigh[4];        // reach above the centre
  int32_t lAdjacentCount;       // chroma channels whose 2-D check found the peak joined to another
  int32_t lSecondChannel[2];    // channel of each of two second-peak candidates, -1 = empty slot
  int32_t lSecondCentre[2];     // centre of each candidate
  int32_t lSecondWidthLow[2];   // low width of each candidate
  int32_t lSecondWidthHigh[2];  // high width of each candidate
};

// Marks with mark every pixel of dstMask whose srcMask byte is srcValue and whose plane values
// lie inside the window, counting them with the pixels that already hold mark; with copy, dstMask
// first receives srcMask. When fewer than smallestCount pixels count, dstMask is restored as it
// was after the copy and the count is 0. srcMask may be dstMask. Returns 1; -2 for a null pointer,
// a size or stride below 1, a smallest count below 1 or lSelect outside 0-3; -3 without memory for
// the backup (count 0 and dstMask untouched after a failure).
int32_t bgpMarkTargetColor(int32_t copy, const uint8_t* const* planes, const uint8_t* srcMask,
                           uint8_t* dstMask, uint8_t srcValue, const BgpCoiWindow* window, uint8_t mark,
                           int32_t width, int32_t height, int32_t planeStride, int32_t srcStride,
                           int32_t dstStride, int32_t smallestCount, int32_t* count);

// Counts the n pixels of src holding region and the b of them with an up, down, left or right
// neighbour that does not (src needs a one-pixel margin); textured when b / n exceeds ratio. Then
// writes, where src holds region, newValue (textured) or region into dst. Returns 1 or the result
// of the fill; -2 for a null pointer or a size or stride below 1 (textured and n then 0).
int32_t bgpCheckTexture(const uint8_t* src, uint8_t* dst, uint8_t region, uint8_t newValue, int32_t width,
                        int32_t height, int32_t srcStride, int32_t dstStride, float ratio, int32_t* textured,
                        int32_t* pixelCount);

// Gives growing to every pixel of dst whose src byte is target and that has growing among the
// eight neighbours or itself in src (beyond the edges the edge pixels stand in), and counts them;
// other bytes of dst are not written. Equal target and growing change nothing. Returns 1; -2 for
// a null mask or a size or stride below 1; -3 without memory (count 0, dst untouched).
int32_t bgpDilateTargetColor(const uint8_t* src, uint8_t* dst, uint8_t target, uint8_t growing, int32_t width,
                             int32_t height, int32_t srcStride, int32_t dstStride, int32_t* count);
