// Helpers of the multi-document crop and deskew's tests: a call of MultiCropDeskew with working
// arguments and the result lists it leaves to its caller (released with the subsystem's helpers),
// parameter records of a pixel format, pages in every layout, the log of one call, and the stages
// table put back after a test that replaced it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MCDResultLists.h"
#include "MultiCropDeskew.h"
#include "PaperPages.h"
#include "PixtrelTestUtil.h"
#include "ScannedPages.h"

namespace mcd_test {

inline int BitsOfMode(int mode) { return mode == 2 ? 8 : mode == 4 ? 24 : mode == 8 || mode == 16 ? 32 : 1; }
inline int BytesOfMode(int mode) { return mode == 2 ? 1 : mode == 4 ? 3 : 4; }

// A parameter record of a page in mode (ScanMode, BitsPerPixel and OutMode set).
inline NIDATA RecordOf(int mode) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = static_cast<uint8_t>(mode);
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(BitsOfMode(mode));
  ni.OutImage.OutMode = static_cast<uint16_t>(mode);
  return ni;
}

// A page's pixels in mode from its RGB rows (gray: the mean of the channels, RGBX and XRGB with
// the filler byte 0xA5).
inline std::vector<uint8_t> PixelsOf(const std::vector<uint8_t>& rgb, int mode) {
  switch (mode) {
    case 2:
      return PageRgbToGray(rgb);
    case 8:
      return PageRgbTo32(rgb, false);
    case 16:
      return PageRgbTo32(rgb, true);
    default:
      return rgb;
  }
}

// A w x h page of one gray level in mode.
inline std::vector<uint8_t> UniformPage(int w, int h, uint8_t level, int mode) {
  return PixelsOf(std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, level), mode);
}

// A gray page drawn by hand: level everywhere, then rectangles [x0, x1) x [y0, y1) of their level.
struct Rect {
  int x0, y0, x1, y1;
  uint8_t level;
};
inline std::vector<uint8_t> GrayPage(int w, int h, uint8_t level, const std::vector<Rect>& rects) {
  std::vector<uint8_t> page(static_cast<size_t>(w) * h, level);
  for (const Rect& r : rects)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) page[static_cast<size_t>(y) * w + x] = r.level;
  return page;
}

// An A5 flatbed page at dpi: a black backing (level 12, noise) with an A6 document at 200.
inline ScannedPage FlatbedPage(int dpi, double angle = 3, int w = 0, int h = 0) {
  ScannedPageRecipe r;
  r.width = w ? w : MmToPixels(148, dpi), r.height = h ? h : MmToPixels(210, dpi);
  r.xDpi = r.yDpi = dpi;
  r.backing = ScanBacking::kBlack, r.backingLevel = 12, r.noise = 2;
  ScannedDocument d;
  d.centreX = r.width / 2.0, d.centreY = r.height / 2.0, d.angle = angle;
  d.paper[0] = d.paper[1] = d.paper[2] = 200;
  d.text = false, d.fiducials = false;
  r.documents.push_back(d);
  return RenderScannedPage(r);
}

// The lists a call leaves to its caller, released with the subsystem's helpers when it goes.
struct McdLists {
  uint8_t** images = nullptr;
  int32_t* widths = nullptr;
  int32_t* heights = nullptr;
  int32_t count = -7;
  int32_t index = 0;
  float* angles = nullptr;
  int32_t* xPoints = nullptr;
  int32_t* yPoints = nullptr;

  McdLists() = default;
  McdLists(McdLists&& o) noexcept { *this = std::move(o); }
  McdLists& operator=(McdLists&& o) noexcept {
    std::swap(images, o.images), std::swap(widths, o.widths), std::swap(heights, o.heights);
    std::swap(count, o.count), std::swap(index, o.index), std::swap(angles, o.angles);
    std::swap(xPoints, o.xPoints), std::swap(yPoints, o.yPoints);
    return *this;
  }
  ~McdLists() { Release(); }
  void Release() {
    MCDFreeImageList(&images, count > 0 ? count : 1);
    MCDFreeArray(&widths);
    MCDFreeArray(&heights);
    MCDFreeArray(&angles);
    MCDFreeArray(&xPoints);
    MCDFreeArray(&yPoints);
  }
  bool AllNull() const { return !images && !widths && !heights && !angles && !xPoints && !yPoints; }
};

