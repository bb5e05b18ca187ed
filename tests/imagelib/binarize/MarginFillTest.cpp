// MarginFill on small numbered images of 1, 8 and 24 bits: copies and in-place runs, each margin
// by depth with row padding, partial bytes of 1-bit rows, margins beyond the page, and the record.
#include "GrayTestUtil.h"
#include "MarginFill.h"
#include "NumberedImages.h"

namespace {

struct Margins {
  uint16_t left, top, right, bottom;
};

NIDATA MarginNi(uint8_t bits, int32_t pixel, int32_t line, int32_t bytesPerLine, Margins m) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.BitsPerPixel = bits;
  ni.InImage.Pixel = pixel;
  ni.InImage.Line = line;
  ni.InImage.BytesPerLine = bytesPerLine;
  ni.EdgeCleanupLeft = m.left;
  ni.EdgeCleanupTop = m.top;
  ni.EdgeCleanupRight = m.right;
  ni.EdgeCleanupBottom = m.bottom;
  ni.OutImage.BW.BackgroundColor = 0xFF;
  ni.OutImage.Gray.BackgroundColor = 0xC8;
  ni.OutImage.Color.BackgroundR = 0x11;
  ni.OutImage.Color.BackgroundG = 0x22;
  ni.OutImage.Color.BackgroundB = 0x33;
  return ni;
}

// The image expected after the fill, painted byte by byte (and bit by bit for 1-bit rows) from
// the margins' definition.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& src, const NIDATA& ni) {
  std::vector<uint8_t> e = src;
  const int32_t bpl = ni.InImage.BytesPerLine, lines = ni.InImage.Line, bits = ni.InImage.BitsPerPixel;
  const int32_t top = std::min<int32_t>(ni.EdgeCleanupTop, lines);
  const int32_t bottom = std::min<int32_t>(ni.EdgeCleanupBottom, lines - top);
  const uint8_t rgb[3] = {ni.OutImage.Color.BackgroundR, ni.OutImage.Color.BackgroundG,
                          ni.OutImage.Color.BackgroundB};
  const uint8_t c = bits == 1 ? ni.OutImage.BW.BackgroundColor : ni.OutImage.Gray.BackgroundColor;
  for (int32_t y = 0; y < lines; ++y) {
    uint8_t* row = &e[size_t(y) * bpl];
    const bool band = y < top || y >= lines - bottom;
    if (bits == 1) {
      for (int32_t bit = 0; bit < 8 * bpl; ++bit) {
        const int32_t fromEnd = 8 * bpl - 1 - bit;
        const bool inLeft = bit < ni.EdgeCleanupLeft, inRight = fromEnd < ni.EdgeCleanupRight;
        if (!band && !inLeft && !inRight) continue;
        const bool wholeByte = band || (inLeft && bit / 8 < ni.EdgeCleanupLeft / 8) ||
                               (inRight && fromEnd / 8 < ni.EdgeCleanupRight / 8);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        const bool set = wholeByte ? (c & mask) != 0 : c == 0xFF;
        row[bit / 8] = set ? uint8_t(row[bit / 8] | mask) : uint8_t(row[bit / 8] & ~mask);
      }
      continue;
    }
    const int32_t bpp = bits / 8;
    for (int32_t k = 0; k < bpl; ++k) {
      const int32_t fromEnd = bpl - 1 - k;
      const int32_t rightStart = bpl - std::min(bpl, bpp * ni.EdgeCleanupRight);
      if (band)
        row[k] = bits == 8 ? c : rgb[k % 3];
      else if (k < bpp * ni.EdgeCleanupLeft)
        row[k] = bits == 8 ? c : rgb[k % 3];
      else if (fromEnd < bpp * ni.EdgeCleanupRight)
        row[k] = bits == 8 ? c : rgb[(k - rightStart) % 3];
    }
  }
  return e;
}

struct FillCase {
  const char* name;
  uint8_t bits;
  int32_t pixel, line, bytesPerLine;
  Margins margins;
  uint8_t bwFill;
};

