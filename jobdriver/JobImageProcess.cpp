// The job driver's stage table, codes and stage-list log over the engine's one pipeline.
#include "jobdriver/JobImageProcess.h"

#include <vector>

#include "core/dbg.h"

namespace {

// Kept signed here and cast to unsigned for the engine's code table: -2005 is stored as
// 4294965291, and JobImageProcessStatus casts it back to -2005.
constexpr int32_t kJobBadStage = -2005;
constexpr int32_t kJobNoMemory = -2006;

// Only the init and do-job functions are the job driver's own; reset and terminate are the
// engine's plain nearest-scale ones, so they must go on fitting the state that InitJobNearestScale
// sets up.
const CImageProcess_StageKind kJobNearestRow = {kStageNearestScale,
                                                sizeof(CImageProcess_Parameter_Scale),
                                                CImageProcess::InitJobNearestScale,
                                                CImageProcess::ResetNearestScale,
                                                CImageProcess::DoJobNearestScale,
                                                CImageProcess::TerminateNearestScale};
const CImageProcess_StageKind kModifyWidthRow = {kStageModifyWidth,
                                                 sizeof(CImageProcess_Parameter_ModifyWidth),
                                                 CImageProcess::InitModifyWidth,
                                                 CImageProcess::ResetModifyWidth,
                                                 CImageProcess::DoModifyWidth,
                                                 nullptr};

// Copies the engine's table up to its pass-through row with two changes. Rows A, nearest scale,
// pass-through, end become A, job nearest scale, Modify Width, pass-through, end.
std::vector<CImageProcess_StageKind> BuildJobTable() {
  std::vector<CImageProcess_StageKind> rows;
  for (const CImageProcess_StageKind* row = CImageProcess_FunctionTable;; ++row) {
    // Testing for the end row as well gets Modify Width in even when the engine's table has no
    // pass-through row. Both cases leave the loop in the same pass, so the row is added once.
    if (row->dwStageID == kStageNoProcessing || row->dwStageID == kStageTableEnd) {
      // Modify Width goes last of the converting kinds, before the pass-through row.
      rows.push_back(kModifyWidthRow);
    }
    // The nearest-scale row is replaced where it stands, which keeps the order of the other rows.
    rows.push_back(row->dwStageID == kStageNearestScale ? kJobNearestRow : *row);
    if (row->dwStageID == kStageNoProcessing) {
      // The end row is written by hand because the loop stops here and does not copy whatever
      // follows the pass-through row. Without it, a reader walking the table would run past the
      // vector.
      rows.push_back({kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr});
      break;
    }
    if (row->dwStageID == kStageTableEnd) break;
  }
  return rows;
}

int I(uint32_t v) { return static_cast<int>(v); }

// The job driver's parameter lines: its scale lines have no blLineart line, Modify Width has its
// three; every other kind writes the model-family's lines.
void JobParameterLines(uint32_t level, uint32_t stageId, const void* parameter) {
  switch (stageId) {
    case kStageBiLinearScale:
    case kStageNearestScale:
    case kStageHighQualityScaleUp:
      return LogScaleParameterLines(level, parameter, false);
    case kStageModifyWidth: {
      // The stage id alone decides how the untyped block is read, so the caller must pass a
      // ModifyWidth block with this id. Nothing here checks the pointer.
      const auto& b = *static_cast<const CImageProcess_Parameter_ModifyWidth*>(parameter);
      DbgPrintf(level, " -> dwSrcBytesPerLine : %d", I(b.dwSrcBytesPerLine));
      DbgPrintf(level, " -> dwDstBytesPerLine : %d", I(b.dwDstBytesPerLine));
      DbgPrintf(level, " -> bPaddingValue : %d", b.bPaddingValue);
      return;
    }
    default:
      return LogFamilyParameterLines(level, stageId, parameter);
  }
}

}  // namespace

const CImageProcess_StageKind* JobStageTable() {
  // Built on the first call, once even if several threads arrive together, and not changed
  // afterwards. The returned pointer therefore stays valid after the call, and callers share one
  // table that they must not free.
  static const std::vector<CImageProcess_StageKind> table = BuildJobTable();
  return table.data();
}

// Each code stands twice because the engine's record has pairs of fields, and the job driver
// reports the same value in both.
const CImageProcess_FailureCodes CImageProcess_JobCodes = {
    static_cast<uint32_t>(kJobBadStage), static_cast<uint32_t>(kJobBadStage),
    static_cast<uint32_t>(kJobNoMemory), static_cast<uint32_t>(kJobNoMemory), 1};

const char* GetJobImageProcessStageName(uint32_t stageId) {
  // Modify Width is answered here, and every other id goes on to the engine's names.
  return stageId == kStageModifyWidth ? "Modify Width" : GetImageProcessStageName(stageId);
}

const CImageProcess_LogVocabulary CImageProcess_JobLogVocabulary = {GetJobImageProcessStageName,
                                                                    JobParameterLines};

void DumpImageProcessVariables(uint32_t level, uint32_t count,
                               const CImageProcess_InitializeParameter* list) {
  // The engine walks the list; the vocabulary passed here makes it use the job driver's stage
  // names and JobParameterLines.
  CImageProcess::DumpImageProcessVariables(level, count, list, CImageProcess_JobLogVocabulary);
}
