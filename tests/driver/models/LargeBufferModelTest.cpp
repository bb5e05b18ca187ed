// Tests of the large-buffer model line: fixed answers, the configuration keys, the derivations of
// each root and child, the image and background stage lists, the window and the device entries.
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
#include "CKutin.h"
#include "CMotan.h"
#include "CNomelS2.h"
#include "CNusul.h"
#include "CPurar.h"
#include "CSenax.h"
#include "CSulux.h"
#include "CVevolPLUS.h"
#include "CVumus.h"
#include "CVuxonnw.h"
#include "ConfiguredBuild.h"
#include "DriverLog.h"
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

// One row per model class. Rows whose types pointer is the same share one static colour-type
// record, so a write through one class is seen by the others of that root.
struct ClassRow {
  const char* name;
  // Returns a new object that the caller owns; the tests wrap it in a unique_ptr at once.
  CScanner* (*create)();
  LargeBufferColourTypes* types;  // the root's class-wide colour types
};

// Each root stands directly before the classes that borrow its ColourTypes: CVevolPLUS leads four
// rows, CMotan one, CPurar three, CFisas four and CFesarKetun two.
const ClassRow kClasses[] = {
    {"CVevolPLUS", CVevolPLUS::Create, &CVevolPLUS::ColourTypes},
    {"CFosixPLUS", CFosixPLUS::Create, &CVevolPLUS::ColourTypes},
    {"CSulux", CSulux::Create, &CVevolPLUS::ColourTypes},
    {"CDinus", CDinus::Create, &CVevolPLUS::ColourTypes},
    {"CMotan", CMotan::Create, &CMotan::ColourTypes},
    {"CPurar", CPurar::Create, &CPurar::ColourTypes},
    {"CNusul", CNusul::Create, &CPurar::ColourTypes},
    {"CKutin", CKutin::Create, &CPurar::ColourTypes},
    {"CFisas", CFisas::Create, &CFisas::ColourTypes},
    {"CVuxonnw", CVuxonnw::Create, &CFisas::ColourTypes},
    {"CSenax", CSenax::Create, &CFisas::ColourTypes},
    {"CVumus", CVumus::Create, &CFisas::ColourTypes},
    {"CFesarKetun", CFesarKetun::Create, &CFesarKetun::ColourTypes},
    {"CNomelS2", CNomelS2::Create, &CFesarKetun::ColourTypes},
};

// Looks the class up by exact, case-sensitive name. An unknown name yields null, and
// KatorTransferSize dereferences the result unchecked, so a name used there must have a row in
// kClasses.
std::unique_ptr<CScanner> Make(const char* name) {
  for (const ClassRow& row : kClasses)
    if (std::string(name) == row.name) return std::unique_ptr<CScanner>(row.create());
  return nullptr;
}

// A feeder INQUIRY with granule 1 everywhere, so the recomputed widths are the plain products.
InquiryBuilder Inquiry() {
  InquiryBuilder b;
  for (int i = 54; i <= 59; ++i) b.byte(i, 1);
  return b;
}

// Runs the derivation with the configuration `config` (none when empty) in the running profile.
std::vector<std::string> Derive(CScanner& m, const tagScanParameter& host, const std::string& config = "",
                                const InquiryBuilder& inquiry = Inquiry()) {
  // The caller has already constructed m, so a configuration written here can reach only what the
  // model reads during the derivation. Keys read by the constructor need the profile in place
  // earlier, as in KatorTransferSize. The scope is declared after build and therefore ends before
  // build is destroyed.
  ConfiguredBuild build;
  if (!config.empty()) build.Write(config);
  ScopedBuildProfile scoped(build.profile());
  return SetAndLog(&m, host, inquiry);
}

// ---- Fixed answers ----

TEST(LargeBufferFixedAnswers, EveryClass) {
  // No configuration is written, so the sizes below are the built-in ones.
  ConfiguredBuild build;
  ScopedBuildProfile scoped(build.profile());
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CScanner> m(row.create());
    m->NewScanParameter.ScanMode = 4;
    m->NewScanParameter.BitPerPixel = 24;
    // 3145728 is 3 * 1048576 bytes.
    EXPECT_EQ(3145728u, m->GetTransferSize());
    EXPECT_EQ(0, m->GetQualityMode());
    tagScanParameter p{};
    p.ScanMode = 4;
    EXPECT_EQ(3u, m->GetDuplexMode(&p));
    // The duplex answer follows the record passed in: NewScanParameter.ScanMode is still 4 here,
    // yet mode 9 in p changes the answer from 3 to 5.
    p.ScanMode = 9;
    EXPECT_EQ(5u, m->GetDuplexMode(&p));
    EXPECT_EQ(3, m->GetFlashRAMCCDType());
    // Count and list start with a nonzero number and a real address, so the checks show that an
    // index without a list overwrites both outputs with 0 and null.
    uint32_t count = 99;
    CImageProcess_InitializeParameter* list = &m->ImageStages.Stages[0];
    m->GetImageProcessVariable(7, &count, &list);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, list);
    EXPECT_STREQ("/tmp/", szSavePath);
  }
}

