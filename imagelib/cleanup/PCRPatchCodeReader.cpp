// The patch-code reader's column steps: the projection of one image column into a run list of
// dark and light samples, and the classifier that finds a four-bar group in such a list.
#include <cstdint>
#include <cstdlib>

#include "PCRPatchCode.h"
#include "PixtrelChannels.h"
#include "Public.h"

namespace {

constexpr uint32_t kLogError = 0x80000001u;
constexpr uint32_t kLogStep = 0x80000005u;

// How a column's pixels become a level: one bit, one gray byte, or the luminance of three bytes.
enum class PixelKind { kBit, kGray, kColour, kUnsupported };

PixelKind KindOf(int32_t depth, int32_t channels, int32_t sequence) {
  if (depth == 1 && channels == 1) return PixelKind::kBit;
  if (depth != 8 || sequence < 0 || sequence > 5) return PixelKind::kUnsupported;
  if (channels == 1) return PixelKind::kGray;
  // Three channels with sequence 5 would take the blue byte from the next pixel.
  if (channels == 4 || (channels == 3 && sequence != 5)) return PixelKind::kColour;
  return PixelKind::kUnsupported;
}

// One image column, read at rows that never leave the image.
struct Column {
  const uint8_t* first;  // the column's pixel in row 0
  int64_t stride;
  int32_t height;
  int64_t step;  // rows per sample in 1/1024 row
  PixelKind kind;
  int32_t r, g, b;  // byte positions of a colour pixel

  // The nearest row of sample j, unclamped: (j x step + 512) >> 10.
  int64_t NearestRow(int64_t j) const { return (j * step + 512) >> 10; }
  int64_t Clamped(int64_t row) const { return row < height ? row : height - 1; }
  int32_t Level(int64_t row) const {
    const uint8_t* p = first + Clamped(row) * stride;
    if (kind == PixelKind::kGray) return p[0];
    return (9 * p[r] + 19 * p[g] + 4 * p[b]) >> 5;
  }
};

// The first byte of row 0 that holds pixel x, and whether the pixel's bytes lie inside a row.
bool ColumnStart(PixelKind kind, int32_t x, int32_t channels, int32_t bytesPerLine, int64_t* offset) {
  if (kind == PixelKind::kBit) {
    *offset = x / 8;
    return *offset < bytesPerLine;
  }
  *offset = int64_t{x} * channels;
  return *offset + channels <= bytesPerLine;
}

// 1-bit: from the top row; bit 0 of the byte (pixel x + 7 when x is a multiple of 8), clear = dark.
void SampleBits(const Column& c, int32_t* samples, int32_t length) {
  int64_t n = c.NearestRow(length) < c.height ? length : int64_t{c.height} * 1024 / c.step;
  if (n > length) n = length;
  for (int64_t j = 0; j < n; ++j) samples[j] = (c.first[c.Clamped(c.NearestRow(j)) * c.stride] & 1) ? -1 : 1;
}

// Gray and colour: from backOff samples above the first edge of at least edge levels between two
// rows gap rows apart; dark below the dark level. False when the column has no edge.
bool SampleLevels(const Column& c, int32_t* samples, int32_t length, int32_t backOff, int64_t gap,
                  int32_t edge, int32_t dark) {
  const int64_t n = int64_t{c.height} * 1024 / c.step;
  int64_t found = -1;
  for (int64_t j = 0; j + 1 < n; ++j) {
    const int64_t row = c.NearestRow(j);
    if (std::abs(c.Level(row + gap) - c.Level(row)) >= edge) {
      found = j;
      break;
    }
  }
  if (found < 0) return false;
  const int64_t j0 = found > backOff ? found - backOff : 0;
  int64_t j1 = c.NearestRow(j0 + length) < c.height ? j0 + length : n;
  if (j1 > j0 + length) j1 = j0 + length;
  for (int64_t j = j0; j < j1; ++j) samples[j - j0] = c.Level(c.NearestRow(j)) < dark ? 1 : -1;
  return true;
}

inline int32_t SignOf(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Rewrites the samples in place as runs of equal sign (sign x length); an empty sample ends the
// list, and every entry after the last run is 0.
void EncodeRuns(int32_t* samples, int32_t length) {
  int32_t out = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t sign = SignOf(samples[i]);
    if (sign == 0) break;
    int32_t j = i + 1;
    while (j < length && SignOf(samples[j]) == sign) ++j;
    samples[out++] = sign * (j - i);
    i = j;
  }
  for (; out < length; ++out) samples[out] = 0;
}

int32_t ProjectionOut(int32_t code) {
  LogMessage(kLogStep, "", "", "[%s:%d] %s MSGOut: %d\n", __FILE_NAME__, __LINE__, "pcrGetLineProjectData",
             code);
  return code;
}

int32_t WrongProjectionParameters() {
  LogMessage(kLogError, "", "", "[%s:%d] %s Error!! Wrong parameters!!\n", __FILE_NAME__, __LINE__,
             "pcrGetLineProjectData");
  return ProjectionOut(kPCRBadArgument);
}

// A bar and the space after it: the narrower one within the tolerance of one unit, the wider one
// within it of two units; the bit is 1 when the bar is the wider.
bool PairFits(int32_t bar, int32_t space, int32_t unit, int32_t tolerance, uint32_t* bit) {
  const int32_t lo = bar < space ? bar : space, hi = bar < space ? space : bar;
  if (std::abs(lo - unit) > tolerance || std::abs(hi - 2 * unit) > tolerance) return false;
  *bit = bar > space ? 1u : 0u;
  return true;
}

// The four-bar group whose first bar is run k, or false. Runs k - 1 and k + 7 must be quiet zones.
bool GroupAt(const int32_t* runs, int32_t k, int32_t minNarrow, int32_t maxNarrow, int32_t tolerance,
             uint32_t* pattern) {
  const int32_t a = runs[k], b = -runs[k + 1];
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  if (lo < minNarrow || runs[k - 1] > -kPCRQuietZone || lo > maxNarrow || hi < kPCRMinWide ||
      std::abs(hi - 2 * lo) > tolerance)
    return false;
  const int32_t unit = (lo + hi + 2) / 3;
  uint32_t bit2 = 0, bit1 = 0;
  if (!PairFits(runs[k + 2], -runs[k + 3], unit, tolerance, &bit2) ||
      !PairFits(runs[k + 4], -runs[k + 5], unit, tolerance, &bit1) || runs[k + 7] > -kPCRQuietZone)
    return false;
  // The fourth bar has no space of its own to pair with: alone it is wide, narrow, or (neither)
  // of the third bar's class.
  const int32_t fourth = runs[k + 6];
  const uint32_t bit0 = std::abs(fourth - 2 * unit) <= tolerance ? 1u
                        : std::abs(fourth - unit) <= tolerance   ? 0u
                                                                 : bit1;
  *pattern = (a > b ? 8u : 0u) | bit2 << 2 | bit1 << 1 | bit0;
  return true;
}

int32_t ClassifierOut(uint32_t* pPattern, uint32_t pattern, int32_t code) {
  *pPattern = pattern;
  LogMessage(kLogStep, "", "", "[%s:%d] %s Patch Code Type: %d\n", __FILE_NAME__, __LINE__,
             "pcrCheckPatchCode", static_cast<int32_t>(pattern));
  LogMessage(kLogStep, "", "", "[%s:%d] %s MSGOut: %d\n", __FILE_NAME__, __LINE__, "pcrCheckPatchCode", code);
  return code;
}

}  // namespace

