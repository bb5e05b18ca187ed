// The scanner's command set over a transport: templates, two-step INQUIRY, READ and the page
// read, SET WINDOW and scan flags, sense values, and the answers of the absent accessories.
#include "IoObject.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ZelkDrvByteOrder.h"
#include "dbg.h"

IoObject* pIo = nullptr;

namespace {

bool NoEndorserPageAbort() { return false; }
EndorserAbortQuery gEndorserAbortQuery = NoEndorserPageAbort;

const uint8_t kOpcodes[kIoCommandCount] = {
    kOpTestUnitReady, kOpRequestSense, kOpMediaCheck, kOpInquiry, kOpReserveUnit,    kOpReleaseUnit,
    kOpStartScan,     kOpSetWindow,    kOpRead,       kOpSend,    kOpObjectPosition,
};

enum : uint32_t {
  kLongBadParameter = 2005,
  kLongReadAbort = 2010,
  kLongEndOfPage = 2022,
  kLongEndOfPageMultifeed = 2027,
  kLongMultifeed = 3101,
  kLongStartOfPage = 64001,
  kLongMultipleSopEop = 64002,
  kLongMultipleEop = 64003,
};

const uint8_t kSenseShort = 22;
const uint8_t kSenseLong = 32;
const uint32_t kInquiryHeader = 5;

// Positions in the SET WINDOW data (8-byte header, then the descriptor).
const uint32_t kWindowMinimum = 40;
const uint32_t kWindowCompression = 40;  // descriptor byte 32: compression type
const uint32_t kWindowMultifeed = 65;    // descriptor byte 57: bit 0x40 go on after a multiple feed

unsigned PointerText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

const uint8_t IoObject::bInquiryCommand[kCommandBlockSize] = {0x12, 0x00, 0x00, 0x00, 0x60,
                                                              0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t IoObject::bReadNVMCommand[kCommandBlockSize] = {0x28, 0x00, 0x69, 0x00, 0x0A,
                                                              0x0D, 0x00, 0x00, 0x80, 0x00};

void SetEndorserAbortQuery(EndorserAbortQuery query) {
  gEndorserAbortQuery = query ? query : NoEndorserPageAbort;
}

bool IsEndorserPageAbort() { return gEndorserAbortQuery(); }

IoObject::IoObject()
    : dwReadTimeout(0),
      dwWriteTimeout(0),
      blMultiFeedContinue(0),
      bMultiFeedEvent(0),
      blFirstRead(0),
      dwEOPSize(0),
      dwCompressedWidth(0),
      dwCompressedHeight(0),
      dwCompressedSize(0),
      blCompression(0),
      blScanStarted(0) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&exchangeLock_, &attr);
  pthread_mutexattr_destroy(&attr);
  memset(&DeviceInfo, 0, sizeof DeviceInfo);
  memset(bSenseData, 0, sizeof bSenseData);
  snprintf(szLinkText, sizeof szLinkText, "Unknown");
  snprintf(szBusText, sizeof szBusText, "Unknown");
  memset(bCommand, 0, sizeof bCommand);
  for (uint32_t i = 0; i < kIoCommandCount; ++i) bCommand[i][0] = kOpcodes[i];
  SetTimeout(0, 0);
}

IoObject::~IoObject() {
  IoLockEnd();
  TerminateDevice();
  pthread_mutex_destroy(&exchangeLock_);
}

bool IoObject::InitializeDevice(ZelkDrvDeviceInformation* info) {
  if (!info) return false;
  if (info != &DeviceInfo) memcpy(&DeviceInfo, info, sizeof DeviceInfo);
  return true;
}

bool IoObject::TerminateDevice() { return IoLockEnd(); }

bool IoObject::CheckDevice() { return true; }

bool IoObject::Transfer(IoCommand command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) {
  return DoIo(bCommand[command], buffer, inLength, outLength);
}

bool IoObject::TestUnit() { return TestUnit(0); }

bool IoObject::TestUnit(uint8_t control) {
  IoExchangeGuard guard(this);
  bCommand[kCmdTestUnitReady][5] = control;
  return Transfer(kCmdTestUnitReady, nullptr, 0, 0);
}

bool IoObject::Inquiry(uint8_t* buffer, uint32_t length) { return Inquiry(buffer, length, 0); }

