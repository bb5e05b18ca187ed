// Device-JPEG pages scanned end to end: the binding builds loaded by file name, the simulator
// sending each page as a JPEG stream, the driver's JPEG decode worker decoding it with the built
// image library, and the host reading raw lines, which libjpeg-turbo's decode of the simulator's
// own stream checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverHarness.h"
#include "JpegOracle.h"
#include "SimScanner.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kPageEvent = 0x80, kPageStart = 0x04, kPageEnd = 0x02;
constexpr int32_t kLongNoPaper = 2015;
constexpr uint32_t kReadBufferBytes = 1u << 20;
constexpr long kTallPaper = 20 * 1200;  // sheets 20 inches long, in 1/1200 inch

// A scanner whose pages are JPEG streams of `components` (1 gray, 3 colour), calibrated already
// (calibration format state 3), lamp ready, with `sheets` sheets in the feeder.
int AddJpegScanner(const char* build, int components, long sheets) {
  usbsim_reset();
  // Flatbed, feeder and duplex sources, and the duplex unit (INQUIRY byte 62).
  const int device =
      AddSimScannerOf(ProfileOf(build), InquiryBuilder().scanSources(0xE4), NvmWireBuilder().serial("JPG1"));
  const uint8_t format[32] = {0, 0, 0, 0, 3};
  usbsim_set_bytes(device, "calibration.format", format, sizeof format);
  usbsim_set_value(device, "lamp", 1);
  usbsim_set_value(device, "feeder.jpeg", components);
  usbsim_set_value(device, "feeder.pages", sheets);
  return device;
}

// One page as the host reads it: its lines and the status of each read.
struct HostPage {
  Bytes lines;
  std::vector<uint8_t> statusBytes;  // bStatus[0] of each read
  int lastResult = -1;
  bool ended = false;
};

HostPage ReadPage(const DriverApi& api) {
  HostPage page;
  Bytes buffer(kReadBufferBytes);
  for (int reads = 0; reads < 100000; ++reads) {
    IOStatus2 r;
    memset(&r, 0, sizeof r);
    r.dwSize = sizeof r;
    r.dwFlags = kReadFlagPageScan;
    r.pBuffer = buffer.data();
    r.dwBufferSize = kReadBufferBytes;
    page.lastResult = api.ReadScanEx2(&r);
    page.statusBytes.push_back(r.bStatus[0]);
    if (r.dwEffectiveSize && uint64_t{r.dwEffectiveOffset} + r.dwEffectiveSize <= kReadBufferBytes)
      page.lines.insert(page.lines.end(), buffer.begin() + r.dwEffectiveOffset,
                        buffer.begin() + r.dwEffectiveOffset + r.dwEffectiveSize);
    if (r.bStatus[0] & kPageEnd) return page.ended = true, page;
    if (page.lastResult != 1 || r.dwReturnsize == 0) return page;
  }
  return page;
}

// The decode's rows cut to `pixels` pixels from column `first` on.
Bytes CutColumns(const JpegDecoded& d, uint32_t first, uint32_t pixels) {
  Bytes out;
  const size_t stride = size_t(d.width) * d.components;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* row = d.pixels.data() + y * stride + size_t(first) * d.components;
    out.insert(out.end(), row, row + size_t(pixels) * d.components);
  }
  return out;
}

// libjpeg-turbo's decode of the stream the simulator sent for one side of the sheet.
JpegDecoded DecodeSide(int device, const char* item) {
  Bytes stream(64 << 20);
  const int size = usbsim_get_bytes(device, item, stream.data(), static_cast<int>(stream.size()));
  EXPECT_GT(size, 0) << item;
  stream.resize(static_cast<size_t>(std::max(size, 0)));
  return DecodeWithLibjpeg(stream);
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

const char kZutax[] = "Zutax-0.9.2015.327";

}  // namespace

