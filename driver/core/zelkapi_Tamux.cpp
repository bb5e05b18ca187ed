// The OEM services kept for the firm Tamux: typed network values (READ and SEND 0xA7, the type as
// qualifier), the scan-profile list (0xA6) and the LED number (READ 0xA1, SEND 0xA4).
#include "zelkapi_Tamux.h"

#include <cstring>
#include <initializer_list>

#include "ZelkDrvByteOrder.h"
#include "zelkapi.h"

namespace {

enum : uint8_t {
  kDataTypeLedRead = 0xA1,
  kDataTypeLedSend = 0xA4,
  kDataTypeScanProfile = 0xA6,
  kDataTypeNetwork = 0xA7,
};

// These qualifiers pick the operation within the one scan-profile data type: 0 reads the three
// summary values, 1 reads or sends the list itself, and 2 goes with the zero block that resets it.
enum : uint16_t { kProfileInfo = 0, kProfileList = 1, kProfileReset = 2 };

enum : uint32_t { kLedNumberByte = 6 };

// Records the error and yields 0, so an export body can reject its arguments with a single return.
int BadParameter() {
  SetErrorStatusLong(kLongBadParameter);
  return 0;
}

// Works in place on exactly four bytes and checks no bounds, so the caller must. The memcpy calls
// matter because `p` may be unaligned, as at offset 39 of a type 14 record.
void ConvertWord(uint8_t* p, NetworkOrder order) {
  uint32_t v;
  if (order == NetworkOrder::kToHost) {
    v = GetBE32(p);
    memcpy(p, &v, 4);
  } else {
    memcpy(&v, p, 4);
    PutBE32(p, v);
  }
}

// Converts the 32-bit value at `offset` when it lies wholly within `size` bytes.
void ConvertWordWithin(uint8_t* buffer, uint32_t size, uint32_t offset, NetworkOrder order) {
  // The sum is widened to 64 bits so that a large offset cannot wrap past the check. With size 10,
  // offset 4 is converted (8 <= 10) and offset 8 is skipped (12 > 10).
  if (static_cast<uint64_t>(offset) + 4 <= size) ConvertWord(buffer + offset, order);
}

int ReadBlock(uint8_t* buffer, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  // A null buffer is refused only when bytes are expected; null with size 0 still goes to the
  // device.
  if (!buffer && size) return BadParameter();
  return RunLocked([&] { return pIo->Read(buffer, size, dataType, qualifier, 0); }) ? 1 : 0;
}

int SendBlock(uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  if (!data && size) return BadParameter();
  return RunLocked([&] { return pIo->Send(data, size, dataType, qualifier); }) ? 1 : 0;
}

}  // namespace

void ConvertNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer, NetworkOrder order) {
  switch (type) {
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
      ConvertWordWithin(buffer, size, 0, order);
      break;
    case 14:
      // The division drops a partial last record: 110 bytes give two records, and the last 8 bytes
      // stay as they are. No further bounds check is needed, since the word at 47 ends exactly at
      // the record size of 51.
      for (uint32_t record = 0; record < size / kNetworkRecordSize; ++record)
        for (uint32_t at : {39u, 43u, 47u}) ConvertWord(buffer + record * kNetworkRecordSize + at, order);
      break;
    case 15:
      for (uint32_t at : {0u, 4u, 8u, 12u}) ConvertWordWithin(buffer, size, at, order);
      break;
    default:
      break;
  }
}

ZELK_EXPORT int ReadNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer) {
  return LoggedDeviceExport("ReadNetworkValue", [&] {
    DbgPrintf(1, "  Type %x, Legnth %d", type, size);
    // Conversion waits for a successful read; after a failure the buffer is not byte-swapped.
    if (!ReadBlock(buffer, size, kDataTypeNetwork, type)) return 0;
    ConvertNetworkValue(type, size, buffer, NetworkOrder::kToHost);
    return 1;
  });
}

// The caller's numbers stay big-endian after the call.
ZELK_EXPORT int WriteNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer) {
  return LoggedDeviceExport("WriteNetworkValue", [&] {
    DbgPrintf(1, "  Type %x, Legnth %d", type, size);
    // This must come before the conversion, which would dereference a null buffer before SendBlock
    // could reject it.
    if (!buffer && size) return BadParameter();
    // Conversion happens in the caller's buffer even if the send then fails, so a retry must
    // refill the host-order values first; on a little-endian host a second pass would swap them
    // back.
    ConvertNetworkValue(type, size, buffer, NetworkOrder::kToWire);
    return SendBlock(buffer, size, kDataTypeNetwork, type);
  });
}

ZELK_EXPORT int ReadScanProfileListInfo(uint32_t* info) {
  return LoggedDeviceExport("ReadScanProfileListInfo", [&] {
    if (!info) return BadParameter();
    uint8_t reply[kScanProfileInfoSize];
    if (!ReadBlock(reply, sizeof reply, kDataTypeScanProfile, kProfileInfo)) return 0;
    // `info` needs room for three values and is written only after the read succeeds.
    for (uint32_t i = 0; i < 3; ++i) info[i] = GetBE32(reply + 4 * i);
    return 1;
  });
}

// The list bytes pass through unconverted, so any numbers in them keep the device's byte order.
ZELK_EXPORT int ReadScanProfileList(uint8_t* buffer, uint32_t size) {
  return LoggedDeviceExport("ReadScanProfileList",
                            [&] { return ReadBlock(buffer, size, kDataTypeScanProfile, kProfileList); });
}

ZELK_EXPORT int WriteScanProfileList(uint8_t* buffer, uint32_t size) {
  return LoggedDeviceExport("WriteScanProfileList",
                            [&] { return SendBlock(buffer, size, kDataTypeScanProfile, kProfileList); });
}

ZELK_EXPORT int InitializeScanProfileList() {
  return LoggedDeviceExport("InitializeScanProfileList", [] {
    uint8_t zero[kScanProfileResetSize] = {};
    return SendBlock(zero, sizeof zero, kDataTypeScanProfile, kProfileReset);
  });
}

ZELK_EXPORT int ReadLEDNumber(uint8_t* number) {
  return LoggedDeviceExport("ReadLEDNumber", [&] {
    if (!number) return BadParameter();
    uint8_t reply[kLedReplySize] = {};
    if (!ReadBlock(reply, sizeof reply, kDataTypeLedRead, kDefaultQualifier)) return 0;
    *number = reply[kLedNumberByte];
    return 1;
  });
}

ZELK_EXPORT int SetLEDNumber(uint8_t number) {
  return LoggedDeviceExport("SetLEDNumber", [&] {
    // The number goes in byte 0, and the initializer zeroes the other seven bytes.
    uint8_t data[kLedSendSize] = {number};
    return SendBlock(data, sizeof data, kDataTypeLedSend, 0);
  });
}
