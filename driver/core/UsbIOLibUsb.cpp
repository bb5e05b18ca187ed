// The USB bulk transport: listing the devices on the busses, opening one for the command
// protocol, and one command as block, data and status on the bulk pipes.
#include "UsbIOLibUsb.h"

#include <usb.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "BuildProfile.h"
#include "dbg.h"

bool CUsbIO::blLibusbInitialized = false;

namespace {

enum : uint32_t {
  kLongNoScanner = 2019,
  kLongSystemError = 2023,
  kListGrowth = 32,
  kListInquiryLength = 96,
  kNvmLength = 128,
  kNvmSerialOffset = 46,
  kNvmSerialLength = 24,
  kButtonBytes = 8,
};

unsigned PointerText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The block, the data phase (in or out) and the status byte of one command. False after the
// phase that failed has been logged.
bool RunExchange(LibUsbIoHandleStructure* h, uint8_t* command, uint8_t* buffer, uint32_t inLength,
                 uint32_t outLength, uint8_t* status) {
  if (!CUsbIO::LibUsbWriteFile(h, command, kCommandBlockSize)) {
    DbgPrintf(1, "DoIo: Write command error");
    return false;
  }
  if (inLength != 0) {
    if (!CUsbIO::LibUsbReadFile(h, buffer, inLength)) {
      DbgPrintf(1, "DoIo : Read data error");
      return false;
    }
  } else if (outLength != 0 && !CUsbIO::LibUsbWriteFile(h, buffer, outLength)) {
    DbgPrintf(1, " DoIO: Write data error");
    return false;
  }
  if (!CUsbIO::LibUsbReadFile(h, status, 1)) {
    DbgPrintf(1, "DoIO: Read status from error");
    return false;
  }
  return true;
}

bool AppendDevice(LibUsbIOListDeviceHandleStruct* list, struct usb_device* device) {
  if (list->dwCount == list->dwCapacity) {
    struct usb_device** grown = new (std::nothrow) struct usb_device*[list->dwCapacity + kListGrowth];
    if (!grown) return false;
    if (list->dwCount) memcpy(grown, list->ppDevices, list->dwCount * sizeof *grown);
    delete[] list->ppDevices;
    list->ppDevices = grown;
    list->dwCapacity += kListGrowth;
  }
  list->ppDevices[list->dwCount++] = device;
  return true;
}

// Interface 0, alternate setting 0 of configuration 0, or null when the descriptors lack it.
const usb_interface_descriptor* FirstAltSetting(const struct usb_device* device) {
  const usb_config_descriptor* config = device->config;
  if (!config || config->bNumInterfaces == 0 || !config->interface) return nullptr;
  const usb_interface& interface = config->interface[0];
  if (interface.num_altsetting < 1 || !interface.altsetting) return nullptr;
  const usb_interface_descriptor* alt = &interface.altsetting[0];
  return alt->bNumEndpoints == 0 || alt->endpoint ? alt : nullptr;
}

void FindPipes(LibUsbIoHandleStructure* h, const usb_interface_descriptor* alt) {
  for (uint8_t i = 0; i < alt->bNumEndpoints; ++i) {
    const usb_endpoint_descriptor& ep = alt->endpoint[i];
    const uint8_t type = ep.bmAttributes & USB_ENDPOINT_TYPE_MASK;
    const bool in = (ep.bEndpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
    DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - End point %d Direction: %s Type: %s ", i,
              in ? "In" : "Out",
              type == USB_ENDPOINT_TYPE_BULK        ? "Bulk"
              : type == USB_ENDPOINT_TYPE_INTERRUPT ? "Interrupt"
                                                    : "X");
    if (type == USB_ENDPOINT_TYPE_BULK)
      (in ? h->dwBulkIn : h->dwBulkOut) = ep.bEndpointAddress;
    else if (type == USB_ENDPOINT_TYPE_INTERRUPT && in)
      h->dwInterruptIn = ep.bEndpointAddress;
  }
}

// Copies a blank-padded INQUIRY text and turns its trailing blanks into zero bytes.
void CopyTrimmed(char* out, const uint8_t* text, uint32_t length) {
  memcpy(out, text, length);
  for (uint32_t i = length; i > 0 && (out[i - 1] == ' ' || out[i - 1] == '\0'); --i) out[i - 1] = '\0';
}

// Reads the device's NVM and returns its serial-number text (empty when it has no terminator).
void ReadSerial(LibUsbIoHandleStructure* h, uint8_t nvm[kNvmLength]) {
  uint8_t block[kCommandBlockSize];
  memcpy(block, IoObject::bReadNVMCommand, sizeof block);
  CUsbIO::DoSimpleIo(h, block, nvm, kNvmLength, 0);
  IoObject::CheckAndFixString(reinterpret_cast<char*>(nvm) + kNvmSerialOffset, kNvmSerialLength);
}

// Fills one listing record; a device of the build's table is opened for its names and serial.
void FillListRecord(LibUsbIoHandleStructure* h, ZelkDrvDeviceInformation* record, uint32_t index) {
  uint16_t vendorId = 0, productId = 0;
  CUsbIO::LibUsbGetUSBID(h, &vendorId, &productId);
  memset(record, 0, sizeof *record);
  record->dwBusType = kZelkBusUsb;
  record->Address.Usb.wVendorId = vendorId;
  record->Address.Usb.wProductId = productId;
  DbgPrintf(2, " device %d USB ID=%04X:%04X", index, vendorId, productId);
  if (!MatchDefaultDeviceArray(record) || !CUsbIO::LibUsbInitializeZelkSCSIInterface(h)) return;
  uint8_t inquiry[kListInquiryLength] = {};
  uint8_t nvm[kNvmLength] = {};
  uint8_t block[kCommandBlockSize];
  memcpy(block, IoObject::bInquiryCommand, sizeof block);
  CUsbIO::DoSimpleIo(h, block, inquiry, kListInquiryLength, 0);
  ReadSerial(h, nvm);
  CopyTrimmed(record->szVendor, inquiry + 8, 8);
  CopyTrimmed(record->szProduct, inquiry + 16, 16);
  record->bSource = inquiry[62];
  snprintf(record->szSerialNumber, sizeof record->szSerialNumber, "%s",
           reinterpret_cast<const char*>(nvm) + kNvmSerialOffset);
}

}  // namespace

