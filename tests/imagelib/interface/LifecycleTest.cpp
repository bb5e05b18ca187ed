// The library's lifecycle: the counted initialise and terminate with their engine resets and
// releases, the debug settings from the INI file, SetDebugMode, the version text and the
// per-product reset. First-init behaviour is process-wide, so those cases run in a fresh child.
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Interface.h"
#include "PixtrelEngines.h"
#include "PixtrelTestUtil.h"
#include "Public.h"
#include "TempDir.h"

namespace {

// The recorder lambdas capture nothing, so they reach the one shared list through this function.
// The order of entries is the order of the engine calls, and a test that checks several phases
// clears the list between them.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Only the address of this function matters: the tests compare it with the DetectAngle hook. It
// records nothing, so it never shows up in Calls().
int32_t FakeDetectAngle(const uint8_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*,
                        int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 0;
}

// Every engine entry records its call.
void InstallEngineRecorder() {
  // A reference to the process-wide table, so each assignment replaces the real entry for the rest
  // of the process. InFreshChild therefore installs the recorder inside the child.
  PXEngineEntries& e = gPXEngines;
  e.bgpReset = [] { Calls().push_back("bgpReset"); };
  e.cdcResetCDC = [] { Calls().push_back("cdcResetCDC"); };
  e.m2sReset = [] { Calls().push_back("m2sReset"); };
  e.cdcStop = [] { Calls().push_back("cdcStop"); };
  e.jpgUnlockEncoder = [] { Calls().push_back("jpgUnlockEncoder"); };
  e.jpgUnlockDecoder = [] { Calls().push_back("jpgUnlockDecoder"); };
  e.pcrReset = [] { Calls().push_back("pcrReset"); };
  // The pointer is recorded as "id" or "null" rather than as an address, which keeps the text
  // comparable: a call with a null id and 1 gives "jpgPXReset(null,1)".
  e.jpgPXReset = [](uint8_t* id, int32_t all) {
    Calls().push_back(std::string("jpgPXReset(") + (id ? "id" : "null") + "," + std::to_string(all) + ")");
  };
  e.jpgReset = [](uint8_t* id, int32_t all) {
    Calls().push_back(std::string("jpgReset(") + (id ? "id" : "null") + "," + std::to_string(all) + ")");
  };
  e.AOTemplateBase = [](int32_t mode) -> void* {
    Calls().push_back("AOTemplateBase(" + std::to_string(mode) + ")");
    return nullptr;
  };
  e.toviPoolFreeAll = []() -> int32_t {
    Calls().push_back("toviPoolFreeAll");
    return 0;
  };
  e.MultiStreamFreeQueue = [] { Calls().push_back("MultiStreamFreeQueue"); };
  e.m2sSetCarrierSheetType = [](int32_t set, int32_t type) -> int32_t {
    Calls().push_back("m2sSetCarrierSheetType(" + std::to_string(set) + "," + std::to_string(type) + ")");
    return type;
  };
  e.DetectAngle = &FakeDetectAngle;
}

// The tests compare whole vectors, so a left-out, extra or reordered engine call fails them. A
// change to the reset order in the library needs the same change here.
const std::vector<std::string> kResets = {"bgpReset", "cdcResetCDC",        "m2sReset",
                                          "cdcStop",  "jpgUnlockEncoder",   "jpgUnlockDecoder",
                                          "pcrReset", "jpgPXReset(null,1)", "jpgReset(null,1)"};
const std::vector<std::string> kReleases = {"AOTemplateBase(1)", "toviPoolFreeAll", "MultiStreamFreeQueue"};

// The first list is taken by value, so appending to it leaves kResets and kReleases untouched.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs body in a fresh child whose current folder is a new temporary folder.
void InFreshChild(const std::function<void(const TempDir&)>& body) {
  EXPECT_IN_CHILD([&] {
    TempDir dir;
    // InitializeLib picks up the Pixtrel.ini that WriteIni puts into this folder, so the change of
    // folder must come before the body. If it fails, ASSERT_EQ leaves the lambda and the body does
    // not run.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    InstallEngineRecorder();
    Calls().clear();
    body(dir);
  });
}

// The body follows the section line as it stands, so callers end each key with its own newline.
void WriteIni(const TempDir& dir, const std::string& body) {
  WriteFileText(dir.file("Pixtrel.ini"), "[Pixtrel]\n" + body);
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename());
  // A directory iterator gives its entries in no fixed order; sorting makes the whole-vector
  // comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The folder that holds the running test program, with a trailing '/'.
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink writes no end zero, so the length has to come from its result. The cut after the last
  // '/' turns "/a/b/test" into "/a/b/".
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/') + 1);
}

