// The colour snap and the region removal of the background processing. A decision is taken once
// per reduced pixel and repeated over the full-resolution pixels that map onto it; only the
// foreground test is made per pixel. Offsets are formed in 64 bits.
#include "BGPColorSnap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BGPCommon.h"
#include "BGPInfoSettings.h"

namespace {

// Labels and list positions beyond this are no colour (the list holds positions 0 to 16).
constexpr int32_t kSnapMaxLabel = 16;
// Stands in for a division by zero when C2 is 0. It lies 9899 away from the neutral ratio 100, so
// such a pixel is far from neutral by its ratio.
constexpr int32_t kNoRatio = 9999;
// The tolerance of a colour taken across classes: the pixel must then lie within the colour's own
// ranges, unwidened.
const int32_t kZeroTriple[3] = {0, 0, 0};

// 0.8 x v + 3.2 and 0.8 x v in 16-bit fixed point.
inline int32_t FourFifths(int32_t v) { return static_cast<int32_t>((int64_t{v} * 52429) >> 16); }

// Whether v lies within [low - t, high + t].
inline bool Within(int32_t v, int32_t low, int32_t high, int32_t t) { return v >= low - t && v <= high + t; }

// The distance of a chroma value from neutral, in percent of 128.
inline int32_t ChromaDistance(int32_t X) {
  const int32_t x100 = X * 100;
  // The two halves truncate in opposite directions: 127 gives 100 - 99 = 1, while 129 gives 100 -
  // 100 = 0. Farther out, 64 and 192 both give 50.
  return x100 > 12799 ? (x100 >> 7) - 100 : 100 - x100 / 128;
}

// The pixel positions of R, G, B in a pixel of channels bytes (one channel: 0, 0, 0).
struct Positions {
  int32_t p[4] = {0, 0, 0, 0};
  int32_t channels = 1;
  bool Load(int32_t ch, int32_t seq) {
    channels = ch;
    if (bgpGetRGBChannelSequence(ch, seq, p) < 1) return false;
    if (ch == 1) p[1] = p[2] = 0;
    return true;
  }
  // Copies the R, G, B bytes (or the gray byte) of one pixel.
  void Copy(const uint8_t* from, uint8_t* to) const {
    if (channels == 1) {
      *to = *from;
      return;
    }
    // Just three bytes are written, so the fourth byte of a 4-channel pixel keeps the value it has
    // in the destination.
    to[p[0]] = from[p[0]];
    to[p[1]] = from[p[1]];
    to[p[2]] = from[p[2]];
  }
  // Writes the low bytes of a colour (gray: of its R).
  void Put(const int32_t* rgb, uint8_t* to) const {
    if (channels == 1) {
      *to = static_cast<uint8_t>(rgb[0]);
      return;
    }
    to[p[0]] = static_cast<uint8_t>(rgb[0]);
    to[p[1]] = static_cast<uint8_t>(rgb[1]);
    to[p[2]] = static_cast<uint8_t>(rgb[2]);
  }
};

// Whether a colour's ranges hold the pixel widened by a tolerance, and its ratio is within q.
bool Matches(const BgpColorRecord& c, const int32_t* lcc, int32_t W, const int32_t* tolerance, int32_t q) {
  // The tolerance differs per axis and is chosen by the caller, while the ratio bound q is the
  // same for every colour.
  for (int32_t i = 0; i < 3; ++i)
    if (!Within(lcc[i], c.lLCCRangeL[i], c.lLCCRangeH[i], tolerance[i])) return false;
  return std::abs(W - c.lC1C2Ratio) <= q;
}

}  // namespace

