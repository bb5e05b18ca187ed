// The later steps of the background detection: the backing peeled off the sample plane from
// the border inward, the histogram smoothed, its peaks and valleys, and the page's content box
// for a dark (or no) backing and for a light one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lThresholdBackground.h"

// ---- Plane access ----

int32_t LthDetection::Peek(const uint8_t* plane, int32_t y, int32_t x) const {
  return InPlane(y, x) ? plane[Index(y, x)] : kLthOutside;
}

void LthDetection::Mark(int32_t y, int32_t x) {
  if (!InPlane(y, x)) return;
  uint8_t& v = P[Index(y, x)];
  if (v == kLthMarked) return;
  --Hist[v];
  --n;
  v = kLthMarked;
}

namespace {

// Samples of the peeling within this many levels of their neighbour in the reference row are
// taken for a continuation of it.
constexpr int32_t kNeighbourStep = 10;

void CopySamples(LthDetection* d) {
  const size_t samples = static_cast<size_t>(d->U) * static_cast<size_t>(d->V);
  if (samples) memcpy(d->P, d->T, samples);
}

// ---- Border peeling ----

// One pass of the peeling over rows: the first pass goes up from the bottom (its reference row
// is the row below), the second goes down from the top (its reference row is the row above).
struct PeelPass {
  LthDetection* d;
  bool first;
  int32_t* state;  // 0 at the start, 1 after a left continuation, 2 after a right one
  int32_t Lm, Rm;
  int32_t prevN, prevM;

  // A sample met by the row scans (not 128): marked and passed (true), or the scan stops.
  // r: reference row, o: the other row, neighbour: the reference row's sample beside x.
  bool ScanSample(int32_t y, int32_t x, int32_t r, int32_t o, int32_t neighbourX) {
    const int32_t v = d->PeekP(y, x), ref = d->PeekP(r, x);
    if (ref == kLthMarked && d->PeekP(o, x) == kLthMarked) {
      d->Mark(y, x);
      return true;
    }
    // The first pass lets a 0 sample (no signal) through the range test.
    const bool zeroPasses = first && v == 0;
    if (v > d->hiB || (v < d->loB && !zeroPasses)) return false;
    if (ref == kLthMarked || abs(v - d->PeekP(r, neighbourX)) > kNeighbourStep) {
      d->Mark(y, x);
      return true;
    }
    return false;
  }
  // A sample met by a continuation: 128 is taken as a level here.
  bool ContinueSample(int32_t y, int32_t x, int32_t r, int32_t neighbourX) {
    const int32_t v = d->PeekP(y, x);
    if (v > d->hiB || v < d->loB) return false;
    if (d->PeekP(r, x) != kLthMarked && abs(v - d->PeekP(r, neighbourX)) <= kNeighbourStep) return false;
    d->Mark(y, x);
    return true;
  }
  void MarkMiddle(int32_t y) {
    for (int32_t x = Lm; x < Rm; ++x) d->Mark(y, x);
  }
  void Widen(int32_t column) {
    d->PeelBox.left = std::min(d->PeelBox.left, column);
    d->PeelBox.right = std::max(d->PeelBox.right, column);
  }
  // The end test after a right continuation, and after a row whose right scan stopped early
  // with state 2.
  bool RightEnds(int32_t M) const {
    return first ? (M < prevM && prevM > Lm) : (M < prevM && M > Rm && prevM > Rm);
  }

