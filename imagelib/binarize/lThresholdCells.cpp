// The binarisers of the first dynamic threshold at scales 2, 3, 4 and 8: one plan (a cell pass
// whose edge cells follow the rule of their edge mode and column, then a lower and an upper
// band pass) with the differences between the scales as data.
#include "lThresholdCells.h"

#include <algorithm>

namespace {

// The plus of a cell of any scale with one level.
void PaintPlus(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t s, const LthLevels& levels) {
  const int32_t level = levels.Level;
  lthPaintBlock(pGray, pOut, stride, 0, s - 1, -s, 2 * s - 1, level);  // left, cell, right
  lthPaintBlock(pGray, pOut, stride, -s, -1, 0, s - 1, level);         // above
  lthPaintBlock(pGray, pOut, stride, s, 2 * s - 1, 0, s - 1, level);   // below
}
void PaintPlus3(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t, const LthLevels& levels) {
  lthPaintCross3(pGray, pOut, stride, levels);
}
void PaintPlus4(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t, const LthLevels& levels) {
  lthPaintCross4(pGray, pOut, stride, levels);
}
// The 3 x 3 cells around a cell.
void PaintSquare(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t s, int32_t level) {
  lthPaintBlock(pGray, pOut, stride, -s, 2 * s - 1, -s, 2 * s - 1, level);
}

// The rules of scales 2, 3 and 4 are the same; scale 8 has its own.
constexpr LthScalePlan kPlan2 = {2,
                                 {{lthCell2StrongSide[0], lthCell2Strong, lthCell2StrongSide[1]},
                                  {lthCell2WeakSide[0], lthCell2Weak, lthCell2WeakSide[1]},
                                  {lthCell2MixedSide[0], kLthCell2MixedInterior, lthCell2MixedSide[1]}},
                                 PaintPlus,
                                 true,
                                 6,
                                 6};
constexpr LthScalePlan kPlan3 = {
    3,
    {{EdgeCellKernel3DenseBorder[0], EdgeCellKernel3Dense, EdgeCellKernel3DenseBorder[1]},
     {EdgeCellKernel3SparseBorder[0], EdgeCellKernel3Sparse, EdgeCellKernel3SparseBorder[1]},
     {kLthCell3MixedInLine[0], kLthCell3MixedInLine[1], kLthCell3MixedInLine[2]}},
    PaintPlus3,
    false,
    9,
    9};
constexpr LthScalePlan kPlan4 = {
    4,
    {{EdgeCellKernel4DenseBorder[0], EdgeCellKernel4Dense, EdgeCellKernel4DenseBorder[1]},
     {EdgeCellKernel4SparseBorder[0], EdgeCellKernel4Sparse, EdgeCellKernel4SparseBorder[1]},
     {kLthCell3MixedInLine[0], kLthCell3MixedInLine[1], kLthCell3MixedInLine[2]}},
    PaintPlus4,
    false,
    12,
    12};
// The upper band of scale 8 takes its first group's references from row 8 and the others' from
// row 9, inside the band.
constexpr LthScalePlan kPlan8 = {8,
                                 {{lthCell8StrongSide[0], lthCell8Strong, lthCell8StrongSide[1]},
                                  {lthCell8WeakSide[0], lthCell8Weak, lthCell8WeakSide[1]},
                                  {lthCell8MixedSide[0], kLthCell8MixedInterior, lthCell8MixedSide[1]}},
                                 PaintPlus,
                                 true,
                                 8,
                                 9};

}  // namespace

const LthScalePlan& lthScalePlan(int32_t scale) {
  switch (scale) {
    case 2:
      return kPlan2;
    case 3:
      return kPlan3;
    case 4:
      return kPlan4;
    default:
      return kPlan8;
  }
}

