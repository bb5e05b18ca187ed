// The shipped libPixtrel.so.0.0.0 as a host loads it: its dynamic symbols, the libraries it
// needs, its program interpreter, and its lifecycle and library folder seen through the log.
// Each lifecycle case loads the file in a fresh child process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

// Loads the built shared library with dlopen and calls it through names found with dlsym, while nm
// and readelf report what the file itself declares. Records are raw 241-byte arrays filled at
// fixed byte offsets, so these offsets must follow the library's record layout. Tests that depend
// on the initialise count or write files run through InChild, which gives them a new process and a
// temporary current folder. They read the library's inner behaviour back from DebugLog.Log, so
// they depend on the exact text of its lines.
const std::string kLibrary = std::string(ZELK_LIB_DIR) + "/libPixtrel.so.0.0.0";

// A pointer stays null when the load fails or the name is not exported, so tests assert the first
// one they need before calling it.
struct PixtrelApi {
  int32_t (*InitializeLib)(const char*) = nullptr;
  int32_t (*TerminateLib)() = nullptr;
  int32_t (*SetDebugMode)(int32_t, const char*) = nullptr;
  int32_t (*IdentifyProductSetting)(const char*, const char*, int32_t*) = nullptr;
  int32_t (*FreeMemory)(void*) = nullptr;
};

template <typename Fn>
void Bind(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

PixtrelApi Load(const std::string& path) {
  PixtrelApi api;
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load and
  // not a later call. RTLD_LOCAL keeps its names out of the lookup for other libraries. The handle
  // is not closed, which keeps the returned pointers valid for the life of the process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, handle) << dlerror();
  if (!handle) return api;
  Bind(handle, "InitializeLib", &api.InitializeLib);
  Bind(handle, "TerminateLib", &api.TerminateLib);
  Bind(handle, "SetDebugMode", &api.SetDebugMode);
  Bind(handle, "IdentifyProductSetting", &api.IdentifyProductSetting);
  Bind(handle, "FreeMemory", &api.FreeMemory);
  return api;
}

// Collects standard output only and ignores the exit status. A command that cannot run gives an
// empty string, so callers must not take missing output for success.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads one name per line and drops '#' comments, blanks and carriage returns: "  FreeMemory  # x"
// gives "FreeMemory". A list that cannot be opened gives an empty set.
std::set<std::string> ExportList() {
  std::set<std::string> names;
  std::ifstream in(PIXTREL_EXPORTS_LIST);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    // On a line of blanks find_first_not_of returns npos, so the whole line is erased.
    line.erase(0, line.find_first_not_of(" \t"));
    // On an empty line npos + 1 wraps to 0, and erasing from 0 does nothing.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// Expected folders are resolved before they are compared with the log, so a symbolic link in the
// path does not cause a mismatch. If the path cannot be resolved it is returned as given.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : path;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PixtrelFile, LoadsAndHidesItsInternals) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const std::string& name : ExportList()) EXPECT_NE(nullptr, dlsym(handle, name.c_str())) << name;
  // dlsym on a handle also searches the libraries it depends on, so a name belongs in this list
  // only if none of those defines it. The check covers just the spellings listed; the comparison
  // with nm's output catches other extra symbols.
  for (const char* hidden : {"GetLibVersion",
                             "LogMessage",
                             "AllocMemory",
                             "ReadIniFile",
                             "GetLibraryDir",
                             "RotateImage",
                             "tiffWriteImage",
                             "Color2BW",
                             "nDebugLevel",
                             "gPXEngines",
                             "PixtrelProgramEntry",
                             "PXTranslateEngineCode",
                             "DetectAngle",
                             "blank_page2",
                             "statistics2",
                             "gBPDumpCounter",
                             "fBlur",
                             "PXFBlur_8u_C1",
                             "fConvolveAtCenter_8u",
                             "PXLocateSource",
                             "PXDumpName",
                             "bgpBackgroundProcess",
                             "bgpReset",
                             "PXBGPBackgroundProcessing",
                             "cdcCropDeskewCont",
                             "cdcRun",
                             "pcrPatchCodeReader",
                             "PXPCRPatchCodeCreator",
                             "pcrReset",
                             "PXSetBarcodeEngine"})
    EXPECT_EQ(nullptr, dlsym(handle, hidden)) << hidden;
  dlclose(handle);
}

// The blank-page export as a host calls it: a light gray page is blank, one with dark bars is
// not; the output size is the input size.
TEST(PixtrelFile, BlankPageDetectionThroughTheFile) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  using Detect = int32_t (*)(const uint8_t*, uint8_t**, void*, void*, int32_t*);
  Detect detect = nullptr;
  Bind(handle, "BlankPageDetection", &detect);
  ASSERT_NE(nullptr, detect);
  for (bool bar : {false, true}) {
    std::vector<uint8_t> page(420 * 300, 235);
    // The bars are three pixels wide over 40 rows: x = 51 to 53 divide to 17, which is odd, and
    // get 20, while 54 to 56 divide to 18 and stay 235.
    if (bar)
      for (int y = 100; y < 140; ++y)
        for (int x = 50; x < 370; ++x)
          page[static_cast<size_t>(y) * 420 + x] = static_cast<uint8_t>((x / 3) % 2 ? 20 : 235);
    // Zeroed first, so a small value needs only its low byte on a little-endian machine. Larger
    // ones, such as the width 420, are copied whole with memcpy.
    uint8_t ni[241] = {};
    ni[29] = 2;  // InImage.ScanMode: gray
    const int32_t width = 420, height = 300, bytesPerLine = 420;
    memcpy(ni + 36, &width, 4);         // InImage.Pixel
    memcpy(ni + 40, &height, 4);        // InImage.Line
    ni[48] = 100;                       // InImage.XRes: 100 dpi
    memcpy(ni + 52, &bytesPerLine, 4);  // InImage.BytesPerLine
    ni[57] = 255;                       // InImage.Background
    ni[170] = 10;                       // OutImage.BlankTH
    int32_t status = 1;
    EXPECT_EQ(0, detect(page.data(), nullptr, ni, nullptr, &status));
    // The call succeeds for both pages, so the verdict is in the status word: -1003 for the blank
    // page and 0 for the other.
    EXPECT_EQ(bar ? 0 : -1003, status) << bar;
    int32_t outWidth = 0;
    // Offset 157 is not a multiple of 4, so the value is copied out instead of being read through
    // an int32_t pointer.
    memcpy(&outWidth, ni + 157, 4);  // OutImage.ImageWidth
    EXPECT_EQ(420, outWidth);
  }
  dlclose(handle);
}

