// The Rutal line's derivation with its duplex alignment, and its front and rear stage lists.
#include "RutalRules.h"

#include <cmath>
#include <cstring>

#include "ConversionBlocks.h"

namespace {

// Turns the host's scan request into the parameters the device scans with, then lists the stages
// that turn the scanned data back into what the host asked for. Derive works on NewScanParameter
// and the new line and length counts, and records in the front and rear cut amounts what it scans
// beyond the request. BuildImageLists reads those amounts, the scaling flag and the counts, so it
// must run after Derive. Its stages run in a fixed order: channel line difference, cut, scale,
// format conversion. The lists are given pointers to blocks in the model, the line state and the
// colour state, so these must outlive the lists' use.
enum : uint32_t {
  kInqGranuleColour = 54,
  kInqGranuleGrey = 55,
  kInqGranuleGrey4 = 56,
  kInqHalftoneCount = 63,
};

// Bits of ExtScanParam that steer AppendScale: the first makes it scale lines by a resolution
// ratio instead of by lengths, the second selects the nearest scale.
enum : uint16_t { kExtContinuous = 0x2000, kExtSpeed = 0x4000 };

// A line count or length with this value means a page without a set end. It must be tested before
// arithmetic, since adding to it would wrap to a small number.
const uint32_t kUnlimited = 0xFFFFFFFFu;
// Three inches for the leading edge and one inch for the side edge; an offset beyond its limit is
// taken as unusable NVM data.
const int32_t kLeadingEdgeLimit = 1800;  // 1/600 inch
const int32_t kSideEdgeLimit = 600;

// The limits themselves are still accepted: 1800 passes, 1801 does not.
bool OutOf(int32_t value, int32_t limit) { return value < -limit || value > limit; }

// Joins the two halves of the host's line count: a high word of 1 and a low word of 464 give
// 66000. Both halves at 0xFFFF give kUnlimited.
uint32_t HostLines(const tagScanParameter& h) {
  return static_cast<uint32_t>(h.HiWordLineNum) << 16 | h.LineNum;
}

// Adds to a 32-bit count unless it stands for an unlimited page.
void Grow(uint32_t* count, uint32_t by) {
  if (*count != kUnlimited) *count += by;
}

// Both lists receive the same block, so this fits stages whose parameters are equal for the two
// sides. Stages that differ by side, such as the cut, need a block each.
void AppendBoth(CScannerStageList* front, CScannerStageList* rear, uint32_t id, void* block) {
  front->Append(id, block);
  rear->Append(id, block);
}

}  // namespace

void RutalRules::InitializeVariables(CScanner* model, RutalState* line) {
  model->dwTransferSize = 65536;
  model->bQualityMode = 1;
  model->blR2EOPStyle = 0;
  model->dwDuplexMode = 1;
  // Zeroing the state also sets the count of both stage lists to 0, so a query before the first
  // derivation finds them empty.
  memset(line, 0, sizeof *line);
}

void RutalRules::GetImageProcessVariable(CScanner* model, RutalState* line, uint32_t index, uint32_t* count,
                                         CImageProcess_InitializeParameter** list) {
  // Index 0 is the front list, 1 the rear list, and 2 and 3 both give the one background list. A
  // higher index yields a count of 0 and a null list.
  CScannerStageList* chosen = index == 0   ? &line->FrontStages
                              : index == 1 ? &line->RearStages
                              : index <= 3 ? &model->BackgroundStages
                                           : nullptr;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

void RutalRules::DeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* size) {
  *unitIsLines = 1;
  *size = 1;
}

// ---- Derivation ----

uint32_t RutalRules::TopCutLength(int32_t difference, double cutTopDefault) {
  // Half of |difference + default| in integers (the default in 1/600 inch is a whole number): the
  // same value in every build, where a floating form may round differently under extended
  // precision.
  int64_t sum = static_cast<int64_t>(difference) + llround(-cutTopDefault * 600);
  // Halving also changes the unit from 1/600 to 1/300 inch. With a default of -0.5 inch, a
  // difference of 20 gives 320 / 2 = 160, and a difference of -300 gives 0, which means no top
  // cut. An odd sum is rounded down.
  return static_cast<uint32_t>((sum < 0 ? -sum : sum) / 2);
}