BgpSnapRule BgpMakeSnapRule(int32_t chromaHigh, int32_t chromaLow, int32_t M, const int32_t* interior,
                            const int32_t* edge, int32_t distanceLimit, int32_t toleranceBase) {
  BgpSnapRule r;
  // A smaller M loosens the ratio test: toleranceBase 5 with M 8 gives 5 + 9 / 3 = 8. For M above
  // 17 the added term can turn negative, hence the floor at 0.
  r.q = std::max(0, toleranceBase + (17 - M) / 3);
  // 209716 is 4 x 52429, so this is four fifths of q + 4, the bound BgpSnapMatchColor starts with
  // for an unlabelled pixel. For q = 8 it is 9.6, truncated to 9.
  r.qLabel = static_cast<int32_t>((int64_t{r.q} * 52429 + 209716) >> 16);
  r.mid = (chromaHigh + chromaLow) >> 1;
  r.chromaHigh = chromaHigh;
  r.chromaLow = chromaLow;
  r.distanceLimit = distanceLimit;
  for (int32_t i = 0; i < 3; ++i) {
    r.interior[i] = interior[i];
    r.edge[i] = edge[i];
  }
  return r;
}

int32_t BgpEdgeZone(int32_t resolution, float edgeZone) {
  const float inPixels = static_cast<float>(resolution) * edgeZone;
  // Adding 0.5 before truncation rounds halves up: 50 dpi x 0.25 inch is 12.5, which becomes 13
  // pixels.
  return static_cast<int32_t>(static_cast<double>(inPixels) + 0.5);
}

// With chromaHigh 15 and chromaLow 5, mid is 10. C1 160, C2 120 has ratio 133 and distances 25 and
// 7, so one chroma far from neutral plus an unbalanced ratio makes it class 1. C1 = C2 = 180 has
// the balanced ratio 100, but both distances are 40, which also makes it class 1. C1 129, C2 127
// stays within 5 on every measure and is class 2. C1 138, C2 128 has ratio 107 and distance 7,
// between the limits, and is class 0.
int32_t BgpSnapPixelClass(int32_t C1, int32_t C2, const BgpSnapRule& rule, int32_t* W) {
  *W = C2 == 0 ? kNoRatio : C1 * 100 / C2;
  const int32_t ak = std::abs(100 - *W);
  const int32_t d1 = ChromaDistance(C1), d2 = ChromaDistance(C2);
  if (((d2 >= rule.mid || d1 >= rule.mid) && ak >= rule.mid) ||
      (d2 >= rule.chromaHigh && d1 >= rule.chromaHigh))
    return 1;
  if (d1 <= rule.chromaLow && d2 <= rule.chromaLow && ak <= rule.chromaLow) return 2;
  return 0;
}

// Finds the nearest colour first and tests its range afterwards. If that one colour fails the
// range test the pixel stays unsnapped; the next nearest is not tried.
int32_t BgpSnapMatchGray(int32_t g, int32_t label, int32_t count, const BgpColorRecord* list,
                         const BgpSnapRule& rule, const int32_t* T) {
  const bool labelled = label >= 1 && label <= kSnapMaxLabel;
  // A label is the starting candidate, and another colour must come closer than four fifths of the
  // limit to displace it: with distanceLimit 20, a distance below 16. The label is compared with
  // 16 and not with count, so the list needs storage for positions 0 to 16 even when count is
  // smaller.
  int32_t candidate = labelled ? label : 0;
  int32_t limit = labelled ? FourFifths(rule.distanceLimit) : rule.distanceLimit;
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t d = std::abs(g - list[k].LCC[0]);
    // The strict comparison leaves a tie with the colour listed first.
    if (d < limit) {
      candidate = k;
      limit = d;
    }
  }
  if (candidate == 0) return 0;
  const BgpColorRecord& c = list[candidate];
  return Within(g, c.lLCCRangeL[0], c.lLCCRangeH[0], T[0]) ? candidate : 0;
}

