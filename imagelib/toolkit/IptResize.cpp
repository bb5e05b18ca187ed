// The general toolkit's bilinear and nearest-pixel resamplers with their column tables.
#include "IptResize.h"

#include <cstring>
#include <type_traits>

#include "IptCommon.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// floor(i x numerator / denominator) for i = 0, 1, 2, ... exactly, without a product that could
// overflow and without a division per step.
class PositionStepper {
 public:
  PositionStepper(uint64_t numerator, uint64_t denominator)
      : whole_(numerator / denominator), part_(numerator % denominator), denominator_(denominator) {}
  uint64_t value() const { return value_; }
  void Next() {
    value_ += whole_;
    rest_ += part_;
    if (rest_ >= denominator_) {
      ++value_;
      rest_ -= denominator_;
    }
  }

 private:
  uint64_t whole_, part_, denominator_;
  uint64_t value_ = 0, rest_ = 0;
};

constexpr uint32_t kFractionBits = 7;
constexpr uint32_t kOne = 1u << kFractionBits;  // one pixel in fixed point
constexpr uint32_t kFractionMask = kOne - 1;

struct ResizeJob {
  const uint8_t* source;
  int32_t sourceWidth, sourceHeight;
  IptLayout from;
  int32_t width, height;
  IptLayout to;
};

// The checks in their order: slot address, source mode, destination mode; then the pairs that
// have no conversion and sizes that describe no image. Nothing is allocated before they pass.
int32_t CheckResize(uint8_t** ppOut, int32_t sourceMode, int32_t mode, ResizeJob* job) {
  if (!ppOut) return ERR_BADVALUE;
  if (!IptLayoutOf(sourceMode, &job->from)) return ERR_BADVALUE;
  if (!IptLayoutOf(mode, &job->to)) return ERR_BADVALUE;
  if (job->from.bytes == 1 && job->to.bytes != 1) return ERR_BADVALUE;  // no gray-to-colour pair
  if (job->sourceWidth < 0 || job->sourceHeight < 0 || job->width < 0 || job->height < 0) return ERR_BADVALUE;
  const bool sourceEmpty = job->sourceWidth == 0 || job->sourceHeight == 0;
  if (IptPixelCount(job->width, job->height) && sourceEmpty) return ERR_BADVALUE;
  // Column tables hold byte offsets within a row as 32-bit values.
  if (int64_t{job->sourceWidth} * job->from.bytes > INT32_MAX) return ERR_BADVALUE;
  return 0;
}

template <int N>
using Int = std::integral_constant<int, N>;

// Calls run(sourceBytes, sourceRed, destinationBytes, destinationRed) with compile-time values
// for the pair of layouts; a gray source only pairs with a gray destination.
template <int SourceBytes, int SourceRed, typename Run>
void ForDestination(const IptLayout& to, Run& run) {
  if (to.bytes == 1)
    run(Int<SourceBytes>(), Int<SourceRed>(), Int<1>(), Int<0>());
  else if (to.bytes == 3)
    run(Int<SourceBytes>(), Int<SourceRed>(), Int<3>(), Int<0>());
  else if (to.red == 0)
    run(Int<SourceBytes>(), Int<SourceRed>(), Int<4>(), Int<0>());
  else
    run(Int<SourceBytes>(), Int<SourceRed>(), Int<4>(), Int<1>());
}

template <typename Run>
void ForPair(const IptLayout& from, const IptLayout& to, Run run) {
  if (from.bytes == 1)
    run(Int<1>(), Int<0>(), Int<1>(), Int<0>());
  else if (from.bytes == 3)
    ForDestination<3, 0>(to, run);
  else if (from.red == 0)
    ForDestination<4, 0>(to, run);
  else
    ForDestination<4, 1>(to, run);
}

// Stores one pixel from its channel values: gray as it is, colour into the destination layout
// (the pad byte untouched), or colour weighed into gray.
template <int SourceBytes, int DestinationBytes, int DestinationRed, typename Channel>
void StorePixel(uint8_t* d, Channel channel) {
  if constexpr (SourceBytes == 1) {
    d[0] = static_cast<uint8_t>(channel(0));
  } else if constexpr (DestinationBytes == 1) {
    d[0] = IptGrayOf(channel(0), channel(1), channel(2));
  } else {
    d[DestinationRed] = static_cast<uint8_t>(channel(0));
    d[DestinationRed + 1] = static_cast<uint8_t>(channel(1));
    d[DestinationRed + 2] = static_cast<uint8_t>(channel(2));
  }
}

