// The host's road through the exports against a scripted driver: pages until the feeder is
// empty, sides of a duplex job, the page limit, messages the job goes on through, failures with
// the driver's status, and the files and report that result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "HostScan.h"
#include "TempDir.h"

namespace {

// One page the scripted driver delivers, and what happens while it is read.
struct ScriptPage {
  std::vector<uint8_t> data;
  uint8_t endStatus = 0x82;  // 0x83: a front page whose rear page follows
  int failAfterReads = -1;   // this read returns 0 with nothing and the error below
  bool feederEmpty = false;  // every read delivers nothing with result 1: no paper came
  int messageAtRead = -1;    // this read returns 0 after its data, with the message below
  host::DriverStatus error{103, 2013};
  host::DriverStatus message{187, 3101};
};

// The scripted driver: a global state, since the exports are plain functions.
struct Script {
  std::vector<ScriptPage> pages;
  std::string deviceName = "usb:0xF5A0:0x0103:SER1";
  host::DriverStatus startRefusal;  // a StartScan refusal before any page
  bool stopFails = false;
  size_t next = 0;     // the next page StartScan starts
  size_t reading = 0;  // the page being read
  size_t offset = 0;   // bytes of it delivered
  int reads = 0;       // reads of the current page
  bool ended = false;  // its end was reported
  host::DriverStatus status;
  int startCalls = 0, stopCalls = 0, endJobCalls = 0, terminateCalls = 0;
  std::string selected;
};
Script gScript;

int Initialize() { return 1; }
int Terminate() { return ++gScript.terminateCalls, 1; }
int List(host::DeviceInformation** list, uint32_t* count, uint32_t) {
  *list = new host::DeviceInformation[1]();
  strncpy((*list)[0].szDeviceName, gScript.deviceName.c_str(), sizeof((*list)[0].szDeviceName) - 1);
  strcpy((*list)[0].szSerialNumber, "SER1");
  strcpy((*list)[0].szProduct, "DEMO SCANNER");
  *count = 1;
  return 1;
}
int Destroy(host::DeviceInformation* list) { return delete[] list, 1; }
int Select(const char* name) { return gScript.selected = name, 1; }
int SetParameter(host::ScanParameter*) { return 1; }
// A scanner that takes every request: 1200 dpi, colour with 1 and 8 bits, every source.
int Abilities(host::ScannerAbilityEx* a) {
  memset(a, 0, sizeof *a);
  uint8_t* r = reinterpret_cast<uint8_t*>(a);
  const uint16_t dpi = 1200;
  memcpy(r + 90, &dpi, sizeof dpi);
  r[100] = 0xE4;
  r[104] = 0x40;
  r[105] = 0x90;
  return 1;
}

int Start() {
  ++gScript.startCalls;
  if (gScript.startRefusal.longCode) return gScript.status = gScript.startRefusal, 0;
  if (gScript.next >= gScript.pages.size()) return gScript.status = {105, 2015}, 0;
  gScript.status = {};
  gScript.reading = gScript.next++;
  gScript.offset = 0;
  gScript.reads = 0;
  gScript.ended = false;
  return 1;
}

// Delivers the page's data with the effective size and offset, then pads after its end.
int Read(host::ReadRequest* r) {
  ScriptPage& page = gScript.pages[gScript.reading];
  const int read = gScript.reads++;
  if (read == page.failAfterReads) return gScript.status = page.error, 0;
  if (page.feederEmpty) {
    memset(r->pBuffer, 0, r->dwBufferSize);
    return r->dwReturnsize = 0, 1;
  }
  memset(r->bStatus, 0, sizeof r->bStatus);
  const size_t left = page.data.size() - gScript.offset;
  const size_t n = left < r->dwBufferSize ? left : r->dwBufferSize;
  if (!gScript.ended) {
    memcpy(r->pBuffer, page.data.data() + gScript.offset, n);
    r->dwEffectiveSize = static_cast<uint32_t>(n);
    r->dwEffectiveOffset = 0;
    if (gScript.offset == 0) r->bStatus[0] |= 0x84;
    gScript.offset += n;
    if (gScript.offset == page.data.size()) r->bStatus[0] |= page.endStatus, gScript.ended = true;
  }
  memset(r->pBuffer + n, 0xEE, r->dwBufferSize - n);  // padding
  r->dwReturnsize = r->dwBufferSize;
  if (read == page.messageAtRead) return gScript.status = page.message, 0;
  return 1;
}

int Stop() {
  ++gScript.stopCalls;
  if (gScript.stopFails) return gScript.status = {103, 2013}, 0;
  return 1;
}
int EndJob() { return ++gScript.endJobCalls, 1; }
int ShortStatus(uint8_t*, uint8_t*, uint8_t*, uint8_t* s) { return *s = gScript.status.shortCode, 1; }
int LongStatus(uint8_t*, uint8_t*, uint8_t*, int32_t* s) { return *s = gScript.status.longCode, 1; }

void Bind(host::DriverExports* d) {
  d->InitializeDriver = Initialize;
  d->InitializeScanner = Initialize;
  d->TerminateDriver = Terminate;
  d->GetDeviceList = List;
  d->DestroyDeviceList = Destroy;
  d->SelectDevice = Select;
  d->GetScannerAbilityEx = Abilities;
  d->SetScanParameter = SetParameter;
  d->StartScan = Start;
  d->ReadScanEx2 = Read;
  d->StopScan = Stop;
  d->EndScanJob = EndJob;
  d->GetScannerStatus = ShortStatus;
  d->GetScannerStatusEx = LongStatus;
}

// A gray page of the options' width (64 pixels) and `lines` lines, bytes counting from a seed.
ScriptPage GrayPage(uint32_t lines, uint8_t seed, uint8_t endStatus = 0x82) {
  ScriptPage p;
  p.data.resize(64u * lines);
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(seed + i);
  p.endStatus = endStatus;
  return p;
}

struct HostRun {
  TempDir dir;
  host::HostOptions options;
  host::HostResult result;
  HostRun() {
    gScript = Script();
    options.driver = "scripted";
    options.mode = host::kModeGray;
    options.bits = 8;
    options.widthInch300 = 64;  // 64 pixels at 300 dpi
    options.outDir = dir.file("out");
  }
  void Run() {
    host::DriverExports d;
    Bind(&d);
    result = host::RunHostScan(d, options);
  }
  std::string Out(const std::string& name) const { return dir.file("out/" + name); }
};

}  // namespace

