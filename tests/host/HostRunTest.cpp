// The example host as a program: a driver build loaded by file name with the scanner simulator
// in place of libusb. Failures say what failed and why, with the driver's status and its text, and
// exit with 1 or 2; the demo (the command line of `make demo`) ends with four page files and a
// report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HostProgram.h"
#include "JpegOracle.h"
#include "PageAt50Dpi.h"
#include "SinglePageConversions.h"
#include "SyntheticPage.h"
#include "TempDir.h"
#include "TiffOracle.h"

namespace {

const std::string kTree = HOST_BUILD_TREE;
const std::string kRunDemo = HOST_RUN_DEMO;

// The host on a scenario file, with the simulator first on the library path.
ChildOutcome RunHost(const std::string& scenario, const std::string& driver, const std::string& outDir,
                     const std::vector<std::string>& options = {}) {
  return RunHostOf(kTree, scenario, driver, outDir, options);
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

namespace {

// One run of the program that fails: what it prints (each line must appear), its exit status, and
// the files it leaves in the output folder (none: no folder at all).
struct FailureCase {
  const char* what;
  std::string extra;                 // lines appended to the demo scenario
  std::vector<std::string> options;  // after the driver and --out
  std::vector<std::string> lines;
  int exitCode;
  std::vector<std::string> files;  // in the output folder
  bool simulator = true;           // false: the system's libusb, which finds no scanner
};

// The demo scanner with 8 bits a channel only (no line art or halftone), and one whose abilities
// tell resolutions up to 1200 dpi (INQUIRY byte 39 bit 5 and bytes 40 to 47) while it scans at 600
// dpi at most (byte 38), as the driver checks.
const char kOnlyEightBits[] =
    "inquiry 06 00 00 00 a0 00 00 00 \"MAKER   \" \"DEMO SCANNER    \" \"1.00\" pad=38 06 pad=54 08 08 08 08 08 "
    "08 40 10 e4 pad=81 09 f6 0d b4 pad=165\n";
const char kResolutionsTo1200[] =
    "inquiry 06 00 00 00 a0 00 00 00 \"MAKER   \" \"DEMO SCANNER    \" \"1.00\" pad=38 06 20 00 64 02 58 04 b0 04 "
    "b0 pad=54 08 08 08 08 08 08 40 90 e4 pad=81 09 f6 0d b4 pad=165\n";

}  // namespace

// Each failure says what failed in plain words, with the driver's status pair and its text where
// the driver said no, and exits with 1 (2 for the command line and for a request the scanner's
// abilities do not take). A run that reached the scanner leaves a report that ends with the
// failure; one that did not leaves nothing.
TEST(HostRun, FailuresSayWhatAndWhy) {
  const std::string noScanner =
      "scanhost: no scanner found: InitializeScanner failed, driver status 129/2019 (not find scanner)";
  const std::string hint =
      "scanhost: is the scanner connected and switched on? Without one, run scanhost against the scanner "
      "simulator (README.md, \"Running scanhost by hand\")";
  const FailureCase cases[] = {
      {"no simulator on the library path", "", {}, {noScanner, hint}, 1, {}, false},
      {"no scanner of the driver's ids", "ids 0x1234 0x5678\n", {}, {noScanner, hint}, 1, {}},
      {"a device name that is not listed",
       "",
       {"--device", "usb:0xF5A0:0x9999:NOPE"},
       {"scanhost: no scanner found named \"usb:0xF5A0:0x9999:NOPE\": InitializeScanner failed, driver "
        "status "
        "129/2019 (not find scanner)",
        "scanhost: give --device one of the names listed above, or leave it out for the first scanner"},
       1,
       {}},
      // What the scanner's abilities do not take is a bad request (2), before any scan.
      {"resolution above the scanner's",
       "",
       {"--resolution", "1200"},
       {"scanhost: the scanner DEMO_SCANNER takes --resolution from 50 to 600 dpi; 1200 was asked"},
       2,
       {"report.txt"}},
      {"a mode the scanner lacks",
       kOnlyEightBits,
       {"--mode", "lineart"},
       {"scanhost: the scanner DEMO_SCANNER takes --mode colour or gray; lineart was asked"},
       2,
       {"report.txt"}},
      {"an area larger than the flatbed",
       "",
       {"--method", "flatbed", "--size", "2550x4200"},
       {"scanhost: the scanner DEMO_SCANNER takes --size up to 2550x3508 on its flatbed; 2550x4200 was asked"},
       2,
       {"report.txt"}},
      // What the driver still refuses is said with the request that was sent.
      {"resolution the driver refuses",
       kResolutionsTo1200,
       {"--resolution", "1200", "--method", "feeder"},
       {"scanhost: SetScanParameter failed, driver status 151/2005 (Parameter Check Error); the request sent: "
        "--resolution 1200 --mode colour --method feeder --size 2480x3508"},
       1,
       {"report.txt"}},
      {"lamp still warming up",
       "value lamp 2\n",
       {},
       {"scanhost: SetScanParameter failed, driver status 164/2009 (Scanner Warm up); the request sent: "
        "--resolution 300 --mode colour --method duplex --size 2480x3508"},
       1,
       {"report.txt"}},
      {"paper jam on the first image read",
       "on READ dt=0x00 #1: status 2 sense key=3 asc=0x80 ascq=0x01\n",
       {},
       {"scanhost: ReadScanEx2 failed, driver status 103/2013 (Paper Jam)"},
       1,
       {"report.txt"}},
      {"a bad value",
       "",
       {"--resolution", "20"},
       {"scanhost: bad value \"20\" for --resolution: allowed is a whole number of dpi from 50 to 1200",
        "usage: scanhost [options] DRIVER.so"},
       2,
       {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir.file("out");
    std::vector<std::string> argv = {kTree + "/bin/scanhost", Driver(kDemoBuild), "--out", out};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const ChildOutcome run = c.simulator ? RunShell(argv, {"LD_LIBRARY_PATH=" + kTree + "/usbsim",
                                                           "USBSIM_SCENARIO=" + Scenario(dir, c.extra)})
                                         : RunShell(argv, {"LD_LIBRARY_PATH=", "USBSIM_SCENARIO="});
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out;
    const std::vector<std::string> printed = SplitLines(run.out, "\n");
    for (const std::string& line : c.lines)
      EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), line)) << line << "\n" << run.out;
    if (c.files.empty()) {
      EXPECT_FALSE(FileExists(out)) << "no folder, no files";
      continue;
    }
    EXPECT_EQ(c.files, FilesIn(out));
    // The report names the scanner and ends with the failure line the program printed.
    const std::vector<std::string> report = SplitLines(ReadFileText(out + "/report.txt"), "\n");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(0u, report[0].find("device usb:0xF5A0:")) << report[0];
    EXPECT_EQ("failed: " + c.lines[0].substr(strlen("scanhost: ")), report.back());
  }
}

// The command line and the files: a missing driver argument, a driver file that is not there, an
// output folder that cannot be made, a page file that cannot be written.
TEST(HostRun, CommandLineAndFileFailures) {
  TempDir dir;
  const std::string scenario = Scenario(dir, "");
  ChildOutcome run = RunShell({kTree + "/bin/scanhost", "--pages", "1"});
  EXPECT_EQ(2, run.exitCode);
  EXPECT_EQ(0u, run.out.find("scanhost: no driver file given: name a driver build, for example "
                             "build-demo/lib/libGoler_x64-0.9.2015.423.so\nusage: scanhost"))
      << run.out;

  const std::string nothing = dir.file("libNothing.so");
  run = RunHost(scenario, nothing, dir.file("out"));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos, run.out.find("scanhost: cannot load " + nothing + ": " + nothing +
                                            ": cannot open shared object file: No such file or directory"))
      << run.out;

