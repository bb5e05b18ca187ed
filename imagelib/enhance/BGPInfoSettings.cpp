// The background module's colour space, working copies and mask morphology. Sizes and offsets are
// formed in 64 bits: a page may be 65535 pixels a side, and a block the allocator's 32-bit size
// cannot take is missing memory before anything is written.
#include "BGPInfoSettings.h"

#include <cstring>
#include <initializer_list>

#include "BGPCommon.h"
#include "FFilterLib.h"

// ---- LCC ----

void bgpRGBToLCC(const uint8_t* rgb, uint8_t* lcc) {
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  lcc[0] = static_cast<uint8_t>((r + g + b) / 3);
  lcc[1] = static_cast<uint8_t>(((r - b) >> 1) + 128);
  lcc[2] = static_cast<uint8_t>(((2 * g - r - b) >> 2) + 128);
}

void bgpRGBToLCC32(const int32_t* rgb, int32_t* lcc) {
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  lcc[0] = (r + g + b) / 3;
  lcc[1] = ((r - b) >> 1) + 128;
  lcc[2] = ((2 * g - r - b) >> 2) + 128;
}

void bgpLCCToRGB32(const int32_t* lcc, int32_t* rgb) {
  const int32_t l = lcc[0], c1 = lcc[1] - 128, c2 = lcc[2] - 128;
  rgb[0] = l + c1 - (2 * c2) / 3;
  rgb[1] = l + (4 * c2) / 3;
  rgb[2] = l - c1 - (2 * c2) / 3;
}

void bgpLCCToRGB(const uint8_t* lcc, uint8_t* rgb) {
  const int32_t in[3] = {lcc[0], lcc[1], lcc[2]};
  int32_t out[3];
  bgpLCCToRGB32(in, out);
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(out[c] < 0 ? 0 : out[c] > 255 ? 255 : out[c]);
}

