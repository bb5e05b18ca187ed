// Form-lines removal's profiles and candidate-line maps: the runs of a map, full lines, gaps and
// spans, the run and gap figures, the dense-stack and long-stretch tests of candidate lines, the
// concentration of a profile, and the clustering of an object's edge angles.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FLRanalysis.h"
#include "Public.h"
#include "ToviNumeric.h"

namespace {

// The elements a buffer holds, read as T: a candidate map's bytes or a profile's counts.
template <typename T>
struct BufView {
  const T* bins;
  int32_t n;
  explicit BufView(const ToviBuf* buffer)
      : bins(buffer ? static_cast<const T*>(buffer->cpBuf) : nullptr),
        n(flrBufCount(buffer, static_cast<int32_t>(sizeof(T)))) {}
  bool On(int32_t i) const { return bins[i] != 0; }
  // Bins past the data read 0.
  T At(int32_t i) const { return i >= 0 && i < n ? bins[i] : 0; }
};
using MapView = BufView<uint8_t>;
using ProfileView = BufView<int32_t>;

// The bin after the run of non-zero bins that starts at i.
int32_t RunEnd(const MapView& m, int32_t i) {
  while (i < m.n && m.On(i)) ++i;
  return i;
}

// A bin of 1 whose profile value reaches full.
bool FullBin(const MapView& m, const ProfileView& p, int32_t i, int64_t full) {
  return m.bins[i] == 1 && p.At(i) >= full;
}

// The largest gap between the runs around the one run at [first, last], walking backwards over
// the earlier runs and then forwards over the later ones until runs runs (that one included)
// have been passed.
int32_t LargestGapAround(const MapView& m, int32_t first, int32_t last, int32_t runs) {
  int32_t passed = 1, largest = 0;
  // Backwards: zeros down to the end of the run before, then over that run.
  for (int32_t i = first - 1; i >= 0 && passed < runs;) {
    int32_t gapEnd = i;
    while (i >= 0 && !m.On(i)) --i;
    if (i < 0) break;  // the zeros before the first run are no gap
    largest = std::max(largest, gapEnd - i);
    ++passed;
    while (i >= 0 && m.On(i)) --i;
  }
  for (int32_t i = last + 1; i < m.n && passed < runs;) {
    int32_t gapStart = i;
    while (i < m.n && !m.On(i)) ++i;
    if (i >= m.n) break;  // nor are those after the last
    largest = std::max(largest, i - gapStart);
    ++passed;
    i = RunEnd(m, i);
  }
  return largest;
}

// The largest stretch from the end of a full run to the start of the next run that holds a full
// bin, from the first full bin on, until fullRuns full runs have been met.
int32_t LargestStretchBetweenFull(const MapView& m, const ProfileView& p, int64_t full, int32_t firstFull,
                                  int32_t fullRuns) {
  int32_t met = 1, largest = 0;
  int32_t i = RunEnd(m, firstFull);
  int32_t stretchStart = i;
  while (i < m.n && met < fullRuns) {
    if (!m.On(i)) {
      ++i;
      continue;
    }
    const int32_t runStart = i;
    const int32_t runEnd = RunEnd(m, i);
    bool holdsFull = false;
    for (int32_t j = runStart; j < runEnd && !holdsFull; ++j) holdsFull = FullBin(m, p, j, full);
    if (holdsFull) {
      largest = std::max(largest, runStart - stretchStart);
      ++met;
      stretchStart = runEnd;
    }
    i = runEnd;
  }
  return largest;
}

void Tally(FlrMinMeanMax* figures, int64_t* sum, int32_t length) {
  *sum += length;
  figures->Min = std::min(figures->Min, length);
  figures->Max = std::max(figures->Max, length);
}

}  // namespace

bool flrWhichSet(FlrObject* o, int32_t which, FlrWhichSet* set) {
  if (!o || !set) return false;
  if (which == kFlrWhichHor) {
    *set = {&o->ProfileHor, &o->SmoothHor, &o->ShiftHor, &o->CandidateMapHor,
            &o->iNumOfCandidateLines_ProjectToHorAxis, &o->NumOfFullLinesHor, &o->MaxGapHor, &o->MinGapHor,
            &o->SpanHor, &o->SpanVer};
    return true;
  }
  if (which == kFlrWhichVer) {
    *set = {&o->ProfileVer, &o->SmoothVer, &o->ShiftVer, &o->CandidateMapVer,
            &o->iNumOfCandidateLines_ProjectToVerAxis, &o->NumOfFullLinesVer, &o->MaxGapVer, &o->MinGapVer,
            &o->SpanVer, &o->SpanHor};
    return true;
  }
  return false;
}

