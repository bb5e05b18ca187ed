// Pages compared with the paper they show, both reduced to 50-dpi gray: a host's page (line art,
// gray or colour at its resolution) and the part of a sheet's picture where the page lies, scanned
// the way the page was (at the scanner's resolution, taken to the host's, thresholded for line
// art), each averaged over the area of every 50-dpi cell, lightly smoothed, then compared cell by
// cell at the best of a few small shifts.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PaperPicture.h"

// A gray image, 0 (black) to 255 (white), at a resolution.
struct GrayPlane {
  uint32_t width = 0, height = 0;
  uint32_t dpiX = 0, dpiY = 0;
  std::vector<float> cells;
  ZELK_PRIVATE_PIXELS float At(uint32_t x, uint32_t y) const { return cells[size_t{y} * width + x]; }
};

namespace page_at_50_detail {

// For each output pixel along an axis, the source pixels it covers and their shares of its area
// (summing to 1), from `count` pixels at `from` dpi to whole pixels at `to` dpi.
struct Span {
  uint32_t first = 0;
  std::vector<float> weights;
};

ZELK_PRIVATE_PIXELS inline std::vector<Span> Spans(uint32_t count, uint32_t outputs) {
  const double step = double(count) / outputs;
  std::vector<Span> spans(outputs);
  for (uint32_t c = 0; c < outputs; ++c) {
    const double begin = c * step, end = (c + 1) * step;
    Span& s = spans[c];
    s.first = static_cast<uint32_t>(begin);
    for (uint32_t p = s.first; p < end - 1e-9 && p < count; ++p)
      s.weights.push_back(static_cast<float>((std::fmin(end, p + 1.0) - std::fmax(begin, double(p))) / step));
  }
  return spans;
}

}  // namespace page_at_50_detail

// The plane taken to `width` x `height` pixels at `dpiX` x `dpiY`, each pixel the area average of
// what it covers.
ZELK_PRIVATE_PIXELS inline GrayPlane Resampled(const GrayPlane& g, uint32_t width, uint32_t height,
                                               uint32_t dpiX, uint32_t dpiY) {
  using page_at_50_detail::Span;
  const std::vector<Span> xs = page_at_50_detail::Spans(g.width, width);
  const std::vector<Span> ys = page_at_50_detail::Spans(g.height, height);
  GrayPlane out{width, height, dpiX, dpiY, std::vector<float>(size_t{width} * height, 0)};
  std::vector<float> rows(size_t{width} * g.height);  // across first, then down
  for (uint32_t y = 0; y < g.height; ++y) {
    const float* in = g.cells.data() + size_t{y} * g.width;
    float* to = rows.data() + size_t{y} * width;
    for (uint32_t c = 0; c < width; ++c) {
      const float* w = xs[c].weights.data();
      const float* from = in + xs[c].first;
      float sum = 0;
      for (size_t k = 0, n = xs[c].weights.size(); k < n; ++k) sum += w[k] * from[k];
      to[c] = sum;
    }
  }
  for (uint32_t r = 0; r < height; ++r) {
    float* to = out.cells.data() + size_t{r} * width;
    for (size_t k = 0; k < ys[r].weights.size(); ++k) {
      const float w = ys[r].weights[k];
      const float* from = rows.data() + (ys[r].first + k) * width;
      for (uint32_t c = 0; c < width; ++c) to[c] += w * from[c];
    }
  }
  return out;
}

// The plane reduced to 50 dpi (whole cells only).
inline GrayPlane At50Dpi(const GrayPlane& g) {
  return Resampled(g, static_cast<uint32_t>(uint64_t{g.width} * 50 / g.dpiX),
                   static_cast<uint32_t>(uint64_t{g.height} * 50 / g.dpiY), 50, 50);
}

