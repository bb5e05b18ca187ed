// The automatic colour drop-out engine and the AdvColorDrop2 export: the sensitivity table, the
// caller's colours, the detection's arguments and the class and selection rules on crafted
// records (a recording stand-in of the colour detection), the background-peak path, the record
// left after the call, allocation failures, and the export's refusals and G4 output.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "AutoColorDropout.h"
#include "BWPages.h"
#include "G4TestUtil.h"
#include "GrayTestUtil.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

// The width is a multiple of 8, so a 1-bit row is exactly 304 / 8 = 38 bytes with no padding bits,
// and the tests can index packed output directly.
constexpr int32_t kW = 304, kH = 300, kDpi = 300;

// A record for a colour page of a scan mode (4 RGB, 8 RGBX, 16 XRGB) with packed rows.
NIDATA PageNi(uint16_t outMode, uint8_t scanMode = 4, int32_t w = kW, int32_t h = kH) {
  // Zeroing the whole record first gives every field a known start, which the tests that compare
  // records before and after a call depend on.
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = scanMode;
  ni.InImage.BitsPerPixel = scanMode == 4 ? 24 : 32;
  ni.InImage.Channels = scanMode == 4 ? 3 : 4;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.XRes = ni.InImage.YRes = kDpi;
  ni.InImage.BytesPerLine = w * (scanMode == 4 ? 3 : 4);
  ni.OutImage.OutMode = outMode;
  ni.OutImage.BW.BackgroundColor = 255;
  // The threshold goes into both the gray and the 1-bit settings, so a record works for output
  // mode 1 and 2 alike. A test that wants to know which of the two is read changes just one.
  ni.OutImage.Gray.DropThreshold = ni.OutImage.BW.DropThreshold = 10;
  return ni;
}

struct Rgb {
  uint8_t r, g, b;
};

