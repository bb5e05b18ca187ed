// Sketch contours: the contour store, the 8-direction boundary tracer and the two extraction
// drivers (every contour, or only those that pass size, window and exclusion limits).
#include "SCSketchContour.h"

#include <cstring>

#include "PixtrelRecords.h"
#include "Public.h"

#define SC_WHERE __FILE_NAME__, __LINE__

namespace {

constexpr uint32_t kSCLogError = 0x80000001u;
constexpr uint32_t kSCLogWarning = 0x80000002u;

// Neighbour directions clockwise from up-left (y grows downwards), and where the search for the
// next move starts after a move in each direction.
constexpr int32_t kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int32_t kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kSearchStart[8] = {6, 0, 0, 2, 2, 4, 4, 6};

constexpr int32_t kOuterStart = 1;  // an outer trace starts looking up
constexpr int32_t kInnerStart = 5;  // an inner trace starts looking down

bool GrowthAllowed(int32_t allowGrowth) { return (allowGrowth & 0xFF) != 0; }

// A block of count elements from the library allocator. The byte size is formed in 64 bits:
// a size the allocator's 32-bit argument cannot hold gives null instead of a short block.
void* AllocElements(int64_t count, size_t elementSize, uint16_t flags) {
  if (count < 0) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
  if (bytes > UINT32_MAX) return nullptr;
  return AllocMemory(nullptr, static_cast<uint32_t>(bytes), flags);
}

// The line is the caller's, where the allocation failed.
void LogAllocFailed(int line) {
  LogMessage(kSCLogError, "", "", "[%s:%d] Error! Allocate memory failed.\n", __FILE_NAME__, line);
}

void ZeroStore(SCContourStore* store) { memset(store, 0, sizeof *store); }

// Moves the points of every record to the same index in the new point block.
void RebaseRecords(SCContour* records, int32_t count, const SCPoint* oldBlock, SCPoint* newBlock) {
  for (int32_t i = 0; i < count; ++i)
    if (records[i].points) records[i].points = newBlock + (records[i].points - oldBlock);
}

// Replaces the full point array by one 65536 points larger.
int32_t GrowPoints(SCContourStore* store) {
  int64_t capacity = static_cast<int64_t>(store->pointCapacity) + kSCPointGrowth;
  SCPoint* grown = nullptr;
  if (capacity <= INT32_MAX) grown = static_cast<SCPoint*>(AllocElements(capacity, sizeof(SCPoint), 0));
  if (!grown) {
    LogAllocFailed(__LINE__);
    return ERR_LOWMEMORY;
  }
  if (store->points && store->pointCapacity > 0)
    memcpy(grown, store->points, static_cast<size_t>(store->pointCapacity) * sizeof(SCPoint));
  RebaseRecords(store->outer, store->outerCount, store->points, grown);
  RebaseRecords(store->inner, store->innerCount, store->points, grown);
  FreeMemory(store->points);
  store->points = grown;
  store->pointCapacity = static_cast<int32_t>(capacity);
  return 0;
}

// Writes the index-th point of the running trace behind the counted points, growing the array
// first when it is full. Returns 0, -1 (full, no growth) or -4001.
int32_t PutPoint(SCContourStore* store, int32_t index, int32_t x, int32_t y, int32_t allowGrowth) {
  int64_t at = static_cast<int64_t>(store->pointCount) + index;
  if (at >= store->pointCapacity) {
    if (!GrowthAllowed(allowGrowth)) {
      LogMessage(kSCLogWarning, "", "", "[%s:%d] Warning! #3921 Buffer is full.\n", SC_WHERE);
      return -1;
    }
    int32_t result = GrowPoints(store);
    if (result < 0) return result;
  }
  store->points[at] = SCPoint{x, y};
  return 0;
}

// The first nonzero neighbour of pos, clockwise from direction first; -1 when there is none.
int32_t NextDirection(const uint8_t* image, size_t pos, const ptrdiff_t* offsets, int32_t first) {
  for (int32_t k = 0; k < 8; ++k) {
    int32_t d = (first + k) & 7;
    if (image[pos + offsets[d]]) return d;
  }
  return -1;
}

// Positions of the first and last rows and the first and last columns of the rows between.
template <typename Visit>
void ForEachBorderByte(int32_t width, int32_t height, Visit visit) {
  const size_t last = static_cast<size_t>(height - 1) * width;
  for (int32_t x = 0; x < width; ++x) {
    visit(static_cast<size_t>(x));
    visit(last + x);
  }
  for (int32_t y = 1; y < height - 1; ++y) {
    visit(static_cast<size_t>(y) * width);
    visit(static_cast<size_t>(y) * width + width - 1);
  }
}

// Keeps the border bytes in the visited map and clears them in the image, so that no trace
// reaches the border and every neighbour read stays inside the image.
void SaveAndClearBorder(uint8_t* image, uint8_t* visited, int32_t width, int32_t height) {
  ForEachBorderByte(width, height, [&](size_t i) { visited[i] = image[i]; });
  ForEachBorderByte(width, height, [&](size_t i) { image[i] = 0; });
}

void RestoreBorder(uint8_t* image, const uint8_t* visited, int32_t width, int32_t height) {
  ForEachBorderByte(width, height, [&](size_t i) { image[i] = visited[i]; });
}

// What a driver does with a pixel where a trace starts: trace, judge, append.
class ContourHandler {
 public:
  virtual ~ContourHandler() = default;
  virtual int32_t Handle(const SCTraceFrame& frame, int32_t x, int32_t y, bool outerTrace) = 0;
};

// Visits every interior pixel in raster order and starts the outer and inner traces there.
int32_t ScanInterior(const SCTraceFrame& frame, ContourHandler& handler) {
  const int32_t w = frame.width;
  for (int32_t y = 1; y < frame.height - 1; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    for (int32_t x = 1; x < w - 1; ++x) {
      const size_t pos = row + x;
      if (!frame.image[pos]) continue;
      if (!frame.image[pos - w] && !frame.visited[pos]) {
        int32_t result = handler.Handle(frame, x, y, true);
        if (result < 0) return result;
      }
      if (!frame.image[pos + w] && !frame.visited[pos]) {
        int32_t result = handler.Handle(frame, x, y, false);
        if (result < 0) return result;
      }
    }
  }
  return 0;
}

// The frame of both drivers: visited map, cleared border, scan, restored border.
int32_t RunExtraction(uint8_t* image, int32_t width, int32_t height, ContourHandler& handler) {
  if (width < 1 || height < 1) return 0;
  uint8_t* visited =
      static_cast<uint8_t*>(AllocElements(static_cast<int64_t>(width) * height, 1, kPXAllocZero));
  if (!visited) {
    LogAllocFailed(__LINE__);
    return ERR_LOWMEMORY;
  }
  SaveAndClearBorder(image, visited, width, height);
  const SCTraceFrame frame{image, visited, width, height};
  int32_t result = ScanInterior(frame, handler);
  RestoreBorder(image, visited, width, height);
  FreeMemory(visited);
  return result;
}

// The kind of a traced contour: an outer trace that did not start on the top of its box started
// on the lower edge of a hole.
uint8_t KindOfTrace(bool outerTrace, const SCPoint& first, int32_t minY) {
  return (outerTrace && first.y == minY) ? SC_KIND_OUTER : SC_KIND_INNER;
}

struct Box {
  int32_t minX, maxX, minY, maxY;
};

// scExtractContours: every contour is appended; a failed trace or append stops the scan.
class StoreAll : public ContourHandler {
 public:
  StoreAll(SCContourStore* store, int32_t allowGrowth, bool roomForPage)
      : store_(store), allowGrowth_(allowGrowth), roomForPage_(roomForPage) {}

