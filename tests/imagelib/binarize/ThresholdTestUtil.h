// Helpers of the dynamic threshold's tests: records, runs of lThreshold and DynamicThreshold on
// pages, hand-built planes, the score of a 1-bit result against a scene's truth, and two
// independent reference binarisations (global Otsu, and Sauvola with integral images).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BWPages.h"
#include "PaperPages.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "lThreshold.h"
#include "lThresholdCells.h"

// A record for a page of a scan mode (2 gray, 4 RGB, 8 RGBX, 16 XRGB) to binarise by the dynamic
// threshold into 1-bit rows of (width + 7) / 8 bytes; packed input rows unless bytesPerLine is
// given.
inline NIDATA ThresholdNi(uint8_t scanMode, int32_t width, int32_t height, int32_t dpi,
                          int32_t bytesPerLine = 0) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = scanMode;
  const int32_t bytesPerPixel = scanMode == 2 ? 1 : scanMode == 4 ? 3 : 4;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(8 * bytesPerPixel);
  ni.InImage.Channels = static_cast<uint8_t>(bytesPerPixel);
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.XRes = ni.InImage.YRes = static_cast<uint16_t>(dpi);
  ni.InImage.BytesPerLine = bytesPerLine ? bytesPerLine : width * bytesPerPixel;
  ni.OutImage.OutMode = 1;
  ni.OutImage.BW.ThresholdMode = 1;
  ni.OutImage.BW.BytesPerLine = static_cast<uint16_t>((width + 7) / 8);
  ni.OutImage.BW.BackgroundColor = 255;
  return ni;
}

// An output buffer of the library's allocator, as a host must give one that G4 coding replaces;
// released at the end of the scope.
struct LibraryBuffer {
  uint8_t* p = nullptr;
  explicit LibraryBuffer(size_t size, uint8_t fill = 0xA5) {
    p = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(std::max<size_t>(size, 1)), 0));
    memset(p, fill, std::max<size_t>(size, 1));
  }
  ~LibraryBuffer() { FreeMemory(p); }
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;
};

// What an lThreshold call left: its result and status, the record, and the output rows as a
// 1-bit page (ImageHeight rows of BW.BytesPerLine bytes; empty unless the result is 0 and the
// output is uncompressed).
struct ThresholdRun {
  MSGOut result = 0;
  int32_t status = 0x7777;
  NIDATA ni;
  BWPage page{0, 0};
  std::vector<uint8_t> output;  // G4 outputs: the coded bytes
};

inline ThresholdRun RunLThreshold(const uint8_t* pixels, const NIDATA& record) {
  ThresholdRun run;
  run.ni = record;
  const size_t outSize = static_cast<size_t>(std::max<int32_t>(record.OutImage.BW.BytesPerLine, 1)) *
                         static_cast<size_t>(std::max<int32_t>(record.InImage.Line, 1));
  LibraryBuffer out(outSize + 64);
  run.result = lThreshold(pixels, &out.p, &run.ni, nullptr, &run.status);
  if (run.result != 0) return run;
  const uint8_t compression = run.ni.OutImage.BW.Compression;
  if (compression == 1 || compression == 2) {
    const uint32_t size = (uint32_t(run.ni.OutImage.BW.G4SizeHighByte) << 16) |
                          (uint32_t(run.ni.OutImage.BW.G4SizeMedianByte) << 8) |
                          run.ni.OutImage.BW.G4SizeLowByte;
    run.output.assign(out.p, out.p + size);
    return run;
  }
  run.page = BWPage(run.ni.OutImage.ImageWidth, run.ni.OutImage.ImageHeight, run.ni.OutImage.BW.BytesPerLine);
  std::copy(out.p, out.p + run.page.bits.size(), run.page.bits.begin());
  return run;
}
inline ThresholdRun RunLThreshold(const std::vector<uint8_t>& pixels, const NIDATA& record) {
  return RunLThreshold(pixels.data(), record);
}

// One byte a pixel, 1 black and 0 white, for the page's first width x height pixels.
inline std::vector<uint8_t> BlackMap(const BWPage& page, int32_t width, int32_t height) {
  std::vector<uint8_t> black(static_cast<size_t>(width) * height, 0);
  for (int32_t y = 0; y < height && y < page.height; ++y)
    for (int32_t x = 0; x < width && x < page.width; ++x)
      black[static_cast<size_t>(y) * width + x] = !page.White(x, y);
  return black;
}

