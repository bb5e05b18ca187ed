// Helpers of the blank-page decision's tests: parameter records, calls of blank_page2 and of the
// export with the log read back, and reduced copies and states made by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BPblankmain.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "TiffOracle.h"

// A record for a page of the scan mode (1, 2, 4, 8 or 16), packed rows unless bytesPerLine is
// given.
inline NIDATA BlankNi(uint8_t scanMode, int32_t width, int32_t height, int32_t dpi,
                      int32_t bytesPerLine = 0) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = scanMode;
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  ni.InImage.XRes = static_cast<uint16_t>(dpi);
  ni.InImage.YRes = static_cast<uint16_t>(dpi);
  const int32_t bits = scanMode == 1 ? 1 : scanMode == 2 ? 8 : scanMode == 4 ? 24 : 32;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.BytesPerLine = bytesPerLine ? bytesPerLine : (width * bits + 7) / 8;
  ni.InImage.Background = 255;
  return ni;
}

// The engine's input kind for a scan mode.
inline uint8_t ModeOf(uint8_t scanMode) {
  return scanMode == 2 ? 8 : scanMode == 4 ? 24 : (scanMode == 8 || scanMode == 16) ? 32 : scanMode;
}

struct ExportRun {
  MSGOut result = 0;
  int32_t status = 0;
  std::string log;
};

// A test with a fresh debug folder; runs write the log at a chosen level and read it back.
class BlankTest : public ::testing::Test {
 protected:
  TempDir dir;

  void ClearFolder() {
    for (const char* name : {"DebugLog.Log", "BlankPage_G4Size.log", "Blank_in.tif"})
      unlink(dir.file(name).c_str());
  }
  // The log without the header that the first use of the log in a process writes.
  std::string Log() const {
    std::string log = ReadFileText(dir.file("DebugLog.Log"));
    if (log.rfind("\nStart time:\t", 0) == 0) {
      const size_t end = log.find("\n\n", 1);
      log.erase(0, end == std::string::npos ? log.size() : end + 2);
    }
    return log;
  }

  // blank_page2 on a page described by ni.
  int32_t Run(const uint8_t* data, const NIDATA& ni, double TH, std::string* log = nullptr,
              uint32_t debugWord = 9) {
    ClearFolder();
    ScopedDebug debug(debugWord, dir.path());
    const int32_t r = blank_page2(data, ni.InImage.BytesPerLine, ni.InImage.Pixel, ni.InImage.Line,
                                  ni.InImage.XRes, ModeOf(ni.InImage.ScanMode), TH, 1.0, &ni);
    if (log) *log = Log();
    return r;
  }
  // The export, as a host calls it.
  ExportRun Export(const uint8_t* data, NIDATA* ni, uint32_t debugWord = 9) {
    ClearFolder();
    ScopedDebug debug(debugWord, dir.path());
    ExportRun e;
    e.status = 12345;
    e.result = BlankPageDetection(data, nullptr, ni, nullptr, &e.status);
    e.log = Log();
    return e;
  }
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A state as the first stage leaves it, with a copy of W x H pixels of one value and empty
// tables (all from AllocMemory, released with the state).
class HandState {
 public:
  BlankPageState st;
  HandState(int32_t W, int32_t H, uint8_t fill) {
    st.new_width3 = W, st.new_height3 = H, st.nSize = W * H;
    st.ScaleImage = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(W * H), kPXAllocZero));
    memset(st.ScaleImage, fill, static_cast<size_t>(W) * H);
    st.InfoPoints = static_cast<BPInfoRecord*>(
        AllocMemory(nullptr, kBPInfoPointEntries * sizeof(BPInfoRecord), kPXAllocZero));
    st.InfoRegions = static_cast<BPInfoRecord*>(
        AllocMemory(nullptr, kBPInfoRegionEntries * sizeof(BPInfoRecord), kPXAllocZero));
    st.InfoCap = 3000, st.Margin = 6, st.scale = 1;
  }
  ~HandState() { bpReleaseState(&st); }
  HandState(const HandState&) = delete;
  HandState& operator=(const HandState&) = delete;

  uint8_t& S(int32_t x, int32_t y) { return st.ScaleImage[static_cast<size_t>(y) * st.new_width3 + x]; }
  std::vector<uint8_t> Copy() const {
    return std::vector<uint8_t>(st.ScaleImage, st.ScaleImage + static_cast<size_t>(st.nSize));
  }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) S(x, y) = v;
  }
};