  int32_t Handle(const SCTraceFrame& frame, int32_t x, int32_t y, bool outerTrace) override {
    int32_t n = scTraceContour(frame, x, y, outerTrace ? kOuterStart : kInnerStart, allowGrowth_, store_);
    if (n < 0) {
      if (outerTrace)
        LogMessage(kSCLogError, "", "", "[%s:%d] Error! #3658 Stop at (%d, %d)\n", SC_WHERE, x, y);
      else
        LogMessage(kSCLogError, "", "", "[%s:%d] Error! #4119 Stop at (%d, %d)\n", SC_WHERE, x, y);
      return n;
    }
    SCPoint* points = store_->points + store_->pointCount;
    Box b;
    scGetContourBounds(points, n, &b.minX, &b.maxX, &b.minY, &b.maxY);
    uint8_t kind = KindOfTrace(outerTrace, points[0], b.minY);
    int32_t result = scAddContour(points, n, b.minX, b.maxX, b.minY, b.maxY, kind, allowGrowth_, store_);
    if (result < 0) LogAppendStop(outerTrace, x, y);
    return result;
  }

 private:
  void LogAppendStop(bool outerTrace, int32_t x, int32_t y) {
    if (outerTrace && !roomForPage_)
      LogMessage(kSCLogError, "", "", "[%s:%d] Error! #2758 Stop at (%d, %d)\n", SC_WHERE, x, y);
    else if (!roomForPage_)
      LogMessage(kSCLogError, "", "", "[%s:%d] Error! #6592 Stop at (%d, %d)\n", SC_WHERE, x, y);
    else if (outerTrace)
      LogMessage(kSCLogError, "", "", "[%s:%d] Error! #4866 Stop at (%d, %d)\n", SC_WHERE, x, y);
    else
      LogMessage(kSCLogError, "", "", "[%s:%d] Error! #7281 Stop at (%d, %d)\n", SC_WHERE, x, y);
  }

