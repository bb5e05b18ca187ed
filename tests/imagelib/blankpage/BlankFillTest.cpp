// The histogram method's second stage: the binarisation by the background and its gate, the
// simple-structure test, the row and column fills that paint the backing white, and the margin
// choice; on reduced copies made by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlankTestUtil.h"

namespace {

class BlankFill : public BlankTest {
 protected:
  // A light page (200) on a dark backing (30) inside the 60 x 50 copy, its two peaks found.
  void LightPageOnDarkBacking(HandState& h) {
    h.Fill(12, 10, 48, 40, 200);
    h.st.NumOfPeak = 2, h.st.FirstPeakLevel = 30, h.st.SecondPeakLevel = 200, h.st.ValleyLevel = 115;
    h.st.PaperLevel = 200, h.st.BackLevel = 30, h.st.BinariseByBack = true, h.st.nMaxHistIndex = 77;
  }
  int32_t Fill(HandState& h, uint8_t background, uint32_t debugWord = 9) {
    ni = BlankNi(2, h.st.new_width3, h.st.new_height3, 50);
    ni.InImage.Background = background;
    ClearFolder();
    ScopedDebug debug(debugWord, dir.path());
    return bpFillBackground({nullptr, 0, h.st.new_width3, h.st.new_height3, 50, kBPModeGray, 10, &ni}, &h.st);
  }
  bool Dumped(const char* name) { return access(dir.file(name).c_str(), F_OK) == 0; }
  NIDATA ni;
};

TEST_F(BlankFill, LightPageOnDarkBackingGetsItsMarginsPaintedWhite) {
  HandState h(60, 50, 30);
  LightPageOnDarkBacking(h);
  EXPECT_EQ(kBPContinue, Fill(h, 0, 0x40000009u));
  // The backing binarises to 0 and grows by 2 pixels into the page (one erosion, three
  // dilations); the fills paint all of it.
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const bool innerPage = x >= 14 && x < 46 && y >= 12 && y < 38;
      ASSERT_EQ(innerPage ? 200 : 255, h.S(x, y)) << x << "," << y;
    }
  EXPECT_EQ(200, h.st.nMaxHistIndex) << "the paper level";
  EXPECT_EQ(6, h.st.Margin);
  const TiffImage bw = ReadTiffWithLibtiff(dir.file("blank_BW_by_back.tif"));
  ASSERT_TRUE(bw.ok);
  EXPECT_EQ(0, bw.rows[5][5]);
  EXPECT_EQ(255, bw.rows[25][30]) << "the page binarises white on black";
  EXPECT_TRUE(Dumped("blank_fill.tif") && Dumped("blank_fill2.tif"));
}

