// Seeds of the scanner-replies fuzz target: the clean scanner, and one or two records of each kind
// (the record layout is the target's), so that the fuzzer starts from replies the driver takes.
#include <cstdint>
#include <vector>

#include "ReplyRecords.h"
#include "SeedFolder.h"

using Bytes = ReplyBytes;

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  Bytes inquiry = {0, 96, 0x06, 0, 0, 0, 0xA0, 0, 0, 0};
  inquiry.resize(98, 0x20);
  Bytes nvm = {1, 128};
  for (int i = 0; i < 128; ++i) nvm.push_back(static_cast<uint8_t>(i * 7));
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"clean", {}},
      {"short-inquiry", inquiry},
      {"nvm", nvm},
      {"lamp-warming", ReplyJoin({ReplyReadItem(2, 0xA0, {2}), ReplyNumber(7, 3)})},
      {"skew-and-page-end", ReplyJoin({ReplyReadItem(2, 0xAD, {0, 4, 0xFF, 0xF0}),
                                       ReplyReadItem(3, 0x42, {0, 0, 0x10, 0, 0, 0, 0, 0})})},
      {"image-blocks", ReplyJoin({ReplyImage(32768, 0x55, 0), ReplyImage(100, 0xAA, 1)})},
      {"end-of-page-check", ReplyRule(0x88 | 0x10, 2, 0x00000404)},
      {"sense-on-read", ReplyRule(0x88, 1, 0x03448000)},
      {"short-data", ReplyRule(0x88 | 0x20, 3, 17)},
      {"chunked", ReplyJoin({ReplyNumber(1, 61), ReplyRule(8, 5, 2)})},
      {"continuous", ReplyJoin({ReplyNumber(4, 1), ReplyNumber(0, 5000)})},
      {"multiple-eop", ReplyJoin({ReplyNumber(6, 0x0C), ReplyReadItem(2, 0x42, {0, 0, 0, 0})})},
  };
  for (const auto& s : seeds) folder.Write(s.name, s.bytes);
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
