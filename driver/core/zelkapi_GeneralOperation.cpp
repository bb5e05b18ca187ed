// GeneralOperation and the general send: the tagged-data path (over the runtime's element types),
// the two small command functions, and the send tags (JPEG tables, MICR switch, imprinter page settings, the
// button table, the fixed records of data types 0x6E and 0x50, and the endorser's two items).
#include "zelkapi_GeneralOperation.h"

#include <cstring>
#include <initializer_list>

#include "EngineMemory.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_service.h"

uint8_t bEnableMicr = 0;

namespace {

enum : uint8_t {
  kDataTypeTagged = 0xD2,
  kDataTypeButton = 0xB3,
  kDataTypeCounter = 0xAC,
  kDataTypeRecord6E = 0x6E,
  kDataTypeRecord50 = 0x50,
  kEndorserOffBit = 0x10,
  kEndorserItemBit = 0x40,
};

enum : uint32_t {
  kRecord4017Size = 16,
  kRecord4018Size = 2,
  kRecord4019Size = 260,
  kRecord401BSize = 14,
};

const uint8_t kEndorserSendItem[kCommandBlockSize] = {0x2A, 0, 0x50, 0, 0, 0, 0, 0, 1, 0};
const uint8_t kEndorserSendPowerOff[kCommandBlockSize] = {0x2A, 0, 0xA9, 0, 0, 0, 0, 0, 2, 0};

void SwapWord(uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  PutBE16(p, v);
}

// The first `size` bytes of `data` copied into a zeroed record of `capacity` bytes.
void CopyInto(uint8_t* record, uint32_t capacity, const uint8_t* data, uint32_t size) {
  memset(record, 0, capacity);
  if (size) memcpy(record, data, size < capacity ? size : capacity);
}

int SendJpegTable(uint16_t tag, const uint8_t* data, uint32_t size) {
  JpegTableSlot slot;
  FindJpegTable(tag, &slot);
  const uint32_t length = JpegTableLength(slot);
  if (size && length) memcpy(slot.table, data, size < length ? size : length);
  return 1;
}

int SendPageSettings(const uint8_t* data, uint32_t size) {
  const uint16_t count = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  uint8_t* entries = count ? new uint8_t[count] : nullptr;
  if (count) memcpy(entries, data, count);
  delete[] pDriverParameterImprinter_PageSettingParameter;
  pDriverParameterImprinter_PageSettingParameter = entries;
  wDriverParameterImprinter_PageSettingparameter_Num = count;
  DbgPrintf(1, "Send Endorser Page Setting Parameters Num=%d", count);
  return 1;
}

// The button table: a 32-bit size (33 x n) and n entries, each sent as its 32-byte record with the
// entry's index as qualifier, numbered from 1 without gaps.
int SendButtonTable(const uint8_t* data, uint32_t size) {
  if (size < 4) return ServiceBadParameter();
  uint32_t tableSize;
  memcpy(&tableSize, data, sizeof tableSize);
  const uint32_t n = tableSize / kButtonEntrySize;
  if (tableSize % kButtonEntrySize != 0 && n != InquiryByte(92)) return ServiceBadParameter();
  if (n == 0) return 1;
  if (4 + static_cast<uint64_t>(n) * kButtonEntrySize > size) return ServiceBadParameter();
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* entry = data + 4 + i * kButtonEntrySize;
    if (entry[0] != i + 1) return ServiceBadParameter();
    uint8_t record[kButtonRecordSize] = {};
    uint16_t value;
    memcpy(&value, entry + 1, sizeof value);
    PutBE16(record, value);
    memcpy(record + 2, entry + 3, 3);
    if (!ServiceSend(record, sizeof record, kDataTypeButton, static_cast<uint16_t>(i))) return 0;
  }
  return 1;
}

// Tags 0x4017 to 0x4019: a fixed record of data type 0x6E, sent as `size` bytes of a big-endian
// copy. A size beyond the record is refused before any exchange.
int SendRecord6E(uint16_t tag, const uint8_t* data, uint32_t size) {
  if (!(InquiryByte(159) & 0x10)) return 1;
  const uint32_t capacity = tag == 0x4017   ? kRecord4017Size
                            : tag == 0x4018 ? kRecord4018Size
                                            : kRecord4019Size;
  if (size > capacity) return ServiceBadParameter();
  uint8_t record[kRecord4019Size];
  CopyInto(record, capacity, data, size);
  if (tag == 0x4017) {
    uint32_t first;
    memcpy(&first, record, sizeof first);
    PutBE32(record, first);
  } else {
    SwapWord(record);
  }
  if (tag == 0x4019 && record[2] == 1)
    for (uint32_t i = 0; i < record[3] / 2u; ++i) SwapWord(record + 6 + 2 * i);
  const uint16_t qualifier = static_cast<uint16_t>(tag - 0x4017);
  return ServiceSend(record, size, kDataTypeRecord6E, qualifier) ? 1 : 0;
}

// Tag 0x401B: the header and the 14-byte records behind it turned big-endian in the caller's
// buffer, then sent through SendIOCommand, which leaves the error status alone. Only records that
// lie wholly within the `count` bytes sent are turned.
int SendRecords50(uint8_t* data, uint32_t count, uint32_t size) {
  if (!(InquiryByte(159) & 0x02)) return 0;
  if (count > size) return ServiceBadParameter();
  if (count >= 2) SwapWord(data);
  for (uint32_t r = 0; r < count / kRecord401BSize; ++r) {
    const uint32_t at = 2 + r * kRecord401BSize;
    if (at + kRecord401BSize > count) break;
    for (uint32_t word : {0u, 2u, 4u, 6u, 8u, 12u}) SwapWord(data + at + word);
  }
  uint32_t shortStatus, longStatus;
  return SendIOCommand(pIo, data, count, kDataTypeRecord50, 0, &shortStatus, &longStatus) ? 1 : 0;
}

