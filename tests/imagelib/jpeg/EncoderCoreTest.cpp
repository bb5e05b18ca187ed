// The encoder's arithmetic and stream layout: the quality curve, the standard Huffman tables, the
// bit writer, block coding vectors, band padding, and the JFIF stream, decoded by libjpeg-turbo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "JPGEncoder.h"
#include "JPGInfoSettings.h"
#include "JPGJpeg.h"
#include "JpegOracle.h"

namespace {

constexpr uint32_t kNamedQualitySum = 933903091u;

struct QuantTables {
  JPGQuantTable luma{}, chroma{};
  JPGQuantTable* slots[4] = {&luma, &chroma, nullptr, nullptr};
  explicit QuantTables(int quality) { EXPECT_EQ(1, jpgInitBaselineDCTQuantTb(slots, quality)); }
};

// First rows of luminance and chrominance for a quality, typed from the check table of the curve.
struct CurveRow {
  int quality;
  uint8_t luma[8], chroma[8];
};

TEST(JpegQualityCurve, FirstRowsMatchTheCheckValues) {
  const CurveRow rows[] = {
      {20, {31, 22, 21, 35, 50, 79, 101, 128}, {33, 35, 50, 104, 208, 197, 197, 208}},
      {46, {6, 4, 4, 7, 10, 16, 20, 26}, {6, 7, 10, 21, 42, 40, 40, 42}},
      {51, {13, 8, 8, 14, 20, 31, 40, 51}, {13, 14, 20, 42, 84, 79, 79, 84}},
      {77, {2, 2, 2, 2, 4, 5, 6, 9}, {3, 3, 4, 7, 13, 13, 13, 13}},
      {98, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 2, 2, 2, 2}},
  };
  for (const CurveRow& r : rows) {
    QuantTables t(r.quality);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(r.luma[i], t.luma.byQuant[i]) << "quality " << r.quality << " luma " << i;
      EXPECT_EQ(r.chroma[i], t.chroma.byQuant[i]) << "quality " << r.quality << " chroma " << i;
    }
  }
}

TEST(JpegQualityCurve, DropsBetween49And50AndIsFlatBelowZero) {
  EXPECT_EQ(5, QuantTables(49).luma.byQuant[0]);
  EXPECT_EQ(13, QuantTables(50).luma.byQuant[0]);
  for (int q : {-1, -2, -100}) {
    QuantTables t(q);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(1, t.luma.byQuant[i]) << q;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(1, t.chroma.byQuant[i]) << q;
  }
  EXPECT_EQ(-2, jpgInitBaselineDCTQuantTb(nullptr, 50));
}

// A checksum of the 16 qualities the quality byte names: the same in the 64- and 32-bit builds
// (pinned from the first run; any change of rounding in either build shows here).
TEST(JpegQualityCurve, NamedQualitiesAreStable) {
  uint32_t sum = 0;
  for (int q = 0; q < 16; ++q) {
    QuantTables t(q * 78 / 15 + 20);
    for (int i = 0; i < 64; ++i) sum = sum * 31 + t.luma.byQuant[i] * 7 + t.chroma.byQuant[i];
  }
  EXPECT_EQ(kNamedQualitySum, sum);
}

