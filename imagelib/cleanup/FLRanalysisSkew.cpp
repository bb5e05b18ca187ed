// Form-lines removal's object skew: the four edges of an object sampled in strips of an inch,
// a robust line fit per strip, and the strips of one edge merged where their angles agree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "FLRanalysis.h"
#include "Toviresources.h"

namespace {

constexpr double kAgreement = 0.5;  // degrees: angles closer than this agree
constexpr int32_t kStrips = 3;

bool Agree(double a, double b) { return std::fabs(a - b) < kAgreement; }

// One strip of an edge: its sample points and, once fitted, its angle.
struct Strip {
  const ToviPoint* points;
  int32_t count;
  double angle;
};

// The angles an edge hands back, at most 12 in all.
struct AngleList {
  double* out;
  int32_t* count;
  void Add(double angle) const {
    if (*count < kFlrObjectAngles) out[(*count)++] = angle;
  }
};

// One least-squares fit of the points, as degrees.
int32_t FitOnce(const ToviPoint* points, int32_t count, int32_t mode, double* angle, int32_t* confidence) {
  double a = 0, b = 0;
  const int32_t rc = toviFitLine(points, count, &a, &b, nullptr, mode, confidence);
  if (rc != Tovi_SUCCESS) return rc;
  return toviSlopeToDegrees(a, b, angle);
}

// The points of the strips fitted together.
int32_t Pool(std::initializer_list<const Strip*> strips, int32_t mode, double* angle, int32_t* confidence) {
  ToviPoint all[kStrips * kFlrEdgePoints];
  int32_t n = 0;
  for (const Strip* s : strips) {
    const int32_t take = std::min(s->count, kStrips * kFlrEdgePoints - n);
    memcpy(all + n, s->points, static_cast<size_t>(std::max(take, 0)) * sizeof(ToviPoint));
    n += std::max(take, 0);
  }
  return flrFitEdgeAngle(all, n, angle, mode, confidence);
}

// Two strips: both angles when they disagree (confidence -1), else their pooled angle twice when
// it agrees with both, or both angles again.
void MergePair(const Strip& x, const Strip& y, int32_t mode, const AngleList& out, int32_t* confidence) {
  if (!Agree(x.angle, y.angle)) {
    out.Add(x.angle);
    out.Add(y.angle);
    if (confidence) *confidence = -1;
    return;
  }
  double p = 0;
  int32_t c = 0;
  const bool pooled = Pool({&x, &y}, mode, &p, &c) == Tovi_SUCCESS;
  if (pooled && confidence) *confidence = c;
  if (pooled && Agree(p, x.angle) && Agree(p, y.angle)) {
    out.Add(p);
    out.Add(p);
  } else {
    out.Add(x.angle);
    out.Add(y.angle);
  }
}

// Three strips that all agree pairwise: the pooled angle for those it agrees with.
void MergeAllAgreeing(const Strip& a, const Strip& b, const Strip& c, int32_t mode, const AngleList& out,
                      int32_t* confidence) {
  double p = 0;
  int32_t conf = 0;
  const bool pooled = Pool({&a, &b, &c}, mode, &p, &conf) == Tovi_SUCCESS;
  if (pooled && confidence) *confidence = conf;
  const bool pa = pooled && Agree(p, a.angle), pb = pooled && Agree(p, b.angle), pc = pooled && Agree(p, c.angle);
  if (pa && pb && pc) {
    out.Add(p), out.Add(p), out.Add(p);
  } else if (pa && pb) {
    out.Add(p), out.Add(p), out.Add(c.angle);
  } else if (pb && pc) {
    out.Add(p), out.Add(p), out.Add(a.angle);
  } else {
    out.Add(a.angle), out.Add(b.angle), out.Add(c.angle);
  }
}

// A pair of agreeing strips and the strip it leaves out.
struct Pairing {
  const Strip* x;
  const Strip* y;
  const Strip* left;
};

// Exactly two pairs agree: each is merged on its own; the more confident one (on a tie the one
// that leaves out the strip with fewer points, then the first) goes out, then the strip it
// leaves out.
void MergeBestPair(const Pairing& first, const Pairing& second, int32_t mode, const AngleList& out) {
  double scratch[2][kFlrObjectAngles];
  int32_t counts[2] = {0, 0}, confidences[2] = {0, 0};
  const Pairing* pairs[2] = {&first, &second};
  for (int32_t k = 0; k < 2; ++k)
    MergePair(*pairs[k]->x, *pairs[k]->y, mode, AngleList{scratch[k], &counts[k]}, &confidences[k]);
  int32_t win = 0;
  if (confidences[1] > confidences[0] ||
      (confidences[1] == confidences[0] && second.left->count < first.left->count))
    win = 1;
  for (int32_t i = 0; i < counts[win]; ++i) out.Add(scratch[win][i]);
  out.Add(pairs[win]->left->angle);
}

void MergeThree(const Strip& a, const Strip& b, const Strip& c, int32_t mode, const AngleList& out,
                int32_t* confidence) {
  const bool ab = Agree(a.angle, b.angle), bc = Agree(b.angle, c.angle), ca = Agree(c.angle, a.angle);
  const int32_t agreeing = ab + bc + ca;
  if (agreeing == 3) {
    MergeAllAgreeing(a, b, c, mode, out, confidence);
  } else if (agreeing == 2) {
    if (ab && bc)
      MergeBestPair({&a, &b, &c}, {&b, &c, &a}, mode, out);
    else if (ca && ab)
      MergeBestPair({&c, &a, &b}, {&a, &b, &c}, mode, out);
    else
      MergeBestPair({&b, &c, &a}, {&c, &a, &b}, mode, out);
  } else {
    out.Add(a.angle), out.Add(b.angle), out.Add(c.angle);
    if (confidence) *confidence = -1;
  }
}

// The columns (or rows) of up to three strips along an edge of the given extent.
int32_t EdgeStrips(int32_t lo, int32_t hi, int32_t extent, int32_t inch, int32_t shortLimit, int32_t strips[][2]) {
  const int64_t l = lo, h = hi, L = inch;
  if (extent > 3 * L) {
    strips[0][0] = lo, strips[0][1] = static_cast<int32_t>(l + L);
    strips[1][0] = static_cast<int32_t>((l + h - L) / 2), strips[1][1] = static_cast<int32_t>((l + h + L) / 2);
    strips[2][0] = static_cast<int32_t>(h - L), strips[2][1] = hi;
    return 3;
  }
  if (extent > 2 * L) {
    strips[0][0] = lo, strips[0][1] = static_cast<int32_t>(l + L);
    strips[1][0] = static_cast<int32_t>(h - L), strips[1][1] = hi;
    return 2;
  }
  if (extent > shortLimit) {
    strips[0][0] = lo, strips[0][1] = hi;
    return 1;
  }
  return 0;
}

// Where one edge is sampled: the rows (horizontal edges) or columns (vertical ones) it is
// scanned over, the side it is scanned from and the fit mode.
struct EdgeScan {
  int32_t from, to;
  int32_t side;
  int32_t mode;
};

// Samples the strips of one edge, fits each, and merges those that have an angle.
void SampleEdge(const uint8_t* data, int32_t bytesPerLine, uint8_t value, const int32_t strips[][2],
                int32_t stripCount, const EdgeScan& edge, const AngleList& out) {
  ToviPoint points[kStrips][kFlrEdgePoints];
  Strip fitted[kStrips];
  int32_t valid = 0;
  const bool horizontal = edge.side == kFlrSideBottom || edge.side == kFlrSideTop;
  for (int32_t j = 0; j < stripCount; ++j) {
    const int32_t x0 = horizontal ? strips[j][0] : edge.from, x1 = horizontal ? strips[j][1] : edge.to;
    const int32_t y0 = horizontal ? edge.from : strips[j][0], y1 = horizontal ? edge.to : strips[j][1];
    int32_t n = 0;
    flrSampleEdgePoints(data, bytesPerLine, x0, x1, y0, y1, value, kFlrEdgePoints, points[valid], &n, edge.side);
    double angle = 0;
    // A strip with fewer than two points has no angle of its own and takes no part in merging.
    if (flrFitEdgeAngle(points[valid], n, &angle, edge.mode, nullptr) != Tovi_SUCCESS) continue;
    fitted[valid] = {points[valid], n, angle};
    ++valid;
  }
  if (valid == 0) return;
  double angles[kStrips] = {fitted[0].angle, valid > 1 ? fitted[1].angle : 0, valid > 2 ? fitted[2].angle : 0};
  flrMergeEdgeAngles(fitted[0].points, fitted[0].count, valid > 1 ? fitted[1].points : nullptr,
                     valid > 1 ? fitted[1].count : 0, valid > 2 ? fitted[2].points : nullptr,
                     valid > 2 ? fitted[2].count : 0, angles, 0, valid - 1, out.out, out.count, edge.mode, nullptr);
}

}  // namespace

