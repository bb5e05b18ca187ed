// Form-lines removal on 1-bit pages: the mark map's values, the parameter block and the caller's
// line options, the engine entry with the steps it runs, the line widths and thickness figures
// of a traced line, and the classification of its segments with the end bands and length rules.
#pragma once

#include <cstdint>

#include "FLRstructManager.h"
#include "ToviRecords.h"

// ---- The mark map: the 8-bit working copy of the page, one byte a pixel ----

constexpr uint8_t kFlrMarkInk = 0;             // ink not yet visited
constexpr uint8_t kFlrMarkObject = 1;          // ink of the object under analysis after its fill
constexpr uint8_t kFlrMarkAnalysing = 0x0F;    // any of these bits: still under analysis
constexpr uint8_t kFlrMarkKept = 16;           // ink of a finished object, kept
constexpr uint8_t kFlrMarkLineKept = 32;       // ink of a kept line (stays black)
constexpr uint8_t kFlrMarkLineRemoved = 64;    // ink of a removed line (turns white)
constexpr uint8_t kFlrMarkBackground = 128;    // white
constexpr uint8_t kFlrMarkInkHigh = 32;        // the output is black for marks 0 to this
constexpr uint8_t kFlrMaskEndBand = 111;       // object ink and line pixels, not kept ink
constexpr uint8_t kFlrMaskLinePixels = 96;     // line pixels, kept or removed

// Directions: 1 horizontal lines (positions along the columns, runs down the rows), 2 vertical.
constexpr int32_t kFlrDirHorizontal = 1;
constexpr int32_t kFlrDirVertical = 2;

// Width classes of a position, ORed into the trace's marks (2 marks a second run in the band).
constexpr uint8_t kFlrClassNoRun = 1;
constexpr uint8_t kFlrMarkSecondRun = 2;
constexpr uint8_t kFlrClassMain = 4;
constexpr uint8_t kFlrClassSecond = 8;
constexpr uint8_t kFlrClassThin = 16;
constexpr uint8_t kFlrClassBetween = 32;
constexpr uint8_t kFlrClassThick = 64;
constexpr uint8_t kFlrClassHuge = 128;
constexpr uint8_t kFlrClassBits = 0xFC;

// Chain marks of the classifier.
constexpr int32_t kFlrChainLong = 2;     // a long segment set for removal
constexpr int32_t kFlrChainMember = 16;  // absorbed into the chain of the segment being classified
constexpr int32_t kFlrChainOther = 32;   // a neighbour of another width class, or already visited
constexpr int32_t kFlrChainEnd = 64;     // end of a chain

// Result codes of the analysis beside those of the lists.
constexpr int32_t kFlrErrMissing = -4;      // a required pointer, a bad direction or page geometry
constexpr int32_t kFlrErrNothing = -5;      // a trace without segments
constexpr int32_t kFlrErrResolution = -10;  // 2 mm is fewer than 4 pixels
constexpr int32_t kFlrErrTooShort = -27;    // a range shorter than the minimum line length

// Angles are signed counts of 1/1000 degree; before use they are folded into 0 to 179999.
inline int32_t flrFoldAngle(int32_t angle) {
  const int32_t a = angle % 180000;
  return a < 0 ? a + 180000 : a;
}

// ---- Caller's options and the parameter block ----

struct FlrLineOptions {
  uint8_t LineMask;       // bit 0: remove horizontal lines, bit 1: vertical lines
  int32_t MinLineLength;  // pixels at the page's resolution; -1 automatic
};

constexpr int32_t kFlrAutomaticLength = -1;

