// Every model-family build scans every mode, resolution and source right: for each build of the
// build table and the model of each of its USB device rows, one sheet of simulated paper (the test
// chart on each side) is scanned through the loaded deliverable as the example host scans it, in
// each mode the model's feature list accepts, at 50, 200, 300 and 600 dpi, from the flatbed, the
// feeder and the duplex feeder. Each page must have the size the host asked for by the model's
// rules, clean read statuses, and show the paper where the model places it: the page and that part
// of the sheet's picture, both reduced to 50-dpi gray, agree. The scanner's wire form (duplex
// scheme, interleave unit, R2 page ends, rear sensor lag, sensor sections, channel lags) is the
// one the model's own derivation and stage lists name, asked of the same model class in this
// process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CImageProcessTypes.h"
#include "ConfiguredBuild.h"
#include "HostOptions.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"
#include "PageAt50Dpi.h"
#include "ScanJobFixture.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

// The sheet, 1.5 x 2.5 inches (small, so that the whole matrix runs in a few minutes under the
// sanitizers; long enough for the models that scan half an inch more), and the host's page on it:
// 1.2 x 1.6 inches from the top left corner; under ThreadSanitizer, which checks the jobs' threads
// at many times the cost, 0.6 x 0.8 inches.
constexpr uint32_t kSheetWidth1200 = 1800, kSheetLength1200 = 3000;
#if defined(__SANITIZE_THREAD__)
constexpr uint16_t kPageWidth300 = 180, kPageLength300 = 240;
#else
constexpr uint16_t kPageWidth300 = 360, kPageLength300 = 480;
#endif
constexpr unsigned kBuildSeconds = 600;  // every build's cases end well within this, or it is a hang

