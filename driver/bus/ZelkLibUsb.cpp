// The libusb 0.1 helpers shared by the drivers' USB transports: device snapshots, handle
// records, opening and claiming a device, and the bulk transfers.
#include "bus/ZelkLibUsb.h"

#include <usb.h>

#include <cstring>
#include <mutex>
#include <new>

#include "core/dbg.h"

namespace {

// Number of places added each time a device list is full.
enum : uint32_t { kListGrowth = 32 };

// For log lines with %x: on a 64-bit system the upper half of the pointer is dropped, so the
// result must not be turned back into a pointer.
unsigned PointerText(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool AppendDevice(LibUsbIOListDeviceHandleStruct* list, struct usb_device* device) {
  if (list->dwCount == list->dwCapacity) {
    // The larger array is allocated and filled before the old one is freed, so a failed allocation
    // leaves the list usable as it was. The 33rd device finds 32 of 32 places taken and moves the
    // list to 64.
    struct usb_device** grown = new (std::nothrow) struct usb_device*[list->dwCapacity + kListGrowth];
    if (!grown) return false;
    // On the first growth there is no old array to copy from, and the delete[] below accepts null.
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
  // An alternate setting that claims endpoints but has no endpoint array is refused, because
  // FindPipes indexes that array up to the claimed count. With a count of 0 the array is not
  // touched.
  return alt->bNumEndpoints == 0 || alt->endpoint ? alt : nullptr;
}

// The classic drivers name only the bulk and interrupt endpoints; the job driver names the
// control endpoint too.
const char* EndpointTypeText(uint8_t type, LibUsbOpenStyle style) {
  switch (type) {
    case USB_ENDPOINT_TYPE_CONTROL:
      return style == LibUsbOpenStyle::kJob ? "Control" : "X";
    case USB_ENDPOINT_TYPE_BULK:
      return "Bulk";
    case USB_ENDPOINT_TYPE_INTERRUPT:
      return "Interrupt";
    default:
      return "X";
  }
}

void FindPipes(LibUsbIoHandleStructure* h, const usb_interface_descriptor* alt, LibUsbOpenStyle style) {
  // When two endpoints fall into the same slot, the later one replaces the earlier.
  for (uint8_t i = 0; i < alt->bNumEndpoints; ++i) {
    const usb_endpoint_descriptor& ep = alt->endpoint[i];
    const uint8_t type = ep.bmAttributes & USB_ENDPOINT_TYPE_MASK;
    const bool in = (ep.bEndpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
    DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - End point %d Direction: %s Type: %s ", i,
              in ? "In" : "Out", EndpointTypeText(type, style));
    // The stored address keeps its direction bit: a bulk endpoint 0x81 goes to dwBulkIn as 0x81,
    // and 0x02 goes to dwBulkOut. Interrupt-out and isochronous endpoints are left out. A slot
    // still at 0 means that no such pipe was found.
    if (type == USB_ENDPOINT_TYPE_CONTROL)
      h->dwControl = ep.bEndpointAddress;
    else if (type == USB_ENDPOINT_TYPE_BULK)
      (in ? h->dwBulkIn : h->dwBulkOut) = ep.bEndpointAddress;
    else if (type == USB_ENDPOINT_TYPE_INTERRUPT && in)
      h->dwInterruptIn = ep.bEndpointAddress;
  }
}

void LogPipes(const LibUsbIoHandleStructure* h, int configuration, LibUsbOpenStyle style) {
  // The classic style logs one line for all pipes, the job style one line for each value.
  if (style == LibUsbOpenStyle::kClassic) {
    DbgPrintf(
        2,
        "LibUsbInitializeZelkSCSIInterface - Configuration %d Interface %d BulkIn %x BulkOut %x Interrupt %x",
        configuration, h->dwInterface, h->dwBulkIn, h->dwBulkOut, h->dwInterruptIn);
    return;
  }
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Configuration Value = %d", configuration);
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Interface value  = %d", h->dwInterface);
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Control Pipe Index = %02X", h->dwControl);
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Bulk In Pipe Index = %02X", h->dwBulkIn);
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Bulk Out Pipe Index = %02X", h->dwBulkOut);
  DbgPrintf(2, "LibUsbInitializeZelkSCSIInterface - Interrupt in pipe index=%02X", h->dwInterruptIn);
}

}  // namespace

void InitializeLibUsb() {
  static std::once_flag once;
  // call_once lets several transports or threads ask for the library while usb_init runs once;
  // latecomers wait until it has finished.
  std::call_once(once, [] { usb_init(); });
}

LibUsbIOListDeviceHandleStruct* LibUsbCreateListDeviceHandle() {
  DbgPrintf(2, "=>CUsbIO::LibUsbCreateListDeviceHandle");
  InitializeLibUsb();
  struct usb_bus* busses = usb_get_busses();
  // The buses are scanned just when libusb has no bus list yet; a list already there is used as it
  // stands. Buses must be found before devices, since the device search walks the buses.
  if (!busses) {
    usb_find_busses();
    usb_find_devices();
    busses = usb_get_busses();
  }
  LibUsbIOListDeviceHandleStruct* list =
      new (std::nothrow) LibUsbIOListDeviceHandleStruct{0, 0, busses, nullptr};
  // A failed list allocation is caught by the loop condition, and the function then returns null.
  for (struct usb_bus* bus = busses; list && bus; bus = bus->next) {
    DbgPrintf(2, " LibUsbCreateListDeviceHandle find bus %x next %x ", PointerText(bus),
              PointerText(bus->next));
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
      DbgPrintf(2, " LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X device %x next %x ", list->dwCount,
                dev->descriptor.idVendor, dev->descriptor.idProduct, PointerText(dev),
                PointerText(dev->next));
      if (!AppendDevice(list, dev)) {  // out of memory: the devices listed so far
        DbgPrintf(2, "<=CUsbIO::LibUsbCreateListDeviceHandle");
        return list;
      }
    }
  }
  DbgPrintf(2, "<=CUsbIO::LibUsbCreateListDeviceHandle");
  return list;
}

LibUsbIoHandleStructure* LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct* list,
                                                                uint32_t index) {
  // Covers a null list and an index past the end, so the array access below stays in range.
  if (!list || index >= list->dwCount) return nullptr;
  // The record takes the device pointer out of the list and does not refer to the list itself, so
  // the list may be closed while the handle lives on. The zeros stand for not opened, no pipes
  // found and not claimed.
  LibUsbIoHandleStructure* h =
      new (std::nothrow) LibUsbIoHandleStructure{list->ppDevices[index], nullptr, 0, 0, 0, 0, 0, 0};
  if (h) {
    DbgPrintf(3, "=>CUsbIO::LibUsbCreateHandleFromListDeviceHandle");
    DbgPrintf(3, "<=CUsbIO::LibUsbCreateHandleFromListDeviceHandle");
  }
  return h;
}

