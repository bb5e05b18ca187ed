// The single-model driver's device services: gamma tables, scan-length tuning, the power timers,
// the non-volatile memory, the push button and the general operation.
#include "apiprocess.h"

#include <cstring>

#include "ZelkClock.h"
#include "ZelkDrvByteOrder.h"
#include "debug.h"
#include "usbio.h"
#include "usbio_linux.h"

namespace {

enum : uint8_t {
  kTypeGamma = 0x81,
  kTypeTuneOuter = 0x95,  // portions 0 and 3
  kTypeTuneInner = 0x96,  // portions 1 and 2
  kTypePowerSave = 0xA2,
  kTypePowerOff = 0xA9,
  kTypeNvmRead = 0x69,
  kTypeNvmWrite = 0x85,
};
enum : uint16_t { kNvmWholeQualifier = 20, kPowerOffMinutes = 240 };
enum : uint32_t {
  kGammaEntries = 256,
  kGammaWireSize = 512,
  kNvmSize = sizeof(NVMDATA),
  kNvmSerialSize = sizeof(NVMDATA::SN),
  kNvmInitAreaSize = sizeof(NVMINITDATA),
  kButtonInfoType = 3,
  kButtonInfoField6 = 4,
};

// The six fields TestNVM writes and reads back.
struct TestDates {
  uint16_t values[6];
};

TestDates DatesOf(const NVMDATA& r) {
  return {{r.BornMonth, r.BornDay, r.BornYear, r.FirstScanMonth, r.FirstScanDay, r.FirstScanYear}};
}

// What SetNVRAMValue writes for a tag.
enum class TagWrite { kZeroRecord, kField, kWholeRecord };
struct NvmTagRow {
  uint16_t tag;
  TagWrite write;
  uint32_t offset;  // where the source bytes go in the record
  uint16_t qualifier;
};
const NvmTagRow kNvmTags[] = {
    {0, TagWrite::kZeroRecord, 0, 20},
    {1, TagWrite::kField, offsetof(NVMDATA, FormalName), 19},
    {2, TagWrite::kField, offsetof(NVMDATA, IdentifyInfo), 19},
    {3, TagWrite::kWholeRecord, 0, 17},
    {4, TagWrite::kWholeRecord, 0, 18},
    {5, TagWrite::kWholeRecord, 0, 19},
    {6, TagWrite::kWholeRecord, 0, 20},
    {7, TagWrite::kField, offsetof(NVMDATA, FirstScanMonth), 18},
    {8, TagWrite::kField, offsetof(NVMDATA, PadScanCount), 18},
    {9, TagWrite::kField, offsetof(NVMDATA, RollerCount), 18},
    {10, TagWrite::kField, offsetof(NVMDATA, PowerSavingTime), 18},
};

const NvmTagRow* FindNvmTag(uint16_t tag) {
  for (const NvmTagRow& row : kNvmTags)
    if (row.tag == tag) return &row;
  return nullptr;
}

// The INQUIRY field (big-endian, at `offset`) that a general-read tag reports: the over-scan
// widths and lengths. 0 for the other tags.
uint32_t GeneralReadOffset(uint16_t tag) {
  switch (tag) {
    case 1:
      return 138;
    case 3:
      return 134;
    case 5:
      return 140;
    case 7:
      return 136;
    default:
      return 0;
  }
}

// One SEND of a tuning pair (a, b): length[a], and with the long form length[b] too, whose
// direction difference goes into bit 1 of the qualifier.
int SendTuningPair(uint8_t dataType, uint32_t a, uint32_t b, bool longForm) {
  uint8_t data[4];
  PutBE16(data, wTuneScanLength[a]);
  PutBE16(data + 2, wTuneScanLength[b]);
  uint16_t qualifier = wTuneScanDirection[a] & 1;
  if (longForm) qualifier += ((wTuneScanDirection[a] ^ wTuneScanDirection[b]) & 1) << 1;
  return Send(data, longForm ? 4 : 2, dataType, qualifier);
}

// A busy-checked SEND of one big-endian 16-bit value with qualifier 0.
int SendWordChecked(uint8_t dataType, uint16_t value) {
  if (!StartLock()) return 0;
  uint8_t data[2];
  PutBE16(data, value);
  const int result = Send(data, sizeof data, dataType, 0);
  EndLock();
  return result;
}

int TestNvmBody() {
  NVMDATA original;
  if (!ReadNVMData(&original)) return 0;
  NVMDATA test = original;
  const TestDates written = {{1, 2, 3, 4, 5, 6}};
  test.BornMonth = written.values[0];
  test.BornDay = written.values[1];
  test.BornYear = written.values[2];
  test.FirstScanMonth = written.values[3];
  test.FirstScanDay = written.values[4];
  test.FirstScanYear = written.values[5];
  if (!WriteNVMDataInternal(&test)) return 0;
  NVMDATA back;
  const int readBack = ReadNVMData(&back);
  const bool match = readBack && memcmp(DatesOf(back).values, written.values, sizeof written.values) == 0;
  // The record as first read goes back whether the test values held or not.
  const int restored = WriteNVMDataInternal(&original);
  if (readBack && !match) gErrCode = kErrMismatch;
  return readBack && restored ? 1 : 0;
}

int InitializeNvmBody(const NVMINITDATA* record) {
  // At most the first 55 bytes of the host's record count, as many as its size says.
  uint8_t area[kNvmInitAreaSize] = {};
  uint32_t size = 0;
  memcpy(&size, record, sizeof size);
  memcpy(area, record, size < sizeof area ? size : sizeof area);
  NVMDATA current;
  if (!ReadNVMData(&current)) return 0;
  NVMDATA fresh;
  memset(&fresh, 0, sizeof fresh);
  fresh.LeadingEdgeFletbed = current.LeadingEdgeFletbed;
  fresh.SideEdgeFletbed = current.SideEdgeFletbed;
  fresh.LeadingEgdeADFFrontPage = current.LeadingEgdeADFFrontPage;
  fresh.SideEdgeADFFrontPage = current.SideEdgeADFFrontPage;
  fresh.LeadingEdgeADFRearPage = current.LeadingEdgeADFRearPage;
  fresh.SideEdgeADFRearPage = current.SideEdgeADFRearPage;
  struct tm now {};
  GetZelkLocalTime(&now);
  fresh.BornMonth = static_cast<uint16_t>(now.tm_mon + 1);
  fresh.BornDay = static_cast<uint16_t>(now.tm_mday);
  fresh.BornYear = static_cast<uint16_t>(now.tm_year + 1900);
  memcpy(fresh.SN, area + offsetof(NVMINITDATA, SN), kNvmSerialSize);
  fresh.CCDType = area[offsetof(NVMINITDATA, CCDType)];
  fresh.FunctionCode = area[offsetof(NVMINITDATA, FunctionCode)];
  if (InquiryData[149] & 0x04) fresh.PowerOffTime = kPowerOffMinutes;
  return WriteNVMDataInternal(&fresh);
}

int SetNvramValueBody(const void* source, uint32_t length, uint16_t tag) {
  const NvmTagRow* row = FindNvmTag(tag);
  if (!row) return 0;
  NVMDATA record;
  memset(&record, 0, sizeof record);
  if (row->write != TagWrite::kZeroRecord) {
    if (length > kNvmSize - row->offset || (length && !source)) {
      gErrCode = kErrBadParameter;
      return 0;
    }
    if (row->write == TagWrite::kField && !ReadNVMData(&record)) return 0;
    if (length) memcpy(reinterpret_cast<uint8_t*>(&record) + row->offset, source, length);
  }
  return WriteNVMDataWithQualifier(&record, row->qualifier);
}

// The button state: a pressed button (state 5, 6 or 3, or a number already reported) becomes
// state 0x81 with its number in byte 1 and 1 in byte 6.
int ReadPushButtonBody(READBUTTONINDEX* index) {
  memset(index, 0, sizeof *index);
  if (!StartLock()) return 0;
  uint8_t* state = index->bState;
  const int result = GetButtonStatus(state);
  switch (state[0]) {
    case 5:
      state[1] = 2;
      break;
    case 6:
      state[1] = 3;
      break;
    case 3:
      state[1] = 1;
      break;
    default:
      break;
  }
  if (state[1] != 0) {
    state[0] = 0x81;
    state[6] = 1;
  }
  EndLock();
  return result;
}

int InitialButtonBody(BUTTONINFO* info) {
  memset(info, 0, sizeof *info);
  // The busy check comes first, so that a running scan keeps the INQUIRY data it works from.
  if (!StartLock()) return 0;
  memset(InquiryData, 0, sizeof InquiryData);
  const int result = Inquiry(InquiryData, sizeof InquiryData, 0);
  if (result && (InquiryData[50] & 0x40)) {
    info->dwButtonType = kButtonInfoType;
    info->wButtonCount = InquiryData[92];
    info->wField6 = kButtonInfoField6;
  }
  EndLock();
  return result;
}

// The entry and exit lines of the services that log "<name> In:: %d" and "<name> Out:: %d".
template <typename Body>
int RunServiceWithLines(const char* name, Body body) {
  LogPrintf(kFunctionLog, 2, "%s In:: %d", name, 0);
  int result = 0;
  try {
    result = body();
  } catch (...) {
    gErrCode = kErrOutOfMemory;
  }
  LogPrintf(kFunctionLog, 2, "%s Out:: %d", name, result);
  return result;
}

}  // namespace

