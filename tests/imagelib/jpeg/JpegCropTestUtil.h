// Helpers for the JPEG page crop's tests: the fixture that leaves every codec and crop slot free,
// pages of a flat background with a drawn content box, their strips written by libjpeg-turbo, the
// nodes of a slot, and the peak signal-to-noise ratio of two rasters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "JPGPXJpegCrop.h"
#include "JPGZELKJpegCrop.h"
#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "ScannedPages.h"

inline int BusyCropIds() {
  int n = 0;
  for (int id = 0; id <= kJPGCropMaxId; ++id) n += jpgCropBusy[id] != 0;
  return n;
}

// Every test starts and ends with every codec and crop slot free, no skip counts, and the page
// crop's calls as the library connects them.
class JpegCropTest : public JpegSlotsTest {
 protected:
  void SetUp() override {
    JpegSlotsTest::SetUp();
    jpgPXReset(nullptr, 1);
    memset(jpgCropSkipLines, 0, sizeof jpgCropSkipLines);
    gJPGCropCalls = jpgCropDefaultCalls();
  }
  void TearDown() override {
    EXPECT_EQ(0, BusyCropIds()) << "a test left a crop slot busy";
    jpgPXReset(nullptr, 1);
    gJPGCropCalls = jpgCropDefaultCalls();
    JpegSlotsTest::TearDown();
  }
};

// ---- Pages ----

// A rectangle [x0, x1) x [y0, y1).
struct CropBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Packed pixels of 1, 3 or 4 bytes (RGB order, the fourth byte 0).
struct CropPage {
  int width = 0, height = 0, channels = 1;
  std::vector<uint8_t> pixels;
  int Stride() const { return width * channels; }
  const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * Stride(); }
};

// A flat background of `level` with a little noise (+-2), and, unless the box is empty, dark
// content in it: a 3-pixel frame along its edges and rows of word-like strokes inside.
inline CropPage BoxPage(int width, int height, int channels, CropBox box, uint8_t level = 220,
                        uint32_t seed = 7) {
  CropPage p{width, height, channels, std::vector<uint8_t>(static_cast<size_t>(width) * height * channels)};
  uint32_t r = seed * 2654435761u + 1;
  const bool content = box.x1 > box.x0 && box.y1 > box.y0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      r = r * 1664525u + 1013904223u;
      int v = level + static_cast<int>((r >> 24) % 5) - 2;
      if (content && x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) {
        const bool frame = x < box.x0 + 3 || x >= box.x1 - 3 || y < box.y0 + 3 || y >= box.y1 - 3;
        const bool stroke = (y - box.y0) % 24 >= 8 && (y - box.y0) % 24 < 16 && (x - box.x0) % 17 < 11;
        if (frame || stroke) v = 30 + static_cast<int>((r >> 20) % 7);
      }
      uint8_t* px = p.pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
      const uint8_t g = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      for (int c = 0; c < channels; ++c) px[c] = c == 3 ? 0 : g;
      if (channels >= 3 && v < 100) px[0] = static_cast<uint8_t>(v + 40);  // coloured ink
    }
  return p;
}

// A scanned page: an A6 document turned by `angle` degrees about the page's centre on a gray
// backing, gray or RGB.
inline CropPage SkewedDocumentPage(int width, int height, int dpi, int channels, double angle) {
  ScannedPageRecipe r;
  r.width = width, r.height = height, r.xDpi = r.yDpi = dpi;
  ScannedDocument d;
  d.centreX = width / 2.0, d.centreY = height / 2.0, d.angle = angle;
  r.documents.push_back(d);
  r.noise = 1.5;
  const ScannedPage scanned = RenderScannedPage(r);
  return {width, height, channels, ScannedPixels(scanned, channels == 1 ? kScannedGray : kScannedRgb)};
}

// The page's lines [from, from + lines) as one libjpeg-turbo stream (a fourth byte dropped).
inline std::vector<uint8_t> EncodeLines(const CropPage& p, int from, int lines, JpegWriteOptions o = {}) {
  o.components = p.channels == 1 ? 1 : 3;
  std::vector<uint8_t> packed;
  packed.reserve(static_cast<size_t>(p.width) * lines * o.components);
  for (int y = from; y < from + lines; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < o.components; ++c) packed.push_back(p.Row(y)[x * p.channels + c]);
  return EncodeWithLibjpeg(packed.data(), p.width, lines, o);
}

