// The background module's colour detection steps: plane histograms and their Gaussian smoothing,
// the colour-of-interest search on a histogram and on a band of a 2-D chroma table, and the
// marking of the mask pixels whose plane values fall inside a colour window (with two relabellers
// of the same family); and the colour detector built on them, with its merge test's border count
// and a range-overlap test of the same family.
#pragma once

#include <cstddef>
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

// ---- The colour detector ----

// The widths of a channel's window made from one peak analysis: low and high capped at margin and
// scaled by scale percent; a position at or below firstPeak (at or above lastPeak), the first
// colour's extreme peaks of the channel, reaches margin further down (up).
void BgpMadeWidths(int32_t position, int32_t low, int32_t high, int32_t firstPeak, int32_t lastPeak,
                   int32_t margin, int32_t scale, int32_t* outLow, int32_t* outHigh);

// Places a second-peak candidate of channel at centre, whose area is ratio percent of the best
// peak's, in the window's two slots (lSecondChannel -1 = empty), with d = |100 - ratio| kept in
// distances[slot]: an empty slot 0 takes it; a d at most slot 0's moves slot 0 to slot 1 and takes
// slot 0; otherwise slot 1 takes it when empty or when d is smaller than slot 1's; else it is
// dropped. The candidate's widths start at 0.
void BgpPlaceSecondPeak(BgpCoiWindow* window, int32_t* distances, int32_t channel, int32_t centre,
                        int32_t ratio);

// One detected colour: 64 signed 32-bit words. The caller hands the detector a zero-filled list of
// these; position 0 is never used, the colour labelled k goes into position k.
struct BgpColorRecord {
  int32_t lValid;            // 1 once the detector wrote the record
  int32_t lIndex;            // the colour's label in the mask
  int32_t lColorIndex;       // colour group: its own label, or the group of the colour it merged into
  int32_t lFeatureType;      // 0 undecided, 1 chromatic, 2 neutral
  int32_t lRegionSizeRatio;  // the colour's pixels x 100 / the foreground at entry; 9999 when that was 0
  int32_t lC1C2Ratio;        // C1 x 100 / C2; 9999 when C2 is 0
  int32_t RGB[3];            // R, G, B, 0-255 each (the crop engine reads them here)
  int32_t lUnused9;
  int32_t LCC[3];  // L, C1, C2
  int32_t lUnused13;
  int32_t lLCCRangeL[3];  // lower bounds of L, C1, C2, inclusive, at least 0
  int32_t lUnused17;
  int32_t lLCCRangeH[3];  // upper bounds, exclusive, at most 256
  int32_t lUnused[43];    // the caller's zeros
};
static_assert(sizeof(BgpColorRecord) == 256, "64 words in both builds");
static_assert(offsetof(BgpColorRecord, lValid) == 0 && offsetof(BgpColorRecord, lIndex) == 4 &&
                  offsetof(BgpColorRecord, lColorIndex) == 8 &&
                  offsetof(BgpColorRecord, lFeatureType) == 12 &&
                  offsetof(BgpColorRecord, lRegionSizeRatio) == 16 &&
                  offsetof(BgpColorRecord, lC1C2Ratio) == 20,
              "words 0-5");
static_assert(offsetof(BgpColorRecord, RGB) == 6 * 4, "RGB at word 6");
static_assert(offsetof(BgpColorRecord, LCC) == 10 * 4, "LCC at word 10");
static_assert(offsetof(BgpColorRecord, lLCCRangeL) == 14 * 4, "lLCCRangeL at word 14");
static_assert(offsetof(BgpColorRecord, lLCCRangeH) == 18 * 4, "lLCCRangeH at word 18");

// The highest label the detector may be asked to keep: labels stay below 254 (the working copy's
// candidate mark) and 255 (unlabelled foreground).
constexpr int32_t kBgpMaxLabelIndex = 252;

// Finds the distinct colours of the foreground (mask 255) of the R, G, B and L, C1, C2 planes
// (three plane pointers each, all six non-null; planeCount 3, or 1 for gray, where only the first
// plane of each set is analysed), width x height pixels at resolution dpi. Each colour takes the
// label k = 1, 2, ... in the mask and fills record k of list; a colour that proves the same ink as
// an earlier one joins its group (lColorIndex and RGB of that colour). The colour labelled
// maxIndex + 1 stays only when it merges (its record stays filled beyond the count otherwise).
// Finally groups whose shares sum below minGroupRatio percent are taken off the list (the list
// closes up, the vacated positions are zeroed, the mask keeps their labels), and when several group
// leaders are neutral none keeps feature type 2.
//
// The caller's contract: list holds positions 0 to maxIndex + 1, zero-filled; the mask has at least
// one spare row above and below and one spare byte before and after each row (both pipelines give
// 8), where the merge test writes edge copies. Nothing outside them is written.
//
// *pixelCount gives the foreground pixels on entry and receives those left unlabelled;
// *colorCount receives the colours accepted (0, and *pixelCount unchanged, after a failure at the
// checks or allocations; the colours accepted so far after a later failure, whose labels and
// records stay). Returns 1 (also when nothing was found, and for minPixels below 1, with count 0);
// -2 for a null pointer, a plane count other than 1 or 3, a size, stride or rangeScale below 1, a
// mask stride below width + 2 or maxIndex outside 0-252; -3 without work memory; the failure of a
// step.
int32_t bgpColorDetect(const uint8_t* const* ppRGBPlane, const uint8_t* const* ppLCCPlane, uint8_t* pMask,
                       int32_t lPlaneCount, int32_t lWidth, int32_t lHeight, int32_t lPlaneBytesPerLine,
                       int32_t lMaskBytesPerLine, int32_t lResolution, int32_t lMinGroupRatio,
                       double dPeakArea, double dFloorArea, int32_t lMinPixels, int32_t lRangeScale,
                       int32_t lMaxDistinct, int32_t lMaxIndex, int32_t lAdjacentStart,
                       int32_t lAdjacentLimit, int32_t lRGBWidthCap, const int32_t* plLCCWidthCap,
                       const int32_t* plMinHalfWidth, int32_t lRangeMargin, int32_t lRatioTolerance,
                       int32_t lChromaLimit, int32_t lNeutralLimit, int32_t* plColorCount,
                       BgpColorRecord* pColorList, int32_t* plPixelCount);

// The border test of the merge: first gives the mask edge copies (the row above the first and the
// row below the last repeat them, and the byte before and after each row its end pixels; the mask
// needs that spare row and byte on each side), then counts the pixels of label whose up, down, left
// or right neighbour is one of the count labels of list (contact), and those whose neighbour is
// any other nonzero value or a listed label (boundary). A null list or a count below 1 gives 0 and 0
// with the mask untouched. Returns 1; -2 for a null mask or output, a size below 1 or a stride below
// width + 2 (outputs 0 where given).
int32_t bgpColorMergeAreaRatio(int32_t label, int32_t listCount, const int32_t* list, uint8_t* mask,
                               int32_t width, int32_t height, int32_t stride, int32_t* contact,
                               int32_t* boundary);

// Whether record second's range overlaps record first's in every channel below planeCount: its low
// bound, high bound or LCC lies inside first's range, bounds included. Mergeable records give the
// sum of squared LCC differences as *distance when distance is given. Returns 1; -2 for a null
// list or mergeable, a label below 1 or a plane count other than 1 or 3 (mergeable 0 where given).
int32_t bgpColorMerge(int32_t first, int32_t second, const BgpColorRecord* list, int32_t planeCount,
                      int32_t* mergeable, int32_t* distance);