// Host colour 24 and gray 8 at 300 dpi, Width 2550 and 2544 pixels: the scanner's granule of 8
// makes the device page 2552 pixels wide (JPEG modes 8 and 11); Darul cuts the surplus on the
// right, Zutax on the left. Every page arrives as raw lines within the codec's bound of
// libjpeg-turbo's decode of the simulator's stream (colour ±1, gray exact), the page ends with
// status 0, and the next StartScan finds the feeder empty.
TEST(E2EDeviceJpeg, PagesArriveAsTheDecodedLines) {
  const struct {
    const char* build;
    int components;
    uint8_t mode, bits;
    uint32_t firstColumn;  // of the 2552-pixel decode
    int tolerance;
  } cases[] = {
      {kDarul, 3, 4, 24, 0, 1},
      {kDarul, 1, 2, 8, 0, 0},
      {kZutax, 3, 4, 24, 8, 1},
      {kZutax, 1, 2, 8, 8, 0},
  };
  const uint32_t kPixels = 2544, kLines = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.build) + (c.components == 3 ? " colour" : " gray"));
    EXPECT_IN_CHILD([&] {
      const int device = AddJpegScanner(c.build, c.components, 1);
      DriverApi api = LoadDriver(DeliverablePath(c.build));
      ASSERT_EQ(1, api.InitializeDriver());
      ASSERT_EQ(1, api.InitializeScanner());
      tagScanParameter p = ScanParameterBuilder()
                               .area(0, 0, 2550, kLines)
                               .pixels(kPixels)
                               .lines(kLines)
                               .mode(c.mode, c.bits)
                               .method(1);
      ASSERT_EQ(1, api.SetScanParameter(&p)) << api.LongStatus();
      ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
      const HostPage page = ReadPage(api);
      EXPECT_TRUE(page.ended);
      EXPECT_EQ(1, page.lastResult);
      EXPECT_EQ(0, api.LongStatus());
      // The status of the reads: the page's start on the first, nothing in between, its end last.
      ASSERT_GE(page.statusBytes.size(), 2u);
      EXPECT_EQ(kPageEvent | kPageStart, page.statusBytes.front() & (kPageEvent | kPageStart | kPageEnd));
      EXPECT_EQ(kPageEvent | kPageEnd, page.statusBytes.back());
      EXPECT_EQ(page.statusBytes.size() - 2,
                size_t(std::count(page.statusBytes.begin() + 1, page.statusBytes.end() - 1, 0)));
      EXPECT_EQ(1, api.StopScan());
      EXPECT_EQ(0, api.StartScan());
      EXPECT_EQ(kLongNoPaper, api.LongStatus());

      const JpegDecoded theirs = DecodeSide(device, "page.1.front");
      ASSERT_TRUE(theirs.ok);
      EXPECT_EQ(2552, theirs.width);
      EXPECT_EQ(static_cast<int>(kLines), theirs.height);
      EXPECT_EQ(c.components, theirs.components);
      const Bytes expected = CutColumns(theirs, c.firstColumn, kPixels);
      ASSERT_EQ(expected.size(), page.lines.size());
      EXPECT_LE(MaxDifference(expected, page.lines), c.tolerance);

      api.EndScanJob();
      api.TerminateDriver();
      UnloadDriver(&api);
      ExpectNoLeaks();
    });
  }
}

namespace {

// The reference build initialised on a JPEG scanner, its scan parameter set: host colour 24 at
// 300 dpi, Width 2550 and 2544 pixels (a device page of 2552 pixels, cut on the right), from
// a feeder (method 1) or duplex (method 4).
DriverApi StartColourJob(uint32_t lines, uint8_t method) {
  DriverApi api = LoadDriver(DeliverablePath(kDarul));
  EXPECT_EQ(1, api.InitializeDriver());
  EXPECT_EQ(1, api.InitializeScanner());
  tagScanParameter p =
      ScanParameterBuilder().area(0, 0, 2550, lines).pixels(2544).lines(lines).mode(4, 24).method(method);
  EXPECT_EQ(1, api.SetScanParameter(&p)) << api.LongStatus();
  return api;
}

void EndJob(DriverApi* api) {
  api->EndScanJob();
  EXPECT_EQ(1, api->TerminateDriver());
  UnloadDriver(api);
  ExpectNoLeaks();
}

}  // namespace

// A page taller than the decode buffer (20 inches of colour at 300 dpi: the buffer's 36 MiB cap
// holds 4944 lines) is decoded in two strips and still arrives whole.
TEST(E2EDeviceJpeg, TallPageDecodesInStrips) {
  EXPECT_IN_CHILD([] {
    const int device = AddJpegScanner(kDarul, 3, 1);
    usbsim_set_value(device, "feeder.paper_length", kTallPaper);
    DriverApi api = StartColourJob(6000, 1);
    ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
    const HostPage page = ReadPage(api);
    EXPECT_TRUE(page.ended);
    EXPECT_EQ(1, page.lastResult);
    EXPECT_EQ(1, api.StopScan());
    const JpegDecoded theirs = DecodeSide(device, "page.1.front");
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(6000, theirs.height);
    const Bytes expected = CutColumns(theirs, 0, 2544);
    ASSERT_EQ(expected.size(), page.lines.size());
    EXPECT_LE(MaxDifference(expected, page.lines), 1);
    EndJob(&api);
  });
}

