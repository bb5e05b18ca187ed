// Fuzz entry for the clean-up exports (PatchCode) and BarcodeDetection: arbitrary record bytes,
// create types, regions and call shapes, with the page buffer sized from what the record claims, as
// a host sizes it.
//   bytes 0-240    the NIDATA record (missing bytes are zero)
//   byte 241       the call: bit 0 BarcodeDetection in place of PatchCode; bits 1-2 the output
//                  pointer (0 null; 1 PatchCode: a host buffer of the sheet the record claims; 2
//                  PatchCode: a library block of that size; 1 and 2 BarcodeDetection: a cleared
//                  library block of (byte 242 + 1) x 16 bytes, an earlier list of none; 3 no
//                  output pointer); bit 3 no status word; bit 4 no record; bit 5 no source; bit 6
//                  a barcode engine bound; bit 7 no create type or region
//   byte 242       BarcodeDetection's library block size in 16-byte units, less one
//   bytes 243-266  the region (six 32-bit values); its first four bytes are PatchCode's create type
//   the rest       the page's bytes, repeated to fill its buffer; the bound engine answers with
//                  records made from them
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../RecordInput.h"
#include "Barcode.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// Pages, sheets and bitmaps up to this many bytes are run.
constexpr uint64_t kMaxBytes = 4u << 20;

const uint8_t* gReply = nullptr;
size_t gReplySize = 0;

uint8_t ReplyByte(size_t i) { return gReplySize ? gReply[i % gReplySize] : 0; }

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The engine's answer: null, or up to three records whose types, texts and points (any float,
// NaN and infinities too) come from the input.
void* FuzzEngine(const uint8_t* bitmap, uint32_t size, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 uint32_t*, int32_t, const char*, const char*) {
  // The whole bitmap is read, so that ASan sees one shorter than its stated size.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) sum += bitmap[i];
  if (ReplyByte(0) & 0x80) return nullptr;
  std::vector<uint8_t> b;
  size_t at = 1;
  const uint32_t count = ReplyByte(0) % 4;
  Put32(b, count);
  for (uint32_t r = 0; r < count; ++r) {
    Put32(b, sum + r);
    const uint32_t length = ReplyByte(at++) % 24;
    Put32(b, length);
    for (uint32_t i = 0; i < length; ++i) b.push_back(ReplyByte(at++));
    const uint32_t points = ReplyByte(at++) % 5;
    Put32(b, points);
    for (uint32_t i = 0; i < 8 * points; ++i) b.push_back(ReplyByte(at++));
  }
  void* block = AllocMemory(nullptr, static_cast<uint32_t>(b.size()), 0);
  if (block) memcpy(block, b.data(), b.size());
  return block;
}

// The bytes a read of the record's area reaches: YOffset rows of BytesPerLine, XOffset pixels,
// then Line rows of the larger of BytesPerLine and the packed row; false when not run.
bool ReadBytes(const NIInImage& in, uint64_t* bytes) {
  if (in.Pixel <= 0 || in.Line <= 0) return false;
  const uint64_t bits = in.BitsPerPixel, row = (uint64_t(in.Pixel) * bits + 7) / 8;
  const uint64_t lineLength = in.BytesPerLine > 0 ? uint64_t(in.BytesPerLine) : 0;
  const uint64_t stride = lineLength > row ? lineLength : row;
  *bytes = uint64_t(in.YOffset) * lineLength + (uint64_t(in.XOffset) * bits + 7) / 8 +
           (uint64_t(in.Line) - 1) * stride + row;
  return *bytes <= kMaxBytes;
}

// The bytes of the sheet the record asks for: Line rows of the packed row.
uint64_t SheetBytes(const NIInImage& in) {
  if (in.Pixel <= 0 || in.Line <= 0) return 0;
  return uint64_t(in.Line) * ((uint64_t(in.Pixel) * in.BitsPerPixel + 7) / 8);
}