namespace {

// The entries of a sampling table of n positions with its borders on both sides.
constexpr int64_t kBorders = 2 * kBgpTableBorder;

// ---- bgpScaleRGB ----

// The mean of nine byte samples: (sum x 7282) >> 16 is sum / 9 rounded down for every sum up to
// 9 x 255.
inline uint8_t MeanOfNine(int32_t sum) { return static_cast<uint8_t>((sum * 7282) >> 16); }

struct ScaleRgbGeometry {
  const uint8_t* src;
  uint8_t* dst;
  int32_t channels, outChannels;
  int64_t srcLine, outLine;
  int32_t outWidth, outHeight, k;
  int32_t srcPos[4], outPos[4];
  const int32_t *columns, *rows, *clampX, *clampY;  // sampling tables and the clamping identities
};

void ScaleRgbNearest(const ScaleRgbGeometry& g) {
  for (int32_t j = 0; j < g.outHeight; ++j) {
    const uint8_t* row = g.src + g.rows[j] * g.srcLine;
    uint8_t* out = g.dst + j * g.outLine;
    if (g.channels == 1) {
      for (int32_t i = 0; i < g.outWidth; ++i) out[i] = row[g.columns[i]];
      continue;
    }
    for (int32_t i = 0; i < g.outWidth; ++i, out += g.outChannels) {
      const uint8_t* p = row + int64_t{g.columns[i]} * g.channels;
      for (int c = 0; c < 3; ++c) out[g.outPos[c]] = p[g.srcPos[c]];
    }
  }
}

void ScaleRgbMean(const ScaleRgbGeometry& g) {
  const int32_t planes = g.channels == 1 ? 1 : 3;
  const int32_t outStep = g.channels == 1 ? 1 : g.outChannels;
  for (int32_t j = 0; j < g.outHeight; ++j) {
    const int32_t r = g.rows[j];
    const uint8_t* rows[3] = {g.src + g.clampY[r - g.k] * g.srcLine, g.src + r * g.srcLine,
                              g.src + g.clampY[r + g.k] * g.srcLine};
    uint8_t* out = g.dst + j * g.outLine;
    for (int32_t i = 0; i < g.outWidth; ++i, out += outStep) {
      const int32_t c = g.columns[i];
      const int64_t at[3] = {int64_t{g.clampX[c - g.k]} * g.channels, int64_t{c} * g.channels,
                             int64_t{g.clampX[c + g.k]} * g.channels};
      for (int32_t q = 0; q < planes; ++q) {
        int32_t sum = 0;
        for (const uint8_t* row : rows)
          sum += row[at[0] + g.srcPos[q]] + row[at[1] + g.srcPos[q]] + row[at[2] + g.srcPos[q]];
        out[g.outPos[q]] = MeanOfNine(sum);
      }
    }
  }
}

// ---- bgpScaleToRGBLCC ----

struct DetectionCopy {
  const uint8_t* src;
  int64_t srcLine;
  int32_t channels, pos[4];
  uint8_t* const* rgb;
  uint8_t* const* lcc;
};

// The source pixel at (column, row) into the planes at offset at.
inline void SamplePlanes(const DetectionCopy& d, int32_t column, int32_t row, int64_t at) {
  const uint8_t* p = d.src + row * d.srcLine + int64_t{column} * d.channels;
  if (d.channels == 1) {
    d.rgb[0][at] = p[0];
    d.lcc[0][at] = p[0];
    return;
  }
  const uint8_t rgb[3] = {p[d.pos[0]], p[d.pos[1]], p[d.pos[2]]};
  uint8_t lcc[3];
  bgpRGBToLCC(rgb, lcc);
  for (int c = 0; c < 3; ++c) {
    d.rgb[c][at] = rgb[c];
    d.lcc[c][at] = lcc[c];
  }
}

// ---- Morphology ----

// One erosion pass from in into out (distinct buffers).
void ErosionPass(const uint8_t* in, int64_t inLine, uint8_t* out, int64_t outLine, int32_t width,
                 int32_t height, uint8_t background, uint8_t foreground) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* o = out + y * outLine;
    if (y == 0 || y == height - 1 || width < 3) {
      memset(o, background, size_t(width));
      continue;
    }
    const uint8_t* up = in + (y - 1) * inLine;
    const uint8_t* at = in + y * inLine;
    const uint8_t* down = in + (y + 1) * inLine;
    o[0] = background;
    o[width - 1] = background;
    for (int32_t x = 1; x < width - 1; ++x) {
      const bool keep = (at[x] != background) & (at[x - 1] == foreground) & (at[x + 1] == foreground) &
                        (up[x] == foreground) & (down[x] == foreground);
      o[x] = keep ? foreground : background;
    }
  }
}

void CopyRows(const uint8_t* src, int64_t srcLine, uint8_t* dst, int64_t dstLine, int32_t width,
              int32_t height) {
  for (int32_t y = 0; y < height; ++y) memcpy(dst + y * dstLine, src + y * srcLine, size_t(width));
}

// A row of the mask into a buffer with one guard byte on each side repeating its edge pixels.
void SaveRow(const uint8_t* row, uint8_t* buffer, int32_t width) {
  memcpy(buffer + 1, row, size_t(width));
  buffer[0] = row[0];
  buffer[width + 1] = row[width - 1];
}

// Dilates rows [first, end) of the mask. above and at hold the rows first - 1 (or first) and first
// as they were before the call; below is the third buffer.
void DilateRows(uint8_t* mask, int64_t line, int32_t width, int32_t height, int32_t first, int32_t end,
                uint8_t value, uint8_t* above, uint8_t* at, uint8_t* below) {
  for (int32_t y = first; y < end; ++y) {
    SaveRow(mask + (y + 1 < height ? y + 1 : y) * line, below, width);
    uint8_t* row = mask + y * line;
    for (int32_t x = 0; x < width; ++x) {
      const bool hit =
          (at[x] == value) | (at[x + 2] == value) | (above[x + 1] == value) | (below[x + 1] == value);
      row[x] = hit ? value : at[x + 1];
    }
    uint8_t* spare = above;
    above = at;
    at = below;
    below = spare;
  }
}

}  // namespace

