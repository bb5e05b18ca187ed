// Channel orders, the YCbCr to RGB conversion, the forward colour tables and the MCU cutters.
#include "JPGDecoder.h"
#include "JpegTestUtil.h"
#include "NumberedImages.h"

namespace {

// Checks the colour stages of the JPEG code in both directions against fixed numbers. On the
// decoding side a channel sequence code becomes byte positions, and YCbCr pixels become RGB,
// mostly within one buffer. On the encoding side the forward tables are checked first, since the
// MCU cutters take them as arguments to turn pixels into level-shifted blocks. Outputs are often
// pre-filled with values no correct result contains, so skipped or stray writes show up.
TEST(JpegColour, ChannelSequences) {
  const int32_t expected[6][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 3},
                                  {2, 1, 0, 0}, {2, 1, 0, 3}, {1, 2, 3, 0}};
  for (int32_t code = 0; code <= 5; ++code)
    for (int32_t channels : {3, 4}) {
      // No expected entry is -1, so a position left unwritten fails, including the fourth one when
      // there are only three channels.
      int32_t order[4] = {-1, -1, -1, -1};
      ASSERT_EQ(JPGMsg_Ok, jpgGetRGBChannelSequence(channels, code, order));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[code][i], order[i]) << code << "/" << i;
    }
  int32_t order[4] = {9, 9, 9, 9};
  // With one channel the sequence code has no effect on the first entry: code 4 would put channel
  // 2 first for colour, yet gray still reads byte 0.
  ASSERT_EQ(JPGMsg_Ok, jpgGetRGBChannelSequence(1, 4, order));
  EXPECT_EQ(0, order[0]);
  EXPECT_EQ(-2, jpgGetRGBChannelSequence(3, 6, order));
  EXPECT_EQ(-2, jpgGetRGBChannelSequence(2, 1, order));
  EXPECT_EQ(-2, jpgGetRGBChannelSequence(3, 1, nullptr));
}

TEST(JpegColour, InverseConversion) {
  struct Case {
    uint8_t ycc[3], rgb[3];
  };
  // The second and last rows land at the ends of the range. For {76, 85, 255}, red is 76 + 1.402 *
  // 127, about 254, while blue is 76 - 1.772 * 43, slightly below zero, and must clamp to 0 rather
  // than wrap to 255.
  const Case cases[] = {{{128, 128, 128}, {128, 128, 128}},
                        {{76, 85, 255}, {254, 0, 0}},
                        {{255, 128, 128}, {255, 255, 255}},
                        {{0, 128, 128}, {0, 0, 0}},
                        {{150, 44, 21}, {0, 255, 1}}};
  for (const Case& c : cases) {
    uint8_t px[3] = {c.ycc[0], c.ycc[1], c.ycc[2]};
    ASSERT_EQ(JPGMsg_Ok, jpgConvertYCbCrToRGB(px, px, 8, 3, 3, 1, 1, 1, 3, 1, 1, 3, 12));
    EXPECT_EQ(c.rgb[0], px[0]);
    EXPECT_EQ(c.rgb[1], px[1]);
    EXPECT_EQ(c.rgb[2], px[2]);
  }
}