TEST(Lifecycle, TerminateWithoutInitializeRunsReleasesAndResets) {
  InFreshChild([](const TempDir&) {
    // Even with the count already at 0 the full sequence runs, releases first and resets after
    // them, and a second call repeats it.
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(0, GetInitializeCount());
    EXPECT_EQ(Join(kReleases, kResets), Calls());
    Calls().clear();
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(0, GetInitializeCount()) << "the count never goes below 0";
    EXPECT_EQ(Join(kReleases, kResets), Calls());
  });
}

TEST(Lifecycle, AnEngineThatThrowsStopsNeitherTheSequenceNorTheCaller) {
  InFreshChild([](const TempDir&) {
    // These replace two recorders with entries that throw and record nothing. The calls expected
    // below are therefore the resets without cdcResetCDC, and with no m2sSetCarrierSheetType in
    // front.
    gPXEngines.cdcResetCDC = [] { throw 1; };
    gPXEngines.m2sSetCarrierSheetType = [](int32_t, int32_t) -> int32_t { throw 2; };
    EXPECT_EQ(0, InitializeLib(nullptr));
    std::vector<std::string> expected = kResets;
    // Index 1 is "cdcResetCDC"; the position depends on the order of kResets.
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(expected, Calls());
  });
}

TEST(Lifecycle, NestedInitializeOnlyCounts) {
  InFreshChild([](const TempDir& dir) {
    // The hook is null only until the first initialise of a process, which is one reason this case
    // needs a fresh child.
    EXPECT_EQ(nullptr, DetectAngle);
    EXPECT_EQ(0, InitializeLib(nullptr));
    EXPECT_EQ(1, GetInitializeCount());
    // The first initialise sets the carrier sheet type before it runs the resets.
    EXPECT_EQ(Join({"m2sSetCarrierSheetType(1,0)"}, kResets), Calls());
    EXPECT_EQ(&FakeDetectAngle, DetectAngle);
    ASSERT_NE(nullptr, DetectAngleAux);
    EXPECT_EQ(0, DetectAngleAux());

    // The second call reads no INI key: a debug level written now is not taken.
    WriteIni(dir, "DEBUGLEVEL=3\nDEBUGPATH=" + dir.slash() + "\n");
    Calls().clear();
    EXPECT_EQ(0, InitializeLib("ignored"));
    EXPECT_EQ(2, GetInitializeCount());
    EXPECT_EQ(0u, nDebugLevel);
    EXPECT_TRUE(Calls().empty());

    // This takes the count from 2 to 1 and runs the releases alone. The next call takes it from 1
    // to 0 and adds the resets after them.
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(1, GetInitializeCount());
    EXPECT_EQ(kReleases, Calls()) << "no reset while the library stays initialised";

    Calls().clear();
    EXPECT_EQ(0, TerminateLib());
    EXPECT_EQ(0, GetInitializeCount());
    EXPECT_EQ(Join(kReleases, kResets), Calls());
    EXPECT_EQ(&FakeDetectAngle, DetectAngle) << "the hooks survive TerminateLib";
  });
}

TEST(Lifecycle, NegativeCountRestartsAtOne) {
  InFreshChild([](const TempDir&) {
    // Plain counting would go from -3 to -2. The call sets the count to 1 instead and runs the
    // whole first-init sequence.
    nPXInitializeCount = -3;
    InitializeLib(nullptr);
    EXPECT_EQ(1, GetInitializeCount());
    EXPECT_EQ(Join({"m2sSetCarrierSheetType(1,0)"}, kResets), Calls());
  });
}

