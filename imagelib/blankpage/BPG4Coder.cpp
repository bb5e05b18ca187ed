// The CCITT T.6 (G4) coding walk: the mode and run code tables of ITU-T T.4 and T.6, the changing
// elements of packed and gray rows, the coding rules of row 0 and of the further rows, and the two
// sinks (code writer and bit counter) that the encoder and the blank-page measure use.
#include "BPG4Coder.h"

#include <cstring>

#include "Public.h"

namespace {

// ---- Code tables ----

struct Code {
  uint16_t bits;  // right-aligned
  uint8_t length;
};

// A code typed as the recommendation prints it, first bit first.
constexpr Code C(const char* s) {
  uint16_t bits = 0;
  uint8_t n = 0;
  for (; s[n] != '\0'; ++n) bits = static_cast<uint16_t>((bits << 1) | (s[n] == '1' ? 1 : 0));
  return Code{bits, n};
}

// clang-format off
// ITU-T T.4 Table 2: terminating codes, white runs 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

// ITU-T T.4 Table 2: terminating codes, black runs 0 to 63.
constexpr Code kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// ITU-T T.4 Table 3a: make-up codes of 64 x k pixels, k = 1 to 27 (index 0 unused).
constexpr Code kWhiteMakeUp[28] = {
    C(""),          C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),
    C("00110111"),  C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"),
    C("011001101"), C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"),
    C("011010111"), C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"),
    C("010011001"), C("010011010"), C("011000"),    C("010011011"),
};

constexpr Code kBlackMakeUp[28] = {
    C(""),              C("0000001111"),    C("000011001000"),  C("000011001001"),
    C("000001011011"),  C("000000110011"),  C("000000110100"),  C("000000110101"),
    C("0000001101100"), C("0000001101101"), C("0000001001010"), C("0000001001011"),
    C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"),
    C("0000001010010"), C("0000001010011"), C("0000001010100"), C("0000001010101"),
    C("0000001011010"), C("0000001011011"), C("0000001100100"), C("0000001100101"),
};

// ITU-T T.4 Table 3b: extended make-up codes of 64 x k pixels, k = 28 to 40 (1792 to 2560),
// the same for both colours.
constexpr Code kExtendedMakeUp[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111"),
};

// The codes of one colour: terminating codes, and make-up codes of 64 x k for k = 1 to 40.
struct RunTable {
  Code terminating[64];
  Code makeUp[41];
};

constexpr RunTable MakeRunTable(const Code (&terminating)[64], const Code (&makeUp)[28]) {
  RunTable t{};
  for (int i = 0; i < 64; ++i) t.terminating[i] = terminating[i];
  for (int k = 1; k <= 27; ++k) t.makeUp[k] = makeUp[k];
  for (int k = 28; k <= 40; ++k) t.makeUp[k] = kExtendedMakeUp[k - 28];
  return t;
}

constexpr RunTable kRunTables[2] = {MakeRunTable(kWhiteTerminating, kWhiteMakeUp),
                                    MakeRunTable(kBlackTerminating, kBlackMakeUp)};
constexpr int kWhite = 0;
constexpr int kBlack = 1;

