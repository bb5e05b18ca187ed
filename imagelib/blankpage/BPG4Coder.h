// The CCITT T.6 (G4) coding walk of the G4 encoder and of the G4-size blank test: one walk over
// the changing elements of the rows, with a sink that appends code bits or one that counts them.
#pragma once

#include <cstddef>
#include <cstdint>

// A page as the walk reads it: 1-bit rows (a set bit white, the leftmost pixel in the most
// significant bit) or 8-bit gray rows (127 or less black), stride bytes apart. Bits and bytes of
// a row beyond the width are never read as pixels.
struct BPPageRows {
  const uint8_t* data;
  int32_t width;
  int32_t height;
  size_t stride;
  bool gray;
};

// How a walk ended.
enum BPG4End : int32_t {
  kBPG4Done = 0,      // every row coded (and, for the encoder, EOFB appended)
  kBPG4Stopped = 1,   // the counter stopped early after a row
  kBPG4NoMemory = 2,  // a work buffer could not be allocated
  kBPG4TooLarge = 3,  // the code does not fit the byte limit
  kBPG4BadPage = 4,   // no data, a size of 0 or less, or a stride shorter than a row
};

// The code of a page: bits code bits (EOFB included), packed first bit first into bytes, the bits
// after the last one 0. bytes comes from AllocMemory and holds capacity bytes, of which the first
// (bits + 7) / 8 are code (the rest is not set); the caller releases it with FreeMemory.
struct BPG4Code {
  uint8_t* bytes;
  uint32_t capacity;
  uint64_t bits;
};

// The count of the code bits of a page's rows (EOFB not included).
struct BPG4Count {
  uint64_t rowBits;
  int32_t rowsCounted;
};

constexpr uint32_t kBPG4EofbBits = 24;

// Codes the page as T.6: row 0 against an all-white reference line with horizontal mode and V0
// only, every further row in two-dimensional coding, then EOFB. Fails with kBPG4TooLarge as soon
// as the code passes maxBytes bytes. On success *pCode owns the code; otherwise it holds nothing.
BPG4End bpG4Encode(const BPPageRows& page, uint32_t maxBytes, BPG4Code* pCode);

// Counts the bits that bpG4Encode emits for the page's rows, without writing code. After any row
// but the last, the count stops (kBPG4Stopped) once it has reached stopBits.
BPG4End bpG4CountBits(const BPPageRows& page, uint64_t stopBits, BPG4Count* pCount);
