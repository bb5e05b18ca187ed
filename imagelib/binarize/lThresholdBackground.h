// The steps of the background detection, one function each, over one LthDetection: sampling,
// border strips and their agreement, backing range, colour border check and Background
// decision (lThresholdBackground.cpp); border peeling, histogram smoothing, peaks and valleys
// and the content box (lThresholdPeel.cpp). DetectBackground runs them in this order.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"
#include "lThreshold.h"

// Histogram bins: 0-255 and a last one that stays 0.
constexpr int32_t kLthHistBins = 257;
// Border strip slots: 0, 1, 3, 4 on the first sample row, 5, 6, 8, 9 on the last.
constexpr int32_t kLthStripSlots = 10;
constexpr int32_t kLthStripOrder[8] = {0, 1, 3, 4, 5, 6, 8, 9};

// A box in plane units (left, top, right, bottom).
struct LthPlaneBox {
  int32_t left, top, right, bottom;
};

// One detection: the examined image, the two sample planes (U x V bytes each, row-major) and
// the histogram of the samples not yet marked, with their count n.
struct LthDetection {
  int32_t W = 0, H = 0;  // the examined image, in pixels
  int32_t b = 0;         // margin
  int32_t s = 2;         // sample step, 2 x SampleFactor
  int32_t U = 0, V = 0;  // plane columns and rows
  uint8_t* T = nullptr;  // SampledPlane
  uint8_t* P = nullptr;  // PeeledPlane
  uint32_t Hist[kLthHistBins] = {};
  uint32_t n = 0;
  uint8_t InputBackground = 0;  // InImage.Background as the caller gave it
  uint8_t Background = 0;       // the decided class
  int32_t loB = 0, hiB = 0;     // peeling bounds (Background 1 to 127)
  LthPlaneBox PeelBox = {0, 0, 0, 0};

  // A sample by row and column, read row-major: a column outside 0..U-1 reaches into the
  // neighbouring row. A read before the plane's first or after its last sample gives
  // kLthOutside, which is neither 128, nor inside any range, nor dark.
  int32_t PeekT(int32_t y, int32_t x) const { return Peek(T, y, x); }
  int32_t PeekP(int32_t y, int32_t x) const { return Peek(P, y, x); }
  int64_t Index(int32_t y, int32_t x) const { return static_cast<int64_t>(y) * U + x; }
  bool InPlane(int32_t y, int32_t x) const {
    const int64_t i = Index(y, x);
    return i >= 0 && i < static_cast<int64_t>(U) * V;
  }
  // Marks P at (y, x): a sample that is not 128 leaves the histogram and becomes 128.
  void Mark(int32_t y, int32_t x);
  bool Inside(int32_t v) const { return v >= loB && v <= hiB; }

 private:
  int32_t Peek(const uint8_t* plane, int32_t y, int32_t x) const;
};

constexpr int32_t kLthOutside = 1000;

// Border strips: lo and hi per slot; present is false when the image has no strips (fewer than
// five sample columns or no sample row).
struct LthStrips {
  bool present = false;
  int32_t L = 0;  // strip length, U / 5
  int32_t lo[kLthStripSlots] = {};
  int32_t hi[kLthStripSlots] = {};
};

// The strips' agreement: the winning slots, their counts and levels.
struct LthBorderLevels {
  int32_t highSlot = 0, lowSlot = 0;
  int32_t highCount = 0, lowCount = 0;
  int32_t hiLevel = 0, loLevel = 0;
};

// ---- The detection in three stages: DetectBackground runs them in this order ----

// The geometry of a detection with the planes in work; false (nothing set) for a bit depth
// other than 8, 24 or 32 or a sample factor below 1.
bool lthInitDetection(const NIDATA* pNi, uint8_t* work, int32_t sampleFactor, int32_t margin,
                      LthDetection* d);
// Sampling, border strips, backing range (bkmin, bkmax), colour border check and Background
// decision (written to InImage.Background too), and the peeling bounds of a dark backing.
void lthClassifyBackground(const uint8_t* src, NIDATA* pNi, LthDetection* d);
// Peeling (dark backing), smoothing, peaks and valleys, and the content box; 0 or -1003.
int32_t lthFinishDetection(LthDetection* d, int32_t* contentBox, int32_t* peakList, int32_t* valleyList);

// ---- The steps of the first stages: the backing and the Background class ----

// Fills T row by row from the page (one gray byte a grid point) and counts the histogram; n =
// U x V. Expects d's geometry set and pNi's bit depth 8, 24 or 32.
void lthSamplePlane(const uint8_t* src, const NIDATA* pNi, LthDetection* d);
LthStrips lthReadStrips(const LthDetection& d);
LthBorderLevels lthStripAgreement(const LthStrips& strips);
// bkmin and bkmax from the border, with the module's sensitivities.
void lthBackingRange(const LthStrips& strips, const LthBorderLevels& levels, uint8_t inputBackground);
// True when the colour page shows more than five colourful pixels in the run beside the chosen
// border strip (j: the larger winning slot, L: the strip length).
bool lthColourfulBorder(const uint8_t* src, const NIDATA* pNi, int32_t W, int32_t H, int32_t j, int32_t L);
// The Background decision from bkmin and bkmax (which it may adjust), with its log line.
uint8_t lthDecideBackground(uint8_t inputBackground);
// loB and hiB for a Background of 1 to 127.
void lthPeelingBounds(LthDetection* d);

// ---- The steps of the last stage: peeling, peaks and the content box ----

// The two-pass border peeling and the column phase: P from T with the backing marked, the
// histogram and n reduced, PeelBox set. Background 1 to 127.
void lthPeelBorder(LthDetection* d);
// Two in-place five-bin passes over bins 2 to 252.
void lthSmoothHistogram(uint32_t* hist);
// Peaks and valleys of a smoothed histogram of n counted samples into the caller's lists of
// ten; returns the index of the dominant peak.
int32_t lthFindPeaks(const uint32_t* hist, uint32_t n, int32_t* peakList, int32_t* valleyList);
// The content box of a dark or no backing (Background below 128); 0 or -1003.
int32_t lthDarkContentBox(LthDetection* d, const int32_t* peakList, int32_t dominant, int32_t* contentBox);
// The content box of a light backing (Background 128 and above); P becomes a copy of T.
void lthLightContentBox(LthDetection* d, int32_t* contentBox);
// A plane box in image pixels (right and bottom exclusive).
void lthPlaneBoxToPixels(const LthDetection& d, const LthPlaneBox& box, int32_t* contentBox);
