// The general read: the tags answered from the INQUIRY reply, the endorser's INQUIRY and driver
// state, the tags that read a fixed record (counter, calibration file, buttons, data types 0x6E,
// 0x51 and 0x50), the skew-angle queue, the JPEG tables and the tagged-data path.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "BuildProfile.h"
#include "ZelkDrvByteOrder.h"
#include "zelkapi_GeneralOperation.h"
#include "zelkapi_service.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum : uint8_t {
  kDataTypeRecord50 = 0x50,
  kDataTypeRecord51 = 0x51,
  kDataTypeRecord6E = 0x6E,
  kDataTypeCounter = 0xAC,
  kDataTypeCalibrationFile = 0xAD,
  kDataTypeButton = 0xB3,
  kEndorserItemBit = 0x40,
};

enum : uint32_t {
  kRecord6ESize = 16,
  kRecord6EListSize = 260,
  kRecord5xSize = 16,
  kCalibrationFileReply = 64,
};

const uint8_t kEndorserReadItem[kCommandBlockSize] = {0x28, 0, 0x50, 0, 0, 0, 0, 0, 1, 0};

Bytes Value8(uint32_t v) { return Bytes{static_cast<uint8_t>(v)}; }

Bytes Value16(uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  Bytes out(2);
  memcpy(out.data(), &w, 2);
  return out;
}

Bytes Value32(uint32_t v) {
  Bytes out(4);
  memcpy(out.data(), &v, 4);
  return out;
}

bool Bit(uint32_t inquiryIndex, uint8_t mask) { return (InquiryByte(inquiryIndex) & mask) != 0; }

// An inquiry word when it is not 0, else `fallback`.
uint32_t WordOr(uint32_t index, uint32_t fallback) {
  return InquiryWord(index) ? InquiryWord(index) : fallback;
}

// A text field with its trailing blanks cut (and, with `stopAtZero`, ended at its first zero), at
// most `limit` characters, and a zero behind; nothing when no character is left.
Bytes TextField(const uint8_t* field, uint32_t length, bool stopAtZero, uint32_t limit) {
  uint32_t end = 0;
  if (stopAtZero)
    while (end < length && field[end]) ++end;
  else
    end = length;
  while (end > 0 && field[end - 1] == ' ') --end;
  if (end == 0) return {};
  if (end > limit) end = limit;
  Bytes out(field, field + end);
  out.push_back(0);
  return out;
}

// One READ through ReadIOCommand into a zeroed record; a failure leaves it zero.
Bytes ReadRecord(uint32_t size, uint8_t dataType, uint16_t qualifier) {
  Bytes record(size ? size : 1, 0);
  uint32_t shortStatus, longStatus;
  if (!ReadIOCommand(pIo, record.data(), size, dataType, qualifier, &shortStatus, &longStatus))
    std::fill(record.begin(), record.end(), 0);
  record.resize(size);
  return record;
}

void WordToHost(uint8_t* p) {
  const uint16_t v = GetBE16(p);
  memcpy(p, &v, 2);
}

void DwordToHost(uint8_t* p) {
  const uint32_t v = GetBE32(p);
  memcpy(p, &v, 4);
}

// The 260-byte record of data type 0x6E, qualifiers 1 and 2: the 16-bit value at 0 and the 16-bit
// array from byte 6 (byte 3 gives its length in bytes) in host order.
void Record6EToHost(uint8_t* record) {
  WordToHost(record);
  for (uint32_t i = 0; i < record[3] / 2u; ++i) WordToHost(record + 6 + 2 * i);
}

// Tags 54 to 57: READ of data type 0x51 or 0x50; qualifier 0 gives the low byte of a 16-bit
// value, qualifier 1 a list of 16-byte records read as `count` bytes.
Bytes ReadRecords5x(uint16_t tag, uint16_t count) {
  const uint8_t dataType = tag <= 55 ? kDataTypeRecord51 : kDataTypeRecord50;
  if (!Bit(159, 0x02)) return tag % 2 == 0 ? Value16(0) : Bytes{};
  if (tag % 2 == 0) return Value16(GetBE16(ReadRecord(2, dataType, 0).data()) & 0xFF);
  Bytes records = ReadRecord(count, dataType, 1);
  for (uint32_t at = 0; at + kRecord5xSize <= count; at += kRecord5xSize)
    for (uint32_t word : {0u, 2u, 4u, 6u, 8u, 10u, 14u}) WordToHost(records.data() + at + word);
  return records;
}

