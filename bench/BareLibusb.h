// The parts of the bare libusb loops that the transport benchmarks measure the drivers against:
// the first simulated device opened and claimed, and a bulk read of an exact length.
#pragma once

#include <usb.h>

#include <cstdint>

inline usb_dev_handle* OpenFirstBusDevice() {
  usb_init();
  usb_find_busses();
  usb_find_devices();
  usb_dev_handle* h = usb_open(usb_get_busses()->devices);
  usb_set_configuration(h, 1);
  usb_claim_interface(h, 0);
  return h;
}

inline void CloseBusDevice(usb_dev_handle* h) {
  usb_release_interface(h, 0);
  usb_close(h);
}

// Reads bulk-in until `length` bytes have arrived; false at the first read that fails or delivers nothing.
inline bool BulkReadAll(usb_dev_handle* h, uint8_t* data, uint32_t length) {
  for (uint32_t got = 0; got < length;) {
    int r = usb_bulk_read(h, 0x81, reinterpret_cast<char*>(data + got), static_cast<int>(length - got), 0);
    if (r <= 0) return false;
    got += static_cast<uint32_t>(r);
  }
  return true;
}
