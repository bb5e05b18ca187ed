// The job driver's USB transport: each 12-byte command block by vendor control transfer, its data
// on the bulk pipes and a 3-byte status tied to the controller id; the listing and opening of the
// scanners over the shared libusb helpers (bus/ZelkLibUsb.h).
#pragma once

#include <cstdint>

#include "bus/ZelkLibUsb.h"
#include "jobdriver/IoObject.h"

enum : uint32_t {
  kJobStatusSize = 3,
  kJobDeviceStringSize = 64,   // GetDeviceString writes at most this much into each buffer
  kJobRawInquiryBuffer = 265,  // the listing's INQUIRY buffer
};

class CUsbIO : public IoObject {
 public:
  CUsbIO();
  ~CUsbIO() override;

  bool InitializeDevice(ZelkDrvDeviceInformation* info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) override;
  bool GetButtonStatus(uint8_t* buttons) override;

  // The USB row of the bus table. The value at `list` receives a new array (new[]) that the caller
  // frees, the value at `count` its records; null and 0 when there is none. Either may be null.
  static bool GetDeviceList(ZelkDrvDeviceInformation** list, uint32_t* count);
  static IoObject* Create(ZelkDrvDeviceInformation* info);
  // One command on a handle that belongs to no bus object: the data of every command and the
  // status must carry the controller id; status 0 and 2 both succeed; no sense, no status word.
  static bool DoSimpleIo(LibUsbIoHandleStructure* handle, uint8_t* command, uint8_t* data, uint32_t inLength,
                         uint32_t outLength);
  // The manufacturer, product and serial-number string descriptors into each non-null buffer, at
  // most kJobDeviceStringSize bytes each (empty when the device has none).
  static bool GetDeviceString(LibUsbIoHandleStructure* handle, char* vendor, char* product, char* serial);
  // The block by control transfer: request type 0x40, request 4, value 0, index 0, time-out 0.
  static bool LibUsbControlOut(LibUsbIoHandleStructure* handle, uint8_t* block, uint32_t length);

  LibUsbIoHandleStructure* pLibUsbHandle;  // null while the device is closed
};
