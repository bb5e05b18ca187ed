// The device ability record, version 200: built from a fresh INQUIRY reply by
// Inquiry2ToScannerDeviceAbility200 and handed out by ZELKGetDeviceAbility.
#include <strings.h>

#include <cstring>

#include "core/ZelkDrvByteOrder.h"
#include "jobdriver/zelkapi.h"

namespace {

enum : uint32_t {
  kAbilityVersion = 200,
  kInquiryReadLength = 256,
  kListCapacity = 8,
};

// One bit of the reply sets one bit of a record word.
struct BitRule {
  uint8_t byte;
  uint8_t bit;
  uint32_t flag;
};
// When bit `ifBit` of the byte is set, one of two record bits: `whenSet` when bit `whenBit` is set
// too, else `whenClear`.
struct ChoiceRule {
  uint8_t byte;
  uint8_t ifBit;
  uint8_t whenBit;
  uint32_t whenSet;
  uint32_t whenClear;
};

const BitRule kFlagsABits[] = {{89, 0, 0x1}, {90, 4, 0x2}, {98, 5, 0x10}, {98, 4, 0x20}};
const ChoiceRule kFlagsAChoices[] = {
    {98, 6, 7, 0x8, 0x4},
    {98, 3, 2, 0x80, 0x40},
    {98, 1, 0, 0x200, 0x100},
    {99, 7, 6, 0x800, 0x400},
    {99, 5, 4, 0x2000, 0x1000},
    {99, 3, 2, 0x8000, 0x4000},
    {99, 1, 0, 0x20000, 0x10000},
    {100, 7, 6, 0x80000, 0x40000},
    {100, 5, 4, 0x200000, 0x100000},
    {100, 3, 2, 0x2000000, 0x1000000},
    {100, 1, 0, 0x8000000, 0x4000000},
    {101, 7, 6, 0x800000, 0x400000},
    {101, 5, 4, 0x20000000, 0x10000000},
    {101, 3, 2, 0x80000000, 0x40000000},
};
const BitRule kFlagsBBits[] = {
    {88, 7, 0x1},      {88, 6, 0x2},        {88, 5, 0x4},      {88, 2, 0x8},      {88, 1, 0x10},
    {89, 7, 0x20},     {89, 6, 0x40},       {89, 4, 0x100},    {89, 3, 0x80},     {89, 2, 0x400},
    {89, 1, 0x200},    {90, 5, 0x800},      {90, 3, 0x1000},   {96, 4, 0x2000},   {96, 3, 0x20000},
    {96, 2, 0x40000},  {91, 1, 0x80000},    {91, 0, 0x100000}, {92, 7, 0x200000}, {92, 6, 0x400000},
    {92, 0, 1u << 23}, {92, 1, 1u << 24},   {92, 2, 1u << 25}, {92, 3, 1u << 26}, {92, 4, 1u << 27},
    {92, 5, 1u << 28}, {97, 7, 0x20000000},
};

bool Bit(const uint8_t* reply, uint8_t byte, uint8_t bit) { return (reply[byte] >> bit) & 1; }

uint32_t FlagsA(const uint8_t* r) {
  uint32_t flags = 0;
  for (const BitRule& b : kFlagsABits)
    if (Bit(r, b.byte, b.bit)) flags |= b.flag;
  for (const ChoiceRule& c : kFlagsAChoices)
    if (Bit(r, c.byte, c.ifBit)) flags |= Bit(r, c.byte, c.whenBit) ? c.whenSet : c.whenClear;
  return flags;
}

uint32_t FlagsB(const uint8_t* r) {
  uint32_t flags = 0;
  for (const BitRule& b : kFlagsBBits)
    if (Bit(r, b.byte, b.bit)) flags |= b.flag;
  if (Bit(r, 91, 6))
    flags |= 0x8000;
  else if (Bit(r, 91, 5))
    flags |= 0x10000;  // only when bit 6 is clear
  return flags;
}

uint32_t FlagsC(const uint8_t* r) {
  return (r[90] & 0x07u) | (((r[91] >> 2) & 0x07u) << 4) | (static_cast<uint32_t>(r[102] >> 4) << 8);
}

// The reply as far as it goes: offsets it holds are followed only within its length, so that a
// text without its terminating zero ends with the reply.
class InquiryReply {
 public:
  explicit InquiryReply(const uint8_t* bytes) : b_(bytes) {
    length_ = GetBE16(bytes + 3);
    if (length_ > kInquiryReadLength) length_ = kInquiryReadLength;
  }
  // The byte at the offset held in `field`, 0 when the offset is 0 or lies outside the reply.
  uint8_t ByteAt(uint32_t field) const {
    const uint32_t at = GetBE16(b_ + field);
    return at != 0 && at < length_ ? b_[at] : 0;
  }
  // A copy (new[]) of the text at the offset held in `field`.
  char* TextAt(uint32_t field) const {
    const uint32_t at = GetBE16(b_ + field);
    uint32_t n = 0;
    while (at + n < length_ && b_[at + n] != 0) ++n;
    char* text = new char[n + 1];
    if (n) memcpy(text, b_ + at, n);
    text[n] = '\0';
    return text;
  }
  // The counted list at the offset held in `field`: its count (at most kListCapacity, and no more
  // than the reply holds) and its first bytes into `out`.
  uint8_t ListAt(uint32_t field, uint8_t* out) const {
    const uint32_t at = GetBE16(b_ + field);
    if (at == 0 || at >= length_) return 0;
    uint32_t count = b_[at];
    if (count > kListCapacity) count = kListCapacity;
    if (count > length_ - at - 1) count = length_ - at - 1;
    memcpy(out, b_ + at + 1, count);
    return static_cast<uint8_t>(count);
  }
  uint32_t Be(uint32_t at, int bytes) const {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b_[at + i];
    return v;
  }

