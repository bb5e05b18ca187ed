// The filter module's shared numeric layer: the kernel builder, the convolution of one channel and
// the RGB/YCbCr converters, and the row-streaming convolution behind them and the kernels.
//
// The convolution rounds each term by itself above shift 8, (sample x weight + 2) >> 2, which
// keeps it from being split into row and column passes as it stands. It is computed exactly all
// the same: with sample x weight + 2 = 4 term + m and m = (sample x weight + 2) & 3, four times the
// sum of the terms is the plain sum of sample x weight plus the sum of 2 - m, and 2 - m depends
// only on sample & 3 and weight & 3. So for a kernel that is mirrored in both directions (as the
// smoothing kernels are) each output row is: the rows at equal distance above and below folded
// into one, the columns of the kernel applied to the folded rows (a multiply-add per kernel row
// and column of a quarter of the kernel), the columns folded left and right, and the small
// correction terms summed the same way in bytes and added; vector code does each step sixteen or
// thirty-two samples at a time. Other kernels take the plain way over the padded plane.
#include "FInfoSettings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FVectors.h"
#include "Public.h"

namespace {

int32_t LogOut(const char* name, int32_t result) {
  LogMessage(kFLogStep, "", "", "[%s:%d] %s MSGOut: %d\n", F_WHERE(name), result);
  return result;
}

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- Kernel builder ----

constexpr int32_t kSmoothTable[5][5] = {
    {2, 7, 12, 7, 2}, {7, 31, 52, 31, 7}, {12, 52, 127, 52, 12}, {7, 31, 52, 31, 7}, {2, 7, 12, 7, 2}};
constexpr int32_t kGrid = 17;
// Repeated smoothing keeps its largest value at most this.
constexpr int32_t kSmoothPeak = 1024;

// The raw smooth kernel of radius 3-7: the 5 x 5 table smoothed r - 2 times with 1 2 1 / 2 4 2 /
// 1 2 1 in a 17 x 17 grid, halved (rounding up) while its peak is above 1024.
void SmoothGrid(int32_t radius, int32_t grid[kGrid][kGrid]) {
  int32_t next[kGrid][kGrid];
  memset(grid, 0, sizeof(int32_t) * kGrid * kGrid);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) grid[radius - 1 + i][radius - 1 + j] = kSmoothTable[i][j];
  for (int pass = 0; pass < radius - 2; ++pass) {
    memset(next, 0, sizeof next);
    int32_t peak = 0;
    for (int i = 1; i < kGrid - 1; ++i)
      for (int j = 1; j < kGrid - 1; ++j) {
        const int32_t v = grid[i - 1][j - 1] + 2 * grid[i - 1][j] + grid[i - 1][j + 1] + 2 * grid[i][j - 1] +
                          4 * grid[i][j] + 2 * grid[i][j + 1] + grid[i + 1][j - 1] + 2 * grid[i + 1][j] +
                          grid[i + 1][j + 1];
        next[i][j] = v;
        if (v > peak) peak = v;
      }
    while (peak > kSmoothPeak) {
      peak = 0;
      for (int i = 1; i < kGrid - 1; ++i)
        for (int j = 1; j < kGrid - 1; ++j) {
          next[i][j] = (next[i][j] + 1) >> 1;
          if (next[i][j] > peak) peak = next[i][j];
        }
    }
    memcpy(grid, next, sizeof next);
  }
}

void RawSmoothKernel(int32_t radius, int32_t* raw) {
  const int32_t n = 2 * radius + 1;
  if (radius == 1) {
    static const int32_t kBinomial[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    memcpy(raw, kBinomial, sizeof kBinomial);
  } else if (radius == 2) {
    memcpy(raw, kSmoothTable, sizeof kSmoothTable);
  } else {
    int32_t grid[kGrid][kGrid];
    SmoothGrid(radius, grid);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) raw[i * n + j] = grid[1 + i][1 + j];
  }
}

void SetSizes(int32_t* width, int32_t* height, int32_t* count, int32_t side) {
  if (width) *width = side;
  if (height) *height = side;
  if (count) *count = side * side;
}

// ---- Colour conversion ----

// The conversion coefficients at 16 fraction bits (c x 65536, truncated toward zero).
constexpr int32_t kYR = 19595, kYG = 38469, kYB = 7471;
constexpr int32_t kCbR = -11058, kCbG = -21709, kCbB = 32768;
constexpr int32_t kCrR = 32768, kCrG = -27439, kCrB = -5328;
constexpr int32_t kRCr = 91881, kGCb = -22553, kGCr = -46801, kBCb = 116129;

// A coefficient at fewer fraction bits: c x 2^bits truncated toward zero, which is the 16-bit
// value divided (truncating) by 2^(16 - bits).
int32_t AtBits(int32_t c16, int32_t bits) { return c16 / (1 << (kFColourBits - bits)); }

// The per-call tables: each coefficient times every sample value, with the rounding half and the
// 128 x one offset folded into the tables of B (forward) and the Cr and Cb offsets of the inverse
// taken into its tables.
struct ForwardTables {
  int32_t y[3][256], cb[3][256], cr[3][256];
  explicit ForwardTables(int32_t bits) {
    const int32_t one = 1 << bits, half = one >> 1;
    const int32_t cy[3] = {AtBits(kYR, bits), AtBits(kYG, bits), AtBits(kYB, bits)};
    const int32_t ccb[3] = {AtBits(kCbR, bits), AtBits(kCbG, bits), AtBits(kCbB, bits)};
    const int32_t ccr[3] = {AtBits(kCrR, bits), AtBits(kCrG, bits), AtBits(kCrB, bits)};
    for (int32_t v = 0; v < 256; ++v)
      for (int c = 0; c < 3; ++c) {
        const int32_t offset = c == 2 ? half : 0, chroma = c == 2 ? 128 * one : 0;
        y[c][v] = cy[c] * v + offset;
        cb[c][v] = ccb[c] * v + offset + chroma;
        cr[c][v] = ccr[c] * v + offset + chroma;
      }
  }
};

struct InverseTables {
  int32_t rCr[256], gCb[256], gCr[256], bCb[256];
  explicit InverseTables(int32_t bits) {
    const int32_t rcr = AtBits(kRCr, bits), gcb = AtBits(kGCb, bits), gcr = AtBits(kGCr, bits),
                  bcb = AtBits(kBCb, bits);
    for (int32_t v = 0; v < 256; ++v) {
      rCr[v] = rcr * (v - 128);
      gCb[v] = gcb * (v - 128);
      gCr[v] = gcr * (v - 128);
      bCb[v] = bcb * (v - 128);
    }
  }
};

