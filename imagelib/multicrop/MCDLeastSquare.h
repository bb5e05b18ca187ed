// The least-squares line of a document side through its sample points, with the choice of three
// candidate values and the comparator of doubles that the side search sorts with.
#pragma once

#include <cstdint>

// The most sample points a side's fit takes.
constexpr int32_t kMcdMaxFitPoints = 30;
// The slope that marks a vertical line, whose intercept is then its x.
constexpr double kMcdVerticalSlope = 1000;

// Fits y = m x + b through the samples that follow the side's dominant direction (the longest run
// of equal angles between neighbouring samples) and returns m: 1000 for a vertical line (b its x),
// 0 for a horizontal one (b its y). Adds the fit's error to *error (15 more for 9 points or
// fewer), and moves an end point that lies 1.7 to 10 pixels off a sloped line onto the first or
// last sample when that sample lies within 1.7 of it. count is 0 to 30 (more are not read). The
// end points may be one shared int; null ones read as 0 and are not written.
double MCDLeastSquare(const int32_t* vec_x, const int32_t* vec_y, int32_t count, double* b, double* error,
                      int32_t* first_x, int32_t* first_y, int32_t* last_x, int32_t* last_y);

// The minimum of a, b and c when they all lie within tol of each other; otherwise, of the two left
// once the minimum is taken out, the smaller when they lie within tol, else the larger.
int32_t MCDPickOfThree(int32_t a, int32_t b, int32_t c, int32_t tol);
// The largest of a, b and c for mode 1, else the smallest; d is not read.
int32_t MCDMinMaxOfThree(int32_t a, int32_t b, int32_t c, int32_t d, int32_t mode);
// Ascending comparator of doubles: 1 when *p - *q > 0, -1 when < 0, else 0 (also for NaN).
int MCDCompareDoubles(const void* p, const void* q);
