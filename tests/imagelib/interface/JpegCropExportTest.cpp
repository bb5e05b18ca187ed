// JpegCrop and JpegCropCont through the record: the null and reset forms, a page given in one call,
// a page given in strips and handed out strip by strip, the slot released when a page ends or
// fails, and the refused records; the crop engine's exports played by the recording doubles.
#include <gtest/gtest.h>

#include <vector>

#include "JpegCropTestUtil.h"
#include "PixtrelExports.h"

namespace {

class JpegCropExport : public JpegCropTest {
 protected:
  void SetUp() override {
    JpegCropTest::SetUp();
    InstallCropEngineDoubles();
  }
};

NIDATA PageRecord(const CropPage& page, bool jpegIn, uint8_t cropFlags = 0) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.CurPages = 1;
  const uint8_t mode = page.channels == 1 ? 2 : 4;
  ni.InImage.ScanMode = static_cast<uint8_t>(mode | (jpegIn ? 0x80 : 0));
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(page.channels * 8);
  ni.InImage.Channels = static_cast<uint8_t>(page.channels);
  ni.InImage.Pixel = page.width, ni.InImage.Line = page.height;
  ni.InImage.BytesPerLine = page.Stride();
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = mode;
  ni.CropFlags = cropFlags;
  return ni;
}

struct Call {
  MSGOut result = 0;
  int32_t status = 0, strip = 0;
  uint32_t size = 0;
  std::vector<uint8_t> out;
};

// One JpegCrop call; a JPEG output's stream or a raw output's strip copied and freed.
Call Crop(const uint8_t* src, uint32_t srcSize, bool withOutput, NIDATA& ni, int bpp = 3) {
  Call c;
  uint8_t* out = nullptr;
  c.result = JpegCrop(src, withOutput ? &out : nullptr, &ni, &c.size, &c.status, srcSize, &c.strip);
  if (out) {
    const size_t bytes = c.size ? c.size : static_cast<size_t>(c.strip) * ni.OutImage.ImageWidth * bpp;
    c.out.assign(out, out + bytes);
  }
  FreeMemory(out);
  return c;
}

TEST_F(JpegCropExport, NullRecordChangesNothing) {
  uint32_t size = 77;
  int32_t status = 5, strip = 9;
  uint8_t* out = nullptr;
  const uint8_t byte = 0;
  EXPECT_EQ(0, JpegCrop(&byte, &out, nullptr, &size, &status, 1, &strip));
  EXPECT_EQ(0, status);
  EXPECT_EQ(77u, size);
  EXPECT_EQ(9, strip);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, JpegCropCont(&byte, &out, nullptr, &size, nullptr, 1, nullptr, 0, 0, &strip));
  EXPECT_EQ(0, BusyCropIds());
}

// A raw page given in one call with its output: cropped at once, the slot released.
TEST_F(JpegCropExport, PageInOneCall) {
  const CropPage page = BoxPage(120, 90, 3, {10, 10, 110, 80});
  NIDATA ni = PageRecord(page, false);
  const Call raw = Crop(page.pixels.data(), 0, true, ni);
  ASSERT_EQ(0, raw.result);
  EXPECT_EQ(0, raw.status);
  EXPECT_EQ(90, raw.strip);
  EXPECT_EQ(page.pixels, raw.out);
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
  EXPECT_EQ(0, BusyCropIds());
  // A JPEG page with crop flags: the doubles' box of the decoded page; an id above 8 takes a slot.
  const std::vector<uint8_t> stream = EncodeLines(page, 0, 90);
  Script().box = {4, 2, 100, 88};
  ni = PageRecord(page, true, 1);
  ni.Jpeg.ImageId = 12;
  const Call cropped = Crop(stream.data(), static_cast<uint32_t>(stream.size()), true, ni);
  ASSERT_EQ(0, cropped.result);
  EXPECT_EQ(86, cropped.strip);
  EXPECT_EQ(Window(DecodeRaster(stream, 0, 1).bytes, 120, 3, Script().box), cropped.out);
  EXPECT_EQ(0, BusyCropIds());
}

