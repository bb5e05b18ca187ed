// The second dynamic threshold DoNelax2 and its stages: the geometry and the one working block,
// the histogram peaks and levels, the region pass with the gray working image, the level map and
// the bit packing, the flat-colour regions, the edge directions and the band thresholds.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"
#include "lThreshold.h"

// ---- Geometry and the working block ----

// Margin p and reduction u by horizontal resolution.
struct LthNelaxGeometry {
  int32_t p, u;
};
LthNelaxGeometry lthNelaxGeometry(uint16_t xRes);

// The block's largest size before the band work space is cut down.
constexpr uint64_t kLthBlockCap = 52428800u;
// Sets the cap (0: back to kLthBlockCap), so that a small page can take the capped layout.
void lthSetBlockCapSeam(uint64_t cap);

// The planes of the one block, as byte offsets from its start. The 16-bit edge accumulators and
// the byte-wide edge planes share their planes (pEdge33, pGrayOut/pEdge55); pFlat is the last 2Q
// bytes and lies inside the band work space, which the bands reuse after the flat-colour pass.
struct LthNelaxLayout {
  int64_t W = 0, H = 0, Wp = 0, Hp = 0;  // the page, and the padded page W' x H'
  int64_t tw = 0, th = 0;                // the padded thumbnail
  int64_t hw = 0, hh = 0;                // the flat planes, half the reduced page
  int64_t A = 0, T = 0, Q = 0;
  uint64_t region = 0, thumbnail = 0, edge33 = 0, grayOut = 0, longSums = 0, flat = 0, size = 0;
  int64_t bandRows = 0;  // B
  bool capped = false;
};
// The layout of a W x H page at margin p and reduction u; false when the block would not fit the
// allocator's 32-bit size.
bool lthNelaxLayout(int32_t W, int32_t H, LthNelaxGeometry g, LthNelaxLayout* layout);

// ---- Edge strength of the reduced page ----

// Over the box cells (Y0 <= y <= min(Y1, th - 1), X0 <= x < X1) of the padded thumbnail P: the 3 x 3
// and 5 x 5 gradients added into 16-bit accumulators (little-endian, cell i at bytes 2i and 2i + 1)
// of the cells on their darker side; M3 and M5 the largest accumulators of the box, at least 255.
// The box lies at least 2 cells inside the plane.
void lthEdgeAccumulate(const uint8_t* P, int32_t tw, int32_t th, int32_t X0, int32_t Y0, int32_t X1,
                       int32_t Y1, uint8_t* acc33, uint8_t* acc55, uint32_t* M3, uint32_t* M5);
// The accumulators of the same cells scaled to 0-255 and written as bytes over the planes at the
// cell's index; H3 and H5 (256 bins) count them; N = 1 + cells; mean = (1 + sum) / N + 1.
void lthNormaliseEdges(uint8_t* acc33, uint8_t* acc55, int32_t tw, int32_t th, int32_t X0, int32_t Y0,
                       int32_t X1, int32_t Y1, uint32_t M3, uint32_t M5, uint32_t* H3, uint32_t* H5,
                       int64_t* N, int32_t* mean3, int32_t* mean5);
// The valley of an edge histogram after its smoothing passes (H is smoothed in place).
int32_t lthEdgeHistogramThreshold(uint32_t* H, int64_t N, int32_t mean, bool fiveByFive);
// The cells Y0 <= y < Y1, X0 <= x < X1 in raster order: strong where g3 >= e3, else weak where
// g5 >= e5, else flat (over g3 in code); each cell cleans the centre of the 5 x 5 window it
// completes, which keeps its edge class only with two edge cells around it.
void lthClassifyCells(uint8_t* code, const uint8_t* g5, int32_t tw, int32_t X0, int32_t Y0, int32_t X1,
                      int32_t Y1, int32_t e3, int32_t e5);
// The final threshold of the gray result from the page level: within 65 to 128.
int32_t lthFinalThreshold(int32_t pageLevel);

// ---- Histogram peaks and levels ----

// Histograms of the peak scan: bins 0-255 and two that stay 0.
constexpr int32_t kLthPeakBins = 258;
// A position of the lists that means "none".
constexpr int32_t kLthNone = 256;

