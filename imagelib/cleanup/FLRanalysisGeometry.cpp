// Form-lines removal's geometric questions about an object and its surroundings: edge flags of a
// sheared projection, rectangles back from projection coordinates, sample points on an edge,
// removed lines beside an object, ink near a point, the neighbours' dominant mark, framed thin
// objects, and content in the widest gap of a table.
#include <algorithm>
#include <cstdlib>

#include "FLRanalysis.h"
#include "ToviimageProcess.h"

namespace {

bool Usable(const ToviImage* image) {
  return image && image->ucpData && image->iWidth > 0 && image->iHeight > 0 && image->iBytesPerLine >= image->iWidth;
}

uint8_t& PixelAt(const ToviImage* image, int64_t x, int64_t y) {
  return image->ucpData[static_cast<size_t>(y) * static_cast<size_t>(image->iBytesPerLine) + static_cast<size_t>(x)];
}

// The element of a list of 32-bit values at i clamped into the list; 0 for an empty list.
int32_t ClampedAt(const ToviBuf* list, int64_t i) {
  const int64_t n = flrBufCount(list, 4);
  if (n <= 0) return 0;
  return static_cast<const int32_t*>(list->cpBuf)[std::min(std::max<int64_t>(i, 0), n - 1)];
}

int32_t FirstOf(const ToviBuf& list) { return ClampedAt(&list, 0); }
int32_t LastOf(const ToviBuf& list) { return ClampedAt(&list, static_cast<int64_t>(list.iDataNumber) - 1); }

// The first largest of the first 8 non-zero bins met walking from `from` by step up to `to`
// (inclusive); -1 when none is non-zero.
int64_t PeakNearEnd(const int32_t* bins, int32_t from, int32_t to, int32_t step) {
  int64_t peak = -1;
  int32_t seen = 0;
  for (int32_t i = from; seen < 8 && (step > 0 ? i <= to : i >= to); i += step) {
    if (bins[i] == 0) continue;
    ++seen;
    if (bins[i] > peak) peak = bins[i];
  }
  return peak;
}

// The sides of a square ring that lie outside the image; once outside a side stays left out.
struct RingSides {
  bool left = false, right = false, top = false, bottom = false;
};

// Whether a pixel of a ring counts: a bit of mask, or in mode 1 unvisited ink.
struct RingMatch {
  uint8_t mask;
  bool ink;
  bool operator()(uint8_t v) const { return (v & mask) != 0 || (ink && v == kFlrMarkInk); }
};

bool RingHas(const ToviImage* image, int64_t l, int64_t r, int64_t t, int64_t b, const RingSides& out,
             const RingMatch& match) {
  for (int64_t x = l; x <= r; ++x) {
    if (!out.top && match(PixelAt(image, x, t))) return true;
    if (!out.bottom && match(PixelAt(image, x, b))) return true;
  }
  for (int64_t y = t + 1; y <= b; ++y) {
    if (!out.left && match(PixelAt(image, l, y))) return true;
    if (!out.right && match(PixelAt(image, r, y))) return true;
  }
  return false;
}

// A gap is bracketed when the first line range wholly on one side of it is followed, later in
// the list, by one wholly on the other side; ranges overlapping the gap are passed over.
bool Bracketed(const ToviNodeList* lines, int32_t s, int32_t e) {
  int32_t side = 0;
  for (const ToviNode* n = lines->pHead; n; n = n->pNext) {
    const bool before = n->iData2 <= s, after = n->iData1 >= e;
    if (!before && !after) continue;
    if (side == 0)
      side = before ? -1 : 1;
    else if ((side < 0 && after) || (side > 0 && before))
      return true;
  }
  return false;
}

int32_t CountZeros(const int32_t* bins, int32_t n) {
  int32_t zeros = 0;
  for (int32_t i = 0; i < n; ++i) zeros += bins[i] == 0;
  return zeros;
}

int32_t Report(int32_t* error, int32_t code) {
  if (error) *error = code;
  return 0;
}

}  // namespace

int32_t flrSetEdgeFlags(const ToviImage* image, FlrObject* object) {
  if (!image || !object) return kFlrErrMissing;
  const ToviRect& box = object->Box.stRect;
  const int64_t s0 = FirstOf(object->ShiftVer), s1 = LastOf(object->ShiftVer);
  const int64_t r0 = FirstOf(object->ShiftHor), r1 = LastOf(object->ShiftHor);
  const int64_t w = image->iWidth, h = image->iHeight;
  int32_t flags = box.iTop - s0 >= 0 && box.iTop - s1 >= 0 ? kFlrEdgeTopInside : kFlrEdgeTopOutside;
  flags |= box.iBottom + s0 < h && box.iBottom + s1 < h ? kFlrEdgeBottomInside : kFlrEdgeBottomOutside;
  flags |= box.iLeft - r0 >= 0 && box.iLeft - r1 >= 0 ? kFlrEdgeLeftInside : kFlrEdgeLeftOutside;
  flags |= box.iRight + r0 < w && box.iRight + r1 < w ? kFlrEdgeRightInside : kFlrEdgeRightOutside;
  object->EdgeFlags = flags;
  return Tovi_SUCCESS;
}