// A paper page with a few bars of ink: black text bars and bars in `ink`, in a scan mode.
std::vector<uint8_t> Page(Rgb paper, Rgb ink = {200, 40, 40}, uint8_t scanMode = 4, int32_t w = kW,
                          int32_t h = kH) {
  // In XRGB the unused byte comes first, so colour starts at offset 1; in the other two layouts it
  // starts at 0.
  const int bpp = scanMode == 4 ? 3 : 4, first = scanMode == 16 ? 1 : 0;
  // The fill stays visible in the unused byte of 32-bit pixels. An engine that took that byte for
  // a colour would see 0xA5 there instead of paper.
  std::vector<uint8_t> page(size_t(w) * h * bpp, 0xA5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = paper;
      // Black covers rows 30 to 33 of each 40 and columns 0 to 29 of each 50, ink rows 0 to 19 of
      // each 40 and columns 50 to 52 of each 60. The rows never meet, so the order of the two
      // tests does not matter. Pixel (5, 31) is black and (51, 5) is ink; later tests probe these
      // two.
      if (y % 40 >= 30 && y % 40 < 34 && x % 50 < 30) c = {20, 20, 24};
      if (x % 60 >= 50 && x % 60 < 53 && y % 40 < 20) c = ink;
      uint8_t* p = &page[(size_t(y) * w + x) * bpp + first];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return page;
}

// ---- The recording stand-in of the colour detection ----

struct DetectCall {
  // RecordingDetect fills this by position, and most members share one type. Reordering them here
  // without reordering that list would still compile and mix up the recorded arguments.
  int32_t maxCount, bits, channelSeq, width, height, bytesPerLine, xRes, yRes, detectRes, mode,
      foregroundOnly, performance;
  uint8_t threshold, sensitivity;
  int32_t range, erosion, roiBytesPerLine;
  bool mask;
};

struct Detection {
  std::vector<DetectCall> calls;
  // What the next detection hands back: these records, then `result` as its return value and
  // `status` through its status pointer. The defaults describe a successful detection that found
  // no region.
  std::vector<BgpColorInfo> records;
  int32_t result = 0;
  int32_t status = 0;
};

// The seam takes a plain function, which has no place for test state, so recorder and tests meet
// in this one static object. It outlives each test and has to be reset by whoever installs the
// recorder.
Detection& Seen() {
  static Detection d;
  return d;
}

// Records its arguments and replays the crafted answer without looking at a pixel. The page
// therefore influences a test only through what the engine itself measures on it.
int32_t RecordingDetect(int32_t* plColorCount, int32_t MaxColorCount, BgpColorInfo* pColor, const uint8_t*,
                        int32_t lBitsPerPixel, int32_t lChannelSeq, int32_t lWidth, int32_t lHeight,
                        int32_t lBytesPerLine, int32_t lXResolution, int32_t lYResolution,
                        int32_t DetectResolution, int32_t lMode, int32_t lDetectForegroundOnly,
                        int32_t lPerformanceMode, uint8_t byThreshold, uint8_t byForegroundSensitivity,
                        int32_t lColorDetectRange, int32_t lErosionIterations, uint8_t* pMaskROI,
                        int32_t lROIBytesPerLine, int32_t* pStatus) {
  Detection& d = Seen();
  d.calls.push_back({MaxColorCount, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution,
                     lYResolution, DetectResolution, lMode, lDetectForegroundOnly, lPerformanceMode,
                     byThreshold, byForegroundSensitivity, lColorDetectRange, lErosionIterations,
                     lROIBytesPerLine, pMaskROI != nullptr});
  // The copy follows the length of the crafted list, not MaxColorCount. The engine asks for 5
  // records, or 6 with filter 5, so a test must craft no more than that.
  for (size_t i = 0; i < d.records.size(); ++i) pColor[i] = d.records[i];
  *plColorCount = int32_t(d.records.size());
  *pStatus = d.status;
  // Records, count and status are delivered even when `result` reports a failure, so a test can
  // combine an error code with its own status word.
  return d.result;
}

// Installs the stand-in with the records it returns, and a log folder whose lines the test reads.
class AutoDropout : public ::testing::Test {
 protected:
  void SetUp() override {
    // Calls and records left by an earlier test would otherwise be counted in this one.
    Seen() = Detection();
    SetAutoDropoutDetectionSeam(RecordingDetect);
  }
  // A null seam brings back the real detection, which AutoDropoutSysAlloc below relies on.
  void TearDown() override { SetAutoDropoutDetectionSeam(nullptr); }

  std::string Log() const { return ReadFileText(dir.file("DebugLog.Log")); }
  // The drop colours of each DoDropColor call, "R,G,B R,G,B ..." per pass, and the keep colours.
  std::vector<std::string> Passes() const {
    // Each keep line opens a new entry and the drop lines after it are appended to that entry. A
    // pass that keeps 0,0,0 and drops two reds reads "keep 0,0,0: 200,30,30 150,20,20". The whole
    // log is parsed, so a test that runs several cases deletes the log between them.
    std::vector<std::string> passes;
    for (const std::string& line : SplitLines(Log(), "\n")) {
      if (line.find("DoDropColor in: Keep_R=") != std::string::npos) {
        int r, g, b;
        sscanf(line.substr(line.find("Keep_R=")).c_str(), "Keep_R=%d , Keep_G=%d, Keep_B=%d", &r, &g, &b);
        passes.push_back("keep " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                         ":");
      }
      // A drop line counts only once a pass is open; without the second condition `passes.back()`
      // could be reached on an empty list.
      if (line.find("Drop_R=") != std::string::npos && !passes.empty()) {
        int r, g, b;
        sscanf(line.substr(line.find("Drop_R=")).c_str(), "Drop_R=%d , Drop_G=%d, Drop_B=%d", &r, &g, &b);
        passes.back() += " " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
      }
    }
    return passes;
  }

  // Must be declared before `debug`: members are built in order and destroyed in reverse, so the
  // folder exists before logging is pointed at it and is still there when logging ends.
  TempDir dir;
  ScopedDebug debug{1, dir.slash()};
};

// Owns the output buffer and frees it on destruction. RunEngine hands it out by unique_ptr, so the
// struct is not copied and the buffer is freed once. Width and height start at -1, which a call
// that writes them replaces.
struct EngineRun {
  int32_t result;
  int32_t status;
  NIDATA ni;
  uint8_t* out;
  int32_t width = -1, height = -1;
  ~EngineRun() { FreeMemory(out); }
};

std::unique_ptr<EngineRun> RunEngine(const std::vector<uint8_t>& page, const NIDATA& record, int32_t filter,
                                     int32_t performance, const uint8_t* custom = nullptr,
                                     int32_t status = 0) {
  auto run = std::make_unique<EngineRun>();
  // The engine writes into its record, so it gets a copy. The caller's record stays as the
  // "before" side of a comparison.
  run->ni = record;
  // The caller can seed the status word with an odd value to see whether the engine, or the
  // detection below it, wrote to it.
  run->status = status;
  run->out = nullptr;
  run->result =
      DoAutoColorDropout(page.data(), record.InImage.Pixel, record.InImage.Line, record.InImage.XRes, filter,
                         performance, custom, &run->out, &run->width, &run->height, &run->ni, &run->status);
  return run;
}

// A crafted detection record: colour, region label and share, chroma ranges around its own.
BgpColorInfo Record(int32_t index, Rgb c, int32_t size, int32_t featureType = 1, int32_t ratio = 0) {
  // Luma is the plain average of the channels and both chroma values come from the engine's own
  // functions, so a crafted record agrees with the engine's arithmetic. Tests then overwrite
  // single fields to reach a particular rule.
  BgpColorInfo r{};
  r.lIndex = index;
  r.lFeatureType = featureType;
  r.lRegionSizeRatio = size;
  r.RGB[0] = c.r, r.RGB[1] = c.g, r.RGB[2] = c.b;
  const int32_t C1 = DropChroma1(c.r, c.g, c.b), C2 = DropChroma2(c.r, c.g, c.b);
  r.LCC[0] = (c.r + c.g + c.b) / 3;
  r.LCC[1] = C1, r.LCC[2] = C2;
  // A `ratio` of 0 means "derive it": C1 in percent of C2, or 9999 when C2 is 0 and the division
  // is impossible. With C1 139 and C2 128 it is 13900 / 128 = 108, rounded down.
  r.lC1C2Ratio = ratio ? ratio : C2 ? C1 * 100 / C2 : 9999;
  // The ranges are narrow, two steps either side. A case that needs them elsewhere, such as the
  // one on cream paper, sets them itself.
  r.lLCCRangeL[1] = C1 - 2, r.lLCCRangeH[1] = C1 + 2;
  r.lLCCRangeL[2] = C2 - 2, r.lLCCRangeH[2] = C2 + 2;
  return r;
}

// The leading blank matters: Passes() puts one before each colour, so "keep 0,0,0:" plus this
// string is exactly the text of a preset pass.
const std::string kRedPreset = " 255,29,19 226,158,143 162,44,31 192,59,40 120,20,15";
const std::string kGreenPreset = " 10,80,10 47,120,30 30,160,40 30,100,35 190,200,25";
const std::string kBluePreset = " 100,170,180 10,41,110 34,106,168 8,30,80 19,70,140";
constexpr Rgb kWhitePaper{250, 250, 250};
// Unlike the white paper, whose channels are equal, this one spans 240 - 208 = 32 between red and
// blue, enough to bring the neutralising rules into play.
constexpr Rgb kCreamPaper{240, 232, 208};

// ---- Sensitivity ----

TEST(AutoDropoutTable, DropThresholdSensitivityAndForeground) {
  // `dt` is the threshold asked for and `written` the one stored, capped at 20. The sensitivities
  // in the rows follow 41 - 2 x dt above 10 and 30 - dt from 10 down: 15 gives 11, 11 gives 19, 10
  // gives 20 and 5 gives 25.
  struct Row {
    int32_t dt, written, sensitivity, foreground;
  };
  for (const Row& r : {Row{25, 20, 1, 15}, Row{20, 20, 1, 15}, Row{15, 15, 11, 12}, Row{14, 14, 13, 12},
                       Row{11, 11, 19, 11}, Row{10, 10, 20, 10}, Row{5, 5, 25, 5}, Row{0, 0, 30, 0}}) {
    SCOPED_TRACE(r.dt);
    const DropSensitivity s = DropSensitivityOf(r.dt);
    EXPECT_EQ(r.written, s.dropThreshold);
    EXPECT_EQ(r.sensitivity, s.sensitivity);
    EXPECT_EQ(r.foreground, s.foreground);
  }
}

TEST_F(AutoDropout, SensitivityWrittenIntoTheRecordAndHandedToTheDetection) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  NIDATA ni = PageNi(2);
  // Only the gray threshold is raised; the 1-bit one stays at 10. Since 10 would give a foreground
  // value of 10, the 15 checked below proves that output mode 2 reads the gray field.
  ni.OutImage.Gray.DropThreshold = 25;
  const auto run = RunEngine(page, ni, 1, 0);
  ASSERT_EQ(0, run->result);
  EXPECT_EQ(20, run->ni.OutImage.Gray.DropThreshold);
  EXPECT_EQ(1, run->ni.OutImage.BW.Sensitivity);
  EXPECT_EQ(128, run->ni.OutImage.BW.Threshold);
  ASSERT_EQ(1u, Seen().calls.size());
  // The detection receives the foreground column of the table, 15, and not the sensitivity of 1
  // that is stored in the record.
  EXPECT_EQ(15, Seen().calls[0].sensitivity);
}

