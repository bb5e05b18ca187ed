// The general toolkit's bit-plane masks: morphology, range builders and the masked-pixel fill.
#include "IptMask.h"

#include <cstring>

#include "IptCommon.h"

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

uint64_t LoadWord(const uint8_t* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

// True when some byte of word is 0.
bool HasZeroByte(uint64_t word) { return ((word - kEveryByte) & ~word & (kEveryByte << 7)) != 0; }

// The first column from `from` on whose byte belongs to the plane (inPlane) or does not, or
// width when there is none. Whole words that cannot hold it are passed over at once.
int32_t NextColumn(const uint8_t* row, int32_t from, int32_t width, uint8_t plane, bool inPlane) {
  const uint64_t planes = kEveryByte * plane;
  int32_t x = from;
  for (; x + 8 <= width; x += 8) {
    const uint64_t word = LoadWord(row + x) & planes;
    if (inPlane ? word != 0 : HasZeroByte(word)) break;
  }
  for (; x < width; ++x)
    if (((row[x] & plane) != 0) == inPlane) return x;
  return width;
}

// ORs (dilation) or clears (erosion) the plane over columns x0..x1 of rows top..bottom.
void ApplySpan(uint8_t* out, int32_t width, int32_t top, int32_t bottom, int32_t x0, int32_t x1, uint8_t plane,
               bool dilate) {
  const size_t count = static_cast<size_t>(x1 - x0) + 1;
  const uint64_t planes = kEveryByte * plane;
  for (int32_t y = top; y <= bottom; ++y) {
    uint8_t* p = out + static_cast<size_t>(y) * width + x0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const uint64_t word = dilate ? LoadWord(p + i) | planes : LoadWord(p + i) & ~planes;
      memcpy(p + i, &word, sizeof word);
    }
    for (; i < count; ++i) p[i] = static_cast<uint8_t>(dilate ? p[i] | plane : p[i] & ~plane);
  }
}

int64_t Clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : v > high ? high : v; }

// The scatter of both operations: every contributing pixel of in (in the plane for dilation,
// outside it for erosion) sets or clears the plane over its clipped rectangle in out. The
// rectangles of one run of contributing pixels in a row make one span per row, and spans that
// touch are written once; only the spans' ends and rows are clipped to the image.
void Scatter(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, int32_t rx, int32_t ry,
             uint8_t plane, bool dilate) {
  if (rx < 0 || ry < 0) return;  // an empty rectangle changes nothing
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = in + static_cast<size_t>(y) * width;
    const int32_t top = static_cast<int32_t>(Clamp(int64_t{y} - ry, 0, height - 1));
    const int32_t bottom = static_cast<int32_t>(Clamp(int64_t{y} + ry, 0, height - 1));
    int64_t spanStart = 0, spanEnd = -2;  // the span not yet written
    for (int32_t x = NextColumn(row, 0, width, plane, dilate); x < width;) {
      const int32_t end = NextColumn(row, x, width, plane, !dilate);  // one past the run
      const int64_t x0 = Clamp(int64_t{x} - rx, 0, width - 1), x1 = Clamp(int64_t{end} - 1 + rx, 0, width - 1);
      if (x0 <= spanEnd + 1) {
        if (x1 > spanEnd) spanEnd = x1;
      } else {
        if (spanEnd >= spanStart)
          ApplySpan(out, width, top, bottom, int32_t(spanStart), int32_t(spanEnd), plane, dilate);
        spanStart = x0;
        spanEnd = x1;
      }
      x = end < width ? NextColumn(row, end, width, plane, dilate) : width;
    }
    if (spanEnd >= spanStart) ApplySpan(out, width, top, bottom, int32_t(spanStart), int32_t(spanEnd), plane, dilate);
  }
}

int32_t Morphology(uint8_t* mask, int32_t width, int32_t height, int32_t rx, int32_t ry, uint8_t plane,
                   uint8_t** ppOut, bool dilate) {
  const uint64_t pixels = IptPixelCount(width, height);
  IptScratch block;
  const uint8_t* in = mask;
  uint8_t* out = nullptr;
  if (!ppOut || *ppOut == mask) {
    // In place: a copy is read while the mask is written.
    uint8_t* copy = nullptr;
    if (!block.Allocate(pixels, false, &copy)) return ERR_LOWMEMORY;
    if (pixels) memcpy(copy, mask, static_cast<size_t>(pixels));
    in = copy;
    out = mask;
  } else {
    out = *ppOut;
    if (!out && !block.Allocate(pixels, false, &out)) return ERR_LOWMEMORY;
    if (pixels) memcpy(out, mask, static_cast<size_t>(pixels));
    if (!*ppOut) {
      *ppOut = out;
      block.Keep();
    }
  }
  if (pixels) Scatter(in, out, width, height, rx, ry, plane, dilate);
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
                      uint8_t low1, uint8_t high1, uint8_t low2, uint8_t high2, uint8_t plane, uint8_t** ppOut) {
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
  MarkPixels(mask, IptPixelCount(width, height), plane, [=](size_t i) { return InRange(image[i], low, high); });
  return 0;
}

int32_t iptFillMaskedPixels(uint8_t* image, const uint8_t* mask, int32_t width, int32_t height, int32_t mode) {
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