int32_t flrUnshearBox(const FlrObject* object, const ToviImage* image, const FlrCornerRect* rect, FlrCornerRect* out,
                      const ToviBuf* listA, const ToviBuf* listB, int32_t which) {
  if (!object || !image || !rect || !out) return kFlrErrMissing;
  if (which != kFlrWhichHor && which != kFlrWhichVer) return kFlrErrMissing;
  const bool first = which == kFlrWhichHor;
  // The coordinate the shear moves (p for which 1) and the one it is looked up by.
  const int64_t m0 = first ? rect->P0 : rect->Q0, m1 = first ? rect->P1 : rect->Q1;
  const int64_t k0 = first ? rect->Q0 : rect->P0, k1 = first ? rect->Q1 : rect->P1;
  const int64_t u = ClampedAt(listB, k0), w = ClampedAt(listB, k1);
  const int64_t lo = m0 - std::max(u, w), hi = m1 - std::min(u, w);
  int64_t kLo = INT64_MAX, kHi = INT64_MIN;
  for (int64_t i : {lo, m0 - std::min(u, w), m1 - std::max(u, w), hi}) {
    const int64_t offset = ClampedAt(listA, i);
    kLo = std::min(kLo, k0 - offset);
    kHi = std::max(kHi, k1 - offset);
  }
  const ToviRect& box = object->Box.stRect;
  const int64_t p0 = (first ? lo : kLo) + box.iLeft, p1 = (first ? hi : kHi) + box.iLeft;
  const int64_t q0 = (first ? kLo : lo) + box.iTop, q1 = (first ? kHi : hi) + box.iTop;
  out->P0 = static_cast<int32_t>(std::max<int64_t>(p0, 0));
  out->Q0 = static_cast<int32_t>(std::max<int64_t>(q0, 0));
  out->P1 = static_cast<int32_t>(std::min<int64_t>(p1, image->iWidth - 1));
  out->Q1 = static_cast<int32_t>(std::min<int64_t>(q1, image->iHeight - 1));
  return Tovi_SUCCESS;
}

int32_t flrSidesHaveRemovedLine(const ToviImage* image, const ToviRect* box, int32_t which) {
  if (!Usable(image) || !box || (which != kFlrWhichHor && which != kFlrWhichVer)) return 0;
  const bool columns = which == kFlrWhichHor;
  const int64_t along = columns ? image->iHeight : image->iWidth;
  const int64_t across = columns ? image->iWidth : image->iHeight;
  const int64_t from = std::max<int64_t>(columns ? box->iTop : box->iLeft, 0);
  const int64_t to = std::min<int64_t>(columns ? box->iBottom : box->iRight, along - 1);
  auto holds = [&](int64_t side) {
    if (side < 0 || side >= across) return false;
    for (int64_t i = from; i <= to; ++i)
      if ((columns ? PixelAt(image, side, i) : PixelAt(image, i, side)) == kFlrMarkLineRemoved) return true;
    return false;
  };
  return holds(columns ? box->iLeft : box->iTop) && holds(columns ? box->iRight : box->iBottom) ? 1 : 0;
}

