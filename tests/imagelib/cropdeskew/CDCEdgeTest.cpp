// The crop engine's edge maps: the gradient thresholds on drawn steps, flat images, the side
// margin, the chroma vote, the outline of generated documents on white, gray and black backings
// at angles up to 7.5 degrees in their 100-dpi samples (a failing page is written as TIFF files
// into the test's folder), the erasers against their lines' geometry, the edge map's border kept
// untouched, and every scratch block back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CDCEdgeProcessing.h"
#include "CDCResizeImage.h"
#include "CdcTestUtil.h"
#include "ScannedPages.h"
#include "TiffOracle.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;
constexpr uint8_t kCanary = 0xA7;
constexpr int kBorder = 16;

// An edge map with a 16-pixel border of canaries around its image, as the preprocessing lays it
// out.
struct EdgeMap {
  int width, height, stride;
  std::vector<uint8_t> bytes;
  EdgeMap(int w, int h)
      : width(w),
        height(h),
        stride(w + 2 * kBorder),
        bytes(static_cast<size_t>(w + 2 * kBorder) * (h + 2 * kBorder), kCanary) {
    for (int y = 0; y < h; ++y) memset(origin() + static_cast<size_t>(y) * stride, 0, w);
  }
  uint8_t* origin() { return &bytes[static_cast<size_t>(kBorder) * stride + kBorder]; }
  uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y + kBorder) * stride + x + kBorder]; }
  void Fill(uint8_t v) {
    for (int y = 0; y < height; ++y) memset(origin() + static_cast<size_t>(y) * stride, v, width);
  }
  bool BorderIntact() const {
    for (int y = -kBorder; y < height + kBorder; ++y)
      for (int x = -kBorder; x < width + kBorder; ++x)
        if ((x < 0 || y < 0 || x >= width || y >= height) && at(x, y) != kCanary) return false;
    return true;
  }
  int Flagged() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(x, y) > 15;
    return n;
  }
};

// ---- Thresholds and flat images ----

