// The driver debug log written into a temporary folder for one test, and read back: opened by the
// test itself, or by the driver under test through the system's configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempDir.h"

// A temporary folder that receives "ZELKDrv.txt", with readers of the log's lines.
class DriverLogFolder {
 public:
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
  const TempDir& Folder() const { return dir_; }

 protected:
  // The configuration text that sends an unbuffered log of `level` into the folder.
  std::string ConfigText(uint32_t level) const;
  TempDir dir_;

 private:
  std::vector<std::string> MessageLines(bool verbatim) const;
};

class ScopedDriverLog : public DriverLogFolder {
 public:
  // Opens the log unbuffered at `level`; the destructor closes it and silences the driver again.
  explicit ScopedDriverLog(uint32_t level = 3);
  ~ScopedDriverLog();
  ScopedDriverLog(const ScopedDriverLog&) = delete;
  ScopedDriverLog& operator=(const ScopedDriverLog&) = delete;
};

// Writes the driver's system configuration file "/tmp/DrvLog/Debug.conf" so that a driver that
// opens its log (InitializeDriver, GetDeviceList) logs unbuffered at `level` into the folder; the
// destructor puts back what was there. Tests that use it hold the lock "system_paths".
class ScopedDriverConfig : public DriverLogFolder {
 public:
  explicit ScopedDriverConfig(uint32_t level = 3);
  ~ScopedDriverConfig();
  ScopedDriverConfig(const ScopedDriverConfig&) = delete;
  ScopedDriverConfig& operator=(const ScopedDriverConfig&) = delete;

  static const char kConfigFolder[];
  static const char kConfigPath[];

 private:
  bool hadFolder_ = false;
  bool hadFile_ = false;
  std::string previous_;
};
