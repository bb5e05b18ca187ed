// The scenario of the small feeder scanner that the end-to-end tests, the fault sweep, the fuzz
// target of scanner replies and the soak drive: a build's ids, an INQUIRY and NVM record, a feeder
// of pattern sheets; and the host scan parameter of a feeder page. No test framework needed.
#pragma once

#include <cstdint>
#include <string>

#include "RecordBuilders.h"

// A small page: 1.01 x 0.67 inch at 300 dpi.
constexpr uint16_t kPixels = 304, kLines = 200;

const char kGoler[] = "Goler_x64-0.9.2015.423";  // CVenun: interleaved duplex mode 3

struct FeederSetup {
  const char* build;
  int duplex;  // the simulator's feeder.duplex: -1 simplex
  long sheets;
  uint32_t bytesPerLine;  // each side is this x the page's lines; 0: as the window gives
  std::string extra;      // more scenario lines
  uint32_t lines = kLines;
  std::string inquiry = "";       // more INQUIRY bytes from an offset on ("pad=N" then the bytes)
  std::string nvm = "";           // NVM bytes before the serial at 46 ("at=N" then the bytes)
  const char* library = nullptr;  // a test build loaded in place of the build's deliverable (same ids)
};

// The scanner of the demo with a feeder of `sheets` small pattern sheets.
inline std::string ScenarioText(const FeederSetup& s) {
  std::string t =
      "usbsim 1\n[device e2e]\nids " + std::string(s.build) +
      "\npersonality scsi10\nendpoints bulk-in bulk-out interrupt-in\n"
      "inquiry 06 00 00 00 a0 00 00 00 \"MAKER   \" \"E2E SCANNER     \" \"1.00\" pad=38 06 pad=54 08 08 08 "
      "08 08 08 40 90 e4 " +
      s.inquiry + " pad=165\nnvm " + s.nvm +
      " at=46 \"E2E00001\" pad=128\nvalue lamp 1\ncalibration.format 00 00 00 00 03 pad=32\n";
  t += "value feeder.duplex " + std::to_string(s.duplex) + "\n";
  t += "value feeder.pages " + std::to_string(s.sheets) + "\n";
  for (long k = 1; s.bytesPerLine && k <= s.sheets; ++k)
    t += "value page." + std::to_string(k) + ".length " + std::to_string(uint64_t{s.bytesPerLine} * s.lines) +
         "\n";
  return t + s.extra;
}

inline tagScanParameter FeederParameter(uint8_t mode, uint8_t bits, uint8_t method, uint32_t lines = kLines) {
  tagScanParameter p = ScanParameterBuilder()
                           .area(0, 0, kPixels, lines)
                           .pixels(kPixels)
                           .lines(lines)
                           .mode(mode, bits)
                           .method(method)
                           .batch(1);
  return p;
}

inline uint32_t BytesPerLine(uint8_t bits) { return kPixels * bits / 8; }
