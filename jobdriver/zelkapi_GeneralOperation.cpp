// The job driver's general operation and command pass-through: ZELKGeneralOperation with its read
// tags (INQUIRY values and tables, the item's JPEG tables, READ 0x9D, 0xE0, 0xE1 and 0xE2) and send
// tags (SEND 0xE0, 0xE1, 0xE2 and 0x8C), the single SEND and READ in the device check, and
// ZELKSCSICommand, whose phases the bus object passes nowhere.
#include "jobdriver/zelkapi_GeneralOperation.h"

#include <cstring>
#include <vector>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint8_t {
  kDataTypeDeviceValues = 0x9D,
  kDataTypeRecordE0 = 0xE0,
  kDataTypeEntryE1 = 0xE1,
  kDataTypeEntriesE2 = 0xE2,
  kDataTypeTable8C = 0x8C,
};

enum : uint32_t {
  kDeviceValuesSize = 7,
  kRecordE0Size = 20,
  kRecordE0HostSize = 16,
  kEntrySize = 260,  // a value, a kind, a byte count, two bytes, then the words of kind 1
  kEntryE1Size = 265,
  kEntriesE2Head = 7,
  kRecordE1SendSize = 6,
  kTable8CHead = 9,
  kTable8CEntrySize = 8,
  kTable4EntrySize = 4,
  kTable6EntrySize = 6,
};

// INQUIRY bytes read here.
enum : uint32_t {
  kInquiryTable6Offset = 48,
  kInquiryTable4Offset = 64,
  kInquiryValues = 80,  // four 16-bit values: a kind in bits 14-15, the value in bits 0-13
  kInquiryValueSwitches = 91,
  kInquiryDeviceDataBits = 96,
  kInquiryTable8CBits = 97,
};

// The INQUIRY data as the model keeps them; bytes past the kept length read as 0.
struct InquiryView {
  ZELK_InquiryData_UNION data;

  explicit InquiryView(CScannerManagerScannerItem* item) { item->pScanner->GetInquiryData(&data); }
  uint8_t Byte(uint32_t at) const { return at < kJobInquiryDataSize ? data.bData[at] : 0; }
  bool Bit(uint32_t at, uint8_t mask) const { return (Byte(at) & mask) != 0; }
  uint16_t Word(uint32_t at) const { return static_cast<uint16_t>((Byte(at) << 8) | Byte(at + 1)); }
  // Entries of `entrySize` bytes of the table whose offset stands at `offsetField`: its count byte
  // says how many, but only the entries that lie wholly within the kept data count.
  uint32_t TableEntries(uint32_t offsetField, uint32_t entrySize, const uint8_t** first) const {
    const uint32_t at = Word(offsetField);
    if (at >= kJobInquiryDataSize) return 0;
    const uint32_t fit = (kJobInquiryDataSize - at - 1) / entrySize;
    *first = data.bData + at + 1;
    return data.bData[at] < fit ? data.bData[at] : fit;
  }
};

// Copies at most `room` of `n` bytes into the caller's data.
void CopyOut(void* data, uint64_t room, const void* from, uint64_t n) {
  if (n > room) n = room;
  if (n) memcpy(data, from, static_cast<size_t>(n));
}

void CopyWordOut(void* data, uint64_t room, uint16_t value) { CopyOut(data, room, &value, sizeof value); }

uint16_t HostWord(const uint8_t* p) { return GetBE16(p); }

void SwapWordAt(uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  PutBE16(p, v);
}

void SwapLongAt(uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  PutBE32(p, v);
}

// A 260-byte entry turned between the wire and the host (the same swaps both ways): its 16-bit
// value and, for kind 1, the (byte count / 2) words from byte 6 on.
void SwapEntry(uint8_t* entry) {
  SwapWordAt(entry);
  if (entry[2] != 1) return;
  for (uint32_t i = 0; i < entry[3] / 2u; ++i) SwapWordAt(entry + 6 + 2 * i);
}

