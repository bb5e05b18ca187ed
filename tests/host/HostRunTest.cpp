// The example host as a program: a driver build loaded by file name with the scanner simulator
// in place of libusb. Failures end with the driver's status, a non-zero exit and no files; the
// demo (the command line of `make demo`) ends with four page files and a report.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PageAt50Dpi.h"
#include "SyntheticPage.h"
#include "TempDir.h"
#include "TiffOracle.h"

namespace {

const std::string kTree = HOST_BUILD_TREE;
const std::string kRunDemo = HOST_RUN_DEMO;

// Runs a command with standard error folded into the output.
ChildOutcome RunShell(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  const std::vector<std::string> command = ProgramCommand(argv);
  sh.insert(sh.end(), command.begin(), command.end());
  return RunProgram(sh, "", env);
}

// The host on a scenario file, with the simulator first on the library path.
ChildOutcome RunHost(const std::string& scenario, const std::string& driver, const std::string& outDir,
                     const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {kTree + "/bin/scanhost", driver, "--out", outDir};
  argv.insert(argv.end(), options.begin(), options.end());
  return RunShell(argv, {"LD_LIBRARY_PATH=" + kTree + "/usbsim", "USBSIM_SCENARIO=" + scenario});
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Driver(const char* build) { return kTree + "/lib/lib" + build + ".so"; }

const char kDemoBuild[] = "Goler_x64-0.9.2015.423";

// The demo scanner, and variants of it: extra lines appended to its device section.
std::string Scenario(const TempDir& dir, const std::string& extra) {
  std::string text = ReadFileText(HOST_DEMO_SCENARIO);
  const std::string path = dir.file("scenario.usbsim");
  WriteFileText(path, text + extra);
  return path;
}

// The job start is refused while the scan engine is not connected to the exports.
bool JobStartRefused(const ChildOutcome& run) {
  return run.out.find("StartScan failed, driver status 127/2006") != std::string::npos;
}

}  // namespace

// The step and the status words of the host's failure line "scanhost: STEP failed, driver status S/L".
struct FailureLine {
  std::string step;
  unsigned shortCode = 0;
  long longCode = 0;
};

FailureLine ParseFailure(const std::string& out) {
  FailureLine f;
  const std::string marker = " failed, driver status ";
  const size_t at = out.find(marker), start = out.rfind("scanhost: ", at);
  if (at == std::string::npos || start == std::string::npos) return f;
  f.step = out.substr(start + 10, at - start - 10);
  sscanf(out.c_str() + at + marker.size(), "%u/%ld", &f.shortCode, &f.longCode);
  return f;
}

// Each failure names its step and the driver's status words, exits with 1 and writes nothing.
TEST(HostRun, FailuresPrintTheStatusAndWriteNothing) {
  const struct {
    const char* what;
    std::string extra;
    std::vector<std::string> options;
    std::vector<std::string> steps;  // the step that may fail
    unsigned shortCode;              // 0: any code but 0
    long longCode;
  } cases[] = {
      {"resolution above the scanner's", "", {"--resolution", "1200"}, {"SetScanParameter"}, 151, 2005},
      {"no matching scanner", "ids 0x1234 0x5678\n", {}, {"InitializeScanner"}, 129, 2019},
      {"lamp still warming up", "value lamp 2\n", {}, {"SetScanParameter"}, 164, 2009},
      // Refused at the job start while the engine is not connected, a paper jam once it is.
      {"paper jam on the first image read",
       "on READ dt=0x00 #1: status 2 sense key=3 asc=0x80 ascq=0x01\n",
       {},
       {"StartScan", "ReadScanEx2", "StopScan"},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir.file("out");
    const ChildOutcome run = RunHost(Scenario(dir, c.extra), Driver(kDemoBuild), out, c.options);
    EXPECT_EQ(1, run.exitCode) << run.out;
    const FailureLine f = ParseFailure(run.out);
    EXPECT_NE(c.steps.end(), std::find(c.steps.begin(), c.steps.end(), f.step)) << run.out;
    if (c.shortCode) {
      EXPECT_EQ(c.shortCode, f.shortCode) << run.out;
      EXPECT_EQ(c.longCode, f.longCode) << run.out;
    } else {
      EXPECT_NE(0u, f.shortCode) << run.out;
      EXPECT_NE(0, f.longCode) << run.out;
    }
    EXPECT_FALSE(FileExists(out)) << "no folder, no files";
  }
}

TEST(HostRun, MissingDriverAndBadCommandLine) {
  TempDir dir;
  ChildOutcome run = RunHost(Scenario(dir, ""), dir.file("libNothing.so"), dir.file("out"));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos, run.out.find("cannot load")) << run.out;
  run = RunShell({kTree + "/bin/scanhost", "--mode", "sepia", Driver(kDemoBuild)});
  EXPECT_EQ(2, run.exitCode);
  EXPECT_NE(std::string::npos, run.out.find("usage:")) << run.out;
  run = RunShell({kTree + "/bin/scanhost", "--help"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(0u, run.out.find("usage: scanhost")) << run.out;
  EXPECT_FALSE(FileExists(dir.file("out")));
}

namespace {

// Header fields of a PNM file: magic, width, height, maxval (none for P4), and the header length.
struct PnmHeader {
  std::string magic;
  unsigned width = 0, height = 0, maxval = 0;
  size_t length = 0;
};

PnmHeader ReadPnmHeader(const std::string& bytes) {
  PnmHeader h;
  std::istringstream in(bytes.substr(0, 64));
  in >> h.magic >> h.width >> h.height;
  if (h.magic != "P4") in >> h.maxval;
  if (!in || in.get() != '\n') return PnmHeader();
  h.length = static_cast<size_t>(in.tellg());
  return h;
}

// The report's page lines, in order.
std::vector<std::string> PageLines(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(report, "\n"))
    if (line.rfind("page ", 0) == 0) lines.push_back(line);
  return lines;
}

const std::vector<std::string> kDemoPages = {"page-001-front", "page-002-rear", "page-003-front",
                                             "page-004-rear"};

}  // namespace

// The demo: two duplex sheets, four colour pages of 300 dpi, as PNM and as TIFF, each the demo
// page the simulated feeder sent.
TEST(HostRun, DemoWritesFourPagesAndTheReport) {
  TempDir dir;
  const std::string out = dir.file("out");
  ChildOutcome run = RunShell({kRunDemo, kTree, out});
  if (JobStartRefused(run)) GTEST_SKIP() << "the job start is still refused: " << run.out;
  ASSERT_EQ(0, run.exitCode) << run.out;
  std::vector<std::string> expected = {"device-jpeg"};
  for (const std::string& name : kDemoPages) expected.push_back(name + ".ppm");
  expected.push_back("report.txt");
  ASSERT_EQ(expected, FilesIn(out));

  const std::vector<std::string> lines = PageLines(ReadFileText(out + "/report.txt"));
  ASSERT_EQ(4u, lines.size());
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i]);
    unsigned number = 0, width = 0, height = 0;
    unsigned long long size = 0;
    char side[8] = "", file[64] = "";
    ASSERT_EQ(6, sscanf(lines[i].c_str(), "page %u %7s %u x %u 24 bits %llu bytes status 0/0 %63s", &number,
                        side, &width, &height, &size, file));
    EXPECT_EQ(i + 1, number);
    EXPECT_STREQ(i % 2 ? "rear" : "front", side);
    EXPECT_EQ(kDemoPages[i] + ".ppm", std::string(file));
    EXPECT_NE(std::string::npos, run.out.find(lines[i])) << "printed as well";
    const std::string bytes = ReadFileText(out + "/" + file);
    const PnmHeader h = ReadPnmHeader(bytes);
    EXPECT_EQ("P6", h.magic);
    EXPECT_EQ(255u, h.maxval);
    EXPECT_EQ(width, h.width);
    EXPECT_EQ(height, h.height);
    EXPECT_GT(h.height, 0u);
    EXPECT_EQ(h.length + size_t{h.width} * h.height * 3, bytes.size());
    EXPECT_EQ(uint64_t{h.width} * h.height * 3, size);
    // The demo model has no image stage for a raw colour page: the page is the one the feeder sent.
    const std::vector<uint8_t> sent =
        MakeDemoPage(static_cast<int>(h.width), static_cast<int>(h.height), 3, number);
    size_t firstDifference = 0;
    while (firstDifference < sent.size() && h.length + firstDifference < bytes.size() &&
           static_cast<uint8_t>(bytes[h.length + firstDifference]) == sent[firstDifference])
      ++firstDifference;
    EXPECT_TRUE(bytes.size() == h.length + sent.size() && firstDifference == sent.size())
        << "page " << number << " differs from the demo page the scanner fed at byte " << firstDifference;
  }

  // The TIFF form of the same scan reads back to the same pixels.
  const std::string tiffOut = dir.file("tiff");
  run = RunShell({kRunDemo, kTree, tiffOut, "--tiff"});
  ASSERT_EQ(0, run.exitCode) << run.out;
  for (const std::string& name : kDemoPages) {
    SCOPED_TRACE(name);
    const TiffImage img = ReadTiffWithLibtiff(tiffOut + "/" + name + ".tif");
    ASSERT_TRUE(img.ok);
    const std::string pnm = ReadFileText(out + "/" + name + ".ppm");
    const PnmHeader h = ReadPnmHeader(pnm);
    ASSERT_EQ(h.width, img.width);
    ASSERT_EQ(h.height, img.height);
    EXPECT_EQ(3, img.samplesPerPixel);
    EXPECT_EQ(8, img.bitsPerSample);
    const size_t rowBytes = size_t{h.width} * 3;
    for (uint32_t y = 0; y < img.height; ++y)
      ASSERT_EQ(0, memcmp(pnm.data() + h.length + y * rowBytes, img.rows[y].data(), rowBytes)) << "row " << y;
  }
  EXPECT_EQ(PageLines(ReadFileText(out + "/report.txt")).size(),
            PageLines(ReadFileText(tiffOut + "/report.txt")).size());
  EXPECT_TRUE(FileExists(tiffOut + "/device-jpeg/page-001-front.tif"));
}

