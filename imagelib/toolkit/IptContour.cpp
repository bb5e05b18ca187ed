// The general toolkit's contour tracing.
#include "IptContour.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "IptCommon.h"
#include "IptList.h"

namespace {

// The first direction probed after a move in direction d: the even direction at or just before
// (d + 7) mod 8, so that the sweep starts on the background side of the boundary.
constexpr int32_t kRestart[8] = {6, 0, 0, 2, 2, 4, 4, 6};
// The step of each direction.
constexpr int32_t kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int32_t kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kNoMove = 8;

std::atomic<int32_t> gStoreSeam{0};

// The first direction from d clockwise, among the eight, whose neighbour of cell is an object cell
// (kNoMove when there is none); each probed cell is marked visited when Mark is set.
template <bool Mark>
int32_t Probe(uint8_t* cell, int32_t d, const int32_t* offsets) {
  for (int32_t i = 0; i < 8; ++i, d = (d + 1) & 7) {
    uint8_t* neighbour = cell + offsets[d];
    if (Mark) *neighbour |= kIptCellVisited;
    if (*neighbour & kIptCellObject) return d;
  }
  return kNoMove;
}

// The outer list for kind 1, the inner list for any other kind.
IptListRef<iptContour> ListOf(iptContourSet* set, uint8_t kind) {
  if (kind == kIptContourOuter) return {set->outerFirst, set->outerLast, set->outerCount};
  return {set->innerFirst, set->innerLast, set->innerCount};
}

void EmptyLists(iptContourSet* set) {
  set->total = 0;
  set->outerFirst = set->outerLast = nullptr;
  set->innerFirst = set->innerLast = nullptr;
  set->outerCount = set->innerCount = 0;
  if (set->pool.blockSize <= 0) set->pool.blockSize = kIptContourPoolBlock;  // a cleared set
  iptPoolReset(&set->pool);
}

void ReleaseStore(iptContourSet* set) {
  FreeMemory(set->points);
  set->points = nullptr;
  set->capacity = 0;
}

// Moves the store into one of about twice its size, the records' point addresses with it. False
// (the store as it was) when that cannot be had.
bool GrowStore(iptContourSet* set) {
  const int64_t grown = int64_t{set->capacity} * 2 + 64;
  if (set->capacity == INT32_MAX) return false;
  const int32_t capacity = grown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(grown);
  auto* points =
      static_cast<iptPoint*>(IptAllocate(static_cast<uint32_t>(capacity), sizeof(iptPoint), false));
  if (!points) return false;
  if (set->total > 0) memcpy(points, set->points, sizeof(iptPoint) * static_cast<size_t>(set->total));
  for (iptContour* list : {set->outerFirst, set->innerFirst})
    for (iptContour* c = list; c; c = c->next) c->points = points + (c->points - set->points);
  FreeMemory(set->points);
  set->points = points;
  set->capacity = capacity;
  return true;
}

// Traces the boundary from map cell (x, y) into the store at total, growing the store until the
// trace fits (a retrace from the start follows the same cells, since the follower decides by the
// object bit alone). The count, or -4001 when the store cannot grow.
int32_t TraceIntoStore(iptContourSet* set, int32_t x, int32_t y, int32_t direction, int32_t stride,
                       const int32_t* offsets) {
  for (;;) {
    const int32_t count = iptTraceContour(x, y, direction, set->map, stride, offsets,
                                          set->points + set->total, set->capacity - set->total);
    if (count >= 0) return count;
    if (!GrowStore(set)) return ERR_LOWMEMORY;
  }
}

// Traces from (x, y) and records what was traced as a contour of that kind.
int32_t TraceAndAppend(iptContourSet* set, int32_t x, int32_t y, int32_t direction, uint8_t kind,
                       int32_t stride, const int32_t* offsets) {
  const int32_t count = TraceIntoStore(set, x, y, direction, stride, offsets);
  if (count < 0) return count;
  if (count > 0) {
    if (iptContourAppend(set->points + set->total, count, kind, set) != 0) return ERR_LOWMEMORY;
    set->total += count;
  }
  return 0;
}

// A map of at least (width + 2) x (height + 2) cells, all cleared: the one held when it is large
// enough, else a new one. False (no map, dimensions 0) when it cannot be had.
bool PrepareMap(iptContourSet* set, int32_t width, int32_t height) {
  const uint64_t mapWidth = static_cast<uint64_t>(width) + 2, mapHeight = static_cast<uint64_t>(height) + 2;
  const uint64_t cells = mapWidth * mapHeight;
  if (static_cast<uint64_t>(set->mapWidth) * static_cast<uint64_t>(set->mapHeight) >= cells) {
    memset(set->map, 0, static_cast<size_t>(cells));
    return true;
  }
  FreeMemory(set->map);
  set->map = static_cast<uint8_t*>(IptAllocate(cells, 1, true));
  if (!set->map) {
    set->mapWidth = set->mapHeight = 0;
    return false;
  }
  set->mapWidth = static_cast<int32_t>(mapWidth);
  set->mapHeight = static_cast<int32_t>(mapHeight);
  return true;
}

// Marks the object cells of the mask in the map; their number.
uint64_t MarkObjects(const uint8_t* mask, int32_t width, int32_t height, uint8_t selector, uint8_t* map,
                     size_t stride) {
  uint64_t n = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* cells = map + (static_cast<size_t>(y) + 1) * stride + 1;
    if (selector) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t object = (row[x] & selector) != 0;
        cells[x] = object;
        n += object;
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t object = row[x] == 0;
        cells[x] = object;
        n += object;
      }
    }
  }
  return n;
}

}  // namespace

