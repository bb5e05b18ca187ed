// The job driver's line-image stages over the engine's one pipeline: its stage table, Modify Width,
// its own nearest scaler, and its signed codes for unknown ids and memory shortages, beside the
// model-family's codes for the same faults.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "EngineFaults.h"
#include "JobSimScanner.h"
#include "StageBlocks.h"
#include "engine/ZELKJFIFWriter.h"
#include "jobdriver/JobImageProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stage of the job driver's table.
struct JobStage : StageUnderTest {
  // Differs from a plain StageUnderTest only in the table and the codes it passes, so a test can
  // run one block through both and compare the results.
  JobStage(uint32_t id, const void* block)
      : StageUnderTest(id, block, JobStageTable(), CImageProcess_JobCodes) {}
};

// Widths are in pixels and lengths in lines; colour takes three bytes a pixel and lineart eight
// pixels a byte, so a caller must size its lines to match.
CImageProcess_Parameter_Scale Scale(uint32_t srcWidth, uint32_t srcLength, uint32_t destWidth,
                                    uint32_t destLength, bool colour = false, bool lineart = false) {
  // Zeroing first leaves the by-rate fields off; the by-rate test switches them on itself after
  // this call.
  CImageProcess_Parameter_Scale p = {};
  p.dwSrcWidth = srcWidth;
  p.dwSrcLength = srcLength;
  p.dwDestWidth = destWidth;
  p.dwDestLength = destLength;
  p.blColor = colour ? 1 : 0;
  p.blLineart = lineart ? 1 : 0;
  return p;
}

// Lines whose bytes all hold their line number.
Bytes NumberedLines(uint32_t lines, uint32_t lineBytes) {
  Bytes page;
  for (uint32_t y = 0; y < lines; ++y) page.insert(page.end(), lineBytes, static_cast<uint8_t>(y));
  return page;
}

// Walks both tables in step, with `row` as the job's index and `family` as the other. It relies on
// the job table keeping the family's order, apart from the one inserted row.
TEST(JobStageTable, HoldsTheFamilyRowsThenModifyWidthWithItsOwnNearestScale) {
  const CImageProcess_StageKind* job = JobStageTable();
  size_t row = 0;
  for (const CImageProcess_StageKind* family = CImageProcess_FunctionTable;
       family->dwStageID != kStageTableEnd; ++family, ++row) {
    SCOPED_TRACE(family->dwStageID);
    // Modify Width sits just before the family's no-processing row. The extra step of `row` passes
    // over it, so that the checks below compare equal ids again.
    if (family->dwStageID == kStageNoProcessing) {
      EXPECT_EQ(job[row].dwStageID, static_cast<uint32_t>(kStageModifyWidth));
      EXPECT_EQ(job[row].dwParameterSize, 12u);
      EXPECT_EQ(job[row].Init, CImageProcess::InitModifyWidth);
      EXPECT_EQ(job[row].Do, CImageProcess::DoModifyWidth);
      EXPECT_EQ(job[row].Terminate, nullptr);
      ++row;
    }
    EXPECT_EQ(job[row].dwStageID, family->dwStageID);
    EXPECT_EQ(job[row].dwParameterSize, family->dwParameterSize);
    // The id, block size, Reset and Terminate of this row are shared with the family; only Init
    // and Do are replaced. The last check makes sure the family still has its own Do.
    if (family->dwStageID == kStageNearestScale) {
      EXPECT_EQ(job[row].Init, CImageProcess::InitJobNearestScale);
      EXPECT_EQ(job[row].Do, CImageProcess::DoJobNearestScale);
      EXPECT_EQ(family->Do, CImageProcess::DoNearestScale);
    } else {
      EXPECT_EQ(job[row].Init, family->Init);
      EXPECT_EQ(job[row].Do, family->Do);
    }
    EXPECT_EQ(job[row].Reset, family->Reset);
    EXPECT_EQ(job[row].Terminate, family->Terminate);
  }
  // Both tables must end together once the inserted row is counted, so a further row at the end of
  // the job's table fails here.
  EXPECT_EQ(job[row].dwStageID, static_cast<uint32_t>(kStageTableEnd));
}

