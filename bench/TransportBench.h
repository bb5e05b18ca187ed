// What the two transport benchmarks share: the page both load into their simulated scanner, the
// timed read of it (through a driver's bus object or a bare loop), and the parts of the bare libusb loops
// they measure the drivers against (the first simulated device opened and claimed, and a bulk read of an
// exact length).
#pragma once

#include <benchmark/benchmark.h>
#include <usb.h>

#include <cstdint>
#include <string>

#include "usbsim.h"

// Loads one page into a simulated scanner's image script: `fullReads` READs of `readBytes`, then
// the last `lastBytes` with the end-of-page sense (sense key `senseKey`).
inline void LoadSimPage(int device, uint32_t readBytes, uint32_t fullReads, uint32_t lastBytes,
                        int senseKey) {
  usbsim_log_clear(device);
  usbsim_rule(
      device,
      ("image " + std::to_string(readBytes) + " fill=0x5A repeat=" + std::to_string(fullReads)).c_str());
  usbsim_rule(device, ("image " + std::to_string(lastBytes) + " fill=0x5A sense key=" +
                       std::to_string(senseKey) + " asc=0x80 ascq=0x04 info=" + std::to_string(lastBytes))
                          .c_str());
}

// Times the page read: each iteration loads the page untimed, then calls `readBlock(destination,
// &size)` until it answers false (the last call's size counts too), and `pageEnded(total)` judges
// the page's end and its byte count.
template <typename Scanner, typename ReadBlock, typename PageEnded>
void TimePageReads(benchmark::State& state, Scanner& scanner, ReadBlock readBlock, PageEnded pageEnded) {
  for (auto _ : state) {
    state.PauseTiming();
    scanner.LoadPage();
    state.ResumeTiming();
    uint64_t total = 0;
    uint32_t size = 0;
    while (readBlock(scanner.buffer.data() + total, &size)) total += size;
    total += size;
    if (!pageEnded(total)) return state.SkipWithError("page read failed");
  }
}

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
