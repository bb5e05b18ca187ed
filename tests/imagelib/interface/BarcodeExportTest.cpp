// BarcodeDetection: the request's checks with no engine bound, and with a test engine the bitmap it
// is handed, its arguments, and its results turned into the host's list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Barcode.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

// A page of width x height at `bits` a pixel, rows of bytesPerLine bytes, byte i of row y = i + 3y.
struct BarcodePage {
  std::vector<uint8_t> bytes;
  NIDATA ni{};
};

BarcodePage MakePage(int bits, uint8_t scanMode, int width, int height, int bytesPerLine, uint16_t xRes = 300,
                     uint16_t yRes = 300) {
  BarcodePage p;
  p.bytes.resize(static_cast<size_t>(bytesPerLine) * height);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < bytesPerLine; ++i)
      p.bytes[static_cast<size_t>(y) * bytesPerLine + i] = uint8_t(i + 3 * y);
  p.ni.InImage.ScanMode = scanMode;
  p.ni.InImage.BitsPerPixel = static_cast<uint8_t>(bits);
  p.ni.InImage.Pixel = width;
  p.ni.InImage.Line = height;
  p.ni.InImage.BytesPerLine = bytesPerLine;
  p.ni.InImage.XRes = xRes;
  p.ni.InImage.YRes = yRes;
  return p;
}

int32_t Detect(BarcodePage& p, BarcodeRegion region, uint8_t** ppDes, int32_t* status) {
  return BarcodeDetection(p.bytes.data(), ppDes, &p.ni, &region, status);
}

