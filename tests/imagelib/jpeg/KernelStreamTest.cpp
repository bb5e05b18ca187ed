// Whole images through each kernel set: the encoder's streams are the bytes the per-MCU functions
// (cutters, jpgEncodeMCU, jpgWriteJFIFInfo) give, with every set, every sampling, 8-, 24- and 32-bit
// input in every channel order, sizes that end inside an MCU and strips; the decoder's lines are
// the same with every set for every sampling, restart intervals, output layout and strip height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "JPGEncoder.h"
#include "JPGJpegEncoder.h"
#include "JPGKernels.h"
#include "JpegOracle.h"
#include "JpegTestUtil.h"
#include "SyntheticPage.h"

namespace {

// Every kernel set the build and the processor have; the plain C one first.
std::vector<const JPGKernels*> Sets() {
  std::vector<const JPGKernels*> sets = {&jpgScalarKernels()};
  for (const JPGKernels* k : {jpgSse2Kernels(), jpgAvx2Kernels()})
    if (k) sets.push_back(k);
  return sets;
}

// Input of one depth and channel order: RGB pixels placed at the order's offsets, other bytes 0x5A,
// rows 4 bytes longer than the pixels.
struct Input {
  int bits, seq;
  std::vector<uint8_t> bytes;
  int stride;
};

Input MakeInput(const std::vector<uint8_t>& rgb, int w, int h, int bits, int seq) {
  const int bpp = bits / 8;
  Input in{bits, seq, {}, w * bpp + 4};
  in.bytes.assign(static_cast<size_t>(in.stride) * h, 0x5A);
  int32_t order[4] = {0, 1, 2, 0};
  jpgGetRGBChannelSequence(bpp, bpp == 1 ? 0 : seq, order);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < (bpp == 1 ? 1 : 3); ++c)
        in.bytes[static_cast<size_t>(y) * in.stride + x * bpp + order[c]] =
            rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
  return in;
}

std::vector<uint8_t> Encode(const Input& in, int qualityByte, int w, int h) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  int32_t status = 0;
  EXPECT_EQ(0, jpgEncoder(in.bytes.data(), &out, 0, qualityByte, in.bits, in.seq, w, h, in.stride, 300, 300,
                          &size, &status));
  std::vector<uint8_t> stream(out, out + size);
  FreeMemory(out);
  return stream;
}

// The stream of the per-MCU functions: each MCU row padded as the strip coder pads it (the last
// pixel repeated to the MCU width, the last line to the MCU height; a 4-byte pixel whole, since
// sequence 5 keeps blue in its fourth byte), cut into blocks and coded MCU by MCU.
std::vector<uint8_t> ReferenceStream(const Input& in, int qualityByte, int w, int h) {
  const int32_t samplings[4] = {32, 0, 16, 48};
  int32_t id = 0;
  EXPECT_EQ(1, PXJPGJpegEncoder(&id, 0, samplings[(qualityByte >> 4) & 3], (qualityByte & 15) * 78 / 15 + 20,
                                in.bits, in.seq, w, h, 300, 300));
  JPGImageInfo* info = jpgSlotRecord(id);
  JPGEcsNode* node = info->pEcsFirst;
  const int bpp = in.bits / 8, k = info->nComponents, wm = info->nMCUWidth, hm = info->nMCUHeight;
  int32_t order[4] = {0, 1, 2, 0};
  jpgGetRGBChannelSequence(bpp, k == 1 ? 0 : in.seq, order);
  const JPGForwardTables& t = jpgForwardColourTables();
  for (int c = 0; c < 4; ++c)
    node->lMCUWork[c * 257 + 256] = c < k ? info->byHSampling[c] * info->byVSampling[c] : 0;
  const int wp = wm * ((w + wm - 1) / wm);
  std::vector<uint8_t> band(static_cast<size_t>(wp) * bpp * hm);
  for (int y = 0; y < h; y += hm) {
    const int lines = std::min(hm, h - y);
    const uint8_t* rows = in.bytes.data() + static_cast<size_t>(y) * in.stride;
    int stride = in.stride;
    if (w % wm != 0 || lines < hm) {
      jpgPadBand(rows, band.data(), 8, bpp, w, lines, in.stride, wp, hm, wp * bpp);
      for (int r = 0; r < hm && bpp == 4; ++r)
        for (int x = w; x < wp; ++x) band[(r * wp + x) * 4 + 3] = band[(r * wp + w - 1) * 4 + 3];
      rows = band.data(), stride = wp * bpp;
    }
    for (int x = 0; x < w; x += wm) {
      (k == 1 ? jpgGetGrayMCU : jpgGetColorMCU)(rows + x * bpp, node->lMCUWork, bpp, order, stride, k, wm, hm,
                                                t.lRed, t.lGreen, t.lBlue, 12, info->byHScale,
                                                info->byVScale);
      jpgEncodeMCU(node->pData, &node->nBytePos, &node->nBitPos, info, node->lMCUWork, node->lDCPred);
    }
  }
  node->nLength = static_cast<uint32_t>(node->nBytePos + (node->nBitPos > 0 ? 1 : 0));
  EXPECT_EQ(1, jpgWriteJFIFInfo(info));
  std::vector<uint8_t> stream(info->pStream, info->pStream + info->nStreamSize);
  PXJPGResetJpeg(&id);
  return stream;
}

