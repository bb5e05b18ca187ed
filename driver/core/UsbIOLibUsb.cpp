// The USB bulk transport: listing the devices on the busses, opening one for the command
// protocol, and one command as block, data and status on the bulk pipes.
#include "UsbIOLibUsb.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dbg.h"

namespace {

enum : uint32_t {
  kLongNoScanner = 2019,
  kLongSystemError = 2023,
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
  if (!LibUsbWriteFile(h, command, kCommandBlockSize)) {
    DbgPrintf(1, "DoIo: Write command error");
    return false;
  }
  if (inLength != 0) {
    if (!LibUsbReadFile(h, buffer, inLength)) {
      DbgPrintf(1, "DoIo : Read data error");
      return false;
    }
  } else if (outLength != 0 && !LibUsbWriteFile(h, buffer, outLength)) {
    DbgPrintf(1, " DoIO: Write data error");
    return false;
  }
  if (!LibUsbReadFile(h, status, 1)) {
    DbgPrintf(1, "DoIO: Read status from error");
    return false;
  }
  return true;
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
  LibUsbGetUSBID(h, &vendorId, &productId);
  memset(record, 0, sizeof *record);
  record->dwBusType = kZelkBusUsb;
  record->Address.Usb.wVendorId = vendorId;
  record->Address.Usb.wProductId = productId;
  DbgPrintf(2, " device %d USB ID=%04X:%04X", index, vendorId, productId);
  if (!MatchDefaultDeviceArray(record) || !LibUsbInitializeZelkSCSIInterface(h, LibUsbOpenStyle::kClassic))
    return;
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

CUsbIO::CUsbIO() : dwReserved1(0), dwReserved2(0), pHandle(nullptr) {
  snprintf(szLinkText, sizeof szLinkText, "USB Unlink");
  snprintf(szBusText, sizeof szBusText, "USB");
}

CUsbIO::~CUsbIO() { CUsbIO::TerminateDevice(); }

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
  LibUsbIoHandleStructure* taken =
      LibUsbOpenFirstDevice(vendorId, productId, LibUsbOpenStyle::kClassic, [&](LibUsbIoHandleStructure* h) {
        if (!serial[0]) return true;
        uint8_t nvm[kNvmLength] = {};
        ReadSerial(h, nvm);
        return strstr(reinterpret_cast<const char*>(nvm) + kNvmSerialOffset, serial) != nullptr;
      });
  if (!taken) {
    dwLongStatus = kLongNoScanner;
    return false;
  }
  pHandle = taken;
  DbgPrintf(1, "  Initialize device use handle %x", PointerText(taken));
  snprintf(szLinkText, sizeof szLinkText, "%s", LibUsbGetUSBSpeed(taken));
  return IoObject::InitializeDevice(info);
}

IoObject* CUsbIO::Create(ZelkDrvDeviceInformation* info) { return CreateInitializedBus<CUsbIO>(info); }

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
