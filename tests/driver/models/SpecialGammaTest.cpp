// The special gamma: the decision table per class, the levels-and-gamma map, and the classes that
// bind it as their gamma adjustment.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "ModelCatalogue.h"
#include "SpecialGamma.h"
#include "TestModel.h"

namespace {

using Table = std::array<uint8_t, 256>;

// An identity source: source[L[k]] is then L[k], so the composed table shows the map itself.
Table Ramp() {
  Table t;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}
// Differs from the ramp at every index, since i = 255 - i has no whole solution, so a map stored
// over the table instead of composed with it shows up.
Table Reversed() {
  Table t;
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
  return t;
}

// Works on a by-value copy that is edited in place and returned, so the caller's table stays as it
// was. Mode 2 requests carry 8 bits, other modes 1.
Table Adjusted(const char* className, uint8_t mode, uint8_t filter, Table table = Ramp()) {
  SpecialGammaRow row;
  EXPECT_TRUE(FindSpecialGammaRow(className, &row)) << className;
  tagScanParameter host = ScanParameterBuilder().mode(mode, mode == 2 ? 8 : 1).filter(filter);
  AdjustSpecialGamma(row, table.data(), &host);
  return table;
}

TEST(SpecialGammaTest, LosusGreyRedStretch) {
  // 1.0 / 31 / 105: k x 255 / 105 below 105, then + 31, limited to 255.
  Table t = Adjusted("CLosus", 2, 1);
  EXPECT_EQ(31, t[0]);
  // 1 x 255 / 105 + 31 = 33.43, with the fraction dropped.
  EXPECT_EQ(33, t[1]);
  EXPECT_EQ(152, t[50]);
  EXPECT_EQ(255, t[104]);
  for (int k = 105; k < 256; ++k) EXPECT_EQ(255, t[k]) << k;
}

TEST(SpecialGammaTest, MotanLineartGreenWithGamma) {
  // 1.1 / 15 / 83: (k x 255 / 83 + 15) raised to 1 / 1.1.
  Table t = Adjusted("CMotan", 0, 2);
  EXPECT_EQ(19, t[0]);
  EXPECT_EQ(23, t[1]);
  // The linear part is 40 x 255 / 83 + 15 = 137.9. Taken as 137 it gives 255 x (137 / 255) ^ (1 /
  // 1.1) = 144.96, which rounds to 145; carrying the fraction into the power would give 145.8, so
  // the expected value depends on where the fraction is dropped.
  EXPECT_EQ(145, t[40]);
  for (int k = 82; k < 256; ++k) EXPECT_EQ(255, t[k]) << k;
}

TEST(SpecialGammaTest, ComposesWithTheSourceTable) {
  // destination[k] = source[L[k]]: a reversed source gives 255 - L[k].
  Table ramp = Adjusted("CMotan", 0, 2);
  Table reversed = Adjusted("CMotan", 0, 2, Reversed());
  // The ramp source makes ramp[k] equal to L[k], so the two runs check the composition without
  // spelling L out.
  for (int k = 0; k < 256; ++k) EXPECT_EQ(255 - ramp[k], reversed[k]) << k;
  EXPECT_EQ(255 - 19, reversed[0]);
}

struct Unchanged {
  const char* className;
  uint8_t mode, filter;
};

// The cells marked 1.0 / 0 / 255 map k to k x 255 / 255 + 0 = k, so composing with them changes
// nothing.
TEST(SpecialGammaTest, CellsAndRequestsThatKeepTheTable) {
  const Unchanged cases[] = {
      {"CLosus", 0, 1}, {"CLosus", 1, 3},  {"CSivux", 0, 2}, {"CVumus", 1, 1},  // 1.0 / 0 / 255
      {"CKutin", 0, 1}, {"CVexur", 1, 1},  {"CBulir", 0, 1}, {"CSenax", 1, 1},  // empty cells
      {"Botuxi", 0, 1}, {"Kulos", 0, 1},   {"CGisen", 2, 0}, {"CGisen", 2, 4},  // filters 0 and 4
      {"CBonox", 0, 0}, {"CMotan", 3, 1},  {"CMotan", 4, 2}, {"CRexan", 6, 1},  // modes 3 and above
      {"CZilir", 8, 3}, {"CRexan", 11, 2}, {"CLosus", 2, 5},
  };
  for (const Unchanged& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " mode " + std::to_string(c.mode) + " filter " +
                 std::to_string(c.filter));
    // Compared with the reversed table because an identity map stored over a ramp would pass as
    // untouched.
    EXPECT_EQ(Reversed(), Adjusted(c.className, c.mode, c.filter, Reversed()));
  }
}

