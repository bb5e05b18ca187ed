// DynamicThreshold: the scale by resolution, the write-backs of the record, the edge flags and the
// edge mode, the dark limit, the output and its size, the status word, the log and dump lines,
// white pages of any size, and a failure at each allocation.
#include <sys/stat.h>

#include "ThresholdTestUtil.h"

namespace {

class DynamicTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    lthResetModuleValues();
    GetProductSetting(nullptr, nullptr, 0, nullptr);
  }
  void TearDown() override {
    lthResetModuleValues();
    GetProductSetting(nullptr, nullptr, 0, nullptr);
  }
  bool Dumped(const char* name) const {
    struct stat st;
    return stat((dir.path() + "/" + name).c_str(), &st) == 0;
  }
};

// A gray text page of a size at a resolution.
std::vector<uint8_t> TextPage(int32_t w, int32_t h, int32_t dpi, ScenePixelLayout layout = kSceneGray) {
  PaperSceneRecipe r;
  r.width = w, r.height = h, r.dpi = dpi;
  r.text.push_back({SceneBox{2, 2, w - 2, h - 2}, 10, 0});
  return ScenePixels(RenderPaperScene(r), layout);
}

// DynamicThreshold into a buffer of canaries (one spare row); returns the result.
struct DynamicRun {
  int32_t result = 0;
  int32_t status = 0x7777;
  std::vector<uint8_t> out;
};
DynamicRun RunDynamic(const std::vector<uint8_t>& pixels, NIDATA& ni) {
  DynamicRun run;
  const int32_t rowBytes = std::max<int32_t>({ni.OutImage.BW.BytesPerLine, (ni.InImage.Pixel + 7) / 8, 1});
  run.out.assign(size_t(rowBytes) * (std::max(ni.InImage.Line, 0) + 1) + 64, 0xA5);
  run.result = DynamicThreshold(run.out.data(), pixels.data(), &ni, ni.InImage.Line, &run.status, 0);
  return run;
}

TEST(DynamicScale, ByResolution) {
  const std::pair<uint16_t, int32_t> cases[] = {{0, 2},   {249, 2}, {250, 3}, {499, 3},
                                                {500, 4}, {899, 4}, {900, 8}, {65535, 8}};
  for (const auto& c : cases) EXPECT_EQ(c.second, lthScaleOf(c.first)) << c.first;
}

// The thumbnail and the edge-flag plane are sized by the scale of the resolution: the fourth and
// fifth blocks the entry takes (after the two page planes and the background detection's).
TEST_F(DynamicTest, ThumbnailOfTheScale) {
  const std::pair<uint16_t, int32_t> cases[] = {{249, 2}, {250, 3}, {499, 3}, {500, 4}, {899, 4}, {900, 8}};
  const int32_t W = 101, H = 77;
  const std::vector<uint8_t> page = TextPage(W, H, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    NIDATA ni = ThresholdNi(2, W, H, c.first);
    ScopedAllocHooks hooks;
    EXPECT_EQ(0, RunDynamic(page, ni).result);
    const auto& sizes = ScopedAllocHooks::counts().allocSizes;
    ASSERT_EQ(5u, sizes.size());
    EXPECT_EQ(size_t(W) * H, sizes[0]);
    EXPECT_EQ(size_t(W) * H, sizes[1]);
    EXPECT_EQ(size_t(W / c.second) * (H / c.second + 1), sizes[3]);
    EXPECT_EQ(sizes[3], sizes[4]);
    EXPECT_EQ(5, ScopedAllocHooks::counts().frees);
  }
}

