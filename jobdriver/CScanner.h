// The job driver's model base: the model's feature set, the device's inquiry data and NVM block,
// the host's and the derived scan parameter, the stage lists of a job with their parameter
// blocks, and the virtual operations through which the engine asks the model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/CImageProcessTypes.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/zelkobj.h"

// A feature number of this driver (1 to 63); a model lists its features in an array ended by 0.
typedef uint32_t Device_Features;
// The duplex mode the device reports at job start.
typedef uint32_t DeviceDuplexMode;

enum : uint32_t {
  kJobFeatureSetBytes = 8,  // 64 feature bits
  kJobFeatureLimit = 64,
  kJobInquiryDataSize = 265,  // what the model keeps of the INQUIRY reply
  kJobMaxStages = 8,
  kNvmV1Size = sizeof(NVMDATA_V1),
  kNvmV2Size = sizeof(NVMDATA_V2),
  kDefaultTransferSize = 65536,
};

// Feature numbers that the driver tests (the full table is the model documentation's).
enum : Device_Features {
  kJobFeatureYcc420At150 = 1,  // 1 to 4: YCC 4:2:0 at 150, 200, 300, 600 dpi
  kJobFeatureYcc420At600 = 4,
  kJobFeatureYcc420Always = 5,
  kJobFeatureYccFormats = 7,
  kJobFeatureBackgroundLines = 8,
  kJobFeatureSimulateContinuous = 11,
  kJobFeatureRearAsDuplex = 14,
  kJobFeatureBackgroundAtScanWidth = 19,  // the background raster has the scan's width
  kJobFeatureSimulateContinuous2 = 20,
  kJobFeatureR2EOPStyle = 22,
  kJobFeatureR2EOPStyleByte = 23,
  kJobFeatureFixedPixelBoundary = 28,
  kJobFeatureDriverHalftone = 30,
  kJobFeatureEdgeMargin = 32,
  kJobFeatureUsbInterfaceName = 35,
  kJobFeatureMode5AsGray = 38,
  kJobFeatureInquiryRetry = 41,
  kJobFeatureOneBitAsGray = 43,
};

// Whole ScanMode values of the scan parameter: the image mode in the low 24 bits, the transfer
// format in the high byte.
enum : uint32_t {
  kModeLineart = 0,
  kModeHalftone = 1,
  kModeGray = 2,
  kModeOneBit3 = 3,
  kModeColor = 4,
  kModeOneBit5 = 5,
  kModeColorMayYcc = 6,
  kModeYcc422 = 0x1000004,
  kModeYcc420 = 0x2000004,
  kModeJpegColor3 = 0x3000004,
  kModeJpegColor4 = 0x4000004,
  kModeJpegColor5 = 0x5000004,
  kModeJpegGray = 0x6000002,
  kModeJbig0 = 0x7000000,
  kModeJbig1 = 0x7000001,
  kModeJbig3 = 0x7000003,
  kModeJbig5 = 0x7000005,
  kCompressionYcc420 = 0x0102,     // Compression of a YCC 4:2:0 transfer of mode 4
  kUnknownLineCount = 0xFFFFFFFF,  // LineNum of a length not known in advance
};

// The transfer format of a ScanMode (its high byte).
inline uint32_t TransferFormatOf(uint32_t scanMode) { return scanMode >> 24; }

#pragma pack(push, 1)
// The window data set that SET WINDOW sends: 96 bytes, multi-byte fields big-endian.
struct ZELK_WindowDataSet_VER2 {
  uint16_t wCtrlID;
  uint8_t bVersion;         // 2
  uint16_t wDataSetLength;  // 96
  uint16_t wBaseRes;        // 300
  uint32_t dwLeft;
  uint32_t dwTop;
  uint32_t dwWidth;
  uint32_t dwLength;
  uint16_t wXRes;
  uint16_t wYRes;
  uint32_t dwPixelNum;
  uint32_t dwLineNum;
  uint32_t dwBytesPerLine;
  uint32_t dwImageModeMask;
  uint16_t wScanMethod;
  uint8_t bTransferKind;
  uint8_t bTransferFormat;
  uint8_t bCompressionArgument;
  uint8_t bReserved1[2];
  uint8_t bContrast;
  uint8_t bBrightness;
  uint8_t bDitherIndex;
  uint8_t bHighlight;
  uint8_t bShadow;
  uint8_t bSpeedFilterInvert;
  uint8_t bThreshold;
  uint16_t wJobSheets;
  uint8_t bBackgroundLines;
  uint16_t wDetectFeedExtra;
  uint8_t bControl1;
  uint8_t bControl2;
  uint8_t bControl3;
  uint8_t bReserved2[5];
  uint8_t bMode3;
  uint8_t bReserved3[25];
};
#pragma pack(pop)
static_assert(sizeof(ZELK_WindowDataSet_VER2) == 96, "the window data set is 96 bytes");
static_assert(offsetof(ZELK_WindowDataSet_VER2, dwImageModeMask) == 39 &&
                  offsetof(ZELK_WindowDataSet_VER2, bContrast) == 50 &&
                  offsetof(ZELK_WindowDataSet_VER2, wJobSheets) == 57 &&
                  offsetof(ZELK_WindowDataSet_VER2, bControl1) == 62 &&
                  offsetof(ZELK_WindowDataSet_VER2, bMode3) == 70,
              "");

