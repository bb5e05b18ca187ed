// The encoder's slot operations and jpgEncoder: quality bytes, sampling, channel sequences, edges,
// strips, the failure table, and round trips through libjpeg-turbo and our own decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "JPGEncoder.h"
#include "JPGJpegEncoder.h"
#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "PixtrelTestUtil.h"
#include "SyntheticPage.h"

namespace {

constexpr uint32_t kPinnedStreamHash = 1678082548u;

// Byte offsets of red, green and blue for channel sequences 0-5, and the pixel sizes each allows.
const int kRgbAt[6][3] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {2, 1, 0}, {1, 2, 3}};

// Packs RGB pixels into bytesPerPixel-byte pixels in the order of a sequence; other bytes 0x5A.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& rgb, int width, int height, int bytesPerPixel, int seq,
                          int stride) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * height, 0x5A);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        out[static_cast<size_t>(y) * stride + x * bytesPerPixel + kRgbAt[seq][c]] = rgb[(y * width + x) * 3 + c];
  return out;
}

struct Encoded {
  int32_t result = 0, status = 0;
  uint32_t size = 0;
  std::vector<uint8_t> stream;
};

Encoded Encode(const std::vector<uint8_t>& image, int quality, int bits, int seq, int width, int height,
               int stride, int compact = 0) {
  Encoded e;
  uint8_t* out = nullptr;
  e.result = jpgEncoder(image.data(), &out, compact, quality, bits, seq, width, height, stride, 300, 300, &e.size,
                        &e.status);
  if (out) e.stream.assign(out, out + e.size);
  FreeMemory(out);
  return e;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double err = 0;
  for (size_t i = 0; i < a.size(); ++i) err += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * a.size() / (err + 1e-9));
}

