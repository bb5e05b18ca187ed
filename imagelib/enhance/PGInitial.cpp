// Initial: prepares the working copy for measurement and measures it. The first analysis whitens
// the uniform padding rows at the bottom and the dark or light strips along the sides; every
// analysis builds the histogram of levels 1-254, resets the tone table, finds the main levels and
// smooths the histogram.
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

// The number of whole rows, counted up from the last, in which every pixel is c.
uint32_t UniformRowsAtBottom(const uint8_t* copy, uint32_t w, uint32_t h, uint8_t c) {
  uint32_t rows = 0;
  for (; rows < h; ++rows) {
    const uint8_t* row = copy + static_cast<size_t>(h - 1 - rows) * w;
    for (uint32_t x = 0; x < w; ++x)
      if (row[x] != c) return rows;
  }
  return rows;
}

// Whitens the pixels of copy[from, to) that belong to the strips' colour k: at most k + 30 for a
// dark strip colour (below 150), at least k - 40 for a light one.
void WhitenStripPixels(uint8_t* p, size_t n, int32_t k) {
  if (k < 150) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] <= k + 30) p[i] = 255;
  } else {
    for (size_t i = 0; i < n; ++i)
      if (p[i] >= k - 40) p[i] = 255;
  }
}

// The border strips: rows 0 to top and h - 1 - down to h - 1, and in every row the columns 0 to
// left and w - 1 - right to w - 1 (all bounds included, clipped to the copy).
void CleanBorder(uint8_t* copy, uint32_t w, uint32_t h, uint32_t top, uint32_t down, uint32_t left,
                 uint32_t right, int32_t k) {
  const uint32_t lastTop = top < h - 1 ? top : h - 1, firstDown = down < h - 1 ? h - 1 - down : 0;
  const uint32_t leftCols = left < w - 1 ? left + 1 : w, firstRight = right < w - 1 ? w - 1 - right : 0;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = copy + static_cast<size_t>(y) * w;
    if (y <= lastTop || y >= firstDown) {
      WhitenStripPixels(row, w, k);
      continue;
    }
    WhitenStripPixels(row, leftCols, k);
    WhitenStripPixels(row + firstRight, w - firstRight, k);
  }
}

// Steps 1-4 of the first analysis: padding rows and border strips.
void CleanCopy(uint8_t* copy, uint32_t w, uint32_t h, uint32_t* insert_h) {
  const size_t s = static_cast<size_t>(w) * h;
  if (s >= 15) {
    const uint8_t c = copy[s - 12];
    if (copy[s - 10] == c && copy[s - 13] == c && copy[s - 14] == c && copy[s - 15] == c)
      *insert_h = UniformRowsAtBottom(copy, w, h, c);
  }
  uint32_t depth[4] = {};
  uint8_t mainColor = 0, markedColor = 0;
  if (CheckEdge(copy, h, w, &depth[0], &depth[1], &depth[2], &depth[3], &mainColor, &markedColor)) {
    for (uint32_t& d : depth) d = d < 20 ? 3 * d : 0;
    LogMessage(kPGLogMeasure, "", kPGIndent,
               "[%s:%d] ShiftPixelTop=%u,ShiftPixelDown=%u,ShiftPixelLeft=%u,ShiftPixelRight=%u\n",
               __FILE_NAME__, __LINE__, depth[0], depth[1], depth[2], depth[3]);
    CleanBorder(copy, w, h, depth[0], depth[1], depth[2], depth[3], markedColor);
  }
  const uint32_t padding = *insert_h < h ? *insert_h : h;
  memset(copy + static_cast<size_t>(h - padding) * w, 255, static_cast<size_t>(padding) * w);
}

// Levels 1-254 of the copy; 0 and 255 are not counted.
void CountLevels(const uint8_t* copy, size_t s, uint32_t* nr) {
  memset(nr, 0, 256 * sizeof *nr);
  for (size_t i = 0; i < s; ++i) ++nr[copy[i]];
  nr[0] = nr[255] = 0;
}

// One pass over the levels: the lowest counted level, the highest counted level above the most
// frequent one over 128 so far, the most frequent level and the most frequent level over 128.
// A level's tests read top_highlight as it stood before that level.
void FindMainLevels(const uint32_t* nr, uint8_t* top, uint8_t* top_highlight, uint8_t* LevelBeg,
                    uint8_t* LevelEnd, uint8_t* OriTopHigh, uint8_t* OriTop) {
  uint32_t most = 0, mostHigh = 0;
  for (int j = 0; j < 256; ++j) {
    if (nr[j] == 0) continue;
    if (*LevelBeg >= j && *top_highlight >= j) *LevelBeg = static_cast<uint8_t>(j);
    if (*LevelEnd <= j && *top_highlight <= j) *LevelEnd = static_cast<uint8_t>(j);
    if (nr[j] > most) {
      most = nr[j];
      *top = *OriTop = static_cast<uint8_t>(j);
    }
    if (j > 128 && nr[j] > mostHigh) {
      mostHigh = nr[j];
      *top_highlight = *OriTopHigh = static_cast<uint8_t>(j);
    }
  }
  if (*LevelBeg == 255) *LevelBeg = 0;
  if (*LevelEnd == 0) *LevelEnd = 255;
}

// In place, from level 0 up: an empty level takes the mean of its (smoothed) lower and its upper
// neighbour, then every level the mean of itself and its upper neighbour.
void SmoothHistogram(uint32_t* nr) {
  if (nr[0] == 0) nr[0] = nr[1] / 2;
  nr[0] = (nr[0] + nr[1]) / 2;
  for (int j = 1; j <= 254; ++j) {
    if (nr[j] == 0) nr[j] = (nr[j - 1] + nr[j + 1]) / 2;
    nr[j] = (nr[j] + nr[j + 1]) / 2;
  }
  if (nr[255] == 0) nr[255] = nr[254] / 2;
}

}  // namespace

void Initial(uint8_t* table, uint32_t* nr, uint8_t* copy, uint32_t w, uint32_t h, uint8_t* top,
             uint8_t* top_highlight, uint8_t* LevelBeg, uint8_t* LevelEnd, uint8_t* OriTopHigh,
             uint8_t* OriTop, uint32_t* insert_h, int32_t option) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(option=%d)\n", PX_WHERE, option);
  if (option == 0 && w && h) CleanCopy(copy, w, h, insert_h);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  CountLevels(copy, static_cast<size_t>(w) * h, nr);
  FindMainLevels(nr, top, top_highlight, LevelBeg, LevelEnd, OriTopHigh, OriTop);
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] LevelBeg=%d,LevelEnd=%d\n", __FILE_NAME__, __LINE__,
             *LevelBeg, *LevelEnd);
  SmoothHistogram(nr);
  LogMessage(kPGLogMeasure, "", kPGIndent,
             "[%s:%d] top=%d,top_highlight=%d,LevelBeg=%d,LevelEnd=%d,OriTopHigh=%d,OriTop=%d,insert_h=%u\n",
             __FILE_NAME__, __LINE__, *top, *top_highlight, *LevelBeg, *LevelEnd, *OriTopHigh, *OriTop,
             *insert_h);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}