uint8_t ClampShift(int32_t v, int32_t bits) {
  const int32_t s = v >> bits;
  return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// The checks both converters make; returns 0 when the call may go on.
int32_t ConverterRefusal(const uint8_t* src, const uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                         int32_t width, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                         int32_t fractionBits) {
  if (!src || !dst || bits != 8) return kFBadArgument;
  if (channels != 1 && channels != 3 && channels != 4) return kFBadArgument;
  const int64_t row = int64_t{channels} * width;
  if (row > srcBytesPerLine || row > dstBytesPerLine) return kFBadArgument;
  if (fractionBits < 0 || fractionBits > kFColourBits) return kFBadArgument;
  // A 4-byte code on 3-byte pixels would address the next pixel's first byte.
  if (channels == 3 && FCodeHasFourBytes(code)) return kFBadArgument;
  return 0;
}

void CopyRows(const uint8_t* src, uint8_t* dst, int32_t rowBytes, int32_t height, int32_t srcBytesPerLine,
              int32_t dstBytesPerLine) {
  if (src == dst) return;
  for (int32_t y = 0; y < height; ++y)
    memmove(dst + int64_t{y} * dstBytesPerLine, src + int64_t{y} * srcBytesPerLine, size_t(rowBytes));
}

// What both converters settle before the pixels: the refusals, empty images and the copy of
// one-channel rows. True when that is all (the result in *result).
bool ConverterSettles(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bits, int32_t channels,
                      int32_t width, int32_t height, int32_t srcBytesPerLine, int32_t dstBytesPerLine,
                      int32_t fractionBits, int32_t* result) {
  *result =
      ConverterRefusal(src, dst, code, bits, channels, width, srcBytesPerLine, dstBytesPerLine, fractionBits);
  if (*result) return true;
  *result = kFDone;
  if (width < 1 || height < 1) return true;
  if (channels != 1) return false;
  CopyRows(src, dst, width, height, srcBytesPerLine, dstBytesPerLine);
  return true;
}

// ---- Vector levels ----

int32_t DetectedLevel() {
#if defined(__SSE2__)
  return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
  return 0;
#endif
}

std::atomic<int32_t>& LevelInForce() {
  static std::atomic<int32_t> level{DetectedLevel()};
  return level;
}

// ---- The row loops of mirrored kernels ----
//
// Every loop runs over n elements, a multiple of 32, of rows that have that room.

// The quarter of a mirrored kernel that the columns step applies.
struct ColumnPlan {
  int32_t rv, rh;
  const int32_t* quarter;  // row i, column j at quarter[i * 8 + j]
};

struct RowLoops {
  // The correction terms of a row: for weights & 3 = 1, 2 and 3.
  void (*terms)(const uint8_t* row, uint8_t* t1, uint8_t* t2, uint8_t* t3, size_t n);
  // Row j of out (stride bytes apart) = the sum of the counts[j] rows listed for kernel column j,
  // j = 0..columns - 1 (listed holds the lists one after another).
  void (*correctionSums)(const uint8_t* const* listed, const int32_t* counts, int32_t columns, uint8_t* out,
                         size_t stride, size_t n);
  // columns[j] = the sum over i of w(i, j) (rows[rv + i] + rows[rv - i]) (the middle row once),
  // plus row j of corrections when there are any, j = 0..rh.
  void (*columns)(const uint8_t* const* rows, const ColumnPlan& plan, const uint8_t* corrections,
                  size_t correctionStride, int32_t* columns, size_t stride, size_t n);
  // out[x] = columns[0][x + rh] + the sum over j of columns[j][x + rh +- j], for byte rows whose
  // sums stay within a byte.
  void (*sumColumns)(const uint8_t* columns, int32_t rh, size_t stride, uint8_t* out, size_t n);
  // out[x] = clamp((columns[0][x + rh] + the sum over j of columns[j][x + rh +- j] + corrections[x]
  //                 + bias) >> shift); corrections may be null.
  void (*finish)(const int32_t* columns, const uint8_t* corrections, int32_t rh, size_t stride, int32_t bias,
                 int32_t shift, uint8_t* out, size_t n);
  // Planar colour rows: R, G, B to Y, Cb, Cr in place, and back into other rows.
  void (*toYCbCr)(uint8_t* a, uint8_t* b, uint8_t* c, size_t n);
  void (*fromYCbCr)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* r, uint8_t* g,
                    uint8_t* b, size_t n);
  // A row of pixels (R, G, B at pos) to Y, Cb and Cr planes, and back (scratch: three rows of 16);
  // null where the split or merge and the conversion are run apart.
  void (*rowToYCbCr)(const uint8_t* pixels, int32_t channels, const int32_t* pos, int32_t width,
                     uint8_t* const* planes);
  void (*rowFromYCbCr)(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                       uint8_t* pixels, int32_t width, uint8_t* scratch);
  // FSplitPixels and FMergePixels.
  void (*split)(const uint8_t* pixels, int32_t channels, const int32_t* pos, uint8_t* const* planes,
                int32_t width);
  void (*merge)(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                uint8_t* pixels, int32_t width);
};

void PlainTerms(const uint8_t* row, uint8_t* t1, uint8_t* t2, uint8_t* t3, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const uint8_t s = row[x];
    t1[x] = static_cast<uint8_t>((s ^ 1) & 3);
    t2[x] = static_cast<uint8_t>(((s & 1) << 1) | 1);
    t3[x] = static_cast<uint8_t>((s + 1) & 3);
  }
}

void PlainCorrectionSums(const uint8_t* const* listed, const int32_t* counts, int32_t columns, uint8_t* out,
                         size_t stride, size_t n) {
  for (int32_t j = 0; j < columns; ++j) {
    uint8_t* o = out + j * stride;
    memset(o, 0, n);
    for (int32_t k = 0; k < counts[j]; ++k, ++listed)
      for (size_t x = 0; x < n; ++x) o[x] = static_cast<uint8_t>(o[x] + (*listed)[x]);
  }
}

void PlainColumns(const uint8_t* const* rows, const ColumnPlan& plan, const uint8_t* corrections,
                  size_t correctionStride, int32_t* columns, size_t stride, size_t n) {
  const int32_t rv = plan.rv;
  for (int32_t j = 0; j <= plan.rh; ++j) {
    int32_t* c = columns + j * stride;
    for (size_t x = 0; x < n; ++x) c[x] = plan.quarter[j] * rows[rv][x];
    for (int32_t i = 1; i <= rv; ++i) {
      const int32_t w = plan.quarter[i * 8 + j];
      for (size_t x = 0; x < n; ++x) c[x] += w * (rows[rv + i][x] + rows[rv - i][x]);
    }
    if (corrections)
      for (size_t x = 0; x < n; ++x) c[x] += corrections[j * correctionStride + x];
  }
}

