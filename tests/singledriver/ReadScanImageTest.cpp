// The single-model driver's ReadScan turning the simulated scanner's demo page into the host's
// request: gray, one channel, halftone and line art of every pixel, the host's resolution with its
// pixels per line, the correction filters of two models, and the line memory released by
// StopScan.
#include <algorithm>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "SinglePageConversions.h"
#include "filters.h"
#include "readscan.h"
#include "scaler.h"
#include "scanparameter.h"
#include "scanring.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ReadScanImageTest : public SingleDriverTest {
 protected:
  // A request of `mode` and `bits` at `dpi` over `width` (1/300 inch) from the left edge, its
  // pixels at `dpi`, `lineNum` host lines.
  static tagScanParameter Request(uint8_t mode, uint8_t bits, uint16_t dpi, uint16_t width,
                                  uint16_t lineNum) {
    tagScanParameter p = SingleParameter(dpi, width, 30);
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.LineNum = lineNum;
    return p;
  }
  // A scanner `maxWidth` pixels wide with demo pages in its feeder; the request set and the scan
  // started.
  void Start(uint16_t maxWidth, const tagScanParameter& p) {
    AttachPaperScanner(maxWidth);
    ASSERT_EQ(0, usbsim_set_value(device, "feeder.demo", 1));
    ASSERT_EQ(1, SetScanParameter(&p));
    ASSERT_EQ(1, StartScan());
  }
  // ReadScan a line of `lineBytes` at a time until the data ends (157).
  static Bytes ReadPage(size_t lineBytes) {
    Bytes page, line(lineBytes);
    while (ReadScan(nullptr, line.data(), static_cast<uint32_t>(lineBytes)))
      page.insert(page.end(), line.begin(), line.end());
    EXPECT_EQ(157, gErrCode);
    return page;
  }
  // The first `pixels` of each line of a colour page `width` pixels wide.
  static Bytes Crop(const Bytes& page, size_t width, size_t pixels) {
    Bytes out;
    for (size_t y = 0; y < page.size() / (width * 3); ++y)
      out.insert(out.end(), page.begin() + y * width * 3, page.begin() + (y * width + pixels) * 3);
    return out;
  }
  // Stops the scan; the scaler's and the filters' line memory is gone.
  void Stop() {
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(0u, ScaleStateBytes());
    EXPECT_EQ(0u, ScaleStateExBytes());
    EXPECT_EQ(0u, CorrectionFilterBytes());
  }

  ScopedMonotonicClock clock;
};

