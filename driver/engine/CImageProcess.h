// The line-image pipeline: an ordered list of stages, each an instance of one stage kind of a
// function table, run one after the other on every block of image lines.
#pragma once

#include <cstdint>

#include "CImageProcessTypes.h"
#include "core/ZelkHalftoneTables.h"

struct CImageProcess_FailureCodes;
struct CImageProcess_BilinearTap;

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
// shortage of memory. A driver with one signed status per stage gives the same code in both
// fields of a pair and reads the short one as signed.
struct CImageProcess_FailureCodes {
  uint32_t dwBadParameter;
  uint32_t dwBadParameterLong;
  uint32_t dwNoMemory;
  uint32_t dwNoMemoryLong;
  // Set: a YCC or sensor kind that cannot allocate its tables reports the no-memory pair; clear:
  // its own pair 123/0.
  uint8_t blNoTableIsNoMemory;
};

// What a stage-list log calls each stage id (null: no name, the stage is logged as "?") and the
// parameter lines it writes for each id.
struct CImageProcess_LogVocabulary {
  const char* (*StageName)(uint32_t stageId);
  void (*ParameterLines)(uint32_t level, uint32_t stageId, const void* parameter);
};

// The model-family driver's log vocabulary, and its parameter lines of one stage, which another
// vocabulary can fall back on.
extern const CImageProcess_LogVocabulary CImageProcess_FamilyLogVocabulary;
void LogFamilyParameterLines(uint32_t level, uint32_t stageId, const void* parameter);
// The lines of a scale block (0x13 to 0x15); `withLineart` adds the blLineart line.
void LogScaleParameterLines(uint32_t level, const void* parameter, bool withLineart);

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

  // Writes the requests of a stage list to the driver log in a driver's vocabulary (the
  // model-family's by default).
  static void DumpImageProcessVariables(uint32_t level, uint32_t count,
                                        const CImageProcess_InitializeParameter* list,
                                        const CImageProcess_LogVocabulary& vocabulary);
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
  // The job driver's Modify Width (0x23): every whole line cut or padded to a new length.
  static void InitModifyWidth(CImageProcess_StageInformation* stage);
  static void ResetModifyWidth(CImageProcess_StageInformation* stage);
  static void DoModifyWidth(CImageProcess_StageInformation* stage);
  static void InitNoProcessing(CImageProcess_StageInformation* stage);
  static void ResetNoProcessing(CImageProcess_StageInformation* stage);
  static void DoNoProcessing(CImageProcess_StageInformation* stage);

  // The lineart, halftone and error-diffusion kinds (8-bit gray in, 1-bit out).
  static void InitG8ToLineart(CImageProcess_StageInformation* stage);
  static void ResetG8ToLineart(CImageProcess_StageInformation* stage);
  static void DoG8ToLineart(CImageProcess_StageInformation* stage);
  static void InitG8ToHalftone(CImageProcess_StageInformation* stage);
  static void ResetG8ToHalftone(CImageProcess_StageInformation* stage);
  static void DoG8ToHalftone(CImageProcess_StageInformation* stage);
  static void InitG8ToErrorDiffusion(CImageProcess_StageInformation* stage);
  static void ResetG8ToErrorDiffusion(CImageProcess_StageInformation* stage);
  static void DoG8ToErrorDiffusion(CImageProcess_StageInformation* stage);
  static void TerminateG8ToErrorDiffusion(CImageProcess_StageInformation* stage);

  // The scaling, cutting and line-difference kinds.
  static void InitBiLinearScale(CImageProcess_StageInformation* stage);
  static void ResetBiLinearScale(CImageProcess_StageInformation* stage);
  static void DoBiLinearScale(CImageProcess_StageInformation* stage);
  static void TerminateBiLinearScale(CImageProcess_StageInformation* stage);
  // Fills the two taps of `outputs` outputs over `samples` source samples, the coordinate starting
  // at `start` and growing by `step`. While `*firstLine` is set the first output takes the sample
  // at its coordinate with full weight, and the flag is cleared. `*next` receives the coordinate of
  // the output after the last; the result tells whether a coordinate passed the last sample.
  static bool InitBilinearArray(CImageProcess_BilinearTap* taps, uint32_t samples, uint32_t outputs,
                                double start, double step, bool* firstLine, double* next);
  // The nearest scaler under the model-family's rule, and under the job driver's (see
  // CImageProcess_NearestRule).
  static void InitNearestScale(CImageProcess_StageInformation* stage);
  static void ResetNearestScale(CImageProcess_StageInformation* stage);
  static void DoNearestScale(CImageProcess_StageInformation* stage);
  static void TerminateNearestScale(CImageProcess_StageInformation* stage);
  static void InitJobNearestScale(CImageProcess_StageInformation* stage);
  static void DoJobNearestScale(CImageProcess_StageInformation* stage);
  static void InitHighQualityScaleUp(CImageProcess_StageInformation* stage);
  static void ResetHighQualityScaleUp(CImageProcess_StageInformation* stage);
  static void DoHighQualityScaleUp(CImageProcess_StageInformation* stage);
  static void InitCutImage(CImageProcess_StageInformation* stage);
  static void ResetCutImage(CImageProcess_StageInformation* stage);
  static void DoCutImage(CImageProcess_StageInformation* stage);
  static void TerminateCutImage(CImageProcess_StageInformation* stage);
  static void InitLineDifference(CImageProcess_StageInformation* stage);
  static void ResetLineDifference(CImageProcess_StageInformation* stage);
  static void DoLineDifference(CImageProcess_StageInformation* stage);
  static void TerminateLineDifference(CImageProcess_StageInformation* stage);

  // The YCC and sensor-packing kinds.
  // Y, Cr and Cb of one RGB pixel under the weights of red, green and blue.
  static void RGBtoYCrCb(const double weights[3], int red, int green, int blue, uint8_t* y, uint8_t* cr,
                         uint8_t* cb);
  static void InitC24ToR2YCC(CImageProcess_StageInformation* stage);
  static void ResetC24ToR2YCC(CImageProcess_StageInformation* stage);
  static void DoC24ToR2YCC(CImageProcess_StageInformation* stage);
  static void InitR2YCCToC24(CImageProcess_StageInformation* stage);
  static void ResetR2YCCToC24(CImageProcess_StageInformation* stage);
  static void DoR2YCCToC24(CImageProcess_StageInformation* stage);
  static void InitKetunYCC422ToC24(CImageProcess_StageInformation* stage);
  static void ResetKetunYCC422ToC24(CImageProcess_StageInformation* stage);
  static void DoKetunYCC422ToC24(CImageProcess_StageInformation* stage);
  static void InitKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage);
  static void ResetKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage);
  static void DoKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage);
  static void InitKatorColorPack(CImageProcess_StageInformation* stage);
  static void ResetKatorColorPack(CImageProcess_StageInformation* stage);
  static void DoKatorColorPack(CImageProcess_StageInformation* stage);
  static void InitKetunCisPack(CImageProcess_StageInformation* stage);
  static void ResetKetunCisPack(CImageProcess_StageInformation* stage);
  static void DoKetunCisPack(CImageProcess_StageInformation* stage);
  static void InitRinixRgbCisPack(CImageProcess_StageInformation* stage);
  static void ResetRinixRgbCisPack(CImageProcess_StageInformation* stage);
  static void DoRinixRgbCisPack(CImageProcess_StageInformation* stage);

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
// Marks the stage failed because its Init could not allocate its conversion or sensor tables:
// short 123, long 0, or the no-memory pair when the pipeline's codes ask for it.
void SetStageNoTable(CImageProcess_StageInformation* stage);

