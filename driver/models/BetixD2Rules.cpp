// The Betix D2 family's shared derivation, line boundary, duplex interleave and duplex mode.
#include "BetixD2Rules.h"

#include "ScanUnits.h"
#include "dbg.h"

namespace {

// Turns the host's resolution, mode and line counts into the values the scanner is run with, and
// answers the line-boundary and duplex questions of the same models. Derive keeps a fixed order:
// background lines, then one resolution-and-mode rule on NewScanParameter, the width if that rule
// asks for it, the edge margin, and last the line rounding and write-back. Nothing is kept here
// between calls; the input is the model and the INQUIRY reply, whose offsets this enum lists.
enum : uint32_t {
  kInqOptical = 38,
  kInqResolutionFlags = 39,
  kInqLineartMaxX = 40,
  kInqLineartMaxY = 42,
  kInqOtherMaxX = 44,
  kInqOtherMaxY = 46,
  kInqHalftoneCount = 63,
  kInqController = 91,
  kInqDuplexLines = 142,
};

bool IsScannerJpeg(uint8_t mode) { return mode >= 7 && mode <= 11; }
bool IsYccMode(uint8_t mode) { return mode == 6 || mode == 12; }

void MakeGrey8(tagScanParameter* d, bool clearPattern) {
  d->ScanMode = 2;
  d->BitPerPixel = 8;
  if (clearPattern) d->HTPatternNo = 0;
}

bool AboveLimit(uint32_t value, uint32_t limit) { return limit != 0 && value > limit; }
// A limit of 0 is no limit: the resolution is kept instead of becoming 0 dpi.
uint16_t Limited(uint16_t value, uint32_t limit) { return limit == 0 ? value : static_cast<uint16_t>(limit); }

}  // namespace

uint32_t BetixD2Rules::DuplexMode(CScanner* model, const tagScanParameter* parameter) {
  return IsScannerJpeg(parameter->ScanMode) ? 5 : model->dwDuplexMode;
}

void BetixD2Rules::DeMuxDuplexInformation(CScanner* model, uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 1;
  uint32_t lines = CScanner::InquiryWord(kInqDuplexLines);
  // Keeps a zero out of GetLCM. In mode 6 the unit must also be even: 5 lines become 10, while 8
  // stay 8.
  if (lines == 0) lines = 1;
  bool ycc = model->ScanParameter.ScanMode == 6 || model->NewScanParameter.ScanMode == 6;
  *size = ycc ? GetLCM(lines, 2) : lines;
}

uint32_t BetixD2Rules::LineBoundary(CScanner* model) {
  const tagScanParameter& d = model->NewScanParameter;
  uint32_t boundary = 4;
  if (CScanner::InquiryByte(kInqController) == 8 && d.ScanMethod == 4 && d.ScanMode <= 4) {
    uint32_t lines = CScanner::InquiryWord(kInqDuplexLines);
    // The boundary must suit both the duplex interleave and the base of 4: 6 duplex lines give 12.
    // A zero in the reply leaves it at 4.
    if (lines != 0) boundary = GetLCM(lines, 4);
  }
  if (IsYccMode(model->ScanParameter.ScanMode) || IsYccMode(d.ScanMode)) return GetLCM(boundary, 2);
  return boundary;
}

void BetixD2Rules::Derive(CScanner* model, BetixResolutionRule rule) {
  model->BeginDerivation();
  // Runs before the rule, so the background lines follow the mode as it stands before any change
  // to grey.
  ResetBackgroundLines(model);
  model->SimulateRearByDuplex();
  bool recompute = false;
  if (rule == kVenun300Rule)
    recompute = ApplyVenun300Rule(model);
  else if (rule == kInquiryLimitsRule)
    recompute = ApplyInquiryLimitsRule(model);
  else
    recompute = ApplyBetixD2Rule(model, rule);
  uint32_t granule = CScanner::GetPixelBoundaryFWSide(&model->ScanParameter);
  // Comes before AddEdgeMargin, which would otherwise extend a width that no longer fits the
  // changed resolution or depth.
  if (recompute) model->RecomputeWidth(granule, CScanner::kRoundDown, true);
  model->AddEdgeMargin(granule);
  FinishDerivation(model);
}

void BetixD2Rules::ResetBackgroundLines(CScanner* model) {
  const tagScanParameter& d = model->NewScanParameter;
  if (!model->GetFeature(9)) return;
  // Modes 0 to 5 get 1, the YCC modes 6 and 12 get 2 to keep the count even, and the others, such
  // as 7 to 11, get 0.
  uint8_t zeroValue = d.ScanMode <= 5 ? 1 : IsYccMode(d.ScanMode) ? 2 : 0;
  model->ResetBackgroundLinesTo(zeroValue);
}

void BetixD2Rules::FinishDerivation(CScanner* model) {
  // The YCC switch goes first because the line boundary and the even-line step both look at the
  // mode. The write-back goes last so that it sees the final line count.
  model->SwitchYCC();
  model->SimulateContinuousLength();
  uint32_t lineBoundary = model->GetLineBoundary();
  model->RoundToLineBoundary(lineBoundary == 0 ? 1 : lineBoundary);
  MakeYCCLinesEven(model);
  model->WriteBackLengths();
}

