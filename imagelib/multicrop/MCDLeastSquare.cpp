// The least-squares line of a side through the samples of its dominant direction, the end-point
// snapping, the choice of three values and the comparator of doubles.
#include "MCDLeastSquare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "MCDCommon.h"
#include "ToviNumeric.h"

namespace {

constexpr char kSource[] = "MCDLeastSquare";
constexpr double kSameColumn = 10000;  // the angle entry of a pair with equal x
constexpr double kSteepSlope = 160;    // from here on a fitted line counts as vertical
constexpr double kFlatSlope = 0.001;   // below this a fitted line counts as horizontal
constexpr double kSnapNear = 1.7, kSnapFar = 10;
constexpr double kSnapSlope = 0.0016;

// A trace line of the fit, at its level and with its prefix.
template <typename... Args>
void Trace(const char* format, Args... args) {
  LogMessage(kMcdTierFit.level, "", kMcdTierFit.prefix, format, kSource, args...);
}

// The length and value of the longest run of equal entries of the sorted angles; of two equally
// long runs the earlier (smaller angle) wins. A list without two equal neighbours gives (1, 0).
void DominantRun(const double* sorted, int32_t count, int32_t* max_c, double* max_m) {
  *max_c = 1, *max_m = 0;
  int32_t run = 1;
  for (int32_t i = 1; i < count; ++i) {
    run = sorted[i] == sorted[i - 1] ? run + 1 : 1;
    if (run > *max_c) *max_c = run, *max_m = sorted[i];
  }
}

// The distance of a point from the line across its main direction.
double Residual(double m, double b, double x, double y) {
  return std::fabs(m) < 1 ? std::fabs(b + m * x - y) : std::fabs((y - b) / m - x);
}

// The sums of the fit, formed in 64 bits (32 would overflow from about 28 points at x = 1650).
// Unsigned arithmetic: coordinates no page has wrap around instead of overflowing.
struct FitSums {
  int64_t sx, sy, det, num;
};
FitSums SumsOf(const int32_t* xs, const int32_t* ys, int32_t n) {
  uint64_t sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int32_t j = 0; j < n; ++j) {
    const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(xs[j]));
    const uint64_t y = static_cast<uint64_t>(static_cast<int64_t>(ys[j]));
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const uint64_t un = static_cast<uint64_t>(n);
  return {static_cast<int64_t>(sx), static_cast<int64_t>(sy), static_cast<int64_t>(un * sxx - sx * sx),
          static_cast<int64_t>(un * sxy - sx * sy)};
}

// Moves the end point (*ex, *ey) onto the sample (sx, sy) when the end point lies between 1.7 and
// 10 pixels off the line and the sample within 1.7 of it.
void SnapEnd(double m, double b, int32_t* ex, int32_t* ey, int32_t sx, int32_t sy) {
  const double r = Residual(m, b, ex ? *ex : 0, ey ? *ey : 0);
  if (!(r > kSnapNear && r < kSnapFar) || !(Residual(m, b, sx, sy) < kSnapNear)) return;
  if (ex) *ex = sx;
  if (ey) *ey = sy;
}

}  // namespace

