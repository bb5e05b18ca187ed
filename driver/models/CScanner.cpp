// The model base: feature set, base operations, scan-parameter derivation, window descriptor and
// the base image-stage and background-stage lists.
#include "CScanner.h"

#include <cstring>
#include <new>

#include "BuildProfile.h"
#include "ScanUnits.h"
#include "ConversionBlocks.h"
#include "dbg.h"

// Holds the scan record the host gave, derives from it the record the scanner is to receive, and
// turns the pair into a window descriptor and two lists of image-processing stages.
// SetScanParameter drives this: it stores the host's record, runs the derivation, then builds the
// image list and the background list. The derivation leaves cuts, added lines and a scaling flag
// in members, and the list builders read them, so it must run first. List entries point at
// parameter blocks inside the model object. Static and file-local helpers consult features through
// pScanner, not through the object being worked on.
CScanner* pScanner = nullptr;

namespace {

// INQUIRY bytes by their number in the reply.
uint8_t Inq(uint32_t at) { return reinterpret_cast<const uint8_t*>(&InquiryData)[at]; }
// The byte at the lower number is the high half: bytes 0x01 and 0x2C read as 300.
uint16_t InqWord(uint32_t at) { return static_cast<uint16_t>(Inq(at) << 8 | Inq(at + 1)); }

enum : uint32_t {
  kInqGranuleColour = 54,
  kInqGranuleGrey = 55,
  kInqGranuleGrey4 = 56,
  kInqGranuleLineart = 57,
  kInqGranuleHalftone = 58,
  kInqGranulePattern = 59,
  kInqHalftoneCount = 63,
  kInqPatternOfGranule = 64,
  kInqFullWidth = 85,
  kInqMaxLength = 87,
  kInqController = 91,
  kInqFeatures94 = 94,
  kInqFeatures95 = 95,
  kInqDuplexLineBoundary = 142,
};

// ExtScanParam bits.
enum : uint16_t {
  kExtCompressionOption = 0x0001,
  kExtHalfUnits = 0x0040,
  kExtRearByDuplex = 0x0800,
  kExtContinuous = 0x2000,
  kExtSpeed = 0x4000,
};

// Methods 11, 12 and 13 also set the top bit in SourceAndFilter but do not count here, so the
// batch, length-cap and background-line rules leave them out.
bool IsFeederMethod(uint8_t method) { return method == 1 || method == 4 || method == 5; }
// Method 5 is not in this set, but SimulateRearByDuplex may rewrite it to 4, after which the
// derived record counts as a duplex stream.
bool IsDuplexStream(uint8_t method) { return method == 4 || method == 13; }
// Mode 12 lies outside this range, so its quality byte in the descriptor is 0 and its transfer
// size is scaled by depth.
bool IsScannerJpeg(uint8_t mode) { return mode >= 7 && mode <= 11; }
// Without a current model each feature counts as absent, so the static helpers can run before a
// model is chosen. A true answer also tells the caller that pScanner is not null.
bool CurrentModelHas(Device_Features feature) { return pScanner != nullptr && pScanner->GetFeature(feature); }

// Both halves at 0xFFFF give 0xFFFFFFFF, the mark of an unlimited page that the derivation tests
// for before doing arithmetic on the count.
uint32_t LineCount(const tagScanParameter& p) {
  return static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}
uint32_t Length(const tagScanParameter& p) { return static_cast<uint32_t>(p.HiWordLength) << 16 | p.Length; }

// Fills from the last byte back, so high bytes that do not fit are dropped: 0x012345 written in 2
// bytes leaves 0x23 0x45. Callers that need the third byte store it separately.
void PutBE(uint8_t* at, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

uint8_t Bit(bool on, int bit) { return on ? static_cast<uint8_t>(1u << bit) : 0; }

}  // namespace

void CScannerStageList::Clear() {
  dwCount = 0;
  memset(Stages, 0, sizeof Stages);
}

// Only the pointer is kept, so the block must outlive the list. The builders therefore hand in
// blocks that are members of the model or that the caller keeps.
bool CScannerStageList::Append(uint32_t stageId, void* parameter) {
  if (dwCount >= kMaxStagesPerList) return false;
  Stages[dwCount].dwStageID = stageId;
  Stages[dwCount].pParameter = parameter;
  ++dwCount;
  return true;
}

// ---- Construction and the feature set ----

CScanner::CScanner(const Device_Features* features) : pFeatures(nullptr) {
  // InitObject frees pFeatures, which is why the initialiser has already set it to null before
  // either call here.
  ClearUnsetMembers();
  InitObject(features);
}

CScanner::CScanner() : CScanner(nullptr) {}

// The members that InitObject leaves alone start as zeros, so nothing undefined is ever read.
void CScanner::ClearUnsetMembers() {
  memset(&NvmData, 0, sizeof NvmData);
  iLeadingEdgeDifference = iSideEdgeDifference = 0;
  memset(&ImageBlocks, 0, sizeof ImageBlocks);
  memset(&BackgroundBlocks, 0, sizeof BackgroundBlocks);
}

CScanner::~CScanner() { delete[] pFeatures; }

// Can be called again on a live object: the old feature set is freed and both lists are emptied,
// while the NVM record, the edge differences and the parameter blocks keep their contents. The
// feature array must end in 0, so feature 0 itself cannot be listed.
void CScanner::InitObject(const Device_Features* features) {
  memset(&ScanParameter, 0, sizeof ScanParameter);
  memset(&NewScanParameter, 0, sizeof NewScanParameter);
  bQualityMode = 1;
  dwTransferSize = 65536;
  blR2EOPStyle = 0;
  dwDuplexMode = 0;
  dwDuplexMultiFeedStyle = 0;
  dwNewLineNum = dwNewLength = 0;
  blScaling = 0;
  dwAddedLines = 0;
  blLineartAsGray = 0;
  dwCutLeft = dwCutRight = dwCutTop = 0;
  ImageStages.Clear();
  BackgroundStages.Clear();
  // The pointer is cleared at once, because both early returns below leave the object as it is and
  // the destructor frees pFeatures again.
  delete[] pFeatures;
  pFeatures = nullptr;
  if (features == nullptr) return;
  // Without memory for the set the model simply has no features.
  pFeatures = new (std::nothrow) uint8_t[kFeatureSetBytes];
  if (pFeatures == nullptr) return;
  memset(pFeatures, 0, kFeatureSetBytes);
  // Feature 23 goes to byte 2 as bit 7. Numbers from 72 up are skipped, since they would write
  // past the 9 bytes.
  for (const Device_Features* f = features; *f != 0; ++f)
    if (*f < kFeatureLimit) pFeatures[*f / 8] |= static_cast<uint8_t>(1u << (*f % 8));
}

bool CScanner::GetFeature(Device_Features feature) {
  // Numbers beyond the 72-bit set are features no model has.
  if (pFeatures == nullptr || feature >= kFeatureLimit) return false;
  return (pFeatures[feature / 8] >> (feature % 8)) & 1;
}

// ---- Simple operations ----

void CScanner::SetScanParameter(tagScanParameter* host) {
  memcpy(&ScanParameter, host, sizeof ScanParameter);
  // These three are virtual, so a model class can replace each step. The order is fixed: the list
  // builders read NewScanParameter, the cuts, the added lines and the scaling flag that the
  // derivation sets.
  InitializeNewScanParameter();
  InitializeImageVariables();
  InitializeBackgroundVariables();
}

void CScanner::GetNewScanParameter(tagScanParameter* out) { memcpy(out, &NewScanParameter, sizeof *out); }

void CScanner::GetSaveScanParameter(tagScanParameter* out) { memcpy(out, &ScanParameter, sizeof *out); }

void CScanner::GetImageProcessVariable(uint32_t index, uint32_t* count,
                                       CImageProcess_InitializeParameter** list) {
  // Indexes 0 and 1 share the image list and 2 and 3 the background list; another index yields a
  // count of 0 and a null list. The caller gets a pointer into the model, whose entries change
  // with the next SetScanParameter.
  CScannerStageList* chosen = nullptr;
  if (index == 0 || index == 1) chosen = &ImageStages;
  if (index == 2 || index == 3) chosen = &BackgroundStages;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

void CScanner::SetNvmData(NVMDATA* nvm) { memcpy(&NvmData, nvm, sizeof NvmData); }

void CScanner::SetQualityMode(bool quality) { bQualityMode = quality ? 1 : 0; }

uint8_t CScanner::GetQualityMode() { return bQualityMode; }

// Feature 23 turns the style on unconditionally, while feature 24 leaves the choice to
// blR2EOPStyle.
bool CScanner::IsR2EOPStyle() {
  if (GetFeature(23)) return true;
  if (GetFeature(24)) return blR2EOPStyle != 0;
  return false;
}

uint32_t CScanner::GetDuplexMultiFeedStyle() { return dwDuplexMultiFeedStyle; }

void CScanner::GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 0;
  *size = 0;
}

uint32_t CScanner::GetDuplexMode(tagScanParameter*) { return dwDuplexMode; }

uint8_t CScanner::GetFlashRAMCCDType() { return 0; }

uint8_t CScanner::GetEndorserErrorCancelLevel() { return 1; }

void CScanner::AdjustSendingGammaTable(uint8_t*, uint8_t, tagScanParameter*) {}

uint32_t CScanner::GetTransferSize() {
  const tagScanParameter& d = NewScanParameter;
  // The compressed modes take the full size, as their data volume does not follow from the bit
  // depth.
  if (IsScannerJpeg(d.ScanMode)) return dwTransferSize;
  // dwTransferSize is the size for 24-bit pixels. With 65536, grey 8 gets 21845 bytes and 1-bit
  // data 2730, rounded down.
  uint32_t base = dwTransferSize * d.BitPerPixel / 24;
  if (GetFeature(32) || !IsFeederMethod(d.ScanMethod)) return base;
  // Three cases ask for short READs: the end-of-page style fixed by feature 23, the same style
  // switched on for a batch under feature 24, and a continuous batch on a model without feature
  // 12.
  bool cap = GetFeature(23) || (GetFeature(24) && blR2EOPStyle && d.EnableBatchScan) ||
             ((d.ExtScanParam & kExtContinuous) && d.EnableBatchScan && !GetFeature(12));
  if (!cap) return base;
  // One inch of lines per READ.
  uint32_t oneInch = static_cast<uint32_t>(d.PixelNum) * d.BitPerPixel / 8 * d.YRes;
  // This replaces the depth-scaled size and is limited by the unscaled one. 1700 pixels of 1-bit
  // data at 200 lines per inch make 212 bytes a line and 42400 an inch, which is below 65536 and
  // is returned.
  return oneInch < dwTransferSize ? oneInch : dwTransferSize;
}

// ---- Granules and line boundary ----

uint32_t CScanner::GetPixelBoundaryFWSide(const tagScanParameter* p) {
  uint32_t granule = 1;
  switch (p->ScanMode) {
    case 0:
      granule = Inq(kInqGranuleLineart);
      break;
    case 1:
      // The one pattern whose number equals byte 64 has a granule of its own; other halftone
      // patterns share the general one.
      granule =
          Inq(kInqPatternOfGranule) == p->HTPatternNo ? Inq(kInqGranulePattern) : Inq(kInqGranuleHalftone);
      break;
    case 2:
      granule = p->BitPerPixel == 4 ? Inq(kInqGranuleGrey4) : Inq(kInqGranuleGrey);
      break;
    case 3:
    case 4:
      granule = Inq(kInqGranuleColour);
      break;
    // In 4:2:0 data two neighbouring pixels share their colour values, so the width has to be
    // even.
    case 6:
      granule = 2;
      break;
    default:
      granule = 1;
      break;
  }
  // The granule bytes come from the device and may be 0: that is no constraint, not a divisor of 0.
  return granule == 0 ? 1 : granule;
}

// With feature 29 the granule follows from packing alone: 8 pixels of 1-bit data or 2 of grey 4
// fill a byte, and mode 6 needs pixel pairs. No INQUIRY granule is read in that case.
uint32_t CScanner::GetPixelBoundaryAPSide(const tagScanParameter* p) {
  if (!CurrentModelHas(29)) return GetPixelBoundaryFWSide(p);
  switch (p->ScanMode) {
    case 0:
    case 1:
      return 8;
    case 2:
      return p->BitPerPixel == 4 ? 2 : 1;
    case 6:
      return 2;
    default:
      return 1;
  }
}

uint32_t CScanner::GetLineBoundary() {
  const tagScanParameter& d = NewScanParameter;
  uint32_t lb = 1;
  // The boundary in the INQUIRY reply counts only for controller 8 scanning method 4 in the
  // uncompressed modes 0 to 4; a reported 0 means no constraint.
  if (Inq(kInqController) == 8 && d.ScanMethod == 4 && d.ScanMode <= 4) {
    lb = InqWord(kInqDuplexLineBoundary);
    if (lb == 0) lb = 1;
  }
  // Either record in mode 6 brings in the factor 2, since SwitchYCC may have moved the derived
  // mode away from the host's. 4:2:0 data shares colour values between two lines.
  if (ScanParameter.ScanMode == 6 || d.ScanMode == 6) return GetLCM(lb, 2);
  return lb;
}

// ---- Scan-parameter derivation ----

uint8_t CScanner::InquiryByte(uint32_t at) { return Inq(at); }

uint16_t CScanner::InquiryWord(uint32_t at) { return InqWord(at); }

void CScanner::InitializeNewScanParameter() { DeriveBase(true); }

void CScanner::DeriveBase(bool katorCap) {
  BeginDerivation();
  ResetBackgroundLines();
  SimulateRearByDuplex();
  bool recompute = ApplyMinimumResolution();
  // The earlier result is kept because this step answers false when the minimum resolution has
  // already turned lineart into grey.
  recompute = ApplySoftwareBinarisation() || recompute;
  // The granule follows the host's mode: lineart scanned as grey keeps the lineart granule.
  uint32_t granule = GetPixelBoundaryFWSide(&ScanParameter);
  // With neither change the host's pixel count stays as given and is not rounded to the granule.
  if (recompute) RecomputeWidth(granule);
  FinishDerivation(granule, katorCap);
}

void CScanner::BeginDerivation() {
  memcpy(&NewScanParameter, &ScanParameter, sizeof NewScanParameter);
  dwNewLineNum = LineCount(NewScanParameter);
  dwNewLength = Length(NewScanParameter);
  // AddEdgeMargin and RecomputeWidth add to the cuts, so without this reset the margins of the
  // previous scan would carry over into this one.
  dwAddedLines = dwCutLeft = dwCutRight = dwCutTop = 0;
  blScaling = 0;
}

// The order matters. The YCC switch comes before GetLineBoundary, which reads the mode; the
// continuous length sets the count that is then rounded; the evenness step follows the cap, which
// can leave an odd count. The steps work on the 32-bit members, so the write-back comes last.
void CScanner::FinishDerivation(uint32_t granule, bool katorCap) {
  AddEdgeMargin(granule);
  SwitchYCC();
  SimulateContinuousLength();
  uint32_t lineBoundary = GetLineBoundary();
  // GetLineBoundary is virtual, and a 0 from an override would become a division by zero in the
  // rounding below.
  if (lineBoundary == 0) lineBoundary = 1;
  RoundToLineBoundary(lineBoundary);
  if (katorCap) CapKatorFeederLength(lineBoundary);
  MakeYCCLinesEven();
  WriteBackLengths();
}

void CScanner::ResetBackgroundLines() {
  const tagScanParameter& d = NewScanParameter;
  if (!GetFeature(9) || !(Inq(kInqFeatures95) & 0x04) || !IsFeederMethod(d.ScanMethod)) return;
  // A missing count becomes 2 in mode 6, where lines go in pairs, 1 in modes 0 to 5, and stays 0
  // in the modes above.
  ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : d.ScanMode <= 5 ? 1 : 0);
}

