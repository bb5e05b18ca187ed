// The ability exports and the conversions of an INQUIRY reply into the short and the extended
// ability record, with the accessory rule, the flag words and the model rules.
#include "zelkapi_ability.h"

#include <strings.h>

#include <cstring>

#include "CScanner.h"
#include "ZelkExport.h"
#include "zelkapi.h"

namespace {

enum : uint8_t { kFormalNameSize = 16, kTextFieldSize = 8 };

bool Feature(Device_Features feature) { return pScanner && pScanner->GetFeature(feature); }

uint16_t Be16(const uint8_t* q, int at) { return static_cast<uint16_t>(q[at] << 8 | q[at + 1]); }

// The colour-transfer models: features 7 and 1 to 4.
bool YccModel() { return Feature(7) || Feature(1) || Feature(2) || Feature(3) || Feature(4); }

// How a flag of a flag word depends on one INQUIRY byte.
enum FlagTest : uint8_t { kAlways, kAnySet, kClear, kAllSet };
struct FlagRule {
  uint32_t flag;
  FlagTest test;
  uint8_t byte;
  uint8_t mask;
};

template <size_t N>
uint32_t FlagWord(const uint8_t* q, const FlagRule (&rules)[N]) {
  uint32_t word = 0;
  for (const FlagRule& r : rules) {
    const uint8_t bits = q[r.byte] & r.mask;
    const bool on = r.test == kAlways || (r.test == kAnySet && bits) || (r.test == kClear && !bits) ||
                    (r.test == kAllSet && bits == r.mask);
    if (on) word |= r.flag;
  }
  return word;
}

// The flag words of the extended record; a flag listed twice is set when either rule holds.
const FlagRule kFlags68[] = {
    {0x5, kClear, 39, 0x80},        {0x100000, kClear, 39, 0x40},    {0x10000000, kAnySet, 50, 0x80},
    {0x800000, kAnySet, 50, 0x40},  {0x4C0000, kClear, 50, 0x08},    {0x3000000, kAlways, 0, 0},
    {0x4000000, kAnySet, 50, 0x01}, {0x2, kAnySet, 51, 0x80},        {0x200, kAnySet, 51, 0x40},
    {0x100, kAnySet, 51, 0x20},     {0x20000000, kAnySet, 51, 0x10}, {0x9, kAnySet, 51, 0x08},
    {0x10, kAnySet, 52, 0x80},      {0x10, kAnySet, 93, 0x20},       {0x80, kAnySet, 52, 0x40},
    {0x1000, kAnySet, 52, 0x10},    {0x2000, kAnySet, 52, 0x08},     {0x4000, kAnySet, 52, 0x02},
    {0x8000, kAlways, 0, 0},        {0x210000, kAlways, 0, 0},
};
const FlagRule kFlags72[] = {
    {0x82418BF7, kAlways, 0, 0},     {0x1000000, kClear, 39, 0x80}, {0x300000, kAnySet, 50, 0x80},
    {0x78000000, kAnySet, 50, 0x40}, {0x2000, kAnySet, 50, 0x10},   {0x8, kAnySet, 62, 0x64},
};
const FlagRule kFlags114[] = {
    {0x2, kAnySet, 39, 0x10},         {0x2, kAnySet, 50, 0x10},         {0x200, kAnySet, 39, 0x03},
    {0x800, kAnySet, 51, 0x02},       {0x8, kAnySet, 51, 0x01},         {0x20, kAnySet, 93, 0x88},
    {0x80, kAnySet, 52, 0x01},        {0x40000000, kAllSet, 156, 0x0C}, {0x100, kAnySet, 93, 0x04},
    {0x1000, kAnySet, 93, 0x01},      {0x10, kAnySet, 94, 0x40},        {0x2000, kAnySet, 94, 0x20},
    {0x4000, kAnySet, 94, 0x10},      {0x8000, kAnySet, 94, 0x08},      {0x20000, kAnySet, 95, 0x20},
    {0x40000, kAnySet, 95, 0x04},     {0x80000, kAlways, 0, 0},         {0x1000000, kAnySet, 128, 0x80},
    {0x800000, kAnySet, 128, 0x40},   {0x2000000, kAnySet, 128, 0x20},  {0x400000, kAnySet, 128, 0x10},
    {0x4000000, kAnySet, 128, 0x01},  {0x8000000, kAnySet, 133, 0x80},  {0x10000000, kAnySet, 133, 0x40},
    {0x20000000, kAnySet, 133, 0x20}, {0x100000, kAnySet, 149, 0x40},   {0x200000, kAnySet, 149, 0x20},
    {0x80000000, kAnySet, 157, 0x01},
};
const FlagRule kFlags118[] = {
    {0x1000, kAnySet, 51, 0x02}, {0x1, kAnySet, 52, 0x10}, {0x80000000, kAnySet, 52, 0x02},
    {0x4, kAnySet, 52, 0x01},    {0x8, kAnySet, 93, 0x80}, {0x30, kAllSet, 156, 0x0C},
    {0x80, kAnySet, 94, 0x04},   {0x80000, kAlways, 0, 0}, {0x10000, kAnySet, 157, 0x08},
    {0x100, kAnySet, 94, 0x02},  {0x800, kAlways, 0, 0},   {0x4000, kAnySet, 95, 0x40},
};
const FlagRule kFlags133[] = {
    {0x1, kAnySet, 133, 0x04},      {0x2, kAnySet, 133, 0x02},      {0x8, kAnySet, 133, 0x01},
    {0x10, kAnySet, 149, 0x80},     {0x40, kAnySet, 149, 0x10},     {0x80, kAnySet, 149, 0x08},
    {0x200, kAnySet, 149, 0x04},    {0x400, kAnySet, 149, 0x02},    {0x800, kAnySet, 149, 0x01},
    {0x4, kAnySet, 148, 0x80},      {0x20000, kAnySet, 159, 0x80},  {0x40000, kClear, 159, 0x40},
    {0x100000, kAnySet, 159, 0x10}, {0x200000, kAnySet, 159, 0x04}, {0x400000, kAnySet, 159, 0x02},
    {0x800000, kAnySet, 159, 0x01}, {0x8000000, kClear, 160, 0x10}, {0x20, kAnySet, 164, 0x40},
};

// The flags of the short record's byte 20 and the extended record's word 98.
uint8_t DeviceFlags(const uint8_t* q) {
  uint8_t flags = 0x80;
  const uint8_t deviceClass = q[36] & 0x70;
  if (deviceClass == 0x10) flags |= 0x40;
  if (deviceClass == 0x20 || deviceClass == 0x50) flags |= 0x20;
  if (YccModel() || (q[128] & 0x40)) flags |= 0x10;
  return flags;
}

// The scan sources and the two values of INQUIRY bytes 85 and 87, which the accessory rule may
// replace, and what it does to the flags of the extended record.
struct SourceValues {
  uint8_t sources;
  uint16_t value85;
  uint16_t value87;
  bool clearedSecondSource;  // no accessory: flags 0x8 of word 72 and 0x400 of word 68 cleared
  bool tookSecondSource;     // the sources fell back to byte 62: flag 0x8 of word 72 set
};

// With feature 46 and INQUIRY byte 93 bit 7: an absent accessory leaves only the sources 0x80
// (byte 62 bit 0x80 or 0x20) and 0x08; when that leaves none and byte 62 has a bit of
// `fallbackMask`, byte 62 and the two values stand again.
SourceValues AccessorySources(const uint8_t* q, uint8_t fallbackMask) {
  SourceValues v{q[62], Be16(q, 85), Be16(q, 87), false, false};
  if (!Feature(46) || !(q[93] & 0x80)) return v;
  if (!(bAccessoriyState[0] & 0x01)) {
    v.sources = static_cast<uint8_t>(((q[62] & 0xA0) ? 0x80 : 0) | (q[62] & 0x08));
    v.value85 = v.value87 = 0;
    v.clearedSecondSource = true;
  }
  if (v.sources == 0 && (q[62] & fallbackMask)) {
    v.sources = q[62];
    v.value85 = Be16(q, 85);
    v.value87 = Be16(q, 87);
    v.tookSecondSource = true;
  }
  return v;
}

bool BytesFF87(const uint8_t* q) { return q[87] == 0xFF && q[88] == 0xFF; }

// Copies `length` bytes of a blank-padded text and removes the trailing blanks.
void CopyTrimmed(char* out, const uint8_t* text, size_t length) {
  memcpy(out, text, length);
  while (length > 0 && (out[length - 1] == ' ' || out[length - 1] == '\0')) out[--length] = '\0';
}

uint8_t Value137(uint8_t b) {
  uint8_t v = 0;
  if (b & 0x80) v = static_cast<uint8_t>(v + ((b >> 4) & 7) * 8 + 8);
  if (b & 0x08) v = static_cast<uint8_t>(v + (b & 7) + 1);
  return v;
}

uint8_t Value138(uint8_t b) {
  uint8_t v = 0;
  if ((b & 0x80) && ((b >> 4) & 7) <= 1) v = static_cast<uint8_t>(v + (((b >> 4) & 7) ? 0x20 : 0x10));
  if ((b & 0x08) && (b & 7) <= 1) v = static_cast<uint8_t>(v + ((b & 7) ? 2 : 1));
  return v;
}

uint32_t Flags114(const uint8_t* q) {
  uint32_t word = FlagWord(q, kFlags114);
  if (Feature(14)) word |= 0x40000;
  if (Feature(12)) word |= 0x1000000;
  if (YccModel()) word |= 0x800000;
  if (Feature(49) && (q[96] & 0x01)) word |= 0x100000;
  if (Feature(49) && (q[96] & 0x02)) word |= 0x200000;
  return word;
}

uint32_t Flags133(const uint8_t* q) {
  uint32_t word = FlagWord(q, kFlags133);
  if (bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x10)) word |= 0x200;
  if (bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x20)) word |= 0x800;
  return word;
}

