// Every model-family build scans every mode, resolution and source right: for each build of the
// build table and the model of each of its USB device rows, one sheet of simulated paper (a demo
// page on each side) is scanned through the loaded deliverable as the example host scans it, in
// each mode the model's feature list accepts, at 50, 200, 300 and 600 dpi, from the flatbed, the
// feeder and the duplex feeder. Each page must have the size the host asked for, clean read
// statuses, and show the paper where it lies: the page and that part of the sheet's picture, both
// reduced to 50-dpi gray, agree. The scanner's wire form (duplex scheme, interleave unit, R2 page
// ends) is the one the model's own derivation names, asked of the same model class in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfiguredBuild.h"
#include "HostOptions.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"
#include "PageAt50Dpi.h"
#include "ScanJobFixture.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

// The sheet, 2 x 3 inches, and the host's page on it: 1.6 x 2.4 inches from the top left corner.
constexpr uint32_t kSheetWidth1200 = 2 * 1200, kSheetLength1200 = 3 * 1200;
constexpr uint16_t kPageWidth300 = 480, kPageLength300 = 720;
constexpr unsigned kBuildSeconds = 600;  // every build's cases end well within this, or it is a hang

struct Mode {
  const char* name;
  uint8_t mode, bits;
  bool deviceJpeg;  // only for models that scan the scanner's own JPEG (feature 66)
};
const Mode kModes[] = {{"lineart", 0, 1, false},   {"halftone", 1, 1, false},  {"gray", 2, 8, false},
                       {"colour", 4, 24, false},   {"jpeg-colour", 7, 24, true}, {"jpeg-gray", 11, 8, true}};
const uint16_t kResolutions[] = {50, 200, 300, 600};
struct Source {
  const char* name;
  uint8_t method;
  int sides;
};
const Source kSources[] = {{"flatbed", host::kMethodFlatbed, 1},
                           {"feeder", host::kMethodFeeder, 1},
                           {"duplex", host::kMethodDuplex, 2}};

struct MatrixCase {
  const Mode* mode;
  uint16_t dpi;
  const Source* source;
  std::string Name() const {
    return std::string(mode->name) + " " + std::to_string(dpi) + " dpi " + source->name;
  }
};

// A model of the build's device row, made through the catalogue as the driver makes it.
struct RowModel {
  const ZelkBuildProfile* profile;
  std::unique_ptr<CScanner> model;
};

// The cases of one model: each mode its feature list accepts, each resolution, each source (only
// those whose name holds the text of ZELK_MATRIX_CASE when that is set, to look at a few).
std::vector<MatrixCase> CasesOf(CScanner& model) {
  const char* only = getenv("ZELK_MATRIX_CASE");
  std::vector<MatrixCase> cases;
  for (const Mode& m : kModes) {
    if (m.deviceJpeg && !model.GetFeature(66)) continue;
    for (uint16_t dpi : kResolutions)
      for (const Source& s : kSources) {
        const MatrixCase c{&m, dpi, &s};
        if (!only || c.Name().find(only) != std::string::npos) cases.push_back(c);
      }
  }
  return cases;
}

// The INQUIRY of the matrix's scanner: 600 dpi, colour, 1 and 8 bits, flatbed, feeder and duplex,
// an 8.5-inch scan width (the contact-sensor models' full width too), the scanner's own JPEG for
// the models that decode it.
InquiryBuilder MatrixInquiry(bool deviceJpeg) {
  InquiryBuilder i;
  i.scanSources(0xE4).deviceJpeg(deviceJpeg).be16(85, 2550).be16(87, 4200).be16(98, 2550);
  return i;
}

// The host's parameter as the example host makes it for this mode, resolution and source.
tagScanParameter HostParameter(const MatrixCase& c) {
  host::HostOptions o;
  o.mode = c.mode->mode;
  o.bits = c.mode->bits;
  o.resolution = c.dpi;
  o.method = c.source->method;
  o.widthInch300 = kPageWidth300;
  o.lengthInch300 = kPageLength300;
  const host::ScanParameter h = host::MakeScanParameter(o);
  static_assert(sizeof h == sizeof(tagScanParameter), "the host's record is the driver's");
  tagScanParameter p;
  memcpy(&p, &h, sizeof p);
  return p;
}