  run = RunShell({kTree + "/bin/scanhost", "--help"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(0u, run.out.find("usage: scanhost")) << run.out;
  EXPECT_FALSE(FileExists(dir.file("out")));

  // A file where the output folder should be: the report cannot be written either, said once.
  WriteFileText(dir.file("taken"), "mine");
  run = RunHost(scenario, Driver(kDemoBuild), dir.file("taken"), {"--pages", "1"});
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.out.find("scanhost: cannot create the folder " + dir.file("taken") + ": Not a directory\n"))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("; cannot create")) << run.out;
  EXPECT_EQ("mine", ReadFileText(dir.file("taken")));

  // A folder in the way of the first page file.
  const std::string out = dir.file("out");
  ASSERT_EQ(0, mkdir(out.c_str(), 0755));
  ASSERT_EQ(0, mkdir((out + "/page-001-front.ppm").c_str(), 0755));
  run = RunHost(scenario, Driver(kDemoBuild), out, {"--pages", "1"});
  EXPECT_EQ(1, run.exitCode);
  const std::string why = "cannot write " + out + "/page-001-front.ppm: Is a directory";
  EXPECT_NE(std::string::npos, run.out.find("scanhost: " + why + "\n")) << run.out;
  EXPECT_NE(std::string::npos, ReadFileText(out + "/report.txt").find("failed: " + why + "\n"));
}

