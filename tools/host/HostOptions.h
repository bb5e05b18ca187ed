// The example host's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostRecords.h"
#include "PageFiles.h"

namespace host {

struct HostOptions {
  std::string driver;  // the driver build's file
  std::string device;  // a device name of GetDeviceList; empty: the first device
  std::string outDir = "out";
  uint8_t mode = kModeColour;
  uint32_t bits = 24;
  uint16_t resolution = 300;
  uint8_t method = kMethodDuplex;
  uint32_t pages = 0;            // 0: until the job ends
  uint8_t colorFilter = 0;       // --filter: 0 none, 1 red, 2 green, 3 blue (the channel kept for gray)
  uint8_t pattern = 0;           // --pattern: the halftone pattern 1 to 6; 0: the driver's own
  uint16_t widthInch300 = 2480;  // A4 in 1/300 inch
  uint16_t lengthInch300 = 3508;
  FileFormat format = FileFormat::kPnm;
  bool single = false;  // --single: the single-model driver's road
  bool job = false;     // --job ID: the multi-device job driver's road, with its controller id
  uint16_t controllerId = 0;
  bool jpeg = false;                 // --jpeg: a colour page as a JFIF stream (job road)
  std::vector<std::string> devices;  // every --device given (the job road opens each)
  uint32_t lineBytes = 0;            // --line-bytes: the job's padded line length; 0: the pixels'
  bool help = false;                 // --help: print the usage and do nothing else
};

// What a model-family scanner says it takes, from its extended abilities (GetScannerAbilityEx).
struct ScannerLimits {
  std::string name;             // the product text
  uint16_t highestResolution;   // the highest of its resolutions; 0: not told
  bool colour;                  // the driver refuses every mode without colour
  uint8_t depths;               // the channel depths: 0x80 1-bit, 0x10 8-bit
  uint8_t sources;              // 0xA0 flatbed, 0x70 feeder, 0x04 duplex
  uint16_t flatbedWidth, flatbedLength, feederWidth, feederLength;  // 1/300 inch; 0: not told
};
ScannerLimits ScannerLimitsOf(const ScannerAbilityEx& ability);
// Whether the scanner takes the options' resolution, mode, source and area; false with the
// refusal (the option, what the scanner takes, what was asked) in *refusal.
bool ScannerTakes(const HostOptions& options, const ScannerLimits& limits, std::string* refusal);
// The request sent to SetScanParameter in option terms ("--resolution 300 --mode colour ...").
std::string RequestText(const HostOptions& options);

// Parses argv; false with a message and the usage text in *error.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, std::string* error);
const char* HostUsage();

// The scan parameter for the options: the page area from the top left corner, the pixel count a
// whole number of bytes and of 8 pixels, batch scan on for the feeder.
ScanParameter MakeScanParameter(const HostOptions& options);
// The same request in the single-model driver's record.
SingleScanParameter MakeSingleScanParameter(const HostOptions& options);
// The bytes of a line of the page's pixels (the pixel count a whole number of 8, see above).
uint32_t PixelLineBytes(const HostOptions& options);
// The same request in the job driver's record (version 200), a job of `pages` pages (0: until
// the feeder is empty).
JobScanParameter MakeJobScanParameter(const HostOptions& options);

}  // namespace host