// A gray image of the level with the rows below `row` raised by `step` in the given columns.
std::vector<uint8_t> StepImage(int width, int height, int level, int row, int step,
                               std::vector<int> columns) {
  std::vector<uint8_t> img(static_cast<size_t>(width) * height, static_cast<uint8_t>(level));
  for (int y = row; y < height; ++y)
    for (int x : columns) img[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(level + step);
  return img;
}

uint8_t VerticalFlagAt(const std::vector<uint8_t>& img, int width, int height, int x, int y, bool full) {
  EdgeMap e(width, height);
  if (full)
    cdcGetDocEdges(0, 0, 1, 2, img.data(), width, height, width, e.origin(), width, height, e.stride, 0, 100,
                   18, 18, 100, 100, 0, nullptr, nullptr);
  else
    cdcGetDocEdgesV(img.data(), width, height, width, e.origin(), width, height, e.stride, 0, 100, 18, 0);
  EXPECT_TRUE(e.BorderIntact());
  return e.at(x, y);
}

TEST(CdcEdges, VerticalGradientThresholdsOfStep18) {
  // Step 18: minimum 25, weak 34, strong 43. A step in one column gives G = d in it and its two
  // neighbours; steps in columns 20 and 22 give G = d in column 20 with a wide gradient of 2d.
  const struct {
    const char* what;
    std::vector<int> columns;
    int d;
    uint8_t flag;
  } cases[] = {
      {"at the weak threshold", {20}, 34, 0},      {"above the weak threshold", {20}, 35, 0x80},
      {"at the strong threshold", {20}, 43, 0x80}, {"above the strong threshold", {20}, 44, 0x40},
      {"wide, at the minimum", {20, 22}, 25, 0},   {"wide, above the minimum", {20, 22}, 26, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> img = StepImage(40, 12, 100, 6, c.d, c.columns);
    EXPECT_EQ(c.flag, VerticalFlagAt(img, 40, 12, 20, 6, true));
  }
  // The vertical-only detector: 0.9 of the step: minimum 13, weak 17, strong 22, on |above - below|.
  const struct {
    int d;
    uint8_t flag;
  } v[] = {{17, 0}, {18, 0x80}, {22, 0x80}, {23, 0x40}};
  for (const auto& c : v)
    EXPECT_EQ(c.flag, VerticalFlagAt(StepImage(40, 12, 100, 6, c.d, {20}), 40, 12, 20, 6, false)) << c.d;
}

TEST(CdcEdges, AFlatImageAtTheBackgroundGivesNoFlag) {
  const int w = 60, h = 40, level = 90;
  const std::vector<uint8_t> lum(static_cast<size_t>(w) * h, level), chr(static_cast<size_t>(w) * h, 20);
  const std::vector<int32_t> lines(w, level);
  for (const int32_t linePair : {0, 1}) {
    EdgeMap e(w, h);
    EXPECT_EQ(1, cdcGetDocEdges(1, 1, 0, 10, lum.data(), w, h, w, e.origin(), w, h, e.stride, 1, level, 18,
                                18, level, level, linePair, lines.data(), lines.data()));
    EXPECT_EQ(1, cdcGetDocEdgesV(lum.data(), w, h, w, e.origin(), w, h, e.stride, 1, level, 18, linePair));
    EXPECT_EQ(1, cdcGetDocEdgesChrominance(chr.data(), w, h, w, e.origin(), w, h, e.stride, 20));
    EXPECT_EQ(1, cdcGetEdgesChrominance(chr.data(), e.origin(), w, h, w, e.stride, 20));
    EXPECT_EQ(1, cdcGetEdges(1, 1, lum.data(), e.origin(), w, h, w, e.stride, 18, level, level));
    EXPECT_EQ(0, e.Flagged());
    EXPECT_TRUE(e.BorderIntact());
  }
}

TEST(CdcEdges, AUniformSideBackgroundNarrowsTheSideMarginToTwo) {
  // A vertical edge three columns from the left: only the horizontal gradient sees it, and only
  // inside the central band.
  const int w = 60, h = 20;
  std::vector<uint8_t> lum(static_cast<size_t>(w) * h, 100);
  for (int y = 0; y < h; ++y) memset(&lum[static_cast<size_t>(y) * w + 4], 200, w - 4);
  const struct {
    int32_t uniform, margin;
    bool flagged;
  } cases[] = {{1, 10, true}, {0, 10, false}, {0, 2, true}, {0, 1, true}};
  for (const auto& c : cases) {
    EdgeMap e(w, h);
    ASSERT_EQ(1, cdcGetDocEdges(0, 1, c.uniform, c.margin, lum.data(), w, h, w, e.origin(), w, h, e.stride, 0,
                                100, 18, 18, 100, 100, 0, nullptr, nullptr));
    EXPECT_EQ(c.flagged, e.at(3, 10) > 15) << c.uniform << " " << c.margin;
  }
}

TEST(CdcEdges, ThePixelsAboveAndBelowAreOneChromaVote) {
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> bright;  // neighbours above the threshold, as (dx, dy)
    bool marked;
  } cases[] = {
      {"above and below only", {{0, -1}, {0, 1}}, false},
      {"above, below and one side", {{0, -1}, {0, 1}, {1, 0}}, false},
      {"above, below and two sides", {{0, -1}, {0, 1}, {1, 0}, {-1, 0}}, true},
      {"three on one side", {{1, -1}, {1, 0}, {1, 1}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> chr(7 * 7, 10);
    chr[3 * 7 + 3] = 90;
    for (const auto& n : c.bright) chr[(3 + n.second) * 7 + 3 + n.first] = 90;
    EdgeMap a(7, 7), b(7, 7);
    cdcGetDocEdgesChrominance(chr.data(), 7, 7, 7, a.origin(), 7, 7, a.stride, 40);
    cdcGetEdgesChrominance(chr.data(), b.origin(), 7, 7, 7, b.stride, 40);
    EXPECT_EQ(c.marked ? 0x10 : 0, a.at(3, 3));
    EXPECT_EQ(c.marked ? 0x10 : 0, b.at(3, 3));
  }
  // A pixel already an edge keeps its flags.
  std::vector<uint8_t> chr(7 * 7, 90);
  EdgeMap e(7, 7);
  e.origin()[3 * e.stride + 3] = 0x80;
  cdcGetDocEdgesChrominance(chr.data(), 7, 7, 7, e.origin(), 7, 7, e.stride, 40);
  EXPECT_EQ(0x80, e.at(3, 3));
  EXPECT_EQ(0x10, e.at(0, 0)) << "the first row reads itself above: a corner has its two votes";
}

TEST(CdcEdges, BadArgumentsWriteNothing) {
  std::vector<uint8_t> lum(100, 50);
  EdgeMap e(10, 10);
  EXPECT_EQ(-2, cdcGetDocEdges(1, 1, 1, 2, nullptr, 10, 10, 10, e.origin(), 10, 10, e.stride, 1, 50, 18, 18,
                               50, 50, 0, nullptr, nullptr));
  EXPECT_EQ(-2, cdcGetDocEdgesV(lum.data(), 10, 0, 10, e.origin(), 10, 10, e.stride, 1, 50, 18, 0));
  EXPECT_EQ(-2, cdcGetDocEdgesChrominance(lum.data(), 10, 10, 0, e.origin(), 10, 10, e.stride, 20));
  EXPECT_EQ(-2, cdcGetEdges(1, 1, lum.data(), nullptr, 10, 10, 10, 10, 18, 50, 50));
  cdcRemoveEdgeSide(nullptr, 10, 10, 10, 0, 5, 5);
  cdcRemoveLastEdgeBottom(e.origin(), 0, 10, e.stride, 100, 0, 5, 5, 0.1);
  EXPECT_TRUE(e.BorderIntact());
}

TEST(CdcEdges, ScratchRowsThatCannotBeHad) {
  const std::vector<uint8_t> lum(60 * 40, 90);
  EdgeMap e(60, 40);
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  const cdc_test::CallLog log = cdc_test::LogOf([&] {
    EXPECT_EQ(-3, cdcGetDocEdges(1, 1, 1, 2, lum.data(), 60, 40, 60, e.origin(), 60, 40, e.stride, 1, 90, 18,
                                 18, 90, 90, 0, nullptr, nullptr));
  });
  EXPECT_EQ(1, log.Count("AllocatedSize=720\n"));
  hooks.counts().sysFailOnly = 0;
  EXPECT_EQ(1, cdcGetDocEdges(1, 1, 1, 2, lum.data(), 60, 40, 60, e.origin(), 60, 40, e.stride, 1, 90, 18, 18,
                              90, 90, 0, nullptr, nullptr));
  EXPECT_EQ(2, hooks.counts().sysAllocs);
  EXPECT_EQ(1, hooks.counts().sysFrees);
}

// ---- Generated documents ----

struct SampledPage {
  ScannedPage page;
  float scale = 1;
  int32_t sw = 0, sh = 0;
  std::vector<uint8_t> lum;
};

SampledPage SamplePage(ScanBacking backing, double angle, int dpi, uint32_t seed) {
  ScannedPageRecipe r;
  r.xDpi = r.yDpi = dpi, r.backing = backing, r.noise = 3, r.seed = seed;
  r.width = dpi * 55 / 10, r.height = dpi * 7;  // an A6 document on 5.5 x 7 inches
  ScannedDocument d;
  d.centreX = r.width / 2.0 + dpi * 0.2, d.centreY = r.height / 2.0 - dpi * 0.1, d.angle = angle;
  r.documents.push_back(d);
  SampledPage s;
  s.page = RenderScannedPage(r);
  s.scale = dpi / 100.0f;
  const std::vector<uint8_t> rgb = ScannedPixels(s.page, kScannedRgb);
  EXPECT_EQ(1, cdcGetResizeInfo(r.width, r.height, 0, &s.sw, &s.sh, nullptr, s.scale, s.scale));
  s.lum.assign(static_cast<size_t>(s.sw) * s.sh, 0);
  std::vector<uint8_t> org(s.lum.size());
  EXPECT_EQ(1, cdcResizeFromTwoInputs(0, nullptr, rgb.data(), nullptr, org.data(), s.lum.data(), nullptr,
                                      nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 8, 3, 1, r.width,
                                      0, r.height, r.width * 3, s.sw, s.sh, s.sw, 100, s.scale, s.scale));
  return s;
}

// A page position in sample coordinates: sample i reads source columns c and c + 1 (c = i x
// scale), whose middle is c + 1.
ScannedPoint ToSample(ScannedPoint p, float scale) {
  return {(p.x - 1) / scale + 0.5, (p.y - 1) / scale + 0.5};
}

bool InsidePolygon(ScannedPoint p, const ScannedPoint* c) {
  for (int k = 0; k < 4; ++k) {
    const ScannedPoint& a = c[k];
    const ScannedPoint& b = c[(k + 1) % 4];
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

void WriteGray(const std::string& name, const uint8_t* data, int width, int height, int stride) {
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    memcpy(&packed[static_cast<size_t>(y) * width], data + static_cast<size_t>(y) * stride, width);
  WriteTiffWithLibtiff(name, packed, width, height, 8, 1, 1, "l");
}

TEST(CdcEdges, GeneratedDocumentOutlinesOnEveryBacking) {
  const struct {
    const char* name;
    ScanBacking backing;
    int32_t level;  // the backing's luminance
  } backings[] = {{"white", ScanBacking::kWhite, 234},
                  {"gray", ScanBacking::kGray, 89},
                  {"black", ScanBacking::kBlack, 14}};
  int page = 0;
  for (const auto& b : backings)
    for (const double angle : {-7.5, -2.0, 0.0, 3.5, 7.5}) {
      SCOPED_TRACE(testing::Message() << b.name << " backing, " << angle << " degrees");
      const int dpi = ++page % 2 ? 150 : 100;
      const SampledPage s = SamplePage(b.backing, angle, dpi, static_cast<uint32_t>(page));
      EdgeMap e(s.sw, s.sh);
      ASSERT_EQ(1, cdcGetDocEdges(1, 1, 1, 10, s.lum.data(), s.sw, s.sh, s.sw, e.origin(), s.sw, s.sh,
                                  e.stride, 1, b.level, 18, 18, b.level, b.level, 0, nullptr, nullptr));
      EXPECT_TRUE(e.BorderIntact());
      ScannedPoint c[4];
      for (int k = 0; k < 4; ++k) c[k] = ToSample(s.page.documents[0].corners[k], s.scale);
      // The outline's sample pixels, each with a flag within one pixel.
      int outline = 0, found = 0;
      std::vector<uint8_t> seen(static_cast<size_t>(s.sw) * s.sh, 0);
      for (int k = 0; k < 4; ++k)
        for (double t = 0; t <= 1; t += 0.0005) {
          const int x = static_cast<int>(std::floor(c[k].x + t * (c[(k + 1) % 4].x - c[k].x)));
          const int y = static_cast<int>(std::floor(c[k].y + t * (c[(k + 1) % 4].y - c[k].y)));
          if (x < 1 || y < 1 || x >= s.sw - 1 || y >= s.sh - 1 || seen[static_cast<size_t>(y) * s.sw + x]++)
            continue;
          ++outline;
          bool near = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) near = near || e.at(x + dx, y + dy) > 15;
          found += near;
        }
      EXPECT_GE(found, outline * 9 / 10) << found << " of " << outline;
      // No flag on the backing farther than two sample pixels from the outline's pixels.
      int strays = 0;
      auto nearOutline = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u >= 0 && v >= 0 && u < s.sw && v < s.sh && seen[static_cast<size_t>(v) * s.sw + u])
              return true;
          }
        return false;
      };
      for (int y = 0; y < s.sh; ++y)
        for (int x = 0; x < s.sw; ++x)
          strays += e.at(x, y) > 15 && !InsidePolygon({x + 0.5, y + 0.5}, c) && !nearOutline(x, y);
      EXPECT_EQ(0, strays);
      if (HasFailure()) {
        const std::string base =
            std::string("cdc_edges_") + b.name + "_" + std::to_string(static_cast<int>(angle * 10));
        const std::vector<uint8_t> gray = ScannedPixels(s.page, kScannedGray);
        WriteGray(base + "_page.tif", gray.data(), s.page.pixels.width, s.page.pixels.height,
                  s.page.pixels.width);
        WriteGray(base + "_sample.tif", s.lum.data(), s.sw, s.sh, s.sw);
        WriteGray(base + "_edge.tif", e.origin(), s.sw, s.sh, e.stride);
        return;
      }
    }
}

// ---- Erasers ----

TEST(CdcErasers, ASideIsClearedBesideItsSlantedLine) {
  for (const double angle : {0.0, -4.0, 6.0}) {
    SCOPED_TRACE(angle);
    EdgeMap e(80, 60);
    e.Fill(0xF0);
    cdcRemoveEdgeSide(e.origin(), 80, 60, e.stride, angle, 40, 30);
    EXPECT_TRUE(e.BorderIntact());
    for (int y = 0; y < 60; ++y) {
      const double line = 40 + (y - 30) * std::tan(angle * kDegree);
      for (int x = 0; x < 80; ++x) {
        if (std::fabs(x - line) <= 1) continue;
        const bool cleared = angle > 0 ? x < line : x > line;
        ASSERT_EQ(cleared ? 0 : 0xF0, e.at(x, y)) << x << "," << y;
      }
      if (angle == 0) {
        EXPECT_EQ(0xF0, e.at(39, y));
        EXPECT_EQ(0, e.at(40, y)) << "from column x to the end";
      }
    }
  }
}

TEST(CdcErasers, ThePreviousDocumentsBottomBelowOneDegreeIsWholeRows) {
  const struct {
    int32_t start, limit, resolution;
    double margin;
    int rows;
  } cases[] = {{20, 30, 100, 0.15, 35},
               {20, 10, 100, 0.15, 25},
               {50, 60, 100, 0.33, 60},
               {-5, 10, 100, 0.0, 0},
               {12, 40, 200, 0.0, 12}};
  for (const auto& c : cases)
    for (const double angle : {0.0, 0.9, -0.9}) {
      EdgeMap e(40, 60);
      e.Fill(0xF0);
      cdcRemoveLastEdgeBottom(e.origin(), 40, 60, e.stride, c.resolution, angle, c.start, c.limit, c.margin);
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
          ASSERT_EQ(y < c.rows ? 0 : 0xF0, e.at(x, y)) << c.start << " " << angle << ": " << x << "," << y;
      EXPECT_TRUE(e.BorderIntact());
    }
}

// The pixels on or above the line through (0, c) at the angle, above row count, within a pixel;
// from 25 degrees also on the document's side of the perpendicular through the line's point on
// row count.
void ExpectLastBottomCleared(double angle, int32_t start, int32_t limit) {
  const int w = 120, h = 90;
  EdgeMap e(w, h);
  e.Fill(0xF0);
  cdcRemoveLastEdgeBottom(e.origin(), w, h, e.stride, 100, angle, start, limit, 0.0);
  EXPECT_TRUE(e.BorderIntact());
  const double t = std::tan(-angle * kDegree), count = std::min(h, limit), xp = (count - start) / t;
  const bool bounded = std::fabs(angle) >= 25;
  int cleared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double line = start + x * t;                  // the line's row at column x
      const double perpendicular = xp + (count - y) * t;  // the perpendicular's column at row y
      const double side = angle > 0 ? x - perpendicular : perpendicular - x;  // inside when positive
      const bool inside = y < count && y <= line - 1 && (!bounded || side >= 1);
      const bool outside = y >= count || y >= line + 1 || (bounded && side <= -1);
      if (inside) {
        ASSERT_EQ(0, e.at(x, y)) << angle << ": " << x << "," << y;
      }
      if (outside) {
        ASSERT_EQ(0xF0, e.at(x, y)) << angle << ": " << x << "," << y;
      }
      cleared += e.at(x, y) == 0;
    }
  EXPECT_GT(cleared, 100) << "the region is not empty";
}

