// The toolkit's image routines: point offset and rotation, pixel conversions, component fills
// and value bounds.
#include "ToviimageProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Public.h"
#include "ToviNumeric.h"
#include "TovilogDebug.h"

namespace {

// ======================================================================================
// Geometry helpers
// ======================================================================================

constexpr int64_t kSlopeScale = 10000;  // four decimals of a slope's fraction

// A slope as an integer part and four decimals of fraction, both carrying its sign.
struct Slope {
  // A slope of -1.5 is held as whole -1 and fraction -5000. The default of zero for both makes
  // StepAlong return 0, which toviOffsetPoint uses for directions along an axis.
  int64_t whole = 0;
  int64_t fraction = 0;
};

// Splits by truncation towards zero, so the fraction keeps the sign of the slope: 0.57735 becomes
// whole 0 and fraction 5773, with the later decimals dropped.
Slope SlopeOf(double slope) {
  Slope s;
  // Infinity, NaN and magnitudes from 2^31 upwards yield the zero slope, which also keeps the
  // casts below within the range of a 64-bit integer.
  if (!std::isfinite(slope) || std::fabs(slope) >= 2147483648.0) return s;  // never an integer step
  s.whole = static_cast<int64_t>(slope);
  s.fraction = static_cast<int64_t>((slope - static_cast<double>(s.whole)) * kSlopeScale);
  return s;
}

// The offset along one axis: the nearest integer, halves away from zero, so that opposite
// directions give opposite offsets.
int64_t RoundOffset(double v) {
  // The negative branch rounds the magnitude and then negates it, because a cast truncates towards
  // zero: 2.5 gives 3 and -2.5 gives -3.
  return v >= 0 ? static_cast<int64_t>(v + 0.5) : -static_cast<int64_t>(-v + 0.5);
}

// s x d along the slope, in integer steps: whole x d + fraction x d / 10000 (truncating).
int64_t StepAlong(const Slope& s, int64_t d) { return s.whole * d + s.fraction * d / kSlopeScale; }

// distanceMm at resolution dots per inch in whole pixels: distance x 10 x resolution / 254.
int32_t MillimetresToPixels(int32_t distanceMm, int32_t resolution) {
  // The product is formed unsigned because extreme factors can exceed 63 bits, where signed
  // multiplication would be undefined. Cast back to signed, a negative distance stays negative.
  // The division truncates towards zero: 25 mm at 300 dpi gives 75000 / 254 = 295.
  uint64_t product = static_cast<uint64_t>(static_cast<int64_t>(distanceMm)) * 10u *
                     static_cast<uint64_t>(static_cast<int64_t>(resolution));
  return static_cast<int32_t>(static_cast<int64_t>(product) / 254);
}

// ======================================================================================
// Conversion helpers
// ======================================================================================

// The buffer of an image or output by its memory mode; null when it cannot be had.
uint8_t* ImageBuffer(int32_t pool, ToviImage* image, uint32_t size) {
  // No field of the image changes here, so the caller must store the returned pointer itself. In a
  // mode other than pool or heap the size is ignored and the existing buffer must already be large
  // enough.
  if (image->iMemMode == kToviMemPool)
    return static_cast<uint8_t*>(toviPoolAlloc(pool, image->ucpData, size, 0, image->pMemTag));
  if (image->iMemMode == kToviMemHeap) return static_cast<uint8_t*>(AllocMemory(image->ucpData, size, 0));
  return image->ucpData;
}

// Flips whole bytes in place, including the unused low bits of a row's last byte. Bytes of the
// stride beyond rowBytes keep their values.
void InvertBitRows(ToviImage* image, int32_t rowBytes) {
  for (int32_t y = 0; y < image->iHeight; ++y) {
    uint8_t* row = image->ucpData + static_cast<size_t>(y) * image->iBytesPerLine;
    for (int32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  }
}

// Expands bits from bit 7 downwards, a set bit to 0x80 and a clear one to 0. The source byte 0xA0
// starts a row with 128, 0, 128, 0.
void UnpackBitRow(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i, dst += 8) {
    uint8_t b = src[i];
    for (int k = 0; k < 8; ++k) dst[k] = (b & (0x80u >> k)) ? 0x80 : 0;
  }
  // For a width of 10, the loop above handles eight pixels and this one reads bits 7 and 6 of the
  // second byte. When the width is a multiple of 8 it does not run, so src[full] past the row is
  // not touched.
  for (int32_t k = 0; k < width % 8; ++k) dst[k] = (src[full] & (0x80u >> k)) ? 0x80 : 0;
}

// Pixels within [low, high], both ends included, become 0 bits and the others 1 bits. With low 0
// and high 127, the pixels 10 and 200 give the bits 0 and 1. If low exceeds high, no pixel matches
// and every bit is 1.
void PackRangeRow(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t low, uint8_t high) {
  int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i, src += 8) {
    uint8_t b = 0xFF;
    for (int k = 0; k < 8; ++k)
      if (src[k] >= low && src[k] <= high) b = static_cast<uint8_t>(b & ~(0x80u >> k));
    dst[i] = b;
  }
  // The last partial byte is only ever cleared bit by bit, so the caller must have set it to 0xFF
  // first; toviGrayToBits does so with its memset. The bits past the width therefore stay 1.
  for (int32_t k = 0; k < width % 8; ++k)
    if (src[k] >= low && src[k] <= high) dst[full] = static_cast<uint8_t>(dst[full] & ~(0x80u >> k));
}