// Reads the static records without creating a model. The roots differ only at 300 dpi, where
// CPurar has 1, CFisas 2 and the others 3; at 600 dpi the value is 1 throughout. These records
// outlive a test, so one that changes a default must put it back.
TEST(LargeBufferFixedAnswers, DefaultColourTypes) {
  struct Row {
    LargeBufferColourTypes* types;
    int32_t d300, d600;
  } rows[] = {{&CVevolPLUS::ColourTypes, 3, 1},
              {&CMotan::ColourTypes, 3, 1},
              {&CPurar::ColourTypes, 1, 1},
              {&CFisas::ColourTypes, 2, 1},
              {&CFesarKetun::ColourTypes, 3, 1}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.d300, r.types->ColorInputDataType_300DPIDefault);
    EXPECT_EQ(r.d600, r.types->ColorInputDataType_600DPIDefault);
    EXPECT_EQ(r.d300, r.types->ColorInputDataType_300DPIQualityDefault);
    EXPECT_EQ(r.d600, r.types->ColorInputDataType_600DPIQualityDefault);
  }
}

// The 8, 12 and 16-bit rows expect a boundary of 12, three times the 4 of the 24-bit rows. The
// interleave size does not depend on the mode: it is 6 in each row, taken from INQUIRY bytes 142
// and 143, high byte first.
TEST(LargeBufferFixedAnswers, LineBoundaryAndInterleave) {
  struct Row {
    uint8_t method, mode, bits;
    uint32_t boundary, demux;
  } rows[] = {{4, 2, 8, 12, 6}, {4, 6, 12, 12, 6}, {0, 4, 24, 4, 6}, {4, 12, 16, 12, 6}, {4, 8, 24, 4, 6}};
  InquiryBuilder inquiry = Inquiry();
  inquiry.byte(142, 0).byte(143, 6);
  ScopedInquiry scoped(inquiry);
  for (const Row& r : rows) {
    std::unique_ptr<CScanner> m(CVevolPLUS::Create());
    m->NewScanParameter.ScanMethod = r.method;
    m->NewScanParameter.ScanMode = r.mode;
    m->NewScanParameter.BitPerPixel = r.bits;
    EXPECT_EQ(r.boundary, m->GetLineBoundary()) << int(r.mode);
    uint8_t unit = 0;
    uint32_t size = 0;
    m->GetDeMuxDuplexInformation(&unit, &size);
    EXPECT_EQ(1, unit);
    EXPECT_EQ(r.demux, size);
  }
}

TEST(LargeBufferFixedAnswers, RearListsAndTheirCounts) {
  std::unique_ptr<CScanner> m(CVevolPLUS::Create());
  // The derivation runs before the lists are asked for, because it is what fills the stage lists.
  // Indexes 2 and 3 must then give equally long lists at different addresses.
  Derive(*m, ScanParameterBuilder().method(4).record);
  uint32_t c2 = 0, c3 = 0;
  CImageProcess_InitializeParameter *l2 = nullptr, *l3 = nullptr;
  m->GetImageProcessVariable(2, &c2, &l2);
  m->GetImageProcessVariable(3, &c3, &l3);
  EXPECT_EQ(c2, c3);
  EXPECT_NE(l2, l3);
}

// ---- Configuration ----

TEST(LargeBufferConfiguration, KatorTransferSize) {
  // The key is case-sensitive and must match as a whole word; of two lines the last wins. Zero,
  // negative and non-numeric values leave the default 3145728. Larger values are capped at
  // 0xFFFFFF, and the 8-bit mode gets a third, rounded down: 1048576 / 3 = 349525. The cap comes
  // before the division: 33554432 becomes 16777215 and then 5592405, whereas dividing first would
  // give 11184810.
  struct Row {
    const char* config;
    uint8_t mode, bits;
    uint32_t expected;
  } rows[] = {
      {"KatorTransferSize 1048576\n", 4, 24, 1048576},
      {"KatorTransferSize 1048576\n", 8, 24, 1048576},
      {"KatorTransferSize 1048576\n", 2, 8, 349525},
      {"katortransfersize 1048576\n", 4, 24, 3145728},
      {"KatorTransferSizeX 1048576\n", 4, 24, 3145728},
      {"KatorTransferSize 1048576\nKatorTransferSize 2097152\n", 4, 24, 2097152},
      {"KatorTransferSize -5\n", 4, 24, 3145728},
      {"KatorTransferSize 0\n", 4, 24, 3145728},
      {"KatorTransferSize abc\n", 4, 24, 3145728},
      {"KatorTransferSize 99999999999999999999999\n", 4, 24, 0xFFFFFF},
      {"KatorTransferSize -99999999999999999999999\n", 4, 24, 3145728},
      {"KatorTransferSize 33554432\n", 4, 24, 0xFFFFFF},
      {"KatorTransferSize 33554432\n", 2, 8, 0xFFFFFF / 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.config);
    ConfiguredBuild build;
    build.Write(r.config);
    ScopedBuildProfile scoped(build.profile());
    // CVuxonnw is left out because it does not follow the key; it has its own test below. The
    // models are created while the configured profile is active, since the key is read at
    // construction.
    for (const char* name : {"CVevolPLUS", "CMotan", "CPurar", "CFisas", "CFesarKetun", "CVumus", "CSulux"}) {
      std::unique_ptr<CScanner> m = Make(name);
      m->NewScanParameter.ScanMode = r.mode;
      m->NewScanParameter.BitPerPixel = r.bits;
      EXPECT_EQ(r.expected, m->GetTransferSize()) << name;
    }
  }
}

