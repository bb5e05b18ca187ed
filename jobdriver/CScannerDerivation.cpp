// The derivation of the scan parameter sent to the scanner from the host's: the base rules and
// the models' form of them, with what the image stages must undo (cuts, added lines, scaling).
// A host LineNum of 0xFFFFFFFF (length not known in advance) stays unknown through every step.
#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScanner.h"

namespace {

// Turns the host's scan parameter into the one the scanner gets, in two sequences:
// InitializeNewScanParameter for the base and ModelDerivation for the models. Both begin with
// StartDerivation, edit NewScanParameter in place through shared steps, and end with
// FinishDerivation, which stores the line count and length. In between, those two values live in
// dwDerivedLines and dwDerivedLength. The order matters: resolution and mode settle before the
// width, and the line count is padded last.
enum : uint32_t {
  kMinResolution = 75,
  kBaseRes = 300,
  kMaxBackgroundLines = 100,
  kFeederMethod = 1,
  kDuplexMethod = 4,
  kRearMethod = 5,
  kLongestScanByte = 27,  // 24-bit, 1/300 inch
  kShortUnknown = 0xFFFF,
};

bool IsFeederMethod(uint16_t method) {
  return method == kFeederMethod || method == kDuplexMethod || method == kRearMethod;
}

// 200, 300 and 600 dpi stay; below 200 gives 200, up to 299 gives 300, above 300 gives 600.
uint16_t SnappedResolution(uint16_t res) {
  if (res <= 200) return 200;
  if (res < 300) return 300;
  if (res == 300) return 300;
  return 600;
}

}  // namespace

CScanner::Derivation CScanner::StartDerivation() {
  NewScanParameter = APScanParameter;
  dwExtraLines = 0;
  dwCutLeft = dwCutRight = 0;
  // For an unknown length this holds 0xFFFFFFFF, and it must reach FinishDerivation unchanged, so
  // each later step that writes it checks unknownLength first.
  dwDerivedLines = NewScanParameter.LineNum;
  dwDerivedLength = NewScanParameter.Length;
  blScaleNeeded = 0;
  return Derivation{APScanParameter.LineNum == kUnknownLineCount, false};
}

// A `whenNone` of 0 leaves a count of 0 as it is. For example 0 with `whenNone` 2 gives 2, 150
// gives 100, and 40 stays.
void CScanner::CorrectBackgroundLines(uint8_t whenNone) {
  SCANPARAMETER_UNION& n = NewScanParameter;
  if (n.byBackgroundLines == 0) {
    n.byBackgroundLines = whenNone;
    DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
  } else if (n.byBackgroundLines > kMaxBackgroundLines) {
    n.byBackgroundLines = kMaxBackgroundLines;
    DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
  }
}

void CScanner::RearOnlyAsDuplex() {
  if (NewScanParameter.ScanMethod == kRearMethod && GetFeature(kJobFeatureRearAsDuplex)) {
    NewScanParameter.ScanMethod = kDuplexMethod;
    DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }
}

// Only the derived parameter changes; APScanParameter still holds the one-bit mode the host asked
// for.
void CScanner::SetGray8() {
  NewScanParameter.ScanMode = kModeGray;
  NewScanParameter.BitsPerPixel = 8;
  NewScanParameter.DitherIndex = 0;
}

void CScanner::DriverMadeModesAsGray(Derivation* d) {
  const uint32_t mode = NewScanParameter.ScanMode;
  if ((mode == kModeHalftone && GetFeature(kJobFeatureDriverHalftone)) ||
      (mode == kModeOneBit5 && GetFeature(kJobFeatureMode5AsGray))) {
    SetGray8();
    d->recomputeWidth = true;
  }
}

void CScanner::OneBitModesAsGray(Derivation* d) {
  const uint32_t mode = NewScanParameter.ScanMode;
  if (GetFeature(kJobFeatureOneBitAsGray) &&
      (mode == kModeLineart || mode == kModeHalftone || mode == kModeOneBit5)) {
    SetGray8();
    d->recomputeWidth = true;
  }
}

