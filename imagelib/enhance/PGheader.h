// The photo-gray tone path: an 8-bit gray photograph is resampled into a working copy, the copy's
// histogram is measured and sorted into one of fourteen cases, a 256-entry tone table is built for
// that case, and the whole page is mapped through the table. The steps are internal; PhotoGray is
// what the gray output, the colour drop-out and the multi-stream output call.
#pragma once

#include <atomic>
#include <cstdint>

// ---- Logging of the photo-gray path ----

// The path logs at the plain levels 2 (entry and exit) to 10 (deepest detail), with its own
// indentation, into the default log; elapsed times go out at kPXLogTime.
constexpr uint32_t kPGLogCall = 2;
constexpr uint32_t kPGLogStep = 3;
constexpr uint32_t kPGLogStepDetail = 4;
constexpr uint32_t kPGLogCase = 8;
constexpr uint32_t kPGLogMeasure = 9;
constexpr uint32_t kPGLogDeep = 10;
constexpr char kPGIndent[] = "    ";

// ---- Shared state ----

// Raised by one at the start of every PhotoGray call; its new value numbers the call's dumps.
extern std::atomic<int32_t> pgPageCounter;
// Set by SetCrop: 1 makes CheckEdge report no border strips. 0 at load.
extern std::atomic<int32_t> IsCrop;

// ---- The photo-gray entry (PGgray_quality) ----

// PhotoGray results.
constexpr int32_t kPGDone = 0;
constexpr int32_t kPGNoMemory = 1;

// Tones the 8-bit gray image src (width x height bytes, rows packed) into dst (the same size; dst
// may be src). Returns 0 with dst holding the toned image; 1 when memory runs out, with dst an
// unchanged copy of src. src itself is only written when it is dst. An image whose working copy
// would have a side of 0 pixels is copied unchanged, with result 0.
int32_t PhotoGray(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);

// The scale of the working copy: reduced by times (>= 1) or enlarged by -times (< 0), its size,
// resolution_option (-1 for an image with a side of 999 pixels or less, else 0) and displacement
// (the width in whole thousands, its natural logarithm divided by 0.301, truncated), which
// auto_level uses to scale its thresholds.
struct PGScale {
  int32_t times;
  int32_t resolution_option;
  int32_t displacement;
  uint32_t new_w, new_h;
  uint64_t new_size;
};
PGScale PGChooseScale(uint32_t width, uint32_t height);

// IsCrop = crop.
void SetCrop(int32_t crop);

// ---- Working-copy resampling (PGReduceEnlarge) ----

// Fills dst (new_w x new_h) from src (width x height): times >= 0 reduces by the steps
// height / new_h and width / new_w with ShrinkingOri, times < 0 repeats every pixel -times times
// in both directions. Returns 0.
int32_t ReduceEnlarge(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t new_w,
                      uint32_t new_h, int32_t times);
// Samples src at every rowStep-th row and colStep-th column from 0: a sample on the image's border
// is copied, an inner one becomes (c + s / 8) / 2 with s the sum of its 8 neighbours in src. type 8
// is 8-bit gray; type 24 applies the same per byte of 3-byte pixels (neighbours 3 bytes apart).
// Writes height / rowStep and width / colStep to the out sizes (0 for a step of 0); other types
// write no pixel.
void ShrinkingOri(const uint8_t* src, uint8_t* dst, int32_t type, uint32_t width, uint32_t height,
                  uint32_t* out_height, uint32_t* out_width, uint32_t rowStep, uint32_t colStep,
                  int32_t reserve);

// An image as a table of row pointers, 8 or 24 bits a pixel.
struct PGImageRecord {
  uint8_t** Data2;
  int16_t nBitsPerPixel;
  int32_t lWidth;
  int32_t lHeight;
};
// Sample every rowStep-th row and colStep-th column from 0 (ceil(height / rowStep) rows, ceil(width
// / colStep) columns): border samples are copied, inner ones become the truncated mean of their
// 3 x 3 neighbourhood. out receives rows from AllocByteArray2D (the caller releases them with
// FreeArray), its depth and size; without memory or for a record it cannot read, no rows and a
// size of 0.
void Shrinking(const PGImageRecord* in, PGImageRecord* out, int32_t rowStep, int32_t colStep,
               int32_t reserve);
// Every pixel repeated colFactor times along its row, every row rowFactor times; out as above.
void Zooming(const PGImageRecord* in, PGImageRecord* out, int32_t rowFactor, int32_t colFactor,
             int32_t reserve);

// ---- Histogram shape measures (PGheader, PGMarkOnIt) ----

