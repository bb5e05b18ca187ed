// Small numeric routines the library's engines share: integer comparator, point centroid and
// degree trigonometry.
#include "ToviNumeric.h"

#include <cmath>

#include "PixtrelRecords.h"

namespace {

constexpr double kQuarterPi = 0.7853981633974483;  // the double nearest pi/4

// x degrees in radians: x x (pi/4) / 45 in extended precision, rounded once to double.
double DegreesToRadians(double x) {
  long double r = static_cast<long double>(x) * static_cast<long double>(kQuarterPi) / 45.0L;
  return static_cast<double>(r);
}

}  // namespace

int32_t CompareIntAscending(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a);
  int32_t y = *static_cast<const int32_t*>(b);
  // Equal values compare equal: qsort needs a consistent order.
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t GetPointsCentroid(const ToviPoint* points, int32_t count, double* out) {
  if (!points || !out) return SS_NULLPOINTER;
  if (count <= 0) return SS_ILLEGALDATA;
  int64_t sumX = 0, sumY = 0;
  for (int32_t i = 0; i < count; ++i) {
    sumX += points[i].iX;
    sumY += points[i].iY;
  }
  out[0] = static_cast<double>(sumX) / count;
  out[1] = static_cast<double>(sumY) / count;
  return count;
}

double TanDeg(double x) { return std::tan(DegreesToRadians(x)); }
double SinDeg(double x) { return std::sin(DegreesToRadians(x)); }
double CosDeg(double x) { return std::cos(DegreesToRadians(x)); }
