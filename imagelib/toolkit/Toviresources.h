// The toolkit's buffer copy and its line and point numerics: least-squares line fit, maximum of
// an integer buffer, line intersection, slope to degrees and the range of a point list.
#pragma once

#include <cstdint>

#include "ToviRecords.h"

// Mode 1: a new zero-filled buffer of length bytes; mode 2: the buffer in *ppDest grown to length
// bytes. From the library heap for tag 2, else from the pool under tag. The source's length bytes
// are copied into it and the buffer is stored in *ppDest. Returns 0; -2 when the allocation
// fails (mode 1 stores null, mode 2 leaves the old buffer, still valid, in *ppDest); -4 for
// another mode (*ppDest untouched), a negative length or a missing pointer.
int32_t toviCopyToBuffer(int32_t pool, const void* source, int32_t length, void** ppDest, int32_t mode,
                         ToviTag tag);

// Fit modes of toviFitLine.
constexpr int32_t kToviFitXOnY = 1;
constexpr int32_t kToviFitYOnX = 2;
constexpr int32_t kToviFitBetter = 3;

// Least-squares line a x + b y + c = 0 through count points, with a confidence of 0-100 from the
// mean squared residual. Any output may be null. Returns 0, -1 for count < 2, a bad mode or (mode
// 3) identical points, -4 for a null point array.
int32_t toviFitLine(const ToviPoint* points, int32_t count, double* pA, double* pB, double* pC, int32_t mode,
                    int32_t* pConfidence);
// The largest of the buffer's iDataNumber 32-bit integers, with status 0. A null buffer gives
// -4 and an empty one -11, as result and status (pStatus may be null).
int32_t toviGetMaxValue(const ToviBuf* buffer, int32_t* pStatus);
// Intersection of the line through P with direction D and the line through A and B. Returns 0,
// -11 for parallel lines, -4 for a null argument.
int32_t toviLineIntersection(const ToviPoint* pP, const ToviPoint* pD, const ToviPoint* pA,
                             const ToviPoint* pB, ToviDPoint* pOut);
// The angle of a x + b y + c = 0 in degrees (-90 to 90; 90 when b is 0). -4 for a null output.
int32_t toviSlopeToDegrees(double a, double b, double* pDegrees);
// The bounds of count double points; a negative count uses the first point alone. -4 for count
// 0 or a null pointer.
int32_t toviGetPointsRange(const ToviDPoint* points, int32_t count, double* pMinY, double* pMaxY,
                           double* pMinX, double* pMaxX);
