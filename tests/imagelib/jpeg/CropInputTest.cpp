// The JPEG page crop's slots and page input: strips of libjpeg-turbo joined into one stream per node
// (read back by libjpeg-turbo), the rules that close nodes, refused strips, slot ids, and raw pages
// held raw or encoded into JPEG strips on the way in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JpegCropTestUtil.h"
#include "JpegStreamParts.h"
#include "PixtrelTestUtil.h"
#include "TempDir.h"

namespace {

class CropInput : public JpegCropTest {
 protected:
  uint8_t TakeId() {
    uint8_t id = 0;
    int32_t status = 1;
    EXPECT_EQ(0, jpgPXAssignedImageId(&id, &status));
    EXPECT_EQ(0, status);
    return id;
  }
};

// The entropy-coded data of each strip, RST0, RST1, ... between them.
std::vector<uint8_t> JoinedData(const std::vector<std::vector<uint8_t>>& strips) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (i > 0) data.insert(data.end(), {0xFF, static_cast<uint8_t>(0xD0 + (i - 1) % 8)});
    const std::vector<uint8_t> e = EntropyData(strips[i]);
    data.insert(data.end(), e.begin(), e.end());
  }
  return data;
}

std::vector<uint8_t> Stacked(const std::vector<std::vector<uint8_t>>& strips) {
  std::vector<uint8_t> rows;
  for (const auto& s : strips) {
    const JpegDecoded d = DecodeWithLibjpeg(s);
    EXPECT_TRUE(d.ok);
    rows.insert(rows.end(), d.pixels.begin(), d.pixels.end());
  }
  return rows;
}

struct JoinCase {
  const char* what;
  int channels, h, v;
  int restartRows;   // 0: no DRI in the strips
  int mcusPerStrip;  // of a 200-pixel wide, 64-line strip
};

TEST_F(CropInput, StripsJoinIntoOneStreamPerNode) {
  const JoinCase cases[] = {
      {"gray", 1, 1, 1, 0, 25 * 8},
      {"colour 4:4:4", 3, 1, 1, 0, 25 * 8},
      {"colour 4:2:0", 3, 2, 2, 0, 13 * 4},
      {"4:2:0, DRI of one strip", 3, 2, 2, 4, 13 * 4},
      {"4:2:0, DRI of two strips: one interval each all the same", 3, 2, 2, 8, 13 * 4},
  };
  for (const JoinCase& k : cases) {
    SCOPED_TRACE(k.what);
    const CropPage page = BoxPage(200, 192, k.channels, {20, 30, 180, 170});
    JpegWriteOptions o;
    o.hSampling = k.h, o.vSampling = k.v, o.restartRows = k.restartRows;
    const auto strips = EncodeStrips(page, {64, 64, 64}, o);
    uint8_t id = TakeId();
    int32_t status = 1;
    for (const auto& s : strips) ASSERT_EQ(0, AddJpegStrip(&id, s, &status));
    ASSERT_EQ(1u, Nodes(id).size());
    const JPGCropImage* node = Nodes(id)[0];
    EXPECT_EQ(3, node->nStripNum);
    EXPECT_EQ(192, node->nImageLines);
    EXPECT_EQ(64, node->nFirstStripLines);
    EXPECT_EQ(192, jpgCropSlots[id].nImageHeight);
    EXPECT_EQ(1, jpgCropSlots[id].nImageStripNum);
    const std::vector<uint8_t> joined = NodeStream(node);
    ASSERT_GE(joined.size(), 4u);
    EXPECT_EQ(0xFF, joined[0]);
    EXPECT_EQ(0xD8, joined[1]);
    int dri = 0, sof = 0;
    for (auto [marker, at] : Segments(joined)) {
      dri += marker == 0xDD;
      sof += marker == 0xC0;
      if (marker == 0xDD) {
        EXPECT_EQ(k.mcusPerStrip, WordAt(joined, at + 4));
      }
      if (marker == 0xC0) {
        EXPECT_EQ(192, WordAt(joined, at + 5));
      }
    }
    EXPECT_EQ(1, dri);
    EXPECT_EQ(1, sof);
    EXPECT_EQ(JoinedData(strips), EntropyData(joined));
    EXPECT_EQ(0xD9, joined.back());
    const JpegDecoded whole = DecodeWithLibjpeg(joined);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(0, whole.warnings);
    EXPECT_EQ(Stacked(strips), whole.pixels);
    // Our own decoder reads the node as it reads the strips.
    const Raster r = DecodeRaster(joined, 0, 1);
    ASSERT_TRUE(r.ok);
    std::vector<uint8_t> ours;
    for (const auto& s : strips) {
      const Raster one = DecodeRaster(s, 0, 1);
      ours.insert(ours.end(), one.bytes.begin(), one.bytes.end());
    }
    EXPECT_EQ(ours, r.bytes);
    jpgPXReset(&id, 0);
  }
}