  // Peels row y against reference row r; returns true when the pass ends at this row.
  bool Row(int32_t y, int32_t r, int32_t o) {
    const int32_t U = d->U;
    d->Mark(y, 0);
    int32_t N = 1;  // the left scan's stopping column, or Lm
    while (N < Lm) {
      if (d->PeekP(y, N) != kLthMarked && !ScanSample(y, N, r, o, N + 1)) break;
      ++N;
    }
    Widen(N);
    d->Mark(y, U - 1);
    int32_t x = U - 2;  // the right scan; M is one past its stopping column, or Rm
    while (x >= Rm) {
      if (d->PeekP(y, x) != kLthMarked && !ScanSample(y, x, r, o, x - 1)) break;
      --x;
    }
    int32_t M = x + 1;
    Widen(M);
    if (N != Lm || M != Rm) {
      d->PeelBox.top = std::min(d->PeelBox.top, first ? y : y + 1);
      d->PeelBox.bottom = std::max(d->PeelBox.bottom, y + 1);
    }
    if (N == Lm) {  // the left scan reached the middle: go on to the right
      MarkMiddle(y);
      N = Rm;
      while (N < M && ContinueSample(y, N, r, N + 1)) ++N;
      *state = 1;
    }
    if (M == Rm) {  // the right scan reached the middle: go on to the left
      MarkMiddle(y);
      x = Lm - 1;
      while (x >= N && ContinueSample(y, x, r, x - 1)) --x;
      M = x + 1;
      *state = 2;
      if (RightEnds(M)) return true;
    }
    if (M != Rm) {
      if (N > prevN && *state == 1) {
        if (first ? prevN < Rm : (N < Lm && prevN < Lm)) return true;
      } else if (*state == 2 && (first ? (prevM > M && prevM > Lm) : RightEnds(M))) {
        return true;
      }
    }
    prevN = N;
    prevM = M;
    return false;
  }
};

// After the row passes: the rows of the box, column by column from both sides inward, until a
// column where no scan passes a sample.
void PeelColumns(LthDetection* d) {
  const int32_t U = d->U, top = d->PeelBox.top, bottom = d->PeelBox.bottom;
  for (int32_t y = top; y < bottom; ++y) {
    d->Mark(y, 0);
    d->Mark(y, U - 1);
  }
  auto marked = [d](int32_t y, int32_t x) { return d->PeekP(y, x) == kLthMarked; };
  auto inside = [d](int32_t y, int32_t x) { return d->Inside(d->PeekP(y, x)); };
  auto steps = [d](int32_t y, int32_t x, int32_t refY, int32_t refX) {
    return abs(d->PeekP(y, x) - d->PeekP(refY, refX)) > kNeighbourStep;
  };
  for (int32_t x = 1; x < U - 1 && top < bottom; ++x) {
    const int32_t c = U - 1 - x;  // the column mirrored from the right
    int32_t s1 = top, s2 = bottom, s3 = top, s4 = bottom;
    for (int32_t y = top; y < bottom; ++y, ++s1) {
      if (marked(y, x)) continue;
      if (!(marked(y, x - 1) && (inside(y, x) || inside(y, x + 1)))) break;
      d->Mark(y, x);
    }
    for (int32_t y = bottom - 1; y >= top + 1; --y, --s2) {
      if (marked(y, x)) continue;
      if (!(marked(y, x - 1) && marked(y, x + 1))) {
        if (!inside(y, x)) break;
        if (!(marked(y, x - 1) || marked(y, x - 2)) && !steps(y, x, y - 1, x - 1)) break;
      }
      d->Mark(y, x);
    }
    for (int32_t y = top; y < bottom; ++y, ++s3) {
      if (marked(y, c)) continue;
      if (!(marked(y, U - x) && (inside(y, c) || inside(y, U - 2 - x)))) break;
      d->Mark(y, c);
    }
    for (int32_t y = bottom - 1; y >= top + 1; --y, --s4) {
      if (marked(y, c)) continue;
      if (!inside(y, c)) break;
      if (!(marked(y, U - x) || marked(y, U + 1 - x)) && !steps(y, c, y - 1, U - x)) break;
      d->Mark(y, c);
    }
    if (s1 == top && s2 == bottom && s3 == top && s4 == bottom) break;
  }
}

// ---- Peaks ----

// The smoothed histogram with every bin above 255 read as 0.
struct Bins {
  const uint32_t* hist;
  int64_t operator[](int64_t i) const { return (i >= 0 && i <= 255) ? hist[i] : 0; }
};

// ---- Content boxes ----

// The largest step between horizontally adjacent samples of P in row y over columns from..to.
int32_t LargestStep(const LthDetection& d, int32_t y, int32_t from, int32_t to) {
  int32_t largest = 0;
  for (int32_t x = from; x < to; ++x) largest = std::max(largest, abs(d.PeekP(y, x + 1) - d.PeekP(y, x)));
  return largest;
}

}  // namespace

