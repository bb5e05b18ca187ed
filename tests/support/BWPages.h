// Generated black-and-white pages (a set bit white, the leftmost pixel in the top bit) for the G4
// coding and speck removal tests and benchmarks: blank and filled pages, chosen runs, strokes,
// text-like blocks, halftone dots, checkerboards, noise, and listed specks and pinholes, all from a
// fixed seed so that every build sees the same bits.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A small linear congruential generator: the same numbers in every build and library.
struct PageRng {
  uint32_t state;
  explicit PageRng(uint32_t seed) : state(seed) {}
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<uint32_t>(n)) : 0; }
};

struct BWPage {
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;

  // A white page; stride 0 means (width + 7) / 8.
  BWPage(int32_t w, int32_t h, int32_t rowBytes = 0)
      : width(w), height(h), stride(rowBytes ? rowBytes : (w + 7) / 8), bits(size_t(stride) * h, 0xFF) {}

  bool White(int x, int y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
  void Set(int x, int y, bool white) {
    uint8_t& b = bits[size_t(y) * stride + x / 8];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
    b = white ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  }
  // Paints [x0, x1) x [y0, y1), clipped to the page.
  void Fill(int x0, int y0, int x1, int y1, bool white) {
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < height; ++y)
      for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) Set(x, y, white);
  }
  // Paints one row as runs of the given lengths, alternating from the colour first.
  void Runs(int y, const std::vector<int>& runs, bool firstWhite) {
    int x = 0;
    bool white = firstWhite;
    for (int n : runs) {
      Fill(x, y, x + n, y + 1, white);
      x += n;
      white = !white;
    }
  }
};

inline BWPage FilledBWPage(int32_t w, int32_t h, bool white) {
  BWPage p(w, h);
  if (!white) p.bits.assign(p.bits.size(), 0x00);
  return p;
}

// The same pixels with rows of stride bytes; the padding bytes and the bits beyond the width in
// the last byte of each row are garbage.
inline BWPage WithGarbagePadding(const BWPage& src, int32_t stride, uint32_t seed) {
  BWPage p(src.width, src.height, stride);
  PageRng rng(seed);
  for (auto& b : p.bits) b = static_cast<uint8_t>(rng.Next());
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) p.Set(x, y, src.White(x, y));
  return p;
}

// Random pen strokes: horizontal, vertical and slanted lines a few pixels thick.
inline BWPage StrokesBWPage(int32_t w, int32_t h, uint32_t seed, int strokes) {
  BWPage p(w, h);
  PageRng rng(seed);
  for (int s = 0; s < strokes; ++s) {
    int x = rng.Below(w), y = rng.Below(h);
    const int len = 5 + rng.Below(w / 2 + 1), thick = 1 + rng.Below(4), dir = rng.Below(4);
    for (int i = 0; i < len; ++i) {
      p.Fill(x, y, x + thick, y + thick, false);
      x += dir == 1 ? 0 : 1;
      y += dir == 0 ? 0 : (dir == 3 ? -1 : 1);
    }
  }
  return p;
}

// Lines of glyph-sized blocks with counters and gaps, like a printed page at dpi.
inline BWPage TextLikeBWPage(int32_t w, int32_t h, int dpi, uint32_t seed) {
  BWPage p(w, h);
  PageRng rng(seed);
  const int glyph = dpi / 12 > 3 ? dpi / 12 : 3;  // about a 10-point character
  const int lineStep = glyph * 2, margin = dpi / 2;
  for (int top = margin; top + glyph < h - margin; top += lineStep) {
    if (rng.Below(10) == 0) continue;  // a blank line now and then
    int x = margin;
    const int lineEnd = w - margin - rng.Below(w / 3 + 1);
    while (x + glyph < lineEnd) {
      const int gw = glyph / 2 + rng.Below(glyph / 2 + 1);
      const int stroke = glyph / 8 + 1;
      p.Fill(x, top, x + stroke, top + glyph, false);                 // stem
      if (rng.Below(2)) p.Fill(x, top, x + gw, top + stroke, false);  // top bar
      if (rng.Below(2)) p.Fill(x, top + glyph - stroke, x + gw, top + glyph, false);
      if (rng.Below(3) == 0) p.Fill(x + gw - stroke, top, x + gw, top + glyph, false);
      x += gw + glyph / 4 + (rng.Below(6) == 0 ? glyph : 0);  // letter gap, word gap
    }
  }
  return p;
}

// Clustered halftone dots on a cell grid, the dot size following a gradient across the page.
inline BWPage HalftoneBWPage(int32_t w, int32_t h, int cell, uint32_t seed) {
  BWPage p(w, h);
  PageRng rng(seed);
  for (int cy = 0; cy < h; cy += cell)
    for (int cx = 0; cx < w; cx += cell) {
      const int level = (cx * cell) / (w > 0 ? w : 1) + rng.Below(2);
      const int r = level > cell ? cell : level;
      const int off = (cell - r) / 2;
      p.Fill(cx + off, cy + off, cx + off + r, cy + off + r, false);
    }
  return p;
}

