// Automatic colour detection: dominant colour, thresholds, the weighted scan and the output of a
// page without colour.
#include "AutoColor.h"

#include <algorithm>
#include <cstring>

#include "AdvColorDrop.h"
#include "BPstatistics.h"
#include "Interface.h"
#include "PixtrelExports.h"
#include "Public.h"
#include "lThreshold.h"

namespace {

// A record field by value (packed fields cannot bind to references), negatives as 0.
int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }

constexpr uint32_t kAcLog = 1;
// The HSV rule does not fold hue 360 to 0 and lets percentages reach 100, so each histogram needs
// one bin more than its top value.
constexpr int32_t kHueBins = 361, kPercentBins = 101;
constexpr int32_t kProductColorThreshold = 8;
constexpr int32_t kMaxColorThreshold = 117;
constexpr uint16_t kAdaptiveBit = 0x4000;
constexpr int32_t kBrightNeighbour = 71;

// Reads the bins on both sides of i, so i must lie between 1 and the last index minus 1. The first
// operand is widened because three 32-bit counts could overflow.
uint64_t Smoothed(const uint32_t* hist, int32_t i) { return uint64_t(hist[i - 1]) + hist[i] + hist[i + 1]; }

// The first bin in [first, last] with the largest sum of the bin and its two neighbours.
int32_t SmoothedPeak(const uint32_t* hist, int32_t first, int32_t last, uint64_t* pMax = nullptr) {
  int32_t best = first;
  uint64_t bestCount = Smoothed(hist, first);
  for (int32_t i = first + 1; i <= last; ++i) {
    const uint64_t c = Smoothed(hist, i);
    // Strictly greater, so the lowest bin wins a tie. On an all-gray page bin 1 collects the
    // pixels of bin 0 as its neighbour, and both the hue and the saturation peak come out as 1.
    if (c > bestCount) {
      best = i;
      bestCount = c;
    }
  }
  if (pMax) *pMax = bestCount;
  return best;
}

}  // namespace

// The first pass fills records and histograms; the second needs the finished hue and saturation
// peaks to look for a value. Pixels are read back to back without regard to InImage.BytesPerLine,
// so row padding would shift the colours.
void acColorStatistics(const uint8_t* src, AcRecord* records, const NIDATA* pNi, int32_t* pHue, int32_t* pSat,
                       int32_t* pVal, int32_t step) {
  uint32_t hueHist[kHueBins] = {}, satHist[kPercentBins] = {}, valHist[kPercentBins] = {};
  const size_t n = static_cast<size_t>(NonNegative(pNi->InImage.Pixel)) * NonNegative(pNi->InImage.Line);
  for (size_t i = 0; i < n; ++i, src += step) {
    const DropHsv h = DropPixelHsv(src[0], src[1], src[2]);
    records[i] = {static_cast<uint16_t>(h.H), static_cast<uint16_t>(h.S), static_cast<uint16_t>(h.V)};
    ++hueHist[h.H];
    ++satHist[h.S];
    ++valHist[h.V];
  }
  const int32_t hue = SmoothedPeak(hueHist, 1, 358);
  const int32_t sat = SmoothedPeak(satHist, 1, 98);
  *pHue = hue;
  *pSat = sat;
  if (sat <= 5) {
    *pVal = 1;
    return;
  }
  // The value of the first run of more than three bright pixels of the dominant hue and
  // saturation, moved to the fullest value bin near it.
  int32_t value = 1, run = 0;
  for (size_t i = 0; i < n; ++i) {
    const AcRecord& r = records[i];
    if (r.H != hue || r.S != sat) {
      run = 0;
      continue;
    }
    // A dark pixel of the dominant colour neither lengthens nor ends the run; only another hue or
    // saturation resets it.
    if (r.V <= 20) continue;
    value = r.V;
    if (++run > 3) {
      int32_t candidate = value;
      // value is above 20 here, so the search starts at bin 11 or higher. Its upper end moves with
      // the candidate: from value 50 it covers 40 to 59, but once bin 55 proves fuller it goes on
      // to 64.
      for (int32_t h = value - 10; h < candidate + 10 && h <= 100; ++h)
        if (valHist[h] > valHist[candidate]) candidate = h;
      *pVal = candidate;
      return;
    }
  }
  // No run was long enough. The value of the last bright matching pixel stands only if its
  // smoothed count equals the highest one; otherwise the histogram peak is taken.
  uint64_t top = 0;
  const int32_t peak = SmoothedPeak(valHist, 1, 98, &top);
  *pVal = (value >= 1 && value <= 98 && Smoothed(valHist, value) == top) ? value : peak;
}

