// The stage-list dump of the driver log: each request's stage name and its parameter fields, in the
// vocabulary of the driver that logs it.
#include <cstring>

#include "CImageProcess.h"
#include "dbg.h"

namespace {

// Narrows a 32-bit field to the int that %d expects. Values from 0x80000000 up come out negative
// in the log, so a field holding 0xFFFFFFFF is printed as -1.
int I(uint32_t v) { return static_cast<int>(v); }

// Views an untyped parameter block as Block, without a copy and without any check. The caller must
// pick the type that belongs to the stage id and pass a non-null pointer; the wrong type would log
// unrelated bytes as fields.
template <typename Block>
const Block& As(const void* parameter) {
  return *static_cast<const Block*>(parameter);
}

// Serves every kind whose block can be read as CImageProcess_Parameter_Pixel, so a kind may be
// routed here only if its pixel count sits where that struct has it.
void DumpPixel(uint32_t level, const void* p) {
  DbgPrintf(level, " -> Pixel : %d", I(As<CImageProcess_Parameter_Pixel>(p).dwPixel));
}

// The three weights are rounded to three decimals, so 0.2994 shows as 0.299. Two requests that
// look alike in the log can still differ slightly.
void DumpColorToGray(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_ColorToGray>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> CofficientR : %.3f", b.CofficientR);
  DbgPrintf(level, " -> CofficientG : %.3f", b.CofficientG);
  DbgPrintf(level, " -> CofficientB : %.3f", b.CofficientB);
  DbgPrintf(level, " -> ColorFilter : %d", b.ColorFilter);
}

void DumpLineart(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_Lineart>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> bThreshold : %d", b.bThreshold);
}

// Logs the request as given, not the matrix that results from it. InitG8ToHalftone ignores
// bTableIndex when the custom flag is set and falls back to table 0 for an index of 16 or more, so
// a logged index of 20 means that table 0 is in use. The entries of a custom table are not
// printed.
void DumpHalftone(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_Halftone>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> blCustomHalftoneTable : %d", b.blCustomHalftoneTable);
  DbgPrintf(level, " -> bTableIndex : %d", b.bTableIndex);
}

// The YCC weights, shared by the decode kinds (followed by blApplyGamma) and the encode kind.
template <typename Block>
void DumpYCCWeights(uint32_t level, const Block& b) {
  // Block is matched by field names alone: any struct with dwPixel and the three weights will do,
  // wherever they lie in it, and one that lacks a field fails to compile.
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> fYCCRPart : %.3f", b.fYCCRPart);
  DbgPrintf(level, " -> fYCCGPart : %.3f", b.fYCCGPart);
  DbgPrintf(level, " -> fYCCBPart : %.3f", b.fYCCBPart);
}

void DumpYCCToC24(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_YCCToC24>(p);
  DumpYCCWeights(level, b);
  DbgPrintf(level, " -> blApplyGamma : %d", b.blApplyGamma);
}

void DumpC24ToYCC(uint32_t level, const void* p) {
  DumpYCCWeights(level, As<CImageProcess_Parameter_C24ToR2YCC>(p));
}

void DumpCutImage(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_CutImage>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> blColor : %d", b.blColor);
  DbgPrintf(level, " -> blDelayCutTop : %d", b.blDelayCutTop);
  DbgPrintf(level, " -> dwCutLeft : %d", I(b.dwCutLeft));
  DbgPrintf(level, " -> dwCutRight : %d", I(b.dwCutRight));
  DbgPrintf(level, " -> dwCutTop : %d", I(b.dwCutTop));
}

void DumpLineDifference(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_LineDifference>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  for (int c = 0; c < 3; ++c) DbgPrintf(level, " -> dwSkipLines[%d] : %d", c, I(b.dwSkipLines[c]));
}

// The duplex kinds without a row: a flag byte first, the pixel count as the second 32-bit field.
void DumpDuplexFace(uint32_t level, const void* p) {
  // Read by byte offset instead of through a struct, since several kinds share this layout. Bytes
  // 01 00 00 00 80 02 00 00 give blColor 1 and, in little-endian order, Pixel 640.
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  uint32_t pixels;
  // memcpy reads the field without needing p to be aligned for a 32-bit access.
  memcpy(&pixels, bytes + 4, sizeof pixels);
  DbgPrintf(level, " -> Pixel : %d", I(pixels));
  DbgPrintf(level, " -> blColor : %d", bytes[0]);
}

void DumpTrueGray(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_KetunYCC422ToTrueGray>(p);
  DbgPrintf(level, " -> Pixel : %d", I(b.dwPixel));
  DbgPrintf(level, " -> blApplyGamma : %d", b.blApplyGamma);
}

void DumpKetunCisPack(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_KetunCisPack>(p);
  DbgPrintf(level, " -> dwLeft : %d", I(b.dwLeft));
  DbgPrintf(level, " -> dwPixels : %d", I(b.dwPixels));
  DbgPrintf(level, " -> dwPixelSize : %d", I(b.dwPixelSize));
  DbgPrintf(level, " -> dwResolution : %d", I(b.dwResolution));
  DbgPrintf(level, " -> blReverse : %d", b.blReverse);
}

void DumpRinixCisPack(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_RinixRgbCisPack>(p);
  DbgPrintf(level, " -> dwPixelsPerSection : %d", I(b.dwPixelsPerSection));
  DbgPrintf(level, " -> dwBytesPerPixel : %d", I(b.dwBytesPerPixel));
  DbgPrintf(level, " -> dwLeft : %d", I(b.dwLeft));
  DbgPrintf(level, " -> dwPixels : %d", I(b.dwPixels));
  DbgPrintf(level, " -> blReverse : %d", b.blReverse);
  DbgPrintf(level, " -> blNotReorderSection : %d", b.blNotReorderSection);
  DbgPrintf(level, " -> blNotCutUnUsedPixels : %d", b.blNotCutUnUsedPixels);
  for (int s = 0; s < 4; ++s) DbgPrintf(level, " -> bSectionOrder[%d] : %d", s, b.bSectionOrder[s]);
  // Gathers the separately named fields into left/right pairs so that the loop below can index
  // them: section s is at 2 * s and 2 * s + 1, section 2 for example at 4 and 5. The order of this
  // list must stay in step with that formula.
  const uint8_t cuts[8] = {b.bCutSection0Left, b.bCutSection0Right, b.bCutSection1Left, b.bCutSection1Right,
                           b.bCutSection2Left, b.bCutSection2Right, b.bCutSection3Left, b.bCutSection3Right};
  for (int s = 0; s < 4; ++s) {
    DbgPrintf(level, " -> bCutSection%dLeft : %d", s, cuts[2 * s]);
    DbgPrintf(level, " -> bCutSection%dRight : %d", s, cuts[2 * s + 1]);
  }
}

void DumpMirror(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_HorizontalMirror>(p);
  DbgPrintf(level, " -> dwPixelPerLine : %d", I(b.dwPixelPerLine));
  DbgPrintf(level, " -> dwBytePerPixel : %d", I(b.dwBytePerPixel));
}

void DumpPadding(uint32_t level, const void* p) {
  const auto& b = As<CImageProcess_Parameter_LeftRightPadding>(p);
  DbgPrintf(level, " -> dwSourceBytesPerLine : %d", I(b.dwSourceBytesPerLine));
  DbgPrintf(level, " -> dwLeftPaddingBytes : %d", I(b.dwLeftPaddingBytes));
  DbgPrintf(level, " -> dwRightPaddingBytes : %d", I(b.dwRightPaddingBytes));
  DbgPrintf(level, " -> bPaddingValue : %d", b.bPaddingValue);
}

}  // namespace

