// The left and right side sweeps (the right one is the left one on the mirrored map), the counts
// where a tilted document runs off the map's border, and the bottom corners of a carrier sheet's
// document.
#include "CDCCropping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The edge map seen from the left side, or mirrored so that the right side is its left one.
struct MirrorView {
  const uint8_t* edge;
  int32_t stride, width, height;
  bool mirrored;
  int32_t Column(int32_t c) const { return mirrored ? width - 1 - c : c; }
  uint8_t At(int32_t row, int32_t c) const { return edge[static_cast<ptrdiff_t>(row) * stride + Column(c)]; }
};

// The rows a side sweep searches, with the row its line is anchored at.
struct SweepRows {
  int32_t anchor, first, end;  // rows [first, end)
};
SweepRows RowsOf(double angle, const CDC_INFO* info, int32_t extent) {
  const int32_t H = info->SampleHeight;
  if (angle > 0) {
    const int32_t anchor = std::min(info->nDocPos_Bottom + extent, H - 1);
    return {anchor, std::max(info->nDocPos_Top, 0), std::min(H - extent, anchor + 1)};
  }
  const int32_t anchor = std::min(info->nDocPos_Top, H - 1);
  return {anchor, std::max(anchor, 0), std::max(H - extent, 0)};
}

// Rows listed by a sweep: the row and the index of the first hit in its window.
struct RowList {
  int32_t* rows;
  int32_t* index;
  int32_t count;
};

// The point of a side in the view's coordinates.
struct SidePoint {
  int32_t x, y, found, shadow;
};

// A document that runs off the border: the border columns are full of edge points. Returns true
// with the point at column 0.
bool OnBorder(const CdcSideSweep& p, const MirrorView& v, const SweepRows& r, double angle, RowList* list,
              SidePoint* out) {
  const int32_t t = std::min(p.borderColumns, v.width);
  int64_t count = 0;
  list->count = 0;
  for (int32_t row = r.first; row < r.end; ++row) {
    int32_t hits = 0;
    for (int32_t c = 0; c < t; ++c) hits += (v.At(row, c) & p.edgeMask) != 0;
    count += hits;
    if (hits) list->rows[list->count++] = row;
  }
  const int64_t rows = std::max(r.end - r.first, 0);
  if (count <=
          std::max<int64_t>(CdcRound(static_cast<double>(t) * rows * p.borderFraction), p.borderMinimum) ||
      list->count == 0)
    return false;
  const int32_t n = list->count;
  int32_t y = list->rows[n / 2];
  const int32_t* comp = p.compensation;
  if (angle >= p.angleThreshold) {  // the lowest compensated row
    y = list->rows[n * 3 / 4];
    for (int32_t row = r.end - 1; comp && row >= r.first; --row)
      if (comp[row] >= 1) {
        y = row;
        break;
      }
  } else if (angle <= -p.angleThreshold) {  // the highest one
    y = list->rows[n / 4];
    for (int32_t row = r.first; comp && row < r.end; ++row)
      if (comp[row] >= 1) {
        y = row;
        break;
      }
  }
  *out = {0, y, 1, 0};
  return true;
}

