// The end-of-page padding of a host buffer: the rest of a page after its end filled with one
// side's three padding values, laid out as the page's pixels are.
#pragma once

#include <cstdint>

// Fills `length` bytes of `buffer` by the scan mode and bits per pixel given:
//   mode 4 at 24 bits: triples values[0], values[1], values[2];
//   mode 4 at 48 bits: triples of 16-bit samples of those values (0 to 255), host byte order;
//   mode 6: groups of values[0] four times, then values[1], values[2];
//   mode 2 at 16 bits: 16-bit samples of values[0]; any other mode or depth: bytes of values[0].
// Only whole pixels or groups are written; returns the bytes written from the start of `buffer`
// (the bytes after them are left as they were).
uint32_t FillEOPPadding(uint8_t* buffer, uint32_t length, const uint8_t* values, uint32_t scanMode,
                        uint32_t bitsPerPixel);
