// The thin libusb 0.1 wrapper of the single-model driver: the device list, one handle per device,
// and the bulk reads and writes, over the drivers' shared libusb helpers. It also holds the one
// device lock under which a whole transaction runs.
#pragma once

#include <cstdint>

#include "ZelkDrvThreadType.h"
#include "bus/ZelkLibUsb.h"

// The open device: the libusb device and handle, the claimed flag, the interface and the endpoint
// addresses (this driver uses the bulk-in and bulk-out ones).
using LibUsbHandleStructure = LibUsbIoHandleStructure;
// A snapshot of the devices: count, capacity, libusb's bus list and the device array.
using LibUsbListDeviceHandleStructure = LibUsbIOListDeviceHandleStruct;

class ZelkLibUsb {
 public:
  ZelkLibUsb();
  ~ZelkLibUsb();
  ZelkLibUsb(const ZelkLibUsb&) = delete;
  ZelkLibUsb& operator=(const ZelkLibUsb&) = delete;

  // Initialises libusb; an open device stays open. Returns 1.
  int Initialize();
  // Every device of every bus; the two ids are not used. Writes the count (0 without a list).
  LibUsbListDeviceHandleStructure* CreateListDeviceHandle(uint16_t vendorId, uint16_t productId,
                                                          uint32_t* count);
  LibUsbHandleStructure* CreateHandleFromListDeviceHandle(LibUsbListDeviceHandleStructure* list,
                                                          uint32_t index);
  int GetUsbID(LibUsbHandleStructure* handle, uint16_t* vendorId, uint16_t* productId);
  // Finds the pipes (both bulk endpoints needed), then opens, resets, configures and claims.
  int InitializeInterface(LibUsbHandleStructure* handle);
  int ReadFile(LibUsbHandleStructure* handle, uint8_t* buffer, uint32_t length);
  int WriteFile(LibUsbHandleStructure* handle, const uint8_t* buffer, uint32_t length);
  void DeleteHandleFromListDeviceHandle(LibUsbHandleStructure* handle);
  void DeleteListDeviceHandle(LibUsbListDeviceHandleStructure* list);
  const char* GetUsbSpeed(LibUsbHandleStructure* handle);

  // The whole of one transaction (block, data, status and the REQUEST SENSE it draws) runs
  // between these two, so that the host's thread and the read thread never interleave.
  void LockDevice();
  void UnlockDevice();

  LibUsbHandleStructure* pHandle;  // the open device; null while none is open

 private:
  ZELK_MUTEX deviceLock_;
};

// The driver's one device.
extern ZelkLibUsb pZelkLibUsb;

// Holds the device lock for a scope.
class DeviceTransactionLock {
 public:
  DeviceTransactionLock() { pZelkLibUsb.LockDevice(); }
  ~DeviceTransactionLock() { pZelkLibUsb.UnlockDevice(); }
  DeviceTransactionLock(const DeviceTransactionLock&) = delete;
  DeviceTransactionLock& operator=(const DeviceTransactionLock&) = delete;
};