// DoFilter as a host calls it from the file: a status word of 32 bits (the word after it stays),
// an output block the host releases through the file.
TEST(PixtrelFile, DoFilterThroughTheFile) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  using DoFilterFn = int32_t (*)(const uint8_t*, uint8_t**, void*, void*, int32_t*);
  DoFilterFn doFilter = nullptr;
  int32_t (*freeMemory)(void*) = nullptr;
  Bind(handle, "DoFilter", &doFilter);
  Bind(handle, "FreeMemory", &freeMemory);
  ASSERT_NE(nullptr, doFilter);
  ASSERT_NE(nullptr, freeMemory);
  // The two 32-bit words lie next to each other without padding, so an eight-byte store through
  // &words.status would overwrite guard.
  struct {
    int32_t status = 0, guard = 0x5A5A5A5A;
  } words;
  uint8_t* out = nullptr;
  const std::vector<uint8_t> page(16 * 8, 128);
  EXPECT_EQ(-4003, doFilter(page.data(), &out, nullptr, nullptr, &words.status));
  EXPECT_EQ(-1013, words.status);
  EXPECT_EQ(0x5A5A5A5A, words.guard);
  // A flat gray page at level 15 stays flat (a level darker from the truncated weights).
  uint8_t record[241] = {};
  record[29] = 2;    // InImage.ScanMode: gray
  record[30] = 8;    // InImage.BitsPerPixel
  record[31] = 1;    // InImage.Channels
  record[36] = 16;   // InImage.Pixel
  record[40] = 8;    // InImage.Line
  // BytesPerLine at offset 52 is left at zero, and the call is still expected to succeed.
  record[174] = 1;   // FilterType: blur
  record[175] = 15;  // FilterLevel
  EXPECT_EQ(0, doFilter(page.data(), &out, record, nullptr, &words.status));
  EXPECT_EQ(0, words.status);
  EXPECT_EQ(0x5A5A5A5A, words.guard);
  ASSERT_NE(nullptr, out);
  for (int i = 0; i < 16 * 8; ++i) EXPECT_EQ(127, out[i]) << i;
  // One byte is enough to compare here because 16 and 8 both fit in the low byte.
  EXPECT_EQ(16, record[157]) << "OutImage.ImageWidth";
  EXPECT_EQ(8, record[161]) << "OutImage.ImageHeight";
  // The block goes back through the same library that allocated it, and before dlclose, after
  // which this pointer may refer to unmapped code.
  freeMemory(out);
  dlclose(handle);
}

