// Tests of the large-buffer derivations of each class and of their image and background lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "CDinus.h"
#include "CFesarKetun.h"
#include "CFisas.h"
#include "CFosixPLUS.h"
#include "CMotan.h"
#include "CNomelS2.h"
#include "CPurar.h"
#include "CSulux.h"
#include "CVevolPLUS.h"
#include "ConfiguredBuild.h"
#include "LargeBufferRules.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"
#include "RecordBuilders.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

using model_stages::List;
using model_stages::SetAndLog;
using model_stages::Stages;

// Bytes 54 to 59 are set to 1 so that widths such as 2550 or 1001 are not rounded to a granule.
// The test of the grey granule overwrites bytes 54 and 55 to make the rounding visible.
InquiryBuilder Inquiry() {
  InquiryBuilder b;
  for (int i = 54; i <= 59; ++i) b.byte(i, 1);
  return b;
}

// Edge corrections in 1/600 inch; 120 is 0.2 inch. The defaults of 0 mean that a test names just
// the corrections it is about.
struct Nvm {
  int16_t frontLead = 0, rearLead = 0, frontSide = 0, rearSide = 0, flatLead = 0, flatSide = 0;
};

// One derivation: the class, the configuration, the NVM values, the INQUIRY and the host's request.
struct Case {
  // Owns the model. References obtained through D, LineOf and Block point into it or its lists, so
  // the Case must outlive them.
  std::unique_ptr<CScanner> model;
  std::vector<std::string> log;
  int waiting = 0;
};

// Line is not a member of CScanner, so the concrete class has to be found first. Classes derived
// from one of the five match as well. The last cast is on a reference and throws std::bad_cast for
// a model of another family, so a wrong call fails at once and returns no null.
LargeBufferState& LineOf(CScanner& m) {
  if (auto* p = dynamic_cast<CVevolPLUS*>(&m)) return p->Line;
  if (auto* p = dynamic_cast<CMotan*>(&m)) return p->Line;
  if (auto* p = dynamic_cast<CPurar*>(&m)) return p->Line;
  if (auto* p = dynamic_cast<CFisas*>(&m)) return p->Line;
  return dynamic_cast<CFesarKetun&>(m).Line;
}

// Runs one complete derivation: configuration, model, NVM values, then the request. A build
// profile that a test has put in scope beforehand still decides the result, with the configuration
// file added on top. An empty config writes no file, which is the case of no configured transfer
// type.
Case Derive(CScanner* (*create)(), const tagScanParameter& host, const std::string& config = "", Nvm nvm = {},
            InquiryBuilder inquiry = Inquiry()) {
  Case c;
  ConfiguredBuild build;
  if (!config.empty()) build.Write(config);
  // Has to precede create(), which reads the configuration. It ends when Derive returns, so lists
  // that a test fetches later are built under the caller's profile.
  ScopedBuildProfile scoped(build.profile());
  c.model.reset(create());
  // Zeroed first, so that fields not named below have no effect on the derivation.
  NVMDATA record{};
  record.LeadingEgdeADFFrontPage = nvm.frontLead;
  record.LeadingEdgeADFRearPage = nvm.rearLead;
  record.SideEdgeADFFrontPage = nvm.frontSide;
  record.SideEdgeADFRearPage = nvm.rearSide;
  record.LeadingEdgeFletbed = nvm.flatLead;
  record.SideEdgeFletbed = nvm.flatSide;
  // Must come before SetAndLog, because the cuts and the new length are computed from these
  // values.
  c.model->SetNvmData(&record);
  c.log = SetAndLog(c.model.get(), host, inquiry);
  {
    // Puts the same INQUIRY in force again while the lists are fetched. The inner braces end it
    // before the Case is returned.
    ScopedInquiry si(inquiry);
    c.waiting = model_stages::ExpectEngineAcceptsLists(*c.model);
  }
  return c;
}

const tagScanParameter& D(const Case& c) { return c.model->NewScanParameter; }