// The private record of C24ToG8 and C24ToG16, built by InitColorToGray.
struct CImageProcess_ColorToGrayPrivate {
  uint8_t bMode;           // 1 weighted sum, 0 one channel
  uint8_t bChannelOffset;  // ColorFilter - 1: 0 red, 1 green, 2 blue
  uint32_t dwDivisor;      // 10000
  int32_t iWeightR;        // coefficients times 10000, truncated toward zero
  int32_t iWeightG;
  int32_t iWeightB;
};

// The 16 threshold matrices of the halftone kind are CImageProcess_HalftoneTable
// (ZelkHalftoneTables.h).

// The private record of G8ToHalftone.
struct CImageProcess_HalftonePrivate {
  uint32_t dwLineCounter;  // lines since the start of the page
  uint8_t bMatrix[64];     // the matrix in use
};

// The private record of G8ToErrorDiffusion. Each row has dwPixel + 1 entries: entry 0 stands
// before the first pixel, entry x + 1 belongs to pixel x.
struct CImageProcess_ErrorDiffusionPrivate {
  uint32_t dwLineCounter;
  int16_t* pRows[2];  // one allocation; the previous and the current line's errors alternate
};

// One output of a two-tap table: two source indexes and their weights (1.0 = 0x800000).
struct CImageProcess_BilinearTap {
  int32_t iIndex[2];
  uint32_t dwWeight[2];
};

