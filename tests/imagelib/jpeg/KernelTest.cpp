// The codec's kernels: every kernel of every set the build and the processor have (SSE2, AVX2) on
// random and extreme inputs, held byte for byte to the plain C set; and the plain C set held to the
// per-MCU functions whose arithmetic it carries (the cutters, jpgEncodeMCU, jpgConvertYCbCrToRGB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "JPGDecoder.h"
#include "JPGEncoder.h"
#include "JPGInfoSettings.h"
#include "JPGKernels.h"
#include "JpegTestUtil.h"
#include "SyntheticPage.h"

namespace {

// This set is the reference side of the comparisons below; the vector sets are measured against
// its output, never against each other.
const JPGKernels& Plain() { return jpgScalarKernels(); }

// The vector sets the build and the processor have.
std::vector<const JPGKernels*> VectorSets() {
  std::vector<const JPGKernels*> sets;
  // A set that is not available comes back null and is left out. With neither present the list is
  // empty, and the tests that loop over it pass without comparing anything.
  for (const JPGKernels* k : {jpgSse2Kernels(), jpgAvx2Kernels()})
    if (k) sets.push_back(k);
  return sets;
}

// Every pixel size with every channel order it allows.
struct Layout {
  // The first three entries of the order are the byte offsets of red, green and blue inside a
  // pixel of bpp bytes; the tests read a channel at x * bpp + order[c].
  int bpp, seq;
  int32_t order[4];
};

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts;
  for (int bpp : {3, 4})
    for (int seq = 0; seq <= 5; ++seq) {
      // Sequence 5 puts blue in the fourth byte, which a 3-byte pixel does not have. That leaves
      // five layouts of 3 bytes and six of 4 bytes.
      if (bpp == 3 && seq == 5) continue;
      Layout l{bpp, seq, {}};
      EXPECT_EQ(1, jpgGetRGBChannelSequence(bpp, seq, l.order));
      layouts.push_back(l);
    }
  return layouts;
}

// Byte patterns of the inputs: random, the extremes and the largest steps between neighbours.
enum class Fill { Random, Zero, Full, Alternate, Stripes };
const Fill kFills[] = {Fill::Random, Fill::Zero, Fill::Full, Fill::Alternate, Fill::Stripes};

// The seed matters only for the random fill; the other patterns depend on the index alone. The
// same arguments give the same bytes, so both sides of a comparison can build their input
// separately.
std::vector<uint8_t> Bytes(size_t n, Fill fill, uint32_t seed) {
  std::vector<uint8_t> v(n);
  PageRandom rnd(seed);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::Random:
        v[i] = static_cast<uint8_t>(rnd.Next() >> 7);
        break;
      case Fill::Zero:
        v[i] = 0;
        break;
      case Fill::Full:
        v[i] = 255;
        break;
      case Fill::Alternate:
        v[i] = i & 1 ? 255 : 0;
        break;
      case Fill::Stripes:
        // Three bytes of 0, then three of 255. With 3-byte pixels whole pixels switch between
        // black and white; with 4-byte pixels the pattern drifts across the channels: 0,0,0,255
        // and then 255,255,0,0.
        v[i] = (i / 3) & 1 ? 255 : 0;
        break;
    }
  }
  return v;
}

// ---- Encoder: colour conversion and down-sampling of a line ----

struct ColourLine {
  std::vector<uint8_t> y, cb, cr;
};

// Runs one line through a kernel and returns all three planes at full width, whatever part of them
// the kernel wrote.
ColourLine ToYcc(const JPGKernels& k, const std::vector<uint8_t>& px, int bpp, const int32_t* order,
                 int width, int hs, bool chroma) {
  // The filler makes the extent of the writes part of the result: with halved chroma the planes
  // are longer than the samples they receive, and a store past those samples shows up as a
  // difference from the plain kernel.
  ColourLine o{std::vector<uint8_t>(width, 0xA5), std::vector<uint8_t>(width, 0xA5),
               std::vector<uint8_t>(width, 0xA5)};
  // Null chroma pointers ask for luminance only, the call made for lines whose chroma is dropped
  // by vertical halving. Both chroma planes then keep their filler.
  k.pfnRgbToYcc(px.data(), bpp, order, width, o.y.data(), chroma ? o.cb.data() : nullptr,
                chroma ? o.cr.data() : nullptr, hs, &jpgForwardColourTables());
  return o;
}