bool RecordGiven(const void* record) {
  if (record) return true;
  gErrCode = kErrBadParameter;
  return false;
}

void BuildGammaWire(const uint8_t* table, uint8_t* wire) {
  for (uint32_t i = 0; i < kGammaEntries; ++i) {
    wire[2 * i] = 0;
    wire[2 * i + 1] = table[i];
  }
}

ZELK_EXPORT int SetGammaTable(const uint8_t* table, uint32_t channel) {
  return RunExport("SetGammaTable", [&] {
    if (!RecordGiven(table)) return 0;
    WriteGammaLogStart();
    uint8_t wire[kGammaWireSize];
    BuildGammaWire(table, wire);
    int result = 0;
    // A grey or bi-level job (host ScanMode 3 or less) gets the table on all three channels.
    if (gCopyParameter.ScanMode <= 3)
      for (uint16_t q = 0; q < 3; ++q) result = Send(wire, sizeof wire, kTypeGamma, q);
    const uint8_t ch = static_cast<uint8_t>(channel);
    if (ch <= 3)
      result = Send(wire, sizeof wire, kTypeGamma, ch == 0 ? 0 : ch - 1);
    else
      gErrCode = kErrMismatch;
    WriteGammaLogTable(wire, sizeof wire);
    if (!result) SetErrorUnlessFromSense(kErrMismatch);
    return result;
  });
}