AcThresholds acThresholds(int32_t T, int32_t sat, int32_t val, bool adaptive) {
  if (adaptive && val >= 70 && (sat <= 6 || (val >= 80 && sat <= 9))) adaptive = false;
  const int32_t F = T > 21 ? T - 12 : 10;
  // The bounds open around the dominant colour by half of T. With T = 40, sat = 30 and val = 60
  // the set is t 23, F 28, Vb 80, Sf 15, Sb 50, Vf 40; Sf would be 10 but is held at 15.
  if (adaptive) {
    const int32_t h = T / 2, s = std::max(sat, 15), v = std::max(val, 20);
    return {T > 21 ? T - 17 : 5,        F,
            std::clamp(v + h, 16, 100), std::clamp(s - h, 15, 100),
            std::clamp(s + h, 16, 100), std::clamp(v - h, 15, 100)};
  }
  // The fixed set ignores the saturation and has t = 0, so only the exact dominant hue counts as
  // near. T = 40 gives F 28 and bar 53, with X 23 for val up to 60 and 18 above it.
  const int32_t bar = T < 88 ? T + 13 : 100;
  const int32_t X = val <= 60 ? (T > 26 ? T - 17 : 10) : (T > 31 ? T - 22 : 10);
  return {0, F, bar, X, bar, X};
}

bool acRecordPasses(const AcRecord& r, int32_t hue, const AcThresholds& th, bool centre) {
  const int32_t d = hue - r.H, S = r.S, V = r.V;
  // The second half closes the hue circle: with hue 5 and t = 23 a centre pixel of hue 350 gives d
  // = -345, which is below -337 and so near.
  const bool near = (-th.t <= d && d <= th.t) || (centre && (d <= th.t - 360 || d >= 360 - th.t));
  if (near) return (V > th.Vb && S > th.Sf) || (S > th.Sb && V > th.Vf);
  return (V > th.F && S > th.F) || (V > th.Vb && S > th.Sf);
}

int32_t acColorThreshold(int32_t colorthreshold) {
  if (colorthreshold >= 1 && colorthreshold <= 99) return colorthreshold;
  // T stays 0 if the setting is not written. An argument of 0, or of 100 and more, also ends up
  // here.
  int32_t T = 0;
  GetProductSetting(nullptr, nullptr, kProductColorThreshold, &T);
  return std::min(T, kMaxColorThreshold);
}

uint64_t acNeededArea(int32_t T, uint64_t pixels) {
  // T = 40 asks for 2560, but a page of 8000 pixels needs only 2000. A negative T counts as 0, and
  // a needed area of 0 makes the first scanned row enough.
  return std::min<uint64_t>(static_cast<uint64_t>(T < 0 ? 0 : T) * 64, pixels / 4);
}

AcScan acScanColour(const AcRecord* records, int32_t width, int32_t height, int32_t hue,
                    const AcThresholds& th, uint64_t needed, uint16_t* weights, uint8_t* mark) {
  AcScan scan;
  // The test reaches two rows up and down and one column to each side, so a smaller page has no
  // pixel to examine and is not colour.
  if (width < 3 || height < 5) return scan;
  const ptrdiff_t W = width;
  // Neighbours in the order they are tested: below, two below, above, two above, right, left.
  const ptrdiff_t offsets[6] = {W, 2 * W, -W, -2 * W, 1, -1};
  for (int32_t y = 2; y <= height - 3; ++y) {
    const AcRecord* row = records + y * W;
    for (int32_t x = 1; x <= width - 2; ++x) {
      const AcRecord* p = row + x;
      bool coloured = acRecordPasses(*p, hue, th, true);
      for (int32_t k = 0; coloured && k < 6; ++k) {
        const AcRecord& q = p[offsets[k]];
        // A bright neighbour such as white paper never disqualifies the centre; only a darker one
        // that fails the colour test does.
        coloured = q.V >= kBrightNeighbour || acRecordPasses(q, hue, th, false);
      }
      if (!coloured) {
        weights[x] = 0;
        continue;
      }
      // weights[x - 1] is already this row's value, while weights[x] still holds the row above.
      // Three coloured pixels in a fresh row get 1, 2 and 3 and add 5, as a weight of 1 is not
      // counted; the same three below get 1, 3 and 5 and add 8.
      weights[x] = static_cast<uint16_t>(weights[x - 1] + 1 + weights[x] / 2);
      if (weights[x] < 2) continue;
      scan.total += weights[x];
      if (mark) {
        uint8_t* m = mark + 3 * (y * W + x);
        m[0] = 0;
        m[1] = 255;
        m[2] = 0;
      }
    }
    ++scan.rows;
    // Tested once a row is complete, so total can end above needed.
    if (scan.total >= needed) {
      scan.colour = true;
      break;
    }
  }
  return scan;
}

namespace {

constexpr uint8_t kOutBW = 0x01;
constexpr uint8_t kOutGray = 0x02;

void* AllocZero(uint64_t size) {
  // The allocator takes a 32-bit size; a larger one is refused here instead of being cut short. A
  // size of 0 becomes one byte.
  if (size > UINT32_MAX) return nullptr;
  return AllocMemory(nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), kPXAllocZero);
}