int32_t flrNextCandidateRun(FlrObject* object, int32_t from, int32_t* first, int32_t* last, int32_t which) {
  FlrWhichSet set;
  if (!first || !last || !flrWhichSet(object, which, &set)) return kFlrErrMissing;
  *first = *last = -1;
  const MapView m(set.CandidateMap);
  int32_t i = std::max(from, 0);
  while (i < m.n && m.bins[i] != 1) ++i;
  if (i >= m.n) return Tovi_SUCCESS;
  *first = i;
  while (i + 1 < m.n && m.bins[i + 1] == 1) ++i;
  *last = i;
  return Tovi_SUCCESS;
}

int32_t flrCountCandidateRuns(FlrObject* object, int32_t which) {
  FlrWhichSet set;
  if (!flrWhichSet(object, which, &set)) return kFlrErrMissing;
  const MapView m(set.CandidateMap);
  // A full line is measured on the raw counts, which a line across the object fills up to the
  // other span; the filtered profile has its mean taken away.
  const ProfileView p(set.Profile);
  const int64_t full = static_cast<int64_t>(*set.OtherSpan) * 9 / 10;
  int32_t runs = 0, fullRuns = 0;
  for (int32_t i = 0; i < m.n;) {
    if (m.bins[i] != 1) {
      ++i;
      continue;
    }
    ++runs;
    int32_t peak = p.At(i);
    const int32_t end = RunEnd(m, i);
    for (int32_t j = i + 1; j < end; ++j) peak = std::max(peak, p.At(j));
    if (end < m.n && peak >= full) ++fullRuns;
    i = end + 1;
  }
  *set.CandidateCount = runs;
  *set.FullCount = fullRuns;
  return Tovi_SUCCESS;
}

int32_t flrMeasureCandidateGaps(FlrObject* object, int32_t which) {
  FlrWhichSet set;
  if (!flrWhichSet(object, which, &set)) return kFlrErrMissing;
  const MapView m(set.CandidateMap);
  int32_t largest = 0, smallest = 0;
  int32_t i = 0;
  while (i < m.n && !m.On(i)) ++i;
  while (i < m.n) {
    i = RunEnd(m, i);
    if (i >= m.n) break;
    const int32_t gapStart = i;
    while (i < m.n && !m.On(i)) ++i;
    const int32_t gap = i - gapStart;
    largest = std::max(largest, gap);
    if (smallest == 0 || gap < smallest) smallest = gap;
  }
  *set.MaxGap = largest;
  *set.MinGap = smallest;
  return Tovi_SUCCESS;
}

int32_t flrMeasureSpan(FlrObject* object, int32_t which, int32_t angle) {
  FlrWhichSet set;
  if (!flrWhichSet(object, which, &set)) return kFlrErrMissing;
  int32_t a = angle % 90000;
  if (a > 45000) a = 90000 - a;
  const ProfileView p(set.Profile);
  int32_t i = 0;
  while (i < p.n && p.bins[i] == 0) ++i;
  int64_t length = 0;
  if (i < p.n) {
    length = 1;
    for (++i; i < p.n; ++i) {
      if (p.bins[i] != 0) {
        ++length;
      } else if (i + 1 < p.n && p.bins[i + 1] != 0) {
        length += 2;  // a single empty bin is bridged
        ++i;
      } else {
        break;
      }
    }
  }
  const double span = static_cast<double>(length) / CosDeg(a / 1000.0) + 0.5;
  *set.Span = length == 0 ? 0 : static_cast<int32_t>(span);
  return *set.Span;
}

int32_t flrCopyProfile(FlrObject* object, int32_t which) {
  FlrWhichSet set;
  if (!flrWhichSet(object, which, &set)) return kFlrErrMissing;
  const ProfileView p(set.Profile);
  const int32_t rc = flrReserveBuffer(set.Smooth, static_cast<int64_t>(p.n) * 4);
  if (rc != kFlrOk) return rc;
  if (p.n > 0) memcpy(set.Smooth->cpBuf, p.bins, static_cast<size_t>(p.n) * 4);
  set.Smooth->iDataNumber = p.n;
  return Tovi_SUCCESS;
}