// At 200 dpi a Width of 2550 gives q = 1700. With a boundary of 16, rounding up gives 1712, so a
// host count of 1700 needs 12 pixels cut at the right; rounding down gives 1696, which is too few
// and needs scaling.
void CScanner::RecomputeWidth(const Derivation& d, bool roundDown) {
  if (!d.recomputeWidth) return;
  SCANPARAMETER_UNION& n = NewScanParameter;
  const uint32_t b = HostModePixelBoundary();
  const uint32_t q = static_cast<uint32_t>(uint64_t{n.XRes} * n.Width / kBaseRes);
  const uint16_t p = static_cast<uint16_t>(roundDown ? q / b * b : (uint64_t{q} + b - 1) / b * b);
  // When a changed resolution already requires scaling, the difference in pixels comes from that
  // change and must not be booked as a cut.
  if (!blScaleNeeded) {
    if (roundDown ? p > n.PixelNum : p >= n.PixelNum)
      dwCutRight += p - n.PixelNum;
    else
      blScaleNeeded = 1;
  }
  n.PixelNum = p;
  // The length is in 1/300 inch, so 3300 at 200 dpi gives 2200 lines; the 64-bit product cannot
  // overflow.
  if (!d.unknownLength) dwDerivedLines = static_cast<uint32_t>(uint64_t{n.YRes} * dwDerivedLength / kBaseRes);
}

// One pixel boundary more at each side, cut away again; the window moves left by as much.
void CScanner::AddEdgeMargin() {
  SCANPARAMETER_UNION& n = NewScanParameter;
  const uint32_t res = n.XRes;
  const bool resolution =
      res == n.YRes && (res == 75 || res == 150 || res == 200 || res == 300 || res == 600);
  // The depth must still be the one before any switch to YCC 4:2:0, whose 12 bits would fail this
  // test.
  const bool depth = (n.ScanMode == kModeColor && n.BitsPerPixel == 24) ||
                     (n.ScanMode == kModeGray && n.BitsPerPixel == 8) ||
                     ((n.ScanMode == kModeLineart || n.ScanMode == kModeHalftone) && n.BitsPerPixel == 1);
  if (!GetFeature(kJobFeatureEdgeMargin) || !resolution || !depth) return;
  const uint32_t b = HostModePixelBoundary();
  dwCutLeft += b;
  dwCutRight += b;
  n.PixelNum += 2 * b;
  // The margin is converted from pixels to 1/300 inch: 16 pixels at 200 dpi are 24 units. Left
  // stops at 0 when it is smaller than that.
  const uint16_t d = static_cast<uint16_t>(b * kBaseRes / res);
  n.Left = n.Left < d ? 0 : n.Left - d;
}

bool CScanner::Ycc420Allowed() {
  if (GetFeature(kJobFeatureYcc420Always)) return true;
  static const uint16_t kResolutions[] = {150, 200, 300, 600};
  // Feature numbers run parallel to the table, so 300 dpi at index 2 asks for feature 3. Only YRes
  // is compared.
  for (Device_Features f = kJobFeatureYcc420At150; f <= kJobFeatureYcc420At600; ++f)
    if (NewScanParameter.YRes == kResolutions[f - kJobFeatureYcc420At150] && GetFeature(f)) return true;
  return false;
}

void CScanner::AddLines(const Derivation& d, uint32_t lines) {
  // The limit is written as a subtraction so that it cannot wrap, and it keeps the sum at
  // 0xFFFFFFFE or below, so a real count never turns into the unknown marker.
  if (d.unknownLength || dwDerivedLines > kUnknownLineCount - 1 - lines) return;
  dwDerivedLines += lines;
  dwExtraLines += lines;
}

// With a boundary of 16, 2200 lines leave a remainder of 8 and become 2208. GetLineBoundary must
// not return 0, because the count is divided by it.
void CScanner::PadToLineBoundary(const Derivation& d) {
  const uint32_t boundary = GetLineBoundary();
  if (dwDerivedLines % boundary) AddLines(d, boundary - dwDerivedLines % boundary);
}

void CScanner::FinishDerivation() {
  SCANPARAMETER_UNION& n = NewScanParameter;
  // A host that gives 0xFFFF for both values gets them back untouched.
  if (n.LineNum == kShortUnknown && n.Length == kShortUnknown) return;
  n.LineNum = dwDerivedLines;
  n.Length = dwDerivedLength;
}

// Replaces the derived line count outright, so it has to run before PadToLineBoundary; otherwise
// dwExtraLines would count lines that are no longer there.
void CScanner::SimulateContinuousScan(const Derivation& d) {
  if (!GetFeature(kJobFeatureSimulateContinuous) && !GetFeature(kJobFeatureSimulateContinuous2)) return;
  NewScanParameter.Top = 0;
  dwDerivedLength = GetBE24(InquiryData.bData + kLongestScanByte);
  if (!d.unknownLength)
    dwDerivedLines = static_cast<uint32_t>(uint64_t{NewScanParameter.YRes} * dwDerivedLength / kBaseRes);
  DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", static_cast<int>(dwDerivedLength),
            static_cast<int>(dwDerivedLines));
}

