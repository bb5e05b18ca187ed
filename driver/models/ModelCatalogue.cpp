// The model catalogue and the class-name lookup of the device table.
#include "ModelCatalogue.h"

#include <cstring>

#include "BuildProfile.h"
#include "ModelClasses.h"

// Maps a model class name to the factory that creates its object, as a constant table searched
// from top to bottom. FindModelFactory finds the row by name and then asks IsModelInBuild whether
// the running build carries it, so a class can stand in the table and still yield no factory. The
// build is looked up in BuildProfile() at each call, and nothing here changes after start-up. Two
// rows, CDarul and CVuxonnw, are left out of the older build, and CVumus exists there alone. A
// name must be unique, because the first match settles the lookup.
const ModelCatalogueEntry kModelCatalogue[] = {
    {"CDarul", "CScanner", &CDarul::Create, kModelNotInOlderBuild},
    {"CNelus", "CScanner", &CNelus::Create, kModelInEveryBuild},
    {"CRalun", "CScanner", &CRalun::Create, kModelInEveryBuild},
    {"CRalunC2_35", "CScanner", &CRalunC2_35::Create, kModelInEveryBuild},
    {"CRalunC2MPlus", "CScanner", &CRalunC2MPlus::Create, kModelInEveryBuild},
    {"CRalunNoBatch", "CScanner", &CRalunNoBatch::Create, kModelInEveryBuild},
    {"CRalunPlus", "CScanner", &CRalunPlus::Create, kModelInEveryBuild},
    {"CRalunSC", "CScanner", &CRalunSC::Create, kModelInEveryBuild},
    {"CBetix", "CScanner", &CBetix::Create, kModelInEveryBuild},
    {"CBetixPlus", "CScanner", &CBetixPlus::Create, kModelInEveryBuild},
    {"CBetixSC", "CScanner", &CBetixSC::Create, kModelInEveryBuild},
    {"Botuxi", "CScanner", &Botuxi::Create, kModelInEveryBuild},
    {"Kulos", "CScanner", &Kulos::Create, kModelInEveryBuild},
    {"CVumox", "CScanner", &CVumox::Create, kModelInEveryBuild},
    {"CRaxel", "CScanner", &CRaxel::Create, kModelInEveryBuild},
    {"CVomal", "CScanner", &CVomal::Create, kModelInEveryBuild},
    {"CNetworkMFP", "CScanner", &CNetworkMFP::Create, kModelInEveryBuild},
    {"CBivux", "CScanner", &CBivux::Create, kModelInEveryBuild},
    {"CVexur", "CScanner", &CVexur::Create, kModelInEveryBuild},
    {"CRutal", "CScanner", &CRutal::Create, kModelInEveryBuild},
    {"CRutalC2", "CRutal", &CRutalC2::Create, kModelInEveryBuild},
    {"Biros", "CRutal", &Biros::Create, kModelInEveryBuild},
    {"CVimin", "CScanner", &CVimin::Create, kModelInEveryBuild},
    {"CDemilH", "CRutal", &CDemilH::Create, kModelInEveryBuild},
    {"CRalunG", "CRutal", &CRalunG::Create, kModelInEveryBuild},
    {"CRosar", "CRutal", &CRosar::Create, kModelInEveryBuild},
    {"CVusinU", "CRutal", &CVusinU::Create, kModelInEveryBuild},
    {"CRutalC2L", "CScanner", &CRutalC2L::Create, kModelInEveryBuild},
    {"CLosus", "CRutalC2L", &CLosus::Create, kModelInEveryBuild},
    {"CBetixD2", "CScanner", &CBetixD2::Create, kModelInEveryBuild},
    {"CBetixD2MPlus", "CScanner", &CBetixD2MPlus::Create, kModelInEveryBuild},
    {"CVenun", "CBetixD2", &CVenun::Create, kModelInEveryBuild},
    {"CVenun_600WITH300", "CBetixD2", &CVenun_600WITH300::Create, kModelInEveryBuild},
    {"CSivux", "CVenun", &CSivux::Create, kModelInEveryBuild},
    {"CRalunD2", "CBetixD2", &CRalunD2::Create, kModelInEveryBuild},
    {"CRalunD2MPlus", "CBetixD2", &CRalunD2MPlus::Create, kModelInEveryBuild},
    {"CBulir", "CBetixD2", &CBulir::Create, kModelInEveryBuild},
    {"CLiros", "CBetixD2", &CLiros::Create, kModelInEveryBuild},
    {"CKoluxE", "CBetixD2", &CKoluxE::Create, kModelInEveryBuild},
    {"CZevaxE", "CBetixD2", &CZevaxE::Create, kModelInEveryBuild},
    {"CGemesE", "CScanner", &CGemesE::Create, kModelInEveryBuild},
    {"CBonox", "CBetixD2", &CBonox::Create, kModelInEveryBuild},
    {"CGisen", "CBetixD2", &CGisen::Create, kModelInEveryBuild},
    {"CDunus", "CBetixD2", &CDunus::Create, kModelInEveryBuild},
    {"CVerun", "CDunus", &CVerun::Create, kModelInEveryBuild},
    {"CZilir", "CVerun", &CZilir::Create, kModelInEveryBuild},
    {"CRinix", "CBetixD2", &CRinix::Create, kModelInEveryBuild},
    {"CRexan", "CRinix", &CRexan::Create, kModelInEveryBuild},
    {"CFesarKetun", "CScanner", &CFesarKetun::Create, kModelInEveryBuild},
    {"CNomelS2", "CFesarKetun", &CNomelS2::Create, kModelInEveryBuild},
    {"CVevolPLUS", "CScanner", &CVevolPLUS::Create, kModelInEveryBuild},
    {"CFosixPLUS", "CVevolPLUS", &CFosixPLUS::Create, kModelInEveryBuild},
    {"CDinus", "CVevolPLUS", &CDinus::Create, kModelInEveryBuild},
    {"CSulux", "CFosixPLUS", &CSulux::Create, kModelInEveryBuild},
    {"CMotan", "CScanner", &CMotan::Create, kModelInEveryBuild},
    {"CPurar", "CScanner", &CPurar::Create, kModelInEveryBuild},
    {"CNusul", "CPurar", &CNusul::Create, kModelInEveryBuild},
    {"CKutin", "CPurar", &CKutin::Create, kModelInEveryBuild},
    {"CFisas", "CScanner", &CFisas::Create, kModelInEveryBuild},
    {"CVuxonnw", "CFisas", &CVuxonnw::Create, kModelNotInOlderBuild},
    {"CSenax", "CFisas", &CSenax::Create, kModelInEveryBuild},
    {"CVumus", "CFisas", &CVumus::Create, kModelOnlyInOlderBuild},
};

