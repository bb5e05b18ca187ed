// The general toolkit's seed-fill components.
#include "IptComponent.h"

#include <cstring>

#include "IptCommon.h"
#include "IptList.h"

namespace {

// A mask is split into connected components by seed filling. iptExtractComponents turns the mask
// into a map of cell states, scans it row by row and starts a Fill at each requested cell that no
// component holds yet. Fill works through a first-in, first-out queue, writes its points as one
// consecutive run in the set's shared store and appends a record of that run to the foreground or
// background list. Each extraction begins by emptying the lists and resetting both pools, so
// records and points from an earlier one must not be used afterwards.
void EmptyLists(iptComponentSet* set) {
  set->total = 0;
  set->foregroundFirst = set->foregroundLast = nullptr;
  set->backgroundFirst = set->backgroundLast = nullptr;
  set->foregroundCount = set->backgroundCount = 0;
  // A cleared set gets the pools' own block size.
  if (set->recordPool.blockSize <= 0) set->recordPool.blockSize = kIptComponentPoolBlock;
  if (set->queuePool.blockSize <= 0) set->queuePool.blockSize = kIptComponentPoolBlock;
  iptPoolReset(&set->recordPool);
  iptPoolReset(&set->queuePool);
}

// The foreground list for kind 1, the background list for any other kind.
IptListRef<iptComponent> ListOf(iptComponentSet* set, uint8_t kind) {
  // Appending and removing both choose the list by kind, so a record's kind must not change while
  // it is linked.
  if (kind == kIptComponentForeground)
    return {set->foregroundFirst, set->foregroundLast, set->foregroundCount};
  return {set->backgroundFirst, set->backgroundLast, set->backgroundCount};
}

void ReleaseBuffers(iptComponentSet* set) {
  FreeMemory(set->points);
  FreeMemory(set->map);
  set->points = nullptr;
  set->map = nullptr;
  // Zero dimensions make the next non-empty extraction allocate again instead of using the
  // released buffers.
  set->capacity = set->mapWidth = set->mapHeight = 0;
}

// A store of n points and a map of n bytes (cleared when asked). False, with nothing held, when
// either cannot be had.
bool AllocateBuffers(iptComponentSet* set, uint64_t n, int32_t width, int32_t height, bool clearMap) {
  // The capacity, the running total and the component counts are int32_t.
  if (n > INT32_MAX) return false;
  set->points = static_cast<iptPoint*>(IptAllocate(n, sizeof(iptPoint), false));
  set->map = static_cast<uint8_t*>(IptAllocate(n, 1, clearMap));
  if (!set->points || !set->map) {
    ReleaseBuffers(set);
    return false;
  }
  set->capacity = static_cast<int32_t>(n);
  set->mapWidth = width;
  set->mapHeight = height;
  return true;
}

// Fills the component seeded at (x, y): 8-connected object cells for the foreground, 4-connected
// other cells for the background. Neighbours are queued whatever their state and tested when taken.
// 0, or -4001 when a queue entry or the record cannot be had.
template <bool Foreground>
int32_t Fill(iptComponentSet* set, int32_t x, int32_t y, int32_t width, int32_t height) {
  iptSeedEntry* head = nullptr;
  iptSeedEntry* tail = nullptr;
  uint8_t* cell = set->map + static_cast<size_t>(y) * static_cast<size_t>(width) + x;
  if (iptSeedQueuePush(x, y, cell, &head, &tail, set) != 0) return ERR_LOWMEMORY;
  // The run starts where the previous component ended; total moves on only once the record exists.
  iptPoint* const points = set->points + set->total;
  int32_t count = 0;
  const ptrdiff_t w = width;
  while (iptSeedQueuePop(&x, &y, &cell, &head, &tail, set)) {
    const uint8_t state = *cell & (kIptCellInObject | kIptCellStored);
    // A cell can be queued by several neighbours. The first visit marks it stored, so later copies
    // fail this test, as do cells of the other kind.
    if (state != (Foreground ? kIptCellInObject : 0)) continue;
    // Each cell is stored at most once per extraction, so the points of all components together
    // fit in a store of width x height entries.
    points[count++] = {x, y};
    *cell |= kIptCellStored;
    const bool left = x > 0, right = x + 1 < width, up = y > 0, down = y + 1 < height;
    bool queued = true;
    // After one failed push the remaining calls do nothing, and the failure is reported once
    // below.
    const auto queue = [&](bool inside, int32_t dx, int32_t dy) {
      if (inside && queued)
        queued = iptSeedQueuePush(x + dx, y + dy, cell + dy * w + dx, &head, &tail, set) == 0;
    };
    // The order in which the neighbours are queued decides the fill order.
    if (Foreground) {
      queue(up, 0, -1);
      queue(up && left, -1, -1);
      queue(up && right, 1, -1);
      queue(down, 0, 1);
      queue(down && left, -1, 1);
      queue(down && right, 1, 1);
    }
    queue(left, -1, 0);
    queue(right, 1, 0);
    if (!Foreground) {
      queue(up, 0, -1);
      queue(down, 0, 1);
    }
    // total has not advanced, so the points written so far belong to no component.
    if (!queued) return ERR_LOWMEMORY;
  }
  if (iptComponentAppend(points, count, Foreground ? kIptComponentForeground : kIptComponentBackground,
                         set) != 0)
    return ERR_LOWMEMORY;
  set->total += count;
  return 0;
}

}  // namespace

