// The single-model driver's command blocks and its sense table.
#include "usbio.h"

#include <cstring>

#include "ZelkDrvByteOrder.h"
#include "debug.h"
#include "scanner.h"
#include "usbio_linux.h"

// Builds a zero-filled command block for each command and passes it to DoIo with one buffer and
// two lengths, bytes to receive and then bytes to send, of which at most one is nonzero. Arguments
// that do not fit a block end in FailWithoutTransfer before DoIo is reached. Sense data takes its
// own path: RequestSense fills the shared SenseData, and ProcessSense then decodes it into
// gErrCode.
uint8_t SenseData[kSenseLength];

namespace {

enum : uint8_t {
  kOpRequestSense = 0x03,
  kOpInquiry = 0x12,
  kOpReserveUnit = 0x16,
  kOpReleaseUnit = 0x17,
  kOpScan = 0x1B,
  kOpSetWindow = 0x24,
  kOpRead = 0x28,
  kOpSend = 0x2A,
};
enum : uint32_t { kMaxUnit = 7, kMaxInquiryLength = 255, kInquiryHeader = 5, kMaxBlockLength = 0xFFFFFF };

// The code of an ASC/ASCQ pair (bytes 12 and 13); 0 when the pair has none of its own.
struct SenseRow {
  uint16_t ascAscq;
  int32_t code;
};
// Row order is free while pairs stay unique: the search in ProcessSense runs to the end, so a
// later duplicate would win.
const SenseRow kSenseTable[] = {
    {0x1502, 3001},  {0x1503, 3002}, {0x1504, 2008}, {0x1A00, 2005}, {0x2000, 2005},  {0x2600, 2005},
    {0x2601, 2005},  {0x2602, 2005}, {0x2C02, 2005}, {0x4401, 3003}, {0x4402, 3004},  {0x4403, 3004},
    {0x6000, 2007},  {0x6001, 3005}, {0x6002, 3006}, {0x6200, 2021}, {0x8001, 2013},  {0x8009, 2013},
    {0x8002, 2014},  {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101}, {0x800A, 64001}, {0x800B, 64002},
    {0x800C, 64003}, {0x8015, 2027}, {0x9000, 2001}, {0xA001, 2001},
};
const int32_t kUnknownAscAscq = 2999;

// Keys without a case, such as 1 or 7, give 0, which stands unless ASC/ASCQ is nonzero.
int32_t SenseKeyCode(uint8_t key) {
  switch (key) {
    case 0:
      return 2999;
    case 2:
      return 2009;
    case 3:
    case 4:
    case 6:
    case 9:
      return 2004;
    case 5:
      return 2005;
    case 11:
      return 2010;
    default:
      return 0;
  }
}

// A block with the data type, the qualifier and the 24-bit length of a READ or SEND.
void DataBlock(uint8_t* block, uint8_t op, uint8_t dataType, uint16_t qualifier, uint32_t length) {
  // Clears the whole block, so a caller must set further bytes, as Read does with byte 3, after
  // this call.
  memset(block, 0, kCommandBlockSize);
  block[0] = op;
  block[2] = dataType;
  PutBE16(block + 4, qualifier);
  // High byte first: 495360 (0x078F00) puts 07 8F 00 into bytes 6 to 8.
  PutBE24(block + 6, length);
}

}  // namespace

int Inquiry(uint8_t* buffer, uint32_t length, uint32_t unit) {
  LogIn("Inquiry");
  int result = 0;
  if (unit > kMaxUnit || length == 0 || length > kMaxInquiryLength || !buffer) {
    result = FailWithoutTransfer(kErrBadParameter);
  } else {
    // The unit fills the top three bits of byte 1, so unit 7 gives 0xE0.
    uint8_t block[kCommandBlockSize] = {kOpInquiry, static_cast<uint8_t>(unit << 5), 0, 0, kInquiryHeader};
    // The header goes into a buffer of its own: the caller's may be shorter than 5 bytes.
    uint8_t header[kInquiryHeader] = {};
    if (DoIo(block, header, kInquiryHeader, 0)) {
      // Byte 4 counts what follows the header: 160 means a reply of 165 bytes. The cap to length
      // also keeps the value within one byte, since 255 + 5 would not fit.
      uint32_t wanted = header[4] + kInquiryHeader;
      if (wanted > length) wanted = length;
      block[4] = static_cast<uint8_t>(wanted);
      // Asks for the reply from its start again, so the caller's buffer includes the 5 header
      // bytes.
      result = DoIo(block, buffer, wanted, 0);
    }
  }
  LogOut("Inquiry", result);
  return result;
}

int RequestSense() {
  // Keeps bytes of an earlier sense from being decoded as part of this one.
  memset(SenseData, 0, sizeof SenseData);
  uint8_t block[kCommandBlockSize] = {kOpRequestSense, 0, 0, 0, kSenseLength};
  if (!DoIoHeld(block, SenseData, kSenseLength, 0)) return 0;
  return ProcessSense();
}

int ReserveUnit() {
  uint8_t block[kCommandBlockSize] = {kOpReserveUnit};
  return DoIo(block, nullptr, 0, 0);
}

int ReleaseUnit(uint8_t argument) {
  uint8_t block[kCommandBlockSize] = {kOpReleaseUnit, 0, 0, 0, 0, argument};
  return DoIo(block, nullptr, 0, 0);
}

int Scan(int first, int second) {
  uint8_t block[kCommandBlockSize] = {kOpScan};
  block[5] = static_cast<uint8_t>((first ? 0x80 : 0) | (second ? 0x40 : 0));
  return DoIo(block, nullptr, 0, 0);
}

int SetWindow(const uint8_t* data, uint32_t length) {
  // A null pointer is accepted only with length 0.
  if (length > kMaxBlockLength || (length && !data)) return FailWithoutTransfer(kErrBadParameter);
  uint8_t block[kCommandBlockSize] = {kOpSetWindow};
  PutBE24(block + 6, length);
  return DoIo(block, const_cast<uint8_t*>(data), 0, length);
}

int Read(uint8_t* buffer, uint32_t length, uint8_t dataType, uint16_t qualifier, uint8_t extra) {
  if (length > kMaxBlockLength || (length && !buffer)) return FailWithoutTransfer(kErrBadParameter);
  uint8_t block[kCommandBlockSize];
  DataBlock(block, kOpRead, dataType, qualifier, length);
  block[3] = extra;
  return DoIo(block, buffer, length, 0);
}

int Send(const uint8_t* data, uint32_t length, uint8_t dataType, uint16_t qualifier) {
  if (length > kMaxBlockLength || (length && !data)) return FailWithoutTransfer(kErrBadParameter);
  uint8_t block[kCommandBlockSize];
  DataBlock(block, kOpSend, dataType, qualifier, length);
  return DoIo(block, const_cast<uint8_t*>(data), 0, length);
}

int ProcessSense() {
  // Drops the top bit, so 0xF0 counts as 0x70.
  const int32_t response = SenseData[0] & 0x7F;
  gErrCode = response;
  if (response != 0x70 && response != 0x7F) return 1;
  int32_t code = SenseKeyCode(SenseData[2] & 0x0F);
  const uint16_t ascAscq = GetBE16(SenseData + 12);
  if (ascAscq != 0) {
    // A nonzero pair overrides the key even when unlisted: key 5 with 0x2400 gives 2999, not 2005.
    code = kUnknownAscAscq;
    for (const SenseRow& row : kSenseTable)
      if (row.ascAscq == ascAscq) code = row.code;
  }
  gErrCode = code;
  return 1;
}

int GetButtonStatus(uint8_t*) { return 0; }
