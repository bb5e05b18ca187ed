// The job driver's model base: the image and background stage lists that turn the scanner's lines
// into the host's format after the derivation.
#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "engine/ConversionBlocks.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

enum : uint32_t {
  kPatternsWithDriverHalftone = 5,
  kHalftoneListPositionByte = 66,  // big-endian 16-bit position of the INQUIRY halftone list
  kDitherIndexLimit = 16,
  kFullWidthByte = 24,  // big-endian 24-bit full width in 300-dpi pixels
  kFullWidthResolution = 300,
};

// The YCC weights of the item, or the engine's without one.
const double* YccWeightsOf(void* item) {
  // A null item is accepted: the engine's default weights then stand in, so callers can use the
  // result without a check.
  return item ? static_cast<CScannerManagerScannerItem*>(item)->fYCCComponents : fYCCComponents;
}

bool IsOneBitMode(uint32_t mode) {
  return mode == kModeLineart || mode == kModeHalftone || mode == kModeOneBit3 || mode == kModeOneBit5;
}

// The background list compares the image modes of both sides with their transfer forms set aside.
uint32_t NormalisedMode(uint32_t mode) {
  // A JPEG form folds into its plain gray or colour mode, while a JBIG form only loses its top
  // byte. Without this, a host mode that differs from the scanner's only in its transfer form
  // would count as a conversion.
  switch (mode) {
    case kModeJpegGray:
      return kModeGray;
    case kModeJpegColor3:
    case kModeJpegColor4:
    case kModeJpegColor5:
      return kModeColor;
    case kModeJbig0:
    case kModeJbig1:
    case kModeJbig3:
    case kModeJbig5:
      return mode & 0xFFFFFF;
    default:
      return mode;
  }
}

// Clearing the block first matters: a caller that sets lengths relies on blYByRate staying 0, and
// one that sets a rate leaves both lengths at 0.
void SetScaleShape(CImageProcess_Parameter_Scale* b, const SCANPARAMETER_UNION& n, uint32_t srcWidth,
                   uint32_t destWidth) {
  memset(b, 0, sizeof *b);
  b->blLineart = IsOneBitMode(n.ScanMode) ? 1 : 0;
  b->blColor = n.ScanMode == kModeColor ? 1 : 0;
  b->dwSrcWidth = srcWidth;
  b->dwDestWidth = destWidth;
}

}  // namespace

// The list keeps the pointer and not a copy, so the block must outlive the call; callers pass
// members of the model object. A stage beyond kJobMaxStages is dropped silently and the count
// stays put.
void CScanner::AppendStage(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t id,
                           void* block) {
  if (*count >= kJobMaxStages) return;
  list[*count].dwStageID = id;
  list[*count].pParameter = block;
  ++*count;
}

// With feature 30 the driver's five patterns; otherwise the count byte of the INQUIRY halftone
// list. The list's position is big-endian like every INQUIRY field; a list whose count byte or
// entries (the byte k + 1 after the count for pattern k, up to pattern P) lie past the kept reply
// names no pattern.
uint32_t CScanner::HalftonePatternCount() {
  if (GetFeature(kJobFeatureDriverHalftone)) return kPatternsWithDriverHalftone;
  const uint32_t position = GetBE16(InquiryData.bData + kHalftoneListPositionByte);
  if (position >= kJobInquiryDataSize) return 0;
  const uint32_t patterns = InquiryData.bData[position];
  // Patterns 0 to P take P + 2 bytes with the count. With the list at 100 and a count of 5, the
  // last entry is byte 106, which must still lie inside the kept reply.
  return position + 1 + patterns < kJobInquiryDataSize ? patterns : 0;
}

// With the driver's own patterns, the host's index 1 becomes table 0. Otherwise the device's list
// translates it: with the list at 100, index 2 reads byte 103. The pattern count is checked first
// because it proves that the list lies within the reply.
uint8_t CScanner::HalftoneTableIndex(uint8_t ditherIndex) {
  if (GetFeature(kJobFeatureDriverHalftone)) return static_cast<uint8_t>(ditherIndex - 1);
  if (ditherIndex >= kDitherIndexLimit || HalftonePatternCount() == 0) return 0;
  const uint32_t position = GetBE16(InquiryData.bData + kHalftoneListPositionByte);
  return InquiryByte(position + 1 + ditherIndex);
}

// Expects 8-bit gray lines at the host's width. The mode is a parameter because the background
// list passes a normalised one, and the blocks are parameters so that the two lists never share
// settings.
void CScanner::AppendOneBitOutput(CImageProcess_InitializeParameter* list, uint32_t* count, uint32_t mode,
                                  CImageProcess_Parameter_Lineart* lineart,
                                  CImageProcess_Parameter_Halftone* halftone) {
  const SCANPARAMETER_UNION& a = APScanParameter;
  if (mode == kModeGray || a.BitsPerPixel == 8 || a.BitsPerPixel != 1) return;
  if (mode == kModeLineart) {
    memset(lineart, 0, sizeof *lineart);
    lineart->dwPixel = a.PixelNum;
    lineart->bThreshold = kLineartThreshold;
    AppendStage(list, count, kStageG8ToLineart, lineart);
    return;
  }
  const uint32_t patterns = HalftonePatternCount();
  // An index above the pattern count, or a device that names no patterns, adds no stage.
  if (mode != kModeHalftone || patterns == 0 || a.DitherIndex > patterns) return;
  memset(halftone, 0, sizeof *halftone);
  halftone->dwPixel = a.PixelNum;
  halftone->blCustomHalftoneTable = 0;
  halftone->bTableIndex = HalftoneTableIndex(a.DitherIndex);
  AppendStage(list, count, kStageG8ToHalftone, halftone);
}

