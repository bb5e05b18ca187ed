// The job driver's model base: the model's feature set, the device's inquiry data and NVM block,
// the host's and the derived scan parameter, the stage lists of a job with their parameter
// blocks, and the virtual operations through which the engine asks the model.
#pragma once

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
  kJobFeatureR2EOPStyle = 22,
  kJobFeatureR2EOPStyleByte = 23,
  kJobFeatureFixedPixelBoundary = 28,
  kJobFeatureUsbInterfaceName = 35,
  kJobFeatureInquiryRetry = 41,
};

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
};
