// The JFIF assembler against libjpeg-turbo: pages that libjpeg-turbo encodes are cut into the
// blocks a scanner would send (entropy-coded data alone, or strips with their own headers), put
// together again by the assembler, and must decode with libjpeg-turbo to exactly the pixels of the
// file they came from. libjpeg-turbo's standard tables also check the assembler's Huffman tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "JpegOracle.h"
#include "JpegStreamParts.h"
#include "TestProfile.h"
#include "ZELKJFIFWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sampling {
  const char* name;
  int components, h, v;
  uint32_t code;  // the assembler's dwSampling
};
const Sampling kSamplings[] = {
    {"gray", 1, 1, 1, 0}, {"0x11", 3, 1, 1, 0}, {"0x21", 3, 2, 1, 1},
    {"0x12", 3, 1, 2, 2}, {"0x22", 3, 2, 2, 3},
};

// A page with smooth areas and noise, so that the entropy-coded data holds stuffed FF bytes.
Bytes TestPage(int width, int height, int components, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes page(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        int base = (x * (3 + c) + y * (5 - c)) & 0xFF;
        int noise = (x / 16 + y / 16) % 3 == 0 ? static_cast<int>(random() % 200) : 0;
        page[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>(base ^ noise);
      }
  return page;
}

Bytes Encode(const Sampling& s, int width, int height, int restartRows, uint32_t seed = 1,
             const std::vector<std::pair<int, Bytes>>& markers = {}) {
  JpegWriteOptions o;
  o.quality = 85;
  o.components = s.components;
  o.hSampling = s.h;
  o.vSampling = s.v;
  o.restartRows = restartRows;
  o.markers = markers;
  Bytes page = TestPage(width, height, s.components, seed);
  return EncodeWithLibjpeg(page.data(), width, height, o);
}

// The entropy-coded data cut at its restart markers (the markers themselves dropped).
std::vector<Bytes> RestartStrips(const Bytes& data) {
  std::vector<Bytes> strips(1);
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7) {
      strips.emplace_back();
      ++i;
      continue;
    }
    strips.back().push_back(data[i]);
  }
  return strips;
}

struct Assembled {
  _JFIF j = {};
  Tables tables;
  Assembled(const Sampling& s, int width, int height, const Bytes& source) : tables(QuantTables(source)) {
    j.dwBitsPerPixel = s.components == 1 ? 8 : 24;
    j.dwWidth = static_cast<uint32_t>(width);
    j.dwHeight = static_cast<uint32_t>(height);
    j.dwSampling = s.code;
    j.wXResolution = j.wYResolution = 300;
    j.pQuantTableY = tables.table[0];
    j.pQuantTableC = s.components == 3 ? tables.table[1] : nullptr;
  }
  ~Assembled() { ZELKJFIFFree(&j); }
  void Append(const Bytes& block) {
    ASSERT_EQ(ZELKJFIFWrite(&j, block.data(), static_cast<int32_t>(block.size()), 0), 1);
  }
  Bytes Finish() {
    EXPECT_EQ(ZELKJFIFWrite(&j, nullptr, 0, 1), 1);
    return Bytes(j.pJFIF, j.pJFIF + j.dwLength);
  }
};

void ExpectSamePixels(const Bytes& assembled, const Bytes& source) {
  JpegDecoded want = DecodeWithLibjpeg(source), got = DecodeWithLibjpeg(assembled);
  ASSERT_TRUE(want.ok);
  ASSERT_TRUE(got.ok) << "libjpeg-turbo cannot read the assembled file";
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.components, want.components);
  EXPECT_TRUE(got.pixels == want.pixels);
}

const int kWidth = 100, kHeight = 96, kStrip = 16;

TEST(JfifOracle, TheHuffmanTablesAreThoseLibjpegWritesByDefault) {
  Bytes colour = Encode(kSamplings[4], 16, 16, 0);
  Bytes dht;
  for (auto [marker, at] : Segments(colour))
    if (marker == 0xC4)
      dht.insert(dht.end(), colour.begin() + at, colour.begin() + at + 2 + WordAt(colour, at + 2));
  EXPECT_EQ(dht, Bytes(HuffmanStuff, HuffmanStuff + 432));
  // At quality 50 libjpeg's tables are T.81's K.1 and K.2 unscaled.
  JpegWriteOptions o;
  o.quality = 50;
  Bytes page = TestPage(8, 8, 3, 1);
  Tables t = QuantTables(EncodeWithLibjpeg(page.data(), 8, 8, o));
  EXPECT_EQ(Bytes(t.table[0], t.table[0] + 64), Bytes(JfifLuminanceQuantTable, JfifLuminanceQuantTable + 64));
  EXPECT_EQ(Bytes(t.table[1], t.table[1] + 64),
            Bytes(JfifChrominanceQuantTable, JfifChrominanceQuantTable + 64));
}

