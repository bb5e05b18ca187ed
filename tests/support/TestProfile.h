// Access to every row of the build table, and a guard that runs driver code under one of them.
#pragma once

#include <cstddef>

#include "BuildProfile.h"

extern const ZelkBuildProfile kAllBuildProfiles[];
extern const std::size_t kAllBuildProfileCount;
extern const char* const kAllDeliverableFiles[];

const ZelkBuildProfile* FindBuildProfile(const char* name);

// Makes `profile` the running build for the guard's lifetime.
class ScopedBuildProfile {
 public:
  explicit ScopedBuildProfile(const ZelkBuildProfile* profile) : saved_(gpBuildProfile) {
    gpBuildProfile = profile;
  }
  ~ScopedBuildProfile() { gpBuildProfile = saved_; }
  ScopedBuildProfile(const ScopedBuildProfile&) = delete;
  ScopedBuildProfile& operator=(const ScopedBuildProfile&) = delete;

 private:
  const ZelkBuildProfile* saved_;
};
