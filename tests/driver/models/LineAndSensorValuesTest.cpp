// The fixed answers of the Rutal line, CRutalC2L/CLosus and the contact-image-sensor models, and
// the builds whose device tables create them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "CRinix.h"
#include "CRutal.h"
#include "CVerun.h"
#include "ConfiguredBuild.h"
#include "ModelCatalogue.h"
#include "ModelStageLists.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

// Expected answers of one class. The stored duplex mode and the GetDuplexMode results have
// separate fields because they can differ: CDunus stores 3 but answers 5 for mode 9, and CRutalC2L
// stores 0 but also answers 5.
struct FixedRow {
  const char* name;
  uint32_t transferSize;
  uint8_t quality;
  uint32_t duplexMode;  // the member
  // GetDuplexMode results for scan modes 4 and 9, both asked with scan method 4.
  uint32_t duplexFor4, duplexFor9;
  uint32_t lineBoundary;  // a fresh object, INQUIRY defaults
  bool r2eop;
};

// clang-format off
const FixedRow kFixed[] = {
    {"CRutal",    65536,   1, 1, 1, 1, 16, true},
    {"CRutalC2",  65536,   1, 1, 1, 1, 16, false},
    {"Biros",     65536,   1, 1, 1, 1, 16, true},
    {"CVimin",    65536,   1, 1, 1, 1, 16, false},
    {"CDemilH",   65536,   1, 1, 1, 1, 16, false},
    {"CRalunG",   65536,   1, 1, 1, 1, 16, false},
    {"CRosar",    65536,   1, 1, 1, 1, 16, false},
    {"CVusinU",   65536,   1, 1, 1, 1, 16, false},
    {"CRutalC2L", 65536,   1, 0, 0, 5, 1,  false},
    {"CLosus",    65536,   1, 0, 0, 5, 1,  false},
    {"CDunus",    0x40000, 1, 3, 3, 5, 4,  false},
    {"CVerun",    0x40000, 1, 3, 3, 5, 4,  false},
    {"CZilir",    0x40000, 1, 3, 3, 5, 4,  false},
    {"CRinix",    0x40000, 1, 3, 3, 5, 4,  false},
    {"CRexan",    0x40000, 1, 3, 3, 5, 4,  false},
};
// clang-format on

void ExpectFixed(CScanner* model, const FixedRow& row) {
  // The INQUIRY reply and the current model stay installed until the function returns, so the
  // queries below run against the default reply and this very object.
  ScopedInquiry inquiry{InquiryBuilder()};
  ScopedCurrentModel current(model);
  EXPECT_EQ(row.transferSize, model->dwTransferSize);
  EXPECT_EQ(row.quality, model->GetQualityMode());
  EXPECT_EQ(row.duplexMode, model->dwDuplexMode);
  tagScanParameter p = ScanParameterBuilder().mode(4, 24).method(4);
  EXPECT_EQ(row.duplexFor4, model->GetDuplexMode(&p));
  p = ScanParameterBuilder().mode(9, 24).method(4);
  EXPECT_EQ(row.duplexFor9, model->GetDuplexMode(&p));
  EXPECT_EQ(row.lineBoundary, model->GetLineBoundary());
  // Filler values that differ from the expected 1, so an output left unwritten fails the check.
  uint8_t unit = 0xAA;
  uint32_t size = 0xAAAA;
  model->GetDeMuxDuplexInformation(&unit, &size);
  EXPECT_EQ(1, unit);
  EXPECT_EQ(1u, size);
  EXPECT_EQ(row.r2eop, model->IsR2EOPStyle());
  for (uint32_t index = 0; index < 6; ++index) {
    uint32_t count = 0xAA;
    // An address that is only compared, never dereferenced. For indexes 4 and 5 it tells a null
    // written by the call from a pointer left untouched.
    CImageProcess_InitializeParameter* list = reinterpret_cast<CImageProcess_InitializeParameter*>(1);
    model->GetImageProcessVariable(index, &count, &list);
    // Indexes 0 to 3 name a list, whose length is not checked here because it depends on the
    // model; beyond them the answer must be 0 and null.
    if (index < 4) {
      EXPECT_NE(nullptr, list) << "index " << index;
    } else {
      EXPECT_EQ(0u, count) << "index " << index;
      EXPECT_EQ(nullptr, list) << "index " << index;
    }
  }
}

