// The driver's built-in JPEG tables against libjpeg-turbo's standard tables: its quantisation
// tables at quality 50 (a scale of 100 %, so the ITU-T T.81 Annex K tables unchanged, in natural
// order) and its four standard Huffman tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "IOThread.h"
#include "JpegOracle.h"
#include "zelkapi_GeneralOperation.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(JpegTablesTest, BuiltInTablesAreLibjpegTurbosStandardTables) {
  const LibjpegStandardTables jpeg;
  EXPECT_EQ(jpeg.quant[0], Bytes(bDQT_Y, bDQT_Y + 64));
  EXPECT_EQ(jpeg.quant[1], Bytes(bDQT_C, bDQT_C + 64));
  const struct {
    const char* name;
    const Bytes& theirCounts;
    const Bytes& theirValues;
    const uint8_t* counts;
    const uint8_t* values;
    uint16_t valueTag;
  } tables[] = {
      {"luminance DC", jpeg.dcCounts[0], jpeg.dcValues[0], bDHT_Y_DC_L, bDHT_Y_DC_V, 0x4006},
      {"luminance AC", jpeg.acCounts[0], jpeg.acValues[0], bDHT_Y_AC_L, bDHT_Y_AC_V, 0x4004},
      {"chrominance DC", jpeg.dcCounts[1], jpeg.dcValues[1], bDHT_C_DC_L, bDHT_C_DC_V, 0x400A},
      {"chrominance AC", jpeg.acCounts[1], jpeg.acValues[1], bDHT_C_AC_L, bDHT_C_AC_V, 0x4008},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.theirCounts, Bytes(t.counts, t.counts + 16));
    const Bytes& values = t.theirValues;
    EXPECT_EQ(values, Bytes(t.values, t.values + values.size()));
    EXPECT_EQ(Bytes(256 - values.size(), 0), Bytes(t.values + values.size(), t.values + 256));
    JpegTableSlot slot;
    ASSERT_TRUE(FindJpegTable(t.valueTag, &slot));
    EXPECT_EQ(t.values, slot.table);
    EXPECT_EQ(values.size(), JpegTableLength(slot));
  }
}

}  // namespace
