// The general toolkit's pixel-format converters: the nine colour converters in place, into a new
// buffer and into the caller's buffer against a per-pixel reference, their pad bytes and memory
// failures; the bit converters' polarity, partial bytes, round trips and in-place forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "IptConvert.h"
#include "IptTestUtil.h"
#include "NumberedImages.h"
#include "PixtrelTestUtil.h"

namespace {

using Converter = int32_t (*)(uint8_t*, int32_t, int32_t, uint8_t**);

// Describes a converter by its layout so that one reference serves all nine. G and B follow R
// directly in each format, and the pad of a four-byte pixel is at offset 0 when R is at 1, at 3
// when R is at 0.
struct ConverterCase {
  const char* name;
  Converter convert;
  int from, to;  // bytes per pixel of source and output
  int fromRed;   // offset of R in a source pixel
  int toRed;     // offset of R in an output pixel (-1: gray)
};

const ConverterCase kConverters[] = {
    {"RGB2Gray", iptRGB2Gray, 3, 1, 0, -1},   {"XRGB2Gray", iptXRGB2Gray, 4, 1, 1, -1},
    {"RGBX2Gray", iptRGBX2Gray, 4, 1, 0, -1}, {"RGB2XRGB", iptRGB2XRGB, 3, 4, 0, 1},
    {"RGB2RGBX", iptRGB2RGBX, 3, 4, 0, 0},    {"XRGB2RGB", iptXRGB2RGB, 4, 3, 1, 0},
    {"XRGB2RGBX", iptXRGB2RGBX, 4, 4, 1, 0},  {"RGBX2RGB", iptRGBX2RGB, 4, 3, 0, 0},
    {"RGBX2XRGB", iptRGBX2XRGB, 4, 4, 0, 1},
};

// Where a converter writes.
enum class Output { kInPlace, kSlotHoldingSource, kNewBuffer, kCallersBuffer };
// The first two both mean in place: a null slot address, or a slot that already holds the source
// pointer. A slot holding null asks for a new buffer, and one holding another pointer names the
// caller's buffer.
const Output kOutputs[] = {Output::kInPlace, Output::kSlotHoldingSource, Output::kNewBuffer,
                           Output::kCallersBuffer};
const uint8_t kCallersFill = 9;    // what the caller's buffer holds before the call
const uint8_t kBeyondFill = 0xC3;  // the bytes of an in-place buffer beyond both images

const char* OutputName(Output o) {
  switch (o) {
    case Output::kInPlace:
      return "in place";
    case Output::kSlotHoldingSource:
      return "slot holding the source";
    case Output::kNewBuffer:
      return "new buffer";
    default:
      return "caller's buffer";
  }
}

// The output a converter should give: the pad byte of a four-byte output is the source's pad
// when there is one, else 0 written in place, 0 in a new (cleared) buffer, and the old byte of
// the caller's buffer.
std::vector<uint8_t> Expected(const ConverterCase& c, const std::vector<uint8_t>& src, size_t pixels,
                              Output o) {
  std::vector<uint8_t> out(pixels * c.to);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = &src[i * c.from];
    const uint8_t r = s[c.fromRed], g = s[c.fromRed + 1], b = s[c.fromRed + 2];
    uint8_t* d = &out[i * c.to];
    if (c.toRed < 0) {
      // The weights add up to 32, so the shift by 5 is the division that keeps the result within a
      // byte: white gives 32 * 255 >> 5 = 255. The fraction is dropped, not rounded.
      d[0] = static_cast<uint8_t>((10 * r + 19 * g + 3 * b) >> 5);
      continue;
    }
    d[c.toRed] = r;
    d[c.toRed + 1] = g;
    d[c.toRed + 2] = b;
    if (c.to == 4) {
      // The pad takes the end of the pixel that R, G and B leave free: offset 3 when R is at 0,
      // otherwise offset 0.
      const int pad = c.toRed == 0 ? 3 : 0;
      d[pad] = c.from == 4 ? s[c.fromRed == 0 ? 3 : 0] : o == Output::kCallersBuffer ? kCallersFill : 0;
    }
  }
  return out;
}

struct Converted {
  // Starts at a value other than success, so a result that was never set cannot pass for one.
  int32_t result = -1;
  std::vector<uint8_t> output;  // the output image
  std::vector<uint8_t> buffer;  // in place: the whole buffer; otherwise the source after the call
};