// The mode decides how the callers read their untyped output argument: for kToviOutAllocate it is
// the address of a buffer pointer, for the other two it is the buffer itself.
bool OutputModeKnown(int32_t mode) {
  return mode == kToviOutAllocate || mode == kToviOutBuffer || mode == kToviOutBufferToo;
}

// All three branches compute the weighted mean rounded to nearest by adding half the weight sum
// before dividing. Weights 3, 6, 1 on the pixel (100, 150, 200) give (300 + 900 + 200 + 5) / 10 =
// 140. The pixels must follow one another without row padding, since n counts them across the
// whole image.
void GrayFromRgb(const uint8_t* rgb, uint8_t* gray, int64_t n, int32_t wR, int32_t wG, int32_t wB) {
  if (wR == 1 && wG == 1 && wB == 1) {
    for (int64_t i = 0; i < n; ++i, rgb += 3)
      gray[i] = static_cast<uint8_t>((rgb[0] + rgb[1] + rgb[2] + 1) / 3);
  } else if (wR == 3 && wG == 6 && wB == 1) {
    for (int64_t i = 0; i < n; ++i, rgb += 3)
      gray[i] = static_cast<uint8_t>((3 * rgb[0] + 6 * rgb[1] + rgb[2] + 5) / 10);
  } else {
    // The sum must not be zero, which toviRGBToGray checks beforehand. The 64-bit arithmetic keeps
    // large weights from overflowing, and the quotient cannot pass 255 because it is a mean of
    // byte values.
    int64_t sum = static_cast<int64_t>(wR) + wG + wB;
    for (int64_t i = 0; i < n; ++i, rgb += 3)
      gray[i] = static_cast<uint8_t>((wR * static_cast<int64_t>(rgb[0]) + wG * static_cast<int64_t>(rgb[1]) +
                                      wB * static_cast<int64_t>(rgb[2]) + sum / 2) /
                                     sum);
  }
}

// ======================================================================================
// Component fill
// ======================================================================================

// An 8-connected scanline fill: runs are filled left and right of each seed; members above,
// below and diagonally beyond the run's ends become seeds of the next pass.
template <typename Member>
class ComponentFill {
 public:
  // newValue must not satisfy member. Painting is the only mark that a pixel has been visited, so
  // a painted pixel that still counted as a member would be seeded again without end.
  ComponentFill(int32_t pool, ToviImage* image, Member member, uint8_t newValue, ToviBuf* seedsA,
                ToviBuf* seedsB)
      : pool_(pool), image_(image), member_(member), newValue_(newValue), lists_{seedsA, seedsB} {}

