// The blank-page decision blank_page2: its G4-size method, and the three stages of its histogram
// method (histogram analysis, background binarisation and border fill, information points and
// decision), which work on one BlankPageState.
#pragma once

#include <atomic>
#include <cstdint>

#include "PixtrelRecords.h"

// Results of blank_page2.
constexpr int32_t kBPNotBlank = 0;
constexpr int32_t kBPBlank = 1;
constexpr int32_t kBPNoMemory = 2;
constexpr int32_t kBPModeError = 3;
// What a stage returns when the next stage is to run.
constexpr int32_t kBPContinue = -1;

// The input kinds (Mode) of blank_page2.
constexpr uint8_t kBPModeBW = 1;
constexpr uint8_t kBPModeGray = 8;
constexpr uint8_t kBPModeRGB = 24;
constexpr uint8_t kBPModeColor32 = 32;

// Small pages of the G4-size method: below this width or height the pixel count decides.
constexpr int32_t kBPSmallWidth = 200;
constexpr int32_t kBPSmallHeight = 100;
// The smallest reduced copy that the histogram method analyses: its row classification reads
// column width / 2 + 20, its border blocks and classified rows need 5 rows.
constexpr int32_t kBPMinCopyWidth = 42;
constexpr int32_t kBPMinCopyHeight = 5;
// Table sizes: information points (entries 0 ... InfoCap) and regions (1 ... 3000).
constexpr int32_t kBPInfoPointEntries = 5001;
constexpr int32_t kBPInfoRegionEntries = 3001;

// One information point (Count: its region) or one region (Count: its points; X, Y: its seed;
// the box in reduced-copy pixels).
struct BPInfoRecord {
  int32_t Count, X, Y, MinX, MinY, MaxX, MaxY;
};

// The arguments of blank_page2 as its stages read them.
struct BlankPageInput {
  const uint8_t* pData;
  int32_t BytesPerLine;
  int32_t Width;
  int32_t Height;
  int32_t XRes;
  uint8_t Mode;
  double TH;
  const NIDATA* pNi;
};

// The state of the histogram method, from the first stage to the decision.
struct BlankPageState {
  int32_t MinWidth = 0, Width10mm = 0;  // 1 mm and 10 mm in input pixels
  int32_t DiffTH = 0, EdgeTH = 0, AreaTH = 0, AreaTHFlag = 0;
  int32_t InfoCap = 0;
  int32_t scale = 0, new_width1 = 0, new_height1 = 0, W_dif8 = 0, H_dif8 = 0;
  uint8_t* ScaleImage = nullptr;  // new_width3 x new_height3, rows packed (AllocMemory)
  int32_t new_width3 = 0, new_height3 = 0;
  int32_t PixelStep = 0;  // bytes per input pixel for the region test
  int32_t nSize = 0;
  int32_t PageHist[256] = {};
  int32_t NumberOfExtreme = 0;
  bool Extreme = false;
  int32_t SpikeLevel = 0;
  int32_t FirstPeakLevel = 0, FirstPeakNum = 0, SecondPeakLevel = 0, SecondPeakNum = 0;
  int32_t ThirdPeakLevel = 0, ThirdPeakNum = 0, NumOfPeak = 0, ValleyLevel = 0;
  int32_t nMaxHistValue = 0, nMaxHistIndex = 0;
  int32_t PaperLevel = 0, BackLevel = 0;
  bool Framed = false;
  int32_t Margin = 0;
  BPInfoRecord* InfoPoints = nullptr;   // kBPInfoPointEntries records (AllocMemory)
  BPInfoRecord* InfoRegions = nullptr;  // kBPInfoRegionEntries records (AllocMemory)
  // Set when the first stage has named the paper and the background: the second stage then
  // binarises by the background before it chooses the margin.
  bool BinariseByBack = false;
  int32_t StartMs = 0;  // the method's timer
};

// Decides whether the page is blank: 1 blank, 0 not blank, 2 no memory, 3 an input kind the
// chosen method does not take, -4007 for a width or height of 0 or less or XRes below 50.
// OutImage.RefBlankSize nonzero selects the G4-size method, 0 the histogram method. Reserved is
// not read.
int32_t blank_page2(const uint8_t* pData, int32_t BytesPerLine, int32_t Width, int32_t Height, int32_t XRes,
                    uint8_t Mode, double TH, double Reserved, const NIDATA* pNi);

// Bytes per input pixel of a kind: 0 for 1-bit pages, 1, 3 or 4; for a kind blank_page2 does
// not name, those of the colour layout of InImage.ScanMode (3 or 4), else 0.
int32_t bpBytesPerPixel(uint8_t Mode, uint8_t scanMode);
// The bytes of each row that blank_page2 reads: (Width + 7) / 8 for a 1-bit page, else Width
// pixels of bpBytesPerPixel bytes (1 for a kind without a layout, read as gray by the measure).
int64_t bpRowBytesRead(uint8_t Mode, uint8_t scanMode, int32_t Width);

