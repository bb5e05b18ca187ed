// A document straightened out of the page: bilinear resampling along its turned frame in 1/2048
// pixel, the fill where the page does not reach; and the resampler that MCDDeskewOnly shares.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MCDCommon.h"
#include "MCDImageMakers.h"

namespace {

constexpr char kSource[] = "MCDDeskew";
constexpr int kFracBits = 11;  // positions in 1/2048 pixel
constexpr int64_t kOne = int64_t{1} << kFracBits;
constexpr int64_t kFracMask = kOne - 1;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) == (b < 0)) ? q + 1 : q;
}

// Narrows [*first, *last] to the i with lo <= a + i d <= hi.
void Narrow(int64_t a, int64_t d, int64_t lo, int64_t hi, int64_t* first, int64_t* last) {
  if (d == 0) {
    if (a < lo || a > hi) *first = 1, *last = 0;
  } else if (d > 0) {
    *first = std::max(*first, CeilDiv(lo - a, d));
    *last = std::min(*last, FloorDiv(hi - a, d));
  } else {
    *first = std::max(*first, CeilDiv(hi - a, d));
    *last = std::min(*last, FloorDiv(lo - a, d));
  }
}

// The bilinear value of the byte at p (and its neighbours one pixel right and one row below) with
// the fractions fx, fy; the weights' products stay below 2^31.
inline uint8_t Bilinear(const uint8_t* p, ptrdiff_t right, ptrdiff_t below, uint32_t fx, uint32_t fy) {
  const uint32_t gx = kOne - fx, gy = kOne - fy;
  return static_cast<uint8_t>((p[0] * gx * gy + p[right] * fx * gy + p[below] * gx * fy +
                               p[below + right] * fx * fy) >>
                              (2 * kFracBits));
}

// Writes the span [first, end) of one output row, whose pixel i is the page point
// (x + i kc, y + i ks) in 1/2048 pixel, every one of them on the page.
template <bool kColour>
void ResampleSpan(const McdResampling& r, int64_t x, int64_t y, int64_t first, int64_t end, uint8_t* row) {
  const ptrdiff_t right = r.srcBytes, below = static_cast<ptrdiff_t>(r.xsize) * r.srcBytes;
  x += first * r.kc, y += first * r.ks;
  uint8_t* out = row + first * r.outBytes;
  for (int64_t i = first; i < end; ++i, x += r.kc, y += r.ks, out += r.outBytes) {
    const uint8_t* p = r.src + ((y >> kFracBits) * r.xsize + (x >> kFracBits)) * r.srcBytes;
    const uint32_t fx = static_cast<uint32_t>(x & kFracMask), fy = static_cast<uint32_t>(y & kFracMask);
    if (!kColour) {
      out[0] = Bilinear(p + r.srcChannel[0], right, below, fx, fy);
      continue;
    }
    if (r.outBytes == 4) out[3 - 3 * r.outFirst] = 0;
    for (int c = 0; c < 3; ++c) out[r.outFirst + c] = Bilinear(p + r.srcChannel[c], right, below, fx, fy);
  }
}

void FillSpan(const McdResampling& r, int64_t first, int64_t end, uint8_t* row) {
  for (int64_t i = first; i < end; ++i) memcpy(row + i * r.outBytes, r.fillPixel, static_cast<size_t>(r.outBytes));
}

}  // namespace

bool McdPrepareResampling(McdResampling* r, const uint8_t* src, int32_t xsize, int32_t ysize, double angle,
                          int32_t channels, const uint8_t fill[4], bool fillOutside, NIDATA* pNi) {
  if (!pNi || !src) return false;
  const uint8_t scanMode = pNi->InImage.ScanMode;
  const McdPixelLayout page = McdLayoutOf(scanMode);
  if ((scanMode & 0x7F) == 8 || (scanMode & 0x7F) == 16) channels = 4;
  if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = scanMode;
  if (page.bytes == 0 || !std::isfinite(angle)) return false;
  r->src = src, r->xsize = xsize, r->ysize = ysize, r->srcBytes = page.bytes;
  for (int c = 0; c < 3; ++c) r->srcChannel[c] = page.channel[c];
  memset(r->fillPixel, 0, sizeof r->fillPixel);
  if (channels == 3 || channels == 4) {
    switch (pNi->OutImage.OutMode & 0x7F) {
      case 4:
        r->outBytes = 3, r->outFirst = 0;
        break;
      case 8:
        r->outBytes = 4, r->outFirst = 0;
        break;
      case 16:
        r->outBytes = 4, r->outFirst = 1;
        break;
      default:
        return false;
    }
    memcpy(r->fillPixel + r->outFirst, fill, 3);
  } else {
    r->outBytes = 1, r->outFirst = 0;
    r->fillPixel[0] = fill[3];
  }
  // One sine and one cosine per call; from then on whole steps of 1/2048 pixel.
  r->kc = static_cast<int64_t>(kOne * std::cos(angle));
  r->ks = static_cast<int64_t>(kOne * std::sin(angle));
  r->fill = fillOutside;
  return true;
}

void McdResampleRect(const McdResampling& r, int64_t frameX, int64_t frameY, int32_t w, int32_t h,
                     uint8_t* out) {
  if (w <= 0 || h <= 0) return;
  const int64_t rowBytes = static_cast<int64_t>(w) * r.outBytes;
  // A point is on the page when all four of its neighbours are: 0 <= X and X >> 11 <= xsize - 2.
  const int64_t maxX = (static_cast<int64_t>(r.xsize) - 1) * kOne - 1;
  const int64_t maxY = (static_cast<int64_t>(r.ysize) - 1) * kOne - 1;
  for (int32_t k = 0; k < h; ++k) {
    const int64_t fy = frameY + k;
    const int64_t x = frameX * r.kc - fy * r.ks, y = frameX * r.ks + fy * r.kc;
    int64_t first = 0, last = w - 1;
    Narrow(x, r.kc, 0, maxX, &first, &last);
    Narrow(y, r.ks, 0, maxY, &first, &last);
    const int64_t end = std::max(first, last + 1);
    uint8_t* row = out + k * rowBytes;
    if (r.fill) {
      FillSpan(r, 0, std::min<int64_t>(first, w), row);
      FillSpan(r, std::max<int64_t>(end, 0), w, row);
    }
    if (first >= end) continue;
    if (r.outBytes == 1)
      ResampleSpan<false>(r, x, y, first, end, row);
    else
      ResampleSpan<true>(r, x, y, first, end, row);
  }
}

int32_t MCDDeskew(const uint8_t* src_image, int32_t xsize, int32_t ysize, int32_t str_x, int32_t str_y,
                  int32_t end_x, int32_t end_y, int32_t, double angle, uint8_t* output, int32_t, int32_t channels,
                  uint8_t back_R, uint8_t back_G, uint8_t back_B, uint8_t back_gray_out, NIDATA* pNi) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDDeskew", kSource, __LINE__);
  const uint8_t fill[4] = {back_R, back_G, back_B, back_gray_out};
  McdResampling r;
  const int64_t w = static_cast<int64_t>(end_x) - str_x, h = static_cast<int64_t>(end_y) - str_y;
  // An angle of exactly 0 steps by whole pixels: the same kc = 2048 and ks = 0.
  if (McdPrepareResampling(&r, src_image, xsize, ysize, angle, channels, fill, true, pNi) && output &&
      w <= INT32_MAX && h <= INT32_MAX)
    McdResampleRect(r, str_x, str_y, static_cast<int32_t>(w), static_cast<int32_t>(h), output);
  trace.Out(__LINE__);
  return 0;
}
