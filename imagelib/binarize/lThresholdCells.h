// The plan that the four binarisers of the first dynamic threshold share: the edge-cell rules as
// data (who triggers the window kernel, which neighbours are left out, what is painted), the cell
// pass of one cell, and the two band passes. lThresholdCells.cpp runs it for scales 2, 3, 4 and 8.
#pragma once

#include <cstdint>

#include "lThreshold.h"

// Edge-byte bits of a strong edge (horizontal and vertical).
constexpr uint8_t kLthStrongEdge = 0x44;
// The edge modes that DynamicThreshold chooses, and the selector bounds that the binarisers use.
constexpr int32_t kLthModeDense = 1, kLthModeSparse = 30, kLthModeMixed = 40;
constexpr int32_t kLthDenseUpTo = 5, kLthSparseUpTo = 36;

// What a rule paints around a cell: the cell and its four edge neighbours, or the 3 x 3 cells.
enum LthShape : int32_t { kLthPlus = 0, kLthSquare = 1 };

// One edge-cell rule: a weak cell goes to the window kernel when a strong cell lies among the
// 48 neighbours of its 7 x 7 block that the rule examines, or when at least minWeak of them are
// weak (never when minWeak is 0). leftOut: bit (dy + 3) x 7 + (dx + 3) for each neighbour (dy
// rows down, dx columns right) that is not examined. weakShape: the paint after the kernel found
// a level. A strong cell always paints the plus with its CrossMean.
struct LthCellRule {
  int32_t minWeak;
  uint64_t leftOut;
  LthShape weakShape;
};

constexpr uint64_t lthBlockBit(int32_t dy, int32_t dx) { return uint64_t{1} << ((dy + 3) * 7 + dx + 3); }
constexpr uint64_t kLthRowAboveLeft = lthBlockBit(-3, -3) | lthBlockBit(-3, -2) | lthBlockBit(-3, -1);
constexpr uint64_t kLthRowBelowLeft = lthBlockBit(3, -3) | lthBlockBit(3, -2) | lthBlockBit(3, -1);
constexpr uint64_t kLthRowBelowRight = lthBlockBit(3, 1) | lthBlockBit(3, 2) | lthBlockBit(3, 3);
constexpr uint64_t kLthStraightThree = lthBlockBit(-3, 0) | lthBlockBit(3, 0);

// The members of the rule families, by name; the side forms are indexed by side (0 the first
// three cell columns of a row, 1 the last ones).
// Scale 8: edge mode 1, 30, 40 (the interior rule of mode 40 runs inside lthBinarise8).
constexpr LthCellRule lthCell8Strong = {2, 0, kLthSquare};
constexpr LthCellRule lthCell8StrongSide[2] = {{2, kLthRowAboveLeft, kLthSquare},
                                               {2, kLthRowBelowRight, kLthSquare}};
constexpr LthCellRule lthCell8Weak = {5, kLthStraightThree, kLthPlus};
constexpr LthCellRule lthCell8WeakSide[2] = {{5, kLthStraightThree | kLthRowAboveLeft, kLthPlus},
                                             {5, kLthStraightThree | kLthRowBelowRight, kLthPlus}};
constexpr LthCellRule kLthCell8MixedInterior = {0, 0, kLthPlus};
constexpr LthCellRule lthCell8MixedSide[2] = {{0, kLthRowBelowLeft, kLthPlus},
                                              {0, kLthRowBelowRight, kLthPlus}};
// Scale 2: the same modes; every side form leaves out the row above on the left (side 0) or the
// row below on the right (side 1).
constexpr LthCellRule lthCell2Strong = {2, 0, kLthSquare};
constexpr LthCellRule lthCell2StrongSide[2] = {{2, kLthRowAboveLeft, kLthSquare},
                                               {2, kLthRowBelowRight, kLthSquare}};
constexpr LthCellRule lthCell2Weak = {5, 0, kLthPlus};
constexpr LthCellRule lthCell2WeakSide[2] = {{5, kLthRowAboveLeft, kLthPlus},
                                             {5, kLthRowBelowRight, kLthPlus}};
constexpr LthCellRule kLthCell2MixedInterior = {0, 0, kLthPlus};
constexpr LthCellRule lthCell2MixedSide[2] = {{0, kLthRowAboveLeft, kLthPlus},
                                              {0, kLthRowBelowRight, kLthPlus}};
// Scales 3 and 4: the kernels of modes 30 (sparse) and 1 (dense) with their border forms; mode
// 40 in line, its first and last three cells treated as the border forms are.
constexpr LthCellRule EdgeCellKernel3Sparse = {5, 0, kLthPlus};
constexpr LthCellRule EdgeCellKernel3SparseBorder[2] = {{5, kLthRowAboveLeft, kLthPlus},
                                                        {5, kLthRowBelowRight, kLthPlus}};
