// The general toolkit's integer geometry: lines through two points, the eight neighbour
// directions of a pixel, the greatest common divisor and the point-in-triangle test. Pure
// functions: no allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>

// The line a x + b y + c = 0 with gcd(|a|, |b|) = 1. steep = 1 when |a| >= |b| (the line is at
// least as close to vertical as to horizontal: x = -(b y + c) / a), else 0 (y = -(a x + c) / b).
struct iptLine {
  int32_t a;
  int32_t b;
  int32_t c;
  uint8_t steep;
};
typedef iptLine IptLine;

static_assert(offsetof(iptLine, a) == 0 && offsetof(iptLine, b) == 4 && offsetof(iptLine, c) == 8 &&
                  offsetof(iptLine, steep) == 12,
              "a, b, c, then steep");

// A point of two 32-bit values.
struct iptPoint {
  int32_t x;
  int32_t y;
};

// Directions of the neighbour table, clockwise from the upper left; 8 is no direction.
constexpr int32_t kIptNoDirection = 8;

// The line through (x1, y1) and (x2, y2): a and b carry the signs of y1 - y2 and x2 - x1, so
// swapping the points negates a, b and c. Two equal points give a = b = c = 0 with steep 1.
void iptLineFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, iptLine* line);

// The offsets of the eight neighbours of a pixel in rows of stride elements, by direction:
// -s - 1, -s, -s + 1, +1, s + 1, s, s - 1, -1 (upper left, then clockwise).
void iptNeighbourOffsets(int32_t stride, int32_t* offsets);

// The direction of the one-pixel step (dx, dy) in the table above; (0, 0), and any step with a
// component outside -1 to 1, give 8.
int32_t iptNeighbourDirection(int32_t dx, int32_t dy);

// Greatest common divisor by Euclid's algorithm; gcd(a, 0) = a, gcd(0, 0) = 0.
uint32_t iptGcd(uint32_t a, uint32_t b);

// -1 when P lies strictly inside the triangle ABC, 0 on the line of an edge without being
// outside, 1 outside; either winding. The orientations are formed in 64 bits, exact for
// coordinates within +-2^30.
int32_t iptPointInTriangle(int32_t px, int32_t py, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx,
                           int32_t cy);
