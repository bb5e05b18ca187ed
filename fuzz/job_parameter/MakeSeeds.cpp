// Writes the seed inputs of the job parameter fuzz target into a folder: scan parameters of every
// mode class on each model and on the base with chosen features, over an INQUIRY reply that takes
// them.
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "JobRecordBuilders.h"
#include "jobdriver/ZelkJobApi.h"

namespace {

struct Seed {
  const char* name;
  uint32_t scanMode;
  uint8_t bits;
  uint16_t dpi;
  uint32_t lineNum;
  uint8_t model;      // 0 to 3 the models, 4 the base
  uint64_t features;  // of the base
  uint8_t quality;
};

std::vector<uint8_t> SeedBytes(const Seed& s) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.Width = 2550;
  p.Length = 3300;
  p.XRes = p.YRes = s.dpi;
  p.PixelNum = 2550u * s.dpi / 300;
  p.LineNum = s.lineNum;
  p.ScanMode = s.scanMode;
  p.ScanMethod = 1;
  p.BitsPerPixel = s.bits;
  p.byBackgroundLines = 3;
  JobInquiryBuilder inquiry;
  inquiry.length(265)
      .abilityFlags(0x1FFFF)
      .scanMethods(0xFF)
      .maxResolution(600)
      .maxVertical(600, 600)
      .minResolution(50)
      .pixelBoundaries({8, 16, 8, 8, 8, 8})
      .lineBoundaries({1, 8, 2, 1, 1, 1, 16, 16})
      .byte(93, 0xC8)
      .be24(27, 4200);
  std::vector<uint8_t> bytes(sizeof p);
  memcpy(bytes.data(), &p, sizeof p);
  bytes.insert(bytes.end(), inquiry.bytes.begin(), inquiry.bytes.begin() + 265);
  bytes.push_back(s.model);
  bytes.push_back(s.quality);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(s.features >> (8 * i)));
  return bytes;
}

uint64_t Features(std::initializer_list<int> list) {
  uint64_t f = 0;
  for (int n : list) f |= uint64_t{1} << n;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  const Seed seeds[] = {
      {"gray_darul", 2, 8, 250, 2750, 0, 0, 1},
      {"lineart_bulus", 0, 1, 50, 550, 1, 0, 1},
      {"colour_limul_speed", 4, 24, 300, 1001, 2, 0, 0},
      {"jpeg_varar", 0x3000004, 24, 200, 0xFFFFFFFF, 3, 0, 1},
      {"lineart50_base", 0, 1, 50, 550, 4, Features({8, 30, 38}), 1},
      {"ycc_base", 4, 24, 300, 1001, 4, Features({5, 8, 11, 32}), 0},
      {"mode6_base", 6, 24, 600, 0xFFFFFFFF, 4, Features({3, 14, 43}), 0},
      {"ycc420_continuous", 0x2000004, 12, 150, 1001, 4, Features({1, 7, 20, 28}), 0},
  };
  for (const Seed& s : seeds) folder.Write(s.name, SeedBytes(s));
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
