// The shared operations of the large-buffer model line: construction values, transfer size, line
// boundary, duplex information, the scan-parameter derivation and the image and background lists.
#include "LargeBufferRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BuildProfile.h"
#include "ScanUnits.h"
#include "dbg.h"

namespace {

using V = LargeBufferVariant;

// Variant fields: resolution, colourIsGreyFree, readsColourType, extraColourLine, sideOffsetPlus33,
// qualityDefaults, lineDifference, ycc422AlwaysToColour, keptPixelsFromHost, jpegWithoutEdges.
}  // namespace

// The initialisers are positional, so the values must keep the field order given above. In each of
// these tables extraColourLine and lineDifference agree: the line difference stage uses up a line,
// so the scan must ask for one more. This variant differs from kSuluxVariant in qualityDefaults
// alone.
const LargeBufferVariant kVevolPLUSVariant = {V::kReference, false, true,  true,  true,
                                              false,         true,  false, false, false};
// The flags equal those of kDinusVariant and kSuluxVariant, but the resolution rule also works as
// a model switch: with kFosix the flatbed edge values are checked and the flatbed gets its own
// side shift.
const LargeBufferVariant kFosixPLUSVariant = {V::kFosix, false, true,  true,  true,
                                              true,      true,  false, false, false};
const LargeBufferVariant kSuluxVariant = {V::kReference, false, true,  true,  true,
                                          true,          true,  false, false, false};
const LargeBufferVariant kDinusVariant = {V::kDinus, false, true,  true,  true,
                                          true,      true,  false, false, false};
const LargeBufferVariant kMotanVariant = {V::kReference, false, true,  true, true,
                                          false,         true,  false, true, false};
// colourIsGreyFree makes ApplyScanMode turn lineart and halftone into grey 8 and leave grey alone,
// where the variants with false go to colour 24 unless a colour filter is set.
const LargeBufferVariant kPurarVariant = {V::kPurar, true,  true, false, false,
                                          false,     false, true, true,  false};
// With readsColourType false, Derive skips both ApplyColourType and ShiftSideEdges, so the flags
// about colour lines and side offsets have no effect on the derivation here.
const LargeBufferVariant kFisasVariant = {V::kFisas, false, false, false, true,
                                          false,     false, true,  true,  true};
const LargeBufferVariant kFesarKetunVariant = {V::kFesar, false, true, true, true,
                                               false,     true,  true, true, false};

namespace {

enum : uint32_t {
  kSensorUnits = 2580,  // sensor width in 1/300 inch
  kInqFeatures95 = 95,
  kInqDuplexLineBoundary = 142,
  kDefaultDuplexMode = 3,
  kJpegDuplexMode = 5,
  kFlashRAMCCDType = 3,
};

// Bits of ExtScanParam. The continuous bit affects the one-inch transfer rule and makes Scale work
// by rate instead of by length; the speed bit selects the nearest-neighbour scale.
enum : uint16_t { kExtContinuous = 0x2000, kExtSpeed = 0x4000 };

bool IsJpeg(uint8_t mode) { return mode >= 7 && mode <= 11; }
bool IsYCC(uint8_t mode) { return mode == 6 || mode == 12; }
bool IsFeederMethod(uint8_t method) { return method == 1 || method == 4 || method == 5; }
// Both halves at 0xFFFF give 0xFFFFFFFF, the value that stands for a page of unlimited length and
// must not enter line arithmetic.
uint32_t LineCount(const tagScanParameter& p) {
  return static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}
// Sensor width in pixels: 8.6 inch gives 2580 at 300 dpi. Every other resolution is taken as 600,
// so the result holds only once the resolution rule has run.
uint32_t FullWidth(uint16_t xRes) { return xRes == 300 ? 2580 : 5160; }

void MakeGrey8(tagScanParameter* d) {
  d->ScanMode = 2;
  d->BitPerPixel = 8;
  d->HTPatternNo = 0;
}

void MakeColour24(tagScanParameter* d) {
  d->ScanMode = 4;
  d->BitPerPixel = 24;
  d->HTPatternNo = 0;
}

// A configuration value as a decimal number: false when it is no number at all. A number beyond
// the range of long long saturates at its end of the range.
bool ParseDecimal(const char* word, long long* value) {
  char* end = nullptr;
  long long parsed = strtoll(word, &end, 10);
  // Text without digits leaves `end` at the start, and trailing characters leave it before the
  // terminator, so both "abc" and "65536k" are refused. The caller's value is not touched on
  // failure.
  if (end == word || *end != '\0') return false;
  *value = parsed;
  return true;
}

// A cut that lies past the sensor becomes 0, and its pixels come back as 3 bytes of padding each.
void CutToPad(int32_t* cut, uint32_t* pad) {
  // A cut of -5 becomes 0 and adds 15 to the pad. The pad accumulates, and a second call on the
  // same pair changes nothing because the cut is no longer negative. The widening to 64 bits lets
  // INT32_MIN be negated without overflow.
  if (*cut >= 0) return;
  *pad += 3u * static_cast<uint32_t>(-static_cast<int64_t>(*cut));
  *cut = 0;
}

int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Limits a shift to `m` keeping its sign; a shift of 0 counts as negative.
int32_t LimitShift(int32_t shift, int32_t m) { return shift > 0 ? m : -m; }

}  // namespace

// Zero means that nothing usable is configured: the value could not be read, is no number, or is
// zero or negative. GetTransferSize then falls back to the model's own size.
uint32_t ReadLargeBufferTransferSize(const char* configPath) {
  char word[64];
  long long value = 0;
  if (!DbgReadConfigValue(configPath, "KatorTransferSize", word, sizeof word)) return 0;
  if (!ParseDecimal(word, &value) || value <= 0) return 0;
  return value > kLargestReadLength ? kLargestReadLength : static_cast<uint32_t>(value);
}

// Returns the raw setting, two types packed into its low bytes; ApplyColourType splits it and
// checks the ranges. A value that can't be read or parsed gives 0, which selects the default type
// at both resolutions.
uint32_t ReadKetunColorTransferType(const char* configPath) {
  char word[64];
  long long value = 0;
  if (!DbgReadConfigValue(configPath, "KetunColorTransferType", word, sizeof word)) return 0;
  if (!ParseDecimal(word, &value)) return 0;
  return static_cast<uint32_t>(value);
}

