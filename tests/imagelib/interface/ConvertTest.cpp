// The pixel-format converters: fixed thresholds to 1 bit, colour to gray, the tone table, the
// automatic thresholds and the sub-samplers on numbered images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"
#include "TiffOracle.h"

namespace {

// A 10-pixel RGB row whose three channels give different bits at threshold 100.
std::vector<uint8_t> TenPixelRow() {
  // Reds 99 and 100 sit on either side of threshold 100, so the expected 0x5A (01011010) shows
  // that a value equal to the threshold gives a 1 bit.
  const uint8_t r[10] = {10, 200, 99, 100, 255, 0, 150, 50, 101, 30};
  const uint8_t g[10] = {200, 0, 200, 0, 200, 0, 200, 0, 0, 200};
  std::vector<uint8_t> row(30);
  for (int i = 0; i < 10; ++i) {
    row[i * 3] = r[i];
    row[i * 3 + 1] = g[i];
    // Blue equals the threshold in the whole row, so filter 3 must give ten 1 bits, 0xFF and 0xC0
    // when the background is 0.
    row[i * 3 + 2] = 100;
  }
  return row;
}

// Ten pixels fill ten of the 32 output bits. The rest of the second byte is padding: reds 101 and
// 30 give the bits 10, which become 0xBF with background 255 and 0x80 with background 0. The bytes
// after it take the background value itself, so 99 appears as 99 there although its padding bits
// are 0.
TEST(Color2BW, TenPixelRow) {
  struct Case {
    int background, filter;
    std::vector<uint8_t> out;
  };
  // Filters 0, 1 and 4 all expect the red bits, 2 the green ones and 3 the blue ones.
  const Case cases[] = {
      {255, 1, {0x5A, 0xBF, 0xFF, 0xFF}}, {0, 1, {0x5A, 0x80, 0x00, 0x00}},
      {99, 1, {0x5A, 0x80, 99, 99}},      {255, 0, {0x5A, 0xBF, 0xFF, 0xFF}},
      {255, 4, {0x5A, 0xBF, 0xFF, 0xFF}}, {255, 2, {0xAA, 0x7F, 0xFF, 0xFF}},
      {255, 3, {0xFF, 0xFF, 0xFF, 0xFF}}, {0, 3, {0xFF, 0xC0, 0x00, 0x00}},
  };
  const std::vector<uint8_t> row = TenPixelRow();
  for (const Case& c : cases) {
    std::vector<uint8_t> out(5, 0xEE);
    EXPECT_EQ(0, Color2BW(out.data(), row.data(), 1, 30, 4, 100, c.background, c.filter));
    EXPECT_EQ(c.out, std::vector<uint8_t>(out.begin(), out.begin() + 4))
        << "background " << c.background << " filter " << c.filter;
    EXPECT_EQ(0xEE, out[4]);
  }
}

// A short output line takes only the pixels it has room for; an input line that is not a
// multiple of 3 holds inBytes / 3 whole pixels.
TEST(Color2BW, NeverWritesBeyondTheOutputLine) {
  std::vector<uint8_t> two;
  const std::vector<uint8_t> row = TenPixelRow();
  for (int y = 0; y < 2; ++y) {
    two.insert(two.end(), row.begin(), row.end());
    two.push_back(0x33);  // the 31st byte of each line
  }
  // Lines are 31 bytes apart, so this is the second row's first red. Raising it from 10 to 255
  // turns 0x5A into 0xDA; a converter that stepped by 30 would read the filler 0x33 (51, below the
  // threshold) instead.
  two[31] = 255;  // the second row's first pixel turns bit 7 on
  std::vector<uint8_t> out(3, 0xEE);
  Color2BW(out.data(), two.data(), 2, 31, 1, 100, 255, 1);
  EXPECT_EQ(std::vector<uint8_t>({0x5A, 0xDA, 0xEE}), out);
}

// Each row writes 3 bytes for 20 read, so a front-to-back pass that stores a byte after reading
// its eight pixels overwrites only pixels it has finished with. Any other order could destroy
// input before it is read.
TEST(Gray2BW, InPlaceEqualsIntoANewBuffer) {
  const std::vector<uint8_t> src = NumberedGray(20, 5);  // values 0..99
  std::vector<uint8_t> out(15, 0xEE);
  Gray2BW(out.data(), src.data(), 5, 20, 3, 50, 255);
  std::vector<uint8_t> inPlace = src;
  Gray2BW(inPlace.data(), inPlace.data(), 5, 20, 3, 50, 255);
  EXPECT_EQ(out, std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + 15));
  // Row 2 holds 40..59: ten dark pixels, ten light ones and four padding bits.
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x3F, 0xFF}), std::vector<uint8_t>(out.begin() + 6, out.begin() + 9));
  // Row 0 holds 0..19, all dark: 20 zero bits, then four padding bits set by background 255, hence
  // 0x0F.
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x00, 0x0F}), std::vector<uint8_t>(out.begin(), out.begin() + 3));
}

