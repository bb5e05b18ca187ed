// The background module's colour detection steps: histograms, the colour-of-interest search,
// target marking, and the colour detector that labels the distinct colours of a page with them.
#include "BGPDetection.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "BGPCommon.h"
#include "BGPInfoSettings.h"

namespace {

// ---- Gaussian kernels in 14-bit fixed point, by smoothing size ----

// Rows 1 and 3-8 are the density with standard deviation s / 2 at distances 0, 1, 2, ... times
// 16384; row 2 holds 73 at distance 2, so its weights sum to 14610.
constexpr int32_t kKernelTaps[kBgpMaxSmoothing + 1] = {0, 2, 3, 6, 7, 9, 9, 9, 9};
// Each row is one half of a symmetric kernel: entry 0 weighs the bin itself, and entry j weighs
// both neighbours at distance j. Row 3 sums to 4358 + 2 x 6011 = 16380, close to the 16384 that
// the final shift by 14 divides by. Entries past the row's tap count are zero and are not read.
constexpr int32_t kKernels[kBgpMaxSmoothing + 1][9] = {{0},
                                                       {13073, 1769},
                                                       {6536, 3964, 73},
                                                       {4358, 3489, 1791, 590, 124, 17},
                                                       {3268, 2884, 1982, 1061, 442, 144, 36},
                                                       {2615, 2413, 1899, 1273, 727, 354, 147, 52, 16},
                                                       {2179, 2061, 1745, 1321, 896, 543, 295, 143, 62},
                                                       {1868, 1793, 1586, 1293, 972, 673, 430, 253, 137},
                                                       {1634, 1584, 1442, 1233, 991, 748, 531, 353, 221}};

// Sums are built in 64 bits and pinned here when stored, so a very large count stays at the limit
// instead of wrapping to a negative number.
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
  // qualifying counts the peaks whose total reaches the smallest area. joinedCount counts the
  // peaks joined to their right neighbour, so it is at most peaks - 1.
  int32_t peaks = 0, joinedCount = 0, qualifying = 0;
  // Bin positions of the outermost measured peaks. They mean something only when peaks is above 0,
  // because 0 is also a real bin.
  int32_t firstPeak = 0, lastPeak = 0;
  // The best peak (or the target's), and the second best.
  struct Peak {
    // The area between the two valleys plus the extrapolated tails on both sides.
    int64_t total = 0;
    // The widths are distances from position, not bin numbers. joined counts the sides on which
    // the peak runs into a neighbour, 0 to 2.
    int32_t position = 0, widthLow = 0, widthHigh = 0, joined = 0;
    int64_t valleySum = 0;
  } best, target;
  bool targetFound = false;
  // Measure starts this at the smallest area with position 0, so the second peak is real only when
  // qualifying is above 1.
  int64_t secondTotal = 0;
  int32_t secondPosition = 0;
};

// Finds the peaks of one histogram in two steps: FindTurningPoints builds a list of valleys and
// peaks, and Measure then reads that list. A peak must reach a_, while bins below b_ are ignored
// as turning points. The histogram and the work memory belong to the caller and must outlive the
// search.
class PeakSearch {
 public:
  // work is cut into three runs of n + 64 values, for the differences, the types and the
  // positions. That is the (n + 64) x 12 bytes that bgpGetCOIInfo allocates, so the two sizes must
  // change together.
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
    // The peak and valley tests below read d_, so the differences have to be filled first.
    Differences();
    int32_t firstBin = -1;
    for (int32_t k = 1; k <= last_ && firstBin < 0; ++k) {
      if (IsPeak(k)) {
        // The histogram starts with a peak, which still needs a valley on its left. It gets the
        // first bin that reaches the floor, or bin 0 when no earlier bin does.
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
      // A flat valley gives two entries: with counts 9, 5, 5, 8 and a floor of at most 5, bins 1
      // and 2 both qualify. Measure uses the list neighbours of a peak, so the peak on each side
      // takes the valley nearer to it.
      for (int32_t m = firstBin + 1; m <= last_; ++m) {
        if (IsValley(m))
          Append(kValley, m);
        else if (IsPeak(m))
          AddPeak(m, PeakPosition(m));
      }
    }
    // A histogram that still rises at its end has a peak at its last bin.
    if (last_ >= 1 && h_[last_] >= a_ && d_[last_ - 1] >= 1 && d_[last_] >= 1) {
      // The repeated differences after the end make the last rise seem to go on, so IsPeak cannot
      // report this bin. After a valley, the new peak gets its own left valley, where the counts
      // after the previous valley first reach the floor.
      if (count_ == 0 || types_[count_ - 1] == kValley) {
        const int32_t s = count_ == 0 ? 0 : positions_[count_ - 1] + 1;
        int32_t j = s;
        while (j < last_ && h_[j] < b_) ++j;
        Append(kValley, j < last_ ? j : s);
        Append(kPeak, last_);
      } else {
        // The list already ends in a peak, so AddPeak decides whether a valley separates the two
        // or they become one.
        AddPeak(last_, last_);
      }
    }
    // Measure skips a peak that has no entry after it, so the list must end in a valley. This is
    // the first bin below the floor, or the last bin when the counts never fall that far.
    if (count_ > 0 && types_[count_ - 1] == kPeak) {
      int32_t j = positions_[count_ - 1] + 1;
      while (j <= last_ && h_[j] >= b_) ++j;
      Append(kValley, j <= last_ ? j : last_);
    }
  }

