// Simulated paper through the simulator's API and raw libusb: sides scanned at the window's
// resolutions, area and form from a sheet of a physical size, pages that end with the paper, the
// sources a window asks for (and the illegal request of a source the scanner lacks), an image
// file as the picture, the scanner's JPEG pages and tables, and the optics (a rear sensor's lag,
// channel lags and the sections of a contact sensor).
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "PaperPicture.h"
#include "SimPages.h"
#include "UsbSimTestKit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 1 x 1.5 inch sheet of the test chart.
constexpr uint32_t kPaperWidth = 1200, kPaperLength = 1800;

class UsbSimPaper : public ::testing::Test {
 protected:
  void SetUp() override {
    usbsim_reset();
    handle = usbsim_add(0, 0, "scsi10");
    Value("feeder.chart", 1);
    Value("feeder.paper_width", kPaperWidth);
    Value("feeder.paper_length", kPaperLength);
  }
  void Value(const char* item, long v) { ASSERT_EQ(0, usbsim_set_value(handle, item, v)) << item; }
  void Window(const SimPaperWindow& w) {
    const Bytes b = w.Data();
    ASSERT_EQ(0, usbsim_set_bytes(handle, "window", b.data(), static_cast<int>(b.size())));
  }
  Bytes Item(const std::string& name) {
    Bytes b(1 << 22);
    const int n = usbsim_get_bytes(handle, name.c_str(), b.data(), static_cast<int>(b.size()));
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
  }
  // The chart's gray under the centre of window pixel (x, y).
  static uint8_t ChartGray(const PaperPicture& chart, const SimPaperWindow& w, uint32_t x, uint32_t y) {
    const uint32_t px = (w.left + (2 * x + 1) * 600 / w.xRes) * 300 / 1200;
    const uint32_t py = (w.top + (2 * y + 1) * 600 / w.yRes) * 300 / 1200;
    return px < chart.width && py < chart.height ? PictureGray(chart.At(px, py)) : 255;
  }
  int handle = 0;
};

}  // namespace

// Colour at 100 dpi from a quarter inch in: each pixel is the chart's pixel under its centre, and
// the columns beyond the paper's right edge show the white backing.
TEST_F(UsbSimPaper, ColourSideIsThePaperAtTheWindow) {
  Value("feeder.pages", 1);
  SimPaperWindow w;
  w.xRes = w.yRes = 100;
  w.left = w.top = 300;
  w.pixels = 80;  // 0.8 inch: the last 5 columns lie beyond the sheet
  w.lines = 40;
  Window(w);
  const PaperPicture chart = ChartPaperPicture(kPaperWidth, kPaperLength, 1);
  const Bytes side = Item("page.1.front");
  ASSERT_EQ(size_t{80} * 3 * 40, side.size());
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 80; ++x) {
      const uint32_t px = (300 + (2 * x + 1) * 6) / 4, py = (300 + (2 * y + 1) * 6) / 4;
      const uint8_t* got = &side[(size_t{y} * 80 + x) * 3];
      if (px >= chart.width) {
        EXPECT_EQ(Bytes({255, 255, 255}), Bytes(got, got + 3)) << x << "," << y;
        continue;
      }
      ASSERT_EQ(Bytes(chart.At(px, py), chart.At(px, py) + 3), Bytes(got, got + 3)) << x << "," << y;
    }
}

// Gray is the picture's gray; line art sets a bit (first pixel in the top bit) where it is below
// 128; halftone dots a flat area in about the share of its darkness.
TEST_F(UsbSimPaper, GrayLineartAndHalftoneForms) {
  Value("feeder.pages", 1);
  const PaperPicture chart = ChartPaperPicture(kPaperWidth, kPaperLength, 1);
  SimPaperWindow w;
  w.pixels = 64, w.lines = 32, w.composition = 2;
  Window(w);
  Bytes side = Item("page.1.front");
  ASSERT_EQ(size_t{64} * 32, side.size());
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(ChartGray(chart, w, x, y), side[y * 64 + x]) << x << "," << y;
  w.composition = 0, w.bits = 1;
  Window(w);
  side = Item("page.1.front");
  ASSERT_EQ(size_t{8} * 32, side.size());
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      ASSERT_EQ(ChartGray(chart, w, x, y) < 128, (side[y * 8 + x / 8] >> (7 - x % 8)) & 1) << x << "," << y;
  // Halftone over the first square (a quarter inch, 75 pixels at 300 dpi).
  w.composition = 1, w.pixels = 64, w.lines = 64;
  Window(w);
  side = Item("page.1.front");
  int black = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) black += (side[y * 8 + x / 8] >> (7 - x % 8)) & 1;
  EXPECT_NEAR((255 - ChartGray(chart, w, 0, 0)) / 255.0, black / 4096.0, 0.05);
}