void IptSetContourStoreSeam(int32_t points) { gStoreSeam.store(points > 0 ? points : 0); }

int32_t iptContourSetInit(iptContourSet* set, int32_t pointCapacity, int32_t width, int32_t height) {
  memset(set, 0, sizeof *set);
  iptPoolInit(&set->pool, kIptContourPoolBlock);
  if (pointCapacity > 0) {
    set->points =
        static_cast<iptPoint*>(IptAllocate(static_cast<uint32_t>(pointCapacity), sizeof(iptPoint), false));
    if (!set->points) return ERR_LOWMEMORY;
    set->capacity = pointCapacity;
  }
  if (IptPixelCount(width, height) > 0) {
    const uint64_t mapWidth = static_cast<uint64_t>(width) + 2, mapHeight = static_cast<uint64_t>(height) + 2;
    set->map = static_cast<uint8_t*>(IptAllocate(mapWidth * mapHeight, 1, false));
    if (!set->map) {
      ReleaseStore(set);
      return ERR_LOWMEMORY;
    }
    set->mapWidth = static_cast<int32_t>(mapWidth);
    set->mapHeight = static_cast<int32_t>(mapHeight);
  }
  return 0;
}

int32_t iptContourSetFree(iptContourSet* set) {
  FreeMemory(set->points);
  FreeMemory(set->map);
  iptPoolFreeAll(&set->pool);
  memset(set, 0, sizeof *set);
  return 0;
}

int32_t iptTraceContour(int32_t x, int32_t y, int32_t startDirection, uint8_t* map, int32_t stride,
                        const int32_t* offsets, iptPoint* out, int32_t room) {
  if (room < 1) return -1;
  out[0] = {x, y};
  uint8_t* const start = map + static_cast<ptrdiff_t>(y) * stride + x;
  const int32_t first = Probe<true>(start, startDirection & 7, offsets);
  if (first == kNoMove) return 1;
  uint8_t* cell = start;
  int32_t move = first, written = 1;
  for (;;) {
    if (written >= room) return -1;
    cell += offsets[move];
    x += kDx[move];
    y += kDy[move];
    out[written++] = {x, y};
    const int32_t restart = kRestart[move];
    // Back on the start, the boundary is closed when the next move would repeat the first one; the
    // copy of the start just written stays behind the contour.
    if (cell == start && Probe<false>(start, restart, offsets) == first) return written - 1;
    move = Probe<true>(cell, restart, offsets);
  }
}