TEST(Lifecycle, DebugSettingsFromTheIniFile) {
  struct Case {
    const char* keys;
    uint32_t level;
  };
  // DEBUGIMAGE=1 adds bit 30 to a positive level, so 3 becomes 0x40000003; the value 2 adds
  // nothing, and level 0 stays 0. As 32 bits, -2147483639 is 0x80000009, and it would be
  // 0xC0000009 if DEBUGIMAGE were applied. The "debugLevel = 2" row shows that letter case and
  // blanks around '=' do not matter.
  const Case cases[] = {
      {"DEBUGLEVEL=3\nDEBUGIMAGE=1\n", 0x40000003u},
      {"DEBUGLEVEL=3\nDEBUGIMAGE=2\n", 3u},
      {"DEBUGLEVEL=0\nDEBUGIMAGE=1\n", 0u},
      {"DEBUGLEVEL=-2147483639\nDEBUGIMAGE=1\n", 0x80000009u},  // negative: DEBUGIMAGE not read
      {"debugLevel = 2\n", 2u},
      {"OTHER=5\n", 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // With bit 31 the reading of DEBUGPATH is logged into the home folder, which is the current
    // folder only for the user id 0.
    if ((c.level & kPXLogCategory) && getuid() != 0) continue;
    InFreshChild([&](const TempDir& dir) {
      WriteIni(dir, std::string(c.keys) + "DEBUGPATH=" + dir.path() + "\n");
      InitializeLib(nullptr);
      EXPECT_EQ(c.level, nDebugLevel);
      std::string log = dir.file("DebugLog.Log");
      if (c.level == 0) {
        EXPECT_FALSE(FileExists(log));
        // This leaves only the child's body; the loop goes on with the next case.
        return;
      }
      std::vector<std::string> lines = FileLines(log);
      ASSERT_FALSE(lines.empty());
      char expected[96];
      // The closing message of InitializeLib must be the last line of the log, with the level in
      // upper-case hex and no leading zeros.
      snprintf(expected, sizeof expected, "Out: Success, PXInitializeCount = 1, DebugLevel = 0x%X", c.level);
      EXPECT_NE(std::string::npos, lines.back().find(expected)) << lines.back();
    });
  }
}

TEST(Lifecycle, NoIniFileLeavesLoggingOff) {
  InFreshChild([](const TempDir& dir) {
    InitializeLib(nullptr);
    EXPECT_EQ(0u, nDebugLevel);
    EXPECT_FALSE(FileExists(dir.file("DebugLog.Log")));
  });
}

TEST(Lifecycle, DebugPathGetsASlashUnlessItEndsInASeparator) {
  struct Case {
    const char* value;  // after the temporary folder's path
    const char* folder;
  };
  // The INI file sets no DEBUGLEVEL here, and the folders are never made: with logging off, the
  // path is taken without having to exist. A backslash counts as a separator too, so no '/'
  // follows it.
  const Case cases[] = {
      {"/logs", "/logs/"},
      {"/logs/", "/logs/"},
      {"/logs\\", "/logs\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    InFreshChild([&](const TempDir& dir) {
      WriteIni(dir, "DEBUGPATH=" + dir.path() + c.value + "\n");
      InitializeLib(nullptr);
      EXPECT_EQ(dir.path() + c.folder, strDebugFolder);
    });
  }
}

TEST(Lifecycle, DebugPathValueAfterItsLastEqualsSign) {
  InFreshChild([](const TempDir& dir) {
    // With the folder /tmp/x the line reads "DEBUGPATH=a=b=/tmp/x", and the setting becomes
    // "/tmp/x/".
    WriteIni(dir, "DEBUGPATH=a=b=" + dir.path() + "\n");
    InitializeLib(nullptr);
    EXPECT_EQ(dir.slash(), strDebugFolder);
  });
}

