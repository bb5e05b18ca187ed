// The page crop road with the crop engine's exports played by recording doubles: a JPEG page
// decoded, cropped and encoded again; the continuous crop's skip counts per side; plain copies and
// conversions in place; long pages and short memory taken by the projection crop; a slot's page
// deskewed whole or handed out strip by strip.
#include <gtest/gtest.h>

#include <vector>

#include "JpegCropTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

class PageCrop : public JpegCropTest {
 protected:
  void SetUp() override {
    JpegCropTest::SetUp();
    InstallCropEngineDoubles();
  }
};

// A record for a page: JPEG input (or raw, described by the page), front side, page 1, the output
// kind, crop flags, JPEG output by the compression of the input's depth.
NIDATA Record(const CropPage& page, bool jpegIn, uint8_t outKind, uint8_t cropFlags, bool jpegOut = false,
              uint16_t dpi = 100) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.CurPages = 1;
  const uint8_t mode = page.channels == 1 ? 2 : page.channels == 4 ? 8 : 4;
  ni.InImage.ScanMode = static_cast<uint8_t>(mode | (jpegIn ? 0x80 : 0));
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(page.channels * 8);
  ni.InImage.Channels = static_cast<uint8_t>(page.channels);
  ni.InImage.Pixel = page.width, ni.InImage.Line = page.height;
  ni.InImage.BytesPerLine = page.Stride();
  ni.InImage.XRes = ni.InImage.YRes = dpi;
  ni.OutImage.OutMode = outKind;
  ni.CropFlags = cropFlags;
  if (jpegOut) {
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
    ni.OutImage.Gray.JpegQuality = ni.OutImage.Color.JpegQuality = 0x1C;
  }
  return ni;
}

struct Cropped {
  int32_t result = 0, status = 0;
  uint32_t size = 0;
  std::vector<uint8_t> out;
};

// jpgPXJpegCrop of a whole page; the output copied and freed.
Cropped CropWhole(NIDATA& ni, const uint8_t* src, uint32_t size, int32_t direct = 0, int32_t cont = 0,
                  const std::vector<uint8_t>& request = {}, int32_t requestLines = 0) {
  Cropped c;
  uint8_t* out = nullptr;
  c.result =
      jpgPXJpegCrop(cont, direct, src, size, request.empty() ? nullptr : request.data(),
                    static_cast<uint32_t>(request.size()), requestLines, &out, &c.size, &ni, &c.status);
  if (out) {
    const int bpp = ni.OutImage.OutMode & 0x80 ? 0 : LayoutOfMode(ni.OutImage.OutMode & 0x7F).bpp;
    const size_t bytes = bpp == 0 ? c.size
                                  : static_cast<size_t>(ni.OutImage.ImageWidth) * ni.OutImage.ImageHeight *
                                        (ni.InImage.BitsPerPixel == 8 ? 1 : bpp);
    c.out.assign(out, out + bytes);
  }
  FreeMemory(out);
  return c;
}

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& stream) {
  const Raster r = DecodeRaster(stream, 0, 1);
  EXPECT_TRUE(r.ok);
  return r.bytes;
}

// The box of packed rows as the double hands it out.
std::vector<uint8_t> BoxOf(const std::vector<uint8_t>& rows, int width, int channels, CropBox b) {
  return Window(rows, width, channels, b);
}

// A JPEG page whose document lies turned by 4 degrees: JpegDecoder's page, the crop's output (here
// the double's), and the output encoded again.
TEST_F(PageCrop, JpegPageIsDecodedCroppedAndEncoded) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const CropPage page = SkewedDocumentPage(320, 240, 50, channels, 4.0);
    const std::vector<uint8_t> stream = EncodeLines(page, 0, 240);
    Script().calls.clear();
    Script().box = {24, 16, 300, 230};
    const std::vector<uint8_t> expected = BoxOf(Decoded(stream), 320, channels, Script().box);
    NIDATA ni = Record(page, true, channels == 1 ? 2 : 4, 1);
    ni.Jpeg.ImageId = 3;
    Script().clobberId = 7;
    const Cropped raw = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_EQ(0, raw.result);
    EXPECT_EQ(0, raw.status);
    EXPECT_EQ(expected, raw.out) << "the bytes DeskewCrop makes of JpegDecoder's page";
    EXPECT_EQ(3, +ni.Jpeg.ImageId);
    ASSERT_EQ(1, Script().Count("DeskewCrop"));
    const EngineCall& seen = Script().calls[0];
    EXPECT_EQ(240, +seen.ni.InImage.Line);
    EXPECT_EQ(320 * channels, +seen.ni.InImage.BytesPerLine);
    EXPECT_EQ(3, +seen.ni.Jpeg.ImageId) << "the engine sees the slot id";
    EXPECT_EQ(0, Script().Count("EdgeCleanup")) << "DeskewCrop cleans its own edges";
    // JPEG output: the same page encoded, within the codec's loss.
    Script().calls.clear();
    ni = Record(page, true, 0, 1, true);
    const Cropped jpeg = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_EQ(0, jpeg.result);
    EXPECT_EQ(0x80 | (channels == 1 ? 2 : 4), +ni.OutImage.OutMode & 0xFF);
    const JpegDecoded d = DecodeWithLibjpeg(jpeg.out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(276, d.width);
    EXPECT_EQ(214, d.height);
    EXPECT_GT(Psnr(expected, d.pixels), 30.0);
  }
}