// The standard tables against the ones libjpeg-turbo installs with jpeg_set_defaults.
TEST(JpegStandardTables, HuffmanTablesEqualLibjpegDefaults) {
  JPGHuffTable dc0{}, dc1{}, ac0{}, ac1{};
  JPGHuffTable* dc[4] = {&dc0, &dc1, nullptr, nullptr};
  JPGHuffTable* ac[4] = {&ac0, &ac1, nullptr, nullptr};
  ASSERT_EQ(1, jpgInitBaselineDCTHuffmanTb(dc, ac));
  EXPECT_EQ(-2, jpgInitBaselineDCTHuffmanTb(nullptr, ac));
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  const JHUFF_TBL* theirs[4] = {c.dc_huff_tbl_ptrs[0], c.dc_huff_tbl_ptrs[1], c.ac_huff_tbl_ptrs[0],
                                c.ac_huff_tbl_ptrs[1]};
  const JPGHuffTable* ours[4] = {&dc0, &dc1, &ac0, &ac1};
  for (int t = 0; t < 4; ++t) {
    int count = 0;
    for (int l = 0; l < 16; ++l) {
      EXPECT_EQ(theirs[t]->bits[l + 1], ours[t]->byBits[l]) << t;
      count += theirs[t]->bits[l + 1];
    }
    ASSERT_EQ(count, ours[t]->nCount);
    for (int j = 0; j < count; ++j) {
      EXPECT_EQ(theirs[t]->huffval[j], ours[t]->byVal[j]) << t << " " << j;
      EXPECT_EQ(j, ours[t]->byIndexOfVal[ours[t]->byVal[j]]);
    }
    ASSERT_EQ(1, jpgBuildHuffTb(const_cast<JPGHuffTable*>(ours[t])));
  }
  jpeg_destroy_compress(&c);
}

TEST(JpegBitWriter, CrossesBytesAndLeavesUnusedBitsClear) {
  std::vector<uint8_t> buf(8, 0xAA);
  buf[0] = 0;
  int32_t byte = 0, bit = 0;
  jpgPutBits(0x5, 3, buf.data(), &byte, &bit);    // 101
  jpgPutBits(0x1FF, 9, buf.data(), &byte, &bit);  // 1 1111 1111
  EXPECT_EQ(0xBF, buf[0]);
  EXPECT_EQ(0xF0, buf[1]);
  EXPECT_EQ(1, byte);
  EXPECT_EQ(4, bit);
  jpgPutBits(0xABCD, 16, buf.data(), &byte, &bit);
  EXPECT_EQ(0xFA, buf[1]);
  EXPECT_EQ(0xBC, buf[2]);
  EXPECT_EQ(0xD0, buf[3]);
  EXPECT_EQ(0xAA, buf[4]);
}

// The luminance AC table ready for coding.
struct AcTable {
  JPGHuffTable dc{}, ac{};
  AcTable() {
    JPGHuffTable* d[4] = {&dc, nullptr, nullptr, nullptr};
    JPGHuffTable* a[4] = {&ac, nullptr, nullptr, nullptr};
    jpgInitBaselineDCTHuffmanTb(d, a);
    jpgBuildHuffTb(&dc);
    jpgBuildHuffTb(&ac);
  }
};

struct AcVector {
  const char* name;
  std::vector<std::pair<int, int>> coefficients;  // zigzag index, value
  std::vector<uint8_t> bytes;                     // expected output, unused bits 0
  int bitCount;
};

// Codes from table K.5: EOB 1010, ZRL 1111 1111 001, 0x01 00, 0x02 01, 0x11 1100, 0x0A 1111 1111 1000 0011.
TEST(JpegBlockCoding, AcVectors) {
  const AcVector vectors[] = {
      {"empty block", {}, {0xA0}, 4},
      {"17 zeros then 1", {{18, 1}}, {0xFF, 0x39, 0xA0}, 20},
      {"-1 is category 1, bit 0", {{1, -1}}, {0x14}, 7},
      {"-2 is category 2, bits 01", {{1, -2}}, {0x5A, 0x00}, 8},
      {"2000 is clamped to category 10", {{1, 2000}}, {0xFF, 0x83, 0xFF, 0xE8}, 30},
  };
  AcTable t;
  for (const AcVector& v : vectors) {
    int32_t zz[64] = {};
    for (auto c : v.coefficients) zz[c.first] = c.second;
    std::vector<uint8_t> buf(64, 0);
    int32_t byte = 0, bit = 0;
    jpgEncodeACBlock(buf.data(), &byte, &bit, zz, &t.ac);
    EXPECT_EQ(v.bitCount, byte * 8 + bit) << v.name;
    for (size_t i = 0; i < v.bytes.size(); ++i) EXPECT_EQ(v.bytes[i], buf[i]) << v.name << " byte " << i;
  }
}

