// The operations of the contact-image-sensor models of the Betix D2 family (CDunus, CVerun,
// CZilir, CRinix, CRexan): sensor settings from the INQUIRY reply and the configuration file, a
// derivation that reads whole sensor lines at 300 or 600 dpi, and stage lists that reorder the
// four sensor sections and cut the requested window out of each line.
#pragma once

#include <cstdint>

#include "CScanner.h"

// Which of the two sensor lines a class belongs to, and whether it keeps a rear list.
enum ContactSensorKind : uint8_t {
  kSensorDunus,  // CDunus: one list, mirror flags per scan source
  kSensorVerun,  // CVerun, CZilir: as CDunus with a rear list of its own
  kSensorRinix,  // CRinix, CRexan: one list, one mirror flag, no tuning term, no rear shift
};

// What a sensor model keeps beyond the base. The Rinix line uses blCISReverse, the Dunus line the
// three mirror flags per source and the rear offset, shift and tuning value.
struct ContactSensorState {
  CImageProcess_Parameter_RinixRgbCisPack Pack;
  uint16_t wFullWidth300, wFullWidth600;  // pixels of one full sensor line
  uint8_t blCISReorderSection, blCISCutSection;
  uint8_t blCISReverse;
  uint8_t blCISReverseFlatbed, blCISReverseUADFUpward, blCISReverseUADFDownward;
  int32_t iFlatbedSideOffset, iFrontSideOffset, iRearSideOffset;  // 1/600 inch
  int32_t iFrontSideShift, iRearSideShift;                        // pixels at the derived XRes
  int32_t iTuneShift;  // the host's tuning of portion 2, signed by its direction
  // The block of the Gray 8 to Gray 16 stage that a 16-bit grey request needs.
  CImageProcess_Parameter_Pixel G8ToG16;
};

// CVerun's rear list and its own pack block.
struct ContactSensorRear {
  CImageProcess_Parameter_RinixRgbCisPack RearPack;
  CScannerStageList RearStages;
};

class ContactSensorRules {
 public:
  // Quality 1, transfer size 0x40000, R2-EOP flag 0, duplex mode 3, and the sensor's initial flags.
  static void InitializeVariables(CScanner* model, ContactSensorState* state, ContactSensorKind kind);
  static void Derive(CScanner* model, ContactSensorState* state, ContactSensorKind kind);
  // `rear` is null for the classes with one list.
  static void BuildImageLists(CScanner* model, ContactSensorState* state, ContactSensorKind kind,
                              ContactSensorRear* rear);
  static void GetImageProcessVariable(CScanner* model, ContactSensorRear* rear, uint32_t index,
                                      uint32_t* count, CImageProcess_InitializeParameter** list);

  // A configuration value as a flag: 1 for a non-zero decimal integer, else 0.
  static uint8_t ParseFlag(const char* value);
  // The first pixel of the window in the packed line: side shift plus the window's offset, minus
  // the tuning term of `tuneShift` lines over `tuneDivisor` (INQUIRY bytes 89-90; 0 is no tuning),
  // never below 0.
  static uint32_t WindowLeft(int32_t sideShift, uint32_t xRes, uint32_t hostLeft, int32_t tuneShift,
                             uint32_t tuneDivisor);
  // The mirror flag of the front (or only) list or of the rear list for the derived scan method.
  static uint8_t Mirror(const ContactSensorState& state, ContactSensorKind kind, uint8_t scanMethod,
                        bool rear);

 private:
  static void ReadInquiryFlags(ContactSensorState* state, ContactSensorKind kind);
  static void ReadConfigurationFlags(ContactSensorState* state, ContactSensorKind kind);
  static void ReadSideOffsets(CScanner* model, ContactSensorState* state, ContactSensorKind kind);
  static bool SnapResolution(CScanner* model);
  static void SettleMode(CScanner* model);
  static void FullWidthWindow(CScanner* model, ContactSensorState* state);
  static void SideShifts(CScanner* model, ContactSensorState* state, ContactSensorKind kind);
  static uint32_t PackPixels(const CScanner* model);
  static void FillPack(CScanner* model, ContactSensorState* state, ContactSensorKind kind,
                       CImageProcess_Parameter_RinixRgbCisPack* pack, bool rear);
  static void AppendCutAndScale(CScanner* model, CScannerStageList* list, uint32_t width);
  static void AppendDepthConversion(CScanner* model, ContactSensorState* state, CScannerStageList* list);
};