TEST(HostScan, DuplexSheetsUntilTheFeederIsEmpty) {
  HostRun run;
  gScript.pages = {GrayPage(3, 1, 0x83), GrayPage(3, 2), GrayPage(20000, 3, 0x83), GrayPage(5, 4)};
  run.Run();
  ASSERT_TRUE(run.result.ok) << run.result.failure;
  EXPECT_EQ(5, gScript.startCalls);  // the fifth finds no paper: the job is over
  EXPECT_EQ(4, gScript.stopCalls);
  EXPECT_EQ(1, gScript.terminateCalls);
  EXPECT_EQ("usb:0xF5A0:0x0103:SER1", gScript.selected);
  const std::vector<std::string> expected = {
      "page 1 front 64 x 3 8 bits 192 bytes status 0/0 page-001-front.pgm",
      "page 2 rear 64 x 3 8 bits 192 bytes status 0/0 page-002-rear.pgm",
      "page 3 front 64 x 20000 8 bits 1280000 bytes status 0/0 page-003-front.pgm",
      "page 4 rear 64 x 5 8 bits 320 bytes status 0/0 page-004-rear.pgm",
  };
  EXPECT_EQ(expected, run.result.reportLines);
  std::string report = "device usb:0xF5A0:0x0103:SER1 serial SER1 product DEMO_SCANNER\n";
  for (const std::string& line : expected) report += line + "\n";
  EXPECT_EQ(report, ReadFileText(run.Out("report.txt")));
  // Each file holds the page's bytes and none of the padding, across reads of 1 MiB.
  for (size_t i = 0; i < 4; ++i) {
    const std::vector<uint8_t>& data = gScript.pages[i].data;
    const std::string file = ReadFileText(run.Out(
        host::PageFileName(static_cast<uint32_t>(i + 1), i % 2 ? host::Side::kRear : host::Side::kFront, 8,
                           host::FileFormat::kPnm)));
    const std::string header = "P5\n64 " + std::to_string(data.size() / 64) + "\n255\n";
    ASSERT_EQ(header.size() + data.size(), file.size());
    EXPECT_EQ(header, file.substr(0, header.size()));
    EXPECT_EQ(0, memcmp(data.data(), file.data() + header.size(), data.size())) << i;
  }
}