struct NodeRuleCase {
  const char* what;
  std::vector<int> heights;
  std::vector<int> nodeLines;  // lines of each node after all strips
  std::vector<int> closed;
};

TEST_F(CropInput, NodesCloseOnShorterTallerAndFullStrips) {
  const NodeRuleCase cases[] = {
      {"a shorter strip closes, the next opens a node", {64, 64, 64, 32, 64}, {224, 64}, {1, 0}},
      {"a taller strip opens a node", {64, 64, 128}, {128, 128}, {1, 0}},
      {"equal strips share one node", {64, 64, 64, 64}, {256}, {0}},
  };
  for (const NodeRuleCase& k : cases) {
    SCOPED_TRACE(k.what);
    int total = 0;
    for (int h : k.heights) total += h;
    const CropPage page = BoxPage(120, total, 3, {10, 10, 100, total - 10});
    uint8_t id = TakeId();
    int32_t status = 1;
    for (size_t i = 0, y = 0; i < k.heights.size(); y += k.heights[i], ++i)
      ASSERT_EQ(0, AddJpegStrip(&id, EncodeLines(page, static_cast<int>(y), k.heights[i]), &status));
    const auto nodes = Nodes(id);
    ASSERT_EQ(k.nodeLines.size(), nodes.size());
    EXPECT_EQ(static_cast<int>(nodes.size()), jpgCropSlots[id].nImageStripNum);
    std::vector<uint8_t> all;
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(k.nodeLines[i], nodes[i]->nImageLines) << "node " << i;
      EXPECT_EQ(k.closed[i], nodes[i]->nClosed) << "node " << i;
      const JpegDecoded d = DecodeWithLibjpeg(NodeStream(nodes[i]));
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(k.nodeLines[i], d.height);
      all.insert(all.end(), d.pixels.begin(), d.pixels.end());
    }
    // Every node decodes to its strips' lines.
    std::vector<std::vector<uint8_t>> strips;
    for (size_t i = 0, y = 0; i < k.heights.size(); y += k.heights[i], ++i)
      strips.push_back(EncodeLines(page, static_cast<int>(y), k.heights[i]));
    EXPECT_EQ(Stacked(strips), all);
    jpgPXReset(&id, 0);
  }
}

// A strip that carries its own restart markers keeps its last interval whole: the data ends at
// EOI, not at the last RSTn near the end.
TEST_F(CropInput, StripWithOwnRestartsKeepsItsLastInterval) {
  const CropPage page = BoxPage(32, 64, 1, {4, 4, 28, 60});
  JpegWriteOptions o;
  o.restartInterval = 1;  // intervals of a few bytes: RSTn markers lie in the last 64 bytes
  const auto strips = EncodeStrips(page, {32, 32}, o);
  uint8_t id = TakeId();
  int32_t status = 1;
  for (const auto& s : strips) ASSERT_EQ(0, AddJpegStrip(&id, s, &status));
  const auto nodes = Nodes(id);
  ASSERT_EQ(2u, nodes.size()) << "a strip of several intervals keeps a node of its own";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::vector<uint8_t> n = NodeStream(nodes[i]);
    EXPECT_EQ(EntropyData(strips[i]), EntropyData(n));
    const JpegDecoded d = DecodeWithLibjpeg(n);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(0, d.warnings);
    EXPECT_EQ(DecodeWithLibjpeg(strips[i]).pixels, d.pixels);
  }
  jpgPXReset(&id, 0);
}

// A stream whose first SOS (no components, its data ended by a DNL) comes before its SOF0: the
// codec's header reader accepts it, but the node would have no frame height to patch.
std::vector<uint8_t> ScanBeforeFrame() {
  std::vector<uint8_t> filler(300, 0x11);
  return StreamBuilder()
      .Soi()
      .Jfif()
      .Dqt(0)
      .StandardTables()
      .Segment(0xDA, {0, 0, 63, 0})
      .Segment(0xDC, {0, 16})
      .Sof(16, 16)
      .Segment(0xFE, filler)
      .Sos()
      .Raw({0x28, 0xA2, 0x8A})
      .Eoi()
      .Take();
}