struct Mode {
  const char* name;
  uint8_t mode, bits;
  bool deviceJpeg;  // only for models that scan the scanner's own JPEG (feature 66)
};
const Mode kModes[] = {{"lineart", 0, 1, false}, {"halftone", 1, 1, false},    {"gray", 2, 8, false},
                       {"colour", 4, 24, false}, {"jpeg-colour", 7, 24, true}, {"jpeg-gray", 11, 8, true}};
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
// an 8.5-inch scan width, a contact sensor 2560 pixels wide at 300 dpi (5120 at 600), the
// scanner's own JPEG for the models that decode it.
InquiryBuilder MatrixInquiry(bool deviceJpeg) {
  InquiryBuilder i;
  i.scanSources(0xE4).deviceJpeg(deviceJpeg).be16(85, 2550).be16(87, 4200).be16(98, 2560).be16(100, 5120);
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

// What the model's stage list of one side makes of the scanner's lines: where on the paper the
// page starts and what part of the scanner's pixels it shows (by the list's sensor pack, cut and
// scaling), how many lines it has, and the sensor and channel lags the list expects.
struct SidePlan {
  uint32_t originX = 0, originY = 0;       // scanner pixels from the window's corner
  uint32_t scanWidth = 0, scanLength = 0;  // of a scaling stage; 0 without one
  uint32_t destLength = 0;                 // the scaling stage's page length
  uint64_t lines = 0;                      // lines of the page
  uint32_t topCut = 0;                     // lines the list cuts from the top
  int sections = 0;                        // 3 or 4: the list packs a sensor of that many sections
  bool reverse = false;
  uint32_t lag[3] = {0, 0, 0};
};

SidePlan PlanOf(CScanner& model, uint32_t list, const tagScanParameter& d, uint64_t scannerLines) {
  SidePlan plan;
  plan.lines = scannerLines;
  auto less = [&](uint64_t n) { plan.lines = plan.lines > n ? plan.lines - n : 0; };
  uint32_t count = 0;
  CImageProcess_InitializeParameter* stages = nullptr;
  model.GetImageProcessVariable(list, &count, &stages);
  for (uint32_t i = 0; i < count; ++i) {
    const void* block = stages[i].pParameter;
    switch (stages[i].dwStageID) {
      case kStageKetunCisPack: {
        const auto& b = *static_cast<const CImageProcess_Parameter_KetunCisPack*>(block);
        plan.sections = 3, plan.reverse = b.blReverse != 0, plan.originX += b.dwLeft;
        break;
      }
      case kStageRinixRgbCisPack: {
        const auto& b = *static_cast<const CImageProcess_Parameter_RinixRgbCisPack*>(block);
        plan.sections = 4, plan.reverse = b.blReverse != 0, plan.originX += b.dwLeft;
        break;
      }
      case kStageLineDifference: {
        const auto& b = *static_cast<const CImageProcess_Parameter_LineDifference*>(block);
        for (int c = 0; c < 3; ++c) plan.lag[c] = b.dwSkipLines[c];
        less(std::max({b.dwSkipLines[0], b.dwSkipLines[1], b.dwSkipLines[2]}));
        break;
      }
      case kStageCutImage: {
        const auto& b = *static_cast<const CImageProcess_Parameter_CutImage*>(block);
        plan.originX += b.dwCutLeft * (d.BitPerPixel == 1 ? 8 : 1);
        if (!b.blDelayCutTop) plan.originY += b.dwCutTop, plan.topCut = b.dwCutTop;
        less(b.dwCutTop);
        break;
      }
      case kStageBiLinearScale:
      case kStageNearestScale:
      case kStageHighQualityScaleUp: {
        const auto& b = *static_cast<const CImageProcess_Parameter_Scale*>(block);
        plan.scanWidth = b.dwSrcWidth, plan.scanLength = b.dwSrcLength, plan.destLength = b.dwDestLength;
        const uint64_t out = b.blYByRate ? plan.lines * b.dwYRateFraction[0] / b.dwYRateFraction[1]
                                         : plan.lines * b.dwDestLength / b.dwSrcLength;
        plan.lines = plan.lines && !out ? 1 : out;
        break;
      }
      default:
        break;
    }
  }
  return plan;
}

// The wire form the model's derivation asks of the scanner for this parameter (its resolutions,
// duplex scheme, interleave unit in bytes, R2 page ends, the rear sensor's lag behind the front,
// the sensor's sections, mirroring and channel lags), and what each side's list makes of it.
struct WireForm {
  tagScanParameter derived;
  uint32_t duplex = 0;
  uint32_t unitBytes = 0;
  bool r2 = false;
  uint32_t rearLagLines = 0;
  SidePlan sides[2];
};

WireForm WireFormOf(CScanner& model, const tagScanParameter& host) {
  tagScanParameter p = host;
  model.SetScanParameter(&p);
  WireForm w;
  tagScanParameter& d = w.derived;
  model.GetNewScanParameter(&d);
  w.duplex = model.GetDuplexMode(&d);
  uint8_t unitIsLines = 0;
  uint32_t size = 0;
  model.GetDeMuxDuplexInformation(&unitIsLines, &size);
  w.unitBytes = unitIsLines ? size * (uint32_t{d.PixelNum} * d.BitPerPixel / 8) : size;
  w.r2 = (model.IsR2EOPStyle() || w.duplex == 2) && w.duplex != 3;
  // Each side as long as the window asks for one side, or as the paper below the window's top.
  const uint32_t paperLines = static_cast<uint32_t>(uint64_t{kSheetLength1200 - d.Top * 4u} * d.YRes / 1200);
  const uint64_t sideLines = std::min<uint64_t>(uint64_t{d.HiWordLineNum} << 16 | d.LineNum, paperLines);
  for (uint32_t side = 0; side < 2; ++side) w.sides[side] = PlanOf(model, side, d, sideLines);
  // A list that cuts more of the rear page's top than of the front's puts the sides in register: its
  // scanner's rear sensor sees the sheet that many lines later.
  if (host.ScanMethod == host::kMethodDuplex && w.sides[1].topCut > w.sides[0].topCut) {
    w.rearLagLines = w.sides[1].topCut - w.sides[0].topCut;
    w.sides[1].originY -= w.rearLagLines;
  }
  if (getenv("ZELK_MATRIX_LISTS")) {  // to look at a failing case: what the model derived
    printf(
        "derived: %u x %u dpi, mode %u, %u bits, method %u, left %u, top %u, width %u, length %u, %u pixels, "
        "%u lines; duplex mode %u, unit %u, rear lag %u\n",
        d.XRes, d.YRes, d.ScanMode, d.BitPerPixel, d.ScanMethod, d.Left, d.Top, d.Width, d.Length, d.PixelNum,
        d.LineNum, w.duplex, w.unitBytes, w.rearLagLines);
    for (uint32_t list = 0; list < 2; ++list)
      for (const std::string& stage : model_stages::List(model, list))
        printf("  list %u: %s\n", list, stage.c_str());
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
constexpr Limits kToneLimits{8, 0.02}, kLineartLimits{12, 0.12}, kHalftoneLimits{24, 0.12};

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

// One page against the side of the sheet it shows (`picture`): its size by the model's list, its
// read statuses, and its content where the list places it.
void CheckPage(const PageRead& page, const tagScanParameter& p, const WireForm& wire, int side,
               const PaperPicture& picture, CaseResult* r) {
  const char* name = side ? "rear" : "front";
  auto fail = [&](const std::string& what) { r->text += std::string(" [") + name + ": " + what + "]"; };
  const SidePlan& plan = wire.sides[side];
  const tagScanParameter& d = wire.derived;
  const uint64_t rowBytes = (uint64_t{p.PixelNum} * p.BitPerPixel + 7) / 8;
  const uint64_t asked = uint64_t{p.HiWordLineNum} << 16 | p.LineNum;
  // The model's lines: the host's, and the scanner's lines beyond them that reach the model's line
  // boundary (16 lines at most), scaled as the list scales.
  if (page.bytes.size() != rowBytes * plan.lines)
    fail("size " + std::to_string(page.bytes.size()) + " bytes, by the model's list " +
         std::to_string(rowBytes * plan.lines));
  if (plan.lines < asked || plan.lines > asked + (16 * p.YRes + d.YRes - 1) / d.YRes)
    fail("the model's list makes " + std::to_string(plan.lines) + " lines of the " + std::to_string(asked) +
         " asked");
  // A sheet's first page starts with the page-start bit; a rear page read from the driver's memory
  // after its front has none.
  if (page.statuses.empty() || (side == 0 && !(page.statuses.front() & kPageStart)) ||
      !(page.statuses.back() & kPageEnd))
    fail("page start or end missing from the read statuses");
  for (int result : page.results)
    if (result != 1) fail("a read returned " + std::to_string(result));
  if (page.stopResult != 1 || page.stopShort != 0)
    fail("StopScan " + std::to_string(page.stopResult) + " status " + std::to_string(page.stopShort));
  if (page.bytes.empty() || rowBytes == 0) return;
  const uint32_t height = static_cast<uint32_t>(page.bytes.size() / rowBytes);
  const GrayPlane ours = PageAt50Dpi(page.bytes, p.PixelNum, height, p.BitPerPixel, p.XRes, p.YRes);
  ScanPath path{d.Left * 4u + plan.originX * 1200u / d.XRes,
                d.Top * 4u + plan.originY * 1200u / d.YRes,
                uint32_t{p.PixelNum} * d.XRes / p.XRes,
                height * uint32_t{d.YRes} / p.YRes,
                d.XRes,
                d.YRes,
                p.PixelNum,
                height,
                p.XRes,
                p.YRes,
                p.ScanMode == 0};
  if (plan.scanWidth) {
    path.scanWidth = plan.scanWidth;
    if (plan.destLength)
      path.scanLength = static_cast<uint32_t>(uint64_t{height} * plan.scanLength / plan.destLength);
  }
  const GrayPlane paper = PictureAt50Dpi(picture, path);
  const Agreement a = CompareAt50Dpi(ours, paper, 1, kDiffering);
  if (const char* dump = getenv("ZELK_MATRIX_DUMP")) DumpPair(dump, ours, paper, name);
  if (getenv("ZELK_MATRIX_LISTS")) printf("  %s: %s\n", name, a.Text().c_str());
  const Limits& limits = p.ScanMode == 0 ? kLineartLimits : p.ScanMode == 1 ? kHalftoneLimits : kToneLimits;
  if (a.meanDifference > limits.mean || a.differingShare > limits.share) fail("content: " + a.Text());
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
  usbsim_set_value(device, "feeder.rear_offset", wire.rearLagLines * 1200 / wire.derived.YRes);
  const SidePlan& front = wire.sides[0];
  usbsim_set_value(device, "sensor.line_lag", long(front.lag[0]) << 16 | front.lag[1] << 8 | front.lag[2]);
  usbsim_set_value(device, "sensor.sections", front.sections);
  usbsim_set_value(device, "sensor.reverse_flatbed", front.reverse);
  usbsim_set_value(device, "sensor.reverse_front", front.reverse);
  usbsim_set_value(device, "sensor.reverse_rear", wire.sides[1].reverse);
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
  for (size_t k = 0; k < pages.size(); ++k)
    CheckPage(pages[k], p, wire, static_cast<int>(k), pictures[k], &r);
  r.passed = r.text.empty();
  return r;
}

// The scanner of the matrix for one build: its ids, the matrix INQUIRY, a feeder of demo pages
// on 1.5 x 2.5 inch sheets.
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
  // No combination of the matrix is one the models refuse (the device-JPEG models run duplex as
  // successive pages, in the single-sided pipeline), so a refusal fails its case; it is listed with
  // the driver's status all the same.
  int run = 0, passed = 0;
  std::string refused;
  for (const MatrixCase& c : CasesOf(*model)) {
    const CaseResult r = RunCase(api, device, *model, c, pictures);
    ++run;
    if (r.passed) ++passed;
    if (r.refused) refused += "  refused: " + c.Name() + ": " + r.text + "\n";
    if (!r.passed) ADD_FAILURE() << profile.name << " " << c.Name() << ":" << r.text;
  }
  printf("%s (%s): %d cases, %d passed\n%s", profile.name, row.modelClass, run, passed, refused.c_str());
  fflush(stdout);
  api.TerminateDriver();
  UnloadDriver(&api);
  EXPECT_EQ(0, usbsim_violations(device));
}

// One build in this (child) process: each USB row of the build (the simulated bus is USB; a TCP/IP
// row names a class that a USB row of the same build names too).
void RunBuild(const std::string& build) {
  alarm(kBuildSeconds);
  const ZelkBuildProfile* profile = FindBuildProfile(build.c_str());
  ASSERT_NE(nullptr, profile);
  ScopedBuildProfile running(profile);
  ConfiguredBuild configured;  // the model's configuration file in a temporary folder
  ScopedBuildProfile scoped(configured.profile());
  for (uint32_t i = 0; i < profile->deviceCount; ++i)
    if (profile->devices[i].busKind == kZelkBusUsb) RunRow(*profile, profile->devices[i]);
  ExpectNoLeaks();
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char ch : info.param) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The builds run in child processes, two at a time where the machine has two processors: when the
// test of a build starts, the child of the next selected build starts too; each test waits for its
// own child and prints what that printed.
class BuildRuns {
 public:
  // Starts the builds from `build` on, up to the number that may run at once, and waits for it.
  ChildOutcome Run(const std::string& build) {
    const std::vector<std::string> order = SelectedBuilds();
    size_t at = 0;
    while (at < order.size() && order[at] != build) ++at;
    const size_t parallel = sysconf(_SC_NPROCESSORS_ONLN) >= 2 ? 2 : 1;
    for (size_t k = at; k < order.size() && k < at + parallel; ++k)
      if (!runs_.count(order[k])) Launch(order[k]);
    if (!runs_.count(build)) Launch(build);
    Child& c = runs_[build];
    ChildOutcome outcome = WaitForChild(c.pid);
    outcome.out = ReadFileText(c.output);
    return outcome;
  }

 private:
  struct Child {
    int pid = -1;
    std::string output;
  };

  // The builds whose tests run, in the order they run.
  static std::vector<std::string> SelectedBuilds() {
    std::vector<std::string> builds;
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    for (const std::string& build : FamilyBuilds()) {
      const std::string name = "EveryModeResolutionAndSource/" + TestName({build, 0});
      for (int i = 0; suite && i < suite->total_test_count(); ++i)
        if (suite->GetTestInfo(i)->should_run() && name == suite->GetTestInfo(i)->name())
          builds.push_back(build);
    }
    return builds;
  }

  void Launch(const std::string& build) {
    Child& c = runs_[build];
    c.output = dir_.file(TestName({build, 0}) + ".txt");
    c.pid = StartInChild([build] { RunBuild(build); }, c.output);
  }

  TempDir dir_;
  std::map<std::string, Child> runs_;
};

BuildRuns& Runs() {
  static BuildRuns* runs = new BuildRuns();  // its children outlive every test of the suite
  return *runs;
}

class ScanMatrixTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScanMatrixTest, EveryModeResolutionAndSource) {
  const ChildOutcome outcome = Runs().Run(GetParam());
  printf("%s", outcome.out.c_str());
  fflush(stdout);
  EXPECT_EQ(0, outcome.exitCode) << "child signal " << outcome.signal;
}

INSTANTIATE_TEST_SUITE_P(Builds, ScanMatrixTest, ::testing::ValuesIn(FamilyBuilds()), TestName);

}  // namespace