  int32_t Run(int32_t x, int32_t y, ToviComponent* component) {
    // Each list starts with room for two image rows of points: a width of 1000 needs 1000 x 2 x 8
    // = 16000 bytes. A list that already has this much is kept as it is, whatever its memory mode.
    int64_t listBytes = static_cast<int64_t>(image_->iWidth) * 2 * sizeof(ToviPoint);
    int32_t rc = Tovi_SUCCESS;
    for (ToviBuf* list : lists_)
      if (rc == Tovi_SUCCESS && list->iBufSize < listBytes) rc = toviGrowBuffer(pool_, list, listBytes);
    if (rc == Tovi_SUCCESS) rc = Passes(x, y);
    // Both lists are emptied on success and on failure, so the caller can pass the same buffers to
    // the next fill. After a failure the component is not written, but pixels painted so far keep
    // the new value.
    lists_[0]->iDataNumber = 0;
    lists_[1]->iDataNumber = 0;
    if (rc != Tovi_SUCCESS) return rc;
    component->stRect = {left_, right_, top_, bottom_};
    component->iPixelCount = count_;
    component->iWidth = right_ - left_ + 1;
    component->iHeight = bottom_ - top_ + 1;
    return Tovi_SUCCESS;
  }

 private:
  // Works in passes over two lists: the seeds in one are filled while the seeds they uncover go to
  // the other, then the lists swap roles. It ends when a pass uncovers nothing.
  int32_t Passes(int32_t x, int32_t y) {
    left_ = right_ = x;
    top_ = bottom_ = y;
    count_ = 0;
    lists_[1]->iDataNumber = 0;
    next_ = lists_[0];
    next_->iDataNumber = 0;
    Push(x, y);
    ToviBuf* current = lists_[0];
    next_ = lists_[1];
    while (error_ == Tovi_SUCCESS) {
      // This pointer stays valid for the whole pass because Push writes to and reallocates only
      // next_, which is never the list being read.
      const ToviPoint* seeds = static_cast<const ToviPoint*>(current->cpBuf);
      // Membership is tested again because a pixel can be pushed several times, or be painted by
      // an earlier run of the same pass. Such seeds are skipped, so no pixel is counted twice.
      for (int32_t i = 0; i < current->iDataNumber && error_ == Tovi_SUCCESS; ++i)
        if (IsMember(seeds[i].iX, seeds[i].iY)) FillRun(seeds[i].iX, seeds[i].iY);
      // Emptied before the swap, since this list becomes the one that the next pass pushes to and
      // must start at zero.
      current->iDataNumber = 0;
      if (next_->iDataNumber == 0) break;
      std::swap(current, next_);
    }
    return error_;
  }

  uint8_t* Row(int32_t y) const { return image_->ucpData + static_cast<size_t>(y) * image_->iBytesPerLine; }
  bool IsMember(int32_t x, int32_t y) const { return member_(Row(y)[x]); }

  // Failure is recorded in error_ instead of being returned; the loops in Passes test it and stop
  // before the next seed.
  void Push(int32_t x, int32_t y) {
    int32_t capacity = next_->iBufSize / static_cast<int32_t>(sizeof(ToviPoint));
    if (next_->iDataNumber >= capacity) {
      // Grows by two more rows of points at a time. The seeds already in the list are still
      // needed, so this relies on the allocators carrying the old contents over.
      int64_t bytes =
          (static_cast<int64_t>(capacity) + 2 * static_cast<int64_t>(image_->iWidth)) * sizeof(ToviPoint);
      int32_t rc = toviGrowBuffer(pool_, next_, bytes);
      if (rc != Tovi_SUCCESS) {
        error_ = rc;
        return;
      }
    }
    static_cast<ToviPoint*>(next_->cpBuf)[next_->iDataNumber++] = {x, y};
  }

