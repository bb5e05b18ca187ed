// Form-lines removal's line tracing: the runs of a line position by position across a band of
// the object's projection, the segments of equal width with their edge fits, and the
// overwriting of the segments the classifier decided, band by band.
#include <algorithm>
#include <cstring>

#include "FLRanalysis.h"
#include "Public.h"
#include "Toviresources.h"
#include "TovilogDebug.h"

namespace {

constexpr int32_t kRunCap = 80;               // a run is followed at most this far, and counts up to it
constexpr uint8_t kFittedClasses = 0x3C;      // positions of classes 4, 8, 16 and 32 give edge points
constexpr uint8_t kSideContactMask = kFlrMaskLinePixels;
constexpr int32_t kWindowSamples = 24;
constexpr int32_t kMaxWindows = 4;
constexpr int32_t kStraightConfidence = 79;   // every window above it ...
constexpr int32_t kStraightMean = 85;         // ... and at least this on average

// The image along a direction: positions along the line, coordinates across it.
struct LineAxis {
  const ToviImage* image;
  bool horizontal;  // direction 1: positions are columns, runs go down the rows
  int64_t Positions() const { return horizontal ? image->iWidth : image->iHeight; }
  int64_t Across() const { return horizontal ? image->iHeight : image->iWidth; }
  uint8_t& At(int64_t position, int64_t across) const {
    const int64_t x = horizontal ? position : across, y = horizontal ? across : position;
    return image->ucpData[static_cast<size_t>(y) * static_cast<size_t>(image->iBytesPerLine) + static_cast<size_t>(x)];
  }
};

bool Usable(const ToviImage* image) {
  return image && image->ucpData && image->iWidth > 0 && image->iHeight > 0 && image->iBytesPerLine >= image->iWidth;
}

bool ValidDirection(int32_t direction) { return direction == kFlrDirHorizontal || direction == kFlrDirVertical; }

// Grows the trace's per-position arrays to hold length positions; false without memory (the
// arrays that grew stay, the capacity as it was).
bool ReservePositions(FlrLineTrace* trace, int32_t length) {
  if (trace->Capacity >= length && trace->Marks && trace->Starts && trace->Ends) return true;
  if (length > INT32_MAX / 4) return false;
  const uint32_t n = static_cast<uint32_t>(length);
  void* marks = toviPoolAlloc(kFlrPool, trace->Marks, n, 0, trace->Tag);
  if (marks) trace->Marks = static_cast<uint8_t*>(marks);
  void* starts = marks ? toviPoolAlloc(kFlrPool, trace->Starts, 4 * n, 0, trace->Tag) : nullptr;
  if (starts) trace->Starts = static_cast<int32_t*>(starts);
  void* ends = starts ? toviPoolAlloc(kFlrPool, trace->Ends, 4 * n, 0, trace->Tag) : nullptr;
  if (!ends) return false;
  trace->Ends = static_cast<int32_t*>(ends);
  trace->Capacity = length;
  return true;
}

// One position's measurement: its first row, the pixels of its runs counted, and whether a
// second run lies in the band.
struct PositionRuns {
  int64_t start = -1;
  int64_t count = 0;
  bool second = false;
};

// Walks the band [a, b] across position p: the first run is followed up to 80 rows above its
// first pixel, every later run adds to the count, and a run reaching the band's end is followed
// past it up to a count of 80.
PositionRuns WalkPosition(const LineAxis& axis, int64_t p, int64_t a, int64_t b, uint8_t value) {
  PositionRuns r;
  const int64_t lastAcross = axis.Across() - 1;
  for (int64_t y = a; y <= b;) {
    if (axis.At(p, y) != value) {
      ++y;
      continue;
    }
    if (r.count == 0) {
      r.start = y;
      r.count = 1;
      const int64_t top = std::max<int64_t>(0, y - kRunCap);
      while (r.start - 1 >= top && axis.At(p, r.start - 1) == value) --r.start, ++r.count;
    } else {
      r.second = true;
      ++r.count;
    }
    if (r.count > kRunCap - 1) break;
    for (++y; y <= b && axis.At(p, y) == value; ++y) ++r.count;
    if (y > b) {
      // The run reaches the band's end: it goes on below the band as far as the cap allows.
      for (int64_t below = b + 1; below <= lastAcross && r.count < kRunCap && axis.At(p, below) == value; ++below)
        ++r.count;
      break;
    }
  }
  return r;
}

// The points of one edge (run starts or run ends) at the given positions of a segment, x the
// position within it; only positions of the fitted classes when marks are given.
int32_t EdgePoints(const int32_t* edge, const uint8_t* marks, const int32_t* positions, int32_t n, ToviPoint* out) {
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = positions[k];
    if (marks && !(marks[i] & kFittedClasses)) continue;
    out[count++] = {i, edge[i]};
  }
  return count;
}