// The sweep of one side in the view: the first column c at which the line, the w - 1 lines before
// it and the compensation of the rows near the border hold more edge points than the threshold.
// Returns 1 with *out (found or not), the shadow check's failure, or -3.
int32_t SweepSide(const CdcSideSweep& p, const CDC_INFO* info, const MirrorView& v, double angle,
                  double tangent, int32_t limit, const char* fn, SidePoint* out) {
  const int32_t w = p.window, H = v.height;
  const int32_t extent = CdcRound((p.eopGap + p.bottomAllowance) * info->SampleResolution);
  const SweepRows r = RowsOf(angle, info, extent);
  const int32_t capacity = std::max(p.listCapacity, H);
  // The row list with its window indices, the line's offset per row, the last w line scores.
  const uint64_t size = 4ull * (3ull * static_cast<uint32_t>(capacity) + static_cast<uint32_t>(w) + 64);
  auto* pnMemory = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!pnMemory) {
    CDC_MEMORY_ERROR_AS(fn, size);
    return kCdcNoMemory;
  }
  RowList list{pnMemory, pnMemory + capacity, 0};
  int32_t* off = pnMemory + 2 * capacity;
  int32_t* history = off + capacity;  // the line scores of the last w - 1 columns
  int32_t result = kCdcDone;
  *out = {0, 0, 0, 0};
  if (OnBorder(p, v, r, angle, &list, out)) {
    CDC_FREE_AS(fn, pnMemory, "pnMemory");
    return kCdcDone;
  }
  const int64_t q = CdcRoundLimited(tangent * (1 << p.fractionBits));
  const int64_t half = int64_t{1} << (p.fractionBits - 1);
  for (int32_t row = r.first; row < r.end; ++row)
    off[row] = static_cast<int32_t>(std::max<int64_t>(
        std::min<int64_t>(((int64_t{row} - r.anchor) * q + half) >> p.fractionBits, INT32_MAX / 2),
        -INT32_MAX / 2));
  const int32_t kept = w - 1;
  memset(history, 0, static_cast<size_t>(kept) * sizeof(int32_t));
  int32_t previous = 0, foundColumn = -1;
  for (int32_t c = 0; c < limit; ++c) {
    int32_t line = 0, shadowHits = 0, compSum = 0;
    list.count = 0;
    for (int32_t row = r.first; row < r.end; ++row) {
      const int32_t x = c - off[row];
      if (x <= 0 || x >= limit) continue;
      line += (v.At(row, x) & p.edgeMask) != 0;
      const int32_t span = std::min(w, x);
      int32_t k = 0;
      while (k < span && !(v.At(row, x - k) & p.edgeMask)) ++k;
      for (int32_t j = 0; j < span; ++j) shadowHits += (v.At(row, x - j) & p.shadowMask) != 0;
      if (k == span) continue;
      list.rows[list.count] = row, list.index[list.count] = k, ++list.count;
      if (x < w - 1 + p.compensationReach && p.compensation && p.compensation[row] > 0)
        compSum += p.compensation[row];
    }
    const int32_t column = line + ((shadowHits * 3) >> 2);
    if (compSum + previous + column > p.scoreThreshold && list.count > 0) {
      foundColumn = c;
      break;
    }
    if (kept > 0) {
      previous += line - history[c % kept];
      history[c % kept] = line;
    }
  }
  if (foundColumn >= 0) {
    const int32_t c = foundColumn, m = list.count / 2, y = list.rows[m];
    const int32_t x = c - static_cast<int32_t>(CdcRoundLimited((y - r.anchor) * tangent)) - list.index[m] +
                      1 - p.positionMargin;
    *out = {std::max(0, x), y, 1, 0};
    if (!p.keepShadow) {
      // The profile starts at the side as found: the line moved back by the middle row's window.
      const int32_t side = c - list.index[m] + 1 - p.positionMargin;
      // The listed rows' line offsets, in the map's own columns (read ahead of the writes: a
      // listed row is never above its place in the list).
      for (int32_t i = 0; i < list.count; ++i) off[i] = v.mirrored ? -off[list.rows[i]] : off[list.rows[i]];
      int32_t shadow = 0;
      result = cdcDetectShadowLR(v.mirrored ? -1 : 1, 0, &shadow, info->pSmpImageLum, info->SampleWidth,
                                 info->SampleHeight, info->nSmpWidthStep, list.count, v.Column(side),
                                 list.rows, off, p.shadow);
      out->shadow = result >= kCdcDone ? shadow : 0;
      if (result == kCdcNoShadow) result = kCdcDone;
    }
  }
  CDC_FREE_AS(fn, pnMemory, "pnMemory");
  return result;
}

bool SweepFits(const CdcSideSweep& p, const CDC_INFO* info) {
  return info && info->pEdgeOrigin && info->SampleWidth >= 1 && info->SampleHeight >= 1 && p.window >= 1 &&
         p.shadowRows >= 1 && p.fractionBits >= 1 && p.fractionBits < 30;
}

// The left or right side: the sweep on the map as it is or mirrored.
int32_t CroppingSide(const CdcSideSweep& p, CDC_INFO* info, int32_t* pFound, int32_t* pShadow, bool right,
                     const char* fn) {
  if (pFound) *pFound = 0;
  if (pShadow) *pShadow = 0;
  if (!SweepFits(p, info) || !pFound || !pShadow) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - Wrong parameters.\n", CDC_WHERE(fn));
    return kCdcBadArgument;
  }
  const int32_t W = info->SampleWidth;
  const MirrorView v{info->pEdgeOrigin, info->nEdgeWidthStep, W, info->SampleHeight, right};
  // Mirrored, the angle and its tangent change sign and the document's far side is its left one.
  const double angle = right ? -p.angle : p.angle, tangent = right ? -p.tangent : p.tangent;
  const int32_t limit =
      right ? std::min(W - std::max(info->nDocPos_Left, 0), W) : std::min(info->nDocPos_Right, W);
  SidePoint point{};
  const int32_t result = SweepSide(p, info, v, angle, tangent, limit, fn, &point);
  if (result < kCdcDone) return result;
  const int32_t middle = (info->nDocPos_Top + info->nDocPos_Bottom) / 2;
  int32_t& X = right ? info->nBorderPos_R_X : info->nBorderPos_L_X;
  int32_t& Y = right ? info->nBorderPos_R_Y : info->nBorderPos_L_Y;
  if (point.found) {
    X = v.Column(point.x), Y = point.y;
    *pFound = 1, *pShadow = point.shadow;
  } else {
    X = right ? info->nDocPos_Right : info->nDocPos_Left, Y = middle;
  }
  return result;
}

