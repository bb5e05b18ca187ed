// The general toolkit's run-based labelling.
#include "IptLabel.h"

#include "IptCommon.h"

namespace {

// A provisional label: parent (0 for a root, else a smaller label), the pixels and box it gathered
// while it was a root, and the final record a root receives.
struct Provisional {
  int32_t parent;
  int32_t count;
  int32_t minX, minY, maxX, maxY;
  int32_t final;
};

int32_t RootOf(const Provisional* table, int32_t label) {
  while (table[label].parent != 0) label = table[label].parent;
  return label;
}

// Calls visit(label) for each non-zero entry of above[from..to] that differs from the last non-zero
// entry looked at.
template <typename Visit>
void ForEachNeighbourLabel(const uint32_t* above, int32_t from, int32_t to, Visit visit) {
  uint32_t last = 0;
  for (int32_t i = from; i <= to; ++i) {
    const uint32_t label = above[i];
    if (label == 0 || label == last) continue;
    last = label;
    visit(static_cast<int32_t>(label));
  }
}

}  // namespace

int32_t iptLabelComponents(const uint8_t* image, int32_t width, int32_t height, iptLabelResult* result) {
  const uint64_t pixels = IptPixelCount(width, height);
  if (pixels == 0) {
    result->components = nullptr;
    result->count = 0;
    result->labelMap = nullptr;
    return 0;
  }
  // Each row holds at most ceil(width / 2) runs; record 0 holds no label.
  const uint64_t labels = static_cast<uint64_t>(height) * ((static_cast<uint64_t>(width) + 1) / 2) + 1;
  IptScratch mapBlock, tableBlock;
  uint32_t* map = nullptr;
  Provisional* table = nullptr;
  if (!mapBlock.Allocate(pixels, true, &map) || !tableBlock.Allocate(labels, true, &table))
    return ERR_LOWMEMORY;

  int32_t next = 1;  // the next free label
  int32_t n = 0;     // components
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint32_t* labelRow = map + static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint32_t* above = y > 0 ? labelRow - width : nullptr;
    for (int32_t x = 0; x < width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int32_t x0 = x;
      while (x < width && row[x]) ++x;
      const int32_t x1 = x - 1;
      // The runs of the row above that touch this one, diagonals included.
      const int32_t from = x0 > 0 ? x0 - 1 : 0, to = x1 + 1 < width ? x1 + 1 : width - 1;
      int32_t o = next;
      if (above)
        ForEachNeighbourLabel(above, from, to, [&](int32_t label) {
          const int32_t root = RootOf(table, label);
          if (root < o) o = root;
        });
      Provisional& p = table[o];
      if (o == next) {
        p = {0, x1 - x0 + 1, x0, y, x1, y, 0};
        ++next;
        ++n;
      } else {
        if (x0 < p.minX) p.minX = x0;
        if (x1 > p.maxX) p.maxX = x1;
        p.maxY = y;
        p.count += x1 - x0 + 1;
      }
      for (int32_t i = x0; i <= x1; ++i) labelRow[i] = static_cast<uint32_t>(o);
      if (above)
        ForEachNeighbourLabel(above, from, to, [&](int32_t label) {
          const int32_t root = RootOf(table, label);
          if (root > o) {
            table[root].parent = o;
            --n;
          }
        });
    }
  }

  IptScratch recordBlock;
  iptLabelRecord* records = nullptr;
  if (n > 0 && !recordBlock.Allocate(static_cast<uint64_t>(n), true, &records)) return ERR_LOWMEMORY;
  int32_t finals = 0;
  for (int32_t k = 1; k < next; ++k) {
    Provisional& p = table[k];
    int32_t label;
    if (p.parent == 0) {
      label = ++finals;
      p.final = label;
      records[label - 1] = {label, p.count, p.minX, p.minY, p.maxX, p.maxY, nullptr};
    } else {
      label = table[RootOf(table, k)].final;
      iptLabelRecord& r = records[label - 1];
      if (p.minX < r.minX) r.minX = p.minX;
      if (p.minY < r.minY) r.minY = p.minY;
      if (p.maxX > r.maxX) r.maxX = p.maxX;
      if (p.maxY > r.maxY) r.maxY = p.maxY;
      r.count += p.count;
    }
    // The entries of label k all lie in the box it gathered as a root.
    for (int32_t y = p.minY; y <= p.maxY; ++y) {
      uint32_t* labelRow = map + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int32_t x = p.minX; x <= p.maxX; ++x)
        if (labelRow[x] == static_cast<uint32_t>(k)) labelRow[x] = static_cast<uint32_t>(label);
    }
  }

  mapBlock.Keep();
  recordBlock.Keep();
  result->components = records;
  result->count = n;
  result->labelMap = map;
  return 0;
}

void iptLabelResultFree(iptLabelResult* result) {
  if (result->count != 0 && result->components) FreeMemory(result->components[0].buffer);
  if (result->secondCount != 0 && result->secondComponents) FreeMemory(result->secondComponents[0].buffer);
  FreeMemory(result->components);
  FreeMemory(result->secondComponents);
  FreeMemory(result->labelMap);
  result->components = nullptr;
  result->secondComponents = nullptr;
  result->count = result->secondCount = 0;
  result->labelMap = nullptr;
}