// Three JPEG strips of growing height (three nodes), compact JPEG output without crop: two calls
// only add strips; then each call with an output hands out one node, -1036 while more follow; the
// slot goes back at status 0.
TEST_F(JpegCropExport, PageInStripsIsHandedOutInStrips) {
  const CropPage page = BoxPage(128, 448, 1, {8, 8, 120, 440});
  const auto strips = EncodeStrips(page, {64, 128, 256});
  NIDATA ni = PageRecord(page, true);
  ni.OutImage.OutMode = 0x2000 | 2;
  ni.OutImage.Gray.Compression = 2, ni.OutImage.Gray.JpegQuality = 0x1C;
  for (int k = 0; k < 2; ++k) {
    const Call add = Crop(strips[k].data(), static_cast<uint32_t>(strips[k].size()), false, ni);
    ASSERT_EQ(0, add.result);
    EXPECT_EQ(0, add.status);
    EXPECT_TRUE(add.out.empty());
  }
  const uint8_t id = ni.Jpeg.ImageId;
  EXPECT_NE(0, id);
  const int32_t statuses[3] = {-1036, -1036, 0};
  const int heights[3] = {64, 128, 256};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* src = k == 0 ? strips[2].data() : nullptr;
    const Call c = Crop(src, k == 0 ? static_cast<uint32_t>(strips[2].size()) : 0, true, ni);
    ASSERT_EQ(0, c.result);
    EXPECT_EQ(statuses[k], c.status);
    EXPECT_EQ(heights[k], c.strip);
    const JpegDecoded d = DecodeWithLibjpeg(c.out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(DecodeWithLibjpeg(strips[k]).pixels, d.pixels) << "each node holds one strip";
    EXPECT_EQ(k < 2 ? 1 : 0, BusyCropIds());
  }
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
}

// A page in strips that the projection crop made (memory short for the deskew): status -1035 ends
// the page too, and its slot goes back.
TEST_F(JpegCropExport, PendingPageReleasesTheSlot) {
  const CropPage page = BoxPage(160, 128, 3, {10, 10, 150, 118});
  const auto strips = EncodeStrips(page, {64, 64});
  Script().cropResult = -4001;
  NIDATA ni = PageRecord(page, true, 1);
  ASSERT_EQ(0, Crop(strips[0].data(), static_cast<uint32_t>(strips[0].size()), false, ni).result);
  const Call c = Crop(strips[1].data(), static_cast<uint32_t>(strips[1].size()), true, ni);
  EXPECT_EQ(0, c.result);
  EXPECT_EQ(-1035, c.status);
  EXPECT_EQ(+ni.OutImage.ImageHeight, c.strip);
  EXPECT_FALSE(c.out.empty());
  EXPECT_EQ(0, BusyCropIds());
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
}

// A raw page given in five strips at 100 dpi: the fourth reaches 32 inches and the page moves to
// the lower id that is free by then; the fifth, with the output, still hands out the whole page.
TEST_F(JpegCropExport, RawPageMovedToAnotherIdKeepsItsStripCount) {
  const CropPage page = BoxPage(64, 4000, 1, {4, 100, 60, 3900});
  uint8_t first = 0;
  int32_t status = 0;
  ASSERT_EQ(0, jpgPXAssignedImageId(&first, &status));
  NIDATA ni = PageRecord(page, false);
  ni.InImage.Line = 800;
  ni.InImage.XRes = ni.InImage.YRes = 100;
  Call c;
  for (int k = 0; k < 5; ++k) {
    if (k == 1) jpgPXReset(&first, 0);
    c = Crop(page.Row(k * 800), 0, k == 4, ni, 1);
    ASSERT_EQ(0, c.result) << k;
    if (k == 3) {
      EXPECT_EQ(1, +ni.Jpeg.ImageId) << "moved to the free lower id";
    }
  }
  EXPECT_EQ(0, c.status);
  EXPECT_EQ(4000, c.strip);
  EXPECT_EQ(4000, +ni.OutImage.ImageHeight);
  EXPECT_GT(Psnr(page.pixels, c.out), 30.0);
  EXPECT_EQ(0, BusyCropIds());
}

