// The driver debug log opened by the test itself into a temporary folder.
#include "DriverLog.h"

#include "dbg.h"

ScopedDriverLog::ScopedDriverLog(uint32_t level) {
  TerminateDbg();
  std::string conf = dir_.file("Debug.conf");
  WriteFileText(conf, ConfigText(level));
  InitializeDbgFrom(conf.c_str(), dir_.slash().c_str());
}

ScopedDriverLog::~ScopedDriverLog() {
  TerminateDbg();
  gdwDebugLevel = 0;
  szLogFile[0] = '\0';
}
