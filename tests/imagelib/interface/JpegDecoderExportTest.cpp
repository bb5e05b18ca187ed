// JpegDecoder through the record: the strip checks, information without output, the write-back
// by depth, the null and reset forms, strips against the whole decode, and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"
#include "SyntheticPage.h"
#include "TempDir.h"

namespace {

constexpr int kWidth = 120, kHeight = 100;

std::vector<uint8_t> Stream(int channels) {
  JpegWriteOptions o;
  o.components = channels;
  const std::vector<uint8_t> px = MakeSyntheticPage(kWidth, kHeight, channels, 5);
  return EncodeWithLibjpeg(px.data(), kWidth, kHeight, o);
}

struct Call {
  MSGOut result = 0;
  int32_t status = 12345;
  NIDATA ni{};
  std::vector<uint8_t> image;  // the decoded lines (bytesPerLine x lines)
};

// One JpegDecoder call on a record prepared by `setup`; the output copied and freed.
template <typename Setup>
Call Decode(const std::vector<uint8_t>& s, bool withOutput, Setup setup, NIDATA* carry = nullptr) {
  Call c;
  if (carry) c.ni = *carry;
  setup(c.ni);
  unsigned long size = s.size();
  uint8_t* out = nullptr;
  c.result = JpegDecoder(s.data(), withOutput ? &out : nullptr, &c.ni, &size, &c.status);
  if (out) {
    const int lines = c.ni.Jpeg.JPEGDecodeLines == 0
                          ? c.ni.InImage.Line
                          : std::min<int>(c.ni.Jpeg.JPEGDecodeLines, c.ni.InImage.Line - c.ni.Jpeg.PosY);
    c.image.assign(out, out + static_cast<size_t>(lines) * c.ni.InImage.BytesPerLine);
  }
  FreeMemory(out);
  if (carry) *carry = c.ni;
  return c;
}

class JpegDecoderExport : public JpegSlotsTest {};

struct DecoderCase {
  const char* what;
  int channels;
  bool withOutput;
  uint16_t posY, lines, outMode;
  uint8_t scanMode;  // before the call
  MSGOut result;
  int32_t status;
  int bits, channelsOut, scanModeOut;  // expected write-back when result is 0
};

TEST_F(JpegDecoderExport, CasesOfTheRecord) {
  const DecoderCase cases[] = {
      {"whole colour image", 3, true, 0, 0, 4, 0, 0, 0, 24, 3, 4},
      {"whole image, lines 0 past PosY 0", 3, true, 16, 0, 4, 0, -4003, -1007, 0, 0, 0},
      {"lines not a multiple of 16", 3, true, 0, 24, 4, 0, -4003, -1007, 0, 0, 0},
      {"XRGB keeps the JPEG bit", 3, true, 0, 0, 16, 0x80, 0, 0, 32, 4, 0x90},
      {"RGBX", 3, true, 0, 0, 8, 0, 0, 0, 32, 4, 8},
      {"gray stream, colour asked", 1, true, 0, 0, 16, 0x84, 0, 0, 8, 1, 0x82},
      {"information only", 3, false, 0, 0, 0, 0, 0, 0, 24, 3, 4},
      {"information only, gray", 1, false, 0, 0, 0, 0x80, 0, 0, 8, 1, 0x82},
  };
  for (const DecoderCase& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> s = Stream(k.channels);
    const Call c = Decode(s, k.withOutput, [&](NIDATA& ni) {
      ni.Jpeg.PosY = k.posY, ni.Jpeg.JPEGDecodeLines = k.lines, ni.OutImage.OutMode = k.outMode;
      ni.InImage.ScanMode = k.scanMode;
    });
    EXPECT_EQ(k.result, c.result);
    EXPECT_EQ(k.status, c.status);
    EXPECT_EQ(0, +c.ni.Jpeg.ImageId);
    EXPECT_EQ(0, BusyIds());
    if (k.result != 0) {
      EXPECT_EQ(0, +c.ni.InImage.Pixel);
      continue;
    }
    EXPECT_EQ(k.bits, +c.ni.InImage.BitsPerPixel);
    EXPECT_EQ(k.channelsOut, +c.ni.InImage.Channels);
    EXPECT_EQ(k.scanModeOut, +c.ni.InImage.ScanMode);
    EXPECT_EQ(kWidth, +c.ni.InImage.Pixel);
    EXPECT_EQ(kHeight, +c.ni.InImage.Line);
    EXPECT_EQ(kWidth, +c.ni.OutImage.ImageWidth);
    EXPECT_EQ(kHeight, +c.ni.OutImage.ImageHeight);
    EXPECT_EQ(kWidth * k.bits / 8, +c.ni.InImage.BytesPerLine);
    EXPECT_EQ(300, +c.ni.InImage.XRes);
    EXPECT_EQ(300, +c.ni.InImage.YRes);
    EXPECT_EQ(k.withOutput ? static_cast<size_t>(kHeight) * kWidth * k.bits / 8 : 0u, c.image.size());
  }
}

// XRGB and RGBX carry the colours of the 24-bit decode at their own byte offsets.
TEST_F(JpegDecoderExport, WideLayoutsHoldTheRgbDecode) {
  const std::vector<uint8_t> s = Stream(3);
  const Call rgb = Decode(s, true, [](NIDATA& ni) { ni.OutImage.OutMode = 4; });
  const Call rgbx = Decode(s, true, [](NIDATA& ni) { ni.OutImage.OutMode = 8; });
  const Call xrgb = Decode(s, true, [](NIDATA& ni) { ni.OutImage.OutMode = 16; });
  ASSERT_EQ(rgb.image.size() / 3 * 4, xrgb.image.size());
  ASSERT_EQ(rgb.image.size() / 3 * 4, rgbx.image.size());
  for (size_t p = 0; p < rgb.image.size() / 3; ++p)
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_EQ(rgb.image[p * 3 + c], rgbx.image[p * 4 + c]) << p;
      ASSERT_EQ(rgb.image[p * 3 + c], xrgb.image[p * 4 + 1 + c]) << p;
    }
}

