// The histogram method's last stage: information points where neighbouring pixels of the reduced
// copy differ, the clean-peak test, and the decision, on a stretched copy for a dark reference
// level or on the points grouped into regions whose boxes are then tested on the input page.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BPblankshared.h"
#include "HistogramMorphology.h"
#include "Public.h"

namespace {

constexpr int32_t kFewPoints = 15;  // fewer points (or a smaller largest region): blank
constexpr int32_t kBright = 240;    // a row or column with a brighter sample has no edges
// Entry 0 of the region table stays unused, because region number 0 means "no region".
constexpr int32_t kRegionLimit = kBPInfoRegionEntries - 1;

size_t At(int32_t W, int32_t x, int32_t y) { return static_cast<size_t>(y) * W + x; }

// The larger sixteenth of the copy's sides, 36 for a copy of 413 x 584. bpJoinRegion compares it
// with the sum of the x and y distances, not with a straight-line distance.
int32_t ClusterDistance(const BlankPageState& st) { return std::max(st.W_dif8, st.H_dif8); }

// The inner part of the copy: Margin pixels from every side (at least 1, so that every
// neighbour exists).
struct Inner {
  int32_t x0, y0, x1, y1;  // x1, y1 exclusive
};
Inner InnerArea(const BlankPageState& st) {
  const int32_t m = std::max(st.Margin, 1);
  return {m, m, st.new_width3 - m, st.new_height3 - m};
}

// The count goes on when the table is full. That keeps the writes inside the table and still lets
// the callers see a count above InfoCap, which they settle before reading any points.
void StorePoint(BlankPageState* st, int32_t* count, int32_t x, int32_t y) {
  if (*count <= std::min(st->InfoCap, kBPInfoPointEntries - 1)) {
    st->InfoPoints[*count].X = x;
    st->InfoPoints[*count].Y = y;
  }
  ++*count;
}

void OpenRegion(BlankPageState* st, int32_t* regions, int32_t x, int32_t y) {
  if (*regions >= kRegionLimit) return;
  BPInfoRecord& r = st->InfoRegions[++*regions];
  // The box starts as a single point. X and Y stay at this first point for the life of the region;
  // bpJoinRegion changes the count and the box alone.
  r = {1, x, y, x, y, x, y};
}

// ---- Level path ----

// Rows and columns of the copy box (LevelImage values) with more than 3 steps above EdgeTH;
// columns compare each pixel with the one below, or below and to the right (diagonal).
bool LevelBoxTextured(const BlankPageState& st, const uint8_t* L, const BPInfoRecord& r, bool diagonal) {
  // The box is widened by 3 pixels and held inside the margin. The upper bounds are exclusive and
  // at most W - 1 and H - 1, so the neighbour at x + 1 or y + 1 exists. L also holds the region
  // labels written by bpLevelPathDecision, and these take part in the steps.
  const int32_t W = st.new_width3, H = st.new_height3, m = st.Margin;
  const int32_t x0 = std::max(r.MinX - 3, m), y0 = std::max(r.MinY - 3, m);
  int32_t x1 = r.MaxX + 3, y1 = r.MaxY + 3;
  if (x1 >= W - m) x1 = W - 1 - m;
  if (y1 >= H - m) y1 = H - 1 - m;
  int32_t rows = 0, columns = 0;
  for (int32_t y = y0; y < y1; ++y) {
    int32_t n = 0;
    for (int32_t x = x0; x < x1; ++x) n += std::abs(L[At(W, x, y)] - L[At(W, x + 1, y)]) > st.EdgeTH;
    rows += n > 3;
  }
  for (int32_t x = x0; x < x1; ++x) {
    int32_t n = 0;
    for (int32_t y = y0; y < y1; ++y)
      n += std::abs(L[At(W, x, y)] - L[At(W, diagonal ? x + 1 : x, y + 1)]) > st.EdgeTH;
    columns += n > 3;
  }
  // Textured means more than a quarter of the lines: a box 40 wide needs 11 columns. The added 1
  // keeps an empty box, which has no lines to count, from passing.
  return columns >= (std::abs(x0 - x1) >> 2) + 1 || rows >= (std::abs(y0 - y1) >> 2) + 1;
}

// ---- Normal path ----

// A point alone, or with one or two other points beside it among its eight neighbours, is a
// speck: it is dropped (with its neighbourhood when it has company).
bool DropSpeck(uint8_t* InfoMap, int32_t W, int32_t x, int32_t y) {
  // Unmarked pixels are 255 and marked ones 0, so the sum of the neighbours tells how many are
  // marked: 7 * 255 is one, 6 * 255 is two. A neighbour already labelled by GroupPoints adds its
  // label, 30 for region 1, so a point with that one neighbour matches neither sum and is kept.
  int32_t sum = 0;
  bool alone = true;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int32_t v = InfoMap[At(W, x + dx, y + dy)];
      sum += v;
      alone = alone && v == 255;
    }
  if (alone) {
    InfoMap[At(W, x, y)] = 255;
    return true;
  }
  if (sum != 7 * 255 && sum != 6 * 255) return false;
  // Clearing the whole block also removes the partners from the map. When their own entries come
  // up later in GroupPoints, they no longer find this point beside them.
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) InfoMap[At(W, x + dx, y + dy)] = 255;
  return true;
}

