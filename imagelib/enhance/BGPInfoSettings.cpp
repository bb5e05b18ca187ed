// The background module's colour space, working copies and mask morphology. Sizes and offsets are
// formed in 64 bits: a page may be 65535 pixels a side, and a block the allocator's 32-bit size
// cannot take is missing memory before anything is written.
#include "BGPInfoSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "BGPCommon.h"
#include "BGPDetection.h"
#include "FFilterLib.h"
#include "PixtrelRecords.h"
#include "lThreshold.h"

// ---- LCC ----

void bgpRGBToLCC(const uint8_t* rgb, uint8_t* lcc) {
  // Differences are taken in 32 bits before narrowing, and the shifts round down. Worked example:
  // (200, 100, 50) gives L = 350 / 3 = 116, C1 = (150 >> 1) + 128 = 203 and C2 = (-50 >> 2) + 128
  // = 115.
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  lcc[0] = static_cast<uint8_t>((r + g + b) / 3);
  // r - b spans -255 to 255, so the shifted value spans -128 to 127 and the offset brings it to 0
  // to 255. The C2 term, -510 to 510 shifted by two, lands in the same range, so neither cast
  // loses bits.
  lcc[1] = static_cast<uint8_t>(((r - b) >> 1) + 128);
  lcc[2] = static_cast<uint8_t>(((2 * g - r - b) >> 2) + 128);
}

// Same arithmetic as bgpRGBToLCC without the narrowing: inputs outside 0-255 are not clamped and
// carry through to the results.
void bgpRGBToLCC32(const int32_t* rgb, int32_t* lcc) {
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  lcc[0] = (r + g + b) / 3;
  lcc[1] = ((r - b) >> 1) + 128;
  lcc[2] = ((2 * g - r - b) >> 2) + 128;
}

// Approximate inverse of bgpRGBToLCC32. Because the forward step rounds, a round trip can lose a
// little: (200, 100, 50) becomes (116, 203, 115) and comes back as (199, 99, 49). Results are not
// limited to 0-255, so callers that need bytes must clamp.
void bgpLCCToRGB32(const int32_t* lcc, int32_t* rgb) {
  const int32_t l = lcc[0], c1 = lcc[1] - 128, c2 = lcc[2] - 128;
  rgb[0] = l + c1 - (2 * c2) / 3;
  rgb[1] = l + (4 * c2) / 3;
  rgb[2] = l - c1 - (2 * c2) / 3;
}

// Goes through the 32-bit version and clamps afterwards, since extreme chroma leaves the byte
// range: L 255 with C1 255 and C2 128 gives R = 382, stored as 255, while B = 128.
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

// Everything one scaling run needs, filled once by bgpScaleRGB and only read by the two row loops.
// Line lengths are 64-bit so that row times line length cannot overflow on large pages.
struct ScaleRgbGeometry {
  const uint8_t* src;
  uint8_t* dst;
  // k is the distance in source pixels from the centre sample to its neighbours in the nine-sample
  // mean; the nearest-pixel loop does not use it.
  int32_t channels, outChannels;
  int64_t srcLine, outLine;
  int32_t outWidth, outHeight, k;
  // Byte offsets of R, G and B inside a source and an output pixel, so copying from srcPos[c] to
  // outPos[c] also converts the channel order.
  int32_t srcPos[4], outPos[4];
  // Each pointer addresses entry 0, with border entries before it and after its last position;
  // indexes slightly below 0 or past the end are therefore valid.
  const int32_t *columns, *rows, *clampX, *clampY;  // sampling tables and the clamping identities
};

// Takes one source pixel per output pixel through the two position tables. A one-channel source
// writes one byte per output pixel, whatever outChannels says.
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
      // A fourth source channel is dropped here, because only the three mapped offsets are read.
      for (int c = 0; c < 3; ++c) out[g.outPos[c]] = p[g.srcPos[c]];
    }
  }
}

// Averages a 3 x 3 grid of samples spaced k pixels apart around the nearest source pixel. With k =
// 3 it reads offsets -3, 0 and +3 in both directions, not the pixels between them.
void ScaleRgbMean(const ScaleRgbGeometry& g) {
  const int32_t planes = g.channels == 1 ? 1 : 3;
  const int32_t outStep = g.channels == 1 ? 1 : g.outChannels;
  for (int32_t j = 0; j < g.outHeight; ++j) {
    const int32_t r = g.rows[j];
    // r lies inside the image and k is at most 8, so r - k and r + k stay within the table's
    // border. The clamping table turns positions beyond the edge into valid rows.
    const uint8_t* rows[3] = {g.src + g.clampY[r - g.k] * g.srcLine, g.src + r * g.srcLine,
                              g.src + g.clampY[r + g.k] * g.srcLine};
    uint8_t* out = g.dst + j * g.outLine;
    for (int32_t i = 0; i < g.outWidth; ++i, out += outStep) {
      const int32_t c = g.columns[i];
      // Byte offsets of the three sampled columns, worked out once per output pixel and reused for
      // each row and channel.
      const int64_t at[3] = {int64_t{g.clampX[c - g.k]} * g.channels, int64_t{c} * g.channels,
                             int64_t{g.clampX[c + g.k]} * g.channels};
      for (int32_t q = 0; q < planes; ++q) {
        int32_t sum = 0;
        for (const uint8_t* row : rows)
          sum += row[at[0] + g.srcPos[q]] + row[at[1] + g.srcPos[q]] + row[at[2] + g.srcPos[q]];
        // For nine samples of 100 the sum is 900, and 900 x 7282 >> 16 gives 100. The largest sum,
        // 2295, gives 16712190 >> 16 = 255, so the product also fits in 32 bits.
        out[g.outPos[q]] = MeanOfNine(sum);
      }
    }
  }
}

// ---- bgpScaleToRGBLCC ----

struct DetectionCopy {
  // Source description and destination planes handed to SamplePlanes. The planes belong to the
  // caller; both sets are addressed with the same offset and so share one line length.
  const uint8_t* src;
  int64_t srcLine;
  int32_t channels, pos[4];
  uint8_t* const* rgb;
  uint8_t* const* lcc;
};