void lthPeelBorder(LthDetection* d) {
  const int32_t U = d->U, V = d->V;
  CopySamples(d);
  d->PeelBox = {U, V, 0, 0};
  const int32_t mid = U / 2;
  int32_t state = 0;
  for (int32_t x = 0; x < U; ++x) d->Mark(V - 1, x);
  PeelPass up{d, true, &state, mid - d->b, mid + d->b, U, 0};
  int32_t yEnd = V - 1;
  for (int32_t y = V - 2; y >= 1; --y)
    if (up.Row(y, y + 1, y - 1)) {
      yEnd = y;
      break;
    }
  if (d->PeelBox.bottom == V - 1) d->PeelBox.bottom = V;
  for (int32_t x = 0; x < U; ++x) d->Mark(0, x);
  PeelPass down{d, false, &state, mid - d->b, mid + d->b, U, 0};
  for (int32_t y = 1; y <= yEnd - 2; ++y)
    if (down.Row(y, y - 1, y + 1)) break;
  if (d->PeelBox.top == 1) d->PeelBox.top = 0;
  PeelColumns(d);
}

void lthSmoothHistogram(uint32_t* hist) {
  for (int32_t pass = 0; pass < 2; ++pass)
    for (int32_t i = 2; i <= 252; ++i)
      hist[i] = (hist[i - 2] + hist[i - 1] + hist[i] + hist[i + 1] + hist[i + 2]) / 5u;
}

int32_t lthFindPeaks(const uint32_t* hist, uint32_t n, int32_t* peakList, int32_t* valleyList) {
  const Bins H{hist};
  const int64_t D = n / 1000u;
  for (int32_t k = 0; k < kLthListEntries; ++k) peakList[k] = 0;
  valleyList[0] = 0;
  int32_t k = 0, base = -2;
  uint8_t vref = 0;  // the valley reference is kept to 8 bits
  while (k < kLthListEntries) {
    int32_t start = base + 2 >= vref ? base + 2 : vref + 1;
    if (start > 255) {
      peakList[k] = valleyList[k] = 256;
      break;
    }
    peakList[k] = start;
    int64_t ref = H[valleyList[k]];
    int32_t from = start;  // where the climb (re)starts
    // Climb to a peak, descend to its valley; a restart keeps the candidate and the start.
    for (;;) {
      const int32_t candidate = peakList[k];
      const int64_t floorLevel = std::max<int64_t>(0, H[vref] - 2 * D);
      int32_t i = from;
      for (; i <= 255; ++i) {
        if (H[i] < ref && H[i] < floorLevel) {
          vref = static_cast<uint8_t>(i);
          ref = H[i] + 2 * D;
        } else if (H[i] >= ref && H[i + 1] < H[i] && H[i + 2] < H[i] && H[i + 1] != 0) {
          break;
        }
      }
      if (i > 255) i = 256;  // past the last bin
      const int64_t top = H[i];
      peakList[k] = (i == 256 || H[i] > H[candidate]) ? i : candidate;
      int32_t p = i, j = i + 1;
      if (i == 256 && H[start] < H[start + 1]) {
        start += 2;
        p = start;
        j = start + 1;
      }
      bool testProminence = true;
      if (j > 255) {
        valleyList[k] = j;
        testProminence = false;
      } else {
        int32_t restartAt = -1;
        for (;; ++j) {
          if (j + 1 >= 256) {
            valleyList[k] = 256;
            j = 256;
            testProminence = false;
            break;
          }
          if (H[j] == 0 || (H[j + 1] > H[j] && H[j + 2] > H[j])) break;  // a valley to test
          if (H[j] > H[p]) {
            restartAt = j;
            break;
          }
        }
        if (restartAt >= 0) {
          from = restartAt;
          continue;
        }
      }
      if (testProminence) {
        if (H[peakList[k]] < H[j] + D) {
          from = j;  // not below the peak by D: climb on from here
          continue;
        }
        valleyList[k] = j;
      }
      if (p > 255 || j - peakList[k] > 2 || H[peakList[k]] >= H[j + 1] + top / 4) break;
      // A narrow peak that stands little above its right neighbour: climb on past it.
      ref = D >= H[j] ? std::max(D, std::min(2 * H[j], (H[j + 1] + H[j]) / 2)) : H[j] / 2;
      from = j + 1;
    }
    // Acceptance: the peak must stand D above the previous valley.
    if (peakList[k] > 254) break;
    if (k == 0 || H[peakList[k]] >= H[valleyList[k - 1]] + D) {
      // The list has ten valleys: the tenth peak's valley is not copied on.
      if (k + 1 < kLthListEntries) valleyList[k + 1] = valleyList[k];
      vref = static_cast<uint8_t>(valleyList[k]);
      base = valleyList[k];
      ++k;
    } else {
      vref = static_cast<uint8_t>(valleyList[k - 1]);
      base = valleyList[k];
    }
  }
  int32_t dominant = 0;
  for (int32_t i = 1; i < k; ++i)
    if (H[peakList[i]] > H[peakList[dominant]]) dominant = i;
  return dominant;
}