// The pointer and size refusals, and the reset form that frees a slot mid-page.
TEST_F(JpegDecoderExport, NullFormsAndReset) {
  const std::vector<uint8_t> s = Stream(3);
  unsigned long size = s.size();
  uint8_t* out = nullptr;
  int32_t status = 1;
  EXPECT_EQ(-4003, JpegDecoder(s.data(), &out, nullptr, &size, &status));
  EXPECT_EQ(-1013, status);
  NIDATA ni{};
  EXPECT_EQ(-4003, JpegDecoder(s.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(-1013, status);
  unsigned long zero = 0;
  EXPECT_EQ(-4007, JpegDecoder(s.data(), &out, &ni, &zero, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(-4007, JpegDecoder(nullptr, &out, &ni, &size, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(nullptr, out);
  // A null status pointer is allowed.
  EXPECT_EQ(-4003, JpegDecoder(s.data(), &out, nullptr, &size, nullptr));

  // The first strip of 16 lines holds a slot; the reset form frees it.
  const Call first = Decode(
      s, true, [](NIDATA& n) { n.Jpeg.JPEGDecodeLines = 16; }, &ni);
  ASSERT_EQ(0, first.result);
  ASSERT_NE(0, +ni.Jpeg.ImageId);
  EXPECT_EQ(1, BusyIds());
  status = 1;
  EXPECT_EQ(0, JpegDecoder(nullptr, nullptr, &ni, nullptr, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, +ni.Jpeg.ImageId);
  EXPECT_EQ(0, BusyIds());
}

#if ULONG_MAX > UINT32_MAX
// The codec counts in 32 bits: a larger size is refused, not truncated.
TEST_F(JpegDecoderExport, SizeAbove32BitsIsRefused) {
  const std::vector<uint8_t> s = Stream(1);
  unsigned long size = (1ul << 32) + s.size();
  uint8_t* out = nullptr;
  NIDATA ni{};
  int32_t status = 0;
  EXPECT_EQ(-4003, JpegDecoder(s.data(), &out, &ni, &size, &status));
  EXPECT_EQ(-1007, status);
  EXPECT_EQ(nullptr, out);
}
#endif

// Strips of 16 and 64 lines, carried by the record's slot id, join up to the whole decode.
TEST_F(JpegDecoderExport, StripsEqualTheWholeDecode) {
  for (int channels : {1, 3}) {
    const std::vector<uint8_t> s = Stream(channels);
    const Call whole = Decode(s, true, [](NIDATA& ni) { ni.OutImage.OutMode = 4; });
    ASSERT_EQ(0, whole.result);
    for (uint16_t strip : {16, 64}) {
      NIDATA ni{};
      std::vector<uint8_t> joined;
      for (uint16_t y = 0; y < kHeight; y += strip) {
        const Call c = Decode(
            s, true,
            [&](NIDATA& n) { n.Jpeg.PosY = y, n.Jpeg.JPEGDecodeLines = strip, n.OutImage.OutMode = 4; }, &ni);
        ASSERT_EQ(0, c.result) << y;
        ASSERT_EQ(0, c.status) << y;
        joined.insert(joined.end(), c.image.begin(), c.image.end());
      }
      EXPECT_EQ(0, +ni.Jpeg.ImageId);
      EXPECT_EQ(whole.image, joined) << channels << " channels, strips of " << strip;
    }
  }
}

// The source and the decoded image are dumped with image dumps on, named by the page; never
// without them.
TEST_F(JpegDecoderExport, DumpsOnlyWithImageDumps) {
  const std::vector<uint8_t> s = Stream(3);
  for (bool dumps : {false, true}) {
    TempDir dir;
    ScopedDebug debug(dumps ? (kPXDebugImageBit | 1u) : 1u, dir.path());
    const Call c = Decode(s, true, [](NIDATA& ni) { ni.InImage.CurPages = 10007; });
    ASSERT_EQ(0, c.result);
    EXPECT_EQ(dumps, FileExists(dir.file("PXJpegDecoder_0007_pSrc.jpg")));
    EXPECT_EQ(dumps, FileExists(dir.file("PXJPGDE_0007_pDes.tif")));
    if (dumps) {
      EXPECT_EQ(std::string(s.begin(), s.end()), ReadFileText(dir.file("PXJpegDecoder_0007_pSrc.jpg")));
    }
  }
}

}  // namespace
