// The second dynamic threshold's flat-colour pass: the border marker grown into the page's dark
// edges, single-cell noise cleaned, then every connected non-white region of the level map filled,
// measured on the thumbnail and the edge map, given a level and repainted, and the map written
// doubled into pRegion. The fills are depth-first in a fixed order with a cap on their nesting;
// the steps beyond the cap wait in a queue of seeds and are resumed from there.
#include <algorithm>
#include <cstring>

#include "Public.h"
#include "lThresholdNelax.h"

namespace {

constexpr uint8_t kWhite = 255;
// Light pages: a background above this grows the marker by walks along the box's sides.
constexpr int32_t kLightBackground = 117;
// Light and dark: how far the fill of a light page's border lies from its background.
constexpr int32_t kBorderStep = 15;
// The first seed block, and the most edge cells the middle rule of a region takes.
constexpr int64_t kFirstSeeds = 256;
constexpr int64_t kFewEdgeCells = 1000;
// Regions whose level moves by this much or less keep it.
constexpr int32_t kRepaintStep = 5;
// The lowest level a region is given by the rules that keep it within bounds.
constexpr int32_t kLowestLevel = 16;
// A region without edge cells between two darker neighbours takes this level.
constexpr int32_t kMiddleLevel = 127;
constexpr int32_t kDarkStep = 30;

// Plane access with the cells outside the plane told apart: a test whose cells lie outside fails.
struct Planes {
  uint8_t* L;        // the level map
  const uint8_t* g;  // the peeled plane
  int32_t hw, hh;
  bool In(int32_t r, int32_t c) const { return r >= 0 && r < hh && c >= 0 && c < hw; }
  size_t At(int32_t r, int32_t c) const { return static_cast<size_t>(r) * hw + c; }
  // g[r][c] + a < g[r2][c2] + b with both cells inside.
  bool Less(int32_t r, int32_t c, int32_t a, int32_t r2, int32_t c2, int32_t b) const {
    return In(r, c) && In(r2, c2) && g[At(r, c)] + a < g[At(r2, c2)] + b;
  }
  bool LevelIs(int32_t r, int32_t c, int32_t v) const { return In(r, c) && L[At(r, c)] == v; }
  void Mark(int32_t r, int32_t c) {
    if (In(r, c)) L[At(r, c)] = kLthMarked;
  }
};

// The light page's walks along the box: each stops at its first failing cell and sets the cells
// it passes to fill.
void GrowLightBorder(Planes& pl, int32_t background, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const int32_t* V) {
  int32_t lim, fill;
  if (background >= V[9] || background >= 128) {
    lim = (V[9] + background) >> 1;
    fill = background >= 128 ? std::min(V[9], 128) : background + kBorderStep;
  } else {
    lim = background - kBorderStep;
    fill = background + kBorderStep;
  }
  if (y0 == 0 && y1 == pl.hh) return;
  auto passes = [&](int32_t r, int32_t c, bool rowWalk) {
    if (!pl.In(r, c)) return false;
    const int32_t g = pl.g[pl.At(r, c)];
    return g <= 126 && pl.L[pl.At(r, c)] == 0 && (g > lim || (rowWalk && background < 128));
  };
  const uint8_t value = static_cast<uint8_t>(fill);
  for (const int32_t r : {y0, y1 - 1})
    for (int32_t c = x0; c < x1 && passes(r, c, true); ++c) pl.L[pl.At(r, c)] = value;
  for (const int32_t c : {x0, x1})
    for (int32_t r = y0; r < y1 && passes(r, c, false); ++r) pl.L[pl.At(r, c)] = value;
}

// The dark page's four passes: the marker 128 grows into the page where the page steps up from a
// dark edge. dr, dc: the direction into the page (one of them 0).
void GrowDarkEdge(Planes& pl, int32_t r, int32_t c, int32_t dr, int32_t dc, int32_t S, int32_t S2) {
  const int32_t r1 = r + dr, c1 = c + dc, r2 = r + 2 * dr, c2 = c + 2 * dc;
  const int32_t r3 = r + 3 * dr, c3 = c + 3 * dc, r4 = r + 4 * dr, c4 = c + 4 * dc;
  const int32_t rb = r - dr, cb = c - dc;  // the cell behind, towards the edge
  if (dc == 0) {
    // Columns: the upper or lower edge.
    if (!(pl.Less(r, c, S, r2, c2, 0) && pl.LevelIs(r2, c2, kWhite)) &&
        !(pl.Less(r, c, 0, rb, cb, S2) && pl.LevelIs(rb, cb, kLthMarked) && pl.Less(r, c, S2, r4, c4, 0)))
      return;
    pl.Mark(r, c);
    auto levelOf = [&](int32_t rr, int32_t cc) { return pl.In(rr, cc) ? int32_t{pl.L[pl.At(rr, cc)]} : -1; };
    int32_t e = levelOf(r2, c2);
    if (!pl.LevelIs(r1, c1, kWhite)) {
      if ((e == kWhite && pl.Less(r1, c1, S, r2, c2, 0)) ||
          (pl.LevelIs(r3, c3, kWhite) && pl.Less(r1, c1, S, r3, c3, 0))) {
        pl.Mark(r1, c1);
        e = levelOf(r2, c2);
      }
    }
    if (e >= 0 && e != kWhite && pl.LevelIs(r3, c3, kWhite) && pl.Less(r2, c2, S, r3, c3, 0)) pl.Mark(r2, c2);
    return;
  }
  // Rows: the left or right edge.
  if (!(pl.Less(r, c, S, r2, c2, 0) && pl.LevelIs(r2, c2, kWhite)) &&
      !(pl.Less(r, c, 0, rb, cb, 0) && pl.LevelIs(rb, cb, kLthMarked) && pl.Less(r, c, S2, r4, c4, 0)))
    return;
  const bool nextWasZero = pl.LevelIs(r1, c1, 0);
  pl.Mark(r, c);
  if (nextWasZero && pl.Less(r1, c1, 0, rb, cb, 0)) pl.Mark(r1, c1);
}

void GrowDarkBorder(Planes& pl, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t S = lthSensitivity, S2 = lthSensitivityHalf;
  for (int32_t c = x0; c < x1; ++c) {
    int32_t r = y0;
    while (r < y1 && pl.LevelIs(r, c, kLthMarked)) ++r;
    if (r < y1 && r >= 2) GrowDarkEdge(pl, r, c, 1, 0, S, S2);
  }
  for (int32_t c = x0; c < x1; ++c) {
    int32_t r = y1;
    while (r > y0 && pl.LevelIs(r, c, kLthMarked)) --r;
    if (r < pl.hh - 1) GrowDarkEdge(pl, r, c, -1, 0, S, S2);
  }
  for (int32_t r = y0; r < y1; ++r) {
    int32_t c = x0;
    while (c < x1 && pl.LevelIs(r, c, kLthMarked)) ++c;
    if (c > 1) GrowDarkEdge(pl, r, c, 0, 1, S, S2);
  }
  for (int32_t r = y0; r < y1; ++r) {
    int32_t c = x1;
    while (c > x0 && pl.LevelIs(r, c, kLthMarked)) --c;
    if (c < pl.hw - 1) GrowDarkEdge(pl, r, c, 0, -1, S, S2);
  }
}

// Single-cell noise: white cells inside a non-white area take their left neighbour's value, lone
// non-white cells spread into white cells diagonally above and below, or become white.
void CleanUp(uint8_t* lv, uint8_t* sc, int32_t hw, int32_t hh) {
  const size_t cells = static_cast<size_t>(hw) * static_cast<size_t>(hh);
  if (cells) memcpy(sc, lv, cells);
  const ptrdiff_t w = hw;
  for (int32_t y = 1; y <= hh - 2; ++y)
    for (int32_t x = 1; x <= hw - 2; ++x) {
      const ptrdiff_t i = y * w + x;
      if (sc[i] == kWhite) {
        if (sc[i - 1] != kWhite && sc[i + 1] != kWhite && sc[i - w - 1] != kWhite && sc[i - w] != kWhite &&
            sc[i - w + 1] != kWhite)
          sc[i] = sc[i - 1];
        continue;
      }
      int32_t k = 1;
      if (lv[i - 1] == kWhite && lv[i + 1] == kWhite && sc[i + w] == kWhite) k = sc[i - w] != kWhite ? 1 : 0;
      if (lv[i + w + 1] != kWhite && sc[i + w] == kWhite) sc[i + w] = lv[i], ++k;
      if (lv[i + w - 1] != kWhite && sc[i + w] == kWhite) sc[i + w] = lv[i], ++k;
      if (lv[i - w + 1] != kWhite && sc[i - w] == kWhite) sc[i - w] = lv[i], ++k;
      if (lv[i - w - 1] != kWhite && sc[i - w] == kWhite)
        sc[i - w] = lv[i];
      else if (k == 0)
        sc[i] = kWhite;
    }
  if (cells) memcpy(lv, sc, cells);
}

bool InBox(const LthFlatPass& p, int32_t x, int32_t y) {
  return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
}

bool Queue(LthFlatPass* p, int32_t x, int32_t y, bool repaint) {
  if (p->seedTail > p->seedHead) {
    const FillSeed& last = p->seeds[p->seedTail - 1];
    if (last.x == x && last.y == y) return true;
  }
  if (p->seedTail == p->seedCapacity) {
    const int64_t capacity = std::max<int64_t>(kFirstSeeds, 2 * p->seedCapacity);
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(FillSeed);
    void* grown = bytes > UINT32_MAX ? nullptr : SysAllocMemory(p->seeds, static_cast<uint32_t>(bytes), 0);
    if (!grown) return false;
    p->seeds = static_cast<FillSeed*>(grown);
    p->seedCapacity = capacity;
  }
  p->seeds[p->seedTail++] = {x, y, repaint};
  return true;
}

// One step of a fill or a repaint: false when it stops there (outside, done, or queued).
bool Enter(LthFlatPass* p, int32_t x, int32_t y, bool repaint) {
  if (!InBox(*p, x, y)) return false;
  const size_t i = static_cast<size_t>(y) * p->hw + x;
  if (repaint ? p->level[i] != p->oldLevel : (p->visited[i] == kLthMarked || p->visited[i] == kWhite))
    return false;
  if (p->depth >= FillDepthLimit) {
    if (!Queue(p, x, y, repaint)) p->failed = true;
    return false;
  }
  if (repaint) {
    p->level[i] = p->newLevel;
  } else {
    if (p->mask[i] != kWhite) {
      // The block's four thumbnail cells, and its strong edge cells (a lower-row value of 0 left out).
      const size_t tw = static_cast<size_t>(p->tw);
      const size_t cell =
          (static_cast<size_t>(p->m) + 2 * static_cast<size_t>(y)) * tw + p->m + 2 * static_cast<size_t>(x);
      for (const size_t at : {cell, cell + 1, cell + tw, cell + tw + 1}) {
        const int32_t t = p->thumb[at];
        p->sum += t;
        if (p->edge[at] != kLthStrong || (at >= cell + tw && t == 0)) continue;
        p->edgeSum += t;
        ++p->edgeCount;
        p->min = std::min(p->min, t);
      }
      p->count += 4;
    }
    p->visited[i] = kWhite;
    p->level[i] = p->label;
  }
  p->frames[p->depth] = {x, y, 0};
  ++p->depth;
  return true;
}

// A fill or a repaint from (x, y): depth first, neighbours below, right, above and left in turn.
void Run(LthFlatPass* p, int32_t x, int32_t y, bool repaint) {
  const int32_t base = p->depth;
  if (!Enter(p, x, y, repaint)) return;
  static const int32_t kDx[4] = {0, 1, 0, -1}, kDy[4] = {1, 0, -1, 0};
  while (p->depth > base) {
    LthFlatPass::Frame& f = p->frames[p->depth - 1];
    if (f.next == 4) {
      --p->depth;
      continue;
    }
    const int32_t d = f.next++;
    Enter(p, f.x + kDx[d], f.y + kDy[d], repaint);
  }
}

// The first of V[0..7] not below v, V[8] when none.
int32_t LevelAtOrAbove(const int32_t* V, int32_t v) {
  for (int32_t k = 0; k < 8; ++k)
    if (V[k] >= v) return V[k];
  return V[8];
}

// The new level of a measured region whose level is u, or -1 when it keeps its level.
int32_t RegionLevel(const LthFlatPass& p, int32_t x, int32_t y, int32_t u, const int32_t* V) {
  if (p.count == 0) return -1;
  const int32_t S = lthSensitivity, S2 = lthSensitivityHalf, S_2 = lthSensitivity2;
  const int64_t mean = p.sum / p.count;
  const int32_t min = p.min;
  const size_t tw = static_cast<size_t>(p.tw);
  const size_t cell =
      (static_cast<size_t>(p.m) + 2 * static_cast<size_t>(y)) * tw + p.m + 2 * static_cast<size_t>(x);
  const int32_t t1 = p.thumb[cell - 1], t0 = p.thumb[cell - 2];
  const int32_t a1 = p.thumb[cell - tw - 1], a0 = p.thumb[cell - tw - 2];
  auto matches = [&](int64_t n) { return n < mean + S2 && mean < n + S2; };
  const bool bothLighter = mean + S_2 < t1 && mean + S_2 < a1;
  if (p.edgeCount == 0) {
    if (mean >= min) return -1;
    if (matches(t1)) return (t0 + t1) >> 1;
    if (matches(a1)) return (a0 + a1) >> 1;
    return bothLighter ? kMiddleLevel : static_cast<int32_t>(mean);
  }
  const int64_t em = p.edgeSum / p.edgeCount;
  if (p.edgeCount <= kFewEdgeCells) {
    if (matches(em)) {
      if (matches(t1)) return (t0 + t1) >> 1;
      if (matches(a1)) return (a0 + a1) >> 1;
      if (!(mean + S_2 >= t1 && mean + S_2 >= a1))
        return static_cast<int32_t>(std::min<int64_t>(em + S, LevelAtOrAbove(V, static_cast<int32_t>(em))));
    }
    if (em + S < mean) return static_cast<int32_t>(em);
    if (mean < em + S2) {
      if (em < S2 + min) return static_cast<int32_t>(std::min<int64_t>(u, em + S));
      return std::min(std::max(min + std::min(S, min >> 1), kLowestLevel), 255);
    }
    return static_cast<int32_t>((em + mean) >> 1);
  }
  const int32_t b = std::max(min, kLowestLevel);
  if (em + kDarkStep < mean)
    return static_cast<int32_t>(std::min<int64_t>(em, std::max<int64_t>((em + b) >> 1, b + S)));
  if (min + S2 >= em || std::abs(em - mean) <= 3) {
    if (p.count >= static_cast<int64_t>(p.tw) * p.th / 4 && min <= 15) return kLowestLevel;
    if (em < S2 + S + min) return static_cast<int32_t>(em);
    return static_cast<int32_t>((em + min) >> 1);
  }
  return static_cast<int32_t>(std::min<int64_t>({em, LevelAtOrAbove(V, min), b + kDarkStep}));
}

}  // namespace

