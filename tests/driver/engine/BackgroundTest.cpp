// The background raster against the scanner simulator: the collected raster (READ 0x9B), the
// scanner's own background scan, the key that keeps a raster, the padding values and the host's
// copy, checked on the wire and in the raster.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "CImageProcessTypes.h"
#include "DeviceStepFixture.h"
#include "DriverLog.h"
#include "EngineFaults.h"
#include "ScanDeviceData.h"
#include "ScanJobEngine.h"
#include "zelkapi_background.h"

namespace {

// Drives the making of the background raster and compares both the command blocks sent and the
// bytes kept. A test sets a job with host and derived parameters, loads the simulator with ramps
// and calls GetBackgroundToBuffer or ScanBackgroundToBuffer. The result lies in global pointers
// and flags together with a key of the job's values, and a later call with the same key reuses it.
// Tests therefore reset this state before they expect a new read. Padding values are computed from
// the raster or, without one, from the gamma tables.
enum : uint16_t { kFullWidth = 100 };  // INQUIRY bytes 85 and 86, 1/300 inch

// Values wrap at 256: a rear ramp of 200 bytes from 100 runs to 255 and goes on from 0 to 43.
std::vector<uint8_t> Ramp(size_t n, int start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

// An absent raster gives an empty vector, which keeps it apart from a raster of zeros.
std::vector<uint8_t> Front() {
  return pBackgroundFront ? std::vector<uint8_t>(pBackgroundFront, pBackgroundFront + dwBackgroundSizeOneSide)
                          : std::vector<uint8_t>();
}
std::vector<uint8_t> Rear() {
  return pBackgroundRear ? std::vector<uint8_t>(pBackgroundRear, pBackgroundRear + dwBackgroundSizeOneSide)
                         : std::vector<uint8_t>();
}

class BackgroundTest : public DeviceStepTest {
 protected:
  void SetUp() override {
    // The inquiry fields are set before the base SetUp runs. A test that changes them later has to
    // call MakeInquiryCurrent.
    for (int m = 0; m < 6; ++m) inquiry.granule(m, 4);
    inquiry.be16(85, kFullWidth);
    DeviceStepTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    DeviceStepTest::TearDown();
  }
  static void Reset() {
    // Releases the raster and forgets its key. The flags and padding bytes are set separately
    // below, so that each test starts from the same state.
    DoClearBackground();
    blBackgroundHaveError = false;
    blIsBackgroundComplete = false;
    blAPWaitingBackground = false;
    memset(bPaddingValues, kPaddingInitial, sizeof bPaddingValues);
  }
  // A gray 8-bit job of `pixels` pixels and 2 background lines; `method` of the host and derived.
  static tagScanParameter Gray(uint8_t method, uint16_t pixels = kFullWidth) {
    // At one byte a pixel, 100 pixels by 2 lines make 200 bytes a side, the 0xC8 seen in most
    // command blocks below.
    return ScanParameterBuilder().mode(2, 8).pixels(pixels).method(method).backgroundLines(2);
  }
  // The simulator's background: front 0, 1, 2 ...; rear 100, 101, ...
  void Background(long layout, long unit = 0) {
    SetBytes("background.front", Ramp(400, 0));
    SetBytes("background.rear", Ramp(400, 100));
    // In the duplex cases, layout 1 goes with a separate read for each side, and layout 2 with one
    // read in which the sides alternate every `unit` bytes.
    Value("background.layout", layout);
    Value("background.unit", unit);
  }
  // The data of each READ of the raster, as command blocks.
  std::vector<std::string> RasterReads() { return Blocks(0x28); }
};

TEST_F(BackgroundTest, OneSideIsOneRead) {
  Job(Gray(1));
  Background(0);
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  // The length stands in bytes 6 to 8 of the block: 00 00 c8 is 200, one side.
  EXPECT_EQ(RasterReads(), std::vector<std::string>{"28 00 9b 00 0a 0d 00 00 c8 00"});
  EXPECT_EQ(Front(), Ramp(200, 0));
  EXPECT_EQ(pBackgroundRear, nullptr);
  EXPECT_FALSE(blBackgroundHaveError);
  EXPECT_TRUE(blIsBackgroundComplete);
}

TEST_F(BackgroundTest, TheDuplexModeChoosesTheReadScheme) {
  // Interleaved data in units: front units from 0, rear units from 100.
  auto interleaved = [](uint32_t unit, bool rear) {
    // The unit leaves no trace in the expected result: once the sides are separated, each is an
    // unbroken ramp whatever the scheme was.
    std::vector<uint8_t> side(200);
    for (uint32_t i = 0; i < 200; ++i) side[i] = static_cast<uint8_t>((rear ? 100 : 0) + i);
    (void)unit;
    return side;
  };
  // `unit` is counted in lines or bytes as `unitIsLines` says, while `simUnit` is always bytes: a
  // unit of 1 line is 100 there. An interleaved read fetches both sides at once, 400 bytes or 01
  // 90.
  struct Case {
    const char* name;
    uint32_t duplexMode;
    uint8_t unitIsLines;
    uint32_t unit;
    long layout, simUnit;
    std::vector<std::string> reads;
    bool rearRead;
  } cases[] = {
      {"mode 0: two reads",
       0,
       0,
       0,
       1,
       0,
       {"28 00 9b 00 0a 0d 00 00 c8 00", "28 00 9b 00 0a 0d 00 00 c8 00"},
       true},
      {"mode 4: two reads",
       4,
       0,
       0,
       1,
       0,
       {"28 00 9b 00 0a 0d 00 00 c8 00", "28 00 9b 00 0a 0d 00 00 c8 00"},
       true},
      {"mode 2: interleaved by R", 2, 0, 0, 2, 200, {"28 00 9b 00 0a 0d 00 01 90 00"}, true},
      {"mode 3: interleaved by R", 3, 0, 0, 2, 200, {"28 00 9b 00 0a 0d 00 01 90 00"}, true},
      {"mode 5: interleaved by R", 5, 0, 0, 2, 200, {"28 00 9b 00 0a 0d 00 01 90 00"}, true},
      {"mode 1: unit of 1 line", 1, 1, 1, 2, 100, {"28 00 9b 00 0a 0d 00 01 90 00"}, true},
      {"mode 1: unit of 10 bytes", 1, 0, 10, 2, 10, {"28 00 9b 00 0a 0d 00 01 90 00"}, true},
      {"mode 6: one read", 6, 0, 0, 0, 0, {"28 00 9b 00 0a 0d 00 00 c8 00"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without forgetting the key, the next case would find the kept raster and send no command.
    Reset();
    usbsim_log_clear(device);
    model->duplexMode = c.duplexMode;
    model->unitIsLines = c.unitIsLines;
    model->unit = c.unit;
    Job(Gray(4));
    Background(c.layout, c.simUnit);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    EXPECT_EQ(RasterReads(), c.reads);
    EXPECT_EQ(Front(), interleaved(c.unit, false));
    // With mode 6 the rear half is not read, but a duplex job still has one, filled with zeros.
    EXPECT_EQ(Rear(), c.rearRead ? interleaved(c.unit, true) : std::vector<uint8_t>(200, 0));
  }
}

TEST_F(BackgroundTest, JpegModesAskTheDuplexModeAsRawModesWithFeature66) {
  struct Case {
    uint8_t mode;
    bool feature66;
    uint8_t asked;
  } cases[] = {{7, true, 4}, {9, true, 4}, {10, true, 2}, {11, true, 2}, {7, false, 7}, {4, true, 4}};
  // With feature 66, modes 7 and 9 ask as mode 4, and modes 10 and 11 as mode 2. Without it mode 7
  // asks as itself, and mode 4 is the same either way.
  for (const Case& c : cases) {
    Reset();
    UseModel(c.feature66 ? std::vector<Device_Features>{66} : std::vector<Device_Features>{});
    tagScanParameter p =
        ScanParameterBuilder().mode(c.mode, 24).pixels(kFullWidth).method(4).backgroundLines(2);
    Job(p);
    Background(1);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    // Must stop the test when nothing was asked, since back() on an empty vector is undefined.
    ASSERT_FALSE(model->duplexAskedModes.empty());
    EXPECT_EQ(model->duplexAskedModes.back(), c.asked) << int(c.mode);
  }
}

TEST_F(BackgroundTest, TheDeviceWidthComesFromTheInquiryOrThePixelCount) {
  // The inquiry's 100 counts 1/300 inch, so it gives 200 pixels at 600 dpi and 50 at 150 dpi, cut
  // to 48 by the granule of 4. The derived count of 50 is ignored there. With feature 20 the
  // derived 103 counts instead and is cut to 100.
  struct Case {
    const char* name;
    std::vector<Device_Features> features;
    uint16_t xres, derivedPixels;
    const char* read;
  } cases[] = {
      {"full width at 300 dpi", {}, 300, 50, "28 00 9b 00 0a 0d 00 00 c8 00"},             // 2 x 100
      {"full width at 600 dpi", {}, 600, 50, "28 00 9b 00 0a 0d 00 01 90 00"},             // 2 x 200
      {"full width at 150 dpi, granule 4", {}, 150, 50, "28 00 9b 00 0a 0d 00 00 60 00"},  // 2 x 48
      {"feature 20: derived pixels to the granule", {20}, 300, 103, "28 00 9b 00 0a 0d 00 00 c8 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    usbsim_log_clear(device);
    UseModel(c.features);
    // Only the derived parameter changes, which shows that the device width follows it and not the
    // host's resolution.
    tagScanParameter derived = Gray(1);
    derived.XRes = c.xres;
    derived.PixelNum = c.derivedPixels;
    Job(Gray(1), derived);
    Background(0);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    EXPECT_EQ(RasterReads(), std::vector<std::string>{c.read});
  }
}

TEST_F(BackgroundTest, ADeviceWidthAboveTheHostsKeepsTheRasterInItsSize) {
  // The host asks 50 pixels (100 bytes a side); the device sends 2 lines of 100.
  Job(Gray(1, 50), Gray(1));
  Background(0);
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  // The size of a side follows the host: 50 pixels by 2 lines. The bytes are kept in order of
  // arrival up to that size, so the side holds 0 to 99.
  EXPECT_EQ(dwBackgroundSizeOneSide, 100u);
  EXPECT_EQ(Front(), Ramp(100, 0));
}

TEST_F(BackgroundTest, StageListsProcessEachSide) {
  // The stage lists keep a pointer to this local, so it has to live until the raster has been
  // made.
  CImageProcess_Parameter_HorizontalMirror mirror = {kFullWidth, 1};
  model->frontBackground = {{kStageHorizontalMirror, &mirror}};
  model->rearBackground = {{kStageHorizontalMirror, &mirror}};
  model->duplexMode = 0;
  Job(Gray(4));
  Background(1);
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  std::vector<uint8_t> front(200), rear(200);
  for (int line = 0; line < 2; ++line)
    for (int x = 0; x < 100; ++x) {
      front[line * 100 + x] = static_cast<uint8_t>(line * 100 + 99 - x);
      rear[line * 100 + x] = static_cast<uint8_t>(100 + line * 100 + 99 - x);
    }
  EXPECT_EQ(Front(), front);
  EXPECT_EQ(Rear(), rear);
}

TEST_F(BackgroundTest, ARearOnlyRequestKeepsTheRearHalf) {
  // The rear half must be kept whether or not a stage list processes the data on its way.
  for (bool withList : {false, true}) {
    SCOPED_TRACE(withList);
    Reset();
    CImageProcess_Parameter_HorizontalMirror mirror = {kFullWidth, 1};
    model->frontBackground.clear();
    if (withList) model->frontBackground = {{kStageHorizontalMirror, &mirror}};
    model->duplexMode = 0;
    // The host asks for the rear only, while the derived job is duplex. Both sides arrive, and the
    // rear one ends up as the single side in the front buffer.
    Job(Gray(5), Gray(4));
    Background(1);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    std::vector<uint8_t> expected = Ramp(200, 100);
    if (withList)
      for (int line = 0; line < 2; ++line)
        for (int x = 0; x < 100; ++x)
          expected[line * 100 + x] = static_cast<uint8_t>(100 + line * 100 + 99 - x);
    EXPECT_EQ(Front(), expected);
    // The host asked for one side, so no second one is presented although two were read.
    EXPECT_EQ(pBackgroundRear, nullptr);
  }
}

TEST_F(BackgroundTest, TheKeyKeepsTheRasterUntilSomethingChanges) {
  // `change` alters one value of the host's parameter. The gamma case has none, since its trigger
  // is a global flag.
  struct Case {
    const char* name;
    void (*change)(tagScanParameter* host);
  } cases[] = {
      {"resolution", [](tagScanParameter* h) { h->XRes = 200; }},
      {"mode", [](tagScanParameter* h) { h->ScanMode = 4, h->BitPerPixel = 24; }},
      {"method", [](tagScanParameter* h) { h->ScanMethod = 5; }},
      {"background lines", [](tagScanParameter* h) { h->byBackgroundLines = 3; }},
      {"pixels", [](tagScanParameter* h) { h->PixelNum = 96; }},
      {"gamma", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Job(Gray(1));
    Background(0);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    usbsim_log_clear(device);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    EXPECT_TRUE(SimCommandBlocks(device).empty()) << "the same key reads nothing";
    tagScanParameter host = Gray(1);
    if (c.change)
      c.change(&host);
    else
      blGammaTableChanged = 1;
    // The derived parameter stays the same, so the change in the host's values alone must be
    // enough to make the key differ.
    Job(host, Gray(1));
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    EXPECT_EQ(RasterReads().size(), 1u);
    // Making the raster consumes the flag; left set, it would force a new read on each call.
    EXPECT_EQ(blGammaTableChanged, 0);
  }
}

TEST_F(BackgroundTest, AFailedReadLeavesAZeroRasterAndTheNextCallTriesAgain) {
  Job(Gray(1));
  Background(0);
  // Only the first READ fails, so the second call below can succeed without removing the rule.
  Rule("on READ dt=0x9B #1: status 2 sense key=3 asc=0x80 ascq=0x01");
  // A failed read still returns 1. The error flag is the sign of it, and the raster is there but
  // all zeros.
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  EXPECT_TRUE(blBackgroundHaveError);
  EXPECT_EQ(Front(), std::vector<uint8_t>(200, 0));
  // Completion means that the attempt has ended, not that the data is good.
  EXPECT_TRUE(blIsBackgroundComplete);
  usbsim_log_clear(device);
  // The job is unchanged, so the key still fits; the error flag is what forces another read.
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  EXPECT_EQ(RasterReads().size(), 1u);
  EXPECT_FALSE(blBackgroundHaveError);
  EXPECT_EQ(Front(), Ramp(200, 0));
}

TEST_F(BackgroundTest, LineartAndHalftoneGetNoRasterAndShortMemoryNone) {
  // In these modes the call succeeds and counts as complete without sending a command or
  // allocating a raster.
  for (uint8_t mode : {0, 1}) {
    Reset();
    usbsim_log_clear(device);
    tagScanParameter p = ScanParameterBuilder().mode(mode, 8).pixels(kFullWidth).method(1).backgroundLines(2);
    Job(p);
    Background(0);
    EXPECT_EQ(GetBackgroundToBuffer(), 1);
    EXPECT_TRUE(SimCommandBlocks(device).empty());
    EXPECT_EQ(pBackgroundFront, nullptr);
    EXPECT_TRUE(blIsBackgroundComplete);
  }
  Reset();
  usbsim_log_clear(device);
  Job(Gray(1));
  // Makes the first allocation fail while this object is in scope. No command goes out, so the
  // memory is obtained before the device is asked.
  ScopedEngineAllocFailure fail(0);
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  EXPECT_EQ(pBackgroundFront, nullptr);
  EXPECT_EQ(dwBackgroundSizeOneSide, 0u);
  EXPECT_TRUE(SimCommandBlocks(device).empty());
}

// ---- The background scan (feature 14) ----

class BackgroundScanTest : public BackgroundTest {
 protected:
  void SetUp() override {
    BackgroundTest::SetUp();
    // The base SetUp prepares the model without this feature, so it is added afterwards. A later
    // UseModel replaces the list, which is why tests that need more features name 14 again.
    UseModel({14});
  }
  std::string Window() {
    // The zeroed buffer and the size reduced by one keep the text terminated.
    char text[200] = {};
    usbsim_get_bytes(device, "window.decoded", text, sizeof text - 1);
    return text;
  }
};

TEST_F(BackgroundScanTest, WindowTablesThenOneScanOfTheBackground) {
  UseModel({14, 11, 17});
  // The derived job carries values that a background scan must not take over: a batch scan, a left
  // offset of 20 and all extension bits set. The checks below find them replaced.
  tagScanParameter derived = Gray(1);
  derived.ExtScanParam = 0xFFFF;
  derived.EnableBatchScan = 1;
  derived.Left = 20;
  Job(Gray(1), derived);
  Background(0);
  SetBytes(
      "calibration.format", std::vector<uint8_t>(32, 0) = [] {
        std::vector<uint8_t> f(32, 0);
        f[4] = 3;  // calibrated already
        return f;
      }());
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  // The order on the wire: window, calibration format, four SENDs, RESERVE UNIT (0x16), SCAN
  // (0x1B), the image READ and RELEASE UNIT (0x17). The unit is thus held only for the scan
  // itself.
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x24, 0x28, 0x2A, 0x2A, 0x2A, 0x2A, 0x16, 0x1B, 0x28, 0x17}));
  std::vector<std::string> blocks = SimCommandBlocks(device);
  EXPECT_EQ(blocks[0], "24 00 00 00 00 00 00 00 4f 00");
  EXPECT_EQ(blocks[1], "28 00 60 00 0a 0d 00 00 20 00");
  EXPECT_EQ(blocks[2], "2a 00 83 00 00 00 00 00 12 00");
  EXPECT_EQ(blocks[7], "1b 00 00 00 00 80 00 00 00 00");
  EXPECT_EQ(blocks[8], "28 00 00 00 0a 0d 00 00 c8 00");
  EXPECT_EQ(blocks[9], "17 00 00 00 00 00 00 00 00 00");
  // The width of 400 is the full width of 100 in 1/300 inch, expressed in 1/1200 inch. The two
  // background lines have become the length of the window.
  EXPECT_EQ(Window(), "background=1 feeder=1 lines=2 width=400 bytesperline=100 left=0 pages=1");
  EXPECT_EQ(gFirmwareScanParameter.ScanMethod, 11);
  EXPECT_EQ(gFirmwareScanParameter.ExtScanParam, 0x9638);
  EXPECT_EQ(gFirmwareScanParameter.EnableBatchScan, 0);
  // The lines are the scan itself now, so no further background lines are asked for in front of
  // them.
  EXPECT_EQ(gFirmwareScanParameter.byBackgroundLines, 0);
  EXPECT_EQ(gFirmwareScanParameter.PixelNum, kFullWidth);
  EXPECT_TRUE(blHadSendScanParameter);
  EXPECT_TRUE(blHadSendGammaTable);
  EXPECT_EQ(Front(), Ramp(200, 0));
}

TEST_F(BackgroundScanTest, TheMethodBecomesABackgroundMethodAndTheSchemeFollowsIt) {
  // Methods 1, 5 and 4 become 11, 12 and 13. Only the last has two sides, so only there does the
  // duplex mode decide between two reads of 200 bytes and one of 400.
  struct Case {
    uint8_t method, background;
    uint32_t duplexMode;
    std::vector<std::string> reads;
  } cases[] = {
      {1, 11, 0, {"28 00 00 00 0a 0d 00 00 c8 00"}},
      {5, 12, 0, {"28 00 00 00 0a 0d 00 00 c8 00"}},
      {4, 13, 0, {"28 00 00 00 0a 0d 00 00 c8 00", "28 00 00 00 0a 0d 00 00 c8 00"}},
      {4, 13, 2, {"28 00 00 00 0a 0d 00 01 90 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    Reset();
    usbsim_log_clear(device);
    model->duplexMode = c.duplexMode;
    Job(Gray(c.method));
    Background(c.duplexMode == 2 ? 2 : 1, 200);
    EXPECT_EQ(ScanBackgroundToBuffer(), 1);
    std::vector<std::string> reads;
    // Blocks(0x28) gives READs of any data type. Only those of type 0x00 carry the image; others,
    // such as type 0x60, are left out.
    for (const std::string& b : Blocks(0x28))
      if (b.compare(0, 8, "28 00 00") == 0) reads.push_back(b);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(gFirmwareScanParameter.ScanMethod, c.background);
    EXPECT_EQ(Front(), c.method == 5 ? Ramp(200, 0) : Ramp(200, 0));
  }
}

TEST_F(BackgroundScanTest, AKeptWindowAndKeptTablesAreNotSentAgain) {
  // With this inquiry value the second scan below sends no window. The value is set after SetUp,
  // so it has to be made current by hand.
  inquiry.byte(50, 0x06);
  MakeInquiryCurrent();
  Job(Gray(1));
  Background(0);
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  Reset();  // a new raster: the gamma tables count as changed
  usbsim_log_clear(device);
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  // No 0x24 and three SENDs: the window is kept, but the reset marked the gamma tables as changed.
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x2A, 0x2A, 0x2A, 0x16, 0x1B, 0x28, 0x17}));
  blGammaTableChanged = 0;
  // The error flag forces a new raster without touching the gamma flag, which Reset would set
  // again. What remains is reserve, scan, read and release.
  blBackgroundHaveError = true;  // make a new raster with unchanged tables
  usbsim_log_clear(device);
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x16, 0x1B, 0x28, 0x17}));
}

