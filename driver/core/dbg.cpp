// The driver debug log: reading the configuration file, opening the log and the free functions
// that every part of the driver logs and dumps through.
#include "dbg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BuildProfile.h"
#include "DbgPrint.h"
#include "TrustedFiles.h"
#include "ZelkDrvThreadType.h"

// Settles the log level and folder from a configuration file, opens one process-wide log object
// and sends all messages through DbgPrintf, which DbgDump also uses for its hex rows. The raw-file
// functions bypass the level and share only the save folder. Level 0 keeps messages silent until
// InitializeDbg has run. The globals are used without a lock here, so initialise before other
// threads log and terminate after they stop.
uint32_t gdwDebugLevel = 0;
char szSavePath[256] = "";
char szLogFile[256] = "";
CDbgPrint* pDbg = nullptr;
bool blDebugInitialized = false;
char DriverPath[256] = "";
double fCPUSpeed = 0.0;

namespace {

// With its terminator this takes 12 bytes, so SavePathFits accepts a folder of at most 256 - 1 -
// 12 = 243 characters.
const char kLogName[] = "ZELKDrv.txt";

// A save folder must leave room for the trailing '/' and the log name.
bool SavePathFits(const char* value) { return strlen(value) + 1 + sizeof kLogName <= sizeof szLogFile; }

void ReadConfiguration(const char* configPath, int* buffered) {
  FILE* f = OpenTrustedConfig(configPath);
  if (!f) return;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char key[1024], value[1024];
    // Lines with fewer than two words are skipped, and a value ends at its first blank. The word
    // buffers are as large as the line, so neither can overflow.
    if (sscanf(line, "%1023s %1023s", key, value) != 2) continue;
    if (strcmp(key, "DebugLevel") == 0)
      gdwDebugLevel = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else if (strcmp(key, "SavePath") == 0 && SavePathFits(value))
      snprintf(szSavePath, sizeof szSavePath, "%s", value);
    else if (strcmp(key, "BufferedLog") == 0)
      *buffered = atoi(value);
  }
  fclose(f);
}

bool BuildSavePathName(char* out, size_t size, const char* name) {
  // snprintf returns the length the full name needs, so a result of `size` or more means the path
  // was cut and must not be used.
  return snprintf(out, size, "%s%s", szSavePath, name) < static_cast<int>(size);
}

}  // namespace

// Opens the file anew on each call instead of using the settings already read; `value` stays
// untouched when the result is false.
bool DbgReadConfigValue(const char* configPath, const char* key, char* value, size_t size) {
  if (size == 0) return false;
  FILE* f = OpenTrustedConfig(configPath);
  if (!f) return false;
  bool found = false;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char word[1024], second[1024];
    if (sscanf(line, "%1023s %1023s", word, second) != 2 || strcmp(word, key) != 0) continue;
    snprintf(value, size, "%s", second);
    found = true;
  }
  fclose(f);
  return found;
}

void InitializeDbg() { InitializeDbgFrom(BuildProfile().configPath, BuildProfile().defaultSavePath); }

void InitializeDbgFrom(const char* configPath, const char* defaultSavePath) {
  if (blDebugInitialized) return;
  snprintf(szSavePath, sizeof szSavePath, "%s", defaultSavePath);
  int buffered = 1;
  ReadConfiguration(configPath, &buffered);
  size_t len = strlen(szSavePath);
  // File names are appended with no separator of their own, so "/tmp/logs" must become
  // "/tmp/logs/"; an empty folder becomes "/".
  if (len == 0 || szSavePath[len - 1] != '/') {
    szSavePath[len] = '/';
    szSavePath[len + 1] = '\0';
  }
  snprintf(szLogFile, sizeof szLogFile, "%s%s", szSavePath, kLogName);
  // The log folder is created private to the user when a level asks for a log at all.
  if (gdwDebugLevel > 0) mkdir(szSavePath, 0700);

  uint32_t options =
      buffered ? (kDbgOptionTime | kDbgOptionIds | kDbgOptionBuffered) : (kDbgOptionTime | kDbgOptionIds);
  CDbgPrint* log = new (std::nothrow) CDbgPrint(szLogFile, options, gdwDebugLevel);
  // An unusable log is dropped, so DbgPrintf sees a null pDbg and falls back to appending plain
  // lines.
  if (log && !log->IsUsable()) {
    delete log;
    log = nullptr;
  }
  pDbg = log;
  blDebugInitialized = true;
}