// ---- Construction values and fixed answers ----

void LargeBufferRules::InitializeVariables(CScanner& model, LargeBufferState& line) {
  // The built-in size and the configured one are kept apart, the first in the model and the second
  // in the line state, so that GetTransferSize can prefer the second whenever it isn't 0.
  model.dwTransferSize = kLargeBufferTransferSize;
  model.bQualityMode = 0;
  model.blR2EOPStyle = 0;
  model.dwDuplexMode = kDefaultDuplexMode;
  line.dwConfiguredTransferSize = ReadLargeBufferTransferSize(BuildProfile().configPath);
  snprintf(szSavePath, sizeof szSavePath, "%s", "/tmp/");
}

uint32_t LargeBufferRules::GetTransferSize(CScanner& model, uint32_t configuredTransferSize) {
  const tagScanParameter& d = model.NewScanParameter;
  uint32_t size = configuredTransferSize != 0 ? configuredTransferSize : model.dwTransferSize;
  if (IsJpeg(d.ScanMode)) return size;
  // The size is meant for 24-bit pixels and shrinks with the bit depth, so a buffer holds about
  // the same number of pixels in each format: 1200000 bytes become 400000 for grey 8 and 800000
  // for 16-bit YCC. JPEG data has no fixed depth and has already returned with the full size.
  uint32_t q = size * d.BitPerPixel / 24;
  if (model.GetFeature(32) || !IsFeederMethod(d.ScanMethod)) return q;
  // Three separate reasons for reading a feeder page in pieces of one inch: feature 23 alone,
  // feature 24 with the blR2EOPStyle setting in a batch scan, or a continuous batch scan on a
  // model without feature 12.
  bool oneInch = model.GetFeature(23) || (model.GetFeature(24) && model.blR2EOPStyle && d.EnableBatchScan) ||
                 ((d.ExtScanParam & kExtContinuous) && d.EnableBatchScan && !model.GetFeature(12));
  if (!oneInch) return q;
  // Bytes per line times the lines of one inch: 2580 pixels of colour 24 at 300 dpi make 7740 *
  // 300 = 2322000 bytes. The upper limit is the size before the bit-depth scaling.
  uint32_t inch = static_cast<uint32_t>(d.PixelNum) * d.BitPerPixel / 8 * d.YRes;
  return inch < size ? inch : size;
}

// The page length must be a multiple of this many lines. Duplex scans of uncompressed data also
// have to fit the device's own boundary, hence the least common multiple: a device value of 6
// gives 12. A device value of 0 keeps the plain 4.
uint32_t LargeBufferRules::GetLineBoundary(CScanner& model) {
  const tagScanParameter& d = model.NewScanParameter;
  uint32_t lb = 4;
  if (d.ScanMethod == 4 && (d.ScanMode <= 4 || IsYCC(d.ScanMode))) {
    uint32_t w = CScanner::InquiryWord(kInqDuplexLineBoundary);
    if (w != 0) lb = GetLCM(w, 4);
  }
  if (IsYCC(model.ScanParameter.ScanMode) || IsYCC(d.ScanMode)) lb = GetLCM(lb, 2);
  return lb;
}

void LargeBufferRules::GetDeMuxDuplexInformation(CScanner& model, uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 1;
  // The unit for separating front and rear is counted in lines, and a device answer of 0 is read
  // as 1 so that the unit is never empty. YCC 4:2:0 shares its chroma between two lines, so there
  // the unit must be even as well.
  uint32_t w = CScanner::InquiryWord(kInqDuplexLineBoundary);
  if (w == 0) w = 1;
  bool ycc420 = model.ScanParameter.ScanMode == 6 || model.NewScanParameter.ScanMode == 6;
  *size = ycc420 ? GetLCM(w, 2) : w;
}

uint32_t LargeBufferRules::GetDuplexMode(const tagScanParameter* parameter) {
  return IsJpeg(parameter->ScanMode) ? kJpegDuplexMode : kDefaultDuplexMode;
}

void LargeBufferRules::GetImageProcessVariable(CScanner& model, LargeBufferState& line, uint32_t index,
                                               uint32_t* count, CImageProcess_InitializeParameter** list) {
  // Index 0 and 1 are the image lists of front and rear, 2 and 3 the background lists. The lists
  // stay owned by the model and the line state, so a later build changes what the returned pointer
  // shows.
  switch (index) {
    case 0:
      *count = model.ImageStages.dwCount;
      *list = model.ImageStages.Stages;
      return;
    case 1:
      *count = line.dwRearStageCount;
      *list = line.RearImageStages.Stages;
      return;
    case 2:
      *count = model.BackgroundStages.dwCount;
      *list = model.BackgroundStages.Stages;
      return;
    // The rear background list has no count of its own. BuildBackgroundLists appends each stage to
    // both lists, so the front count fits; the two image lists can differ and therefore need
    // dwRearStageCount.
    case 3:
      *count = model.BackgroundStages.dwCount;
      *list = line.RearBackgroundStages.Stages;
      return;
    default:
      *count = 0;
      *list = nullptr;
  }
}

// ---- The derivation ----

