// The line-image pipeline framework: the model-family stage table, building the stage list,
// running it block by block, and the stages' output buffers.
#include "CImageProcess.h"

#include <cstring>

#include "CImageProcessKinds.h"
#include "EngineMemory.h"

// The stage kinds in table order. A row without operations would stand for a kind this build does
// not carry; its id would be refused.
const CImageProcess_StageKind CImageProcess_FunctionTable[] = {
    {kStageC24ToC48, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitC24ToC48,
     CImageProcess::ResetC24ToC48, CImageProcess::DoC24ToC48, nullptr},
    {kStageC24ToG16, sizeof(CImageProcess_Parameter_ColorToGray), CImageProcess::InitColorToGray,
     CImageProcess::ResetC24ToG16, CImageProcess::DoC24ToG16, nullptr},
    {kStageC24ToG8, sizeof(CImageProcess_Parameter_ColorToGray), CImageProcess::InitColorToGray,
     CImageProcess::ResetC24ToG8, CImageProcess::DoC24ToG8, nullptr},
    {kStageG8ToG16, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitG8ToG16,
     CImageProcess::ResetG8ToG16, CImageProcess::DoG8ToG16, nullptr},
    {kStageG8ToLineart, sizeof(CImageProcess_Parameter_Lineart), CImageProcess::InitG8ToLineart,
     CImageProcess::ResetG8ToLineart, CImageProcess::DoG8ToLineart, nullptr},
    {kStageG8ToHalftone, sizeof(CImageProcess_Parameter_Halftone), CImageProcess::InitG8ToHalftone,
     CImageProcess::ResetG8ToHalftone, CImageProcess::DoG8ToHalftone, nullptr},
    {kStageG8ToErrorDiffusion, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitG8ToErrorDiffusion,
     CImageProcess::ResetG8ToErrorDiffusion, CImageProcess::DoG8ToErrorDiffusion,
     CImageProcess::TerminateG8ToErrorDiffusion},
    {kStageR2YCCToC24, sizeof(CImageProcess_Parameter_YCCToC24), CImageProcess::InitR2YCCToC24,
     CImageProcess::ResetR2YCCToC24, CImageProcess::DoR2YCCToC24, nullptr},
    {kStageC24ToR2YCC, sizeof(CImageProcess_Parameter_C24ToR2YCC), CImageProcess::InitC24ToR2YCC,
     CImageProcess::ResetC24ToR2YCC, CImageProcess::DoC24ToR2YCC, nullptr},
    {kStageKatorColorPack, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitKatorColorPack,
     CImageProcess::ResetKatorColorPack, CImageProcess::DoKatorColorPack, nullptr},
    {kStageBiLinearScale, sizeof(CImageProcess_Parameter_Scale), CImageProcess::InitBiLinearScale,
     CImageProcess::ResetBiLinearScale, CImageProcess::DoBiLinearScale,
     CImageProcess::TerminateBiLinearScale},
    {kStageNearestScale, sizeof(CImageProcess_Parameter_Scale), CImageProcess::InitNearestScale,
     CImageProcess::ResetNearestScale, CImageProcess::DoNearestScale, CImageProcess::TerminateNearestScale},
    {kStageHighQualityScaleUp, sizeof(CImageProcess_Parameter_Scale), CImageProcess::InitHighQualityScaleUp,
     CImageProcess::ResetHighQualityScaleUp, CImageProcess::DoHighQualityScaleUp, nullptr},
    {kStageCutImage, sizeof(CImageProcess_Parameter_CutImage), CImageProcess::InitCutImage,
     CImageProcess::ResetCutImage, CImageProcess::DoCutImage, CImageProcess::TerminateCutImage},
    {kStageLineDifference, sizeof(CImageProcess_Parameter_LineDifference), CImageProcess::InitLineDifference,
     CImageProcess::ResetLineDifference, CImageProcess::DoLineDifference,
     CImageProcess::TerminateLineDifference},
    {kStageBackgroundColorUnpack, sizeof(CImageProcess_Parameter_Pixel),
     CImageProcess::InitBackgroundColorUnpack, CImageProcess::ResetBackgroundColorUnpack,
     CImageProcess::DoBackgroundColorUnpack, nullptr},
    {kStageSWGamma, sizeof(CImageProcess_Parameter_SWGamma), CImageProcess::InitSWGamma,
     CImageProcess::ResetSWGamma, CImageProcess::DoSWGamma, nullptr},
    {kStageKetunYCC422ToC24, sizeof(CImageProcess_Parameter_YCCToC24), CImageProcess::InitKetunYCC422ToC24,
     CImageProcess::ResetKetunYCC422ToC24, CImageProcess::DoKetunYCC422ToC24, nullptr},
    {kStageKetunYCC422ToTrueGray, sizeof(CImageProcess_Parameter_KetunYCC422ToTrueGray),
     CImageProcess::InitKetunYCC422ToTrueGray, CImageProcess::ResetKetunYCC422ToTrueGray,
     CImageProcess::DoKetunYCC422ToTrueGray, nullptr},
    {kStageKetunCisPack, sizeof(CImageProcess_Parameter_KetunCisPack), CImageProcess::InitKetunCisPack,
     CImageProcess::ResetKetunCisPack, CImageProcess::DoKetunCisPack, nullptr},
    {kStageRinixRgbCisPack, sizeof(CImageProcess_Parameter_RinixRgbCisPack),
     CImageProcess::InitRinixRgbCisPack, CImageProcess::ResetRinixRgbCisPack,
     CImageProcess::DoRinixRgbCisPack, nullptr},
    {kStageHorizontalMirror, sizeof(CImageProcess_Parameter_HorizontalMirror),
     CImageProcess::InitHorizontalMirror, CImageProcess::ResetHorizontalMirror,
     CImageProcess::DoHorizontalMirror, nullptr},
    {kStageLeftRightPadding, sizeof(CImageProcess_Parameter_LeftRightPadding),
     CImageProcess::InitLeftRightPadding, CImageProcess::ResetLeftRightPadding,
     CImageProcess::DoLeftRightPadding, nullptr},
    {kStageNoProcessing, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitNoProcessing,
     CImageProcess::ResetNoProcessing, CImageProcess::DoNoProcessing, nullptr},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

// The trailing 0 leaves blNoTableIsNoMemory clear, so in this family a failed table allocation is
// reported as 123/0 and not as 152/2006.
const CImageProcess_FailureCodes CImageProcess_FamilyCodes = {151, 2005, 152, 2006, 0};

namespace {

// Initialize sets pCodes before a stage's Init runs; the family codes cover a stage record whose
// pCodes is still null.
const CImageProcess_FailureCodes& CodesOf(const CImageProcess_StageInformation* stage) {
  return stage->pCodes ? *stage->pCodes : CImageProcess_FamilyCodes;
}

}  // namespace

// Only records the failure. The pipeline notices it by testing dwStatus after the operation
// returns, so the short code of a pair must be nonzero to count as a failure.
void SetStageBadParameter(CImageProcess_StageInformation* stage) {
  stage->dwStatus = CodesOf(stage).dwBadParameter;
  stage->dwStatusLong = CodesOf(stage).dwBadParameterLong;
}

void SetStageNoMemory(CImageProcess_StageInformation* stage) {
  stage->dwStatus = CodesOf(stage).dwNoMemory;
  stage->dwStatusLong = CodesOf(stage).dwNoMemoryLong;
}

// The choice is made per pipeline: with the flag set this ends in the same pair as
// SetStageNoMemory, otherwise in a fixed pair that does not come from the codes record.
void SetStageNoTable(CImageProcess_StageInformation* stage) {
  if (CodesOf(stage).blNoTableIsNoMemory) return SetStageNoMemory(stage);
  stage->dwStatus = 123;
  stage->dwStatusLong = 0;
}

// Leaves the stage's status alone on failure, so the caller has to pick the status to report. On
// success the record belongs to the stage, and Release frees it after the kind's Terminate.
bool AllocStagePrivate(CImageProcess_StageInformation* stage, uint64_t bytes) {
  // A 64-bit request can exceed size_t on a 32-bit build; it is refused here, since the cast would
  // otherwise cut it to a smaller size.
  void* record = bytes <= SIZE_MAX ? AllocEngineMemory(static_cast<size_t>(bytes)) : nullptr;
  if (!record) return false;
  // Zeroing makes the counters and pointers in a new record start at 0 and null until Init fills
  // them.
  memset(record, 0, static_cast<size_t>(bytes));
  stage->pPrivate = record;
  return true;
}

CImageProcess::CImageProcess() : pTable(CImageProcess_FunctionTable), pCodes(&CImageProcess_FamilyCodes) {}

// Only the addresses are kept, so the table and the codes must outlive the pipeline. The table
// must end with a kStageTableEnd row, because the row search has no other bound.
CImageProcess::CImageProcess(const CImageProcess_StageKind* table, const CImageProcess_FailureCodes& codes)
    : pTable(table), pCodes(&codes) {}

CImageProcess::~CImageProcess() { Release(); }

// Frees what the stages that were set up own, then the object's arrays.
void CImageProcess::Release() {
  // Counts initialized stages and not dwStageCount: after a failed Initialize the later entries of
  // pStageKind may never have been written, and their rows must not be looked up.
  for (uint32_t i = 0; i < dwInitializedCount; ++i) {
    CImageProcess_StageInformation& stage = pStageInformation[i];
    const CImageProcess_StageKind& row = pTable[pStageKind[i]];
    // Terminate has to come before pPrivate is freed, since the extra allocations it releases are
    // reached through that record.
    if (row.Terminate) row.Terminate(&stage);
    FreeEngineMemory(stage.pPrivate);
    FreeEngineMemory(stage.pBuffer);
  }
  FreeEngineMemory(pStageInformation);
  FreeEngineMemory(pParameterBuffer);
  FreeEngineMemory(pStageKind);
  pStageInformation = nullptr;
  pParameterBuffer = nullptr;
  pStageKind = nullptr;
  // With the pointers null and both counts 0, a second Release finds no stage to tear down. The
  // status is left as it was, so a failure can be recorded before or after this call.
  dwStageCount = 0;
  dwInitializedCount = 0;
}

// The result is false in every case, so callers can record a failure and return it in one
// statement.
bool CImageProcess::Fail(uint32_t status, uint32_t statusLong) {
  dwStatus = status;
  dwStatusLong = statusLong;
  return false;
}

bool CImageProcess::FailFromStage(const CImageProcess_StageInformation& stage) {
  return Fail(stage.dwStatus, stage.dwStatusLong);
}

// Finds the table row of every request and adds up their parameter sizes; an id without a row
// (or whose row has no operations) refuses the list.
bool CImageProcess::FindRows(uint32_t count, const CImageProcess_InitializeParameter* list,
                             uint32_t* parameterBytes) {
  // Summed in 64 bits so that a long list cannot wrap around before the limit check below.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t row = 0;
    while (pTable[row].dwStageID != kStageTableEnd && pTable[row].dwStageID != list[i].dwStageID) ++row;
    // Only Init and Do are required. Reset and Terminate may be null, and their callers test for
    // that.
    if (pTable[row].dwStageID == kStageTableEnd || !pTable[row].Init || !pTable[row].Do)
      return Fail(pCodes->dwBadParameter, pCodes->dwBadParameterLong);
    // Stages store a row index, so the same kind can appear several times in a list, each time
    // with its own stage record and parameter copy.
    pStageKind[i] = row;
    total += pTable[row].dwParameterSize;
  }
  if (total > UINT32_MAX) return Fail(pCodes->dwNoMemory, pCodes->dwNoMemoryLong);
  *parameterBytes = static_cast<uint32_t>(total);
  return true;
}

