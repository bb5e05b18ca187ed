// The patch-code engines: the reader, which samples columns of a page until two reads agree, and
// the creator, which paints a patch-code sheet (white page, the bar group at the top and mirrored
// at the bottom, turned copies along the left and right edges, and the label "Patch n").
#include <cstdint>
#include <cstring>

#include "PCRPatchCode.h"
#include "PixtrelChannels.h"
#include "Public.h"

namespace {

constexpr uint32_t kLogError = 0x80000001u;
constexpr uint32_t kLogEngine = 0x80000004u;

// (int)(v + 0.5) in 64 bits, so that no resolution of the 32-bit range overflows it.
inline int64_t RoundHalfUp(double v) { return static_cast<int64_t>(v + 0.5); }

int32_t EngineOut(const char* function, int32_t code) {
  LogMessage(kLogEngine, "", "", "[%s:%d] %s MSGOut: %d\n", __FILE_NAME__, __LINE__, function, code);
  return code;
}

int32_t WrongParameters(const char* function) {
  LogMessage(kLogError, "", "", "[%s:%d] %s Error!! Wrong parameters!!\n", __FILE_NAME__, __LINE__, function);
  return EngineOut(function, kPCRBadArgument);
}

int32_t NotSupported(const char* function) {
  LogMessage(kLogError, "", "", "[%s:%d] %s Error!! Not support!!\n", __FILE_NAME__, __LINE__, function);
  return EngineOut(function, kPCRNotSupported);
}

// The layouts both engines take: 1 or 8 bits a channel, 1, 3 or 4 channels, sequence 0-5, and
// resolutions of at least 50 dpi. One bit goes with one channel only, and three channels with no
// sequence that puts a byte in the next pixel (2, 4 and 5).
bool LayoutSupported(int32_t depth, int32_t channels, int32_t sequence, int32_t xRes, int32_t yRes) {
  if ((depth != 8 && depth != 1) || (channels != 1 && channels != 3 && channels != 4)) return false;
  if (xRes < 50 || yRes < 50 || sequence < 0 || sequence > 5) return false;
  if (depth == 1 && channels != 1) return false;
  return !(channels == 3 && (sequence == 2 || sequence == 4 || sequence == 5));
}

// ---- Reader ----

// The sampled columns: a margin of 0.6 inch each side, columns 0.4 inch apart in blocks of four.
struct ColumnLayout {
  int64_t margin, pitch, count;
  int32_t At(int64_t k) const { return static_cast<int32_t>((margin + pitch / 2 + k * pitch) & ~int64_t{7}); }
};

ColumnLayout ColumnsOf(int32_t width, int32_t xRes) {
  ColumnLayout c{RoundHalfUp(0.6 * xRes), RoundHalfUp(0.4 * xRes), 0};
  c.count = ((width - 2 * c.margin) / c.pitch + 3) / 4 * 4;
  if (c.margin + c.count * c.pitch >= width) c.count -= 4;
  return c;
}

// The reads of a scan: a pattern is decided by the first valid read that repeats the previous
// valid read or brings its pattern to four reads.
struct PatternVote {
  int32_t counts[16] = {};
  uint32_t last = 0;
  bool decided = false;
  uint32_t pattern = 0;
  void Add(uint32_t t) {
    ++counts[t];
    if (t == last || counts[t] >= 4) {
      decided = true;
      pattern = t;
    }
    last = t;
  }
};

struct ReaderImage {
  const uint8_t* image;
  int32_t depth, channels, sequence, width, height, bytesPerLine, yRes;
};

// Runs the columns block by block into vote; returns 1, or the first code of 0 or less that a step
// gave, which stops the scan.
int32_t ScanColumns(const ReaderImage& im, const ColumnLayout& layout, int32_t* samples, PatternVote* vote) {
  for (int64_t block = 0; block * 4 < layout.count && !vote->decided; ++block) {
    int32_t validInBlock = 0;
    for (int32_t position = 0; position < 4 && !vote->decided; ++position) {
      memset(samples, 0, sizeof(int32_t) * kPCRSamples);
      int32_t code =
          pcrGetLineProjectData(layout.At(block * 4 + position), samples, kPCRSamples, kPCRBackOff, im.image,
                                im.depth, im.channels, im.sequence, im.width, im.height, im.bytesPerLine,
                                im.yRes, kPCRSampleResolution, kPCREdgeThreshold, kPCRDarkThreshold);
      if (code <= 0) return code;
      if (code != kPCRDone) continue;
      uint32_t t = 0;
      code = pcrCheckPatchCode(&t, samples, kPCRSamples, kPCRSampleResolution, kPCRMinNarrow, kPCRMaxNarrow,
                               kPCRTolerance);
      if (code <= 0) return code;
      if (code != kPCRDone) continue;
      if (pcrIsValidPattern(t)) {
        vote->Add(t);
        ++validInBlock;
      } else if (position == 1 && validInBlock == 0) {
        break;  // a block that starts with two empty reads is left for the next one
      }
    }
  }
  return kPCRDone;
}

// ---- Creator ----

// The sheet's lengths from its resolutions (x horizontal, y vertical).
struct SheetGeometry {
  int64_t narrowX, wideX, pitchX, x0;
  int64_t narrowY, wideY, pitchY, y0;
  int64_t turnedRow, labelHeight;
  int64_t minWidth, minHeight;
};

SheetGeometry GeometryOf(int32_t x, int32_t y) {
  SheetGeometry g;
  g.narrowX = RoundHalfUp(x / 16.0), g.wideX = RoundHalfUp(x / 8.0), g.pitchX = RoundHalfUp(3.0 * x / 16.0);
  g.narrowY = RoundHalfUp(y / 16.0), g.wideY = RoundHalfUp(y / 8.0), g.pitchY = RoundHalfUp(3.0 * y / 16.0);
  g.x0 = (RoundHalfUp(0.6 * x) & ~int64_t{7}) + g.wideX;
  g.y0 = (RoundHalfUp(0.6 * y) & ~int64_t{7}) + g.wideY;
  g.turnedRow = g.y0 + y;
  g.labelHeight = y / 5;
  g.minWidth = RoundHalfUp(3.45 * x), g.minHeight = RoundHalfUp(3.45 * y);
  return g;
}

// The label's font at 100 cells per inch: rows 2 to 13 of the word (56 cells) and of each digit
// (8 cells), the most significant bit leftmost.
constexpr uint8_t kWordPatch[12][7] = {
    {0x3E, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00}, {0x11, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00},
    {0x10, 0x80, 0x04, 0x00, 0x08, 0x00, 0x00}, {0x10, 0x80, 0x04, 0x00, 0x08, 0x00, 0x00},
    {0x10, 0x8E, 0x1F, 0x07, 0x0E, 0x00, 0x00}, {0x11, 0x11, 0x04, 0x08, 0x89, 0x00, 0x00},
    {0x1E, 0x11, 0x04, 0x10, 0x09, 0x00, 0x00}, {0x10, 0x07, 0x04, 0x10, 0x09, 0x00, 0x00},
    {0x10, 0x09, 0x04, 0x10, 0x09, 0x00, 0x00}, {0x10, 0x11, 0x04, 0x10, 0x09, 0x00, 0x00},
    {0x10, 0x13, 0x04, 0x88, 0x89, 0x00, 0x00}, {0x38, 0x0D, 0x83, 0x07, 0x19, 0x80, 0x00}};
constexpr uint8_t kDigits[10][12] = {
    {0x18, 0x24, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x24, 0x18},
    {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x1C},
    {0x38, 0x44, 0x42, 0x02, 0x02, 0x04, 0x04, 0x08, 0x10, 0x20, 0x42, 0x7E},
    {0x38, 0x44, 0x04, 0x04, 0x08, 0x18, 0x04, 0x02, 0x02, 0x02, 0x04, 0x78},
    {0x04, 0x0C, 0x0C, 0x14, 0x14, 0x24, 0x24, 0x44, 0x7E, 0x04, 0x04, 0x04},
    {0x3E, 0x20, 0x20, 0x20, 0x38, 0x04, 0x02, 0x02, 0x02, 0x02, 0x04, 0x78},
    {0x0E, 0x10, 0x20, 0x40, 0x58, 0x64, 0x42, 0x42, 0x42, 0x42, 0x24, 0x18},
    {0x7E, 0x42, 0x42, 0x04, 0x04, 0x04, 0x08, 0x08, 0x08, 0x10, 0x10, 0x10},
    {0x18, 0x24, 0x42, 0x42, 0x24, 0x18, 0x24, 0x42, 0x42, 0x42, 0x24, 0x18},
    {0x18, 0x24, 0x42, 0x42, 0x42, 0x42, 0x26, 0x1A, 0x02, 0x04, 0x08, 0x70}};
constexpr int64_t kFontRows = 20, kWordCells = 56, kLabelCells = 72;

// Whether the label's cell (row, column) is set for type number n (1-10): the word, then one
// digit cell (n below 10) or the two digits of 10.
bool LabelCell(int64_t row, int64_t column, int32_t n) {
  if (row < 2 || row > 13 || column < 0 || column >= kLabelCells) return false;
  const int64_t fontRow = row - 2;
  if (column < kWordCells) return (kWordPatch[fontRow][column / 8] >> (7 - column % 8)) & 1;
  const bool second = column >= kWordCells + 8;
  const int32_t digit = n == 10 ? (second ? 0 : 1) : (second ? -1 : n);
  if (digit < 0) return false;
  return (kDigits[digit][fontRow] >> (7 - column % 8)) & 1;
}

// A sheet being painted: rows of stride bytes; the whole bytes of a row and, in a 1-bit sheet
// whose width is not a multiple of 8, the pixel bits of its last byte.
struct Sheet {
  uint8_t* image;
  int64_t stride;
  int32_t width, height, channels, sequence;
  bool oneBit;
  int64_t wholeBytes;
  uint8_t partialMask;  // the pixel bits of the last, partial byte (0: none)

