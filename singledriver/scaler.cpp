// The single-model driver's scaler: the area method for colour reductions below one half, bilinear
// interpolation otherwise, each with its running totals and the source lines kept between blocks.
//
// Both methods work in integers, so that a page of one value keeps that value exactly:
//  - interpolation positions are taken to 1/256 pixel, and a byte is the blend of its four
//    neighbours with weights that add up to 256 x 256;
//  - the area method weighs each source pixel by its exact overlap with the output pixel (source
//    pixels are `destination width` units wide, output pixels `source width` units; source lines
//    `output lines` units high, output lines `source lines` units) and divides by the total weight.
//
// The scalar code is the reference. The vector kernels of 3-byte pixels (scalerkernels.h) compute
// the same integer sums in another order, so they give the same bytes: integer sums need no
// rounding, and the bilinear blend of four bytes is the same sum whether the lines or the columns
// are blended first.
#include "scaler.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imagekernels.h"
#include "scalerkernels.h"

namespace {

enum : uint32_t {
  kCarryBytes = 0x500000,  // the most source lines kept between blocks, in bytes
  kFraction = 256,         // interpolation positions in 1/256 pixel
  kFractionBits = 8,
  kColourBytes = 3,  // the pixels of the kernels
};

// Counts of lines from the running totals: the ratio's products truncated, with a margin for the
// rounding of the ratio itself (100.0 / 300 x 312 is 104, not 103.99...).
int64_t TruncCount(double x) { return static_cast<int64_t>(std::floor(x + 1e-7)); }

// A position n / ratio in 1/256 pixel, rounded.
int64_t Position(double n, double ratio) { return std::llround(n / ratio * kFraction); }

// The arguments the column tables depend on.
struct TableKey {
  bool area = false;
  uint32_t width = 0, outWidth = 0, pixelBytes = 0;
  double h = 0;
  bool operator==(const TableKey& o) const {
    return area == o.area && width == o.width && outWidth == o.outWidth && pixelBytes == o.pixelBytes &&
           h == o.h;
  }
};

struct ScaleState {
  uint64_t received = 0;  // source lines taken so far in this page
  uint64_t produced = 0;  // output lines given so far
  // Source lines kept for the next block: `carryLines` lines from line number `carryFirst`.
  std::vector<uint8_t> carry, nextCarry;
  uint64_t carryFirst = 0;
  size_t carryLines = 0;
  // Work memory of one call.
  std::vector<uint16_t> blend;    // a vertically blended source line
  std::vector<uint32_t> columns;  // per output pixel: first source byte, second source byte, weight
  std::vector<uint32_t> rowSum, areaSum;
  // The kernels': per output pixel its first source byte and its weights as multiply-add vectors.
  std::vector<uint32_t> taps;
  std::vector<int16_t> weights;
  std::vector<uint8_t> thirdsWork;  // the thirds kernel's divided words
  // What the column tables were made for: the blocks of a page share them.
  TableKey tables;
  bool columnsMade = false, kernelTablesMade = false;
  uint32_t inLine = 0, pairs = 0;  // of the kernels' tables

  size_t Bytes() const {
    return carry.capacity() + nextCarry.capacity() + thirdsWork.capacity() +
           (blend.capacity() + weights.capacity()) * sizeof(uint16_t) +
           (columns.capacity() + rowSum.capacity() + areaSum.capacity() + taps.capacity()) * sizeof(uint32_t);
  }
  void Release() {
    ScaleState empty;
    std::swap(*this, empty);
  }
};

ScaleState gScale, gScaleEx;

// True when the column tables are made for `key`; else marks them to be made for it.
bool TablesMadeFor(ScaleState* s, const TableKey& key) {
  if (s->columnsMade && s->tables == key) return true;
  s->tables = key;
  s->columnsMade = true;
  s->kernelTablesMade = false;
  return false;
}

// One call's source: the block and, before it, the lines kept from earlier blocks.
struct Source {
  const ScaleState& state;
  const uint8_t* block;
  uint64_t first;  // line number of the block's first line
  int64_t lines;
  size_t lineBytes;