TEST(HostScan, PageLimitFlatbedAndEmptyFeeder) {
  {
    HostRun run;
    run.options.pages = 3;
    gScript.pages = {GrayPage(1, 1), GrayPage(1, 2), GrayPage(1, 3), GrayPage(1, 4)};
    run.Run();
    EXPECT_TRUE(run.result.ok);
    EXPECT_EQ(3u, run.result.reportLines.size());
    EXPECT_EQ(3, gScript.startCalls);
    EXPECT_EQ(1, gScript.endJobCalls);  // the open job is ended
  }
  {
    HostRun run;
    run.options.method = host::kMethodFlatbed;
    gScript.pages = {GrayPage(2, 1), GrayPage(2, 2)};
    run.Run();
    EXPECT_TRUE(run.result.ok);
    ASSERT_EQ(1u, run.result.reportLines.size());
    EXPECT_EQ(0u, run.result.reportLines[0].find("page 1 front 64 x 2 "));
  }
  {
    // Simplex feeder pages are all fronts.
    HostRun run;
    run.options.method = host::kMethodFeeder;
    gScript.pages = {GrayPage(1, 1), GrayPage(1, 2)};
    run.Run();
    ASSERT_EQ(2u, run.result.reportLines.size());
    EXPECT_EQ(0u, run.result.reportLines[1].find("page 2 front "));
  }
  {
    // A page that never comes (the feeder is known empty) ends the job without a file.
    HostRun run;
    gScript.pages = {GrayPage(1, 1, 0x83), GrayPage(1, 2), GrayPage(1, 3)};
    gScript.pages[2].feederEmpty = true;
    run.Run();
    EXPECT_TRUE(run.result.ok) << run.result.failure;
    EXPECT_EQ(2u, run.result.reportLines.size());
    EXPECT_EQ(3, gScript.stopCalls);
    EXPECT_FALSE(FileExists(run.Out("page-003-front.pgm")));
  }
}

TEST(HostScan, MessagesAreReportedAndTheJobGoesOn) {
  HostRun run;
  gScript.pages = {GrayPage(2, 1, 0x83), GrayPage(2, 2)};
  gScript.pages[0].messageAtRead = 0;
  run.Run();
  ASSERT_TRUE(run.result.ok) << run.result.failure;
  ASSERT_EQ(2u, run.result.reportLines.size());
  EXPECT_EQ("page 1 front 64 x 2 8 bits 128 bytes status 187/3101 page-001-front.pgm",
            run.result.reportLines[0]);
}