// Expects 24-bit colour lines already at the host's width. A colour or 24-bit host needs nothing
// more; 16-bit gray and 12-bit YCC each take one direct stage.
void CScanner::AppendImageColourOutput(const double weights[3]) {
  const SCANPARAMETER_UNION& a = APScanParameter;
  if (a.ScanMode == kModeColor || a.BitsPerPixel == 24) return;
  if (a.ScanMode == kModeGray && a.BitsPerPixel == 16) {
    SetColorToGray(&ImageC24ToG16, a.PixelNum, a.ColorFilter);
    return AppendStage(ImageStages, &dwImageStageCount, kStageC24ToG16, &ImageC24ToG16);
  }
  if (a.Compression == kCompressionYcc420 && a.BitsPerPixel == 12) {
    SetC24ToR2YCC(&ImageC24ToR2YCC, a.PixelNum, weights);
    return AppendStage(ImageStages, &dwImageStageCount, kStageC24ToR2YCC, &ImageC24ToR2YCC);
  }
  // Every other format goes through 8-bit gray. A gray host stops there, since the one-bit step
  // returns at once for it; a lineart host gets a second stage.
  SetColorToGray(&ImageC24ToG8, a.PixelNum, a.ColorFilter);
  AppendStage(ImageStages, &dwImageStageCount, kStageC24ToG8, &ImageC24ToG8);
  AppendOneBitOutput(ImageStages, &dwImageStageCount, a.ScanMode, &ImageG8ToLineart, &ImageG8ToHalftone);
}

// Rebuilds the list from zero in running order: cut, scale, convert, adjust line length. Each
// block is sized for what the stage before it delivers, so the order cannot change without
// changing the widths.
void CScanner::InitializeImageVariables(void* item) {
  const SCANPARAMETER_UNION& a = APScanParameter;
  const SCANPARAMETER_UNION& n = NewScanParameter;
  const double* weights = YccWeightsOf(item);
  dwImageStageCount = 0;
  uint32_t width = n.PixelNum;

  if (dwCutLeft || dwCutRight || dwCutTop) {
    CImageProcess_Parameter_CutImage& cut = ImageCutImage;
    memset(&cut, 0, sizeof cut);
    cut.blColor = n.ScanMode == kModeColor ? 1 : 0;
    cut.dwPixel = n.PixelNum;
    cut.dwCutLeft = dwCutLeft;
    cut.dwCutRight = dwCutRight;
    cut.dwCutTop = dwCutTop;
    // Only the horizontal values are divided, as dwCutTop counts lines. For example, 2480 pixels
    // become 310 bytes and a left cut of 16 becomes 2.
    if (n.BitsPerPixel == 1) {  // the cutter counts bytes of 1-bit lines
      cut.dwPixel /= 8;
      cut.dwCutLeft /= 8;
      cut.dwCutRight /= 8;
    }
    AppendStage(ImageStages, &dwImageStageCount, kStageCutImage, &cut);
    // The 64-bit sum cannot wrap, and cuts as wide as the line or wider give 0. From 2480 pixels,
    // cuts of 100 and 140 leave 2240 as the scaler's source width.
    const uint64_t cuts = uint64_t{dwCutLeft} + dwCutRight;
    width = cuts < n.PixelNum ? static_cast<uint32_t>(n.PixelNum - cuts) : 0;
  }

  if (blScaleNeeded) {
    SetScaleShape(&ImageScale, n, width, a.PixelNum);
    // Without a known length the vertical scale is a ratio of resolutions, such as 200/300 for a
    // 200-dpi page scanned at 300.
    if (dwDerivedLines == kUnknownLineCount) {
      ImageScale.blYByRate = 1;
      ImageScale.dwYRateFraction[0] = a.YRes;
      ImageScale.dwYRateFraction[1] = n.YRes;
    } else {
      // The extra lines are taken off first: 3300 derived lines with 20 extra give a source length
      // of 3280.
      ImageScale.dwSrcLength = dwDerivedLines - dwExtraLines;
      ImageScale.dwDestLength = a.LineNum;
    }
    AppendStage(ImageStages, &dwImageStageCount, bQualityMode ? kStageBiLinearScale : kStageNearestScale,
                &ImageScale);
  }

  // Mode and depth must both differ; a pair that shares either one gets no conversion stage.
  if (a.ScanMode != n.ScanMode && a.BitsPerPixel != n.BitsPerPixel) {
    // YCC lines become 24-bit colour first, then follow the same path as lines scanned in colour.
    if (n.BitsPerPixel == 16 && n.ScanMode == kModeYcc422) {
      CImageProcess_Parameter_YCCToC24& ycc = ImageKetunYCC422ToC24;
      memset(&ycc, 0, sizeof ycc);
      ycc.dwPixel = a.PixelNum;
      ycc.fYCCRPart = weights[0];
      ycc.fYCCGPart = weights[1];
      ycc.fYCCBPart = weights[2];
      AppendStage(ImageStages, &dwImageStageCount, kStageKetunYCC422ToC24, &ycc);
      AppendImageColourOutput(weights);
    } else if (n.BitsPerPixel == 24 && n.ScanMode == kModeColor) {
      AppendImageColourOutput(weights);
    } else if (n.BitsPerPixel == 8 && n.ScanMode == kModeGray) {
      AppendOneBitOutput(ImageStages, &dwImageStageCount, a.ScanMode, &ImageG8ToLineart, &ImageG8ToHalftone);
    }
  }

  // Comes last because it pads or trims finished host lines. A 1-bit line of 2481 pixels counts as
  // 310 bytes, so a BytesPerLine of 312 adds the stage.
  const uint64_t hostLineBytes = uint64_t{a.BitsPerPixel} * a.PixelNum / 8;
  if (a.BytesPerLine != hostLineBytes) {
    memset(&ImageModifyWidth, 0, sizeof ImageModifyWidth);
    ImageModifyWidth.dwSrcBytesPerLine = static_cast<uint32_t>(hostLineBytes);
    ImageModifyWidth.dwDstBytesPerLine = a.BytesPerLine;
    AppendStage(ImageStages, &dwImageStageCount, kStageModifyWidth, &ImageModifyWidth);
  }
}

