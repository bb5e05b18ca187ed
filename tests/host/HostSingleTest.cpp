// The example host's single-model road in this process, as scanhost --single runs it: the
// LamixPlus deliverable loaded by file name, the simulated scanner of tools/host/single.usbsim,
// and the host's thread beside the driver's read thread. Each page file holds the page the
// simulator sent (its page.K.front item).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DriverLog.h"
#include "HostScan.h"
#include "SinglePageConversions.h"
#include "TempDir.h"
#include "UsbSimTranscript.h"
#include "filters.h"
#include "usbsim.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const std::string kLamixPlus = std::string(ZELK_LIB_DIR) + "/libLamixPlus-0.9.2016.0524.so";

// The scanner of the scenario file; a detached probe device before it tells its handle.
int LoadSingleScenario() {
  usbsim_reset();
  const int probe = usbsim_add(1, 1, "scsi10");
  usbsim_attach(probe, 0);
  EXPECT_EQ(1, usbsim_load(HOST_SINGLE_SCENARIO)) << usbsim_error();
  return probe + 1;
}

std::vector<uint8_t> Item(int device, const std::string& name) {
  const int length = usbsim_get_bytes(device, name.c_str(), nullptr, 0);
  std::vector<uint8_t> bytes(length > 0 ? length : 0);
  if (length > 0) usbsim_get_bytes(device, name.c_str(), bytes.data(), length);
  return bytes;
}

host::HostOptions SingleOptions(const TempDir& dir, uint16_t dpi, uint32_t pages) {
  host::HostOptions o;
  o.driver = kLamixPlus;
  o.single = true;
  o.resolution = dpi;
  o.widthInch300 = 2480;  // the scanner's whole width
  o.lengthInch300 = 300;
  o.pages = pages;
  o.outDir = dir.file("out");
  return o;
}

host::HostResult RunSingle(const host::HostOptions& o) {
  host::SingleDriverExports driver;
  EXPECT_TRUE(driver.Load(o.driver)) << driver.error();
  return host::RunSingleHostScan(driver, o);
}

void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

// The commands of one page after the window: the gamma table, RESERVE UNIT and SCAN, the image
// READs, RELEASE UNIT.
void ExpectPageCommands(const std::vector<std::string>& blocks, size_t from, size_t imageReads) {
  ASSERT_GE(blocks.size(), from + 3 + imageReads);
  EXPECT_EQ("16 00 00 00 00 00 00 00 00 00", blocks[from]);
  EXPECT_EQ("1b 00 00 00 00 80 00 00 00 00", blocks[from + 1]);
  for (size_t i = 0; i < imageReads; ++i) EXPECT_EQ(0u, blocks[from + 2 + i].find("28 00 00 00 0a 0d")) << i;
  EXPECT_EQ("17 00 00 00 00 00 00 00 00 00", blocks[from + 2 + imageReads]);
}

