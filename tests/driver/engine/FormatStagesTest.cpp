// The format, gamma and layout stage kinds on small byte fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CImageProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one stage over one block through a pipeline.
Bytes RunStage(uint32_t id, const void* block, Bytes input) {
  // Gtest's ASSERT macros need a void function, so the checks here are EXPECTs and a failed
  // Initialize still goes on to Process. Starting out at null turns a run without output into an
  // empty result.
  CImageProcess pipeline;
  CImageProcess_InitializeParameter request = {id, const_cast<void*>(block)};
  EXPECT_TRUE(pipeline.Initialize(1, &request)) << pipeline.dwStatus;
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(pipeline.Process(input.data(), static_cast<uint32_t>(input.size()), &out, &size));
  // The bytes are copied out while the pipeline is still alive, so the result does not depend on
  // its buffers.
  return out ? Bytes(out, out + size) : Bytes();
}

// With filter 0 the gray value is the weighted sum. Filters 2 and 3 pick the second and third byte
// of each pixel instead, so the weights do not matter there.
CImageProcess_Parameter_ColorToGray Gray(uint8_t filter) { return {2, 0.212671, 0.71516, 0.072169, filter}; }

// The three tables differ so that a result shows which one was used: 200 becomes 55, 100 or 199.
// The value 10 alone would not do, as the second and third table both turn it into 5.
CImageProcess_Parameter_SWGamma GammaTables(uint32_t channels, uint32_t pixels) {
  CImageProcess_Parameter_SWGamma g = {channels, pixels, {}};
  for (int v = 0; v < 256; ++v) {
    g.bTable[0][v] = static_cast<uint8_t>(255 - v);
    g.bTable[1][v] = static_cast<uint8_t>(v / 2);
    g.bTable[2][v] = static_cast<uint8_t>(v ^ 0x0F);
  }
  return g;
}

// The weights are cut to 2126, 7151 and 721 of 10000, a sum of 9998, so white gives 255 * 9998 /
// 10000 = 254 and not 255. The padding block describes a 10-byte line with 2 bytes added on the
// left and 3 on the right, so 11 input bytes give one 15-byte line and the last byte is lost.
TEST(FormatStages, ProduceTheDocumentedBytes) {
  CImageProcess_Parameter_Pixel pixel = {2};
  CImageProcess_Parameter_ColorToGray weighted = Gray(0), green = Gray(2), blue = Gray(3);
  CImageProcess_Parameter_SWGamma grayGamma = GammaTables(1, 3), colourGamma = GammaTables(3, 2);
  CImageProcess_Parameter_HorizontalMirror mirror = {3, 3};
  CImageProcess_Parameter_LeftRightPadding padding = {10, 2, 3, 0xDC};
  CImageProcess_Parameter_Pixel unpack = {2};
  struct Case {
    const char* name;
    uint32_t id;
    const void* block;
    Bytes input, want;
  } cases[] = {
      {"C24ToG8 white and black", kStageC24ToG8, &weighted, {255, 255, 255, 0, 0, 0}, {254, 0}},
      {"C24ToG8 weighted sum", kStageC24ToG8, &weighted, {100, 0, 0, 0, 100, 0}, {21, 71}},
      {"C24ToG8 green channel", kStageC24ToG8, &green, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 5, 8}},
      {"C24ToG8 blue channel", kStageC24ToG8, &blue, {1, 2, 3, 4, 5, 6}, {3, 6}},
      {"C24ToG16 of 6 bytes", kStageC24ToG16, &weighted, {255, 255, 255, 0, 0, 0}, {254, 254, 0, 0}},
      {"C24ToG16 green", kStageC24ToG16, &green, {1, 2, 3, 4, 5, 6}, {2, 2, 5, 5}},
      {"C24ToC48", kStageC24ToC48, &pixel, {0xAB, 1, 2}, {0xAB, 0xAB, 1, 1, 2, 2}},
      {"G8ToG16", kStageG8ToG16, &pixel, {0, 0x7F}, {0, 0, 0x7F, 0x7F}},
      {"LeftRightPadding",
       kStageLeftRightPadding,
       &padding,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {0xDC, 0xDC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xDC, 0xDC, 0xDC}},
      {"LeftRightPadding drops a partial line",
       kStageLeftRightPadding,
       &padding,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {0xDC, 0xDC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xDC, 0xDC, 0xDC}},
      {"HorizontalMirror A B C",
       kStageHorizontalMirror,
       &mirror,
       {'a', 'A', '1', 'b', 'B', '2', 'c', 'C', '3'},
       {'c', 'C', '3', 'b', 'B', '2', 'a', 'A', '1'}},
      {"SWGamma on gray uses the first table", kStageSWGamma, &grayGamma, {0, 10, 255}, {255, 245, 0}},
      {"SWGamma on colour, a table per channel",
       kStageSWGamma,
       &colourGamma,
       {10, 10, 10, 200, 200, 200},
       {245, 5, 5, 55, 100, 199}},
      {"BackgroundColorUnpack",
       kStageBackgroundColorUnpack,
       &unpack,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12}},
      {"NoProcessing", kStageNoProcessing, &pixel, {9, 8, 7, 6}, {9, 8, 7, 6}},
  };
  // The rows hold pointers to the parameter blocks above, which must therefore outlive this loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunStage(c.id, c.block, c.input), c.want);
  }
}