int32_t pcrGetLineProjectData(int32_t x, int32_t* pSamples, int32_t lLength, int32_t lBackOff,
                              const uint8_t* pImage, int32_t lDepth, int32_t lChannels, int32_t lChannelSeq,
                              int32_t lWidth, int32_t lHeight, int32_t lBytesPerLine, int32_t lYResolution,
                              int32_t lSampleResolution, int32_t lEdgeThreshold, int32_t lDarkThreshold) {
  LogMessage(kLogStep, "", "", "[%s:%d] %s In\n", PX_WHERE);
  if (x < 0 || x >= lWidth || !pImage || !pSamples || lLength <= 0 || lHeight <= 0 || lYResolution <= 0 ||
      lBytesPerLine <= 0 || lSampleResolution <= 0)
    return WrongProjectionParameters();
  const PixelKind kind = KindOf(lDepth, lChannels, lChannelSeq);
  if (kind == PixelKind::kUnsupported) {
    LogMessage(kLogError, "", "",
               "[%s:%d] %s Error!! Unsupported color model. Depth=%d, ChannelNum=%d, ColorSeq=%d\n", PX_WHERE,
               lDepth, lChannels, lChannelSeq);
    return ProjectionOut(kPCRNotSupported);
  }
  Column column{nullptr, lBytesPerLine, lHeight, int64_t{lYResolution} * 1024 / lSampleResolution, kind, 0, 0,
                0};
  int64_t offset = 0;
  // A sample step below 1/1024 row, or a column whose bytes leave the row, cannot be read.
  if (column.step < 1 || !ColumnStart(kind, x, lChannels, lBytesPerLine, &offset))
    return WrongProjectionParameters();
  column.first = pImage + offset;
  if (kind == PixelKind::kBit) {
    SampleBits(column, pSamples, lLength);
  } else {
    if (kind == PixelKind::kColour) {
      const int32_t* order = kPXChannelOrders[lChannelSeq];
      column.r = order[0], column.g = order[1], column.b = order[2];
    }
    const int64_t gap = lYResolution / lSampleResolution;
    if (!SampleLevels(column, pSamples, lLength, lBackOff, gap < 1 ? 1 : gap, lEdgeThreshold, lDarkThreshold))
      return ProjectionOut(kPCRNoEdge);
  }
  EncodeRuns(pSamples, lLength);
  return ProjectionOut(kPCRDone);
}

int32_t pcrCheckPatchCode(uint32_t* pPattern, const int32_t* pRuns, int32_t lLength, int32_t lResolution,
                          int32_t lMinNarrow, int32_t lMaxNarrow, int32_t lTolerance) {
  LogMessage(kLogStep, "", "", "[%s:%d] %s In\n", PX_WHERE);
  if (lLength <= 0 || !pRuns || lResolution <= 0) {
    LogMessage(kLogStep, "", "", "[%s:%d] %s Too few data.\n", PX_WHERE);
    if (pPattern) return ClassifierOut(pPattern, 0, kPCRNoResult);
    LogMessage(kLogStep, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, kPCRNoResult);
    return kPCRNoResult;
  }
  if (!pPattern) {
    LogMessage(kLogError, "", "", "[%s:%d] %s Error!! Wrong parameters!!\n", PX_WHERE);
    LogMessage(kLogStep, "", "", "[%s:%d] %s MSGOut: %d\n", PX_WHERE, kPCRBadArgument);
    return kPCRBadArgument;
  }
  uint32_t pattern = 0;
  // A candidate first bar k = i + 1 has its quiet zone at k - 1 and the group's last run at k + 7.
  for (int32_t i = 0; i < lLength - 9; ++i) {
    const int32_t k = i + 1;
    if (pRuns[k] == 0) break;
    if (GroupAt(pRuns, k, lMinNarrow, lMaxNarrow, lTolerance, &pattern)) break;
  }
  return ClassifierOut(pPattern, pattern, kPCRDone);
}
