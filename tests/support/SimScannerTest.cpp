// The fixture of one simulated scanner with the driver's USB transport open on it.
#include "SimScanner.h"

void SimScannerTest::SetUp() {
  usbsim_reset();
  device = AddSimScanner("XA123", inquiry);
  ZelkDrvDeviceInformation record = UsbDeviceRecord();
  io.reset(static_cast<CUsbIO*>(CUsbIO::Create(&record)));
  ASSERT_NE(nullptr, io);
  usbsim_log_clear(device);
}

void SimScannerTest::TearDown() {
  io.reset();
  usbsim_reset();
}
