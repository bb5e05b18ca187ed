// The patch-code creator: every pixel of sheets at 200, 300 and 100 x 400 dpi against the lengths
// they must have, the layouts' bytes, the label's font cells, and the creator's refusals and
// buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PatchTestUtil.h"
#include "PixtrelRecords.h"
#include "PixtrelTestUtil.h"

namespace {

// The lengths of a sheet in pixels: bars, pitch and group offset across (x) and down (y), the row
// of the turned bars and the label's height.
struct Lengths {
  int narrowX, wideX, pitchX, x0;
  int narrowY, wideY, pitchY, y0;
  int turnedRow, labelRows;
};
constexpr Lengths k200 = {13, 25, 38, 145, 13, 25, 38, 145, 345, 40};
constexpr Lengths k300 = {19, 38, 56, 214, 19, 38, 56, 214, 514, 60};
constexpr Lengths k100x400 = {6, 13, 19, 69, 25, 50, 75, 290, 690, 80};

int BarLength(uint32_t pattern, int i, int narrow, int wide) {
  return (pattern >> (3 - i)) & 1 ? wide : narrow;
}

// Whether position v lies in one of the four bars that start at `first` with `pitch`.
bool InBars(int v, uint32_t pattern, int first, int pitch, int narrow, int wide) {
  for (int i = 0; i < 4; ++i) {
    const int start = first + i * pitch;
    if (v >= start && v < start + BarLength(pattern, i, narrow, wide)) return true;
  }
  return false;
}

// Checks every pixel outside the label's box: black exactly on the bars of the top group and its
// mirror (byte runs from byte X0 x bits / 8, (width - 2 X0 + 7) x bits / 8 bytes long) and on the
// turned bars from row O to row height - O - 1 with their mirror about the vertical centre line.
// Returns the number of wrong pixels; the label's box must hold some black.
int WrongPixels(const PatchPage& p, uint32_t pattern, const Lengths& g) {
  const int bits = p.bits;
  const int startByte = g.x0 * bits / 8, runBytes = (p.width - 2 * g.x0 + 7) * bits / 8;
  const int runFirst = startByte * 8 / bits, runEnd = (startByte + runBytes) * 8 / bits;
  int wrong = 0, labelBlack = 0;
  for (int y = 0; y < p.height; ++y) {
    const bool barRow = InBars(y, pattern, g.y0, g.pitchY, g.narrowY, g.wideY) ||
                        InBars(p.height - 1 - y, pattern, g.y0, g.pitchY, g.narrowY, g.wideY);
    const bool turnedRow = y >= g.turnedRow && y < p.height - g.turnedRow;
    const bool labelRow = y >= g.pitchY && y < g.pitchY + g.labelRows;
    for (int x = 0; x < p.width; ++x) {
      if (labelRow && x >= g.x0) {
        labelBlack += p.Black(x, y);
        continue;
      }
      const bool turned = turnedRow && (InBars(x, pattern, g.x0, g.pitchX, g.narrowX, g.wideX) ||
                                        InBars(p.width - 1 - x, pattern, g.x0, g.pitchX, g.narrowX, g.wideX));
      const bool black = turned || (barRow && x >= runFirst && x < runEnd);
      wrong += p.Black(x, y) != black;
    }
  }
  EXPECT_GT(labelBlack, 0) << "the label";
  return wrong;
}

struct ExactCase {
  int32_t type;
  int bits, sequence, width, height, xRes, yRes;
  Lengths lengths;
  int bytesPerLine;
};

TEST(PatchCodeCreator, EverySheetPixelFromItsLengths) {
  const ExactCase cases[] = {
      {-1025, 8, 0, 1700, 2200, 200, 200, k200, 1700},      // bars 145-169, 183-207, 221-233, 259-271
      {-1025, 1, 0, 1700, 2200, 200, 200, k200, 213},       // byte runs of the 1-bit rows
      {-1030, 24, 1, 1200, 1500, 300, 300, k300, 3600},     // N 19, W 38, P 56, X0 = Y0 = 214, O 514
      {-1031, 32, 5, 400, 1600, 100, 400, k100x400, 1600},  // bars 25 and 50 rows, turned 6 and 13 columns
      {-1034, 32, 2, 720, 800, 200, 200, k200, 2880},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.bits) + " bits, " +
                 std::to_string(c.xRes) + " x " + std::to_string(c.yRes));
    uint8_t* out = nullptr;
    int32_t bytesPerLine = 0, status = 1;
    ASSERT_EQ(0, pcrPatchCodeCreator(c.type, &out, &bytesPerLine, c.bits, c.sequence, c.width, c.height,
                                     c.xRes, c.yRes, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(c.bytesPerLine, bytesPerLine);
    ASSERT_NE(nullptr, out);
    PatchPage p;
    p.width = c.width, p.height = c.height, p.bits = c.bits, p.sequence = c.sequence, p.stride = bytesPerLine;
    p.bytes.assign(out, out + static_cast<size_t>(bytesPerLine) * c.height);
    FreeMemory(out);
    EXPECT_EQ(0, WrongPixels(p, pcrPatternOfType(c.type), c.lengths));
    // The bottom group mirrors the top one row for row.
    const Lengths& g = c.lengths;
    for (int y = g.y0; y < g.y0 + 3 * g.pitchY + g.wideY; ++y)
      ASSERT_EQ(0, memcmp(p.Row(y), p.Row(c.height - 1 - y), static_cast<size_t>(bytesPerLine))) << y;
  }
}

// The bytes of each layout: white background, the fourth byte 0 for sequences 2, 4 and 5 (255 for
// 0), bars 0 in every byte, the label 0 in the three colour bytes only.
TEST(PatchCodeCreator, LayoutBytes) {
  const struct {
    int bits, sequence;
    uint8_t background[4], label[4];
  } cases[] = {
      {8, 0, {255}, {0}},
      {24, 1, {255, 255, 255}, {0, 0, 0}},
      {24, 3, {255, 255, 255}, {0, 0, 0}},
      {32, 0, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {32, 2, {255, 255, 255, 0}, {0, 0, 0, 0}},
      {32, 4, {255, 255, 255, 0}, {0, 0, 0, 0}},
      {32, 5, {0, 255, 255, 255}, {0, 0, 0, 0}},
      {32, 1, {255, 255, 255, 255}, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, sequence " + std::to_string(c.sequence));
    int32_t status = 1;
    const PatchPage p = DrawnSheet(-1025, c.bits, c.sequence, 720, 800, 200, 200, &status);
    ASSERT_EQ(0, status);
    const int n = c.bits / 8;
    EXPECT_EQ(0, memcmp(p.Row(0), c.background, static_cast<size_t>(n)));
    EXPECT_EQ(0, memcmp(p.Row(799) + 719 * n, c.background, static_cast<size_t>(n)));
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, memcmp(p.Row(145) + 145 * n, zero, static_cast<size_t>(n))) << "a top bar";
    EXPECT_EQ(0, memcmp(p.Row(400) + 145 * n, zero, static_cast<size_t>(n))) << "a turned bar";
    // Font cell (2, 2) of the word is set: rows 41-42, columns 148-149 at 200 dpi.
    EXPECT_EQ(0, memcmp(p.Row(41) + 148 * n, c.label, static_cast<size_t>(n))) << "the label";
  }
}

// At 100 dpi one font cell is one pixel, from row P_y = 19 and column X0 = 69: the label reads back
// cell by cell (rows 2 to 13 of the font; the others empty).
TEST(PatchCodeCreator, LabelCellsPatch10AndPatch9) {
  const std::vector<std::string> patch = {"3E000000180000", "11000000080000", "10800400080000",
                                          "10800400080000", "108E1F070E0000", "11110408890000",
                                          "1E110410090000", "10070410090000", "10090410090000",
                                          "10110410090000", "10130488890000", "380D8307198000"};
  const std::vector<std::string> one = {"08", "18", "08", "08", "08", "08",
                                        "08", "08", "08", "08", "08", "1C"};
  const std::vector<std::string> zero = {"18", "24", "42", "42", "42", "42",
                                         "42", "42", "42", "42", "24", "18"};
  const std::vector<std::string> nine = {"18", "24", "42", "42", "42", "42",
                                         "26", "1A", "02", "04", "08", "70"};
  const std::vector<std::string> blank(12, "00");
  const struct {
    int32_t type;
    const std::vector<std::string>&first, &second;
  } cases[] = {{-1034, one, zero}, {-1033, nine, blank}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    int32_t status = 1;
    const PatchPage p = DrawnSheet(c.type, 8, 0, 400, 400, 100, 100, &status);
    ASSERT_EQ(0, status);
    for (int row = 0; row < 20; ++row) {
      std::string expected(72, '.'), seen(72, '.');
      if (row >= 2 && row <= 13) {
        const std::string hex = patch[row - 2] + c.first[row - 2] + c.second[row - 2];
        for (int cell = 0; cell < 72; ++cell)
          if ((std::stoi(hex.substr(cell / 4, 1), nullptr, 16) >> (3 - cell % 4)) & 1) expected[cell] = '#';
      }
      for (int cell = 0; cell < 72; ++cell)
        if (p.Black(69 + cell, 19 + row)) seen[cell] = '#';
      EXPECT_EQ(expected, seen) << "font row " << row;
    }
  }
}

// A 1-bit sheet 1700 wide has 213 bytes a row; the four bits after the last pixel keep what a
// caller's buffer held there, and are zero in a block the creator allocates.
TEST(PatchCodeCreator, OneBitRowEnds) {
  ScopedAllocHooks hooks;
  int32_t status = 1;
  const PatchPage mine = DrawnSheet(-1026, 1, 0, 1700, 2200, 200, 200, &status, 0x05);
  EXPECT_EQ(0, status);
  uint8_t* out = nullptr;
  int32_t bytesPerLine = 0;
  ASSERT_EQ(0, pcrPatchCodeCreator(-1026, &out, &bytesPerLine, 1, 0, 1700, 2200, 200, 200, &status));
  ASSERT_EQ(213, bytesPerLine);
  for (int y = 0; y < 2200; ++y) {
    ASSERT_EQ(0x05, mine.Row(y)[212] & 0x0F) << y;
    ASSERT_EQ(0, out[y * 213 + 212] & 0x0F) << y;
    ASSERT_EQ(0xF0, out[y * 213 + 212] & 0xF0) << y;
  }
  EXPECT_EQ(0, memcmp(out, mine.bytes.data(), 212)) << "the same pixels either way";
  FreeMemory(out);
}

// The entry's refusals in their order, what each writes, and what happens to the buffer.
TEST(PatchCodeCreator, RefusalsAndBuffers) {
  const struct {
    const char* name;
    int32_t type;
    bool giveDst, giveBytesPerLine, callerBuffer;
    int bits, sequence, width, height, xRes;
    int32_t result, status, bytesPerLine;
  } cases[] = {
      {"no pDst", -1025, false, true, false, 8, 0, 720, 800, 200, -4003, -1013, 0},
      {"no plBytesPerLine", -1025, true, false, false, 8, 0, 720, 800, 200, -4003, -1013, 0},
      {"16 bits", -1025, true, true, false, 16, 0, 720, 800, 200, -4002, -1006, 0},
      {"type -1024", -1024, true, true, false, 8, 0, 720, 800, 200, -4003, -1007, 0},
      {"type -1035", -1035, true, true, false, 8, 0, 720, 800, 200, -4003, -1007, 0},
      {"width 0", -1025, true, true, false, 8, 0, 0, 800, 200, -4003, -1007, 0},
      {"height -1", -1025, true, true, false, 8, 0, 720, -1, 200, -4003, -1007, 0},
      {"sequence 6", -1025, true, true, false, 24, 6, 720, 800, 200, -4002, -1006, 0},
      {"sequence -1", -1025, true, true, false, 24, -1, 720, 800, 200, -4002, -1006, 0},
      {"RGB with sequence 2", -1025, true, true, false, 24, 2, 720, 800, 200, -4002, -1006, 0},
      {"RGB with sequence 4", -1025, true, true, false, 24, 4, 720, 800, 200, -4002, -1006, 0},
      {"RGB with sequence 5", -1025, true, true, false, 24, 5, 720, 800, 200, -4002, -1006, 0},
      {"resolution 30", -1025, true, true, false, 8, 0, 720, 800, 30, -4002, -1014, 720},
      {"resolution 30, caller's buffer", -1025, true, true, true, 8, 0, 720, 800, 30, -4002, -1014, 720},
      {"689 wide at 200 dpi", -1025, true, true, false, 8, 0, 689, 800, 200, 0, -1024, 689},
      {"689 wide, caller's buffer", -1025, true, true, true, 8, 0, 689, 800, 200, 0, -1024, 689},
      {"resolution 0 is 200", -1025, true, true, false, 8, 0, 720, 800, 0, 0, 0, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAllocHooks hooks;
    std::vector<uint8_t> caller(static_cast<size_t>(c.width > 0 ? c.width : 1) * 4 * 800, 0x77);
    uint8_t* out = c.callerBuffer ? caller.data() : nullptr;
    int32_t bytesPerLine = -5, status = 1;
    EXPECT_EQ(c.result, pcrPatchCodeCreator(c.type, c.giveDst ? &out : nullptr,
                                            c.giveBytesPerLine ? &bytesPerLine : nullptr, c.bits, c.sequence,
                                            c.width, c.height, c.xRes, c.xRes, &status));
    EXPECT_EQ(c.status, status);
    if (c.giveBytesPerLine) {
      EXPECT_EQ(c.bytesPerLine, bytesPerLine);
    }
    if (c.callerBuffer) {
      EXPECT_EQ(caller.data(), out) << "a caller's buffer stays";
      if (c.status == -1024) {
        EXPECT_EQ(std::vector<uint8_t>(caller.size(), 0x77), caller) << "nothing drawn";
      }
    } else if (c.status != 0) {
      EXPECT_EQ(nullptr, out) << "the creator's block is released";
    }
    if (out && out != caller.data()) FreeMemory(out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  }
  int32_t bytesPerLine = -5;
  uint8_t* out = nullptr;
  EXPECT_EQ(-4003, pcrPatchCodeCreator(-1025, &out, &bytesPerLine, 8, 0, 720, 800, 200, 200, nullptr));
  EXPECT_EQ(-5, bytesPerLine) << "nothing written without pStatus";
  EXPECT_EQ(nullptr, out);
}

TEST(PatchCodeCreator, OutOfMemory) {
  TempDir dir;
  ScopedDebug debug(0x80000001u, dir.path());
  const struct {
    int width, height, failOnly;
    const char* logged;
  } cases[] = {
      {720, 800, 1, "AllocatedSize=576000\n"},
      {100000, 100000, 0, "AllocatedSize=10000000000\n"},  // beyond 32-bit sizes
  };
  for (const auto& c : cases) {
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = c.failOnly;
    uint8_t* out = nullptr;
    int32_t bytesPerLine = -5, status = 1;
    EXPECT_EQ(-4001,
              pcrPatchCodeCreator(-1025, &out, &bytesPerLine, 8, 0, c.width, c.height, 200, 200, &status));
    EXPECT_EQ(-1012, status);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1,
              CountInFile(dir.file("DebugLog.Log"), std::string("Error!! - Memory allocated. ") + c.logged));
  }
}

// The engine called directly: a missing buffer, rows too short for the sheet, an unsupported layout
// and a pattern that names no type.
TEST(PatchCodeCreator, EngineRefusals) {
  std::vector<uint8_t> sheet(720 * 800, 0x11);
  EXPECT_EQ(-2, PXPCRPatchCodeCreator(12, nullptr, 8, 1, 0, 720, 800, 720, 200, 200));
  EXPECT_EQ(-2, PXPCRPatchCodeCreator(12, sheet.data(), 8, 1, 0, 720, 800, 719, 200, 200));
  EXPECT_EQ(-4, PXPCRPatchCodeCreator(12, sheet.data(), 8, 1, 0, 720, 800, 720, 49, 200));
  EXPECT_EQ(-4, PXPCRPatchCodeCreator(12, sheet.data(), 1, 3, 0, 720, 800, 720, 200, 200));
  EXPECT_EQ(-4, PXPCRPatchCodeCreator(12, sheet.data(), 8, 3, 5, 240, 800, 720, 200, 200));
  EXPECT_EQ(std::vector<uint8_t>(720 * 800, 0x11), sheet) << "nothing painted so far";
  for (uint32_t invalid : {0u, 4u, 8u, 15u}) {
    EXPECT_EQ(-4, PXPCRPatchCodeCreator(invalid, sheet.data(), 8, 1, 0, 720, 800, 720, 200, 200));
    EXPECT_EQ(std::vector<uint8_t>(720 * 800, 255), sheet) << "painted white";
  }
}

}  // namespace
