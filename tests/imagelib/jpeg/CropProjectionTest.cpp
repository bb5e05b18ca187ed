// The projection crop: the window found on generated pages whose content box is known (raw and
// JPEG, 100, 300 and 600 dpi), the background reference, the position search, the outputs read back
// by libjpeg-turbo, a slot handed out in strips, the refusals, and memory bounded by the bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "JPGEncoder.h"
#include "JpegCropTestUtil.h"
#include "JpegStreamParts.h"
#include "PixtrelTestUtil.h"

namespace {

class ProjectionCrop : public JpegCropTest {};

// What one JPGZELKJpegCrop call gave back.
struct CropResult {
  int32_t result = 0, status = 0, width = 0, height = 0, bytesPerLine = 0;
  uint32_t size = 0;
  std::vector<uint8_t> out;
};

struct CropCall {
  int32_t doCrop = 1, outJpeg = 0, quality = 0x2C, outSequence = 1;
};

CropResult RunCrop(const CropPage& page, int dpi, bool jpegIn, const std::vector<uint8_t>& stream,
                   CropCall k) {
  CropResult r;
  uint8_t* out = nullptr;
  const uint8_t* src = jpegIn ? stream.data() : page.pixels.data();
  r.result = JPGZELKJpegCrop(1, k.doCrop, jpegIn ? 1 : 0, src, static_cast<uint32_t>(stream.size()),
                             page.channels * 8, page.channels == 4 ? 2 : 1, page.width, page.height,
                             page.Stride(), dpi, dpi, k.outJpeg, k.quality, &out, &r.size, k.outSequence,
                             &r.width, &r.height, &r.bytesPerLine, &r.status);
  if (out) {
    const size_t bytes = k.outJpeg ? r.size : static_cast<size_t>(r.height) * r.bytesPerLine;
    r.out.assign(out, out + bytes);
  }
  FreeMemory(out);
  return r;
}

// The window of the result in page coordinates, from the content box found again in the output:
// the output is the window, so its size and where the box's corner lands place it.
struct Found {
  int left, top, right, bottom;
};

struct WindowCase {
  int dpi;
  bool jpegIn;
  int channels;
};

// The box at about a fifth of the page from each side.
CropBox BoxOf(int width, int height) {
  return {width / 5, height / 6, width - width / 4, height - height / 5};
}

TEST_F(ProjectionCrop, WindowEnclosesTheContentBox) {
  const WindowCase cases[] = {
      {100, false, 1}, {100, true, 3}, {300, false, 3}, {300, true, 1}, {600, false, 1}, {600, true, 3},
  };
  for (const WindowCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.dpi << " dpi, " << (k.jpegIn ? "JPEG" : "raw") << ", "
                                    << k.channels);
    const int w = k.dpi == 100 ? 600 : k.dpi == 300 ? 1200 : 1800;
    const int h = k.dpi == 100 ? 800 : 1500;
    const CropBox box = BoxOf(w, h);
    const CropPage page = BoxPage(w, h, k.channels, box);
    JpegWriteOptions o;
    o.quality = 90;
    o.density = k.dpi;
    const std::vector<uint8_t> stream = k.jpegIn ? EncodeLines(page, 0, h, o) : std::vector<uint8_t>();
    CropCall call;
    const CropResult r = RunCrop(page, k.dpi, k.jpegIn, stream, call);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0, r.status);
    // Find where the window lies: the raw output is the page's (or the decoded page's) window.
    std::vector<uint8_t> whole = page.pixels;
    if (k.jpegIn) {
      const Raster d = DecodeRaster(stream, 0, 1);
      ASSERT_TRUE(d.ok);
      whole = d.bytes;
    }
    const int bpp = page.channels;
    bool placed = false;
    const int window = k.dpi <= 150 ? 1 : k.dpi <= 400 ? 3 : 5;
    for (int top = box.y0 - 2 * window; top <= box.y0 && !placed; ++top)
      for (int left = box.x0 - 2 * window; left <= box.x0 && !placed; ++left) {
        const CropBox b{left, top, left + r.width, top + r.height};
        if (b.x1 > w || b.y1 > h) continue;
        // The first line first, then the whole window.
        const uint8_t* line = whole.data() + (static_cast<size_t>(top) * w + left) * bpp;
        if (!std::equal(r.out.begin(), r.out.begin() + r.width * bpp, line)) continue;
        if (Window(whole, w, bpp, b) != r.out) continue;
        placed = true;
        EXPECT_LE(box.x0 - left, 2 * window);
        EXPECT_LE(box.y0 - top, 2 * window);
        EXPECT_GE(b.x1, box.x1);
        EXPECT_GE(b.y1, box.y1);
        EXPECT_LE(b.x1 - box.x1, 2 * window);
        EXPECT_LE(b.y1 - box.y1, 2 * window);
      }
    EXPECT_TRUE(placed) << "the output is a window of the page around the box";
  }
}

