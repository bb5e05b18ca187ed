// The general toolkit's run-based labelling: the 8-connected components of the non-zero bytes of an
// image, found in one pass over its rows. Horizontal runs are joined to the runs of the row above
// through provisional labels with parent links to smaller labels; a final pass numbers the
// components from 1 in the order of their first run, with pixel counts and boxes, and rewrites the
// label map with these numbers. No state.
#pragma once

#include <cstdint>

// A component: its label (from 1), pixel count and box; the attached buffer is its owner's (the
// labeller leaves it null).
struct iptLabelRecord {
  int32_t label;
  int32_t count;
  int32_t minX, minY, maxX, maxY;
  void* buffer;
};

// What the labeller fills (components, count, label map) and what its release frees (the second
// array too, which an owner may fill).
struct iptLabelResult {
  iptLabelRecord* components;
  int32_t count;
  iptLabelRecord* secondComponents;
  int32_t secondCount;
  uint32_t* labelMap;  // width x height entries: 0 for background, else the component's label
};

// Labels a width x height image (rows of width bytes). 0, or -4001 when the label map, the
// provisional table or the records cannot be had (the result is then as it was and nothing is
// held). An image without a pixel (a side not positive) gives count 0 and no map.
int32_t iptLabelComponents(const uint8_t* image, int32_t width, int32_t height, iptLabelResult* result);

// Frees the attached buffer of the first record of each non-empty array, then both arrays and the
// label map, all through FreeMemory; the result is left empty.
void iptLabelResultFree(iptLabelResult* result);