// The column tables of the bilinear resampler: byte offsets of the left and right source pixel
// and the horizontal fraction of each destination column.
struct BilinearColumns {
  int32_t* left;
  int32_t* right;
  int32_t* fraction;
  int32_t pairedEnd;  // columns before it have their right pixel next to their left one
};

void FillBilinearColumns(const ResizeJob& job, const BilinearColumns& columns) {
  PositionStepper position(static_cast<uint64_t>(job.sourceWidth) * kOne, static_cast<uint64_t>(job.width));
  for (int32_t x = 0; x < job.width; ++x, position.Next()) {
    const int32_t x0 = static_cast<int32_t>(position.value() >> kFractionBits);
    const int32_t x1 = x0 + 1 < job.sourceWidth ? x0 + 1 : job.sourceWidth - 1;
    columns.left[x] = x0 * job.from.bytes;
    columns.right[x] = x1 * job.from.bytes;
    columns.fraction[x] = static_cast<int32_t>(position.value() & kFractionMask);
  }
}

// Where the columns whose right pixel is clamped to the last one begin (positions only grow).
int32_t PairedEnd(const ResizeJob& job, const BilinearColumns& columns) {
  int32_t end = job.width;
  while (end > 0 && columns.right[end - 1] != columns.left[end - 1] + job.from.bytes) --end;
  return end;
}

// One destination row from source rows above and below at vertical fraction fy: each channel is
// (w00 P00 + w01 P01 + w10 P10 + w11 P11) >> 14, summed row by row.
template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void BilinearRow(const uint8_t* above, const uint8_t* below, uint32_t fy, const BilinearColumns& columns,
                 int32_t first, int32_t width, uint8_t* d) {
  const uint32_t gy = kOne - fy;
  for (int32_t x = first; x < width; ++x, d += DestinationBytes) {
    const uint32_t fx = static_cast<uint32_t>(columns.fraction[x]), gx = kOne - fx;
    const uint8_t* a0 = above + columns.left[x] + SourceRed;
    const uint8_t* a1 = above + columns.right[x] + SourceRed;
    const uint8_t* b0 = below + columns.left[x] + SourceRed;
    const uint8_t* b1 = below + columns.right[x] + SourceRed;
    StorePixel<SourceBytes, DestinationBytes, DestinationRed>(d, [&](int c) {
      return (gy * (gx * a0[c] + fx * a1[c]) + fy * (gx * b0[c] + fx * b1[c])) >> (2 * kFractionBits);
    });
  }
}

// The gray-to-gray row, eight columns at a time where both neighbours of a column are adjacent
// bytes: the same sums as BilinearRow, formed with 16-bit multiply-adds.
int32_t BilinearGrayRowPaired(const uint8_t* above, const uint8_t* below, uint32_t fy,
                              const BilinearColumns& columns, uint8_t* d) {
  int32_t x = 0;
#if defined(__SSE2__)
  const auto pair = [](const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return static_cast<short>(v);
  };
  const int32_t* left = columns.left;
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(kOne);
  const __m128i rowWeights = _mm_set1_epi32(static_cast<int32_t>((fy << 16) | (kOne - fy)));
  for (; x + 8 <= columns.pairedEnd; x += 8) {
    const __m128i fx =
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns.fraction + x)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns.fraction + x + 4)));
    const __m128i gx = _mm_sub_epi16(one, fx);
    const __m128i weightsLow = _mm_unpacklo_epi16(gx, fx), weightsHigh = _mm_unpackhi_epi16(gx, fx);
    const uint8_t* const sourceRows[2] = {above, below};
    __m128i rows[2];
    for (int i = 0; i < 2; ++i) {
      const uint8_t* row = sourceRows[i];
      const __m128i pairs = _mm_set_epi16(
          pair(row + left[x + 7]), pair(row + left[x + 6]), pair(row + left[x + 5]), pair(row + left[x + 4]),
          pair(row + left[x + 3]), pair(row + left[x + 2]), pair(row + left[x + 1]), pair(row + left[x]));
      // (gx P0 + fx P1) of each column, at most 127 x 255 + 128 x 255: fits 16 bits.
      rows[i] = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weightsLow),
                                _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weightsHigh));
    }
    const __m128i low = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(rows[0], rows[1]), rowWeights), 14);
    const __m128i high = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(rows[0], rows[1]), rowWeights), 14);
    const __m128i values = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(values, values));
  }