TEST(JobStageTable, TheJobBuildsAssembleJfifStreamsInTheCurrentRevision) {
  // The revision is asked for without an argument, so the profile must be in force before the
  // call.
  ScopedBuildProfile profile(JobBuildProfile());
  EXPECT_EQ(JfifRevisionOfBuild(), kJfifRevisionCurrent);
}

TEST(JobModifyWidth, PadsOrCutsEveryWholeLineAndDropsAPartialOne) {
  // `wantLines` is inputBytes / src rounded down: 250 / 100 = 2, and the 50 bytes left over give
  // no output.
  struct Case {
    const char* name;
    uint32_t src, dst, inputBytes;
    uint32_t wantLines;
  } cases[] = {
      {"100 to 104, padded with 255", 100, 104, 250, 2},
      {"100 to 96 keeps the leading bytes", 100, 96, 300, 3},
      {"equal lengths copy", 100, 100, 199, 1},
      {"less than a line gives nothing", 100, 104, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageProcess_Parameter_ModifyWidth block = {c.src, c.dst, 255};
    JobStage stage(kStageModifyWidth, &block);
    ASSERT_TRUE(stage.initialized());
    Bytes in = PatternPage(1, c.inputBytes);
    Bytes out = stage.Block(in);
    // Stops the case on a wrong size, because the loops below index `out` by the expected number
    // of lines.
    ASSERT_EQ(out.size(), size_t{c.wantLines} * c.dst);
    for (uint32_t y = 0; y < c.wantLines; ++y) {
      for (uint32_t x = 0; x < c.dst; ++x) {
        const uint8_t want = x < c.src ? in[size_t{y} * c.src + x] : 255;
        ASSERT_EQ(out[size_t{y} * c.dst + x], want) << "line " << y << " byte " << x;
      }
    }
  }
}

TEST(JobModifyWidth, AZeroSourceLineIsRefusedAndTheFamilyHasNoSuchStage) {
  // The family gets the good block, so its refusal can only come from the id. The job gets the
  // zero block under an id it knows, and answers with the same -2005 that it gives for an unknown
  // id.
  CImageProcess_Parameter_ModifyWidth zero = {0, 104, 255}, good = {100, 104, 255};
  JobStage refused(kStageModifyWidth, &zero);
  EXPECT_FALSE(refused.initialized());
  EXPECT_EQ(JobImageProcessStatus(refused.pipeline()), -2005);
  StageUnderTest family(kStageModifyWidth, &good);
  EXPECT_FALSE(family.initialized());
  EXPECT_EQ(family.pipeline().dwStatus, 151u);
  EXPECT_EQ(family.pipeline().dwStatusLong, 2005u);
}

TEST(JobNearestScale, PicksTheIntegerQuotientOfEachOutputPixel) {
  struct Case {
    const char* name;
    CImageProcess_Parameter_Scale block;
    Bytes line, want;
  } cases[] = {
      // 100 to 300: pixel i from 100 i / 300, so 0, 1, 2 from 0 and 3 from 1.
      {"gray 100 to 300", Scale(100, 1, 300, 1), {}, {}},
      // 4 to 8: i / 2 (the family's rounding would give 0 1 1 2 2 3 3 3).
      {"gray 4 to 8", Scale(4, 1, 8, 1), {10, 20, 30, 40}, {10, 10, 20, 20, 30, 30, 40, 40}},
      // 5 to 2: 0 and 5 / 2 = 2 (the family's gives 0 and 3).
      {"gray 5 to 2", Scale(5, 1, 2, 1), {10, 20, 30, 40, 50}, {10, 30}},
      {"colour 2 to 4", Scale(2, 1, 4, 1, true), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}},
      // 1 bit, 16 to 8: bit k is source bit 2k, most significant first.
      {"1-bit 16 to 8", Scale(16, 1, 8, 1, false, true), {0xB2, 0x6C}, {0xD6}},
      // 1 bit, 8 to 16: source bits 0 0 1 1 ... 7 7 of 1011 0010.
      {"1-bit 8 to 16", Scale(8, 1, 16, 1, false, true), {0xB2}, {0xCF, 0x0C}},
  };
  Bytes hundred(100);
  for (uint32_t i = 0; i < 100; ++i) hundred[i] = static_cast<uint8_t>(i);
  // The first case's line and result are too long for the table and are filled in here. 100 i /
  // 300 is i / 3, so the last pixel, 299, comes from source pixel 99.
  cases[0].line = hundred;
  for (uint32_t i = 0; i < 300; ++i) cases[0].want.push_back(static_cast<uint8_t>(i / 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every kernel set has to give the same bytes. The set is chosen before the stage is built, so
    // it covers both Init and the run.
    for (StageKernelSet set : {kStageKernelsReference, kStageKernelsSse2, kStageKernelsAvx2}) {
      ScopedStageKernels kernels(set);
      JobStage stage(kStageNearestScale, &c.block);
      ASSERT_TRUE(stage.initialized());
      EXPECT_EQ(stage.Page(c.line, {1}, static_cast<uint32_t>(c.line.size())), c.want);
    }
  }
}

TEST(JobNearestScale, GivesExactlyTheRequestedLinesOverAnySplit) {
  // A fixed seed repeats the same generator sequence on each run, so a failing split can be
  // reproduced.
  std::mt19937 random(66);
  struct Split {
    const char* name;
    std::vector<uint32_t> blocks;
  } splits[] = {
      {"one block", {300}},
      {"line by line", std::vector<uint32_t>(300, 1)},
      {"random blocks", RandomSplit(300, 40, &random)},
  };
  CImageProcess_Parameter_Scale block = Scale(8, 300, 8, 600);
  const Bytes page = NumberedLines(300, 8);
  for (const Split& s : splits) {
    SCOPED_TRACE(s.name);
    JobStage stage(kStageNearestScale, &block);
    Bytes out = stage.Page(page, s.blocks, 8);
    // The total has to be exact even when lines arrive one at a time, so the stage must carry its
    // line position from block to block.
    ASSERT_EQ(out.size(), 600u * 8);
    // Stretching by two repeats every line once, whatever the blocks.
    for (uint32_t y = 0; y < 600; ++y) ASSERT_EQ(out[size_t{y} * 8], static_cast<uint8_t>(y / 2)) << y;
  }
}

TEST(JobNearestScale, StretchingCopiesRepeatedLinesAndShrinkingRoundsHalvesUp) {
  // One gray pixel a line makes each output byte the number of the source line it was taken from.
  CImageProcess_Parameter_Scale up = Scale(1, 2, 1, 6), down = Scale(1, 3, 1, 2), seven = Scale(1, 7, 1, 6);
  JobStage stretch(kStageNearestScale, &up), shrink(kStageNearestScale, &down),
      nearly(kStageNearestScale, &seven);
  EXPECT_EQ(stretch.Page(NumberedLines(2, 1), {2}, 1), (Bytes{0, 0, 0, 1, 1, 1}));
  // round(1 x 3 / 2) = round(1.5) = 2.
  EXPECT_EQ(shrink.Page(NumberedLines(3, 1), {3}, 1), (Bytes{0, 2}));
  // round(k x 7 / 6): 0, 1.17, 2.33, 3.5, 4.67, 5.83 give 0 1 2 4 5 6.
  EXPECT_EQ(nearly.Page(NumberedLines(7, 1), {7}, 1), (Bytes{0, 1, 2, 4, 5, 6}));
}

TEST(JobNearestScale, AStretchedLineIsACopyOfTheLineBefore) {
  CImageProcess_Parameter_Scale up = Scale(16, 2, 16, 5);
  JobStage stage(kStageNearestScale, &up);
  const Bytes page = PatternPage(2, 16, 5);
  Bytes out = stage.Page(page, {2}, 16);
  ASSERT_EQ(out.size(), 5u * 16);
  // Lines 2 x 0 / 5 .. 2 x 4 / 5 = 0 0 0 1 1.
  const uint32_t source[5] = {0, 0, 0, 1, 1};
  // Compares all 16 bytes of each line, where the split test looks at the first byte alone.
  for (uint32_t y = 0; y < 5; ++y)
    EXPECT_TRUE(std::equal(out.begin() + y * 16, out.begin() + y * 16 + 16, page.begin() + source[y] * 16))
        << y;
}

TEST(JobNearestScale, ABlockThatAddsNoOutputLineGivesNothing) {
  // 300 to 100 lines: one line makes a total of 1 x 100 / 300 = 0, which stays 0 (the family's
  // scaler would give one line); the third line brings the first.
  CImageProcess_Parameter_Scale down = Scale(4, 300, 4, 100);
  JobStage stage(kStageNearestScale, &down);
  // Receives the bytes given out for each block. Two lines make 2 x 100 / 300 = 0 and three make
  // 1, so only the third block yields a line of 4 bytes.
  std::vector<uint32_t> sizes;
  stage.Page(NumberedLines(3, 4), {1, 1, 1}, 4, &sizes);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{0, 0, 4}));
  StageUnderTest family(kStageNearestScale, &down);
  std::vector<uint32_t> familySizes;
  family.Page(NumberedLines(3, 4), {1, 1, 1}, 4, &familySizes);
  // The family's line comes with the first block and the next two add nothing, so both scalers
  // stand at one line after three.
  EXPECT_EQ(familySizes, (std::vector<uint32_t>{4, 0, 0}));
}