int32_t flrClearCandidateStretch(ToviBuf* map, int32_t from, int32_t to, uint8_t value) {
  if (!map) return kFlrErrMissing;
  // A map whose count is 0 is bounded by its capacity instead, so that nothing is written past it.
  const int32_t count = map->iDataNumber;
  const bool inside = count == 0 ? to < map->iBufSize : to < count && to < map->iBufSize;
  if (from > to || !map->cpBuf || from < 0 || !inside) {
    LogMessage(1, "", "",
               "\n[%s:%d]\n tovi_sp_BitmapOfCandidateLinePixLocation->tovi_s_Buf.cpBuf = %d\n iStartIndex = %d\n, "
               "iEndIndex = %d\n tovi_sp_BitmapOfCandidateLinePixLocation->tovi_s_Buf.iDataNumber = %d\n ",
               __FILE_NAME__, __LINE__, static_cast<int>(reinterpret_cast<uintptr_t>(map->cpBuf)), from, to, count);
    return kFlrErrInvalid;
  }
  memset(static_cast<uint8_t*>(map->cpBuf) + from, value, static_cast<size_t>(to - from + 1));
  return Tovi_SUCCESS;
}

int32_t flrRunGapStatistics(const ToviBuf* map, FlrMinMeanMax* runs, FlrMinMeanMax* gaps) {
  if (!map || !runs || !gaps) return kFlrErrMissing;
  const MapView m(map);
  runs->Min = gaps->Min = m.n + 1;
  runs->Mean = runs->Max = gaps->Mean = gaps->Max = 0;
  int64_t runSum = 0, gapSum = 0;
  int32_t runCount = 0, trail = 0;
  int32_t i = 0;
  while (i < m.n && !m.On(i)) ++i;
  const int32_t lead = i;
  while (i < m.n) {
    const int32_t runStart = i;
    i = RunEnd(m, i);
    Tally(runs, &runSum, i - runStart);
    ++runCount;
    const int32_t gapStart = i;
    while (i < m.n && !m.On(i)) ++i;
    if (i >= m.n)
      trail = i - gapStart;  // a gap that reaches the last bin
    else
      Tally(gaps, &gapSum, i - gapStart);
  }
  if (runCount > 0) runs->Mean = static_cast<int32_t>((runSum + runCount / 2) / runCount);
  if (runCount > 2) {
    gaps->Mean = static_cast<int32_t>((gapSum + (runCount - 1) / 2) / (runCount - 1));
  } else if (runCount == 2) {
    int64_t unused = 0;
    Tally(gaps, &unused, lead);
    Tally(gaps, &unused, trail);
    gaps->Mean = static_cast<int32_t>(gapSum + lead + trail);
  }
  return Tovi_SUCCESS;
}

int32_t flrIsDenseLineStack(FlrObject* object, const FlrParams* params) {
  if (!object || !params) return 0;
  FlrWhichSet set;
  flrWhichSet(object, object->SpanHor < object->SpanVer ? kFlrWhichHor : kFlrWhichVer, &set);
  const int64_t full = static_cast<int64_t>(*set.OtherSpan) * 9 / 10;
  const int64_t shortSpan = *set.Span;
  const int32_t fullRuns = *set.FullCount, allRuns = *set.CandidateCount;
  if (fullRuns <= 0) return 0;
  FlrMinMeanMax runs, gaps;
  flrRunGapStatistics(set.CandidateMap, &runs, &gaps);
  if (static_cast<int64_t>(fullRuns) + 4 < allRuns || 12 * static_cast<int64_t>(runs.Max) < shortSpan) return 0;

  const MapView m(set.CandidateMap);
  const ProfileView p(set.Profile);
  int32_t firstFull = 0;
  while (firstFull < m.n && !FullBin(m, p, firstFull, full)) ++firstFull;
  if (firstFull >= m.n) return 0;
  if (fullRuns == 1) {
    int32_t first = firstFull, last = RunEnd(m, firstFull) - 1;
    while (first > 0 && m.On(first - 1)) --first;
    return LargestGapAround(m, first, last, allRuns) < params->SpacingTolerance ? 1 : 0;
  }
  const int64_t d = LargestStretchBetweenFull(m, p, full, firstFull, fullRuns);
  return d < params->SpacingTolerance && shortSpan < 10 * d ? 1 : 0;
}

