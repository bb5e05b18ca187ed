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

// ---- The two profile sets of an object ----

// The fields of one projection of an object: which 1 the projection onto the horizontal axis
// (ProfileHor and its companions; its candidate runs are vertical lines), which 2 the one onto
// the vertical axis. OtherSpan is the span of the other projection.
struct FlrWhichSet {
  ToviBuf* Profile;
  ToviBuf* Smooth;
  ToviBuf* Shift;
  ToviBuf* CandidateMap;  // one byte a profile bin, 1 inside a candidate line
  int32_t* CandidateCount;
  int32_t* FullCount;
  int32_t* MaxGap;
  int32_t* MinGap;
  int32_t* Span;
  int32_t* OtherSpan;
};

constexpr int32_t kFlrWhichHor = 1;
constexpr int32_t kFlrWhichVer = 2;

// The set of which; false (set untouched) for a null object or a which other than 1 and 2.
bool flrWhichSet(FlrObject* object, int32_t which, FlrWhichSet* set);

// ---- Profiles and candidate-line maps ----

// The bins of the first run of 1s at or after from, or -1 and -1 when there is none. -4 for a
// which other than 1 and 2 or a missing pointer.
int32_t flrNextCandidateRun(FlrObject* object, int32_t from, int32_t* first, int32_t* last, int32_t which);
// The number of candidate runs, and of full ones: runs ended by a 0 whose largest profile value
// reaches 9/10 of the other span (a run that reaches the map's end is never full).
int32_t flrCountCandidateRuns(FlrObject* object, int32_t which);
// The largest and smallest gap after the first candidate bin (a trailing gap counts too).
int32_t flrMeasureCandidateGaps(FlrObject* object, int32_t which);
// The extent of the profile's non-zero part (single empty bins bridged) over the cosine of the
// angle folded into 0 to 45 degrees, rounded; stored in the span and returned. -4 for a bad which.
int32_t flrMeasureSpan(FlrObject* object, int32_t which, int32_t angle);
// The profile copied into its smoothing buffer, grown by that buffer's mode. -2 (its length
// unchanged) when it cannot grow.
int32_t flrCopyProfile(FlrObject* object, int32_t which);
// Sets bytes from..to of a candidate map to value. -4 for a null map; -11 with a log line for a
// stretch outside the map (nothing written).
int32_t flrClearCandidateStretch(ToviBuf* map, int32_t from, int32_t to, uint8_t value);

// Minimum, mean and maximum of a set of runs or gaps.
struct FlrMinMeanMax {
  int32_t Min;
  int32_t Mean;
  int32_t Max;
};

// The run and gap figures of a candidate map of at least two runs (with exactly two, the gaps
// before the first and after the last run count too). -4 for a missing pointer.
int32_t flrRunGapStatistics(const ToviBuf* map, FlrMinMeanMax* runs, FlrMinMeanMax* gaps);
// 1 when the object's full-length candidate lines lie closer together than SpacingTolerance.
int32_t flrIsDenseLineStack(FlrObject* object, const FlrParams* params);
// 1 when the band (its first and last bin) of the projection at angle holds pixels of mask over
// long stretches of its lines: 8 x the lines in stretches longer than the minimum line length
// exceed the lines. which bit 0: the which-1 form, else bit 1: the which-2 form, else 0.
int32_t flrBandHasLongStretches(const ToviImage* image, const FlrObject* object, const int32_t* band, int32_t angle,
                                uint8_t mask, const ToviBuf* shifts, int32_t which, const FlrParams* params);
// 1 when some window of consecutive bins holds at least 95 percent of the profile's sum.
int32_t flrHasConcentratedWindow(const ToviBuf* profile, int32_t window);

// An angle with the number of inputs that have it, the sum of its distances to the other angles
// less the largest, and that largest distance.
struct FlrAngleCluster {
  int32_t Angle;  // 1/1000 degree
  int32_t Count;
  int32_t Spread;
  int32_t LargestDistance;
};
static_assert(sizeof(FlrAngleCluster) == 16, "an angle cluster is four 32-bit integers");

// The distinct angles of count estimates in degrees (at most 12 are read), in 1/1000 degree,
// best first; outCount their number (1 and the angle 0 without estimates).
int32_t flrClusterAngles(const double* angles, int32_t count, int32_t* out, int32_t* outCount);
// Higher count first, then smaller spread, then larger largest distance.
int flrCompareAngleClusters(const void* a, const void* b);

// ---- Object geometry and neighbourhood tests ----

// EdgeFlags bits: each side of the box stays inside the image (or not) when moved by the first
// and the last offset of the shift list across it.
constexpr int32_t kFlrEdgeTopInside = 0x01;
constexpr int32_t kFlrEdgeTopOutside = 0x02;
constexpr int32_t kFlrEdgeBottomInside = 0x04;
constexpr int32_t kFlrEdgeBottomOutside = 0x08;
constexpr int32_t kFlrEdgeLeftInside = 0x10;
constexpr int32_t kFlrEdgeLeftOutside = 0x20;
constexpr int32_t kFlrEdgeRightInside = 0x40;
constexpr int32_t kFlrEdgeRightOutside = 0x80;

