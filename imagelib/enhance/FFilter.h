// The blur, sharpen and unsharp-mask engines behind DoFilter: a page of 8, 24 or 32 bits per pixel,
// a kernel radius from its resolution and a strength from the filter level 0-15.
#pragma once

#include <cstdint>

// Log level of the engines.
constexpr uint32_t kFLogEngine = 0x80000002u;
// The highest filter level.
constexpr uint8_t kFMaxLevel = 15;

// Each engine filters the image at pSrc (lWidth x lHeight pixels of lBitsPerPixel 8, 24 or 32,
// rows lBytesPerLine apart, the colour bytes in the order of lChannelSeq 0-5) into *pDst: a new
// block of this library's allocator (lHeight x lBytesPerLine bytes) when *pDst is null, else the
// buffer there as it is (pSrc itself filters in place). The kernel radius comes from the mean of
// the two resolutions (3 up to 200 dpi, one more per further 200 dpi, at most 7), the strength
// from the level: blur 6 L + 10 percent of the smoothed page, sharpen 25 L percent of the
// difference added, unsharp mask 80 percent where the difference is at least 28 - 5 L / 3. Gray
// pages take the one-channel kernel, colour pages the colour kernel (code 0: the three colour bytes
// apart; 1-5: the luminance). Level 0 copies: blur and sharpen copy the rows, unsharp mask the
// pixel bytes of each row.
// Returns 0 and writes status 0 on success; a null pStatus gives -4003 at once. Failures: a null
// pSrc or pDst -4003/-1013; other depths or codes -4002/-1006; a bad size, stride or level
// -4003/-1007; no memory -4001/-1012 (also an output that the allocator's 32-bit size cannot
// take). An output the engine allocated is released on failure and *pDst is null again; a host's
// buffer is not written on failure. An output the engine allocates has its row padding set to 0
// and, for 4-byte pixels the kernel leaves alone (codes 0, 1, 3), the fourth byte of the source.
int32_t fBlur(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth,
              int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
              uint8_t byFilter, int32_t* pStatus);
int32_t fSharpen(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                 int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                 int32_t lYResolution, uint8_t byFilter, int32_t* pStatus);
int32_t fUnsharpMask(const uint8_t* pSrc, uint8_t** pDst, int32_t lBitsPerPixel, int32_t lChannelSeq,
                     int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lXResolution,
                     int32_t lYResolution, uint8_t bySensitivity, int32_t* pStatus);

// The kernel radius of a page's resolutions (3-7).
int32_t FRadiusOfResolution(int32_t xResolution, int32_t yResolution);
