// Simulated scanners of a build's ids with chosen INQUIRY and NVM bytes.
#include "SimScannerDevices.h"

int AddSimScanner(const char* serial, const InquiryBuilder& inquiry) {
  NvmWireBuilder nvm;
  nvm.serial(serial).formalName("FORMAL");
  return AddSimScannerOf(BuildProfile(), inquiry, nvm);
}

int AddSimScannerOf(const ZelkBuildProfile& profile, const InquiryBuilder& inquiry,
                    const NvmWireBuilder& nvm) {
  int h = usbsim_add(profile.devices[0].vendorId, profile.devices[0].productId, "scsi10");
  usbsim_set_bytes(h, "inquiry", inquiry.data(), 165);
  usbsim_set_bytes(h, "nvm", nvm.bytes.data(), 128);
  return h;
}
