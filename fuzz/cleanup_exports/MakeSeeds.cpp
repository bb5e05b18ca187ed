// Writes the seed inputs of the clean-up exports' fuzz target into a folder: gray, 1-bit and
// colour pages with bar groups painted into the reader's columns behind PatchCode records that
// read them (with offsets and strides), records asking for sheets of each type and layout into
// each kind of output, the refusals; and BarcodeDetection records with and without a bound engine,
// in each depth, with regions inside and beyond the page.
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "PatchSheets.h"
#include "PixtrelRecords.h"

namespace {

struct Seed {
  const char* name;
  int width, height, bits;
  uint8_t scanMode, call;
  int32_t createOrRegion[6];  // the create type, or the region
  uint16_t xOffset = 0, yOffset = 0, dpi = 200;
  int extraStride = 0;
  uint8_t blockUnits = 0;
};

// A page of the seed's layout with the bar group of pattern 12 in the 200-dpi reader's first two
// columns (160 and 240), placed at the offsets in rows of the stride.
std::vector<uint8_t> PageBytes(const Seed& s, int stride) {
  PatchPage gray = WhiteGrayPage(s.width, s.height, s.dpi);
  for (int x : {160, 240})
    if (x + 8 <= s.width && s.height > 300) PaintGroup(gray, x, x + 8, 150, 12);
  const int n = s.bits == 1 ? 0 : s.bits / 8;
  std::vector<uint8_t> page(static_cast<size_t>(stride) * (s.height + s.yOffset), 0xFF);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t v = gray.Row(y)[x];
      uint8_t* row = page.data() + static_cast<size_t>(y + s.yOffset) * stride;
      if (n == 0) {
        const int px = x + s.xOffset;
        if (!v) row[px / 8] &= static_cast<uint8_t>(~(0x80 >> (px % 8)));
      } else {
        memset(row + (x + s.xOffset) * n, v, static_cast<size_t>(n));
      }
    }
  return page;
}

std::vector<uint8_t> SeedBytes(const Seed& s) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = s.scanMode;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(s.bits);
  ni.InImage.Pixel = s.width;
  ni.InImage.Line = s.height;
  const int stride =
      static_cast<int>(int64_t{s.width + s.xOffset} * s.bits / 8 + (s.bits == 1 ? 1 : 0) + s.extraStride);
  ni.InImage.BytesPerLine = stride;
  ni.InImage.XOffset = s.xOffset;
  ni.InImage.YOffset = s.yOffset;
  ni.InImage.XRes = ni.InImage.YRes = s.dpi;
  std::vector<uint8_t> bytes(sizeof ni);
  memcpy(bytes.data(), &ni, sizeof ni);
  bytes.push_back(s.call);
  bytes.push_back(s.blockUnits);
  const size_t at = bytes.size();
  bytes.resize(at + sizeof s.createOrRegion);
  memcpy(bytes.data() + at, s.createOrRegion, sizeof s.createOrRegion);
  if (s.width > 0 && s.height > 0 && s.width <= 1024 && s.height <= 1024) {
    std::vector<uint8_t> page = PageBytes(s, stride);
    // A barcode page holds every byte value, which the bound engine's records are made from.
    if (s.call & 1)
      for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 37 + 11);
    bytes.insert(bytes.end(), page.begin(), page.end());
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  const Seed seeds[] = {
      // PatchCode reading.
      {"read_gray", 500, 600, 8, 2, 0, {0}},
      {"read_one_bit_offsets", 500, 600, 1, 1, 0, {0}, 13, 4},
      {"read_rgb_stride", 500, 600, 24, 4, 8, {-1024}, 3, 2, 200, 17},
      {"read_xrgb_no_status", 500, 600, 32, 16, 8, {0}},
      {"read_rgbx_mode_on_24_bits", 500, 600, 24, 8, 0, {0}},
      {"read_under_one_inch", 150, 600, 8, 2, 0, {0}},
      {"read_resolution_30", 500, 600, 8, 2, 0, {0}, 0, 0, 30},
      {"read_resolution_0", 500, 600, 8, 2, 0, {0}, 0, 0, 0},
      {"read_no_source", 500, 600, 8, 2, 32, {0}},
      {"read_no_record", 500, 600, 8, 2, 16, {0}},
      // PatchCode drawing.
      {"create_gray_library_block", 700, 720, 8, 2, 0, {-1025}},
      {"create_one_bit_host_buffer", 700, 720, 1, 1, 2, {-1034}},
      {"create_rgbx_sized_block", 700, 720, 32, 8, 4, {-1029}},
      {"create_xrgb_100_dpi", 360, 360, 32, 16, 0, {-1031}, 0, 0, 100},
      {"create_rgb_no_output_pointer", 700, 720, 24, 4, 6, {-1027}},
      {"create_too_small", 600, 720, 8, 2, 0, {-1030}},
      {"create_rgbx_mode_on_24_bits", 700, 720, 24, 8, 0, {-1026}},
      {"create_beyond_the_allocator", 0x7FFFFFF, 800, 32, 8, 0, {-1025}},
      // BarcodeDetection.
      {"barcode_no_engine", 64, 32, 8, 2, 1, {0, 0, -1, -1, 3, 0}},
      {"barcode_region_beyond", 64, 32, 8, 2, 1, {0, 0, 65, -1, 3, 0}},
      {"barcode_engine_gray", 64, 32, 8, 2, 65 | 2, {4, 5, 20, 10, 3, 0}, 0, 0, 300, 3, 1},
      {"barcode_engine_one_bit", 64, 32, 1, 1, 65, {0, 0, -1, -1, 3, 0}},
      {"barcode_engine_rgb", 30, 20, 24, 4, 65, {0, 0, -1, -1, 3, 0}, 0, 0, 200, 1},
      {"barcode_engine_xrgb", 30, 20, 32, 16, 65, {0, 0, -1, -1, 3, 0}},
      {"barcode_engine_no_output_pointer", 30, 20, 8, 2, 65 | 6, {0, 0, -1, -1, 3, 0}},
      {"barcode_no_region", 30, 20, 8, 2, 65 | 128, {0}},
  };
  for (const Seed& s : seeds) folder.Write(std::string(s.name) + ".bin", SeedBytes(s));
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
