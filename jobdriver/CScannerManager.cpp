// The job driver's device manager: items and handles built from the buses' device lists, the
// lookups by handle and by name, the host's device list and the network target list.
#include "jobdriver/CScannerManager.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/JpegAnnexK.h"
#include "core/dbg.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/JobDeviceTable.h"
#include "jobdriver/UsbIOLibUsb.h"
#include "jobdriver/zelkapi.h"
#include "jobdriver/zelkapi_background.h"

// Enumerates the devices of each bus in this table, matches them with the model table and keeps
// two linked lists: items, which own a bus object and a model object, and handle nodes, which
// point to items. AddDevice fills both lists; RemoveFromDeviceHandleMap takes a device out of
// both, and DeleteAllItem empties both. RefreshItemList rebuilds everything, so item pointers and
// handles obtained earlier are void after it. The methods here do not take the list mutex
// themselves; a caller brackets its work with LockListOperate and UnlockListOperate. The entry of
// null pointers ends the table.
const IoObjectsEntry IoObjects[] = {{CUsbIO::GetDeviceList, CUsbIO::Create}, {nullptr, nullptr}};

uint16_t CScannerManager::CtrlID = 0;

namespace {

const char* InterfaceOf(uint32_t busKind) {
  switch (busKind) {
    case kZelkBusUsb:
      return "usb";
    case kZelkBusScsi:
    case kZelkBusFirewire:
      return "scsi";
    case kZelkBusTcpIp:
      return "tcpip";
    case kZelkBusVirtual:
      return "virtual";
    case kZelkBusDualUsb:
      return "dualusb";
    default:
      return "???";
  }
}

// A null on either side matches nothing, not even another null; letter case is ignored.
bool SameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The device's names as a copy of its record gives them.
struct DeviceNames {
  char plain[kHandleNameSize];
  char busy[kHandleNameSize];
};

DeviceNames NamesOf(const ZelkDrvDeviceInformation& record) {
  DeviceNames n;
  // FillDeviceName writes into the record it is given, so both forms are made on a copy and the
  // caller's record keeps its name.
  ZelkDrvDeviceInformation copy = record;
  CDeviceDescription::FillDeviceName(0, &copy);
  memcpy(n.plain, copy.DeviceName, sizeof n.plain);
  CDeviceDescription::FillDeviceName(1, &copy);
  memcpy(n.busy, copy.DeviceName, sizeof n.busy);
  // The fixed-size copies may end without a terminator, so the last byte of each is forced to 0.
  n.plain[sizeof n.plain - 1] = n.busy[sizeof n.busy - 1] = '\0';
  return n;
}

// A text buffer of `size` bytes holding `text`, cut to fit and always terminated.
char* NewText(size_t size, const char* text, size_t textSize) {
  // The parentheses zero the buffer, which supplies the terminator. With a size of 8 and a text of
  // 10 characters, 7 are copied and the last byte stays 0.
  char* buffer = new char[size]();
  // The search is bounded because a record's field may fill its whole array without a terminator.
  const size_t n = strnlen(text, textSize);
  memcpy(buffer, text, n < size ? n : size - 1);
  return buffer;
}

void LogDeviceList(const DEVLIST_ENTRY* e) {
  for (int number = 1; e; e = e->next, ++number) {
    DbgPrintf(1, "******* Node %d", number);
    DbgPrintf(1, " DeviceName = %s", e->DeviceName);
    DbgPrintf(1, " VendorName = %s", e->VendorName);
    DbgPrintf(1, " ModelName = %s", e->ModelName);
    DbgPrintf(1, " SerialNumber = %s", e->SerialNumber);
    DbgPrintf(1, " Interface = %s", e->Interface);
    DbgPrintf(1, " VID = 0x%04X", e->VID);
    DbgPrintf(1, " PID = 0x%04X", e->PID);
    DbgPrintf(1, " Address = %s", e->Address ? e->Address : "(null)");
  }
}

}  // namespace

