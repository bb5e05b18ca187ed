// GrayDocument: the points it picks from hand-made histograms and what it makes of pages of known
// levels, the colour filters on numbered pixels, the base curve, and the lack of memory.
#include "GrayTestUtil.h"
#include "NumberedImages.h"

namespace {

// The base curve as listed for the document mode, 16 entries a row.
const uint8_t kExpectedCurve[256] = {
    0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   2,   2,   2,   2,   2,   3,   3,   3,
    3,   3,   4,   4,   4,   4,   5,   5,   5,   6,   6,   6,   7,   7,   7,   8,   8,   8,   9,   9,
    10,  10,  10,  11,  11,  12,  12,  13,  13,  14,  15,  15,  16,  16,  17,  18,  18,  19,  20,  20,
    21,  22,  23,  24,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,
    41,  42,  43,  44,  46,  47,  48,  50,  51,  53,  54,  56,  57,  59,  60,  62,  64,  65,  67,  69,
    70,  72,  74,  76,  78,  80,  82,  84,  85,  87,  89,  91,  94,  96,  98,  100, 102, 104, 106, 108,
    110, 112, 115, 117, 119, 121, 123, 125, 128, 130, 132, 134, 136, 138, 141, 143, 145, 147, 149, 151,
    153, 155, 157, 160, 162, 164, 166, 168, 170, 172, 173, 175, 177, 179, 181, 183, 185, 186, 188, 190,
    192, 193, 195, 196, 198, 199, 201, 202, 204, 205, 207, 208, 209, 211, 212, 213, 214, 215, 217, 218,
    219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 230, 231, 232, 233, 233, 234, 235, 236,
    236, 237, 238, 238, 239, 239, 240, 241, 241, 242, 242, 243, 243, 244, 244, 244, 245, 245, 246, 246,
    246, 247, 247, 247, 248, 248, 248, 249, 249, 249, 250, 250, 250, 250, 251, 251, 251, 251, 251, 252,
    252, 252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255};

TEST(GrayDocumentCurve, BaseCurveAsListed) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(kExpectedCurve[i], kGrayDocBaseCurve[i]) << "entry " << i;
}

// A 100 x 100 page (1 % = 100 pixels, 0.5 % = 50) of levels and counts, the rest at `fill`.
struct PointCase {
  const char* name;
  std::initializer_list<LevelCount> levels;
  uint8_t fill;
  uint8_t backgroundLevel;
  int32_t H, L1, S, Highlight, Shadow;
  bool dark;
  // Input levels and the output levels they must map to.
  std::initializer_list<LevelCount> mapping;  // {input, output}
};

TEST(GrayDocumentPoints, PagesOfKnownLevels) {
  const PointCase cases[] = {
      // Fewer than 1 % below 255: H 255, the scan runs through, the page is stretched over 0-230.
      {"white page", {{100, 50}}, 255, 0, 255, 255, 0, 230, 0, false, {{255, 255}, {100, 89}, {230, 255}}},
      {"white page, background level",
       {{100, 50}},
       255,
       200,
       255,
       255,
       0,
       200,
       0,
       false,
       {{255, 255}, {100, 125}}},
      {"uniformly dark", {}, 20, 0, 20, 0, 0, 0, 0, true, {{20, 0}}},
      // Level 255 is never counted: H 0, not dark (mean 127), both points 0: white.
      {"black and white halves", {{0, 5000}}, 255, 0, 0, 0, 0, 0, 0, false, {{0, 255}, {255, 255}}},
      // 0.7 % at 0: level 0 is never S; S 1 lies far below L1 60 and becomes the shadow.
      {"shadow from level 1",
       {{0, 70}, {60, 100}},
       200,
       0,
       200,
       60,
       1,
       200,
       1,
       false,
       {{60, 35}, {200, 255}}},
      // The darkest 1 % lies at 170: a light page, shadow 0.
      {"light page", {{170, 100}}, 250, 0, 250, 170, 170, 230, 0, false, {{170, 227}, {250, 255}}},
      {"background level caps 240",
       {{30, 100}, {120, 50}},
       240,
       180,
       240,
       30,
       30,
       180,
       30,
       false,
       {{120, 179}, {30, 0}, {240, 255}}},
      // Points 20 apart: the shadow drops to 96.
      {"narrow span",
       {{100, 100}, {120, 100}},
       255,
       0,
       120,
       100,
       100,
       120,
       96,
       false,
       {{100, 10}, {120, 255}, {255, 255}}},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> page = LevelPage(100, 100, c.levels, c.fill);
    uint32_t hist[256] = {};
    uint64_t sum = 0;
    for (uint8_t v : page) ++hist[v], sum += v;
    for (uint16_t percent : {uint16_t{0}, uint16_t{100}}) {
      const GrayDocPoints p = GrayDocumentPoints(hist, sum, page.size(), percent, c.backgroundLevel);
      EXPECT_EQ(c.dark, p.dark);
      EXPECT_EQ(c.H, p.H);
      if (c.dark) continue;
      EXPECT_EQ(c.L1, p.L1);
      EXPECT_EQ(c.S, p.S);
      EXPECT_EQ(c.Highlight, p.Highlight);
      EXPECT_EQ(c.Shadow, p.Shadow);
    }
    NIDATA ni = GrayNi(2, 100, 100);
    ni.OutImage.Gray.BackgroundLevel = c.backgroundLevel;
    std::vector<uint8_t> out(page.size(), 0xA5);
    ASSERT_EQ(0, GrayDocument(page.data(), out.data(), &ni, 100, 100, 100, 100));
    for (const LevelCount& m : c.mapping)
      for (size_t k = 0; k < page.size(); ++k)
        if (page[k] == m.level) {
          EXPECT_EQ(m.count, out[k]) << "level " << m.level;
          break;
        }
    // Percent 0 stands for 100, and the document mode works in place on gray pages.
    std::vector<uint8_t> inPlace = page;
    ASSERT_EQ(0, GrayDocument(inPlace.data(), inPlace.data(), &ni, 0, 100, 100, 100));
    EXPECT_EQ(out, inPlace);
  }
}