struct RegionTable {
  int32_t count = 0;    // regions 1 ... count
  int32_t highest = 0;  // the highest point count
  int32_t largest = 0;  // the first region that reached it
  void Note(const BlankPageState& st, int32_t j) {
    // The strict comparison lets the first region to reach a count keep its place, and j 0, a
    // point without a region, is ignored.
    if (j > 0 && st.InfoRegions[j].Count > highest) highest = st.InfoRegions[j].Count, largest = j;
  }
};

// Speck removal, then every other point joins a region; the first kept point opens region 1
// and is counted into it as well.
RegionTable GroupPoints(BlankPageState* st, int32_t NumInfo, uint8_t* InfoMap) {
  const int32_t W = st->new_width3, H = st->new_height3, dist = ClusterDistance(*st);
  RegionTable t;
  bool opened = false;
  for (int32_t i = 0; i < NumInfo; ++i) {
    BPInfoRecord& p = st->InfoPoints[i];
    // DropSpeck reads and writes all eight neighbours, so a point on the outermost ring would lead
    // outside the map.
    if (p.X < 1 || p.Y < 1 || p.X > W - 2 || p.Y > H - 2) continue;
    if (DropSpeck(InfoMap, W, p.X, p.Y)) continue;
    if (!opened) {
      OpenRegion(st, &t.count, p.X, p.Y);
      t.Note(*st, t.count);
      opened = true;
    }
    // The first kept point has distance 0 to the region it has just opened, so this call raises
    // its count to 2. Region 1 therefore holds one more than its points.
    const int32_t j = bpJoinRegion(st, &t.count, p.X, p.Y, dist);
    if (j == 0) continue;
    p.Count = j;
    // The label replaces the 0 of the point, and DropSpeck sees it when it tests the points that
    // follow.
    InfoMap[At(W, p.X, p.Y)] = static_cast<uint8_t>((10 * j + 20) % 256);
    t.Note(*st, j);
  }
  return t;
}

// Whether the region's box in the input page decides "not blank". An E = 0 box whose edges count
// carries its area (the largest region) or adds it to the carried area (the others), and its
// points per thousand (largest) or per hundred (others) of that area are its density.
bool RegionDecides(const BlankPageInput& in, const BlankPageState& st, const BPInfoRecord& r, bool largest,
                   int64_t* carried) {
  const BPInputBox box = bpRegionInputBox(in, st, r);
  const int32_t E = bpShadowCode(in, st, box);
  int32_t rows = 0, columns = 0;
  bpCountEdgeLines(in, st, box, &rows, &columns);
  // Enough columns must have edges, and a quarter of the box must itself span about a millimetre.
  // At 300 dpi MinWidth is 11, so the box must be at least 40 pixels wide, and 11 of its columns
  // must count.
  const bool columnEdges = columns >= box.qx && box.qx >= st.MinWidth;
  const bool rowEdges = rows >= box.qy && box.qy >= st.MinWidth;
  // For a strip that looks like an edge shadow, just the lines along its length are asked, and
  // neither area nor density plays a part.
  if (E == 1) return columnEdges;
  if (E == 2) return rowEdges;
  if (!columnEdges && !rowEdges) return false;
  // The area cannot be 0 here: a counted line needs a box with both width and height.
  const int64_t area = int64_t{box.bw} * box.bh;
  double ratio;
  if (largest) {
    *carried = area;
    // 60 points in a box of 200 x 150 give 2 per thousand; 29 points would give 0.97, which is
    // truncated to 0 and does not decide.
    ratio = static_cast<double>(r.Count) / static_cast<double>(area) * 1000.0;
  } else {
    *carried += area;
    ratio = static_cast<double>(r.Count) / static_cast<double>(*carried) * 100.0;
  }
  const int64_t density = static_cast<int64_t>(ratio);
  // AreaTHFlag is 0 or 1, so a density of 1 is enough for either value. The area is the carried
  // one, so a small later region can pass on the strength of those before it.
  return density >= st.AreaTHFlag && density != 0 && *carried > st.AreaTH;
}

