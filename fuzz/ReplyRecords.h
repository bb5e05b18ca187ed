// The record reader and the rule lines shared by the fuzz targets of scanner replies: an input is
// read as records of tagged fields, and a rule record becomes one line of the simulator's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

// The fuzz input, taken from the front; past its end every byte reads 0.
struct ReplyInput {
  const uint8_t* data;
  size_t size;
  bool More() const { return size > 0; }
  // The next `bytes` bytes, big-endian.
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (size ? *data : 0);
      if (size) ++data, --size;
    }
    return v;
  }
  // The next `n` bytes, or what is left.
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(data, data + (n < size ? n : size));
    data += b.size(), size -= b.size();
    return b;
  }
};

inline std::string ReplyHex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// The outcome of a rule line after its command part `rule` (which ends in ": "), from the outcome
// byte and a 32-bit value: a status, a sense, a check condition with sense fields, a data phase of
// a chosen length, chunked (at least `leastChunk` bytes a read) or empty reads, a failed phase.
inline std::string ReplyRuleOutcome(std::string rule, uint8_t outcome, uint32_t value,
                                    uint32_t leastChunk = 1) {
  static const char* const kErrors[] = {"EPIPE", "ETIMEDOUT", "EIO", "ENODEV"};
  const uint8_t key = value >> 24 & 0x0F, asc = value >> 16 & 0xFF, ascq = value >> 8 & 0xFF;
  switch (outcome % 8) {
    case 0:
      return rule + "status " + std::to_string(value & 0xFF);
    case 1:
      return rule + "sense key=" + std::to_string(key) + " asc=" + ReplyHex(asc) + " ascq=" + ReplyHex(ascq) +
             " info=" + std::to_string(value & 0xFFFF);
    case 2:
      return rule + "check " + ReplyHex(0x8000 | (value & 0xFF)) +
             " info=" + std::to_string(value >> 8 & 0xFFFFF);
    case 3:
      return rule + "data " + std::to_string(value & 0x1FFFF);
    case 4:
      return rule + "chunk " + std::to_string((value & 0xFFF) + leastChunk);
    case 5:
      return rule + "empty " + std::to_string(value & 0x7);
    case 6:
      return rule + "fail " + (value & 0x100 ? "data " : "status ") + kErrors[value & 3];
    default:
      return rule + "sense key=" + std::to_string(key) + " asc=" + ReplyHex(asc) + " ascq=" + ReplyHex(ascq) +
             " width=" + std::to_string(value & 0xFFF) + " height=" + std::to_string(value >> 12 & 0xFFF) +
             " size=" + std::to_string(value & 0xFFFFF);
  }
}

// One rule line of the classic scanner's commands from the command byte (bits 0-3 the command;
// bit 7 set: only occurrence bits 4-6 plus 1), the outcome byte and a 32-bit value.
inline std::string ReplyRuleLine(uint8_t command, uint8_t outcome, uint32_t value, uint32_t leastChunk = 1) {
  static const char* const kCommands[] = {
      "TEST_UNIT_READY", "REQUEST_SENSE", "MEDIA_CHECK", "INQUIRY", "RESERVE_UNIT",    "RELEASE_UNIT",
      "START_SCAN",      "SET_WINDOW",    "READ",        "SEND",    "OBJECT_POSITION", "any"};
  std::string rule = std::string(kCommands[(command & 0x0F) % (sizeof kCommands / sizeof kCommands[0])]);
  if (command & 0x80) rule += " #" + std::to_string((command >> 4 & 7) + 1);
  return ReplyRuleOutcome(rule + ": ", outcome, value, leastChunk);
}

// One block of the image script: `length` bytes of `fill`; bit 0 of `sense` adds an end-of-page
// style sense (ASC 0x80, ASCQ from bits 1-5) with half the block as its information.
inline std::string ReplyImageLine(uint32_t length, uint32_t fill, uint32_t sense) {
  std::string block = "image " + std::to_string(length) + " fill=" + std::to_string(fill);
  if (sense & 1)
    block +=
        " sense key=0 asc=0x80 ascq=" + ReplyHex(sense >> 1 & 0x1F) + " info=" + std::to_string(length / 2);
  return block;
}

// With ZELK_FUZZ_TRACE set, each rule's and each step's result go to standard error.
inline bool ReplyTracing() {
  static const bool trace = getenv("ZELK_FUZZ_TRACE") != nullptr;
  return trace;
}
inline int ReplyTraced(const char* what, int result) {
  if (ReplyTracing()) fprintf(stderr, "%s: %d\n", what, result);
  return result;
}

// The writers of records, for the seed generators: the bytes of the record kinds both reply
// targets read alike (a READ item under tag 2 or 3, a rule under 4, an image block under 5, a
// number under 6).
using ReplyBytes = std::vector<uint8_t>;

inline ReplyBytes ReplyJoin(std::initializer_list<ReplyBytes> parts) {
  ReplyBytes all;
  for (const ReplyBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline ReplyBytes ReplyBe32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

inline ReplyBytes ReplyReadItem(uint8_t tag, uint8_t type, const ReplyBytes& bytes) {
  ReplyBytes b = {tag, type, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

inline ReplyBytes ReplyRule(uint8_t command, uint8_t outcome, uint32_t value) {
  return ReplyJoin({{4, command, outcome}, ReplyBe32(value)});
}

inline ReplyBytes ReplyImage(uint16_t length, uint8_t fill, uint8_t sense) {
  return {5, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), fill, sense};
}

inline ReplyBytes ReplyNumber(uint8_t item, uint32_t value) {
  return ReplyJoin({{6, item}, ReplyBe32(value)});
}