// A JPEG page without crop flags, JPEG output and direct output: the stream comes back as it is.
TEST_F(PageCrop, DirectJpegOutputIsTheStream) {
  const CropPage page = BoxPage(200, 120, 3, {10, 10, 190, 110});
  std::vector<uint8_t> stream = EncodeLines(page, 0, 120);
  NIDATA ni = Record(page, true, 4, 0, true);
  const Cropped c = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()), 1);
  ASSERT_EQ(0, c.result);
  EXPECT_EQ(stream, c.out);
  EXPECT_EQ(stream.size(), c.size);
  EXPECT_EQ(0x80, +ni.OutImage.OutMode & 0x80);
  EXPECT_EQ(200, +ni.OutImage.ImageWidth);
  EXPECT_EQ(120, +ni.OutImage.ImageHeight);
  EXPECT_EQ(600, +ni.InImage.BytesPerLine);
  EXPECT_TRUE(Script().calls.empty());
  // Without the direct flag the page is decoded and encoded again.
  ni = Record(page, true, 4, 0, true);
  const Cropped again = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
  ASSERT_EQ(0, again.result);
  EXPECT_NE(stream, again.out);
  EXPECT_GT(Psnr(Decoded(stream), DecodeWithLibjpeg(again.out).pixels), 30.0);
}

struct InPlaceCase {
  const char* what;
  int inChannels;
  uint8_t outKind;
};

// Raw pages converted into another layout in their own buffer (sized for the larger of the two),
// then cleaned by EdgeCleanup with the output's description.
TEST_F(PageCrop, RawPagesAreConvertedInPlace) {
  const InPlaceCase cases[] = {
      {"RGB into XRGB", 3, 16},
      {"RGB into RGBX", 3, 8},
      {"RGBX into RGB", 4, 4},
  };
  for (const InPlaceCase& k : cases) {
    SCOPED_TRACE(k.what);
    const CropPage page = BoxPage(90, 50, k.inChannels, {5, 5, 85, 45});
    const ModeLayout lo = LayoutOfMode(k.outKind);
    std::vector<uint8_t> expected(static_cast<size_t>(90) * 50 * lo.bpp, 0);
    for (int i = 0; i < 90 * 50; ++i)
      for (int c = 0; c < 3; ++c)
        expected[i * lo.bpp + (c == 0 ? lo.r : c == 1 ? lo.g : lo.b)] = page.pixels[i * k.inChannels + c];
    std::vector<uint8_t> buffer(std::max(page.pixels.size(), expected.size()), 0xAB);
    memcpy(buffer.data(), page.pixels.data(), page.pixels.size());
    NIDATA ni = Record(page, false, k.outKind, 0);
    ni.EdgeCleanupMode = 2;
    uint8_t* out = buffer.data();
    uint32_t size = 0;
    int32_t status = 0;
    ASSERT_EQ(0, jpgPXJpegCrop(0, 0, buffer.data(), 0, nullptr, 0, 0, &out, &size, &ni, &status));
    EXPECT_EQ(buffer.data(), out);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    ASSERT_EQ(1, Script().Count("EdgeCleanup"));
    const EngineCall& e = Script().calls[0];
    EXPECT_EQ(buffer.data(), e.src);
    EXPECT_EQ(+k.outKind, +e.ni.InImage.ScanMode);
    EXPECT_EQ(lo.bpp * 8, +e.ni.InImage.BitsPerPixel);
    EXPECT_EQ(lo.bpp, +e.ni.InImage.Channels);
    EXPECT_EQ(90 * lo.bpp, +e.ni.InImage.BytesPerLine);
    EXPECT_EQ(2, e.ni.EdgeCleanupMode);
    Script().calls.clear();
  }
}

