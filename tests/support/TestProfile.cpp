// The build profile that driver code sees under test: the reference build, switchable per test.
#include "TestProfile.h"

#include <cstring>

const ZelkBuildProfile* gpBuildProfile = &kAllBuildProfiles[0];

const ZelkBuildProfile* FindBuildProfile(const char* name) {
  for (size_t i = 0; i < kAllBuildProfileCount; ++i)
    if (strcmp(kAllBuildProfiles[i].name, name) == 0) return &kAllBuildProfiles[i];
  return nullptr;
}
