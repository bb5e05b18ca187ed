// The job driver's device manager and its items: a new item's state, the device names in both
// forms, handles and their lookups, the limit of 127 handles, the listing of simulated scanners,
// the host's device list and the network target list.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "core/JpegAnnexK.h"
#include "jobdriver/CBulus.h"
#include "jobdriver/JobDeviceTable.h"

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

TEST(JobDeviceItem, ANewItemHoldsTablesWeightsPaddingAndNoRaster) {
  CScannerManagerScannerItem* item = new CScannerManagerScannerItem;
  memset(item, 0x5A, sizeof *item);
  CScannerManager::InternalInitializeItem(item);
  EXPECT_EQ(nullptr, item->pDeviceAbility);
  EXPECT_EQ(nullptr, item->pGammaTable);
  EXPECT_EQ(nullptr, item->pBackgroundFront);
  EXPECT_EQ(nullptr, item->pBackgroundRear);
  for (uint32_t v : {item->dwBackgroundResolution, item->dwBackgroundMode, item->dwBackgroundMethod,
                     item->dwBackgroundLines})
    EXPECT_EQ(0xFFFFFFFFu, v);
  EXPECT_EQ((std::vector<uint8_t>{220, 220, 220, 220, 0, 0}), Bytes(item->bPaddingValues, 6));
  EXPECT_EQ(0.299, item->fYCCComponents[0]);
  EXPECT_EQ(0.587, item->fYCCComponents[1]);
  EXPECT_EQ(0.114, item->fYCCComponents[2]);
  // Annex K: spot values typed here, and the runtime's one copy for the rest.
  EXPECT_EQ(16, item->bDQT_Y[0]);
  EXPECT_EQ(99, item->bDQT_Y[63]);
  EXPECT_EQ(17, item->bDQT_C[0]);
  EXPECT_EQ(0x7D, item->bDHT_Y_AC_L[15]);
  EXPECT_EQ(0x77, item->bDHT_C_AC_L[15]);
  EXPECT_EQ(0xFA, item->bDHT_Y_AC_V[161]);
  EXPECT_EQ(0, item->bDHT_Y_AC_V[162]);  // padded with zeros to 256
  EXPECT_EQ(Bytes(JfifLuminanceQuantTable, 64), Bytes(item->bDQT_Y, 64));
  EXPECT_EQ(Bytes(JfifChrominanceQuantTable, 64), Bytes(item->bDQT_C, 64));
  EXPECT_EQ(Bytes(kAnnexKLuminanceDcLengths, 16), Bytes(item->bDHT_Y_DC_L, 16));
  EXPECT_EQ(Bytes(kAnnexKLuminanceDcValues, 256), Bytes(item->bDHT_Y_DC_V, 256));
  EXPECT_EQ(Bytes(kAnnexKChrominanceDcLengths, 16), Bytes(item->bDHT_C_DC_L, 16));
  EXPECT_EQ(Bytes(kAnnexKChrominanceDcValues, 256), Bytes(item->bDHT_C_DC_V, 256));
  EXPECT_EQ(Bytes(kAnnexKLuminanceAcValues, 256), Bytes(item->bDHT_Y_AC_V, 256));
  EXPECT_EQ(Bytes(kAnnexKChrominanceAcLengths, 16), Bytes(item->bDHT_C_AC_L, 16));
  EXPECT_EQ(Bytes(kAnnexKChrominanceAcValues, 256), Bytes(item->bDHT_C_AC_V, 256));
  EXPECT_TRUE(IsValidZelkMutex(&item->mutexBackgroundVars));
  EXPECT_TRUE(IsValidZelkCondition(&item->condBackgroundComplete));
  EXPECT_TRUE(IsValidZelkCriticalSection(&item->csScanningStatus));
  EXPECT_TRUE(IsValidZelkMutex(&item->mutexWaitStartScan));
  EXPECT_TRUE(IsValidZelkCondition(&item->condWaitStartScan));
  EXPECT_EQ(0, item->lStatusLong);
  EXPECT_EQ(0, item->blDeviceOpened);
  // A record that never opened its device frees only its synchronisation objects.
  CScannerManager::InternalDeleteItem(item);
  delete item;
}