TEST(HostScan, FailuresCarryTheStatusWordsAndTheirText) {
  const std::string device = "device usb:0xF5A0:0x0103:SER1 serial SER1 product DEMO_SCANNER\n";
  {
    // Refused at the job start: the scanner was reached, so the report says why and lists no page.
    HostRun run;
    gScript.startRefusal = {127, 2006};
    gScript.pages = {GrayPage(1, 1)};
    run.Run();
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ("StartScan failed, driver status 127/2006 (Allocate Memory Failed)", run.result.failure);
    EXPECT_EQ(device + "failed: StartScan failed, driver status 127/2006 (Allocate Memory Failed)\n",
              ReadFileText(run.Out("report.txt")));
    EXPECT_EQ(1, gScript.endJobCalls);
    EXPECT_EQ(1, gScript.terminateCalls);
  }
  {
    // An error on the second page: the first page stays, the report names the failure.
    HostRun run;
    gScript.pages = {GrayPage(1, 1, 0x83), GrayPage(1, 2)};
    gScript.pages[1].failAfterReads = 0;
    run.Run();
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ("ReadScanEx2 failed, driver status 103/2013 (Paper Jam)", run.result.failure);
    EXPECT_EQ(device +
                  "page 1 front 64 x 1 8 bits 64 bytes status 0/0 page-001-front.pgm\n"
                  "failed: ReadScanEx2 failed, driver status 103/2013 (Paper Jam)\n",
              ReadFileText(run.Out("report.txt")));
  }
  {
    // An error status at a page's end is no message; the page read before it is not written.
    HostRun run;
    gScript.pages = {GrayPage(1, 1)};
    gScript.stopFails = true;
    run.Run();
    EXPECT_EQ("StopScan failed, driver status 103/2013 (Paper Jam)", run.result.failure);
    EXPECT_FALSE(FileExists(run.Out("page-001-front.pgm")));
    EXPECT_TRUE(FileExists(run.Out("report.txt")));
  }
  {
    // No paper at the first page is a failure, not an empty job.
    HostRun run;
    run.Run();
    EXPECT_EQ("StartScan failed, driver status 105/2015 (No paper in ADF)", run.result.failure);
    EXPECT_FALSE(run.result.noScanner);
  }
  {
    // A numbered jam and a code outside the table get the table's fallbacks.
    HostRun run;
    gScript.startRefusal = {103, 3305};
    run.Run();
    EXPECT_EQ("StartScan failed, driver status 103/3305 (Paper Jam)", run.result.failure);
    gScript = Script();
    gScript.startRefusal = {99, 4711};
    run.Run();
    EXPECT_EQ("StartScan failed, driver status 99/4711 (Unknown)", run.result.failure);
  }
}

