// The fast paths of the sensor-pack and YCC kinds. The contact-image-sensor reorders: runs of 16
// output bytes whose raw bytes lie within 64 bytes of each other taken with four shuffles (AVX2)
// instead of 16 table look-ups, the bytes of PackLines in CImageProcessYCC.cpp. The YCC decode:
// sixteen pixels a step with the chroma terms computed in the vector, the bytes of YCCDecoder. The
// R2 YCC encode: the bytes of RGBtoYCrCb in 32-bit integers, for the weights it was proven on.
#pragma once

#include <cstdint>

#include "CImageProcess.h"

// Fills the runs of a record whose offsets and window are set (the room after the offsets comes
// with the record).
void BuildCisPackChunks(CImageProcess_CisPackPrivate* c);

// The leading runs of one output line from its raw line; returns the output bytes done.
uint32_t CisPackLineAvx2(const CImageProcess_CisPackPrivate& c, const uint8_t* raw, uint8_t* out);

// True when the SSE2 YCC decode gives the table decode's bytes: no gamma, and every coefficient
// within 8191 in size, so that a chroma sum stays below 2^21 and its quotient by 2000 comes exactly
// from a single-precision estimate and one correction.
bool YCCFitsVectors(const CImageProcess_YCCCoefficients& k, bool gamma);

// Two lines of RGB pixels from their luma lines and one chroma pair per column (Cr, Cb planes):
// the decode of KetunYCC422ToC24. Returns the pixels done (a multiple of 16).
uint32_t YCCColumnsSse2(const CImageProcess_YCCCoefficients& k, const uint8_t* ya, const uint8_t* yb,
                        const uint8_t* cr, const uint8_t* cb, uint32_t pixels, uint8_t* lineA,
                        uint8_t* lineB);
// The same for the R2 groups of 6 bytes (Y of line 0 and line 1 at pixel x, the same at x + 1, then
// Cr and Cb of the four): returns the pixels done (a multiple of 32).
uint32_t YCCGroupsSse2(const CImageProcess_YCCCoefficients& k, const uint8_t* groups, uint32_t pixels,
                       uint8_t* line0, uint8_t* line1);

// True when the integer R2 YCC encode gives RGBtoYCrCb's bytes for these weights: the family's
// 0.299, 0.587 and 0.114, for which every one of the 2^24 RGB triples was compared.
bool R2YCCEncodeFitsVectors(const double weights[3]);

// The 6-byte R2 groups of a pair of RGB lines (`top` and `bottom`, `pixels` pixels each) under the
// family's weights: returns the pixels done (a multiple of 16). `avx2` splits the pixels into planes
// with the AVX2 kernel.
uint32_t R2YCCGroupsSse2(const uint8_t* top, const uint8_t* bottom, uint32_t pixels, uint8_t* groups,
                         bool avx2);

// The section form of the contact-image-sensor reorders: the whole reordered line of a record with
// plane pixels into its line (CisPackPlaneLine) from the raw line, the three sections of 1- to
// 3-byte pixels or the four sections of one to three planes, by byte splits and joins of the
// planes (3-byte pixels a word at a time); `avx2` picks the AVX2 forms of the three-way splits and
// joins.
void CisPackSectionsLine(CImageProcess_CisPackPrivate* c, const uint8_t* raw, bool avx2);
// The `valid` window bytes of that line into `out`, mirrored pixel by pixel when the line is
// reversed.
void CisPackWindow(CImageProcess_CisPackPrivate* c, uint32_t valid, uint8_t* out, bool avx2);