// The entries are one array, yet their texts are freed by following the next links, so an entry
// must be linked before it receives texts. Null texts and a null list are accepted.
void FreeDeviceList(DEVLIST* list) {
  if (!list) return;
  for (DEVLIST_ENTRY* e = list->pEntries; e; e = e->next) {
    delete[] e->DeviceName;
    delete[] e->VendorName;
    delete[] e->ModelName;
    delete[] e->SerialNumber;
    delete[] e->Interface;
    delete[] e->Address;
  }
  delete[] list->pEntries;
  delete list;
}

CScannerManager::CScannerManager()
    : dwItemCount(0),
      pFirstItem(nullptr),
      pLastItem(nullptr),
      pFirstNode(nullptr),
      pDeviceList(nullptr),
      pIPAddressListHead(nullptr) {
  memset(bHandleFlags, 0, sizeof bHandleFlags);
  InitialInvalidZelkMutex(&mutexList);
  CreateZelkMutex(&mutexList);
  // Needs the null list pointers set above, because the refresh begins by deleting whatever the
  // lists hold.
  RefreshItemList();
}

CScannerManager::~CScannerManager() {
  DeleteAllItem();
  DeleteIPAddressList();
  DestroyDeviceList();  // a list that must outlive the manager is taken with ReleaseDeviceList
  DestroyZelkMutex(&mutexList);
}

void CScannerManager::LockListOperate() { LockZelkMutex(&mutexList); }

void CScannerManager::UnlockListOperate() { UnlockZelkMutex(&mutexList); }

void CScannerManager::InternalInitializeItem(CScannerManagerScannerItem* item) {
  // Must come first: it clears every field not set below, and later it would wipe the tables and
  // the synchronisation objects.
  memset(item, 0, sizeof *item);
  memcpy(item->bDQT_Y, JfifLuminanceQuantTable, sizeof item->bDQT_Y);
  memcpy(item->bDQT_C, JfifChrominanceQuantTable, sizeof item->bDQT_C);
  memcpy(item->bDHT_Y_DC_L, kAnnexKLuminanceDcLengths, sizeof item->bDHT_Y_DC_L);
  memcpy(item->bDHT_Y_DC_V, kAnnexKLuminanceDcValues, sizeof item->bDHT_Y_DC_V);
  memcpy(item->bDHT_C_DC_L, kAnnexKChrominanceDcLengths, sizeof item->bDHT_C_DC_L);
  memcpy(item->bDHT_C_DC_V, kAnnexKChrominanceDcValues, sizeof item->bDHT_C_DC_V);
  memcpy(item->bDHT_Y_AC_L, kAnnexKLuminanceAcLengths, sizeof item->bDHT_Y_AC_L);
  memcpy(item->bDHT_Y_AC_V, kAnnexKLuminanceAcValues, sizeof item->bDHT_Y_AC_V);
  memcpy(item->bDHT_C_AC_L, kAnnexKChrominanceAcLengths, sizeof item->bDHT_C_AC_L);
  memcpy(item->bDHT_C_AC_V, kAnnexKChrominanceAcValues, sizeof item->bDHT_C_AC_V);
  // The usual JPEG luminance weights for red, green and blue, which add up to 1.
  item->fYCCComponents[0] = 0.299;
  item->fYCCComponents[1] = 0.587;
  item->fYCCComponents[2] = 0.114;
  for (int i = 0; i < 4; ++i) item->bPaddingValues[i] = 220;  // the rear's last two stay 0
  // These four fields use a marker instead of 0 to say that no background raster exists yet.
  item->dwBackgroundResolution = item->dwBackgroundMode = kNoBackgroundRaster;
  item->dwBackgroundMethod = item->dwBackgroundLines = kNoBackgroundRaster;
  InitialInvalidZelkMutex(&item->mutexBackgroundVars);
  InitialInvalidZelkCondition(&item->condBackgroundComplete);
  InitialInvalidZelkCriticalSection(&item->csScanningStatus);
  InitialInvalidZelkMutex(&item->mutexWaitStartScan);
  InitialInvalidZelkCondition(&item->condWaitStartScan);
  CreateZelkMutex(&item->mutexBackgroundVars);
  CreateZelkCondition(&item->condBackgroundComplete);
  CreateZelkCriticalSection(&item->csScanningStatus);
  CreateZelkMutex(&item->mutexWaitStartScan);
  CreateZelkCondition(&item->condWaitStartScan);
}

