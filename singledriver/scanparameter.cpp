// The single-model driver's scan parameter and abilities: SetScanParameter with its device copy,
// window and calibration READs, and the two ability exports with their INQUIRY conversions.
#include "scanparameter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ZelkClock.h"
#include "ZelkDrvByteOrder.h"
#include "apiprocess.h"
#include "conversions.h"
#include "debug.h"
#include "usbio.h"
#include "usbio_linux.h"

namespace {

enum : uint8_t { kTypeCalibrationFormat = 0x60, kTypeCalibrationData = 0x62, kTypeNvmRecord = 0x69 };
enum : int32_t { kInternalLogLevel = 3 };
enum : uint32_t {
  kNvmRecordSize = 128,
  kOverScanFirst = 136,  // the two over-scan widths of the INQUIRY reply (big-endian)
  kOverScanSecond = 140,
  kMaxWidthAt = 81,
  kExtendedFilled = sizeof(SCANNERABILITYEX),  // the classic record; the fields end at byte 139
};

// Host modes and the windows' image compositions.
enum : uint8_t { kModeLineart = 0, kModeHalftone = 1, kModeGrey = 2, kModeColour = 4, kModeColourAlt = 6 };

// ---- The device copy ----

// The mode table: the scanner scans every bi-level and grey request as 24-bit colour, and
// ReadScan converts. Every flag is set afresh, so that no conversion of an earlier request stays.
void MapMode(tagScanParameter* copy) {
  const bool bilevel = copy->BitPerPixel == 1;
  const bool filter = copy->ColorFilter != 0;
  bitBW = bitHafltone = bitTrueGray = bitOneChanelGray = 0;
  if (copy->ScanMode == kModeLineart && bilevel) {
    if (!filter) copy->ColorFilter = 1;
    bitBW = 1;
    bitOneChanelGray = 1;
  } else if (copy->ScanMode == kModeHalftone && bilevel) {
    bitHafltone = 1;
    (filter ? bitOneChanelGray : bitTrueGray) = 1;
  } else if (copy->ScanMode == kModeGrey) {
    (filter ? bitOneChanelGray : bitTrueGray) = 1;
  } else {
    return;  // colour and other requests go to the scanner unchanged
  }
  copy->ScanMode = kModeColour;
  copy->BitPerPixel = 24;
}

// The two over-scan widths count only once GeneralOperation has run on a scanner that has them;
// otherwise they are cleared in the reply, for every later reader too.
void TakeOverScanWidths() {
  if (OverScanFlag && wiaflag) return;
  memset(MyInquiryData + kOverScanFirst, 0, 2);
  memset(MyInquiryData + kOverScanSecond, 0, 2);
}

// ---- The window ----

uint8_t ImageComposition(uint8_t scanMode) {
  switch (scanMode) {
    case kModeLineart:
      return 0;
    case kModeHalftone:
      return 1;
    case kModeGrey:
      return 2;
    case kModeColour:
    case kModeColourAlt:
      return 5;
    default:
      return 0;
  }
}

uint8_t WindowBits(uint8_t bitPerPixel) {
  switch (bitPerPixel) {
    case 12:
    case 24:
      return 8;
    case 16:
    case 48:
      return 16;
    default:
      return bitPerPixel;
  }
}

// Byte 42 of the descriptor: by mode, and for grey by the colour filter.
uint8_t WindowMode(uint8_t scanMode, uint8_t colorFilter) {
  static const uint8_t kGreyByFilter[] = {0x70, 0x48, 0x50, 0x58};
  switch (scanMode) {
    case kModeLineart:
      return 0x70;
    case kModeGrey:
      return colorFilter < sizeof kGreyByFilter ? kGreyByFilter[colorFilter] : 0x40;
    case kModeColour:
      return 0x60;
    default:
      return 0x40;
  }
}

// An area value of the window: x 4, or halved when the host's ExtScanParam has bit 6.
uint32_t WindowArea(uint16_t value, uint16_t extScanParam) {
  return (extScanParam & 0x40) ? uint32_t{value} >> 1 : uint32_t{value} * 4;
}

// ---- The calibration READs ----

// The data of the type 0x62 READ of this setting goes to its debug file from level 7 on.
void DumpCalibration(const uint8_t* data, uint32_t length, uint16_t deviceResolution) {
  struct tm now {};
  GetZelkLocalTime(&now);
  char name[64];
  snprintf(name, sizeof name,
           deviceResolution == 300 ? "2580_96_1_%d%d%d_Rawdata.raw" : "2580_192_1_%d%d%d_Rawdata.raw",
           now.tm_hour, now.tm_min, now.tm_sec);
  ImageOutput(name, data, length);
}

// SET WINDOW with the device copy, then READ 0x60 and READ 0x62 (whose data is only dumped). All
// three are sent; any that failed gives 2004, unless the scanner's sense explained a failure,
// whose code stays. Without a buffer for READ 0x62: 152, and no READ.
int SendWindowAndCalibration() {
  SenseFailures failures;
  uint8_t window[kWindowDataSize];
  BuildWindowData(window, gSaveScanParameter);
  int ok = failures.Note(SetWindow(window, sizeof window));
  uint8_t format[kCalibrationFormatSize];
  ok &= failures.Note(Read(format, sizeof format, kTypeCalibrationFormat, kQualifierDefault));
  const uint16_t resolution = DeviceResolution(gSaveScanParameter.XRes);
  const uint32_t length = resolution == 300 ? kCalibrationDataSize300 : kCalibrationDataSize600;
  uint8_t* data = static_cast<uint8_t*>(ScanBufferAlloc(length));
  if (!data) {
    gErrCode = kErrOutOfMemory;
    return 0;
  }
  const int read = failures.Note(Read(data, length, kTypeCalibrationData, kQualifierDefault));
  if (read) DumpCalibration(data, length, resolution);
  ScanBufferFree(data);
  ok &= read;
  if (!ok) failures.SetErrorUnlessFromSense(kErrWindow);
  return ok;
}

int SetScanParameterBody(const tagScanParameter* parameter) {
  if (!RecordGiven(parameter)) return 0;
  memcpy(&gCopyParameter, parameter, sizeof gCopyParameter);
  GetScannerAbilityEx(&testInquiryData);
  scannermaxwidth = testInquiryData.wAreaValues[0];
  if (!StartLock()) return 0;
  WriteParameterLog(gCopyParameter);
  MakeDeviceCopy(gCopyParameter);
  const int result = CheckScanParameter(gCopyParameter) ? SendWindowAndCalibration() : 0;
  EndLock();
  return result;
}

// ---- The abilities ----

void Put16(uint8_t* record, uint32_t at, uint16_t value) { memcpy(record + at, &value, sizeof value); }
void Put32(uint8_t* record, uint32_t at, uint32_t value) { memcpy(record + at, &value, sizeof value); }

// The flag word of the short record's byte 20 and the extended record's bytes 98-99.
uint16_t SourceFlags(const uint8_t* q) {
  uint16_t flags = 0x80;
  const uint8_t kind = q[36] & 0x70;
  if (kind == 0x10)
    flags = 0xC0;
  else if (kind == 0x20 || kind == 0x50)
    flags = 0xA0;
  if (q[128] & 0x40) flags |= 0x10;
  return flags;
}

// The resolution at `index` (0 to 3) of INQUIRY bytes 40-47 when byte 39 announces them, else the
// optical resolution of byte 38 in hundreds.
uint16_t InquiryResolution(const uint8_t* q, uint32_t index) {
  return (q[39] & 0x20) ? GetBE16(q + 40 + 2 * index) : static_cast<uint16_t>(q[38] * 100);
}

// The flags of the extended record's four words, set by one INQUIRY bit each (or by its being
// clear).
struct AbilityFlagRule {
  uint8_t byte;
  uint8_t mask;  // any of these bits
  bool whenClear;
  uint32_t word68, word72, word116, word120;
};
const AbilityFlagRule kAbilityFlagRules[] = {
    {39, 0x80, true, 0x5, 0x1000000, 0, 0},
    {39, 0x40, true, 0x100000, 0, 0, 0},
    {39, 0x10, false, 0, 0, 0x2, 0},
    {39, 0x03, false, 0, 0, 0x200, 0},
    {50, 0x80, false, 0x10000000, 0x300000, 0, 0},
    {50, 0x40, false, 0x800000, 0x78000000, 0, 0},
    {50, 0x10, false, 0, 0x2000, 0x2, 0},
    {50, 0x08, true, 0x4C0000, 0, 0, 0},
    {50, 0x01, false, 0x4000000, 0, 0, 0},
    {51, 0x80, false, 0x2, 0, 0, 0},
    {51, 0x20, false, 0x100, 0, 0, 0},
    {51, 0x10, false, 0x20000000, 0, 0, 0},
    {51, 0x08, false, 0x9, 0, 0, 0},
    {51, 0x02, false, 0, 0, 0x800, 0x1000},
    {51, 0x01, false, 0, 0, 0x8, 0},
    {52, 0x80, false, 0x10, 0, 0, 0},
    {52, 0x40, false, 0x80, 0, 0, 0},
    {52, 0x10, false, 0x1000, 0, 0, 0x1},
    {52, 0x08, false, 0x2000, 0, 0, 0},
    {52, 0x02, false, 0x4000, 0, 0, 0x80000000},
    {52, 0x01, false, 0, 0, 0x80, 0x4},
    {93, 0x80, false, 0, 0, 0x20, 0x8},
    {93, 0x20, false, 0x10, 0, 0, 0},
    {93, 0x10, false, 0, 0, 0, 0x430},
    {93, 0x08, false, 0, 0, 0x60, 0x40},
    {93, 0x04, false, 0, 0, 0x100, 0},
    {93, 0x02, false, 0, 0, 0x400, 0x10},
    {93, 0x01, false, 0, 0, 0x1000, 0},
    {94, 0x40, false, 0, 0, 0x10, 0},
    {94, 0x04, false, 0, 0, 0, 0x8080},
    {94, 0x02, false, 0, 0, 0, 0x100},
    {95, 0x40, false, 0, 0, 0, 0x4000},
    {128, 0x40, false, 0, 0, 0x800000, 0},
    {128, 0x20, false, 0, 0, 0x2000000, 0},
    {128, 0x10, false, 0, 0, 0x400000, 0},
};
const uint32_t kAlwaysWord68 = 0x3000000 | 0x8000 | 0x210000, kAlwaysWord116 = 0x40000,
               kAlwaysWord120 = 0x800;
const uint32_t kStartWord72 = 0x82418BF7;

// INQUIRY bytes 8-14 without their trailing blanks, and a zero.
void PutVendor(const uint8_t* q, uint8_t* record) {
  uint32_t n = 7;
  while (n > 0 && q[8 + n - 1] == ' ') --n;
  memcpy(record, q + 8, n);
  record[n] = 0;
}

void FillAbilityFlags(const uint8_t* q, uint8_t* r) {
  uint32_t w68 = kAlwaysWord68, w72 = kStartWord72, w116 = kAlwaysWord116, w120 = kAlwaysWord120;
  for (const AbilityFlagRule& rule : kAbilityFlagRules) {
    const bool set = (q[rule.byte] & rule.mask) != 0;
    if (set == rule.whenClear) continue;
    w68 |= rule.word68;
    w72 |= rule.word72;
    w116 |= rule.word116;
    w120 |= rule.word120;
  }
  if (GetBE16(q + 87) == 0xFFFF) w68 |= 0x400;
  Put32(r, 68, w68);
  Put32(r, 72, w72);
  Put32(r, 116, w116);
  Put32(r, 120, w120);
}

// INQUIRY followed by the NVM READ of an ability read; both must succeed.
int ReadInquiryForAbilities() {
  if (!Inquiry(MyInquiryData, kInquiryLength, 0)) return 0;
  uint8_t nvm[kNvmRecordSize];
  return Read(nvm, sizeof nvm, kTypeNvmRecord, kQualifierDefault);
}

int GetScannerAbilityBody(tagScannerAbility* ability) {
  memset(ability, 0, sizeof *ability);
  memset(&gSaveScannerAbility, 0, sizeof gSaveScannerAbility);
  if (!StartLock()) return 0;
  memset(MyInquiryData, 0, sizeof MyInquiryData);
  const int result = ReadInquiryForAbilities();
  if (result) InquiryToScannerAbility(MyInquiryData, ability);
  memcpy(&gSaveScannerAbility, ability, sizeof gSaveScannerAbility);
  EndLock();
  return result;
}

int GetScannerAbilityExBody(SCANNERABILITYEX* ability) {
  if (!StartLock()) return 0;
  memset(MyInquiryData, 0, sizeof MyInquiryData);
  const int result = ReadInquiryForAbilities();
  if (result) {
    InquiryToScannerAbilityEx(MyInquiryData, ability);
    uint8_t* r = reinterpret_cast<uint8_t*>(ability);
    memcpy(r + 40, "USB 2.0", 8);
    memcpy(r + 52, "USB", 4);
    gModelType = 0;
  }
  EndLock();
  return result;
}

}  // namespace

