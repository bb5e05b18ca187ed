// The contact-image-sensor models' sensor settings, derivation and stage lists.
#include "ContactSensorRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BetixD2Rules.h"
#include "BuildProfile.h"
#include "IOThread.h"
#include "dbg.h"

namespace {

// Turns a host scan request into one a contact image sensor can serve, and lists the software
// stages that bring the sensor's data back to the host's window and format. Derive comes first: it
// gathers flags, widths and offsets from the inquiry data, the configuration file and the NVM
// copy, snaps resolution and mode, and widens the window to the full sensor. BuildImageLists then
// relies on those results in NewScanParameter and ContactSensorState to fill the front list and,
// where the model has one, the rear list. GetImageProcessVariable hands the finished lists out.
enum : uint32_t {
  kInqTuneDivisor = 89,
  kInqKatorPack = 94,
  kInqFullWidth300 = 98,
  kInqFullWidth600 = 100,
  kInqSensorFlags = 102,
  kInqSectionOrder = 103,
  kInqSectionCuts300 = 104,
  kInqSectionCuts600 = 112,
};

// Bits of ExtScanParam: the first makes vertical scaling go by rate instead of by length, the
// second picks the nearest scaler.
enum : uint16_t { kExtContinuous = 0x2000, kExtSpeed = 0x4000 };

// Pixels across all four sections, used when the inquiry word is 0. FillPack divides by 4, so 4096
// gives 1024 pixels per section and 8064 gives 2016.
const uint16_t kDefaultFullWidth300 = 4096;
const uint16_t kDefaultFullWidth600 = 8064;
const uint32_t kTunePortion = 2;
const int32_t kLeadingEdgeLimit = 1800;  // 1/600 inch
// Also in 1/600 inch, since SideShifts scales by xRes / 600; 600 is therefore one inch.
const int32_t kSideEdgeLimit = 600;
const uint8_t kDefaultSectionOrder[4] = {3, 0, 1, 2};
const uint8_t kDefaultSectionCuts300[8] = {0, 24, 0, 24, 0, 42, 0, 24};
const uint8_t kDefaultSectionCuts600[8] = {0, 48, 0, 48, 0, 84, 0, 48};

// Both ends are still allowed: with a limit of 600, -600 and 600 pass and 601 is out.
bool OutOf(int32_t value, int32_t limit) { return value < -limit || value > limit; }
bool IsScannerJpeg(uint8_t mode) { return mode >= 7 && mode <= 11; }
bool IsGrey8(const tagScanParameter& p) { return p.ScanMode == 2 && p.BitPerPixel == 8; }
bool IsColour24(const tagScanParameter& p) { return p.ScanMode == 4 && p.BitPerPixel == 24; }

// Ties a key to a pointer to member, so that one loop can set different flags of whichever state
// it is given.
struct ConfigKey {
  const char* key;
  uint8_t ContactSensorState::*flag;
};

const ConfigKey kDunusKeys[] = {
    {"DunusCISReverseFlatbed", &ContactSensorState::blCISReverseFlatbed},
    {"DunusCISReverseUADFUpward", &ContactSensorState::blCISReverseUADFUpward},
    {"DunusCISReverseUADFDownward", &ContactSensorState::blCISReverseUADFDownward},
    {"DunusCISReorderSection", &ContactSensorState::blCISReorderSection},
    {"DunusCISCutSection", &ContactSensorState::blCISCutSection},
};
const ConfigKey kRinixKeys[] = {
    {"RinixCISReverse", &ContactSensorState::blCISReverse},
    {"RinixCISReorderSection", &ContactSensorState::blCISReorderSection},
    {"RinixCISCutSection", &ContactSensorState::blCISCutSection},
};

}  // namespace

void ContactSensorRules::InitializeVariables(CScanner* model, ContactSensorState* state,
                                             ContactSensorKind kind) {
  model->bQualityMode = 1;
  model->dwTransferSize = 0x40000;
  model->blR2EOPStyle = 0;
  model->dwDuplexMode = 3;
  // Wipes offsets, shifts, widths and parameter blocks as well, so the default flags have to be
  // set after it.
  memset(state, 0, sizeof *state);
  state->blCISReorderSection = 1;
  state->blCISCutSection = 1;
  if (kind == kSensorRinix)
    state->blCISReverse = 1;
  else
    state->blCISReverseFlatbed = 1;
}

