// BackgroundProcess through the record: the settings derived from the flags and level, the
// refusals, the area that the offsets and stride place, the fill colour fields, the dumps, the
// output size, and the busy marker during and after a call and across the library's lifecycle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "BGPBackgroundProcessing.h"
#include "BGPInfoSettings.h"
#include "PaperPages.h"
#include "PixtrelEnhance.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

// A cream A6-sized page at 150 dpi with text and a stamp, in the layout of scan mode 2, 4, 8 or 16,
// placed at (xOffset, yOffset) in rows of stride bytes.
struct RecordPage {
  int width, height, bits, stride;
  std::vector<uint8_t> bytes;
  NIDATA ni{};
};

RecordPage MakeRecordPage(uint8_t scanMode, int xOffset = 0, int yOffset = 0, int extra = 0) {
  PaperPageRecipe r;
  r.width = 300;
  r.height = 240;
  r.stamp = true;
  r.grain = 5;
  const PaperPage paper = MakePaperPage(r);
  const int bytes = scanMode == 2 ? 1 : scanMode == 4 ? 3 : 4;
  const std::vector<uint8_t> packed = bytes == 1   ? PageRgbToGray(paper.rgb)
                                      : bytes == 3 ? paper.rgb
                                                   : PageRgbTo32(paper.rgb, scanMode == 16);
  RecordPage p{r.width, r.height, bytes * 8, (r.width + xOffset) * bytes + extra, {}};
  p.bytes.assign(static_cast<size_t>(p.stride) * (r.height + yOffset), 0x5C);
  for (int y = 0; y < r.height; ++y)
    std::memcpy(&p.bytes[static_cast<size_t>(y + yOffset) * p.stride + xOffset * bytes],
                &packed[static_cast<size_t>(y) * r.width * bytes], static_cast<size_t>(r.width) * bytes);
  p.ni.InImage.ScanType = 1;
  p.ni.InImage.ScanMode = scanMode;
  p.ni.InImage.BitsPerPixel = static_cast<uint8_t>(p.bits);
  p.ni.InImage.Channels = static_cast<uint8_t>(bytes);
  p.ni.InImage.Pixel = r.width;
  p.ni.InImage.Line = r.height;
  p.ni.InImage.BytesPerLine = p.stride;
  p.ni.InImage.XOffset = static_cast<uint16_t>(xOffset);
  p.ni.InImage.YOffset = static_cast<uint16_t>(yOffset);
  p.ni.InImage.XRes = p.ni.InImage.YRes = 150;
  p.ni.InImage.CurPages = 7;
  // Keep with hatch removal: the dynamic threshold runs on the packed reduced page, so that padded
  // rows are taken (without it they are refused, unless in place).
  p.ni.BackgroundFlags = 0x11;
  p.ni.FilterLevel = 3;
  p.ni.OutImage.ImageWidth = p.ni.OutImage.ImageHeight = -7;
  return p;
}

struct ExportCall {
  MSGOut result = 1;
  int32_t status = 12345;
  std::vector<uint8_t> out;
};

ExportCall Process(RecordPage& p, int32_t outRows) {
  ExportCall c;
  uint8_t* out = nullptr;
  c.result = BackgroundProcess(p.bytes.data(), &out, &p.ni, nullptr, &c.status);
  if (out) c.out.assign(out, out + static_cast<size_t>(outRows) * p.stride);
  FreeMemory(out);
  return c;
}