ZelkDrvDeviceInformation RecordOf(uint32_t kind, const char* serial = "", const char* second = "") {
  ZelkDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwBusType = kind;
  snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", serial);
  snprintf(r.SecondText, sizeof r.SecondText, "%s", second);
  snprintf(r.VendorName, sizeof r.VendorName, "MAKER");
  snprintf(r.ModelName, sizeof r.ModelName, "MODEL");
  return r;
}

// Plain form: the serial number appended when there is one. Busy form: ":" and the second text,
// always.
TEST(JobDeviceNames, PlainAndBusyFormsOfEveryBusKind) {
  ZelkDrvDeviceInformation usb = RecordOf(kZelkBusUsb, "AB12", "B2");
  usb.Address.Usb.wVendorId = 0x1234;
  usb.Address.Usb.wProductId = 0x5678;
  ZelkDrvDeviceInformation usbNoSerial = usb;
  usbNoSerial.SerialNumber[0] = '\0';
  ZelkDrvDeviceInformation scsi = RecordOf(kZelkBusScsi, "S1");
  snprintf(scsi.Address.Text.szTextA, sizeof scsi.Address.Text.szTextA, "host0");
  snprintf(scsi.Address.Text.szTextB, sizeof scsi.Address.Text.szTextB, "disk2");
  ZelkDrvDeviceInformation tcpip = RecordOf(kZelkBusTcpIp);
  tcpip.Address.TcpIp.dwAddress = 0x0401A8C0;  // the first number in the low byte
  tcpip.Address.TcpIp.wPort = 8080;
  ZelkDrvDeviceInformation dual = RecordOf(kZelkBusDualUsb);
  const uint16_t ids[4] = {1, 2, 0xA, 0xFFFF};
  memcpy(dual.Address.wDualUsbIds, ids, sizeof ids);
  ZelkDrvDeviceInformation virt = RecordOf(kZelkBusVirtual, "V");
  snprintf(virt.Address.Text.szTextA, sizeof virt.Address.Text.szTextA, "a");
  snprintf(virt.Address.Text.szTextB, sizeof virt.Address.Text.szTextB, "b");
  ZelkDrvDeviceInformation other = RecordOf(7, "X", "Y");
  const struct {
    const char* name;
    ZelkDrvDeviceInformation record;
    const char* plain;
    const char* busy;
  } cases[] = {
      {"usb", usb, "usb:0x1234:0x5678:AB12", "usb:0x1234:0x5678:B2"},
      {"usb without serial", usbNoSerial, "usb:0x1234:0x5678", "usb:0x1234:0x5678:B2"},
      {"scsi", scsi, "scsi:host0:disk2:S1", "scsi:host0:disk2:"},
      {"tcpip", tcpip, "tcpip:192.168.1.4:8080:MAKER:MODEL", "tcpip:192.168.1.4:8080:MAKER:MODEL:"},
      {"dualusb", dual, "dualusb:0x0001:0x0002:0x000A:0xFFFF", "dualusb:0x0001:0x0002:0x000A:0xFFFF:"},
      {"virtual", virt, "virtual::a:b:V", "virtual::a:b:"},
      {"unknown kind", other, "???", "???"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZelkDrvDeviceInformation r = c.record;
    CDeviceDescription::FillDeviceName(0, &r);
    EXPECT_STREQ(c.plain, r.DeviceName);
    CDeviceDescription::FillDeviceName(1, &r);
    EXPECT_STREQ(c.busy, r.DeviceName);
    char out[256];
    memset(out, 0x5A, sizeof out);
    CScannerManager::FillBusyDeviceName(c.record, out);
    EXPECT_STREQ(c.busy, out);
    EXPECT_EQ(0, out[255]);
  }
  ZelkDrvDeviceInformation full = RecordOf(kZelkBusUsb);
  memset(full.SerialNumber, 'S', sizeof full.SerialNumber);  // no terminating zero: 128 characters
  CDeviceDescription::FillDeviceName(0, &full);
  EXPECT_EQ(std::string("usb:0x0000:0x0000:") + std::string(128, 'S'), full.DeviceName);
}

// Nodes made by hand: an item each (no objects) and the names given.
class JobHandleMap : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    List();  // no scanners: an empty manager
  }
  ZelkDrvDeviceHandleMapNode Node(const char* name, bool busy) {
    ZelkDrvDeviceHandleMapNode n{};
    snprintf(n.name, sizeof n.name, "%s", name);
    snprintf(n.altName, sizeof n.altName, "%s:", name);
    n.busy = busy ? 1 : 0;
    ZelkDrvDeviceInformation r = RecordOf(kZelkBusUsb);
    n.item = pManager->AddItem(nullptr, nullptr, &r);
    return n;
  }
};

