// Small numeric routines the library's engines share: an integer comparator for qsort, the
// centroid of a point list, and the trigonometric functions of an angle in degrees.
#pragma once

#include <cstdint>

#include "ToviRecords.h"

// qsort comparator of signed 32-bit integers in ascending order: -1, 0 or 1.
int32_t CompareIntAscending(const void* a, const void* b);
// The mean x and y of count points into out[0] and out[1]; returns count, -1013 for a null
// pointer, -1007 for count <= 0 (out is then not written).
int32_t GetPointsCentroid(const ToviPoint* points, int32_t count, double* out);
// Tangent, sine and cosine of x degrees. The radians are formed in extended precision from the
// double nearest pi/4, so that every build hands the maths library the same double.
double TanDeg(double x);
double SinDeg(double x);
double CosDeg(double x);