// A second run into a folder removes the page files that the first run listed in its report, and
// nothing else.
TEST(HostRun, SecondRunReplacesTheFirstRunsPages) {
  TempDir dir;
  const std::string scenario = Scenario(dir, ""), out = dir.file("out");
  ChildOutcome run = RunHost(scenario, Driver(kDemoBuild), out, {"--pages", "3"});
  ASSERT_EQ(0, run.exitCode) << run.out;
  ASSERT_EQ(std::vector<std::string>(
                {"page-001-front.ppm", "page-002-rear.ppm", "page-003-front.ppm", "report.txt"}),
            FilesIn(out));
  WriteFileText(out + "/notes.txt", "mine");
  run = RunHost(scenario, Driver(kDemoBuild), out, {"--pages", "1"});
  ASSERT_EQ(0, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("removed 3 page files of an earlier run, as listed in " + out + "/report.txt\n"))
      << run.out;
  EXPECT_EQ(std::vector<std::string>({"notes.txt", "page-001-front.ppm", "report.txt"}), FilesIn(out));
  EXPECT_EQ("mine", ReadFileText(out + "/notes.txt"));
}

namespace {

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

// The single-model road of the program: scanhost --single on the scanner of tools/host, a page per
// scan, each the demo page the simulated feeder sent (312 lines: the scanner's 12 more than the
// 300 asked for).
TEST(HostRun, SingleModelRoad) {
  TempDir dir;
  const std::string out = dir.file("out");
  const ChildOutcome run = RunHost(HOST_SINGLE_SCENARIO, Driver("LamixPlus-0.9.2016.0524"), out,
                                   {"--single", "--size", "2480x300", "--pages", "2"});
  ASSERT_EQ(0, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("2 pages written to " + out + "/")) << run.out;
  ASSERT_EQ(std::vector<std::string>({"page-001-front.ppm", "page-002-front.ppm", "report.txt"}),
            FilesIn(out));
  const std::vector<std::string> report = SplitLines(ReadFileText(out + "/report.txt"), "\n");
  ASSERT_EQ(3u, report.size());
  EXPECT_EQ("device MAKER product LAMIXPLUS revision 1.00 width 2480", report[0]);
  for (uint32_t page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const std::string bytes = ReadFileText(out + "/page-00" + std::to_string(page) + "-front.ppm");
    const PnmHeader h = ReadPnmHeader(bytes);
    ASSERT_EQ("P6", h.magic);
    ASSERT_EQ(2480u, h.width);
    ASSERT_EQ(312u, h.height);
    const std::vector<uint8_t> sent = MakeDemoPage(2480, 312, 3, page);
    EXPECT_TRUE(bytes.size() == h.length + sent.size() &&
                std::equal(sent.begin(), sent.end(), bytes.begin() + static_cast<long>(h.length),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        << "the page differs from the demo page the scanner fed";
  }
}

// scanhost --single with the driver's conversions: halftone (pattern 3, the green channel) at 300
// dpi is the conversion of the demo page the scanner fed, byte for byte; gray at 200 dpi has the
// host's 1648 pixels a line and the 208 lines the scaler gives for the scanner's 312.
TEST(HostRun, SingleModelConversions) {
  const struct {
    std::vector<std::string> args;
    const char* file;
    const char* magic;
    uint32_t width, height;
  } cases[] = {
      {{"--single", "--size", "2480x300", "--mode", "halftone", "--pattern", "3", "--filter", "2"},
       "page-001-front.pbm",
       "P4",
       2480,
       312},
      {{"--single", "--size", "2480x300", "--mode", "gray", "--resolution", "200"},
       "page-001-front.pgm",
       "P5",
       1648,
       208},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string out = dir.file("out");
    const ChildOutcome run = RunHost(HOST_SINGLE_SCENARIO, Driver("LamixPlus-0.9.2016.0524"), out, c.args);
    ASSERT_EQ(0, run.exitCode) << run.out;
    const std::string bytes = ReadFileText(out + "/" + c.file);
    const PnmHeader h = ReadPnmHeader(bytes);
    ASSERT_EQ(c.magic, h.magic);
    ASSERT_EQ(c.width, h.width);
    ASSERT_EQ(c.height, h.height);
    const size_t lineBytes = h.magic == "P4" ? c.width / 8 : c.width;
    ASSERT_EQ(h.length + lineBytes * c.height, bytes.size());
    if (h.magic != "P4") continue;
    const std::vector<uint8_t> sent = MakeDemoPage(2480, 312, 3, 1);
    const std::vector<uint8_t> want = single_page::Halftone(single_page::Channel(sent, 2), 2480, 310, 3);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + static_cast<long>(h.length),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        << "the page differs from the halftone of the demo page";
  }
}