TEST(Gray2BW, DumpsItsResult) {
  TempDir dir;
  ScopedDebug debug(0x40000000u, dir.path());
  const std::vector<uint8_t> src = NumberedGray(20, 5);
  std::vector<uint8_t> out(15);
  Gray2BW(out.data(), src.data(), 5, 20, 3, 50, 0);
  TiffImage t = ReadTiffWithLibtiff(dir.file("dropbw_out.tif"));
  ASSERT_TRUE(t.ok);
  // The dump is as wide as the packed line, 3 bytes x 8 bits, and not the 20 pixels of the image.
  EXPECT_EQ(24u, t.width);
  EXPECT_EQ(5u, t.height);
  EXPECT_EQ(200.0f, t.xRes);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(0, memcmp(&out[y * 3], t.rows[y].data(), 3));
}

// Filter 0 mixes the channels: 18 and 120 fit (3r + 6g + b) / 10, as in (600 + 600 + 0) / 10 =
// 120. Lum, used for the sub-samplers below, would give 118 for that pixel, so the two formulas
// are not interchangeable. Filters 4 and 9 give red, like 1.
TEST(Color2Gray, ChannelsLuminanceAndBypass) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = 2;
  ni.InImage.Line = 1;
  ni.InImage.BitsPerPixel = 24;
  const uint8_t rgb[6] = {10, 20, 30, 200, 100, 0};
  const struct {
    uint8_t filter;
    uint8_t out0, out1;
  } cases[] = {{0, 18, 120}, {1, 10, 200}, {2, 20, 100}, {3, 30, 0}, {4, 10, 200}, {9, 10, 200}};
  for (const auto& c : cases) {
    ni.OutImage.Gray.ColorFilter = c.filter;
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, Color2Gray(out, rgb, &ni));
    EXPECT_EQ(c.out0, out[0]) << int(c.filter);
    EXPECT_EQ(c.out1, out[1]) << int(c.filter);
    EXPECT_EQ(0xEE, out[2]);
  }
  EXPECT_EQ(2, static_cast<int>(ni.OutImage.ImageWidth));
  EXPECT_EQ(1, static_cast<int>(ni.OutImage.ImageHeight));

  const std::vector<uint8_t> gray = NumberedGray(7, 3);
  // The filter is still 9 from the last case; 8-bit input is expected to come out as an exact copy
  // all the same.
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.Pixel = 7;
  ni.InImage.Line = 3;
  std::vector<uint8_t> copy(21);
  EXPECT_EQ(0, Color2Gray(copy.data(), gray.data(), &ni));
  EXPECT_EQ(gray, copy);
  EXPECT_EQ(7, static_cast<int>(ni.OutImage.ImageWidth));
  EXPECT_EQ(3, static_cast<int>(ni.OutImage.ImageHeight));
  // Cleared so that the 7 checked below can only come from the call without an output buffer.
  ni.OutImage.ImageWidth = 0;
  EXPECT_EQ(0, Color2Gray(nullptr, gray.data(), &ni)) << "8-bit input without output only reports its size";
  EXPECT_EQ(7, static_cast<int>(ni.OutImage.ImageWidth));
}

// Brightness and contrast stay int, so values such as -20 or 999 reach BuildToneTable as they are;
// the other settings are narrowed by the casts first.
std::vector<uint8_t> ToneTable(int brightness, int contrast, int white, int black, int gamma,
                               intptr_t invert = 0) {
  std::vector<uint8_t> t(256, 0xEE);
  BuildToneTable(t.data(), brightness, contrast, static_cast<uint8_t>(white), static_cast<uint8_t>(black),
                 static_cast<uint16_t>(gamma), invert);
  return t;
}