TEST(LineAndSensorValuesTest, FixedAnswersOfEveryClass) {
  ConfiguredBuild build;
  ScopedBuildProfile scoped(build.profile());
  for (const FixedRow& row : kFixed) {
    SCOPED_TRACE(row.name);
    ModelFactory create = FindModelFactory(row.name);
    // An unregistered name ends the whole test here, before the null factory could be called.
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CScanner> model(create());
    ExpectFixed(model.get(), row);
  }
}

// The front and rear lists are the class's own; the background lists are the base's.
TEST(LineAndSensorValuesTest, ListIndexesPointAtTheirOwnLists) {
  CRutal rutal;
  CVerun verun;
  // Collects the addresses for indexes 0 to 3. They point into the model, so they are valid only
  // as long as it lives.
  auto lists = [](CScanner& model) {
    std::vector<CImageProcess_InitializeParameter*> out(4);
    uint32_t count = 0;
    for (uint32_t index = 0; index < 4; ++index) model.GetImageProcessVariable(index, &count, &out[index]);
    return out;
  };
  auto r = lists(rutal);
  EXPECT_EQ(rutal.Line.FrontStages.Stages, r[0]);
  EXPECT_EQ(rutal.Line.RearStages.Stages, r[1]);
  EXPECT_EQ(rutal.BackgroundStages.Stages, r[2]);
  // Indexes 2 and 3 share a single background list in both classes.
  EXPECT_EQ(rutal.BackgroundStages.Stages, r[3]);
  auto v = lists(verun);
  // CVerun keeps its front list directly in ImageStages and its rear list in Rear, while CRutal
  // holds both in Line.
  EXPECT_EQ(verun.ImageStages.Stages, v[0]);
  EXPECT_EQ(verun.Rear.RearStages.Stages, v[1]);
  EXPECT_EQ(verun.BackgroundStages.Stages, v[2]);
  EXPECT_EQ(verun.BackgroundStages.Stages, v[3]);
}

struct DeviceEntryRow {
  const char* build;
  const char* className;
  const std::type_info& type;
};

// Follows the path from build name to profile, device entry, class name and factory, then checks
// the object that comes out.
TEST(LineAndSensorValuesTest, DeviceTablesCreateTheirClasses) {
  const DeviceEntryRow rows[] = {
      {"Tivax-0.9.2015.820", "CRutal", typeid(CRutal)},
      {"Rinix-0.9.2015.120", "CRinix", typeid(CRinix)},
      {"Verun_x64-0.9.2015.120", "CVerun", typeid(CVerun)},
      {"Vurur_x64-0.9.2015.120", "CVerun", typeid(CVerun)},
  };
  for (const DeviceEntryRow& row : rows) {
    SCOPED_TRACE(row.build);
    const ZelkBuildProfile* profile = FindBuildProfile(row.build);
    ASSERT_NE(nullptr, profile);
    // With exactly one device, devices[0] stands for the whole table.
    ASSERT_EQ(1u, profile->deviceCount);
    EXPECT_STREQ(row.className, profile->devices[0].modelClass);
    ScopedBuildProfile scoped(profile);
    ModelFactory create = FindModelFactory(profile->devices[0].modelClass);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CScanner> model(create());
    // typeid on the dereferenced pointer gives the dynamic type, so a factory that returned a
    // related class would be caught even if its fixed answers were the same.
    EXPECT_TRUE(typeid(*model) == row.type);
    // Repeats the fixed answers with the real build profile active, where the first test used a
    // configured one.
    for (const FixedRow& fixed : kFixed)
      if (std::string(fixed.name) == row.className) ExpectFixed(model.get(), fixed);
  }
}

