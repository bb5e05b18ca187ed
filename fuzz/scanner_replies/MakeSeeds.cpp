// Seeds of the scanner-replies fuzz target: the clean scanner, and one or two records of each kind
// (the record layout is the target's), so that the fuzzer starts from replies the driver takes.
#include <cstdint>
#include <vector>

#include "SeedFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A record of a READ item: tag 2 ("read.0xDT") or 3 ("list.0xDT").
Bytes ReadItem(uint8_t tag, uint8_t type, const Bytes& bytes) {
  Bytes b = {tag, type, static_cast<uint8_t>(bytes.size() >> 8), static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

Bytes Rule(uint8_t command, uint8_t outcome, uint32_t value) {
  return {4,
          command,
          outcome,
          static_cast<uint8_t>(value >> 24),
          static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

Bytes Image(uint16_t length, uint8_t fill, uint8_t sense) {
  return {5, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), fill, sense};
}

Bytes Number(uint8_t item, uint32_t value) {
  return {6,
          item,
          static_cast<uint8_t>(value >> 24),
          static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

}  // namespace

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
      {"lamp-warming", Join({ReadItem(2, 0xA0, {2}), Number(7, 3)})},
      {"skew-and-page-end",
       Join({ReadItem(2, 0xAD, {0, 4, 0xFF, 0xF0}), ReadItem(3, 0x42, {0, 0, 0x10, 0, 0, 0, 0, 0})})},
      {"image-blocks", Join({Image(32768, 0x55, 0), Image(100, 0xAA, 1)})},
      {"end-of-page-check", Rule(0x88 | 0x10, 2, 0x00000404)},
      {"sense-on-read", Rule(0x88, 1, 0x03448000)},
      {"short-data", Rule(0x88 | 0x20, 3, 17)},
      {"chunked", Join({Number(1, 61), Rule(8, 5, 2)})},
      {"continuous", Join({Number(4, 1), Number(0, 5000)})},
      {"multiple-eop", Join({Number(6, 0x0C), ReadItem(2, 0x42, {0, 0, 0, 0})})},
  };
  for (const auto& s : seeds) folder.Write(s.name, s.bytes);
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