// Filled once from the resolution; the width fields are work fields of the passes.
struct FlrParams {
  int32_t TextMaxWidth;         // 14 mm
  int32_t TextMaxHeight;        // 14 mm
  int32_t ThicknessSlack;       // 1.5 mm
  int32_t MinCandidateGap;      // 2 mm
  int32_t HairlineMax;          // 1 mm, rounded
  int32_t LineThicknessMax;     // (3 x HairlineMax + 1) / 2
  int32_t MinElongationX10;     // 80
  int32_t RunThicknessMax;      // 2 mm, rounded
  int32_t LineMinLength;        // 4 mm
  int32_t DefaultMinLineLength;  // 8 mm
  int32_t ThicknessTolerance;   // 1 mm, rounded
  int32_t ThicknessRatioX10;    // 20
  int32_t NeighbourReach;       // 3.2 mm, rounded
  int32_t SegmentAngleTolerance;  // 3200
  int32_t EdgeAngleTolerance;     // 3600
  int32_t MinStraightness;        // 86 percent
  int32_t MinNeighbourStraightness;  // 90 percent
  int32_t MaxSegmentGap;             // 0
  int32_t PartialStep;               // 2
  int32_t PartialObjectLimit;        // 3000
  int32_t SpacingTolerance;          // 3 mm
  int32_t WidthBound1Hi;  // the main line-width range of the current line (-1: none)
  int32_t WidthBound1Lo;
  int32_t WidthBound2Hi;  // the second range
  int32_t WidthBound2Lo;
  int32_t WidthMax1;  // running extremes since the last reset: largest WidthBound1Hi,
  int32_t WidthMin1;  // smallest WidthBound1Lo,
  int32_t WidthMax2;  // largest WidthBound2Hi,
  int32_t WidthMin2;  // smallest WidthBound2Lo
  int32_t DashMaxLength;     // 32 mm: shorter handled lines ...
  int32_t DashMaxThickness;  // 3.6 mm: ... and thinner ones go to the line list
};

// The block for a resolution (dpi): every distance in integer pixels, the work fields reset.
void flrFillParams(FlrParams* params, uint16_t resolution);
// The running width extremes back to -1, 80, -1, 80, as before each object.
void flrResetWidthExtremes(FlrParams* params);

// ---- The engine ----

// The steps the engine runs on the mark map between the conversions. A null entry is a step the
// library does not have yet and marks nothing.
struct FlrRemovalSteps {
  // Marks removed lines 64, kept lines 32 and the rest of the handled ink 16; records short lines.
  int32_t (*wholeImagePass)(ToviImage* map, FlrParams* params, const FlrLineOptions* options,
                            FlrLineList* lines);
  // Groups the recorded short lines into sets of pieces that lie side by side.
  int32_t (*groupShortLines)(FlrLineList* lines, FlrGroupList* groups);
  // One result per group (firstGroup may be null).
  int32_t (*buildGroupResults)(ToviImage* map, FlrLineGroup* firstGroup, FlrGroupResultList* results);
  // Dense runs of short lines in each group, then their strokes marked kept again.
  int32_t (*findGroupHatching)(ToviImage* map, FlrGroupResultList* results);
  int32_t (*restoreHatchStrokes)(ToviImage* map, FlrGroupResultList* results);
};

extern FlrRemovalSteps gFlrRemovalSteps;

// Removes the form lines of a 1-bit page (a 0 bit is ink). outData holds the output pointer:
// null makes the engine allocate height x bytesPerLine zero-filled bytes (kept and left there
// also when a later step fails), else the caller's buffer of that size is written as it is.
// outBytesPerLine receives bytesPerLine first of all. lineType 1 horizontal, 2 vertical, 3 both;
// minLineLength300 in pixels at 300 dpi, -1 automatic. Returns 0, -4 for a missing pointer or a
// page geometry that does not hold together, -2 without memory, or the code of a failed step.
int32_t flrFormLinesRemoval(const uint8_t* source, int32_t width, int32_t height, int32_t bytesPerLine,
                            uint16_t resolution, uint8_t** outData, uint16_t* outBytesPerLine, uint8_t lineType,
                            int16_t minLineLength300);

// ---- Line widths and segment thickness ----

// The main and second line-width ranges of the trace's thickness histogram into the bounds, and
// the running extremes. -10 (bounds -1, extremes untouched) when 2 mm is fewer than 4 pixels.
int32_t flrEstimateLineWidths(uint16_t xResolution, const FlrLineTrace* trace, FlrParams* params);
// ORs each position's width class into the trace's marks; the positions are the object's box
// along the direction, indexed from 0 (at most the trace's Length of them). -4 for a direction
// other than 1 and 2.
int32_t flrMarkWidthClasses(const FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                            int32_t direction);
// The segment's trimmed quartile statistics (ThicknessUpper, ThicknessLower, ThicknessMean). -4
// (nothing written) for a segment whose positions lie outside the trace's runs.
int32_t flrSegmentThicknessStats(const FlrLineTrace* trace, FlrLineSegment* segment);
// 1 when the count runs from starts/ends (the segment's first position on) have an even
// thickness at the line's angle, else 0. xResolution is not used.
int32_t flrIsEvenThickness(uint16_t xResolution, int32_t angle, const int32_t* starts, const int32_t* ends,
                           int32_t count);
