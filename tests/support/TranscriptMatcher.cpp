// Checks the scanner simulator's transcript against an expected command sequence.
#include "TranscriptMatcher.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

// Builds lists of expected commands and compares them with the simulator's records. The
// CommandSequence methods add steps at the end and return the sequence itself, so that calls can
// be chained. TranscriptHolds then walks steps and records side by side, first the command block
// through BlockFits, then the host's data through DataDifference. It stops at the first mismatch,
// and Context adds the neighbouring lines to the message.
CommandSequence& CommandSequence::Add(const std::string& label, const std::string& block) {
  ExpectedCommand c;
  c.label = label;
  c.block = block;
  return Add(c);
}

CommandSequence& CommandSequence::AddWithData(const std::string& label, const std::string& block,
                                              const std::vector<uint8_t>& data) {
  ExpectedCommand c;
  c.label = label;
  c.block = block;
  c.dataRuns.emplace_back(0, data);
  // The exact length is pinned as well, because the run alone would accept further bytes after it.
  // Empty `data` gives 0, which means that the host must send nothing.
  c.dataLength = static_cast<long>(data.size());
  return Add(c);
}

CommandSequence& CommandSequence::Add(const ExpectedCommand& command) {
  steps_.push_back(command);
  return *this;
}

CommandSequence& CommandSequence::Append(const CommandSequence& more) {
  steps_.insert(steps_.end(), more.steps_.begin(), more.steps_.end());
  return *this;
}

// Puts the low 24 bits in big-endian order: 0x012345 gives " 01 23 45 00". Higher bits of `length`
// are dropped.
std::string BlockWithLength(const std::string& head, uint32_t length) {
  char tail[32];
  snprintf(tail, sizeof tail, " %02x %02x %02x 00", (length >> 16) & 0xFF, (length >> 8) & 0xFF,
           length & 0xFF);
  return head + tail;
}

namespace {

// Whether the block's hex text fits the pattern, "??" matching any byte.
bool BlockFits(const std::string& pattern, const std::string& actual) {
  // Equal lengths keep actual[i] in range below. They also tell a 10-byte block (29 characters)
  // from a 12-byte one (35).
  if (pattern.size() != actual.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != actual[i]) return false;
  return true;
}

// Empty when the data sent fit the command's runs, else what differs.
std::string DataDifference(const ExpectedCommand& c, const std::vector<uint8_t>& sent) {
  std::ostringstream out;
  // A negative dataLength leaves the size open, and bytes outside the runs are then not compared.
  if (c.dataLength >= 0 && sent.size() != static_cast<size_t>(c.dataLength)) {
    out << "the data sent are " << sent.size() << " bytes, expected " << c.dataLength;
    return out.str();
  }
  for (const auto& run : c.dataRuns) {
    for (size_t i = 0; i < run.second.size(); ++i) {
      const size_t at = run.first + i;
      // Tested before sent[at] is read, since with an open length a run may reach past the data.
      if (at >= sent.size()) {
        out << "the data sent end at " << sent.size() << " bytes, expected bytes up to "
            << run.first + run.second.size();
        return out.str();
      }
      if (sent[at] != run.second[i]) {
        char text[96];
        snprintf(text, sizeof text, "the data sent differ first at byte %zu: expected %02x, sent %02x", at,
                 run.second[i], sent[at]);
        return text;
      }
    }
  }
  return "";
}

// The transcript lines around `at`, each with the expected step it stands against.
std::string Context(const std::vector<SimRecord>& records, const CommandSequence& expected, size_t at,
                    size_t context) {
  std::ostringstream out;
  // Compared before subtracting, because size_t would wrap below zero: with context 4, record 2
  // starts at 0 and record 10 at 6.
  const size_t first = at > context ? at - context : 0;
  const size_t last = std::min(std::max(records.size(), expected.Size()), at + context + 1);
  out << "\n  #     sent                            expected";
  for (size_t i = first; i < last; ++i) {
    char index[32];
    snprintf(index, sizeof index, "%s%4zu  ", i == at ? ">>" : "  ", i);
    // The dashes are as wide as a 10-byte block, 10 pairs and 9 blanks, which keeps the columns
    // aligned.
    out << "\n" << index << (i < records.size() ? SimRecordLine(records[i]) : std::string(29, '-')) << "   ";
    if (i < expected.Size())
      out << expected.Steps()[i].block << "  " << expected.Steps()[i].label;
    else
      out << "(nothing more)";
  }
  return out.str();
}

}  // namespace

::testing::AssertionResult TranscriptHolds(const std::vector<SimRecord>& records,
                                           const CommandSequence& expected, size_t context) {
  const std::vector<ExpectedCommand>& steps = expected.Steps();
  // Runs to the end of the longer list, so that both missing and surplus records are found.
  for (size_t i = 0; i < steps.size() || i < records.size(); ++i) {
    if (i >= records.size())
      return ::testing::AssertionFailure()
             << "the transcript ends after " << records.size() << " records; expected next: \""
             << steps[i].label << "\" " << steps[i].block << Context(records, expected, i, context);
    const std::string sent = SimRecordLine(records[i]);
    if (i >= steps.size())
      return ::testing::AssertionFailure()
             << records.size() - steps.size() << " more records after the expected end, the first " << sent
             << Context(records, expected, i, context);
    // The kind is tested apart from the text, since a pattern of four question marks would fit the
    // word "open".
    if (records[i].kind != USBSIM_REC_EXCHANGE || !BlockFits(steps[i].block, sent))
      return ::testing::AssertionFailure()
             << "record " << i << " is not \"" << steps[i].label << "\":\n  expected " << steps[i].block
             << "\n  sent     " << sent << Context(records, expected, i, context);
    const std::string data = DataDifference(steps[i], records[i].dataOut);
    if (!data.empty())
      return ::testing::AssertionFailure() << "record " << i << " (\"" << steps[i].label << "\" " << sent
                                           << "): " << data << Context(records, expected, i, context);
  }
  return ::testing::AssertionSuccess() << records.size() << " records as expected";
}