// A page that fails on its way loses its slot; the reset form releases a slot at any time.
TEST_F(JpegCropExport, FailuresAndResetsReleaseTheSlot) {
  const CropPage page = BoxPage(64, 64, 1, {});
  NIDATA ni = PageRecord(page, true);
  const std::vector<uint8_t> strip = EncodeLines(page, 0, 64);
  ASSERT_EQ(0, Crop(strip.data(), static_cast<uint32_t>(strip.size()), false, ni).result);
  EXPECT_EQ(1, BusyCropIds());
  const std::vector<uint8_t> bad(255, 0xFF);
  const Call failed = Crop(bad.data(), 255, false, ni);
  EXPECT_EQ(-4003, failed.result);
  EXPECT_EQ(-1007, failed.status);
  EXPECT_EQ(0, BusyCropIds());
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
  ASSERT_EQ(0, Crop(strip.data(), static_cast<uint32_t>(strip.size()), false, ni).result);
  EXPECT_EQ(1, BusyCropIds());
  EXPECT_EQ(0, Crop(nullptr, 0, false, ni).result);
  EXPECT_EQ(0, BusyCropIds());
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
  // An unknown scan type with crop flags.
  ni = PageRecord(page, true, 1);
  ni.InImage.ScanType = 4;
  const Call type = Crop(strip.data(), static_cast<uint32_t>(strip.size()), false, ni);
  EXPECT_EQ(-4002, type.result);
  EXPECT_EQ(-1007, type.status);
  EXPECT_EQ(0, BusyCropIds());
}

// JpegCropCont with an id above 8 is refused before any strip counter or slot is touched.
TEST_F(JpegCropExport, ContinuousCropRefusesIdsAbove8) {
  const CropPage page = BoxPage(64, 64, 1, {});
  const std::vector<uint8_t> strip = EncodeLines(page, 0, 64);
  NIDATA ni = PageRecord(page, true, 1);
  ASSERT_EQ(0, Crop(strip.data(), static_cast<uint32_t>(strip.size()), false, ni).result);
  const uint8_t held = ni.Jpeg.ImageId;
  NIDATA other = PageRecord(page, true, 1);
  for (uint8_t id : {9, 255}) {
    other.Jpeg.ImageId = id;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t status = 0, lines = 0;
    EXPECT_EQ(-4000, JpegCropCont(strip.data(), &out, &other, &size, &status,
                                  static_cast<uint32_t>(strip.size()), nullptr, 0, 0, &lines));
    EXPECT_EQ(-1015, status);
    EXPECT_EQ(id, +other.Jpeg.ImageId);
    EXPECT_EQ(nullptr, out);
  }
  EXPECT_EQ(1, BusyCropIds());
  EXPECT_EQ(held, ni.Jpeg.ImageId);
  EXPECT_EQ(0, Crop(nullptr, 0, false, ni).result);
}

// JpegCropCont passes the next page's first strip as the request; the doubles' document is the page
// and the lines the engine took.
TEST_F(JpegCropExport, ContinuousCropTakesTheRequest) {
  const CropPage a = BoxPage(96, 160, 3, {8, 8, 88, 152}, 210, 3),
                 b = BoxPage(96, 160, 3, {8, 8, 88, 152}, 215, 4);
  const std::vector<uint8_t> pageA = EncodeLines(a, 0, 160), firstB = EncodeLines(b, 0, 32);
  Script().neededLines = 20;
  NIDATA ni = PageRecord(a, true, 1);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t status = 0, lines = 0;
  ASSERT_EQ(0, JpegCropCont(pageA.data(), &out, &ni, &size, &status, static_cast<uint32_t>(pageA.size()),
                            firstB.data(), static_cast<uint32_t>(firstB.size()), 32, &lines));
  EXPECT_EQ(0, status);
  EXPECT_EQ(180, lines);
  ASSERT_EQ(2, static_cast<int>(Script().calls.size()));
  EXPECT_EQ(20, Script().calls[1].requestLines);
  std::vector<uint8_t> document = DecodeRaster(pageA, 0, 1).bytes;
  const std::vector<uint8_t> next = DecodeRaster(firstB, 0, 1).bytes;
  document.insert(document.end(), next.begin(), next.begin() + 20 * 96 * 3);
  EXPECT_EQ(document, std::vector<uint8_t>(out, out + document.size()));
  FreeMemory(out);
  EXPECT_EQ(0, BusyCropIds());
}

}  // namespace