// The source pixel at (column, row) into the planes at offset at.
inline void SamplePlanes(const DetectionCopy& d, int32_t column, int32_t row, int64_t at) {
  // Writes both plane sets from the same source pixel, so RGB and LCC always describe the same
  // sample. Calling it again with the same offset replaces the earlier sample, which the mask fill
  // relies on.
  const uint8_t* p = d.src + row * d.srcLine + int64_t{column} * d.channels;
  if (d.channels == 1) {
    // For gray, L equals the gray value itself (3v / 3), so one byte serves both planes. The
    // remaining four planes are filled by bgpScaleToRGBLCC after the blur.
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
  // Border pixels lack a full set of neighbours and become background. A width below 3 has no
  // interior columns, so such rows are cleared whole, which also keeps the column loop from
  // running on them.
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
      // The centre need only differ from background, while its four direct neighbours must equal
      // foreground exactly. A centre holding some third value therefore turns into foreground when
      // surrounded, and a pixel beside a third value is eroded.
      const bool keep = (at[x] != background) & (at[x - 1] == foreground) & (at[x + 1] == foreground) &
                        (up[x] == foreground) & (down[x] == foreground);
      o[x] = keep ? foreground : background;
    }
  }
}

// Rows are copied one by one because the two line lengths may differ; bytes beyond width in the
// destination stay as they were. Source and destination rows must not overlap, as memcpy requires.
void CopyRows(const uint8_t* src, int64_t srcLine, uint8_t* dst, int64_t dstLine, int32_t width,
              int32_t height) {
  for (int32_t y = 0; y < height; ++y) memcpy(dst + y * dstLine, src + y * srcLine, size_t(width));
}

// A row of the mask into a buffer with one guard byte on each side repeating its edge pixels.
void SaveRow(const uint8_t* row, uint8_t* buffer, int32_t width) {
  // Pixel x ends up at buffer[x + 1], so the buffer must hold width + 2 bytes. Repeating the edge
  // pixels lets DilateRows read a left and right neighbour at the ends without a special case.
  memcpy(buffer + 1, row, size_t(width));
  buffer[0] = row[0];
  buffer[width + 1] = row[width - 1];
}

// Dilates rows [first, end) of the mask. above and at hold the rows first - 1 (or first) and first
// as they were before the call; below is the third buffer.
void DilateRows(uint8_t* mask, int64_t line, int32_t width, int32_t height, int32_t first, int32_t end,
                uint8_t value, uint8_t* above, uint8_t* at, uint8_t* below) {
  // Works in place: the saved copies supply the old values of rows y - 1 and y, and row y + 1 is
  // saved before row y is overwritten. Testing the mask directly would let newly set pixels spread
  // down the page in one call.
  for (int32_t y = first; y < end; ++y) {
    // The last row stands in for the row below it, so nothing past the mask is read.
    SaveRow(mask + (y + 1 < height ? y + 1 : y) * line, below, width);
    uint8_t* row = mask + y * line;
    for (int32_t x = 0; x < width; ++x) {
      // Because of the guard byte, at[x] is the left neighbour, at[x + 1] the pixel itself and
      // at[x + 2] the right neighbour. The pixel itself needs no test: if it already holds value,
      // the fallback keeps it.
      const bool hit =
          (at[x] == value) | (at[x + 2] == value) | (above[x + 1] == value) | (below[x + 1] == value);
      row[x] = hit ? value : at[x + 1];
    }
    // Rotates the three buffers instead of copying them; the oldest row's buffer is refilled on
    // the next turn.
    uint8_t* spare = above;
    above = at;
    at = below;
    below = spare;
  }
}

}  // namespace

// Resamples a page to the output size and channel order. It checks the arguments, builds four
// position tables in one block, then runs either the nearest-pixel or the nine-sample loop. Gray
// may be requested from gray only; a colour source needs three output channels.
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
  // Half the reduction factor, from the X resolution and used in both directions: 600 to 100 dpi
  // gives 600 / 100 / 2 = 3. The limit of 1 keeps the nine samples apart, and the limit of 8 keeps
  // them within the table borders.
  g.k = srcXResolution / outResolution / 2;
  g.k = g.k < 1 ? 1 : g.k > 8 ? 8 : g.k;

  // Four tables share the block: output columns, output rows, source columns and source rows, each
  // with a border at both ends. The sum is formed in 64 bits before the allocator sees it.
  const int64_t entries = int64_t{srcWidth} + srcHeight + outWidth + outHeight + 4 * kBorders;
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK(entries * 4));
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* columns = block + kBgpTableBorder;
  // Each table starts one table length plus two borders after the previous one, which leaves the
  // trailing border of one and the leading border of the next in between.
  int32_t* rows = columns + outWidth + kBorders;
  int32_t* clampX = rows + outHeight + kBorders;
  int32_t* clampY = clampX + srcWidth + kBorders;
  BgpFillPositions(columns, outResolution, srcXResolution, outWidth, srcWidth, kBgpTableBorder,
                   kBgpPositionShift);
  BgpFillPositions(rows, outResolution, srcYResolution, outHeight, srcHeight, kBgpTableBorder,
                   kBgpPositionShift);
  // A 1 : 1 resolution over the source size maps each inside position to itself, so these two
  // tables serve purely to pull neighbour positions back into the image.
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