bool lthRuleTriggers(const LthCellRule& rule, const LthPage& page, int64_t idx) {
  const int64_t n = page.n, size = n * (page.m + 1);
  // The whole block inside the plane is read without a check per neighbour.
  const bool inside = idx - 3 * n - 3 >= 0 && idx + 3 * n + 3 < size;
  int32_t weak = 0;
  for (int32_t dy = -3; dy <= 3; ++dy)
    for (int32_t dx = -3; dx <= 3; ++dx) {
      if ((dy == 0 && dx == 0) || (rule.leftOut & lthBlockBit(dy, dx))) continue;
      const int64_t at = idx + dy * n + dx;
      if (!inside && (at < 0 || at >= size)) continue;
      const uint8_t f = page.flags[at];
      if (f & kLthStrongEdge) return true;
      if (f) ++weak;
    }
  return rule.minWeak > 0 && weak >= rule.minWeak;
}

void lthDecideCell(const LthScalePlan& plan, const LthPage& page, int32_t edgeMode, int32_t i, int32_t j) {
  const int32_t s = plan.scale, W = page.W;
  const int64_t idx = static_cast<int64_t>(i) * page.n + j;
  const ptrdiff_t origin = static_cast<ptrdiff_t>(s) * i * W + static_cast<ptrdiff_t>(s) * j;
  const uint8_t* pGray = page.gray + origin;
  uint8_t* pOut = page.out + origin;
  const uint8_t f = page.flags[idx];
  if (f == 0) {
    // A quiet cell darker than the dark limit: its pixels below the limit turn black.
    const int32_t G = page.darkLimit;
    if (page.thumb[idx] < G)
      for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x)
          if (pGray[y * W + x] < G) pOut[y * W + x] = 0;
    return;
  }
  LthLevels levels;
  const uint8_t* pCell = page.thumb + idx;
  if (f & kLthStrongEdge) {
    levels.SetAll(lthCrossMean(pCell, page.n));
    plan.paintPlus(pGray, pOut, W, s, levels);
    return;
  }
  const LthCellRule& rule = plan.rules[lthModeFamily(edgeMode)][lthColumnClass(j, page.n)];
  if (!lthRuleTriggers(rule, page, idx)) return;
  if (!lthWindowThreshold(pGray, pCell, page.n, W, &levels)) return;
  if (rule.weakShape == kLthSquare)
    PaintSquare(pGray, pOut, W, s, levels.Level);
  else
    plan.paintPlus(pGray, pOut, W, s, levels);
}

void lthDecideLeftover(const LthScalePlan& plan, const LthPage& page, int32_t i) {
  const int32_t s = plan.scale, x0 = s * page.n, G = page.darkLimit;
  for (int32_t y = s * i; y < s * i + s && y < page.H; ++y) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * page.W;
    for (int32_t x = x0; x < page.W; ++x)
      if (page.gray[row + x] < G) page.out[row + x] = 0;
  }
}

int32_t lthBandLevel(int32_t maxBlack, int32_t minWhite) {
  if (minWhite == 255) return maxBlack + 15;
  return std::max(maxBlack + 15, minWhite - 20);
}

int32_t lthGroupBandLevel(const LthPage& page, int32_t scale, int32_t refRow, int32_t g) {
  int32_t maxBlack = 0, minWhite = 255;
  if (refRow >= 0 && refRow < page.H) {
    const int32_t x0 = g == 0 ? 0 : scale * g - 2, x1 = g == 0 ? 2 : scale * g + 2;
    const ptrdiff_t row = static_cast<ptrdiff_t>(refRow) * page.W;
    for (int32_t x = std::max(x0, 0); x <= x1 && x < page.W; ++x) {
      const int32_t v = page.gray[row + x];
      if (page.out[row + x] == 0)
        maxBlack = std::max(maxBlack, v);
      else
        minWhite = std::min(minWhite, v);
    }
  }
  return lthBandLevel(maxBlack, minWhite);
}