  SCContourStore* store_;
  int32_t allowGrowth_;
  bool roomForPage_;  // the point capacity at entry held a point for every pixel
};

// An inclusive pair of limits and whether it applies.
struct Range {
  int32_t low, high;
  bool on;
  bool Holds(int32_t v) const { return low <= v && v <= high; }
};

Range CountPair(int32_t low, int32_t high) { return Range{low, high, !(high < low || high < 1)}; }
// A window or exclusion part along an axis of the given length.
Range AreaPart(int32_t low, int32_t high, int32_t length) {
  return Range{low, high, !(high < 0 || low >= length || high <= low)};
}

struct Limits {
  Range points, outerWidth, outerHeight, innerWidth, innerHeight;
  Range windowY, windowX, excludeY, excludeX;

  // True when the contour is dropped.
  bool Drops(int32_t n, const Box& b, uint8_t kind) const {
    if (points.on && !points.Holds(n)) return true;
    if (windowX.on && !(windowX.low <= b.minX && b.maxX <= windowX.high)) return true;
    if (windowY.on && !(windowY.low <= b.minY && b.maxY <= windowY.high)) return true;
    // The exclusion uses both parts' values once either part is on.
    if ((excludeX.on || excludeY.on) && excludeX.low <= b.minX && b.maxX <= excludeX.high &&
        excludeY.low <= b.minY && b.maxY <= excludeY.high)
      return true;
    const Range& w = kind == SC_KIND_OUTER ? outerWidth : innerWidth;
    const Range& h = kind == SC_KIND_OUTER ? outerHeight : innerHeight;
    bool widthPasses = !w.on || w.Holds(b.maxX - b.minX + 1);
    bool heightPasses = !h.on || h.Holds(b.maxY - b.minY + 1);
    return !(widthPasses && heightPasses);
  }
};

// scExtractContoursFiltered: contours that pass the limits are appended; an append that fails
// drops the contour and the scan goes on.
class StoreFiltered : public ContourHandler {
 public:
  StoreFiltered(SCContourStore* store, int32_t allowGrowth, const Limits& limits)
      : store_(store), allowGrowth_(allowGrowth), limits_(limits) {}

  int32_t Handle(const SCTraceFrame& frame, int32_t x, int32_t y, bool outerTrace) override {
    int32_t n = scTraceContour(frame, x, y, outerTrace ? kOuterStart : kInnerStart, allowGrowth_, store_);
    if (n < 0) {
      if (outerTrace)
        LogMessage(kSCLogError, "", "", "[%s:%d] Error! #3659 Stop at (%d, %d)\n", SC_WHERE, x, y);
      else
        LogMessage(kSCLogError, "", "", "[%s:%d] Error! #3795 Stop at (%d, %d)\n", SC_WHERE, x, y);
      return n;
    }
    SCPoint* points = store_->points + store_->pointCount;
    Box b;
    scGetContourBounds(points, n, &b.minX, &b.maxX, &b.minY, &b.maxY);
    uint8_t kind = KindOfTrace(outerTrace, points[0], b.minY);
    if (!limits_.Drops(n, b, kind))
      scAddContour(points, n, b.minX, b.maxX, b.minY, b.maxY, kind, allowGrowth_, store_);
    return 0;
  }