int32_t flrFitEdgeAngle(const ToviPoint* points, int32_t count, double* angle, int32_t mode, int32_t* confidence) {
  if (count > kFlrFitMaxPoints) return kFlrErrMissing;
  if (count < 2) return kFlrErrResolution;
  if (!points || !angle || (mode != kToviFitXOnY && mode != kToviFitYOnX)) return kFlrErrMissing;
  if (count < 4) {
    double degrees = 0;
    int32_t c = 0;
    const int32_t rc = FitOnce(points, count, mode, &degrees, &c);
    if (rc != Tovi_SUCCESS) return rc;
    *angle = degrees;
    if (confidence) *confidence = c;
    return Tovi_SUCCESS;
  }
  // Four fits, each without one quarter of the points; the most confident wins, the later one on
  // a tie.
  const int32_t h = count / 2, q = count / 4;
  const int32_t bounds[4][2] = {{0, h - q - 1}, {h - q, h - 1}, {h, h + q - 1}, {h + q, count - 1}};
  ToviPoint rest[kFlrFitMaxPoints];
  double best = 0;
  int32_t bestConfidence = -1;
  for (const auto& quarter : bounds) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
      if (i < quarter[0] || i > quarter[1]) rest[n++] = points[i];
    double degrees = 0;
    int32_t c = 0;
    if (FitOnce(rest, n, mode, &degrees, &c) != Tovi_SUCCESS || c < bestConfidence) continue;
    best = degrees;
    bestConfidence = c;
  }
  if (bestConfidence < 0) return kFlrErrResolution;
  *angle = best;
  if (confidence) *confidence = bestConfidence;
  return Tovi_SUCCESS;
}