// The window that the model of each build's device entry derives for a first job, as the job
// start will send it: the Rutal build scans 250-dpi grey at 300 dpi, the sensor builds scan
// 200-dpi colour at 300 dpi over the sensor's full width (5184 pixels in this INQUIRY reply).
struct EntryWindowRow {
  const char* build;
  ScanParameterBuilder host;
  // Expected window bytes, both ends included: the two resolutions, the left offset and the width.
  std::vector<uint8_t> bytes2to5, bytes6to9, bytes14to17;
};

// Host areas are in 1/300 inch and window positions in 1/1200 inch, so values grow fourfold. For
// the grey job the offset 150 becomes 600 (0x0258) and the width 2550 becomes 10200 (0x27D8). The
// sensor rows drop the offset and use the full 5184 pixels: 5184 * 4 = 20736 (0x5100). Both
// resolutions are 300 (0x012C).
TEST(LineAndSensorValuesTest, WindowOfTheDeviceEntryModels) {
  const ScanParameterBuilder grey250 = ScanParameterBuilder()
                                           .resolution(250, 250)
                                           .area(150, 0, 2550, 3300)
                                           .pixels(2125)
                                           .lines(2750)
                                           .mode(2, 8);
  const ScanParameterBuilder colour200 =
      ScanParameterBuilder().resolution(200, 200).area(150, 0, 2550, 3300).pixels(1700).lines(2200);
  const EntryWindowRow rows[] = {
      {"Tivax-0.9.2015.820", grey250, {0x01, 0x2C, 0x01, 0x2C}, {0, 0, 0x02, 0x58}, {0, 0, 0x27, 0xD8}},
      {"Rinix-0.9.2015.120", colour200, {0x01, 0x2C, 0x01, 0x2C}, {0, 0, 0, 0}, {0, 0, 0x51, 0x00}},
      {"Verun_x64-0.9.2015.120", colour200, {0x01, 0x2C, 0x01, 0x2C}, {0, 0, 0, 0}, {0, 0, 0x51, 0x00}},
  };
  for (const EntryWindowRow& row : rows) {
    SCOPED_TRACE(row.build);
    // Must be active before the ConfiguredBuild below is constructed, since that one takes over
    // the running build; in the other order the device entry would belong to a different build.
    ScopedBuildProfile entry(FindBuildProfile(row.build));
    ConfiguredBuild build;  // the entry's build with its configuration file in a temporary folder
    ScopedBuildProfile scoped(build.profile());
    std::unique_ptr<CScanner> model(FindModelFactory(BuildProfile().devices[0].modelClass)());
    InquiryBuilder inquiry = InquiryBuilder().be16(98, 5184);
    model_stages::SetAndLog(model.get(), row.host, inquiry);
    // SetAndLog receives the INQUIRY reply as an argument, but GetWindowDescriptor does not, so
    // the same reply and model are installed for it here.
    ScopedInquiry scopedInquiry(inquiry);
    ScopedCurrentModel current(model.get());
    // The 0xAA filler makes the expected zero bytes meaningful: the model has to write them.
    std::vector<uint8_t> w(72, 0xAA);
    model->GetWindowDescriptor(reinterpret_cast<ZELK_WindowDescription*>(w.data()));
    EXPECT_EQ(row.bytes2to5, std::vector<uint8_t>(w.begin() + 2, w.begin() + 6));
    EXPECT_EQ(row.bytes6to9, std::vector<uint8_t>(w.begin() + 6, w.begin() + 10));
    EXPECT_EQ(row.bytes14to17, std::vector<uint8_t>(w.begin() + 14, w.begin() + 18));
  }
}

}  // namespace
