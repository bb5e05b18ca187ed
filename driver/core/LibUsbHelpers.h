// The libusb 0.1 helpers that the drivers' USB transports share: the device list, one device
// opened for the bulk command protocol, and the bulk reads and writes. They log through the
// driver runtime's log (DbgPrintf), which writes nothing while no driver has opened it.
#pragma once

#include <cstdint>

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

void InitializeLibUsb();
// Every device of every bus in libusb's order. The busses are scanned only while libusb's list is
// empty. Null when memory runs out.
LibUsbIOListDeviceHandleStruct* LibUsbCreateListDeviceHandle();
// A zeroed handle record for the device at `index` of the list; null outside the list or when
// memory runs out.
LibUsbIoHandleStructure* LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct* list,
                                                                uint32_t index);
void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct* list);
// Finds the bulk and interrupt pipes of interface 0, then opens the device, resets it when
// `resetDevice` says so, sets its configuration and claims the interface. A record that fails
// half-way stays with the caller, who closes it.
bool LibUsbInitializeZelkSCSIInterface(LibUsbIoHandleStructure* handle, bool resetDevice);
// Releases a claimed interface, closes an open device and frees the record; null is ignored.
void LibUsbCloseHandle(LibUsbIoHandleStructure* handle);
// Reads until `length` bytes have arrived, without a time-out. A read that fails, or that
// delivers nothing, ends the transfer as a failure.
bool LibUsbReadFile(LibUsbIoHandleStructure* handle, uint8_t* buffer, uint32_t length);
// One bulk write of `length` bytes without a time-out.
bool LibUsbWriteFile(LibUsbIoHandleStructure* handle, const uint8_t* data, uint32_t length);
// The device descriptor's ids (0 and 0 for a null handle); always true.
bool LibUsbGetUSBID(LibUsbIoHandleStructure* handle, uint16_t* vendorId, uint16_t* productId);
// The link text: "USB" whatever the device.
const char* LibUsbGetUSBSpeed(LibUsbIoHandleStructure* handle);
bool LibUsbCheckDevice(LibUsbIoHandleStructure* handle);
