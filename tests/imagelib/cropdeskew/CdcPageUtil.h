// Fixtures of the crop engine's analysis tests: a generated page's rows in a layout, the chain of
// the page analysis up to the preprocessing (background search of the side, the page's switches
// by the model rules, the page's records, the lines kept for the next page, the preprocessing),
// the backing's luminance as the samples see it, and a page's truth in sample pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "CDCCommon.h"
#include "CDCCropDeskew.h"
#include "CDCCropDeskewContLib.h"
#include "CDCFindBoundary.h"
#include "CDCInfoSettings.h"
#include "CDCModelSettings.h"
#include "CDCResizeImage.h"
#include "ScannedPages.h"

namespace cdc_test {

// A page's rows in a layout.
struct PageRows {
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0, bytesPerLine = 0, channels = 0, seq = 0, xDpi = 0, yDpi = 0;
  const uint8_t* data() const { return bytes.data(); }
};

inline PageRows RowsOf(const ScannedPage& page, ScannedLayout layout = kScannedRgb) {
  PageRows r;
  r.bytes = ScannedPixels(page, layout);
  r.width = page.pixels.width, r.height = page.pixels.height;
  r.channels = ScannedBytesPerPixel(layout), r.seq = ScannedChannelSeq(layout);
  r.bytesPerLine = r.width * r.channels;
  r.xDpi = page.xDpi, r.yDpi = page.yDpi;
  return r;
}

// The sample luminance of a backing colour.
inline int32_t SampleLevel(int r, int g, int b) { return CdcLuminance(r, g, b); }
inline int32_t SampleLevel(int level) { return CdcLuminance(level, level, level); }

// A page position in sample coordinates (pixel x covers [x, x + 1)): sample i reads source
// columns c and c + 1 (c = i x scale), whose middle is c + 1; rows likewise, below the carried
// sample rows.
inline ScannedPoint ToSample(ScannedPoint p, double scaleX, double scaleY, int32_t pageTop = 0) {
  return {(p.x - 1) / scaleX + 0.5, (p.y - 1) / scaleY + 0.5 + pageTop};
}

// The page analysis of one page up to its preprocessing, on the ordinary context set.
struct PageChain {
  uint32_t flags = kCdcFlagCrop | kCdcFlagDeskew | kCdcFlagUseBackgroundLum | kCdcFlagUseBackgroundChr;
  int32_t rear = 0;
  int32_t firstDoc = 1;
  double eopGap = 0.04;  // inches
  // Results.
  int32_t backgroundResult = 0, scanInfoResult = 0, result = 0;
  int32_t DoCrop = 0, DoDeskew = 0, DoKeepShadow = 0, DoSwitchBackground = 0, DisableDetectBadPixels = 0;
  int32_t DoFillBadPixels = 0, IsPageMode = 0, DoUseBackgroundLum = 0, DoUseBackgroundChr = 0;
  int32_t DoDetectCornerTop = 1, DoDetectCornerBottom = 1, DoDetectScanArea = 1;
  double DetectSideRange = 0;
  double ExtraCrop[4] = {0, 0, 0, 0}, Shadow[4] = {0, 0, 0, 0};  // top, bottom, left, right

  CDC_CONTEXT& Set() const { return gCDCContexts[0]; }
  int Side() const { return rear ? kCdcSideB : kCdcSideA; }