// The settings of every class (flags 0x00, 0x40, 0xC0, 0xC2), document type (text 0x10, mixed 0x30,
// photo 0x20, automatic 0x00) and level 0, 1, 2, 4 and 15, from the tables of the export.
TEST(BackgroundProcessExport, SettingsFromFlagsAndLevel) {
  const uint8_t classes[4] = {0x00, 0x40, 0xC0, 0xC2}, types[4] = {0x10, 0x30, 0x20, 0x00};
  struct Row {
    int cls, level, mode, removeAll, pad, hatchOff;
    int fg[4], bg[4], perf[4];  // by type: text, mixed, photo, automatic
  };
  const Row rows[] = {
      {1, 0, 1, 1, 1, 0, {10, 10, 10, 10}, {0, 0, 0, 0}, {2, 2, 2, 2}},
      {2, 0, 1, 0, 0, 0, {14, 14, 14, 14}, {0, 0, 0, 0}, {2, 2, 2, 2}},
      {3, 0, 1, 1, 0, 0, {14, 14, 14, 14}, {0, 0, 0, 0}, {2, 2, 2, 2}},
      {4, 0, 1, 1, 1, 0, {14, 14, 14, 14}, {0, 0, 0, 0}, {2, 2, 2, 2}},
      {1, 1, 1, 1, 1, 0, {12, 10, 8, 10}, {0, 0, 3, 0}, {0, 0, 0, 2}},
      {2, 1, 1, 0, 0, 0, {16, 14, 12, 14}, {0, 0, 3, 0}, {0, 0, 0, 2}},
      {3, 1, 1, 1, 0, 0, {16, 14, 12, 14}, {0, 0, 3, 0}, {0, 0, 0, 2}},
      {4, 1, 1, 1, 1, 0, {16, 14, 12, 14}, {0, 0, 3, 0}, {0, 0, 0, 2}},
      {1, 2, 0, 0, 0, 1, {16, 14, 12, 14}, {8, 9, 12, 9}, {0, 0, 0, 2}},
      {2, 2, 1, 0, 0, 0, {16, 14, 12, 14}, {3, 4, 7, 4}, {0, 0, 0, 2}},
      {3, 2, 1, 1, 0, 0, {16, 14, 12, 14}, {3, 4, 7, 4}, {0, 0, 0, 2}},
      {4, 2, 1, 1, 1, 0, {16, 14, 12, 14}, {3, 4, 7, 4}, {0, 0, 0, 2}},
      {1, 4, 0, 0, 0, 1, {16, 14, 12, 14}, {16, 17, 20, 17}, {0, 0, 0, 2}},
      {2, 4, 1, 0, 0, 0, {16, 14, 12, 14}, {11, 12, 15, 12}, {0, 0, 0, 2}},
      {3, 4, 1, 2, 0, 0, {18, 16, 14, 16}, {11, 12, 15, 12}, {0, 0, 0, 2}},
      {4, 4, 1, 2, 1, 0, {18, 16, 14, 16}, {11, 12, 15, 12}, {0, 0, 0, 2}},
      {1, 15, 0, 0, 0, 1, {16, 14, 12, 14}, {20, 20, 20, 20}, {0, 0, 0, 2}},
      {2, 15, 1, 0, 0, 0, {16, 14, 12, 14}, {20, 20, 20, 20}, {0, 0, 0, 2}},
      {3, 15, 1, 1, 0, 0, {16, 14, 12, 14}, {20, 20, 20, 20}, {0, 0, 0, 2}},
      {4, 15, 1, 1, 1, 0, {16, 14, 12, 14}, {20, 20, 20, 20}, {0, 0, 0, 2}},
  };
  for (const Row& r : rows)
    for (int t = 0; t < 4; ++t) {
      const uint8_t flags = classes[r.cls - 1] | types[t];
      const PXBackgroundSettings s = PXBackgroundSettingsOf(flags, static_cast<uint8_t>(r.level));
      SCOPED_TRACE(testing::Message()
                   << "flags 0x" << std::hex << int(flags) << std::dec << " level " << r.level);
      EXPECT_EQ(r.mode, s.lMode);
      EXPECT_EQ(r.removeAll, s.lDoRemoveAll);
      EXPECT_EQ(r.pad, s.lPadWithBG);
      EXPECT_EQ(r.hatchOff, s.lDisableHatchRemoval);
      EXPECT_EQ(r.fg[t], s.byForegroundSensitivity);
      EXPECT_EQ(r.bg[t], s.byBackgroundSensitivity);
      EXPECT_EQ(r.perf[t], s.lPerformanceMode);
      EXPECT_EQ(r.level == 0 ? 0 : types[t], s.documentType);
    }
  // Bit 0 turns hatch removal on in the keep class; bits 7 and 1 alone are the keep class.
  EXPECT_EQ(0, PXBackgroundSettingsOf(0x11, 3).lDisableHatchRemoval);
  EXPECT_EQ(0, PXBackgroundSettingsOf(0x82, 3).lMode);
  EXPECT_EQ(0, PXBackgroundSettingsOf(0x42, 3).lMode);
}

