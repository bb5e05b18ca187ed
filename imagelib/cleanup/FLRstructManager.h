// Form-lines removal's records and lists: the object record and pass scratch, the block lists of
// line pieces, line groups, group results and ranges, and the line trace with its segments.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ToviRecords.h"

// Form-lines removal takes its working memory from toolkit pool 1.
constexpr int32_t kFlrPool = 1;

// Memory modes of every record here: kToviMemPool (blocks from pool 1 under the record's tag,
// freed together with that tag) or kToviMemHeap (AllocMemory). Every block this module allocates
// is zero-filled.

// Result codes of the list operations.
constexpr int32_t kFlrOk = 0;
constexpr int32_t kFlrErrMemory = -2;
constexpr int32_t kFlrErrNotReady = -3;  // a list whose State is not 1
constexpr int32_t kFlrErrCount = -4;     // a block size of 0 or less, or a missing record
constexpr int32_t kFlrErrInvalid = -11;  // another memory mode, a group not in the chain, a full table

// Growth argument of the appends: blocks of the list's own block size (100 line nodes, 5
// ranges); any other value takes blocks of the count argument.
constexpr int32_t kFlrGrowByBlock = 2;

// ---- The object under analysis ----

constexpr int32_t kFlrObjectAngles = 12;
constexpr int32_t kFlrThicknessBins = 80;
constexpr int32_t kFlrNoThickness = 65536;  // MinThickness after a reset

// Kind of an object, as the passes classify it.
constexpr int32_t kFlrKindHorLine = 1;
constexpr int32_t kFlrKindVerLine = 2;
constexpr int32_t kFlrKindWideWithHorLines = 4;
constexpr int32_t kFlrKindTallWithVerLines = 8;
constexpr int32_t kFlrKindBothWays = 16;
constexpr int32_t kFlrKindEachAngle = 32;

// One connected set of ink pixels. It begins with the component record that the toolkit's fills
// write (Box: Left, Right, Top, Bottom, PixelCount, Width, Height), so a fill reports straight
// into it. Fields ending in Hor describe the projection onto the horizontal axis (one bin per
// column, across vertical lines), those ending in Ver the projection onto the vertical axis.
struct FlrObject {
  ToviComponent Box;
  int32_t Kind;
  int32_t MinThickness;  // kFlrNoThickness after a reset
  int32_t ChangedCount;  // pixels re-marked by the object's line handling
  int32_t EdgeFlags;
  int16_t Flags;  // 2: lines one way were searched, 4: both ways
  int32_t Angles[kFlrObjectAngles];  // 1/1000 degree, folded into 0 to 179999
  int32_t AngleCount;
  // The twelve buffers of the object (32-bit counts, offsets or candidate bytes).
  ToviBuf ProfileHor;
  ToviBuf ProfileVer;
  ToviBuf SmoothHor;
  ToviBuf SmoothVer;
  ToviBuf ShiftHor;
  ToviBuf ShiftVer;
  ToviBuf CandidateMapHor;
  ToviBuf CandidateMapVer;
  int32_t iNumOfCandidateLines_ProjectToHorAxis;
  int32_t iNumOfCandidateLines_ProjectToVerAxis;
  int32_t NumOfFullLinesHor;
  int32_t NumOfFullLinesVer;
  int32_t MaxGapHor;
  int32_t MaxGapVer;
  int32_t MinGapHor;
  int32_t MinGapVer;
  int32_t SpanHor;
  int32_t SpanVer;
  ToviBuf ProbeProfile1;
  ToviBuf ProbeProfile2;
  ToviBuf ProbeShift1;
  ToviBuf ProbeShift2;
  int16_t ThicknessHist[kFlrThicknessBins];
  ToviTag Tag;  // pool tag and memory mode of the twelve buffers
  int32_t Mode;
};