bool SerialPassesFilter(const char* filter, const char* serialNumber) {
  if (!filter || !*filter || !serialNumber || !*serialNumber) return true;
  return strstr(filter, serialNumber) != nullptr;
}

bool MatchDefaultDeviceArray(const ZelkDrvDeviceInformation* record) {
  if (!record || record->dwBusType != kZelkBusUsb) return false;
  char serial[sizeof record->szSerialNumber + 1] = {};
  memcpy(serial, record->szSerialNumber, sizeof record->szSerialNumber);
  const ZelkBuildProfile& profile = BuildProfile();
  const uint32_t rows = profile.deviceCount < 2 ? profile.deviceCount : 2;
  for (uint32_t i = 0; i < rows; ++i) {
    const ZelkDeviceRow& row = profile.devices[i];
    if (row.busKind != kZelkBusUsb || !SerialPassesFilter("", serial))
      continue;  // table rows carry no filter
    if (row.vendorId == record->Address.Usb.wVendorId && row.productId == record->Address.Usb.wProductId)
      return true;
  }
  return false;
}

CUsbIO::CUsbIO() : dwReserved1(0), dwReserved2(0), pHandle(nullptr) {
  snprintf(szLinkText, sizeof szLinkText, "USB Unlink");
  snprintf(szBusText, sizeof szBusText, "USB");
}

CUsbIO::~CUsbIO() { CUsbIO::TerminateDevice(); }

void CUsbIO::InitializeLibUsb() {
  usb_init();
  blLibusbInitialized = true;
}

// Scans the busses only while libusb's list is empty, so every listing of the process sees the
// devices that the first scan found.
LibUsbIOListDeviceHandleStruct* CUsbIO::LibUsbCreateListDeviceHandle() {
  InitializeLibUsb();
  struct usb_bus* busses = usb_get_busses();
  if (!busses) {
    usb_find_busses();
    usb_find_devices();
    busses = usb_get_busses();
  }
  LibUsbIOListDeviceHandleStruct* list =
      new (std::nothrow) LibUsbIOListDeviceHandleStruct{0, 0, busses, nullptr};
  if (!list) return nullptr;
  for (struct usb_bus* bus = busses; bus; bus = bus->next) {
    DbgPrintf(2, " LibUsbCreateListDeviceHandle find bus %x next %x ", PointerText(bus),
              PointerText(bus->next));
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
      DbgPrintf(2, " LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X device %x next %x ", list->dwCount,
                dev->descriptor.idVendor, dev->descriptor.idProduct, PointerText(dev),
                PointerText(dev->next));
      if (!AppendDevice(list, dev)) {
        LibUsbCloseListUsbDeviceHandle(list);
        return nullptr;
      }
    }
  }
  return list;
}

LibUsbIoHandleStructure* CUsbIO::LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct* list,
                                                                        uint32_t index) {
  if (!list || index >= list->dwCount) return nullptr;
  return new (std::nothrow) LibUsbIoHandleStructure{list->ppDevices[index], nullptr, 0, 0, 0, 0, 0};
}

