// The image-analysis toolkit's records (image, buffer, point, rectangle, component, node list),
// its pool tags and memory modes, and its result codes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Result codes ----

constexpr int32_t Tovi_SUCCESS = 0;
constexpr int32_t Tovi_ERR_FIT = -1;               // too few points or a bad fit mode
constexpr int32_t Tovi_ERR_MEMORY = -2;            // out of memory
constexpr int32_t Tovi_ERR_LIST_STATE = -3;        // node list not usable (its state is not 1)
constexpr int32_t Tovi_ERR_ARGUMENT = -4;          // null record, wrong depth, mode or type, bad count
constexpr int32_t Tovi_ERR_NOT_FOUND = -5;         // nothing found, debug output off, empty list
constexpr int32_t Tovi_ERR_NO_MEAN = -6;           // spectrum without a mean term
constexpr int32_t Tovi_ERR_EMPTY = -11;            // empty input, bad memory mode, parallel lines,
                                                   // fill value sharing a bit with the fill mask
constexpr int32_t Tovi_ERR_FLAT = -12;             // range normalisation of a flat signal
constexpr int32_t Tovi_ERR_BUFFER_SMALL = -13;     // the caller's buffer is too small
constexpr int32_t Tovi_ERR_NOTHING_TO_FILL = -24;  // fill value equals the colour, or no member seed

// ---- Pool tags and memory modes ----

// A pool tag: a pointer-sized value chosen by the caller, normally the address of the routine
// that allocates, so that everything one call took can be freed in one step.
typedef uintptr_t ToviTag;

constexpr ToviTag kToviTagAllThreads = 0;  // in freeing: every block of every thread
constexpr ToviTag kToviTagThread = 1;      // in freeing: every block of the calling thread
constexpr ToviTag kToviTagHeap = 2;        // not tracked: a plain library-heap block

// The tag of a routine: its own address.
template <typename Fn>
ToviTag ToviTagOf(Fn* routine) {
  return reinterpret_cast<ToviTag>(routine);
}

constexpr int32_t kToviMemPool = 1;  // buffer from the toolkit pool under the record's tag
constexpr int32_t kToviMemHeap = 2;  // buffer from the library heap (AllocMemory)
// Any other memory mode: the caller supplies the buffer and the toolkit does not resize it.

constexpr int32_t kToviPoolCount = 3;  // pool 0: orientation detection, pool 1: form-line removal

// ---- Records ----

// An image descriptor. The toolkit never owns it; by iMemMode it may own the pixel buffer it
// allocates into it.
struct ToviImage {
  uint8_t* ucpData;  // first byte of the first row
  int32_t iWidth;    // pixels per row
  int32_t iHeight;   // rows
  uint16_t usXRes;   // dots per inch
  uint16_t usYRes;
  uint8_t ucBitsPerPixel;  // 1, 8 or 24; 1-bit rows are packed with the leftmost pixel in bit 7
  int32_t iBytesPerLine;   // row stride
  ToviTag pMemTag;         // pool tag of a buffer allocated into this image
  int32_t iMemMode;        // kToviMemPool, kToviMemHeap or the caller's buffer
};

// A growable buffer of elements whose type the filling routine fixes (32-bit integers, doubles
// or ToviPoint pairs).
struct ToviBuf {
  void* cpBuf;          // element storage
  int32_t iBufSize;     // capacity in bytes
  int32_t iDataNumber;  // valid elements
  ToviTag pMemTag;      // pool tag used when a routine grows cpBuf
  int32_t iMemMode;     // kToviMemPool or kToviMemHeap
};

// Two buffers one after the other, as the form-line results hold them behind their own members.
struct ToviBufPair {
  ToviBuf stFirst;
  ToviBuf stSecond;
};

struct ToviPoint {
  int32_t iX;
  int32_t iY;
};

// A point with double coordinates.
struct ToviDPoint {
  double dX;
  double dY;
};

// Inclusive bounds.
struct ToviRect {
  int32_t iLeft;
  int32_t iRight;
  int32_t iTop;
  int32_t iBottom;
};

struct ToviComponent {
  ToviRect stRect;
  int32_t iPixelCount;
  int32_t iWidth;   // right - left + 1
  int32_t iHeight;  // bottom - top + 1
};

// A list node: two payload words that the list's owner fills, and the link to the next node.
struct ToviNode {
  int32_t iData1;
  int32_t iData2;
  ToviNode* pNext;
};

struct ToviNodeBlock {
  ToviNode* pNodes;  // node array
  int32_t iCapacity;
  int32_t iUsed;
  ToviNodeBlock* pNext;
};

constexpr int32_t kToviInlineNodes = 10;

// A node list whose first 10 nodes need no allocation.
struct ToviNodeList {
  ToviNode stInline[kToviInlineNodes];
  ToviNode* pHead;
  ToviNode* pTail;
  ToviNodeBlock stInlineBlock;  // its array is stInline
  ToviNodeBlock* pCurrent;      // the block the next node is taken from
  int32_t iCount;
  int32_t iState;  // 1: usable
  ToviTag pMemTag;
  int32_t iMemMode;
};

static_assert(sizeof(ToviPoint) == 8, "a point is two 32-bit integers");
static_assert(sizeof(ToviDPoint) == 16, "a double point is two doubles");
static_assert(sizeof(ToviRect) == 16 && offsetof(ToviRect, iTop) == 8, "left, right, top, bottom");
static_assert(sizeof(ToviComponent) == 28 && offsetof(ToviComponent, iPixelCount) == 16,
              "bounds, then count, width and height");
static_assert(sizeof(ToviTag) == sizeof(void*), "a tag is pointer-sized");