TEST_F(BackgroundScanTest, AFailureAfterStartScanReleasesTheUnit) {
  Job(Gray(1));
  Background(0);
  // The image READ fails when the unit is already reserved and scanning. RELEASE UNIT must still
  // be the last command, or the scanner would stay reserved.
  Rule("on READ dt=0x00 #1: status 2 sense key=3 asc=0x80 ascq=0x01");
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  std::vector<std::string> blocks = SimCommandBlocks(device);
  EXPECT_EQ(blocks.back(), "17 00 00 00 00 00 00 00 00 00");
  EXPECT_TRUE(blBackgroundHaveError);
  EXPECT_EQ(Front(), std::vector<uint8_t>(200, 0));
  usbsim_log_clear(device);
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  EXPECT_FALSE(blBackgroundHaveError);
  EXPECT_EQ(Front(), Ramp(200, 0));
}

// ---- Padding values ----

class PaddingTest : public BackgroundTest {
 protected:
  // Three channel values of the front, then three of the rear.
  std::vector<uint8_t> Padding() { return std::vector<uint8_t>(bPaddingValues, bPaddingValues + 6); }
  // A raster of `pixels` per channel: value (channel * 40 + pixel) % 256, rear side + 1.
  void Raster(uint32_t pixels, int channels, bool duplex) {
    // Expects a cleared state, since it overwrites the pointers. The raster is one line, its
    // channels stored one after another. Both sides share one malloc block and the rear pointer
    // lies inside it, so only the front pointer may be freed, which Reset does.
    dwBackgroundPixels = pixels;
    dwBackgroundSizeOneSide = pixels * channels;
    pBackgroundFront = static_cast<uint8_t*>(malloc(dwBackgroundSizeOneSide * (duplex ? 2 : 1)));
    for (uint32_t side = 0; side < (duplex ? 2u : 1u); ++side)
      for (int e = 0; e < channels; ++e)
        for (uint32_t x = 0; x < pixels; ++x)
          pBackgroundFront[side * dwBackgroundSizeOneSide + e * pixels + x] =
              static_cast<uint8_t>((e * 40 + x + side) % 256);
    pBackgroundRear = duplex ? pBackgroundFront + dwBackgroundSizeOneSide : nullptr;
  }
  // The same values as Raster, averaged over [from, to) with the fraction dropped; `to` must be
  // above `from`. For channel 0 of the front from 100 to 300 the sum is 28636, divided by 200
  // gives 143.
  static uint8_t Mean(uint32_t from, uint32_t to, int e, int side) {
    uint32_t sum = 0;
    for (uint32_t x = from; x < to; ++x) sum += (e * 40 + x + side) % 256;
    return static_cast<uint8_t>(sum / (to - from));
  }
};