// Can be called again on a used object: the old stages are torn down and an earlier failure is
// cleared first. After a failure, whatever was built stays allocated until the next Initialize or
// the destructor.
bool CImageProcess::Initialize(uint32_t count, const CImageProcess_InitializeParameter* list) {
  Release();
  dwStatus = dwStatusLong = 0;
  // An empty list is a valid pipeline; Process then hands back the caller's own block and size
  // unchanged.
  if (count == 0) return true;
  // Keeps the byte count below from overflowing size_t, which would give an array too small for
  // the stages.
  if (count > SIZE_MAX / sizeof(CImageProcess_StageInformation))
    return Fail(pCodes->dwNoMemory, pCodes->dwNoMemoryLong);
  size_t stageBytes = count * sizeof(CImageProcess_StageInformation);
  pStageInformation = static_cast<CImageProcess_StageInformation*>(AllocEngineMemory(stageBytes));
  pStageKind = static_cast<uint32_t*>(AllocEngineMemory(count * sizeof(uint32_t)));
  if (!pStageInformation || !pStageKind) {
    Release();
    return Fail(pCodes->dwNoMemory, pCodes->dwNoMemoryLong);
  }
  // Every stage must start with status 0 and null buffers, because the status is tested right
  // after Init and ResizeStageBuffer compares against dwBufferSize.
  memset(pStageInformation, 0, stageBytes);
  dwStageCount = count;
  uint32_t parameterBytes = 0;
  if (!FindRows(count, list, &parameterBytes)) return false;
  pParameterBuffer = static_cast<uint8_t*>(AllocEngineMemory(parameterBytes));
  if (!pParameterBuffer) return Fail(pCodes->dwNoMemory, pCodes->dwNoMemoryLong);
  uint8_t* place = pParameterBuffer;
  // Parameter copies lie back to back in list order: with block sizes of 12, 20 and 8 bytes, the
  // stages' copies start at offsets 0, 12 and 32. A request without a block gets zeros, so Init
  // still has a full-sized block to read.
  for (uint32_t i = 0; i < count; ++i) {
    const CImageProcess_StageKind& row = pTable[pStageKind[i]];
    CImageProcess_StageInformation& stage = pStageInformation[i];
    stage.pCodes = pCodes;
    stage.pParameter = place;
    if (list[i].pParameter)
      memcpy(place, list[i].pParameter, row.dwParameterSize);
    else
      memset(place, 0, row.dwParameterSize);
    // Raised before Init runs, so that a stage whose Init fails halfway is still terminated and
    // its partial allocations are freed.
    dwInitializedCount = i + 1;
    row.Init(&stage);
    if (stage.dwStatus != 0) return FailFromStage(stage);
    place += row.dwParameterSize;
  }
  return true;
}