  // Line `y` of the page; a line that is neither kept nor in the block is the nearest one there is.
  const uint8_t* Line(int64_t y) const {
    const int64_t last = static_cast<int64_t>(first) + lines - 1;
    const int64_t lowest =
        state.carryLines ? static_cast<int64_t>(state.carryFirst) : static_cast<int64_t>(first);
    if (y > last) y = last;
    if (y < lowest) y = lowest;
    if (y >= static_cast<int64_t>(first))
      return block + static_cast<size_t>(y - static_cast<int64_t>(first)) * lineBytes;
    return state.carry.data() + static_cast<size_t>(y - static_cast<int64_t>(state.carryFirst)) * lineBytes;
  }
};

// Keeps the page's lines from `from` to the end of the block for the next call (at most the carry
// limit, the last ones).
void KeepLines(ScaleState* s, const Source& src, int64_t from) {
  const int64_t end = static_cast<int64_t>(src.first) + src.lines;
  const int64_t lowest =
      s->carryLines ? static_cast<int64_t>(s->carryFirst) : static_cast<int64_t>(src.first);
  if (from < lowest) from = lowest;
  int64_t most = static_cast<int64_t>(kCarryBytes / src.lineBytes);
  if (most < 2) most = 2;
  if (end - from > most) from = end - most;
  const size_t count = from < end ? static_cast<size_t>(end - from) : 0;
  s->nextCarry.resize(count * src.lineBytes);
  for (size_t k = 0; k < count; ++k)
    memcpy(s->nextCarry.data() + k * src.lineBytes, src.Line(from + static_cast<int64_t>(k)), src.lineBytes);
  std::swap(s->carry, s->nextCarry);
  s->carryFirst = static_cast<uint64_t>(from);
  s->carryLines = count;
}

// ---- The vector kernels' calls (3-byte pixels) ----

// Interpolate's work with its column table made.
void InterpolateColour(SingleKernelSet set, ScaleState* s, const Source& src, uint32_t width, uint8_t* out,
                       uint32_t outWidth, double v, int64_t count) {
  const size_t lineBytes = size_t{width} * kColourBytes, outBytes = size_t{outWidth} * kColourBytes;
  const uint32_t* col = s->columns.data();
  // Per output pixel the weights [wl fx wl fx wl fx 0 0]; the pixels whose eight source bytes lie
  // within the line (the first ones: x0 grows with the pixel) may go through the vectors.
  if (!s->kernelTablesMade) {
    s->weights.resize(size_t{outWidth} * 8);
    s->inLine = 0;
    for (uint32_t j = 0; j < outWidth; ++j) {
      const int16_t fx = static_cast<int16_t>(col[j * 3 + 2]), wl = static_cast<int16_t>(kFraction - fx);
      const int16_t w[8] = {wl, fx, wl, fx, wl, fx, 0, 0};
      memcpy(&s->weights[size_t{j} * 8], w, sizeof w);
      if (col[j * 3] + 8 <= lineBytes) s->inLine = j + 1;
    }
    s->kernelTablesMade = true;
  }
  const uint32_t inLine = s->inLine;
  const InterpolationColumns columns{col, s->weights.data(), outWidth, inLine};
  s->blend.resize(lineBytes);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t yf = Position(static_cast<double>(s->produced + static_cast<uint64_t>(k)), v);
    const int64_t y0 = yf >> kFractionBits;
    const uint32_t fy = static_cast<uint32_t>(yf & (kFraction - 1));
    uint8_t* o = out + static_cast<size_t>(k) * outBytes;
    if (fy == 0) {  // the blend would be the line x 256
      InterpolateFromLine(set, src.Line(y0), columns, o);
    } else {
      BlendLines(set, src.Line(y0), src.Line(y0 + 1), kFraction - fy, fy, lineBytes, s->blend.data());
      InterpolateFromBlend(set, s->blend.data(), columns, o);
    }
  }
}

