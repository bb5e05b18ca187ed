// The background module's colour detection steps: histograms, the colour-of-interest search and
// target marking.
#include "BGPDetection.h"

#include <cstdlib>
#include <cstring>

#include "BGPCommon.h"
#include "BGPInfoSettings.h"

namespace {

// ---- Gaussian kernels in 14-bit fixed point, by smoothing size ----

// Rows 1 and 3-8 are the density with standard deviation s / 2 at distances 0, 1, 2, ... times
// 16384; row 2 holds 73 at distance 2, so its weights sum to 14610.
constexpr int32_t kKernelTaps[kBgpMaxSmoothing + 1] = {0, 2, 3, 6, 7, 9, 9, 9, 9};
constexpr int32_t kKernels[kBgpMaxSmoothing + 1][9] = {{0},
                                                       {13073, 1769},
                                                       {6536, 3964, 73},
                                                       {4358, 3489, 1791, 590, 124, 17},
                                                       {3268, 2884, 1982, 1061, 442, 144, 36},
                                                       {2615, 2413, 1899, 1273, 727, 354, 147, 52, 16},
                                                       {2179, 2061, 1745, 1321, 896, 543, 295, 143, 62},
                                                       {1868, 1793, 1586, 1293, 972, 673, 430, 253, 137},
                                                       {1634, 1584, 1442, 1233, 991, 748, 531, 353, 221}};

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// Floor division by a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// trunc(0.6 x v + 0.5), as the 2-D check scales the counts of a band profile.
int32_t SixTenths(int32_t v) { return static_cast<int32_t>(0.6 * v + 0.5); }

// ---- Colour-of-interest search ----

constexpr int32_t kValley = 0;
constexpr int32_t kPeak = 1;

// The outcome of one analysis.
struct PeakReport {
  int32_t peaks = 0, joinedCount = 0, qualifying = 0;
  int32_t firstPeak = 0, lastPeak = 0;
  // The best peak (or the target's), and the second best.
  struct Peak {
    int64_t total = 0;
    int32_t position = 0, widthLow = 0, widthHigh = 0, joined = 0;
    int64_t valleySum = 0;
  } best, target;
  bool targetFound = false;
  int64_t secondTotal = 0;
  int32_t secondPosition = 0;
};

class PeakSearch {
 public:
  PeakSearch(const int32_t* h, int32_t n, int32_t a, int32_t b, int32_t* work)
      : h_(h),
        n_(n),
        last_(n - 1),
        a_(a),
        b_(b),
        d_(work),
        types_(work + n + 64),
        positions_(types_ + n + 64),
        capacity_(n + 64) {}

  // The turning points of the histogram, valleys and peaks alternating (valleys may repeat).
  void FindTurningPoints() {
    Differences();
    int32_t firstBin = -1;
    for (int32_t k = 1; k <= last_ && firstBin < 0; ++k) {
      if (IsPeak(k)) {
        int32_t j = 0;
        while (j < k && h_[j] < b_) ++j;
        Append(kValley, j < k ? j : 0);
        Append(kPeak, PeakPosition(k));
        firstBin = k;
      } else if (IsValley(k)) {
        Append(kValley, k);
        firstBin = k;
      }
    }
    if (firstBin >= 0) {
      for (int32_t m = firstBin + 1; m <= last_; ++m) {
        if (IsValley(m))
          Append(kValley, m);
        else if (IsPeak(m))
          AddPeak(m, PeakPosition(m));
      }
    }
    // A histogram that still rises at its end has a peak at its last bin.
    if (last_ >= 1 && h_[last_] >= a_ && d_[last_ - 1] >= 1 && d_[last_] >= 1) {
      if (count_ == 0 || types_[count_ - 1] == kValley) {
        const int32_t s = count_ == 0 ? 0 : positions_[count_ - 1] + 1;
        int32_t j = s;
        while (j < last_ && h_[j] < b_) ++j;
        Append(kValley, j < last_ ? j : s);
        Append(kPeak, last_);
      } else {
        AddPeak(last_, last_);
      }
    }
    if (count_ > 0 && types_[count_ - 1] == kPeak) {
      int32_t j = positions_[count_ - 1] + 1;
      while (j <= last_ && h_[j] >= b_) ++j;
      Append(kValley, j <= last_ ? j : last_);
    }
  }

