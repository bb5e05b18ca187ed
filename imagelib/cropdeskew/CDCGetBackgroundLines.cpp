// The per-column background lines: the profile of a line-pair background, its second profile
// measured in the rows above a document, and the compensation line of an ordinary background.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CDCGetBackground.h"

namespace {

// Adding a half and truncating rounds to nearest only for values from zero up, so callers pass
// resolutions and widths already checked as positive.
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// The profile luminance of every pixel of a row into out (width values).
void RowLuminance(const uint8_t* row, const CdcPixelFormat& f, int32_t width, int32_t* out) {
  if (f.gray) {
    for (int32_t x = 0; x < width; ++x) out[x] = row[x];
    return;
  }
  // The weights add up to 256, so a neutral pixel keeps its value: 200 in all three channels gives
  // (51200 + 128) >> 8 = 200.
  for (int32_t x = 0; x < width; ++x, row += f.bytes)
    out[x] = CdcProfileLuminance(row[f.r], row[f.g], row[f.b]);
}

// Adds the profile luminance of the pixels of columns [x0, x1) of every row to sums[x].
void AddColumnLuminance(const uint8_t* page, const CdcPixelFormat& f, int32_t lines, int32_t bytesPerLine,
                        int32_t x0, int32_t x1, int32_t* sums) {
  // Adds to sums without clearing it and indexes it by page column, not from x0, so callers hand
  // over a cleared full-width array.
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* row = page + static_cast<size_t>(y) * bytesPerLine;
    if (f.gray) {
      for (int32_t x = x0; x < x1; ++x) sums[x] += row[x];
    } else {
      for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * f.bytes;
        sums[x] += CdcProfileLuminance(p[f.r], p[f.g], p[f.b]);
      }
    }
  }
}

// The state of the scan for a background that differs from the stored profile.
struct SecondBackgroundScan {
  // found counts the rows from start through the lower row of the last pair and is negative while
  // start still lies ahead. window sums the last B row counts until the scan starts.
  int32_t found = 0, start = 0, window = 0;
  bool started = false;
  bool measure = false;  // the scan ended with enough rows to measure
};

}  // namespace

int32_t cdcBackgroundFormat(const char* fn, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                            CdcPixelFormat* f) {
  // fn is the caller's name, so the log shows which step refused the image. f is filled on refusal
  // too and never stays uninitialised.
  if (bitsPerChannel != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || channelSeq < 0 ||
      channelSeq > 5) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Unsopported mode.\n", CDC_WHERE(fn));
    *f = {nChannels, 0, 0, 0, true};
    return kCdcUnsupported;
  }
  return cdcGetPixelFormat(nChannels, channelSeq, f);
}

