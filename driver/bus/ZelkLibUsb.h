// The libusb 0.1 helpers that the drivers' USB transports share: the snapshot of the devices on
// the busses, the handle record of one device with its pipes, opening and claiming it, and the
// bulk transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <new>

struct usb_bus;
struct usb_device;
struct usb_dev_handle;

// One open or half-open device; zeroed when made.
struct LibUsbIoHandleStructure {
  struct usb_device* pDevice;
  usb_dev_handle* pHandle;  // null until opened
  uint8_t blClaimed;        // the interface has been claimed
  uint32_t dwInterface;
  uint32_t dwControl;  // endpoint addresses; 0 = not found
  uint32_t dwBulkIn;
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

// How a driver opens a device for its command protocol, and what the open logs.
enum class LibUsbOpenStyle {
  // The model-family and single-model drivers: the device is reset once it is open; the pipes are
  // logged on one line, and the walk of LibUsbOpenFirstDevice logs a device only when its ids match.
  kClassic,
  // The job driver: the device is never reset; each pipe (the control endpoint too) is logged on a
  // line of its own, a failed configuration or claim with libusb's error number, and the walk logs
  // every device it looks at.
  kJob,
};

// Calls usb_init once in the process.
void InitializeLibUsb();
// Every device of every bus, in bus order. libusb scans the busses only while its list is empty,
// so every listing of the process sees the devices the first scan found. Out of memory: what was
// built so far, null when nothing.
LibUsbIOListDeviceHandleStruct* LibUsbCreateListDeviceHandle();
// A new zeroed record of device `index`, or null (no list, index past the end, out of memory).
LibUsbIoHandleStructure* LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct* list,
                                                                uint32_t index);
void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct* list);
// Finds the pipes of interface 0 and opens, configures and claims the device (resetting it first
// in the classic style). A record that fails half-way stays with the caller, who closes it.
bool LibUsbInitializeZelkSCSIInterface(LibUsbIoHandleStructure* handle, LibUsbOpenStyle style);
// Releases the interface when claimed, closes the device handle when open, frees the record.
void LibUsbCloseHandle(LibUsbIoHandleStructure* handle);
// Reads from bulk-in until `length` bytes have arrived; a negative read fails. An empty read (a
// zero-length packet of a device not ready yet) is read again, up to kLibUsbEmptyReadLimit of them
// in a row, so that the phase stays in step with the device and yet a device answering only empty
// transfers cannot hold the caller for ever.
constexpr uint32_t kLibUsbEmptyReadLimit = 1000;
bool LibUsbReadFile(LibUsbIoHandleStructure* handle, uint8_t* buffer, uint32_t length);
// One bulk-out transfer of `length` bytes.
bool LibUsbWriteFile(LibUsbIoHandleStructure* handle, const uint8_t* data, uint32_t length);
// The ids of the device descriptor; 0 and 0 for a null record. Always true.
bool LibUsbGetUSBID(LibUsbIoHandleStructure* handle, uint16_t* vendorId, uint16_t* productId);
// The speed text of the link: "USB" whatever the device.
const char* LibUsbGetUSBSpeed(LibUsbIoHandleStructure* handle);
// Always true: libusb 0.1 offers no cheap probe of a device.
bool LibUsbCheckDevice(LibUsbIoHandleStructure* handle);

// Opens for the command protocol the first device of a fresh snapshot that has the ids given and
// that `wanted` accepts once it is open; every other device opened is closed again. Null when no
// device qualifies.
LibUsbIoHandleStructure* LibUsbOpenFirstDevice(uint16_t vendorId, uint16_t productId, LibUsbOpenStyle style,
                                               const std::function<bool(LibUsbIoHandleStructure*)>& wanted);

// The Create of a bus object: a new one on which InitializeDevice(info) succeeded, else null (the
// object is deleted; null also when memory runs out).
template <typename Bus, typename Record>
Bus* CreateInitializedBus(Record* info) {
  Bus* bus = new (std::nothrow) Bus();
  if (bus && !bus->InitializeDevice(info)) {
    delete bus;
    bus = nullptr;
  }
  return bus;
}