TEST_F(DynamicTest, WriteBacksAndOutputSize) {
  const std::vector<uint8_t> page = TextPage(1001, 40, 200);
  NIDATA ni = ThresholdNi(2, 1001, 40, 200);
  ni.OutImage.BW.Sensitivity = 0;
  ni.OutImage.BW.BytesPerLine = 0;
  ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = -1;
  const DynamicRun run = RunDynamic(page, ni);
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(0x7777, run.status) << "success leaves the status word";
  EXPECT_EQ(20, ni.OutImage.BW.Sensitivity);
  EXPECT_EQ(125, int32_t{ni.OutImage.BW.BytesPerLine});
  EXPECT_EQ(1000, int32_t{ni.OutImage.ImageWidth});
  EXPECT_EQ(40, int32_t{ni.OutImage.ImageHeight});
  // 125 bytes a row, 40 rows, nothing beyond.
  EXPECT_NE(0xA5, run.out[125 * 40 - 1]);
  EXPECT_EQ(0xA5, run.out[125 * 40]);
  // A sensitivity of the product store's.
  SetProductSetting(40, 33);
  NIDATA again = ThresholdNi(2, 1001, 40, 200);
  again.OutImage.BW.Sensitivity = 0;
  RunDynamic(page, again);
  EXPECT_EQ(33, again.OutImage.BW.Sensitivity);
}

TEST_F(DynamicTest, NoBWOutputLeavesTheBufferAlone) {
  const std::vector<uint8_t> page = TextPage(61, 50, 300);
  NIDATA ni = ThresholdNi(2, 61, 50, 300);
  ni.OutImage.OutMode = 2;
  const DynamicRun run = RunDynamic(page, ni);
  EXPECT_EQ(0, run.result);
  EXPECT_EQ(std::vector<uint8_t>(run.out.size(), 0xA5), run.out);
  EXPECT_EQ(61, int32_t{ni.OutImage.ImageWidth});
  EXPECT_EQ(50, int32_t{ni.OutImage.ImageHeight});
}

// ---- Edge flags and edge mode ----

struct FlagCase {
  const char* name;
  uint8_t far, near, cell;  // two steps away, one step away, the cell
  int32_t at;               // where the class lands: 0 the cell, 1 one step, 2 two steps away; -1 none
  uint8_t cls;              // the horizontal class
};

// With K 20 (h 10): the eight classes of the two sides, and the guards at 191.
const FlagCase kFlagCases[] = {
    {"brighter by 2K: strong one-step on the cell", 150, 150, 100, 0, 0xE0},
    {"two steps brighter by 2K: strong two-step", 150, 125, 100, 0, 0xC0},
    {"brighter by K: medium one-step", 110, 125, 100, 0, 0xA0},
    {"brighter by h, two steps by K: weak", 125, 115, 100, 0, 0x80},
    {"brighter by h, two steps by less than K: nothing", 115, 115, 100, -1, 0},
    {"medium with a bright side above 191: nothing", 195, 205, 180, -1, 0},
    {"weak with a bright side above 191: nothing", 205, 195, 180, -1, 0},
    {"strong with a bright side above 191", 225, 225, 180, 0, 0xE0},
    {"darker by 2K: strong one-step on the neighbour", 100, 100, 150, 1, 0xE0},
    {"two steps darker by 2K: strong two-step two away", 100, 125, 150, 2, 0xC0},
    {"darker by K: medium one-step on the neighbour", 120, 125, 150, 1, 0xA0},
    {"darker by h, two steps by K: weak two away", 125, 135, 150, 2, 0x80},
    {"weak darker with the cell above 191: nothing", 175, 185, 200, -1, 0},
    {"medium darker with the cell above 191: nothing", 185, 175, 200, -1, 0},
    {"strong darker with the cell above 191", 150, 150, 200, 1, 0xE0},
};

// Horizontal steps: row 2 of a 3 x 3 thumbnail is (far, near, cell), every column uniform so the
// vertical test finds nothing; vertical steps: the transposed picture.
TEST(DynamicEdgeFlags, ClassesOfBothTests) {
  for (const FlagCase& c : kFlagCases)
    for (bool vertical : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (vertical ? " (vertical)" : " (horizontal)"));
      const uint8_t line[3] = {c.far, c.near, c.cell};
      std::vector<uint8_t> thumb(12, 0), flags(12, 0);
      for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) thumb[size_t(i) * 3 + j] = vertical ? line[i] : line[j];
      const int32_t mode = lthEdgeFlags(thumb.data(), flags.data(), 3, 3, 20);
      std::vector<uint8_t> expected(12, 0);
      if (c.at >= 0) {
        if (vertical) {
          // The vertical test runs in columns 1 and 2 (column 0 is never a cell of the tests).
          for (int32_t j = 1; j < 3; ++j) expected[size_t(2 - c.at) * 3 + j] = c.cls >> 4;
        } else {
          expected[size_t(2) * 3 + 2 - c.at] = c.cls;
        }
      }
      EXPECT_EQ(expected, flags);
      const bool counted = c.at >= 0 && (vertical ? 2 - c.at == 2 : 2 - c.at >= 1);
      EXPECT_EQ(counted && (c.cls & 0x44) ? 1 : 30, mode);
    }
}

