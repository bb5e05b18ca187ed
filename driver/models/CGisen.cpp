// The CGisen model: its feature list, constructor values, operations and factory.
#include "CGisen.h"

#include <cstring>

#include "BetixD2Rules.h"
#include "SpecialGamma.h"

// Keeps separate front and rear stage lists for image and background data, so that software gamma
// can use different tables for each side. The front list is built first and the rear list is
// copied from it with the gamma block swapped. The stages hold pointers into this object, so the
// blocks must live as long as the lists.
const Device_Features GisenFeatures[] = {9, 10, 11, 13, 16, 17, 20, 31, 37, 38, 44, 50, 51, 53, 61, 0};

CGisen::CGisen() : CGisen(GisenFeatures) {}

CGisen::CGisen(const Device_Features* features) : CBetixD2(features) {
  bQualityMode = 0;
  memset(&RearSWGamma, 0, sizeof RearSWGamma);
  memset(&FrontBackgroundSWGamma, 0, sizeof FrontBackgroundSWGamma);
  memset(&RearBackgroundSWGamma, 0, sizeof RearBackgroundSWGamma);
  RearStages.Clear();
  RearBackgroundStages.Clear();
}

CScanner* CGisen::Create() { return new CGisen(); }

void CGisen::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                     CImageProcess_InitializeParameter** list) {
  // Indexes 0 to 3 mean front image, rear image, front background and rear background; any other
  // index yields count 0 and a null list.
  CScannerStageList* chosen = nullptr;
  if (index == 0) chosen = &ImageStages;
  if (index == 1) chosen = &RearStages;
  if (index == 2) chosen = &BackgroundStages;
  if (index == 3) chosen = &RearBackgroundStages;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

void CGisen::AdjustSendingGammaTable(uint8_t* table, uint8_t, tagScanParameter* hostParameter) {
  AdjustSpecialGamma(kGammaRowGisen, table, hostParameter);
}

void CGisen::InitializeNewScanParameter() { BetixD2Rules::Derive(this, kInquiryLimitsRule); }

bool CGisen::UsesSoftwareGamma() {
  uint8_t mode = NewScanParameter.ScanMode;
  return GetFeature(44) && (mode == 2 || mode == 4);
}

void CGisen::FillGammaPair(CImageProcess_Parameter_SWGamma* front, CImageProcess_Parameter_SWGamma* rear,
                           uint32_t pixels) {
  const tagScanParameter& d = NewScanParameter;
  memset(front, 0, sizeof *front);
  memset(rear, 0, sizeof *rear);
  front->dwChannels = rear->dwChannels = d.ScanMode == 4 ? 3 : 1;
  front->dwPixels = rear->dwPixels = pixels;
  // Only filters 1 to 3 have a rear table (filter + 4) in the eight-table set; any other filter
  // reads all three channels' tables, as no filter does.
  uint8_t filter = d.ColorFilter;
  // In mode 2 with filter 2, the front takes table 2 and the rear table 6. With filter 0, the
  // front takes tables 1 to 3 and the rear 5 to 7, although dwChannels is 1.
  if (d.ScanMode == 4 || filter < 1 || filter > 3) {
    for (int c = 0; c < 3; ++c) {
      memcpy(front->bTable[c], bGammaTable[1 + c], kGammaTableSize);
      memcpy(rear->bTable[c], bGammaTable[5 + c], kGammaTableSize);
    }
    return;
  }
  memcpy(front->bTable[0], bGammaTable[filter], kGammaTableSize);
  memcpy(rear->bTable[0], bGammaTable[filter + 4], kGammaTableSize);
}

void CGisen::CopyWithRearGamma(const CScannerStageList& front, CScannerStageList* rear,
                               const void* frontGamma, void* rearGamma) {
  // Emptied first, so that rebuilding does not append to the previous scan's stages.
  rear->Clear();
  for (uint32_t i = 0; i < front.dwCount; ++i) {
    const CImageProcess_InitializeParameter& stage = front.Stages[i];
    // The block is matched by address as well as by stage ID; other stages share their parameter
    // block between front and rear.
    bool gamma = stage.dwStageID == kStageSWGamma && stage.pParameter == frontGamma;
    rear->Append(stage.dwStageID, gamma ? rearGamma : stage.pParameter);
  }
}

void CGisen::InitializeImageVariables() {
  CScanner::InitializeImageVariables();
  // Runs after the base call so that these tables replace whatever it put in the front block, and
  // before the rear copy, which needs the finished front list.
  if (UsesSoftwareGamma()) FillGammaPair(&ImageBlocks.SWGamma, &RearSWGamma, NewScanParameter.PixelNum);
  CopyWithRearGamma(ImageStages, &RearStages, &ImageBlocks.SWGamma, &RearSWGamma);
}

void CGisen::InitializeBackgroundVariables() {
  bool gamma = UsesSoftwareGamma();
  if (gamma) FillGammaPair(&FrontBackgroundSWGamma, &RearBackgroundSWGamma, BackgroundWidth());
  // Without software gamma a null block is passed, and the copy below still gives the rear its own
  // list.
  BuildBackgroundList(&BackgroundStages, &BackgroundBlocks, gamma ? &FrontBackgroundSWGamma : nullptr);
  CopyWithRearGamma(BackgroundStages, &RearBackgroundStages, &FrontBackgroundSWGamma, &RearBackgroundSWGamma);
}
