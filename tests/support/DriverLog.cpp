// The driver debug log opened into a temporary folder for one test, and read back.
#include "DriverLog.h"

#include "dbg.h"

ScopedDriverLog::ScopedDriverLog(uint32_t level) {
  // The previous log is ended before the new configuration is written and handed to
  // InitializeDbgFrom.
  TerminateDbg();
  std::string conf = dir_.file("Debug.conf");
  WriteFileText(conf,
                "DebugLevel " + std::to_string(level) + "\nSavePath " + dir_.slash() + "\nBufferedLog 0\n");
  InitializeDbgFrom(conf.c_str(), dir_.slash().c_str());
}

ScopedDriverLog::~ScopedDriverLog() {
  TerminateDbg();
  // The level and the file name are globals that outlive this object, so they are reset for
  // whatever runs next.
  gdwDebugLevel = 0;
  szLogFile[0] = '\0';
}

std::string ScopedDriverLog::Text() const {
  std::string path = dir_.file("ZELKDrv.txt");
  return FileExists(path) ? ReadFileText(path) : std::string();
}

int ScopedDriverLog::Count(const std::string& fragment) const {
  int n = 0;
  // Counts lines, not occurrences: a line that holds the fragment twice adds 1.
  for (const std::string& line : SplitLines(Text(), "\r\n")) n += line.find(fragment) != std::string::npos;
  return n;
}

void ScopedDriverLog::Clear() const { WriteFileText(dir_.file("ZELKDrv.txt"), ""); }

std::vector<std::string> ScopedDriverLog::Messages() const { return MessageLines(false); }

std::vector<std::string> ScopedDriverLog::VerbatimMessages() const { return MessageLines(true); }

std::vector<std::string> ScopedDriverLog::MessageLines(bool verbatim) const {
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(Text(), "\r\n")) {
    // "<ids>:<time> : <column blanks><message>"
    size_t at = line.find(" : ");
    // For "7:10 :   open" the separator is at 4: verbatim starts at 7 and gives "  open",
    // otherwise the start is 9 and gives "open".
    size_t start = at == std::string::npos ? 0 : verbatim ? at + 3 : line.find_first_not_of(' ', at + 3);
    messages.push_back(start == std::string::npos ? std::string() : line.substr(start));
  }
  return messages;
}