int32_t flrBandHasLongStretches(const ToviImage* image, const FlrObject* object, const int32_t* band, int32_t angle,
                                uint8_t mask, const ToviBuf* shifts, int32_t which, const FlrParams* params) {
  if (!image || !image->ucpData || !object || !band || !shifts || !params) return 0;
  if (!(which & 1) && !(which & 2)) return 0;
  const bool rows = (which & 1) != 0;  // which 1: the band's lines are rows of the box
  const ProfileView shift(shifts);
  const int64_t d = flrProjectLengthOnAxis(params->DefaultMinLineLength, angle);
  const ToviRect& box = object->Box.stRect;
  const int32_t n = shift.n;
  const int32_t across = rows ? image->iWidth : image->iHeight;
  const int32_t lines = rows ? image->iHeight : image->iWidth;
  const int64_t origin = rows ? box.iLeft : box.iTop;
  auto occupied = [&](int32_t i) {
    const int64_t line = static_cast<int64_t>(rows ? box.iTop : box.iLeft) + i;
    if (line < 0 || line >= lines) return false;
    const int64_t lo = std::max<int64_t>(origin + band[0] - shift.bins[i], 0);
    const int64_t hi = std::min<int64_t>(origin + band[1] - shift.bins[i], across - 1);
    for (int64_t a = lo; a <= hi; ++a) {
      const int64_t x = rows ? a : line, y = rows ? line : a;
      if (image->ucpData[static_cast<size_t>(y) * image->iBytesPerLine + static_cast<size_t>(x)] & mask) return true;
    }
    return false;
  };
  int64_t total = 0;
  int32_t start = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (occupied(i)) {
      if (start < 0) start = i;
    } else if (start >= 0) {
      if (i - start > d) total += i - start;
      start = -1;
    }
  }
  if (start >= 0 && n - start > d) total += n - start;
  return 8 * total > n ? 1 : 0;
}

int32_t flrHasConcentratedWindow(const ToviBuf* profile, int32_t window) {
  if (!profile) return 0;
  const ProfileView p(profile);
  if (window >= p.n) return 1;
  int64_t sum = 0;
  for (int32_t i = 0; i < p.n; ++i) sum += p.bins[i];
  const int64_t target = static_cast<int64_t>(static_cast<double>(sum) * 0.95 + 0.5);
  if (window < 1) return target <= 0 ? 1 : 0;  // an empty window holds nothing
  int64_t inWindow = 0;
  for (int32_t i = 0; i < window; ++i) inWindow += p.bins[i];
  for (int32_t start = 0;; ++start) {
    if (inWindow >= target) return 1;
    if (start + window >= p.n) return 0;
    inWindow += static_cast<int64_t>(p.bins[start + window]) - p.bins[start];
  }
}

namespace {

// The distance of two angles modulo 90 degrees: angles a right angle apart count as equal.
int32_t AngleDistance(int32_t a, int32_t b) {
  const int32_t d = static_cast<int32_t>(std::llabs(static_cast<int64_t>(a) - b) % 90000);
  return d > 45000 ? 90000 - d : d;
}

}  // namespace

int32_t flrClusterAngles(const double* angles, int32_t count, int32_t* out, int32_t* outCount) {
  if (!out || !outCount || (count > 0 && !angles)) return kFlrErrMissing;
  if (count < 1) {
    out[0] = 0;
    *outCount = 1;
    return Tovi_SUCCESS;
  }
  FlrAngleCluster clusters[kFlrObjectAngles];
  int32_t distinct = 0;
  for (int32_t i = 0; i < std::min(count, kFlrObjectAngles); ++i) {
    const int32_t angle = static_cast<int32_t>(angles[i] * 1000 + 0.5);
    FlrAngleCluster* same = nullptr;
    for (int32_t k = 0; k < distinct && !same; ++k)
      if (clusters[k].Angle == angle) same = &clusters[k];
    if (same)
      ++same->Count;
    else
      clusters[distinct++] = {angle, 1, 0, 0};
  }
  for (int32_t k = 0; k < distinct; ++k) {
    int64_t sum = 0;
    int32_t largest = 0;
    for (int32_t j = 0; j < distinct; ++j) {
      if (j == k) continue;
      const int32_t d = AngleDistance(clusters[k].Angle, clusters[j].Angle);
      sum += d;
      largest = std::max(largest, d);
    }
    clusters[k].Spread = static_cast<int32_t>(sum - largest);
    clusters[k].LargestDistance = largest;
  }
  StableSort(clusters, static_cast<size_t>(distinct), sizeof(FlrAngleCluster), flrCompareAngleClusters);
  for (int32_t k = 0; k < distinct; ++k) out[k] = clusters[k].Angle;
  *outCount = distinct;
  return Tovi_SUCCESS;
}

int flrCompareAngleClusters(const void* a, const void* b) {
  const FlrAngleCluster* x = static_cast<const FlrAngleCluster*>(a);
  const FlrAngleCluster* y = static_cast<const FlrAngleCluster*>(b);
  if (x->Count != y->Count) return x->Count > y->Count ? -1 : 1;
  if (x->Spread != y->Spread) return x->Spread < y->Spread ? -1 : 1;
  if (x->LargestDistance != y->LargestDistance) return x->LargestDistance > y->LargestDistance ? -1 : 1;
  return 0;
}
