// The non-volatile memory services: reading and writing the scanner's NVM record whole or by tag,
// its self-test, the serial-number check, the edge offsets and the initialisation; and the
// endorser's NVM block and the OEM block that the initialisation also fills.
#include "zelkapi_NVM.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "BuildProfile.h"
#include "ZelkClock.h"
#include "ZelkDrvByteOrder.h"

namespace {

// The two endorser bits are tested apart. 0x10 decides whether ReadNvmBody takes PowerOffTime from
// the endorser and whether initialisation stores 240 or 0 there; 0x20 decides whether tag 16 is
// written to the endorser instead of the NVM record.
enum : uint8_t {
  kDataTypeNvm = 0x69,
  kDataTypeNvmWrite = 0x85,
  kDataTypeEndorserField = 0xD1,
  kEndorserPowerOffBit = 0x10,
  kEndorserTakesTimeBit = 0x20,
};

// The OEM block is sent with the same data type as the NVM record (0x85), so this qualifier is
// what sets the two apart on a write.
enum : uint16_t { kQualifierFesar = 0xF0 };

enum : uint32_t {
  kFeatureNvmQualifier2 = 8,
  kFeatureEdgeTestUnit = 18,
  kFeatureNvmQualifier0 = 19,
  kFeatureFesarBlock = 56,
  kFeaturePowerTimes = 63,
  kFeatureFesarSmall = 64,
  kFeatureFesarLarge = 65,
  kEndorserRecordHead = 8,  // offset and length ahead of a field write's data
};

// A READ whose last length byte is 0x80, so it asks for 128 bytes. kEndorserNvmSize, which
// ReadEndorserBlock passes as the buffer size, has to agree with it.
const uint8_t kEndorserReadNvm[kCommandBlockSize] = {0x28, 0, kDataTypeNvm, 0, 0, 0, 0, 0, 0x80, 0};

// Returns 0 so that a body can end with it in one statement. It sets the long status only, and it
// is called before any device traffic of the refused request.
int BadParameter() {
  SetErrorStatusLong(kLongBadParameter);
  return 0;
}

// ---- byte order of the blocks' numbers ----

enum class Direction { kToHost, kToWire };

// Turns the number of `width` bytes (2 or 4) at `p` between big-endian and host order.
void ConvertNumber(uint8_t* p, uint32_t width, Direction direction) {
  // Any width other than 4 is handled as 2. The bytes go through memcpy because the numbers need
  // not be aligned: the endorser block has 4-byte numbers at 10, 14 and 18. Wire bytes 00 00 01 2C
  // become the host number 300, and back.
  if (width == 4) {
    uint32_t v;
    if (direction == Direction::kToHost) {
      v = GetBE32(p);
      memcpy(p, &v, 4);
    } else {
      memcpy(&v, p, 4);
      PutBE32(p, v);
    }
  } else {
    uint16_t v;
    if (direction == Direction::kToHost) {
      v = GetBE16(p);
      memcpy(p, &v, 2);
    } else {
      memcpy(&v, p, 2);
      PutBE16(p, v);
    }
  }
}

struct NumberField {
  uint32_t offset;
  uint32_t width;
};

// Offsets count from the start of the endorser block. Each number may be listed only once, since
// converting it a second time on a little-endian host would restore the wire order.
const NumberField kEndorserNumbers[] = {{10, 4}, {14, 4}, {18, 4},  {22, 2},  {42, 2},
                                        {44, 2}, {46, 2}, {104, 2}, {106, 2}, {108, 2}};

// The numbers of the 176-byte OEM block; the 160-byte block has only those marked in both.
struct FesarField {
  uint32_t offset;
  uint32_t width;
  // Must stay false for every offset from 160 on, because those numbers lie behind the end of the
  // 160-byte block and converting them would touch memory past it.
  bool inSmall;
};

const FesarField kFesarNumbers[] = {
    {0, 4, true},    {4, 4, true},    {8, 4, true},    {40, 4, true},   {44, 4, true},   {48, 4, true},
    {52, 2, true},   {54, 2, true},   {56, 2, true},   {58, 2, false},  {60, 4, false},  {64, 4, true},
    {68, 4, true},   {72, 4, true},   {80, 2, true},   {82, 2, true},   {84, 2, true},   {96, 2, false},
    {98, 2, false},  {100, 2, false}, {102, 2, false}, {128, 2, false}, {160, 2, false}, {162, 2, false},
    {164, 2, false}, {166, 2, false}, {168, 4, false},
};

// Converts in place, so each block must pass through exactly once per direction. Any size other
// than the large one is treated as the small block.
void ConvertFesarNumbers(uint8_t* block, uint32_t size, Direction direction) {
  for (const FesarField& f : kFesarNumbers)
    if (size == kFesarBlockLarge || f.inSmall) ConvertNumber(block + f.offset, f.width, direction);
}

// ---- the endorser channel ----

bool ReadEndorserBlock(uint8_t* block) {
  // Clearing first means that bytes the endorser does not deliver read as zero. The caller must
  // already hold the bus lock; both callers run this inside RunLocked. The numbers are left in
  // wire order.
  memset(block, 0, kEndorserNvmSize);
  uint8_t command[kCommandBlockSize];
  memcpy(command, kEndorserReadNvm, sizeof command);
  return pIo->EndoserDoIo(command, block, kEndorserNvmSize, 0);
}

// Expects the block after its numbers were turned to host order, so it has to run behind the
// conversion loop in ReadEndorserNVMData.
void LogEndorserBlock(const uint8_t* block) {
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    memcpy(&v, block + at, 4);
    return static_cast<int>(v);
  };
  auto u16 = [&](uint32_t at) {
    uint16_t v;
    memcpy(&v, block + at, 2);
    return static_cast<int>(v);
  };
  // The serial field is 24 bytes and may be full without a terminator; the 25th byte stays zero
  // and ends the string for the log.
  char serial[25] = {};
  memcpy(serial, block + 80, 24);
  DbgPrintf(1, " Roller Count = %d", u32(10));
  DbgPrintf(1, " Inkjet Count = %d", u32(14));
  DbgPrintf(1, " Ink Cartidge capacity = %d", u32(18));
  DbgPrintf(1, " Power Off Time (minute) = %d", u16(22));
  DbgPrintf(1, " 1st month = %d", u16(42));
  DbgPrintf(1, " 1st day = %d", u16(44));
  DbgPrintf(1, " 1st year = %d", u16(46));
  DbgPrintf(1, " SN = %s", serial);
  DbgPrintf(1, " Born month = %d", u16(104));
  DbgPrintf(1, " Born day = %d", u16(106));
  DbgPrintf(1, " Born year = %d", u16(108));
}