// Counts from 1 to 100 pass through unchanged and unlogged.
void CScanner::ResetBackgroundLinesTo(uint8_t zeroValue) {
  tagScanParameter& d = NewScanParameter;
  if (d.byBackgroundLines == 0) {
    d.byBackgroundLines = zeroValue;
    DbgPrintf(1, "Reset Background Line to %d", d.byBackgroundLines);
  } else if (d.byBackgroundLines > 100) {
    d.byBackgroundLines = 100;
    DbgPrintf(1, "Reset Background Line to %d", d.byBackgroundLines);
  }
}

// Bit 0x0800 records in the derived record that only the rear was asked for, as the method itself
// now says duplex. Later steps such as GetLineBoundary then follow the duplex rules.
void CScanner::SimulateRearByDuplex() {
  tagScanParameter& d = NewScanParameter;
  if (d.ScanMethod != 5 || !GetFeature(15)) return;
  d.ExtScanParam = static_cast<uint16_t>(d.ExtScanParam | kExtRearByDuplex);
  d.ScanMethod = 4;
  DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
}

namespace {
// Only the derived record is changed. The host's mode and pattern survive in ScanParameter, from
// which AppendConversions later makes the 1-bit result.
void MakeGrey8(tagScanParameter* d) {
  d->ScanMode = 2;
  d->BitPerPixel = 8;
  d->HTPatternNo = 0;
}
}  // namespace