  int32_t Run(const PageRows& p) {
    cdcSelectContext(0);
    CDC_CONTEXT& s = Set();
    CDC_SETTINGS settings{};
    settings.nIsFirstDoc = firstDoc;
    settings.nCDCFlags = flags;
    settings.lResolutionUnit = 1000;
    DoCrop = (flags & kCdcFlagCrop) != 0, DoDeskew = (flags & kCdcFlagDeskew) != 0;
    DoKeepShadow = (flags & kCdcFlagKeepShadow) != 0;
    DoSwitchBackground = (flags & kCdcFlagSwitchBackground) != 0;
    IsPageMode = (flags & kCdcFlagPageMode) != 0;
    DoUseBackgroundLum = (flags & kCdcFlagUseBackgroundLum) != 0;
    DoUseBackgroundChr = (flags & kCdcFlagUseBackgroundChr) != 0;
    DoFillBadPixels = (flags & kCdcFlagFillBadPixels) != 0;
    DoDetectCornerTop = (flags & kCdcFlagNoTopCorner) == 0;
    DoDetectCornerBottom = (flags & kCdcFlagNoBottomCorner) == 0;
    DisableDetectBadPixels = 0, DoDetectScanArea = 1, DetectSideRange = 0;
    backgroundResult = cdcSearchPageBackground(&settings, rear, 0, &s.Bg, &s.In, &s.Info, &s.Doc, &s.Out,
                                               p.data(), p.channels, p.seq, p.width, p.height, p.bytesPerLine,
                                               p.xDpi, p.yDpi, &DoUseBackgroundLum, &DoUseBackgroundChr);
    if (backgroundResult < 1) return result = backgroundResult;
    cdcCheckModel(0, 0, 0, 0, firstDoc, rear, &s.Bg, 8, p.channels, p.xDpi, p.yDpi, 0, 0, &DoCrop, &DoDeskew,
                  &DoKeepShadow, &DoSwitchBackground, &DisableDetectBadPixels, &DoFillBadPixels, &IsPageMode,
                  &DoUseBackgroundLum, &DoUseBackgroundChr, &DoDetectCornerTop, &DoDetectCornerBottom,
                  &DoDetectScanArea, &DetectSideRange, &ExtraCrop[0], &ExtraCrop[1], &ExtraCrop[2],
                  &ExtraCrop[3], &Shadow[0], &Shadow[1], &Shadow[2], &Shadow[3]);
    const int32_t shadowFlags[4] = {1, 1, 1, 1};
    scanInfoResult = cdcSetScanInfo(
        rear, DoCrop, 0, DoDeskew, DoSwitchBackground, DoKeepShadow, IsPageMode, DoUseBackgroundLum,
        DoUseBackgroundChr, 0, (flags & kCdcFlagCropReferFront) != 0, (flags & kCdcFlagDeskewReferFront) != 0,
        DisableDetectBadPixels, DoFillBadPixels, 0, shadowFlags, &s.Bg, &s.In, &s.Info, p.width,
        p.bytesPerLine, p.channels, p.xDpi, p.yDpi, eopGap, ExtraCrop[0], ExtraCrop[1], ExtraCrop[2],
        ExtraCrop[3], Shadow[0], Shadow[1], Shadow[2], Shadow[3], 0.02, 0.02, 0.02, 0.02);
    if (scanInfoResult != 1) return result = scanInfoResult;
    cdcSetTopExImageNext(&s.In, p.data(), p.width, p.height, p.bytesPerLine);
    return result = cdcPreprocessing(&s.Bg, &s.In, &s.Info, p.data(), 8, p.channels, p.seq, p.width, p.height,
                                     p.bytesPerLine, DetectSideRange);
  }
};

// An A5 document on a 7.2 x 9.8 inch page at 150 dpi, or an A4 one on 9.6 x 13 inches at 300: wide
// enough that the document stays on the page at 7.5 degrees.
inline ScannedPageRecipe CropPageOf(ScanBacking backing, double angle, int dpi, uint32_t seed) {
  ScannedPageRecipe r;
  const bool a4 = dpi >= 300;
  r.xDpi = r.yDpi = dpi, r.backing = backing, r.noise = 3, r.seed = seed, r.faceSeed = 1;
  r.width = static_cast<int>(dpi * (a4 ? 9.6 : 7.2)), r.height = static_cast<int>(dpi * (a4 ? 13.0 : 9.8));
  ScannedDocument d;
  d.widthMm = a4 ? 210 : 148, d.heightMm = a4 ? 297 : 210;
  d.centreX = r.width / 2.0 + dpi * 0.1, d.centreY = r.height / 2.0 + dpi * 0.05, d.angle = angle;
  r.documents.push_back(d);
  return r;
}

// The signed distance of (x, y) from the side through corners a and b of a document, positive
// towards the document's centre.
inline double Inward(const ScannedDocumentTruth& t, int a, int b, double x, double y) {
  const ScannedPoint& p = t.corners[a];
  const ScannedPoint& q = t.corners[b];
  const double cx = (t.corners[0].x + t.corners[2].x) / 2, cy = (t.corners[0].y + t.corners[2].y) / 2;
  const double nx = q.y - p.y, ny = p.x - q.x, len = std::hypot(nx, ny);
  const double d = ((x - p.x) * nx + (y - p.y) * ny) / len;
  const double dc = ((cx - p.x) * nx + (cy - p.y) * ny) / len;
  return dc >= 0 ? d : -d;
}

// The corners of each side: top, left, right, bottom.
constexpr int kSideCorners[4][2] = {{0, 1}, {3, 0}, {1, 2}, {2, 3}};

// The analysis of the chain's page as the page analysis runs it.
inline int32_t AnalysePage(PageChain& chain, const PageRows& rows, int32_t* request, int32_t cs = 0) {
  CDC_CONTEXT& s = chain.Set();
  const int side = chain.Side();
  return cdcCropDeskew(s.Bg.DoGetBackground[side], s.Bg.backgroundVal[side], cs, chain.DoDetectCornerTop,
                       chain.DoDetectCornerBottom, chain.firstDoc, chain.rear, chain.IsPageMode,
                       s.Bg.DoDetectHorizontal[side], &s.Doc, &s.Info, request, rows.width, rows.height,
                       s.In.SzEOPGap);
}

// An edge map's pixel of pInfo.
inline uint8_t EdgeAt(const CDC_INFO& info, int x, int y) {
  return info.pEdgeOrigin[static_cast<ptrdiff_t>(y) * info.nEdgeWidthStep + x];
}

}  // namespace cdc_test
