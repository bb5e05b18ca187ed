// The general toolkit's contour tracing: every outer boundary and every hole boundary of the
// 8-connected objects of a byte mask, as closed lists of pixel positions, found in one raster scan
// that starts a boundary follower wherever a boundary has not been followed yet. The results live
// in a reusable contour set (point store, outer and inner lists, the bordered work map and a pool of
// records) whose buffers stay allocated between calls and only grow. No lock: a set is used by one
// thread at a time.
#pragma once

#include <cstdint>

#include "IptGeometry.h"
#include "IptPool.h"

// Contour kinds.
constexpr uint8_t kIptContourOuter = 1;
constexpr uint8_t kIptContourInner = 5;

// Block size of a contour set's record pool.
constexpr int32_t kIptContourPoolBlock = 106496;

// Work-map cell bits: an object cell, and a cell the follower has probed.
constexpr uint8_t kIptCellObject = 1;
constexpr uint8_t kIptCellVisited = 2;

struct iptContour {
  iptPoint* points;  // first point, in the set's store
  int32_t count;
  uint8_t kind;  // 1 outer, 5 inner
  // The box and centre, written by iptContourBounds for outer contours only.
  int32_t minX, minY, maxX, maxY;
  int32_t centreX, centreY;
  int32_t width, height;
  iptContour* prev;
  iptContour* next;
};

struct iptContourSet {
  iptPoint* points;  // the point store
  int32_t total;     // points in use
  int32_t capacity;  // points the store holds
  iptContour* outerFirst;
  iptContour* outerLast;
  int32_t outerCount;
  iptContour* innerFirst;
  iptContour* innerLast;
  int32_t innerCount;
  uint8_t* map;  // (mask width + 2) x (mask height + 2) cells with an empty border
  int32_t mapWidth, mapHeight;
  iptPool pool;  // contour records
};

// Clears the set; allocates a store of pointCapacity points when that is positive and, when
// width x height > 0, a map of (width + 2) x (height + 2) cells (neither cleared). 0, or -4001 with
// nothing held.
int32_t iptContourSetInit(iptContourSet* set, int32_t pointCapacity, int32_t width, int32_t height);

// Releases store, map and pool and clears the set. Returns 0.
int32_t iptContourSetFree(iptContourSet* set);

// Traces the contours of the object cells of a width x height mask (rows of width bytes): with a
// non-zero selector the bytes that share a bit with it, with selector 0 the zero bytes. The set's
// lists are replaced; points come out in mask coordinates. 0, or -4001 when the map, the store or a
// record cannot be had (the set then keeps what was built, its points still in map cells). A mask
// without a cell (a side not positive) gives no contour.
int32_t iptExtractContours(const uint8_t* mask, int32_t width, int32_t height, uint8_t selector,
                           iptContourSet* set);

// Follows one boundary from map cell (x, y), probing first in startDirection (a direction of
// iptNeighbourOffsets, 0 upper left, then clockwise) and marking every probed cell visited. Writes
// the boundary's cells into out, at most room of them, and after them a copy of the start (which the
// next contour overwrites). Returns the number of boundary cells, or -1 when they and the copy do not
// fit in room points; the map's border must hold no object cell.
int32_t iptTraceContour(int32_t x, int32_t y, int32_t startDirection, uint8_t* map, int32_t stride,
                        const int32_t* offsets, iptPoint* out, int32_t room);

// Takes a record from the pool for count points from points and appends it to the outer list (kind 1)
// or the inner list (any other kind). 0, or -4001 when the pool cannot supply it.
int32_t iptContourAppend(iptPoint* points, int32_t count, uint8_t kind, iptContourSet* set);

// Unlinks a record from the list of its kind and gives it back to the pool.
void iptContourRemove(iptContour* contour, iptContourSet* set);

// Fills the box, centre and size of every outer contour.
void iptContourBounds(iptContourSet* set);

// ORs the three bytes of the outer colour into the pixels of the outer contours, then the inner
// colour into those of the inner contours, in a width x height image of 3 bytes per pixel (rows of
// 3 x width bytes). Points outside the image are skipped.
void iptDrawContours(uint8_t* image, int32_t width, int32_t height, const uint8_t* outerColour,
                     const uint8_t* innerColour, const iptContourSet* set);

// Test seam: when points is positive, an extraction that has to allocate its store starts with at
// most that many points, so that the store's growth can be exercised; 0 removes it.
void IptSetContourStoreSeam(int32_t points);