// A fit of row on position: the angle in 1/1000 degree, truncated, and the confidence; the
// too-short angle and 0 when there are fewer than two points.
void FitEdge(const ToviPoint* points, int32_t count, int32_t* angle, int32_t* confidence) {
  double a = 0, b = 0, degrees = 0;
  int32_t c = 0;
  if (toviFitLine(points, count, &a, &b, nullptr, kToviFitYOnX, &c) != Tovi_SUCCESS ||
      toviSlopeToDegrees(a, b, &degrees) != Tovi_SUCCESS) {
    *angle = kFlrNoEdgeAngle;
    *confidence = 0;
    return;
  }
  *angle = static_cast<int32_t>(degrees * 1000);
  *confidence = c;
}

// The windows of a segment of n positions: c (or 4) windows whose starts step by 1 (or c / 4),
// with 24 samples each.
struct Windows {
  int32_t count = 0;
  int32_t positions[kMaxWindows][kWindowSamples];
};

// Samples spread over the segment (flrFitSegmentEdges) or every c-th position
// (flrSegmentEdgesStraight) from each window's start.
Windows MakeWindows(int32_t n, int32_t c, bool spread) {
  Windows w;
  w.count = c > 3 ? kMaxWindows : c;
  const int32_t step = c > 3 ? c / 4 : 1;
  const int32_t s = (n - 4) / c - 1;
  for (int32_t k = 0; k < w.count; ++k) {
    const int32_t start = 2 + k * step;
    for (int32_t j = 0; j < kWindowSamples; ++j)
      w.positions[k][j] = spread ? start + (11 + j * s) / 23 * c : start + j * c;
  }
  return w;
}

// The positions 2 to n - 3 of a segment.
int32_t InnerPositions(int32_t n, int32_t* positions) {
  int32_t count = 0;
  for (int32_t i = 2; i <= n - 3; ++i) positions[count++] = i;
  return count;
}

// The overwrite of one decided segment's positions.
void WriteSegment(const LineAxis& axis, FlrObject* object, const FlrLineTrace* trace, const FlrLineSegment* s,
                  uint8_t value, uint8_t lineValue) {
  for (int64_t p = s->First; p <= s->Last; ++p) {
    const int64_t i = p - trace->First;
    if (i < 0 || i >= trace->Length || p < 0 || p >= axis.Positions()) continue;
    const int64_t start = std::max<int64_t>(trace->Starts[i], 0);
    const int64_t end = std::min<int64_t>(trace->Ends[i], axis.Across() - 1);
    if (trace->Starts[i] < 0 || end < start) continue;
    if (trace->Marks[i] & kFlrMarkSecondRun) {
      // Two runs in the band: the whole range goes, what lies between them included.
      for (int64_t a = start; a <= end; ++a) axis.At(p, a) = value;
      object->ChangedCount += static_cast<int32_t>(end - start + 1);
      continue;
    }
    for (int64_t a = start; a <= end; ++a) {
      uint8_t& pixel = axis.At(p, a);
      if (pixel != lineValue) continue;
      pixel = value;
      ++object->ChangedCount;
    }
  }
}