// The page in strips of the given heights (the last strip takes what is left).
inline std::vector<std::vector<uint8_t>> EncodeStrips(const CropPage& p, const std::vector<int>& heights,
                                                      const JpegWriteOptions& o = {}) {
  std::vector<std::vector<uint8_t>> strips;
  int y = 0;
  for (int h : heights) {
    if (y >= p.height) break;
    const int lines = y + h > p.height ? p.height - y : h;
    strips.push_back(EncodeLines(p, y, lines, o));
    y += lines;
  }
  return strips;
}

// ---- Slots ----

inline std::vector<const JPGCropImage*> Nodes(int id) {
  std::vector<const JPGCropImage*> list;
  for (const JPGCropImage* n = jpgCropSlots[id].pFirst; n; n = n->pNextImage) list.push_back(n);
  return list;
}

inline std::vector<uint8_t> NodeStream(const JPGCropImage* n) {
  return std::vector<uint8_t>(n->pMemory, n->pMemory + n->nImageSize);
}

// One strip through jpgPXSetInput; returns the result, the status in *status.
inline int32_t AddJpegStrip(uint8_t* id, const std::vector<uint8_t>& s, int32_t* status, int32_t compact = 0,
                            int32_t jpegOut = 0, uint8_t quality = 0) {
  return jpgPXSetInput(id, 0, 1, 0, compact, jpegOut, quality, s.data(), static_cast<uint32_t>(s.size()), 0,
                       0, 0, 0, 0, 0, 0, status);
}

// A slot taken and given the page's strips of these heights (compact mode and JPEG output as
// asked); `decoded` receives our decoder's lines of the strips. Returns the id (0 on a failure).
inline uint8_t SlotOfStrips(const CropPage& page, const std::vector<int>& heights,
                            std::vector<uint8_t>* decoded = nullptr, int32_t compact = 0,
                            int32_t jpegOut = 0) {
  uint8_t id = 0;
  int32_t status = 0;
  if (jpgPXAssignedImageId(&id, &status) != 0) return 0;
  for (const auto& s : EncodeStrips(page, heights)) {
    if (AddJpegStrip(&id, s, &status, compact, jpegOut, 0x1C) != 0) return 0;
    if (!decoded) continue;
    const Raster r = DecodeRaster(s, 0, 1);
    decoded->insert(decoded->end(), r.bytes.begin(), r.bytes.end());
  }
  return id;
}

// ---- Comparisons ----

// Peak signal-to-noise ratio of two byte rasters of one size (infinity when equal).
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The box [x0, x1) x [y0, y1) of packed rows of `bpp` bytes a pixel.
inline std::vector<uint8_t> Window(const std::vector<uint8_t>& rows, int width, int bpp, CropBox b) {
  std::vector<uint8_t> out;
  for (int y = b.y0; y < b.y1; ++y)
    out.insert(out.end(), rows.begin() + (static_cast<size_t>(y) * width + b.x0) * bpp,
               rows.begin() + (static_cast<size_t>(y) * width + b.x1) * bpp);
  return out;
}

// ---- The crop engine's exports, played by recording doubles ----

// What one call of a double saw.
struct EngineCall {
  std::string name;
  const uint8_t* src = nullptr;
  NIDATA ni{};
  const uint8_t* request = nullptr;
  int32_t requestLines = 0;
  bool desGiven = false;              // *ppDes held a block on entry
  std::vector<uint8_t> firstLine;     // the source's first line as the call saw it
  std::vector<uint8_t> requestFirst;  // and the request's
};

// The doubles' script and record (one test at a time).
struct EngineScript {
  CropBox box;             // DeskewCrop's window; empty: the whole page
  int32_t cropResult = 0;  // DeskewCrop's and DeskewCropCont's result (-4001: out of memory)
  int32_t cropStatus = 0;
  int32_t neededLines = 0;  // DeskewCropCont asks for this many lines of the next page
  int32_t edgeResult = 0;
  uint8_t clobberId = 0;  // written into Jpeg.ImageId by every double, when nonzero
  std::vector<EngineCall> calls;
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c.name == name;
    return n;
  }
};
inline EngineScript& Script() {
  static EngineScript s;
  return s;
}

// Offsets of R, G, B and bytes per pixel of a scan mode (2 gray, 4 RGB, 8 RGBX, 16 XRGB).
struct ModeLayout {
  int bpp, r, g, b;
};
inline ModeLayout LayoutOfMode(int mode) {
  if (mode == 8) return {4, 0, 1, 2};
  if (mode == 16) return {4, 1, 2, 3};
  if (mode == 4) return {3, 0, 1, 2};
  return {1, 0, 0, 0};
}