uint16_t DeviceResolution(uint16_t hostXRes) { return hostXRes <= 300 ? 300 : 600; }

void MakeDeviceCopy(const tagScanParameter& host) {
  const uint16_t resolution = DeviceResolution(host.XRes);
  memset(&sacdimension, 0, sizeof sacdimension);
  sacdimension.Width = host.Width;
  sacdimension.Length = host.Length;
  sacdimension.PixelNum = host.PixelNum;
  sacdimension.LineNum = host.LineNum;
  sacdimension.Left = host.Left;
  sacdimension.ScanMode = host.ScanMode;
  sacdimension.BitPerPixel = host.BitPerPixel;
  sacdimension.XRes = host.XRes;
  sacdimension.scale = static_cast<double>(host.XRes) / resolution;
  // An XRes of 0 has no inverse; CheckScanParameter refuses such a record.
  sacdimension.inverse = host.XRes ? static_cast<double>(resolution) / host.XRes : 0.0;

  tagScanParameter& copy = gSaveScanParameter;
  copy = host;
  MapMode(&copy);
  copy.Left = 0;
  copy.XRes = copy.YRes = resolution;
  TakeOverScanWidths();
  uint32_t pixels = GetBE16(MyInquiryData + kOverScanFirst) + GetBE16(MyInquiryData + kOverScanSecond) +
                    uint32_t{scannermaxwidth};
  if (resolution == 600) pixels *= 2;
  copy.PixelNum = static_cast<uint16_t>(pixels);
  // The host's lines at the scanner's resolution, truncated, cut down to a multiple of 4, and 12
  // lines more.
  const uint32_t lines = static_cast<uint32_t>(std::trunc(host.LineNum * sacdimension.inverse));
  copy.LineNum = static_cast<uint16_t>((lines & ~3u) + 12);
  copy.Length = static_cast<uint16_t>(host.Length + copy.LineNum);
}

