// The toolkit's image routines: point offset and rotation, 1-bit/8-bit/RGB conversions, the
// 8-connected component fills, the bounds of the pixels of one value, projection profiles and
// sheared copies at an angle, the Fourier transform, contour signatures and the band filter.
#pragma once

#include <cstdint>

#include "ToviRecords.h"

// ---- Geometry ----

// The point distanceMm millimetres from *pSource along angle (1/1000 degree) at resolution dots
// per inch; the minor-axis offset follows the line's slope in integer steps. -4 for a null point.
int32_t toviOffsetPoint(const ToviPoint* pSource, ToviPoint* pDest, int32_t distanceMm, int32_t angle,
                        int32_t resolution);
// Rotates count points by angle degrees into double points: into the caller's array in *ppOut,
// or, when *ppOut is null, into a new zero-filled array from the pool under tag. Returns 0, -2
// without memory, -4 for a null output address, null points or a negative count, -5 for count 0.
int32_t toviRotatePoints(int32_t pool, const ToviPoint* points, int32_t count, double angle,
                         ToviDPoint** ppOut, ToviTag tag);

// ---- Pixel conversion ----

// Memory modes of the output argument of toviGrayToBits and toviRGBToGray.
constexpr int32_t kToviOutAllocate = 1;   // the argument is the address of a buffer pointer
constexpr int32_t kToviOutBuffer = 2;     // the argument is the buffer itself, with its capacity
constexpr int32_t kToviOutBufferToo = 4;  // the same as 2

// Unpacks a 1-bit image into an 8-bit one (bit 1 -> 128, bit 0 -> 0) with dstBytesPerLine bytes a
// row, the rest of each row 0. The destination's buffer follows its iMemMode (1 pool under its
// pMemTag, 2 library heap, else the caller's ucpData of dstBytesPerLine x height bytes).
// keepPolarity 0 first inverts the source rows in place. Returns 0, -2 without memory, -4 for a
// missing or wrong image or a row length too short.
int32_t toviBitsToGray(int32_t pool, ToviImage* pSource, ToviImage* pDest, int32_t dstBytesPerLine,
                       int32_t keepPolarity);
// Packs 8-bit pixels into bits: a pixel inside low..high becomes 0, every other pixel and the
// padding 1. Mode 1: output is the address of a buffer pointer; a buffer already there is used
// as it is (it must hold dstBytesPerLine x height bytes), else one is allocated (heap for tag 2,
// else the pool under tag). Modes 2 and 4: output is the buffer and capacity its size. Returns
// 0, -2 without memory, -13 for a capacity below dstBytesPerLine x height, -4 for another mode,
// missing buffers or row lengths too short.
int32_t toviGrayToBits(int32_t pool, const uint8_t* source, int32_t width, int32_t height,
                       uint16_t srcBytesPerLine, uint16_t dstBytesPerLine, uint8_t low, uint8_t high,
                       void* output, int32_t capacity, int32_t mode, ToviTag tag);
// Weighted gray of packed RGB pixels, rounded to the nearest value (halves up). Mode 1: output is
// the address of a buffer pointer, grown to width x height zero-filled bytes (heap for tag 2,
// else the pool under tag), *pSize (when given) receives the size. Modes 2 and 4: output is the
// buffer and *pSize its size (required). Returns 0, -2 without memory, -13 for a buffer too
// small, -4 for negative sizes or weights, all weights 0, null pointers or another mode.
int32_t toviRGBToGray(int32_t pool, const uint8_t* rgb, void* output, int32_t* pSize, int32_t mode,
                      int32_t width, int32_t height, int32_t weightR, int32_t weightG, int32_t weightB,
                      ToviTag tag);

// ---- Component fill and value bounds ----

// Grows a buffer to bytes by its memory mode (1 pool under its tag, 2 library heap), keeping
// what it holds; the new part is not cleared. Returns 0, -2 without memory (the buffer as it
// was), -11 for another memory mode.
int32_t toviGrowBuffer(int32_t pool, ToviBuf* buffer, int64_t bytes);

// Recolours with newValue the 8-connected component of the pixels equal to the seed pixel's
// value, and reports its bounds and pixel count. The seed lists are scratch buffers of ToviPoint
// (mode 1 pool, 2 heap) that grow as needed and are left with count 0. Returns 0, -2 without
// memory, -11 for a list of another memory mode, -24 when newValue equals the seed's value, -4
// for a missing record, a depth other than 8 or a seed outside the image.
int32_t toviFillComponent(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t newValue,
                          ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB);