// ---- Refusals ----

TEST_F(AutoDropout, RefusalsLeaveNothingAllocated) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  struct Case {
    const char* name;
    int32_t filter;
    uint16_t outMode;
    int32_t w, h;
    uint16_t xres;
    int32_t result;
  };
  // 70000 x 70000 is 4,900,000,000 bytes, more than 32 bits hold; cut to 32 bits it would pass as
  // 605,032,704. The real page is only 304 x 300, so this refusal has to come before any pixel is
  // read.
  for (const Case& c : {Case{"filter 0", 0, 2, kW, kH, kDpi, ERR_NOTSUPPORT},
                        Case{"filter 6", 6, 1, kW, kH, kDpi, ERR_NOTSUPPORT},
                        Case{"output mode 3", 1, 3, kW, kH, kDpi, ERR_NOTSUPPORT},
                        Case{"width 0", 1, 2, 0, kH, kDpi, ERR_ILLEGALINPUTBUFFER},
                        Case{"height 0", 1, 1, kW, 0, kDpi, ERR_ILLEGALINPUTBUFFER},
                        Case{"resolution 0", 1, 2, kW, kH, 0, ERR_ILLEGALINPUTBUFFER},
                        // Sizes are formed in 64 bits: a page beyond the allocator's 32 bits is memory.
                        Case{"70000 x 70000", 1, 2, 70000, 70000, kDpi, ERR_LOWMEMORY}}) {
    SCOPED_TRACE(c.name);
    ScopedAllocHooks hooks;
    NIDATA ni = PageNi(c.outMode);
    uint8_t* out = nullptr;
    // Values the engine would not produce by itself, so that an untouched status and a written
    // width can be told apart from their starting state.
    int32_t w = -1, h = -1, status = 0x7777;
    EXPECT_EQ(c.result, DoAutoColorDropout(page.data(), c.w, c.h, c.xres, c.filter, 0, nullptr, &out, &w, &h,
                                           &ni, &status));
    EXPECT_EQ(nullptr, out);
    // The refusal must come before the first allocation, which is stricter than merely freeing
    // everything again.
    EXPECT_EQ(0, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(0x7777, status);
    // For an illegal input the size is still reported back: with width 0 the output width becomes
    // 0 instead of staying -1.
    if (c.result == ERR_ILLEGALINPUTBUFFER) {
      EXPECT_EQ(c.w, w);
    }
  }
}

// ---- The caller's colours (filter 4) ----

TEST(AutoDropoutCustom, NearNeutralColourIsClassedByItsStrongestChannel) {
  DropColorEntry e = DropCustomColour(250, 239, 227);
  // The chroma values and the ratio are checked before DropClassifyCustom runs, because that call
  // takes the entry by reference and may change its colour.
  EXPECT_EQ(139, e.C1);
  EXPECT_EQ(128, e.C2);
  EXPECT_EQ(108, e.ratio);
  EXPECT_EQ(3, DropClassifyCustom(e));
  // Red is the strongest channel: 250 + 20 = 270 is held at 255, while green and blue keep their
  // values.
  EXPECT_EQ(255, e.R);  // raised by 20, not beyond 255
  EXPECT_EQ(239, e.G);
  struct Row {
    Rgb c;
    int32_t cls;
    Rgb after;
  };
  // Classes 3, 4 and 5 are the red, green and blue families, 6 is any other colour and 2 a neutral
  // one. 130,128,126 spans only 4 and is left alone as class 2. 140,147,126 spans 21, so its
  // strongest channel, green, is raised to 167 and decides the class.
  for (const Row& r : {Row{{130, 128, 126}, 2, {130, 128, 126}}, Row{{140, 147, 126}, 4, {140, 167, 126}},
                       Row{{200, 30, 30}, 3, {200, 30, 30}}, Row{{30, 160, 40}, 4, {30, 160, 40}},
                       Row{{10, 41, 110}, 5, {10, 41, 110}}, Row{{255, 0, 255}, 6, {255, 0, 255}}}) {
    DropColorEntry x = DropCustomColour(r.c.r, r.c.g, r.c.b);
    EXPECT_EQ(r.cls, DropClassifyCustom(x)) << int(r.c.r) << "," << int(r.c.g) << "," << int(r.c.b);
    // Green is the channel to compare here, since the one row whose colour changes is the one
    // raised in green.
    EXPECT_EQ(r.after.g, x.G);
  }
  // C2 of 0 has no ratio and is not near-neutral.
  EXPECT_EQ(0, DropCustomColour(255, 0, 255).C2);
}