  // Pushes the members among (x, y - 1) and (x, y + 1) that lie inside the image.
  bool PushAboveBelow(int32_t x, int32_t y) {
    // The box is widened as soon as a neighbour is pushed, before it is painted. That is sound
    // because a pushed member is certain to be painted by the next pass unless the fill fails.
    bool pushed = false;
    if (y > 0 && IsMember(x, y - 1)) {
      Push(x, y - 1);
      top_ = std::min(top_, y - 1);
      pushed = true;
    }
    if (y < image_->iHeight - 1 && IsMember(x, y + 1)) {
      Push(x, y + 1);
      bottom_ = std::max(bottom_, y + 1);
      pushed = true;
    }
    return pushed;
  }

  void FillPixel(int32_t x, int32_t y) {
    // Painting comes first so that the pixel has stopped being a member before its neighbours are
    // examined.
    Row(y)[x] = newValue_;
    ++count_;
    PushAboveBelow(x, y);
  }

  // The seed itself is painted by the first turn of the left loop, so the right loop starts at x +
  // 1. For members (1,1), (2,1) and (3,2) seeded at (1,1), the run covers columns 1 to 2, the look
  // beyond its right end pushes (3,2), and the result is 3 pixels in a box 3 wide and 2 high.
  void FillRun(int32_t x, int32_t y) {
    int32_t xl = x;
    for (;;) {
      FillPixel(xl, y);
      if (xl > 0 && IsMember(xl - 1, y))
        --xl;
      else
        break;
    }
    // The pixel just left of the run is not a member, but those above and below it may be, which
    // is what makes the fill 8-connected. Column -1 is excluded by the test of xl.
    bool pushed = xl > 0 && PushAboveBelow(xl - 1, y);
    left_ = std::min(left_, pushed ? xl - 1 : xl);
    int32_t xr = x;
    while (xr + 1 < image_->iWidth && IsMember(xr + 1, y)) FillPixel(++xr, y);
    // At the last column there is no diagonal to look at, and xr is already the largest possible
    // right bound, so no maximum is needed.
    if (xr == image_->iWidth - 1) {
      right_ = xr;
      return;
    }
    pushed = PushAboveBelow(xr + 1, y);
    right_ = std::max(right_, pushed ? xr + 1 : xr);
  }

  // An object serves one fill: error_ is set to success only at construction and is not reset by
  // Passes.
  int32_t pool_;
  ToviImage* image_;
  Member member_;
  uint8_t newValue_;
  ToviBuf* lists_[2];
  ToviBuf* next_ = nullptr;  // the list that the current pass pushes to
  int32_t error_ = Tovi_SUCCESS;
  int32_t left_ = 0, right_ = 0, top_ = 0, bottom_ = 0, count_ = 0;
};

// The two seed buffers must differ, because a pass reads one while writing the other. The stride
// must cover the width so that a column index stays within its row.
bool FillArgumentsValid(const ToviImage* image, int32_t x, int32_t y, const ToviComponent* component,
                        const ToviBuf* seedsA, const ToviBuf* seedsB) {
  if (!image || !component || !seedsA || !seedsB || seedsA == seedsB || !image->ucpData) return false;
  if (image->ucBitsPerPixel != 8 || image->iBytesPerLine < image->iWidth) return false;
  return x >= 0 && y >= 0 && x < image->iWidth && y < image->iHeight;
}

// Widening y before the multiplication keeps the offset from overflowing 32 bits in large images.
// The coordinates are not checked here.
uint8_t PixelAt(const ToviImage* image, int32_t x, int32_t y) {
  return image->ucpData[static_cast<size_t>(y) * image->iBytesPerLine + x];
}

// ======================================================================================
// Value bounds
// ======================================================================================

struct BoundsSearch {
  const ToviImage* image;
  uint8_t value;
  bool equal;  // type 1: pixels equal to value; type 2: pixels different from it

