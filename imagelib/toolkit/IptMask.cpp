// The general toolkit's bit-plane masks: morphology, range builders and the masked-pixel fill.
#include "IptMask.h"

#include <cstring>

#include "IptCommon.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The window of 2 r + 1 rows or columns around position p, clipped to 0 .. size - 1 (formed in
// 64 bits, so any radius is safe).
struct Window {
  int32_t first, last;
};
Window WindowAround(int32_t p, int32_t r, int32_t size) {
  const int64_t first = int64_t{p} - r, last = int64_t{p} + r;
  return {static_cast<int32_t>(first < 0 ? 0 : first), static_cast<int32_t>(last >= size ? size - 1 : last)};
}

// Both operations work on the plane's membership (non-zero for a byte that shares a bit with the
// plane, else 0): a pixel ends in the plane when any (dilation) or every (erosion) pixel of its
// clipped rectangle was in it, which is exactly what scattering each contributing pixel's
// rectangle gives. Row by row from the top, the memberships of the original rows y - ry .. y + ry
// (kept in a ring of rows, so that in place the rows already written are not needed) combine
// along the columns into one row, which combines along the row and is applied to the original
// bytes. Only the windows at the image's edges are clipped; the interior runs 16 pixels at a time.

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Dilation needs one member in a window, erosion all of them.
template <bool Dilate>
inline __m128i Combine(__m128i a, __m128i b) {
  return Dilate ? _mm_or_si128(a, b) : _mm_and_si128(a, b);
}
#endif

template <bool Dilate>
inline uint8_t Combine(uint8_t a, uint8_t b) {
  return Dilate ? a | b : a & b;
}

// The memberships of one row. A plane of one bit (as every caller's) serves as its own
// membership: the byte ANDed with it is 0 or the plane, and OR, AND and the final application
// treat that as they treat 0 and 0xFF.
void MembershipRow(const uint8_t* row, uint8_t* members, int32_t width, uint8_t plane) {
  const bool oneBit = (plane & (plane - 1)) == 0;
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i planes = _mm_set1_epi8(static_cast<char>(plane)), zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi8(zero, zero);
  if (oneBit) {
    for (; x + 16 <= width; x += 16) Store16(members + x, _mm_and_si128(Load16(row + x), planes));
  }
  for (; x + 16 <= width; x += 16)
    Store16(members + x, _mm_xor_si128(_mm_cmpeq_epi8(_mm_and_si128(Load16(row + x), planes), zero), ones));
#endif
  for (; x < width; ++x) {
    const uint8_t bits = row[x] & plane;
    members[x] = oneBit ? bits : bits ? 0xFF : 0;
  }
}

// Combines the membership rows first .. last (found through rowOf) into column, from column
// `from` on.
template <bool Dilate, typename RowOf>
void CombineRows(RowOf rowOf, int32_t first, int32_t last, uint8_t* column, int32_t from, int32_t width) {
  const uint8_t* top = rowOf(first);
  int32_t x = from;
#if defined(__SSE2__)
  if (last - first == 2) {  // the 3 x 3 rectangle's rows, unrolled
    const uint8_t* middle = rowOf(first + 1);
    const uint8_t* bottom = rowOf(last);
    for (; x + 16 <= width; x += 16)
      Store16(column + x,
              Combine<Dilate>(Load16(top + x), Combine<Dilate>(Load16(middle + x), Load16(bottom + x))));
  }
  for (; x + 16 <= width; x += 16) {
    __m128i v = Load16(top + x);
    for (int32_t r = first + 1; r <= last; ++r) v = Combine<Dilate>(v, Load16(rowOf(r) + x));
    Store16(column + x, v);
  }
#endif
  for (; x < width; ++x) {
    uint8_t v = top[x];
    for (int32_t r = first + 1; r <= last; ++r) v = Combine<Dilate>(v, rowOf(r)[x]);
    column[x] = v;
  }
}

// The membership of pixel x over its clipped window of columns x - rx .. x + rx.
template <bool Dilate>
uint8_t WindowOfRow(const uint8_t* column, int32_t x, int32_t rx, int32_t width) {
  const Window columns = WindowAround(x, rx, width);
  uint8_t v = column[columns.first];
  for (int32_t c = columns.first + 1; c <= columns.last; ++c) v = Combine<Dilate>(v, column[c]);
  return v;
}