Converted Convert(const ConverterCase& c, const std::vector<uint8_t>& src, int w, int h, Output o) {
  const size_t pixels = size_t(w) * h;
  const size_t outBytes = pixels * c.to;
  Converted r;
  // The converters take a pointer to writable pixels, so they work on a copy and the test's source
  // stays as the reference.
  r.buffer = src;
  if (o == Output::kInPlace || o == Output::kSlotHoldingSource) {
    // In place the buffer has to hold the larger of the two images: 7 x 5 pixels from three to
    // four bytes are 105 bytes in and 140 out, giving 148 with the extra eight.
    r.buffer.resize(std::max(src.size(), outBytes) + 8, kBeyondFill);
    uint8_t* p = r.buffer.data();
    r.result = c.convert(r.buffer.data(), w, h, o == Output::kInPlace ? nullptr : &p);
    // A slot that names the source must still name it afterwards; in-place work may not move the
    // image to another buffer.
    EXPECT_EQ(r.buffer.data(), p);
    r.output.assign(r.buffer.begin(), r.buffer.begin() + outBytes);
  } else if (o == Output::kNewBuffer) {
    OwnedOutput out;
    r.result = c.convert(r.buffer.data(), w, h, out.slot());
    // A function that returns a value cannot use the ASSERT macros, so the test goes on after a
    // failure here and the next line must guard against null.
    EXPECT_NE(nullptr, out.p);
    if (out.p) r.output = out.bytes(outBytes);
  } else {
    // The fill shows which bytes the converter leaves alone, such as the pad of a widened pixel.
    r.output.assign(outBytes, kCallersFill);
    uint8_t* p = r.output.data();
    r.result = c.convert(r.buffer.data(), w, h, &p);
    EXPECT_EQ(r.output.data(), p);
  }
  return r;
}

// ---- The nine colour converters ----

TEST(IptColourConverters, EveryOutputFollowsTheReferenceAndInPlaceEqualsSeparate) {
  // More than one pixel matters for widening in place: the four output bytes of pixel 0 already
  // cover byte 3, the R of pixel 1, so a plain front-to-back loop would destroy pixels not yet
  // read.
  const int sizes[][2] = {{1, 1}, {7, 5}, {33, 3}};
  for (const ConverterCase& c : kConverters)
    for (const auto& size : sizes)
      for (Output o : kOutputs) {
        SCOPED_TRACE(std::string(c.name) + ", " + OutputName(o) + ", width " + std::to_string(size[0]));
        const int w = size[0], h = size[1];
        const std::vector<uint8_t> src = RandomBytes(size_t(w) * h * c.from, w * 131 + c.from);
        const Converted r = Convert(c, src, w, h, o);
        EXPECT_EQ(0, r.result);
        EXPECT_EQ(Expected(c, src, size_t(w) * h, o), r.output);
        // In place the source is overwritten by design, so only the two separate outputs can be
        // held to leave it unchanged.
        if (o == Output::kNewBuffer || o == Output::kCallersBuffer) {
          EXPECT_EQ(src, r.buffer) << "source kept";
        }
      }
}

TEST(IptColourConverters, PrimariesAndWhiteGiveTheirGrayValues) {
  struct Colour {
    uint8_t rgb[3];
    uint8_t gray;
  };
  // Red is 2550 / 32 = 79.7, green 4845 / 32 = 151.4 and blue 765 / 32 = 23.9, each cut down. The
  // three gray values add up to 253 while white gives 255, so the division has to come after the
  // sum, not for each channel.
  const Colour colours[] = {{{255, 0, 0}, 79}, {{0, 255, 0}, 151}, {{0, 0, 255}, 23}, {{255, 255, 255}, 255}};
  for (const ConverterCase& c : kConverters) {
    if (c.toRed >= 0) continue;
    for (const Colour& colour : colours)
      for (Output o : kOutputs) {
        SCOPED_TRACE(std::string(c.name) + ", " + OutputName(o));
        // The fill gives a four-byte source a pad that is not 0, so a converter that let the pad
        // into the sum would miss the gray value.
        std::vector<uint8_t> pixel(c.from, 0x5A);
        std::copy(colour.rgb, colour.rgb + 3, pixel.begin() + c.fromRed);
        const Converted r = Convert(c, pixel, 1, 1, o);
        ASSERT_EQ(0, r.result);
        EXPECT_EQ(colour.gray, r.output[0]);
      }
  }
}