// Runs through the list once, keeping the chosen colour, the smallest distance, the ratio bound
// and the tolerance that goes with the choice. Colours of the pixel's own class 1 or 2 take
// precedence over the looser pairings. The final choice then has to pass Matches with its
// tolerance.
int32_t BgpSnapMatchColor(const int32_t* lcc, int32_t label, int32_t count, const BgpColorRecord* list,
                          const BgpSnapRule& rule, const int32_t* T) {
  const int32_t L = lcc[0], C1 = lcc[1], C2 = lcc[2];
  int32_t W = 0;
  const int32_t pixelClass = BgpSnapPixelClass(C1, C2, rule, &W);
  const bool labelled = label >= 1 && label <= kSnapMaxLabel;
  int32_t chosen = 0, best = 0, rb = 0;
  if (labelled) {
    chosen = label;
    // A labelled pixel starts with its label chosen and a tighter bound, so that other colours
    // need a clearly better fit. With edge tolerances 5 and 5 and distanceLimit 30 the bound is
    // 32, against 40 for an unlabelled pixel.
    best = FourFifths(rule.edge[1] + rule.distanceLimit + rule.edge[2]);
    rb = rule.qLabel;
  } else {
    best = rule.distanceLimit + rule.edge[1] + rule.edge[2];
    rb = rule.q + 4;
  }
  const int32_t* tolerance = T;
  // Set once a colour of the pixel's own class 1 or 2 fits. From then on the looser branch below
  // is closed, while a later colour of the same class can still replace the choice.
  bool accepted = false;
  for (int32_t k = 1; k <= count; ++k) {
    const BgpColorRecord& c = list[k];
    const int32_t f = c.lFeatureType;
    const int32_t dist = std::abs(L - c.LCC[0]) + std::abs(C1 - c.LCC[1]) + std::abs(C2 - c.LCC[2]);
    const int32_t dr = std::abs(W - c.lC1C2Ratio);
    if (f == 1 && pixelClass == 1) {
      if (dr <= rule.q && Within(C1, c.lLCCRangeL[1], c.lLCCRangeH[1], 0) &&
          Within(C2, c.lLCCRangeL[2], c.lLCCRangeH[2], 0) && dist < best + rule.interior[1]) {
        // The bound keeps the minimum although the test allows interior[1] of slack. With best 20
        // and slack 4, a later colour at distance 23 is chosen and best stays 20, so the slack
        // does not add up from colour to colour. Lightness counts here through the distance; its
        // range is tested at the end, by Matches.
        best = std::min(best, dist);
        rb = std::min(rb, dr);
        chosen = k;
        tolerance = T;
        accepted = true;
      }
    } else if (f == 2 && pixelClass == 2) {
      if (dist < best + T[0] && Within(L, c.lLCCRangeL[0], c.lLCCRangeH[0], T[0])) {
        best = std::min(best, dist);
        rb = std::min(rb, dr);
        chosen = k;
        // A neutral match is finally checked with the edge tolerances, wherever the pixel lies on
        // the page.
        tolerance = rule.edge;
        accepted = true;
      }
    } else if (!accepted) {
      // Pixel and colour are both of class 0. This test has no distance slack, and the ratio must
      // be within q.
      if (f + pixelClass == 0 && dist < best && dr <= rule.q) {
        chosen = k;
        best = dist;
        rb = std::min(rb, dr);
        tolerance = T;
      } else if (dist < best + rule.interior[0] && (!labelled || pixelClass == 0 || f == 0)) {
        // A labelled pixel of class 1 or 2 gets here just for colours of type 0, so its label is
        // not displaced by a colour of the opposite class.
        const int32_t m = std::min(dist, best);
        // The sum 2 means a neutral pixel against a type 0 colour or the reverse, since two ones
        // are handled by the first branch. The ratio must be within chromaLow, and the range is
        // not widened.
        if (f + pixelClass == 2 && dr <= rule.chromaLow) {
          chosen = k;
          best = m;
          rb = std::min(rb, dr);
          tolerance = kZeroTriple;
        } else if ((pixelClass == 1 || pixelClass == f) && dr <= rb) {
          // The bound shrinks to this colour's ratio difference, so a later colour in this branch
          // must fit the ratio at least as well; on a tie the later one wins.
          rb = dr;
          chosen = k;
          best = m;
          tolerance = pixelClass == f ? T : kZeroTriple;
        }
      }
    }
  }
  // A label that nothing displaced arrives here untested, so this check can still reject it.
  if (chosen == 0) return 0;
  return Matches(list[chosen], lcc, W, tolerance, rule.q) ? chosen : 0;
}