// Input and output lines counted over a page by the two page-counting scalers.
struct CImageProcess_ScaleTotals {
  uint64_t qwInputLines;
  uint64_t qwOutputLines;
};

// The private record of BiLinearScale.
struct CImageProcess_BiLinearPrivate {
  CImageProcess_ScaleTotals totals;
  uint32_t dwPixelBytes;                   // 1 or 3
  uint32_t dwInputLineBytes;               // dwSrcWidth x pixel bytes
  uint32_t dwOutputSamples;                // dwDestWidth x pixel bytes
  CImageProcess_BilinearTap* pHorizontal;  // one per output sample, built once
  CImageProcess_BilinearTap* pVertical;    // rebuilt per block
  uint32_t dwVerticalCapacity;
  uint8_t* pCarry;        // the last dwCarryLines input lines, oldest first
  uint32_t dwCarryLines;  // F
  double dPhase;          // where the next block's first output lies before its first line
  double dVerticalStep;
  bool blFirstLine;
  uint32_t* pRows;       // two horizontally interpolated rows, 16-byte aligned
  int64_t qwRowLine[2];  // the source line each row holds
  // The horizontal table in the vector kernels' form (CImageProcessScaleKernels.h).
  int32_t* pFastIndex;    // per unit: source byte of the first tap
  int16_t* pFastWeights;  // per unit: high weights of both taps, then their low weights
  uint32_t dwFastUnits;   // the leading units the vector code takes
};

// The private record of NearestScale.
struct CImageProcess_NearestPrivate {
  CImageProcess_ScaleTotals totals;
  uint32_t* pTable;  // per output sample: its source sample (a bit position for 1-bit data)
  uint32_t dwTableCount;
  // The byte-pixel table in the vector kernels' form (CImageProcessScaleKernels.h): per run of 16
  // output bytes the first source byte it reads (UINT32_MAX when its sources span 32 bytes or more)
  // and two 16-byte shuffle masks over the 32 bytes from there.
  uint32_t* pChunkBase;
  uint8_t* pChunkMasks;
  uint32_t dwChunks;
};

// The private record of CutImage.
struct CImageProcess_CutPrivate {
  uint32_t dwLinesSeen;
  uint32_t dwLeftBytes;
  uint32_t dwKeptBytes;
  uint32_t dwLineBytes;
  uint8_t* pRing;       // delay mode: dwCutTop kept lines
  uint32_t dwRingSlot;  // the oldest line, which is also the next one written
};

// The private record of LineDifference.
struct CImageProcess_LineDifferencePrivate {
  bool blFilled;
  uint32_t dwSkipLeft[3];
  uint32_t dwLargestSkip;
  uint8_t* pRings;          // the three rings in one allocation
  uint64_t qwRingStart[3];  // byte offset of each channel's ring in pRings
  uint64_t qwRingBytes[3];  // (largest skip - skip) x dwPixel; 0 for a channel without a ring
  uint64_t qwPosition[3];
};

// The decode coefficients of the YCC kinds, scaled by 2000.
struct CImageProcess_YCCCoefficients {
  int32_t iRedFromCr;
  int32_t iGreenFromCr;
  int32_t iGreenFromCb;
  int32_t iBlueFromCb;
  int32_t iScale;
};

// Decoded values run from -384 to 639 in the colour tables.
constexpr int32_t kYCCTableLow = -384;
constexpr int32_t kYCCTableSize = 1024;

// The chroma terms of a decoded sample are held to this, which leaves its value held to 0..255.
constexpr int32_t kYCCTermLimit = 384;

