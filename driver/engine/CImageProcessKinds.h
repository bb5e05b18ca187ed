// Helpers shared by the stage-kind sources: typed access to a stage's parameter block and private
// record, and the checked sizes of stage outputs.
#pragma once

#include <cstdint>

#include "CImageProcess.h"

template <typename Block>
inline const Block& ParameterOf(const CImageProcess_StageInformation* stage) {
  return *static_cast<const Block*>(stage->pParameter);
}

template <typename Record>
inline Record& PrivateOf(const CImageProcess_StageInformation* stage) {
  return *static_cast<Record*>(stage->pPrivate);
}

// Gives the stage an output buffer of `bytes` (a 64-bit count); a count that no stage buffer can
// hold is a shortage of memory.
inline bool ResizeStageOutput(CImageProcess_StageInformation* stage, uint64_t bytes) {
  if (bytes > UINT32_MAX - 32) {
    SetStageNoMemory(stage);
    return false;
  }
  return CImageProcess::ResizeStageBuffer(stage, static_cast<uint32_t>(bytes));
}

// The same for `lines` lines of `lineBytes` bytes, the product checked before it is formed.
inline bool ResizeStageLines(CImageProcess_StageInformation* stage, uint64_t lines, uint64_t lineBytes) {
  if (lineBytes != 0 && lines > (UINT32_MAX - 32) / lineBytes) {
    SetStageNoMemory(stage);
    return false;
  }
  return CImageProcess::ResizeStageBuffer(stage, static_cast<uint32_t>(lines * lineBytes));
}

// Allocates a zeroed record for the stage's pPrivate; false when memory is short.
bool AllocStagePrivate(CImageProcess_StageInformation* stage, uint64_t bytes);