TEST(BackgroundProcessExport, RefusalsAndTheAreaOfTheRecord) {
  RecordPage p = MakeRecordPage(4);
  uint8_t* out = nullptr;
  int32_t status = 1;
  EXPECT_EQ(-4003, BackgroundProcess(p.bytes.data(), &out, nullptr, nullptr, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4007, BackgroundProcess(nullptr, &out, &p.ni, nullptr, &status));
  EXPECT_EQ(-1018, status);
  EXPECT_EQ(-4007, BackgroundProcess(p.bytes.data(), nullptr, &p.ni, nullptr, &status));
  EXPECT_EQ(-1018, status);
  for (uint8_t mode : {0, 1, 0x81}) {
    p.ni.InImage.ScanMode = mode;
    EXPECT_EQ(-4003, BackgroundProcess(p.bytes.data(), &out, &p.ni, nullptr, &status)) << int(mode);
    EXPECT_EQ(-1006, status);
  }
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(-7, int32_t(p.ni.OutImage.ImageWidth)) << "a refusal writes no size";
  // The area at its offsets in padded rows gives the bytes of the packed page, row for row.
  for (uint8_t mode : {2, 4, 8, 16}) {
    RecordPage packed = MakeRecordPage(mode);
    RecordPage placed = MakeRecordPage(mode, 5, 3, 7);
    const ExportCall a = Process(packed, packed.height);
    const ExportCall b = Process(placed, placed.height);
    ASSERT_EQ(0, a.result) << int(mode);
    ASSERT_EQ(0, b.result);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(300, int32_t(placed.ni.OutImage.ImageWidth));
    EXPECT_EQ(240, int32_t(placed.ni.OutImage.ImageHeight));
    const size_t row = 300u * (packed.bits / 8);
    for (int y = 0; y < 240; ++y) {
      ASSERT_EQ(0, std::memcmp(&a.out[y * row], &b.out[static_cast<size_t>(y) * placed.stride], row)) << y;
      for (int x = static_cast<int>(row); x < placed.stride; ++x)
        ASSERT_EQ(0, b.out[static_cast<size_t>(y) * placed.stride + x]) << "padding of a new block";
    }
    EXPECT_NE(0, std::memcmp(a.out.data(), packed.bytes.data(), a.out.size())) << "the paper was evened";
  }
  // A null status word is allowed.
  RecordPage q = MakeRecordPage(2);
  uint8_t* o = nullptr;
  EXPECT_EQ(0, BackgroundProcess(q.bytes.data(), &o, &q.ni, nullptr, nullptr));
  FreeMemory(o);
}

TEST(BackgroundProcessExport, FillColourFields) {
  // Remove-all of everything but the ink: the page takes the fill colour of its bit depth.
  for (uint8_t mode : {2, 4}) {
    RecordPage p = MakeRecordPage(mode);
    p.ni.BackgroundFlags = 0xC0;
    p.ni.FilterLevel = 4;
    p.ni.OutImage.Gray.BackgroundColor = 17;
    p.ni.OutImage.Color.BackgroundR = 101;
    p.ni.OutImage.Color.BackgroundG = 102;
    p.ni.OutImage.Color.BackgroundB = 103;
    const ExportCall c = Process(p, p.height);
    ASSERT_EQ(0, c.result);
    ASSERT_EQ(0, c.status);
    // The top-left corner is clear paper.
    if (mode == 2) {
      EXPECT_EQ(17, c.out[0]);
    } else {
      EXPECT_EQ(101, c.out[0]);
      EXPECT_EQ(102, c.out[1]);
      EXPECT_EQ(103, c.out[2]);
    }
  }
}

TEST(BackgroundProcessExport, UnderOneInchAndTheDumps) {
  RecordPage p = MakeRecordPage(4);
  p.ni.InImage.XRes = p.ni.InImage.YRes = 301;
  TempDir dir;
  ExportCall c;
  {
    ScopedDebug debug(0x40000001u, dir.path());
    c = Process(p, p.height);
  }
  EXPECT_EQ(0, c.result);
  EXPECT_EQ(-1024, c.status);
  ASSERT_EQ(c.out.size(), p.bytes.size());
  EXPECT_EQ(p.bytes, c.out) << "handed back copied";
  for (const char* name : {"PXBGP_0007_pSrc.tif", "PXBGP_0007_pDes.tif"}) {
    struct stat st {};
    ASSERT_EQ(0, stat(dir.file(name).c_str(), &st)) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777u) << name;
  }
  const std::string log = ReadFileText(dir.file("DebugLog.Log"));
  EXPECT_NE(std::string::npos, log.find("BackgroundProcess Out: Msg=0, Status=-1024\n")) << log;
}

TEST(BackgroundProcessExport, BusyMarkerDuringAndAfterEveryCall) {
  static int32_t seenInside = -1;
  BgpSetDynamicThresholdForTest([](uint8_t*, const uint8_t*, NIDATA*, int32_t, int32_t* status, int32_t) {
    seenInside = bgpIsRunning();
    *status = -1011;
    return int32_t{0};
  });
  RecordPage p = MakeRecordPage(4);
  const ExportCall failed = Process(p, p.height);
  BgpSetDynamicThresholdForTest(nullptr);
  EXPECT_EQ(-4000, failed.result);
  EXPECT_EQ(1, seenInside);
  EXPECT_EQ(0, bgpIsRunning());
  EXPECT_EQ(0, Process(p, p.height).result);
  EXPECT_EQ(0, bgpIsRunning());
  uint8_t* out = nullptr;
  BackgroundProcess(nullptr, &out, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, bgpIsRunning());
}

TEST(BackgroundProcessExport, BusyMarkerClearedByFirstInitializeAndLastTerminate) {
  ExpectMarkerClearedByLifecycle(bgpSetRunning, bgpIsRunning);
}

}  // namespace