class JpegKernelStreams : public JpegSlotsTest {
 protected:
  void TearDown() override {
    jpgUseKernels(nullptr);
    JpegSlotsTest::TearDown();
  }
};

TEST_F(JpegKernelStreams, EncoderStreamsAreThePerMcuStreamsWithEverySet) {
  struct Size {
    int w, h;
  } const sizes[] = {{16, 16}, {37, 29}, {130, 17}, {1, 1}, {72, 40}};
  struct Kind {
    int bits, seq;
  } const kinds[] = {{8, 0}, {24, 1}, {24, 3}, {32, 2}, {32, 4}, {32, 5}};
  // Sampling index 0-3 (4:2:2, 4:4:4, 1 x 2, 4:2:0) at qualities 51, 98 (divisors of 1 and 2:
  // the largest coefficients), 77 and 20.
  const int qualityBytes[] = {0x06, 0x1F, 0x2B, 0x30};
  for (const Size& s : sizes) {
    const std::vector<uint8_t> rgb = MakeSyntheticPage(s.w, s.h, 3, static_cast<uint32_t>(s.w + s.h));
    for (const Kind& kind : kinds) {
      const Input in = MakeInput(rgb, s.w, s.h, kind.bits, kind.seq);
      for (int byte : qualityBytes) {
        const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) + " bits " +
                                  std::to_string(kind.bits) + " seq " + std::to_string(kind.seq) +
                                  " quality byte " + std::to_string(byte);
        jpgUseKernels(nullptr);
        const std::vector<uint8_t> reference = ReferenceStream(in, byte, s.w, s.h);
        ASSERT_FALSE(reference.empty()) << where;
        for (const JPGKernels* k : Sets()) {
          jpgUseKernels(k);
          ASSERT_EQ(reference, Encode(in, byte, s.w, s.h)) << k->pszName << " " << where;
        }
      }
    }
  }
}

TEST_F(JpegKernelStreams, EncoderStripsGiveTheWholeStreamWithEverySet) {
  const int w = 90, h = 100;
  const Input in = MakeInput(MakeSyntheticPage(w, h, 3, 8), w, h, 32, 4);
  jpgUseKernels(&jpgScalarKernels());
  const std::vector<uint8_t> whole = Encode(in, 0x3A, w, h);
  for (const JPGKernels* k : Sets()) {
    jpgUseKernels(k);
    int32_t id = 0;
    ASSERT_EQ(1, PXJPGJpegEncoder(&id, 0, 48, 72, 32, 4, w, h, 300, 300));
    uint32_t size = 0;
    int32_t rc = 0;
    for (int y = 0; y < h; y += 16)
      rc =
          PXJPGWriteStrip(&id, in.bytes.data() + static_cast<size_t>(y) * in.stride, y, 16, in.stride, &size);
    ASSERT_GT(rc, 0) << k->pszName;
    std::vector<uint8_t> stream(size);
    ASSERT_EQ(1, PXJPGReadJFIF(&id, stream.data(), size));
    EXPECT_EQ(whole, stream) << k->pszName;
  }
}

TEST_F(JpegKernelStreams, DecodedLinesAreTheSameWithEverySet) {
  struct Stream {
    int components, h, v, restart, quality, w, hgt;
  } const streams[] = {
      {3, 1, 1, 0, 75, 37, 29},  {3, 2, 1, 0, 75, 130, 33}, {3, 1, 2, 3, 90, 64, 40},
      {3, 2, 2, 0, 75, 99, 70},  {3, 2, 2, 5, 100, 48, 48}, {1, 1, 1, 0, 75, 77, 35},
      {1, 1, 1, 4, 100, 64, 64}, {3, 2, 2, 0, 50, 256, 18},
  };
  for (const Stream& st : streams) {
    JpegWriteOptions o;
    o.components = st.components, o.hSampling = st.h, o.vSampling = st.v;
    o.restartInterval = st.restart, o.quality = st.quality;
    const std::vector<uint8_t> px = MakeSyntheticPage(st.w, st.hgt, st.components, 31);
    const std::vector<uint8_t> stream = EncodeWithLibjpeg(px.data(), st.w, st.hgt, o);
    for (int seq : {1, 2, 3, 5})
      for (int strip : {0, 16}) {
        if (st.components == 1 && seq != 1) continue;  // gray lines are one byte a pixel whatever the order
        jpgUseKernels(&jpgScalarKernels());
        const Raster want = DecodeRaster(stream, strip, seq);
        ASSERT_TRUE(want.ok);
        for (const JPGKernels* k : Sets()) {
          jpgUseKernels(k);
          const Raster got = DecodeRaster(stream, strip, seq);
          ASSERT_TRUE(got.ok) << k->pszName;
          EXPECT_EQ(want.bytes, got.bytes) << k->pszName << " " << st.w << "x" << st.hgt << " sampling "
                                           << st.h << "x" << st.v << " seq " << seq << " strip " << strip;
        }
      }
  }
}

}  // namespace