TEST_F(JobHandleMap, HandlesAreTheLowestFreeFromOne) {
  ASSERT_TRUE(pManager->AddInDeviceHandleMap(Node("usb:0x1:0x2:A", false)));
  ASSERT_TRUE(pManager->AddInDeviceHandleMap(Node("usb:0x1:0x2:B", false)));
  ASSERT_TRUE(pManager->AddInDeviceHandleMap(Node("usb:0x1:0x2:C", false)));
  uint32_t handle = 0;
  EXPECT_EQ(kHandleFound, pManager->FindDeviceHandle("usb:0x1:0x2:A", &handle));
  EXPECT_EQ(1u, handle);
  pManager->RemoveFromDeviceHandleMap(1);
  EXPECT_EQ(2u, pManager->ItemCount());  // the handle's item went with it
  EXPECT_EQ(nullptr, pManager->GetTargetScannerItem(1));
  pManager->RemoveFromDeviceHandleMap(99);  // unknown: nothing happens
  ASSERT_TRUE(pManager->AddInDeviceHandleMap(Node("usb:0x1:0x2:D", false)));
  EXPECT_EQ(kHandleFound, pManager->FindDeviceHandle("usb:0x1:0x2:D", &handle));
  EXPECT_EQ(1u, handle);
  EXPECT_EQ(kHandleFound, pManager->FindDeviceHandle("usb:0x1:0x2:C", &handle));
  EXPECT_EQ(3u, handle);
}

// By name, without regard to case, the name first, then the alternative name; by null, the first
// node that is not busy, else the last node as busy.
TEST_F(JobHandleMap, FindDeviceHandleByNameOrFirstFree) {
  uint32_t handle = 77;
  EXPECT_EQ(kHandleNotFound, pManager->FindDeviceHandle(nullptr, &handle));
  EXPECT_EQ(77u, handle);
  pManager->AddInDeviceHandleMap(Node("usb:0xab:0xcd:x", true));
  pManager->AddInDeviceHandleMap(Node("usb:0xab:0xcd:y", true));
  EXPECT_EQ(kHandleBusy, pManager->FindDeviceHandle(nullptr, &handle));
  EXPECT_EQ(2u, handle);
  pManager->AddInDeviceHandleMap(Node("usb:0xab:0xcd:z", false));
  pManager->AddInDeviceHandleMap(Node("usb:0xab:0xcd:w", false));
  const struct {
    const char* name;
    uint32_t found;
    uint32_t handle;
  } cases[] = {
      {nullptr, kHandleFound, 3},
      {"USB:0XAB:0XCD:Z", kHandleFound, 3},
      {"usb:0xab:0xcd:x", kHandleBusy, 1},
      {"usb:0xab:0xcd:w:", kHandleFound, 4},  // the alternative name
      {"usb:0xab:0xcd", kHandleNotFound, 0},  // without the serial: neither name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    handle = 0;
    EXPECT_EQ(c.found, pManager->FindDeviceHandle(c.name, &handle));
    EXPECT_EQ(c.handle, handle);
  }
}

