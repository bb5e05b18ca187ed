// The scanned feeder pages of ScannedPages.h against their own truth, on noise-free pages: an
// edge on a half pixel is the mean of paper and backing, fiducial discs lie where the truth says
// (also turned), the layouts hold the same pixels, a strip cut into pages joins again, and the
// same seed gives the same page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ScannedPages.h"

namespace {

// A plain document: paper only, no text, no discs, at 254 dpi (10 pixels a millimetre).
ScannedDocument PlainDocument(double widthMm, double heightMm, double left, double top) {
  ScannedDocument d;
  d.widthMm = widthMm, d.heightMm = heightMm;
  // The arguments mix units: sizes are millimetres, `left` and `top` are pixels. Half of a side is
  // 5 pixels per millimetre at 254 dpi, so 10 mm from 40.5 gives a centre of 90.5 and edges at
  // 40.5 and 140.5. Tests at another resolution have to set the centre again.
  d.centreX = left + widthMm * 5, d.centreY = top + heightMm * 5;
  d.text = d.fiducials = false;
  d.paper[0] = d.paper[1] = d.paper[2] = 240;
  return d;
}

ScannedPageRecipe PlainPage(int width, int height) {
  ScannedPageRecipe r;
  r.width = width, r.height = height, r.xDpi = r.yDpi = 254;
  r.backing = ScanBacking::kGray;
  return r;
}

int Channel(const ScannedPage& p, int x, int y, int ch) {
  // Rows are packed, three bytes a pixel, with no bounds check, so callers must keep x and y on
  // the page. The cast makes the offset a size_t computation.
  return p.pixels.rgb[(static_cast<size_t>(y) * p.pixels.width + x) * 3 + ch];
}

TEST(ScannedPages, AnEdgeOnAHalfPixelIsTheMeanOfPaperAndBacking) {
  ScannedPageRecipe r = PlainPage(200, 160);
  r.documents.push_back(PlainDocument(10, 8, 40.5, 30.5));
  const ScannedPage page = RenderScannedPage(r);
  for (int ch = 0; ch < 3; ++ch) {
    // Rows 40 to 99 keep clear of the top edge at 30.5 and the bottom edge at 110.5, so only the
    // side edges can alter these pixels.
    for (int y = 40; y < 100; ++y) {
      EXPECT_EQ(90, Channel(page, 39, y, ch));
      EXPECT_NEAR(165, Channel(page, 40, y, ch), 1) << y;  // (240 + 90) / 2
      EXPECT_EQ(240, Channel(page, 41, y, ch));
      EXPECT_NEAR(165, Channel(page, 140, y, ch), 1) << "the right edge at 140.5";
    }
    for (int x = 50; x < 130; ++x) EXPECT_NEAR(165, Channel(page, x, 30, ch), 1) << "the top edge";
    // Paper covers half the pixel in each direction: 90 + 150 / 4 = 127.5, and the tolerance of 1
    // admits rounding either way.
    EXPECT_NEAR(90 + 150 / 4.0, Channel(page, 40, 30, ch), 1) << "a quarter of the corner pixel";
  }
  const ScannedDocumentTruth& t = page.documents.at(0);
  EXPECT_DOUBLE_EQ(40.5, t.corners[0].x);
  EXPECT_DOUBLE_EQ(30.5, t.corners[0].y);
  EXPECT_DOUBLE_EQ(140.5, t.corners[2].x);
  EXPECT_DOUBLE_EQ(110.5, t.corners[2].y);
  EXPECT_DOUBLE_EQ(100, t.widthPx);
}

// The darkness-weighted centre of the pixels around a point.
ScannedPoint DarkCentroid(const ScannedPage& page, ScannedPoint around, double radius, int paper) {
  double sum = 0, sx = 0, sy = 0;
  for (int y = static_cast<int>(around.y - radius); y <= static_cast<int>(around.y + radius); ++y)
    for (int x = static_cast<int>(around.x - radius); x <= static_cast<int>(around.x + radius); ++x) {
      // Bare paper weighs 0, so only darker pixels pull the centre. The square window must stay on
      // the paper, since the gray backing would count as dark too.
      const double w = paper - Channel(page, x, y, 1);
      // The half moves from a pixel's index to its middle, because the truth is in edge
      // coordinates where pixel 40 spans 40 to 41.
      sum += w, sx += w * (x + 0.5), sy += w * (y + 0.5);
    }
  return {sx / sum, sy / sum};
}

TEST(ScannedPages, FiducialsLieWhereTheTruthSays) {
  for (double angle : {0.0, 12.0, -31.0}) {
    SCOPED_TRACE(angle);
    ScannedPageRecipe r = PlainPage(900, 900);
    r.xDpi = r.yDpi = 100;
    ScannedDocument d = PlainDocument(85, 55, 0, 0);
    // The centre is set again because PlainDocument worked it out for 254 dpi, and this page is
    // 100 dpi.
    d.centreX = d.centreY = 450, d.angle = angle, d.fiducials = true;
    r.documents.push_back(d);
    const ScannedPage page = RenderScannedPage(r);
    const ScannedDocumentTruth& t = page.documents.at(0);
    // Stops the test here on a wrong count, as the checks below index discs 0 to 2.
    ASSERT_EQ(3u, t.fiducials.size());
    for (const ScannedFiducial& f : t.fiducials) {
      // Millimetres to pixels at 100 dpi, with 3 pixels more so that the disc's soft rim falls
      // inside the window: 2.54 mm gives 10 + 3 = 13.
      const double radius = f.radiusMm / 25.4 * 100 + 3;
      const ScannedPoint c = DarkCentroid(page, f.page, radius, 240);
      EXPECT_NEAR(f.page.x, c.x, 0.1);
      EXPECT_NEAR(f.page.y, c.y, 0.1);
    }
    // The layout tells a quarter turn: discs near the top-left, top-right and bottom-left corners.
    EXPECT_LT(t.fiducials[0].docXMm, t.fiducials[1].docXMm);
    EXPECT_LT(t.fiducials[0].docYMm, t.fiducials[2].docYMm);
  }
}

TEST(ScannedPages, TheTopEdgeRisesToTheRightForAPositiveAngle) {
  ScannedPageRecipe r = PlainPage(400, 400);
  ScannedDocument d = PlainDocument(20, 10, 0, 0);
  d.centreX = d.centreY = 200, d.angle = 10;
  r.documents.push_back(d);
  const ScannedPage page = RenderScannedPage(r);
  const ScannedDocumentTruth& t = page.documents.at(0);
  // y grows downwards, so the higher right corner has the smaller y.
  EXPECT_LT(t.corners[1].y, t.corners[0].y);
  EXPECT_NEAR(std::atan2(t.corners[0].y - t.corners[1].y, t.corners[1].x - t.corners[0].x) * 180 /
                  3.14159265358979323846,
              10, 1e-9);
  // Turning must not change the length: 20 mm at 10 pixels a millimetre stays 200.
  EXPECT_NEAR(200, std::hypot(t.corners[1].x - t.corners[0].x, t.corners[1].y - t.corners[0].y), 1e-9);
}

TEST(ScannedPages, LayoutsHoldTheSamePixels) {
  ScannedPageRecipe r = PlainPage(60, 40);
  ScannedDocument d = PlainDocument(3, 2, 10, 10);
  // Three different values, so that swapped channels show up.
  d.paper[0] = 200, d.paper[1] = 120, d.paper[2] = 40;
  r.documents.push_back(d);
  const ScannedPage page = RenderScannedPage(r);
  const int x = 25, y = 20;  // on the paper
  const struct {
    ScannedLayout layout;
    // Byte offsets of the channels within one pixel; Xrgb starts at 1 because its filler byte
    // comes first.
    int r, g, b;
  } cases[] = {{kScannedRgb, 0, 1, 2},
               {kScannedBgr, 2, 1, 0},
               {kScannedRgbx, 0, 1, 2},
               {kScannedBgrx, 2, 1, 0},
               {kScannedXrgb, 1, 2, 3}};
  for (const auto& c : cases) {
    // Five spare bytes a row, 185 for three-byte pixels and 245 for four, so code that ignores the
    // stride reads the wrong place.
    const int bytes = ScannedBytesPerPixel(c.layout), stride = 60 * bytes + 5;
    const std::vector<uint8_t> rows = ScannedPixels(page, c.layout, stride);
    const uint8_t* p = &rows[static_cast<size_t>(y) * stride + x * bytes];
    EXPECT_EQ(200, p[c.r]);
    EXPECT_EQ(120, p[c.g]);
    EXPECT_EQ(40, p[c.b]);
    EXPECT_EQ(0x5A, rows[static_cast<size_t>(y) * stride + 60 * bytes]) << "padding";
  }
  EXPECT_EQ(2, ScannedChannelSeq(kScannedRgbx));
  EXPECT_EQ(3, ScannedChannelSeq(kScannedBgr));
}

TEST(ScannedPages, AFeederStripCutIntoPagesJoinsAgain) {
  ScannedPageRecipe r = PlainPage(300, 0);
  r.xDpi = r.yDpi = 100;
  ScannedDocument a = PlainDocument(60, 40, 0, 0), b = PlainDocument(50, 70, 0, 0);
  a.centreX = b.centreX = 0;  // the strip's middle
  b.angle = 5;
  r = FeederStrip(r, {a, b}, 20, 10);
  const ScannedPage strip = RenderScannedPage(r);
  ASSERT_EQ(2u, strip.documents.size());
  // With b turned by a positive angle its top-right corner is its highest point, so comparing that
  // one with the bottom of a is enough.
  EXPECT_LT(strip.documents[0].corners[2].y, strip.documents[1].corners[1].y) << "one below the other";
  // Two cuts make three pages: rows 0 to 99, 100 to 249, and 250 to the end.
  const std::vector<ScannedPage> pages = CutFeederStrip(strip, {100, 250});
  ASSERT_EQ(3u, pages.size());
  std::vector<uint8_t> joined;
  for (const ScannedPage& p : pages) joined.insert(joined.end(), p.pixels.rgb.begin(), p.pixels.rgb.end());
  EXPECT_EQ(strip.pixels.rgb, joined);
  // Documents keep their strip index on a page, and their y counts from the page's first row, so a
  // corner above the cut is negative: 200 becomes -50.
  EXPECT_DOUBLE_EQ(strip.documents[1].corners[0].y - 250, pages[2].documents[1].corners[0].y);
}

TEST(ScannedPages, TheSameSeedGivesTheSamePage) {
  ScannedPageRecipe r = PlainPage(120, 90);
  r.xDpi = 150, r.yDpi = 100, r.noise = 3;
  ScannedDocument d = PlainDocument(12, 8, 0, 0);
  d.centreX = 60, d.centreY = 45, d.angle = -4, d.text = true;
  r.documents.push_back(d);
  const ScannedPage first = RenderScannedPage(r), again = RenderScannedPage(r);
  EXPECT_EQ(first.pixels.rgb, again.pixels.rgb);
  // Only the seed changes, so the difference must come from it; this relies on the recipe's
  // default seed not being 2.
  r.seed = 2;
  EXPECT_NE(first.pixels.rgb, RenderScannedPage(r).pixels.rgb);
}

}  // namespace