TEST(PixtrelFile, DynamicSymbolsAreTheExportList) {
  const std::set<std::string> expected = ExportList();
  // These names must be in the list itself, so an unreadable list cannot match an equally empty nm
  // output below.
  for (const char* name :
       {"InitializeLib", "TerminateLib", "SetDebugMode", "IdentifyProductSetting", "FreeMemory"})
    EXPECT_EQ(1u, expected.count(name)) << name;
  std::set<std::string> defined;
  // Each line of nm holds an address, a type and a name, which the loop reads as three words. The
  // path is in single quotes for the shell, so it may contain spaces but no single quote.
  std::istringstream nm(CommandOutput("nm -D --defined-only '" + kLibrary + "'"));
  std::string address, type, name;
  while (nm >> address >> type >> name) defined.insert(name);
  // Comparing whole sets fails in both directions, for a listed name that is not exported and for
  // an export that is not listed.
  EXPECT_EQ(expected, defined);
}

TEST(PixtrelFile, NeedsOnlyTheRuntimeLibraries) {
  // The loader appears under its 32-bit and 64-bit names, so one list serves both builds.
  std::set<std::string> allowed = {"libc.so.6",  "libm.so.6",     "libstdc++.so.6",      "libgcc_s.so.1",
                                   "librt.so.1", "ld-linux.so.2", "ld-linux-x86-64.so.2"};
#if defined(__SANITIZE_ADDRESS__)
  // An instrumented build also links the sanitizer runtimes, which are allowed only there.
  allowed.insert({"libasan.so.8", "libubsan.so.1"});
#endif
  std::istringstream dynamic(CommandOutput("readelf -d '" + kLibrary + "'"));
  int count = 0;
  for (std::string line; std::getline(dynamic, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    // The name stands between brackets: a line ending in "[libm.so.6]" gives "libm.so.6".
    size_t open = line.find('['), close = line.rfind(']');
    ASSERT_NE(std::string::npos, open);
    const std::string name = line.substr(open + 1, close - open - 1);
    EXPECT_EQ(1u, allowed.count(name)) << name;
    ++count;
  }
  // Without this check a missing readelf would give no lines and the test would pass without
  // having compared a name.
  EXPECT_GT(count, 0);
}

// A program interpreter and an entry address other than zero are what let the system start a
// shared object as a program, so both are read from its ELF headers.
TEST(PixtrelFile, NamesTheLoaderAndAnEntry) {
#if defined(__x86_64__)
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
#else
  const std::string loader = "/lib/ld-linux.so.2";
#endif
  const std::string headers = CommandOutput("readelf -hl '" + kLibrary + "'");
  EXPECT_NE(std::string::npos, headers.find("[Requesting program interpreter: " + loader + "]")) << headers;
  const std::string label = "Entry point address:";
  size_t at = headers.find(label);
  ASSERT_NE(std::string::npos, at);
  // Extraction skips the padding after the label and stops at the next white space, leaving just
  // the address.
  std::istringstream value(headers.substr(at + label.size()));
  std::string entry;
  value >> entry;
  EXPECT_EQ(0u, entry.find("0x"));
  EXPECT_NE("0x0", entry);
}

// Runs body in a fresh child with a temporary current folder.
void InChild(const std::function<void(const TempDir&)>& body) {
  // An ASSERT returns only from the function it stands in, so when chdir fails the lambda ends and
  // body is not run. The folder is created inside the child, which also makes it the current one.
  EXPECT_IN_CHILD([&] {
    TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    body(dir);
  });
}

// BackgroundProcess as a host calls it from the file, with the engine's arguments read from the
// log that the exported SetDebugMode sends into a temporary folder.
class BackgroundThroughTheFile {
 public:
  // Keeps a reference to dir, so the folder must outlive this object.
  explicit BackgroundThroughTheFile(const TempDir& dir) : dir_(dir) {
    handle_ = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle_) << dlerror();
    Bind(handle_, "BackgroundProcess", &process_);
    Bind(handle_, "SetDebugMode", &setDebugMode_);
    Bind(handle_, "FreeMemory", &freeMemory_);
  }
  // A constructor cannot use ASSERT, so tests check this before the first Call.
  bool Bound() const { return process_ && setDebugMode_ && freeMemory_; }
  // One call on a gray page (scan mode 2) of width x height at dpi, or a colour page (4); its log.
  int32_t Call(uint8_t flags, uint8_t level, uint8_t scanMode, int32_t width, int32_t height, uint16_t dpi,
               int32_t* status, const uint8_t* record = nullptr) {
    // The old log is removed first, so the text read at the end belongs to this call alone and
    // Argument cannot pick up a line from an earlier one.
    unlink(dir_.file("DebugLog.Log").c_str());
    // 0x80000003 is above the largest int32_t, so it is written as unsigned and cast.
    setDebugMode_(static_cast<int32_t>(0x80000003u), dir_.path().c_str());
    const int bytes = scanMode == 2 ? 1 : 3;
    std::vector<uint8_t> page(static_cast<size_t>(width) * height * bytes, 200);
    // The caller's record is copied in first and the fields below overwrite it, so a template
    // supplies only what Call does not set, such as the fill colours.
    uint8_t ni[241] = {};
    if (record) memcpy(ni, record, sizeof ni);
    ni[29] = scanMode;                         // InImage.ScanMode
    ni[30] = static_cast<uint8_t>(8 * bytes);  // InImage.BitsPerPixel
    ni[31] = static_cast<uint8_t>(bytes);      // InImage.Channels
    memcpy(ni + 36, &width, 4);                // InImage.Pixel
    memcpy(ni + 40, &height, 4);               // InImage.Line
    // 300 is 0x012C and needs both bytes, hence memcpy and not a single byte.
    memcpy(ni + 48, &dpi, 2);                  // InImage.XRes
    memcpy(ni + 50, &dpi, 2);                  // InImage.YRes
    ni[173] = flags;                           // BackgroundFlags
    ni[175] = level;                           // FilterLevel
    uint8_t* out = nullptr;
    const int32_t result = process_(page.data(), &out, ni, nullptr, status);
    // The page itself is dropped; callers look only at the result, the status and the log.
    freeMemory_(out);
    log_ = ReadFileText(dir_.file("DebugLog.Log"));
    return result;
  }
  int32_t (*process_)(const uint8_t*, uint8_t**, void*, void*, int32_t*) = nullptr;
  // The value of the engine's argument line "In: name=".
  int Argument(const std::string& name) const {
    // The name is matched together with its prefix and '=', and atoi stops at the first character
    // that is not a digit. A missing line gives -999, which no case expects.
    const std::string key = "bgpBackgroundProcess In: " + name + "=";
    const size_t at = log_.find(key);
    return at == std::string::npos ? -999 : atoi(log_.c_str() + at + key.size());
  }
  const std::string& Log() const { return log_; }

 private:
  const TempDir& dir_;
  void* handle_ = nullptr;
  int32_t (*setDebugMode_)(int32_t, const char*) = nullptr;
  int32_t (*freeMemory_)(void*) = nullptr;
  std::string log_;
};