// For each of `count` output lines: its source lines summed into `sum` (each line weighted by its
// overlap with the output line), then `line`(output line number).
template <typename Line>
void SumAreaLines(SingleKernelSet set, const uint8_t* block, size_t lineBytes, int64_t lines, int64_t count,
                  uint16_t* sum, Line line) {
  std::vector<const uint8_t*> rows;
  std::vector<uint16_t> rowWeights;
  const uint64_t n = static_cast<uint64_t>(count), l = static_cast<uint64_t>(lines);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t top = i * l, bottom = top + l;  // in 1/count source lines
    rows.clear();
    rowWeights.clear();
    for (uint64_t r = top / n; r * n < bottom; ++r) {
      const uint64_t rowTop = r * n, rowBottom = rowTop + n;
      rows.push_back(block + static_cast<size_t>(r) * lineBytes);
      rowWeights.push_back(
          static_cast<uint16_t>((rowBottom < bottom ? rowBottom : bottom) - (rowTop > top ? rowTop : top)));
    }
    SumLines(set, rows.data(), rowWeights.data(), rows.size(), lineBytes, sum);
    line(i);
  }
}

// The area method with its column table made: each output line's source lines summed first (in
// words: at most 255 x lines), then each output pixel's source pixels by pairs. False when the sums
// would not fit (the reference does the call then).
bool AreaMeanColour(SingleKernelSet set, ScaleState* s, const uint8_t* block, uint32_t width, int64_t lines,
                    uint8_t* out, uint32_t outWidth, int64_t count) {
  const uint64_t total = uint64_t{width} * static_cast<uint64_t>(lines), largest = total * 255;
  AreaDivider divide;
  if (lines * 255 > INT16_MAX || width > INT16_MAX || outWidth > INT16_MAX || largest > INT32_MAX ||
      !divide.Make(total, largest))
    return false;
  const size_t lineBytes = size_t{width} * kColourBytes, outBytes = size_t{outWidth} * kColourBytes;
  // Three whole source pixels to each output pixel: every column weight is outWidth, so a pixel is
  // its three pixels' line sums over 3 x lines, in words.
  ThirdsDivider thirds;
  if (set == kSingleKernelsAvx2 && width == 3 * outWidth && lines * 3 * 255 <= UINT16_MAX &&
      thirds.Make(static_cast<uint32_t>(3 * lines), static_cast<uint32_t>(3 * 255 * lines))) {
    s->blend.assign(ThirdsSumWords(outWidth), 0);
    s->thirdsWork.resize(ThirdsWorkBytes(outWidth));
    SumAreaLines(set, block, lineBytes, lines, count, s->blend.data(), [&](uint64_t i) {
      ThirdsLine(s->blend.data(), outWidth, thirds, s->thirdsWork.data(),
                 out + static_cast<size_t>(i) * outBytes);
    });
    return true;
  }
  const uint32_t* col = s->columns.data();
  if (!s->kernelTablesMade) {
    uint32_t most = 1;
    for (uint32_t j = 0; j < outWidth; ++j)
      if (col[j * 4 + 1] - col[j * 4] + 1 > most) most = col[j * 4 + 1] - col[j * 4] + 1;
    s->pairs = (most + 1) / 2;
    // Per output pixel its first source word, per pair of its source pixels the weights (the
    // reference's: the first and last pixel's overlaps, outWidth between, width for a single one).
    s->taps.resize(outWidth);
    s->weights.assign(size_t{outWidth} * s->pairs * 8, 0);
    for (uint32_t j = 0; j < outWidth; ++j) {
      const uint32_t c0 = col[j * 4], taps = col[j * 4 + 1] - c0 + 1;
      s->taps[j] = c0 * kColourBytes;
      for (uint32_t t = 0; t < taps; ++t) {
        const uint32_t w = taps == 1       ? width
                           : t == 0        ? col[j * 4 + 2]
                           : t + 1 == taps ? col[j * 4 + 3]
                                           : outWidth;
        for (uint32_t p = 0; p < kColourBytes; ++p)
          s->weights[(size_t{t / 2} * outWidth + j) * 8 + 2 * p + t % 2] = static_cast<int16_t>(w);
      }
    }
    s->kernelTablesMade = true;
  }
  const uint32_t pairs = s->pairs;
  const AreaColumns columns{s->taps.data(), s->weights.data(), outWidth, pairs};
  // The summed line, with room for the last pixels' pairs past it (weights 0).
  s->blend.resize(lineBytes + size_t{pairs} * 2 * kColourBytes + 8);
  std::fill(s->blend.begin() + static_cast<std::ptrdiff_t>(lineBytes), s->blend.end(), uint16_t{0});
  SumAreaLines(set, block, lineBytes, lines, count, s->blend.data(), [&](uint64_t i) {
    AreaLine(set, s->blend.data(), columns, divide, out + static_cast<size_t>(i) * outBytes);
  });
  return true;
}