int32_t flrSampleEdgePoints(const uint8_t* data, int32_t bytesPerLine, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            uint8_t value, int32_t n, ToviPoint* points, int32_t* count, int32_t side) {
  if (side != kFlrSideBottom && side != kFlrSideTop && side != kFlrSideRight && side != kFlrSideLeft)
    return kFlrErrMissing;
  if (!data || !points || !count) return kFlrErrMissing;
  *count = 0;
  const bool columns = side == kFlrSideBottom || side == kFlrSideTop;
  const int64_t span = columns ? static_cast<int64_t>(x1) - x0 : static_cast<int64_t>(y1) - y0;
  // Every line of a short strip, else n lines spread evenly (a single sample takes the first).
  const int64_t samples = span < n ? span + 1 : n;
  const int64_t step = span < n ? 1 : (n > 1 ? span / (n - 1) : 0);
  auto pixel = [&](int64_t x, int64_t y) { return data[static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x)]; };
  for (int64_t k = 0; k < samples; ++k) {
    int64_t found = -1;
    if (side == kFlrSideBottom) {
      const int64_t x = x0 + k * step;
      for (int64_t y = y1; y > y0 && found < 0; --y)
        if (pixel(x, y) == value) found = y;
      if (found >= 0) points[(*count)++] = {static_cast<int32_t>(x), static_cast<int32_t>(found)};
    } else if (side == kFlrSideTop) {
      const int64_t x = x0 + k * step;
      for (int64_t y = y0; y < y1 && found < 0; ++y)
        if (pixel(x, y) == value) found = y;
      if (found >= 0) points[(*count)++] = {static_cast<int32_t>(x), static_cast<int32_t>(found)};
    } else if (side == kFlrSideRight) {
      const int64_t y = y1 - k * step;
      for (int64_t x = x1; x > x0 && found < 0; --x)
        if (pixel(x, y) == value) found = x;
      if (found >= 0) points[(*count)++] = {static_cast<int32_t>(found), static_cast<int32_t>(y)};
    } else {
      const int64_t y = y0 + k * step;
      for (int64_t x = x0; x < x1 && found < 0; ++x)
        if (pixel(x, y) == value) found = x;
      if (found >= 0) points[(*count)++] = {static_cast<int32_t>(found), static_cast<int32_t>(y)};
    }
  }
  return Tovi_SUCCESS;
}

int32_t flrReplaceMaskedPixels(ToviImage* image, const ToviRect* box, uint8_t mask, uint8_t value) {
  if (!Usable(image) || !box) return kFlrErrMissing;
  if (box->iLeft > box->iRight || box->iTop > box->iBottom || box->iLeft < 0 || box->iTop < 0 ||
      box->iRight >= image->iWidth || box->iBottom >= image->iHeight)
    return kFlrErrMissing;
  for (int32_t y = box->iTop; y <= box->iBottom; ++y) {
    uint8_t* row = &PixelAt(image, 0, y);
    for (int32_t x = box->iLeft; x <= box->iRight; ++x)
      if (row[x] & mask) row[x] = value;
  }
  return Tovi_SUCCESS;
}

int32_t flrProfileEndsFull(uint16_t xResolution, const ToviBuf* profileHor, const ToviBuf* profileVer,
                           const FlrObject* object, const FlrParams* params, int32_t which) {
  if (!object || !params || (which != kFlrWhichHor && which != kFlrWhichVer)) return 0;
  const bool hor = which == kFlrWhichHor;
  const int64_t thin = hor ? object->SpanHor : object->SpanVer;
  const int64_t other = hor ? object->SpanVer : object->SpanHor;
  const ToviBuf* profile = hor ? profileHor : profileVer;
  if (2 * thin > params->DefaultMinLineLength) return 0;
  const int32_t n = flrBufCount(profile, 4);
  if (n <= 0) return 0;
  const int32_t* bins = static_cast<const int32_t*>(profile->cpBuf);
  const int64_t m = (10 * static_cast<int64_t>(xResolution) + 127) / 254;
  const int64_t head = PeakNearEnd(bins, 0, n / 2, 1);
  const int64_t tail = PeakNearEnd(bins, n - 1, n / 2 + 1, -1);
  return head > 0 && tail > 0 && head > other - m && tail > other - m ? 1 : 0;
}

int32_t flrInkNearPoint(const ToviImage* image, const ToviPoint* point, int32_t distanceMm, int32_t step, uint8_t mask,
                        int32_t mode) {
  if (!Usable(image) || !point || step < 0) return 0;
  const int64_t x = point->iX, y = point->iY;
  if (x < 0 || y < 0 || x >= image->iWidth || y >= image->iHeight) return 0;
  const int64_t k = static_cast<int64_t>(distanceMm * static_cast<double>(image->usXRes) / 25.4 + 0.5);
  const int64_t rings = step == 0 ? k : k / step;
  const RingMatch match{mask, mode == 1};
  RingSides out;
  for (int64_t i = 1; i <= rings; ++i) {
    const int64_t d = i * step;
    int64_t l = x - d, r = x + d, t = y - d, b = y + d;
    if (out.left || l < 0) out.left = true, l = 0;
    if (out.right || r > image->iWidth - 1) out.right = true, r = image->iWidth - 1;
    if (out.top || t < 0) out.top = true, t = 0;
    if (out.bottom || b > image->iHeight - 1) out.bottom = true, b = image->iHeight - 1;
    if (RingHas(image, l, r, t, b, out, match)) return 1;
  }
  return 0;
}