// Sides of flrSampleEdgePoints: the edge a scan comes from.
constexpr int32_t kFlrSideBottom = 1;
constexpr int32_t kFlrSideTop = 2;
constexpr int32_t kFlrSideRight = 4;
constexpr int32_t kFlrSideLeft = 8;

// A rectangle by two corners (P along the first axis, Q along the second).
struct FlrCornerRect {
  int32_t P0;
  int32_t Q0;
  int32_t P1;
  int32_t Q1;
};

// Sets the object's EdgeFlags from its box and the first and last ShiftVer and ShiftHor offsets.
int32_t flrSetEdgeFlags(const ToviImage* image, FlrObject* object);
// The image rectangle of a rectangle in sheared projection coordinates: listB is looked up at the
// rectangle's second (which 1) or first (which 2) coordinates, listA at the unsheared ends of
// the other; the result is moved by the box's corner and clamped to the image. -4 for a which
// other than 1 and 2.
int32_t flrUnshearBox(const FlrObject* object, const ToviImage* image, const FlrCornerRect* rect, FlrCornerRect* out,
                      const ToviBuf* listA, const ToviBuf* listB, int32_t which);
// 1 when both sides across the line direction of the box hold a removed-line pixel (which 1: the
// left and right columns, 2: the top and bottom rows).
int32_t flrSidesHaveRemovedLine(const ToviImage* image, const ToviRect* box, int32_t which);
// Up to n points of the first pixel equal to value met from side in evenly spread columns
// (sides 1 and 2) or rows (4 and 8) of the box; count receives how many were found. The box's
// far row or column (y0 for side 1, y1 for 2, x0 for 4, x1 for 8) is not looked at. points must
// hold n. -4 for another side.
int32_t flrSampleEdgePoints(const uint8_t* data, int32_t bytesPerLine, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            uint8_t value, int32_t n, ToviPoint* points, int32_t* count, int32_t side);
// Every pixel of the box with a bit of mask becomes value. -4 for a box that is empty or not
// inside the image (nothing changes).
int32_t flrReplaceMaskedPixels(ToviImage* image, const ToviRect* box, uint8_t mask, uint8_t value);
// 1 when the object is thin across which (2 x its span at most DefaultMinLineLength) and the
// profile of which has peaks above the other span less 1 mm among the first 8 non-zero bins of
// each half.
int32_t flrProfileEndsFull(uint16_t xResolution, const ToviBuf* profileHor, const ToviBuf* profileVer,
                           const FlrObject* object, const FlrParams* params, int32_t which);
// 1 when a pixel with a bit of mask (mode 1: or unvisited ink, 0) lies on one of the square rings
// of step pixels around the point out to distanceMm. Sides outside the image are left out.
int32_t flrInkNearPoint(const ToviImage* image, const ToviPoint* point, int32_t distanceMm, int32_t step, uint8_t mask,
                        int32_t mode);
// The most frequent masked value, other than value, of the 4-neighbours of the box's pixels of
// value (8 values at most are tallied); 128 when there is none.
uint8_t flrDominantNeighbourMark(const ToviImage* image, const ToviRect* box, uint8_t value, uint8_t mask);
// 1 when the widest gap between two of the object's lines (a gap with line ranges on both sides
// in the line list) holds content: two strips across it, projected at angle 0, are filled in at
// least half their bins or differ in more than a quarter of them. lines and gaps hold (start,
// end) pairs. error (optional) receives -11 without such a gap, -4 for profiles of unequal
// length or the projection's code.
int32_t flrGapHasContent(FlrObject* object, const ToviImage* image, const ToviRect* box, const ToviNodeList* lines,
                         const ToviNodeList* gaps, uint8_t mask, int32_t which, int32_t* error);

// ---- Object skew ----

constexpr int32_t kFlrEdgePoints = 16;     // sample points a strip
constexpr int32_t kFlrFitMaxPoints = 64;   // the robust fit takes at most this many points
constexpr int32_t kFlrErrBufferSmall = -13;

// The angles in degrees of the object's edges (bottom, top, right, left: up to three strips of an
// inch each per edge, merged where they agree) appended to angles, count set from 0. An edge of
// 4 mm or less has none. -13 when capacityBytes cannot hold 12 angles.
int32_t flrEstimateObjectSkew(const uint8_t* data, int32_t width, int32_t height, int32_t resolution,
                              const FlrObject* object, uint8_t value, double* angles, int32_t capacityBytes,
                              int32_t* count);
// The angle in degrees of a line through the points (mode 2 row on column, 1 column on row): from
// 4 points on, the best of four fits that each leave out one quarter of the points.
// confidence (optional) receives its confidence. -4 above 64 points, -10 below 2 (nothing written).
int32_t flrFitEdgeAngle(const ToviPoint* points, int32_t count, double* angle, int32_t mode, int32_t* confidence);
// Merges the strips first to last (at most three) of one edge, whose angles are in stripAngles,
// and appends 1 to 3 angles to out (at most 12 in all). confidence (optional) receives the pooled
// fit's, or -1 when the strips disagree. -11 when last - first exceeds 2, -4 when last < first.
int32_t flrMergeEdgeAngles(const ToviPoint* points1, int32_t count1, const ToviPoint* points2, int32_t count2,
                           const ToviPoint* points3, int32_t count3, const double* stripAngles, int32_t first,
                           int32_t last, double* out, int32_t* outCount, int32_t mode, int32_t* confidence);