  // With equal false the comparison is reversed, so one search serves both match types.
  bool Matches(int32_t x, int32_t y) const { return (PixelAt(image, x, y) == value) == equal; }
  // The first matching column of row y within [from, to], or -1.
  int32_t FirstInRow(int32_t y, int32_t from, int32_t to) const {
    for (int32_t x = from; x <= to; ++x)
      if (Matches(x, y)) return x;
    return -1;
  }
  bool ColumnHasMatch(int32_t x, int32_t top, int32_t bottomExclusive) const {
    for (int32_t y = top; y < bottomExclusive; ++y)
      if (Matches(x, y)) return true;
    return false;
  }
};

// Does not require left <= right or top <= bottom. An inverted rectangle passes, but then the
// search loops find no pixel and the result is Tovi_ERR_NOT_FOUND.
bool RectInside(const ToviRect* r, const ToviImage* image) {
  return r->iLeft >= 0 && r->iTop >= 0 && r->iRight < image->iWidth && r->iBottom < image->iHeight;
}

}  // namespace

// ======================================================================================
// Geometry
// ======================================================================================

int32_t toviOffsetPoint(const ToviPoint* pSource, ToviPoint* pDest, int32_t distanceMm, int32_t angle,
                        int32_t resolution) {
  if (!pSource || !pDest) return Tovi_ERR_ARGUMENT;
  // The angle is in thousandths of a degree, unlike the plain degrees that toviRotatePoints takes.
  double degrees = angle / 1000.0;
  double c = CosDeg(degrees), s = SinDeg(degrees);
  int32_t p = MillimetresToPixels(distanceMm, resolution);
  int64_t dx = RoundOffset(c * p), dy = RoundOffset(s * p);
  // Multiples of 90 degrees are recognised from the integer angle, since the computed sine, cosine
  // or tangent may miss zero by a tiny amount. They get zero slopes, so the point moves along one
  // axis only and the reciprocal of a vanishing tangent is not taken.
  bool onAxis = angle % 90000 == 0;
  bool horizontal = onAxis && (angle / 90000) % 2 == 0;  // a multiple of 180000
  bool vertical = onAxis && !horizontal;                 // an odd multiple of 90000
  double t = TanDeg(degrees);
  Slope tangent = horizontal || vertical ? Slope() : SlopeOf(t);
  Slope inverse = horizontal || vertical ? Slope() : SlopeOf(1.0 / t);
  int64_t x = pSource->iX, y = pSource->iY;
  // The longer offset is applied directly and the shorter one derived from it through the slope.
  // With 25 mm at 300 dpi and 30 degrees, p is 295 and dx is 255; the tangent has fraction 5773,
  // so y moves by 5773 x 255 / 10000 = 147.
  if (std::llabs(dy) <= std::llabs(dx)) {
    x += dx;
    y += StepAlong(tangent, dx);
  } else {
    x += StepAlong(inverse, dy);
    y += dy;
  }
  // Written last, after both source coordinates have been read, so pSource and pDest may be the
  // same point.
  pDest->iX = static_cast<int32_t>(x);
  pDest->iY = static_cast<int32_t>(y);
  return Tovi_SUCCESS;
}

int32_t toviRotatePoints(int32_t pool, const ToviPoint* points, int32_t count, double angle,
                         ToviDPoint** ppOut, ToviTag tag) {
  if (!ppOut || count < 0) return Tovi_ERR_ARGUMENT;
  // Tested before the points pointer, so an empty list reports not found even when points is null.
  if (count == 0) return Tovi_ERR_NOT_FOUND;
  if (!points) return Tovi_ERR_ARGUMENT;
  // An array already present in *ppOut is used as it stands and must hold count elements; only a
  // null pointer leads to an allocation.
  if (!*ppOut) {
    uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ToviDPoint);
    if (bytes > UINT32_MAX) return Tovi_ERR_MEMORY;
    void* p = toviPoolAlloc(pool, nullptr, static_cast<uint32_t>(bytes), kPXAllocZero, tag);
    if (!p) return Tovi_ERR_MEMORY;
    *ppOut = static_cast<ToviDPoint*>(p);
  }
  // The rotation is about the origin and takes the x axis towards the y axis: (1, 0) at 90 degrees
  // becomes about (0, 1). Results stay unrounded.
  double c = CosDeg(angle), s = SinDeg(angle);
  ToviDPoint* out = *ppOut;
  for (int32_t i = 0; i < count; ++i) {
    double x = points[i].iX, y = points[i].iY;
    out[i].dX = c * x - s * y;
    out[i].dY = s * x + c * y;
  }
  return Tovi_SUCCESS;
}