LthFlatPass::~LthFlatPass() {
  SysFreeMemory(seeds);
  SysFreeMemory(frames);
}

void lthFlatFill(LthFlatPass* pass, int32_t x, int32_t y) { Run(pass, x, y, false); }
void lthFlatRepaint(LthFlatPass* pass, int32_t x, int32_t y) { Run(pass, x, y, true); }

void lthDrainSeeds(LthFlatPass* pass) {
  // A seed stays queued while it is resumed, so that a step queued at once beside it is compared
  // with it.
  while (pass->seedHead < pass->seedTail) {
    const FillSeed seed = pass->seeds[pass->seedHead];
    pass->depth = 0;
    Run(pass, seed.x, seed.y, seed.repaint);
    ++pass->seedHead;
  }
  pass->seedHead = pass->seedTail = 0;
  pass->depth = 0;
}

int32_t lthFlatColor(uint8_t* pFlat, uint8_t* pGrayOut, uint8_t* pRegion, const uint8_t* pEdge33,
                     const uint8_t* pThumbnail, int32_t background, int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, int32_t tw, int32_t th, int32_t m, const int32_t* V) {
  const int32_t hw = std::max((tw - 2 * m) >> 1, 0), hh = std::max((th - 2 * m) >> 1, 0);
  const size_t cells = static_cast<size_t>(hw) * static_cast<size_t>(hh);
  LthFlatPass pass;
  pass.level = pFlat;
  pass.peeled = pFlat + cells;
  pass.visited = pGrayOut;
  pass.mask = pGrayOut + cells;
  pass.thumb = pThumbnail;
  pass.edge = pEdge33;
  pass.hw = hw, pass.hh = hh, pass.tw = tw, pass.th = th, pass.m = m;
  // The fills stay inside the plane.
  pass.x0 = std::max(x0, 0), pass.y0 = std::max(y0, 0);
  pass.x1 = std::min(x1, hw), pass.y1 = std::min(y1, hh);
  pass.frames = static_cast<LthFlatPass::Frame*>(
      SysAllocMemory(nullptr, static_cast<uint32_t>(FillDepthLimit * sizeof(LthFlatPass::Frame)), 0));
  if (!pass.frames) return ERR_LOWMEMORY;

  Planes pl{pFlat, pass.peeled, hw, hh};
  if (background > kLightBackground)
    GrowLightBorder(pl, background, x0, y0, x1, y1, V);
  else
    GrowDarkBorder(pl, x0, y0, x1, y1);
  CleanUp(pFlat, pGrayOut, hw, hh);

  // Each cell doubled into pRegion.
  auto writeOut = [&](int32_t x, int32_t y) {
    const uint8_t v = pFlat[static_cast<size_t>(y) * hw + x];
    uint8_t* r =
        pRegion + (static_cast<size_t>(m) + 2 * static_cast<size_t>(y)) * tw + m + 2 * static_cast<size_t>(x);
    r[0] = r[1] = r[tw] = r[tw + 1] = v;
  };
  auto writeRow = [&](int32_t y, int32_t from, int32_t to) {
    for (int32_t x = from; x < to; ++x) writeOut(x, y);
  };
  const int32_t ya = std::min(std::max(y0, 0), hh), yEnd = std::min(y1, hh - 1);
  const int32_t xa = std::min(std::max(x0, 0), hw), xEnd = std::min(x1, hw - 1);
  for (int32_t y = 0; y < ya; ++y) writeRow(y, 0, hw);
  for (int32_t y = ya; y <= yEnd; ++y) {
    writeRow(y, 0, xa);
    for (int32_t x = xa; x <= xEnd; ++x) {
      const size_t i = static_cast<size_t>(y) * hw + x;
      const int32_t u = pFlat[i];
      if (pGrayOut[i] != kWhite && u != kLthMarked) {
        pass.label = static_cast<uint8_t>(u);
        pass.count = pass.sum = pass.edgeCount = pass.edgeSum = 0;
        pass.min = u;
        pass.depth = 0;
        lthFlatFill(&pass, x, y);
        lthDrainSeeds(&pass);
        int32_t v = RegionLevel(pass, x, y, u, V);
        if (v >= 0) {
          if (v == u) v = u + 1;
          if (v + kRepaintStep < u || v > u + kRepaintStep) {
            pass.newLevel = static_cast<uint8_t>(v);
            pass.oldLevel = static_cast<uint8_t>(u);
            pass.depth = 0;
            lthFlatRepaint(&pass, x, y);
            lthDrainSeeds(&pass);
          }
        }
        if (pass.failed) return ERR_LOWMEMORY;
      }
      writeOut(x, y);
    }
    writeRow(y, std::max(xa, xEnd + 1), hw);
  }
  for (int32_t y = std::max(ya, yEnd + 1); y < hh; ++y) writeRow(y, 0, hw);
  return 0;
}