TEST(BuildToneTable, WorkedCases) {
  std::vector<uint8_t> identity(256), zeros(256, 0), inverted(256), contrast150(256), brightness50(256),
      contrast0(256, 127), gamma50(256);
  for (int i = 0; i < 256; ++i) {
    identity[i] = static_cast<uint8_t>(i);
    inverted[i] = static_cast<uint8_t>(255 - i);
    // Contrast 150: Co = 63, the window 63..191 stretched over 0..255 (width 129).
    contrast150[i] = static_cast<uint8_t>(i < 63 ? 0 : i < 192 ? (i - 63) * 255 / 129 : 255);
    // Brightness 50: Bo = -63.
    brightness50[i] = static_cast<uint8_t>(i < 63 ? 0 : i - 63);
  }
  // Contrast 0: Co = -127 squeezes everything to 127, the top value to 128.
  contrast0[255] = 128;
  EXPECT_EQ(identity, ToneTable(100, 100, 255, 0, 100));
  // Gamma 100 keeps the values and 50 squares them, which fits an exponent of 100 / gamma. Gamma 0
  // has no such exponent, and an all-zero table is expected for it.
  EXPECT_EQ(zeros, ToneTable(100, 100, 255, 0, 0));
  EXPECT_EQ(inverted, ToneTable(100, 100, 255, 0, 100, 1));
  EXPECT_EQ(contrast150, ToneTable(100, 150, 255, 0, 100));
  EXPECT_EQ(73, contrast150[100]);  // (100 - 63) * 255 / 129 = 73.1
  EXPECT_EQ(brightness50, ToneTable(50, 100, 255, 0, 100));
  EXPECT_EQ(contrast0, ToneTable(100, 0, 255, 0, 100));
  // Gamma 50 squares: 255 x (128 / 255)^2 = 64.25.
  std::vector<uint8_t> g = ToneTable(100, 100, 255, 0, 50);
  EXPECT_EQ(64, g[128]);
  EXPECT_EQ(0, g[1]);
  EXPECT_EQ(255, g[255]);
}

// The pairs pin the range 0..200 for both brightness and contrast: a value outside it must give
// the same table as the nearest end.
TEST(BuildToneTable, OutOfRangeSettingsAreClamped) {
  EXPECT_EQ(ToneTable(200, 100, 255, 0, 100), ToneTable(250, 100, 255, 0, 100));
  EXPECT_EQ(ToneTable(100, 0, 255, 0, 100), ToneTable(100, -20, 255, 0, 100));
  EXPECT_EQ(ToneTable(0, 200, 255, 0, 100), ToneTable(-5, 999, 255, 0, 100));
  // Reversed or empty windows give a table without dividing by zero.
  for (int contrast : {0, 100, 200})
    for (int white : {0, 100, 200}) EXPECT_EQ(256u, ToneTable(100, contrast, white, 100, 100).size());
}

// A one-row gray image holding the listed values (count times each).
std::vector<uint8_t> GrayOf(const std::vector<std::pair<int, int>>& values) {
  std::vector<uint8_t> img;
  for (const auto& v : values) img.insert(img.end(), v.second, static_cast<uint8_t>(v.first));
  return img;
}

// With three equal channels a colour pixel keeps its gray value under a plain mean, so gray and
// colour thresholds can be compared on the same data.
std::vector<uint8_t> RgbOfGray(const std::vector<uint8_t>& gray) {
  std::vector<uint8_t> rgb;
  for (uint8_t v : gray) rgb.insert(rgb.end(), 3, v);
  return rgb;
}

// One row with both steps 1, so every listed value is counted and the list is the whole histogram.
int GrayThreshold(const std::vector<uint8_t>& img) {
  return GrayToBinaryAutoThreshold(img.data(), static_cast<int32_t>(img.size()), 1, 1, 1);
}

// Every value once plus two more of each value of one band: no bin is sparse.
std::vector<uint8_t> EveryValueWithBand(int from, int to) {
  // For a band of 64 values this makes 256 + 2 x 64 = 384 samples, 192 of them in the band and 64
  // in each of the other three, so the chosen band is certain to dominate.
  std::vector<uint8_t> img;
  for (int v = 0; v < 256; ++v) img.push_back(static_cast<uint8_t>(v));
  for (int v = from; v <= to; ++v) img.insert(img.end(), 2, static_cast<uint8_t>(v));
  return img;
}

