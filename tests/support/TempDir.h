// Temporary folders and small file helpers for tests.
#pragma once

#include <set>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The folder's path with a trailing '/'.
  std::string slash() const { return path_ + "/"; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileText(const std::string& path);
bool FileExists(const std::string& path);
// The names of the entries of a folder, those beginning with "." left out; empty when it cannot be read.
std::set<std::string> FileNamesIn(const std::string& folder);
void WriteFileText(const std::string& path, const std::string& text, int mode = 0600);
std::vector<std::string> SplitLines(const std::string& text, const std::string& separator);