// The widths are whole numbers of 8-sample blocks, as in a padded band. 8, 24, 40 and 136 leave
// eight pixels over after steps of 16, so both the wide loop and what follows it are exercised.
TEST(JpegKernels, ColourLinesMatchThePlainKernel) {
  for (const JPGKernels* k : VectorSets())
    for (const Layout& l : Layouts())
      for (int width : {8, 16, 24, 40, 136})
        for (int hs : {1, 2})
          for (Fill fill : kFills) {
            const std::vector<uint8_t> px =
                Bytes(static_cast<size_t>(width) * l.bpp, fill, width * 7 + l.seq);
            for (bool chroma : {true, false}) {
              const ColourLine want = ToYcc(Plain(), px, l.bpp, l.order, width, hs, chroma);
              const ColourLine got = ToYcc(*k, px, l.bpp, l.order, width, hs, chroma);
              const std::string where = std::string(k->pszName) + " bpp " + std::to_string(l.bpp) + " seq " +
                                        std::to_string(l.seq) + " width " + std::to_string(width) + " hs " +
                                        std::to_string(hs) + " fill " +
                                        std::to_string(static_cast<int>(fill));
              EXPECT_EQ(want.y, got.y) << where;
              EXPECT_EQ(want.cb, got.cb) << where;
              EXPECT_EQ(want.cr, got.cr) << where;
            }
          }
}