enum LthScanVariant : int32_t { kLthContentScan = 0, kLthChannelScan = 1 };
// The peak scan: fills P[0..i] and V[0..i+1] from H with the noise level h (V[0] starts at 1 for
// the content variant, 0 for the channel one) and returns i, the number of accepted peaks. total
// is the number of counted values (the content variant's merge rule).
int32_t lthPeakScan(const uint32_t* H, LthScanVariant variant, int64_t h, uint32_t total, int32_t limit,
                    int32_t* P, int32_t* V);
// The content scan and the levels of the page: T the threshold byte, V[n - 1] the cut level, V[n]
// the middle level; M may be lowered. Bit 31 of the result is always set; its low byte is 1 when
// the histogram has a narrow dark second peak. box is not read.
uint32_t lthHistogramLevels(const uint32_t* H, uint32_t total, int32_t* P, int32_t* V, int32_t n, uint8_t* M,
                            const int32_t* box, uint8_t background, uint8_t* T);

// ---- Region pass and gray working image ----

// The channel a page is read from: 0 the 3:6:1 luma, 1 R, 2 G, 3 B. With a colour filter set it
// is min(filter, 3); for colour input without one, sampled histograms of the content box decide
// (their valleys are written into V) and a chosen channel raises lthSensitivity by 5. W x H is
// the page without margin.
int32_t lthChannelChoice(const uint8_t* src, const NIDATA* pNi, int32_t W, int32_t H, const int32_t* box,
                         int32_t* V);
// The builders of scales 2, 3 and 4: s source rows at a time into pBuffer (with their margins) and
// one thumbnail row of block means. row: pBuffer row m; thumbRow: pThumbnail row m; c: the channel.
void lthBuildGray2(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t leftover);
void lthBuildGray3(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t leftover);
void lthBuildGray4(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t leftover);
// The mean of sum / count rounded to nearest with ties to even (0 when count is 0).
uint8_t lthRoundedMean(uint64_t sum, uint64_t count);
// The region pass: channel, pBuffer and pThumbnail (rows m to m + H - 1 and m to m + H / s - 1
// with their side margins), the content histogram of the box with its mean M and count, and the
// levels of lthHistogramLevels, whose result it returns. InImage.Pixel and Line hold the padded
// sizes.
uint32_t lthRegionPass(uint8_t* pBuffer, const uint8_t* src, uint8_t* pThumbnail, NIDATA* pNi, int32_t* P,
                       int32_t* V, int32_t n, uint8_t* M, int32_t m, const int32_t* box, int32_t s,
                       uint32_t* count, uint8_t* T);

// ---- Level map and bit packing ----

// The level map: plane 0 takes, in rows 1 to rows - 2, the class level of each plane 1 value (or
// 255), and the border runs of 128 at the row ends with their 128 neighbours above and below.
// May set V[0].
void lthQuantizeLevels(const uint8_t* plane1, uint8_t* plane0, const NIDATA* pNi, int32_t s, const int32_t* P,
                       int32_t* V, int32_t m, uint8_t thr);
// Packs rows of an 8-bit plane (rows of width + 2 margin bytes, the image margin rows and columns
// in) into 1-bit rows, a bit set at or above the threshold; writes min(bytesPerLine, width / 8)
// bytes a row. background and box are not read. Returns 0.
int32_t lthPackBits(uint8_t* out, const uint8_t* src, int32_t rows, int32_t width, int32_t bytesPerLine,
                    int32_t threshold, int32_t background, const int32_t* box, int32_t margin);

// ---- Flat-colour regions ----

constexpr int32_t FillDepthLimit = 2000;
// A fill step left for later: the cell, and whether it is a repaint.
struct FillSeed {
  int32_t x, y;
  bool repaint;
};

