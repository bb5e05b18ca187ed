// The dynamic thresholds' shared module values, the page background detection that both
// dynamic thresholds start with (DetectBackground, lthPageBackground), and the first dynamic
// threshold DynamicThreshold with its thumbnails, window kernel, painters and binarisers.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// ---- Module values: plain process-wide integers, no lock (one dynamic threshold runs at a time) ----

// The backing range of the last background detection.
extern int32_t bkmin;
extern int32_t bkmax;
// The second dynamic threshold's sensitivity, twice it and half of it (at least 1). Only that
// threshold writes them; a detection run from the first dynamic threshold reads what its last
// call left (0 before the first). InitializeLib does not reset them.
extern int32_t lthSensitivity;
extern int32_t lthSensitivity2;
extern int32_t lthSensitivityHalf;

// All five back to 0, as at the library's load (for tests).
void lthResetModuleValues();

// ---- Background detection ----

// Entries of the caller's peak and valley lists.
constexpr int32_t kLthListEntries = 10;
// The value that marks the backing in the peeled plane and the border of level maps.
constexpr uint8_t kLthMarked = 128;

// The sample factor g of lthPageBackground (the sample step is 2g) by horizontal resolution.
int32_t lthSampleFactor(uint32_t xRes);

// Samples the page described by pNi (8, 24 or 32 bits a pixel) every 2 x sampleFactor pixels
// into the first plane of work, reads the backing from the border strips into bkmin and bkmax,
// rewrites InImage.Background with the page's background class, peels the backing off a copy
// of the samples (the second plane, marked with 128), finds the histogram's peaks and valleys
// and the content box (left, top, right, bottom in pixels of the image of InImage.Pixel - 2 x
// margin by InImage.Line - 2 x margin; right and bottom exclusive).
// work holds 2 x U x V bytes, U = W / (2g), V = H / (2g); src holds the image's rows
// InImage.BytesPerLine apart; width and height are not read. Returns 0, -1003 (SS_BLANKPAGE:
// nothing but backing) or -4002 (ERR_NOTSUPPORT: another bit depth; nothing written).
int32_t DetectBackground(const uint8_t* src, uint8_t* work, NIDATA* pNi, int32_t width, int32_t height,
                         int32_t sampleFactor, int32_t* contentBox, int32_t margin, int32_t* peakList,
                         int32_t* valleyList);

// The page's background level BgLevel (the mean of the peeled samples inside the content box)
// and NoDarkFlag (1 when at most one percent of them lie below 96), from a detection with no
// margin on a work buffer of its own. Returns the histogram index at which the dark count
// stopped (0 to 96), or, with both outputs untouched, -4001 (ERR_LOWMEMORY) when the work
// buffer cannot be had or -4002 (ERR_NOTSUPPORT) when the detection refuses the bit depth.
// width, height and lineLength are not read (the record gives them).
int32_t lthPageBackground(const uint8_t* src, int32_t width, int32_t height, int32_t lineLength,
                          uint8_t* pBgLevel, uint8_t* pNoDarkFlag, NIDATA* pNi);

// ---- The first dynamic threshold ----

// The threshold mode that selects the second dynamic threshold.
constexpr uint8_t kLthSecondThreshold = 10;

// Binarises the 8-bit gray, 24-bit or 32-bit page described by pNi->InImage into pDst (1 bit a
// pixel, OutImage.BW.BytesPerLine bytes a row) with a threshold that follows the page locally.
// With OutImage.BW.ThresholdMode 10 the second dynamic threshold DoNelax2 takes the whole call.
// A Sensitivity or BW.BytesPerLine of 0 is replaced (by the product setting 40 and Pixel / 8) and
// written back; OutImage.ImageWidth and ImageHeight receive the output size. pDst is written only
// when OutImage.OutMode has bit 0. lines is not read (InImage.Line is); option is handed on
// unchanged and has no effect. Returns 0 (the status word untouched), -4001 with status -1012
// when memory runs out or the page's buffers do not fit a 32-bit size, or -4002 with status
// -1008 when the background detection refuses the bit depth; pDst is untouched on failure.
int32_t DynamicThreshold(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t lines, int32_t* pStatus,
                         int32_t option);

