// The general toolkit's bilinear and nearest-pixel resamplers with their column tables.
#include "IptResize.h"

#include <cstring>
#include <type_traits>

#include "IptCommon.h"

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

// One destination row from source rows above and below at vertical fraction fy: each channel is
// (w00 P00 + w01 P01 + w10 P10 + w11 P11) >> 14, summed row by row.
template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void BilinearRow(const uint8_t* above, const uint8_t* below, uint32_t fy, const BilinearColumns& columns,
                 int32_t width, uint8_t* d) {
  const uint32_t gy = kOne - fy;
  for (int32_t x = 0; x < width; ++x, d += DestinationBytes) {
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

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void BilinearImage(const ResizeJob& job, const BilinearColumns& columns, uint8_t* out) {
  const size_t sourceStride = static_cast<size_t>(job.sourceWidth) * SourceBytes;
  const size_t stride = static_cast<size_t>(job.width) * DestinationBytes;
  PositionStepper position(static_cast<uint64_t>(job.sourceHeight) * kOne, static_cast<uint64_t>(job.height));
  for (int32_t y = 0; y < job.height; ++y, position.Next()) {
    const int32_t y0 = static_cast<int32_t>(position.value() >> kFractionBits);
    const int32_t y1 = y0 + 1 < job.sourceHeight ? y0 + 1 : job.sourceHeight - 1;
    const uint32_t fy = static_cast<uint32_t>(position.value() & kFractionMask);
    BilinearRow<SourceBytes, SourceRed, DestinationBytes, DestinationRed>(
        job.source + y0 * sourceStride, job.source + y1 * sourceStride, fy, columns, job.width,
        out + y * stride);
  }
}

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void NearestRow(const uint8_t* row, const int32_t* columns, int32_t width, uint8_t* d) {
  for (int32_t x = 0; x < width; ++x, d += DestinationBytes) {
    const uint8_t* p = row + columns[x] + SourceRed;
    StorePixel<SourceBytes, DestinationBytes, DestinationRed>(d, [p](int c) { return uint32_t(p[c]); });
  }
}

template <int SourceBytes, int SourceRed, int DestinationBytes, int DestinationRed>
void NearestImage(const ResizeJob& job, const int32_t* columns, uint8_t* out) {
  const size_t sourceStride = static_cast<size_t>(job.sourceWidth) * SourceBytes;
  const size_t stride = static_cast<size_t>(job.width) * DestinationBytes;
  PositionStepper position(static_cast<uint64_t>(job.sourceHeight), static_cast<uint64_t>(job.height));
  int32_t previous = -1;
  for (int32_t y = 0; y < job.height; ++y, position.Next()) {
    const int32_t sourceRow = static_cast<int32_t>(position.value());
    uint8_t* d = out + y * stride;
    // An enlarged row repeats the row above it; without a pad byte to keep it is a copy.
    if (sourceRow == previous && DestinationBytes != 4)
      memcpy(d, d - stride, stride);
    else
      NearestRow<SourceBytes, SourceRed, DestinationBytes, DestinationRed>(job.source + sourceRow * sourceStride,
                                                                           columns, job.width, d);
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

int32_t iptResizeBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceMode,
                          int32_t width, int32_t height, int32_t mode, uint8_t** ppOut) {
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
    NearestImage<decltype(sb)::value, decltype(sr)::value, decltype(db)::value, decltype(dr)::value>(job, columns,
                                                                                                     out);
  });
  return Deliver(ppOut, out, &fresh);
}