// The band loop's planes, level-shifted, are the blocks the MCU cutter makes (every second pixel of
// every second row for halved chroma).
TEST(JpegKernels, PlainColourPlanesAreTheCuttersBlocks) {
  struct Sampling {
    int h, v;
  } const samplings[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  const JPGForwardTables& t = jpgForwardColourTables();
  for (const Sampling& s : samplings) {
    // The MCU size follows from the sampling: 2 x 2 gives 16 x 16 pixels, 2 x 1 gives 16 x 8.
    const int wm = 8 * s.h, hm = 8 * s.v, bpp = 4;
    // The colours sit in bytes 1 to 3, so byte 0 holds random data that must not reach any plane.
    const int32_t order[4] = {1, 2, 3, 0};
    const std::vector<uint8_t> px =
        Bytes(static_cast<size_t>(wm) * hm * bpp, Fill::Random, 99 + s.h * 2 + s.v);
    // Scales are indexed by component: luminance is taken at every pixel, the two chroma
    // components at every h-th pixel and v-th row. The fourth entry is unused with three
    // components.
    const uint8_t hsc[4] = {1, static_cast<uint8_t>(s.h), static_cast<uint8_t>(s.h), 1};
    const uint8_t vsc[4] = {1, static_cast<uint8_t>(s.v), static_cast<uint8_t>(s.v), 1};
    // Each component has 257 entries: room for four blocks of 64 and, at index 256, the block
    // count that jpgEncodeMCU reads. Component c therefore starts at c * 257.
    std::vector<int32_t> work(4 * 257);
    jpgGetColorMCU(px.data(), work.data(), bpp, order, wm * bpp, 3, wm, hm, t.lRed, t.lGreen, t.lBlue, 12,
                   hsc, vsc);
    std::vector<uint8_t> plane[3] = {std::vector<uint8_t>(wm * hm), std::vector<uint8_t>(wm * hm),
                                     std::vector<uint8_t>(wm * hm)};
    const int cw = wm / s.h;
    for (int y = 0; y < hm; ++y) {
      // Only the first row of each vertical group yields chroma, and it lands in chroma row y / v.
      // With v = 2, row 6 fills chroma row 3 and row 7 gives luminance only.
      const bool chroma = y % s.v == 0;
      Plain().pfnRgbToYcc(px.data() + y * wm * bpp, bpp, order, wm, plane[0].data() + y * wm,
                          chroma ? plane[1].data() + (y / s.v) * cw : nullptr,
                          chroma ? plane[2].data() + (y / s.v) * cw : nullptr, s.h, &t);
    }
    for (int c = 0; c < 3; ++c) {
      const int blocksH = c == 0 ? s.h : 1, blocksV = c == 0 ? s.v : 1, width = c == 0 ? wm : cw;
      for (int b = 0; b < blocksH * blocksV; ++b)
        for (int i = 0; i < 64; ++i) {
          // Maps sample i of block b back to the plane, blocks running left to right and then
          // down. With 2 x 2 luminance blocks, block 3 and sample 10 give x = 8 + 2 = 10 and y = 8
          // + 1 = 9.
          const int x = (b % blocksH) * 8 + i % 8, y = (b / blocksH) * 8 + i / 8;
          // The cutter stores samples already shifted by -128, whereas the planes hold unsigned
          // bytes, hence the subtraction on one side only.
          ASSERT_EQ(work[c * 257 + b * 64 + i], plane[c][y * width + x] - 128)
              << "sampling " << s.h << "x" << s.v << " component " << c << " block " << b << " sample " << i;
        }
    }
  }
}

// ---- Encoder: forward transform and quantisation ----

// 8x8 sample blocks (stride 8) of every fill, a single bright sample and a ramp.
std::vector<std::vector<uint8_t>> SampleBlocks() {
  std::vector<std::vector<uint8_t>> blocks;
  // Only the random fill changes with the seed, so it gets 40 blocks and each fixed pattern gets
  // one.
  for (Fill fill : kFills)
    for (uint32_t seed = 1; seed <= (fill == Fill::Random ? 40u : 1u); ++seed)
      blocks.push_back(Bytes(64, fill, seed));
  std::vector<uint8_t> checker(64), spot(64, 0), ramp(64);
  // The checkerboard flips between neighbours in both directions, which drives the highest
  // frequencies; the ramp climbs by 4 a sample and ends at 252, within a byte.
  for (int i = 0; i < 64; ++i)
    checker[i] = ((i / 8 + i % 8) & 1) ? 255 : 0, ramp[i] = static_cast<uint8_t>(i * 4);
  spot[27] = 255;
  blocks.push_back(checker), blocks.push_back(spot), blocks.push_back(ramp);
  return blocks;
}

// Divisor tables: the qualities' luminance and chrominance tables (quality below 0: all 1, the
// largest coefficients), and random divisors up to the largest an 8-bit table gives.
std::vector<JPGDivisors> DivisorTables() {
  std::vector<JPGDivisors> tables;
  for (int quality : {-1, 0, 20, 49, 50, 75, 98, 100}) {
    // Each quality fills two tables, reached through the four-slot pointer array the initialiser
    // takes; the unused slots are null.
    JPGQuantTable q[2] = {};
    JPGQuantTable* slots[4] = {&q[0], &q[1], nullptr, nullptr};
    EXPECT_EQ(1, jpgInitBaselineDCTQuantTb(slots, quality));
    for (JPGQuantTable& t : q) {
      // Building fills lScaled from the table just initialised, and the divisors are prepared from
      // lScaled, so the order of these three steps is fixed.
      EXPECT_EQ(1, jpgBuildQuantTb(1, &t, 11));
      tables.emplace_back();
      jpgPrepareDivisors(t.lScaled, &tables.back());
    }
  }
  PageRandom rnd(5);
  int32_t scaled[64];
  // Draws from 1 to 3925; a divisor of 0 must not occur.
  for (int i = 0; i < 64; ++i) scaled[i] = 1 + rnd.Below(3925);
  tables.emplace_back();
  jpgPrepareDivisors(scaled, &tables.back());
  return tables;
}

TEST(JpegKernels, ForwardTransformsMatchThePlainKernel) {
  const std::vector<std::vector<uint8_t>> blocks = SampleBlocks();
  const std::vector<JPGDivisors> tables = DivisorTables();
  for (const JPGKernels* k : VectorSets()) {
    for (size_t t = 0; t < tables.size(); ++t)
      for (size_t b = 0; b < blocks.size(); ++b) {
        // The block inside a wider plane: rows 24 bytes apart.
        std::vector<uint8_t> plane(8 * 24, 0x5A);
        // The block occupies columns 8 to 15 of the 24-byte rows with filler on either side. A
        // kernel that ignores the stride or lets neighbouring bytes into its arithmetic gives
        // other coefficients.
        for (int r = 0; r < 8; ++r) memcpy(&plane[r * 24 + 8], &blocks[b][r * 8], 8);
        int16_t want[64], got[64];
        Plain().pfnForwardDct(plane.data() + 8, 24, &tables[t], want);
        k->pfnForwardDct(plane.data() + 8, 24, &tables[t], got);
        ASSERT_EQ(0, memcmp(want, got, sizeof want)) << k->pszName << " table " << t << " block " << b;
      }
  }
}

// The reciprocals divide exactly: every numerator a transform gives by every divisor a table holds.
TEST(JpegKernels, DivisorReciprocalsAreExact) {
  int32_t scaled[64];
  JPGDivisors d;
  // Each pass tests 64 consecutive divisors. The last pass starts at 3905 and ends at 3968, so
  // every divisor from 1 to 3925 is covered.
  for (int32_t first = 1; first <= 3925; first += 64) {
    for (int i = 0; i < 64; ++i) scaled[i] = first + i;
    jpgPrepareDivisors(scaled, &d);
    for (int i = 0; i < 64; ++i)
      for (uint32_t n = 0; n < (1u << 14); n += 1 + (n >> 9)) {
        // The division is two 16-bit high-half multiplications, as a vector kernel can do them.
        // Numerators stay below 16384 so that n << 2 fits in 16 bits. The shifts add a factor of 8
        // in total, so wMul * wPost has to be close to 2^29 / divisor, and the result must equal
        // the truncated quotient. Numerators are taken one by one up to 512, then in steps that
        // grow to 32.
        const uint32_t q1 = ((n << 2) * d.wMul[i]) >> 16;
        ASSERT_EQ(n / static_cast<uint32_t>(scaled[i]), ((q1 << 1) * d.wPost[i]) >> 16)
            << n << " / " << scaled[i];
      }
  }
}

// ---- Encoder: Huffman and run-length coding of blocks ----

struct StandardCoding {
  // Index 0 serves luminance and index 1 chrominance. Block references point straight into these
  // members, so the object has to outlive the coding calls.
  JPGHuffTable dc[2] = {}, ac[2] = {};
  JPGSymbolCodes dcCodes[2], acCodes[2];
  StandardCoding() {
    JPGHuffTable* dcs[4] = {&dc[0], &dc[1], nullptr, nullptr};
    JPGHuffTable* acs[4] = {&ac[0], &ac[1], nullptr, nullptr};
    EXPECT_EQ(1, jpgInitBaselineDCTHuffmanTb(dcs, acs));
    // Symbol codes are derived from a built table, so each jpgBuildHuffTb call comes before the
    // matching jpgPrepareSymbolCodes.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(1, jpgBuildHuffTb(&dc[i]));
      EXPECT_EQ(1, jpgBuildHuffTb(&ac[i]));
      jpgPrepareSymbolCodes(&dc[i], &dcCodes[i]);
      jpgPrepareSymbolCodes(&ac[i], &acCodes[i]);
    }
  }
};