int32_t iptComponentSetInit(iptComponentSet* set, int32_t width, int32_t height) {
  memset(set, 0, sizeof *set);
  iptPoolInit(&set->recordPool, kIptComponentPoolBlock);
  iptPoolInit(&set->queuePool, kIptComponentPoolBlock);
  // An empty size is accepted: the set then holds no buffers until an extraction needs them.
  const uint64_t n = IptPixelCount(width, height);
  // The map may start uncleared because an extraction writes its cells before reading them.
  if (n > 0 && !AllocateBuffers(set, n, width, height, false)) return ERR_LOWMEMORY;
  return 0;
}

int32_t iptComponentSetFree(iptComponentSet* set) {
  FreeMemory(set->points);
  FreeMemory(set->map);
  iptPoolFreeAll(&set->recordPool);
  iptPoolFreeAll(&set->queuePool);
  // Leaves no pointers to released memory in the set.
  memset(set, 0, sizeof *set);
  return 0;
}

int32_t iptExtractComponents(const uint8_t* mask, int32_t width, int32_t height, uint8_t selector,
                             uint8_t which, iptComponentSet* set) {
  const uint64_t n = IptPixelCount(width, height);
  EmptyLists(set);  // the records point into the store, which may be replaced
  if (n == 0) return 0;
  // Areas are compared, not sides, since rows are addressed with the current width: buffers made
  // for 100 x 50 also serve 50 x 100.
  if (static_cast<uint64_t>(set->mapWidth) * static_cast<uint64_t>(set->mapHeight) < n) {
    ReleaseBuffers(set);
    if (!AllocateBuffers(set, n, width, height, true)) return ERR_LOWMEMORY;
  } else {
    memset(set->map, 0, static_cast<size_t>(n));
  }

  uint8_t* const map = set->map;
  const size_t cells = static_cast<size_t>(n);
  // A selector tests bits: with 4, a mask byte of 6 belongs to the object and 3 does not. With
  // selector 0 the zero bytes form the object.
  if (selector) {
    for (size_t i = 0; i < cells; ++i) map[i] = (mask[i] & selector) != 0;
  } else {
    for (size_t i = 0; i < cells; ++i) map[i] = mask[i] == 0;
  }

  const bool foreground = (which & kIptComponentForeground) != 0;
  const bool background = (which & kIptComponentBackground) != 0;
  // With neither kind requested the map is still built, but the lists stay empty.
  if (!foreground && !background) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = map + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      // Already part of a component found earlier in the scan, so each component is seeded only at
      // its first cell in row order.
      if (row[x] & kIptCellStored) continue;
      int32_t result = 0;
      if (row[x] & kIptCellInObject) {
        if (foreground) result = Fill<true>(set, x, y, width, height);
      } else if (background) {
        result = Fill<false>(set, x, y, width, height);
      }
      // Components completed before the failure remain in the lists.
      if (result != 0) return result;
    }
  }
  return 0;
}

int32_t iptSeedQueuePush(int32_t x, int32_t y, uint8_t* cell, iptSeedEntry** head, iptSeedEntry** tail,
                         iptComponentSet* set) {
  auto* entry = static_cast<iptSeedEntry*>(iptPoolAlloc(&set->queuePool, sizeof(iptSeedEntry)));
  if (!entry) return ERR_LOWMEMORY;
  *entry = {x, y, cell, nullptr};
  if (*tail)
    (*tail)->next = entry;
  else
    *head = entry;
  *tail = entry;
  return 0;
}

iptSeedEntry* iptSeedQueuePop(int32_t* x, int32_t* y, uint8_t** cell, iptSeedEntry** head,
                              iptSeedEntry** tail, iptComponentSet* set) {
  iptSeedEntry* entry = *head;
  if (!entry) return nullptr;
  *x = entry->x;
  *y = entry->y;
  *cell = entry->cell;
  *head = entry->next;
  // Without this the next push would link its entry behind one that has been released.
  if (!*head) *tail = nullptr;
  iptPoolRelease(&set->queuePool, entry);
  // The entry has already gone back to the pool; the pointer only tells the caller that something
  // was taken.
  return entry;
}

int32_t iptComponentAppend(iptPoint* points, int32_t count, uint8_t kind, iptComponentSet* set) {
  auto* component = static_cast<iptComponent*>(iptPoolAlloc(&set->recordPool, sizeof(iptComponent)));
  if (!component) return ERR_LOWMEMORY;
  component->kind = kind;
  // The points are not copied: the record refers to the caller's array, which must outlive it.
  component->points = points;
  component->count = count;
  IptListAppend(ListOf(set, kind), component);
  return 0;
}

int32_t iptComponentRemove(iptComponent* component, iptComponentSet* set) {
  // The record is unlinked before its memory is released. Its points stay in the store and total
  // is not reduced.
  IptListUnlink(ListOf(set, component->kind), component);
  iptPoolRelease(&set->recordPool, component);
  return 0;
}
