// The toolkit's buffer copy and its line and point numerics.
#include "Toviresources.h"

#include <cmath>
#include <cstring>

#include "Public.h"
#include "TovilogDebug.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Products and sums of coordinates in 64 bits, wrapping instead of overflowing.
int64_t Mul64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t Add64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

struct LineSums {
  double n, sx, sy, sxx, syy, sxy;
};

struct Line {
  double a, b, c;
  double residual;  // mean squared distance along the fitted axis
};

// One pass gathers all that both fits need, residuals included. Coordinates are summed as
// integers, so no rounding builds up in sx and sy, while the products are summed as doubles.
LineSums SumPoints(const ToviPoint* points, int32_t count) {
  int64_t sx = 0, sy = 0;
  LineSums s = {static_cast<double>(count), 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    int64_t x = points[i].iX, y = points[i].iY;
    sx += x;
    sy += y;
    s.sxx += static_cast<double>(x * x);
    s.syy += static_cast<double>(y * y);
    s.sxy += static_cast<double>(x * y);
  }
  s.sx = static_cast<double>(sx);
  s.sy = static_cast<double>(sy);
  return s;
}

// y on x: a x + y + c = 0; all x equal gives the vertical line x = x0.
Line FitYOnX(const LineSums& s, const ToviPoint& first) {
  double d = s.n * s.sxx - s.sx * s.sx;
  // b is 0 only in this case, and toviFitLine relies on that to recognise a vertical line. The
  // residual of 0 yields full confidence.
  if (d == 0) return {1, 0, -static_cast<double>(first.iX), 0};
  Line l;
  // Points (0,1), (1,3), (2,5) give d = 6, a = -2 and c = -1, which is y = 2x + 1.
  l.a = -(s.n * s.sxy - s.sx * s.sy) / d;
  l.c = -(s.sxx * s.sy - s.sxy * s.sx) / d;
  l.b = 1;
  // The mean of (a x + y + c) squared, expanded into the sums so that the points need not be
  // visited again.
  l.residual =
      ((2 * s.sy + s.n * l.c + 2 * l.a * s.sx) * l.c + (2 * s.sxy + l.a * s.sxx) * l.a + s.syy) / s.n;
  return l;
}

// x on y: x + b y + c = 0; all y equal gives the horizontal line y = y0.
Line FitXOnY(const LineSums& s, const ToviPoint& first) {
  double d = s.n * s.syy - s.sy * s.sy;
  // Mirrors the vertical case: a is 0 only here and marks a horizontal line.
  if (d == 0) return {0, 1, -static_cast<double>(first.iY), 0};
  Line l;
  l.b = -(s.n * s.sxy - s.sy * s.sx) / d;
  l.c = -(s.syy * s.sx - s.sy * s.sxy) / d;
  l.a = 1;
  // Measured along x, whereas FitYOnX measures along y.
  l.residual =
      ((2 * l.b * s.sy + 2 * s.sx + s.n * l.c) * l.c + (2 * s.sxy + l.b * s.syy) * l.b + s.sxx) / s.n;
  return l;
}

int32_t ConfidenceOf(double residual) {
  // Rounding can push a perfect fit's residual slightly below zero, hence the absolute value. A
  // residual of 3.5 gives 82.5, cut to 82, and from 20 upward the result is 0.
  double e = std::fabs(residual);
  if (e >= 20) return 0;
  if (e > 0) return static_cast<int32_t>(100 - 5 * e);
  return 100;
}

}  // namespace

int32_t toviCopyToBuffer(int32_t pool, const void* source, int32_t length, void** ppDest, int32_t mode,
                         ToviTag tag) {
  if (!ppDest || (mode != 1 && mode != 2) || length < 0) return Tovi_ERR_ARGUMENT;
  if (!source && length > 0) return Tovi_ERR_ARGUMENT;
  uint32_t bytes = static_cast<uint32_t>(length);
  // Mode 1 ignores and overwrites the old *ppDest without freeing it. Mode 2 grows it, so it must
  // be null or a block obtained from toviPoolAlloc with matching heap or pool use.
  void* buffer = mode == 1 ? toviPoolAlloc(pool, nullptr, bytes, kPXAllocZero, tag)
                           : toviPoolAlloc(pool, *ppDest, bytes, 0, tag);
  if (!buffer) {
    // A buffer that could not grow is still the caller's: only a failed new one reads null.
    if (mode == 1) *ppDest = nullptr;
    return Tovi_ERR_MEMORY;
  }
  // A zero length may come with a null source, which memcpy must not be given.
  if (bytes > 0) memcpy(buffer, source, bytes);
  *ppDest = buffer;
  return Tovi_SUCCESS;
}

