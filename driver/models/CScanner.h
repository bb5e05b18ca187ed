// The model base: feature set, scan-parameter derivation, window descriptor, stage lists and the
// virtual interface through which the driver asks the current model everything model-dependent.
#pragma once

#include <cstdint>

#include "CImageProcessTypes.h"
#include "ZelkRecords.h"
#include "ZelkWindowDescription.h"
#include "zelkobj.h"

// A feature number (meanings in the feature table of the model documentation). A model lists its
// features in an array ended by 0.
typedef uint32_t Device_Features;

enum : uint32_t {
  kFeatureSetBytes = 9,   // 72 feature bits
  kFeatureLimit = 72,     // numbers 0 to 71 lie in the set
  kMaxStagesPerList = 8,  // entries of one stage list
};

// One stage list of a model: a count and up to eight requests, whose blocks live in the model.
struct CScannerStageList {
  uint32_t dwCount;
  CImageProcess_InitializeParameter Stages[kMaxStagesPerList];

  void Clear();
  // Adds a request; false (and nothing added) when the list is full.
  bool Append(uint32_t stageId, void* parameter);
};

// The parameter blocks the base stage lists may use, one per stage kind.
struct CScannerStageBlocks {
  CImageProcess_Parameter_Pixel KatorColorPack;
  CImageProcess_Parameter_SWGamma SWGamma;
  CImageProcess_Parameter_CutImage CutImage;
  CImageProcess_Parameter_Scale BiLinearScale;
  CImageProcess_Parameter_Scale NearestScale;
  CImageProcess_Parameter_YCCToC24 R2YCCToC24;
  CImageProcess_Parameter_ColorToGray C24ToG16;
  CImageProcess_Parameter_ColorToGray C24ToG8;
  CImageProcess_Parameter_C24ToR2YCC C24ToR2YCC;
  CImageProcess_Parameter_Pixel C24ToC48;
  CImageProcess_Parameter_Lineart G8ToLineart;
  CImageProcess_Parameter_Halftone G8ToHalftone;
  CImageProcess_Parameter_Pixel G8ToErrorDiffusion;
  CImageProcess_Parameter_Pixel BackgroundColorUnpack;
};

class CScanner : public ZELKObj {
 public:
  explicit CScanner(const Device_Features* features);
  CScanner();