// ---- Planes made by hand ----

// The planes of a W x H page at a scale as the binarisers see them: gray values, the output plane
// (255), the thumbnail and the edge flags (n x (m + 1) each, the last row 0).
struct HandPlanes {
  int32_t scale, W, H, n, m;
  std::vector<uint8_t> gray, out, thumb, flags;
  HandPlanes(int32_t s, int32_t w, int32_t h, uint8_t grayFill = 200, uint8_t thumbFill = 200)
      : scale(s),
        W(w),
        H(h),
        n(w / s),
        m(h / s),
        gray(size_t(w) * h, grayFill),
        out(gray.size(), 255),
        thumb(size_t(n) * (m + 1), thumbFill),
        flags(thumb.size(), 0) {
    std::fill(thumb.end() - n, thumb.end(), 0);
  }
  uint8_t& Gray(int32_t x, int32_t y) { return gray[size_t(y) * W + x]; }
  uint8_t Out(int32_t x, int32_t y) const { return out[size_t(y) * W + x]; }
  uint8_t& Thumb(int32_t i, int32_t j) { return thumb[size_t(i) * n + j]; }
  uint8_t& Flag(int32_t i, int32_t j) { return flags[size_t(i) * n + j]; }
  void FillGray(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Gray(x, y) = v;
  }
  LthPage Page(int32_t darkLimit) {
    return {thumb.data(), flags.data(), out.data(), gray.data(), n, m, W, H, darkLimit};
  }
  int64_t Black() const { return std::count(out.begin(), out.end(), 0); }
  // Black pixels of the rows y0..y1 (inclusive).
  int64_t BlackInRows(int32_t y0, int32_t y1) const {
    return std::count(out.begin() + ptrdiff_t(y0) * W, out.begin() + ptrdiff_t(y1 + 1) * W, 0);
  }
  // A record with the page's size and a sensitivity, for the binarisers.
  NIDATA Ni(uint8_t sensitivity = 20) const {
    NIDATA ni = ThresholdNi(2, W, H, 300);
    ni.OutImage.BW.Sensitivity = sensitivity;
    return ni;
  }
};

// ---- Scores against a scene's truth ----

struct InkScore {
  double lostInk = 0;     // share of core ink left white
  double falseBlack = 0;  // share of clear background turned black
  int64_t farBlack = 0;   // black pixels with no ink within the distance
  double Error() const { return lostInk + falseBlack; }
};

// Scores 1-bit results (1 black, scene size) on core ink and clear background of a scene; black
// pixels further than farDistance pixels (in x and y) from any inked pixel count as far. The ink is
// that of the kinds in inkKinds (bits 1 << kind, all by default); the other kinds count as
// background.
class SceneScorer {
 public:
  SceneScorer(const PaperScene& scene, int32_t farDistance, unsigned inkKinds = (1u << kInkKinds) - 1)
      : truth_(SceneTruthOfKinds(scene, inkKinds)), grown_(truth_.size(), 0) {
    const int32_t W = scene.width, H = scene.height;
    // Any ink at all, grown by farDistance: along the rows, then down the columns.
    std::vector<uint8_t> near(truth_.size(), 0);
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* t = &truth_[size_t(y) * W];
      uint8_t* o = &near[size_t(y) * W];
      for (int32_t x = 0; x < W; ++x)
        if (t[x] != kTruthClear)
          for (int32_t u = std::max(x - farDistance, 0); u <= std::min(x + farDistance, W - 1); ++u) o[u] = 1;
    }
    for (int32_t y = 0; y < H; ++y)
      for (int32_t v = std::max(y - farDistance, 0); v <= std::min(y + farDistance, H - 1); ++v) {
        const uint8_t* n = &near[size_t(v) * W];
        uint8_t* g = &grown_[size_t(y) * W];
        for (int32_t x = 0; x < W; ++x) g[x] |= n[x];
      }
  }
  InkScore Score(const std::vector<uint8_t>& black) const {
    int64_t ink = 0, lost = 0, clear = 0, falseBlack = 0;
    InkScore score;
    for (size_t i = 0; i < truth_.size(); ++i) {
      const uint8_t t = truth_[i], b = black[i];
      ink += t == kTruthInk;
      lost += t == kTruthInk && !b;
      clear += t == kTruthClear;
      falseBlack += t == kTruthClear && b;
      score.farBlack += b && !grown_[i];
    }
    score.lostInk = ink ? double(lost) / double(ink) : 0;
    score.falseBlack = clear ? double(falseBlack) / double(clear) : 0;
    return score;
  }

 private:
  std::vector<uint8_t> truth_, grown_;
};