int32_t RutalRules::FilterCorrection(RutalColourKind colour, uint8_t colorFilter) {
  static const int32_t kStandard[5] = {48, -24, 0, 24, -24};
  static const int32_t kVusinU[5] = {-48, 24, 0, -24, 24};
  const int32_t* row = colour == kColourVusinU ? kVusinU : kStandard;
  // Filter values above 3 share the fifth entry, which keeps the index inside the table.
  return row[colorFilter <= 3 ? colorFilter : 4];
}

// The pixel count of a line must be a multiple of this value. It depends on the scan mode and
// depth, so Derive asks for it after it has settled both.
uint32_t RutalRules::Granule(const tagScanParameter& d) {
  uint32_t granule = 1;
  if (d.ScanMode == 2)
    granule = CScanner::InquiryByte(d.BitPerPixel == 4 ? kInqGranuleGrey4 : kInqGranuleGrey);
  else if (d.ScanMode == 3 || d.ScanMode == 4)
    granule = CScanner::InquiryByte(kInqGranuleColour);
  else if (d.ScanMode == 6)
    granule = 2;
  // A granule byte of 0 from the device is no constraint, not a divisor of 0.
  return granule == 0 ? 1 : granule;
}

bool RutalRules::SnapResolution(CScanner* model, RutalResolutionSet set) {
  tagScanParameter& d = model->NewScanParameter;
  uint16_t x = d.XRes;
  // XRes alone decides. A kept XRes leaves YRes as the host set it, while a snapped one replaces
  // both.
  bool keep = x == 150 || x == 200 || x == 600 || (set == kRutalResolutions && x == 300);
  if (keep) return false;
  uint16_t upTo200 = set == kRutalResolutions ? 199 : 300;
  // With kRutalResolutions 100 becomes 150, 180 becomes 200, 240 becomes 300 and 400 becomes 600.
  // With kBirosResolutions, which has no 300, values from 201 to 300 become 200.
  uint16_t snapped = x < 150 ? 150 : x <= upTo200 ? 200 : x < 300 ? 300 : 600;
  if (set == kBirosResolutions && x > 300) snapped = 600;
  d.XRes = d.YRes = snapped;
  // The scan no longer has the host's resolution, so BuildImageLists must add a scale stage to
  // reach the requested size.
  model->blScaling = 1;
  return true;
}

void RutalRules::CheckEdgeOffsets(CScanner* model, bool sideOffsets) {
  NVMDATA& n = model->NvmData;
  bool bad = OutOf(n.LeadingEdgeADFRearPage, kLeadingEdgeLimit) ||
             OutOf(n.LeadingEgdeADFFrontPage, kLeadingEdgeLimit) ||
             (sideOffsets && (OutOf(n.SideEdgeADFRearPage, kSideEdgeLimit) ||
                              OutOf(n.SideEdgeADFFrontPage, kSideEdgeLimit)));
  // The copy stays zero until the next SetNvmData.
  if (bad) memset(&n, 0, sizeof n);
  // Rear minus front, in 1/600 inch. Both differences are computed afresh in each derivation, so
  // the filter correction that AlignDuplex subtracts later does not add up from job to job.
  model->iLeadingEdgeDifference = n.LeadingEdgeADFRearPage - n.LeadingEgdeADFFrontPage;
  model->iSideEdgeDifference = sideOffsets ? n.SideEdgeADFRearPage - n.SideEdgeADFFrontPage : 0;
}