TEST(JpegBlockCoding, LastCoefficientSetEndsWithoutEndOfBlock) {
  AcTable t;
  int32_t zz[64] = {};
  zz[63] = 1;
  std::vector<uint8_t> buf(64, 0);
  int32_t byte = 0, bit = 0;
  jpgEncodeACBlock(buf.data(), &byte, &bit, zz, &t.ac);
  // Three ZRL (11 bits each), then run 14 size 1 (16 bits) and its value bit; no EOB.
  EXPECT_EQ(3 * 11 + 16 + 1, byte * 8 + bit);
}

TEST(JpegBlockCoding, FlatBlockCodesOnlyItsDcDifference) {
  JPGImageInfo info{};
  JPGQuantTable q{};
  memset(q.byQuant, 1, 64);
  jpgBuildQuantTb(1, &q, 11);
  AcTable t;
  info.nComponents = 1;
  info.pQuantTable[0] = &q;
  info.pDCTable[0] = &t.dc;
  info.pACTable[0] = &t.ac;
  std::vector<int32_t> work(4 * 257, 0);
  work[256] = 2;  // two flat blocks of level-shifted 0
  int32_t pred[4] = {0, 0, 0, 0};
  std::vector<uint8_t> buf(64, 0);
  int32_t byte = 0, bit = 0;
  jpgEncodeMCU(buf.data(), &byte, &bit, &info, work.data(), pred);
  // Per block: DC category 0 (00) and EOB (1010).
  EXPECT_EQ(12, byte * 8 + bit);
  EXPECT_EQ(0x28, buf[0]);
  EXPECT_EQ(0xA0, buf[1]);
  EXPECT_EQ(0, pred[0]);
}

TEST(JpegPadBand, RepeatsLastPixelAndLastLine) {
  const int w = 10, lines = 3;
  std::vector<uint8_t> src(w * lines);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(16 * 8, 0xEE);
  jpgPadBand(src.data(), dst.data(), 8, 1, w, lines, w, 16, 8, 16);
  for (int y = 0; y < 8; ++y) {
    const int sy = y < lines ? y : lines - 1;
    for (int x = 0; x < 16; ++x) ASSERT_EQ(src[sy * w + (x < w ? x : w - 1)], dst[y * 16 + x]) << x << "," << y;
  }
  // Four-byte pixels: the fill copies three bytes and leaves the fourth as it was.
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> d4(4 * 4, 0xEE);
  jpgPadBand(px, d4.data(), 8, 4, 2, 1, 8, 4, 1, 16);
  const uint8_t want[16] = {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 0xEE, 5, 6, 7, 0xEE};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(want[i], d4[i]) << i;
}

// ---- Streams assembled from hand-made segments ----

