// The detection exports: BlankPageDetection, the answer to "is this page blank?" as the status
// word, through the engine blank_page2.
#include <cstdint>
#include <new>

#include "BPblankmain.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

// The export's name in its log lines, also from its helpers.
constexpr char kBlankExport[] = "BlankPageDetection";
#define PX_BLANK_WHERE __FILE_NAME__, __LINE__, kBlankExport

struct Outcome {
  MSGOut result;
  int32_t status;
};

// The engine's input kind from the scan mode: gray 8, RGB 24, RGBX and XRGB 32; a 1-bit page
// and kinds the engine does not take pass unchanged.
uint8_t ModeOfScanMode(uint8_t scanMode) {
  switch (scanMode) {
    case 2:
      return kBPModeGray;
    case 4:
      return kBPModeRGB;
    case 8:
    case 16:
      return kBPModeColor32;
    default:
      return scanMode;
  }
}

// The host's rows must hold what the engine reads of each of them: (Pixel + 7) / 8 bytes of a
// 1-bit page, the packed pixels of any other.
bool RowsHoldThePage(const NIDATA* pNi, uint8_t mode) {
  const NIInImage& in = pNi->InImage;
  if (in.Pixel <= 0 || in.Line <= 0) return true;  // nothing is read; the engine refuses the size
  return bpRowBytesRead(mode, in.ScanMode, in.Pixel) <= in.BytesPerLine;
}

Outcome FromEngine(int32_t code) {
  switch (code) {
    case kBPNotBlank:
      LogMessage(1, "", "", "[%s:%d] %s out(Success-Not blank) \n", PX_BLANK_WHERE);
      return {0, SS_SUCCESS};
    case kBPBlank:
      LogMessage(1, "", "", "[%s:%d] %s out(Success-blank) \n", PX_BLANK_WHERE);
      return {0, SS_BLANKPAGE};
    case kBPNoMemory:
      LogMessage(1, "", "", "[%s:%d] %s out(Fail-low memory) \n", PX_BLANK_WHERE);
      return {ERR_LOWMEMORY, SS_SUCCESS};
    default:
      LogMessage(1, "", "", "[%s:%d] %s out(Fail-unknow) \n", PX_BLANK_WHERE);
      return {ERR_UNKNOWN, SS_SUCCESS};
  }
}

Outcome DetectBlankPage(const uint8_t* pSrc, NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  LogMessage(1, "", "", "[%s:%d] %s in(new): TH= %d \n", PX_BLANK_WHERE, pNi->OutImage.BlankTH);
  DumpDebugImage(1, pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode, in.XRes, in.YRes, "Blank_in.tif");
  const uint8_t mode = ModeOfScanMode(in.ScanMode);
  LogMessage(1, "", "",
             "[%s:%d]  pNi->InImage.BytesPerLine=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d, "
             "pNi->InImage.XRes=%d,mode=%d\n",
             __FILE_NAME__, __LINE__, in.BytesPerLine, in.Pixel, in.Line, in.XRes, mode);
  const int32_t code = blank_page2(pSrc, in.BytesPerLine, in.Pixel, in.Line, in.XRes, mode,
                                   static_cast<double>(pNi->OutImage.BlankTH), 1.0, pNi);
  pNi->OutImage.ImageHeight = in.Line;
  pNi->OutImage.ImageWidth = in.Pixel;
  return FromEngine(code);
}

}  // namespace

MSGOut BlankPageDetection(const uint8_t* pSrc, uint8_t** /*ppDes*/, NIDATA* pNi, void* /*pReserved*/,
                          int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In\n", PX_WHERE);
  Outcome o{ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER};
  bool refused = true;
  if (pSrc && !pNi) o = {ERR_BADVALUE, SS_ILLEGALDATA};
  // A page whose rows are shorter than the engine reads them would be read past the host's
  // buffer: refused before any pixel is read.
  if (pSrc && pNi) refused = !RowsHoldThePage(pNi, ModeOfScanMode(pNi->InImage.ScanMode));
  if (refused) {
    if (pStatus) *pStatus = o.status;
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out=%d, Status=%d\n", PX_WHERE, o.result, o.status);
    return o.result;
  }
  o = PXGuardedCall<Outcome>([&] { return DetectBlankPage(pSrc, pNi); }, SS_SUCCESS, SS_SUCCESS);
  if (pStatus) *pStatus = o.status;
  return o.result;
}