void PlainSumColumns(const uint8_t* columns, int32_t rh, size_t stride, uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    int32_t s = columns[x + rh];
    for (int32_t j = 1; j <= rh; ++j)
      s += columns[j * stride + x + rh + j] + columns[j * stride + x + rh - j];
    out[x] = static_cast<uint8_t>(s);
  }
}

void PlainFinish(const int32_t* columns, const uint8_t* corrections, int32_t rh, size_t stride, int32_t bias,
                 int32_t shift, uint8_t* out, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    int32_t s = columns[x + rh] + bias + (corrections ? corrections[x] : 0);
    for (int32_t j = 1; j <= rh; ++j)
      s += columns[j * stride + x + rh + j] + columns[j * stride + x + rh - j];
    out[x] = Clamp255(s >> shift);
  }
}

void PlainToYCbCr(uint8_t* a, uint8_t* b, uint8_t* c, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const int32_t r = a[x], g = b[x], bl = c[x];
    a[x] = ClampShift(kYR * r + kYG * g + kYB * bl + 32768, kFColourBits);
    b[x] = ClampShift(kCbR * r + kCbG * g + kCbB * bl + (128 << 16) + 32768, kFColourBits);
    c[x] = ClampShift(kCrR * r + kCrG * g + kCrB * bl + (128 << 16) + 32768, kFColourBits);
  }
}

void PlainSplit(const uint8_t* pixels, int32_t channels, const int32_t* pos, uint8_t* const* planes,
                int32_t width) {
  for (int32_t x = 0; x < width; ++x, pixels += channels) {
    planes[0][x] = pixels[pos[0]];
    planes[1][x] = pixels[pos[1]];
    planes[2][x] = pixels[pos[2]];
  }
}

void PlainMerge(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                uint8_t* pixels, int32_t width) {
  for (int32_t x = 0; x < width; ++x, pixels += channels) {
    if (extra >= 0) pixels[extra] = 0;
    pixels[pos[0]] = planes[0][x];
    pixels[pos[1]] = planes[1][x];
    pixels[pos[2]] = planes[2][x];
  }
}

void PlainFromYCbCr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* r, uint8_t* g,
                    uint8_t* b, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const int32_t luma = (int32_t{y[x]} << 16) + 32768, u = cb[x] - 128, v = cr[x] - 128;
    r[x] = ClampShift(luma + kRCr * v, kFColourBits);
    g[x] = ClampShift(luma + kGCb * u + kGCr * v, kFColourBits);
    b[x] = ClampShift(luma + kBCb * u, kFColourBits);
  }
}

constexpr RowLoops kPlainLoops = {PlainTerms,  PlainCorrectionSums, PlainColumns,   PlainSumColumns,
                                  PlainFinish, PlainToYCbCr,        PlainFromYCbCr, nullptr,
                                  nullptr,     PlainSplit,          PlainMerge};

}  // namespace

#if defined(__SSE2__)
// The same loops with 128-bit and with 256-bit vectors, from one text.
namespace fsse2 {
#include "FInfoSettingsRows.inc"
}  // namespace fsse2
F_AVX2_BEGIN
namespace favx2 {
#include "FInfoSettingsRows.inc"

// Splitting and merging pixels of 3 or 4 bytes, sixteen at a time, with byte shuffles: the
// shuffle of each 16-byte piece that gathers a plane's bytes (or puts them back). The layouts of
// the channel-sequence codes have theirs made once; any other is made per call.
struct Shuffles {
  __m128i take[4][3];  // piece l of the pixels to plane k
  __m128i put[4][3];   // plane k to piece l
  __m128i keep[4];     // the bytes of piece l that no plane and no extra byte writes
  bool keeps = false;
};

void MakeShuffles(int32_t channels, const int32_t* pos, int32_t extra, Shuffles* s) {
  alignas(16) uint8_t bytes[16];
  for (int32_t l = 0; l < channels; ++l) {
    for (int32_t k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t at = i * channels + pos[k] - 16 * l;
        bytes[i] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
      }
      s->take[l][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t at = 16 * l + j;
        bytes[j] = at % channels == pos[k] ? static_cast<uint8_t>(at / channels) : 0x80;
      }
      s->put[l][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    for (int32_t j = 0; j < 16; ++j) {
      const int32_t o = (16 * l + j) % channels;
      const bool kept = o != pos[0] && o != pos[1] && o != pos[2] && o != extra;
      bytes[j] = kept ? 0xFF : 0;
      s->keeps = s->keeps || kept;
    }
    s->keep[l] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  }
}

// The byte positions of R, G and B that the codes use, with 3 and 4 channels and each fourth-byte
// position (none, last, first).
constexpr int32_t kKnownPositions[3][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 3}};
constexpr int32_t kKnownExtras[3] = {-1, 3, 0};

struct KnownShuffles {
  Shuffles s[2][3][3];  // channels 3 and 4, positions, extra
  KnownShuffles() {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t p = 0; p < 3; ++p)
        for (int32_t e = 0; e < 3; ++e) MakeShuffles(3 + c, kKnownPositions[p], kKnownExtras[e], &s[c][p][e]);
  }
};

// The shuffles of a layout: the table's when it is a known one, else made into *own.
const Shuffles& ShufflesOf(int32_t channels, const int32_t* pos, int32_t extra, Shuffles* own) {
  static const KnownShuffles known;
  for (int32_t p = 0; p < 3; ++p) {
    if (pos[0] != kKnownPositions[p][0] || pos[1] != kKnownPositions[p][1] || pos[2] != kKnownPositions[p][2])
      continue;
    for (int32_t e = 0; e < 3; ++e)
      if (extra == kKnownExtras[e]) return known.s[channels - 3][p][e];
  }
  MakeShuffles(channels, pos, extra, own);
  return *own;
}

// Blocks of 16 pixels: the three planes' bytes of each block to take(n, planes).
template <int32_t kChannels, typename Take>
void SplitOf(const uint8_t* pixels, const Shuffles& s, int32_t blocks, Take take) {
  for (int32_t n = 0; n < blocks; ++n, pixels += 16 * kChannels) {
    __m128i piece[kChannels];
    for (int32_t l = 0; l < kChannels; ++l)
      piece[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * l));
    __m128i planes[3];
    for (int32_t k = 0; k < 3; ++k) {
      planes[k] = _mm_shuffle_epi8(piece[0], s.take[0][k]);
      for (int32_t l = 1; l < kChannels; ++l)
        planes[k] = _mm_or_si128(planes[k], _mm_shuffle_epi8(piece[l], s.take[l][k]));
    }
    take(n, planes);
  }
}

