// Temporary folders and small file helpers for tests.
#include "TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char templ[] = "/tmp/zelktest.XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal instead of throwing, and an exception leaving
  // a destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void WriteFileText(const std::string& path, const std::string& text, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // open reduces the mode by the umask and ignores it for a file that already exists; fchmod sets
  // it exactly in both cases.
  fchmod(fd, mode);
  close(fd);
  if (!ok) throw std::runtime_error("short write to " + path);
}

// A separator at the very end adds no empty last line, but one in the middle does: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text, const std::string& sep) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + sep.size();
  }
  return lines;
}

std::set<std::string> FileNamesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  return names;
}