// Quantised blocks: empty, sparse, dense, a last coefficient at zigzag 63, runs of 16 and more
// zeros, values beyond the categories the tables code (DC jumps beyond 2047, AC beyond 1023).
std::vector<std::vector<int16_t>> CoefficientBlocks() {
  std::vector<std::vector<int16_t>> blocks;
  PageRandom rnd(17);
  auto random = [&](int count, int range) {
    std::vector<int16_t> b(64, 0);
    // Values run from -range to range. Positions may repeat and a drawn value may be 0, so count
    // is only an upper limit on the nonzero coefficients.
    for (int i = 0; i < count; ++i) b[rnd.Below(64)] = static_cast<int16_t>(rnd.Below(2 * range + 1) - range);
    return b;
  };
  blocks.push_back(std::vector<int16_t>(64, 0));
  for (int i = 0; i < 30; ++i) blocks.push_back(random(1 + rnd.Below(6), 40));
  for (int i = 0; i < 10; ++i) blocks.push_back(random(64, 3));
  for (int i = 0; i < 10; ++i) blocks.push_back(random(20, 13000));
  std::vector<int16_t> last(64, 0), runs(64, 0), full(64, 0);
  // From the DC term to zigzag 63 lie 62 zeros, coded as three runs of 16 and a remaining run of
  // 14. As the last position is filled, no end-of-block code follows.
  last[0] = 2000, last[kJPGZigzag[63]] = -1;
  // Zigzag 18 follows 17 zeros, one run of 16 plus one; zigzag 52 follows 33, two runs of 16 plus
  // one. The zeros after 52 call for an end-of-block code.
  runs[0] = -2000, runs[kJPGZigzag[18]] = 1, runs[kJPGZigzag[52]] = -3;
  for (int i = 0; i < 64; ++i) full[i] = static_cast<int16_t>(i & 1 ? -12893 : 12893);
  blocks.push_back(last), blocks.push_back(runs), blocks.push_back(full);
  return blocks;
}