// Reads the 5-byte head for the additional length, then the reply, at most `length` bytes. The
// head goes to a buffer of its own, so that a caller's buffer shorter than 5 bytes stays whole.
bool IoObject::Inquiry(uint8_t* buffer, uint32_t length, uint8_t unit) {
  if (unit > 7 || length < 1 || length > 255) {
    dwLongStatus = kLongBadParameter;
    return false;
  }
  IoExchangeGuard guard(this);
  uint8_t* block = bCommand[kCmdInquiry];
  block[1] = static_cast<uint8_t>(unit << 5);
  block[4] = kInquiryHeader;
  uint8_t head[kInquiryHeader] = {};
  if (!Transfer(kCmdInquiry, head, kInquiryHeader, 0)) return false;
  uint32_t full = head[4] + kInquiryHeader;
  block[4] = static_cast<uint8_t>(length < full ? length : full);
  if (!Transfer(kCmdInquiry, buffer, block[4], 0)) return false;
  DbgPrintf(1, "Dump Inquiry");
  DbgDump(1, buffer, block[4]);
  return true;
}

bool IoObject::RequestSense() {
  IoExchangeGuard guard(this);
  uint8_t* block = bCommand[kCmdRequestSense];
  block[4] = (blCompression && blScanStarted) ? kSenseLong : kSenseShort;
  if (!Transfer(kCmdRequestSense, bSenseData, block[4], 0)) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(uint8_t value, uint32_t length, uint8_t* buffer) {
  if (length > kMaxMediaCheckLength) {  // the block carries the length in one byte
    dwLongStatus = kLongBadParameter;
    return false;
  }
  IoExchangeGuard guard(this);
  bCommand[kCmdMediaCheck][3] = value;
  bCommand[kCmdMediaCheck][4] = static_cast<uint8_t>(length);
  return Transfer(kCmdMediaCheck, buffer, length, 0);
}

bool IoObject::ReleaseUnit(uint8_t controlLink) {
  IoExchangeGuard guard(this);
  blScanStarted = 0;
  bCommand[kCmdReleaseUnit][5] = controlLink;
  bool ok = Transfer(kCmdReleaseUnit, nullptr, 0, 0);
  blFirstRead = 1;
  return ok;
}

bool IoObject::ReserveUnit() {
  IoExchangeGuard guard(this);
  return Transfer(kCmdReserveUnit, nullptr, 0, 0);
}

bool IoObject::StartScan(bool first, bool second) {
  IoExchangeGuard guard(this);
  bCommand[kCmdStartScan][5] = static_cast<uint8_t>((first ? 0x80 : 0) | (second ? 0x40 : 0));
  bool ok = Transfer(kCmdStartScan, nullptr, 0, 0);
  blScanStarted = ok;
  return ok;
}

// Besides sending, notes from the window whether the scan is compressed (REQUEST SENSE then asks
// for the long sense) and whether the scanner goes on after a multiple feed.
bool IoObject::SetWindow(uint8_t* data, uint32_t length) {
  if (length > kMaxTransferLength) {
    dwLongStatus = kLongBadParameter;
    return false;
  }
  IoExchangeGuard guard(this);
  PutBE24(bCommand[kCmdSetWindow] + 6, length);
  if (length < kWindowMinimum) {
    blCompression = 0;
    blMultiFeedContinue = 0;
  } else {
    // A flag is read only when its byte lies inside the data given.
    uint8_t compression = length > kWindowCompression ? data[kWindowCompression] : 0;
    blCompression = compression == 2 || compression == 3;
    blMultiFeedContinue = length > kWindowMultifeed && (data[kWindowMultifeed] & 0x40) != 0;
  }
  bool ok = Transfer(kCmdSetWindow, data, 0, length);
  blFirstRead = 1;
  return ok;
}

bool IoObject::Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier,
                    uint8_t readType) {
  DbgPrintf(2, "=>IoObject::Read, dwSize=%d, bDataType=%d, wDTQ=%d, bReadType=%d", length, dataType,
            qualifier, readType);
  if (length > kMaxTransferLength) {  // the block could not carry it
    dwLongStatus = kLongBadParameter;
    return false;
  }
  IoExchangeGuard guard(this);
  uint8_t* block = bCommand[kCmdRead];
  block[2] = dataType;
  block[3] = readType;
  PutBE16(block + 4, qualifier);
  PutBE24(block + 6, length);
  if (dataType != 0) return Transfer(kCmdRead, buffer, length, 0);
  blFirstRead = 0;
  bool ok = Transfer(kCmdRead, buffer, length, 0);
  if (ok && bMultiFeedEvent && blMultiFeedContinue) {
    bMultiFeedEvent = 0;
    dwLongStatus = kLongMultifeed;
    return false;
  }
  return ok;
}

bool IoObject::Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint8_t readType) {
  return Read(buffer, length, dataType, kDefaultQualifier, readType);
}

void IoObject::FillSendTemplate(uint8_t dataType, uint16_t qualifier, uint32_t length) {
  uint8_t* block = bCommand[kCmdSend];
  block[2] = dataType;
  PutBE16(block + 4, qualifier);
  PutBE24(block + 6, length);
}