void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct* list) {
  if (!list) return;
  DbgPrintf(3, "=>CUsbIO::LibUsbCloseListUsbDeviceHandle");
  // Frees the pointer array and the list record. The devices pointed to belong to libusb and stay.
  delete[] list->ppDevices;
  delete list;
  DbgPrintf(3, "<=CUsbIO::LibUsbCloseListUsbDeviceHandle");
}

// Finds the pipes, opens the device, sets the configuration and claims the interface, in that
// order. A failure part way returns false with the device possibly still open, so the caller must
// pass the handle to LibUsbCloseHandle, as LibUsbOpenFirstDevice does.
bool LibUsbInitializeZelkSCSIInterface(LibUsbIoHandleStructure* h, LibUsbOpenStyle style) {
  if (!h || !h->pDevice) return false;
  struct usb_device* dev = h->pDevice;
  const usb_interface_descriptor* alt = FirstAltSetting(dev);
  // The device is told the configuration's own value from its descriptor, not its index. Without
  // usable descriptors the 0 serves the log, as a fresh handle then has no pipes and is refused
  // below.
  const int configuration = alt ? dev->config->bConfigurationValue : 0;
  if (alt) {
    h->dwInterface = alt->bInterfaceNumber;
    FindPipes(h, alt, style);
  }
  LogPipes(h, configuration, style);
  // Both bulk pipes are required because LibUsbReadFile and LibUsbWriteFile use them. A missing
  // interrupt pipe gives just a warning.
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
  // The reset comes before the configuration and the claim, so that both are made on the device as
  // the reset leaves it. The job style opens without a reset.
  if (style == LibUsbOpenStyle::kClassic) usb_reset(h->pHandle);  // its result does not matter
  // Interfaces belong to the active configuration, so it is set before one of them is claimed.
  int r = usb_set_configuration(h->pHandle, configuration);
  if (r != 0) {
    if (style == LibUsbOpenStyle::kJob)
      DbgPrintf(1,
                "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_set_configuration failure for configuration "
                "value %d, errno = %d",
                configuration, r);
    else
      DbgPrintf(1,
                "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_set_configuration failure for configuration "
                "value %d",
                configuration);
    return false;
  }
  r = usb_claim_interface(h->pHandle, static_cast<int>(h->dwInterface));
  if (r != 0) {
    if (style == LibUsbOpenStyle::kJob)
      DbgPrintf(1,
                "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_claim_interface failure for interface %d, "
                "errno = %d",
                h->dwInterface, r);
    else
      DbgPrintf(1, "CUsbIO::LibUsbInitializeZelkSCSIInterface: usb_claim_interface failure for interface %d",
                h->dwInterface);
    return false;
  }
  // Set after the claim has succeeded, so that LibUsbCloseHandle does not release an interface
  // this handle does not hold.
  h->blClaimed = 1;
  return true;
}