constexpr LthCellRule EdgeCellKernel3Dense = {2, 0, kLthSquare};
constexpr LthCellRule EdgeCellKernel3DenseBorder[2] = {{2, kLthRowAboveLeft, kLthSquare},
                                                       {2, kLthRowBelowRight, kLthSquare}};
constexpr LthCellRule kLthCell3MixedInLine[3] = {
    {0, kLthRowAboveLeft, kLthPlus}, {0, 0, kLthPlus}, {0, kLthRowBelowRight, kLthPlus}};
constexpr LthCellRule EdgeCellKernel4Sparse = EdgeCellKernel3Sparse;
constexpr LthCellRule EdgeCellKernel4SparseBorder[2] = {EdgeCellKernel3SparseBorder[0],
                                                        EdgeCellKernel3SparseBorder[1]};
constexpr LthCellRule EdgeCellKernel4Dense = EdgeCellKernel3Dense;
constexpr LthCellRule EdgeCellKernel4DenseBorder[2] = {EdgeCellKernel3DenseBorder[0],
                                                       EdgeCellKernel3DenseBorder[1]};

// Column classes of a cell row: the first three, the interior, the last ones.
enum LthColumnClass : int32_t { kLthFirstColumns = 0, kLthInterior = 1, kLthLastColumns = 2 };
// Mode families: up to 5, 6 to 36, 37 and above.
enum LthModeFamily : int32_t { kLthDense = 0, kLthSparse = 1, kLthMixed = 2 };

// Pixels at or below the level turn black (pOut = 0) in the rectangle of rows y0..y1 and columns
// x0..x1 (inclusive, relative to pGray / pOut), addressed row-major without clipping.
void lthPaintBlock(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t y0, int32_t y1, int32_t x0,
                   int32_t x1, int32_t level);
// Paints a plus with one level (all five level bytes equal).
typedef void (*LthPlusPainter)(const uint8_t* pGray, uint8_t* pOut, int32_t stride, int32_t scale,
                               const LthLevels& levels);

// Everything that differs between the scales.
struct LthScalePlan {
  int32_t scale;
  LthCellRule rules[3][3];  // [mode family][column class]
  LthPlusPainter paintPlus;
  // The upper band: its height (3 x scale rows, or the lower band's height) and the rows of the
  // references of its first and of its other column groups.
  bool upperBandAsLower;
  int32_t upperRefRowFirst, upperRefRowOther;
};
const LthScalePlan& lthScalePlan(int32_t scale);

// The planes of one page as the binarisers see them.
struct LthPage {
  const uint8_t* thumb;  // n x (m + 1)
  const uint8_t* flags;  // n x (m + 1)
  uint8_t* out;          // W x H, 255 or 0
  const uint8_t* gray;   // W x H
  int32_t n, m, W, H;
  int32_t darkLimit;
};

inline LthModeFamily lthModeFamily(int32_t edgeMode) {
  return edgeMode <= kLthDenseUpTo ? kLthDense : edgeMode <= kLthSparseUpTo ? kLthSparse : kLthMixed;
}
inline LthColumnClass lthColumnClass(int32_t j, int32_t n) {
  if (j <= 2) return kLthFirstColumns;
  return (n < 7 || j >= n - 3) ? kLthLastColumns : kLthInterior;
}
// The cell pass runs on thumbnails of 7 rows or more, below sensitivity 128.
inline bool lthCellPassRuns(int32_t m, int32_t sensitivity) { return sensitivity < 128 && m >= 7; }

// Whether the edge rule sends the weak cell at thumbnail index idx to the window kernel. Flags
// outside the plane (n x (m + 1) bytes) count as no edge.
bool lthRuleTriggers(const LthCellRule& rule, const LthPage& page, int64_t idx);
// Decides one cell of the cell pass (thumbnail row 3 to m - 4): an edge cell by the rule of its
// edge mode and column, another cell against the dark limit.
void lthDecideCell(const LthScalePlan& plan, const LthPage& page, int32_t edgeMode, int32_t i, int32_t j);
// The columns right of the last cell in the pixel rows of cell row i, against the dark limit.
void lthDecideLeftover(const LthScalePlan& plan, const LthPage& page, int32_t i);
// The band level of a column group from its reference pixels: the greatest gray value of those
// already black plus 15, or the least of the white ones less 20 when that is more and some white
// one is below 255; in full integer range.
int32_t lthBandLevel(int32_t maxBlack, int32_t minWhite);
// The band level of column group g from its reference pixels in row refRow (columns 0 to 2 for
// group 0, scale x g - 2 to scale x g + 2 for the others; those outside the page left out).
int32_t lthGroupBandLevel(const LthPage& page, int32_t scale, int32_t refRow, int32_t g);
// The lower band, then the upper band.
void lthBandPasses(const LthScalePlan& plan, const LthPage& page, bool cellPassRan);
// The whole binariser: cell pass (when it runs), then the bands.
void lthBinariseWithPlan(const LthScalePlan& plan, const LthPage& page, int32_t edgeMode,
                         int32_t sensitivity);
