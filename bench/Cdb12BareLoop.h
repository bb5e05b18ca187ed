// The bare libusb loop that the job driver's benchmarks measure it against on the simulator's cdb12
// scanner: one exchange by hand (the 12-byte block by control transfer, the data phase on bulk-in,
// the 3-byte status), the size of a job's image READs read from the simulator's transcript, and
// a duplex feeder job's sheets read by those READs alone, on the first simulated device and timed.
#pragma once

#include <time.h>
#include <usb.h>

#include <cstdint>
#include <vector>

#include "TransportBench.h"
#include "UsbSimTranscript.h"

// A clock's reading in seconds (a CPU-time clock or a wall clock).
inline double ClockSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One exchange with no data phase to send: the block, `length` bytes into `data`, the status.
inline bool RawCdb12Exchange(usb_dev_handle* h, uint8_t* block, uint8_t* data, uint32_t length,
                             uint8_t status[3]) {
  if (usb_control_msg(h, 0x40, 4, 0, 0, reinterpret_cast<char*>(block), 12, 0) != 12) return false;
  if (!BulkReadAll(h, data, length)) return false;
  return usb_bulk_read(h, 0x81, reinterpret_cast<char*>(status), 3, 0) == 3;
}

// The byte count of the first image READ (type 0, qualifier 0) in the device's transcript, or 0.
inline uint32_t FirstCdb12ImageReadBytes(int device) {
  for (const SimRecord& r : SimExchanges(device))
    if (r.command.size() >= 11 && r.command[0] == 0xA8 && r.command[3] == 0 && r.command[4] == 0)
      return uint32_t{r.command[7]} << 24 | uint32_t{r.command[8]} << 16 | uint32_t{r.command[9]} << 8 |
             r.command[10];
  return 0;
}

// The sheets of a duplex feeder job of a scanner answering to control id `ctrlId`, each of two
// sides of `sideBytes`, read the bare way: per sheet RESERVE UNIT(0) takes it, image READs of
// `readBytes` into `buffer` until both sides have arrived (a side's end is the check condition
// whose REQUEST SENSE gives the READ's valid count), RELEASE UNIT(0). Whether every sheet came
// whole.
inline bool BareCdb12DuplexSheets(usb_dev_handle* h, uint16_t ctrlId, uint32_t readBytes, uint32_t sheets,
                                  uint64_t sideBytes, std::vector<uint8_t>* buffer) {
  const uint8_t id0 = static_cast<uint8_t>(ctrlId >> 8), id1 = static_cast<uint8_t>(ctrlId);
  buffer->resize(readBytes);
  uint8_t read[12] = {0xA8,
                      id0,
                      id1,
                      0,
                      0,
                      0,
                      0,
                      uint8_t(readBytes >> 24),
                      uint8_t(readBytes >> 16),
                      uint8_t(readBytes >> 8),
                      uint8_t(readBytes),
                      0};
  uint8_t reserve[12] = {0xE6, id0, id1}, release[12] = {0xE7, id0, id1};
  uint8_t senseBlock[12] = {0xE3, id0, id1, 0, 0, 0, 0, 0, 0, 0, 44, 0};
  uint8_t status[3], sense[44];
  const uint32_t maxReads = 100000;  // a side that never ends
  uint64_t total = 0;
  bool ok = true;
  for (uint32_t sheet = 1; ok && sheet <= sheets; ++sheet) {
    ok = RawCdb12Exchange(h, reserve, nullptr, 0, status) && status[2] == 0;
    for (uint32_t reads = 0; ok && total < sheet * 2 * sideBytes && reads < maxReads; ++reads) {
      ok = RawCdb12Exchange(h, read, buffer->data(), readBytes, status);
      if (ok && status[2] == 0) {
        total += readBytes;
      } else if (ok) {
        ok = RawCdb12Exchange(h, senseBlock, sense, 44, status);
        total += (uint32_t(sense[9]) << 24) | (sense[10] << 16) | (sense[11] << 8) | sense[12];
      }
    }
    ok = RawCdb12Exchange(h, release, nullptr, 0, status) && ok;
  }
  return ok && total == 2 * sideBytes * sheets;
}

// The same on the first simulated bus device, opened for it: the seconds of `clock` that the loop
// took in *seconds; whether every sheet came whole.
inline bool TimeBareCdb12DuplexSheets(clockid_t clock, uint16_t ctrlId, uint32_t readBytes, uint32_t sheets,
                                      uint64_t sideBytes, std::vector<uint8_t>* buffer, double* seconds) {
  usb_dev_handle* h = OpenFirstBusDevice();
  if (!h) return false;
  const double t0 = ClockSeconds(clock);
  const bool ok = BareCdb12DuplexSheets(h, ctrlId, readBytes, sheets, sideBytes, buffer);
  *seconds = ClockSeconds(clock) - t0;
  CloseBusDevice(h);
  return ok;
}
