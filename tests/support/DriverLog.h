// The driver debug log opened into a temporary folder for one test, and read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"

class ScopedDriverLog {
 public:
  // Opens the log unbuffered at `level`; the destructor closes it and silences the driver again.
  explicit ScopedDriverLog(uint32_t level = 3);
  ~ScopedDriverLog();
  ScopedDriverLog(const ScopedDriverLog&) = delete;
  ScopedDriverLog& operator=(const ScopedDriverLog&) = delete;

  std::string Text() const;
  bool Has(const std::string& fragment) const { return Text().find(fragment) != std::string::npos; }
  // The messages of the log's lines, without their id, time and indentation prefixes.
  std::vector<std::string> Messages() const;
  // The same, keeping each message's leading blanks (exact for the messages of the thread that
  // opened the log, which writes at column 0).
  std::vector<std::string> VerbatimMessages() const;
  // The number of lines that hold `fragment`.
  int Count(const std::string& fragment) const;
  // Empties the log file.
  void Clear() const;

 private:
  std::vector<std::string> MessageLines(bool verbatim) const;
  TempDir dir_;
};