// Looks for part of a line, so a test need not know the whole text or its place in the log.
bool Logged(const Case& c, const std::string& text) {
  for (const std::string& line : c.log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Reduces a list to its stage IDs in order. Indexes 0 and 1 are the front and rear image lists, 2
// and 3 the front and rear background lists. Count and pointer start at zero and null, so a call
// that sets neither gives an empty result.
std::vector<uint32_t> Ids(CScanner& m, uint32_t index) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter* list = nullptr;
  m.GetImageProcessVariable(index, &count, &list);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(list[i].dwStageID);
  return ids;
}

// Returns the parameter block of one stage. The block is stored untyped, so T must be the
// structure that belongs to the given ID; nothing checks this.
template <typename T>
const T& Block(CScanner& m, uint32_t index, uint32_t id) {
  const CImageProcess_InitializeParameter* s = model_stages::Find(m, index, id);
  // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. A missing
  // stage therefore records a failure and the caller goes on with a zeroed block, not a null
  // pointer.
  EXPECT_NE(nullptr, s);
  static T none{};
  return s ? *static_cast<const T*>(s->pParameter) : none;
}

const char* kType2 = "KetunColorTransferType 514\n";  // type 2 at 300 and 600 dpi
// 1028 is 0x0404, the type number in each of the two bytes. The other values follow the same
// pattern: 257 is 0x0101, 514 is 0x0202, 771 is 0x0303 and 1285 is 0x0505.
const char* kType4 = "KetunColorTransferType 1028\n";
const char* kType1 = "KetunColorTransferType 257\n";

// A full 8.5 x 11 inch page at 300 dpi, where window units and pixels coincide. A test that
// changes the resolution sets pixels as well, or the mismatch itself leads to scaling.
ScanParameterBuilder Host() { return ScanParameterBuilder().area(0, 0, 2550, 3300).pixels(2550).lines(3300); }

// ---- Derivation of CVevolPLUS and CMotan ----

TEST(LargeBufferDerivation, ResolutionAndMode) {
  // The first columns are the request, those beginning with d the expected device values. The rows
  // show that the axes are raised separately: CPurar takes 200 x 150 from the feeder to 300 x 150,
  // and CFesarKetun takes 400 x 400 to 600 x 400 but 400 x 500 to 600 x 600.
  struct Row {
    CScanner* (*create)();
    // Filter decides how CVevolPLUS scans grey: with 0 it scans in colour and converts, with 2 it
    // stays grey.
    uint8_t mode, bits, filter, method;
    uint16_t x, y;
    uint8_t dMode, dBits;
    uint16_t dx, dy;
    bool scaling;
  } rows[] = {
      {CVevolPLUS::Create, 4, 24, 0, 1, 200, 200, 4, 24, 300, 300, true},
      {CMotan::Create, 4, 24, 0, 1, 200, 200, 4, 24, 300, 300, true},
      {CVevolPLUS::Create, 2, 8, 0, 1, 300, 150, 4, 24, 300, 150, false},
      {CVevolPLUS::Create, 0, 1, 2, 1, 300, 300, 2, 8, 300, 300, false},
      {CVevolPLUS::Create, 2, 8, 2, 1, 400, 400, 2, 8, 600, 600, true},
      {CSulux::Create, 4, 24, 0, 1, 200, 200, 4, 24, 300, 300, true},
      // CPurar
      {CPurar::Create, 4, 24, 0, 1, 200, 150, 4, 24, 300, 150, true},
      {CPurar::Create, 0, 1, 0, 1, 200, 200, 2, 8, 300, 200, true},
      {CPurar::Create, 2, 8, 0, 1, 300, 300, 2, 8, 300, 300, false},
      {CPurar::Create, 0, 1, 0, 0, 200, 200, 2, 8, 300, 300, true},
      // CFisas
      {CFisas::Create, 4, 24, 0, 1, 600, 600, 4, 24, 600, 600, true},
      {CFisas::Create, 0, 1, 0, 1, 300, 300, 2, 8, 300, 300, false},
      {CFisas::Create, 2, 8, 0, 1, 200, 200, 2, 8, 300, 300, true},
      // CFosixPLUS and CDinus
      {CFosixPLUS::Create, 4, 24, 0, 1, 200, 200, 4, 24, 300, 200, true},
      {CFosixPLUS::Create, 4, 24, 0, 0, 200, 200, 4, 24, 300, 300, true},
      {CFosixPLUS::Create, 4, 24, 0, 1, 150, 150, 4, 24, 300, 200, true},
      {CDinus::Create, 2, 8, 2, 0, 150, 150, 2, 8, 300, 200, true},
      {CDinus::Create, 2, 8, 0, 0, 150, 150, 4, 24, 300, 200, true},
      {CDinus::Create, 2, 8, 2, 0, 250, 250, 2, 8, 300, 300, true},
      // CFesarKetun and CNomelS2
      {CFesarKetun::Create, 4, 24, 0, 1, 400, 400, 4, 24, 600, 400, true},
      {CFesarKetun::Create, 4, 24, 0, 1, 400, 500, 4, 24, 600, 600, true},
      {CFesarKetun::Create, 2, 8, 0, 1, 1200, 300, 4, 24, 600, 400, true},
      {CNomelS2::Create, 4, 24, 0, 1, 400, 400, 4, 24, 600, 400, true},
  };
  int i = 0;
  for (const Row& r : rows) {
    // The rows have no names, so the trace shows the zero-based row number.
    SCOPED_TRACE(i++);
    // The pixel width follows the requested x resolution, so the width alone never causes scaling:
    // 200 * 2550 / 300 = 1700.
    Case c = Derive(r.create,
                    Host()
                        .mode(r.mode, r.bits)
                        .filter(r.filter)
                        .method(r.method)
                        .resolution(r.x, r.y)
                        .pixels(static_cast<uint16_t>(r.x * 2550 / 300))
                        .record,
                    kType1);
    EXPECT_EQ(r.dMode, +D(c).ScanMode);
    EXPECT_EQ(r.dBits, +D(c).BitPerPixel);
    EXPECT_EQ(r.dx, +D(c).XRes);
    EXPECT_EQ(r.dy, +D(c).YRes);
    EXPECT_EQ(r.scaling, c.model->blScaling != 0);
    // With scaling the width is recomputed at the device resolution, for example 600 * 2550 / 300
    // = 5100. Without scaling it is not checked here.
    if (r.scaling) {
      EXPECT_EQ(r.dx * 2550 / 300, +D(c).PixelNum);
    }
  }
}

// In this build 200 x 200 from the feeder is raised to 300 on both axes, where the table above
// expects 300 x 200. A request for 150 x 150 still gives 300 x 200.
TEST(LargeBufferDerivation, FosixPlusInTheVevolUBBuild) {
  const ZelkBuildProfile* profile = FindBuildProfile("VevolUB_x64-0.9.2015.710");
  // ASSERT stops the test here, because the profile is used right after and a misspelt build name
  // would leave it null.
  ASSERT_NE(nullptr, profile);
  ScopedBuildProfile scoped(profile);
  Case c = Derive(CFosixPLUS::Create, Host().method(1).resolution(200, 200).pixels(1700).record);
  EXPECT_EQ(300, +D(c).XRes);
  EXPECT_EQ(300, +D(c).YRes);
  Case low = Derive(CFosixPLUS::Create, Host().method(1).resolution(150, 150).pixels(1275).record);
  EXPECT_EQ(300, +D(low).XRes);
  EXPECT_EQ(200, +D(low).YRes);
}

TEST(LargeBufferDerivation, GreyAsColourRecomputesWithTheGreyGranule) {
  InquiryBuilder inquiry = Inquiry();
  // Two different granules show which one is used: with 8 the width 1001 becomes 1000, with 16 it
  // would become 992.
  inquiry.byte(54, 16).byte(55, 8);
  Case c = Derive(
      CVevolPLUS::Create,
      Host().mode(2, 8).filter(0).resolution(300, 150).area(0, 0, 1001, 1650).pixels(1001).lines(825).record,
      kType1, {}, inquiry);
  EXPECT_EQ(4, +D(c).ScanMode);
  EXPECT_EQ(1000, +D(c).PixelNum);  // 1001 rounded down to the grey granule 8
  EXPECT_EQ(150, +D(c).YRes);
  // The resolution is unchanged at 300 x 150; the recomputed 1000 pixels against the host's 1001
  // are enough to need scaling.
  EXPECT_TRUE(c.model->blScaling);
}

// With type 2 the device scans its whole width of 2580 pixels, and the host's window survives as
// cuts. Kept pixels and cuts add up to the sensor: 116 + 1000 + 1464 = 2580, and for CPurar,
// without the 16-pixel shift, 100 + 1000 + 1480 = 2580.
TEST(LargeBufferDerivation, CutsAndSideShift) {
  struct Row {
    const char* name;
    CScanner* (*create)();
    uint16_t left, width, pixels;
    int16_t frontSide, rearSide;
    // Expected cuts in pixels: front left, front right, rear left, rear right.
    int32_t fl, fr, rl, rr;
    // In bytes, not pixels. A window from 2000 to 3000 passes the sensor by 420 pixels, which
    // makes 3 * 420 = 1260 bytes in colour.
    uint32_t frontRightPad, rearRightPad;
  } rows[] = {
      {"type 2 window", CVevolPLUS::Create, 100, 1000, 1000, 0, 0, 116, 1464, 116, 1464, 0, 0},
      {"motan alike", CMotan::Create, 100, 1000, 1000, 0, 0, 116, 1464, 116, 1464, 0, 0},
      {"purar without 33", CPurar::Create, 100, 1000, 1000, 0, 0, 100, 1480, 100, 1480, 0, 0},
      {"limited to 0", CVevolPLUS::Create, 0, 2580, 2580, 100, 0, 0, 0, 0, 0, 0, 0},
      {"past the sensor", CVevolPLUS::Create, 2000, 1000, 1000, 0, 0, 2000, 0, 2000, 0, 3 * 420, 3 * 420},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Nvm nvm;
    nvm.frontSide = r.frontSide;
    nvm.rearSide = r.rearSide;
    Case c = Derive(r.create, Host().method(1).area(r.left, 0, r.width, 3300).pixels(r.pixels).record, kType2,
                    nvm);
    const LargeBufferState& line = LineOf(*c.model);
    // The device window starts at 0 and spans the sensor whatever window the host asked for.
    EXPECT_EQ(0, +D(c).Left);
    EXPECT_EQ(2580, +D(c).Width);
    EXPECT_EQ(2580, +D(c).PixelNum);
    EXPECT_EQ(r.fl, line.iFrontLeftCut);
    EXPECT_EQ(r.fr, line.iFrontRightCut);
    EXPECT_EQ(r.rl, line.iRearLeftCut);
    EXPECT_EQ(r.rr, line.iRearRightCut);
    EXPECT_EQ(r.frontRightPad, line.dwFrontRightPad);
    EXPECT_EQ(r.rearRightPad, line.dwRearRightPad);
    EXPECT_TRUE(Logged(c, "Reset width to 2580 ZELK unit / 2580 pixels"));
  }
}

// The same window as the last row above, followed into the stage parameters: the padding stage
// must receive the computed bytes and the cut stage the computed cuts.
TEST(LargeBufferDerivation, PastTheSensorIsPaddedInTheLists) {
  Case c = Derive(CVevolPLUS::Create, Host().method(1).area(2000, 0, 1000, 3300).pixels(1000).record, kType2);
  auto& pad = Block<CImageProcess_Parameter_LeftRightPadding>(*c.model, 0, kStageLeftRightPadding);
  EXPECT_EQ(1260u, pad.dwRightPaddingBytes);
  auto& cut = Block<CImageProcess_Parameter_CutImage>(*c.model, 0, kStageCutImage);
  EXPECT_EQ(2000u, cut.dwCutLeft);
  // Nothing is cut at the right, because the window already reaches beyond the last sensor pixel.
  EXPECT_EQ(0u, cut.dwCutRight);
  // 580 pixels kept and 420 padded: the host's 1000.
  EXPECT_EQ(580u * 3, pad.dwSourceBytesPerLine);
}

// The difference of the two leading edges moves one side against the other. fCutTop is (front -
// rear) / 600 in inches, with its sign, while n is the size of that difference in 1/300 inch,
// rounded down: 120 gives 60, 10 gives 5 and 1 gives 0.
TEST(LargeBufferDerivation, DuplexTopCut) {
  struct Row {
    int16_t front, rear;
    double fCutTop;
    uint32_t n;
  } rows[] = {{0, 120, -0.2, 60}, {120, 0, 0.2, 60}, {0, 10, -10 / 600.0, 5}, {0, 1, -1 / 600.0, 0}};
  for (const Row& r : rows) {
    Nvm nvm;
    nvm.frontLead = r.front;
    nvm.rearLead = r.rear;
    Case c =
        Derive(CVevolPLUS::Create,
               Host().method(4).mode(2, 8).resolution(300, 200).pixels(2550).lines(2200).record, "", nvm);
    const LargeBufferState& line = LineOf(*c.model);
    EXPECT_DOUBLE_EQ(r.fCutTop, line.fCutTop);
    // The scan is made longer by n, in 1/300 inch, to make room for the cut.
    EXPECT_EQ(3300 + r.n, c.model->dwNewLength);
    // The cut itself is in lines at 200 dpi, rounded down again: 60 * 200 / 300 = 40, and 5 * 200
    // / 300 = 3.
    EXPECT_EQ(r.n * 200 / 300, c.model->dwCutTop);
  }
  // CFisas in a JPEG mode takes no edge correction.
  Nvm nvm;
  // The same value as in the first row, which there gave a cut, so the zero below comes from the
  // mode.
  nvm.rearLead = 120;
  Case jpeg = Derive(CFisas::Create, Host().method(4).mode(8, 24).record, "", nvm);
  EXPECT_EQ(0u, jpeg.model->dwCutTop);
  EXPECT_EQ(3300u, jpeg.model->dwNewLength);
}

TEST(LargeBufferDerivation, LinesAndNvm) {
  InquiryBuilder inquiry = Inquiry();
  // Sets the 16-bit value at bytes 142 and 143 to 6. The line count must then be a multiple of 12,
  // which holds both this 6 and the usual rounding to 4.
  inquiry.byte(142, 0).byte(143, 6);
  Case lineart =
      Derive(CVevolPLUS::Create, Host().method(4).mode(0, 1).filter(2).lines(3301).record, "", {}, inquiry);
  EXPECT_EQ(0u, model_stages::DerivedLines(*lineart.model) % 12);
  // Colour counts one extra line; CPurar does not.
  Case colour = Derive(CVevolPLUS::Create, Host().method(1).lines(3300).record, kType1);
  // 3300 + 1 = 3301 is rounded up to a multiple of 4, which is 3304.
  EXPECT_EQ(3304u, model_stages::DerivedLines(*colour.model));
  // The 3 lines gained by rounding 3301 up to 3304; the extra colour line is not part of this
  // count.
  EXPECT_EQ(3u, colour.model->dwAddedLines);
  Case purar = Derive(CPurar::Create, Host().method(1).lines(3300).record, kType1);
  EXPECT_EQ(3300u, model_stages::DerivedLines(*purar.model));
  Case unlimited = Derive(CVevolPLUS::Create, Host().method(1).unlimited().record);
  // An unlimited length is marked by 0xFFFF in both fields and must not be taken as a real count
  // of lines.
  EXPECT_EQ(0xFFFF, +D(unlimited).LineNum);
  EXPECT_EQ(0xFFFF, +D(unlimited).HiWordLength);
  // The 1801 in one field also clears the 50 in another: the values are dropped together, not one
  // by one.
  Nvm bad;
  bad.rearLead = 1801;
  bad.frontSide = 50;
  Case zeroed = Derive(CVevolPLUS::Create, Host().method(4).record, "", bad);
  EXPECT_EQ(0, +zeroed.model->NvmData.LeadingEdgeADFRearPage);
  EXPECT_EQ(0, +zeroed.model->NvmData.SideEdgeADFFrontPage);
  // For CFosixPLUS a flatbed value of 2000 clears the feeder's 100 too, so this duplex feeder scan
  // gets no top cut.
  Nvm flat;
  flat.flatLead = 2000;
  flat.rearLead = 100;
  Case fosix = Derive(CFosixPLUS::Create, Host().method(4).record, "", flat);
  EXPECT_EQ(0, +fosix.model->NvmData.LeadingEdgeADFRearPage);
  EXPECT_EQ(0u, fosix.model->dwCutTop);
}

// Type 4 turns a colour request into scan mode 12 with 16 bits per pixel and resets the
// compression argument. For CFesarKetun lineart the filter decides: with 2 it is scanned as grey,
// with 0 it also goes through mode 12.
TEST(LargeBufferDerivation, Type4AndFesarLineart) {
  Case c = Derive(CVevolPLUS::Create, Host().method(1).record, kType4);
  EXPECT_EQ(12, +D(c).ScanMode);
  EXPECT_EQ(16, +D(c).BitPerPixel);
  EXPECT_EQ(0, +D(c).CompressionArgument);
  EXPECT_TRUE(Logged(c, "Reset Scan Mode to Ketun YCC4:2:2"));
  Case grey = Derive(CFesarKetun::Create,
                     Host().method(1).mode(0, 1).filter(2).resolution(600, 600).pixels(5100).record, kType4);
  EXPECT_EQ(2, +D(grey).ScanMode);
  Case ycc = Derive(CFesarKetun::Create,
                    Host().method(1).mode(0, 1).filter(0).resolution(600, 600).pixels(5100).record, kType4);
  EXPECT_EQ(12, +D(ycc).ScanMode);
  // Each stage needs the output of the one before: decoding gives colour 24, the line difference
  // works on colour, and only then can the data become grey and lineart. CVevolPLUS takes a
  // shorter way for the same request, straight from YCC to grey.
  EXPECT_EQ(
      (std::vector<uint32_t>{kStageKetunYCC422ToC24, kStageLineDifference, kStageC24ToG8, kStageG8ToLineart}),
      Ids(*ycc.model, 0));
}

TEST(LargeBufferDerivation, FosixFlatbedShiftPads) {
  Nvm nvm;
  nvm.flatSide = 200;  // F = (200 + 25) * 300 / 600 = 112
  Case c =
      Derive(CFosixPLUS::Create, Host().method(0).area(2000, 0, 500, 3300).pixels(500).record, kType2, nvm);
  const LargeBufferState& line = LineOf(*c.model);
  // 2000 + 112 = 2112. The 500 pixels then end at 2612, which is 32 past the sensor's 2580, so the
  // right cut is 0 and 32 pixels of 3 bytes are padded.
  EXPECT_EQ(2112, line.iFrontLeftCut);
  EXPECT_EQ(0, line.iFrontRightCut);
  EXPECT_EQ(3u * 32, line.dwFrontRightPad);
  EXPECT_NE(nullptr, model_stages::Find(*c.model, 0, kStageLeftRightPadding));
}

// The build choices: one table of requests run under every build that differs.
TEST(LargeBufferDerivation, BuildChoices) {
  struct Row {
    const char* build;
    uint16_t fosix200Y;  // CFosixPLUS, 200 x 200 colour from the feeder
    bool fisasFeature16;
    uint32_t vevolKeptPixels;  // CVevolPLUS background pack, type 3, a window past the sensor
  } rows[] = {{"Darul-0.9.2015.707", 200, false, 580},
              {"Dumos-0.9.2014.1014", 200, false, 1000},
              {"VevolUB_x64-0.9.2015.710", 300, false, 580},
              {"MuxixC2+-0.9.2015.120", 200, true, 580},
              {"MuxixN_x64-0.9.2015.326", 200, true, 580}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.build);
    const ZelkBuildProfile* profile = FindBuildProfile(r.build);
    ASSERT_NE(nullptr, profile);
    // Has to be in scope before the Derive calls below, since each of them takes the build's
    // choices from the active profile.
    ScopedBuildProfile scoped(profile);
    Case fosix = Derive(CFosixPLUS::Create, Host().method(1).resolution(200, 200).pixels(1700).record);
    EXPECT_EQ(300, +D(fosix).XRes);
    EXPECT_EQ(r.fosix200Y, +D(fosix).YRes);
    Case fisas = Derive(CFisas::Create, Host().record);
    EXPECT_EQ(r.fisasFeature16, fisas.model->GetFeature(16));
    // rfind with position 0 is a test for a prefix, so it matches the build name without its
    // version.
    bool older = std::string(r.build).rfind("Dumos", 0) == 0;
    Case vevol = Derive(CVevolPLUS::Create, Host().method(1).area(2000, 0, 1000, 3300).pixels(1000).record,
                        "KetunColorTransferType 771\n");
    // From the cuts 2580 - 2000 - 0 = 580 pixels (the rest is padding); from the host's width 1000.
    EXPECT_EQ(r.vevolKeptPixels,
              (Block<CImageProcess_Parameter_KetunCisPack>(*vevol.model, 2, kStageKetunCisPack).dwPixels));
    if (older) {
      // Reads the build's own profile, not the temporary configuration that Derive uses.
      EXPECT_STREQ("/etc/CorvaneDriver.conf", profile->configPath);
    }
  }
}