int32_t cdcGetLinePairsBackground(int32_t* pProfile, int32_t width, const uint8_t* image,
                                  int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                                  int32_t lines, int32_t bytesPerLine, int32_t YResolution, int32_t firstRow,
                                  int32_t mostRows) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  CdcPixelFormat f;
  const int32_t format = cdcBackgroundFormat(__func__, bitsPerChannel, nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  if (width < 1 || !pProfile || !image || lines < 1 || YResolution < 50 || firstRow < 0 ||
      bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  // Summed in 64 bits so that firstRow + mostRows cannot overflow. With 100 lines, firstRow 80 and
  // mostRows 60, end is 100 and n is 20; a firstRow at or past the last line gives n <= 0, refused
  // below.
  const int64_t end = std::min<int64_t>(lines, int64_t{firstRow} + (mostRows > 0 ? mostRows : 0));
  const int64_t n = end - firstRow;
  if (n < Round(YResolution * 0.04) || n < 1) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No background.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcNoBackground);
  }
  AddColumnLuminance(image + static_cast<size_t>(firstRow) * bytesPerLine, f, static_cast<int32_t>(n),
                     bytesPerLine, 0, width, pProfile);
  const int32_t rows = static_cast<int32_t>(n);
  for (int32_t i = 0; i < width; ++i) {
    // Half the row count is added to round to nearest: a sum of 250 over 12 rows gives 256 / 12 =
    // 21.
    const int32_t mean = (pProfile[i] + rows / 2) / rows;
    pProfile[i] = mean < 0 ? 0 : mean > 255 ? 255 : mean;
  }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcGetBgCompensatedLine(int32_t* pLine, int32_t width, const uint8_t* page, int32_t bitsPerChannel,
                                int32_t nChannels, int32_t channelSeq, int32_t lines, int32_t bytesPerLine,
                                int32_t XResolution, int32_t YResolution, int32_t backgroundVal) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  CdcPixelFormat f;
  const int32_t format = cdcBackgroundFormat(__func__, bitsPerChannel, nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  if (width < 1 || !pLine || !page || lines < 1 || XResolution < 50 || YResolution < 50 ||
      bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  memset(pLine, 0, static_cast<size_t>(width) * sizeof(int32_t));
  // The bands: the left L columns, the right ones from S, the centre [P, Q).
  int32_t L = Round(XResolution * 0.7), S = width - L;
  // On a page too narrow for both outer bands they meet at the middle; the centre band is then
  // empty and both ramps are skipped.
  if (L >= S) L = S = width / 2;
  const int32_t c = Round(XResolution * 0.5);
  // At 300 dpi and width 2550, L is 210, S is 2340 and the centre runs from 1200 to 1350. Clamping
  // to L and S keeps the bands disjoint; an overlap would add sums onto finished differences.
  const int32_t P = std::max(width / 2 - c / 2, L), Q = std::min(S, width / 2 - c / 2 + c);
  const int32_t bands[3][2] = {{0, L}, {P, Q}, {S, width}};
  for (const auto& band : bands) {
    AddColumnLuminance(page, f, lines, bytesPerLine, band[0], band[1], pLine);
    for (int32_t x = band[0]; x < band[1]; ++x) {
      const int32_t mean = (pLine[x] + lines / 2) / lines;
      // The result is an offset: for a backgroundVal of 200, a column mean of 190 gives 10 and one
      // of 205 gives -5.
      pLine[x] = backgroundVal - (mean < 255 ? mean : 255);
    }
  }
  // The ramps: the outer bands' 63 innermost columns fade towards the middle.
  if (L < P)
    for (int32_t k = 1; k < 64; ++k)
      if (L - k >= 0) pLine[L - k] = (k * pLine[L - k]) >> 6;
  // Column S keeps 1/64 of its value and S + 62 keeps 63/64, mirroring the left side. The bound
  // matters at low resolution: at 50 dpi a band has 35 columns, so the ramp ends at the page edge
  // with 35/64.
  if (Q < S)
    for (int32_t k = 1; k < 64; ++k)
      if (S + k - 1 < width) pLine[S + k - 1] = (k * pLine[S + k - 1]) >> 6;
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

// Walks down the page in row pairs. It first waits until enough steady pixels differ from the
// stored profile, then counts rows until there are enough or the document arrives, and has
// cdcGetLinePairsBackground average them.
int32_t cdcCompensateLinePairsBg(const int32_t* pProfile, int32_t* pProfile2, const uint8_t* page,
                                 int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t width,
                                 int32_t lines, int32_t bytesPerLine, int32_t XResolution,
                                 int32_t YResolution, int32_t mostRows, int32_t thr) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!pProfile || !pProfile2 || lines < mostRows) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No background.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcNoBackground);
  }
  if (!page || (nChannels != 1 && nChannels != 3 && nChannels != 4) || width < 1 || bitsPerChannel != 8 ||
      XResolution < 50 || YResolution < 50 || lines < 1 ||
      bytesPerLine < static_cast<int64_t>(nChannels) * width) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  CdcPixelFormat f;
  const int32_t format = cdcGetPixelFormat(nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  // Copied before anything else can fail, so running out of memory or finding no second background
  // still leaves a usable profile.
  memcpy(pProfile2, pProfile, static_cast<size_t>(width) * sizeof(int32_t));
  const int32_t B = static_cast<int32_t>(YResolution * 0.2), C = Round(XResolution * 0.4);
  const int32_t W = Round(width * 0.1), G = Round(YResolution * 0.2), Gmin = Round(YResolution * 0.14);
  const int32_t D = Round(YResolution * 0.06);
  // Change counters per column, B zero row counts, then a row count per row, and two rows of
  // luminance.
  const uint64_t entries =
      uint64_t{3} * static_cast<uint32_t>(width) + static_cast<uint32_t>(lines) + 4ull * B;
  auto* pnLineMem = static_cast<int32_t*>(cdcAllocMemory(nullptr, entries * sizeof(int32_t)));
  if (!pnLineMem) {
    CDC_MEMORY_ERROR(entries * sizeof(int32_t));
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  // The B zero counts ahead of rowCount let the window below read rowCount[M - B] from the first
  // row on.
  memset(pnLineMem, 0, entries * sizeof(int32_t));
  int32_t* changes = pnLineMem;
  int32_t* rowCount = pnLineMem + width + B;
  int32_t* lum = rowCount + lines + 3 * B;
  int32_t* lumBelow = lum + width;
  SecondBackgroundScan scan;
  int32_t changed = 0;
  RowLuminance(page, f, width, lum);
  for (int32_t M = 0; M + 1 < lines; ++M) {
    RowLuminance(page + static_cast<size_t>(M + 1) * bytesPerLine, f, width, lumBelow);
    for (int32_t i = 0; i < width; ++i) {
      // A column that has changed three times is ignored from then on, while changed counts it
      // once, at its first change.
      if (changes[i] >= 3) continue;
      const int32_t u = lum[i];
      if (abs(lumBelow[i] - u) < thr) {
        if (abs(pProfile[i] - u) >= thr) ++rowCount[M];  // steady, but not the stored background
      } else if (changes[i]++ == 0) {
        ++changed;
      }
    }
    int32_t* swap = lum;
    lum = lumBelow, lumBelow = swap;
    // Changes add up over all rows so far; at 300 dpi 120 changed columns end the scan. Leaving
    // before found grows keeps row M + 1, where the limit was reached, out of the measurement.
    if (changed >= C) {  // the document has arrived
      scan.measure = scan.found >= Gmin;
      break;
    }
    if (scan.started) {
      ++scan.found;
    } else {
      scan.window += rowCount[M] - rowCount[M - B];
      if (scan.window < W) continue;
      // found is M + 2 - start in both cases. A colour page skips D rows first: at 300 dpi a
      // trigger at M = 100 gives start 118 and found -16, and found reaches G = 60 at M = 176,
      // covering rows 118 to 177.
      scan.found = f.gray ? 2 : 2 - D;
      scan.start = f.gray ? M : M + D;
    }
    if (scan.found >= G) {
      scan.measure = true;
      break;
    }
    scan.started = true;
    scan.measure = true;  // the rows may run out while started
  }
  CDC_FREE(pnLineMem, "pnLineMem");
  int32_t result = kCdcDone;
  // On a colour page the rows can run out before start is reached, leaving found at zero or below
  // with measure set.
  if (scan.measure && scan.found > 0) {
    memset(pProfile2, 0, static_cast<size_t>(width) * sizeof(int32_t));
    result = cdcGetLinePairsBackground(pProfile2, width, page, bitsPerChannel, nChannels, channelSeq, lines,
                                       bytesPerLine, YResolution, scan.start, std::min(mostRows, scan.found));
    // The buffer was cleared for summing, so a failed measurement, such as too few rows, must
    // restore the first profile; the failure code is still returned.
    if (result != kCdcDone) memcpy(pProfile2, pProfile, static_cast<size_t>(width) * sizeof(int32_t));
  }
  CDC_RETURN(kCdcLogValue, result);
}