TEST(JobNearestScale, OneBitLinesClearEachOutputByteBeforeItsBits) {
  CImageProcess_Parameter_Scale same = Scale(16, 1, 16, 1, false, true);
  JobStage stage(kStageNearestScale, &same);
  EXPECT_EQ(stage.Block(Bytes{0xFF, 0xFF}), (Bytes{0xFF, 0xFF}));
  // This follows an all-ones line through the same stage. If bits were merely set into what the
  // output buffer held before, the ones would show up here.
  EXPECT_EQ(stage.Block(Bytes{0x00, 0x81}), (Bytes{0x00, 0x81}));
}

TEST(JobNearestScale, ByRateShrinkingStaysInsideTheBlock) {
  // Unknown length: 3 output lines of every 4 input lines, picked by the rate.
  CImageProcess_Parameter_Scale rate = Scale(2, 0, 2, 0);
  rate.blYByRate = 1;
  rate.dwYRateFraction[0] = 3;
  rate.dwYRateFraction[1] = 4;
  JobStage stage(kStageNearestScale, &rate);
  // round(k x 4 / 3): 0, 1.33, 2.67 give 0 1 3.
  EXPECT_EQ(stage.Page(NumberedLines(4, 2), {4}, 2), (Bytes{0, 0, 1, 1, 3, 3}));
}