// The second dynamic threshold: maps the page first (content box and background, edge strength
// of the reduced page, flat colour regions) and thresholds it band by band, so that coloured form
// backgrounds and tinted panels stay white; then packs it into pDst as DynamicThreshold does. The
// record's Pixel and Line are widened by the margin during the call and restored on every return;
// a Sensitivity of 0 takes the product setting 40 without being written back, BW.BytesPerLine 0
// becomes Pixel / 8. Returns 0 (a blank page is thresholded at 128; the status word untouched),
// -4001 with status -1012 when the block cannot be had, or the background detection's refusal
// (-4002, the status untouched). lines and option are not read.
int32_t DoNelax2(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t lines, int32_t* pStatus,
                 int32_t option);

// The thumbnail scale by horizontal resolution: 2 below 250 dpi, 3 to 499, 4 to 899, then 8.
int32_t lthScaleOf(uint16_t xRes);
// The level handed to the binariser: BgLevel, or the mean of BgLevel and a lower DarkLevel; at
// most 128.
int32_t lthDarkLimit(int32_t bgLevel, int32_t darkLevel);
// Sets the edge bytes of flags (n x (m + 1) bytes, zero on entry) from the steps between
// neighbouring thumbnail cells measured against the sensitivity K, and returns the edge mode 1,
// 30 or 40 from the balance of strong and weak edge cells. A thumbnail of fewer than 3 rows
// gets no flags and mode 30.
int32_t lthEdgeFlags(const uint8_t* thumb, uint8_t* flags, int32_t n, int32_t m, int32_t K);
// The edge mode of a flag plane (rows 2 to m - 1, columns 1 to n - 1 counted).
int32_t lthEdgeMode(const uint8_t* flags, int32_t n, int32_t m);

// ---- Gray work image and thumbnails ----

// The level that the background gamma lifts BgLevel to, and above which a page needs no gamma.
constexpr int32_t kLthGammaKnee = 165;
// The share of the page, in hundredths of a percent, below which the dark level lies.
constexpr int32_t kLthDarkShare = 100;

// The background gamma table: entry i = 255 x (i / 255)^e + 0.5 truncated, e = ln(165 / 255) /
// ln(BgLevel / 255), so that BgLevel maps to 165.
void lthGammaTable(int32_t bgLevel, uint8_t* table);
// The dark level from the histogram of block means of a page of pixels: one above the first mean
// at which the count of blocks at or below it passes the limit, 255 when that is 255 or more or no
// mean does. The limit: darkShare hundredths of a percent of the pixels, or on the plain path one
// percent of them (half a percent when a block mean is 0). Products in 64 bits.
uint8_t lthDarkLevel(const uint32_t* hist, uint64_t pixels, bool plainRule, uint32_t darkShare);
// One row of pixels of the input as pGrayWork values: the gray value (8-bit: the byte; colour by
// OutImage.BW.ColorFilter: 0 the 3:6:1 luma, 1 R, 2 G, 3 and above B; 32-bit pixels with
// ScanMode bit 0x10 are XRGB), through table when it is not null.
void lthGrayRow(const uint8_t* src, uint8_t* dst, int32_t pixels, const NIDATA* pNi, const uint8_t* table);