// A run of border bytes along a border line: [start, end).
struct Run {
  int32_t start, end;
};

// The runs of nonzero bytes of a border line (bridging gaps of at most gapLimit zero bytes) longer
// than minimumRun, each handed to use(run).
template <class Byte, class Use>
void BorderRuns(int32_t length, int32_t gapLimit, int32_t minimumRun, Byte byte, Use use) {
  int32_t start = -1, lastSet = -1;
  for (int32_t i = 0; i <= length; ++i) {
    const bool set = i < length && byte(i) != 0;
    if (set) {
      if (start < 0) start = i;
      lastSet = i;
      continue;
    }
    if (start >= 0 && (i == length || i - lastSet > gapLimit)) {
      if (lastSet + 1 - start > minimumRun) use(Run{start, lastSet + 1});
      start = -1;
    }
  }
}

}  // namespace

int32_t cdcCroppingLeft(const CdcSideSweep& p, CDC_INFO* pInfo, int32_t* pFound, int32_t* pShadow) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  const int32_t result = CroppingSide(p, pInfo, pFound, pShadow, false, __func__);
  CDC_RETURN(kCdcLogStep, result);
}

int32_t cdcCroppingRight(const CdcSideSweep& p, CDC_INFO* pInfo, int32_t* pFound, int32_t* pShadow) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  const int32_t result = CroppingSide(p, pInfo, pFound, pShadow, true, __func__);
  if (result >= kCdcDone && *pFound) {
    const double dx = pInfo->nBorderPos_R_X - pInfo->nBorderPos_L_X;
    const double dy = pInfo->nBorderPos_R_Y - pInfo->nBorderPos_L_Y;
    if (std::sqrt(dx * dx + dy * dy) <= CdcRound(0.8 * pInfo->SampleResolution)) {
      *pFound = 0, *pShadow = 0;
      pInfo->nBorderPos_R_X = pInfo->nDocPos_Right;
      pInfo->nBorderPos_R_Y = (pInfo->nDocPos_Top + pInfo->nDocPos_Bottom) / 2;
    }
  }
  CDC_RETURN(kCdcLogStep, result);
}

int32_t cdcCompensateRotatedBorder(const uint8_t* edge, int32_t width, int32_t height, int32_t stride,
                                   double angle, int32_t* top, int32_t* left, int32_t* right, int32_t* bottom,
                                   int32_t depth, int32_t gapLimit, int32_t minimumRun) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (top && width > 0) memset(top, 0, static_cast<size_t>(width) * 4);
  if (bottom && width > 0) memset(bottom, 0, static_cast<size_t>(width) * 4);
  if (left && height > 0) memset(left, 0, static_cast<size_t>(height) * 4);
  if (right && height > 0) memset(right, 0, static_cast<size_t>(height) * 4);
  if (std::fabs(angle) < 0.1) CDC_RETURN(kCdcLogStep, kCdcDone);
  if (!edge || width < minimumRun || height < minimumRun || stride < width) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Bad edge image.\n", PX_WHERE);
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  if (!top || !left || !right || !bottom) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Null pointers.\n", PX_WHERE);
    CDC_RETURN(kCdcLogStep, kCdcNoMemory);
  }
  if (gapLimit >= minimumRun || depth >= minimumRun || depth < 1) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  auto at = [&](int32_t y, int32_t x) { return edge[static_cast<ptrdiff_t>(y) * stride + x]; };
  const bool positive = angle > 0;
  // Top and bottom rows: the run's edge points in the first depth rows inward.
  for (const bool isTop : {true, false}) {
    const int32_t border = isTop ? 0 : height - 1;
    int32_t* counts = isTop ? top : bottom;
    BorderRuns(
        width, gapLimit, minimumRun, [&](int32_t x) { return at(border, x); },
        [&](const Run& run) {
          int32_t n = 0;
          for (int32_t d = 0; d < depth; ++d)
            for (int32_t x = run.start; x < run.end; ++x) n += at(isTop ? d : height - 1 - d, x) > 15;
          const bool atStart = isTop ? positive : !positive;
          counts[atStart ? run.start : run.end - 1] = n;
        });
  }
  for (const bool isLeft : {true, false}) {
    const int32_t border = isLeft ? 0 : width - 1;
    int32_t* counts = isLeft ? left : right;
    BorderRuns(
        height, gapLimit, minimumRun, [&](int32_t y) { return at(y, border); },
        [&](const Run& run) {
          int32_t n = 0;
          for (int32_t y = run.start; y < run.end; ++y)
            for (int32_t d = 0; d < depth; ++d) n += at(y, isLeft ? d : width - 1 - d) > 15;
          const bool atStart = isLeft ? !positive : positive;
          counts[atStart ? run.start : run.end - 1] = n;
        });
  }
  CDC_RETURN(kCdcLogStep, kCdcDone);
}