// Combines column along the row and applies the result to the original row: dilation sets the
// plane where it holds, erosion clears it where it does not, from column `from` on (column holds
// the memberships from from - rx on). orig and out may be the same row.
template <bool Dilate>
void ApplyRow(const uint8_t* column, const uint8_t* orig, uint8_t* out, int32_t from, int32_t width,
              int32_t rx, uint8_t plane) {
  const uint8_t part = Dilate ? plane : static_cast<uint8_t>(~plane);  // what a membership lets through
  const auto apply = [&](int32_t x, uint8_t member) {
    out[x] = static_cast<uint8_t>(Dilate ? orig[x] | (member & part) : orig[x] & (member | part));
  };
  int32_t x = from;
  for (; x < width && x < rx; ++x) apply(x, WindowOfRow<Dilate>(column, x, rx, width));  // left edge
#if defined(__SSE2__)
  const __m128i parts = _mm_set1_epi8(static_cast<char>(part));
  for (; int64_t{x} + 16 + rx <= width; x += 16) {
    __m128i member = Load16(column + x);
    if (rx == 1) {
      member = Combine<Dilate>(member, Combine<Dilate>(Load16(column + x - 1), Load16(column + x + 1)));
    } else {
      for (int32_t k = 1; k <= rx; ++k)
        member = Combine<Dilate>(member, Combine<Dilate>(Load16(column + x - k), Load16(column + x + k)));
    }
    const __m128i v = Load16(orig + x);
    Store16(out + x, Dilate ? _mm_or_si128(v, _mm_and_si128(member, parts))
                            : _mm_and_si128(v, _mm_or_si128(member, parts)));
  }
#endif
  for (; x < width; ++x) apply(x, WindowOfRow<Dilate>(column, x, rx, width));
}

#if defined(__SSE2__)
// The 3 x 3 rectangle in one sweep along a row: the memberships of its three rows are combined
// 16 columns at a time, and each chunk's left and right neighbours are shifted in from the
// chunks beside it (beyond the image the neutral value, which is the edge's clipping). Returns
// the first column not done: the sweep stops before a chunk that a partial chunk follows.
template <bool Dilate>
int32_t Sweep3x3(const uint8_t* top, const uint8_t* middle, const uint8_t* bottom, const uint8_t* orig,
                 uint8_t* out, int32_t width, uint8_t plane) {
  if (width < 16) return 0;
  const __m128i zero = _mm_setzero_si128(), ones = _mm_cmpeq_epi8(zero, zero);
  const __m128i neutral = Dilate ? zero : ones;
  const __m128i parts = _mm_set1_epi8(static_cast<char>(Dilate ? plane : static_cast<uint8_t>(~plane)));
  const auto column = [&](int32_t x) {
    return Combine<Dilate>(Load16(top + x), Combine<Dilate>(Load16(middle + x), Load16(bottom + x)));
  };
  __m128i before = neutral, current = column(0);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i after = neutral;
    if (x + 32 <= width)
      after = column(x + 16);
    else if (x + 16 < width)
      break;
    const __m128i left = _mm_or_si128(_mm_slli_si128(current, 1), _mm_srli_si128(before, 15));
    const __m128i right = _mm_or_si128(_mm_srli_si128(current, 1), _mm_slli_si128(after, 15));
    const __m128i member = Combine<Dilate>(current, Combine<Dilate>(left, right));
    const __m128i v = Load16(orig + x);
    Store16(out + x, Dilate ? _mm_or_si128(v, _mm_and_si128(member, parts))
                            : _mm_and_si128(v, _mm_or_si128(member, parts)));
    before = current;
    current = after;
  }
  return x;
}
#endif

// The rows needed at once: the rectangle's height, or the whole image when that is lower.
int32_t RingRows(int32_t height, int32_t ry) {
  const int64_t rows = 2 * int64_t{ry} + 1;
  return rows < height ? static_cast<int32_t>(rows) : height;
}

// mask and out may be the same buffer. work holds RingRows + 1 rows.
template <bool Dilate>
void MorphologyRows(const uint8_t* mask, uint8_t* out, int32_t width, int32_t height, int32_t rx, int32_t ry,
                    uint8_t plane, uint8_t* work) {
  const int32_t ringRows = RingRows(height, ry);
  uint8_t* column = work + static_cast<size_t>(ringRows) * width;
  const auto rowOf = [&](int32_t r) { return work + static_cast<size_t>(r % ringRows) * width; };
  int32_t loaded = 0;  // original rows whose memberships are in the ring
  for (int32_t y = 0; y < height; ++y) {
    const Window rows = WindowAround(y, ry, height);
    // Row rows.last is still the original: only rows up to y - 1 have been written.
    for (; loaded <= rows.last; ++loaded)
      MembershipRow(mask + static_cast<size_t>(loaded) * width, rowOf(loaded), width, plane);
    const size_t rowStart = static_cast<size_t>(y) * width;
    int32_t done = 0;
#if defined(__SSE2__)
    if (rx == 1 && ry == 1) {  // the closing of the clean-up engines
      const int32_t middle = rows.first < rows.last ? rows.first + 1 : rows.last;
      done = Sweep3x3<Dilate>(rowOf(rows.first), rowOf(middle), rowOf(rows.last), mask + rowStart,
                              out + rowStart, width, plane);
    }
#endif
    if (done == width) continue;
    // The rest of the row (all of it but for the 3 x 3 rectangle) through a row of column
    // memberships, which starts rx columns before the first pixel to do.
    const int32_t from = static_cast<int32_t>(int64_t{done} - rx < 0 ? 0 : int64_t{done} - rx);
    CombineRows<Dilate>(rowOf, rows.first, rows.last, column, from, width);
    ApplyRow<Dilate>(column, mask + rowStart, out + rowStart, done, width, rx, plane);
  }
}