// The bounds at 300 dpi as the counts make them: the search window (3) on every side, and the row
// distance (3) more above the box, where rows differ from the box's first rows below them.
TEST_F(ProjectionCrop, WindowAt300DpiIsTheBoxWidenedBySearchAndRowDistance) {
  const CropBox box{200, 240, 1000, 1300};
  const CropPage page = BoxPage(1200, 1500, 1, box);
  const CropResult r = RunCrop(page, 300, false, {}, CropCall{});
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(box.x1 - box.x0 + 6, r.width);
  EXPECT_EQ(box.y1 - box.y0 + 9, r.height);
  EXPECT_EQ(Window(page.pixels, 1200, 1, {box.x0 - 3, box.y0 - 6, box.x1 + 3, box.y1 + 3}), r.out);
}

struct KeepCase {
  const char* what;
  CropBox box;
  bool fullWidth, fullHeight;
};

TEST_F(ProjectionCrop, PagesWithoutEnoughContentKeepTheirSize) {
  const KeepCase cases[] = {
      {"no content", {}, true, true},
      {"content narrower than an inch", {200, 100, 280, 700}, true, false},
      {"content shorter than an inch", {100, 300, 500, 380}, false, true},
  };
  for (const KeepCase& k : cases) {
    SCOPED_TRACE(k.what);
    const CropPage page = BoxPage(600, 800, 1, k.box);
    const CropResult r = RunCrop(page, 100, false, {}, CropCall{});
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(k.fullWidth, r.width == 600) << r.width;
    EXPECT_EQ(k.fullHeight, r.height == 800) << r.height;
  }
}