TEST_F(PaddingTest, IdentityTablesGiveTheLevelOfEachMode) {
  // 220 and 0xDC are the same number. The decimal form marks a value that is computed, the
  // hexadecimal one a byte left at its initial value, as in gray, where only indexes 0 and 3 are
  // set.
  struct Case {
    uint8_t mode;
    std::vector<Device_Features> features;
    std::vector<uint8_t> padding;
  } cases[] = {
      {2, {}, {220, 0xDC, 0xDC, 220, 0xDC, 0xDC}},
      {4, {}, {220, 220, 220, 220, 220, 220}},
      {3, {}, {220, 220, 220, 220, 220, 220}},
      {0, {}, {0, 0xDC, 0xDC, 0, 0xDC, 0xDC}},
      {1, {61}, {255, 0xDC, 0xDC, 255, 0xDC, 0xDC}},
      {6, {}, {220, 128, 128, 220, 128, 128}},
      {7, {}, {0, 0, 0, 0, 0, 0}},
      {11, {}, {0, 0, 0, 0, 0, 0}},
      {5, {}, {0xDC, 0xDC, 0xDC, 0xDC, 0xDC, 0xDC}},
  };
  for (const Case& c : cases) {
    // Refilled for each case, or a byte that this mode leaves alone would show the value of the
    // mode before.
    memset(bPaddingValues, kPaddingInitial, sizeof bPaddingValues);
    UseModel(c.features);
    Job(ScanParameterBuilder().mode(c.mode, 8));
    EXPECT_EQ(CountingPaddingValues(), 1);
    EXPECT_EQ(Padding(), c.padding) << int(c.mode);
  }
}

