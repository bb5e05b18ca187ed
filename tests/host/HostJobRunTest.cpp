// The example host's job road as a program (`scanhost --job ID`) on the scanners of
// tools/host/job.usbsim, through the tree's own job build: two scanners at once in duplex modes 1
// and 7 with padded lines (the driver's image thread), each page file the demo page the feeder
// held; then one scanner's colour page as the scanner's JPEG stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostProgram.h"
#include "JpegOracle.h"
#include "SyntheticPage.h"
#include "TempDir.h"

namespace {

const std::string kTree = HOST_BUILD_TREE;

// A job build and its two scanners in the scenario: the first sends duplex mode 1 (both sides
// interleaved a line at a time), the second mode 7 (a front and a rear READ in turn).
struct JobBuild {
  const char* name;
  const char* devices[2];
};

const JobBuild kBulus = {"Bulus-0.9.2015.707", {"usb:0xF5A0:0x0201:SIMJOB01", "usb:0xF5A0:0x0201:SIMJOB02"}};
const JobBuild kMetos = {"Metos_x64-0.9.2015.707",
                         {"usb:0xF5A0:0x0202:SIMJOB03", "usb:0xF5A0:0x0202:SIMJOB04"}};

std::string DriverOf(const JobBuild& b) { return kTree + "/lib/lib" + b.name + ".so"; }

// The tree's own job build (the 64-bit one in the native tree, the 32-bit one in the i386 tree),
// else the other; nullptr when the tree has neither.
const JobBuild* TreeJobBuild() {
  const JobBuild* first = sizeof(void*) == 8 ? &kMetos : &kBulus;
  const JobBuild* second = first == &kMetos ? &kBulus : &kMetos;
  if (FileExists(DriverOf(*first))) return first;
  return FileExists(DriverOf(*second)) ? second : nullptr;
}

// The host asks 300-dpi colour pages of 320 x 480 pixels; the scanners draw each side as the demo
// page of that size.
const unsigned kWidth = 320, kHeight = 480, kLineBytes = 1000;  // 960 bytes of pixels, 40 of padding
const std::vector<std::string> kGeometry = {"--mode", "colour", "--resolution", "300", "--size", "320x480"};

std::vector<uint8_t> DemoPage(uint32_t number) {
  return MakeDemoPage(static_cast<int>(kWidth), static_cast<int>(kHeight), 3, number);
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(text, "\n"))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One report line of the job road: "NAME page N SIDE W x H BYTES bytes status S FILE".
struct JobReportLine {
  std::string name, side, status, file;
  unsigned page = 0, width = 0, height = 0;
  unsigned long long bytes = 0;
};

bool ParseJobReportLine(const std::string& line, JobReportLine* r) {
  char name[64] = "", side[8] = "", status[32] = "", file[64] = "";
  if (sscanf(line.c_str(), "%63s page %u %7s %u x %u %llu bytes status %31s %63s", name, &r->page, side,
             &r->width, &r->height, &r->bytes, status, file) != 8)
    return false;
  r->name = name, r->side = side, r->status = status, r->file = file;
  return true;
}

}  // namespace