// The caller has made sure that t.largest is a real region. Because carried grows from test to
// test, the order of the regions can change the outcome. Regions of fewer than 10 points are left
// out.
int32_t RegionTests(const BlankPageInput& in, const BlankPageState& st, const RegionTable& t) {
  int64_t carried = 0;
  if (RegionDecides(in, st, st.InfoRegions[t.largest], true, &carried)) return kBPNotBlank;
  for (int32_t j = 1; j <= t.count; ++j) {
    const BPInfoRecord& r = st.InfoRegions[j];
    if (r.Count == t.highest || r.Count <= 9) continue;
    if (RegionDecides(in, st, r, false, &carried)) return kBPNotBlank;
  }
  return kBPBlank;
}

// The copy's values stretched from level L up: 255 at or above L, and below it 0 unless the
// stretched value reaches 221.
void StretchLevels(const BlankPageState& st, uint8_t* LevelImage) {
  // These are the values for a mode at level 10 or below, and they equal those of a mode at 60. G
  // is 255 / L with 10 fractional bits.
  int32_t L = 50, G = 5222;
  if (st.nMaxHistIndex > 10) {
    L = st.nMaxHistIndex - 10;
    G = static_cast<int32_t>(255.0 / L * 1024.0);
  }
  for (int32_t k = 0; k < st.nSize - 1; ++k) {
    const int32_t v = st.ScaleImage[k];
    // With L 50 and G 5222 the cut lies at 44: level 44 stretches to 224 and becomes 255, while 43
    // stretches to 219 and becomes 0.
    LevelImage[k] = (v >= L || ((v * G) >> 10) >= 221) ? 255 : 0;
  }
}

}  // namespace

// The point joins the first region in table order whose opening point is near enough, not the
// nearest one. With a distance of 36 and a region opened at (100, 100), the point (120, 115) joins
// at 35, while (120, 116) opens a new region. A full table gives 0 and the point is left out.
int32_t bpJoinRegion(BlankPageState* st, int32_t* regions, int32_t x, int32_t y, int32_t ClusterDist) {
  for (int32_t j = 1; j <= *regions; ++j) {
    BPInfoRecord& r = st->InfoRegions[j];
    if (std::abs(r.X - x) + std::abs(r.Y - y) >= ClusterDist) continue;
    ++r.Count;
    r.MinX = std::min(r.MinX, x), r.MinY = std::min(r.MinY, y);
    r.MaxX = std::max(r.MaxX, x), r.MaxY = std::max(r.MaxY, y);
    return j;
  }
  if (*regions >= kRegionLimit) return 0;
  OpenRegion(st, regions, x, y);
  return *regions;
}