template <typename Take>
void SplitBlocks(const uint8_t* pixels, int32_t channels, const int32_t* pos, int32_t blocks, Take take) {
  if (blocks < 1) return;
  Shuffles own;
  const Shuffles& s = ShufflesOf(channels, pos, -1, &own);
  if (channels == 3)
    SplitOf<3>(pixels, s, blocks, take);
  else
    SplitOf<4>(pixels, s, blocks, take);
}

void Split(const uint8_t* pixels, int32_t channels, const int32_t* pos, uint8_t* const* planes,
           int32_t width) {
  const int32_t blocks = width / 16;
  SplitBlocks(pixels, channels, pos, blocks, [&](int32_t n, const __m128i* v) {
    for (int32_t k = 0; k < 3; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[k] + 16 * n), v[k]);
  });
  uint8_t* const rest[3] = {planes[0] + 16 * blocks, planes[1] + 16 * blocks, planes[2] + 16 * blocks};
  PlainSplit(pixels + 16 * blocks * channels, channels, pos, rest, width - 16 * blocks);
}

// Pixels made from the three planes' bytes of each block of 16 that give(n, planes) gives.
template <int32_t kChannels, bool kKeeps, typename Give>
void MergeOf(const Shuffles& s, uint8_t* pixels, int32_t blocks, Give give) {
  for (int32_t n = 0; n < blocks; ++n, pixels += 16 * kChannels) {
    __m128i p[3];
    give(n, p);
    for (int32_t l = 0; l < kChannels; ++l) {
      __m128i* at = reinterpret_cast<__m128i*>(pixels + 16 * l);
      __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p[0], s.put[l][0]), _mm_shuffle_epi8(p[1], s.put[l][1])),
                       _mm_shuffle_epi8(p[2], s.put[l][2]));
      if (kKeeps) v = _mm_or_si128(v, _mm_and_si128(_mm_loadu_si128(at), s.keep[l]));
      _mm_storeu_si128(at, v);
    }
  }
}

template <typename Give>
void MergeBlocks(int32_t channels, const int32_t* pos, int32_t extra, uint8_t* pixels, int32_t blocks,
                 Give give) {
  if (blocks < 1) return;
  Shuffles own;
  const Shuffles& s = ShufflesOf(channels, pos, extra, &own);
  if (channels == 3)
    s.keeps ? MergeOf<3, true>(s, pixels, blocks, give) : MergeOf<3, false>(s, pixels, blocks, give);
  else
    s.keeps ? MergeOf<4, true>(s, pixels, blocks, give) : MergeOf<4, false>(s, pixels, blocks, give);
}

void Merge(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra, uint8_t* pixels,
           int32_t width) {
  const int32_t blocks = width / 16;
  MergeBlocks(channels, pos, extra, pixels, blocks, [&](int32_t n, __m128i* p) {
    for (int32_t k = 0; k < 3; ++k)
      p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[k] + 16 * n));
  });
  const uint8_t* const rest[3] = {planes[0] + 16 * blocks, planes[1] + 16 * blocks, planes[2] + 16 * blocks};
  PlainMerge(rest, channels, pos, extra, pixels + 16 * blocks * channels, width - 16 * blocks);
}

// A row of pixels to Y, Cb and Cr planes and back in one pass each, 16 pixels at a time; the
// pixels past the last whole block the plain way.
void RowToYCbCr(const uint8_t* pixels, int32_t channels, const int32_t* pos, int32_t width,
                uint8_t* const* planes) {
  const int32_t blocks = width / 16;
  SplitBlocks(pixels, channels, pos, blocks, [&](int32_t n, const __m128i* v) {
    V::I y, cb, cr;
    ToYCbCrLanes(_mm256_cvtepu8_epi16(v[0]), _mm256_cvtepu8_epi16(v[1]), _mm256_cvtepu8_epi16(v[2]), &y, &cb,
                 &cr);
    V::StoreHalf(planes[0] + 16 * n, V::Pack16To8(y, V::Zero()));
    V::StoreHalf(planes[1] + 16 * n, V::Pack16To8(cb, V::Zero()));
    V::StoreHalf(planes[2] + 16 * n, V::Pack16To8(cr, V::Zero()));
  });
  const int32_t done = 16 * blocks;
  uint8_t* const rest[3] = {planes[0] + done, planes[1] + done, planes[2] + done};
  PlainSplit(pixels + done * channels, channels, pos, rest, width - done);
  PlainToYCbCr(rest[0], rest[1], rest[2], size_t(width - done));
}

void RowFromYCbCr(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                  uint8_t* pixels, int32_t width, uint8_t* scratch) {
  const int32_t blocks = width / 16;
  MergeBlocks(channels, pos, extra, pixels, blocks, [&](int32_t n, __m128i* p) {
    V::I rr, gg, bb;
    FromYCbCrLanes(V::LoadWiden(planes[0] + 16 * n), V::LoadWiden(planes[1] + 16 * n),
                   V::LoadWiden(planes[2] + 16 * n), &rr, &gg, &bb);
    p[0] = _mm256_castsi256_si128(V::Pack16To8(rr, V::Zero()));
    p[1] = _mm256_castsi256_si128(V::Pack16To8(gg, V::Zero()));
    p[2] = _mm256_castsi256_si128(V::Pack16To8(bb, V::Zero()));
  });
  const int32_t done = 16 * blocks;
  uint8_t* const rgb[3] = {scratch, scratch + 16, scratch + 32};
  PlainFromYCbCr(planes[0] + done, planes[1] + done, planes[2] + done, rgb[0], rgb[1], rgb[2],
                 size_t(width - done));
  PlainMerge(rgb, channels, pos, extra, pixels + done * channels, width - done);
}
}  // namespace favx2
F_AVX2_END
#endif