// The 128th handle does not exist: nothing is added and nothing written past the flags.
TEST_F(JobHandleMap, AllHandlesInUseAddNothing) {
  for (int i = 1; i <= 127; ++i) ASSERT_TRUE(pManager->AddInDeviceHandleMap(Node("n", false))) << i;
  DEVLIST* list = nullptr;
  uint32_t count = 0;
  pManager->GetDeviceInformationArray(&list, &count);  // a kept list beside the flags
  EXPECT_FALSE(pManager->AddInDeviceHandleMap(Node("n", false)));
  EXPECT_EQ(0, pManager->HandleFlags()[0]);
  for (int h = 1; h <= 127; ++h) EXPECT_EQ(1, pManager->HandleFlags()[h]);
  EXPECT_EQ(list, pManager->ReleaseDeviceList());
  FreeDeviceList(list);
  uint32_t last = 0;
  for (const ZelkDrvDeviceHandleMapNode* n = pManager->FirstNode(); n; n = n->next) last = n->handle;
  EXPECT_EQ(127u, last);
  // A scanner that comes now gets no handle and no item.
  AddScanner("NEW");
  const uint32_t items = pManager->ItemCount();
  pManager->UpdateTargetItem(nullptr);
  EXPECT_EQ(items, pManager->ItemCount());
}

// Three scanners, listed in bus order under their plain names, each with its bus object, its
// CBulus and its handle; the host's list has three linked entries.
TEST_F(JobManagerTest, ListsScannersAndBuildsTheHostsList) {
  AddScanner("SN-A");
  AddScanner("SN-B");
  AddScanner("SN-C");
  ScopedDriverLog log(1);
  List();
  ASSERT_EQ(3u, pManager->ItemCount());
  const ZelkDeviceRow& row = JobBuildProfile()->devices[0];
  char name[64];
  uint32_t handle = 0;
  const char* serials[] = {"SN-A", "SN-B", "SN-C"};
  for (uint32_t i = 0; i < 3; ++i) {
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X:%s", row.vendorId, row.productId, serials[i]);
    EXPECT_EQ(kHandleFound, pManager->FindDeviceHandle(name, &handle)) << name;
    EXPECT_EQ(i + 1, handle);
    CScannerManagerScannerItem* item = ItemOf(handle);
    ASSERT_NE(nullptr, item);
    EXPECT_NE(nullptr, item->pIo);
    EXPECT_NE(nullptr, dynamic_cast<CBulus*>(item->pScanner));
    EXPECT_STREQ(serials[i], item->DeviceInformation.SerialNumber);
    char filled[256];
    pManager->FillDeviceName(item->pIo, item->pScanner, filled);
    EXPECT_STREQ(name, filled);
  }
  snprintf(name, sizeof name, "usb:0x%04X:0x%04X", row.vendorId, row.productId);
  EXPECT_EQ(kHandleNotFound, pManager->FindDeviceHandle(name, &handle));  // the serial counts

  DEVLIST* list = nullptr;
  uint32_t count = 0;
  pManager->GetDeviceInformationArray(&list, &count);
  ASSERT_EQ(3u, count);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0, list->wReserved);
  const DEVLIST_ENTRY* e = list->pEntries;
  for (uint32_t i = 0; i < 3; ++i, e = e->next) {
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(&list->pEntries[i], e);  // one array, linked in order
    snprintf(name, sizeof name, "usb:0x%04X:0x%04X:%s", row.vendorId, row.productId, serials[i]);
    EXPECT_STREQ(name, e->DeviceName);
    EXPECT_STREQ("MAKER", e->VendorName);
    EXPECT_STREQ("JOBSCANNER", e->ModelName);
    EXPECT_STREQ(serials[i], e->SerialNumber);
    EXPECT_STREQ("usb", e->Interface);
    EXPECT_EQ(row.vendorId, e->VID);
    EXPECT_EQ(row.productId, e->PID);
    EXPECT_EQ(nullptr, e->Address);
    EXPECT_TRUE(log.Has(std::string(" DeviceName = ") + name)) << log.Text();
  }
  EXPECT_EQ(nullptr, e);
  EXPECT_TRUE(log.Has("******* Node 3"));
  pManager->GetDeviceInformationArray(&list, &count);  // frees the list before
  EXPECT_EQ(3u, count);
}

