// The device-JPEG models' derivation, their front and rear image lists and their background list.
#include "DeviceJpegRules.h"

#include <cstring>

#include "ConversionBlocks.h"
#include "dbg.h"

namespace {

// Byte positions in the INQUIRY reply: the width granules that Granule picks from, and the highest
// halftone pattern number that AppendConversions accepts.
enum : uint32_t {
  kInqGranuleColour = 54,
  kInqGranuleGrey = 55,
  kInqGranuleGrey4 = 56,
  kInqHalftoneCount = 63,
};

const uint8_t kJpegCompressionArgument = 128;

// Mode 6 is not counted as colour here; Derive has already turned it into mode 4 by the time the
// lists are built from the derived parameters.
bool IsColourMode(uint8_t mode) { return mode == 4 || (mode >= 7 && mode <= 9); }

// Joins the two 16-bit halves, so a high word of 1 and a low word of 16 give 65552 lines. The cast
// comes before the shift to keep the arithmetic unsigned.
uint32_t LineCount(const tagScanParameter& p) {
  return static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}

}  // namespace

// Zeroing the whole state also sets the rear list's count to 0, so a query made before the first
// build finds that list empty.
void DeviceJpegRules::InitializeVariables(CScanner* model, DeviceJpegState* state) {
  model->dwTransferSize = 0x40000;
  model->bQualityMode = 1;
  model->blR2EOPStyle = 0;
  model->dwDuplexMode = 0;
  memset(state, 0, sizeof *state);
}

