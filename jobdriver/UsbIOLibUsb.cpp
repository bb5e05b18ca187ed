// The job driver's USB transport: the command exchange (block by control transfer, data on the
// bulk pipes, 3-byte status with the controller id, sense after a check condition), and the
// listing and opening of the devices.
#include "jobdriver/UsbIOLibUsb.h"

#include <usb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/ZelkDrvByteOrder.h"
#include "core/dbg.h"
#include "jobdriver/CScannerManager.h"
#include "jobdriver/JobDeviceTable.h"

namespace {

enum : int { kVendorOut = 0x40, kCommandRequest = 4 };

unsigned PointerText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void LogBlock(const char* prefix, const uint8_t* c) {
  DbgPrintf(2, "%s cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X", prefix,
            c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
}

// Whether the first two bytes (high byte first) are the controller id; fewer than two bytes
// cannot carry it.
bool CarriesId(const uint8_t* bytes, uint32_t length, uint16_t id) {
  if (length >= 2 && GetBE16(bytes) == id) return true;
  DbgPrintf(1, "Control ID not match.");
  return false;
}

// The block, the data phase (in or out) and the status of one command. The status byte, or -1
// once the phase that failed has been logged.
int RunExchange(LibUsbIoHandleStructure* h, uint8_t* command, uint8_t* data, uint32_t inLength,
                uint32_t outLength, uint16_t id, bool dataCarriesId) {
  DbgPrintf(3, "IO Send command 12 bytes");
  if (!CUsbIO::LibUsbControlOut(h, command, kJobCommandBlockSize)) {
    DbgPrintf(1, "DoIo: Write command error");
    return -1;
  }
  if (inLength != 0) {
    DbgPrintf(3, "IO total need to receive data %d bytes", inLength);
    if (!LibUsbReadFile(h, data, inLength)) {
      DbgPrintf(1, "DoIo : Read data error");
      return -1;
    }
    if (dataCarriesId && !CarriesId(data, inLength, id)) return -1;
  } else if (outLength != 0) {
    DbgPrintf(3, "IO send data %d bytes", outLength);
    if (!LibUsbWriteFile(h, data, outLength)) {
      DbgPrintf(1, " DoIO: Write data error");
      return -1;
    }
  }
  DbgPrintf(3, "IO receieve status 3 bytes");
  uint8_t status[kJobStatusSize] = {};
  if (!LibUsbReadFile(h, status, kJobStatusSize)) {
    DbgPrintf(1, "DoIO: Read status from error");
    return -1;
  }
  if (!CarriesId(status, kJobStatusSize, id)) return -1;
  return status[2];
}

// Reads the INQUIRY reply on a raw handle into a zeroed buffer: the 5-byte head, then as many
// bytes as its length gives, at most 256 (sent as 0 in the block's one length byte). The number
// of bytes read goes to `length`.
bool ReadRawInquiry(LibUsbIoHandleStructure* h, uint8_t reply[kJobRawInquiryBuffer], uint32_t* length) {
  memset(reply, 0, kJobRawInquiryBuffer);
  uint8_t block[kJobCommandBlockSize];
  memcpy(block, IoObject::bInquiryCommand, sizeof block);
  block[10] = kJobInquiryHeaderSize;
  if (!CUsbIO::DoSimpleIo(h, block, reply, kJobInquiryHeaderSize, 0)) return false;
  uint32_t n = GetBE16(reply + 3);
  if (n > kJobInquiryMaxLength) n = kJobInquiryMaxLength;
  if (n == 0) n = kJobInquiryHeaderSize;  // the block could not announce 0 bytes
  block[10] = static_cast<uint8_t>(n);
  if (!CUsbIO::DoSimpleIo(h, block, reply, n, 0)) return false;
  *length = n;
  return true;
}

// The text at the offset held in reply bytes `field` and `field` + 1, copied only from within the
// bytes read and at most `size` - 1 characters; always terminated.
void InquiryText(const uint8_t* reply, uint32_t length, uint32_t field, char* out, size_t size) {
  memset(out, 0, size);
  const uint32_t at = GetBE16(reply + field);
  for (size_t i = 0; at + i < length && i + 1 < size && reply[at + i] != 0; ++i)
    out[i] = static_cast<char>(reply[at + i]);
}

enum : uint32_t { kVendorTextAt = 8, kModelTextAt = 10, kSerialTextAt = 14 };

// Fills one listing record. False when the device was opened but its INQUIRY failed: the record
// is not kept then.
bool FillListRecord(LibUsbIoHandleStructure* h, ZelkDrvDeviceInformation* record, uint32_t index) {
  uint16_t vendorId = 0, productId = 0;
  LibUsbGetUSBID(h, &vendorId, &productId);
  memset(record, 0, sizeof *record);
  record->Address.Usb.wVendorId = vendorId;
  record->Address.Usb.wProductId = productId;
  record->dwBusType = kZelkBusUsb;
  DbgPrintf(2, " device %d USB ID=%04X:%04X", index, vendorId, productId);
  if (!MatchDefaultDeviceArray(record) || !LibUsbInitializeZelkSCSIInterface(h, LibUsbOpenStyle::kJob))
    return true;  // listed with its ids only, never opened for commands
  uint8_t reply[kJobRawInquiryBuffer];
  uint32_t length = 0;
  if (!ReadRawInquiry(h, reply, &length)) {
    DbgPrintf(1, "Have error!! Don't add it to list");
    return false;
  }
  InquiryText(reply, length, kVendorTextAt, record->VendorName, sizeof record->VendorName);
  InquiryText(reply, length, kModelTextAt, record->ModelName, sizeof record->ModelName);
  InquiryText(reply, length, kSerialTextAt, record->SerialNumber, sizeof record->SerialNumber);
  return true;
}

// Whether the opened device is the one the record asks for: any, when the record names no serial
// number; else the one whose INQUIRY serial number equals it.
bool IsWantedDevice(LibUsbIoHandleStructure* h, const char* serial) {
  if (!serial[0]) return true;
  uint8_t reply[kJobRawInquiryBuffer];
  uint32_t length = 0;
  if (!ReadRawInquiry(h, reply, &length)) return false;
  char found[sizeof ZelkDrvDeviceInformation::SerialNumber];
  InquiryText(reply, length, kSerialTextAt, found, sizeof found);
  return strcmp(found, serial) == 0;
}

}  // namespace

CUsbIO::CUsbIO() : pLibUsbHandle(nullptr) {
  DbgPrintf(2, "=>CUsbIO::CUsbIO");
  snprintf(InterfaceText, sizeof InterfaceText, "USB Unlink");
  snprintf(InterfaceName, sizeof InterfaceName, "USB");
  DbgPrintf(2, "<=CUsbIO::CUsbIO");
}

CUsbIO::~CUsbIO() {
  DbgPrintf(2, "=>CUsbIO::~CUsbIO");
  CUsbIO::TerminateDevice();
  DbgPrintf(2, "<=CUsbIO::~CUsbIO");
}

bool CUsbIO::LibUsbControlOut(LibUsbIoHandleStructure* h, uint8_t* block, uint32_t length) {
  const int r = h && h->pHandle ? usb_control_msg(h->pHandle, kVendorOut, kCommandRequest, 0, 0,
                                                  reinterpret_cast<char*>(block), static_cast<int>(length), 0)
                                : -ENODEV;
  if (r < 0) {
    DbgPrintf(1, "LibUsbControlOut: Out command to pipe error error=%d", r);
    return false;
  }
  return true;
}

bool CUsbIO::DoSimpleIo(LibUsbIoHandleStructure* h, uint8_t* command, uint8_t* data, uint32_t inLength,
                        uint32_t outLength) {
  LogBlock("=>CUsbIO::DoSimpleIo", command);
  const int status = RunExchange(h, command, data, inLength, outLength, CScannerManager::GetCtrlID(), true);
  const bool ok = status == 0 || status == 2;
  if (status > 0 && !ok) DbgPrintf(1, "Status return %d, undefined value", status);
  DbgPrintf(2, "<=CUsbIO::DoSimpleIo ret=%d", ok);
  return ok;
}

// One command. A check condition draws REQUEST SENSE (but not on REQUEST SENSE itself), whose
// sense decides; every other failure is a system error (-2023). The device lock keeps the whole
// exchange, the REQUEST SENSE included, apart from other threads' commands.
bool CUsbIO::DoIo(uint8_t* command, uint8_t* data, uint32_t inLength, uint32_t outLength) {
  std::lock_guard<std::recursive_mutex> guard(DeviceLock());
  LogBlock("=>CUsbIO::DoIo", command);
  uint16_t id = 0;
  GetCtrlID(&id);
  const bool dataCarriesId = !JobDataTypeCarriesNoId(GetBE16(command + 3));
  const int status = RunExchange(pLibUsbHandle, command, data, inLength, outLength, id, dataCarriesId);
  bool senseMark = false, ok = false;
  if (status == 0) {
    ok = true;
  } else if (status == 2) {
    senseMark = true;
    ok = command[0] == kJobOpRequestSense || RequestSense(0);
  } else if (status > 0) {
    DbgPrintf(1, "Status return %d, undefined value", status);
  }
  if (!ok && !senseMark) SetLongStatus(kJobSystemError);
  DbgPrintf(2, "<=CUsbIO::DoIo ret=%d", ok);
  return ok;
}

bool CUsbIO::GetButtonStatus(uint8_t* buttons) {
  DbgPrintf(2, "=>CUsbIO::GetButtonStatus");
  if (buttons) memset(buttons, 0, 8);
  DbgPrintf(2, "<=CUsbIO::GetButtonStatus");
  return true;
}

bool CUsbIO::CheckDevice() {
  DbgPrintf(2, "=>CUsbIO::CheckDevice");
  DbgPrintf(2, "  CheckDevice for handle %x", PointerText(pLibUsbHandle));
  const bool ok = LibUsbCheckDevice(pLibUsbHandle);
  DbgPrintf(2, "<=CUsbIO::CheckDevice ret=%d", ok);
  return ok;
}

bool CUsbIO::TerminateDevice() {
  DbgPrintf(2, "=>CUsbIO::TerminateDevice");
  {
    std::lock_guard<std::recursive_mutex> guard(DeviceLock());
    if (pLibUsbHandle) {
      LibUsbCloseHandle(pLibUsbHandle);
      pLibUsbHandle = nullptr;
    }
  }
  IoObject::TerminateDevice();
  DbgPrintf(2, "<=CUsbIO::TerminateDevice");
  return true;
}

// Takes the first device with the record's ids that opens for the command protocol and, when the
// record names a serial number, whose INQUIRY serial number equals it. The device is never reset.
bool CUsbIO::InitializeDevice(ZelkDrvDeviceInformation* info) {
  DbgPrintf(2, "=>CUsbIO::InitializeDevice");
  if (!info) return false;
  std::lock_guard<std::recursive_mutex> guard(DeviceLock());
  snprintf(InterfaceText, sizeof InterfaceText, "USB");
  char serial[sizeof info->SerialNumber + 1] = {};
  memcpy(serial, info->SerialNumber, sizeof info->SerialNumber);
  const uint16_t vendorId = info->Address.Usb.wVendorId, productId = info->Address.Usb.wProductId;
  DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", vendorId, productId,
            serial);
  if (pLibUsbHandle) {  // opened before: start afresh
    LibUsbCloseHandle(pLibUsbHandle);
    pLibUsbHandle = nullptr;
  }
  LibUsbIoHandleStructure* taken =
      LibUsbOpenFirstDevice(vendorId, productId, LibUsbOpenStyle::kJob,
                            [&](LibUsbIoHandleStructure* h) { return IsWantedDevice(h, serial); });
  if (!taken) {
    SetLongStatus(kJobNoScanner);
    TerminateDevice();
    DbgPrintf(2, "<=CUsbIO::InitializeDevice ret=%d", 0);
    return false;
  }
  pLibUsbHandle = taken;
  DbgPrintf(1, " Initialize device use handle %x", PointerText(taken));
  snprintf(InterfaceText, sizeof InterfaceText, "%s", LibUsbGetUSBSpeed(taken));
  IoObject::InitializeDevice(info);
  DbgPrintf(2, "<=CUsbIO::InitializeDevice ret=%d", 1);
  return true;
}