// A host page of `bits` (1: line art, 1 black, first pixel in the top bit; 8 gray; 24 RGB) a pixel,
// rows packed, as gray at its resolution (colour by the picture's gray weights).
ZELK_PRIVATE_PIXELS inline GrayPlane PageGray(const std::vector<uint8_t>& page, uint32_t width,
                                              uint32_t height, int bits, uint32_t dpiX, uint32_t dpiY) {
  GrayPlane g{width, height, dpiX, dpiY, std::vector<float>(size_t{width} * height, 255)};
  const size_t rowBytes = (size_t{width} * bits + 7) / 8;
  for (uint32_t y = 0; y < height && (y + 1) * rowBytes <= page.size(); ++y) {
    const uint8_t* row = page.data() + y * rowBytes;
    float* to = g.cells.data() + size_t{y} * width;
    if (bits == 1)
      for (uint32_t x = 0; x < width; ++x) to[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    else if (bits == 8)
      for (uint32_t x = 0; x < width; ++x) to[x] = row[x];
    else
      for (uint32_t x = 0; x < width; ++x) to[x] = PictureGray(row + 3 * size_t{x});
  }
  return g;
}

inline GrayPlane PageAt50Dpi(const std::vector<uint8_t>& page, uint32_t width, uint32_t height, int bits,
                             uint32_t dpiX, uint32_t dpiY) {
  return At50Dpi(PageGray(page, width, height, bits, dpiX, dpiY));
}

// How a page of the sheet was made from the paper: the part of the paper the scanner's pixels that
// make the page cover (from `left`, `top` in 1/1200 inch, `scanWidth` x `scanLength` pixels at the
// scanner's resolution), the page's size and resolution, and whether it is line art (a threshold
// at 128 of gray at the page's resolution).
struct ScanPath {
  uint32_t left, top;
  uint32_t scanWidth, scanLength, scanDpiX, scanDpiY;
  uint32_t pageWidth, pageLength, pageDpiX, pageDpiY;
  bool lineart;
};

// That part of a sheet's picture as the path makes a page of it: each scanner pixel the picture
// pixel under its centre (white off the picture), averaged to the page's pixels, thresholded for
// line art, then reduced to 50 dpi.
ZELK_PRIVATE_PIXELS inline GrayPlane PictureAt50Dpi(const PaperPicture& p, const ScanPath& path) {
  GrayPlane g{path.scanWidth, path.scanLength, path.scanDpiX, path.scanDpiY,
              std::vector<float>(size_t{path.scanWidth} * path.scanLength, 255)};
  std::vector<int64_t> columns(g.width);  // byte offset of each pixel's picture pixel in its row, or -1
  for (uint32_t x = 0; x < g.width; ++x) {
    const uint64_t px = (path.left + (2 * uint64_t{x} + 1) * (kPaperUnitsPerInch / 2) / path.scanDpiX) *
                        p.dpi / kPaperUnitsPerInch;
    columns[x] = px < p.width ? 3 * int64_t(px) : -1;
  }
  for (uint32_t y = 0; y < g.height; ++y) {
    const uint64_t py = (path.top + (2 * uint64_t{y} + 1) * (kPaperUnitsPerInch / 2) / path.scanDpiY) *
                        p.dpi / kPaperUnitsPerInch;
    if (py >= p.height) continue;
    const uint8_t* row = p.At(0, static_cast<uint32_t>(py));
    float* to = g.cells.data() + size_t{y} * g.width;
    for (uint32_t x = 0; x < g.width; ++x)
      if (columns[x] >= 0) to[x] = PictureGray(row + columns[x]);
  }
  if (g.width != path.pageWidth || g.height != path.pageLength)
    g = Resampled(g, path.pageWidth, path.pageLength, path.pageDpiX, path.pageDpiY);
  g.dpiX = path.pageDpiX;
  g.dpiY = path.pageDpiY;
  if (path.lineart)
    for (float& v : g.cells) v = v < 128 ? 0 : 255;
  return At50Dpi(g);
}

// Each cell the mean of the cells within `radius` of it (fewer at the edges): pages that a driver
// resampled and the picture taken to the same resolution differ at sharp edges in how they sample
// them, which this evens out while keeping what the page shows.
ZELK_PRIVATE_PIXELS inline GrayPlane Smoothed(const GrayPlane& g, int radius) {
  GrayPlane out = g;
  for (uint32_t y = 0; y < g.height; ++y)
    for (uint32_t x = 0; x < g.width; ++x) {
      float sum = 0;
      int n = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          const int64_t sx = int64_t{x} + dx, sy = int64_t{y} + dy;
          if (sx < 0 || sy < 0 || sx >= g.width || sy >= g.height) continue;
          sum += g.At(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
          ++n;
        }
      out.cells[size_t{y} * g.width + x] = sum / n;
    }
  return out;
}

// How well a page agrees with its reference at the best shift: the mean absolute difference of the
// cells they share, the share of those cells that differ by more than the limit given, and the
// shift (page cell x lies over reference cell x + dx).
struct Agreement {
  double meanDifference = 255;
  double differingShare = 1;
  int dx = 0, dy = 0;
  std::string Text() const {
    return "mean difference " + std::to_string(meanDifference) + ", differing share " +
           std::to_string(differingShare) + " at shift " + std::to_string(dx) + "," + std::to_string(dy);
  }
};

// Both smoothed by one cell, compared at every shift of up to `search` cells each way; the shift
// of the least mean difference wins.
ZELK_PRIVATE_PIXELS inline Agreement CompareAt50Dpi(const GrayPlane& page, const GrayPlane& reference,
                                                    int search, float differing) {
  const GrayPlane a = Smoothed(page, 1), b = Smoothed(reference, 1);
  Agreement best;
  for (int dy = -search; dy <= search; ++dy)
    for (int dx = -search; dx <= search; ++dx) {
      double sum = 0;
      uint64_t cells = 0, off = 0;
      for (uint32_t y = 0; y < a.height; ++y) {
        const int64_t ry = int64_t{y} + dy;
        if (ry < 0 || ry >= b.height) continue;
        for (uint32_t x = 0; x < a.width; ++x) {
          const int64_t rx = int64_t{x} + dx;
          if (rx < 0 || rx >= b.width) continue;
          const float d = std::fabs(a.At(x, y) - b.At(static_cast<uint32_t>(rx), static_cast<uint32_t>(ry)));
          sum += d;
          off += d > differing;
          ++cells;
        }
      }
      if (cells && sum / cells < best.meanDifference) {
        best.meanDifference = sum / cells;
        best.differingShare = double(off) / cells;
        best.dx = dx;
        best.dy = dy;
      }
    }
  return best;
}