double MCDLeastSquare(const int32_t* vec_x, const int32_t* vec_y, int32_t count, double* b, double* error,
                      int32_t* first_x, int32_t* first_y, int32_t* last_x, int32_t* last_y) {
  const McdTrace trace(kMcdTierFit, __func__, "MCDLS", kSource, __LINE__);
  count = std::min(std::max(count, 0), kMcdMaxFitPoints);
  double temp_m[kMcdMaxFitPoints] = {}, temp_m_2[kMcdMaxFitPoints] = {};
  int32_t new_vec_x[kMcdMaxFitPoints] = {}, new_vec_y[kMcdMaxFitPoints] = {};
  // 1: the angle of each pair of neighbouring samples; the last point keeps the entry 0.
  for (int32_t l = 0; l + 1 < count; ++l) {
    const int64_t dx = static_cast<int64_t>(vec_x[l + 1]) - vec_x[l], dy = static_cast<int64_t>(vec_y[l + 1]) - vec_y[l];
    temp_m[l] = temp_m_2[l] = dx == 0 ? kSameColumn : std::atan(static_cast<double>(dy) / static_cast<double>(dx));
    Trace("\n   [%s:%d]\n   1\n   vec_x[%d]: %d \n   vec_y[%d]: %d \n   temp_m[%d]: %f \n   temp_m_2[%d]: %f \n",
          __LINE__, l, vec_x[l], l, vec_y[l], l, temp_m[l], l, temp_m_2[l]);
  }
  // 2, 3: the dominant angle, the longest run of equal angles.
  StableSort(temp_m_2, static_cast<size_t>(count), sizeof(double), MCDCompareDoubles);
  for (int32_t i = 1; i < count; ++i) Trace("\n   [%s:%d]\n   2\n   temp_m[%d]: %f \n", __LINE__, i, temp_m_2[i]);
  int32_t max_c;
  double max_m;
  DominantRun(temp_m_2, count, &max_c, &max_m);
  Trace("\n   [%s:%d]\n   3\n   max_m: %f \n   max_c: %d \n", __LINE__, max_m, max_c);
  // 4: the points of the dominant angle: exactly for a long run, within 0.01 for a middle one, all
  // for a short one.
  int32_t n = 0;
  for (int32_t j = 0; j < count; ++j) {
    const bool take = count < 2 || max_c <= 4 ||
                      (max_c > 11 ? temp_m[j] == max_m : temp_m[j] > max_m - 0.01 && temp_m[j] < max_m + 0.01);
    if (take) new_vec_x[n] = vec_x[j], new_vec_y[n] = vec_y[j], ++n;
  }
  Trace("\n   [%s:%d]\n   4\n   max_c: %d \n", __LINE__, n);
  double m = 0;
  if (max_m == 0 || n == 0) {
    // 5: the dominant angle 0 (or no run at all): horizontal through the second chosen point.
    *b = new_vec_y[1];
  } else {
    // 6: the fit.
    for (int32_t j = 0; j < n; ++j)
      Trace("\n   [%s:%d]\n   5\n   new_vec_x[%d]: %d \n   new_vec_y[%d]: %d \n", __LINE__, j, new_vec_x[j], j,
            new_vec_y[j]);
    const FitSums s = SumsOf(new_vec_x, new_vec_y, n);
    Trace("\n   [%s:%d]\n   6\n   det: %lld \n", __LINE__, static_cast<long long>(s.det));
    if (s.det == 0) {
      const bool vertical = static_cast<int64_t>(n) * new_vec_x[3] == s.sx;
      m = vertical ? kMcdVerticalSlope : 0;
      *b = vertical ? new_vec_x[3] : new_vec_y[1];
    } else {
      m = static_cast<double>(s.num) / static_cast<double>(s.det);
      *b = static_cast<double>(s.sy / n) - m * static_cast<double>(s.sx / n);
      if (std::fabs(m) >= kSteepSlope)
        m = kMcdVerticalSlope, *b = new_vec_x[3];
      else if (std::fabs(m) < kFlatSlope)
        m = 0, *b = new_vec_y[1];
    }
  }
  Trace("\n   [%s:%d]\n   7\n   m: %f \n   *b: %f \n", __LINE__, m, *b);
  // 7: the error of the chosen points against the line.
  double sum = *error;
  for (int32_t j = 0; j < n; ++j) {
    const double x = new_vec_x[j], y = new_vec_y[j];
    if (m == kMcdVerticalSlope)
      sum += std::fabs(x - *b);
    else if (m == 0)
      sum += std::fabs(y - *b);
    else
      sum += Residual(m, *b, x, y);
  }
  if (n <= 9) sum += 15;
  *error = sum;
  Trace("\n   [%s:%d]\n   8\n   error: %f \n", __LINE__, *error);
  // 8: end points a little off a sloped line move onto the first and the last sample.
  const bool ends = (first_x && *first_x) || (first_y && *first_y) || (last_x && *last_x) || (last_y && *last_y);
  if (ends && std::fabs(m) > kSnapSlope && m != kMcdVerticalSlope && count > 0) {
    SnapEnd(m, *b, first_x, first_y, vec_x[0], vec_y[0]);
    SnapEnd(m, *b, last_x, last_y, vec_x[count - 1], vec_y[count - 1]);
  }
  trace.Out(__LINE__);
  return m;
}

int32_t MCDPickOfThree(int32_t a, int32_t b, int32_t c, int32_t tol) {
  const auto near = [tol](int32_t u, int32_t v) { return std::llabs(static_cast<int64_t>(u) - v) < tol; };
  const int32_t low = std::min(a, std::min(b, c));
  if (near(a, b) && near(b, c) && near(c, a)) return low;
  // The two left once the first value equal to the minimum is taken out.
  const int32_t u = a == low ? b : a, v = a == low || b == low ? c : b;
  return near(u, v) ? std::min(u, v) : std::max(u, v);
}

int32_t MCDMinMaxOfThree(int32_t a, int32_t b, int32_t c, int32_t, int32_t mode) {
  return mode == 1 ? std::max(a, std::max(b, c)) : std::min(a, std::min(b, c));
}

int MCDCompareDoubles(const void* p, const void* q) {
  const double d = *static_cast<const double*>(p) - *static_cast<const double*>(q);
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}