TEST_F(PaddingTest, TheFilterTakesItsTablesAndNoFilterTheMix) {
  // Tables 1 to 3 serve the front and 5 to 7 the rear, all read at entry 220. Each gets its own
  // value, so the result tells which table was used.
  bGammaTable[1][220] = 60, bGammaTable[2][220] = 120, bGammaTable[3][220] = 30;
  bGammaTable[5][220] = 6, bGammaTable[6][220] = 12, bGammaTable[7][220] = 3;
  Job(ScanParameterBuilder().mode(2, 8).filter(2));
  CountingPaddingValues();
  EXPECT_EQ(bPaddingValues[0], 120);
  EXPECT_EQ(bPaddingValues[3], 12);
  Job(ScanParameterBuilder().mode(2, 8).filter(0));
  CountingPaddingValues();
  // Without a filter the tables are mixed 3:2:1 in the order 2, 3, 1: 480 / 6 = 80 for the front
  // and 48 / 6 = 8 for the rear.
  EXPECT_EQ(bPaddingValues[0], (3 * 120 + 2 * 30 + 60) / 6);
  EXPECT_EQ(bPaddingValues[3], (3 * 12 + 2 * 3 + 6) / 6);
  Job(ScanParameterBuilder().mode(0, 1).filter(3));
  CountingPaddingValues();
  // Line art has only two levels: a table value above 128 gives 0, as the 220 in the test before,
  // and any other gives 255.
  EXPECT_EQ(bPaddingValues[0], 255) << "30 is not above 128";
}