TEST(CdcErasers, ThePreviousDocumentsBottomAtAnAngle) {
  ExpectLastBottomCleared(5, 40, 50);
  ExpectLastBottomCleared(-5, 20, 50);
  ExpectLastBottomCleared(12, 60, 40);
  // The previous document's corner inside the map: its side bounds the cleared region.
  ExpectLastBottomCleared(30, 80, 40);
  ExpectLastBottomCleared(-30, 10, 50);
}

TEST(CdcErasers, BelowTheDocumentsBottom) {
  // A band at least as high as the search depth leaves the map unchanged.
  EdgeMap same(60, 50);
  same.Fill(0xF0);
  cdcSeekAndRemoveEdgeBottom(same.origin(), 60, 50, same.stride, 2.0, 30, 10, 8, 12, 8, 4, 4);
  EXPECT_EQ(60 * 50, same.Flagged());
  // The document's bottom edge at row 40, quiet rows 41-59, the next document's edges below: the
  // first band from the bottom whose blocks have at most four edge rows is rows 58-63, so the
  // start is 58 - 4 - 8 = 46 and everything from there down goes.
  EdgeMap e(72, 90);
  for (int x = 0; x < 72; ++x) e.origin()[40 * e.stride + x] = 0x80;
  for (int y = 60; y < 90; ++y)
    for (int x = 0; x < 72; ++x) e.origin()[y * e.stride + x] = (x + y) % 3 ? 0x40 : 0;
  ScopedAllocHooks hooks(false);
  cdcSeekAndRemoveEdgeBottom(e.origin(), 72, 90, e.stride, 0.0, 36, 89, 90, 12, 6, 4, 4);
  EXPECT_EQ(hooks.counts().sysAllocs, hooks.counts().sysFrees);
  EXPECT_TRUE(e.BorderIntact());
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 72; ++x) ASSERT_EQ(y == 40 ? 0x80 : 0, e.at(x, y)) << x << "," << y;
  // Slanted: the line through the pivot at the start row, everything on or below it cleared.
  EdgeMap s(72, 90);
  s.Fill(0xF0);
  cdcSeekAndRemoveEdgeBottom(s.origin(), 72, 90, s.stride, 5.0, 36, 50, 20, 12, 6, 4, 4);
  const double t = std::tan(-5 * kDegree);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 72; ++x) {
      const double line = 50 + (x - 36) * t;
      if (y >= line + 1) {
        ASSERT_EQ(0, s.at(x, y)) << x << "," << y;
      }
      if (y <= line - 1) {
        ASSERT_EQ(0xF0, s.at(x, y)) << x << "," << y;
      }
    }
}

}  // namespace