TEST(Lifecycle, MissingDebugFolderFallsBackToTheCurrentFolder) {
  InFreshChild([](const TempDir& dir) {
    WriteIni(dir, "DEBUGLEVEL=1\nDEBUGPATH=" + dir.path() + "/missing\n");
    InitializeLib(nullptr);
    char cwd[PATH_MAX];
    // getcwd gives the resolved path, which can differ from dir.path() when the temporary path
    // runs through a link. The fallback is stored without an added '/'.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_STREQ(cwd, strDebugFolder);
    // Unlike SetDebugMode with a level, the INI path does not create the folder.
    EXPECT_FALSE(FileExists(dir.file("missing")));
    EXPECT_TRUE(FileExists(dir.file("DebugLog.Log")));
  });
}

TEST(Lifecycle, WithoutDebugPathTheFolderIsTheHomeFolder) {
  InFreshChild([](const TempDir&) {
    InitializeLib(nullptr);
    char home[kPXDebugFolderSize];
    // Asking the library for the expected text keeps the test valid for any user, including root,
    // whose home folder is reported as empty.
    GetUserHomeDir(home);
    EXPECT_STREQ(home, strDebugFolder);
  });
}

TEST(UserHomeDir, IsThePasswordEntryOrEmptyForRoot) {
  GetUserHomeDir(nullptr);
  // The old content shows that the buffer is overwritten even when the result is the empty string.
  char home[kPXDebugFolderSize] = "stale";
  GetUserHomeDir(home);
  struct passwd* pw = getpwuid(getuid());
  std::string expected = (getuid() == 0 || !pw) ? "" : pw->pw_dir;
  EXPECT_EQ(expected, home);
}

TEST(SetDebugMode, FolderRules) {
  InFreshChild([](const TempDir& dir) {
    // Level 0: the folder is taken with its '/' but not created.
    EXPECT_EQ(0, SetDebugMode(0, (dir.path() + "/quiet").c_str()));
    EXPECT_EQ(dir.path() + "/quiet/", strDebugFolder);
    EXPECT_FALSE(FileExists(dir.file("quiet")));

    // A level: the missing folder is created, private to the user.
    EXPECT_EQ(0, SetDebugMode(5, (dir.path() + "/made").c_str()));
    EXPECT_EQ(5u, nDebugLevel);
    EXPECT_EQ(dir.path() + "/made/", strDebugFolder);
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("made").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777u);

    // A folder text longer than 511 characters is refused and the folder stays.
    std::string tooLong(600, 'x');
    // Only the folder is refused; the new level is taken all the same.
    EXPECT_EQ(0, SetDebugMode(6, tooLong.c_str()));
    EXPECT_EQ(6u, nDebugLevel);
    EXPECT_EQ(dir.path() + "/made/", strDebugFolder);
    EXPECT_EQ(0, SetDebugMode(6, std::string(511, 'y').c_str())) << "511 characters leave no room for '/'";
    EXPECT_EQ(dir.path() + "/made/", strDebugFolder);

    // An empty path selects the library's own folder and creates nothing.
    EXPECT_EQ(0, SetDebugMode(5, ""));
    EXPECT_EQ(ProgramFolder(), strDebugFolder);
    EXPECT_EQ(0, SetDebugMode(5, nullptr));
    EXPECT_EQ(ProgramFolder(), strDebugFolder);
    nDebugLevel = 0;  // nothing may be logged into the program's folder
    EXPECT_EQ(std::vector<std::string>({"DebugLog.Log"}), ListFolder(dir.file("made")));
    // The refused texts are relative names and the current folder is this one, so a folder created
    // for them would be listed here, as would "quiet".
    EXPECT_EQ(std::vector<std::string>({"made"}), ListFolder(dir.path()));
  });
}

