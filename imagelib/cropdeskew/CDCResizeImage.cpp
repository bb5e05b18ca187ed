// The crop engine's sample grid, its three samplers and the detector of bad sensor columns.
// Inside the loops only integers: the colour formulas' products, the fixed-point grid with the
// sample columns worked out once per call, the square-root table of the chroma magnitude, a table
// of row pointers for the joined image.
#include "CDCResizeImage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Colour formulas (10 fraction bits, floor) ----

// floor(sqrt(i)) below 182 x 182, 182 from there on.
constexpr int32_t kSqrtTableSize = 33490;
constexpr int32_t kChromaMax = 182;

using PixelFormat = CdcPixelFormat;

inline int32_t CbAt(const uint8_t* p, const PixelFormat& f) {
  return (-172 * p[f.r] - 338 * p[f.g] + 510 * p[f.b]) >> 10;
}
inline int32_t CrAt(const uint8_t* p, const PixelFormat& f) {
  return (512 * p[f.r] - 429 * p[f.g] - 82 * p[f.b]) >> 10;
}
inline uint8_t Magnitude(const uint8_t* sqrtTable, int32_t cb, int32_t cr) {
  const int32_t i = cb * cb + cr * cr;
  return static_cast<uint8_t>(i < kSqrtTableSize ? sqrtTable[i] : kChromaMax);
}
inline uint8_t ToByte(int32_t v) {
  v = v < 0 ? 0 : v;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

int32_t FormatOf(int32_t nChannels, int32_t channelSeq, PixelFormat* f) {
  return cdcGetPixelFormat(nChannels, channelSeq, f);
}

uint8_t* BuildSqrtTable(const char* fn) {
  auto* table = static_cast<uint8_t*>(cdcAllocMemory(nullptr, kSqrtTableSize));
  if (!table) {
    CDC_MEMORY_ERROR_AS(fn, kSqrtTableSize);
    return nullptr;
  }
  for (int32_t k = 0, i = 0; i < kSqrtTableSize; ++i) {
    if (k < kChromaMax && (k + 1) * (k + 1) <= i) ++k;
    table[i] = static_cast<uint8_t>(k);
  }
  return table;
}

// ---- Grid ----

// A float truncated toward zero, 0 for NaN, limited to the 32-bit range.
int32_t Trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483520.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// The source row of sample row j and the one below it; both the last row at the end.
struct RowPair {
  int32_t r0, r1;
};
inline RowPair RowsOf(int32_t j, const CdcSampleGrid& g, int32_t total) {
  int64_t r = (static_cast<int64_t>(j) * g.stepY) >> g.shift;
  if (r + 1 >= total) return {total - 1, total - 1};
  return {static_cast<int32_t>(r), static_cast<int32_t>(r + 1)};
}

// The column that stands in for column c (a map entry beyond the image reads the last column).
inline int32_t Mapped(const uint16_t* map, int64_t c, int32_t width) {
  const int32_t m = map ? map[c] : static_cast<int32_t>(c);
  return m < width ? m : width - 1;
}
// Sample i of single-column and pair sampling: column c limited to the last one.
inline int32_t SingleColumn(int32_t i, const CdcSampleGrid& g, int32_t width, const uint16_t* map) {
  int64_t c = (static_cast<int64_t>(i) * g.stepX) >> g.shift;
  return Mapped(map, c < width ? c : width - 1, width);
}
// Sample i of block sampling: columns c and c + 1, both the last one at the end.
struct ColumnPair {
  int32_t a, b;
};
inline ColumnPair BlockColumns(int32_t i, const CdcSampleGrid& g, int32_t width, const uint16_t* map) {
  int64_t c = (static_cast<int64_t>(i) * g.stepX) >> g.shift, c1 = c + 1;
  if (c1 >= width) c = c1 = width - 1;
  return {Mapped(map, c, width), Mapped(map, c1, width)};
}

// ---- Sampling ----

// Rows of the joined image from a table of row pointers, or of one image.
struct TableRows {
  const uint8_t* const* table;  // entry 0 is the joined image's row 0
  const uint8_t* operator()(int32_t r) const { return table[r]; }
};
struct ImageRows {
  const uint8_t* base;
  int32_t bytesPerLine;
  const uint8_t* operator()(int32_t r) const { return base + static_cast<size_t>(r) * bytesPerLine; }
};

// The source columns each sample column reads, worked out once per call: a and b of block
// sampling, or a alone (b = a) of pair and single-column sampling.
void FillColumns(int32_t* a, int32_t* b, int32_t sampleWidth, const CdcSampleGrid& g, int32_t width,
                 const uint16_t* map, bool block) {
  for (int32_t i = 0; i < sampleWidth; ++i) {
    if (block) {
      const ColumnPair c = BlockColumns(i, g, width, map);
      a[i] = c.a, b[i] = c.b;
    } else {
      a[i] = b[i] = SingleColumn(i, g, width, map);
    }
  }
}

struct Sampler {
  CdcSampleGrid grid;
  PixelFormat format{};
  int32_t width, rows;  // of the source
  int32_t sampleWidth, sampleHeight, dstStep;
  const int32_t* colA = nullptr;  // the columns of each sample
  const int32_t* colB = nullptr;
  const int32_t* comp = nullptr;  // null: no compensation
  int32_t cbStep = 0, crStep = 0;
  const uint8_t* sqrtTable = nullptr;

  Sampler(float scaleX, float scaleY, int32_t w, int32_t r, int32_t sw, int32_t sh, int32_t step)
      : grid(cdcSampleGrid(scaleX, scaleY)),
        width(w),
        rows(r),
        sampleWidth(sw),
        sampleHeight(sh),
        dstStep(step) {}
};

template <int kBytes>
inline int32_t LumOf(const uint8_t* p, const PixelFormat& f) {
  if (kBytes == 1) return p[0];
  return (306 * p[f.r] + 601 * p[f.g] + 116 * p[f.b]) >> 10;
}

// Org and Lum (the mean of a pair of rows in one column, or of a 2 x 2 block; Lum with the
// compensation of its columns) and, with kChroma, Chr (the chroma magnitude of the mean of the two
// rows' pixels in the sample's first column), in one pass over the source.
template <int kBytes, bool kPair, bool kChroma, class Rows>
void SampleRows(const Sampler& s, const Rows& rows, uint8_t* org, uint8_t* lum, uint8_t* chr) {
  const PixelFormat f = s.format;
  for (int32_t j = 0; j < s.sampleHeight; ++j) {
    const RowPair rp = RowsOf(j, s.grid, s.rows);
    const uint8_t* a = rows(rp.r0);
    const uint8_t* b = rows(rp.r1);
    uint8_t* o = org + static_cast<size_t>(j) * s.dstStep;
    uint8_t* l = lum + static_cast<size_t>(j) * s.dstStep;
    uint8_t* ch = kChroma ? chr + static_cast<size_t>(j) * s.dstStep : nullptr;
    for (int32_t i = 0; i < s.sampleWidth; ++i) {
      const int32_t ca = s.colA[i];
      const uint8_t* pa = a + ca * kBytes;
      const uint8_t* pb = b + ca * kBytes;
      if (kPair) {
        const int32_t sum = LumOf<kBytes>(pa, f) + LumOf<kBytes>(pb, f);
        o[i] = static_cast<uint8_t>(sum >> 1);
        l[i] = ToByte((sum + (s.comp ? 2 * s.comp[ca] : 0)) >> 1);
      } else {
        const int32_t cb = s.colB[i];
        const int32_t sum = LumOf<kBytes>(pa, f) + LumOf<kBytes>(a + cb * kBytes, f) + LumOf<kBytes>(pb, f) +
                            LumOf<kBytes>(b + cb * kBytes, f);
        o[i] = static_cast<uint8_t>(sum >> 2);
        l[i] = ToByte((sum + (s.comp ? 2 * s.comp[ca] + 2 * s.comp[cb] : 0)) >> 2);
      }
      if (kChroma) {
        const int32_t cbv = (CbAt(pa, f) + CbAt(pb, f) + 2 * s.cbStep) >> 1;
        const int32_t crv = (CrAt(pa, f) + CrAt(pb, f) + 2 * s.crStep) >> 1;
        ch[i] = Magnitude(s.sqrtTable, cbv, crv);
      }
    }
  }
}

template <bool kPair, bool kChroma, class Rows>
void SampleByBytes(const Sampler& s, const Rows& rows, uint8_t* org, uint8_t* lum, uint8_t* chr) {
  switch (s.format.bytes) {
    case 1:
      SampleRows<1, kPair, false>(s, rows, org, lum, chr);
      break;
    case 3:
      SampleRows<3, kPair, kChroma>(s, rows, org, lum, chr);
      break;
    default:
      SampleRows<4, kPair, kChroma>(s, rows, org, lum, chr);
      break;
  }
}

// The samples of the source's rows, pair or block sampling, with or without Chr.
template <class Rows>
void Sample(const Sampler& s, const Rows& rows, bool pair, bool chroma, uint8_t* org, uint8_t* lum,
            uint8_t* chr) {
  if (pair) {
    if (chroma)
      SampleByBytes<true, true>(s, rows, org, lum, chr);
    else
      SampleByBytes<true, false>(s, rows, org, lum, chr);
  } else {
    if (chroma)
      SampleByBytes<false, true>(s, rows, org, lum, chr);
    else
      SampleByBytes<false, false>(s, rows, org, lum, chr);
  }
}

bool SamplesFit(int32_t sampleWidth, int32_t sampleHeight, int32_t dstStep, int32_t sampleResolution) {
  return sampleHeight >= 1 && sampleWidth >= 1 && sampleResolution >= 1 && dstStep >= sampleWidth;
}
bool SourceFits(int32_t width, int32_t rows, int32_t bytesPerLine, int32_t nChannels) {
  return width >= 1 && rows >= 1 && bytesPerLine >= static_cast<int64_t>(width) * nChannels;
}

// ---- Bad columns ----

struct BadColumnScan {
  const uint8_t* src;
  int32_t width, height, bytesPerLine;
  PixelFormat format;
  int32_t channels[3];  // the byte positions examined: R, G, B, or the gray byte
  int32_t channelCount;
  int32_t C, step, thr, N;

  const uint8_t* Pixel(int32_t x, int32_t y) const {
    return src + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * format.bytes;
  }
  // Whether N of the rows 0, step, 2 step, ... differ by thr or more between the two columns in
  // one channel.
  bool Differ(int32_t x, int32_t other) const {
    int32_t count[3] = {0, 0, 0};
    for (int32_t y = 0; y < height; y += step)
      for (int32_t k = 0; k < channelCount; ++k)
        if (abs(Pixel(x, y)[channels[k]] - Pixel(other, y)[channels[k]]) >= thr && ++count[k] >= N)
          return true;
    return false;
  }
};

// Counts, per byte of a row, the sampled rows on which the byte looks like a working sensor:
// far from the column's reference (content crosses it) or close to a column C away.
void CountUniformPixels(const BadColumnScan& s, const int32_t* ref, int32_t* count, int32_t T, int32_t K,
                        int32_t L) {
  const int32_t bytes = s.format.bytes;
  for (int32_t y = 0; y < L; y += s.step) {
    const int32_t weight = y < T ? 3 : 1;
    const int32_t rowsOfStep[2] = {y, s.height - 1 - y};
    for (const int32_t row : rowsOfStep) {
      const uint8_t* line = s.src + static_cast<size_t>(row) * s.bytesPerLine;
      for (int32_t x = 0; x < s.width; ++x) {
        // Columns near the left side compare with the column C to their right, columns near
        // the right side with the one C to their left, the others with either.
        const bool hasLeft = x >= s.C, hasRight = x < s.width - s.C;
        const uint8_t* p = line + static_cast<size_t>(x) * bytes;
        for (int32_t k = 0; k < s.channelCount; ++k) {
          const int32_t idx = x * bytes + s.channels[k];
          if (count[idx] >= K) continue;
          const int32_t v = p[s.channels[k]];
          const bool far = abs(v - ref[idx]) > 47;
          const bool nearLeft = hasLeft && abs(v - p[s.channels[k] - s.C * bytes]) < s.thr;
          const bool nearRight = hasRight && abs(v - p[s.channels[k] + s.C * bytes]) < s.thr;
          if (far || nearLeft || nearRight) count[idx] += weight;
        }
      }
    }
  }
}

// Flags the columns left to right; a bad run grows by at most one column on each side.
void FlagBadColumns(const BadColumnScan& s, const int32_t* count, int32_t K, uint8_t* flags) {
  const int32_t bytes = s.format.bytes;
  for (int32_t x = 0; x < s.width; ++x) {
    bool candidate = false;
    for (int32_t k = 0; k < s.channelCount; ++k)
      candidate = candidate || count[x * bytes + s.channels[k]] < K;
    if (candidate) {
      flags[x] = 0;
      if (x >= s.C && flags[x - 1] == 0xFF && s.Differ(x - 1, x - 1 - s.C)) flags[x - 1] = 0;
    } else if (x >= s.C && x < s.width - 2 * s.C && x >= 1 && flags[x - 1] == 0 && s.Differ(x, x + s.C)) {
      flags[x] = 0x80;
    }
    if (x >= 1 && flags[x - 1] == 0x80) flags[x - 1] = 0;
  }
  for (int32_t x = 0; x < s.width; ++x)
    if (flags[x] == 0x80) flags[x] = 0;
}

// Maps each bad column to the nearest good one (the right one first) less than R away, else to
// its neighbour's entry (the right one in the first group, the left one in the others).
void MapBadColumns(const uint8_t* flags, uint16_t* map, int32_t width, int32_t R) {
  auto good = [&](int64_t x) { return x >= 0 && x < width && flags[x] == 0xFF; };
  auto entry = [&](int64_t x) -> uint16_t {
    return static_cast<uint16_t>(x < 0 ? 0 : x >= width ? width - 1 : map[x]);
  };
  auto mapOne = [&](int32_t x, bool rightNeighbour) {
    if (flags[x] != 0) return;
    for (int32_t d = 1; d < R; ++d) {
      if (good(int64_t{x} + d)) {
        map[x] = static_cast<uint16_t>(x + d);
        return;
      }
      if (good(int64_t{x} - d)) {
        map[x] = static_cast<uint16_t>(x - d);
        return;
      }
    }
    map[x] = rightNeighbour ? entry(int64_t{x} + 1) : entry(int64_t{x} - 1);
  };
  for (int32_t x = (R < width ? R : width) - 1; x >= 0; --x) mapOne(x, true);
  for (int32_t x = R; x < width - R; ++x) mapOne(x, false);
  if (R >= 1 && R < width && flags[R - 1] == 0 && flags[R] == 0) map[R - 1] = map[R];
  for (int32_t x = width - R > 0 ? width - R : 0; x < width; ++x) mapOne(x, false);
}

}  // namespace