// One call of MultiCropDeskew with DeskewCrop's constants (margins 2.0 mm, distance 12.7 mm); the
// image, width and height lists are also the return holders, as both callers pass them, unless
// separateReturns is set.
struct McdCallArgs {
  int32_t xsize = 0, ysize = 0;
  std::vector<uint8_t> page;
  bool nullPage = false;
  int32_t mode = 2;
  uint16_t resolution_X = 100, resolution_Y = 100;
  int32_t option = 0;
  uint8_t back_R = 1, back_G = 2, back_B = 3, back_gray_out = 4;
  int32_t IsAutoCrop = 0;
  uint8_t background_in = 0;
  double up = 2.0, down = 2.0, left = 2.0, right = 2.0, distance = 12.7;
  int32_t debugWord = 0;
  int32_t extend[4] = {0, 0, 0, 0};
  NIDATA ni;
  bool nullRecord = false;
  McdLists lists;
  bool separateReturns = false;
  uint8_t** imagesRet = nullptr;
  int32_t* widthsRet = nullptr;
  int32_t* heightsRet = nullptr;

  McdCallArgs() : ni(RecordOf(2)) {}
  // A page in mode at dpi.
  McdCallArgs(int w, int h, std::vector<uint8_t> pixels, int m, uint16_t dpi = 100)
      : xsize(w), ysize(h), page(std::move(pixels)), mode(m), resolution_X(dpi), resolution_Y(dpi),
        ni(RecordOf(m)) {}
  void NoMargins() { up = down = left = right = 0.0; }

  int32_t Run() {
    uint8_t*** imagesHolder = &lists.images;
    int32_t** widthsHolder = &lists.widths;
    int32_t** heightsHolder = &lists.heights;
    return MultiCropDeskew(xsize, ysize, nullPage ? nullptr : page.data(), mode, resolution_X, resolution_Y,
                           option, back_R, back_G, back_B, back_gray_out,
                           separateReturns ? &imagesRet : imagesHolder, separateReturns ? &widthsRet : widthsHolder,
                           separateReturns ? &heightsRet : heightsHolder, IsAutoCrop, background_in, up, down, left,
                           right, distance, debugWord, imagesHolder, widthsHolder, heightsHolder, &lists.count,
                           &lists.index, &lists.angles, extend[0], extend[1], extend[2], extend[3],
                           nullRecord ? nullptr : &ni, &lists.xPoints, &lists.yPoints);
  }
};

// The default log of a call run with the debug word in a folder of its own.
struct McdLog {
  TempDir dir;
  std::string text;
  std::string path() const { return dir.file("DebugLog.Log"); }
  void Read() { text = FileExists(path()) ? ReadFileText(path()) : std::string(); }
  bool Has(const std::string& s) const { return text.find(s) != std::string::npos; }
  int Count(const std::string& s) const {
    int n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
    return n;
  }
  // A message line of MultiCropDeskew: "]\n" + message + "\n", so that a trailing blank counts.
  bool HasMessage(const std::string& message) const { return Has("]\n" + message + "\n"); }
};

// Runs body with the debug word set, a fresh log folder, and returns the log.
template <typename Body>
std::string LogOf(uint32_t debugWord, Body body) {
  McdLog log;
  {
    ScopedDebug debug(debugWord, log.dir.path());
    body();
  }
  log.Read();
  return log.text;
}

// Puts the default stages back when it goes.
struct ScopedStages {
  McdStages saved = gMcdStages;
  ScopedStages(int32_t (*label)(McdCall&), int32_t (*output)(McdCall&)) {
    if (label) gMcdStages.label = label;
    if (output) gMcdStages.output = output;
  }
  ~ScopedStages() { gMcdStages = saved; }
};

}  // namespace mcd_test