Bytes ReadRecord6E(uint16_t tag) {
  if (!Bit(159, 0x10)) return tag == 51 ? Bytes(kRecord6ESize, 0) : Bytes(kRecord6EListSize, 0);
  if (tag == 51) {
    Bytes r = ReadRecord(kRecord6ESize, kDataTypeRecord6E, 0);
    DwordToHost(r.data());
    WordToHost(r.data() + 4);
    return r;
  }
  Bytes r = ReadRecord(kRecord6EListSize, kDataTypeRecord6E, 1);
  Record6EToHost(r.data());
  return r;
}

// Tag 39: the size word 33 x n, then an entry per button from its 32-byte record; a record that
// cannot be read leaves its entry zero.
Bytes ReadButtonTable() {
  const uint32_t n = InquiryByte(92);
  Bytes table(4 + n * kButtonEntrySize, 0);
  const uint32_t size = n * kButtonEntrySize;
  memcpy(table.data(), &size, 4);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t record[kButtonRecordSize] = {};
    uint32_t shortStatus, longStatus;
    if (!ReadIOCommand(pIo, record, sizeof record, kDataTypeButton, static_cast<uint16_t>(i), &shortStatus,
                       &longStatus))
      continue;
    uint8_t* entry = table.data() + 4 + i * kButtonEntrySize;
    entry[0] = static_cast<uint8_t>(i + 1);
    const uint16_t value = GetBE16(record);
    memcpy(entry + 1, &value, 2);
    memcpy(entry + 3, record + 2, 3);
  }
  return table;
}

// Tag 50: the oldest page skew angle, as stored; the queue moves up and its last slot is freed.
Bytes TakeOldestSkewAngle() {
  if (blDriverSyncCreated) EnterZelkCriticalSection(&csScanningStatus);
  Bytes angle(bSkewAngle, bSkewAngle + 2);
  memmove(bSkewAngle, bSkewAngle + 2, kSkewAngleBytes - 2);
  bSkewAngle[kSkewAngleBytes - 2] = 0xFF;
  bSkewAngle[kSkewAngleBytes - 1] = 0xFF;
  if (blDriverSyncCreated) LeaveZelkCriticalSection(&csScanningStatus);
  return angle;
}

// Tag 27: bytes 17 to 24 of the 64-byte calibration-file record.
Bytes CalibrationFileBytes() {
  const Bytes reply = ReadRecord(kCalibrationFileReply, kDataTypeCalibrationFile, kDefaultQualifier);
  return Bytes(reply.begin() + 17, reply.begin() + 25);
}

Bytes ReadEndorserItem() {
  if (!EndorserHasBit42(kEndorserItemBit)) return Value8(0);
  uint8_t command[kCommandBlockSize];
  memcpy(command, kEndorserReadItem, sizeof command);
  uint8_t value = 0;
  if (!pIo->EndoserDoIo(command, &value, 1, 0)) value = 0;
  return Value8(value);
}

uint32_t MicrState() {
  if (!pIo->IsMicrOK()) return 0;
  return pIo->GetMicrStatus() == 0 ? 1 : 2;
}

// The tags answered from the two INQUIRY replies and driver state.
// clang-format off
bool InquiryTag(uint16_t tag, Bytes* out) {
  const uint32_t speedA = Bit(94, 0x04) ? 120u : 0u, speedB = Bit(128, 0x10) ? 120u : 0u;  // default speeds
  const uint8_t* inquiry = reinterpret_cast<const uint8_t*>(&InquiryData);
  switch (tag) {
    case 1: *out = Value16(WordOr(138, speedA)); return true;
    case 2: case 4: *out = Value16(speedA); return true;
    case 3: *out = Value16(WordOr(134, speedA)); return true;
    case 5: *out = Value16(WordOr(140, speedB)); return true;
    case 6: case 8: *out = Value16(speedB); return true;
    case 7: *out = Value16(WordOr(136, speedB)); return true;
    case 10: *out = TextField(inquiry + 16, 16, true, 15); return true;
    case 12: *out = Value8(MicrState()); return true;
    case 13: *out = Value16(InquiryWord(144)); return true;
    case 14: *out = Value8(InquiryByte(146)); return true;
    case 15: *out = Value8(bEndorserStatus); return true;
    case 16: *out = TextField(EndorserInquiryData + 16, 16, false, 16); return true;
    case 17: *out = TextField(EndorserInquiryData + 32, 4, false, 4); return true;
    case 18: *out = Value8(bImprinterStatus); return true;
    case 19: *out = Value16(InquiryWord(151)); return true;
    case 21: *out = Value8((InquiryByte(156) >> 5) & 0x03); return true;
    case 22: *out = Value8(EndorserInquiryData[42] & 0x01); return true;
    case 23: *out = Value16(GetBE16(EndorserInquiryData + 50)); return true;
    case 24: *out = Value8((InquiryByte(155) >> 2) & 0x0F); return true;
    case 26: *out = Value8(InquiryByte(155) >> 7); return true;
    case 30: *out = Value8((InquiryByte(157) >> 5) & 1); return true;
    case 37: *out = Value8((InquiryByte(157) >> 3) & 1); return true;
    case 38: *out = Value8((InquiryByte(157) >> 1) & 1); return true;
    case 40: *out = Value8(InquiryByte(158) >> 7); return true;
    case 66: *out = Value16(GetBE16(EndorserInquiryData + 36)); return true;
    case 86: *out = Value8((InquiryByte(164) >> 5) & 1); return true;
    case 89: *out = Value8(EndorserHasBit42(kEndorserItemBit) ? 1 : 0); return true;
    case 94:  // the older build passes tag 94 on as tagged data
      if (BuildProfile().olderBuild) return false;
      *out = Value8((InquiryByte(164) >> 3) & 1);
      return true;
    default: return false;
  }
}