// One band through measuring, width ranges, width classes and tracing.
int32_t EraseBand(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, FlrParams* params,
                  const FlrLineOptions* options, uint8_t lineValue, int32_t first, int32_t last, int32_t direction) {
  const int32_t rc = flrMeasureLineRuns(image, object, trace, params, first, last, lineValue, direction);
  if (rc != Tovi_SUCCESS) return rc;
  if (flrEstimateLineWidths(image->usXRes, trace, params) != Tovi_SUCCESS)
    return Tovi_SUCCESS;
  flrMarkWidthClasses(object, trace, params, direction);
  flrTraceAndEraseLine(image, object, trace, params, options, lineValue, direction);
  return Tovi_SUCCESS;
}

}  // namespace

int32_t flrMeasureLineRuns(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                           int32_t bandFirst, int32_t bandLast, uint8_t lineValue, int32_t direction) {
  if (!ValidDirection(direction)) return kFlrErrMissing;
  if (!Usable(image) || !object || !trace || !params) return kFlrErrMissing;
  const bool horizontal = direction == kFlrDirHorizontal;
  const ToviRect& box = object->Box.stRect;
  const int32_t length = std::max(horizontal ? object->Box.iWidth : object->Box.iHeight, 0);
  if (!ReservePositions(trace, length)) return kFlrErrMemory;
  trace->Length = length;
  trace->First = horizontal ? box.iLeft : box.iTop;
  trace->Last = trace->First + length - 1;
  memset(trace->Marks, 0, static_cast<size_t>(length));
  std::fill(trace->Starts, trace->Starts + length, -1);
  std::fill(trace->Ends, trace->Ends + length, -2);
  memset(trace->ThicknessHist, 0, sizeof trace->ThicknessHist);

  const LineAxis axis{image, horizontal};
  const ToviBuf& shifts = horizontal ? object->ShiftVer : object->ShiftHor;
  const int32_t* shift = static_cast<const int32_t*>(shifts.cpBuf);
  const int64_t shiftCount = flrBufCount(&shifts, 4);
  const bool startSafe = object->EdgeFlags & (horizontal ? kFlrEdgeTopInside : kFlrEdgeLeftInside);
  const bool endSafe = object->EdgeFlags & (horizontal ? kFlrEdgeBottomInside : kFlrEdgeRightInside);
  const int64_t origin = horizontal ? box.iTop : box.iLeft, lastAcross = axis.Across() - 1;
  for (int32_t i = 0; i < length; ++i) {
    const int64_t p = static_cast<int64_t>(trace->First) + i;
    const int64_t offset = i < shiftCount ? shift[i] : 0;
    int64_t a = origin + bandFirst - offset, b = origin + bandLast - offset;
    if (!startSafe) a = std::max<int64_t>(a, 0);
    if (!endSafe) b = std::min(b, lastAcross);
    // The edge flags only spare the clipping where the band cannot leave the image; it is read
    // inside the image whatever they say.
    a = std::max<int64_t>(a, 0);
    b = std::min(b, lastAcross);
    PositionRuns r;
    if (a <= b && p >= 0 && p < axis.Positions()) r = WalkPosition(axis, p, a, b, lineValue);
    if (r.second) trace->Marks[i] = kFlrMarkSecondRun;
    if (r.count == 0) {
      ++trace->ThicknessHist[0];
      continue;
    }
    const int64_t bin = std::min<int64_t>(r.count, kFlrThicknessBins - 1);
    trace->Starts[i] = static_cast<int32_t>(r.start);
    trace->Ends[i] = static_cast<int32_t>(r.start + std::min<int64_t>(r.count, kRunCap - 1) - 1);
    ++trace->ThicknessHist[bin];
  }
  for (int32_t j = 0; j < kFlrThicknessBins; ++j)
    object->ThicknessHist[j] =
        static_cast<int16_t>(std::min<int32_t>(object->ThicknessHist[j] + trace->ThicknessHist[j], INT16_MAX));
  return Tovi_SUCCESS;
}