// One pass fills three things that have to agree: the map for speck removal, the point table, and
// the histogram of the inner area with its mode. The last two steps of the decision read them
// through marks and the state.
void bpMarkInformation(BlankPageState* st, uint8_t* InfoMap, BPInfoMarks* marks) {
  const int32_t W = st->new_width3;
  const uint8_t* s = st->ScaleImage;
  if (st->nSize > 1) memset(InfoMap, 255, static_cast<size_t>(st->nSize - 1));
  const Inner a = InnerArea(*st);
  int32_t highest = 0;
  auto mark = [&](int32_t x, int32_t y) {
    // This is the same limit as in StorePoint and is tested before the count goes up, so a pixel
    // is marked in the map exactly when its point is stored.
    if (marks->NumInfo <= std::min(st->InfoCap, kBPInfoPointEntries - 1)) InfoMap[At(W, x, y)] = 0;
    StorePoint(st, &marks->NumInfo, x, y);
  };
  for (int32_t y = a.y0; y < a.y1; ++y)
    for (int32_t x = a.x0; x < a.x1; ++x) {
      const uint8_t* p = s + At(W, x, y);
      const int32_t v = p[0], right = p[1], left = p[-1], up = p[-W], below = p[W];
      const int32_t upLeft = p[-W - 1], upRight = p[-W + 1], belowLeft = p[W - 1], belowRight = p[W + 1];
      if (++marks->InnerHist[v] > highest) highest = marks->InnerHist[v], marks->InnerMode = v;
      auto mid = [](int32_t u) { return u != 0 && u != 255; };
      // Pure white beside the pixel rules out both tests on an ordinary page, and so does a 0 or
      // 255 in the compared pair. With DiffTH 25, a 200 next to a 170 is a point if no neighbour
      // is 255.
      const bool noWhiteAround = up != 255 && left != 255 && upLeft != 255 && upRight != 255 &&
                                 belowLeft != 255 && belowRight != 255;
      bool marked = false;
      if (st->Extreme || (mid(v) && mid(right) && below != 255 && noWhiteAround))
        if (std::abs(v - right) > st->DiffTH) mark(x, y), marked = true;
      // On an ordinary page a pixel counts once. On an Extreme page both directions may count it,
      // so NumInfo can rise by two for a single pixel.
      if (st->Extreme || (!marked && mid(v) && mid(below) && right != 255 && noWhiteAround))
        if (std::abs(v - below) > st->DiffTH) mark(x, y);
    }
}

// Handles a page with so many points that it would count as printed, although they may come from
// the grain of one broad paper peak. If that peak has no tail on the ink side and is about even on
// both sides, the points are discarded by setting NumInfo to 0.
int32_t bpCleanPeakTest(const BlankPageState& st, double TH, BPInfoMarks* marks, int32_t* IsSymmetry) {
  int32_t* h = marks->InnerHist;
  // Lone bins that stick out between well-filled neighbours are levelled so that they do not
  // disturb the search for the bounds; the two known peaks are left as they are.
  for (int32_t i = 1; i <= 254; ++i) {
    if (i == st.FirstPeakLevel || i == st.SecondPeakLevel) continue;
    if (h[i - 1] < h[i] && h[i + 1] < h[i] && h[i - 1] > 50 && h[i + 1] > 50)
      h[i] = (h[i - 1] + h[i + 1]) >> 1;
  }
  LogMessage(kBPLogStage, "", "", "[%s:%d] NumInfo = %d\n", kBPSource, __LINE__, marks->NumInfo);
  int32_t Temp = 0;
  if (marks->NumInfo < st.InfoCap || st.Extreme || TH > 60) return Temp;
  int32_t upper = 0, lower = 0;
  FindMainPeakBounds(h, marks->NumInfo, IsSymmetry, &upper, &lower);
  auto sum = [h](int32_t from, int32_t to) {
    int32_t total = 0;
    for (int32_t i = from; i <= to; ++i) total += h[i];
    return total;
  };
  // Without a named paper level (a histogram of other than one peak that was not classified,
  // where PaperLevel stays 0), the paper's side is that of the inner histogram's mode: a light
  // page's dark tail of ink must not be missed.
  const bool paperNamed = st.NumOfPeak == 1 || st.BinariseByBack;
  const bool lightPaper = paperNamed ? st.PaperLevel > 128 : marks->InnerMode > 128;
  bool tail = true;
  if (lightPaper) {
    // The bounds are used as distances from the mode. With mode 220 and lower 12 the peak ends at
    // 208, and levels 0 to 197 are summed, leaving a gap of 10 for the foot of the peak. Close to
    // black there is no room for the gap, and the sum runs up to d - 1.
    const int32_t d = marks->InnerMode - lower;
    if (d <= 0 || d == 10)
      tail = false;
    else
      Temp = d <= 9 ? sum(0, d - 1) : sum(0, d - 11);
  } else {
    // The mirror case for dark paper: mode 40 and upper 12 give 52, and levels 62 to 255 are
    // summed.
    const int32_t d = marks->InnerMode + upper;
    if (d > 255)
      tail = false;
    else
      Temp = d <= 245 ? sum(d + 10, 255) : sum(d, 255);
  }
  if ((!tail || Temp < 30) && std::abs(upper - lower) <= 16) marks->NumInfo = 0;
  return Temp;
}