// The image-mode bit of a scan mode (low 24 bits) and bits per pixel; 0 for none. The window data
// set, the host image information and the page image information name modes by it.
uint32_t ImageModeMaskOf(uint32_t scanMode, uint8_t bitsPerPixel);

// The device's INQUIRY reply as the model keeps it (big-endian fields, byte 2 the version).
struct ZELK_InquiryData_UNION {
  uint8_t bData[kJobInquiryDataSize];
};

class CScanner : public ZELKObj {
 public:
  explicit CScanner(const Device_Features* features);
  CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  // The virtual operations, in the order of their slots.
  virtual void GetImageProcessVariable(uint32_t index, uint32_t* count,
                                       CImageProcess_InitializeParameter** list);
  virtual void SetQualityMode(bool quality);
  virtual uint32_t GetJPEGSizeBoundary();
  virtual uint32_t GetTransferSize();
  virtual bool GetFeature(Device_Features feature);
  virtual uint8_t GetQualityMode();
  virtual uint8_t IsR2EOPStyle();
  virtual uint32_t GetLineBoundary();
  virtual uint32_t GetDuplexMultiFeedStyle();
  virtual void SetDeMuxDuplex(uint16_t unit);
  virtual void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit);
  virtual void SetDuplexMode(DeviceDuplexMode mode);
  virtual DeviceDuplexMode GetDuplexMode();
  virtual uint8_t GetFlashRAMCCDType();
  virtual uint8_t GetEndorserErrorCancelLevel();
  virtual void AdjustSendingGammaTable(uint8_t* table, uint8_t channel, SCANPARAMETER_UNION* parameter);
  virtual void InitializeNewScanParameter();
  virtual void InitializeImageVariables(void* item);
  virtual void InitializeBackgroundVariables(void* item);
  // Model objects are deleted through a CScanner pointer.
  virtual ~CScanner();

  // Resets every member to its initial value and builds the feature set from `features` (none
  // with null).
  void InitObject(const Device_Features* features);
  // Keeps the reply when its byte 2 (the version) is 2: as many bytes as its bytes 3-4 give, at
  // most 265, from `raw`, which holds at least that many. False for another version.
  bool SetInquiryData(const uint8_t* raw);
  void GetInquiryData(ZELK_InquiryData_UNION* out) const;
  // Keeps a host-form NVM block: 132 bytes of version 1 or 262 of version 2. The version is kept
  // also when it is neither (false then, and no block).
  bool SetNvmData(const uint8_t* block, uint8_t version);
  // The kept block of the kept version, or null.
  uint8_t* GetNvmDataPointer();

  // The host's parameter (116 bytes) and the derived one.
  void SetAPScanParameter(const SCANPARAMETER_UNION* parameter) { APScanParameter = *parameter; }
  void GetAPScanParameter(SCANPARAMETER_UNION* out) const { *out = APScanParameter; }
  void GetNewScanParameter(SCANPARAMETER_UNION* out) const { *out = NewScanParameter; }
  // Side 0 into both entries, 1 the front only, 2 the rear only; another side stores nothing.
  void SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION* parameter, int side);
  // Entry `index` (0 front, 1 rear); another index gives a zeroed record.
  void GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION* out, int index) const;

  // The job start's derivation: the derived parameter, then the image and background stage lists.
  void TransformScanParameter(void* item);

  // The pixels a device scan width must be a multiple of, by the parameter's mode, from the INQUIRY
  // bytes 70 to 75 of the item's model (16 for a mode without one); a stored 0 is returned as 0.
  static uint32_t GetPixelBoundaryFWSide(void* item, const SCANPARAMETER_UNION* p);
  // The host side's: with feature 28 8 for the one-bit modes, 2 for 4-bit gray, else 1; without
  // it the device side's.
  static uint32_t GetPixelBoundaryAPSide(void* item, const SCANPARAMETER_UNION* p);
  // The 96-byte window data set of a scan parameter (class-level), and of the derived parameter.
  static void GetWindowDescriptor(void* item, ZELK_WindowDataSet_VER2* out, const SCANPARAMETER_UNION* p);
  void GetWindowDescriptor(void* item, ZELK_WindowDataSet_VER2* out);

  ZELK_InquiryData_UNION InquiryData;
  uint8_t bNvmVersion;  // 0 none, 1 or 2
  NVMDATA_V1 NvmDataV1;
  NVMDATA_V2 NvmDataV2;
  SCANPARAMETER_UNION APScanParameter;   // the host's, as last accepted
  SCANPARAMETER_UNION NewScanParameter;  // derived for the scanner
  uint8_t blHWImageProcSet;
  HWIMAGEPROCPARAMETER_UNION APHWImageProcParam[2];  // front, rear
  uint8_t bQualityMode;                              // 1 quality, 0 speed
  uint8_t blR2EOPStyle;                              // read by IsR2EOPStyle with feature 23
  uint32_t dwTransferSize;                           // bytes per device READ before the mode factor
  uint32_t dwDerivedLines;
  uint32_t dwDerivedLength;  // 1/300 inch
  uint32_t dwExtraLines;     // lines added to reach the line boundary
  uint8_t blScaleNeeded;
  DeviceDuplexMode DuplexMode;
  uint16_t wDeMuxDuplex;
  uint32_t dwDuplexMultiFeedStyle;

  // The image stage list of a job and the blocks it points to.
  uint32_t dwImageStageCount;
  CImageProcess_InitializeParameter ImageStages[kJobMaxStages];
  CImageProcess_Parameter_YCCToC24 ImageKetunYCC422ToC24;
  CImageProcess_Parameter_C24ToR2YCC ImageC24ToR2YCC;
  CImageProcess_Parameter_ColorToGray ImageC24ToG16;
  CImageProcess_Parameter_ColorToGray ImageC24ToG8;
  CImageProcess_Parameter_Lineart ImageG8ToLineart;
  CImageProcess_Parameter_Halftone ImageG8ToHalftone;
  CImageProcess_Parameter_Scale ImageScale;
  CImageProcess_Parameter_CutImage ImageCutImage;
  CImageProcess_Parameter_ModifyWidth ImageModifyWidth;

  // The background stage list and its blocks.
  uint32_t dwBackgroundStageCount;
  CImageProcess_InitializeParameter BackgroundStages[kJobMaxStages];
  CImageProcess_Parameter_C24ToR2YCC BackgroundC24ToR2YCC;
  CImageProcess_Parameter_Pixel BackgroundC24ToC48;
  CImageProcess_Parameter_ColorToGray BackgroundC24ToG16;
  CImageProcess_Parameter_ColorToGray BackgroundC24ToG8;
  CImageProcess_Parameter_Lineart BackgroundG8ToLineart;
  CImageProcess_Parameter_Halftone BackgroundG8ToHalftone;
  CImageProcess_Parameter_Scale BackgroundNearestScale;
  CImageProcess_Parameter_Pixel BackgroundColorUnpack;

  uint32_t dwCutLeft;   // pixels cut at the left of each line
  uint32_t dwCutRight;  // and at the right
  uint32_t dwCutTop;    // lines cut at the top
  uint8_t* pFeatures;   // kJobFeatureSetBytes bytes, bit n for feature n; null without a list

 protected:
  // Byte `at` of the kept INQUIRY reply.
  uint8_t InquiryByte(uint32_t at) const { return at < kJobInquiryDataSize ? InquiryData.bData[at] : 0; }
  // The pixel boundary of the host's mode for the derivation: its INQUIRY byte, 1 for a mode
  // without one or a stored 0 (the derivation divides by it).
  uint32_t HostModePixelBoundary() const;

  // The derivation's steps, shared by the base and the models' forms.
  struct Derivation {
    bool unknownLength;   // the host's LineNum is 0xFFFFFFFF: no line count is derived
    bool recomputeWidth;  // a step changed the resolution or the mode
  };
  Derivation StartDerivation();
  // Background lines 0 becomes `whenNone`, above 100 becomes 100; each change is logged.
  void CorrectBackgroundLines(uint8_t whenNone);
  void RearOnlyAsDuplex();
  // Mode 1 with feature 30 and mode 5 with feature 38 become gray 8.
  void DriverMadeModesAsGray(Derivation* d);
  void OneBitModesAsGray(Derivation* d);  // feature 43
  void SetGray8();
  // The new pixel count: q = XRes x Width / 300 rounded to the boundary (up, or down for the
  // models), the cut or the scaling it needs, and the line count at the new resolution.
  void RecomputeWidth(const Derivation& d, bool roundDown);
  void AddEdgeMargin();
  bool Ycc420Allowed();
  // Adds `lines` to the derived lines and the extra lines, unless the length is unknown or the
  // count would pass 32 bits.
  void AddLines(const Derivation& d, uint32_t lines);
  void PadToLineBoundary(const Derivation& d);
  void FinishDerivation();
  // The models' continuous scan of features 11 and 20: the device's longest length from Top 0.
  void SimulateContinuousScan(const Derivation& d);
  // The models' form of the derivation; `snapResolution` is CDarul's resolution rule.
  void ModelDerivation(bool snapResolution);

  // The stage lists' steps (CScannerStages.cpp).
  // The halftone patterns the host can name: P, and the table index of pattern `ditherIndex`.
  uint32_t HalftonePatternCount();
  uint8_t HalftoneTableIndex(uint8_t ditherIndex);
  // Appends a stage to a list of at most kJobMaxStages entries.
  static void AppendStage(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t id, void* block);
  // The one-bit output of 8-bit gray into `host` mode `mode` (normalised): G8ToLineart or
  // G8ToHalftone into the blocks given, or nothing.
  void AppendOneBitOutput(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t mode,
                          CImageProcess_Parameter_Lineart* lineart,
                          CImageProcess_Parameter_Halftone* halftone);
  // The colour conversions of the image list from 24-bit colour into the host's format.
  void AppendImageColourOutput(const double weights[3]);
};
