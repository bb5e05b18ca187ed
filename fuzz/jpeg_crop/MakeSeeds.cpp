// Writes the seed inputs of the JPEG page crop's fuzz target into a folder: records for JpegCrop
// and JpegCropCont over strips that libjpeg-turbo writes from small synthetic pages (gray and
// colour, 4:4:4 and 4:2:0, with and without restart intervals, strips of 64, 32 and 128 lines),
// raw pages in gray and the colour layouts, long pages for the projection crop, and the shapes of
// the calls (output with the last strip, a request, the crop engine's stand-in).
#include <cstring>
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "JpegOracle.h"
#include "PixtrelRecords.h"
#include "SyntheticPage.h"

namespace {

struct Seed {
  const char* name;
  int width, height, channels;  // channels 4: a raw RGBX page
  bool jpeg;
  std::vector<int> strips;  // JPEG strip heights (the last strip takes what is left)
  int h, v, restartRows;
  uint16_t outMode;
  uint8_t cropFlags, call, extra;
  bool jpegOut;
  uint16_t dpi;
};

std::vector<uint8_t> RecordBytes(const Seed& s) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.CurPages = 1;
  const int bits = s.channels * 8;
  const uint8_t mode = s.channels == 1 ? 2 : s.channels == 4 ? 8 : 4;
  ni.InImage.ScanMode = static_cast<uint8_t>(mode | (s.jpeg ? 0x80 : 0));
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  ni.InImage.Channels = static_cast<uint8_t>(s.channels);
  ni.InImage.Pixel = s.width, ni.InImage.Line = s.height;
  ni.InImage.BytesPerLine = s.width * s.channels;
  ni.InImage.XRes = ni.InImage.YRes = s.dpi;
  ni.OutImage.OutMode = s.outMode;
  ni.CropFlags = s.cropFlags;
  ni.EdgeCleanupMode = 2;
  if (s.jpegOut) {
    ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = 2;
    ni.OutImage.Gray.JpegQuality = ni.OutImage.Color.JpegQuality = 0x1C;
  }
  std::vector<uint8_t> bytes(sizeof ni);
  memcpy(bytes.data(), &ni, sizeof ni);
  bytes.push_back(s.call);
  bytes.push_back(s.extra);
  return bytes;
}

void AppendStrips(const Seed& s, const std::vector<uint8_t>& page, std::vector<uint8_t>* bytes) {
  JpegWriteOptions o;
  o.components = s.channels == 1 ? 1 : 3;
  o.hSampling = s.h, o.vSampling = s.v, o.restartRows = s.restartRows, o.density = s.dpi;
  const size_t stride = static_cast<size_t>(s.width) * o.components;
  int y = 0;
  for (size_t i = 0; i < s.strips.size() && y < s.height; ++i) {
    const int lines = i + 1 == s.strips.size() || y + s.strips[i] > s.height ? s.height - y : s.strips[i];
    const std::vector<uint8_t> strip = EncodeWithLibjpeg(page.data() + y * stride, s.width, lines, o);
    bytes->push_back(static_cast<uint8_t>(strip.size()));
    bytes->push_back(static_cast<uint8_t>(strip.size() >> 8));
    bytes->insert(bytes->end(), strip.begin(), strip.end());
    y += lines;
  }
}

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  // call: 1 JpegCropCont, 2 output with the last strip, 8 a request, 32 the crop engine's stand-in.
  const std::vector<Seed> seeds = {
      {"gray_one_call_raw", 96, 64, 1, true, {64}, 1, 1, 0, 2, 0, 2, 0, false, 300},
      {"gray_strips_64", 96, 192, 1, true, {64, 64, 64}, 1, 1, 0, 2, 1, 34, 0, false, 300},
      {"colour420_strips_direct", 80, 160, 3, true, {64, 64, 32}, 2, 2, 0, 0x2004, 0, 0, 0, true, 300},
      {"colour444_restarts", 64, 96, 3, true, {32, 32, 32}, 1, 1, 1, 8, 1, 34, 0, false, 200},
      {"colour420_taller_strips", 48, 224, 3, true, {32, 64, 128}, 2, 2, 0, 16, 0, 32, 0, true, 300},
      {"cont_with_request", 64, 128, 3, true, {128, 64}, 2, 2, 0, 4, 1, 43, 0, false, 300},
      {"long_page_projection", 40, 440, 1, true, {440}, 1, 1, 0, 2, 1, 2, 0, true, 10},
      {"raw_rgb_into_xrgb", 40, 30, 3, false, {}, 1, 1, 0, 16, 0, 2, 0, false, 100},
      {"raw_rgbx_strips_crop", 40, 30, 4, false, {}, 1, 1, 0, 4, 1, 34, 2, false, 100},
      {"raw_gray_cont", 32, 40, 1, false, {}, 1, 1, 0, 2, 1, 43, 12, false, 100},
      {"raw_long_compact", 24, 400, 1, false, {}, 1, 1, 0, 0x2002, 1, 2, 1, true, 10},
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    const Seed& s = seeds[i];
    const int components = s.channels == 4 ? 3 : s.channels;
    const std::vector<uint8_t> page =
        MakeSyntheticPage(s.width, s.height, components, static_cast<uint32_t>(i + 3));
    std::vector<uint8_t> bytes = RecordBytes(s);
    if (s.jpeg) {
      AppendStrips(s, page, &bytes);
    } else if (s.channels == 4) {
      for (size_t p = 0; p < page.size(); p += 3)
        bytes.insert(bytes.end(), {page[p], page[p + 1], page[p + 2], 0});
    } else {
      bytes.insert(bytes.end(), page.begin(), page.end());
    }
    folder.Write(std::string(s.name) + ".bin", bytes);
  }
  return folder.Finish(static_cast<int>(seeds.size()));
}
