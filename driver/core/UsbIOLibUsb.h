// The USB transport of the model-family drivers: the command protocol on the bulk pipes through
// libusb 0.1 (the shared helpers of bus/ZelkLibUsb.h), and the listing and opening of the
// scanners on the USB busses.
#pragma once

#include <cstdint>

#include "CDeviceDescription.h"  // MatchDefaultDeviceArray, used by the listing
#include "IoObject.h"
#include "bus/ZelkLibUsb.h"  // the handle and list records, and the libusb helpers

class CUsbIO : public IoObject {
 public:
  CUsbIO();
  ~CUsbIO() override;

  bool InitializeDevice(ZelkDrvDeviceInformation* info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool DoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) override;
  bool GetButtonStatus(uint8_t* buttons) override;

  // The USB row of the transport table. The records are allocated with array new.
  static bool GetDeviceList(ZelkDrvDeviceInformation** records, uint32_t* count);
  static IoObject* Create(ZelkDrvDeviceInformation* info);

  // One command on a handle that is not part of a bus object: no sense processing, no status;
  // status bytes 0 and 2 both count as success.
  static bool DoSimpleIo(LibUsbIoHandleStructure* handle, uint8_t* command, uint8_t* buffer,
                         uint32_t inLength, uint32_t outLength);

 private:
  uint32_t dwReserved1;
  uint32_t dwReserved2;
  LibUsbIoHandleStructure* pHandle;  // null while no device is open
};
