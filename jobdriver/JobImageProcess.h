// The job driver's line-image pipeline as data of the one engine pipeline: its stage table (the
// model-family's kinds with its own nearest scaler and Modify Width), its signed codes, and its
// stage-list log.
#pragma once

#include <cstdint>

#include "engine/CImageProcess.h"

// The job driver's stage table: the model-family's rows in their order, its own NearestScale rule
// in row 0x14, and Modify Width (0x23) before the 0xFFFE row; ended by kStageTableEnd.
const CImageProcess_StageKind* JobStageTable();

// -2005 for an unknown id or a bad block, -2006 when memory runs out (the YCC and sensor kinds'
// missing tables included), the same code in both fields of each pair.
extern const CImageProcess_FailureCodes CImageProcess_JobCodes;

// The one signed status of a job pipeline or of one of its stages: 0, -2005 or -2006.
inline int32_t JobImageProcessStatus(const CImageProcess& pipeline) {
  return static_cast<int32_t>(pipeline.dwStatus);
}
inline int32_t JobStageStatus(const CImageProcess_StageInformation& stage) {
  return static_cast<int32_t>(stage.dwStatus);
}

// The job driver's stage names (ids 1 to 35 and 65534) and parameter lines.
extern const CImageProcess_LogVocabulary CImageProcess_JobLogVocabulary;
const char* GetJobImageProcessStageName(uint32_t stageId);

// Writes a stage list into the driver log at `level` in the job driver's vocabulary: a line naming
// each stage ("?" for an id without a name), then its parameter lines.
void DumpImageProcessVariables(uint32_t level, uint32_t count, const CImageProcess_InitializeParameter* list);