namespace {

const RowLoops& Loops() {
#if defined(__SSE2__)
  static const RowLoops kSse2 = {fsse2::Terms,
                                 fsse2::CorrectionSums,
                                 fsse2::Columns,
                                 fsse2::SumColumns,
                                 fsse2::Finish,
                                 fsse2::ToYCbCrPlanes,
                                 fsse2::FromYCbCrPlanes,
                                 nullptr,
                                 nullptr,
                                 PlainSplit,
                                 PlainMerge};
  static const RowLoops kAvx2 = {favx2::Terms,           favx2::CorrectionSums, favx2::Columns,
                                 favx2::SumColumns,      favx2::Finish,         favx2::ToYCbCrPlanes,
                                 favx2::FromYCbCrPlanes, favx2::RowToYCbCr,     favx2::RowFromYCbCr,
                                 favx2::Split,           favx2::Merge};
  switch (LevelInForce().load(std::memory_order_relaxed)) {
    case 2:
      return kAvx2;
    case 1:
      return kSse2;
    default:
      break;
  }
#endif
  return kPlainLoops;
}

// ---- Sizes ----

// a x b x c bytes when the allocator's 32-bit size takes them.
bool AllocatorSize(uint64_t a, uint64_t b, uint64_t c, uint64_t* bytes) {
  uint64_t ab = 0, abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc) || abc > UINT32_MAX)
    return false;
  *bytes = abc;
  return true;
}

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

// Reserves the next piece of a block being laid out: bytes rounded up to 64.
struct Layout {
  uint64_t used = 0;
  bool fits = true;
  uint64_t Take(uint64_t count, uint64_t elementBytes) {
    uint64_t bytes = 0;
    if (!AllocatorSize(count, elementBytes, 1, &bytes)) fits = false;
    const uint64_t at = used;
    used += (bytes + 63) / 64 * 64;
    if (used > UINT32_MAX) fits = false;
    return at;
  }
};

// ---- fConvolveAtCenter_8u's rows ----

class ChannelSource : public FRowSource {
 public:
  ChannelSource(const uint8_t* src, int32_t step, int32_t width, int32_t bytesPerLine)
      : src_(src), step_(step), width_(width), bytesPerLine_(bytesPerLine) {}
  void Fetch(int32_t y, uint8_t* const* planes) override {
    const uint8_t* s = src_ + int64_t{y} * bytesPerLine_;
    if (step_ == 1) {
      memcpy(planes[0], s, size_t(width_));
      return;
    }
    for (int32_t x = 0; x < width_; ++x) planes[0][x] = s[int64_t{x} * step_];
  }

 private:
  const uint8_t* src_;
  int32_t step_, width_, bytesPerLine_;
};

class ChannelSink : public FRowSink {
 public:
  ChannelSink(uint8_t* dst, int32_t step, int32_t width, int32_t bytesPerLine)
      : dst_(dst), step_(step), width_(width), bytesPerLine_(bytesPerLine) {}
  void Put(int32_t y, const uint8_t* const* convolved, const uint8_t* const*) override {
    uint8_t* d = dst_ + int64_t{y} * bytesPerLine_;
    if (step_ == 1) {
      memcpy(d, convolved[0], size_t(width_));
      return;
    }
    for (int32_t x = 0; x < width_; ++x) d[int64_t{x} * step_] = convolved[0][x];
  }

 private:
  uint8_t* dst_;
  int32_t step_, width_, bytesPerLine_;
};

}  // namespace

// ---- FConvolver ----

FConvolver::~FConvolver() { SysFreeMemory(block_); }

int32_t FConvolver::Prepare(const int32_t* kernel, int32_t kernelWidth, int32_t kernelHeight,
                            int32_t kernelCount, int32_t shift, int32_t width, int32_t height, int32_t planes,
                            int32_t convolvedPlanes) {
  SysFreeMemory(block_);
  block_ = nullptr;
  plan_ = Plan();
  plan_.shift = shift;
  plan_.weights = kernel;
  plan_.kernelWidth = kernelWidth;
  plan_.kernelHeight = kernelHeight;
  plan_.count = kernelCount;
  width_ = width;
  height_ = height;
  planes_ = planes;
  convolved_ = convolvedPlanes;
  return PlanMirrored() ? PrepareMirrored() : PrepareGeneral();
}

// A kernel is taken the mirrored way when it has odd sides of at most 15, weights mirrored top to
// bottom and left to right, and each weight within 16 bits (so that a sum of 225 products of a
// sample stays inside 32 bits).
bool FConvolver::PlanMirrored() {
  const int32_t kw = plan_.kernelWidth, kh = plan_.kernelHeight;
  if (kw % 2 == 0 || kh % 2 == 0 || kw > 15 || kh > 15 || plan_.count != kw * kh) return false;
  const int32_t hx = kw / 2, hy = kh / 2;
  auto w = [&](int32_t i, int32_t j) { return plan_.weights[(hy + i) * kw + hx + j]; };
  for (int32_t i = -hy; i <= hy; ++i)
    for (int32_t j = -hx; j <= hx; ++j) {
      const int32_t v = w(i, j);
      if (v < -32767 || v > 32767 || v != w(-i, j) || v != w(i, -j)) return false;
    }
  // All-zero outer rows and columns add nothing.
  int32_t rv = hy, rh = hx;
  auto rowZero = [&](int32_t i) {
    for (int32_t j = 0; j <= rh; ++j)
      if (w(i, j)) return false;
    return true;
  };
  auto columnZero = [&](int32_t j) {
    for (int32_t i = 0; i <= rv; ++i)
      if (w(i, j)) return false;
    return true;
  };
  while (rv > 0 && rowZero(rv)) --rv;
  while (rh > 0 && columnZero(rh)) --rh;
  plan_.mirrored = true;
  plan_.rv = rv;
  plan_.rh = rh;
  for (int32_t i = 0; i <= rv; ++i)
    for (int32_t j = 0; j <= rh; ++j) plan_.quarter[i * 8 + j] = w(i, j);
  // Above shift 8 every weight that is not a multiple of 4 has its correction term.
  int32_t terms = 0;
  if (plan_.shift > 8)
    for (int32_t j = 0; j <= rh; ++j)
      for (int32_t i = -rv; i <= rv; ++i) {
        const int32_t kind = w(i, j) & 3;
        if (!kind) continue;
        const int32_t n = plan_.correctionCount[j]++;
        plan_.correctionRow[j][n] = static_cast<uint8_t>(i + rv);
        plan_.correctionKind[j][n] = static_cast<uint8_t>(kind);
        terms += j == 0 ? 1 : 2;
      }
  plan_.corrected = terms > 0;
  // Each term is 0-3, so with at most 85 of them every sum stays within a byte.
  plan_.smallCorrections = terms <= 255 / 3;
  // Each correction term is 2 - m, held as 3 - m (0-3): the sum is less by the count of terms.
  const int32_t half = plan_.shift == 0 ? 0 : 1 << (plan_.shift - 1);
  plan_.bias = half - terms;
  return true;
}

