// The line-image pipeline framework: building a stage list, refusals, running blocks, the stage
// output buffers, failures that stay set, and tables and codes other than the family's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CImageProcess.h"
#include "EngineFaults.h"

namespace {

// A probe table whose kinds count their calls.
struct Calls {
  // The counts add up across pipelines and tests, so a test that checks them first assigns an
  // empty Calls.
  int init = 0, reset = 0, run = 0, terminate = 0;
  std::vector<int> resetOrder;
};
// Global because the stage operations are plain function pointers and receive nothing but their
// stage.
Calls gCalls;

struct ProbeBlock {
  // Tells stages of the same kind apart, so that ProbeReset can record which one it was called
  // for.
  uint32_t tag;
  uint32_t failInit;  // 1: Init fails with the no-memory pair
};

void ProbeInit(CImageProcess_StageInformation* s) {
  ++gCalls.init;
  // Allocates before looking at failInit, so a stage that fails already owns memory, the case in
  // which releasing it matters.
  s->pPrivate = AllocEngineMemory(8);
  if (static_cast<ProbeBlock*>(s->pParameter)->failInit) SetStageNoMemory(s);
}
void ProbeReset(CImageProcess_StageInformation* s) {
  ++gCalls.reset;
  gCalls.resetOrder.push_back(static_cast<int>(static_cast<ProbeBlock*>(s->pParameter)->tag));
}
void ProbeDo(CImageProcess_StageInformation* s) {
  ++gCalls.run;
  CImageProcess::DoNoProcessing(s);
}
// Counts calls and does nothing else, which lets a test see exactly how many stages the destructor
// released.
void ProbeTerminate(CImageProcess_StageInformation*) { ++gCalls.terminate; }

// A row holds the id, the size of the parameter block, then Init, Reset, Do and Terminate. The
// search needs the closing kStageTableEnd row to know where to stop.
const CImageProcess_StageKind kProbeTable[] = {
    {0x40, sizeof(ProbeBlock), ProbeInit, ProbeReset, ProbeDo, ProbeTerminate},
    {0x41, sizeof(ProbeBlock), nullptr, nullptr, nullptr, nullptr},  // a kind this build lacks
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};
// Each failure has a short and a long code: the first pair is for a kind that is not supported,
// the second for lack of memory. The default pipeline gives 151/2005 and 152/2006 instead, so
// seeing these values proves that the constructor's codes are used.
const CImageProcess_FailureCodes kJobCodes = {static_cast<uint32_t>(-2005), static_cast<uint32_t>(-2005),
                                              static_cast<uint32_t>(-2006), static_cast<uint32_t>(-2006), 1};

// These blocks are shared between tests; that works because a pipeline copies its parameter blocks
// at Initialize.
CImageProcess_Parameter_Pixel gPixel = {4};
// The weights are the usual luma weights for red, green and blue and add up to 1.
CImageProcess_Parameter_ColorToGray gGray = {4, 0.299, 0.587, 0.114, 0};
CImageProcess_Parameter_SWGamma gGamma = {1, 4, {}};
CImageProcess_Parameter_HorizontalMirror gMirror = {4, 1};
// One pixel of value 0 is added on each side of a 4-pixel line.
CImageProcess_Parameter_LeftRightPadding gPadding = {4, 1, 1, 0};

TEST(ImageProcessInitialize, RefusesAnIdWithoutARowBeforeAnyInit) {
  uint8_t anyBlock[64] = {};
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"named, no row", {kStageC24ToC48, kStageRutalDuplexToFaceDown}},
      {"no name", {kStageNoProcessing, 0x99}},
      {"zero", {0}},
      {"the end mark", {kStageTableEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CImageProcess_InitializeParameter> list;
    for (uint32_t id : c.ids) list.push_back({id, anyBlock});
    CImageProcess pipeline;
    EXPECT_FALSE(pipeline.Initialize(static_cast<uint32_t>(list.size()), list.data()));
    EXPECT_EQ(pipeline.dwStatus, 151u);
    EXPECT_EQ(pipeline.dwStatusLong, 2005u);
    // Set to a real address so that the null expected below can only come from Process itself.
    uint8_t* out = anyBlock;
    uint32_t size = 1;
    EXPECT_FALSE(pipeline.Process(anyBlock, 4, &out, &size));
    EXPECT_EQ(out, nullptr);
    // A refused list leaves the pipeline in its failed state, so Reset refuses as well as Process.
    EXPECT_FALSE(pipeline.Reset());
  }
}

TEST(ImageProcessInitialize, ARowWithoutOperationsIsRefusedAndNothingRuns) {
  gCalls = {};
  ProbeBlock good = {1, 0}, lacking = {2, 0};
  // The row without operations comes last. Were the list checked stage by stage while setting up,
  // the two good stages would have been initialised before the refusal.
  CImageProcess_InitializeParameter list[] = {{0x40, &good}, {0x40, &good}, {0x41, &lacking}};
  {
    // The inner scope runs the destructor before the counts are read, so a wrong Terminate call
    // would show up in them.
    CImageProcess pipeline(kProbeTable, kJobCodes);
    EXPECT_FALSE(pipeline.Initialize(3, list));
    EXPECT_EQ(pipeline.dwStatus, static_cast<uint32_t>(-2005));
  }
  EXPECT_EQ(gCalls.init, 0);
  EXPECT_EQ(gCalls.terminate, 0);
}

TEST(ImageProcessInitialize, AFailingInitStopsTheListAndOnlyTheStagesSetUpAreReleased) {
  gCalls = {};
  ProbeBlock good = {1, 0}, failing = {2, 1};
  CImageProcess_InitializeParameter list[] = {{0x40, &good}, {0x40, &failing}, {0x40, &good}};
  {
    CImageProcess pipeline(kProbeTable, kJobCodes);
    // The failure sits in the middle of three so that both sides show: the stage before it must be
    // released, and the one after it must never be started.
    EXPECT_FALSE(pipeline.Initialize(3, list));
    EXPECT_EQ(pipeline.dwStatus, static_cast<uint32_t>(-2006));
    EXPECT_EQ(pipeline.dwStatusLong, static_cast<uint32_t>(-2006));
    EXPECT_EQ(gCalls.init, 2);
  }
  EXPECT_EQ(gCalls.terminate, 2);  // the failing stage included; the third was never set up
}

TEST(ImageProcessInitialize, AnAllocationFailureGivesTheNoMemoryPair) {
  CImageProcess_InitializeParameter list[] = {{kStageNoProcessing, &gPixel}, {kStageC24ToG8, &gGray}};
  // The stage array, the row indexes, the parameter buffer, then the private record of C24ToG8.
  for (uint32_t succeed = 0; succeed < 4; ++succeed) {
    SCOPED_TRACE(succeed);
    // The number is how many allocations succeed before one fails, so the loop makes each of the
    // four fail in turn and expects the same pair every time.
    ScopedEngineAllocFailure fail(succeed);
    CImageProcess pipeline;
    EXPECT_FALSE(pipeline.Initialize(2, list));
    EXPECT_EQ(pipeline.dwStatus, 152u);
    EXPECT_EQ(pipeline.dwStatusLong, 2006u);
  }
}

TEST(ImageProcessRun, AnEmptyListHandsTheInputBack) {
  CImageProcess pipeline;
  EXPECT_TRUE(pipeline.Initialize(0, nullptr));
  uint8_t block[5] = {1, 2, 3, 4, 5};
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(pipeline.Process(block, 5, &out, &size));
  // With no stages nothing is copied: the output pointer is the caller's own block and is valid
  // for as long as that block is.
  EXPECT_EQ(out, block);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(pipeline.Reset());
  EXPECT_FALSE(pipeline.GetStageResult(0, &size, &out));
}

TEST(ImageProcessRun, AnEmptyBlockGivesEmptyOutputsOfEveryKind) {
  CImageProcess_Parameter_Lineart lineart = {8, 128};
  CImageProcess_Parameter_Halftone halftone = {8, 0, 0, {}};
  CImageProcess_Parameter_YCCToC24 ycc = {4, 0.299, 0.587, 0.114, 0, {}};
  CImageProcess_Parameter_C24ToR2YCC toYcc = {4, 0.299, 0.587, 0.114};
  CImageProcess_Parameter_Scale scale = {4, 4, 8, 8, {1, 1}, 0, 0, 0};
  CImageProcess_Parameter_CutImage cut = {0, 1, 4, 1, 1, 2};
  CImageProcess_Parameter_LineDifference difference = {4, {0, 1, 2}};
  CImageProcess_Parameter_KetunYCC422ToTrueGray trueGray = {4, 0, {}};
  CImageProcess_Parameter_KetunCisPack cis = {300, 1, 0, 10, 0, {}};
  CImageProcess_Parameter_RinixRgbCisPack rinix = {4, 3, 0, 10, 0, 1, 1, 0,
                                                   0, 0, 0, 0,  0, 0, 0, {0, 1, 2, 3}};
  // Holds all 24 kinds of the table. Neighbours do not fit each other's pixel formats, which does
  // not matter because no byte ever flows. Nothing ties this list to the table, so a new kind must
  // be added here by hand.
  CImageProcess_InitializeParameter list[] = {
      {kStageC24ToC48, &gPixel},
      {kStageG8ToG16, &gPixel},
      {kStageC24ToG16, &gGray},
      {kStageC24ToG8, &gGray},
      {kStageSWGamma, &gGamma},
      {kStageBackgroundColorUnpack, &gPixel},
      {kStageHorizontalMirror, &gMirror},
      {kStageLeftRightPadding, &gPadding},
      {kStageNoProcessing, &gPixel},
      {kStageG8ToLineart, &lineart},
      {kStageG8ToHalftone, &halftone},
      {kStageG8ToErrorDiffusion, &gPixel},
      {kStageR2YCCToC24, &ycc},
      {kStageC24ToR2YCC, &toYcc},
      {kStageKatorColorPack, &gPixel},
      {kStageBiLinearScale, &scale},
      {kStageNearestScale, &scale},
      {kStageHighQualityScaleUp, &scale},
      {kStageCutImage, &cut},
      {kStageLineDifference, &difference},
      {kStageKetunYCC422ToC24, &ycc},
      {kStageKetunYCC422ToTrueGray, &trueGray},
      {kStageKetunCisPack, &cis},
      {kStageRinixRgbCisPack, &rinix},
  };
  const uint32_t count = sizeof list / sizeof list[0];
  CImageProcess pipeline;
  ASSERT_TRUE(pipeline.Initialize(count, list));
  // One byte gives Process a valid pointer to go with the size 0, as C++ has no empty arrays.
  uint8_t none[1];
  uint8_t* out = nullptr;
  uint32_t size = 7;
  EXPECT_TRUE(pipeline.Process(none, 0, &out, &size));
  EXPECT_EQ(size, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* stageOut = nullptr;
    // The 7 must be overwritten with 0, which tells a stage that reported an empty output from one
    // that reported nothing.
    uint32_t stageSize = 7;
    EXPECT_TRUE(pipeline.GetStageResult(i, &stageSize, &stageOut));
    EXPECT_EQ(stageSize, 0u);
  }
}

TEST(ImageProcessRun, StagesChainAndReportTheirOwnResults) {
  CImageProcess_InitializeParameter list[] = {{kStageNoProcessing, &gPixel}, {kStageG8ToG16, &gPixel}};
  CImageProcess pipeline;
  ASSERT_TRUE(pipeline.Initialize(2, list));
  uint8_t block[3] = {1, 2, 3};
  uint8_t* out;
  uint32_t size;
  ASSERT_TRUE(pipeline.Process(block, 3, &out, &size));
  // Widening repeats the byte in both halves of the sample, so 1 becomes 0x0101 and 3 becomes
  // 0x0303; full white 0xFF thus reaches 0xFFFF.
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));
  uint8_t* first;
  uint32_t firstSize;
  // Each stage writes to a buffer of its own, so the first stage's result is still intact after
  // the second has run.
  ASSERT_TRUE(pipeline.GetStageResult(0, &firstSize, &first));
  EXPECT_EQ(std::vector<uint8_t>(first, first + firstSize), (std::vector<uint8_t>{1, 2, 3}));
  uint8_t* past = block;
  uint32_t pastSize = 9;
  // With two stages the valid indexes are 0 and 1. Index 2 is refused, and the size and pointer
  // are cleared so that the caller cannot go on with old values.
  EXPECT_FALSE(pipeline.GetStageResult(2, &pastSize, &past));
  EXPECT_EQ(pastSize, 0u);
  EXPECT_EQ(past, nullptr);
}