void flrResetSegmentStore(FlrLineTrace* trace) {
  if (!trace) return;
  trace->MainCursor = trace->MainHead = nullptr;
  trace->Class128Cursor = trace->Class128Head = nullptr;
  trace->Class64Cursor = trace->Class64Head = nullptr;
  for (FlrSegmentBlock* block = &trace->Store; block; block = block->Next) {
    for (FlrLineSegment& s : block->Records) {
      FlrLineSegment* forward = s.Forward;
      FlrLineSegment* backward = s.Backward;
      s = FlrLineSegment{};
      s.Forward = forward;
      s.Backward = backward;
    }
    block->Used = 0;
  }
  trace->CurrentBlock = &trace->Store;
}

int32_t flrAddLineSegment(const ToviImage* image, FlrLineTrace* trace, const FlrParams* params, int32_t first,
                          int32_t last, uint8_t widthClass, int32_t direction) {
  if (!(widthClass & kFlrClassBits)) return kFlrErrMissing;
  if (!Usable(image) || !trace || !params) return kFlrErrMissing;
  FlrSegmentBlock* block = trace->CurrentBlock ? trace->CurrentBlock : &trace->Store;
  if (block->Used >= kFlrSegmentBlockRecords) {
    if (block->Next) {
      block = block->Next;
      block->Used = 0;
    } else {
      auto* added = static_cast<FlrSegmentBlock*>(
          toviPoolAlloc(kFlrPool, nullptr, sizeof(FlrSegmentBlock), kPXAllocZero, trace->Tag));
      if (!added) return kFlrErrMemory;
      flrLinkSegmentBlock(added->Records, kFlrSegmentBlockRecords);
      added->Records[0].Backward = &block->Records[kFlrSegmentBlockRecords - 1];
      block->Records[kFlrSegmentBlockRecords - 1].Forward = &added->Records[0];
      block->Next = added;
      block = added;
    }
    trace->CurrentBlock = block;
  }
  FlrLineSegment* s = &block->Records[block->Used++];
  s->InUse = 1;
  s->WidthClass = widthClass;
  s->Flags = 0;
  s->First = first;
  s->Last = last;
  s->Length = last - first + 1;

  const int64_t index = static_cast<int64_t>(first) - trace->First;
  if (index < 0 || index + s->Length > trace->Length || s->Length <= 0) return Tovi_SUCCESS;
  const int32_t* starts = trace->Starts + index;
  const int32_t* ends = trace->Ends + index;
  const uint8_t base = widthClass & kFlrClassBits;
  if (base == kFlrClassMain || base == kFlrClassSecond || base == kFlrClassBetween) {
    flrFitSegmentEdges(trace, s);
    flrSegmentThicknessStats(trace, s);
    if (flrSegmentEdgesStraight(image->usXRes, starts, ends, s->Length) == 1) s->Flags |= kFlrSegStraight;
    if (flrIsEvenThickness(image->usXRes, trace->Angle, starts, ends, s->Length) == 1) s->Flags |= kFlrSegEven;
  }
  if (trace->Mode == 2 &&
      flrSegmentEndsTouchLines(image, params, first, last, starts, ends, kSideContactMask, direction) == 1)
    s->Flags |= kFlrSegSideContact;
  return Tovi_SUCCESS;
}