// Zeroes the record, gives the twelve buffers tag and mode, keeps them in Tag and Mode, then
// resets it.
void flrInitObject(FlrObject* object, ToviTag tag, int32_t mode);
// Readies the record for the next object without freeing anything: box, counts, flags, angles,
// candidate counts, gaps, spans and the thickness histogram 0, MinThickness 65536, every
// buffer's element count 0 (storage and tags stay).
void flrResetObject(FlrObject* object);

// Scratch of one pass: the fill's point lists in 0 and 1, the profile filter's work in 2 to 6,
// the partial-object pass's contact profiles in 7 and 8.
constexpr int32_t kFlrWorkBufCount = 9;
struct FlrWorkBufs {
  ToviBuf Bufs[kFlrWorkBufCount];
  ToviTag Tag;
};

void flrInitWorkBufs(FlrWorkBufs* bufs, ToviTag tag, int32_t mode);
// Makes room for bytes in a buffer by its memory mode (1: pool 1 under its tag, 2: AllocMemory),
// keeping what it holds; the new part is not cleared. 0; -2 when it cannot grow (the buffer as
// it was); -11 for another mode.
int32_t flrReserveBuffer(ToviBuf* buffer, int64_t bytes);
// The elements of size bytes that a buffer holds: its count, within its capacity; 0 without
// storage.
inline int32_t flrBufCount(const ToviBuf* buffer, int32_t size) {
  if (!buffer || !buffer->cpBuf || buffer->iDataNumber <= 0 || size <= 0) return 0;
  return std::min(buffer->iDataNumber, std::max(buffer->iBufSize, 0) / size);
}

// ---- Block lists ----

// A block of list nodes: the first block lies inside the list record, later ones are added on
// demand and kept until the owner frees its pool tag.
struct FlrNodeBlock {
  void* Nodes;  // first node of the block
  int32_t Capacity;
  int32_t Used;
  FlrNodeBlock* Next;
};

// A handled line piece, as the passes record it for the grouping step.
struct FlrLineRecord {
  int32_t Angle;  // 1/1000 degree
  int32_t ChangedCount;
  int32_t SeedX;  // the pixel whose fill found the object
  int32_t SeedY;
  int32_t Left;
  int32_t Right;
  int32_t Top;
  int32_t Bottom;
  int32_t Spare[4];  // stay 0, copied along
};

struct FlrLineNode : FlrLineRecord {
  FlrLineNode* Next;
};

constexpr int32_t kFlrLineBlockNodes = 100;

struct FlrLineList {
  FlrLineNode Inner[kFlrLineBlockNodes];
  FlrLineNode* Head;
  FlrLineNode* Tail;
  FlrNodeBlock FirstBlock;  // its Nodes are Inner
  FlrNodeBlock* CurrentBlock;
  int32_t Count;
  int32_t State;  // 1: ready
  ToviTag Tag;
  int32_t Mode;
};

struct FlrLineGroup {
  FlrLineList Lines;
  FlrLineGroup* Next;
};

// A chain of groups; Tail is the last group reachable from Head.
struct FlrGroupList {
  FlrLineGroup* Head;
  FlrLineGroup* Tail;
  ToviTag Tag;
  int32_t Mode;
};

struct FlrRange {
  int32_t Start;
  int32_t End;
  FlrRange* Next;
};

constexpr int32_t kFlrRangeBlockNodes = 5;

struct FlrRangeList {
  FlrRange Inner[kFlrRangeBlockNodes];
  FlrRange* Head;
  FlrRange* Tail;
  FlrNodeBlock FirstBlock;  // its Nodes are Inner
  FlrNodeBlock* CurrentBlock;
  int32_t Count;
  int32_t State;
  ToviTag Tag;
  int32_t Mode;
};

// One line group after grouping.
struct FlrGroupResult {
  int32_t Angle;
  FlrLineRecord* Lines;  // copies of the group's pieces
  int32_t LineCount;
  int32_t Left;
  int32_t Right;
  int32_t Top;
  int32_t Bottom;
  FlrRangeList Ranges;
  ToviBuf Shift;
  FlrGroupResult* Next;
};

struct FlrGroupResultList {
  FlrGroupResult* Head;
  FlrGroupResult* Tail;
  ToviTag Tag;
  int32_t Mode;
};