// Bilinear interpolation of `count` output lines from line number `produced` on.
void Interpolate(ScaleState* s, const Source& src, uint32_t width, uint8_t* out, uint32_t outWidth, double h,
                 double v, uint32_t pixelBytes, int64_t count) {
  const size_t lineBytes = size_t{width} * pixelBytes;
  // Per output pixel: the byte offsets of its left and right neighbours and the right one's weight.
  if (!TablesMadeFor(s, {false, width, outWidth, pixelBytes, h})) {
    s->columns.resize(size_t{outWidth} * 3);
    for (uint32_t j = 0; j < outWidth; ++j) {
      int64_t xf = Position(j, h);
      if (xf > int64_t{width - 1} * kFraction) xf = int64_t{width - 1} * kFraction;
      const uint32_t x0 = static_cast<uint32_t>(xf >> kFractionBits);
      const uint32_t fx = static_cast<uint32_t>(xf & (kFraction - 1));
      const uint32_t x1 = fx && x0 + 1 < width ? x0 + 1 : x0;
      s->columns[j * 3] = x0 * pixelBytes;
      s->columns[j * 3 + 1] = x1 * pixelBytes;
      s->columns[j * 3 + 2] = fx;
    }
  }
  const SingleKernelSet set = ActiveSingleKernels();
  if (pixelBytes == kColourBytes && set != kSingleKernelsReference) {
    InterpolateColour(set, s, src, width, out, outWidth, v, count);
    return;
  }
  s->blend.resize(lineBytes);
  uint16_t* blend = s->blend.data();
  const uint32_t* col = s->columns.data();
  for (int64_t k = 0; k < count; ++k) {
    const int64_t yf = Position(static_cast<double>(s->produced + static_cast<uint64_t>(k)), v);
    const int64_t y0 = yf >> kFractionBits;
    const uint32_t fy = static_cast<uint32_t>(yf & (kFraction - 1));
    const uint8_t* a = src.Line(y0);
    const uint8_t* c = fy ? src.Line(y0 + 1) : a;
    const uint32_t wa = kFraction - fy;
    for (size_t b = 0; b < lineBytes; ++b) blend[b] = static_cast<uint16_t>(a[b] * wa + c[b] * fy);
    uint8_t* o = out + static_cast<size_t>(k) * outWidth * pixelBytes;
    for (uint32_t j = 0; j < outWidth; ++j, o += pixelBytes) {
      const uint16_t* left = blend + col[j * 3];
      const uint16_t* right = blend + col[j * 3 + 1];
      const uint32_t fx = col[j * 3 + 2], wl = kFraction - fx;
      for (uint32_t p = 0; p < pixelBytes; ++p)
        o[p] = static_cast<uint8_t>((left[p] * wl + right[p] * fx) >> 16);
    }
  }
}

