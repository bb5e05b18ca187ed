// The code bits of the G4 walk: run codes against samples typed from the ITU-T T.4 tables, the
// T.6 mode codes, the row-0 rule, long runs with the 2560 code, EOFB and the packing of the bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "G4TestUtil.h"

namespace {

const std::string kH = "001", kV0 = "1";

// Row 0 of a page of one row: white n then one black pixel gives 001, the white code of n and
// the black code of 1 (010); black n from the start gives 001, the white code of 0 and the black
// code of n. The samples below are typed from T.4 Tables 2, 3a and 3b.
TEST(G4RunCodes, SamplesOfTheRecommendationsTables) {
  struct Sample {
    bool white;
    int run;
    const char* code;  // the make-up code (from 64 pixels), a blank, the terminating code
  };
  const Sample samples[] = {
      {true, 0, "00110101"},
      {true, 1, "000111"},
      {true, 2, "0111"},
      {true, 13, "000011"},
      {true, 29, "00000010"},
      {true, 45, "00000100"},
      {true, 63, "00110100"},
      {true, 64, "11011 00110101"},
      {true, 130, "10010 0111"},
      {true, 1664, "011000 00110101"},
      {true, 1728, "010011011 00110101"},
      {true, 1792, "00000001000 00110101"},
      {true, 1985, "000000010010 000111"},
      {false, 1, "010"},
      {false, 2, "11"},
      {false, 3, "10"},
      {false, 14, "00000111"},
      {false, 15, "000011000"},
      {false, 19, "00001100111"},
      {false, 63, "000001100111"},
      {false, 64, "0000001111 0000110111"},
      {false, 640, "0000001001010 0000110111"},
      {false, 1728, "0000001100101 0000110111"},
      {false, 2048, "000000010011 0000110111"},
      {false, 2500, "000000011110 011"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE((s.white ? "white " : "black ") + std::to_string(s.run));
    if (s.white) {
      BWPage p(s.run + 1, 1);
      p.Set(s.run, 0, false);
      EXPECT_EQ(kH + Bits(s.code) + "010" + kEofb, Encode(p).BitText());
    } else {
      const BWPage p = FilledBWPage(s.run, 1, false);
      EXPECT_EQ(kH + "00110101" + Bits(s.code) + kEofb, Encode(p).BitText());
    }
  }
}

// Runs of 2624 or more: the 2560 code as often as 2560 fits in floor(n / 64) / 40, then the
// make-up code of what is left, then the terminating code.
TEST(G4RunCodes, LongRunsUseThe2560Code) {
  const std::string c2560 = "000000011111";
  struct Case {
    int run;
    std::string white, black;
  };
  const Case cases[] = {
      {2560, c2560 + "00110101", c2560 + "0000110111"},
      {2623, c2560 + "00110100", c2560 + "000001100111"},
      {2624, c2560 + "11011" + "00110101", c2560 + "0000001111" + "0000110111"},
      {2687, c2560 + "11011" + "00110100", c2560 + "0000001111" + "000001100111"},
      {5120, c2560 + c2560 + "00110101", c2560 + c2560 + "0000110111"},
      {5185, c2560 + c2560 + "11011" + "000111", c2560 + c2560 + "0000001111" + "010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    BWPage white(c.run + 1, 1);
    white.Set(c.run, 0, false);
    EXPECT_EQ(kH + c.white + "010" + kEofb, Encode(white).BitText());
    EXPECT_EQ(kH + "00110101" + c.black + kEofb, Encode(FilledBWPage(c.run, 1, false)).BitText());
  }
}

// Row 1 against row 0 = black 6..9 on a 16-pixel line: the T.6 modes.
TEST(G4ModeCodes, VerticalPassAndHorizontalModes) {
  const std::string row0 = kH + "1110" + "011" + kV0;  // white 6, black 4, then V0
  struct Case {
    const char* name;
    int blackFrom, blackTo;  // row 1 black [from, to), empty for none
    std::string row1;
  };
  const Case cases[] = {
      {"V0", 6, 10, "1 1 1"},
      {"VR1", 7, 10, "011 1 1"},
      {"VR2", 8, 10, "000011 1 1"},
      {"VR3", 9, 10, "0000011 1 1"},
      {"VL1", 5, 10, "010 1 1"},
      {"VL2", 4, 10, "000010 1 1"},
      {"VL3", 3, 10, "0000010 1 1"},
      {"pass, then V0 at the end", 0, 0, "0001 1"},
      {"horizontal: white 1, black 2, then pass and V0", 1, 3, "001 000111 11 0001 1"},
      {"black run ending 3 later", 6, 13, "1 0000011 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BWPage p(16, 2);
    p.Fill(6, 0, 10, 1, false);
    p.Fill(c.blackFrom, 1, c.blackTo, 2, false);
    EXPECT_EQ(row0 + Bits(c.row1) + kEofb, Encode(p).BitText());
  }
}

// A 16-pixel white reference and a black run 4..12 on the coding line: horizontal mode.
TEST(G4ModeCodes, HorizontalModeWhenTheReferenceIsFar) {
  BWPage p(16, 2);
  p.Fill(4, 1, 13, 2, false);
  EXPECT_EQ(std::string("1") + "001" + "1011" + "000100" + "1" + kEofb, Encode(p).BitText());
}

TEST(G4FirstRow, HorizontalModeAndV0Only) {
  struct Case {
    const char* name;
    int width;
    std::vector<int> runs;  // from white
    std::string row0;
  };
  const Case cases[] = {
      {"seven black and one white", 8, {0, 7, 1}, kH + "00110101" + "00011" + kV0},
      {"21 white and 3 black", 24, {21, 3}, kH + "0010111" + "10"},
      {"black ending at the second-to-last pixel", 12, {2, 9, 1}, kH + "0111" + "000100" + kV0},
      {"black ending two before the end", 12, {2, 8, 2}, kH + "0111" + "000101" + kV0},
      {"two black runs", 10, {1, 2, 3, 4}, kH + "000111" + "11" + kH + "1000" + "011"},
      {"all white", 9, {9}, kV0},
      {"one white pixel", 1, {1}, kV0},
      {"one black pixel", 1, {0, 1}, kH + "00110101" + "010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BWPage p(c.width, 1);
    p.Runs(0, c.runs, true);
    EXPECT_EQ(c.row0 + kEofb, Encode(p).BitText());
  }
}

TEST(G4Pages, AllWhiteCodesV0PerRow) {
  for (int h : {1, 2, 7, 8, 9, 40, 57, 1000}) {
    SCOPED_TRACE(h);
    const EncodedPage e = Encode(FilledBWPage(13, h, true));
    EXPECT_EQ(std::string(size_t(h), '1') + kEofb, e.BitText());
    EXPECT_EQ(uint64_t(h) + 24, e.bits);
    EXPECT_EQ(size_t(h + 31) / 8, e.bytes.size());
  }
}

TEST(G4Pages, AllBlackCodesTheRowOnceThenV0Twice) {
  struct Case {
    int width;
    std::string black;
  };
  const Case cases[] = {
      {5, "0011"},
      {200, "000011001001 000101"},
      {1728, "0000001100101 0000110111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const EncodedPage e = Encode(FilledBWPage(c.width, 4, false));
    EXPECT_EQ(kH + "00110101" + Bits(c.black) + "11" + "11" + "11" + kEofb, e.BitText());
  }
  // 4960 = 2560 + 2368 + 32: the 2560 code, then k mod 40 = 37, the extended code of 2368, and
  // the black terminating code of 32.
  const EncodedPage e = Encode(FilledBWPage(4960, 2, false));
  EXPECT_EQ(kH + "00110101" + "000000011111" + "000000011100" + "000001101010" + "11" + kEofb, e.BitText());
}

TEST(G4Pages, WidthsNotAMultipleOf8LeaveNoPadBitsBetweenRows) {
  BWPage p(13, 3);
  p.Fill(0, 0, 13, 1, false);  // row 0 black, row 1 black, row 2 white
  p.Fill(0, 1, 13, 2, false);
  const std::string row0 = kH + "00110101" + "00000100";  // black 13
  const EncodedPage e = Encode(p);
  // Row 2 (white) against a black row: b1 = 0, b2 = 13 is not before a1 = 13, and a1 - b1 = 13,
  // so horizontal mode codes white 13 and black 0.
  EXPECT_EQ(row0 + "11" + kH + "000011" + "0000110111" + kEofb, e.BitText());
  ASSERT_EQ((e.bits + 7) / 8, e.bytes.size());
  const unsigned spare = unsigned(e.bytes.size() * 8 - e.bits);
  EXPECT_EQ(0, e.bytes.back() & ((1u << spare) - 1)) << "the last byte is padded with 0";
}

}  // namespace