// Line lists. The appends hand out the next free node linked at the tail, or null with the
// error: -3 list not ready, -4 a block size of 0 or less, -11 another memory mode, -2 no memory;
// a failed append leaves the list as it was.
void flrInitLineList(FlrLineList* list, ToviTag tag, int32_t mode);
FlrLineNode* flrAppendLineNode(int32_t pool, FlrLineList* list, int32_t growth, int32_t count, int32_t* error);
FlrLineNode* flrGroupAppendLineNode(FlrLineList* list, int32_t growth, int32_t count, int32_t* error);
// Empties the list and keeps its blocks (their nodes cleared) for the next appends.
void flrEmptyLineList(FlrLineList* list);

// Line groups.
void flrInitGroupList(FlrGroupList* list, ToviTag tag, int32_t mode);
// A zeroed group from pool 1 under the list's tag, its line list readied with the list's tag and
// mode, linked at the tail. 0, or -2 (the chain unchanged).
int32_t flrAppendLineGroup(FlrGroupList* list);
// Takes exactly that group out of the chain (its link cleared). 0, or -11 when it is not in the
// chain (nothing changes).
int32_t flrUnlinkLineGroup(FlrGroupList* list, FlrLineGroup* group);
// Appends to target a copy of every node of source in chain order (growth 2). 0, or the failed
// append's error (the nodes copied before it stay).
int32_t flrMergeLineGroup(FlrLineGroup* target, const FlrLineGroup* source);
// Empties a group's line list and keeps its blocks.
void flrEmptyLineGroup(FlrLineGroup* group);

// Group results and ranges.
void flrInitGroupResultList(FlrGroupResultList* list, ToviTag tag, int32_t mode);
// A zeroed result (pool 1 under the list's tag in mode 1, else AllocMemory) linked at the tail,
// its Ranges readied (list's tag, mode 1) and Shift given the list's tag and mode; null when the
// allocation fails.
FlrGroupResult* flrAppendGroupResult(FlrGroupResultList* list);
// Allocates or grows Lines to count zero-filled records (mode 1 pool 1 under tag, mode 2
// AllocMemory) and sets LineCount. Another mode, or a negative count, returns null and changes
// nothing; a failed allocation releases the old array, leaves Lines null and LineCount 0.
FlrLineRecord* flrResizeGroupResultLines(FlrGroupResult* record, int32_t count, ToviTag tag, int32_t mode);
void flrInitRangeList(FlrRangeList* list, ToviTag tag, int32_t mode);
FlrRange* flrAppendRange(FlrRangeList* list, int32_t growth, int32_t count, int32_t* error);

// Gives back the blocks a mode-2 list or result list took from AllocMemory (a mode-1 list's
// blocks go with its pool tag). The list is empty and not ready afterwards.
void flrReleaseLineList(FlrLineList* list);
void flrReleaseRangeList(FlrRangeList* list);
void flrReleaseGroupResults(FlrGroupResultList* list);

// ---- The two-level table: up to five entries of five line lists each ----

constexpr int32_t kFlrTableEntries = 5;
constexpr int32_t kFlrListsPerEntry = 5;

struct FlrLineListSet {
  FlrLineList Lists[kFlrListsPerEntry];
};

struct FlrLineListTable {
  FlrLineListSet* Entries[kFlrTableEntries];  // allocated on append
  int32_t Count;
  ToviTag Tag;
  int32_t Mode;
};

void flrInitLineListTable(FlrLineListTable* table, ToviTag tag, int32_t mode);
// Allocates the next entry (by the table's mode, under its tag) with its five line lists readied
// by the table's tag and mode. Null with the error: -11 when five entries exist or the mode is
// unknown, -2 no memory; the table is then unchanged.
FlrLineListSet* flrAppendLineListSet(FlrLineListTable* table, int32_t* error);

// ---- Line trace records ----