int32_t CdcLuminance(int32_t r, int32_t g, int32_t b) { return (306 * r + 601 * g + 116 * b) >> 10; }
int32_t CdcChromaB(int32_t r, int32_t g, int32_t b) { return (-172 * r - 338 * g + 510 * b) >> 10; }
int32_t CdcChromaR(int32_t r, int32_t g, int32_t b) { return (512 * r - 429 * g - 82 * b) >> 10; }

int32_t CdcChromaMagnitude(int32_t cb, int32_t cr) {
  const int64_t i = int64_t{cb} * cb + int64_t{cr} * cr;
  if (i >= 182 * 182) return kChromaMax;
  int32_t k = static_cast<int32_t>(std::sqrt(static_cast<double>(i)));
  while (int64_t{k} * k > i) --k;
  while (int64_t{k + 1} * (k + 1) <= i) ++k;
  return k;
}

CdcSampleGrid cdcSampleGrid(float scaleX, float scaleY) {
  const bool whole = Trunc(scaleX * 100) % 100 == 0 && Trunc(scaleY * 100) % 100 == 0;
  const int32_t unit = whole ? 1 : 4096;
  return {unit, whole ? 0 : 12, Trunc(scaleX * static_cast<float>(unit)),
          Trunc(scaleY * static_cast<float>(unit))};
}

