// The fixed answers of the model classes built here, their duplex multi-feed style by feature 62,
// and the classes that each build's device table creates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "CBetixD2.h"
#include "CDarul.h"
#include "CNelus.h"
#include "CRalunD2.h"
#include "CSivux.h"
#include "CVenun.h"
#include "CZevaxE.h"
#include "ConfiguredBuild.h"
#include "ModelCatalogue.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

// The expected answers of one class, compared field by field in ExpectValues. The aggregate is
// filled by position, so a new field needs a value at the same place in each table row.
struct ValueRow {
  const char* name;
  uint32_t transferSize;
  uint8_t quality;
  uint32_t duplexMode;  // the member
  // The answers of GetDuplexMode for scan modes 4 and 9. They can differ from the member and from
  // each other: CBetixD2 holds 3, answers 3 for mode 4 and 5 for mode 9.
  uint32_t duplexFor4, duplexFor9;
  // Zero in each row, since no class of the table has feature 62 in its own list.
  // MultiFeedStyleFollowsTheListGiven covers the other answer.
  uint32_t multiFeedStyle;
  uint8_t unitIsLines;
  uint32_t interleave;  // INQUIRY bytes 142-143 = 0
  uint8_t ccdType, cancelLevel;
};

// clang-format off
const ValueRow kValues[] = {
    {"CDarul",            0x40000,   1, 0, 0, 5, 0, 1, 1, 0, 1},
    {"CNelus",            0x40000,   1, 0, 0, 5, 0, 1, 1, 0, 1},
    {"CRalun",            0x40000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CRalunC2_35",       0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CRalunC2MPlus",     0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 3},
    {"CRalunNoBatch",     0x40000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CRalunPlus",        0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CRalunSC",          0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CBetix",            0x40000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CBetixPlus",        0x200000,  1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CBetixSC",          0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"Botuxi",            0x80000,   1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"Kulos",             0x200000,  1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CVumox",            65536,     1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CRaxel",            65536,     1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CVomal",            65536,     1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CNetworkMFP",       65536,     1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CBivux",            0x40000,   0, 4, 4, 5, 0, 1, 1, 3, 1},
    {"CVexur",            0x40000,   0, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CBetixD2",          0x40000,   0, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CBetixD2MPlus",     0x40000,   0, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CVenun",            0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CVenun_600WITH300", 0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CSivux",            0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CRalunD2",          0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CRalunD2MPlus",     0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 3},
    {"CBulir",            0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CLiros",            0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CKoluxE",           0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CZevaxE",           0x40000,   0, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CGemesE",           0x1000000, 1, 0, 0, 0, 0, 0, 0, 0, 1},
    {"CBonox",            0x40000,   1, 3, 3, 5, 0, 1, 1, 3, 1},
    {"CGisen",            0x40000,   0, 3, 3, 5, 0, 1, 1, 3, 1},
};
// clang-format on

void ExpectValues(CScanner* model, const ValueRow& row) {
  // Fixes the inquiry data for the whole check, because the interleave column is valid only for
  // the bytes named at that field.
  ScopedInquiry inquiry{InquiryBuilder()};
  EXPECT_EQ(row.transferSize, model->dwTransferSize);
  EXPECT_EQ(row.quality, model->GetQualityMode());
  EXPECT_EQ(row.duplexMode, model->dwDuplexMode);
  tagScanParameter p = ScanParameterBuilder().mode(4, 24);
  EXPECT_EQ(row.duplexFor4, model->GetDuplexMode(&p));
  p = ScanParameterBuilder().mode(9, 24);
  EXPECT_EQ(row.duplexFor9, model->GetDuplexMode(&p));
  EXPECT_EQ(row.multiFeedStyle, model->GetDuplexMultiFeedStyle());
  // Both outputs start with values that no row expects, so a GetDeMuxDuplexInformation that leaves
  // one of them unwritten fails.
  uint8_t unit = 0xAA;
  uint32_t size = 0xAAAA;
  model->GetDeMuxDuplexInformation(&unit, &size);
  EXPECT_EQ(row.unitIsLines, unit);
  EXPECT_EQ(row.interleave, size);
  EXPECT_EQ(row.ccdType, model->GetFlashRAMCCDType());
  EXPECT_EQ(row.cancelLevel, model->GetEndorserErrorCancelLevel());
  // The same for each class, so it has no column in the table.
  EXPECT_FALSE(model->IsR2EOPStyle());
}

TEST(ModelValuesTest, FixedAnswersOfEveryClass) {
  // Ties the table to the number of classes it must cover, so a row dropped by mistake is noticed.
  ASSERT_EQ(33u, sizeof kValues / sizeof kValues[0]);
  // Declared before the scoped profile, which uses its profile, and therefore destroyed after it.
  ConfiguredBuild build;
  ScopedBuildProfile scoped(build.profile());
  for (const ValueRow& row : kValues) {
    SCOPED_TRACE(row.name);
    ModelFactory create = FindModelFactory(row.name);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CScanner> model(create());
    ExpectValues(model.get(), row);
  }
}

// The style depends on the list and on the class. With 62 in the list CVenun, CSivux and CRalunD2
// answer 2. CVenun with its own list answers 0, and so does CBetixD2 even with 62.
TEST(ModelValuesTest, MultiFeedStyleFollowsTheListGiven) {
  // The closing 0 ends the list, so the models are given five features.
  const Device_Features with62[] = {9, 10, 11, 13, 62, 0};
  EXPECT_EQ(2u, CVenun(with62).GetDuplexMultiFeedStyle());
  EXPECT_EQ(2u, CSivux(with62).GetDuplexMultiFeedStyle());
  EXPECT_EQ(2u, CRalunD2(with62).GetDuplexMultiFeedStyle());
  EXPECT_EQ(0u, CVenun().GetDuplexMultiFeedStyle());
  EXPECT_EQ(0u, CBetixD2(with62).GetDuplexMultiFeedStyle());
}

// The builds whose device table names a class built here, with that class's fixed answers.
struct DeviceEntryRow {
  const char* build;
  const char* className;
  // A reference, because std::type_info cannot be copied. The objects that typeid refers to live
  // until the program ends, so the rows may hold it.
  const std::type_info& type;
};

TEST(ModelValuesTest, DeviceTablesCreateTheirClasses) {
  const DeviceEntryRow rows[] = {
      {"Darul-0.9.2015.707", "CDarul", typeid(CDarul)},
      {"Zutax-0.9.2015.327", "CNelus", typeid(CNelus)},
      {"Ninex-0.9.2015.423", "CZevaxE", typeid(CZevaxE)},
      {"ZevaxE_x64-0.9.2015.120", "CZevaxE", typeid(CZevaxE)},
      {"Vuvor-0.9.2015.423", "CBetixD2", typeid(CBetixD2)},
      {"BetixE2+-0.9.2015.120", "CBetixD2", typeid(CBetixD2)},
      {"BetixD2+_x64-0.9.2015.120", "CBetixD2", typeid(CBetixD2)},
      {"Nitol+-0.9.2015.120", "CVenun", typeid(CVenun)},
      {"Nosix-0.9.2015.120", "CVenun", typeid(CVenun)},
      {"Goler_x64-0.9.2015.423", "CVenun", typeid(CVenun)},
      {"Rerus_x64-0.9.2015.120", "CVenun", typeid(CVenun)},
      {"Venun+_x64-0.9.2015.120", "CVenun", typeid(CVenun)},
      {"Vunar-0.9.2015.120", "CRalunD2", typeid(CRalunD2)},
      {"Doril_x64-0.9.2015.707", "CRalunD2", typeid(CRalunD2)},
      {"Pixan_x64-0.9.2015.120", "CRalunD2", typeid(CRalunD2)},
  };
  // Every family build that names one of these classes is in the list above.
  const std::vector<std::string> ours = {"CDarul", "CNelus", "CZevaxE", "CBetixD2", "CVenun", "CRalunD2"};
  // Counts device entries and not builds. With one device in each build listed, which is asserted
  // below, 15 entries match the 15 rows, so a new build that names one of the six classes fails
  // until it gets a row.
  size_t naming = 0;
  for (size_t i = 0; i < kAllBuildProfileCount; ++i)
    for (uint32_t d = 0; d < kAllBuildProfiles[i].deviceCount; ++d)
      for (const std::string& name : ours)
        if (kAllBuildProfiles[i].kind == kZelkKind_family &&
            name == kAllBuildProfiles[i].devices[d].modelClass)
          ++naming;
  EXPECT_EQ(15u, naming);
  for (const DeviceEntryRow& row : rows) {
    SCOPED_TRACE(row.build);
    const ZelkBuildProfile* profile = FindBuildProfile(row.build);
    ASSERT_NE(nullptr, profile);
    // Must hold before devices[0] is read, and makes the first entry the only one that has to be
    // checked.
    ASSERT_EQ(1u, profile->deviceCount);
    EXPECT_STREQ(row.className, profile->devices[0].modelClass);
    // Stays in effect to the end of the loop body, so the factory lookup, the construction and the
    // fixed answers all run under the build of this row.
    ScopedBuildProfile scoped(profile);
    ModelFactory create = FindModelFactory(profile->devices[0].modelClass);
    ASSERT_NE(nullptr, create);
    std::unique_ptr<CScanner> model(create());
    EXPECT_TRUE(typeid(*model) == row.type);
    // Looks up the fixed answers by class name and checks them again under the device's real
    // build. This shows that they do not depend on the configured build used in
    // FixedAnswersOfEveryClass. The names are compared as strings, since equal literals need not
    // share an address.
    for (const ValueRow& values : kValues)
      if (std::string(values.name) == row.className) ExpectValues(model.get(), values);
  }
}

}  // namespace
