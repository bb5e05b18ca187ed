// The single-model driver's libusb wrapper: its operations are the shared helpers, the open with
// the device reset.
#include "usbio_linux_libusb.h"

// Holds the driver's one device object and forwards its operations to the shared LibUsb helpers,
// mostly turning their results into 1 or 0. The constructor creates the mutex behind LockDevice
// and UnlockDevice, and the destructor destroys it after closing the handle. The reads and writes
// do not take that lock themselves, so a caller holds it around the whole transaction.
ZelkLibUsb pZelkLibUsb;

ZelkLibUsb::ZelkLibUsb() : pHandle(nullptr) { CreateZelkMutex(&deviceLock_); }

// The device stays claimed for the life of the process; it is released when the library goes.
ZelkLibUsb::~ZelkLibUsb() {
  DeleteHandleFromListDeviceHandle(pHandle);
  pHandle = nullptr;
  DestroyZelkMutex(&deviceLock_);
}

int ZelkLibUsb::Initialize() {
  InitializeLibUsb();
  return 1;
}

// The caller owns the list and gives it back through DeleteListDeviceHandle.
LibUsbListDeviceHandleStructure* ZelkLibUsb::CreateListDeviceHandle(uint16_t, uint16_t, uint32_t* count) {
  LibUsbListDeviceHandleStructure* list = LibUsbCreateListDeviceHandle();
  if (count) *count = list ? list->dwCount : 0;
  return list;
}

LibUsbHandleStructure* ZelkLibUsb::CreateHandleFromListDeviceHandle(LibUsbListDeviceHandleStructure* list,
                                                                    uint32_t index) {
  return LibUsbCreateHandleFromListDeviceHandle(list, index);
}

int ZelkLibUsb::GetUsbID(LibUsbHandleStructure* handle, uint16_t* vendorId, uint16_t* productId) {
  return LibUsbGetUSBID(handle, vendorId, productId) ? 1 : 0;
}

int ZelkLibUsb::InitializeInterface(LibUsbHandleStructure* handle) {
  return LibUsbInitializeZelkSCSIInterface(handle, LibUsbOpenStyle::kClassic) ? 1 : 0;
}

int ZelkLibUsb::ReadFile(LibUsbHandleStructure* handle, uint8_t* buffer, uint32_t length) {
  // A null handle yields 0 before the helper is called, so the transaction simply fails.
  return handle && LibUsbReadFile(handle, buffer, length) ? 1 : 0;
}

int ZelkLibUsb::WriteFile(LibUsbHandleStructure* handle, const uint8_t* buffer, uint32_t length) {
  return handle && LibUsbWriteFile(handle, buffer, length) ? 1 : 0;
}

// Closes the handle but leaves pHandle as it is; whoever closes the open device must also null
// that member, as the destructor does.
void ZelkLibUsb::DeleteHandleFromListDeviceHandle(LibUsbHandleStructure* handle) {
  LibUsbCloseHandle(handle);
}

void ZelkLibUsb::DeleteListDeviceHandle(LibUsbListDeviceHandleStructure* list) {
  LibUsbCloseListUsbDeviceHandle(list);
}

const char* ZelkLibUsb::GetUsbSpeed(LibUsbHandleStructure* handle) { return LibUsbGetUSBSpeed(handle); }

void ZelkLibUsb::LockDevice() { LockZelkMutex(&deviceLock_); }

void ZelkLibUsb::UnlockDevice() { UnlockZelkMutex(&deviceLock_); }
