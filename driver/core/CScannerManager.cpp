// The device list: discovery over the transport table, the items that own each device's bus and
// model objects, lookup by device name, and the host's device records.
#include "CScannerManager.h"

#include <cstring>
#include <new>

#include "CDeviceDescription.h"
#include "CScanner.h"
#include "UsbIOLibUsb.h"
#include "dbg.h"

const IoObjectsEntry IoObjects[] = {
    {CUsbIO::GetDeviceList, CUsbIO::Create},
    {nullptr, nullptr},
};

namespace {

// The first row of the device table that matches the record, or null.
const CDeviceDescription* FindTableRow(const ZelkDrvDeviceInformation* record) {
  for (const CDeviceDescription* row = GetDeviceConfigurationArray(); row->dwBusType != kZelkBusNone; ++row)
    if (row->CheckMatch(record)) return row;
  return nullptr;
}

// A model object from the row's factory; null when the build has no factory or memory runs out.
CScanner* CreateModel(const CDeviceDescription* row) {
  if (!row->pfnCreate) return nullptr;
  try {
    return row->pfnCreate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CScannerManager::CScannerManager() : pHead(nullptr), pTail(nullptr), dwCount(0) { RefreshData(); }

CScannerManager::~CScannerManager() { DeleteAllItem(); }

void CScannerManager::RefreshData() {
  DbgPrintf(2, "=> CScannerManager::RefreshData");
  DeleteAllItem();
  for (const IoObjectsEntry* transport = IoObjects; transport->GetDeviceList; ++transport) {
    ZelkDrvDeviceInformation* records = nullptr;
    uint32_t count = 0;
    if (!transport->GetDeviceList(&records, &count)) continue;
    for (uint32_t i = 0; i < count; ++i) AddListedDevice(*transport, &records[i]);
    delete[] records;
  }
  DbgPrintf(2, "<= CScannerManager::RefreshData count=%d", dwCount);
}

// Opens a listed device that matches a row of the device table and keeps it with its model.
void CScannerManager::AddListedDevice(const IoObjectsEntry& transport, ZelkDrvDeviceInformation* record) {
  const CDeviceDescription* row = FindTableRow(record);
  if (!row) return;
  IoObject* io = transport.Create(record);
  CScanner* scanner = io ? CreateModel(row) : nullptr;
  if (io && scanner && AddItem(io, scanner, record)) return;
  delete scanner;
  delete io;
}

bool CScannerManager::AddItem(IoObject* io, CScanner* scanner, const ZelkDrvDeviceInformation* info) {
  CScannerManagerItem* item = new (std::nothrow) CScannerManagerItem;
  if (!item) return false;
  item->pIo = io;
  item->pScanner = scanner;
  item->pNext = nullptr;
  memcpy(&item->Info, info, sizeof item->Info);
  if (pTail)
    pTail->pNext = item;
  else
    pHead = item;
  pTail = item;
  ++dwCount;
  return true;
}

void CScannerManager::DeleteAllItem() {
  while (pHead) {
    CScannerManagerItem* item = pHead;
    pHead = item->pNext;
    delete item->pIo;
    delete item->pScanner;
    delete item;
  }
  pTail = nullptr;
  dwCount = 0;
}

void CScannerManager::GetScannerData(IoObject** io, CScanner** scanner, const char* name) {
  *io = nullptr;
  *scanner = nullptr;
  const CScannerManagerItem* found = pHead;
  if (found && name && *name) {
    const CDeviceDescription wanted(name);
    while (found && !wanted.CheckMatch(&found->Info)) found = found->pNext;
  }
  if (!found) return;
  *io = found->pIo;
  *scanner = found->pScanner;
}

void CScannerManager::GetDefaultScannerData(IoObject** io, CScanner** scanner) {
  GetScannerData(io, scanner, nullptr);
}

bool CScannerManager::GetDeviceInformationArray(DeviceInformation** list, uint32_t* count) {
  *list = nullptr;
  *count = 0;
  if (dwCount == 0) return true;
  DeviceInformation* out = new (std::nothrow) DeviceInformation[dwCount];
  if (!out) return false;
  uint32_t n = 0;
  for (const CScannerManagerItem* item = pHead; item; item = item->pNext, ++n) {
    memcpy(&out[n], &item->Info, sizeof out[n]);
    CDeviceDescription::FillDeviceName(&item->Info, out[n].szDeviceName);
  }
  *list = out;
  *count = n;
  return true;
}

void CScannerManager::FillDeviceName(IoObject* io, CScanner* scanner, char* name) {
  name[0] = '\0';
  for (const CScannerManagerItem* item = pHead; item; item = item->pNext) {
    if (item->pIo == io && item->pScanner == scanner) {
      CDeviceDescription::FillDeviceName(&item->Info, name);
      return;
    }
  }
}
