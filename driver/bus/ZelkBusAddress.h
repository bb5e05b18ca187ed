// The 128-byte address of a device on its bus, as the drivers' device records and device-table
// rows hold it.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

union ZelkBusAddress {
  struct {
    uint16_t wVendorId;
    uint16_t wProductId;
  } Usb;
  uint16_t wDualUsbIds[4];  // dual USB: two pairs
  struct {
    char szTextA[8];  // SCSI, FireWire and virtual devices: two texts
    char szTextB[120];
  } Text;
  struct {
    uint32_t dwAddress;  // IPv4; each driver's naming says in which byte the first number stands
    uint16_t wPort;
  } TcpIp;
  uint8_t bRaw[128];
};

#pragma pack(pop)

static_assert(sizeof(ZelkBusAddress) == 128, "a bus address is 128 bytes");
