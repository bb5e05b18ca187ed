// JpegEncoder through the record: the refusals, the origin, the 32-bit layouts, what it writes
// back, the compact bit, the reset form and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "JPGJpegEncoder.h"
#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "SyntheticPage.h"

namespace {

// Drives the exported JpegEncoder with synthetic pages and checks its result code, status word,
// record write-back and output stream. Record builds a valid NIDATA, a test changes the fields it
// is about, and Encode makes the call on a copy of that record, keeps the stream and frees the
// library's block. Streams are compared byte for byte with each other, or decoded through libjpeg
// so that a second codec judges them. Codec slots outlive a single call, so tests also check
// through BusyIds that none is left taken.
constexpr int kWidth = 200, kHeight = 136;

// No test expects status 12345, so a call that leaves its status word unwritten fails the
// comparison. ni is the record as it stands after the call, which is where the write-back is read.
struct Encoded {
  MSGOut result = 0;
  int32_t status = 12345;
  unsigned long size = 77;
  NIDATA ni{};
  std::vector<uint8_t> stream;
};

// A record for an image of the given depth and scan mode, JPEG output at quality byte 0x1F.
NIDATA Record(int bits, uint8_t scanMode, int width = kWidth, int height = kHeight) {
  // Value-initialised, so the offsets, OutMode and slot id start at zero unless a test sets them.
  NIDATA ni{};
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.ScanMode = scanMode;
  ni.InImage.Pixel = width;
  ni.InImage.Line = height;
  // Rows carry no padding: 200 pixels at 24 bits take 200 * 24 / 8 = 600 bytes, and at 1 bit they
  // take 25.
  ni.InImage.BytesPerLine = width * bits / 8;
  ni.InImage.XRes = 300;
  ni.InImage.YRes = 300;
  // Both branches ask for JPEG, so one record serves gray and colour; the case table switches off
  // one branch at a time.
  ni.OutImage.Gray.Compression = 2;
  ni.OutImage.Gray.JpegQuality = 0x1F;
  ni.OutImage.Color.Compression = 2;
  ni.OutImage.Color.JpegQuality = 0x1F;
  return ni;
}

Encoded Encode(const std::vector<uint8_t>& image, const NIDATA& ni, bool withOutput = true) {
  Encoded e;
  // The call writes into this copy, so a caller can go on changing and reusing its own record.
  e.ni = ni;
  uint8_t* out = nullptr;
  e.result = JpegEncoder(image.data(), withOutput ? &out : nullptr, &e.ni, &e.size, &e.status);
  // The bytes must be copied before FreeMemory, using the size the call wrote back. When out stays
  // null the stream stays empty, which the refusal cases check.
  if (out) e.stream.assign(out, out + e.size);
  FreeMemory(out);
  return e;
}

// RGB pixels spread to 4 bytes, colour at byte 1 (XRGB) or byte 0 (RGBX); the other byte 0xA5.
std::vector<uint8_t> Widen(const std::vector<uint8_t>& rgb, int colourAt) {
  // A page of 81600 RGB bytes becomes 108800. The filler is not zero, so reading it as a colour
  // would change the stream.
  std::vector<uint8_t> out(rgb.size() / 3 * 4, 0xA5);
  for (size_t p = 0; p < rgb.size() / 3; ++p) memcpy(&out[p * 4 + colourAt], &rgb[p * 3], 3);
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double err = 0;
  // The bytes are promoted to int, so a negative difference does not wrap. b must be at least as
  // long as a.
  for (size_t i = 0; i < a.size(); ++i) err += (a[i] - b[i]) * (a[i] - b[i]);
  // The small term keeps the division finite when both images are equal.
  return 10 * std::log10(255.0 * 255.0 * a.size() / (err + 1e-9));
}

class JpegEncoderExport : public JpegSlotsTest {};

struct EncoderCase {
  const char* what;
  int bits;
  uint8_t scanMode;
  uint8_t grayCompression, colorCompression;
  bool withOutput;
  MSGOut result;
  int32_t status;
};

TEST_F(JpegEncoderExport, CasesOfTheRecord) {
  const EncoderCase cases[] = {
      {"gray", 8, 2, 2, 2, true, 0, 0},
      {"RGB", 24, 4, 2, 2, true, 0, 0},
      {"BW", 1, 1, 2, 2, true, -4003, -1006},
      {"no scan mode", 8, 0, 2, 2, true, -4003, -1006},
      {"gray without JPEG output", 8, 2, 0, 2, true, -4003, -1006},
      {"colour without JPEG output", 24, 4, 2, 0, true, -4003, -1006},
      {"depth 16", 16, 2, 2, 2, true, -4002, -1014},
      {"no output pointer", 24, 4, 2, 2, false, -4007, -1018},
  };
  for (const EncoderCase& k : cases) {
    SCOPED_TRACE(k.what);
    // The 16-bit row pairs a record of 400 bytes per line with a page of 200, so it relies on the
    // refusal coming before pixels are read.
    const std::vector<uint8_t> px = MakeSyntheticPage(kWidth, kHeight, k.bits == 24 ? 3 : 1, 7);
    NIDATA ni = Record(k.bits, k.scanMode);
    ni.OutImage.Gray.Compression = k.grayCompression;
    ni.OutImage.Color.Compression = k.colorCompression;
    ni.OutImage.OutMode = 0x2001;
    const Encoded e = Encode(px, ni, k.withOutput);
    EXPECT_EQ(k.result, e.result);
    EXPECT_EQ(k.status, e.status);
    EXPECT_EQ(0, BusyIds());
    if (k.result != 0) {
      EXPECT_TRUE(e.stream.empty());
      continue;
    }
    EXPECT_EQ(e.stream.size(), e.size);
    EXPECT_GT(e.size, 0u);
    // The bits set beforehand must survive and the scan mode and 0x80 are added: RGB gives 0x2001
    // | 4 | 0x80 = 0x2085, gray gives 0x2083.
    EXPECT_EQ(0x2001 | k.scanMode | 0x80, +e.ni.OutImage.OutMode);
    EXPECT_EQ(kWidth, +e.ni.OutImage.ImageWidth);
    EXPECT_EQ(kHeight, +e.ni.OutImage.ImageHeight);
    const JpegDecoded d = DecodeWithLibjpeg(e.stream);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(0, d.warnings);
    EXPECT_EQ(k.bits / 8, d.components);
  }
}

TEST_F(JpegEncoderExport, NullPointersAreRefused) {
  const std::vector<uint8_t> px = MakeSyntheticPage(kWidth, kHeight, 3, 7);
  uint8_t* out = nullptr;
  unsigned long size = 0;
  int32_t status = 0;
  EXPECT_EQ(-4003, JpegEncoder(px.data(), &out, nullptr, &size, &status));
  EXPECT_EQ(-1013, status);
  NIDATA ni = Record(24, 4);
  EXPECT_EQ(-4003, JpegEncoder(px.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4007, JpegEncoder(nullptr, &out, &ni, &size, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(nullptr, out);
  // With no status word to write, the return value alone reports the refusal.
  EXPECT_EQ(-4003, JpegEncoder(px.data(), &out, nullptr, &size, nullptr));
}

// The image starts at the record's origin inside a wider, taller buffer.
TEST_F(JpegEncoderExport, OriginEncodesTheArea) {
  const int bufferWidth = kWidth + 30, bufferHeight = kHeight + 40;
  for (int bits : {8, 24}) {
    const int bytes = bits / 8;
    const std::vector<uint8_t> buffer = MakeSyntheticPage(bufferWidth, bufferHeight, bytes, 9);
    std::vector<uint8_t> cropped;
    for (int y = 20; y < 20 + kHeight; ++y) {
      // The first row starts (20 * 230 + 10) * bytes into the buffer, which is 4610 for gray and
      // 13830 for colour.
      const auto row = buffer.begin() + (static_cast<size_t>(y) * bufferWidth + 10) * bytes;
      cropped.insert(cropped.end(), row, row + kWidth * bytes);
    }
    NIDATA ni = Record(bits, bits == 8 ? 2 : 4);
    const Encoded reference = Encode(cropped, ni);
    ni.InImage.XOffset = 10;
    ni.InImage.YOffset = 20;
    // The stride must become that of the buffer, 690 bytes instead of 600 in colour, while Pixel
    // and Line keep the size of the area.
    ni.InImage.BytesPerLine = bufferWidth * bytes;
    const Encoded area = Encode(buffer, ni);
    ASSERT_EQ(0, reference.result);
    ASSERT_EQ(0, area.result);
    EXPECT_EQ(reference.stream, area.stream) << bits;
  }
}

// 32-bit RGBX and XRGB give the RGB image's stream, and libjpeg-turbo reads it within the codec's
// round-trip bound for quality byte 0x1F.
TEST_F(JpegEncoderExport, WideLayoutsAreReadRight) {
  const std::vector<uint8_t> rgb = MakeSyntheticPage(kWidth, kHeight, 3, 7);
  const Encoded reference = Encode(rgb, Record(24, 4));
  ASSERT_EQ(0, reference.result);
  const JpegDecoded d = DecodeWithLibjpeg(reference.stream);
  ASSERT_TRUE(d.ok);
  // 38.4 dB corresponds to a mean squared error of about 9.4 per sample.
  EXPECT_GT(Psnr(rgb, d.pixels), 38.4);
  const struct {
    uint8_t mode;
    int colourAt;
  } layouts[] = {{8, 0}, {16, 1}};
  for (const auto& l : layouts) {
    const Encoded e = Encode(Widen(rgb, l.colourAt), Record(32, l.mode));
    ASSERT_EQ(0, e.result) << +l.mode;
    EXPECT_EQ(reference.stream, e.stream) << "scan mode " << +l.mode;
    EXPECT_EQ(0x80 | l.mode, +e.ni.OutImage.OutMode);
  }
}

// Bit 13 of OutMode does not change the stream.
TEST_F(JpegEncoderExport, CompactBitGivesTheSameBytes) {
  const std::vector<uint8_t> rgb = MakeSyntheticPage(kWidth, kHeight, 3, 4);
  NIDATA ni = Record(24, 4);
  const Encoded plain = Encode(rgb, ni);
  ni.OutImage.OutMode = 0x2000;
  const Encoded compact = Encode(rgb, ni);
  ASSERT_EQ(0, plain.result);
  EXPECT_EQ(plain.stream, compact.stream);
}

// The reset form frees the slot the record names; its result comes from the size word.
TEST_F(JpegEncoderExport, ResetFreesTheNamedSlot) {
  for (unsigned long sizeWord : {0ul, 1234ul}) {
    int32_t id = 0;
    // Starting an image directly in the codec leaves a slot busy, giving the reset something to
    // free. Its id must fit the record's one-byte field.
    ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 0, 50, 24, 1, 64, 64, 300, 300));
    ASSERT_EQ(1, BusyIds());
    NIDATA ni = Record(24, 4);
    ni.Jpeg.ImageId = static_cast<uint8_t>(id);
    int32_t status = 1;
    const MSGOut result = JpegEncoder(nullptr, nullptr, &ni, &sizeWord, &status);
    EXPECT_EQ(0, BusyIds());
    EXPECT_EQ(0, +ni.Jpeg.ImageId);
    // The slot is freed in both rounds, so the error returned for a zero size word does not mean
    // that the slot is still held.
    EXPECT_EQ(sizeWord == 0 ? -4000 : 0, result);
    EXPECT_EQ(sizeWord == 0 ? -1015 : 0, status);
  }
}

// Out of memory inside the codec comes back as the out-of-memory result, with no output.
TEST_F(JpegEncoderExport, OutOfMemory) {
  const std::vector<uint8_t> rgb = MakeSyntheticPage(kWidth, kHeight, 3, 4);
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  const Encoded e = Encode(rgb, Record(24, 4));
  EXPECT_EQ(-4001, e.result);
  EXPECT_EQ(-1012, e.status);
  EXPECT_TRUE(e.stream.empty());
}

}  // namespace