// Releases what the item holds but not the item, its pIo or its pScanner; DeleteItem and
// DeleteAllItem delete those afterwards.
void CScannerManager::InternalDeleteItem(CScannerManagerScannerItem* item) {
  DestroyZelkMutex(&item->mutexBackgroundVars);
  DestroyZelkCondition(&item->condBackgroundComplete);
  DestroyZelkCriticalSection(&item->csScanningStatus);
  DestroyZelkMutex(&item->mutexWaitStartScan);
  DestroyZelkCondition(&item->condWaitStartScan);
  DeleteDeviceAbilityDataBuffer(item->pDeviceAbility);
  item->pDeviceAbility = nullptr;
  delete[] item->pGammaTable;
  item->pGammaTable = nullptr;
  delete[] item->pSendImageBuffer;  // a host image the job start never sent
  item->pSendImageBuffer = nullptr;
  item->dwSendImageSize = 0;
  DoClearBackground(item);
}

// The item owns `io` and `scanner` from here on, except when null is returned: then they still
// belong to the caller. Both may be null, as for a busy device.
CScannerManagerScannerItem* CScannerManager::AddItem(IoObject* io, CScanner* scanner,
                                                     const ZelkDrvDeviceInformation* info) {
  CScannerManagerScannerItem* item = new (std::nothrow) CScannerManagerScannerItem;
  if (!item) return nullptr;
  InternalInitializeItem(item);
  // The record is copied by value, so the bus's array can be freed after the scan while the item
  // lives on.
  memcpy(&item->DeviceInformation, info, sizeof item->DeviceInformation);
  item->pIo = io;
  item->pScanner = scanner;
  item->pNext = nullptr;
  if (pLastItem)
    pLastItem->pNext = item;
  else
    pFirstItem = item;
  pLastItem = item;
  ++dwItemCount;
  return item;
}

void CScannerManager::DeleteItem(CScannerManagerScannerItem* item) {
  // `link` is the address of the pointer that leads to the item, so removing the first item needs
  // no special case. An item not in the list is left alone and nothing is freed.
  CScannerManagerScannerItem** link = &pFirstItem;
  while (*link && *link != item) link = &(*link)->pNext;
  if (!*link) return;
  *link = item->pNext;
  InternalDeleteItem(item);
  delete item->pIo;
  delete item->pScanner;
  delete item;
  --dwItemCount;
  // The list is singly linked, so the last item has to be found by walking again; AddItem relies
  // on it to append.
  pLastItem = pFirstItem;
  while (pLastItem && pLastItem->pNext) pLastItem = pLastItem->pNext;
}

void CScannerManager::DeleteAllItem() {
  while (pFirstItem) {
    CScannerManagerScannerItem* item = pFirstItem;
    pFirstItem = item->pNext;
    InternalDeleteItem(item);
    delete item->pIo;
    delete item->pScanner;
    delete item;
  }
  pFirstItem = pLastItem = nullptr;
  dwItemCount = 0;
  // The handle nodes still point to the items just deleted, so they have to go as well.
  if (pFirstNode) DeleteDeviceHandleMap();
}

// Gives out the lowest free number from 1; 0 is never a handle. With 1, 2 and 3 in use and 2
// removed, the next device gets 2, so a number kept after removal can come to mean another device.
bool CScannerManager::AddInDeviceHandleMap(const ZelkDrvDeviceHandleMapNode& node) {
  uint32_t handle = 1;
  while (handle <= kMaxDeviceHandle && bHandleFlags[handle]) ++handle;
  if (handle > kMaxDeviceHandle) {
    DbgPrintf(1, "AddInDeviceHandleMap: all %d handles are in use", kMaxDeviceHandle);
    return false;
  }
  ZelkDrvDeviceHandleMapNode* added = new (std::nothrow) ZelkDrvDeviceHandleMapNode;
  if (!added) return false;
  memcpy(added->name, node.name, sizeof added->name);
  memcpy(added->altName, node.altName, sizeof added->altName);
  added->busy = node.busy;
  added->item = node.item;
  added->handle = handle;
  added->next = nullptr;
  ZelkDrvDeviceHandleMapNode** link = &pFirstNode;
  while (*link) link = &(*link)->next;
  *link = added;
  // Marked only once the node is linked, so a failed allocation does not use up a number.
  bHandleFlags[handle] = 1;
  return true;
}