TEST(MarginFill, MarginsByDepth) {
  const FillCase cases[] = {
      {"no margins, 8 bits", 8, 9, 5, 9, {0, 0, 0, 0}, 0xFF},
      {"no margins, 1 bit", 1, 20, 5, 3, {0, 0, 0, 0}, 0xFF},
      {"1 bit, left 3, white", 1, 20, 6, 3, {3, 0, 0, 0}, 0xFF},
      {"1 bit, right 10, black", 1, 20, 6, 3, {0, 0, 10, 0}, 0x00},
      {"1 bit, fill 0x0F", 1, 40, 7, 5, {11, 1, 13, 2}, 0x0F},
      {"1 bit, padded row, all margins", 1, 21, 8, 4, {9, 2, 5, 1}, 0xFF},
      {"8 bits, padded rows", 8, 9, 7, 12, {2, 1, 3, 2}, 0xFF},
      {"24 bits, one padding byte", 24, 7, 6, 22, {2, 1, 3, 1}, 0xFF},
      {"24 bits, left only", 24, 7, 4, 21, {4, 0, 0, 0}, 0xFF},
      {"top and bottom fill the page", 8, 6, 5, 6, {1, 2, 1, 3}, 0xFF},
      // Beyond the page: cut at its edges, never outside the buffer (ASan).
      {"8 bits, margins beyond the row", 8, 6, 4, 6, {9, 0, 20, 0}, 0xFF},
      {"24 bits, margins beyond the row", 24, 5, 4, 15, {7, 1, 30, 1}, 0xFF},
      {"1 bit, margins beyond the row", 1, 16, 4, 2, {30, 0, 40, 0}, 0xFF},
      {"bands beyond the page", 8, 6, 5, 6, {0, 4, 0, 9}, 0xFF},
      {"bands of 65535 lines", 24, 4, 3, 12, {0, 65535, 0, 65535}, 0xFF},
  };
  for (const FillCase& c : cases)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", in place" : ", copied"));
      NIDATA ni = MarginNi(c.bits, c.pixel, c.line, c.bytesPerLine, c.margins);
      ni.OutImage.BW.BackgroundColor = c.bwFill;
      const NIDATA before = ni;
      // Numbered bytes (padding included), so that a copied byte shows where it came from.
      const std::vector<uint8_t> src = NumberedGray(c.bytesPerLine, c.line);
      std::vector<uint8_t> work = src;
      std::vector<uint8_t> dst(src.size(), 0xA5);
      uint8_t* out = inPlace ? work.data() : dst.data();
      int32_t status = 0x7777;
      ASSERT_EQ(0, MarginFill(inPlace ? work.data() : src.data(), out, &ni, &status));
      EXPECT_EQ(0x7777, status);
      EXPECT_EQ(Expected(src, ni), inPlace ? work : dst);
      if (!inPlace) {
        EXPECT_EQ(NumberedGray(c.bytesPerLine, c.line), src);
      }
      EXPECT_EQ(c.pixel, int32_t{ni.OutImage.ImageWidth});
      EXPECT_EQ(c.line, int32_t{ni.OutImage.ImageHeight});
      if (c.bits == 1) {
        EXPECT_EQ(c.bytesPerLine, int32_t{ni.OutImage.BW.BytesPerLine});
      }
      ExpectOnlyChanged(before, ni,
                        {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight),
                         GRAY_FIELD_BYTES(OutImage.BW.BytesPerLine)});
    }
}

// Spot checks of the definition itself, on the cases named for the fill.
TEST(MarginFill, PartialBytesOfOneBitRows) {
  // Left 3 with white: bits 7-5 of byte 0 set, the rest of the byte kept.
  std::vector<uint8_t> img(3 * 2, 0x00);
  NIDATA ni = MarginNi(1, 20, 2, 3, {3, 0, 0, 0});
  ASSERT_EQ(0, MarginFill(img.data(), img.data(), &ni, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0xE0, 0, 0, 0xE0, 0, 0}), img);
  // Right 10 with black: the last byte 0x00, the two lowest bits of the one before cleared.
  img.assign(6, 0xFF);
  ni = MarginNi(1, 20, 2, 3, {0, 0, 10, 0});
  ni.OutImage.BW.BackgroundColor = 0x00;
  ASSERT_EQ(0, MarginFill(img.data(), img.data(), &ni, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFC, 0x00, 0xFF, 0xFC, 0x00}), img);
  // Fill 0x0F: whole bytes 0x0F, partial bits cleared.
  img.assign(6, 0xFF);
  ni = MarginNi(1, 24, 2, 3, {12, 0, 0, 0});
  ni.OutImage.BW.BackgroundColor = 0x0F;
  ASSERT_EQ(0, MarginFill(img.data(), img.data(), &ni, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x0F, 0x0F, 0xFF, 0x0F, 0x0F, 0xFF}), img);
}

TEST(MarginFill, ColourPatternFromTheMarginsStart) {
  // 24 bits, BytesPerLine = 3 x Pixel + 1: the right margin's pattern starts 3 x R bytes before
  // the row's end, padding byte included.
  std::vector<uint8_t> img(13, 0);
  NIDATA ni = MarginNi(24, 4, 1, 13, {1, 0, 1, 0});
  ASSERT_EQ(0, MarginFill(img.data(), img.data(), &ni, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33}), img);
}

TEST(MarginFill, NullOutput) {
  NIDATA ni = MarginNi(8, 4, 4, 4, {1, 1, 1, 1});
  const NIDATA before = ni;
  const std::vector<uint8_t> src(16, 7);
  int32_t status = 0x7777;
  EXPECT_EQ(ERR_LOWMEMORY, MarginFill(src.data(), nullptr, &ni, &status));
  EXPECT_EQ(SS_NULLPOINTER, status);
  EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
}

}  // namespace