// The coded bytes together with the state the coder carries from call to call: the byte and bit
// cursor and one DC predictor for each table pair.
struct Coded {
  std::vector<uint8_t> bytes;
  int32_t bytePos, bitPos;
  int32_t pred[2];
};

// Codes the blocks one MCU at a time (two luminance blocks, one chrominance) behind a cursor that
// starts inside a byte already holding bits.
Coded CodeAll(const JPGKernels& k, const StandardCoding& coding,
              const std::vector<std::vector<int16_t>>& blocks, int startBits) {
  // The cursor starts at byte 3 with startBits bits of it taken. The three bytes before it are
  // part of the compared result, so a kernel that disturbs them fails.
  Coded c{std::vector<uint8_t>(64 * 1024, 0), 3, startBits, {0, 0}};
  c.bytes[0] = 0x12, c.bytes[1] = 0x34, c.bytes[2] = 0x56;
  // Bits fill a byte from the top, so only the upper startBits bits are kept and the rest must be
  // zero. With startBits = 3 the mask is 0xE0 and 0xA5 becomes 0xA0.
  c.bytes[3] = static_cast<uint8_t>(0xA5 & ~(0xFF >> startBits));
  for (size_t b = 0; b < blocks.size(); b += 3) {
    JPGBlockRef refs[3];
    int16_t coef[3 * 64];
    const int n = static_cast<int>(std::min<size_t>(3, blocks.size() - b));
    for (int i = 0; i < n; ++i) {
      const int t = i == 2 ? 1 : 0;
      // Both luminance blocks share one predictor and the chrominance block has its own. They are
      // passed by pointer, so the DC differences continue across blocks and MCUs.
      refs[i] = {&coding.dc[t], &coding.ac[t], &coding.dcCodes[t], &coding.acCodes[t], &c.pred[t]};
      memcpy(coef + 64 * i, blocks[b + i].data(), 64 * sizeof(int16_t));
    }
    k.pfnCodeBlocks(c.bytes.data(), &c.bytePos, &c.bitPos, coef, refs, n);
  }
  // Cuts the buffer at the coded length, counting a partly filled last byte, so scratch writes
  // beyond the cursor do not take part in the comparison.
  c.bytes.resize(static_cast<size_t>(c.bytePos) + (c.bitPos > 0));
  return c;
}

// All eight bit offsets are tried because a kernel that gathers bits in a wide register has to
// merge its first output with the bits already present. Cursor and predictors are compared too:
// the next call starts from them.
TEST(JpegKernels, BlockCodingMatchesThePlainKernel) {
  const StandardCoding coding;
  const std::vector<std::vector<int16_t>> blocks = CoefficientBlocks();
  for (const JPGKernels* k : VectorSets()) {
    for (int startBits = 0; startBits < 8; ++startBits) {
      const Coded want = CodeAll(Plain(), coding, blocks, startBits);
      const Coded got = CodeAll(*k, coding, blocks, startBits);
      EXPECT_EQ(want.bytes, got.bytes) << k->pszName << " from bit " << startBits;
      EXPECT_EQ(want.bytePos, got.bytePos);
      EXPECT_EQ(want.bitPos, got.bitPos);
      EXPECT_EQ(want.pred[0], got.pred[0]);
      EXPECT_EQ(want.pred[1], got.pred[1]);
    }
  }
}

