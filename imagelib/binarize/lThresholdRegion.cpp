// The second dynamic threshold's region pass: the channel a colour page is read from, the gray
// working image with its margins and the thumbnail of block means (scale 1 and the builders of
// scales 2, 3 and 4), and the content histogram whose levels the rest of the page uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lThresholdNelax.h"

namespace {

constexpr uint8_t kModeRgb = 0x04, kModeXrgb = 0x10;
// Sampling of the channel histograms: every fourth row, every second pixel.
constexpr int32_t kSampleRowStep = 4, kSamplePixelStep = 2;
// A channel with more accepted peaks than this has no clear colour: the luma is read.
constexpr int32_t kMaxChannelPeaks = 2;
// A peak counts as a channel's dominant one when its valley lies this far beyond it.
constexpr int32_t kDominantWidth = 16;
// Two channels agree when their peaks lie this close; a channel stands out by more than this.
constexpr int32_t kCloseLevels = 15, kStandsOut = 20;
// What choosing a channel adds to the sensitivity.
constexpr int32_t kChannelSensitivity = 5;
// The band of levels around the background that the content histogram leaves out at row ends.
constexpr int32_t kBandHalf = 10;

// How the pixels of a row are read: gray, or colour pixels of `bytes` bytes whose colour starts
// `first` bytes in.
struct PixelFormat {
  bool gray;
  int32_t bytes, first;
};
PixelFormat FormatOf(const NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  if (in.BitsPerPixel != 24 && in.BitsPerPixel != 32) return {true, 1, 0};
  const int32_t bytes = in.BitsPerPixel / 8;
  return {false, bytes, (bytes == 4 && (in.ScanMode & kModeXrgb)) ? 1 : 0};
}

// One source row as gray values: the byte itself, a channel (c 1 to 3) or the 3:6:1 luma (c 0).
void GrayValues(const uint8_t* src, uint8_t* dst, int32_t W, const PixelFormat& f, int32_t c) {
  if (f.gray) {
    memcpy(dst, src, static_cast<size_t>(W));
    return;
  }
  const uint8_t* p = src + f.first;
  if (c == 0) {
    for (int32_t x = 0; x < W; ++x, p += f.bytes)
      dst[x] = static_cast<uint8_t>((3u * p[0] + 6u * p[1] + p[2]) / 10u);
  } else {
    for (int32_t x = 0; x < W; ++x, p += f.bytes) dst[x] = p[c - 1];
  }
}

// The margins of a row of W values at row[m]: m copies of the first and of the last value.
void FillMargins(uint8_t* row, int32_t W, int32_t m) {
  if (W <= 0) return;
  memset(row, row[m], static_cast<size_t>(m));
  memset(row + m + W, row[m + W - 1], static_cast<size_t>(m));
}

// The builders' one loop: s rows at a time into pBuffer, then their block means into one
// thumbnail row; the leftover rows reach pBuffer only.
template <int32_t Scale>
void BuildGray(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
               int32_t m, const NIDATA* pNi, int32_t c) {
  const PixelFormat f = FormatOf(pNi);
  const ptrdiff_t srcStride = pNi->InImage.BytesPerLine, stride = static_cast<ptrdiff_t>(W) + 2 * m;
  const int32_t n = W / Scale;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = row + y * stride;
    GrayValues(src + y * srcStride, r + m, W, f, c);
    FillMargins(r, W, m);
    if (y % Scale != Scale - 1) continue;
    const uint8_t* top = r - (Scale - 1) * stride + m;
    uint8_t* cells = thumbRow + static_cast<ptrdiff_t>(y / Scale) * tw;
    for (int32_t j = 0; j < n; ++j) {
      uint32_t sum = 0;
      for (int32_t dy = 0; dy < Scale; ++dy)
        for (int32_t dx = 0; dx < Scale; ++dx) sum += top[dy * stride + j * Scale + dx];
      cells[m + j] = static_cast<uint8_t>(Scale == 3 ? sum / 9u : sum >> (Scale == 2 ? 2 : 4));
    }
    FillMargins(cells, n, m);
  }
}

int64_t ClampBox(int64_t v, int64_t hi) { return std::min(std::max<int64_t>(v, 0), hi); }

// The dominant peak of a channel: the last peak in order, from the first, whose valley lies at
// least 16 levels beyond it and that is not below the one before.
int32_t DominantPeak(const int32_t* P, const int32_t* V, int32_t peaks) {
  int32_t D = P[0];
  for (int32_t k = 0; k < peaks; ++k)
    if (P[k] >= D && V[k] - P[k] >= kDominantWidth) D = P[k];
  return D;
}

bool Close(int32_t a, int32_t b) { return abs(a - b) <= kCloseLevels; }

}  // namespace

