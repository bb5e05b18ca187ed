// Reading the scanner simulator's transcript in tests: records as C++ values, and hex text.
#include "UsbSimTranscript.h"

#include <cstdio>

// Copies the simulator's C records into C++ values and turns them into hex text for comparison.
// SimTranscript does the reading, and the other queries filter or format its result. A handle
// without a device gives a count of -1, so the loop does not run and the result is empty.
std::vector<SimRecord> SimTranscript(int device) {
  std::vector<SimRecord> out;
  int n = usbsim_exchange_count(device);
  for (int i = 0; i < n; ++i) {
    usbsim_exchange e;
    if (usbsim_exchange_get(device, i, &e) != 0) break;
    SimRecord r;
    r.kind = e.kind;
    r.command.assign(e.command, e.command + e.command_length);
    // A null data_out stands for no data sent and leaves dataOut empty. Copying matters because
    // the pointer leads into the simulator's own record.
    if (e.data_out) r.dataOut.assign(e.data_out, e.data_out + e.data_out_length);
    r.dataIn = e.data_in_length;
    r.status.assign(e.status, e.status + e.status_length);
    r.result = e.result;
    r.argument = e.argument;
    r.control = {e.request_type, e.request, e.value, e.index};
    out.push_back(r);
  }
  return out;
}

std::vector<SimRecord> SimExchanges(int device) {
  std::vector<SimRecord> out;
  for (const SimRecord& r : SimTranscript(device))
    if (r.kind == USBSIM_REC_EXCHANGE) out.push_back(r);
  return out;
}

std::vector<int> SimCallKinds(int device) {
  std::vector<int> out;
  for (const SimRecord& r : SimTranscript(device))
    if (r.kind != USBSIM_REC_EXCHANGE) out.push_back(r.kind);
  return out;
}

std::string HexText(const uint8_t* bytes, size_t length) {
  std::string s;
  char hex[4];
  for (size_t i = 0; i < length; ++i) {
    // The blank goes before each pair but the first, so none trails. Four characters hold a blank,
    // two digits and the terminator.
    snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
    s += hex;
  }
  return s;
}

std::string HexText(const std::vector<uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }

std::vector<std::string> SimCommandBlocks(int device) {
  std::vector<std::string> out;
  for (const SimRecord& r : SimExchanges(device)) out.push_back(HexText(r.command));
  return out;
}

std::string SimRecordLine(const SimRecord& record) {
  // Names of the device calls, by record kind (USBSIM_REC_OPEN to USBSIM_REC_CLOSE).
  static const char* const kCallNames[] = {"", "open", "reset", "configuration", "claim", "release", "close"};
  if (record.kind == USBSIM_REC_EXCHANGE) return HexText(record.command);
  // The range is tested before the table is indexed, so an unknown kind gives "?".
  return record.kind > 0 && record.kind <= USBSIM_REC_CLOSE ? kCallNames[record.kind] : "?";
}

std::vector<std::string> SimTranscriptLines(int device) {
  std::vector<std::string> out;
  for (const SimRecord& r : SimTranscript(device)) out.push_back(SimRecordLine(r));
  return out;
}
