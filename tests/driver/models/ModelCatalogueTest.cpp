// The model catalogue: every class's feature set per build, its factory, its place in the tree,
// and the feature-set rules of the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ModelCatalogue.h"
#include "ModelClasses.h"
#include "TestModel.h"
#include "TestProfile.h"

namespace {

// The catalogue as the reference build lists it: class, base, features. CVumus exists in the older
// build only.
#define ZELK_CATALOGUE(X)                                                                      \
  X(CDarul, CScanner, 9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 66)                           \
  X(CNelus, CScanner, 9, 10, 11, 13, 16, 17, 20, 26, 29, 30, 31, 61, 66)                       \
  X(CRalun, CScanner, 8, 9, 10, 13, 19)                                                        \
  X(CRalunC2_35, CScanner, 1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33)            \
  X(CRalunC2MPlus, CScanner, 1, 2, 3, 4, 6, 9, 10, 11, 13, 16, 17, 18, 20, 24, 33, 40, 47, 48) \
  X(CRalunNoBatch, CScanner, 7, 8, 9, 10, 13)                                                  \
  X(CRalunPlus, CScanner, 1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33)                \
  X(CRalunSC, CScanner, 1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33)                  \
  X(CBetix, CScanner, 7, 8, 9, 10, 13)                                                         \
  X(CBetixPlus, CScanner, 7, 9, 10, 11, 13, 14, 16, 17, 18)                                    \
  X(CBetixSC, CScanner, 7, 9, 10, 11, 13, 14, 16, 17, 18)                                      \
  X(Botuxi, CScanner, 1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 36, 39)         \
  X(Kulos, CScanner, 8, 9, 10, 11, 13, 14, 16, 17, 18, 36, 39)                                 \
  X(CVumox, CScanner, 8, 10, 13, 40, 42, 43, 44, 45, 46, 54)                                   \
  X(CRaxel, CScanner, 8, 9, 10, 13, 40, 42, 43, 44, 45, 46, 54, 59, 60)                        \
  X(CVomal, CScanner, 8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 59, 60)                           \
  X(CNetworkMFP, CScanner, 8, 10, 13, 40, 42, 43, 44, 45, 46, 54, 55)                          \
  X(CBivux, CScanner, 9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 52)                           \
  X(CVexur, CScanner, 9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50, 51, 53)                       \
  X(CRutal, CScanner, 9, 10, 11, 13, 15, 16, 17, 20, 23, 25, 27, 29, 30, 31)                   \
  X(CRutalC2, CRutal, 9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31)                           \
  X(Biros, CRutal, 9, 10, 11, 13, 15, 16, 17, 20, 23, 25, 27, 29, 30, 31)                      \
  X(CVimin, CScanner, 9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31)                           \
  X(CDemilH, CRutal, 9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31)                            \
  X(CRalunG, CRutal, 9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31)                            \
  X(CRosar, CRutal, 9, 10, 11, 13, 15, 16, 17, 20, 26, 29, 30, 31)                             \
  X(CVusinU, CRutal, 9, 10, 11, 13, 16, 17, 20, 26, 29, 30)                                    \
  X(CRutalC2L, CScanner, 9, 10, 11, 13, 16, 17, 20, 26, 30, 31)                                \
  X(CLosus, CRutalC2L, 9, 10, 11, 13, 16, 17, 20, 26, 30, 31)                                  \
  X(CBetixD2, CScanner, 9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53)                         \
  X(CBetixD2MPlus, CScanner, 9, 10, 11, 13, 16, 17, 20, 37, 38, 47, 50, 51, 53)                \
  X(CVenun, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 40, 50, 51, 53)                       \
  X(CVenun_600WITH300, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53)                \
  X(CSivux, CVenun, 9, 10, 11, 13, 16, 17, 20, 37, 38, 39, 40, 50, 51, 53, 61)                 \
  X(CRalunD2, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 50)                                 \
  X(CRalunD2MPlus, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 47, 48, 50)                    \
  X(CBulir, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 50)                               \
  X(CLiros, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 36, 37, 38)                                   \
  X(CKoluxE, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50)                              \
  X(CZevaxE, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 37, 38, 49, 50, 51, 53)                      \
  X(CGemesE, CScanner, 10, 11, 13, 17)                                                         \
  X(CBonox, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 36, 37, 38, 39, 50, 51, 53, 61)               \
  X(CGisen, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 31, 37, 38, 44, 50, 51, 53, 61)               \
  X(CDunus, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61)                       \
  X(CVerun, CDunus, 9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50, 61)                         \
  X(CZilir, CVerun, 9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 39, 49, 50, 61)                     \
  X(CRinix, CBetixD2, 9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50)                           \
  X(CRexan, CRinix, 9, 10, 11, 13, 16, 17, 20, 30, 37, 38, 49, 50)                             \
  X(CFesarKetun, CScanner, 9, 10, 11, 13, 17, 20, 30, 37, 38, 40, 56, 57, 63, 64)              \
  X(CNomelS2, CFesarKetun, 9, 10, 11, 13, 17, 20, 30, 37, 38, 40, 56, 57, 61, 63, 65)          \
  X(CVevolPLUS, CScanner, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                           \
  X(CFosixPLUS, CVevolPLUS, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                         \
  X(CDinus, CVevolPLUS, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                             \
  X(CSulux, CFosixPLUS, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                             \
  X(CMotan, CScanner, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40, 61)                           \
  X(CPurar, CScanner, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                               \
  X(CNusul, CPurar, 9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61)                         \
  X(CKutin, CPurar, 9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61)                         \
  X(CFisas, CScanner, 9, 10, 11, 13, 17, 20, 30, 31, 37, 38, 40)                               \
  X(CVuxonnw, CFisas, 9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40)                           \
  X(CSenax, CFisas, 9, 10, 11, 13, 17, 20, 30, 31, 36, 37, 38, 40, 61)                         \
  X(CVumus, CFisas, 9, 10, 11, 13, 16, 17, 20, 30, 31, 37, 38, 40)

// One catalogue row turned into run-time data, so that tests can loop over classes the macro names
// only at compile time. The features are the row's full list, before ExpectedFeatures applies the
// differences of a build.
struct OracleRow {
  std::string name;
  std::string base;
  std::set<uint32_t> features;
  // A function pointer stands in for the class itself. IsExactly is instantiated once for each
  // row, so the row keeps its C++ type after the macro has turned the class name into a string.
  bool (*isExactly)(CScanner*);
};

// Compares the dynamic type of the object, so a subclass does not pass for its base: a CVenun is
// not exactly a CBetixD2, although dynamic_cast would accept it. The pointer must not be null,
// since typeid of a dereferenced null pointer throws std::bad_typeid.
template <typename C>
bool IsExactly(CScanner* p) {
  return typeid(*p) == typeid(C);
}

// Turns X(CRalun, CScanner, 8, 9, 10, 13, 19) into {"CRalun", "CScanner", {8, 9, 10, 13, 19},
// pointer}. The trailing comma lets the expansions stand side by side in one initialiser list.
#define ZELK_AS_ROW(C, B, ...) {#C, #B, {__VA_ARGS__}, &IsExactly<C>},
// The row order counts: the catalogue test compares kOracle[i] with kModelCatalogue[i] by
// position, so a new class has to be entered at the same place in both.
const std::vector<OracleRow> kOracle = {ZELK_CATALOGUE(ZELK_AS_ROW)};

// The differences between builds, by build name.
std::set<uint32_t> ExpectedFeatures(const OracleRow& row, const std::string& build) {
  // Works on a copy, because the row is reused for the other builds and the edits below hold for
  // this build alone.
  std::set<uint32_t> features = row.features;
  // The CNelus row lists both 61 and 16. The Dumos build is not among the four names kept for 61,
  // so it loses 61 first and then 16 as well, which leaves 11 of the 13 listed features.
  if (row.name == "CNelus") {
    static const std::set<std::string> with61 = {"Darul-0.9.2015.707", "Tivax-0.9.2015.820",
                                                 "VevolUB_x64-0.9.2015.710", "Doril_x64-0.9.2015.707"};
    if (!with61.count(build)) features.erase(61);
    if (build == "Dumos-0.9.2014.1014") features.erase(16);
  }
  // The reverse case: the CFisas row lacks 16 and two builds add it. The check is on the row's own
  // name, so subclasses such as CSenax keep exactly what their rows list.
  if (row.name == "CFisas" && (build == "MuxixC2+-0.9.2015.120" || build == "MuxixN_x64-0.9.2015.326"))
    features.insert(16);
  return features;
}

// Three names depend on the build: CVumus exists in the Dumos build alone, CDarul and CVuxonnw in
// the builds other than Dumos. Of the 62 rows, 60 are therefore expected in Dumos and 61 in any
// other build.
bool ExpectedInBuild(const std::string& name, const std::string& build) {
  bool older = build == "Dumos-0.9.2014.1014";
  if (name == "CVumus") return older;
  if (name == "CDarul" || name == "CVuxonnw") return !older;
  return true;
}

// Returns pointers to the elements of kAllBuildProfiles, in table order, so the caller owns
// nothing and must not delete them.
std::vector<const ZelkBuildProfile*> FamilyBuilds() {
  std::vector<const ZelkBuildProfile*> builds;
  for (size_t i = 0; i < kAllBuildProfileCount; ++i)
    if (kAllBuildProfiles[i].kind == kZelkKind_family) builds.push_back(&kAllBuildProfiles[i]);
  return builds;
}

TEST(ModelCatalogueTest, EveryClassHasItsOwnFeatureSetInEveryBuild) {
  // Guards the loop below, which would pass without checking anything if the filter found no
  // builds. A new family build means raising this number.
  ASSERT_EQ(27u, FamilyBuilds().size());
  for (const ZelkBuildProfile* build : FamilyBuilds()) {
    // Has to stand before the lookup, because both the factory that is found and the feature list
    // of a new object depend on the build in effect.
    ScopedBuildProfile scoped(build);
    for (const OracleRow& row : kOracle) {
      SCOPED_TRACE(std::string(build->name) + " " + row.name);
      ModelFactory create = FindModelFactory(row.name.c_str());
      // One comparison covers both directions: a class must be found where it is expected and be
      // missing elsewhere. A mismatch ends the test, so a factory that is wrongly null is not
      // called.
      ASSERT_EQ(ExpectedInBuild(row.name, build->name), create != nullptr);
      if (create == nullptr) continue;
      std::unique_ptr<CScanner> model(create());
      EXPECT_TRUE(row.isExactly(model.get()));
      std::set<uint32_t> expected = ExpectedFeatures(row, build->name);
      // Asks for each number from 0 to 71 and not just the listed ones, so a surplus feature fails
      // in the same way as a missing one.
      for (uint32_t n = 0; n < 72; ++n)
        EXPECT_EQ(expected.count(n) == 1, model->GetFeature(n)) << "feature " << n;
    }
  }
}

TEST(ModelCatalogueTest, CatalogueListsExactlyTheOracleClassesWithTheirBases) {
  // Comes first because the loop runs to the catalogue's size and uses the same index on kOracle.
  ASSERT_EQ(kOracle.size(), kModelCatalogueSize);
  for (size_t i = 0; i < kModelCatalogueSize; ++i) {
    const OracleRow& row = kOracle[i];
    EXPECT_EQ(row.name, kModelCatalogue[i].className);
    EXPECT_EQ(row.base, kModelCatalogue[i].baseClassName);
  }
}

// The class tree itself: every pair of classes derives as the oracle's base chains say.
template <typename... T>
struct TypeList {};

// Gives one row of the matrix: for a fixed C, one flag for each type in the list, true when that
// type is a base of C. The list is an empty tag that only lets the compiler deduce the pack. A
// class counts as its own base here, as std::is_base_of defines it.
template <typename C, typename... T>
std::vector<bool> DerivesFrom(TypeList<T...>) {
  return {std::is_base_of<T, C>::value...};
}

// Expands DerivesFrom once for each type, so element [i][j] says whether class i is, or derives
// from, class j.
template <typename... T>
std::vector<std::vector<bool>> DerivationMatrix(TypeList<T...> all) {
  return {DerivesFrom<T>(all)...};
}

// The comma leads here because the expansion follows CScanner, which is not a catalogue row and is
// written by hand as the first entry. The type list and the name list are built alike, so one
// index means the same class in both.
#define ZELK_AS_TYPE(C, B, ...) , C
#define ZELK_AS_NAME(C, B, ...) , #C

TEST(ModelCatalogueTest, ClassTreeFollowsTheBaseColumn) {
  std::vector<std::vector<bool>> derives =
      DerivationMatrix(TypeList<CScanner ZELK_CATALOGUE(ZELK_AS_TYPE)>());
  const std::vector<std::string> names = {"CScanner" ZELK_CATALOGUE(ZELK_AS_NAME)};
  std::map<std::string, std::string> base;
  for (const OracleRow& row : kOracle) base[row.name] = row.base;
  for (size_t i = 0; i < names.size(); ++i) {
    // Starts with the class itself, to match std::is_base_of on the diagonal of the matrix.
    std::set<std::string> ancestors = {names[i]};
    // Walks up the base column: CSivux adds CVenun, CBetixD2 and CScanner. Each base must be
    // CScanner or have a row of its own. For any other name the map returns an empty string and
    // the walk would not end.
    for (std::string n = names[i]; n != "CScanner";) ancestors.insert(n = base[n]);
    // Unrelated pairs are checked too, so a base class that the column does not mention fails the
    // test.
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(ancestors.count(names[j]) == 1, derives[i][j]) << names[i] << " from " << names[j];
  }
}

TEST(ModelCatalogueTest, DeviceRowsOfEveryBuildResolveToTheirClass) {
  for (const ZelkBuildProfile* build : FamilyBuilds()) {
    ScopedBuildProfile scoped(build);
    for (uint32_t i = 0; i < build->deviceCount; ++i) {
      const char* name = build->devices[i].modelClass;
      SCOPED_TRACE(std::string(build->name) + " " + name);
      ModelFactory create = FindModelFactory(name);
      // A device row that names a class absent from its own build stops here, before the null
      // factory is called.
      ASSERT_NE(nullptr, create);
      std::unique_ptr<CScanner> model(create());
      auto row =
          std::find_if(kOracle.begin(), kOracle.end(), [&](const OracleRow& r) { return r.name == name; });
      // Must precede the dereference below: a name outside the oracle would leave row at the end
      // iterator.
      ASSERT_NE(kOracle.end(), row);
      EXPECT_TRUE(row->isExactly(model.get()));
    }
  }
}

// The lookup takes whole names and respects case, so neither "cdarul" nor the longer "CDarulX"
// finds CDarul. The base CScanner has no factory, and null and empty names are answered with null.
TEST(ModelCatalogueTest, UnknownNamesHaveNoFactory) {
  EXPECT_EQ(nullptr, FindModelFactory(nullptr));
  EXPECT_EQ(nullptr, FindModelFactory(""));
  EXPECT_EQ(nullptr, FindModelFactory("CScanner"));
  EXPECT_EQ(nullptr, FindModelFactory("cdarul"));
  EXPECT_EQ(nullptr, FindModelFactory("CDarulX"));
}

TEST(ModelCatalogueTest, EdgeCasesOfTheFeatureLists) {
  // Both derive from CBetixD2, whose list lacks 61: each object has its own class's list.
  EXPECT_TRUE(std::unique_ptr<CScanner>(CVerun::Create())->GetFeature(61));
  // The temporary unique_ptr lives until the end of the full expression, so the model still exists
  // while GetFeature runs and is deleted straight after.
  EXPECT_FALSE(std::unique_ptr<CScanner>(CRinix::Create())->GetFeature(61));
  std::unique_ptr<CScanner> gemes(CGemesE::Create());
  for (uint32_t n = 0; n < 72; ++n)
    EXPECT_EQ(n == 10 || n == 11 || n == 13 || n == 17, gemes->GetFeature(n)) << n;
  {
    // Each build gets its own block, which ends the scoped profile before the next one is made.
    ScopedBuildProfile darul(FindBuildProfile("Darul-0.9.2015.707"));
    EXPECT_TRUE(std::unique_ptr<CScanner>(CNelus::Create())->GetFeature(61));
  }
  {
    // This build is not one of the four that keep 61, yet it still has 16: the two differences are
    // independent.
    ScopedBuildProfile zutax(FindBuildProfile("Zutax-0.9.2015.327"));
    EXPECT_FALSE(std::unique_ptr<CScanner>(CNelus::Create())->GetFeature(61));
    EXPECT_TRUE(std::unique_ptr<CScanner>(CNelus::Create())->GetFeature(16));
  }
  {
    ScopedBuildProfile dumos(FindBuildProfile("Dumos-0.9.2014.1014"));
    EXPECT_FALSE(std::unique_ptr<CScanner>(CNelus::Create())->GetFeature(16));
  }
  {
    ScopedBuildProfile muxix(FindBuildProfile("MuxixC2+-0.9.2015.120"));
    EXPECT_TRUE(std::unique_ptr<CScanner>(CFisas::Create())->GetFeature(16));
    // The subclasses keep their own lists.
    EXPECT_FALSE(std::unique_ptr<CScanner>(CSenax::Create())->GetFeature(16));
  }
}

// The given list replaces the class's own. CBetixD2 normally has 9 and lacks 3 and 71, and all
// three answers are turned round here.
TEST(ModelCatalogueTest, ListConstructorTakesTheGivenList) {
  // The 0 ends the list and is not a feature number; a list without it would have no end mark.
  const Device_Features list[] = {3, 71, 0};
  CBetixD2 model(list);
  EXPECT_TRUE(model.GetFeature(3));
  EXPECT_TRUE(model.GetFeature(71));
  EXPECT_FALSE(model.GetFeature(9));
}

// Compares a model without any list, one with an empty list and two with set bits, first through
// GetFeature and then in the raw bytes.
TEST(FeatureSetTest, BitsAndBounds) {
  CScanner none;
  TestModel empty;
  TestModel jpeg({66});
  TestModel top({71, 1});
  for (uint32_t n = 0; n < 72; ++n) {
    EXPECT_FALSE(none.GetFeature(n));
    EXPECT_FALSE(empty.GetFeature(n));
    EXPECT_EQ(n == 66, jpeg.GetFeature(n));
  }
  // An empty list still gives a set, nine zero bytes for 72 features. Only a null list leaves the
  // pointer null, as the InitObject test shows.
  ASSERT_NE(nullptr, empty.pFeatures);
  EXPECT_EQ(std::vector<uint8_t>(9, 0), std::vector<uint8_t>(empty.pFeatures, empty.pFeatures + 9));
  ASSERT_NE(nullptr, jpeg.pFeatures);
  // Feature n is bit n % 8 of byte n / 8, counted from the lowest bit: 66 is bit 2 of byte 8
  // (0x04), 71 is bit 7 of byte 8 (0x80) and 1 is bit 1 of byte 0 (0x02).
  EXPECT_EQ(0x04, jpeg.pFeatures[8]);
  EXPECT_EQ(0x80, top.pFeatures[8]);
  EXPECT_EQ(0x02, top.pFeatures[0]);
  // Numbers beyond the 72-bit set answer false instead of reading past it.
  for (uint32_t n : {72u, 73u, 200u, 0xFFFFFFFFu}) {
    // The first number outside, 72, would fall in byte 9, one past the nine bytes of the set.
    EXPECT_FALSE(top.GetFeature(n));
    EXPECT_FALSE(none.GetFeature(n));
  }
}

TEST(FeatureSetTest, InitObjectRebuildsOrDropsTheSet) {
  TestModel model({5});
  // Both members are moved off their defaults, so the checks after InitObject prove that it writes
  // 1 and 65536 again and does not just leave them alone.
  model.bQualityMode = 0;
  model.dwTransferSize = 7;
  const Device_Features other[] = {6, 0};
  // The new list takes the place of the old one: 5 is gone afterwards and 6 is there, so nothing
  // is merged.
  model.InitObject(other);
  EXPECT_FALSE(model.GetFeature(5));
  EXPECT_TRUE(model.GetFeature(6));
  EXPECT_EQ(1, model.bQualityMode);
  EXPECT_EQ(65536u, model.dwTransferSize);
  // A null list is a valid argument. It drops the set, and GetFeature then has to answer false
  // without a set to read.
  model.InitObject(nullptr);
  EXPECT_EQ(nullptr, model.pFeatures);
  EXPECT_FALSE(model.GetFeature(6));
}

}  // namespace