// qsort comparator on the first 32-bit integer of each element, largest first: (*b) - (*a).
int flrCompareIntDesc(const void* a, const void* b);

// ---- Segment lists and classification ----

// A band across the image along a line, step by step over its major axis: per step the low and
// high coordinate across it.
struct FlrLineBand {
  int32_t First;  // first and last position along the major axis
  int32_t Last;
  int32_t CentreX;
  int32_t CentreY;
  int32_t CentreIndex;
  int32_t* Spans;     // two 32-bit integers a step
  int32_t SpanBytes;  // capacity of Spans
  int32_t LastIndex;
  ToviTag Tag;
  int32_t Mode;  // 1 pool 1 under Tag, 2 AllocMemory, else the caller's Spans
  int32_t Built;
  int32_t Kind;  // 1: steps over columns, 2: over rows
  int32_t Active;
  int32_t Angle;  // 1/1000 degree
};

static_assert(sizeof(void*) != 4 || sizeof(FlrLineBand) == 56, "a band is 56 bytes in the 32-bit build");

constexpr int32_t kFlrBandColumns = 1;
constexpr int32_t kFlrBandRows = 2;

// Builds the class lists of the trace's segments (main: classes 4, 8, 16, 32; 64; 128), each
// cursor on its list's head. -5 when the trace's first block holds no segment.
int32_t flrBuildClassLists(FlrLineTrace* trace);
// Orders a class list longest first, equal lengths in their earlier order; the new head goes to
// head and cursor. -5 for an empty list.
int32_t flrSortByLength(FlrLineSegment** head, FlrLineSegment** cursor);
// Sets the remove and keep flags of the main list's segments from the trace's main cursor.
int32_t flrClassifySegments(const ToviImage* image, FlrLineTrace* trace, const FlrParams* params,
                            const FlrLineOptions* options, int32_t direction, FlrLineBand* band1,
                            FlrLineBand* band2);
// In trace mode 1, clears the remove flag again when the decided segments cover the line badly.
int32_t flrCheckRemovalCoverage(FlrLineTrace* trace);
// 1 when both ends of the segment from first to last touch pixels of mask beside its runs.
int32_t flrSegmentEndsTouchLines(const ToviImage* image, const FlrParams* params, int32_t first, int32_t last,
                                 const int32_t* starts, const int32_t* ends, uint8_t mask, int32_t direction);
// The spans of an active band: 0, -11 when it is not active (or its kind or centre is outside),
// -2 when its spans cannot be had (it then holds none).
int32_t flrBuildLineBand(const ToviImage* image, int32_t lengthBack, int32_t lengthForward, FlrLineBand* band,
                         int32_t halfWidth);
// 1 when pixels of mask run along the band through its centre for at least LineMinLength.
int32_t flrBandHasLine(const ToviImage* image, const FlrParams* params, const FlrLineBand* band, uint8_t mask);
// Builds both bands (8 mm back and forward) and answers 1 when each has a line; 0 also when a
// band's spans cannot be had.
int32_t flrBothEndsCrossed(const ToviImage* image, const FlrParams* params, int32_t halfWidth, FlrLineBand* band1,
                           FlrLineBand* band2, uint8_t mask);
// The length along the nearer image axis: |trunc(cos(a) x length + 0.5)|.
int32_t flrProjectLengthOnAxis(int32_t length, int32_t angle);
// The range extended by the nodes of ranges within NeighbourReach of its ends, against the
// minimum line length at the angle: -27 with mark 16 when shorter, else 0 with mark 64 (a
// direction the caller removes) or 32.
int32_t flrClassifyRangeByLength(const FlrRange* range, const FlrRange* ranges, int32_t angle,
                                 const FlrParams* params, const FlrLineOptions* options, int32_t directionBit,
                                 uint8_t* mark);