// ---- Image lists ----

TEST(LargeBufferImageLists, SimplexTable) {
  struct Row {
    const char* config;
    uint8_t mode, bits, filter;
    // Expected stage IDs in order; an empty list means the data passes unchanged. designA holds
    // for CVevolPLUS and CMotan. The purar lists contain no line difference, and grey requests
    // stay grey there, so they need no colour conversion.
    std::vector<uint32_t> designA, purar;
  } rows[] = {
      {kType1, 4, 24, 0, {kStageLineDifference}, {}},
      {kType2, 4, 24, 0, {kStageLineDifference, kStageCutImage}, {kStageCutImage}},
      {"KetunColorTransferType 771\n",
       4,
       24,
       0,
       {kStageKetunCisPack, kStageLineDifference},
       {kStageKetunCisPack}},
      {kType4, 4, 24, 0, {kStageKetunYCC422ToC24, kStageLineDifference}, {kStageKetunYCC422ToC24}},
      {"KetunColorTransferType 1285\n",
       4,
       24,
       0,
       {kStageKetunCisPack, kStageKetunYCC422ToC24, kStageLineDifference},
       {kStageKetunCisPack, kStageKetunYCC422ToC24}},
      {"KetunColorTransferType 771\n",
       2,
       8,
       0,
       {kStageKetunCisPack, kStageLineDifference, kStageC24ToG8},
       {}},
      {kType4, 2, 8, 0, {kStageKetunYCC422ToTrueGray}, {}},
      {kType4, 0, 1, 0, {kStageKetunYCC422ToTrueGray, kStageG8ToLineart}, {kStageG8ToLineart}},
      {kType4, 0, 1, 2, {kStageG8ToLineart}, {kStageG8ToLineart}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.config) + " mode " + std::to_string(r.mode));
    // The window is a whole number of granules, so no cut comes from the recompute.
    ScanParameterBuilder host =
        Host().method(1).area(0, 0, 2550, 3300).pixels(2550).mode(r.mode, r.bits).filter(r.filter);
    Case a = Derive(CVevolPLUS::Create, host.record, r.config);
    Case m = Derive(CMotan::Create, host.record, r.config);
    Case b = Derive(CPurar::Create, host.record, r.config);
    EXPECT_EQ(r.designA, Ids(*a.model, 0));
    EXPECT_EQ(r.designA, Ids(*m.model, 0));
    // Equal IDs could hide different parameters, so the two classes are compared on the full stage
    // texts as well.
    EXPECT_EQ(List(*a.model, 0), List(*m.model, 0));
    EXPECT_EQ(r.purar, Ids(*b.model, 0));
  }
}