// The wire form the model's derivation asks of the scanner for this parameter: its duplex scheme,
// the interleave unit in bytes and whether pages end in the R2 style.
struct WireForm {
  uint32_t scanDpiX = 0, scanDpiY = 0;  // the resolutions the scanner is asked for
  uint32_t duplex = 0;
  uint32_t unitBytes = 0;
  bool r2 = false;
};

WireForm WireFormOf(CScanner& model, const tagScanParameter& host) {
  tagScanParameter p = host, d;
  model.SetScanParameter(&p);
  model.GetNewScanParameter(&d);
  WireForm w;
  w.scanDpiX = d.XRes;
  w.scanDpiY = d.YRes;
  w.duplex = model.GetDuplexMode(&d);
  uint8_t unitIsLines = 0;
  uint32_t size = 0;
  model.GetDeMuxDuplexInformation(&unitIsLines, &size);
  w.unitBytes = unitIsLines ? size * (uint32_t{d.PixelNum} * d.BitPerPixel / 8) : size;
  w.r2 = (model.IsR2EOPStyle() || w.duplex == 2) && w.duplex != 3;
  if (getenv("ZELK_MATRIX_LISTS")) {  // to look at a failing case: what the model derived
    printf("derived: %u x %u dpi, mode %u, %u bits, method %u, left %u, top %u, width %u, length %u, %u pixels, "
           "%u lines; duplex mode %u, unit %u\n",
           d.XRes, d.YRes, d.ScanMode, d.BitPerPixel, d.ScanMethod, d.Left, d.Top, d.Width, d.Length, d.PixelNum,
           d.LineNum, w.duplex, w.unitBytes);
    for (uint32_t list = 0; list < 2; ++list)
      for (const std::string& stage : model_stages::List(model, list)) printf("  list %u: %s\n", list, stage.c_str());
  }
  return w;
}

struct CaseResult {
  bool passed = false;
  bool refused = false;
  std::string text;  // refusal or failures
};

std::string StatusText(const DriverApi& api) {
  return std::to_string(api.ShortStatus()) + "/" + std::to_string(api.LongStatus());
}

// How close a right page comes to its paper at 50 dpi (the test chart's squares differ by about 65
// on average, so a page of the other side, or shifted, stretched or striped, is far off): the mean
// difference and the share of cells that differ by more than kDiffering. Tone pages differ only
// where the driver resampled; line art where its threshold met a resampled edge; halftone by the
// dots of a 50-dpi page that the smoothing evens out only in part.
struct Limits {
  double mean, share;
};
constexpr float kDiffering = 64;
constexpr Limits kToneLimits{8, 0.02}, kLineartLimits{12, 0.05}, kHalftoneLimits{24, 0.10};

// For looking at a failing case: the page and its paper at 50 dpi side by side as a PGM file in
// the folder ZELK_MATRIX_DUMP names (the last page of each side wins).
void DumpPair(const std::string& folder, const GrayPlane& a, const GrayPlane& b, const char* side) {
  const uint32_t w = a.width + 4 + b.width, h = std::max(a.height, b.height);
  std::string file = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float v = 128;
      if (x < a.width && y < a.height) v = a.At(x, y);
      if (x >= a.width + 4 && y < b.height) v = b.At(x - a.width - 4, y);
      file += static_cast<char>(static_cast<uint8_t>(v + 0.5f));
    }
  WriteFileText(folder + "/" + side + ".pgm", file);
}

