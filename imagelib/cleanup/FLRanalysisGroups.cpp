// Form-lines removal's groups of short lines: the side-by-side test of two pieces, one result per
// group with its direction and box, the search for hatching (a dense stretch of narrow peaks
// across a group's pieces) and the strokes of hatching marked as kept ink again.
#include <algorithm>

#include "FLRanalysis.h"
#include "ToviNumeric.h"
#include "TovilogDebug.h"
#include "ToviimageProcess.h"
#include "Toviresources.h"

namespace {

constexpr int32_t kBoxWideningMm = 16;
constexpr int32_t kSortedAngles = 200;  // a group holds at most 150 pieces
constexpr uint8_t kLineMarks = kFlrMarkKept | kFlrMarkLineKept | kFlrMarkLineRemoved;  // 112
constexpr int32_t kMinHatchRuns = 20;
constexpr int32_t kSeedReach = 2;  // bins a piece's seed may lie outside a stretch
constexpr int32_t kFilterOrder = 6;
constexpr int32_t kFilterKept = 62;

bool Steep(int32_t angle) { return angle >= 45000 && angle <= 134999; }

double Coordinate(const ToviDPoint& p, int32_t axis) { return axis == 1 ? p.dX : p.dY; }
int32_t Coordinate(const ToviPoint& p, int32_t axis) { return axis == 1 ? p.iX : p.iY; }

// One stage of the side-by-side test: P's ends carried along P's perpendicular onto Q's line,
// compared with Q's interval.
bool CarriedOnto(const ToviPoint& p1, const ToviPoint& p2, const ToviPoint& q1, const ToviPoint& q2, int32_t axis) {
  const ToviPoint across{p1.iY - p2.iY, p2.iX - p1.iX};
  ToviDPoint m1{0, 0}, m2{0, 0};  // parallel lines meet at (0, 0)
  if (toviLineIntersection(&p1, &across, &q1, &q2, &m1) != Tovi_SUCCESS) m1 = {0, 0};
  if (toviLineIntersection(&p2, &across, &q1, &q2, &m2) != Tovi_SUCCESS) m2 = {0, 0};
  const double a = Coordinate(m1, axis), b = Coordinate(m2, axis);
  const double u = std::min(a, b), v = std::max(a, b);
  const double qa = Coordinate(q1, axis), qb = Coordinate(q2, axis);
  if (!(u < qb && v > qa)) return false;
  if (!(0.8 * (v - u) <= qb - qa && v - u >= 0.8 * (qb - qa))) return false;
  double allowance = 0;
  if (u < qa && v < qb)
    allowance = 1.25 * (v - qa);
  else if (u > qa && v > qb)
    allowance = 1.25 * (qb - u);
  return !(qb - qa > allowance || v - u > allowance);
}

// Widens the box [l, r] x [t, b] by a point.
void Widen(FlrGroupResult* result, const ToviPoint& p) {
  if (p.iX < result->Left)
    result->Left = p.iX;
  else if (p.iX > result->Right)
    result->Right = p.iX;
  if (p.iY < result->Top)
    result->Top = p.iY;
  else if (p.iY > result->Bottom)
    result->Bottom = p.iY;
}

// Fills one result from a group: the direction across its pieces, their copies and the box.
void DescribeGroup(const ToviImage* image, const FlrLineGroup* group, FlrGroupResult* result) {
  int32_t angles[kSortedAngles];
  int32_t n = 0;
  for (const FlrLineNode* node = group->Lines.Head; node && n < kSortedAngles; node = node->Next)
    angles[n++] = node->Angle;
  StableSort(angles, static_cast<size_t>(n), sizeof(int32_t), CompareIntAscending);
  result->Angle = flrFoldAngle(static_cast<int32_t>((static_cast<int64_t>(angles[n / 2]) + 450000) % 180000));

  const int32_t xres = image->usXRes;
  const FlrLineNode* head = group->Lines.Head;
  ToviPoint start{head->Left, head->Top}, moved{0, 0};
  toviOffsetPoint(&start, &moved, kBoxWideningMm, result->Angle, xres);
  result->Left = result->Right = moved.iX;
  result->Top = result->Bottom = moved.iY;
  int32_t k = 0;
  for (const FlrLineNode* node = head; node && k < result->LineCount; node = node->Next, ++k) {
    result->Lines[k] = *node;
    const ToviPoint corners[4] = {
        {node->Left, node->Top}, {node->Right, node->Top}, {node->Left, node->Bottom}, {node->Right, node->Bottom}};
    for (const ToviPoint& corner : corners)
      for (int32_t angle : {result->Angle, result->Angle + 180000}) {
        toviOffsetPoint(&corner, &moved, kBoxWideningMm, angle, xres);
        Widen(result, moved);
      }
  }
  result->Left = std::max(result->Left, 0);
  result->Top = std::max(result->Top, 0);
  result->Right = std::min(result->Right, image->iWidth - 1);
  result->Bottom = std::min(result->Bottom, image->iHeight - 1);
}

// The dense-run search's current stretch, and the one node it writes.
class DenseStretch {
 public:
  DenseStretch(FlrRangeList* ranges, int32_t minCount) : ranges_(ranges), minCount_(minCount) {}