TEST(HostScan, StatusTexts) {
  const struct {
    int32_t longCode;
    const char* text;
  } cases[] = {{0, "OK"},           {2019, "not find scanner"}, {3004, "RAM error"},  // the first 3004 row
               {3301, "Paper Jam"}, {3399, "Paper Jam"},        {3400, "Unknown"},   {64003, "Multiple EOP"},
               {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(c.text, host::StatusDescription(c.longCode)) << c.longCode;
  EXPECT_EQ("129/2019 (not find scanner)", host::StatusWithText({129, 2019}));
  EXPECT_TRUE(host::IsNoScanner({129, 2019}));
  EXPECT_FALSE(host::IsNoScanner({129, 2018}));
}

// A second run into the same folder removes the page files the first run's report listed, and
// nothing else: files of other names, and page names the report does not list, stay.
TEST(HostScan, EarlierRunsPagesAreRemoved) {
  HostRun first;
  gScript.pages = {GrayPage(1, 1, 0x83), GrayPage(1, 2), GrayPage(1, 3, 0x83), GrayPage(1, 4)};
  first.Run();
  ASSERT_TRUE(first.result.ok) << first.result.failure;
  WriteFileText(first.Out("notes.txt"), "mine");
  WriteFileText(first.Out("page-009-front.pgm"), "not listed");

  HostRun second;
  second.options.outDir = first.options.outDir;
  second.options.pages = 1;
  second.options.format = host::FileFormat::kTiff;
  gScript.pages = {GrayPage(1, 5)};
  second.Run();
  ASSERT_TRUE(second.result.ok) << second.result.failure;
  for (const char* gone :
       {"page-001-front.pgm", "page-002-rear.pgm", "page-003-front.pgm", "page-004-rear.pgm"})
    EXPECT_FALSE(FileExists(first.Out(gone))) << gone;
  EXPECT_TRUE(FileExists(first.Out("page-001-front.tif")));
  EXPECT_EQ("mine", ReadFileText(first.Out("notes.txt")));
  EXPECT_EQ("not listed", ReadFileText(first.Out("page-009-front.pgm")));

  // A report that names other files, or files elsewhere, removes none of them.
  HostRun third;
  third.options.outDir = first.options.outDir;
  WriteFileText(first.Out("report.txt"),
                "page 1 front 64 x 1 8 bits 64 bytes status 0/0 notes.txt\n"
                "page 2 front 64 x 1 8 bits 64 bytes status 0/0 ../page-001-front.pgm\n"
                "xpage 3 front 64 x 1 8 bits 64 bytes status 0/0 page-009-front.pgm\n");
  WriteFileText(first.dir.file("page-001-front.pgm"), "outside");  // beside the folder
  gScript.startRefusal = {127, 2006};
  third.Run();
  EXPECT_EQ("mine", ReadFileText(first.Out("notes.txt")));
  EXPECT_EQ("not listed", ReadFileText(first.Out("page-009-front.pgm")));
  EXPECT_EQ("outside", ReadFileText(first.dir.file("page-001-front.pgm")));
  EXPECT_TRUE(FileExists(first.Out("page-001-front.tif")));
}

// File errors name the file and carry the system's reason; the report says the same.
TEST(HostScan, FileErrorsCarryTheSystemsReason) {
  {
    HostRun run;
    WriteFileText(run.options.outDir, "a file in the way");
    gScript.pages = {GrayPage(1, 1)};
    run.Run();
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ("cannot create the folder " + run.options.outDir + ": " + strerror(ENOTDIR),
              run.result.failure);
  }
  {
    HostRun run;
    ASSERT_EQ(0, mkdir(run.options.outDir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(run.Out("page-002-rear.pgm").c_str(), 0755));
    gScript.pages = {GrayPage(1, 1, 0x83), GrayPage(1, 2)};
    run.Run();
    EXPECT_FALSE(run.result.ok);
    const std::string why = "cannot write " + run.Out("page-002-rear.pgm") + ": " + strerror(EISDIR);
    EXPECT_EQ(why, run.result.failure);
    EXPECT_NE(std::string::npos, ReadFileText(run.Out("report.txt")).find("failed: " + why + "\n"));
  }
  {
    HostRun run;
    ASSERT_EQ(0, mkdir(run.options.outDir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(run.Out("report.txt").c_str(), 0755));
    gScript.pages = {GrayPage(1, 1)};
    run.options.method = host::kMethodFeeder;
    run.Run();
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ("cannot write " + run.Out("report.txt") + ": " + strerror(EISDIR), run.result.failure);
    EXPECT_TRUE(FileExists(run.Out("page-001-front.pgm")));
  }
}

TEST(HostScan, DeviceNamesStayOutOfFileNames) {
  HostRun run;
  gScript.deviceName = "usb:0xF5A0:0x0103:../../x y";
  gScript.pages = {GrayPage(1, 1)};
  run.options.method = host::kMethodFeeder;
  run.Run();
  ASSERT_TRUE(run.result.ok) << run.result.failure;
  EXPECT_EQ("usb:0xF5A0:0x0103:../../x y", gScript.selected);  // selected by its own name
  const std::vector<std::string> lines = SplitLines(ReadFileText(run.Out("report.txt")), "\n");
  EXPECT_EQ("device usb:0xF5A0:0x0103:.._.._x_y serial SER1 product DEMO_SCANNER", lines.at(0));
  EXPECT_TRUE(FileExists(run.Out("page-001-front.pgm")));
}