TEST(IptColourConverters, WideningWritesThePadOnlyInPlace) {
  struct Case {
    Converter convert;
    Output output;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {iptRGB2XRGB, Output::kInPlace, {0, 1, 2, 3}},
      {iptRGB2XRGB, Output::kNewBuffer, {0, 1, 2, 3}},
      {iptRGB2XRGB, Output::kCallersBuffer, {9, 1, 2, 3}},
      {iptRGB2RGBX, Output::kInPlace, {1, 2, 3, 0}},
      {iptRGB2RGBX, Output::kNewBuffer, {1, 2, 3, 0}},
      {iptRGB2RGBX, Output::kCallersBuffer, {1, 2, 3, 9}},
  };
  for (const Case& k : cases) {
    // `Convert` reads just the function and the output's bytes per pixel from this record; the
    // offsets of R have no effect here, as the expected bytes are written out in the cases.
    const ConverterCase c = {"widening", k.convert, 3, 4, 0, 0};
    SCOPED_TRACE(OutputName(k.output));
    // The byte after the pixel in place is not 0, so a pad of 0 is written, not found.
    const Converted r = Convert(c, {1, 2, 3, 0x77}, 1, 1, k.output);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(k.expected, r.output);
  }
}

TEST(IptColourConverters, ReorderingsMoveThePadWithThePixel) {
  for (Output o : kOutputs) {
    SCOPED_TRACE(OutputName(o));
    const ConverterCase toRgbx = {"XRGB2RGBX", iptXRGB2RGBX, 4, 4, 1, 0};
    const ConverterCase toXrgb = {"RGBX2XRGB", iptRGBX2XRGB, 4, 4, 0, 1};
    // In place, source and output pixel are the same four bytes: storing R = 1 at offset 0
    // overwrites the pad 7, so a converter has to read the pad before it writes there.
    const Converted there = Convert(toRgbx, {7, 1, 2, 3}, 1, 1, o);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 7}), there.output);
    // The second conversion undoes the first, pad included, so the original pixel has to come
    // back.
    const Converted back = Convert(toXrgb, there.output, 1, 1, o);
    EXPECT_EQ((std::vector<uint8_t>{7, 1, 2, 3}), back.output);
  }
}

TEST(IptColourConverters, GrayInPlaceLeavesTheRestOfTheBuffer) {
  const int w = 5, h = 4;
  std::vector<uint8_t> buffer = NumberedRgb(w, h);
  // The pixels are overwritten as the gray bytes go in, so both the expected values and the
  // untouched tail are taken from this copy.
  const std::vector<uint8_t> before = buffer;
  ASSERT_EQ(0, iptRGB2Gray(buffer.data(), w, h, nullptr));
  for (int i = 0; i < w * h; ++i) {
    const uint8_t* p = &before[i * 3];
    EXPECT_EQ((10 * p[0] + 19 * p[1] + 3 * p[2]) >> 5, buffer[i]) << i;
  }
  // The 5 x 4 image has 60 bytes and its gray form 20; the other 40 must be as they were.
  EXPECT_TRUE(std::equal(buffer.begin() + w * h, buffer.end(), before.begin() + w * h));
}

