// The example host (`scanhost`) as a program of a build tree, for the host's tests: runs with the
// tree's scanner simulator first on the library path, the files it leaves and its PNM headers.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

// Runs a command with standard error folded into the output.
inline ChildOutcome RunShell(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  const std::vector<std::string> command = ProgramCommand(argv);
  sh.insert(sh.end(), command.begin(), command.end());
  return RunProgram(sh, "", env);
}

// The host of build tree `tree` on a scenario file, with the tree's simulator first on the
// library path.
inline ChildOutcome RunHostOf(const std::string& tree, const std::string& scenario, const std::string& driver,
                              const std::string& outDir, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {tree + "/bin/scanhost", driver, "--out", outDir};
  argv.insert(argv.end(), options.begin(), options.end());
  return RunShell(argv, {"LD_LIBRARY_PATH=" + tree + "/usbsim", "USBSIM_SCENARIO=" + scenario});
}

// The names in a folder, sorted, without the dot files.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Header fields of a PNM file: magic, width, height, maxval (none for P4), and the header length.
struct PnmHeader {
  std::string magic;
  unsigned width = 0, height = 0, maxval = 0;
  size_t length = 0;
};

inline PnmHeader ReadPnmHeader(const std::string& bytes) {
  PnmHeader h;
  std::istringstream in(bytes.substr(0, 64));
  in >> h.magic >> h.width >> h.height;
  if (h.magic != "P4") in >> h.maxval;
  if (!in || in.get() != '\n') return PnmHeader();
  h.length = static_cast<size_t>(in.tellg());
  return h;
}