int32_t cdcDetectBottomCorner(uint8_t edgeMask, CDC_INFO* pInfo, int32_t* cornerFlags, const uint8_t* edge,
                              int32_t width, int32_t height, int32_t stride, double slope,
                              int32_t fractionBits, int32_t halfHeight, int32_t minimumRun) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (!pInfo || !cornerFlags || !edge || width < 1 || height < 1 || stride < width || fractionBits < 1 ||
      fractionBits > 29) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  auto* pnPosShiftB =
      static_cast<int32_t*>(cdcAllocMemory(nullptr, uint64_t{4} * static_cast<uint32_t>(width)));
  if (!pnPosShiftB) {
    CDC_MEMORY_ERROR(uint64_t{4} * static_cast<uint32_t>(width));
    CDC_RETURN(kCdcLogStep, kCdcNoMemory);
  }
  const int64_t q = CdcRoundLimited(slope * (1 << fractionBits)), half = int64_t{1} << (fractionBits - 1);
  const int32_t bx = pInfo->nBorderPos_B_X, by = pInfo->nBorderPos_B_Y;
  // The first masked edge point of each column near the line, -1 without one.
  for (int32_t c = 0; c < width; ++c) {
    const int64_t row = by + (((int64_t{c} - bx) * q + half) >> fractionBits);
    pnPosShiftB[c] = -1;
    for (int64_t y = std::max<int64_t>(row - halfHeight, 0); y < std::min<int64_t>(row + halfHeight, height);
         ++y)
      if (edge[y * stride + c] & edgeMask) {
        pnPosShiftB[c] = static_cast<int32_t>(y);
        break;
      }
  }
  bool haveLeft = false, haveRight = false;
  int32_t leftCol = 0, leftRow = 0, rightCol = 0, rightRow = 0;
  for (int32_t c = 0, start = -1; c <= width; ++c) {
    const bool point = c < width && pnPosShiftB[c] >= 0;
    if (point) {
      if (start < 0) start = c;
      if (c - start + 1 > minimumRun) {
        if (!haveLeft) haveLeft = true, leftCol = start, leftRow = pnPosShiftB[start];
        haveRight = true, rightCol = c, rightRow = pnPosShiftB[c];
      }
      continue;
    }
    if (start >= 0 && c - start > minimumRun && c < width) {  // a long run ends: the corner on the line
      haveRight = true, rightCol = c;
      rightRow = static_cast<int32_t>(by + (((int64_t{c} - bx) * q + half) >> fractionBits));
    }
    start = -1;
  }
  CDC_FREE(pnPosShiftB, "pnPosShiftB");
  if (haveLeft) {
    const int32_t x = leftCol - CdcRound(slope * (pInfo->nBorderPos_L_Y - leftRow));
    if (x < pInfo->nBorderPos_L_X || !cornerFlags[0]) pInfo->nBorderPos_L_X = x;
    cornerFlags[0] = 1;
  }
  if (haveRight) {
    const int32_t x = rightCol - CdcRound(slope * (pInfo->nBorderPos_R_Y - rightRow));
    if (x > pInfo->nBorderPos_R_X || !cornerFlags[1]) pInfo->nBorderPos_R_X = x;
    cornerFlags[1] = 1;
  }
  CDC_RETURN(kCdcLogStep, kCdcDone);
}
