// The fast path of the contact-image-sensor reorders: runs of 16 output bytes whose raw bytes lie
// within 64 bytes of each other taken with four shuffles (AVX2) instead of 16 table look-ups. The
// bytes of PackLines in CImageProcessYCC.cpp.
#pragma once

#include <cstdint>

#include "CImageProcess.h"

// Fills the runs of a record whose offsets and window are set (the room after the offsets comes
// with the record).
void BuildCisPackChunks(CImageProcess_CisPackPrivate* c);

// The leading runs of one output line from its raw line; returns the output bytes done.
uint32_t CisPackLineAvx2(const CImageProcess_CisPackPrivate& c, const uint8_t* raw, uint8_t* out);
