// The second dynamic threshold's last analysis step: the direction codes of flat cells beside edge
// cells, and the two band routines that decide every pixel of the content box from its window
// mean, the edge map, the region levels and the thumbnail.
#include <cstring>

#include "lThresholdNelax.h"

namespace {

constexpr uint8_t kWhite = 255, kPending = 64, kLightPending = 254;
// Direction bits of a flat cell by the position of its first edge neighbour.
constexpr uint8_t kLeftBit = 128, kRightBit = 64, kAboveBit = 32, kBelowBit = 16;
constexpr uint8_t kAboveLeftBit = 8, kAboveRightBit = 4, kBelowLeftBit = 2, kBelowRightBit = 1;
// Steps of the pixel rules: a neighbour this much lighter or darker is another tone.
constexpr int32_t kToneStep = 60;
constexpr int32_t kThumbStep = 30;
// Pixels this dark are black in most rules; below kNearBlack a pixel kept white turns black.
constexpr int32_t kBlack = 11, kNearBlack = 16, kDarkRegion = 13;
constexpr int32_t kLightPixel = 96;

bool IsEdge(uint8_t code) { return code == kLthStrong || code == kLthWeak; }

// One pixel of the band with its neighbourhoods: the page value and its neighbours in pBuffer,
// its output, window sum, and its region, edge and thumbnail cells.
struct Pixel {
  const uint8_t* p;
  uint8_t* o;
  const uint8_t* e;
  const uint8_t* t;
  int32_t v, R;
  uint32_t wsum;
};

// Shared values of one band.
struct BandValues {
  const LthBandTables* tables;
  ptrdiff_t Wp, W, tw;
  int32_t thr, S, S2, S_2;
  const uint8_t* outStart;