  // Measures every peak in list order.
  PeakReport Measure(int32_t smallestArea, int32_t percent, bool targetMode, int32_t target) const {
    PeakReport r;
    r.best.total = smallestArea;
    r.secondTotal = smallestArea;
    int32_t previousPeak = -1, previousJoined = 0;
    for (int32_t t = 0; t < count_; ++t) {
      if (types_[t] != kPeak || t == 0 || t + 1 >= count_) continue;
      const int32_t p = positions_[t], lv = positions_[t - 1], rv = positions_[t + 1];
      int32_t nextPeak = -1;
      for (int32_t u = t + 1; u < count_ && nextPeak < 0; ++u)
        if (types_[u] == kPeak) nextPeak = positions_[u];
      const int64_t ht = h_[p], hl = h_[lv], hr = h_[rv];
      const int64_t wl = p - lv, wr = rv - p;
      const int64_t leftExtension = Extension(ht, hl, wl, previousPeak >= 0, int64_t{lv} - previousPeak);
      const int64_t rightExtension = Extension(ht, hr, wr, nextPeak >= 0, int64_t{nextPeak} - rv);
      const int64_t leftTail = leftExtension == 0 ? 0 : FloorDiv(leftExtension * hl, 4);
      const int64_t rightTail = rightExtension == 0 ? 0 : FloorDiv(rightExtension * hr, 4);
      int64_t area = 0;
      for (int32_t j = lv; j <= rv; ++j) area += h_[j];
      const int64_t total = area + leftTail + rightTail;
      const int64_t ratio = ht == 0 ? 9999 : hr * 100 / ht;
      const int32_t joined = nextPeak >= 0 && (hr >= a_ || ratio >= percent) ? 1 : 0;
      r.joinedCount += joined;
      if (total >= smallestArea) ++r.qualifying;
      const PeakReport::Peak measured{
          total,  p, Saturate32(wl + leftExtension), Saturate32(wr + rightExtension), previousJoined + joined,
          hl + hr};
      if (total >= r.best.total) {
        r.secondTotal = r.best.total;
        r.secondPosition = r.best.position;
        r.best = measured;
      } else if (total >= r.secondTotal) {
        r.secondTotal = total;
        r.secondPosition = p;
      }
      if (targetMode && lv <= target && target <= rv) {
        r.targetFound = true;
        r.target = measured;
      }
      if (r.peaks == 0) r.firstPeak = p;
      r.lastPeak = p;
      ++r.peaks;
      previousPeak = p;
      previousJoined = joined;
    }
    return r;
  }

 private:
  void Differences() {
    if (n_ == 1) {
      d_[0] = d_[1] = d_[2] = 0;
      return;
    }
    for (int32_t k = 1; k <= last_; ++k) d_[k] = Saturate32(int64_t{h_[k]} - h_[k - 1]);
    d_[0] = d_[1];
    d_[n_] = d_[n_ + 1] = d_[last_];
  }
  bool Considered(int32_t k) const { return h_[k] >= b_ && !(d_[k] == 0 && d_[k + 1] == 0); }
  bool IsPeak(int32_t k) const {
    return Considered(k) && h_[k] >= a_ && d_[k] >= 0 && (d_[k + 1] < 0 || (d_[k + 1] == 0 && d_[k + 2] < 0));
  }
  bool IsValley(int32_t k) const {
    return Considered(k) && !IsPeak(k) && d_[k] <= 0 && (d_[k + 1] > 0 || (d_[k + 1] == 0 && d_[k + 2] > 0));
  }
  // A peak found at k sits at k + 1 when its fall is no steeper than its rise.
  int32_t PeakPosition(int32_t k) const { return k < last_ && Abs64(d_[k + 1]) <= Abs64(d_[k]) ? k + 1 : k; }
  void Append(int32_t type, int32_t position) {
    if (count_ >= capacity_) return;
    types_[count_] = type;
    positions_[count_] = position;
    ++count_;
  }
  // A peak found at bin m (at position): after a valley it is appended; right after a peak it
  // needs a valley between the two, else the two become one peak between them.
  void AddPeak(int32_t m, int32_t position) {
    if (types_[count_ - 1] == kValley) {
      Append(kPeak, position);
      return;
    }
    int32_t& previous = positions_[count_ - 1];
    for (int32_t l = previous + 1; l < m; ++l)
      if (d_[l] <= 0 && d_[l + 1] >= 1) {
        Append(kValley, l);
        Append(kPeak, position);
        return;
      }
    previous = (previous + m) / 2;
  }
  // The extension of a peak's side beyond its valley: the side's run extrapolated to 0, at most
  // half the way (reach) to the neighbouring peak when there is one.
  int64_t Extension(int64_t top, int64_t valley, int64_t width, bool neighbour, int64_t reach) const {
    const int64_t drop = Abs64(top - valley);
    if (drop < b_ || drop < 1) return 0;
    int64_t extension = width * valley / drop;
    if (extension < 0) extension = 0;
    if (neighbour && extension > FloorDiv(reach, 2)) extension = FloorDiv(reach, 2);
    return extension;
  }

