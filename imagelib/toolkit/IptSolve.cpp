// The general toolkit's linear solver, parabola and perspective transform.
#include "IptSolve.h"

#include <cstddef>
#include <utility>

namespace {

// An integer product as a double, formed in 64 bits: exact wherever it fits 53 bits.
double Product(int32_t a, int32_t b) { return static_cast<double>(int64_t{a} * int64_t{b}); }

}  // namespace

// Pass k brings a nonzero entry of column k onto the diagonal and clears that column above and
// below it, so no back substitution is needed. For m = {0, 2, 1, 1} and rhs = {4, 3}, the rows
// swap, pass 1 subtracts 0.5 times the second row from the first, and the divisions give 1 and 2.
int32_t iptSolveLinear(double* m, double* rhs, int32_t n) {
  if (n <= 0) return 0;
  const size_t size = static_cast<size_t>(n);
  for (size_t k = 0; k < size; ++k) {
    // A NaN compares unequal to 0 and so serves as a pivot.
    size_t j = k;
    while (j < size && m[j * size + k] == 0.0) ++j;
    // Later passes change only columns to the right of k, so this diagonal entry stays 0 and the
    // final loop leaves rhs[k] undivided.
    if (j == size) continue;
    if (j != k) {
      for (size_t c = 0; c < size; ++c) std::swap(m[j * size + c], m[k * size + c]);
      std::swap(rhs[j], rhs[k]);
    }
    const double* pivotRow = m + k * size;
    for (size_t r = 0; r < size; ++r) {
      double* row = m + r * size;
      if (r == k || row[k] == 0.0) continue;
      const double f = row[k] / pivotRow[k];
      // The pivot row is already 0 left of k, and column k is set to an exact 0 below, leaving no
      // rounding residue.
      for (size_t c = k + 1; c < size; ++c) row[c] -= f * pivotRow[c];
      rhs[r] -= f * rhs[k];
      row[k] = 0.0;
    }
  }
  for (size_t k = 0; k < size; ++k) {
    const double diagonal = m[k * size + k];
    if (diagonal != 0.0) rhs[k] /= diagonal;
  }
  return 0;
}

int32_t iptParabolaFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                              double* a, double* b, double* c) {
  // Points (0, 1), (1, 2), (2, 5) give a = 1, b = 0, c = 1. Equal x values make equal left-hand
  // rows, so some column finds no pivot.
  double m[9] = {Product(x1, x1), double(x1), 1.0, Product(x2, x2), double(x2), 1.0,
                 Product(x3, x3), double(x3), 1.0};
  double rhs[3] = {double(y1), double(y2), double(y3)};
  iptSolveLinear(m, rhs, 3);
  *a = rhs[0];
  *b = rhs[1];
  *c = rhs[2];
  return 0;
}

int32_t iptHomographyFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                int32_t x4, int32_t y4, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                int32_t X3, int32_t Y3, int32_t X4, int32_t Y4, iptHomography* out) {
  const int32_t x[4] = {x1, x2, x3, x4}, y[4] = {y1, y2, y3, y4};
  const int32_t X[4] = {X1, X2, X3, X4}, Y[4] = {Y1, Y2, Y3, Y4};
  double m[64];
  double rhs[8];
  for (int i = 0; i < 4; ++i) {
    double* first = m + 8 * i;         // the row of X_i
    double* second = m + 8 * (i + 4);  // the row of Y_i
    const double xi = x[i], yi = y[i];
    // Multiplying the mapping by its denominator makes it linear in h11 to h32. Mapping (2, 3) to
    // (10, 20) gives the X row 2, 3, 1, 0, 0, 0, -20, -30 with right-hand side 10.
    const double rowX[8] = {xi, yi, 1.0, 0.0, 0.0, 0.0, -Product(x[i], X[i]), -Product(y[i], X[i])};
    const double rowY[8] = {0.0, 0.0, 0.0, xi, yi, 1.0, -Product(x[i], Y[i]), -Product(y[i], Y[i])};
    for (int c = 0; c < 8; ++c) {
      first[c] = rowX[c];
      second[c] = rowY[c];
    }
    rhs[i] = X[i];
    rhs[i + 4] = Y[i];
  }
  iptSolveLinear(m, rhs, 8);
  *out = {rhs[0], rhs[1], rhs[2], rhs[3], rhs[4], rhs[5], rhs[6], rhs[7], 1.0};
  return 0;
}