// The returned block is not a copy: it lies in memory of the pipeline or, with no stages, is the
// caller's input. A later Initialize or the destructor frees the stage buffers.
bool CImageProcess::Process(uint8_t* data, uint32_t size, uint8_t** out, uint32_t* outSize) {
  // A failure sticks: after one, no stage runs again until Initialize succeeds, since the stages
  // may have stopped partway through a page.
  if (dwStatus != 0) {
    *out = nullptr;
    *outSize = 0;
    return false;
  }
  uint8_t* block = data;
  uint32_t blockSize = size;
  for (uint32_t i = 0; i < dwStageCount; ++i) {
    CImageProcess_StageInformation& stage = pStageInformation[i];
    // Each stage reads the previous stage's output in place. A stage that yields 0 bytes does not
    // end the run; the following stages are called with an input size of 0.
    stage.pInput = block;
    stage.dwInputSize = blockSize;
    pTable[pStageKind[i]].Do(&stage);
    if (stage.dwStatus != 0) {
      FailFromStage(stage);
      *out = nullptr;
      *outSize = 0;
      return false;
    }
    block = stage.pOutput;
    blockSize = stage.dwOutputSize;
  }
  *out = block;
  *outSize = blockSize;
  return true;
}

// Does not clear a failure; only Initialize does. Stages are reset in list order, and the first
// one to report a status stops the loop, leaving the later ones as they were.
bool CImageProcess::Reset() {
  if (dwStatus != 0) return false;
  for (uint32_t i = 0; i < dwStageCount; ++i) {
    CImageProcess_StageInformation& stage = pStageInformation[i];
    const CImageProcess_StageKind& row = pTable[pStageKind[i]];
    if (row.Reset) row.Reset(&stage);
    if (stage.dwStatus != 0) return FailFromStage(stage);
  }
  return true;
}

