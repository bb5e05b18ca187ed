// The job driver's tagged NVM: the block's fields in both versions, its conversion between the
// device's big-endian form and the host form, the whole-block READ and SEND, the single fields by
// tag, and the exports ZELKReadNVMData, ZELKWriteNVMData, ZELKInitializeNVM and ZELKTestNVM.
#include "jobdriver/zelkapi_NVM.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/ZelkClock.h"
#include "core/ZelkDrvByteOrder.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint32_t {
  kNvmReadBufferSize = 512,
  kNvmHeadSize = 5,  // controller id, version and size
  kTagBufferSize = 64,
  kTagHeadSize = 4,
  kWriteV1Size = 134,
  kWriteV2Size = 264,
  kInquiryNvmByte = 89,
};
// Bits of INQUIRY byte 89: what the device lets the host do with its NVM.
enum : uint8_t {
  kWriteTagBit = 0x02,
  kWriteWholeBit = 0x04,
  kReadTagBit = 0x08,
  kReadWholeBit = 0x10,
  kPowerOffTimeBit = 0x40,
};
enum : uint16_t { kAbsent = 0xFFFF };

enum class NvmKind : uint8_t { kUnsigned, kSigned, kText };

// One field: its offset and size in version 1 and version 2 (kAbsent / 0 where it has none).
struct NvmField {
  const char* name;
  uint16_t at[2];
  uint8_t size[2];
  NvmKind kind;
};

constexpr NvmField FieldOf(const char* name, size_t v1, size_t v2, size_t sizeV1, size_t sizeV2,
                           NvmKind kind) {
  return NvmField{name,
                  {static_cast<uint16_t>(v1), static_cast<uint16_t>(v2)},
                  {static_cast<uint8_t>(sizeV1), static_cast<uint8_t>(sizeV2)},
                  kind};
}
#define NVM_FIELD(f, kind)                                                             \
  FieldOf(#f, offsetof(NVMDATA_V1, f), offsetof(NVMDATA_V2, f), sizeof(NVMDATA_V1::f), \
          sizeof(NVMDATA_V2::f), NvmKind::kind)
