// The job driver's lifecycle (ZELKInitializeDriver, ZELKTerminateDriver), the device list handed
// to the host, the status of an item, and the pieces of the frame every handle call runs in.
#include "jobdriver/zelkapi.h"

#include <mutex>

#include "jobdriver/CScannerManager.h"

CScannerManager* pManager = nullptr;

namespace {

// The list that ZELKGetDeviceList built with a temporary manager while the driver was closed: it
// outlives the manager and is freed at the next listing, when the driver is closed or when the
// library is unloaded.
struct ClosedDriverList {
  std::mutex lock;
  DEVLIST* list = nullptr;

  void Replace(DEVLIST* kept) {
    std::lock_guard<std::mutex> guard(lock);
    FreeDeviceList(list);
    list = kept;
  }
  ~ClosedDriverList() { FreeDeviceList(list); }
};

ClosedDriverList gClosedDriverList;

// The controller id: the low 16 bits of the argument, or its high 16 bits when those are 0.
uint16_t ControllerIdOf(uint32_t ctrlId) {
  return static_cast<uint16_t>((ctrlId & 0xFFFF) ? (ctrlId & 0xFFFF) : (ctrlId >> 16));
}

}  // namespace

bool GetLastStatusCode(CScannerManagerScannerItem* item, bool* isMessage, int32_t* code) {
  const bool message = item->lStatusLong == 0;
  *code = message ? item->lMessageStatusLong : item->lStatusLong;
  if (isMessage) *isMessage = message;
  return true;
}

void FailCommand(CScannerManagerScannerItem* item) {
  item->lStatusLong = item->pIo->GetLongStatus();
  FailStep();
}

DeviceCheck::DeviceCheck(CScannerManagerScannerItem* item) : io_(item->pIo) {
  if (io_->IoLockStart()) return;
  io_->IoLockEnd();
  FailCommand(item);
}

DeviceCheck::~DeviceCheck() { io_->IoLockEnd(); }

// The id goes into the manager's word and the listing's INQUIRY block before anything is listed.
// A second call stops the running jobs and rebuilds the list: every handle issued before is gone.
ZELK_JOB_EXPORT int32_t ZELKInitializeDriver(uint32_t ctrlId) {
  InitializeDbg();
  DbgPrintf(1, "=> ZELKInitializeDriver ");
  const uint16_t id = ControllerIdOf(ctrlId);
  CScannerManager::CtrlID = id;
  IoObject::bInquiryCommand[1] = static_cast<uint8_t>(id >> 8);
  IoObject::bInquiryCommand[2] = static_cast<uint8_t>(id);
  int32_t ret = kJobOK;
  try {
    if (pManager) {
      pManager->TerminateAllJobAndDevice();
      ListLock lock(pManager);
      pManager->RefreshItemList();
    } else {
      pManager = new CScannerManager();
    }
  } catch (const std::bad_alloc& e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    ret = kJobOutOfMemory;
  }
  DbgPrintf(1, "<= ZELKInitializeDriver ret=%d", ret);
  return ret;
}

ZELK_JOB_EXPORT int32_t ZELKTerminateDriver() {
  DbgPrintf(1, "=> ZELKTerminateDriver");
  if (pManager) {
    pManager->DeleteIPAddressList();
    pManager->DestroyDeviceList();
    pManager->TerminateAllJobAndDevice();
    delete pManager;
    pManager = nullptr;
  }
  gClosedDriverList.Replace(nullptr);
  DbgPrintf(1, "<= ZELKTerminateDriver ret=%d", 0);
  TerminateDbg();
  return kJobOK;
}

// With the driver open the list is built from the items as they stand, under the list lock; with
// it closed, from a temporary manager that lists the buses. A null output is skipped.
ZELK_JOB_EXPORT int32_t ZELKGetDeviceList(uint32_t, DEVLIST** list, uint32_t* count) {
  DbgPrintf(1, "=> ZELKGetDeviceList ");
  DEVLIST* built = nullptr;
  uint32_t entries = 0;
  gClosedDriverList.Replace(nullptr);
  try {
    if (pManager) {
      ListLock lock(pManager);
      pManager->GetDeviceInformationArray(&built, &entries);
    } else {
      CScannerManager temporary;
      temporary.GetDeviceInformationArray(&built, &entries);
      gClosedDriverList.Replace(temporary.ReleaseDeviceList());
    }
    if (built) built->wReserved = 0;
  } catch (const std::bad_alloc& e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    entries = 0;
  }
  if (list) *list = built;
  if (count) *count = entries;
  DbgPrintf(1, "<= ZELKGetDeviceList ret=%d", 0);
  return kJobOK;
}