// With type 3 in duplex both sides get the same stages and differ in their parameters: the pack is
// reversed on the front only, and the top cut is delayed on one side only.
TEST(LargeBufferImageLists, DuplexType3WithTopCut) {
  Nvm nvm;
  nvm.rearLead = 120;
  Case c = Derive(CVevolPLUS::Create, Host().method(4).record, "KetunColorTransferType 771\n", nvm);
  std::vector<uint32_t> ids = {kStageKetunCisPack, kStageLineDifference, kStageCutImage};
  EXPECT_EQ(ids, Ids(*c.model, 0));
  EXPECT_EQ(ids, Ids(*c.model, 1));
  EXPECT_EQ(1, (Block<CImageProcess_Parameter_KetunCisPack>(*c.model, 0, kStageKetunCisPack).blReverse));
  EXPECT_EQ(0, (Block<CImageProcess_Parameter_KetunCisPack>(*c.model, 1, kStageKetunCisPack).blReverse));
  auto& front = Block<CImageProcess_Parameter_CutImage>(*c.model, 0, kStageCutImage);
  auto& rear = Block<CImageProcess_Parameter_CutImage>(*c.model, 1, kStageCutImage);
  // 120/600 inch is 60 lines at 300 dpi. The amount is the same on both sides; blDelayCutTop tells
  // them apart.
  EXPECT_EQ(60u, front.dwCutTop);
  EXPECT_EQ(front.dwCutTop, rear.dwCutTop);
  EXPECT_NE(front.blDelayCutTop, rear.blDelayCutTop);
}

