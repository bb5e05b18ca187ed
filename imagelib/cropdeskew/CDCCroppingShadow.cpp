// The shadow band beside a found side: the mean luminance of a few lines across the side, from a
// little outside it inwards, and a scan of its steps for where the band of shadow ends and the
// paper begins.
#include <algorithm>
#include <cstring>

#include "CDCCropping.h"

namespace {

enum class Fall { kNone, kFall, kStrong };

// The mean luminance profile across a side: avg[k] for k = -outside .. length - 1 (first: the
// first offset with a sample; offsets from there on are sampled until the image ends).
struct Profile {
  int32_t* avg;  // indexed by k
  int32_t first, last;
};

// The scan's end at an offset, and the band it ended with.
struct ScanEnd {
  int32_t at;
  bool band;  // ended by the band test
};

// Left and right: a band of shadow (at least bandMinimum offsets) ends where the paper rises.
class LeftRightScan {
 public:
  LeftRightScan(const Profile& p, const CdcShadowShape& s, bool bright) : p_(p), s_(s), bright_(bright) {}

  int32_t Run() {
    const int32_t limit = std::max(s_.window, s_.length - s_.window);
    int32_t k = p_.first + 1;
    for (; k <= p_.last; ++k) {
      const int32_t d = p_.avg[k] - p_.avg[k - 1];
      if (k < limit) {
        if (d <= -s_.drop) {
          state_ = Fall::kStrong, R_ = S_ = 0;
          continue;
        }
        if (state_ == Fall::kStrong || d > -s_.step) {
          if (d >= s_.step) return Final(k, End(k));
        } else {
          state_ = Fall::kFall, R_ = S_ = 0;
          continue;
        }
      }
      int32_t end;
      if (Steps(k, d, &end)) return Final(k, end);
      if (state_ == Fall::kStrong) return Final(k, End(k));
      if (state_ == Fall::kFall) return Final(k, End(LookAhead(k)));
      if (S_ >= s_.riseSum && R_ >= s_.riseRun) return Final(k, End(std::max(k - R_, 0)));
      state_ = Fall::kNone;
    }
    // Out of offsets.
    if (B_ > 0 && R_ == 0 && bandSum_ / B_ <= 105) return s_.length;
    return 0;
  }

 private:
  // Step 2 of an offset; true when it ends the scan at *end.
  bool Steps(int32_t k, int32_t d, int32_t* end) {
    if (d < 0) {
      bool join = d <= -s_.step;
      if (!join) {
        ++R_;
        join = d + S_ < s_.riseSum || R_ < s_.riseRun;
      }
      if (join) {
        Join(k);
        R_ = S_ = 0;
        return false;
      }
      *end = End(std::max(k - R_, 0));  // the rise is complete
      return true;
    }
    if (d < s_.step) {
      ++R_, S_ += d;
      if (d == 0) {
        if (R_ < s_.riseRun)
          Join(k);
        else
          B_ = bandSum_ = 0;
        return false;
      }
    }
    if (B_ >= s_.bandMinimum) {
      *end = BandEnd(k);
      return true;
    }
    B_ = bandSum_ = 0;
    if (d >= s_.step) R_ = S_ = 0;
    return false;
  }
  void Join(int32_t k) { ++B_, bandSum_ += p_.avg[k]; }
  int32_t BandEnd(int32_t k) const {
    ended_by_band_ = true;
    return k > 1 && (bright_ || bandSum_ / B_ < 106) ? k - 1 : 0;
  }
  int32_t End(int32_t at) const { return bright_ ? 0 : at; }
  // In a fall: the next step of at least `step`: a rise ends before it, a fall at it.
  int32_t LookAhead(int32_t k) const {
    for (int32_t j = k + 1; j <= p_.last; ++j) {
      const int32_t d = p_.avg[j] - p_.avg[j - 1];
      if (d >= s_.step) return j - 1;
      if (d <= -s_.step) return j;
    }
    return k;
  }
  // A scan that ends with a band of shadow and no rise: the band runs at least to the current
  // offset. (Only ever further out: in a fall the end looked ahead to the paper's rise, which one
  // level of noise inside the band must not pull back to the band's start.)
  int32_t Final(int32_t k, int32_t end) {
    const bool band = ended_by_band_;
    ended_by_band_ = false;
    if (bright_ && !band) return 0;
    if (!bright_ && B_ > 0 && R_ == 0 && bandSum_ / B_ <= 105) return std::max(k, end);
    return end;
  }