TEST(JfifOracle, HeaderlessBlocksCutAtRestartMarkers) {
  for (const Sampling& s : kSamplings) {
    for (int32_t interval : {-1, 0}) {
      SCOPED_TRACE(testing::Message() << s.name << (interval ? " computed interval" : " given interval"));
      Bytes source = Encode(s, kWidth, kHeight, kStrip / (8 * s.v));
      ASSERT_FALSE(source.empty());
      std::vector<Bytes> strips = RestartStrips(EntropyData(source));
      ASSERT_EQ(strips.size(), size_t{kHeight / kStrip});
      Assembled a(s, kWidth, kHeight, source);
      a.j.dwFrameHeight = kStrip;
      uint32_t mcus = 0;
      ASSERT_EQ(ZELKJFIFGetDRI(s.code, a.j.dwBitsPerPixel, kWidth, kStrip, &mcus), 1);
      a.j.iRestartInterval = interval ? interval : static_cast<int32_t>(mcus);
      for (const Bytes& strip : strips) a.Append(strip);
      Bytes file = a.Finish();
      ExpectSamePixels(file, source);
      size_t dri = FindSegment(file, 0xDD);
      ASSERT_NE(dri, std::string::npos);
      EXPECT_EQ(WordAt(file, dri + 4), mcus);
    }
  }
}

TEST(JfifOracle, HeaderlessBlocksCutAnywhere) {
  std::mt19937 random(17);
  for (const Sampling& s : kSamplings) {
    SCOPED_TRACE(s.name);
    Bytes source = Encode(s, kWidth, kHeight, 0, 3);
    Bytes data = EntropyData(source);
    // Cut points at random, and one between an FF and its stuffed 00.
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 1 < data.size(); ++i)
      if (data[i] == 0xFF && data[i + 1] == 0x00) {
        cuts.push_back(i + 1);
        break;
      }
    ASSERT_FALSE(cuts.empty()) << "the page has no stuffed byte";
    for (int k = 0; k < 12; ++k) cuts.push_back(random() % data.size());
    cuts.push_back(1);
    std::sort(cuts.begin(), cuts.end());
    Assembled a(s, kWidth, kHeight, source);
    size_t from = 0;
    for (size_t cut : cuts) {
      a.Append(Bytes(data.begin() + from, data.begin() + cut));
      from = cut;
    }
    a.Append(Bytes(data.begin() + from, data.end()));
    ExpectSamePixels(a.Finish(), source);
  }
}

// A strip as a scanner sends it: a copy of the page's header (its SOF0 height set to the strip,
// its DRI removed or set to 0), the strip's entropy-coded data and an EOI.
Bytes WrappedStrip(const Bytes& source, const Bytes& strip, bool zeroDRI) {
  Bytes header(source.begin(), source.begin() + SosEnd(source));
  size_t sof = FindSegment(header, 0xC0);
  header[sof + 5] = 0;
  header[sof + 6] = kStrip;
  size_t dri = FindSegment(header, 0xDD);
  if (zeroDRI) {
    header[dri + 4] = header[dri + 5] = 0;
  } else {
    header.erase(header.begin() + dri, header.begin() + dri + 6);
  }
  header.insert(header.end(), strip.begin(), strip.end());
  header.insert(header.end(), {0xFF, 0xD9});
  return header;
}