const uint8_t kFivePatterns[8] = {1, 2, 3, 4, 5, 0, 0, 0};

// Features 29, 31, 39, 57 and 58 and INQUIRY byte 91: pixel boundaries and halftone patterns.
void ApplyModelRules(const uint8_t* q, SCANNERABILITYEX* a) {
  if (Feature(29)) {
    const uint8_t boundaries[6] = {8, 1, 1, 8, 8, 2};
    memcpy(a->bPixelBoundary, boundaries, sizeof boundaries);
  }
  if (Feature(31)) {
    a->bPixelBoundary[3] = 8;
    a->bPixelBoundary[4] = 8;
    memcpy(a->bHalftonePatterns, kFivePatterns, sizeof kFivePatterns);
    a->bHalftoneCount = 5;
    a->bHalftoneSpecial = 1;
    return;
  }
  if (Feature(39)) a->bPixelBoundary[4] = 8;
  if (Feature(57)) {
    memset(a->bHalftonePatterns, 0, sizeof a->bHalftonePatterns);
    a->bHalftoneCount = 0;
    a->bHalftoneSpecial = 1;
  } else if (Feature(58)) {
    memcpy(a->bHalftonePatterns, kFivePatterns, sizeof kFivePatterns);
    a->bHalftoneCount = 5;
    a->bHalftoneSpecial = 0;
  } else if (Feature(39)) {
    a->bHalftoneSpecial = 1;
  } else if (q[91] == 7 || q[91] == 8) {
    a->bHalftoneSpecial = 0;
  }
}

