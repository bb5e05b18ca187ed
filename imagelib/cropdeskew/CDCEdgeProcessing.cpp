// The crop engine's edge detectors on the 100-dpi samples and the three erasers of edge points.
// Thresholds and slopes are worked out once per call; the loops run on integers, slanted lines in
// Q12 (2048 + n x slope, shifted right by 12), and rows are cleared in whole spans.
#include "CDCEdgeProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kDegree = kCdcDegree;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// A gradient flags nothing unless it is above the minimum; above the strong threshold it is a
// strong edge, else a weak one when it or the wide gradient is above the weak threshold.
struct Thresholds {
  int32_t min, weak, strong;
};
Thresholds ThresholdsOf(int32_t step, double factor) {
  return {step > 4 ? CdcRound((step - 4) * factor) : 0, CdcRound((step + 1) * factor),
          CdcRound((step + 6) * factor)};
}
inline uint8_t GradientFlag(int32_t g, int32_t wide, const Thresholds& t) {
  if (g <= t.min) return 0;
  if (g > t.strong) return kCdcEdgeStrong;
  return (g > t.weak || wide > t.weak) ? kCdcEdgeWeak : 0;
}

// A sample image and its edge map, over the rectangle both cover.
struct Maps {
  const uint8_t* src;
  int32_t stride;
  uint8_t* edge;
  int32_t edgeStride;
  int32_t width, height;
  int32_t L(int32_t y, int32_t x) const { return src[static_cast<size_t>(y) * stride + x]; }
  uint8_t& E(int32_t y, int32_t x) const { return edge[static_cast<size_t>(y) * edgeStride + x]; }
  // vd: the row above minus the row below.
  int32_t Vd(int32_t y, int32_t x) const { return L(y - 1, x) - L(y + 1, x); }
  // The sum of column x over rows y - 1 .. y + 1.
  int32_t Column3(int32_t y, int32_t x) const { return L(y - 1, x) + L(y, x) + L(y + 1, x); }
};

bool MapsFit(const uint8_t* src, const uint8_t* edge, int32_t width, int32_t height, int32_t stride,
             int32_t edgeStride) {
  return src && edge && width >= 1 && height >= 1 && stride >= width && edgeStride >= width;
}

// Columns 0, 1, width - 2 and width - 1 take the strong test only.
void BorderColumnEdges(const Maps& m, const Thresholds& t) {
  const int32_t w = m.width;
  for (int32_t y = 1; y < m.height - 1; ++y) {
    const int32_t g[4] = {abs(2 * m.Vd(y, 0) + m.Vd(y, 1)), abs(m.Vd(y, 0) + m.Vd(y, 1) + m.Vd(y, 2)),
                          abs(m.Vd(y, w - 3) + m.Vd(y, w - 2) + m.Vd(y, w - 1)),
                          abs(2 * m.Vd(y, w - 1) + m.Vd(y, w - 2))};
    const int32_t columns[4] = {0, 1, w - 2, w - 1};
    for (int k = 0; k < 4; ++k)
      if (g[k] > t.min && g[k] > t.strong) m.E(y, columns[k]) |= kCdcEdgeStrong;
  }
}

// The vertical differences of centre row y (the row above minus the row below) and the column
// sums over rows y - 1 .. y + 1, whole rows at a time. The horizontal gradient over three rows at
// column c is then S3[c + 1] - S3[c - 1], its wide form S3[c + 2] - S3[c - 2].
void RowDifferences(const Maps& m, int32_t y, int16_t* __restrict vd, int16_t* __restrict s3) {
  const uint8_t* __restrict up = m.src + static_cast<size_t>(y - 1) * m.stride;
  const uint8_t* __restrict row = up + m.stride;
  const uint8_t* __restrict down = row + m.stride;
  for (int32_t x = 0; x < m.width; ++x) {
    vd[x] = static_cast<int16_t>(up[x] - down[x]);
    s3[x] = static_cast<int16_t>(up[x] + row[x] + down[x]);
  }
}

