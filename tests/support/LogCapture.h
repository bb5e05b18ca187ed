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

 private:
  void Close();
  TempDir dir_;
  bool open_ = false;
};