void CUsbIO::LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct* list) {
  if (!list) return;
  delete[] list->ppDevices;
  delete list;
}

// Finds the pipes of interface 0 and opens, resets, configures and claims the device. A record
// that fails half-way stays with the caller, who closes it.
bool CUsbIO::LibUsbInitializeZelkSCSIInterface(LibUsbIoHandleStructure* h) {
  if (!h || !h->pDevice) return false;
  struct usb_device* dev = h->pDevice;
  const usb_interface_descriptor* alt = FirstAltSetting(dev);
  const int configuration = alt ? dev->config->bConfigurationValue : 0;
  if (alt) {
    h->dwInterface = alt->bInterfaceNumber;
    FindPipes(h, alt);
  }
  DbgPrintf(
      2,
      "LibUsbInitializeZelkSCSIInterface - Configuration %d Interface %d BulkIn %x BulkOut %x Interrupt %x",
      configuration, h->dwInterface, h->dwBulkIn, h->dwBulkOut, h->dwInterruptIn);
  if (!h->dwBulkIn || !h->dwBulkOut) {
    DbgPrintf(1, "Not all pipe found");
    return false;
  }
  if (!h->dwInterruptIn) DbgPrintf(1, "Warning: Interrupt End Point is missing...");
  h->pHandle = usb_open(dev);
  if (!h->pHandle) {
    DbgPrintf(1, "CUsbIO::LibUsbInitializeZelkSCSIInterface: Can not open usb device %04X:%04X",
              dev->descriptor.idVendor, dev->descriptor.idProduct);
    return false;
  }
  usb_reset(h->pHandle);
  if (usb_set_configuration(h->pHandle, configuration) < 0) {
    DbgPrintf(
        1,
        "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_set_configuration failure for configuration value %d",
        configuration);
    return false;
  }
  if (usb_claim_interface(h->pHandle, static_cast<int>(h->dwInterface)) < 0) {
    DbgPrintf(1, "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_claim_interface failure for interface %d",
              h->dwInterface);
    return false;
  }
  h->blClaimed = 1;
  return true;
}

void CUsbIO::LibUsbCloseHandle(LibUsbIoHandleStructure* h) {
  if (!h) return;
  if (h->blClaimed) usb_release_interface(h->pHandle, static_cast<int>(h->dwInterface));
  if (h->pHandle) usb_close(h->pHandle);
  delete h;
}

// Reads until `length` bytes have arrived. A read that delivers nothing is an error too, so
// that a device that keeps answering empty transfers cannot hold the caller for ever.
bool CUsbIO::LibUsbReadFile(LibUsbIoHandleStructure* h, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  while (got < length) {
    int r = usb_bulk_read(h->pHandle, static_cast<int>(h->dwBulkIn), reinterpret_cast<char*>(buffer + got),
                          static_cast<int>(length - got), 0);
    DbgPrintf(3, "LibUsbReadFile : Read data return = %d", r);
    if (r <= 0) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", r);
      return false;
    }
    got += static_cast<uint32_t>(r);
  }
  return true;
}

bool CUsbIO::LibUsbWriteFile(LibUsbIoHandleStructure* h, const uint8_t* data, uint32_t length) {
  int r = usb_bulk_write(h->pHandle, static_cast<int>(h->dwBulkOut), reinterpret_cast<const char*>(data),
                         static_cast<int>(length), 0);
  if (r < 0) {
    DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", r);
    return false;
  }
  return true;
}

bool CUsbIO::LibUsbGetUSBID(LibUsbIoHandleStructure* h, uint16_t* vendorId, uint16_t* productId) {
  *vendorId = h && h->pDevice ? h->pDevice->descriptor.idVendor : 0;
  *productId = h && h->pDevice ? h->pDevice->descriptor.idProduct : 0;
  return true;
}

const char* CUsbIO::LibUsbGetUSBSpeed(LibUsbIoHandleStructure*) { return "USB"; }

bool CUsbIO::LibUsbCheckDevice(LibUsbIoHandleStructure*) { return true; }

bool CUsbIO::DoSimpleIo(LibUsbIoHandleStructure* h, uint8_t* command, uint8_t* buffer, uint32_t inLength,
                        uint32_t outLength) {
  if (!h || !h->pHandle) return false;
  uint8_t status = 0;
  if (!RunExchange(h, command, buffer, inLength, outLength, &status)) return false;
  return status == 0 || status == 2;
}

