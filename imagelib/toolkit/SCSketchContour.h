// Sketch contours: boundary chains of the foreground of an 8-bit mask, kept in one contour store.
#pragma once

#include <cstddef>
#include <cstdint>

// One pixel position of a contour: column, then row.
struct SCPoint {
  int32_t x;
  int32_t y;
};
static_assert(sizeof(SCPoint) == 8, "a point is two 32-bit integers");

constexpr uint8_t SC_KIND_OUTER = 1;  // the outer boundary of a foreground region
constexpr uint8_t SC_KIND_INNER = 5;  // the boundary of a hole

// How much the arrays grow when they are full and growth is allowed.
constexpr int32_t kSCPointGrowth = 65536;
constexpr int32_t kSCRecordGrowth = 1024;

// One traced contour. Its points lie inside the store's point array.
struct SCContour {
  uint8_t kind;
  SCPoint* points;
  int32_t pointCount;
  int32_t minX, maxX;
  int32_t minY, maxY;
  int32_t centerX, centerY;  // half-sums of the box, rounded down
  int32_t width, height;     // box sizes, both ends counted
  void* reservedA;           // two pairs kept null and 0
  int32_t reservedACount;
  void* reservedB;
  int32_t reservedBCount;
};

// The contours of one or more extractions: one shared point array and two record arrays.
struct SCContourStore {
  SCPoint* points;
  int32_t pointCount;  // points counted by the records added so far
  int32_t pointCapacity;
  SCContour* outer;
  int32_t outerCount;
  int32_t outerCapacity;
  SCContour* inner;
  int32_t innerCount;
  int32_t innerCapacity;
  void* reserved;  // never allocated here; freed when set
  int32_t reservedCount;
  int32_t reservedCapacity;
};

// Zeroes the store and allocates the arrays whose capacity is above 0. Returns 0, or -4001 with
// the store zeroed when an allocation fails.
int32_t scInitContourStore(SCContourStore* store, int32_t pointCapacity, int32_t outerCapacity,
                           int32_t innerCapacity);
// Frees the arrays and zeroes every pointer, count and capacity. Returns 0.
int32_t scFreeContourStore(SCContourStore* store);

// Appends every contour of the nonzero pixels of image (width x height bytes, no padding). The
// first and last rows and columns are cleared for the call and restored before it returns. The
// low byte of allowGrowth lets the arrays grow. Returns 0, -4001, or the code that stopped the
// scan.
int32_t scExtractContours(uint8_t* image, int32_t width, int32_t height, int32_t allowGrowth,
                          SCContourStore* store);

// As scExtractContours, but stores only contours that pass the limits; a full record array
// drops the contour and the scan goes on. A pair whose upper value is below its lower one (or
// below 1) is off; a window or exclusion part that lies outside the image is off. The
// exclusion drops contours whose box lies wholly inside the central area.
int32_t scExtractContoursFiltered(uint8_t* image, int32_t width, int32_t height, int32_t allowGrowth,
                                  SCContourStore* store, int32_t minPoints, int32_t maxPoints,
                                  int32_t outerMinWidth, int32_t outerMaxWidth, int32_t outerMinHeight,
                                  int32_t outerMaxHeight, int32_t innerMinWidth, int32_t innerMaxWidth,
                                  int32_t innerMinHeight, int32_t innerMaxHeight, int32_t windowTop,
                                  int32_t windowBottom, int32_t windowLeft, int32_t windowRight,
                                  int32_t excludeTop, int32_t excludeBottom, int32_t excludeLeft,
                                  int32_t excludeRight);

// Drops one record of the outer array (low byte of kind 1) or the inner array: the last record
// is copied over it (record when not null, else the one at index). Returns 0.
int32_t scRemoveContour(int32_t kind, int32_t index, SCContour* record, SCContourStore* store);

// ---- Steps of an extraction ----

// What one extraction traces over: the image and the map of visited pixels, both width bytes a
// row.
struct SCTraceFrame {
  const uint8_t* image;
  uint8_t* visited;
  int32_t width;
  int32_t height;
};

// Follows one boundary from (x, y), which must be a nonzero pixel inside the cleared border,
// writing its points behind the store's counted points. Returns the number of points, -1 when
// the point array is full without growth, -4001 when growing fails.
int32_t scTraceContour(const SCTraceFrame& frame, int32_t x, int32_t y, int32_t startDirection,
                       int32_t allowGrowth, SCContourStore* store);
// The box of n points (n >= 1).
void scGetContourBounds(const SCPoint* points, int32_t n, int32_t* minX, int32_t* maxX, int32_t* minY,
                        int32_t* maxY);
// Appends a record of n points (kind 1 outer, anything else inner with kind 5) and counts its
// points. Returns 0, -1 when the array is full without growth, -4001 when growing fails.
int32_t scAddContour(SCPoint* points, int32_t n, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY,
                     uint8_t kind, int32_t allowGrowth, SCContourStore* store);