// A side has the lines the window asks for, or fewer where the paper ends; a duplex window whose
// line count covers both sides asks half of it for each; "page.K.length" still sets a side's bytes.
TEST_F(UsbSimPaper, SidesEndWithThePaper) {
  Value("feeder.duplex", 3);
  Value("feeder.pages", 2);
  SimPaperWindow w;
  w.composition = 2, w.pixels = 16, w.lines = 500;
  Window(w);
  EXPECT_EQ(16u * 450, Item("page.1.front").size());  // 1.5 inches at 300 dpi
  w.lines = 200, w.source = SimPaperWindow::kDuplex;  // 400 lines in the window, 200 a side
  Window(w);
  EXPECT_EQ(16u * 200, Item("page.1.front").size());
  EXPECT_EQ(16u * 200, Item("page.1.rear").size());
  w.top = 1200;  // the window starts an inch down: half an inch of paper below it
  Window(w);
  EXPECT_EQ(16u * 150, Item("page.2.front").size());
  Value("page.2.length", 16 * 10);
  EXPECT_EQ(16u * 10, Item("page.2.front").size());
  Value("page.1.paper_length", 600);  // a sheet half an inch long
  w.top = 0;
  Window(w);
  EXPECT_EQ(16u * 150, Item("page.1.front").size());
}

namespace {

// The sources over raw libusb: a scanner whose feeder holds two sheets.
class UsbSimPaperSources : public UsbSimPaper {
 protected:
  void Open(long duplex, uint8_t sources = 0) {
    if (sources) {
      InquiryBytes[62] = sources;
      ASSERT_EQ(0, usbsim_set_bytes(handle, "inquiry", InquiryBytes, sizeof InquiryBytes));
    }
    Value("feeder.duplex", duplex);
    Value("feeder.pages", 2);
    devices = ScanBus();
    raw.reset(new RawDevice(devices.at(0)));
  }
  int SetWindow(const SimPaperWindow& w) {
    return raw->Command(TransferBlock(0x24, 0, 0, 79), 0, w.Data()).statusByte;
  }
  int StartScan() { return raw->Command(Block({0x1B}), 0).statusByte; }
  int Paper() { return raw->Command(Block({0x08, 0, 0, 0, 1}), 1).in.at(0); }
  Bytes ReadAll(uint32_t n) { return raw->Command(ReadBlock(0, 0, n), n).in; }
  uint8_t InquiryBytes[165] = {0x06, 0, 0, 0, 160};
  std::vector<struct usb_device*> devices;
  std::unique_ptr<RawDevice> raw;
};

}  // namespace

// A simplex window gets the front, a rear-side window the rear, each alone; a flatbed window scans
// the flatbed's sheet (the first sheet's picture) and leaves the feeder's sheets where they are.
TEST_F(UsbSimPaperSources, EachWindowGetsItsSide) {
  Open(0);
  SimPaperWindow w;
  w.composition = 2, w.pixels = 8, w.lines = 4;
  ASSERT_EQ(0, SetWindow(w));
  const Bytes front1 = Item("page.1.front"), rear1 = Item("page.1.rear"), front2 = Item("page.2.front");
  ASSERT_EQ(32u, front1.size());
  ASSERT_FALSE(front1 == rear1);
  w.source = SimPaperWindow::kFlatbed;
  ASSERT_EQ(0, SetWindow(w));
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(front1, ReadAll(32));
  EXPECT_EQ(1, Paper());
  w.source = SimPaperWindow::kRear;
  ASSERT_EQ(0, SetWindow(w));
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(rear1, ReadAll(32));
  w.source = SimPaperWindow::kFeeder;
  ASSERT_EQ(0, SetWindow(w));
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(front2, ReadAll(32));  // the second sheet, its front alone
  EXPECT_EQ(0, Paper());
}

// With "feeder.keep_pages" a side scanned from paper serves the later sheets that show the same
// page at the same window and optics; another window or other optics scan the side afresh.
TEST_F(UsbSimPaperSources, KeptScansServeLaterSheetsOfTheSameWindowAndOptics) {
  Value("feeder.keep_pages", 1);
  Open(-1);
  SimPaperWindow w;
  w.composition = 5, w.pixels = 8, w.lines = 6;
  ASSERT_EQ(0, SetWindow(w));
  const Bytes page1 = Item("page.1.front"), page2 = Item("page.2.front");
  ASSERT_FALSE(page1 == page2);
  auto load = [this](long sheets) { Value("feeder.pages", sheets); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    load(2);
    ASSERT_EQ(0, StartScan());
    EXPECT_EQ(page1, ReadAll(144));
    ASSERT_EQ(0, StartScan());
    EXPECT_EQ(page2, ReadAll(144));
  }
  Value("sensor.line_lag", 0x010000);  // red one line late: the kept scans no longer hold
  const Bytes lagged = Item("page.1.front");
  ASSERT_FALSE(lagged == page1);
  load(1);
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(lagged, ReadAll(144));
  Value("sensor.line_lag", 0);
  w.pixels = 4;
  ASSERT_EQ(0, SetWindow(w));
  const Bytes narrow = Item("page.1.front");
  load(1);
  ASSERT_EQ(0, StartScan());
  EXPECT_EQ(narrow, ReadAll(72));
}