IoObject* CUsbIO::Create(ZelkDrvDeviceInformation* info) { return CreateInitializedBus<CUsbIO>(info); }

bool CUsbIO::GetDeviceList(ZelkDrvDeviceInformation** list, uint32_t* count) {
  DbgPrintf(2, "=>CUsbIO::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  LibUsbIOListDeviceHandleStruct* snapshot = LibUsbCreateListDeviceHandle();
  const uint32_t devices = snapshot ? snapshot->dwCount : 0;
  DbgPrintf(2, " list device handle %x, count=%d", PointerText(snapshot), devices);
  ZelkDrvDeviceInformation* records =
      devices ? new (std::nothrow) ZelkDrvDeviceInformation[devices] : nullptr;
  uint32_t k = 0;
  for (uint32_t i = 0; records && i < devices; ++i) {
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(snapshot, i);
    if (!h) continue;
    if (FillListRecord(h, &records[k], k)) ++k;  // a device left out gives its record to the next
    LibUsbCloseHandle(h);
  }
  LibUsbCloseListUsbDeviceHandle(snapshot);
  if (k == 0) {
    delete[] records;
    records = nullptr;
  }
  if (list)
    *list = records;
  else
    delete[] records;
  if (count) *count = k;
  DbgPrintf(2, "<=CUsbIO::GetDeviceList");
  return k != 0;
}

bool CUsbIO::GetDeviceString(LibUsbIoHandleStructure* h, char* vendor, char* product, char* serial) {
  if (!h || !h->pHandle || !h->pDevice) return false;
  const usb_device_descriptor& d = h->pDevice->descriptor;
  const struct {
    char* out;
    uint8_t index;
  } strings[] = {{vendor, d.iManufacturer}, {product, d.iProduct}, {serial, d.iSerialNumber}};
  for (const auto& s : strings) {
    if (!s.out) continue;
    s.out[0] = '\0';
    if (s.index && usb_get_string_simple(h->pHandle, s.index, s.out, kJobDeviceStringSize) < 0)
      s.out[0] = '\0';
  }
  return true;
}