// With the key set to 1048576, mode 8 still transfers 131072 bytes and mode 4 the built-in
// 3145728.
TEST(LargeBufferConfiguration, VuxonnwIgnoresTheKey) {
  ConfiguredBuild build;
  build.Write("KatorTransferSize 1048576\n");
  ScopedBuildProfile scoped(build.profile());
  CVuxonnw m;
  m.NewScanParameter.ScanMode = 8;
  m.NewScanParameter.BitPerPixel = 24;
  EXPECT_EQ(131072u, m.GetTransferSize());
  m.NewScanParameter.ScanMode = 4;
  EXPECT_EQ(3145728u, m.GetTransferSize());
  // CVumus keeps the key in a field of its own, but transfers by the CFisas field.
  CVumus vumus;
  EXPECT_EQ(1048576u, vumus.dwConfiguredTransferSize);
  EXPECT_EQ(1048576u, vumus.Line.dwConfiguredTransferSize);
}

// The same line that yields 1048576 in KatorTransferSize has no effect when the file has
// permissions 0666, and the default size remains.
TEST(LargeBufferConfiguration, UntrustedFileIsIgnored) {
  ConfiguredBuild build;
  build.Write("KatorTransferSize 1048576\n", 0666);
  ScopedBuildProfile scoped(build.profile());
  CVevolPLUS m;
  m.NewScanParameter.ScanMode = 4;
  m.NewScanParameter.BitPerPixel = 24;
  EXPECT_EQ(3145728u, m.GetTransferSize());
}

TEST(LargeBufferConfiguration, SavePathAfterConstruction) {
  for (bool withFile : {false, true}) {
    ConfiguredBuild build;
    if (withFile) build.Write("KatorTransferSize 1048576\n");
    ScopedBuildProfile scoped(build.profile());
    // szSavePath is global and may still hold "/tmp/" from an earlier test. Presetting another
    // path proves that the constructor writes it, with or without a configuration file.
    snprintf(szSavePath, sizeof szSavePath, "%s", "/elsewhere/");
    CFesarKetun m;
    EXPECT_STREQ("/tmp/", szSavePath);
  }
}

// The low byte of the key applies at 300 dpi and the next byte at 600 dpi: 515 is 2 * 256 + 3,
// giving 3 and 2. The value 6 gives the defaults 3 and 1, as its low byte is not accepted and its
// next byte is 0.
TEST(LargeBufferConfiguration, KetunColorTransferType) {
  struct Row {
    const char* config;
    uint16_t xRes;
    int32_t type;
  } rows[] = {{"KetunColorTransferType 515\n", 300, 3}, {"KetunColorTransferType 515\n", 600, 2},
              {"KetunColorTransferType 6\n", 300, 3},   {"KetunColorTransferType 6\n", 600, 1},
              {"KetunColorTransferType 1\n", 300, 1},   {"", 300, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.config) + std::to_string(r.xRes));
    CVevolPLUS m;
    snprintf(szSavePath, sizeof szSavePath, "%s", "/elsewhere/");
    Derive(m, ScanParameterBuilder().resolution(r.xRes, r.xRes).pixels(r.xRes * 2550 / 300).record, r.config);
    EXPECT_EQ(r.type, CVevolPLUS::ColourTypes.ColorInputDataType_Current);
  }
  // CFisas never reads the key and leaves the save path alone.
  CFisas::ColourTypes.ColorInputDataType_Current = 0;
  {
    ConfiguredBuild build;
    build.Write("KetunColorTransferType 515\n");
    ScopedBuildProfile scoped(build.profile());
    CFisas fisas;
    // Set after construction, so the check below sees only what SetScanParameter does to the path.
    snprintf(szSavePath, sizeof szSavePath, "%s", "/elsewhere/");
    ScopedInquiry inquiry(Inquiry());
    ScopedCurrentModel current(&fisas);
    tagScanParameter host = ScanParameterBuilder().record;
    fisas.SetScanParameter(&host);
    EXPECT_STREQ("/elsewhere/", szSavePath);
  }
  // The static field was zeroed before the block, because a value left by an earlier derivation
  // would otherwise be mistaken for one written here.
  EXPECT_EQ(0, CFisas::ColourTypes.ColorInputDataType_Current);
}

}  // namespace