TEST(LargeBufferImageLists, LineartType4At600) {
  // Filter 0 makes CVevolPLUS scan this lineart through YCC, so the list has to produce grey
  // before the threshold can be applied.
  ScanParameterBuilder host = Host().method(1).mode(0, 1).filter(0).resolution(600, 600).pixels(5100);
  Case a = Derive(CVevolPLUS::Create, host.record, kType4);
  EXPECT_EQ((std::vector<uint32_t>{kStageKetunYCC422ToTrueGray, kStageG8ToLineart}), Ids(*a.model, 0));
  EXPECT_EQ(128, (Block<CImageProcess_Parameter_Lineart>(*a.model, 0, kStageG8ToLineart).bThreshold));
  // CPurar scans lineart as grey; with the YCC type set for grey too, design B goes through colour.
  Case b =
      Derive(CPurar::Create, Host().method(1).mode(4, 24).resolution(600, 600).pixels(5100).record, kType4);
  EXPECT_EQ((std::vector<uint32_t>{kStageKetunYCC422ToC24}), Ids(*b.model, 0));
}

TEST(LargeBufferImageLists, ScalingAndJpeg) {
  Case unlimited = Derive(CVevolPLUS::Create,
                          Host().method(1).resolution(200, 200).pixels(1700).unlimited().record, kType1);
  auto& scale = Block<CImageProcess_Parameter_Scale>(*unlimited.model, 0, kStageBiLinearScale);
  // With an unlimited length there is no line count to scale to, so the vertical scale is given as
  // a rate, here 200/300 from device to host.
  EXPECT_EQ(1, scale.blYByRate);
  EXPECT_EQ(200u, scale.dwYRateFraction[0]);
  EXPECT_EQ(300u, scale.dwYRateFraction[1]);
  Case fisas = Derive(CFisas::Create, Host().method(1).resolution(600, 600).pixels(5100).lines(6600).record);
  auto& equal = Block<CImageProcess_Parameter_Scale>(*fisas.model, 0, kStageBiLinearScale);
  // CFisas at 600 dpi lists the scale stage even though the width does not change.
  EXPECT_EQ(equal.dwSrcWidth, equal.dwDestWidth);
  Nvm nvm;
  nvm.rearLead = 120;
  // The 200 dpi request and the rear edge of 120 would normally bring a scale and a top cut. In
  // mode 8 both lists must stay empty, because the data arrives as a JPEG stream and not as lines
  // of pixels.
  Case jpeg = Derive(CVevolPLUS::Create,
                     Host().method(4).mode(8, 24).resolution(200, 200).pixels(1700).record, "", nvm);
  EXPECT_TRUE(Ids(*jpeg.model, 0).empty());
  EXPECT_TRUE(Ids(*jpeg.model, 1).empty());
  // Design B duplex with an empty front list keeps the rear empty.
  Case empty = Derive(CPurar::Create, Host().method(4).record, kType1);
  EXPECT_TRUE(Ids(*empty.model, 0).empty());
  EXPECT_TRUE(Ids(*empty.model, 1).empty());
  // A front list without rear stages gets No Processing at the rear.
  Case grey = Derive(CPurar::Create, Host().method(4).mode(0, 1).record);
  EXPECT_EQ((std::vector<uint32_t>{kStageG8ToLineart}), Ids(*grey.model, 0));
  EXPECT_EQ((std::vector<uint32_t>{kStageG8ToLineart}), Ids(*grey.model, 1));
}

