// Huffman, quantisation and zero-position tables, the bit window, and the decoding of one MCU.
#include <memory>
#include <string>

#include "JPGDecoder.h"
#include "JPGInfoSettings.h"
#include "JpegTestUtil.h"

namespace {

// Reads a table segment: byte 0 is skipped, bytes 1 to 16 are the code counts per length, and the
// values follow from byte 17, so the segment must hold 17 + n bytes. The fields that
// jpgBuildHuffTb derives stay zero until it runs.
std::unique_ptr<JPGHuffTable> TableFrom(const std::vector<uint8_t>& segment) {
  auto t = std::make_unique<JPGHuffTable>();
  memset(t.get(), 0, sizeof(JPGHuffTable));
  int32_t n = 0;
  for (int i = 0; i < 16; ++i) n += t->byBits[i] = segment[1 + i];
  for (int i = 0; i < n; ++i) t->byVal[i] = segment[17 + i];
  t->nCount = n;
  return t;
}

// Counts left out become zero. The resize to 17 bytes has to come before the values, because
// TableFrom looks for them at that fixed offset.
std::unique_ptr<JPGHuffTable> TableOf(std::initializer_list<int> bits, std::initializer_list<int> values) {
  std::vector<uint8_t> segment{0};
  for (int b : bits) segment.push_back(static_cast<uint8_t>(b));
  segment.resize(17, 0);
  for (int v : values) segment.push_back(static_cast<uint8_t>(v));
  return TableFrom(segment);
}

// Writes the code at position p from its highest bit down, keeping leading zeros. The table must
// have been built first.
std::string CodeText(const JPGHuffTable& t, int p) {
  std::string s;
  for (int i = t.bySize[p] - 1; i >= 0; --i) s += ((t.wCode[p] >> i) & 1) ? '1' : '0';
  return s;
}

TEST(JpegTables, AnnexKLuminanceDcCodes) {
  auto t = TableFrom(StreamBuilder::StandardDc(0));
  ASSERT_EQ(JPGMsg_Ok, jpgBuildHuffTb(t.get()));
  // Each code is the previous one plus 1, shifted left when the length grows: 00 + 1 gives 01,
  // then 010; 110 + 1 gives 111, then 1110.
  const char* expected[12] = {"00",   "010",   "011",    "100",     "101",      "110",
                              "1110", "11110", "111110", "1111110", "11111110", "111111110"};
  for (int p = 0; p < 12; ++p) EXPECT_EQ(expected[p], CodeText(*t, p)) << p;
  // Eleven codes have at most 8 bits; the twelfth has 9.
  EXPECT_EQ(11, t->nShortCount);
  // The lookup is indexed by the next 8 bits, so a short code owns every index that starts with
  // it: 00 covers 0x00 to 0x3F.
  for (int b = 0; b <= 0x3F; ++b) EXPECT_EQ(0, t->byLookup[b]) << b;
  EXPECT_EQ(1, t->byLookup[0x40]);
  EXPECT_EQ(10, t->byLookup[0xFE]);
  // Eight 1-bits begin only the 9-bit code, so no short code matches and the entry is 255.
  EXPECT_EQ(255, t->byLookup[0xFF]);
  // First position per count of leading 1-bits; the count of symbols where none.
  EXPECT_EQ(0, t->byFirstByOnes[0]);
  EXPECT_EQ(3, t->byFirstByOnes[1]);
  EXPECT_EQ(5, t->byFirstByOnes[2]);
  EXPECT_EQ(11, t->byFirstByOnes[8]);
  EXPECT_EQ(12, t->byFirstByOnes[9]);
}

TEST(JpegTables, CodeAssignmentAndRefusedTables) {
  // An empty length still shifts the code: after 0 comes 1, shifted twice to 100.
  auto t = TableOf({1, 0, 2}, {7, 8, 9});
  ASSERT_EQ(JPGMsg_Ok, jpgBuildHuffTb(t.get()));
  EXPECT_EQ("0", CodeText(*t, 0));
  EXPECT_EQ("100", CodeText(*t, 1));
  EXPECT_EQ("101", CodeText(*t, 2));
  EXPECT_EQ(3, t->nShortCount);

  EXPECT_EQ(-302, jpgBuildHuffTb(TableOf({3}, {1, 2, 3}).get()));  // over-subscribed
  EXPECT_EQ(-302, jpgBuildHuffTb(TableOf({2}, {1, 2}).get()));     // the all-ones code of length 1
  // Four codes of length 2 use up 00 to 11, which leaves no prefix for the code of length 3.
  EXPECT_EQ(-302, jpgBuildHuffTb(TableOf({0, 4, 1}, {1, 2, 3, 4, 5}).get()));
  auto mismatch = TableOf({1, 1}, {1, 2});
  // The counts add up to 2, so a total of 3 contradicts them.
  mismatch->nCount = 3;
  EXPECT_EQ(-302, jpgBuildHuffTb(mismatch.get()));
  EXPECT_EQ(JPGMsg_Ok, jpgBuildHuffTb(nullptr));
}

TEST(JpegTables, QuantisationAndZeroPosition) {
  JPGQuantTable q{};
  memset(q.byQuant, 16, sizeof q.byQuant);
  ASSERT_EQ(JPGMsg_Ok, jpgBuildQuantTb(0, &q, 12));
  EXPECT_EQ(64, q.lScaled[0]);
  // 16 x 1247 + 2048 = 22000, and 22000 >> 12 = 5; the 2048 is half of 4096 and rounds to nearest.
  EXPECT_EQ((16 * 1247 + 2048) >> 12, q.lScaled[63]);
  ASSERT_EQ(JPGMsg_Ok, jpgBuildQuantTb(1, &q, 11));
  EXPECT_EQ(128, q.lScaled[0]);
  EXPECT_EQ(-2, jpgBuildQuantTb(0, nullptr, 12));

  uint8_t zero[256];
  // The filler shows whether a call wrote to the table: the first call reports success and leaves
  // entry 0 alone.
  memset(zero, 0xAA, sizeof zero);
  EXPECT_EQ(JPGMsg_Ok, jpgBuildZeroPositionTable(1, zero));
  EXPECT_EQ(0xAA, zero[0]);
  ASSERT_EQ(JPGMsg_Ok, jpgBuildZeroPositionTable(0, zero));
  // An entry is the number of 1-bits before the first zero, counted from the top: 0xBF is 10111111
  // and gives 1. 0xFF has no zero and gives 255.
  const int expected[][2] = {{0x00, 0}, {0x7F, 0}, {0x80, 1}, {0xC0, 2}, {0xBF, 1}, {0xFE, 7}, {0xFF, 255}};
  for (const auto& e : expected) EXPECT_EQ(e[1], zero[e[0]]) << e[0];
}

TEST(JpegTables, BitWindow) {
  const uint8_t bytes[5] = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
  uint32_t w = 0;
  EXPECT_EQ(0xABCDEF12u, jpgFetchBitWindow(&w, bytes, 0));
  EXPECT_EQ(0xABCDEF12u, w);
  EXPECT_EQ(0xBCDEF123u, jpgFetchBitWindow(&w, bytes, 4));
  // At bit offset 7 the window spans five bytes, its low 7 bits coming from 0x34 >> 1 = 0x1A. The
  // output pointer may be null.
  EXPECT_EQ(0xE6F7891Au, jpgFetchBitWindow(nullptr, bytes, 7));
}

// Bits given as text, packed MSB first and padded with 1-bits.
std::vector<uint8_t> Pack(const std::string& bits) {
  // Starting from all ones means only the '0' characters need writing; 11 bits take two bytes, the
  // last five bits being padding.
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0xFF);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '0') out[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
  return out;
}