  int32_t Add(int32_t first, int32_t last, int32_t maxGap) {
    if (open_ && static_cast<int64_t>(first) - end_ <= maxGap) {
      end_ = last;
      return ++count_ >= minCount_ ? Write() : Tovi_SUCCESS;
    }
    const int32_t rc = Close();
    open_ = true;
    start_ = first;
    end_ = last;
    count_ = 1;
    return rc;
  }
  // Ends the stretch, writing it when it holds enough runs.
  int32_t Close() {
    const bool write = open_ && count_ >= minCount_;
    open_ = false;
    return write ? Write() : Tovi_SUCCESS;
  }

 private:
  // The first qualifying stretch of the call appends the node with its start; every one moves
  // its end.
  int32_t Write() {
    if (!node_) {
      int32_t error = Tovi_SUCCESS;
      node_ = flrAppendRange(ranges_, kFlrGrowByBlock, 0, &error);
      if (!node_) return error;
      node_->Start = start_;
    }
    node_->End = end_;
    return Tovi_SUCCESS;
  }

  FlrRangeList* ranges_;
  int32_t minCount_;
  FlrRange* node_ = nullptr;
  bool open_ = false;
  int32_t start_ = 0, end_ = 0, count_ = 0;
};

// The profile bin of a piece's seed in its result's projection; false outside the shift list.
bool SeedBin(const FlrGroupResult* r, const FlrLineRecord& line, int64_t* bin) {
  const int64_t dx = static_cast<int64_t>(line.SeedX) - r->Left, dy = static_cast<int64_t>(line.SeedY) - r->Top;
  const bool steep = Steep(r->Angle);
  const int64_t index = steep ? dx : dy;
  const int32_t* shift = static_cast<const int32_t*>(r->Shift.cpBuf);
  const int64_t count = flrBufCount(&r->Shift, 4);
  if (index < 0 || index >= count) return false;
  *bin = (steep ? dy : dx) + shift[index];
  return true;
}

bool NearRange(const FlrRangeList& ranges, int64_t bin) {
  for (const FlrRange* range = ranges.Head; range; range = range->Next)
    if (bin >= static_cast<int64_t>(range->Start) - kSeedReach && bin <= static_cast<int64_t>(range->End) + kSeedReach)
      return true;
  return false;
}

}  // namespace

int32_t flrLinesSideBySide(const ToviPoint* p1, const ToviPoint* p2, const ToviPoint* q1, const ToviPoint* q2,
                           int32_t axisP, int32_t axisQ, int32_t* error) {
  if (error) *error = Tovi_SUCCESS;
  if ((axisP != 1 && axisP != 2) || (axisQ != 1 && axisQ != 2)) {
    if (error) *error = kFlrErrInvalid;
    return 0;
  }
  if (!p1 || !p2 || !q1 || !q2) return 0;
  return CarriedOnto(*p1, *p2, *q1, *q2, axisQ) && CarriedOnto(*q1, *q2, *p1, *p2, axisP) ? 1 : 0;
}

int32_t flrBuildGroupResults(ToviImage* image, FlrLineGroup* firstGroup, FlrGroupResultList* results) {
  if (!image || !results) return kFlrErrMissing;
  for (FlrLineGroup* group = firstGroup; group; group = group->Next) {
    if (group->Lines.Count <= 0 || !group->Lines.Head) continue;
    FlrGroupResult* result = flrAppendGroupResult(results);
    if (!result || !flrResizeGroupResultLines(result, group->Lines.Count, results->Tag, results->Mode))
      return kFlrErrMemory;
    DescribeGroup(image, group, result);
  }
  return Tovi_SUCCESS;
}