int CheckScanParameter(const tagScanParameter& host) {
  LogIn("CheckScanParameter", kInternalLogLevel);
  // A halftone request names one of the six matrices.
  const bool halftone = host.ScanMode == kModeHalftone && host.BitPerPixel == 1;
  const bool pattern = !halftone || (host.HTPatternNo >= 1 && host.HTPatternNo <= kHalftonePatterns);
  const int result = host.XRes != 0 && pattern ? 1 : 0;
  if (!result) gErrCode = kErrBadParameter;
  LogOut("CheckScanParameter", result, kInternalLogLevel);
  return result;
}

uint8_t GetWindowDescriptor(uint8_t* d, const tagScanParameter& c) {
  memset(d, 0, kWindowDescriptorSize);
  const uint16_t resolution = DeviceResolution(c.XRes);
  PutBE16(d + 2, resolution);
  PutBE16(d + 4, resolution);
  PutBE32(d + 6, WindowArea(c.Left, c.ExtScanParam));
  PutBE32(d + 10, WindowArea(c.Top, c.ExtScanParam));
  PutBE32(d + 14, WindowArea(c.Width, c.ExtScanParam));
  PutBE32(d + 18, WindowArea(c.Length, c.ExtScanParam));
  d[22] = d[23] = d[24] = 128;
  d[25] = ImageComposition(c.ScanMode);
  d[26] = WindowBits(c.BitPerPixel);
  PutBE16(d + 27, c.ScanMode == kModeHalftone ? c.HTPatternNo : 0);
  d[29] = 3;
  PutBE16(d + 34, c.wPaperLength);
  d[40] = 255;
  d[41] = 29;
  d[42] = WindowMode(c.ScanMode, c.ColorFilter);
  d[43] = 255;
  const uint32_t bytesPerLine = uint32_t{c.BitPerPixel} * c.PixelNum / 8;
  PutBE16(d + 45, static_cast<uint16_t>(bytesPerLine));
  PutBE16(d + 47, c.LineNum);
  PutBE16(d + 51, c.RExposure);
  PutBE16(d + 53, c.GExposure);
  PutBE16(d + 55, c.BExposure);
  d[59] = static_cast<uint8_t>(bytesPerLine >> 16);
  d[61] = c.byBackgroundLines;
  d[62] = c.byPagesThisJob;
  d[64] = c.UltraSonicIntension;
  return d[64];
}

