// Scenario files: devices, their data and rules for processes started from a shell.
//
//   usbsim 1
//   [device NAME]
//   ids 0xVVVV 0xPPPP | ids BUILD-NAME
//   personality scsi10|cdb12   (first in its section: it sets the INQUIRY and NVM defaults
//                          and the command names of the rules)
//   endpoints 7 | endpoints bulk-in bulk-out interrupt-in
//   inquiry BYTES          (also inquiry.lunN, nvm, oem)
//   read DT[.Q] BYTES
//   list DT BYTES          (READ data of type DT taken in turn)
//   calibration.format|calibration.columns|calibration.outliers BYTES
//   background.front|background.rear BYTES
//   paper.image BYTES      (a PNM file, usually @FILE: the picture on every sheet side)
//   value ITEM N
//   on ...                 (a rule, as usbsim_rule takes it)
//   image ...              (an image block, as usbsim_rule takes it)
//
// Every error is reported on standard error as "FILE:LINE: message", and every usb_open fails
// from then on, so that a broken scenario never passes silently.
#include <cstdio>
#include <fstream>
#include <string>

#include "SimRegistry.h"
#include "SimRules.h"
#include "usbsim.h"

namespace usbsim {

namespace {

class ScenarioLoader {
 public:
  explicit ScenarioLoader(const std::string& path) : path_(path) {
    size_t slash = path.rfind('/');
    baseDir_ = slash == std::string::npos ? "." : path.substr(0, slash);
  }

  int Run() {
    std::ifstream f(path_);
    if (!f) {
      Error(0, "cannot open the scenario");
      return -1;
    }
    std::string line;
    while (std::getline(f, line)) {
      ++lineNo_;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
      if (lineNo_ == 1) {
        if (line != "usbsim 1") Error(lineNo_, "the first line must be \"usbsim 1\"");
        continue;
      }
      std::vector<std::string> words = SplitWords(line);
      if (words.empty() || words[0][0] == '#') continue;
      Line(line, words);
    }
    if (lineNo_ == 0) Error(0, "the scenario is empty");
    return errors_ ? -1 : added_;
  }

 private:
  void Error(int line, const std::string& message) {
    fprintf(stderr, "%s:%d: %s\n", path_.c_str(), line, message.c_str());
    SetError(path_ + ":" + std::to_string(line) + ": " + message);
    MarkScenarioBroken();
    ++errors_;
  }

  // The text after the first `n` words of the line.
  static std::string Rest(const std::string& line, size_t n) {
    size_t i = 0;
    for (size_t w = 0; w < n; ++w) {
      i = line.find_first_not_of(" \t", i);
      i = line.find_first_of(" \t", i);
      if (i == std::string::npos) return "";
    }
    return line.substr(i);
  }

  void Line(const std::string& line, const std::vector<std::string>& w) {
    if (w[0][0] == '[') return Section(line);
    if (device_ < 0) return Error(lineNo_, "'" + w[0] + "' outside a [device] section");
    const std::string& key = w[0];
    if (key == "ids") return Ids(w);
    if (key == "personality" && w.size() == 2) return Check(SetDevicePersonality(device_, w[1]));
    if (key == "endpoints") return Endpoints(w);
    if (key == "inquiry" || key.rfind("inquiry.lun", 0) == 0 || key == "nvm" || key == "oem")
      return SetBytes(key, Rest(line, 1));
    if (key == "read" && w.size() >= 2) return SetBytes("read." + w[1], Rest(line, 2));
    if (key == "list" && w.size() >= 2) return SetBytes("list." + w[1], Rest(line, 2));
    if (key.rfind("calibration.", 0) == 0 || key.rfind("background.", 0) == 0 || key == "paper.image")
      return SetBytes(key, Rest(line, 1));
    if (key == "value" && w.size() == 3) {
      long v = 0;
      if (!ParseNumber(w[2], &v)) return Error(lineNo_, "bad number '" + w[2] + "'");
      return Check(usbsim_set_value(device_, w[1].c_str(), v));
    }
    if (key == "on" || key == "image") return Check(usbsim_rule(device_, line.c_str()));
    Error(lineNo_, "unknown key '" + key + "'");
  }

  void Section(const std::string& line) {
    std::vector<std::string> w = SplitWords(line.substr(1, line.size() > 1 ? line.size() - 2 : 0));
    if (line.back() != ']' || w.size() != 2 || w[0] != "device") {
      device_ = -1;
      return Error(lineNo_, "unknown section '" + line + "'");
    }
    device_ = usbsim_add(0, 0, "scsi10");
    if (device_ > 0) ++added_;
  }

  void Ids(const std::vector<std::string>& w) {
    int vid = 0, pid = 0;
    long a = 0, b = 0;
    if (w.size() == 2 && BuildIds(w[1], &vid, &pid)) return Check(SetDeviceIds(device_, vid, pid));
    if (w.size() == 3 && ParseNumber(w[1], &a) && ParseNumber(w[2], &b) && a > 0 && a <= 0xFFFF && b > 0 &&
        b <= 0xFFFF)
      return Check(SetDeviceIds(device_, static_cast<int>(a), static_cast<int>(b)));
    Error(lineNo_, "'ids' needs a vendor and a product id, or the name of a build with a USB row");
  }

  void Endpoints(const std::vector<std::string>& w) {
    long mask = 0;
    if (w.size() == 2 && ParseNumber(w[1], &mask))
      return Check(usbsim_set_endpoints(device_, static_cast<int>(mask)));
    mask = 0;
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "bulk-in")
        mask |= USBSIM_EP_BULK_IN;
      else if (w[i] == "bulk-out")
        mask |= USBSIM_EP_BULK_OUT;
      else if (w[i] == "interrupt-in")
        mask |= USBSIM_EP_INTERRUPT_IN;
      else
        return Error(lineNo_, "unknown endpoint '" + w[i] + "'");
    }
    Check(usbsim_set_endpoints(device_, static_cast<int>(mask)));
  }

  void SetBytes(const std::string& item, const std::string& text) {
    Bytes bytes;
    std::string error;
    if (!ParseBytes(text, baseDir_, &bytes, &error)) return Error(lineNo_, error);
    Check(usbsim_set_bytes(device_, item.c_str(), bytes.data(), static_cast<int>(bytes.size())));
  }

  void Check(int result) {
    if (result < 0) Error(lineNo_, usbsim_error());
  }

  std::string path_;
  std::string baseDir_;
  int lineNo_ = 0;
  int device_ = -1;
  int added_ = 0;
  int errors_ = 0;
};

}  // namespace

int LoadScenario(const std::string& path) { return ScenarioLoader(path).Run(); }

}  // namespace usbsim
