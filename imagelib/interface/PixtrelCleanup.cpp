// The clean-up exports: PatchCode, which reads the patch code of a page or draws a patch-code
// sheet.
#include <cstdint>

#include "PCRPatchCode.h"
#include "PixtrelArea.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// ---- PatchCode ----

#define PCR_EXPORT_WHERE __FILE_NAME__, __LINE__, "PatchCode"
constexpr uint32_t kLogRecord = 0x80000003u;

void DumpPatchImage(const uint8_t* pixels, const NIDATA* pNi, int32_t width, int32_t height, int64_t stride,
                    const char* role) {
  const NIInImage& in = pNi->InImage;
  char name[64];
  PXDumpName(name, sizeof name, "PXPCR", in.CurPages, role);
  DumpDebugImage(1, pixels, width, height, stride > INT32_MAX ? 0 : static_cast<int32_t>(stride),
                 in.ScanMode & 0x7F, in.XRes, in.YRes, name);
}

// The sheet of the create type, into *ppDes; the output size is the record's page size, and a 1-bit
// sheet's line length is the record's black-and-white line length.
PXEngineOutcome CreateSheet(int32_t type, uint8_t** ppDes, NIDATA* pNi) {
  NIInImage& in = pNi->InImage;
  int32_t lineLength = 0;
  PXEngineOutcome o{0, SS_SUCCESS};
  o.result = pcrPatchCodeCreator(type, ppDes, &lineLength, in.BitsPerPixel,
                                 PXLocateSource(nullptr, in).channelSequence, in.Pixel, in.Line, in.XRes,
                                 in.YRes, &o.status);
  if (in.BitsPerPixel == 1) pNi->OutImage.BW.BytesPerLine = static_cast<uint16_t>(lineLength);
  pNi->OutImage.ImageWidth = in.Pixel;
  pNi->OutImage.ImageHeight = in.Line;
  return o;
}

// The patch code of the record's area: rows the larger of BytesPerLine and the packed row apart,
// from YOffset rows of BytesPerLine bytes and XOffset pixels into the page.
PXEngineOutcome ReadPage(const uint8_t* pSrc, const NIInImage& in) {
  const PXSourceArea area = PXLocateSource(pSrc, in);
  // The reader takes a 32-bit stride; a negative line length would put a Y offset before the page.
  if (area.stride > INT32_MAX || (in.BytesPerLine < 0 && in.YOffset > 0))
    return {ERR_BADVALUE, SS_ILLEGALDATA};
  // Summed as addresses, as PXLocateSource sums them: a faulty offset is no undefined pointer sum.
  const int64_t offset =
      int64_t{in.YOffset} * in.BytesPerLine + (int64_t{in.XOffset} * in.BitsPerPixel + 7) / 8;
  const auto* origin =
      reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(pSrc) + static_cast<uintptr_t>(offset));
  PXEngineOutcome o{0, SS_SUCCESS};
  o.result = pcrPatchCodeReader(origin, in.BitsPerPixel, area.channelSequence, in.Pixel, in.Line,
                                static_cast<int32_t>(area.stride), in.XRes, in.YRes, &o.status);
  return o;
}

PXEngineOutcome PatchCodeBody(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi,
                              const int32_t* plCreateType) {
  if (!pNi) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Bad value: pNi=%p\n", PCR_EXPORT_WHERE,
               static_cast<void*>(pNi));
    return {ERR_BADVALUE, SS_NULLPOINTER};
  }
  const NIInImage& in = pNi->InImage;
  if (pSrc) DumpPatchImage(pSrc, pNi, in.Pixel, in.Line, in.BytesPerLine, "pSrc.tif");
  // The two bytes are printed as pointers, passed as pointers.
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.ScanType=%p, pNi->InImage.ScanMode=%p\n",
             PCR_EXPORT_WHERE, reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanType)),
             reinterpret_cast<void*>(static_cast<uintptr_t>(in.ScanMode)));
  LogMessage(kLogRecord, "", "", "[%s:%d] %s In: pNi->InImage.CurPages=%d\n", PCR_EXPORT_WHERE, in.CurPages);
  // A patch type asks for a sheet; anything else (or nothing) for reading.
  const int32_t type =
      plCreateType && *plCreateType >= SS_PATCHTYPE_FIRST && *plCreateType <= SS_PATCHTYPE_LAST
          ? *plCreateType
          : 0;
  PXEngineOutcome o{0, SS_SUCCESS};
  if (type == 0 && !pSrc) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal input buffer: pSrc=%p\n", PCR_EXPORT_WHERE,
               static_cast<const void*>(pSrc));
    o = {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  } else if (type != 0 && !ppDes) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Error!!Illegal input buffer: pDes=%p\n", PCR_EXPORT_WHERE,
               static_cast<void*>(ppDes));
    o = {ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  } else {
    o = type ? CreateSheet(type, ppDes, pNi) : ReadPage(pSrc, in);
  }
  LogMessage(kPXLogEntry, "", "",
             "[%s:%d] %s Out: CreateType=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
             PCR_EXPORT_WHERE, type, pNi->OutImage.ImageWidth, pNi->OutImage.ImageHeight);
  if (type != 0 && ppDes) {
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: *pDes=%p\n", PCR_EXPORT_WHERE,
               static_cast<void*>(*ppDes));
    const int32_t width = pNi->OutImage.ImageWidth;
    if (o.result >= 0 && *ppDes)
      DumpPatchImage(*ppDes, pNi, width, pNi->OutImage.ImageHeight,
                     (int64_t{width} * in.BitsPerPixel + 7) / 8, "pDes.tif");
  }
  return o;
}

}  // namespace

MSGOut PatchCode(const uint8_t* pSrc, uint8_t** ppDes, NIDATA* pNi, int32_t* plCreateType, int32_t* pStatus) {
  pcrSetRunning();
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PCR_EXPORT_WHERE);
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, plCreateType=%p\n",
             PCR_EXPORT_WHERE, static_cast<const void*>(pSrc), static_cast<void*>(ppDes),
             static_cast<void*>(pNi), static_cast<void*>(plCreateType));
  const PXEngineOutcome o = PXGuardedCall<PXEngineOutcome>(
      [&] { return PatchCodeBody(pSrc, ppDes, pNi, plCreateType); }, SS_LOWMEMORY, SS_ILLEGALDATA);
  if (pStatus) *pStatus = o.status;
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", PCR_EXPORT_WHERE, o.result,
             o.status);
  pcrReset();
  return o.result;
}