bool IoObject::Send(uint8_t* data, uint32_t length, uint8_t dataType, uint16_t qualifier) {
  if (length > kMaxTransferLength) {
    dwLongStatus = kLongBadParameter;
    return false;
  }
  IoExchangeGuard guard(this);
  FillSendTemplate(dataType, qualifier, length);
  return Transfer(kCmdSend, data, 0, length);
}

bool IoObject::ObjectPosition(uint8_t value) {
  IoExchangeGuard guard(this);
  bCommand[kCmdObjectPosition][1] = value & 0x07;
  return Transfer(kCmdObjectPosition, nullptr, 0, 0);
}

bool IoObject::ProcessSense() {
  ZelkSenseValues values;
  bool ok = MapSenseData(bSenseData, &dwLongStatus, &values);
  dwEOPSize = values.endOfPageSize;
  dwCompressedWidth = values.compressedWidth;
  dwCompressedHeight = values.compressedHeight;
  dwCompressedSize = values.compressedSize;
  return ok;
}

// One side of a page read, classified by the condition its READ reported.
struct IoObject::ImageSide {
  bool counts = true;  // the data of the read are valid
  bool endOfPage = false;
  bool multifeed = false;
  bool endorserAbort = false;
  uint32_t keptCode = 0;    // a condition reported as it is (64002, 64003)
  uint32_t readStatus = 0;  // the long status of a failed READ
  uint32_t size = 0;
};

IoObject::ImageSide IoObject::ReadImageSide(uint8_t* buffer, uint32_t size, uint8_t dataType, bool front) {
  ImageSide side;
  side.size = size;
  if (Read(buffer, size, dataType, 0)) return side;
  side.readStatus = dwLongStatus;
  switch (dwLongStatus) {
    case kLongEndOfPageMultifeed:
      side.multifeed = true;
      side.counts = blMultiFeedContinue != 0;
      [[fallthrough]];  // the page has ended too
    case kLongEndOfPage:
    case kLongStartOfPage:
      side.endOfPage = true;
      side.size = dwEOPSize;
      if (side.size > size) {
        DbgPrintf(
            1,
            front
                ? "IoObject::ReadImage() detect error : Front EOP size=%d exceed transfer size, change to %d"
                : "IoObject::ReadImage() detect error : Rear EOP size=%d exceed transfer size, change to %d",
            side.size, size);
        side.size = size;
      }
      break;
    case kLongMultifeed:
      side.multifeed = true;
      side.counts = blMultiFeedContinue != 0;
      break;
    case kLongMultipleSopEop:
    case kLongMultipleEop:
      side.keptCode = dwLongStatus;
      break;
    case kLongReadAbort:
      side.endorserAbort = front && IsEndorserPageAbort();
      side.counts = side.endorserAbort;
      break;
    default:
      side.counts = false;
      break;
  }
  return side;
}

// Reads `size` bytes of each side given, front first, and folds the conditions the scanner
// reported into one result. A read that reaches the end of the page, or a multiple feed the
// scanner was told to scan through, still delivers its data: false, a valid size, the condition
// in the long status.
bool IoObject::ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t dataType, uint32_t* sizeOut) {
  DbgPrintf(2, "=>IoObject::ReadImage()");
  DbgPrintf(2, "Front=%x Rear=%x Read type=%d size=%d", PointerText(front), PointerText(rear), dataType,
            size);
  IoExchangeGuard guard(this);
  *sizeOut = size;
  ImageSide frontSide, rearSide;
  if (front) frontSide = ReadImageSide(front, size, dataType, true);
  if (rear && frontSide.counts) rearSide = ReadImageSide(rear, size, dataType, false);
  *sizeOut = front ? frontSide.size : rearSide.size;
  return FinishReadImageResult(frontSide, rearSide, front && rear, sizeOut);
}

bool IoObject::FinishReadImageResult(const ImageSide& f, const ImageSide& r, bool both, uint32_t* sizeOut) {
  if (!f.counts || !r.counts) {
    *sizeOut = 0;
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", f.readStatus, r.readStatus);
    dwLongStatus = f.counts ? r.readStatus : f.readStatus;
    return false;
  }
  if (f.endOfPage || r.endOfPage) {
    if (both && f.endOfPage != r.endOfPage)
      DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP",
                f.endOfPage, r.endOfPage);
    else if (both && f.size != r.size)
      DbgPrintf(1,
                "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does "
                "different EOP size",
                f.size, r.size);
    dwLongStatus = (f.multifeed || r.multifeed) ? kLongEndOfPageMultifeed : kLongEndOfPage;
    return false;
  }
  if (f.multifeed || r.multifeed) {
    dwLongStatus = kLongMultifeed;
    return false;
  }
  if (f.endorserAbort) {
    dwLongStatus = kLongReadAbort;
    return false;
  }
  if (f.keptCode == 0 && r.keptCode == 0) return true;
  DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", f.keptCode, r.keptCode);
  dwLongStatus = f.keptCode ? f.keptCode : r.keptCode;
  return false;
}

