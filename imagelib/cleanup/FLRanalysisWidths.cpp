// Form-lines removal's line widths: the main and second width ranges of a traced line, the
// width class of each position, and the thickness figures and evenness of one segment.
#include <algorithm>

#include "FLRanalysis.h"
#include "ToviNumeric.h"

namespace {

constexpr int32_t kLastBin = kFlrThicknessBins - 1;

// Bins of thickness 80 and more, and negative ones, land at the ends of the histogram.
int32_t BinOf(int32_t thickness) { return std::min(std::max(thickness, 0), kLastBin); }

int32_t Thickness(const int32_t* starts, const int32_t* ends, int32_t i) {
  return static_cast<int32_t>(static_cast<int64_t>(ends[i]) - starts[i] + 1);
}

struct WidthRange {
  int32_t lo = -1;
  int32_t hi = -1;
};

// Grows the pair p (bins p, p + 1) into a range around its fuller bin: down while the next bin is
// non-zero and above max(c - 4, low), up while non-zero and below min(c + 3, high).
WidthRange GrowPair(const uint16_t* h, int32_t p, int32_t low, int32_t high) {
  const int32_t c = h[p] < h[p + 1] ? p + 1 : p;
  WidthRange r;
  r.lo = r.hi = c;
  const int32_t floor = std::max(c - 4, low);
  while (r.lo - 1 > floor && h[r.lo - 1] != 0) --r.lo;
  const int32_t ceiling = std::min(c + 3, high);
  while (r.hi + 1 < ceiling && h[r.hi + 1] != 0) ++r.hi;
  return r;
}

// The fullest pair of neighbouring bins, and the fullest pair that is not adjacent to it.
struct PairChoice {
  int32_t best = 1;
  int32_t second = -1;
};

PairChoice ChoosePairs(const uint16_t* h, int32_t maxBin) {
  PairChoice c;
  int32_t bestValue = h[1] + h[2];
  int32_t secondValue = -1;
  for (int32_t p = 2; p <= maxBin - 1; ++p) {
    const int32_t s = h[p] + h[p + 1];
    if (s > bestValue) {
      if (c.best + 1 < p) {
        c.second = c.best;
        secondValue = bestValue;
      }
      c.best = p;
      bestValue = s;
    } else if (s > secondValue && c.best + 1 < p) {
      c.second = p;
      secondValue = s;
    }
  }
  return c;
}

// Statistics walk over a local histogram: running count and weighted sum.
struct BinWalk {
  const int32_t* g;
  int64_t count = 0;
  int64_t sum = 0;
  void Add(int32_t k) {
    count += g[k];
    sum += static_cast<int64_t>(k) * g[k];
  }
};

struct BinOrder {
  int32_t count;
  int32_t thickness;
};

bool NearAxis(int32_t angle) {
  const int32_t a = flrFoldAngle(angle);
  return (a >= 80001 && a <= 99999) || a < 10000 || a > 170000;
}

uint8_t WidthClassOf(int32_t t, const FlrParams& p) {
  if (t == 0) return kFlrClassNoRun;
  if (t >= p.WidthBound1Lo && t <= p.WidthBound1Hi) return kFlrClassMain;
  const bool second = p.WidthBound2Lo != -1 && p.WidthBound2Hi != -1;
  if (second && t >= p.WidthBound2Lo && t <= p.WidthBound2Hi) return kFlrClassSecond;
  const int32_t lowest = second ? std::min(p.WidthBound1Lo, p.WidthBound2Lo) : p.WidthBound1Lo;
  if (t < lowest) return kFlrClassThin;
  if (second && t < std::max(p.WidthBound1Lo, p.WidthBound2Lo)) return kFlrClassBetween;
  return t < kFlrThicknessBins ? kFlrClassThick : kFlrClassHuge;
}

}  // namespace

int32_t flrEstimateLineWidths(uint16_t xResolution, const FlrLineTrace* trace, FlrParams* params) {
  if (!trace || !params) return kFlrErrMissing;
  FlrParams& p = *params;
  p.WidthBound1Lo = p.WidthBound1Hi = p.WidthBound2Lo = p.WidthBound2Hi = -1;
  const int32_t maxBin = std::min((20 * static_cast<int32_t>(xResolution) + 253) / 254, kLastBin);
  if (maxBin < 4) return kFlrErrResolution;
  const uint16_t* h = trace->ThicknessHist;

  PairChoice pairs = ChoosePairs(h, maxBin);
  int32_t first = 0, last = 0;
  bool secondAccepted = false;
  if (pairs.second != -1) {
    const int32_t a = std::min(pairs.best, pairs.second), b = std::max(pairs.best, pairs.second);
    int32_t valley = h[a + 1];
    for (int32_t j = a + 1; j <= b - 1; ++j) valley = std::min<int32_t>(valley, h[j]);
    secondAccepted = valley < h[pairs.second] || valley < h[pairs.second + 1];
    first = -1;
    for (int32_t j = a + 1; j <= b; ++j)
      if (h[j] == valley) {
        if (first < 0) first = j;
        last = j;
      }
  }

  WidthRange main, second;
  if (!secondAccepted) {
    main = GrowPair(h, pairs.best, 0, maxBin + 1);
  } else if (pairs.second < pairs.best) {
    main = GrowPair(h, pairs.best, first - 1, maxBin + 1);
    second = GrowPair(h, pairs.second, 0, last);
  } else {
    main = GrowPair(h, pairs.best, 0, last + 1);
    second = GrowPair(h, pairs.second, first, maxBin + 1);
  }
  p.WidthBound1Lo = main.lo;
  p.WidthBound1Hi = main.hi;
  p.WidthBound2Lo = second.lo;
  p.WidthBound2Hi = second.hi;

  // A second range starting right above the main one, on a filled bin, joins it.
  if (second.lo != -1 && second.lo - main.hi == 1 && h[main.hi] != 0) {
    p.WidthBound1Hi = second.hi;
    p.WidthBound2Lo = p.WidthBound2Hi = -1;
    p.WidthMax2 = p.WidthMin2 = -1;
  }
  p.WidthMin1 = std::min(p.WidthMin1, p.WidthBound1Lo);
  p.WidthMax1 = std::max(p.WidthMax1, p.WidthBound1Hi);
  p.WidthMin2 = std::min(p.WidthMin2, p.WidthBound2Lo);
  p.WidthMax2 = std::max(p.WidthMax2, p.WidthBound2Hi);
  return Tovi_SUCCESS;
}