  // Measures every peak in list order.
  PeakReport Measure(int32_t smallestArea, int32_t percent, bool targetMode, int32_t target) const {
    PeakReport r;
    // Starting both totals at the smallest area keeps lesser peaks out of first and second place.
    // Since the comparisons use >=, the later of two equal peaks wins.
    r.best.total = smallestArea;
    r.secondTotal = smallestArea;
    int32_t previousPeak = -1, previousJoined = 0;
    for (int32_t t = 0; t < count_; ++t) {
      // A peak is measured from the entries on both sides of it in the list, so one at either end
      // of the list is passed over.
      if (types_[t] != kPeak || t == 0 || t + 1 >= count_) continue;
      const int32_t p = positions_[t], lv = positions_[t - 1], rv = positions_[t + 1];
      // The next peak need not be two entries on, because valleys may repeat. It stays -1 for the
      // last peak.
      int32_t nextPeak = -1;
      for (int32_t u = t + 1; u < count_ && nextPeak < 0; ++u)
        if (types_[u] == kPeak) nextPeak = positions_[u];
      const int64_t ht = h_[p], hl = h_[lv], hr = h_[rv];
      const int64_t wl = p - lv, wr = rv - p;
      // Worked example without a near neighbour and with a floor of at most 60: height 100, valley
      // 40, width 6. The drop is 60, so the extension is 6 x 40 / 60 = 4 bins, and the tail adds 4
      // x 40 / 4 = 40 to the area.
      const int64_t leftExtension = Extension(ht, hl, wl, previousPeak >= 0, int64_t{lv} - previousPeak);
      const int64_t rightExtension = Extension(ht, hr, wr, nextPeak >= 0, int64_t{nextPeak} - rv);
      const int64_t leftTail = leftExtension == 0 ? 0 : FloorDiv(leftExtension * hl, 4);
      const int64_t rightTail = rightExtension == 0 ? 0 : FloorDiv(rightExtension * hr, 4);
      int64_t area = 0;
      // Both valley bins are included, so a valley shared by two peaks counts towards the area of
      // each.
      for (int32_t j = lv; j <= rv; ++j) area += h_[j];
      const int64_t total = area + leftTail + rightTail;
      // The right valley's height in percent of this peak. 9999 stands in when the peak height is
      // 0, which avoids the division.
      const int64_t ratio = ht == 0 ? 9999 : hr * 100 / ht;
      // Two peaks are joined when the valley between them stays high: at least the peak threshold,
      // or at least percent of the left peak. A valley of 20 beside a peak of 100 gives 20, which
      // joins at 15 percent.
      const int32_t joined = nextPeak >= 0 && (hr >= a_ || ratio >= percent) ? 1 : 0;
      r.joinedCount += joined;
      if (total >= smallestArea) ++r.qualifying;
      // The left side's joining was decided while the previous peak was measured, so it is carried
      // over in previousJoined.
      const PeakReport::Peak measured{
          total,  p, Saturate32(wl + leftExtension), Saturate32(wr + rightExtension), previousJoined + joined,
          hl + hr};
      // The old best moves down to second place before it is replaced. The first qualifying peak
      // therefore pushes down only the starting value.
      if (total >= r.best.total) {
        r.secondTotal = r.best.total;
        r.secondPosition = r.best.position;
        r.best = measured;
      } else if (total >= r.secondTotal) {
        r.secondTotal = total;
        r.secondPosition = p;
      }
      // The target's peak is the one whose valleys enclose it, whatever its area. When the target
      // is a valley bin shared by two peaks, the later peak is taken.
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
    // One bin has no differences. Zeros leave the list empty, so no peak is reported.
    if (n_ == 1) {
      d_[0] = d_[1] = d_[2] = 0;
      return;
    }
    for (int32_t k = 1; k <= last_; ++k) d_[k] = Saturate32(int64_t{h_[k]} - h_[k - 1]);
    // Repeating the first and last difference lets the tests at bin k read d_[k + 1] and d_[k + 2]
    // up to the last bin without leaving filled entries.
    d_[0] = d_[1];
    d_[n_] = d_[n_ + 1] = d_[last_];
  }
  // Bins under the floor, and bins level with both neighbours, are not turning points.
  bool Considered(int32_t k) const { return h_[k] >= b_ && !(d_[k] == 0 && d_[k + 1] == 0); }
  // A peak rises or stays level into the bin and then falls, either at once or after one level
  // step. A two-bin top such as 5, 9, 9, 5 passes at both bins, and AddPeak folds the pair into
  // one.
  bool IsPeak(int32_t k) const {
    return Considered(k) && h_[k] >= a_ && d_[k] >= 0 && (d_[k + 1] < 0 || (d_[k + 1] == 0 && d_[k + 2] < 0));
  }
  // The mirror image of IsPeak, without a height limit beyond the floor. Bins that pass as peaks
  // are excluded, so a bin is never both.
  bool IsValley(int32_t k) const {
    return Considered(k) && !IsPeak(k) && d_[k] <= 0 && (d_[k + 1] > 0 || (d_[k + 1] == 0 && d_[k + 2] > 0));
  }
  // A peak found at k sits at k + 1 when its fall is no steeper than its rise.
  int32_t PeakPosition(int32_t k) const { return k < last_ && Abs64(d_[k + 1]) <= Abs64(d_[k]) ? k + 1 : k; }
  // Entries beyond the capacity are dropped, which keeps the list inside its part of the work
  // memory.
  void Append(int32_t type, int32_t position) {
    if (count_ >= capacity_) return;
    types_[count_] = type;
    positions_[count_] = position;
    ++count_;
  }
  // A peak found at bin m (at position): after a valley it is appended; right after a peak it
  // needs a valley between the two, else the two become one peak between them.
  void AddPeak(int32_t m, int32_t position) {
    // The list must not be empty here. FindTurningPoints calls this only after the first entry has
    // been appended.
    if (types_[count_ - 1] == kValley) {
      Append(kPeak, position);
      return;
    }
    // A fall or level step followed by a rise counts as the separating valley here, even under the
    // floor that IsValley applies. Without one the earlier entry moves to the midpoint: peaks at
    // 10 and 14 become one at 12.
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
    // A shallow side gives no reliable slope, and a drop of 0 would divide by zero, so such a side
    // is not extended.
    if (drop < b_ || drop < 1) return 0;
    int64_t extension = width * valley / drop;
    if (extension < 0) extension = 0;
    // Two neighbouring peaks can each claim at most half of the gap, so their extensions do not
    // cross. A reach of 5 allows 2 bins.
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
  // Built once per marking call, so that the test of a pixel is a table lookup in each channel
  // instead of two comparisons.
  uint8_t inside[3][256];
  // Both ends are inclusive: centre 100 with widths 10 and 5 accepts 90 to 105. The bounds are
  // computed in 64 bits, so large widths cannot overflow. The three channels are filled whichever
  // one lSelect names.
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
  // out must be a separate buffer. Written in place, a pixel just changed would serve as the left
  // neighbour of the next one, and growth would run along the whole row.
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
  // Counts are added to what the histogram already holds. MergeTest relies on this to put a second
  // colour on top of the first, so clearing is left to the caller.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = plane + int64_t{y} * planeStride;
    const uint8_t* m = mask + int64_t{y} * maskStride;
    for (int32_t x = 0; x < width; ++x)
      if (m[x] == maskValue) ++histogram[p[x]];
  }
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// Smooths a histogram with a symmetric kernel from kKernels. src needs guards entries on both
// sides, and they are overwritten with zeros. dst may be src. With allBins at 0, only bins above
// threshold are smoothed. Returns 1, -2 for bad arguments or -3 when the copy cannot be allocated.
int32_t bgpGaussianBlur(int32_t* src, int32_t* dst, int32_t entries, int32_t guards, int32_t size,
                        int32_t allBins, int32_t threshold) {
  BGP_IN(kBgpLogDetector);
  // The destination holds the 256 bins.
  if (!dst || !src || size > kBgpMaxSmoothing || entries < 1 || entries > kBgpHistogramBins) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // No smoothing is asked for, so the bins pass through unchanged and the guards are not touched.
  if (size <= 0) {
    if (dst != src) memcpy(dst, src, size_t(entries) * sizeof(int32_t));
    BGP_RETURN(kBgpLogDetector, kBgpDone);
  }
  const int32_t taps = kKernelTaps[size];
  // A kernel of taps weights reads taps - 1 bins beyond each end; size 8 reads 8. The guards have
  // to cover that reach.
  if (taps - 1 > guards) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // Zero guards let the bins beyond the ends count as empty, so the loop needs no special case
  // there.
  memset(src - guards, 0, size_t(guards) * sizeof(int32_t));
  memset(src + entries, 0, size_t(guards) * sizeof(int32_t));
  const int32_t* in = src;
  int32_t* copy = nullptr;
  // In place, dst[i - j] would already be smoothed when bin i reads it. The copy keeps the
  // original counts, guards included.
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
    // 8192 is half of 16384, so the shift rounds to nearest. With size 1, a lone count of 100
    // becomes (1307300 + 8192) >> 14 = 80 in its own bin and (176900 + 8192) >> 14 = 11 in each
    // neighbour.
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
  // The two sets are independent. One with a null planes, histograms or sizes pointer is skipped,
  // which is how Refine and MergeTest ask for the second set alone.
  const Set sets[2] = {{rgbPlanes, rgbHistograms, rgbSizes}, {lccPlanes, lccHistograms, lccSizes}};
  for (int32_t i = 0; i < planeCount; ++i)
    for (const Set& s : sets) {
      if (!s.planes || !s.histograms || !s.sizes) continue;
      int32_t* histogram = s.histograms[i];
      // The guards are cleared along with the bins. Without clear, the new counts join the old
      // ones and the sum is then smoothed.
      if (clear && histogram)
        memset(histogram - kBgpHistogramGuard, 0, size_t(kBgpHistogramEntries) * sizeof(int32_t));
      int32_t result =
          bgpGetHistogram(s.planes[i], mask, histogram, maskValue, width, height, planeStride, maskStride);
      if (result >= 1) {
        // Larger sizes are reduced to the largest kernel here, because bgpGaussianBlur would
        // refuse them.
        const int32_t size = s.sizes[i] < kBgpMaxSmoothing ? s.sizes[i] : kBgpMaxSmoothing;
        result = bgpGaussianBlur(histogram, histogram, kBgpHistogramBins, kBgpHistogramGuard, size, allBins,
                                 threshold);
      }
      // The first failure stops the work. Histograms finished before it stay filled.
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
  // These values stand when no peak is found. They lie outside bins 0 to n - 1, so the
  // extreme-peak tests in BgpMadeWidths do not hold for a real position.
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
  // The outputs other than firstPeak and lastPeak are written only when at least one peak was
  // measured. The callers here therefore set theirs to zero before the call.
  if (result == kBgpDone) {
    PeakSearch search(histogram, n, peakCount, floorCount, work);
    search.FindTurningPoints();
    const bool targeted = targetMode != 0;
    const PeakReport r = search.Measure(smallestArea, neighbourPercent, targeted, target);
    SysFreeMemory(work);
    if (r.peaks > 0) {
      first = r.firstPeak;
      lastOne = r.lastPeak;
      // With a target, the result describes the peak around it, and its fields are zero when no
      // peak encloses it. Otherwise it describes the largest peak.
      const PeakReport::Peak& chosen = targeted ? r.target : r.best;
      *found = targeted ? r.targetFound : r.qualifying > 0;
      *peaks = r.peaks;
      *joinedCount = r.joinedCount;
      *position = chosen.position;
      *widthLow = chosen.widthLow;
      *widthHigh = chosen.widthHigh;
      if (valleySum) *valleySum = Saturate32(chosen.valleySum);
      if (joined) *joined = chosen.joined;
      // A second peak is reported only without a target and only when two peaks reach the smallest
      // area. Its ratio is its total in percent of the best one: 600 beside 800 gives 75.
      if (!targeted && r.qualifying > 1 && secondFound && secondPosition && secondRatio) {
        *secondFound = 1;
        *secondPosition = r.secondPosition;
        *secondRatio = r.best.total == 0 ? 9999 : Saturate32(r.secondTotal * 100 / r.best.total);
      }
    }
  }
  // Written on failure too, with the values for no peak. The pointers are tested again because a
  // null one is among the refused arguments that lead here.
  if (wantFirst) {
    if (firstPeak) *firstPeak = first;
    if (lastPeak) *lastPeak = lastOne;
  }
  BGP_RETURN(kBgpLogDetector, result);
}

// Checks a position on one axis of a 2-D table. A band of rows or columns around bandCentre is
// summed into a profile of 256 values, the profile is smoothed, and bgpGetCOIInfo looks for the
// peak that encloses position. The reported widths are measured from position, not from the peak.
// A position without a peak is no failure: the result is 1 with *found at 0.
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
  // Axis 1 adds row after row into the profile, so it has to start from zero.
  memset(block, 0, kBgpHistogramEntries * sizeof(int32_t));
  int32_t* profile = block + kBgpHistogramGuard;
  // The band is clipped to the table. If it lies wholly outside, from ends up above to and the
  // profile stays empty.
  const int64_t low = int64_t{bandCentre} - halfWidth, high = int64_t{bandCentre} + halfWidth;
  const int32_t from = static_cast<int32_t>(low < 0 ? 0 : low);
  const int32_t to = static_cast<int32_t>(high > 255 ? 255 : high);
  for (int32_t r = 0; r < kBgpChromaTableSize; ++r) {
    const int32_t* row = table + r * kBgpChromaTableSize;
    // Axis 0 gives a profile over the rows, summing the band's columns in each row. Axis 1 gives a
    // profile over the columns, summing the band's rows.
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
  // The profile holds only the pixels of the band, so the limits taken from the whole histogram
  // are reduced to six tenths: 100 becomes 60.
  const int32_t floorCut = SixTenths(floorCount);
  // A position whose smoothed count is under the floor is rejected without a peak search.
  if (result >= 1 && profile[position] >= floorCut) {
    int32_t hit = 0, peaks = 0, joinedCount = 0, at = 0, peakLow = 0, peakHigh = 0, side = 0;
    result = bgpGetCOIInfo(profile, kBgpChromaTableSize, SixTenths(peakCount), floorCut,
                           SixTenths(smallestArea), 15, 1, position, 0, nullptr, nullptr, &hit, &peaks,
                           &joinedCount, &at, &peakLow, &peakHigh, nullptr, &side, nullptr, nullptr, nullptr);
    if (result >= 1 && hit) {
      *found = 1;
      // The peak's edges stay where they are while the widths are measured again from position. A
      // peak at 130 with widths 10 and 12 spans 120 to 142; from position 127 the widths become 7
      // and 15. Each is then limited to widthCap.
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
  // The count is zeroed before the arguments are checked, so a refused call leaves no old value
  // behind.
  if (count) *count = 0;
  bool wrong = !srcMask || !planes || !window || !dstMask || height < 1 || width < 1 || srcStride < 1 ||
               dstStride < 1 || planeStride < 1 || !count || smallestCount < 1;
  // The three planes are required even when lSelect names a single channel, because a pointer into
  // each is formed for every row.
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
    // The backup is taken after the optional copy, so undoing the marks restores the copied rows
    // and not the destination's earlier contents. The test s != d avoids a memcpy of a row onto
    // itself.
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
      // A pixel that already carries the mark counts without being tested against the window,
      // provided its source still has srcValue.
      if (d[x] == mark) {
        ++marked;
        continue;
      }
      // Selection 3 asks for the three channels together, while 0 to 2 test that one channel. The
      // table entries are 0 or 1, so the bitwise and works as a logical one.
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
  // Too few marks count as none: the destination goes back to its backup and the count is 0, yet
  // the result is still 1. Callers must look at the count to notice.
  if (marked < smallestCount) {
    for (int32_t y = 0; y < height; ++y)
      memcpy(dstMask + int64_t{y} * dstStride, backup + int64_t{y} * width, size_t(width));
    marked = 0;
  }
  SysFreeMemory(backup);
  *count = Saturate32(marked);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// Decides whether a region is mostly edge, and passes it to the fill with newValue if so. Solid
// areas have few border pixels and thin patterns have many: a lone 10 x 10 square has 36 of 100, a
// share of 0.36, while in a line two pixels wide the share is 1.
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
      // Neighbours are read without a check for the image edge, so src needs a spare row above and
      // below and a spare byte on both sides of each row, holding defined values.
      if (s[x - srcStride] != region || s[x + srcStride] != region || s[x - 1] != region ||
          s[x + 1] != region)
        ++border;
    }
  }
  int32_t result = kBgpDone;
  bool isTextured = false;
  // An empty region leaves dst untouched and reports 0. Otherwise the fill runs in both cases,
  // with the region's own value when it is not textured, and its result is returned.
  if (n > 0) {
    isTextured = static_cast<double>(border) / static_cast<double>(n) > ratio;
    result = bgpMaskFillValue(src, dst, width, height, srcStride, dstStride, region,
                              isTextured ? newValue : region);
  }
  *textured = isTextured ? 1 : 0;
  *pixelCount = Saturate32(n);
  BGP_RETURN(kBgpLogDetector, result);
}

// One dilation step: a target pixel with a growing pixel among its eight neighbours becomes
// growing. Only the changed pixels are written, so a dst other than src must already hold the
// picture. dst may be src, since the neighbours are read from grown copies of rows taken before
// they were written.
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
  // With equal labels nothing can change, so the count stays 0.
  if (target != growing) {
    int32_t at = 0;
    GrowRow(src, grown[at], width, growing);
    // The row above the first row is the first row itself, which repeats the edge. The last row is
    // likewise its own row below.
    const uint8_t* above = grown[at];
    for (int32_t y = 0; y < height; ++y) {
      // The next row is grown before this one is written, so that dst may be src.
      const uint8_t* below = grown[at];
      // Three buffers take turns. The next one is neither the current row nor the row above, so
      // the two rows still in use are not overwritten.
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
      // above must take the current buffer before at moves on, or the previous row would be lost.
      above = grown[at];
      at = next;
    }
  }
  SysFreeMemory(rows);
  if (count) *count = Saturate32(relabelled);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// ---- The window refinement's pieces ----

void BgpMadeWidths(int32_t position, int32_t low, int32_t high, int32_t firstPeak, int32_t lastPeak,
                   int32_t margin, int32_t scale, int32_t* outLow, int32_t* outHigh) {
  *outLow = Saturate32(int64_t{low < margin ? low : margin} * scale / 100);
  *outHigh = Saturate32(int64_t{high < margin ? high : margin} * scale / 100);
  // At the first colour's extreme peaks the range reaches further out.
  if (position <= firstPeak) *outLow = Saturate32(int64_t{*outLow} + margin);
  // With margin 20 and scale 150, a width of 30 is first cut to 20 and scaled to 30. At the last
  // peak the margin is added once more, giving 50. A lone peak is both first and last, so both of
  // its sides are widened.
  if (position >= lastPeak) *outHigh = Saturate32(int64_t{*outHigh} + margin);
}

// Keeps the two second peaks whose ratio is closest to 100, the closest in slot 0. Ratios 60, 90
// and 75 arrive with distances 40, 10 and 25: 60 takes slot 0, 90 pushes it to slot 1, and 75 then
// replaces it there. A negative channel marks an empty slot.
void BgpPlaceSecondPeak(BgpCoiWindow* window, int32_t* distances, int32_t channel, int32_t centre,
                        int32_t ratio) {
  BgpCoiWindow& w = *window;
  const int32_t d = Saturate32(Abs64(100 - int64_t{ratio}));
  int32_t slot;
  if (w.lSecondChannel[0] < 0) {
    slot = 0;
  } else if (d <= distances[0]) {
    // The old first candidate moves down before slot 0 is overwritten; what slot 1 held is
    // dropped.
    w.lSecondChannel[1] = w.lSecondChannel[0];
    w.lSecondCentre[1] = w.lSecondCentre[0];
    w.lSecondWidthLow[1] = w.lSecondWidthLow[0];
    w.lSecondWidthHigh[1] = w.lSecondWidthHigh[0];
    distances[1] = distances[0];
    slot = 0;
  } else if (w.lSecondChannel[1] < 0 || d < distances[1]) {
    slot = 1;
  } else {
    return;
  }
  w.lSecondChannel[slot] = channel;
  w.lSecondCentre[slot] = centre;
  // The widths stay 0 until AnalyseSecondCandidates measures the peak.
  w.lSecondWidthLow[slot] = w.lSecondWidthHigh[slot] = 0;
  distances[slot] = d;
}

// ---- The merge test's border count and the range-overlap test ----

int32_t bgpColorMergeAreaRatio(int32_t label, int32_t listCount, const int32_t* list, uint8_t* mask,
                               int32_t width, int32_t height, int32_t stride, int32_t* contact,
                               int32_t* boundary) {
  BGP_IN(kBgpLogDetector);
  if (contact) *contact = 0;
  if (boundary) *boundary = 0;
  // An empty list cannot touch anything, so it is a success with both counts at 0 and the other
  // arguments are not examined.
  if (!list || listCount < 1) BGP_RETURN(kBgpLogDetector, kBgpDone);
  // The edge copies need a spare byte before and after every row.
  if (!contact || !boundary || !mask || width < 1 || height < 1 || stride < 1 || stride - 2 < width) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // Repeating the edge pixels outwards gives an edge pixel its own label as outer neighbour, so
  // the picture's edge does not count as border. This writes into the mask's margin, which must
  // therefore exist on all four sides. The corners are left alone because only four neighbours are
  // read.
  memcpy(mask - stride, mask, size_t(width));
  memcpy(mask + int64_t{height} * stride, mask + int64_t{height - 1} * stride, size_t(width));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask + int64_t{y} * stride;
    row[-1] = row[0];
    row[width] = row[width - 1];
  }
  // Turns the list into a lookup by byte value. Labels outside 0 to 255 cannot occur in the mask
  // and are skipped.
  bool listed[256] = {};
  for (int32_t i = 0; i < listCount; ++i)
    if (list[i] >= 0 && list[i] <= 255) listed[list[i]] = true;
  const int64_t offsets[4] = {-int64_t{stride}, stride, -1, 1};  // up, down, left, right
  int64_t touching = 0, border = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask + int64_t{y} * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (row[x] != label) continue;
      bool counted = false;
      // A pixel adds at most 1 to each count. With an unlisted colour above and a listed one to
      // its left, it enters border at the first and touching at the second, and counted keeps it
      // from entering border twice. A pixel whose only foreign neighbours are 0 adds to neither.
      for (const int64_t o : offsets) {
        const uint8_t v = row[x + o];
        if (listed[v]) {
          ++touching;
          if (!counted) ++border;
          break;
        }
        if (v != 0 && v != label && !counted) {
          ++border;
          counted = true;
        }
      }
    }
  }
  *contact = Saturate32(touching);
  *boundary = Saturate32(border);
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

int32_t bgpColorMerge(int32_t first, int32_t second, const BgpColorRecord* list, int32_t planeCount,
                      int32_t* mergeable, int32_t* distance) {
  BGP_IN(kBgpLogDetector);
  if (mergeable) *mergeable = 0;
  if (!list || first < 1 || second < 1 || (planeCount != 1 && planeCount != 3) || !mergeable) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  // Records are numbered from 1, which is why index 0 was refused above. The upper end is not
  // tested, so the caller must pass indexes of filled records.
  const BgpColorRecord &a = list[first], &b = list[second];
  for (int32_t i = 0; i < planeCount; ++i) {
    // One of second's low end, high end or centre has to lie in first's range, in every plane. A
    // range of 90 to 120 accepts 110 to 150 through its low end. The test is one-sided, so
    // swapping the two colours may change the answer.
    const auto inside = [&](int32_t v) { return a.lLCCRangeL[i] <= v && v <= a.lLCCRangeH[i]; };
    if (!inside(b.lLCCRangeL[i]) && !inside(b.lLCCRangeH[i]) && !inside(b.LCC[i]))
      BGP_RETURN(kBgpLogDetector, kBgpDone);
  }
  *mergeable = 1;
  // The sum of squared centre differences, so differences of 3, 4 and 0 give 25. It is written
  // only when the colours are mergeable; otherwise *distance keeps its old value.
  if (distance) {
    int64_t sum = 0;
    for (int32_t i = 0; i < planeCount; ++i)
      sum += (int64_t{a.LCC[i]} - b.LCC[i]) * (int64_t{a.LCC[i]} - b.LCC[i]);
    *distance = Saturate32(sum);
  }
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// ---- The colour detector ----

namespace {

constexpr uint8_t kUnlabelled = 255;  // foreground that no colour took yet
constexpr uint8_t kCandidate = 254;   // a candidate pixel of the colour in progress (working copy)
// In percent of a peak's height: a valley at least this high joins the peak to the next one.
constexpr int32_t kNeighbourPercent = 15;
constexpr int32_t kChromaCells = kBgpChromaTableSize * kBgpChromaTableSize;

// The detector's steps log under its name.
#define BGP_DETECTOR_WHERE __FILE_NAME__, __LINE__, "bgpColorDetect"

// A step of a pass goes on, or the colour loop ends normally; negative results are failures.
constexpr int32_t kGoOn = 1;
// kGoOn has the same value as kBgpDone, so the result of a successful helper can be passed on as a
// step's own. Both endings, 0 and the negative codes, are below 1, and Loop tells them apart.
constexpr int32_t kLoopEnds = 0;

// trunc(v) into 32 bits, saturated (and 0 for a value that is not a number).
int32_t TruncTo32(double v) {
  // The limits are tested before the cast, because casting a double outside the range of the
  // integer type is undefined. The last test filters out NaN, which is not equal to itself.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return v == v ? static_cast<int32_t>(v) : 0;
}
// trunc(factor x resolution^2 + 0.5): an area in square inches as a pixel count.
int32_t AreaPixels(double factor, int32_t resolution) {
  // The product is formed in double, so squaring a high resolution cannot overflow. An area of 5.0
  // at 300 gives 450000 pixels.
  return TruncTo32(factor * double(resolution) * double(resolution) + 0.5);
}
int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

// The 2-D chroma table of the pair (first, second) over the unlabelled foreground: row = the
// second channel's value, column = the first's.
int32_t bgpGetHistogram_2D(const uint8_t* first, const uint8_t* second, const uint8_t* mask, int32_t* table,
                           int32_t width, int32_t height, int32_t planeStride, int32_t maskStride) {
  BGP_IN(kBgpLogDetector);
  memset(table, 0, size_t(kChromaCells) * sizeof(int32_t));
  for (int32_t y = 0; y < height; ++y) {
    const int64_t p = int64_t{y} * planeStride;
    const uint8_t* m = mask + int64_t{y} * maskStride;
    for (int32_t x = 0; x < width; ++x)
      if (m[x] == kUnlabelled) ++table[second[p + x] * kBgpChromaTableSize + first[p + x]];
  }
  BGP_RETURN(kBgpLogDetector, kBgpDone);
}

// The detector's arguments, as bgpColorDetect takes them.
struct DetectCall {
  // The pointers are borrowed. The planes are only read, while the mask receives the labels.
  const uint8_t* const* rgb;
  const uint8_t* const* lcc;
  uint8_t* mask;
  int32_t planes, width, height, planeStride, maskStride, resolution, minGroupRatio;
  // Both are areas in square inches, turned into pixel counts by AreaPixels. They become the
  // height a peak needs and the floor of the histograms.
  double peakArea, floorArea;
  // rangeScale is a percentage. maxIndex is the highest label that a colour can keep without
  // merging into an earlier one.
  int32_t minPixels, rangeScale, maxDistinct, maxIndex, adjacentStart, adjacentLimit, rgbWidthCap;
  const int32_t* lccWidthCap;
  const int32_t* minHalfWidth;
  int32_t rangeMargin, ratioTolerance, chromaLimit, neutralLimit;
  // Records start at index 1. One colour beyond maxIndex is still recorded before it is merged or
  // given back, so the list needs maxIndex + 2 entries.
  BgpColorRecord* list;
};

// Three histograms with their guard entries, and the pointers to their bin 0.
struct HistogramSet {
  // bins points into the entries of the same object. A plain copy of the struct would leave the
  // copy's pointers aimed at the source, which is why MergeTest copies only entries.
  int32_t entries[3][kBgpHistogramEntries];
  int32_t* bins[3] = {entries[0] + kBgpHistogramGuard, entries[1] + kBgpHistogramGuard,
                      entries[2] + kBgpHistogramGuard};
};

// The outcome of one peak analysis.
struct Analysis {
  // The zeros matter: bgpGetCOIInfo leaves these untouched when it finds no peak, and found then
  // has to read as 0.
  int32_t found = 0, peaks = 0, joinedCount = 0, position = 0, widthLow = 0, widthHigh = 0, valleySum = 0,
          joined = 0, secondFound = 0, secondPosition = 0, secondRatio = 0;
};

// Takes one colour from the mask per pass. The order is Allocate, BuildChromaTables, Loop, Finish.
// A pass finds the strongest peaks in the unlabelled pixels, marks candidates in a working copy,
// refines a window from them, writes the new label into the mask, and then tests whether the
// colour belongs to an earlier one. The detector owns its two buffers; the mask, the planes and
// the record list are the caller's.
class ColorDetector {
 public:
  // total is the caller's count of foreground pixels, and shares are measured against it. At
  // resolution 300, smallArea_ is 450000 pixels and stopArea_ starts at 135000. midLimit_ is the
  // rounded-down mean of the chroma and neutral limits.
  ColorDetector(const DetectCall& c, int32_t total)
      : c_(c),
        peakCount_(AreaPixels(c.peakArea, c.resolution)),
        floorCount_(AreaPixels(c.floorArea, c.resolution)),
        smallArea_(AreaPixels(5.0, c.resolution)),
        stopArea_(AreaPixels(1.5, c.resolution)),
        midLimit_((int64_t{c.chromaLimit} + c.neutralLimit) >> 1),
        stopShare_(c.minGroupRatio >= 6 ? 10 : 5),
        extraShare_(c.minGroupRatio >= 6 ? 10 : 0),
        total_(total),
        remaining_(total) {}
  // Runs on each return of bgpColorDetect after construction, so a failing step needs no release
  // of its own.
  ~ColorDetector() {
    SysFreeMemory(workBlock_);
    SysFreeMemory(chroma_);
  }
  // A copy would release the same buffers twice, and its histogram pointers would still aim at the
  // original.
  ColorDetector(const ColorDetector&) = delete;
  ColorDetector& operator=(const ColorDetector&) = delete;

  // The working copy of the mask and the 2-D chroma tables; 1 or -3.
  int32_t Allocate();
  void BuildChromaTables();
  // The colour loop; 1 when it ended normally, else the failing step's code.
  int32_t Loop();
  void Finish();
  int32_t count() const { return count_; }
  int32_t remaining() const { return Saturate32(remaining_); }

 private:
  struct Choice {
    // True selects rgbWindow_ and the RGB planes, false lccWindow_ and the LCC planes.
    bool rgb = true;  // which space's window marks the candidates
    // The single channel to retry when the three-channel window marks too few pixels, or -1 for no
    // retry.
    int32_t fallback = -1;
  };
  int32_t Pass();
  int32_t FirstLevelSearch(int32_t idx, Choice* choice);
  void Choose(Choice* choice, const int32_t* smallestAdjacent, const int32_t* rgbValleys, int32_t bestValley);
  int32_t MarkCandidates(Choice* choice);
  // The window refinement.
  int32_t Refine();
  void PlaceCandidate(int32_t channel, int32_t centre, int32_t ratio);
  int32_t AnalyseSecondCandidates();
  int32_t CheckOnChromaTables();
  void MadeWidths(int32_t channel, int32_t position, int32_t low, int32_t high, int32_t* outLow,
                  int32_t* outHigh) const;
  // Applies the percentage: a width of 12 at 150 becomes 18.
  int32_t Scaled(int32_t width) const { return Saturate32(int64_t{width} * c_.rangeScale / 100); }
  // The record of the colour, and the merge test.
  void FillRecord(int32_t idx, int32_t n);
  int32_t MergeTest(int32_t idx, int32_t n, int32_t* into);
  int32_t BorderTest(int32_t idx, int32_t n, int32_t best, bool* merge);
  bool EndTest() const;
  int32_t Analyse(const int32_t* histogram, int32_t peakCount, int32_t floorCount, bool target,
                  int32_t targetPosition, Analysis* a, bool wantFirst = false, int32_t channel = 0);

  // Held by reference, so the call's arguments must outlive the detector.
  const DetectCall& c_;
  const int32_t peakCount_, floorCount_, smallArea_;
  // Not const, because Pass raises it once, after the second colour.
  int32_t stopArea_;
  const int32_t midLimit_, stopShare_, extraShare_;
  const int64_t total_;
  int64_t remaining_;
  // count_ includes merged colours, which keep a label of their own. lastLabel_ - merged_ is
  // therefore the number of distinct colours.
  int32_t count_ = 0, merged_ = 0, lastLabel_ = 0;
  // Set by the LCC analysis of the first colour and kept for the later ones. The starting values
  // lie outside the bins, so until then no position counts as extreme.
  int32_t firstPeak_[3] = {-1, -1, -1}, lastPeak_[3] = {256, 256, 256};
  // Per pass.
  int32_t largestPeaks_ = 0, adjacentMin_ = 0, adjacency_ = 0;
  int32_t rgbSizes_[3] = {}, lccSizes_[3] = {};
  BgpCoiWindow rgbWindow_ = {}, lccWindow_ = {};
  int32_t slotDistance_[2] = {};  // |100 - r| of the candidate in each slot
  // Buffers.
  uint8_t* workBlock_ = nullptr;
  uint8_t* work_ = nullptr;  // the working copy's first pixel, 8 rows and 8 bytes in
  uint64_t workSize_ = 0;
  int32_t* chroma_ = nullptr;  // (L, C1), then (C1, C2) with three planes
  HistogramSet rgbHist_, lccHist_, mergeHist_;
};

int32_t ColorDetector::Allocate() {
  // The working copy has the mask's row length and the same margin of 8 rows above and below, so
  // offsets that fit the mask fit the copy.
  workSize_ = uint64_t(c_.maskStride) * (uint64_t(c_.height) + 2 * kBgpMaskMargin);
  workBlock_ = static_cast<uint8_t*>(BgpWorkBlock(workSize_, BGP_DETECTOR_WHERE));
  if (!workBlock_) return kBgpNoMemory;
  work_ = workBlock_ + int64_t{kBgpMaskMargin} * c_.maskStride + kBgpMaskMargin;
  // A table of 65536 cells of 4 bytes takes 262144 bytes. Gray needs only the first of the two
  // tables.
  chroma_ = static_cast<int32_t*>(
      BgpWorkBlock(uint64_t(c_.planes == 3 ? 2 : 1) * kChromaCells * 4, BGP_DETECTOR_WHERE));
  return chroma_ ? kBgpDone : kBgpNoMemory;
}

// The tables are filled once, before a label is written, and not reduced as colours are taken.
// CheckOnChromaTables therefore still sees the pixels of earlier colours in them.
void ColorDetector::BuildChromaTables() {
  bgpGetHistogram_2D(c_.lcc[0], c_.lcc[1], c_.mask, chroma_, c_.width, c_.height, c_.planeStride,
                     c_.maskStride);
  if (c_.planes == 3)
    bgpGetHistogram_2D(c_.lcc[1], c_.lcc[2], c_.mask, chroma_ + kChromaCells, c_.width, c_.height,
                       c_.planeStride, c_.maskStride);
}

// Each pass that goes on raises count_ by 1, and EndTest stops once the labels pass maxIndex, so
// the loop is bounded.
int32_t ColorDetector::Loop() {
  for (;;) {
    const int32_t result = Pass();
    if (result != kGoOn) return result < 0 ? result : kBgpDone;
  }
}

// wantFirst alone decides whether firstPeak_ and lastPeak_ of the channel are replaced. The
// defaults leave them as the first colour set them.
int32_t ColorDetector::Analyse(const int32_t* histogram, int32_t peakCount, int32_t floorCount, bool target,
                               int32_t targetPosition, Analysis* a, bool wantFirst, int32_t channel) {
  *a = Analysis();
  return bgpGetCOIInfo(histogram, kBgpHistogramBins, peakCount, floorCount, c_.minPixels, kNeighbourPercent,
                       target, targetPosition, wantFirst, &firstPeak_[channel], &lastPeak_[channel],
                       &a->found, &a->peaks, &a->joinedCount, &a->position, &a->widthLow, &a->widthHigh,
                       &a->valleySum, &a->joined, &a->secondFound, &a->secondPosition, &a->secondRatio);
}

// Finds, labels and records one colour. Returns kGoOn when another pass should follow, kLoopEnds
// when the search is over, or the negative code of a failing step.
int32_t ColorDetector::Pass() {
  const int32_t idx = count_ + 1;
  // Stronger smoothing once little is left or after the first colours.
  int32_t u;
  // count_ is 2 at the start of one pass at most, so the limit for stopping is raised only once.
  // At resolution 300 it goes from 135000 to 315000 pixels.
  if (count_ == 2) {
    stopArea_ = Saturate32(int64_t{stopArea_} + AreaPixels(2.0, c_.resolution));
    u = remaining_ < smallArea_ ? 1 : 0;
  } else {
    u = (remaining_ < smallArea_ ? 1 : 0) + (count_ > 2 ? 1 : 0);
  }
  // With more than two colours found and little foreground left, u is 2. The sizes are then 6 for
  // the RGB channels and 6, 5, 5 for the LCC channels.
  for (int32_t i = 0; i < 3; ++i) {
    rgbSizes_[i] = u + 4;
    lccSizes_[i] = i == 0 ? u + 4 : u + 3;
  }
  int32_t result =
      bgpGetImageHistogram(1, c_.rgb, c_.lcc, c_.mask, kUnlabelled, rgbHist_.bins, lccHist_.bins, c_.planes,
                           c_.width, c_.height, c_.planeStride, c_.maskStride, rgbSizes_, lccSizes_, 1, 0);
  if (result < 1) return result;
  Choice choice;
  // A step that does not go on ends the pass before the mask has been changed.
  if ((result = FirstLevelSearch(idx, &choice)) != kGoOn) return result;
  if ((result = MarkCandidates(&choice)) != kGoOn) return result;
  if ((result = Refine()) != kGoOn) return result;
  int32_t n = 0;
  // Source and destination are the same mask, so the pixels taken here stop being kUnlabelled and
  // later passes no longer count them.
  result =
      bgpMarkTargetColor(0, c_.lcc, c_.mask, c_.mask, kUnlabelled, &lccWindow_, static_cast<uint8_t>(idx),
                         c_.width, c_.height, c_.planeStride, c_.maskStride, c_.maskStride, c_.minPixels, &n);
  if (result < 1) return result;
  // bgpMarkTargetColor has already taken back a marking that was too small, so the mask is
  // unchanged and the loop can simply end.
  if (n < c_.minPixels) return kLoopEnds;
  // The record has to be complete before the merge test, which reads its ranges, ratio and type.
  FillRecord(idx, n);
  remaining_ -= n;
  int32_t into = 0;
  if (idx >= 2 && (result = MergeTest(idx, n, &into)) < 1) return result;
  if (into > 0) {
    // A merged colour keeps its label in the mask and its own LCC values. Only the group number
    // and the RGB colour are taken from the earlier record, so the group is found through
    // lColorIndex.
    BgpColorRecord& r = c_.list[idx];
    r.lColorIndex = c_.list[into].lColorIndex;
    for (int32_t j = 0; j < 3; ++j) r.RGB[j] = c_.list[into].RGB[j];
    ++merged_;
  } else if (idx > c_.maxIndex) {
    // Beyond the labels kept without merging: the colour is given back.
    result = bgpMaskFillValue(c_.mask, c_.mask, c_.width, c_.height, c_.maskStride, c_.maskStride, idx,
                              kUnlabelled);
    if (result < 1) return result;
    // The pixels are unlabelled again, so they return to the remaining count. count_ has not been
    // raised, which leaves the record at idx outside the result.
    remaining_ += n;
    return kLoopEnds;
  }
  ++count_;
  lastLabel_ = idx;
  return EndTest() ? kLoopEnds : kGoOn;
}

// Analyses each channel in both spaces, fills the two windows and decides which space marks the
// candidates.
int32_t ColorDetector::FirstLevelSearch(int32_t idx, Choice* choice) {
  rgbWindow_ = BgpCoiWindow();
  lccWindow_ = BgpCoiWindow();
  // -1 marks both second-candidate slots as empty; the zero from the reset would name channel 0.
  for (BgpCoiWindow* w : {&rgbWindow_, &lccWindow_}) w->lSecondChannel[0] = w->lSecondChannel[1] = -1;
  int32_t largest = 0, bestSeparation = 0, bestValley = 0;
  int32_t smallestAdjacent[2] = {c_.adjacentStart, c_.adjacentStart};  // RGB, LCC
  int32_t rgbValleys[3] = {0, 0, 0};
  for (int32_t i = 0; i < c_.planes; ++i)
    for (int32_t space = 0; space < 2; ++space) {
      const bool lcc = space == 1;
      Analysis a;
      const int32_t result = Analyse((lcc ? lccHist_ : rgbHist_).bins[i], peakCount_, floorCount_, false, 0,
                                     &a, lcc && idx == 1, i);
      if (result < 1) return result;
      // One channel without a peak of sufficient area is enough to end the search for colours.
      if (!a.found || a.peaks < 1) return kLoopEnds;
      BgpCoiWindow& w = lcc ? lccWindow_ : rgbWindow_;
      const int32_t cap = lcc ? c_.lccWidthCap[i] : c_.rgbWidthCap;
      w.lCentre[i] = a.position;
      w.lWidthLow[i] = Min32(a.widthLow, cap);
      w.lWidthHigh[i] = Min32(a.widthHigh, cap);
      w.lSelect = i;
      if (!lcc) rgbValleys[i] = a.valleySum;
      // A channel takes over when it has at least as many peaks as the best so far and either more
      // unjoined peaks or valleys no higher. Three peaks with one join give a separation of 2. The
      // last peak cannot be joined, so the first channel analysed always passes.
      if (a.peaks >= largest &&
          (int64_t{a.peaks} - a.joinedCount > bestSeparation || a.valleySum <= bestValley)) {
        largest = a.peaks;
        bestSeparation = Saturate32(int64_t{a.peaks} - a.joinedCount);
        bestValley = a.valleySum;
        choice->rgb = !lcc;
        smallestAdjacent[space] = Min32(smallestAdjacent[space], a.joinedCount);
      }
    }
  largestPeaks_ = largest;
  Choose(choice, smallestAdjacent, rgbValleys, bestValley);
  return kGoOn;
}

// Sets adjacentMin_ for EndTest, and decides whether the RGB window tests one channel or three at
// once.
void ColorDetector::Choose(Choice* choice, const int32_t* smallestAdjacent, const int32_t* rgbValleys,
                           int32_t bestValley) {
  choice->fallback = -1;
  if (choice->rgb) {
    adjacentMin_ = Max32(0, smallestAdjacent[0]);
    // The three RGB channels are used together when the valley sum of each is at least 60 percent
    // of the best channel's. A best sum of 500 asks for 300 from each. With one plane the other
    // two sums stay 0.
    const int64_t least = int64_t{bestValley} * 60 / 100;
    if (rgbValleys[0] >= least && rgbValleys[1] >= least && rgbValleys[2] >= least) {
      // The single channel is saved before 3 replaces it, so that MarkCandidates can return to it.
      choice->fallback = rgbWindow_.lSelect;
      rgbWindow_.lSelect = 3;
    }
  } else {
    adjacentMin_ = Max32(0, smallestAdjacent[1]);
  }
  // Gray fills in the centres that were not measured: equal R, G and B, and chroma 128. FillRecord
  // reads three centres, and the chroma check uses the second one as the middle of its band.
  if (c_.planes == 1) {
    rgbWindow_.lCentre[1] = rgbWindow_.lCentre[2] = rgbWindow_.lCentre[0];
    lccWindow_.lCentre[1] = lccWindow_.lCentre[2] = 128;
  }
  BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-2.Get COI Info: IsRGB=%d, MaxCount=%d\n", BGP_DETECTOR_WHERE,
          choice->rgb ? 1 : 0, largestPeaks_);
  const BgpCoiWindow& w = choice->rgb ? rgbWindow_ : lccWindow_;
  const int32_t s = w.lSelect;
  // Selection 3 names no single channel and would index past the arrays, so the log shows zeros
  // for it.
  const int32_t value = s < 3 ? w.lCentre[s] : 0, low = s < 3 ? w.lWidthLow[s] : 0,
                high = s < 3 ? w.lWidthHigh[s] : 0;
  if (choice->rgb) {
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-2.Get COI Info: RGB - SelectChannel=%d\n", BGP_DETECTOR_WHERE, s);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-2.Get COI Info: RGB - Val=%d, RangeL=%d, RangeH=%d\n",
            BGP_DETECTOR_WHERE, value, low, high);
  } else {
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-2.Get COI Info: LCC - SelectChannel=%d\n", BGP_DETECTOR_WHERE, s);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-2.Get COI Info: LCC - Val=%d, RangeL=%d, RangeH=%d\n",
            BGP_DETECTOR_WHERE, value, low, high);
  }
}