bool CScanner::ApplyMinimumResolution() {
  tagScanParameter& d = NewScanParameter;
  // One axis at 74 or below moves both to 75, so 50 by 100 is scanned at 75 by 75. The scaling
  // flag makes AppendImageScale bring the result to the host's size.
  if (d.XRes <= 74 || d.YRes <= 74) {
    d.XRes = d.YRes = 75;
    blScaling = 1;
    if (d.ScanMode == 0 || d.ScanMode == 1) MakeGrey8(&d);
    return true;
  }
  if (d.ScanMode != 1) return false;
  uint8_t patterns = Inq(kInqHalftoneCount);
  // Feature 31 always halftones in software. Feature 39 does so only when the scanner lacks the
  // pattern: with 4 patterns reported, a request for number 5 is scanned as grey.
  bool softwareHalftone = GetFeature(31) || (GetFeature(39) && (patterns == 0 || patterns < d.HTPatternNo));
  if (!softwareHalftone) return false;
  MakeGrey8(&d);
  return true;
}

// Under feature 44 1-bit requests are scanned as grey 8, so the software gamma can act on them
// before they are reduced to 1 bit.
bool CScanner::ApplySoftwareBinarisation() {
  tagScanParameter& d = NewScanParameter;
  if (!GetFeature(44) || (d.ScanMode != 0 && d.ScanMode != 1)) return false;
  MakeGrey8(&d);
  return true;
}

void CScanner::RecomputeWidth(uint32_t granule) { RecomputeWidth(granule, kRoundUp, false); }