// Tags 1 to 8: a value of bytes 80 to 87 when its switch in byte 91 is on; odd tags take kinds 0
// and 1, even tags kind 1 only.
uint16_t InquiryValue(const InquiryView& inquiry, uint32_t tag) {
  const uint32_t pair = (tag - 1) / 2;
  const uint8_t switchBit = pair < 2 ? 0x01 : 0x02;
  if (!inquiry.Bit(kInquiryValueSwitches, switchBit)) return 0;
  const uint16_t word = inquiry.Word(kInquiryValues + 2 * pair);
  const uint32_t kind = word >> 14;
  const bool odd = tag % 2 == 1;
  return (kind == 1 || (odd && kind == 0)) ? static_cast<uint16_t>(word & 0x3FFF) : 0;
}

struct JpegTable {
  const uint8_t* table;
  uint32_t length;
};

// Tags 9 to 18: the item's JPEG tables; a value table holds as many bytes as its count table adds
// up to (at most 256).
JpegTable ItemJpegTable(const CScannerManagerScannerItem* item, uint32_t tag) {
  struct Pair {
    const uint8_t* lengths;
    const uint8_t* values;
  };
  const Pair pairs[] = {{item->bDHT_Y_AC_L, item->bDHT_Y_AC_V},
                        {item->bDHT_Y_DC_L, item->bDHT_Y_DC_V},
                        {item->bDHT_C_AC_L, item->bDHT_C_AC_V},
                        {item->bDHT_C_DC_L, item->bDHT_C_DC_V}};
  if (tag == 9) return {item->bDQT_Y, kJobQuantTableSize};
  if (tag == 10) return {item->bDQT_C, kJobQuantTableSize};
  const Pair& p = pairs[(tag - 11) / 2];
  if (tag % 2 == 1) return {p.lengths, kJobHuffmanLengthsSize};
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kJobHuffmanLengthsSize; ++i) sum += p.lengths[i];
  return {p.values, sum < kJobHuffmanValuesSize ? sum : static_cast<uint32_t>(kJobHuffmanValuesSize)};
}

// Tag 19: each 4-byte entry as two 16-bit values in host order.
void ReadTable4(const InquiryView& inquiry, uint8_t* data, uint64_t size) {
  const uint8_t* entry = nullptr;
  const uint32_t n = inquiry.TableEntries(kInquiryTable4Offset, kTable4EntrySize, &entry);
  for (uint32_t i = 0; i < n; ++i, entry += kTable4EntrySize) {
    const uint64_t at = uint64_t{i} * kTable4EntrySize;
    if (at >= size) break;
    const uint16_t values[2] = {HostWord(entry), HostWord(entry + 2)};
    CopyOut(data + at, size - at, values, sizeof values);
  }
}

// Tag 28: each 6-byte entry with its 16-bit value as stored and its 32-bit value in host order.
void ReadTable6(const InquiryView& inquiry, uint8_t* data, uint64_t size) {
  const uint8_t* entry = nullptr;
  const uint32_t n = inquiry.TableEntries(kInquiryTable6Offset, kTable6EntrySize, &entry);
  for (uint32_t i = 0; i < n; ++i, entry += kTable6EntrySize) {
    const uint64_t at = uint64_t{i} * kTable6EntrySize;
    if (at >= size) break;
    uint8_t out[kTable6EntrySize];
    memcpy(out, entry, 2);
    const uint32_t value = GetBE32(entry + 2);
    memcpy(out + 2, &value, sizeof value);
    CopyOut(data + at, size - at, out, sizeof out);
  }
}