int32_t Morphology(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                   uint8_t** ppOut, bool dilate) {
  const uint64_t pixels = IptPixelCount(width, height);
  // The result goes into the mask itself (no slot, or the slot holding the mask), the slot's
  // buffer, or a new buffer handed to the slot once everything has been had.
  IptScratch fresh, working;
  uint8_t* out = mask;
  if (ppOut && *ppOut != mask) {
    out = *ppOut;
    if (!out && !fresh.Allocate(pixels, false, &out)) return ERR_LOWMEMORY;
  }
  // A negative radius is an empty rectangle, which changes nothing.
  const bool empty = rx < 0 || ry < 0;
  const int32_t ringRows = pixels ? RingRows(height, ry < 0 ? 0 : ry) : 0;
  uint8_t* work = nullptr;
  if (!working.Allocate((static_cast<uint64_t>(ringRows) + 1) * static_cast<uint32_t>(width > 0 ? width : 0),
                        false, &work))
    return ERR_LOWMEMORY;
  if (pixels && empty) {
    memmove(out, mask, static_cast<size_t>(pixels));
  } else if (pixels) {
    if (dilate)
      MorphologyRows<true>(mask, out, width, height, rx, ry, plane, work);
    else
      MorphologyRows<false>(mask, out, width, height, rx, ry, plane, work);
  }
  if (ppOut && !*ppOut) {
    *ppOut = out;
    fresh.Keep();
  }
  return 0;
}

// The mask a builder writes into: the slot's, a new cleared one stored in the slot, or (only
// where allowed) the image itself. Null when a new one cannot be had.
uint8_t* BuilderMask(uint8_t* image, int32_t width, int32_t height, uint8_t** ppOut) {
  if (!ppOut) return image;
  if (!*ppOut) *ppOut = static_cast<uint8_t*>(IptAllocate(IptPixelCount(width, height), 1, true));
  return *ppOut;
}

// ORs plane into mask[i] for every pixel i that marked(i) accepts, in raster order.
template <typename Marked>
void MarkPixels(uint8_t* mask, uint64_t pixels, uint8_t plane, Marked marked) {
  for (size_t i = 0; i < pixels; ++i)
    if (marked(i)) mask[i] |= plane;
}

bool InRange(uint32_t v, uint8_t low, uint8_t high) { return v >= low && v <= high; }

// ---- Masked-pixel fill ----

// Distances from each masked pixel to the nearest unmasked pixel in one direction (1 for a
// direct neighbour, 0 when there is none up to the edge), one table per direction.
struct FillDistances {
  int32_t* left;
  int32_t* right;
  int32_t* up;
  int32_t* down;
};

// One linear scan: pixel i takes the distance of its predecessor at i - step (which is
// `available` when it exists) plus one, or 1 when that predecessor is unmasked.
inline void Extend(const uint8_t* mask, int32_t* distance, size_t i, ptrdiff_t step, bool available) {
  if (!mask[i] || !available) return;
  const size_t before = static_cast<size_t>(static_cast<ptrdiff_t>(i) - step);
  if (!mask[before])
    distance[i] = 1;
  else if (distance[before])
    distance[i] = distance[before] + 1;
}

void MeasureDistances(const uint8_t* mask, int32_t width, int32_t height, const FillDistances& d) {
  const ptrdiff_t w = width;
  for (int32_t y = 0; y < height; ++y) {
    const size_t rowStart = static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) Extend(mask, d.left, rowStart + x, 1, x > 0);
    for (int32_t x = width - 1; x >= 0; --x) Extend(mask, d.right, rowStart + x, -1, x < width - 1);
    for (int32_t x = 0; x < width; ++x) Extend(mask, d.up, rowStart + x, w, y > 0);
  }
  for (int32_t y = height - 1; y >= 0; --y) {
    const size_t rowStart = static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) Extend(mask, d.down, rowStart + x, -w, y < height - 1);
  }
}

