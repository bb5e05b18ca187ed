// The list of the devices found on every transport that match the device table, each with its
// open bus object and its model object, and the host's device records built from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IoObject.h"
#include "ZelkRecords.h"

class CScanner;

#pragma pack(push, 1)
// The host's device record (1024 bytes): the first 1024 bytes of a ZelkDrvDeviceInformation, with
// the device name written in.
struct DeviceInformation {
  char szDeviceName[256];
  char szVendor[64];
  char szProduct[64];
  char szSerialNumber[128];
  uint8_t bAddress[128];  // as ZelkDrvDeviceInformation::Address
  uint32_t dwBusType;
  uint8_t bSource;
  uint8_t bReserved[379];
};
#pragma pack(pop)

static_assert(sizeof(DeviceInformation) == 1024, "host device record is 1024 bytes");
static_assert(offsetof(DeviceInformation, szVendor) == 256, "");
static_assert(offsetof(DeviceInformation, szProduct) == 320, "");
static_assert(offsetof(DeviceInformation, szSerialNumber) == 384, "");
static_assert(offsetof(DeviceInformation, bAddress) == 512, "");
static_assert(offsetof(DeviceInformation, dwBusType) == 640, "");
static_assert(offsetof(DeviceInformation, bSource) == 644, "");

// One row of the transport table: lists the devices of a bus (records allocated with array new)
// and opens one of them as a bus object (null when it cannot be opened).
struct IoObjectsEntry {
  bool (*GetDeviceList)(ZelkDrvDeviceInformation** records, uint32_t* count);
  IoObject* (*Create)(ZelkDrvDeviceInformation* record);
};
// The transport table: the USB row, then a row of nulls.
extern const IoObjectsEntry IoObjects[];

struct CScannerManagerItem {
  IoObject* pIo;
  CScanner* pScanner;
  CScannerManagerItem* pNext;
  ZelkDrvDeviceInformation Info;
};

class CScannerManager {
 public:
  // Builds the list at once.
  CScannerManager();
  ~CScannerManager();
  CScannerManager(const CScannerManager&) = delete;
  CScannerManager& operator=(const CScannerManager&) = delete;

  // Deletes every item and lists the devices of every transport again, opening each that matches.
  void RefreshData();
  // Appends an item that owns both objects; false (and nothing added) when memory runs out.
  bool AddItem(IoObject* io, CScanner* scanner, const ZelkDrvDeviceInformation* info);
  void DeleteAllItem();
  // The first item whose record matches the parsed name; the first item for a null or empty name.
  // Both outputs are null when none matches.
  void GetScannerData(IoObject** io, CScanner** scanner, const char* name);
  void GetDefaultScannerData(IoObject** io, CScanner** scanner);
  // One host record per item, allocated with array new; null and 0 when empty or out of memory.
  bool GetDeviceInformationArray(DeviceInformation** list, uint32_t* count);
  // The device name of the item that holds the pair; empty when none holds it.
  void FillDeviceName(IoObject* io, CScanner* scanner, char* name);
  uint32_t GetDeviceCount() const { return dwCount; }

 private:
  void AddListedDevice(const IoObjectsEntry& transport, ZelkDrvDeviceInformation* record);

  CScannerManagerItem* pHead;
  CScannerManagerItem* pTail;
  uint32_t dwCount;
};