TEST(JfifOracle, StripsWithTheirOwnHeaders) {
  const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const Bytes comment = {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'};
  for (const Sampling& s : kSamplings) {
    for (bool zeroDRI : {false, true}) {
      SCOPED_TRACE(testing::Message() << s.name << (zeroDRI ? " zero DRI" : " no DRI"));
      Bytes source = Encode(s, kWidth, kHeight, kStrip / (8 * s.v), 5, {{0xE1, exif}, {0xFE, comment}});
      ASSERT_NE(FindSegment(source, 0xE0), std::string::npos);
      std::vector<Bytes> strips = RestartStrips(EntropyData(source));
      _JFIF j = {};
      j.iRestartInterval = -1;
      j.dwHeight = kHeight;
      j.wXResolution = j.wYResolution = 300;
      for (const Bytes& strip : strips) {
        Bytes block = WrappedStrip(source, strip, zeroDRI);
        ASSERT_EQ(ZELKJFIFWrite(&j, block.data(), static_cast<int32_t>(block.size()), 0), 1);
      }
      EXPECT_EQ(j.blHeaderFound, 1u);
      EXPECT_EQ(j.dwFrameHeight, uint32_t{kStrip});
      EXPECT_EQ(j.dwBitsPerPixel, s.components == 1 ? 8u : 24u);
      EXPECT_EQ(j.dwSampling, s.code);
      ASSERT_EQ(ZELKJFIFWrite(&j, nullptr, 0, 1), 1);
      Bytes file(j.pJFIF, j.pJFIF + j.dwLength);
      ZELKJFIFFree(&j);
      ExpectSamePixels(file, source);
      // One APP0 and one COM (the assembler's), no APP1; SOF0 holds the page height; one DRI.
      std::string markers;
      for (auto [marker, at] : Segments(file)) markers += std::to_string(marker) + " ";
      EXPECT_EQ(FindSegment(file, 0xE1), std::string::npos) << markers;
      EXPECT_EQ(WordAt(file, FindSegment(file, 0xFE) + 2), 56);
      EXPECT_EQ(WordAt(file, FindSegment(file, 0xC0) + 5), kHeight);
      uint32_t mcus = 0;
      ZELKJFIFGetDRI(s.code, s.components == 1 ? 8 : 24, kWidth, kStrip, &mcus);
      EXPECT_EQ(WordAt(file, FindSegment(file, 0xDD) + 4), mcus);
    }
  }
}

// Strips whose EOI is followed by 200 bytes of padding, as later blocks of a page.
Bytes AssemblePaddedStrips(const Bytes& source, uint32_t mcus) {
  std::vector<Bytes> strips = RestartStrips(EntropyData(source));
  _JFIF j = {};
  j.iRestartInterval = static_cast<int32_t>(mcus);
  j.dwHeight = kHeight;
  for (size_t i = 0; i < strips.size(); ++i) {
    Bytes block = WrappedStrip(source, strips[i], false);
    if (i > 0) block.insert(block.end(), 200, 0x00);
    EXPECT_EQ(ZELKJFIFWrite(&j, block.data(), static_cast<int32_t>(block.size()), 0), 1);
  }
  EXPECT_EQ(ZELKJFIFWrite(&j, nullptr, 0, 1), 1);
  Bytes file(j.pJFIF, j.pJFIF + j.dwLength);
  ZELKJFIFFree(&j);
  return file;
}

TEST(JfifOracle, ALaterBlocksEOIIsSoughtNearItsEnd) {
  Bytes source = Encode(kSamplings[0], kWidth, kHeight, kStrip / 8, 7);
  uint32_t mcus = 0;
  ZELKJFIFGetDRI(0, 8, kWidth, kStrip, &mcus);
  // The current builds find the EOI in the last 258 bytes and drop the padding behind it.
  Bytes current = AssemblePaddedStrips(source, mcus);
  ExpectSamePixels(current, source);
  // The builds dated 0.9.2015.120 look at the last 130 bytes only and keep it.
  ScopedBuildProfile early(FindBuildProfile("Vunar-0.9.2015.120"));
  Bytes earlier = AssemblePaddedStrips(source, mcus);
  size_t laterStrips = kHeight / kStrip - 1;
  EXPECT_EQ(earlier.size(), current.size() + laterStrips * (200 + 2));
}

TEST(JfifOracle, ADeviceHeaderThatRunsPastItsBlockIsRefused) {
  const Sampling& s = kSamplings[1];
  Bytes source = Encode(s, 16, 16, 0);
  struct Case {
    const char* name;
    size_t keep;       // bytes of the header kept
    int lengthChange;  // added to the length of the segment at the cut
  } cases[] = {
      {"cut inside DQT", 30, 0}, {"cut inside SOF0 length", 0, 0}, {"SOF0 longer than the block", 0, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = source;
    size_t sof = FindSegment(block, 0xC0);
    if (c.keep) {
      block.resize(c.keep);
    } else if (c.lengthChange) {
      uint16_t length = static_cast<uint16_t>(WordAt(block, sof + 2) + c.lengthChange);
      block[sof + 2] = static_cast<uint8_t>(length >> 8);
      block[sof + 3] = static_cast<uint8_t>(length);
    } else {
      block.resize(sof + 3);
    }
    _JFIF j = {};
    EXPECT_EQ(ZELKJFIFWrite(&j, block.data(), static_cast<int32_t>(block.size()), 0), -1);
    EXPECT_EQ(j.dwSOFHeightOffset, 0u);
    EXPECT_EQ(j.blHeaderFound, 0u);
    // The same header as a later block.
    Bytes first = {1, 2, 3};
    ASSERT_EQ(ZELKJFIFWrite(&j, first.data(), 3, 0), 1);
    EXPECT_EQ(ZELKJFIFWrite(&j, block.data(), static_cast<int32_t>(block.size()), 0), -1);
    ZELKJFIFFree(&j);
  }
}

}  // namespace
