// The job driver's model base: construction, the feature set, the kept inquiry data and NVM block,
// and the base behaviour of the virtual operations.
#include "jobdriver/CScanner.h"

#include <cstring>
#include <new>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"

namespace {

template <typename... Records>
void ZeroAll(Records&... records) {
  (memset(&records, 0, sizeof records), ...);
}

// The INQUIRY byte that holds the line boundary of a scan mode, or 0 when the mode has none.
uint32_t LineBoundaryByte(uint32_t scanMode, uint8_t bitsPerPixel) {
  switch (scanMode) {
    case 0:
    case 3:
      return 112;
    case 1:
      return 115;
    case 2:
      return bitsPerPixel == 8 ? 113 : bitsPerPixel == 4 ? 117 : 0;
    case 4:
      return 114;
    case 5:
      return 116;
    case 0x6000002:
      return 118;
    case 0x3000004:
    case 0x4000004:
    case 0x5000004:
      return 119;
    default:
      return 0;
  }
}

}  // namespace

CScanner::CScanner(const Device_Features* features) : pFeatures(nullptr) { InitObject(features); }

CScanner::CScanner() : pFeatures(nullptr) { InitObject(nullptr); }

CScanner::~CScanner() { delete[] pFeatures; }

void CScanner::InitObject(const Device_Features* features) {
  memset(&InquiryData, 0, sizeof InquiryData);
  bNvmVersion = 0;
  memset(&NvmDataV1, 0, sizeof NvmDataV1);
  memset(&NvmDataV2, 0, sizeof NvmDataV2);
  memset(&APScanParameter, 0, sizeof APScanParameter);
  memset(&NewScanParameter, 0, sizeof NewScanParameter);
  blHWImageProcSet = 0;
  memset(APHWImageProcParam, 0, sizeof APHWImageProcParam);
  bQualityMode = 1;
  blR2EOPStyle = 0;
  dwTransferSize = kDefaultTransferSize;
  dwDerivedLines = dwDerivedLength = dwExtraLines = 0;
  blScaleNeeded = 0;
  DuplexMode = 0;
  wDeMuxDuplex = 0;
  dwDuplexMultiFeedStyle = 0;
  dwImageStageCount = dwBackgroundStageCount = 0;
  ZeroAll(ImageStages, ImageKetunYCC422ToC24, ImageC24ToR2YCC, ImageC24ToG16, ImageC24ToG8, ImageG8ToLineart,
          ImageG8ToHalftone, ImageScale, ImageCutImage, ImageModifyWidth);
  ZeroAll(BackgroundStages, BackgroundC24ToR2YCC, BackgroundC24ToC48, BackgroundC24ToG16, BackgroundC24ToG8,
          BackgroundG8ToLineart, BackgroundG8ToHalftone, BackgroundNearestScale, BackgroundColorUnpack);
  dwCutLeft = dwCutRight = dwCutTop = 0;

  delete[] pFeatures;
  pFeatures = nullptr;
  if (!features) return;
  // Without memory the model keeps no feature set: every feature test is then false.
  pFeatures = new (std::nothrow) uint8_t[kJobFeatureSetBytes]();
  if (!pFeatures) return;
  for (const Device_Features* f = features; *f != 0; ++f)
    if (*f < kJobFeatureLimit) pFeatures[*f / 8] |= static_cast<uint8_t>(1u << (*f % 8));
}

bool CScanner::SetInquiryData(const uint8_t* raw) {
  if (raw[2] != 2) {
    DbgPrintf(1, "Error , not support inquiry version: %d", raw[2]);
    return false;
  }
  uint32_t length = GetBE16(raw + 3);
  if (length > kJobInquiryDataSize) length = kJobInquiryDataSize;
  memcpy(InquiryData.bData, raw, length);
  return true;
}

void CScanner::GetInquiryData(ZELK_InquiryData_UNION* out) const { *out = InquiryData; }

bool CScanner::SetNvmData(const uint8_t* block, uint8_t version) {
  bNvmVersion = version;
  if (version == 1) {
    memcpy(&NvmDataV1, block, kNvmV1Size);
    return true;
  }
  if (version == 2) {
    memcpy(&NvmDataV2, block, kNvmV2Size);
    return true;
  }
  return false;
}

uint8_t* CScanner::GetNvmDataPointer() {
  if (bNvmVersion == 1) return reinterpret_cast<uint8_t*>(&NvmDataV1);
  if (bNvmVersion == 2) return reinterpret_cast<uint8_t*>(&NvmDataV2);
  return nullptr;
}

// Index 0 and 1: the image list (both sides run the same), 2 and 3: the background list.
void CScanner::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                       CImageProcess_InitializeParameter** list) {
  if (index <= 1) {
    *count = dwImageStageCount;
    *list = ImageStages;
  } else if (index <= 3) {
    *count = dwBackgroundStageCount;
    *list = BackgroundStages;
  } else {
    *count = 0;
    *list = nullptr;
  }
}

void CScanner::SetQualityMode(bool quality) { bQualityMode = quality ? 1 : 0; }

uint32_t CScanner::GetJPEGSizeBoundary() { return 16; }

// A compressed transfer (formats 3 to 7) moves the size as it is; a raw one scales it by the bits
// per pixel against 24-bit colour.
uint32_t CScanner::GetTransferSize() {
  const uint32_t format = NewScanParameter.ScanMode >> 24;
  if (format >= 3 && format <= 7) return dwTransferSize;
  return static_cast<uint32_t>(static_cast<uint64_t>(dwTransferSize) * NewScanParameter.BitsPerPixel / 24);
}

bool CScanner::GetFeature(Device_Features feature) {
  if (!pFeatures || feature >= kJobFeatureLimit) return false;
  return (pFeatures[feature / 8] >> (feature % 8)) & 1;
}

uint8_t CScanner::GetQualityMode() { return bQualityMode; }

uint8_t CScanner::IsR2EOPStyle() {
  if (GetFeature(kJobFeatureR2EOPStyle)) return 1;
  if (GetFeature(kJobFeatureR2EOPStyleByte)) return blR2EOPStyle;
  return 0;
}

// The lines a scan length must be a multiple of; a stored 0, or a mode without its byte, gives 1.
uint32_t CScanner::GetLineBoundary() {
  const uint32_t at = LineBoundaryByte(NewScanParameter.ScanMode, NewScanParameter.BitsPerPixel);
  const uint8_t boundary = at ? InquiryByte(at) : 0;
  return boundary ? boundary : 1;
}

uint32_t CScanner::GetDuplexMultiFeedStyle() { return dwDuplexMultiFeedStyle; }

void CScanner::SetDeMuxDuplex(uint16_t unit) { wDeMuxDuplex = unit; }

void CScanner::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) {
  *unitIsLines = 0;
  *unit = 0;
}

void CScanner::SetDuplexMode(DeviceDuplexMode mode) { DuplexMode = mode; }

DeviceDuplexMode CScanner::GetDuplexMode() { return DuplexMode; }

uint8_t CScanner::GetFlashRAMCCDType() { return 0; }

uint8_t CScanner::GetEndorserErrorCancelLevel() { return 1; }

void CScanner::AdjustSendingGammaTable(uint8_t*, uint8_t, SCANPARAMETER_UNION*) {}