struct RefusedCase {
  const char* what;
  std::vector<uint8_t> stream;
  int32_t result, status;
  const char* line;  // expected in the log, or null
};

TEST_F(CropInput, RefusedStripsResetTheSlot) {
  TempDir dir;
  ScopedDebug debug(0xFFFFFFFFu, dir.path() + "/");
  const CropPage page = BoxPage(64, 32, 1, {4, 4, 60, 28});
  JpegWriteOptions farScan;
  farScan.markers = {{0xFE, std::vector<uint8_t>(2100, 'x')}};
  std::vector<uint8_t> pastEnd = EncodeLines(page, 0, 32);
  const size_t sos = FindSegment(pastEnd, 0xDA);
  pastEnd[sos + 2] = 0xFF, pastEnd[sos + 3] = 0xF0;
  const RefusedCase cases[] = {
      {"255 bytes", std::vector<uint8_t>(255, 0xFF), -4003, -1007, "Error!!Illegal input buffer"},
      {"SOS beyond byte 2048", EncodeLines(page, 0, 32, farScan), -4002, -1007,
       "Error!!Unsupport Jpeg image format."},
      {"no SOF0 before SOS", ScanBeforeFrame(), -4002, -1007, "Error!!Unsupport Jpeg image format."},
      {"SOS length past the end", pastEnd, -4005, -1007, nullptr},
  };
  for (const RefusedCase& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_GE(k.stream.size(), 255u);
    remove((dir.path() + "/DebugLog.Log").c_str());
    uint8_t id = TakeId();
    int32_t status = 1;
    // The stream alone in its block: a read past its end is a sanitizer report.
    const std::vector<uint8_t> exact(k.stream);
    EXPECT_EQ(k.result, AddJpegStrip(&id, exact, &status));
    EXPECT_EQ(k.status, status);
    EXPECT_EQ(0, id);
    EXPECT_EQ(0, BusyCropIds());
    if (k.line) {
      EXPECT_EQ(1, CountInFile(dir.path() + "/DebugLog.Log", k.line));
    }
  }
}

TEST_F(CropInput, IdsAreTakenAndRefusedWhenAllAreBusy) {
  uint8_t ids[8];
  for (uint8_t& id : ids) id = TakeId();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i + 1, ids[i]);
  uint8_t more = 0;
  int32_t status = 0;
  EXPECT_EQ(-4000, jpgPXAssignedImageId(&more, &status));
  EXPECT_EQ(-1015, status);
  EXPECT_EQ(0, more);
  EXPECT_EQ(-4007, jpgPXAssignedImageId(nullptr, &status));
  EXPECT_EQ(-1013, status);
  // An id byte that names a slot gives it back first.
  uint8_t four = 4;
  EXPECT_EQ(0, jpgPXAssignedImageId(&four, &status));
  EXPECT_EQ(4, four);
  // Ids above 8 are neither freed nor cleared; the all flag frees every slot.
  uint8_t nine = 9;
  jpgPXReset(&nine, 0);
  EXPECT_EQ(9, nine);
  EXPECT_EQ(8, BusyCropIds());
  jpgPXReset(nullptr, 1);
  EXPECT_EQ(0, BusyCropIds());
}

