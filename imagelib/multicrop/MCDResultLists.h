// The result lists of a multi-document run that the library keeps for DeskewCrop and
// GetMultipleImage, the accessor of one angle, and the release helpers of every list the
// multi-document crop and deskew makes.
#pragma once

#include <cstdint>

#include "Public.h"

// The library's result lists: one image per output with its width and height, the number of
// outputs, the index of the next output to hand out (0 when none are pending) and each document's
// skew angle in degrees. All lists have count entries; an image entry becomes null once the host
// has been handed it.
struct MCDResultListsRecord {
  uint8_t** images;
  int32_t* widths;
  int32_t* heights;
  int32_t count;
  int32_t index;
  float* angles;
};
extern MCDResultListsRecord MCDResultLists;

// Copies entry index of the result lists' angles into *out, its four bytes unchanged (the int
// receives the float's bit pattern). Returns 0; writes nothing without out, without an angle list
// or for an index outside the count.
int32_t MCDGetOutputInfo(int32_t* out, int32_t index);
// Releases the first count images of the list at *list (setting each entry to null), then the list
// itself, and sets *list to null; nothing when there is no list. Returns 0.
int32_t MCDFreeImageList(uint8_t*** list, int32_t count);
// Releases the list or buffer at *block (null is allowed) and sets *block to null. Returns 0.
template <typename T>
int32_t MCDFreeArray(T** block) {
  if (block) {
    FreeMemory(*block);
    *block = nullptr;
  }
  return 0;
}
// qsort comparator of two ints: 1 when the first is larger, 0 when equal, -1 otherwise.
int MCDCompareInts(const void* a, const void* b);