// GradientFlag without branches and in 16 bits (gradients of three differences stay within
// +-1530), for the row loops.
struct Thresholds16 {
  int16_t min, weak, strong;
};
Thresholds16 Narrow(const Thresholds& t) {
  auto clamp = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  return {clamp(t.min), clamp(t.weak), clamp(t.strong)};
}
inline int16_t Abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }
inline uint8_t FlagOf(int16_t g, int16_t wide, const Thresholds16& t) {
  const bool weak = (g > t.weak) | (wide > t.weak);
  const uint8_t flag = g > t.strong ? kCdcEdgeStrong : weak ? kCdcEdgeWeak : 0;
  return g > t.min ? flag : 0;
}

// The gradient flags of columns [c0, c1) of a row; with kHorizontal the horizontal gradient
// where the vertical one flags nothing.
template <bool kHorizontal>
void FlagColumns(const int16_t* __restrict vd, const int16_t* __restrict s3, uint8_t* __restrict e,
                 int32_t c0, int32_t c1, const Thresholds16 tv, const Thresholds16 th) {
  for (int32_t c = c0; c < c1; ++c) {
    const int16_t g = Abs16(static_cast<int16_t>(vd[c - 1] + vd[c] + vd[c + 1]));
    const int16_t wide = Abs16(static_cast<int16_t>(vd[c - 2] + vd[c] + vd[c + 2]));
    const uint8_t fv = FlagOf(g, wide, tv);
    uint8_t f = fv;
    if (kHorizontal) {
      const int16_t h = Abs16(static_cast<int16_t>(s3[c + 1] - s3[c - 1]));
      const int16_t wideH = Abs16(static_cast<int16_t>(s3[c + 2] - s3[c - 2]));
      const uint8_t fh = FlagOf(h, wideH, th);
      f = fv ? fv : fh;
    }
    e[c] |= f;
  }
}

// Columns 2 .. width - 3: the vertical gradient over three columns with the wide one over five;
// inside the band [band0, band1), where it flagged nothing, the horizontal one over three rows.
// scratch holds three rows of width 32-bit values (used as 16-bit rows).
void MainEdges(const Maps& m, const Thresholds& tv, const Thresholds& th, bool horizontal, int32_t band0,
               int32_t band1, int32_t* scratch) {
  const int32_t w = m.width;
  int16_t* vd = reinterpret_cast<int16_t*>(scratch);
  int16_t* s3 = vd + w;
  const int32_t h0 = horizontal ? Min(Max(band0, 2), w - 2) : w - 2;
  const int32_t h1 = horizontal ? Max(Min(band1, w - 2), h0) : w - 2;
  const Thresholds16 v16 = Narrow(tv), h16 = Narrow(th);
  for (int32_t y = 1; y < m.height - 1; ++y) {
    RowDifferences(m, y, vd, s3);
    uint8_t* e = &m.E(y, 0);
    FlagColumns<false>(vd, s3, e, 2, h0, v16, h16);
    FlagColumns<true>(vd, s3, e, h0, h1, v16, h16);
    FlagColumns<false>(vd, s3, e, h1, w - 2, v16, h16);
  }
}

// Off the line-pair background: two rows against both background lines of each column.
void OffLinePairBackground(const Maps& m, int32_t step, const int32_t* bg, const int32_t* comp) {
  const int32_t A = 2 * Min(step + 4, 84);
  for (int32_t y = 0; y < m.height; ++y) {
    const int32_t above = y == 0 ? 0 : y - 1, row = (y == 0 && m.height > 1) ? 1 : y;
    for (int32_t x = 0; x < m.width; ++x) {
      const int32_t P = m.L(above, x) + m.L(row, x);
      if (abs(P - 2 * bg[x]) > A && abs(P - 2 * comp[x]) > A) m.E(y, x) |= kCdcEdgeOffBackground;
    }
  }
}

