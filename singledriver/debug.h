// The single-model driver's text logs and raw dumps: plain lines without prefixes or time stamps,
// written into one folder as far as the configured debug level allows.
#pragma once

#include <atomic>
#include <cstdint>

struct tagScanParameter;

enum : uint32_t {
  kDebugPathSize = 260,    // a path of at most 259 characters
  kDebugStringSize = 260,  // one formatted line
};

// The level read from the configuration file; 0 at load, 0 writes nothing.
extern std::atomic<int32_t> gDebugLevel;
// The folder of the logs and dumps, always ending in '/'; empty while the configured folder is
// too long for a path, so that nothing is written.
extern char DebugFilePath[kDebugPathSize];
// The buffer each line is formatted into before it is written. One per thread: the host's thread
// owns the lines of the exports, and the read thread's transfers and DoCancel format their own.
extern thread_local char DebugString[kDebugStringSize];

// The files, each relative to DebugFilePath.
extern const char kFunctionLog[];     // "qomuDll.txt": entry and exit lines and internal steps
extern const char kParameterLog[];    // "qomuParam.txt": the host's scan parameter
extern const char kGammaLog[];        // "qomuGammaTable.txt": the gamma tables sent
extern const char kVariableLog[];     // "qomuVar.txt": one geometry line per scan
extern const char kImageThreadLog[];  // "qomuImageThread.txt": only removed at start-up
extern const char kRawImageFile[];    // "Image0.raw": the raw blocks of a scan
// The configuration file, always at that place whatever SavePath says.
extern const char kDebugConfigPath[];

// Sets DebugFilePath to "/tmp/DrvLog/" and reads DebugLevel and SavePath from the configuration
// file. Returns 1 when the file was read, 0 when it could not be opened or is not trusted (the
// level then keeps its value).
int DebugInitialize();
// The same with another configuration file (tests).
int DebugInitializeFrom(const char* configPath);

// Appends `length` bytes of `text` and a newline to the file when the level reaches `level`;
// returns 1, or 0 when the file cannot be opened. Below the level it writes nothing, clears this
// thread's DebugString and returns 1.
int LogOutput(const char* file, const char* text, uint32_t length, int32_t level);
// Formats one line (bounded by DebugString) and writes it as LogOutput does.
int LogPrintf(const char* file, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// At level 7 and above appends `length` bytes to the file; returns 1 in every case.
int ImageOutput(const char* file, const void* data, uint32_t length);
// At level 7 and above remove the file and return 1 when it was removed, else 0; below level 7
// they remove nothing and return 1.
int DeleteLogFile(const char* file);
int DeleteImageFile(const char* file);
// The start-up deletions of InitializeDriver: the text logs and the raw image file.
void DeleteOldLogFiles();

// The entry and exit lines of the function log: "In   %d : <name> :" with 0 and
// "Out  %d : <name> :" with the result.
void LogIn(const char* name, int32_t level = 2);
void LogOut(const char* name, int32_t result, int32_t level = 2);

// The parameter log of SetScanParameter: a header with the local time, one line per field of the
// host's record, and the end line.
void WriteParameterLog(const tagScanParameter& parameter);
// The gamma log of SetGammaTable: the header with the local time, then the bytes sent as
// "%04x : " lines of 16 "%02x " values, and the end line.
void WriteGammaLogStart();
void WriteGammaLogTable(const uint8_t* bytes, uint32_t length);