TEST(BarcodeDetection, WithoutAnEngine) {
  BarcodePage p = MakePage(8, 2, 1700, 2200, 1700);
  uint8_t marker = 0;
  uint8_t* out = &marker;
  const struct {
    BarcodeRegion region;
    int32_t result, status;
  } cases[] = {
      {{5, 6, -1, -1, 3, 0}, 0, 0},           {{0, 0, 1700, 2200, 3, 0}, 0, 0},
      {{0, 0, 2000, -1, 3, 0}, -4003, -1007}, {{0, 0, -2, -1, 3, 0}, -4003, -1007},
      {{0, 0, -1, 3000, 3, 0}, -4003, -1007}, {{0, 0, 100, -7, 3, 0}, -4003, -1007},
      {{1 << 30, -5, 10, 10, 3, 0}, 0, 0},  // X and Y are not checked
  };
  for (const auto& c : cases) {
    int32_t status = 1;
    EXPECT_EQ(c.result, Detect(p, c.region, &out, &status)) << c.region.Pixel << " x " << c.region.Line;
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(&marker, out) << "*ppDes untouched";
  }
  BarcodeRegion region{0, 0, -1, -1, 0, 0};
  int32_t status = 1;
  EXPECT_EQ(0, BarcodeDetection(p.bytes.data(), nullptr, &p.ni, &region, &status)) << "no ppDes needed";
  EXPECT_EQ(-4007, BarcodeDetection(nullptr, &out, &p.ni, &region, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(-4003, BarcodeDetection(p.bytes.data(), &out, nullptr, &region, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4003, BarcodeDetection(p.bytes.data(), &out, &p.ni, nullptr, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4003, BarcodeDetection(p.bytes.data(), &out, &p.ni, &region, nullptr));
}

// What the test engine received, and the block it hands back (built by the test).
struct EngineCall {
  std::vector<uint8_t> bitmap;
  uint32_t size = 0, sizeWord = 0;
  int32_t reserved = -1, left = 0, top = 0, right = 0, bottom = 0, type = 0, option = 0;
  std::string text1 = "x", text2 = "x";
  int calls = 0;
  std::vector<uint8_t> reply;  // empty: no block
};
EngineCall gCall;

void* TestEngine(const uint8_t* bitmap, uint32_t size, int32_t reserved, int32_t left, int32_t top,
                 int32_t right, int32_t bottom, int32_t type, uint32_t* pSize, int32_t option,
                 const char* text1, const char* text2) {
  EngineCall& c = gCall;
  ++c.calls;
  c.bitmap.assign(bitmap, bitmap + size);
  c.size = size, c.sizeWord = *pSize, c.reserved = reserved;
  c.left = left, c.top = top, c.right = right, c.bottom = bottom, c.type = type, c.option = option;
  c.text1 = text1, c.text2 = text2;
  if (c.reply.empty()) return nullptr;
  void* block = AllocMemory(nullptr, static_cast<uint32_t>(c.reply.size()), 0);
  if (block) memcpy(block, c.reply.data(), c.reply.size());
  return block;
}

class ScopedEngine {
 public:
  ScopedEngine() {
    gCall = EngineCall();
    PXSetBarcodeEngine(&TestEngine);
  }
  ~ScopedEngine() { PXSetBarcodeEngine(nullptr); }
};

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutFloat(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  Put32(b, v);
}
// An engine result record: type, text, points.
void PutRecord(std::vector<uint8_t>& b, int32_t type, const std::string& text,
               const std::vector<std::pair<float, float>>& points) {
  Put32(b, static_cast<uint32_t>(type));
  Put32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  Put32(b, static_cast<uint32_t>(points.size()));
  for (const auto& pt : points) PutFloat(b, pt.first), PutFloat(b, pt.second);
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Releases a list as a host does: every text, then the list.
void FreeList(uint8_t* list) {
  if (!list) return;
  auto* l = reinterpret_cast<BarcodeResultList*>(list);
  BarcodeResult* results = l->results;
  for (int32_t i = 0; i < l->count; ++i) FreeMemory(results[i].text);
  FreeMemory(list);
}

TEST(BarcodeDetection, GrayBitmapBottomUp) {
  ScopedEngine engine;
  BarcodePage p = MakePage(8, 2, 1001, 5, 1001);
  uint8_t* out = nullptr;
  int32_t status = 1;
  ASSERT_EQ(0, Detect(p, {7, 9, 100, 4, 13, 77}, &out, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(nullptr, out) << "no block, no list";
  const std::vector<uint8_t>& b = gCall.bitmap;
  ASSERT_EQ(40u + 1024u + 1004u * 5u, gCall.size);
  EXPECT_EQ(gCall.size, gCall.sizeWord);
  const uint32_t header[] = {40, 1001, 5, 1 | 8 << 16, 0, 1004 * 5, 11811, 11811, 256, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(header[i], Word(b, 4 * i)) << "offset " << 4 * i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(uint32_t(i * 0x010101), Word(b, 40 + 4 * i)) << i;
  for (int r = 0; r < 5; ++r) {
    const uint8_t* row = b.data() + 40 + 1024 + (4 - r) * 1004;
    EXPECT_EQ(0, memcmp(row, p.bytes.data() + r * 1001, 1001)) << r;
    EXPECT_EQ(0, row[1001] | row[1002] | row[1003]) << "tail bytes";
  }
  // The rectangle, the type, and the fixed arguments.
  EXPECT_EQ(0, gCall.reserved);
  EXPECT_EQ(7, gCall.left);
  EXPECT_EQ(9, gCall.top);
  EXPECT_EQ(107, gCall.right);
  EXPECT_EQ(13, gCall.bottom);
  EXPECT_EQ(13, gCall.type);
  EXPECT_EQ(240, gCall.option);
  EXPECT_EQ("", gCall.text1);
  EXPECT_EQ("", gCall.text2);
}

TEST(BarcodeDetection, ColourAndOneBitBitmaps) {
  ScopedEngine engine;
  uint8_t* out = nullptr;
  int32_t status = 1;
  // 24 bits at 200 x 300 dpi: no palette, rows of B, G, R.
  BarcodePage rgb = MakePage(24, 4, 5, 3, 15, 200, 300);
  ASSERT_EQ(0, Detect(rgb, {0, 0, -1, -1, 1, 0}, &out, &status));
  std::vector<uint8_t> b = gCall.bitmap;
  ASSERT_EQ(40u + 16u * 3u, b.size());
  EXPECT_EQ(7874u, Word(b, 24));
  EXPECT_EQ(11811u, Word(b, 28));
  EXPECT_EQ(0u, Word(b, 32));
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(rgb.bytes[r * 15 + 3 * x + k], b[40 + (2 - r) * 16 + 3 * x + (2 - k)]) << r << " " << x;
  // 1 bit: the black and white palette.
  BarcodePage bw = MakePage(1, 1, 20, 2, 3);
  ASSERT_EQ(0, Detect(bw, {0, 0, -1, -1, 1, 0}, &out, &status));
  b = gCall.bitmap;
  ASSERT_EQ(40u + 8u + 4u * 2u, b.size());
  EXPECT_EQ(2u, Word(b, 32));
  EXPECT_EQ(2u, Word(b, 36));
  EXPECT_EQ(0u, Word(b, 40));
  EXPECT_EQ(0x00FFFFFFu, Word(b, 44));
  EXPECT_EQ(0, memcmp(b.data() + 48, bw.bytes.data() + 3, 3));
  // 32 bits: no palette, the pixels left zero.
  BarcodePage x = MakePage(32, 16, 4, 2, 16);
  ASSERT_EQ(0, Detect(x, {0, 0, -1, -1, 1, 0}, &out, &status));
  EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(gCall.bitmap.begin() + 40, gCall.bitmap.end()));
  // Rows shorter than their pixels make no bitmap.
  BarcodePage shortRows = MakePage(24, 4, 5, 3, 14);
  EXPECT_EQ(-4003, Detect(shortRows, {0, 0, -1, -1, 1, 0}, &out, &status));
  EXPECT_EQ(-1007, status);
  EXPECT_EQ(3, gCall.calls);
  EXPECT_EQ(nullptr, out);
}

TEST(BarcodeDetection, ResultsBecomeTheHostsList) {
  ScopedEngine engine;
  ScopedAllocHooks hooks;
  BarcodePage p = MakePage(8, 2, 200, 100, 200);
  Put32(gCall.reply, 2);
  PutRecord(gCall.reply, 5, "ABC-123", {{10.7f, 20.2f}, {110.0f, 20.9f}, {10.0f, 60.5f}});
  PutRecord(gCall.reply, 9, "", {{-3.5f, 4.0f}, {7.0f, 9.0f}});
  uint8_t* out = nullptr;
  int32_t status = 1;
  ASSERT_EQ(0, Detect(p, {0, 0, -1, -1, 5, 0}, &out, &status));
  EXPECT_EQ(0, status);
  ASSERT_NE(nullptr, out);
  auto* list = reinterpret_cast<BarcodeResultList*>(out);
  ASSERT_EQ(2, list->count);
  const BarcodeResult* r = list->results;
  EXPECT_EQ(10, r[0].x);
  EXPECT_EQ(20, r[0].y);
  EXPECT_EQ(100, r[0].width);
  EXPECT_EQ(40, r[0].height);
  EXPECT_EQ(5, r[0].type);
  EXPECT_STREQ("ABC-123", r[0].text);
  EXPECT_EQ(-3, r[1].x) << "truncated toward zero";
  EXPECT_EQ(0, r[1].width);
  EXPECT_EQ(0, r[1].height);
  EXPECT_STREQ("", r[1].text);
  // A second call reuses the host's list; a count of 0 leaves a list holding only its count. The
  // host still holds the first list's texts.
  char* texts[] = {r[0].text, r[1].text};
  gCall.reply.clear();
  Put32(gCall.reply, 0);
  ASSERT_EQ(0, Detect(p, {0, 0, -1, -1, 5, 0}, &out, &status));
  EXPECT_EQ(0, reinterpret_cast<BarcodeResultList*>(out)->count);
  for (char* text : texts) FreeMemory(text);
  FreeList(out);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
  // With an engine bound, ppDes is needed.
  EXPECT_EQ(-4007, Detect(p, {0, 0, -1, -1, 5, 0}, nullptr, &status));
  EXPECT_EQ(-1018, status);
}

// Each allocation of the bridge failing in turn: the bitmap (1), the records (3), a text (4, 5),
// the list (6; the engine's block is allocation 2). *ppDes stays as it was and nothing leaks.
TEST(BarcodeDetection, OutOfMemoryLeavesTheListAlone) {
  ScopedEngine engine;
  BarcodePage p = MakePage(8, 2, 200, 100, 200);
  for (int failing : {1, 3, 4, 5, 6}) {
    SCOPED_TRACE(failing);
    gCall.reply.clear();
    Put32(gCall.reply, 2);
    PutRecord(gCall.reply, 5, "one", {{1.0f, 2.0f}});
    PutRecord(gCall.reply, 6, "two", {{3.0f, 4.0f}});
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = failing;
    uint8_t* out = nullptr;
    int32_t status = 1;
    EXPECT_EQ(-4001, Detect(p, {0, 0, -1, -1, 5, 0}, &out, &status));
    EXPECT_EQ(-1012, status);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
  // The growth of a host's earlier list failing.
  ScopedAllocHooks hooks;
  uint8_t* earlier = static_cast<uint8_t*>(AllocMemory(nullptr, 8, kPXAllocZero));
  ScopedAllocHooks::counts().failReallocs = true;
  uint8_t* out = earlier;
  int32_t status = 1;
  EXPECT_EQ(-4001, Detect(p, {0, 0, -1, -1, 5, 0}, &out, &status));
  EXPECT_EQ(earlier, out);
  FreeMemory(earlier);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

}  // namespace