// One command: block, data, status. A check condition draws REQUEST SENSE, whose sense decides;
// every other failure is a system error (2023). The exchange lock keeps the whole of it, the
// REQUEST SENSE included, apart from other threads' commands.
bool CUsbIO::DoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) {
  IoExchangeGuard guard(this);
  DbgPrintf(2, "=>CUsbIO::DoIo code=0x%02X", command[0]);
  bool ok = false;
  uint8_t status = 0;
  if (!pHandle) {
    DbgPrintf(1, "DoIo: Write command error");
    dwLongStatus = kLongSystemError;
  } else if (!RunExchange(pHandle, command, buffer, inLength, outLength, &status)) {
    dwLongStatus = kLongSystemError;
  } else if (status == 0) {
    ok = true;
  } else if (status == 2) {
    ok = command[0] == kOpRequestSense || RequestSense();
  } else {
    DbgPrintf(1, "Status return %d, undefined value", status);
    dwLongStatus = kLongSystemError;
  }
  DbgPrintf(2, "<=CUsbIO::DoIo ret=%d", ok);
  return ok;
}

bool CUsbIO::GetButtonStatus(uint8_t* buttons) {
  if (buttons) memset(buttons, 0, kButtonBytes);
  return true;
}

bool CUsbIO::CheckDevice() {
  DbgPrintf(2, "CUsbIO::CheckDevice handle %x", PointerText(pHandle));
  return LibUsbCheckDevice(pHandle);
}

bool CUsbIO::TerminateDevice() {
  IoExchangeGuard guard(this);
  if (pHandle) {
    LibUsbCloseHandle(pHandle);
    pHandle = nullptr;
  }
  return IoObject::TerminateDevice();
}

// Lists the devices and takes the first with the record's ids that opens for the command
// protocol and, when the record names a serial number, holds it within its own serial text.
bool CUsbIO::InitializeDevice(ZelkDrvDeviceInformation* info) {
  if (!info) return false;
  IoExchangeGuard guard(this);
  IoObject::InitializeDevice(info);
  char serial[sizeof DeviceInfo.szSerialNumber + 1] = {};
  memcpy(serial, DeviceInfo.szSerialNumber, sizeof DeviceInfo.szSerialNumber);
  const uint16_t vendorId = DeviceInfo.Address.Usb.wVendorId, productId = DeviceInfo.Address.Usb.wProductId;
  DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", vendorId, productId,
            serial);
  if (pHandle) {  // opened before: start afresh
    LibUsbCloseHandle(pHandle);
    pHandle = nullptr;
  }
  LibUsbIOListDeviceHandleStruct* list = LibUsbCreateListDeviceHandle();
  LibUsbIoHandleStructure* taken = nullptr;
  for (uint32_t i = 0; list && i < list->dwCount && !taken; ++i) {
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(list, i);
    if (!h) break;
    uint16_t v = 0, p = 0;
    LibUsbGetUSBID(h, &v, &p);
    if (v == vendorId && p == productId) {
      DbgPrintf(2, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", i, v, p);
      if (LibUsbInitializeZelkSCSIInterface(h)) {
        uint8_t nvm[kNvmLength] = {};
        if (serial[0]) ReadSerial(h, nvm);
        if (!serial[0] || strstr(reinterpret_cast<const char*>(nvm) + kNvmSerialOffset, serial)) taken = h;
      }
    }
    if (taken != h) LibUsbCloseHandle(h);
  }
  LibUsbCloseListUsbDeviceHandle(list);
  if (!taken) {
    dwLongStatus = kLongNoScanner;
    return false;
  }
  pHandle = taken;
  DbgPrintf(1, "  Initialize device use handle %x", PointerText(taken));
  snprintf(szLinkText, sizeof szLinkText, "%s", LibUsbGetUSBSpeed(taken));
  return IoObject::InitializeDevice(info);
}

IoObject* CUsbIO::Create(ZelkDrvDeviceInformation* info) {
  CUsbIO* io = new (std::nothrow) CUsbIO();
  if (!io) return nullptr;
  if (!io->InitializeDevice(info)) {
    delete io;
    return nullptr;
  }
  return io;
}

bool CUsbIO::GetDeviceList(ZelkDrvDeviceInformation** records, uint32_t* count) {
  *records = nullptr;
  *count = 0;
  LibUsbIOListDeviceHandleStruct* list = LibUsbCreateListDeviceHandle();
  if (!list || list->dwCount == 0) {
    LibUsbCloseListUsbDeviceHandle(list);
    return false;
  }
  ZelkDrvDeviceInformation* out = new (std::nothrow) ZelkDrvDeviceInformation[list->dwCount];
  uint32_t n = 0;
  for (; out && n < list->dwCount; ++n) {
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(list, n);
    if (!h) {  // out of memory: no list at all
      delete[] out;
      out = nullptr;
      break;
    }
    FillListRecord(h, &out[n], n);
    LibUsbCloseHandle(h);
  }
  LibUsbCloseListUsbDeviceHandle(list);
  if (!out) return false;
  *records = out;
  *count = n;
  return true;
}
