// The shared code of the device-JPEG models CDarul and CNelus: scans at 200, 300 or 600 dpi in the
// scanner's JPEG modes, lineart and halftone as grey, and separate front and rear image lists whose
// cuts remove the surplus width on one side.
#pragma once

#include <cstdint>

#include "CScanner.h"

// The side on which the derivation cuts the pixels beyond the host's width.
enum DeviceJpegCutSide : uint8_t { kCutOnLeft, kCutOnRight };

// What a device-JPEG model keeps beyond the base.
struct DeviceJpegState {
  CImageProcess_Parameter_CutImage FrontCutImage;
  CImageProcess_Parameter_CutImage RearCutImage;
  uint32_t dwFrontCutLeft, dwFrontCutRight;
  uint32_t dwRearCutLeft, dwRearCutRight;
  // The front list is the base's image list; the rear list lives here.
  CScannerStageList RearStages;
};

class DeviceJpegRules {
 public:
  static void InitializeVariables(CScanner* model, DeviceJpegState* state);
  static void GetImageProcessVariable(CScanner* model, DeviceJpegState* state, uint32_t index,
                                      uint32_t* count, CImageProcess_InitializeParameter** list);
  static uint32_t DuplexMode(const tagScanParameter* parameter);
  static void Derive(CScanner* model, DeviceJpegState* state, DeviceJpegCutSide side);
  static void BuildImageLists(CScanner* model, DeviceJpegState* state);
  static void BuildBackgroundList(CScanner* model);

 private:
  static bool SnapResolution(CScanner* model);
  static uint32_t Granule(const tagScanParameter& d);
  static void RecomputeWidth(CScanner* model, DeviceJpegState* state, DeviceJpegCutSide side,
                             uint32_t granule);
  static void AppendCut(CScannerStageList* list, CImageProcess_Parameter_CutImage* block, uint32_t pixels,
                        uint32_t left, uint32_t right, bool colour);
  static void AppendScale(CScanner* model, DeviceJpegState* state, bool colour);
  static void AppendConversions(CScanner* model, DeviceJpegState* state);
  static void AppendToBoth(CScanner* model, DeviceJpegState* state, uint32_t stageId, void* block);
};