 private:
  const uint8_t* b_;
  uint32_t length_;
};

char* CopyText(const char* field, size_t size) {
  const size_t n = strnlen(field, size);
  char* text = new char[n + 1];
  memcpy(text, field, n);
  text[n] = '\0';
  return text;
}

// The interface texts: "USB" twice for a model with feature 35 on a bus whose text begins "usb";
// else the bus object's texts.
void FillInterfaceTexts(DEVICEABILITY200* a, CScannerManagerScannerItem* item) {
  const IoObject* io = item->pIo;
  if (strncasecmp(io->InterfaceText, "usb", 3) == 0 &&
      item->pScanner->GetFeature(kJobFeatureUsbInterfaceName)) {
    a->InterfaceText = CopyText("USB", 4);
    a->InterfaceName = CopyText("USB", 4);
    return;
  }
  a->InterfaceText = CopyText(io->InterfaceText, sizeof io->InterfaceText);
  a->InterfaceName = CopyText(io->InterfaceName, sizeof io->InterfaceName);
}

void FillAbility(DEVICEABILITY200* a, CScannerManagerScannerItem* item, const uint8_t* r) {
  const InquiryReply reply(r);
  a->VendorName = reply.TextAt(8);
  a->ModelName = reply.TextAt(10);
  a->InquiryText = reply.TextAt(12);
  FillInterfaceTexts(a, item);
  a->InquiryWord16 = static_cast<uint16_t>(reply.Be(16, 2));
  for (uint32_t i = 0; i < 6; ++i) a->InquiryTriples[i] = reply.Be(18 + 3 * i, 3);
  for (uint32_t i = 0; i < 6; ++i) a->InquiryWords36[i] = static_cast<uint16_t>(reply.Be(36 + 2 * i, 2));
  a->InquiryByteAt48 = reply.ByteAt(48);
  a->InquiryTriple51 = reply.Be(51, 3);
  a->InquiryWord54 = reply.Be(54, 2);
  a->InquiryWord56 = reply.Be(56, 2);
  for (uint32_t i = 0; i < 3; ++i) a->InquiryWords58[i] = static_cast<uint16_t>(reply.Be(58 + 2 * i, 2));
  a->InquiryByteAt64 = reply.ByteAt(64);
  a->ListAt66Count = reply.ListAt(66, a->ListAt66);
  a->ListAt68Count = reply.ListAt(68, a->ListAt68);
  static const uint8_t kFixedPixelBoundaries[6] = {8, 1, 1, 8, 8, 2};
  memcpy(a->InquiryBytes70,
         item->pScanner->GetFeature(kJobFeatureFixedPixelBoundary) ? kFixedPixelBoundaries : r + 70,
         sizeof a->InquiryBytes70);
  memcpy(a->InquiryBytes76, r + 76, sizeof a->InquiryBytes76);
  a->InquiryByte93 = r[93];
  a->InquiryWord94 = static_cast<uint16_t>(reply.Be(94, 2));
  memcpy(a->InquiryBytes103, r + 103, sizeof a->InquiryBytes103);
  a->CapabilityFlagsA = FlagsA(r);
  a->CapabilityFlagsB = FlagsB(r);
  a->CapabilityFlagsC = FlagsC(r);
}

}  // namespace

void DeleteDeviceAbilityDataBuffer(void* record) {
  DEVICEABILITY200* a = static_cast<DEVICEABILITY200*>(record);
  if (!a) return;
  if (a->Version == kAbilityVersion) {
    delete[] a->VendorName;
    delete[] a->ModelName;
    delete[] a->InquiryText;
    delete[] a->InterfaceText;
    delete[] a->InterfaceName;
  }
  delete a;
}

bool Inquiry2ToScannerDeviceAbility200(CScannerManagerScannerItem* item,
                                       const ZELK_InquiryData_UNION* inquiry) {
  DEVICEABILITY200* a = new (std::nothrow) DEVICEABILITY200();
  if (!a) return false;
  a->Version = kAbilityVersion;
  a->Size = sizeof(DEVICEABILITY200);
  try {
    FillAbility(a, item, inquiry->bData);
  } catch (const std::bad_alloc&) {
    DeleteDeviceAbilityDataBuffer(a);  // the texts not yet made are null
    return false;
  }
  item->pDeviceAbility = a;
  return true;
}

// A fresh INQUIRY (a failed one leaves the buffer zero, which then fails the version test); the
// previous record is freed first. The record stays the device's until its next request.
ZELK_JOB_EXPORT int32_t ZELKGetDeviceAbility(uint32_t, uint32_t* handle, void** ability) {
  return RunHandleExport({"=> ZELKGetDeviceAbility -------> HDevice = %d", "<= ZELKGetDeviceAbility ret=%d"},
                         handle, [&](CScannerManagerScannerItem* item) {
                           if (!ability) FailWithCode(kJobParameterError);
                           DeviceCheck check(item);
                           ZELK_InquiryData_UNION reply{};
                           item->pIo->Inquiry(reply.bData, kInquiryReadLength);
                           DeleteDeviceAbilityDataBuffer(item->pDeviceAbility);
                           item->pDeviceAbility = nullptr;
                           if (reply.bData[2] != 2) {
                             DbgPrintf(1, "Error , not support inquiry version: %d", reply.bData[2]);
                             FailWithCode(kJobParameterError);
                           }
                           if (!Inquiry2ToScannerDeviceAbility200(item, &reply)) {
                             DbgPrintf(1, "memory allocation failed : %s", "std::bad_alloc");
                             FailWithCode(kJobOutOfMemory);
                           }
                           *ability = item->pDeviceAbility;
                           return static_cast<int32_t>(kJobOK);
                         });
}