// Copies the mask into the working copy and marks the pixels inside the chosen window as
// kCandidate. The mask itself is not changed.
int32_t ColorDetector::MarkCandidates(Choice* choice) {
  // Clears the margins as well as the rows, so nothing of the previous pass remains around the
  // picture.
  memset(workBlock_, 0, size_t(workSize_));
  BgpCoiWindow& w = choice->rgb ? rgbWindow_ : lccWindow_;
  for (;;) {
    int32_t marks = 0;
    const int32_t result = bgpMarkTargetColor(1, choice->rgb ? c_.rgb : c_.lcc, c_.mask, work_, kUnlabelled,
                                              &w, kCandidate, c_.width, c_.height, c_.planeStride,
                                              c_.maskStride, c_.maskStride, c_.minPixels, &marks);
    if (result < 1) return result;
    if (marks >= c_.minPixels) return kGoOn;
    // The fallback is spent after one use, so there are at most two attempts.
    if (choice->fallback < 0) return kLoopEnds;
    w.lSelect = choice->fallback;
    choice->fallback = -1;
  }
}

void ColorDetector::MadeWidths(int32_t channel, int32_t position, int32_t low, int32_t high, int32_t* outLow,
                               int32_t* outHigh) const {
  BgpMadeWidths(position, low, high, firstPeak_[channel], lastPeak_[channel], c_.rangeMargin, c_.rangeScale,
                outLow, outHigh);
}