// ---- Reference binarisations (1 black, 0 white) of a gray page ----

// Global Otsu: the level that maximises the between-class variance; black at or below it.
inline std::vector<uint8_t> OtsuReference(const std::vector<uint8_t>& gray) {
  std::vector<uint64_t> hist(256, 0);
  for (uint8_t v : gray) ++hist[v];
  const double total = double(gray.size());
  double sumAll = 0;
  for (int v = 0; v < 256; ++v) sumAll += double(v) * double(hist[v]);
  double best = -1, weight = 0, sum = 0;
  int level = 0;
  for (int t = 0; t < 256; ++t) {
    weight += double(hist[t]);
    sum += double(t) * double(hist[t]);
    if (weight == 0 || weight == total) continue;
    const double m0 = sum / weight, m1 = (sumAll - sum) / (total - weight);
    const double between = weight * (total - weight) * (m0 - m1) * (m0 - m1);
    if (between > best) best = between, level = t;
  }
  std::vector<uint8_t> black(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) black[i] = gray[i] <= level;
  return black;
}

// Sauvola: threshold m (1 + k (s / 128 - 1)) over a window of (2 half + 1)^2 pixels clipped to the
// page, mean m and deviation s from integral images of the values and their squares.
inline std::vector<uint8_t> SauvolaReference(const std::vector<uint8_t>& gray, int32_t W, int32_t H,
                                             int32_t half, double k = 0.34) {
  std::vector<uint64_t> sum(size_t(W + 1) * (H + 1), 0), sq(sum.size(), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint64_t v = gray[size_t(y) * W + x];
      const size_t i = size_t(y + 1) * (W + 1) + x + 1;
      sum[i] = v + sum[i - 1] + sum[i - (W + 1)] - sum[i - (W + 1) - 1];
      sq[i] = v * v + sq[i - 1] + sq[i - (W + 1)] - sq[i - (W + 1) - 1];
    }
  auto box = [&](const std::vector<uint64_t>& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return t[size_t(y1) * (W + 1) + x1] - t[size_t(y0) * (W + 1) + x1] - t[size_t(y1) * (W + 1) + x0] +
           t[size_t(y0) * (W + 1) + x0];
  };
  std::vector<uint8_t> black(gray.size());
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t x0 = std::max(x - half, 0), y0 = std::max(y - half, 0);
      const int32_t x1 = std::min(x + half + 1, W), y1 = std::min(y + half + 1, H);
      const double n = double(x1 - x0) * double(y1 - y0);
      const double m = double(box(sum, x0, y0, x1, y1)) / n;
      const double var = std::max(double(box(sq, x0, y0, x1, y1)) / n - m * m, 0.0);
      const double t = m * (1 + k * (std::sqrt(var) / 128 - 1));
      black[size_t(y) * W + x] = gray[size_t(y) * W + x] <= t;
    }
  return black;
}

// Writes black (1 black) as a PGM picture into the folder that ZELK_THRESHOLD_VIEW names, to look
// at a result; nothing without that variable.
inline void SaveView(const std::string& name, const std::vector<uint8_t>& black, int32_t W, int32_t H) {
  const char* folder = getenv("ZELK_THRESHOLD_VIEW");
  if (!folder) return;
  FILE* f = fopen((std::string(folder) + "/" + name + ".pgm").c_str(), "wb");
  if (!f) return;
  fprintf(f, "P5\n%d %d\n255\n", W, H);
  for (uint8_t b : black) fputc(b ? 0 : 255, f);
  fclose(f);
}