int32_t flrMergeEdgeAngles(const ToviPoint* points1, int32_t count1, const ToviPoint* points2, int32_t count2,
                           const ToviPoint* points3, int32_t count3, const double* stripAngles, int32_t first,
                           int32_t last, double* out, int32_t* outCount, int32_t mode, int32_t* confidence) {
  if (last - first > 2) return kFlrErrInvalid;
  if (last < first) return kFlrErrMissing;
  if (first < 0 || last >= kStrips || !stripAngles || !out || !outCount) return kFlrErrMissing;
  const Strip all[kStrips] = {{points1, points1 ? count1 : 0, stripAngles[0]},
                              {points2, points2 ? count2 : 0, stripAngles[1]},
                              {points3, points3 ? count3 : 0, stripAngles[2]}};
  const Strip* s = all + first;
  const AngleList list{out, outCount};
  switch (last - first) {
    case 0: {
      double angle = 0;
      int32_t c = 0;
      if (Pool({&s[0]}, mode, &angle, &c) == Tovi_SUCCESS) {
        list.Add(angle);
        if (confidence) *confidence = c;
      }
      break;
    }
    case 1:
      MergePair(s[0], s[1], mode, list, confidence);
      break;
    default:
      MergeThree(s[0], s[1], s[2], mode, list, confidence);
      break;
  }
  return Tovi_SUCCESS;
}

int32_t flrEstimateObjectSkew(const uint8_t* data, int32_t width, int32_t height, int32_t resolution,
                              const FlrObject* object, uint8_t value, double* angles, int32_t capacityBytes,
                              int32_t* count) {
  if (!count) return kFlrErrMissing;
  *count = 0;
  if (capacityBytes < static_cast<int32_t>(kFlrObjectAngles * sizeof(double))) return kFlrErrBufferSmall;
  if (!data || !object || !angles || width <= 0 || height <= 0) return kFlrErrMissing;
  const ToviRect& box = object->Box.stRect;
  if (box.iLeft < 0 || box.iTop < 0 || box.iLeft > box.iRight || box.iTop > box.iBottom || box.iRight >= width ||
      box.iBottom >= height)
    return kFlrErrMissing;
  const int32_t inch = resolution;
  const int32_t shortLimit = static_cast<int32_t>(4 * resolution / 25.4);
  const AngleList out{angles, count};
  const int64_t reach = inch;
  int32_t strips[kStrips][2];

  // The extents come from the box itself, so that no strip can reach past it.
  int32_t n = EdgeStrips(box.iLeft, box.iRight, box.iRight - box.iLeft + 1, inch, shortLimit, strips);
  const int32_t bottomFrom = static_cast<int32_t>(std::max<int64_t>(box.iTop, box.iBottom - reach));
  const int32_t topTo = static_cast<int32_t>(std::min<int64_t>(box.iBottom, box.iTop + reach));
  SampleEdge(data, width, value, strips, n, {bottomFrom, box.iBottom, kFlrSideBottom, kToviFitYOnX}, out);
  SampleEdge(data, width, value, strips, n, {box.iTop, topTo, kFlrSideTop, kToviFitYOnX}, out);

  n = EdgeStrips(box.iTop, box.iBottom, box.iBottom - box.iTop + 1, inch, shortLimit, strips);
  const int32_t rightFrom = static_cast<int32_t>(std::max<int64_t>(box.iLeft, box.iRight - reach));
  const int32_t leftTo = static_cast<int32_t>(std::min<int64_t>(box.iRight, box.iLeft + reach));
  SampleEdge(data, width, value, strips, n, {rightFrom, box.iRight, kFlrSideRight, kToviFitXOnY}, out);
  SampleEdge(data, width, value, strips, n, {box.iLeft, leftTo, kFlrSideLeft, kToviFitXOnY}, out);
  return Tovi_SUCCESS;
}