// ======================================================================================
// Pixel conversion
// ======================================================================================

int32_t toviBitsToGray(int32_t pool, ToviImage* pSource, ToviImage* pDest, int32_t dstBytesPerLine,
                       int32_t keepPolarity) {
  if (!pSource || !pDest || !pSource->ucpData || pSource->ucBitsPerPixel != 1) return Tovi_ERR_ARGUMENT;
  int32_t width = pSource->iWidth, height = pSource->iHeight;
  if (width < 0 || height < 0 || dstBytesPerLine < width) return Tovi_ERR_ARGUMENT;
  // Adding 7 in 64 bits avoids overflow for widths near the 32-bit limit; a width of 10 needs 2
  // bytes.
  int32_t srcRowBytes = static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8);
  if (pSource->iBytesPerLine < srcRowBytes) return Tovi_ERR_ARGUMENT;
  int64_t size = static_cast<int64_t>(dstBytesPerLine) * height;
  if (size > UINT32_MAX) return Tovi_ERR_MEMORY;
  bool allocates = pDest->iMemMode == kToviMemPool || pDest->iMemMode == kToviMemHeap;
  if (!allocates && !pDest->ucpData) return Tovi_ERR_ARGUMENT;
  uint8_t* out = ImageBuffer(pool, pDest, static_cast<uint32_t>(size));
  // Up to this point no field of pDest has been changed and the source has not been inverted, so
  // an error return leaves both descriptors as they were.
  if (!out) return Tovi_ERR_MEMORY;
  pDest->ucpData = out;
  pDest->ucBitsPerPixel = 8;
  pDest->iWidth = width;
  pDest->iHeight = height;
  pDest->usXRes = pSource->usXRes;
  pDest->usYRes = pSource->usYRes;
  pDest->iBytesPerLine = dstBytesPerLine;
  // Every pixel is overwritten later, so what this settles is the padding between width and the
  // stride, which becomes 0.
  memset(out, 0, static_cast<size_t>(size));
  // The flip is made in the source buffer and stays there after the return; a caller that reuses
  // the source sees the inverted bits.
  if (keepPolarity == 0) InvertBitRows(pSource, srcRowBytes);
  for (int32_t y = 0; y < height; ++y)
    UnpackBitRow(pSource->ucpData + static_cast<size_t>(y) * pSource->iBytesPerLine,
                 out + static_cast<size_t>(y) * dstBytesPerLine, width);
  return Tovi_SUCCESS;
}