TEST_F(AutoDropout, CallerListOnWhitePaper) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  struct Case {
    const char* name;
    std::vector<uint8_t> list;
    std::vector<std::string> passes;
  };
  // A single green or blue family runs with its own keep colour, 10,0,30 or 10,30,0. As soon as
  // several families are given, each gets its own pass and all of them keep 0,0,0.
  const Case cases[] = {
      {"near-neutral red, raised", {250, 239, 227}, {"keep 0,0,0: 255,239,227"}},
      {"one green", {30, 160, 40}, {"keep 10,0,30: 30,160,40"}},
      {"one blue", {10, 41, 110}, {"keep 10,30,0: 10,41,110"}},
      {"two reds", {200, 30, 30, 150, 20, 20}, {"keep 0,0,0: 200,30,30 150,20,20"}},
      // Families run red, green, blue, then each other colour, whatever the order given.
      {"four families",
       {255, 0, 255, 10, 41, 110, 200, 30, 30, 30, 160, 40},
       {"keep 0,0,0: 200,30,30", "keep 0,0,0: 30,160,40", "keep 0,0,0: 10,41,110", "keep 0,0,0: 255,0,255"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> list = c.list;
    // The list carries no length: a white triple ends it, so a caller's list always needs this
    // entry after its last colour.
    list.insert(list.end(), {255, 255, 255});
    // The log grows from run to run and Passes() reads all of it, so the passes of the previous
    // case have to go first.
    remove(dir.file("DebugLog.Log").c_str());
    const auto run = RunEngine(page, PageNi(2), 4, 0, list.data());
    ASSERT_EQ(0, run->result);
    EXPECT_EQ(c.passes, Passes());
    EXPECT_EQ(10, run->ni.OutImage.BW.DropThreshold);
    EXPECT_EQ(10, run->ni.OutImage.Gray.DropThreshold);
    // The caller's colours replace the detection altogether, even in quality mode.
    EXPECT_TRUE(Seen().calls.empty());
  }
}

// Several families merge into one gray page: each family's ink is gone, black stays.
TEST_F(AutoDropout, FamiliesMergeIntoOnePage) {
  std::vector<uint8_t> page = Page(kWhitePaper, {200, 40, 40});
  // Green bars across the lower half.
  for (int y = 200; y < 210; ++y)
    for (int x = 0; x < kW; ++x) memcpy(&page[(size_t(y) * kW + x) * 3], "\x1e\xa0\x28", 3);
  // Green is listed before red although the red pass runs first, so the merge has to work whatever
  // the order given.
  const uint8_t list[] = {30, 160, 40, 200, 40, 40, 255, 255, 255};
  const auto run = RunEngine(page, PageNi(2), 4, 0, list);
  ASSERT_EQ(0, run->result);
  // Row 205 lies inside the green bars and the next probe inside a red one. Each pass drops just
  // one of the two inks, so both can be white only if the passes were merged.
  EXPECT_EQ(255, run->out[205 * kW + 10]);  // green
  EXPECT_EQ(255, run->out[5 * kW + 51]);    // red
  EXPECT_LT(run->out[31 * kW + 5], 60);     // black
  EXPECT_EQ(255, run->out[0]);              // paper
}

TEST_F(AutoDropout, CallerListRefusals) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  // Ten colours with no white entry at the end: the engine has to give up by count, as there is no
  // terminator to stop at.
  std::vector<uint8_t> ten;
  for (int i = 0; i < 10; ++i) ten.insert(ten.end(), {200, uint8_t(i), 30});
  // 18 bytes are six colours. With the terminator added the list is well formed and is refused for
  // its length alone.
  std::vector<uint8_t> six(ten.begin(), ten.begin() + 18);
  six.insert(six.end(), {255, 255, 255});
  for (const auto* list : {&ten, &six}) {
    for (const bool hostBuffer : {false, true}) {
      ScopedAllocHooks hooks;
      NIDATA ni = PageNi(2);
      // Allocated under the hooks, so it takes part in the count. If the engine released the
      // host's buffer, the final balance of allocations and frees would no longer hold.
      uint8_t* host = static_cast<uint8_t*>(AllocMemory(nullptr, kW * kH, 0));
      uint8_t* out = hostBuffer ? host : nullptr;
      int32_t w, h, status = 0;
      EXPECT_EQ(ERR_BADVALUE, DoAutoColorDropout(page.data(), kW, kH, kDpi, 4, 0, list->data(), &out, &w, &h,
                                                 &ni, &status));
      EXPECT_EQ(hostBuffer ? host : nullptr, out);
      FreeMemory(host);
      EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
    }
  }
}

// ---- The background-peak path ----

// An empty list is one white entry, gray: the page is stretched so that the paper peak minus 20
// becomes white. Paper 200 (peak 200, T 180): paper white, gray 90 at 255 - (90 x 1450 >> 10).
TEST_F(AutoDropout, EmptyCallerListStretchesThePage) {
  std::vector<uint8_t> page(size_t(kW) * kH * 3, 200);
  for (int x = 0; x < 40; ++x) memset(&page[(size_t(150) * kW + 100 + x) * 3], 90, 3);
  const uint8_t empty[] = {255, 255, 255};
  NIDATA ni = PageNi(2);
  // Set to a value other than 0 so that the reset checked below is visible.
  ni.OutImage.Gray.ColorFilter = 4;
  const auto run = RunEngine(page, ni, 4, 0, empty);
  ASSERT_EQ(0, run->result);
  EXPECT_EQ(255, run->out[0]);
  // 1450 is 255 x 1024 / 180 rounded down. 90 x 1450 = 130500, shifted right by 10 gives 127, and
  // 255 - 127 = 128.
  EXPECT_EQ(128, run->out[150 * kW + 120]);
  EXPECT_EQ(0, run->ni.OutImage.Gray.ColorFilter);
  // The unary plus hands the macro a plain value instead of a reference to a field inside the
  // record.
  EXPECT_EQ(kW, +run->ni.OutImage.ImageWidth);
  EXPECT_EQ(kH, +run->ni.OutImage.ImageHeight);
  EXPECT_EQ(kW, +run->ni.InImage.Pixel);
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("THPoint=background_peak-20=180"));
  // The stretch replaces the colour dropping: no pass is logged at all on this path.
  EXPECT_TRUE(Passes().empty());
}

// A 50-dpi copy of 25 x 25 has no bin of 1001: peak 0, T -20, all white; filter 5 without a
// coloured region takes the same path.
TEST_F(AutoDropout, NoPeakGivesWhite) {
  // 150 pixels at 300 dpi shrink to 25 at 50 dpi. The copy has 25 x 25 = 625 pixels in all, so no
  // gray level can reach 1001 however even the paper is.
  const std::vector<uint8_t> page = Page({200, 200, 200}, {200, 40, 40}, 4, 150, 150);
  const auto run = RunEngine(page, PageNi(2, 4, 150, 150), 5, 0);
  ASSERT_EQ(0, run->result);
  EXPECT_EQ(std::vector<uint8_t>(150 * 150, 255), std::vector<uint8_t>(run->out, run->out + 150 * 150));
  EXPECT_NE(std::string::npos, Log().find("THPoint=background_peak-20=-20"));
  // Filter 5 learns that there is no coloured region only by asking, so the detection runs once
  // before the peak path is taken.
  ASSERT_EQ(1u, Seen().calls.size());
}

// ---- Detection ----