// Squares of cell pixels, the top-left one black.
inline BWPage CheckerBWPage(int32_t w, int32_t h, int cell) {
  BWPage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Set(x, y, ((x / cell) + (y / cell)) % 2 == 1);
  return p;
}

// Every pixel random; about blackPercent of them black (50: one bit of the generator a pixel).
inline BWPage NoiseBWPage(int32_t w, int32_t h, uint32_t seed, int blackPercent = 50) {
  BWPage p(w, h);
  PageRng rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.Set(x, y, blackPercent == 50 ? (rng.Next() & 0x100) != 0 : rng.Below(100) >= blackPercent);
  return p;
}

// A rectangle of pixels [x0, x1) x [y0, y1).
struct BWRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A speck drawn on a page: its pixels, in page coordinates, within the square of side `box` at
// (x0, y0).
struct BWSpeck {
  int x0 = 0, y0 = 0, box = 0;
  std::vector<std::pair<int, int>> pixels;
  int size() const { return static_cast<int>(pixels.size()); }
};

// Grows a compact shape of n cells (at most box x box) from a random cell of the square through
// random 4-connected neighbours; returns the cells as (column, row) within the square.
inline std::vector<std::pair<int, int>> CompactShape(int n, int box, PageRng& rng) {
  std::vector<bool> in(size_t(box) * box, false);
  std::vector<std::pair<int, int>> cells = {{rng.Below(box), rng.Below(box)}};
  in[size_t(cells[0].second) * box + cells[0].first] = true;
  while (static_cast<int>(cells.size()) < n) {
    std::vector<std::pair<int, int>> next;
    for (const auto& c : cells)
      for (const auto& d : {std::pair<int, int>{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int x = c.first + d.first, y = c.second + d.second;
        if (x >= 0 && y >= 0 && x < box && y < box && !in[size_t(y) * box + x]) next.push_back({x, y});
      }
    const std::pair<int, int> pick = next[size_t(rng.Below(static_cast<int>(next.size())))];
    in[size_t(pick.second) * box + pick.first] = true;
    cells.push_back(pick);
  }
  return cells;
}

// Draws one compact speck (CompactShape) of each size of `sizes` (each at most box x box) in the
// colour `white` (false: black specks on paper; true: white pinholes in ink), each at a random
// place in `area` where the square of the speck widened by `clearance` on every side lies inside
// the area and holds no pixel of that colour yet. So every speck pixel lies more than `clearance`
// pixels (along x or y) from every other pixel of its colour. Returns the specks drawn, in the
// order of `sizes`; a speck with no free place after many tries is left out.
inline std::vector<BWSpeck> AddSpecks(BWPage& page, const std::vector<int>& sizes, int box, int clearance,
                                      bool white, uint32_t seed, BWRect area) {
  PageRng rng(seed);
  std::vector<BWSpeck> specks;
  const int span = box + 2 * clearance;
  auto isFree = [&](int x0, int y0) {
    for (int y = y0; y < y0 + span; ++y)
      for (int x = x0; x < x0 + span; ++x)
        if (page.White(x, y) == white) return false;
    return true;
  };
  for (int n : sizes) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      const int x0 = area.x0 + rng.Below(area.x1 - area.x0 - span + 1);
      const int y0 = area.y0 + rng.Below(area.y1 - area.y0 - span + 1);
      if (!isFree(x0, y0)) continue;
      BWSpeck s;
      s.x0 = x0 + clearance, s.y0 = y0 + clearance, s.box = box;
      for (const auto& c : CompactShape(n, box, rng)) {
        s.pixels.push_back({s.x0 + c.first, s.y0 + c.second});
        page.Set(s.x0 + c.first, s.y0 + c.second, white);
      }
      specks.push_back(s);
      break;
    }
  }
  return specks;
}

inline std::vector<BWSpeck> AddSpecks(BWPage& page, const std::vector<int>& sizes, int box, int clearance,
                                      bool white, uint32_t seed) {
  return AddSpecks(page, sizes, box, clearance, white, seed, {0, 0, page.width, page.height});
}

// Paints the panel black and opens white pinholes of the given sizes in it (AddSpecks: compact,
// within box x box, more than `clearance` pixels from each other and from the panel's edge).
inline std::vector<BWSpeck> AddPinholePanel(BWPage& page, BWRect panel, const std::vector<int>& sizes,
                                            int box, int clearance, uint32_t seed) {
  page.Fill(panel.x0, panel.y0, panel.x1, panel.y1, false);
  return AddSpecks(page, sizes, box, clearance, true, seed, panel);
}

// The page as 8-bit gray: white pixels at white, black ones at black.
inline std::vector<uint8_t> ToGray(const BWPage& p, uint8_t white = 255, uint8_t black = 0) {
  std::vector<uint8_t> g(size_t(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) g[size_t(y) * p.width + x] = p.White(x, y) ? white : black;
  return g;
}
