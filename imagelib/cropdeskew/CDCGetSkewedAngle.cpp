// Skew angle estimation: jittered scans of the top, left and right sides for their first edge
// points, pair votes into Q14 slope bins, and the weighted centre of the strongest window.
#include "CDCGetSkewedAngle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kDegreeF = 0.01745329f;
constexpr int32_t kFixedHistogramBins = 450;  // steps of 0.1 degree and more

int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }
int32_t RoundF(float v) { return static_cast<int32_t>(v + 0.5f); }

// The bin of a Q14 slope, or false when it lies at or beyond the outer entries.
bool BinOf(int64_t slope, const int32_t* t, int32_t n, int32_t* bin) {
  if (slope >= t[n + 1] || slope <= t[-(n + 1)]) return false;
  if (slope > t[-1] && slope < t[1]) {
    *bin = 0;
    return true;
  }
  if (slope >= t[1]) {  // the last k with t[k] <= slope
    int32_t lo = 1, hi = n;
    while (lo < hi) {
      const int32_t mid = (lo + hi + 1) / 2;
      if (t[mid] <= slope)
        lo = mid;
      else
        hi = mid - 1;
    }
    *bin = lo;
    return true;
  }
  int32_t lo = 1, hi = n;  // the last k with t[-k] >= slope
  while (lo < hi) {
    const int32_t mid = (lo + hi + 1) / 2;
    if (t[-mid] >= slope)
      lo = mid;
    else
      hi = mid - 1;
  }
  *bin = -lo;
  return true;
}

// The document and its sampling.
struct Scan {
  const uint8_t* edge;  // pixel (0, 0)
  int32_t stride, width, height;
  uint8_t mask;
  int32_t top, left, right, bottom;
  int32_t colStep, rowStep, lowest;
  int32_t c;  // points per line
  bool Hit(int32_t y, int32_t x) const { return (edge[static_cast<ptrdiff_t>(y) * stride + x] & mask) != 0; }
};

struct Points {
  int32_t* primary;
  int32_t* secondary;
  int32_t count;
};

// The first c edge points of each column of the top side (a point needs a masked neighbour left or
// right), as (x, -row); the junction rows [j0, j1) are not scanned.
void ScanTop(const Scan& s, int32_t j0, int32_t j1, Points* p) {
  const int32_t docWidth = s.right - s.left;
  const int32_t K = (docWidth - s.colStep + s.colStep / 2) / s.colStep;
  p->count = 0;
  for (int32_t k = 0; k < K; ++k) {
    int32_t x = s.left + k * s.colStep;
    if (k % 4 == 1) x += rand() % s.colStep - s.colStep / 2;
    if (x < 0 || x >= s.width) continue;
    int32_t found = 0;
    for (int32_t y = std::max(s.top, 0); y < s.lowest && y < s.height && found < s.c; ++y) {
      if (y >= j0 && y < j1) continue;
      if (s.Hit(y, x) && (s.Hit(y, x - 1) || s.Hit(y, x + 1))) {
        p->primary[p->count] = x, p->secondary[p->count] = -y;
        ++p->count, ++found;
      }
    }
  }
}

// The first c edge points of each scheduled row of a side (a point needs a masked neighbour above
// or below), as (row, column): from the left point rightwards to the middle, or from the right
// point leftwards to it.
void ScanSide(const Scan& s, int32_t first, int32_t R, bool leftSide, Points* p) {
  const int32_t middle = s.width / 2;
  p->count = 0;
  for (int32_t k = 0; k < R; ++k) {
    int32_t y = first + k * s.rowStep;
    if (k % 4 == 1) y += rand() % s.rowStep - s.rowStep / 2;
    if (y < 0 || y >= s.height) continue;
    int32_t found = 0;
    const int32_t x0 = leftSide ? std::max(s.left, 0) : std::min(s.right, s.width) - 1;
    for (int32_t x = x0; found < s.c && (leftSide ? x < middle : x >= middle); x += leftSide ? 1 : -1) {
      if (s.Hit(y, x) && (s.Hit(y - 1, x) || s.Hit(y + 1, x))) {
        p->primary[p->count] = y, p->secondary[p->count] = x;
        ++p->count, ++found;
      }
    }
  }
}