// ---- Line tracing and erasure ----

// Measures one band of the object's projection (its first and last bin) position by position:
// each position's run of lineValue pixels (followed at most 80 pixels above the band and, from
// the band's end, below it), mark 2 where a second run lies in the band, the trace's thickness
// histogram, added to the object's. Sets the trace's Length, First and Last. -2 when the
// position arrays cannot grow, -4 for a bad direction.
int32_t flrMeasureLineRuns(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                           int32_t bandFirst, int32_t bandLast, uint8_t lineValue, int32_t direction);
// Empties the segment store (every block kept, linked, for the next line) and the class lists.
void flrResetSegmentStore(FlrLineTrace* trace);
// Stores a segment of the width class from first to last (image positions) with its edge fits,
// thickness figures, straightness and evenness (classes 4, 8 and 32) and, in trace mode 2, its
// side contact. -4 for a class without any bit of 0xFC (nothing stored), -2 without memory.
int32_t flrAddLineSegment(const ToviImage* image, FlrLineTrace* trace, const FlrParams* params, int32_t first,
                          int32_t last, uint8_t widthClass, int32_t direction);
// The top and bottom edge angles (1/1000 degree) and confidences of the segment, fitted in windows
// by its length.
int32_t flrFitSegmentEdges(const FlrLineTrace* trace, FlrLineSegment* segment);
// 1 when both edges of count runs are straight: at least 2 mm long and fitted with confidences
// above 79 (in windows, averaging at least 85).
int32_t flrSegmentEdgesStraight(uint16_t xResolution, const int32_t* starts, const int32_t* ends, int32_t count);
// Cuts the measured line into segments, classifies them and writes the decided ones: 64 for a
// removed segment of a direction the caller removes, else 32; at a position of mark 2 the whole
// run range, elsewhere only pixels of lineValue. -4 for a bad direction, -5 when the line has no
// segment of the classes 4, 8, 16 and 32, -2 without memory.
int32_t flrTraceAndEraseLine(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                             const FlrLineOptions* options, uint8_t lineValue, int32_t direction);
// Measures, sizes and traces the band of every node (start, end) of ranges; the width ranges of
// each band go to params. -4 for a bad direction, -2 when the position arrays cannot grow.
int32_t flrEraseLinesInRanges(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, FlrParams* params,
                              const FlrLineOptions* options, uint8_t lineValue, const ToviNodeList* ranges,
                              int32_t direction);
// The same for the runs of the object's candidate map across the direction (CandidateMapVer for
// horizontal lines, CandidateMapHor for vertical ones), as many as its candidate count.
int32_t flrEraseCandidateLines(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, FlrParams* params,
                               const FlrLineOptions* options, uint8_t lineValue, int32_t direction);

// ---- Line groups and hatching ----

// 1 when the pieces P (p1 to p2) and Q (q1 to q2) lie side by side: each one's ends, carried
// across onto the other's line, give an interval (x for axis 1, y for axis 2) that overlaps the
// other's, neither shorter than 0.8 of the other, shifted against it by at most a fifth (nested
// intervals never pass). On 0, error (optional) receives 0, or -11 for an axis other than 1 and 2.
int32_t flrLinesSideBySide(const ToviPoint* p1, const ToviPoint* p2, const ToviPoint* q1, const ToviPoint* q2,
                           int32_t axisP, int32_t axisQ, int32_t* error);
// One result per group from firstGroup on: the direction across its pieces (the median piece
// angle plus 90 degrees), copies of its pieces and their box widened by 16 mm along that
// direction, clamped to the image. -2 when a result or its lines cannot be had.
int32_t flrBuildGroupResults(ToviImage* image, FlrLineGroup* firstGroup, FlrGroupResultList* results);
// The marked line pixels of each result's box projected across its pieces, smoothed, and the
// stretch of dense narrow peaks into its Ranges. 0, or the projection's code.
int32_t flrFindGroupHatching(ToviImage* image, FlrGroupResultList* results);
// Into ranges (one node at most): from the start of the first stretch of at least minCount runs
// (minRun to maxRun bins of values of at least 2/5 of the positive mean) with gaps of at most
// maxGap bins, to the end of the last such stretch. 0, or the append's code.
int32_t flrFindDenseRunRange(const ToviBuf* profile, int32_t minRun, int32_t maxRun, int32_t maxGap,
                             int32_t minCount, FlrRangeList* ranges);
// The strokes of the changed pieces whose seed lies within 2 bins of a found stretch become kept
// ink (16) again. 0, or -2 when a fill runs out of memory.
int32_t flrRestoreHatchStrokes(ToviImage* image, FlrGroupResultList* results);