// Meant for copies whose main level is dark. The two-valued LevelImage provides the points and
// later the texture, so the input page is not read again.
int32_t bpLevelPathDecision(BlankPageState* st, const BPInfoMarks& marks, uint8_t* LevelImage) {
  const int32_t W = st->new_width3;
  StretchLevels(*st, LevelImage);
  DumpDebugImage(0, LevelImage, W, st->new_height3, W, 2, 200, 200, "blank_level.tif");
  int32_t levelPoints = 0;
  const Inner a = InnerArea(*st);
  // These points are stored from index 0 over those of bpMarkInformation. If they are fewer, the
  // entries from levelPoints up to c are still the earlier points, so the grouping below can work
  // on both kinds.
  for (int32_t y = a.y0; y < a.y1; ++y)
    for (int32_t x = a.x0; x < a.x1; ++x)
      if (std::abs(LevelImage[At(W, x, y)] - LevelImage[At(W, x, y) + 1]) > st->DiffTH)
        StorePoint(st, &levelPoints, x, y);
  const int32_t c = std::max(levelPoints, marks.NumInfo);
  LogMessage(kPXLogTime, "", "", "NumInfo = %ld\t\t\n", static_cast<long>(c));
  if (st->Extreme) return c <= 20 ? kBPBlank : kBPNotBlank;
  if (c < kFewPoints) return kBPBlank;
  // This has to come before the grouping loop, because points beyond the cap were counted but not
  // stored.
  if (c > st->InfoCap) return kBPNotBlank;

  RegionTable t;
  const int32_t dist = ClusterDistance(*st);
  // Unlike GroupPoints, there is no speck removal here and no double count for the first point.
  for (int32_t i = 0; i < c; ++i) {
    const BPInfoRecord& p = st->InfoPoints[i];
    const int32_t j = bpJoinRegion(st, &t.count, p.X, p.Y, dist);
    if (j == 0) continue;
    LevelImage[At(W, p.X, p.Y)] = static_cast<uint8_t>((10 * j + 20) % 256);
    t.Note(*st, j);
  }
  if (t.highest < kFewPoints) return kBPBlank;
  // The largest region is tested with straight column steps, the others of at least 20 points with
  // diagonal ones.
  if (LevelBoxTextured(*st, LevelImage, st->InfoRegions[t.largest], false)) return kBPNotBlank;
  for (int32_t j = 1; j <= t.count; ++j) {
    const BPInfoRecord& r = st->InfoRegions[j];
    if (r.Count == t.highest || r.Count <= 19) continue;
    if (LevelBoxTextured(*st, LevelImage, r, true)) return kBPNotBlank;
  }
  return kBPBlank;
}

int32_t bpNormalPathDecision(const BlankPageInput& in, BlankPageState* st, const BPInfoMarks& marks,
                             uint8_t* InfoMap) {
  const int32_t W = st->new_width3, H = st->new_height3, NumInfo = marks.NumInfo;
  LogMessage(kPXLogTime, "", "", "NumInfo = %ld\t\n", static_cast<long>(NumInfo));
  int32_t byCount = kBPContinue;
  if (st->Extreme) {
    const int32_t limit = in.TH <= 10 ? 100 : in.TH <= 30 ? 50 : 20;
    byCount = NumInfo <= limit ? kBPBlank : kBPNotBlank;
  } else if (NumInfo < kFewPoints) {
    byCount = kBPBlank;
  } else if (NumInfo > st->InfoCap) {
    byCount = kBPNotBlank;
  }
  if (byCount != kBPContinue) {
    DumpDebugImage(0, InfoMap, W, H, W, 2, 200, 200, "blank_pInfoArea.tif");
    return byCount;
  }
  // The grouping relabels InfoMap and clears specks in it, so the second dump shows a different
  // picture from the one made in bpDecide.
  const RegionTable t = GroupPoints(st, NumInfo, InfoMap);
  DumpDebugImage(0, InfoMap, W, H, W, 2, 200, 200, "blank_pInfoArea3.tif");
  LogMessage(kPXLogTime, "", "", "InfoDataClassNumMax = %ld\t\n", static_cast<long>(t.highest));
  if (t.highest < kFewPoints) return kBPBlank;
  return RegionTests(in, *st, t);
}