// Segment flags.
constexpr uint16_t kFlrSegStraight = 0x0001;    // both edges straight
constexpr uint16_t kFlrSegEven = 0x0002;        // even thickness
constexpr uint16_t kFlrSegVisited = 0x0008;     // visited by the classifier
constexpr uint16_t kFlrSegSideContact = 0x0010;  // both ends touch line pixels
constexpr uint16_t kFlrSegCandRemove = 0x0020;  // classifier's candidates, inside the classifier only
constexpr uint16_t kFlrSegCandKeep = 0x0040;
constexpr uint16_t kFlrSegRemove = 0x0080;
constexpr uint16_t kFlrSegKeepShort = 0x0100;
constexpr uint16_t kFlrSegKeepDirection = 0x0200;
constexpr uint16_t kFlrSegDecided = kFlrSegRemove | kFlrSegKeepShort | kFlrSegKeepDirection;

// Angle of an edge too short to fit.
constexpr int32_t kFlrNoEdgeAngle = 16777216;

// One run of positions of equal width class, in storage order along the line.
struct FlrLineSegment {
  int32_t InUse;
  int32_t ChainMark;  // written by the classifier
  int32_t Length;
  int32_t First;  // positions in image coordinates
  int32_t Last;
  int32_t TopAngle;  // 1/1000 degree, kFlrNoEdgeAngle when too short
  int32_t BottomAngle;
  int32_t TopConfidence;  // 0-100
  int32_t BottomConfidence;
  int32_t ThicknessUpper;
  int32_t ThicknessLower;
  int32_t ThicknessMean;
  uint16_t Flags;
  uint8_t WidthClass;
  FlrLineSegment* Forward;  // the next and previous segment along the line
  FlrLineSegment* Backward;
  FlrLineSegment* ClassNext;  // the class-list link
};

constexpr int32_t kFlrSegmentBlockRecords = 100;

struct FlrSegmentBlock {
  FlrLineSegment Records[kFlrSegmentBlockRecords];
  int32_t Used;
  FlrSegmentBlock* Next;
};

// The measurement of one candidate line, position by position, and its segments. A pass keeps
// one and reuses it for every line; the position arrays only grow.
struct FlrLineTrace {
  int16_t Mode;     // 0, 1 or 2 (2: short pieces of table lines, every segment's side contact tested)
  uint8_t* Marks;   // per position: width class bits, 2 for a second run in the band
  int32_t* Starts;  // per position: first row of its run (-1 without a run)
  int32_t* Ends;    // per position: last row of its run (-2 without a run)
  int32_t Capacity;  // positions the arrays hold
  int32_t Length;    // positions of the current line
  int32_t First;     // first and last position of the current line, image coordinates
  int32_t Last;
  FlrSegmentBlock Store;  // the inner block of segments, further blocks linked behind it
  FlrSegmentBlock* CurrentBlock;
  FlrLineSegment* MainCursor;  // classes 4, 8, 16 and 32
  FlrLineSegment* MainHead;
  FlrLineSegment* Class128Cursor;
  FlrLineSegment* Class128Head;
  FlrLineSegment* Class64Cursor;
  FlrLineSegment* Class64Head;
  uint16_t ThicknessHist[kFlrThicknessBins];  // bin 0 no run, bin 79 runs of 79 or more
  int32_t Angle;                              // 1/1000 degree
  ToviTag Tag;
  int32_t MemMode;
};

// Links count consecutive records forwards and backwards (the first has no backward link, the
// last no forward link); every new block of segments is linked this way.
void flrLinkSegmentBlock(FlrLineSegment* records, int32_t count);
// Stores the pool tag and memory mode of a trace.
void flrSetLineTraceMemMode(FlrLineTrace* trace, ToviTag tag, int32_t mode);
// Clears a trace, links its inner block and makes that block current, with tag and mode.
void flrInitLineTrace(FlrLineTrace* trace, ToviTag tag, int32_t mode);
// The run index of an image position of the trace's current line.
inline int32_t flrRunIndex(const FlrLineTrace* trace, int32_t position) { return position - trace->First; }