  // The virtual operations, in the order of their slots.
  virtual void GetImageProcessVariable(uint32_t index, uint32_t* count,
                                       CImageProcess_InitializeParameter** list);
  virtual void SetNvmData(NVMDATA* nvm);
  virtual void SetQualityMode(bool quality);
  virtual uint32_t GetTransferSize();
  virtual bool GetFeature(Device_Features feature);
  virtual uint8_t GetQualityMode();
  virtual bool IsR2EOPStyle();
  virtual uint32_t GetLineBoundary();
  virtual uint32_t GetDuplexMultiFeedStyle();
  virtual void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size);
  virtual uint32_t GetDuplexMode(tagScanParameter* parameter);
  virtual uint8_t GetFlashRAMCCDType();
  virtual uint8_t GetEndorserErrorCancelLevel();
  virtual void AdjustSendingGammaTable(uint8_t* table, uint8_t tableIndex, tagScanParameter* hostParameter);
  virtual void InitializeNewScanParameter();
  virtual void InitializeImageVariables();
  virtual void InitializeBackgroundVariables();
  // Model objects are deleted through a CScanner pointer, so the destructor is virtual too.
  virtual ~CScanner();

  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  // Resets every member to its initial value and rebuilds the feature set from `features`
  // (none with null).
  void InitObject(const Device_Features* features);
  // Takes the host's record and derives the parameter and both stage lists from it.
  void SetScanParameter(tagScanParameter* host);
  void GetNewScanParameter(tagScanParameter* out);
  void GetSaveScanParameter(tagScanParameter* out);

  // Builds the descriptor from `parameter`, with the features and quality mode of the current
  // model (pScanner).
  static void GetWindowDescriptor(ZELK_WindowDescription* window, const tagScanParameter* parameter);
  // Builds it from the derived parameter; byte 49 bit 4 is cleared for lineart scanned as grey.
  void GetWindowDescriptor(ZELK_WindowDescription* window);

  // The scanner's pixel granule for the mode of `parameter` (INQUIRY bytes 54 to 59 and 64).
  static uint32_t GetPixelBoundaryFWSide(const tagScanParameter* parameter);
  // The host-side granule: the current model's with feature 29, else the scanner's.
  static uint32_t GetPixelBoundaryAPSide(const tagScanParameter* parameter);
  // A byte and a big-endian 16-bit value of the current INQUIRY reply, by byte number.
  static uint8_t InquiryByte(uint32_t at);
  static uint16_t InquiryWord(uint32_t at);

  // Model state shared by the derivation, the stage-list builders and the model classes.
  tagScanParameter ScanParameter;     // the host's record as last given
  tagScanParameter NewScanParameter;  // the derived record sent to the scanner
  NVMDATA NvmData;                    // the scanner's NVM record as last given
  uint8_t bQualityMode;               // 1 quality, 0 speed
  uint32_t dwTransferSize;            // bytes per image READ before GetTransferSize scales it
  uint8_t blR2EOPStyle;               // with feature 24, turns the R2 end-of-page style on
  uint32_t dwDuplexMode;              // what the base GetDuplexMode answers
  uint32_t dwDuplexMultiFeedStyle;
  uint32_t dwNewLineNum;           // 32-bit line count of the derived record
  uint32_t dwNewLength;            // 32-bit length of the derived record, 1/300 inch
  uint8_t blScaling;               // the image list must scale to the host's size
  uint32_t dwAddedLines;           // lines added to reach the line boundary
  uint8_t blLineartAsGray;         // a lineart or halftone request is scanned as grey 8
  int32_t iLeadingEdgeDifference;  // rear minus front leading edge, 1/600 inch
  int32_t iSideEdgeDifference;     // rear minus front side edge, 1/600 inch
  uint32_t dwCutLeft;              // pixels cut at the left of each line
  uint32_t dwCutRight;             // pixels cut at the right of each line
  uint32_t dwCutTop;               // lines cut at the top of the page
  CScannerStageList ImageStages;
  CScannerStageBlocks ImageBlocks;
  CScannerStageList BackgroundStages;
  CScannerStageBlocks BackgroundBlocks;
  uint8_t* pFeatures;  // kFeatureSetBytes bytes, bit n for feature n; null without a list

 protected:
  // The derivation steps, which model classes compose into their own derivations.
  enum WidthRounding : uint8_t { kRoundUp, kRoundDown };
  // Step 1: copies the host's record, loads the 32-bit line count and length, clears the cuts,
  // the added lines and the scaling flag.
  void BeginDerivation();
  // The base background-line rule (feature 9, INQUIRY byte 95 bit 2, a feeder method).
  void ResetBackgroundLines();
  // A count of 0 becomes `zeroValue`, one above 100 becomes 100; each case is logged.
  void ResetBackgroundLinesTo(uint8_t zeroValue);
  void SimulateRearByDuplex();
  bool ApplyMinimumResolution();
  bool ApplySoftwareBinarisation();
  // The base width recomputation (rounded up, scaling only below the host's count).
  void RecomputeWidth(uint32_t granule);
  // The recomputation with the rounding and the equal-width rule chosen: with `scaleWhenEqual`
  // a new count equal to the host's sets the scaling flag instead of adding a 0 cut.
  void RecomputeWidth(uint32_t granule, WidthRounding rounding, bool scaleWhenEqual);
  void AddEdgeMargin(uint32_t granule);
  void SwitchYCC();
  void SimulateContinuousLength();
  void RoundToLineBoundary(uint32_t lineBoundary);
  void CapKatorFeederLength(uint32_t lineBoundary);
  void MakeYCCLinesEven();
  void WriteBackLengths();
  // Steps after the width: edge margin, YCC switch, continuous length, line boundary, the Kator
  // cap when `katorCap`, even YCC lines and the write-back.
  void FinishDerivation(uint32_t granule, bool katorCap);
  // The base derivation with the Kator cap chosen.
  void DeriveBase(bool katorCap);
  // The background list of the base builder into `list` and `blocks`; with `gamma`, a
  // software-gamma stage filled by the caller sits after the colour pack and before the scale.
  void BuildBackgroundList(CScannerStageList* list, CScannerStageBlocks* blocks,
                           CImageProcess_Parameter_SWGamma* gamma);
  // The background list's width: the derived count (feature 20) or the full width, rounded down
  // to the scanner's granule.
  uint32_t BackgroundWidth();
  // The base conversion chain from the device format to the host format into `list`.
  void AppendFormatConversions(CScannerStageList* list, CScannerStageBlocks* blocks, uint8_t hostMode,
                               uint8_t hostBits, uint8_t deviceMode, uint8_t deviceBits);

 private:
  void ClearUnsetMembers();
  void AppendImageCut();
  void AppendImageScale();
  void AppendSoftwareGamma();

  friend class BetixD2Rules;
  friend class DeviceJpegRules;
  friend class LargeBufferRules;
  friend class RutalRules;
  friend class ContactSensorRules;
};

// The model of the selected device, or null. Rules that consult "the current model" read it.
extern CScanner* pScanner;
