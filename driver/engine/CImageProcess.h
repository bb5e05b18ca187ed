// The line-image pipeline: an ordered list of stages, each an instance of one stage kind of a
// function table, run one after the other on every block of image lines.
#pragma once

#include <cstdint>

#include "CImageProcessTypes.h"

struct CImageProcess_FailureCodes;

// One stage of a pipeline. The stage operations read and write only this record.
struct CImageProcess_StageInformation {
  void* pParameter;                          // this stage's copy of its parameter block
  void* pPrivate;                            // the kind's private record, allocated by Init (or null)
  uint32_t dwInputSize;                      // bytes in the current input block
  uint8_t* pInput;                           // the current input block (not owned)
  uint32_t dwBufferSize;                     // size of the output allocation
  uint32_t dwOutputSize;                     // bytes produced by the last Do
  uint8_t* pOutput;                          // first 16-byte aligned address inside pBuffer
  uint8_t* pBuffer;                          // the output allocation, reused from block to block
  uint32_t dwStatus;                         // short status of the stage's failure, 0 while none
  uint32_t dwStatusLong;                     // long status of that failure
  const CImageProcess_FailureCodes* pCodes;  // the status pairs of the owning pipeline
};

typedef void (*CImageProcess_StageOperation)(CImageProcess_StageInformation* stage);

// One stage kind: its id, the size of its parameter block and its operations. A row without an
// Init or a Do stands for a kind this build does not carry: its id is refused like an unknown one.
struct CImageProcess_StageKind {
  uint32_t dwStageID;
  uint32_t dwParameterSize;
  CImageProcess_StageOperation Init;
  CImageProcess_StageOperation Reset;
  CImageProcess_StageOperation Do;
  CImageProcess_StageOperation Terminate;  // null for kinds that keep nothing beyond pPrivate
};

// The two status pairs a pipeline reports: an unknown stage id or a bad parameter block, and a
// shortage of memory.
struct CImageProcess_FailureCodes {
  uint32_t dwBadParameter;
  uint32_t dwBadParameterLong;
  uint32_t dwNoMemory;
  uint32_t dwNoMemoryLong;
};

// The model-family driver's table (rows in stage order, ended by the id kStageTableEnd) and codes
// (151/2005 and 152/2006).
extern const CImageProcess_StageKind CImageProcess_FunctionTable[];
extern const CImageProcess_FailureCodes CImageProcess_FamilyCodes;

class CImageProcess {
 public:
  // A pipeline over the model-family table and codes.
  CImageProcess();
  // A pipeline over another table and other codes (the job driver adds a kind and has its codes).
  CImageProcess(const CImageProcess_StageKind* table, const CImageProcess_FailureCodes& codes);
  ~CImageProcess();
  CImageProcess(const CImageProcess&) = delete;
  CImageProcess& operator=(const CImageProcess&) = delete;

  // Builds the stages from `count` requests; the parameter blocks are copied.
  bool Initialize(uint32_t count, const CImageProcess_InitializeParameter* list);
  // Runs every stage on the block; the result stays valid until the next Process.
  bool Process(uint8_t* data, uint32_t size, uint8_t** out, uint32_t* outSize);
  bool Reset();
  bool GetStageResult(uint32_t index, uint32_t* size, uint8_t** data);

  // Makes the stage's output buffer hold at least `size` bytes (with 32 bytes of slack and a
  // 16-byte aligned start); never shrinks it. Sets the no-memory status and returns false when it
  // cannot.
  static bool ResizeStageBuffer(CImageProcess_StageInformation* stage, uint32_t size);

  // Writes the requests of a stage list to the driver log.
  static void DumpImageProcessVariables(uint32_t level, uint32_t count,
                                        const CImageProcess_InitializeParameter* list);

  // The format, gamma and layout kinds.
  static void InitC24ToC48(CImageProcess_StageInformation* stage);
  static void ResetC24ToC48(CImageProcess_StageInformation* stage);
  static void DoC24ToC48(CImageProcess_StageInformation* stage);
  // The Init of C24ToG16 and C24ToG8.
  static void InitColorToGray(CImageProcess_StageInformation* stage);
  static void ResetC24ToG16(CImageProcess_StageInformation* stage);
  static void DoC24ToG16(CImageProcess_StageInformation* stage);
  static void ResetC24ToG8(CImageProcess_StageInformation* stage);
  static void DoC24ToG8(CImageProcess_StageInformation* stage);
  static void InitG8ToG16(CImageProcess_StageInformation* stage);
  static void ResetG8ToG16(CImageProcess_StageInformation* stage);
  static void DoG8ToG16(CImageProcess_StageInformation* stage);
  static void InitBackgroundColorUnpack(CImageProcess_StageInformation* stage);
  static void ResetBackgroundColorUnpack(CImageProcess_StageInformation* stage);
  static void DoBackgroundColorUnpack(CImageProcess_StageInformation* stage);
  static void InitSWGamma(CImageProcess_StageInformation* stage);
  static void ResetSWGamma(CImageProcess_StageInformation* stage);
  static void DoSWGamma(CImageProcess_StageInformation* stage);
  static void InitHorizontalMirror(CImageProcess_StageInformation* stage);
  static void ResetHorizontalMirror(CImageProcess_StageInformation* stage);
  static void DoHorizontalMirror(CImageProcess_StageInformation* stage);
  static void InitLeftRightPadding(CImageProcess_StageInformation* stage);
  static void ResetLeftRightPadding(CImageProcess_StageInformation* stage);
  static void DoLeftRightPadding(CImageProcess_StageInformation* stage);
  static void InitNoProcessing(CImageProcess_StageInformation* stage);
  static void ResetNoProcessing(CImageProcess_StageInformation* stage);
  static void DoNoProcessing(CImageProcess_StageInformation* stage);

  uint32_t dwStageCount = 0;
  CImageProcess_StageInformation* pStageInformation = nullptr;
  uint8_t* pParameterBuffer = nullptr;
  uint32_t* pStageKind = nullptr;  // row index into the table, per stage
  uint32_t dwStatus = 0;
  uint32_t dwStatusLong = 0;

 private:
  void Release();
  bool Fail(uint32_t status, uint32_t statusLong);
  bool FailFromStage(const CImageProcess_StageInformation& stage);
  bool FindRows(uint32_t count, const CImageProcess_InitializeParameter* list, uint32_t* parameterBytes);

  const CImageProcess_StageKind* pTable;
  const CImageProcess_FailureCodes* pCodes;
  uint32_t dwInitializedCount = 0;  // stages whose Init ran (the failing one included)
};

// Marks the stage failed with its pipeline's bad-parameter or no-memory pair.
void SetStageBadParameter(CImageProcess_StageInformation* stage);
void SetStageNoMemory(CImageProcess_StageInformation* stage);

// The private record of C24ToG8 and C24ToG16, built by InitColorToGray.
struct CImageProcess_ColorToGrayPrivate {
  uint8_t bMode;           // 1 weighted sum, 0 one channel
  uint8_t bChannelOffset;  // ColorFilter - 1: 0 red, 1 green, 2 blue
  uint32_t dwDivisor;      // 10000
  int32_t iWeightR;        // coefficients times 10000, truncated toward zero
  int32_t iWeightG;
  int32_t iWeightB;
};
