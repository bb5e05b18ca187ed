// Strip decoding through jpgDecoder: the calling order, the slot's life, output depths and channel
// orders, library buffers, damaged data and sizes beyond the allocator.
#include <algorithm>

#include "JPGDecoder.h"
#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "PixtrelTestUtil.h"
#include "SyntheticPage.h"

namespace {

using JpegStrips = JpegSlotsTest;

// The stream libjpeg-turbo writes for the golden case below, and our raster of it.
constexpr uint32_t kGoldenStreamHash = 3061969633u;
constexpr uint32_t kGoldenRasterHash = 1377099314u;

std::vector<uint8_t> Written(int width, int height, int components, int h = 2, int v = 2,
                             int restartRows = 0) {
  JpegWriteOptions o;
  o.components = components;
  o.hSampling = h, o.vSampling = v;
  o.restartRows = restartRows;
  const std::vector<uint8_t> page = MakeSyntheticPage(width, height, components, 3);
  return EncodeWithLibjpeg(page.data(), width, height, o);
}

TEST_F(JpegStrips, StripsOfAThousandLinePageFreeTheSlotAtTheLast) {
  const std::vector<uint8_t> s = Written(300, 1000, 3);
  uint8_t id = 0;
  for (int32_t y = 0; y < 1000; y += 64) {
    StripOutcome o = CallDecoder(id, s, y, 64, 1);
    ASSERT_EQ(0, o.result) << y;
    ASSERT_EQ(0, o.status) << y;
    EXPECT_EQ(300, o.width);
    EXPECT_EQ(1000, o.height);
    EXPECT_EQ(900, o.bytesPerLine);
    EXPECT_EQ(24, o.bitsPerPixel);
    EXPECT_EQ(300, o.xResolution);
    FreeMemory(o.image);
    if (y < 960) {
      EXPECT_NE(0, o.id) << y;
      EXPECT_EQ(1, BusyIds());
    } else {
      EXPECT_EQ(0, o.id);
      EXPECT_EQ(0, BusyIds());
    }
    id = o.id;
  }
}

TEST_F(JpegStrips, CallingOrderRules) {
  const std::vector<uint8_t> s = Written(200, 1000, 3);
  std::vector<uint8_t> buffer(200 * 3 * 64, 0x77);
  // Forty lines from line 0 are refused (the slot is freed again).
  StripOutcome o = CallDecoder(0, s, 0, 40, 1, buffer.data());
  EXPECT_EQ(-4003, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(0, o.id);
  EXPECT_EQ(0, BusyIds());

  // Load, then: a strip at or past the height decodes nothing and keeps the slot.
  o = CallDecoder(0, s, 0, 64, 1, buffer.data());
  ASSERT_EQ(0, o.result);
  const uint8_t id = o.id;
  std::fill(buffer.begin(), buffer.end(), 0x77);
  for (int32_t past : {1000, 1200}) {
    o = CallDecoder(id, s, past, 64, 1, buffer.data());
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(id, o.id);
    EXPECT_EQ(1, BusyIds());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x77; }));
  }
  // A strip that does not start on an MCU row (16 lines here) is refused and frees the slot.
  o = CallDecoder(id, s, 8, 16, 1, buffer.data());
  EXPECT_EQ(-4003, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(0, o.id);
  EXPECT_EQ(0, BusyIds());
  // A later strip with id byte 0 has no slot.
  o = CallDecoder(0, s, 64, 64, 1, buffer.data());
  EXPECT_EQ(-4005, o.result);
  EXPECT_EQ(-1015, o.status);

  // lPosY 64 with lines 0 (the whole image) is refused and frees the slot.
  o = CallDecoder(0, s, 0, 64, 1, buffer.data());
  ASSERT_EQ(0, o.result);
  o = CallDecoder(o.id, s, 64, 0, 1, buffer.data());
  EXPECT_EQ(-4003, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(0, BusyIds());

  // Forty lines are accepted where they reach the last line.
  uint8_t next = 0;
  for (int32_t y = 0; y < 960; y += 64) {
    o = CallDecoder(next, s, y, 64, 1, buffer.data());
    ASSERT_EQ(0, o.result);
    next = o.id;
  }
  o = CallDecoder(next, s, 960, 40, 1, buffer.data());
  EXPECT_EQ(0, o.result);
  EXPECT_EQ(0, o.id);
  EXPECT_EQ(0, BusyIds());

  // Argument checks.
  int32_t status = 0;
  EXPECT_EQ(-4003, jpgDecoder(nullptr, s.data(), nullptr, 1, 0, 0, 1, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr));
  EXPECT_EQ(-4003, jpgDecoder(nullptr, s.data(), nullptr, 1, 0, 0, 1, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &status));
  EXPECT_EQ(-1013, status);
  o = CallDecoder(0, s, -16, 16, 1);
  EXPECT_EQ(-4003, o.result);
  EXPECT_EQ(-1007, o.status);
  o = CallDecoder(0, s, 0, -16, 1);
  EXPECT_EQ(-1007, o.status);
}

TEST_F(JpegStrips, OutputDepthFollowsTheImageAndSequence) {
  const std::vector<uint8_t> gray = Written(33, 20, 1), colour = Written(33, 20, 3);
  StripOutcome o = CallDecoder(0, gray, 0, 0, 7);
  ASSERT_EQ(0, o.result);
  EXPECT_EQ(8, o.bitsPerPixel);
  EXPECT_EQ(33, o.bytesPerLine);
  FreeMemory(o.image);
  for (int32_t seq : {2, 4, 5}) {
    o = CallDecoder(0, gray, 0, 0, seq);
    EXPECT_EQ(8, o.bitsPerPixel) << seq;
    FreeMemory(o.image);
  }
  const Raster rgb = DecodeRaster(colour, 0, 1);
  const Raster seven = DecodeRaster(colour, 0, 7);
  ASSERT_TRUE(seven.ok);
  EXPECT_EQ(24, seven.bitsPerPixel);
  EXPECT_TRUE(rgb.bytes == seven.bytes);
}

TEST_F(JpegStrips, ChannelOrdersPutEveryByteInPlace) {
  const std::vector<uint8_t> s = Written(37, 21, 3, 1, 1);
  const Raster rgb = DecodeRaster(s, 0, 1);
  ASSERT_TRUE(rgb.ok);
  struct Case {
    int32_t seq, bits;
    int r, g, b;
  };
  const Case cases[] = {{0, 24, 0, 1, 2}, {1, 24, 0, 1, 2}, {2, 32, 0, 1, 2},
                        {3, 24, 2, 1, 0}, {4, 32, 2, 1, 0}, {5, 32, 1, 2, 3}};
  for (const Case& c : cases) {
    const int bpp = c.bits / 8, line = 37 * bpp;
    std::vector<uint8_t> out(static_cast<size_t>(line) * 21, 0xA5);
    StripOutcome o = CallDecoder(0, s, 0, 0, c.seq, out.data());
    ASSERT_EQ(0, o.result) << c.seq;
    EXPECT_EQ(c.bits, o.bitsPerPixel) << c.seq;
    EXPECT_EQ(line, o.bytesPerLine) << c.seq;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* p = &out[y * line + x * bpp];
        const uint8_t* q = &rgb.bytes[y * rgb.bytesPerLine + x * 3];
        ASSERT_EQ(q[0], p[c.r]) << c.seq << " at " << x << "," << y;
        ASSERT_EQ(q[1], p[c.g]) << c.seq << " at " << x << "," << y;
        ASSERT_EQ(q[2], p[c.b]) << c.seq << " at " << x << "," << y;
        if (bpp == 4) {
          ASSERT_EQ(0xA5, p[6 - c.r - c.g - c.b]) << "fourth byte of sequence " << c.seq;
        }
      }
  }
}

