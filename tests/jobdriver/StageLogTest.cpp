// The job driver's stage-list log: its names (Modify Width among them), its seven scale lines, and
// the model-family's log of the same lists beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverLog.h"
#include "jobdriver/JobImageProcess.h"

namespace {

using Lines = std::vector<std::string>;

// Logs one dump through the job driver's free function. The log is opened inside the helper, so
// each call returns the messages of its own dump and nothing from an earlier one.
Lines JobLog(uint32_t count, const CImageProcess_InitializeParameter* list) {
  ScopedDriverLog log(1);
  DumpImageProcessVariables(1, count, list);
  return log.VerbatimMessages();
}

// The same capture around the static member of CImageProcess, so both dumps can be given one list
// and compared line by line.
Lines FamilyLog(uint32_t count, const CImageProcess_InitializeParameter* list) {
  ScopedDriverLog log(1);
  CImageProcess::DumpImageProcessVariables(1, count, list);
  return log.VerbatimMessages();
}

// Must stay in step with the scale block {10, 20, 30, 40, {2, 3}, 1, 1, 0} that the tests build.
// The fraction takes two values for one line, and blLineart has no line here.
const Lines kScaleLines = {" -> dwSrcWidth : 10",   " -> dwSrcLength : 20",      " -> dwDestWidth : 30",
                           " -> dwDestLength : 40", " -> dwYRateFraction : 2/3", " -> blColor : 1",
                           " -> blYByRate : 0"};

TEST(JobStageLog, OneListLineByLine) {
  CImageProcess_Parameter_Scale scale = {10, 20, 30, 40, {2, 3}, 1, 1, 0};
  CImageProcess_Parameter_ModifyWidth width = {2550, 2560, 255};
  CImageProcess_Parameter_CutImage cut = {1, 0, 322, 2, 3, 4};
  CImageProcess_Parameter_SWGamma gamma = {3, 2480, {}};
  CImageProcess_Parameter_Pixel pixel = {5};
  // Each case is a list of one stage, hence the number 0 in every heading. Id 0x24 is 36, one past
  // the last table id: its heading shows "?" and its parameter block adds no line.
  struct Case {
    const char* name;
    CImageProcess_InitializeParameter stage;
    Lines lines;
  } cases[] = {
      {"Nearest Scale: seven lines", {kStageNearestScale, &scale}, {"ImageProcess Stage 0 : Nearest Scale"}},
      {"Bilinear Scale: seven lines",
       {kStageBiLinearScale, &scale},
       {"ImageProcess Stage 0 : Bilinear Scale"}},
      {"an unknown id", {0x24, &pixel}, {"ImageProcess Stage 0 : ?"}},
      {"Software gamma: its name only", {kStageSWGamma, &gamma}, {"ImageProcess Stage 0 : Software gamma"}},
      {"Modify Width",
       {kStageModifyWidth, &width},
       {"ImageProcess Stage 0 : Modify Width", " -> dwSrcBytesPerLine : 2550", " -> dwDstBytesPerLine : 2560",
        " -> bPaddingValue : 255"}},
      {"Cut Image: the pixels at offset 4 first",
       {kStageCutImage, &cut},
       {"ImageProcess Stage 0 : Cut Image", " -> Pixel : 322", " -> blColor : 1", " -> blDelayCutTop : 0",
        " -> dwCutLeft : 2", " -> dwCutRight : 3", " -> dwCutTop : 4"}},
      {"No Processing",
       {kStageNoProcessing, &pixel},
       {"ImageProcess Stage 0 : No Processing", " -> Pixel : 5"}},
  };
  // The two scale cases hold only their heading until here; both get the same seven lines before
  // the loop compares them.
  cases[0].lines.insert(cases[0].lines.end(), kScaleLines.begin(), kScaleLines.end());
  cases[1].lines.insert(cases[1].lines.end(), kScaleLines.begin(), kScaleLines.end());
  for (const Case& c : cases) EXPECT_EQ(JobLog(1, &c.stage), c.lines) << c.name;
  // The count decides: with 0 nothing is logged, even though the list pointer is valid.
  EXPECT_TRUE(JobLog(0, &cases[0].stage).empty());
}

TEST(JobStageLog, NamesEveryIdOfTheTable) {
  for (uint32_t id = 1; id <= 35; ++id) {
    // Left out of the comparison below because the family's log shows "?" for this stage.
    if (id == kStageModifyWidth) {
      EXPECT_STREQ(GetJobImageProcessStageName(id), "Modify Width");
      continue;
    }
    // Needed before the comparison, since EXPECT_STREQ also accepts two null pointers and would
    // pass an id that both tables lack.
    ASSERT_NE(GetJobImageProcessStageName(id), nullptr) << id;
    EXPECT_STREQ(GetJobImageProcessStageName(id), GetImageProcessStageName(id)) << id;
  }
  EXPECT_STREQ(GetJobImageProcessStageName(kStageNoProcessing), "No Processing");
  // 0 and 36 are the ids just outside the range 1 to 35.
  for (uint32_t id : {0u, 36u, 0xFFFFu}) EXPECT_EQ(GetJobImageProcessStageName(id), nullptr) << id;
}

TEST(JobStageLog, DiffersFromTheFamilysLogOnlyInScaleLinesAndModifyWidth) {
  CImageProcess_Parameter_Scale scale = {10, 20, 30, 40, {2, 3}, 1, 1, 0};
  CImageProcess_Parameter_ModifyWidth width = {2550, 2560, 255};
  CImageProcess_Parameter_ColorToGray gray = {2550, 0.212671, 0.71516, 0.072169, 1};
  // Modify Width must come last, as the edits below rely on its line being the final one.
  CImageProcess_InitializeParameter list[] = {
      {kStageC24ToG8, &gray}, {kStageNearestScale, &scale}, {kStageModifyWidth, &width}};
  Lines job = JobLog(3, list), family = FamilyLog(3, list);
  // Heading plus 5 gray lines, heading plus 8 scale lines, and one bare heading: 16. It is an
  // ASSERT because fixed indexes follow.
  ASSERT_EQ(family.size(), 1u + 5 + 1 + 8 + 1);
  // The gray stage fills indexes 0 to 5 and the scale heading is 6, so 12 is the sixth scale line.
  EXPECT_EQ(family[6 + 6], " -> blLineart : 1");
  EXPECT_EQ(family.back(), "ImageProcess Stage 2 : ?");
  // The job's log is derived from the family's: 16 lines, less blLineart and the "?" heading, plus
  // four for Modify Width, give 18.
  Lines expected = family;
  expected.erase(expected.begin() + 6 + 6);
  expected.pop_back();
  expected.insert(expected.end(), {"ImageProcess Stage 2 : Modify Width", " -> dwSrcBytesPerLine : 2550",
                                   " -> dwDstBytesPerLine : 2560", " -> bPaddingValue : 255"});
  EXPECT_EQ(job, expected);
}

}  // namespace