  const Profile& p_;
  const CdcShadowShape& s_;
  const bool bright_;
  Fall state_ = Fall::kNone;
  int32_t B_ = 0, bandSum_ = 0, R_ = 0, S_ = 0;
  mutable bool ended_by_band_ = false;
};

// Top and bottom: a flat or falling run of shadow ends at the paper's rise.
int32_t ScanTopBottom(const Profile& p, const CdcShadowShape& s) {
  const int32_t limit = std::max(s.window, s.length - s.window);
  Fall state = Fall::kNone;
  int32_t S = 0, R = 0, F = 0;
  bool early = false;
  for (int32_t k = p.first + 1; k <= p.last; ++k) {
    const int32_t d = p.avg[k] - p.avg[k - 1];
    const int32_t before = k - 1 > p.first ? p.avg[k - 1] - p.avg[k - 2] : p.avg[p.first];
    if (k < limit) {
      if (d <= -s.drop || (d <= -s.step && state != Fall::kStrong)) {
        if (before > s.smallRise) return k;
        state = d <= -s.drop ? Fall::kStrong : Fall::kFall;
        S = R = 0;
        continue;
      }
      if (d >= s.step) return k;
    }
    if (d < s.smallRise || d >= s.step) {
      if ((S > s.riseSum && R >= s.riseRun) || S > s.longRiseSum) return k;
      S = R = 0;
      if (!early) {
        if (d <= 0) {
          ++F;
        } else {
          if (F >= s.flatCount) return k;
          F = 0;
        }
      }
    } else {
      S += d, ++R;
      if (k <= 0) {
        early = true;
      } else if (!early) {
        if (F >= s.flatCount) return k;
        F = 0;
      }
    }
    if (state == Fall::kStrong) return k;
    if (state == Fall::kFall) {
      for (int32_t j = k + 1; j <= p.last; ++j) {
        const int32_t dj = p.avg[j] - p.avg[j - 1];
        if (dj >= s.step) return j - 1;
        if (dj <= -s.step) return j;
      }
      return k;
    }
    if (S >= s.longRiseSum && R >= s.riseRun) return k - (R - s.riseRun);
    if (R >= s.longRiseRun && k > 0) return 0;
  }
  return 0;
}

// The profile of the middle lines of a list: at line i, position (along[i], across(i, k)).
template <class Sample>
int32_t MeasureProfile(const char* fn, int32_t listed, const CdcShadowShape& s, int32_t** pBlock, Profile* p,
                       Sample sample) {
  const int32_t used = s.linesToUse;
  if (listed < used || used < 1 || s.length < 1 || s.outside < 0) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No shadow.\n", CDC_WHERE(fn));
    return kCdcNoShadow;
  }
  const int32_t start = used < listed / 2 ? listed / 2 - used / 2 : (listed - used) / 2;
  const int32_t n = s.outside + s.length;
  const uint64_t size = uint64_t{12} * static_cast<uint32_t>(n);
  auto* block = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!block) {
    CDC_MEMORY_ERROR_AS(fn, size);
    return kCdcNoMemory;
  }
  memset(block, 0, size);
  *pBlock = block;
  int32_t* sums = block + n;
  int32_t* counts = block + 2 * n;
  for (int32_t i = start; i < start + used; ++i)
    for (int32_t k = -s.outside; k < s.length; ++k) {
      int32_t v;
      if (sample(i, k, &v)) sums[k + s.outside] += v, ++counts[k + s.outside];
    }
  p->avg = block + s.outside;
  p->first = p->last = INT32_MIN;
  for (int32_t k = -s.outside; k < s.length; ++k) {
    const int32_t c = counts[k + s.outside];
    if (c == 0) {
      if (p->first != INT32_MIN) break;
      continue;
    }
    p->avg[k] = sums[k + s.outside] / c;
    if (p->first == INT32_MIN) p->first = k;
    p->last = k;
  }
  if (p->first == INT32_MIN || p->first > 0) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No shadow.\n", CDC_WHERE(fn));
    return kCdcNoShadow;
  }
  return kCdcDone;
}