int32_t flrFitSegmentEdges(const FlrLineTrace* trace, FlrLineSegment* segment) {
  if (!trace || !segment) return kFlrErrMissing;
  const int32_t n = segment->Length;
  const int64_t index = static_cast<int64_t>(segment->First) - trace->First;
  segment->TopAngle = segment->BottomAngle = kFlrNoEdgeAngle;
  segment->TopConfidence = segment->BottomConfidence = 0;
  if (n <= 7 || index < 0 || index + n > trace->Length) return Tovi_SUCCESS;
  const int32_t* starts = trace->Starts + index;
  const int32_t* ends = trace->Ends + index;
  const uint8_t* marks = trace->Marks + index;
  const int32_t c = (n - 4) / 24;
  ToviPoint points[kWindowSamples];
  if (c < 1) {
    int32_t positions[kWindowSamples];
    const int32_t m = InnerPositions(n, positions);
    FitEdge(points, EdgePoints(starts, marks, positions, m, points), &segment->TopAngle, &segment->TopConfidence);
    FitEdge(points, EdgePoints(ends, marks, positions, m, points), &segment->BottomAngle, &segment->BottomConfidence);
    return Tovi_SUCCESS;
  }
  const Windows w = MakeWindows(n, c, true);
  const int32_t* edges[2] = {starts, ends};
  int32_t* angles[2] = {&segment->TopAngle, &segment->BottomAngle};
  int32_t* confidences[2] = {&segment->TopConfidence, &segment->BottomConfidence};
  for (int32_t e = 0; e < 2; ++e) {
    int32_t bestAngle = kFlrNoEdgeAngle, bestConfidence = -1;
    for (int32_t k = 0; k < w.count; ++k) {
      int32_t angle = 0, confidence = 0;
      FitEdge(points, EdgePoints(edges[e], marks, w.positions[k], kWindowSamples, points), &angle, &confidence);
      // One window is used as it is, of two the second, of more the most confident (the first
      // of equal ones).
      const bool take = w.count <= 2 ? k == w.count - 1 : confidence > bestConfidence;
      if (take) bestAngle = angle, bestConfidence = confidence;
    }
    *angles[e] = bestAngle;
    *confidences[e] = bestConfidence;
  }
  return Tovi_SUCCESS;
}

int32_t flrSegmentEdgesStraight(uint16_t xResolution, const int32_t* starts, const int32_t* ends, int32_t count) {
  if (!starts || !ends) return 0;
  if (count < static_cast<int32_t>(2 * xResolution / 25.4)) return 0;
  const int32_t h = (count - 4) / 24;
  ToviPoint points[kWindowSamples];
  const int32_t* edges[2] = {starts, ends};
  if (h < 1) {
    int32_t positions[kWindowSamples];
    const int32_t m = InnerPositions(count, positions);
    for (const int32_t* edge : edges) {
      int32_t angle = 0, confidence = 0;
      FitEdge(points, EdgePoints(edge, nullptr, positions, m, points), &angle, &confidence);
      if (confidence <= kStraightConfidence) return 0;
    }
    return 1;
  }
  const Windows w = MakeWindows(count, h, false);
  for (const int32_t* edge : edges) {
    int64_t sum = 0;
    for (int32_t k = 0; k < w.count; ++k) {
      int32_t angle = 0, confidence = 0;
      FitEdge(points, EdgePoints(edge, nullptr, w.positions[k], kWindowSamples, points), &angle, &confidence);
      if (confidence <= kStraightConfidence) return 0;
      sum += confidence;
    }
    if (sum < static_cast<int64_t>(kStraightMean) * w.count) return 0;
  }
  return 1;
}