TEST_F(PaddingTest, ARasterGivesTheMeanOfTheMiddleHalf) {
  // The middle half of 400 pixels runs from 100 up to, but not including, 300. The rear values are
  // one higher, so a mixed-up side would show.
  Raster(400, 3, true);
  Job(ScanParameterBuilder().mode(4, 24).method(4));
  CountingPaddingValues();
  EXPECT_EQ(Padding(),
            (std::vector<uint8_t>{Mean(100, 300, 0, 0), Mean(100, 300, 1, 0), Mean(100, 300, 2, 0),
                                  Mean(100, 300, 0, 1), Mean(100, 300, 1, 1), Mean(100, 300, 2, 1)}));
  // Derived duplex for a rear-only host: the rear values copy the front.
  Job(ScanParameterBuilder().mode(4, 24).method(5), ScanParameterBuilder().mode(4, 24).method(4));
  CountingPaddingValues();
  EXPECT_EQ(Padding(),
            (std::vector<uint8_t>{Mean(100, 300, 0, 0), Mean(100, 300, 1, 0), Mean(100, 300, 2, 0),
                                  Mean(100, 300, 0, 0), Mean(100, 300, 1, 0), Mean(100, 300, 2, 0)}));
}

// Mended: P = 1 divided by 0 and odd P wrapped above 255; the sum is divided by its count, and a
// raster shorter than the channels is never read past.
TEST_F(PaddingTest, SmallAndOddWidthsStayInRange) {
  // A quarter of the width, rounded down, is left out at each end. Width 5 uses pixels 1 to 3 with
  // the mean 2, width 7 pixels 1 to 5 with the mean 3, and width 1 its single pixel.
  struct Case {
    uint32_t pixels;
    uint8_t expected;  // gray, channel 0
  } cases[] = {{1, 0}, {2, Mean(0, 2, 0, 0)}, {5, Mean(1, 4, 0, 0)}, {7, Mean(1, 6, 0, 0)}};
  for (const Case& c : cases) {
    Reset();
    Raster(c.pixels, 1, false);
    Job(ScanParameterBuilder().mode(2, 8).method(1));
    CountingPaddingValues();
    EXPECT_EQ(bPaddingValues[0], c.expected) << c.pixels;
  }
  Reset();
  Raster(400, 1, false);  // a gray raster asked as colour: channels 1 and 2 lie outside it
  Job(ScanParameterBuilder().mode(4, 24).method(1));
  CountingPaddingValues();
  EXPECT_EQ(bPaddingValues[0], Mean(100, 300, 0, 0));
  // Channel 1 would start at byte 400, the end of the raster, so its padding byte keeps the
  // initial value.
  EXPECT_EQ(bPaddingValues[1], kPaddingInitial);
}