int32_t bgpScaleRGB(const uint8_t* src, uint8_t* dst, int32_t bitsPerChannel, int32_t srcChannels,
                    int32_t srcSequence, int32_t srcWidth, int32_t srcHeight, int32_t srcBytesPerLine,
                    int32_t srcXResolution, int32_t srcYResolution, int32_t outChannels, int32_t outSequence,
                    int32_t outWidth, int32_t outHeight, int32_t outBytesPerLine, int32_t outResolution,
                    int32_t nearestOnly) {
  BGP_IN(kBgpLogStep);
  const bool wrong =
      !src || !dst ||
      (bitsPerChannel != 8 || (srcChannels != 1 && srcChannels != 3 && srcChannels != 4) || srcSequence > 5 ||
       (outChannels != 1 && outChannels != 3) || outSequence > 1 || (srcChannels != 1 && outChannels != 3)) ||
      (srcHeight < 1 || srcWidth < 1 || srcBytesPerLine < 1 || srcXResolution < 1 || srcYResolution < 1) ||
      (outHeight < 1 || outWidth < 1 || outResolution < 50 || outBytesPerLine < 1);
  if (wrong) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  ScaleRgbGeometry g{src,       dst, srcChannels, outChannels, srcBytesPerLine, outBytesPerLine, outWidth,
                     outHeight, 0,   {},          {},          nullptr,         nullptr,         nullptr,
                     nullptr};
  int32_t found = bgpGetRGBChannelSequence(srcChannels, srcSequence, g.srcPos);
  if (found == kBgpDone) found = bgpGetRGBChannelSequence(outChannels, outSequence, g.outPos);
  if (found != kBgpDone) BGP_RETURN(kBgpLogStep, found);
  g.k = srcXResolution / outResolution / 2;
  g.k = g.k < 1 ? 1 : g.k > 8 ? 8 : g.k;

  const int64_t entries = int64_t{srcWidth} + srcHeight + outWidth + outHeight + 4 * kBorders;
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK(entries * 4));
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* columns = block + kBgpTableBorder;
  int32_t* rows = columns + outWidth + kBorders;
  int32_t* clampX = rows + outHeight + kBorders;
  int32_t* clampY = clampX + srcWidth + kBorders;
  BgpFillPositions(columns, outResolution, srcXResolution, outWidth, srcWidth, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(rows, outResolution, srcYResolution, outHeight, srcHeight, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(clampX, 1, 1, srcWidth, srcWidth, kBgpTableBorder, kBgpPositionShift);
  BgpFillPositions(clampY, 1, 1, srcHeight, srcHeight, kBgpTableBorder, kBgpPositionShift);
  g.columns = columns;
  g.rows = rows;
  g.clampX = clampX;
  g.clampY = clampY;
  if (nearestOnly)
    ScaleRgbNearest(g);
  else
    ScaleRgbMean(g);
  SysFreeMemory(block);
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

int32_t bgpScaleToRGBLCC(const uint8_t* src, const uint8_t* srcMask, uint8_t* const* rgbPlanes,
                         uint8_t* const* lccPlanes, uint8_t* outMask, int32_t* maskCount,
                         int32_t bitsPerChannel, int32_t channels, int32_t sequence, int32_t srcWidth,
                         int32_t srcHeight, int32_t srcBytesPerLine, int32_t srcXResolution,
                         int32_t srcYResolution, int32_t maskWidth, int32_t maskHeight,
                         int32_t maskBytesPerLine, int32_t maskResolution, int32_t outWidth,
                         int32_t outHeight, int32_t planeBytesPerLine, int32_t outMaskBytesPerLine,
                         int32_t outResolution, int32_t fill, int32_t fillRadius, int32_t blurType,
                         int32_t blurRadius, int32_t blurStrength) {
  BGP_IN(kBgpLogStep);
  if (maskCount) *maskCount = 0;
  bool wrong = !src || !srcMask || !rgbPlanes || !lccPlanes || !outMask || !maskCount;
  wrong = wrong || !rgbPlanes[0] || !rgbPlanes[1] || !rgbPlanes[2] || !lccPlanes[0] || !lccPlanes[1] ||
          !lccPlanes[2];
  wrong = wrong || bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4) || sequence > 5;
  wrong = wrong || srcHeight < 1 || srcWidth < 1 || srcBytesPerLine < 1 || srcXResolution < 1 ||
          srcYResolution < 1;
  wrong = wrong || maskHeight < 1 || maskWidth < 1 || maskResolution < 50 || maskBytesPerLine < 1;
  wrong = wrong || outHeight < 1 || outWidth < 1 || outMaskBytesPerLine < 1 || planeBytesPerLine < 1 ||
          outResolution < 50;
  // The sampling tables hold 8 entries beyond each end, so the fill looks at most 8 pixels away.
  wrong = wrong || (fill && (fillRadius < 1 || fillRadius > kBgpTableBorder));
  if (wrong) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  DetectionCopy d{src, srcBytesPerLine, channels, {}, rgbPlanes, lccPlanes};
  const int32_t found = bgpGetRGBChannelSequence(channels, sequence, d.pos);
  if (found != kBgpDone) BGP_RETURN(kBgpLogStep, found);

  const int64_t tableEntries = int64_t{outWidth} + kBorders;
  const int64_t rowEntries = int64_t{outHeight} + kBorders;
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK((tableEntries + rowEntries) * 8));
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* imageColumns = block + kBgpTableBorder;
  int32_t* maskColumns = imageColumns + tableEntries;
  int32_t* imageRows = maskColumns + tableEntries;
  int32_t* maskRows = imageRows + rowEntries;
  BgpFillPositions(imageColumns, outResolution, srcXResolution, outWidth, srcWidth, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(imageRows, outResolution, srcYResolution, outHeight, srcHeight, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(maskColumns, outResolution, maskResolution, outWidth, maskWidth, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(maskRows, outResolution, maskResolution, outHeight, maskHeight, kBgpTableBorder,
                   kBgpPositionShift);

  const int64_t maskLine = maskBytesPerLine;
  int64_t count = 0;
  for (int32_t j = 0; j < outHeight; ++j) {
    const uint8_t* maskRow = srcMask + maskRows[j] * maskLine;
    uint8_t* outMaskRow = outMask + int64_t{j} * outMaskBytesPerLine;
    const int64_t planeRow = int64_t{j} * planeBytesPerLine;
    for (int32_t i = 0; i < outWidth; ++i) {
      const int64_t at = planeRow + i;
      SamplePlanes(d, imageColumns[i], imageRows[j], at);
      const uint8_t m = maskRow[maskColumns[i]];
      outMaskRow[i] = m;
      if (m == 255) {
        ++count;
        continue;
      }
      if (!fill) continue;
      // The nearest mask pixel: left, right, up, down at each distance in turn.
      for (int32_t dist = 1; dist <= fillRadius; ++dist) {
        const int32_t candidates[4][2] = {{i - dist, j}, {i + dist, j}, {i, j - dist}, {i, j + dist}};
        bool taken = false;
        for (const auto& c : candidates) {
          if (srcMask[maskRows[c[1]] * maskLine + maskColumns[c[0]]] != 255) continue;
          SamplePlanes(d, imageColumns[c[0]], imageRows[c[1]], at);
          taken = true;
          break;
        }
        if (taken) break;
      }
    }
  }
  SysFreeMemory(block);

  int32_t result = kBgpDone;
  if (blurStrength > 0) {
    const int32_t planes = channels == 1 ? 1 : 3;
    for (int32_t k = 0; k < planes && result >= 1; ++k)
      for (uint8_t* plane : {rgbPlanes[k], lccPlanes[k]}) {
        result = PXFBlur_8u_C1(plane, plane, 0, 8, 1, outWidth, outHeight, planeBytesPerLine,
                               planeBytesPerLine, blurType, blurRadius, static_cast<uint32_t>(blurStrength));
        if (result < 1) break;
      }
  }
  if (result >= 1 && channels == 1) {
    for (int32_t j = 0; j < outHeight; ++j) {
      const int64_t row = int64_t{j} * planeBytesPerLine;
      memcpy(rgbPlanes[1] + row, rgbPlanes[0] + row, size_t(outWidth));
      memcpy(rgbPlanes[2] + row, rgbPlanes[0] + row, size_t(outWidth));
      memset(lccPlanes[1] + row, 128, size_t(outWidth));
      memset(lccPlanes[2] + row, 128, size_t(outWidth));
    }
  }
  *maskCount = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  BGP_RETURN(kBgpLogStep, result);
}

int32_t bgpPatternErosion(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                          int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t background,
                          int32_t foreground, int32_t iterations) {
  BGP_IN(kBgpLogStep);
  if (!src || !dst || height < 1 || width < 1 || dstBytesPerLine < 1 || srcBytesPerLine < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  const uint8_t bg = static_cast<uint8_t>(background), fg = static_cast<uint8_t>(foreground);
  if (iterations == 0) {
    if (src != dst) CopyRows(src, srcBytesPerLine, dst, dstBytesPerLine, width, height);
    BGP_RETURN(kBgpLogStep, kBgpDone);
  }
  if (iterations == 1 && src != dst) {
    ErosionPass(src, srcBytesPerLine, dst, dstBytesPerLine, width, height, bg, fg);
    BGP_RETURN(kBgpLogStep, kBgpDone);
  }
  // Each pass reads a copy of what the previous one wrote.
  uint8_t* work = static_cast<uint8_t*>(BGP_WORK_BLOCK(uint64_t(width) * uint64_t(height)));
  if (!work) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  CopyRows(src, srcBytesPerLine, work, width, width, height);
  ErosionPass(work, width, dst, dstBytesPerLine, width, height, bg, fg);
  for (int32_t pass = 1; pass < iterations; ++pass) {
    CopyRows(dst, dstBytesPerLine, work, width, width, height);
    ErosionPass(work, width, dst, dstBytesPerLine, width, height, bg, fg);
  }
  SysFreeMemory(work);
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

int32_t bgpMaskDilation(uint8_t* mask, int32_t width, int32_t height, int32_t bytesPerLine, int32_t value) {
  BGP_IN(kBgpLogTable);
  if (!mask || height < 3 || width < 1 || bytesPerLine < width) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogTable, kBgpBadArgument);
  }
  // Six rows with a guard byte at each end: the rows above, at and below the current row for each
  // half of the mask. Both halves save their first rows before either is changed.
  const int64_t rowBytes = int64_t{width} + 2;
  uint8_t* rows = static_cast<uint8_t*>(BGP_WORK_BLOCK(uint64_t(6 * rowBytes)));
  if (!rows) BGP_RETURN(kBgpLogTable, kBgpNoMemory);
  const int64_t line = bytesPerLine;
  const int32_t half = height / 2;
  uint8_t* buffer[6];
  for (int b = 0; b < 6; ++b) buffer[b] = rows + b * rowBytes;
  SaveRow(mask, buffer[0], width);
  SaveRow(mask, buffer[1], width);
  SaveRow(mask + (half - 1) * line, buffer[3], width);
  SaveRow(mask + half * line, buffer[4], width);
  const uint8_t v = static_cast<uint8_t>(value);
  DilateRows(mask, line, width, height, 0, half, v, buffer[0], buffer[1], buffer[2]);
  DilateRows(mask, line, width, height, half, height, v, buffer[3], buffer[4], buffer[5]);
  SysFreeMemory(rows);
  BGP_RETURN(kBgpLogTable, kBgpDone);
}

int32_t bgpMaskFillValue(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t find,
                         int32_t replacement) {
  BGP_IN(kBgpLogTable);
  if (!src || !dst || height < 1 || width < 1 || dstBytesPerLine < width || srcBytesPerLine < width) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogTable, kBgpBadArgument);
  }
  const uint8_t f = static_cast<uint8_t>(find), r = static_cast<uint8_t>(replacement);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + int64_t{y} * srcBytesPerLine;
    uint8_t* d = dst + int64_t{y} * dstBytesPerLine;
    for (int32_t x = 0; x < width; ++x)
      if (s[x] == f) d[x] = r;
  }
  BGP_RETURN(kBgpLogTable, kBgpDone);
}
