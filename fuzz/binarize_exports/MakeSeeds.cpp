// Writes the seed inputs of the binarisation exports' fuzz target into a folder: small text pages
// in gray, RGB, RGBX and XRGB at the four thresholds' resolutions behind lThreshold records of
// both threshold modes, G4 coding and odd sensitivities and row lengths, and records that the
// export refuses; GrayQuality records of its three methods and MultiStream records of both
// outputs; colour drop-out, keep and detection records of their outputs; the automatic drop-out's
// fast, quality and custom modes and its classic mode.
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "PaperPages.h"
#include "PixtrelRecords.h"

namespace {

// The table in main fills this by position, so a new field belongs at the end with a default, or
// the existing rows shift their values.
struct Seed {
  const char* name;
  int32_t width, height;
  uint8_t scanMode, bits;
  uint16_t dpi;
  // Bytes added to each row beyond its pixels; a negative value makes rows too short for them.
  int32_t padding;
  // `call` is the target's call byte: bits 5-6 and bit 7 choose the export, the low bits leave out
  // arguments. For example 0xC8 is AutoColorDetection (0xC0) without an output pointer (8).
  uint8_t thresholdMode, sensitivity, compression, call;
  uint16_t outMode = 1;
  uint8_t grayMethod = 0;
  uint8_t advDrop = 0, colorFilter = 0;  // both outputs' drop mode and colour filter
};

// Builds one input in the order ReadRecordInput takes it apart: the record, the call byte, the
// extra byte, then the pixels.
std::vector<uint8_t> SeedBytes(const Seed& s, uint32_t seed) {
  NIDATA ni;
  // Clears the fields that are not set below, so that the same table row gives the same record
  // bytes on each run.
  memset(&ni, 0, sizeof ni);
  // Whole bytes a pixel: 8, 24 and 32 bits give 1, 3 and 4.
  const int32_t bpp = s.bits / 8;
  ni.InImage.ScanMode = s.scanMode;
  ni.InImage.BitsPerPixel = s.bits;
  ni.InImage.Pixel = s.width;
  ni.InImage.Line = s.height;
  ni.InImage.XRes = ni.InImage.YRes = s.dpi;
  // The row rgb_300dpi_padded gives 150 * 3 + 5 = 455. The row short_rows gives 64 * 3 - 3 = 189,
  // less than the 192 its pixels need, so the target treats its page as one that is not read.
  ni.InImage.BytesPerLine = s.width * bpp + s.padding;
  ni.OutImage.OutMode = s.outMode;
  ni.OutImage.Gray.Method = s.grayMethod;
  ni.OutImage.BW.ThresholdMode = s.thresholdMode;
  ni.OutImage.BW.Threshold = 128;
  ni.OutImage.BW.Sensitivity = s.sensitivity;
  ni.OutImage.BW.Compression = s.compression;
  ni.OutImage.BW.BackgroundColor = 255;
  // Both outputs get the same values, so a seed's drop settings do not depend on which output its
  // outMode asks for.
  ni.OutImage.BW.AdvDrop = ni.OutImage.Gray.AdvDrop = s.advDrop;
  ni.OutImage.BW.ColorFilter = ni.OutImage.Gray.ColorFilter = s.colorFilter;
  std::vector<uint8_t> bytes(sizeof ni);
  memcpy(bytes.data(), &ni, sizeof ni);
  bytes.push_back(s.call);
  // The target's extra byte: one output byte a row beyond what the record asks for.
  bytes.push_back(1);
  // Sizes that cannot be drawn, such as negative_width and zero_height, end after the two call
  // bytes; the target then fills its page buffer from the byte index instead.
  if (s.width > 0 && s.height > 0 && s.width <= 1024 && s.height <= 1024 && bpp > 0) {
    PaperSceneRecipe r;
    r.width = s.width, r.height = s.height, r.dpi = s.dpi, r.seed = seed;
    r.text.push_back({SceneBox{1, 1, s.width - 1, s.height - 1}, 8, 0});
    // Depth decides first; only 32-bit pages look at the scan mode, where bit 16 selects XRGB and
    // a mode such as 8 gives RGBX.
    const ScenePixelLayout layout = s.bits == 8         ? kSceneGray
                                    : s.bits == 24      ? kSceneRgb
                                    : (s.scanMode & 16) ? kSceneXrgb
                                                        : kSceneRgbx;
    // Uses the record's own row length, so that the pixel rows lie where the record says they
    // start.
    const std::vector<uint8_t> pixels = ScenePixels(RenderPaperScene(r), layout, ni.InImage.BytesPerLine);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  // Exit code 2 marks a wrong command line, apart from the 1 that Finish returns for missing
  // seeds.
  if (!folder.Open(argc, argv)) return 2;
  // Rows that stop after `call` keep outMode 1 and zeros for the rest. Names must be unique: a
  // repeated one would overwrite the earlier file and still be counted as written.
  const Seed seeds[] = {
      {"gray_200dpi", 161, 120, 2, 8, 200, 0, 1, 0, 0, 0},
      {"rgb_300dpi_padded", 150, 101, 4, 24, 300, 5, 1, 20, 0, 0},
      {"rgbx_600dpi_g4_tiff", 203, 150, 8, 32, 600, 0, 1, 20, 1, 0},
      {"xrgb_1200dpi_bare_g4", 260, 200, 16, 32, 1200, 0, 1, 0, 2, 0},
      {"gray_sensitivity_128", 99, 88, 2, 8, 300, 0, 1, 128, 0, 0},
      {"gray_sensitivity_1", 99, 88, 2, 8, 600, 0, 1, 1, 0, 1},
      {"fixed_rgb", 77, 50, 4, 24, 300, 3, 0, 0, 0, 0},
      {"fixed_xrgb_g4", 77, 50, 16, 32, 300, 0, 0, 0, 2, 0},
      {"tiny_gray", 3, 2, 2, 8, 1200, 0, 1, 0, 0, 0},
      {"one_row_rgb", 40, 1, 4, 24, 200, 0, 1, 0, 2, 0},
      {"scan_mode_1", 64, 40, 1, 8, 300, 0, 1, 0, 0, 0},
      {"short_rows", 64, 40, 4, 24, 300, -3, 1, 0, 0, 0},
      {"no_output_buffer", 64, 40, 2, 8, 300, 0, 1, 0, 0, 16},
      {"negative_width", -1, 3, 2, 8, 300, 0, 1, 0, 0, 0},
      {"zero_height", 77, 0, 2, 8, 300, 0, 1, 0, 2, 0},
      {"second_gray_150dpi", 161, 120, 2, 8, 150, 0, 10, 0, 0, 0},
      {"second_rgb_300dpi_padded", 150, 101, 4, 24, 300, 5, 10, 20, 0, 0},
      {"second_xrgb_600dpi_g4", 203, 150, 16, 32, 600, 0, 10, 0, 2, 0},
      {"second_sensitivity_200", 99, 88, 2, 8, 200, 0, 10, 200, 0, 0},
      {"second_tiny_gray", 3, 2, 2, 8, 400, 0, 10, 0, 0, 0},
      {"second_one_row_rgb", 40, 1, 4, 24, 200, 0, 10, 0, 0, 0},
      {"second_scan_mode_1", 64, 40, 1, 8, 300, 0, 10, 0, 0, 0},
      {"gray_quality_document_rgb", 120, 90, 4, 24, 300, 0, 0, 0, 0, 0x20, 2, 0},
      {"gray_quality_photo_gray_padded", 120, 90, 2, 8, 300, 3, 0, 0, 0, 0x20, 2, 1},
      {"gray_quality_plain_rgb", 64, 40, 4, 24, 300, 0, 0, 0, 0, 0x20, 2, 2},
      {"multistream_rgb_both_g4", 150, 101, 4, 24, 300, 0, 1, 0, 1, 0x40, 3, 0},
      {"multistream_gray_page_padded", 99, 88, 2, 8, 300, 2, 0, 0, 0, 0x40, 2, 0},
      {"multistream_photo_fixed_bare_g4", 80, 60, 4, 24, 200, 0, 0, 0, 2, 0x40, 3, 1},
      {"drop_rgb_gray_document", 120, 90, 4, 24, 300, 0, 0, 0, 0, 0x80, 2, 0},
      {"drop_rgb_dynamic_g4", 120, 90, 4, 24, 200, 3, 1, 0, 1, 0x80, 1, 0},
      {"keep_rgb_fixed", 99, 60, 4, 24, 300, 0, 0, 0, 0, 0xA0, 1, 0},
      {"keep_rgb_dynamic_bare_g4", 99, 60, 4, 24, 300, 2, 1, 0, 2, 0xA0, 1, 0},
      {"detect_rgb_gray", 120, 90, 4, 24, 300, 0, 0, 0, 0, 0xC0, 2, 2},
      {"detect_rgb_dynamic_g4", 120, 90, 4, 24, 300, 1, 1, 0, 1, 0xC0, 1, 0},
      {"detect_decision_only", 64, 40, 4, 24, 300, 0, 0, 0, 0, 0xC8, 1, 0},
      {"drop2_rgb_fast_gray", 310, 300, 4, 24, 300, 0, 0, 0, 0, 0xE0, 2, 0, 0x41, 1},
      {"drop2_rgbx_quality_g4", 304, 300, 8, 32, 300, 0, 0, 20, 2, 0xE0, 1, 0, 0x81, 5},
      {"drop2_xrgb_custom_padded", 200, 210, 16, 32, 200, 4, 0, 0, 0, 0xF0, 2, 0, 0x81, 4},
      {"drop2_classic", 99, 60, 4, 24, 300, 0, 1, 0, 0, 0xE0, 1, 0, 1, 1},
  };
  uint32_t seed = 1;
  // The seed number follows the row's position, so a row inserted in the middle changes the number
  // that each later page is drawn with; append new rows to keep the existing ones.
  for (const Seed& s : seeds) folder.Write(std::string(s.name) + ".bin", SeedBytes(s, seed++));
  // The expected count comes from the table itself, so adding a row needs no change here.
  return folder.Finish(static_cast<int>(sizeof seeds / sizeof seeds[0]));
}