// The plain kernels code a whole MCU as jpgEncodeMCU does from its work area.
TEST(JpegKernels, PlainTransformAndCodingAreJpgEncodeMcu) {
  JPGImageInfo info{};
  JPGQuantTable quant[2] = {};
  JPGQuantTable* slots[4] = {&quant[0], &quant[1], nullptr, nullptr};
  ASSERT_EQ(1, jpgInitBaselineDCTQuantTb(slots, 60));
  StandardCoding coding;
  info.nComponents = 3;
  for (int c = 0; c < 3; ++c) {
    // Two by two luminance and single chroma blocks: six blocks an MCU. Both chroma components use
    // table 1.
    info.byHSampling[c] = info.byVSampling[c] = c == 0 ? 2 : 1;
    info.byQuantId[c] = info.byDCTableId[c] = info.byACTableId[c] = c == 0 ? 0 : 1;
  }
  JPGDivisors divisors[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(1, jpgBuildQuantTb(1, &quant[i], 11));
    jpgPrepareDivisors(quant[i].lScaled, &divisors[i]);
    // The reference reads its tables through info while the kernels get divisors and symbol codes;
    // both are derived from the same quant and coding objects.
    info.pQuantTable[i] = &quant[i], info.pDCTable[i] = &coding.dc[i], info.pACTable[i] = &coding.ac[i];
  }
  std::vector<uint8_t> reference(4096, 0), ours(4096, 0);
  int32_t refPos[2] = {0, 0}, ourPos[2] = {0, 0}, refPred[4] = {}, ourPred[4] = {};
  for (uint32_t mcu = 0; mcu < 12; ++mcu) {
    const std::vector<uint8_t> samples = Bytes(6 * 64, mcu % 3 ? Fill::Random : Fill::Alternate, mcu + 1);
    std::vector<int32_t> work(4 * 257, 0);
    int16_t coef[6 * 64];
    JPGBlockRef refs[6];
    for (int b = 0; b < 6; ++b) {
      // Blocks 0 to 3 are luminance, block 4 is component 1 and block 5 component 2. In the work
      // area block 3 starts at 192 and block 5 at 2 * 257 = 514.
      const int c = b < 4 ? 0 : b - 3, t = c == 0 ? 0 : 1;
      const int slot = c * 257 + (c == 0 ? b : 0) * 64;
      // The work area takes level-shifted samples, while the kernel takes the raw bytes and does
      // the shift itself.
      for (int i = 0; i < 64; ++i) work[slot + i] = samples[b * 64 + i] - 128;
      Plain().pfnForwardDct(&samples[b * 64], 8, &divisors[t], coef + 64 * b);
      // Each component keeps its own DC predictor, even though the two chroma components share
      // their tables.
      refs[b] = {&coding.dc[t], &coding.ac[t], &coding.dcCodes[t], &coding.acCodes[t], &ourPred[c]};
    }
    // The last entry of each component's area is its number of blocks in the MCU, which
    // jpgEncodeMCU needs to know how many to code.
    work[256] = 4, work[257 + 256] = 1, work[514 + 256] = 1;
    jpgEncodeMCU(reference.data(), &refPos[0], &refPos[1], &info, work.data(), refPred);
    Plain().pfnCodeBlocks(ours.data(), &ourPos[0], &ourPos[1], coef, refs, 6);
  }
  EXPECT_EQ(refPos[0], ourPos[0]);
  EXPECT_EQ(refPos[1], ourPos[1]);
  // The whole zeroed buffers are compared, not only the coded part, so what lies behind the cursor
  // has to agree as well.
  EXPECT_EQ(reference, ours);
}

// ---- Decoder: dequantisation and inverse transform ----

// Quantised blocks and the last zigzag index each may hold: only a DC term, the 4 x 4 corner
// (zigzag 0-9), everything, and the largest values (products beyond +-16383 are limited).
struct QuantisedBlock {
  // Coefficients are stored in row order, while last is a position in zigzag order; kJPGZigzag
  // translates from the second to the first.
  std::vector<int16_t> coef;
  int32_t last;
};

