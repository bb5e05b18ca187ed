// Fixtures of the background module's tests: byte planes with the module's 8-pixel margin filled
// with a canary, histograms built from (bin, count) pairs, the module's log of one call, the sweep
// that fails each work allocation of a call in turn, and the colour detector's planes made from a
// page of flat colour regions with the settings of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BGPDetection.h"
#include "PaperPages.h"
#include "PixtrelTestUtil.h"
#include "TempDir.h"

namespace bgp_test {

constexpr int kMargin = 8;
constexpr uint8_t kCanary = 0xC5;

// A plane of width x height bytes inside a margin of 8 on every side (rows of width + 16 bytes),
// the margin holding a canary that the module must not touch.
struct MarginPlane {
  int width, height, stride;
  std::vector<uint8_t> bytes;

  MarginPlane(int w, int h, uint8_t fill = 0, uint8_t canary = kCanary)
      : width(w),
        height(h),
        stride(w + 2 * kMargin),
        bytes(static_cast<size_t>(w + 2 * kMargin) * (h + 2 * kMargin), canary) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  uint8_t* data() { return &bytes[static_cast<size_t>(kMargin) * stride + kMargin]; }
  const uint8_t* data() const { return &bytes[static_cast<size_t>(kMargin) * stride + kMargin]; }
  uint8_t& at(int x, int y) { return data()[static_cast<ptrdiff_t>(y) * stride + x]; }
  uint8_t at(int x, int y) const { return data()[static_cast<ptrdiff_t>(y) * stride + x]; }
  // The inner area, row by row.
  std::vector<uint8_t> Inner() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(at(x, y));
    return out;
  }
  // Whether every byte of the margin still holds canary; ring spares that many bytes next to the
  // inner area (where a step may write edge copies).
  bool MarginIntact(uint8_t canary = kCanary, int ring = 0) const {
    for (int y = -kMargin; y < height + kMargin; ++y)
      for (int x = -kMargin; x < width + kMargin; ++x) {
        const bool inner = x >= -ring && y >= -ring && x < width + ring && y < height + ring;
        if (!inner && data()[static_cast<ptrdiff_t>(y) * stride + x] != canary) return false;
      }
    return true;
  }
};

// A histogram of the module: 256 bins with 8 guard entries on each side.
struct Histogram {
  std::vector<int32_t> entries = std::vector<int32_t>(272, 0);
  int32_t* bins() { return entries.data() + 8; }
  int32_t& operator[](int bin) { return bins()[bin]; }
};

inline Histogram HistogramOf(const std::vector<std::pair<int, int32_t>>& pairs) {
  Histogram h;
  for (const auto& p : pairs) h[p.first] = p.second;
  return h;
}

// The default log that one call writes at debug level level.
inline std::string LogOf(uint32_t level, const std::function<void()>& call) {
  TempDir dir;
  {
    ScopedDebug debug(level, dir.path());
    call();
  }
  return ReadFileText(dir.file("DebugLog.Log"));
}

// Fails each SysAllocMemory call of call in turn (counted from 1): every such run must return -3
// and give back every block it had. reset prepares the inputs before each run. Returns how many
// allocations a run makes.
inline int EachAllocationFails(
    const std::function<int32_t()>& call, const std::function<void()>& reset = [] {}) {
  int failed = 0;
  for (int k = 1; k < 64; ++k) {
    reset();
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = k;
    const int32_t result = call();
    if (hooks.counts().sysAllocs < k) break;  // fewer allocations than k: the run went through
    ++failed;
    EXPECT_EQ(-3, result) << "allocation " << k;
    EXPECT_EQ(hooks.counts().sysAllocs - 1, hooks.counts().sysFrees) << "allocation " << k;
  }
  return failed;
}

// ---- The colour detector's inputs ----

// The detection planes of a page of flat colour regions, each with the 8-pixel margin: R, G, B
// and L, C1, C2 by the LCC formulas (gray: R = G = B = L = the mean of the page's channels, C1 =
// C2 = 128), and the label mask, 255 on the regions and 0 on the background.
struct DetectionPlanes {
  int width, height;
  std::vector<MarginPlane> planes;  // R, G, B, L, C1, C2
  MarginPlane mask;
  const uint8_t* rgb[3];
  const uint8_t* lcc[3];
  int foreground = 0;

  explicit DetectionPlanes(const FlatRegionPage& page, bool gray = false)
      : width(page.width),
        height(page.height),
        planes(6, MarginPlane(page.width, page.height)),
        mask(page.width, page.height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* px = &page.rgb[(static_cast<size_t>(y) * width + x) * 3];
        const int mean = (px[0] + px[1] + px[2]) / 3;
        const int r = gray ? mean : px[0], g = gray ? mean : px[1], b = gray ? mean : px[2];
        const int values[6] = {
            r, g, b, (r + g + b) / 3, FloorDiv(r - b, 2) + 128, FloorDiv(2 * g - r - b, 4) + 128};
        for (int c = 0; c < 6; ++c) planes[c].at(x, y) = static_cast<uint8_t>(values[c]);
        mask.at(x, y) = page.Region(x, y) ? 255 : 0;
        foreground += page.Region(x, y) ? 1 : 0;
      }
    for (int c = 0; c < 3; ++c) {
      rgb[c] = planes[c].data();
      lcc[c] = planes[3 + c].data();
    }
  }
  DetectionPlanes(const DetectionPlanes&) = delete;
  DetectionPlanes& operator=(const DetectionPlanes&) = delete;
  static int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
};

// The settings of a detector call: the background-processing pipeline's at 50 dpi.
struct DetectorSettings {
  int32_t planeCount = 3, resolution = 50, minGroupRatio = 5;
  double peakArea = 0.05, floorArea = 0.01;
  int32_t minPixels = 100, rangeScale = 100, maxDistinct = 4, maxIndex = 6, adjacentStart = 8,
          adjacentLimit = 4, rgbWidthCap = 16;
  int32_t lccWidthCap[3] = {32, 16, 16};
  int32_t minHalfWidth[3] = {8, 6, 6};
  int32_t rangeMargin = 20, ratioTolerance = 4, chromaLimit = 6, neutralLimit = 2;
};

// One call's outputs; list holds exactly positions 0 to maxIndex + 1, so that ASan sees a write
// beyond them.
struct DetectorRun {
  int32_t result, count, pixels;
  std::vector<BgpColorRecord> list;
};

// Runs the detector on the planes; pixels is the foreground count passed in (-1: the mask's).
inline DetectorRun RunDetector(DetectionPlanes& p, const DetectorSettings& s, int32_t pixels = -1) {
  DetectorRun run{0, -7, pixels < 0 ? p.foreground : pixels,
                  std::vector<BgpColorRecord>(static_cast<size_t>(s.maxIndex) + 2, BgpColorRecord())};
  run.result =
      bgpColorDetect(p.rgb, p.lcc, p.mask.data(), s.planeCount, p.width, p.height, p.planes[0].stride,
                     p.mask.stride, s.resolution, s.minGroupRatio, s.peakArea, s.floorArea, s.minPixels,
                     s.rangeScale, s.maxDistinct, s.maxIndex, s.adjacentStart, s.adjacentLimit, s.rgbWidthCap,
                     s.lccWidthCap, s.minHalfWidth, s.rangeMargin, s.ratioTolerance, s.chromaLimit,
                     s.neutralLimit, &run.count, run.list.data(), &run.pixels);
  return run;
}

}  // namespace bgp_test