// (marker, first data bytes) of the frame header: the Y sampling byte and the component count.
struct Frame {
  int components = 0, ySampling = 0, firstLumaQuant = 0;
};
Frame ReadFrame(const std::vector<uint8_t>& s) {
  Frame f;
  for (size_t i = 2; i + 4 < s.size();) {
    const int marker = s[i + 1], length = s[i + 2] * 256 + s[i + 3];
    if (marker == 0xDB && s[i + 4] == 0) f.firstLumaQuant = s[i + 5];
    if (marker == 0xC0) f.components = s[i + 9], f.ySampling = s[i + 11];
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return f;
}

int LumaDc(int quality) {
  JPGQuantTable t{};
  JPGQuantTable* slots[4] = {&t, nullptr, nullptr, nullptr};
  jpgInitBaselineDCTQuantTb(slots, quality);
  return t.byQuant[0];
}

class JpegEncoderTest : public JpegSlotsTest {};

TEST_F(JpegEncoderTest, QualityByteGivesQualityAndSampling) {
  const int w = 48, h = 32;
  const std::vector<uint8_t> rgb = MakeSyntheticPage(w, h, 3);
  struct Row {
    int byte, quality, ySampling;
  } rows[] = {{0x00, 20, 0x21}, {0x1F, 98, 0x11}, {0x3A, 72, 0x22}, {0x2B, 77, 0x12}, {0x0F, 98, 0x21}};
  for (const Row& r : rows) {
    const Encoded e = Encode(rgb, r.byte, 24, 1, w, h, w * 3);
    ASSERT_EQ(0, e.result) << r.byte;
    const Frame f = ReadFrame(e.stream);
    EXPECT_EQ(3, f.components);
    EXPECT_EQ(r.ySampling, f.ySampling) << r.byte;
    EXPECT_EQ(LumaDc(r.quality), f.firstLumaQuant) << r.byte;
  }
  EXPECT_EQ(Encode(rgb, 0x0F, 24, 1, w, h, w * 3).stream, Encode(rgb, 0x8F, 24, 1, w, h, w * 3).stream);
  for (int byte : {0x40, 0x4F}) {
    const Encoded e = Encode(rgb, byte, 24, 1, w, h, w * 3);
    EXPECT_EQ(-4003, e.result);
    EXPECT_EQ(-1007, e.status);
  }
  const std::vector<uint8_t> gray = MakeSyntheticPage(w, h, 1);
  const Encoded g = Encode(gray, 0x30, 8, 0, w, h, w);
  ASSERT_EQ(0, g.result);
  EXPECT_EQ(1, ReadFrame(g.stream).components);
  EXPECT_EQ(0x11, ReadFrame(g.stream).ySampling);
}

// Every sequence and depth codes the same colours into the same bytes.
TEST_F(JpegEncoderTest, ChannelSequencesGiveIdenticalStreams) {
  const int w = 40, h = 24;
  const std::vector<uint8_t> rgb = MakeSyntheticPage(w, h, 3);
  const Encoded reference = Encode(rgb, 0x3A, 24, 1, w, h, w * 3);
  ASSERT_EQ(0, reference.result);
  for (int bpp : {3, 4}) {
    for (int seq = 0; seq <= 5; ++seq) {
      if (bpp == 3 && seq == 5) continue;
      const Encoded e = Encode(Pack(rgb, w, h, bpp, seq, w * bpp + 4), 0x3A, bpp * 8, seq, w, h, w * bpp + 4);
      ASSERT_EQ(0, e.result) << bpp << " " << seq;
      EXPECT_EQ(reference.stream, e.stream) << bpp << " " << seq;
    }
  }
  // Sequence 5 with 24-bit pixels would read blue from the next pixel: refused.
  const Encoded refused = Encode(rgb, 0x3A, 24, 5, w, h, w * 3);
  EXPECT_EQ(-4002, refused.result);
  EXPECT_EQ(-1006, refused.status);
  int32_t id = 0;
  EXPECT_EQ(-4, PXJPGJpegEncoder(&id, 0, 0, 50, 24, 5, w, h, 300, 300));
  EXPECT_EQ(0, id);
}

// Round trips: libjpeg-turbo decodes without a warning above a pinned quality floor, and our
// decoder agrees with it within 1.
struct RoundTrip {
  int byte;  // quality byte
  int channels;
  double floor;  // PSNR in dB, measured once and pinned a little below
};

TEST_F(JpegEncoderTest, RoundTripsThroughLibjpegAndOurDecoder) {
  const RoundTrip trips[] = {
      {0x30, 1, 28.9}, {0x3F, 1, 40.9}, {0x00, 3, 26.6}, {0x16, 3, 30.4}, {0x2B, 3, 35.0},
      {0x3B, 3, 32.6}, {0x1F, 3, 38.4}, {0x36, 3, 28.7},
  };
  const int w = 200, h = 136;
  for (const RoundTrip& t : trips) {
    const std::vector<uint8_t> src = MakeSyntheticPage(w, h, t.channels, 7);
    const Encoded e = Encode(src, t.byte, t.channels * 8, 1, w, h, w * t.channels);
    ASSERT_EQ(0, e.result) << t.byte;
    const JpegDecoded theirs = DecodeWithLibjpeg(e.stream);
    ASSERT_TRUE(theirs.ok) << t.byte;
    EXPECT_EQ(0, theirs.warnings) << t.byte;
    ASSERT_EQ(w, theirs.width);
    ASSERT_EQ(h, theirs.height);
    const double psnr = Psnr(src, theirs.pixels);
    EXPECT_GT(psnr, t.floor) << "quality byte " << t.byte;
    const Raster ours = DecodeRaster(e.stream);
    ASSERT_TRUE(ours.ok) << t.byte;
    ASSERT_EQ(theirs.pixels.size(), ours.bytes.size());
    int worst = 0;
    for (size_t i = 0; i < ours.bytes.size(); ++i) worst = std::max(worst, std::abs(ours.bytes[i] - theirs.pixels[i]));
    EXPECT_LE(worst, 1) << t.byte;
  }
}

// Right and bottom MCUs are coded from the padded band: sizes that are no multiple of the MCU.
TEST_F(JpegEncoderTest, OddSizesCodeTheirEdgeMcus) {
  for (int w : {1, 7, 1001}) {
    for (int h : {1, 7, 1001}) {
      if (w == 1001 && h == 1001) continue;
      const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 3, 3);
      const Encoded e = Encode(src, 0x1F, 24, 1, w, h, w * 3);
      ASSERT_EQ(0, e.result) << w << "x" << h;
      const JpegDecoded d = DecodeWithLibjpeg(e.stream);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(0, d.warnings);
      EXPECT_EQ(w, d.width);
      EXPECT_EQ(h, d.height);
      EXPECT_GT(Psnr(src, d.pixels), 33.0) << w << "x" << h;
    }
  }
}

TEST_F(JpegEncoderTest, StripsGiveTheSameStreamAsTheWholeImage) {
  const int w = 120, h = 2000;
  const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 3, 5);
  int32_t id = 0;
  uint32_t whole = 0;
  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 48, 72, 24, 1, w, h, 300, 300));
  ASSERT_GT(PXJPGWriteImage(&id, src.data(), w * 3, &whole), 0);
  std::vector<uint8_t> a(whole);
  ASSERT_EQ(1, PXJPGReadJFIF(&id, a.data(), whole));
  EXPECT_EQ(0, id);

  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 48, 72, 24, 1, w, h, 300, 300));
  uint32_t size = 12345;
  for (int y = 0; y < h; y += 64) {
    const int32_t rc = PXJPGWriteStrip(&id, src.data() + static_cast<size_t>(y) * w * 3, y, 64, w * 3, &size);
    if (y + 64 < h) {
      ASSERT_EQ(1, rc) << y;
      EXPECT_EQ(y == 0 ? 0u : 777u, size) << y;  // the first strip sets it to 0, the others leave it
      size = 777;
    } else {
      ASSERT_GT(rc, 0);
      EXPECT_EQ(whole, size);
    }
  }
  std::vector<uint8_t> b(size);
  ASSERT_EQ(1, PXJPGReadJFIF(&id, b.data(), size));
  EXPECT_EQ(a, b);
}