  uint8_t* Row(int64_t y) const { return image + y * stride; }
  // Makes pixel x of row black: a cleared bit, or zero in every byte (bars) or in the three colour
  // bytes (label).
  void Blacken(uint8_t* row, int64_t x, bool colourOnly) const {
    if (oneBit) {
      row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80u >> (x % 8)));
      return;
    }
    uint8_t* p = row + x * channels;
    if (channels == 1 || !colourOnly) {
      memset(p, 0, static_cast<size_t>(channels));
      return;
    }
    const int32_t* order = kPXChannelOrders[sequence];
    p[order[0]] = p[order[1]] = p[order[2]] = 0;
  }
  // Copies row `from` to row `to`: the whole bytes, and only the pixel bits of a partial byte.
  void CopyRow(int64_t from, int64_t to) const {
    memcpy(Row(to), Row(from), static_cast<size_t>(wholeBytes));
    if (partialMask) {
      uint8_t& last = Row(to)[wholeBytes];
      last = static_cast<uint8_t>((last & ~partialMask) | (Row(from)[wholeBytes] & partialMask));
    }
  }
};

// White over every row's whole bytes and partial pixel bits; the fourth byte of a 4-channel pixel
// with sequence 2, 4 or 5 is 0.
void PaintBackground(const Sheet& s) {
  uint8_t* first = s.Row(0);
  memset(first, 0xFF, static_cast<size_t>(s.wholeBytes));
  if (s.partialMask) first[s.wholeBytes] |= s.partialMask;
  if (s.channels == 4 && (s.sequence == 2 || s.sequence == 4 || s.sequence == 5)) {
    const int32_t fourth = kPXChannelOrders[s.sequence][3];
    for (int64_t x = 0; x < s.width; ++x) first[x * 4 + fourth] = 0;
  }
  for (int64_t y = 1; y < s.height; ++y) s.CopyRow(0, y);
}