ZELK_EXPORT int TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion) {
  LogPrintf(kFunctionLog, 2, "In   %d : TuneScanLength : Portion = %d, Direction = %d, Line = %d", 0, portion,
            direction, line);
  if (portion < kTuningPortions) {
    wTuneScanLength[portion] = line;
    wTuneScanDirection[portion] = direction;
  }
  const bool longForm = (InquiryData[128] & 0x10) != 0;
  SendTuningPair(kTypeTuneOuter, 0, 3, longForm);
  const int result = SendTuningPair(kTypeTuneInner, 1, 2, longForm);
  LogOut("TuneScanLength", result);
  return result;
}

ZELK_EXPORT int SetPowerSaveTime(uint16_t value) {
  return RunExport("SetPowerSaveTime", [&] { return SendWordChecked(kTypePowerSave, value); });
}

ZELK_EXPORT int SendPowerOffTime(uint16_t value) {
  return RunExport("SendPowerOffTime", [&] { return SendWordChecked(kTypePowerOff, value); });
}

int ReadNVMDataInternal(NVMDATA* record) {
  uint8_t wire[kNvmSize];
  if (!Read(wire, sizeof wire, kTypeNvmRead, kQualifierDefault)) return 0;
  NvmFromWire(wire, record);
  return 1;
}

