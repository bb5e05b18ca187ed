// Page images as the host writes them: PNM (P4, P5, P6) or baseline uncompressed TIFF, the file
// names made from page numbers and sides, and device texts reduced to safe characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class Side { kFront, kRear };
const char* SideName(Side side);

// One page as the driver delivered it: rows of (width x bits + 7) / 8 bytes. 1-bit rows hold the
// first pixel in the top bit, 1 = black; 16-bit samples are little-endian.
struct PageImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;  // per pixel: 1, 8, 16, 24 or 48
  uint32_t dpiX = 0, dpiY = 0;
  std::vector<uint8_t> data;
  uint32_t RowBytes() const { return static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8); }
};

enum class FileFormat { kPnm, kTiff };

// "page-NNN-SIDE.EXT": .pbm, .pgm or .ppm by the bits, or .tif.
std::string PageFileName(uint32_t pageNumber, Side side, uint32_t bits, FileFormat format);

// The PNM form: P4 for 1 bit, P5 for 8 and 16 bits, P6 for 24 and 48 bits (16-bit samples
// big-endian, maxval 65535). An empty result for a depth it cannot hold.
std::vector<uint8_t> EncodePnm(const PageImage& page);
// Baseline uncompressed TIFF, little-endian: bilevel (WhiteIsZero, so 1 stays black), gray or RGB.
std::vector<uint8_t> EncodeTiff(const PageImage& page);

// Writes the bytes to a new or truncated file without following a symbolic link; false on failure,
// with errno saying why (a file begun and not finished is removed).
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// At most `limit` bytes of a file from its start; empty when it cannot be read.
std::string ReadFileHead(const std::string& path, size_t limit);

// True for a name PageFileName makes: "page-" digits "-front" or "-rear" and a page extension.
bool IsPageFileName(const std::string& name);
// The page files a report lists: the last word of each "page ..." line, when it is a page file name
// (so a report cannot name a file elsewhere or of another kind).
std::vector<std::string> ListedPageFiles(const std::string& report);

// Letters, digits and ".:_-" kept, every other byte as '_', at most `limit` characters.
std::string SafeText(const char* text, size_t limit);

}  // namespace host
