// The image library's lifecycle exports, debug settings, version text, per-product reset and the
// translation of engine codes into result and status.
#include "Interface.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "PixtrelEngines.h"
#include "Public.h"

// Counts the library's users and does the global set-up and tear-down around that count. The first
// InitializeLib reads the debug settings, installs the orientation hooks, applies the product
// settings with no product named and resets the engines; later calls only raise the count.
// TerminateLib releases engine resources on each call but resets the engines only once the count
// is 0. The debug level and folder are shared globals that the INI file sets first and
// SetDebugMode or SetDebugLevel may replace later. PXTranslateEngineCode stands apart and keeps no
// state.
int32_t nPXInitializeCount = 0;
uint32_t nDebugLevel = 0;
char strDebugFolder[kPXDebugFolderSize] = "";
PXDetectAngleFn DetectAngle = nullptr;
PXDetectAngleAuxFn DetectAngleAux = nullptr;
const char kPixtrelVersion[] = "1, 1, 183, 0";

namespace {

// Empty means no lookup has succeeded yet, so a failed lookup is tried again at the next call.
char gHomeDirCache[kPXDebugFolderSize] = "";
const char kSectionPixtrel[] = "Pixtrel";
constexpr int32_t kDebugPathCapacity = 260;  // DEBUGPATH: at most 259 characters
constexpr int32_t kLocationSize = 256;

const char* TextOrNull(const char* text) { return text ? text : "(null)"; }

bool EndsWithSeparator(const char* text) {
  size_t n = strlen(text);
  return n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\');
}

// Logs where the library file lies and its version, at level 1.
void LogLocationAndVersion(bool withLocation) {
  if (withLocation) {
    char location[kLocationSize] = "";
    GetLibraryDir(kLocationSize, location);
    LogMessage(1, "", "", "***** Location of Pixtrel : %s\n", location);
  }
  LogMessage(1, "", "", "***** Pixtrel version : %s\n", kPixtrelVersion);
}

// The debug settings of the first InitializeLib: DEBUGLEVEL, DEBUGIMAGE and DEBUGPATH of section
// "Pixtrel" of the INI file.
void ReadDebugSettings() {
  nDebugLevel = 0;
  // The home folder is the default that stays in place when DEBUGPATH cannot be read.
  GetUserHomeDir(strDebugFolder);
  int32_t value = 0;
  int32_t size = sizeof value;
  if (ReadIniFile(kPXIniFileName, kSectionPixtrel, "DEBUGLEVEL", &value, &size, 'i') == 0) {
    nDebugLevel = static_cast<uint32_t>(value);
    int32_t image = 0;
    // Image dumps need a positive level: DEBUGIMAGE is not even read at level 0, and values other
    // than 1 leave the dumps off.
    if (value > 0 && ReadIniFile(kPXIniFileName, kSectionPixtrel, "DEBUGIMAGE", &image, &size, 'i') == 0 &&
        image == 1)
      nDebugLevel |= kPXDebugImageBit;
  }
  // The extra byte leaves room for the separator: 259 characters, '/' and the terminator fill
  // exactly 261.
  char path[kDebugPathCapacity + 1] = "";
  int32_t capacity = kDebugPathCapacity;
  if (ReadIniFile(kPXIniFileName, kSectionPixtrel, "DEBUGPATH", path, &capacity, 's') == 0) {
    if (!EndsWithSeparator(path)) strcat(path, "/");
    snprintf(strDebugFolder, sizeof strDebugFolder, "%s", path);
  }
  if (nDebugLevel != 0) {
    SetDebugLevel(nDebugLevel, strDebugFolder);
    LogLocationAndVersion(true);
  } else {
    LogLocationAndVersion(false);
  }
}

// The caller passes its own name because __func__ in here would name this helper; the logged line
// number is still the one below.
void LogResetLine(const char* function) {
  LogMessage(kPXLogEntry, "", "",
             "[%s:%d] %s Reset the algorithms (BGP, CDC, M2S, JPG, PCR) state. nPXInitializeCount = %d\n",
             __FILE_NAME__, __LINE__, function, nPXInitializeCount);
}

// Builds the folder that SetDebugMode asks for: its path with a trailing '/', or empty. False when
// it does not fit the debug folder.
bool BuildDebugModeFolder(const char* path, char* folder) {
  size_t n = path ? strlen(path) : 0;
  if (n == 0) {
    folder[0] = '\0';
    return true;
  }
  bool slash = path[n - 1] != '/';
  // Counts the added '/' and leaves a byte for the terminator: 511 characters fit if the last is
  // '/', otherwise 510 is the limit.
  if (n + (slash ? 1 : 0) >= static_cast<size_t>(kPXDebugFolderSize)) return false;
  memcpy(folder, path, n);
  if (slash) folder[n++] = '/';
  folder[n] = '\0';
  return true;
}

}  // namespace

int32_t DetectAngleAuxDefault() { return 0; }

int32_t GetInitializeCount() { return nPXInitializeCount; }

// Cuts the text to fit: size 5 yields "1, 1" and returns 5, while size 100 yields all 12
// characters and returns 13. Size 1 leaves an empty text but returns 0, not 1.
int32_t GetLibVersion(int32_t size, char* dst) {
  if (!dst || size < 1) return 0;
  dst[0] = '\0';
  if (size == 1) return 0;
  const int32_t length = static_cast<int32_t>(sizeof kPixtrelVersion) - 1;
  int32_t copied = size - 1 < length ? size - 1 : length;
  memcpy(dst, kPixtrelVersion, copied);
  dst[copied] = '\0';
  return copied + 1;
}