// Takes over the state left by bpAnalyseHistogram and releases it on every way out. The marks have
// to be made first, since the clean-peak test may reset their count before either path reads it.
int32_t bpDecide(const BlankPageInput& in, BlankPageState* st) {
  const int32_t W = st->new_width3, H = st->new_height3;
  uint8_t* InfoMap = bpAllocZeroed(st->nSize);
  if (!InfoMap) {
    bpReleaseState(st);
    return kBPNoMemory;
  }
  BPInfoMarks marks;
  bpMarkInformation(st, InfoMap, &marks);
  int32_t IsSymmetry = 0;
  const int32_t Temp = bpCleanPeakTest(*st, in.TH, &marks, &IsSymmetry);
  LogMessage(kBPLogStage, "", "", "[%s:%d] IsSymmetry = %d\n", kBPSource, __LINE__, IsSymmetry);
  LogMessage(kBPLogStage, "", "", "[%s:%d] Temp = %d\n", kBPSource, __LINE__, Temp);
  LogMessage(kBPLogStage, "", "", "[%s:%d] NumInfo = %d\n", kBPSource, __LINE__, marks.NumInfo);
  DumpDebugImage(0, InfoMap, W, H, W, 2, 200, 200, "blank_Info.tif");
  LogMessage(kPXLogTime, "", "", "nMaxHistIndex = %ld\t\n", static_cast<long>(st->nMaxHistIndex));

  int32_t result;
  // The highest level of the smoothed histogram picks the path. An Extreme page has it set to 0
  // and so comes here.
  if (st->nMaxHistIndex <= 99) {
    uint8_t* LevelImage = bpAllocZeroed(st->nSize);
    if (!LevelImage) {
      FreeMemory(InfoMap);
      bpReleaseState(st);
      return kBPNoMemory;
    }
    result = bpLevelPathDecision(st, marks, LevelImage);
    FreeMemory(LevelImage);
  } else {
    result = bpNormalPathDecision(in, st, marks, InfoMap);
  }
  FreeMemory(InfoMap);
  bpReleaseState(st);
  return bpMethodExit(*st, result);
}

// Turns copy coordinates into input pixels with a few pixels to spare. At scale 6, MinX 50 and
// MaxX 70 become 301 and 433, so bw is 132 and qx 34. The ends are held at least one pixel short
// of the page's last, which the comparisons with the next pixel in bpCountEdgeLines need.
BPInputBox bpRegionInputBox(const BlankPageInput& in, const BlankPageState& st, const BPInfoRecord& r) {
  const int32_t s = st.scale, ms = st.Margin * st.scale;
  BPInputBox b;
  b.x0 = (r.MinX + 1) * s - 5, b.y0 = (r.MinY + 1) * s - 5;
  b.x1 = (r.MaxX + 1) * s + 7, b.y1 = (r.MaxY + 1) * s + 7;
  if (b.x0 <= ms) b.x0 = ms;
  if (b.y0 <= ms) b.y0 = ms;
  if (b.x1 >= in.Width - ms) b.x1 = in.Width - 1 - ms;
  if (b.y1 >= in.Height - ms) b.y1 = in.Height - 1 - ms;
  b.bw = std::abs(b.x0 - b.x1), b.bh = std::abs(b.y0 - b.y1);
  // A quarter of each side plus one: RegionDecides uses it as the number of lines needed, and
  // bpShadowCode doubles it to reach the middle of the box.
  b.qx = (b.bw >> 2) + 1, b.qy = (b.bh >> 2) + 1;
  return b;
}

namespace {

// The green byte of the input pixel (x, y) of packed rows (byte 1 of RGB and RGBX, byte 2 of
// XRGB), or its gray value. Reads stay inside the page.
struct InputSampler {
  const uint8_t* data;
  int32_t width;
  int64_t step, size, offset;
  InputSampler(const BlankPageInput& in, int32_t pixelStep)
      : data(in.pData),
        width(in.Width),
        step(pixelStep),
        size(int64_t{in.Width} * in.Height * std::max(pixelStep, 1)),
        offset(GreenByte(in, pixelStep)) {}
  static int64_t GreenByte(const BlankPageInput& in, int32_t pixelStep) {
    if (pixelStep <= 1) return 0;
    return pixelStep == 4 && (in.pNi->InImage.ScanMode & 0x7F) == 16 ? 2 : 1;
  }
  int32_t operator()(int32_t x, int32_t y) const {
    // Rows are taken as following each other without padding, and the index is 64-bit. Just the
    // index as a whole is limited, so an x past the width reads from the next row; callers keep x
    // on the page.
    const int64_t i = (int64_t{y} * width + x) * step + offset;
    return data[i < 0 ? 0 : i >= size ? size - 1 : i];
  }
  // Averages along a vertical strip, as HMean does along a horizontal one, so that a single noisy
  // pixel weighs a quarter.
  int32_t VMean(int32_t x, int32_t y) const {
    return ((*this)(x, y) + (*this)(x, y + 1) + (*this)(x, y + 2) + (*this)(x, y + 3)) >> 2;
  }
  int32_t HMean(int32_t x, int32_t y) const {
    return ((*this)(x, y) + (*this)(x + 1, y) + (*this)(x + 2, y) + (*this)(x + 3, y)) >> 2;
  }
};

}  // namespace

