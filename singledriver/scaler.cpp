// The single-model driver's scaler: the area method for colour reductions below one half,
// interpolation otherwise, each with its running totals and the source lines kept between blocks.
//
// The bytes are the scaler's rule, every rounding a truncation:
//  - interpolation: output line k of a call samples y = (produced + k) / vertical ratio and output
//    pixel j samples x = min(width - 1, j / horizontal ratio), in doubles; y0, x0 are their whole
//    parts and fy, fx the rest. Each byte is trunc((1 - fy)(1 - fx) a + (1 - fy) fx b +
//    fy (1 - fx) c + fy fx d), multiplied and added in that order, from a, b at (y0, x0),
//    (y0, x0 + 1) and c, d at (y0 + 1, x0), (y0 + 1, x0 + 1). A neighbour past the last column or
//    line has weight 0 and is read from the last one (no read past the line).
//  - the area method: an output pixel covers width / output width source pixels across and, in a
//    block, lines / output lines down. Each source pixel counts with its covered share in
//    thousandths: a border at position p (n x the step) gives the pixel it falls in
//    trunc(1000 (p - trunc(p))) on the side before it and the rest of 1000 after it; a pixel at a
//    corner counts trunc(share across x share down / 1000). The sum is divided by
//    trunc(1000 x (width / output width) x (lines / output lines)). Integer sums are exact, so
//    they may be gathered in any order: whole lines first, then the columns.
//
// The interpolation runs in doubles; the AVX2 kernel (scalerkernels.h) does the same operations in
// the same order on four bytes at a time, so it gives the same bytes.
#include "scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imagekernels.h"
#include "scalerkernels.h"

namespace {

enum : uint32_t {
  kCarryBytes = 0x500000,  // the most source lines kept between blocks, in bytes
  kWhole = 1000,           // a whole pixel's share
  kMostAreaLines = 16000,  // the area method's column sums (255 x 1000 x lines) stay within 32 bits
};

// trunc(x) of a count or position that is not negative.
int64_t Trunc(double x) { return static_cast<int64_t>(x); }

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

// The cells of one axis of the area method: per output cell its first and last source cell and
// their shares in thousandths; the cells between them are whole.
struct AxisShares {
  std::vector<uint32_t> first, last, firstShare, lastShare;

  size_t Bytes() const {
    return (first.capacity() + last.capacity() + firstShare.capacity() + lastShare.capacity()) *
           sizeof(uint32_t);
  }
};

struct ScaleState {
  uint64_t received = 0;  // source lines taken so far in this page
  uint64_t produced = 0;  // output lines given so far
  // Source lines kept for the next block: `carryLines` lines from line number `carryFirst`.
  std::vector<uint8_t> carry, nextCarry;
  uint64_t carryFirst = 0;
  size_t carryLines = 0;
  // Interpolation columns: per output pixel the byte offsets of x0 and x0 + 1, per output byte
  // 1 - fx and fx.
  std::vector<uint32_t> left, right;
  std::vector<double> restX, fx;
  // The kernel's gathered neighbours of two lines (a, b of the upper, then of the lower).
  std::vector<uint8_t> rows;
  // The area method's columns, and its work of one output line: the sums of its whole lines, and
  // of all its lines as a whole column counts them.
  AxisShares columns, lineShares;
  std::vector<uint32_t> wholeLines, columnSums;
  // What the column tables were made for: the blocks of a page share them.
  TableKey tables;
  bool tablesMade = false;