// A record with the Annex K tables (or the tables given), quantiser q everywhere, and the
// components and sampling asked for; the node holds the bits.
struct McuFixture {
  std::unique_ptr<JPGImageInfo, void (*)(JPGImageInfo*)> info{jpgNewImageInfo(), jpgFreeImageInfo};
  // Zeroed, so decoding starts at the first bit with DC predictions of 0.
  JPGEcsNode node{};
  std::vector<uint8_t> data;

  McuFixture(const std::string& bits, int components, int q = 16, std::unique_ptr<JPGHuffTable> dc = nullptr,
             std::unique_ptr<JPGHuffTable> ac = nullptr) {
    JPGImageInfo* i = info.get();
    i->nComponents = components;
    i->pQuantTable[0] = static_cast<JPGQuantTable*>(jpgSysAlloc(sizeof(JPGQuantTable), true));
    memset(i->pQuantTable[0]->byQuant, q, 64);
    jpgBuildQuantTb(0, i->pQuantTable[0], 12);
    i->pDCTable[0] = static_cast<JPGHuffTable*>(jpgSysAlloc(sizeof(JPGHuffTable), true));
    i->pACTable[0] = static_cast<JPGHuffTable*>(jpgSysAlloc(sizeof(JPGHuffTable), true));
    *i->pDCTable[0] = dc ? *dc : *TableFrom(StreamBuilder::StandardDc(0));
    *i->pACTable[0] = ac ? *ac : *TableFrom(StreamBuilder::StandardAc(0x10));
    // The tables copied in so far hold only counts and values, so the codes are built here before
    // any decoding. The lookahead takes 0 for DC and 1 for AC.
    jpgBuildHuffTb(i->pDCTable[0]), jpgBuildHuffLookahead(i->pDCTable[0], 0);
    jpgBuildHuffTb(i->pACTable[0]), jpgBuildHuffLookahead(i->pACTable[0], 1);
    for (int k = 0; k < components; ++k) {
      i->byQuantId[k] = i->byDCTableId[k] = i->byACTableId[k] = 0;
      i->byHSampling[k] = i->byVSampling[k] = i->byHScale[k] = i->byVScale[k] = 1;
    }
    data = Pack(bits);
    // The length is taken before the tail is added, so the tail does not count as data. The
    // pointer is taken after the resize, which may move the buffer.
    node.nLength = static_cast<uint32_t>(data.size());
    data.resize(data.size() + kJPGEcsTail, 0);
    node.pData = data.data();
  }
  // Position and predictions are passed from the node itself, so the caller can read there how far
  // decoding went.
  int32_t Decode(uint8_t* dst, int32_t stride) {
    return jpgDecodingHuff(&node, &node.nBytePos, &node.nBitPos, info.get(), dst, stride, 8, 8, node.lDCPred);
  }
};

