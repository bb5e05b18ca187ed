// Seeds of the job-replies fuzz target: the clean scanner in simplex and in each duplex scheme, and
// one or two records of each kind (the input layout is the target's: a job byte, then records), so
// that the fuzzer starts from replies the job driver takes.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ReplyRecords.h"
#include "SeedFolder.h"

namespace {

using Bytes = ReplyBytes;
constexpr auto Join = ReplyJoin;

// Job byte bits: duplex, colour, JPEG transfer, fixed page, the feeder's scheme (bits 4-5: mode 1,
// mode 7, mode 3, mode 5), two sheets, the first callback's answer.
enum : uint8_t {
  kDuplex = 0x01,
  kColour = 0x02,
  kJpeg = 0x04,
  kFixed = 0x08,
  kMode7 = 0x10,
  kMode3 = 0x20,
  kMode5 = 0x30,
  kTwoSheets = 0x40,
  kAnswer = 0x80
};
// Indices into the target's READ types and numbers.
enum : uint8_t { kPageEnds = 1, kImageInfo = 2, kJpegTables = 3, kUnit = 4, kLamp = 5, kNvmField = 14 };
enum : uint8_t { kPageLength = 0, kFeederUnit = 4, kR2 = 6, kContinuous = 7, kMultipleEop = 9, kChunk = 10 };

Bytes Be(uint32_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

Bytes Inquiry(uint8_t at, const Bytes& bytes) {
  Bytes b = {0, at, static_cast<uint8_t>(bytes.size())};
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

// A record of a READ item: tag 2 ("read.0xDT") or 3 ("list.0xDT").
Bytes ReadItem(uint8_t tag, uint8_t type, const Bytes& bytes) { return ReplyReadItem(tag, type, bytes); }

Bytes Rule(uint8_t command, uint8_t outcome, uint8_t type, uint32_t value) {
  return Join({{4, command, outcome, type}, Be(value, 4)});
}

Bytes Image(uint16_t length, uint8_t fill, uint8_t sense) { return ReplyImage(length, fill, sense); }

Bytes Number(uint8_t item, uint32_t value) { return ReplyNumber(item, value); }

// The page-end list of READ 0x42, four bytes a READ: each end's byte position in the transfer,
// then 0.
Bytes PageEnds(std::initializer_list<uint32_t> ends) {
  Bytes b;
  for (uint32_t e : ends) {
    const Bytes at = Be(e, 4);
    b.insert(b.end(), at.begin(), at.end());
  }
  const Bytes end = Be(0, 4);
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  Bytes nvm = {1, 128};
  for (int i = 0; i < 128; ++i) nvm.push_back(static_cast<uint8_t>(i * 7));
  enum : uint8_t { kRead = 6, kMediaCheck = 1, kReserve = 3, kSetWindow = 5, kOnNth = 0x80 };
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"simplex", {0}},
      {"simplex-colour-fixed", {kColour | kFixed}},
      {"duplex-interleaved", {kDuplex | kTwoSheets}},
      {"duplex-front-rear", {kDuplex | kMode7 | kColour}},
      {"duplex-mode3", {kDuplex | kMode3}},
      {"duplex-mode5", {kDuplex | kMode5}},
      {"jpeg", {kJpeg | kColour}},
      {"jpeg-duplex", {kDuplex | kJpeg | kColour}},
      {"answer-stop", {kAnswer}},
      {"answer-cancel", {kDuplex | kAnswer}},
      {"short-inquiry", Join({{0}, Inquiry(3, {0, 40})})},
      {"inquiry-unit", Join({{kDuplex}, Inquiry(142, {0, 4})})},
      {"nvm", Join({{0}, nvm})},
      {"interleave-unit",
       Join({{kDuplex}, ReadItem(2, kUnit, {0, 0, 0, 0, 1, 0, 8}), Number(kFeederUnit, 1600)})},
      {"page-ends", Join({{0}, Number(kMultipleEop, 0x0C), ReadItem(3, kPageEnds, PageEnds({6400, 12800}))})},
      {"page-ends-duplex", Join({{kDuplex | kTwoSheets},
                                 Number(kMultipleEop, 0x0C),
                                 ReadItem(3, kPageEnds, PageEnds({12800, 12800, 0xFF008005, 25600}))})},
      {"image-info", Join({{kJpeg | kColour},
                           ReadItem(2, kImageInfo,
                                    Join({Be(0, 4), Be(200, 4), Be(64, 4), Be(4000, 4), Be(0, 2), Be(200, 4),
                                          Be(2, 4)}))})},
      {"jpeg-tables", Join({{kJpeg | kColour}, ReadItem(2, kJpegTables, {0, 0, 1, 0x84, 8, 8, 8})})},
      {"lamp-warming", Join({{0}, ReadItem(2, kLamp, {0, 0, 0, 0, 2}), Number(13, 3)})},
      {"nvm-field", Join({{0}, ReadItem(2, kNvmField, {0, 0, 0, 4, 1, 2, 3, 4})})},
      {"image-blocks", Join({{0}, Image(12800, 0x55, 0), Image(100, 0xAA, 1)})},
      {"end-of-page-check", Join({{0}, Rule(kRead | kOnNth | 0x10, 2, 0, 0x00000404)})},
      {"sense-on-read", Join({{kDuplex}, Rule(kRead | kOnNth, 1 | 8, 0, 0x03448000)})},
      {"short-data", Join({{0}, Rule(kRead | kOnNth | 0x20, 3, 0, 17)})},
      {"chunked", Join({{kDuplex}, Number(kChunk, 61), Rule(kRead, 5 | 8, 0, 2)})},
      {"media-check-fails", Join({{0}, Rule(kMediaCheck | kOnNth | 0x10, 6, 0, 0x102)})},
      {"reserve-busy", Join({{0}, Rule(kReserve, 1, 0, 0x02040100)})},
      {"window-refused", Join({{0}, Rule(kSetWindow, 2, 0, 0x24)})},
      {"continuous", Join({{kTwoSheets}, Number(kContinuous, 1), Number(kPageLength, 40)})},
      {"r2", Join({{kDuplex | kTwoSheets}, Number(kR2, 1)})},
  };
  for (const auto& s : seeds) folder.Write(s.name, s.bytes);
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