void LargeBufferRules::Derive(CScanner& model, LargeBufferState& line, LargeBufferColourTypes& types,
                              const LargeBufferVariant& variant) {
  // The order of the steps matters, since each one reads what the earlier ones left in
  // NewScanParameter, the cuts and the pads. ScanParameter is read throughout as the host's
  // request, and the distance between the two later decides which image stages are needed.
  model.BeginDerivation();
  // Later steps add to the cuts and pads instead of assigning them, so values left from an earlier
  // derivation would otherwise be counted twice.
  line.fCutTop = 0;
  line.iFrontLeftCut = line.iFrontRightCut = line.iRearLeftCut = line.iRearRightCut = 0;
  line.dwFrontLeftPad = line.dwFrontRightPad = line.dwRearLeftPad = line.dwRearRightPad = 0;
  ResetBackgroundLines(model);
  model.SimulateRearByDuplex();
  TakeEdgeCorrections(model, line, variant);
  bool recompute = ApplyResolution(model, variant);
  // The call stands left of the || so that it runs even when the resolution has already changed;
  // the other way round, the short circuit would skip the mode change.
  recompute = ApplyScanMode(model, variant) || recompute;
  // The granule follows the host's mode, so a grey request scanned as colour keeps the grey granule.
  uint32_t granule = CScanner::GetPixelBoundaryFWSide(&model.ScanParameter);
  if (recompute) Recompute(model, line, granule);
  CutDuplexTop(model, line, types, variant);
  // The test uses the mode after ApplyScanMode, so grey and binary requests that are scanned as
  // colour 24 take this path too.
  if (variant.readsColourType && model.NewScanParameter.ScanMode == 4)
    ApplyColourType(model, line, types, variant);
  // The rear side sees the same window as the front, so it copies the finished front cuts. This
  // has to precede the padding below, which clears negative cuts, and the side shifts, which
  // differ for each side.
  line.iRearLeftCut = line.iFrontLeftCut;
  line.iRearRightCut = line.iFrontRightCut;
  // A window past the sensor's edge is padded instead of cut, before the shift limits are taken.
  CutToPad(&line.iFrontLeftCut, &line.dwFrontLeftPad);
  CutToPad(&line.iFrontRightCut, &line.dwFrontRightPad);
  CutToPad(&line.iRearLeftCut, &line.dwRearLeftPad);
  CutToPad(&line.iRearRightCut, &line.dwRearRightPad);
  // The limits in this step take the smaller of two cuts as the largest possible shift, which
  // works only because the padding step has made the cuts non-negative.
  if (variant.readsColourType) ShiftSideEdges(model, line, types, variant);
  model.SimulateContinuousLength();
  // GetLineBoundary is called through the model, so its answer may be 0, which is raised to 1 to
  // leave the rounding with a usable unit. The YCC step follows because it must see the rounded
  // line count, and the lengths are written back last.
  uint32_t lineBoundary = model.GetLineBoundary();
  model.RoundToLineBoundary(lineBoundary == 0 ? 1 : lineBoundary);
  MakeYCCLinesEven(model);
  model.WriteBackLengths();
}

void LargeBufferRules::ResetBackgroundLines(CScanner& model) {
  uint8_t mode = model.NewScanParameter.ScanMode;
  if (!model.GetFeature(9) || !(CScanner::InquiryByte(kInqFeatures95) & 0x04)) return;
  // Two lines for YCC, one for the other uncompressed modes and none for JPEG. This uses the mode
  // before the derivation changes it; if ApplyColourType later switches to YCC, MakeYCCLinesEven
  // raises the odd count.
  model.ResetBackgroundLinesTo(IsYCC(mode) ? 2 : mode <= 5 ? 1 : 0);
}

namespace {
bool Outside(int16_t value, int16_t limit) { return value < -limit || value > limit; }
}  // namespace

void LargeBufferRules::TakeEdgeCorrections(CScanner& model, LargeBufferState& line,
                                           const LargeBufferVariant& variant) {
  NVMDATA& nvm = model.NvmData;
  // The edge values count in 1/600 inch, so the limits are 3 inches for the leading edge and 1
  // inch for the side, both inclusive. One value out of range discredits the whole block, and all
  // corrections then become 0. The flatbed values are judged for the kFosix rule alone.
  bool bad = Outside(nvm.LeadingEdgeADFRearPage, 1800) || Outside(nvm.LeadingEgdeADFFrontPage, 1800) ||
             Outside(nvm.SideEdgeADFRearPage, 600) || Outside(nvm.SideEdgeADFFrontPage, 600);
  if (variant.resolution == V::kFosix)
    bad = bad || Outside(nvm.LeadingEdgeFletbed, 1800) || Outside(nvm.SideEdgeFletbed, 600);
  if (bad) memset(&nvm, 0, sizeof nvm);
  // Rear minus front: CutDuplexTop uses the magnitude for the extra lines, and the sign helps
  // decide which side gets the delayed cut.
  model.iLeadingEdgeDifference = nvm.LeadingEdgeADFRearPage - nvm.LeadingEgdeADFFrontPage;
  line.iFrontSideOffset = nvm.SideEdgeADFFrontPage;
  line.iRearSideOffset = nvm.SideEdgeADFRearPage;
  line.iFlatbedSideOffset = nvm.SideEdgeFletbed;
  // Compressed pages get no cut stage, so a correction that relies on cutting lines or pixels must
  // not enlarge the scan. With a difference of 0, CutDuplexTop adds no lines.
  if (variant.jpegWithoutEdges && IsJpeg(model.NewScanParameter.ScanMode))
    model.iLeadingEdgeDifference = line.iFrontSideOffset = line.iRearSideOffset = 0;
  model.blScaling = 0;
}

namespace {

// Sets both resolutions and the scaling flag; the width is recomputed.
bool Rescan(CScanner& model, uint16_t xRes, uint16_t yRes) {
  model.NewScanParameter.XRes = xRes;
  model.NewScanParameter.YRes = yRes;
  model.blScaling = 1;
  return true;
}

// The colour PixelNum caps of the sensor at 300 and 600 dpi.
void CapColourWidth(CScanner& model) {
  tagScanParameter& d = model.NewScanParameter;
  uint16_t cap = d.XRes == 300 ? 2580 : 5160;
  if (d.PixelNum <= cap) return;
  // A colour request of 2592 pixels at 300 dpi is scanned with 2580, and the scaling flag makes
  // the Scale stage bring it back to the 2592 that the host expects.
  d.PixelNum = cap;
  model.blScaling = 1;
}

// 300 and 600 dpi are scanned as asked; below 300 at 300 x 300, anything else at 600 x `otherYRes`.
bool ReferenceResolution(CScanner& model, uint16_t otherYRes) {
  tagScanParameter& d = model.NewScanParameter;
  if (d.XRes == 300 || d.XRes == 600) {
    if (d.ScanMode == 4) CapColourWidth(model);
    return false;
  }
  // A request for 240 dpi goes to 300 x 300 and one for 400 dpi to 600 x `otherYRes`. At 300 and
  // 600 dpi the vertical resolution stays as asked and no recompute is requested.
  if (d.XRes < 300) return Rescan(model, 300, 300);
  return Rescan(model, 600, otherYRes);
}

bool PurarResolution(CScanner& model) {
  tagScanParameter& d = model.NewScanParameter;
  uint16_t y = d.YRes;
  // Colour may keep a lower vertical resolution: up to 150 gives 150, up to 200 gives 200,
  // anything higher 300. The other modes have two steps, and method 0, the flatbed, always takes
  // 300.
  if (d.XRes < 300 && d.ScanMode == 4) return Rescan(model, 300, y <= 150 ? 150 : y <= 200 ? 200 : 300);
  if (d.XRes < 300) return Rescan(model, 300, d.ScanMethod == 0 || y > 200 ? 300 : 200);
  return ReferenceResolution(model, 600);
}

bool FisasResolution(CScanner& model) {
  tagScanParameter& d = model.NewScanParameter;
  if (d.ScanMode == 4) {
    if (d.XRes == 300) return false;
    return d.XRes < 300 ? Rescan(model, 300, 300) : Rescan(model, 600, 600);
  }
  // Modes above grey other than colour 4 pass unchanged. Lineart and halftone become grey 8 here
  // because ApplyScanMode does nothing for this rule; at 300 or 600 dpi the result then tells
  // whether that mode change calls for a new width.
  if (d.ScanMode > 2) return false;
  bool binary = d.ScanMode != 2;
  if (binary || d.BitPerPixel != 8) MakeGrey8(&d);
  if (d.XRes == 300 || d.XRes == 600) return binary;
  return d.XRes < 300 ? Rescan(model, 300, 300) : Rescan(model, 600, 600);
}

}  // namespace