  size_t Bytes() const {
    return carry.capacity() + nextCarry.capacity() + rows.capacity() +
           (left.capacity() + right.capacity() + wholeLines.capacity() + columnSums.capacity()) * sizeof(uint32_t) +
           (restX.capacity() + fx.capacity()) * sizeof(double) + columns.Bytes() + lineShares.Bytes();
  }
  void Release() {
    ScaleState empty;
    std::swap(*this, empty);
  }
};

ScaleState gScale, gScaleEx;

// True when the column tables are made for `key`; else marks them to be made for it.
bool TablesMadeFor(ScaleState* s, const TableKey& key) {
  if (s->tablesMade && s->tables == key) return true;
  s->tables = key;
  s->tablesMade = true;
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

// ---- Interpolation ----

// Output line k's sampled line: y = line / ratio, its whole part and the rest.
struct SampledLine {
  int64_t y0;
  double fy;
};
SampledLine SampleLine(uint64_t line, double v) {
  const double y = static_cast<double>(line) / v;
  const int64_t y0 = Trunc(y);
  return {y0, y - static_cast<double>(y0)};
}

void MakeInterpolationColumns(ScaleState* s, uint32_t width, uint32_t outWidth, double h, uint32_t pixelBytes) {
  s->left.resize(outWidth);
  s->right.resize(outWidth);
  s->restX.resize(size_t{outWidth} * pixelBytes);
  s->fx.resize(size_t{outWidth} * pixelBytes);
  for (uint32_t j = 0; j < outWidth; ++j) {
    const double x = std::min(static_cast<double>(width - 1), j / h);
    const int64_t x0 = Trunc(x);
    const double fx = x - static_cast<double>(x0);
    const uint32_t x1 = static_cast<uint32_t>(x0) + 1 < width ? static_cast<uint32_t>(x0) + 1 : width - 1;
    s->left[j] = static_cast<uint32_t>(x0) * pixelBytes;
    s->right[j] = x1 * pixelBytes;
    for (uint32_t p = 0; p < pixelBytes; ++p) {
      s->restX[size_t{j} * pixelBytes + p] = 1 - fx;
      s->fx[size_t{j} * pixelBytes + p] = fx;
    }
  }
}

// The rule byte by byte from the lines themselves.
void InterpolateLineReference(const ScaleState& s, const uint8_t* upper, const uint8_t* lower, double fy,
                              uint32_t outWidth, uint32_t pixelBytes, uint8_t* out) {
  const double restY = 1 - fy;
  for (uint32_t j = 0; j < outWidth; ++j)
    for (uint32_t p = 0; p < pixelBytes; ++p) {
      const size_t i = size_t{j} * pixelBytes + p;
      out[i] = InterpolateByte(restY, fy, s.restX[i], s.fx[i], upper[s.left[j] + p], upper[s.right[j] + p],
                               lower[s.left[j] + p], lower[s.right[j] + p]);
    }
}

// The kernel's road: each line's neighbours gathered into the output's order, then a vector line.
void InterpolateLineFast(ScaleState* s, const uint8_t* upper, const uint8_t* lower, size_t lineBytes, double fy,
                         uint32_t outWidth, uint32_t pixelBytes, uint8_t* out) {
  const size_t outBytes = size_t{outWidth} * pixelBytes, stride = outBytes + 4;  // a gather writes 1 past
  s->rows.resize(4 * stride);
  uint8_t* rows = s->rows.data();
  GatherPixels(upper, lineBytes, s->left.data(), outWidth, pixelBytes, rows);
  GatherPixels(upper, lineBytes, s->right.data(), outWidth, pixelBytes, rows + stride);
  if (fy != 0) {
    GatherPixels(lower, lineBytes, s->left.data(), outWidth, pixelBytes, rows + 2 * stride);
    GatherPixels(lower, lineBytes, s->right.data(), outWidth, pixelBytes, rows + 3 * stride);
  }
  const InterpolationRows neighbours{rows, rows + stride, rows + 2 * stride, rows + 3 * stride};
  InterpolateLineAvx2(neighbours, {s->restX.data(), s->fx.data(), 1 - fy, fy}, outBytes, out);
}

// `count` output lines from line number `produced` on.
void Interpolate(ScaleState* s, const Source& src, uint32_t width, uint8_t* out, uint32_t outWidth, double h,
                 double v, uint32_t pixelBytes, int64_t count) {
  if (!TablesMadeFor(s, {false, width, outWidth, pixelBytes, h}))
    MakeInterpolationColumns(s, width, outWidth, h, pixelBytes);
  const bool fast = ActiveSingleKernels() == kSingleKernelsAvx2;
  const size_t outBytes = size_t{outWidth} * pixelBytes;
  for (int64_t k = 0; k < count; ++k) {
    const SampledLine at = SampleLine(s->produced + static_cast<uint64_t>(k), v);
    const uint8_t *upper = src.Line(at.y0), *lower = src.Line(at.y0 + 1);
    uint8_t* o = out + static_cast<size_t>(k) * outBytes;
    if (fast)
      InterpolateLineFast(s, upper, lower, src.lineBytes, at.fy, outWidth, pixelBytes, o);
    else
      InterpolateLineReference(*s, upper, lower, at.fy, outWidth, pixelBytes, o);
  }
}

// ---- Area method ----

// Border n of cells `step` source cells wide, in thousandths of a source cell.
uint64_t Border(uint64_t n, double step) {
  const double p = static_cast<double>(n) * step;
  const double whole = std::trunc(p);
  return static_cast<uint64_t>(whole) * kWhole + static_cast<uint64_t>((p - whole) * kWhole);
}

// The shares of `cells` output cells over `sourceCells` source cells.
void MakeShares(uint32_t cells, uint32_t sourceCells, double step, AxisShares* s) {
  s->first.resize(cells);
  s->last.resize(cells);
  s->firstShare.resize(cells);
  s->lastShare.resize(cells);
  const uint64_t end = uint64_t{sourceCells} * kWhole;
  uint64_t low = std::min(Border(0, step), end);
  for (uint32_t n = 0; n < cells; ++n) {
    const uint64_t high = std::min(Border(n + 1, step), end);
    const uint64_t first = std::min<uint64_t>(low / kWhole, sourceCells - 1);
    const uint64_t last = high > low ? std::min<uint64_t>((high - 1) / kWhole, sourceCells - 1) : first;
    s->first[n] = static_cast<uint32_t>(first);
    s->last[n] = static_cast<uint32_t>(last);
    if (first == last) {
      s->firstShare[n] = s->lastShare[n] = static_cast<uint32_t>(high > low ? high - low : 0);
    } else {
      s->firstShare[n] = static_cast<uint32_t>((first + 1) * kWhole - low);
      s->lastShare[n] = static_cast<uint32_t>(high - last * kWhole);
    }
    low = high;
  }
}

// floor(n / d) for every n up to `largest` as (n x m) >> shift when that is exact (a plain
// division otherwise).
class Divider {
 public:
  Divider(uint64_t d, uint64_t largest) : d_(d) {
    uint32_t bits = 0, l = 0;
    while (bits < 63 && (uint64_t{1} << bits) <= largest) ++bits;
    while ((uint64_t{1} << l) < d) ++l;
    if (bits > 31 || bits + l > 62) return;
    shift_ = bits + l;
    m_ = ((uint64_t{1} << shift_) + d - 1) / d;
    exact_ = true;
  }
  uint64_t operator()(uint64_t n) const { return exact_ ? (n * m_) >> shift_ : n / d_; }

 private:
  uint64_t d_, m_ = 1;
  uint32_t shift_ = 0;
  bool exact_ = false;
};

// The lines of one output line that are not whole: at most its first and its last.
struct PartLines {
  const uint8_t* line[2];
  uint32_t share[2];
  uint32_t count = 0;
};

// Output line `i`'s lines: per source byte the sum of its whole lines (`whole`) and, unless all
// are whole in a colour line, the sum with every line weighted down its share, as a whole column
// counts it (`column`: 1000 x whole + the part lines x their shares); the part lines noted for the
// columns that are not whole.
PartLines GatherLines(ScaleState* s, const uint8_t* block, size_t lineBytes, uint32_t i) {
  const AxisShares& d = s->lineShares;
  uint32_t* whole = s->wholeLines.data();
  uint32_t* column = s->columnSums.data();
  std::fill(s->wholeLines.begin(), s->wholeLines.end(), 0u);
  PartLines parts;
  for (uint32_t r = d.first[i]; r <= d.last[i]; ++r) {
    const uint32_t share = r == d.first[i] ? d.firstShare[i] : r == d.last[i] ? d.lastShare[i] : kWhole;
    const uint8_t* line = block + size_t{r} * lineBytes;
    if (share == kWhole) {
      for (size_t b = 0; b < lineBytes; ++b) whole[b] += line[b];
    } else if (share != 0) {
      parts.line[parts.count] = line;
      parts.share[parts.count++] = share;
    }
  }
  if (parts.count == 0 && s->tables.pixelBytes == 3) return parts;  // WholeLinesColour needs no column sums
  for (size_t b = 0; b < lineBytes; ++b) column[b] = whole[b] * kWhole;
  for (uint32_t k = 0; k < parts.count; ++k) {
    const uint8_t* line = parts.line[k];
    const uint32_t share = parts.share[k];
    for (size_t b = 0; b < lineBytes; ++b) column[b] += line[b] * share;
  }
  return parts;
}

// One byte's sum over a source column that is not whole (`across` thousandths of it): the whole
// lines count `across` each, a part line trunc(across x its share / 1000).
uint64_t PartColumnSum(size_t b, uint32_t across, const uint32_t* whole, const uint32_t* column,
                       const PartLines& parts) {
  if (across == kWhole) return column[b];
  uint64_t sum = uint64_t{whole[b]} * across;
  for (uint32_t k = 0; k < parts.count; ++k) sum += uint64_t{parts.line[k][b]} * (across * parts.share[k] / kWhole);
  return sum;
}

// An output line of colour pixels whose lines are all whole: each byte the source bytes times
// their columns' shares (the common case: the read path's 48-line blocks at 100 or 50 dpi).
void WholeLinesColour(const AxisShares& c, const uint32_t* whole, uint32_t outWidth, const Divider& divide,
                      uint8_t* out) {
  for (uint32_t j = 0; j < outWidth; ++j) {
    const uint32_t* first = whole + size_t{c.first[j]} * 3;
    const uint32_t* last = whole + size_t{c.last[j]} * 3;
    const uint64_t a = c.firstShare[j];
    uint64_t sum[3] = {a * first[0], a * first[1], a * first[2]};
    if (last != first) {
      uint64_t mid[3] = {0, 0, 0};
      for (const uint32_t* m = first + 3; m < last; m += 3) {
        mid[0] += m[0];
        mid[1] += m[1];
        mid[2] += m[2];
      }
      const uint64_t z = c.lastShare[j];
      for (uint32_t p = 0; p < 3; ++p) sum[p] += mid[p] * kWhole + z * last[p];
    }
    for (uint32_t p = 0; p < 3; ++p) {
      const uint64_t value = divide(sum[p]);
      out[size_t{j} * 3 + p] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
  }
}

// The most source cells one output cell touches.
uint32_t MostCells(const AxisShares& a) {
  uint32_t most = 1;
  for (size_t n = 0; n < a.first.size(); ++n) most = std::max(most, a.last[n] - a.first[n] + 1);
  return most;
}

// `count` output lines of the block's `lines` lines (no line is kept).
void AreaMean(ScaleState* s, const uint8_t* block, uint32_t width, int64_t lines, uint8_t* out,
              uint32_t outWidth, uint32_t pixelBytes, int64_t count) {
  if (!TablesMadeFor(s, {true, width, outWidth, pixelBytes, 0}))
    MakeShares(outWidth, width, static_cast<double>(width) / outWidth, &s->columns);
  const double step = static_cast<double>(lines) / static_cast<double>(count);
  MakeShares(static_cast<uint32_t>(count), static_cast<uint32_t>(lines), step, &s->lineShares);
  // The divisor; an area so small that it truncates to 0 divides by 1 (the byte then saturates).
  const uint64_t divisor =
      std::max<int64_t>(1, Trunc(kWhole * (static_cast<double>(width) / outWidth) * step));
  const Divider divide(divisor, uint64_t{255} * kWhole * MostCells(s->columns) * MostCells(s->lineShares));
  const size_t lineBytes = size_t{width} * pixelBytes, outBytes = size_t{outWidth} * pixelBytes;
  s->wholeLines.resize(lineBytes);
  s->columnSums.resize(lineBytes);
  const AxisShares& c = s->columns;
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    const PartLines parts = GatherLines(s, block, lineBytes, i);
    const uint32_t *whole = s->wholeLines.data(), *column = s->columnSums.data();
    uint8_t* o = out + size_t{i} * outBytes;
    if (parts.count == 0 && pixelBytes == 3) {
      WholeLinesColour(c, whole, outWidth, divide, o);
      continue;
    }
    for (uint32_t j = 0; j < outWidth; ++j) {
      const size_t first = size_t{c.first[j]} * pixelBytes, last = size_t{c.last[j]} * pixelBytes;
      for (uint32_t p = 0; p < pixelBytes; ++p) {
        uint64_t sum = PartColumnSum(first + p, c.firstShare[j], whole, column, parts);
        if (last != first) sum += PartColumnSum(last + p, c.lastShare[j], whole, column, parts);
        for (size_t b = first + pixelBytes + p; b < last; b += pixelBytes) sum += column[b];
        const uint64_t value = divide(sum);
        o[size_t{j} * pixelBytes + p] = static_cast<uint8_t>(value > 255 ? 255 : value);
      }
    }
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
  int64_t count = Trunc(static_cast<double>(s->received + static_cast<uint64_t>(lines)) * v) -
                  Trunc(static_cast<double>(s->received) * v);
  const bool area = bits == 24 && h < 0.5 && v < 0.5;
  if (area) {
    // A block of more lines than the sums hold (the read path's have 48 at most) gives none.
    if (count > 0 && lines <= kMostAreaLines)
      AreaMean(s, source, width, lines, destination, outWidth, pixelBytes, count);
    else
      count = 0;
  } else {
    if (dropUnreceived && s->received == static_cast<uint64_t>(Trunc(static_cast<double>(s->produced) / v)))
      count -= Trunc(v);
    if (count < 0) count = 0;
    const size_t lineBytes = size_t{width} * pixelBytes;
    // Lines kept from a call with lines of another size are not this page's: they are dropped.
    if (s->carry.size() != s->carryLines * lineBytes) s->carryLines = 0;
    const Source src{*s, source, s->received, lines, lineBytes};
    Interpolate(s, src, width, destination, outWidth, h, v, pixelBytes, count);
    KeepLines(s, src, SampleLine(s->produced + static_cast<uint64_t>(count), v).y0);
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