int32_t cdcGetResizeInfo(int32_t width, int32_t height, int32_t extra, int32_t* pSampleWidth,
                         int32_t* pSampleHeight, int32_t* pExtraRows, float scaleX, float scaleY) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!(scaleX >= 0.01) || !(scaleY >= 0.01) || !pSampleWidth || !pSampleHeight) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  const CdcSampleGrid g = cdcSampleGrid(scaleX, scaleY);
  int32_t nx = Trunc(static_cast<float>(width) / scaleX);
  if (((static_cast<int64_t>(nx) - 1) * g.stepX >> g.shift) >= int64_t{width} - 1) --nx;
  int32_t ny = Trunc(static_cast<float>(height) / scaleY);
  if (((static_cast<int64_t>(ny) - 1) * g.stepY >> g.shift) >= int64_t{height} - 1) --ny;
  int32_t ne = Trunc(static_cast<float>(extra) / scaleY);
  if (ne > 0 && ((static_cast<int64_t>(ne) - 1) * g.stepY >> g.shift) < extra) ++ne;
  *pSampleWidth = nx;
  *pSampleHeight = ny;
  if (pExtraRows) *pExtraRows = ne;
  if (nx < 1 || ny < 1) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong output parameters.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcEmptyGrid);
  }
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcResizeFromTwoInputs(int32_t doChroma, const uint8_t* pSrc1, const uint8_t* pSrc2,
                               const uint16_t* pPOICount, uint8_t* pOrg, uint8_t* pLum, uint8_t* pChr,
                               const int32_t* pPixelComp, int32_t IsLinePair, const int32_t* pBgLine1,
                               int32_t* pSmpBgLine1, const int32_t* pBgLine2, int32_t* pSmpBgLine2,
                               int32_t CbStep, int32_t CrStep, int32_t bitsPerChannel, int32_t nChannels,
                               int32_t channelSeq, int32_t width, int32_t lines1, int32_t lines2,
                               int32_t bytesPerLine, int32_t sampleWidth, int32_t sampleHeight,
                               int32_t dstStep, int32_t sampleResolution, float scaleX, float scaleY) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const bool chroma = doChroma && (nChannels == 3 || nChannels == 4);
  if (!SamplesFit(sampleWidth, sampleHeight, dstStep, sampleResolution) || bitsPerChannel != 8 ||
      !SourceFits(width, lines2, bytesPerLine, nChannels)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (!pOrg || !pLum || (chroma && !pChr) || !pSrc2) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Null pointers.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  Sampler s(scaleX, scaleY, width, 0, sampleWidth, sampleHeight, dstStep);
  s.comp = pPixelComp, s.cbStep = CbStep, s.crStep = CrStep;
  const int32_t format = FormatOf(nChannels, channelSeq, &s.format);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  // The joined image: the carried lines (or copies of the page's first row), then the page, with
  // eight copies of its first row before and of its last row after; after the table, the columns
  // of the samples.
  const int32_t carried = lines1 > 0 ? lines1 : 0;
  s.rows = carried + lines2;
  const uint64_t tableBytes = (static_cast<uint64_t>(s.rows) + 16) * sizeof(const uint8_t*);
  const uint64_t columnBytes = uint64_t{8} * static_cast<uint32_t>(sampleWidth);
  const uint64_t size = tableBytes + columnBytes;
  auto* pSrcAll = static_cast<const uint8_t**>(cdcAllocMemory(nullptr, size));
  if (!pSrcAll) {
    CDC_MEMORY_ERROR(size);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  uint8_t* pSqrtTb = chroma ? BuildSqrtTable(__func__) : nullptr;
  if (chroma && !pSqrtTb) {
    CDC_FREE(pSrcAll, "pSrcAll");
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  const uint8_t** joined = pSrcAll + 8;
  for (int32_t r = 0; r < carried; ++r)
    joined[r] = pSrc1 ? pSrc1 + static_cast<size_t>(r) * bytesPerLine : pSrc2;
  for (int32_t r = 0; r < lines2; ++r) joined[carried + r] = pSrc2 + static_cast<size_t>(r) * bytesPerLine;
  for (int32_t k = 1; k <= 8; ++k) joined[-k] = joined[0], joined[s.rows - 1 + k] = joined[s.rows - 1];
  auto* columns = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(pSrcAll) + tableBytes);
  FillColumns(columns, columns + sampleWidth, sampleWidth, s.grid, width, pPOICount, !IsLinePair);
  s.colA = columns, s.colB = columns + sampleWidth, s.sqrtTable = pSqrtTb;
  if (IsLinePair && pBgLine1 && pSmpBgLine1 && pBgLine2 && pSmpBgLine2)
    for (int32_t i = 0; i < sampleWidth; ++i) {
      pSmpBgLine1[i] = pBgLine1[s.colA[i]];
      pSmpBgLine2[i] = pBgLine2[s.colA[i]];
    }
  Sample(s, TableRows{joined}, IsLinePair != 0, chroma, pOrg, pLum, pChr);
  CDC_FREE(pSrcAll, "pSrcAll");
  CDC_FREE(pSqrtTb, "pSqrtTb");
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcResize(const uint8_t* pSrc, const uint16_t* pPOICount, uint8_t* pDst, int32_t bitsPerChannel,
                  int32_t nChannels, int32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine,
                  int32_t sampleWidth, int32_t sampleHeight, int32_t dstStep, int32_t sampleResolution,
                  float scaleX, float scaleY) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!SamplesFit(sampleWidth, sampleHeight, dstStep, sampleResolution) || bitsPerChannel != 8 ||
      !SourceFits(width, height, bytesPerLine, nChannels)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (!pDst || !pSrc) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Null pointers.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  Sampler s(scaleX, scaleY, width, height, sampleWidth, sampleHeight, dstStep);
  const int32_t format = FormatOf(nChannels, channelSeq, &s.format);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  const uint64_t size = uint64_t{8} * static_cast<uint32_t>(sampleWidth);
  auto* pPOINow = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!pPOINow) {
    CDC_MEMORY_ERROR(size);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  FillColumns(pPOINow, pPOINow + sampleWidth, sampleWidth, s.grid, width, pPOICount, true);
  s.colA = pPOINow, s.colB = pPOINow + sampleWidth;
  // Lum without compensation is Org: both go to the destination.
  Sample(s, ImageRows{pSrc, bytesPerLine}, false, false, pDst, pDst, nullptr);
  CDC_FREE(pPOINow, "pPOINow");
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

int32_t cdcResizeChrominance(const uint8_t* pSrc, const uint16_t* pPOICount, uint8_t* pDst, int32_t CbStep,
                             int32_t CrStep, int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq,
                             int32_t width, int32_t height, int32_t bytesPerLine, int32_t sampleWidth,
                             int32_t sampleHeight, int32_t dstStep, int32_t sampleResolution, float scaleX,
                             float scaleY) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!SamplesFit(sampleWidth, sampleHeight, dstStep, sampleResolution)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (!pDst || !pSrc) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters - Null pointers.\n", PX_WHERE);
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  if (bitsPerChannel != 8 || (nChannels != 3 && nChannels != 4)) CDC_RETURN(kCdcLogValue, kCdcDone);
  if (!SourceFits(width, height, bytesPerLine, nChannels)) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  PixelFormat f;
  const int32_t format = FormatOf(nChannels, channelSeq, &f);
  if (format != kCdcDone) CDC_RETURN(kCdcLogValue, format);
  uint8_t* pSqrtTb = BuildSqrtTable(__func__);
  if (!pSqrtTb) CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  const CdcSampleGrid g = cdcSampleGrid(scaleX, scaleY);
  for (int32_t j = 0; j < sampleHeight; ++j) {
    int64_t r = (static_cast<int64_t>(j) * g.stepY) >> g.shift;
    if (r >= height) r = height - 1;
    const uint8_t* row = pSrc + static_cast<size_t>(r) * bytesPerLine;
    uint8_t* out = pDst + static_cast<size_t>(j) * dstStep;
    for (int32_t i = 0; i < sampleWidth; ++i) {
      const int32_t m = SingleColumn(i, g, width, pPOICount);
      const uint8_t* p = row + static_cast<size_t>(m) * nChannels;
      out[i] = Magnitude(pSqrtTb, CbAt(p, f) + CbStep, CrAt(p, f) + CrStep);
    }
  }
  CDC_FREE(pSqrtTb, "pSqrtTb");
  CDC_RETURN(kCdcLogValue, kCdcDone);
}

void cdcGetBadPixels_8u(int32_t IsPageMode, int32_t IsBgUniform, int32_t nSide, const uint8_t* pSrc,
                        uint8_t* pFlags, uint16_t* pMap, int32_t bitsPerChannel, int32_t nChannels,
                        int32_t channelSeq, int32_t width, int32_t height, int32_t bytesPerLine,
                        int32_t XResolution, int32_t YResolution, int32_t thr, int32_t R) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  const bool bilevel = bitsPerChannel == 1 && nChannels == 1;
  if (bilevel || !pSrc || !pFlags || !pMap || width < 1 || width > 65536 || height < 1 || bytesPerLine < 1 ||
      thr < 1) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
    return;
  }
  memset(pFlags, 0xFF, static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) pMap[x] = static_cast<uint16_t>(x);
  const int32_t tenth = Round(XResolution * 0.1);
  BadColumnScan s{pSrc, width, height, bytesPerLine, {}, {0, 0, 0}, 0, R < tenth ? R : tenth, 1, thr, 1};
  PixelFormat format;
  const bool fits = 2 * s.C < width && s.C >= 1 && height >= 32 && width >= Round(XResolution * 0.8) &&
                    height >= Round(YResolution * 0.8) && bitsPerChannel == 8 &&
                    bytesPerLine >= static_cast<int64_t>(width) * nChannels;
  if (!fits || FormatOf(nChannels, channelSeq, &format) != kCdcDone) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
    return;
  }
  s.format = format;
  if (format.gray) {
    s.channels[0] = 0, s.channelCount = 1;
  } else {
    s.channels[0] = format.r, s.channels[1] = format.g, s.channels[2] = format.b, s.channelCount = 3;
  }
  const uint64_t entries = static_cast<uint64_t>(nChannels) * (static_cast<uint64_t>(width) + 2);
  auto* pnCountLine = static_cast<int32_t*>(cdcAllocMemory(nullptr, entries * 8));
  if (!pnCountLine) {
    CDC_MEMORY_ERROR(entries * 8);
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
    return;
  }
  int32_t* count = pnCountLine;
  int32_t* ref = pnCountLine + entries;
  s.step = Round(YResolution * (YResolution < 300 ? 0.04 : 0.06));
  if (s.step < 1) s.step = 1;
  const int32_t T = Round(YResolution * (IsPageMode ? 0.15 : 0.2));
  const int32_t K = Round(static_cast<double>(T) / s.step);
  s.N = Round(YResolution * 0.8 / s.step);
  if (s.N < 1) s.N = 1;
  int32_t L = (height - Round(YResolution * 1.2)) >> 1;
  if (L < 2 * Round(YResolution * 1.5)) L = height >> 1;

  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Get background value.\n", PX_WHERE);
  const int32_t rowBytes = width * nChannels;
  for (int32_t x = 0; x < rowBytes; ++x) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 32; ++y) sum += pSrc[static_cast<size_t>(y) * bytesPerLine + x];
    ref[x] = (sum + 16) >> 5;
    count[x] = 0;
  }
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Count uniform pixels.\n", PX_WHERE);
  CountUniformPixels(s, ref, count, T, K, L);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Get bad pixels.\n", PX_WHERE);
  FlagBadColumns(s, count, K, pFlags);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Check POIPos.\n", PX_WHERE);
  MapBadColumns(pFlags, pMap, width, R);
  CDC_LOG(kCdcLogHelper, "[%s:%d] %s Pad the side of document.\n", PX_WHERE);
  if (!IsBgUniform && nSide > 0) {
    const int32_t n = nSide < width ? nSide : width;
    for (int32_t k = 0; k < n; ++k) {
      pFlags[k] = 0xFF, pMap[k] = static_cast<uint16_t>(k);
      pFlags[width - 1 - k] = 0xFF, pMap[width - 1 - k] = static_cast<uint16_t>(width - 1 - k);
    }
  }
  CDC_FREE(pnCountLine, "pnCountLine");
  CDC_LOG(kCdcLogValue, "[%s:%d] %s Out\n", PX_WHERE);
}