// The same for the pixels that share a bit with mask; -11 when newValue shares a bit with mask,
// -24 when the seed pixel does not.
int32_t toviFillComponentBits(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t mask,
                              uint8_t newValue, ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB);

// Match types of toviFindValueBounds.
constexpr int32_t kToviMatchEqual = 1;
constexpr int32_t kToviMatchDifferent = 2;

// The bounds of the pixels equal to value (type 1) or different from it (type 2) inside the
// inclusive search rectangle. The bottom row counts only up to its first match. Returns 0, -5
// when there is none, -4 for a depth other than 8, another type, a missing record or a
// rectangle outside the image.
int32_t toviFindValueBounds(const ToviImage* image, const ToviRect* search, ToviRect* result, uint8_t value,
                            int32_t type);

// ---- Projection profiles at an angle and the sheared region copy ----

// Match types of toviProjectAtAngle.
constexpr int32_t kToviCountMaskSet = 1;    // pixels that share a bit with the mask
constexpr int32_t kToviCountMaskClear = 2;  // pixels that share no bit with it

// Flags of toviProjectAtAngle.
constexpr int32_t kToviProjectNearVertical = 1;    // profile A and shifts A
constexpr int32_t kToviProjectNearHorizontal = 2;  // profile B and shifts B

// Counts the matching pixels of the 8-bit image inside the inclusive rectangle along parallel
// lines at angle (1/1000 degree): profile A along the lines of the near-vertical angle V (one
// shift per row in shifts A), profile B along those of the near-horizontal angle H (one shift per
// column in shifts B). Rows are iWidth bytes apart. Every output buffer that is short is grown
// through the pool under its own pMemTag (tag 2: library heap), then cleared over its capacity;
// iDataNumber holds the line count (profiles) or the row and column count (shift tables).
// Another match type counts nothing. Returns 0, -2 without memory, -4 for a missing image,
// rectangle or requested buffer, or a rectangle that is empty or outside the image.
int32_t toviProjectAtAngle(int32_t pool, const ToviImage* image, const ToviRect* rect, int32_t angle,
                           uint8_t mask, int32_t matchType, ToviBuf* profileA, ToviBuf* shiftsA,
                           ToviBuf* profileB, ToviBuf* shiftsB, int32_t flags);

// toviShearRegion's answer to a source depth other than 8.
constexpr int32_t kToviShearBadDepth = -3;

// An image together with the buffer that owns its pixel storage.
struct ToviImageStore {
  ToviImage stImage;
  ToviBuf stStorage;  // its iMemMode and pMemTag decide how the storage grows
};

// Copies the rectangle of an 8-bit source into pDest so that lines at angle (1/1000 degree)
// become axis-parallel: near horizontal, column j moves down by its shift; near vertical, row i
// moves right by its shift. Uncovered pixels hold fill. The storage grows zero-filled by its
// memory mode (1 pool, 2 heap, else -4); a given shift table (mode 1 or 2) receives the shifts
// and iDataNumber = capacity / 4. Returns 0, -2 without memory, -3 for a depth other than 8, -4
// for a missing record, a rectangle that is empty or outside the source, or another memory mode.
int32_t toviShearRegion(int32_t pool, const ToviImage* source, const ToviRect* rect, int32_t angle,
                        ToviImageStore* pDest, ToviBuf* shifts, int32_t fill);

// ---- Fourier transform and spectrum magnitudes ----

constexpr int32_t kToviForward = 1;           // X[m] = 1/sqrt(n) sum x[t] e^(-2 pi i m t / n)
constexpr int32_t kToviInverse = 2;           // the same with e^(+2 pi i m t / n)
constexpr int32_t kToviRealInput = 1;         // n doubles, each taken as (x, 0)
constexpr int32_t kToviComplexInput = 2;      // n (re, im) pairs
constexpr int32_t kToviMaxFourierOrder = 30;  // 2^k points must be countable in 32 bits

// Radix-2 transform of n = 2^k samples from the input record into the output record (grown to
// n pairs, iDataNumber 2n). The cosine and sine tables (n doubles) and the work array (n pairs)
// may be supplied to keep their storage; short ones grow zero-filled (mode 1 pool under their
// tag, other modes library heap); missing ones are scratch under the routine's own tag. Returns
// 0, -2 without memory, -4 for k < 0 or k > 30, a missing record, an input shorter than n
// samples, another input kind or a direction other than 1 or 2.
int32_t toviDFT(int32_t pool, const ToviBuf* input, ToviBuf* output, int32_t k, int32_t direction,
                int32_t inputKind, ToviBuf* cosTable, ToviBuf* sinTable, ToviBuf* work);