// An encoder record for a gray or colour (4:4:4) image of the given size, with standard tables.
struct EncoderRecord {
  JPGImageInfo* info = jpgNewImageInfo();
  EncoderRecord(int width, int height, int components, int quality) {
    info->nComponents = components;
    info->nBitsPerSample = 8;
    info->nWidth = width, info->nHeight = height;
    info->nXResolution = 300, info->nYResolution = 200;
    info->nFrameMarker = 0xC0;
    const int tables = components == 1 ? 1 : 2;
    for (int i = 0; i < tables; ++i) {
      info->pQuantTable[i] = static_cast<JPGQuantTable*>(jpgSysAlloc(sizeof(JPGQuantTable), true));
      info->pDCTable[i] = static_cast<JPGHuffTable*>(jpgSysAlloc(sizeof(JPGHuffTable), true));
      info->pACTable[i] = static_cast<JPGHuffTable*>(jpgSysAlloc(sizeof(JPGHuffTable), true));
    }
    jpgInitBaselineDCTQuantTb(info->pQuantTable, quality);
    jpgInitBaselineDCTHuffmanTb(info->pDCTable, info->pACTable);
    for (int i = 0; i < tables; ++i) {
      jpgBuildQuantTb(1, info->pQuantTable[i], 11);
      jpgBuildHuffTb(info->pDCTable[i]);
      jpgBuildHuffTb(info->pACTable[i]);
    }
    for (int c = 0; c < components; ++c) {
      info->byHSampling[c] = info->byVSampling[c] = 1;
      info->byHScale[c] = info->byVScale[c] = 1;
      info->byQuantId[c] = info->byDCTableId[c] = info->byACTableId[c] = c == 0 ? 0 : 1;
    }
    info->nMCUWidth = info->nMCUHeight = 8;
  }
  ~EncoderRecord() { jpgFreeImageInfo(info); }
  JPGEcsNode* AddSegment(const std::vector<uint8_t>& bytes) {
    JPGEcsNode* node = jpgEcsNodeCreate(&info->nEcsCount, static_cast<uint32_t>(bytes.size() + 1), 0);
    if (!bytes.empty()) memcpy(node->pData, bytes.data(), bytes.size());
    node->nLength = static_cast<uint32_t>(bytes.size());
    if (!info->pEcsFirst) info->pEcsFirst = node;
    if (info->pEcsLast) info->pEcsLast->pNext = node;
    info->pEcsLast = node;
    return node;
  }
  std::vector<uint8_t> Stream() const { return {info->pStream, info->pStream + info->nStreamSize}; }
};

// (marker, length) of every segment up to SOS, then the bytes that follow it.
struct Layout {
  std::vector<std::pair<int, int>> segments;
  std::vector<uint8_t> rest;
};
Layout Parse(const std::vector<uint8_t>& s) {
  Layout l;
  size_t i = 2;
  EXPECT_EQ(0xFF, s[0]);
  EXPECT_EQ(0xD8, s[1]);
  while (i + 4 <= s.size()) {
    const int marker = s[i + 1], length = s[i + 2] * 256 + s[i + 3];
    l.segments.push_back({marker, length});
    i += 2 + length;
    if (marker == 0xDA) break;
  }
  l.rest.assign(s.begin() + static_cast<ptrdiff_t>(i), s.end());
  return l;
}

TEST(JpegStreamWriting, GrayLayoutByteForByte) {
  EncoderRecord r(8, 8, 1, 50);
  r.AddSegment({0x12, 0xFF, 0x12});
  ASSERT_EQ(1, jpgWriteJFIFInfo(r.info));
  const std::vector<uint8_t> s = r.Stream();
  const Layout l = Parse(s);
  const std::vector<std::pair<int, int>> want = {{0xE0, 16}, {0xFE, 59}, {0xDB, 67}, {0xC0, 11},
                                                 {0xC4, 31}, {0xC4, 181}, {0xDA, 8}};
  EXPECT_EQ(want, l.segments);
  EXPECT_EQ((std::vector<uint8_t>{0x12, 0xFF, 0x00, 0x12, 0xFF, 0xD9}), l.rest);
  // APP0: JFIF, version 1.0, dots per inch, densities 300 and 200, no thumbnail.
  const std::vector<uint8_t> app0(s.begin() + 4, s.begin() + 20);
  EXPECT_EQ((std::vector<uint8_t>{0, 16, 'J', 'F', 'I', 'F', 0, 1, 0, 1, 1, 44, 0, 200, 0, 0}), app0);
  // DQT id 0 in zigzag order; SOF: 8 bits, 8 x 8, one component id 1, 0x11, table 0.
  const size_t dqt = 4 + 16 + 2 + 59;
  EXPECT_EQ(0, s[dqt + 4]);
  EXPECT_EQ(r.info->pQuantTable[0]->byQuant[kJPGZigzag[2]], s[dqt + 5 + 2]);
  const size_t sof = dqt + 2 + 67;
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}),
            std::vector<uint8_t>(s.begin() + sof, s.begin() + sof + 13));
  const size_t dht = sof + 13;
  EXPECT_EQ(0x00, s[dht + 4]);
  EXPECT_EQ(0x10, s[dht + 2 + 31 + 4]);
}