  uint32_t T(int32_t k, int32_t v) const { return (*tables)[k][v]; }
  // The pixel is at or below its level: the region's, or the threshold on a white region.
  bool DarkByRegion(const Pixel& x) const {
    return (x.v <= thr && x.R == kWhite) || (x.v <= x.R && x.R != kWhite);
  }
  bool AllEightAtMost(const Pixel& x, int32_t limit) const {
    const uint8_t* p = x.p;
    return p[-1] <= limit && p[1] <= limit && p[-Wp] <= limit && p[Wp] <= limit && p[-Wp - 1] <= limit &&
           p[-Wp + 1] <= limit && p[Wp - 1] <= limit && p[Wp + 1] <= limit;
  }
  bool NoFourBelow(const Pixel& x, int32_t limit) const {
    const uint8_t* p = x.p;
    return !(p[-1] < limit || p[1] < limit || p[-Wp] < limit || p[Wp] < limit);
  }
  // A lighter neighbour on the left, upper or upper diagonal side whose opposite is not much darker.
  bool SideTest(const Pixel& x) const {
    const uint8_t* p = x.p;
    const int32_t light = x.v + S_2, dark = x.v - kToneStep;
    return (p[-1] > light && p[1] > dark) || (p[-Wp] > light && p[Wp] > dark) ||
           (p[-Wp - 1] > light && p[Wp + 1] > dark) || (p[-Wp + 1] > light && p[Wp - 1] > dark);
  }
  // Whether a diagonal thumbnail cell is lighter than v + step.
  bool DiagonalLighter(const Pixel& x, int32_t step) const {
    const uint8_t* t = x.t;
    const int32_t limit = x.v + step;
    return limit < t[tw + 1] || limit < t[-tw + 1] || limit < t[-tw - 1] || limit < t[tw - 1];
  }
  bool NoStrongAround(const Pixel& x) const {
    const uint8_t* e = x.e;
    return e[-1] != kLthStrong && e[1] != kLthStrong && e[-tw] != kLthStrong && e[tw] != kLthStrong &&
           e[-tw - 1] != kLthStrong && e[-tw + 1] != kLthStrong && e[tw - 1] != kLthStrong &&
           e[tw + 1] != kLthStrong;
  }
  // A weak edge cell: the pixel stays white only when lighter than its level and not beside a much
  // darker stroke in any of the four directions.
  void Weak(const Pixel& x) const {
    const uint8_t* p = x.p;
    const int32_t v = x.v, R = x.R;
    bool white = (R != kWhite && R < v) || (R == kWhite && thr < v);
    if (white && R >= kDarkRegion) {
      auto calm = [&](ptrdiff_t d) {
        return p[d] < v + kToneStep && (p[d] < v + S || p[2 * d] < v + kToneStep);
      };
      white = calm(-1) && calm(1) && calm(-Wp) && calm(Wp);
    }
    if (!white)
      *x.o = 0;
    else if (*x.o != 0)
      *x.o = v < kNearBlack ? 0 : kWhite;
  }
  // The last case of the fine rules: a pixel in a flat stretch below a lighter diagonal waits (64).
  void FineFlat(const Pixel& x) const {
    if (NoStrongAround(x) && DiagonalLighter(x, S))
      *x.o = kPending;
    else if (DarkByRegion(x) && T(7, x.v) <= x.wsum)
      *x.o = 0;
    else
      *x.o = x.v < kBlack ? 0 : kWhite;
  }
  // The middle case of the coarse rules.
  void CoarseMiddle(const Pixel& x, bool leftClause) const {
    const uint8_t* left = x.o - 1;
    const bool leftBlack = leftClause && (left >= outStart ? *left : 0) == 0;
    const bool black =
        (T(0, x.v) < x.wsum && DarkByRegion(x)) || (leftBlack && x.v <= thr && x.v <= x.p[-1] + S2);
    *x.o = black ? 0 : kWhite;
    if (DiagonalLighter(x, kThumbStep))
      *x.o = kPending;
    else if ((DarkByRegion(x) && T(7, x.v) <= x.wsum) || x.v < kBlack)
      *x.o = 0;
  }
  // The earlier outputs around a black pixel that were left white or pending go back to white
  // where the page is lighter.
  void Correct(const Pixel& x, bool blackToo) const {
    const ptrdiff_t offsets[8][2] = {{-1, -1},          {-2, -2},
                                     {-W, -Wp},         {-2 * W, -2 * Wp},
                                     {-W - 1, -Wp - 1}, {-2 * W - 2, -2 * Wp - 2},
                                     {-W + 1, -Wp + 1}, {-2 * W + 2, -2 * Wp + 2}};
    for (const auto& d : offsets) {
      if (x.o + d[0] < outStart) continue;
      uint8_t& out = x.o[d[0]];
      const int32_t page = x.p[d[1]];
      if ((out == kPending && page > x.v + S) || (blackToo && out == 0 && page > x.v + kToneStep))
        out = kWhite;
    }
  }
};

void DecideFine(const BandValues& b, const Pixel& x, uint8_t E) {
  const int32_t v = x.v;
  if (E == kLthStrong) {
    if (x.wsum >= b.T(1, v)) {
      if (b.NoFourBelow(x, v - kToneStep)) *x.o = 0;
    } else if (b.SideTest(x)) {
      *x.o = 0;
    } else if (b.T(2, v) < x.wsum) {
      if (v < kBlack || (b.DarkByRegion(x) && b.T(7, v) <= x.wsum))
        *x.o = 0;
      else if (*x.o != 0)
        *x.o = kWhite;
    } else {
      b.FineFlat(x);
    }
    return;
  }
  const uint32_t t5 = (v < kLightPixel || x.R < v) ? b.T(5, v) : b.T(6, v);
  if (x.wsum >= b.T(3, v)) {
    if (b.NoFourBelow(x, v - kToneStep)) *x.o = 0;
  } else if (b.SideTest(x)) {
    *x.o = 0;
  } else if (t5 < x.wsum) {
    if ((v <= x.R && x.R != kWhite) || (v <= b.thr && b.T(7, v) <= x.wsum) || v < kBlack)
      *x.o = 0;
    else if (*x.o != 0)
      *x.o = v < kNearBlack ? 0 : kWhite;
  } else {
    b.FineFlat(x);
  }
}

void DecideCoarse(const BandValues& b, const Pixel& x, uint8_t E) {
  const int32_t v = x.v, R = x.R;
  const uint8_t* p = x.p;
  const ptrdiff_t Wp = b.Wp;
  if (E == kLthStrong) {
    const int32_t light = v + b.S;
    const bool A =
        x.wsum < b.T(1, v) && (b.AllEightAtMost(x, v + b.S_2) ||
                               (p[-1] >= light && p[1] >= light && p[-Wp] >= light && p[Wp] >= light));
    if (A && b.T(2, v) < x.wsum) {
      if (v > 10 && ((((b.thr < v) || R != kWhite) && (R < v || R == kWhite)) || x.wsum < b.T(7, v))) {
        if (*x.o != 0) *x.o = kWhite;
      } else {
        *x.o = 0;
      }
    } else if (A) {
      b.CoarseMiddle(x, true);
    } else {
      *x.o = 0;
      b.Correct(x, true);
    }
    return;
  }
  const bool light = v < kLightPixel || R < v;
  const uint32_t t4 = light ? b.T(4, v) : b.T(1, v), t5 = light ? b.T(5, v) : b.T(6, v);
  if (x.wsum < b.T(3, v) && !(t4 <= x.wsum && v <= b.thr) && b.AllEightAtMost(x, v + b.S_2)) {
    if (t5 < x.wsum) {
      if ((R < v || R == kWhite) && (v > b.thr || x.wsum < b.T(7, v)) && v > 10) {
        if (*x.o != 0) *x.o = v < kNearBlack ? 0 : kWhite;
      } else {
        *x.o = 0;
      }
    } else {
      b.CoarseMiddle(x, false);
    }
    return;
  }
  const int32_t lighter = v + b.S;
  if (p[-1] > lighter && p[1] > lighter && p[-Wp] > lighter && p[Wp] > lighter) {
    *x.o = kLightPending;
  } else {
    *x.o = 0;
    b.Correct(x, false);
  }
}

template <bool Fine>
void Band(const uint8_t* pBuf, const uint32_t* pLong, uint8_t* pOut, const uint8_t** ppEdge,
          const uint8_t** ppRegion, const uint8_t** ppThumb, const LthBandTables& tables, int32_t x0,
          int32_t y, int32_t x1, int32_t Wp, int32_t rows, int32_t m, int32_t thr, int32_t s,
          const uint8_t* outStart) {
  const int32_t W = Wp - 2 * m;
  if (rows <= 0 || W <= 0 || s <= 0) return;
  const BandValues b{&tables,         Wp,      W, W / s + 2 * m, thr, lthSensitivity, lthSensitivityHalf,
                     lthSensitivity2, outStart};
  memset(pOut, kWhite, static_cast<size_t>(rows) * W);
  const uint8_t* E = *ppEdge + m;
  const uint8_t* R = *ppRegion + m;
  const uint8_t* Th = *ppThumb + m;
  const int32_t xEnd = x1 < W ? x1 : W;
  const ptrdiff_t window = static_cast<ptrdiff_t>(m) * Wp;
  int32_t rowCount = y % s;
  for (int32_t j = 0; j < rows; ++j) {
    const uint8_t* p = pBuf + static_cast<ptrdiff_t>(j) * Wp + m;
    const uint32_t* L = pLong + static_cast<ptrdiff_t>(j) * Wp + m;
    uint8_t* o = pOut + static_cast<ptrdiff_t>(j) * W;
    for (int32_t x = 0; x < x0 && x < W; ++x) o[x] = p[x];
    const uint8_t *e = E + x0 / s, *r = R + x0 / s, *t = Th + x0 / s;
    int32_t count = x0 % s;
    for (int32_t x = x0; x < xEnd; ++x) {
      Pixel px{p + x, o + x, e, t, p[x], *r, 0};
      if (px.R == kLthMarked) {
        o[x] = p[x];
      } else if (*e == kLthFlat) {
        b.Weak(px);
      } else {
        const uint32_t* at = L + x;
        px.wsum = at[window + m] + at[-window - m] - at[window - m] - at[-window + m];
        Fine ? DecideFine(b, px, *e) : DecideCoarse(b, px, *e);
      }
      // The cells step on after s pixels, the first one s + 1 pixels after a cell boundary.
      if (count == s) {
        ++e, ++r, ++t;
        count = 1;
      } else {
        ++count;
      }
    }
    for (int32_t x = x1 > 0 ? x1 : 0; x < W; ++x) o[x] = p[x];
    if (rowCount == s) {
      E += b.tw, R += b.tw, Th += b.tw;
      rowCount = 1;
    } else {
      ++rowCount;
    }
  }
  *ppEdge = E - m;
  *ppRegion = R - m;
  *ppThumb = Th - m;
}

}  // namespace

