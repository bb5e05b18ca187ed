// The USB transport of the model-family drivers: the command protocol on the bulk pipes through
// libusb 0.1, and the listing and opening of the scanners on the USB busses.
#pragma once

#include <cstdint>

#include "IoObject.h"

struct usb_bus;
struct usb_device;
struct usb_dev_handle;

// One open or half-open device.
struct LibUsbIoHandleStructure {
  struct usb_device* pDevice;
  usb_dev_handle* pHandle;  // null until opened
  uint8_t blClaimed;        // the interface has been claimed
  uint32_t dwInterface;
  uint32_t dwBulkIn;  // endpoint addresses; 0 = not found
  uint32_t dwBulkOut;
  uint32_t dwInterruptIn;
};

// A snapshot of the devices on the busses.
struct LibUsbIOListDeviceHandleStruct {
  uint32_t dwCount;
  uint32_t dwCapacity;  // grows by 32 entries
  struct usb_bus* pBusses;
  struct usb_device** ppDevices;
};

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

  static bool blLibusbInitialized;

  static void InitializeLibUsb();
  static LibUsbIOListDeviceHandleStruct* LibUsbCreateListDeviceHandle();
  static LibUsbIoHandleStructure* LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct* list,
                                                                         uint32_t index);
  static void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct* list);
  static bool LibUsbInitializeZelkSCSIInterface(LibUsbIoHandleStructure* handle);
  static void LibUsbCloseHandle(LibUsbIoHandleStructure* handle);
  static bool LibUsbReadFile(LibUsbIoHandleStructure* handle, uint8_t* buffer, uint32_t length);
  static bool LibUsbWriteFile(LibUsbIoHandleStructure* handle, const uint8_t* data, uint32_t length);
  static bool LibUsbGetUSBID(LibUsbIoHandleStructure* handle, uint16_t* vendorId, uint16_t* productId);
  static const char* LibUsbGetUSBSpeed(LibUsbIoHandleStructure* handle);
  static bool LibUsbCheckDevice(LibUsbIoHandleStructure* handle);
  // One command on a handle that is not part of a bus object: no sense processing, no status;
  // status bytes 0 and 2 both count as success.
  static bool DoSimpleIo(LibUsbIoHandleStructure* handle, uint8_t* command, uint8_t* buffer,
                         uint32_t inLength, uint32_t outLength);

 private:
  uint32_t dwReserved1;
  uint32_t dwReserved2;
  LibUsbIoHandleStructure* pHandle;  // null while no device is open
};

// True when the record matches a row of the build's device table. USB rows: kind 1, the maker's
// vendor id, the build's product id, and the serial filter of the row.
bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record);
// The serial filter rule: with both a filter and a serial number set, the serial number must
// occur within the filter.
bool SerialPassesFilter(const char* filter, const char* serialNumber);