void RutalRules::AlignSides(CScanner* model, RutalState* line) {
  tagScanParameter& d = model->NewScanParameter;
  int32_t difference = model->iSideEdgeDifference;
  // Converts 1/600 inch to pixels, multiplying first to keep precision: a difference of -60 at 300
  // dpi gives 60 * 300 / 600 = 30. The front then loses 30 pixels on the left and the rear 30 on
  // the right, and the scan is widened by 30, so each side keeps its former width.
  uint32_t shift = static_cast<uint32_t>(difference < 0 ? -difference : difference) * d.XRes / 600;
  if (difference < 0) {
    line->dwFrontCut[kRutalCutLeft] += shift;
    line->dwRearCut[kRutalCutRight] += shift;
  } else {
    line->dwFrontCut[kRutalCutRight] += shift;
    line->dwRearCut[kRutalCutLeft] += shift;
  }
  d.PixelNum = static_cast<uint16_t>(d.PixelNum + shift);
  d.Width = static_cast<uint16_t>(d.Width + shift * 300 / d.XRes);
}

void RutalRules::AlignTops(CScanner* model, RutalState* line, int32_t difference, double cutTopDefault) {
  tagScanParameter& d = model->NewScanParameter;
  uint32_t length = TopCutLength(difference, cutTopDefault);
  if (length == 0) return;
  // From 1/300 inch to lines: a length of 160 at 200 dpi gives 106. Both sides get the same top
  // cut, and the page grows by as much, so the cut takes no requested lines.
  uint32_t lines = length * d.YRes / 300;
  line->dwFrontCut[kRutalCutTop] = lines;
  line->dwRearCut[kRutalCutTop] = lines;
  Grow(&model->dwNewLength, length);
  Grow(&model->dwNewLineNum, lines);
}

void RutalRules::AlignDuplex(CScanner* model, RutalState* line, RutalVariant variant,
                             RutalColourState* colour) {
  tagScanParameter& d = model->NewScanParameter;
  AlignSides(model, line);
  if (colour != nullptr && d.ScanMode <= 2) {
    // Grey takes one channel of the colour sensor; its lines lie apart from the other side's.
    model->iLeadingEdgeDifference -= FilterCorrection(variant.colour, d.ColorFilter);
  }
  // Must follow the filter correction, which changes the difference used here.
  AlignTops(model, line, model->iLeadingEdgeDifference, variant.cutTopDefault);
  if (colour == nullptr) return;
  // At 300 dpi this is 300 * 12 / 600 = 6 lines. The last channel lies two such distances behind
  // the first, hence the 12 extra lines; as a length, 24 lines at 600 dpi are 12/300 inch.
  colour->dwLineDifference = d.YRes * RutalRules::kLineDifference600DPI / 600;
  Grow(&model->dwNewLength, RutalRules::kLineDifference600DPI);
  Grow(&model->dwNewLineNum, 2 * colour->dwLineDifference);
}