// Sends one record of offset, length and data. Four bytes for offset 10 go out as 00 00 00 0A, 00
// 00 00 04 and the data, 12 bytes in total. A length of 0 is accepted, even with a null pointer,
// and sends the head alone. The data is sent as given, so its numbers must already be big-endian.
int WriteEndorserFieldBody(uint32_t offset, uint32_t length, const uint8_t* data, uint16_t qualifier) {
  if (length > kEndorserFieldMax || (length && !data)) return BadParameter();
  uint8_t record[kEndorserRecordHead + kEndorserFieldMax];
  PutBE32(record, offset);
  PutBE32(record + 4, length);
  if (length) memcpy(record + kEndorserRecordHead, data, length);
  const uint32_t total = kEndorserRecordHead + length;
  uint8_t command[kCommandBlockSize] = {0x2A, 0, kDataTypeEndorserField, 0, 0, 0, 0, 0, 0, 0};
  PutBE16(command + 4, qualifier);
  // Only the lowest length byte of the command is filled, so the head plus kEndorserFieldMax must
  // not exceed 255.
  command[8] = static_cast<uint8_t>(total);
  return RunLocked([&] { return pIo->EndoserDoIo(command, record, 0, total); });
}

// ---- the NVM record ----

int ReadNvmBody(NVMDATA* nvm) {
  if (!nvm) return BadParameter();
  memset(nvm, 0, sizeof *nvm);
  // Both reads run under one lock. If the endorser reports bit 0x10, its power-off time replaces
  // the one from the NVM, and a failed endorser read fails the whole call even though the record
  // itself was read.
  return RunLocked([&] {
    if (!ReadNVMDataInternal(nvm)) return false;
    if (!EndorserHasBit42(kEndorserPowerOffBit)) return true;
    uint8_t block[kEndorserNvmSize];
    if (!ReadEndorserBlock(block)) return false;
    // ReadEndorserBlock leaves wire order, so the value is decoded here. Code that reads the
    // record, changes it and writes it back therefore stores the endorser's time in the NVM too.
    nvm->PowerOffTime = GetBE16(block + 22);
    return true;
  });
}