// A flat left half at 200 and right half at 230 (both variances 0, 30 levels apart): the left
// level is the background and the right columns are left out of the reference test.
TEST_F(ProjectionCrop, ReferenceTakesTheLeftLevelWhenTheHalvesDiffer) {
  const int w = 600, h = 128;
  std::vector<uint8_t> band(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) band[y * w + x] = x < w / 2 ? 200 : 230;
  // Counts with the spare counters around them that the position search may read.
  std::vector<int32_t> columns(w + 32), rows(h + 32), reference(w, 7);
  ASSERT_EQ(1, jpgPositionHistogram(band.data(), 8, 1, 0, w, h, w, 100, 100, 0, h, 1, columns.data() + 16,
                                    rows.data() + 16, reference.data()));
  for (int x = 0; x < w; ++x) ASSERT_EQ(x < w / 2 ? 200 : -1, reference[x]) << x;
  EXPECT_EQ(0, *std::max_element(columns.begin(), columns.end())) << "a flat page has no content";
  // Levels 15 apart are averaged into one background.
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) band[y * w + x] = 215;
  ASSERT_EQ(1, jpgPositionHistogram(band.data(), 8, 1, 0, w, h, w, 100, 100, 0, h, 1, columns.data() + 16,
                                    rows.data() + 16, reference.data()));
  EXPECT_EQ(200, reference[0]);
  EXPECT_EQ(215, reference[w - 1]);
  // A dark box in the excluded right half is found by the row differences alone: only its top and
  // bottom edges count.
  std::fill(columns.begin(), columns.end(), 0), std::fill(rows.begin(), rows.end(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      band[y * w + x] = x < w / 2 ? 200 : (y >= 40 && y < 80 && x >= 400 && x < 500) ? 40 : 230;
  ASSERT_EQ(1, jpgPositionHistogram(band.data(), 8, 1, 0, w, h, w, 100, 100, 0, h, 1, columns.data() + 16,
                                    rows.data() + 16, reference.data()));
  EXPECT_EQ(2, columns[16 + 450]) << "rows 39 and 79 differ from the row below";
  EXPECT_EQ(100, rows[16 + 39]);
  EXPECT_EQ(0, rows[16 + 50]);
}

TEST_F(ProjectionCrop, PositionSearch) {
  std::vector<int32_t> block(64, 0);
  int32_t* c = block.data() + 16;
  for (int i = 10; i < 20; ++i) c[i] = 100;
  int32_t first = -1, end = -1;
  EXPECT_EQ(1, jpgGetPosition(c, 32, 1, 100, 5, &first, &end));
  EXPECT_EQ(9, first);
  EXPECT_EQ(21, end);
  EXPECT_EQ(1, jpgGetPosition(c, 32, 0, 100, 5, &first, &end));
  EXPECT_EQ(10, first);
  EXPECT_EQ(20, end);
  EXPECT_EQ(1, jpgGetPosition(c, 32, 1, 100, 13, &first, &end)) << "a span below the minimum";
  EXPECT_EQ(0, first);
  EXPECT_EQ(32, end);
  EXPECT_EQ(1, jpgGetPosition(c, 32, 2, 1000, 1, &first, &end)) << "nothing reaches the threshold";
  EXPECT_EQ(0, first);
  EXPECT_EQ(32, end);
  EXPECT_EQ(-2, jpgGetPosition(nullptr, 32, 1, 1, 1, &first, &end));
  EXPECT_EQ(32, end);
}

// JPEG output decodes to the window within the codec's loss; raw output is the window exactly.
TEST_F(ProjectionCrop, OutputsReadBack) {
  const CropBox box{120, 150, 520, 650};
  const CropPage page = BoxPage(600, 800, 3, box);
  const CropResult raw = RunCrop(page, 100, false, {}, CropCall{});
  ASSERT_EQ(0, raw.result);
  EXPECT_EQ(0u, raw.size);
  EXPECT_EQ(raw.width * 3, raw.bytesPerLine);
  for (int32_t quality : {0x2C, 0x0F, 0x3F}) {
    SCOPED_TRACE(quality);
    CropCall k;
    k.outJpeg = 1, k.quality = quality;
    const CropResult jpeg = RunCrop(page, 100, false, {}, k);
    ASSERT_EQ(0, jpeg.result);
    EXPECT_EQ(0, jpeg.bytesPerLine);
    EXPECT_EQ(jpeg.size, jpeg.out.size());
    const JpegDecoded d = DecodeWithLibjpeg(jpeg.out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(0, d.warnings);
    EXPECT_EQ(raw.width, d.width);
    EXPECT_EQ(raw.height, d.height);
    EXPECT_GT(Psnr(raw.out, d.pixels), quality == 0x0F ? 24.0 : 30.0);
  }
}

// The quality byte: bits 4-6 the sampling index (4-7 refused), the low nibble the quality.
TEST_F(ProjectionCrop, QualityByteOfTheOutput) {
  const CropPage page = BoxPage(200, 160, 3, {20, 20, 180, 140});
  CropCall k;
  k.outJpeg = 1, k.quality = 0x4A;
  CropResult r = RunCrop(page, 100, false, {}, k);
  EXPECT_EQ(-4003, r.result);
  EXPECT_EQ(-1007, r.status);
  k.quality = 0x3F;
  r = RunCrop(page, 100, false, {}, k);
  ASSERT_EQ(0, r.result);
  const size_t sof = FindSegment(r.out, 0xC0);
  ASSERT_NE(std::string::npos, sof);
  EXPECT_EQ(0x22, r.out[sof + 11]) << "sampling code 48: luminance 2 x 2, MCU 16 lines";
  // The luminance table of the codec's quality 100 (the stream holds it in zigzag order).
  JPGQuantTable luma{};
  JPGQuantTable* tables[2] = {&luma, nullptr};
  ASSERT_EQ(1, jpgInitBaselineDCTQuantTb(tables, 100));
  const size_t dqt = FindSegment(r.out, 0xDB);
  ASSERT_NE(std::string::npos, dqt);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(luma.byQuant[kJPGZigzag[i]], r.out[dqt + 5 + i]) << i;
}

struct RefusalCase {
  const char* what;
  int32_t threads, inJpeg, bits, width, bpl, outJpeg, quality, outSequence;
  uint32_t size;
  int32_t xRes;
  int32_t result, status;
};

TEST_F(ProjectionCrop, RefusedCalls) {
  const CropPage page = BoxPage(64, 64, 3, {8, 8, 56, 56});
  const RefusalCase cases[] = {
      {"no thread", 0, 0, 24, 64, 192, 0, 0, 1, 0, 100, -4003, -1007},
      {"16 bits", 1, 0, 16, 64, 192, 0, 0, 1, 0, 100, -4002, -1008},
      {"short lines", 1, 0, 24, 64, 191, 0, 0, 1, 0, 100, -4003, -1007},
      {"JPEG of 0 bytes", 1, 1, 24, 64, 192, 0, 0, 1, 0, 100, -4003, -1007},
      {"sampling index 4", 1, 0, 24, 64, 192, 1, 0x40, 1, 0, 100, -4003, -1007},
      {"output sequence 6", 1, 0, 24, 64, 192, 0, 0, 6, 0, 100, -4002, -1006},
      {"no resolution to count with", 1, 0, 24, 64, 192, 0, 0, 1, 0, 0, -4005, -1015},
  };
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.what);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    EXPECT_EQ(k.result, JPGZELKJpegCrop(k.threads, 1, k.inJpeg, page.pixels.data(), k.size, k.bits, 1,
                                        k.width, 64, k.bpl, k.xRes, k.xRes, k.outJpeg, k.quality, &out, &size,
                                        k.outSequence, &w, &h, &bpl, &status));
    EXPECT_EQ(k.status, status);
    EXPECT_EQ(nullptr, out);
  }
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t w = 0, h = 0, status = 0;
  EXPECT_EQ(-4003, JPGZELKJpegCrop(1, 1, 0, page.pixels.data(), 0, 24, 1, 64, 64, 192, 100, 100, 0, 0, &out,
                                   &size, 1, &w, &h, nullptr, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4003, JPGZELKJpegCrop(1, 1, 0, page.pixels.data(), 0, 24, 1, 64, 64, 192, 100, 100, 0, 0, &out,
                                   &size, 1, &w, &h, nullptr, nullptr));
}

// The page is its own output: a short raw page is copied first, one of 32 inches or more is
// encoded (quality byte 44) and cut from the stream into the page's own buffer.
TEST_F(ProjectionCrop, PageIntoItsOwnBuffer) {
  for (int lines : {1200, 3300}) {
    SCOPED_TRACE(lines);
    const CropPage original = BoxPage(600, lines, 1, {60, 100, 540, lines - 100});
    CropPage page = original;
    uint8_t* out = page.pixels.data();
    uint32_t size = 0;
    int32_t w = 0, h = 0, bpl = 0, status = 0;
    ASSERT_EQ(0, JPGZELKJpegCrop(1, 0, 0, page.pixels.data(), 0, 8, 0, 600, lines, 600, 100, 100, 0, 0, &out,
                                 &size, 0, &w, &h, &bpl, &status));
    EXPECT_EQ(page.pixels.data(), out);
    EXPECT_EQ(600, w);
    EXPECT_EQ(lines, h);
    if (lines < 3200) {
      EXPECT_EQ(original.pixels, page.pixels);
    } else {
      EXPECT_GT(Psnr(original.pixels, page.pixels), 30.0);
    }
  }
}

// A raw slot whose content spans rows 56 to 2996 is cropped to rows 50-3000 and handed out as JPEG
// strips of at most 1000 lines: -1036, -1036, then 0 at row 3000; a further call gives nothing.
TEST_F(ProjectionCrop, SlotHandsOutStripsOfTheWindow) {
  const CropBox box{100, 56, 900, 2997};
  const CropPage page = BoxPage(1000, 3100, 1, box);
  uint8_t id = 0;
  int32_t status = 0;
  ASSERT_EQ(0, jpgPXAssignedImageId(&id, &status));
  ASSERT_EQ(0, jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, page.pixels.data(), 0, 8, 0, 1000, 3100, 1000, 300, 300,
                             &status));
  JPGCrop& slot = jpgCropSlots[id];
  const int32_t expected[3] = {SS_MORESTRIPS, SS_MORESTRIPS, SS_SUCCESS};
  int row = 50;
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t strip = 0, w = 0, h = 0, bpl = 0;
    ASSERT_EQ(0, JPGZELKJpegCropStrip(1, 1, 0, &slot, 1, 1000, 0x1F, &out, &size, 0, &strip, &w, &h, &bpl,
                                      &status));
    EXPECT_EQ(expected[call], status);
    EXPECT_EQ(2950, h);
    EXPECT_EQ(50, slot.nCropTop);
    EXPECT_EQ(3000, slot.nCropBottom);
    EXPECT_EQ(call < 2 ? 1000 : 950, strip);
    const JpegDecoded d = DecodeWithLibjpeg(std::vector<uint8_t>(out, out + size));
    FreeMemory(out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(strip, d.height);
    EXPECT_GT(
        Psnr(Window(page.pixels, 1000, 1, {slot.nCropLeft, row, slot.nCropRight, row + strip}), d.pixels),
        30.0);
    row += strip;
  }
  EXPECT_EQ(3100, slot.nOutPosY);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t strip = -1, w = 0, h = 0, bpl = 0;
  EXPECT_EQ(
      0, JPGZELKJpegCropStrip(1, 1, 0, &slot, 1, 1000, 0x1F, &out, &size, 0, &strip, &w, &h, &bpl, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, strip);
  EXPECT_EQ(nullptr, out);
  jpgPXReset(&id, 0);
}

// A JPEG slot of several nodes handed out raw in one strip per node; its lines are our decoder's
// lines of the nodes, within the window.
TEST_F(ProjectionCrop, JpegSlotHandsOutRawStripsPerNode) {
  const CropPage page = BoxPage(400, 420, 3, {40, 30, 360, 400});
  std::vector<uint8_t> decoded;
  uint8_t id = SlotOfStrips(page, {64, 64, 32, 128, 96, 36}, &decoded);
  ASSERT_NE(0, id);
  int32_t status = 0;
  JPGCrop& slot = jpgCropSlots[id];
  ASSERT_EQ(3, slot.nImageStripNum);
  std::vector<uint8_t> got;
  for (int call = 0; call < 3; ++call) {
    uint8_t* out = nullptr;
    uint32_t size = 0;
    int32_t strip = 0, w = 0, h = 0, bpl = 0;
    ASSERT_EQ(0,
              JPGZELKJpegCropStrip(1, 0, 1, &slot, 0, 0, 0, &out, &size, 1, &strip, &w, &h, &bpl, &status));
    EXPECT_EQ(call < 2 ? SS_MORESTRIPS : SS_SUCCESS, status);
    EXPECT_EQ(400 * 3, bpl);
    got.insert(got.end(), out, out + static_cast<size_t>(strip) * bpl);
    FreeMemory(out);
  }
  EXPECT_EQ(decoded, got);
  jpgPXReset(&id, 0);
}

// A 42-inch page at 100 dpi: no single block of the library's heap holds a quarter of the decoded
// page, in either pass, with either output; the JPEG output's own stream (with 2 MiB of room to
// grow) aside.
TEST_F(ProjectionCrop, MemoryStaysWithTheBands) {
  const CropPage page = BoxPage(850, 4200, 3, {100, 300, 750, 3900});
  JpegWriteOptions o;
  o.density = 100;
  const std::vector<uint8_t> stream = EncodeLines(page, 0, 4200, o);
  const size_t decodedBytes = page.pixels.size();
  for (int32_t outJpeg : {0, 1}) {
    SCOPED_TRACE(outJpeg);
    ScopedAllocHooks hooks(false);
    CropCall k;
    k.outJpeg = outJpeg;
    const CropResult r = RunCrop(page, 100, true, stream, k);
    ASSERT_EQ(0, r.result);
    const auto& sizes = ScopedAllocHooks::counts().sysAllocSizes;
    ASSERT_FALSE(sizes.empty());
    const size_t bound = std::max<size_t>(decodedBytes / 4, r.size + (2u << 20) + 65536);
    EXPECT_LT(*std::max_element(sizes.begin(), sizes.end()), bound);
  }
}

}  // namespace