// A page of 42 inches goes to the projection crop at once: the engine is never called.
TEST_F(PageCrop, LongPageTakesTheProjectionCrop) {
  const CropPage page = BoxPage(300, 4200, 1, {40, 200, 260, 4000});
  JpegWriteOptions o;
  o.density = 100;
  const std::vector<uint8_t> stream = EncodeLines(page, 0, 4200, o);
  NIDATA ni = Record(page, true, 2, 1);
  const Cropped c = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
  ASSERT_EQ(0, c.result);
  EXPECT_EQ(0, c.status);
  EXPECT_TRUE(Script().calls.empty());
  EXPECT_LT(+ni.OutImage.ImageHeight, 4200);
  EXPECT_LT(+ni.OutImage.ImageWidth, 300);
  uint8_t* direct = nullptr;
  uint32_t size = 0;
  int32_t w = 0, h = 0, bpl = 0, status = 0;
  ASSERT_EQ(0, JPGZELKJpegCrop(1, 1, 1, stream.data(), static_cast<uint32_t>(stream.size()), 8, 0, 300, 4200,
                               300, 100, 100, 0, 0, &direct, &size, 0, &w, &h, &bpl, &status));
  EXPECT_EQ(std::vector<uint8_t>(direct, direct + static_cast<size_t>(w) * h), c.out);
  FreeMemory(direct);
}

// Memory short for the decode or for the engine: the projection crop makes the page, result 0
// with status -1035.
TEST_F(PageCrop, ShortMemoryEndsInTheProjectionCrop) {
  const CropPage page = BoxPage(240, 300, 3, {20, 30, 220, 270});
  const std::vector<uint8_t> stream = EncodeLines(page, 0, 300);
  uint8_t* direct = nullptr;
  uint32_t size = 0;
  int32_t w = 0, h = 0, bpl = 0, status = 0;
  // The stream's own resolution (300 dpi) chooses the counts' class.
  ASSERT_EQ(0, JPGZELKJpegCrop(1, 1, 1, stream.data(), static_cast<uint32_t>(stream.size()), 24, 1, 240, 300,
                               720, 300, 300, 0, 0, &direct, &size, 1, &w, &h, &bpl, &status));
  const std::vector<uint8_t> projected(direct, direct + static_cast<size_t>(h) * bpl);
  FreeMemory(direct);
  // Which SysAllocMemory call is the decoded page's block.
  int decodeCall = 0;
  {
    ScopedAllocHooks hooks(false);
    NIDATA ni = Record(page, true, 4, 1);
    ASSERT_EQ(0, CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size())).result);
    const auto& sizes = ScopedAllocHooks::counts().sysAllocSizes;
    for (size_t i = 0; i < sizes.size() && decodeCall == 0; ++i)
      if (sizes[i] == 300u * 720u) decodeCall = static_cast<int>(i) + 1;
  }
  ASSERT_GT(decodeCall, 0);
  Script().calls.clear();
  {
    ScopedAllocHooks hooks(false);
    ScopedAllocHooks::counts().sysFailOnly = decodeCall;
    NIDATA ni = Record(page, true, 4, 1);
    const Cropped c = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(0, c.result);
    EXPECT_EQ(-1035, c.status);
    EXPECT_EQ(projected, c.out);
    EXPECT_TRUE(Script().calls.empty());
  }
  Script().cropResult = -4001;
  NIDATA ni = Record(page, true, 4, 1);
  const Cropped c = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(0, c.result);
  EXPECT_EQ(-1035, c.status);
  EXPECT_EQ(projected, c.out);
  // Any other failure of the engine is the call's.
  Script().cropResult = -4005, Script().cropStatus = -1015;
  ni = Record(page, true, 4, 1);
  const Cropped failed = CropWhole(ni, stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(-4005, failed.result);
  EXPECT_EQ(-1015, failed.status);
  EXPECT_TRUE(failed.out.empty());
}

