// Walks the build table: every deliverable's kind, bitness, device rows and build-time choices.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TestProfile.h"

namespace {

// Matches the tag together with the hyphen that opens the version, so "VevolUB_x64-0.9.2015.710"
// counts as 64-bit and a name without the tag as 32-bit.
bool EndsWithX64(const std::string& name) { return name.find("_x64-") != std::string::npos; }

// Takes a plain function pointer, so the lambdas passed in must capture nothing. The set sorts the
// names, which lets callers compare them without regard to the order of the table.
std::set<std::string> NamesWhere(bool (*pred)(const ZelkBuildProfile&)) {
  std::set<std::string> names;
  for (size_t i = 0; i < kAllBuildProfileCount; ++i)
    if (pred(kAllBuildProfiles[i])) names.insert(kAllBuildProfiles[i].name);
  return names;
}

TEST(BuildTable, DeliverablesAndKinds) {
  ASSERT_EQ(31u, kAllBuildProfileCount);
  // Indexed directly by the kind, so the four kinds must have values from 0 to 3. A fifth kind
  // needs a larger array.
  int counts[4] = {0, 0, 0, 0};
  // Collects the USB product ids over the whole loop; insert reports false for an id that an
  // earlier build already used.
  std::set<uint16_t> productIds;
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    SCOPED_TRACE(p.name);
    counts[p.kind]++;
    if (p.kind != kZelkKind_pixtrel) {
      EXPECT_EQ(EndsWithX64(p.name) ? 64 : 32, p.bits);
      // The version is whatever follows the first hyphen: "MuxixC2+-0.9.2015.120" gives
      // "0.9.2015.120". A hyphen placed earlier in a build name would break this.
      EXPECT_EQ(std::string(p.name).substr(std::string(p.name).find('-') + 1), p.version);
      // The file list runs parallel to the profile table, so entry i of one belongs to entry i of
      // the other and both must be reordered together.
      EXPECT_EQ("lib" + std::string(p.name) + ".so", kAllDeliverableFiles[i]);
      // An assertion that ends the test, because the checks after it read the first device row.
      ASSERT_GE(p.deviceCount, 1u);
      EXPECT_EQ(kZelkBusUsb, p.devices[0].busKind);
      EXPECT_EQ(ZELK_USB_VENDOR_ID_VALUE, p.devices[0].vendorId);
      EXPECT_TRUE(productIds.insert(p.devices[0].productId).second) << "product ids differ between builds";
    } else {
      EXPECT_STREQ("libPixtrel.so.0.0.0", kAllDeliverableFiles[i]);
      EXPECT_EQ(32, p.bits);
    }
  }
  // The four counts add up to the 31 entries asserted above (27 + 2 + 1 + 1), so a new build
  // changes both the total and one of these.
  EXPECT_EQ(27, counts[kZelkKind_family]);
  EXPECT_EQ(2, counts[kZelkKind_job]);
  EXPECT_EQ(1, counts[kZelkKind_single]);
  EXPECT_EQ(1, counts[kZelkKind_pixtrel]);
}

TEST(BuildTable, ChoicesBelongToTheirBuildsOnly) {
  using S = std::set<std::string>;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((S{"Darul-0.9.2015.707", "Zutax-0.9.2015.327"}),
            NamesWhere([](const ZelkBuildProfile& p) { return p.bindsImageLibrary; }));
  EXPECT_EQ((S{"Tivax-0.9.2015.820"}), NamesWhere([](const ZelkBuildProfile& p) { return p.sense8023Is2040; }));
  EXPECT_EQ((S{"Darul-0.9.2015.707", "Tivax-0.9.2015.820", "VevolUB_x64-0.9.2015.710", "Doril_x64-0.9.2015.707"}),
            NamesWhere([](const ZelkBuildProfile& p) { return p.nelusListsFeature61; }));
  EXPECT_EQ((S{"MuxixC2+-0.9.2015.120", "MuxixN_x64-0.9.2015.326"}),
            NamesWhere([](const ZelkBuildProfile& p) { return p.fisasListsFeature16; }));
  EXPECT_EQ((S{"Dumos-0.9.2014.1014"}), NamesWhere([](const ZelkBuildProfile& p) { return p.olderBuild; }));
  EXPECT_EQ((S{"MuxixN_x64-0.9.2015.326"}), NamesWhere([](const ZelkBuildProfile& p) { return p.nvmKeepsTwoMore; }));
  EXPECT_EQ((S{"VevolUB_x64-0.9.2015.710"}),
            NamesWhere([](const ZelkBuildProfile& p) { return p.fosixPlus200At300; }));
  // The earlier page-read revisions: every build dated 0.9.2015.120 or older.
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    std::string v = p.version;
    // Compares for equality with two known versions instead of ordering them, so another early
    // version would have to be added here.
    bool old = v == "0.9.2015.120" || v == "0.9.2014.1014";
    // The flag must be set for early family builds and clear for everything else, including early
    // builds of another kind.
    EXPECT_EQ(old && p.kind == kZelkKind_family, p.earlyPageRead) << p.name;
  }
}

TEST(BuildTable, ConfigurationFiles) {
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    if (p.olderBuild) {
      EXPECT_STREQ("/etc/CorvaneDriver.conf", p.configPath);
      EXPECT_STREQ("/tmp/", p.defaultSavePath);
    } else {
      EXPECT_STREQ("/tmp/DrvLog/Debug.conf", p.configPath) << p.name;
      EXPECT_STREQ("/tmp/DrvLog/", p.defaultSavePath);
    }
  }
}

TEST(BuildTable, DeviceRows) {
  const struct {
    const char* build;
    const char* model;
  } rows[] = {
      {"Darul-0.9.2015.707", "CDarul"},       {"Zutax-0.9.2015.327", "CNelus"},
      {"Tivax-0.9.2015.820", "CRutal"},       {"Ninex-0.9.2015.423", "CZevaxE"},
      {"ZevaxE_x64-0.9.2015.120", "CZevaxE"}, {"Vuvor-0.9.2015.423", "CBetixD2"},
      {"Dumos-0.9.2014.1014", "CFosixPLUS"},  {"Rinix-0.9.2015.120", "CRinix"},
      {"Vevol+_x64-0.9.2015.120", "CVevolPLUS"}, {"Pixan_x64-0.9.2015.120", "CRalunD2"},
      {"Bulus-0.9.2015.707", "CBulus"},       {"Metos_x64-0.9.2015.707", "CBulus"},
  };
  // Looks up each build by its full name and checks the first device row; later rows are not
  // looked at here.
  for (const auto& r : rows) {
    const ZelkBuildProfile* p = FindBuildProfile(r.build);
    ASSERT_NE(nullptr, p) << r.build;
    EXPECT_STREQ(r.model, p->devices[0].modelClass) << r.build;
  }
  const ZelkBuildProfile* muxix = FindBuildProfile("MuxixN_x64-0.9.2015.326");
  // Asserted before the second row is read. This build has a network device of another model class
  // behind its first row.
  ASSERT_EQ(2u, muxix->deviceCount);
  EXPECT_EQ(kZelkBusTcpIp, muxix->devices[1].busKind);
  EXPECT_STREQ("CFisas", muxix->devices[1].modelClass);
}

}  // namespace
