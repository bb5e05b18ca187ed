// Writes the seed inputs of the enhancement exports' fuzz target into a folder: small text-like
// 1-bit pages with specks behind DoDespeckle records of several windows, polarities and output
// pointers, and records that claim other scan modes or sizes beyond the allocator; and small paper
// pages in gray and the colour layouts behind DoFilter records of each type, level, offset and
// stride, with the refusals and sizes beyond the allocator; and the same pages behind
// BackgroundProcess records of each mode class, document type and level.
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "BWPages.h"
#include "PaperPages.h"
#include "PixtrelRecords.h"

namespace {

// One DoDespeckle case, its fields in the order the table rows fill them. radius and limit go to
// DespeckleSize and DespeckleSize2; call and blockUnits become the two bytes behind the record
// that steer the fuzz entry.
struct Seed {
  const char* name;
  int32_t width, height;
  uint8_t scanMode, radius, limit, invert, call, blockUnits;
};

// Record, call byte, block byte, then page: the fuzz entry reads them at fixed offsets, so the
// order of the appends must not change.
std::vector<uint8_t> SeedBytes(const Seed& s, uint32_t seed) {
  NIDATA ni{};
  ni.InImage.ScanMode = s.scanMode;
  // Stays 1 whatever scanMode claims, so gray_scan_mode pairs a gray mode with 1-bit data.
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
  // A claim with an empty, negative or very large side gets no page bytes. negative_width still
  // runs: read as unsigned, 4294967295 x 3 pixels exceed 32 bits, and PageFor supplies a one-byte
  // page.
  if (s.width > 0 && s.height > 0 && s.width <= 4096 && s.height <= 4096) {
    BWPage page = TextLikeBWPage(s.width, s.height, 100, seed);
    AddSpecks(page, {1, 2, 3, 4, 5, 9}, 3, 2, false, seed);
    bytes.insert(bytes.end(), page.bits.begin(), page.bits.end());
  }
  return bytes;
}

// One DoFilter case, or a BackgroundProcess case when call has bit 6. With bytesPerLine 0 the fuzz
// entry sizes the page by packed rows, so 120 gray pixels take 120 bytes.
struct FilterSeed {
  const char* name;
  int32_t width, height, bytesPerLine;
  uint8_t scanMode, bits, type, level, call;
  uint16_t xOffset, yOffset, dpi;
  uint8_t backgroundFlags = 0;  // with call bit 6: BackgroundProcess's flags
};

// A DoFilter record over a paper page of the area's size plus its offsets, in the record's layout.
std::vector<uint8_t> FilterSeedBytes(const FilterSeed& s) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = s.scanMode;
  ni.InImage.BitsPerPixel = s.bits;
  ni.InImage.Channels = uint8_t(s.bits / 8);
  ni.InImage.Pixel = s.width;
  ni.InImage.Line = s.height;
  ni.InImage.BytesPerLine = s.bytesPerLine;
  ni.InImage.XOffset = s.xOffset;
  ni.InImage.YOffset = s.yOffset;
  ni.InImage.XRes = ni.InImage.YRes = s.dpi;
  ni.FilterType = s.type;
  ni.FilterLevel = s.level;
  ni.BackgroundFlags = s.backgroundFlags;
  ni.OutImage.Gray.BackgroundColor = 250;
  ni.OutImage.Color.BackgroundR = ni.OutImage.Color.BackgroundG = ni.OutImage.Color.BackgroundB = 250;
  std::vector<uint8_t> bytes(sizeof ni);
  memcpy(bytes.data(), &ni, sizeof ni);
  // Bit 5 is added here so that the rows can leave it out. Bit 6 takes precedence in the fuzz
  // entry: 66 becomes 98 and runs BackgroundProcess with a library block.
  bytes.push_back(static_cast<uint8_t>(s.call | 32));
  // These paths size their library block from the record, but the byte must be present or the page
  // would start one byte early.
  bytes.push_back(0);
  // Keeps the oversized claims from building their pages; a width of 0x7FFFFFFF is written as
  // record and call bytes alone.
  if (s.width > 0 && s.height > 0 && s.width <= 512 && s.height <= 512) {
    PaperPageRecipe recipe;
    recipe.width = s.width + s.xOffset;
    recipe.height = s.height + s.yOffset;
    recipe.stamp = true;
    recipe.hatchDepth = 9;
    const std::vector<uint8_t> rgb = MakePaperPageRgb(recipe);
    // Depths other than 8 and 24 take the 32-bit form, so the 1-bit and 16-bit records get those
    // bytes merely as filler.
    const std::vector<uint8_t> page = s.bits == 8    ? PageRgbToGray(rgb)
                                      : s.bits == 24 ? rgb
                                                     : PageRgbTo32(rgb, s.scanMode == 16);
    bytes.insert(bytes.end(), page.begin(), page.end());
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  // A call of 6 is a library block (2) without a status word (4). Blocks count 16-byte units:
  // r3_t8 gets 48 bytes where its page takes 13 x 80 = 1040.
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
  // The two oversized rows need output mode 0, or FilterPageFor drops them. The first has a stride
  // of 2^30 and 16 rows, 2^34 bytes in all; the second has a stride of 3 x 0x7FFFFFFF, beyond
  // INT32_MAX.
  const FilterSeed filterSeeds[] = {
      {"filter_blur_gray_new_block", 120, 90, 0, 2, 8, 1, 8, 0, 0, 0, 300},
      {"filter_sharpen_rgb_in_place", 100, 70, 0, 4, 24, 2, 15, 1, 0, 0, 200},
      {"filter_unsharp_rgbx_library_block", 90, 60, 0, 8, 32, 3, 5, 2, 0, 0, 600},
      {"filter_blur_xrgb_offsets_and_stride", 64, 48, 400, 16, 32, 1, 12, 0, 7, 5, 1200},
      {"filter_level_40_no_status", 50, 40, 0, 2, 8, 2, 40, 4, 0, 0, 400},
      {"filter_type_0", 50, 40, 0, 4, 24, 0, 8, 0, 0, 0, 300},
      {"filter_rgbx_mode_on_24_bits", 40, 30, 0, 8, 24, 1, 8, 0, 0, 0, 300},
      {"filter_bw_scan_mode", 40, 30, 0, 1, 1, 1, 8, 0, 0, 0, 300},
      {"filter_16_bits", 40, 30, 0, 2, 16, 1, 8, 0, 0, 0, 300},
      {"filter_output_beyond_32_bits", 0x10000000, 16, 0, 16, 32, 1, 8, 0, 0, 0, 300},
      {"filter_stride_beyond_31_bits", 0x7FFFFFFF, 2, 0, 4, 24, 2, 8, 0, 0, 0, 300},
      {"filter_no_output_pointer", 30, 20, 0, 2, 8, 1, 8, 3, 0, 0, 300},
      {"filter_no_source", 30, 20, 0, 2, 8, 1, 8, 16, 0, 0, 300},
      {"background_keep_text_rgb", 300, 240, 0, 4, 24, 0, 3, 64, 0, 0, 150, 0x10},
      {"background_keep_hatch_gray_offsets", 260, 200, 300, 2, 8, 0, 3, 64, 9, 4, 120, 0x11},
      {"background_remove_rgbx_in_place", 240, 220, 0, 8, 32, 0, 3, 65, 0, 0, 100, 0x40},
      {"background_remove_all_xrgb_block", 220, 200, 0, 16, 32, 0, 4, 66, 0, 0, 100, 0xC0},
      {"background_remove_all_paper_auto", 300, 260, 0, 4, 24, 0, 4, 64, 0, 0, 150, 0xC2},
      {"background_level_1_photo_no_status", 200, 200, 0, 4, 24, 0, 1, 68, 0, 0, 100, 0x20},
      {"background_under_one_inch", 100, 80, 0, 4, 24, 0, 3, 64, 0, 0, 300, 0x10},
      {"background_resolution_0", 120, 120, 0, 2, 8, 0, 3, 64, 0, 0, 0, 0x40},
      {"background_bw_scan_mode", 40, 30, 0, 1, 1, 0, 3, 64, 0, 0, 300, 0x10},
  };
  // Advances once per row, even for rows without a page, so inserting a row changes the pages of
  // those after it.
  uint32_t seed = 1;
  for (const Seed& s : seeds) folder.Write(std::string(s.name) + ".bin", SeedBytes(s, seed++));
  for (const FilterSeed& s : filterSeeds) folder.Write(std::string(s.name) + ".bin", FilterSeedBytes(s));
  // The total covers both tables; a further table must be added to it.
  return folder.Finish(
      static_cast<int>(sizeof seeds / sizeof seeds[0] + sizeof filterSeeds / sizeof filterSeeds[0]));
}