// Gray is (3 R + 6 G + B) / 10 of every pixel; the one-channel form takes the filter's channel, and
// a channel of 0 gives an all-black page.
TEST_F(ReadScanImageTest, GrayAndOneChannelOfEveryPixel) {
  const struct {
    const char* name;
    uint8_t filter;
    bool forceOneChannel;  // the one-channel flag with the device's filter cleared
    int channel;           // 0: the weighted gray; 4: all black
  } cases[] = {{"gray", 0, false, 0},
               {"red", 1, false, 1},
               {"green", 2, false, 2},
               {"blue", 3, false, 3},
               {"channel 0", 0, true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    ResetSingleDriverState();
    tagScanParameter p = Request(2, 8, 300, 200, 100);
    p.ColorFilter = c.filter;
    AttachPaperScanner(200);
    ASSERT_EQ(0, usbsim_set_value(device, "feeder.demo", 1));
    ASSERT_EQ(1, SetScanParameter(&p));
    if (c.forceOneChannel) {
      bitTrueGray = 0;
      bitOneChanelGray = 1;
      gSaveScanParameter.ColorFilter = 0;
    }
    ASSERT_EQ(1, StartScan());
    const Bytes colour = PageFront();
    ASSERT_EQ(size_t{200} * 3 * 112, colour.size());
    const Bytes want = c.channel == 0 ? single_page::Gray(colour) : single_page::Channel(colour, c.channel);
    if (c.channel == 4) {
      EXPECT_EQ(Bytes(want.size(), 0), want);
    }
    EXPECT_EQ(want, ReadPage(200));
    Stop();
  }
}

// Halftone with each pattern 1 to 6 (from the weighted gray, or a channel with a filter): the bits
// of the typed matrix, rows by page line number across the blocks (112 lines: 2 blocks and a part).
TEST_F(ReadScanImageTest, HalftoneWithEachPattern) {
  for (uint8_t pattern = 1; pattern <= 6; ++pattern)
    for (uint8_t filter : {uint8_t{0}, uint8_t{2}}) {
      SCOPED_TRACE(testing::Message() << "pattern " << int(pattern) << " filter " << int(filter));
      usbsim_reset();
      ResetSingleDriverState();
      tagScanParameter p = Request(1, 1, 300, 200, 100);
      p.HTPatternNo = pattern;
      p.ColorFilter = filter;
      Start(200, p);
      const Bytes colour = PageFront();
      const Bytes gray = filter ? single_page::Channel(colour, filter) : single_page::Gray(colour);
      EXPECT_EQ(single_page::Halftone(gray, 200, 25, pattern), ReadPage(25));
      Stop();
    }
}

// A halftone request names one of the six patterns: 0 and 7 are refused with 2005 before the
// window is sent.
TEST_F(ReadScanImageTest, HalftonePatternsOutsideOneToSixAreRefused) {
  AttachPaperScanner(200);
  for (uint8_t pattern : {uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
    tagScanParameter p = Request(1, 1, 300, 200, 100);
    p.HTPatternNo = pattern;
    gErrCode = 0;
    EXPECT_EQ(0, SetScanParameter(&p)) << int(pattern);
    EXPECT_EQ(2005, gErrCode);
  }
  for (const std::string& block : Blocks()) EXPECT_NE(0u, block.find("24 ")) << "a window was sent";
  tagScanParameter gray = Request(2, 8, 300, 200, 100);  // the pattern counts for halftone only
  gray.HTPatternNo = 0;
  EXPECT_EQ(1, SetScanParameter(&gray));
}

// Line art at 300 dpi with host PixelNum 2551: the red channel (a filter of 0 becomes 1) below 128,
// 318 bytes a line, the last 7 pixels dropped.
TEST_F(ReadScanImageTest, LineartOfAnOddWidthKeepsWholeBytes) {
  Start(2560, Request(0, 1, 300, 2551, 20));
  const Bytes colour = PageFront();
  ASSERT_EQ(size_t{2560} * 3 * 32, colour.size());
  const Bytes red = single_page::Channel(Crop(colour, 2560, 2551), 1);
  const Bytes page = ReadPage(318);
  EXPECT_EQ(size_t{318} * 32, page.size());
  EXPECT_EQ(single_page::Lineart(red, 2551, 318), page);
  Stop();
}

// Resolutions the scanner does not have: the host's PixelNum per line and trunc(device lines x
// ratio) lines (above 1 less trunc(ratio)). At 150 dpi (ratio 1/2, interpolation at whole pixels)
// each output pixel is the scanner's pixel (2k, 2j); at 100 dpi (1/3, area) the floor of the mean
// of its 3 x 3 pixels. Above 1200 dpi the work block grows with the ratio.
TEST_F(ReadScanImageTest, TheHostsResolutionAndPixelsPerLine) {
  const struct {
    uint16_t dpi, maxWidth, width, pixels;
    uint32_t deviceLines, lines;
  } cases[] = {
      {50, 300, 300, 50, 252, 42},    // 40 host lines: 240 + 12 device lines
      {75, 300, 300, 75, 172, 43},    // 160 + 12
      {100, 300, 300, 100, 132, 44},  // 120 + 12
      {150, 300, 300, 150, 92, 46},   // 80 + 12
      {200, 300, 300, 200, 72, 48},   // 60 + 12
      {1200, 40, 40, 160, 32, 62},    // 600 dpi: 20 + 12; ratio 2
      {2400, 40, 40, 320, 20, 76},    // 600 dpi: 10 cut to 8, + 12; ratio 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    usbsim_reset();
    ResetSingleDriverState();
    tagScanParameter p = Request(4, 24, c.dpi, c.width, 40);
    p.PixelNum = c.pixels;
    Start(c.maxWidth, p);
    const Bytes colour = PageFront();
    const size_t deviceWidth = size_t{c.maxWidth} * (c.dpi > 300 ? 2 : 1);
    ASSERT_EQ(deviceWidth * 3 * c.deviceLines, colour.size());
    const Bytes page = ReadPage(size_t{c.pixels} * 3);
    ASSERT_EQ(size_t{c.pixels} * 3 * c.lines, page.size());
    if (c.dpi == 150) {
      for (size_t k = 0; k < c.lines; ++k)
        for (size_t j = 0; j < c.pixels; ++j)
          for (size_t b = 0; b < 3; ++b)
            ASSERT_EQ(colour[(2 * k * deviceWidth + 2 * j) * 3 + b], page[(k * c.pixels + j) * 3 + b])
                << k << " " << j;
    }
    if (c.dpi == 100) {
      for (size_t k = 0; k < c.lines; ++k)
        for (size_t j = 0; j < c.pixels; ++j)
          for (size_t b = 0; b < 3; ++b) {
            uint32_t sum = 0;
            for (size_t dy = 0; dy < 3; ++dy)
              for (size_t dx = 0; dx < 3; ++dx)
                sum += colour[((3 * k + dy) * deviceWidth + 3 * j + dx) * 3 + b];
            ASSERT_EQ(sum / 9, page[(k * c.pixels + j) * 3 + b]) << k << " " << j;
          }
    }
    Stop();
  }
}

// A host PixelNum far wider than the scanner's line: the scaled lines have the host's pixels and
// nothing is written past the work block (ASan).
TEST_F(ReadScanImageTest, AWideHostLineFitsTheWorkBlock) {
  tagScanParameter p = Request(2, 8, 200, 40, 40);
  p.PixelNum = 4000;
  Start(40, p);
  const Bytes page = ReadPage(4000);
  EXPECT_EQ(size_t{4000} * 48, page.size());  // 60 + 12 device lines at 2/3
  Stop();
}

// The scaler's buffer that cannot be had fails ReadScan with 152.
TEST_F(ReadScanImageTest, NoScaleBufferIs152) {
  static int calls;
  calls = 0;
  AttachPaperScanner(300);
  const tagScanParameter p = Request(4, 24, 100, 300, 40);
  ASSERT_EQ(1, SetScanParameter(&p));
  // The work block and the 64 blocks of the ring come; the scale buffer does not.
  SetScanAllocator([](size_t bytes) -> void* { return ++calls > 65 ? nullptr : malloc(bytes); });
  ASSERT_EQ(1, StartScan());
  uint8_t line[300];
  EXPECT_EQ(0, ReadScan(nullptr, line, sizeof line));
  EXPECT_EQ(152, gErrCode);
  SetScanAllocator(nullptr);
  Stop();
}

// On a "Telas" or "Denul" scanner at 300 dpi the four filters run over the page's colour lines
// before the conversion, block after block as over the whole page at once; another product id,
// or another resolution, gets no filter.
TEST_F(ReadScanImageTest, TheFiltersOfTwoModels) {
  const struct {
    const char* product;
    uint8_t mode, bits;
    uint16_t dpi;
    bool filtered;
  } cases[] = {
      {"Telas", 4, 24, 300, true},   {"Denul", 4, 24, 300, true},  {"Telas", 2, 8, 300, true},
      {"Telasx", 4, 24, 300, false}, {"LAMIX", 4, 24, 300, false}, {"Telas", 4, 24, 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " " << c.dpi << " dpi mode " << int(c.mode));
    usbsim_reset();
    ResetSingleDriverState();
    inquiry.text(16, c.product, 16, '\0');
    Start(100, Request(c.mode, c.bits, c.dpi, 100, 150));  // 160 lines: 3 blocks and a part at 300 dpi
    Bytes want = PageFront();
    const size_t width = c.dpi == 600 ? 200 : 100;
    if (c.filtered) {
      ReleaseCorrectionFilters();
      Bytes whole = want;
      RunCorrectionFilters(whole.data(), 100, static_cast<uint32_t>(whole.size() / 300));
      ReleaseCorrectionFilters();
      EXPECT_NE(want, whole);
      want = whole;
    }
    if (c.mode == 2) want = single_page::Gray(want);
    const Bytes page = ReadPage(c.mode == 2 ? width : width * 3);
    EXPECT_EQ(want, page);
    if (c.filtered) {
      EXPECT_GT(CorrectionFilterBytes(), 0u);
    }
    Stop();
  }
}

}  // namespace