// Builds the final LCC window from the candidates alone, whichever space marked them. Each channel
// is analysed anew, weaker peaks are noted as second candidates, and the result is checked on the
// chroma tables.
int32_t ColorDetector::Refine() {
  int32_t result =
      bgpGetImageHistogram(1, nullptr, c_.lcc, work_, kCandidate, nullptr, lccHist_.bins, c_.planes, c_.width,
                           c_.height, c_.planeStride, c_.maskStride, nullptr, lccSizes_, 1, 0);
  if (result < 1) return result;
  BgpCoiWindow& w = lccWindow_;
  // The final marking uses the three LCC channels together, or the first alone for gray.
  w.lSelect = c_.planes == 3 ? 3 : 0;
  w.lSecondChannel[0] = w.lSecondChannel[1] = -1;
  for (int32_t i = 0; i < c_.planes; ++i) {
    Analysis a;
    if ((result = Analyse(lccHist_.bins[i], peakCount_, floorCount_, false, 0, &a)) < 1) return result;
    if (!a.found || a.peaks < 1) return kLoopEnds;
    w.lCentre[i] = a.position;
    MadeWidths(i, a.position, a.widthLow, a.widthHigh, &w.lWidthLow[i], &w.lWidthHigh[i]);
    // Gray has no chroma, so no second candidates either.
    if (a.secondFound && c_.planes == 3) PlaceCandidate(i, a.secondPosition, a.secondRatio);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-5.Get COI Info: LCC - ChNo=%d, MaxCount=%d\n", BGP_DETECTOR_WHERE,
            i, a.peaks);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-5.Get COI Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n",
            BGP_DETECTOR_WHERE, a.position, Min32(a.widthLow, c_.rangeMargin),
            Min32(a.widthHigh, c_.rangeMargin));
  }
  // The second candidates need their widths before the check, which may put them straight into the
  // window.
  if (c_.planes == 3 && (result = AnalyseSecondCandidates()) < 1) return result;
  return CheckOnChromaTables();
}