TEST(ImageProcessRun, ResetRunsEveryStageInOrder) {
  gCalls = {};
  ProbeBlock a = {1, 0}, b = {2, 0}, c = {3, 0};
  CImageProcess_InitializeParameter list[] = {{0x40, &a}, {0x40, &b}, {0x40, &c}};
  CImageProcess pipeline(kProbeTable, kJobCodes);
  ASSERT_TRUE(pipeline.Initialize(3, list));
  EXPECT_TRUE(pipeline.Reset());
  EXPECT_EQ(gCalls.resetOrder, (std::vector<int>{1, 2, 3}));
}

TEST(ImageProcessBuffers, OutputBuffersAreAlignedGrowWithSlackAndNeverShrink) {
  CImageProcess_InitializeParameter list[] = {{kStageNoProcessing, &gPixel}};
  CImageProcess pipeline;
  ASSERT_TRUE(pipeline.Initialize(1, list));
  std::vector<uint8_t> block(1000, 9);
  const CImageProcess_StageInformation& stage = pipeline.pStageInformation[0];
  uint8_t* out;
  uint32_t size;
  struct Step {
    uint32_t blockSize, wantCapacity;
  } steps[] = {{100, 132}, {1000, 1032}, {10, 1032}, {1000, 1032}, {0, 1032}};
  const uint8_t* kept = nullptr;
  for (const Step& s : steps) {
    ASSERT_TRUE(pipeline.Process(block.data(), s.blockSize, &out, &size));
    EXPECT_EQ(stage.dwBufferSize, s.wantCapacity);
    // The output starts at the first 16-byte boundary in the buffer, at most 15 bytes in, so the
    // 32 spare bytes leave at least 17 beyond the data.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stage.pOutput) % 16, 0u);
    EXPECT_GE(stage.pOutput, stage.pBuffer);
    EXPECT_LT(stage.pOutput, stage.pBuffer + 16);
    // The address is compared once the largest size has been reached; the growth from 132 to 1032
    // may move the buffer.
    if (s.wantCapacity == 1032) {
      if (kept) {
        EXPECT_EQ(stage.pBuffer, kept);
      }
      kept = stage.pBuffer;
    }
  }
}

