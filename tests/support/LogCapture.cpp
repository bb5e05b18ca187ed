// The level-1 driver log captured into message texts for tests.
#include "LogCapture.h"

#include <unistd.h>

#include "dbg.h"

LogCapture::LogCapture() {
  TerminateDbg();
  std::string conf = dir_.file("Debug.conf");
  WriteFileText(conf, "DebugLevel 1\nSavePath " + dir_.path() + "\nBufferedLog 0\n");
  InitializeDbgFrom(conf.c_str(), dir_.slash().c_str());
  open_ = true;
}

LogCapture::~LogCapture() { Close(); }

void LogCapture::Close() {
  // Lets the destructor run after a Take without ending a log that other code has opened since.
  if (!open_) return;
  TerminateDbg();
  gdwDebugLevel = 0;
  szLogFile[0] = '\0';
  open_ = false;
}

std::vector<std::string> LogCapture::Take() { return TakeLines(false); }

std::vector<std::string> LogCapture::TakeVerbatim() { return TakeLines(true); }

std::vector<std::string> LogCapture::TakeLines(bool verbatim) {
  // Closing first ends the capture, so a LogCapture yields its messages once.
  Close();
  std::string path = dir_.file("ZELKDrv.txt");
  std::vector<std::string> messages;
  if (!FileExists(path)) return messages;
  for (const std::string& line : SplitLines(ReadFileText(path), "\r\n")) {
    // "<ids>:<time> : <column blanks><message>"
    size_t at = line.find(" : ");
    // For "7:10 :   abc" the separator is at 4: verbatim starts at 7 and keeps two blanks,
    // otherwise at 9. A line without a separator stays whole.
    size_t start = at == std::string::npos ? 0 : verbatim ? at + 3 : line.find_first_not_of(' ', at + 3);
    // An all-blank message gives npos, which substr would throw on.
    messages.push_back(start == std::string::npos ? std::string() : line.substr(start));
  }
  unlink(path.c_str());
  return messages;
}
