// Fuzz entry for the binarisation exports (lThreshold, GrayQuality, MultiStream, and the colour
// exports AdvColorDrop, AdvColorKeep, AutoColorDetection, AdvColorDrop2): arbitrary record
// bytes and call shapes, with the page and output buffers sized from what the record claims, as a
// host sizes them.
//   bytes 0-240  the NIDATA record (missing bytes are zero)
//   byte 241     the call: bit 0 no status word, bit 1 no record, bit 2 no page, bit 3 no output
//                pointer, bit 4 a null output buffer; bits 5-6 the export: 0 lThreshold,
//                1 GrayQuality, 2 and 3 MultiStream; with bit 7 the colour exports: 0
//                AdvColorDrop, 1 AdvColorKeep, 2 AutoColorDetection, 3 AdvColorDrop2 (its
//                list of colours the first 30 bytes of the page)
//   byte 242     extra output bytes a row beyond what the record asks for
//   the rest     the page's bytes, repeated to fill its buffer
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../RecordInput.h"
#include "MultiStream.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// Pages up to a megapixel and 8 MiB of rows are run; larger claims only when the export refuses
// them before it reads the page.
constexpr uint64_t kMaxPixels = 1u << 20;
constexpr uint64_t kMaxBytes = 8u << 20;

enum Export { kThreshold = 0, kGrayQuality = 1 };
constexpr uint8_t kColourCall = 0x80;

// Whether the export reads a page of this record: a kind and depth it takes, a size an allocator
// could hold, rows that hold their pixels (the gray exports read colour pixels of 4 bytes unless
// the scan mode is RGB).
bool ReadsThePage(const NIDATA& ni, int exportIndex, bool colour) {
  const NIInImage& in = ni.InImage;
  if (colour) {
    // AdvColorDrop2 (index 3) takes 32-bit pages too.
    const bool depth32 = exportIndex == 3 && in.BitsPerPixel == 32;
    if (in.ScanMode <= 3 || (in.BitsPerPixel != 24 && !depth32)) return false;
    if (in.Pixel < 0 || in.Line < 0 || uint64_t(in.Pixel) * uint64_t(in.Line) > UINT32_MAX) return false;
    return !(in.Line > 0 && int64_t(in.Pixel) * (in.BitsPerPixel / 8) > in.BytesPerLine);
  }
  const uint8_t mode = in.ScanMode & 0x7F;
  if (mode <= 1) return false;
  int64_t pixelBytes = in.BitsPerPixel / 8;
  if (exportIndex == kThreshold) {
    if (!(in.ScanMode & 0x1E)) return false;
    if (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32) return false;
  } else {
    if (in.BitsPerPixel != 8 && in.BitsPerPixel != 24) return false;
    if (in.BitsPerPixel == 24 && mode != 4) pixelBytes = 4;
  }
  if (in.Pixel < 0 || in.Line < 0 || uint64_t(in.Pixel) * uint64_t(in.Line) > UINT32_MAX) return false;
  return !(in.Line > 0 && int64_t(in.Pixel) * pixelBytes > in.BytesPerLine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordInput input = ReadRecordInput(data, size);
  const uint8_t* rest = input.rest;
  const size_t restSize = input.restSize;
  NIDATA& ni = input.ni;
  const uint8_t call = input.call, extra = input.extra;
  const int exportIndex = (call >> 5) & 3;

  const bool colour = call & kColourCall;
  const bool reads = ReadsThePage(ni, exportIndex, colour);
  const uint64_t rows = reads ? uint64_t(ni.InImage.Line) : 1;
  const uint64_t pageBytes = reads ? uint64_t(ni.InImage.BytesPerLine) * rows : 1;
  if (reads && (uint64_t(ni.InImage.Pixel) * rows > kMaxPixels || pageBytes > kMaxBytes)) return 0;
  std::vector<uint8_t> page(std::max<uint64_t>(pageBytes, 1));
  for (size_t i = 0; i < page.size(); ++i) page[i] = restSize ? rest[i % restSize] : uint8_t(i);

  if (colour) {
    // The host's output holds the largest of what the call may write: the gray page, the 1-bit
    // rows, or the colour copy of a colour page.
    const uint64_t bwRow = ni.OutImage.BW.BytesPerLine ? ni.OutImage.BW.BytesPerLine
                                                       : uint64_t(std::max(ni.InImage.Pixel, 0)) / 8;
    const uint64_t rowBytes = std::max({uint64_t(std::max(ni.InImage.Pixel, 0)), bwRow,
                                        uint64_t(std::max(ni.InImage.BytesPerLine, 0))}) +
                              extra;
    if (rowBytes * rows > kMaxBytes) return 0;
    uint8_t* out =
        static_cast<uint8_t*>(AllocMemory(nullptr, uint32_t(std::max<uint64_t>(rowBytes * rows, 1)), 0));
    uint8_t* des = (call & 16) ? nullptr : out;
    int32_t status = 0;
    const int which = exportIndex;
    // The list of colours: the first 30 page bytes, ten triples at most as the export reads them.
    std::vector<uint8_t> custom(30);
    for (size_t i = 0; i < custom.size(); ++i) custom[i] = page[i % page.size()];
    (which == 0   ? AdvColorDrop
     : which == 1 ? AdvColorKeep
     : which == 2 ? AutoColorDetection
                  : AdvColorDrop2)((call & 4) ? nullptr : page.data(), (call & 8) ? nullptr : &des,
                                   (call & 2) ? nullptr : &ni, custom.data(), (call & 1) ? nullptr : &status);
    if (des != out && des) FreeMemory(des);
    if (des == out || (call & 16)) FreeMemory(out);
    return 0;
  }
  // MultiStream keeps its outputs in the library's queue.
  if (exportIndex >= 2) {
    int32_t status = 0;
    MultiStream((call & 4) ? nullptr : page.data(), nullptr, (call & 2) ? nullptr : &ni, nullptr,
                (call & 1) ? nullptr : &status);
    MultiStreamFreeQueue();
    return 0;
  }
  // The host's output: rows of BW.BytesPerLine bytes (Pixel / 8 when 0), or of Pixel gray bytes,
  // and the extra bytes, from the library's allocator, as G4 coding needs.
  const uint64_t rowBytes = (exportIndex == kGrayQuality   ? uint64_t(std::max(ni.InImage.Pixel, 0))
                             : ni.OutImage.BW.BytesPerLine ? ni.OutImage.BW.BytesPerLine
                                                           : std::max(ni.InImage.Pixel, 0) / 8) +
                            extra;
  if (rowBytes * rows > kMaxBytes) return 0;
  uint8_t* out =
      static_cast<uint8_t*>(AllocMemory(nullptr, uint32_t(std::max<uint64_t>(rowBytes * rows, 1)), 0));
  uint8_t* des = (call & 16) ? nullptr : out;
  int32_t status = 0;
  (exportIndex == kGrayQuality ? GrayQuality : lThreshold)(
      (call & 4) ? nullptr : page.data(), (call & 8) ? nullptr : &des, (call & 2) ? nullptr : &ni, nullptr,
      (call & 1) ? nullptr : &status);
  // G4 coding released the host's buffer and handed a new one.
  if (des != out && des) FreeMemory(des);
  if (des == out || (call & 16)) FreeMemory(out);
  return 0;
}