void ColorDetector::PlaceCandidate(int32_t channel, int32_t centre, int32_t ratio) {
  BgpPlaceSecondPeak(&lccWindow_, slotDistance_, channel, centre, ratio);
}

int32_t ColorDetector::AnalyseSecondCandidates() {
  BgpCoiWindow& w = lccWindow_;
  // Measures each stored second peak again, this time as the target, to get its widths. A slot
  // whose peak is not found is emptied.
  for (int32_t s = 0; s < 2; ++s) {
    const int32_t channel = w.lSecondChannel[s];
    if (channel < 0) continue;
    Analysis a;
    const int32_t result =
        Analyse(lccHist_.bins[channel], peakCount_, floorCount_, true, w.lSecondCentre[s], &a);
    if (result < 1) return result;
    if (!a.found || a.peaks < 1) {
      w.lSecondChannel[s] = -1;
      continue;
    }
    // The stored bin is replaced by the position of the peak that encloses it.
    w.lSecondCentre[s] = a.position;
    MadeWidths(channel, a.position, a.widthLow, a.widthHigh, &w.lSecondWidthLow[s], &w.lSecondWidthHigh[s]);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-5.Get COI Second Info: LCC - ChNo=%d, MaxCount=%d\n",
            BGP_DETECTOR_WHERE, channel, a.peaks);
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s C-5.Get COI Second Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n",
            BGP_DETECTOR_WHERE, a.position, Min32(a.widthLow, c_.rangeMargin),
            Min32(a.widthHigh, c_.rangeMargin));
  }
  return kGoOn;
}

