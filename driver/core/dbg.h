// The driver debug log: configuration, the process-wide log object and the raw-data dumps.
#pragma once

#include <cstdint>

class CDbgPrint;

extern uint32_t gdwDebugLevel;     // configured level; 0 = silent
extern char szSavePath[256];       // folder of the log and the raw dumps, ends with '/'
extern char szLogFile[256];        // szSavePath + "ZELKDrv.txt"
extern CDbgPrint* pDbg;            // the open log object, or null
extern bool blDebugInitialized;    // the configuration has been read and the log opened
extern char DriverPath[256];
extern double fCPUSpeed;

// Reads the build's configuration file and opens the log; nothing when already open.
void InitializeDbg();
// The same with the configuration file and the default save folder given (tests use this).
void InitializeDbgFrom(const char* configPath, const char* defaultSavePath);
void TerminateDbg();

int DbgPrintf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DbgDump(uint32_t level, const void* data, uint32_t length);
int DbgNewThread(unsigned long threadId);
int DbgDelThread(unsigned long threadId);

int AppendDebugRawFile(const char* name, const void* data, uint32_t length);
int DeleteDebugRawFile(const char* name);

const char* GetDriverPath();
void DetectCPUSpeed();
void LogToDV();
void DumpSystemEnvironmentToLog();