struct Background {
  int32_t level, left, right, step;
  int32_t band0, band1;  // the central band of columns
};

// Rows 0 and height - 1 in the band: 2 x 3 blocks with the inner row against the level.
void OffBackgroundTopBottom(const Maps& m, const Background& b, int32_t B) {
  if (m.height < 2) return;
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Top side\n", CDC_WHERE("cdcGetDocEdges"));
  const int32_t rows[2][2] = {{0, 1}, {m.height - 1, m.height - 2}};
  for (int side = 0; side < 2; ++side) {
    if (side == 1) CDC_LOG(kCdcLogHelper, "[%s:%d] %s Bottom side\n", CDC_WHERE("cdcGetDocEdges"));
    const int32_t y = rows[side][0], inner = rows[side][1];
    for (int32_t c = Max(b.band0, 1); c < Min(b.band1, m.width - 1); ++c) {
      int32_t sum = 0;
      for (int32_t dc = -1; dc <= 1; ++dc) sum += m.L(y, c + dc) + m.L(inner, c + dc);
      if (abs(sum - 6 * b.level) > B) m.E(y, c) |= kCdcEdgeOffBackground;
    }
  }
}

// Rows 1 .. height - 2: the side columns in 3 x 2 blocks against the side levels; inside the
// band a pixel that is no edge yet, off the level by more than K with four of its eight
// neighbours. scratch holds the column sums of the three rows and how many of them are off the
// level, a row of each.
void OffBackgroundMain(const Maps& m, const Background& b, int32_t B, int32_t K, int32_t* scratch) {
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Main side\n", CDC_WHERE("cdcGetDocEdges"));
  const int32_t w = m.width, level = b.level;
  int16_t* __restrict s3 = reinterpret_cast<int16_t*>(scratch);
  uint8_t* __restrict off3 = reinterpret_cast<uint8_t*>(s3 + w);
  const int32_t left = Min(b.band0, w - 1), right = Max(b.band1, Max(b.band0, 1));
  const int32_t band0 = Max(b.band0, 1), band1 = Min(b.band1, w - 1);
  for (int32_t y = 1; y < m.height - 1; ++y) {
    const uint8_t* __restrict up = m.src + static_cast<size_t>(y - 1) * m.stride;
    const uint8_t* __restrict row = up + m.stride;
    const uint8_t* __restrict down = row + m.stride;
    for (int32_t x = 0; x < w; ++x) {
      s3[x] = static_cast<int16_t>(up[x] + row[x] + down[x]);
      off3[x] = static_cast<uint8_t>((abs(up[x] - level) > K) + (abs(row[x] - level) > K) +
                                     (abs(down[x] - level) > K));
    }
    uint8_t* __restrict e = &m.E(y, 0);
    for (int32_t c = 0; c < left; ++c)
      if (abs(s3[c] + s3[c + 1] - 6 * b.left) > B) e[c] |= kCdcEdgeOffBackground;
    for (int32_t c = right; c < w; ++c)
      if (abs(s3[c - 1] + s3[c] - 6 * b.right) > B) e[c] |= kCdcEdgeOffBackground;
    for (int32_t c = band0; c < band1; ++c) {
      const int32_t self = abs(row[c] - level) > K;
      const int32_t neighbours = off3[c - 1] + off3[c] + off3[c + 1] - self;
      e[c] |= (self & (e[c] == 0) & (neighbours >= 4)) ? kCdcEdgeOffBackground : 0;
    }
  }
}