// Entry 0 and the first entry that reaches source entry 255, for every other non-empty cell.
struct CellCase {
  const char* className;
  uint8_t mode, filter;
  uint8_t entry0;
  // For CLosus, mode 2, filter 1: 92 x 255 / 105 + 31 = 254.4 gives 254, while 93 gives 256.9 and
  // is limited, so the index is 93.
  int first255;
};

// Entry 0, the saturation point and the rise between them pin the shape of each map without
// listing 256 entries. For a given class and filter, the cases name mode 0 or mode 1, not both.
TEST(SpecialGammaTest, EveryStretchingCell) {
  const CellCase cases[] = {
      {"CLosus", 2, 1, 31, 93},  {"CLosus", 2, 2, 21, 66},   {"CLosus", 2, 3, 15, 71},
      {"CZilir", 0, 1, 47, 208}, {"CZilir", 0, 2, 13, 121},  {"CZilir", 1, 3, 16, 120},
      {"CZilir", 2, 1, 31, 93},  {"CZilir", 2, 2, 21, 66},   {"CZilir", 2, 3, 15, 71},
      {"CMotan", 0, 1, 35, 177}, {"CMotan", 1, 2, 19, 79},   {"CMotan", 0, 3, 20, 76},
      {"CMotan", 2, 1, 35, 177}, {"CMotan", 2, 2, 22, 69},   {"CMotan", 2, 3, 20, 76},
      {"CKutin", 0, 2, 10, 97},  {"CKutin", 1, 3, 10, 97},   {"CKutin", 2, 1, 35, 169},
      {"CKutin", 2, 2, 42, 52},  {"CKutin", 2, 3, 20, 56},   {"CVexur", 2, 2, 42, 52},
      {"Kulos", 0, 3, 10, 97},   {"CBulir", 0, 2, 0, 120},   {"CBulir", 1, 3, 0, 120},
      {"CBulir", 2, 1, 35, 169}, {"CBulir", 2, 2, 42, 52},   {"CBulir", 2, 3, 20, 56},
      {"CSenax", 0, 2, 10, 104}, {"CSenax", 0, 3, 10, 99},   {"CSenax", 2, 1, 20, 191},
      {"CSenax", 2, 2, 20, 72},  {"CSenax", 2, 3, 20, 69},   {"CBonox", 0, 1, 35, 169},
      {"CBonox", 1, 2, 25, 56},  {"CBonox", 0, 3, 15, 66},   {"CBonox", 2, 1, 35, 169},
      {"CBonox", 2, 2, 25, 56},  {"CBonox", 2, 3, 15, 66},   {"CRexan", 0, 1, 40, 215},
      {"CRexan", 0, 2, 67, 166}, {"CRexan", 1, 3, 68, 165},  {"CRexan", 2, 1, 17, 104},
      {"CRexan", 2, 2, 18, 59},  {"CRexan", 2, 3, 30, 70},   {"CGisen", 0, 1, 10, 169},
      {"CGisen", 1, 2, 13, 57},  {"CGisen", 0, 3, 10, 72},   {"CGisen", 2, 1, 10, 169},
      {"CGisen", 2, 2, 13, 57},  {"CGisen", 2, 3, 10, 72},   {"Botuxi", 0, 2, 0, 74},
      {"Botuxi", 1, 3, 0, 84},   {"Botuxi", 2, 1, 5, 159},   {"Botuxi", 2, 2, 3, 49},
      {"Botuxi", 2, 3, 3, 52},   {"CVuxonnw", 2, 1, 31, 93}, {"CSivux", 2, 3, 15, 71},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(std::string(c.className) + " mode " + std::to_string(c.mode) + " filter " +
                 std::to_string(c.filter));
    Table t = Adjusted(c.className, c.mode, c.filter);
    EXPECT_EQ(c.entry0, t[0]);
    // Ends at 256 when no entry reaches 255; the comparison with first255 then fails and the next
    // loop is empty.
    int first = 0;
    while (first < 256 && t[first] != 255) ++first;
    EXPECT_EQ(c.first255, first);
    // ASSERT leaves the whole test at the first bad entry, which avoids a flood of messages but
    // also skips the remaining cases.
    for (int k = first; k < 256; ++k) ASSERT_EQ(255, t[k]) << k;
    for (int k = 1; k < 256; ++k) ASSERT_LE(t[k - 1], t[k]) << k;
  }
}