// The four bars of pattern across the sheet near the top edge, and their mirror image near the
// bottom edge; each bar row is one byte run.
void PaintBarGroups(const Sheet& s, const SheetGeometry& g, uint32_t pattern) {
  const int64_t bitsPerPixel = s.oneBit ? 1 : 8 * int64_t{s.channels};
  const int64_t start = g.x0 * bitsPerPixel / 8;
  int64_t bytes = (s.width - 2 * g.x0 + 7) * bitsPerPixel / 8;
  if (start + bytes > s.wholeBytes) bytes = s.wholeBytes - start;
  if (bytes <= 0) return;
  for (int32_t i = 0; i < 4; ++i) {
    const int64_t top = g.y0 + i * g.pitchY;
    const int64_t end = top + ((pattern >> (3 - i)) & 1 ? g.wideY : g.narrowY);
    for (int64_t y = top; y < end && y < s.height; ++y) {
      memset(s.Row(y) + start, 0, static_cast<size_t>(bytes));
      memset(s.Row(s.height - 1 - y) + start, 0, static_cast<size_t>(bytes));
    }
  }
}

// The bars turned on their side in row O near the left edge and mirrored about the vertical centre
// line near the right edge, then copied down to row height - O - 1.
void PaintTurnedGroups(const Sheet& s, const SheetGeometry& g, uint32_t pattern) {
  const int64_t row = g.turnedRow, end = s.height - g.turnedRow;
  if (row >= end) return;
  uint8_t* line = s.Row(row);
  for (int32_t i = 0; i < 4; ++i) {
    const int64_t left = g.x0 + i * g.pitchX;
    const int64_t right = left + ((pattern >> (3 - i)) & 1 ? g.wideX : g.narrowX);
    for (int64_t x = left; x < right && x < s.width; ++x) {
      s.Blacken(line, x, false);
      s.Blacken(line, s.width - 1 - x, false);
    }
  }
  for (int64_t y = row + 1; y < end; ++y) s.CopyRow(row, y);
}

