// Checks the scanner simulator's transcript against an expected command sequence: each expected
// step names the command, gives its block (10 or 12 bytes) with "??" for bytes left open, and may
// pin the data the host sends; a mismatch reports the first differing exchange with the transcript
// around it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "UsbSimTranscript.h"

// One expected exchange.
struct ExpectedCommand {
  std::string label;  // where the command belongs, e.g. "sheet 2: RESERVE UNIT"
  std::string block;  // lower-case hex pairs separated by blanks; "??" matches any byte
  // Runs of the data sent (offset, bytes); with dataLength >= 0 the data sent has exactly that size.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> dataRuns;
  long dataLength = -1;
};

class CommandSequence {
 public:
  CommandSequence& Add(const std::string& label, const std::string& block);
  // A command whose data sent must equal `data` byte for byte.
  CommandSequence& AddWithData(const std::string& label, const std::string& block,
                               const std::vector<uint8_t>& data);
  CommandSequence& Add(const ExpectedCommand& command);
  CommandSequence& Append(const CommandSequence& more);
  // The last step added, to pin more of its data.
  ExpectedCommand& Last() { return steps_.back(); }

  const std::vector<ExpectedCommand>& Steps() const { return steps_; }
  size_t Size() const { return steps_.size(); }

 private:
  std::vector<ExpectedCommand> steps_;
};

// "28 00 69 00 0a 0d 00 00 80 00"-style text with its three length bytes (6 to 8) filled in from
// `length`: `head` gives bytes 0 to 5, byte 9 is 0.
std::string BlockWithLength(const std::string& head, uint32_t length);

// Whether the transcript records hold exactly the expected sequence, in order and nothing more (a
// device call where a command is expected is a mismatch too). `context` transcript lines before
// and after the first mismatch go into the message, each beside the step expected there.
::testing::AssertionResult TranscriptHolds(const std::vector<SimRecord>& records,
                                           const CommandSequence& expected, size_t context = 4);