// Width is in 1/300 inch. At 200 dpi a width of 2550 gives 1700 pixels, which granule 8 rounds up
// to 1704 or down to 1696.
void CScanner::RecomputeWidth(uint32_t granule, WidthRounding rounding, bool scaleWhenEqual) {
  tagScanParameter& d = NewScanParameter;
  if (granule == 0) granule = 1;
  uint32_t pixels = static_cast<uint32_t>(d.XRes) * d.Width / 300;
  uint32_t up = rounding == kRoundUp ? granule - 1 : 0;
  uint16_t rounded = static_cast<uint16_t>((pixels + up) / granule * granule);
  // Surplus pixels are cut at the right, 4 of them for 1704 against a host count of 1700. Too few
  // pixels cannot be cut to size and need scaling. If scaling is already set, the scale stage
  // absorbs the difference and no cut is added.
  if (!blScaling) {
    if (rounded < d.PixelNum || (scaleWhenEqual && rounded == d.PixelNum))
      blScaling = 1;
    else
      dwCutRight += rounded - d.PixelNum;
  }
  // Stored only now, because the comparison above needs the host's count that PixelNum still
  // holds.
  d.PixelNum = rounded;
  // An unlimited page keeps its unlimited line count.
  if (dwNewLineNum != 0xFFFFFFFFu) dwNewLineNum = d.YRes * dwNewLength / 300;
}

// Widens the scan by one granule on each side and books the same amount as cuts, so that
// AppendImageCut takes the margin off again. It applies only to equal resolutions from the list
// and to plain 1-bit, grey 8 and colour 24 data.
void CScanner::AddEdgeMargin(uint32_t granule) {
  tagScanParameter& d = NewScanParameter;
  if (!GetFeature(33) || d.XRes != d.YRes) return;
  bool resolution = d.XRes == 75 || d.XRes == 150 || d.XRes == 200 || d.XRes == 300 || d.XRes == 600;
  bool format = (d.ScanMode == 2 && d.BitPerPixel == 8) || (d.ScanMode == 4 && d.BitPerPixel == 24) ||
                ((d.ScanMode == 0 || d.ScanMode == 1) && d.BitPerPixel == 1);
  if (!resolution || !format) return;
  dwCutLeft += granule;
  dwCutRight += granule;
  d.PixelNum = static_cast<uint16_t>(d.PixelNum + 2 * granule);
  // Converts the granule to 1/300 inch: 8 pixels at 200 dpi are 12 units. A left edge nearer than
  // that stops at 0 instead of wrapping.
  uint32_t shift = granule * 300 / d.XRes;
  d.Left = static_cast<uint16_t>(d.Left < shift ? 0 : d.Left - shift);
}