TEST(LargeBufferImageLists, YccForAWideHostIsDecodedBeforeTheCut) {
  // Host colour 48 with type 4 and a duplex top cut: the YCC data is decoded to colour 24 before
  // the cut, so the cut works on whole pixels (colour to colour needs no conversion after it).
  Nvm nvm;
  nvm.rearLead = 120;
  Case c = Derive(CVevolPLUS::Create, Host().method(4).mode(4, 48).record, kType4, nvm);
  // Here the decoder delivers colour 24 for a 48-bit host request, so no further colour stage is
  // expected at the end.
  std::vector<uint32_t> ids = {kStageKetunYCC422ToC24, kStageLineDifference, kStageCutImage};
  EXPECT_EQ(ids, Ids(*c.model, 0));
  EXPECT_EQ(1, (Block<CImageProcess_Parameter_CutImage>(*c.model, 0, kStageCutImage).blColor));
}

// ---- Background lists ----

TEST(LargeBufferBackgroundLists, Cases) {
  InquiryBuilder inquiry = Inquiry();
  // This bit makes the unpack stage appear in the background lists below; another test uses it for
  // the number of background lines.
  inquiry.setBits(95, 0x04);
  Case unpack = Derive(CVevolPLUS::Create, Host().method(1).record, kType1, {}, inquiry);
  EXPECT_EQ((std::vector<uint32_t>{kStageBackgroundColorUnpack}), Ids(*unpack.model, 2));
  EXPECT_EQ((std::vector<uint32_t>{kStageBackgroundColorUnpack}), Ids(*unpack.model, 3));
  Case grey = Derive(CVevolPLUS::Create, Host().method(1).mode(2, 8).filter(0).record, kType1, {}, inquiry);
  // A grey request scanned in colour gets a conversion to grey in place of the unpack stage.
  EXPECT_EQ((std::vector<uint32_t>{kStageC24ToG8}), Ids(*grey.model, 2));
  Case duplex = Derive(CVevolPLUS::Create, Host().method(4).record, "", {}, inquiry);
  // No transfer type is configured here, and the duplex background still has to be packed before
  // it is unpacked.
  EXPECT_EQ((std::vector<uint32_t>{kStageKetunCisPack, kStageBackgroundColorUnpack}), Ids(*duplex.model, 2));
  // The same rule as in the image lists: reversed on the front, not on the rear.
  EXPECT_EQ(1, (Block<CImageProcess_Parameter_KetunCisPack>(*duplex.model, 2, kStageKetunCisPack).blReverse));
  EXPECT_EQ(0, (Block<CImageProcess_Parameter_KetunCisPack>(*duplex.model, 3, kStageKetunCisPack).blReverse));
  // The background covers the whole sensor line, so one line of 2580 pixels is scaled to the
  // host's 2000.
  Case narrow = Derive(CVevolPLUS::Create, Host().method(1).area(0, 0, 2000, 3300).pixels(2000).record,
                       kType2, {}, inquiry);
  auto& scale = Block<CImageProcess_Parameter_Scale>(*narrow.model, 2, kStageNearestScale);
  EXPECT_EQ(2580u, scale.dwSrcWidth);
  EXPECT_EQ(2000u, scale.dwDestWidth);
  EXPECT_EQ(1u, scale.dwSrcLength);
  Case jpeg = Derive(CVevolPLUS::Create, Host().method(1).mode(8, 24).record, "", {}, inquiry);
  // The background keeps its stage in mode 8, although the image lists of that mode are empty.
  EXPECT_EQ((std::vector<uint32_t>{kStageBackgroundColorUnpack}), Ids(*jpeg.model, 2));
}