bool LargeBufferRules::ApplyResolution(CScanner& model, const LargeBufferVariant& variant) {
  tagScanParameter& d = model.NewScanParameter;
  uint16_t hostY = model.ScanParameter.YRes;
  switch (variant.resolution) {
    case V::kPurar:
      return PurarResolution(model);
    case V::kFisas:
      return FisasResolution(model);
    case V::kFesar:
      // Above 300 dpi, except at 600, a vertical request of up to 400 is scanned at 600 x 400 and
      // a higher one at 600 x 600. Below 300 dpi this argument is not used.
      return ReferenceResolution(model, hostY <= 400 ? 400 : 600);
    case V::kDinus:
      if (d.XRes <= 200) return Rescan(model, 300, 200);
      if (d.XRes < 300) return Rescan(model, 300, 300);
      return ReferenceResolution(model, 600);
    case V::kFosix:
      // One build scans a 200-dpi request at 300 x 300.
      if (BuildProfile().fosixPlus200At300 && d.XRes == 200) return Rescan(model, 300, 300);
      // Up to 200 dpi, scans that don't use the flatbed run at 300 x 200, with fewer lines to
      // read; flatbed scans fall through to 300 x 300.
      if (d.ScanMethod != 0 && d.XRes <= 200) return Rescan(model, 300, 200);
      return ReferenceResolution(model, 600);
    case V::kReference:
    default:
      return ReferenceResolution(model, 600);
  }
}

bool LargeBufferRules::ApplyScanMode(CScanner& model, const LargeBufferVariant& variant) {
  tagScanParameter& d = model.NewScanParameter;
  if (variant.resolution == V::kFisas) return false;  // its resolution rule sets the mode
  bool binary = d.ScanMode == 0 || d.ScanMode == 1;
  if (variant.colourIsGreyFree || d.ColorFilter != 0) {
    if (binary) MakeGrey8(&d);
    return binary;
  }
  // Without a colour filter, grey joins lineart and halftone in being scanned as colour 24; the
  // format conversions at the end of the image list lead back to the host's mode. The true result
  // makes Derive compute the width again for the new mode.
  if (!binary && d.ScanMode != 2) return false;
  MakeColour24(&d);
  return true;
}

void LargeBufferRules::Recompute(CScanner& model, LargeBufferState& line, uint32_t granule) {
  tagScanParameter& d = model.NewScanParameter;
  if (granule == 0) granule = 1;
  // Width counts in 1/300 inch, so 2550 at 600 dpi gives 5100 pixels. The result is rounded down
  // to the granule: with 16 it becomes 5088. A granule of 0 was replaced by 1 above, which avoids
  // a division by zero.
  uint16_t pixels = static_cast<uint16_t>(static_cast<uint32_t>(d.XRes) * d.Width / 300);
  uint16_t rounded = static_cast<uint16_t>(pixels / granule * granule);
  if (!model.blScaling) {
    // Without scaling, surplus pixels can simply be cut off at the right: 1280 scanned for 1275
    // wanted adds a cut of 5. Too few pixels, or another resolution, can't be mended by cutting,
    // so the scaling flag is set instead.
    if (d.XRes != model.ScanParameter.XRes || rounded < d.PixelNum)
      model.blScaling = 1;
    else
      line.iFrontRightCut += rounded - d.PixelNum;
  }
  d.PixelNum = rounded;
  // An unlimited page keeps its unlimited line count.
  if (model.dwNewLineNum != 0xFFFFFFFFu) model.dwNewLineNum = d.YRes * model.dwNewLength / 300;
}

void LargeBufferRules::CutDuplexTop(CScanner& model, LargeBufferState& line,
                                    const LargeBufferColourTypes& types, const LargeBufferVariant&) {
  tagScanParameter& d = model.NewScanParameter;
  if (d.ScanMethod != 4) return;
  int32_t difference = model.iLeadingEdgeDifference;
  // The sign of this value, not its size, is what CutAndPad uses to choose the side with the
  // delayed cut. It is set before the early return, so it is valid even when there are no lines to
  // cut.
  line.fCutTop = difference / -600.0 + types.fCutTopDefault;
  // |d| / 600 inch in lines of 1/300 inch, in integers so both builds agree.
  uint32_t n = static_cast<uint32_t>(difference < 0 ? -difference : difference) / 2;
  if (n == 0) return;
  // Front and rear are offset, so the page is scanned longer by the offset and the same number of
  // lines is cut from each side. A difference of -130 gives n = 65, and at 200 dpi 65 * 200 / 300
  // = 43 lines to cut.
  model.dwNewLength += n;
  model.dwCutTop = n * d.YRes / 300;
  if (model.dwNewLineNum != 0xFFFFFFFFu) model.dwNewLineNum += model.dwCutTop;
}

