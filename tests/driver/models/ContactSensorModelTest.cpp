// The contact-image-sensor models (CDunus, CVerun, CZilir, CRinix, CRexan): sensor settings from
// the INQUIRY reply and the configuration file, the full-width derivation, the pack stage and the
// lists around it, and window bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CDunus.h"
#include "CRinix.h"
#include "CVerun.h"
#include "ConfiguredBuild.h"
#include "IOThread.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"
#include "TestProfile.h"

namespace {

using namespace model_stages;
using Lines = std::vector<std::string>;
using InquiryBytes = std::vector<std::pair<int, uint8_t>>;
using Flags = std::array<uint8_t, 6>;  // reverse (Rinix), flatbed, reorder, cut, upward, downward

// Turns the byte list of a Setup into a reply. It is called anew wherever a reply is needed, both
// for the derivation and for the later queries, so that both see the same bytes.
InquiryBuilder Inquiry(const InquiryBytes& bytes) {
  InquiryBuilder inquiry;
  for (const auto& b : bytes) inquiry.byte(b.first, b.second);
  return inquiry;
}

// NVM side and leading edges, 1/600 inch.
struct Edges {
  // Signed, since an edge may lie on either side of its nominal place. At 300 dpi the values are
  // halved: -20 gives a shift of -10, and 100 gives 50. A side edge of -600 is still accepted,
  // while 700 or a leading edge of 1801 is out of range.
  int16_t sideFlatbed, sideFront, sideRear, leadRear;
};

// The host's tuning of portion 2 for the guard's lifetime.
class ScopedTuning {
 public:
  // Saves both arrays whole but changes portion 2 alone. The arrays are global, so without the
  // guard a tuned row would shift the window of the rows after it.
  ScopedTuning(uint16_t lines, uint16_t direction) {
    memcpy(savedLength_, wTuneScanLength, sizeof savedLength_);
    memcpy(savedDirection_, wTuneScanDirection, sizeof savedDirection_);
    wTuneScanLength[2] = lines;
    wTuneScanDirection[2] = direction;
  }
  ~ScopedTuning() {
    memcpy(wTuneScanLength, savedLength_, sizeof savedLength_);
    memcpy(wTuneScanDirection, savedDirection_, sizeof savedDirection_);
  }