std::vector<QuantisedBlock> QuantisedBlocks() {
  std::vector<QuantisedBlock> blocks;
  PageRandom rnd(23);
  auto make = [&](int lastIndex, int range, int count) {
    QuantisedBlock q{std::vector<int16_t>(64, 0), 0};
    for (int i = 0; i < count; ++i) {
      const int k = rnd.Below(lastIndex + 1);
      q.coef[kJPGZigzag[k]] = static_cast<int16_t>(rnd.Below(2 * range + 1) - range);
    }
    // The index is found by a scan after all the draws, since a later draw may overwrite a value
    // with 0. A block left entirely zero gets 0, which means DC only.
    for (int k = 0; k < 64; ++k)
      if (q.coef[kJPGZigzag[k]]) q.last = k;
    return q;
  };
  for (int i = 0; i < 10; ++i) blocks.push_back(make(0, 300, 1));
  for (int i = 0; i < 30; ++i) blocks.push_back(make(9, 60, 1 + rnd.Below(10)));
  for (int i = 0; i < 30; ++i) blocks.push_back(make(63, 40, 1 + rnd.Below(64)));
  for (int i = 0; i < 10; ++i) blocks.push_back(make(63, 32767, 64));
  // Every coefficient of these two blocks is nonzero, so the last index is 63 without a scan.
  QuantisedBlock extreme{std::vector<int16_t>(64, 32767), 63}, alternating{std::vector<int16_t>(64, 0), 63};
  for (int i = 0; i < 64; ++i) alternating.coef[i] = static_cast<int16_t>(i & 1 ? -32767 : 32767);
  blocks.push_back(extreme), blocks.push_back(alternating);
  return blocks;
}

std::vector<std::vector<int16_t>> ScaleTables() {
  std::vector<std::vector<int16_t>> tables;
  PageRandom rnd(29);
  // The ranges give a table of all ones, small factors up to 16 and factors up to 1962. With the
  // last, 32767 * 1962 is far beyond 16 bits, so the limiting of the products is reached.
  for (int range : {1, 16, 1962}) {
    std::vector<int16_t> t(64);
    for (int16_t& s : t) s = static_cast<int16_t>(1 + rnd.Below(range));
    tables.push_back(t);
  }
  return tables;
}

TEST(JpegKernels, InverseTransformsMatchThePlainKernel) {
  const std::vector<QuantisedBlock> blocks = QuantisedBlocks();
  const std::vector<std::vector<int16_t>> scales = ScaleTables();
  for (const JPGKernels* k : VectorSets()) {
    for (size_t s = 0; s < scales.size(); ++s)
      for (size_t b = 0; b < blocks.size(); ++b) {
        // Each kernel gets its own copy because the transform clears its input. The alignment is
        // that of a 32-byte AVX2 register.
        alignas(32) int16_t a[64], c[64];
        memcpy(a, blocks[b].coef.data(), sizeof a);
        memcpy(c, blocks[b].coef.data(), sizeof c);
        // The block goes to columns 16 to 23 of 40-byte rows. Comparing the complete planes also
        // catches stores outside those eight columns.
        std::vector<uint8_t> want(8 * 40, 0x5A), got(8 * 40, 0x5A);
        Plain().pfnInverseDct(a, scales[s].data(), blocks[b].last, want.data() + 16, 40);
        k->pfnInverseDct(c, scales[s].data(), blocks[b].last, got.data() + 16, 40);
        ASSERT_EQ(want, got) << k->pszName << " scale table " << s << " block " << b;
        // Clearing the coefficients is part of the kernel's contract: a caller can fill the next
        // block by writing its nonzero values only.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(0, c[i]) << "coefficient " << i << " left after the transform";
      }
  }
}

// ---- Decoder: up-sampling and colour conversion of lines ----

struct RgbLines {
  std::vector<uint8_t> line[2];
};