TEST(IptColourConverters, AllocationFailureLeavesSlotNullAndSourceUnchanged) {
  for (const ConverterCase& c : kConverters) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src = RandomBytes(size_t(6) * 4 * c.from, 5);
    const std::vector<uint8_t> before = src;
    // The vectors are made before the hooks are installed, so the failure is aimed at the
    // converter's own request.
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failAllocs = true;
    uint8_t* out = nullptr;
    EXPECT_EQ(-4001, c.convert(src.data(), 6, 4, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(before, src);
  }
}

TEST(IptColourConverters, OutputsPastTheAllocatorsSizeAreLowMemory) {
  // 70 000 x 70 000 pixels: more bytes than a 32-bit size holds, refused before any allocation.
  uint8_t pixel[4] = {1, 2, 3, 4};
  ScopedAllocHooks hooks;
  for (const ConverterCase& c : kConverters) {
    uint8_t* out = nullptr;
    EXPECT_EQ(-4001, c.convert(pixel, 70000, 70000, &out)) << c.name;
    EXPECT_EQ(nullptr, out);
  }
  uint8_t* out = nullptr;
  // Unpacking gives one byte a pixel and so passes the limit too; 8750 is the length of a packed
  // row of 70 000 pixels.
  EXPECT_EQ(-4001, iptUnpackBits(pixel, 70000, 70000, 8750, 1, &out));
  // No allocation was even tried, so the refusal comes from the size check and not from an
  // allocator that ran out.
  EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
}

TEST(IptColourConverters, EmptyImageConvertsNothing) {
  const int sizes[][2] = {{0, 4}, {4, 0}, {0, 0}};
  for (const ConverterCase& c : kConverters)
    for (const auto& size : sizes) {
      SCOPED_TRACE(c.name);
      // Real bytes behind an image of zero width or height, so that a loop that ran once too often
      // would change one of the two buffers.
      std::vector<uint8_t> src = RandomBytes(64, 9);
      const std::vector<uint8_t> before = src;
      std::vector<uint8_t> callers(64, kCallersFill);
      uint8_t* p = callers.data();
      EXPECT_EQ(0, c.convert(src.data(), size[0], size[1], nullptr));
      EXPECT_EQ(0, c.convert(src.data(), size[0], size[1], &p));
      EXPECT_EQ(before, src);
      EXPECT_EQ(std::vector<uint8_t>(64, kCallersFill), callers);
    }
}

// ---- Bit converters ----

// The 8-bit pixels of a 1-bit image as iptUnpackBits should give them.
std::vector<uint8_t> ExpectedPixels(const std::vector<uint8_t>& bits, int w, int h, int stride,
                                    int polarity) {
  // A pixel is 255 when the bit and the polarity agree. With polarity 0 a clear bit compares false
  // with false and gives 255, and a set bit gives 0.
  std::vector<uint8_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = (BitOf(bits.data(), stride, x, y) != 0) == (polarity != 0) ? 255 : 0;
  return px;
}

TEST(IptBitConverters, UnpackFollowsThePolarity) {
  // Any polarity other than 0 acts as 1, which the 7 checks.
  for (int polarity : {0, 1, 7}) {
    SCOPED_TRACE(polarity);
    // The single set bit is the highest one and must come out as the leftmost pixel.
    uint8_t bits[1] = {0x80};
    OwnedOutput out;
    ASSERT_EQ(0, iptUnpackBits(bits, 8, 1, 1, polarity, out.slot()));
    const uint8_t set = polarity ? 255 : 0, clear = polarity ? 0 : 255;
    EXPECT_EQ((std::vector<uint8_t>{set, clear, clear, clear, clear, clear, clear, clear}), out.bytes(8));
  }
}

TEST(IptBitConverters, PackSetsTheUnusedBitsOnlyWhenInverting) {
  // Width 10: one whole byte and a partial one of two pixels (255, 0) a row.
  std::vector<uint8_t> pixels(20, 0);
  // Pixel 8 is the first in the second byte of its row, and pixel 9 stays 0.
  for (int y = 0; y < 2; ++y) pixels[y * 10 + 8] = 255;
  for (int polarity : {1, 0}) {
    SCOPED_TRACE(polarity);
    OwnedOutput out;
    ASSERT_EQ(0, iptPackBits(pixels.data(), 10, 2, polarity, out.slot()));
    for (int y = 0; y < 2; ++y) {
      // With polarity 1 the two pixels give the bits 1, 0 and six zeros follow: 0x80. With
      // polarity 0 they give 0, 1 and six ones follow: 0x7F.
      EXPECT_EQ(polarity ? 0x80 : 0x7F, out.p[y * 2 + 1]);
      EXPECT_EQ(polarity ? 0x00 : 0x3F, out.p[y * 2 + 1] & 0x3F) << "the six unused bits";
    }
  }
  // Width 16: exactly two bytes a row, nothing after them.
  std::vector<uint8_t> wide(32, 255);
  // Two rows of two bytes fill the first four; the last two must keep their fill.
  std::vector<uint8_t> callers(6, 0xEE);
  uint8_t* p = callers.data();
  ASSERT_EQ(0, iptPackBits(wide.data(), 16, 2, 1, &p));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE}), callers);
}

