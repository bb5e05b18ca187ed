// The entries of the processing engines that the library's lifecycle resets and releases.
#pragma once

#include <cstdint>

#include "Interface.h"

// Each engine connects its entry here when it exists; a null entry has nothing to reset.
struct PXEngineEntries {
  void (*bgpReset)();     // background module busy marker
  void (*cdcResetCDC)();  // continuous crop state of both sides
  void (*m2sReset)();     // carrier-sheet and two-side merge state
  void (*cdcStop)();      // crop engine busy marker
  void (*jpgUnlockEncoder)();
  void (*jpgUnlockDecoder)();
  void (*pcrReset)();                                 // patch-code busy marker
  void (*jpgPXReset)(uint8_t* pSlotId, int32_t all);  // JPEG page-crop slots
  void (*jpgReset)(uint8_t* pImageId, int32_t all);   // JPEG codec slots
  void* (*AOTemplateBase)(int32_t mode);              // orientation templates; mode 1 frees
  int32_t (*toviPoolFreeAll)();                       // toolkit memory pools of every thread
  void (*MultiStreamFreeQueue)();                     // frees the output queue's nodes and images
  int32_t (*m2sSetCarrierSheetType)(int32_t set, int32_t type);
  PXDetectAngleFn DetectAngle;  // the orientation entry that InitializeLib installs
};

extern PXEngineEntries gPXEngines;

// The nine resets of the first InitializeLib and the last TerminateLib, in their fixed order.
void PXRunEngineResets();
// The three releases that every TerminateLib runs.
void PXRunEngineReleases();
// The carrier-sheet type of the two-side merge (m2sSetCarrierSheetType with its set flag 1).
void PXSetCarrierSheetType(int32_t type);