#else
  (void)above;
  (void)below;
  (void)fy;
  (void)columns;
  (void)d;
#endif
  return x;
}

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void BilinearImage(const ResizeJob& job, const BilinearColumns& columns, uint8_t* out) {
  const size_t sourceStride = static_cast<size_t>(job.sourceWidth) * SourceBytes;
  const size_t stride = static_cast<size_t>(job.width) * DestinationBytes;
  PositionStepper position(static_cast<uint64_t>(job.sourceHeight) * kOne, static_cast<uint64_t>(job.height));
  for (int32_t y = 0; y < job.height; ++y, position.Next()) {
    const int32_t y0 = static_cast<int32_t>(position.value() >> kFractionBits);
    const int32_t y1 = y0 + 1 < job.sourceHeight ? y0 + 1 : job.sourceHeight - 1;
    const uint32_t fy = static_cast<uint32_t>(position.value() & kFractionMask);
    const uint8_t* above = job.source + y0 * sourceStride;
    const uint8_t* below = job.source + y1 * sourceStride;
    uint8_t* d = out + y * stride;
    int32_t done = 0;
    if constexpr (SourceBytes == 1) done = BilinearGrayRowPaired(above, below, fy, columns, d);
    BilinearRow<SourceBytes, SourceRed, DestinationBytes, DestinationRed>(above, below, fy, columns, done,
                                                                          job.width, d + done);
  }
}

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void NearestRow(const uint8_t* row, const int32_t* columns, int32_t first, int32_t width, uint8_t* d) {
  for (int32_t x = first; x < width; ++x, d += DestinationBytes) {
    const uint8_t* p = row + columns[x] + SourceRed;
    StorePixel<SourceBytes, DestinationBytes, DestinationRed>(d, [p](int c) { return uint32_t(p[c]); });
  }
}

// Colour to three bytes moves each pixel as one 4-byte word: the byte after the colour is read
// along (it must lie in the same source row) and the byte after the destination pixel is written
// along, to be overwritten by the next pixel. Returns the columns done that way: all but the last
// of the row and those whose read would leave the row.
template <int SourceBytes, int SourceRed>
int32_t NearestWordRow(const uint8_t* row, const int32_t* columns, int32_t wordEnd, uint8_t* d) {
  for (int32_t x = 0; x < wordEnd; ++x, d += 3) {
    uint32_t word;
    memcpy(&word, row + columns[x] + SourceRed, sizeof word);
    memcpy(d, &word, sizeof word);
  }
  return wordEnd;
}

template <int SourceBytes, int SourceRed, int DestinationBytes>
int32_t WordEnd(const ResizeJob& job, const int32_t* columns) {
  if (DestinationBytes != 3 || SourceBytes == 1) return 0;
  int32_t end = job.width - 1;  // the last pixel would write past its row
  const int32_t rowBytes = job.sourceWidth * SourceBytes;
  while (end > 0 && columns[end - 1] + SourceRed + 4 > rowBytes) --end;
  return end < 0 ? 0 : end;
}

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void NearestImage(const ResizeJob& job, const int32_t* columns, uint8_t* out) {
  const size_t sourceStride = static_cast<size_t>(job.sourceWidth) * SourceBytes;
  const size_t stride = static_cast<size_t>(job.width) * DestinationBytes;
  const int32_t wordEnd = WordEnd<SourceBytes, SourceRed, DestinationBytes>(job, columns);
  PositionStepper position(static_cast<uint64_t>(job.sourceHeight), static_cast<uint64_t>(job.height));
  int32_t previous = -1;
  for (int32_t y = 0; y < job.height; ++y, position.Next()) {
    const int32_t sourceRow = static_cast<int32_t>(position.value());
    uint8_t* d = out + y * stride;
    // An enlarged row repeats the row above it; without a pad byte to keep it is a copy.
    if (sourceRow == previous && DestinationBytes != 4) {
      memcpy(d, d - stride, stride);
    } else {
      const uint8_t* row = job.source + sourceRow * sourceStride;
      const int32_t done = NearestWordRow<SourceBytes, SourceRed>(row, columns, wordEnd, d);
      NearestRow<SourceBytes, SourceRed, DestinationBytes, DestinationRed>(row, columns, done, job.width,
                                                                           d + done * DestinationBytes);
    }
    previous = sourceRow;
  }
}

