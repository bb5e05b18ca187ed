// A simulated scanner of the running build with the driver's USB transport open on it.
#include "SimScanner.h"

#include <cstring>

#include "BuildProfile.h"

ZelkDrvDeviceInformation UsbDeviceRecord(const char* serial, uint16_t productId) {
  ZelkDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwBusType = kZelkBusUsb;
  r.Address.Usb.wVendorId = BuildProfile().devices[0].vendorId;
  r.Address.Usb.wProductId = productId ? productId : BuildProfile().devices[0].productId;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}