// Adjusted passes 1 bit for modes other than 2 while the hook gets 8 throughout, so equal tables
// also show that the bit count makes no difference here.
TEST(SpecialGammaTest, BoundClassesUseTheirRowsThroughTheHook) {
  const char* const bound[] = {"Botuxi", "Kulos", "CVexur", "CBulir", "CBonox", "CGisen", "CSivux"};
  for (const char* name : bound) {
    SCOPED_TRACE(name);
    std::unique_ptr<CScanner> model(FindModelFactory(name)());
    // The derived parameter says colour; the hook follows the host's record it is given.
    model->NewScanParameter = ScanParameterBuilder().mode(4, 24);
    for (uint8_t mode : {0, 1, 2, 4})
      for (uint8_t filter : {0, 1, 2, 3}) {
        // A fresh ramp per request, since the hook rewrites the table it is given and the maps
        // would otherwise stack up.
        Table t = Ramp();
        tagScanParameter host = ScanParameterBuilder().mode(mode, 8).filter(filter);
        model->AdjustSendingGammaTable(t.data(), 1, &host);
        EXPECT_EQ(Adjusted(name, mode, filter), t) << +mode << " " << +filter;
      }
  }
  // A class without special gamma leaves the table alone.
  std::unique_ptr<CScanner> plain(FindModelFactory("CBetixD2")());
  Table t = Ramp();
  // Mode 2 with filter 1 stretches the table for classes such as CLosus, so an unchanged ramp is
  // due to the class, not the request.
  tagScanParameter host = ScanParameterBuilder().mode(2, 8).filter(1);
  plain->AdjustSendingGammaTable(t.data(), 1, &host);
  EXPECT_EQ(Ramp(), t);
}

TEST(SpecialGammaTest, RowsOfClassesBoundLater) {
  SpecialGammaRow row;
  for (const char* name : {"CLosus", "CZilir", "CRexan", "CMotan", "CKutin", "CVuxonnw", "CSenax", "CVumus"})
    EXPECT_TRUE(FindSpecialGammaRow(name, &row)) << name;
  EXPECT_FALSE(FindSpecialGammaRow("CBetixD2", &row));
}

// The rising part runs from lo = 28 to 255 - hi = 227, which leaves 199 steps to cover 0 to 255.
TEST(SpecialGammaTest, MakeSpecialGammaWithInsetAndBlackPoint) {
  // Inset 10, black 20, white 235: D = 235, lo = 10 + 20 x 235 / 255 = 28, hi = 10 + 20 x 235 / 255 = 28.
  Table out{};
  Table ramp = Ramp();
  EXPECT_EQ(1, MakeSpecialGamma(ramp.data(), out.data(), 1.0, 0, 10, 235, 20));
  EXPECT_EQ(0, out[27]);
  EXPECT_EQ(0, out[28]);
  EXPECT_EQ(1, out[29]);     // 1 x 255 / 199
  EXPECT_EQ(253, out[226]);  // 198 x 255 / 199 = 253.7
  EXPECT_EQ(255, out[227]);
  // Points outside 0..255 stay inside the table.
  EXPECT_EQ(1, MakeSpecialGamma(ramp.data(), out.data(), 1.0, 0, 200, 400, -5));
}

}  // namespace