// floor(n / d) for every n below 2^bits (bits at most 31) as (n x m) >> shift.
struct Divider {
  uint64_t m = 1;
  uint32_t shift = 0;
  uint64_t d = 1;
  bool exact = false;  // false: n may reach 2^32, divide plainly
  Divider(uint64_t divisor, uint64_t largest) : d(divisor) {
    uint32_t bits = 0;
    while (bits < 63 && (uint64_t{1} << bits) <= largest) ++bits;
    uint32_t l = 0;
    while ((uint64_t{1} << l) < d) ++l;
    if (bits > 31 || bits + l > 62) return;
    shift = bits + l;
    m = ((uint64_t{1} << shift) + d - 1) / d;
    exact = true;
  }
  uint32_t operator()(uint64_t n) const { return static_cast<uint32_t>(exact ? (n * m) >> shift : n / d); }
};

// The area method for `count` output lines from the block's `lines` lines (no line is kept).
void AreaMean(ScaleState* s, const uint8_t* block, uint32_t width, int64_t lines, uint8_t* out,
              uint32_t outWidth, uint32_t pixelBytes, int64_t count) {
  const size_t lineBytes = size_t{width} * pixelBytes, outBytes = size_t{outWidth} * pixelBytes;
  // Per output pixel: its first and last source pixel and their overlaps; the pixels between are
  // covered whole (outWidth units each).
  if (!TablesMadeFor(s, {true, width, outWidth, pixelBytes, 0})) {
    s->columns.resize(size_t{outWidth} * 4);
    for (uint32_t j = 0; j < outWidth; ++j) {
      const uint64_t start = uint64_t{j} * width, end = start + width;
      const uint32_t c0 = static_cast<uint32_t>(start / outWidth),
                     c1 = static_cast<uint32_t>((end - 1) / outWidth);
      const uint64_t firstEnd = uint64_t{c0 + 1} * outWidth;
      s->columns[j * 4] = c0;
      s->columns[j * 4 + 1] = c1;
      s->columns[j * 4 + 2] = static_cast<uint32_t>((firstEnd < end ? firstEnd : end) - start);
      s->columns[j * 4 + 3] = static_cast<uint32_t>(end - uint64_t{c1} * outWidth);
    }
  }
  const SingleKernelSet set = ActiveSingleKernels();
  if (pixelBytes == kColourBytes && set != kSingleKernelsReference &&
      AreaMeanColour(set, s, block, width, lines, out, outWidth, count))
    return;
  s->rowSum.resize(outBytes);
  s->areaSum.resize(outBytes);
  uint32_t* row = s->rowSum.data();
  const uint32_t* col = s->columns.data();
  const uint64_t total = uint64_t{width} * static_cast<uint64_t>(lines);
  const Divider divide(total, total * 255);
  std::vector<uint64_t> wide;  // only when one output value's sum outgrows 32 bits
  const bool narrow = total * 255 < (uint64_t{1} << 32);
  if (!narrow) wide.resize(outBytes);
  const uint64_t n = static_cast<uint64_t>(count), l = static_cast<uint64_t>(lines);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t top = i * l, bottom = top + l;  // in 1/count source lines
    std::fill(s->areaSum.begin(), s->areaSum.end(), 0u);
    std::fill(wide.begin(), wide.end(), uint64_t{0});
    for (uint64_t r = top / n; r * n < bottom; ++r) {
      const uint64_t rowTop = r * n, rowBottom = rowTop + n;
      const uint32_t oy =
          static_cast<uint32_t>((rowBottom < bottom ? rowBottom : bottom) - (rowTop > top ? rowTop : top));
      const uint8_t* src = block + static_cast<size_t>(r) * lineBytes;
      for (uint32_t j = 0; j < outWidth; ++j) {
        const uint32_t c0 = col[j * 4], c1 = col[j * 4 + 1];
        for (uint32_t p = 0; p < pixelBytes; ++p) {
          const uint8_t* px = src + size_t{c0} * pixelBytes + p;
          uint32_t sum;
          if (c0 == c1) {
            sum = *px * width;
          } else {
            sum = *px * col[j * 4 + 2];
            uint32_t whole = 0;
            for (uint32_t c = c0 + 1; c < c1; ++c) whole += src[size_t{c} * pixelBytes + p];
            sum += whole * outWidth + src[size_t{c1} * pixelBytes + p] * col[j * 4 + 3];
          }
          row[j * pixelBytes + p] = sum;
        }
      }
      if (narrow) {
        uint32_t* acc = s->areaSum.data();
        for (size_t b = 0; b < outBytes; ++b) acc[b] += oy * row[b];
      } else {
        for (size_t b = 0; b < outBytes; ++b) wide[b] += uint64_t{oy} * row[b];
      }
    }
    uint8_t* o = out + static_cast<size_t>(i) * outBytes;
    for (size_t b = 0; b < outBytes; ++b)
      o[b] = static_cast<uint8_t>(divide(narrow ? s->areaSum[b] : wide[b]));
  }
}