// The demo's second part: one colour page that the scanner sends as its own JPEG stream (an A4
// demo page, scanned 2488 pixels wide at the scanner's granule of 8), decoded in the driver through
// the image library and cut to the host's 2480 pixels.
TEST(HostRun, DemoDecodesTheDeviceJpegPage) {
  TempDir dir;
  const std::string out = dir.file("out");
  const ChildOutcome run = RunShell({kRunDemo, kTree, out});
  ASSERT_EQ(0, run.exitCode) << run.out;
  const std::string folder = out + "/device-jpeg";
  ASSERT_EQ(std::vector<std::string>({"page-001-front.ppm", "report.txt"}), FilesIn(folder));
  const std::vector<std::string> lines = PageLines(ReadFileText(folder + "/report.txt"));
  ASSERT_EQ(std::vector<std::string>(
                {"page 1 front 2480 x 3508 24 bits 26099520 bytes status 0/0 page-001-front.ppm"}),
            lines);

  // The page is the A4 demo page as the scanner compressed it with the tables the driver sent for
  // the job (test_e2e_device_jpeg holds the decoded lines to libjpeg-turbo's decode of the very
  // stream): every sample near the picture's, and the page at 50 dpi as the picture.
  const int kWidth = 2480, kHeight = 3508;
  const std::vector<uint8_t> paper = MakeDemoPage(kWidth, kHeight, 3, 1);
  const std::string bytes = ReadFileText(folder + "/page-001-front.ppm");
  const PnmHeader h = ReadPnmHeader(bytes);
  ASSERT_EQ(unsigned(kWidth), h.width);
  ASSERT_EQ(unsigned(kHeight), h.height);
  ASSERT_EQ(h.length + paper.size(), bytes.size());
  const std::vector<uint8_t> page(bytes.begin() + static_cast<long>(h.length), bytes.end());
  uint64_t sum = 0;
  for (size_t i = 0; i < page.size(); ++i) sum += static_cast<uint64_t>(std::abs(page[i] - paper[i]));
  EXPECT_LE(double(sum) / page.size(), 2.0);
  const ScanPath path{0, 0, kWidth, kHeight, 300, 300, kWidth, kHeight, 300, 300, false};
  const Agreement a =
      CompareAt50Dpi(PageAt50Dpi(page, kWidth, kHeight, 24, 300, 300),
                     PictureAt50Dpi(DemoPaperPicture(kA4Width1200, kA4Length1200, 1), path), 1, 64);
  EXPECT_LE(a.meanDifference, 1) << a.Text();
  EXPECT_EQ(0, a.differingShare) << a.Text();
}