// A page under one inch: the engine logs its arguments, copies and hands the page back.
TEST(PixtrelFile, BackgroundProcessArgumentsFromFlagsAndLevel) {
  InChild([](const TempDir& dir) {
    BackgroundThroughTheFile bp(dir);
    ASSERT_TRUE(bp.Bound());
    // Performance mode and type text go together: rows with perf 2 expect the "Auto Detect Fix
    // Threshold." text, and rows with perf 0 name a document type followed by "Quality."
    const struct {
      uint8_t flags, level;
      int mode, removeAll, pad, hatchOff, fg, bg, perf;
      const char* type;
    } cases[] = {
        {0x10, 3, 0, 0, 0, 1, 16, 12, 0, "BGPDOCTYPETEXT, Quality."},
        {0xC2, 4, 1, 2, 1, 0, 16, 12, 2, "Auto Detect Fix Threshold."},
        {0x20, 1, 1, 1, 1, 0, 8, 3, 0, "BGPDOCTYPEPHOTO, Quality."},
        {0x71, 2, 1, 0, 0, 0, 14, 4, 0, "BGPDOCTYPEMIXED, Quality."},
        {0x30, 0, 1, 1, 1, 0, 10, 0, 2, "Auto Detect Fix Threshold."},
        {0xD0, 15, 1, 1, 0, 0, 16, 20, 0, "BGPDOCTYPETEXT, Quality."},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.flags));
      int32_t status = 1;
      // 100 x 80 pixels at 300 dpi is about 0.33 x 0.27 inch, well below the one-inch limit. The
      // result is still 0, and -1024 in the status word marks the page as handed back.
      EXPECT_EQ(0, bp.Call(c.flags, c.level, 4, 100, 80, 300, &status));
      EXPECT_EQ(-1024, status);
      EXPECT_EQ(c.mode, bp.Argument("lMode"));
      EXPECT_EQ(c.removeAll, bp.Argument("lDoRemoveAll"));
      EXPECT_EQ(c.pad, bp.Argument("lPadWithBG"));
      EXPECT_EQ(c.hatchOff, bp.Argument("lDisableHatchRemoval"));
      EXPECT_EQ(c.perf, bp.Argument("lPerformanceMode"));
      EXPECT_EQ(c.fg, bp.Argument("byForegroundSensitivity"));
      EXPECT_EQ(c.bg, bp.Argument("byBackgroundSensitivity"));
      // The threshold and the region size are the same in all rows, whatever the flags and level.
      EXPECT_EQ(80, bp.Argument("byThreshold"));
      EXPECT_EQ(100, bp.Argument("lRegionSize100In2"));
      // The closing line break makes the type text match to the end of its log line.
      EXPECT_NE(std::string::npos, bp.Log().find(std::string("In: Document Type = ") + c.type + "\n"));
    }
    // The fill colour: the gray field three times for an 8-bit page, else the colour fields.
    uint8_t record[241] = {};
    record[102] = 17;                                         // OutImage.Gray.BackgroundColor
    record[127] = 101, record[128] = 102, record[129] = 103;  // OutImage.Color.BackgroundR/G/B
    int32_t status = 1;
    bp.Call(0xC0, 4, 2, 100, 80, 300, &status, record);
    EXPECT_EQ(17, bp.Argument("byFillR"));
    EXPECT_EQ(17, bp.Argument("byFillG"));
    EXPECT_EQ(17, bp.Argument("byFillB"));
    // The same record as before, with only the scan mode changed from 2 to 4, so the mode alone
    // decides which fill fields are used.
    bp.Call(0xC0, 4, 4, 100, 80, 300, &status, record);
    EXPECT_EQ(101, bp.Argument("byFillR"));
    EXPECT_EQ(102, bp.Argument("byFillG"));
    EXPECT_EQ(103, bp.Argument("byFillB"));
    // The refusals.
    uint8_t* out = nullptr;
    std::vector<uint8_t> page(16, 0);
    uint8_t ni[241] = {};
    // Scan mode 1 is refused as well, yet the calls with a null image or output pointer report
    // -4007, so those pointers are checked before the mode.
    ni[29] = 1;
    EXPECT_EQ(-4003, bp.process_(page.data(), &out, nullptr, nullptr, &status));
    EXPECT_EQ(-1013, status);
    EXPECT_EQ(-4007, bp.process_(nullptr, &out, ni, nullptr, &status));
    EXPECT_EQ(-1018, status);
    EXPECT_EQ(-4007, bp.process_(page.data(), nullptr, ni, nullptr, nullptr));
    // Clears the log so that the text searched below comes from the last refusal.
    unlink(dir.file("DebugLog.Log").c_str());
    EXPECT_EQ(-4003, bp.process_(page.data(), &out, ni, nullptr, &status));
    EXPECT_EQ(-1006, status);
    EXPECT_NE(std::string::npos,
              ReadFileText(dir.file("DebugLog.Log")).find("Bad value: pNi->InImage.ScanMode=0x1\n"));
    EXPECT_EQ(nullptr, out);
  });
}