// Each channel's centre checked on the profile of a 2-D chroma table across a band around its
// partner's centre: L on (L, C1) across C1, C1 on (C1, C2) across C2, C2 on (C1, C2) across C1. A
// centre the profile rejects gives way to a second candidate, and the check starts again.
int32_t ColorDetector::CheckOnChromaTables() {
  struct Check {
    int32_t table, axis, partner, halfWidth;
  };
  // The columns are the table, the axis of the profile, the partner channel and half the band's
  // width. The first entry reads table 0 along its columns, over rows within 5 of the second
  // channel's centre.
  static constexpr Check kChecks[3] = {{0, 1, 1, 5}, {1, 1, 2, 2}, {1, 0, 1, 2}};
  BgpCoiWindow& w = lccWindow_;
  w.lAdjacentCount = 0;
  for (int32_t i = 0; i < c_.planes; ++i) {
    const Check& k = kChecks[i];
    int32_t found = 0, low = 0, high = 0, joined = 0;
    // A centre that is not found with size 1 gets a second try with stronger smoothing before it
    // is rejected.
    for (int32_t smoothing = 1; smoothing <= 2 && !found; ++smoothing) {
      const int32_t result = bgpGetCOIInfo2D(
          chroma_ + k.table * kChromaCells, k.axis, w.lCentre[i], w.lCentre[k.partner], k.halfWidth,
          smoothing, c_.lccWidthCap[i], peakCount_, floorCount_, c_.minPixels, &found, &low, &high, &joined);
      if (result < 1) return result;
    }
    if (found) {
      // The profile's widths replace those from Refine. Only the rangeScale percentage is applied,
      // without the extra reach for extreme peaks.
      w.lWidthLow[i] = Scaled(low);
      w.lWidthHigh[i] = Scaled(high);
      if (i > 0 && joined) ++w.lAdjacentCount;
      continue;
    }
    // A replacement may belong to the channel itself or to its partner, since either centre could
    // have put the band in the wrong place. Slot 0 is preferred.
    int32_t slot = -1;
    if (w.lSecondChannel[0] == i || w.lSecondChannel[0] == k.partner)
      slot = 0;
    else if (w.lSecondChannel[1] == i || w.lSecondChannel[1] == k.partner)
      slot = 1;
    // Without a replacement the channel keeps its centre and the widths from Refine.
    if (slot < 0) continue;
    const int32_t channel = w.lSecondChannel[slot];
    w.lCentre[channel] = w.lSecondCentre[slot];
    w.lWidthLow[channel] = w.lSecondWidthLow[slot];
    w.lWidthHigh[channel] = w.lSecondWidthHigh[slot];
    // Emptying the slot guarantees an end: with two slots there are at most two restarts.
    w.lSecondChannel[slot] = -1;
    w.lAdjacentCount = 0;
    // The loop's increment brings i back to 0. Channels that already passed must be checked again,
    // because their band may depend on the centre just changed.
    i = -1;
  }
  // Set only when both chroma channels are joined to a neighbouring peak; FillRecord then does not
  // give type 1.
  adjacency_ = w.lAdjacentCount > 1 ? 1 : 0;
  return kGoOn;
}