// Works both ways: colour goes to 4:2:0 only in speed mode, and a request for 4:2:0 falls back to
// RGB when the features do not allow it at this line resolution. An allowed 4:2:0 request stays
// whatever the quality mode is.
void CScanner::SwitchYCC() {
  tagScanParameter& d = NewScanParameter;
  bool allowed = GetFeature(5) || (d.YRes == 150 && GetFeature(1)) || (d.YRes == 200 && GetFeature(2)) ||
                 (d.YRes == 300 && GetFeature(3)) || (d.YRes == 600 && GetFeature(4));
  if (d.ScanMode == 4 && allowed && bQualityMode == 0) {
    d.ScanMode = 6;
    d.BitPerPixel = 12;
    DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
  } else if (d.ScanMode == 6 && !allowed) {
    d.ScanMode = 4;
    d.BitPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
}

void CScanner::SimulateContinuousLength() {
  tagScanParameter& d = NewScanParameter;
  if (!(GetFeature(12) || GetFeature(21)) || !(d.ExtScanParam & kExtContinuous)) return;
  d.Top = 0;
  // The longest page the scanner reports stands in for the length, in 1/300 inch: 4200 at 200
  // lines per inch becomes 2800 lines.
  dwNewLength = InqWord(kInqMaxLength);
  dwNewLineNum = dwNewLength * d.YRes / 300;
  DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", dwNewLength, dwNewLineNum);
}

void CScanner::RoundToLineBoundary(uint32_t lineBoundary) {
  // An unlimited page has no last line to round.
  if (dwNewLineNum == 0xFFFFFFFFu || dwNewLineNum % lineBoundary == 0) return;
  // With boundary 16, 3300 lines leave a remainder of 4, so 12 are added to make 3312.
  // AppendImageScale subtracts the added lines from its source length.
  dwAddedLines = lineBoundary - dwNewLineNum % lineBoundary;
  dwNewLineNum += dwAddedLines;
}

void CScanner::CapKatorFeederLength(uint32_t lineBoundary) {
  const tagScanParameter& d = NewScanParameter;
  uint8_t controller = Inq(kInqController);
  uint32_t maxLength = InqWord(kInqMaxLength);
  if ((controller != 0x80 && controller != 0x81) || CurrentModelHas(55) || d.YRes != 600 ||
      dwNewLength <= maxLength || !IsFeederMethod(d.ScanMethod))
    return;
  dwNewLength = maxLength;
  // Rounds down, so the count stays within the maximum: a length of 4200 gives 8400 lines, and
  // boundary 64 makes that 8384.
  dwNewLineNum = maxLength * d.YRes / 300 / lineBoundary * lineBoundary;
  DbgPrintf(1, "Kator 600 DPI ADF Mode adjust scan length to %d/%dLine", dwNewLength, dwNewLineNum);
}

void CScanner::MakeYCCLinesEven() {
  tagScanParameter& d = NewScanParameter;
  if (d.ScanMode != 6) return;
  // The unlimited mark is odd too, and adding 1 would wrap it to 0. The extra line is booked as
  // added so the scale leaves it out of the source.
  if (dwNewLineNum != 0xFFFFFFFFu && (dwNewLineNum & 1)) {
    ++dwNewLineNum;
    ++dwAddedLines;
  }
  // The count is one byte: 255 rounds down to stay even instead of wrapping to 0.
  if (d.byBackgroundLines & 1)
    d.byBackgroundLines = d.byBackgroundLines == 255 ? 254 : static_cast<uint8_t>(d.byBackgroundLines + 1);
}

void CScanner::WriteBackLengths() {
  tagScanParameter& d = NewScanParameter;
  // The test looks at the record's own four halves, not the 32-bit members: a record unlimited in
  // both lines and length keeps its marks.
  if (d.LineNum == 0xFFFF && d.HiWordLineNum == 0xFFFF && d.Length == 0xFFFF && d.HiWordLength == 0xFFFF)
    return;
  // A count of 70000 is 0x11170, so the low half gets 0x1170 and the high half 1.
  d.LineNum = static_cast<uint16_t>(dwNewLineNum);
  d.HiWordLineNum = static_cast<uint16_t>(dwNewLineNum >> 16);
  d.Length = static_cast<uint16_t>(dwNewLength);
  d.HiWordLength = static_cast<uint16_t>(dwNewLength >> 16);
}

// ---- Window descriptor ----

namespace {

// One row of descriptor values for a scan mode. The bits are per channel, so bits times channels
// times pixels gives the line size in GetWindowDescriptor.
struct CompositionRow {
  uint8_t composition, bits, compression, variant, channels;
};

CompositionRow Composition(const tagScanParameter& p) {
  uint8_t jpegCompression = (p.ExtScanParam & kExtCompressionOption) ? 3 : 2;
  switch (p.ScanMode) {
    case 0:
      return {0, 1, 0, 0, 1};
    case 1:
      return {1, 1, 0, 0, 1};
    case 2:
      return {2, static_cast<uint8_t>(p.BitPerPixel == 16 ? 16 : 8), 0, 0, 1};
    case 4:
      return {5, static_cast<uint8_t>(p.BitPerPixel == 48 ? 16 : 8), 0, 0, 3};
    case 6:
      // 4:2:0 goes out as colour with compression 1 and 8 bits in three channels, so its line size
      // is counted as if it were full 24-bit colour.
      return {5, 8, 1, 0, 3};
    case 7:
    case 8:
    case 9:
    case 10:
      // Modes 7 to 10 become variants 1 to 4.
      return {5, 8, jpegCompression, static_cast<uint8_t>(p.ScanMode - 6), 3};
    case 11:
      return {2, 8, jpegCompression, 4, 1};
    case 12:
      return {5, 8, 4, 1, 3};
    default:
      return {0, p.BitPerPixel, 0, 0, 1};  // 3, 5 and above 12
  }
}

// Bit 7 marks the feeder-like methods, bit 6 is always set and the filter sits in bits 3 to 5.
// Colour modes send filter 4 whatever the host chose; other modes pass 1 to 3 through, turn 0 and
// 4 into 6, and send 0 for larger values. Method 4 in mode 4 gives 0xE0.
uint8_t SourceAndFilter(const tagScanParameter& p) {
  uint8_t m = p.ScanMethod;
  uint8_t value = Bit(m == 1 || m == 4 || m == 5 || m == 11 || m == 12 || m == 13, 7) | 0x40;
  uint8_t mode = p.ScanMode;
  uint8_t filter = 0;
  if (mode == 3 || mode == 4 || (mode >= 7 && mode <= 10) || mode == 12)
    filter = 4;
  else if (p.ColorFilter >= 1 && p.ColorFilter <= 3)
    filter = p.ColorFilter;
  else if (p.ColorFilter == 0 || p.ColorFilter == 4)
    filter = 6;
  return static_cast<uint8_t>(value | filter << 3);
}

// The line count of the window. A duplex stream carries both sides, so its count is doubled (not with
// feature 52, nor for an unlimited page); a duplex count above 0x7FFFFFFE, the unlimited page
// included, is sent as 0xFFFFFFFE. The doubling is done in 64 bits, so a huge count saturates
// instead of wrapping.
uint32_t WindowLineCount(const tagScanParameter& p) {
  uint64_t t = LineCount(p);
  if (!IsDuplexStream(p.ScanMethod)) return static_cast<uint32_t>(t);
  // An unlimited page stays unlimited; a doubled count that no longer fits is sent saturated.
  if (CurrentModelHas(52) || t == 0xFFFFFFFFu) return static_cast<uint32_t>(t);
  uint64_t count = 2 * t;
  return count > 0x7FFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(count);
}

// Controller 8 follows the current model's quality mode, a model with feature 54 follows the
// host's bit, and other models have the bit set.
bool SpeedBit(const tagScanParameter& p) {
  if (Inq(kInqController) == 8) return pScanner == nullptr || pScanner->GetQualityMode() != 0;
  if (CurrentModelHas(54)) return (p.ExtScanParam & kExtSpeed) != 0;
  return true;
}

bool BatchFeeder(const tagScanParameter& p) { return IsFeederMethod(p.ScanMethod) && p.EnableBatchScan != 0; }

uint8_t FeederFlags(const tagScanParameter& p) {
  uint16_t e = p.ExtScanParam;
  // The feature test comes first because it fails on a null pScanner, which protects the access
  // after it.
  bool r2eop = CurrentModelHas(24) && pScanner->blR2EOPStyle;
  bool batchEnd = BatchFeeder(p) && (((e & kExtContinuous) && !CurrentModelHas(12)) || r2eop);
  uint8_t m = p.ScanMethod;
  // Each mask result is converted to bool before Bit shifts it, so 0x0100 counts as set although
  // it would not fit in a byte. A batch scan with method 4 and no option bits gives 0x90.
  return Bit(e & 0x0100, 0) | Bit(e & 0x0080, 1) | Bit(batchEnd, 2) | Bit(m == 5 || m == 12, 3) |
         Bit(IsDuplexStream(m), 4) | Bit(e & 0x0400, 6) | Bit(BatchFeeder(p), 7);
}

uint8_t OptionFlags(const tagScanParameter& p) {
  uint16_t e = p.ExtScanParam;
  bool bit5 = (BatchFeeder(p) && (e & kExtContinuous) && CurrentModelHas(53) && !CurrentModelHas(12)) ||
              ((e & 0x0020) && !CurrentModelHas(51));
  uint8_t m = p.ScanMethod;
  // Bit 0x0400 of the host's options suppresses bit 3 here and is itself sent as bit 6 of the
  // feeder flags.
  return Bit(e & 0x0002, 1) | Bit(e & 0x0004, 2) | Bit((e & 0x0008) && !(e & 0x0400), 3) |
         Bit(e & 0x0010, 4) | Bit(bit5, 5) | Bit(m == 11 || m == 12 || m == 13, 6);
}

void PutArea(ZELK_WindowDescription* w, const tagScanParameter& p) {
  // 1/1200 inch, or the host's units halved with bit 0x0040.
  auto scale = [&p](uint32_t v) { return (p.ExtScanParam & kExtHalfUnits) ? v / 2 : v * 4; };
  // The older build takes the length from its low word alone.
  uint32_t length = BuildProfile().olderBuild ? p.Length : Length(p);
  // A left edge of 150 in 1/300 inch goes out as 600, or as 75 when the halving bit is set.
  PutBE(w->bLeft, scale(p.Left), 4);
  PutBE(w->bTop, scale(p.Top), 4);
  PutBE(w->bWidth, scale(p.Width), 4);
  PutBE(w->bLength, scale(length), 4);
}

void PutExtendedOptions(ZELK_WindowDescription* w, const tagScanParameter& p) {
  uint32_t e2 = p.ExtScanParam2;
  auto has = [e2](int bit) { return ((e2 >> bit) & 1) != 0; };
  if (!BuildProfile().olderBuild) w->bOption38 = Bit(has(18), 7);
  // Bit 7 here and bit 7 of the multi-feed flags exclude each other: both need option 29, and
  // option 27 decides between them. This one needs option 26 as well.
  w->bOption39 = Bit(has(19), 0) | Bit(has(22), 3) | Bit(has(23), 4) | Bit(has(26) && has(29) && !has(27), 7);
  w->bMultiFeedFlags = static_cast<uint8_t>((p.IntelligentMultiFeedStyle & 3) | Bit(has(28), 5) |
                                            Bit(has(29), 6) | Bit(has(29) && has(27), 7));
}

}  // namespace

void CScanner::GetWindowDescriptor(ZELK_WindowDescription* w, const tagScanParameter* parameter) {
  DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
  const tagScanParameter& p = *parameter;
  // Must come first: fields that no later line sets, among them bOption38 in the older build, are
  // sent as 0.
  memset(w, 0, kWindowDescriptorSentBytes);
  PutBE(w->bXResolution, p.XRes, 2);
  PutBE(w->bYResolution, p.YRes, 2);
  PutArea(w, p);
  w->bBrightness = w->bThreshold = w->bContrast = 0x80;
  CompositionRow row = Composition(p);
  w->bImageComposition = row.composition;
  w->bBitsPerPixel = row.bits;
  // The host counts patterns from 1 and the descriptor from 0, so pattern 3 is sent as 2. Pattern
  // 0 stays 0 instead of going negative.
  PutBE(w->bHalftonePattern, (p.ScanMode == 1 && p.HTPatternNo != 0) ? p.HTPatternNo - 1 : 0, 2);
  w->bPaddingType = static_cast<uint8_t>(0x03 | Bit(p.Invert == 1, 7));
  w->bCompressionType = row.compression;
  w->bCompressionVariant = row.variant;
  PutBE(w->bPaperLength, p.wPaperLength, 2);
  PutExtendedOptions(w, p);
  w->bVendor40 = 0xFF;
  w->bVendor41 = 0x1D;
  w->bSourceAndFilter = SourceAndFilter(p);
  w->bVendor43 = 0xFF;
  // 12000 pixels of 48-bit colour make 72000 bytes, or 0x11940: the two-byte field gets 0x1940 and
  // the separate high byte gets 1.
  uint32_t bytesPerLine = static_cast<uint32_t>(row.bits) * p.PixelNum * row.channels / 8;
  PutBE(w->bBytesPerLine, bytesPerLine, 2);
  w->bBytesPerLineHigh = static_cast<uint8_t>(bytesPerLine >> 16);
  uint32_t lines = WindowLineCount(p);
  // Only the low 24 bits of the count travel, so an unlimited page arrives as 0xFFFFFF and a
  // saturated one as 0xFFFFFE.
  PutBE(w->bLineCount, lines, 2);
  w->bLineCountHigh = static_cast<uint8_t>(lines >> 16);
  w->bScanFlags = Bit(p.ScanMethod == 2 || p.ScanMethod == 3, 7) | Bit(SpeedBit(p), 4);
  PutBE(w->bValue51, 100, 2);
  PutBE(w->bValue53, p.ScanMethod == 3 ? 200 : 100, 2);
  PutBE(w->bValue55, p.ScanMethod == 3 ? 400 : 100, 2);
  w->bFeederFlags = FeederFlags(p);
  w->bBackgroundLines = p.byBackgroundLines;
  // Duplex turns a page count into pairs, rounded up: 5 becomes 3. The sum is formed as int, so
  // 255 gives 128 and does not wrap.
  w->bPages =
      IsDuplexStream(p.ScanMethod) ? static_cast<uint8_t>((p.byPagesThisJob + 1) / 2) : p.byPagesThisJob;
  w->bOptionFlags = OptionFlags(p);
  w->bUltraSonicIntension = p.UltraSonicIntension;
  w->bCompressionQuality = IsScannerJpeg(p.ScanMode) ? p.CompressionArgument : 0;
  DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}

// The derived record comes from this object, but features and quality mode come from pScanner, so
// the two fit together only when this object is the current model.
void CScanner::GetWindowDescriptor(ZELK_WindowDescription* window) {
  tagScanParameter derived;
  GetNewScanParameter(&derived);
  GetWindowDescriptor(window, &derived);
  if (blLineartAsGray) window->bScanFlags = static_cast<uint8_t>(window->bScanFlags & ~0x10);
}

// ---- Stage lists ----

namespace {

// A data format as the conversion chain sees it.
struct Format {
  uint8_t mode;
  uint8_t bits;
};

bool IsColour24(Format f) { return f.mode == 4 && f.bits == 24; }
bool IsGrey8(Format f) { return f.mode == 2 && f.bits == 8; }

// The scanner-JPEG modes counted as their raw form (7 to 10 colour, 11 grey).
Format RawFormat(const tagScanParameter& p) {
  if (p.ScanMode >= 7 && p.ScanMode <= 10) return {4, p.BitPerPixel};
  if (p.ScanMode == 11) return {2, p.BitPerPixel};
  return {p.ScanMode, p.BitPerPixel};
}

// The stage that makes the host's halftone from grey 8: error diffusion or a built-in pattern.
void AppendHalftone(CScannerStageList* list, CScannerStageBlocks* blocks, uint32_t pixels, uint8_t pattern) {
  bool software = CurrentModelHas(31);
  uint32_t limit = software ? 5 : Inq(kInqHalftoneCount);
  // Error diffusion is the fallback for no pattern and for numbers beyond the supported range, so
  // an out-of-range number never selects a table.
  if (pattern == 0 || pattern > limit || pattern > 9) {
    blocks->G8ToErrorDiffusion.dwPixel = pixels;
    list->Append(kStageG8ToErrorDiffusion, &blocks->G8ToErrorDiffusion);
    return;
  }
  // Software patterns start at table 0, so pattern 3 uses table 2. Scanner patterns start at the
  // number in byte 64: with 4 there, pattern 3 uses table 6. An index of 16 or more from the
  // device falls back to 0.
  uint32_t index = software ? pattern - 1u : Inq(kInqPatternOfGranule) + pattern - 1u;
  if (!software && index >= 16) index = 0;
  CImageProcess_Parameter_Halftone& b = blocks->G8ToHalftone;
  memset(&b, 0, sizeof b);
  b.dwPixel = pixels;
  b.blCustomHalftoneTable = 0;
  b.bTableIndex = static_cast<uint8_t>(index);
  list->Append(kStageG8ToHalftone, &b);
}

// From colour 24 towards the host's format; true when the data goes on as grey 8.
bool AppendFromColour(CScannerStageList* list, CScannerStageBlocks* blocks, Format host,
                      const tagScanParameter& h) {
  // The host's width applies here because the cut and scale stages come earlier in the list.
  uint32_t pixels = h.PixelNum;
  if (host.bits == 24) return false;
  if (host.mode == 4) {
    // Colour 48 gets each byte doubled, so the host receives the depth it asked for.
    if (host.bits == 48) {
      blocks->C24ToC48.dwPixel = pixels;
      list->Append(kStageC24ToC48, &blocks->C24ToC48);
    }
    return false;
  }
  // Grey 16 is made straight from colour, since a detour through grey 8 would lose the extra
  // depth.
  if (host.mode == 2 && host.bits == 16) {
    SetColorToGray(&blocks->C24ToG16, pixels, h.ColorFilter);
    list->Append(kStageC24ToG16, &blocks->C24ToG16);
    return false;
  }
  if (host.mode == 6 && host.bits == 12 && h.CompressionArgument == 0) {
    CImageProcess_Parameter_C24ToR2YCC& b = blocks->C24ToR2YCC;
    SetC24ToR2YCC(&b, pixels, fYCCComponents);
    list->Append(kStageC24ToR2YCC, &b);
    return false;
  }
  SetColorToGray(&blocks->C24ToG8, pixels, h.ColorFilter);
  list->Append(kStageC24ToG8, &blocks->C24ToG8);
  return true;
}

// From grey 8 towards the host's format.
void AppendFromGrey(CScannerStageList* list, CScannerStageBlocks* blocks, Format host,
                    const tagScanParameter& h) {
  uint32_t pixels = h.PixelNum;
  if (host.bits == 8) return;
  if (host.mode == 0 && host.bits == 1) {
    blocks->G8ToLineart.dwPixel = pixels;
    blocks->G8ToLineart.bThreshold = kLineartThreshold;
    list->Append(kStageG8ToLineart, &blocks->G8ToLineart);
  } else if (host.mode == 1 && host.bits == 1) {
    AppendHalftone(list, blocks, pixels, h.HTPatternNo);
  }
}

// The conversions from the scanner's format `device` to the host's format `host`.
void AppendConversions(CScannerStageList* list, CScannerStageBlocks* blocks, Format host, Format device,
                       const tagScanParameter& h, const tagScanParameter& d) {
  // A chain is built only when mode and depth both differ, as with lineart from grey 8.
  if (host.mode == device.mode || host.bits == device.bits) return;
  bool colour = IsColour24(device);
  // 4:2:0 data is first turned into colour 24 and then treated like data scanned that way. A
  // colour 24 host needs only this stage; a lineart host gets grey 8 and the threshold stage after
  // it.
  if (device.mode == 6 && device.bits == 12) {
    if (d.CompressionArgument != 0) return;
    CImageProcess_Parameter_YCCToC24& b = blocks->R2YCCToC24;
    b.dwPixel = h.PixelNum;
    b.fYCCRPart = fYCCComponents[0];
    b.fYCCGPart = fYCCComponents[1];
    b.fYCCBPart = fYCCComponents[2];
    b.blApplyGamma = 1;
    memcpy(b.bTable, bGammaTable, sizeof b.bTable);
    list->Append(kStageR2YCCToC24, &b);
    colour = true;
  } else if (!colour && !IsGrey8(device)) {
    return;
  }
  // A false answer means the colour step has already reached the host's format or has no grey data
  // to pass on.
  if (colour && !AppendFromColour(list, blocks, host, h)) return;
  AppendFromGrey(list, blocks, host, h);
}

bool KatorPackApplies(const tagScanParameter& d) {
  return (Inq(kInqFeatures94) & 0x40) && d.ScanMode == 4 && d.BitPerPixel == 24;
}

}  // namespace

// The order of stages is the order of the sizes: pack, gamma and cut work on the scanned width,
// the scale takes the width left after the cut, and the conversions run on the host's width.
void CScanner::InitializeImageVariables() {
  const tagScanParameter& d = NewScanParameter;
  ImageStages.Clear();
  if (KatorPackApplies(d)) {
    ImageBlocks.KatorColorPack.dwPixel = d.PixelNum;
    ImageStages.Append(kStageKatorColorPack, &ImageBlocks.KatorColorPack);
  }
  AppendSoftwareGamma();
  AppendImageCut();
  AppendImageScale();
  AppendConversions(&ImageStages, &ImageBlocks, {ScanParameter.ScanMode, ScanParameter.BitPerPixel},
                    {d.ScanMode, d.BitPerPixel}, ScanParameter, d);
}

void CScanner::AppendSoftwareGamma() {
  const tagScanParameter& d = NewScanParameter;
  if (!GetFeature(44) || (d.ScanMode != 2 && d.ScanMode != 4)) return;
  CImageProcess_Parameter_SWGamma& b = ImageBlocks.SWGamma;
  memset(&b, 0, sizeof b);
  b.dwChannels = d.ScanMode == 4 ? 3 : 1;
  b.dwPixels = d.PixelNum;
  // A filter names one table of the gamma set; one beyond the set counts as no filter.
  uint8_t filter = d.ColorFilter < kGammaTableCount ? d.ColorFilter : 0;
  // Grey with a filter uses that filter's table. Otherwise consecutive tables from number 1 on
  // fill the block, so colour gets one for each channel and unfiltered grey uses table 1.
  if (d.ScanMode == 2 && filter != 0)
    memcpy(b.bTable[0], bGammaTable[filter], sizeof b.bTable[0]);
  else
    memcpy(b.bTable, bGammaTable[1], sizeof b.bTable);
  ImageStages.Append(kStageSWGamma, &b);
}

void CScanner::AppendImageCut() {
  const tagScanParameter& d = NewScanParameter;
  if (dwCutLeft == 0 && dwCutRight == 0 && dwCutTop == 0) return;
  CImageProcess_Parameter_CutImage& b = ImageBlocks.CutImage;
  memset(&b, 0, sizeof b);
  b.blColor = d.ScanMode == 4;
  b.blDelayCutTop = 0;
  // 1-bit data is cut in whole bytes.
  uint32_t divisor = d.BitPerPixel == 1 ? 8 : 1;
  // 1720 pixels of 1-bit data with a cut of 8 on each side become 215 bytes with cuts of 1 and 1.
  // The top cut counts lines and is not divided.
  b.dwPixel = d.PixelNum / divisor;
  b.dwCutLeft = dwCutLeft / divisor;
  b.dwCutRight = dwCutRight / divisor;
  b.dwCutTop = dwCutTop;
  ImageStages.Append(kStageCutImage, &b);
}

void CScanner::AppendImageScale() {
  const tagScanParameter& d = NewScanParameter;
  const tagScanParameter& h = ScanParameter;
  if (!blScaling) return;
  // Bilinear scaling blends neighbouring values, which 1-bit data cannot hold, so lineart and
  // halftone use the nearest pixel, as do speed requests.
  bool nearest = (d.ExtScanParam & kExtSpeed) || bQualityMode == 0 || d.ScanMode == 0 || d.ScanMode == 1;
  CImageProcess_Parameter_Scale& b = nearest ? ImageBlocks.NearestScale : ImageBlocks.BiLinearScale;
  memset(&b, 0, sizeof b);
  // The cut stage has already run, so the source is the width without the margins.
  b.dwSrcWidth = d.PixelNum - dwCutLeft - dwCutRight;
  b.dwDestWidth = h.PixelNum;
  b.blLineart = d.ScanMode == 0 || d.ScanMode == 1;
  b.blColor = d.ScanMode == 4;
  if (dwNewLineNum == 0xFFFFFFFFu || (d.ExtScanParam & kExtContinuous)) {
    // The page length follows the paper: scale by the rate of the resolutions.
    b.blYByRate = 1;
    // The host's resolution is the numerator: a 50 dpi request scanned at 75 stores 50 over 75.
    b.dwYRateFraction[0] = h.YRes;
    b.dwYRateFraction[1] = d.YRes;
  } else {
    // Lines added to reach the boundary are not part of the requested page and would squeeze the
    // image if counted.
    b.dwSrcLength = dwNewLineNum - dwAddedLines;
    b.dwDestLength = LineCount(h);
  }
  ImageStages.Append(nearest ? kStageNearestScale : kStageBiLinearScale, &b);
}

void CScanner::InitializeBackgroundVariables() {
  BuildBackgroundList(&BackgroundStages, &BackgroundBlocks, nullptr);
}

// Unlike the page derivation this takes the granule of the derived mode. The granule is at least
// 1, so the division is defined. A full width of 2592 at 200 dpi gives 1728 pixels.
uint32_t CScanner::BackgroundWidth() {
  const tagScanParameter& d = NewScanParameter;
  uint32_t granule = GetPixelBoundaryFWSide(&d);
  uint32_t width = GetFeature(20) ? d.PixelNum : static_cast<uint32_t>(InqWord(kInqFullWidth)) * d.XRes / 300;
  return width / granule * granule;
}

// Gives model classes access to the file-local conversion chain; pixel count, filter, pattern and
// compression argument still come from this object's own records.
void CScanner::AppendFormatConversions(CScannerStageList* list, CScannerStageBlocks* blocks, uint8_t hostMode,
                                       uint8_t hostBits, uint8_t deviceMode, uint8_t deviceBits) {
  AppendConversions(list, blocks, {hostMode, hostBits}, {deviceMode, deviceBits}, ScanParameter,
                    NewScanParameter);
}

// The list keeps the gamma pointer, so the caller's block must live as long as the list is in use.
// Blocks are filled in the set passed in, which lets a model build a second list without touching
// the first.
void CScanner::BuildBackgroundList(CScannerStageList* list, CScannerStageBlocks* blocks,
                                   CImageProcess_Parameter_SWGamma* gamma) {
  const tagScanParameter& d = NewScanParameter;
  const tagScanParameter& h = ScanParameter;
  list->Clear();
  uint32_t width = BackgroundWidth();
  bool kator = KatorPackApplies(d);
  if (kator) {
    blocks->KatorColorPack.dwPixel = width;
    list->Append(kStageKatorColorPack, &blocks->KatorColorPack);
  }
  if (gamma != nullptr) list->Append(kStageSWGamma, gamma);
  if (width != h.PixelNum) {
    CImageProcess_Parameter_Scale& b = blocks->NearestScale;
    memset(&b, 0, sizeof b);
    b.dwSrcWidth = width;
    b.dwDestWidth = h.PixelNum;
    // Equal lengths mean that only the width is scaled; the number of background lines stays.
    b.dwSrcLength = b.dwDestLength = d.byBackgroundLines;
    b.blLineart = d.ScanMode == 0 || d.ScanMode == 1;
    b.blColor = d.ScanMode == 4;
    list->Append(kStageNearestScale, &b);
  }
  // Compressed modes are compared by their raw form, so a mode 8 request against mode 4 data adds
  // no conversion.
  Format host = RawFormat(h);
  AppendConversions(list, blocks, host, RawFormat(d), h, d);
  // A count of 1 means that nothing followed the colour pack: no gamma, scale or conversion. The
  // list is then left empty, and the return also skips the unpack stage below.
  if (kator && list->dwCount == 1) {
    list->Clear();
    return;
  }
  // For a colour 24 host the unpack comes last, after the scale, and so works on the host's pixel
  // count.
  if (IsColour24(host)) {
    blocks->BackgroundColorUnpack.dwPixel = h.PixelNum;
    list->Append(kStageBackgroundColorUnpack, &blocks->BackgroundColorUnpack);
  }
}