TEST(JpegColour, InPlaceWideningKeepsTheFourthByte) {
  // Two rows of four pixels; sequence 5 (XRGB) widens 3-byte YCbCr pixels to 4 bytes in place.
  const int w = 4, h = 2, stride = 4 * w;
  std::vector<uint8_t> buf(stride * h, 0x5A);
  std::vector<uint8_t> reference(3 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Source pixels are packed at 3 bytes although the stride has room for 4, so each row holds
      // 12 bytes of YCbCr and 4 bytes of filler.
      uint8_t* p = &buf[y * stride + 3 * x];
      p[0] = static_cast<uint8_t>(60 + 20 * x), p[1] = static_cast<uint8_t>(100 + 10 * y), p[2] = 200;
      memcpy(&reference[(y * w + x) * 3], p, 3);
    }
  // The same pixels converted without widening give the expected colours, so the check below
  // concerns only placement and overwriting.
  ASSERT_EQ(JPGMsg_Ok, jpgConvertYCbCrToRGB(reference.data(), reference.data(), 8, 3, 3, 1, w, h, 3 * w, w, h,
                                            3 * w, 12));
  // Widened pixel 0 covers bytes 1 to 3, and byte 3 is the first source byte of pixel 1, so
  // converting left to right would destroy unread input. The copy is needed because byte 0 of an
  // output pixel keeps whatever lay there: for pixel 1 that is offset 4, its own old Cb.
  std::vector<uint8_t> before = buf;
  ASSERT_EQ(JPGMsg_Ok,
            jpgConvertYCbCrToRGB(buf.data(), buf.data(), 8, 3, 4, 5, w, h, stride, w, h, stride, 12));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &buf[y * stride + 4 * x];
      const uint8_t* r = &reference[(y * w + x) * 3];
      EXPECT_EQ(r[0], p[1]);
      EXPECT_EQ(r[1], p[2]);
      EXPECT_EQ(r[2], p[3]);
      EXPECT_EQ(before[y * stride + 4 * x], p[0]) << "byte 0 of pixel " << x << "," << y << " is not written";
    }
}

TEST(JpegColour, ConversionRefusals) {
  uint8_t px[12] = {};
  // An unknown sequence, a null buffer or a pixel too small for its sequence gives -2; an
  // unsupported channel count or bit depth gives -4.
  EXPECT_EQ(-2, jpgConvertYCbCrToRGB(px, px, 8, 3, 3, 6, 1, 1, 3, 1, 1, 3, 12));
  EXPECT_EQ(-4, jpgConvertYCbCrToRGB(px, px, 8, 1, 4, 1, 1, 1, 4, 1, 1, 4, 12));
  EXPECT_EQ(-4, jpgConvertYCbCrToRGB(px, px, 8, 3, 1, 1, 1, 1, 3, 1, 1, 3, 12));
  EXPECT_EQ(-4, jpgConvertYCbCrToRGB(px, px, 12, 3, 3, 1, 1, 1, 3, 1, 1, 3, 12));
  EXPECT_EQ(-2, jpgConvertYCbCrToRGB(nullptr, px, 8, 3, 3, 1, 1, 1, 3, 1, 1, 3, 12));
  EXPECT_EQ(-2, jpgConvertYCbCrToRGB(px, px, 8, 3, 3, 5, 1, 1, 3, 1, 1, 3, 12))
      << "XRGB does not fit 3 bytes";
  EXPECT_EQ(JPGMsg_Ok, jpgConvertYCbCrToRGB(px, px, 8, 3, 3, 1, 0, 1, 3, 1, 1, 3, 12))
      << "nothing to convert";
  // One component copies rows between buffers.
  uint8_t src[6] = {1, 2, 3, 4, 5, 6}, dst[6] = {};
  EXPECT_EQ(JPGMsg_Ok, jpgConvertYCbCrToRGB(src, dst, 8, 1, 1, 0, 3, 2, 3, 3, 2, 3, 12));
  EXPECT_EQ(0, memcmp(src, dst, 6));
}

