// The small direct models and the software-imaging models: their derivations with the base lists,
// the configured transfer size and the transfer sizes of the other direct models.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CBetix.h"
#include "CBetixPlus.h"
#include "CBetixSC.h"
#include "CDarul.h"
#include "CGemesE.h"
#include "CNetworkMFP.h"
#include "CRalunNoBatch.h"
#include "CRalunSC.h"
#include "CRaxel.h"
#include "CVomal.h"
#include "CVumox.h"
#include "ConfiguredBuild.h"
#include "DirectModelRules.h"
#include "ModelStageLists.h"
#include "TempDir.h"
#include "TestProfile.h"
#include "dbg.h"

namespace {

using namespace model_stages;
using Lines = std::vector<std::string>;

// Passed straight to the CBetixSC constructor by one row below. With this list a 400 dpi request
// stays at 400 dpi, while the two flatbed rows that go through Create scan a 300 dpi request at
// 200.
const Device_Features kBetixSCWith31[] = {7, 9, 10, 11, 13, 14, 16, 17, 18, 31, 0};

// One derivation case: the request and INQUIRY that go in, then the device values, cuts, stages
// and log expected out. Rows() fills it by position, so a new field must be inserted at the same
// place in each row.
struct DirectRow {
  const char* name;
  // A plain function pointer, so a row can name a Create function or give a lambda, provided the
  // lambda captures nothing.
  CScanner* (*make)();
  InquiryBuilder inquiry;
  ScanParameterBuilder host;
  // From here on the fields are expected results; the host's own resolution, mode and width are in
  // the builder above.
  uint16_t xRes, yRes;
  uint8_t mode, bits;
  uint16_t pixels;
  // Lines are counted at the derived yRes, while length stays in 1/300 inch: 3300 is 11 inches and
  // goes with 2200 lines at 200 dpi.
  uint32_t lines, length;
  uint8_t scaling, pages;
  // Pixels at the scan resolution that the front Cut stage drops at each side.
  uint32_t cutLeft, cutRight;
  Stages front;
  // Compared as a whole, so an empty list demands that the derivation logs nothing.
  Lines log;
};

// The weights add up to 1.000000. The width is 3400, the host's, because this stage comes after
// the Bilinear stage that has already brought 5104 pixels down.
const char* const kGreyToG8 = "C24ToG8 px=3400 w=0.212671/0.715160/0.072169 filter=0";

// Builds the table afresh on each call. The stage texts carry widths, so a changed derivation
// shows up both in the numeric columns and in the texts.
std::vector<DirectRow> Rows() {
  // A full scan width (bytes 85-86, 8.5 inches) gives the background lists a real source width.
  InquiryBuilder plain = InquiryBuilder().be16(85, 2550);
  // The 1000 is the length the CBetix row is cut to: 1000/300 inch at 600 dpi is 2000 lines.
  // CBetixSC and CNetworkMFP get the same INQUIRY and request but keep 6600 lines.
  InquiryBuilder kator = InquiryBuilder().be16(85, 2550).modelCode(0x80).be16(87, 1000);
  // A full 8.5 x 11 inch page at 600 dpi: 5100 pixels by 6600 lines.
  ScanParameterBuilder feeder600 =
      ScanParameterBuilder().resolution(600, 600).method(1).pixels(5100).lines(6600);
  // Scanned widths in the scaling rows follow the 2550 window, rounded up to a multiple of 8: at
  // 200 dpi 1700 becomes 1704, at 75 dpi 637.5 becomes 640, at 600 dpi 5100 becomes 5104. CRalunSC
  // adds 8 pixels at each side, 1720 in total, and its Cut stage returns the line to 1704 before
  // scaling.
  return {
      // CRalunSC (feature 33 adds a granule at each side).
      {"CRalunSC colour 300 scanned at 200",
       &CRalunSC::Create,
       plain,
       ScanParameterBuilder(),
       200,
       200,
       4,
       24,
       1720,
       2200,
       3300,
       1,
       0,
       8,
       8,
       {"Cut color=1 delay=0 px=1720 left=8 right=8 top=0",
        "Bilinear 1704x2200->2480x3300 rate=0/0 lineart=0 color=1 byRate=0"},
       {}},
      {"CRalunSC lineart 250 as grey at 200",
       &CRalunSC::Create,
       plain,
       ScanParameterBuilder().resolution(250, 250).mode(0, 1).pixels(2120).lines(2750),
       200,
       200,
       2,
       8,
       1720,
       2200,
       3300,
       1,
       0,
       8,
       8,
       {"Cut color=0 delay=0 px=1720 left=8 right=8 top=0",
        "Bilinear 1704x2200->2120x2750 rate=0/0 lineart=0 color=0 byRate=0", "Lineart px=2120 threshold=128"},
       {}},
      {"CRalunSC 301 dpi from the feeder",
       &CRalunSC::Create,
       plain,
       ScanParameterBuilder().resolution(301, 301).method(1),
       301,
       301,
       4,
       24,
       2480,
       3300,
       3300,
       0,
       0,
       0,
       0,
       {},
       {"Reset Background Line to 1"}},
      // CBetixSC.
      {"CBetixSC colour 300 scanned at 200",
       &CBetixSC::Create,
       plain,
       ScanParameterBuilder(),
       200,
       200,
       4,
       24,
       1704,
       2200,
       3300,
       1,
       0,
       0,
       0,
       {"Bilinear 1704x2200->2480x3300 rate=0/0 lineart=0 color=1 byRate=0"},
       {"Reset Background Line to 1"}},
      {"CBetixSC recomputed width equal to the host's",
       &CBetixSC::Create,
       plain,
       ScanParameterBuilder().pixels(1704),
       200,
       200,
       4,
       24,
       1704,
       2200,
       3300,
       1,
       0,
       0,
       0,
       {"Bilinear 1704x2200->1704x3300 rate=0/0 lineart=0 color=1 byRate=0"},
       {"Reset Background Line to 1"}},
      {"CBetixSC equal width without the 200-dpi rule",
       []() -> CScanner* { return new CBetixSC(kBetixSCWith31); },
       plain,
       ScanParameterBuilder().resolution(400, 400).mode(1, 1).pattern(1).pixels(3400).lines(4400),
       400,
       400,
       2,
       8,
       3400,
       4400,
       3300,
       1,
       0,
       0,
       0,
       {"Bilinear 3400x4400->3400x4400 rate=0/0 lineart=0 color=0 byRate=0",
        "Halftone px=3400 custom=0 index=0"},
       {"Reset Background Line to 1"}},
      {"CBetixSC 600 dpi feeder is not capped",
       &CBetixSC::Create,
       kator,
       feeder600,
       600,
       600,
       4,
       24,
       5100,
       6600,
       3300,
       0,
       0,
       0,
       0,
       {},
       {"Reset Background Line to 1"}},
      {"CBetix 600 dpi feeder is capped",
       &CBetix::Create,
       kator,
       feeder600,
       600,
       600,
       4,
       24,
       5100,
       2000,
       1000,
       0,
       0,
       0,
       0,
       {},
       {"Kator 600 DPI ADF Mode adjust scan length to 1000/2000Line"}},
      // CRalunNoBatch: one sheet per job.
      {"CRalunNoBatch duplex",
       &CRalunNoBatch::Create,
       plain,
       ScanParameterBuilder().method(4).pages(7),
       300,
       300,
       4,
       24,
       2480,
       3300,
       3300,
       0,
       2,
       0,
       0,
       {},
       {}},
      {"CRalunNoBatch feeder",
       &CRalunNoBatch::Create,
       plain,
       ScanParameterBuilder().method(1).pages(3),
       300,
       300,
       4,
       24,
       2480,
       3300,
       3300,
       0,
       1,
       0,
       0,
       {},
       {}},
      {"CRalunNoBatch flatbed",
       &CRalunNoBatch::Create,
       plain,
       ScanParameterBuilder().pages(0),
       300,
       300,
       4,
       24,
       2480,
       3300,
       3300,
       0,
       1,
       0,
       0,
       {},
       {}},
      // Software-imaging models (feature 44 puts the software gamma first).
      {"CVumox grey 200 scanned at 300",
       &CVumox::Create,
       plain,
       ScanParameterBuilder().resolution(200, 200).mode(2, 8).pixels(1696).lines(2200),
       300,
       300,
       2,
       8,
       2552,
       3300,
       3300,
       1,
       0,
       0,
       0,
       {"SWGamma channels=1 px=2552", "Bilinear 2552x3300->1696x2200 rate=0/0 lineart=0 color=0 byRate=0"},
       {}},
      {"CVumox 300 x 150 kept",
       &CVumox::Create,
       plain,
       ScanParameterBuilder().resolution(300, 150).mode(2, 8).lines(1650),
       300,
       150,
       2,
       8,
       2480,
       1650,
       3300,
       0,
       0,
       0,
       0,
       {"SWGamma channels=1 px=2480"},
       {}},
      {"CVumox 300 x 50 raised to 75",
       &CVumox::Create,
       plain,
       ScanParameterBuilder().resolution(300, 50).mode(2, 8).lines(550),
       75,
       75,
       2,
       8,
       640,
       825,
       3300,
       1,
       0,
       0,
       0,
       {"SWGamma channels=1 px=640", "Bilinear 640x825->2480x550 rate=0/0 lineart=0 color=0 byRate=0"},
       {}},
      {"CVumox lineart 300 as grey",
       &CVumox::Create,
       plain,
       ScanParameterBuilder().mode(0, 1).pixels(2544),
       300,
       300,
       2,
       8,
       2552,
       3300,
       3300,
       0,
       0,
       0,
       8,
       {"SWGamma channels=1 px=2552", "Cut color=0 delay=0 px=2552 left=0 right=8 top=0",
        "Lineart px=2544 threshold=128"},
       {}},
      {"CRaxel grey 400 as colour 600",
       &CRaxel::Create,
       plain,
       ScanParameterBuilder().resolution(400, 400).mode(2, 8).pixels(3400).lines(4400),
       600,
       600,
       4,
       24,
       5104,
       6600,
       3300,
       1,
       0,
       0,
       0,
       {"SWGamma channels=3 px=5104", "Bilinear 5104x6600->3400x4400 rate=0/0 lineart=0 color=1 byRate=0",
        kGreyToG8},
       {"Reset Background Line to 1"}},
      {"CVomal lineart 1000 as grey 1200",
       &CVomal::Create,
       plain,
       ScanParameterBuilder().resolution(1000, 1000).mode(0, 1).pixels(8496).lines(11000),
       1200,
       1200,
       2,
       8,
       10200,
       13200,
       3300,
       1,
       0,
       0,
       0,
       {"SWGamma channels=1 px=10200", "Bilinear 10200x13200->8496x11000 rate=0/0 lineart=0 color=0 byRate=0",
        "Lineart px=8496 threshold=128"},
       {}},
      {"CNetworkMFP 600 dpi feeder is not capped",
       &CNetworkMFP::Create,
       kator,
       feeder600,
       600,
       600,
       4,
       24,
       5100,
       6600,
       3300,
       0,
       0,
       0,
       0,
       {"SWGamma channels=3 px=5100"},
       {}},
  };
}

// Runs each row through a new model, so no derived state carries over from one row to the next.
// The trace name tells which row a failure belongs to.
TEST(DirectModelTest, DerivationAndImageListPerRow) {
  ConfiguredBuild build;
  // Must be active before row.make(), because the factories read the configuration.
  ScopedBuildProfile scoped(build.profile());
  int waiting = 0;
  for (const DirectRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CScanner> model(row.make());
    // Performs the derivation and returns what was logged meanwhile. The checks below read the
    // model's state, so they have to come after it.
    Lines log = SetAndLog(model.get(), row.host, row.inquiry);
    const tagScanParameter& d = model->NewScanParameter;
    // The unary plus promotes the field to int, so that a byte-sized field is printed as a number
    // and not as a character when a check fails.
    EXPECT_EQ(row.xRes, +d.XRes);
    EXPECT_EQ(row.yRes, +d.YRes);
    EXPECT_EQ(row.mode, +d.ScanMode);
    EXPECT_EQ(row.bits, +d.BitPerPixel);
    EXPECT_EQ(row.pixels, +d.PixelNum);
    EXPECT_EQ(row.lines, DerivedLines(*model));
    // The length is split over two fields. The cast comes before the shift so that a high half of
    // 0x8000 or more does not overflow a signed int.
    EXPECT_EQ(row.length, static_cast<uint32_t>(d.HiWordLength) << 16 | d.Length);
    EXPECT_EQ(row.scaling, +model->blScaling);
    EXPECT_EQ(row.pages, +d.byPagesThisJob);
    EXPECT_EQ(row.cutLeft, model->dwCutLeft);
    EXPECT_EQ(row.cutRight, model->dwCutRight);
    // Index 0 is the front image list. The comparison covers the order of the stages as well as
    // their parameters.
    EXPECT_EQ(row.front, List(*model, 0));
    EXPECT_EQ(row.log, log);
    waiting += ExpectEngineAcceptsLists(*model);
  }
  // Lists that wait for a stage kind are reported as a count and do not fail the test.
  if (waiting > 0) std::printf("%d lists wait for stage kinds the engine lacks\n", waiting);
}

// ---- Transfer sizes ----

std::vector<std::unique_ptr<CScanner>> SoftwareImagingModels() {
  std::vector<std::unique_ptr<CScanner>> models;
  // The objects are built by constructor and not through Create, and the vector owns them, so each
  // call gives four new models.
  models.emplace_back(new CVumox());
  models.emplace_back(new CRaxel());
  models.emplace_back(new CVomal());
  models.emplace_back(new CNetworkMFP());
  return models;
}

// Writes the derived parameters directly and skips the derivation, so the size depends on exactly
// the mode and options given here. The model keeps them until the next call overwrites them.
uint32_t SizeFor(CScanner* model, const ScanParameterBuilder& derived) {
  model->NewScanParameter = derived;
  return model->GetTransferSize();
}

struct ConfigCase {
  const char* name;
  std::string text;  // empty: no file
  // Permission bits for chmod, in octal. With 0666 the value in the file is ignored and the
  // default of 65536 is used.
  int mode;
  uint32_t size;
};

// Two numbers frame the cases: 65536 when no usable value is found, and 0xFFFFFF, the largest
// 24-bit number, as the ceiling for values that are too large.
TEST(DirectModelTest, KatorTransferSizeFromTheConfigurationFile) {
  // Words of 300 characters check that an overlong word is handled by its content: letters give
  // the default, digits give the ceiling, and an overlong key does not disturb the line after it.
  const std::string longLetters(300, 'x');
  const std::string longDigits(300, '9');
  const ConfigCase cases[] = {
      {"the key and 131072", "DebugLevel 0\nKatorTransferSize 131072\n", 0600, 131072},
      {"the key in lower case", "katortransfersize 131072\n", 0600, 65536},
      {"no file", "", 0600, 65536},
      {"the later line wins", "KatorTransferSize 131072\nKatorTransferSize 32768\n", 0600, 32768},
      {"a value of 0", "KatorTransferSize 0\n", 0600, 65536},
      {"not a number", "KatorTransferSize big\n", 0600, 65536},
      {"a negative value", "KatorTransferSize -4096\n", 0600, 65536},
      {"a trailing letter", "KatorTransferSize 4096k\n", 0600, 65536},
      {"the largest READ length", "KatorTransferSize 16777215\n", 0600, 0xFFFFFF},
      {"beyond the READ length", "KatorTransferSize 16777216\n", 0600, 0xFFFFFF},
      {"far beyond 32 bits", "KatorTransferSize 99999999999999999999999\n", 0600, 0xFFFFFF},
      {"a 300-letter word", "KatorTransferSize " + longLetters + "\n", 0600, 65536},
      {"a 300-digit word", "KatorTransferSize " + longDigits + "\n", 0600, 0xFFFFFF},
      {"a 300-letter key", longLetters + " 131072\nKatorTransferSize 8192\n", 0600, 8192},
      {"a file others may write", "KatorTransferSize 131072\n", 0666, 65536},
      {"the key alone", "KatorTransferSize\n", 0600, 65536},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new configuration per case, so a file written for one case cannot be found by the next.
    ConfiguredBuild build;
    if (!c.text.empty()) {
      build.Write(c.text);
      // Comes after Write because the file has to exist, and sets the exact bits whatever the
      // umask is.
      chmod(build.profile()->configPath, c.mode);
    }
    ScopedBuildProfile scoped(build.profile());
    // A marker value. Constructing the models must replace it with /tmp/, which is checked before
    // a size is requested.
    snprintf(szSavePath, sizeof szSavePath, "%s", "/elsewhere/");
    for (auto& model : SoftwareImagingModels()) {
      EXPECT_STREQ("/tmp/", szSavePath);
      // The same size is expected for the default request, for grey and for batched lineart from
      // the feeder, so the configured value does not depend on the mode.
      EXPECT_EQ(c.size, SizeFor(model.get(), ScanParameterBuilder()));
      EXPECT_EQ(c.size, SizeFor(model.get(), ScanParameterBuilder().mode(2, 8)));
      EXPECT_EQ(c.size,
                SizeFor(model.get(), ScanParameterBuilder().mode(0, 1).method(1).batch(1).ext(0x2000)));
    }
  }
}

TEST(DirectModelTest, ParseKatorTransferSizeWords) {
  EXPECT_EQ(65536u, ParseKatorTransferSize(""));
  EXPECT_EQ(1u, ParseKatorTransferSize("1"));
  // A leading sign is refused, although the C number functions would accept it.
  EXPECT_EQ(65536u, ParseKatorTransferSize("+5"));
  // 4294967296 is 2 to the power 32 and would wrap to 0 in 32 bits; it has to end at the ceiling
  // instead.
  EXPECT_EQ(0xFFFFFFu, ParseKatorTransferSize("4294967296"));
}

TEST(DirectModelTest, TransferSizesOfOtherDirectModels) {
  CBetixPlus plus;
  EXPECT_EQ(2097152u, SizeFor(&plus, ScanParameterBuilder()));
  // Grey gets a third of the colour size by integer division: 2097152 / 3 = 699050.
  EXPECT_EQ(2097152u / 3, SizeFor(&plus, ScanParameterBuilder().mode(2, 8)));
  CDarul darul;
  EXPECT_EQ(262144u, SizeFor(&darul, ScanParameterBuilder().mode(8, 24)));
  EXPECT_EQ(262144u, SizeFor(&darul, ScanParameterBuilder().mode(11, 8)));
  CGemesE gemes;
  // 0x1000000, one more than the ceiling applied to KatorTransferSize, so that ceiling does not
  // apply to this model.
  EXPECT_EQ(16777216u, SizeFor(&gemes, ScanParameterBuilder().mode(8, 24)));
}

}  // namespace