TEST_F(CropInput, SetInputRefusesIdsAndArguments) {
  const std::vector<uint8_t> strip = EncodeLines(BoxPage(64, 16, 1, {}), 0, 16);
  int32_t status = 0;
  EXPECT_EQ(-4000, jpgPXSetInput(nullptr, 0, 1, 0, 0, 0, 0, strip.data(), 300, 0, 0, 0, 0, 0, 0, 0, &status));
  EXPECT_EQ(-1015, status);
  uint8_t nine = 9;
  EXPECT_EQ(-4000, AddJpegStrip(&nine, strip, &status));
  EXPECT_EQ(-1015, status);
  EXPECT_EQ(9, nine);
  uint8_t id = TakeId();
  EXPECT_EQ(-4007, jpgPXSetInput(&id, 0, 1, 0, 0, 0, 0, nullptr, 300, 0, 0, 0, 0, 0, 0, 0, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(0, id);
  const std::vector<uint8_t> raw(64 * 16);
  struct RawCase {
    int32_t bits, width, height, step, xRes, yRes, result, status;
  } rows[] = {
      {16, 64, 16, 64, 100, 100, -4002, -1014}, {8, 64, 0, 64, 100, 100, -4003, -1007},
      {8, 0, 16, 64, 100, 100, -4003, -1007},   {8, 64, 16, 63, 100, 100, -4003, -1007},
      {8, 64, 16, 64, 0, 100, -4003, -1007},    {8, 64, 16, 64, 100, 0, -4003, -1007},
      {24, 16, 16, 48, 100, 100, 0, 0},
  };
  for (const RawCase& k : rows) {
    id = TakeId();
    EXPECT_EQ(k.result, jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, raw.data(), 0, k.bits, 1, k.width, k.height,
                                      k.step, k.xRes, k.yRes, &status))
        << k.bits << " " << k.width << " " << k.height << " " << k.step;
    EXPECT_EQ(k.status, status);
    jpgPXReset(&id, 0);
  }
}

// Raw lines held raw; a strip with a shorter line length is taken line by line and read no
// further than its own lines.
TEST_F(CropInput, RawLinesAreHeldRaw) {
  const CropPage page = BoxPage(50, 40, 3, {5, 5, 45, 35});
  uint8_t id = TakeId();
  int32_t status = 1;
  std::vector<uint8_t> wide(static_cast<size_t>(20) * 160, 0xEE);
  for (int y = 0; y < 20; ++y) memcpy(&wide[y * 160], page.Row(y), 150);
  ASSERT_EQ(0, jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, wide.data(), 0, 24, 1, 50, 20, 160, 100, 100, &status));
  const std::vector<uint8_t> tight(page.Row(20), page.Row(40));
  ASSERT_EQ(0, jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, tight.data(), 0, 24, 1, 50, 20, 150, 100, 100, &status));
  ASSERT_EQ(1u, Nodes(id).size());
  const JPGCrop& slot = jpgCropSlots[id];
  EXPECT_EQ(0, slot.nIsJpeg);
  EXPECT_EQ(40, slot.nImageHeight);
  EXPECT_EQ(160, slot.nImageWidthStep);
  for (int y = 0; y < 40; ++y) {
    const uint8_t* line = Nodes(id)[0]->pMemory + y * 160;
    EXPECT_EQ(0, memcmp(line, page.Row(y), 150)) << y;
    if (y >= 20) {
      EXPECT_EQ(0, line[150]) << "the rest of a short line is cleared";
    }
  }
  // Finishing without waiting lines changes nothing.
  EXPECT_EQ(0, jpgPXFinishInput(&id, 0, 0, 0, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(40, jpgCropSlots[id].nImageHeight);
  EXPECT_EQ(1u, Nodes(id).size());
  // A strip of another width is refused and the page lost.
  EXPECT_EQ(-4003,
            jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, tight.data(), 0, 24, 1, 40, 2, 150, 100, 100, &status));
  EXPECT_EQ(0, id);
}

// Decodes every node of a slot with our decoder and stacks the lines.
std::vector<uint8_t> DecodedSlot(int id) {
  std::vector<uint8_t> all;
  for (const JPGCropImage* n : Nodes(id)) {
    const Raster r = DecodeRaster(NodeStream(n), 0, 1);
    EXPECT_TRUE(r.ok);
    all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  }
  return all;
}

// A raw page that reaches 32 inches is held as JPEG from then on: the slot is taken again (here
// the lower free id), its lines are kept and come back within the loss of quality byte 30.
TEST_F(CropInput, LongRawPageSwitchesToJpeg) {
  const CropPage page = BoxPage(200, 3200, 1, {10, 100, 190, 3100});
  uint8_t first = TakeId(), id = TakeId();
  ASSERT_EQ(2, id);
  jpgPXReset(&first, 0);
  int32_t status = 1;
  for (int y = 0; y < 3200; y += 800) {
    ASSERT_EQ(0,
              jpgPXSetInput(&id, 0, 0, 0, 0, 0, 0, page.Row(y), 0, 8, 0, 200, 800, 200, 100, 100, &status));
    EXPECT_EQ(y < 2400 ? 0 : 1, jpgCropSlots[id].pLineBuffer != nullptr) << y;
  }
  EXPECT_EQ(1, id) << "the page came back under the lower free id";
  EXPECT_EQ(1, BusyCropIds());
  ASSERT_EQ(0, jpgPXFinishInput(&id, 0, 0, 0, &status));
  const JPGCrop& slot = jpgCropSlots[id];
  EXPECT_EQ(1, slot.nIsJpeg);
  EXPECT_EQ(3200, slot.nImageHeight);
  EXPECT_EQ(nullptr, slot.pLineBuffer);
  const std::vector<uint8_t> lines = DecodedSlot(id);
  ASSERT_EQ(page.pixels.size(), lines.size());
  EXPECT_GT(Psnr(page.pixels, lines), 30.0);
  jpgPXReset(&id, 0);
}