TEST(DynamicEdgeFlags, FewRowsGetNoFlags) {
  std::vector<uint8_t> thumb = {255, 0, 255, 0, 255, 0, 0, 0, 0}, flags(9, 0);
  EXPECT_EQ(30, lthEdgeFlags(thumb.data(), flags.data(), 3, 2, 20));
  EXPECT_EQ(std::vector<uint8_t>(9, 0), flags);
  EXPECT_EQ(30, lthEdgeMode(flags.data(), 3, 2));
}

TEST(DynamicEdgeFlags, EdgeModeFromStrongAndWeakCells) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, uint8_t>> cells;  // index in a 6 x 5 plane, flag byte
    int32_t mode;
  };
  // Counted: rows 2 to 4, columns 1 to 5.
  const Case cases[] = {
      {"no flagged cell", {}, 30},
      {"x = 0.5", {{13, 0x40}, {14, 0x80}, {15, 0x08}}, 40},
      {"x = 1/3", {{13, 0x04}, {14, 0x80}, {15, 0x08}, {20, 0xA0}}, 30},
      {"x = 1", {{13, 0x44}, {26, 0xC0}, {14, 0x80}, {15, 0x0A}}, 1},
      {"all flagged cells strong", {{13, 0xE0}}, 1},
      {"flags outside the counted area", {{3, 0x40}, {12, 0x40}, {18, 0x04}, {14, 0x80}}, 30},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> flags(36, 0);
    for (const auto& cell : c.cells) flags[size_t(cell.first)] = cell.second;
    EXPECT_EQ(c.mode, lthEdgeMode(flags.data(), 6, 5)) << c.name;
  }
}

TEST(DynamicDarkLimit, MeanOfALowerDarkLevelAtMost128) {
  const int32_t cases[][3] = {{200, 40, 120},  {200, 200, 128}, {200, 250, 128}, {100, 150, 100},
                              {100, 100, 100}, {100, 20, 60},   {0, 0, 0},       {255, 1, 128}};
  for (const auto& c : cases) EXPECT_EQ(c[2], lthDarkLimit(c[0], c[1])) << c[0] << ", " << c[1];
}

// ---- White pages, logs and dumps ----

// A white page of any size stays white at every scale on the plain, colour and gamma paths: no
// stripe down the right edge or along the bottom.
TEST_F(DynamicTest, WhitePagesOfAnySizeStayWhite) {
  for (int32_t dpi : {200, 300, 600, 1200})
    for (const auto& size : {std::pair<int32_t, int32_t>{61, 45}, {67, 53}, {70, 47}})
      for (uint8_t mode : {2, 4, 16})
        for (bool forceGamma : {false, true}) {
          SCOPED_TRACE(std::to_string(dpi) + " dpi " + std::to_string(size.first) + " x " +
                       std::to_string(size.second) + " mode " + std::to_string(mode) +
                       (forceGamma ? " forced" : ""));
          SetProductSetting(41, forceGamma ? 1 : 0);
          NIDATA ni = ThresholdNi(mode, size.first, size.second, dpi);
          const std::vector<uint8_t> page(size_t(ni.InImage.BytesPerLine) * size.second, 250);
          const DynamicRun run = RunDynamic(page, ni);
          ASSERT_EQ(0, run.result);
          const size_t bytes = size_t(ni.OutImage.BW.BytesPerLine) * size.second;
          EXPECT_EQ(std::vector<uint8_t>(bytes, 0xFF),
                    std::vector<uint8_t>(run.out.begin(), run.out.begin() + bytes));
        }
}