// The chroma vote of pixel (x, y): the pixels above and below together one vote, the six others
// one each; rows outside the image read the pixel's own row.
int32_t ChromaVotes(const uint8_t* chr, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
                    int32_t threshold) {
  const uint8_t* up = chr + static_cast<size_t>(y > 0 ? y - 1 : y) * stride;
  const uint8_t* row = chr + static_cast<size_t>(y) * stride;
  const uint8_t* down = chr + static_cast<size_t>(y < height - 1 ? y + 1 : y) * stride;
  int32_t votes = (up[x] > threshold || down[x] > threshold) ? 1 : 0;
  for (int32_t dx = -1; dx <= 1; dx += 2) {
    const int32_t u = x + dx;
    if (u < 0 || u >= width) continue;
    votes += (up[u] > threshold) + (row[u] > threshold) + (down[u] > threshold);
  }
  return votes;
}

// Q12 slope of the angle (degrees): round(tan(angle) x 4096).
int64_t SlopeQ12(double angleDegrees) { return CdcRoundLimited(std::tan(angleDegrees * kDegree) * 4096.0); }

void ClearSpan(uint8_t* edge, int32_t stride, int32_t y, int32_t x0, int32_t x1) {
  if (x1 > x0) memset(edge + static_cast<size_t>(y) * stride + x0, 0, static_cast<size_t>(x1 - x0));
}

bool EraserFits(const uint8_t* edge, int32_t width, int32_t height, int32_t stride) {
  return edge && width >= 1 && height >= 1 && stride >= width;
}

// A slanted line row(x) = base + (((x - pivot) q + 2048) >> 12) across a row of width columns;
// row(x) is monotone, so the columns on either side of it in a row form one span [x0, x1).
struct SlantedLine {
  int64_t base, pivot, q;
  int32_t width;
  int64_t Row(int64_t x) const { return base + (((x - pivot) * q + 2048) >> 12); }
  // The columns of row y whose pixel lies on or above the line (row(x) >= y).
  void SpanOnOrAbove(int64_t y, int32_t* x0, int32_t* x1) const { Span(y, true, x0, x1); }
  // The columns of row y whose pixel lies on or below the line (row(x) <= y).
  void SpanOnOrBelow(int64_t y, int32_t* x0, int32_t* x1) const { Span(y, false, x0, x1); }
  void Span(int64_t y, bool above, int32_t* x0, int32_t* x1) const {
    auto inside = [&](int64_t x) { return above ? Row(x) >= y : Row(x) <= y; };
    // The line's row grows with x: the columns below it lead the row, those above it end it.
    const bool prefix = above ? q <= 0 : q > 0;
    int32_t lo = 0, hi = width;
    while (lo < hi) {  // the first column where inside changes
      const int32_t mid = lo + (hi - lo) / 2;
      if (inside(mid) == prefix)
        lo = mid + 1;
      else
        hi = mid;
    }
    *x0 = prefix ? 0 : lo;
    *x1 = prefix ? lo : width;
  }
};

}  // namespace