void LargeBufferRules::ApplyColourType(CScanner& model, LargeBufferState& line, LargeBufferColourTypes& types,
                                       const LargeBufferVariant& variant) {
  tagScanParameter& d = model.NewScanParameter;
  bool at300 = d.XRes == 300;
  bool quality = variant.qualityDefaults && model.bQualityMode != 0;
  int32_t fallback =
      quality ? (at300 ? types.ColorInputDataType_300DPIQualityDefault
                       : types.ColorInputDataType_600DPIQualityDefault)
              : (at300 ? types.ColorInputDataType_300DPIDefault : types.ColorInputDataType_600DPIDefault);
  uint32_t value = ReadKetunColorTransferType(BuildProfile().configPath);
  snprintf(szSavePath, sizeof szSavePath, "%s", "/tmp/");
  // The low byte holds the type for 300 dpi, the next byte the one for 600 dpi: 517 is 0x205, so
  // type 5 at 300 and type 2 at 600. A byte above 5 counts as 0, and 0 selects the default, which
  // may depend on the quality mode.
  uint32_t low = value & 0xFF, second = value >> 8 & 0xFF;
  types.ColorInputDataType_300DPI = low <= 5 ? static_cast<int32_t>(low) : 0;
  types.ColorInputDataType_600DPI = second <= 5 ? static_cast<int32_t>(second) : 0;
  int32_t type = at300 ? types.ColorInputDataType_300DPI : types.ColorInputDataType_600DPI;
  if (type == 0) type = fallback;
  types.ColorInputDataType_Current = type;
  // Types 4 and 5 transfer YCC 4:2:2 at 16 bits per pixel instead of colour 24. DecodeSensor
  // recognises this by comparing the mode with the host's and converts the data back.
  if (type == 4 || type == 5) {
    d.ScanMode = 12;
    d.BitPerPixel = 16;
    d.CompressionArgument = 0;
    DbgPrintf(1, "Reset Scan Mode to Ketun YCC4:2:2");
  }
  if (type == 2 || type == 3 || type == 5) {
    // These types read the full sensor width, and the host's window is recovered by cuts. With
    // Left 150 and 2400 pixels at 300 dpi, the left cut is 150 and the right cut 2430 - 2400 = 30,
    // which leaves 2400 of 2580. Both must be computed before Left and PixelNum are overwritten. A
    // window past the edge gives a negative right cut, which Derive turns into padding.
    line.iFrontLeftCut = Clamp32(line.iFrontLeftCut + static_cast<int64_t>(d.Left) * d.XRes / 300);
    int64_t right = (static_cast<int64_t>(kSensorUnits) - d.Left) * d.XRes / 300 - d.PixelNum;
    line.iFrontRightCut = Clamp32(line.iFrontRightCut + right);
    d.Left = 0;
    d.PixelNum = static_cast<uint16_t>(FullWidth(d.XRes));
    d.Width = kSensorUnits;
    DbgPrintf(1, "Reset width to %d ZELK unit / %d pixels", static_cast<int>(kSensorUnits), d.PixelNum);
  }
  // The Line Difference stage consumes one line of the page.
  if (variant.extraColourLine && model.dwNewLineNum != 0xFFFFFFFFu) ++model.dwNewLineNum;
}

void LargeBufferRules::ShiftSideEdges(CScanner& model, LargeBufferState& line,
                                      const LargeBufferColourTypes& types,
                                      const LargeBufferVariant& variant) {
  const tagScanParameter& d = model.NewScanParameter;
  int32_t type = types.ColorInputDataType_Current;
  // Moving the window needs spare pixels on both sides, and types 2, 3 and 5 have them because
  // they read the full sensor width. In other cases the cuts stay as they are.
  if ((d.ScanMode != 12 && d.ScanMode != 4) || (type != 2 && type != 3 && type != 5)) return;
  bool fosix = variant.resolution == V::kFosix;
  if (variant.sideOffsetPlus33) {
    line.iFrontSideOffset += 33;
    line.iRearSideOffset += 33;
  }
  if (fosix) line.iFlatbedSideOffset += 25;
  // Converts the offsets from 1/600 inch to pixels: an offset of 12 plus the added 33 makes 45,
  // which is 22 pixels at 300 dpi.
  int32_t a = line.iFrontSideOffset * d.XRes / 600;
  int32_t b = line.iRearSideOffset * d.XRes / 600;
  int32_t f = line.iFlatbedSideOffset * d.XRes / 600;
  int32_t& fl = line.iFrontLeftCut;
  int32_t& fr = line.iFrontRightCut;
  int32_t m = fl < fr ? fl : fr;
  // A shift that would drive a cut below 0 is limited to the smaller cut. With cuts of 10 and 30
  // and a shift of -22, the shift becomes -10 and the cuts end at 0 and 40, so the window keeps
  // its width and stays on the sensor.
  if (fl + a < 0 || fr - a < 0 || (fosix && fl + f < 0)) {
    a = LimitShift(a, m);
    if (fosix) f = LimitShift(f, m);
  }
  int32_t front = fosix && d.ScanMethod == 0 ? f : a;
  fl += front;
  fr -= front;
  // The flatbed shift was tested against the left cut alone, so the right cut can still end below
  // 0 here; the excess becomes padding.
  CutToPad(&fl, &line.dwFrontLeftPad);
  CutToPad(&fr, &line.dwFrontRightPad);
  int32_t& rl = line.iRearLeftCut;
  int32_t& rr = line.iRearRightCut;
  if (rl + b < 0 || rr - b < 0) b = LimitShift(b, rl < rr ? rl : rr);
  rl += b;
  rr -= b;
}

void LargeBufferRules::MakeYCCLinesEven(CScanner& model) {
  tagScanParameter& d = model.NewScanParameter;
  if (!IsYCC(d.ScanMode)) return;
  // YCC data is handled in pairs of lines, so 1651 becomes 1652. The extra line is recorded in
  // dwAddedLines, and Scale subtracts it again so that the page isn't squeezed. An unlimited count
  // is left alone.
  if (model.dwNewLineNum != 0xFFFFFFFFu && (model.dwNewLineNum & 1)) {
    ++model.dwNewLineNum;
    ++model.dwAddedLines;
  }
  // The count is one byte: 255 rounds down to stay even instead of wrapping to 0.
  if (d.byBackgroundLines & 1)
    d.byBackgroundLines = d.byBackgroundLines == 255 ? 254 : static_cast<uint8_t>(d.byBackgroundLines + 1);
}