void FillExtendedTexts(const uint8_t* q, SCANNERABILITYEX* a) {
  CopyTrimmed(a->szVendor, q + 8, 7);
  CopyTrimmed(a->szProduct, q + 16, 16);
  memcpy(a->szRevision, q + 32, sizeof a->szRevision);
  memcpy(a->bHalftonePatterns, q + 65, sizeof a->bHalftonePatterns);
}

void FillExtendedValues(const uint8_t* q, SCANNERABILITYEX* a, const SourceValues& s) {
  a->wAreaValues[0] = Be16(q, 81);
  a->wAreaValues[1] = Be16(q, 83);
  a->wAreaValues[2] = s.value85;
  a->wAreaValues[3] = s.value87;
  a->wValue89 = Be16(q, 89);
  const bool listed = q[39] & 0x20;
  for (int i = 0; i < 4; ++i)
    a->wResolutions[i] = listed ? Be16(q, 40 + 2 * i) : static_cast<uint16_t>(q[38] * 100);
  a->wFlags98 = DeviceFlags(q);
  a->wSources =
      static_cast<uint16_t>(s.sources | ((q[155] & 0x02) ? 0x100 : 0) | ((q[155] & 0x01) ? 0x200 : 0));
  a->bColorFlags = q[60];
  a->bBitDepths = q[61];
  a->bHalftoneCount = q[63];
  a->bHalftoneSpecial = q[64];
  const uint8_t boundaries[6] = {q[57], q[55], q[54], q[58], q[59], q[56]};
  memcpy(a->bPixelBoundary, boundaries, sizeof boundaries);
  a->wValue77 = Be16(q, 77);
  a->wValue79 = Be16(q, 79);
  a->wValue75 = Be16(q, 75);
  a->bExtAbility92 = q[92];
  const uint8_t compression = Feature(66) ? (q[129] & 0xF0) : q[129];
  a->bCompression = static_cast<uint8_t>(compression | ((YccModel() || (q[128] & 0x40)) ? 0x80 : 0));
  a->bUltraSonicSensorCount = bUltraSonicSensorCount;
  a->bValue137 = Value137(q[153]);
  a->bValue138 = Value138(q[154]);
}

