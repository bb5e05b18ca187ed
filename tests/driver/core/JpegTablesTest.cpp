// The driver's built-in JPEG tables against libjpeg-turbo's standard tables: its quantisation
// tables at quality 50 (a scale of 100 %, so the ITU-T T.81 Annex K tables unchanged, in natural
// order) and its four standard Huffman tables.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <vector>

#include "IOThread.h"
#include "zelkapi_GeneralOperation.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LibjpegDefaults {
 public:
  LibjpegDefaults() {
    info_.err = jpeg_std_error(&error_);
    jpeg_create_compress(&info_);
    info_.in_color_space = JCS_YCbCr;
    info_.input_components = 3;
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, 50, TRUE);
  }
  ~LibjpegDefaults() { jpeg_destroy_compress(&info_); }
  jpeg_compress_struct info_;

 private:
  jpeg_error_mgr error_;
};

Bytes Counts(const JHUFF_TBL* table) { return Bytes(table->bits + 1, table->bits + 17); }

Bytes Values(const JHUFF_TBL* table) {
  size_t sum = 0;
  for (int i = 1; i <= 16; ++i) sum += table->bits[i];
  return Bytes(table->huffval, table->huffval + sum);
}

TEST(JpegTablesTest, BuiltInTablesAreLibjpegTurbosStandardTables) {
  LibjpegDefaults jpeg;
  const JQUANT_TBL* const* quant = jpeg.info_.quant_tbl_ptrs;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(quant[0]->quantval[i], bDQT_Y[i]) << i;
    EXPECT_EQ(quant[1]->quantval[i], bDQT_C[i]) << i;
  }
  const struct {
    const char* name;
    const JHUFF_TBL* theirs;
    const uint8_t* counts;
    const uint8_t* values;
    uint16_t valueTag;
  } tables[] = {
      {"luminance DC", jpeg.info_.dc_huff_tbl_ptrs[0], bDHT_Y_DC_L, bDHT_Y_DC_V, 0x4006},
      {"luminance AC", jpeg.info_.ac_huff_tbl_ptrs[0], bDHT_Y_AC_L, bDHT_Y_AC_V, 0x4004},
      {"chrominance DC", jpeg.info_.dc_huff_tbl_ptrs[1], bDHT_C_DC_L, bDHT_C_DC_V, 0x400A},
      {"chrominance AC", jpeg.info_.ac_huff_tbl_ptrs[1], bDHT_C_AC_L, bDHT_C_AC_V, 0x4008},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(nullptr, t.theirs);
    EXPECT_EQ(Counts(t.theirs), Bytes(t.counts, t.counts + 16));
    const Bytes values = Values(t.theirs);
    EXPECT_EQ(values, Bytes(t.values, t.values + values.size()));
    EXPECT_EQ(Bytes(256 - values.size(), 0), Bytes(t.values + values.size(), t.values + 256));
    JpegTableSlot slot;
    ASSERT_TRUE(FindJpegTable(t.valueTag, &slot));
    EXPECT_EQ(t.values, slot.table);
    EXPECT_EQ(values.size(), JpegTableLength(slot));
  }
}

}  // namespace
