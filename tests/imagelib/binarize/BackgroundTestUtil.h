// Helpers of the background detection's tests: records, pages whose samples are a plane made by
// hand, detection runs on work buffers of exactly two planes (so a read past the peeled plane
// shows under ASan) with canaries after the peak and valley lists, and the decision lines of the
// log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PixtrelTestUtil.h"
#include "lThreshold.h"
#include "lThresholdBackground.h"

constexpr int32_t kListCanary = 0x5A5A5A5A;

// A record for a page of the scan mode (2 gray, 4 RGB, 8 RGBX, 16 XRGB), packed rows unless
// bytesPerLine is given.
inline NIDATA BackgroundNi(uint8_t scanMode, int32_t width, int32_t height, int32_t dpi, uint8_t background,
                           int32_t bytesPerLine = 0) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = scanMode;
  const int32_t bytesPerPixel = scanMode == 2 ? 1 : scanMode == 4 ? 3 : 4;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(8 * bytesPerPixel);
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.XRes = ni.InImage.YRes = static_cast<uint16_t>(dpi);
  ni.InImage.BytesPerLine = bytesPerLine ? bytesPerLine : width * bytesPerPixel;
  ni.InImage.Background = background;
  return ni;
}

// A sample plane of U x V values, row-major.
struct Plane {
  int32_t U = 0, V = 0;
  std::vector<uint8_t> v;
  Plane(int32_t u, int32_t rows, uint8_t fill) : U(u), V(rows), v(static_cast<size_t>(u) * rows, fill) {}
  uint8_t& at(int32_t y, int32_t x) { return v[static_cast<size_t>(y) * U + x]; }
  uint8_t at(int32_t y, int32_t x) const { return v[static_cast<size_t>(y) * U + x]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) at(y, x) = value;
  }
};

// An 8-bit page of 2U x 2V pixels whose samples at step 2 (sample factor 1) are the plane: each
// value fills its 2 x 2 block.
inline std::vector<uint8_t> GrayPageOf(const Plane& plane) {
  const int32_t W = 2 * plane.U;
  std::vector<uint8_t> page(static_cast<size_t>(W) * 2 * plane.V);
  for (int32_t y = 0; y < 2 * plane.V; ++y)
    for (int32_t x = 0; x < W; ++x) page[static_cast<size_t>(y) * W + x] = plane.at(y / 2, x / 2);
  return page;
}

// What a DetectBackground call left.
struct DetectionRun {
  int32_t result = 0;
  int32_t box[4] = {-1, -1, -1, -1};
  int32_t peaks[kLthListEntries + 1];
  int32_t valleys[kLthListEntries + 1];
  std::vector<uint8_t> work;  // the two planes
  int32_t U = 0, V = 0;
  uint8_t background = 0;  // InImage.Background afterwards

  DetectionRun() {
    for (int32_t i = 0; i <= kLthListEntries; ++i) peaks[i] = valleys[i] = kListCanary;
  }
  const uint8_t* T() const { return work.data(); }
  const uint8_t* P() const { return work.data() + static_cast<size_t>(U) * V; }
  uint8_t PAt(int32_t y, int32_t x) const { return P()[static_cast<size_t>(y) * U + x]; }
  uint8_t TAt(int32_t y, int32_t x) const { return T()[static_cast<size_t>(y) * U + x]; }
};

// DetectBackground on a page with a work buffer of exactly 2 x U x V bytes.
inline DetectionRun RunDetection(const uint8_t* src, NIDATA& ni, int32_t sampleFactor, int32_t margin = 0) {
  DetectionRun run;
  const int32_t s = 2 * sampleFactor;
  run.U = (ni.InImage.Pixel - 2 * margin) / s;
  run.V = (ni.InImage.Line - 2 * margin) / s;
  run.work.assign(2 * static_cast<size_t>(run.U) * run.V, 0);
  run.result = DetectBackground(src, run.work.data(), &ni, ni.InImage.Pixel, ni.InImage.Line, sampleFactor,
                                run.box, margin, run.peaks, run.valleys);
  run.background = ni.InImage.Background;
  return run;
}

// A detection state over planes made by hand: T is the plane, P a copy of it, the histogram
// counts T; the examined image is 2U x 2V pixels (sample step 2) unless set otherwise.
struct HandDetection {
  std::vector<uint8_t> work;
  LthDetection d;
  explicit HandDetection(const Plane& plane, uint8_t background = 0) {
    work.resize(2 * plane.v.size());
    memcpy(work.data(), plane.v.data(), plane.v.size());
    memcpy(work.data() + plane.v.size(), plane.v.data(), plane.v.size());
    d.U = plane.U, d.V = plane.V, d.s = 2, d.W = 2 * plane.U, d.H = 2 * plane.V;
    d.T = work.data();
    d.P = work.data() + plane.v.size();
    for (uint8_t value : plane.v) ++d.Hist[value];
    d.n = static_cast<uint32_t>(plane.v.size());
    d.Background = d.InputBackground = background;
  }
  uint8_t PAt(int32_t y, int32_t x) const { return d.P[static_cast<size_t>(y) * d.U + x]; }
};

// A test with the module values reset and a debug folder for the decision line.
class BackgroundTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override { lthResetModuleValues(); }
  void TearDown() override { lthResetModuleValues(); }

  // DetectBackground with the log at level 1.
  DetectionRun Detect(const uint8_t* src, NIDATA& ni, int32_t sampleFactor, int32_t margin = 0) {
    ScopedDebug debug(1, dir.path());
    return RunDetection(src, ni, sampleFactor, margin);
  }
  DetectionRun Detect(const std::vector<uint8_t>& page, NIDATA& ni, int32_t sampleFactor,
                      int32_t margin = 0) {
    return Detect(page.data(), ni, sampleFactor, margin);
  }
  // The decision lines written so far.
  std::vector<std::string> DecisionLines() const {
    std::vector<std::string> lines;
    if (!FileExists(dir.file("DebugLog.Log"))) return lines;
    for (const std::string& line : FileLines(dir.file("DebugLog.Log")))
      if (line.find("Detect Background") != std::string::npos) lines.push_back(line);
    return lines;
  }
  static std::string DecisionLine(int32_t background, int32_t max, int32_t min) {
    return "0:[lThreshold:1221] ******************************* Detect Background=" +
           std::to_string(background) + ", bkmax=" + std::to_string(max) + ", bkmin=" + std::to_string(min);
  }
};