void LibUsbCloseHandle(LibUsbIoHandleStructure* h) {
  DbgPrintf(3, "=>CUsbIO::LibUsbCloseHandle");
  if (h) {
    // Undoes whatever stage the opening reached. The release needs the open handle and so comes
    // before usb_close.
    if (h->blClaimed) usb_release_interface(h->pHandle, static_cast<int>(h->dwInterface));
    if (h->pHandle) usb_close(h->pHandle);
    delete h;
  }
  DbgPrintf(3, "<=CUsbIO::LibUsbCloseHandle");
}

bool LibUsbReadFile(LibUsbIoHandleStructure* h, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0, empty = 0;
  // Collects partial transfers until the full length is in: with 300 of 512 bytes read, the next
  // call asks for 212 at buffer + 300. A length of 0 succeeds without touching the device.
  while (got < length) {
    int r = usb_bulk_read(h->pHandle, static_cast<int>(h->dwBulkIn), reinterpret_cast<char*>(buffer + got),
                          static_cast<int>(length - got), 0);
    DbgPrintf(3, "LibUsbReadFile : Read data return = %d", r);
    // A negative result fails at once, while an empty transfer is tolerated until
    // kLibUsbEmptyReadLimit of them come in a row. After a failure the buffer may be partly
    // filled, and the caller is not told how far.
    if (r < 0 || (r == 0 && ++empty >= kLibUsbEmptyReadLimit)) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", r);
      return false;
    }
    // Any data starts the count of empty reads again, so a slow device that keeps sending is not
    // given up.
    if (r > 0) empty = 0;
    // Negative results have already returned, so the cast cannot turn one into a huge count.
    got += static_cast<uint32_t>(r);
  }
  return true;
}

bool LibUsbWriteFile(LibUsbIoHandleStructure* h, const uint8_t* data, uint32_t length) {
  // The whole block is handed over in a single call, without the loop that the read uses.
  int r = usb_bulk_write(h->pHandle, static_cast<int>(h->dwBulkOut), reinterpret_cast<const char*>(data),
                         static_cast<int>(length), 0);
  if (r < 0) {
    DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", r);
    return false;
  }
  DbgPrintf(3, "LibUsbReadFile : Write data return = %d", r);
  return true;
}

bool LibUsbGetUSBID(LibUsbIoHandleStructure* h, uint16_t* vendorId, uint16_t* productId) {
  *vendorId = h && h->pDevice ? h->pDevice->descriptor.idVendor : 0;
  *productId = h && h->pDevice ? h->pDevice->descriptor.idProduct : 0;
  // The result is true even for a null handle or device; the ids are then 0. They come from the
  // descriptor libusb already holds, so the device need not be open.
  return true;
}

const char* LibUsbGetUSBSpeed(LibUsbIoHandleStructure*) { return "USB"; }

// Does not look at the handle or contact the device.
bool LibUsbCheckDevice(LibUsbIoHandleStructure*) { return true; }

LibUsbIoHandleStructure* LibUsbOpenFirstDevice(uint16_t vendorId, uint16_t productId, LibUsbOpenStyle style,
                                               const std::function<bool(LibUsbIoHandleStructure*)>& wanted) {
  LibUsbIOListDeviceHandleStruct* list = LibUsbCreateListDeviceHandle();
  LibUsbIoHandleStructure* taken = nullptr;
  // Stops at the first device taken. A null list skips the loop, and the result is null.
  for (uint32_t i = 0; list && i < list->dwCount && !taken; ++i) {
    LibUsbIoHandleStructure* h = LibUsbCreateHandleFromListDeviceHandle(list, i);
    if (!h) continue;
    uint16_t v = 0, p = 0;
    LibUsbGetUSBID(h, &v, &p);
    const bool match = v == vendorId && p == productId;
    // The classic style logs matching devices, the job style each device it looks at.
    if (match || style == LibUsbOpenStyle::kJob)
      DbgPrintf(2, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", i, v, p);
    // The order of the tests matters: other devices are not opened, and `wanted` is called with a
    // device that is open and claimed, so it may already exchange data with it. `wanted` must hold
    // a function. A handle that fails at any stage is closed here; the one taken passes to the
    // caller, who closes it with LibUsbCloseHandle.
    if (match && LibUsbInitializeZelkSCSIInterface(h, style) && wanted(h))
      taken = h;
    else
      LibUsbCloseHandle(h);
  }
  LibUsbCloseListUsbDeviceHandle(list);
  return taken;
}
