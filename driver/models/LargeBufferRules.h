// The large-buffer model line: the state its root classes add, their class-wide colour input
// types, and the operations they share (construction values, transfer size, line boundary, duplex
// information, the derivation, the image and background stage lists), with the variations by class.
#pragma once

#include <cstdint>

#include "CScanner.h"

// The colour input types of one root class (class-wide, shared by its children).
struct LargeBufferColourTypes {
  int32_t ColorInputDataType_300DPI;
  int32_t ColorInputDataType_600DPI;
  int32_t ColorInputDataType_Current;
  const int32_t ColorInputDataType_300DPIDefault;
  const int32_t ColorInputDataType_600DPIDefault;
  const int32_t ColorInputDataType_300DPIQualityDefault;
  const int32_t ColorInputDataType_600DPIQualityDefault;
  const double fCutTopDefault;
};

// The state the line adds to the base record. The stage lists point into these blocks, so they
// stay valid until the next derivation.
struct LargeBufferState {
  double fCutTop;
  CImageProcess_Parameter_YCCToC24 FrontKetunYCC422ToC24;
  CImageProcess_Parameter_YCCToC24 RearKetunYCC422ToC24;
  CImageProcess_Parameter_KetunYCC422ToTrueGray FrontKetunYCC422ToTrueGray;
  CImageProcess_Parameter_KetunYCC422ToTrueGray RearKetunYCC422ToTrueGray;
  CImageProcess_Parameter_CutImage FrontCutImage;
  CImageProcess_Parameter_CutImage RearCutImage;
  CImageProcess_Parameter_KetunCisPack FrontKetunCisPack;
  CImageProcess_Parameter_KetunCisPack RearKetunCisPack;
  CImageProcess_Parameter_KetunCisPack FrontBackgroundKetunCisPack;
  CImageProcess_Parameter_KetunCisPack RearBackgroundKetunCisPack;
  CImageProcess_Parameter_YCCToC24 BackgroundKetunYCC422ToC24;
  CImageProcess_Parameter_LineDifference FrontLineDifference;
  CImageProcess_Parameter_LineDifference RearLineDifference;
  CImageProcess_Parameter_LeftRightPadding FrontLeftRightPadding;
  CImageProcess_Parameter_LeftRightPadding RearLeftRightPadding;
  CImageProcess_Parameter_Pixel NoProcessing;
  CScannerStageList RearImageStages;       // its count is dwRearStageCount
  CScannerStageList RearBackgroundStages;  // as many entries as the front background list
  uint32_t dwRearStageCount;
  int32_t iFrontLeftCut, iFrontRightCut, iRearLeftCut, iRearRightCut;
  uint32_t dwFrontLeftPad, dwFrontRightPad, dwRearLeftPad, dwRearRightPad;
  int32_t iFrontSideOffset, iRearSideOffset;
  int32_t iFlatbedSideOffset;  // CVevolPLUS and its children; used by CFosixPLUS
  uint32_t dwConfiguredTransferSize;
};

// How a class's derivation and stage lists differ from the CVevolPLUS reference.
struct LargeBufferVariant {
  enum Resolution : uint8_t {
    kReference,  // 300 and 600 dpi, everything else to the nearer one
    kPurar,      // below 300: 300 x 150/200/300 by the requested YRes
    kFisas,      // 600 always scaled, no PixelNum cap, binary and grey as grey 8
    kFosix,      // 200 dpi and below from the feeder at 300 x 200, flatbed shift
    kDinus,      // 200 dpi and below at 300 x 200 everywhere, 201 to 299 at 300 x 300
    kFesar,      // above 300 but not 600: 600 x 400 or 600 x 600
  };
  Resolution resolution;
  bool colourIsGreyFree;      // CPurar: binary becomes grey whatever ColorFilter; grey stays grey
  bool readsColourType;       // false for CFisas: no colour type, shift or extra line
  bool extraColourLine;       // the Line Difference stage consumes one more line
  bool sideOffsetPlus33;      // the side offsets grow by 33 before the shift
  bool qualityDefaults;       // the default colour type follows the quality mode
  bool lineDifference;        // design A: Line Difference after colour decoding
  bool ycc422AlwaysToColour;  // design B and CFesarKetun: YCC 4:2:2 always decoded to colour 24
  bool keptPixelsFromHost;    // background Ketun Cis Pack keeps the host's width
  bool jpegWithoutEdges;      // CFisas: the JPEG modes take no edge corrections
};

extern const LargeBufferVariant kVevolPLUSVariant;
extern const LargeBufferVariant kFosixPLUSVariant;
extern const LargeBufferVariant kSuluxVariant;
extern const LargeBufferVariant kDinusVariant;
extern const LargeBufferVariant kMotanVariant;
extern const LargeBufferVariant kPurarVariant;
extern const LargeBufferVariant kFisasVariant;
extern const LargeBufferVariant kFesarKetunVariant;

// The byte count of a READ: the READ command block carries 24 bits of length.
enum : uint32_t {
  kLargeBufferTransferSize = 3145728,
  kLargestReadLength = 0xFFFFFF,
};

// "KatorTransferSize" of `configPath` as the line reads it: 0 when absent, not a positive decimal
// number or negative; values above the largest READ length are cut to it.
uint32_t ReadLargeBufferTransferSize(const char* configPath);
// "KetunColorTransferType" of `configPath`, base 10; 0 without the file, the key or a number.
uint32_t ReadKetunColorTransferType(const char* configPath);

// The operations of the line, on a model and its line state.
class LargeBufferRules {
 public:
  // Construction values: 3 MiB, quality off, duplex mode 3, "KatorTransferSize"; save path "/tmp/".
  static void InitializeVariables(CScanner& model, LargeBufferState& line);
  static uint32_t GetTransferSize(CScanner& model, uint32_t configuredTransferSize);
  static uint32_t GetLineBoundary(CScanner& model);
  static void GetDeMuxDuplexInformation(CScanner& model, uint8_t* unitIsLines, uint32_t* size);
  static uint32_t GetDuplexMode(const tagScanParameter* parameter);
  static void GetImageProcessVariable(CScanner& model, LargeBufferState& line, uint32_t index,
                                      uint32_t* count, CImageProcess_InitializeParameter** list);
  static void Derive(CScanner& model, LargeBufferState& line, LargeBufferColourTypes& types,
                     const LargeBufferVariant& variant);
  static void BuildImageLists(CScanner& model, LargeBufferState& line, const LargeBufferColourTypes& types,
                              const LargeBufferVariant& variant);
  static void BuildBackgroundLists(CScanner& model, LargeBufferState& line,
                                   const LargeBufferColourTypes& types, const LargeBufferVariant& variant);

 private:
  static void ResetBackgroundLines(CScanner& model);
  static void TakeEdgeCorrections(CScanner& model, LargeBufferState& line, const LargeBufferVariant& variant);
  static bool ApplyResolution(CScanner& model, const LargeBufferVariant& variant);
  static bool ApplyScanMode(CScanner& model, const LargeBufferVariant& variant);
  static void Recompute(CScanner& model, LargeBufferState& line, uint32_t granule);
  static void CutDuplexTop(CScanner& model, LargeBufferState& line, const LargeBufferColourTypes& types,
                           const LargeBufferVariant& variant);
  static void ApplyColourType(CScanner& model, LargeBufferState& line, LargeBufferColourTypes& types,
                              const LargeBufferVariant& variant);
  static void ShiftSideEdges(CScanner& model, LargeBufferState& line, const LargeBufferColourTypes& types,
                             const LargeBufferVariant& variant);
  static void MakeYCCLinesEven(CScanner& model);
};