void lthPlaneBoxToPixels(const LthDetection& d, const LthPlaneBox& box, int32_t* contentBox) {
  const int64_t s = d.s;
  contentBox[0] = static_cast<int32_t>(box.left * s);
  contentBox[1] = box.top == 0 ? 0 : static_cast<int32_t>(std::max<int64_t>(0, box.top * s - s + 1));
  contentBox[2] = static_cast<int32_t>(std::min<int64_t>(box.right * s, d.W));
  contentBox[3] = box.bottom == d.V ? static_cast<int32_t>(std::min<int64_t>(s * d.V, d.H))
                                    : static_cast<int32_t>(std::min<int64_t>(box.bottom * s - s + 1, d.H));
}

int32_t lthDarkContentBox(LthDetection* d, const int32_t* peakList, int32_t dominant, int32_t* contentBox) {
  const int32_t background = d->Background;
  if (background == 0 || abs(peakList[dominant] - background) <= 5) {
    // The page's main level is the backing's (or there is none): nothing is peeled.
    CopySamples(d);
    contentBox[0] = contentBox[1] = 0;
    contentBox[2] = d->W;
    contentBox[3] = d->H;
    return 0;
  }
  const int32_t th = dominant == 0 ? 128 : std::min((peakList[dominant - 1] + peakList[dominant]) / 2, 128);
  const LthPlaneBox peel = d->PeelBox;
  const int32_t b = d->b;
  // The box of the dark runs, starting inverted.
  LthPlaneBox runs = {peel.right, peel.bottom, peel.left, peel.top};
  for (int32_t y = b + peel.top; y < peel.bottom - b; ++y) {
    int32_t xs = b + peel.left, xe = peel.right - b;
    while (xs < peel.right && d->PeekP(y, xs) == kLthMarked) ++xs;
    while (xe > 2 && d->PeekP(y, xe) == kLthMarked) --xe;
    int32_t a = xs;
    while (a < xe && !(d->PeekT(y, a) < th)) ++a;
    if (a >= xe) continue;  // no dark sample in the row
    int32_t e = a;
    if (d->PeekT(y, xe) < th) {
      e = xe;
    } else {
      for (int32_t x = xe - 1; x > a; --x)
        if (d->PeekT(y, x) < th) {
          e = x;
          break;
        }
    }
    // Near the box's top and bottom, a short run over flat samples is the backing's edge.
    if (y <= peel.top + 24 || y >= peel.bottom - 24) {
      if (e <= xs + 24 && LargestStep(*d, y, xs, e - 1) < 6) a = e;
      if (xe <= a + 24 && LargestStep(*d, y, a + 1, e - 1) < 6) continue;
    }
    if (!(a + 2 < e && a < xe && xs < e) || a == e) continue;
    runs.left = std::min(runs.left, a);
    runs.right = std::max(runs.right, e);
    runs.top = std::min(runs.top, y);
    runs.bottom = std::max(runs.bottom, y);
  }
  const bool peelBoxEmpty = peel.right <= peel.left || peel.bottom <= peel.top;
  if (peelBoxEmpty) {
    // Every sample was backing: the page is blank. The box stays the (empty) peeling box.
    lthPlaneBoxToPixels(*d, peel, contentBox);
    return SS_BLANKPAGE;
  }
  if (2 * (runs.right - runs.left) < peel.right - peel.left &&
      2 * (runs.bottom - runs.top) < peel.bottom - peel.top) {
    // The dark runs fill less than half of the peeling box both ways: their box is the content.
    const size_t U = static_cast<size_t>(d->U);
    if (U) memset(d->P, kLthMarked, U * static_cast<size_t>(d->V));
    for (int32_t y = std::max(runs.top, 0); y < std::min(runs.bottom, d->V); ++y)
      for (int32_t x = std::max(runs.left, 0); x < std::min(runs.right, d->U); ++x)
        d->P[y * U + x] = d->T[y * U + x];
    lthPlaneBoxToPixels(*d, runs, contentBox);
    return (contentBox[3] < contentBox[1] && contentBox[0] > contentBox[2]) ? SS_BLANKPAGE : 0;
  }
  lthPlaneBoxToPixels(*d, peel, contentBox);
  return 0;
}