int32_t flrMarkWidthClasses(const FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                            int32_t direction) {
  if (!object || !trace || !params || !trace->Marks || !trace->Starts || !trace->Ends) return kFlrErrMissing;
  const ToviRect& box = object->Box.stRect;
  int64_t extent = 0;
  if (direction == kFlrDirHorizontal)
    extent = static_cast<int64_t>(box.iRight) - box.iLeft + 1;
  else if (direction == kFlrDirVertical)
    extent = static_cast<int64_t>(box.iBottom) - box.iTop + 1;
  else
    return kFlrErrMissing;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(extent, trace->Length));
  for (int32_t j = 0; j < n; ++j)
    trace->Marks[j] |= WidthClassOf(Thickness(trace->Starts, trace->Ends, j), *params);
  return Tovi_SUCCESS;
}

int32_t flrSegmentThicknessStats(const FlrLineTrace* trace, FlrLineSegment* segment) {
  if (!trace || !segment) return kFlrErrMissing;
  const int32_t n = segment->Length;
  if (n <= 0) {
    segment->ThicknessUpper = segment->ThicknessLower = segment->ThicknessMean = 0;
    return Tovi_SUCCESS;
  }
  const int32_t trim = n > 8 ? 2 : (n > 4 ? 1 : 0);
  const int32_t m = n - 2 * trim;
  const int32_t from = flrRunIndex(trace, segment->First) + trim;
  if (!trace->Starts || !trace->Ends || from < 0 || static_cast<int64_t>(from) + m > trace->Length)
    return kFlrErrMissing;  // a segment outside its trace's runs
  int32_t g[kFlrThicknessBins] = {};
  for (int32_t i = 0; i < m; ++i) ++g[BinOf(Thickness(trace->Starts, trace->Ends, from + i))];
  const int32_t q = (m + 2) / 4;

  // The lower quartile's mean, up to the first bin that passes q.
  BinWalk w{g};
  int32_t k = 0;
  for (; k < kLastBin; ++k) {
    w.Add(k);
    if (w.count > q) break;
  }
  if (k == kLastBin && w.count <= q) w.Add(k);
  segment->ThicknessLower = static_cast<int32_t>(w.sum / w.count);

  // That bin counts twice; the walk goes on to the bin that passes m - q.
  w.Add(k);
  const int32_t u = m - q;
  int32_t k2 = k;
  while (w.count <= u && k2 < kLastBin) w.Add(++k2);
  const int64_t countBefore = w.count - g[k2];
  const int64_t sumBefore = w.sum - static_cast<int64_t>(k2) * g[k2];
  w.Add(k2);
  for (int32_t j = k2 + 1; j < kFlrThicknessBins && w.count < m; ++j) w.Add(j);

  const int64_t upperCount = w.count - countBefore;
  segment->ThicknessUpper = static_cast<int32_t>(((w.sum - sumBefore) + upperCount / 2) / upperCount);
  segment->ThicknessMean = static_cast<int32_t>((w.sum + w.count / 2) / w.count);
  return Tovi_SUCCESS;
}

int32_t flrIsEvenThickness(uint16_t /*xResolution*/, int32_t angle, const int32_t* starts, const int32_t* ends,
                           int32_t count) {
  if (!starts || !ends || count <= 0) return 0;
  BinOrder bins[kFlrThicknessBins];
  for (int32_t j = 0; j < kFlrThicknessBins; ++j) bins[j] = {0, j};
  int32_t same = 0, thickest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t w = Thickness(starts, ends, i);
    ++bins[BinOf(w)].count;
    thickest = std::max(thickest, BinOf(w));
    if (i >= 1 && w == Thickness(starts, ends, i - 1)) ++same;
  }
  const int64_t n = count;
  const bool regular = NearAxis(angle) ? 2 * static_cast<int64_t>(same) >= n : 4 * static_cast<int64_t>(same) >= n;

  // A most frequent thickness (the thinnest of equally frequent ones), and the positions within 2
  // of it.
  StableSort(bins, static_cast<size_t>(thickest) + 1, sizeof(BinOrder), flrCompareIntDesc);
  const int32_t t0 = bins[0].thickness;
  int64_t near = 0;
  for (int32_t j = 0; j <= thickest; ++j)
    if (bins[j].thickness >= t0 - 2 && bins[j].thickness <= t0 + 2) near += bins[j].count;
  return regular ? (5 * near >= 4 * n ? 1 : 0) : (10 * near >= 9 * n ? 1 : 0);
}

int flrCompareIntDesc(const void* a, const void* b) {
  const int64_t d = static_cast<int64_t>(*static_cast<const int32_t*>(b)) - *static_cast<const int32_t*>(a);
  // The difference itself, held inside int where it would overflow.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(d, INT32_MIN), INT32_MAX));
}
