// Shared derivation rules of the direct models and the configured transfer size.
#include "DirectModelRules.h"

#include <cstdio>

#include "BuildProfile.h"
#include "dbg.h"

namespace {

const uint32_t kDefaultKatorTransferSize = 65536;
const uint32_t kLargestReadLength = 0xFFFFFF;  // the READ command block carries 24 bits

// The pattern number is cleared along with the mode, since grey output no longer uses a halftone
// pattern.
void MakeGrey8(tagScanParameter* d) {
  d->ScanMode = 2;
  d->BitPerPixel = 8;
  d->HTPatternNo = 0;
}

}  // namespace

// Covers 201 to 300 dpi inclusive and returns true only if it changed the request. Lineart and
// halftone also become grey 8 here.
bool ScanMidResolutionsAt200(CScanner* model) {
  tagScanParameter& d = model->NewScanParameter;
  if (d.XRes < 201 || d.XRes > 300) return false;
  d.XRes = d.YRes = 200;
  model->blScaling = 1;
  if (d.ScanMode == 0 || d.ScanMode == 1) MakeGrey8(&d);
  return true;
}

// The set must be ascending and hold at least one entry. With 200, 300 and 600, a request for 240
// becomes 300 and 1200 becomes 600; an exact match returns false and changes nothing.
bool SnapToOpticalResolution(CScanner* model, const uint16_t* set, size_t count) {
  tagScanParameter& d = model->NewScanParameter;
  uint16_t chosen = set[count - 1];
  for (size_t i = 0; i < count; ++i) {
    if (d.XRes == set[i]) return false;
    if (d.XRes < set[i]) {
      chosen = set[i];
      break;
    }
  }
  d.XRes = d.YRes = chosen;
  model->blScaling = 1;
  return true;
}

// Returns whether the mode was changed. With toColour, grey requests are raised to 24-bit colour
// as well; other modes stay untouched.
bool ScanBinaryAsGreyOrColour(CScanner* model, bool toColour) {
  tagScanParameter& d = model->NewScanParameter;
  bool binary = d.ScanMode == 0 || d.ScanMode == 1;
  if (!toColour) {
    if (binary) MakeGrey8(&d);
    return binary;
  }
  if (!binary && d.ScanMode != 2) return false;
  if (binary) d.HTPatternNo = 0;
  d.ScanMode = 4;
  d.BitPerPixel = 24;
  return true;
}

// Empty, zero or non-digit text gives the default, so "64k" yields 65536, while "20000000" is
// capped at 16777215.
uint32_t ParseKatorTransferSize(const char* word) {
  uint32_t value = 0;
  if (*word == '\0') return kDefaultKatorTransferSize;
  for (const char* c = word; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultKatorTransferSize;
    // Saturates just above the largest READ length, so no digit string can wrap.
    value = value > kLargestReadLength ? value : value * 10 + static_cast<uint32_t>(*c - '0');
  }
  if (value == 0) return kDefaultKatorTransferSize;
  return value > kLargestReadLength ? kLargestReadLength : value;
}

uint32_t ReadKatorTransferSize(const char* configPath) {
  char word[256];
  if (!DbgReadConfigValue(configPath, "KatorTransferSize", word, sizeof word))
    return kDefaultKatorTransferSize;
  return ParseKatorTransferSize(word);
}

// The configured transfer size is read last and replaces the default set first.
void InitializeSoftwareImagingModel(CScanner* model) {
  model->dwTransferSize = kDefaultKatorTransferSize;
  model->bQualityMode = 1;
  model->blR2EOPStyle = 0;
  snprintf(szSavePath, sizeof szSavePath, "%s", "/tmp/");
  model->dwTransferSize = ReadKatorTransferSize(BuildProfile().configPath);
}