int32_t FConvolver::PrepareMirrored() {
  const Plan& p = plan_;
  ringRows_ = 2 * p.rv + 1;
  // Every padded row has room for the row and the kernel's reach rounded up, and 64 more for the
  // loops that read a vector past the last output sample; the rows of the column sums hold a
  // piece of an output row and its reach.
  rowLength_ = RoundUp(size_t(width_) + 2 * size_t(p.rh) + 64, 64);
  chunkLength_ = RoundUp(kChunk + 2 * size_t(p.rh) + 32, 64);
  Layout layout;
  const uint64_t ring = layout.Take(uint64_t(ringRows_) * planes_, rowLength_);
  const uint64_t corrections =
      layout.Take(p.corrected ? uint64_t(ringRows_) * convolved_ * 3 : 0, rowLength_);
  const uint64_t columnCorrections = layout.Take(uint64_t(p.rh + 1), chunkLength_);
  const uint64_t columns = layout.Take(uint64_t(p.rh + 1) * chunkLength_, sizeof(int32_t));
  const uint64_t corrections8 = layout.Take(chunkLength_, 1);
  const uint64_t out = layout.Take(uint64_t(convolved_), rowLength_);
  // 64 bytes more, so that every row can start on a cache line.
  if (!layout.fits || layout.used > UINT32_MAX - 64) return kFNoMemory;
  void* block = SysAllocMemory(nullptr, static_cast<uint32_t>(layout.used + 64), 0);
  if (!block) return kFNoMemory;
  block_ = block;
  uint8_t* base = static_cast<uint8_t*>(block) + (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
  // The room past each padded row is read by the loops: it holds zeros.
  memset(base, 0, size_t(layout.used));
  ring_ = base + ring;
  corrections_ = base + corrections;
  columnCorrections_ = base + columnCorrections;
  columns_ = reinterpret_cast<int32_t*>(base + columns);
  corrections8_ = base + corrections8;
  out_ = base + out;
  return kFDone;
}

int32_t FConvolver::PrepareGeneral() {
  const Plan& p = plan_;
  const int32_t hx = p.kernelWidth / 2, hy = p.kernelHeight / 2;
  plan_.halfWidth = hx;
  plan_.halfHeight = hy;
  rowLength_ = size_t(width_) + 2 * size_t(hx);
  ringRows_ = 0;
  const uint64_t planeRows = uint64_t(height_) + 2 * uint64_t(hy);
  if (planeRows > UINT32_MAX) return kFNoMemory;
  Layout layout;
  const uint64_t plane = layout.Take(planeRows * planes_, rowLength_);
  const uint64_t offsets = layout.Take(uint64_t(p.count), sizeof(int64_t));
  const uint64_t out = layout.Take(uint64_t(convolved_), uint64_t(width_));
  if (!layout.fits) return kFNoMemory;
  uint8_t* base = static_cast<uint8_t*>(SysAllocMemory(nullptr, static_cast<uint32_t>(layout.used), 0));
  if (!base) return kFNoMemory;
  block_ = base;
  ring_ = base + plane;
  ringRows_ = static_cast<int32_t>(planeRows);
  // Each weight's sample relative to the output's place in the plane: kernel row i, column j.
  int64_t* table = reinterpret_cast<int64_t*>(base + offsets);
  for (int32_t n = 0; n < p.count; ++n)
    table[n] = int64_t(n / p.kernelWidth) * int64_t(planes_) * int64_t(rowLength_) + n % p.kernelWidth;
  offsets_ = table;
  out_ = base + out;
  return kFDone;
}

void FConvolver::PadRow(uint8_t* row, size_t left, size_t right) const {
  memset(row, row[left], left);
  memset(row + left + size_t(width_), row[left + size_t(width_) - 1], right);
}

void FConvolver::Run(FRowSource& source, FRowSink& sink) {
  if (plan_.mirrored)
    RunMirrored(source, sink);
  else
    RunGeneral(source, sink);
}

void FConvolver::RunMirrored(FRowSource& source, FRowSink& sink) {
  const Plan& p = plan_;
  const RowLoops& loops = Loops();
  const size_t left = size_t(p.rh), n = rowLength_;
  uint8_t* planeRows[3];
  int32_t loaded = -1;
  auto load = [&](int32_t y) {
    const int32_t slot = y % ringRows_;
    for (int32_t q = 0; q < planes_; ++q) planeRows[q] = SlotRow(slot, q) + left;
    source.Fetch(y, planeRows);
    for (int32_t q = 0; q < planes_; ++q) PadRow(SlotRow(slot, q), left, left);
    if (!p.corrected) return;
    for (int32_t q = 0; q < convolved_; ++q) {
      uint8_t* t = SlotTerms(slot, q);
      loops.terms(SlotRow(slot, q), t, t + rowLength_, t + 2 * rowLength_, n);
    }
  };
  const uint8_t* rows[15];
  const uint8_t* terms[15];
  const uint8_t* convolved[3];
  const uint8_t* fetched[3];
  for (int32_t y = 0; y < height_; ++y) {
    const int32_t last = y + p.rv < height_ ? y + p.rv : height_ - 1;
    while (loaded < last) load(++loaded);
    for (int32_t q = 0; q < convolved_; ++q) {
      for (int32_t i = -p.rv; i <= p.rv; ++i) {
        const int32_t row = y + i < 0 ? 0 : y + i >= height_ ? height_ - 1 : y + i;
        rows[i + p.rv] = SlotRow(row % ringRows_, q);
        terms[i + p.rv] = p.corrected ? SlotTerms(row % ringRows_, q) : nullptr;
      }
      uint8_t* out = out_ + size_t(q) * rowLength_;
      MirroredRow(rows, terms, out);
      convolved[q] = out;
    }
    for (int32_t q = 0; q < planes_; ++q) fetched[q] = SlotRow(y % ringRows_, q) + left;
    sink.Put(y, convolved, fetched);
  }
}

// An output row in pieces of kChunk samples, so that the column sums of a piece stay in the
// first-level cache between the two steps that write and read them.
void FConvolver::MirroredRow(const uint8_t* const* rows, const uint8_t* const* terms, uint8_t* out) {
  const Plan& p = plan_;
  const RowLoops& loops = Loops();
  const ColumnPlan columns{p.rv, p.rh, p.quarter};
  const size_t total = RoundUp(size_t(width_), 32), reach = 2 * size_t(p.rh);
  const uint8_t* pieceRows[15];
  const uint8_t* listed[8 * 15];
  for (size_t x0 = 0; x0 < total; x0 += kChunk) {
    const size_t outputs = total - x0 < kChunk ? total - x0 : kChunk, span = RoundUp(outputs + reach, 32);
    for (int32_t i = 0; i < ringRows_; ++i) pieceRows[i] = rows[i] + x0;
    // The correction terms of each kernel column, summed down the column, then summed across in
    // bytes when their count lets them and added by the finish, or else added to the column sums
    // by the columns step and summed across with those.
    const bool across = p.corrected && p.smallCorrections;
    if (p.corrected) {
      size_t n = 0;
      for (int32_t j = 0; j <= p.rh; ++j)
        for (int32_t k = 0; k < p.correctionCount[j]; ++k)
          listed[n++] = terms[p.correctionRow[j][k]] + size_t(p.correctionKind[j][k] - 1) * rowLength_ + x0;
      loops.correctionSums(listed, p.correctionCount, p.rh + 1, columnCorrections_, chunkLength_, span);
    }
    if (across) loops.sumColumns(columnCorrections_, p.rh, chunkLength_, corrections8_, outputs);
    loops.columns(pieceRows, columns, p.corrected && !across ? columnCorrections_ : nullptr, chunkLength_,
                  columns_, chunkLength_, span);
    loops.finish(columns_, across ? corrections8_ : nullptr, p.rh, chunkLength_, p.bias, p.shift, out + x0,
                 outputs);
  }
}

void FConvolver::RunGeneral(FRowSource& source, FRowSink& sink) {
  const Plan& p = plan_;
  const size_t left = size_t(p.halfWidth), right = rowLength_ - left - size_t(width_);
  const size_t planeStride = size_t(planes_) * rowLength_;
  auto row = [&](int64_t planeRow, int32_t q) {
    return ring_ + size_t(planeRow) * planeStride + q * rowLength_;
  };
  uint8_t* planeRows[3];
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t q = 0; q < planes_; ++q) planeRows[q] = row(y + p.halfHeight, q) + left;
    source.Fetch(y, planeRows);
    for (int32_t q = 0; q < planes_; ++q) PadRow(row(y + p.halfHeight, q), left, right);
  }
  // The rows above repeat the first row, those below the last.
  for (int32_t k = 0; k < p.halfHeight; ++k) {
    memcpy(row(k, 0), row(p.halfHeight, 0), planeStride);
    memcpy(row(int64_t(p.halfHeight) + height_ + k, 0), row(int64_t(p.halfHeight) + height_ - 1, 0),
           planeStride);
  }
  const uint8_t* convolved[3];
  const uint8_t* fetched[3];
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t q = 0; q < convolved_; ++q) {
      const uint8_t* top = row(y, q);
      uint8_t* out = out_ + size_t(q) * size_t(width_);
      for (int32_t x = 0; x < width_; ++x) out[x] = GeneralSample(top + x);
      convolved[q] = out;
    }
    for (int32_t q = 0; q < planes_; ++q) fetched[q] = row(y + p.halfHeight, q) + left;
    sink.Put(y, convolved, fetched);
  }
}