// Tags 22 and 24: READ 0x9D, its 16-bit value (bytes 4-5) or its byte 6; 0 when the READ fails.
int ReadDeviceValue(CScannerManagerScannerItem* item, bool word, uint8_t* data, uint64_t size) {
  uint8_t reply[kDeviceValuesSize] = {};
  const int ok = ReadIOCommand(item, reply, sizeof reply, kDataTypeDeviceValues);
  if (!ok) return 0;
  if (word)
    CopyWordOut(data, size, HostWord(reply + 4));
  else
    CopyOut(data, size, reply + 6, 1);
  return ok;
}

// Tag 25: READ 0xE0, bytes 4-19 with the 32-bit value at 4 and the 16-bit value at 8 in host order.
int ReadRecordE0(CScannerManagerScannerItem* item, uint8_t* data, uint64_t size) {
  uint8_t reply[kRecordE0Size] = {};
  if (!ReadIOCommand(item, reply, sizeof reply, kDataTypeRecordE0)) return 0;
  SwapLongAt(reply + 4);
  SwapWordAt(reply + 8);
  CopyOut(data, size, reply + 4, kRecordE0HostSize);
  return 1;
}

// Tag 26: READ 0xE1, its entry at byte 5 in host order.
int ReadEntryE1(CScannerManagerScannerItem* item, uint8_t* data, uint64_t size) {
  uint8_t reply[kEntryE1Size] = {};
  if (!ReadIOCommand(item, reply, sizeof reply, kDataTypeEntryE1)) return 0;
  SwapEntry(reply + 5);
  CopyOut(data, size, reply + 5, kEntrySize);
  return 1;
}

// Tag 27: READ 0xE2 of the entries the size holds, each in host order. A size that is no whole
// number of entries reads nothing.
int ReadEntriesE2(CScannerManagerScannerItem* item, uint8_t* data, uint64_t size) {
  if (size % kEntrySize != 0) return 1;
  if (size > UINT32_MAX - kEntriesE2Head) {
    item->lStatusLong = kJobParameterError;
    return 0;
  }
  std::vector<uint8_t> reply(static_cast<size_t>(size) + kEntriesE2Head, 0);
  if (!ReadIOCommand(item, reply.data(), static_cast<uint32_t>(reply.size()), kDataTypeEntriesE2)) return 0;
  for (uint64_t at = 0; at < size; at += kEntrySize) SwapEntry(reply.data() + kEntriesE2Head + at);
  CopyOut(data, size, reply.data() + kEntriesE2Head, size);
  return 1;
}

int ReadDeviceTag(CScannerManagerScannerItem* item, const InquiryView& inquiry, uint32_t tag, uint8_t* data,
                  uint64_t size) {
  const uint8_t bits = inquiry.Byte(kInquiryDeviceDataBits);
  switch (tag) {
    case 20:
    case 21:
    case 23: {
      const uint8_t mask = tag == 20 ? 0x80 : tag == 21 ? 0x40 : 0x20;
      const uint8_t value = (bits & mask) ? 1 : 0;
      CopyOut(data, size, &value, 1);
      return 1;
    }
    case 22:
      return (bits & 0x40) ? ReadDeviceValue(item, true, data, size) : 1;
    case 24:
      return (bits & 0x20) ? ReadDeviceValue(item, false, data, size) : 1;
    case 25:
      return (bits & 0x10) ? ReadRecordE0(item, data, size) : 1;
    case 26:
      return (bits & 0x10) ? ReadEntryE1(item, data, size) : 1;
    case 27:
      return (bits & 0x10) ? ReadEntriesE2(item, data, size) : 1;
    default:
      return 1;
  }
}

int Refuse(CScannerManagerScannerItem* item) {
  item->lStatusLong = kJobParameterError;
  return 0;
}

// Tag 0x400B: the 20-byte SEND 0xE0 record: the host's first 32-bit element big-endian, its other
// 12 bytes as given.
int SendRecordE0(CScannerManagerScannerItem* item, const uint8_t* data) {
  uint8_t record[kRecordE0Size] = {0, 0, 1, kRecordE0Size};
  uint32_t first;
  memcpy(&first, data, sizeof first);
  PutBE32(record + 4, first);
  memcpy(record + 8, data + 4, kRecordE0HostSize - 4);
  return SendIOCommand(item, record, sizeof record, kDataTypeRecordE0);
}

