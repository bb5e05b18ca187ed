// MarkOnIt: whether the highlights of the smoothed histogram hold a clear peak or valley that a
// highlight boost can aim at. Each level is classed by its neighbours, short wiggles are cleaned
// away, and the runs that rise to (or fall from) each peak and valley are measured.
#include <initializer_list>

#include "PGheader.h"
#include "Public.h"

namespace {

// Level classes.
constexpr int8_t kNone = 0;      // below the floor
constexpr int8_t kRising = 1;    // the next level is higher
constexpr int8_t kFalling = -1;  // the next level is not higher
constexpr int8_t kPeak = 2;
constexpr int8_t kValley = -2;

void ClassifyLevels(const uint32_t* nr, uint32_t floor, int8_t* c) {
  for (int k = 0; k < 256; ++k) {
    const uint32_t v = nr[k], p = k > 0 ? nr[k - 1] : v, n = k < 255 ? nr[k + 1] : v;
    if (v < floor)
      c[k] = kNone;
    else if (v < n)
      c[k] = v < p ? kValley : kRising;
    else
      c[k] = p < v && n < v ? kPeak : kFalling;
  }
}

void SetClasses(int8_t* c, int from, int to, int8_t value) {
  for (int k = from; k <= to; ++k) c[k] = value;
}

// A peak or valley at k (3 <= k <= 252) that only interrupts a slope becomes part of it. The
// first rule that applies decides; rules 4 and 5 fall through to rule 6.
void CleanExtremum(int8_t* c, int k) {
  if (c[k] == kPeak ? c[k - 1] == kRising && c[k + 1] == kFalling
                    : c[k - 1] == kFalling && c[k - 2] == kRising)
    return;  // rule 1: a true peak or valley
  if (c[k - 1] == kRising && c[k + 2] == kRising) return SetClasses(c, k, k + 1, kRising);     // rule 2
  if (c[k + 1] == kFalling && c[k - 2] == kFalling) return SetClasses(c, k - 1, k, kFalling);  // rule 3
  for (const int8_t slope : {kRising, kFalling}) {                                             // rules 4, 5
    if (c[k - 2] != slope) continue;
    if (c[k + 2] == slope) return SetClasses(c, k - 1, k + 1, slope);
    if (c[k + 3] == slope) return SetClasses(c, k - 1, k + 2, slope);
    break;
  }
  for (const int8_t slope : {kRising, kFalling})  // rule 6
    if (c[k + 2] == slope && c[k - 3] == slope) return SetClasses(c, k - 2, k + 1, slope);
}

// How many levels from `from` in direction step (+1 or -1) up to and including `last` pass
// while the level has class `along` or its count compares with `ref` as `beyond` asks.
template <typename Beyond>
uint32_t RunLength(const uint32_t* nr, const int8_t* c, int from, int last, int step, int8_t along,
                   Beyond beyond) {
  uint32_t n = 0;
  for (int i = from; step > 0 ? i <= last : i >= last; i += step) {
    if (c[i] != along && !beyond(nr[i])) break;
    ++n;
  }
  return n;
}

}  // namespace

void PGCleanClasses(int8_t* c) {
  for (int k = 3; k <= 252; ++k)
    if (c[k] == kPeak || c[k] == kValley) CleanExtremum(c, k);
}

int32_t MarkOnIt(const uint32_t* nr, int32_t* MarkLow, int32_t* MarkTop, int32_t* WhiteMark,
                 uint8_t top_highlight, uint8_t top) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", PX_WHERE);
  *MarkLow = 0;
  *MarkTop = 0;
  int8_t c[256];
  ClassifyLevels(nr, nr[top_highlight] / 16, c);
  PGCleanClasses(c);

  uint32_t left[256] = {}, right[256] = {}, countUp = 0, countDown = 0;
  int32_t countTops = 0;
  for (int j = 0; j < 256; ++j) {
    const uint32_t v = nr[j];
    if (c[j] == kPeak) {
      if (j == top)
        left[j] = RunLength(nr, c, j - 1, 0, -1, kRising, [&](uint32_t x) { return x < nr[top]; });
      else if (j > top)
        left[j] = RunLength(nr, c, j - 1, top, -1, kRising, [&](uint32_t x) { return x < v; });
      right[j] = RunLength(nr, c, j + 1, 255, +1, kFalling, [&](uint32_t x) { return x > v; });
      ++countTops;
    } else if (c[j] == kValley) {
      left[j] = RunLength(nr, c, j - 1, 0, -1, kFalling, [&](uint32_t x) { return x > v; });
      right[j] = RunLength(nr, c, j + 1, 255, +1, kRising, [&](uint32_t x) { return x < v; });
    } else {
      continue;
    }
    countUp = left[j];
    countDown = right[j];
  }
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] CountUp=%d,CountDown=%d,CountTops=%d\n", __FILE_NAME__,
             __LINE__, static_cast<int32_t>(countUp), static_cast<int32_t>(countDown), countTops);

  int32_t mark = 0;
  for (int k = 255; k >= (top_highlight + 255) / 2; --k) {
    const uint32_t a = left[k], b = right[k];
    if (c[k] == kPeak && a + b > 19 && ((a > 2 && b > 2) || k > 251)) {
      *MarkTop = 1;
      mark = k;
      break;
    }
    if (c[k] == kValley && a + b > 7 && a > 2 && b > 2) {
      *MarkLow = 1;
      mark = k;
      break;
    }
  }
  if (mark == 0 && countTops == 2) *WhiteMark = 1;
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] nr[128]=%u,MarkLow=%d,MarkTop=%d,WhiteMark=%d\n",
             __FILE_NAME__, __LINE__, nr[128], *MarkLow, *MarkTop, *WhiteMark);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(mark=%d)\n", PX_WHERE, mark);
  return mark;
}