TEST_F(AutoDropout, FastModeUsesThePresetsWithoutDetection) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  const std::string presets[] = {"keep 0,0,0:" + kRedPreset, "keep 10,0,30:" + kGreenPreset,
                                 "keep 10,30,0:" + kBluePreset};
  // Performance 2 skips the detection for the three fixed families only. Filter 5 has no preset to
  // fall back on until a family is known and still detects, as the last case of DetectionArguments
  // shows.
  for (int32_t filter = 1; filter <= 3; ++filter) {
    remove(dir.file("DebugLog.Log").c_str());
    const auto run = RunEngine(page, PageNi(2), filter, 2);
    ASSERT_EQ(0, run->result);
    EXPECT_EQ(std::vector<std::string>{presets[filter - 1]}, Passes());
  }
  EXPECT_TRUE(Seen().calls.empty());
}

TEST_F(AutoDropout, DetectionArguments) {
  struct Case {
    uint8_t scanMode;
    int32_t filter, performance;
    int32_t maxCount, channelSeq, detectPerformance;
  };
  for (const Case& c : {Case{4, 1, 0, 5, 1, 0}, Case{8, 2, 0, 5, 2, 0}, Case{16, 3, 0, 5, 5, 0},
                        Case{4, 5, 0, 6, 1, 0}, Case{16, 5, 2, 6, 5, 2}}) {
    SCOPED_TRACE(std::to_string(c.scanMode) + " filter " + std::to_string(c.filter));
    // Each case reads the call at index 0, which must be its own.
    Seen().calls.clear();
    NIDATA ni = PageNi(2, c.scanMode);
    // A threshold of 13 gives a foreground value of 11, unlike the record's usual 10, so the value
    // checked below must have gone through the table.
    ni.OutImage.Gray.DropThreshold = 13;
    const auto run = RunEngine(Page(kWhitePaper, {200, 40, 40}, c.scanMode), ni, c.filter, c.performance);
    ASSERT_EQ(0, run->result);
    ASSERT_EQ(1u, Seen().calls.size());
    const DetectCall& d = Seen().calls[0];
    EXPECT_EQ(c.maxCount, d.maxCount);
    EXPECT_EQ(c.channelSeq, d.channelSeq);
    EXPECT_EQ(c.detectPerformance, d.performance);
    EXPECT_EQ(c.scanMode == 4 ? 24 : 32, d.bits);
    EXPECT_EQ(kW, d.width);
    EXPECT_EQ(kH, d.height);
    EXPECT_EQ(+ni.InImage.BytesPerLine, d.bytesPerLine);
    EXPECT_EQ(100, d.detectRes);
    EXPECT_EQ(5, d.mode);
    EXPECT_EQ(1, d.foregroundOnly);
    EXPECT_EQ(128, d.threshold);
    EXPECT_EQ(11, d.sensitivity);  // F of 13
    EXPECT_EQ(20, d.range);
    EXPECT_EQ(0, d.erosion);
    EXPECT_TRUE(d.mask);
    // The mask has one byte per pixel at the full page width, whatever the pixel size of the page.
    EXPECT_EQ(kW, d.roiBytesPerLine);
  }
}

