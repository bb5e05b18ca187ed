// A simulated "cdb12" scanner of the job driver's build and the job driver's USB bus object open
// on it, and simulated scanners listed by the job driver's device manager. Header only: the job
// driver's classes share names with the model-family driver's, so only tests that link the job
// driver's objects include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JobRecordBuilders.h"
#include "TestProfile.h"
#include "UsbSimTranscript.h"
#include "jobdriver/CScanner.h"
#include "jobdriver/CScannerManager.h"
#include "jobdriver/UsbIOLibUsb.h"
#include "jobdriver/zelkapi.h"
#include "usbsim.h"

// The job driver's 32-bit build, whose device row the job tests run under.
inline const ZelkBuildProfile* JobBuildProfile() { return FindBuildProfile("Bulus-0.9.2015.707"); }

// A USB device record as the listing hands it to the transport: the job build's ids (or the
// product id given) and a serial number.
inline ZelkDrvDeviceInformation JobUsbRecord(const char* serial = "", uint16_t productId = 0) {
  ZelkDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwBusType = kZelkBusUsb;
  r.Address.Usb.wVendorId = JobBuildProfile()->devices[0].vendorId;
  r.Address.Usb.wProductId = productId ? productId : JobBuildProfile()->devices[0].productId;
  snprintf(r.SerialNumber, sizeof r.SerialNumber, "%s", serial);
  return r;
}

// Sets the controller id as ZELKInitializeDriver does: in CScannerManager::CtrlID and in bytes
// 1-2 of the listing's INQUIRY block.
inline void SetJobCtrlId(uint16_t id) {
  CScannerManager::CtrlID = id;
  IoObject::bInquiryCommand[1] = static_cast<uint8_t>(id >> 8);
  IoObject::bInquiryCommand[2] = static_cast<uint8_t>(id);
}

// A READ or SEND block (operation 0xA8 or 0xAA) of controller id 0x1234 for `length` bytes of
// `type`, as HexText.
inline std::string JobTransferBlock(uint8_t op, uint16_t type, uint32_t length) {
  uint8_t b[12] = {op, 0x12, 0x34};
  job_records::PutBE(b + 3, type, 2);
  job_records::PutBE(b + 7, length, 4);
  return HexText(b, sizeof b);
}

// Adds a cdb12 scanner with the job build's ids and the INQUIRY reply given.
inline int AddJobSimScanner(const JobInquiryBuilder& inquiry = JobInquiryBuilder()) {
  const ZelkDeviceRow& row = JobBuildProfile()->devices[0];
  const int h = usbsim_add(row.vendorId, row.productId, "cdb12");
  usbsim_set_bytes(h, "inquiry", inquiry.data(), inquiry.size());
  return h;
}

// A fresh simulator with one cdb12 scanner and a CUsbIO open on it, controller id 0x1234, under
// the job build's profile; the transcript starts empty after the open.
class JobSimScannerTest : public ::testing::Test {
 protected:
  static const uint16_t kCtrlId = 0x1234;

  void SetUp() override {
    usbsim_reset();
    SetJobCtrlId(kCtrlId);
    device = AddJobSimScanner(JobInquiryBuilder("J001"));
    ZelkDrvDeviceInformation record = JobUsbRecord();
    io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&record)));
    ASSERT_NE(nullptr, io);
    usbsim_log_clear(device);
  }
  void TearDown() override {
    io.reset();
    usbsim_reset();
    SetJobCtrlId(0);
  }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }
  void Item(const char* item, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, item, bytes.data(), static_cast<int>(bytes.size())))
        << item << ": " << usbsim_error();
  }

  ScopedBuildProfile profile{JobBuildProfile()};
  int device = 0;
  std::unique_ptr<CUsbIO> io;
};

// A model of the job driver with the features a test chooses.
class JobTestModel : public CScanner {
 public:
  explicit JobTestModel(std::vector<Device_Features> features) : CScanner(Terminated(features).data()) {}
  // The same with an INQUIRY reply kept as device open keeps it.
  JobTestModel(std::vector<Device_Features> features, const JobInquiryBuilder& inquiry)
      : JobTestModel(features) {
    EXPECT_TRUE(SetInquiryData(inquiry.data()));
  }

 private:
  static std::vector<Device_Features> Terminated(std::vector<Device_Features> f) {
    f.push_back(0);
    return f;
  }
};

// A version-200 scan parameter: a letter page (8.5 x 11 inch) from the feeder in gray 8 at 300 dpi.
inline SCANPARAMETER_UNION JobScanParameter() {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.Width = 2550;
  p.Length = 3300;
  p.XRes = p.YRes = 300;
  p.PixelNum = 2550;
  p.LineNum = 3300;
  p.BytesPerLine = 2550;
  p.ScanMode = 2;
  p.ScanMethod = 1;
  p.BitsPerPixel = 8;
  return p;
}

// Simulated cdb12 scanners of the job build's ids, listed by a device manager made the driver's
// (pManager) as ZELKInitializeDriver makes it, with controller id 0x1234; the manager is deleted
// at the end.
class JobManagerTest : public ::testing::Test {
 protected:
  static const uint16_t kCtrlId = 0x1234;

  void SetUp() override {
    usbsim_reset();
    SetJobCtrlId(kCtrlId);
  }
  void TearDown() override {
    delete pManager;
    pManager = nullptr;
    usbsim_reset();
    SetJobCtrlId(0);
  }
  // A scanner with a serial number and the INQUIRY reply given (its serial number set), and an NVM
  // block when one is given.
  int AddScanner(const char* serial, JobInquiryBuilder inquiry = JobInquiryBuilder(),
                 const std::vector<uint8_t>& nvm = {}) {
    inquiry.texts("MAKER", "JOBSCANNER", "1.00", serial);
    const int h = AddJobSimScanner(inquiry);
    if (!nvm.empty()) usbsim_set_bytes(h, "read.0x69", nvm.data(), static_cast<int>(nvm.size()));
    return h;
  }
  // Lists the devices: a new manager in pManager.
  void List() {
    delete pManager;
    pManager = new CScannerManager();
  }
  CScannerManagerScannerItem* ItemOf(uint32_t handle) { return pManager->GetTargetScannerItem(handle); }
  // Replaces the item's model with one of the features given.
  void UseFeatures(CScannerManagerScannerItem* item, std::vector<Device_Features> features) {
    delete item->pScanner;
    item->pScanner = new JobTestModel(std::move(features));
  }

  ScopedBuildProfile profile{JobBuildProfile()};
};

// One simulated scanner with the INQUIRY reply (and NVM block) given, listed and opened through
// ZELKInitializeDevice, its transcript empty: `device`, `handle` and `item`.
class JobOpenDeviceTest : public JobManagerTest {
 protected:
  void Open(JobInquiryBuilder inquiry = JobInquiryBuilder(), const std::vector<uint8_t>& nvm = {}) {
    device = AddScanner("S1", std::move(inquiry), nvm);
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    item = ItemOf(handle);
    ASSERT_NE(nullptr, item);
    usbsim_log_clear(device);
  }
  void Rule(const char* text) { ASSERT_EQ(0, usbsim_rule(device, text)) << text << ": " << usbsim_error(); }
  void Item(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(0, usbsim_set_bytes(device, name, bytes.data(), static_cast<int>(bytes.size())))
        << name << ": " << usbsim_error();
  }

  int device = 0;
  uint32_t handle = 0;
  CScannerManagerScannerItem* item = nullptr;
};
