// Captures what driver code writes to the debug log at level 1, as a list of message texts.
#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

class LogCapture {
 public:
  // Opens the driver log unbuffered at level 1 in a temporary folder.
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Closes the log and returns its messages without the line prefixes.
  std::vector<std::string> Take();
  // The same, keeping each message's leading blanks (exact for messages of the thread that
  // opened the log, which writes at column 0).
  std::vector<std::string> TakeVerbatim();

 private:
  void Close();
  std::vector<std::string> TakeLines(bool verbatim);
  TempDir dir_;
  bool open_ = false;
};
