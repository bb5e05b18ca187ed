// Raw libusb access to simulated devices, for the simulator's own tests.
#pragma once

#include <usb.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "usbsim.h"

// Scans the bus afresh and returns the devices in list order.
inline std::vector<struct usb_device*> ListedDevices() {
  std::vector<struct usb_device*> out;
  for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
    for (struct usb_device* d = bus->devices; d; d = d->next) out.push_back(d);
  return out;
}

inline std::vector<struct usb_device*> ScanBus() {
  usb_init();
  usb_find_busses();
  usb_find_devices();
  return ListedDevices();
}

// A 10-byte command block from its leading bytes.
inline std::vector<uint8_t> Block(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> b(bytes);
  b.resize(10, 0);
  return b;
}

inline std::vector<uint8_t> TransferBlock(uint8_t op, uint8_t dt, uint16_t q, uint32_t length) {
  return Block({op, 0, dt, 0, uint8_t(q >> 8), uint8_t(q), uint8_t(length >> 16), uint8_t(length >> 8),
                uint8_t(length)});
}
inline std::vector<uint8_t> ReadBlock(uint8_t dt, uint16_t q, uint32_t length) {
  return TransferBlock(0x28, dt, q, length);
}
inline std::vector<uint8_t> SendBlock(uint8_t dt, uint16_t q, uint32_t length) {
  return TransferBlock(0x2A, dt, q, length);
}

// One simulated device opened, configured and claimed through libusb.
class RawDevice {
 public:
  struct Reply {
    int write = 0;   // result of the block's bulk write
    int data = 0;    // result of the data phase (bytes, or the first error)
    int status = 0;  // result of the status read
    uint8_t statusByte = 0xFF;
    std::vector<uint8_t> in;
    std::vector<uint8_t> statusBytes;
  };

  explicit RawDevice(struct usb_device* device) {
    h = usb_open(device);
    if (!h) return;
    usb_set_configuration(h, device->config[0].bConfigurationValue);
    usb_claim_interface(h, 0);
  }
  ~RawDevice() {
    if (!h) return;
    usb_release_interface(h, 0);
    usb_close(h);
  }
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  int Write(const std::vector<uint8_t>& bytes) {
    return usb_bulk_write(h, 0x02, reinterpret_cast<const char*>(bytes.data()),
                          static_cast<int>(bytes.size()), 0);
  }
  int Read(uint8_t* buffer, int size) {
    return usb_bulk_read(h, 0x81, reinterpret_cast<char*>(buffer), size, 0);
  }

  // Reads until `length` bytes arrived or an error; the bytes or the error in `result`.
  std::vector<uint8_t> ReadAll(uint32_t length, int* result) {
    std::vector<uint8_t> out(length);
    uint32_t got = 0;
    *result = 0;
    while (got < length) {
      int r = Read(out.data() + got, static_cast<int>(length - got));
      if (r <= 0) {
        *result = r;
        out.resize(got);
        return out;
      }
      got += static_cast<uint32_t>(r);
    }
    *result = static_cast<int>(got);
    return out;
  }

  // One whole command: block, data (in or out), status.
  Reply Command(const std::vector<uint8_t>& block, uint32_t inLength, const std::vector<uint8_t>& out = {}) {
    return Exchange([&] { return Write(block); }, inLength, out, 1);
  }

  // One exchange whose block `send` delivers (its result in `write`), then the data in or out and
  // a status of `statusLength` bytes (the last of them in `statusByte`).
  template <typename Send>
  Reply Exchange(Send send, uint32_t inLength, const std::vector<uint8_t>& out, uint32_t statusLength) {
    Reply r;
    r.write = send();
    if (r.write < 0) return r;
    if (inLength) {
      r.in = ReadAll(inLength, &r.data);
      if (r.data <= 0) return r;
    } else if (!out.empty()) {
      r.data = Write(out);
      if (r.data < 0) return r;
    }
    r.statusBytes = ReadAll(statusLength, &r.status);
    if (r.status == static_cast<int>(statusLength)) r.statusByte = r.statusBytes.back();
    return r;
  }

  std::vector<uint8_t> RequestSense(uint8_t length = 22) {
    return Command(Block({0x03, 0, 0, 0, length}), length).in;
  }

  usb_dev_handle* h = nullptr;
};