void CScanner::InitializeBackgroundVariables(void* item) {
  const SCANPARAMETER_UNION& a = APScanParameter;
  const SCANPARAMETER_UNION& n = NewScanParameter;
  dwBackgroundStageCount = 0;
  // A boundary of 0 would divide by zero in the rounding below, so it becomes 1.
  uint32_t boundary = GetPixelBoundaryFWSide(item, &n);
  if (boundary == 0) boundary = 1;

  uint64_t width;
  if (GetFeature(kJobFeatureBackgroundAtScanWidth)) {
    width = n.PixelNum;
  } else {
    // The full width is converted from 300 dpi to the scan resolution, then rounded down to the
    // boundary. At 200 dpi, 2600 pixels give 1733, and a boundary of 32 makes that 1728.
    width = uint64_t{GetBE24(InquiryData.bData + kFullWidthByte)} * n.XRes / kFullWidthResolution;
  }
  width = width / boundary * boundary;

  if (width != a.PixelNum) {
    SetScaleShape(&BackgroundNearestScale, n, static_cast<uint32_t>(width), a.PixelNum);
    // Equal lengths keep the number of background lines, so this stage changes only the width.
    BackgroundNearestScale.dwSrcLength = BackgroundNearestScale.dwDestLength = n.byBackgroundLines;
    AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageNearestScale, &BackgroundNearestScale);
  }

  const uint32_t m = NormalisedMode(n.ScanMode), mode = NormalisedMode(a.ScanMode);
  if (mode != m && a.BitsPerPixel != n.BitsPerPixel) {
    if (m == kModeColor && n.BitsPerPixel == 24) {
      if (mode == kModeColor && a.BitsPerPixel == 48) {
        BackgroundC24ToC48.dwPixel = a.PixelNum;
        AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageC24ToC48, &BackgroundC24ToC48);
      } else if (mode == kModeGray && a.BitsPerPixel == 16) {
        SetColorToGray(&BackgroundC24ToG16, a.PixelNum, a.ColorFilter);
        AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageC24ToG16, &BackgroundC24ToG16);
      } else if (mode == kModeYcc422 && a.BitsPerPixel == 12 && a.Compression == 0) {
        SetC24ToR2YCC(&BackgroundC24ToR2YCC, a.PixelNum, YccWeightsOf(item));
        AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageC24ToR2YCC, &BackgroundC24ToR2YCC);
      } else {
        SetColorToGray(&BackgroundC24ToG8, a.PixelNum, a.ColorFilter);
        AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageC24ToG8, &BackgroundC24ToG8);
        AppendOneBitOutput(BackgroundStages, &dwBackgroundStageCount, mode, &BackgroundG8ToLineart,
                           &BackgroundG8ToHalftone);
      }
    } else if (m == kModeGray && n.BitsPerPixel == 8) {
      AppendOneBitOutput(BackgroundStages, &dwBackgroundStageCount, mode, &BackgroundG8ToLineart,
                         &BackgroundG8ToHalftone);
    }
  }

  // Stands outside the conversion block because a colour scan for a colour host skips that block.
  // Only the scaler can precede this stage.
  if (mode == kModeColor && a.BitsPerPixel == 24) {
    BackgroundColorUnpack.dwPixel = a.PixelNum;
    AppendStage(BackgroundStages, &dwBackgroundStageCount, kStageBackgroundColorUnpack,
                &BackgroundColorUnpack);
  }
}
