// The general toolkit's seed-fill components: a byte mask split into connected components by
// breadth-first seed filling, the object cells into 8-connected foreground components and the other
// cells into 4-connected background components. Each component is a record with its cells in fill
// order. The reusable component set keeps its work map, point store and record and queue pools
// between calls. No lock: a set is used by one thread at a time.
#pragma once

#include <cstdint>

#include "IptGeometry.h"
#include "IptPool.h"

// Component kinds, and the bits of `which` that ask for them.
constexpr uint8_t kIptComponentForeground = 1;
constexpr uint8_t kIptComponentBackground = 2;

// Block size of a component set's record and queue pools.
constexpr int32_t kIptComponentPoolBlock = 40960;

// Work-map cell bits: an object cell, and a cell already stored in a component.
constexpr uint8_t kIptCellInObject = 1;
constexpr uint8_t kIptCellStored = 2;

struct iptComponent {
  uint8_t kind;      // 1 foreground, 2 background
  iptPoint* points;  // first point, in the set's store
  int32_t count;
  iptComponent* prev;
  iptComponent* next;
};

// An entry of the seed queue.
struct iptSeedEntry {
  int32_t x, y;
  uint8_t* cell;  // its cell in the work map
  iptSeedEntry* next;
};

struct iptComponentSet {
  iptPoint* points;  // the point store, one point per mask cell
  int32_t total;     // points in use
  int32_t capacity;  // points the store holds
  iptComponent* foregroundFirst;
  iptComponent* foregroundLast;
  int32_t foregroundCount;
  iptComponent* backgroundFirst;
  iptComponent* backgroundLast;
  int32_t backgroundCount;
  uint8_t* map;  // one byte per mask cell
  int32_t mapWidth, mapHeight;
  iptPool recordPool;  // component records
  iptPool queuePool;   // seed-queue entries
};

// Clears the set; when width x height > 0 allocates a store of that many points and a map of that
// many bytes (neither cleared). 0, or -4001 with nothing held.
int32_t iptComponentSetInit(iptComponentSet* set, int32_t width, int32_t height);

// Releases store, map and both pools and clears the set. Returns 0.
int32_t iptComponentSetFree(iptComponentSet* set);

// Fills the components of a width x height mask (rows of width bytes): with a non-zero selector the
// bytes that share a bit with it are object cells, with selector 0 the zero bytes. Bit 0 of which
// asks for the foreground components, bit 1 for the background components; the seeds are taken in
// mask order. The set's lists are replaced. 0, or -4001 when the map, the store, a queue entry or a
// record cannot be had (the components completed before stay). A side that is not positive gives no
// component.
int32_t iptExtractComponents(const uint8_t* mask, int32_t width, int32_t height, uint8_t selector,
                             uint8_t which, iptComponentSet* set);

// Appends an entry from the queue pool at the tail of the queue (head, tail). 0, or -4001 when the
// pool cannot supply it.
int32_t iptSeedQueuePush(int32_t x, int32_t y, uint8_t* cell, iptSeedEntry** head, iptSeedEntry** tail,
                         iptComponentSet* set);

// Takes the oldest entry of the queue: its fields go to x, y and cell, and the entry back to the pool
// (the address returned only tells that there was one). Null for an empty queue.
iptSeedEntry* iptSeedQueuePop(int32_t* x, int32_t* y, uint8_t** cell, iptSeedEntry** head,
                              iptSeedEntry** tail, iptComponentSet* set);

// Takes a record from the record pool for count points from points and appends it to the foreground
// list (kind 1) or the background list (any other kind). 0, or -4001.
int32_t iptComponentAppend(iptPoint* points, int32_t count, uint8_t kind, iptComponentSet* set);

// Unlinks a record from the list of its kind and gives it back to the record pool. Returns 0.
int32_t iptComponentRemove(iptComponent* component, iptComponentSet* set);