// The class and selection rules on crafted records, seen in the drop passes they lead to.
TEST_F(AutoDropout, ClassesAndSelection) {
  // A region that survives gives two passes, its own colours and then the preset; if none does,
  // the preset runs alone. In the case of summed shares blue has 15 + 10 = 25 against 20 for red
  // and wins, though the red record comes first. In the small-region case the first share is 1, so
  // the scan stops there and the later share of 9 is not looked at.
  struct Case {
    const char* name;
    Rgb paper;
    int32_t filter;
    std::vector<BgpColorInfo> records;
    std::vector<std::string> passes;
  };
  const Case cases[] = {
      {"red region: two passes, detected then preset",
       kWhitePaper,
       1,
       {Record(1, {200, 40, 40}, 10)},
       {"keep 0,0,0: 200,40,40", "keep 0,0,0:" + kRedPreset}},
      // Neutral paper neutralises nothing; channels within 20 of each other give class 0.
      {"neutral paper, near-gray region of class 0",
       kWhitePaper,
       1,
       {Record(1, {130, 125, 120}, 10, 0, 100)},
       {"keep 0,0,0:" + kRedPreset}},
      {"neutral paper keeps a dark red close to black's line",
       kWhitePaper,
       1,
       {Record(1, {66, 52, 36}, 10, 1, 112)},
       {"keep 0,0,0: 66,52,36", "keep 0,0,0:" + kRedPreset}},
      // On cream paper the same dark red lies within 30 of black's line and is neutralised.
      {"cream paper neutralises a dark red near black",
       kCreamPaper,
       1,
       {[] {
         BgpColorInfo r = Record(1, {66, 52, 36}, 10, 1, 112);
         r.lLCCRangeL[2] = 124, r.lLCCRangeH[2] = 128;  // clear of the paper's C2 132
         return r;
       }()},
       {"keep 0,0,0:" + kRedPreset}},
      {"cream paper keeps a bright red",
       kCreamPaper,
       1,
       {Record(1, {230, 60, 50}, 10)},
       {"keep 0,0,0: 230,60,50", "keep 0,0,0:" + kRedPreset}},
      // Red paper (class 1): a region in the red box is neutralised; the red preset runs alone.
      {"red paper",
       {220, 120, 110},
       1,
       {[] {
         BgpColorInfo r = Record(1, {200, 40, 40}, 10);
         // Record would have put (200 + 40 + 40) / 3 = 93 here; this case needs a lighter region
         // than its colour alone implies.
         r.LCC[0] = 140;
         return r;
       }()},
       {"keep 0,0,0:" + kRedPreset}},
      // Filter 5: the family of the larger summed share, not of the first record.
      {"filter 5 by summed shares",
       kWhitePaper,
       5,
       {Record(1, {200, 40, 40}, 20), Record(2, {40, 60, 200}, 15), Record(3, {30, 50, 160}, 10)},
       {"keep 10,30,0: 40,60,200 30,50,160", "keep 10,30,0:" + kBluePreset}},
      {"filter 5 with one other colour",
       kWhitePaper,
       5,
       {Record(1, {255, 120, 255}, 20)},
       {"keep 0,0,0: 255,120,255", "keep 0,0,0: 255,120,255"}},
      // Records from the first share below 2 on are not considered.
      {"small regions are not considered",
       kWhitePaper,
       2,
       {Record(1, {30, 160, 40}, 1), Record(2, {30, 100, 35}, 9)},
       {"keep 10,0,30:" + kGreenPreset}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove(dir.file("DebugLog.Log").c_str());
    // The recorder returns these whatever the page shows, so the ink on the page has no say. The
    // page still supplies the paper colour, which decides whether a region is neutralised.
    Seen().records = c.records;
    const auto run = RunEngine(Page(c.paper, {200, 40, 40}), PageNi(2), c.filter, 0);
    ASSERT_EQ(0, run->result);
    EXPECT_EQ(c.passes, Passes());
  }
}

// A detection that finds no region leaves status -1024 with result 0; the preset runs.
TEST_F(AutoDropout, NoRegionKeepsTheDetectionStatus) {
  Seen().status = SS_NOOUTPUT;
  // The status starts at 0x5555, so the value found afterwards can only have come from the
  // detection.
  const auto run = RunEngine(Page(kWhitePaper), PageNi(1), 1, 0, nullptr, 0x5555);
  EXPECT_EQ(0, run->result);
  EXPECT_EQ(SS_NOOUTPUT, run->status);
  EXPECT_EQ(std::vector<std::string>{"keep 0,0,0:" + kRedPreset}, Passes());
}

TEST_F(AutoDropout, DetectionFailureIsPassedUp) {
  Seen().result = ERR_UNKNOWN;
  Seen().status = SS_ILLEGALDATA;
  // Declared before `run`, so the hooks are still in place when `run` is destroyed at the end of
  // the test.
  ScopedAllocHooks hooks;
  const auto run = RunEngine(Page(kWhitePaper), PageNi(2), 1, 0);
  EXPECT_EQ(ERR_UNKNOWN, run->result);
  EXPECT_EQ(SS_ILLEGALDATA, run->status);
  EXPECT_EQ(nullptr, run->out);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

// After 1-bit output the record describes an 8-bit gray input, on the single-pass, the two-pass
// and the several-family paths alike; nothing else changes but the drop-out's own fields.
TEST_F(AutoDropout, RecordAfterOneBitOutput) {
  // Two families make filter 4 run two separate passes and merge them, the third way of reaching
  // 1-bit output.
  const uint8_t twoFamilies[] = {200, 40, 40, 30, 160, 40, 255, 255, 255};
  struct Case {
    const char* name;
    int32_t filter, performance;
    const uint8_t* custom;
  };
  for (const Case& c : {Case{"fast", 1, 2, nullptr}, Case{"quality", 1, 0, nullptr},
                        Case{"two families", 4, 0, twoFamilies}}) {
    SCOPED_TRACE(c.name);
    Seen().records = {Record(1, {200, 40, 40}, 10)};
    NIDATA before = PageNi(1);
    // For 1-bit output the threshold comes from the BW settings. 12 is in range and survives with
    // filter 1, while filter 4 always works with 10 and overwrites it.
    before.OutImage.BW.DropThreshold = 12;
    before.OutImage.BW.Sensitivity = 20;
    const auto run = RunEngine(Page(kWhitePaper), before, c.filter, c.performance, c.custom);
    ASSERT_EQ(0, run->result);
    const NIDATA& ni = run->ni;
    // Only the drop-out's own fields and the gray description change, and they stay.
    ExpectOnlyChanged(before, ni,
                      {GRAY_FIELD_BYTES(InImage.BitsPerPixel), GRAY_FIELD_BYTES(InImage.ScanMode),
                       GRAY_FIELD_BYTES(InImage.Channels), GRAY_FIELD_BYTES(InImage.BytesPerLine),
                       GRAY_FIELD_BYTES(InImage.Background), GRAY_FIELD_BYTES(OutImage.BW.ThresholdMode),
                       GRAY_FIELD_BYTES(OutImage.BW.BytesPerLine), GRAY_FIELD_BYTES(OutImage.BW.Threshold),
                       GRAY_FIELD_BYTES(OutImage.BW.Sensitivity), GRAY_FIELD_BYTES(OutImage.BW.DropThreshold),
                       GRAY_FIELD_BYTES(OutImage.Gray.DropThreshold), GRAY_FIELD_BYTES(OutImage.Gray.Method),
                       GRAY_FIELD_BYTES(OutImage.ImageWidth), GRAY_FIELD_BYTES(OutImage.ImageHeight)});
    EXPECT_EQ(8, ni.InImage.BitsPerPixel);
    EXPECT_EQ(2, ni.InImage.ScanMode);
    EXPECT_EQ(1, ni.InImage.Channels);
    EXPECT_EQ(1, ni.OutImage.BW.ThresholdMode);
    EXPECT_EQ(kW, +ni.InImage.BytesPerLine);
    EXPECT_EQ(kW / 8, +ni.OutImage.BW.BytesPerLine);
    EXPECT_EQ(1, +ni.OutImage.OutMode);
    EXPECT_EQ(128, ni.OutImage.BW.Threshold);
    EXPECT_EQ(c.filter == 4 ? 10 : 12, ni.OutImage.BW.DropThreshold);
    EXPECT_EQ(kW, run->width);
    EXPECT_EQ(kH, run->height);
    // Black text black, red ink and paper white.
    auto white = [&](int x, int y) { return (run->out[size_t(y) * (kW / 8) + x / 8] >> (7 - x % 8)) & 1; };
    // Bits run from the highest down and a set bit is white. Pixel (51, 5) is in byte 5 x 38 + 6 =
    // 196, and 51 % 8 = 3 makes it bit 4.
    EXPECT_FALSE(white(5, 31));
    EXPECT_TRUE(white(51, 5));
    EXPECT_TRUE(white(0, 0));
  }
}

// ---- Allocation failures ----

// Each allocation of a call failing in turn: -4001, nothing leaked, and a buffer the host passed in
// left where it was (and not freed).
TEST_F(AutoDropout, EachAllocationFailing) {
  const uint8_t twoFamilies[] = {200, 40, 40, 30, 160, 40, 255, 255, 255};
  const std::vector<uint8_t> page = Page(kWhitePaper);
  struct Case {
    const char* name;
    uint16_t outMode;
    int32_t filter, performance;
    const uint8_t* custom;
  };
  for (const Case& c : {Case{"quality, 1-bit", 1, 1, 0, nullptr}, Case{"fast, gray", 2, 2, 2, nullptr},
                        Case{"families, 1-bit", 1, 4, 0, twoFamilies}, Case{"peak path", 1, 5, 0, nullptr}}) {
    for (const bool hostBuffer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (hostBuffer ? ", host buffer" : ""));
      Seen().records.clear();
      // Filter 5 is left without records on purpose: finding no region is what sends that case
      // down the peak path.
      if (c.filter == 1) Seen().records = {Record(1, {200, 40, 40}, 10)};
      int allocs = 0;
      {
        // A run without failures counts the allocations, and the loop below then fails them one by
        // one. A new allocation in the engine is covered without touching the test.
        ScopedAllocHooks hooks;
        const auto run = RunEngine(page, PageNi(c.outMode), c.filter, c.performance, c.custom);
        ASSERT_EQ(0, run->result);
        allocs = ScopedAllocHooks::counts().allocs;
      }
      // With the host's buffer the output is not allocated: one allocation fewer.
      for (int i = 1; i <= allocs - (hostBuffer ? 1 : 0); ++i) {
        SCOPED_TRACE(i);
        ScopedAllocHooks hooks;
        // A vector is not allocated through the hooks, so the host's buffer stays out of the
        // count. It has room for a full gray page and so serves both output modes.
        std::vector<uint8_t> host(size_t(kW) * kH, 0xA5);
        ScopedAllocHooks::counts().failOnly = i;
        NIDATA ni = PageNi(c.outMode);
        uint8_t* out = hostBuffer ? host.data() : nullptr;
        int32_t w, h, status = 0;
        EXPECT_EQ(ERR_LOWMEMORY, DoAutoColorDropout(page.data(), kW, kH, kDpi, c.filter, c.performance,
                                                    c.custom, &out, &w, &h, &ni, &status));
        EXPECT_EQ(hostBuffer ? host.data() : nullptr, out);
        const auto& n = ScopedAllocHooks::counts();
        // The failing attempt is counted as an allocation but yields nothing to free, hence one
        // less. Freeing the host's buffer would also upset this balance.
        EXPECT_EQ(n.allocs - 1, n.frees);
      }
    }
  }
}

// The real detection's working memory (and the resizer's tables) come from SysAllocMemory: each
// of those blocks failing in turn ends the call with -4001 and nothing leaked.
TEST(AutoDropoutSysAlloc, DetectionMemoryFailing) {
  // There is no fixture here and so no recorder: the real detection runs on the page.
  const std::vector<uint8_t> page = Page(kWhitePaper);
  int sysAllocs = 0;
  {
    ScopedAllocHooks hooks;
    const auto run = RunEngine(page, PageNi(2), 1, 0);
    ASSERT_EQ(0, run->result);
    sysAllocs = ScopedAllocHooks::counts().sysAllocs;
  }
  // With a count of 0 the loop below would not run and the test would pass without checking
  // anything.
  ASSERT_GT(sysAllocs, 0);
  for (int i = 1; i <= sysAllocs; ++i) {
    SCOPED_TRACE(i);
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().sysFailOnly = i;
    const auto run = RunEngine(page, PageNi(2), 1, 0);
    EXPECT_EQ(ERR_LOWMEMORY, run->result);
    EXPECT_EQ(nullptr, run->out);
    const auto& n = ScopedAllocHooks::counts();
    EXPECT_EQ(n.allocs, n.frees);
    // The blocks from SysAllocMemory are one short because the failed attempt is counted, while
    // the ordinary allocations above must balance exactly as none of them fails.
    EXPECT_EQ(n.sysAllocs - 1, n.sysFrees);
  }
}

// ---- The export ----

struct ExportRun {
  MSGOut result;
  int32_t status;
  NIDATA ni;
  std::vector<uint8_t> out;
};

ExportRun RunExport(const std::vector<uint8_t>& page, const NIDATA& record, const void* custom = nullptr,
                    size_t outSize = 0) {
  // The record is copied in, so the caller can reuse its own for the next run, and the status
  // starts at a value that shows whether the export wrote it.
  ExportRun r{0, 0x7777, record, {}};
  uint8_t* out = nullptr;
  r.result = AdvColorDrop2(page.data(), &out, &r.ni, const_cast<void*>(custom), &r.status);
  if (out) {
    // The coded size is spread over three bytes of the returned record: bytes 1, 2 and 3 from high
    // to low mean 65536 + 512 + 3 = 66051.
    const uint32_t g4 = (uint32_t(r.ni.OutImage.BW.G4SizeHighByte) << 16) |
                        (uint32_t(r.ni.OutImage.BW.G4SizeMedianByte) << 8) | r.ni.OutImage.BW.G4SizeLowByte;
    // An explicit size wins, then the G4 size for coded output, then a gray page. An uncoded 1-bit
    // result needs the explicit size, since its buffer holds 11400 bytes and not 91200.
    const size_t n = outSize ? outSize : r.ni.OutImage.BW.Compression ? g4 : size_t(kW) * kH;
    r.out.assign(out, out + n);
  }
  FreeMemory(out);
  return r;
}

TEST(AdvColorDrop2, Refusals) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  struct Case {
    const char* name;
    // Applied to a record that is otherwise accepted, so each case has a single reason to be
    // refused.
    void (*edit)(NIDATA&);
    MSGOut result;
    int32_t status;
  };
  const Case cases[] = {
      {"scan mode 3", [](NIDATA& n) { n.InImage.ScanMode = 3; }, ERR_BADVALUE, SS_NOTCOLORINPUT},
      {"depth 16", [](NIDATA& n) { n.InImage.BitsPerPixel = 16; }, ERR_BADVALUE, SS_BITSUNSUPPORTED},
      {"drop mode 0", [](NIDATA& n) { n.OutImage.Gray.AdvDrop = 0; }, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"drop mode 0x40", [](NIDATA& n) { n.OutImage.Gray.AdvDrop = 0x40; }, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"output mode 3", [](NIDATA& n) { n.OutImage.OutMode = 3; }, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      {"output mode 4", [](NIDATA& n) { n.OutImage.OutMode = 4; }, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      // The pixel size by scan mode must be the depth's.
      {"RGB of 32 bits",
       [](NIDATA& n) {
         n.InImage.BitsPerPixel = 32;
         // The rows are lengthened together with the depth. Otherwise they would be too short for
         // 32-bit pixels and the case could be refused for that instead.
         n.InImage.BytesPerLine = kW * 4;
       },
       ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"RGBX of 24 bits", [](NIDATA& n) { n.InImage.ScanMode = 8; }, ERR_BADVALUE, SS_MODEUNSUPPORTED},
      {"short rows", [](NIDATA& n) { n.InImage.BytesPerLine = kW * 3 - 1; }, ERR_BADVALUE, SS_ILLEGALDATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = PageNi(2);
    ni.OutImage.Gray.AdvDrop = 0x81;
    ni.OutImage.Gray.ColorFilter = 1;
    c.edit(ni);
    const ExportRun r = RunExport(page, ni);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(r.out.empty());
  }
  uint8_t* out = nullptr;
  int32_t status = 0;
  NIDATA ni = PageNi(2);
  EXPECT_EQ(ERR_ILLEGALINPUTBUFFER, AdvColorDrop2(nullptr, &out, &ni, nullptr, &status));
  EXPECT_EQ(SS_ILLEGALINPUTBUFFER, status);
  EXPECT_EQ(ERR_BADVALUE, AdvColorDrop2(page.data(), &out, nullptr, nullptr, &status));
  EXPECT_EQ(SS_NULLPOINTER, status);
  // The status word may be left out.
  ni.OutImage.Gray.AdvDrop = 0x41;
  ni.OutImage.Gray.ColorFilter = 1;
  // The record is valid and the fast mode is chosen, so this call goes through to the end without
  // anywhere to put its status.
  EXPECT_EQ(0, AdvColorDrop2(page.data(), &out, &ni, nullptr, nullptr));
  FreeMemory(out);
}

TEST(AdvColorDrop2, DropModesChooseTheEngine) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  TempDir dir;
  ScopedDebug debug(1, dir.slash());
  // This test has no fixture, so it must clear the shared record and install the recorder itself.
  Seen() = Detection();
  SetAutoDropoutDetectionSeam(RecordingDetect);
  NIDATA ni = PageNi(2);
  ni.OutImage.Gray.AdvDrop = 0x81;
  ni.OutImage.Gray.ColorFilter = 1;
  const ExportRun quality = RunExport(page, ni);
  EXPECT_EQ(0, quality.result);
  EXPECT_EQ(0, quality.status);
  EXPECT_EQ(1u, Seen().calls.size());
  EXPECT_NE(std::string::npos,
            ReadFileText(dir.file("DebugLog.Log")).find("AdvColorDrop2-AutoColorDropout-Quality Mode in:"));
  ni.OutImage.Gray.AdvDrop = 0x41;
  EXPECT_EQ(0, RunExport(page, ni).result);
  // The count is still 1 from the quality run: the fast mode added no detection call.
  EXPECT_EQ(1u, Seen().calls.size());
  EXPECT_NE(std::string::npos,
            ReadFileText(dir.file("DebugLog.Log")).find("AdvColorDrop2-AutoColorDropout-Fast Mode in:"));
  // Only EXPECT checks stand between installing the recorder and this line, so it is reached even
  // when one of them fails and later tests get the real detection back.
  SetAutoDropoutDetectionSeam(nullptr);

  // Drop mode 1 is AdvColorDrop's worker, into the host's buffer.
  ni.OutImage.Gray.AdvDrop = 1;
  ni.OutImage.Gray.Method = 2;
  NIDATA classic = ni;
  // Both buffers start with the same fill, so bytes that neither call writes compare equal and any
  // difference comes from the engines.
  std::vector<uint8_t> expected(size_t(kW) * kH, 0xA5), got(size_t(kW) * kH, 0xA5);
  uint8_t* e = expected.data();
  uint8_t* g = got.data();
  int32_t s1 = 0, s2 = 0;
  EXPECT_EQ(0, AdvColorDrop(page.data(), &e, &classic, nullptr, &s1));
  // A fresh copy of the input record: reusing `classic` would feed the first call's changes into
  // the second and spoil the comparison.
  NIDATA viaDrop2 = ni;
  EXPECT_EQ(0, AdvColorDrop2(page.data(), &g, &viaDrop2, nullptr, &s2));
  EXPECT_EQ(expected, got);
  EXPECT_EQ(0, memcmp(&classic, &viaDrop2, sizeof classic));
}

// A 1-bit result with BW.Compression 1 or 2 comes back G4-coded; libtiff decodes it to the
// uncoded result. A failed call is not coded.
TEST(AdvColorDrop2, G4Output) {
  const std::vector<uint8_t> page = Page(kWhitePaper);
  NIDATA ni = PageNi(1);
  ni.OutImage.BW.AdvDrop = 0x41;
  ni.OutImage.BW.ColorFilter = 1;
  // The uncoded 1-bit page is the reference for both codings, 38 x 300 = 11400 bytes.
  const ExportRun plain = RunExport(page, ni, nullptr, size_t(kW / 8) * kH);
  ASSERT_EQ(0, plain.result);
  TempDir dir;
  for (const uint8_t compression : {1, 2}) {
    SCOPED_TRACE(compression);
    NIDATA coded = ni;
    coded.OutImage.BW.Compression = compression;
    const ExportRun run = RunExport(page, coded);
    ASSERT_EQ(0, run.result);
    EXPECT_EQ(0, run.status);
    const std::string path = dir.file("out.tif");
    LibtiffG4 decoded;
    // Compression 1 gives a complete TIFF file that can be written and opened as it stands.
    // Compression 2 gives bare G4 data without a header, so the decoder has to be told the page
    // size.
    if (compression == 1) {
      ASSERT_TRUE(WriteBytes(path, run.out));
      decoded = ReadG4File(path);
    } else {
      decoded = DecodeBareWithLibtiff(path, run.out, kW, kH);
    }
    ASSERT_TRUE(decoded.decoded);
    EXPECT_EQ(uint32_t(kW), decoded.width);
    EXPECT_EQ(uint32_t(kH), decoded.height);
    std::vector<uint8_t> black(plain.out.size());
    // The engine marks white with a set bit and the decoded strip marks black with one, so the
    // reference is inverted before comparing.
    for (size_t i = 0; i < black.size(); ++i) black[i] = uint8_t(~plain.out[i]);
    EXPECT_TRUE(black == decoded.strip);
  }
  NIDATA failing = ni;
  failing.OutImage.BW.Compression = 2;
  // Filter 6 makes the drop-out itself fail while G4 output is requested. The coder must not run
  // then, and the size bytes in the record stay 0.
  failing.OutImage.BW.ColorFilter = 6;
  const ExportRun failed = RunExport(page, failing);
  EXPECT_EQ(ERR_NOTSUPPORT, failed.result);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_EQ(0, failed.ni.OutImage.BW.G4SizeLowByte);
}

}  // namespace
