// The guards and small helpers that the feeder, general read and send, button, flash and raw-data
// services share: out of memory as 152/2006, entry and exit lines of a chosen text, the INQUIRY
// bytes of the current device and one READ or SEND under the bus lock.
#pragma once

#include <cstdint>
#include <new>

#include "zelkapi.h"
#include "zelkapi_scan.h"

// The guard of these services: as RunDeviceExport (129/2019 without a current device, no
// exception leaves), but running out of memory gives 152/2006 as these services report it.
template <typename Body>
int RunServiceExport(const char* name, Body body) {
  return RunDeviceExport(name, body, kShortInitOutOfMemory);
}

// The guard with the entry line "=> name" and the exit line "<= name ret=%d".
template <typename Body>
int LoggedService(const char* name, Body body) {
  return LoggedDeviceExport(name, body, nullptr, kShortInitOutOfMemory);
}

// The bad-parameter status (151/2005) and result 0.
inline int ServiceBadParameter() {
  SetErrorStatusLong(kLongBadParameter);
  return 0;
}

// Byte `index` of the current device's INQUIRY reply.
inline uint8_t InquiryByte(uint32_t index) { return reinterpret_cast<const uint8_t*>(&InquiryData)[index]; }
// The big-endian 16-bit value at bytes `index` and `index` + 1 of the INQUIRY reply.
inline uint16_t InquiryWord(uint32_t index) {
  return static_cast<uint16_t>((InquiryByte(index) << 8) | InquiryByte(index + 1));
}

// A job runs between its start and the end of its last page.
inline bool JobRunning() { return blAPJobWorking != 0; }

// One READ (read type 0) or SEND under the bus lock; a failure leaves the bus status in the
// error status words.
inline bool ServiceRead(uint8_t* buffer, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  return RunLocked([&] { return pIo->Read(buffer, size, dataType, qualifier, 0); });
}
inline bool ServiceSend(uint8_t* data, uint32_t size, uint8_t dataType, uint16_t qualifier) {
  return RunLocked([&] { return pIo->Send(data, size, dataType, qualifier); });
}
