// The photo-gray path's small histogram measures and the final mapping of the page.
#include "PGheader.h"

#include <cstddef>

#include "Public.h"

void ScaleSum(const uint32_t* nr, uint32_t* dark, uint32_t* total) {
  uint32_t low = 0, all = 0;
  for (int k = 0; k < 256; ++k) {
    all += nr[k];
    // Level 128 still counts as dark; FindMax starts its highlights at 129, so the two ranges
    // never overlap.
    if (k <= 128) low += nr[k];
  }
  *dark = low;
  *total = all;
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] ScaleSum: dark=%u,total=%u\n", __FILE_NAME__, __LINE__,
             low, all);
}

void FindMax(const uint32_t* nr, uint8_t* top, uint8_t* top_highlight) {
  uint32_t most = 0, mostHigh = 0;
  // Level 255 is left out because highlight_up gathers the counts of all whitened levels there,
  // and that pile could otherwise win as the main level.
  for (int k = 0; k < 255; ++k) {
    // With 500 counts each at 90 and 140 and fewer elsewhere, top becomes 90 and top_highlight
    // 140.
    if (nr[k] > most) {
      most = nr[k];
      *top = static_cast<uint8_t>(k);
    }
    if (k > 128 && nr[k] > mostHigh) {
      mostHigh = nr[k];
      *top_highlight = static_cast<uint8_t>(k);
    }
  }
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] FindMax: top=%d,top_highlight=%d\n", __FILE_NAME__,
             __LINE__, *top, *top_highlight);
}

void FinalColor(uint8_t* dst, const uint8_t* src, const uint8_t* copy, const uint8_t* table, uint64_t size,
                uint64_t new_size, int32_t option) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(copy=%p,size=%llu,new_size=%llu,option=%d)\n",
             PX_WHERE, static_cast<const void*>(copy), static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(new_size), option);
  const size_t n = static_cast<size_t>(size);
  // Each output byte depends only on the same input byte, so dst may be src; repeated in-place
  // calls compound their tables.
  for (size_t i = 0; i < n; ++i) dst[i] = table[src[i]];
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}