// The output the slot holds, or a new cleared one (not yet stored in the slot).
uint8_t* OutputOf(const ResizeJob& job, uint8_t** ppOut, IptScratch* fresh) {
  if (*ppOut) return *ppOut;
  const uint64_t pixels = IptPixelCount(job.width, job.height);
  return static_cast<uint8_t*>(fresh->AllocateBytes(pixels, static_cast<uint32_t>(job.to.bytes), true));
}

// Hands a new output to the caller's slot; returns success.
int32_t Deliver(uint8_t** ppOut, uint8_t* out, IptScratch* fresh) {
  if (!*ppOut) {
    *ppOut = out;
    fresh->Keep();
  }
  return 0;
}

}  // namespace

int32_t iptResizeBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t sourceMode, int32_t width, int32_t height, int32_t mode, uint8_t** ppOut) {
  ResizeJob job = {source, sourceWidth, sourceHeight, {}, width, height, {}};
  if (int32_t refused = CheckResize(ppOut, sourceMode, mode, &job)) return refused;
  // The tables first, then the output; every block goes back on every path.
  IptScratch leftTable, rightTable, fractionTable, fresh;
  BilinearColumns columns = {};
  const uint64_t columnCount = static_cast<uint64_t>(width);
  if (!leftTable.Allocate(columnCount, false, &columns.left) ||
      !rightTable.Allocate(columnCount, false, &columns.right) ||
      !fractionTable.Allocate(columnCount, false, &columns.fraction))
    return ERR_LOWMEMORY;
  uint8_t* out = OutputOf(job, ppOut, &fresh);
  if (!out) return ERR_LOWMEMORY;
  if (!IptPixelCount(width, height)) return Deliver(ppOut, out, &fresh);
  FillBilinearColumns(job, columns);
  columns.pairedEnd = PairedEnd(job, columns);
  ForPair(job.from, job.to, [&](auto sb, auto sr, auto db, auto dr) {
    BilinearImage<decltype(sb)::value, decltype(sr)::value, decltype(db)::value, decltype(dr)::value>(
        job, columns, out);
  });
  return Deliver(ppOut, out, &fresh);
}

int32_t iptResizeNearest(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceMode,
                         int32_t width, int32_t height, int32_t mode, uint8_t** ppOut) {
  ResizeJob job = {source, sourceWidth, sourceHeight, {}, width, height, {}};
  if (int32_t refused = CheckResize(ppOut, sourceMode, mode, &job)) return refused;
  IptScratch columnTable, fresh;
  int32_t* columns = nullptr;
  if (!columnTable.Allocate(static_cast<uint64_t>(width), false, &columns)) return ERR_LOWMEMORY;
  uint8_t* out = OutputOf(job, ppOut, &fresh);
  if (!out) return ERR_LOWMEMORY;
  if (!IptPixelCount(width, height)) return Deliver(ppOut, out, &fresh);
  PositionStepper position(static_cast<uint64_t>(sourceWidth), static_cast<uint64_t>(width));
  for (int32_t x = 0; x < width; ++x, position.Next())
    columns[x] = static_cast<int32_t>(position.value()) * job.from.bytes;
  ForPair(job.from, job.to, [&](auto sb, auto sr, auto db, auto dr) {
    NearestImage<decltype(sb)::value, decltype(sr)::value, decltype(db)::value, decltype(dr)::value>(
        job, columns, out);
  });
  return Deliver(ppOut, out, &fresh);
}