void RutalRules::Derive(CScanner* model, RutalState* line, RutalVariant variant, RutalColourState* colour) {
  tagScanParameter& d = model->NewScanParameter;
  model->blLineartAsGray = 0;
  model->BeginDerivation();
  // The cut amounts must start at 0, because the side alignment and the final width rounding add
  // to them.
  memset(line->dwFrontCut, 0, sizeof line->dwFrontCut);
  memset(line->dwRearCut, 0, sizeof line->dwRearCut);
  if (colour != nullptr) colour->dwLineDifference = 0;
  if (model->GetFeature(9)) model->ResetBackgroundLinesTo(d.ScanMode == 6 ? 2 : 1);
  model->SimulateRearByDuplex();
  CheckEdgeOffsets(model, variant.colour != kColourVusinU);
  bool changed = SnapResolution(model, variant.resolutions);
  // Saved before the mode changes below set `changed` too. After a snapped resolution the scale
  // stage corrects the width; otherwise CutSurplus has to.
  bool resolutionKept = !changed;
  // Lineart and halftone are scanned as grey 8, and AppendConversions makes the 1-bit data from it
  // afterwards.
  if (d.ScanMode == 0 || d.ScanMode == 1) {
    d.ScanMode = 2;
    d.BitPerPixel = 8;
    model->blLineartAsGray = 1;
    changed = true;
  }
  // Placed after the lineart step, so a 1-bit request at 600 dpi without a filter also ends up
  // scanned as colour, then goes through grey 8 back to 1 bit.
  if (colour != nullptr && d.ScanMode == 2 && d.YRes == 600 && d.ColorFilter == 0) {
    // Grey at 600 dpi without a filter is scanned as colour and mixed in the driver.
    d.ScanMode = 4;
    d.BitPerPixel = 24;
    changed = true;
  }
  uint32_t granule = Granule(d);
  if (changed) {
    // One granule more than the width needs.
    uint32_t pixels = static_cast<uint32_t>(d.XRes) * d.Width / 300;
    // For 2550 pixels and a granule of 16 this gives 16 * (159 + 1) = 2560. A width that is
    // already a multiple still gets one more granule. The surplus goes to the cut or the scale
    // stage.
    d.PixelNum = static_cast<uint16_t>(granule * (pixels / granule + 1));
    if (resolutionKept) CutSurplus(model, line);
    if (model->dwNewLineNum != kUnlimited)
      model->dwNewLineNum = static_cast<uint32_t>(uint64_t{d.YRes} * model->dwNewLength / 300);
  }
  // Runs after the width and line count are recomputed, since it adds its margins to them and a
  // later recomputation would lose them.
  if (d.ScanMethod == 4) AlignDuplex(model, line, variant, colour);
  // The side alignment can leave the width off the granule. With 2590 pixels and a granule of 16,
  // 2 are missing: the scan grows to 2592 and both sides cut the 2 again on the right.
  uint32_t missing = d.PixelNum % granule == 0 ? 0 : granule - d.PixelNum % granule;
  d.PixelNum = static_cast<uint16_t>(d.PixelNum + missing);
  line->dwFrontCut[kRutalCutRight] += missing;
  line->dwRearCut[kRutalCutRight] += missing;
  model->SwitchYCC();
  model->SimulateContinuousLength();
  uint32_t boundary = model->GetLineBoundary();
  // A boundary of 0 is passed on as 1.
  model->RoundToLineBoundary(boundary == 0 ? 1 : boundary);
  model->MakeYCCLinesEven();
  model->WriteBackLengths();
}

void RutalRules::CutSurplus(CScanner* model, RutalState* line) {
  uint16_t scanned = model->NewScanParameter.PixelNum;
  uint16_t wanted = model->ScanParameter.PixelNum;
  if (wanted > scanned) {
    // More pixels than the scan holds: cutting would wrap, so the scale stage delivers them.
    model->blScaling = 1;
    return;
  }
  // Assigns rather than adds, so it has to come before AlignDuplex and the final rounding, which
  // add their shares on top. A scan of 2560 for a wanted 2550 cuts 10.
  line->dwFrontCut[kRutalCutRight] = scanned - wanted;
  line->dwRearCut[kRutalCutRight] = scanned - wanted;
}

// ---- Stage lists ----

void RutalRules::AppendCut(CScanner* model, CScannerStageList* list, CImageProcess_Parameter_CutImage* block,
                           const uint32_t* cut, bool delayCutTop) {
  const tagScanParameter& d = model->NewScanParameter;
  // With nothing to cut, no stage is added and the block keeps its old content.
  if (cut[kRutalCutLeft] == 0 && cut[kRutalCutRight] == 0 && cut[kRutalCutTop] == 0) return;
  memset(block, 0, sizeof *block);
  block->blColor = d.ScanMode == 4;
  block->blDelayCutTop = delayCutTop;
  // 1-bit data is cut in whole bytes.
  uint32_t divisor = d.BitPerPixel == 1 ? 8 : 1;
  // For 1-bit data 2560 pixels become 320 bytes. The top cut counts lines and is therefore not
  // divided.
  block->dwPixel = d.PixelNum / divisor;
  block->dwCutLeft = cut[kRutalCutLeft] / divisor;
  block->dwCutRight = cut[kRutalCutRight] / divisor;
  block->dwCutTop = cut[kRutalCutTop];
  list->Append(kStageCutImage, block);
}

