// Helpers for the image library's tests: debug settings for one test, a recording allocator, and the
// engines' busy markers across the library's lifecycle.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Interface.h"
#include "Public.h"
#include "TempDir.h"

// Sets the debug word and folder for the guard's lifetime.
class ScopedDebug {
 public:
  ScopedDebug(uint32_t level, const std::string& folder) : level_(nDebugLevel) {
    memcpy(folder_, strDebugFolder, sizeof folder_);
    nDebugLevel = level;
    snprintf(strDebugFolder, sizeof strDebugFolder, "%s", folder.c_str());
  }
  ~ScopedDebug() {
    nDebugLevel = level_;
    memcpy(strDebugFolder, folder_, sizeof folder_);
  }
  ScopedDebug(const ScopedDebug&) = delete;
  ScopedDebug& operator=(const ScopedDebug&) = delete;

 private:
  uint32_t level_;
  char folder_[kPXDebugFolderSize];
};

// Host allocation hooks that count their calls; installed for the guard's lifetime. The guard
// also counts (and can fail) the library's SysAllocMemory calls through its test seam, with
// counters of their own.
class ScopedAllocHooks {
 public:
  struct Counts {
    int allocs = 0, frees = 0, reallocs = 0;
    std::vector<size_t> allocSizes;
    bool failAllocs = false;
    int failFrom = 0;  // above 0: the allocation of that number (counted from 1) and later ones fail
    int failOnly = 0;  // above 0: only the allocation of that number fails
    bool failReallocs = false;
    int failReallocAt = 0;  // above 0: only the growth of that number fails
    // SysAllocMemory calls (new blocks and growths alike) and SysFreeMemory releases.
    int sysAllocs = 0, sysFrees = 0;
    std::vector<uint32_t> sysAllocSizes;
    int sysFailFrom = 0;  // above 0: the SysAllocMemory call of that number and later ones fail
    int sysFailOnly = 0;  // above 0: only the SysAllocMemory call of that number fails
  };
  explicit ScopedAllocHooks(bool install = true) {
    counts() = Counts();
    if (install) SetAllocFunctions(&Alloc, &Free, &Realloc, &Usable);
    SetSysAllocSeam(&SysGate, &SysWatch);
  }
  ~ScopedAllocHooks() {
    SetSysAllocSeam(nullptr, nullptr);
    SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  }
  ScopedAllocHooks(const ScopedAllocHooks&) = delete;
  ScopedAllocHooks& operator=(const ScopedAllocHooks&) = delete;

  static Counts& counts() {
    static Counts c;
    return c;
  }
  static void* Alloc(size_t size) {
    ++counts().allocs;
    counts().allocSizes.push_back(size);
    const Counts& c = counts();
    const bool fail = c.failAllocs || (c.failFrom > 0 && c.allocs >= c.failFrom) || c.allocs == c.failOnly;
    return fail ? nullptr : malloc(size);
  }
  static void Free(void* p) {
    ++counts().frees;
    free(p);
  }
  static void* Realloc(void* p, size_t size) {
    ++counts().reallocs;
    return counts().failReallocs || counts().reallocs == counts().failReallocAt ? nullptr : realloc(p, size);
  }
  static size_t Usable(void* p) { return malloc_usable_size(p); }
  static int32_t SysGate(void*, uint32_t size) {
    Counts& c = counts();
    ++c.sysAllocs;
    c.sysAllocSizes.push_back(size);
    return !((c.sysFailFrom > 0 && c.sysAllocs >= c.sysFailFrom) || c.sysAllocs == c.sysFailOnly);
  }
  static void SysWatch(void*) { ++counts().sysFrees; }
};

// Every line of a file.
inline std::vector<std::string> FileLines(const std::string& path) {
  return SplitLines(ReadFileText(path), "\n");
}

// How often text occurs in a file.
inline int CountInFile(const std::string& path, const std::string& text) {
  std::string all = ReadFileText(path);
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// Expects, in a fresh child, an engine's busy marker (set by `set`, read by `get`) to be cleared by
// the first InitializeLib and the last TerminateLib, and by nothing between them.
inline void ExpectMarkerClearedByLifecycle(void (*set)(), int32_t (*get)()) {
  EXPECT_IN_CHILD([set, get] {
    set();
    EXPECT_EQ(0, InitializeLib(nullptr));
    EXPECT_EQ(0, get()) << "the first InitializeLib";
    set();
    EXPECT_EQ(0, InitializeLib(nullptr));
    EXPECT_EQ(1, get()) << "a second InitializeLib resets nothing";
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(1, get());
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(0, get()) << "the last TerminateLib";
  });
}