// A trailing partial line, which the line loops do not transform, reaches the output unchanged
// rather than as stale bytes of an earlier block.
TEST(FormatStages, APartialLinePassesThroughUnchanged) {
  // The lines are 4, 3 and 6 bytes long here, so each input ends in 2 spare bytes. Gamma would
  // have turned the spare 9 and 8 into 246 and 247.
  CImageProcess_Parameter_SWGamma gamma = GammaTables(1, 4);
  CImageProcess_Parameter_HorizontalMirror mirror = {3, 1};
  CImageProcess_Parameter_Pixel unpack = {2};
  struct Case {
    const char* name;
    uint32_t id;
    const void* block;
    Bytes input, want;
  } cases[] = {
      {"SWGamma", kStageSWGamma, &gamma, {0, 1, 2, 3, 9, 8}, {255, 254, 253, 252, 9, 8}},
      {"HorizontalMirror", kStageHorizontalMirror, &mirror, {1, 2, 3, 4, 5}, {3, 2, 1, 4, 5}},
      {"BackgroundColorUnpack",
       kStageBackgroundColorUnpack,
       &unpack,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 4, 2, 5, 3, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageProcess pipeline;
    CImageProcess_InitializeParameter request = {c.id, const_cast<void*>(c.block)};
    ASSERT_TRUE(pipeline.Initialize(1, &request));
    // Both stay unset until Process succeeds; the ASSERTs leave the test before they could be
    // read.
    uint8_t* out;
    uint32_t size;
    Bytes stale(64, 0xEE);  // a first, larger block leaves bytes in the output buffer
    // 60 is a multiple of all three line lengths, so this block has no partial line of its own.
    // Leftovers would show as 0xEE, or as 0x11 after the gamma table, and no expected result
    // contains either.
    ASSERT_TRUE(pipeline.Process(stale.data(), 60, &out, &size));
    // Process takes a non-const pointer, so it gets a copy and the table row stays as written.
    Bytes input = c.input;
    ASSERT_TRUE(pipeline.Process(input.data(), static_cast<uint32_t>(input.size()), &out, &size));
    EXPECT_EQ(Bytes(out, out + size), c.want);
  }
}

// Double arithmetic in both builds: the weights come out as the decimal figures times 10000.
TEST(FormatStages, ColourToGrayWeightsAreTheCoefficientsTimes10000) {
  // The products are truncated, not rounded: 0.212671 gives 2126.71 and is stored as 2126. A
  // product landing just below 2990 would likewise become 2989, which is why the precision of the
  // arithmetic matters.
  struct Case {
    double r, g, b;
    int32_t wantR, wantG, wantB;
  } cases[] = {
      {0.299, 0.587, 0.114, 2990, 5870, 1140},
      {0.212671, 0.71516, 0.072169, 2126, 7151, 721},
  };
  for (const Case& c : cases) {
    CImageProcess_Parameter_ColorToGray block = {1, c.r, c.g, c.b, 0};
    CImageProcess pipeline;
    CImageProcess_InitializeParameter request = {kStageC24ToG8, &block};
    ASSERT_TRUE(pipeline.Initialize(1, &request));
    // Index 0 is the single stage requested above. The ASSERT before it keeps the test from
    // reading private data of a stage that was not set up.
    auto* g = static_cast<const CImageProcess_ColorToGrayPrivate*>(pipeline.pStageInformation[0].pPrivate);
    EXPECT_EQ(g->bMode, 1);
    EXPECT_EQ(g->dwDivisor, 10000u);
    EXPECT_EQ(g->iWeightR, c.wantR);
    EXPECT_EQ(g->iWeightG, c.wantG);
    EXPECT_EQ(g->iWeightB, c.wantB);
  }
}

// Blocks that would make a stage read past a pixel or a table, or divide by a line of 0 bytes,
// are refused when the stage is set up.
TEST(FormatStages, BlocksThatCannotWorkAreRefusedByInit) {
  // Filters 1 to 3 fit the three bytes of a pixel; 4 would reach into the next pixel.
  CImageProcess_Parameter_ColorToGray filter4 = Gray(4);
  // Each block has one unusable value and otherwise plausible ones, so the refusal can be traced
  // to that value. Four channels would need a fourth table, while the helper fills three.
  CImageProcess_Parameter_SWGamma noChannels = GammaTables(0, 4), fourChannels = GammaTables(4, 4),
                                  noPixels = GammaTables(1, 0);
  CImageProcess_Parameter_HorizontalMirror noMirrorPixels = {0, 3}, noPixelBytes = {3, 0};
  CImageProcess_Parameter_LeftRightPadding noSource = {0, 1, 1, 0};
  CImageProcess_Parameter_Pixel noUnpack = {0};
  CImageProcess_InitializeParameter cases[] = {
      {kStageC24ToG8, &filter4},
      {kStageC24ToG16, &filter4},
      {kStageSWGamma, &noChannels},
      {kStageSWGamma, &fourChannels},
      {kStageSWGamma, &noPixels},
      {kStageHorizontalMirror, &noMirrorPixels},
      {kStageHorizontalMirror, &noPixelBytes},
      {kStageLeftRightPadding, &noSource},
      {kStageBackgroundColorUnpack, &noUnpack},
  };
  for (const CImageProcess_InitializeParameter& request : cases) {
    SCOPED_TRACE(request.dwStageID);
    // A new pipeline for each request keeps the status of one refusal from satisfying the checks
    // of the next.
    CImageProcess pipeline;
    EXPECT_FALSE(pipeline.Initialize(1, &request));
    EXPECT_EQ(pipeline.dwStatus, 151u);
    EXPECT_EQ(pipeline.dwStatusLong, 2005u);
  }
}

}  // namespace