namespace {

// The six position tables of a snap (8 border entries each side) and the per-column flags, in one
// block of work memory.
struct SnapTables {
  // Owned by this object: the destructor frees it on each way out of bgpColorSnap, and the other
  // pointers all lead into it.
  uint8_t* block = nullptr;
  const int32_t *reducedColumn, *reducedRow, *fullColumn, *fullRow, *column50, *row50;
  uint8_t* snapped;
  ~SnapTables() { SysFreeMemory(block); }
};

// Whether the arguments of a snap pass its checks, in their order.
bool SnapArgumentsPass(const BgpColorRecord* list, int32_t bitsPerChannel, int32_t channels,
                       int32_t channelSeq, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                       int32_t srcStride, int32_t dstStride, const uint8_t* reduced, int32_t p,
                       int32_t reducedSeq, int32_t reducedWidth, int32_t reducedHeight, int32_t reducedStride,
                       int32_t reducedResolution, const uint8_t* fullMask, int32_t fullWidth,
                       int32_t fullHeight, int32_t fullStride, int32_t fullResolution, const uint8_t* mask50,
                       int32_t width50, int32_t height50, int32_t stride50, int32_t resolution50,
                       const int32_t* interior, const int32_t* edge) {
  if (bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || channelSeq < 0 ||
      channelSeq > 5)
    return false;
  if ((p != 1 && p != 3) || reducedSeq > 1) return false;
  if (!list) return false;
  if (!dst || !src || height < 1 || width < 1 || srcStride < 1 || dstStride < 1) return false;
  if (reducedWidth < 1 || reducedHeight < 1 || reducedStride < 1 || reducedResolution < 1 || !reduced)
    return false;
  if (width50 < 1 || height50 < 1 || stride50 < 1 || resolution50 < 1 || !mask50) return false;
  if (fullWidth < 1 || fullHeight < 1 || fullStride < 1 || fullResolution < 1 || !fullMask) return false;
  // The tolerances are read for every pixel.
  return interior && edge;
}

}  // namespace