// One flat-colour pass: the planes, the box in flat cells, the shared values and the statistics
// of the region at work, the fill depth and the seed queue.
struct LthFlatPass {
  uint8_t* level = nullptr;         // plane 0 of pFlat
  const uint8_t* peeled = nullptr;  // plane 1 of pFlat
  uint8_t* visited = nullptr;       // the scratch plane at the start of pGrayOut
  const uint8_t* mask = nullptr;    // the hw x hh bytes after it
  const uint8_t* thumb = nullptr;   // pThumbnail, rows of tw
  const uint8_t* edge = nullptr;    // pEdge33, rows of tw
  int32_t hw = 0, hh = 0, tw = 0, th = 0, m = 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The region's label and statistics.
  uint8_t label = 0;
  int64_t count = 0, sum = 0, edgeCount = 0, edgeSum = 0;
  int32_t min = 0;
  // The repaint's levels.
  uint8_t newLevel = 0, oldLevel = 0;
  int32_t depth = 0;
  bool failed = false;  // a seed or the fill's own stack could not be stored
  // The seed queue (first in, first out) and the fill's stack of cells, from SysAllocMemory.
  FillSeed* seeds = nullptr;
  int64_t seedHead = 0, seedTail = 0, seedCapacity = 0;
  struct Frame {
    int32_t x, y, next;
  };
  Frame* frames = nullptr;
  ~LthFlatPass();
};

// One fill step at (x, y) with everything it leads to, nested at most FillDepthLimit deep; the
// steps beyond are queued as seeds.
void lthFlatFill(LthFlatPass* pass, int32_t x, int32_t y);
void lthFlatRepaint(LthFlatPass* pass, int32_t x, int32_t y);
// Resumes the queued seeds in order, each from depth 0, until the queue is empty.
void lthDrainSeeds(LthFlatPass* pass);
// The flat-colour pass over the level map (plane 0 of pFlat), written doubled into pRegion. x0 to
// y1: the box in flat cells. Returns 0, or -4001 when a seed or the fill's stack cannot be had.
int32_t lthFlatColor(uint8_t* pFlat, uint8_t* pGrayOut, uint8_t* pRegion, const uint8_t* pEdge33,
                     const uint8_t* pThumbnail, int32_t background, int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, int32_t tw, int32_t th, int32_t m, const int32_t* V);

// ---- Band thresholds ----

// Edge cell codes: strong (3 x 3 operator), weak (5 x 5 operator), flat.
constexpr uint8_t kLthStrong = 0x4D, kLthWeak = 0x81, kLthFlat = 0xFE;

// A flat cell beside a strong or weak one takes the direction bit of the first such neighbour;
// the whole scratch plane (tw x th) is then copied over the map.
void lthMarkEdgeDirections(uint8_t* map, uint8_t* scratch, int32_t tw, int32_t th);

// The divisor tables of the bands: T0 to T7, 256 entries each.
typedef uint32_t LthBandTables[8][256];
// The tables for margin p and sensitivity s (taken as 99 at most); regionMarked: the region map's
// first cell of the box's top row, column p, is the border marker.
void lthDivisorTables(LthBandTables& tables, int32_t p, int32_t s, bool regionMarked);

// One band of rows y .. y + rows - 1 into pOut (rows of W = Wp - 2m bytes). pBuf and pLong point at
// the band's first row (pBuffer row m + y, column 0), the row pointers at the cell row of the
// band's first row, column 0; they are advanced through the band and left at the next band's cell
// row. x0, x1: the content box's columns; y1 is not read.
void lthBandThresholdHi(const uint8_t* pBuf, const uint32_t* pLong, uint8_t* pOut, const uint8_t** ppEdge,
                        const uint8_t** ppRegion, const uint8_t** ppThumb, const LthBandTables& tables,
                        int32_t x0, int32_t y, int32_t x1, int32_t y1, int32_t Wp, int32_t rows, int32_t m,
                        int32_t thr, int32_t s, const uint8_t* outStart);
void lthBandThresholdLo(const uint8_t* pBuf, const uint32_t* pLong, uint8_t* pOut, const uint8_t** ppEdge,
                        const uint8_t** ppRegion, const uint8_t** ppThumb, const LthBandTables& tables,
                        int32_t x0, int32_t y, int32_t x1, int32_t y1, int32_t Wp, int32_t rows, int32_t m,
                        int32_t thr, int32_t s, const uint8_t* outStart);

// ---- Shared with the first dynamic threshold ----

// The input as the caller gave it ("dynamic_in.tif"): gray, RGB or 1-bit pages.
void lthDumpInput(const uint8_t* pSrc, const NIDATA* pNi);
