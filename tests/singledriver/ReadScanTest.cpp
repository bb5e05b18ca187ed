// The single-model driver's ReadScan on scans of the simulated scanner: requests of any size
// carried over between calls, the crop of the host's area, the end of the data and a jam.
#include <initializer_list>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "readscan.h"
#include "scanparameter.h"
#include "scanring.h"

namespace {

class ReadScanTest : public SingleDriverTest {
 protected:
  // A scanner `maxWidth` pixels wide and a colour request at `dpi` of the area `left`, `width`
  // (1/300 inch) and `pixels`, `lineNum` host lines; the scan started.
  void Scan(uint16_t maxWidth, uint16_t dpi, uint16_t left, uint16_t width, uint16_t pixels,
            uint16_t lineNum) {
    AttachPaperScanner(maxWidth);
    tagScanParameter p = SingleParameter(dpi, width, 30);
    p.Left = left;
    p.PixelNum = pixels;
    p.LineNum = lineNum;
    ASSERT_EQ(1, SetScanParameter(&p));
    usbsim_log_clear(device);
    ASSERT_EQ(1, StartScan());
  }
  // ReadScan in requests of the sizes given in turn until it returns 0; the bytes delivered
  // (those of the last request up to the expected end `total`, when given).
  static std::vector<uint8_t> ReadAll(const std::vector<uint32_t>& sizes, size_t total) {
    std::vector<uint8_t> image;
    for (size_t k = 0;; ++k) {
      const uint32_t n = sizes[k % sizes.size()];
      std::vector<uint8_t> buffer(n, 0xEE);
      if (ReadScan(nullptr, buffer.data(), n)) {
        image.insert(image.end(), buffer.begin(), buffer.end());
        continue;
      }
      // The request beyond the end holds what there was; the rest of it is untouched.
      const size_t filled = total > image.size() ? std::min<size_t>(total - image.size(), n) : 0;
      image.insert(image.end(), buffer.begin(), buffer.begin() + filled);
      for (size_t i = filled; i < n; ++i)
        EXPECT_EQ(0xEE, buffer[i]) << "byte " << i << " of the last request";
      return image;
    }
  }

  ScopedMonotonicClock clock;  // no stall limit ends a wait in these tests
};

// A full-width 300-dpi colour page read in requests of odd sizes arrives as the scanner sent it;
// the request beyond the page fills what there was and returns 0 with 157.
TEST_F(ReadScanTest, AFullWidthPageInRequestsOfOddSizes) {
  Scan(40, 300, 0, 40, 40, 200);  // 120-byte lines, 212 lines: 4.4 blocks of 5760 bytes
  const std::vector<uint8_t> page = PageFront();
  ASSERT_EQ(25440u, page.size());
  EXPECT_EQ(page, ReadAll({1, 7, 1001, 13, 4099, 333, 5760, 5761}, page.size()));
  EXPECT_EQ(157, gErrCode);
  EXPECT_EQ(0, bitCrop);
  uint8_t more[16];
  EXPECT_EQ(0, ReadScan(nullptr, more, sizeof more));
  EXPECT_EQ(157, gErrCode);
  EXPECT_EQ(1, StopScan());
}

// A request of 0 bytes succeeds without taking a block; a request without a buffer gives 2005;
// after StopScan, and without a scan, there is no more data.
TEST_F(ReadScanTest, EmptyRequestsAndNoScan) {
  uint8_t byte = 0;
  EXPECT_EQ(0, ReadScan(nullptr, &byte, 1));
  EXPECT_EQ(157, gErrCode);
  Scan(40, 300, 0, 40, 40, 20);
  EXPECT_EQ(1, ReadScan(nullptr, nullptr, 0));
  EXPECT_EQ(0, ViewRing().reader);
  EXPECT_EQ(0, ReadScan(nullptr, nullptr, 10));
  EXPECT_EQ(2005, gErrCode);
  EXPECT_EQ(1, ReadScan(nullptr, &byte, 1));
  EXPECT_EQ(PageFront()[0], byte);
  EXPECT_EQ(1, StopScan());
  EXPECT_EQ(0, ReadScan(nullptr, &byte, 1));
  EXPECT_EQ(157, gErrCode);
}

// The host's area: `left` in 1/300 inch, `pixels` at the host's resolution; each line keeps
// exactly those pixels of the scanner's line, and an area that reaches past the line is cut at
// its end.
TEST_F(ReadScanTest, TheCropKeepsTheHostsPixelsOfEveryLine) {
  const struct {
    const char* name;
    uint16_t dpi, left, width, pixels;
    uint32_t start, count;  // in the scanner's pixels
    bool cropped;
  } cases[] = {
      {"full width", 300, 0, 40, 40, 0, 40, false},
      {"left and narrower", 300, 10, 20, 20, 10, 20, true},
      {"narrower from the edge", 300, 0, 24, 24, 0, 24, true},
      {"600 dpi", 600, 10, 20, 40, 20, 40, true},
      {"reaching past the line", 300, 30, 20, 20, 30, 10, true},
      {"starting past the line", 600, 50, 10, 20, 80, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    ResetSingleDriverState();
    Scan(40, c.dpi, c.left, c.width, c.pixels, 100);
    const std::vector<uint8_t> page = PageFront();
    const size_t line = size_t{40} * 3 * c.dpi / 300, lines = page.size() / line;
    std::vector<uint8_t> expected;
    for (size_t y = 0; y < lines; ++y)
      expected.insert(expected.end(), page.begin() + y * line + c.start * 3,
                      page.begin() + y * line + (c.start + c.count) * 3);
    EXPECT_EQ(expected, ReadAll({777}, expected.size()));
    EXPECT_EQ(157, gErrCode);
    EXPECT_EQ(c.cropped, bitCrop == 1);
    EXPECT_EQ(1, StopScan());
  }
}

// A jam at the third image READ ends the scan: ReadScan hands over the two blocks read before it
// and then returns 0 with the jam's code.
TEST_F(ReadScanTest, AJamAtTheThirdImageReadEndsTheScan) {
  AttachPaperScanner(40);
  tagScanParameter p = SingleParameter(300, 40, 30);
  p.LineNum = 200;
  ASSERT_EQ(1, SetScanParameter(&p));
  Rule("READ dt=0 #3: check 0x8001");
  ASSERT_EQ(1, StartScan());
  const std::vector<uint8_t> page = PageFront();
  const std::vector<uint8_t> image = ReadAll({1000}, 2 * 5760);
  EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 2 * 5760), image);
  EXPECT_EQ(2013, gErrCode);
  EXPECT_EQ(0, lScanFlag);
  EXPECT_EQ(3u, ImageReadLengths().size());
  EXPECT_EQ(1, StopScan());
}

}  // namespace