// The qualifier is sent as given; callers that name 17 to 20 must first pass it through
// NvmWriteQualifier. The wire image is a separate buffer, so the caller's record keeps host order.
int WriteNvmBody(const NVMDATA* nvm, uint16_t qualifier) {
  if (!nvm) return BadParameter();
  LogNvmFields("NewNVMData", *nvm, false);
  uint8_t wire[kNvmRecordSize];
  NvmToWire(*nvm, wire);
  return RunLocked([&] { return pIo->Send(wire, sizeof wire, kDataTypeNvmWrite, qualifier); });
}

// ---- SetNVRAMValue ----

enum class TagAction { kZeroRecord, kPart, kWhole, kEndorser, kPowerOff };

// One tag: what it does, the offset into the NVM record or the endorser block, the qualifier it
// names, and for the endorser fields the data length, the width of their numbers (0: bytes) and
// whether the buffer must have exactly that size.
struct NvmTag {
  TagAction action;
  uint32_t offset;
  // For the tags that write the NVM record this goes through NvmWriteQualifier and may be replaced
  // by 2 or 0; for endorser fields it is sent unchanged.
  uint16_t qualifier;
  // Stays 0 for the record tags, where the caller's buffer size decides how much is written. For
  // endorser fields it must not exceed kEndorserFieldMax, the size of the buffer in
  // WriteEndorserTag.
  uint32_t length;
  uint32_t width;
  bool exactSize;
};

// The tag number is the index into this table, so rows must keep their places and a new tag can
// only be added at the end.
const NvmTag kNvmTags[] = {
    {TagAction::kZeroRecord, 0, 20, 0, 0, false},  // 0
    {TagAction::kPart, 102, 19, 0, 0, false},      // 1 FormalName
    {TagAction::kPart, 86, 19, 0, 0, false},       // 2 IdentifyInfo
    {TagAction::kWhole, 0, 17, 0, 0, false},       // 3
    {TagAction::kWhole, 0, 18, 0, 0, false},       // 4
    {TagAction::kWhole, 0, 19, 0, 0, false},       // 5
    {TagAction::kWhole, 0, 20, 0, 0, false},       // 6
    {TagAction::kPart, 34, 18, 0, 0, false},       // 7 from FirstScanMonth
    {TagAction::kPart, 0, 18, 0, 0, false},        // 8 from PadScanCount
    {TagAction::kPart, 73, 18, 0, 0, false},       // 9 from RollerCount
    {TagAction::kPart, 70, 18, 0, 0, false},       // 10 from PowerSavingTime
    {TagAction::kEndorser, 10, 18, 4, 4, true},    // 11 endorser roller count
    {TagAction::kEndorser, 80, 20, 24, 0, true},   // 12 endorser serial number
    {TagAction::kEndorser, 48, 20, 6, 2, false},   // 13 three endorser values
    {TagAction::kPart, 119, 19, 0, 0, false},      // 14 PreFeed
    {TagAction::kPart, 120, 19, 0, 0, false},      // 15 PreFeedTime
    {TagAction::kPowerOff, 122, 18, 0, 0, false},  // 16 PowerOffTime, or the endorser's
    {TagAction::kEndorser, 22, 18, 2, 2, true},    // 17 endorser power-off time
};
// Tag 16 borrows this row when the endorser takes the time, so index 17 must remain the endorser's
// power-off field.
const NvmTag& kEndorserPowerOffTag = kNvmTags[17];

// Writes an endorser field from the host-order buffer (its numbers turned big-endian). A buffer
// shorter than the field is refused rather than read past.
int WriteEndorserTag(const NvmTag& tag, const uint8_t* buffer, uint32_t size) {
  if (size < tag.length) return BadParameter();
  uint8_t data[kEndorserFieldMax];
  memcpy(data, buffer, tag.length);
  // Width 0 marks plain bytes and must skip the loop, which would otherwise never advance. Tag 13,
  // with length 6 and width 2, converts the numbers at 0, 2 and 4.
  if (tag.width)
    for (uint32_t at = 0; at < tag.length; at += tag.width)
      ConvertNumber(data + at, tag.width, Direction::kToWire);
  return WriteEndorserNVRAMInternal(tag.offset, tag.length, data, tag.qualifier);
}