TEST_F(BlankFill, BinarisationGate) {
  struct Case {
    const char* name;
    int32_t paper, back;
    uint8_t background;
    bool framed;
    bool binarised;
  };
  const Case cases[] = {
      {"dark backing, dark background code", 200, 30, 0, false, true},
      {"BackLevel 200, Background 50", 30, 200, 50, false, false},
      {"BackLevel 30, Background 200", 200, 30, 200, false, false},
      {"framed", 200, 30, 0, true, false},
      {"light backing, light background code", 30, 200, 128, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(60, 50, 30);
    LightPageOnDarkBacking(h);
    h.st.PaperLevel = c.paper, h.st.BackLevel = c.back, h.st.Framed = c.framed;
    const std::vector<uint8_t> before = h.Copy();
    EXPECT_EQ(kBPContinue, Fill(h, c.background, 0x40000009u));
    EXPECT_EQ(c.binarised ? c.paper : 77, h.st.nMaxHistIndex);
    EXPECT_EQ(c.binarised, Dumped("blank_BW_by_back.tif"));
    EXPECT_EQ(c.binarised, before != h.Copy()) << "painted";
    unlink(dir.file("blank_BW_by_back.tif").c_str());
  }
}

TEST_F(BlankFill, SimpleStructure) {
  struct Case {
    const char* name;
    std::vector<int32_t> rowRuns, columnRuns;  // run lengths along row H / 2 and column W / 2
    bool simple;
  };
  const Case cases[] = {
      {"2 changes each way", {10, 20, 10}, {5, 10, 5}, true},
      {"3 changes along the row", {10, 10, 10, 10}, {5, 10, 5}, false},
      {"3 changes along the column", {10, 20, 10}, {5, 3, 2, 10}, false},
      {"no change", {40}, {20}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b(40 * 20, 0);
    int32_t x = 0, y = 0;
    uint8_t v = 0;
    for (int32_t n : c.rowRuns) {
      for (int32_t i = 0; i < n; ++i) b[10 * 40 + x++] = v;
      v = static_cast<uint8_t>(255 - v);
    }
    v = b[20];  // the column starts with the value at the top of column 20
    for (int32_t n : c.columnRuns) {
      for (int32_t i = 0; i < n; ++i, ++y)
        if (y != 10) b[y * 40 + 20] = v;
      v = static_cast<uint8_t>(255 - v);
    }
    EXPECT_EQ(c.simple, bpSimpleStructure(b.data(), 40, 20));
  }
}

TEST_F(BlankFill, PageWhoseMiddleRowChangesClassThreeTimesIsNotFilled) {
  HandState h(60, 50, 30);
  LightPageOnDarkBacking(h);
  h.Fill(30, 20, 34, 30, 30);   // a dark mark in the page: row 25 changes 4 times
  h.Fill(46, 10, 60, 40, 200);  // the page reaches the right border: 3 changes
  const std::vector<uint8_t> before = h.Copy();
  EXPECT_EQ(kBPContinue, Fill(h, 0, 0x40000009u));
  EXPECT_EQ(200, h.st.nMaxHistIndex) << "binarised";
  EXPECT_TRUE(Dumped("blank_BW_by_back.tif"));
  EXPECT_FALSE(Dumped("blank_fill.tif") || Dumped("blank_fill2.tif"));
  EXPECT_TRUE(before == h.Copy()) << "nothing painted, not even the borders";
}

// Row 2 of a 12 x 5 copy (100) after the row fill, P for a painted pixel.
std::string FilledRow(const std::vector<uint8_t>& row2, bool rows1To3) {
  std::vector<uint8_t> b(12 * 5, 255), s(12 * 5, 100);
  for (int32_t y = rows1To3 ? 1 : 2; y <= (rows1To3 ? 3 : 2); ++y)
    for (int32_t x = 0; x < 12; ++x) b[y * 12 + x] = row2[x];
  bpFillRows(s.data(), b.data(), 12, 5);
  std::string out;
  for (int32_t x = 0; x < 12; ++x) out += s[2 * 12 + x] == 255 ? 'P' : '.';
  return out;
}

TEST_F(BlankFill, RowScans) {
  const uint8_t O = 0, X = 255;
  // Column 2 at 255: the left scan stops at once without painting.
  EXPECT_EQ("PP........PP", FilledRow({O, O, X, X, X, X, X, X, X, X, X, X}, true));
  // A background run up to a clean edge: painted up to and including its last pixel.
  EXPECT_EQ("PPPP......PP", FilledRow({O, O, O, O, X, X, X, X, X, X, X, X}, true));
  // The same run without background above and below: not a clean edge, nothing stops the scan.
  EXPECT_EQ("PPP.......PP", FilledRow({O, O, O, O, X, X, X, X, X, X, X, X}, false));
  // The right scan mirrors it.
  EXPECT_EQ("PP......PPPP", FilledRow({X, X, X, X, X, X, X, X, O, O, O, O}, true));
  EXPECT_EQ("PP........PP", FilledRow({X, X, X, X, X, X, X, X, X, X, O, O}, true));
  // Background all along: both scans paint the whole row.
  EXPECT_EQ("PPPPPPPPPPPP", FilledRow(std::vector<uint8_t>(12, O), true));
}

TEST_F(BlankFill, ColumnScansMirrorTheRowScans) {
  // The 5 x 12 transpose of the row cases: column 2 from the top.
  std::vector<uint8_t> b(5 * 12, 255), s(5 * 12, 100);
  for (int32_t x = 1; x <= 3; ++x)
    for (int32_t y = 0; y < 4; ++y) b[y * 5 + x] = 0;
  bpFillColumns(s.data(), b.data(), 5, 12);
  std::string column;
  for (int32_t y = 0; y < 12; ++y) column += s[y * 5 + 2] == 255 ? 'P' : '.';
  EXPECT_EQ("PPPP......PP", column);
}

TEST_F(BlankFill, MarginOfAUniformFrame) {
  struct Case {
    const char* name;
    int32_t top, bottom, right, left;
    int32_t peaks, height;
    int32_t margin;
  };
  // FirstPeakLevel 170.
  const Case cases[] = {
      {"all four 30 off and alike", 200, 200, 200, 200, 1, 40, 11},
      {"three far and alike", 200, 205, 209, 170, 1, 40, 11},
      {"10 off is not far", 180, 180, 180, 180, 1, 40, 6},
      {"two pairs apart", 200, 200, 230, 230, 1, 40, 6},
      {"after the classification", 200, 200, 200, 200, 2, 40, 6},
      {"lower than 9 rows", 200, 200, 200, 200, 1, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandState h(60, c.height, 170);
    const int32_t H = c.height;
    h.Fill(35, 0, 40, 5, static_cast<uint8_t>(c.top));
    h.Fill(35, H - 5, 40, H, static_cast<uint8_t>(c.bottom));
    h.Fill(55, H / 2, 60, H / 2 + 5 > H ? H : H / 2 + 5, static_cast<uint8_t>(c.right));
    h.Fill(0, H / 2, 5, H / 2 + 5 > H ? H : H / 2 + 5, static_cast<uint8_t>(c.left));
    h.st.NumOfPeak = c.peaks, h.st.FirstPeakLevel = 170;
    EXPECT_EQ(c.margin, bpChooseMargin(h.st));
  }
}

}  // namespace