void GetUserHomeDir(char* dst) {
  if (!dst) return;
  dst[0] = '\0';
  if (gHomeDirCache[0] == '\0') {
    uid_t uid = getuid();
    if (uid == 0) return;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_dir) return;
    // A home path too long for the cache counts as none, since a truncated one would name another
    // folder.
    if (strlen(found->pw_dir) >= sizeof gHomeDirCache) return;
    // pw_dir points into the local buffer, so the text must be copied out before returning.
    snprintf(gHomeDirCache, sizeof gHomeDirCache, "%s", found->pw_dir);
  }
  snprintf(dst, kPXDebugFolderSize, "%s", gHomeDirCache);
}

void SetDebugLevel(uint32_t level, const char* folder) {
  nDebugLevel = level;
  SetDebugFolder(folder);
}

void SetDebugFolder(const char* folder) {
  // ReadDebugSettings passes strDebugFolder itself; copying it onto itself with snprintf would be
  // undefined, so only the check below runs then. A null or overlong folder keeps the current one.
  if (folder && folder != strDebugFolder && strlen(folder) < sizeof strDebugFolder)
    snprintf(strDebugFolder, sizeof strDebugFolder, "%s", folder);
  struct stat st;
  if (stat(strDebugFolder, &st) != 0 && !getcwd(strDebugFolder, sizeof strDebugFolder))
    strDebugFolder[0] = '\0';
}

ZELK_EXPORT int32_t InitializeLib(const char* /*unused*/) {
  nPXInitializeCount = nPXInitializeCount < 0 ? 1 : nPXInitializeCount + 1;
  if (nPXInitializeCount == 1) {
    // Comes first so that the log lines below already follow the configured level and folder.
    ReadDebugSettings();
    DetectAngle = gPXEngines.DetectAngle;
    DetectAngleAux = DetectAngleAuxDefault;
    LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Set to use Corvane AO.\n", PX_WHERE);
    int32_t status = 0;
    IdentifyProductSetting(nullptr, nullptr, &status);
    LogResetLine(__func__);
    PXRunEngineResets();
  }
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Success, PXInitializeCount = %d, DebugLevel = 0x%X\n",
             PX_WHERE, nPXInitializeCount, nDebugLevel);
  return 0;
}

ZELK_EXPORT int32_t TerminateLib() {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: TerminateLib\n", PX_WHERE);
  // Stops at 0, so a surplus TerminateLib cannot unbalance the next InitializeLib, though it still
  // runs the releases and resets.
  if (nPXInitializeCount > 0) --nPXInitializeCount;
  PXRunEngineReleases();
  if (nPXInitializeCount == 0) {
    LogResetLine(__func__);
    PXRunEngineResets();
  }
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: TerminateLib, nPXInitializeCount = %d\n", PX_WHERE,
             nPXInitializeCount);
  return 0;
}

ZELK_EXPORT int32_t SetDebugMode(int32_t level, const char* path) {
  uint32_t oldLevel = nDebugLevel;
  nDebugLevel = static_cast<uint32_t>(level);
  char folder[kPXDebugFolderSize];
  // A folder that does not fit leaves the old one in place, while the new level has already taken
  // effect.
  if (BuildDebugModeFolder(path, folder)) {
    memcpy(strDebugFolder, folder, sizeof folder);
    if (strDebugFolder[0] == '\0')
      GetLibraryDir(kPXDebugFolderSize, strDebugFolder);
    else if (level != 0)
      mkdir(strDebugFolder, 0700);
  }
  // Written only when logging was off before, so changing one nonzero level to another does not
  // repeat it.
  if (oldLevel == 0) LogLocationAndVersion(true);
  return 0;
}

ZELK_EXPORT int32_t IdentifyProductSetting(const char* productId, const char* dataFile, int32_t* pStatus) {
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s In: ID=0x%s, DataFile=%s\n", PX_WHERE, TextOrNull(productId),
             TextOrNull(dataFile));
  GetProductSetting(nullptr, productId, 0, nullptr);
  if (pStatus) *pStatus = SS_SUCCESS;
  // Starts at 0 so that a lookup that writes nothing passes on sheet type 0.
  int32_t sheetType = 0;
  GetProductData(productId, "M2SSHEETTYPE", &sheetType, sizeof sheetType);
  PXSetCarrierSheetType(sheetType);
  LogMessage(kPXLogEntry, "", "", "[%s:%d] %s Out: Success\n", PX_WHERE);
  return 0;
}

PXEngineOutcome PXTranslateEngineCode(int32_t engineCode) {
  // Positive codes also become plain success, so a caller that needs the value must take it from
  // the engine code.
  if (engineCode >= 0) return {0, SS_SUCCESS};
  switch (engineCode) {
    case -2:
      return {ERR_BADVALUE, SS_ILLEGALDATA};
    case -3:
      return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case -4:
      return {ERR_NOTSUPPORT, SS_ILLEGALDATA};
    case -6:
      return {ERR_DATAERROR, SS_PROCESSFAILED};
    case -301:
      // The one negative code with result 0: only the status tells the caller that the data was
      // refused.
      return {0, SS_ILLEGALDATA};
    case -302:
      return {ERR_DATAERROR, SS_ILLEGALDATA};
    default:
      // Takes the negative codes not listed, such as -1 and -5.
      return {ERR_UNKNOWN, SS_ILLEGALDATA};
  }
}
