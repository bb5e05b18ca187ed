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

int AddSimScanner(const char* serial, const InquiryBuilder& inquiry) {
  int h = usbsim_add(BuildProfile().devices[0].vendorId, BuildProfile().devices[0].productId, "scsi10");
  NvmWireBuilder nvm;
  nvm.serial(serial).formalName("FORMAL");
  usbsim_set_bytes(h, "inquiry", inquiry.data(), 165);
  usbsim_set_bytes(h, "nvm", nvm.bytes.data(), 128);
  return h;
}

int AddSimScannerOf(const ZelkBuildProfile& profile, const InquiryBuilder& inquiry,
                    const NvmWireBuilder& nvm) {
  int h = usbsim_add(profile.devices[0].vendorId, profile.devices[0].productId, "scsi10");
  usbsim_set_bytes(h, "inquiry", inquiry.data(), 165);
  usbsim_set_bytes(h, "nvm", nvm.bytes.data(), 128);
  return h;
}