// Lineart or halftone at 100 dpi or less is scanned as grey 8 at 100 dpi (pattern kept); the
// scaling flag is set unless both resolutions were exactly 100.
bool BetixD2Rules::LowLineartAsGrey100(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  // One low axis is enough: 300 x 100 is scanned at 100 x 100 with scaling, while 150 x 150 is
  // left alone.
  if ((d.ScanMode != 0 && d.ScanMode != 1) || (d.XRes > 100 && d.YRes > 100)) return false;
  if (d.XRes != 100 || d.YRes != 100) model->blScaling = 1;
  d.XRes = d.YRes = 100;
  MakeGrey8(&d, false);
  return true;
}

bool BetixD2Rules::ApplyBetixD2Rule(CScanner* model, BetixResolutionRule rule) {
  tagScanParameter& d = model->NewScanParameter;
  bool recompute = LowLineartAsGrey100(model);
  if (!recompute && d.ScanMode == 1) {
    uint8_t patterns = CScanner::InquiryByte(kInqHalftoneCount);
    // A halftone pattern number above the count in the reply cannot be used: with 4 patterns,
    // number 5 turns to grey and number 4 stays halftone.
    bool by39 = rule != kBivuxRule && model->GetFeature(39) && (patterns == 0 || patterns < d.HTPatternNo);
    if (model->GetFeature(31) || by39) {
      MakeGrey8(&d, true);
      recompute = true;
    }
  }
  bool minimumApplies = rule == kBetixD2Rule ? (d.ScanMode >= 2 && d.ScanMode <= 4) : d.ScanMode >= 2;
  // Skipping this after a change loses nothing: low lineart is already at 100 dpi, and halftone
  // made grey above had both axes over 100. Otherwise 60 x 200 becomes 75 x 75.
  if (!recompute && minimumApplies && (d.XRes <= 74 || d.YRes <= 74)) {
    d.XRes = d.YRes = 75;
    model->blScaling = 1;
    recompute = true;
  }
  if (rule == kBetixD2Rule && model->GetFeature(44) && (d.ScanMode == 0 || d.ScanMode == 1)) {
    MakeGrey8(&d, true);
    recompute = true;
  }
  return recompute;
}

bool BetixD2Rules::ApplyVenun300Rule(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  bool recompute = false;
  if (d.XRes > 300) {
    d.XRes = d.YRes = 300;
    model->blScaling = 1;
    if (d.ScanMode == 0 || d.ScanMode == 1) MakeGrey8(&d, true);
    recompute = true;
  } else if (LowLineartAsGrey100(model)) {
    recompute = true;
  } else if (d.XRes <= 74 || d.YRes <= 74) {
    d.XRes = d.YRes = 75;
    model->blScaling = 1;
    recompute = true;
  }
  // Still halftone here means both axes are above 100 dpi and XRes is at most 300; the other
  // halftone cases became grey above.
  if (model->GetFeature(31) && d.ScanMode == 1) {
    MakeGrey8(&d, true);
    recompute = true;
  }
  return recompute;
}

BetixD2Rules::Limits BetixD2Rules::InquiryLimits() {
  if (CScanner::InquiryByte(kInqResolutionFlags) & 0x20)
    return {CScanner::InquiryWord(kInqLineartMaxX), CScanner::InquiryWord(kInqLineartMaxY),
            CScanner::InquiryWord(kInqOtherMaxX), CScanner::InquiryWord(kInqOtherMaxY)};
  // Without the separate limits one value serves all four: a byte of 6 gives 600 dpi, and 0 gives
  // no limit.
  uint32_t all = static_cast<uint16_t>(CScanner::InquiryByte(kInqOptical) * 100);
  return {all, all, all, all};
}

bool BetixD2Rules::ApplyInquiryLimitsRule(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  Limits limits = InquiryLimits();
  if (d.ScanMode == 0 || d.ScanMode == 1) {
    if ((d.XRes <= 100 || d.YRes <= 100) && !(d.XRes == 100 && d.YRes == 100)) {
      d.XRes = d.YRes = 100;
      model->blScaling = 1;
    }
    // One axis over its limit moves both to their limits: 600 x 300 with limits of 400 becomes 400
    // x 400.
    if (AboveLimit(d.XRes, limits.lineartX) || AboveLimit(d.YRes, limits.lineartY)) {
      d.XRes = Limited(d.XRes, limits.lineartX);
      d.YRes = Limited(d.YRes, limits.lineartY);
      model->blScaling = 1;
    }
    MakeGrey8(&d, true);
    return true;
  }
  bool recompute = false;
  if (d.XRes <= 74 || d.YRes <= 74) {
    d.XRes = d.YRes = 75;
    model->blScaling = 1;
    recompute = true;
  }
  if (AboveLimit(d.XRes, limits.otherX) || AboveLimit(d.YRes, limits.otherY)) {
    d.XRes = Limited(d.XRes, limits.otherX);
    d.YRes = Limited(d.YRes, limits.otherY);
    model->blScaling = 1;
    recompute = true;
  }
  return recompute;
}

void BetixD2Rules::MakeYCCLinesEven(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  if (!IsYccMode(d.ScanMode)) return;
  // 0xFFFFFFFF is odd too, and adding 1 would wrap it to 0, so it is left out. Otherwise 101 lines
  // become 102, with the extra one counted in dwAddedLines.
  if (model->dwNewLineNum != 0xFFFFFFFFu && (model->dwNewLineNum & 1)) {
    ++model->dwNewLineNum;
    ++model->dwAddedLines;
  }
  // The count is one byte: 255 rounds down to stay even instead of wrapping to 0.
  if (d.byBackgroundLines & 1)
    d.byBackgroundLines = d.byBackgroundLines == 255 ? 254 : static_cast<uint8_t>(d.byBackgroundLines + 1);
}