// The count goes 1, 2, 1, 0 over two InitializeLib and two TerminateLib calls. The reset line must
// appear once for each function, at the first initialise and at the last terminate, so an inner
// pair leaves the algorithms' state alone.
TEST(PixtrelFile, NestedLifecycleSeenThroughTheLog) {
  InChild([](const TempDir& dir) {
    // The INI lies in the current folder that InChild has set, not beside the library.
    const std::string ini = dir.file("Pixtrel.ini");
    WriteFileText(ini, "[Pixtrel]\nDEBUGLEVEL=3\nDEBUGPATH=" + dir.path() + "\n");
    PixtrelApi px = Load(kLibrary);
    ASSERT_NE(nullptr, px.InitializeLib);
    EXPECT_EQ(0, px.InitializeLib(nullptr));
    // The second call reads no INI key: the new level is not taken.
    WriteFileText(ini, "[Pixtrel]\nDEBUGLEVEL=5\nDEBUGPATH=" + dir.path() + "\n");
    EXPECT_EQ(0, px.InitializeLib(nullptr));
    EXPECT_EQ(0, px.TerminateLib());
    EXPECT_EQ(0, px.TerminateLib());
    const std::string log = ReadFileText(dir.file("DebugLog.Log"));
    EXPECT_EQ(1, Count(log, "***** Location of Pixtrel : " + RealPath(ZELK_LIB_DIR) + "/\n"));
    EXPECT_EQ(1, Count(log, "***** Pixtrel version : 1, 1, 183, 0\n"));
    EXPECT_EQ(1, Count(log, "] InitializeLib Set to use Corvane AO.\n"));
    EXPECT_EQ(1, Count(log, "] IdentifyProductSetting In: ID=0x(null), DataFile=(null)\n"));
    EXPECT_EQ(1, Count(log,
                       "] InitializeLib Reset the algorithms (BGP, CDC, M2S, JPG, PCR) state. "
                       "nPXInitializeCount = 1\n"));
    EXPECT_EQ(1, Count(log, "] InitializeLib Out: Success, PXInitializeCount = 1, DebugLevel = 0x3\n"));
    // The level is still 3 although the INI now says 5, and the count in the same line shows that
    // the second call was registered.
    EXPECT_EQ(1, Count(log, "] InitializeLib Out: Success, PXInitializeCount = 2, DebugLevel = 0x3\n"));
    EXPECT_EQ(2, Count(log, "] TerminateLib In: TerminateLib\n"));
    EXPECT_EQ(1, Count(log, "] TerminateLib Out: TerminateLib, nPXInitializeCount = 1\n"));
    EXPECT_EQ(1, Count(log,
                       "] TerminateLib Reset the algorithms (BGP, CDC, M2S, JPG, PCR) state. "
                       "nPXInitializeCount = 0\n"));
    EXPECT_EQ(1, Count(log, "] TerminateLib Out: TerminateLib, nPXInitializeCount = 0\n"));
    // Position 0 means that the log opens with the start time, ahead of the first message.
    EXPECT_EQ(0u, log.find("\nStart time:\t"));
    EXPECT_NE(std::string::npos, log.find("\n[Interface.cpp:"))
        << "lines start with their source file and line";
  });
}

