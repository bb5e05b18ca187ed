// The background raster of a device item on a simulated device: the READs of each duplex mode and
// their split, the stage objects, the raster's reuse and its failures, the debug files, the padding
// values from the raster and from the gamma store, and the release.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "EngineFaults.h"
#include "JobItemFixture.h"
#include "TempDir.h"
#include "jobdriver/zelkapi_background.h"

namespace {

std::vector<uint8_t> Pattern(uint32_t n, uint8_t first, uint8_t step) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + step * i);
  return b;
}

// The lengths of the background READs on the wire (each block checked for data type 0x9B).
std::vector<uint32_t> BackgroundReads(int device) {
  std::vector<uint32_t> out;
  for (const SimRecord& r : SimExchanges(device)) {
    EXPECT_EQ("a8 12 34 00 9b 00 00",
              HexText(std::vector<uint8_t>(r.command.begin(), r.command.begin() + 7)));
    out.push_back((uint32_t(r.command[7]) << 24) | (r.command[8] << 16) | (r.command[9] << 8) |
                  r.command[10]);
  }
  return out;
}

class JobBackground : public JobItemTest {
 protected:
  // A gray host parameter of `pixels` pixels and `lines` background lines.
  static SCANPARAMETER_UNION Gray(uint32_t pixels = 100, uint8_t lines = 2, uint8_t method = 1) {
    SCANPARAMETER_UNION p = JobItemParameter(kModeGray, 8, pixels, method);
    p.byBackgroundLines = lines;
    return p;
  }
  std::vector<uint8_t> Front() const {
    return std::vector<uint8_t>(item->pBackgroundFront,
                                item->pBackgroundFront + item->dwBackgroundSizeOneSide);
  }
  std::vector<uint8_t> Rear() const {
    return std::vector<uint8_t>(item->pBackgroundRear, item->pBackgroundRear + item->dwBackgroundSizeOneSide);
  }
  std::vector<uint8_t> Padding() const {
    return std::vector<uint8_t>(item->bPaddingValues, item->bPaddingValues + kPaddingValueCount);
  }
  void Sides(const std::vector<uint8_t>& front, const std::vector<uint8_t>& rear, long layout) {
    SetBytes("background.front", front);
    SetBytes("background.rear", rear);
    ASSERT_EQ(0, usbsim_set_value(device, "background.layout", layout));
  }
};