int Scale(ScaleState* s, bool dropUnreceived, const uint8_t* source, int sourceWidth, int sourceLines,
          uint8_t* destination, int destinationWidth, double h, double v, int bits) {
  if (!source) {
    s->Release();
    return 0;
  }
  if (sourceWidth <= 0 || sourceLines <= 0 || destinationWidth <= 0 || !destination || !(h > 0) || !(v > 0) ||
      !std::isfinite(h) || !std::isfinite(v))
    return 0;
  const uint32_t pixelBytes = bits >= 8 ? static_cast<uint32_t>(bits) / 8 : 1;
  const uint32_t width = static_cast<uint32_t>(sourceWidth),
                 outWidth = static_cast<uint32_t>(destinationWidth);
  const int64_t lines = sourceLines;
  const double received = static_cast<double>(s->received);
  int64_t count = TruncCount((received + lines) * v) - TruncCount(received * v);
  const bool area = bits == 24 && h < 0.5 && v < 0.5;
  if (area) {
    if (count > 0) AreaMean(s, source, width, lines, destination, outWidth, pixelBytes, count);
  } else {
    if (dropUnreceived &&
        s->received == static_cast<uint64_t>(TruncCount(static_cast<double>(s->produced) / v)))
      count -= TruncCount(v);
    if (count < 0) count = 0;
    const size_t lineBytes = size_t{width} * pixelBytes;
    // Lines kept from a call with lines of another size are not this page's: they are dropped.
    if (s->carry.size() != s->carryLines * lineBytes) s->carryLines = 0;
    const Source src{*s, source, s->received, lines, lineBytes};
    Interpolate(s, src, width, destination, outWidth, h, v, pixelBytes, count);
    const int64_t next =
        Position(static_cast<double>(s->produced + static_cast<uint64_t>(count)), v) >> kFractionBits;
    KeepLines(s, src, next);
  }
  s->received += static_cast<uint64_t>(lines);
  s->produced += static_cast<uint64_t>(count);
  return static_cast<int>(count);
}

}  // namespace

int ScaleProcess(const uint8_t* source, int sourceWidth, int sourceLines, uint8_t* destination,
                 int destinationWidth, double horizontalRatio, double verticalRatio, int bits) {
  return Scale(&gScale, true, source, sourceWidth, sourceLines, destination, destinationWidth,
               horizontalRatio, verticalRatio, bits);
}

int ScaleProcessEx(const uint8_t* source, int sourceWidth, int sourceLines, uint8_t* destination,
                   int destinationWidth, double horizontalRatio, double verticalRatio, int bits) {
  return Scale(&gScaleEx, false, source, sourceWidth, sourceLines, destination, destinationWidth,
               horizontalRatio, verticalRatio, bits);
}

uint32_t MostScaledLines(uint32_t lines, double verticalRatio) {
  if (!(verticalRatio > 0) || !std::isfinite(verticalRatio)) return lines;
  return static_cast<uint32_t>(std::ceil(lines * verticalRatio)) + 1;
}

size_t ScaleStateBytes() { return gScale.Bytes(); }
size_t ScaleStateExBytes() { return gScaleEx.Bytes(); }