TEST_F(JobManagerTest, NoScannerGivesAHeadWithoutEntries) {
  List();
  DEVLIST* list = nullptr;
  uint32_t count = 9;
  pManager->GetDeviceInformationArray(&list, &count);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list->pEntries);
  EXPECT_EQ(0u, count);
}

// The same ids: the devices differ only by their serial numbers; a target without the serial
// number answers to neither; a target in capitals finds its device; a target adds only its device.
TEST_F(JobManagerTest, UpdateTargetItemAddsTheDeviceThatAnswers) {
  AddScanner("aa1");
  AddScanner("BB2");
  List();
  pManager->RemoveFromDeviceHandleMap(1);
  pManager->RemoveFromDeviceHandleMap(2);
  ASSERT_EQ(0u, pManager->ItemCount());
  const ZelkDeviceRow& row = JobBuildProfile()->devices[0];
  char target[64];
  snprintf(target, sizeof target, "usb:0x%04X:0x%04X", row.vendorId, row.productId);
  pManager->UpdateTargetItem(target);
  EXPECT_EQ(0u, pManager->ItemCount());
  snprintf(target, sizeof target, "USB:0X%04X:0X%04X:BB2", row.vendorId, row.productId);
  pManager->UpdateTargetItem(target);
  ASSERT_EQ(1u, pManager->ItemCount());
  uint32_t handle = 0;
  EXPECT_EQ(kHandleFound, pManager->FindDeviceHandle(target, &handle));
  EXPECT_EQ(1u, handle);
  EXPECT_STREQ("BB2", ItemOf(1)->DeviceInformation.SerialNumber);
  EXPECT_EQ(0, strcasecmp(target, ItemOf(1)->DeviceInformation.DeviceName));  // named in the record
  pManager->UpdateTargetItem(nullptr);  // the first device the table accepts
  ASSERT_EQ(2u, pManager->ItemCount());
  EXPECT_STREQ("aa1", ItemOf(2)->DeviceInformation.SerialNumber);
}

// A busy device: an item without objects, named in the busy form in both names.
TEST_F(JobManagerTest, BusyDeviceHasNoObjects) {
  List();
  ZelkDrvDeviceInformation busy = RecordOf(kZelkBusUsb, "S", "LOCKED");
  busy.blDeviceBusy = 1;
  CScannerManagerScannerItem* item = pManager->AddItem(nullptr, nullptr, &busy);
  ZelkDrvDeviceHandleMapNode node{};
  CScannerManager::FillBusyDeviceName(busy, node.name);
  CScannerManager::FillBusyDeviceName(busy, node.altName);
  node.busy = 1;
  node.item = item;
  ASSERT_TRUE(pManager->AddInDeviceHandleMap(node));
  uint32_t handle = 0;
  EXPECT_EQ(kHandleBusy, pManager->FindDeviceHandle("usb:0x0000:0x0000:locked", &handle));
  DEVLIST* list = nullptr;
  uint32_t count = 0;
  pManager->GetDeviceInformationArray(&list, &count);
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("usb:0x0000:0x0000:LOCKED", list->pEntries->DeviceName);
}

TEST_F(JobManagerTest, NetworkTargetsEnterTheListOnce) {
  List();
  pManager->AddInIPAddressList("tcpip:10.0.0.1:80:A:B");
  pManager->AddInIPAddressList("TCPIP:10.0.0.1:80:A:B");
  pManager->AddInIPAddressList("tcpip:10.0.0.1");  // a listed id begins with it
  pManager->AddInIPAddressList("tcpip:10.0.0.2:80:A:B");
  std::vector<std::string> ids;
  for (const ZelkIPAddressNode* n = pManager->IPAddressList(); n; n = n->next) ids.push_back(n->id);
  EXPECT_EQ((std::vector<std::string>{"tcpip:10.0.0.1:80:A:B", "tcpip:10.0.0.2:80:A:B"}), ids);
  pManager->DeleteIPAddressList();
  EXPECT_EQ(nullptr, pManager->IPAddressList());
}

}  // namespace