// ---- The host's copy ----

TEST_F(BackgroundTest, GetBackgroundRasterCopiesTheSmallerOfLengthAndSize) {
  Job(Gray(4));
  Background(1);
  GetBackgroundToBuffer();
  // Marks a job as running, so that the call copies the raster at hand instead of starting a job.
  // Reset does not touch this flag, hence the explicit 0 at the end.
  blAPJobWorking = 1;
  std::vector<uint8_t> buffer(500, 0xEE);
  EXPECT_EQ(GetBackgroundRaster(buffer.data(), 500), 1);
  std::vector<uint8_t> both = Ramp(200, 0);
  std::vector<uint8_t> rear = Ramp(200, 100);
  // The host receives the front followed by the rear, 400 bytes in all. A longer buffer keeps its
  // own bytes from there on.
  both.insert(both.end(), rear.begin(), rear.end());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 400), both);
  EXPECT_EQ(buffer[400], 0xEE);

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(GetBackgroundRaster(buffer.data(), 10), 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), Ramp(10, 0));
  EXPECT_EQ(buffer[10], 0xEE);

  // For a scan from memory the copy holds the rear side alone, 200 bytes, although the length
  // given would take both sides.
  blScanFromMemory = 1;
  EXPECT_EQ(GetBackgroundRaster(buffer.data(), 500), 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 200), rear);
  EXPECT_EQ(buffer[200], 0xEE) << "one side from the rear";
  blScanFromMemory = 0;

  EXPECT_EQ(GetBackgroundRaster(nullptr, 500), 1) << "a null buffer receives nothing";
  blAPJobWorking = 0;
}