void ColorDetector::FillRecord(int32_t idx, int32_t n) {
  BgpColorRecord& r = c_.list[idx];
  const BgpCoiWindow& w = lccWindow_;
  r.lValid = 1;
  // The colour starts as its own group. Pass replaces lColorIndex if it is merged.
  r.lIndex = r.lColorIndex = idx;
  // A whole percentage, rounded down: 3000 of 40000 pixels give 7.
  r.lRegionSizeRatio = total_ == 0 ? 9999 : Saturate32(int64_t{n} * 100 / total_);
  // Each side is at least minHalfWidth wide, and the high end lies one further out. Centre 120
  // with widths of 10 and a minimum of 6 gives 110 and 131; a minimum of 15 gives 105 and 136. The
  // ends are limited to 0 and 256.
  for (int32_t j = 0; j < 3; ++j) {
    r.LCC[j] = w.lCentre[j];
    r.lLCCRangeL[j] =
        Saturate32(Max32(0, Saturate32(int64_t{w.lCentre[j]} - Max32(c_.minHalfWidth[j], w.lWidthLow[j]))));
    const int64_t high = int64_t{w.lCentre[j]} + 1 + Max32(c_.minHalfWidth[j], w.lWidthHigh[j]);
    r.lLCCRangeH[j] = Saturate32(high > 255 ? 256 : high);
  }
  int32_t rgb[3];
  bgpLCCToRGB32(r.LCC, rgb);
  for (int32_t j = 0; j < 3; ++j) r.RGB[j] = rgb[j] < 0 ? 0 : rgb[j] > 255 ? 255 : rgb[j];
  // Equal chroma values give 100, which FillRecord treats as the neutral ratio. 9999 replaces a
  // division by zero.
  r.lC1C2Ratio = r.LCC[2] == 0 ? 9999 : Saturate32(int64_t{r.LCC[1]} * 100 / r.LCC[2]);
  // The chroma deviations in percent of neutral.
  const auto deviation = [](int64_t chroma) {
    // 12799 is one less than 128 x 100, so the first branch handles values below 128 and the
    // second the rest. Chroma 100 gives 100 - 78 = 22, 160 gives 125 - 100 = 25, and 128 gives 0.
    return chroma * 100 <= 12799 ? 100 - chroma * 100 / 128 : ((chroma * 100) >> 7) - 100;
  };
  const int64_t d1 = deviation(r.LCC[1]), d2 = deviation(r.LCC[2]);
  const int64_t rr = Abs64(int64_t{r.lC1C2Ratio} - 100);
  // Type 1 needs a clear chroma deviation and no adjacency. Type 2 needs both deviations under the
  // middle limit and a ratio near 100. Whatever lies between the two is type 0.
  if (adjacency_ == 0 && (((d1 >= midLimit_ || d2 >= midLimit_) && rr >= c_.chromaLimit) ||
                          (d1 >= c_.chromaLimit && d2 >= c_.chromaLimit)))
    r.lFeatureType = 1;
  else if (d1 < midLimit_ && d2 < midLimit_ && rr <= c_.neutralLimit)
    r.lFeatureType = 2;
  else
    r.lFeatureType = 0;
}

// Ends the loop when the peaks leave nothing to separate, when enough distinct colours are found
// after at least one merge, when the labels run out, or when little foreground is left.
bool ColorDetector::EndTest() const {
  if (int64_t{largestPeaks_} - adjacentMin_ <= 0) return true;
  if (merged_ > 0 && int64_t{lastLabel_} - merged_ >= c_.maxDistinct) return true;
  if (lastLabel_ > c_.maxIndex) return true;
  // With minGroupRatio at 6 or more the limit is 10 percent, and 20 when many peaks are joined;
  // below 6 it is 5 in both cases.
  const int64_t share = stopShare_ + (adjacentMin_ >= c_.adjacentLimit ? extraShare_ : 0);
  // The remainder has to be small both as an area and as a share, so a small page does not stop on
  // its area alone.
  return remaining_ < stopArea_ && total_ != 0 && remaining_ * 100 / total_ < share;
}

// Whether colour idx is the same ink as an earlier colour: the histograms of the two together
// show one peak per channel, or, when that is not conclusive, the new colour's border touches the
// earlier colour's group enough. *into receives the earlier colour, 0 for none.
int32_t ColorDetector::MergeTest(int32_t idx, int32_t n, int32_t* into) {
  *into = 0;
  // The new colour's counts are taken unsmoothed. Smoothing comes once an earlier colour has been
  // added, and only for bins above the floor.
  const int32_t unsmoothed[3] = {0, 0, 0}, smoothing[3] = {3, 2, 2};
  // lccHist_ can be reused because the next pass clears and refills it before reading it.
  HistogramSet& a = lccHist_;  // set A: the new colour alone
  HistogramSet& b = mergeHist_;
  int32_t result =
      bgpGetImageHistogram(1, nullptr, c_.lcc, c_.mask, static_cast<uint8_t>(idx), nullptr, a.bins, c_.planes,
                           c_.width, c_.height, c_.planeStride, c_.maskStride, nullptr, unsmoothed, 1, 0);
  if (result < 1) return result;
  // The limits follow the new colour's size: 20000 pixels give a peak height of 1000 and a floor
  // of 400.
  const int32_t peakCount = TruncTo32(0.05 * n), floorCount = TruncTo32(0.02 * n);
  const BgpColorRecord& fresh = c_.list[idx];
  // A score of 0 means one peak in each channel. bestScore is the highest score still accepted
  // without matching ratios, and scoreLimit bounds the merges decided above it; both shrink as
  // better candidates appear.
  int64_t bestScore = 4, scoreLimit = 6;
  bool merge = false;
  int32_t best = 0;
  for (int32_t k = 1; k < idx; ++k) {
    // Each earlier colour starts from the new colour's counts alone. The next call does not clear,
    // so colour k is added on top of them.
    memcpy(b.entries, a.entries, sizeof(b.entries));
    result = bgpGetImageHistogram(0, nullptr, c_.lcc, c_.mask, static_cast<uint8_t>(k), nullptr, b.bins,
                                  c_.planes, c_.width, c_.height, c_.planeStride, c_.maskStride, nullptr,
                                  smoothing, 0, floorCount);
    if (result < 1) return result;
    const BgpColorRecord& earlier = c_.list[k];
    int64_t verdict = 0, chromaJoined = 0, gaps = 0, peakSum = 0, joinedSum = 0;
    bool candidate = true;
    for (int32_t i = 0; i < c_.planes && candidate; ++i) {
      Analysis s;
      if ((result = Analyse(b.bins[i], peakCount, floorCount, false, 0, &s)) < 1) return result;
      if (!s.found || s.peaks < 1) {
        candidate = false;
        break;
      }
      // In lightness, a joined peak is judged by the ranges: 1 if they meet within the width cap,
      // else -1. With centres 100 and 140, a fresh low end of 130 and a cap of 20 reach down to
      // 110, which meets an earlier high end of 112.
      if (i == 0 && s.joined) {
        const int32_t cap = c_.lccWidthCap[0];
        verdict = earlier.LCC[0] < fresh.LCC[0]
                      ? (int64_t{fresh.lLCCRangeL[0]} - cap <= earlier.lLCCRangeH[0] ? 1 : -1)
                      : (earlier.lLCCRangeL[0] <= int64_t{cap} + fresh.lLCCRangeH[0] ? 1 : -1);
      } else if (i == 0) {
        // Several peaks without a join at the best one speak against a merge, while a single peak
        // is neutral.
        verdict = s.peaks > 1 ? -1 : 0;
      } else {
        chromaJoined += s.joinedCount;
        // Of the gaps between peaks in a chroma channel, counts those that are not joined.
        gaps += int64_t{s.peaks} - 1 - s.joinedCount;
      }
      peakSum += s.peaks;
      joinedSum += s.joinedCount;
    }
    if (!candidate) continue;
    // For three planes with one peak each, total is 3 and score 0. A second peak in one chroma
    // channel gives total 3 and score 1 when joined, but total 5 and score 2 when separate, which
    // is over the limit of planes + 1.
    const int64_t total = gaps + peakSum - joinedSum, score = gaps + peakSum - c_.planes;
    const bool ratiosMatch = Abs64(int64_t{earlier.lC1C2Ratio} - fresh.lC1C2Ratio) <= c_.ratioTolerance;
    if (total > c_.planes + 1) {
      // The colours separate; a neutral neighbour in lightness may still be the best guess.
      if (verdict == 1 && peakSum - 1 - c_.planes <= 1 && earlier.lFeatureType == 2 &&
          fresh.lFeatureType == 2 && int64_t{fresh.lLCCRangeL[0]} - c_.rangeMargin <= earlier.LCC[0] &&
          earlier.LCC[0] <= int64_t{fresh.lLCCRangeH[0]} + c_.rangeMargin &&
          Abs64(int64_t{earlier.LCC[0]} - fresh.LCC[0]) <= 48)
        best = k;
    } else if (score > bestScore) {
      // A higher score can still merge, but only with no open gap in chroma and matching chroma
      // ratios. Lowering scoreLimit makes later candidates of this kind do better than this one.
      if (score < scoreLimit && gaps == 0 && ratiosMatch) {
        merge = true;
        best = k;
        scoreLimit = score;
      }
    } else if (chromaJoined < 1) {
      // No joined chroma peaks: the colour becomes the best guess unless lightness speaks against
      // it. On equal scores the later colour is kept.
      if (verdict != -1) {
        bestScore = score;
        best = k;
      }
    } else if ((ratiosMatch && earlier.lFeatureType == fresh.lFeatureType) ||
               (gaps == 0 && verdict != 0 && earlier.LCC[0] > 227 && fresh.LCC[0] > 227)) {
      // Chroma peaks are joined here, so matching ratio and type, or two very light colours, were
      // required. Only a lightness verdict of 1 makes the merge final; otherwise the border test
      // can still decide.
      scoreLimit = score;
      best = k;
      if (verdict == 1) merge = true;
    }
  }
  // The border is examined only when a best guess exists that neither a direct merge nor a score
  // of 1 or less has settled.
  if (best > 0 && !merge && bestScore > 1 && (result = BorderTest(idx, n, best, &merge)) < 1) return result;
  if (best > 0 && (merge || bestScore <= 1)) *into = best;
  return kBgpDone;
}