 private:
  uint16_t savedLength_[kTunePortions];
  uint16_t savedDirection_[kTunePortions];
};

// Everything a row can vary before the derivation runs. Fields are filled by position; the tuning
// pair comes last with defaults of 0, so rows without tuning simply leave it out.
struct Setup {
  const char* className;
  InquiryBytes inquiry;
  Edges edges;
  const char* config;  // null: no configuration file
  ScanParameterBuilder host;
  uint16_t tuneLines = 0, tuneDirection = 0;
};

// CRinix keeps a Sensor of its own, so it is tried first and everything else is taken to be a
// CDunus or derived from it. The second cast is not checked: a model outside both families needs
// its own branch before it can be used here.
const ContactSensorState& SensorOf(CScanner* model) {
  if (auto* rinix = dynamic_cast<CRinix*>(model)) return rinix->Sensor;
  return dynamic_cast<CDunus*>(model)->Sensor;
}

// Sets up file, profile, tuning and NVM data before the derivation, which reads them. The guards
// end with this function, so the returned model keeps what it derived, but the host's tuning is
// already restored. The tuned rows still find their shift in the stage lists, which shows it was
// worked out during the derivation.
std::unique_ptr<CScanner> RunSetup(const Setup& s, Lines* log) {
  ConfiguredBuild build;
  // Null means that no file is written, which is a different case from a file lacking the key.
  if (s.config != nullptr) build.Write(s.config);
  ScopedBuildProfile profile(build.profile());
  ScopedTuning tuning(s.tuneLines, s.tuneDirection);
  // The class name has to be one the catalogue knows, as the factory is called right after this
  // check, which does not stop the run.
  ModelFactory create = FindModelFactory(s.className);
  EXPECT_NE(nullptr, create);
  std::unique_ptr<CScanner> model(create());
  NVMDATA nvm;
  // Fields a row does not set are 0, and so is any padding, which the byte-wise comparison of the
  // NVM copy depends on.
  memset(&nvm, 0, sizeof nvm);
  nvm.SideEdgeFletbed = s.edges.sideFlatbed;
  nvm.SideEdgeADFFrontPage = s.edges.sideFront;
  nvm.SideEdgeADFRearPage = s.edges.sideRear;
  nvm.LeadingEdgeADFRearPage = s.edges.leadRear;
  // Comes before the derivation, which checks the offsets and turns them into shifts. A fresh copy
  // for each setup also matters because an out-of-range value clears the model's copy for good.
  model->SetNvmData(&nvm);
  *log = SetAndLog(model.get(), s.host, Inquiry(s.inquiry));
  return model;
}

// Setup plus expected results, by position. Left and width are in 1/300 inch but pixels at the
// scan resolution, so a full-width scan at 600 dpi has 8064 pixels and a width of 4032. cutRight
// is 0 in each row: the surplus is dropped by the pack stage, not by a later cut.
struct DeriveRow {
  const char* name;
  Setup setup;
  uint16_t xRes, yRes;
  uint8_t mode, bits;
  uint16_t left, pixels, width;
  uint32_t lines;
  uint8_t scaling;
  uint32_t cutRight;
  uint16_t full300, full600;
  Flags flags;
  // In pixels at 300 dpi, half the NVM value. The front shift takes the flatbed edge or the
  // feeder's front edge, depending on the scan method; the rear shift stays 0 unless the rear side
  // is scanned, and also in CRinix, which has none.
  int32_t frontShift, rearShift;
  Lines log;
};

const char* const kBgOne = "Reset Background Line to 1";
// 0x85 has bits 7, 2 and 0 set. Bit 7 makes the byte count at all: 0x1F lacks it and leaves the
// defaults in force. Bit 0 mirrors the flatbed, bit 2 turns the section cut on, and bit 1, clear
// here, would turn reordering on.
const InquiryBytes k0x85 = {{102, 0x85}};
// Differs from the defaults in the third flag alone: reorder is 0 here, and 1 when byte 102 is not
// used.
const Flags kDunus0x85 = {0, 1, 0, 1, 0, 0};

// clang-format off
std::vector<DeriveRow> DeriveRows() {
  // The plain request: 300 dpi colour. Whatever the host's area and pixel count, the scan covers
  // the full sensor width, 4096 pixels at 300 dpi or 8064 at 600. The 600 dpi width is a value of
  // its own and not twice 4096. 200 dpi is scanned at 300 and 400 at 600; 1650 lines round up to
  // 1652.
  const ScanParameterBuilder colour300;
  // Two big-endian pairs: 0x1440 replaces the full width of 4096 at 300 dpi, and 0x2880 the 8064
  // at 600 dpi.
  const InquiryBytes widths = {{98, 0x14}, {99, 0x40}, {100, 0x28}, {101, 0x80}};  // 5184, 10368
  return {
    {"byte 102 0x85, no file", {"CDunus", k0x85, {}, nullptr, colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, kDunus0x85, 0, 0, {kBgOne}},
    {"reorder set by the file", {"CDunus", k0x85, {}, "DunusCISReorderSection 1\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"reorder cleared by the file", {"CDunus", k0x85, {}, "DunusCISReorderSection 0\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, kDunus0x85, 0, 0, {kBgOne}},
    {"longer and shorter keys ignored",
     {"CDunus", k0x85, {}, "DunusCISReorderSectionX 1\nXDunusCISReorderSection 1\nDunusCISReorder 1\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, kDunus0x85, 0, 0, {kBgOne}},
    {"the later line wins (0)",
     {"CDunus", k0x85, {}, "DunusCISReorderSection 1\nDunusCISReorderSection 0\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, kDunus0x85, 0, 0, {kBgOne}},
    {"the later line wins (7)",
     {"CDunus", k0x85, {}, "DunusCISReorderSection 0\nDunusCISReorderSection 7\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"every key of the file",
     {"CDunus", k0x85, {},
      "DunusCISReverseUADFUpward 1\nDunusCISReverseFlatbed abc\nDunusCISCutSection 0\nDunusCISReverseUADFDownward 2\n",
      colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 0, 0, 0, 1, 1}, 0, 0, {kBgOne}},
    {"without byte 102 bit 7", {"CDunus", {{102, 0x1F}}, {}, nullptr, colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"full widths from bytes 98-101", {"CDunus", widths, {}, nullptr, colour300},
     300, 300, 4, 24, 0, 5184, 5184, 3300, 0, 0, 5184, 10368, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"colour 200 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(200, 200).area(150, 0, 2550, 3300).pixels(1700).lines(2200)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 1, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"colour 300 x 150 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(300, 150).pixels(2480).lines(1650)},
     300, 150, 4, 24, 0, 4096, 4096, 1652, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"colour 400 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(400, 400).pixels(3400).lines(4400)},
     600, 600, 4, 24, 0, 8064, 4032, 6600, 1, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"lineart 600 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(600, 600).area(300, 0, 2550, 3300).pixels(5096).lines(6600).mode(0, 1)},
     600, 600, 2, 8, 0, 8064, 4032, 6600, 1, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"lineart 300 dpi narrower than the scan", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().pixels(2536).mode(0, 1)},
     300, 300, 2, 8, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"front side -20 from the feeder", {"CDunus", {}, {0, -20, 0, 0}, nullptr, ScanParameterBuilder().method(1)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, -10, 0, {kBgOne}},
    {"rear side 700 clears the NVM copy", {"CDunus", {}, {0, -20, 700, 0}, nullptr, ScanParameterBuilder().method(4)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"leading edge 1801 clears the NVM copy", {"CVerun", {}, {0, -20, 40, 1801}, nullptr, ScanParameterBuilder().method(4)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"rear side 40 in duplex", {"CVerun", {}, {0, 40, 100, 0}, nullptr, ScanParameterBuilder().method(4)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 20, 50, {kBgOne}},
    {"flatbed side -30", {"CDunus", {}, {-30, 40, 100, 0}, nullptr, ScanParameterBuilder()},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, -15, 0, {kBgOne}},
    {"Rinix keys", {"CRinix", {}, {}, "RinixCISReverse 0\nDunusCISReorderSection 0\nRinixCISCutSection 0\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 0, 1, 0, 0, 0}, 0, 0, {kBgOne}},
    {"Rinix byte 102 0x85", {"CRexan", k0x85, {}, "DunusCISReverseFlatbed 0\n", colour300},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {1, 0, 0, 1, 0, 0}, 0, 0, {kBgOne}},
    {"Rinix has no rear shift", {"CRinix", {}, {0, 40, 100, 0}, nullptr, ScanParameterBuilder().method(4)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {1, 0, 1, 1, 0, 0}, 20, 0, {kBgOne}},
    {"YCC request scanned as colour 24", {"CZilir", {}, {}, nullptr, ScanParameterBuilder().mode(6, 12)},
     300, 300, 4, 24, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0,
     {"Reset Background Line to 2", "Reset Scan mode to RGB24"}},
    {"grey 16 scanned as grey 8", {"CDunus", {}, {}, nullptr, ScanParameterBuilder().mode(2, 16)},
     300, 300, 2, 8, 0, 4096, 4096, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {kBgOne}},
    {"device JPEG keeps its window", {"CVerun", {}, {}, nullptr, ScanParameterBuilder().area(150, 0, 2550, 3300).mode(7, 24)},
     300, 300, 7, 24, 150, 2480, 2550, 3300, 0, 0, 4096, 8064, {0, 1, 1, 1, 0, 0}, 0, 0, {"Reset Background Line to 0"}},
  };
}
// clang-format on

Flags FlagsOf(const ContactSensorState& s) {
  // Must follow the order given at the Flags alias. All six are bytes, so a swapped pair compiles
  // and shows up just as puzzling mismatches.
  return {s.blCISReverse,    s.blCISReverseFlatbed,    s.blCISReorderSection,
          s.blCISCutSection, s.blCISReverseUADFUpward, s.blCISReverseUADFDownward};
}

// Checks each row on a model of its own. Both the derived parameters and the sensor state are
// compared, as the stage lists and window bytes tested further down build on them.
TEST(ContactSensorModelTest, Derivations) {
  for (const DeriveRow& row : DeriveRows()) {
    SCOPED_TRACE(std::string(row.setup.className) + ": " + row.name);
    Lines log;
    std::unique_ptr<CScanner> model = RunSetup(row.setup, &log);
    const tagScanParameter& d = model->NewScanParameter;
    const ContactSensorState& sensor = SensorOf(model.get());
    EXPECT_EQ(+row.xRes, +d.XRes);
    EXPECT_EQ(+row.yRes, +d.YRes);
    EXPECT_EQ(+row.mode, +d.ScanMode);
    EXPECT_EQ(+row.bits, +d.BitPerPixel);
    EXPECT_EQ(+row.left, +d.Left);
    EXPECT_EQ(+row.pixels, +d.PixelNum);
    EXPECT_EQ(+row.width, +d.Width);
    EXPECT_EQ(row.lines, DerivedLines(*model));
    EXPECT_EQ(row.scaling, model->blScaling);
    EXPECT_EQ(row.cutRight, model->dwCutRight);
    EXPECT_EQ(row.full300, sensor.wFullWidth300);
    EXPECT_EQ(row.full600, sensor.wFullWidth600);
    EXPECT_EQ(row.flags, FlagsOf(sensor));
    EXPECT_EQ(row.frontShift, sensor.iFrontSideShift);
    EXPECT_EQ(row.rearShift, sensor.iRearSideShift);
    EXPECT_EQ(row.log, log);
  }
}

// An out-of-range offset clears the whole copy, which stays cleared until the next SetNvmData.
TEST(ContactSensorModelTest, OutOfRangeOffsetClearsTheNvmCopy) {
  Lines log;
  // Only the rear edge, 700, is out of range, and the flatbed scan does not even use it. Yet the
  // valid -30 and -20 are lost too, so the flatbed offset below is 0 instead of a value taken from
  // -30.
  std::unique_ptr<CScanner> model =
      RunSetup({"CDunus", {}, {-30, -20, 700, 0}, nullptr, ScanParameterBuilder()}, &log);
  NVMDATA zero;
  memset(&zero, 0, sizeof zero);
  // Compares the structure byte by byte, padding included, which works because both copies started
  // from memset.
  EXPECT_EQ(0, memcmp(&zero, &model->NvmData, sizeof zero));
  EXPECT_EQ(0, SensorOf(model.get()).iFlatbedSideOffset);
}

// The configuration file is read at every derivation, and the save folder becomes "/tmp/" each
// time, with a file or without one.
TEST(ContactSensorModelTest, ConfigurationReadAtEveryDerivation) {
  ConfiguredBuild build;
  ScopedBuildProfile profile(build.profile());
  // One model goes through all three derivations, so the test also shows that a flag read from the
  // file does not outlive the file's influence.
  CDunus model;
  tagScanParameter host = ScanParameterBuilder();
  // A folder other than the expected one, so that the check below proves the derivation wrote it.
  snprintf(szSavePath, sizeof szSavePath, "%s", "/var/elsewhere/");
  SetAndLog(&model, host, Inquiry(k0x85));
  EXPECT_STREQ("/tmp/", szSavePath);
  // Without a file the flag comes from byte 102: bit 1 of 0x85 is clear, so reorder is 0. That
  // makes the 1 in the next step attributable to the file.
  EXPECT_EQ(0, model.Sensor.blCISReorderSection);
  build.Write("DunusCISReorderSection 1\n");
  snprintf(szSavePath, sizeof szSavePath, "%s", "/var/elsewhere/");
  SetAndLog(&model, host, Inquiry(k0x85));
  EXPECT_STREQ("/tmp/", szSavePath);
  EXPECT_EQ(1, model.Sensor.blCISReorderSection);
  // A file others may write is not trusted: the INQUIRY flags stand.
  build.Write("DunusCISReorderSection 1\n", 0666);
  SetAndLog(&model, host, Inquiry(k0x85));
  // The file still says 1 and the previous derivation had taken it, so a 0 here means the flag was
  // rebuilt from the INQUIRY byte.
  EXPECT_EQ(0, model.Sensor.blCISReorderSection);
}

// A value counts as set when its leading number is not 0. Trailing text is ignored (2x gives 1),
// text without a number or an empty value gives 0, and a number too large for an integer still
// gives 1.
TEST(ContactSensorModelTest, FlagValues) {
  const std::pair<const char*, uint8_t> cases[] = {{"1", 1},  {"0", 0},   {"7", 1},
                                                   {"-1", 1}, {"abc", 0}, {"", 0},
                                                   {"00", 0}, {"2x", 1},  {"99999999999999999999", 1}};
  for (const auto& c : cases) EXPECT_EQ(c.second, ContactSensorRules::ParseFlag(c.first)) << c.first;
}

// ---- Stage lists ----

std::string Pack(uint32_t perSection, uint32_t bytes, uint32_t left, uint32_t pixels, uint8_t reverse,
                 uint8_t notReorder, uint8_t notCut, const char* cuts, const char* order) {
  // Expected text of the pack stage, in the format List gives it. P is a quarter of the full
  // width: 4096 gives 1024 and 8064 gives 2016. Left is in pixels at the scan resolution. The
  // notReorder and notCut values are the sensor flags inverted, so 0 means the step is done.
  return Format("CisPack P=%u b=%u left=%u px=%u reverse=%u notReorder=%u notCut=%u cuts=%s order=%s",
                perSection, bytes, left, pixels, reverse, notReorder, notCut, cuts, order);
}

// One pair for each of the four sections. The 600 dpi set has twice these values, as the same
// stretch of sensor holds twice the pixels.
const char* const kCuts300 = "0/24,0/24,0/42,0/24";
const char* const kCuts600 = "0/48,0/48,0/84,0/48";
// What byte 102 with bit 7 gives when the cut bytes from 104 on are 0: cutting stays enabled, but
// with nothing to cut.
const char* const kNoCuts = "0/0,0/0,0/0,0/0";
const char* const kOrder = "3,0,1,2";
// Byte 103 holds the order as four 2-bit numbers, highest first: 0x1B is 00 01 10 11, so 0,1,2,3.
const char* const kInOrder = "0,1,2,3";

struct ListRow {
  const char* name;
  Setup setup;
  Stages front, rear;  // rear: the rear list of CVerun, the same list otherwise
};

// clang-format off
std::vector<ListRow> ListRows() {
  const InquiryBytes widths = {{98, 0x14}, {99, 0x40}, {100, 0x28}, {101, 0x80}};  // 5184, 10368
  // 0x80 has bit 7 and nothing else, so reverse, reorder and cut are all off, which appears in the
  // pack text as notReorder=1 and notCut=1. The cut values are passed on all the same.
  InquiryBytes layout300 = {{102, 0x80}, {103, 0x1B}};
  // Ascending values, so that a byte read from the wrong place is visible in the text: 104 to 111
  // become 1/2,3/4,5/6,7/8 at 300 dpi. The next eight start at 11 and appear at 600 dpi, so mixing
  // up the two sets shows as well.
  for (int i = 0; i < 8; ++i) layout300.push_back({104 + i, static_cast<uint8_t>(1 + i)});
  for (int i = 0; i < 8; ++i) layout300.push_back({112 + i, static_cast<uint8_t>(11 + i)});
  const InquiryBytes tuned = {{89, 0x01}, {90, 0x2C}};  // 300
  // 0x96 has bits 7, 4, 2 and 1. Bit 4 mirrors the feeder's downward side: the rear list in
  // duplex, but the front list when the rear side alone is scanned.
  const InquiryBytes mirrorDown = {{102, 0x96}, {103, 0x1B}};
  // 0x87 mirrors the flatbed, not the feeder. In CDunus this flag also decides for duplex. Bytes
  // 89 and 90 supply a tuning divisor, but with no tuned lines it must leave the window where it
  // is.
  const InquiryBytes mirrorFlatbed = {{102, 0x87}, {103, 0x1B}, {89, 0x01}, {90, 0x2C}};
  // Left is 300 units of 1/300 inch, so the window starts one inch in, at pixel 600. Method 1, the
  // feeder's front side, brings the front edge into play.
  const ScanParameterBuilder left600 =
      ScanParameterBuilder().resolution(600, 600).area(300, 0, 2550, 3300).pixels(4960).lines(6600).method(1);
  const std::string default300 = Pack(1024, 3, 0, 2480, 1, 0, 0, kCuts300, kOrder);
  // 600 - 12: at 600 dpi the NVM unit of 1/600 inch is exactly one pixel, so the front edge of -12
  // counts in full.
  const std::string shifted588 = Pack(2016, 3, 588, 4960, 0, 0, 0, kCuts600, kOrder);
  // 30 tuned lines at a divisor of 300 are a tenth of an inch, or 60 pixels at 600 dpi. Direction
  // 0 adds them (588 + 60 = 648), and direction 1 in the next setup subtracts them (528).
  Setup tunedDown{"CDunus", tuned, {0, -12, 0, 0}, nullptr, left600, 30, 0};
  Setup tunedUp{"CDunus", tuned, {0, -12, 0, 0}, nullptr, left600, 30, 1};
  // Tuned like the others but without bytes 89 and 90. The divisor is then 0, which has to mean no
  // tuning rather than a division by 0, and the window stays at 588.
  Setup untuned{"CVerun", {}, {0, -12, 0, 0}, nullptr, left600, 30, 0};
  Setup rinixTuned{"CRinix", tuned, {}, nullptr, ScanParameterBuilder().area(150, 0, 2550, 3300), 30, 0};
  return {
    {"default layout at 300 dpi", {"CDunus", widths, {}, nullptr, ScanParameterBuilder()},
     {Pack(1296, 3, 0, 2480, 1, 0, 0, kCuts300, kOrder)}, {Pack(1296, 3, 0, 2480, 1, 0, 0, kCuts300, kOrder)}},
    {"default layout at 600 dpi", {"CRinix", widths, {}, nullptr,
      ScanParameterBuilder().resolution(600, 600).pixels(4960).lines(6600)},
     {Pack(2592, 3, 0, 4960, 1, 0, 0, kCuts600, kOrder)}, {Pack(2592, 3, 0, 4960, 1, 0, 0, kCuts600, kOrder)}},
    {"layout of bytes 103-111", {"CDunus", layout300, {}, nullptr, ScanParameterBuilder()},
     {Pack(1024, 3, 0, 2480, 0, 1, 1, "1/2,3/4,5/6,7/8", kInOrder)},
     {Pack(1024, 3, 0, 2480, 0, 1, 1, "1/2,3/4,5/6,7/8", kInOrder)}},
    {"layout of bytes 112-119", {"CDunus", layout300, {}, nullptr,
      ScanParameterBuilder().resolution(600, 600).pixels(4960).lines(6600).mode(2, 8)},
     {Pack(2016, 1, 0, 4960, 0, 1, 1, "11/12,13/14,15/16,17/18", kInOrder)},
     {Pack(2016, 1, 0, 4960, 0, 1, 1, "11/12,13/14,15/16,17/18", kInOrder)}},
    {"window at one inch, shift -12", untuned, {shifted588}, {Pack(2016, 3, 600, 4960, 0, 0, 0, kCuts600, kOrder)}},
    {"tuning with direction 0", tunedDown,
     {Pack(2016, 3, 648, 4960, 0, 0, 0, kCuts600, kOrder)}, {Pack(2016, 3, 648, 4960, 0, 0, 0, kCuts600, kOrder)}},
    {"tuning with direction 1", tunedUp,
     {Pack(2016, 3, 528, 4960, 0, 0, 0, kCuts600, kOrder)}, {Pack(2016, 3, 528, 4960, 0, 0, 0, kCuts600, kOrder)}},
    {"window left of the sensor", {"CDunus", {}, {0, -600, 0, 0}, nullptr, ScanParameterBuilder(left600).area(100, 0, 2550, 3300)},
     {Pack(2016, 3, 0, 4960, 0, 0, 0, kCuts600, kOrder)}, {Pack(2016, 3, 0, 4960, 0, 0, 0, kCuts600, kOrder)}},
    {"2400 pixels at 200 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(200, 200).area(0, 0, 3600, 3300).pixels(2400).lines(2200)},
     {Pack(1024, 3, 0, 3600, 1, 0, 0, kCuts300, kOrder), "Bilinear 3600x3300->2400x2200 rate=0/0 lineart=0 color=1 byRate=0"},
     {Pack(1024, 3, 0, 3600, 1, 0, 0, kCuts300, kOrder), "Bilinear 3600x3300->2400x2200 rate=0/0 lineart=0 color=1 byRate=0"}},
    {"unlimited length at 200 dpi", {"CDunus", {}, {}, nullptr,
      ScanParameterBuilder().resolution(200, 200).area(0, 0, 3600, 0).pixels(2400).unlimited()},
     {Pack(1024, 3, 0, 3600, 1, 0, 0, kCuts300, kOrder), "Bilinear 3600x0->2400x0 rate=200/300 lineart=0 color=1 byRate=1"},
     {Pack(1024, 3, 0, 3600, 1, 0, 0, kCuts300, kOrder), "Bilinear 3600x0->2400x0 rate=200/300 lineart=0 color=1 byRate=1"}},
    {"CVerun duplex mirrors the rear", {"CVerun", mirrorDown, {0, -20, 40, 0}, nullptr, ScanParameterBuilder().method(4)},
     {Pack(1024, 3, 0, 2480, 0, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 20, 2480, 1, 0, 0, kNoCuts, kInOrder)}},
    {"CVerun rear only mirrors the front list", {"CZilir", mirrorDown, {0, -20, 40, 0}, nullptr, ScanParameterBuilder().method(5)},
     {Pack(1024, 3, 0, 2480, 1, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 20, 2480, 0, 0, 0, kNoCuts, kInOrder)}},
    {"CVerun flatbed", {"CVerun", mirrorFlatbed, {-30, -20, 40, 0}, nullptr, ScanParameterBuilder().area(150, 0, 2550, 3300)},
     {Pack(1024, 3, 135, 2480, 1, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 150, 2480, 0, 0, 0, kNoCuts, kInOrder)}},
    {"CVerun feeder front", {"CVerun", mirrorFlatbed, {-30, -20, 40, 0}, nullptr, ScanParameterBuilder().area(150, 0, 2550, 3300).method(1)},
     {Pack(1024, 3, 140, 2480, 0, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 170, 2480, 0, 0, 0, kNoCuts, kInOrder)}},
    {"CDunus duplex: flatbed flag, front shift", {"CDunus", mirrorFlatbed, {0, -20, 40, 0}, nullptr,
      ScanParameterBuilder().area(150, 0, 2550, 3300).method(4)},
     {Pack(1024, 3, 140, 2480, 1, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 140, 2480, 1, 0, 0, kNoCuts, kInOrder)}},
    {"CDunus feeder: upward flag", {"CDunus", mirrorFlatbed, {0, -20, 40, 0}, nullptr,
      ScanParameterBuilder().area(150, 0, 2550, 3300).method(1)},
     {Pack(1024, 3, 140, 2480, 0, 0, 0, kNoCuts, kInOrder)}, {Pack(1024, 3, 140, 2480, 0, 0, 0, kNoCuts, kInOrder)}},
    {"CRinix: no tuning term", rinixTuned,
     {Pack(1024, 3, 150, 2480, 1, 0, 0, kCuts300, kOrder)}, {Pack(1024, 3, 150, 2480, 1, 0, 0, kCuts300, kOrder)}},
    {"device JPEG: no pixel stage", {"CVerun", {}, {}, nullptr, ScanParameterBuilder().resolution(200, 200).mode(7, 24)}, {}, {}},
    {"grey 16", {"CDunus", {}, {}, nullptr, ScanParameterBuilder().mode(2, 16)},
     {Pack(1024, 1, 0, 2480, 1, 0, 0, kCuts300, kOrder), "Gray 8 to Gray 16 px=2480"},
     {Pack(1024, 1, 0, 2480, 1, 0, 0, kCuts300, kOrder), "Gray 8 to Gray 16 px=2480"}},
    {"colour 48", {"CRexan", {}, {}, nullptr, ScanParameterBuilder().mode(4, 48)},
     {default300, "Color 24 to Color 48 px=2480"}, {default300, "Color 24 to Color 48 px=2480"}},
    {"YCC", {"CVerun", {}, {}, nullptr, ScanParameterBuilder().mode(6, 12)},
     {default300, "C24ToR2YCC px=2480 w=0.299/0.587/0.114"},
     {Pack(1024, 3, 0, 2480, 0, 0, 0, kCuts300, kOrder), "C24ToR2YCC px=2480 w=0.299/0.587/0.114"}},
    {"lineart narrower than the scan: no second cut", {"CDunus", {}, {}, nullptr, ScanParameterBuilder().pixels(2536).mode(0, 1)},
     {Pack(1024, 1, 0, 2536, 1, 0, 0, kCuts300, kOrder), "Lineart px=2536 threshold=128"},
     {Pack(1024, 1, 0, 2536, 1, 0, 0, kCuts300, kOrder), "Lineart px=2536 threshold=128"}},
    {"halftone 600 dpi scaled", {"CVerun", {{63, 4}}, {}, nullptr,
      ScanParameterBuilder().resolution(600, 600).pixels(5104).lines(6600).mode(1, 1).pattern(2)},
     {Pack(2016, 1, 0, 5104, 1, 0, 0, kCuts600, kOrder), "Bilinear 5104x6600->5104x6600 rate=0/0 lineart=0 color=0 byRate=0",
      "Halftone px=5104 custom=0 index=1"},
     {Pack(2016, 1, 0, 5104, 0, 0, 0, kCuts600, kOrder), "Bilinear 5104x6600->5104x6600 rate=0/0 lineart=0 color=0 byRate=0",
      "Halftone px=5104 custom=0 index=1"}},
  };
}
// clang-format on

TEST(ContactSensorModelTest, StageLists) {
  // Compares both lists as text. The rear list differs in CVerun and CZilir, which use the rear
  // edge: with a left of 150 and edges -20 and 40, the front starts at 150 - 10 = 140 and the rear
  // at 150 + 20 = 170.
  for (const ListRow& row : ListRows()) {
    SCOPED_TRACE(std::string(row.setup.className) + ": " + row.name);
    Lines log;
    std::unique_ptr<CScanner> model = RunSetup(row.setup, &log);
    EXPECT_EQ(row.front, List(*model, 0));
    EXPECT_EQ(row.rear, List(*model, 1));
    // The sides may differ in parameters but not in the number of stages.
    EXPECT_EQ(List(*model, 0).size(), List(*model, 1).size());
    // RunSetup does not leave the reply in place for its caller, so it is set again for the engine
    // check. No list may wait for an absent stage kind here, hence the expected 0.
    ScopedInquiry inquiry(Inquiry(row.setup.inquiry));
    EXPECT_EQ(0, ExpectEngineAcceptsLists(*model));
  }
}

// Arguments are side edge, resolution, left, tuned lines and divisor. The start is edge x dpi /
// 600 + left x dpi / 300 - lines x dpi / divisor, and never below 0: -12 + 600 - 60 = 528, while
// an edge of -600 with a left of 100 gives -600 + 200, so 0.
TEST(ContactSensorModelTest, WindowStart) {
  EXPECT_EQ(588u, ContactSensorRules::WindowLeft(-12, 600, 300, 0, 300));
  EXPECT_EQ(588u, ContactSensorRules::WindowLeft(-12, 600, 300, 30, 0));  // divisor 0: no tuning
  EXPECT_EQ(528u, ContactSensorRules::WindowLeft(-12, 600, 300, 30, 300));
  EXPECT_EQ(648u, ContactSensorRules::WindowLeft(-12, 600, 300, -30, 300));
  EXPECT_EQ(0u, ContactSensorRules::WindowLeft(-600, 600, 100, 0, 300));
  // Host values at their limits neither overflow nor wrap.
  EXPECT_EQ(0u, ContactSensorRules::WindowLeft(0, 600, 0, 65535, 1));
  // 131070 from the left edge plus 39321000 from the tuning, 39452070 in all, which fits 32 bits.
  EXPECT_EQ(600u * 65535 / 300 + 600u * 65535, ContactSensorRules::WindowLeft(0, 600, 65535, -65535, 1));
}

// ---- Window bytes ----

using Window = std::array<uint8_t, 72>;

// Derives through RunSetup, then provides the current model and the INQUIRY reply again for the
// descriptor call. The array is handed over as the descriptor, so it must be at least as large as
// that structure. The 0xAA filling exposes bytes the model does not write.
Window WindowOf(const Setup& s) {
  Lines log;
  std::unique_ptr<CScanner> model = RunSetup(s, &log);
  ScopedCurrentModel current(model.get());
  ScopedInquiry inquiry(Inquiry(s.inquiry));
  Window w;
  w.fill(0xAA);
  model->GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()));
  return w;
}

// Copies a slice for comparison with a literal list. The caller keeps from + count within the 72
// bytes; nothing here checks it.
std::vector<uint8_t> Bytes(const Window& w, size_t from, size_t count) {
  return std::vector<uint8_t>(w.begin() + static_cast<std::ptrdiff_t>(from),
                              w.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The window asks for the whole sensor although the host's area starts at 150: bytes 6 to 9 are 0,
// and the host's left edge is applied later by the pack stage. The width is in 1/1200 inch, 5184 x
// 4 = 20736, and a line has 5184 x 3 = 15552 bytes.
TEST(ContactSensorModelTest, WindowOfColourAt300) {
  const InquiryBytes widths = {{98, 0x14}, {99, 0x40}};  // 5184
  Window w = WindowOf({"CVerun", widths, {}, nullptr, ScanParameterBuilder().area(150, 0, 2550, 3300)});
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x2C, 0x01, 0x2C}), Bytes(w, 2, 4));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), Bytes(w, 6, 4));
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x51, 0x00}), Bytes(w, 14, 4));  // 20736
  EXPECT_EQ(5, w[25]);
  EXPECT_EQ(8, w[26]);
  EXPECT_EQ((std::vector<uint8_t>{0x3C, 0xC0}), Bytes(w, 45, 2));  // 15552 bytes a line
  EXPECT_EQ(0, w[59]);
}

// Lineart is scanned as grey, so byte 25 is 2, byte 26 is 8 bits, and a line takes one byte per
// pixel, 8064. The window width comes from the 1/300 inch value, 4032 x 4 = 16128, not from the
// default of 4096 used at 300 dpi.
TEST(ContactSensorModelTest, WindowOfLineartAt600) {
  Window w = WindowOf({"CRinix",
                       {},
                       {},
                       nullptr,
                       ScanParameterBuilder()
                           .resolution(600, 600)
                           .area(300, 0, 2550, 3300)
                           .pixels(5096)
                           .lines(6600)
                           .mode(0, 1)});
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x58, 0x02, 0x58}), Bytes(w, 2, 4));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), Bytes(w, 6, 4));
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x3F, 0x00}), Bytes(w, 14, 4));  // 16128
  EXPECT_EQ(2, w[25]);
  EXPECT_EQ(8, w[26]);
  EXPECT_EQ((std::vector<uint8_t>{0x1F, 0x80}), Bytes(w, 45, 2));  // 8064 bytes a line
}

}  // namespace