void CScanner::InitializeNewScanParameter() {
  Derivation d = StartDerivation();
  SCANPARAMETER_UNION& n = NewScanParameter;
  if (GetFeature(kJobFeatureBackgroundLines) && IsFeederMethod(n.ScanMethod)) {
    // The base reads the format from the high byte of Compression: 0x0102 gives 1, and thus two
    // background lines where the host set none.
    const uint32_t c = n.Compression >> 8;
    CorrectBackgroundLines(c == 1 ? 2 : c == 0 ? 1 : 0);
  }
  RearOnlyAsDuplex();
  if (n.XRes < kMinResolution || n.YRes < kMinResolution) {
    // Both resolutions are reset even if just one is too low, so 300 by 50 becomes 75 by 75.
    n.XRes = n.YRes = kMinResolution;
    blScaleNeeded = 1;
    d.recomputeWidth = true;
    if (n.ScanMode == kModeLineart || n.ScanMode == kModeHalftone ||
        (n.ScanMode == kModeOneBit5 && GetFeature(kJobFeatureMode5AsGray)))
      SetGray8();
  } else {
    DriverMadeModesAsGray(&d);
  }
  OneBitModesAsGray(&d);
  RecomputeWidth(d, false);
  AddEdgeMargin();
  const bool ycc = Ycc420Allowed();
  if (n.ScanMode == kModeColor && ycc && bQualityMode == 0) {
    // The base marks YCC 4:2:0 in Compression and leaves ScanMode at 4, while ModelDerivation puts
    // it into ScanMode itself.
    n.Compression = kCompressionYcc420;
    n.BitsPerPixel = 12;
    DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
  } else if (n.ScanMode == kModeColorMayYcc && !ycc) {
    n.ScanMode = kModeColor;
    n.BitsPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
  PadToLineBoundary(d);
  // Evening out follows the padding, since padding to an odd boundary can leave an odd count. An
  // unknown length is odd too, but AddLines refuses it.
  if (n.Compression == kCompressionYcc420 && (dwDerivedLines & 1)) AddLines(d, 1);
  // A count of 255 cannot grow in its byte; it stays.
  if (n.ScanMode == kModeColorMayYcc && (n.byBackgroundLines & 1) && n.byBackgroundLines < 0xFF)
    ++n.byBackgroundLines;
  FinishDerivation();
}

// Unlike the base form it rounds the width down, adds no edge margin and corrects background lines
// for every scan method.
void CScanner::ModelDerivation(bool snapResolution) {
  Derivation d = StartDerivation();
  SCANPARAMETER_UNION& n = NewScanParameter;
  if (GetFeature(kJobFeatureBackgroundLines)) {
    const uint32_t c = TransferFormatOf(n.ScanMode);
    CorrectBackgroundLines(c == 1 || c == 2 ? 2 : c == 0 ? 1 : 0);
  }
  RearOnlyAsDuplex();
  // XRes alone decides, and YRes follows it: 240 dpi becomes 300 by 300. Modes with a transfer
  // format in the high byte are above kModeColor and keep their resolution.
  if (snapResolution && n.ScanMode <= kModeColor && n.XRes != 200 && n.XRes != 300 && n.XRes != 600) {
    n.XRes = n.YRes = SnappedResolution(n.XRes);
    blScaleNeeded = 1;
    d.recomputeWidth = true;
  }
  DriverMadeModesAsGray(&d);
  OneBitModesAsGray(&d);
  RecomputeWidth(d, true);
  const bool ycc = Ycc420Allowed();
  if (n.ScanMode == kModeColor && ycc && bQualityMode == 0) {
    n.ScanMode = kModeYcc420;
    n.BitsPerPixel = 12;
    DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
  } else if (n.ScanMode == kModeColorMayYcc && !ycc) {
    n.ScanMode = kModeColor;
    n.BitsPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
  SimulateContinuousScan(d);
  PadToLineBoundary(d);
  // Read again here because the switch to kModeYcc420 above changes the format to 2, which then
  // needs even line counts.
  const uint32_t format = TransferFormatOf(n.ScanMode);
  if (format == 1 || format == 2) {
    if (dwDerivedLines & 1) AddLines(d, 1);
    if ((n.byBackgroundLines & 1) && n.byBackgroundLines < 0xFF) ++n.byBackgroundLines;
  }
  FinishDerivation();
}
