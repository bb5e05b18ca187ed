// The OEM services kept for the firm Tamux: typed network values, the scan-profile list and the
// number on the scanner's LED.
#pragma once

#include <cstdint>

#include "ZelkExport.h"

enum : uint32_t {
  kNetworkRecordSize = 51,    // one record of network value type 14
  kScanProfileInfoSize = 12,  // three 32-bit values
  kScanProfileResetSize = 8,
  kLedReplySize = 16,
  kLedSendSize = 8,
};

enum class NetworkOrder { kToHost, kToWire };

// Turns the numbers that network value `type` carries between big-endian and host order, those
// that lie wholly within the `size` bytes of `buffer`.
void ConvertNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer, NetworkOrder order);

ZELK_EXPORT int ReadNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer);
ZELK_EXPORT int WriteNetworkValue(uint16_t type, uint32_t size, uint8_t* buffer);
ZELK_EXPORT int ReadScanProfileListInfo(uint32_t* info);
ZELK_EXPORT int ReadScanProfileList(uint8_t* buffer, uint32_t size);
ZELK_EXPORT int WriteScanProfileList(uint8_t* buffer, uint32_t size);
ZELK_EXPORT int InitializeScanProfileList();
ZELK_EXPORT int ReadLEDNumber(uint8_t* number);
ZELK_EXPORT int SetLEDNumber(uint8_t number);
