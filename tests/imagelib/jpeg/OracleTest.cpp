// Streams written by libjpeg-turbo decode through jpgDecoder as libjpeg-turbo decodes them (fast
// integer transform, no fancy upsampling), whole and in strips.
#include <algorithm>
#include <string>
#include <vector>

#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "SyntheticPage.h"

namespace {

struct OracleCase {
  std::string name;
  int width, height, components, h, v;
  bool optimize = false;
  // The interval is counted in MCUs, the other field in MCU rows; a case sets at most one of them,
  // and both at 0 means no restart markers.
  int restartInterval = 0, restartRows = 0;
  int extra = 0;  // 1: APP0 with a thumbnail (200 dpi), 2: Exif II, 3: Exif MM (300 dpi over a 72-dpi APP0)
};

std::vector<OracleCase> OracleCases() {
  struct Sampling {
    const char* name;
    int components, h, v;
  };
  const Sampling samplings[] = {
      {"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"2x1", 3, 2, 1}, {"1x2", 3, 1, 2}, {"420", 3, 2, 2}};
  // The sizes end inside an MCU: 1001 leaves 1 pixel over a multiple of 8 and 9 over a multiple of
  // 16, so the last column and row of MCUs are cropped.
  const int sizes[][2] = {{1, 1}, {7, 9}, {17, 33}, {1001, 1001}};
  std::vector<OracleCase> cases;
  for (const Sampling& s : samplings) {
    for (const auto& size : sizes)
      cases.push_back({std::string(s.name) + "_" + std::to_string(size[0]) + "x" + std::to_string(size[1]),
                       size[0], size[1], s.components, s.h, s.v});
    cases.push_back({std::string(s.name) + "_optimised", 17, 33, s.components, s.h, s.v, true});
    cases.push_back({std::string(s.name) + "_optimised_large", 1001, 1001, s.components, s.h, s.v, true});
    cases.push_back({std::string(s.name) + "_restart_row", 1001, 1001, s.components, s.h, s.v, false, 0, 1});
    cases.push_back({std::string(s.name) + "_restart_3rows", 1001, 1001, s.components, s.h, s.v, true, 0, 3});
    // Five MCUs per interval on an image seven MCUs wide: intervals begin inside MCU rows.
    cases.push_back(
        {std::string(s.name) + "_restart_5of7", 7 * 8 * s.h, 101, s.components, s.h, s.v, false, 5});
  }
  // The marker cases use a small image, as what matters there is the resolution taken from the
  // headers.
  cases.push_back({"420_app0_thumbnail", 64, 48, 3, 2, 2, false, 0, 0, 1});
  cases.push_back({"420_exif_ii", 64, 48, 3, 2, 2, false, 0, 0, 2});
  cases.push_back({"gray_exif_mm", 64, 48, 1, 1, 1, true, 0, 0, 3});
  cases.push_back({"gray_a4", 2480, 3508, 1, 1, 1});
  cases.push_back({"420_a4", 2480, 3508, 3, 2, 2});
  cases.push_back({"444_a4_optimised", 2480, 3508, 3, 1, 1, true});
  cases.push_back({"1x2_a4", 2480, 3508, 3, 1, 2});
  cases.push_back({"2x1_a4_restart", 2480, 3508, 3, 2, 1, false, 0, 2});
  return cases;
}

std::vector<uint8_t> WriteCase(const OracleCase& c) {
  JpegWriteOptions o;
  o.components = c.components;
  o.hSampling = c.h;
  o.vSampling = c.v;
  o.optimize = c.optimize;
  o.restartInterval = c.restartInterval;
  o.restartRows = c.restartRows;
  if (c.extra == 1) {
    // The library's own APP0 is switched off, so the one with the thumbnail is the only source of
    // the resolution.
    o.jfifHeader = false;
    o.markers.push_back({JPEG_APP0, JfifWithThumbnail()});
  } else if (c.extra > 1) {
    // The APP0 says 72 dpi and the Exif data 300, so the reported value tells which of the two was
    // used.
    o.density = 72;
    o.markers.push_back({JPEG_APP0 + 1, ExifWithResolution(c.extra == 3, 300)});
  }
  const std::vector<uint8_t> page = MakeSyntheticPage(c.width, c.height, c.components, 7);
  return EncodeWithLibjpeg(page.data(), c.width, c.height, o);
}

// Largest difference between our raster and libjpeg-turbo's (packed rows of the same layout).
int MaxDifference(const Raster& ours, const JpegDecoded& theirs) {
  const size_t row = static_cast<size_t>(theirs.width) * theirs.components;
  int worst = 0;
  for (int y = 0; y < theirs.height; ++y)
    for (size_t i = 0; i < row; ++i) {
      // Our lines advance by bytesPerLine, which may exceed the pixel bytes, while the other
      // raster is packed. Indexing follows the other raster's size, so the caller has to check the
      // dimensions first.
      const int d = ours.bytes[y * static_cast<size_t>(ours.bytesPerLine) + i] - theirs.pixels[y * row + i];
      worst = std::max(worst, d < 0 ? -d : d);
    }
  return worst;
}

class OracleTest : public JpegSlotsTest, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(OracleTest, MatchesLibjpegWholeAndInStrips) {
  const OracleCase& c = GetParam();
  const std::vector<uint8_t> stream = WriteCase(c);
  ASSERT_FALSE(stream.empty());
  const JpegDecoded theirs = DecodeWithLibjpeg(stream);
  ASSERT_TRUE(theirs.ok);
  const Raster whole = DecodeRaster(stream);
  ASSERT_TRUE(whole.ok) << "status " << whole.status;
  ASSERT_EQ(c.width, whole.width);
  ASSERT_EQ(c.height, whole.height);
  EXPECT_EQ(c.components * 8, whole.bitsPerPixel);
  // A separate call, made for the resolution fields that the test reads from its outcome; its
  // image belongs to the test and is released below.
  StripOutcome first = CallDecoder(0, stream, 0, 0, 1);
  EXPECT_EQ(c.extra == 1 ? 200 : 300, first.xResolution);
  // With Exif the expected vertical value is the 72 of the APP0, while the horizontal one is the
  // 300 of the Exif data.
  EXPECT_EQ(c.extra == 1 ? 200 : c.extra > 1 ? 72 : 300, first.yResolution);
  FreeMemory(first.image);
  // Gray involves no colour conversion, so the samples must be identical; colour may differ by one
  // level in a channel.
  const int worst = MaxDifference(whole, theirs);
  if (c.components == 1)
    EXPECT_EQ(0, worst);
  else
    EXPECT_LE(worst, 1);
  // Strips are held to our own whole decode, byte for byte, without the one-level allowance. The
  // smallest height, 16 lines, is one MCU row of 4:2:0.
  for (int strip : {16, 64, 256}) {
    const Raster strips = DecodeRaster(stream, strip);
    ASSERT_TRUE(strips.ok) << "strip " << strip << " status " << strips.status;
    EXPECT_TRUE(strips.bytes == whole.bytes) << "strip " << strip;
  }
}

// The case name becomes part of the test name, for which GoogleTest accepts only letters, digits
// and underscores, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Streams, OracleTest, ::testing::ValuesIn(OracleCases()),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return info.param.name; });

}  // namespace