TEST(IptBitConverters, PackingWhatWasUnpackedGivesThePixelsBack) {
  // Widths 1 to 20 take in every number of leftover pixels in a row's last byte, with rows of one,
  // two and three bytes.
  for (int w = 1; w <= 20; ++w)
    for (int polarity : {0, 1}) {
      SCOPED_TRACE(std::to_string(w) + " wide, polarity " + std::to_string(polarity));
      const int h = 3, stride = (w + 7) / 8 + 2;  // padded rows
      const std::vector<uint8_t> bits = NumberedBits(w, h, stride);
      OwnedOutput pixels, packed;
      ASSERT_EQ(0, iptUnpackBits(const_cast<uint8_t*>(bits.data()), w, h, stride, polarity, pixels.slot()));
      EXPECT_EQ(ExpectedPixels(bits, w, h, stride, polarity), pixels.bytes(size_t(w) * h));
      ASSERT_EQ(0, iptPackBits(pixels.p, w, h, polarity, packed.slot()));
      // Packed rows follow each other without the two spare bytes of the source, so the images are
      // compared bit by bit, each with its own row length, and only up to the width.
      const int rowBytes = (w + 7) / 8;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(BitOf(bits.data(), stride, x, y), BitOf(packed.p, rowBytes, x, y)) << x << "," << y;
    }
}

TEST(IptBitConverters, InPlaceEqualsSeparate) {
  // Widths and row lengths, among them rows further apart than a row of 8-bit output.
  const int cases[][2] = {{1, 1}, {3, 5}, {8, 1}, {13, 2}, {13, 20}, {24, 3}, {37, 6}};
  for (const auto& k : cases)
    for (int polarity : {0, 1}) {
      const int w = k[0], stride = k[1], h = 5;
      SCOPED_TRACE(std::to_string(w) + " wide, rows " + std::to_string(stride) + " apart");
      const std::vector<uint8_t> bits = RandomBytes(size_t(stride) * h, w * 7 + stride);
      std::vector<uint8_t> separate(size_t(w) * h);
      uint8_t* p = separate.data();
      ASSERT_EQ(0, iptUnpackBits(const_cast<uint8_t*>(bits.data()), w, h, stride, polarity, &p));
      EXPECT_EQ(ExpectedPixels(bits, w, h, stride, polarity), separate);
      std::vector<uint8_t> buffer = bits;
      // Either image can be the larger: {24, 3} needs 15 bytes packed and 120 unpacked, {13, 20}
      // needs 100 and 65.
      buffer.resize(std::max(bits.size(), separate.size()));
      ASSERT_EQ(0, iptUnpackBits(buffer.data(), w, h, stride, polarity, nullptr));
      EXPECT_TRUE(std::equal(separate.begin(), separate.end(), buffer.begin())) << "unpacked in place";

      std::vector<uint8_t> packedSeparate((w + 7) / 8 * h);
      p = packedSeparate.data();
      ASSERT_EQ(0, iptPackBits(separate.data(), w, h, polarity, &p));
      // The buffer still holds the pixels unpacked in place above, so this call depends on that
      // one having worked.
      ASSERT_EQ(0, iptPackBits(buffer.data(), w, h, polarity, nullptr));
      EXPECT_TRUE(std::equal(packedSeparate.begin(), packedSeparate.end(), buffer.begin()))
          << "packed in place";
    }
}

TEST(IptBitConverters, AllocationFailureLeavesSlotNull) {
  // 64 bytes are the 16 x 4 pixels that packing reads; unpacking the same size reads just the
  // first eight.
  std::vector<uint8_t> data = RandomBytes(64, 3);
  const std::vector<uint8_t> before = data;
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  uint8_t* out = nullptr;
  EXPECT_EQ(-4001, iptUnpackBits(data.data(), 16, 4, 2, 1, &out));
  EXPECT_EQ(nullptr, out);
  // The slot is still null after the first failure, so this call too asks for a new buffer and
  // meets the failing allocator.
  EXPECT_EQ(-4001, iptPackBits(data.data(), 16, 4, 1, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(before, data);
}

}  // namespace