// The gray values fall into four bands of 64; the fullest band is picked and a sparse value is
// sought from its mean. With 64 samples at 250 the mean's own bin is full, and the top band's
// search goes down to 249, whereas band 0 searches upwards: its mean is 810 / 40 = 20.25, bins 20
// and 21 are filled, and 22 is taken.
TEST(AutoThreshold, Cases) {
  const std::vector<uint8_t> bright = GrayOf({{250, 64}});
  EXPECT_EQ(249, GrayThreshold(bright));
  const std::vector<uint8_t> brightRgb = RgbOfGray(bright);
  EXPECT_EQ(249, ColorToBinaryAutoThreshold(brightRgb.data(), 8, 8, 1, 1));
  // Band 0 dominates with mean 20: the first sparse value at or above it is 22.
  EXPECT_EQ(22, GrayThreshold(GrayOf({{10, 10}, {20, 10}, {21, 10}, {30, 10}, {200, 5}})));
  // No sparse bin: the band's default.
  EXPECT_EQ(64, GrayThreshold(EveryValueWithBand(0, 63)));
  // The upper three bands default to the value just below them, 63, 127 and 191; band 0 defaults
  // to 64, just above it.
  EXPECT_EQ(63, GrayThreshold(EveryValueWithBand(64, 127)));
  EXPECT_EQ(127, GrayThreshold(EveryValueWithBand(128, 191)));
  EXPECT_EQ(191, GrayThreshold(EveryValueWithBand(192, 255)));
  // No samples.
  EXPECT_EQ(64, GrayToBinaryAutoThreshold(bright.data(), 8, 0, 1, 1));
  // A row step of 0, a column step of 0 and a null image each count as no samples and end at band
  // 0's default.
  EXPECT_EQ(64, GrayToBinaryAutoThreshold(bright.data(), 8, 8, 0, 1));
  EXPECT_EQ(64, ColorToBinaryAutoThreshold(brightRgb.data(), 8, 8, 1, 0));
  EXPECT_EQ(64, ColorToBinaryAutoThreshold(nullptr, 8, 8, 1, 1));
}

// Value 128 lies in band 1 for colour and in band 2 for gray, which changes the dominant band.
TEST(AutoThreshold, Value128BelongsToDifferentBands) {
  const std::vector<uint8_t> gray = GrayOf({{128, 3}, {100, 2}, {160, 2}});
  const std::vector<uint8_t> rgb = RgbOfGray(gray);
  // In colour 128 joins 100, giving band 1 five of the seven samples. Their mean is (3 x 128 + 2 x
  // 100) / 5 = 116.8, and 116 is empty, so it is taken at once.
  EXPECT_EQ(116, ColorToBinaryAutoThreshold(rgb.data(), 7, 1, 1, 1));
  // In gray 128 joins 160 instead: (3 x 128 + 2 x 160) / 5 = 140.8, which gives 140.
  EXPECT_EQ(140, GrayThreshold(gray));
}

TEST(AutoThreshold, SamplesOnlyTheSteppedPixels) {
  // Sampled pixels (even rows and columns) are 250, the others 10.
  std::vector<uint8_t> img(16 * 6, 10);
  for (int y = 0; y < 6; y += 2)
    for (int x = 0; x < 16; x += 2) img[y * 16 + x] = 250;
  // Only 24 of the 96 pixels are bright. If the skipped ones were counted, the 72 dark pixels
  // would make band 0 dominant and the result could not be 249.
  EXPECT_EQ(249, GrayToBinaryAutoThreshold(img.data(), 16, 6, 2, 2));
}

TEST(SubSamplers, BottomRightAnchoring) {
  // 10 x 7 image, step 3: rows 3 and 6, columns 3, 6 and 9.
  const std::vector<uint8_t> gray = NumberedGray(10, 7);
  uint8_t* out = nullptr;
  // The output is 10 / 3 by 7 / 3, so 3 x 2 pixels. A pixel's value is row x 10 + column: 33 is
  // row 3, column 3, and 69 is the last pixel of the image.
  ASSERT_EQ(1, Gray2GrayScaled(gray.data(), 10, 7, 3, &out));
  EXPECT_EQ(std::vector<uint8_t>({33, 36, 39, 63, 66, 69}), std::vector<uint8_t>(out, out + 6));
  FreeMemory(out);

  const std::vector<uint8_t> rgb = NumberedRgb(10, 7);
  out = nullptr;
  ASSERT_EQ(1, Color2ColorScaled(rgb.data(), 10, 7, 3, &out));
  const int rows[2] = {3, 6}, cols[3] = {3, 6, 9};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // Red carries the row and green the column, so a failure tells which of the two was sampled
      // wrongly.
      EXPECT_EQ(rows[r], out[(r * 3 + c) * 3]);
      EXPECT_EQ(cols[c], out[(r * 3 + c) * 3 + 1]);
      EXPECT_EQ(NumberedBlue(cols[c], rows[r]), out[(r * 3 + c) * 3 + 2]);
    }
  FreeMemory(out);

  const std::vector<uint8_t> bits = NumberedBits(10, 5);
  uint8_t** bin = nullptr;
  // The row step comes before the column step: 2 gives rows 2 and 4, 3 gives columns 3, 6 and 9.
  ASSERT_EQ(1, BW2BinArray(bits.data(), 10, 5, 2, 3, &bin));
  const int bitRows[2] = {2, 4};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(NumberedBit(cols[c], bitRows[r]), bin[r][c]) << r << "," << c;
  // This one call on the row pointers is the only release; the rows are not freed one by one.
  FreeMemory(bin);
}