RgbLines ToRgb(const JPGKernels& k, const std::vector<uint8_t>& y0, const std::vector<uint8_t>& y1,
               const std::vector<uint8_t>& cb, const std::vector<uint8_t>& cr, int width, int bpp, int hs,
               const int32_t* order, bool pair) {
  RgbLines o;
  // Both kernels start from the same random bytes, so a fourth byte that one of them changes and
  // the other leaves alone is reported. Without a pair the second line simply keeps this content.
  for (auto& l : o.line) l = Bytes(static_cast<size_t>(width) * bpp, Fill::Random, 77);  // fourth bytes kept
  // A pair is two luminance lines sharing one line of chroma, as vertically halved sampling needs;
  // null pointers for the second line select the single-line form.
  k.pfnYccToRgb(y0.data(), pair ? y1.data() : nullptr, cb.data(), cr.data(), o.line[0].data(),
                pair ? o.line[1].data() : nullptr, width, bpp, hs, order);
  return o;
}

TEST(JpegKernels, ColourConversionMatchesThePlainKernel) {
  for (const JPGKernels* k : VectorSets())
    for (const Layout& l : Layouts())
      for (int width : {1, 15, 16, 17, 31, 32, 33, 48, 100, 250})
        for (int hs : {1, 2})
          for (Fill fill : kFills) {
            // Halved chroma is rounded up, so 15 pixels need 8 samples and the last one serves a
            // single pixel. The widths lie on and around 16 and 32, where a vector loop hands over
            // to its remainder.
            const size_t cw = static_cast<size_t>((width + hs - 1) / hs);
            const std::vector<uint8_t> y0 = Bytes(width, fill, width),
                                       y1 = Bytes(width, Fill::Random, width + 1);
            const std::vector<uint8_t> cb = Bytes(cw, fill, width + 2),
                                       cr = Bytes(cw, Fill::Random, width + 3);
            for (bool pair : {false, true}) {
              const RgbLines want = ToRgb(Plain(), y0, y1, cb, cr, width, l.bpp, hs, l.order, pair);
              const RgbLines got = ToRgb(*k, y0, y1, cb, cr, width, l.bpp, hs, l.order, pair);
              ASSERT_EQ(want.line[0], got.line[0]) << k->pszName << " bpp " << l.bpp << " seq " << l.seq
                                                   << " width " << width << " hs " << hs << " pair " << pair;
              ASSERT_EQ(want.line[1], got.line[1]) << k->pszName << " second line";
            }
          }
}

// The plain kernel converts as jpgConvertYCbCrToRGB converts the up-sampled pixels in place.
TEST(JpegKernels, PlainColourConversionIsJpgConvertYCbCrToRGB) {
  const int width = 37;
  for (int hs : {1, 2})
    for (int seq : {1, 3, 4, 5}) {
      const int bpp = seq == 1 || seq == 3 ? 3 : 4;
      int32_t order[4];
      ASSERT_EQ(1, jpgGetRGBChannelSequence(bpp, seq, order));
      const std::vector<uint8_t> y = Bytes(width, Fill::Random, 3);
      const std::vector<uint8_t> cb = Bytes(width, Fill::Random, 4), cr = Bytes(width, Fill::Alternate, 5);
      // Four bytes a pixel are reserved because the conversion runs in place: 3-byte input sits at
      // the front and the output may be wider.
      std::vector<uint8_t> inPlace(static_cast<size_t>(width) * 4, 0x77);
      // Up-sampling is plain repetition: with hs = 2, pixels 4 and 5 both take chroma sample 2.
      // The kernel gets the chroma lines unexpanded and has to do the same itself.
      for (int x = 0; x < width; ++x)
        inPlace[3 * x] = y[x], inPlace[3 * x + 1] = cb[x / hs], inPlace[3 * x + 2] = cr[x / hs];
      std::vector<uint8_t> ours(static_cast<size_t>(width) * bpp, 0x77);
      ASSERT_EQ(1, jpgConvertYCbCrToRGB(inPlace.data(), inPlace.data(), 8, 3, bpp, seq, width, 1, width * 4,
                                        width, 1, width * 4, 12));
      Plain().pfnYccToRgb(y.data(), nullptr, cb.data(), cr.data(), ours.data(), nullptr, width, bpp, hs,
                          order);
      // Only the colour bytes are compared. In the shared buffer an unused fourth byte may still
      // hold an input sample, whereas in the other it starts as filler.
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(inPlace[x * bpp + order[c]], ours[x * bpp + order[c]])
              << "hs " << hs << " seq " << seq << " x " << x;
    }
}

}  // namespace