// Index 0 is the front list and 1 the rear list, while 2 and 3 share one background list. Any
// other index yields a count of 0 and a null list.
void DeviceJpegRules::GetImageProcessVariable(CScanner* model, DeviceJpegState* state, uint32_t index,
                                              uint32_t* count, CImageProcess_InitializeParameter** list) {
  CScannerStageList* chosen = nullptr;
  if (index == 0) chosen = &model->ImageStages;
  if (index == 1) chosen = &state->RearStages;
  if (index == 2 || index == 3) chosen = &model->BackgroundStages;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

// Modes 7 to 11 are the scanner's JPEG modes, and they alone select duplex mode 5.
uint32_t DeviceJpegRules::DuplexMode(const tagScanParameter* parameter) {
  return parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

// ---- Derivation ----

void DeviceJpegRules::Derive(CScanner* model, DeviceJpegState* state, DeviceJpegCutSide side) {
  model->BeginDerivation();
  model->blLineartAsGray = 0;
  // RecomputeWidth sets at most one side, and only when no scaling is needed, so cuts left from an
  // earlier derivation must be cleared here.
  state->dwFrontCutLeft = state->dwFrontCutRight = state->dwRearCutLeft = state->dwRearCutRight = 0;
  tagScanParameter& d = model->NewScanParameter;
  // Must run while mode 6 is still visible, because the end of the derivation rewrites it to mode
  // 4.
  if (model->GetFeature(9)) model->ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : 1);
  // Modes above 4 skip the snapping and keep the resolution the host asked for.
  bool recompute = d.ScanMode <= 4 && SnapResolution(model);
  if (d.ScanMode == 0 || d.ScanMode == 1) {
    d.ScanMode = 2;
    d.BitPerPixel = 8;
    model->blLineartAsGray = 1;
    recompute = true;
  }
  // Comes after the lineart and halftone step, so those requests, now grey 8, also become JPEG
  // grey (mode 11).
  if (model->GetFeature(66) && (d.ScanMode == 4 || d.ScanMode == 2)) {
    bool colour = d.ScanMode == 4;
    d.ScanMode = colour ? 8 : 11;
    d.BitPerPixel = colour ? 24 : 8;
    d.CompressionArgument = kJpegCompressionArgument;
    recompute = true;
  }
  // The granule depends on the scan mode, so the width is recomputed only after the JPEG switch
  // has settled it.
  if (recompute) RecomputeWidth(model, state, side, Granule(d));
  // The host's own parameters still say mode 6, which is how AppendConversions knows to add the
  // YCC stage.
  if (d.ScanMode == 6) {
    d.ScanMode = 4;
    d.BitPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
  // A reported boundary of 0 is passed on as 1. Rounding and writing back come last because they
  // work on the settled width and line count.
  uint32_t lineBoundary = model->GetLineBoundary();
  model->RoundToLineBoundary(lineBoundary == 0 ? 1 : lineBoundary);
  model->WriteBackLengths();
}

// 200, 300 and 600 dpi are optical; anything else is scanned at the next one (600 above 300).
bool DeviceJpegRules::SnapResolution(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  uint16_t x = d.XRes;
  // Only XRes is tested, but a snap overwrites both: 150 becomes 200, 240 becomes 300 and 1200
  // becomes 600. Setting blScaling makes RecomputeWidth leave the cuts at 0.
  if (x == 200 || x == 300 || x == 600) return false;
  uint16_t chosen = x < 200 ? 200 : x < 300 ? 300 : 600;
  d.XRes = d.YRes = chosen;
  model->blScaling = 1;
  return true;
}

// The scanner's granule for the derived mode; a granule byte of 0 counts as 1.
uint32_t DeviceJpegRules::Granule(const tagScanParameter& d) {
  uint32_t granule = 1;
  switch (d.ScanMode) {
    case 3:
    case 7:
    case 8:
    case 9:
      granule = CScanner::InquiryByte(kInqGranuleColour);
      break;
    case 6:
      granule = 2;
      break;
    case 10:
    case 11:
      granule = CScanner::InquiryByte(d.BitPerPixel == 4 ? kInqGranuleGrey4 : kInqGranuleGrey);
      break;
    default:
      break;
  }
  // RecomputeWidth divides by this value, so it must not be 0.
  return granule == 0 ? 1 : granule;
}

// The new count is always one granule beyond the width rounded down; the surplus over the host's
// count is cut on the model's side of both pages.
void DeviceJpegRules::RecomputeWidth(CScanner* model, DeviceJpegState* state, DeviceJpegCutSide side,
                                     uint32_t granule) {
  tagScanParameter& d = model->NewScanParameter;
  // Width is in 1/300 inch. For 2550 at 300 dpi and a granule of 16, width is 2550 and count is 16
  // * (159 + 1) = 2560; a host count of 2550 then leaves a surplus of 10 to cut.
  uint32_t width = static_cast<uint32_t>(d.XRes) * d.Width / 300;
  uint16_t count = static_cast<uint16_t>(granule * (width / granule + 1));
  if (!model->blScaling) {
    // When the scanner's line is shorter than the host's there is nothing to cut, and the unsigned
    // subtraction below would wrap, so the line is scaled instead.
    if (count < d.PixelNum) {
      model->blScaling = 1;
    } else {
      uint32_t surplus = count - d.PixelNum;
      uint32_t* front = side == kCutOnLeft ? &state->dwFrontCutLeft : &state->dwFrontCutRight;
      uint32_t* rear = side == kCutOnLeft ? &state->dwRearCutLeft : &state->dwRearCutRight;
      *front = *rear = surplus;
    }
  }
  d.PixelNum = count;
  // 0xFFFFFFFF stays as it is; any other line count is recalculated from the length in 1/300 inch
  // at the derived YRes.
  if (model->dwNewLineNum != 0xFFFFFFFFu) model->dwNewLineNum = d.YRes * model->dwNewLength / 300;
}

// ---- Image lists ----

void DeviceJpegRules::BuildImageLists(CScanner* model, DeviceJpegState* state) {
  // The order matters: the cut works on the scanner's width, the scale takes the width left by the
  // cut, and the conversions expect the host's width. Each side has its own cut block, but later
  // stages share one block between both lists.
  const tagScanParameter& d = model->NewScanParameter;
  bool colour = IsColourMode(d.ScanMode);
  model->ImageStages.Clear();
  state->RearStages.Clear();
  if (state->dwFrontCutLeft != 0 || state->dwFrontCutRight != 0)
    AppendCut(&model->ImageStages, &state->FrontCutImage, d.PixelNum, state->dwFrontCutLeft,
              state->dwFrontCutRight, colour);
  if (state->dwRearCutLeft != 0 || state->dwRearCutRight != 0)
    AppendCut(&state->RearStages, &state->RearCutImage, d.PixelNum, state->dwRearCutLeft,
              state->dwRearCutRight, colour);
  if (model->blScaling) AppendScale(model, state, colour);
  AppendConversions(model, state);
}

void DeviceJpegRules::AppendCut(CScannerStageList* list, CImageProcess_Parameter_CutImage* block,
                                uint32_t pixels, uint32_t left, uint32_t right, bool colour) {
  memset(block, 0, sizeof *block);
  block->blColor = colour;
  block->blDelayCutTop = 0;
  // This is the width before the cut, not the width that remains.
  block->dwPixel = pixels;
  block->dwCutLeft = left;
  block->dwCutRight = right;
  block->dwCutTop = 0;
  list->Append(kStageCutImage, block);
}

// Both lists receive the same block, so its values must suit the front and the rear alike.
void DeviceJpegRules::AppendToBoth(CScanner* model, DeviceJpegState* state, uint32_t stageId, void* block) {
  model->ImageStages.Append(stageId, block);
  state->RearStages.Append(stageId, block);
}

void DeviceJpegRules::AppendScale(CScanner* model, DeviceJpegState* state, bool colour) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  // Nearest-neighbour scaling is used if the request sets bit 0x4000 or the quality mode is 0;
  // otherwise scaling is bilinear.
  bool nearest = (d.ExtScanParam & 0x4000) || model->bQualityMode == 0;
  CImageProcess_Parameter_Scale& b =
      nearest ? model->ImageBlocks.NearestScale : model->ImageBlocks.BiLinearScale;
  memset(&b, 0, sizeof b);
  // Only the front cuts are subtracted, which also fits the rear because RecomputeWidth gives both
  // sides the same surplus.
  b.dwSrcWidth = d.PixelNum - state->dwFrontCutLeft - state->dwFrontCutRight;
  b.dwDestWidth = h.PixelNum;
  b.blLineart = 0;
  b.blColor = colour;
  // With all line-count bits set, or with bit 0x2000, no fixed destination length is used. The
  // height then follows the ratio of the resolutions, for example 150/200 for a 150 dpi request
  // scanned at 200.
  if ((h.HiWordLineNum == 0xFFFF && h.LineNum == 0xFFFF) || (d.ExtScanParam & 0x2000)) {
    b.blYByRate = 1;
    b.dwYRateFraction[0] = h.YRes;
    b.dwYRateFraction[1] = d.YRes;
  } else {
    b.blYByRate = 0;
    b.dwSrcLength = model->dwNewLineNum - model->dwAddedLines;
    b.dwDestLength = LineCount(h);
  }
  AppendToBoth(model, state, nearest ? kStageNearestScale : kStageBiLinearScale, &b);
}

void DeviceJpegRules::AppendConversions(CScanner* model, DeviceJpegState* state) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  CScannerStageBlocks& blocks = model->ImageBlocks;
  // A match in either mode or depth ends the work: JPEG grey at 8 bits for a host wanting mode 2
  // at 8 bits needs no stage.
  if (d.ScanMode == h.ScanMode || d.BitPerPixel == h.BitPerPixel) return;
  bool colour = IsColourMode(d.ScanMode) && d.BitPerPixel == 24;
  bool grey = (d.ScanMode == 10 || d.ScanMode == 11) && d.BitPerPixel == 8;
  if (!colour && !grey) return;
  uint32_t pixels = h.PixelNum;
  if (colour) {
    if (h.ScanMode == 4 || h.BitPerPixel == 24) return;
    if (h.ScanMode == 2 && h.BitPerPixel == 16) {
      SetColorToGray(&blocks.C24ToG16, pixels, h.ColorFilter);
      AppendToBoth(model, state, kStageC24ToG16, &blocks.C24ToG16);
      return;
    }
    if (h.ScanMode == 6 && h.BitPerPixel == 12 && h.CompressionArgument == 0) {
      CImageProcess_Parameter_C24ToR2YCC& b = blocks.C24ToR2YCC;
      SetC24ToR2YCC(&b, pixels, fYCCComponents);
      AppendToBoth(model, state, kStageC24ToR2YCC, &b);
      return;
    }
    // Colour is reduced to grey 8 first, and the code below then continues from grey 8. A lineart
    // request scanned in colour therefore gets two stages.
    SetColorToGray(&blocks.C24ToG8, pixels, h.ColorFilter);
    AppendToBoth(model, state, kStageC24ToG8, &blocks.C24ToG8);
  }
  if (h.ScanMode == 2 || h.BitPerPixel == 8) return;
  if (h.ScanMode == 0 && h.BitPerPixel == 1) {
    blocks.G8ToLineart.dwPixel = pixels;
    blocks.G8ToLineart.bThreshold = kLineartThreshold;
    AppendToBoth(model, state, kStageG8ToLineart, &blocks.G8ToLineart);
  } else if (h.ScanMode == 1 && h.BitPerPixel == 1) {
    uint8_t pattern = h.HTPatternNo;
    // Pattern numbers run from 1 to the count in the INQUIRY reply; 0 or a larger number falls
    // back to error diffusion.
    if (pattern != 0 && pattern <= CScanner::InquiryByte(kInqHalftoneCount)) {
      CImageProcess_Parameter_Halftone& b = blocks.G8ToHalftone;
      memset(&b, 0, sizeof b);
      b.dwPixel = pixels;
      b.blCustomHalftoneTable = 0;
      b.bTableIndex = pattern;
      AppendToBoth(model, state, kStageG8ToHalftone, &b);
    } else {
      blocks.G8ToErrorDiffusion.dwPixel = pixels;
      AppendToBoth(model, state, kStageG8ToErrorDiffusion, &blocks.G8ToErrorDiffusion);
    }
  }
}