// ---- Image-stage lists ----

namespace {

// The format of the data at the current point of the list. Each decoding step that changes the
// format updates it, because the cut, padding, scale and conversion stages all depend on it.
struct SourceFormat {
  uint8_t mode;
  uint8_t bits;
};

// The running values of the image-list builder.
struct ImageListWork {
  // The lists belong to the model and the line state and are filled in place. The widths follow
  // the data from stage to stage, so a stage must read them before it updates them.
  CScannerStageList* front;
  CScannerStageList* rear;
  uint32_t frontWidth, rearWidth;
  int32_t frontLeft, frontRight, rearLeft, rearRight;  // working cuts
  SourceFormat source;
};

// An entry keeps a pointer to its parameter block, so the blocks live in the model or the line
// state and not on the stack. Where both sides need the same values, one block can serve both
// lists.
void AppendBoth(ImageListWork& w, uint32_t id, void* front, void* rear) {
  w.front->Append(id, front);
  w.rear->Append(id, rear);
}

void SetCisPack(CImageProcess_Parameter_KetunCisPack* b, uint32_t xRes, uint32_t size, uint32_t left,
                uint32_t pixels, bool reverse) {
  memset(b, 0, sizeof *b);
  b->dwResolution = xRes;
  b->dwPixelSize = size;
  b->dwLeft = left;
  b->dwPixels = pixels;
  b->blReverse = reverse ? 1 : 0;
}

void SetYCC422ToC24(CImageProcess_Parameter_YCCToC24* b, uint32_t pixels) {
  memset(b, 0, sizeof *b);
  b->dwPixel = pixels;
  b->fYCCRPart = fYCCComponents[0];
  b->fYCCGPart = fYCCComponents[1];
  b->fYCCBPart = fYCCComponents[2];
  b->blApplyGamma = 0;
}

void SetLineDifference(CImageProcess_Parameter_LineDifference* b, uint32_t pixels) {
  memset(b, 0, sizeof *b);
  // The pixel count must be the width at this point of the list, after any pack stage, because
  // that stage may already have narrowed the line.
  b->dwPixel = pixels;
  b->dwSkipLines[0] = 1;
}

uint32_t Kept(uint32_t full, int32_t left, int32_t right) {
  // For a full width of 2580 and cuts of 150 and 30 this gives 2400. The 64-bit difference keeps
  // cuts larger than the line from wrapping; they give 0.
  int64_t kept = static_cast<int64_t>(full) - left - right;
  return kept > 0 ? static_cast<uint32_t>(kept) : 0;
}

}  // namespace