int32_t lthChannelChoice(const uint8_t* src, const NIDATA* pNi, int32_t W, int32_t H, const int32_t* box,
                         int32_t* V) {
  const uint8_t filter = pNi->OutImage.BW.ColorFilter;
  if (filter != 0) return std::min<int32_t>(filter, 3);
  const PixelFormat f = FormatOf(pNi);
  if (f.gray) return 0;
  const int64_t x0 = ClampBox(box[0], W), y0 = ClampBox(box[1], H);
  const int64_t x1 = ClampBox(box[2], W), y1 = ClampBox(box[3], H);
  uint32_t hist[3][kLthPeakBins] = {};
  for (int64_t y = y0; y < y1; y += kSampleRowStep) {
    const uint8_t* p = src + y * pNi->InImage.BytesPerLine + f.first + x0 * f.bytes;
    for (int64_t x = x0; x < x1; x += kSamplePixelStep, p += kSamplePixelStep * f.bytes)
      for (int32_t ch = 0; ch < 3; ++ch) ++hist[ch][p[ch]];
  }
  // R, then G, then B through the channel scan; each keeps its own peaks, the valleys go to V.
  int32_t D[3], P0[3], P1[3];
  for (int32_t ch = 0; ch < 3; ++ch) {
    int32_t P[kLthListEntries] = {};
    const int32_t peaks = lthPeakScan(hist[ch], kLthChannelScan, (x1 - x0) / 2, 0, 9, P, V);
    if (peaks > kMaxChannelPeaks) return 0;
    D[ch] = DominantPeak(P, V, peaks);
    P0[ch] = P[0];
    P1[ch] = P[1];
  }
  auto agree = [&](int32_t a, int32_t b) { return Close(P0[a], P0[b]) && Close(P1[a], P1[b]); };
  auto standsOut = [&](int32_t ch, int32_t a, int32_t b) {
    return D[a] + kStandsOut < D[ch] || D[b] + kStandsOut < D[ch];
  };
  int32_t c = 0;
  if (standsOut(0, 1, 2) && agree(1, 2))
    c = 1;
  else if (standsOut(1, 0, 2) && agree(0, 2))
    c = 2;
  else if (standsOut(2, 0, 1) && agree(1, 0))
    c = 3;
  if (c != 0) lthSensitivity += kChannelSensitivity;
  return c;
}

void lthBuildGray2(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t /*leftover*/) {
  BuildGray<2>(row, src, thumbRow, tw, H, W, m, pNi, c);
}
void lthBuildGray3(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t /*leftover*/) {
  BuildGray<3>(row, src, thumbRow, tw, H, W, m, pNi, c);
}
void lthBuildGray4(uint8_t* row, const uint8_t* src, uint8_t* thumbRow, int32_t tw, int32_t H, int32_t W,
                   int32_t m, const NIDATA* pNi, int32_t c, int32_t /*leftover*/) {
  BuildGray<4>(row, src, thumbRow, tw, H, W, m, pNi, c);
}

uint8_t lthRoundedMean(uint64_t sum, uint64_t count) {
  if (count == 0) return 0;
  uint64_t q = sum / count;
  const uint64_t r2 = 2 * (sum % count);
  if (r2 > count || (r2 == count && (q & 1))) ++q;
  return static_cast<uint8_t>(q);
}

uint32_t lthRegionPass(uint8_t* pBuffer, const uint8_t* src, uint8_t* pThumbnail, NIDATA* pNi, int32_t* P,
                       int32_t* V, int32_t n, uint8_t* M, int32_t m, const int32_t* box, int32_t s,
                       uint32_t* count, uint8_t* T) {
  const int32_t W = std::max(pNi->InImage.Pixel - 2 * m, 0), H = std::max(pNi->InImage.Line - 2 * m, 0);
  const int32_t c = lthChannelChoice(src, pNi, W, H, box, V);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(W) + 2 * m;
  const int32_t tw = W / s + 2 * m;
  uint8_t* row = pBuffer + m * stride;
  uint8_t* thumbRow = pThumbnail + static_cast<ptrdiff_t>(m) * tw;
  switch (W > 0 ? s : 0) {
    case 0:
      break;  // no columns: nothing to read
    case 2:
      lthBuildGray2(row, src, thumbRow, tw, H, W, m, pNi, c, W % 2);
      break;
    case 3:
      lthBuildGray3(row, src, thumbRow, tw, H, W, m, pNi, c, W % 3);
      break;
    case 4:
      lthBuildGray4(row, src, thumbRow, tw, H, W, m, pNi, c, W % 4);
      break;
    default: {
      // Scale 1: each row with its margins is its own thumbnail row.
      const PixelFormat f = FormatOf(pNi);
      for (int32_t y = 0; y < H; ++y) {
        uint8_t* r = row + y * stride;
        GrayValues(src + y * static_cast<ptrdiff_t>(pNi->InImage.BytesPerLine), r + m, W, f, c);
        FillMargins(r, W, m);
        memcpy(thumbRow + y * static_cast<ptrdiff_t>(tw), r, static_cast<size_t>(stride));
      }
    }
  }

  // The content histogram: per row of the box, the values between the runs close to the
  // background at both ends.
  int32_t lo, hi;
  if (bkmax != 0 && static_cast<int64_t>(bkmax) <= static_cast<int64_t>(bkmin) + lthSensitivity2) {
    lo = bkmin < kBandHalf ? 0 : bkmin - kBandHalf;
    hi = bkmax >= 256 - kBandHalf ? 255 : bkmax + kBandHalf;
  } else {
    const int32_t b = pNi->InImage.Background;
    lo = b < kBandHalf ? 0 : b - kBandHalf;
    hi = b >= 256 - kBandHalf ? 255 : b + kBandHalf;
  }
  const int64_t x0 = ClampBox(box[0], W), y0 = ClampBox(box[1], H);
  const int64_t x1 = ClampBox(box[2], W), y1 = ClampBox(box[3], H);
  uint32_t hist[kLthPeakBins] = {};
  uint64_t sum = 0, counted = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* r = row + y * stride + m;
    auto inBand = [&](int64_t x) { return r[x] >= lo && r[x] <= hi; };
    int64_t end = x1 - 1;
    while (end >= x0 && inBand(end)) --end;
    ++end;
    int64_t start = x0;
    while (start < end && inBand(start)) ++start;
    for (int64_t x = start; x < end; ++x) {
      ++hist[r[x]];
      sum += r[x];
    }
    counted += static_cast<uint64_t>(std::max<int64_t>(end - start, 0));
  }
  *M = lthRoundedMean(sum, counted);
  *count = static_cast<uint32_t>(counted);
  return lthHistogramLevels(hist, static_cast<uint32_t>(counted), P, V, n, M, box, pNi->InImage.Background,
                            T);
}