// Read-modify-write of `size` bytes at the tag's offset of the NVM record.
int WriteNvmPart(const NvmTag& tag, const uint8_t* buffer, uint32_t size) {
  // The sum is taken in 64 bits because the size comes from the caller: 102 + 0xFFFFFFFF would
  // wrap to 101 in 32 bits and pass the check.
  if (static_cast<uint64_t>(tag.offset) + size > kNvmRecordSize) return BadParameter();
  NVMDATA record;
  if (!ReadNVMData(&record)) return 0;
  // The offset applies to the host-order record, so numbers in the buffer must be in host order as
  // well. The size may run over several fields: tag 7 with 6 bytes sets the three first-scan
  // dates. Size 0 writes the record back as it was read.
  if (size) memcpy(reinterpret_cast<uint8_t*>(&record) + tag.offset, buffer, size);
  return WriteNVMDataWithQualifier(&record, NvmWriteQualifier(tag.qualifier));
}

// The buffer as the whole record; a shorter buffer is followed by zeros.
int WriteNvmWhole(const NvmTag& tag, const uint8_t* buffer, uint32_t size) {
  if (size > kNvmRecordSize) return BadParameter();
  NVMDATA record;
  memset(&record, 0, sizeof record);
  if (size) memcpy(&record, buffer, size);
  return WriteNVMDataWithQualifier(&record, NvmWriteQualifier(tag.qualifier));
}

int SetNvramBody(const uint8_t* buffer, uint32_t size, uint16_t tagNumber) {
  // An unknown tag returns 1 without writing, and so does a wrong size for a tag that needs an
  // exact one. A result of 1 is therefore no proof that something was stored.
  if (tagNumber >= sizeof kNvmTags / sizeof kNvmTags[0]) return 1;
  const NvmTag& tag = kNvmTags[tagNumber];
  if (tag.exactSize && size != tag.length) return 1;
  // A null buffer passes only with size 0, or for tag 0, which never looks at it. With size 0 the
  // whole-record tags write zeros, while tag 13 is refused later because its field needs 6 bytes.
  if (!buffer && size && tag.action != TagAction::kZeroRecord) return BadParameter();
  switch (tag.action) {
    case TagAction::kZeroRecord: {
      NVMDATA zero;
      memset(&zero, 0, sizeof zero);
      return WriteNVMDataWithQualifier(&zero, NvmWriteQualifier(tag.qualifier));
    }
    case TagAction::kPart:
      return WriteNvmPart(tag, buffer, size);
    case TagAction::kWhole:
      return WriteNvmWhole(tag, buffer, size);
    case TagAction::kEndorser:
      return WriteEndorserTag(tag, buffer, size);
    case TagAction::kPowerOff:
      // The exact-size check has already run on row 16, which does not ask for it, so the endorser
      // path accepts any buffer of at least 2 bytes and uses the first two.
      if (EndorserHasBit42(kEndorserTakesTimeBit))
        return WriteEndorserTag(kEndorserPowerOffTag, buffer, size);
      return WriteNvmPart(tag, buffer, size);
  }
  return 1;
}

// ---- TestNVM, CheckNVMData, SendEdgeData ----

void SetTestDates(NVMDATA* r, uint16_t first) {
  uint16_t* dates[] = {&r->BornMonth,      &r->BornDay,      &r->BornYear,
                       &r->FirstScanMonth, &r->FirstScanDay, &r->FirstScanYear};
  for (uint16_t i = 0; i < 6; ++i) *dates[i] = static_cast<uint16_t>(first + i);
}

bool SameDates(const NVMDATA& a, const NVMDATA& b) {
  return a.BornMonth == b.BornMonth && a.BornDay == b.BornDay && a.BornYear == b.BornYear &&
         a.FirstScanMonth == b.FirstScanMonth && a.FirstScanDay == b.FirstScanDay &&
         a.FirstScanYear == b.FirstScanYear;
}

