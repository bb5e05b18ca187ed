// Writes the seed inputs of the enhancement exports' fuzz target into a folder: small text-like
// 1-bit pages with specks behind DoDespeckle records of several windows, polarities and output
// pointers, and records that claim other scan modes or sizes beyond the allocator.
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "BWPages.h"
#include "PixtrelRecords.h"

namespace {

struct Seed {
  const char* name;
  int32_t width, height;
  uint8_t scanMode, radius, limit, invert, call, blockUnits;
};

std::vector<uint8_t> SeedBytes(const Seed& s, uint32_t seed) {
  NIDATA ni{};
  ni.InImage.ScanMode = s.scanMode;
  ni.InImage.BitsPerPixel = 1;
  ni.InImage.Pixel = s.width;
  ni.InImage.Line = s.height;
  ni.DespeckleSize = s.radius;
  ni.DespeckleSize2 = s.limit;
  ni.DespeckleInvert = s.invert;
  std::vector<uint8_t> bytes(sizeof ni);
  memcpy(bytes.data(), &ni, sizeof ni);
  bytes.push_back(s.call);
  bytes.push_back(s.blockUnits);
  if (s.width > 0 && s.height > 0 && s.width <= 4096 && s.height <= 4096) {
    BWPage page = TextLikeBWPage(s.width, s.height, 100, seed);
    AddSpecks(page, {1, 2, 3, 4, 5, 9}, 3, 2, false, seed);
    bytes.insert(bytes.end(), page.bits.begin(), page.bits.end());
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  const Seed seeds[] = {
      {"r1_t2_new_block", 203, 150, 1, 1, 2, 1, 0, 0},
      {"r2_t4_complement_in_place", 160, 120, 0, 2, 4, 0, 1, 0},
      {"r3_t8_small_library_block", 99, 80, 1, 3, 8, 1, 2, 3},
      {"r0_large_library_block_no_status", 64, 40, 1, 0, 1, 1, 6, 255},
      {"r255_wide_window", 130, 60, 1, 255, 255, 0, 0, 0},
      {"gray_scan_mode", 64, 40, 2, 1, 2, 1, 0, 0},
      {"no_output_pointer", 64, 40, 1, 1, 2, 1, 3, 0},
      {"negative_width", -1, 3, 1, 1, 2, 1, 0, 0},
      {"zero_height", 77, 0, 1, 1, 2, 1, 2, 1},
  };
  uint32_t seed = 1;
  for (const Seed& s : seeds) folder.Write(std::string(s.name) + ".bin", SeedBytes(s, seed++));
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