// Tag 0x400C: the 6-byte SEND 0xE1 record with the host's 16-bit value big-endian.
int SendRecordE1(CScannerManagerScannerItem* item, const uint8_t* data) {
  uint8_t record[kRecordE1SendSize] = {0, 0, 1, kRecordE1SendSize};
  uint16_t value;
  memcpy(&value, data, sizeof value);
  PutBE16(record + 4, value);
  return SendIOCommand(item, record, sizeof record, kDataTypeEntryE1);
}

// Tag 0x400D: the 265-byte SEND 0xE2 record of one entry made big-endian.
int SendEntryE2(CScannerManagerScannerItem* item, const uint8_t* data) {
  uint8_t record[kEntryE1Size] = {0, 0, 1};
  PutBE16(record + 3, kEntryE1Size);
  memcpy(record + 5, data, kEntrySize);
  SwapEntry(record + 5);
  return SendIOCommand(item, record, sizeof record, kDataTypeEntriesE2);
}

// Tag 0x400E: the SEND 0x8C table of n 8-byte entries (n = host byte 1), behind a 9-byte head.
int SendTable8C(CScannerManagerScannerItem* item, const uint8_t* data, uint64_t size) {
  if (size < 2) return Refuse(item);
  const uint32_t n = data[1];
  if (size < uint64_t{kTable8CEntrySize} * n + 2) return Refuse(item);
  std::vector<uint8_t> record(kTable8CHead + kTable8CEntrySize * n, 0);
  record[2] = 1;
  record[7] = data[0];
  record[8] = data[1];
  if (n) memcpy(record.data() + kTable8CHead, data + 2, kTable8CEntrySize * n);
  return SendIOCommand(item, record.data(), static_cast<uint32_t>(record.size()), kDataTypeTable8C);
}

// The bytes of `count` elements of `type`.
uint64_t ValueSize(DDS_DATA_TYPE type, uint32_t count) { return uint64_t{count} * DdsElementSize(type); }

}  // namespace

int SendIOCommand(CScannerManagerScannerItem* item, uint8_t* buf, uint32_t len, uint8_t type) {
  IoObject* io = item->pIo;
  if (io->IoLockStart() && io->Send(buf, len, type)) {
    io->IoLockEnd();
    return 1;
  }
  item->lStatusLong = io->GetLongStatus();
  io->IoLockEnd();
  return 0;
}

int ReadIOCommand(CScannerManagerScannerItem* item, uint8_t* buf, uint32_t len, uint8_t type) {
  IoObject* io = item->pIo;
  if (io->IoLockStart() && io->Read(buf, len, type)) {
    io->IoLockEnd();
    return 1;
  }
  item->lStatusLong = io->GetLongStatus();
  io->IoLockEnd();
  return 0;
}

int GeneralRead(CScannerManagerScannerItem* item, uint32_t tag, DDS_DATA_TYPE type, uint32_t count,
                void* data) {
  DbgPrintf(1, "GeneralRead:Tag %d,DataType %d, Count%d", tag, type, count);
  const InquiryView inquiry(item);
  const uint64_t size = ValueSize(type, count);
  uint8_t* out = static_cast<uint8_t*>(data);
  if (size) memset(out, 0, static_cast<size_t>(size));
  if (tag == 0 || tag > 28) return 1;
  if (tag <= 8) {
    CopyWordOut(out, size, InquiryValue(inquiry, tag));
    return 1;
  }
  if (tag <= 18) {
    const JpegTable t = ItemJpegTable(item, tag);
    CopyOut(out, size, t.table, t.length);
    return 1;
  }
  if (tag == 19) {
    ReadTable4(inquiry, out, size);
    return 1;
  }
  if (tag == 28) {
    ReadTable6(inquiry, out, size);
    return 1;
  }
  return ReadDeviceTag(item, inquiry, tag, out, size);
}