TEST_F(BackgroundTest, GetBackgroundRasterWithoutAJobStartsOne) {
  // The job start refuses this fixture's job (its parameter is not one the model takes); the
  // call reports the refusal without waiting for a raster.
  blAPJobWorking = 0;
  uint8_t buffer[4];
  EXPECT_EQ(GetBackgroundRaster(buffer, sizeof buffer), 0);
  // The refused start leaves its code for the host to ask, and the working flag stays 0.
  EXPECT_NE(dwStatusLong, 0);
  EXPECT_EQ(blAPJobWorking, 0);
}

TEST_F(BackgroundTest, DoClearBackgroundForgetsTheRaster) {
  Job(Gray(1));
  Background(0);
  GetBackgroundToBuffer();
  ASSERT_NE(pBackgroundFront, nullptr);
  // Set to 0 first, so that the 1 checked at the end must come from DoClearBackground.
  blGammaTableChanged = 0;
  DoClearBackground();
  EXPECT_EQ(pBackgroundFront, nullptr);
  EXPECT_EQ(pBackgroundRear, nullptr);
  EXPECT_EQ(dwBackgroundSizeOneSide, 0u);
  // No part of the old key may survive, or a job with the same values would count the freed raster
  // as its own.
  for (uint32_t key : {dwBackgroundResolution, dwBackgroundMode, dwBackgroundMethod, dwBackgroundLines})
    EXPECT_EQ(key, kBackgroundKeyUnknown);
  EXPECT_EQ(blGammaTableChanged, 1);
}

