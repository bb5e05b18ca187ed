// The engine entries of the library's lifecycle, and the ordered sequences that call them.
#include "PixtrelEngines.h"

#include "BGPBackgroundProcessing.h"
#include "CDCCropDeskewCont.h"
#include "JPGJpegLib.h"
#include "JPGPXJpegCrop.h"
#include "MultiStream.h"
#include "PCRPatchCode.h"
#include "TovilogDebug.h"

// Each engine fills its own line; an empty entry belongs to an engine not yet in the library.
PXEngineEntries gPXEngines = {
    bgpReset,              // bgpReset
    cdcResetCDC,           // cdcResetCDC
    nullptr,               // m2sReset
    cdcStop,               // cdcStop
    jpgUnlockEncoder,      // jpgUnlockEncoder
    jpgUnlockDecoder,      // jpgUnlockDecoder
    pcrReset,              // pcrReset
    jpgPXReset,            // jpgPXReset
    jpgReset,              // jpgReset
    nullptr,               // AOTemplateBase
    toviPoolFreeAll,       // toviPoolFreeAll
    MultiStreamFreeQueue,  // MultiStreamFreeQueue
    nullptr,               // m2sSetCarrierSheetType
    nullptr,               // DetectAngle
};

namespace {

// Calls an engine's entry when it is connected; nothing an engine throws reaches the exports.
template <typename Fn, typename... Args>
void CallEntry(Fn entry, Args... args) {
  if (!entry) return;
  try {
    entry(args...);
  } catch (...) {
  }
}

}  // namespace

void PXRunEngineResets() {
  const PXEngineEntries& e = gPXEngines;
  CallEntry(e.bgpReset);
  CallEntry(e.cdcResetCDC);
  CallEntry(e.m2sReset);
  CallEntry(e.cdcStop);
  CallEntry(e.jpgUnlockEncoder);
  CallEntry(e.jpgUnlockDecoder);
  CallEntry(e.pcrReset);
  CallEntry(e.jpgPXReset, static_cast<uint8_t*>(nullptr), 1);
  CallEntry(e.jpgReset, static_cast<uint8_t*>(nullptr), 1);
}

void PXRunEngineReleases() {
  const PXEngineEntries& e = gPXEngines;
  CallEntry(e.AOTemplateBase, 1);
  CallEntry(e.toviPoolFreeAll);
  CallEntry(e.MultiStreamFreeQueue);
}

void PXSetCarrierSheetType(int32_t type) { CallEntry(gPXEngines.m2sSetCarrierSheetType, 1, type); }