// ---- Codes ----

struct Pipelines {
  const char* name;
  const CImageProcess_StageKind* table;
  const CImageProcess_FailureCodes* codes;
  // Codes are kept signed for the job's negative values and compared with the pipeline's status
  // through a cast. `noTable` is separate because the family reports a shortage for tables
  // differently from other shortages.
  int32_t unknown, noMemory, noTable;
  uint32_t unknownLong, noMemoryLong, noTableLong;
};

std::vector<Pipelines> BothPipelines() {
  // The job puts the same number in both status fields. The family has a short code and a long
  // one, and its table shortage leaves the long one at 0.
  return {{"job", JobStageTable(), &CImageProcess_JobCodes, -2005, -2006, -2006, static_cast<uint32_t>(-2005),
           static_cast<uint32_t>(-2006), static_cast<uint32_t>(-2006)},
          {"family", CImageProcess_FunctionTable, &CImageProcess_FamilyCodes, 151, 152, 123, 2005, 2006, 0}};
}

TEST(JobImageProcessCodes, AnUnknownIdRefusesTheListBeforeAnyInit) {
  CImageProcess_Parameter_Scale scale = Scale(8, 1, 8, 1);
  // The valid stage comes first on purpose: if ids were looked up one by one during setup, its
  // Init would already have run by the time 0x24 was refused.
  CImageProcess_InitializeParameter list[] = {{kStageNearestScale, &scale}, {0x24, &scale}};
  for (const Pipelines& p : BothPipelines()) {
    SCOPED_TRACE(p.name);
    CImageProcess pipeline(p.table, *p.codes);
    EXPECT_FALSE(pipeline.Initialize(2, list));
    EXPECT_EQ(static_cast<int32_t>(pipeline.dwStatus), p.unknown);
    EXPECT_EQ(pipeline.dwStatusLong, p.unknownLong);
    EXPECT_EQ(pipeline.pStageInformation[0].pPrivate, nullptr) << "the scaler's Init ran";
  }
}