// ITU-T T.6 Table 1: the mode codes; the vertical codes indexed by a1 - b1 + 3.
constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
constexpr Code kVertical[7] = {C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011")};
constexpr Code kV0 = kVertical[3];
constexpr Code kEol = C("000000000001");  // EOFB is two of them
// clang-format on

// A run of n pixels: floor(k / 40) codes of 2560 (k = floor(n / 64)), the make-up code of
// 64 x (k mod 40) when that is not 0, and the terminating code of n mod 64. Up to 2623 pixels this
// is the make-up code of 64 x k and the terminating code.
template <class Sink>
inline void PutRun(Sink& sink, const RunTable& t, uint32_t n) {
  uint32_t k = n >> 6;
  if (k != 0) {
    for (; k > 40; k -= 40) sink.Put(t.makeUp[40]);
    sink.Put(t.makeUp[k]);
  }
  sink.Put(t.terminating[n & 63]);
}

// ---- Changing elements ----

// Rows are read a machine word at a time, the leftmost pixel in the word's top bit.
using Word = unsigned long;
constexpr int kWordBits = static_cast<int>(sizeof(Word) * 8);
constexpr Word kTopBit = Word(1) << (kWordBits - 1);

inline Word LoadBigEndian(const uint8_t* p) {
  Word w;
  memcpy(&w, p, sizeof w);
  if constexpr (sizeof(Word) == 8)
    return static_cast<Word>(__builtin_bswap64(w));
  else
    return static_cast<Word>(__builtin_bswap32(static_cast<uint32_t>(w)));
}

inline int LeadingZeros(Word w) { return __builtin_clzl(w); }

// The first n bytes of p in the top of a word, the rest 0.
inline Word LoadTail(const uint8_t* p, int n) {
  Word w = 0;
  for (int i = 0; i < n; ++i) w |= static_cast<Word>(p[i]) << (kWordBits - 8 - 8 * i);
  return w;
}

// Appends base + the position of every set bit of d (top bit first) to out.
inline int32_t AppendSetBits(Word d, int32_t base, int32_t* out, int32_t n) {
  while (d != 0) {
    const int lz = LeadingZeros(d);
    out[n++] = base + lz;
    d ^= kTopBit >> lz;
  }
  return n;
}

// The changing elements of a packed row (set bit white), in ascending order: the pixels whose
// colour differs from the pixel before them, with an imaginary white pixel before pixel 0.
int32_t PackedRowChanges(const uint8_t* row, int32_t width, int32_t* out) {
  int32_t n = 0;
  Word before = 1;  // the last pixel of the previous word; white before the row
  const int32_t fullWords = width / kWordBits;
  const uint8_t* p = row;
  for (int32_t k = 0; k < fullWords; ++k, p += sizeof(Word)) {
    const Word w = LoadBigEndian(p);
    const Word d = w ^ ((w >> 1) | (before << (kWordBits - 1)));
    before = w & 1;
    if (d != 0) n = AppendSetBits(d, k * kWordBits, out, n);
  }
  const int rest = width - fullWords * kWordBits;
  if (rest > 0) {
    const Word w = LoadTail(p, (rest + 7) / 8);
    Word d = w ^ ((w >> 1) | (before << (kWordBits - 1)));
    d &= ~Word(0) << (kWordBits - rest);  // bits beyond the width are not pixels
    n = AppendSetBits(d, fullWords * kWordBits, out, n);
  }
  return n;
}

// 8-bit gray packed into bits: a set bit for 128 or more (white), 0 for 127 or less (black).
void PackGrayRow(const uint8_t* gray, int32_t width, uint8_t* out) {
  const int32_t whole = width / 8;
  for (int32_t i = 0; i < whole; ++i, gray += 8) {
    unsigned b = 0;
    for (int j = 0; j < 8; ++j) b |= static_cast<unsigned>(gray[j] >> 7) << (7 - j);
    out[i] = static_cast<uint8_t>(b);
  }
  const int rest = width - whole * 8;
  if (rest > 0) {
    unsigned b = 0;
    for (int j = 0; j < rest; ++j) b |= static_cast<unsigned>(gray[j] >> 7) << (7 - j);
    out[whole] = static_cast<uint8_t>(b);
  }
}

// The rows of a page with the buffers the walk needs: two change lists of width + 3 entries
// (three sentinels at width), and for gray pages one packed row.
class RowSource {
 public:
  explicit RowSource(const BPPageRows& page) : page_(page) {}
  ~RowSource() {
    FreeMemory(lists_);
    FreeMemory(packed_);
  }
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  bool Allocate() {
    const uint64_t entries = static_cast<uint64_t>(page_.width) + 3;
    const uint64_t bytes = 2 * entries * sizeof(int32_t);
    if (bytes > UINT32_MAX) return false;
    lists_ = static_cast<int32_t*>(AllocMemory(nullptr, static_cast<uint32_t>(bytes), 0));
    if (!lists_) return false;
    current_ = lists_;
    reference_ = lists_ + entries;
    if (!page_.gray) return true;
    packed_ = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(page_.width / 8 + 1), 0));
    return packed_ != nullptr;
  }

  // Finds the changing elements of row y into the current list; the last list becomes the
  // reference. Returns the current list.
  const int32_t* NextRow(int32_t y) {
    int32_t* t = reference_;
    reference_ = current_;
    current_ = t;
    const uint8_t* row = page_.data + static_cast<size_t>(y) * page_.stride;
    if (page_.gray) {
      PackGrayRow(row, page_.width, packed_);
      row = packed_;
    }
    const int32_t n = PackedRowChanges(row, page_.width, current_);
    current_[n] = current_[n + 1] = current_[n + 2] = page_.width;
    return current_;
  }
  const int32_t* Reference() const { return reference_; }

 private:
  const BPPageRows& page_;
  int32_t* lists_ = nullptr;
  uint8_t* packed_ = nullptr;
  int32_t* current_ = nullptr;
  int32_t* reference_ = nullptr;
};