// The tags that read a fixed record from the scanner, the skew queue and the endorser's item.
bool CommandTag(uint16_t tag, uint16_t count, Bytes* out) {
  switch (tag) {
    case 25: *out = Value8(ReadRecord(1, kDataTypeCounter, kDefaultQualifier)[0]); return true;
    case 27: *out = CalibrationFileBytes(); return true;
    case 39: *out = ReadButtonTable(); return true;
    case 50: *out = TakeOldestSkewAngle(); return true;
    case 51: case 52: *out = ReadRecord6E(tag); return true;
    case 54: case 55: case 56: case 57: *out = ReadRecords5x(tag, count); return true;
    case 87: *out = Bit(164, 0x20) ? Value16(GetBE16(ReadRecord(2, kDataTypeCalibrationFile, 5).data())) : Value16(0);
      return true;
    case 88: *out = ReadEndorserItem(); return true;
    default: return false;
  }
}
// clang-format on

// The JPEG tables and the MICR switch.
bool DriverTableTag(uint16_t tag, Bytes* out) {
  JpegTableSlot slot;
  if (FindJpegTable(tag, &slot)) {
    *out = Bytes(slot.table, slot.table + JpegTableLength(slot));
    return true;
  }
  if (tag != 0x400B) return false;
  *out = Value8(bEnableMicr);
  return true;
}

// Tag 53: size / 260 records of data type 0x6E, qualifier 2, each turned to host order; 0 when
// the scanner has none or the size holds no whole number of records.
int ReadRecord6EList(uint8_t* data, uint32_t size) {
  if (!Bit(159, 0x10) || size % kRecord6EListSize != 0) return 0;
  uint32_t shortStatus, longStatus;
  if (!ReadIOCommand(pIo, data, size, kDataTypeRecord6E, 2, &shortStatus, &longStatus)) {
    memset(data, 0, size);
    return 1;
  }
  for (uint32_t at = 0; at < size; at += kRecord6EListSize) Record6EToHost(data + at);
  return 1;
}

// Tag 11: the 24-bit value at 130 when the word at 87 is set and below it; otherwise the tag is
// read as tagged data of 4 bytes.
int ReadTag11(DDS_DATA_TYPE type, uint8_t* data, uint32_t size) {
  const uint16_t word = InquiryWord(87);
  const uint32_t limit = GetBE24(reinterpret_cast<const uint8_t*>(&InquiryData) + 130);
  if (word != 0xFFFF && word < limit) {
    const Bytes value = Value32(limit);
    memcpy(data, value.data(), size < 4 ? size : 4);
    return 1;
  }
  return TaggedRead(11, type, data, size < 4 ? size : 4);
}

}  // namespace

int GeneralRead(uint16_t tag, DDS_DATA_TYPE type, uint16_t count, uint8_t* data) {
  const uint32_t size = count * DdsElementSize(type);
  DbgPrintf(1, "GeneralRead:Tag %d,DataType %d, Count%d", tag, type, count);
  if (size) memset(data, 0, size);
  if (tag == 11) return ReadTag11(type, data, size);
  if (tag == 53) return ReadRecord6EList(data, size);
  Bytes result;
  if (!InquiryTag(tag, &result) && !CommandTag(tag, count, &result) && !DriverTableTag(tag, &result))
    return TaggedRead(tag, type, data, size);
  const size_t copied = result.size() < size ? result.size() : size;
  if (copied) memcpy(data, result.data(), copied);
  return 1;
}
