// The single-model driver's scaler: the scanner's lines (300 or 600 dpi) to the host's resolution,
// one block at a time, with the running totals of source lines received and output lines produced
// so that the pages of interpolation are the same bytes for any split into blocks.
//
// ScaleProcess(source, source width, source lines, destination, destination width, horizontal
// ratio, vertical ratio, bits per pixel) returns the output lines of this call: trunc((received +
// lines) x vertical ratio) - trunc(received x vertical ratio), all written to `destination`,
// `destination width` pixels each. Every rounding truncates (scaler.cpp gives the whole rule).
//  - 24 bits with both ratios below 0.5: the area method. Each output pixel sums the source pixels
//    its area covers, each by its covered share in thousandths, and divides the sum by
//    trunc(1000 x (source width / destination width) x (source lines / output lines)); the
//    block's lines map onto the call's output lines. A call that yields no output line divides
//    nothing.
//  - Otherwise interpolation of the four neighbours at y = line / vertical ratio and x = min(width
//    - 1, pixel / horizontal ratio), in doubles, with the source lines before the block kept between
//    calls. The first call of a page, and any where received = trunc(produced / vertical ratio),
//    gives trunc(vertical ratio) lines fewer (those would need lines not yet received).
// A null source releases the state (the next call starts a page).
//
// ScaleProcessEx takes the same arguments, follows the same two methods with a state of its own,
// and drops no line for lines not yet received: a vertical ratio of 1 scales the width only, every
// block giving as many lines as it received.
#pragma once

#include <cstddef>
#include <cstdint>

int ScaleProcess(const uint8_t* source, int sourceWidth, int sourceLines, uint8_t* destination,
                 int destinationWidth, double horizontalRatio, double verticalRatio, int bits);
int ScaleProcessEx(const uint8_t* source, int sourceWidth, int sourceLines, uint8_t* destination,
                   int destinationWidth, double horizontalRatio, double verticalRatio, int bits);

// The most output lines one call can give for `lines` source lines at `verticalRatio`.
uint32_t MostScaledLines(uint32_t lines, double verticalRatio);
// The bytes of line memory each scaler holds (for tests of the release).
size_t ScaleStateBytes();
size_t ScaleStateExBytes();