// Copies the box of the page that the record describes into *ppDes in the output kind OutMode names
// (allocated when null), as a crop engine would hand out an upright document.
inline void CopyBox(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, CropBox b, int extraLines = 0,
                    const uint8_t* more = nullptr) {
  const NIInImage& in = ni->InImage;
  const int bits = in.BitsPerPixel;
  const ModeLayout li = LayoutOfMode(bits == 8 ? 2 : in.ScanMode & 0x7F);
  const ModeLayout lo = LayoutOfMode(bits == 8 ? 2 : ni->OutImage.OutMode & 0x7F);
  const int64_t stride = std::max<int64_t>(in.BytesPerLine, (int64_t(in.Pixel) * bits + 7) / 8);
  if (b.x1 <= b.x0) b = {0, 0, in.Pixel, in.Line};
  const int w = b.x1 - b.x0, h = b.y1 - b.y0 + extraLines;
  if (!*ppDes)
    *ppDes = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(w * h * lo.bpp), 0x40));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = y < b.y1 - b.y0 ? src + (b.y0 + y) * stride : more + (y - (b.y1 - b.y0)) * stride;
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = row + (b.x0 + x) * li.bpp;
      uint8_t* d = *ppDes + (static_cast<size_t>(y) * w + x) * lo.bpp;
      if (lo.bpp == 1) {
        d[0] = s[0];
        continue;
      }
      if (lo.bpp == 4) memset(d, 0, 4);
      d[lo.r] = s[li.r], d[lo.g] = s[li.g], d[lo.b] = s[li.b];
    }
  }
  ni->OutImage.ImageWidth = w, ni->OutImage.ImageHeight = h;
}

inline void Record(const char* name, const uint8_t* src, uint8_t** ppDes, NIDATA* ni,
                   const uint8_t* request = nullptr, int32_t lines = 0) {
  EngineCall c;
  c.name = name, c.src = src, c.ni = *ni, c.request = request, c.requestLines = lines;
  c.desGiven = ppDes && *ppDes;
  const int64_t stride = std::max<int64_t>(ni->InImage.BytesPerLine,
                                           (int64_t(ni->InImage.Pixel) * ni->InImage.BitsPerPixel + 7) / 8);
  if (src && stride > 0) c.firstLine.assign(src, src + stride);
  if (request && lines > 0 && stride > 0) c.requestFirst.assign(request, request + stride);
  Script().calls.push_back(c);
  if (Script().clobberId) ni->Jpeg.ImageId = Script().clobberId;
}

inline MSGOut FakeDeskewCrop(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, void*, int32_t* pStatus) {
  Record("DeskewCrop", src, ppDes, ni);
  if (pStatus) *pStatus = Script().cropStatus;
  if (Script().cropResult != 0) return Script().cropResult;
  CopyBox(src, ppDes, ni, Script().box);
  return 0;
}

inline MSGOut FakeDeskewCropCont(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, float*, int32_t* pStatus,
                                 int32_t* plSrcRequestLines) {
  Record("DeskewCropCont", src, ppDes, ni);
  if (pStatus) *pStatus = Script().cropStatus;
  *plSrcRequestLines = Script().neededLines;
  ni->OutImage.ImageWidth = ni->InImage.Pixel;
  ni->OutImage.ImageHeight = ni->InImage.Line + Script().neededLines;
  return Script().cropResult;
}

// The document: the page's lines, then the request lines the engine takes.
inline MSGOut FakeGetDeskewCropContImage(const uint8_t* src, uint8_t** ppDes, NIDATA* ni,
                                         const uint8_t* request, int32_t* pStatus, int32_t lines) {
  Record("GetDeskewCropContImage", src, ppDes, ni, request, lines);
  if (pStatus) *pStatus = 0;
  CopyBox(src, ppDes, ni, {0, 0, ni->InImage.Pixel, ni->InImage.Line}, lines, request);
  return 0;
}

inline MSGOut FakeEdgeCleanup(const uint8_t* src, uint8_t** ppDes, NIDATA* ni, void*, int32_t* pStatus) {
  Record("EdgeCleanup", src, ppDes, ni);
  if (pStatus) *pStatus = Script().edgeResult == 0 ? 0 : -1014;
  return Script().edgeResult;
}

// Puts the doubles in, with a fresh script (the fixture puts the library's entries back).
inline void InstallCropEngineDoubles() {
  Script() = EngineScript{};
  gJPGCropCalls.DeskewCrop = FakeDeskewCrop;
  gJPGCropCalls.DeskewCropCont = FakeDeskewCropCont;
  gJPGCropCalls.GetDeskewCropContImage = FakeGetDeskewCropContImage;
  gJPGCropCalls.EdgeCleanup = FakeEdgeCleanup;
}