// Maps each page pixel to its place in the reduced image, the full mask and the 50-dpi mask
// through position tables, then walks the page row by row. The first row of each reduced row takes
// the decisions; the following rows repeat them from the destination and the snapped flags.
int32_t bgpColorSnap(int32_t count, const BgpColorRecord* list, int32_t bitsPerChannel, int32_t channels,
                     int32_t channelSeq, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                     int32_t srcStride, int32_t dstStride, int32_t xResolution, int32_t yResolution,
                     const uint8_t* reduced, int32_t p, int32_t reducedSeq, int32_t reducedWidth,
                     int32_t reducedHeight, int32_t reducedStride, int32_t reducedResolution,
                     const uint8_t* fullMask, int32_t fullWidth, int32_t fullHeight, int32_t fullStride,
                     int32_t fullResolution, const uint8_t* mask50, int32_t width50, int32_t height50,
                     int32_t stride50, int32_t resolution50, float edgeZone, int32_t chromaHigh,
                     int32_t chromaLow, int32_t M, const int32_t* interior, const int32_t* edge,
                     int32_t distanceLimit, int32_t toleranceBase) {
  BGP_IN(kBgpLogStep);
  // Tested before the arguments, so an empty colour list succeeds even with a null list pointer.
  if (count < 1) BGP_RETURN(kBgpLogStep, kBgpDone);
  if (!SnapArgumentsPass(list, bitsPerChannel, channels, channelSeq, src, dst, width, height, srcStride,
                         dstStride, reduced, p, reducedSeq, reducedWidth, reducedHeight, reducedStride,
                         reducedResolution, fullMask, fullWidth, fullHeight, fullStride, fullResolution,
                         mask50, width50, height50, stride50, resolution50, interior, edge) ||
      xResolution < 1 || yResolution < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  count = std::min(count, kSnapMaxLabel);
  Positions at;
  if (!at.Load(channels, channelSeq)) BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  const BgpSnapRule rule =
      BgpMakeSnapRule(chromaHigh, chromaLow, M, interior, edge, distanceLimit, toleranceBase);
  const int32_t ex = BgpEdgeZone(xResolution, edgeZone), ey = BgpEdgeZone(yResolution, edgeZone);

  const uint64_t columnEntries = uint64_t(width) + 2 * kBgpTableBorder;
  const uint64_t rowEntries = uint64_t(height) + 2 * kBgpTableBorder;
  SnapTables t;
  // Three column tables and three row tables come first and the byte flags last, so the 32-bit
  // entries stay aligned.
  t.block = static_cast<uint8_t*>(
      BGP_WORK_BLOCK((columnEntries + rowEntries) * 3 * sizeof(int32_t) + uint64_t(width)));
  if (!t.block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* next = reinterpret_cast<int32_t*>(t.block);
  // Carves the next table from the block and returns a pointer past its leading border, so index 0
  // is the page's first pixel. The calls below must match the sizes counted in the allocation.
  const auto table = [&](uint64_t entries, int32_t from, int32_t to, int32_t n, int32_t limit) {
    int32_t* first = next + kBgpTableBorder;
    BgpFillPositions(first, from, to, n, limit, kBgpTableBorder, kBgpPositionShift);
    next += entries;
    return first;
  };
  t.reducedColumn = table(columnEntries, xResolution, reducedResolution, width, reducedWidth);
  t.reducedRow = table(rowEntries, yResolution, reducedResolution, height, reducedHeight);
  t.fullColumn = table(columnEntries, xResolution, fullResolution, width, fullWidth);
  t.fullRow = table(rowEntries, yResolution, fullResolution, height, fullHeight);
  t.column50 = table(columnEntries, xResolution, resolution50, width, width50);
  t.row50 = table(rowEntries, yResolution, resolution50, height, height50);
  // Valid only after the six calls above have moved next past the last table.
  t.snapped = reinterpret_cast<uint8_t*>(next);

  const int32_t px = channels;
  const uint8_t* decisionRow = dst;  // the destination row whose decisions the next rows repeat
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + int64_t{r} * srcStride;
    uint8_t* d = dst + int64_t{r} * dstStride;
    const uint8_t* fm = fullMask + int64_t{t.fullRow[r]} * fullStride;
    // Relies on equal positions being adjacent. A flag of 1 means that decisionRow holds a snapped
    // colour in that column and not a copied foreground pixel.
    if (r > 0 && t.reducedRow[r] == t.reducedRow[r - 1]) {
      // The decisions of the row's first full-resolution row hold here too.
      for (int32_t c = 0; c < width; ++c) {
        const int64_t o = int64_t{c} * px;
        if (fm[t.fullColumn[c]] == 0)
          at.Copy(s + o, d + o);
        else if (t.snapped[c])
          at.Copy(decisionRow + o, d + o);
      }
      continue;
    }
    decisionRow = d;
    // Foreground and unmatched pixels do not write their flag, so flags of the previous reduced
    // row would otherwise carry over.
    std::memset(t.snapped, 0, static_cast<size_t>(width));
    const uint8_t* red = reduced + int64_t{t.reducedRow[r]} * reducedStride;
    const uint8_t* labels = mask50 + int64_t{t.row50[r]} * stride50;
    // With height 100 and ey 5 these are rows 0 to 4 and 95 to 99.
    const bool edgeRow = r < ey || height - r <= ey;
    for (int32_t c = 0; c < width; ++c) {
      const int64_t o = int64_t{c} * px;
      // Tested before the shared decision because the full mask can differ between pixels of one
      // reduced pixel.
      if (fm[t.fullColumn[c]] == 0) {
        at.Copy(s + o, d + o);
        continue;
      }
      // The left neighbour already carries the decision for this reduced pixel. Its colour is
      // copied only if it was snapped, since it otherwise holds its own page value.
      if (c > 0 && t.reducedColumn[c] == t.reducedColumn[c - 1]) {
        if (t.snapped[c - 1]) {
          t.snapped[c] = 1;
          at.Copy(d + o - px, d + o);
        }
        continue;
      }
      const int32_t* T = edgeRow || c < ex || width - c <= ex ? rule.edge : rule.interior;
      // The signed cast turns bytes 128 to 255 negative, for example 255 into -1, so the matchers
      // treat them as unlabelled, as they do 0 and 17 to 127.
      const int32_t label = static_cast<int8_t>(labels[t.column50[c]]);
      const uint8_t* rp = red + int64_t{t.reducedColumn[c]} * p;
      int32_t chosen = 0;
      if (p == 1) {
        chosen = BgpSnapMatchGray(rp[0], label, count, list, rule, T);
      } else {
        const int32_t rgb[3] = {rp[0], rp[1], rp[2]};
        int32_t lcc[3];
        bgpRGBToLCC32(rgb, lcc);
        chosen = BgpSnapMatchColor(lcc, label, count, list, rule, T);
      }
      if (chosen) {
        t.snapped[c] = 1;
        at.Put(list[chosen].RGB, d + o);
      }
    }
  }
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

// Fills first and restores the foreground afterwards, so src must not share memory with dst: the
// fill would overwrite the pixels still to be read back.
int32_t bgpRemoveAllRegion(const int32_t* fill, int32_t bitsPerChannel, int32_t channels, int32_t channelSeq,
                           const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcStride,
                           int32_t dstStride, int32_t xResolution, int32_t yResolution,
                           const uint8_t* fullMask, int32_t fullWidth, int32_t fullHeight, int32_t fullStride,
                           int32_t fullResolution) {
  BGP_IN(kBgpLogStep);
  if (bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || channelSeq < 0 ||
      channelSeq > 5 || !fill || !dst || !src || height < 1 || width < 1 || srcStride < 1 || dstStride < 1 ||
      fullWidth < 1 || fullHeight < 1 || fullStride < 1 || fullResolution < 1 || !fullMask ||
      xResolution < 1 || yResolution < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  Positions at;
  if (!at.Load(channels, channelSeq)) BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  const uint64_t columnEntries = uint64_t(width) + 2 * kBgpTableBorder;
  const uint64_t rowEntries = uint64_t(height) + 2 * kBgpTableBorder;
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK((columnEntries + rowEntries) * sizeof(int32_t)));
  // Both this and the argument checks come before the first write, which leaves dst unchanged on
  // failure.
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* fullColumn = block + kBgpTableBorder;
  // The row table follows the column table with both its borders, hence the offset of
  // columnEntries plus one more border.
  int32_t* fullRow = block + columnEntries + kBgpTableBorder;
  BgpFillPositions(fullColumn, xResolution, fullResolution, width, fullWidth, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(fullRow, yResolution, fullResolution, height, fullHeight, kBgpTableBorder,
                   kBgpPositionShift);

  // Counts pixel bytes rather than the stride, so padding at the end of each destination row is
  // left alone.
  const size_t rowBytes = static_cast<size_t>(int64_t{channels} * width);
  for (int32_t c = 0; c < width; ++c) at.Put(fill, dst + int64_t{c} * channels);
  for (int32_t r = 1; r < height; ++r) std::memcpy(dst + int64_t{r} * dstStride, dst, rowBytes);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = src + int64_t{r} * srcStride;
    uint8_t* d = dst + int64_t{r} * dstStride;
    const uint8_t* fm = fullMask + int64_t{fullRow[r]} * fullStride;
    for (int32_t c = 0; c < width; ++c)
      if (fm[fullColumn[c]] == 0) at.Copy(s + int64_t{c} * channels, d + int64_t{c} * channels);
  }
  SysFreeMemory(block);
  BGP_RETURN(kBgpLogStep, kBgpDone);
}