namespace {

// One band: rows y0 to y0 + height - 1 (those inside the page), column group by column group from
// the left, each against the level of its references taken just before it is done; the columns
// right of the last group take the last group's level. A page narrower than one cell is one group.
void BandPass(const LthScalePlan& plan, const LthPage& page, int32_t y0, int32_t height, int32_t refRowFirst,
              int32_t refRowOther) {
  const int32_t s = plan.scale;
  const int32_t yBegin = std::max(y0, 0), yEnd = std::min<int64_t>(static_cast<int64_t>(y0) + height, page.H);
  if (yBegin >= yEnd) return;
  const int32_t groups = std::max(page.n, 1);
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t level = lthGroupBandLevel(page, s, g == 0 ? refRowFirst : refRowOther, g);
    const int32_t x0 = s * g, x1 = (g == groups - 1) ? page.W : s * g + s;
    for (int32_t y = yBegin; y < yEnd; ++y) {
      const ptrdiff_t row = static_cast<ptrdiff_t>(y) * page.W;
      for (int32_t x = x0; x < x1; ++x)
        if (page.gray[row + x] < level) page.out[row + x] = 0;
    }
  }
}

}  // namespace

void lthBandPasses(const LthScalePlan& plan, const LthPage& page, bool cellPassRan) {
  const int32_t s = plan.scale;
  // Both bands are 3 cells and the leftover rows high; the upper band of scales 3 and 4 is the
  // first 3 cell rows alone.
  const int32_t height = page.H - s * page.m + 3 * s;
  const int32_t lowerStart = cellPassRan ? s * (page.m - 3) : 3 * s;
  BandPass(plan, page, lowerStart, height, lowerStart - 1, lowerStart - 1);
  BandPass(plan, page, 0, plan.upperBandAsLower ? height : 3 * s, plan.upperRefRowFirst,
           plan.upperRefRowOther);
}

void lthBinariseWithPlan(const LthScalePlan& plan, const LthPage& page, int32_t edgeMode,
                         int32_t sensitivity) {
  const bool cellPass = lthCellPassRuns(page.m, sensitivity);
  if (cellPass)
    for (int32_t i = 3; i <= page.m - 4; ++i) {
      for (int32_t j = 0; j < page.n; ++j) lthDecideCell(plan, page, edgeMode, i, j);
      lthDecideLeftover(plan, page, i);
    }
  lthBandPasses(plan, page, cellPass);
}

namespace {

void Binarise(int32_t scale, const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
              const uint8_t* pGrayWork, int32_t n, int32_t m, const NIDATA* pNi, int32_t darkLimit,
              int32_t edgeMode) {
  const LthPage page = {pThumb, pEdgeFlags,         pBinWork,          pGrayWork, n,
                        m,      pNi->InImage.Pixel, pNi->InImage.Line, darkLimit};
  lthBinariseWithPlan(lthScalePlan(scale), page, edgeMode, pNi->OutImage.BW.Sensitivity);
}

}  // namespace

void lthBinarise2(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                  const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                  int32_t DarkLimit, int32_t EdgeMode, int32_t /*sensitivityPlusHalf*/,
                  int32_t /*reserved*/) {
  Binarise(2, pThumb, pEdgeFlags, pBinWork, pGrayWork, ThumbWidth, ThumbHeight, pNi, DarkLimit, EdgeMode);
}

void BinarizeScale3(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                    const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                    int32_t DarkLimit, int32_t EdgeMode, int32_t /*sensitivityPlusHalf*/,
                    int32_t /*reserved*/) {
  Binarise(3, pThumb, pEdgeFlags, pBinWork, pGrayWork, ThumbWidth, ThumbHeight, pNi, DarkLimit, EdgeMode);
}

void BinarizeScale4(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                    const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                    int32_t DarkLimit, int32_t EdgeMode, int32_t /*sensitivityPlusHalf*/,
                    int32_t /*reserved*/) {
  Binarise(4, pThumb, pEdgeFlags, pBinWork, pGrayWork, ThumbWidth, ThumbHeight, pNi, DarkLimit, EdgeMode);
}

void lthBinarise8(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                  const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                  int32_t DarkLimit, int32_t EdgeMode, int32_t /*sensitivityPlusHalf*/, int32_t /*scale*/,
                  int32_t /*reserved*/) {
  Binarise(8, pThumb, pEdgeFlags, pBinWork, pGrayWork, ThumbWidth, ThumbHeight, pNi, DarkLimit, EdgeMode);
}