TEST_F(JpegEncoderTest, SlotOperationsOnWrongStates) {
  const int w = 16, h = 32;
  const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 3);
  int32_t id = 0;
  uint32_t size = 0;
  // A buffer one byte short: -3, and the slot is gone all the same.
  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 0, 50, 24, 1, w, h, 300, 300));
  ASSERT_GT(PXJPGWriteImage(&id, src.data(), w * 3, &size), 0);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(-3, PXJPGReadJFIF(&id, out.data(), size - 1));
  EXPECT_EQ(0, id);
  EXPECT_EQ(0, BusyIds());
  // A strip that does not start an MCU row, an id above 64, no encoder, a short 32-bit line.
  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 48, 50, 24, 1, w, h, 300, 300));
  EXPECT_EQ(-2, PXJPGWriteStrip(&id, src.data(), 8, 16, w * 3, &size));
  EXPECT_EQ(0, id);
  id = 65;
  EXPECT_EQ(-6, PXJPGWriteImage(&id, src.data(), w * 3, &size));
  EXPECT_EQ(-6, PXJPGWriteStrip(&id, src.data(), 0, 16, w * 3, &size));
  id = 0;
  EXPECT_EQ(-6, PXJPGReadJFIF(&id, out.data(), size));
  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 0, 50, 32, 2, w, h, 300, 300));
  const std::vector<uint8_t> wide(static_cast<size_t>(w) * 4 * h);
  EXPECT_EQ(-2, PXJPGWriteStrip(&id, wide.data(), 0, 16, w * 3, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0, id);
  // Height 0 makes an encoder of height 65535; compact flags do not change the stream.
  ASSERT_EQ(1, PXJPGJpegEncoder(&id, 1, 0, 50, 8, 0, w, 0, 300, 300));
  EXPECT_EQ(65535, jpgSlotRecord(id)->nHeight);
  PXJPGResetJpeg(&id);
  EXPECT_EQ(Encode(src, 0x16, 24, 1, w, h, w * 3, 0).stream, Encode(src, 0x16, 24, 1, w, h, w * 3, 1).stream);
}

TEST_F(JpegEncoderTest, WritesIntoTheCallersBufferOrAllocates) {
  const int w = 24, h = 16;
  const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 1);
  const Encoded allocated = Encode(src, 0x05, 8, 0, w, h, w);
  ASSERT_EQ(0, allocated.result);
  std::vector<uint8_t> mine(allocated.size + 16, 0xCC);
  uint8_t* out = mine.data();
  uint32_t size = 0;
  int32_t status = 1;
  ASSERT_EQ(0, jpgEncoder(src.data(), &out, 0, 0x05, 8, 0, w, h, w, 300, 300, &size, &status));
  EXPECT_EQ(mine.data(), out);
  EXPECT_EQ(allocated.size, size);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(std::equal(allocated.stream.begin(), allocated.stream.end(), mine.begin()));
  EXPECT_EQ(0xCC, mine[size]);
}