bool IoObject::ProcessEndoserData() {
  DbgPrintf(2, "IoObject::ProcessEndoserData()");
  return true;
}

// This driver family has no endorser, imprinter or MICR channel: the entries answer that
// nothing is present and move no data.
bool IoObject::EndorserInquiry(uint8_t* buffer, uint32_t length) {
  if (buffer && length) memset(buffer, 0, length);
  return true;
}

uint8_t IoObject::GetEndorserStatus() { return 0; }

bool IoObject::EndoserDoIo(uint8_t*, uint8_t* buffer, uint32_t inLength, uint32_t) {
  if (buffer && inLength) memset(buffer, 0, inLength);
  return true;
}

bool IoObject::IsEndorserError() { return false; }
bool IoObject::IsMicrOK() { return false; }
uint32_t IoObject::GetMicrStatus() { return 0; }
bool IoObject::IsMicrReady() { return false; }

bool IoObject::GetMicrData(T_MICR_DATA* record) {
  if (record) memset(record, 0, sizeof *record);
  return true;
}

uint8_t IoObject::GetImprinterStatus() { return 0; }

bool IoObject::SetImprinterParameter(ImprinterParameter*, void*, void*) { return true; }

bool IoObject::ImprinterDoIo(uint8_t*, uint8_t* buffer, uint32_t inLength, uint32_t) {
  if (buffer && inLength) memset(buffer, 0, inLength);
  return true;
}

bool IoObject::ImprinterSend(uint8_t dataType, uint32_t length, uint8_t* data) {
  return ImprinterSend(dataType, 0, length, data);
}

bool IoObject::ImprinterSend(uint8_t dataType, uint16_t qualifier, uint32_t length, uint8_t* data) {
  IoExchangeGuard guard(this);
  FillSendTemplate(dataType, qualifier, length);
  return ImprinterDoIo(bCommand[kCmdSend], data, 0, length);
}

bool IoObject::FilterBeforeIo(uint8_t*, uint8_t*, uint32_t, uint32_t) { return true; }

// Keeps a multiple feed that the scanner reports before the first image READ of a page for that
// READ to report, when the window asked the scanner to go on after a multiple feed.
bool IoObject::FilterAfterIo(uint8_t*, uint8_t*, uint32_t, uint32_t, bool* reset) {
  if (reset) *reset = false;
  if (blFirstRead && blMultiFeedContinue && dwLongStatus == kLongMultifeed) {
    DbgPrintf(1,
              "IoObject::FilterAfterIo() ==> Multifeed before 1st read image, store multifeed event and "
              "reset error");
    bMultiFeedEvent = 1;
    dwLongStatus = 0;
    if (reset) *reset = true;
  }
  return true;
}

bool IoObject::PrepareReadImage() {
  DbgPrintf(2, "IoObject::PrepareReadImage()");
  return true;
}

bool IoObject::FinishReadImage() {
  DbgPrintf(2, "IoObject::FinishReadImage()");
  return true;
}

// Brackets a use of the device; it excludes no other thread. A device the transport reports
// lost is opened again from the stored record, once.
bool IoObject::IoLockStart() {
  DbgPrintf(2, "IoObject::IoLockStart()");
  dwLongStatus = 0;
  if (CheckDevice()) return true;
  IoLockEnd();
  TerminateDevice();
  ZelkDrvDeviceInformation record = DeviceInfo;
  bool ok = InitializeDevice(&record);
  if (ok) {
    dwLongStatus = 0;
    ok = CheckDevice();
  }
  if (!ok) IoLockEnd();
  return ok;
}

bool IoObject::IoLockEnd() {
  DbgPrintf(2, "IoObject::IoLockEnd()");
  return true;
}

void IoObject::SetTimeout(uint32_t in, uint32_t out) {
  dwReadTimeout = in;
  dwWriteTimeout = out;
  DbgPrintf(2, "  Timeout--> In=%d Out=%d", in, out);
}

bool IoObject::CheckAndFixString(char* text, uint32_t length) {
  if (memchr(text, 0, length)) return true;
  memset(text, 0, length);
  return false;
}

void IoObject::GetLockName(const char* input, char* output, size_t outputSize) {
  if (!output || outputSize == 0) return;
  int used = snprintf(output, outputSize, "Global\\ZELKDrv2006ACCESS");
  size_t n = used < 0 ? 0 : static_cast<size_t>(used);
  for (; input && *input && n + 1 < outputSize; ++input)
    if (isalnum(static_cast<unsigned char>(*input))) output[n++] = *input;
  if (n < outputSize) output[n] = '\0';
}