// A 300-dpi and a 600-dpi colour page, two sheets at 300 dpi: each page file is the page the
// simulator sent, line for line over the scanner's whole width.
TEST(HostSingle, ColourPagesAt300And600Dpi) {
  const struct {
    uint16_t dpi;
    uint32_t pages, width, lines, imageReads;
  } cases[] = {
      {300, 2, 2480, 312, 7},   // 7440-byte lines, 48-line blocks: 6.5 blocks
      {600, 1, 4960, 612, 39},  // 14,880-byte lines, 16-line blocks: 38.25 blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_IN_CHILD([&] {
      const int device = LoadSingleScenario();
      ScopedDriverConfig config(2);
      TempDir dir;
      const host::HostResult result = RunSingle(SingleOptions(dir, c.dpi, c.pages));
      ASSERT_TRUE(result.ok) << result.failure;
      ASSERT_EQ(c.pages, result.reportLines.size());
      const std::vector<std::string> report = SplitLines(ReadFileText(dir.file("out/report.txt")), "\n");
      EXPECT_EQ("device MAKER product LAMIXPLUS revision 1.00 width 2480", report[0]);
      const std::string header = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.lines) + "\n255\n";
      for (uint32_t k = 1; k <= c.pages; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "page-00" + std::to_string(k) + "-front.ppm";
        EXPECT_EQ("page " + std::to_string(k) + " front " + std::to_string(c.width) + " x " +
                      std::to_string(c.lines) + " 24 bits " + std::to_string(c.width * 3 * c.lines) +
                      " bytes status 157/157 " + name,
                  result.reportLines[k - 1]);
        const std::vector<uint8_t> sent = Item(device, "page." + std::to_string(k) + ".front");
        ASSERT_EQ(size_t{c.width} * 3 * c.lines, sent.size());
        const std::string file = ReadFileText(dir.file("out/" + name));
        ASSERT_EQ(header.size() + sent.size(), file.size());
        EXPECT_EQ(header, file.substr(0, header.size()));
        EXPECT_TRUE(file.compare(header.size(), std::string::npos, std::string(sent.begin(), sent.end())) ==
                    0)
            << "the page differs from the one the scanner sent";
      }
      const std::vector<std::string> blocks = SimCommandBlocks(device);
      // INQUIRY twice 2 blocks, the ability read twice 3 blocks, then the window and calibration.
      ASSERT_GE(blocks.size(), 12u);
      EXPECT_EQ("24 00 00 00 00 00 00 00 4f 00", blocks[8]);
      EXPECT_EQ("2a 00 81 00 00 00 00 02 00 00", blocks[11]);  // the gamma table for all channels
      // Every page after the first sets the request again: the ability read, the window and the
      // calibration READs (6 blocks) before its own.
      for (uint32_t k = 0; k < c.pages; ++k) {
        if (k > 0) {
          EXPECT_EQ("24 00 00 00 00 00 00 00 4f 00", blocks[12 + k * (9 + c.imageReads) - 3]);
        }
        ExpectPageCommands(blocks, 12 + k * (9 + c.imageReads), c.imageReads);
      }
      EXPECT_EQ(12 + c.pages * (3 + c.imageReads) + (c.pages - 1) * 6, blocks.size());
      EXPECT_EQ(0, usbsim_violations(device));
      ExpectNoLeaks();
    });
  }
}

// The page file's image after its PNM header ("P4\nW H\n" or "P5\nW H\n255\n").
std::vector<uint8_t> PageBytes(const std::string& file, const std::string& header) {
  EXPECT_EQ(header, file.substr(0, header.size()));
  return std::vector<uint8_t>(
      file.begin() + static_cast<std::ptrdiff_t>(std::min(header.size(), file.size())), file.end());
}

std::string PnmHeader(uint32_t bits, uint32_t width, uint32_t lines) {
  const std::string size = std::to_string(width) + " " + std::to_string(lines) + "\n";
  return bits == 1 ? "P4\n" + size : bits == 8 ? "P5\n" + size + "255\n" : "P6\n" + size + "255\n";
}

// Gray, one channel (filter 2), halftone (pattern 3) and line art at 300 dpi: each page file is
// the conversion of the page the simulator sent, byte for byte.
TEST(HostSingle, ConversionsOfTheScannersPage) {
  const struct {
    const char* name;
    uint8_t mode;
    uint32_t bits;
    uint8_t filter, pattern;
  } cases[] = {
      {"gray", host::kModeGray, 8, 0, 1},
      {"green", host::kModeGray, 8, 2, 1},
      {"halftone", host::kModeHalftone, 1, 0, 3},
      {"line art", host::kModeLineart, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_IN_CHILD([&] {
      const int device = LoadSingleScenario();
      TempDir dir;
      host::HostOptions o = SingleOptions(dir, 300, 1);
      o.mode = c.mode;
      o.bits = c.bits;
      o.colorFilter = c.filter;
      o.pattern = c.pattern;
      const host::HostResult result = RunSingle(o);
      ASSERT_TRUE(result.ok) << result.failure;
      const std::vector<uint8_t> sent = Item(device, "page.1.front");
      ASSERT_EQ(size_t{2480} * 3 * 312, sent.size());
      std::vector<uint8_t> want;
      if (c.mode == host::kModeGray)
        want = c.filter ? single_page::Channel(sent, c.filter) : single_page::Gray(sent);
      else if (c.mode == host::kModeHalftone)
        want = single_page::Halftone(single_page::Gray(sent), 2480, 310, c.pattern);
      else
        want = single_page::Lineart(single_page::Channel(sent, 1), 2480, 310);  // line art keeps red
      const std::string name = std::string("page-001-front.") + (c.bits == 1 ? "pbm" : "pgm");
      const std::vector<uint8_t> page =
          PageBytes(ReadFileText(dir.file("out/" + name)), PnmHeader(c.bits, 2480, 312));
      EXPECT_TRUE(want == page) << "the page differs from the conversion of the scanner's page";
      ExpectNoLeaks();
    });
  }
}

// Gray at resolutions the scanner does not have, and at 600 dpi: the host's pixels per line
// (whole bytes of 8 pixels) and the lines the scaler gives for the device's lines (300 dpi lines
// x 300 / 100 + 12, then x ratio; from 600 dpi at 1200 less the two the last lines would need).
// Two pages at 200 dpi: the second scan starts afresh and neither leaks.
TEST(HostSingle, GrayAtOtherResolutions) {
  const struct {
    uint16_t dpi;
    uint32_t pages, width, lines;
  } cases[] = {
      {100, 1, 824, 104},     // 312 device lines x 1/3
      {200, 2, 1648, 208},    // 312 x 2/3
      {600, 1, 4960, 612},    // no scaling
      {1200, 1, 9920, 1222},  // 612 x 2 - 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_IN_CHILD([&] {
      const int device = LoadSingleScenario();
      TempDir dir;
      host::HostOptions o = SingleOptions(dir, c.dpi, c.pages);
      o.mode = host::kModeGray;
      o.bits = 8;
      const host::HostResult result = RunSingle(o);
      ASSERT_TRUE(result.ok) << result.failure;
      ASSERT_EQ(c.pages, result.reportLines.size());
      std::vector<uint8_t> first;
      for (uint32_t k = 1; k <= c.pages; ++k) {
        const std::string name = "page-00" + std::to_string(k) + "-front.pgm";
        const std::vector<uint8_t> page =
            PageBytes(ReadFileText(dir.file("out/" + name)), PnmHeader(8, c.width, c.lines));
        ASSERT_EQ(size_t{c.width} * c.lines, page.size());
        if (c.dpi == 600) {
          EXPECT_TRUE(single_page::Gray(Item(device, "page.1.front")) == page);
        }
        if (k == 1) first = page;
      }
      if (c.pages == 2) {
        const std::vector<uint8_t> second =
            PageBytes(ReadFileText(dir.file("out/page-002-front.pgm")), PnmHeader(8, c.width, c.lines));
        EXPECT_FALSE(first == second) << "the demo pages differ by their page number";
      }
      EXPECT_EQ(0, usbsim_violations(device));
      ExpectNoLeaks();
    });
  }
}