// Writes dates 1 to 6 and reads them back; the record read first is written back in any case.
// A failed write-back fails the test too, since the NVM would keep the test dates.
int TestNvmBody() {
  const uint16_t qualifier = NvmWriteQualifier(20);
  NVMDATA original;
  if (!ReadNVMData(&original)) return 0;
  // Starting from a full copy keeps every other field at its present value while the test dates
  // are in the NVM.
  NVMDATA probe = original;
  SetTestDates(&probe, 1);
  int result = 0;
  if (WriteNVMDataWithQualifier(&probe, qualifier)) {
    NVMDATA back;
    if (ReadNVMData(&back)) {
      result = SameDates(back, probe) ? 1 : 0;
      // Set only for a mismatch. When the write or the read fails, the status left by that call
      // stands.
      if (!result) SetErrorStatus(kShortUnknown, kLongUnknown);
    }
  }
  // Runs even after a failed test write, since that may have left the record changed.
  if (!WriteNVMDataWithQualifier(&original, qualifier)) return 0;
  return result;
}

int CheckNvmBody(const NVMINITDATA* data) {
  if (!data) return BadParameter();
  NVMDATA record;
  if (!ReadNVMData(&record)) return 0;
  // Both serial numbers may fill their arrays without a terminator, hence the bounded lengths.
  // Comparing the lengths first keeps "ABC" from matching "ABCD". Nothing but the serial number is
  // compared.
  const size_t given = strnlen(data->SN, sizeof data->SN);
  const size_t stored = strnlen(record.SN, sizeof record.SN);
  if (given == stored && memcmp(data->SN, record.SN, given) == 0) return 1;
  SetErrorStatus(kShortUnknown, kLongUnknown);
  return 0;
}

void LogEdgeData(const EdgeData& e, uint8_t method) {
  DbgPrintf(1, "SendEdgeData : ScanMethod = %i", method);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedLeading = %i", e.ADFFlatbedLeading);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedSide = %i", e.ADFFlatbedSide);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFLeading = %i", e.ADFLeading);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseLeading = %i", e.ADFReverseLeading);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFSide = %i", e.ADFSide);
  DbgPrintf(1, "SendEdgeData : EdgeData.ADFReverseSide = %i", e.ADFReverseSide);
}

// Puts the method's two offsets into the record; false for an unknown method.
bool TakeEdges(const EdgeData& e, uint8_t method, NVMDATA* r) {
  // Method 1 sets the ADF front page, 5 the ADF rear page and 0 the flatbed; the offsets of the
  // other two keep what was read from the NVM.
  switch (method) {
    case 1:
      r->LeadingEgdeADFFrontPage = e.ADFLeading;
      r->SideEdgeADFFrontPage = e.ADFSide;
      return true;
    case 5:
      r->LeadingEdgeADFRearPage = e.ADFReverseLeading;
      r->SideEdgeADFRearPage = e.ADFReverseSide;
      return true;
    case 0:
      r->LeadingEdgeFletbed = e.ADFFlatbedLeading;
      r->SideEdgeFletbed = e.ADFFlatbedSide;
      return true;
    default:
      return false;
  }
}

int SendEdgeBody(const EdgeData* edges, uint8_t method) {
  if (!edges) return BadParameter();
  LogEdgeData(*edges, method);
  const uint16_t qualifier = NvmWriteQualifier(20);
  NVMDATA record;
  if (!ReadNVMData(&record)) return 0;
  // An unknown method ends here, before the write, so the NVM keeps its contents.
  if (!TakeEdges(*edges, method, &record)) return 0;
  if (!WriteNVMDataWithQualifier(&record, qualifier)) return 0;
  // On models with this feature a unit test follows the write. If it fails the call returns 0,
  // although the new offsets are already stored.
  if (!CurrentModelFeature(kFeatureEdgeTestUnit)) return 1;
  return RunLocked([] { return pIo->TestUnit(1); }) ? 1 : 0;
}

// ---- InitializeNVM ----

