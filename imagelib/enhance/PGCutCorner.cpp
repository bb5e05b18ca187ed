// CutCorner: how far runs of white reach from the corners of the working copy along their rows
// and columns. A diagnostic of the photo-gray path: it changes nothing, and nothing reads its
// record beyond whether a white corner exists.
#include <cstddef>

#include "PGheader.h"
#include "Public.h"

namespace {

// The number of pixels equal to value from copy[at] on, step apart, n of them at most.
uint32_t RunFrom(const uint8_t* copy, size_t at, ptrdiff_t step, uint32_t n, uint8_t value) {
  uint32_t run = 0;
  while (run < n && copy[static_cast<ptrdiff_t>(at) + static_cast<ptrdiff_t>(run) * step] == value) ++run;
  return run;
}

}  // namespace

int32_t PGMeasureCorners(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w, uint8_t value,
                         const char* function) {
  LogMessage(kPGLogStep, "", kPGIndent, "->[%s:%d] %s in\n", __FILE_NAME__, __LINE__, function);
  for (int k = 0; k < 4; ++k) Corner[k][0] = Corner[k][1] = 0;
  int32_t found = 0;
  if (w && h) {
    const ptrdiff_t right = 1, down = static_cast<ptrdiff_t>(w);
    // Top-left, top-right, bottom-left, bottom-right: the corner pixel and the directions into the copy.
    const size_t last = static_cast<size_t>(h - 1) * w;
    const struct {
      size_t at;
      ptrdiff_t along, across;
    } corners[4] = {
        {0, right, down}, {w - 1, -right, down}, {last, right, -down}, {last + w - 1, -right, -down}};
    for (int k = 0; k < 4; ++k) {
      if (copy[corners[k].at] != value) continue;
      ++found;
      Corner[k][0] = RunFrom(copy, corners[k].at, corners[k].along, w, value);
      Corner[k][1] = RunFrom(copy, corners[k].at, corners[k].across, h, value);
      LogMessage(kPGLogDeep, "", kPGIndent, "[%s:%d] Corner %c:\n", __FILE_NAME__, __LINE__, 'A' + k);
    }
  }
  for (int j = 0; j < 2; ++j)
    LogMessage(kPGLogDeep, "", kPGIndent,
               "Corner[0][%d]= %ld\tCorner[1][%d]= %ld\tCorner[2][%d]= %ld\tCorner[3][%d]= %ld\n", j,
               static_cast<long>(Corner[0][j]), j, static_cast<long>(Corner[1][j]), j,
               static_cast<long>(Corner[2][j]), j, static_cast<long>(Corner[3][j]));
  LogMessage(kPGLogStep, "", kPGIndent, "<-[%s:%d] %s out(corners=%d)\n", __FILE_NAME__, __LINE__, function,
             found);
  return found;
}

int32_t CutCorner(const uint8_t* copy, uint32_t Corner[4][2], uint32_t h, uint32_t w) {
  return PGMeasureCorners(copy, Corner, h, w, 255, __func__);
}