// A window for a source the scanner lacks is an illegal request (sense key 5, 0x2600), and the
// window it had stays: duplex from a simplex feeder, the flatbed of a scanner that names only a
// feeder in its INQUIRY data.
TEST_F(UsbSimPaperSources, ASourceTheScannerLacksIsAnIllegalRequest) {
  Open(-1, 0x40);
  SimPaperWindow w;
  w.composition = 2, w.pixels = 8, w.lines = 4;
  ASSERT_EQ(0, SetWindow(w));
  const Bytes kept = Item("window");
  for (SimPaperWindow::Source s :
       {SimPaperWindow::kDuplex, SimPaperWindow::kRear, SimPaperWindow::kFlatbed}) {
    SCOPED_TRACE(s);
    w.source = s;
    EXPECT_EQ(2, SetWindow(w));
    const Bytes sense = raw->RequestSense(22);
    EXPECT_EQ(5, sense.at(2) & 0x0F);
    EXPECT_EQ(0x26, sense.at(12));
    EXPECT_EQ(kept, Item("window"));
  }
}

// "paper.image" (a PNM file) is the picture of every side, at "paper.image_dpi" (300 by default);
// the paper is the image's size unless set.
TEST_F(UsbSimPaper, AnImageFileIsThePicture) {
  ASSERT_EQ(0, usbsim_set_value(handle, "feeder.paper_width", 0));
  ASSERT_EQ(0, usbsim_set_value(handle, "feeder.paper_length", 0));
  std::string pnm = "P6\n# a picture\n4 3\n255\n";
  for (int i = 0; i < 4 * 3 * 3; ++i) pnm += static_cast<char>(i * 7);
  ASSERT_EQ(0, usbsim_set_bytes(handle, "paper.image", pnm.data(), static_cast<int>(pnm.size())));
  Value("feeder.pages", 1);
  SimPaperWindow w;
  w.pixels = 4, w.lines = 10;
  Window(w);
  EXPECT_EQ(Bytes(pnm.end() - 36, pnm.end()), Item("page.1.front"));  // three lines: the image's height
  w.xRes = w.yRes = 600, w.pixels = 8;
  Window(w);
  const Bytes twice = Item("page.1.front");
  ASSERT_EQ(size_t{8} * 3 * 6, twice.size());
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(static_cast<uint8_t>(pnm[pnm.size() - 36 + (y / 2 * 4 + x / 2) * 3]), twice[(y * 8 + x) * 3]);
  // A P5 gray image at 150 dpi.
  const std::string gray = std::string("P5 2 1 255\n") + '\x10' + '\xF0';
  ASSERT_EQ(0, usbsim_set_bytes(handle, "paper.image", gray.data(), static_cast<int>(gray.size())));
  Value("paper.image_dpi", 150);
  w.xRes = w.yRes = 300, w.pixels = 4, w.lines = 2, w.composition = 2;
  Window(w);
  EXPECT_EQ(Bytes({0x10, 0x10, 0xF0, 0xF0, 0x10, 0x10, 0xF0, 0xF0}), Item("page.1.front"));
}

namespace {

struct Decoded {
  int width = 0, height = 0, components = 0;
  Bytes pixels;
};

Decoded DecodeJpeg(const Bytes& stream) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, stream.data(), stream.size());
  Decoded d;
  if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
    jpeg_start_decompress(&c);
    d.width = static_cast<int>(c.output_width), d.height = static_cast<int>(c.output_height);
    d.components = c.output_components;
    d.pixels.resize(size_t(d.width) * d.height * d.components);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = &d.pixels[size_t(c.output_scanline) * d.width * d.components];
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
  }
  jpeg_destroy_decompress(&c);
  return d;
}

}  // namespace