TEST(JpegStreamWriting, ColourTablesInSlotOrder) {
  EncoderRecord r(8, 8, 3, 50);
  r.AddSegment({0x00});
  ASSERT_EQ(1, jpgWriteJFIFInfo(r.info));
  const std::vector<uint8_t> s = r.Stream();
  std::vector<int> dqtIds, dhtIds;
  for (size_t i = 2; i + 4 < s.size();) {
    const int marker = s[i + 1], length = s[i + 2] * 256 + s[i + 3];
    if (marker == 0xDB) dqtIds.push_back(s[i + 4]);
    if (marker == 0xC4) dhtIds.push_back(s[i + 4]);
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  EXPECT_EQ((std::vector<int>{0, 1}), dqtIds);
  EXPECT_EQ((std::vector<int>{0x00, 0x01, 0x10, 0x11}), dhtIds);
}

TEST(JpegStreamWriting, TenSegmentsWithAnIntervalGetRestartMarkers) {
  EncoderRecord r(8, 8, 1, 50);
  for (int m = 0; m < 10; ++m) r.AddSegment({static_cast<uint8_t>(m)});
  r.info->nRestartMCUs = 1;
  ASSERT_EQ(1, jpgWriteJFIFInfo(r.info));
  const Layout l = Parse(r.Stream());
  EXPECT_EQ((std::pair<int, int>{0xDD, 4}), l.segments[6]);
  std::vector<uint8_t> want = {0};
  for (int m = 1; m < 10; ++m) want.insert(want.end(), {0xFF, static_cast<uint8_t>(0xD0 + (m - 1) % 8),
                                                        static_cast<uint8_t>(m)});
  want.insert(want.end(), {0xFF, 0xD9});
  EXPECT_EQ(want, l.rest);
}

// A segment of 3 MiB of 0xFF doubles when stuffed: the buffer grows past its first reserve.
TEST(JpegStreamWriting, StuffingGrowsTheBuffer) {
  EncoderRecord r(8, 8, 1, 50);
  r.AddSegment(std::vector<uint8_t>(3u << 20, 0xFF));
  ASSERT_EQ(1, jpgWriteJFIFInfo(r.info));
  const Layout l = Parse(r.Stream());
  ASSERT_EQ((6u << 20) + 2, l.rest.size());
  EXPECT_EQ(0xFF, l.rest[l.rest.size() - 4]);
  EXPECT_EQ(0x00, l.rest[l.rest.size() - 3]);
}

TEST(JpegStreamWriting, Refusals) {
  EXPECT_EQ(-2, jpgWriteJFIFInfo(nullptr));
  EncoderRecord r(8, 8, 1, 50);
  EXPECT_EQ(-6, jpgWriteJFIFInfo(r.info));
  r.AddSegment({0});
  r.info->nFrameMarker = 0;
  EXPECT_EQ(-2, jpgWriteJFIFInfo(r.info));
}

// ---- Coded blocks decoded by libjpeg-turbo ----

// Codes one gray 8-line band of the given width from level-shifted samples and assembles it.
std::vector<uint8_t> CodeGrayBand(EncoderRecord& r, const std::vector<uint8_t>& pixels) {
  JPGEcsNode* node = r.AddSegment({});
  node->nLength = 0;
  std::vector<uint8_t> coded(static_cast<size_t>(r.info->nWidth / 8) * kJPGBlockWorstBytes + 16, 0);
  int32_t byte = 0, bit = 0;
  for (int x = 0; x < r.info->nWidth; x += 8) {
    jpgGetGrayMCU(pixels.data() + x, node->lMCUWork, 1, nullptr, r.info->nWidth, 1, 8, 8, nullptr, nullptr,
                  nullptr, 12, r.info->byHScale, r.info->byVScale);
    node->lMCUWork[256] = 1;
    jpgEncodeMCU(coded.data(), &byte, &bit, r.info, node->lMCUWork, node->lDCPred);
  }
  // Pad the last byte with 1-bits as T.81 asks before a marker.
  if (bit) jpgPutBits((1u << (8 - bit)) - 1, 8 - bit, coded.data(), &byte, &bit);
  jpgSysFree(node->pData);
  node->pData = static_cast<uint8_t*>(jpgSysAlloc(static_cast<uint64_t>(byte) + kJPGEcsTail, true));
  memcpy(node->pData, coded.data(), static_cast<size_t>(byte));
  node->nLength = static_cast<uint32_t>(byte);
  EXPECT_EQ(1, jpgWriteJFIFInfo(r.info));
  return r.Stream();
}

// The mended sign rule: a block whose only AC coefficient quantises to -1 decodes to -1 x q.
TEST(JpegBlockOracle, NegativeCoefficientDecodesToMinusOneStep) {
  EncoderRecord r(8, 8, 1, 50);
  const int q = r.info->pQuantTable[0]->byQuant[1];
  // The smallest horizontal cosine of frequency 1 that quantises to -1 at (0, 1) and nothing else.
  std::vector<uint8_t> px(64);
  bool found = false;
  for (int a = 1; a < 64 && !found; ++a) {
    for (int i = 0; i < 64; ++i)
      px[i] = static_cast<uint8_t>(std::lround(128 - a * std::cos((2 * (i % 8) + 1) * M_PI / 16)));
    std::vector<int32_t> block(64);
    for (int i = 0; i < 64; ++i) block[i] = px[i] - 128;
    jpgForwardDCTQuantize(block.data(), r.info->pQuantTable[0]->lScaled);
    found = block[1] == -1;
    for (int i = 0; i < 64; ++i) found = found && (i == 1 || block[i] == 0);
  }
  ASSERT_TRUE(found);
  const JpegDecoded d = DecodeWithLibjpeg(CodeGrayBand(r, px));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(0, d.warnings);
  // F(0, 1) = -q decodes to f(x) = 128 - q cos((2x + 1) pi / 16) / (4 sqrt 2): columns 0 and 7 differ
  // by -q x 2 cos(pi / 16) / (4 sqrt 2); a coefficient of -2q would double that.
  const double swing = d.pixels[0] - d.pixels[7];
  EXPECT_NEAR(-q * 2 * std::cos(M_PI / 16) / (4 * std::sqrt(2.0)), swing, 1.5) << "q " << q;
}

TEST(JpegBlockOracle, ExtremeBlocksAtHighQualityDecodeCleanly) {
  for (int pattern = 0; pattern < 3; ++pattern) {
    EncoderRecord r(64, 8, 1, 98);
    std::vector<uint8_t> px(64 * 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 64; ++x)
        px[y * 64 + x] = pattern == 0   ? ((x + y) % 2 ? 255 : 0)
                         : pattern == 1 ? (x % 9 == 0 && y == 3 ? 255 : 0)
                                        : static_cast<uint8_t>((x * 37 + y * 91) * 2654435761u >> 24);
    const JpegDecoded d = DecodeWithLibjpeg(CodeGrayBand(r, px));
    ASSERT_TRUE(d.ok) << pattern;
    EXPECT_EQ(0, d.warnings) << pattern;
    double err = 0;
    for (size_t i = 0; i < px.size(); ++i) err += (px[i] - d.pixels[i]) * (px[i] - d.pixels[i]);
    const double psnr = 10 * std::log10(255.0 * 255.0 * px.size() / (err + 1e-9));
    EXPECT_GT(psnr, 25.0) << pattern;
  }
}

}  // namespace
