// highlight_up: lifts the tone table so that a highlight level, or a clear valley above it,
// becomes white, and moves the histogram's counts to where the table sends them.
#include <cstring>

#include "PGheader.h"
#include "Public.h"

namespace {

constexpr int8_t kRising = 1, kFalling = -1, kTop = 2, kValley = -2;

// Option 0 at level: every entry up to level is raised by 255 - level, the others become 255.
void LiftAt(uint8_t* table, int32_t level) {
  for (int32_t i = 0; i <= level; ++i) table[i] = static_cast<uint8_t>(table[i] + 255 - level);
  for (int32_t i = level + 1; i < 256; ++i) table[i] = 255;
}

// Option 1: the first level above `level` that is a valley between five falling levels below and
// five rising levels above; 0 when there is none. Levels below 128, and those whose count does not
// exceed 1/100 of nr[level], are in no class.
int32_t FindValley(const uint32_t* nr, int32_t level) {
  int8_t c[256] = {};
  const uint32_t floor = nr[level] / 100;
  for (int i = 128; i < 256; ++i) {
    const uint32_t v = nr[i], p = nr[i - 1], n = i < 255 ? nr[i + 1] : v;
    if (v <= floor) continue;
    if (v >= p && v >= n)
      c[i] = kTop;
    else if (v > p && v < n)
      c[i] = kRising;
    else if (v < p && v > n)
      c[i] = kFalling;
    else
      c[i] = kValley;
  }
  for (int32_t v = level + 1; v < 256; ++v) {
    if (c[v] != kValley) continue;
    bool ok = true;
    for (int32_t d = 1; d <= 5 && ok; ++d)
      ok = c[v - d] == kFalling && c[v + d < 255 ? v + d : 255] == kRising;
    if (ok) return v;
  }
  return 0;
}

}  // namespace

void highlight_up(uint8_t* table, uint32_t* nr, uint8_t level, int32_t option) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in(level=%d,option=%d)\n", PX_WHERE, level, option);
  int32_t split = level;
  if (option == 0) {
    LiftAt(table, level);
  } else if (option == 1) {
    const int32_t valley = FindValley(nr, level);
    split = valley ? valley : 255;
    if (valley) LiftAt(table, valley);
    LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] valley=%d\n", __FILE_NAME__, __LINE__, valley);
  }
  uint32_t old[256];
  memcpy(old, nr, sizeof old);
  memset(nr, 0, sizeof old);
  for (int32_t i = 0; i < split; ++i) nr[table[i]] = old[i];
  uint32_t high = 0;
  for (int32_t i = split; i < 256; ++i) high += old[i];
  nr[255] = high;
  LogMessage(kPGLogMeasure, "", kPGIndent, "[%s:%d] table[128]=%d,nr[128]=%u\n", __FILE_NAME__, __LINE__,
             table[128], nr[128]);
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out\n", PX_WHERE);
}