// The window of bins c - h .. c + h: its votes.
int32_t WindowSum(const int32_t* hist, int32_t c, int32_t h) {
  int32_t sum = 0;
  for (int32_t i = c - h; i <= c + h; ++i) sum += hist[i];
  return sum;
}

}  // namespace

int32_t cdcChooseSkewPeak(const int32_t* histogram, int32_t n, int32_t windowHalfWidth, int32_t threshold,
                          double angleStep, double* pAngle) {
  // The strongest window; ties keep the one nearer to 0, and the negative one at equal distance.
  const int32_t h = windowHalfWidth;
  int32_t best = std::max(WindowSum(histogram, 0, h), threshold), centre = 0;
  for (int32_t i = 1; i <= n - h; ++i) {
    const int32_t below = WindowSum(histogram, -i, h), above = WindowSum(histogram, i, h);
    if (below > best) best = below, centre = -i;
    if (above > best) best = above, centre = i;
  }
  if (best <= threshold) return 0;
  int64_t weighted = 0;
  for (int32_t b = centre - h; b <= centre + h; ++b) weighted += int64_t{b} * histogram[b];
  const double angle = static_cast<double>(weighted) / best / n * 45;
  const double q = angle / angleStep + (angle < 0 ? -0.5 : 0.5);
  *pAngle = std::min(45.0, std::max(-45.0, static_cast<double>(static_cast<int64_t>(q)) * angleStep));
  return 1;
}

void cdcBuildSlopeTable(int32_t* slopes, int32_t n, double angleStep) {
  slopes[0] = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const float degrees = static_cast<float>(k) * 45.0f / static_cast<float>(n);
    slopes[k] = RoundF(std::tan(degrees * kDegreeF) * 16384.0f);
    slopes[-k] = RoundF(std::tan(-degrees * kDegreeF) * 16384.0f);
  }
  const float outer = static_cast<float>(45.0 + angleStep);
  slopes[n + 1] = RoundF(std::tan(outer * kDegreeF) * 16384.0f);
  slopes[-(n + 1)] = -slopes[n + 1];
}

void cdcGetTanMtx(const int32_t* primary, const int32_t* secondary, int32_t count, int32_t* histogram,
                  const int32_t* slopes, int32_t n, int32_t minDistance, int32_t bandLow, int32_t bandHigh) {
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s In\n", PX_WHERE);
  int32_t border = 0;  // bin-0 pairs of two points in the border band
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j) {
      const int64_t dp = int64_t{primary[j]} - primary[i];
      if ((dp < 0 ? -dp : dp) < minDistance) continue;
      const int64_t slope = ((int64_t{secondary[j]} - secondary[i]) * 16384) / dp;
      int32_t bin;
      if (!BinOf(slope, slopes, n, &bin)) continue;
      ++histogram[bin];
      if (bin == 0 && secondary[i] >= bandLow && secondary[i] < bandHigh && secondary[j] >= bandLow &&
          secondary[j] < bandHigh)
        ++border;
    }
  histogram[0] += Round(0.25 * border) - border;
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Out\n", PX_WHERE);
}

