// Masks and owned sets for the tests of the general toolkit's contours, components and labels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "IptComponent.h"
#include "IptContour.h"
#include "IptLabel.h"
#include "PaperPages.h"

// A byte mask: rows of width bytes.
struct ByteMask {
  // Rows follow each other without padding, so cell (x, y) is bytes[y * width + x], and bytes must
  // hold width * height entries.
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// A mask drawn as text rows: '#' is 1, anything else 0.
inline ByteMask MaskOf(std::initializer_list<const char*> rows) {
  ByteMask m;
  for (const char* row : rows) {
    const std::string r(row);
    // Each row overwrites the width, so all rows must be equally long or bytes no longer matches
    // width * height. An empty list gives a 0 x 0 mask.
    m.width = static_cast<int32_t>(r.size());
    for (char c : r) m.bytes.push_back(c == '#' ? 1 : 0);
    ++m.height;
  }
  return m;
}

// Object cells (1) where x + y is even, the others 0.
inline ByteMask Checkerboard(int32_t width, int32_t height) {
  ByteMask m{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  // The comparison stores 1 or 0. A 3 x 3 board has five object cells, the corners and the centre,
  // which touch one another only diagonally.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) m.bytes[static_cast<size_t>(y) * width + x] = (x + y) % 2 == 0;
  return m;
}

// A mask whose cells are 1 with the given chance in percent.
inline ByteMask RandomMask(int32_t width, int32_t height, int density, PageRandom& rnd) {
  ByteMask m{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  // One draw per cell in row order. The generator is shared by reference, so its state advances
  // and the next mask differs.
  for (uint8_t& b : m.bytes) b = rnd.Below(100) < density;
  return m;
}

// Two points give "(1, 2) (3, 4)"; a count of 0 gives an empty string and reads no point.
inline std::string PointsText(const iptPoint* points, int32_t count) {
  std::string s;
  for (int32_t i = 0; i < count; ++i)
    s += (i ? " (" : "(") + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + ")";
  return s;
}

// Sets that are freed at the end of the test.
struct OwnedContourSet {
  iptContourSet set;
  // Initialising here gives the destructor a valid set to free even if Extract is never called.
  OwnedContourSet() { iptContourSetInit(&set, 0, 0, 0); }
  ~OwnedContourSet() { iptContourSetFree(&set); }
  // The set holds raw list pointers; a copy would free the same contours a second time.
  OwnedContourSet(const OwnedContourSet&) = delete;
  OwnedContourSet& operator=(const OwnedContourSet&) = delete;
  int32_t Extract(const ByteMask& m, uint8_t selector = 1) {
    return iptExtractContours(m.bytes.data(), m.width, m.height, selector, &set);
  }
  std::vector<iptContour*> Outer() const { return List(set.outerFirst); }
  std::vector<iptContour*> Inner() const { return List(set.innerFirst); }
  // Follows the next links from the head; a null head gives an empty vector. The pointers still
  // belong to the set and dangle once it is freed.
  static std::vector<iptContour*> List(iptContour* first) {
    std::vector<iptContour*> list;
    for (iptContour* c = first; c; c = c->next) list.push_back(c);
    return list;
  }
};

struct OwnedComponentSet {
  iptComponentSet set;
  OwnedComponentSet() { iptComponentSetInit(&set, 0, 0); }
  ~OwnedComponentSet() { iptComponentSetFree(&set); }
  OwnedComponentSet(const OwnedComponentSet&) = delete;
  OwnedComponentSet& operator=(const OwnedComponentSet&) = delete;
  // Returns the library's status. The cross-check passes 3 for which and then reads both the
  // foreground and the background list.
  int32_t Extract(const ByteMask& m, uint8_t which, uint8_t selector = 1) {
    return iptExtractComponents(m.bytes.data(), m.width, m.height, selector, which, &set);
  }
  std::vector<iptComponent*> Foreground() const { return List(set.foregroundFirst); }
  std::vector<iptComponent*> Background() const { return List(set.backgroundFirst); }
  static std::vector<iptComponent*> List(iptComponent* first) {
    std::vector<iptComponent*> list;
    for (iptComponent* c = first; c; c = c->next) list.push_back(c);
    return list;
  }
};

struct OwnedLabels {
  // Value-initialised, so the destructor does not hand indeterminate fields to the free function
  // when Label was never called.
  iptLabelResult result{};
  ~OwnedLabels() { iptLabelResultFree(&result); }
  int32_t Label(const ByteMask& m) { return iptLabelComponents(m.bytes.data(), m.width, m.height, &result); }
};