TEST(LargeBufferBackgroundLists, KeptPixels) {
  // A grey request scanned as colour whose pixels lie below its width: the recompute adds a right
  // cut of 10, so the kept pixels from the cuts (990) and from the host's width (1000) differ.
  ScanParameterBuilder host = Host().method(1).mode(2, 8).filter(0).area(100, 0, 1000, 3300).pixels(990);
  // The two classes agree on the image list but not on the background pack: CVevolPLUS counts the
  // kept pixels from the cuts, CMotan from the host's width.
  Case vevol = Derive(CVevolPLUS::Create, host.record, "KetunColorTransferType 771\n");
  Case motan = Derive(CMotan::Create, host.record, "KetunColorTransferType 771\n");
  EXPECT_EQ(List(*vevol.model, 0), List(*motan.model, 0));
  EXPECT_EQ(990u,
            (Block<CImageProcess_Parameter_KetunCisPack>(*vevol.model, 2, kStageKetunCisPack).dwPixels));
  EXPECT_EQ(1000u,
            (Block<CImageProcess_Parameter_KetunCisPack>(*motan.model, 2, kStageKetunCisPack).dwPixels));
  const ZelkBuildProfile* dumos = FindBuildProfile("Dumos-0.9.2014.1014");
  ASSERT_NE(nullptr, dumos);
  // Under this build CVevolPLUS counts from the host's width too, so 1000 replaces the 990 above.
  // The profile must be active before Derive is called.
  ScopedBuildProfile scoped(dumos);
  Case older = Derive(CVevolPLUS::Create, host.record, "KetunColorTransferType 771\n");
  EXPECT_EQ(1000u,
            (Block<CImageProcess_Parameter_KetunCisPack>(*older.model, 2, kStageKetunCisPack).dwPixels));
}

// ---- Window bytes ----