void CScannerManager::RemoveFromDeviceHandleMap(uint32_t handle) {
  ZelkDrvDeviceHandleMapNode** link = &pFirstNode;
  while (*link && (*link)->handle != handle) link = &(*link)->next;
  ZelkDrvDeviceHandleMapNode* node = *link;
  if (!node) return;
  *link = node->next;
  // This also deletes the bus object and the model object, so nothing may still be using them. An
  // unknown handle has already returned above.
  DeleteItem(node->item);
  delete node;
  if (handle < kHandleFlagCount) bHandleFlags[handle] = 0;
}

// Frees the nodes only, not the items they point to. Clearing the flags makes numbering start at 1
// again.
void CScannerManager::DeleteDeviceHandleMap() {
  while (pFirstNode) {
    ZelkDrvDeviceHandleMapNode* next = pFirstNode->next;
    delete pFirstNode;
    pFirstNode = next;
  }
  memset(bHandleFlags, 0, sizeof bHandleFlags);
}

// Either of a node's names will match. `handle` is written for a busy device too, and left
// untouched when nothing is found.
uint32_t CScannerManager::FindDeviceHandle(const char* name, uint32_t* handle) {
  uint32_t ret = kHandleNotFound;
  if (name) {
    for (const ZelkDrvDeviceHandleMapNode* n = pFirstNode; n; n = n->next) {
      if (!SameName(n->name, name) && !SameName(n->altName, name)) continue;
      *handle = n->handle;
      ret = n->busy ? kHandleBusy : kHandleFound;
      break;
    }
  } else {
    // Without a name the first free device wins; if all are busy, the last one is reported. Busy
    // 1, free 2, free 3 gives 2 as found, while busy 1, busy 2 gives 2 as busy.
    for (const ZelkDrvDeviceHandleMapNode* n = pFirstNode; n; n = n->next) {
      *handle = n->handle;
      ret = n->busy ? kHandleBusy : kHandleFound;
      if (!n->busy) break;
    }
  }
  DbgPrintf(1, "FindDeviceHandle ret=%d", ret);
  return ret;
}

CScannerManagerScannerItem* CScannerManager::GetTargetScannerItem(uint32_t handle) {
  for (const ZelkDrvDeviceHandleMapNode* n = pFirstNode; n; n = n->next)
    if (n->handle == handle) return n->item;
  return nullptr;
}

// The item is identified by its pair of objects, so this cannot tell busy devices apart, whose
// pointers are both null. `out` must hold kDeviceNameBufferSize bytes and is left empty when no
// item matches.
void CScannerManager::FillDeviceName(IoObject* io, CScanner* scanner, char* out) {
  memset(out, 0, kDeviceNameBufferSize);
  for (const CScannerManagerScannerItem* item = pFirstItem; item; item = item->pNext) {
    if (item->pIo != io || item->pScanner != scanner) continue;
    memcpy(out, NamesOf(item->DeviceInformation).plain, kDeviceNameBufferSize);
    return;
  }
}

void CScannerManager::FillBusyDeviceName(const ZelkDrvDeviceInformation& info, char* out) {
  memset(out, 0, kDeviceNameBufferSize);
  memcpy(out, NamesOf(info).busy, kDeviceNameBufferSize);
}