int32_t toviGrayToBits(int32_t pool, const uint8_t* source, int32_t width, int32_t height,
                       uint16_t srcBytesPerLine, uint16_t dstBytesPerLine, uint8_t low, uint8_t high,
                       void* output, int32_t capacity, int32_t mode, ToviTag tag) {
  if (!OutputModeKnown(mode) || !source || !output || width < 0 || height < 0) return Tovi_ERR_ARGUMENT;
  if (srcBytesPerLine < width || dstBytesPerLine < (static_cast<int64_t>(width) + 7) / 8)
    return Tovi_ERR_ARGUMENT;
  // The limit is the signed 32-bit maximum because capacity, which is compared with this size, is
  // a signed 32-bit count.
  int64_t size = static_cast<int64_t>(dstBytesPerLine) * height;
  if (size > INT32_MAX) return Tovi_ERR_MEMORY;
  uint8_t* out = nullptr;
  if (mode == kToviOutAllocate) {
    uint8_t** ppOut = static_cast<uint8_t**>(output);
    // A non-null pointer is taken as a ready buffer of at least size bytes; capacity is consulted
    // only in the other two modes.
    out = *ppOut;
    if (!out) {
      out = static_cast<uint8_t*>(toviPoolAlloc(pool, nullptr, static_cast<uint32_t>(size), 0, tag));
      if (!out) return Tovi_ERR_MEMORY;
      *ppOut = out;
    }
  } else {
    if (capacity < size) return Tovi_ERR_BUFFER_SMALL;
    out = static_cast<uint8_t*>(output);
  }
  // Needed for correct results, not just tidiness: PackRangeRow only clears bits in a partial last
  // byte, and the padding bytes are not written again.
  memset(out, 0xFF, static_cast<size_t>(size));
  for (int32_t y = 0; y < height; ++y)
    PackRangeRow(source + static_cast<size_t>(y) * srcBytesPerLine,
                 out + static_cast<size_t>(y) * dstBytesPerLine, width, low, high);
  return Tovi_SUCCESS;
}

int32_t toviRGBToGray(int32_t pool, const uint8_t* rgb, void* output, int32_t* pSize, int32_t mode,
                      int32_t width, int32_t height, int32_t weightR, int32_t weightG, int32_t weightB,
                      ToviTag tag) {
  if (width < 0 || height < 0 || weightR < 0 || weightG < 0 || weightB < 0 || !rgb || !output)
    return Tovi_ERR_ARGUMENT;
  // All weights zero would make the divisor in GrayFromRgb zero.
  if (weightR == 0 && weightG == 0 && weightB == 0) return Tovi_ERR_ARGUMENT;
  if (!OutputModeKnown(mode)) return Tovi_ERR_ARGUMENT;
  int64_t size = static_cast<int64_t>(width) * height;
  if (size > INT32_MAX) return Tovi_ERR_MEMORY;
  uint8_t* out = nullptr;
  if (mode == kToviOutAllocate) {
    uint8_t** ppOut = static_cast<uint8_t**>(output);
    out = static_cast<uint8_t*>(toviPoolAlloc(pool, *ppOut, static_cast<uint32_t>(size), kPXAllocZero, tag));
    if (!out) return Tovi_ERR_MEMORY;
    *ppOut = out;
    // When allocating, pSize is an optional output that receives the size. In the buffer modes it
    // is a required input holding the capacity, and it is not updated.
    if (pSize) *pSize = static_cast<int32_t>(size);
  } else {
    if (!pSize) return Tovi_ERR_ARGUMENT;
    if (*pSize < size) return Tovi_ERR_BUFFER_SMALL;
    out = static_cast<uint8_t*>(output);
    // Clears the whole stated capacity, so bytes beyond the width x height pixels become 0 too.
    memset(out, 0, static_cast<size_t>(*pSize));
  }
  GrayFromRgb(rgb, out, size, weightR, weightG, weightB);
  return Tovi_SUCCESS;
}

// ======================================================================================
// Component fill and value bounds
// ======================================================================================

int32_t toviGrowBuffer(int32_t pool, ToviBuf* buffer, int64_t bytes) {
  // A buffer supplied by the caller cannot be resized. ComponentFill can still work with one until
  // it needs more room, and then this error ends the fill.
  if (buffer->iMemMode != kToviMemPool && buffer->iMemMode != kToviMemHeap) return Tovi_ERR_EMPTY;
  if (bytes > INT32_MAX) return Tovi_ERR_MEMORY;
  uint32_t size = static_cast<uint32_t>(bytes);
  void* p = buffer->iMemMode == kToviMemPool ? toviPoolAlloc(pool, buffer->cpBuf, size, 0, buffer->pMemTag)
                                             : AllocMemory(buffer->cpBuf, size, 0);
  // The record is updated only after success, so a failure leaves its pointer and capacity
  // unchanged. The element count is left to the caller in either case.
  if (!p) return Tovi_ERR_MEMORY;
  buffer->cpBuf = p;
  buffer->iBufSize = static_cast<int32_t>(size);
  return Tovi_SUCCESS;
}