 private:
  SCContourStore* store_;
  int32_t allowGrowth_;
  Limits limits_;
};

}  // namespace

int32_t scInitContourStore(SCContourStore* store, int32_t pointCapacity, int32_t outerCapacity,
                           int32_t innerCapacity) {
  ZeroStore(store);
  bool failed = false;
  if (pointCapacity > 0) {
    store->points = static_cast<SCPoint*>(AllocElements(pointCapacity, sizeof(SCPoint), 0));
    failed = !store->points;
  }
  if (!failed && outerCapacity > 0) {
    store->outer = static_cast<SCContour*>(AllocElements(outerCapacity, sizeof(SCContour), 0));
    failed = !store->outer;
  }
  if (!failed && innerCapacity > 0) {
    store->inner = static_cast<SCContour*>(AllocElements(innerCapacity, sizeof(SCContour), 0));
    failed = !store->inner;
  }
  if (failed) {
    LogAllocFailed(__LINE__);
    scFreeContourStore(store);
    return ERR_LOWMEMORY;
  }
  // A capacity below 0 allocates nothing and counts as 0.
  store->pointCapacity = pointCapacity > 0 ? pointCapacity : 0;
  store->outerCapacity = outerCapacity > 0 ? outerCapacity : 0;
  store->innerCapacity = innerCapacity > 0 ? innerCapacity : 0;
  return 0;
}

int32_t scFreeContourStore(SCContourStore* store) {
  FreeMemory(store->points);
  FreeMemory(store->outer);
  FreeMemory(store->inner);
  FreeMemory(store->reserved);
  ZeroStore(store);
  return 0;
}

int32_t scTraceContour(const SCTraceFrame& frame, int32_t x, int32_t y, int32_t startDirection,
                       int32_t allowGrowth, SCContourStore* store) {
  ptrdiff_t offsets[8];
  for (int32_t d = 0; d < 8; ++d) offsets[d] = static_cast<ptrdiff_t>(kDy[d]) * frame.width + kDx[d];
  const size_t start = static_cast<size_t>(y) * frame.width + x;
  frame.visited[start] = 1;
  int32_t written = 0;
  int32_t result = PutPoint(store, written++, x, y, allowGrowth);
  if (result < 0) return result;
  if (startDirection < 0 || startDirection > 7) startDirection = kOuterStart;
  const int32_t first = NextDirection(frame.image, start, offsets, startDirection);
  if (first < 0) return 1;
  size_t pos = start;
  int32_t d = first;
  for (;;) {
    pos += offsets[d];
    x += kDx[d];
    y += kDy[d];
    frame.visited[pos] = 1;
    result = PutPoint(store, written++, x, y, allowGrowth);
    if (result < 0) return result;
    // A pixel reached by a move always has a nonzero neighbour: the one it came from.
    const int32_t next = NextDirection(frame.image, pos, offsets, kSearchStart[d]);
    if (next < 0) return written;
    // Back on the start pixel about to repeat the first move: the boundary is closed. The start
    // pixel written last is not counted.
    if (pos == start && next == first) return written - 1;
    d = next;
  }
}

void scGetContourBounds(const SCPoint* points, int32_t n, int32_t* minX, int32_t* maxX, int32_t* minY,
                        int32_t* maxY) {
  int32_t x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
  for (int32_t i = 1; i < n; ++i) {
    if (points[i].x < x0) x0 = points[i].x;
    if (points[i].x > x1) x1 = points[i].x;
    if (points[i].y < y0) y0 = points[i].y;
    if (points[i].y > y1) y1 = points[i].y;
  }
  *minX = x0;
  *maxX = x1;
  *minY = y0;
  *maxY = y1;
}