// A colour page at 300 dpi on a "Telas" scanner: the four correction filters over the scanner's
// page, block after block as over the whole page at once.
TEST(HostSingle, AColourPageOnATelasScanner) {
  EXPECT_IN_CHILD([] {
    const int device = LoadSingleScenario();
    std::vector<uint8_t> inquiry = Item(device, "inquiry");
    ASSERT_EQ(165u, inquiry.size());
    const char product[16] = "Telas";
    std::copy(product, product + 16, inquiry.begin() + 16);
    ASSERT_EQ(0, usbsim_set_bytes(device, "inquiry", inquiry.data(), static_cast<int>(inquiry.size())));
    TempDir dir;
    const host::HostResult result = RunSingle(SingleOptions(dir, 300, 1));
    ASSERT_TRUE(result.ok) << result.failure;
    std::vector<uint8_t> want = Item(device, "page.1.front");
    ASSERT_EQ(size_t{2480} * 3 * 312, want.size());
    const std::vector<uint8_t> sent = want;
    RunCorrectionFilters(want.data(), 2480, 312);
    ReleaseCorrectionFilters();
    const std::vector<uint8_t> page =
        PageBytes(ReadFileText(dir.file("out/page-001-front.ppm")), PnmHeader(24, 2480, 312));
    EXPECT_FALSE(sent == page) << "no filter ran";
    EXPECT_TRUE(want == page) << "the page differs from the filters over the scanner's page";
    ExpectNoLeaks();
  });
}

// A jam at the third image READ: the run fails with the jam's code and its text, the scan is
// still stopped, and the report ends with the failure.
TEST(HostSingle, AJamFailsTheRunWithItsCode) {
  EXPECT_IN_CHILD([] {
    const int device = LoadSingleScenario();
    ASSERT_EQ(0, usbsim_rule(device, "READ dt=0 #3: check 0x8001")) << usbsim_error();
    ScopedDriverConfig config(2);
    TempDir dir;
    const host::HostResult result = RunSingle(SingleOptions(dir, 300, 1));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ("ReadScan failed, driver status 221/2013 (Paper Jam)", result.failure);
    EXPECT_EQ("17 00 00 00 00 00 00 00 00 00", SimCommandBlocks(device).back());
    const std::vector<std::string> report = SplitLines(ReadFileText(dir.file("out/report.txt")), "\n");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ("failed: " + result.failure, report.back());
    ExpectNoLeaks();
  });
}

}  // namespace