int32_t flrTraceAndEraseLine(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, const FlrParams* params,
                             const FlrLineOptions* options, uint8_t lineValue, int32_t direction) {
  if (!ValidDirection(direction)) return kFlrErrMissing;
  if (!Usable(image) || !object || !trace || !params || !options) return kFlrErrMissing;
  if (!trace->Marks || !trace->Starts || !trace->Ends) return kFlrErrNothing;
  const ToviTag tag = ToviTagOf(&flrTraceAndEraseLine);
  const bool horizontal = direction == kFlrDirHorizontal;
  const ToviRect& box = object->Box.stRect;
  trace->First = horizontal ? box.iLeft : box.iTop;
  trace->Last = horizontal ? box.iRight : box.iBottom;
  flrResetSegmentStore(trace);

  // Maximal runs of positions of one width class; positions without a run form no segment.
  const int32_t n = static_cast<int32_t>(
      std::min<int64_t>(trace->Length, static_cast<int64_t>(trace->Last) - trace->First + 1));
  for (int32_t i = 0; i < n;) {
    const uint8_t widthClass = trace->Marks[i] & kFlrClassBits;
    int32_t j = i;
    while (j + 1 < n && (trace->Marks[j + 1] & kFlrClassBits) == widthClass) ++j;
    if (widthClass != 0 &&
        flrAddLineSegment(image, trace, params, trace->First + i, trace->First + j, widthClass, direction) ==
            kFlrErrMemory)
      return kFlrErrMemory;
    i = j + 1;
  }
  int32_t rc = flrBuildClassLists(trace);
  if (rc == Tovi_SUCCESS) rc = flrSortByLength(&trace->MainHead, &trace->MainCursor);
  if (rc != Tovi_SUCCESS) return rc;

  FlrLineBand band1{}, band2{};
  band1.Tag = band2.Tag = tag;
  band1.Mode = band2.Mode = kToviMemPool;
  flrClassifySegments(image, trace, params, options, direction, &band1, &band2);
  flrCheckRemovalCoverage(trace);

  const bool selected = (direction & options->LineMask) != 0;
  const LineAxis axis{image, horizontal};
  for (const FlrLineSegment* s = trace->MainHead; s; s = s->ClassNext) {
    if (!(s->Flags & kFlrSegDecided)) continue;
    const uint8_t value = selected && (s->Flags & kFlrSegRemove) ? kFlrMarkLineRemoved : kFlrMarkLineKept;
    WriteSegment(axis, object, trace, s, value, lineValue);
  }
  return toviPoolFreeAndReturn(kFlrPool, Tovi_SUCCESS, tag);
}

int32_t flrEraseLinesInRanges(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, FlrParams* params,
                              const FlrLineOptions* options, uint8_t lineValue, const ToviNodeList* ranges,
                              int32_t direction) {
  if (!ValidDirection(direction)) return kFlrErrMissing;
  if (!Usable(image) || !object || !trace || !params || !options || !ranges) return kFlrErrMissing;
  for (const ToviNode* node = ranges->pHead; node; node = node->pNext) {
    const int32_t rc =
        EraseBand(image, object, trace, params, options, lineValue, node->iData1, node->iData2, direction);
    if (rc != Tovi_SUCCESS) return rc;
  }
  return Tovi_SUCCESS;
}

int32_t flrEraseCandidateLines(const ToviImage* image, FlrObject* object, FlrLineTrace* trace, FlrParams* params,
                               const FlrLineOptions* options, uint8_t lineValue, int32_t direction) {
  if (!ValidDirection(direction)) return kFlrErrMissing;
  if (!Usable(image) || !object || !trace || !params || !options) return kFlrErrMissing;
  // Horizontal lines are the runs of the projection onto the vertical axis, and the other way.
  const int32_t which = direction == kFlrDirHorizontal ? kFlrWhichVer : kFlrWhichHor;
  const int32_t count = direction == kFlrDirHorizontal ? object->iNumOfCandidateLines_ProjectToVerAxis
                                                       : object->iNumOfCandidateLines_ProjectToHorAxis;
  int32_t from = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t first = -1, last = -1;
    flrNextCandidateRun(object, from, &first, &last, which);
    if (first < 0) break;
    const int32_t rc = EraseBand(image, object, trace, params, options, lineValue, first, last, direction);
    if (rc != Tovi_SUCCESS) return rc;
    from = last + 1;
  }
  return Tovi_SUCCESS;
}