void RutalRules::AppendScale(CScanner* model, CScannerStageList* front, CScannerStageList* rear,
                             uint32_t srcWidth, uint32_t srcLines, RutalColourKind colour) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  // A fresh block each time: no field of an earlier job takes part in the choice below.
  CImageProcess_Parameter_Scale b;
  memset(&b, 0, sizeof b);
  b.blColor = d.ScanMode == 4;
  b.blLineart = d.ScanMode == 0 || d.ScanMode == 1;
  b.dwSrcWidth = srcWidth;
  b.dwDestWidth = h.PixelNum;
  // Without a fixed page length there is no target line count, so the ratio of resolutions is
  // used: 240 over 300 for a 240 dpi request scanned at 300. Both lengths then stay 0 and do not
  // take part in the enlargement test below.
  if (HostLines(h) == kUnlimited || (d.ExtScanParam & kExtContinuous)) {
    b.blYByRate = 1;
    b.dwYRateFraction[0] = h.YRes;
    b.dwYRateFraction[1] = d.YRes;
  } else {
    b.dwSrcLength = srcLines;
    b.dwDestLength = HostLines(h);
  }
  bool nearest = (d.ExtScanParam & kExtSpeed) || model->bQualityMode == 0;
  // Enlarging in one direction is enough. CDemilH and CRosar then use the nearest scale, and
  // CRosar also does so when the line ratio is above 1, such as 400 over 300.
  bool up = b.dwSrcLength < b.dwDestLength || b.dwSrcWidth < b.dwDestWidth;
  if ((colour == kColourDemilH || colour == kColourRosar) && up) nearest = true;
  if (colour == kColourRosar && b.dwYRateFraction[0] > b.dwYRateFraction[1]) nearest = true;
  CImageProcess_Parameter_Scale* block =
      nearest ? &model->ImageBlocks.NearestScale : &model->ImageBlocks.BiLinearScale;
  *block = b;
  AppendBoth(front, rear, nearest ? kStageNearestScale : kStageBiLinearScale, block);
}

void RutalRules::AppendConversions(CScanner* model, CScannerStageList* front, CScannerStageList* rear) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  CScannerStageBlocks& blocks = model->ImageBlocks;
  // Equal mode or equal depth is taken as needing no conversion.
  if (d.ScanMode == h.ScanMode || d.BitPerPixel == h.BitPerPixel) return;
  // These stages come after cutting and scaling, so the lines they receive have the host's width.
  uint32_t pixels = h.PixelNum;
  bool grey = d.ScanMode == 2 && d.BitPerPixel == 8;
  if (d.ScanMode == 4 && d.BitPerPixel == 24) {
    if (h.ScanMode == 2 && h.BitPerPixel == 16) {
      SetColorToGray(&blocks.C24ToG16, pixels, h.ColorFilter);
      AppendBoth(front, rear, kStageC24ToG16, &blocks.C24ToG16);
      return;
    }
    if (h.ScanMode == 6 && h.BitPerPixel == 12 && h.CompressionArgument == 0) {
      CImageProcess_Parameter_C24ToR2YCC& b = blocks.C24ToR2YCC;
      SetC24ToR2YCC(&b, pixels, fYCCComponents);
      AppendBoth(front, rear, kStageC24ToR2YCC, &b);
      return;
    }
    SetColorToGray(&blocks.C24ToG8, pixels, h.ColorFilter);
    AppendBoth(front, rear, kStageC24ToG8, &blocks.C24ToG8);
    // A grey 8 request is finished here. A 1-bit request goes on, with the grey just made as its
    // input.
    if (h.ScanMode == 2 || h.BitPerPixel == 8) return;
    grey = true;
  }
  if (!grey || h.BitPerPixel != 1) return;
  if (h.ScanMode == 0) {
    blocks.G8ToLineart.dwPixel = pixels;
    blocks.G8ToLineart.bThreshold = kLineartThreshold;
    AppendBoth(front, rear, kStageG8ToLineart, &blocks.G8ToLineart);
  } else if (h.ScanMode == 1) {
    uint8_t pattern = h.HTPatternNo;
    // Pattern 0, or one above the number the device reports, falls back to error diffusion, so the
    // table index used below stays between 1 and that number.
    if (pattern == 0 || pattern > CScanner::InquiryByte(kInqHalftoneCount)) {
      blocks.G8ToErrorDiffusion.dwPixel = pixels;
      AppendBoth(front, rear, kStageG8ToErrorDiffusion, &blocks.G8ToErrorDiffusion);
      return;
    }
    CImageProcess_Parameter_Halftone& b = blocks.G8ToHalftone;
    memset(&b, 0, sizeof b);
    b.dwPixel = pixels;
    b.blCustomHalftoneTable = 0;
    // This line numbers its built-in patterns from 1: pattern p is table entry p.
    b.bTableIndex = pattern;
    AppendBoth(front, rear, kStageG8ToHalftone, &b);
  }
}