// Fills pixel i from the unmasked pixels found in its four directions.
void FillPixel(uint8_t* image, size_t i, int32_t width, const FillDistances& d, const IptLayout& layout) {
  const int32_t distance[4] = {d.left[i], d.right[i], d.up[i], d.down[i]};
  const ptrdiff_t w = width;
  const ptrdiff_t step[4] = {-1, 1, -w, w};
  // The first byte of the unmasked pixel found in direction k.
  const auto foundAt = [&](int k) {
    return image + static_cast<size_t>(static_cast<ptrdiff_t>(i) + distance[k] * step[k]) * layout.bytes +
           layout.red;
  };
  int64_t total = 0;
  int found = 0, only = 0;
  for (int k = 0; k < 4; ++k)
    if (distance[k]) {
      total += distance[k];
      ++found;
      only = k;
    }
  if (found == 0) return;  // no unmasked pixel in reach: the pixel keeps its value
  uint8_t* target = image + i * layout.bytes + layout.red;
  const int channels = layout.bytes == 1 ? 1 : 3;
  for (int c = 0; c < channels; ++c) {
    if (found == 1) {  // one direction: its weight D - d would be 0; the pixel takes its value
      target[c] = foundAt(only)[c];
      continue;
    }
    int64_t sum = 0, weights = 0;
    for (int k = 0; k < 4; ++k) {
      if (!distance[k]) continue;
      const int64_t weight = total - distance[k];
      sum += weight * foundAt(k)[c];
      weights += weight;
    }
    target[c] = static_cast<uint8_t>(sum / weights);
  }
}

}  // namespace

int32_t iptDilateMask(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                      uint8_t** ppOut) {
  return Morphology(mask, width, height, rx, ry, plane, ppOut, true);
}

int32_t iptErodeMask(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                     uint8_t** ppOut) {
  return Morphology(mask, width, height, rx, ry, plane, ppOut, false);
}

int32_t iptMarkRGBBox(const uint8_t* image, int32_t width, int32_t height, uint8_t low0, uint8_t high0,
                      uint8_t low1, uint8_t high1, uint8_t low2, uint8_t high2, uint8_t plane,
                      uint8_t** ppOut) {
  if (!ppOut) return ERR_BADVALUE;
  uint8_t* mask = BuilderMask(nullptr, width, height, ppOut);
  if (!mask) return ERR_LOWMEMORY;
  MarkPixels(mask, IptPixelCount(width, height), plane, [=](size_t i) {
    const uint8_t* p = image + 3 * i;
    return InRange(p[0], low0, high0) && InRange(p[1], low1, high1) && InRange(p[2], low2, high2);
  });
  return 0;
}

int32_t iptMarkRGBGrayRange(const uint8_t* image, int32_t width, int32_t height, uint8_t low, uint8_t high,
                            uint8_t plane, uint8_t** ppOut) {
  if (!ppOut) return ERR_BADVALUE;
  uint8_t* mask = BuilderMask(nullptr, width, height, ppOut);
  if (!mask) return ERR_LOWMEMORY;
  MarkPixels(mask, IptPixelCount(width, height), plane, [=](size_t i) {
    const uint8_t* p = image + 3 * i;
    return InRange(IptGrayOf(p[0], p[1], p[2]), low, high);
  });
  return 0;
}

int32_t iptMarkGrayRange(uint8_t* image, int32_t width, int32_t height, uint8_t low, uint8_t high,
                         uint8_t plane, uint8_t** ppOut) {
  uint8_t* mask = BuilderMask(image, width, height, ppOut);
  if (!mask) return ERR_LOWMEMORY;
  MarkPixels(mask, IptPixelCount(width, height), plane,
             [=](size_t i) { return InRange(image[i], low, high); });
  return 0;
}

int32_t iptFillMaskedPixels(uint8_t* image, const uint8_t* mask, int32_t width, int32_t height,
                            int32_t mode) {
  IptLayout layout;
  if (!IptLayoutOf(mode, &layout)) return ERR_BADVALUE;
  const uint64_t pixels = IptPixelCount(width, height);
  IptScratch tables;
  int32_t* all = nullptr;
  if (pixels > UINT32_MAX / 4 || !tables.Allocate(4 * pixels, true, &all)) return ERR_LOWMEMORY;
  const size_t n = static_cast<size_t>(pixels);
  const FillDistances d = {all, all + n, all + 2 * n, all + 3 * n};
  MeasureDistances(mask, width, height, d);
  // Only unmasked pixels are read, so each value can be written at once.
  for (size_t i = 0; i < n; ++i)
    if (mask[i]) FillPixel(image, i, width, d, layout);
  return 0;
}