// The new record: the current edge offsets, today's date as the manufacturing date, the serial
// number and the two bytes of the host record, the power times; everything else 0.
NVMDATA NewNvmRecord(const NVMDATA& current, const NVMINITDATA& data, const uint8_t* work,
                     const struct tm& now) {
  NVMDATA r;
  memset(&r, 0, sizeof r);
  // Copies 12 bytes starting at LeadingEdgeFletbed and so relies on the six edge offsets lying
  // next to each other in NVMDATA. Reordering those fields would carry over the wrong values.
  memcpy(&r.LeadingEdgeFletbed, &current.LeadingEdgeFletbed, 6 * sizeof(int16_t));
  // tm_mon counts from 0 and tm_year from 1900: January 2024 arrives as 0 and 124 and is stored as
  // 1 and 2024.
  r.BornMonth = static_cast<uint16_t>(now.tm_mon + 1);
  r.BornDay = static_cast<uint16_t>(now.tm_mday);
  r.BornYear = static_cast<uint16_t>(now.tm_year + 1900);
  memcpy(r.SN, data.SN, sizeof r.SN);
  // Read from the zero-filled work copy, so a host record whose dwSize ends before these bytes
  // gives 0 instead of whatever lies behind it.
  r.CCDType = work[offsetof(NVMINITDATA, CCDType)];
  r.FunctionCode = work[offsetof(NVMINITDATA, FunctionCode)];
  if (CurrentModelFeature(kFeaturePowerTimes)) {
    r.PowerSavingTime = 14;
    r.PowerOffTime = 120;
  } else {
    r.PowerSavingTime = 15;
    // Without the feature, bit 0x04 of INQUIRY byte 149 chooses between 240 and 0.
    r.PowerOffTime = (reinterpret_cast<const uint8_t*>(&InquiryData)[149] & 0x04) ? 240 : 0;
  }
  // Without this profile setting both magnifications fall back to 0 with the rest of the cleared
  // record.
  if (BuildProfile().nvmKeepsTwoMore) {
    r.VerticalMagnification = current.VerticalMagnification;
    r.HorizontalMagnification = current.HorizontalMagnification;
  }
  return r;
}

// The endorser block of a new scanner: counters cleared, the ink capacity, the serial number,
// today's date and the power-off time, each one field write in this order.
bool InitializeEndorserNvm(const char* serial, const struct tm& now) {
  // The values are built big-endian here because WriteEndorserNVRAMInternal does not convert;
  // WriteEndorserTag does that step for host buffers. The capacity 72000000 is 0x044AA200 and goes
  // out as 04 4A A2 00.
  uint8_t zero[4] = {}, capacity[4], month[2], day[2], year[2], powerOff[2];
  PutBE32(capacity, 72000000);
  PutBE16(month, static_cast<uint16_t>(now.tm_mon + 1));
  PutBE16(day, static_cast<uint16_t>(now.tm_mday));
  PutBE16(year, static_cast<uint16_t>(now.tm_year + 1900));
  PutBE16(powerOff, EndorserHasBit42(kEndorserPowerOffBit) ? 240 : 0);
  // The serial row reads 24 bytes from the pointer, so the caller's array must be at least that
  // long even if the text is shorter. The zero array serves both the 4-byte counters and the
  // 2-byte first dates.
  const struct {
    uint32_t offset, length;
    const uint8_t* data;
    uint16_t qualifier;
  } writes[] = {
      {10, 4, zero, 18},
      {14, 4, zero, 18},
      {18, 4, capacity, 18},
      {42, 2, zero, 20},
      {44, 2, zero, 20},
      {46, 2, zero, 20},
      {80, 24, reinterpret_cast<const uint8_t*>(serial), 20},
      {104, 2, month, 20},
      {106, 2, day, 20},
      {108, 2, year, 20},
      {22, 2, powerOff, 18},
  };
  // Stops at the first failed write; the fields before it stay written.
  for (const auto& w : writes)
    if (!WriteEndorserNVRAMInternal(w.offset, w.length, w.data, w.qualifier)) return false;
  return true;
}

// A model without an OEM block counts as success. The block is built in host order, and
// WriteFesarNVMData derives the same size again from the model features.
bool WriteOemBlock(const NVMDATA& fresh) {
  const uint32_t size = FesarBlockSize();
  if (size == 0) return true;
  uint8_t block[kFesarBlockLarge];
  BuildFesarBlock(fresh, block, size);
  return WriteFesarNVMData(block) != 0;
}

int InitializeNvmBody(const NVMINITDATA* data) {
  if (!data) return BadParameter();
  const uint16_t qualifier = NvmWriteQualifier(20);
  uint8_t work[kNvmInitDataTaken] = {};
  // dwSize is the host's own statement, so the copy is limited to the work buffer; a shorter
  // record leaves zeros behind it.
  memcpy(work, data, std::min<uint32_t>(data->dwSize, kNvmInitDataTaken));
  NVMDATA current;
  // Must come before the write, because the edge offsets and, where kept, the magnifications of
  // the new record come from the old one.
  if (!ReadNVMData(&current)) return 0;
  struct tm now;
  // The clock is read once, so the NVM record, the endorser and the OEM block all carry the same
  // date.
  GetZelkLocalTime(&now);
  NVMDATA fresh = NewNvmRecord(current, *data, work, now);
  // The three stores are written in turn, each with its own lock. A failure in a later one returns
  // 0 but leaves the earlier ones initialised.
  if (!WriteNVMDataWithQualifier(&fresh, qualifier)) return 0;
  if (bEndorserStatus == 1 && !InitializeEndorserNvm(data->SN, now)) return 0;
  if (CurrentModelFeature(kFeatureFesarBlock) && !WriteOemBlock(fresh)) return 0;
  return 1;
}