int32_t scAddContour(SCPoint* points, int32_t n, int32_t minX, int32_t maxX, int32_t minY, int32_t maxY,
                     uint8_t kind, int32_t allowGrowth, SCContourStore* store) {
  const bool outer = kind == SC_KIND_OUTER;
  SCContour*& records = outer ? store->outer : store->inner;
  int32_t& count = outer ? store->outerCount : store->innerCount;
  int32_t& capacity = outer ? store->outerCapacity : store->innerCapacity;
  if (count >= capacity) {
    if (!GrowthAllowed(allowGrowth)) {
      if (outer)
        LogMessage(kSCLogWarning, "", "", "[%s:%d] Warning! #3145 Buffer is full.\n", SC_WHERE);
      else
        LogMessage(kSCLogWarning, "", "", "[%s:%d] Warning! #3146 Buffer is full.\n", SC_WHERE);
      return -1;
    }
    int64_t grownCapacity = static_cast<int64_t>(capacity) + kSCRecordGrowth;
    SCContour* grown = nullptr;
    if (grownCapacity <= INT32_MAX)
      grown = static_cast<SCContour*>(AllocElements(grownCapacity, sizeof(SCContour), 0));
    if (!grown) {
      LogAllocFailed(__LINE__);
      return ERR_LOWMEMORY;
    }
    if (count > 0) memcpy(grown, records, static_cast<size_t>(count) * sizeof(SCContour));
    FreeMemory(records);
    records = grown;
    capacity = static_cast<int32_t>(grownCapacity);
  }
  SCContour record{};
  record.kind = outer ? SC_KIND_OUTER : SC_KIND_INNER;
  record.points = points;
  record.pointCount = n;
  record.minX = minX;
  record.maxX = maxX;
  record.minY = minY;
  record.maxY = maxY;
  record.centerX = (minX + maxX) >> 1;
  record.centerY = (minY + maxY) >> 1;
  record.width = maxX - minX + 1;
  record.height = maxY - minY + 1;
  records[count++] = record;
  store->pointCount += n;
  return 0;
}

int32_t scExtractContours(uint8_t* image, int32_t width, int32_t height, int32_t allowGrowth,
                          SCContourStore* store) {
  const bool roomForPage = static_cast<int64_t>(store->pointCapacity) >= static_cast<int64_t>(width) * height;
  StoreAll handler(store, allowGrowth, roomForPage);
  return RunExtraction(image, width, height, handler);
}

int32_t scExtractContoursFiltered(uint8_t* image, int32_t width, int32_t height, int32_t allowGrowth,
                                  SCContourStore* store, int32_t minPoints, int32_t maxPoints,
                                  int32_t outerMinWidth, int32_t outerMaxWidth, int32_t outerMinHeight,
                                  int32_t outerMaxHeight, int32_t innerMinWidth, int32_t innerMaxWidth,
                                  int32_t innerMinHeight, int32_t innerMaxHeight, int32_t windowTop,
                                  int32_t windowBottom, int32_t windowLeft, int32_t windowRight,
                                  int32_t excludeTop, int32_t excludeBottom, int32_t excludeLeft,
                                  int32_t excludeRight) {
  // Each pair is judged once, before the scan.
  Limits limits;
  limits.points = CountPair(minPoints, maxPoints);
  limits.outerWidth = CountPair(outerMinWidth, outerMaxWidth);
  limits.outerHeight = CountPair(outerMinHeight, outerMaxHeight);
  limits.innerWidth = CountPair(innerMinWidth, innerMaxWidth);
  limits.innerHeight = CountPair(innerMinHeight, innerMaxHeight);
  limits.windowY = AreaPart(windowTop, windowBottom, height);
  limits.windowX = AreaPart(windowLeft, windowRight, width);
  limits.excludeY = AreaPart(excludeTop, excludeBottom, height);
  limits.excludeX = AreaPart(excludeLeft, excludeRight, width);
  StoreFiltered handler(store, allowGrowth, limits);
  return RunExtraction(image, width, height, handler);
}

int32_t scRemoveContour(int32_t kind, int32_t index, SCContour* record, SCContourStore* store) {
  const bool outer = (kind & 0xFF) == SC_KIND_OUTER;
  SCContour* records = outer ? store->outer : store->inner;
  int32_t& count = outer ? store->outerCount : store->innerCount;
  if (count <= 0) return 0;
  --count;
  SCContour* last = records + count;
  SCContour* target = record;
  // An index outside the records in use names no record to overwrite.
  if (!target && index >= 0 && index < count) target = records + index;
  if (target && target != last) *target = *last;
  return 0;
}