// The weights add up to 65536, so white stays 255 after the shift; fractions are cut off.
uint8_t Lum(int r, int g, int b) { return static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b) >> 16); }

// Mode 4 reads 3-byte pixels, modes 8 and 16 read 4-byte ones. Modes 4 and 8 take bytes 0 to 2 as
// red, green and blue; mode 16 skips byte 0, so the row number drops out and the fourth byte,
// 0xA5, acts as blue.
TEST(SubSamplers, ColorToGrayByScanMode) {
  const int rows[2] = {3, 6}, cols[3] = {3, 6, 9};
  const std::vector<uint8_t> rgb = NumberedRgb(10, 7), rgbx = NumberedRgb(10, 7, 0, 4);
  for (int mode : {4, 8, 16}) {
    SCOPED_TRACE(mode);
    uint8_t* out = nullptr;
    ASSERT_EQ(1, Color2GrayScaled(mode == 4 ? rgb.data() : rgbx.data(), 10, 7, 3, static_cast<uint8_t>(mode),
                                  &out));
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        const int x = cols[c], y = rows[r];
        uint8_t expected = mode == 16 ? Lum(x, NumberedBlue(x, y), 0xA5) : Lum(y, x, NumberedBlue(x, y));
        EXPECT_EQ(expected, out[r * 3 + c]);
      }
    FreeMemory(out);
  }
  uint8_t* out = nullptr;
  // Modes 2 and 32 are refused before an output is handed over, so the pointer must still be null
  // below.
  EXPECT_EQ(-4002, Color2GrayScaled(rgb.data(), 10, 7, 3, 2, &out));
  EXPECT_EQ(-4002, Color2GrayScaled(rgb.data(), 10, 7, 3, 32, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(1, RGB2GrayScaled(rgb.data(), 10, 7, 3, &out));
  EXPECT_EQ(Lum(3, 3, NumberedBlue(3, 3)), out[0]);
  FreeMemory(out);
  out = nullptr;
  ASSERT_EQ(1, RGB2Gray(rgb.data(), 10, 7, &out));
  EXPECT_EQ(Lum(5, 4, NumberedBlue(4, 5)), out[5 * 10 + 4]);
  FreeMemory(out);
}

TEST(SubSamplers, TopLeftAnchoring) {
  // Rows 0, 2 and 4 and columns 0, 3 and 6 of a 10 x 7 gray image.
  const std::vector<uint8_t> gray = NumberedGray(10, 7);
  uint8_t** bin = nullptr;
  ASSERT_EQ(1, Gray2BinArray(gray.data(), 10, 7, 2, 3, 35, &bin));
  // The sampled values are 0, 3, 6, then 20, 23, 26, then 40, 43, 46; only the last row exceeds
  // threshold 35. Row 6 and column 9, which the bottom-right samplers would use, are left out.
  const std::vector<std::vector<uint8_t>> expected = {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(expected[r], std::vector<uint8_t>(bin[r], bin[r] + 3)) << r;
  FreeMemory(bin);

  const std::vector<uint8_t> rgb = NumberedRgb(10, 7);
  ASSERT_EQ(1, Color2BinArray(rgb.data(), 10, 7, 2, 3, 90, &bin));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int y = r * 2, x = c * 3;
      // The plain mean of the channels is compared, not Lum, and a mean equal to the threshold
      // gives 0.
      EXPECT_EQ((y + x + NumberedBlue(x, y)) / 3 > 90 ? 1 : 0, bin[r][c]) << r << "," << c;
    }
  FreeMemory(bin);
  // Threshold 0: the automatic one.
  const int automatic = ColorToBinaryAutoThreshold(rgb.data(), 10, 7, 2, 3);
  uint8_t** a = nullptr;
  uint8_t** b = nullptr;
  ASSERT_EQ(1, Color2BinArray(rgb.data(), 10, 7, 2, 3, 0, &a));
  ASSERT_EQ(1, Color2BinArray(rgb.data(), 10, 7, 2, 3, automatic, &b));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(0, memcmp(a[r], b[r], 3));
  FreeMemory(a);
  FreeMemory(b);

  // BW2MaskScaled: width 21 counts as 16, step 2 gives 8 x 2 from rows 0 and 2.
  const std::vector<uint8_t> bits = NumberedBits(21, 5);
  uint8_t* mask = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(1, BW2MaskScaled(bits.data(), 21, 5, 3, 2, &mask, &w, &h));
  EXPECT_EQ(8, w);
  EXPECT_EQ(2, h);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(NumberedBit(c * 2, r * 2) ? 255 : 0, mask[r * 8 + c]);
  FreeMemory(mask);
  mask = nullptr;
  // The polarity is the reverse of BW2MaskScaled: a set bit gives 0. The width is not cut to 16
  // here, since 21 / 5 = 4 columns are expected.
  ASSERT_EQ(1, BW2Mask(bits.data(), 21, 5, 3, 2, 5, &mask));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(NumberedBit(c * 5, r * 2) ? 0 : 255, mask[r * 4 + c]);
  FreeMemory(mask);
}

// A set bit is black (0) and a clear one white (255); the highest bit is the leftmost pixel.
TEST(SubSamplers, BW2GrayEveryPixel) {
  const uint8_t byte = 0x80;
  uint8_t* out = nullptr;
  ASSERT_EQ(1, BW2Gray(&byte, 1, 8, 1, &out));
  EXPECT_EQ(std::vector<uint8_t>({0, 255, 255, 255, 255, 255, 255, 255}), std::vector<uint8_t>(out, out + 8));
  FreeMemory(out);
  // Pixels beyond the line length are white.
  const uint8_t two[2] = {0xFF, 0xFF};
  out = nullptr;
  // Each line has one byte but ten pixels are asked for. Reading on into the second line's 0xFF
  // would make pixels 8 and 9 of the first line black.
  ASSERT_EQ(1, BW2Gray(two, 1, 10, 2, &out));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(x < 8 ? 0 : 255, out[y * 10 + x]);
  FreeMemory(out);
}

// All calls share the same two output pointers, so the null checks at the end catch an allocation
// made by any of them.
TEST(SubSamplers, StepZeroGivesNoOutput) {
  const std::vector<uint8_t> gray = NumberedGray(10, 7), rgb = NumberedRgb(10, 7), bits = NumberedBits(16, 4);
  uint8_t* out = nullptr;
  uint8_t** bin = nullptr;
  int32_t w = -1, h = -1;
  EXPECT_EQ(0, Gray2GrayScaled(gray.data(), 10, 7, 0, &out));
  EXPECT_EQ(0, Color2ColorScaled(rgb.data(), 10, 7, 0, &out));
  EXPECT_EQ(0, Color2GrayScaled(rgb.data(), 10, 7, 0, 4, &out));
  EXPECT_EQ(0, BW2MaskScaled(bits.data(), 16, 4, 2, 0, &out, &w, &h));
  EXPECT_EQ(0, BW2Mask(bits.data(), 16, 4, 2, 0, 1, &out));
  EXPECT_EQ(0, BW2BinArray(bits.data(), 16, 4, 1, 0, &bin));
  EXPECT_EQ(0, Gray2BinArray(gray.data(), 10, 7, 0, 1, 50, &bin));
  EXPECT_EQ(0, Color2BinArray(rgb.data(), 10, 7, 1, 0, 0, &bin));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(nullptr, bin);
  EXPECT_EQ(-1, w);
}

// Position 0 is the lowest bit, the reverse of the pixel order in a packed line. Positions outside
// 0..7 give 0 even for 0xFF.
TEST(SubSamplers, GetBit) {
  EXPECT_EQ(1, GetBit(0x80, 7));
  EXPECT_EQ(0, GetBit(0x80, 0));
  EXPECT_EQ(1, GetBit(0x01, 0));
  EXPECT_EQ(1, GetBit(0x24, 2));
  EXPECT_EQ(0, GetBit(0xFF, 8));
  EXPECT_EQ(0, GetBit(0xFF, -1));
}

}  // namespace