int WriteNVMDataInternal(const NVMDATA* record) {
  uint8_t wire[kNvmSize];
  NvmToWire(*record, wire);
  return Send(wire, sizeof wire, kTypeNvmWrite, kNvmWholeQualifier);
}

int WriteNVMDataWithQualifier(const NVMDATA* record, uint16_t qualifier) {
  LogPrintf(kFunctionLog, 2, "In   %d : WriteNVMDataWithQualifier :", 1);
  int result = 0;
  if (StartLock()) {
    uint8_t wire[kNvmSize];
    NvmToWire(*record, wire);
    result = Send(wire, sizeof wire, kTypeNvmWrite, qualifier);
    EndLock();
  }
  LogPrintf(kFunctionLog, 2, "Out   %d : WriteNVMDataWithQualifier :", result);
  return result;
}

ZELK_EXPORT int ReadNVMData(NVMDATA* record) {
  return RunExport("ReadNVMData", [&] {
    if (!RecordGiven(record)) return 0;
    memset(record, 0, sizeof *record);
    if (!StartLock()) return 0;
    const int result = ReadNVMDataInternal(record);
    EndLock();
    return result;
  });
}

ZELK_EXPORT int WriteNVMData(const NVMDATA* record) {
  return RunExport("WriteNVMData", [&] {
    if (!RecordGiven(record)) return 0;
    if (!StartLock()) return 0;
    const int result = WriteNVMDataInternal(record);
    EndLock();
    return result;
  });
}

ZELK_EXPORT int CheckNVMData(const NVMINITDATA* record) {
  return RunServiceWithLines("CheckNVMData", [&] {
    if (!RecordGiven(record)) return 0;
    NVMDATA current;
    const int result = ReadNVMData(&current);
    // The serial number field may fill all its 24 bytes without a terminating zero.
    if (result && strncmp(record->SN, current.SN, kNvmSerialSize) != 0) gErrCode = kErrMismatch;
    return result;
  });
}

ZELK_EXPORT int SetNVRAMValue(const void* source, uint32_t length, uint16_t tag) {
  return RunExport("SetNVRAMValue", [&] { return SetNvramValueBody(source, length, tag); });
}

ZELK_EXPORT int TestNVM() {
  return RunServiceWithLines("TestNVM", [] { return TestNvmBody(); });
}

ZELK_EXPORT int InitializeNVM(const NVMINITDATA* record) {
  return RunServiceWithLines("InitializeNVM",
                             [&] { return RecordGiven(record) ? InitializeNvmBody(record) : 0; });
}

ZELK_EXPORT_CXX int ReadPushButton(READBUTTONINDEX* index) {
  return RunServiceWithLines("ReadPushButton",
                             [&] { return RecordGiven(index) ? ReadPushButtonBody(index) : 0; });
}

ZELK_EXPORT_CXX int InitialButton(BUTTONINFO* info) {
  return RunServiceWithLines("InitialButton",
                             [&] { return RecordGiven(info) ? InitialButtonBody(info) : 0; });
}

int GeneralRead(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* out) {
  memset(out, 0, count * DdsElementSize(type));
  const uint32_t offset = GeneralReadOffset(tag);
  // The value is reported only when the scanner from InitializeScanner has the field.
  if (offset && GetBE16(InquiryData + offset) != 0) {
    const uint16_t value = GetBE16(MyInquiryData + offset);
    memcpy(out, &value, sizeof value);
  }
  return 1;
}

int GeneralSend(uint16_t, DDS_DATA_TYPE, uint16_t, uint8_t*) { return 1; }

ZELK_EXPORT int GeneralOperation(uint8_t operation, uint16_t tag, DDS_DATA_TYPE type, uint16_t count,
                                 void* out) {
  return RunExport("GeneralOperation", [&] {
    wiaflag = 1;  // SetScanParameter uses the over-scan widths from now on
    uint8_t* bytes = static_cast<uint8_t*>(out);
    if (operation == 1) return RecordGiven(bytes) ? GeneralRead(tag, type, count, bytes) : 0;
    if (operation == 2) return GeneralSend(tag, type, count, bytes);
    return 0;
  });
}