// One page against the side of the sheet it shows (`picture`): its size, read statuses and content.
void CheckPage(const PageRead& page, const tagScanParameter& p, const WireForm& wire, const PaperPicture& picture,
               const char* side, CaseResult* r) {
  auto fail = [&](const std::string& what) { r->text += std::string(" [") + side + ": " + what + "]"; };
  const uint64_t rowBytes = (uint64_t{p.PixelNum} * p.BitPerPixel + 7) / 8;
  const uint64_t lines = uint64_t{p.HiWordLineNum} << 16 | p.LineNum;
  if (page.bytes.size() != rowBytes * lines)
    fail("size " + std::to_string(page.bytes.size()) + " bytes, asked " + std::to_string(rowBytes * lines));
  // A sheet's first page starts with the page-start bit; a rear page read from the driver's memory
  // after its front has none.
  const bool front = strcmp(side, "front") == 0;
  if (page.statuses.empty() || (front && !(page.statuses.front() & kPageStart)) ||
      !(page.statuses.back() & kPageEnd))
    fail("page start or end missing from the read statuses");
  for (int result : page.results)
    if (result != 1) fail("a read returned " + std::to_string(result));
  if (page.stopResult != 1 || page.stopShort != 0)
    fail("StopScan " + std::to_string(page.stopResult) + " status " + std::to_string(page.stopShort));
  if (page.bytes.empty() || rowBytes == 0) return;
  const uint32_t height = static_cast<uint32_t>(page.bytes.size() / rowBytes);
  const GrayPlane ours = PageAt50Dpi(page.bytes, p.PixelNum, height, p.BitPerPixel, p.XRes, p.YRes);
  const ScanPath path{wire.scanDpiX, wire.scanDpiY, p.XRes, p.YRes, p.ScanMode == 0};
  const GrayPlane paper =
      PictureAt50Dpi(picture, p.Left * 4u, p.Top * 4u, uint32_t{p.PixelNum} * 1200 / p.XRes, height * 1200u / p.YRes, path);
  const Agreement a = CompareAt50Dpi(ours, paper, 1, kDiffering);
  if (const char* dump = getenv("ZELK_MATRIX_DUMP")) DumpPair(dump, ours, paper, side);
  if (getenv("ZELK_MATRIX_LISTS")) printf("  %s: %s\n", side, a.Text().c_str());
  const Limits& limits = p.ScanMode == 0 ? kLineartLimits : p.ScanMode == 1 ? kHalftoneLimits : kToneLimits;
  const bool agrees = a.meanDifference <= limits.mean && a.differingShare <= limits.share;
  if (!agrees) fail("content: " + a.Text());
}

// One case: the job of one sheet, every page read, the feeder then found empty.
CaseResult RunCase(const DriverApi& api, int device, CScanner& model, const MatrixCase& c,
                   const PaperPicture pictures[2]) {
  CaseResult r;
  tagScanParameter p = HostParameter(c);
  const WireForm wire = WireFormOf(model, p);
  usbsim_set_value(device, "feeder.duplex", wire.duplex);
  usbsim_set_value(device, "feeder.unit", wire.unitBytes);
  usbsim_set_value(device, "feeder.r2", wire.r2);
  usbsim_set_value(device, "feeder.pages", 1);
  if (!api.SetScanParameter(&p)) {
    r.refused = true;
    r.text = "SetScanParameter " + StatusText(api);
    return r;
  }
  api.StartScanJob();
  std::vector<PageRead> pages;
  for (int side = 0; side < c.source->sides; ++side) {
    if (!api.StartScan()) {
      r.refused = side == 0;
      r.text = "StartScan " + StatusText(api);
      api.EndScanJob();
      return r;
    }
    PageRead page;
    ReadPage(api, &page);
    page.stopResult = api.StopScan();
    page.stopShort = api.ShortStatus();
    pages.push_back(page);
  }
  if (c.source->method != host::kMethodFlatbed && (api.StartScan() || api.LongStatus() != 2015))
    r.text += " [the job did not end with an empty feeder: " + StatusText(api) + "]";
  api.EndScanJob();
  for (size_t k = 0; k < pages.size(); ++k) CheckPage(pages[k], p, wire, pictures[getenv("WRONG") ? 1 - k : k], k ? "rear" : "front", &r);
  r.passed = r.text.empty();
  return r;
}

