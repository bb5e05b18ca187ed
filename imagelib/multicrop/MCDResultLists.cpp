// The library's multi-document result lists, the angle accessor, the image-list release and the
// int comparator.
#include "MCDResultLists.h"

#include <cstring>

// Keeps one library-wide record of result lists, empty at start, which the angle accessor reads;
// the release helper instead works on whatever list it is handed.
MCDResultListsRecord MCDResultLists = {nullptr, nullptr, nullptr, 0, 0, nullptr};

int32_t MCDGetOutputInfo(int32_t* out, int32_t index) {
  const MCDResultListsRecord& lists = MCDResultLists;
  if (!out || !lists.angles || index < 0 || index >= lists.count) return 0;
  memcpy(out, &lists.angles[index], sizeof *out);
  return 0;
}

int32_t MCDFreeImageList(uint8_t*** list, int32_t count) {
  if (!list || !*list) return 0;
  uint8_t** images = *list;
  for (int32_t i = 0; i < count; ++i) MCDFreeArray(&images[i]);
  MCDFreeArray(list);
  return 0;
}

int MCDCompareInts(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  // Comparing rather than subtracting keeps far-apart values such as INT32_MIN and 1 from
  // overflowing.
  return x > y ? 1 : (x == y ? 0 : -1);
}