TEST(JpegBlocks, DcOnlyBlockAndSegmentEnds) {
  // DC category 4 ("101"), value 8 ("1000"), end of block ("1010"): 8 x 64 >> 5 + 128 = 144.
  McuFixture dc8("10110001010", 1);
  uint8_t block[64];
  ASSERT_EQ(JPGMsg_Ok, dc8.Decode(block, 8));
  for (uint8_t v : block) EXPECT_EQ(144, v);
  // Eleven bits were used: one byte and 3 bits.
  EXPECT_EQ(1, dc8.node.nBytePos);
  EXPECT_EQ(3, dc8.node.nBitPos);
  // The prediction keeps the DC value before quantisation is applied.
  EXPECT_EQ(8, dc8.node.lDCPred[0]);

  // The data ends right after the DC term (category 5, value 16): no AC term is read, no failure.
  McuFixture cut("11010000", 1);
  // The 8 bits fill the byte exactly, leaving no padding to be taken for an AC code; 16 x 64 >> 5
  // + 128 = 160.
  ASSERT_EQ(JPGMsg_Ok, cut.Decode(block, 8));
  for (uint8_t v : block) EXPECT_EQ(160, v);
}

TEST(JpegBlocks, DamagedDataFails) {
  uint8_t block[64];
  McuFixture ones("1111111111111111", 1);  // 16 leading 1-bits
  EXPECT_EQ(-301, ones.Decode(block, 8));

  McuFixture beyond("10110001010", 1);
  // The data is two bytes long. A zero byte beyond it would read as the valid code 00, so the
  // position itself must cause the failure.
  beyond.node.nBytePos = 3;  // past the data before a DC code
  EXPECT_EQ(-301, beyond.Decode(block, 8));

  // A DC category of 12 from a table that names it.
  McuFixture category12("0", 1, 16, TableOf({1}, {12}));
  EXPECT_EQ(-301, category12.Decode(block, 8));

  // Runs of 15 (code "0", one value bit) carry k to 16, 32, 48 and then past 63.
  McuFixture run(
      "00"
      "01"
      "01"
      "01"
      "01",
      1, 16, nullptr, TableOf({1, 1}, {0xF1, 0x00}));
  // After DC code 00, k starts at 1: 1 + 15 = 16, 17 + 15 = 32, 33 + 15 = 48, and the fourth term
  // lands on 64.
  EXPECT_EQ(-301, run.Decode(block, 8));
}

TEST(JpegBlocks, Placement420FillsTheMcuUpsampled) {
  // Y: four DC-only blocks (DC 1, 2, 3, 4 -> 130, 132, 134, 136); Cb: DC -1 and one AC term along
  // x; Cr: DC 5 (138).
  const std::string y = "01011010",
                    cb = "0100"
                         "001"
                         "1010",
                    cr = "100101"
                         "1010";
  // Each Y block codes a DC difference of 1, so the prediction climbs from 1 to 4. Cb and Cr have
  // predictions of their own, which is why Cr gives 5 x 2 + 128 = 138.
  McuFixture f(y + y + y + y + cb + cr, 3);
  JPGImageInfo* i = f.info.get();
  // Two by two Y blocks make the MCU 16 x 16, and the single chroma blocks are stretched by 2 to
  // cover it.
  i->byHSampling[0] = i->byVSampling[0] = 2;
  i->byHScale[1] = i->byVScale[1] = i->byHScale[2] = i->byVScale[2] = 2;
  std::vector<uint8_t> mcu(16 * 16 * 3, 0);
  ASSERT_EQ(JPGMsg_Ok, f.Decode(mcu.data(), 16 * 3));
  auto at = [&](int x, int yy, int c) { return mcu[(yy * 16 + x) * 3 + c]; };
  for (int yy = 0; yy < 16; ++yy)
    for (int x = 0; x < 16; ++x) {
      // Y blocks run left to right, then down: pixel (9, 3) is in the second block, 132, and (3,
      // 9) in the third, 134.
      EXPECT_EQ(130 + 2 * ((x / 8) + 2 * (yy / 8)), at(x, yy, 0)) << x << "," << yy;
      EXPECT_EQ(138, at(x, yy, 2));
      EXPECT_EQ(at(x & ~1, yy & ~1, 1), at(x, yy, 1)) << "chroma covers 2 x 2 pixels at " << x << "," << yy;
    }
  // Guards the 2 x 2 check above, which a flat Cb block would also pass; x = 0 and x = 14 show the
  // first and last Cb samples of the row.
  EXPECT_NE(at(0, 0, 1), at(14, 0, 1));
}

}  // namespace