// ---- Coding rules ----

// Row 0 against an imaginary white line, with horizontal mode and V0 only: every black run in
// horizontal mode (with the white run before it), then V0 when the row ends in white.
template <class Sink>
void CodeFirstRow(const int32_t* c, int32_t width, Sink& sink) {
  int32_t a0 = 0;
  for (int32_t i = 0; c[i] < width; i += 2) {
    const int32_t a1 = c[i], a2 = c[i + 1];
    sink.Put(kHorizontal);
    PutRun(sink, kRunTables[kWhite], static_cast<uint32_t>(a1 - a0));
    PutRun(sink, kRunTables[kBlack], static_cast<uint32_t>(a2 - a1));
    a0 = a2;
  }
  if (a0 < width) sink.Put(kV0);
}

// A further row in T.6 two-dimensional coding against the reference row r. Change lists end in
// sentinels at width; a change at an even index turns black, at an odd index white.
template <class Sink>
void CodeRow(const int32_t* c, const int32_t* r, int32_t width, Sink& sink) {
  int32_t a0 = -1;  // the imaginary white pixel before pixel 0
  int colour = kWhite;
  int32_t ia = 0, jb = 0;
  for (;;) {
    while (c[ia] <= a0) ++ia;
    const int32_t a1 = c[ia];
    while (r[jb] <= a0) ++jb;
    const int32_t j = jb + ((jb ^ colour) & 1);  // b1 changes to the colour opposite to a0's
    const int32_t b1 = r[j], b2 = r[j + 1];
    if (b2 < a1) {
      sink.Put(kPass);
      a0 = b2;
      continue;
    }
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      sink.Put(kVertical[d + 3]);
      a0 = a1;
      colour ^= 1;
    } else {
      const int32_t a2 = c[ia + 1];
      sink.Put(kHorizontal);
      PutRun(sink, kRunTables[colour], static_cast<uint32_t>(a1 - (a0 < 0 ? 0 : a0)));
      PutRun(sink, kRunTables[colour ^ 1], static_cast<uint32_t>(a2 - a1));
      a0 = a2;
    }
    if (a0 >= width) return;
  }
}

// Codes the rows in order. The sink is asked before each row (room for its code) and after each
// row but the last (whether to stop).
template <class Sink>
BPG4End WalkRows(const BPPageRows& page, Sink& sink) {
  RowSource rows(page);
  if (!rows.Allocate()) return kBPG4NoMemory;
  for (int32_t y = 0; y < page.height; ++y) {
    BPG4End end = sink.BeforeRow();
    if (end != kBPG4Done) return end;
    const int32_t* c = rows.NextRow(y);
    if (y == 0)
      CodeFirstRow(c, page.width, sink);
    else
      CodeRow(c, rows.Reference(), page.width, sink);
    if (y + 1 < page.height) {
      end = sink.AfterRow();
      if (end != kBPG4Done) return end;
    }
  }
  return kBPG4Done;
}

// ---- Sinks ----

// Appends code bits into a growing buffer, 32 bits at a time, first bit first.
class CodeWriter {
 public:
  CodeWriter(uint32_t rowRoom, uint32_t maxBytes) : rowRoom_(rowRoom), maxBytes_(maxBytes) {}
  ~CodeWriter() { FreeMemory(buf_); }
  CodeWriter(const CodeWriter&) = delete;
  CodeWriter& operator=(const CodeWriter&) = delete;