TEST_F(DynamicTest, LogAndDumps) {
  const std::vector<uint8_t> page(size_t(64) * 64, 250);
  {
    ScopedDebug debug(kPXDebugImageBit | 1, dir.path());
    NIDATA ni = ThresholdNi(2, 64, 64, 1200);
    RunDynamic(page, ni);
  }
  const std::string log = ReadFileText(dir.path() + "/DebugLog.Log");
  EXPECT_NE(std::string::npos, log.find("\n0:[lThreshold:"));
  EXPECT_NE(std::string::npos, log.find("] In\n"));
  EXPECT_NE(std::string::npos,
            log.find("] ScanMode=2, BitsPerPixel=8, BytesPerLine=64, ImageWidth=64, ImageHeight=64"));
  EXPECT_NE(std::string::npos, log.find("] out \n\n"));
  EXPECT_TRUE(Dumped("dynamic_in.tif"));
  EXPECT_TRUE(Dumped("dynamic_bw.tif"));
  // A white page has no dark content: with the product's forced gamma the scale-8 thumbnail takes
  // the gamma path and dumps its work image.
  EXPECT_FALSE(Dumped("dynamic_gray1.tif"));
  SetProductSetting(41, 1);
  {
    ScopedDebug debug(kPXDebugImageBit | 1, dir.path());
    NIDATA ni = ThresholdNi(2, 64, 64, 1200);
    RunDynamic(page, ni);
  }
  EXPECT_TRUE(Dumped("dynamic_gray1.tif"));
  // Without BW output there is no output dump.
  TempDir other;
  {
    ScopedDebug debug(kPXDebugImageBit | 1, other.path());
    NIDATA ni = ThresholdNi(2, 64, 64, 300);
    ni.OutImage.OutMode = 2;
    RunDynamic(page, ni);
  }
  struct stat st;
  EXPECT_NE(0, stat((other.path() + "/dynamic_bw.tif").c_str(), &st));
  EXPECT_EQ(0, stat((other.path() + "/dynamic_in.tif").c_str(), &st));
}

// ---- Failures ----

// A failure at each of the five allocations (the two page planes, the background detection's
// work, the thumbnail, the edge flags): -4001 with status -1012, the output untouched, every block
// given back.
TEST_F(DynamicTest, EveryAllocationFailing) {
  const std::vector<uint8_t> page = TextPage(90, 70, 300);
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    NIDATA ni = ThresholdNi(2, 90, 70, 300);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = k;
    const DynamicRun run = RunDynamic(page, ni);
    EXPECT_EQ(ERR_LOWMEMORY, run.result);
    EXPECT_EQ(SS_LOWMEMORY, run.status);
    EXPECT_EQ(std::vector<uint8_t>(run.out.size(), 0xA5), run.out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
}

TEST_F(DynamicTest, SizesAndDepthsItCannotTake) {
  const std::vector<uint8_t> page(64, 0);
  struct Case {
    int32_t w, h;
    uint8_t bits;
    int32_t result, status;
  };
  const Case cases[] = {{-8, 8, 8, ERR_LOWMEMORY, SS_LOWMEMORY},
                        {8, -1, 8, ERR_LOWMEMORY, SS_LOWMEMORY},
                        {70000, 70000, 8, ERR_LOWMEMORY, SS_LOWMEMORY},
                        {8, 8, 16, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED}};
  for (const Case& c : cases) {
    NIDATA ni = ThresholdNi(2, c.w, c.h, 300);
    ni.InImage.BitsPerPixel = c.bits;
    std::vector<uint8_t> out(16, 0xA5);
    int32_t status = 0;
    EXPECT_EQ(c.result, DynamicThreshold(out.data(), page.data(), &ni, c.h, &status, 0))
        << c.w << " x " << c.h;
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(std::vector<uint8_t>(16, 0xA5), out);
  }
}

}  // namespace