// The failure table: result and status, then no size, no output and no busy slot.
TEST_F(JpegEncoderTest, FailureTable) {
  const int w = 24, h = 16;
  const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 3);
  struct Row {
    const char* name;
    const uint8_t* image;
    int quality, bits, seq, width, height, stride, result, status;
  } rows[] = {
      {"sequence above 5", src.data(), 0, 24, 6, w, h, w * 3, -4002, -1006},
      {"null image", nullptr, 0, 24, 1, w, h, w * 3, -4003, -1013},
      {"width 0", src.data(), 0, 24, 1, 0, h, w * 3, -4003, -1007},
      {"height -1", src.data(), 0, 24, 1, w, -1, w * 3, -4003, -1007},
      {"short line", src.data(), 0, 24, 1, w, h, w * 3 - 1, -4003, -1007},
      {"sampling index 7", src.data(), 0x70, 24, 1, w, h, w * 3, -4003, -1007},
      {"depth 16", src.data(), 0, 16, 1, w, h, w * 3, -4002, -1006},
      {"width above 65535", src.data(), 0, 8, 1, 65536, 1, 65536, -4002, -1007},
  };
  for (const Row& r : rows) {
    uint8_t* out = nullptr;
    uint32_t size = 99;
    int32_t status = 1;
    EXPECT_EQ(r.result, jpgEncoder(r.image, &out, 0, r.quality, r.bits, r.seq, r.width, r.height, r.stride, 300,
                                   300, &size, &status))
        << r.name;
    EXPECT_EQ(r.status, status) << r.name;
    EXPECT_EQ(0u, size) << r.name;
    EXPECT_EQ(nullptr, out) << r.name;
    EXPECT_EQ(0, BusyIds()) << r.name;
  }
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t status = 0;
  EXPECT_EQ(-4003, jpgEncoder(src.data(), &out, 0, 0, 24, 1, w, h, w * 3, 300, 300, &size, nullptr));
  EXPECT_EQ(-4003, jpgEncoder(src.data(), &out, 0, 0, 24, 1, w, h, w * 3, 300, 300, nullptr, &status));
  EXPECT_EQ(-4003, jpgEncoder(src.data(), nullptr, 0, 0, 24, 1, w, h, w * 3, 300, 300, &size, &status));
  // No free id.
  std::vector<int32_t> held(kJPGMaxImageId, 0);
  for (auto& id : held) ASSERT_EQ(1, jpgAssignImageId(&id));
  EXPECT_EQ(-4000, jpgEncoder(src.data(), &out, 0, 0, 24, 1, w, h, w * 3, 300, 300, &size, &status));
  EXPECT_EQ(-1007, status);
  EXPECT_EQ(0u, size);
  for (auto& id : held) PXJPGResetJpeg(&id);
}

// Every allocation in turn fails: low memory is reported and nothing is left behind.
TEST_F(JpegEncoderTest, EachAllocationFailureIsReported) {
  const int w = 24, h = 16;
  const std::vector<uint8_t> src = MakeSyntheticPage(w, h, 3);
  for (int n = 1; n < 100; ++n) {
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = n;
    uint8_t* out = nullptr;
    uint32_t size = 99;
    int32_t status = 1;
    const int32_t rc = jpgEncoder(src.data(), &out, 0, 0x3A, 24, 1, w, h, w * 3, 300, 300, &size, &status);
    if (rc == 0 && ScopedAllocHooks::counts().allocs < n) {
      FreeMemory(out);
      break;
    }
    if (rc == 0) {  // the failing allocation was not one of ours
      FreeMemory(out);
      continue;
    }
    EXPECT_EQ(-4001, rc) << n;
    EXPECT_EQ(-1012, status) << n;
    EXPECT_EQ(0u, size) << n;
    EXPECT_EQ(nullptr, out) << n;
    EXPECT_EQ(0, BusyIds()) << n;
  }
}

// High quality on content that codes to the largest values: libjpeg-turbo reads it cleanly (it
// refuses sides above 65500), and our decoder reads the widest band there is.
TEST_F(JpegEncoderTest, ExtremeContentAtQuality98) {
  struct Case {
    int width, height, byte;
  } cases[] = {{64, 16, 0x1F}, {65500, 8, 0x1F}, {65535, 8, 0x1F}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px(static_cast<size_t>(c.width) * c.height * 3);
    uint32_t state = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
      const size_t x = (i / 3) % c.width, y = i / 3 / c.width;
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      px[i] = c.width == 64 ? (((x + y) & 1) ? 255 : 0) : static_cast<uint8_t>(state >> 24);
    }
    const Encoded e = Encode(px, c.byte, 24, 1, c.width, c.height, c.width * 3);
    ASSERT_EQ(0, e.result) << c.width;
    if (c.width == 65535) {
      const Raster ours = DecodeRaster(e.stream);
      ASSERT_TRUE(ours.ok);
      EXPECT_GT(Psnr(px, ours.bytes), 24.0);  // noise at quantiser 1 loses what the clamps cut
      continue;
    }
    const JpegDecoded d = DecodeWithLibjpeg(e.stream);
    ASSERT_TRUE(d.ok) << c.width;
    EXPECT_EQ(0, d.warnings) << c.width;
  }
}

// The same input codes to the same bytes in the 64- and 32-bit builds (checksum pinned).
TEST_F(JpegEncoderTest, StreamIsTheSameInBothBuilds) {
  const int w = 256, h = 256;
  const Encoded e = Encode(MakeSyntheticPage(w, h, 3, 11), 0x3A, 24, 1, w, h, w * 3);
  ASSERT_EQ(0, e.result);
  uint32_t hash = 2166136261u;
  for (uint8_t b : e.stream) hash = (hash ^ b) * 16777619u;
  EXPECT_EQ(kPinnedStreamHash, hash);
}

}  // namespace