// Samples image and mask to a common working size, each from its own resolution, and writes RGB
// planes, LCC planes and mask together. With fill, pixels outside the mask may take the colour of
// a nearby mask pixel; blurring follows. The count covers output mask pixels equal to 255.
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
  // Cleared before any check, so the early failure returns leave a defined count.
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

  // There are two column tables (image and mask) and two row tables of 4-byte entries, hence the
  // factor 8 on the sum of one column and one row table.
  const int64_t tableEntries = int64_t{outWidth} + kBorders;
  const int64_t rowEntries = int64_t{outHeight} + kBorders;
  int32_t* block = static_cast<int32_t*>(BGP_WORK_BLOCK((tableEntries + rowEntries) * 8));
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  int32_t* imageColumns = block + kBgpTableBorder;
  // imageColumns already points past its leading border, so adding a full table length lands on
  // entry 0 of the next table.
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
  // A 65535 x 65535 output has over 4.29 billion pixels, more than 32 bits signed can count; the
  // total is capped when it is handed out.
  int64_t count = 0;
  for (int32_t j = 0; j < outHeight; ++j) {
    const uint8_t* maskRow = srcMask + maskRows[j] * maskLine;
    uint8_t* outMaskRow = outMask + int64_t{j} * outMaskBytesPerLine;
    const int64_t planeRow = int64_t{j} * planeBytesPerLine;
    for (int32_t i = 0; i < outWidth; ++i) {
      const int64_t at = planeRow + i;
      // The pixel's own colour is stored first, so it remains when filling is off or no mask pixel
      // is found within the radius.
      SamplePlanes(d, imageColumns[i], imageRows[j], at);
      const uint8_t m = maskRow[maskColumns[i]];
      // The mask keeps its sampled value even where the colour is replaced below; filled pixels
      // are not added to the count.
      outMaskRow[i] = m;
      if (m == 255) {
        ++count;
        continue;
      }
      if (!fill) continue;
      // The nearest mask pixel: left, right, up, down at each distance in turn.
      for (int32_t dist = 1; dist <= fillRadius; ++dist) {
        // Indexes can reach fillRadius positions beyond either end, which the table borders cover.
        // Distance decides before direction: with mask pixels 2 to the left and 1 above, the one
        // above is taken; at equal distance left wins over right, up and down.
        const int32_t candidates[4][2] = {{i - dist, j}, {i + dist, j}, {i, j - dist}, {i, j + dist}};
        bool taken = false;
        for (const auto& c : candidates) {
          // Looks in the source mask through the tables, not in the output mask, because output
          // pixels to the right and below have not been written yet.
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
  // The blur runs in place after sampling, over whole planes, so colours filled in outside the
  // mask also feed the blurred values near its edge.
  if (blurStrength > 0) {
    const int32_t planes = channels == 1 ? 1 : 3;
    for (int32_t k = 0; k < planes && result >= 1; ++k)
      for (uint8_t* plane : {rgbPlanes[k], lccPlanes[k]}) {
        result = PXFBlur_8u_C1(plane, plane, 0, 8, 1, outWidth, outHeight, planeBytesPerLine,
                               planeBytesPerLine, blurType, blurRadius, static_cast<uint32_t>(blurStrength));
        // Leaves the inner loop only; the outer loop then stops on its own result test, so the
        // first failure is the one returned.
        if (result < 1) break;
      }
  }
  // Done after the blur so that the G and B copies match the blurred R plane. Chroma 128 is what
  // the LCC conversion gives for equal channels, since both differences are 0.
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

// Erodes iterations times, peeling about one pixel from each region per pass. Source and
// destination may be the same buffer; 0 iterations is a plain copy, and a negative number falls
// through to the general path and erodes once.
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
  // A single pass between distinct buffers needs no work copy. In place it would, because a pixel
  // already overwritten is still the upper or left neighbour of later ones.
  if (iterations == 1 && src != dst) {
    ErosionPass(src, srcBytesPerLine, dst, dstBytesPerLine, width, height, bg, fg);
    BGP_RETURN(kBgpLogStep, kBgpDone);
  }
  // Each pass reads a copy of what the previous one wrote.
  uint8_t* work = static_cast<uint8_t*>(BGP_WORK_BLOCK(uint64_t(width) * uint64_t(height)));
  if (!work) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  // The work copy is packed to width bytes per row, which is why width is passed as its line
  // length. With 3 iterations the first pass runs here and the loop adds two more, each starting
  // from the last result in dst.
  CopyRows(src, srcBytesPerLine, work, width, width, height);
  ErosionPass(work, width, dst, dstBytesPerLine, width, height, bg, fg);
  for (int32_t pass = 1; pass < iterations; ++pass) {
    CopyRows(dst, dstBytesPerLine, work, width, width, height);
    ErosionPass(work, width, dst, dstBytesPerLine, width, height, bg, fg);
  }
  SysFreeMemory(work);
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

// Grows value by one pixel up, down, left and right, in place. The mask is handled as two halves
// that give the same result as one sweep, thanks to the rows saved before either starts.
int32_t bgpMaskDilation(uint8_t* mask, int32_t width, int32_t height, int32_t bytesPerLine, int32_t value) {
  BGP_IN(kBgpLogTable);
  // The minimum height makes half at least 1, so row half - 1 exists when the lower half saves the
  // row above its first.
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
  // An odd height gives the extra row to the lower half: 5 rows split into rows 0-1 and 2-4.
  const int32_t half = height / 2;
  uint8_t* buffer[6];
  for (int b = 0; b < 6; ++b) buffer[b] = rows + b * rowBytes;
  // Row 0 has no row above, so it is saved twice and stands in for its own upper neighbour.
  SaveRow(mask, buffer[0], width);
  SaveRow(mask, buffer[1], width);
  SaveRow(mask + (half - 1) * line, buffer[3], width);
  SaveRow(mask + half * line, buffer[4], width);
  const uint8_t v = static_cast<uint8_t>(value);
  // The upper half must run first: its last row reads row half directly from the mask, and that
  // row has to be unchanged at that moment. The lower half needs nothing from the upper rows, as
  // buffer 3 holds the old row half - 1.
  DilateRows(mask, line, width, height, 0, half, v, buffer[0], buffer[1], buffer[2]);
  DilateRows(mask, line, width, height, half, height, v, buffer[3], buffer[4], buffer[5]);
  SysFreeMemory(rows);
  BGP_RETURN(kBgpLogTable, kBgpDone);
}

// Writes replacement into dst wherever src holds find and leaves other dst bytes alone, so with
// distinct buffers dst must already have its contents. Passing the same buffer twice relabels in
// place, as bgpSetPaddingColor does.
int32_t bgpMaskFillValue(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t srcBytesPerLine, int32_t dstBytesPerLine, int32_t find,
                         int32_t replacement) {
  BGP_IN(kBgpLogTable);
  if (!src || !dst || height < 1 || width < 1 || dstBytesPerLine < width || srcBytesPerLine < width) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogTable, kBgpBadArgument);
  }
  // Both values are reduced to their low byte, so a find value of 256 would match 0.
  const uint8_t f = static_cast<uint8_t>(find), r = static_cast<uint8_t>(replacement);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + int64_t{y} * srcBytesPerLine;
    uint8_t* d = dst + int64_t{y} * dstBytesPerLine;
    for (int32_t x = 0; x < width; ++x)
      if (s[x] == f) d[x] = r;
  }
  BGP_RETURN(kBgpLogTable, kBgpDone);
}

// ---- Foreground masks ----

namespace {

inline uint8_t Byte(int32_t v) { return static_cast<uint8_t>(v); }

// Whether the page arguments that the three mask steps share pass: bits per channel (8, or also 1
// when oneBit), channels, sequence, size and row length.
bool PageArgumentsPass(int32_t bitsPerChannel, bool oneBit, int32_t channels, int32_t sequence, int32_t width,
                       int32_t height, int32_t bytesPerLine) {
  if (bitsPerChannel != 8 && !(oneBit && bitsPerChannel == 1)) return false;
  if ((channels != 1 && channels != 3 && channels != 4) || sequence < 0 || sequence > 5) return false;
  return height >= 1 && width >= 1 && bytesPerLine >= 1;
}

// Replacement for the dynamic threshold routine; while null, bgpExtractForegroundDT calls
// DynamicThreshold.
BgpDynamicThresholdFn gDynamicThreshold = nullptr;

// Moves each of height rows of a 1-bit image from rows of from bytes to rows of to bytes, in
// place, and fills the bytes of each row past from with padding.
void RelayRows(uint8_t* bits, int64_t height, int64_t from, int64_t to, uint8_t padding) {
  // When rows widen, each destination lies behind its source, so the last row moves first. Going
  // from 10 to 13 bytes, row 1 moves to bytes 13-22 and would overwrite row 2 at 20 if it went
  // first. Narrowing rows need the opposite order.
  const int64_t keep = std::min(from, to);
  if (from < to) {
    for (int64_t row = height - 1; row >= 1; --row) std::memmove(bits + row * to, bits + row * from, keep);
  } else {
    for (int64_t row = 1; row < height; ++row) std::memmove(bits + row * to, bits + row * from, keep);
  }
  // Padding waits until the moves are finished, because the gap after row 0 is where row 1 was
  // stored before.
  if (from < to)
    for (int64_t row = 0; row < height; ++row) std::memset(bits + row * to + from, padding, to - from);
}

}  // namespace

// Applies to later calls of bgpExtractForegroundDT; passing null goes back to the regular routine.
void BgpSetDynamicThresholdForTest(BgpDynamicThresholdFn fn) { gDynamicThreshold = fn; }

// Turns a page into a two-valued mask at the mask's resolution: bright where the sampled pixel
// reaches threshold or its bit is set, dark elsewhere. At 1 bit per channel the threshold plays no
// part and the row is read as one bit per pixel.
int32_t bgpThreshold(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                     int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                     int32_t xResolution, int32_t yResolution, int32_t maskWidth, int32_t maskHeight,
                     int32_t maskBytesPerLine, int32_t maskResolution, int32_t bright, int32_t dark,
                     int32_t threshold) {
  BGP_IN(kBgpLogStep);
  if (!src || !mask ||
      !PageArgumentsPass(bitsPerChannel, true, channels, sequence, width, height, bytesPerLine) ||
      xResolution < 50 || yResolution < 50 || maskHeight < 1 || maskWidth < 1 || maskResolution < 50 ||
      maskBytesPerLine < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  int32_t positions[4] = {0, 0, 0, 0};
  int32_t result = bgpGetRGBChannelSequence(channels, sequence, positions);
  if (result < 1) BGP_RETURN(kBgpLogStep, result);
  const int64_t entries = int64_t{maskWidth} + maskHeight + 4 * kBgpTableBorder;
  auto* table = static_cast<int32_t*>(BGP_WORK_BLOCK(entries * 4));
  if (!table) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  std::memset(table, 0, static_cast<size_t>(entries) * 4);
  int32_t* columns = table + kBgpTableBorder;
  int32_t* rows = columns + maskWidth + 2 * kBgpTableBorder;
  // With equal horizontal resolutions, mask column i is simply bit i, so the column table is left
  // unfilled and unused. The row table is still needed.
  const bool ownBits = bitsPerChannel == 1 && maskResolution == xResolution;
  if (!ownBits)
    result = bgpGetPosition(columns, maskResolution, xResolution, maskWidth, width, kBgpTableBorder,
                            kBgpPositionShift);
  if (result >= 1)
    result = bgpGetPosition(rows, maskResolution, yResolution, maskHeight, height, kBgpTableBorder,
                            kBgpPositionShift);
  if (result >= 1) {
    const uint8_t hi = Byte(bright), lo = Byte(dark), t = Byte(threshold);
    // The brightness test compares r + 2g + b with four times the threshold, which avoids losing
    // the remainder of a division. For threshold 128 the limit is 512: (100, 150, 120) sums to 520
    // and is bright.
    const int32_t t4 = 4 * t;
    const int32_t r = positions[0], g = positions[1], b = positions[2];
    // A row holds 8 x bytesPerLine bits at most, and the mask may be wider. With 10 bytes and 85
    // mask columns, 80 are read and the last 5 repeat column 79. At least one column is always
    // read, so the repeat has a predecessor.
    const int32_t ownCount = static_cast<int32_t>(std::min<int64_t>(maskWidth, int64_t{8} * bytesPerLine));
    for (int32_t j = 0; j < maskHeight; ++j) {
      const uint8_t* line = src + static_cast<int64_t>(rows[j]) * bytesPerLine;
      uint8_t* out = mask + static_cast<int64_t>(j) * maskBytesPerLine;
      if (ownBits) {
        // Bits are stored most significant first: column 0 is bit 7 of byte 0, column 9 is bit 6
        // of byte 1.
        for (int32_t i = 0; i < ownCount; ++i) out[i] = (line[i >> 3] >> (7 - (i & 7))) & 1 ? hi : lo;
        for (int32_t i = ownCount; i < maskWidth; ++i) out[i] = out[i - 1];
      } else if (bitsPerChannel == 1) {
        for (int32_t i = 0; i < maskWidth; ++i) {
          const int32_t x = columns[i];
          out[i] = (line[x >> 3] >> (7 - (x & 7))) & 1 ? hi : lo;
        }
      } else if (channels == 1) {
        for (int32_t i = 0; i < maskWidth; ++i) out[i] = line[columns[i]] >= t ? hi : lo;
      } else {
        for (int32_t i = 0; i < maskWidth; ++i) {
          const uint8_t* px = line + static_cast<int64_t>(columns[i]) * channels;
          out[i] = px[r] + 2 * px[g] + px[b] >= t4 ? hi : lo;
        }
      }
    }
  }
  SysFreeMemory(table);
  BGP_RETURN(kBgpLogStep, result);
}

// Runs the dynamic threshold on the page to get a 1-bit image at page resolution, brings its rows
// to the expected length, and lets bgpThreshold scale it into the mask. The page must have equal X
// and Y resolutions and rows without padding.
int32_t bgpExtractForegroundDT(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                               int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                               int32_t xResolution, int32_t yResolution, int32_t maskWidth,
                               int32_t maskHeight, int32_t maskBytesPerLine, int32_t maskResolution,
                               int32_t bright, int32_t dark, int32_t sensitivity, int32_t threshold) {
  BGP_IN(kBgpLogStep);
  if (!src || !mask ||
      !PageArgumentsPass(bitsPerChannel, false, channels, sequence, width, height, bytesPerLine) ||
      xResolution < 50 || yResolution < 50 || maskHeight < 1 || maskWidth < 1 || maskResolution < 50 ||
      maskBytesPerLine < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  if (xResolution != yResolution) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpUnsupported);
  }
  if (int64_t{bytesPerLine} != int64_t{width} * channels) {
    BGP_LOG(kBgpLogError,
            "[%s:%d] %s Error!! Wrong parameters. Dynamice Threshold must run on BytesPerLine = Width x "
            "nChannels.\n",
            PX_WHERE);
    BGP_RETURN(kBgpLogStep, kBgpUnsupported);
  }
  // Whole bytes per 1-bit row, rounded up: 1001 pixels take 126 bytes. Both the buffer size and
  // the later call to bgpThreshold use this length.
  const int32_t rowBytes = static_cast<int32_t>((int64_t{width} + 7) / 8);
  auto* bits = static_cast<uint8_t*>(bgpSysAllocMemory(nullptr, int64_t{height} * rowBytes));
  if (!bits) {
    BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Allocate memory failed.\n", PX_WHERE);
    BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  }
  int32_t result = kBgpDone;
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  uint8_t scanMode = 2;
  // Colour pages pass with channel sequence 1, 2 or 5 only; other sequences leave 0, which ends in
  // the unsupported result below without calling the threshold.
  if (channels != 1) scanMode = sequence == 1 ? 4 : sequence == 2 ? 8 : sequence == 5 ? 16 : 0;
  if (scanMode == 0) {
    BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Not support image format.\n", PX_WHERE);
    result = kBgpUnsupported;
  } else {
    ni.InImage.ScanType = 0;
    ni.InImage.ScanMode = scanMode;
    ni.InImage.BitsPerPixel = Byte(8 * channels);
    ni.InImage.Channels = Byte(channels);
    ni.InImage.Pixel = width;
    ni.InImage.Line = height;
    ni.InImage.DocumentTag = static_cast<int16_t>(width);
    ni.InImage.XRes = static_cast<uint16_t>(xResolution);
    ni.InImage.YRes = static_cast<uint16_t>(yResolution);
    ni.InImage.BytesPerLine = width * channels;
    ni.OutImage.OutMode = 1;
    ni.OutImage.BW.ThresholdMode = 1;
    ni.OutImage.BW.ColorFilter = 0;
    // Rounded down here, unlike rowBytes. The field is read again after the call as the reported
    // row length, so a difference such as 125 against 126 bytes leads to the rows being laid out
    // anew.
    ni.OutImage.BW.BytesPerLine = static_cast<uint16_t>(width / 8);
    ni.OutImage.BW.BackgroundColor = 0;
    ni.OutImage.BW.Sensitivity = Byte(sensitivity);
    int32_t status = 0;
    const BgpDynamicThresholdFn threshold8 = gDynamicThreshold ? gDynamicThreshold : &DynamicThreshold;
    const int32_t code = threshold8(bits, src, &ni, height, &status, 0);
    // Either the return value or the separate status may signal failure, so both are tested before
    // the reported sizes are used.
    if (code < 0 || status < 0) {
      BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! Unknown.\n", PX_WHERE);
      result = -7;
    }
  }
  if (result >= 1) {
    const int64_t reported = ni.OutImage.BW.BytesPerLine;
    const int32_t reportedWidth = ni.OutImage.ImageWidth, reportedHeight = ni.OutImage.ImageHeight;
    if (reportedWidth != width || reported != rowBytes) {
      // The reported height is limited to 0 through height, since the buffer was allocated for
      // height rows.
      const int64_t rowsReported = std::min<int64_t>(reportedHeight < 0 ? 0 : reportedHeight, height);
      // The padding byte is bright itself used as eight bits: with bright 255 the added pixels are
      // set and come out bright in the mask.
      RelayRows(bits, rowsReported, reported, rowBytes, Byte(bright));
      // Rows the threshold did not report are padding as a whole.
      if (rowsReported < height)
        std::memset(bits + rowsReported * rowBytes, Byte(bright),
                    static_cast<size_t>((height - rowsReported) * rowBytes));
    }
    // The input is now a one-channel, 1-bit page, so sequence 0 is passed and threshold has no
    // effect on the outcome.
    result = bgpThreshold(bits, mask, 1, 1, 0, width, height, rowBytes, xResolution, yResolution, maskWidth,
                          maskHeight, maskBytesPerLine, maskResolution, bright, dark, threshold);
  }
  SysFreeMemory(bits);
  BGP_RETURN(kBgpLogStep, result);
}

// Estimates a threshold separating the paper from the content. It samples the page into a
// brightness histogram, smooths it, then repeatedly takes the largest peak and removes it. Among
// the peaks that are bright enough, the lowest lower edge becomes the threshold; with none, the
// default is returned.
int32_t bgpDetectDocThreshold(const uint8_t* src, int32_t bitsPerChannel, int32_t channels, int32_t sequence,
                              int32_t width, int32_t height, int32_t bytesPerLine, int32_t xResolution,
                              int32_t yResolution, int32_t workResolution, double areaRatio,
                              uint8_t defaultThreshold, int32_t minPeak, int32_t minEdge,
                              uint8_t* threshold) {
  BGP_IN(kBgpLogStep);
  // Limits are areas in square inches turned into sample counts, so they hold for different
  // working resolutions. At 100 dpi a peak top needs 0.03 x 10000 = 300 samples and bins below 50
  // count as empty.
  const double r2 = static_cast<double>(workResolution) * workResolution;
  const auto counted = [](double x) { return static_cast<int32_t>(std::trunc(x + 0.5)); };
  const int32_t peakCount = counted(0.03 * r2), floorCount = counted(0.005 * r2),
                smallestArea = counted(areaRatio * r2);
  if (!threshold || !src ||
      !PageArgumentsPass(bitsPerChannel, false, channels, sequence, width, height, bytesPerLine) ||
      xResolution < 50 || workResolution < 50 || yResolution < 50) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  int32_t positions[4] = {0, 0, 0, 0};
  int32_t result = bgpGetRGBChannelSequence(channels, sequence, positions);
  if (result < 1) BGP_RETURN(kBgpLogStep, result);
  const int64_t w = int64_t{width} * workResolution / xResolution,
                h = int64_t{height} * workResolution / yResolution;
  // The 672 extra entries are 32 for the borders of two position tables and 640 for two histograms
  // of 256 bins with 32 guard entries on each side.
  const int64_t entries = w + h + 672;
  auto* block = static_cast<int32_t*>(BGP_WORK_BLOCK(entries * 4));
  if (!block) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  std::memset(block, 0, static_cast<size_t>(entries) * 4);
  constexpr int32_t kGuard = 32;
  int32_t* columns = block + kBgpTableBorder;
  int32_t* rows = columns + w + 2 * kBgpTableBorder;
  int32_t* histogram = rows + h + kBgpTableBorder + kGuard;
  int32_t* smoothed = histogram + kBgpHistogramBins + 2 * kGuard;
  result = bgpGetPosition(columns, workResolution, xResolution, static_cast<int32_t>(w), width,
                          kBgpTableBorder, kBgpPositionShift);
  if (result >= 1)
    result = bgpGetPosition(rows, workResolution, yResolution, static_cast<int32_t>(h), height,
                            kBgpTableBorder, kBgpPositionShift);
  uint8_t found = defaultThreshold;
  if (result >= 1) {
    for (int64_t j = 0; j < h; ++j) {
      const uint8_t* line = src + static_cast<int64_t>(rows[j]) * bytesPerLine;
      for (int64_t i = 0; i < w; ++i) {
        const uint8_t* px = line + static_cast<int64_t>(columns[i]) * channels;
        // Green counts twice and the sum is divided by 4, the same weighting bgpThreshold uses, so
        // the value found here can be applied there. The index stays within 0-255.
        ++histogram[channels == 1 ? px[0] : (px[positions[0]] + 2 * px[positions[1]] + px[positions[2]]) / 4];
      }
    }
    result = bgpGaussianBlur(histogram, smoothed, kBgpHistogramBins, kGuard, kBgpMaxSmoothing, 1, 0);
  }
  if (result >= 1) {
    const int64_t sampled = w * h;
    int64_t removed = 0, share = 0;
    // Becomes 2 at the first accepted peak; rejected peaks do not advance it. It therefore tells
    // whether found still holds the default.
    int32_t k = 1;
    do {
      int32_t peakFound = 0, peaks = 0, joinedCount = 0, p = 0, low = 0, high = 0;
      result = bgpGetCOIInfo(smoothed, kBgpHistogramBins, peakCount, floorCount, smallestArea, 15, 0, 0, 0,
                             nullptr, nullptr, &peakFound, &peaks, &joinedCount, &p, &low, &high, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
      if (result < 1 || !peakFound) break;
      // The peak covers bins from p - low up to but not including p + high, cut to the histogram.
      const int32_t from = std::max(0, p - low), to = std::min(kBgpHistogramBins, p + high);
      int64_t taken = 0;
      for (int32_t bin = from; bin < to; ++bin) {
        taken += smoothed[bin];
        // Clearing the bins is what makes the next search return a different peak. The taken
        // counts are summed first, because share depends on them.
        smoothed[bin] = 0;
      }
      // A peak that takes nothing away would be found again forever.
      if (from >= to) break;
      removed += taken;
      share = removed * 100 / sampled;
      // A later peak that lifts the removed share above 89 percent ends the search unused. If the
      // first accepted peak took 50 percent and the next takes 42, share is 92 and only the first
      // one counts.
      if (share > 89 && k > 1) break;
      if (p >= minPeak && p - low >= minEdge) {
        const int32_t candidate = std::min(255, std::max(0, p - low));
        // The first accepted peak replaces the default even when its edge is higher; after that
        // only lower edges do. With default 128 and edges 190, 170 and 180, the result is 170.
        if (candidate < found || k == 1) found = Byte(candidate);
        ++k;
      }
    } while (share < 60);
  }
  SysFreeMemory(block);
  // A failed step leaves the caller's threshold untouched.
  if (result >= 1) {
    *threshold = found;
    BGP_LOG(kBgpLogDetector, "[%s:%d] %s Threshold: %d\n", PX_WHERE, found);
  }
  BGP_RETURN(kBgpLogStep, result);
}

// ---- Colour-of-interest filter and the colour list ----

int32_t bgpCheckImageCOI(const uint8_t* src, uint8_t* mask, int32_t bitsPerChannel, int32_t channels,
                         int32_t sequence, int32_t width, int32_t height, int32_t bytesPerLine,
                         int32_t maskWidth, int32_t maskHeight, int32_t maskBytesPerLine, int32_t mode,
                         int32_t reject, int32_t fill, int32_t tolerance) {
  // Writes reject into mask pixels whose colour fails the test chosen by mode, comparing image and
  // mask pixel by pixel at the same coordinates with no scaling. Mode 3 filters nothing.
  BGP_IN(kBgpLogStep);
  // The unsigned cast makes a negative tolerance fail the same comparison as one above 255.
  if (!src || !PageArgumentsPass(bitsPerChannel, false, channels, sequence, width, height, bytesPerLine) ||
      static_cast<uint32_t>(tolerance) > 255 || mode < 3 || mode > 8) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  if (mode == 3) BGP_RETURN(kBgpLogStep, kBgpDone);
  int32_t positions[4] = {0, 0, 0, 0};
  bgpGetRGBChannelSequence(channels, sequence, positions);
  // A gray page reads the same byte for all three channels. Their differences are then 0, so modes
  // 4 to 7 reject each pixel tested, and mode 8 compares the gray value with the tolerance.
  const int32_t pr = channels == 1 ? 0 : positions[0], pg = channels == 1 ? 0 : positions[1],
                pb = channels == 1 ? 0 : positions[2];
  // Without a usable mask the test still runs, on one scratch row that is refilled for each line,
  // and its outcome is discarded.
  const bool own = mask && maskWidth > 0 && maskHeight > 0 && maskBytesPerLine > 0;
  uint8_t* scratch = nullptr;
  if (!own) {
    scratch = static_cast<uint8_t*>(BGP_WORK_BLOCK(width));
    if (!scratch) BGP_RETURN(kBgpLogStep, kBgpNoMemory);
  }
  // Only the area common to image and mask is visited; mask pixels beyond the image keep their
  // value.
  const int32_t areaWidth = own ? std::min(maskWidth, width) : width;
  const int32_t areaHeight = own ? std::min(maskHeight, height) : height;
  const uint8_t rejected = Byte(reject);
  const int32_t t = tolerance;
  for (int32_t y = 0; y < areaHeight; ++y) {
    uint8_t* out = own ? mask + static_cast<int64_t>(y) * maskBytesPerLine : scratch;
    if (!own) std::memset(scratch, Byte(fill), static_cast<size_t>(width));
    const uint8_t* line = src + static_cast<int64_t>(y) * bytesPerLine;
    for (int32_t x = 0; x < areaWidth; ++x) {
      if (out[x] == rejected) continue;
      const uint8_t* px = line + static_cast<int64_t>(x) * channels;
      const int32_t r = px[pr], g = px[pg], b = px[pb];
      bool drop = false;
      // Modes 4, 5 and 6 keep a pixel only if red, green or blue respectively differs from both
      // other channels by more than t. The direction does not matter: with t = 20, mode 4 keeps
      // (200, 100, 50) and also (0, 100, 100). Mode 7 drops near-grays, mode 8 near-blacks.
      switch (mode) {
        case 4:
          drop = std::abs(r - g) <= t || std::abs(r - b) <= t;
          break;
        case 5:
          drop = std::abs(g - b) <= t || std::abs(g - r) <= t;
          break;
        case 6:
          drop = std::abs(b - r) <= t || std::abs(b - g) <= t;
          break;
        case 7:
          drop = std::abs(r - g) <= t && std::abs(g - b) <= t && std::abs(b - r) <= t;
          break;
        default:
          drop = r <= t && g <= t && b <= t;
          break;
      }
      if (drop) out[x] = rejected;
    }
  }
  SysFreeMemory(scratch);
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

// Copies up to maxCount detected colours to out in order of falling region share. The input counts
// from position 1, the output from 0, and the input list is not changed.
int32_t bgpSetColor(int32_t detectedCount, int32_t* outCount, int32_t maxCount,
                    const BgpColorRecord* detected, BgpColorRecord* out) {
  BGP_IN(kBgpLogStep);
  if (!detected || !outCount || !out) {
    if (outCount) *outCount = 0;
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogStep, kBgpBadArgument);
  }
  if (maxCount <= 0 || detectedCount <= 0) {
    *outCount = 0;
    BGP_RETURN(kBgpLogStep, kBgpDone);
  }
  // The detector's list holds at most 17 records (positions 1 to 17).
  constexpr int32_t kMaxRecords = 17;
  const int32_t n = std::min(detectedCount, kMaxRecords);
  bool available[kMaxRecords + 1] = {};
  for (int32_t i = 1; i <= n; ++i) available[i] = true;
  int32_t written = 0;
  while (written < maxCount && written < n) {
    // Starting at -1 lets a share of 0 be chosen but skips negative ones. The strict comparison
    // gives equal shares to the lower position: shares 30, 50, 50 with maxCount 2 yield records 2
    // and 3.
    int32_t best = -1, at = 0;
    for (int32_t i = 1; i <= n; ++i)
      if (available[i] && detected[i].lRegionSizeRatio > best) {
        best = detected[i].lRegionSizeRatio;
        at = i;
      }
    if (at == 0) break;
    BgpColorRecord& copy = out[written++];
    std::memcpy(&copy, &detected[at], sizeof copy);
    int32_t rgb[3];
    // The copy's RGB is derived anew from its own LCC and clamped, so a colour that had taken over
    // the RGB of its group shows its own colour in the output.
    bgpLCCToRGB32(copy.LCC, rgb);
    for (int c = 0; c < 3; ++c) copy.RGB[c] = std::min(255, std::max(0, rgb[c]));
    available[at] = false;
  }
  *outCount = written;
  BGP_RETURN(kBgpLogStep, kBgpDone);
}

// Carries colour labels into a region mask of another resolution by nearest position. Pixels of
// roi that are 0 stay 0, and a label of 0 leaves the roi value as it was.
int32_t bgpMarkROIColor(int32_t colorCount, const uint8_t* label, int32_t labelWidth, int32_t labelHeight,
                        int32_t labelBytesPerLine, int32_t labelResolution, uint8_t* roi, int32_t roiWidth,
                        int32_t roiHeight, int32_t roiBytesPerLine, int32_t roiResolution) {
  BGP_IN(kBgpLogDetector);
  // Having no colours counts as success and is decided before the pointers are checked.
  if (colorCount < 1) BGP_RETURN(kBgpLogDetector, kBgpDone);
  if (!label || !roi || labelHeight < 1 || labelWidth < 1 || labelResolution < 1 || labelBytesPerLine < 1 ||
      roiHeight < 1 || roiWidth < 1 || roiResolution < 1 || roiBytesPerLine < 1) {
    BGP_WRONG_PARAMETERS();
    BGP_RETURN(kBgpLogDetector, kBgpBadArgument);
  }
  const int64_t entries = int64_t{roiWidth} + roiHeight + 4 * kBgpTableBorder;
  auto* table = static_cast<int32_t*>(BGP_WORK_BLOCK(entries * 4));
  if (!table) BGP_RETURN(kBgpLogDetector, kBgpNoMemory);
  std::memset(table, 0, static_cast<size_t>(entries) * 4);
  int32_t* columns = table + kBgpTableBorder;
  int32_t* rows = columns + roiWidth + 2 * kBgpTableBorder;
  int32_t result = bgpGetPosition(columns, roiResolution, labelResolution, roiWidth, labelWidth,
                                  kBgpTableBorder, kBgpPositionShift);
  if (result >= 1)
    result = bgpGetPosition(rows, roiResolution, labelResolution, roiHeight, labelHeight, kBgpTableBorder,
                            kBgpPositionShift);
  if (result >= 1) {
    for (int32_t y = 0; y < roiHeight; ++y) {
      uint8_t* out = roi + static_cast<int64_t>(y) * roiBytesPerLine;
      const uint8_t* labels = label + static_cast<int64_t>(rows[y]) * labelBytesPerLine;
      for (int32_t x = 0; x < roiWidth; ++x)
        if (out[x] != 0 && labels[columns[x]] != 0) out[x] = labels[columns[x]];
    }
  }
  SysFreeMemory(table);
  BGP_RETURN(kBgpLogDetector, result);
}

// ---- The colour list of the background processing ----

namespace {

// Also the highest class number the sum table can hold; records and classes both count from 1.
constexpr int32_t kBgpMaxRecords = 16;
// L below 64 makes a record dark for the merging rules. The brightness step uses its own limits,
// above 168 and below 80, so the L values in between are left alone.
constexpr int32_t kBgpDarkL = 64;
constexpr int32_t kBgpBrightAbove = 168;
constexpr int32_t kBgpDarkBelow = 80;
constexpr uint8_t kBgpNoRegion = 255;

// Whether a class names a slot of the class table.
inline bool ClassInTable(int32_t c) { return c >= 1 && c <= kBgpMaxRecords; }

// Whether a record of class c among records 1 to n has L of 64 or more (skipping slot except).
bool ClassHasLight(const BgpColorRecord* list, int32_t n, int32_t c, int32_t except) {
  // Passing 0 for except skips nothing, because records start at 1.
  for (int32_t j = 1; j <= n; ++j)
    if (j != except && list[j].lColorIndex == c && list[j].LCC[0] >= kBgpDarkL) return true;
  return false;
}

// v x 1.05 and v x 0.95 truncated, as the exact products of the doubles nearest those factors.
inline int32_t Brighter(int32_t v) { return std::min(255, v < 0 ? 0 : 21 * v / 20); }
// The subtraction of 1 makes exact multiples of 20 fall one lower, as the double nearest 0.95 lies
// just below it: 100 gives 1899 / 20 = 94, not 95. Brighter turns 100 into 105 and stops at 255.
inline int32_t Darker(int32_t v) { return v < 1 ? 0 : (19 * v - 1) / 20; }

}  // namespace

// Reduces and recolours the detected colour list and keeps the label mask in step. The order
// matters: dark records go first, then class sums pick the dominant class, then brightness and
// sensitivity are adjusted, and last the mode decides which records stay and which take the fill
// colour.
int32_t bgpSetPaddingColor(int32_t mode, int32_t removeAll, int32_t darkMerge, int32_t brightness,
                           int32_t padWithBG, const int32_t* fill, int32_t* count, BgpColorRecord* list,
                           int32_t* sensitivity, uint8_t* mask, int32_t width, int32_t height,
                           int32_t bytesPerLine, int32_t maxClasses, const int32_t* areas,
                           const int32_t* steps) {
  BGP_IN(kBgpLogStep);
  int32_t n = count ? *count : 0;
  int32_t S = sensitivity ? *sensitivity : 0;
  int32_t result = kBgpDone;
  // Returns past this point go through here, so the caller's count and sensitivity are stored even
  // on failure and reflect records already removed.
  const auto finish = [&](int32_t code) {
    if (count) *count = n;
    if (sensitivity) *sensitivity = S;
    return BgpLogOut(kBgpLogStep, __FILE_NAME__, __LINE__, "bgpSetPaddingColor", code);
  };
  if (!fill || !count || !list || width < 1 || !mask || bytesPerLine < 1 || height < 1 ||
      n > kBgpMaxRecords) {
    BGP_WRONG_PARAMETERS();
    return finish(kBgpBadArgument);
  }
  if (n <= 0) return finish(kBgpDone);
  const auto relabel = [&](int32_t from, int32_t to) {
    const int32_t code = bgpMaskFillValue(mask, mask, width, height, bytesPerLine, bytesPerLine, from, to);
    if (code < 1)
      BGP_LOG(kBgpLogError, "[%s:%d] %s Error!! bgpMaskFillValue() failed!!\n", __FILE_NAME__, __LINE__,
              "bgpSetPaddingColor");
    return code;
  };

  // Dark regions without a lighter region of their class.
  if (mode == 1 && darkMerge) {
    // i stays put after a removal, because the next record has moved into its place. A record of L
    // 40 in class 3 is kept when another class 3 record has L 120, and dropped when none reaches
    // 64.
    for (int32_t i = 1; i <= n;) {
      if (list[i].LCC[0] >= kBgpDarkL || ClassHasLight(list, n, list[i].lColorIndex, i)) {
        ++i;
        continue;
      }
      // The mask must be relabelled before the list closes up, as the record holding the label is
      // overwritten by the shift.
      const int32_t code = relabel(list[i].lIndex, kBgpNoRegion);
      if (code < 1) return finish(code);
      for (int32_t j = i; j < n; ++j) list[j] = list[j + 1];
      --n;
    }
  }

  // Class sums and the dominant class.
  int32_t sums[kBgpMaxRecords + 1] = {};
  for (int32_t i = 1; i <= n; ++i)
    if (ClassInTable(list[i].lColorIndex)) sums[list[i].lColorIndex] += list[i].lRegionSizeRatio;
  int32_t dominant = 0, best = 0;
  for (int32_t c = 1; c <= kBgpMaxRecords; ++c) {
    // Mode 2 considers only classes with a light record, and only with darkMerge set; otherwise
    // dominant stays 0. On equal sums the lower class number wins because of the strict
    // comparison.
    const bool eligible = mode != 2 || (darkMerge && ClassHasLight(list, n, c, 0));
    if (eligible && sums[c] > best) {
      dominant = c;
      best = sums[c];
    }
  }

  // Remove-all: one paint colour for every record.
  if (mode == 1 && removeAll) {
    const int32_t* paint = fill;
    // With padWithBG the paint colour comes from the first record of the dominant class; if there
    // is none, the fill colour remains. This path leaves labels, record count and sensitivity
    // unchanged.
    for (int32_t i = 1; padWithBG && i <= n; ++i)
      if (list[i].lColorIndex == dominant) {
        paint = list[i].RGB;
        break;
      }
    const int32_t rgb[3] = {paint[0], paint[1], paint[2]};
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t c = 0; c < 3; ++c) list[i].RGB[c] = rgb[c];
    return finish(result);
  }

  if (brightness) {
    for (int32_t i = 1; i <= n; ++i) {
      BgpColorRecord& r = list[i];
      // Records with a negative share are passed over and keep their colour.
      if (r.lRegionSizeRatio < 0) continue;
      for (int32_t c = 0; c < 3; ++c) {
        // The decision uses LCC, which is not altered here, so the three channels get the same
        // treatment. With L 200, (240, 200, 160) becomes (252, 210, 168); with L 70, (60, 70, 80)
        // becomes (56, 66, 75).
        if (r.LCC[0] > kBgpBrightAbove) r.RGB[c] = Brighter(r.RGB[c]);
        if (r.LCC[0] < kBgpDarkBelow) r.RGB[c] = Darker(r.RGB[c]);
      }
    }
  }

  // The sensitivity: one class (or up to maxClasses) covering most of the foreground lowers it.
  if (sensitivity && areas && steps) {
    int32_t classes = 0, total = 0;
    for (int32_t c = 1; c <= n; ++c)
      if (sums[c] > 0) {
        ++classes;
        total += sums[c];
      }
    if (classes <= maxClasses) {
      // The first limit exceeded decides, so areas should fall from first to last. With limits 80,
      // 60 and 40 and a total of 65, the second step is added; the sign of the step sets the
      // direction, and a total of 40 or less changes nothing.
      if (total > areas[0])
        S += steps[0];
      else if (total > areas[1])
        S += steps[1];
      else if (total > areas[2])
        S += steps[2];
    }
  }

  if (mode == 1) {
    // Labels grow with the slot, so every new label lies below the old label of any later record.
    int32_t m = 1;
    for (int32_t i = 1; i <= n; ++i) {
      // Regions of other classes become 255 in the mask and their records are not carried over.
      if (list[i].lColorIndex != dominant) {
        result = relabel(list[i].lIndex, kBgpNoRegion);
        if (result < 1) return finish(result);
        continue;
      }
      // A copy is edited and then stored at m, which is at most i, so writing it cannot overwrite
      // a record still to be read.
      BgpColorRecord kept = list[i];
      result = relabel(kept.lIndex, m);
      if (result < 1) return finish(result);
      kept.lColorIndex = 1;
      kept.lIndex = m;
      for (int32_t c = 0; c < 3; ++c) kept.RGB[c] = fill[c];
      list[m++] = kept;
    }
    // m is one past the last kept record. Entries beyond the new count keep their old contents.
    n = m - 1;
  } else if (mode == 2) {
    // Mode 2 removes nothing and leaves the mask alone; the dominant class takes the fill colour,
    // which replaces a brightness change made above.
    for (int32_t i = 1; i <= n; ++i)
      if (list[i].lColorIndex == dominant)
        for (int32_t c = 0; c < 3; ++c) list[i].RGB[c] = fill[c];
  }
  return finish(result);
}