#define NVM_FIELD_V2(f, kind) \
  FieldOf(#f, kAbsent, offsetof(NVMDATA_V2, f), 0, sizeof(NVMDATA_V2::f), NvmKind::kind)

// Every field the block's conversion and its log lines cover, in the block's order.
const NvmField kNvmFields[] = {
    NVM_FIELD(CtrlID, kUnsigned),
    NVM_FIELD(Version, kUnsigned),
    NVM_FIELD(Size, kUnsigned),
    NVM_FIELD(PadScanCount, kUnsigned),
    NVM_FIELD(ADFSingleModeScanCount, kUnsigned),
    NVM_FIELD(ADFDuplexModeScanCount, kUnsigned),
    NVM_FIELD(FlatbedScanCount, kUnsigned),
    NVM_FIELD(LeadingEdgeFletbed, kSigned),
    NVM_FIELD(SideEdgeFletbed, kSigned),
    NVM_FIELD(LeadingEgdeADFFrontPage, kSigned),
    NVM_FIELD(SideEdgeADFFrontPage, kSigned),
    NVM_FIELD(LeadingEdgeADFRearPage, kSigned),
    NVM_FIELD(SideEdgeADFRearPage, kSigned),
    NVM_FIELD(BornMonth, kUnsigned),
    NVM_FIELD(BornDay, kUnsigned),
    NVM_FIELD(BornYear, kUnsigned),
    NVM_FIELD(FirstScanMonth, kUnsigned),
    NVM_FIELD(FirstScanDay, kUnsigned),
    NVM_FIELD(FirstScanYear, kUnsigned),
    NVM_FIELD(VerticalMagnification, kUnsigned),
    NVM_FIELD(HorizontalMagnification, kUnsigned),
    NVM_FIELD(CCDType, kUnsigned),
    NVM_FIELD(ScanSpeed, kUnsigned),
    NVM_FIELD(SN, kText),
    NVM_FIELD(PowerSavingTime, kUnsigned),
    NVM_FIELD(RollerCount, kUnsigned),
    NVM_FIELD(MultifeedCount, kUnsigned),
    NVM_FIELD(JamCount, kUnsigned),
    NVM_FIELD(IdentifyInfo, kText),
    NVM_FIELD(FormalName, kText),
    NVM_FIELD(byte122, kUnsigned),
    NVM_FIELD(PreFeed, kUnsigned),
    NVM_FIELD(PreFeedTime, kUnsigned),
    NVM_FIELD(FunctionIndex, kUnsigned),
    NVM_FIELD(PowerOffTime, kUnsigned),
    NVM_FIELD(PowerOnTime, kUnsigned),
    NVM_FIELD_V2(ReverseRollerCount, kUnsigned),
    NVM_FIELD_V2(PickupRollerCount, kUnsigned),
};

#undef NVM_FIELD
#undef NVM_FIELD_V2

const NvmField* FindField(const char* name) {
  for (const NvmField& f : kNvmFields)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// What a tag names: the field (or the first of the fields) it moves, the value's length and the
// size of each big-endian number in it (1: taken as it is).
struct NvmTag {
  const char* field;
  uint8_t length;
  uint8_t element;
};
const NvmTag kNvmTags[kNvmTagCount] = {
    {"FormalName", 16, 1},        {"IdentifyInfo", 16, 1},
    {"FirstScanMonth", 6, 2},     {"PadScanCount", 4, 4},
    {"RollerCount", 4, 4},        {"PowerSavingTime", 2, 2},
    {"PowerOffTime", 2, 2},       {"PreFeed", 1, 1},
    {"PreFeedTime", 1, 1},        {"PowerOnTime", 4, 4},
    {"ReverseRollerCount", 4, 4}, {"PickupRollerCount", 4, 4},
};

// The value length a tag write's type code gives; 0 for an unknown code.
uint32_t TypeLength(uint32_t type) {
  static const uint8_t kLengths[] = {0, 1, 2, 4, 16, 24, 6};
  return type < sizeof kLengths ? kLengths[type] : 0;
}

uint32_t BlockSize(uint8_t version) {
  if (version == 1) return kNvmV1Size;
  return version == 2 ? static_cast<uint32_t>(kNvmV2Size) : 0u;
}

// Turns each number of `length` bytes from big-endian to host order or back (the same reversal).
void SwapElements(uint8_t* bytes, uint32_t length, uint32_t element) {
  if (element < 2) return;
  for (uint32_t i = 0; i + element <= length; i += element) std::reverse(bytes + i, bytes + i + element);
}

// Every number of the block between the device's and the host's byte order.
void SwapBlock(uint8_t* block, uint8_t version) {
  const int v = version - 1;
  for (const NvmField& f : kNvmFields)
    if (f.at[v] != kAbsent && f.kind != NvmKind::kText) SwapElements(block + f.at[v], f.size[v], f.size[v]);
}

// A host-form number of the block, signed fields widened with their sign.
int32_t FieldValue(const uint8_t* block, const NvmField& f, int v) {
  const uint8_t* p = block + f.at[v];
  switch (f.size[v]) {
    case 1:
      return p[0];
    case 2: {
      uint16_t w;
      memcpy(&w, p, sizeof w);
      return f.kind == NvmKind::kSigned ? static_cast<int16_t>(w) : w;
    }
    default: {
      uint32_t d;
      memcpy(&d, p, sizeof d);
      return static_cast<int32_t>(d);
    }
  }
}

// The fields of a host-form block, one line each; texts with a bound, since they need not end
// with a zero.
void LogBlock(const uint8_t* block, uint8_t version, bool withPowerOnTime) {
  const int v = version - 1;
  for (const NvmField& f : kNvmFields) {
    if (f.at[v] == kAbsent || (!withPowerOnTime && strcmp(f.name, "PowerOnTime") == 0)) continue;
    if (f.kind == NvmKind::kText)
      DbgPrintf(1, "NVMData.%s = %.*s", f.name, static_cast<int>(f.size[v]),
                reinterpret_cast<const char*>(block + f.at[v]));
    else
      DbgPrintf(1, "NVMData.%s = %i", f.name, FieldValue(block, f, v));
  }
}

// A command failed: the item's error status takes the bus object's.
bool FailedCommand(CScannerManagerScannerItem* item) {
  item->lStatusLong = item->pIo->GetLongStatus();
  return false;
}

bool Refused(CScannerManagerScannerItem* item) {
  item->lStatusLong = kJobParameterError;
  return false;
}

const uint8_t* InquiryOf(CScannerManagerScannerItem* item, ZELK_InquiryData_UNION* inquiry) {
  item->pScanner->GetInquiryData(inquiry);
  return inquiry->bData;
}

bool ReadWholeBlock(CScannerManagerScannerItem* item, uint8_t* dest, uint8_t* versionOut, uint16_t destSize) {
  IoObject* io = item->pIo;
  uint8_t buffer[kNvmReadBufferSize] = {};
  if (!io->Read(buffer, kNvmHeadSize, kNvmDataType)) return FailedCommand(item);
  const uint8_t version = buffer[2];
  if (version != 1 && version != 2) {
    DbgPrintf(1, "FW return unknowed version.");
    return Refused(item);
  }
  const uint32_t size = version == 1 ? buffer[3] : GetBE16(buffer + 3);
  if (size > BlockSize(version)) {  // more than the version's block: nothing of it is read
    DbgPrintf(1, "FW return NVM size %d, more than the block of version %d.", size, version);
    return Refused(item);
  }
  if (!io->Read(buffer, size, kNvmDataType)) return FailedCommand(item);
  SwapBlock(buffer, version);
  buffer[2] = static_cast<uint8_t>(version * 100);
  LogBlock(buffer, version, true);
  item->pScanner->SetNvmData(buffer, version);
  if (versionOut) *versionOut = version;
  if (dest && destSize) memcpy(dest, buffer, std::min<uint32_t>(BlockSize(version), destSize));
  return true;
}

// The whole-block SEND of a host-form block: the head rebuilt (id, version / 100, the size sent,
// the qualifier), then the block's bytes after its own head, every number big-endian.
std::vector<uint8_t> WholeBlockWrite(const uint8_t* block, uint8_t version, uint16_t dtq) {
  std::vector<uint8_t> device(block, block + BlockSize(version));
  SwapBlock(device.data(), version);
  const uint32_t head = version == 1 ? 6 : 7, bodyFrom = version == 1 ? 4 : 5;
  std::vector<uint8_t> wire(version == 1 ? kWriteV1Size : kWriteV2Size, 0);
  wire[0] = device[0];
  wire[1] = device[1];
  wire[2] = static_cast<uint8_t>(block[2] / 100);
  if (version == 1) {
    wire[3] = kWriteV1Size;
  } else {
    PutBE16(wire.data() + 3, kWriteV2Size);
  }
  PutBE16(wire.data() + head - 2, dtq);
  memcpy(wire.data() + head, device.data() + bodyFrom, wire.size() - head);
  return wire;
}

}  // namespace

bool ReadNVMDataInternal(CScannerManagerScannerItem* item, uint8_t* dest, uint8_t* versionOut,
                         uint16_t destSize) {
  DbgPrintf(1, "=> ReadNVMDataInternal");
  const bool ok = ReadWholeBlock(item, dest, versionOut, destSize);
  DbgPrintf(1, "<= ReadNVMDataInternal ret=%d", ok);
  return ok;
}

bool ReadNVMTag(CScannerManagerScannerItem* item, int32_t tag, uintptr_t* out) {
  if (tag < 1 || tag > static_cast<int32_t>(kNvmTagCount)) {
    DbgPrintf(1, "Unknow Tag.");
    *out = 0;
    return Refused(item);
  }
  const NvmTag& t = kNvmTags[tag - 1];
  const uint8_t version = item->pScanner->bNvmVersion;
  uint8_t* copy = item->pScanner->GetNvmDataPointer();
  uint8_t buffer[kTagBufferSize] = {};
  if (!item->pIo->Read(buffer, t.length + kTagHeadSize, static_cast<uint16_t>(kNvmTagDataType + tag - 1)))
    return FailedCommand(item);
  const NvmField* f = FindField(t.field);
  if (version == 1 && f->at[0] == kAbsent) return Refused(item);  // a field of version 2 only
  if (!copy) return true;                                         // no block stored: nothing to keep
  uint8_t* field = copy + f->at[version - 1];
  memcpy(field, buffer + kTagHeadSize, t.length);
  SwapElements(field, t.length, t.element);
  *out = reinterpret_cast<uintptr_t>(field);
  return true;
}

bool WriteNVMTag(CScannerManagerScannerItem* item, uint32_t tag, uint32_t type, const void* data,
                 uint8_t sendNow) {
  IoObject* io = item->pIo;
  bool ok = false;
  uint8_t buffer[kTagBufferSize] = {};
  const uint32_t length = TypeLength(type);
  const NvmTag* t = tag >= 1 && tag <= kNvmTagCount ? &kNvmTags[tag - 1] : nullptr;
  const NvmField* f = t ? FindField(t->field) : nullptr;
  const uint8_t version = item->pScanner->bNvmVersion;
  if (length == 0) {
    DbgPrintf(1, "Unknow Type.");
    Refused(item);
  } else if (!t) {
    DbgPrintf(1, "Unknow Tag.");
    Refused(item);
  } else if (version == 1 && f->at[0] == kAbsent) {
    Refused(item);
  } else if (length != t->length) {  // the value would not fit its field
    DbgPrintf(1, "Type %d does not fit tag %d.", type, tag);
    Refused(item);
  } else {
    if (uint8_t* copy = item->pScanner->GetNvmDataPointer()) memcpy(copy + f->at[version - 1], data, length);
    ok = true;
    if (sendNow == 1) {
      buffer[2] = 1;
      buffer[3] = static_cast<uint8_t>(length);
      memcpy(buffer + kTagHeadSize, data, length);
      SwapElements(buffer + kTagHeadSize, length, t->element);
      ok = (io->IoLockStart() &&
            io->Send(buffer, length + kTagHeadSize, static_cast<uint16_t>(kNvmTagDataType + tag - 1)))
               ? true
               : FailedCommand(item);
    }
  }
  io->IoLockEnd();
  return ok;
}

bool CheckUserNVMData(const uint8_t* block, uint8_t deviceVersion) {
  DbgPrintf(1, "=> CheckUserNVMData");
  bool ok = false;
  if (block[2] != 100 * deviceVersion) {
    DbgPrintf(1, " Version not match!");
  } else if (block[2] == 100 || block[2] == 200) {
    LogBlock(block, static_cast<uint8_t>(block[2] / 100), false);
    ok = true;
  } else {
    DbgPrintf(1, "Not support user version = %d", block[2]);
  }
  DbgPrintf(1, "<= CheckUserNVMData ret=%d", ok);
  return ok;
}

bool WriteNVMDataInternalWithDTQ(CScannerManagerScannerItem* item, const uint8_t* block, uint8_t version,
                                 uint16_t dtq) {
  DbgPrintf(1, "=> WriteNVMDataInternal");
  IoObject* io = item->pIo;
  bool ok = false;
  if (version != 1 && version != 2) {
    Refused(item);
  } else {
    std::vector<uint8_t> wire = WholeBlockWrite(block, version, dtq);
    ok = (io->IoLockStart() && io->Send(wire.data(), static_cast<uint32_t>(wire.size()), kNvmWriteDataType))
             ? true
             : FailedCommand(item);
    io->IoLockEnd();
  }
  DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", ok);
  return ok;
}

namespace {

// The whole block (tag 0) or one field (tags 1 to 12), each as the device's INQUIRY allows.
int32_t ReadNVMBody(CScannerManagerScannerItem* item, uintptr_t* out, int32_t tag) {
  DbgPrintf(1, " Tag=%d", tag);
  if (tag < 0 || tag > static_cast<int32_t>(kNvmTagCount)) {
    DbgPrintf(1, "Unknow Tag.");
    FailWithCode(kJobParameterError);
  }
  if (!out) FailWithCode(kJobParameterError);
  ZELK_InquiryData_UNION inquiry;
  const uint8_t access = InquiryOf(item, &inquiry)[kInquiryNvmByte];
  if (tag == 0) {
    if (!(access & kReadWholeBit)) {
      DbgPrintf(1, " Not support read whole NVRAM.");
      FailWithCode(kJobParameterError);
    }
    DeviceCheck check(item);
    if (!ReadNVMDataInternal(item, nullptr, nullptr, 0)) FailStep();
    *out = reinterpret_cast<uintptr_t>(item->pScanner->GetNvmDataPointer());
    return kJobOK;
  }
  if (!(access & kReadTagBit)) {
    DbgPrintf(1, " Not support read specific tag NVRAM.");
    FailWithCode(kJobParameterError);
  }
  if (!ReadNVMTag(item, tag, out)) FailStep();
  return kJobOK;
}

int32_t WriteNVMBody(CScannerManagerScannerItem* item, uint32_t tag, int32_t type, void* data,
                     int32_t writeToDevice) {
  DbgPrintf(1, " Tag=%d Type=%d WriteToDevice=%d", static_cast<int32_t>(tag), type, writeToDevice);
  if (static_cast<int32_t>(tag) < 0 || tag > kNvmTagCount) {
    DbgPrintf(1, "Unknow Tag.");
    FailWithCode(kJobParameterError);
  }
  if (!data) FailWithCode(kJobParameterError);
  ZELK_InquiryData_UNION inquiry;
  const uint8_t access = InquiryOf(item, &inquiry)[kInquiryNvmByte];
  CScanner* scanner = item->pScanner;
  if (tag != 0) {
    if (!(access & kWriteTagBit)) {
      DbgPrintf(1, " Not support write specific tag NVRAM.");
      FailWithCode(kJobParameterError);
    }
    if (!WriteNVMTag(item, tag, static_cast<uint32_t>(type), data, writeToDevice != 0)) FailStep();
    return kJobOK;
  }
  if (!(access & kWriteWholeBit)) {
    DbgPrintf(1, " Not support write whole NVRAM.");
    FailWithCode(kJobParameterError);
  }
  const uint8_t version = scanner->bNvmVersion;
  if (!CheckUserNVMData(static_cast<const uint8_t*>(data), version)) FailWithCode(kJobParameterError);
  scanner->SetNvmData(static_cast<const uint8_t*>(data), version);  // kept also when the write fails
  if (writeToDevice == 0) return kJobOK;
  if (!WriteNVMDataInternalWithDTQ(item, scanner->GetNvmDataPointer(), version, kNvmDefaultDtq)) FailStep();
  return kJobOK;
}

// The whole block through the export, as ZELKInitializeNVM and ZELKTestNVM read it: its host-form
// bytes, or the export's code as the failed step's.
std::vector<uint8_t> ReadWholeThroughExport(uint32_t context, uint32_t* handle,
                                            CScannerManagerScannerItem* item) {
  uintptr_t address = 0;
  const int32_t code = ZELKReadNVMData(context, handle, &address, 0);
  if (code != kJobOK) FailWithCode(code);
  const uint8_t* block = reinterpret_cast<const uint8_t*>(address);
  return std::vector<uint8_t>(block, block + BlockSize(item->pScanner->bNvmVersion));
}

// A new block of the read block's version: its six edge offsets, today's date, the record's serial
// number, sensor type and function index, power-saving time 15 and power-off time 240 or 0;
// everything else (id and version included) 0.
template <typename Block>
std::vector<uint8_t> InitialBlock(const uint8_t* readBytes, const NVMINIT_UNION& init, bool powerOff) {
  Block read;
  memcpy(&read, readBytes, sizeof read);
  Block b;
  memset(&b, 0, sizeof b);
  b.LeadingEdgeFletbed = read.LeadingEdgeFletbed;
  b.SideEdgeFletbed = read.SideEdgeFletbed;
  b.LeadingEgdeADFFrontPage = read.LeadingEgdeADFFrontPage;
  b.SideEdgeADFFrontPage = read.SideEdgeADFFrontPage;
  b.LeadingEdgeADFRearPage = read.LeadingEdgeADFRearPage;
  b.SideEdgeADFRearPage = read.SideEdgeADFRearPage;
  struct tm now;
  GetZelkLocalTime(&now);
  b.BornMonth = static_cast<uint16_t>(now.tm_mon + 1);
  b.BornDay = static_cast<uint16_t>(now.tm_mday);
  b.BornYear = static_cast<uint16_t>(now.tm_year + 1900);
  memcpy(b.SN, init.SN, sizeof b.SN);
  b.CCDType = init.CCDType;
  b.FunctionIndex = init.FunctionIndex;
  b.PowerSavingTime = 15;
  b.PowerOffTime = powerOff ? 240 : 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&b);
  return std::vector<uint8_t>(bytes, bytes + sizeof b);
}

// The six dates of a host-form block: compared with 1 to 6, and set to them when `set`.
template <typename Block>
bool DatesAreTest(uint8_t* bytes, bool set) {
  static const size_t kDates[] = {offsetof(Block, BornMonth),    offsetof(Block, BornDay),
                                  offsetof(Block, BornYear),     offsetof(Block, FirstScanMonth),
                                  offsetof(Block, FirstScanDay), offsetof(Block, FirstScanYear)};
  bool all = true;
  for (uint16_t i = 0; i < 6; ++i) {
    uint16_t value;
    memcpy(&value, bytes + kDates[i], sizeof value);
    all = all && value == i + 1;
    value = static_cast<uint16_t>(i + 1);
    if (set) memcpy(bytes + kDates[i], &value, sizeof value);
  }
  return all;
}

bool TestDates(std::vector<uint8_t>* bytes, uint8_t version, bool set) {
  return version == 1 ? DatesAreTest<NVMDATA_V1>(bytes->data(), set)
                      : DatesAreTest<NVMDATA_V2>(bytes->data(), set);
}

}  // namespace