TEST(LargeBufferWindow, Type3AndType4) {
  Case c =
      Derive(CVevolPLUS::Create, Host().method(1).area(100, 0, 1000, 3300).pixels(1000).lines(3300).record);
  ZELK_WindowDescription w{};
  {
    // Derive's own INQUIRY scope has ended, so the INQUIRY and the current model are set again for
    // building the window.
    ScopedInquiry si(Inquiry());
    ScopedCurrentModel cm(c.model.get());
    c.model->GetWindowDescriptor(&w);
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
  // The OR of the four bytes is 0 only if each of them is 0. The host's left edge of 100 is
  // handled by the cuts and must not reach the device.
  EXPECT_EQ(0, b[6] | b[7] | b[8] | b[9]);                                           // Left 0
  // The width is sent in 1/1200 inch, high byte first: 2580 / 300 inch is 2580 * 4 = 10320.
  EXPECT_EQ(0x00002850u, uint32_t(b[14]) << 24 | b[15] << 16 | b[16] << 8 | b[17]);  // 10320
  // 0x1E3C is 7740, three bytes for each of the 2580 sensor pixels and not for the host's 1000.
  EXPECT_EQ(0x1E, b[45]);                                                            // 7740 bytes per line
  EXPECT_EQ(0x3C, b[46]);
  EXPECT_EQ(0x0C, b[47]);  // 3300 lines, one more for the colour delay, rounded to 4: 3304
  EXPECT_EQ(0xE8, b[48]);
  Case y = Derive(CVevolPLUS::Create, Host().method(1).pixels(2550).record, kType4);
  {
    ScopedInquiry si(Inquiry());
    ScopedCurrentModel cm(y.model.get());
    y.model->GetWindowDescriptor(&w);
  }
  EXPECT_EQ(5, b[25]);
  EXPECT_EQ(8, b[26]);
  EXPECT_EQ(4, b[32]);
  EXPECT_EQ(1, b[33]);
  // Still three bytes per pixel, 7650 in all, although type 4 sets 16 bits per pixel in the
  // derived parameters. The width is the host's 2550 here, since this type does not widen the
  // window to the sensor.
  EXPECT_EQ(3u * 2550, uint32_t(b[45]) << 8 | b[46]);
}

// ---- Device entries ----

TEST(LargeBufferDeviceEntries, FactoriesByBuild) {
  // Checks that each device entry of a build names the expected class and that the factory found
  // by that name creates exactly this class.
  struct Row {
    const char* build;
    const char* className;
    // A reference, because type_info objects cannot be copied.
    const std::type_info& type;
  } rows[] = {{"Furil-0.9.2015.423", "CFosixPLUS", typeid(CFosixPLUS)},
              {"Dumos-0.9.2014.1014", "CFosixPLUS", typeid(CFosixPLUS)},
              {"VevolUB_x64-0.9.2015.710", "CFosixPLUS", typeid(CFosixPLUS)},
              {"VevolU_x64-0.9.2015.120", "CFosixPLUS", typeid(CFosixPLUS)},
              {"Momis_x64-0.9.2015.120", "CFosixPLUS", typeid(CFosixPLUS)},
              {"MuxixC2+-0.9.2015.120", "CFisas", typeid(CFisas)},
              {"MuxixN_x64-0.9.2015.326", "CFisas", typeid(CFisas)},
              {"Vevol+_x64-0.9.2015.120", "CVevolPLUS", typeid(CVevolPLUS)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.build);
    const ZelkBuildProfile* profile = FindBuildProfile(r.build);
    ASSERT_NE(nullptr, profile);
    ScopedBuildProfile scoped(profile);
    ConfiguredBuild build;  // the factories read the configuration: keep it in a temporary folder
    ScopedBuildProfile configured(build.profile());
    // Without this check a build with an empty device table would pass, as the loop would not run.
    ASSERT_LT(0u, profile->deviceCount);
    for (uint32_t d = 0; d < profile->deviceCount; ++d) {
      EXPECT_STREQ(r.className, profile->devices[d].modelClass);
      ModelFactory create = FindModelFactory(profile->devices[d].modelClass);
      ASSERT_NE(nullptr, create);
      std::unique_ptr<CScanner> m(create());
      // typeid on the dereferenced pointer gives the class of the object itself, so a class
      // derived from the expected one would fail too.
      EXPECT_TRUE(typeid(*m) == r.type);
      // Feature 16 is expected in the two builds that use CFisas and must be absent from the other
      // classes in the table.
      EXPECT_EQ(r.type == typeid(CFisas), m->GetFeature(16));
    }
  }
  // The other builds' CFisas lists no feature 16.
  ConfiguredBuild build;
  ScopedBuildProfile configured(build.profile());
  EXPECT_FALSE(CFisas().GetFeature(16));
}

// Classes whose derivation equals another's on every request.
TEST(LargeBufferDerivation, SameResultsAsTheirModel) {
  struct Pair {
    CScanner* (*a)();
    CScanner* (*b)();
  } pairs[] = {{CVevolPLUS::Create, CSulux::Create},
               {CVevolPLUS::Create, CMotan::Create},
               {CFesarKetun::Create, CNomelS2::Create}};
  // Four requests that take different ways: scaled colour, duplex grey with a window, lineart at
  // 600 dpi, and scaled duplex colour. Together with five configurations each pair is compared 20
  // times.
  std::vector<tagScanParameter> hosts = {
      Host().method(1).resolution(200, 200).pixels(1700).record,
      Host().method(4).mode(2, 8).filter(0).area(100, 0, 1000, 3300).pixels(1000).record,
      Host().method(1).mode(0, 1).filter(0).resolution(600, 600).pixels(5100).record,
      Host().method(4).resolution(400, 400).pixels(3400).record,
  };
  // Small values that differ from 0, so that the top cut and the side shift take part in the
  // comparison.
  Nvm nvm;
  nvm.rearLead = 60;
  nvm.frontSide = 20;
  for (const Pair& p : pairs)
    for (const char* config : {kType1, kType2, "KetunColorTransferType 771\n", kType4, ""})
      for (size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(std::string(config) + std::to_string(i));
        Case a = Derive(p.a, hosts[i], config, nvm);
        Case b = Derive(p.b, hosts[i], config, nvm);
        // Compares the parameter block byte by byte, so a field added to it later is covered
        // without a change here.
        EXPECT_EQ(0,
                  memcmp(&a.model->NewScanParameter, &b.model->NewScanParameter, sizeof(tagScanParameter)));
        // Only the image lists are compared. The background lists are left out because CVevolPLUS
        // and CMotan may count the kept pixels differently there.
        EXPECT_EQ(List(*a.model, 0), List(*b.model, 0));
        EXPECT_EQ(List(*a.model, 1), List(*b.model, 1));
      }
}

TEST(LargeBufferDerivation, BackgroundLinesAndCaps) {
  InquiryBuilder inquiry = Inquiry();
  inquiry.setBits(95, 0x04);
  Case colour = Derive(CVevolPLUS::Create, Host().method(1).record, kType1, {}, inquiry);
  EXPECT_EQ(1, +D(colour).byBackgroundLines);
  EXPECT_TRUE(Logged(colour, "Reset Background Line to 1"));
  Case ycc = Derive(CVevolPLUS::Create, Host().method(1).backgroundLines(0).record, kType4, {}, inquiry);
  // YCC shares colour values between neighbouring data, and here a request for 0 background lines
  // is raised to 2, where plain colour is set to 1.
  EXPECT_EQ(2, +D(ycc).byBackgroundLines);
  Case many = Derive(CVevolPLUS::Create, Host().method(1).backgroundLines(120).record, kType1, {}, inquiry);
  // A request above the limit is reduced to 100 and not refused.
  EXPECT_EQ(100, +D(many).byBackgroundLines);
  // The 300-dpi colour cap: CVevolPLUS caps at 2580 and scales, CFisas does not cap.
  Case capped = Derive(CVevolPLUS::Create, Host().method(1).pixels(2700).record, kType1);
  // 2700 pixels exceed the sensor's 2580, so the scan is made at 2580 and scaling restores the
  // width the host expects.
  EXPECT_EQ(2580, +D(capped).PixelNum);
  EXPECT_TRUE(capped.model->blScaling);
  Case fisas = Derive(CFisas::Create, Host().method(1).pixels(2700).record);
  EXPECT_EQ(2700, +D(fisas).PixelNum);
  EXPECT_FALSE(fisas.model->blScaling);
}

TEST(LargeBufferBackgroundLists, YccScaleWorksOnColour) {
  // Type 4 sends YCC 4:2:2; the background is decoded to colour 24 before it is scaled. A grey
  // request scanned as colour over a wider window than its pixels gets the scale.
  InquiryBuilder inquiry = Inquiry();
  inquiry.setBits(95, 0x04);
  // 2000 pixels are requested from a window of 2550, and this difference brings in the scale
  // stage.
  Case c = Derive(CVevolPLUS::Create,
                  Host().method(1).mode(2, 8).filter(0).area(0, 0, 2550, 3300).pixels(2000).record, kType4,
                  {}, inquiry);
  // Grey comes last, so the scale between the two conversions still works on three bytes per
  // pixel; the blColor check below depends on this order.
  EXPECT_EQ((std::vector<uint32_t>{kStageKetunYCC422ToC24, kStageNearestScale, kStageC24ToG8}),
            Ids(*c.model, 2));
  EXPECT_EQ(1, (Block<CImageProcess_Parameter_Scale>(*c.model, 2, kStageNearestScale).blColor));
}

}  // namespace