void ContactSensorRules::GetImageProcessVariable(CScanner* model, ContactSensorRear* rear, uint32_t index,
                                                 uint32_t* count, CImageProcess_InitializeParameter** list) {
  // Indexes 2 and 3 share the background list, and anything higher gives count 0 with a null list.
  // The rear pointer is used for index 1 only, so it must be valid there.
  CScannerStageList* chosen = index == 0   ? &model->ImageStages
                              : index == 1 ? &rear->RearStages
                              : index <= 3 ? &model->BackgroundStages
                                           : nullptr;
  *count = chosen ? chosen->dwCount : 0;
  *list = chosen ? chosen->Stages : nullptr;
}

// ---- Sensor settings ----

uint8_t ContactSensorRules::ParseFlag(const char* value) {
  // strtol leaves end at value when it finds no number, so "yes" gives 0. "0" gives 0 too, while
  // "1", "-1" and "2x" give 1.
  char* end = nullptr;
  long number = strtol(value, &end, 10);
  return end != value && number != 0 ? 1 : 0;
}

void ContactSensorRules::ReadInquiryFlags(ContactSensorState* state, ContactSensorKind kind) {
  uint8_t flags = CScanner::InquiryByte(kInqSensorFlags);
  // Bit 7 says whether the other bits count. With 0x83 reverse and reorder are 1 and cut is 0;
  // with 0x03 the bits are ignored and the defaults apply, so cut is 1.
  bool given = (flags & 0x80) != 0;
  auto bit = [flags, given](int n, uint8_t otherwise) -> uint8_t {
    return given ? static_cast<uint8_t>((flags >> n) & 1) : otherwise;
  };
  if (kind == kSensorRinix) {
    state->blCISReverse = bit(0, 1);
  } else {
    state->blCISReverseFlatbed = bit(0, 1);
    state->blCISReverseUADFUpward = bit(3, 0);
    state->blCISReverseUADFDownward = bit(4, 0);
  }
  state->blCISReorderSection = bit(1, 1);
  state->blCISCutSection = bit(2, 1);
}

// Each key of the configuration file overrides its flag; the file is read under the log's trust
// rule, and the last line of a key counts.
void ContactSensorRules::ReadConfigurationFlags(ContactSensorState* state, ContactSensorKind kind) {
  const ConfigKey* keys = kind == kSensorRinix ? kRinixKeys : kDunusKeys;
  size_t count = kind == kSensorRinix ? sizeof kRinixKeys / sizeof kRinixKeys[0]
                                      : sizeof kDunusKeys / sizeof kDunusKeys[0];
  const char* path = BuildProfile().configPath;
  // Runs in each derivation, so a save path set earlier is replaced here.
  snprintf(szSavePath, sizeof szSavePath, "%s", "/tmp/");
  char value[1024];
  // A key that is not found leaves its flag as the inquiry byte or the default set it.
  for (size_t i = 0; i < count; ++i)
    if (DbgReadConfigValue(path, keys[i].key, value, sizeof value)) state->*keys[i].flag = ParseFlag(value);
}

void ContactSensorRules::ReadSideOffsets(CScanner* model, ContactSensorState* state, ContactSensorKind kind) {
  NVMDATA& n = model->NvmData;
  // One value out of range clears the whole NVM copy: a rear side edge of 601 also zeroes the
  // flatbed and front offsets taken below.
  bool bad = OutOf(n.LeadingEdgeADFRearPage, kLeadingEdgeLimit) ||
             OutOf(n.LeadingEgdeADFFrontPage, kLeadingEdgeLimit) ||
             OutOf(n.SideEdgeADFRearPage, kSideEdgeLimit) || OutOf(n.SideEdgeADFFrontPage, kSideEdgeLimit);
  // The copy stays zero until the next SetNvmData.
  if (bad) memset(&n, 0, sizeof n);
  state->iFlatbedSideOffset = n.SideEdgeFletbed;
  state->iFrontSideOffset = n.SideEdgeADFFrontPage;
  if (kind != kSensorRinix) state->iRearSideOffset = n.SideEdgeADFRearPage;
}

