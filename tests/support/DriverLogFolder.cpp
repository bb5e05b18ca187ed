// A temporary folder that receives the driver log, and the system configuration file that sends
// a loaded driver's log there.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "DriverLog.h"

const char ScopedDriverConfig::kConfigFolder[] = "/tmp/DrvLog";
const char ScopedDriverConfig::kConfigPath[] = "/tmp/DrvLog/Debug.conf";

std::string DriverLogFolder::ConfigText(uint32_t level) const {
  return "DebugLevel " + std::to_string(level) + "\nSavePath " + dir_.slash() + "\nBufferedLog 0\n";
}

// A log that was never created reads as empty text, so Has is false and Count is 0 for a nonempty
// fragment.
std::string DriverLogFolder::Text() const {
  std::string path = dir_.file("ZELKDrv.txt");
  return FileExists(path) ? ReadFileText(path) : std::string();
}

int DriverLogFolder::Count(const std::string& fragment) const {
  int n = 0;
  for (const std::string& line : SplitLines(Text(), "\r\n")) n += line.find(fragment) != std::string::npos;
  return n;
}

void DriverLogFolder::Clear() const { WriteFileText(dir_.file("ZELKDrv.txt"), ""); }

std::vector<std::string> DriverLogFolder::Messages() const { return MessageLines(false); }

std::vector<std::string> DriverLogFolder::VerbatimMessages() const { return MessageLines(true); }

std::vector<std::string> DriverLogFolder::MessageLines(bool verbatim) const {
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(Text(), "\r\n")) {
    // "<ids>:<time> : <column blanks><message>"
    size_t at = line.find(" : ");
    // A line without the separator is kept whole. When only blanks follow it, the search finds
    // nothing and the message becomes an empty string, so each line still yields one entry.
    size_t start = at == std::string::npos ? 0 : verbatim ? at + 3 : line.find_first_not_of(' ', at + 3);
    messages.push_back(start == std::string::npos ? std::string() : line.substr(start));
  }
  return messages;
}

ScopedDriverConfig::ScopedDriverConfig(uint32_t level) {
  struct stat st;
  // What exists is recorded before anything is created or overwritten, because the destructor
  // decides from these flags what to restore and what to remove.
  hadFolder_ = stat(kConfigFolder, &st) == 0;
  if (!hadFolder_) mkdir(kConfigFolder, 0700);
  hadFile_ = FileExists(kConfigPath);
  if (hadFile_) previous_ = ReadFileText(kConfigPath);
  WriteFileText(kConfigPath, ConfigText(level));
}

ScopedDriverConfig::~ScopedDriverConfig() {
  if (hadFile_)
    WriteFileText(kConfigPath, previous_);
  else
    unlink(kConfigPath);
  // rmdir removes only an empty folder, so the file has to go first; if something else was put
  // there, the folder stays.
  if (!hadFolder_) rmdir(kConfigFolder);
}
