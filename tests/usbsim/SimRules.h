// Parsing of the simulator's text forms: rule lines, image blocks, byte lists and numbers.
#pragma once

#include <string>
#include <vector>

#include "SimDevice.h"

namespace usbsim {

// A whole-token number with automatic base (0x.. hexadecimal, 0.. octal).
bool ParseNumber(const std::string& token, long* value);

std::vector<std::string> SplitWords(const std::string& text);

// One rule line ("[on] ...: ..." or "image ..."), added to the device.
bool AddRuleLine(Device& device, const std::string& text, std::string* error);

// A byte list: hex digits (in pairs, blanks allowed between pairs), "quoted text", @file
// (relative to `baseDir`), at=N (zeros up to offset N) and pad=N (zeros up to length N).
bool ParseBytes(const std::string& text, const std::string& baseDir, Bytes* out, std::string* error);

}  // namespace usbsim
