// A copy of the running build's profile whose driver configuration file lies in a temporary
// folder, for code that reads "KatorTransferSize" and the log settings; it also keeps the driver's
// save folder (szSavePath) as it was.
#pragma once

#include <cstring>
#include <string>

#include "BuildProfile.h"
#include "TempDir.h"
#include "dbg.h"

class ConfiguredBuild {
 public:
  ConfiguredBuild() : profile_(BuildProfile()), path_(dir_.file("Debug.conf")) {
    profile_.configPath = path_.c_str();
    memcpy(savedPath_, szSavePath, sizeof savedPath_);
  }
  ~ConfiguredBuild() { memcpy(szSavePath, savedPath_, sizeof savedPath_); }
  void Write(const std::string& text, int mode = 0600) { WriteFileText(path_, text, mode); }
  const ZelkBuildProfile* profile() const { return &profile_; }

 private:
  TempDir dir_;
  ZelkBuildProfile profile_;
  std::string path_;
  char savedPath_[sizeof szSavePath];
};
