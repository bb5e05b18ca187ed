// A USB bus object on the scanner simulator whose endorser channel, which the USB transport
// never reaches, records every command block with the data sent and answers from a test's block;
// the imprinter channel the same, and the endorser status it reports is the test's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SimScanner.h"
#include "UsbIOLibUsb.h"
#include "UsbSimTranscript.h"

class RecordingEndorserIo : public CUsbIO {
 public:
  struct Call {
    std::string command;        // the command block as HexText
    std::vector<uint8_t> sent;  // the data-out bytes
  };

  // Opens the transport on the build's simulated scanner (see UsbDeviceRecord).
  bool Open() {
    ZelkDrvDeviceInformation record = UsbDeviceRecord();
    return InitializeDevice(&record);
  }

  bool EndoserDoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) override {
    return Record(&calls, command, buffer, inLength, outLength);
  }
  // The imprinter channel records into imprinterCalls and answers the same way.
  bool ImprinterDoIo(uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) override {
    return Record(&imprinterCalls, command, buffer, inLength, outLength);
  }
  uint8_t GetEndorserStatus() override { return endorserStatus; }

  std::vector<Call> calls;
  std::vector<uint8_t> reply;  // what an endorser READ delivers (zeros beyond it)
  int failAt = -1;             // the call (counting from 0) that fails, with failLong
  uint32_t failLong = 2002;
  std::vector<Call> imprinterCalls;
  uint8_t endorserStatus = 0;  // what the bus object reports (the USB transport: 0)

 private:
  bool Record(std::vector<Call>* log, uint8_t* command, uint8_t* buffer, uint32_t inLength, uint32_t outLength) {
    Call call;
    call.command = HexText(command, 10);
    if (outLength) call.sent.assign(buffer, buffer + outLength);
    log->push_back(call);
    if (failAt >= 0 && static_cast<size_t>(failAt) + 1 == log->size()) {
      dwLongStatus = failLong;
      return false;
    }
    if (inLength) {
      memset(buffer, 0, inLength);
      if (!reply.empty()) memcpy(buffer, reply.data(), std::min<size_t>(inLength, reply.size()));
    }
    return true;
  }
};