// ---- Derivation ----

bool ContactSensorRules::SnapResolution(CScanner* model) {
  // The result tells Derive whether the line width has to be recomputed.
  tagScanParameter& d = model->NewScanParameter;
  model->blScaling = 0;
  bool recompute = false;
  // Only XRes is tested, and YRes then takes the same value. 200 becomes 300; 400 and 1200 become
  // 600.
  if (d.XRes < 300 || (d.XRes != 300 && d.XRes != 600)) {
    // The sensor reads 300 and 600 dpi only.
    d.XRes = d.YRes = d.XRes < 300 ? 300 : 600;
    model->blScaling = 1;
    recompute = true;
  }
  // Lineart and halftone are scanned as grey 8. ScanParameter keeps the host's mode, from which
  // the format conversion later works.
  if (d.ScanMode == 0 || d.ScanMode == 1) {
    d.ScanMode = 2;
    d.BitPerPixel = 8;
    d.HTPatternNo = 0;
    recompute = true;
  }
  return recompute;
}

// The pack stage serves grey 8 and colour 24 only, so the other depths of grey and colour and the
// YCC mode are scanned as one of them before the window is set; the conversion stages give the
// host its format.
void ContactSensorRules::SettleMode(CScanner* model) {
  // Has to follow SnapResolution, which may just have turned a binary mode into grey. Scanner JPEG
  // modes pass through unchanged.
  tagScanParameter& d = model->NewScanParameter;
  if (d.ScanMode == 2) {
    d.BitPerPixel = 8;
  } else if (d.ScanMode == 4) {
    d.BitPerPixel = 24;
  } else if (d.ScanMode == 6) {
    d.ScanMode = 4;
    d.BitPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
}

uint32_t ContactSensorRules::PackPixels(const CScanner* model) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  // A host resolution of 0 cannot be scaled from; the host's count is taken as it is.
  if (h.XRes == 0) return h.PixelNum;
  // Multiplies before dividing, to lose no precision: 1700 host pixels at 200 dpi scanned at 300
  // dpi give 300 * 1700 / 200 = 2550.
  return static_cast<uint32_t>(d.XRes) * h.PixelNum / h.XRes;
}

void ContactSensorRules::FullWidthWindow(CScanner* model, ContactSensorState* state) {
  tagScanParameter& d = model->NewScanParameter;
  // Other modes get no pack stage to cut the window out again, so their window must stay as
  // derived.
  if (!IsGrey8(d) && !IsColour24(d)) return;
  d.Left = 0;
  if (d.XRes == 300) {
    d.PixelNum = d.Width = state->wFullWidth300;
  } else {
    d.PixelNum = state->wFullWidth600;
    // Width counts in 1/300 inch while PixelNum counts scan pixels, so 8064 pixels at 600 dpi are
    // a Width of 4032. At 300 dpi the two are equal.
    d.Width = static_cast<uint16_t>(state->wFullWidth600 / 2);
  }
  // The pack stage cuts out exactly the host's window, so the surplus of the width recompute is
  // already gone; cutting it again would narrow every line below the host's count.
  model->dwCutLeft = model->dwCutRight = 0;
  // Can only switch scaling on; a scaling set by SnapResolution stays. A 200 dpi request with 2550
  // pack pixels against 1700 host pixels needs it.
  if (PackPixels(model) != model->ScanParameter.PixelNum) model->blScaling = 1;
}

void ContactSensorRules::SideShifts(CScanner* model, ContactSensorState* state, ContactSensorKind kind) {
  const tagScanParameter& d = model->NewScanParameter;
  int32_t xRes = d.XRes;
  switch (d.ScanMethod) {
    case 0:
      // Converts 1/600 inch to scan pixels, truncating toward zero: an offset of -30 at 300 dpi
      // gives -15.
      state->iFrontSideShift = xRes * state->iFlatbedSideOffset / 600;
      break;
    case 1:
    case 4:
    case 5:
      state->iFrontSideShift = xRes * state->iFrontSideOffset / 600;
      if (kind != kSensorRinix) state->iRearSideShift = xRes * state->iRearSideOffset / 600;
      break;
    // Other scan methods keep the shifts already in the state.
    default:
      break;
  }
  if (kind == kSensorRinix) return;
  int32_t tune = wTuneScanLength[kTunePortion];
  // Direction 0 makes the shift negative. WindowLeft subtracts it, so a negative shift moves the
  // window's left edge to the right.
  state->iTuneShift = wTuneScanDirection[kTunePortion] != 0 ? tune : -tune;
}