// ---- Background list ----

void DeviceJpegRules::BuildBackgroundList(CScanner* model) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  CScannerStageList& list = model->BackgroundStages;
  CScannerStageBlocks& blocks = model->BackgroundBlocks;
  list.Clear();
  uint32_t width = model->BackgroundWidth();
  // Scaling goes first, so the stages after it can work at the host's width. Source and
  // destination lengths are equal, so only the width changes.
  if (width != h.PixelNum) {
    CImageProcess_Parameter_Scale& b = blocks.NearestScale;
    memset(&b, 0, sizeof b);
    b.dwSrcWidth = width;
    b.dwDestWidth = h.PixelNum;
    b.dwSrcLength = b.dwDestLength = d.byBackgroundLines;
    b.blLineart = 0;
    b.blColor = IsColourMode(d.ScanMode);
    b.blYByRate = 0;
    list.Append(kStageNearestScale, &b);
  }
  // The scanner's JPEG modes count as the raw data they decode to.
  uint8_t device = d.ScanMode >= 7 && d.ScanMode <= 9       ? 4
                   : (d.ScanMode == 10 || d.ScanMode == 11) ? 2
                                                            : d.ScanMode;
  uint8_t host = h.ScanMode >= 7 && h.ScanMode <= 10 ? 4 : h.ScanMode == 11 ? 2 : h.ScanMode;
  if (device != host && d.BitPerPixel != h.BitPerPixel)
    model->AppendFormatConversions(&list, &blocks, host, h.BitPerPixel, device, d.BitPerPixel);
  // Runs after any conversion, and only for hosts that receive 24-bit colour.
  if (host == 4 && h.BitPerPixel == 24) {
    blocks.BackgroundColorUnpack.dwPixel = h.PixelNum;
    list.Append(kStageBackgroundColorUnpack, &blocks.BackgroundColorUnpack);
  }
}