// ---- the OEM block ----

void PutHost16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

// INQUIRY bytes 16 to 31 at 130, trailing blanks turned into zeros, and the text's length at 128.
void PutProductText(uint8_t* block) {
  uint8_t* text = block + 130;
  memcpy(text, InquiryData.szProduct, sizeof InquiryData.szProduct);
  // Testing the index first stops the loop at the start of an all-blank text. "AB" followed by 14
  // blanks becomes "AB" with 14 zeros, and the length stored is 2.
  for (int i = static_cast<int>(sizeof InquiryData.szProduct) - 1; i >= 0 && text[i] == ' '; --i) text[i] = 0;
  PutHost16(block + 128, static_cast<uint16_t>(strnlen(reinterpret_cast<const char*>(text), 16)));
}

// Reads straight into the caller's block, which must hold 176 bytes on models with the large
// block. On a model without one the call succeeds and leaves the block untouched.
int ReadFesarBody(uint8_t* block) {
  if (!block) return BadParameter();
  return RunLocked([&] {
    const uint32_t size = FesarBlockSize();
    if (size == 0) return true;
    if (!pIo->Read(block, size, kDataTypeNvm, kQualifierFesar, 0)) return false;
    ConvertFesarNumbers(block, size, Direction::kToHost);
    return true;
  });
}

int WriteFesarBody(const uint8_t* block) {
  if (!block) return BadParameter();
  return RunLocked([&] {
    const uint32_t size = FesarBlockSize();
    if (size == 0) return true;
    // Conversion happens in a copy, so the caller's block stays in host order. The last byte is
    // sent as supplied: a caller that changes the block must renew the sum itself.
    uint8_t wire[kFesarBlockLarge];
    memcpy(wire, block, size);
    ConvertFesarNumbers(wire, size, Direction::kToWire);
    return pIo->Send(wire, size, kDataTypeNvmWrite, kQualifierFesar);
  });
}

}  // namespace

// The first feature wins if a model has both. With neither, the named qualifier is used: 20 stays
// 20, but becomes 2 or 0 on the other models.
uint16_t NvmWriteQualifier(uint16_t named) {
  if (CurrentModelFeature(kFeatureNvmQualifier2)) return 2;
  if (CurrentModelFeature(kFeatureNvmQualifier0)) return 0;
  return named;
}

// Feature 56 is required in any case, and the large size wins over the small one. A result of 0
// means there is no block to read or write.
uint32_t FesarBlockSize() {
  if (!CurrentModelFeature(kFeatureFesarBlock)) return 0;
  if (CurrentModelFeature(kFeatureFesarLarge)) return kFesarBlockLarge;
  if (CurrentModelFeature(kFeatureFesarSmall)) return kFesarBlockSmall;
  return 0;
}

