// Lists the scanners the simulator offers (from USBSIM_SCENARIO) through the driver's USB
// transport, and opens each listed record again, one line each.
#include <cstdio>

#include "UsbIOLibUsb.h"
#include "UsbSimTranscript.h"

int main() {
  ZelkDrvDeviceInformation* records = nullptr;
  uint32_t count = 0;
  CUsbIO::GetDeviceList(&records, &count);
  printf("records %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    const ZelkDrvDeviceInformation& r = records[i];
    printf("record %u usb %04X:%04X vendor=\"%.64s\" product=\"%.64s\" serial=\"%.128s\" source=0x%02x\n", i,
           r.Address.Usb.wVendorId, r.Address.Usb.wProductId, r.szVendor, r.szProduct, r.szSerialNumber,
           r.bSource);
  }
  for (uint32_t i = 0; i < count; ++i) {
    IoObject* io = CUsbIO::Create(&records[i]);
    uint8_t nvm[128] = {};
    if (io && io->Read(nvm, sizeof nvm, 0x69, 0)) {
      printf("open %u serial=\"%.24s\"\n", i, reinterpret_cast<const char*>(nvm + 46));
    } else {
      printf("open %u failed\n", i);
    }
    delete io;
  }
  delete[] records;
  return 0;
}
