// The parameter record's overlay of named parts and flat fields, and the translation of engine
// codes into result and status.
#include <gtest/gtest.h>

#include <cstring>

#include "PixtrelRecords.h"

namespace {

// The flat fields inside OutImage and Jpeg share their bytes with the parts' spans: writing one
// by name must land at its fixed offset and nowhere else.
TEST(NIDATARecord, FlatFieldsOverlayTheNamedParts) {
  struct Case {
    const char* name;
    size_t offset;
    void (*write)(NIDATA*);
  };
  const Case cases[] = {
      {"CarrierSheetFlags", 153, [](NIDATA* n) { n->CarrierSheetFlags = 0x5A; }},
      {"CropFlags", 155, [](NIDATA* n) { n->CropFlags = 0x5A; }},
      {"MultiCropMode", 156, [](NIDATA* n) { n->MultiCropMode = 0x5A; }},
      {"BackgroundFlags", 173, [](NIDATA* n) { n->BackgroundFlags = 0x5A; }},
      {"AOMode", 196, [](NIDATA* n) { n->AOMode = 0x5A; }},
      {"OutImage.BlankTH", 170, [](NIDATA* n) { n->OutImage.BlankTH = 0x5A; }},
      {"Jpeg.ImageId", 172, [](NIDATA* n) { n->Jpeg.ImageId = 0x5A; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    c.write(&ni);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ni);
    for (size_t i = 0; i < sizeof ni; ++i) EXPECT_EQ(i == c.offset ? 0x5A : 0, bytes[i]) << "byte " << i;
  }
}

TEST(NIDATARecord, MultiByteFieldsAreLittleEndianAtTheirOffsets) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.ImageWidth = 0x11223344;
  ni.Jpeg.PosY = 0xA1B2;
  ni.ExtraCropBottom = -2;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&ni);
  EXPECT_EQ(0x44, b[157]);
  EXPECT_EQ(0x11, b[160]);
  EXPECT_EQ(0xB2, b[205]);
  EXPECT_EQ(0xA1, b[206]);
  EXPECT_EQ(0xFE, b[191]);
  EXPECT_EQ(0xFF, b[192]);
}

TEST(EngineCodes, TranslateToResultAndStatus) {
  struct Case {
    int32_t code, result, status;
  };
  const Case cases[] = {
      {0, 0, 0},          {1, 0, 0},
      {7, 0, 0},          {2, 0, 0},
      {-2, -4003, -1007}, {-3, -4001, -1012},
      {-4, -4002, -1007}, {-6, -4005, -1015},
      {-301, 0, -1007},   {-302, -4005, -1007},
      {-9, -4000, -1007}, {-1, -4000, -1007},
      {-5, -4000, -1007}, {-300, -4000, -1007},
  };
  for (const Case& c : cases) {
    PXEngineOutcome o = PXTranslateEngineCode(c.code);
    EXPECT_EQ(c.result, o.result) << "code " << c.code;
    EXPECT_EQ(c.status, o.status) << "code " << c.code;
  }
}

}  // namespace