void lthMarkEdgeDirections(uint8_t* map, uint8_t* scratch, int32_t tw, int32_t th) {
  const ptrdiff_t w = tw;
  for (int32_t y = 1; y <= th - 2; ++y)
    for (int32_t x = 1; x <= tw - 2; ++x) {
      const ptrdiff_t i = y * w + x;
      uint8_t code = map[i];
      if (code == kLthFlat) {
        const struct {
          ptrdiff_t at;
          uint8_t bit;
        } order[8] = {{-1, kLeftBit},         {1, kRightBit},          {-w, kAboveBit},
                      {w, kBelowBit},         {-w - 1, kAboveLeftBit}, {-w + 1, kAboveRightBit},
                      {w - 1, kBelowLeftBit}, {w + 1, kBelowRightBit}};
        for (const auto& n : order)
          if (IsEdge(map[i + n.at])) {
            code = n.bit;
            break;
          }
      }
      scratch[i] = code;
    }
  if (tw > 0 && th > 0) memcpy(map, scratch, static_cast<size_t>(tw) * static_cast<size_t>(th));
}

void lthBandThresholdHi(const uint8_t* pBuf, const uint32_t* pLong, uint8_t* pOut, const uint8_t** ppEdge,
                        const uint8_t** ppRegion, const uint8_t** ppThumb, const LthBandTables& tables,
                        int32_t x0, int32_t y, int32_t x1, int32_t /*y1*/, int32_t Wp, int32_t rows,
                        int32_t m, int32_t thr, int32_t s, const uint8_t* outStart) {
  Band<true>(pBuf, pLong, pOut, ppEdge, ppRegion, ppThumb, tables, x0, y, x1, Wp, rows, m, thr, s, outStart);
}

void lthBandThresholdLo(const uint8_t* pBuf, const uint32_t* pLong, uint8_t* pOut, const uint8_t** ppEdge,
                        const uint8_t** ppRegion, const uint8_t** ppThumb, const LthBandTables& tables,
                        int32_t x0, int32_t y, int32_t x1, int32_t /*y1*/, int32_t Wp, int32_t rows,
                        int32_t m, int32_t thr, int32_t s, const uint8_t* outStart) {
  Band<false>(pBuf, pLong, pOut, ppEdge, ppRegion, ppThumb, tables, x0, y, x1, Wp, rows, m, thr, s, outStart);
}