int32_t cdcGetSkewedAngle(uint8_t edgeMask, const CDC_INFO* pInfo, int32_t junctionHalfHeight, double* pAngle,
                          double angleStep, int32_t pointsPerLine, int32_t windowHalfWidth,
                          int32_t minVotes) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  int32_t found = 0;
  int32_t* pnPixel = nullptr;
  int32_t* pnTanMtxValue = nullptr;
  int32_t* pnTanMtxMemory = nullptr;
  int32_t fixed[2 * kFixedHistogramBins + 3];
  do {
    if (!pInfo || !pAngle || !pInfo->pEdgeOrigin || pInfo->SampleWidth < 1 || pInfo->SampleHeight < 1 ||
        pointsPerLine < 1 || windowHalfWidth < 0) {
      CDC_WRONG_PARAMETERS();
      break;
    }
    srand(static_cast<unsigned>(pInfo->nDocPos_Top));
    const int32_t dpi = pInfo->SampleResolution > 0 ? pInfo->SampleResolution : 100;
    Scan s{pInfo->pEdgeOrigin,
           pInfo->nEdgeWidthStep,
           pInfo->SampleWidth,
           pInfo->SampleHeight,
           edgeMask,
           pInfo->nDocPos_Top,
           pInfo->nDocPos_Left,
           pInfo->nDocPos_Right,
           pInfo->nDocPos_Bottom,
           0,
           0,
           0,
           pointsPerLine};
    const int32_t docWidth = s.right - s.left, docHeight = s.bottom - s.top;
    const float W = static_cast<float>(docWidth) / dpi, H = static_cast<float>(docHeight) / dpi;
    s.colStep = RoundF((W > 6 ? 0.12f : 0.08f) * dpi);
    s.rowStep = RoundF((H > 7 ? 0.2f : H > 6 ? 0.12f : 0.04f) * dpi);
    s.lowest = std::max(0, s.bottom - (H > 6 ? docHeight / 3 : docHeight >> 3));
    if (!(angleStep < 45) || s.colStep < 1 || s.rowStep < 1) break;
    int32_t n;
    if (angleStep < 0.05) {
      angleStep = 0.05;
      n = 900;
    } else {
      n = Round(45 / angleStep);
    }
    if (n < windowHalfWidth || n < 1) break;
    const int32_t minStep = std::min(s.colStep, s.rowStep);
    const int64_t capacity =
        int64_t{std::max(docWidth, docHeight)} * pointsPerLine / minStep + 4ll * pointsPerLine;
    const int32_t threshold = minVotes / minStep;
    if (threshold > capacity || capacity < 1) break;
    const uint64_t entries = 2ull * static_cast<uint32_t>(n) + 3;
    pnTanMtxValue = static_cast<int32_t*>(cdcAllocMemory(nullptr, 4 * entries));
    if (!pnTanMtxValue) {
      CDC_MEMORY_ERROR(4 * entries);
      break;
    }
    pnPixel = static_cast<int32_t*>(cdcAllocMemory(nullptr, 8 * static_cast<uint64_t>(capacity)));
    if (!pnPixel) {
      CDC_MEMORY_ERROR(8 * static_cast<uint64_t>(capacity));
      break;
    }
    int32_t* hist = fixed + kFixedHistogramBins + 1;
    if (n > kFixedHistogramBins) {
      pnTanMtxMemory = static_cast<int32_t*>(cdcAllocMemory(nullptr, 4 * entries));
      if (!pnTanMtxMemory) {
        CDC_MEMORY_ERROR(4 * entries);
        break;
      }
      hist = pnTanMtxMemory + n + 1;
    }
    memset(hist - (n + 1), 0, 4 * entries);
    int32_t* slopes = pnTanMtxValue + n + 1;
    cdcBuildSlopeTable(slopes, n, angleStep);
    Points points{pnPixel, pnPixel + capacity, 0};
    // The junction band: rows where the carried lines meet the page's own.
    int32_t j0 = 0, j1 = 0;
    if (pInfo->IsNotFirstDoc) {
      j0 = std::max(pInfo->nSmpPageTop - junctionHalfHeight, 1);
      j1 = std::min(pInfo->nSmpPageTop + junctionHalfHeight, s.height - 2);
    }
    const int32_t band = Round(0.02 * dpi);
    ScanTop(s, j0, j1, &points);
    cdcGetTanMtx(points.primary, points.secondary, points.count, hist, slopes, n, s.colStep, 0, band);
    const int32_t first = s.top + (docHeight >> 4);
    const int32_t R = (s.lowest - first - s.rowStep + s.rowStep / 2) / s.rowStep;
    if (R >= 1) {
      ScanSide(s, first, R, true, &points);
      cdcGetTanMtx(points.primary, points.secondary, points.count, hist, slopes, n, s.rowStep, 0, band);
      ScanSide(s, first, R, false, &points);
      cdcGetTanMtx(points.primary, points.secondary, points.count, hist, slopes, n, s.rowStep, s.width - band,
                   s.width);
    }
    found = cdcChooseSkewPeak(hist, n, windowHalfWidth, threshold, angleStep, pAngle);
  } while (false);
  CDC_FREE(pnPixel, "pnPixel");
  CDC_FREE(pnTanMtxValue, "pnTanMtxValue");
  CDC_FREE(pnTanMtxMemory, "pnTanMtxMemory");
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out: nDoGetAngle=%d\n", PX_WHERE, found);
  return found;
}