TEST_F(JpegStrips, LibraryBuffersAreSizedAndFreedOnFailure) {
  const std::vector<uint8_t> s = Written(50, 100, 3);
  ScopedAllocHooks hooks;
  StripOutcome o = CallDecoder(0, s, 0, 32, 5);  // 32-bit output: 32 lines of 200 bytes
  ASSERT_EQ(0, o.result);
  ASSERT_NE(nullptr, o.image);
  ASSERT_EQ(1u, ScopedAllocHooks::counts().allocSizes.size());
  EXPECT_EQ(32u * 200u, ScopedAllocHooks::counts().allocSizes[0]);
  EXPECT_EQ(0, o.image[0]) << "the unwritten fourth byte of a new buffer is zero";
  FreeMemory(o.image);
  // A strip that then fails: the buffer it allocated is freed and the pointer is null again.
  const int frees = ScopedAllocHooks::counts().frees;
  o = CallDecoder(o.id, s, 40, 16, 5);
  EXPECT_EQ(-4003, o.result);
  EXPECT_EQ(nullptr, o.image);
  EXPECT_EQ(frees + 1, ScopedAllocHooks::counts().frees);
  EXPECT_EQ(0, BusyIds());
  // Out of memory.
  ScopedAllocHooks::counts().failAllocs = true;
  o = CallDecoder(0, s, 0, 0, 1);
  EXPECT_EQ(-4001, o.result);
  EXPECT_EQ(-1012, o.status);
  EXPECT_EQ(0, BusyIds());
}