// Lies outside the unnamed namespace, so other source files can call it too. withLineart set to
// false leaves out the blLineart line and changes nothing else.
void LogScaleParameterLines(uint32_t level, const void* p, bool withLineart) {
  const auto& b = As<CImageProcess_Parameter_Scale>(p);
  DbgPrintf(level, " -> dwSrcWidth : %d", I(b.dwSrcWidth));
  DbgPrintf(level, " -> dwSrcLength : %d", I(b.dwSrcLength));
  DbgPrintf(level, " -> dwDestWidth : %d", I(b.dwDestWidth));
  DbgPrintf(level, " -> dwDestLength : %d", I(b.dwDestLength));
  // The two numbers are printed as they stand, neither reduced nor divided, so a zero in second
  // place still gives a readable line.
  DbgPrintf(level, " -> dwYRateFraction : %d/%d", I(b.dwYRateFraction[0]), I(b.dwYRateFraction[1]));
  if (withLineart) DbgPrintf(level, " -> blLineart : %d", b.blLineart);
  DbgPrintf(level, " -> blColor : %d", b.blColor);
  DbgPrintf(level, " -> blYByRate : %d", b.blYByRate);
}

// The parameter lines of one request; kinds without fields (0x1C and unnamed ids) write none.
void LogFamilyParameterLines(uint32_t level, uint32_t id, const void* p) {
  // The id alone decides which struct p is read as, so kinds may share a case group only if their
  // blocks have the same layout. A new kind needs a case here, or its parameters go unlogged.
  switch (id) {
    case kStageC48ToC24:
    case kStageC24ToC48:
    case kStageG16ToC48:
    case kStageG16ToC24:
    case kStageG16ToG8:
    case kStageG8ToC48:
    case kStageG8ToC24:
    case kStageG8ToG16:
    // Error diffusion takes the plain pixel block, the same struct that its Init and Do methods
    // read.
    case kStageG8ToErrorDiffusion:
    case kStageKatorColorPack:
    case kStageBackgroundColorUnpack:
    case kStageNoProcessing:
      return DumpPixel(level, p);
    case kStageC48ToG16:
    case kStageC48ToG8:
    case kStageC24ToG16:
    case kStageC24ToG8:
      return DumpColorToGray(level, p);
    case kStageG8ToLineart:
      return DumpLineart(level, p);
    case kStageG8ToHalftone:
      return DumpHalftone(level, p);
    case kStageR2YCCToC24:
    case kStageKetunYCC422ToC24:
      return DumpYCCToC24(level, p);
    case kStageC24ToR2YCC:
      return DumpC24ToYCC(level, p);
    case kStageBiLinearScale:
    case kStageNearestScale:
    case kStageHighQualityScaleUp:
      // The kinds of this family log blLineart, hence the true.
      return LogScaleParameterLines(level, p, true);
    case kStageCutImage:
      return DumpCutImage(level, p);
    case kStageLineDifference:
      return DumpLineDifference(level, p);
    case kStageRutalDuplexToFaceDown:
    case kStageRutalDuplexToFaceUp:
    case kStageR2ShiftBug:
      return DumpDuplexFace(level, p);
    case kStageKetunYCC422ToTrueGray:
      return DumpTrueGray(level, p);
    case kStageKetunCisPack:
      return DumpKetunCisPack(level, p);
    case kStageRinixRgbCisPack:
      return DumpRinixCisPack(level, p);
    case kStageHorizontalMirror:
      return DumpMirror(level, p);
    case kStageLeftRightPadding:
      return DumpPadding(level, p);
    default:
      return;
  }
}

