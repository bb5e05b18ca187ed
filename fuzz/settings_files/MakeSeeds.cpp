// Seeds of the settings-file fuzz target: each reader on a file of the kind it reads, with keys
// that are found, keys that are not, long values for small capacities and awkward lines.
#include <cstdint>
#include <string>
#include <vector>

#include "SeedFolder.h"

namespace {

struct Seed {
  const char* name;
  // The target takes type by parity for readers 0 and 1 (odd is text) and modulo 3 for reader 2,
  // so 2 there means text; reader 5 turns type 7 and capacity 9 into buffers of 8 and 10 bytes.
  uint8_t reader, type, capacity;
  std::string section, key, file;
};

// Section and key must hold no zero byte and at most 64 bytes, or the target's split would push
// their rest into the next field. The file goes last without a terminator.
std::vector<uint8_t> Bytes(const Seed& s) {
  std::vector<uint8_t> b = {s.reader, s.type, s.capacity};
  b.insert(b.end(), s.section.begin(), s.section.end());
  b.push_back(0);
  b.insert(b.end(), s.key.begin(), s.key.end());
  b.push_back(0);
  b.insert(b.end(), s.file.begin(), s.file.end());
  return b;
}

// Gamma stands in two sections with different values, so the section asked for matters; line ends
// mix CRLF and LF.
const std::string kIni =
    "; the image library's settings\r\n[Pixtrel]\r\nLogLevel=3\r\nLogPath = /tmp/PixtrelLog\r\n"
    "[0x1A2B_0x0C0D]\nModelSeries=SeriesA\nGamma=0x20\n[SeriesA]\nGamma=-12\nName=" +
    std::string(300, 'n') + "\n[Empty]\nKey=\n";
// SavePath must stay under the target's root folder, or the target spoils the key before the log
// reader sees it. DebugLevel comes twice, with different values.
const std::string kConf =
    "DebugLevel 5\nSavePath /tmp/zelk-fuzz-settings/log\nBufferedLog 0\n"
    "VendorId 0x1ABC\n\tProductId\t4294967295\nLongValue " +
    std::string(2000, 'v') + "\nDebugLevel 7\n";

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  const Seed seeds[] = {
      {"ini-int", 0, 0, 4, "Pixtrel", "LogLevel", kIni},
      {"ini-text", 0, 1, 16, "Pixtrel", "LogPath", kIni},
      {"ini-long-text", 0, 1, 8, "SeriesA", "Name", kIni},
      {"ini-any-section", 0, 0, 4, "", "Gamma", kIni},
      {"ini-empty-value", 0, 1, 1, "Empty", "Key", kIni},
      {"settings-series", 1, 0, 4, "0x1A2B_0x0C0D", "Gamma", kIni},
      {"settings-text", 1, 1, 32, "0x1A2B_0x0C0D", "Name", kIni},
      {"conf-decimal", 2, 0, 4, "", "DebugLevel", kConf},
      {"conf-unsigned", 2, 1, 4, "", "VendorId", kConf},
      {"conf-text", 2, 2, 12, "", "LongValue", kConf},
      {"driver-key", 3, 0, 24, "", "SavePath", kConf},
      {"driver-key-long", 3, 0, 5, "", "LongValue", kConf},
      {"driver-log", 4, 0, 0, "", "", kConf},
      {"fd-lines", 5, 7, 9, "", "", kIni},
  };
  for (const Seed& s : seeds) folder.Write(s.name, Bytes(s));
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