namespace {

// Step 1: the sensor's format decoded; sets the widths, the working cuts and the source format.
void DecodeSensor(CScanner& model, LargeBufferState& line, const LargeBufferColourTypes& types,
                  const LargeBufferVariant& variant, ImageListWork& w) {
  const tagScanParameter& d = model.NewScanParameter;
  const tagScanParameter& h = model.ScanParameter;
  uint32_t full = FullWidth(d.XRes);
  int32_t type = types.ColorInputDataType_Current;
  // Applies to the front side, which is read in reverse except with method 5; the rear block is
  // always set without reversal.
  bool reverse = d.ScanMethod != 5;
  // Leaves the cuts to CutAndPad. The pack stage below applies them itself, so there the working
  // cuts stay 0; setting them as well would cut the window twice.
  auto takeCuts = [&]() {
    w.frontLeft = line.iFrontLeftCut, w.frontRight = line.iFrontRightCut;
    w.rearLeft = line.iRearLeftCut, w.rearRight = line.iRearRightCut;
    w.rearWidth = w.frontWidth;
  };
  auto pack = [&](uint32_t size) {
    SetCisPack(&line.FrontKetunCisPack, d.XRes, size, static_cast<uint32_t>(line.iFrontLeftCut),
               Kept(full, line.iFrontLeftCut, line.iFrontRightCut), reverse);
    SetCisPack(&line.RearKetunCisPack, d.XRes, size, static_cast<uint32_t>(line.iRearLeftCut),
               Kept(full, line.iRearLeftCut, line.iRearRightCut), false);
    AppendBoth(w, kStageKetunCisPack, &line.FrontKetunCisPack, &line.RearKetunCisPack);
    w.frontWidth = line.FrontKetunCisPack.dwPixels;
    w.rearWidth = line.RearKetunCisPack.dwPixels;
  };
  auto lineDifference = [&]() {
    if (!variant.lineDifference) return;
    SetLineDifference(&line.FrontLineDifference, w.frontWidth);
    SetLineDifference(&line.RearLineDifference, w.rearWidth);
    AppendBoth(w, kStageLineDifference, &line.FrontLineDifference, &line.RearLineDifference);
  };
  // True when the derivation chose YCC 4:2:2 on its own and the host asked for something else. A
  // host that asked for this format itself matches no branch and gets its data undecoded.
  if (d.ScanMode == 12 && d.BitPerPixel == 16 && d.CompressionArgument == 0 && h.ScanMode != 12 &&
      h.BitPerPixel != 16) {
    if (type == 5)
      pack(1);
    else
      takeCuts();
    // Every host format above grey is reached from colour 24: two-byte YCC samples are never cut.
    if (variant.ycc422AlwaysToColour || h.ScanMode > 2) {
      SetYCC422ToC24(&line.FrontKetunYCC422ToC24, w.frontWidth);
      SetYCC422ToC24(&line.RearKetunYCC422ToC24, w.rearWidth);
      AppendBoth(w, kStageKetunYCC422ToC24, &line.FrontKetunYCC422ToC24, &line.RearKetunYCC422ToC24);
      w.source = {4, 24};
      lineDifference();
    } else {
      // A host that wants grey or less gets it straight from the YCC data, with no detour through
      // colour and no line difference stage. The source format becomes grey 8, from which the
      // conversions continue.
      memset(&line.FrontKetunYCC422ToTrueGray, 0, sizeof line.FrontKetunYCC422ToTrueGray);
      memset(&line.RearKetunYCC422ToTrueGray, 0, sizeof line.RearKetunYCC422ToTrueGray);
      line.FrontKetunYCC422ToTrueGray.dwPixel = w.frontWidth;
      line.RearKetunYCC422ToTrueGray.dwPixel = w.rearWidth;
      AppendBoth(w, kStageKetunYCC422ToTrueGray, &line.FrontKetunYCC422ToTrueGray,
                 &line.RearKetunYCC422ToTrueGray);
      w.source = {2, 8};
    }
  } else if (d.ScanMode == 4 && d.BitPerPixel == 24) {
    if (type == 3)
      pack(3);
    else
      takeCuts();
    lineDifference();
  } else if (d.ScanMode == 2 && d.BitPerPixel == 8) {
    // Grey needs no decoding, but Recompute may have left surplus pixels on the right, so the cuts
    // are still handed on.
    takeCuts();
  } else if (d.ScanMode == 4) {
    lineDifference();
  }
}

void SetCut(CImageProcess_Parameter_CutImage* b, const ImageListWork& w, bool delay, uint32_t width,
            int32_t left, int32_t right, uint32_t top) {
  // 1-bit data is cut in whole bytes.
  uint32_t divisor = w.source.bits == 1 ? 8 : 1;
  // Here 1-bit widths and cuts are in bytes: 2576 pixels give 322. The casts to unsigned rely on
  // the cuts being non-negative, which Derive ensures through CutToPad.
  memset(b, 0, sizeof *b);
  b->blColor = w.source.mode == 4;
  b->blDelayCutTop = delay ? 1 : 0;
  b->dwPixel = width / divisor;
  b->dwCutLeft = static_cast<uint32_t>(left) / divisor;
  b->dwCutRight = static_cast<uint32_t>(right) / divisor;
  b->dwCutTop = top;
}

// Steps 2 and 3: the cuts of each side and the padding of a window past the sensor.
void CutAndPad(CScanner& model, LargeBufferState& line, ImageListWork& w) {
  // A cut stage is added to a side only if it has something to remove. In duplex the top cut
  // applies to both sides, and exactly one of them takes it as the delayed cut: the front when
  // fCutTop is negative, otherwise the rear.
  uint32_t top = model.dwCutTop;
  if (w.frontLeft != 0 || w.frontRight != 0 || top != 0) {
    SetCut(&line.FrontCutImage, w, line.fCutTop < 0, w.frontWidth, w.frontLeft, w.frontRight, top);
    w.front->Append(kStageCutImage, &line.FrontCutImage);
    w.frontWidth -= static_cast<uint32_t>(w.frontLeft + w.frontRight);
  }
  if (w.rearLeft != 0 || w.rearRight != 0 || top != 0) {
    SetCut(&line.RearCutImage, w, line.fCutTop >= 0, w.rearWidth, w.rearLeft, w.rearRight, top);
    w.rear->Append(kStageCutImage, &line.RearCutImage);
    w.rearWidth -= static_cast<uint32_t>(w.rearLeft + w.rearRight);
  }
  // A depth of 0 would divide by zero when the padding is turned back into pixels, so it counts as
  // 8.
  uint32_t bits = w.source.bits == 0 ? 8 : w.source.bits;
  auto pad = [&](CImageProcess_Parameter_LeftRightPadding* b, CScannerStageList* list, uint32_t* width,
                 uint32_t left, uint32_t right) {
    if (left == 0 && right == 0) return;
    memset(b, 0, sizeof *b);
    // The source line length must be taken before the width grows. In colour 24, a padding of 15
    // bytes then adds 15 * 8 / 24 = 5 pixels, the same 5 that CutToPad had removed from a negative
    // cut.
    b->dwSourceBytesPerLine = *width * bits / 8;
    b->dwLeftPaddingBytes = left;
    b->dwRightPaddingBytes = right;
    b->bPaddingValue = 0;
    list->Append(kStageLeftRightPadding, b);
    *width += (left + right) * 8 / bits;
  };
  pad(&line.FrontLeftRightPadding, w.front, &w.frontWidth, line.dwFrontLeftPad, line.dwFrontRightPad);
  pad(&line.RearLeftRightPadding, w.rear, &w.rearWidth, line.dwRearLeftPad, line.dwRearRightPad);
}

// Step 4: one scale block for both lists.
void Scale(CScanner& model, ImageListWork& w) {
  const tagScanParameter& d = model.NewScanParameter;
  const tagScanParameter& h = model.ScanParameter;
  bool lineart = w.source.mode == 0 || w.source.mode == 1;
  // Lineart has no values between black and white to interpolate, so it takes the nearest pixel.
  // The speed bit makes the same choice for the other formats.
  bool nearest = (d.ExtScanParam & kExtSpeed) || lineart;
  CImageProcess_Parameter_Scale& b =
      nearest ? model.ImageBlocks.NearestScale : model.ImageBlocks.BiLinearScale;
  memset(&b, 0, sizeof b);
  b.dwSrcWidth = w.frontWidth;
  b.dwDestWidth = h.PixelNum;
  b.blLineart = lineart;
  b.blColor = w.source.mode == 4;
  // Without a known page length the vertical scale works as a fraction: 200 over 300 for a 200-dpi
  // request scanned at 300.
  if (LineCount(h) == 0xFFFFFFFFu || (d.ExtScanParam & kExtContinuous)) {
    b.blYByRate = 1;
    b.dwYRateFraction[0] = h.YRes;
    b.dwYRateFraction[1] = d.YRes;
  } else {
    // The line count includes the lines added to make it even and the ones the cut stage has
    // removed at the top. Neither belongs to the host's page, so both are left out of the source
    // length.
    b.dwSrcLength = model.dwNewLineNum - model.dwAddedLines - model.dwCutTop;
    b.dwDestLength = LineCount(h);
  }
  AppendBoth(w, nearest ? kStageNearestScale : kStageBiLinearScale, &b, &b);
  w.frontWidth = w.rearWidth = h.PixelNum;
}

// Appends every stage of `from` to both lists.
void AppendToBoth(ImageListWork& w, const CScannerStageList& from) {
  // The entries are copied one by one, so the list passed in may be a local variable, while the
  // parameter blocks it points to must outlive it.
  for (uint32_t i = 0; i < from.dwCount; ++i)
    AppendBoth(w, from.Stages[i].dwStageID, from.Stages[i].pParameter, from.Stages[i].pParameter);
}

}  // namespace