int32_t toviFitLine(const ToviPoint* points, int32_t count, double* pA, double* pB, double* pC, int32_t mode,
                    int32_t* pConfidence) {
  // Tested before the null check, so a null array with count 0 reports a fit error, not an
  // argument error.
  if (count < 2 || mode < kToviFitXOnY || mode > kToviFitBetter) return Tovi_ERR_FIT;
  if (!points) return Tovi_ERR_ARGUMENT;
  LineSums sums = SumPoints(points, count);
  Line chosen;
  // With a fixed mode, identical points are not rejected: the fit returns its horizontal or
  // vertical fallback through the first point.
  if (mode == kToviFitXOnY) {
    chosen = FitXOnY(sums, points[0]);
  } else if (mode == kToviFitYOnX) {
    chosen = FitYOnX(sums, points[0]);
  } else {
    Line yOnX = FitYOnX(sums, points[0]);
    Line xOnY = FitXOnY(sums, points[0]);
    if (yOnX.b == 0) {
      if (xOnY.a == 0) return Tovi_ERR_FIT;  // every point the same
      chosen = yOnX;
    } else {
      // A horizontal line passes through every point, so it wins outright. Otherwise the smaller
      // residual decides, and a tie keeps y on x.
      chosen = (xOnY.a == 0 || xOnY.residual < yOnX.residual) ? xOnY : yOnX;
    }
  }
  if (pA) *pA = chosen.a;
  if (pB) *pB = chosen.b;
  if (pC) *pC = chosen.c;
  if (pConfidence) *pConfidence = ConfidenceOf(chosen.residual);
  return Tovi_SUCCESS;
}

int32_t toviGetMaxValue(const ToviBuf* buffer, int32_t* pStatus) {
  int32_t status = Tovi_SUCCESS;
  if (!buffer || (buffer->iDataNumber > 0 && !buffer->cpBuf))
    status = Tovi_ERR_ARGUMENT;
  else if (buffer->iDataNumber <= 0)
    status = Tovi_ERR_EMPTY;
  // The return value carries either the maximum or an error code, so only the status tells a
  // negative maximum from a failure.
  if (pStatus) *pStatus = status;
  if (status != Tovi_SUCCESS) return status;
  const int32_t* v = static_cast<const int32_t*>(buffer->cpBuf);
  // Starting from the first element, not 0, gives the right result when all values are negative.
  int32_t best = v[0];
  for (int32_t i = 1; i < buffer->iDataNumber; ++i)
    if (v[i] > best) best = v[i];
  return best;
}

// Intersects the line through pP with direction pD and the line through pA and pB. pD is a vector,
// not a second point.
int32_t toviLineIntersection(const ToviPoint* pP, const ToviPoint* pD, const ToviPoint* pA,
                             const ToviPoint* pB, ToviDPoint* pOut) {
  if (!pP || !pD || !pA || !pB || !pOut) return Tovi_ERR_ARGUMENT;
  int64_t n = static_cast<int64_t>(pA->iY) - pB->iY;
  int64_t m = static_cast<int64_t>(pA->iX) - pB->iX;
  int64_t nDx = Mul64(n, pD->iX), mDy = Mul64(m, pD->iY);
  // Equal products mean no single crossing: the lines are parallel, pA equals pB, or the direction
  // is zero.
  if (nDx == mDy) return Tovi_ERR_EMPTY;
  int64_t num =
      Add64(Mul64(n, static_cast<int64_t>(pA->iX) - pP->iX), Mul64(m, static_cast<int64_t>(pP->iY) - pA->iY));
  // P (0,0), D (1,1), A (0,4), B (4,0) give 16 / 8, so t = 2 and the point is (2,2). t is not
  // limited, so the point may lie behind pP or beyond pA and pB.
  double t = static_cast<double>(num) / static_cast<double>(Add64(nDx, -mDy));
  pOut->dX = pP->iX + t * pD->iX;
  pOut->dY = pP->iY + t * pD->iY;
  return Tovi_SUCCESS;
}

// Takes a and b of a x + b y + c = 0, as toviFitLine returns them. a = -1, b = 1 gives 45, and the
// vertical case avoids dividing by zero.
int32_t toviSlopeToDegrees(double a, double b, double* pDegrees) {
  if (!pDegrees) return Tovi_ERR_ARGUMENT;
  *pDegrees = b != 0 ? std::atan(-a / b) * kDegreesPerRadian : 90.0;
  return Tovi_SUCCESS;
}

int32_t toviGetPointsRange(const ToviDPoint* points, int32_t count, double* pMinY, double* pMaxY,
                           double* pMinX, double* pMaxX) {
  if (!points || count == 0 || !pMinY || !pMaxY || !pMinX || !pMaxX) return Tovi_ERR_ARGUMENT;
  double minY = points[0].dY, maxY = minY, minX = points[0].dX, maxX = minX;
  for (int32_t i = 1; i < count; ++i) {
    // The else is enough because the minimum never exceeds the maximum, so one value cannot pass
    // both.
    if (points[i].dY < minY)
      minY = points[i].dY;
    else if (points[i].dY > maxY)
      maxY = points[i].dY;
    if (points[i].dX < minX)
      minX = points[i].dX;
    else if (points[i].dX > maxX)
      maxX = points[i].dX;
  }
  *pMinY = minY;
  *pMaxY = maxY;
  *pMinX = minX;
  *pMaxX = maxX;
  return Tovi_SUCCESS;
}