// The size must reach past byte 145, where the product text ends. Numbers are stored in host
// order, ready for WriteFesarNVMData.
void BuildFesarBlock(const NVMDATA& nvm, uint8_t* block, uint32_t size) {
  memset(block, 0, size);
  block[12] = static_cast<uint8_t>(nvm.BornMonth);
  block[13] = static_cast<uint8_t>(nvm.BornDay);
  // Only the last two digits fit the byte: 2024 is stored as 24.
  block[14] = static_cast<uint8_t>(nvm.BornYear % 100);
  memcpy(block + 25, nvm.SN, 14);
  // On another bus, or with no open device, bytes 96 to 101 stay zero.
  if (pIo && pIo->DeviceInfo.dwBusType == kZelkBusUsb) {
    const uint16_t vendor = pIo->DeviceInfo.Address.Usb.wVendorId;
    const uint16_t product = pIo->DeviceInfo.Address.Usb.wProductId;
    PutHost16(block + 96, vendor);
    PutHost16(block + 98, product);
    // The sum is cut to 16 bits: 0x1234 + 0xF000 gives 0x0234.
    PutHost16(block + 100, static_cast<uint16_t>(vendor + product));
  }
  static const char kVendorText[] = "Zomasin-Kitoxen";
  // The length excludes the terminating zero: 15 characters, at bytes 104 to 118.
  PutHost16(block + 102, static_cast<uint16_t>(strlen(kVendorText)));
  memcpy(block + 104, kVendorText, strlen(kVendorText));
  PutProductText(block);
  // Sum of all bytes but the last, modulo 256, so it must be computed after every other field is
  // in place. Turning the numbers to wire order only swaps bytes within a number, so the sum still
  // holds for the block as sent.
  uint8_t sum = 0;
  for (uint32_t i = 0; i + 1 < size; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  block[size - 1] = sum;
}

// Takes the bus lock itself, as the write exports do. Bodies that combine them, such as
// WriteNvmPart and TestNvmBody, therefore call them outside RunLocked, and the lock is free
// between their read and their write.
ZELK_EXPORT int ReadNVMData(NVMDATA* nvm) {
  return LoggedDeviceExport("ReadNVMData", [&] { return ReadNvmBody(nvm); });
}

ZELK_EXPORT int WriteNVMDataWithQualifier(const NVMDATA* nvm, uint16_t qualifier) {
  return LoggedDeviceExport(
      "WriteNVMDataWithQualifier", [&] { return WriteNvmBody(nvm, qualifier); }, "WriteNVMDataInternal");
}

ZELK_EXPORT int WriteNVMData(const NVMDATA* nvm) {
  return LoggedDeviceExport("WriteNVMData", [&] {
    // Gives the same result as NvmWriteQualifier(0), so a write through this export never uses
    // qualifiers 17 to 20.
    return WriteNVMDataWithQualifier(nvm, CurrentModelFeature(kFeatureNvmQualifier2) ? 2 : 0);
  });
}

ZELK_EXPORT int SetNVRAMValue(void* buffer, uint32_t size, uint16_t tag) {
  return LoggedDeviceExport("SetNVRAMValue", [&] {
    DbgPrintf(1, " pBuffer=0x%x BufferSize=%d wTag=%04X",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size, tag);
    return SetNvramBody(static_cast<const uint8_t*>(buffer), size, tag);
  });
}

ZELK_EXPORT int TestNVM() { return LoggedDeviceExport("TestNVM", TestNvmBody); }

ZELK_EXPORT int CheckNVMData(const NVMINITDATA* data) {
  return LoggedDeviceExport("CheckNVMData", [&] { return CheckNvmBody(data); });
}

ZELK_EXPORT int SendEdgeData(const EdgeData* edges, uint8_t scanMethod) {
  return LoggedDeviceExport("SendEdgeData", [&] { return SendEdgeBody(edges, scanMethod); });
}

ZELK_EXPORT int InitializeNVM(const NVMINITDATA* data) {
  return LoggedDeviceExport("InitializeNVM", [&] { return InitializeNvmBody(data); });
}

ZELK_EXPORT int ReadEndorserNVMData(uint8_t* block) {
  return LoggedDeviceExport("ReadEndorserNVMData", [&]() -> int {
    if (!block) return BadParameter();
    // Only the transfer needs the lock; conversion and logging work on the caller's block
    // afterwards. A failed read returns before the conversion.
    if (!RunLocked([&] { return ReadEndorserBlock(block); })) return 0;
    for (const NumberField& f : kEndorserNumbers)
      ConvertNumber(block + f.offset, f.width, Direction::kToHost);
    LogEndorserBlock(block);
    return 1;
  });
}

ZELK_EXPORT int WriteEndorserNVRAMInternal(uint32_t offset, uint32_t length, const uint8_t* data,
                                           uint16_t qualifier) {
  return LoggedDeviceExport("WriteEndorserNVRAMInternal",
                            [&] { return WriteEndorserFieldBody(offset, length, data, qualifier); });
}

ZELK_EXPORT int ReadFesarNVMData(uint8_t* block) {
  return LoggedDeviceExport("ReadFesarNVMData", [&] { return ReadFesarBody(block); });
}

ZELK_EXPORT int WriteFesarNVMData(const uint8_t* block) {
  return LoggedDeviceExport("WriteFesarNVMData", [&] { return WriteFesarBody(block); });
}