// Numbers the debug dumps of blank_page2: incremented by every call, never reset.
extern std::atomic<int32_t> gBPDumpCounter;
// Counts the calls that blank_page2 makes of the G4 code-size measure statistics2.
extern std::atomic<uint32_t> gBPMeasureCalls;

// ---- The histogram method ----
// Each stage returns kBPContinue for the next stage or the method's result; with a result it
// has released every buffer of the state (bpReleaseState).

// Releases ScaleImage, InfoPoints and InfoRegions (each may be null) and clears the pointers.
void bpReleaseState(BlankPageState* st);

// Histogram analysis: tables, thresholds, the reduced copy, its histogram, peaks and valley, the
// bottom trim, and the choice of paper and background.
int32_t bpAnalyseHistogram(const BlankPageInput& in, BlankPageState* st);
// Its parts. Thresholds from TH, the page size and resolution (MinWidth ... H_dif8, PixelStep).
void bpDeriveThresholds(const BlankPageInput& in, BlankPageState* st);
// Counts PageHist over the copy (its last pixel left out) and decides Extreme.
void bpCountHistogram(BlankPageState* st);
// The clean-up, spikes, smoothing and peak scan of PageHist up to PaperLevel.
void bpFindPeaks(BlankPageState* st);
// The bottom trim after a spike; kept only when at least 5 rows remain.
void bpTrimBottom(BlankPageState* st);
// Dark dominance and the route to the second stage: the row classification (may return
// kBPNoMemory), the spike as background, or the margin choice alone. background is
// InImage.Background.
int32_t bpChooseBackground(BlankPageState* st, int32_t background);

// Background binarisation, morphology and border fills (when the first stage named the
// background and it agrees with InImage.Background), then the margin choice.
int32_t bpFillBackground(const BlankPageInput& in, BlankPageState* st);
// Its parts on a W x H copy s and its binary image b (0 and 255).
bool bpSimpleStructure(const uint8_t* b, int32_t W, int32_t H);
void bpFillRows(uint8_t* s, const uint8_t* b, int32_t W, int32_t H);
void bpFillColumns(uint8_t* s, const uint8_t* b, int32_t W, int32_t H);
// Margin 11 for a uniform border frame far from FirstPeakLevel, else 6.
int32_t bpChooseMargin(const BlankPageState& st);

// Information points, the clean-peak test, and the decision by the level path or the normal
// path; always ends with 0, 1 or 2.
int32_t bpDecide(const BlankPageInput& in, BlankPageState* st);

// The parts of the decision, for a state set up by hand.
struct BPInfoMarks {
  int32_t NumInfo = 0;
  int32_t InnerHist[256] = {};
  int32_t InnerMode = 0;
};
// Marks the information points of the copy into InfoMap (W x H bytes) and InfoPoints.
void bpMarkInformation(BlankPageState* st, uint8_t* InfoMap, BPInfoMarks* marks);
// Spike removal in InnerHist and the clean-peak test, which may set NumInfo to 0; returns Temp.
int32_t bpCleanPeakTest(const BlankPageState& st, double TH, BPInfoMarks* marks, int32_t* IsSymmetry);
// The level path (reference level below 100): LevelImage is W x H bytes, zero-filled.
int32_t bpLevelPathDecision(BlankPageState* st, const BPInfoMarks& marks, uint8_t* LevelImage);
// The normal path: the decision by count, speck removal and regions in InfoMap, and the region
// tests on the input page.
int32_t bpNormalPathDecision(const BlankPageInput& in, BlankPageState* st, const BPInfoMarks& marks,
                             uint8_t* InfoMap);
// Joins the point (x, y) to the first region whose seed is nearer than ClusterDist (city-block)
// or opens the next one; returns the region's number, or 0 when the table is full.
int32_t bpJoinRegion(BlankPageState* st, int32_t* regions, int32_t x, int32_t y, int32_t ClusterDist);

// A region's box in input pixels, as the region tests on the input page take it.
struct BPInputBox {
  int32_t x0, y0, x1, y1, bw, bh, qx, qy;
};
BPInputBox bpRegionInputBox(const BlankPageInput& in, const BlankPageState& st, const BPInfoRecord& region);
// Shadow code of a box: 0 none, 1 a strip along the left or right border, 2 along the top or
// bottom border, whose inside lies at the paper level and differs from its outside.
int32_t bpShadowCode(const BlankPageInput& in, const BlankPageState& st, const BPInputBox& box);
// Rows and columns of the box in the input page with more than 3 neighbour steps above EdgeTH
// and no sample above 240.
void bpCountEdgeLines(const BlankPageInput& in, const BlankPageState& st, const BPInputBox& box,
                      int32_t* edgeRows, int32_t* edgeColumns);
