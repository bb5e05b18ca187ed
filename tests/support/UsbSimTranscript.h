// Reading the scanner simulator's transcript in tests: records as C++ values, and hex text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "usbsim.h"

struct SimRecord {
  int kind = 0;
  std::vector<uint8_t> command;
  std::vector<uint8_t> dataOut;
  int dataIn = 0;
  std::vector<uint8_t> status;
  int result = 0;
  int argument = 0;
  // The control transfer that carried the block: request type, request, value, index (all -1
  // for a block that came on bulk-out).
  std::array<int, 4> control{{-1, -1, -1, -1}};
};

std::vector<SimRecord> SimTranscript(int device);
// Only the command exchanges.
std::vector<SimRecord> SimExchanges(int device);
// The kinds of the device calls (USBSIM_REC_OPEN ...), exchanges left out.
std::vector<int> SimCallKinds(int device);
// "28 00 69 00 0a 0d 00 00 80 00": bytes as lower-case hex pairs separated by blanks.
std::string HexText(const std::vector<uint8_t>& bytes);
std::string HexText(const uint8_t* bytes, size_t length);
// The command blocks of the device's exchanges, in order, each as HexText.
std::vector<std::string> SimCommandBlocks(int device);
// One record as a transcript line: "open", "reset", "configuration", "claim", "release", "close"
// for the device calls and the command block's HexText for an exchange.
std::string SimRecordLine(const SimRecord& record);
// The whole transcript as one line per record (SimRecordLine).
std::vector<std::string> SimTranscriptLines(int device);