// The private record of R2YCCToC24 and KetunYCC422ToC24: the coefficients, chroma - 128, per colour a table
// that clamps a decoded value to 0..255 and applies the gamma, and the red and blue chroma terms floor((C -
// 128) x k / 2000) of each chroma byte.
struct CImageProcess_YCCPrivate {
  CImageProcess_YCCCoefficients k;
  int32_t iChroma[256];
  uint8_t bColour[3][kYCCTableSize];  // indexed by value - kYCCTableLow
  int32_t iRedOfCr[256];
  int32_t iBlueOfCb[256];
};

// The private record of KetunCisPack and RinixRgbCisPack, followed in the same allocation by one
// 32-bit source byte offset per byte of the reordered line.
struct CImageProcess_CisPackPrivate {
  uint32_t dwRawLineBytes;
  uint32_t dwValidBytes;  // entries of the reordered line
  uint32_t dwFirstByte;   // the first output byte within the reordered line
  uint32_t dwLineBytes;   // output bytes per line
  // The window in the vector kernel's form (CImageProcessYCCKernels.h), after the offsets: per run
  // of 16 output bytes the first raw byte it reads (UINT32_MAX when its sources span 64 bytes or
  // more) and four 16-byte shuffle masks over the 64 bytes from there.
  uint32_t dwEntries;  // offsets in the table
  uint32_t dwChunks;   // runs of the window in that form
  // The section form of the vector kernels, which build the whole reordered line (dwValidBytes) in a
  // line of the record's own (CisPackPlaneLine) from the raw line's split planes and then take the
  // window from it: the pixels of a section (0 when the record has no such form), whether the line
  // is reversed, the bytes of a pixel, and for the four-section sensor its kept runs of pixels in
  // output order (section, first pixel, end).
  uint32_t dwPlanePixels;
  uint32_t blPlanesReversed;
  uint32_t dwPixelBytes;
  uint32_t dwSections;  // 3 or 4
  uint32_t dwRuns;
  uint32_t dwRunSection[4];
  uint32_t dwRunFrom[4];
  uint32_t dwRunTo[4];
};

// The source offsets that follow a CIS-pack record.
inline uint32_t* CisPackOffsets(CImageProcess_CisPackPrivate* record) {
  return reinterpret_cast<uint32_t*>(record + 1);
}
inline const uint32_t* CisPackOffsets(const CImageProcess_CisPackPrivate* record) {
  return reinterpret_cast<const uint32_t*>(record + 1);
}
// The room the runs of a table of `entries` offsets take after it, and where they lie.
inline uint64_t CisPackChunkBytes(uint64_t entries) { return (entries / 16 + 1) * (sizeof(uint32_t) + 64); }
inline uint32_t* CisPackChunkBases(CImageProcess_CisPackPrivate* record) {
  return CisPackOffsets(record) + record->dwEntries;
}
inline const uint32_t* CisPackChunkBases(const CImageProcess_CisPackPrivate* record) {
  return CisPackOffsets(record) + record->dwEntries;
}
inline uint8_t* CisPackChunkMasks(CImageProcess_CisPackPrivate* record) {
  return reinterpret_cast<uint8_t*>(CisPackChunkBases(record) + (record->dwEntries / 16 + 1));
}
inline const uint8_t* CisPackChunkMasks(const CImageProcess_CisPackPrivate* record) {
  return reinterpret_cast<const uint8_t*>(CisPackChunkBases(record) + (record->dwEntries / 16 + 1));
}
// The room for one reordered line after the runs, in a record with plane pixels, followed by the room
// for the split planes (CisPackSplitRoom bytes in all).
inline uint8_t* CisPackPlaneLine(CImageProcess_CisPackPrivate* record) {
  return CisPackChunkMasks(record) + 64 * (uint64_t{record->dwEntries} / 16 + 1);
}
inline uint8_t* CisPackSplitPlanes(CImageProcess_CisPackPrivate* record) {
  return CisPackPlaneLine(record) + record->dwRawLineBytes;
}
// The room the section form takes: the line, and twice the raw line for the planes of 2-byte pixels
// and the four sections' planes.
inline uint64_t CisPackSplitRoom(uint64_t rawLineBytes, bool splitPlanes) {
  return rawLineBytes * (splitPlanes ? 3 : 1);
}