// A busy device gets an item without objects; another gets its bus object and its model object,
// or is left out when either cannot be made. A device that gets no handle is left out too.
bool CScannerManager::AddDevice(const IoObjectsEntry& bus, ZelkDrvDeviceInformation* record,
                                const CDeviceDescription& row) {
  const bool busy = record->blDeviceBusy != 0;
  // Done before AddItem, so that the item's copy of the record already carries the name in the
  // right form.
  CDeviceDescription::FillDeviceName(busy, record);
  IoObject* io = nullptr;
  CScanner* scanner = nullptr;
  if (!busy) {
    io = bus.Create(record);
    // The exception is caught here so that control reaches the cleanup below, which frees the bus
    // object already created.
    try {
      scanner = io && row.pfnCreate ? row.pfnCreate() : nullptr;
    } catch (const std::bad_alloc&) {
      DbgPrintf(1, "memory allocation failed : %s", "model object");
    }
    if (!io || !scanner) {
      delete io;
      delete scanner;
      return false;
    }
  }
  CScannerManagerScannerItem* item = AddItem(io, scanner, record);
  if (!item) {
    delete io;
    delete scanner;
    return false;
  }
  ZelkDrvDeviceHandleMapNode node{};
  // The busy form is stored for free devices too, so a host that learned the name while the device
  // was busy can still find it.
  FillBusyDeviceName(*record, node.altName);
  if (busy)
    memcpy(node.name, node.altName, sizeof node.name);
  else
    FillDeviceName(io, scanner, node.name);  // the new item's record, in the plain form
  node.busy = busy ? 1 : 0;
  node.item = item;
  if (AddInDeviceHandleMap(node)) return true;
  // DeleteItem frees `io` and `scanner` along with the item, so they must not be deleted again
  // here.
  DeleteItem(item);
  return false;
}

// With `onlyOne` at most one device is taken: the first that answers to `target`, or with a null
// target the first that has a row in the model table.
void CScannerManager::AddListedDevices(bool onlyOne, const char* target) {
  for (const IoObjectsEntry* bus = IoObjects; bus->GetDeviceList; ++bus) {
    ZelkDrvDeviceInformation* records = nullptr;
    uint32_t count = 0;
    bus->GetDeviceList(&records, &count);
    bool done = false;
    for (uint32_t i = 0; i < count && !done; ++i) {
      const CDeviceDescription* row = FindDeviceTableRow(&records[i]);
      if (!row) continue;
      if (onlyOne) {
        const DeviceNames names = NamesOf(records[i]);
        const bool busy = records[i].blDeviceBusy != 0;
        // A free device answers to its plain and its busy name, a busy one to its busy name only.
        if (target && !SameName(busy ? names.busy : names.plain, target) && !SameName(names.busy, target))
          continue;
        done = true;  // the device answering to the target is taken, added or not
      }
      AddDevice(*bus, &records[i], *row);
    }
    // Runs before the early return as well, so the bus's array is freed on both ways out.
    delete[] records;
    if (done) return;
  }
}

void CScannerManager::RefreshItemList() {
  DbgPrintf(2, "=>CScannerManager::RefreshItemList");
  DeleteAllItem();
  AddListedDevices(false, nullptr);
  DbgPrintf(2, "<=CScannerManager::RefreshItemList count=%d", dwItemCount);
}

// Adds to the lists without clearing them, so existing items and handles stay valid, unlike with
// RefreshItemList.
void CScannerManager::UpdateTargetItem(const char* target) {
  DbgPrintf(2, "=>CScannerManager::UpdateTargetItem");
  AddListedDevices(true, target);
  DbgPrintf(2, "<=CScannerManager::UpdateTargetItem count=%d", dwItemCount);
}

void CScannerManager::DestroyDeviceList() {
  FreeDeviceList(pDeviceList);
  pDeviceList = nullptr;
}

// Ownership passes to the caller, who frees the list with FreeDeviceList; the manager's destructor
// then no longer touches it.
DEVLIST* CScannerManager::ReleaseDeviceList() {
  DEVLIST* list = pDeviceList;
  pDeviceList = nullptr;
  return list;
}

