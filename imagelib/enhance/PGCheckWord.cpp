// CheckWord: whether the working copy holds text-like detail. The copy is cut into square blocks;
// a block of high contrast marks its pixels below the block's mean as ink, weighted by where they
// lie (the middle of the page counts most, the top and bottom ninths least), and enough ink spread
// over the page means text. The check works on a private copy in which pure black counts as
// background.
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

// The fixed geometry of one check.
struct Geometry {
  int64_t w, h, bs, h9, q2, q3, q4, w9, rows;
};

Geometry MakeGeometry(uint32_t w, uint32_t h, uint32_t insert_h) {
  Geometry g{};
  g.w = w;
  g.h = h;
  const int64_t small = w < h ? w : h;
  g.bs = small > 1000 ? small / 150 : 10;
  if (g.bs > small) g.bs = small;
  g.h9 = h > 8 ? h / 9 : 1;
  g.q2 = h > 8 ? 2 * g.h9 : 2;
  g.q3 = h > 8 ? 3 * g.h9 : 3;
  g.q4 = h > 8 ? 4 * g.h9 : 4;
  g.w9 = w > 8 ? w / 9 : 1;
  g.rows = int64_t{h} - insert_h;
  return g;
}

// The weight of an ink pixel at row f and column i (before clamping), and whether it counts as
// inner ink (away from the left and right edges, out of the top and bottom ninths).
struct Weight {
  uint32_t add;
  bool inner;
};

Weight WeightAt(const Geometry& g, int64_t f, int64_t i) {
  const int64_t rows = g.rows, h = g.h;
  if (i > g.w - 1) {  // a column beyond the image, read at its last column
    if (f < g.h9 || f > rows - g.h9) return {1, false};
    if (f < g.q2 || f > rows - g.q2) return {6, false};
    if (f < g.q3 || f > rows - g.q3) return {11, false};
    if (f < g.q4 || f > rows - g.q4) return {16, false};
    return {21, false};
  }
  const bool interior = g.w9 < i && i < g.w - g.w9;
  if (f < g.h9 || f > rows - g.h9) return {1, false};
  if ((f < g.q2 || f > h - g.q2) && interior) return {6, true};
  if ((f < g.q3 || f > h - g.q3) && interior) return {11, true};
  if (g.q4 <= f && f <= h - g.q4) return {21, interior};
  if (interior) return {16, true};
  return {21, false};
}

// The first level at which the running count of the block's values reaches q, at least 1.
uint32_t QuartileLevel(const uint32_t* hist, uint32_t lo, uint32_t hi, uint32_t q) {
  if (q == 0) return 1;  // reached at level 0
  uint32_t running = 0, level = lo;
  for (; level < hi; ++level) {
    running += hist[level];
    if (running >= q) break;
  }
  return level < 1 ? 1 : level;
}

struct BlockStats {
  uint32_t mean;
  bool busy;
};

// The statistics of one block's n values: a block is busy when its spread around the truncated
// mean is large, or moderate with a wide range (between its quartiles) or a bright maximum.
BlockStats MeasureBlock(const uint8_t* v, uint32_t n, uint8_t level) {
  uint32_t hist[256] = {}, sum = 0, lo = 255, hi = 0;
  for (uint32_t k = 0; k < n; ++k) {
    ++hist[v[k]];
    sum += v[k];
    if (v[k] < lo) lo = v[k];
    if (v[k] > hi) hi = v[k];
  }
  const uint32_t m = sum / n;
  uint32_t squares = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t d = static_cast<int32_t>(v[k]) - static_cast<int32_t>(m);
    squares += static_cast<uint32_t>(d * d);
  }
  // The spread is the square root of the truncated mean square; compared with 5 and 10 it needs
  // no root: sqrt(q) > 5 exactly when q > 25.
  const uint32_t meanSquare = squares / n;
  const uint32_t quarter = QuartileLevel(hist, lo, hi, n / 4),
                 threeQuarters = QuartileLevel(hist, lo, hi, 3 * n / 4);
  const int32_t range = static_cast<int32_t>(hi - lo);
  const bool wide = range + static_cast<int32_t>(threeQuarters) - static_cast<int32_t>(quarter) > 100;
  const bool bright = static_cast<int32_t>(hi) + 1 >= level;
  const bool busy = ((wide || bright) && meanSquare > 25) || meanSquare > 100;
  return {m, busy};
}

// The buffers of one check; both go back on every path.
struct Buffers {
  uint8_t* work = nullptr;
  uint8_t* block = nullptr;
  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() {
    FreeArray(&work);
    FreeArray(&block);
  }
};

}  // namespace

int32_t CheckWord(const uint8_t* image, uint32_t w, uint32_t h, uint32_t insert_h, uint8_t level,
                  int32_t option) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(level=%d,option=%d)\n", PX_WHERE, level, option);
  if (w == 0 || h == 0) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(empty)\n", PX_WHERE);
    return 0;
  }
  const Geometry g = MakeGeometry(w, h, insert_h);
  const uint64_t size = uint64_t{w} * h;
  Buffers buf;
  if (size > UINT32_MAX || !AllocByteArray(static_cast<uint32_t>(size), &buf.work)) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(low memory)\n", PX_WHERE);
    return -1;
  }
  uint8_t* work = buf.work;
  for (size_t i = 0; i < size; ++i) work[i] = image[i] == 0 ? 255 : image[i];
  const uint32_t n = static_cast<uint32_t>(g.bs * g.bs);
  if (!AllocByteArray(n, &buf.block)) {
    LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(low memory) \n\n", PX_WHERE);
    return -1;
  }
  const uint64_t T1 = 10 * (uint64_t{w} + h);
  const uint32_t enoughInk = static_cast<uint32_t>(size / 50);
  uint32_t sum = 0, countall = 0, inner = 0;
  auto at = [&](int64_t f, int64_t i) -> uint8_t& {
    return work[(f < g.h ? f : g.h - 1) * g.w + (i < g.w ? i : g.w - 1)];
  };
  for (int64_t B = 0; B < g.rows; B += g.bs) {
    if (B == g.rows - 1) {
      memset(work + B * g.w, 255, static_cast<size_t>(g.w));
      continue;
    }
    for (int64_t C = 0; C < g.w; C += g.bs) {
      uint8_t* v = buf.block;
      for (int64_t f = B; f < B + g.bs; ++f)
        for (int64_t i = C; i < C + g.bs; ++i) *v++ = at(f, i);
      const BlockStats s = MeasureBlock(buf.block, n, level);
      for (int64_t f = B; f < B + g.bs; ++f)
        for (int64_t i = C; i < C + g.bs; ++i) {
          uint8_t& p = at(f, i);
          if (!s.busy || p >= s.mean) {
            p = 255;
            continue;
          }
          p = 0;
          const Weight wt = WeightAt(g, f, i);
          ++countall;
          sum += wt.add;
          inner += wt.inner;
        }
      if (s.busy && sum >= 2 * T1 && countall >= enoughInk && B < g.h - g.q2 && inner > countall / 3) {
        LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(text at block row %d)\n", PX_WHERE,
                   static_cast<int32_t>(B));
        return 1;
      }
    }
  }
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] sum=%d, countall=%d\n", __FILE_NAME__, __LINE__,
             static_cast<int32_t>(sum), static_cast<int32_t>(countall));
  const int32_t found = (sum >= T1 && inner >= countall / 2) || sum > 20 * T1 ? 1 : 0;
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(%d)\n", PX_WHERE, found);
  return found;
}