// Runs `make` with the n-th engine allocation of at least `minimum` bytes failing, for n = 0, 1,
// ... until a run passes; every failing run must report `status`, `statusLong`.
template <typename Make>
void EachAllocationFails(const char* what, size_t minimum, int32_t status, uint32_t statusLong, Make make) {
  for (uint32_t succeed = 0;; ++succeed) {
    SCOPED_TRACE(testing::Message() << what << ", allocation " << succeed);
    // Stays in force until the end of the pass, so it covers Process and the delete as well as
    // `make`.
    ScopedEngineAllocFailure fail(succeed, minimum);
    CImageProcess* pipeline = make();
    // A pass without a failure means `succeed` has gone beyond the last matching allocation, which
    // ends the loop.
    const bool failed = fail.failures() > 0;
    if (failed) {
      EXPECT_EQ(static_cast<int32_t>(pipeline->dwStatus), status);
      EXPECT_EQ(pipeline->dwStatusLong, statusLong);
      uint8_t block[64] = {};
      uint8_t* out = block;
      // `out` and `size` start with values that are not the expected ones, so the checks prove
      // that a refused Process clears them itself.
      uint32_t size = 7;
      EXPECT_FALSE(pipeline->Process(block, sizeof block, &out, &size));
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0u);
    }
    delete pipeline;
    if (!failed) break;
    // Bounds the loop should failures never stop. The pipeline is already deleted, so returning
    // from here leaks nothing.
    ASSERT_LT(succeed, 20u);
  }
}

TEST(JobImageProcessCodes, MemoryShortagesInInitTablesAndBuffers) {
  CImageProcess_Parameter_Scale scale = Scale(64, 1, 32, 1);
  CImageProcess_Parameter_YCCToC24 ycc = {};
  ycc.dwPixel = 16;
  ycc.fYCCRPart = 0.299;
  ycc.fYCCGPart = 0.587;
  ycc.fYCCBPart = 0.114;
  for (const Pipelines& p : BothPipelines()) {
    SCOPED_TRACE(p.name);
    CImageProcess_InitializeParameter scaler = {kStageNearestScale, &scale};
    // A minimum of 0 makes allocations of every size count, so each one made during setup gets its
    // turn to fail.
    EachAllocationFails("Init of the nearest scaler", 0, p.noMemory, p.noMemoryLong, [&] {
      auto* pipeline = new CImageProcess(p.table, *p.codes);
      pipeline->Initialize(1, &scaler);
      return pipeline;
    });
    // The YCC kind's tables are its only allocation of that size.
    CImageProcess_InitializeParameter decode = {kStageKetunYCC422ToC24, &ycc};
    // The size limit lets smaller allocations through, so that the failure falls on the tables.
    // This matters for the family, which answers 123 here and 152 elsewhere.
    EachAllocationFails("tables of the YCC kind", sizeof(CImageProcess_YCCPrivate), p.noTable, p.noTableLong,
                        [&] {
                          auto* pipeline = new CImageProcess(p.table, *p.codes);
                          pipeline->Initialize(1, &decode);
                          return pipeline;
                        });
    // Set up first, then the stage's output buffer cannot be had.
    auto* running = new CImageProcess(p.table, *p.codes);
    // Setup has to succeed before the failure is armed, otherwise Process would be refused for the
    // Init error and the buffer path would not be reached.
    ASSERT_TRUE(running->Initialize(1, &scaler));
    {
      ScopedEngineAllocFailure fail(0);
      uint8_t block[64] = {};
      uint8_t* out = block;
      uint32_t size = 7;
      EXPECT_FALSE(running->Process(block, sizeof block, &out, &size));
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(static_cast<int32_t>(running->dwStatus), p.noMemory);
      // The code must appear in the failing stage's own record as well as in the pipeline's
      // status.
      EXPECT_EQ(JobStageStatus(running->pStageInformation[0]), p.noMemory);
    }
    delete running;
  }
}

}  // namespace
