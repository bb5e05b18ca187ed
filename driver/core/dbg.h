// The driver debug log: configuration, the process-wide log object and the raw-data dumps.
#pragma once

#include <cstddef>
#include <cstdint>

class CDbgPrint;

extern uint32_t gdwDebugLevel;   // configured level; 0 = silent
extern char szSavePath[256];     // folder of the log and the raw dumps, ends with '/'
extern char szLogFile[256];      // szSavePath + "ZELKDrv.txt"
extern CDbgPrint* pDbg;          // the open log object, or null
extern bool blDebugInitialized;  // the configuration has been read and the log opened
extern char DriverPath[256];
extern double fCPUSpeed;

// Reads the build's configuration file and opens the log; nothing when already open.
void InitializeDbg();
// The same with the configuration file and the default save folder given (tests use this).
void InitializeDbgFrom(const char* configPath, const char* defaultSavePath);
void TerminateDbg();
// Reads the configuration file `configPath` under the same trust rule as the log's settings and
// copies into `value` (at most `size` - 1 characters) the second word of the last line whose first
// word is exactly `key`. False when the file is missing or untrusted or no line has the key.
bool DbgReadConfigValue(const char* configPath, const char* key, char* value, size_t size);

int DbgPrintf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(uint32_t level, const void* data, uint32_t length);
int DbgNewThread(unsigned long threadId);
int DbgDelThread(unsigned long threadId);

int AppendDebugRawFile(const char* name, const void* data, uint32_t length);
int DeleteDebugRawFile(const char* name);
// Renames the dump `from` to `to` in the save folder. Refused (0) when `from` is not a regular file
// or `to` is a symbolic link, so that a dump never follows or replaces a link.
int RenameDebugRawFile(const char* from, const char* to);
// The text a device gives dump file names: `serial` reduced to letters, digits, '.', '-' and '_'
// (other characters dropped, a leading '.' too), "device" when nothing is left. Truncated to fit
// `size`; returns `out`.
char* SafeDumpNameText(const char* serial, char* out, size_t size);

const char* GetDriverPath();
void DetectCPUSpeed();
void LogToDV();
void DumpSystemEnvironmentToLog();