// ---- Debug files ----

TEST_F(BackgroundScanTest, DebugLevelThreeWritesTheDumpsPrivately) {
  ScopedDriverLog log(3);
  UseModel({14, 11});
  std::vector<uint8_t> format(32, 0);
  format[1] = 2, format[2] = 1, format[3] = 3, format[5] = 1, format[10] = 0x10, format[12] = 0x10,
  format[14] = 0x10;
  SetBytes("calibration.format", format);
  SetBytes("calibration.columns", LE16s(std::vector<uint16_t>(6, 0x1000)));
  model->duplexMode = 2;
  Job(ScanParameterBuilder().mode(4, 24).pixels(kFullWidth).method(4).backgroundLines(2));
  Background(2, 600);
  EXPECT_EQ(ScanBackgroundToBuffer(), 1);
  // The second run drops feature 14 and takes the collected raster. Both paths write to the same
  // folder, so the expected names are the union of the two runs.
  UseModel({});
  model->duplexMode = 0;
  // Three lines instead of two change the key, so the raster of the first run is not reused and
  // the read takes place.
  Job(ScanParameterBuilder().mode(4, 24).pixels(kFullWidth).method(4).backgroundLines(3));
  Background(1);
  EXPECT_EQ(GetBackgroundToBuffer(), 1);
  const std::set<std::string> expected = {"ZELKDrv.txt",
                                          "CaliRaw.txt",
                                          "Cali.Raw",
                                          "CaliH.Raw",
                                          "CaliR.Raw",
                                          "CaliG.Raw",
                                          "CaliB.Raw",
                                          "CaliF.Raw",
                                          "ScanBackgroundDebug.txt",
                                          "ScanBackgroundFront.raw",
                                          "ReadBackgroundDe_Front.raw",
                                          "ReadBackgroundDe_Rear.raw",
                                          "ReadBackgroundOut_Front.raw",
                                          "ReadBackgroundOut_Rear.raw",
                                          "ReadBackgroundOut.txt",
                                          "ReadBackground_Front.raw",
                                          "ReadBackground_Rear.raw",
                                          "ReadBackground.txt"};
  std::set<std::string> found = FileNamesIn(log.Folder().path());
  found.erase("Debug.conf");  // the log fixture's configuration
  // Comparing whole sets catches an unexpected file as well as a missing one.
  EXPECT_EQ(found, expected);
  for (const std::string& name : expected) {
    if (name == "ZELKDrv.txt") continue;
    struct stat st;
    // lstat looks at the entry itself; stat would follow a symbolic link and report the mode of
    // its target.
    ASSERT_EQ(0, lstat(log.Folder().file(name).c_str(), &st)) << name;
    // The permission bits must be exactly 0600: the owner may read and write, group and others may
    // do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(ReadFileText(log.Folder().file("ReadBackgroundOut.txt")), "100 x 2100 x 3");
  EXPECT_EQ(ReadFileText(log.Folder().file("CaliRaw.txt")),
            "CaliRaw\nbyte per pixel = 1\nWidth = 2\nLength = 3\n");
}

}  // namespace
