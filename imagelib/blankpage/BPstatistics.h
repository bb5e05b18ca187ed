// The G4 encoder of black-and-white outputs (bare T.6 data or a single-strip G4 TIFF image in
// memory), its TIFF header, and the G4 code-size measure of the blank-page test.
#pragma once

#include <cstdint>

#include "PixtrelRecords.h"

// OutImage.BW.Compression: a G4 TIFF image, or bare G4 data.
constexpr uint8_t kBPCompressionG4Tiff = 1;
constexpr uint8_t kBPCompressionG4Bare = 2;
// The G4 TIFF header in front of the code.
constexpr uint32_t kBPG4TiffHeaderSize = 168;
// The size bytes hold 24 bits: an output must stay below 16 MiB.
constexpr uint32_t kBPG4MaxOutput = 0xFFFFFF;
// The blank test's measure: floor(code bits / 8) plus this many bytes.
constexpr uint32_t kBPG4SizeOverhead = 187;
// The debug copy of every G4 TIFF output, in the debug folder while image dumps are on.
constexpr char kBPG4DebugCopyName[] = "Image_G4test.tif";

// Codes the 1-bit image pBW (a set bit white, rows BytesPerLine bytes apart) as CCITT T.6. With
// OutImage.BW.Compression 1 the output is a G4 TIFF image, with 2 the bare code; it replaces
// *ppOut (the old buffer is released with FreeMemory) and its length goes into the three size
// bytes, big-endian. Returns 0; -4002 for another compression or an output of 16 MiB or more;
// -4003 for a size of 0 or less or BytesPerLine below (width + 7) / 8; -4001 without memory. On
// failure *ppOut and the size bytes are untouched.
MSGOut SaveBWToG4Tiff(const uint8_t* pBW, const int32_t* pWidth, const int32_t* pHeight, int32_t BytesPerLine,
                      int32_t XRes, int32_t YRes, NIDATA* pNi, uint8_t** ppOut);

// Writes the 168-byte G4 TIFF header for the image and the L code bytes of pCode behind it into
// pOut (room for 168 + L bytes), in the host's byte order; while image dumps are on, also writes
// the result to path. Returns 0, or -4003 (nothing written) for a missing buffer, a size of 0 or
// less or a negative L.
int32_t bpWriteG4Tiff(const uint8_t* pCode, int32_t width, int32_t height, int32_t BytesPerLine,
                      int16_t BitsPerSample, int16_t SamplesPerPixel, int32_t XRes, int32_t YRes,
                      const char* path, uint8_t* pOut, int32_t L);

// The G4-size blank test: 1 (blank) when the page's G4 code measures, in floor(bits / 8) + 187
// bytes, less than OutImage.RefBlankSize; else 0. Mode 1 reads 1-bit rows of
// InImage.BytesPerLine bytes, any other mode 8-bit gray rows of width bytes (127 or less black).
// The count stops after the row at which the measure passes the reference. A page that cannot be
// measured for want of memory is not blank; *pLowMemory (when given) then becomes true.
int32_t statistics2(const uint8_t* image, const int32_t* pWidth, const int32_t* pHeight, int32_t resolution,
                    uint16_t mode, const NIDATA* pNi, bool* pLowMemory = nullptr);
