// Records of the job driver that its bus layer fills: the device record a bus lists, and the
// image information of a page end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/ZelkBusAddress.h"

// The I/O type words of the pass-through; this driver gives their values no meaning.
typedef uint32_t ZELKUSBIOTYPE;

#pragma pack(push, 1)

// One device as a bus lists it (2184 bytes). The USB bus writes the three INQUIRY texts, the ids
// and the bus kind; the device manager writes the name.
struct ZelkDrvDeviceInformation {
  char DeviceName[256];     // 0
  char VendorName[64];      // 256
  char ModelName[64];       // 320
  char SerialNumber[128];   // 384
  char SecondText[128];     // 512: appended to the busy form of the name; empty from the USB bus
  ZelkBusAddress Address;   // 640
  uint32_t dwBusType;       // 768: a ZelkBusKind
  uint8_t bReserved[1408];  // 772
  uint32_t blDeviceBusy;    // 2180: the bus lists the device as busy (never the USB bus)
};

#pragma pack(pop)

static_assert(sizeof(ZelkDrvDeviceInformation) == 2184, "device record is 2184 bytes");
static_assert(offsetof(ZelkDrvDeviceInformation, VendorName) == 256, "");
static_assert(offsetof(ZelkDrvDeviceInformation, ModelName) == 320, "");
static_assert(offsetof(ZelkDrvDeviceInformation, SerialNumber) == 384, "");
static_assert(offsetof(ZelkDrvDeviceInformation, SecondText) == 512, "");
static_assert(offsetof(ZelkDrvDeviceInformation, Address) == 640, "");
static_assert(offsetof(ZelkDrvDeviceInformation, dwBusType) == 768, "");
static_assert(offsetof(ZelkDrvDeviceInformation, blDeviceBusy) == 2180, "");

// What the sense of a page end tells of the page's image, in host order.
struct IoImageInformation {
  uint32_t Width;
  uint32_t Height;
  uint32_t ImageSize;
  uint32_t BytesPerLine;
  uint32_t ScanMode;
  uint16_t JPEGDRI;
};