// dark = the count of levels 0-128, total = the count of all levels.
void ScaleSum(const uint32_t* nr, uint32_t* dark, uint32_t* total);
// The most frequent level of 0-254 into top and the most frequent above 128 into top_highlight
// (the lowest on ties); each is written only when it has a count above 0.
void FindMax(const uint32_t* nr, uint8_t* top, uint8_t* top_highlight);
// Whether the highlights hold a clear peak (MarkTop = 1) or valley (MarkLow = 1) between
// (top_highlight + 255) / 2 and 255: returns its level, 0 when there is none; then WhiteMark = 1
// when the histogram has exactly two peaks.
int32_t MarkOnIt(const uint32_t* nr, int32_t* MarkLow, int32_t* MarkTop, int32_t* WhiteMark,
                 uint8_t top_highlight, uint8_t top);
// MarkOnIt's clean-up of its 256 level classes (0 below the floor, 1 rising, -1 falling, 2 peak,
// -2 valley): from level 3 to 252, a peak or valley that only interrupts a slope becomes part of it.
void PGCleanClasses(int8_t* classes);
// dst[i] = table[src[i]] for i < size; copy, new_size and option are only logged.
void FinalColor(uint8_t* dst, const uint8_t* src, const uint8_t* copy, const uint8_t* table, uint64_t size,
                uint64_t new_size, int32_t option);

// ---- Working-copy analysis (PGInitial, PGCheckEdge, PGCutCorner, PGCutCornerBlack) ----

// The statistics of the working copy that Initial measures, with their starting values.
struct PGLevels {
  uint8_t top = 0, top_highlight = 255, LevelBeg = 255, LevelEnd = 0, OriTopHigh = 0, OriTop = 0;
  uint32_t insert_h = 0;
};
// The state of one PhotoGray analysis: the page that re-analyses map in place, the working copy
// and its scale, the histogram, the tone table, the statistics and the mark flags.
struct PGToneState {
  uint8_t* page;
  uint64_t pageSize;
  uint8_t* copy;
  PGScale scale;
  PGLevels lv;
  uint32_t nr[256];
  uint8_t table[256];
  int32_t MarkLow, MarkTop, WhiteMark;
};
// Initial on the state's copy (option 0 or 1), with the statistics line of the call.
void PGAnalyse(PGToneState* s, int32_t option);
// The decision tree: sorts an analysed state into one of the fourteen cases, names it in *label
// ("B1" ... "C5") and builds its table; a case may map the page and analyse the copy again.
// Returns 0, or 1 when the text check ran out of memory (the page not mapped then).
int32_t PGToneCase(PGToneState* s, const char** label);

// Option 0: whitens the copy's uniform padding rows at the bottom and its dark or light border
// strips; every option: nr = the smoothed histogram of levels 1-254, table = identity, and the
// statistics measured from the values passed in.
void Initial(uint8_t* table, uint32_t* nr, uint8_t* copy, uint32_t w, uint32_t h, uint8_t* top,
             uint8_t* top_highlight, uint8_t* LevelBeg, uint8_t* LevelEnd, uint8_t* OriTopHigh,
             uint8_t* OriTop, uint32_t* insert_h, int32_t option);
// The depths of the border strips (top, bottom, left, right) that differ from the page's main
// colour, the main colour and the strips' mean colour. Returns 1; 0 when its profile block could
// not be had, with every depth 0 (and both colours 0).
int32_t CheckEdge(const uint8_t* copy, uint32_t h, uint32_t w, uint32_t* ShiftPixelTop,
                  uint32_t* ShiftPixelDown, uint32_t* ShiftPixelLeft, uint32_t* ShiftPixelRight,
                  uint8_t* MainColor, uint8_t* MarkedColor);
// The runs of 255 (CutCorner) or 0 (CutCornerBlack) from each corner of that value along its row
// ([k][0]) and its column ([k][1]), corners k top-left, top-right, bottom-left, bottom-right (0
// for a corner of another value). Returns the number of such corners. The copy is only read.
int32_t CutCorner(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w);
int32_t CutCornerBlack(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w);
// What both measure, for corners of one value; names the function in its log lines.
int32_t PGMeasureCorners(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w, uint8_t value,
                         const char* function);

// ---- Tone curves (PGauto_level, PGhighlight_up) ----

// Finds a black and a white point in nr and stretches table between them (option 0 guarded, 2
// full, 1 the dark end with its guards, negative the dark end with the black count starting at
// -option; 3 and above do nothing), then moves nr's counts to where the table sends them. S is
// the copy's pixel count, which displacement scales down for the candidate tests.
void auto_level(uint32_t S, uint8_t* table, uint32_t* nr, uint8_t OriTop, uint8_t OriTopHigh, uint8_t top,
                uint8_t top_highlight, int32_t option, int32_t displacement);
// Lifts table so that level (option 0) or a valley above it (option 1) becomes white, then moves
// nr's counts; other options leave table alone.
void highlight_up(uint8_t* table, uint32_t* nr, uint8_t level, int32_t option);

// ---- Text presence check (PGCheckWord) ----

// 1 when the image (w x h, rows packed, only read) holds text-like detail in high-contrast
// blocks spread over the page, 0 when not, -1 when memory runs out. option is only logged.
int32_t CheckWord(const uint8_t* image, uint32_t w, uint32_t h, uint32_t insert_h, uint8_t level,
                  int32_t option);