  const int32_t* h_;
  int32_t n_, last_, a_, b_;
  int32_t* d_;  // d_[k] = h[k] - h[k - 1], with d_[0] = d_[1] and d_[n] = d_[n + 1] = d_[n - 1]
  int32_t* types_;
  int32_t* positions_;
  int32_t capacity_;
  int32_t count_ = 0;
};

// ---- Marking ----

// Whether each byte value lies inside the window, per channel.
struct WindowTable {
  uint8_t inside[3][256];
  explicit WindowTable(const BgpCoiWindow& w) {
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v)
        inside[c][v] =
            int64_t{w.lCentre[c]} - w.lWidthLow[c] <= v && v <= int64_t{w.lCentre[c]} + w.lWidthHigh[c];
  }
};

// A source row grown sideways: a pixel takes growing when its left or right neighbour holds it
// (the edge pixels repeated beyond the ends).
void GrowRow(const uint8_t* row, uint8_t* out, int32_t width, uint8_t growing) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t left = row[x > 0 ? x - 1 : 0], right = row[x + 1 < width ? x + 1 : width - 1];
    out[x] = left == growing || right == growing ? growing : row[x];
  }
}

}  // namespace

// ---- Histograms ----

int32_t bgpGetHistogram(const uint8_t* plane, const uint8_t* mask, int32_t* histogram, uint8_t maskValue,
                        int32_t width, int32_t height, int32_t planeStride, int32_t maskStride) {
  BGP_IN(kBgpLogDetector);
  if (!mask || !plane || width < 1 || !histogram || planeStride < 1 || height < 1 || maskStride < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = plane + int64_t{y} * planeStride;
    const uint8_t* m = mask + int64_t{y} * maskStride;
    for (int32_t x = 0; x < width; ++x)
      if (m[x] == maskValue) ++histogram[p[x]];
  }
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

int32_t bgpGaussianBlur(int32_t* src, int32_t* dst, int32_t entries, int32_t guards, int32_t size,
                        int32_t allBins, int32_t threshold) {
  BGP_IN(kBgpLogDetector);
  // The destination holds the 256 bins.
  if (!dst || !src || size > kBgpMaxSmoothing || entries < 1 || entries > kBgpHistogramBins) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  if (size <= 0) {
    if (dst != src) memcpy(dst, src, size_t(entries) * sizeof(int32_t));
    BGP_RETURN(kBgpLogDetector, kBgpDone);
  }
  const int32_t taps = kKernelTaps[size];
  if (taps - 1 > guards) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  memset(src - guards, 0, size_t(guards) * sizeof(int32_t));
  memset(src + entries, 0, size_t(guards) * sizeof(int32_t));
  const int32_t* in = src;
  int32_t* copy = nullptr;
  if (dst == src) {
    const uint64_t counts = uint64_t(entries) + 2 * uint64_t(guards);
    copy = static_cast<int32_t*>(BGP_WORK_BLOCK(counts * sizeof(int32_t)));
    if (!copy) BGP_RETURN(kBgpLogDetector, kBgpNoMemory);
    memcpy(copy, src - guards, size_t(counts) * sizeof(int32_t));
    in = copy + guards;
  }
  const int32_t* k = kKernels[size];
  for (int32_t i = 0; i < entries; ++i) {
    if (!allBins && in[i] <= threshold) {
      dst[i] = in[i];
      continue;
    }
    int64_t sum = int64_t{k[0]} * in[i] + 8192;
    for (int32_t j = 1; j < taps; ++j) sum += int64_t{k[j]} * (int64_t{in[i + j]} + in[i - j]);
    dst[i] = Saturate32(sum >> 14);
  }
  SysFreeMemory(copy);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

int32_t bgpGetImageHistogram(int32_t clear, const uint8_t* const* rgbPlanes, const uint8_t* const* lccPlanes,
                             const uint8_t* mask, uint8_t maskValue, int32_t* const* rgbHistograms,
                             int32_t* const* lccHistograms, int32_t planeCount, int32_t width, int32_t height,
                             int32_t planeStride, int32_t maskStride, const int32_t* rgbSizes,
                             const int32_t* lccSizes, int32_t allBins, int32_t threshold) {
  BGP_IN(kBgpLogDetector);
  if ((planeCount != 1 && planeCount != 3) || height < 1 || width < 1 || maskStride < 1 || planeStride < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  struct Set {
    const uint8_t* const* planes;
    int32_t* const* histograms;
    const int32_t* sizes;
  };
  const Set sets[2] = {{rgbPlanes, rgbHistograms, rgbSizes}, {lccPlanes, lccHistograms, lccSizes}};
  for (int32_t i = 0; i < planeCount; ++i)
    for (const Set& s : sets) {
      if (!s.planes || !s.histograms || !s.sizes) continue;
      int32_t* histogram = s.histograms[i];
      if (clear && histogram)
        memset(histogram - kBgpHistogramGuard, 0, size_t(kBgpHistogramEntries) * sizeof(int32_t));
      int32_t result =
          bgpGetHistogram(s.planes[i], mask, histogram, maskValue, width, height, planeStride, maskStride);
      if (result >= 1) {
        const int32_t size = s.sizes[i] < kBgpMaxSmoothing ? s.sizes[i] : kBgpMaxSmoothing;
        result = bgpGaussianBlur(histogram, histogram, kBgpHistogramBins, kBgpHistogramGuard, size, allBins,
                                 threshold);
      }
      if (result < 1) BGP_RETURN(kBgpLogDetector, result);
    }
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// ---- Colour-of-interest search ----

int32_t bgpGetCOIInfo(const int32_t* histogram, int32_t n, int32_t peakCount, int32_t floorCount,
                      int32_t smallestArea, int32_t neighbourPercent, int32_t targetMode, int32_t target,
                      int32_t wantFirst, int32_t* firstPeak, int32_t* lastPeak, int32_t* found,
                      int32_t* peaks, int32_t* joinedCount, int32_t* position, int32_t* widthLow,
                      int32_t* widthHigh, int32_t* valleySum, int32_t* joined, int32_t* secondFound,
                      int32_t* secondPosition, int32_t* secondRatio) {
  BGP_IN(kBgpLogDetector);
  int32_t first = -1, lastOne = n;
  int32_t result = kBgpDone;
  int32_t* work = nullptr;
  if (!found || !peaks || !joinedCount || !position || !widthLow || !widthHigh || !histogram || n < 1 ||
      (wantFirst && (!firstPeak || !lastPeak))) {
    BGP_WRONG_PARAMETERS();
    result = kBgpBadArgument;
  } else if (!(work = static_cast<int32_t*>(BGP_WORK_BLOCK((uint64_t(n) + 64) * 12)))) {
    result = kBgpNoMemory;
  }
  if (result == kBgpDone) {
    PeakSearch search(histogram, n, peakCount, floorCount, work);
    search.FindTurningPoints();
    const bool targeted = targetMode != 0;
    const PeakReport r = search.Measure(smallestArea, neighbourPercent, targeted, target);
    SysFreeMemory(work);
    if (r.peaks > 0) {
      first = r.firstPeak;
      lastOne = r.lastPeak;
      const PeakReport::Peak& chosen = targeted ? r.target : r.best;
      *found = targeted ? r.targetFound : r.qualifying > 0;
      *peaks = r.peaks;
      *joinedCount = r.joinedCount;
      *position = chosen.position;
      *widthLow = chosen.widthLow;
      *widthHigh = chosen.widthHigh;
      if (valleySum) *valleySum = Saturate32(chosen.valleySum);
      if (joined) *joined = chosen.joined;
      if (!targeted && r.qualifying > 1 && secondFound && secondPosition && secondRatio) {
        *secondFound = 1;
        *secondPosition = r.secondPosition;
        *secondRatio = r.best.total == 0 ? 9999 : Saturate32(r.secondTotal * 100 / r.best.total);
      }
    }
  }
  if (wantFirst) {
    if (firstPeak) *firstPeak = first;
    if (lastPeak) *lastPeak = lastOne;
  }
  BGP_RETURN(kBgpLogDetector, result);
}

int32_t bgpGetCOIInfo2D(const int32_t* table, int32_t axis, int32_t position, int32_t bandCentre,
                        int32_t halfWidth, int32_t smoothing, int32_t widthCap, int32_t peakCount,
                        int32_t floorCount, int32_t smallestArea, int32_t* found, int32_t* widthLow,
                        int32_t* widthHigh, int32_t* joined) {
  BGP_IN(kBgpLogDetector);
  if (found) *found = 0;
  // The position indexes the profile of 256 values.
  if (!found || !widthHigh || !widthLow || !table || position < 0 || position >= kBgpChromaTableSize) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK(kBgpHistogramEntries * sizeof(int32_t)));
  if (!block) BGP_RETURN(kBgpLogDetector, kBgpNoMemory);
  memset(block, 0, kBgpHistogramEntries * sizeof(int32_t));
  int32_t* profile = block + kBgpHistogramGuard;
  const int64_t low = int64_t{bandCentre} - halfWidth, high = int64_t{bandCentre} + halfWidth;
  const int32_t from = static_cast<int32_t>(low < 0 ? 0 : low);
  const int32_t to = static_cast<int32_t>(high > 255 ? 255 : high);
  for (int32_t r = 0; r < kBgpChromaTableSize; ++r) {
    const int32_t* row = table + r * kBgpChromaTableSize;
    if (axis == 0) {
      int64_t sum = 0;
      for (int32_t c = from; c <= to; ++c) sum += row[c];
      profile[r] = Saturate32(sum);
    } else if (r >= from && r <= to) {
      for (int32_t c = 0; c < kBgpChromaTableSize; ++c) profile[c] = Saturate32(int64_t{profile[c]} + row[c]);
    }
  }
  int32_t result =
      bgpGaussianBlur(profile, profile, kBgpChromaTableSize, kBgpHistogramGuard, smoothing, 1, 0);
  const int32_t floorCut = SixTenths(floorCount);
  if (result >= 1 && profile[position] >= floorCut) {
    int32_t hit = 0, peaks = 0, joinedCount = 0, at = 0, peakLow = 0, peakHigh = 0, side = 0;
    result = bgpGetCOIInfo(profile, kBgpChromaTableSize, SixTenths(peakCount), floorCut,
                           SixTenths(smallestArea), 15, 1, position, 0, nullptr, nullptr, &hit, &peaks,
                           &joinedCount, &at, &peakLow, &peakHigh, nullptr, &side, nullptr, nullptr, nullptr);
    if (result >= 1 && hit) {
      *found = 1;
      const int64_t below = int64_t{peakLow} + position - at, above = int64_t{peakHigh} + at - position;
      *widthLow = Saturate32(below < widthCap ? below : widthCap);
      *widthHigh = Saturate32(above < widthCap ? above : widthCap);
      if (joined) *joined = side;
    }
  }
  SysFreeMemory(block);
  BGP_RETURN(kBgpLogDetector, result);
}

// ---- Marking ----

int32_t bgpMarkTargetColor(int32_t copy, const uint8_t* const* planes, const uint8_t* srcMask,
                           uint8_t* dstMask, uint8_t srcValue, const BgpCoiWindow* window, uint8_t mark,
                           int32_t width, int32_t height, int32_t planeStride, int32_t srcStride,
                           int32_t dstStride, int32_t smallestCount, int32_t* count) {
  BGP_IN(kBgpLogDetector);
  if (count) *count = 0;
  bool wrong = !srcMask || !planes || !window || !dstMask || height < 1 || width < 1 || srcStride < 1 ||
               dstStride < 1 || planeStride < 1 || !count || smallestCount < 1;
  wrong = wrong || !planes[0] || !planes[1] || !planes[2];
  wrong = wrong || window->lSelect < 0 || window->lSelect > 3;
  if (wrong) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // The destination's rows as they are before marking, to take the marks back.
  uint8_t* backup = static_cast<uint8_t*>(BGP_WORK_BLOCK(uint64_t(width) * uint64_t(height)));
  if (!backup) BGP_RETURN(kBgpLogDetector, kBgpNoMemory);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = dstMask + int64_t{y} * dstStride;
    const uint8_t* s = srcMask + int64_t{y} * srcStride;
    if (copy && s != d) memcpy(d, s, size_t(width));
    memcpy(backup + int64_t{y} * width, d, size_t(width));
  }
  const WindowTable table(*window);
  const int32_t select = window->lSelect;
  int64_t marked = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = srcMask + int64_t{y} * srcStride;
    uint8_t* d = dstMask + int64_t{y} * dstStride;
    const int64_t row = int64_t{y} * planeStride;
    const uint8_t *p0 = planes[0] + row, *p1 = planes[1] + row, *p2 = planes[2] + row;
    for (int32_t x = 0; x < width; ++x) {
      if (s[x] != srcValue) continue;
      if (d[x] == mark) {
        ++marked;
        continue;
      }
      const bool inside = select == 3
                              ? table.inside[0][p0[x]] & table.inside[1][p1[x]] & table.inside[2][p2[x]]
                              : table.inside[select][(select == 0   ? p0
                                                      : select == 1 ? p1
                                                                    : p2)[x]];
      if (inside) {
        d[x] = mark;
        ++marked;
      }
    }
  }
  if (marked < smallestCount) {
    for (int32_t y = 0; y < height; ++y)
      memcpy(dstMask + int64_t{y} * dstStride, backup + int64_t{y} * width, size_t(width));
    marked = 0;
  }
  SysFreeMemory(backup);
  *count = Saturate32(marked);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

int32_t bgpCheckTexture(const uint8_t* src, uint8_t* dst, uint8_t region, uint8_t newValue, int32_t width,
                        int32_t height, int32_t srcStride, int32_t dstStride, float ratio, int32_t* textured,
                        int32_t* pixelCount) {
  BGP_IN(kBgpLogDetector);
  if (textured) *textured = 0;
  if (pixelCount) *pixelCount = 0;
  if (!dst || !src || !textured || !pixelCount || height < 1 || width < 1 || dstStride < 1 || srcStride < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  int64_t n = 0, border = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + int64_t{y} * srcStride;
    for (int32_t x = 0; x < width; ++x) {
      if (s[x] != region) continue;
      ++n;
      if (s[x - srcStride] != region || s[x + srcStride] != region || s[x - 1] != region ||
          s[x + 1] != region)
        ++border;
    }
  }
  int32_t result = kBgpDone;
  bool isTextured = false;
  if (n > 0) {
    isTextured = static_cast<double>(border) / static_cast<double>(n) > ratio;
    result = bgpMaskFillValue(src, dst, width, height, srcStride, dstStride, region,
                              isTextured ? newValue : region);
  }
  *textured = isTextured ? 1 : 0;
  *pixelCount = Saturate32(n);
  BGP_RETURN(kBgpLogDetector, result);
}

int32_t bgpDilateTargetColor(const uint8_t* src, uint8_t* dst, uint8_t target, uint8_t growing, int32_t width,
                             int32_t height, int32_t srcStride, int32_t dstStride, int32_t* count) {
  BGP_IN(kBgpLogDetector);
  if (count) *count = 0;
  if (!dst || !src || height < 1 || width < 1 || dstStride < 1 || srcStride < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // Three source rows grown sideways: above, at and below the current row.
  uint8_t* rows = static_cast<uint8_t*>(BGP_WORK_BLOCK(3 * uint64_t(width)));
  if (!rows) BGP_RETURN(kBgpLogDetector, kBgpNoMemory);
  uint8_t* grown[3] = {rows, rows + width, rows + 2 * int64_t{width}};
  int64_t relabelled = 0;
  if (target != growing) {
    int32_t at = 0;
    GrowRow(src, grown[at], width, growing);
    const uint8_t* above = grown[at];
    for (int32_t y = 0; y < height; ++y) {
      // The next row is grown before this one is written, so that dst may be src.
      const uint8_t* below = grown[at];
      const int32_t next = (at + 1) % 3;
      if (y + 1 < height) {
        GrowRow(src + int64_t{y + 1} * srcStride, grown[next], width, growing);
        below = grown[next];
      }
      const uint8_t* s = src + int64_t{y} * srcStride;
      uint8_t* d = dst + int64_t{y} * dstStride;
      for (int32_t x = 0; x < width; ++x)
        if (s[x] == target && (above[x] == growing || grown[at][x] == growing || below[x] == growing)) {
          d[x] = growing;
          ++relabelled;
        }
      above = grown[at];
      at = next;
    }
  }
  SysFreeMemory(rows);
  if (count) *count = Saturate32(relabelled);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}