// The same transform on raw arrays. For the output, table and work addresses: a null pointer
// held there receives a zero-filled array from the pool under tag (the caller keeps it); a null
// address (tables and work only) means scratch for this call. Returns 0, -2 without memory, -4
// as toviDFT or for a null input or output address.
int32_t toviFFT(int32_t pool, const double* input, double** ppOutput, int32_t k, int32_t direction,
                int32_t inputKind, double** ppCos, double** ppSin, double** ppWork, ToviTag tag);
// Magnitudes of the iDataNumber / 2 pairs of a spectrum into output (doubles, grown zero-filled
// when short: mode 1 pool, else heap). Returns 0, -2 without memory, -4 for a missing record or a
// spectrum whose count exceeds its capacity.
int32_t toviComplexMagnitudes(int32_t pool, const ToviBuf* spectrum, ToviBuf* output);
// Magnitudes relative to the mean term: element 0 becomes scale, element j scale / |X0| x |Xj|.
// Returns 0, the error of toviComplexMagnitudes, or -6 when there is no mean term.
int32_t toviFourierMagnitudes(int32_t pool, const ToviBuf* spectrum, ToviBuf* output, double scale);

// ---- Contour signature ----

struct ToviCentroid {
  int32_t iValid;  // 1 when the centroid is set
  int32_t iScale;  // set by the caller
  double dX;
  double dY;
  int32_t iScaledX;  // trunc(scale x dX)
  int32_t iScaledY;
};

// Distances from the centroid, times dScale (1.0: plain distances).
struct ToviDistances {
  ToviBuf stBuf;  // doubles
  double dScale;
};

// State word bits of toviResampleSignal and its normalisations.
constexpr int32_t kToviResampleArmed = 1;
constexpr int32_t kToviNormFactor = 1;  // v = trunc(v) x p0 / (N x the source's scale)
constexpr int32_t kToviNormRange = 2;   // v into p1 .. p2
constexpr int32_t kToviNormMax = 4;     // the largest value becomes p2

struct ToviResample {
  ToviBuf stBuf;           // doubles; iDataNumber holds the wanted count N on entry
  const double* pdParams;  // p0, p1, p2
  int32_t iState;          // bit 0 and bit 1 or 2 on entry; the normalisation applied after
};

// The mean of the points into the record, with its scaled integer form; flag 1. Returns 0 or -4.
int32_t toviContourCentroid(const ToviPoint* points, int32_t count, ToviCentroid* centroid);
// The distance of every point from the centroid (computed first when its flag is 0). A buffer
// below count doubles is replaced by a zero-filled one (mode 1 pool under its tag, else heap;
// a replaced mode-2 buffer is freed). Returns 0, -2 without memory, -4 for missing records or a
// negative count, -5 for count 0 (nothing changes).
int32_t toviCentroidDistances(int32_t pool, const ToviPoint* points, int32_t count, ToviCentroid* centroid,
                              ToviDistances* distances);
// Resamples the closed signal of the source to the record's N samples (interpolation weights
// summing to N), then applies normalisation 4, 2 or 1. Returns 0, -2 without memory, -4 for a
// missing record or parameter, normalisation 0 or two of its bits 0-2, a source whose count
// exceeds its capacity; -11 for an empty source or target or a state not armed; -12 for a flat
// signal (range normalisation: all values p1) or a maximum of 0 (normalisation 4).
int32_t toviResampleSignal(int32_t pool, ToviResample* resample, const ToviDistances* source,
                           int32_t normalisation);

// ---- Fourier band filter ----

// Filters the integer signal in place in blocks of n = 2^k samples, keeping spectral bins g to
// b + g - 1 with g = (n - b + 1) / 2: a trailing partial block first (the last n samples, of which
// the rest is written back, or the whole short signal zero-padded), then the full blocks from
// the start. The complex arrays A and B, the tables and the work array may be supplied (mode 1
// pool, 2 heap, else -11); missing ones are scratch. Returns 0, -2 without memory, -4 for k < 0
// or k > 30, a missing signal, b < 0 or a count beyond the capacity, -11 for an empty signal.
int32_t toviFourierFilter(int32_t pool, ToviBuf* signal, int32_t k, int32_t b, ToviBuf* arrayA,
                          ToviBuf* arrayB, ToviBuf* cosTable, ToviBuf* sinTable, ToviBuf* work);
