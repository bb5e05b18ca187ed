// Seeds of the single-model scanner-replies fuzz target: the clean scanner, and one or two records
// of each kind (the record layout is the target's), so that the fuzzer starts from replies and
// requests the driver takes.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ReplyRecords.h"
#include "SeedFolder.h"

namespace {

using Bytes = ReplyBytes;

// INQUIRY bytes from `at` on (tag 0), and the record's length (tag 1).
Bytes InquiryAt(uint8_t at, const Bytes& bytes) {
  Bytes b = {0, at, static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}
Bytes InquiryLength(uint8_t length) { return {1, length}; }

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

// The seeds' READ items are under tag 2 ("read.0xDT") or 3 ("list.0xDT"); their rules name the
// command in bits 0-3 (3 INQUIRY, 4 RESERVE UNIT, 5 RELEASE UNIT, 6 START SCAN, 7 SET WINDOW, 8 READ,
// 9 SEND; bit 7 and bits 4-6: the occurrence); their numbers are 0 and 1 the sheets' lengths, 2 the
// chunk, 3 the lamp, 4 the paper, 5 the sheets, 6 continuous, 7 R2, 8 the byte stream.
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
       ReplyJoin({InquiryAt(16, {'T', 'e', 'l', 'a', 's', 0}), Host(0, 0, 0, 63, 16, 0, 999, 0)})},
      {"short-inquiry", InquiryLength(40)},
      {"calibration-items",
       ReplyJoin({ReplyReadItem(2, 0x60, {0, 0, 0, 0, 1}), ReplyReadItem(2, 0x62, calibration)})},
      {"nvm-list", ReplyReadItem(3, 0x69, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"image-blocks", ReplyJoin({ReplyImage(4000, 0x55, 0), ReplyImage(100, 0xAA, 1)})},
      {"jam-at-second-read", ReplyRule(0x88 | 0x10, 2, 0x00000001)},
      {"sense-on-read", ReplyRule(0x88, 1, 0x03448000)},
      {"short-data", ReplyRule(0x88 | 0x20, 3, 17)},
      {"chunked", ReplyJoin({ReplyNumber(2, 300), ReplyRule(8, 5, 2)})},
      {"start-refused", ReplyRule(0x86, 0, 2)},
      {"no-paper", ReplyNumber(5, 0)},
      {"short-sheets",
       ReplyJoin({ReplyNumber(0, 1000), ReplyNumber(1, 10), Host(0, 0, 0, 63, 16, 0, 511, 1)})},
      {"continuous", ReplyJoin({ReplyNumber(6, 1), ReplyNumber(0, 3000), Host(0, 0, 0, 63, 16, 0, 4098, 1)})},
      {"grey-600", Host(1, 1, 8, 40, 8, 0x20, 100, 0)},
      {"lineart-150", Host(2, 2, 0, 63, 31, 0, 7, 0)},
      {"halftone-cancel", Host(3, 5, 4, 50, 20, 3, 63, 2)},
      {"one-channel-1200", Host(4, 8, 2, 16, 5, 0x30, 4095, 1)},
  };
  for (const auto& s : seeds) folder.Write(s.name, s.bytes);
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