  inline void Put(Code code) {
    acc_ = (acc_ << code.length) | code.bits;
    pending_ += code.length;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t v = static_cast<uint32_t>(acc_ >> pending_);
      buf_[pos_] = static_cast<uint8_t>(v >> 24);
      buf_[pos_ + 1] = static_cast<uint8_t>(v >> 16);
      buf_[pos_ + 2] = static_cast<uint8_t>(v >> 8);
      buf_[pos_ + 3] = static_cast<uint8_t>(v);
      pos_ += 4;
    }
  }

  // Room for a first guess of the code's size.
  bool Start(uint64_t guess) { return Reserve(guess); }

  // A row codes in at most 7 bits a pixel plus 14 (a first horizontal mode of one pixel): room
  // for rowRoom bytes before each row means Put never checks.
  BPG4End BeforeRow() {
    if (pos_ > maxBytes_) return kBPG4TooLarge;
    return Reserve(static_cast<uint64_t>(pos_) + rowRoom_) ? kBPG4Done : kBPG4NoMemory;
  }
  BPG4End AfterRow() { return kBPG4Done; }

  // Appends EOFB and the last partial byte; hands the buffer over.
  BPG4End Finish(BPG4Code* pCode) {
    if (pos_ > maxBytes_) return kBPG4TooLarge;
    if (!Reserve(static_cast<uint64_t>(pos_) + 16)) return kBPG4NoMemory;
    Put(kEol);
    Put(kEol);
    const uint64_t bits = static_cast<uint64_t>(pos_) * 8 + pending_;
    for (; pending_ >= 8; pending_ -= 8) buf_[pos_++] = static_cast<uint8_t>(acc_ >> (pending_ - 8));
    if (pending_ > 0) buf_[pos_++] = static_cast<uint8_t>(acc_ << (8 - pending_));
    if (pos_ > maxBytes_) return kBPG4TooLarge;
    *pCode = BPG4Code{buf_, capacity_, bits};
    buf_ = nullptr;
    return kBPG4Done;
  }

 private:
  bool Reserve(uint64_t need) {
    if (need <= capacity_) return true;
    uint64_t grown = static_cast<uint64_t>(capacity_) * 2;
    if (grown < need) grown = need;
    if (grown > UINT32_MAX) grown = need;
    if (grown > UINT32_MAX) return false;
    uint8_t* p = static_cast<uint8_t*>(AllocMemory(buf_, static_cast<uint32_t>(grown), 0));
    if (!p) return false;
    buf_ = p;
    capacity_ = static_cast<uint32_t>(grown);
    return true;
  }

  uint8_t* buf_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t pos_ = 0;      // bytes written
  uint64_t acc_ = 0;      // bits not yet written, in the low pending_ bits
  uint32_t pending_ = 0;  // below 32 between calls
  const uint32_t rowRoom_;
  const uint32_t maxBytes_;
};

// Adds up the code lengths; stops after a row once the count has reached stopBits.
class BitCounter {
 public:
  explicit BitCounter(uint64_t stopBits) : stopBits_(stopBits) {}
  inline void Put(Code code) { bits_ += code.length; }
  BPG4End BeforeRow() { return kBPG4Done; }
  BPG4End AfterRow() {
    ++rowsCounted_;
    return bits_ >= stopBits_ ? kBPG4Stopped : kBPG4Done;
  }
  uint64_t bits() const { return bits_; }
  int32_t rowsCounted() const { return rowsCounted_; }

 private:
  uint64_t bits_ = 0;
  int32_t rowsCounted_ = 0;
  const uint64_t stopBits_;
};

bool ValidPage(const BPPageRows& page) {
  if (!page.data || page.width <= 0 || page.height <= 0) return false;
  const size_t rowBytes =
      page.gray ? static_cast<size_t>(page.width) : (static_cast<size_t>(page.width) + 7) / 8;
  return page.stride >= rowBytes;
}

}  // namespace

BPG4End bpG4Encode(const BPPageRows& page, uint32_t maxBytes, BPG4Code* pCode) {
  if (!pCode || !ValidPage(page)) return kBPG4BadPage;
  *pCode = BPG4Code{nullptr, 0, 0};
  const uint64_t rowRoom = static_cast<uint64_t>(page.width) + 16;
  if (rowRoom > UINT32_MAX / 2) return kBPG4NoMemory;
  CodeWriter writer(static_cast<uint32_t>(rowRoom), maxBytes);
  // Scanned pages code to a small part of their packed size; the buffer grows when they do not.
  const uint64_t packed = static_cast<uint64_t>(page.height) * ((static_cast<uint64_t>(page.width) + 7) / 8);
  const uint64_t guess = (packed / 16 < maxBytes ? packed / 16 : maxBytes) + rowRoom;
  if (!writer.Start(guess)) return kBPG4NoMemory;
  const BPG4End end = WalkRows(page, writer);
  if (end != kBPG4Done) return end;
  return writer.Finish(pCode);
}

BPG4End bpG4CountBits(const BPPageRows& page, uint64_t stopBits, BPG4Count* pCount) {
  if (!pCount || !ValidPage(page)) return kBPG4NoMemory;
  BitCounter counter(stopBits);
  const BPG4End end = WalkRows(page, counter);
  *pCount = BPG4Count{counter.bits(), end == kBPG4Done ? page.height : counter.rowsCounted()};
  return end;
}