// Returns 1 for a narrow upright strip near the left or right side, 2 for a flat one near the top
// or bottom, and otherwise 0. At 300 dpi the strip is under 59 pixels thick, over 118 long and
// within 118 of the side. No box can be both tall and wide, so the later tests do not overwrite a
// 1.
int32_t bpShadowCode(const BlankPageInput& in, const BlankPageState& st, const BPInputBox& b) {
  const InputSampler sample(in, st.PixelStep);
  const int32_t Mm5 = static_cast<int32_t>(in.pNi->InImage.XRes / 25.4 * 5.0);
  const int32_t W10 = st.Width10mm, lastX = in.Width - 1, lastY = in.Height - 1;
  auto shadow = [&st](int32_t outside, int32_t inside) {
    // The inner sample must be paper and the outer one clearly different: with PaperLevel 230, 225
    // inside and 180 outside is a shadow, while 200 inside is not.
    return std::abs(outside - inside) > 10 && std::abs(inside - st.PaperLevel) <= 9;
  };
  int32_t E = 0;
  const bool tall = b.bw < Mm5 && b.bh > W10, wide = b.bh < Mm5 && b.bw > W10;
  const int32_t row = b.y0 + 2 * b.qy, column = b.x0 + 2 * b.qx;
  if (b.x0 < W10 && tall &&
      shadow(sample.VMean(std::max(b.x0 - Mm5, 0), row), sample.VMean(std::min(b.x1 + W10, lastX), row)))
    E = 1;
  if (b.x1 > lastX - W10 && tall &&
      shadow(sample.VMean(std::min(b.x1 + Mm5, lastX), row), sample.VMean(std::max(b.x0 - W10, 0), row)))
    E = 1;
  if (b.y0 < W10 && wide &&
      shadow(sample.HMean(column, std::max(b.y0 - Mm5, 0)),
             sample.HMean(column, std::min(b.y1 + W10, lastY))))
    E = 2;
  if (b.y1 > lastY - W10 && wide &&
      shadow(sample.HMean(column, std::min(b.y1 + Mm5, lastY)),
             sample.HMean(column, std::max(b.y0 - W10, 0))))
    E = 2;
  return E;
}

// A line counts with at least four steps above EdgeTH and no sample above kBright. With EdgeTH 15,
// the samples 200, 180, 200, 180, 200 make four steps and count; a 245 among them would rule the
// line out.
void bpCountEdgeLines(const BlankPageInput& in, const BlankPageState& st, const BPInputBox& b,
                      int32_t* edgeRows, int32_t* edgeColumns) {
  const InputSampler sample(in, st.PixelStep);
  *edgeRows = 0, *edgeColumns = 0;
  for (int32_t y = b.y0; y < b.y1; ++y) {
    bool bright = false;
    int32_t steps = 0;
    for (int32_t x = b.x0; x < b.x1; ++x) {
      const int32_t v = sample(x, y);
      bright = bright || v > kBright;
      steps += std::abs(v - sample(x + 1, y)) > st.EdgeTH;
    }
    *edgeRows += !bright && steps > 3;
  }
  for (int32_t x = b.x0; x < b.x1; ++x) {
    bool bright = false;
    int32_t steps = 0;
    for (int32_t y = b.y0; y < b.y1; ++y) {
      const int32_t v = sample(x, y);
      bright = bright || v > kBright;
      steps += std::abs(v - sample(x, y + 1)) > st.EdgeTH;
    }
    *edgeColumns += !bright && steps > 3;
  }
}
