// Simplex lineart jobs through the exports of driver builds whose models scan lineart as 8-bit grey
// and bring it back to 1 bit in the image thread: the host's page is checked against a plain
// threshold of the grey sheet the simulated feeder sent (a pixel above 128 white, any other black,
// first pixel in the top bit), with the page sizes, the read status bytes and the job's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JpegOracle.h"
#include "ScanJobFixture.h"

namespace {

constexpr uint8_t kThreshold = 128;

// The host's 1-bit lines made from `lines` grey lines of `stride` bytes, keeping `pixels` pixels
// from column `left` on (a whole number of bytes). 1 is black.
std::vector<uint8_t> ThresholdLines(const std::vector<uint8_t>& grey, uint32_t stride, uint32_t left,
                                    uint32_t pixels, uint32_t lines) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < lines && uint64_t{y + 1} * stride <= grey.size(); ++y) {
    const uint8_t* row = grey.data() + uint64_t{y} * stride + left;
    for (uint32_t x = 0; x + 8 <= pixels; x += 8) {
      uint8_t bits = 0;
      for (int b = 0; b < 8; ++b)
        if (row[x + b] <= kThreshold) bits |= static_cast<uint8_t>(0x80 >> b);
      out.push_back(bits);
    }
  }
  return out;
}

struct LineartCase {
  const char* build;
  uint16_t resolution;
  uint32_t windowPixels, windowLines;  // the grey window the model derives for 304 x 200
  uint32_t cutLeft;                    // pixels the model cuts before the host's 304
  uint32_t pageLines;                  // lines of the host's page
  bool deviceJpeg = false;             // the scanner sends grey JPEG, which the driver decodes
};

// The grey sheet as the feeder sent it, or libjpeg-turbo's decode of the JPEG stream it sent.
std::vector<uint8_t> GreySheet(int device, long sheet, bool deviceJpeg) {
  const std::vector<uint8_t> sent = SimSide(device, sheet, 0);
  if (!deviceJpeg) return sent;
  const JpegDecoded decoded = DecodeWithLibjpeg(sent);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(1, decoded.components);
  return decoded.pixels;
}

tagScanParameter LineartParameter(uint16_t resolution) {
  // The area in 1/300 inch that holds kPixels x kLines at the resolution.
  const uint16_t width = static_cast<uint16_t>(kPixels * 300 / resolution);
  const uint32_t length = uint32_t{kLines} * 300 / resolution;
  tagScanParameter p = FeederParameter(0, 1, 1);
  p.XRes = p.YRes = resolution;
  p.Width = width;
  p.Length = static_cast<uint16_t>(length);
  return p;
}

// Three lineart sheets: each page is the threshold of its grey sheet, the statuses mark each page
// start and end, and the next StartScan finds the feeder empty.
void ExpectLineartJob(const LineartCase& c) {
  SCOPED_TRACE(std::string(c.build) + " at " + std::to_string(c.resolution) + " dpi");
  const long sheets = 3;
  const FeederSetup setup{c.build,
                          -1,
                          sheets,
                          c.deviceJpeg ? 0 : c.windowPixels,
                          c.deviceJpeg ? "value feeder.jpeg 1\n" : "",
                          c.windowLines};
  WithFeederJob(setup, LineartParameter(c.resolution), [&](const DriverApi& api, int device) {
    const JobRun run = ScanJob(api);
    ASSERT_EQ(size_t(sheets), run.pages.size());
    for (long k = 0; k < sheets; ++k) {
      SCOPED_TRACE("page " + std::to_string(k + 1));
      const std::vector<uint8_t> sheet = GreySheet(device, k + 1, c.deviceJpeg);
      // The feeder sent grey 8 at the model's window, not the host's 1-bit page.
      ASSERT_EQ(uint64_t{c.windowPixels} * c.windowLines, sheet.size());
      const PageRead& page = run.pages[k];
      EXPECT_EQ(size_t{kPixels} / 8 * c.pageLines, page.bytes.size());
      const std::vector<uint8_t> expected =
          ThresholdLines(sheet, c.windowPixels, c.cutLeft, kPixels, c.pageLines);
      EXPECT_EQ(-1, FirstDifference(expected, page.bytes)) << "first differing byte";
      ExpectPageStatuses(page, false);
      EXPECT_EQ(1, page.stopResult);
    }
    EXPECT_FALSE(run.readFailed);
    EXPECT_EQ(0, run.lastStart);
    EXPECT_EQ(105, run.shortCode);
    EXPECT_EQ(2015, run.longCode);
  });
}

}  // namespace

// The large-buffer line's CFisas scans lineart at 300 and 600 dpi as grey 8 at the host's own
// window, and its image list holds Gray 8 to Lineart alone.
TEST(E2EScanLineart, GreyScannedPagesAreTheThresholdedSheets) {
  const LineartCase cases[] = {
      {"MuxixN_x64-0.9.2015.326", 300, kPixels, kLines, 0, kLines},
      {"MuxixN_x64-0.9.2015.326", 600, kPixels, kLines, 0, kLines},
      {"MuxixC2+-0.9.2015.120", 300, kPixels, kLines, 0, kLines},
  };
  for (const LineartCase& c : cases) ExpectLineartJob(c);
}

// The Rutal line widens the grey window to its granule and line boundary (312 x 208 for 304 x 200)
// and cuts the 8 surplus pixels on the right before Gray 8 to Lineart: the page is the threshold
// of the model's cut. Nothing takes away the 8 lines added to reach the line boundary when the
// page is not scaled, so they arrive with the page.
TEST(E2EScanLineart, RutalCutOfTheGreySheetIsThresholded) {
  ExpectLineartJob({"Tivax-0.9.2015.820", 300, 312, 208, 0, 208});
}

// CDarul and CNelus scan lineart as grey JPEG with the lineart-as-grey flag set, one granule wider
// than the host's page (312 pixels for 304), and their lists cut the 8 surplus pixels (CDarul on
// the right, CNelus on the left) before Gray 8 to Lineart: the page is the threshold of that cut
// of libjpeg-turbo's decode of the scanner's stream.
TEST(E2EScanLineart, DeviceJpegGreyIsDecodedCutAndThresholded) {
  const LineartCase cases[] = {
      {"Darul-0.9.2015.707", 300, 312, kLines, 0, kLines, true},
      {"Zutax-0.9.2015.327", 300, 312, kLines, 8, kLines, true},
  };
  for (const LineartCase& c : cases) ExpectLineartJob(c);
}