TEST(JpegColour, ForwardTablesAndColourMcu) {
  const JPGForwardTables& t = jpgForwardColourTables();
  EXPECT_EQ(1, t.nBuilt);
  // Each table has three runs of 256 entries, for Y, Cb and Cr, scaled by 4096: 0.299 * 4096
  // rounds to 1225.
  EXPECT_EQ(1225, t.lRed[1]);
  EXPECT_EQ(-690, t.lRed[256 + 1]);
  EXPECT_EQ(2048, t.lRed[512 + 1]);
  EXPECT_EQ(2404, t.lGreen[1]);
  EXPECT_EQ(-1356, t.lGreen[256 + 1]);
  EXPECT_EQ(-1714, t.lGreen[512 + 1]);
  EXPECT_EQ(467, t.lBlue[1]);
  // The chroma runs of the blue table also carry 128 * 4096 = 524288. It enters each sum once,
  // keeping it positive before the shift, and the later subtraction of 128 removes it.
  EXPECT_EQ(2048 + 524288, t.lBlue[256 + 1]);
  EXPECT_EQ(-332 + 524288, t.lBlue[512 + 1]);

  struct Case {
    uint8_t rgb[3];
    int32_t ycc[3];
  };
  const Case cases[] = {
      {{255, 255, 255}, {127, 0, 0}}, {{0, 0, 0}, {-128, 0, 0}}, {{255, 0, 0}, {-52, -43, 127}}};
  const int32_t order[4] = {0, 1, 2, 0};
  const uint8_t scale[4] = {1, 1, 1, 1};
  for (const Case& c : cases) {
    std::vector<uint8_t> mcu(8 * 8 * 3);
    for (size_t i = 0; i < mcu.size(); ++i) mcu[i] = c.rgb[i % 3];
    // Components start 257 entries apart, enough for the four 64-entry luma blocks of a 4:2:0 MCU.
    std::vector<int32_t> work(4 * 257, 999);
    jpgGetColorMCU(mcu.data(), work.data(), 3, order, 24, 3, 8, 8, t.lRed, t.lGreen, t.lBlue, 12, scale,
                   scale);
    for (int comp = 0; comp < 3; ++comp)
      for (int k = 0; k < 64; ++k) ASSERT_EQ(c.ycc[comp], work[comp * 257 + k]) << comp << "/" << k;
  }
}

TEST(JpegColour, Mcu420TakesEverySecondPixelOfEverySecondRow) {
  const JPGForwardTables& t = jpgForwardColourTables();
  // BGRX pixels: the cutter reads through the channel order.
  const std::vector<uint8_t> rgb = NumberedRgb(16, 16, 0, 4);
  std::vector<uint8_t> bgrx = rgb;
  for (size_t p = 0; p < bgrx.size(); p += 4) std::swap(bgrx[p], bgrx[p + 2]);
  const int32_t order[4] = {2, 1, 0, 3};
  // These are per-component pixel steps: luma takes every pixel, chroma every second one in both
  // directions.
  const uint8_t hs[4] = {1, 2, 2, 1}, vs[4] = {1, 2, 2, 1};
  std::vector<int32_t> work(4 * 257, 999);
  jpgGetColorMCU(bgrx.data(), work.data(), 4, order, 64, 3, 16, 16, t.lRed, t.lGreen, t.lBlue, 12, hs, vs);
  // Computes one sample from the unswapped RGB copy, so a cutter that ignored the channel order
  // would disagree.
  auto expect = [&](int comp, int x, int y) {
    const uint8_t* p = &rgb[(y * 16 + x) * 4];
    return ((t.lRed[comp * 256 + p[0]] + t.lGreen[comp * 256 + p[1]] + t.lBlue[comp * 256 + p[2]]) >> 12) -
           128;
  };
  // Luma blocks follow each other left to right, then top to bottom: block 1 starts at pixel (8,
  // 0) and fills entries 64 to 127.
  const int corners[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  for (int b = 0; b < 4; ++b)
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k)
        ASSERT_EQ(expect(0, corners[b][0] + k, corners[b][1] + r), work[b * 64 + r * 8 + k])
            << "Y block " << b;
  for (int comp = 1; comp < 3; ++comp) {
    // Chroma is picked, not averaged: entry r * 8 + k comes from pixel (2k, 2r) alone.
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) ASSERT_EQ(expect(comp, 2 * k, 2 * r), work[comp * 257 + r * 8 + k]) << comp;
    EXPECT_EQ(999, work[comp * 257 + 64]) << "one chroma block only";
  }
}

TEST(JpegColour, GrayMcu) {
  const std::vector<uint8_t> gray = NumberedGray(8, 8);
  std::vector<int32_t> work(4 * 257, 999);
  const uint8_t one[4] = {1, 1, 1, 1};
  // Gray samples are only shifted by -128, so the channel order and the tables may be null here.
  jpgGetGrayMCU(gray.data(), work.data(), 1, nullptr, 8, 1, 8, 8, nullptr, nullptr, nullptr, 12, one, one);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(gray[i] - 128, work[i]);
  EXPECT_EQ(999, work[64]);
}

}  // namespace
