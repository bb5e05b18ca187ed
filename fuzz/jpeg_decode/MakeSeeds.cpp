// Writes the seed inputs of the JPEG decoder's fuzz target into a folder: small streams written by
// libjpeg-turbo in every sampling the codec reads, with restart intervals, optimised tables, a
// JFIF thumbnail and Exif blocks, each behind a channel-sequence byte.
#include <string>
#include <vector>

#include "../SeedFolder.h"
#include "JpegOracle.h"
#include "SyntheticPage.h"

namespace {

struct Seed {
  const char* name;
  int width, height, components, h, v;
  bool optimize;
  int restartInterval;
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
};

}  // namespace

int main(int argc, char** argv) {
  SeedFolder folder;
  if (!folder.Open(argc, argv)) return 2;
  const std::vector<Seed> seeds = {
      {"gray", 24, 17, 1, 1, 1, false, 0, {}},
      {"444", 24, 17, 3, 1, 1, false, 0, {}},
      {"422_optimised", 40, 33, 3, 2, 1, true, 0, {}},
      {"122", 17, 40, 3, 1, 2, false, 0, {}},
      {"420_restart5", 112, 24, 3, 2, 2, false, 5, {}},
      {"gray_restart1", 33, 9, 1, 1, 1, false, 1, {}},
      {"420_thumbnail", 20, 20, 3, 2, 2, false, 0, {{JPEG_APP0, JfifWithThumbnail()}}},
      {"420_exif_mm", 20, 20, 3, 2, 2, false, 0, {{JPEG_APP0 + 1, ExifWithResolution(true, 300)}}},
      {"420_exif_ii", 20, 20, 3, 2, 2, true, 0, {{JPEG_APP0 + 1, ExifWithResolution(false, 300)}}},
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    const Seed& s = seeds[i];
    JpegWriteOptions o;
    o.components = s.components;
    o.hSampling = s.h, o.vSampling = s.v;
    o.optimize = s.optimize;
    o.restartInterval = s.restartInterval;
    o.jfifHeader = s.markers.empty() || s.markers[0].first != JPEG_APP0;
    o.markers = s.markers;
    const std::vector<uint8_t> page =
        MakeSyntheticPage(s.width, s.height, s.components, static_cast<uint32_t>(i + 1));
    std::vector<uint8_t> stream = EncodeWithLibjpeg(page.data(), s.width, s.height, o);
    if (stream.empty()) continue;
    stream.insert(stream.begin(), static_cast<uint8_t>(i % 6));
    folder.Write(std::string(s.name) + ".jpg", stream);
  }
  return folder.Finish(static_cast<int>(seeds.size()));
}