int32_t cdcGetDocEdges(int32_t DoUseBackgroundLum, int32_t DoDetectHorizontal, int32_t IsBgUniform,
                       int32_t sideMargin, const uint8_t* pLum, int32_t width, int32_t height, int32_t stride,
                       uint8_t* pEdge, int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride,
                       int32_t DoGetBackground, int32_t backgroundVal, int32_t BackgroundLumDiff,
                       int32_t BackgroundLumVDiff, int32_t backgroundValL, int32_t backgroundValR,
                       int32_t IsLinePair, const int32_t* pnSmpLineBg, const int32_t* pnSmpLineComBg) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const Maps m{pLum, stride, pEdge, edgeStride, Min(width, edgeWidth), Min(height, edgeHeight)};
  if (!MapsFit(pLum, pEdge, m.width, m.height, stride, edgeStride)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  const int32_t margin = (IsBgUniform || sideMargin < 2) ? 2 : sideMargin;
  const Thresholds tv = ThresholdsOf(BackgroundLumDiff, 1.8), th = ThresholdsOf(BackgroundLumVDiff, 2.6);
  const bool gradients = m.height >= 3 && m.width >= 3;
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Get the edge points of the image besides of the border parts.\n",
          PX_WHERE);
  if (gradients) BorderColumnEdges(m, tv);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Allocate memory.\n", PX_WHERE);
  const uint64_t scratchSize = uint64_t{12} * static_cast<uint32_t>(m.width);
  auto* scratch = static_cast<int32_t*>(cdcAllocMemory(nullptr, scratchSize));
  if (!scratch) {
    CDC_MEMORY_ERROR(scratchSize);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Edge detection.\n", PX_WHERE);
  if (gradients && m.width >= 5)
    MainEdges(m, tv, th, DoDetectHorizontal != 0, margin, m.width - margin, scratch);
  if (DoGetBackground && DoUseBackgroundLum) {
    CDC_LOG(kCdcLogHelper, "[%s:%d] %s Find the edge points of the borders of the image.\n", PX_WHERE);
    if (IsLinePair && pnSmpLineBg && pnSmpLineComBg) {
      OffLinePairBackground(m, BackgroundLumDiff, pnSmpLineBg, pnSmpLineComBg);
    } else {
      const bool dark = backgroundVal <= 96;
      const int32_t o = dark ? 30 : 16, t = dark ? 24 : 12;
      const Background b{backgroundVal,     backgroundValL, backgroundValR,
                         BackgroundLumDiff, margin,         m.width - margin};
      const int32_t B = 6 * Min(BackgroundLumDiff + o, 84), K = Min(BackgroundLumDiff + t, 84);
      OffBackgroundTopBottom(m, b, B);
      OffBackgroundMain(m, b, B, K, scratch);
    }
  }
  CDC_FREE(scratch, "pnEdgeDiff");
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcGetDocEdgesV(const uint8_t* pLum, int32_t width, int32_t height, int32_t stride, uint8_t* pEdge,
                        int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride, int32_t DoGetBackground,
                        int32_t backgroundVal, int32_t BackgroundLumDiff, int32_t IsLinePair) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s srcImage=%p\n", PX_WHERE, static_cast<const void*>(pLum));
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s dstImage=%p\n", PX_WHERE, static_cast<void*>(pEdge));
  const Maps m{pLum, stride, pEdge, edgeStride, Min(width, edgeWidth), Min(height, edgeHeight)};
  if (!MapsFit(pLum, pEdge, m.width, m.height, stride, edgeStride)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Get the edge points of the image.\n", PX_WHERE);
  const Thresholds t = ThresholdsOf(BackgroundLumDiff, 0.9);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Edge detection on V direction.\n", PX_WHERE);
  for (int32_t y = 1; y < m.height - 1; ++y)
    for (int32_t x = 0; x < m.width; ++x) {
      const uint8_t flag = GradientFlag(abs(m.Vd(y, x)), 0, t);
      if (flag) m.E(y, x) |= flag;
    }
  if (DoGetBackground && !IsLinePair) {
    const int32_t bright =
        backgroundVal + BackgroundLumDiff <= 44 ? 70 : backgroundVal + BackgroundLumDiff + 26;
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x)
        if (m.L(y, x) > bright) m.E(y, x) |= kCdcEdgeOffBackground;
  }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcGetDocEdgesChrominance(const uint8_t* pChr, int32_t width, int32_t height, int32_t stride,
                                  uint8_t* pEdge, int32_t edgeWidth, int32_t edgeHeight, int32_t edgeStride,
                                  int32_t threshold) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const Maps m{pChr, stride, pEdge, edgeStride, Min(width, edgeWidth), Min(height, edgeHeight)};
  if (!MapsFit(pChr, pEdge, m.width, m.height, stride, edgeStride)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  for (int32_t y = 0; y < m.height; ++y)
    for (int32_t x = 0; x < m.width; ++x) {
      if (m.L(y, x) <= threshold || m.E(y, x) >= 16) continue;
      const int32_t needed = (x == 0 || x == m.width - 1) ? 2 : 3;
      if (ChromaVotes(pChr, stride, m.width, m.height, x, y, threshold) >= needed)
        m.E(y, x) |= kCdcEdgeChroma;
    }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcGetEdgesChrominance(const uint8_t* pChr, uint8_t* pEdge, int32_t width, int32_t height,
                               int32_t stride, int32_t edgeStride, int32_t threshold) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const Maps m{pChr, stride, pEdge, edgeStride, width, height};
  if (!MapsFit(pChr, pEdge, width, height, stride, edgeStride)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  for (int32_t y = 1; y < height - 1; ++y)
    for (int32_t x = 1; x < width - 1; ++x)
      if (m.L(y, x) > threshold && m.E(y, x) < 16 &&
          ChromaVotes(pChr, stride, width, height, x, y, threshold) >= 3)
        m.E(y, x) |= kCdcEdgeChroma;
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcGetEdges(int32_t DoDetectSide, int32_t DoDetectHorizontal, const uint8_t* pImage, uint8_t* pEdge,
                    int32_t width, int32_t height, int32_t stride, int32_t edgeStride, int32_t step,
                    int32_t backgroundValL, int32_t backgroundValR) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const Maps m{pImage, stride, pEdge, edgeStride, width, height};
  if (!MapsFit(pImage, pEdge, width, height, stride, edgeStride)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  const int32_t minimum = CdcRound((step - 4) * 2.0), weak = CdcRound((step + 1) * 2.0);
  const int32_t sideLimit = 6 * Min(step + 10, 84);
  for (int32_t y = 1; y < height - 1; ++y) {
    for (int32_t c = 1; c < width - 1; ++c) {
      const int32_t v = abs(m.Vd(y, c - 1) + m.Vd(y, c) + m.Vd(y, c + 1));
      const int32_t h = DoDetectHorizontal ? abs(m.Column3(y, c + 1) - m.Column3(y, c - 1)) : 0;
      const int32_t g = v > h ? v : h;
      bool edge = g > weak;
      if (c >= 2 && c < width - 2) {
        const int32_t sparseV = abs(m.Vd(y, c - 2) + m.Vd(y, c) + m.Vd(y, c + 2));
        const int32_t sparseH = DoDetectHorizontal ? abs(m.Column3(y, c + 2) - m.Column3(y, c - 2)) : 0;
        edge = g > minimum && (edge || sparseV > weak || sparseH > weak);
      }
      if (edge) m.E(y, c) |= kCdcEdgeWeak;
    }
    if (DoDetectSide && width >= 2) {
      if (abs(m.Column3(y, 0) + m.Column3(y, 1) - 6 * backgroundValL) > sideLimit)
        m.E(y, 0) |= kCdcEdgeOffBackground;
      if (abs(m.Column3(y, width - 2) + m.Column3(y, width - 1) - 6 * backgroundValR) > sideLimit)
        m.E(y, width - 1) |= kCdcEdgeOffBackground;
    }
  }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

void cdcRemoveEdgeSide(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride, double angle, int32_t x,
                       int32_t y) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (EraserFits(pEdge, width, height, stride)) {
    const double tangent = std::tan(angle * kDegree);
    const int64_t x0 = CdcRoundLimited(x - y * tangent), q = CdcRoundLimited(tangent * 4096.0);
    for (int32_t i = 0; i < height; ++i) {
      const int64_t column = x0 + ((2048 + i * q) >> 12);
      if (angle > 0) {
        if (column > 0) ClearSpan(pEdge, stride, i, 0, static_cast<int32_t>(column < width ? column : width));
      } else if (column < width) {
        ClearSpan(pEdge, stride, i, static_cast<int32_t>(column > 0 ? column : 0), width);
      }
    }
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
}

void cdcSeekAndRemoveEdgeBottom(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride, double angle,
                                int32_t pivot, int32_t defaultStart, int32_t depth, int32_t blockWidth,
                                int32_t bandHeight, int32_t quietLimit, int32_t blockMinimum) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!EraserFits(pEdge, width, height, stride) || bandHeight >= depth) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
    return;
  }
  const int64_t q = SlopeQ12(-angle);
  int32_t start = defaultStart;
  const int32_t blocks = blockWidth >= 1 ? (width - blockWidth + 1) / blockWidth : 0;
  auto* pCount = blocks >= 1 ? static_cast<int32_t*>(cdcAllocMemory(nullptr, uint64_t{4} * blocks)) : nullptr;
  if (blocks >= 1 && !pCount) CDC_MEMORY_ERROR(uint64_t{4} * blocks);
  for (int32_t band = height - 1 - bandHeight; pCount && band >= Max(height - depth, 0); --band) {
    int32_t largest = 0;
    for (int32_t j = 0; j < blocks; ++j) {
      const int64_t offset = ((int64_t{j} * blockWidth - pivot) * q + 2048) >> 12;
      pCount[j] = 0;
      for (int32_t i = 0; i < bandHeight; ++i) {
        const int64_t row = band + i + offset;
        if (row < 0 || row >= height) continue;
        const uint8_t* p = pEdge + static_cast<size_t>(row) * stride + static_cast<size_t>(j) * blockWidth;
        int32_t points = 0;
        for (int32_t k = 0; k < blockWidth; ++k) points += p[k] > 15;
        if (points > blockMinimum) ++pCount[j];
      }
      largest = Max(largest, pCount[j]);
    }
    if (largest <= quietLimit) {
      start = Max(band - largest - 8, 0);
      break;
    }
  }
  if (pCount) CDC_FREE(pCount, "pCount");
  // Everything on or below the line through (pivot, start); whole rows below its lowest point.
  const SlantedLine line{start, pivot, q, width};
  const int64_t top = std::max<int64_t>(std::min(line.Row(0), line.Row(width - 1)), 0);
  for (int64_t y = top; y < height; ++y) {
    int32_t x0, x1;
    line.SpanOnOrBelow(y, &x0, &x1);
    ClearSpan(pEdge, stride, static_cast<int32_t>(y), x0, x1);
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
}

void cdcRemoveLastEdgeBottom(uint8_t* pEdge, int32_t width, int32_t height, int32_t stride,
                             int32_t resolution, double angle, int32_t startRow, int32_t rowLimit,
                             double margin) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!EraserFits(pEdge, width, height, stride)) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
    return;
  }
  const int64_t marginRows = static_cast<int64_t>(resolution * margin);
  const int64_t count = std::min<int64_t>(height, int64_t{rowLimit} + marginRows);
  const int64_t c = int64_t{startRow} + marginRows;
  if (std::fabs(angle) < 1) {
    for (int64_t y = 0; y < std::min(c, count); ++y)
      ClearSpan(pEdge, stride, static_cast<int32_t>(y), 0, width);
  } else {
    const int64_t q = SlopeQ12(-angle);
    const SlantedLine line{c, 0, q, width};
    // From 25 degrees the span also ends at the perpendicular through the line's point on row
    // count (the previous document's side): x = xp + (count - y) q / 4096.
    const bool perpendicular = std::fabs(angle) >= 25 && q != 0;
    const int64_t xpQ12 = perpendicular ? ((count - c) * 4096 * 4096) / q : 0;
    for (int64_t y = 0; y < count; ++y) {
      int32_t x0, x1;
      line.SpanOnOrAbove(y, &x0, &x1);
      if (perpendicular) {
        const int64_t bound = (xpQ12 + (count - y) * q) >> 12;
        if (q < 0)
          x0 = static_cast<int32_t>(std::max<int64_t>(x0, std::min<int64_t>(bound, width)));
        else
          x1 = static_cast<int32_t>(std::min<int64_t>(x1, std::max<int64_t>(bound + 1, 0)));
      }
      ClearSpan(pEdge, stride, static_cast<int32_t>(y), x0, x1);
    }
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
}