TEST_F(JobBackground, SimplexReadsOneSide) {
  Open({19});
  Job(Gray());
  const std::vector<uint8_t> front = Pattern(200, 1, 3);
  Sides(front, Pattern(200, 9, 1), 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_EQ(std::vector<uint32_t>{200}, BackgroundReads(device));
  EXPECT_EQ(200u, item->dwBackgroundSizeOneSide);
  EXPECT_EQ(100u, item->dwBackgroundPixels);
  EXPECT_EQ(front, Front());
  EXPECT_EQ(nullptr, item->pBackgroundRear);
  EXPECT_FALSE(item->blBackgroundHaveError);
  EXPECT_TRUE(item->blIsBackgroundComplete);
  EXPECT_EQ(300u, item->dwBackgroundResolution);
  EXPECT_EQ(kModeGray, item->dwBackgroundMode);
  EXPECT_EQ(1u, item->dwBackgroundMethod);
  EXPECT_EQ(2u, item->dwBackgroundLines);
}

// Each duplex mode's READs and split: S = 200 bytes a side.
TEST_F(JobBackground, DuplexModesReadAndSplit) {
  const std::vector<uint8_t> front = Pattern(200, 1, 3), rear = Pattern(200, 7, 5);
  struct Case {
    const char* name;
    uint32_t duplexMode;
    uint32_t unitLines;  // de-multiplex unit of mode 1, in lines of 100 bytes
    long layout;         // how the simulator sends the sides
    std::vector<uint32_t> reads;
    bool rearIsFront;
  } cases[] = {
      {"mode 0", 0, 0, 1, {200, 200}, false},     {"mode 4", 4, 0, 1, {200, 200}, false},
      {"mode 7", 7, 0, 1, {200, 200}, false},     {"mode 1, unit of a line", 1, 1, 2, {400}, false},
      {"mode 1, unit 0", 1, 0, 3, {400}, false},  {"mode 2", 2, 0, 3, {400}, false},
      {"mode 3", 3, 0, 3, {400}, false},          {"mode 5", 5, 0, 3, {400}, false},
      {"mode 6, one side", 6, 0, 0, {200}, true}, {"mode 8, one side", 8, 0, 0, {200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    Open({19});
    model->SetDuplexMode(c.duplexMode);
    model->deMuxUnit = c.unitLines;
    Job(Gray(100, 2, 4));
    Sides(front, rear, c.layout);
    ASSERT_EQ(0, usbsim_set_value(device, "background.unit", 100));
    EXPECT_TRUE(GetBackgroundToBuffer(item));
    EXPECT_EQ(c.reads, BackgroundReads(device));
    EXPECT_EQ(front, Front());
    ASSERT_EQ(item->pBackgroundFront + 200, item->pBackgroundRear);
    EXPECT_EQ(c.rearIsFront ? front : rear, Rear());
    delete pManager;
    pManager = nullptr;
  }
}

// The host asks for the rear side, the device scans both: the raster is the rear side, and the
// rear padding values copy the front ones.
TEST_F(JobBackground, RearSideOfADuplexScan) {
  Open({19, 14});
  model->SetDuplexMode(0);
  Job(Gray(8, 1, 5));
  ASSERT_EQ(4u, Derived().ScanMethod);
  Sides(Pattern(8, 50, 0), {10, 10, 30, 40, 50, 60, 10, 10}, 1);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_EQ((std::vector<uint32_t>{8, 8}), BackgroundReads(device));
  EXPECT_EQ(nullptr, item->pBackgroundRear);
  EXPECT_EQ((std::vector<uint8_t>{10, 10, 30, 40, 50, 60, 10, 10}), Front());
  EXPECT_TRUE(CountingPaddingValues(item));
  // Pixels 2 to 5: (30 + 40 + 50 + 60) / 4.
  EXPECT_EQ(45, item->bPaddingValues[0]);
  EXPECT_EQ(45, item->bPaddingValues[3]);
}

// Colour goes through the background list's colour unpack: each line's planes; padding reads the
// planes of the first line. Pixels 2 to 5 of 8: red 12 + (2 + 3 + 4 + 5) / 4 = 15 (truncated from
// 15.5), green 100, blue the mean of 200, 0, 200, 0.
TEST_F(JobBackground, ColourThroughTheStagesIntoPlanes) {
  ScopedDriverLog log(1);
  Open({19});
  SCANPARAMETER_UNION p = JobItemParameter(kModeColor, 24, 8);
  p.byBackgroundLines = 1;
  Job(p);
  std::vector<uint8_t> line;
  for (uint8_t x = 0; x < 8; ++x)
    line.insert(line.end(), {static_cast<uint8_t>(12 + x), 100, static_cast<uint8_t>(x % 2 ? 0 : 200)});
  Sides(line, line, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_TRUE(log.Has("Background Front Page Image Process Count = 1")) << log.Text();
  const std::vector<uint8_t> raster = Front();
  ASSERT_EQ(24u, raster.size());
  EXPECT_EQ(Pattern(8, 12, 1), std::vector<uint8_t>(raster.begin(), raster.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(8, 100), std::vector<uint8_t>(raster.begin() + 8, raster.begin() + 16));
  EXPECT_TRUE(CountingPaddingValues(item));
  EXPECT_EQ((std::vector<uint8_t>{15, 100, 100, 220, 0, 0}), Padding());
}

// One-bit mode 5 scanned as gray 8 (feature 43), with no stage of its own in the background list:
// the READ is of the device's 8 bits a pixel, and the raster keeps its first side's worth of the
// host's size.
TEST_F(JobBackground, EachSideKeepsAtMostOneSideOfTheRaster) {
  Open({19, 43});
  SCANPARAMETER_UNION p = JobItemParameter(kModeOneBit5, 1, 800);
  p.byBackgroundLines = 2;
  Job(p);
  ASSERT_EQ(8u, Derived().BitsPerPixel);
  Sides(std::vector<uint8_t>(1600, 250), {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_EQ(std::vector<uint32_t>{1600}, BackgroundReads(device));
  ASSERT_EQ(200u, item->dwBackgroundSizeOneSide);
  EXPECT_EQ(std::vector<uint8_t>(200, 250), Front());
}

TEST_F(JobBackground, TheRasterIsKeptWhileItsSettingAndTheGammaStay) {
  Open({19});
  Job(Gray());
  Sides(Pattern(200, 1, 1), {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  Job(Gray());
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_TRUE(BackgroundReads(device).empty());
  // A new gamma table between two jobs.
  std::vector<uint8_t> table = Pattern(256, 0, 1);
  table[3] = 9;
  ASSERT_EQ(0, ZELKSetGamma(0, &handle, table.data(), 256, 8, 1, 1));
  Job(Gray());
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_EQ(std::vector<uint32_t>{200}, BackgroundReads(device));
  // Another setting reads again too.
  Job(Gray(100, 3));
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_EQ(std::vector<uint32_t>{300}, BackgroundReads(device));
}

TEST_F(JobBackground, LineartAndHalftoneReadNothing) {
  for (uint32_t mode : {kModeLineart, kModeHalftone}) {
    SCOPED_TRACE(mode);
    usbsim_reset();
    Open({19});
    SCANPARAMETER_UNION p = JobItemParameter(mode, 1, 800);
    p.byBackgroundLines = 2;
    Job(p);
    Sides(Pattern(200, 1, 1), {}, 0);
    EXPECT_TRUE(GetBackgroundToBuffer(item));
    EXPECT_TRUE(SimExchanges(device).empty());
    EXPECT_EQ(nullptr, item->pBackgroundFront);
    EXPECT_TRUE(item->blIsBackgroundComplete);
    EXPECT_EQ(mode, item->dwBackgroundMode);
    delete pManager;
    pManager = nullptr;
  }
}

// A failed READ leaves a zero raster of a side (both sides in duplex) and the error flag; the next
// job reads again and clears it.
TEST_F(JobBackground, AFailedReadLeavesZerosAndReadsAgain) {
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    usbsim_reset();
    Open({19});
    model->SetDuplexMode(0);
    Job(Gray(100, 2, static_cast<uint8_t>(method)));
    Sides(Pattern(200, 1, 1), Pattern(200, 1, 1), 1);
    Rule(method == 1 ? "on READ dt=0x9B #1: fail data EIO" : "on READ dt=0x9B #2: fail data EIO");
    EXPECT_TRUE(GetBackgroundToBuffer(item));
    EXPECT_TRUE(item->blBackgroundHaveError);
    EXPECT_EQ(std::vector<uint8_t>(200, 0), Front());
    if (method == 4) {
      EXPECT_EQ(std::vector<uint8_t>(200, 0), Rear());
    }
    EXPECT_TRUE(item->blIsBackgroundComplete);
    Job(Gray(100, 2, static_cast<uint8_t>(method)));
    EXPECT_TRUE(GetBackgroundToBuffer(item));
    EXPECT_EQ(method == 1 ? 1u : 2u, BackgroundReads(device).size());
    EXPECT_FALSE(item->blBackgroundHaveError);
    EXPECT_EQ(Pattern(200, 1, 1), Front());
    delete pManager;
    pManager = nullptr;
  }
}

TEST_F(JobBackground, RunningOutOfMemoryLeavesNoRaster) {
  Open({19});
  Job(Gray());
  Sides(Pattern(200, 1, 1), {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  ASSERT_NE(nullptr, item->pBackgroundFront);
  Job(Gray(100, 3));
  {
    ScopedEngineAllocFailure fail(0);
    EXPECT_TRUE(GetBackgroundToBuffer(item));
  }
  EXPECT_EQ(nullptr, item->pBackgroundFront);
  EXPECT_EQ(0u, item->dwBackgroundSizeOneSide);
  EXPECT_TRUE(BackgroundReads(device).empty());
  EXPECT_TRUE(item->blIsBackgroundComplete);
  // The padding then comes from the gamma store.
  GammaTable(1)[220] = 30, GammaTable(2)[220] = 60, GammaTable(3)[220] = 90;
  EXPECT_TRUE(CountingPaddingValues(item));
  EXPECT_EQ(65, item->bPaddingValues[0]);  // (30 + 3 x 60 + 2 x 90) / 6
}

TEST_F(JobBackground, DebugFilesAtLevelThree) {
  struct Case {
    uint32_t duplexMode;
    std::set<std::string> files;
  } cases[] = {
      {0,
       {"ReadBackground_Front.raw", "ReadBackground.txt", "ReadBackground_Rear.raw",
        "ReadBackgroundOut_Front.raw", "ReadBackgroundOut.txt", "ReadBackgroundOut_Rear.raw"}},
      {2,
       {"ReadBackground_Front.raw", "ReadBackground.txt", "ReadBackgroundDe_Front.raw",
        "ReadBackgroundDe_Rear.raw", "ReadBackgroundOut_Front.raw", "ReadBackgroundOut.txt",
        "ReadBackgroundOut_Rear.raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplexMode);
    ScopedDriverLog log(3);
    usbsim_reset();
    Open({19});
    model->SetDuplexMode(c.duplexMode);
    Job(Gray(100, 2, 4));
    Sides(Pattern(200, 1, 1), Pattern(200, 5, 1), c.duplexMode == 0 ? 1 : 3);
    EXPECT_TRUE(GetBackgroundToBuffer(item));
    std::set<std::string> found = FileNamesIn(log.Folder().path());
    found.erase("Debug.conf");
    found.erase("ZELKDrv.txt");
    EXPECT_EQ(c.files, found);
    const auto read = [&](const char* name) { return ReadFileText(log.Folder().file(name)); };
    EXPECT_EQ("100 x 2", read("ReadBackground.txt"));
    EXPECT_EQ("100 x 2", read("ReadBackgroundOut.txt"));
    const std::string out = read("ReadBackgroundOut_Rear.raw");
    EXPECT_EQ(Rear(), std::vector<uint8_t>(out.begin(), out.end()));
    EXPECT_EQ(c.duplexMode == 0 ? 200u : 400u, read("ReadBackground_Front.raw").size());
    delete pManager;
    pManager = nullptr;
  }
}

// ---- Padding values ----

// A raster line of 1000 pixels averages pixels 250 to 749; outside them 255.
TEST_F(JobBackground, PaddingAveragesTheMiddleHalfOfEachSide) {
  Open({19});
  model->SetDuplexMode(0);
  Job(Gray(1000, 1, 4));
  std::vector<uint8_t> front(1000, 255), rear(1000, 255);
  for (int x = 250; x < 750; ++x) front[x] = x % 2 ? 99 : 101, rear[x] = 40;
  Sides(front, rear, 1);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_TRUE(CountingPaddingValues(item));
  EXPECT_EQ((std::vector<uint8_t>{100, 220, 220, 40, 0, 0}), Padding());
}

// Five pixels: the middle three are summed and divided by three (not by 5 / 2, which wraps).
TEST_F(JobBackground, AnOddLineDividesByTheCountSummed) {
  Open({19});
  Job(Gray(5, 1));
  Sides({255, 200, 200, 200, 255}, {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  EXPECT_TRUE(CountingPaddingValues(item));
  EXPECT_EQ(200, item->bPaddingValues[0]);
}

// A line of no pixels has no mean: the gamma store gives the value.
TEST_F(JobBackground, AnEmptyLineTakesTheGammaPath) {
  Open({19});
  Job(Gray(8, 1));
  Sides(Pattern(8, 1, 1), {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  Job(Gray(0, 1));
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  ASSERT_NE(nullptr, item->pBackgroundFront);
  EXPECT_EQ(0u, item->dwBackgroundPixels);
  GammaTable(1)[220] = 60, GammaTable(2)[220] = 90, GammaTable(3)[220] = 30;
  EXPECT_TRUE(CountingPaddingValues(item));
  EXPECT_EQ(65, item->bPaddingValues[0]);  // (60 + 270 + 60) / 6
}

TEST_F(JobBackground, PaddingFromTheGammaStore) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t filter;
    bool invert;  // feature 59
    bool large;   // 512-byte tables
    uint8_t t1, t2, t3;
    std::vector<uint8_t> front;  // values 0 to 2, copied to 3 to 5
  } cases[] = {
      {"lineart, level 128", kModeLineart, 1, false, false, 128, 0, 0, {255, 220, 220}},
      {"lineart, level 129", kModeLineart, 1, false, false, 129, 0, 0, {0, 220, 220}},
      {"halftone inverted", kModeHalftone, 1, true, false, 128, 0, 0, {0, 220, 220}},
      {"one-bit 3 inverted", kModeOneBit3, 2, true, false, 0, 200, 0, {255, 220, 220}},
      {"one-bit 5, mixed", kModeOneBit5, 0, false, false, 120, 130, 140, {0, 220, 220}},
      {"lineart, 512-byte tables", kModeLineart, 3, false, true, 0, 0, 100, {255, 220, 220}},
      {"gray, filter 2", kModeGray, 2, false, false, 1, 77, 3, {77, 220, 220}},
      {"gray, mixed", kModeGray, 0, false, false, 60, 90, 30, {65, 220, 220}},
      {"gray, refused filter 7 mixes", kModeGray, 7, false, false, 60, 90, 30, {65, 220, 220}},
      {"gray, 512-byte tables", kModeGray, 1, false, true, 44, 0, 0, {44, 220, 220}},
      {"colour", kModeColor, 0, false, false, 11, 22, 33, {11, 22, 33}},
      {"colour, 512-byte tables at 220", kModeColor, 0, false, true, 11, 22, 33, {11, 22, 33}},
      {"mode 6", kModeColorMayYcc, 0, false, false, 60, 90, 30, {65, 128, 128}},
      {"YCC transfer", kModeYcc422, 0, false, false, 60, 90, 30, {0, 0, 0}},
      {"JPEG colour", kModeJpegColor3, 0, false, false, 60, 90, 30, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbsim_reset();
    std::vector<Device_Features> features = {19};
    if (c.invert) features.push_back(59);
    Open(features, JobInquiryBuilder().gamma512(c.large));
    SCANPARAMETER_UNION p = JobItemParameter(c.mode, c.mode == kModeGray ? 8 : 24);
    p.ColorFilter = c.filter;
    Job(p);
    const uint32_t at = c.large ? 440 : 220;
    const uint8_t levels[3] = {c.t1, c.t2, c.t3};
    for (uint32_t k = 1; k <= 3; ++k) {
      FillGammaTable(k, 250, 0);  // every other entry far off
      // Colour reads index 220 whatever the table length.
      GammaTable(k)[c.mode == kModeColor ? 220 : at] = levels[k - 1];
    }
    EXPECT_TRUE(CountingPaddingValues(item));
    std::vector<uint8_t> expected = c.front;
    expected.insert(expected.end(), c.front.begin(), c.front.end());
    EXPECT_EQ(expected, Padding());
    delete pManager;
    pManager = nullptr;
  }
}

TEST_F(JobBackground, ClearingFreesTheRasterAndForgetsItsSetting) {
  Open({19});
  Job(Gray());
  Sides(Pattern(200, 1, 1), {}, 0);
  EXPECT_TRUE(GetBackgroundToBuffer(item));
  ASSERT_FALSE(item->blGammaTableChanged);
  DoClearBackground(item);
  EXPECT_EQ(nullptr, item->pBackgroundFront);
  EXPECT_EQ(nullptr, item->pBackgroundRear);
  EXPECT_EQ(0u, item->dwBackgroundSizeOneSide);
  for (uint32_t key : {item->dwBackgroundResolution, item->dwBackgroundMode, item->dwBackgroundMethod,
                       item->dwBackgroundLines})
    EXPECT_EQ(0xFFFFFFFFu, key);
  EXPECT_TRUE(item->blGammaTableChanged);
  EXPECT_TRUE(ScanBackgroundToBuffer(item));
  EXPECT_EQ(1u, SimExchanges(device).size());
}

}  // namespace