// The order matters. Flags and offsets are gathered first, then resolution and mode are settled,
// and only then can the window and the shifts be worked out, as both depend on the final XRes.
void ContactSensorRules::Derive(CScanner* model, ContactSensorState* state, ContactSensorKind kind) {
  model->BeginDerivation();
  uint16_t full300 = CScanner::InquiryWord(kInqFullWidth300);
  uint16_t full600 = CScanner::InquiryWord(kInqFullWidth600);
  // The inquiry may leave a width at 0; the default then keeps the window and the section size
  // from becoming empty.
  state->wFullWidth300 = full300 != 0 ? full300 : kDefaultFullWidth300;
  state->wFullWidth600 = full600 != 0 ? full600 : kDefaultFullWidth600;
  ReadInquiryFlags(state, kind);
  // Must follow ReadInquiryFlags, which rewrites each flag of this kind and would undo the file's
  // overrides.
  ReadConfigurationFlags(state, kind);
  BetixD2Rules::ResetBackgroundLines(model);
  ReadSideOffsets(model, state, kind);
  model->SimulateRearByDuplex();
  bool recompute = SnapResolution(model);
  SettleMode(model);
  uint32_t granule = CScanner::GetPixelBoundaryFWSide(&model->ScanParameter);
  // Must precede FullWidthWindow, which replaces the recomputed width in the pack modes and clears
  // its cuts.
  if (recompute) model->RecomputeWidth(granule, CScanner::kRoundDown, true);
  FullWidthWindow(model, state);
  SideShifts(model, state, kind);
  BetixD2Rules::FinishDerivation(model);
}

// ---- Stage lists ----