// Binds the name lookup and the parameter printer that the dump loop calls. The two should cover
// the same ids: a kind with a name but no case in the printer gets its name line only.
const CImageProcess_LogVocabulary CImageProcess_FamilyLogVocabulary = {GetImageProcessStageName,
                                                                       LogFamilyParameterLines};

// Writes one header line per request in list order, followed by its parameter lines. A count of 0
// writes nothing and leaves list untouched.
void CImageProcess::DumpImageProcessVariables(uint32_t level, uint32_t count,
                                              const CImageProcess_InitializeParameter* list,
                                              const CImageProcess_LogVocabulary& vocabulary) {
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = vocabulary.StageName(list[i].dwStageID);
    if (!name) {
      // Without a name the parameters are skipped as well, even if a block is present. The number
      // is the list index, so later stages keep their position in the log.
      DbgPrintf(level, "ImageProcess Stage %d : ?", I(i));
      continue;
    }
    DbgPrintf(level, "ImageProcess Stage %d : %s", I(i), name);
    // A request without a block ends after its name line. This test is what allows the printers to
    // dereference p without checking it themselves.
    if (list[i].pParameter) vocabulary.ParameterLines(level, list[i].dwStageID, list[i].pParameter);
  }
}

// Shorthand for callers that use the family's own names and field lines.
void CImageProcess::DumpImageProcessVariables(uint32_t level, uint32_t count,
                                              const CImageProcess_InitializeParameter* list) {
  DumpImageProcessVariables(level, count, list, CImageProcess_FamilyLogVocabulary);
}