void RutalRules::AppendLineDifference(CScanner* model, RutalState* line, RutalVariant variant,
                                      RutalColourState* colour) {
  // At 300 dpi the distance is 6: the front channels skip 0, 6 and 12 lines and the rear ones 12,
  // 6 and 0, with the sides exchanged for CVusinU. The largest skip equals the extra lines that
  // AlignDuplex added.
  uint32_t f = colour->dwLineDifference;
  bool reversed = variant.colour == kColourVusinU;
  const uint32_t forward[3] = {0, f, 2 * f};
  const uint32_t backward[3] = {2 * f, f, 0};
  CImageProcess_Parameter_LineDifference* blocks[2] = {&colour->FrontLineDifference,
                                                       &colour->RearLineDifference};
  const uint32_t* skips[2] = {reversed ? backward : forward, reversed ? forward : backward};
  CScannerStageList* lists[2] = {&line->FrontStages, &line->RearStages};
  for (int side = 0; side < 2; ++side) {
    // The full scanned width, because this stage runs before the cut.
    blocks[side]->dwPixel = model->NewScanParameter.PixelNum;
    memcpy(blocks[side]->dwSkipLines, skips[side], sizeof blocks[side]->dwSkipLines);
    lists[side]->Append(kStageLineDifference, blocks[side]);
  }
}

void RutalRules::BuildImageLists(CScanner* model, RutalState* line, RutalVariant variant,
                                 RutalColourState* colour) {
  const tagScanParameter& d = model->NewScanParameter;
  // The stages are appended one by one, so without clearing, those of the previous job would
  // remain in front.
  line->FrontStages.Clear();
  line->RearStages.Clear();
  // AlignDuplex sets the channel distance for duplex scans alone; in other scans it is 0 and there
  // is nothing to realign.
  if (colour != nullptr && d.ScanMode == 4 && d.ScanMethod == 4)
    AppendLineDifference(model, line, variant, colour);
  const uint32_t* frontCut = line->dwFrontCut;
  AppendCut(model, &line->FrontStages, &line->FrontCutImage, frontCut, frontCut[kRutalCutTop] != 0);
  AppendCut(model, &line->RearStages, &line->RearCutImage, line->dwRearCut, false);
  if (model->blScaling) {
    // The width left after cutting. The front amounts serve for both sides: the alignment may
    // place a cut on opposite edges, but left plus right is the same sum for front and rear, which
    // lets the lists share one scale block.
    uint32_t width = d.PixelNum - frontCut[kRutalCutLeft] - frontCut[kRutalCutRight];
    uint32_t lines = model->dwNewLineNum - frontCut[kRutalCutTop] - model->dwAddedLines;
    AppendScale(model, &line->FrontStages, &line->RearStages, width, lines, variant.colour);
  }
  // Comes last, so that scaling works on grey or colour values and not on 1-bit data.
  AppendConversions(model, &line->FrontStages, &line->RearStages);
}