int GeneralSend(CScannerManagerScannerItem* item, uint32_t tag, DDS_DATA_TYPE type, uint32_t count,
                void* data) {
  DbgPrintf(1, "GeneralSend:Tag %d,DataType %d, Count%d", tag, type, count);
  const InquiryView inquiry(item);
  const uint64_t size = ValueSize(type, count);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const bool records = inquiry.Bit(kInquiryDeviceDataBits, 0x10);
  switch (tag) {
    case 0x400B:
      return size == kRecordE0HostSize && records ? SendRecordE0(item, in) : Refuse(item);
    case 0x400C:
      return size == 2 && records ? SendRecordE1(item, in) : Refuse(item);
    case 0x400D:
      return size == kEntrySize && records ? SendEntryE2(item, in) : Refuse(item);
    case 0x400E:
      return inquiry.Bit(kInquiryTable8CBits, 0x80) ? SendTable8C(item, in, size) : Refuse(item);
    default:
      return 1;
  }
}

// A null value buffer is refused unless the value has no bytes.
ZELK_JOB_EXPORT int32_t ZELKGeneralOperation(uint32_t, uint32_t* handle, uint8_t operation, uint32_t tag,
                                             uint32_t type, uint32_t count, void* data) {
  return RunHandleExport({"=> ZELKGeneralOperation -------> HDevice = %d", "<= ZELKGeneralOperation ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           DbgPrintf(1, "  Operation=%s, Tag=%d, DataType=%x , Data Count=%d",
                                     operation == 1   ? "Read"
                                     : operation == 2 ? "Write"
                                                      : "Unknow",
                                     tag, type, count);
                           if (operation != 1 && operation != 2) FailStep();
                           const uint64_t size = ValueSize(type, count);
                           if ((!data && size) || size > SIZE_MAX) FailWithCode(kJobParameterError);
                           const int ok = operation == 1 ? GeneralRead(item, tag, type, count, data)
                                                         : GeneralSend(item, tag, type, count, data);
                           if (!ok) FailStep();
                           return static_cast<int32_t>(kJobOK);
                         });
}

// Each phase that has a buffer and a size is logged, dumped and handed to the bus object's
// DoIoPass, which moves nothing; a phase that DoIoPass refuses fails with the bus object's status.
ZELK_JOB_EXPORT int32_t ZELKSCSICommand(uint32_t, uint32_t* handle, SCSICOMMAND_PARAM param) {
  return RunHandleExport(
      {"=> ZELKSCSICommand -------> HDevice = %d", "<= ZELKSCSICommand ret=%d"}, handle,
      [&](CScannerManagerScannerItem* item) {
        DeviceCheck check(item);
        const struct {
          const char* line;
          uint8_t* buffer;
          uint32_t size;
          uint32_t ioType;
        } phases[] = {
            {"ZELKSCSICommand: Cmd, size=%i IOtype=%i", param.pCmd, param.bCmdSize, param.CmdIOType},
            {"ZELKSCSICommand: Data, size=%i IOtype=%i", param.pData, param.dwDataSize, param.DataIOType},
            {"ZELKSCSICommand: Status, size=%i IOtype=%i", param.pStatus, param.dwStatusSize,
             param.StatusIOType},
        };
        for (const auto& p : phases) {
          if (!p.size || !p.buffer) continue;
          DbgPrintf(1, p.line, static_cast<int>(p.size), static_cast<int>(p.ioType));
          DbgDump(1, p.buffer, p.size);
          if (!item->pIo->DoIoPass(p.buffer, p.size, p.ioType)) FailCommand(item);
        }
        return static_cast<int32_t>(kJobOK);
      });
}