TEST(GrayDocumentPoints, SharesScaleWithPercent) {
  // 2 % at 50 and the rest at 200: with 1 % H is 200; with 5 % (500) H goes down to 50.
  const std::vector<uint8_t> page = LevelPage(100, 100, {{50, 200}}, 200);
  uint32_t hist[256] = {};
  uint64_t sum = 0;
  for (uint8_t v : page) ++hist[v], sum += v;
  EXPECT_EQ(200, GrayDocumentPoints(hist, sum, page.size(), 100, 0).H);
  EXPECT_EQ(50, GrayDocumentPoints(hist, sum, page.size(), 9900, 0).H);
}

TEST(GrayDocument, EmptyPageWritesOnlyTheSize) {
  for (const auto& size : {std::pair<int32_t, int32_t>{0, 5}, {7, 0}}) {
    NIDATA ni = GrayNi(2, size.first, size.second);
    const NIDATA before = ni;
    uint8_t out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    const uint8_t page[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, GrayDocument(page, out, &ni, 100, 100, 100, 100));
    EXPECT_EQ(0xA5, out[0]);
    EXPECT_EQ(size.first, int32_t{ni.OutImage.ImageWidth});
    EXPECT_EQ(size.second, int32_t{ni.OutImage.ImageHeight});
    ExpectOnlyChanged(before, ni,
                      {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight)});
  }
}

// Each colour filter takes its byte of every layout's pixel: the result equals the document mode
// of the gray page made of that byte.
TEST(GrayDocument, ColourFiltersPickTheirByte) {
  const int W = 13, H = 9;
  struct Layout {
    uint8_t scanMode;
    int bytesPerPixel, first;
  };
  for (const Layout& l : {Layout{4, 3, 0}, Layout{8, 4, 0}, Layout{16, 4, 1}})
    for (uint8_t filter : {0, 1, 2, 3, 4, 9}) {
      SCOPED_TRACE("mode " + std::to_string(l.scanMode) + " filter " + std::to_string(filter));
      // The colour bytes at the layout's place; XRGB's filler byte first.
      std::vector<uint8_t> rgb = NumberedRgb(W, H);
      std::vector<uint8_t> page(size_t(W) * H * l.bytesPerPixel, 0x5A);
      std::vector<uint8_t> gray(size_t(W) * H);
      for (size_t k = 0; k < gray.size(); ++k) {
        const uint8_t* p = &rgb[k * 3];
        memcpy(&page[k * l.bytesPerPixel + l.first], p, 3);
        gray[k] = filter == 0 ? uint8_t((3 * p[0] + 6 * p[1] + p[2]) / 10)
                              : p[filter == 1   ? 0
                                  : filter == 2 ? 1
                                                : 2];
      }
      NIDATA ni = GrayNi(l.scanMode, W, H);
      ni.OutImage.Gray.ColorFilter = filter;
      std::vector<uint8_t> out(gray.size(), 0xA5), expected(gray.size(), 0x5A);
      ASSERT_EQ(0, GrayDocument(page.data(), out.data(), &ni, 100, 100, 100, 100));
      NIDATA grayNi = GrayNi(2, W, H);
      ASSERT_EQ(0, GrayDocument(gray.data(), expected.data(), &grayNi, 100, 100, 100, 100));
      EXPECT_EQ(expected, out);
    }
}

TEST(GrayDocument, NoMemoryForTheGrayCopy) {
  const std::vector<uint8_t> page = NumberedRgb(8, 6);
  NIDATA ni = GrayNi(4, 8, 6);
  ni.OutImage.ImageWidth = 1234;
  const NIDATA before = ni;
  std::vector<uint8_t> out(48, 0xA5);
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  EXPECT_EQ(ERR_LOWMEMORY, GrayDocument(page.data(), out.data(), &ni, 100, 100, 100, 100));
  EXPECT_EQ(std::vector<uint8_t>(48, 0xA5), out);
  EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
}

TEST(GrayDocument, LogsItsPoints) {
  TempDir dir;
  ScopedDebug debug(1, dir.path());
  const std::vector<uint8_t> page = LevelPage(100, 100, {{100, 100}, {120, 100}}, 255);
  NIDATA ni = GrayNi(2, 100, 100);
  std::vector<uint8_t> out(page.size());
  ASSERT_EQ(0, GrayDocument(page.data(), out.data(), &ni, 0, 100, 100, 100));
  const std::string log = dir.path() + "/DebugLog.Log";
  EXPECT_EQ(1, CountInFile(log, "GrayDocument in\n"));
  EXPECT_EQ(1, CountInFile(log, "] Brightness=100, Contrast=100, gamma=100, percent=0\n"));
  EXPECT_EQ(1, CountInFile(log, "] Brightness=100, Contrast=100, Highlight=120, Shadow=96, gamma=100\n"));
  EXPECT_EQ(1, CountInFile(log, "GrayDocument out\n"));
}

}  // namespace
