// The general toolkit's integer lines, neighbour directions, gcd and triangle test.
#include "IptGeometry.h"

namespace {

// |v| as an unsigned value (also for the most negative value).
uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// 32-bit arithmetic that wraps instead of overflowing.
int32_t WrapSubtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The direction of each step, at row dy + 1 and column dx + 1.
constexpr int32_t kStepDirection[3][3] = {{0, 1, 2}, {7, kIptNoDirection, 3}, {6, 5, 4}};

// Orientation of P against the edge from U to V: (vy - uy)(ux - px) + (py - uy)(vx - ux).
int64_t Orientation(int32_t px, int32_t py, int32_t ux, int32_t uy, int32_t vx, int32_t vy) {
  // Unsigned 64-bit products wrap instead of overflowing; the sum is exact while it fits 64 bits.
  const uint64_t first = static_cast<uint64_t>(int64_t{vy} - uy) * static_cast<uint64_t>(int64_t{ux} - px);
  const uint64_t second = static_cast<uint64_t>(int64_t{py} - uy) * static_cast<uint64_t>(int64_t{vx} - ux);
  return static_cast<int64_t>(first + second);
}

}  // namespace

void iptLineFromPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, iptLine* line) {
  const int32_t dy = WrapSubtract(y1, y2), dx = WrapSubtract(x2, x1);
  const uint32_t g = iptGcd(Magnitude(dy), Magnitude(dx));
  if (g == 0) {  // two equal points: no line
    *line = {0, 0, 0, 1};
    return;
  }
  // Exact divisions; in 64 bits so that no quotient overflows.
  const int32_t a = static_cast<int32_t>(int64_t{dy} / int64_t{g});
  const int32_t b = static_cast<int32_t>(int64_t{dx} / int64_t{g});
  // c = -a x1 - b y1 in 32-bit arithmetic.
  const uint32_t c = 0u - static_cast<uint32_t>(a) * static_cast<uint32_t>(x1) -
                     static_cast<uint32_t>(b) * static_cast<uint32_t>(y1);
  *line = {a, b, static_cast<int32_t>(c), static_cast<uint8_t>(Magnitude(a) >= Magnitude(b) ? 1 : 0)};
}

void iptNeighbourOffsets(int32_t stride, int32_t* offsets) {
  offsets[0] = -stride - 1;
  offsets[1] = -stride;
  offsets[2] = -stride + 1;
  offsets[3] = 1;
  offsets[4] = stride + 1;
  offsets[5] = stride;
  offsets[6] = stride - 1;
  offsets[7] = -1;
}

int32_t iptNeighbourDirection(int32_t dx, int32_t dy) {
  if (dx < -1 || dx > 1 || dy < -1 || dy > 1) return kIptNoDirection;
  return kStepDirection[dy + 1][dx + 1];
}

uint32_t iptGcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

int32_t iptPointInTriangle(int32_t px, int32_t py, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx,
                           int32_t cy) {
  const int64_t d[3] = {Orientation(px, py, ax, ay, bx, by), Orientation(px, py, bx, by, cx, cy),
                        Orientation(px, py, cx, cy, ax, ay)};
  bool positive = false, negative = false, zero = false;
  for (int64_t v : d) {
    positive = positive || v > 0;
    negative = negative || v < 0;
    zero = zero || v == 0;
  }
  if (positive && negative) return 1;
  return zero ? 0 : -1;
}
