// Seeds of the single-model scanner-replies fuzz target: the clean scanner, and one or two records
// of each kind (the record layout is the target's), so that the fuzzer starts from replies and
// requests the driver takes.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "SeedFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// INQUIRY bytes from `at` on (tag 0), and the record's length (tag 1).
Bytes InquiryAt(uint8_t at, const Bytes& bytes) {
  Bytes b = {0, at, static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}
Bytes InquiryLength(uint8_t length) { return {1, length}; }

// A record of a READ item: tag 2 ("read.0xDT") or 3 ("list.0xDT").
Bytes ReadItem(uint8_t tag, uint8_t type, const Bytes& bytes) {
  Bytes b = {tag, type, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

Bytes Be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// A rule: the command (bits 0-3: 3 INQUIRY, 4 RESERVE UNIT, 5 RELEASE UNIT, 6 START SCAN, 7 SET
// WINDOW, 8 READ, 9 SEND; bit 7 and bits 4-6: the occurrence), the outcome and its value.
Bytes Rule(uint8_t command, uint8_t outcome, uint32_t value) {
  return Join({{4, command, outcome}, Be32(value)});
}

Bytes Image(uint16_t length, uint8_t fill, uint8_t sense) {
  return {5, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), fill, sense};
}

// A number (tag 6): 0 and 1 the sheets' lengths, 2 the chunk, 3 the lamp, 4 the paper, 5 the
// sheets, 6 continuous, 7 R2, 8 the byte stream.
Bytes Number(uint8_t item, uint32_t value) { return Join({{6, item}, Be32(value)}); }

// The host's request (tag 7): mode index, resolution index, left, width - 1, lines, pattern and
// filter, ReadScan size - 1, flags.
Bytes Host(uint8_t mode, uint8_t dpi, uint8_t left, uint8_t width, uint8_t lines, uint8_t pattern,
           uint16_t readSize, uint8_t flags) {
  return {7,
          mode,
          dpi,
          left,
          width,
          lines,
          pattern,
          static_cast<uint8_t>(readSize >> 8),
          static_cast<uint8_t>(readSize),
          flags};
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  Bytes calibration;
  for (int i = 0; i < 64; ++i) calibration.push_back(static_cast<uint8_t>(i * 5));
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"clean", {}},
      {"narrow-scanner-big-reads", InquiryAt(48, {0x10, 0x00})},
      {"filtered-model",
       Join({InquiryAt(16, {'T', 'e', 'l', 'a', 's', 0}), Host(0, 0, 0, 63, 16, 0, 999, 0)})},
      {"short-inquiry", InquiryLength(40)},
      {"calibration-items", Join({ReadItem(2, 0x60, {0, 0, 0, 0, 1}), ReadItem(2, 0x62, calibration)})},
      {"nvm-list", ReadItem(3, 0x69, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"image-blocks", Join({Image(4000, 0x55, 0), Image(100, 0xAA, 1)})},
      {"jam-at-second-read", Rule(0x88 | 0x10, 2, 0x00000001)},
      {"sense-on-read", Rule(0x88, 1, 0x03448000)},
      {"short-data", Rule(0x88 | 0x20, 3, 17)},
      {"chunked", Join({Number(2, 300), Rule(8, 5, 2)})},
      {"start-refused", Rule(0x86, 0, 2)},
      {"no-paper", Number(5, 0)},
      {"short-sheets", Join({Number(0, 1000), Number(1, 10), Host(0, 0, 0, 63, 16, 0, 511, 1)})},
      {"continuous", Join({Number(6, 1), Number(0, 3000), Host(0, 0, 0, 63, 16, 0, 4098, 1)})},
      {"grey-600", Host(1, 1, 8, 40, 8, 0x20, 100, 0)},
      {"lineart-150", Host(2, 2, 0, 63, 31, 0, 7, 0)},
      {"halftone-cancel", Host(3, 5, 4, 50, 20, 3, 63, 2)},
      {"one-channel-1200", Host(4, 8, 2, 16, 5, 0x30, 4095, 1)},
  };
  for (const auto& s : seeds) folder.Write(s.name, s.bytes);
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