void LargeBufferRules::BuildImageLists(CScanner& model, LargeBufferState& line,
                                       const LargeBufferColourTypes& types,
                                       const LargeBufferVariant& variant) {
  const tagScanParameter& d = model.NewScanParameter;
  const tagScanParameter& h = model.ScanParameter;
  // Both sides start with the scanned width and format and with no cuts; DecodeSensor then fills
  // in what its branch needs.
  ImageListWork w = {&model.ImageStages,         &line.RearImageStages, d.PixelNum, d.PixelNum, 0, 0, 0, 0,
                     {d.ScanMode, d.BitPerPixel}};
  w.front->Clear();
  w.rear->Clear();
  // Compressed data gets no pixel stage: no decoding, cut, padding or scale in the JPEG modes.
  if (!IsJpeg(d.ScanMode)) {
    DecodeSensor(model, line, types, variant, w);
    CutAndPad(model, line, w);
    if (model.blScaling) Scale(model, w);
  }
  CScannerStageList conversions;
  conversions.Clear();
  // Bridges what is left between the format reached by the stages so far and the one the host
  // asked for. It must come after decoding and scaling, because w.source is final only then.
  model.AppendFormatConversions(&conversions, &model.ImageBlocks, h.ScanMode, h.BitPerPixel, w.source.mode,
                                w.source.bits);
  AppendToBoth(w, conversions);
  // The cuts of the two sides can differ, so the front may need a stage where the rear needs none.
  // In duplex the rear list then gets a stage that does nothing, so that it isn't empty beside a
  // filled front list.
  if (w.front->dwCount != 0 && w.rear->dwCount == 0 && d.ScanMethod == 4) {
    line.NoProcessing.dwPixel = w.frontWidth;
    w.rear->Append(kStageNoProcessing, &line.NoProcessing);
  }
  line.dwRearStageCount = w.rear->dwCount;
}

// ---- Background-stage lists ----

void LargeBufferRules::BuildBackgroundLists(CScanner& model, LargeBufferState& line,
                                            const LargeBufferColourTypes& types,
                                            const LargeBufferVariant& variant) {
  const tagScanParameter& d = model.NewScanParameter;
  const tagScanParameter& h = model.ScanParameter;
  ImageListWork w = {
      &model.BackgroundStages,    &line.RearBackgroundStages, model.BackgroundWidth(), 0, 0, 0, 0, 0,
      {d.ScanMode, d.BitPerPixel}};
  w.front->Clear();
  w.rear->Clear();
  // For the background lines the JPEG modes count as their uncompressed counterparts, 7 to 10 as
  // colour and 11 as grey, so those modes get conversions too, unlike in the image lists.
  auto raw = [](uint8_t mode) -> uint8_t { return mode >= 7 && mode <= 10 ? 4 : mode == 11 ? 2 : mode; };
  w.source.mode = raw(d.ScanMode);
  uint8_t hostMode = raw(h.ScanMode);
  int32_t type = types.ColorInputDataType_Current;
  bool reverse = d.ScanMethod != 5;
  uint32_t left = static_cast<uint32_t>(h.Left) * h.XRes / 300;
  uint32_t hostPixels = static_cast<uint32_t>(d.XRes) * h.Width / 300;
  auto pack = [&](uint32_t size, uint32_t pixels) {
    SetCisPack(&line.FrontBackgroundKetunCisPack, d.XRes, size, left, pixels, reverse);
    SetCisPack(&line.RearBackgroundKetunCisPack, d.XRes, size, left, pixels, false);
    AppendBoth(w, kStageKetunCisPack, &line.FrontBackgroundKetunCisPack, &line.RearBackgroundKetunCisPack);
    // Both sides share one width here, so the front width alone is tracked and rearWidth stays
    // unused.
    w.frontWidth = pixels;
  };
  if (d.ScanMode == 12 && d.BitPerPixel == 16 && d.CompressionArgument == 0 && h.ScanMode != 12 &&
      h.BitPerPixel != 16) {
    if (type == 5) pack(1, hostPixels);
    // YCC goes to colour 24 here even for a grey host, without the direct path of the image list;
    // the conversions at the end do the rest.
    SetYCC422ToC24(&line.BackgroundKetunYCC422ToC24, w.frontWidth);
    AppendBoth(w, kStageKetunYCC422ToC24, &line.BackgroundKetunYCC422ToC24, &line.BackgroundKetunYCC422ToC24);
    w.source = {4, 24};
  } else if (d.ScanMode == 4 && d.BitPerPixel == 24 && type == 3) {
    // The older build keeps the host's width in every class.
    bool fromHost = variant.keptPixelsFromHost || BuildProfile().olderBuild;
    pack(3, fromHost ? hostPixels : Kept(FullWidth(d.XRes), line.iFrontLeftCut, line.iFrontRightCut));
  }
  // Compares the widths directly instead of asking blScaling, since the background lines can have
  // another width than the page. Only the width is scaled: source and destination length are the
  // same.
  if (h.PixelNum != w.frontWidth) {
    CImageProcess_Parameter_Scale& b = model.BackgroundBlocks.NearestScale;
    memset(&b, 0, sizeof b);
    b.dwSrcWidth = w.frontWidth;
    b.dwDestWidth = h.PixelNum;
    b.dwSrcLength = b.dwDestLength = d.byBackgroundLines;
    // The lines reach the scale in the format decoded so far: YCC 4:2:2 arrives as colour 24.
    b.blLineart = w.source.mode == 0 || w.source.mode == 1;
    b.blColor = w.source.mode == 4;
    AppendBoth(w, kStageNearestScale, &b, &b);
    w.frontWidth = h.PixelNum;
  }
  CScannerStageList conversions;
  conversions.Clear();
  model.AppendFormatConversions(&conversions, &model.BackgroundBlocks, hostMode, h.BitPerPixel, w.source.mode,
                                w.source.bits);
  AppendToBoth(w, conversions);
  // The unpack stage comes last because it works on finished colour 24 lines in the host's width.
  // The colour JPEG modes reach it as well, since hostMode maps them to 4.
  if (hostMode == 4 && h.BitPerPixel == 24) {
    model.BackgroundBlocks.BackgroundColorUnpack.dwPixel = w.frontWidth;
    AppendBoth(w, kStageBackgroundColorUnpack, &model.BackgroundBlocks.BackgroundColorUnpack,
               &model.BackgroundBlocks.BackgroundColorUnpack);
  }
}