// "Patch n" from row P_y for y / 5 rows and from column X0, one font cell about 1/100 inch square,
// stepped in 12-bit fixed point.
void PaintLabel(const Sheet& s, const SheetGeometry& g, int32_t typeNumber, int32_t xRes, int32_t yRes) {
  const int64_t stepX = 409600 / xRes, stepY = 409600 / yRes;
  for (int64_t k = 0; k < g.labelHeight && g.pitchY + k < s.height; ++k) {
    const int64_t fontRow = (2048 + k * stepY) >> 12;
    if (fontRow >= kFontRows) break;
    if (fontRow < 2 || fontRow > 13) continue;
    uint8_t* line = s.Row(g.pitchY + k);
    for (int64_t j = 0; g.x0 + j < s.width; ++j) {
      const int64_t column = (2048 + j * stepX) >> 12;
      if (column >= kLabelCells) break;
      if (LabelCell(fontRow, column, typeNumber)) s.Blacken(line, g.x0 + j, true);
    }
  }
}

// The type number (1-10) of a valid pattern.
int32_t TypeNumberOf(uint32_t pattern) { return -1024 - pcrTypeOfPattern(pattern); }

}  // namespace

int32_t PXPCRPatchCodeReader(uint32_t* pPattern, const uint8_t* pImage, int32_t lDepth, int32_t lChannels,
                             int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                             int32_t lXResolution, int32_t lYResolution) {
  static const char kName[] = "PXPCRPatchCodeReader";
  LogMessage(kLogEngine, "", "", "[%s:%d] %s In\n", PX_WHERE);
  if (!pImage || !pPattern) return WrongParameters(kName);
  if (!LayoutSupported(lDepth, lChannels, lChannelSeq, lXResolution, lYResolution))
    return NotSupported(kName);
  if (lWidth <= 0 || lHeight <= 0 || lBytesPerLine <= 0) return WrongParameters(kName);
  if (lWidth < RoundHalfUp(lXResolution) || lHeight < RoundHalfUp(lYResolution)) {
    *pPattern = 0;
    return EngineOut(kName, kPCRNoResult);
  }
  const ColumnLayout layout = ColumnsOf(lWidth, lXResolution);
  if (layout.count <= 0) {
    *pPattern = 0;
    return EngineOut(kName, kPCRNoResult);
  }
  const uint32_t bufferSize = sizeof(int32_t) * kPCRSamples;
  auto* samples = static_cast<int32_t*>(SysAllocMemory(nullptr, bufferSize, 0));
  if (!samples) {
    LogMessage(kLogError, "", "", "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%u\n", PX_WHERE,
               bufferSize);
    return EngineOut(kName, kPCRNoMemory);
  }
  PatternVote vote;
  const ReaderImage image{pImage, lDepth,  lChannels,     lChannelSeq,
                          lWidth, lHeight, lBytesPerLine, lYResolution};
  const int32_t code = ScanColumns(image, layout, samples, &vote);
  SysFreeMemory(samples);
  if (code <= 0) return EngineOut(kName, code);
  *pPattern = vote.decided ? vote.pattern : 0;
  LogMessage(kLogEngine, "", "", "[%s:%d] %s Patch Code Type: %d\n", PX_WHERE,
             static_cast<int32_t>(*pPattern));
  return EngineOut(kName, kPCRDone);
}

int32_t PXPCRPatchCodeCreator(uint32_t ulPattern, uint8_t* pImage, int32_t lDepth, int32_t lChannels,
                              int32_t lChannelSeq, int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine,
                              int32_t lXResolution, int32_t lYResolution) {
  static const char kName[] = "PXPCRPatchCodeCreator";
  LogMessage(kLogEngine, "", "", "[%s:%d] %s In\n", PX_WHERE);
  if (!pImage) return WrongParameters(kName);
  if (!LayoutSupported(lDepth, lChannels, lChannelSeq, lXResolution, lYResolution))
    return NotSupported(kName);
  const SheetGeometry g = GeometryOf(lXResolution, lYResolution);
  if (lHeight < g.minHeight || lWidth < g.minWidth) return EngineOut(kName, kPCRNoResult);
  const int64_t bits = int64_t{lDepth} * lChannels * lWidth;
  if ((bits + 7) / 8 > lBytesPerLine) return WrongParameters(kName);
  const int32_t partialBits = static_cast<int32_t>(bits % 8);
  const Sheet sheet{
      pImage,      lBytesPerLine, lWidth,
      lHeight,     lChannels,     lChannelSeq,
      lDepth == 1, bits / 8,      static_cast<uint8_t>(partialBits ? 0xFF00u >> partialBits : 0)};
  PaintBackground(sheet);
  if (!pcrIsValidPattern(ulPattern)) {
    LogMessage(kLogError, "", "", "[%s:%d] %s Error!! Not support type of Patch Code!!\n", PX_WHERE);
    return EngineOut(kName, kPCRNotSupported);
  }
  PaintBarGroups(sheet, g, ulPattern);
  PaintTurnedGroups(sheet, g, ulPattern);
  PaintLabel(sheet, g, TypeNumberOf(ulPattern), lXResolution, lYResolution);
  return EngineOut(kName, kPCRDone);
}
