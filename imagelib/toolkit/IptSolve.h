// The general toolkit's floating-point fitters: a dense linear solver, the parabola through three
// integer points and the perspective transform that maps four integer points onto four others. They
// allocate nothing, keep no state and always return 0; callers judge a singular result themselves.
#pragma once

#include <cstdint>

// A perspective transform, row by row, with h33 = 1: (x, y) maps to
// X = (h11 x + h12 y + h13) / (h31 x + h32 y + 1), Y = (h21 x + h22 y + h23) / (h31 x + h32 y + 1).
struct iptHomography {
  double h11, h12, h13;
  double h21, h22, h23;
  double h31, h32, h33;
};

// Solves the n x n system m (row by row) x = rhs by Gauss-Jordan elimination with the first usable
// pivot of each column (no search for the largest, no scaling); both arrays are overwritten and the
// solution replaces rhs. A column without a pivot is skipped, and the right-hand side of a zero
// diagonal entry keeps what the elimination left. n <= 0 changes nothing.
int32_t iptSolveLinear(double* m, double* rhs, int32_t n);

// The coefficients of y = a x^2 + b x + c through the three points.
int32_t iptParabolaFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                              double* a, double* b, double* c);

// The transform that maps source point i (x_i, y_i) onto target point i (X_i, Y_i).
int32_t iptHomographyFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                int32_t x4, int32_t y4, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                int32_t X3, int32_t Y3, int32_t X4, int32_t Y4, iptHomography* out);