// The header declares the array without a bound, so its length can be computed just here, where
// the initializer is visible. Rows added above are counted without further edits.
const size_t kModelCatalogueSize = sizeof kModelCatalogue / sizeof kModelCatalogue[0];

// Compares the row's presence mark with the running build. CVumus, marked kModelOnlyInOlderBuild,
// gives true exactly when olderBuild is set; CDarul gives the opposite answer.
bool IsModelInBuild(const ModelCatalogueEntry& entry) {
  bool older = BuildProfile().olderBuild;
  switch (entry.presence) {
    case kModelNotInOlderBuild:
      return !older;
    case kModelOnlyInOlderBuild:
      return older;
    // kModelInEveryBuild lands here, and so would a presence value added to the enum without a
    // case of its own: such a class would count as present in both builds.
    default:
      return true;
  }
}

// Takes the name as written in the device table: the comparison is exact and case-sensitive. A
// null result has three causes, namely a null name, an unknown name, or a class that this build
// does not carry, and the caller cannot tell them apart.
ModelFactory FindModelFactory(const char* className) {
  if (className == nullptr) return nullptr;
  for (size_t i = 0; i < kModelCatalogueSize; ++i) {
    const ModelCatalogueEntry& entry = kModelCatalogue[i];
    // A matching name ends the search even when the build lacks the class. Outside the older build
    // "CVumus" matches its row, IsModelInBuild says no, and null is returned without looking at
    // later rows.
    if (strcmp(entry.className, className) == 0) return IsModelInBuild(entry) ? entry.create : nullptr;
  }
  return nullptr;
}