TEST_F(JpegStrips, SizesBeyondTheAllocatorAreRefused) {
  // 65535 x 65535 colour at 32 bits: strip x line length is 17 GB, past any 32-bit size.
  StreamBuilder b;
  b.Soi().Dqt(0).Segment(0xC0, {8, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  b.StandardTables().Segment(0xDA, {3, 1, 0, 2, 0, 3, 0, 0, 63, 0}).Raw({0x28, 0xA2, 0x8A}).Eoi();
  const std::vector<uint8_t> s = b.Take();
  StripOutcome o = CallDecoder(0, s, 0, 0, 2);
  EXPECT_EQ(-4001, o.result);
  EXPECT_EQ(-1012, o.status);
  EXPECT_EQ(nullptr, o.image);
  EXPECT_EQ(0, BusyIds());
  EXPECT_EQ(65535, o.width);
  EXPECT_EQ(262140, o.bytesPerLine);
}

TEST_F(JpegStrips, DamagedDataMidPageKeepsTheLinesBefore) {
  const std::vector<uint8_t> clean = Written(256, 256, 3);
  const Raster good = DecodeRaster(clean);
  ASSERT_TRUE(good.ok);
  // 64 one-bits (stuffed 0xFF bytes) in the middle of the entropy data.
  std::vector<uint8_t> damaged = clean;
  const size_t middle = damaged.size() * 3 / 4;
  for (size_t i = 0; i < 16; i += 2) damaged[middle + i] = 0xFF, damaged[middle + i + 1] = 0x00;
  StripOutcome o = CallDecoder(0, damaged, 0, 0, 1);
  EXPECT_EQ(0, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(0, o.id);
  EXPECT_EQ(0, BusyIds());
  ASSERT_NE(nullptr, o.image);
  const size_t line = 256 * 3;
  EXPECT_EQ(0, memcmp(good.bytes.data(), o.image, 64 * line)) << "the lines before the damage";
  EXPECT_TRUE(std::all_of(o.image + 255 * line, o.image + 256 * line, [](uint8_t v) { return v == 0; }))
      << "lines the data never reached are black";
  FreeMemory(o.image);
  // A later strip of that image has no slot.
  o = CallDecoder(0, damaged, 64, 64, 1);
  EXPECT_EQ(-4005, o.result);
  EXPECT_EQ(-1015, o.status);
}

TEST_F(JpegStrips, RestartsWithoutIntervalAreRefused) {
  StreamBuilder b;
  b.Soi().Dqt(0).Sof(16, 16).StandardTables().Sos().Raw({0x28}).Rst(0).Raw({0xA2, 0x8A}).Eoi();
  StripOutcome o = CallDecoder(0, b.Take(), 0, 0, 1);
  EXPECT_EQ(-4005, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(0, BusyIds());
}

// A 45 x 37 colour stream (4:2:0, restart every 5 MCUs) written once by libjpeg-turbo: both
// builds must decode it to the same raster.
TEST_F(JpegStrips, BothBuildsDecodeTheSameRaster) {
  JpegWriteOptions o;
  o.restartInterval = 5;
  o.quality = 90;
  const std::vector<uint8_t> page = MakeSyntheticPage(45, 37, 3, 5);
  const std::vector<uint8_t> s = EncodeWithLibjpeg(page.data(), 45, 37, o);
  uint32_t h = 2166136261u;
  for (uint8_t v : s) h = (h ^ v) * 16777619u;
  const uint32_t streamHash = h;
  const Raster r = DecodeRaster(s, 16, 4);
  ASSERT_TRUE(r.ok);
  h = 2166136261u;
  for (uint8_t v : r.bytes) h = (h ^ v) * 16777619u;
  if (streamHash != kGoldenStreamHash)
    GTEST_SKIP() << "this libjpeg-turbo writes another stream (" << streamHash << "); raster hash " << h;
  EXPECT_EQ(kGoldenRasterHash, h);
}

}  // namespace

namespace {

// The strip decoder (planes, SSE2 transform and conversion) against the plain MCU path: every MCU
// through jpgDecodingHuff (plain C transform, interleaved placement), then jpgConvertYCbCrToRGB
// in place. Both must give the same bytes for every sampling.
TEST_F(JpegStrips, StripDecoderEqualsTheMcuByMcuPath) {
  struct Case {
    int components, h, v;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{3, 1, 1}, Case{3, 2, 1}, Case{3, 1, 2}, Case{3, 2, 2}}) {
    const int width = 61, height = 45;
    const std::vector<uint8_t> s = Written(width, height, c.components, c.h, c.v);
    const Raster strips = DecodeRaster(s, 16, 1);
    ASSERT_TRUE(strips.ok);

    int32_t id = LoadIntoSlot(s);
    ASSERT_NE(0, id);
    JPGImageInfo* info = jpgSlotRecord(id);
    ASSERT_NE(nullptr, info);
    const int mw = info->nMCUWidth, mh = info->nMCUHeight, k = info->nComponents;
    const int cols = (width + mw - 1) / mw, rows = (height + mh - 1) / mh;
    const int stride = cols * mw * k;
    std::vector<uint8_t> mcus(static_cast<size_t>(stride) * rows * mh);
    JPGEcsNode* node = info->pEcsFirst;
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < cols; ++col)
        ASSERT_EQ(JPGMsg_Ok, jpgDecodingHuff(node, &node->nBytePos, &node->nBitPos, info,
                                             &mcus[static_cast<size_t>(row) * mh * stride + col * mw * k],
                                             stride, mw, mh, node->lDCPred));
    if (k == 3) {
      ASSERT_EQ(JPGMsg_Ok, jpgConvertYCbCrToRGB(mcus.data(), mcus.data(), 8, 3, 3, 1, cols * mw, rows * mh,
                                                stride, cols * mw, rows * mh, stride, 12));
    }
    PXJPGResetJpeg(&id);
    for (int y = 0; y < height; ++y)
      ASSERT_EQ(0, memcmp(&mcus[static_cast<size_t>(y) * stride],
                          &strips.bytes[static_cast<size_t>(y) * strips.bytesPerLine],
                          static_cast<size_t>(width) * k))
          << "sampling " << c.h << "x" << c.v << " components " << c.components << " line " << y;
  }
}

}  // namespace