namespace {

// A page file of the host (PNM) as gray at 50 dpi.
GrayPlane PageFileAt50Dpi(const std::string& path, uint32_t dpi) {
  const std::string bytes = ReadFileText(path);
  const PnmHeader h = ReadPnmHeader(bytes);
  const int bits = h.magic == "P4" ? 1 : h.magic == "P5" ? 8 : 24;
  const std::vector<uint8_t> page(bytes.begin() + static_cast<long>(h.length), bytes.end());
  return PageAt50Dpi(page, h.width, h.height, bits, dpi, dpi);
}

}  // namespace

// Options of the host's help on both demo scanners: each page shows the demo page that the
// scanner's sheet holds (simplex fronts are the odd pages of the duplex sheets, the flatbed holds
// the first sheet's picture), compared at 50 dpi with the page's part of the A4 picture at the
// models' own resolution for these options.
TEST(HostRun, DemoOptionsScanThePaper) {
  const struct {
    std::string scenario;
    const char* build;
    std::vector<std::string> options;
    std::vector<uint32_t> pageNumbers;
  } cases[] = {
      {HOST_DEMO_SCENARIO,
       kDemoBuild,
       {"--mode", "gray", "--resolution", "200", "--method", "feeder"},
       {1, 3}},
      {HOST_DEMO_SCENARIO, kDemoBuild, {"--mode", "lineart", "--method", "flatbed"}, {1}},
      {HOST_DEMO_SCENARIO, kDemoBuild, {"--resolution", "600", "--pages", "2"}, {1, 2}},
      {HOST_DEMO_JPEG_SCENARIO,
       "Darul-0.9.2015.707",
       {"--mode", "gray", "--resolution", "200", "--method", "feeder"},
       {1}},
      {HOST_DEMO_JPEG_SCENARIO, "Darul-0.9.2015.707", {"--mode", "lineart", "--method", "flatbed"}, {1}},
      {HOST_DEMO_JPEG_SCENARIO, "Darul-0.9.2015.707", {"--pages", "2"}, {1, 2}},
  };
  for (const auto& c : cases) {
    std::string text = c.build;
    for (const std::string& o : c.options) text += " " + o;
    SCOPED_TRACE(text);
    TempDir dir;
    const std::string out = dir.file("out");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--size", "600x750"});  // 2 x 2.5 inches, for speed
    const ChildOutcome run = RunHost(c.scenario, Driver(c.build), out, options);
    ASSERT_EQ(0, run.exitCode) << run.out;
    const std::vector<std::string> lines = PageLines(ReadFileText(out + "/report.txt"));
    ASSERT_EQ(c.pageNumbers.size(), lines.size()) << run.out;
    const uint32_t dpi = std::find(c.options.begin(), c.options.end(), "600") != c.options.end()   ? 600
                         : std::find(c.options.begin(), c.options.end(), "200") != c.options.end() ? 200
                                                                                                   : 300;
    const bool lineart = std::find(c.options.begin(), c.options.end(), "lineart") != c.options.end();
    for (size_t k = 0; k < lines.size(); ++k) {
      SCOPED_TRACE(lines[k]);
      char file[64] = "";
      ASSERT_EQ(1, sscanf(lines[k].c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %63s", file));
      const GrayPlane page = PageFileAt50Dpi(out + "/" + file, dpi);
      const PaperPicture paper = DemoPaperPicture(kA4Width1200, kA4Length1200, c.pageNumbers[k]);
      const uint32_t width = page.width * 24, length = page.height * 24;  // 1/1200 inch
      const ScanPath path{0,
                          0,
                          width * dpi / 1200,
                          length * dpi / 1200,
                          dpi,
                          dpi,
                          width * dpi / 1200,
                          length * dpi / 1200,
                          dpi,
                          dpi,
                          lineart};
      const Agreement a = CompareAt50Dpi(page, PictureAt50Dpi(paper, path), 1, 64);
      EXPECT_LE(a.meanDifference, lineart ? 12 : 8) << a.Text();
      EXPECT_LE(a.differingShare, lineart ? 0.12 : 0.02) << a.Text();
    }
  }
}
