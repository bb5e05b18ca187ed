// The enhancement exports: DoDespeckle, which cleans small black specks from 1-bit pages.
#include "PixtrelEnhance.h"

#include <cstdint>
#include <new>

#include "Despeckle.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// A 1-bit page has scan mode 0 or 1; the whole byte is compared, so a JPEG-input bit refuses it.
constexpr uint8_t kFirstNonBWScanMode = 2;
// The engine code of a format that is not supported; RemoveSpeckles does not return it today.
constexpr int32_t kDespeckleUnsupported = -3;

PXEngineOutcome DespeckleBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi) {
  if (!pNi) return {ERR_BADVALUE, SS_NULLPOINTER};
  // The engine writes its output pointer through ppDes: without it there is no output buffer.
  if (!pSrc || !ppDes) return {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  NIInImage& in = pNi->InImage;
  if (in.ScanMode >= kFirstNonBWScanMode) return {ERR_BADVALUE, SS_BITSUNSUPPORTED};
  const int32_t code =
      RemoveSpeckles(pSrc, ppDes, static_cast<uint32_t>(in.Pixel), static_cast<uint32_t>(in.Line),
                     pNi->DespeckleSize, pNi->DespeckleSize2, 'b', pNi->DespeckleInvert ? 1 : 0);
  // The output's layout is written back whatever the engine's result; the row length is formed
  // in the 16 bits of its field.
  pNi->OutImage.BW.BytesPerLine =
      static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint16_t>(in.Pixel) + 7) / 8);
  pNi->OutImage.ImageHeight = in.Line;
  pNi->OutImage.ImageWidth = in.Pixel;
  return PXTranslateDespeckleCode(code);
}

}  // namespace

PXEngineOutcome PXTranslateDespeckleCode(int32_t engineCode) {
  switch (engineCode) {
    case kDespeckleNoMemory:
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case kDespeckleUnsupported:
      return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    case kDespeckleBadMode:
      return {ERR_DATAERROR, SS_ILLEGALDATA};
    default:
      return {0, SS_SUCCESS};
  }
}

MSGOut DoDespeckle(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, void* /*pReserved*/, int32_t* pStatus) {
  LogMessage(1, "", "", "[%s:%d] %s DoDespeckle in\n", PX_WHERE);
  PXEngineOutcome o{0, SS_SUCCESS};
  try {
    o = DespeckleBody(pSrc, ppDes, pNi);
  } catch (const std::bad_alloc&) {
    o = {ERR_LOWMEMORY, SS_LOWMEMORY};
  } catch (...) {
    o = {ERR_UNKNOWN, SS_ILLEGALDATA};
  }
  if (pStatus) *pStatus = o.status;
  LogMessage(1, "", "", "[%s:%d] %s DoDespeckle out\n", PX_WHERE);
  return o.result;
}