TEST(ImageProcessBuffers, AStageThatCannotGrowFailsAndStaysFailed) {
  CImageProcess_InitializeParameter list[] = {{kStageNoProcessing, &gPixel}, {kStageG8ToG16, &gPixel}};
  CImageProcess pipeline;
  ASSERT_TRUE(pipeline.Initialize(2, list));
  std::vector<uint8_t> block(64, 3);
  uint8_t* out = block.data();
  uint32_t size = 1;
  {
    // Output buffers are allocated during Process and not at Initialize, so the first allocation
    // counted here is stage 0's and the second, stage 1's, fails.
    ScopedEngineAllocFailure fail(1);  // the first stage's buffer, not the second's
    EXPECT_FALSE(pipeline.Process(block.data(), 64, &out, &size));
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(pipeline.dwStatus, 152u);
  EXPECT_EQ(pipeline.dwStatusLong, 2006u);
  // The pointer and the capacity must agree: a capacity without a buffer would make a later block
  // skip the allocation and write through null.
  EXPECT_EQ(pipeline.pStageInformation[1].pBuffer, nullptr);
  EXPECT_EQ(pipeline.pStageInformation[1].dwBufferSize, 0u);
  uint8_t* stageOut = block.data();
  EXPECT_FALSE(pipeline.GetStageResult(1, &size, &stageOut));
  out = block.data();
  // Memory is available again here because the fault ended with its scope, so this refusal comes
  // from the remembered failure.
  EXPECT_FALSE(pipeline.Process(block.data(), 64, &out, &size)) << "a failed pipeline keeps failing";
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(pipeline.Reset());
}

TEST(ImageProcessBuffers, TheParameterBlockIsCopied) {
  CImageProcess_Parameter_LeftRightPadding block = {2, 1, 1, 0xAA};
  CImageProcess_InitializeParameter list[] = {{kStageLeftRightPadding, &block}};
  CImageProcess pipeline;
  ASSERT_TRUE(pipeline.Initialize(1, list));
  // If the pipeline kept the caller's pointer, the output would show five bytes of 0x11 on each
  // side of a pixel instead of one 0xAA on each side of the line.
  block = {1, 5, 5, 0x11};  // the model reuses its block
  uint8_t line[2] = {7, 8};
  uint8_t* out;
  uint32_t size;
  ASSERT_TRUE(pipeline.Process(line, 2, &out, &size));
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), (std::vector<uint8_t>{0xAA, 7, 8, 0xAA}));
}