// The manager keeps owning the list it hands out, and the next call destroys it unless
// ReleaseDeviceList was called in between. With no items the host gets a list without entries and
// a count of 0.
void CScannerManager::GetDeviceInformationArray(DEVLIST** list, uint32_t* count) {
  DestroyDeviceList();
  *list = nullptr;
  *count = 0;
  pDeviceList = new (std::nothrow) DEVLIST();
  if (!pDeviceList) return;
  *list = pDeviceList;
  if (dwItemCount == 0) return;
  try {
    // Zeroed entries let FreeDeviceList cope with one that is only partly filled when an
    // allocation fails.
    pDeviceList->pEntries = new DEVLIST_ENTRY[dwItemCount]();
    DEVLIST_ENTRY* e = pDeviceList->pEntries;
    for (CScannerManagerScannerItem* item = pFirstItem; item; item = item->pNext, ++e) {
      ZelkDrvDeviceInformation& r = item->DeviceInformation;
      // Linked before its texts are allocated, so that a failure in the middle of this entry still
      // frees them.
      if (e != pDeviceList->pEntries) e[-1].next = e;
      CDeviceDescription::FillDeviceName(r.blDeviceBusy != 0, &r);
      e->DeviceName = NewText(kDeviceNameBufferSize, r.DeviceName, sizeof r.DeviceName);
      e->VendorName = NewText(kVendorNameBufferSize, r.VendorName, sizeof r.VendorName);
      e->ModelName = NewText(kModelNameBufferSize, r.ModelName, sizeof r.ModelName);
      e->SerialNumber = NewText(kSerialNumberBufferSize, r.SerialNumber, sizeof r.SerialNumber);
      e->Interface = NewText(kInterfaceBufferSize, InterfaceOf(r.dwBusType), kInterfaceBufferSize);
      e->VID = r.Address.Usb.wVendorId;
      e->PID = r.Address.Usb.wProductId;
    }
  } catch (const std::bad_alloc&) {
    DbgPrintf(1, "memory allocation failed : %s", "device list");
    DestroyDeviceList();  // every entry built so far is linked from the first
    // After a failed build the host gets an empty list and a count of 0, or null if even that
    // cannot be allocated.
    pDeviceList = new (std::nothrow) DEVLIST();
    *list = pDeviceList;
    return;
  }
  LogDeviceList(pDeviceList->pEntries);
  *count = dwItemCount;
}

void CScannerManager::TerminateAllJobAndDevice() {
  for (ZelkDrvDeviceHandleMapNode* n = pFirstNode; n; n = n->next) {
    uint32_t handle = n->handle;
    CScannerManagerScannerItem* item = GetTargetScannerItem(handle);
    // Devices that are not scanning are left as they are.
    if (!item || item->dwScanningPage == 0) continue;
    // The job is stopped before its device is terminated. The loop reads n->next after both calls,
    // so neither may remove this node from the map.
    ZELKStopJob(0, &handle);
    ZELKTerminateDevice(0, &handle);
  }
}

void CScannerManager::AddInIPAddressList(const char* id) {
  ZelkIPAddressNode** link = &pIPAddressListHead;
  // A node keeps at most kIPAddressIdSize - 1 characters of an id, so a longer id is compared as
  // far as its node would keep it: it enters the list once, however often it is opened.
  const size_t length = strnlen(id, kIPAddressIdSize - 1);
  for (; *link; link = &(*link)->next)
    if (strncasecmp((*link)->id, id, length) == 0) return;
  ZelkIPAddressNode* node = new (std::nothrow) ZelkIPAddressNode;
  if (!node) return;
  // Cuts an id that is too long and always terminates it. `link` now addresses the end of the
  // list, so the new node goes last.
  snprintf(node->id, sizeof node->id, "%s", id);
  node->next = nullptr;
  *link = node;
}

// The head ends up null, so the list can be filled again afterwards.
void CScannerManager::DeleteIPAddressList() {
  while (pIPAddressListHead) {
    ZelkIPAddressNode* next = pIPAddressListHead->next;
    delete pIPAddressListHead;
    pIPAddressListHead = next;
  }
}
