// The job driver's device manager: the device records of every bus that the device table accepts,
// the handles 1 to 127 that stand for them, the device list handed to the host, and the targets
// of network devices asked for.
#pragma once

#include <cstdint>

#include "core/ZelkDrvThreadType.h"
#include "jobdriver/CScannerManagerScannerItem.h"
#include "jobdriver/ZelkJobApi.h"
#include "jobdriver/ZelkJobRecords.h"

class IoObject;
class CScanner;
class CDeviceDescription;

enum : uint32_t {
  kHandleFlagCount = 128,  // indexed by handle; handle 0 is never issued
  kMaxDeviceHandle = 127,
  kHandleNameSize = 256,
  kIPAddressIdSize = 256,
  kDeviceNameBufferSize = 256,
  kVendorNameBufferSize = 64,
  kModelNameBufferSize = 64,
  kSerialNumberBufferSize = 128,
  kInterfaceBufferSize = 10,
};

// One row of the bus table: lists the devices of a bus (records allocated with array new) and
// opens one of them as a bus object (null when it cannot be opened).
struct IoObjectsEntry {
  bool (*GetDeviceList)(ZelkDrvDeviceInformation** records, uint32_t* count);
  IoObject* (*Create)(ZelkDrvDeviceInformation* record);
};
// The bus table: the USB row, then a row of nulls.
extern const IoObjectsEntry IoObjects[];

// A handle and the record it stands for, with the two names the device answers to.
struct ZelkDrvDeviceHandleMapNode {
  char name[kHandleNameSize];     // plain form ("usb:0x%04X:0x%04X[:serial]"), busy form when busy
  char altName[kHandleNameSize];  // busy form
  uint8_t busy;                   // the device was listed busy
  uint32_t handle;                // 1 to 127
  CScannerManagerScannerItem* item;
  ZelkDrvDeviceHandleMapNode* next;
};

// A network target id that ZELKInitializeDevice was asked for.
struct ZelkIPAddressNode {
  char id[kIPAddressIdSize];
  ZelkIPAddressNode* next;
};

// What FindDeviceHandle found.
enum : uint32_t { kHandleNotFound = 0, kHandleFound = 1, kHandleBusy = 2 };

class CScannerManager {
 public:
  // Lists the devices at once (RefreshItemList).
  CScannerManager();
  // Deletes every item and frees the kept device list (a caller that hands the list on takes it
  // first with ReleaseDeviceList).
  ~CScannerManager();
  CScannerManager(const CScannerManager&) = delete;
  CScannerManager& operator=(const CScannerManager&) = delete;

  // Drops every item and handle and lists the devices of every bus again.
  void RefreshItemList();
  // Adds the one device that answers to `target` by its plain or busy name, without regard to case
  // (null: the first device the table accepts), unless no bus lists it.
  void UpdateTargetItem(const char* target);
  // Appends an item for the record with the two objects (both null for a busy device): null, and
  // nothing added, when memory runs out.
  CScannerManagerScannerItem* AddItem(IoObject* io, CScanner* scanner, const ZelkDrvDeviceInformation* info);
  void DeleteItem(CScannerManagerScannerItem* item);
  void DeleteAllItem();
  // Gives the node the lowest free handle and appends a copy of it; false (nothing added, no flag
  // touched) when all 127 handles are in use or memory runs out.
  bool AddInDeviceHandleMap(const ZelkDrvDeviceHandleMapNode& node);
  // Removes the handle's node and deletes its item; an unknown handle is ignored.
  void RemoveFromDeviceHandleMap(uint32_t handle);
  void DeleteDeviceHandleMap();
  // kHandleFound or kHandleBusy with the handle of the first node that answers to `name` (its
  // name, else its alternative name, without regard to case); with a null name, the first node
  // that is not busy, or else the last node, busy. kHandleNotFound and nothing written otherwise.
  uint32_t FindDeviceHandle(const char* name, uint32_t* handle);
  // The item of the first node with that handle, or null.
  CScannerManagerScannerItem* GetTargetScannerItem(uint32_t handle);
  // The plain-form name of the item that holds the two objects into `out` (256 bytes, cleared
  // first; empty when no item holds them).
  void FillDeviceName(IoObject* io, CScanner* scanner, char* out);
  // The busy-form name of a device record into `out` (256 bytes, cleared first).
  static void FillBusyDeviceName(const ZelkDrvDeviceInformation& info, char* out);

  // Builds the host's list from the items (freeing the one kept before) and keeps it; the count
  // beside it. Out of memory: a head without entries and a count of 0.
  void GetDeviceInformationArray(DEVLIST** list, uint32_t* count);
  // Frees the kept list.
  void DestroyDeviceList();
  // Hands over the kept list: the manager forgets it, the caller frees it with FreeDeviceList.
  DEVLIST* ReleaseDeviceList();

  // Stops the job and releases the device of every item that has started a page in its job.
  void TerminateAllJobAndDevice();

  void LockListOperate();
  void UnlockListOperate();

  // The network target list: an id is added once (not when a listed id begins with it).
  void AddInIPAddressList(const char* id);
  void DeleteIPAddressList();
  const ZelkIPAddressNode* IPAddressList() const { return pIPAddressListHead; }

  uint32_t ItemCount() const { return dwItemCount; }
  CScannerManagerScannerItem* FirstItem() const { return pFirstItem; }
  ZelkDrvDeviceHandleMapNode* FirstNode() const { return pFirstNode; }
  const uint8_t* HandleFlags() const { return bHandleFlags; }

  // The controller id given to the driver (ZELKInitializeDriver sets it); every bus object copies
  // it into its command blocks when it is made, and the device listing checks replies against it.
  static uint16_t CtrlID;
  static uint16_t GetCtrlID() { return CtrlID; }

  // Sets a freshly allocated record to its initial state: tables, weights, padding values,
  // background settings and its five synchronisation objects.
  static void InternalInitializeItem(CScannerManagerScannerItem* item);
  // Releases what the record holds: its synchronisation objects, ability record, gamma buffer and
  // background raster.
  static void InternalDeleteItem(CScannerManagerScannerItem* item);

 private:
  // Lists the devices of every bus row and adds those the table accepts; with `target` set, only
  // the first that answers to it (or the first at all for a null target with `onlyOne`).
  void AddListedDevices(bool onlyOne, const char* target);
  // Adds one accepted device: an item and a handle, its objects made unless it is busy. False
  // when it could not be added.
  bool AddDevice(const IoObjectsEntry& bus, ZelkDrvDeviceInformation* record, const CDeviceDescription& row);

  ZELK_MUTEX mutexList;
  uint32_t dwItemCount;
  CScannerManagerScannerItem* pFirstItem;
  CScannerManagerScannerItem* pLastItem;
  ZelkDrvDeviceHandleMapNode* pFirstNode;
  uint8_t bHandleFlags[kHandleFlagCount];
  DEVLIST* pDeviceList;
  ZelkIPAddressNode* pIPAddressListHead;
};

// Frees a host list and its entries (every entry's texts, then the array, then the head); null is
// ignored.
void FreeDeviceList(DEVLIST* list);
