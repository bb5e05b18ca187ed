// CheckEdge: how deep the strips along the four sides of the working copy differ from the page.
// Each side gets a profile of the dominant decile of its first lines; the first jump in a
// profile marks the strip's depth, and strips whose colour is close to the page's main colour do
// not count.
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

constexpr int kDeciles = 26;  // value / 10 for 0-255

// The d in 0-25 with the most of the n values at p, p + step, ... (the lowest d on ties).
uint8_t DominantDecile(const uint8_t* p, uint32_t n, size_t step) {
  uint32_t counts[kDeciles] = {};
  for (uint32_t i = 0; i < n; ++i) ++counts[p[i * step] / 10];
  int best = 0;
  for (int d = 1; d < kDeciles; ++d)
    if (counts[d] > counts[best]) best = d;
  return static_cast<uint8_t>(best);
}

struct Side {
  int32_t edge;   // 10 x the decile before the jump; -1 without one
  int32_t inner;  // 10 x the decile after the jump (or at the profile's end)
  uint32_t depth;
};

// The first jump of more than 2 deciles between neighbouring entries of a profile of q entries.
// An empty profile reads as one entry of 0.
Side FindJump(const uint8_t* p, uint32_t q) {
  if (q == 0) return {-1, 0, 0};
  for (uint32_t k = 1; k <= q; ++k) {
    const uint32_t at = k < q - 1 ? k : q - 1;
    const int a = p[k - 1], b = p[at];
    if (a - b > 2 || b - a > 2) return {10 * a, at ? 10 * b : 10 * p[q - 1], at};
  }
  return {-1, 10 * p[q - 1], 0};
}

// The truncated mean of the two middle values of four: the first largest and the first smallest
// are left out; four equal values give that value.
int32_t MiddleMean(const int32_t* v) {
  int hi = 0, lo = 0;
  for (int i = 1; i < 4; ++i) {
    if (v[i] > v[hi]) hi = i;
    if (v[i] < v[lo]) lo = i;
  }
  if (hi == lo) return v[0];
  int32_t sum = 0;
  for (int i = 0; i < 4; ++i)
    if (i != hi && i != lo) sum += v[i];
  return sum / 2;
}

}  // namespace

int32_t CheckEdge(const uint8_t* copy, uint32_t h, uint32_t w, uint32_t* ShiftPixelTop,
                  uint32_t* ShiftPixelDown, uint32_t* ShiftPixelLeft, uint32_t* ShiftPixelRight,
                  uint8_t* MainColor, uint8_t* MarkedColor) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", PX_WHERE);
  const uint32_t qh = h / 4, qw = w / 4;
  // The four profiles, top (qh entries), left (qw), bottom (qh) and right (qw); entries 0-2 stay 0.
  uint8_t* block = nullptr;
  const uint64_t blockSize = 2 * (uint64_t{qh} + qw);
  if (blockSize > UINT32_MAX || (blockSize && !AllocByteArray(static_cast<uint32_t>(blockSize), &block))) {
    *ShiftPixelTop = *ShiftPixelDown = *ShiftPixelLeft = *ShiftPixelRight = 0;
    *MainColor = *MarkedColor = 0;
    LogMessage(kPGLogDeep, "", kPGIndent, "<-[%s:%d] %s out(low memory: no border)\n", PX_WHERE);
    return 0;
  }
  uint8_t* top = block;
  uint8_t* left = top + qh;
  uint8_t* bottom = left + qw;
  uint8_t* right = bottom + qh;
  for (uint32_t i = 3; i < qh; ++i) {
    top[i] = DominantDecile(copy + static_cast<size_t>(i) * w, w, 1);
    bottom[i] = DominantDecile(copy + static_cast<size_t>(h - 1 - i) * w, w, 1);
  }
  for (uint32_t i = 3; i < qw; ++i) {
    left[i] = DominantDecile(copy + i, h, w);
    right[i] = DominantDecile(copy + (w - 1 - i), h, w);
  }
  // Sides in the order top, bottom, left, right.
  Side sides[4] = {FindJump(top, qh), FindJump(bottom, qh), FindJump(left, qw), FindJump(right, qw)};
  FreeArray(&block);

  const int32_t inner[4] = {sides[0].inner, sides[1].inner, sides[2].inner, sides[3].inner};
  const int32_t main = MiddleMean(inner);
  int32_t edgeSum = 0, edges = 0;
  for (Side& s : sides) {
    if (s.edge >= main - 40 && s.edge <= main + 30) s = {-1, s.inner, 0};
    if (s.edge != -1) edgeSum += s.edge, ++edges;
  }
  const int32_t marked = edges ? edgeSum / edges : main;
  if (IsCrop.load(std::memory_order_relaxed) == 1)
    for (Side& s : sides) s.depth = 0;

  *ShiftPixelTop = sides[0].depth;
  *ShiftPixelDown = sides[1].depth;
  *ShiftPixelLeft = sides[2].depth;
  *ShiftPixelRight = sides[3].depth;
  *MainColor = static_cast<uint8_t>(main);
  *MarkedColor = static_cast<uint8_t>(marked);
  LogMessage(kPGLogDeep, "", kPGIndent,
             "[%s:%d] ShiftPixelTop=%u,ShiftPixelDown=%u,ShiftPixelLeft=%u,ShiftPixelRight=%u,MainColor=%d,"
             "MarkedColor=%d\n",
             __FILE_NAME__, __LINE__, sides[0].depth, sides[1].depth, sides[2].depth, sides[3].depth, main,
             marked);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
  return 1;
}