void FillExtendedFlags(const uint8_t* q, SCANNERABILITYEX* a, const SourceValues& s) {
  uint32_t flags68 = FlagWord(q, kFlags68) | (BytesFF87(q) ? 0x400 : 0);
  uint32_t flags72 = FlagWord(q, kFlags72);
  if (s.clearedSecondSource) {
    flags72 &= ~0x8u;
    flags68 &= ~0x400u;
  }
  if (s.tookSecondSource) {
    flags72 |= 0x8;
    if (BytesFF87(q)) flags68 |= 0x400;
  }
  a->dwFlags68 = flags68;
  a->dwFlags72 = flags72;
  a->dwFlags114 = Flags114(q);
  a->dwFlags118 = FlagWord(q, kFlags118);
  a->dwFlags133 = Flags133(q);
}

// The formal name of the NVM image, when the model reads the NVM and the name is not empty.
size_t FormalNameLength() {
  if (Feature(40)) return 0;
  return strnlen(NvmScanner.FormalName, kFormalNameSize);
}

// Steps 1 to 4 of both ability exports: the INQUIRY reply of the unit (the one read at
// initialisation for unit 0, a fresh INQUIRY otherwise) into `inquiry`.
bool UnitInquiry(uint8_t unit, ZELK_InquiryData* inquiry) {
  memset(inquiry, 0, sizeof *inquiry);
  if (!pIo->IoLockStart()) {
    CopyBusStatus(pIo);
    return false;
  }
  bool ok = true;
  if (unit == 0)
    memcpy(inquiry, &InquiryData, sizeof *inquiry);
  else if (!pIo->Inquiry(reinterpret_cast<uint8_t*>(inquiry), sizeof *inquiry, unit)) {
    CopyBusStatus(pIo);
    ok = false;
  }
  pIo->IoLockEnd();
  return ok;
}

// The link and bus texts: "USB" for a USB link of a model with feature 36, else up to 8
// characters of each text.
void FillBusTexts(SCANNERABILITYEX* a) {
  memset(a->szLinkText, 0, sizeof a->szLinkText);
  memset(a->szBusText, 0, sizeof a->szBusText);
  if (strncasecmp(pIo->szLinkText, "usb", 3) == 0 && Feature(36)) {
    memcpy(a->szLinkText, "USB", 4);
    memcpy(a->szBusText, "USB", 4);
    return;
  }
  memcpy(a->szLinkText, pIo->szLinkText, strnlen(pIo->szLinkText, kTextFieldSize));
  memcpy(a->szBusText, pIo->szBusText, strnlen(pIo->szBusText, kTextFieldSize));
}