// A window that asks for JPEG gets the scanned side as a JPEG stream; the scanner's quantisation
// tables (READ 0x8B) follow the window's quality, or are those the driver sent for arguments 128
// to 131.
TEST_F(UsbSimPaperSources, JpegPagesAndTheirTables) {
  Open(-1);
  SimPaperWindow w;
  w.composition = 2, w.pixels = 64, w.lines = 64, w.compression = 2, w.quality = 50;
  ASSERT_EQ(0, SetWindow(w));
  const Decoded d = DecodeJpeg(Item("page.1.front"));
  ASSERT_EQ(64, d.width);
  ASSERT_EQ(64, d.height);
  ASSERT_EQ(1, d.components);
  const PaperPicture chart = ChartPaperPicture(kPaperWidth, kPaperLength, 1);
  EXPECT_NEAR(ChartGray(chart, w, 10, 10), d.pixels[10 * 64 + 10], 8);
  Bytes tables = raw->Command(ReadBlock(0x8B, 0x0A0D, 128), 128).in;
  ASSERT_EQ(128u, tables.size());
  EXPECT_EQ(16, tables[0]);  // quality 50: T.81 Annex K as it stands
  EXPECT_EQ(17, tables[64]);
  Bytes mine(128, 3);
  ASSERT_EQ(0, raw->Command(SendBlock(0x8B, 0x0D0A, 128), 0, mine).statusByte);
  w.quality = 128;
  ASSERT_EQ(0, SetWindow(w));
  EXPECT_EQ(mine, raw->Command(ReadBlock(0x8B, 0x0A0D, 128), 128).in);
}

// The optics: "feeder.rear_offset" moves the rear side's paper down; "sensor.line_lag" shows each
// channel the paper line its lag above; "sensor.sections" 4 sends a line as the sections of a
// contact sensor, one plane a colour, sections interleaved pixel by pixel.
TEST_F(UsbSimPaper, OpticsOfTheRearSensorTheChannelsAndTheSections) {
  Value("feeder.duplex", 0);
  Value("feeder.pages", 1);
  SimPaperWindow w;
  w.composition = 2, w.pixels = 8, w.lines = 120, w.source = SimPaperWindow::kDuplex;
  Window(w);
  const Bytes rear = Item("page.1.rear");
  Value("feeder.rear_offset", 100);  // 25 lines at 300 dpi
  const Bytes lagged = Item("page.1.rear");
  EXPECT_EQ(Bytes(25 * 8, 255), Bytes(lagged.begin(), lagged.begin() + 25 * 8));
  EXPECT_EQ(Bytes(rear.begin(), rear.end() - 25 * 8), Bytes(lagged.begin() + 25 * 8, lagged.end()));
  Value("feeder.rear_offset", 0);

  w.composition = 5, w.source = SimPaperWindow::kFeeder;
  Window(w);
  const Bytes plain = Item("page.1.front");
  Value("sensor.line_lag", 0x020100);  // red two lines, green one
  const Bytes lagging = Item("page.1.front");
  for (uint32_t y = 2; y < 120; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(plain[((y - (2 - c > 0 ? 2 - c : 0)) * 8 + x) * 3 + c], lagging[(y * 8 + x) * 3 + c]);
  Value("sensor.line_lag", 0);

  // A sensor of four sections of 4 pixels (16 at 300 dpi, INQUIRY bytes 98-99), in the image order
  // 1, 0, 3, 2 with one unused pixel at the right end of section 1 (INQUIRY 102 bit 7, 103, 104-111).
  uint8_t inquiry[165] = {0x06, 0, 0, 0, 160};
  inquiry[99] = 16;
  inquiry[102] = 0x86;
  inquiry[103] = 0x4E;  // 01 00 11 10
  inquiry[107] = 1;     // section 1, right
  ASSERT_EQ(0, usbsim_set_bytes(handle, "inquiry", inquiry, sizeof inquiry));
  Value("sensor.sections", 4);
  w.pixels = 16, w.lines = 2;
  Window(w);
  Bytes window = plain;  // the same chart lines in window order, 16 pixels now
  Value("sensor.sections", 0);
  window = Item("page.1.front");
  Value("sensor.sections", 4);
  const Bytes sensor = Item("page.1.front");
  ASSERT_EQ(window.size(), sensor.size());
  // Image pixel q -> (section, pixel x): 1/0..2 (x 3 unused), 0/0..3, 3/0..3, 2/0..3.
  std::vector<std::pair<int, int>> image;
  for (int x = 0; x < 3; ++x) image.push_back({1, x});
  for (int s : {0, 3, 2})
    for (int x = 0; x < 4; ++x) image.push_back({s, x});
  for (uint32_t q = 0; q < image.size(); ++q)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(window[q * 3 + c], sensor[c * 16 + 4 * image[q].second + image[q].first]) << q << "," << c;
  EXPECT_EQ(255, sensor[4 * 3 + 1]);  // the unused pixel of section 1
}