int32_t flrFindDenseRunRange(const ToviBuf* profile, int32_t minRun, int32_t maxRun, int32_t maxGap,
                             int32_t minCount, FlrRangeList* ranges) {
  if (!profile || !ranges) return kFlrErrMissing;
  const int32_t* bins = static_cast<const int32_t*>(profile->cpBuf);
  const int32_t n = flrBufCount(profile, 4);
  int64_t sum = 0, positive = 0;
  for (int32_t i = 0; i < n; ++i)
    if (bins[i] > 0) sum += bins[i], ++positive;
  if (positive == 0) return Tovi_SUCCESS;
  const int64_t threshold = 2 * sum / (5 * positive);  // two fifths of the mean positive value
  DenseStretch stretch(ranges, minCount);
  for (int32_t i = 0; i < n;) {
    if (bins[i] < threshold) {
      ++i;
      continue;
    }
    const int32_t first = i;
    while (i < n && bins[i] >= threshold) ++i;
    const int32_t length = i - first;
    int32_t rc = Tovi_SUCCESS;
    if (length > maxRun)
      rc = stretch.Close();  // a wide run ends the stretch
    else if (length >= minRun)
      rc = stretch.Add(first, i - 1, maxGap);
    if (rc != Tovi_SUCCESS) return rc;
  }
  return Tovi_SUCCESS;
}

int32_t flrFindGroupHatching(ToviImage* image, FlrGroupResultList* results) {
  if (!image || !results) return kFlrErrMissing;
  const ToviTag tag = ToviTagOf(&flrFindGroupHatching);
  ToviBuf profile{};
  profile.pMemTag = tag;
  profile.iMemMode = kToviMemPool;
  const int32_t xres = image->usXRes;
  for (FlrGroupResult* r = results->Head; r; r = r->Next) {
    const ToviRect box{r->Left, r->Right, r->Top, r->Bottom};
    // Across the pieces: a steep direction projects along rows with a shift per column.
    const int32_t rc =
        Steep(r->Angle) ? toviProjectAtAngle(kFlrPool, image, &box, r->Angle, kLineMarks, kToviCountMaskSet, nullptr,
                                             nullptr, &profile, &r->Shift, kToviProjectNearHorizontal)
                        : toviProjectAtAngle(kFlrPool, image, &box, r->Angle, kLineMarks, kToviCountMaskSet, &profile,
                                             &r->Shift, nullptr, nullptr, kToviProjectNearVertical);
    if (rc != Tovi_SUCCESS) return toviPoolFreeAndReturn(kFlrPool, rc, tag);
    toviFourierFilter(kFlrPool, &profile, kFilterOrder, kFilterKept, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int32_t runs = flrFindDenseRunRange(&profile, xres / 254, xres * 15 / 254, xres * 15 / 254, kMinHatchRuns,
                                              &r->Ranges);
    if (runs != Tovi_SUCCESS) return toviPoolFreeAndReturn(kFlrPool, runs, tag);
  }
  return toviPoolFreeAndReturn(kFlrPool, Tovi_SUCCESS, tag);
}

int32_t flrRestoreHatchStrokes(ToviImage* image, FlrGroupResultList* results) {
  if (!image || !results) return kFlrErrMissing;
  const ToviTag tag = ToviTagOf(&flrRestoreHatchStrokes);
  FlrWorkBufs bufs{};
  flrInitWorkBufs(&bufs, tag, kToviMemPool);
  for (const FlrGroupResult* r = results->Head; r; r = r->Next) {
    if (!r->Ranges.Head || r->LineCount < 1 || !r->Lines) continue;
    for (int32_t k = 0; k < r->LineCount; ++k) {
      const FlrLineRecord& line = r->Lines[k];
      int64_t bin = 0;
      if (line.ChangedCount == 0 || !SeedBin(r, line, &bin) || !NearRange(r->Ranges, bin)) continue;
      // The stroke's line marks to 1, then those 1s to kept ink; a seed without a line mark
      // changes nothing.
      ToviComponent component;
      int32_t rc = toviFillComponentBits(kFlrPool, image, line.SeedX, line.SeedY, kLineMarks, kFlrMarkObject,
                                         &component, &bufs.Bufs[0], &bufs.Bufs[1]);
      if (rc == Tovi_SUCCESS)
        rc = toviFillComponentBits(kFlrPool, image, line.SeedX, line.SeedY, kFlrMarkObject, kFlrMarkKept,
                                   &component, &bufs.Bufs[0], &bufs.Bufs[1]);
      if (rc == kFlrErrMemory) return toviPoolFreeAndReturn(kFlrPool, rc, tag);
    }
  }
  return toviPoolFreeAndReturn(kFlrPool, Tovi_SUCCESS, tag);
}