void BuildWindowData(uint8_t* data, const tagScanParameter& copy) {
  memset(data, 0, kWindowDataSize - kWindowDescriptorSize);
  PutBE16(data + 6, kWindowDescriptorSize);
  GetWindowDescriptor(data + kWindowDataSize - kWindowDescriptorSize, copy);
}

uint32_t FullDeviceWidth() {
  return uint32_t{scannermaxwidth} + GetBE16(MyInquiryData + kOverScanFirst) +
         GetBE16(MyInquiryData + kOverScanSecond);
}

void InquiryToScannerAbility(const uint8_t* q, tagScannerAbility* ability) {
  LogIn("InquiryToScannerAbility", kInternalLogLevel);
  uint8_t* r = reinterpret_cast<uint8_t*>(ability);
  memcpy(r, q + 16, 7);
  r[7] = 0;
  memcpy(r + 8, q + 32, 3);
  r[11] = 0;
  Put16(r, 12, GetBE16(q + 89));
  Put16(r, 14, InquiryResolution(q, 2));
  Put16(r, 16, InquiryResolution(q, 3));
  r[18] = (q[60] & 0x40) ? 137 : 136;
  r[19] = 1;
  r[20] = static_cast<uint8_t>(SourceFlags(q));
  r[21] = q[62];
  Put16(r, 22, GetBE16(q + 81));
  Put16(r, 24, static_cast<uint16_t>(GetBE16(q + 83) - 12));
  Put16(r, 26, GetBE16(q + 85));
  Put16(r, 28, GetBE16(q + 87));
  r[31] = q[63];
  r[32] = r[33] = (q[50] & 0x08) ? 0 : 1;
  Put16(r, 34, GetBE16(q + 77));
  Put16(r, 36, GetBE16(q + 79));
  LogOut("InquiryToScannerAbility", 1, kInternalLogLevel);
}