// Pins down the ids, their order and the block sizes. A changed parameter structure alters its
// size and fails here, a sign that code filling such blocks must change with it.
TEST(ImageProcessTable, HoldsTheKindsInOrderWithTheirBlockSizes) {
  struct Row {
    uint32_t id, size;
    bool terminate;
  } want[] = {{0x04, 4, false},   {0x05, 32, false},   {0x06, 32, false},  {0x0C, 4, false},
              {0x0D, 8, false},   {0x0E, 72, false},   {0x0F, 4, true},    {0x10, 1056, false},
              {0x11, 28, false},  {0x12, 4, false},    {0x13, 28, true},   {0x14, 28, true},
              {0x15, 28, false},  {0x16, 20, true},    {0x17, 16, true},   {0x1A, 4, false},
              {0x1C, 776, false}, {0x1D, 1056, false}, {0x1E, 264, false}, {0x1F, 28, false},
              {0x20, 32, false},  {0x21, 8, false},    {0x22, 16, false},  {0xFFFE, 4, false}};
  size_t i = 0;
  for (; CImageProcess_FunctionTable[i].dwStageID != kStageTableEnd; ++i) {
    // Stops before want is read past its end if the table has grown; the count check after the
    // loop catches a table that has become shorter.
    ASSERT_LT(i, 24u);
    const CImageProcess_StageKind& row = CImageProcess_FunctionTable[i];
    EXPECT_EQ(row.dwStageID, want[i].id) << i;
    EXPECT_EQ(row.dwParameterSize, want[i].size) << i;
    // A kind present in this build has all of Init, Reset and Do; only the listed kinds terminate.
    if (row.Init) {
      EXPECT_TRUE(row.Reset && row.Do) << i;
      // Five kinds have a Terminate: 0x0F, 0x13, 0x14, 0x16 and 0x17. One that gains or loses it
      // must be changed in the list above too.
      EXPECT_EQ(row.Terminate != nullptr, want[i].terminate) << i;
    }
  }
  EXPECT_EQ(i, 24u);
  EXPECT_EQ(CImageProcess_FunctionTable[i].dwParameterSize, 0u);
}

}  // namespace
