// The single-model driver's text logs and raw dumps: the configuration, the bounded line buffer,
// the files in the save folder (never created, opened without following links), and the
// parameter and gamma logs.
#include "debug.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "TrustedFiles.h"
#include "ZelkClock.h"
#include "scanner.h"

std::atomic<int32_t> gDebugLevel{0};
char DebugFilePath[kDebugPathSize] = "/tmp/DrvLog/";
thread_local char DebugString[kDebugStringSize];

const char kFunctionLog[] = "qomuDll.txt";
const char kParameterLog[] = "qomuParam.txt";
const char kGammaLog[] = "qomuGammaTable.txt";
const char kVariableLog[] = "qomuVar.txt";
const char kImageThreadLog[] = "qomuImageThread.txt";
const char kRawImageFile[] = "Image0.raw";
const char kDebugConfigPath[] = "/tmp/DrvLog/Debug.conf";

namespace {

const char kDefaultFolder[] = "/tmp/DrvLog/";
// Levels are cumulative: from 2 on the parameter and gamma logs are written, and from 7 on the raw
// dumps and the deletions run as well. Between 2 and 6 old logs therefore stay in place and new
// lines are appended to them.
enum : int32_t { kDumpLevel = 7, kLogLevel = 2 };
enum : uint32_t { kConfigLineSize = 1024, kGammaBytesPerLine = 16 };

// DebugFilePath + file into `path`; false when no folder is usable or the joined path would pass
// 259 characters.
bool DebugFileName(char* path, const char* file) {
  if (DebugFilePath[0] == '\0') return false;
  // snprintf returns the length the whole path would need, so a result of 260 or more means it was
  // cut. With the 12-character default folder a file name of 247 characters still fits (259),
  // while one of 248 is refused.
  const int n = snprintf(path, kDebugPathSize, "%s%s", DebugFilePath, file);
  return n > 0 && n < static_cast<int>(kDebugPathSize);
}

// A base-10 number at the start of `text`; text after the digits is ignored, no digits give 0.
int32_t DecimalValue(const char* text) {
  errno = 0;
  long v = strtol(text, nullptr, 10);
  // strtol stops at the limits of long, so a number that is too large ends at INT32_MAX here
  // instead of wrapping: "99999999999" gives 2147483647, and "7abc" gives 7.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Takes a SavePath value with its final '/'; a folder that leaves no room for it is unusable.
void SetSavePath(const char* value) {
  const size_t n = strlen(value);
  const bool slash = n > 0 && value[n - 1] == '/';
  // Counts the '/' still to be added and keeps one byte for the terminator. A value of 259
  // characters fits if it ends in '/', but without one it would need 260 and is refused.
  if (n + (slash ? 0 : 1) >= kDebugPathSize) {
    // The empty string is the mark DebugFileName tests for. A later SavePath line in the same
    // configuration can still set a usable folder.
    DebugFilePath[0] = '\0';
    return;
  }
  memcpy(DebugFilePath, value, n);
  if (!slash) DebugFilePath[n] = '/';
  DebugFilePath[n + (slash ? 0 : 1)] = '\0';
}

// Lines are taken in order, so the last DebugLevel or SavePath wins. Values end at the first
// blank: "SavePath /tmp/my logs" sets "/tmp/my/".
void ReadConfiguration(FILE* f) {
  char line[kConfigLineSize];
  while (fgets(line, sizeof line, f)) {
    // Both are as large as the line buffer and match the 1023 limit in the sscanf format; change
    // the three together.
    char key[kConfigLineSize], value[kConfigLineSize];
    if (sscanf(line, "%1023s %1023s", key, value) != 2) continue;  // a key without a value is ignored
    if (strcmp(key, "DebugLevel") == 0)
      gDebugLevel = DecimalValue(value);
    else if (strcmp(key, "SavePath") == 0)
      SetSavePath(value);
  }
}

int DeleteAtDumpLevel(const char* file) {
  if (gDebugLevel < kDumpLevel) return 1;
  char path[kDebugPathSize];
  if (!DebugFileName(path, file)) return 0;
  return unlink(path) == 0 ? 1 : 0;
}

void LocalClock(int* hour, int* minute, int* second) {
  // Zeroed first, so that a field the clock call does not fill reads as 0.
  struct tm now {};
  GetZelkLocalTime(&now);
  *hour = now.tm_hour;
  *minute = now.tm_min;
  *second = now.tm_sec;
}

}  // namespace

int DebugInitialize() { return DebugInitializeFrom(kDebugConfigPath); }

int DebugInitializeFrom(const char* configPath) {
  // The folder goes back to the default before the file is opened, so it is usable even when the
  // open fails. The level is not reset: a file without a DebugLevel line leaves the earlier one in
  // force.
  snprintf(DebugFilePath, sizeof DebugFilePath, "%s", kDefaultFolder);
  FILE* f = OpenTrustedConfig(configPath);
  if (!f) return 0;
  ReadConfiguration(f);
  fclose(f);
  return 1;
}

// `text` may be this thread's DebugString itself, as LogPrintf passes it. That works because the
// buffer is cleared only on the path that writes nothing.
int LogOutput(const char* file, const char* text, uint32_t length, int32_t level) {
  if (gDebugLevel < level) {
    memset(DebugString, 0, sizeof DebugString);
    return 1;
  }
  char path[kDebugPathSize];
  if (!DebugFileName(path, file)) return 0;
  FILE* f = OpenAppendNoFollow(path);
  if (!f) return 0;
  fwrite(text, 1, length, f);
  fputc('\n', f);
  fclose(f);
  return 1;
}

int LogPrintf(const char* file, int32_t level, const char* format, ...) {
  // Skips the formatting but still goes through LogOutput, which clears DebugString.
  if (gDebugLevel < level) return LogOutput(file, "", 0, level);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(DebugString, sizeof DebugString, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the full line would have had. A 300-character line is logged as
  // its first 259 characters, so the write never reads past the buffer.
  const uint32_t length = static_cast<uint32_t>(n) < sizeof DebugString ? n : sizeof DebugString - 1;
  return LogOutput(file, DebugString, length, level);
}

// Adds no newline, unlike LogOutput, so successive blocks lie back to back in the file. A dump
// that cannot be written is dropped without telling the caller.
int ImageOutput(const char* file, const void* data, uint32_t length) {
  if (gDebugLevel < kDumpLevel) return 1;
  char path[kDebugPathSize];
  if (!DebugFileName(path, file)) return 1;
  FILE* f = OpenAppendNoFollow(path);
  if (!f) return 1;
  fwrite(data, 1, length, f);
  fclose(f);
  return 1;
}

int DeleteLogFile(const char* file) { return DeleteAtDumpLevel(file); }

int DeleteImageFile(const char* file) { return DeleteAtDumpLevel(file); }

// Depends on the level and folder that DebugInitialize reads; at the initial level 0 nothing is
// removed. Results are ignored, since a file that does not exist gives 0 and must not stop the
// remaining deletions.
void DeleteOldLogFiles() {
  for (const char* log : {kFunctionLog, kParameterLog, kGammaLog, kImageThreadLog, kVariableLog})
    DeleteLogFile(log);
  DeleteImageFile(kRawImageFile);
}

void LogIn(const char* name, int32_t level) { LogPrintf(kFunctionLog, level, "In   %d : %s :", 0, name); }

void LogOut(const char* name, int32_t result, int32_t level) {
  LogPrintf(kFunctionLog, level, "Out  %d : %s :", result, name);
}

void WriteParameterLog(const tagScanParameter& p) {
  // LogPrintf checks the level too; leaving here saves the clock call and a call for each field.
  if (gDebugLevel < kLogLevel) return;
  int hour, minute, second;
  LocalClock(&hour, &minute, &second);
  // The time is not padded: 09:05:03 is logged as 9:5:3.
  LogPrintf(kParameterLog, kLogLevel, "======Parameter Debug Output Start========%d:%d:%d", hour, minute,
            second);
  // Packed fields are read into ints before they are passed on.
#define ZELK_PARAM(format, value) \
  LogPrintf(kParameterLog, kLogLevel, "AP.ScanParameter." format, static_cast<int>(value))
  ZELK_PARAM("Left = %i", p.Left);
  ZELK_PARAM("Top = %i", p.Top);
  ZELK_PARAM("Width = %i", p.Width);
  ZELK_PARAM("Length = %i", p.Length);
  ZELK_PARAM("PixelNum = %d", p.PixelNum);
  ZELK_PARAM("LineNum = %i", p.LineNum);
  ZELK_PARAM("ScanMode = %i", p.ScanMode);
  ZELK_PARAM("ScanMethod = %i", p.ScanMethod);
  ZELK_PARAM("BitPerPixel = %i", p.BitPerPixel);
  ZELK_PARAM("ScanSpeed = %i", p.ScanSpeed);
  ZELK_PARAM("Contrast = %i", p.Contrast);
  ZELK_PARAM("Brightness = %i", p.Brightness);
  ZELK_PARAM("HTPatternNo = %i", p.HTPatternNo);
  ZELK_PARAM("Highlight = %i", p.Highlight);
  ZELK_PARAM("Shadow = %i", p.Shadow);
  ZELK_PARAM("ColorFilter = %i", p.ColorFilter);
  ZELK_PARAM("Invert = %i", p.Invert);
  ZELK_PARAM("IntelligentMultiFeedStyle = %i", p.IntelligentMultiFeedStyle);
  ZELK_PARAM("ExtScanParam = 0x%X", p.ExtScanParam);
  ZELK_PARAM("RExposure = %i", p.RExposure);
  ZELK_PARAM("GExposure = %i", p.GExposure);
  ZELK_PARAM("BExposure = %i", p.BExposure);
  ZELK_PARAM("XRes = %i", p.XRes);
  ZELK_PARAM("YRes = %i", p.YRes);
  ZELK_PARAM("RGain = %i", p.RGain);
  ZELK_PARAM("GGain = %i", p.GGain);
  ZELK_PARAM("BGain = %i", p.BGain);
  ZELK_PARAM("lensPosition = %i", p.lensPosition);
  ZELK_PARAM("byBackgroundLines = %i", p.byBackgroundLines);
  ZELK_PARAM("byPagesThisJob = %i", p.byPagesThisJob);
  ZELK_PARAM("EnableBatchScan = %i", p.EnableBatchScan);
  ZELK_PARAM("wPaperLength = %i", p.wPaperLength);
  ZELK_PARAM("ExtIndex = %i", p.ExtIndex);
  ZELK_PARAM("ExtSize = %i", p.ExtSize);
  ZELK_PARAM("MaxPaperScan = %i", p.byPagesThisJob);  // the record has no field of its own for it
  ZELK_PARAM("UltraSonicIntension = %i", p.UltraSonicIntension);
  ZELK_PARAM("CompressionArgument = %i", p.CompressionArgument);
  ZELK_PARAM("HiWordLength = %i", p.HiWordLength);
  ZELK_PARAM("HiWordLineNum = %i", p.HiWordLineNum);
  ZELK_PARAM("ExtScanParam2 = 0x%0X", p.ExtScanParam2);
#undef ZELK_PARAM
  LogPrintf(kParameterLog, kLogLevel, "======Parameter Debug Output End==========");
}

void WriteGammaLogStart() {
  if (gDebugLevel < kLogLevel) return;
  int hour, minute, second;
  LocalClock(&hour, &minute, &second);
  LogPrintf(kGammaLog, kLogLevel, "======GammaTable Debug Output Start=======%d:%d:%d", hour, minute, second);
}

// Writes the end line too, so WriteGammaLogStart has to come first. A 512-byte table gives 32
// rows, labelled 0000 to 01f0; a length of 20 gives a row of 16 and a row of 4, and a length of 0
// only the end line.
void WriteGammaLogTable(const uint8_t* bytes, uint32_t length) {
  if (gDebugLevel < kLogLevel) return;
  for (uint32_t row = 0; row < length; row += kGammaBytesPerLine) {
    // `used` is the offset at which the next value is appended. A full row takes 7 + 16 x 3 = 55
    // characters, well within DebugString; check this sum before raising kGammaBytesPerLine.
    int used = snprintf(DebugString, sizeof DebugString, "%04x : ", row);
    for (uint32_t i = row; i < length && i < row + kGammaBytesPerLine; ++i)
      used += snprintf(DebugString + used, sizeof DebugString - used, "%02x ", bytes[i]);
    // Goes straight to LogOutput because the row is already in DebugString; LogPrintf would format
    // the buffer into itself.
    LogOutput(kGammaLog, DebugString, static_cast<uint32_t>(used), kLogLevel);
  }
  LogPrintf(kGammaLog, kLogLevel, "======GammaTable Debug Output End==========");
}