uint32_t ContactSensorRules::WindowLeft(int32_t sideShift, uint32_t xRes, uint32_t hostLeft,
                                        int32_t tuneShift, uint32_t tuneDivisor) {
  // 64-bit, so that no host value can overflow; quotients truncate toward zero.
  int64_t left = sideShift + static_cast<int64_t>(xRes) * hostLeft / 300;
  // The tune shift is first brought to 1/300 inch, then to scan pixels. With side shift 10, 600
  // dpi and host left 150, left is 10 + 300 = 310; a tune shift of 2 with divisor 100 gives 6,
  // then 12, leaving 298. A divisor of 0 skips the correction.
  if (tuneDivisor != 0) left -= static_cast<int64_t>(xRes) * (int64_t{tuneShift} * 300 / tuneDivisor) / 300;
  // A shift past the sensor's edge stops at pixel 0, as the result is unsigned.
  if (left < 0) return 0;
  return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

// Picks the flag that decides whether the pack stage reverses the line. Rinix and Dunus do not
// mirror the rear. For the remaining kind, method 4 uses the upward flag for the front and the
// downward flag for the rear, while method 5 uses the downward flag for the front and leaves the
// rear unmirrored.
uint8_t ContactSensorRules::Mirror(const ContactSensorState& state, ContactSensorKind kind,
                                   uint8_t scanMethod, bool rear) {
  if (kind == kSensorRinix) return rear ? 0 : state.blCISReverse;
  if (kind == kSensorDunus)
    return rear ? 0 : scanMethod == 1 ? state.blCISReverseUADFUpward : state.blCISReverseFlatbed;
  if (rear) return scanMethod == 4 ? state.blCISReverseUADFDownward : 0;
  switch (scanMethod) {
    case 0:
      return state.blCISReverseFlatbed;
    case 1:
    case 4:
      return state.blCISReverseUADFUpward;
    case 5:
      return state.blCISReverseUADFDownward;
    default:
      return 0;
  }
}

void ContactSensorRules::FillPack(CScanner* model, ContactSensorState* state, ContactSensorKind kind,
                                  CImageProcess_Parameter_RinixRgbCisPack* pack, bool rear) {
  const tagScanParameter& d = model->NewScanParameter;
  memset(pack, 0, sizeof *pack);
  pack->dwPixelsPerSection = (d.XRes == 300 ? state->wFullWidth300 : state->wFullWidth600) / 4;
  // Callers come here only with grey 8 or colour 24, so this is 1 or 3.
  pack->dwBytesPerPixel = d.BitPerPixel / 8;
  // For Rinix the divisor 0 makes WindowLeft leave out the tune shift, which SideShifts does not
  // set for that kind.
  uint32_t divisor = kind == kSensorRinix ? 0 : CScanner::InquiryWord(kInqTuneDivisor);
  int32_t shift = rear ? state->iRearSideShift : state->iFrontSideShift;
  pack->dwLeft = WindowLeft(shift, d.XRes, model->ScanParameter.Left, state->iTuneShift, divisor);
  pack->dwPixels = PackPixels(model);
  pack->blReverse = Mirror(*state, kind, d.ScanMethod, rear);
  // The stage takes the opposite sense of the setting. The subtraction needs flags of exactly 0 or
  // 1, which ParseFlag and the inquiry bits guarantee.
  pack->blNotReorderSection = static_cast<uint8_t>(1 - state->blCISReorderSection);
  pack->blNotCutUnUsedPixels = static_cast<uint8_t>(1 - state->blCISCutSection);
  uint8_t cuts[8];
  if (CScanner::InquiryByte(kInqSensorFlags) & 0x80) {
    uint8_t order = CScanner::InquiryByte(kInqSectionOrder);
    // Two bits per entry, highest pair first: 0xC6 is 11 00 01 10 and gives 3, 0, 1, 2.
    for (int k = 0; k < 4; ++k) pack->bSectionOrder[k] = static_cast<uint8_t>((order >> (6 - 2 * k)) & 3);
    uint32_t first = d.XRes == 300 ? kInqSectionCuts300 : kInqSectionCuts600;
    for (uint32_t i = 0; i < 8; ++i) cuts[i] = CScanner::InquiryByte(first + i);
  } else {
    memcpy(pack->bSectionOrder, kDefaultSectionOrder, sizeof pack->bSectionOrder);
    memcpy(cuts, d.XRes == 300 ? kDefaultSectionCuts300 : kDefaultSectionCuts600, sizeof cuts);
  }
  // Writes eight bytes starting at bCutSection0Left, so the cut fields must stay adjacent and in
  // the order of the tables.
  memcpy(&pack->bCutSection0Left, cuts, sizeof cuts);
}

void ContactSensorRules::AppendCutAndScale(CScanner* model, CScannerStageList* list, uint32_t width) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  // In the pack modes the side cuts are 0 by now, so only a top cut can bring this stage in.
  if (model->dwCutLeft != 0 || model->dwCutRight != 0 || model->dwCutTop != 0) {
    CImageProcess_Parameter_CutImage& b = model->ImageBlocks.CutImage;
    memset(&b, 0, sizeof b);
    b.blColor = d.ScanMode == 4;
    // At one bit per pixel the horizontal values become bytes: 2400 pixels are 300. The top cut
    // counts lines and is not divided.
    uint32_t divisor = d.BitPerPixel == 1 ? 8 : 1;
    b.dwPixel = width / divisor;
    b.dwCutLeft = model->dwCutLeft / divisor;
    b.dwCutRight = model->dwCutRight / divisor;
    b.dwCutTop = model->dwCutTop;
    list->Append(kStageCutImage, &b);
  }
  if (!model->blScaling) return;
  CImageProcess_Parameter_Scale b;
  memset(&b, 0, sizeof b);
  // The scaler runs after the cut, so its source width is what the cut leaves.
  b.dwSrcWidth = width - model->dwCutLeft - model->dwCutRight;
  b.dwDestWidth = h.PixelNum;
  b.blLineart = d.ScanMode == 0 || d.ScanMode == 1;
  b.blColor = d.ScanMode == 4;
  // Both words at 0xFFFF mean that the host gave no length. Lines are then scaled by the ratio of
  // the resolutions, for example 200/300, instead of to a fixed count.
  if ((h.HiWordLineNum == 0xFFFF && h.LineNum == 0xFFFF) || (d.ExtScanParam & kExtContinuous)) {
    b.blYByRate = 1;
    b.dwYRateFraction[0] = h.YRes;
    b.dwYRateFraction[1] = d.YRes;
  } else {
    // Lines added by the derivation are not part of the host's image and must not enter the ratio.
    b.dwSrcLength = model->dwNewLineNum - model->dwAddedLines;
    b.dwDestLength = static_cast<uint32_t>(h.HiWordLineNum) << 16 | h.LineNum;
  }
  // Speed, quality mode 0 or lineart each suffice to choose the nearest scaler; the bilinear one
  // serves the rest.
  bool nearest = (d.ExtScanParam & kExtSpeed) || model->bQualityMode == 0 || b.blLineart;
  CImageProcess_Parameter_Scale& block =
      nearest ? model->ImageBlocks.NearestScale : model->ImageBlocks.BiLinearScale;
  // The local block is copied into the model because the list is used after this function returns.
  block = b;
  list->Append(nearest ? kStageNearestScale : kStageBiLinearScale, &block);
}

