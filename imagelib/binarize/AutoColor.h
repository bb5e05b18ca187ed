// Automatic colour detection: whether a colour page really holds colour, from its dominant hue,
// saturation and value and a scan for coloured areas; a page without colour is delivered at once
// as gray or 1-bit output.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// One HSV record a pixel (integer HSV rule of the drop-out routines).
struct AcRecord {
  uint16_t H, S, V;
};

// Fills one record for each of the InImage.Pixel x InImage.Line pixels of src, read as one packed
// run of step-byte pixels, and returns the dominant hue, saturation and value.
void acColorStatistics(const uint8_t* src, AcRecord* records, const NIDATA* pNi, int32_t* pHue, int32_t* pSat,
                       int32_t* pVal, int32_t step);

// The thresholds of the coloured-record test.
struct AcThresholds {
  int32_t t, F, Vb, Sf, Sb, Vf;
};
// The thresholds for colour threshold T and the dominant (hue, sat, val); adaptive asks for the
// adaptive set (OutMode bit 0x4000), which very light, almost neutral pages do not take.
AcThresholds acThresholds(int32_t T, int32_t sat, int32_t val, bool adaptive);
// Whether a record passes against the dominant hue; only the centre pixel's hue wraps.
bool acRecordPasses(const AcRecord& r, int32_t hue, const AcThresholds& th, bool centre);

// The threshold T of an argument (1-99 as given, else product setting 8, at most 117).
int32_t acColorThreshold(int32_t colorthreshold);

// The weighted area that makes a page of `pixels` colour: min(T x 64, pixels / 4).
uint64_t acNeededArea(int32_t T, uint64_t pixels);

// The scan for coloured areas over the records of a width x height page: whether the weighted
// area reached `needed`, the rows examined, the total. mark (optional, packed 3-byte rows) gets the
// counted pixels painted green.
struct AcScan {
  bool colour = false;
  int32_t rows = 0;
  uint32_t total = 0;
};
// weights: width zero-filled column weights.
AcScan acScanColour(const AcRecord* records, int32_t width, int32_t height, int32_t hue,
                    const AcThresholds& th, uint64_t needed, uint16_t* weights, uint8_t* mark);

// The worker of AutoColorDetection for packed 24-bit pages. Colour: status -1002, result 0, output
// size written, nothing written to the output. Not colour: status -1001 and, when ppDst and *ppDst
// are given, the output of OutMode (bit 1 gray through GrayQuality, else bit 0 BW through Color2BW or
// DynamicThreshold, G4-coded for BW.Compression 1 or 2 when it succeeded, replacing *ppDst);
// a failed conversion or coding: status -1011 and its result. Memory short: -4001/-1012.
int32_t AutoColor(const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t colorthreshold, int32_t* pStatus);
