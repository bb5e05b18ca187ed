// Small numeric routines the library's engines share: an integer comparator for qsort, the
// library's one stable sort, the centroid of a point list, the trigonometric functions of an
// angle in degrees and the toolkit's angle constants.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ToviRecords.h"

// qsort comparator of signed 32-bit integers in ascending order: -1, 0 or 1.
int32_t CompareIntAscending(const void* a, const void* b);
// Sorts count elements of size bytes by a qsort comparator, keeping elements that compare equal
// in their input order. Works in place (merges by rotation), so it needs no memory and cannot
// fail; every engine of the library that sorts values which may be equal sorts with it.
void StableSort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
// The mean x and y of count points into out[0] and out[1]; returns count, -1013 for a null
// pointer, -1007 for count <= 0 (out is then not written).
int32_t GetPointsCentroid(const ToviPoint* points, int32_t count, double* out);
// Tangent, sine and cosine of x degrees. The radians are formed in extended precision from the
// double nearest pi/4, so that every build hands the maths library the same double.
double TanDeg(double x);
double SinDeg(double x);
double CosDeg(double x);

// The toolkit's angle constants: radians per degree, degrees per radian and pi. Zero until
// toviInitMath has run.
extern double gToviRadPerDeg;
extern double gToviDegPerRad;
extern double gToviPi;
// Sets the three angle constants (once per process; later calls change nothing). Returns 0.
int32_t toviInitMath();