// The output of a page without colour into *ppDst; returns the converter's or coder's result.
int32_t NotColourOutput(const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t* pStatus) {
  NIInImage& in = pNi->InImage;
  NIOutImage& out = pNi->OutImage;
  int32_t result = 0;
  if (out.OutMode & kOutGray) {
    result = GrayQuality(src, ppDst, pNi, nullptr, pStatus);
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
  } else if (out.OutMode & kOutBW) {
    NIOutBW& bw = out.BW;
    if (bw.ThresholdMode == 0) {
      // Rounded down: a row of 1003 pixels gets 125 bytes, and the width reported below is then
      // 1000.
      if (bw.BytesPerLine == 0) bw.BytesPerLine = static_cast<uint16_t>(in.Pixel / 8);
      result = Color2BW(*ppDst, src, in.Line, in.BytesPerLine, bw.BytesPerLine, bw.Threshold,
                        bw.BackgroundColor, bw.ColorFilter);
    } else {
      result = DynamicThreshold(*ppDst, src, pNi, in.Line, pStatus, 0);
    }
    out.ImageWidth = bw.BytesPerLine * 8;
    out.ImageHeight = in.Line;
    // Only a finished page is coded; the coder replaces the caller's buffer.
    if (result == 0 && (bw.Compression == kBPCompressionG4Tiff || bw.Compression == kBPCompressionG4Bare)) {
      const int32_t width = out.ImageWidth, height = out.ImageHeight;
      result = SaveBWToG4Tiff(*ppDst, &width, &height, bw.BytesPerLine, in.XRes, in.YRes, pNi, ppDst);
    }
  }
  *pStatus = result == 0 ? SS_NOTCOLOR : SS_CONVERTFAILED;
  return result;
}

}  // namespace

int32_t AutoColor(const uint8_t* src, uint8_t** ppDst, NIDATA* pNi, int32_t colorthreshold,
                  int32_t* pStatus) {
  int32_t localStatus = 0;
  if (!pStatus) pStatus = &localStatus;
  NIInImage& in = pNi->InImage;
  NIOutImage& out = pNi->OutImage;
  LogMessage(kAcLog, "", "", "%d:[%s:%d] AutoColor In - colorthreshold=%d, pNi->OutImage.OutMode=%X\n", 0,
             __FILE_NAME__, __LINE__, colorthreshold, out.OutMode);
  DumpDebugImage(0, src, in.Pixel, in.Line, in.BytesPerLine, 4, in.XRes, in.YRes, "autocolor_in.tif");
  const int32_t T = acColorThreshold(colorthreshold);
  const uint64_t pixels =
      static_cast<uint64_t>(NonNegative(in.Pixel)) * static_cast<uint64_t>(NonNegative(in.Line));
  const uint64_t needed = acNeededArea(T, pixels);

  auto* weights = static_cast<uint16_t*>(AllocZero(2 * static_cast<uint64_t>(NonNegative(in.Pixel))));
  // The mark copy is made only while debugging is on.
  const uint64_t pageBytes =
      static_cast<uint64_t>(NonNegative(in.Line)) * static_cast<uint64_t>(NonNegative(in.BytesPerLine));
  // Without debugging a null mark is normal, which is why the check below looks at nDebugLevel
  // too.
  auto* mark = nDebugLevel != 0 ? static_cast<uint8_t*>(AllocZero(pageBytes)) : nullptr;
  auto* records = static_cast<AcRecord*>(AllocZero(pixels * sizeof(AcRecord)));
  if (!weights || (nDebugLevel != 0 && !mark) || !records) {
    FreeMemory(weights);
    FreeMemory(mark);
    FreeMemory(records);
    *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  int32_t hue = 0, sat = 0, val = 0;
  acColorStatistics(src, records, pNi, &hue, &sat, &val, 3);
  const AcThresholds th = acThresholds(T, sat, val, (out.OutMode & kAdaptiveBit) != 0);
  if (mark && pageBytes) memcpy(mark, src, pageBytes);
  const AcScan scan = acScanColour(records, in.Pixel, in.Line, hue, th, needed, weights, mark);
  // Both are finished with once the scan is done, so they are released before the conversion
  // allocates anything of its own.
  FreeMemory(weights);
  FreeMemory(records);
  if (scan.colour) {
    *pStatus = SS_COLOR;
    out.ImageWidth = in.Pixel;
    out.ImageHeight = in.Line;
    if (mark)
      DumpDebugImage(0, mark, in.Pixel, in.Line, in.BytesPerLine, 4, in.XRes, in.YRes, "autocolor_out.tif");
    FreeMemory(mark);
    LogMessage(kAcLog, "", "", "%d:[%s:%d] AutoColor out - Color\n", 0, __FILE_NAME__, __LINE__);
    return 0;
  }
  FreeMemory(mark);
  *pStatus = SS_NOTCOLOR;
  // Without an output buffer the caller gets only the verdict.
  if (!ppDst || !*ppDst) return 0;
  const int32_t result = NotColourOutput(src, ppDst, pNi, pStatus);
  LogMessage(kAcLog, "", "", "%d:[%s:%d] AutoColor out - BW\n", 0, __FILE_NAME__, __LINE__);
  return result;
}