// Compact mode encodes raw lines on the way in; 32-bit lines wait in their own layout and come
// back in their colours.
TEST_F(CropInput, CompactRawLinesAreEncodedInTheirLayout) {
  const CropPage rgb = BoxPage(96, 300, 3, {8, 20, 88, 280});
  for (int32_t sequence : {2, 5}) {
    SCOPED_TRACE(sequence);
    std::vector<uint8_t> px(static_cast<size_t>(96) * 300 * 4, 0x77);
    for (size_t i = 0; i < 96u * 300; ++i)
      for (int c = 0; c < 3; ++c) px[i * 4 + (sequence == 5 ? c + 1 : c)] = rgb.pixels[i * 3 + c];
    uint8_t id = TakeId();
    int32_t status = 1;
    for (int y = 0; y < 300; y += 100)
      ASSERT_EQ(0, jpgPXSetInput(&id, 0, 0, 0, 1, 0, 0, px.data() + y * 384, 0, 32, sequence, 96, 100, 384,
                                 200, 200, &status));
    ASSERT_EQ(0, jpgPXFinishInput(&id, 0, 0, 0, &status));
    EXPECT_EQ(1, jpgCropSlots[id].nIsJpeg);
    EXPECT_EQ(1, jpgCropSlots[id].nDoDirectJpegOut);
    EXPECT_EQ(3, jpgCropSlots[id].nChannels);
    const std::vector<uint8_t> lines = DecodedSlot(id);
    EXPECT_GT(Psnr(rgb.pixels, lines), 30.0);
    jpgPXReset(&id, 0);
  }
}

TEST_F(CropInput, NodesGrowAndRefuseSizesBeyond32Bits) {
  uint8_t id = TakeId();
  JPGCropImage* a = jpgPXCreateImage(id, 100, nullptr);
  ASSERT_NE(nullptr, a);
  JPGCropImage* b = jpgPXCreateImage(id, 50, nullptr);
  JPGCropImage* front = jpgPXCreateImage(id, 10, a);
  ASSERT_EQ(3u, Nodes(id).size());
  EXPECT_EQ(front, Nodes(id)[0]);
  EXPECT_EQ(b, Nodes(id)[2]);
  EXPECT_EQ(nullptr, jpgPXCreateImage(id, 0, nullptr));
  EXPECT_EQ(nullptr, jpgPXCreateImage(9, 10, nullptr));
  memset(a->pMemory, 0x5A, 100);
  a->nImageSize = 100;
  EXPECT_EQ(1, jpgPXDoJpegResize(a, 4000));
  EXPECT_EQ(4100, a->nMemorySize);
  EXPECT_EQ(0x5A, a->pMemory[99]);
  EXPECT_EQ(0, jpgPXDoJpegResize(a, INT32_MAX)) << "a size past 32 bits is refused";
  EXPECT_EQ(4100, a->nMemorySize);
  EXPECT_EQ(0, jpgPXDoJpegResize(a, -1));
  EXPECT_EQ(1, jpgPXDoJpegResize(a, 0));
  EXPECT_EQ(100, a->nMemorySize) << "growing by 0 trims the buffer";
  jpgPXReset(&id, 0);
}

// Every allocation of adding a strip failing in turn: out of memory, the page lost, nothing leaked.
TEST_F(CropInput, FailedAllocationsAreLowMemory) {
  const std::vector<uint8_t> strip = EncodeLines(BoxPage(64, 16, 1, {}), 0, 16);
  int32_t result = -1;
  for (int failAt = 1; failAt <= 64 && result != 0; ++failAt) {
    SCOPED_TRACE(failAt);
    uint8_t id = TakeId();
    int32_t status = 0;
    {
      ScopedAllocHooks hooks(false);
      ScopedAllocHooks::counts().sysFailOnly = failAt;
      result = AddJpegStrip(&id, strip, &status);
    }
    if (result == 0) {
      EXPECT_EQ(1u, Nodes(id).size());
      jpgPXReset(&id, 0);
      break;
    }
    EXPECT_EQ(-4001, result);
    EXPECT_EQ(-1012, status);
    EXPECT_EQ(0, id);
  }
  EXPECT_EQ(0, result);
}

}  // namespace