// Looks at the stage's own status and not the pipeline's, so when a stage fails in Process the
// results of the stages before it can still be read.
bool CImageProcess::GetStageResult(uint32_t index, uint32_t* size, uint8_t** data) {
  if (index < dwStageCount && pStageInformation[index].dwStatus == 0) {
    *size = pStageInformation[index].dwOutputSize;
    *data = pStageInformation[index].pOutput;
    return true;
  }
  *size = 0;
  *data = nullptr;
  return false;
}

bool CImageProcess::ResizeStageBuffer(CImageProcess_StageInformation* stage, uint32_t size) {
  // Widened first, because a size close to UINT32_MAX plus 32 would wrap to a tiny capacity and
  // pass the test below.
  uint64_t capacity = static_cast<uint64_t>(size) + 32;
  // dwBufferSize includes the slack, so it is compared with the padded size. When the buffer is
  // kept, pOutput and the old bytes stay in place.
  if (stage->dwBufferSize >= capacity) return true;
  // The old contents are dropped, not carried over. The fields are cleared at once so that a
  // failed allocation leaves no dangling pointer for Release to free again.
  FreeEngineMemory(stage->pBuffer);
  stage->pBuffer = nullptr;
  stage->pOutput = nullptr;
  stage->dwBufferSize = 0;
  void* memory = capacity <= UINT32_MAX ? AllocEngineMemory(static_cast<size_t>(capacity)) : nullptr;
  if (!memory) {
    SetStageNoMemory(stage);
    return false;
  }
  stage->pBuffer = static_cast<uint8_t*>(memory);
  uintptr_t at = reinterpret_cast<uintptr_t>(memory);
  // Moves up to the next multiple of 16, at most 15 bytes. For size 100 the capacity is 132; an
  // address with remainder 8 moves by 8, leaving 124 bytes. At least 17 bytes of slack always
  // remain past the requested size.
  stage->pOutput = stage->pBuffer + ((16 - at % 16) % 16);
  stage->dwBufferSize = static_cast<uint32_t>(capacity);
  return true;
}