TEST(SetDebugMode, LocationAndVersionLinesOnlyWhenLoggingWasOff) {
  InFreshChild([](const TempDir& dir) {
    const std::string log = dir.file("DebugLog.Log");
    SetDebugMode(1, dir.path().c_str());
    EXPECT_EQ(1, CountInFile(log, "***** Location of Pixtrel : " + ProgramFolder() + "\n"));
    EXPECT_EQ(1, CountInFile(log, "***** Pixtrel version : 1, 1, 183, 0\n"));
    // Logging is already on from the call with level 1, so these two calls change the level
    // without writing the two lines again.
    SetDebugMode(2, dir.path().c_str());
    SetDebugMode(3, dir.path().c_str());
    EXPECT_EQ(1, CountInFile(log, "***** Location of Pixtrel"));
    EXPECT_EQ(1, CountInFile(log, "***** Pixtrel version"));
  });
}

TEST(SetDebugFolder, MissingFolderBecomesTheCurrentFolder) {
  InFreshChild([](const TempDir& dir) {
    // Here the fallback applies even though logging is off.
    SetDebugFolder((dir.path() + "/none").c_str());
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_STREQ(cwd, strDebugFolder);
    SetDebugFolder(dir.slash().c_str());
    EXPECT_EQ(dir.slash(), strDebugFolder);
    SetDebugFolder(std::string(700, 'z').c_str());
    EXPECT_EQ(dir.slash(), strDebugFolder) << "a folder text that does not fit is not taken";
    // A null folder changes the level and keeps the folder.
    SetDebugLevel(7, nullptr);
    EXPECT_EQ(7u, nDebugLevel);
    EXPECT_EQ(dir.slash(), strDebugFolder);
    nDebugLevel = 0;
  });
}

TEST(LibVersion, CopiesAsMuchAsFits) {
  struct Case {
    int32_t size;
    int32_t result;
    const char* text;
  };
  // The result counts the end zero: size 5 holds "1, 1" plus the zero and returns 5, and the full
  // text of 12 characters returns 13 however large the buffer is. Size 1 leaves room for the zero
  // alone and returns 0, not 1; size 0 writes nothing.
  const Case cases[] = {
      {0, 0, "unchanged"},
      {1, 0, ""},
      {2, 2, "1"},
      {5, 5, "1, 1"},
      {12, 12, "1, 1, 183, "},
      {13, 13, "1, 1, 183, 0"},
      {64, 13, "1, 1, 183, 0"},
  };
  for (const Case& c : cases) {
    char buf[64] = "unchanged";
    EXPECT_EQ(c.result, GetLibVersion(c.size, buf)) << "size " << c.size;
    EXPECT_STREQ(c.text, buf) << "size " << c.size;
  }
  EXPECT_EQ(0, GetLibVersion(64, nullptr));
  EXPECT_EQ(0, GetLibVersion(-1, nullptr));
}

TEST(IdentifyProductSetting, WritesStatusAndSetsTheCarrierSheetType) {
  InFreshChild([](const TempDir& dir) {
    SetDebugMode(static_cast<int32_t>(0x80000001u), dir.path().c_str());
    int32_t status = -5;
    EXPECT_EQ(0, IdentifyProductSetting("0A0B0C0D", "data.bin", &status));
    EXPECT_EQ(0, status);
    // The vector holds this one call, so the product reset runs none of the engine resets.
    EXPECT_EQ(std::vector<std::string>({"m2sSetCarrierSheetType(1,0)"}), Calls());
    EXPECT_EQ(0, IdentifyProductSetting(nullptr, nullptr, nullptr)) << "a null status pointer is not written";
    const std::string log = dir.file("DebugLog.Log");
    EXPECT_EQ(1, CountInFile(log, " IdentifyProductSetting In: ID=0x0A0B0C0D, DataFile=data.bin\n"));
    // Both calls write this line, while the In line above is counted once because the second call
    // has no ID or file name to show.
    EXPECT_EQ(2, CountInFile(log, " IdentifyProductSetting Out: Success\n"));
    // Item 8 is back at its default after the reset.
    int32_t item8 = 0;
    GetProductSetting(nullptr, nullptr, 8, &item8);
    EXPECT_EQ(37, item8);
  });
}

}  // namespace
