// Speck removal on 1-bit pages: every black pixel with few black pixels in the square window
// around it turns white.
#pragma once

#include <cstdint>

// RemoveSpeckles results.
constexpr int32_t kDespeckleDone = 0;
constexpr int32_t kDespeckleNoMemory = -2;
constexpr int32_t kDespeckleBadMode = -4;

// Cleans the 1-bit image at source (rows of (width + 7) / 8 bytes, the leftmost pixel in the top
// bit, a set bit white; the unused low bits of a row's last byte are ignored): every 0-pixel with
// at most limit 0-pixels in its (2 x radius + 1)-square window (clipped at the edges, itself
// included) becomes 1. With bit 0 of complement clear the page is complemented first, and the
// output is the complemented page with its specks filled.
// The output goes into *output: the source itself when *output equals it; else the block there,
// a block of this library's allocator, grown with AllocMemory when it is too small; else (null) a
// new cleared block. The source is only written when it is the output. Returns 0; -4 for a mode
// other than 'b' (nothing allocated); -2 when memory runs out or the image cannot be addressed
// with the allocator's 32-bit sizes, with *output unchanged (a null there stays null).
int32_t RemoveSpeckles(const uint8_t* source, uint8_t** output, uint32_t width, uint32_t height,
                       uint8_t radius, uint8_t limit, char mode, int32_t complement);