// The bitmap BarcodeDetection builds for the engine, and the page rows it copies.
bool BarcodeBytes(const NIInImage& in, uint64_t* pageBytes) {
  if (in.Pixel <= 0 || in.Line <= 0 || in.BytesPerLine <= 0) return false;
  const uint64_t stride = (uint64_t(in.BytesPerLine) + 3) & ~uint64_t{3};
  const uint64_t palette = (in.ScanMode & 0x1C)   ? 0
                           : in.BitsPerPixel < 30 ? uint64_t{4} << in.BitsPerPixel
                                                  : ~0u;
  *pageBytes = uint64_t(in.Line) * uint64_t(in.BytesPerLine);
  return *pageBytes <= kMaxBytes && 40 + palette + stride * uint64_t(in.Line) <= kMaxBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecordInput input = ReadRecordInput(data, size);
  NIDATA& ni = input.ni;
  const uint8_t call = input.call;
  BarcodeRegion region;
  TakeRecordBytes(&input, &region, sizeof region);
  const uint8_t* rest = input.rest;
  const size_t restSize = input.restSize;
  int32_t createType;
  memcpy(&createType, &region, sizeof createType);
  const bool barcode = (call & 1) != 0;
  const bool engine = barcode && (call & 64) != 0;
  const bool creating = !barcode && createType >= -1034 && createType <= -1025 && !(call & 128);
  // The page the call reads (none for a sheet being drawn, nor when the export refuses the call
  // before it reads), its bytes from the input.
  uint64_t pageBytes = 0;
  const bool refusedFirst = (call & 16) || (call & 32);
  if (creating) {
    if (SheetBytes(ni.InImage) > kMaxBytes) return 0;
  } else if (barcode ? engine && !BarcodeBytes(ni.InImage, &pageBytes) : !ReadBytes(ni.InImage, &pageBytes)) {
    if (!refusedFirst) return 0;
    pageBytes = 0;
  }
  if (refusedFirst) pageBytes = 0;
  std::vector<uint8_t> page(pageBytes ? static_cast<size_t>(pageBytes) : 1);
  FillRepeated(rest, restSize, &page);
  const int outputMode = (call >> 1) & 3;
  uint8_t* out = nullptr;
  std::vector<uint8_t> hostBuffer;
  const uint64_t sheetBytes = SheetBytes(ni.InImage);
  if (barcode && (outputMode == 1 || outputMode == 2)) {
    out = static_cast<uint8_t*>(AllocMemory(nullptr, (input.extra + 1u) * 16u, kPXAllocZero));
  } else if (outputMode == 1 && sheetBytes <= kMaxBytes) {
    hostBuffer.resize(static_cast<size_t>(sheetBytes) + 1);
    out = hostBuffer.data();
  } else if (outputMode == 2 && sheetBytes <= kMaxBytes) {
    out = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(sheetBytes) + 1, 0));
  }
  uint8_t** ppDes = outputMode == 3 ? nullptr : &out;
  int32_t status = 0;
  int32_t* pStatus = (call & 8) ? nullptr : &status;
  NIDATA* pNi = (call & 16) ? nullptr : &ni;
  const uint8_t* pSrc = (call & 32) ? nullptr : page.data();
  if (barcode) {
    gReply = rest, gReplySize = restSize;
    PXSetBarcodeEngine(engine ? &FuzzEngine : nullptr);
    BarcodeDetection(pSrc, ppDes, pNi, (call & 128) ? nullptr : &region, pStatus);
    PXSetBarcodeEngine(nullptr);
    // The list (or the cleared block, a count of 0): its texts, then the list.
    if (out) {
      auto* list = reinterpret_cast<BarcodeResultList*>(out);
      BarcodeResult* results = list->results;
      for (int32_t i = 0; i < list->count; ++i) FreeMemory(results[i].text);
    }
  } else {
    PatchCode(pSrc, ppDes, pNi, (call & 128) ? nullptr : &createType, pStatus);
  }
  if (out != hostBuffer.data()) FreeMemory(out);
  return 0;
}