// How much of colour idx's border touches the best colour's group.
int32_t ColorDetector::BorderTest(int32_t idx, int32_t n, int32_t best, bool* merge) {
  int32_t labels[kBgpMaxLabelIndex + 2];
  int32_t listed = 0;
  labels[listed++] = best;
  // The whole group of the best colour is listed, so contact with a colour merged into it earlier
  // counts as well. Labels below idx always fit the array.
  for (int32_t k = 1; k < idx; ++k)
    if (k != best && c_.list[k].lColorIndex == c_.list[best].lColorIndex) labels[listed++] = k;
  int32_t contact = 0, boundary = 0;
  const int32_t result = bgpColorMergeAreaRatio(idx, listed, labels, c_.mask, c_.width, c_.height,
                                                c_.maskStride, &contact, &boundary);
  // Two conditions follow: at least 35 percent of the border touches the group, and the border is
  // at least 8 percent of the area. With 10000 pixels, a border of 1000 and a contact of 400 pass
  // with 0.40 and 0.10; a contact of 300 does not.
  if (result < 1) return result;
  *merge = boundary > 0 && n > 0 && double(contact) / double(boundary) >= 0.35 &&
           double(boundary) / double(n) >= 0.08;
  return kBgpDone;
}

// Drops groups that are too small and settles the neutral type. The mask is not changed, so pixels
// keep the labels of dropped colours.
void ColorDetector::Finish() {
  BgpColorRecord* list = c_.list;
  if (count_ > 1) {
    // Groups whose shares sum below the smallest share leave the list; the rest closes up.
    bool keep[kBgpMaxLabelIndex + 2] = {};
    // The share is that of the whole group. Two merged colours of 2 and 3 percent count as 5 and
    // are both dropped under a minimum of 6. A lone colour skips this test.
    for (int32_t i = 1; i <= count_; ++i) {
      int64_t share = 0;
      for (int32_t j = 1; j <= count_; ++j)
        if (list[j].lColorIndex == list[i].lColorIndex) share += list[j].lRegionSizeRatio;
      keep[i] = share >= c_.minGroupRatio;
    }
    int32_t kept = 0;
    // kept never passes i, so closing up overwrites only records that were already examined. Moved
    // records keep lIndex, so a mask label has to be matched against lIndex and not against the
    // place in the list.
    for (int32_t i = 1; i <= count_; ++i)
      if (keep[i] && ++kept != i) list[kept] = list[i];
    for (int32_t i = kept + 1; i <= count_; ++i) list[i] = BgpColorRecord();
    count_ = kept;
  }
  // A leader is a record that started its own group. When more than one neutral group remains,
  // none is singled out and their type returns to 0.
  int32_t neutralLeaders = 0;
  for (int32_t i = 1; i <= count_; ++i)
    if (list[i].lFeatureType == 2 && list[i].lIndex == list[i].lColorIndex) ++neutralLeaders;
  if (neutralLeaders > 1)
    for (int32_t i = 1; i <= count_; ++i)
      if (list[i].lFeatureType == 2) list[i].lFeatureType = 0;
}

}  // namespace

// Checks the arguments, then runs the detector over the mask, whose kUnlabelled pixels become
// labels from 1 upwards. *plPixelCount goes in as the number of foreground pixels and comes out as
// the number left without a colour. Returns 1, or the negative code of the step that failed.
int32_t bgpColorDetect(const uint8_t* const* ppRGBPlane, const uint8_t* const* ppLCCPlane, uint8_t* pMask,
                       int32_t lPlaneCount, int32_t lWidth, int32_t lHeight, int32_t lPlaneBytesPerLine,
                       int32_t lMaskBytesPerLine, int32_t lResolution, int32_t lMinGroupRatio,
                       double dPeakArea, double dFloorArea, int32_t lMinPixels, int32_t lRangeScale,
                       int32_t lMaxDistinct, int32_t lMaxIndex, int32_t lAdjacentStart,
                       int32_t lAdjacentLimit, int32_t lRGBWidthCap, const int32_t* plLCCWidthCap,
                       const int32_t* plMinHalfWidth, int32_t lRangeMargin, int32_t lRatioTolerance,
                       int32_t lChromaLimit, int32_t lNeutralLimit, int32_t* plColorCount,
                       BgpColorRecord* pColorList, int32_t* plPixelCount) {
  BGP_IN(kBgpLogStep);
  if (plColorCount) *plColorCount = 0;
  // Tested before the other arguments, so this case succeeds with no colours even when they are
  // invalid. *plPixelCount keeps its value.
  if (lMinPixels < 1) {
    BGP_LOG(kBgpLogError, "[%s:%d] %s No detected color!!\n", PX_WHERE);
    BGP_RETURN(kBgpLogStep, kBgpDone);
  }
  bool wrong = !ppLCCPlane || !ppRGBPlane || !plColorCount || !pMask || !plPixelCount || !pColorList ||
               (lPlaneCount != 1 && lPlaneCount != 3) || lHeight < 1 || lWidth < 1 || lMaskBytesPerLine < 1 ||
               lPlaneBytesPerLine < 1 || lRangeScale < 1;
  // The merge test's edge copies need a spare byte on each side of a row, labels stay below 254,
  // and every pass reads the width caps and the half widths.
  wrong = wrong || lMaskBytesPerLine - 2 < lWidth || lMaxIndex < 0 || lMaxIndex > kBgpMaxLabelIndex ||
          !plLCCWidthCap || !plMinHalfWidth;
  // Gray needs three plane pointers too, because the marking step refuses a null plane.
  wrong = wrong || !ppRGBPlane[0] || !ppRGBPlane[1] || !ppRGBPlane[2] || !ppLCCPlane[0] || !ppLCCPlane[1] ||
          !ppLCCPlane[2];
  if (wrong) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  // The detector keeps a reference to this object, so it has to be declared before the detector
  // and live as long.
  const DetectCall call{
      ppRGBPlane,         ppLCCPlane,        pMask,          lPlaneCount,    lWidth,          lHeight,
      lPlaneBytesPerLine, lMaskBytesPerLine, lResolution,    lMinGroupRatio, dPeakArea,       dFloorArea,
      lMinPixels,         lRangeScale,       lMaxDistinct,   lMaxIndex,      lAdjacentStart,  lAdjacentLimit,
      lRGBWidthCap,       plLCCWidthCap,     plMinHalfWidth, lRangeMargin,   lRatioTolerance, lChromaLimit,
      lNeutralLimit,      pColorList};
  ColorDetector detector(call, *plPixelCount);
  int32_t result = detector.Allocate();
  if (result < 1) BGP_RETURN(kBgpLogStep, result);
  detector.BuildChromaTables();
  result = detector.Loop();
  // After a failure the list is not tidied, but the colours finished so far and the remaining
  // pixels are still reported.
  if (result >= 1) detector.Finish();
  *plColorCount = detector.count();
  *plPixelCount = detector.remaining();
  BGP_RETURN(kBgpLogStep, result);
}
