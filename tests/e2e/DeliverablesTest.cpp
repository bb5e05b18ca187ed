// Loads every built deliverable by its file name, as a host does, and reads the build profile
// that each carries: name, version, bitness and device rows; each exports the names of its kind's
// list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestProfile.h"

namespace {

std::string LibPath(const char* file) { return std::string(ZELK_LIB_DIR) + "/" + file; }

// The profile text embedded in the file: "ZELK-PROFILE name=...;... END".
std::string EmbeddedProfile(const std::string& path) {
  std::string bytes = ReadFileText(path);
  size_t at = bytes.find("ZELK-PROFILE ");
  if (at == std::string::npos) return "";
  size_t end = bytes.find(" END", at);
  return bytes.substr(at + 13, end - at - 13);
}

// The names of a checked-in export list.
std::vector<std::string> ExportList(const char* path) {
  std::vector<std::string> names;
  for (std::string line : SplitLines(ReadFileText(path), "\n")) {
    line = line.substr(0, line.find('#'));
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

std::vector<std::string> FamilyExports() { return ExportList(FAMILY_EXPORTS_LIST); }

// The symbol of an export list line: a C name as it is, a C++ name as the compiler mangles the
// three forms the lists use, "Name(Type*)", "Class::member" and "Class::member()".
std::string SymbolOf(const std::string& line) {
  const size_t paren = line.find('(');
  const size_t scope = line.find("::");
  if (scope != std::string::npos && line.size() > 2 && line.compare(line.size() - 2, 2, "()") == 0)
    return SymbolOf(line.substr(0, line.size() - 2)) + "v";
  if (paren != std::string::npos) {
    const std::string name = line.substr(0, paren);
    const std::string type = line.substr(paren + 1, line.find('*') - paren - 1);
    return "_Z" + std::to_string(name.size()) + name + "P" + std::to_string(type.size()) + type;
  }
  if (scope == std::string::npos) return line;
  const std::string outer = line.substr(0, scope), inner = line.substr(scope + 2);
  return "_ZN" + std::to_string(outer.size()) + outer + std::to_string(inner.size()) + inner + "E";
}

// The names a library defines in its dynamic symbol table, demangled.
std::set<std::string> DefinedSymbols(const std::string& path) {
  std::set<std::string> names;
  FILE* nm = popen(("nm -D --defined-only -C '" + path + "'").c_str(), "r");
  if (!nm) return names;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name) names.insert(name);
  }
  pclose(nm);
  return names;
}

TEST(Deliverables, EachLoadsAndReportsItsProfile) {
  EXPECT_GE(FamilyExports().size(), 26u);
  for (size_t i = 0; i < kAllBuildProfileCount; ++i) {
    const ZelkBuildProfile& p = kAllBuildProfiles[i];
    SCOPED_TRACE(p.name);
    std::string path = LibPath(kAllDeliverableFiles[i]);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    // Internal functions stay hidden.
    EXPECT_EQ(nullptr, dlsym(handle, "DbgPrintf"));
    EXPECT_EQ(nullptr, dlsym(handle, "gpBuildProfile"));
    if (p.kind == kZelkKind_single) {
      const std::vector<std::string> names = ExportList(SINGLE_EXPORTS_LIST);
      EXPECT_GE(names.size(), 60u);
      for (const std::string& name : names) EXPECT_NE(nullptr, dlsym(handle, SymbolOf(name).c_str())) << name;
      // The three C++ entry points have no C name.
      for (const char* cxxOnly : {"ReadPushButton", "InitialButton", "ResetScanner"})
        EXPECT_EQ(nullptr, dlsym(handle, cxxOnly)) << cxxOnly;
      for (const char* hidden :
           {"FindScanner", "DoIo", "gErrCode", "pZelkLibUsb", "LibUsbReadFile", "LogOutput"})
        EXPECT_EQ(nullptr, dlsym(handle, hidden)) << hidden;
    }
    if (p.kind == kZelkKind_job) {
      // Exactly the job API built so far, the two tables, the feature lists and the factories.
      const std::vector<std::string> names = ExportList(JOB_EXPORTS_LIST);
      for (const std::string& name : names) EXPECT_NE(nullptr, dlsym(handle, SymbolOf(name).c_str())) << name;
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), DefinedSymbols(path));
      for (const char* hidden :
           {"pManager", "InternalInitializeScanner", "GetLastStatusCode", "DeviceConfigurationArray",
            "IoObjects", "Internal_GetLightStatus", "DoClearBackground"})
        EXPECT_EQ(nullptr, dlsym(handle, hidden)) << hidden;
    }
    if (p.kind == kZelkKind_family) {
      for (const std::string& name : FamilyExports()) EXPECT_NE(nullptr, dlsym(handle, name.c_str())) << name;
      for (const char* hidden : {"FindScanner", "InternalInitializeScanner", "NvmWriteQualifier", "pManager",
                                 "pIo", "DeviceConfigurationArray", "IoObjects", "StartJob"})
        EXPECT_EQ(nullptr, dlsym(handle, hidden)) << hidden;
    }
    dlclose(handle);

    std::string profile = EmbeddedProfile(path);
    EXPECT_EQ(0u, profile.find("name=" + std::string(p.name) + ";version=" + p.version + ";")) << profile;
    EXPECT_NE(std::string::npos, profile.find(";bits=" + std::to_string(p.bits) + ";")) << profile;
    // Beside the row's bitness, the bitness of this very file.
    EXPECT_NE(std::string::npos, profile.find(";file-bits=" + std::to_string(sizeof(void*) * 8) + ";"))
        << profile;
    for (uint32_t d = 0; d < p.deviceCount; ++d) {
      char row[96];
      snprintf(row, sizeof row, "/%s/", p.devices[d].modelClass);
      EXPECT_NE(std::string::npos, profile.find(row)) << profile;
    }
    EXPECT_EQ(p.sense8023Is2040, profile.find("SENSE_8023_2040") != std::string::npos);
    EXPECT_EQ(p.bindsImageLibrary, profile.find("IMAGE_LIBRARY") != std::string::npos);
  }
}

}  // namespace