// The scanner of the matrix for one build: its ids, the matrix INQUIRY, a feeder of demo pages
// on 2 x 3 inch sheets.
int AddMatrixScanner(const ZelkDeviceRow& row, const InquiryBuilder& inquiry) {
  usbsim_reset();
  const int device = usbsim_add(static_cast<int>(row.vendorId), static_cast<int>(row.productId), "scsi10");
  usbsim_set_bytes(device, "inquiry", inquiry.data(), 165);
  uint8_t nvm[128] = {};
  memcpy(nvm + 46, "MATRIX01", 8);
  usbsim_set_bytes(device, "nvm", nvm, sizeof nvm);
  const uint8_t format[32] = {0, 0, 0, 0, 3};  // calibrated already
  usbsim_set_bytes(device, "calibration.format", format, sizeof format);
  usbsim_set_value(device, "lamp", 1);
  usbsim_set_value(device, "feeder.chart", 1);
  usbsim_set_value(device, "feeder.paper_width", kSheetWidth1200);
  usbsim_set_value(device, "feeder.paper_length", kSheetLength1200);
  return device;
}

// The family builds of the build table.
std::vector<std::string> FamilyBuilds() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    if (p.kind == kZelkKind_family) names.push_back(p.name);
  }
  return names;
}

// The cases of one device row's model through the loaded build.
void RunRow(const ZelkBuildProfile& profile, const ZelkDeviceRow& row) {
  ModelFactory create = FindModelFactory(row.modelClass);
  ASSERT_NE(nullptr, create) << row.modelClass;
  std::unique_ptr<CScanner> model(create());
  const InquiryBuilder inquiry = MatrixInquiry(model->GetFeature(66));
  ScopedInquiry scopedInquiry(inquiry);
  ScopedCurrentModel current(model.get());
  const PaperPicture pictures[2] = {ChartPaperPicture(kSheetWidth1200, kSheetLength1200, 1),
                                    ChartPaperPicture(kSheetWidth1200, kSheetLength1200, 2)};
  const int device = AddMatrixScanner(row, inquiry);
  DriverApi api = LoadDriver(DeliverablePath(profile.name));
  ASSERT_NE(nullptr, api.handle);
  ASSERT_EQ(1, api.InitializeDriver());
  ASSERT_EQ(1, api.InitializeScanner()) << api.LongStatus();
  int run = 0, passed = 0;
  std::string refused;
  for (const MatrixCase& c : CasesOf(*model)) {
    const CaseResult r = RunCase(api, device, *model, c, pictures);
    ++run;
    if (r.passed) ++passed;
    if (r.refused)
      refused += "  refused: " + c.Name() + ": " + r.text + "\n";
    else if (!r.passed)
      ADD_FAILURE() << profile.name << " " << c.Name() << ":" << r.text;
  }
  printf("%s (%s): %d cases, %d passed\n%s", profile.name, row.modelClass, run, passed, refused.c_str());
  fflush(stdout);
  api.TerminateDriver();
  UnloadDriver(&api);
  EXPECT_EQ(0, usbsim_violations(device));
}

class ScanMatrixTest : public ::testing::TestWithParam<std::string> {};

// Each USB row of the build (the simulated bus is USB; a TCP/IP row names a class that a USB row
// of the same build names too).
TEST_P(ScanMatrixTest, EveryModeResolutionAndSource) {
  const std::string build = GetParam();
  EXPECT_IN_CHILD([&] {
    alarm(kBuildSeconds);
    const ZelkBuildProfile* profile = FindBuildProfile(build.c_str());
    ASSERT_NE(nullptr, profile);
    ScopedBuildProfile running(profile);
    ConfiguredBuild configured;  // the model's configuration file in a temporary folder
    ScopedBuildProfile scoped(configured.profile());
    for (uint32_t i = 0; i < profile->deviceCount; ++i)
      if (profile->devices[i].busKind == kZelkBusUsb) RunRow(*profile, profile->devices[i]);
    ExpectNoLeaks();
  });
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char ch : info.param) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Builds, ScanMatrixTest, ::testing::ValuesIn(FamilyBuilds()), TestName);

}  // namespace