// Duplex, which these models run as duplex mode 5: the front page, then the rear page, each
// equal to libjpeg-turbo's decode of its own stream.
TEST(E2EDeviceJpeg, DuplexSidesComeAsSuccessivePages) {
  EXPECT_IN_CHILD([] {
    const int device = AddJpegScanner(kDarul, 3, 1);
    usbsim_set_value(device, "feeder.duplex", 5);
    DriverApi api = StartColourJob(400, 4);
    for (const char* side : {"page.1.front", "page.1.rear"}) {
      SCOPED_TRACE(side);
      ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
      const HostPage page = ReadPage(api);
      EXPECT_TRUE(page.ended);
      EXPECT_EQ(1, page.lastResult);
      EXPECT_EQ(1, api.StopScan());
      const JpegDecoded theirs = DecodeSide(device, side);
      ASSERT_TRUE(theirs.ok);
      const Bytes expected = CutColumns(theirs, 0, 2544);
      ASSERT_EQ(expected.size(), page.lines.size());
      EXPECT_LE(MaxDifference(expected, page.lines), 1);
    }
    EXPECT_EQ(0, api.StartScan());
    EXPECT_EQ(kLongNoPaper, api.LongStatus());
    EndJob(&api);
  });
}

// A tall page whose entropy data is damaged in its second strip (a run of 0xFF bytes near the end
// of the stream): the host receives the first strip's lines (4944), then the page ends with
// 250/2023; the next sheet scans normally.
TEST(E2EDeviceJpeg, DamagedSecondStripEndsThePageWithAnError) {
  EXPECT_IN_CHILD([] {
    const int device = AddJpegScanner(kDarul, 3, 3);
    usbsim_set_value(device, "feeder.paper_length", kTallPaper);
    DriverApi api = StartColourJob(6000, 1);
    const uint32_t kLineBytes = 2544 * 3, kFirstStrip = 4944;
    for (int sheet = 1; sheet <= 3; ++sheet) {
      SCOPED_TRACE(sheet);
      ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
      const HostPage page = ReadPage(api);
      EXPECT_TRUE(page.ended);
      const std::string item = "page." + std::to_string(sheet) + ".front";
      const JpegDecoded theirs = DecodeSide(device, item.c_str());
      ASSERT_TRUE(theirs.ok);
      Bytes expected = CutColumns(theirs, 0, 2544);
      if (sheet == 2) {
        EXPECT_EQ(0, page.lastResult);
        EXPECT_EQ(250, api.ShortStatus());
        EXPECT_EQ(2023, api.LongStatus());
        expected.resize(size_t{kLineBytes} * kFirstStrip);
      } else {
        EXPECT_EQ(1, page.lastResult);
        EXPECT_EQ(0, api.LongStatus());
      }
      ASSERT_EQ(expected.size(), page.lines.size());
      EXPECT_LE(MaxDifference(expected, page.lines), 1);
      api.StopScan();
      if (sheet == 1) {
        // The second sheet's stream is about as long as the first: damage it near its end, in the
        // lines of the second strip.
        Bytes stream(64 << 20);
        const int size =
            usbsim_get_bytes(device, "page.1.front", stream.data(), static_cast<int>(stream.size()));
        ASSERT_EQ(0, usbsim_set_value(device, "page.2.damage", size / 100 * 97));
      }
    }
    EndJob(&api);
  });
}

// A cancel in mid-page: the page under way still reads to its end (a cancel takes effect at the
// page's end), StopScan succeeds, and the driver ends with no protocol violation and nothing left
// behind.
TEST(E2EDeviceJpeg, CancelInMidPageEndsCleanly) {
  EXPECT_IN_CHILD([] {
    const int device = AddJpegScanner(kDarul, 3, 2);
    DriverApi api = StartColourJob(6000, 1);
    ASSERT_EQ(1, api.StartScan()) << api.LongStatus();
    Bytes buffer(kReadBufferBytes);
    IOStatus2 r;
    memset(&r, 0, sizeof r);
    r.dwSize = sizeof r;
    r.dwFlags = kReadFlagPageScan;
    r.pBuffer = buffer.data();
    r.dwBufferSize = kReadBufferBytes;
    ASSERT_EQ(1, api.ReadScanEx2(&r));
    EXPECT_EQ(0, r.bStatus[0] & kPageEnd);
    api.DoCancel();
    const HostPage rest = ReadPage(api);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(1, api.StopScan());
    EndJob(&api);
    EXPECT_EQ(0, usbsim_violations(device));
  });
}