// One output sample of a general kernel, its kernel's top-left sample at at: 64-bit sums, so that
// no weight can overflow them.
uint8_t FConvolver::GeneralSample(const uint8_t* at) const {
  const Plan& p = plan_;
  int64_t sum = 0;
  if (p.shift > 8) {
    for (int32_t n = 0; n < p.count; ++n) sum += (int64_t{at[offsets_[n]]} * p.weights[n] + 2) >> 2;
    return Clamp255((sum + (int64_t{1} << (p.shift - 3))) >> (p.shift - 2));
  }
  for (int32_t n = 0; n < p.count; ++n) sum += int64_t{at[offsets_[n]]} * p.weights[n];
  if (p.shift == 0) return Clamp255(sum);
  return Clamp255((sum + (int64_t{1} << (p.shift - 1))) >> p.shift);
}

// ---- Kernel builder ----

int32_t fGetFixedFilter(int32_t* kernel, int32_t* width, int32_t* height, int32_t* count, int32_t type,
                        int32_t radius, int32_t bits) {
  static const char kName[] = "fGetFixedFilter";
  LogMessage(kFLogStep, "", "", "[%s:%d] %s In\n", F_WHERE(kName));
  if (!kernel || !width || !height || !count || radius < 1 || radius > kFMaxRadius || bits > kFWeightBits ||
      bits < 0) {
    SetSizes(width, height, count, 0);
    return LogOut(kName, kFBadArgument);
  }
  const int32_t n = 2 * radius + 1;
  SetSizes(width, height, count, n);
  if (type == kFKernelBox) {
    for (int32_t i = 0; i < n * n; ++i) kernel[i] = (1 << bits) / (n * n);
    return LogOut(kName, kFDone);
  }
  if (type != kFKernelSmooth) return LogOut(kName, kFBadArgument);
  int32_t raw[kFMaxKernelWeights];
  RawSmoothKernel(radius, raw);
  int64_t sum = 0;
  for (int32_t i = 0; i < n * n; ++i) sum += raw[i];
  for (int32_t i = 0; i < n * n; ++i) kernel[i] = static_cast<int32_t>((int64_t{raw[i]} << bits) / sum);
  return LogOut(kName, kFDone);
}

// ---- Convolution ----

int32_t fConvolveAtCenter_8u(const uint8_t* src, uint8_t* dst, const int32_t* kernel, int32_t kernelWidth,
                             int32_t kernelHeight, int32_t kernelCount, int32_t bitsPerSample,
                             int32_t pixelStep, int32_t width, int32_t height, int32_t srcBytesPerLine,
                             int32_t dstBytesPerLine, int32_t shift) {
  static const char kName[] = "fConvolveAtCenter_8u";
  LogMessage(kFLogStep, "", "", "[%s:%d] %s In\n", F_WHERE(kName));
  if (!src || !dst || !kernel || kernelWidth < 1 || kernelHeight < 1 || kernelCount < 1)
    return LogOut(kName, kFBadArgument);
  // More weights than the kernel's rectangle would reach rows past the padded plane.
  if (int64_t{kernelCount} > int64_t{kernelWidth} * kernelHeight) return LogOut(kName, kFBadArgument);
  if (bitsPerSample != 8 || pixelStep < 1) return LogOut(kName, kFBadArgument);
  const int64_t span = int64_t{pixelStep} * width;
  if (span > srcBytesPerLine || span > dstBytesPerLine || shift < 0 || shift > kFWeightBits)
    return LogOut(kName, kFBadArgument);
  if (width < 1 || height < 1) return LogOut(kName, kFDone);
  FConvolver convolver;
  const int32_t prepared =
      convolver.Prepare(kernel, kernelWidth, kernelHeight, kernelCount, shift, width, height, 1, 1);
  if (prepared != kFDone) return LogOut(kName, prepared);
  ChannelSource source(src, pixelStep, width, srcBytesPerLine);
  ChannelSink sink(dst, pixelStep, width, dstBytesPerLine);
  convolver.Run(source, sink);
  return LogOut(kName, kFDone);
}