// The thumbnail entries: fill pGrayWork (Pixel x Line, every pixel) with the page as gray, through
// the background gamma when BgLevel (*pLevel on entry) is 165 or less or forceGamma is set, and
// pThumb with the Scale x Scale block means; *pLevel returns DarkLevel, one above the block mean at
// which the count of darker blocks passes darkShare hundredths of a percent of the page's pixels
// (of 0.5 or 1 percent on the plain gray path), 255 at most. Return the path taken.
enum LthThumbPath : int32_t { kLthPlainPath = 0, kLthGammaPath = 1, kLthColorPath = 2 };
int32_t lthThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma);
int32_t lthThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma);
int32_t lthThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma);
// blockSize: the block edge (8 from DynamicThreshold; any positive edge works). The gamma path
// dumps pGrayWork as "dynamic_gray1.tif" unless the input has 24 bits a pixel.
int32_t lthThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, int32_t blockSize, uint8_t forceGamma);
// The gamma and colour builders of each scale (the colour builders ignore bgLevel).
int32_t lthGammaThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthGammaThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthGammaThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthGammaThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare,
                           int32_t blockSize);
int32_t lthColorThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthColorThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthColorThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare);
int32_t lthColorThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare,
                           int32_t blockSize);

// ---- Window kernel and painters ----

// The five level bytes of an edge cell: written by the window kernel or set to a CrossMean, read
// by the painters.
struct LthLevels {
  uint8_t LowMean = 0, HighMean = 0, MidLevel = 0, FinalLevel = 0, Level = 0;
  void SetAll(uint8_t v) { LowMean = HighMean = MidLevel = FinalLevel = Level = v; }
};

// (cell + left + right + above + below) / 5 in the row-major thumbnail.
inline uint8_t lthCrossMean(const uint8_t* pCell, int32_t thumbStride) {
  return static_cast<uint8_t>((pCell[0] + pCell[-1] + pCell[1] + pCell[-thumbStride] + pCell[thumbStride]) /
                              5);
}
// The local level of the 6 x 6 window of pGrayWork from two rows and columns above and left of
// pGray to three below and right of it, started from the CrossMean of pCell and moved to the
// midpoint of the window's dark and light means at most three times. 1 with the level in all
// five bytes; 0 when the window has one tone (or its means lie less than 6 apart, or the dark
// mean is 0). The window is read row-major (grayStride bytes a row) without clipping.
int32_t lthWindowThreshold(const uint8_t* pGray, const uint8_t* pCell, int32_t thumbStride,
                           int32_t grayStride, LthLevels* levels);
// Blacken (pOut = 0) the pixels at or below the block's level in a 3 x 3 or 4 x 4 cell at pGray /
// pOut and its four edge neighbours, each block against its level byte.
void lthPaintCross3(const uint8_t* pGray, uint8_t* pOut, int32_t stride, const LthLevels& levels);
void lthPaintCross4(const uint8_t* pGray, uint8_t* pOut, int32_t stride, const LthLevels& levels);

// ---- The binarisers ----

// Each writes 0 into pBinWork (Pixel x Line, 255 on entry) where the page is dark: the cell pass
// over thumbnail rows 3 to ThumbHeight - 4 (edge cells by the rule of EdgeMode and column, other
// cells against DarkLimit; skipped when OutImage.BW.Sensitivity is 128 or more or ThumbHeight is
// below 7), then the lower and the upper band. Pixel, Line and Sensitivity come from pNi;
// sensitivityPlusHalf and reserved have no effect.
void lthBinarise2(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                  const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                  int32_t DarkLimit, int32_t EdgeMode, int32_t sensitivityPlusHalf, int32_t reserved);
void BinarizeScale3(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                    const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                    int32_t DarkLimit, int32_t EdgeMode, int32_t sensitivityPlusHalf, int32_t reserved);
void BinarizeScale4(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                    const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                    int32_t DarkLimit, int32_t EdgeMode, int32_t sensitivityPlusHalf, int32_t reserved);
// scale: 8 (the cells DynamicThreshold sized the thumbnail for).
void lthBinarise8(const uint8_t* pThumb, const uint8_t* pEdgeFlags, uint8_t* pBinWork,
                  const uint8_t* pGrayWork, int32_t ThumbWidth, int32_t ThumbHeight, const NIDATA* pNi,
                  int32_t DarkLimit, int32_t EdgeMode, int32_t sensitivityPlusHalf, int32_t scale,
                  int32_t reserved);