ZELK_JOB_EXPORT int32_t ZELKReadNVMData(uint32_t, uint32_t* handle, uintptr_t* out, int32_t tag) {
  return RunHandleExport({"=> ZELKReadNVMData -------> HDevice = %d", "<= ZELKReadNVMData ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) { return ReadNVMBody(item, out, tag); });
}

ZELK_JOB_EXPORT int32_t ZELKWriteNVMData(uint32_t, uint32_t* handle, uint32_t tag, int32_t type, void* data,
                                         int32_t writeToDevice) {
  return RunHandleExport(
      {"=> ZELKWriteNVMData -------> HDevice = %d", "<= ZELKWriteNVMData ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) { return WriteNVMBody(item, tag, type, data, writeToDevice); });
}

// Writes a fresh block of the device's version; the model's copy keeps the block read first.
ZELK_JOB_EXPORT int32_t ZELKInitializeNVM(uint32_t context, uint32_t* handle, NVMINIT_UNION* init) {
  return RunHandleExport(
      {"=> InitializeNVM", "<= InitializeNVM ret=%d"}, handle, [&](CScannerManagerScannerItem* item) {
        if (!init || init->Version != kJobRecordVersion) {
          if (init) DbgPrintf(1, "Not support version = %d", init->Version);
          FailWithCode(kJobParameterError);
        }
        const NVMINIT_UNION record = *init;
        const std::vector<uint8_t> read = ReadWholeThroughExport(context, handle, item);
        ZELK_InquiryData_UNION inquiry;
        const bool powerOff = InquiryOf(item, &inquiry)[kInquiryNvmByte] & kPowerOffTimeBit;
        const uint8_t version = item->pScanner->bNvmVersion;
        const std::vector<uint8_t> fresh = version == 1
                                               ? InitialBlock<NVMDATA_V1>(read.data(), record, powerOff)
                                               : InitialBlock<NVMDATA_V2>(read.data(), record, powerOff);
        if (!WriteNVMDataInternalWithDTQ(item, fresh.data(), version, kNvmDefaultDtq)) FailStep();
        return static_cast<int32_t>(kJobOK);
      });
}

// Writes the block with the dates 1 to 6 and reads it back (-2999 when the dates differ); the
// block read first is written back on every outcome once it has been read.
ZELK_JOB_EXPORT int32_t ZELKTestNVM(uint32_t context, uint32_t* handle) {
  return RunHandleExport({"=> TestNVM -------> HDevice = %d", "<= TestNVM ret=%d"}, handle,
                         [&](CScannerManagerScannerItem* item) {
                           const std::vector<uint8_t> saved = ReadWholeThroughExport(context, handle, item);
                           const uint8_t version = item->pScanner->bNvmVersion;
                           const auto restore = [&] {
                             WriteNVMDataInternalWithDTQ(item, saved.data(), version, kNvmDefaultDtq);
                           };
                           bool matched = false;
                           try {
                             std::vector<uint8_t> test = saved;
                             TestDates(&test, version, true);
                             if (!WriteNVMDataInternalWithDTQ(item, test.data(), version, kNvmDefaultDtq))
                               FailStep();
                             std::vector<uint8_t> back = ReadWholeThroughExport(context, handle, item);
                             matched = TestDates(&back, version, false);
                           } catch (...) {
                             restore();
                             throw;
                           }
                           restore();
                           return static_cast<int32_t>(matched ? kJobOK : kJobUnknownError);
                         });
}