// ---- Colour conversion ----

FChannelLayout FLayoutOfCode(int32_t code) {
  switch (code) {
    case 2:
      return {0, 1, 2, 3};
    case 3:
      return {2, 1, 0, -1};
    case 4:
      return {2, 1, 0, 3};
    case 5:
      return {1, 2, 3, 0};
    default:
      return {0, 1, 2, -1};
  }
}

bool FCodeHasFourBytes(int32_t code) { return code == 2 || code == 4 || code == 5; }

int32_t fConvertRGBToYCbCr_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bitsPerChannel,
                                 int32_t channels, int32_t width, int32_t height, int32_t srcBytesPerLine,
                                 int32_t dstBytesPerLine, int32_t fractionBits) {
  static const char kName[] = "fConvertRGBToYCbCr_8u_C3";
  LogMessage(kFLogStep, "", "", "[%s:%d] %s In\n", F_WHERE(kName));
  int32_t settled = 0;
  if (ConverterSettles(src, dst, code, bitsPerChannel, channels, width, height, srcBytesPerLine,
                       dstBytesPerLine, fractionBits, &settled))
    return LogOut(kName, settled);
  const ForwardTables t(fractionBits);
  const FChannelLayout at = FLayoutOfCode(code);
  for (int32_t yy = 0; yy < height; ++yy) {
    const uint8_t* s = src + int64_t{yy} * srcBytesPerLine;
    uint8_t* d = dst + int64_t{yy} * dstBytesPerLine;
    for (int32_t x = 0; x < width; ++x, s += channels, d += channels) {
      const uint8_t r = s[at.r], g = s[at.g], b = s[at.b];
      d[0] = ClampShift(t.y[0][r] + t.y[1][g] + t.y[2][b], fractionBits);
      d[1] = ClampShift(t.cb[0][r] + t.cb[1][g] + t.cb[2][b], fractionBits);
      d[2] = ClampShift(t.cr[0][r] + t.cr[1][g] + t.cr[2][b], fractionBits);
    }
  }
  return LogOut(kName, kFDone);
}

int32_t fConvertYCbCrToRGB_8u_C3(const uint8_t* src, uint8_t* dst, int32_t code, int32_t bitsPerChannel,
                                 int32_t channels, int32_t width, int32_t height, int32_t srcBytesPerLine,
                                 int32_t dstBytesPerLine, int32_t fractionBits) {
  static const char kName[] = "fConvertYCbCrToRGB_8u_C3";
  LogMessage(kFLogStep, "", "", "[%s:%d] %s In\n", F_WHERE(kName));
  int32_t settled = 0;
  if (ConverterSettles(src, dst, code, bitsPerChannel, channels, width, height, srcBytesPerLine,
                       dstBytesPerLine, fractionBits, &settled))
    return LogOut(kName, settled);
  const InverseTables t(fractionBits);
  const int32_t half = (1 << fractionBits) >> 1;
  const FChannelLayout at = FLayoutOfCode(code);
  for (int32_t yy = 0; yy < height; ++yy) {
    const uint8_t* s = src + int64_t{yy} * srcBytesPerLine;
    uint8_t* d = dst + int64_t{yy} * dstBytesPerLine;
    for (int32_t x = 0; x < width; ++x, s += channels, d += channels) {
      // All three are read before anything is written: the buffers may be one.
      const int32_t luma = (int32_t{s[0]} << fractionBits) + half;
      const uint8_t cb = s[1], cr = s[2];
      if (at.extra >= 0) d[at.extra] = 0;
      d[at.r] = ClampShift(luma + t.rCr[cr], fractionBits);
      d[at.g] = ClampShift(luma + t.gCb[cb] + t.gCr[cr], fractionBits);
      d[at.b] = ClampShift(luma + t.bCb[cb], fractionBits);
    }
  }
  return LogOut(kName, kFDone);
}

void FSplitPixels(const uint8_t* pixels, int32_t channels, const int32_t* pos, uint8_t* const* planes,
                  int32_t width) {
  Loops().split(pixels, channels, pos, planes, width);
}

void FMergePixels(const uint8_t* const* planes, int32_t channels, const int32_t* pos, int32_t extra,
                  uint8_t* pixels, int32_t width) {
  Loops().merge(planes, channels, pos, extra, pixels, width);
}

void FRowToYCbCr(const uint8_t* pixels, int32_t channels, const FChannelLayout& at, int32_t width, uint8_t* y,
                 uint8_t* cb, uint8_t* cr) {
  const int32_t pos[3] = {at.r, at.g, at.b};
  uint8_t* const planes[3] = {y, cb, cr};
  const RowLoops& loops = Loops();
  if (loops.rowToYCbCr) return loops.rowToYCbCr(pixels, channels, pos, width, planes);
  loops.split(pixels, channels, pos, planes, width);
  loops.toYCbCr(y, cb, cr, RoundUp(size_t(width), 32));
}

void FRowFromYCbCr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, int32_t channels,
                   const FChannelLayout& at, uint8_t* pixels, uint8_t* scratch) {
  const int32_t pos[3] = {at.r, at.g, at.b};
  const RowLoops& loops = Loops();
  if (loops.rowFromYCbCr) {
    const uint8_t* const planes[3] = {y, cb, cr};
    return loops.rowFromYCbCr(planes, channels, pos, at.extra, pixels, width, scratch);
  }
  const size_t room = RoundUp(size_t(width), 32);
  uint8_t* const rgb[3] = {scratch, scratch + room, scratch + 2 * room};
  loops.fromYCbCr(y, cb, cr, rgb[0], rgb[1], rgb[2], room);
  loops.merge(rgb, channels, pos, at.extra, pixels, width);
}

int32_t FVectorLevel() { return LevelInForce().load(std::memory_order_relaxed); }

int32_t FSetVectorLevel(int32_t highest) {
  const int32_t detected = DetectedLevel();
  const int32_t level = highest < 0 ? 0 : highest > detected ? detected : highest;
  LevelInForce().store(level, std::memory_order_relaxed);
  return level;
}