int32_t toviFillComponent(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t newValue,
                          ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB) {
  if (!FillArgumentsValid(image, x, y, component, seedsA, seedsB)) return Tovi_ERR_ARGUMENT;
  uint8_t colour = PixelAt(image, x, y);
  // Painting with the same colour would leave the pixels members, and the fill could not end.
  if (newValue == colour) return Tovi_ERR_NOTHING_TO_FILL;
  auto member = [colour](uint8_t v) { return v == colour; };
  return ComponentFill<decltype(member)>(pool, image, member, newValue, seedsA, seedsB).Run(x, y, component);
}

int32_t toviFillComponentBits(int32_t pool, ToviImage* image, int32_t x, int32_t y, uint8_t mask,
                              uint8_t newValue, ToviComponent* component, ToviBuf* seedsA, ToviBuf* seedsB) {
  if (!FillArgumentsValid(image, x, y, component, seedsA, seedsB)) return Tovi_ERR_ARGUMENT;
  // A new value sharing a bit with the mask would still be a member after painting. With mask
  // 0x80, the value 0x01 is accepted and 0x81 refused.
  if (newValue & mask) return Tovi_ERR_EMPTY;
  if (!(PixelAt(image, x, y) & mask)) return Tovi_ERR_NOTHING_TO_FILL;
  auto member = [mask](uint8_t v) { return (v & mask) != 0; };
  return ComponentFill<decltype(member)>(pool, image, member, newValue, seedsA, seedsB).Run(x, y, component);
}

int32_t toviFindValueBounds(const ToviImage* image, const ToviRect* search, ToviRect* result, uint8_t value,
                            int32_t type) {
  if (!image || !search || !result || !image->ucpData || image->ucBitsPerPixel != 8) return Tovi_ERR_ARGUMENT;
  if (type != kToviMatchEqual && type != kToviMatchDifferent) return Tovi_ERR_ARGUMENT;
  if (image->iBytesPerLine < image->iWidth || !RectInside(search, image)) return Tovi_ERR_ARGUMENT;
  const BoundsSearch s = {image, value, type == kToviMatchEqual};
  // Built in a local and copied out only on success, so result is untouched on an error and may be
  // the same rectangle as search.
  ToviRect r = {-1, -1, -1, -1};
  for (int32_t y = search->iTop; y <= search->iBottom && r.iTop < 0; ++y) {
    int32_t x = s.FirstInRow(y, search->iLeft, search->iRight);
    if (x >= 0) r = {x, x, y, y};
  }
  if (r.iTop < 0) return Tovi_ERR_NOT_FOUND;
  // The lowest row with a match, seen only up to its first match.
  for (int32_t y = search->iBottom; y > r.iTop; --y) {
    // This first match can only widen the provisional bounds: a top match at column 5 and a bottom
    // match at column 7 give left 5 and right 7.
    int32_t x = s.FirstInRow(y, search->iLeft, search->iRight);
    if (x < 0) continue;
    r.iBottom = y;
    if (x < r.iLeft)
      r.iLeft = x;
    else if (x > r.iRight)
      r.iRight = x;
    break;
  }
  // Moves inward from the search edge and stops at the first column with a match. The bottom row
  // can be left out, because its first match is already taken into r.iLeft.
  for (int32_t x = search->iLeft; x < r.iLeft; ++x)
    if (s.ColumnHasMatch(x, r.iTop, r.iBottom)) {
      r.iLeft = x;
      break;
    }
  for (int32_t x = search->iRight; x > r.iRight; --x)
    if (s.ColumnHasMatch(x, r.iTop, r.iBottom)) {
      r.iRight = x;
      break;
    }
  *result = r;
  return Tovi_SUCCESS;
}