TEST_F(PageCrop, RefusedRecords) {
  const CropPage page = BoxPage(64, 32, 3, {});
  const std::vector<uint8_t> stream = EncodeLines(page, 0, 32);
  uint8_t* out = nullptr;
  int32_t status = 0;
  EXPECT_EQ(-4003, jpgPXJpegCrop(0, 0, stream.data(), 100, nullptr, 0, 0, &out, nullptr, nullptr, &status));
  EXPECT_EQ(-1013, status);
  NIDATA ni = Record(page, true, 4, 1);
  ni.Jpeg.ImageId = 9;
  EXPECT_EQ(-4000, jpgPXJpegCrop(0, 0, stream.data(), 100, nullptr, 0, 0, &out, nullptr, &ni, &status));
  EXPECT_EQ(-1015, status);
  ni = Record(page, true, 4, 1);
  EXPECT_EQ(-4007, jpgPXJpegCrop(0, 0, stream.data(), 100, nullptr, 0, 0, nullptr, nullptr, &ni, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(-4003, jpgPXJpegCrop(0, 0, stream.data(), 0, nullptr, 0, 0, &out, nullptr, &ni, &status));
  EXPECT_EQ(-1007, status);
  ni = Record(page, true, 4, 1, true);
  EXPECT_EQ(-4003, jpgPXJpegCrop(0, 0, stream.data(), static_cast<uint32_t>(stream.size()), nullptr, 0, 0,
                                 &out, nullptr, &ni, &status));
  EXPECT_EQ(-1013, status) << "JPEG output without a size pointer";
  ni = Record(page, false, 4, 1);
  ni.InImage.ScanMode = 1, ni.InImage.BitsPerPixel = 1;
  EXPECT_EQ(-4002, jpgPXJpegCrop(0, 0, page.pixels.data(), 0, nullptr, 0, 0, &out, nullptr, &ni, &status));
  EXPECT_EQ(-1014, status);
  ni = Record(page, false, 4, 1);
  ni.InImage.BytesPerLine = 100, ni.InImage.Pixel = 64;
  ni.InImage.BitsPerPixel = 24;
  EXPECT_EQ(0, jpgPXJpegCrop(0, 0, page.pixels.data(), 0, nullptr, 0, 0, &out, nullptr, &ni, &status))
      << "a line length below the pixels counts as the packed length";
  FreeMemory(out);
}

// The continuous crop: each page of a side starts as many lines down as the engine took of it as
// the previous page's request; a new scan (CurPages 1) starts at line 0 again. Every document is
// what the one-shot crop makes of a page holding it whole.
TEST_F(PageCrop, ContinuousCropCarriesTheRequestLinesPerSide) {
  const int w = 160, h = 192;
  std::vector<CropPage> pages;
  std::vector<std::vector<uint8_t>> streams, firsts, decoded;
  for (int k = 0; k < 4; ++k) {
    pages.push_back(BoxPage(w, h, 3, {10, 10, 150, 182}, static_cast<uint8_t>(200 + k), 11 + k));
    streams.push_back(EncodeLines(pages[k], 0, h));
    firsts.push_back(EncodeLines(pages[k], 0, 64));
    decoded.push_back(Decoded(streams[k]));
  }
  Script().neededLines = 40;
  const size_t line = w * 3;
  // Front side only: pages 1, 2, 3, then a new scan.
  const int curPages[4] = {1, 2, 3, 1};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    Script().calls.clear();
    NIDATA ni = Record(pages[k], true, 4, 1);
    ni.InImage.CurPages = static_cast<uint16_t>(curPages[k]);
    ni.Jpeg.ImageId = 2;
    const std::vector<uint8_t>& request = firsts[(k + 1) % 4];
    const Cropped c =
        CropWhole(ni, streams[k].data(), static_cast<uint32_t>(streams[k].size()), 0, 1, request, 64);
    ASSERT_EQ(0, c.result);
    ASSERT_EQ(2, static_cast<int>(Script().calls.size()));
    const EngineCall& first = Script().calls[0];
    const int skip = k == 0 || k == 3 ? 0 : 40;
    EXPECT_EQ(h - skip, +first.ni.InImage.Line);
    EXPECT_EQ(std::vector<uint8_t>(decoded[k].begin() + skip * line, decoded[k].begin() + (skip + 1) * line),
              first.firstLine);
    const EngineCall& second = Script().calls[1];
    EXPECT_EQ(40, second.requestLines);
    const std::vector<uint8_t> next = Decoded(request);
    EXPECT_EQ(std::vector<uint8_t>(next.begin(), next.begin() + line), second.requestFirst);
    EXPECT_EQ(h, +ni.InImage.Line) << "the record's height is put back";
    EXPECT_EQ(40, jpgCropSkipLines[0][2]);
    // The document whole: the page from the skip on and the next page's first 40 lines.
    std::vector<uint8_t> document(decoded[k].begin() + skip * line, decoded[k].end());
    document.insert(document.end(), next.begin(), next.begin() + 40 * line);
    EXPECT_EQ(document, c.out);
    CropPage whole{w, h - skip + 40, 3, document};
    Script().calls.clear();
    NIDATA one = Record(whole, false, 4, 1);
    EXPECT_EQ(document, CropWhole(one, document.data(), 0).out);
  }
  // Duplex: front (odd pages) and rear (even pages) keep their own counts.
  memset(jpgCropSkipLines, 0, sizeof jpgCropSkipLines);
  for (int page = 1; page <= 4; ++page) {
    Script().calls.clear();
    Script().neededLines = page <= 2 ? 16 * page : 0;
    NIDATA ni = Record(pages[page - 1], true, 4, 1);
    ni.InImage.ScanType = 2, ni.InImage.CurPages = static_cast<uint16_t>(page);
    ni.Jpeg.ImageId = 2;
    const Cropped c = CropWhole(ni, streams[page - 1].data(), static_cast<uint32_t>(streams[page - 1].size()),
                                0, 1, firsts[page % 4], 64);
    ASSERT_EQ(0, c.result);
    EXPECT_EQ(page == 3 ? h - 16 : page == 4 ? h - 32 : h, +Script().calls[0].ni.InImage.Line) << page;
  }
}

// Strip output of a slot of three JPEG nodes, direct output and no crop: one node per call.
TEST_F(PageCrop, SlotOfThreeNodesPassesTheirStreamsThrough) {
  const CropPage page = BoxPage(128, 448, 1, {8, 8, 120, 440});
  uint8_t id = SlotOfStrips(page, {64, 128, 256}, nullptr, 1, 1);
  ASSERT_NE(0, id);
  ASSERT_EQ(3, jpgCropSlots[id].nImageStripNum);
  int32_t status = 0;
  const auto nodes = Nodes(id);
  NIDATA ni = Record(page, true, 2, 0, true);
  ni.Jpeg.ImageId = id;
  const int32_t statuses[3] = {-1036, -1036, 0};
  for (int k = 0; k < 3; ++k) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t strip = 0;
    ASSERT_EQ(0, jpgPXJpegCropStrip(0, nullptr, 0, 0, &out, &size, &strip, &ni, &status));
    EXPECT_EQ(statuses[k], status);
    EXPECT_EQ(nodes[k]->nImageLines, strip);
    EXPECT_EQ(NodeStream(nodes[k]), std::vector<uint8_t>(out, out + size));
    EXPECT_EQ(0x80, +ni.OutImage.OutMode & 0x80);
    EXPECT_EQ(448, +ni.OutImage.ImageHeight);
    FreeMemory(out);
  }
  int32_t strip = 0;
  uint8_t* out = nullptr;
  EXPECT_EQ(-4007, jpgPXJpegCropStrip(0, nullptr, 0, 0, &out, nullptr, nullptr, &ni, &status));
  EXPECT_EQ(-1018, status);
  ni.InImage.ScanType = 5;
  ni.CropFlags = 1;
  EXPECT_EQ(-4002, jpgPXJpegCropStrip(0, nullptr, 0, 0, &out, nullptr, &strip, &ni, &status));
  EXPECT_EQ(-1007, status);
  EXPECT_EQ(-4003, jpgPXJpegCropStrip(0, nullptr, 0, 0, &out, nullptr, &strip, nullptr, &status));
  EXPECT_EQ(-1013, status);
  jpgPXReset(&id, 0);
}

// A slot of several JPEG nodes with crop flags: the nodes decoded into one page and cropped whole.
TEST_F(PageCrop, SlotOfSeveralNodesIsDeskewedWhole) {
  const CropPage page = BoxPage(160, 448, 3, {8, 8, 150, 440});
  std::vector<uint8_t> decoded;
  uint8_t id = SlotOfStrips(page, {64, 128, 256}, &decoded);
  ASSERT_NE(0, id);
  int32_t status = 0;
  Script().box = {4, 6, 150, 444};
  NIDATA ni = Record(page, true, 4, 1);
  ni.Jpeg.ImageId = id;
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t strip = 0;
  ASSERT_EQ(0, jpgPXJpegCropStrip(0, nullptr, 0, 0, &out, &size, &strip, &ni, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(438, strip);
  ASSERT_EQ(1, Script().Count("DeskewCrop"));
  EXPECT_EQ(Window(decoded, 160, 3, Script().box), std::vector<uint8_t>(out, out + 146 * 438 * 3));
  FreeMemory(out);
  jpgPXReset(&id, 0);
}

}  // namespace