int LogicalAbility(tagScannerAbility* ability, uint32_t unit) {
  if (!ability) {
    SetErrorStatusLong(kLongBadParameter);
    return 0;
  }
  memset(ability, 0, sizeof *ability);
  ZELK_InquiryData inquiry;
  if (!UnitInquiry(static_cast<uint8_t>(unit), &inquiry)) return 0;
  InquiryToScannerAbility(&inquiry, ability);
  const size_t name = FormalNameLength();
  if (name) {
    memset(ability->szProduct, 0, sizeof ability->szProduct);
    memcpy(ability->szProduct, NvmScanner.FormalName,
           name < sizeof ability->szProduct ? name : sizeof ability->szProduct);
  }
  return 1;
}

// The formal name fills at most its own 16 bytes of the 20-byte product field.
int LogicalAbilityEx(SCANNERABILITYEX* ability, uint32_t unit) {
  if (!ability) {
    SetErrorStatusLong(kLongBadParameter);
    return 0;
  }
  memset(ability, 0, sizeof *ability);
  ZELK_InquiryData inquiry;
  if (!UnitInquiry(static_cast<uint8_t>(unit), &inquiry)) return 0;
  InquiryToScannerAbilityEx(&inquiry, ability);
  const size_t name = FormalNameLength();
  if (name) {
    memset(ability->szProduct, 0, sizeof ability->szProduct);
    memcpy(ability->szProduct, NvmScanner.FormalName, name);
  }
  FillBusTexts(ability);
  return 1;
}

}  // namespace

void InquiryToScannerAbility(const ZELK_InquiryData* inquiry, tagScannerAbility* a) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(inquiry);
  memset(a, 0, sizeof *a);
  memcpy(a->szProduct, q + 16, 7);
  memcpy(a->szRevision, q + 32, 3);
  a->wValue89 = Be16(q, 89);
  const bool listed = q[39] & 0x20;
  a->wXResolution = listed ? Be16(q, 44) : static_cast<uint16_t>(q[38] * 100);
  a->wYResolution = listed ? Be16(q, 46) : static_cast<uint16_t>(q[38] * 100);
  a->bColorType = (q[60] & 0x40) ? 0x89 : 0x88;
  a->bOne = 1;
  a->bFlags = DeviceFlags(q);
  const SourceValues s = AccessorySources(q, 0x40);
  a->bSources = s.sources;
  a->wAreaValues[0] = Be16(q, 81);
  a->wAreaValues[1] = Be16(q, 83);
  a->wAreaValues[2] = s.value85;
  a->wAreaValues[3] = s.value87;
  a->bHalftoneCount = q[63];
  a->bNoFlag50Bit3[0] = a->bNoFlag50Bit3[1] = (q[50] & 0x08) ? 0 : 1;
  a->wExtValues[0] = Be16(q, 77);
  a->wExtValues[1] = Be16(q, 79);
}

void InquiryToScannerAbilityEx(const ZELK_InquiryData* inquiry, SCANNERABILITYEX* a) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(inquiry);
  memset(a, 0, sizeof *a);
  const SourceValues s = AccessorySources(q, 0x60);
  FillExtendedTexts(q, a);
  FillExtendedValues(q, a, s);
  FillExtendedFlags(q, a, s);
  ApplyModelRules(q, a);
}

ZELK_EXPORT int GetLogicalScannerAbility(tagScannerAbility* ability, uint32_t unit) {
  DbgPrintf(1, "=> GetLogicalScannerAbility");
  int ret = RunDeviceExport("GetLogicalScannerAbility", [&] { return LogicalAbility(ability, unit); });
  DbgPrintf(1, "<= GetLogicalScannerAbility ret=%d", ret);
  return ret;
}

ZELK_EXPORT int GetScannerAbility(tagScannerAbility* ability) { return GetLogicalScannerAbility(ability, 0); }

ZELK_EXPORT int GetLogicalScannerAbilityEx(SCANNERABILITYEX* ability, uint32_t unit) {
  DbgPrintf(1, "=> GetLogicalScannerAbilityEx");
  int ret = RunDeviceExport("GetLogicalScannerAbilityEx", [&] { return LogicalAbilityEx(ability, unit); });
  DbgPrintf(1, "<= GetLogicalScannerAbilityEx ret=%d", ret);
  return ret;
}

ZELK_EXPORT int GetScannerAbilityEx(SCANNERABILITYEX* ability) {
  return GetLogicalScannerAbilityEx(ability, 0);
}