// The depth the scan was settled from: grey 16 from grey 8, colour 48 from colour 24.
void ContactSensorRules::AppendDepthConversion(CScanner* model, ContactSensorState* state,
                                               CScannerStageList* list) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  if (IsGrey8(d) && h.ScanMode == 2 && h.BitPerPixel == 16) {
    // This stage comes after scaling, so the line already has the host's pixel count.
    state->G8ToG16.dwPixel = h.PixelNum;
    list->Append(kStageG8ToG16, &state->G8ToG16);
  } else if (IsColour24(d) && h.ScanMode == 4 && h.BitPerPixel == 48) {
    model->ImageBlocks.C24ToC48.dwPixel = h.PixelNum;
    list->Append(kStageC24ToC48, &model->ImageBlocks.C24ToC48);
  }
}

void ContactSensorRules::BuildImageLists(CScanner* model, ContactSensorState* state, ContactSensorKind kind,
                                         ContactSensorRear* rear) {
  const tagScanParameter& d = model->NewScanParameter;
  const tagScanParameter& h = model->ScanParameter;
  CScannerStageList& front = model->ImageStages;
  // Both lists are emptied before the JPEG test, so a JPEG scan ends with empty lists and not with
  // the stages of the scan before.
  front.Clear();
  if (rear != nullptr) rear->RearStages.Clear();
  // Device JPEG: the data is compressed, so no stage may work on its pixels.
  if (IsScannerJpeg(d.ScanMode)) return;
  if ((CScanner::InquiryByte(kInqKatorPack) & 0x40) && IsColour24(d)) {
    // Runs ahead of the pack stage and therefore on the full sensor line, not on the host's
    // window.
    model->ImageBlocks.KatorColorPack.dwPixel = d.PixelNum;
    front.Append(kStageKatorColorPack, &model->ImageBlocks.KatorColorPack);
  }
  model->AppendSoftwareGamma();
  uint32_t width = d.PixelNum;
  bool pack = IsGrey8(d) || IsColour24(d);
  if (pack) {
    FillPack(model, state, kind, &state->Pack, false);
    front.Append(kStageRinixRgbCisPack, &state->Pack);
    // The pack stage cuts the full line down to the host's window, so the later stages must count
    // from its output width.
    width = state->Pack.dwPixels;
  }
  AppendCutAndScale(model, &front, width);
  model->AppendFormatConversions(&front, &model->ImageBlocks, h.ScanMode, h.BitPerPixel, d.ScanMode,
                                 d.BitPerPixel);
  AppendDepthConversion(model, state, &front);
  // Models without a rear list of their own pass null and are finished here.
  if (rear == nullptr) return;
  // The rear list holds the same stages; only its pack has a block of its own.
  if (pack) FillPack(model, state, kind, &rear->RearPack, true);
  for (uint32_t i = 0; i < front.dwCount; ++i) {
    const CImageProcess_InitializeParameter& stage = front.Stages[i];
    // Only the pack is swapped, since left edge and mirroring differ between the sides. The other
    // stages receive the front's parameter pointer, so a change to the setup of a front stage
    // applies to the rear as well.
    void* block = stage.dwStageID == kStageRinixRgbCisPack ? &rear->RearPack : stage.pParameter;
    rear->RearStages.Append(stage.dwStageID, block);
  }
}