// The shadow beside one side: the profile of the middle listed lines (line i at lines[i] along
// the side, base - offsets[i] + k x step across it; at(along, across) reads the sample, both in
// range) and the scan of its steps. Writes *pShadow (0 or minus the width).
template <class At, class Scan>
int32_t DetectShadow(const char* fn, int32_t* pShadow, bool fits, int32_t listed, const int32_t* lines,
                     const int32_t* offsets, int32_t base, int32_t direction, int32_t alongSize,
                     int32_t acrossSize, const CdcShadowShape& shape, At at, Scan scan) {
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s In\n", CDC_WHERE(fn));
  if (pShadow) *pShadow = 0;
  if (!fits && listed > 0) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - Wrong parameters.\n", CDC_WHERE(fn));
    CDC_RETURN_AS(fn, kCdcLogHelper, kCdcBadArgument);
  }
  int32_t* pnProfile = nullptr;
  Profile p{};
  const int32_t step = direction < 0 ? -1 : 1;
  const int32_t result = MeasureProfile(
      fn, lines && offsets ? listed : 0, shape, &pnProfile, &p, [&](int32_t i, int32_t k, int32_t* v) {
        const int64_t across = int64_t{base} - offsets[i] + int64_t{k} * step;
        const int32_t along = lines[i];
        if (across < 0 || across >= acrossSize || along < 0 || along >= alongSize) return false;
        *v = at(along, static_cast<int32_t>(across));
        return true;
      });
  if (result == kCdcDone) *pShadow = -std::max(scan(p), 0);
  CDC_FREE_AS(fn, pnProfile, "pnProfile");
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: Shadow=%d\n", CDC_WHERE(fn), pShadow ? *pShadow : 0);
  CDC_RETURN_AS(fn, kCdcLogHelper, result);
}

}  // namespace

int32_t cdcDetectShadowLR(int32_t direction, int32_t brightSide, int32_t* pShadow, const uint8_t* lum,
                          int32_t width, int32_t height, int32_t stride, int32_t listed, int32_t sideColumn,
                          const int32_t* rows, const int32_t* offsets, const CdcShadowShape& shape) {
  const bool fits = lum && width >= 1 && height >= 1 && stride >= width && pShadow && rows && offsets;
  return DetectShadow(
      __func__, pShadow, fits, listed, rows, offsets, sideColumn, direction, height, width, shape,
      [&](int32_t y, int32_t x) { return lum[static_cast<size_t>(y) * stride + x]; },
      [&](const Profile& p) { return LeftRightScan(p, shape, brightSide != 0).Run(); });
}

int32_t cdcDetectShadowTB(int32_t direction, int32_t* pShadow, const uint8_t* lum, int32_t width,
                          int32_t height, int32_t stride, int32_t listed, int32_t rowOffset,
                          const int32_t* columns, const int32_t* offsets, const CdcShadowShape& shape) {
  const bool fits = lum && width >= 1 && height >= 1 && stride >= width && pShadow && columns && offsets;
  return DetectShadow(
      __func__, pShadow, fits, listed, columns, offsets, rowOffset, direction, width, height, shape,
      [&](int32_t x, int32_t y) { return lum[static_cast<size_t>(y) * stride + x]; },
      [&](const Profile& p) { return ScanTopBottom(p, shape); });
}