void InquiryToScannerAbilityEx(const uint8_t* q, SCANNERABILITYEX* ability) {
  LogIn("InquiryToScannerAbilityEx", kInternalLogLevel);
  uint8_t* r = reinterpret_cast<uint8_t*>(ability);
  memset(r, 0, kExtendedFilled);
  PutVendor(q, r);
  memcpy(r + 12, q + 16, 16);
  memcpy(r + 32, q + 32, 4);
  for (uint8_t i = 0; i < 5; ++i) r[60 + i] = static_cast<uint8_t>(i + 1);
  FillAbilityFlags(q, r);
  for (uint32_t i = 0; i < 5; ++i) {
    const uint16_t value = GetBE16(q + kMaxWidthAt + 2 * i);
    Put16(r, 80 + 2 * i, i == 1 ? static_cast<uint16_t>(value - 12) : value);
  }
  for (uint32_t i = 0; i < 4; ++i) Put16(r, 90 + 2 * i, InquiryResolution(q, i));
  Put16(r, 98, SourceFlags(q));
  Put16(r, 100, q[62]);
  r[104] = q[60];
  r[105] = q[61];
  r[106] = 5;
  r[107] = 0;
  static const uint8_t kGranules[] = {57, 55, 54, 58, 59, 56};
  for (uint32_t i = 0; i < sizeof kGranules; ++i) r[108 + i] = q[kGranules[i]];
  if (!(q[39] & 0x80)) {
    Put16(r, 124, GetBE16(q + 77));
    Put16(r, 126, GetBE16(q + 79));
  }
  Put16(r, 128, GetBE16(q + 75));
  r[130] = q[92];
  r[134] = q[129];
  Put32(r, 136, 0xA00);
  if (q[128] & 0x10) OverScanFlag = 1;
  const uint16_t maxRead = GetBE16(q + 48);
  MaxSizeRead = maxRead ? uint32_t{maxRead} : uint32_t{kDefaultMaxSizeRead};
  LogOut("InquiryToScannerAbilityEx", 1, kInternalLogLevel);
}

ZELK_EXPORT int SetScanParameter(const tagScanParameter* parameter) {
  return RunExport("SetScanParameter", [&] { return SetScanParameterBody(parameter); });
}

ZELK_EXPORT int GetScannerAbility(tagScannerAbility* ability) {
  return RunExport("GetScannerAbility",
                   [&] { return RecordGiven(ability) ? GetScannerAbilityBody(ability) : 0; });
}

ZELK_EXPORT int GetScannerAbilityEx(SCANNERABILITYEX* ability) {
  return RunExport("GetScannerAbilityEx",
                   [&] { return RecordGiven(ability) ? GetScannerAbilityExBody(ability) : 0; });
}