// Both scanners of the tree's job build at once, a job on each until its feeder is empty: two
// duplex sheets, four colour pages a scanner as "devK-page-NNN-SIDE.ppm". The host asks lines of
// 1000 bytes for 960 bytes of pixels, so the model adds a Modify Width stage and the driver's image
// thread runs behind the de-interleave thread (mode 1) and over both I/O pipes (mode 7); the page
// files hold the pixels, each byte for byte the demo page the sheet's side held.
TEST(HostJobRun, DuplexSheetsFromTwoScannersInModes1And7) {
  const JobBuild* build = TreeJobBuild();
  if (!build) GTEST_SKIP() << "this tree has neither job build";
  TempDir dir;
  const std::string out = dir.file("out");
  std::vector<std::string> options = {"--job", "0x1234", "--line-bytes", std::to_string(kLineBytes)};
  options.insert(options.end(), kGeometry.begin(), kGeometry.end());
  const ChildOutcome run = RunHostOf(kTree, HOST_JOB_SCENARIO, DriverOf(*build), out, options);
  ASSERT_EQ(0, run.exitCode) << run.out;
  const unsigned kPages = 4;
  std::vector<std::string> expected;
  for (unsigned device = 1; device <= 2; ++device)
    for (unsigned n = 1; n <= kPages; ++n)
      expected.push_back("dev" + std::to_string(device) + "-page-00" + std::to_string(n) +
                         (n % 2 ? "-front" : "-rear") + ".ppm");
  expected.push_back("report.txt");
  ASSERT_EQ(expected, FilesIn(out));

  const std::vector<std::string> lines = NonEmptyLines(ReadFileText(out + "/report.txt"));
  ASSERT_EQ(2 * kPages, lines.size()) << ReadFileText(out + "/report.txt");
  std::vector<std::vector<uint8_t>> demoPages;
  for (uint32_t n = 1; n <= kPages; ++n) demoPages.push_back(DemoPage(n));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const unsigned device = static_cast<unsigned>(i / kPages), number = static_cast<unsigned>(i % kPages + 1);
    JobReportLine r;
    ASSERT_TRUE(ParseJobReportLine(lines[i], &r));
    EXPECT_EQ(build->devices[device], r.name);
    EXPECT_EQ(number, r.page);
    EXPECT_EQ(number % 2 ? "front" : "rear", r.side);
    EXPECT_EQ(kWidth, r.width);
    EXPECT_EQ(kHeight, r.height);
    EXPECT_EQ(uint64_t{kLineBytes} * kHeight, r.bytes) << "the padded lines the driver delivered";
    EXPECT_EQ("-2022", r.status) << "the end of page, nothing else";
    EXPECT_EQ(expected[i], r.file);
    EXPECT_NE(std::string::npos, run.out.find(lines[i])) << "printed as well";

    const std::string bytes = ReadFileText(out + "/" + r.file);
    const PnmHeader h = ReadPnmHeader(bytes);
    ASSERT_EQ("P6", h.magic);
    ASSERT_EQ(kWidth, h.width);
    ASSERT_EQ(kHeight, h.height);
    const std::vector<uint8_t>& want = demoPages[number - 1];
    ASSERT_EQ(h.length + want.size(), bytes.size());
    size_t firstDifference = 0;
    while (firstDifference < want.size() &&
           static_cast<uint8_t>(bytes[h.length + firstDifference]) == want[firstDifference])
      ++firstDifference;
    EXPECT_EQ(want.size(), firstDifference)
        << "differs from demo page " << number << " at line " << firstDifference / (kWidth * 3) << ", byte "
        << firstDifference % (kWidth * 3);
  }
}

// The mode 7 scanner alone, one colour page from the feeder as the scanner's JPEG stream: the host
// writes the JFIF file the driver assembled, which libjpeg-turbo decodes to the page asked, close
// to the demo page.
TEST(HostJobRun, ColourPageAsTheScannersJpeg) {
  const JobBuild* build = TreeJobBuild();
  if (!build) GTEST_SKIP() << "this tree has neither job build";
  TempDir dir;
  const std::string out = dir.file("out");
  std::vector<std::string> options = {"--job",    "0x1234", "--jpeg",  "--device", build->devices[1],
                                      "--method", "feeder", "--pages", "1"};
  options.insert(options.end(), kGeometry.begin(), kGeometry.end());
  const ChildOutcome run = RunHostOf(kTree, HOST_JOB_SCENARIO, DriverOf(*build), out, options);
  ASSERT_EQ(0, run.exitCode) << run.out;
  ASSERT_EQ(std::vector<std::string>({"dev1-page-001-front.jpg", "report.txt"}), FilesIn(out));
  const std::vector<std::string> lines = NonEmptyLines(ReadFileText(out + "/report.txt"));
  ASSERT_EQ(1u, lines.size());
  JobReportLine r;
  ASSERT_TRUE(ParseJobReportLine(lines[0], &r)) << lines[0];
  EXPECT_EQ(build->devices[1], r.name);
  EXPECT_EQ(kWidth, r.width);
  EXPECT_EQ(kHeight, r.height);

  const std::string file = ReadFileText(out + "/dev1-page-001-front.jpg");
  EXPECT_EQ(r.bytes, file.size());
  const JpegDecoded page = DecodeWithLibjpeg(std::vector<uint8_t>(file.begin(), file.end()));
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(0, page.warnings);
  ASSERT_EQ(int(kWidth), page.width);
  ASSERT_EQ(int(kHeight), page.height);
  ASSERT_EQ(3, page.components);
  const std::vector<uint8_t> want = DemoPage(1);
  ASSERT_EQ(want.size(), page.pixels.size());
  uint64_t sum = 0;
  for (size_t i = 0; i < want.size(); ++i) sum += static_cast<uint64_t>(std::abs(page.pixels[i] - want[i]));
  EXPECT_LE(double(sum) / want.size(), 4.0) << "the JPEG page is the demo page";
}
