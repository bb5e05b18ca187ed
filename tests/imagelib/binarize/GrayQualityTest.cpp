// The GrayQuality export: refusals, the three methods against their engines called directly, the
// photo mode's record restored and its failures, and the record touched only where documented.
#include "GrayTestUtil.h"
#include "NumberedImages.h"
#include "PGheader.h"

namespace {

struct RefusalCase {
  const char* name;
  bool nullSrc, nullNi, nullPpDes, nullDes;
  uint8_t scanMode, bits;
  int32_t bytesPerLine;  // 0: packed
  MSGOut result;
  int32_t status;
};

TEST(GrayQuality, Refusals) {
  const RefusalCase cases[] = {
      {"no page", true, false, false, false, 2, 8, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"no record", false, true, false, false, 2, 8, 0, ERR_BADVALUE, SS_NULLPOINTER},
      {"no output pointer", false, false, true, false, 2, 8, 0, ERR_ILLEGALINPUTBUFFER,
       SS_ILLEGALINPUTBUFFER},
      {"no output buffer", false, false, false, true, 2, 8, 0, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER},
      {"scan mode 0", false, false, false, false, 0, 8, 0, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"scan mode 1", false, false, false, false, 1, 8, 0, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"scan mode 1 of JPEG input", false, false, false, false, 0x81, 8, 0, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"32 bits a pixel", false, false, false, false, 8, 32, 64, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"1 bit a pixel", false, false, false, false, 2, 1, 2, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"gray rows short", false, false, false, false, 2, 8, 15, ERR_BADVALUE, SS_ILLEGALDATA},
      {"RGB rows short", false, false, false, false, 4, 24, 47, ERR_BADVALUE, SS_ILLEGALDATA},
      // 24 bits with an RGBX scan mode: the document mode reads 4-byte pixels.
      {"RGBX mode of 3-byte rows", false, false, false, false, 8, 24, 48, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  const std::vector<uint8_t> page(4096, 128);
  for (const RefusalCase& c : cases)
    for (bool withStatus : {true, false}) {
      SCOPED_TRACE(c.name);
      NIDATA ni = GrayNi(2, 16, 8);
      ni.InImage.ScanMode = c.scanMode;
      ni.InImage.BitsPerPixel = c.bits;
      ni.InImage.BytesPerLine = c.bytesPerLine ? c.bytesPerLine : 16 * c.bits / 8;
      const NIDATA before = ni;
      std::vector<uint8_t> out(256, 0xA5);
      uint8_t* des = c.nullDes ? nullptr : out.data();
      int32_t status = 0x7777;
      EXPECT_EQ(c.result, GrayQuality(c.nullSrc ? nullptr : page.data(), c.nullPpDes ? nullptr : &des,
                                      c.nullNi ? nullptr : &ni, nullptr, withStatus ? &status : nullptr));
      EXPECT_EQ(withStatus ? c.status : 0x7777, status);
      EXPECT_EQ(std::vector<uint8_t>(256, 0xA5), out);
      EXPECT_EQ(0, memcmp(&before, &ni, sizeof ni));
    }
}

// Method 0 is GrayDocument at percent 100, method 2 (and any other) Color2Gray; photo mode is
// PhotoGray of the plain gray.
TEST(GrayQuality, MethodsAgainstTheirEngines) {
  const int W = 40, H = 30;
  for (uint8_t scanMode : {2, 4})
    for (uint8_t filter : {0, 2})
      for (uint8_t method : {0, 1, 2, 7}) {
        SCOPED_TRACE("mode " + std::to_string(scanMode) + " filter " + std::to_string(filter) + " method " +
                     std::to_string(method));
        const std::vector<uint8_t> page = scanMode == 2 ? NumberedGray(W, H) : NumberedRgb(W, H);
        NIDATA ni = GrayNi(scanMode, W, H, method);
        ni.OutImage.Gray.ColorFilter = filter;
        ni.InImage.ScanMode |= 0x80;  // bit 7 survives every method but the photo mode
        const GrayRun run = RunGrayQuality(page, ni);
        ASSERT_EQ(0, run.result);
        EXPECT_EQ(0, run.status);
        NIDATA direct = ni;
        std::vector<uint8_t> expected(size_t(W) * H, 0x5A);
        if (method == 0) {
          ASSERT_EQ(0, GrayDocument(page.data(), expected.data(), &direct, 100, 100, 100, 100));
        } else {
          Color2Gray(expected.data(), page.data(), &direct);
          if (method == 1) {
            ASSERT_EQ(0, PhotoGray(expected.data(), expected.data(), W, H));
          }
        }
        EXPECT_EQ(expected, run.out);
        EXPECT_EQ(W, int32_t{run.ni.OutImage.ImageWidth});
        EXPECT_EQ(H, int32_t{run.ni.OutImage.ImageHeight});
        // Only the size fields, and for the photo mode bit 7 of the scan mode, may change.
        NIDATA restored = run.ni;
        if (method == 1) {
          EXPECT_EQ(scanMode, run.ni.InImage.ScanMode);
          restored.InImage.ScanMode = ni.InImage.ScanMode;
        }
        ExpectOnlyChanged(ni, restored,
                          {GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight)});
      }
}

// Photo mode on a colour page with the custom drop colour: refused before anything is written.
TEST(GrayQuality, PhotoModeWithCustomColourIsRefused) {
  const std::vector<uint8_t> page = NumberedRgb(16, 8);
  NIDATA ni = GrayNi(4, 16, 8, 1);
  ni.OutImage.Gray.ColorFilter = 4;
  const GrayRun run = RunGrayQuality(page, ni);
  EXPECT_EQ(ERR_NOTSUPPORT, run.result);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::vector<uint8_t>(16 * 8, 0xA5), run.out);
  EXPECT_EQ(0, memcmp(&ni, &run.ni, sizeof ni));
  // A gray page has no colour to drop: the filter does not matter.
  NIDATA gray = GrayNi(2, 16, 8, 1);
  gray.OutImage.Gray.ColorFilter = 4;
  EXPECT_EQ(0, RunGrayQuality(NumberedGray(16, 8), gray).result);
}

int32_t g_toneResult = 0;
int32_t FakeTone(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height) {
  if (dst != src) memcpy(dst, src, size_t(width) * height);
  return g_toneResult;
}

struct ToneSeam {
  explicit ToneSeam(int32_t result) {
    g_toneResult = result;
    SetGrayPhotoToneSeam(&FakeTone);
  }
  ~ToneSeam() { SetGrayPhotoToneSeam(nullptr); }
};

TEST(GrayQuality, PhotoToneFailures) {
  struct Case {
    int32_t tone;
    MSGOut result;
  };
  for (const Case& c : {Case{kPGNoMemory, ERR_LOWMEMORY}, Case{7, ERR_DATAERROR}, Case{-1, ERR_DATAERROR}})
    for (uint8_t scanMode : {2, 4}) {
      SCOPED_TRACE(std::to_string(c.tone) + " mode " + std::to_string(scanMode));
      ToneSeam seam(c.tone);
      NIDATA ni = GrayNi(scanMode, 16, 8, 1);
      ni.InImage.ScanMode |= 0x80;
      const GrayRun run = RunGrayQuality(scanMode == 2 ? NumberedGray(16, 8) : NumberedRgb(16, 8), ni);
      EXPECT_EQ(c.result, run.result);
      EXPECT_EQ(0, run.status);
      // The record is back as it was, but for bit 7 and the size.
      EXPECT_EQ(scanMode, run.ni.InImage.ScanMode);
      EXPECT_EQ(ni.InImage.BitsPerPixel, run.ni.InImage.BitsPerPixel);
      EXPECT_EQ(ni.InImage.Channels, run.ni.InImage.Channels);
      EXPECT_EQ(ni.InImage.BytesPerLine, int32_t{run.ni.InImage.BytesPerLine});
    }
}

TEST(GrayQuality, NoMemoryInDocumentMode) {
  NIDATA ni = GrayNi(4, 16, 8, 0);
  ScopedAllocHooks hooks;
  ScopedAllocHooks::counts().failAllocs = true;
  const GrayRun run = RunGrayQuality(NumberedRgb(16, 8), ni);
  EXPECT_EQ(ERR_LOWMEMORY, run.result);
  EXPECT_EQ(SS_LOWMEMORY, run.status);
  EXPECT_EQ(std::vector<uint8_t>(16 * 8, 0xA5), run.out);
}

TEST(GrayQuality, DumpsInputAndOutput) {
  TempDir dir;
  ScopedDebug debug(kPXDebugImageBit | 1, dir.path());
  for (uint8_t method : {0, 1}) {
    const GrayRun run = RunGrayQuality(NumberedRgb(16, 8), GrayNi(4, 16, 8, method));
    ASSERT_EQ(0, run.result);
    EXPECT_TRUE(FileExists(dir.file("gray_in.tif")));
    EXPECT_TRUE(FileExists(dir.file("gray_out.tif")));
    remove(dir.file("gray_in.tif").c_str());
    remove(dir.file("gray_out.tif").c_str());
  }
  // A scan mode that claims more bytes a pixel than the depth holds is not dumped (the dump would
  // read past the rows); a refused page neither.
  NIDATA ni = GrayNi(2, 16, 8, 2);
  ni.InImage.ScanMode = 4;
  EXPECT_EQ(0, RunGrayQuality(NumberedGray(16, 8), ni).result);
  ni.InImage.ScanMode = 2;
  ni.InImage.BytesPerLine = 15;
  EXPECT_EQ(ERR_BADVALUE, RunGrayQuality(NumberedGray(16, 8), ni).result);
  EXPECT_FALSE(FileExists(dir.file("gray_in.tif")));
}

}  // namespace