void TerminateDbg() {
  delete pDbg;
  pDbg = nullptr;
  // Lets the next InitializeDbg read the configuration again; the level and log path keep their
  // values, so messages until then go out as plain lines.
  blDebugInitialized = false;
}

int DbgPrintf(uint32_t level, const char* format, ...) {
  // At level 2, messages of levels 0 to 2 pass; at level 0 not even a level 0 message does.
  if (gdwDebugLevel < level || gdwDebugLevel == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = 0;
  if (pDbg) {
    n = pDbg->ThreadvPrintf(GetCurrentZelkThreadId(), level, format, args);
  } else if (szLogFile[0] != '\0') {
    // No log object: a plain line without prefixes.
    FILE* f = OpenAppendNoFollow(szLogFile);
    if (f) {
      n = vfprintf(f, format, args);
      fputc('\n', f);
      fclose(f);
    }
  }
  va_end(args);
  return n;
}

void DbgDump(uint32_t level, const void* data, uint32_t length) {
  if (gdwDebugLevel < level || length == 0 || gdwDebugLevel == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t row = 0; row < length; row += 16) {
    // Room for a five-digit offset with " : " (8), 16 bytes of three characters (48) and the
    // terminator: 57.
    char line[8 + 16 * 3 + 1];
    int used = snprintf(line, sizeof line, "%04x : ", row);
    for (uint32_t i = row; i < length && i < row + 16; ++i)
      used += snprintf(line + used, sizeof line - used, "%02x ", bytes[i]);
    DbgPrintf(level, "%s", line);
  }
}

int DbgNewThread(unsigned long threadId) { return pDbg ? pDbg->NewThreadColumn(threadId) : 0; }

int DbgDelThread(unsigned long threadId) { return pDbg ? pDbg->DeleteThreadColumn(threadId) : 0; }

int AppendDebugRawFile(const char* name, const void* data, uint32_t length) {
  char path[512];
  if (!BuildSavePathName(path, sizeof path, name)) return 0;
  return CDbgPrint::DebugSaveFileBin(path, data, length, 0);
}

int DeleteDebugRawFile(const char* name) {
  char path[512];
  if (!BuildSavePathName(path, sizeof path, name)) return 0;
  return unlink(path) == 0 ? 1 : 0;
}

int RenameDebugRawFile(const char* from, const char* to) {
  char source[512], target[512];
  if (!BuildSavePathName(source, sizeof source, from) || !BuildSavePathName(target, sizeof target, to))
    return 0;
  struct stat st;
  if (lstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // A missing target is fine and a regular file is replaced; lstat looks at the name itself, so a
  // link is seen as a link.
  if (lstat(target, &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  return rename(source, target) == 0 ? 1 : 0;
}

char* SafeDumpNameText(const char* serial, char* out, size_t size) {
  if (size == 0) return out;
  size_t used = 0;
  // The bound keeps one byte for the terminator. For "../A b#1" the leading dots, slash, blank and
  // '#' are dropped, leaving "Ab1".
  for (const char* p = serial ? serial : ""; *p != '\0' && used + 1 < size; ++p) {
    char c = *p;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || (c == '.' && used > 0);
    if (keep) out[used++] = c;
  }
  out[used] = '\0';
  if (used == 0) snprintf(out, size, "%s", "device");
  return out;
}

const char* GetDriverPath() { return DriverPath; }
void DetectCPUSpeed() { fCPUSpeed = 100.0; }
void LogToDV() {}
void DumpSystemEnvironmentToLog() {}