int32_t iptExtractContours(const uint8_t* mask, int32_t width, int32_t height, uint8_t selector,
                           iptContourSet* set) {
  if (IptPixelCount(width, height) == 0) {
    EmptyLists(set);
    return 0;
  }
  if (!PrepareMap(set, width, height)) return ERR_LOWMEMORY;
  const int32_t stride = width + 2;
  const uint64_t objects = MarkObjects(mask, width, height, selector, set->map, static_cast<size_t>(stride));

  const uint64_t needed = 4 * objects;
  if (static_cast<uint64_t>(set->capacity) < needed) {
    EmptyLists(set);  // the records point into the store about to go
    ReleaseStore(set);
    const uint64_t seam = static_cast<uint64_t>(gStoreSeam.load());
    const uint64_t capacity = seam > 0 && seam < needed ? seam : needed;
    if (capacity > INT32_MAX) return ERR_LOWMEMORY;
    set->points = static_cast<iptPoint*>(IptAllocate(capacity, sizeof(iptPoint), false));
    if (!set->points) return ERR_LOWMEMORY;
    set->capacity = static_cast<int32_t>(capacity);
  }
  EmptyLists(set);

  int32_t offsets[8];
  iptNeighbourOffsets(stride, offsets);
  for (int32_t y = 1; y <= height; ++y) {
    uint8_t* cell = set->map + static_cast<size_t>(y) * static_cast<size_t>(stride) + 1;
    for (int32_t x = 1; x <= width; ++x, ++cell) {
      if (!(*cell & kIptCellObject)) continue;
      if (!(*cell & kIptCellVisited) && !(cell[-stride] & kIptCellObject)) {
        const int32_t result = TraceAndAppend(set, x, y, 1, kIptContourOuter, stride, offsets);
        if (result != 0) return result;
      }
      // A background cell below that no follower has probed is the top of an unfollowed hole.
      if (!(cell[stride] & (kIptCellObject | kIptCellVisited))) {
        const int32_t result = TraceAndAppend(set, x, y, 5, kIptContourInner, stride, offsets);
        if (result != 0) return result;
      }
    }
  }
  for (int32_t i = 0; i < set->total; ++i) {
    --set->points[i].x;
    --set->points[i].y;
  }
  return 0;
}

int32_t iptContourAppend(iptPoint* points, int32_t count, uint8_t kind, iptContourSet* set) {
  auto* contour = static_cast<iptContour*>(iptPoolAlloc(&set->pool, sizeof(iptContour)));
  if (!contour) return ERR_LOWMEMORY;
  contour->points = points;
  contour->count = count;
  contour->kind = kind;
  IptListAppend(ListOf(set, kind), contour);
  return 0;
}

void iptContourRemove(iptContour* contour, iptContourSet* set) {
  IptListUnlink(ListOf(set, contour->kind), contour);
  iptPoolRelease(&set->pool, contour);
}

void iptContourBounds(iptContourSet* set) {
  for (iptContour* c = set->outerFirst; c; c = c->next) {
    if (c->count <= 0) continue;
    int32_t minX = c->points[0].x, maxX = minX, minY = c->points[0].y, maxY = minY;
    for (int32_t i = 1; i < c->count; ++i) {
      const iptPoint p = c->points[i];
      if (p.x < minX) minX = p.x;
      if (p.x > maxX) maxX = p.x;
      if (p.y < minY) minY = p.y;
      if (p.y > maxY) maxY = p.y;
    }
    c->minX = minX;
    c->minY = minY;
    c->maxX = maxX;
    c->maxY = maxY;
    c->centreX = static_cast<int32_t>((int64_t{minX} + maxX) >> 1);
    c->centreY = static_cast<int32_t>((int64_t{minY} + maxY) >> 1);
    c->width = maxX - minX + 1;
    c->height = maxY - minY + 1;
  }
}

void iptDrawContours(uint8_t* image, int32_t width, int32_t height, const uint8_t* outerColour,
                     const uint8_t* innerColour, const iptContourSet* set) {
  const struct {
    const iptContour* first;
    const uint8_t* colour;
  } lists[] = {{set->outerFirst, outerColour}, {set->innerFirst, innerColour}};
  for (const auto& list : lists)
    for (const iptContour* c = list.first; c; c = c->next)
      for (int32_t i = 0; i < c->count; ++i) {
        const iptPoint p = c->points[i];
        if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height) continue;
        uint8_t* pixel = image + 3 * (static_cast<size_t>(p.y) * static_cast<size_t>(width) + p.x);
        pixel[0] |= list.colour[0];
        pixel[1] |= list.colour[1];
        pixel[2] |= list.colour[2];
      }
}
