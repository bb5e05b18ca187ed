// The patch-code reader: the bar classifier on run lists written by hand, the column projection,
// the engine's columns and its decision on gray pages with bar groups painted into chosen columns,
// and the entry's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchTestUtil.h"
#include "PixtrelRecords.h"
#include "PixtrelTestUtil.h"

namespace {

// A run list of 920 entries starting with runs (the rest 0).
std::vector<int32_t> Runs(std::initializer_list<int32_t> runs) {
  std::vector<int32_t> list(runs);
  list.resize(kPCRSamples, 0);
  return list;
}

uint32_t Classify(const std::vector<int32_t>& runs) {
  uint32_t pattern = 99;
  EXPECT_EQ(1, pcrCheckPatchCode(&pattern, runs.data(), kPCRSamples, 200, 10, 15, 6));
  return pattern;
}

TEST(PatchCodeClassifier, HandMadeRunLists) {
  const struct {
    const char* name;
    std::vector<int32_t> runs;
    uint32_t pattern;
  } cases[] = {
      {"wide wide narrow narrow", Runs({-50, 25, -13, 25, -13, 13, -25, 13, -50}), 12},
      {"narrow wide wide wide", Runs({-50, 13, -25, 25, -13, 25, -13, 25, -50}), 7},
      {"the pitch of a 300-dpi sheet read at 200", Runs({-30, 26, -12, 13, -26, 25, -13, 12, -40}), 10},
      {"narrow elements of 16", Runs({-50, 32, -16, 32, -16, 16, -32, 16, -50}), 0},
      {"9 light samples before the first bar", Runs({-9, 25, -13, 25, -13, 13, -25, 13, -50}), 0},
      {"9 light samples after the fourth bar", Runs({-50, 25, -13, 25, -13, 13, -25, 13, -9, 40}), 0},
      {"a first bar in run 0 is never a candidate", Runs({25, -13, 25, -13, 13, -25, 13, -50}), 0},
      {"a fourth bar of 2u + 7 takes the narrow third bar's class",
       Runs({-50, 25, -13, 25, -13, 13, -25, 33, -50}), 12},
      {"a fourth bar of 2u + 7 takes the wide third bar's class",
       Runs({-50, 25, -13, 13, -25, 25, -13, 33, -50}), 11},
      {"a fourth bar of 2u + 6 is wide", Runs({-50, 25, -13, 13, -25, 13, -25, 32, -50}), 9},
      {"a fourth bar of u - 7 takes the third bar's class", Runs({-50, 25, -13, 13, -25, 25, -13, 6, -50}),
       11},
      {"a second bar off by 7 from 2u", Runs({-50, 25, -13, 33, -13, 13, -25, 13, -50}), 0},
      {"a failed candidate, then the next runs",
       Runs({-50, 25, -13, 25, -50, 25, -13, 25, -13, 13, -25, 13, -50}), 12},
      {"a light sample splitting a bar", Runs({-50, 12, -1, 12, -13, 25, -13, 13, -25, 13, -50}), 0},
      {"all narrow (reported; no type)", Runs({-50, 13, -25, 13, -25, 13, -25, 13, -50}), 0},
      {"all wide", Runs({-50, 25, -13, 25, -13, 25, -13, 25, -50}), 15},
      {"one wide bar: pattern 8", Runs({-50, 25, -13, 13, -25, 13, -25, 13, -50}), 8},
      {"the list ends", Runs({-50}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pattern, Classify(c.runs)) << c.name;
}

TEST(PatchCodeClassifier, UnusableLists) {
  const std::vector<int32_t> runs = Runs({-50, 25, -13, 25, -13, 13, -25, 13, -50});
  uint32_t pattern = 99;
  EXPECT_EQ(2, pcrCheckPatchCode(&pattern, nullptr, kPCRSamples, 200, 10, 15, 6));
  EXPECT_EQ(0u, pattern);
  pattern = 99;
  EXPECT_EQ(2, pcrCheckPatchCode(&pattern, runs.data(), 0, 200, 10, 15, 6));
  EXPECT_EQ(0u, pattern);
  EXPECT_EQ(2, pcrCheckPatchCode(&pattern, runs.data(), kPCRSamples, 0, 10, 15, 6));
  EXPECT_EQ(2, pcrCheckPatchCode(nullptr, nullptr, kPCRSamples, 200, 10, 15, 6));
  EXPECT_EQ(-2, pcrCheckPatchCode(nullptr, runs.data(), kPCRSamples, 200, 10, 15, 6));
}

// The run list of column x of a page.
std::vector<int32_t> Project(const PatchPage& p, int x, int channels, int depth = 8) {
  std::vector<int32_t> samples(kPCRSamples, 0);
  EXPECT_EQ(1, pcrGetLineProjectData(x, samples.data(), kPCRSamples, 120, p.bytes.data(), depth, channels,
                                     p.sequence, p.width, p.height, p.stride, p.yRes, 200, 24, 112));
  return samples;
}

TEST(PatchCodeProjection, GrayWindowFromTheFirstEdge) {
  PatchPage p = WhiteGrayPage(300, 1500);
  PaintGroup(p, 100, 110, 400, 12);
  // The window starts 120 samples above the first bar (row 400): 120 light, the bars, then light.
  // The edge lies between rows 399 and 400, so rows 279 to 399 are light.
  EXPECT_EQ(Runs({-121, 25, -13, 25, -13, 13, -25, 13, -672}), Project(p, 104, 1));
  // A column without an edge: 601, the buffer left as it was.
  std::vector<int32_t> samples(kPCRSamples, 7);
  EXPECT_EQ(601, pcrGetLineProjectData(50, samples.data(), kPCRSamples, 120, p.bytes.data(), 8, 1, 0, 300,
                                       1500, 300, 200, 200, 24, 112));
  EXPECT_EQ(std::vector<int32_t>(kPCRSamples, 7), samples);
}

// At 400 dpi a sample is every second row; at 100 dpi the nearest rows repeat. The last samples
// and the edge test stay inside the image (at 100 dpi and 100 rows the last sample would fall on
// row 100).
TEST(PatchCodeProjection, RowsAtOtherResolutionsStayInside) {
  PatchPage tall = WhiteGrayPage(64, 1200, 400);
  PaintGroup(tall, 0, 64, 600, 12, 26, 50);
  // 600 samples in all, from sample 179 (row 358) on.
  EXPECT_EQ(Runs({-121, 25, -13, 25, -13, 13, -25, 13, -173}), Project(tall, 8, 1));
  // The page is exactly its rows long (ASan sees a read past them): samples 75 to 199, of which
  // 197 to 199 fall on row 99 (199 would be row 100).
  PatchPage shortPage = WhiteGrayPage(100, 100, 100);
  for (int x = 0; x < 100; ++x) shortPage.Row(99)[x] = 0;
  EXPECT_EQ(Runs({-122, 3}), Project(shortPage, 8, 1));
  // At 50 dpi 231 rows give 924 samples; the edge at sample 122 starts the window at 2, which
  // would end at 924: 922 samples, of which 920 are stored (the buffer is exactly 920 long).
  PatchPage low = WhiteGrayPage(16, 231, 50);
  low.Row(32)[0] = 0;
  EXPECT_EQ(Runs({-124, 4, -792}), Project(low, 0, 1));
}

// A 1-bit column is sampled from the top row at bit 0 of byte x / 8 (pixel x + 7), 920 samples.
TEST(PatchCodeProjection, OneBitColumn) {
  PatchPage p;
  p.width = 64, p.height = 1000, p.bits = 1, p.stride = 8;
  p.bytes.assign(8 * 1000, 0xFF);
  for (int y = 100; y < 125; ++y) p.Row(y)[2] = 0xFE;  // pixel 23 black
  for (int y = 200; y < 300; ++y) p.Row(y)[2] = 0x7F;  // pixel 16 black
  EXPECT_EQ(Runs({-100, 25, -795}), Project(p, 16, 1, 1));
}

TEST(PatchCodeProjection, ColourLuminanceAndRefusals) {
  // An XRGB column: the luminance of R, G and B; the X byte plays no part.
  PatchPage p;
  p.width = 16, p.height = 400, p.bits = 32, p.sequence = 5, p.stride = 64;
  p.bytes.assign(64 * 400, 255);
  for (int y = 0; y < 400; ++y) p.Row(y)[4 * 3] = static_cast<uint8_t>(y);  // X bytes of pixel 3
  // (9 R + 19 G + 4 B) >> 5: R 0, G 150, B 0 gives 89, dark; R 0, G 200 gives 118, light.
  for (int y = 200; y < 270; ++y) p.Row(y)[4 * 3 + 1] = p.Row(y)[4 * 3 + 3] = 0;
  for (int y = 200; y < 220; ++y) p.Row(y)[4 * 3 + 2] = 150;
  for (int y = 250; y < 270; ++y) p.Row(y)[4 * 3 + 2] = 200;
  EXPECT_EQ(Runs({-121, 20, -180}), Project(p, 3, 4));
  std::vector<int32_t> samples(kPCRSamples, 0);
  const uint8_t* image = p.bytes.data();
  EXPECT_EQ(-4, pcrGetLineProjectData(3, samples.data(), kPCRSamples, 120, image, 8, 3, 5, 16, 400, 64, 200,
                                      200, 24, 112))
      << "three channels with sequence 5";
  EXPECT_EQ(-4, pcrGetLineProjectData(3, samples.data(), kPCRSamples, 120, image, 8, 2, 0, 16, 400, 64, 200,
                                      200, 24, 112));
  EXPECT_EQ(-4, pcrGetLineProjectData(3, samples.data(), kPCRSamples, 120, image, 1, 3, 0, 16, 400, 64, 200,
                                      200, 24, 112));
  EXPECT_EQ(-2, pcrGetLineProjectData(16, samples.data(), kPCRSamples, 120, image, 8, 4, 5, 16, 400, 64, 200,
                                      200, 24, 112));
  EXPECT_EQ(-2, pcrGetLineProjectData(-1, samples.data(), kPCRSamples, 120, image, 8, 4, 5, 16, 400, 64, 200,
                                      200, 24, 112));
  EXPECT_EQ(-2, pcrGetLineProjectData(3, samples.data(), kPCRSamples, 120, nullptr, 8, 4, 5, 16, 400, 64, 200,
                                      200, 24, 112));
  EXPECT_EQ(-2, pcrGetLineProjectData(15, samples.data(), kPCRSamples, 120, image, 8, 4, 5, 16, 400, 63, 200,
                                      200, 24, 112))
      << "the column's bytes leave the row";
}

// What ColumnsPage paints besides a bar group: nothing, a single dark line (read as no pattern),
// and the group of four narrow bars (pattern 0).
constexpr uint32_t kWhite = 0, kLine = 1, kFourNarrow = 0x10;

// A gray page with the bar group of `patterns[k]` painted into column k of the 200-dpi layout
// (160, 240, ...).
PatchPage ColumnsPage(int width, const std::vector<uint32_t>& patterns) {
  PatchPage p = WhiteGrayPage(width, 1000);
  for (size_t k = 0; k < patterns.size(); ++k) {
    const int x = 160 + 80 * static_cast<int>(k);
    if (patterns[k] == kLine)
      memset(p.Row(500) + x, 0, 4);
    else if (patterns[k] != kWhite)
      PaintGroup(p, x, x + 4, 300, patterns[k] == kFourNarrow ? 0 : patterns[k]);
  }
  return p;
}

TEST(PatchCodeReader, DecisionsOverColumns) {
  const struct {
    const char* name;
    int width;
    std::vector<uint32_t> patterns;
    int32_t status;
  } cases[] = {
      {"199 pixels wide: under one inch", 199, {}, -1024},
      {"400 pixels: no column fits", 400, {12, 12}, -1024},
      {"500 pixels: columns 160 and 400", 500, {12, 0, 0, 12}, -1025},
      {"500 pixels: columns 240 and 320", 500, {0, 9, 9}, -1026},
      {"a single read decides nothing", 500, {0, 0, 0, 12}, 0},
      {"12, 9, 12, 9, 12, 9, 12 decide at the seventh", 800, {12, 9, 12, 9, 12, 9, 12, 9}, -1025},
      {"two reads of 12 with columns of nothing between", 800, {12, 0, 0, 0, 0, 12}, -1025},
      {"reads of no pattern do not separate", 800, {12, kLine, 0, kLine, 12}, -1025},
      {"a block starting with two empty reads is skipped", 800, {12, 0, 0, 0, kLine, kLine, 12, 12}, 0},
      {"one empty read leaves the block", 800, {12, 0, 0, 0, kLine, 0, 12}, -1025},
      {"patterns 4 and 8 are never reported", 800, {4, 4, 8, 8, 4, 8}, 0},
      {"four narrow or four wide bars are never reported", 800, {15, 15, kFourNarrow, 15}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, ReadStatus(ColumnsPage(c.width, c.patterns))) << c.name;
}

// One light sample inside a bar spoils that column only; a 1-bit page is read at pixel x + 7 and
// only within 920 samples of the top.
TEST(PatchCodeReader, SpoiledColumnsAndTheOneBitWindow) {
  PatchPage p = ColumnsPage(500, {12, 12, 12});
  memset(p.Row(310) + 160, 255, 4);
  EXPECT_EQ(-1025, ReadStatus(p));
  memset(p.Row(310) + 240, 255, 4);
  EXPECT_EQ(0, ReadStatus(p)) << "two of three columns spoiled";

  // The group's fourth bar ends at row 915: its quiet zone reaches past sample 920.
  PatchPage gray = WhiteGrayPage(500, 1100);
  for (int x : {160, 240}) PaintGroup(gray, x, x + 8, 789, 12);
  PatchPage bits;
  bits.width = 500, bits.height = 1100, bits.bits = 1, bits.stride = 63;
  bits.bytes.assign(63 * 1100, 0xFF);
  for (int y = 0; y < 1100; ++y)
    for (int x = 0; x < 500; ++x)
      if (gray.Row(y)[x] == 0) bits.Row(y)[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  EXPECT_EQ(-1025, ReadStatus(gray));
  EXPECT_EQ(0, ReadStatus(bits));
  // Moved up by 10 rows the 1-bit page is read too, at pixels 167 and 247 (bit 0 of their bytes).
  std::vector<uint8_t> up(bits.bytes.begin() + 10 * 63, bits.bytes.end());
  up.resize(bits.bytes.size(), 0xFF);
  bits.bytes = up;
  EXPECT_EQ(-1025, ReadStatus(bits));
  // The same group at pixels 160 and 240 is not seen.
  PatchPage left = bits;
  for (int y = 0; y < 1100; ++y)
    for (int byte : {20, 30}) left.Row(y)[byte] = static_cast<uint8_t>((bits.Row(y)[byte] & 1) ? 0xFF : 0x7F);
  EXPECT_EQ(0, ReadStatus(left));
}

// An XRGB sheet is read from its R, G and B bytes: the X bytes may hold anything.
TEST(PatchCodeReader, XrgbIgnoresTheFillerByte) {
  int32_t status = 1;
  PatchPage p = DrawnSheet(-1029, 32, 5, 720, 800, 200, 200, &status);
  ASSERT_EQ(0, status);
  PageRandom rnd(5);
  for (size_t i = 0; i < p.bytes.size(); i += 4) p.bytes[i] = static_cast<uint8_t>(rnd.Next());
  EXPECT_EQ(-1029, ReadStatus(p));
  // The group in the filler bytes alone is no group.
  PatchPage filler = p;
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    filler.bytes[i] = p.bytes[i + 1];
    filler.bytes[i + 1] = filler.bytes[i + 2] = filler.bytes[i + 3] = 255;
  }
  EXPECT_EQ(0, ReadStatus(filler));
}

TEST(PatchCodeReader, Resolutions) {
  int32_t status = 1;
  const PatchPage p = DrawnSheet(-1027, 8, 0, 720, 800, 200, 200, &status);
  EXPECT_EQ(-1027, ReadStatus(p, 0, 0)) << "0 reads as 200";
  EXPECT_EQ(-1027, ReadStatus(p, -3, -3));
  EXPECT_EQ(-4002, ReadStatus(p, 30, 200));
  int32_t result = pcrPatchCodeReader(p.bytes.data(), 8, 0, 720, 800, 720, 200, 49, &status);
  EXPECT_EQ(-4002, result);
  EXPECT_EQ(-1014, status);
}

TEST(PatchCodeReader, Refusals) {
  const std::vector<uint8_t> page(720 * 4 * 800, 255);
  const struct {
    const char* name;
    bool givePage;
    int bits, sequence, width, height, bytesPerLine;
    int32_t result, status;
  } cases[] = {
      {"no page", false, 8, 0, 720, 800, 720, -4003, -1013},
      {"16 bits", true, 16, 0, 720, 800, 1440, -4002, -1006},
      {"width 0", true, 8, 0, 0, 800, 720, -4003, -1007},
      {"height 0", true, 8, 0, 720, 0, 720, -4003, -1007},
      {"a short line", true, 24, 1, 720, 800, 2159, -4003, -1007},
      {"a short 1-bit line", true, 1, 0, 721, 800, 90, -4003, -1007},
      {"sequence 6", true, 32, 6, 720, 800, 2880, -4002, -1006},
      {"sequence -1", true, 32, -1, 720, 800, 2880, -4002, -1006},
      {"RGB with sequence 2", true, 24, 2, 720, 800, 2160, -4002, -1006},
      {"RGB with sequence 5", true, 24, 5, 720, 800, 2160, -4002, -1006},
      {"RGBX with sequence 5 reads", true, 32, 5, 720, 800, 2880, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t status = 1;
    EXPECT_EQ(c.result, pcrPatchCodeReader(c.givePage ? page.data() : nullptr, c.bits, c.sequence, c.width,
                                           c.height, c.bytesPerLine, 200, 200, &status))
        << c.name;
    EXPECT_EQ(c.status, status) << c.name;
  }
  EXPECT_EQ(-4003, pcrPatchCodeReader(page.data(), 8, 0, 720, 800, 720, 200, 200, nullptr));
  uint32_t pattern = 99;
  EXPECT_EQ(-2, PXPCRPatchCodeReader(&pattern, nullptr, 8, 1, 0, 720, 800, 720, 200, 200));
  EXPECT_EQ(-2, PXPCRPatchCodeReader(nullptr, page.data(), 8, 1, 0, 720, 800, 720, 200, 200));
  EXPECT_EQ(-2, PXPCRPatchCodeReader(&pattern, page.data(), 8, 1, 0, 720, 800, 0, 200, 200));
  EXPECT_EQ(-4, PXPCRPatchCodeReader(&pattern, page.data(), 16, 1, 0, 720, 800, 720, 200, 200));
  EXPECT_EQ(99u, pattern);
}

TEST(PatchCodeReader, OutOfMemory) {
  TempDir dir;
  ScopedDebug debug(0x80000001u, dir.path());
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().sysFailOnly = 1;
  int32_t status = 1;
  const PatchPage p = DrawnSheet(-1025, 8, 0, 720, 800, 200, 200, &status);
  EXPECT_EQ(-4001, ReadStatus(p));
  int32_t result = pcrPatchCodeReader(p.bytes.data(), 8, 0, 720, 800, 720, 200, 200, &status);
  EXPECT_EQ(0, result) << "only the first buffer failed";
  EXPECT_EQ(-1025, status);
  EXPECT_EQ(1, CountInFile(dir.file("DebugLog.Log"), "Error!! - Memory allocated. AllocatedSize=3680\n"));
  EXPECT_EQ(ScopedAllocHooks::counts().sysAllocs, 2);
  EXPECT_EQ(ScopedAllocHooks::counts().sysFrees, 1);
}

}  // namespace