// Tags 0x4028 and 0x4029 through the endorser channel, when the endorser offers the item.
int SendEndorserItem(uint16_t tag, const uint8_t* data, uint32_t size) {
  const bool item = tag == 0x4028;
  if (!EndorserHasBit42(item ? kEndorserItemBit : kEndorserOffBit)) return 1;
  if (size < (item ? 1u : 2u)) return ServiceBadParameter();
  uint8_t command[kCommandBlockSize];
  memcpy(command, item ? kEndorserSendItem : kEndorserSendPowerOff, sizeof command);
  uint8_t out[2] = {data[0], 0};
  if (!item) {
    memcpy(out, data, sizeof out);
    SwapWord(out);
  }
  if (pIo->EndoserDoIo(command, out, 0, item ? 1 : 2)) return 1;
  CopyBusStatus(pIo);
  return 0;
}

int SendFixedTag(uint16_t tag, uint8_t* data, uint32_t size, uint16_t count, bool* handled) {
  *handled = true;
  if (tag >= 0x4001 && tag <= 0x400A) return SendJpegTable(tag, data, size);
  switch (tag) {
    case 0x400B:
      if (size) bEnableMicr = data[0];
      DbgPrintf(1, "Send Enable Micr data=%d", bEnableMicr);
      return 1;
    case 0x400C:
      return SendPageSettings(data, size);
    case 0x400D:
      if (!size) return ServiceBadParameter();
      return ServiceSend(data, 1, kDataTypeCounter, 0) ? 1 : 0;
    case 0x4012:
      return SendButtonTable(data, size);
    case 0x4017:
    case 0x4018:
    case 0x4019:
      return SendRecord6E(tag, data, size);
    case 0x401B:
      return SendRecords50(data, count, size);
    case 0x4028:
    case 0x4029:
      return SendEndorserItem(tag, data, size);
    default:
      *handled = false;
      return 1;
  }
}

}  // namespace

bool SendIOCommand(IoObject* io, uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier,
                   uint32_t* shortStatus, uint32_t* longStatus) {
  *shortStatus = 0;
  *longStatus = 0;
  const bool locked = io->IoLockStart();
  const bool ok = locked && io->Send(buffer, length, dataType, qualifier);
  if (!ok) {
    *shortStatus = io->GetStatus();
    *longStatus = io->dwLongStatus;
  }
  if (locked) io->IoLockEnd();
  return ok;
}

bool ReadIOCommand(IoObject* io, uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier,
                   uint32_t* shortStatus, uint32_t* longStatus) {
  *shortStatus = 0;
  *longStatus = 0;
  const bool locked = io->IoLockStart();
  const bool ok = locked && io->Read(buffer, length, dataType, qualifier, 0);
  if (!ok) {
    *shortStatus = io->GetStatus();
    *longStatus = io->dwLongStatus;
  }
  if (locked) io->IoLockEnd();
  return ok;
}

// The tagged READ through ReadIOCommand: a read that the lock or the scanner refuses, or whose
// transfer fails, leaves the buffer zero and the error status as it was; the result is 1.
int TaggedRead(uint16_t tag, DDS_DATA_TYPE type, uint8_t* data, uint32_t size) {
  if (!(InquiryByte(128) & 0x08)) return 1;
  uint32_t shortStatus, longStatus;
  if (ReadIOCommand(pIo, data, size, kDataTypeTagged, tag, &shortStatus, &longStatus))
    ConvertDdsElements(data, size, type);
  else if (size)
    memset(data, 0, size);
  return 1;
}

// A big-endian copy of the caller's elements; the caller's buffer stays as it was.
int TaggedSend(uint16_t tag, DDS_DATA_TYPE type, const uint8_t* data, uint32_t size) {
  uint8_t* copy = static_cast<uint8_t*>(AllocEngineMemory(size ? size : 1));
  if (!copy) {
    SetErrorStatus(kShortInitOutOfMemory, kLongOutOfMemory);
    return 1;
  }
  if (size) memcpy(copy, data, size);
  ConvertDdsElements(copy, size, type);
  ServiceSend(copy, size, kDataTypeTagged, tag);
  FreeEngineMemory(copy);
  return 1;
}

int GeneralSend(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* data) {
  const uint32_t size = count * DdsElementSize(type);
  DbgPrintf(1, "GeneralSend:Tag %d,DataType %d, Count%d", tag, type, count);
  bool handled = false;
  const int ret = SendFixedTag(tag, data, size, count, &handled);
  return handled ? ret : TaggedSend(tag, type, data, size);
}

ZELK_EXPORT int GeneralOperation(uint8_t operation, uint16_t tag, DDS_DATA_TYPE type, uint16_t count,
                                 void* data) {
  DbgPrintf(1, "=>GeneralOprtaion");
  DbgPrintf(1, "  Operation=%d, Tag=%d, DataType=%x , Data Count=%d", operation, tag, type, count);
  const int ret = RunServiceExport("GeneralOperation", [&] {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    if (operation != 1 && operation != 2) return 0;
    if (!bytes && count * DdsElementSize(type) != 0) return ServiceBadParameter();
    return operation == 1 ? GeneralRead(tag, type, count, bytes) : GeneralSend(tag, type, count, bytes);
  });
  DbgPrintf(1, "<=GeneralOprtaion ret=%d", ret);
  return ret;
}