int32_t lthFinishDetection(LthDetection* d, int32_t* contentBox, int32_t* peakList, int32_t* valleyList) {
  if (d->Background >= 1 && d->Background <= 127) lthPeelBorder(d);
  lthSmoothHistogram(d->Hist);
  const int32_t dominant = lthFindPeaks(d->Hist, d->n, peakList, valleyList);
  if (d->Background < 128) return lthDarkContentBox(d, peakList, dominant, contentBox);
  lthLightContentBox(d, contentBox);
  return 0;
}

void lthLightContentBox(LthDetection* d, int32_t* contentBox) {
  const int32_t U = d->U, V = d->V, b = d->b, background = d->Background;
  contentBox[0] = contentBox[1] = 0;
  contentBox[2] = d->W;
  contentBox[3] = d->H;
  int32_t lo, hi;
  if (background == 128 || background == 255) {
    lo = 128, hi = 250;
  } else if (bkmax == 0) {
    lo = std::max(background - 15, 0), hi = std::min(background + 15, 255);
  } else {
    lo = bkmin <= 9 ? 0 : bkmin - 10, hi = bkmax > 245 ? 255 : bkmax + 10;
  }
  auto outside = [&](int32_t v) { return v < lo || v > hi; };
  const int32_t Q = U / 2 - 4 * b, Qv = V / 2 - 4 * b;
  // Content pairs in a row: Q pairs from column b + 1 and Q from the right half, never past
  // the row's last column.
  auto rowHasContent = [&](int32_t y) {
    for (const int32_t first : {b + 1, b + 1 + U / 2 + 2 * b})
      for (int32_t x = first; x < first + Q && x < U; ++x)
        if (x >= 1 && outside(d->PeekT(y, x - 1)) && outside(d->PeekT(y, x))) return true;
    return false;
  };
  auto columnHasContent = [&](int32_t x) {
    for (const int32_t first : {b, b + V / 2 + 2 * b})
      for (int32_t y = first; y < first + Qv && y + 1 < V; ++y)
        if (y >= 0 && outside(d->PeekT(y, x)) && outside(d->PeekT(y + 1, x))) return true;
    return false;
  };
  if (Q >= 1) {
    for (int32_t y = 0; y < V; ++y)
      if (rowHasContent(y)) {
        contentBox[1] = y * d->s;
        break;
      }
    for (int32_t y = V - 1; y >= 1; --y)
      if (rowHasContent(y)) {
        contentBox[3] = y * d->s;
        break;
      }
    for (int32_t i = 0; i < d->W / 2 && i < U; ++i)
      if (columnHasContent(i)) {
        contentBox[0] = i * d->s;
        break;
      }
    for (int32_t i = U - 1; i > U / 2; --i)
      if (columnHasContent(i)) {
        contentBox[2] = i * d->s;
        break;
      }
  }
  CopySamples(d);
}