uint8_t flrDominantNeighbourMark(const ToviImage* image, const ToviRect* box, uint8_t value, uint8_t mask) {
  if (!Usable(image) || !box) return kFlrMarkBackground;
  constexpr int32_t kSlots = 8;
  uint8_t marks[kSlots] = {};
  int64_t tallies[kSlots] = {};
  int32_t used = 0;
  auto tally = [&](uint8_t v) {
    for (int32_t s = 0; s < used; ++s)
      if (marks[s] == v) return void(++tallies[s]);
    if (used < kSlots) {
      marks[used] = v;
      tallies[used++] = 1;
    }
  };
  const int64_t w = image->iWidth, h = image->iHeight;
  const int64_t top = std::max<int64_t>(box->iTop, 0), bottom = std::min<int64_t>(box->iBottom, h - 1);
  const int64_t left = std::max<int64_t>(box->iLeft, 0), right = std::min<int64_t>(box->iRight, w - 1);
  static constexpr int32_t kNeighbours[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  for (int64_t y = top; y <= bottom; ++y)
    for (int64_t x = left; x <= right; ++x) {
      if (PixelAt(image, x, y) != value) continue;
      for (const auto& d : kNeighbours) {
        const int64_t nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const uint8_t masked = PixelAt(image, nx, ny) & mask;
        if (masked != 0 && masked != value) tally(masked);
      }
    }
  int32_t best = -1;
  for (int32_t s = 0; s < used; ++s)
    if (best < 0 || tallies[s] > tallies[best]) best = s;
  return best < 0 ? kFlrMarkBackground : marks[best];
}

int32_t flrGapHasContent(FlrObject* object, const ToviImage* image, const ToviRect* box, const ToviNodeList* lines,
                         const ToviNodeList* gaps, uint8_t mask, int32_t which, int32_t* error) {
  if (error) *error = Tovi_SUCCESS;
  if (!object || !image || !box || !lines || !gaps) return Report(error, kFlrErrMissing);
  if (which != kFlrWhichHor && which != kFlrWhichVer) return Report(error, kFlrErrMissing);
  const ToviNode* widest = nullptr;
  for (const ToviNode* g = gaps->pHead; g; g = g->pNext)
    if (Bracketed(lines, g->iData1, g->iData2) &&
        (!widest || static_cast<int64_t>(g->iData2) - g->iData1 > static_cast<int64_t>(widest->iData2) - widest->iData1))
      widest = g;
  if (!widest) return Report(error, kFlrErrInvalid);

  // Two strips across the gap, at its second and fourth fifth.
  const int64_t s = widest->iData1, e = widest->iData2;
  const int32_t strips[2][2] = {{static_cast<int32_t>((e + 4 * s) / 5), static_cast<int32_t>((3 * s + 2 * e) / 5)},
                                {static_cast<int32_t>((3 * e + 2 * s) / 5), static_cast<int32_t>((s + 4 * e) / 5)}};
  ToviBuf* profiles[2] = {&object->ProbeProfile1, &object->ProbeProfile2};
  ToviBuf* shifts[2] = {&object->ProbeShift1, &object->ProbeShift2};
  const bool rows = which == kFlrWhichHor;  // strips of rows, profiles per column
  for (int32_t k = 0; k < 2; ++k) {
    const ToviRect strip = rows ? ToviRect{box->iLeft, box->iRight, strips[k][0], strips[k][1]}
                                : ToviRect{strips[k][0], strips[k][1], box->iTop, box->iBottom};
    const int32_t rc =
        rows ? toviProjectAtAngle(kFlrPool, image, &strip, 0, mask, kToviCountMaskSet, profiles[k], shifts[k], nullptr,
                                  nullptr, kToviProjectNearVertical)
             : toviProjectAtAngle(kFlrPool, image, &strip, 0, mask, kToviCountMaskSet, nullptr, nullptr, profiles[k],
                                  shifts[k], kToviProjectNearHorizontal);
    if (rc != Tovi_SUCCESS) return Report(error, rc);
  }
  const int32_t n = profiles[0]->iDataNumber;
  if (n != profiles[1]->iDataNumber) return Report(error, kFlrErrMissing);
  const int32_t* a = static_cast<const int32_t*>(profiles[0]->cpBuf);
  const int32_t* b = static_cast<const int32_t*>(profiles[1]->cpBuf);
  if (2 * static_cast<int64_t>(CountZeros(a, n)) < n || 2 * static_cast<int64_t>(CountZeros(b, n)) < n) return 1;
  int32_t largest = 0;
  for (int32_t i = 0; i < n; ++i) largest = std::max({largest, a[i], b[i]});
  // Bins that differ, by at least half the larger maximum; two blank strips do not differ.
  const int64_t half = largest / 2;
  int64_t differing = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(a[i]) - b[i]);
    differing += d != 0 && d >= half;
  }
  return 4 * differing > n ? 1 : 0;
}