TEST(PixtrelFile, TerminateWithoutInitializeStaysAtZero) {
  InChild([](const TempDir& dir) {
    PixtrelApi px = Load(kLibrary);
    ASSERT_NE(nullptr, px.SetDebugMode);
    // InitializeLib is not called here, so logging has to be switched on directly.
    px.SetDebugMode(static_cast<int32_t>(0x80000001u), dir.path().c_str());
    EXPECT_EQ(0, px.TerminateLib());
    EXPECT_EQ(0, px.TerminateLib());
    const std::string log = ReadFileText(dir.file("DebugLog.Log"));
    // The count stops at zero and does not go negative, and each of the two calls still runs the
    // reset.
    EXPECT_EQ(2, Count(log,
                       "] TerminateLib Reset the algorithms (BGP, CDC, M2S, JPG, PCR) state. "
                       "nPXInitializeCount = 0\n"));
    EXPECT_EQ(2, Count(log, "] TerminateLib Out: TerminateLib, nPXInitializeCount = 0\n"));
    int32_t status = 7;
    EXPECT_EQ(0, px.IdentifyProductSetting("0A0B", "", &status));
    EXPECT_EQ(0, status);
    // Null is accepted for all three arguments, the status pointer included.
    EXPECT_EQ(0, px.IdentifyProductSetting(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, px.FreeMemory(nullptr));
  });
}

// A copy of the file in a temporary folder: its INI is found beside it, its folder is the one
// it reports, and no program is run to find it.
TEST(PixtrelFile, CopyFindsItsOwnFolderAndIni) {
  InChild([](const TempDir& dir) {
    // The library, its logs and the current folder are kept apart, so the place where a file turns
    // up shows which path was used.
    const std::string libDir = dir.file("lib"), logs = dir.file("logs");
    ASSERT_EQ(0, mkdir(libDir.c_str(), 0700));
    ASSERT_EQ(0, mkdir(logs.c_str(), 0700));
    std::filesystem::copy_file(kLibrary, libDir + "/libPixtrel.so.0.0.0");
    WriteFileText(libDir + "/Pixtrel.ini", "[Pixtrel]\nDEBUGLEVEL=1\nDEBUGPATH=" + logs + "\n");
    ASSERT_EQ(0, mkdir(dir.file("work").c_str(), 0700));
    // The current folder holds no INI, so the settings can come only from beside the library.
    ASSERT_EQ(0, chdir(dir.file("work").c_str()));
    unsetenv("PATH");

    PixtrelApi px = Load(libDir + "/libPixtrel.so.0.0.0");
    ASSERT_NE(nullptr, px.InitializeLib);
    px.InitializeLib(nullptr);
    const std::string log = ReadFileText(logs + "/DebugLog.Log");
    EXPECT_EQ(1, Count(log, "DebugLevel = 0x1\n")) << "the INI beside the library was read";
    EXPECT_EQ(1, Count(log, "***** Location of Pixtrel : " + RealPath(libDir) + "/\n"));
    // ECHILD means that this process has no child, neither running nor waiting to be collected.
    // errno has to be read straight after the call.
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno) << "no child process was started";

    // An empty debug path selects the library's folder; nothing is created.
    px.SetDebugMode(5, "");
    px.IdentifyProductSetting("0A0B", "x", nullptr);
    // The ID is logged as the given text behind "0x", so "0A0B" appears as 0x0A0B.
    EXPECT_EQ(1, Count(ReadFileText(libDir + "/DebugLog.Log"),
                       "IdentifyProductSetting In: ID=0x0A0B, DataFile=x\n"));
    // The folder was created empty, so an entry found here was written by the library during the
    // test.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("work")))
      ADD_FAILURE() << "created " << entry.path();
  });
}

TEST(PixtrelFile, FirstDebugModeLogsLocationInTheLibraryFolder) {
  InChild([](const TempDir& dir) {
    // Working on a copy keeps the log out of the folder of the built library, because an empty
    // debug path selects the folder the file was loaded from.
    std::filesystem::copy_file(kLibrary, dir.file("libPixtrel.so.0.0.0"));
    PixtrelApi px = Load(dir.file("libPixtrel.so.0.0.0"));
    ASSERT_NE(nullptr, px.SetDebugMode);
    px.SetDebugMode(5, "");
    const std::string log = ReadFileText(dir.file("DebugLog.Log"));
    // InitializeLib is not called, so the location and version lines must come from SetDebugMode
    // itself.
    EXPECT_EQ(1, Count(log, "***** Location of Pixtrel : " + RealPath(dir.path()) + "/\n"));
    EXPECT_EQ(1, Count(log, "***** Pixtrel version : 1, 1, 183, 0\n"));
  });
}

}  // namespace
