// The crop-and-deskew entry points with a fake engine behind them: the order of the first and
// second call's checks, the packing of the page's switches and lengths, every module code's
// result, status, reset and outputs, and the edge clean's channel moves and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CdcTestUtil.h"
#include "NumberedImages.h"

namespace {

using cdc_test::CallLog;
using cdc_test::EngineTest;
using cdc_test::Fake;
using cdc_test::FirstCallArgs;
using cdc_test::LogOf;
using cdc_test::MarkState;
using cdc_test::ReadCallArgs;
using cdc_test::WasReset;

// ---- First call: checks ----

struct Refusal {
  // SCOPED_TRACE prints this label, so a failing row of the table names itself.
  const char* what;
  // Spoils one argument, or two where the row settles which of two checks comes first. It runs on
  // fresh arguments that would otherwise be accepted.
  std::function<void(FirstCallArgs&)> change;
  int32_t result, status;
  bool line;  // "Wrong parameters" is logged
};

class FirstCallTest : public EngineTest {};

// The rows follow the order null pointers, switches, depth, sizes and stride, channel code. Rows
// with two faults pin that order: a null page with rear side 2 must give status -1013 and not
// -1007, and a bad switch with depth 16 must give -1007 and not -1006. A check moved to another
// place changes the status a caller sees.
TEST_F(FirstCallTest, RefusesInTheOrderOfItsChecksWithoutAReset) {
  // The short stride is one byte under the need: 300 pixels of 3 bytes take 900, so 899 is
  // refused. Channel code 6 is the one row without the log line, because that refusal comes from a
  // later step than the parameter checks.
  const Refusal cases[] = {
      {"no request-lines output", [](FirstCallArgs& a) { a.pRequestLines = nullptr; }, -4003, -1013, true},
      {"no page", [](FirstCallArgs& a) { a.src = nullptr; }, -4003, -1013, true},
      {"no height output", [](FirstCallArgs& a) { a.pDstHeight = nullptr; }, -4003, -1013, true},
      {"no width output", [](FirstCallArgs& a) { a.pDstWidth = nullptr; }, -4003, -1013, true},
      {"null before a bad flag", [](FirstCallArgs& a) { a.src = nullptr, a.rear = 2; }, -4003, -1013, true},
      {"rear side 2", [](FirstCallArgs& a) { a.rear = 2; }, -4003, -1007, true},
      {"cropping -1", [](FirstCallArgs& a) { a.crop = -1; }, -4003, -1007, true},
      {"deskewing 2", [](FirstCallArgs& a) { a.deskew = 2; }, -4003, -1007, true},
      {"keep shadow 2", [](FirstCallArgs& a) { a.keepShadow = 2; }, -4003, -1007, true},
      {"switch background 2", [](FirstCallArgs& a) { a.switchBg = 2; }, -4003, -1007, true},
      {"padded colour 3", [](FirstCallArgs& a) { a.padded = 3; }, -4003, -1007, true},
      {"padded colour -1", [](FirstCallArgs& a) { a.padded = -1; }, -4003, -1007, true},
      {"fill bad pixels 2", [](FirstCallArgs& a) { a.fillBad = 2; }, -4003, -1007, true},
      {"first doc 2", [](FirstCallArgs& a) { a.firstDoc = 2; }, -4003, -1007, true},
      {"bad flag before a bad depth", [](FirstCallArgs& a) { a.firstDoc = 2, a.bits = 16; }, -4003, -1007,
       true},
      {"depth 16", [](FirstCallArgs& a) { a.bits = 16; }, -4002, -1006, true},
      {"depth before a size", [](FirstCallArgs& a) { a.bits = 1, a.width = 0; }, -4002, -1006, true},
      {"height 0", [](FirstCallArgs& a) { a.height = 0; }, -4003, -1007, true},
      {"width 0", [](FirstCallArgs& a) { a.width = 0; }, -4003, -1007, true},
      {"x resolution 0", [](FirstCallArgs& a) { a.xRes = 0; }, -4003, -1007, true},
      {"y resolution -300", [](FirstCallArgs& a) { a.yRes = -300; }, -4003, -1007, true},
      {"short stride", [](FirstCallArgs& a) { a.bytesPerLine = 899; }, -4003, -1007, true},
      {"size before the code", [](FirstCallArgs& a) { a.height = 0, a.seq = 6; }, -4003, -1007, true},
      {"channel code 6", [](FirstCallArgs& a) { a.seq = 6; }, -4002, -1006, false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Marks the engine state anew for each row, so that WasReset tells about this row's call
    // alone.
    MarkState();
    Fake().firstCalls = 0;
    // A left-over size other than 0, so the zeros expected below prove that a refused call clears
    // it. A second call after this refusal then finds no size to work with.
    gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 55;
    FirstCallArgs a;
    c.change(a);
    // Starts at 0, which is the success value, so a result that was never assigned fails the
    // comparison.
    int32_t result = 0;
    const CallLog log = LogOf([&] { result = a.Call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.line ? 1 : 0, log.Count("Error!! Wrong parameters."));
    // A refusal must come before the engine is entered.
    EXPECT_EQ(0, Fake().firstCalls);
    EXPECT_FALSE(WasReset());
    EXPECT_EQ(0, log.Count("Reset CDC function."));
    EXPECT_EQ(0, gCDCEngine.lDstWidth);
    EXPECT_EQ(0, gCDCEngine.lDstHeight);
    // A row may have nulled one of these pointers. The outputs that can still be reached must be
    // 0, not the -99 they start from.
    if (a.pDstWidth) {
      EXPECT_EQ(0, a.dstWidth);
    }
    if (a.pDstHeight) {
      EXPECT_EQ(0, a.dstHeight);
    }
    if (a.pRequestLines) {
      EXPECT_EQ(0, a.requestLines);
    }
  }
}

// The status word is checked ahead of everything else that writes through the arguments: the
// caller's outputs keep their -99. The library's own state is still cleaned, so the stored size
// and both mode flags are 0 afterwards and cannot leak into the next page.
TEST_F(FirstCallTest, WithoutAStatusWordReturnsAtOnceAndWritesNothing) {
  FirstCallArgs a;
  a.pStatus = nullptr;
  // Any value but 0 serves here; it shows that the early return still clears the stored size.
  gCDCEngine.lDstWidth = 9;
  cdcSetPageMode(1);
  cdcSetSwitchBgMode(1);
  EXPECT_EQ(-4003, a.Call());
  EXPECT_EQ(0, Fake().firstCalls);
  EXPECT_EQ(-99, a.requestLines);
  EXPECT_EQ(-99, a.dstWidth);
  EXPECT_EQ(-99, a.dstHeight);
  EXPECT_EQ(-99.0f, a.angle);
  EXPECT_EQ(0, gCDCEngine.lDstWidth);
  EXPECT_EQ(0, cdcGetPageMode());
  EXPECT_EQ(0, cdcGetSwitchBgMode());
}

// ---- First call: the page's records ----

uint32_t FlagsOf(const std::function<void(FirstCallArgs&)>& change) {
  FirstCallArgs a;
  // Switches off the arguments that would set bits 0, 1, 5 and 6 by themselves, so that a row sees
  // only the bits its own change causes.
  a.crop = a.deskew = a.useLum = a.useChr = 0;
  // Runs right before the call because some rows set a global mode flag instead of an argument,
  // and a call clears those flags.
  change(a);
  Fake().firstCalls = 0;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns the flags.
  EXPECT_EQ(0, a.Call());
  EXPECT_EQ(1, Fake().firstCalls);
  return Fake().settings.nCDCFlags;
}

// Each row compares the whole flag word, so a stray bit fails as well as a missing one. Bit 23
// needs cropping without deskewing: crop plus within gives 0x800001, while adding deskew gives
// just 3. Erosion sets bit 12 and, for 3 or 4, one more bit: 3 gives 0x1000 + 0x8000 = 0x9000.
TEST_F(FirstCallTest, PacksTheSwitchesIntoTheFlagBits) {
  const struct {
    const char* what;
    std::function<void(FirstCallArgs&)> change;
    uint32_t flags;
  } cases[] = {
      {"nothing", [](FirstCallArgs&) {}, 0},
      {"crop", [](FirstCallArgs& a) { a.crop = 1; }, 1u},
      {"crop within the image", [](FirstCallArgs& a) { a.crop = 1, a.cropWithin = 1; }, 1u | 1u << 23},
      {"within without crop", [](FirstCallArgs& a) { a.cropWithin = 1; }, 0},
      {"within with deskew", [](FirstCallArgs& a) { a.crop = a.deskew = a.cropWithin = 1; }, 3u},
      {"deskew", [](FirstCallArgs& a) { a.deskew = 1; }, 1u << 1},
      {"keep shadow", [](FirstCallArgs& a) { a.keepShadow = 1; }, 1u << 2},
      {"switch background", [](FirstCallArgs& a) { a.switchBg = 1; }, 1u << 3},
      {"page mode", [](FirstCallArgs& a) { a.pageMode = 1; }, 1u << 4},
      {"background luminance", [](FirstCallArgs& a) { a.useLum = 1; }, 1u << 5},
      {"background chrominance", [](FirstCallArgs& a) { a.useChr = 1; }, 1u << 6},
      {"deskew refers to the front", [](FirstCallArgs& a) { a.deskewReferFront = 1; }, 1u << 8},
      {"erosion 1", [](FirstCallArgs& a) { a.erode = 1; }, 1u << 12},
      {"erosion 2 means none", [](FirstCallArgs& a) { a.erode = 2; }, 0},
      {"erosion 3", [](FirstCallArgs& a) { a.erode = 3; }, 1u << 12 | 1u << 15},
      {"erosion 4", [](FirstCallArgs& a) { a.erode = 4; }, 1u << 12 | 1u << 22},
      {"erosion 7 means none", [](FirstCallArgs& a) { a.erode = 7; }, 0},
      {"fill bad pixels", [](FirstCallArgs& a) { a.fillBad = 1; }, 1u << 14},
      {"crop refers to the front", [](FirstCallArgs& a) { a.cropReferFront = 1; }, 1u << 16},
      {"switch-background mode", [](FirstCallArgs&) { cdcSetSwitchBgMode(1); }, 1u << 3},
      {"page-mode flag", [](FirstCallArgs&) { cdcSetPageMode(5); }, 1u << 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.flags, FlagsOf(c.change));
    // The two mode flags last for one call. The row with the switch-background mode stands before
    // the row with the page-mode flag, so a flag left set would turn the expected 0x10 into 0x18.
    EXPECT_EQ(0, cdcGetPageMode()) << "cleared by the call";
    EXPECT_EQ(0, cdcGetSwitchBgMode()) << "cleared by the call";
  }
}

// Nearly every argument gets a value of its own, so two fields that were swapped on the way into
// the settings or the side show up as a wrong number.
TEST_F(FirstCallTest, BuildsThePageSettingsAndSide) {
  FirstCallArgs a;
  // 5 and 99 are picked to differ from what is stored: the internal switch is reduced to 1, and
  // the gap argument does not reach the settings.
  a.internal = 5, a.rear = 1, a.eopGap = 99, a.orientation = -90, a.padded = 2;
  a.extraT = 1, a.extraB = 2, a.extraL = 3, a.extraR = 4;
  a.shadowT = 5, a.shadowB = 6, a.shadowL = 7, a.shadowR = 8;
  // A row of 300 pixels at 4 bytes takes 1200 bytes, so the stride has to grow together with the
  // depth or the call is refused.
  a.bits = 32, a.seq = 5, a.bytesPerLine = 1200;
  a.page.resize(1200 * 400);
  // Resizing the vector may move its storage, so the page pointer has to be taken again
  // afterwards.
  a.src = a.page.data();
  ASSERT_EQ(0, a.Call());
  const CDC_SETTINGS& s = Fake().settings;
  EXPECT_EQ(0x1111, s.wVID);
  EXPECT_EQ(0x2222, s.wPID);
  EXPECT_EQ(1, s.nDoInternalSettings);
  EXPECT_EQ(1, s.nIsFirstDoc);
  EXPECT_EQ(0, s.nSpare);
  EXPECT_EQ(300, s.lResolutionUnit);
  // 300 x 0.0333 is 9.99, and 10 is stored.
  EXPECT_EQ(10, s.lEOPGap) << "the unit's 0.0333 inch, not the argument";
  EXPECT_EQ(2, s.nDoSetPaddedColor);
  EXPECT_EQ(1, s.byFillR);
  EXPECT_EQ(2, s.byFillG);
  EXPECT_EQ(3, s.byFillB);
  EXPECT_EQ(-90, s.lOrientationAngle);
  EXPECT_EQ(0, s.nGetRotateAngle);
  EXPECT_EQ(1, s.lExtraCrop_Top);
  EXPECT_EQ(3, s.lExtraCrop_Left);
  EXPECT_EQ(4, s.lExtraCrop_Right);
  EXPECT_EQ(2, s.lExtraCrop_Bottom);
  EXPECT_EQ(0, s.DoRoughCrop);
  EXPECT_EQ(0, s.DoRoughCropForCS);
  const CDC_SIDE& side = Fake().side;
  EXPECT_EQ(1, side.nIsRearSide);
  EXPECT_EQ(5, side.lShadow_Top);
  EXPECT_EQ(7, side.lShadow_Left);
  EXPECT_EQ(8, side.lShadow_Right);
  EXPECT_EQ(6, side.lShadow_Bottom);
  EXPECT_EQ(4, Fake().channels);
  EXPECT_EQ(5, Fake().channelSeq);
}

// In these rows a fill is narrowed when the shadow and extra margins together reach the limit
// inwards, that is when -(shadow + extra) is at least 17 or 12. The narrowed fill is fill - 6, but
// not less than 6. With -10 and -6 the depth is 16: below 17, so the top keeps 20, and above 12,
// so the left becomes 14. A fill of 8 would drop to 2 and is held at 6.
TEST_F(FirstCallTest, EdgeFillsBesideDeepMarginsNarrowAtUnit300) {
  // K = 6; the limits are 17 (top, bottom: 300 x 0.06 lies just below 18) and 12 (left, right).
  const struct {
    // Shadow and extra are added with their signs, so a positive one works against the other: 30
    // and -40 leave a depth of 10 and no change, while -20 and 3 leave 17, which just reaches the
    // upper limit.
    int fill, shadow, extra, top, left;  // fill after the adjustment on the top and on the left
  } cases[] = {
      {20, -12, -10, 14, 14}, {20, -10, -7, 14, 14}, {20, -10, -6, 20, 14}, {20, -6, -6, 20, 14},
      {20, -6, -5, 20, 20},   {20, 0, -30, 14, 14},  {20, 5, -30, 14, 14},  {8, -30, 0, 6, 6},
      {6, -30, 0, 6, 6},      {7, -30, 0, 6, 6},     {20, 30, -40, 20, 20}, {20, -20, 3, 14, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fill << " " << c.shadow << " " << c.extra);
    FirstCallArgs a;
    // All four sides get the same numbers, so any difference between top and left comes from the
    // two limits alone.
    a.fillT = a.fillB = a.fillL = a.fillR = c.fill;
    a.shadowT = a.shadowB = a.shadowL = a.shadowR = c.shadow;
    a.extraT = a.extraB = a.extraL = a.extraR = c.extra;
    ASSERT_EQ(0, a.Call());
    EXPECT_EQ(c.top, Fake().settings.lEdgeFill_Top);
    EXPECT_EQ(c.top, Fake().settings.lEdgeFill_Bottom);
    EXPECT_EQ(c.left, Fake().settings.lEdgeFill_Left);
    EXPECT_EQ(c.left, Fake().settings.lEdgeFill_Right);
  }
  // Only the top is deep here (12 + 10 = 22), so exactly one line may be logged. The second count
  // searches for the part of the text that all sides would share.
  FirstCallArgs a;
  a.fillT = 20, a.shadowT = -12, a.extraT = -10;
  const CallLog log = LogOf([&] { a.Call(); });
  EXPECT_EQ(1, log.Count("In: Adjust EdgeFill range: lEdgeFill_Top=14\n"));
  EXPECT_EQ(1, log.Count("Adjust EdgeFill range"));
}

TEST_F(FirstCallTest, StoresTheCallersDefaultBackground) {
  FirstCallArgs a;
  // 3 and 300 are both outside the stored form: the switch becomes 1 and the colour is cut to 255.
  a.enableBg = 3, a.bgColor = 300;
  ASSERT_EQ(0, a.Call());
  int32_t enabled = -1;
  EXPECT_EQ(255, cdcDefaultBackgroundColor(0, 0, 0, 0, &enabled)) << "limited to 8 bits";
  EXPECT_EQ(1, enabled);
  // The second call reuses the arguments and has to replace both values. The colour is stored even
  // though the switch is off, so a reader must look at the switch and not only at the colour.
  a.enableBg = 0, a.bgColor = 40;
  ASSERT_EQ(0, a.Call());
  EXPECT_EQ(40, cdcDefaultBackgroundColor(0, 0, 0, 0, &enabled));
  EXPECT_EQ(0, enabled);
}

// ---- First call: the engine's codes ----

TEST_F(FirstCallTest, TurnsEachModuleCodeIntoResultStatusAndReset) {
  // Only the negative codes reset the engine. Code 2 is a success with a warning: result 0, status
  // -1024. Codes without a meaning of their own, such as -55 and -101, end in -4000 with status
  // -1007. Code 0 passes here without a reset, whereas the second call resets on it.
  const struct {
    int32_t code, result, status;
    bool reset;
  } cases[] = {
      {1, 0, 0, false},           {102, 0, 0, false},        {103, 0, 0, false},
      {0, 0, 0, false},           {2, 0, -1024, false},      {-2, -4003, -1007, true},
      {-3, -4001, -1012, true},   {-4, -4002, -1014, true},  {-8, -4000, -1007, true},
      {-101, -4000, -1007, true}, {-55, -4000, -1007, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    MarkState();
    Fake().firstCode = c.code;
    FirstCallArgs a;
    // Starts at 1, a value no row expects, so a 0 must really have come from the call.
    int32_t result = 1;
    const CallLog log = LogOf([&] { result = a.Call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.reset, WasReset());
    EXPECT_EQ(c.reset ? 1 : 0, log.Count("Reset CDC function."));
    // The engine's answer is reported whatever its code.
    EXPECT_EQ(1.5f, a.angle);
    // 7 lines, 120 x 80 pixels and the angle 1.5 are the fake's fixed answer; the second-call
    // tests count on the same size.
    EXPECT_EQ(7, a.requestLines);
    EXPECT_EQ(120, a.dstWidth);
    EXPECT_EQ(80, a.dstHeight);
    // The size is also kept inside the library even after an error code, because the second call
    // takes its output size from there.
    EXPECT_EQ(120, gCDCEngine.lDstWidth);
    EXPECT_EQ(80, gCDCEngine.lDstHeight);
    EXPECT_EQ(1, log.Count("Out: *lSrcRequestLines=7\n"));
    // The logged number is the translated result and not the engine's code: for code 2 the line
    // says 0.
    EXPECT_EQ(1, log.Count("MSGOut: " + std::to_string(c.result) + "\n"));
  }
}

// The angle is the one output a caller may leave out. An engine whose entry point is absent gives
// the same answer as engine code -4: result -4002, status -1014 and a reset.
TEST_F(FirstCallTest, AnswersWithoutAnAnglePointerAndWithoutAnEngine) {
  FirstCallArgs a;
  a.pAngle = nullptr;
  EXPECT_EQ(0, a.Call());
  EXPECT_EQ(0, a.status);
  EXPECT_EQ(7, a.requestLines);
  gCDCEngineEntries.PXCropDeskewCont = nullptr;
  MarkState();
  FirstCallArgs b;
  EXPECT_EQ(-4002, b.Call());
  EXPECT_EQ(-1014, b.status);
  EXPECT_TRUE(WasReset());
}

// ---- Second call ----

class ReadCallTest : public EngineTest {
 protected:
  // A first call that leaves an output of 120 x 80.
  void FirstCall() {
    FirstCallArgs a;
    // A failed ASSERT leaves only this helper and not the test that called it; such a test goes on
    // and then fails at its own checks.
    ASSERT_EQ(0, a.Call());
  }
};

// Unlike the first call, a refused second call resets the engine, since a page is already under
// way. The two channel-code rows are the exception and leave it alone. The missing first call is
// found before a null page, so it answers -1007 and not -1013.
TEST_F(ReadCallTest, RefusalsResetTheEngineAndLeaveNoOutput) {
  const struct {
    const char* what;
    // The rows with false stand at the head of the table: the loop does not clear the stored size
    // itself, so a row after a successful first call might still find one.
    bool firstCall;
    std::function<void(ReadCallArgs&)> change;
    int32_t result, status;
    bool reset;
  } cases[] = {
      {"no first call", false, [](ReadCallArgs&) {}, -4003, -1007, true},
      {"no first call before a null page", false, [](ReadCallArgs& a) { a.src = nullptr; }, -4003, -1007,
       true},
      {"no output pointer", true, [](ReadCallArgs& a) { a.pDst = nullptr; }, -4003, -1013, true},
      {"no page", true, [](ReadCallArgs& a) { a.src = nullptr; }, -4003, -1013, true},
      {"depth 16", true, [](ReadCallArgs& a) { a.bits = 16; }, -4002, -1006, true},
      {"width 0", true, [](ReadCallArgs& a) { a.width = 0; }, -4003, -1007, true},
      {"height 0", true, [](ReadCallArgs& a) { a.height = 0; }, -4003, -1007, true},
      {"y resolution 0", true, [](ReadCallArgs& a) { a.yRes = 0; }, -4003, -1007, true},
      {"short stride", true, [](ReadCallArgs& a) { a.bytesPerLine = 899; }, -4003, -1007, true},
      {"gray page, colour output", true, [](ReadCallArgs& a) { a.bits = 8, a.srcSeq = 0; }, -4002, -1006,
       false},
      {"output code 6", true, [](ReadCallArgs& a) { a.dstSeq = 6; }, -4002, -1006, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.firstCall) FirstCall();
    MarkState();
    Fake().readCalls = 0;
    ReadCallArgs a;
    // Gives the output pointer a value before the call, so that null afterwards proves the call
    // wrote it. 16 bytes are enough because no refused call reaches the engine.
    a.UseCallerBuffer(16);
    c.change(a);
    int32_t result = 0;
    const CallLog log = LogOf([&] { result = a.Call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(c.reset, WasReset());
    EXPECT_EQ(c.reset ? 1 : 0, log.Count("Reset CDC function."));
    // Every refusal is logged here, also the two for channel codes, where the first call stays
    // silent.
    EXPECT_EQ(1, log.Count("Error!! Wrong parameters."));
    EXPECT_EQ(0, Fake().readCalls);
    if (a.pDst) {
      EXPECT_EQ(nullptr, a.out) << "the caller's pointer is null, its buffer stays the caller's";
    }
    EXPECT_EQ(0, cdcGetPageMode());
  }
}

// The stored output size is what tells the second call that a first one took place. A completed
// second call sets it to 0 and a refused first call does too, so both are followed by -4003 with
// status -1007.
TEST_F(ReadCallTest, ARepeatedSecondCallIsRefusedAndResets) {
  FirstCall();
  {
    ReadCallArgs a;
    EXPECT_EQ(0, a.Call());
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(0, gCDCEngine.lDstWidth) << "a completed second call clears the size";
  }
  // Marked again after the good call, so that the reset seen below belongs to the repeated one.
  MarkState();
  ReadCallArgs again;
  EXPECT_EQ(-4003, again.Call());
  EXPECT_EQ(-1007, again.status);
  EXPECT_TRUE(WasReset());
  // After a first call that failed its checks.
  FirstCallArgs bad;
  bad.rear = 3;
  EXPECT_EQ(-4003, bad.Call());
  MarkState();
  ReadCallArgs after;
  EXPECT_EQ(-4003, after.Call());
  EXPECT_EQ(-1007, after.status);
  EXPECT_TRUE(WasReset());
}

// Codes 1 and 103 finish the page: the output is kept and the size cleared. Codes 2 and 102 keep
// the size as well, so a further second call is not turned away for want of one. Code 0 reports
// success but still resets. Code -8 clears the size, while the other errors leave it standing.
TEST_F(ReadCallTest, TurnsEachModuleCodeIntoResultStatusResetAndOutput) {
  const struct {
    int32_t code, result, status;
    // keepsOutput says whether the caller gets the buffer; clearsSize says whether the stored 120
    // x 80 becomes 0.
    bool reset, keepsOutput, clearsSize;
  } cases[] = {
      {1, 0, 0, false, true, true},
      {103, 0, 0, false, true, true},
      {2, 0, -1024, false, true, false},
      {102, 0, 0, false, true, false},
      {0, 0, 0, true, true, true},
      {-8, -4005, -1015, true, false, true},
      {-4, -4002, -1014, true, false, false},
      {-3, -4001, -1012, true, false, false},
      {-2, -4003, -1007, true, false, false},
      {-9, -4000, -1007, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FirstCall();
    MarkState();
    Fake().readCode = c.code;
    // Set up after the first call, so the counts cover only the second call and the release of its
    // output.
    ScopedAllocHooks hooks;
    int32_t result = 1;
    CallLog log;
    {
      // The inner scope ends the arguments' life before the totals are compared: an output that
      // was kept is freed there, and one that was dropped must already have been freed by the
      // call.
      ReadCallArgs a;
      log = LogOf([&] { result = a.Call(); });
      EXPECT_EQ(c.result, result);
      EXPECT_EQ(c.status, a.status);
      EXPECT_EQ(c.keepsOutput, a.out != nullptr);
      // The engine must have written into the very buffer the caller receives. A dropped output
      // leaves no pointer to compare.
      EXPECT_EQ(Fake().readDst, c.keepsOutput ? a.out : Fake().readDst);
      EXPECT_EQ(c.keepsOutput ? 0 : 1, hooks.counts().frees) << "an output the call allocated goes back";
    }
    EXPECT_EQ(1, hooks.counts().allocs);
    // One allocation and one release in every row: a lost buffer or a double release breaks the
    // balance.
    EXPECT_EQ(hooks.counts().allocs, hooks.counts().frees);
    EXPECT_EQ(c.reset, WasReset());
    EXPECT_EQ(c.reset ? 1 : 0, log.Count("Reset CDC function."));
    EXPECT_EQ(c.clearsSize ? 0 : 120, gCDCEngine.lDstWidth);
    EXPECT_EQ(c.clearsSize ? 0 : 80, gCDCEngine.lDstHeight);
    // Some codes leave the size or the engine's state behind, so both are put back before the next
    // row.
    gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 0;
    cdcResetCDC();
  }
}

// The output's row is 120 pixels times the bytes of the output code: codes 1 and 3 take 3 bytes
// (360), 2 and 5 take 4 (480) and 0 takes 1 (120). The channel count handed on is the source's, so
// 32 bits to gray gives a row of 120 with 4 channels.
TEST_F(ReadCallTest, AllocatesTheOutputOfTheReportedSizeAndDepth) {
  const struct {
    int32_t bits, srcSeq, dstSeq, rowBytes, channels;
  } cases[] = {{24, 1, 1, 360, 3}, {24, 1, 3, 360, 3}, {24, 1, 2, 480, 3}, {32, 2, 5, 480, 4},
               {32, 4, 0, 120, 4}, {24, 1, 0, 120, 3}, {8, 0, 0, 120, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " " << c.dstSeq);
    FirstCall();
    ScopedAllocHooks hooks;
    ReadCallArgs a;
    a.bits = c.bits, a.srcSeq = c.srcSeq, a.dstSeq = c.dstSeq;
    // The stride follows the depth of the row, for example 300 x 32 / 8 = 1200, so no row fails
    // the stride check.
    a.bytesPerLine = 300 * c.bits / 8;
    a.page.resize(static_cast<size_t>(a.bytesPerLine) * 400);
    a.src = a.page.data();
    EXPECT_EQ(0, a.Call());
    // Fatal, because the next line reads the first element of the list.
    ASSERT_EQ(1u, hooks.counts().allocSizes.size());
    EXPECT_EQ(80u * c.rowBytes, hooks.counts().allocSizes[0]);
    EXPECT_EQ(c.rowBytes, Fake().readDstBytesPerLine);
    EXPECT_EQ(c.channels, Fake().readChannels);
  }
}

// The requested lines reach the engine as a pair. If the buffer is null or the count is not above
// 0, both are dropped, and the engine sees null and 0 rather than half a request.
TEST_F(ReadCallTest, RequestedLinesCountOnlyWithLinesAndABuffer) {
  const struct {
    bool buffer;
    int32_t lines;
    bool passed;
  } cases[] = {{true, 7, true}, {false, 7, false}, {true, 0, false}, {true, -3, false}};
  for (const auto& c : cases) {
    // Needed in each round, since a successful second call clears the size.
    FirstCall();
    ReadCallArgs a;
    if (!c.buffer) a.srcReq = nullptr;
    a.heightReq = c.lines;
    EXPECT_EQ(0, a.Call());
    EXPECT_EQ(c.passed ? a.requested.data() : nullptr, Fake().readSrcReq);
    EXPECT_EQ(c.passed ? 7 : 0, Fake().readHeightReq);
  }
}

// Ownership stays with whoever supplied the buffer. On an error the caller's pointer is set to
// null, but the memory behind it is not released, so callers need their own copy of the pointer.
TEST_F(ReadCallTest, ACallersBufferIsUsedAndNeverFreed) {
  FirstCall();
  ScopedAllocHooks hooks;
  ReadCallArgs a;
  // Exactly the output's size: 120 x 80 x 3 = 28800 bytes.
  a.UseCallerBuffer(120 * 80 * 3);
  uint8_t* mine = a.out;
  EXPECT_EQ(0, a.Call());
  EXPECT_EQ(mine, Fake().readDst);
  EXPECT_EQ(mine, a.out);
  // The hooks are already active here, so the zero counts at the end also say that this first call
  // allocates nothing through them.
  FirstCall();
  Fake().readCode = -3;
  ReadCallArgs b;
  b.UseCallerBuffer(120 * 80 * 3);
  EXPECT_EQ(-4001, b.Call());
  EXPECT_EQ(nullptr, b.out);
  EXPECT_EQ(0, hooks.counts().allocs);
  EXPECT_EQ(0, hooks.counts().frees);
}

// A lack of memory is not the engine's failure: the call ends with -4001 before the engine runs,
// and the state stays as the first call left it.
TEST_F(ReadCallTest, AnOutputThatCannotBeHadIsRefusedWithoutAReset) {
  FirstCall();
  MarkState();
  {
    ScopedAllocHooks hooks;
    // Makes the call's one allocation fail; its size in the log is 120 x 80 x 3 = 28800.
    hooks.counts().failOnly = 1;
    ReadCallArgs a;
    const CallLog log = LogOf([&] { EXPECT_EQ(-4001, a.Call()); });
    EXPECT_EQ(-1012, a.status);
    EXPECT_EQ(1, log.Count("Error!! - Memory allocated. AllocatedSize=28800\n"));
  }
  EXPECT_FALSE(WasReset());
  EXPECT_EQ(0, Fake().readCalls);
  // 65535 x 65535 pixels of 4 bytes lie beyond the allocator's 32 bits: refused before anything
  // is written, also into a buffer of the caller's.
  gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 65535;
  // 65535 x 65535 is 4294836225 and still fits into 32 bits; times 4 it is 17179344900 and does
  // not. A product taken in 32 bits would wrap to a size that looks possible.
  for (bool caller : {false, true}) {
    ScopedAllocHooks hooks;
    ReadCallArgs a;
    a.dstSeq = 2;
    // A single byte, so any write into the buffer before the refusal would run past its end.
    if (caller) a.UseCallerBuffer(1);
    EXPECT_EQ(-4001, a.Call());
    EXPECT_EQ(-1012, a.status);
    EXPECT_EQ(0, hooks.counts().allocs);
    EXPECT_EQ(nullptr, a.out);
    // Puts the size back so that the round with the caller's buffer meets the same limit, whatever
    // the first round left.
    gCDCEngine.lDstWidth = gCDCEngine.lDstHeight = 65535;
  }
  EXPECT_EQ(0, Fake().readCalls);
}

TEST_F(ReadCallTest, BothModeFlagsAreClearedByEveryCall) {
  for (int32_t code : {1, -3}) {
    // The first call clears both flags itself, so they can only be set after it.
    FirstCall();
    Fake().readCode = code;
    cdcSetPageMode(1);
    cdcSetSwitchBgMode(1);
    ReadCallArgs a;
    a.Call();
    EXPECT_EQ(0, cdcGetPageMode());
    EXPECT_EQ(0, cdcGetSwitchBgMode());
  }
  cdcSetPageMode(1);
  ReadCallArgs a;
  // Even the return for a missing status word must clear the flag, or the next page would inherit
  // the mode.
  a.pStatus = nullptr;
  EXPECT_EQ(-4003, a.Call());
  EXPECT_EQ(0, cdcGetPageMode());
}

// ---- Edge clean ----

class EdgeCleanTest : public EngineTest {};

// Arguments for one edge-clean call, by default 6 x 5 pixels of 3 bytes with a stride of 18. The
// object points into itself (src into image, pDst at out), so a copy would still refer to the
// first object.
struct EdgeArgs {
  std::vector<uint8_t> image;
  uint8_t* src = nullptr;
  uint8_t* out = nullptr;
  uint8_t** pDst = &out;
  int32_t bits = 24, srcSeq = 1, dstSeq = 1, width = 6, height = 5, bytesPerLine = 18, xRes = 300, yRes = 300;
  double top = 0.1, bottom = 0.2, left = 0.3, right = 0.4;
  int32_t status = -99;
  int32_t* pStatus = &status;
  // Set when out is the image itself, so that the destructor does not hand the vector's memory to
  // FreeMemory.
  bool inPlace = false;

  EdgeArgs() { Image(NumberedRgb(6, 5), 18); }
  void Image(std::vector<uint8_t> bytes, int32_t stride) {
    image = std::move(bytes);
    // Taken after the move, because the vector now holds other storage. For the same reason
    // InPlace has to come after Image: it copies src as it stands.
    src = image.data();
    bytesPerLine = stride;
  }
  void InPlace() {
    inPlace = true;
    out = src;
  }
  int32_t Call() {
    return cdcEdgeClean(src, pDst, bits, srcSeq, dstSeq, width, height, bytesPerLine, xRes, yRes, top, bottom,
                        left, right, pStatus);
  }
  ~EdgeArgs() {
    // Releases an output the call allocated. A refused call leaves null, and there is nothing to
    // free.
    if (out && !inPlace) FreeMemory(out);
  }
};

// Edge clean works on a finished image apart from the two page calls, so none of its refusals
// touches the engine's state. Colour to gray is refused here, although the second call accepts it.
// In place, code 5 needs 6 x 4 = 24 bytes a row while the stride offers 18.
TEST_F(EdgeCleanTest, RefusesBadImagesWithoutAReset) {
  const struct {
    const char* what;
    std::function<void(EdgeArgs&)> change;
    int32_t result, status;
  } cases[] = {
      {"no output pointer", [](EdgeArgs& a) { a.pDst = nullptr; }, -4003, -1013},
      {"no image", [](EdgeArgs& a) { a.src = nullptr; }, -4003, -1013},
      {"depth 16", [](EdgeArgs& a) { a.bits = 16; }, -4002, -1006},
      {"source code 6", [](EdgeArgs& a) { a.srcSeq = 6; }, -4002, -1006},
      {"height 0", [](EdgeArgs& a) { a.height = 0; }, -4003, -1007},
      {"x resolution 0", [](EdgeArgs& a) { a.xRes = 0; }, -4003, -1007},
      {"short stride", [](EdgeArgs& a) { a.bytesPerLine = 17; }, -4003, -1007},
      {"colour to gray", [](EdgeArgs& a) { a.dstSeq = 0; }, -4002, -1006},
      {"gray to colour", [](EdgeArgs& a) { a.bits = 8, a.srcSeq = 0; }, -4002, -1006},
      {"output code 7", [](EdgeArgs& a) { a.dstSeq = 7; }, -4002, -1006},
      {"24 bits with a four-byte code", [](EdgeArgs& a) { a.srcSeq = 2; }, -4002, -1006},
      {"32 bits with a three-byte code",
       [](EdgeArgs& a) { a.Image(NumberedRgb(6, 5, 0, 4), 24), a.bits = 32, a.srcSeq = 3; }, -4002, -1006},
      {"in place, wider pixels than the row holds", [](EdgeArgs& a) { a.dstSeq = 5, a.InPlace(); }, -4002,
       -1006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarkState();
    Fake().edgeCalls = 0;
    EdgeArgs a;
    c.change(a);
    int32_t result = 0;
    const CallLog log = LogOf([&] { result = a.Call(); });
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(1, log.Count("Error!! Wrong parameters."));
    EXPECT_EQ(0, Fake().edgeCalls);
    EXPECT_FALSE(WasReset());
    if (a.pDst) {
      // Only the in-place row starts with a pointer that is not null, so that is the row where
      // this proves the call cleared it.
      EXPECT_EQ(nullptr, a.out);
    }
  }
  EdgeArgs a;
  a.pStatus = nullptr;
  EXPECT_EQ(-4003, a.Call());
  EXPECT_EQ(0, Fake().edgeCalls);
}

// R, G, B of pixel (x, y) of a Numbered image where the engine saw it.
void ExpectNumberedPixels(int width, int height, const std::vector<uint8_t>& seen, int stride, int bytes,
                          int seq) {
  // Receives the byte positions of red, green, blue and the fourth byte within a pixel, in that
  // order, so one loop can check every channel code.
  int32_t pos[4];
  ASSERT_EQ(1, cdcGetRGBChannelSequence(bytes, seq, pos));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &seen[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes];
      ASSERT_EQ(NumberedRed(x, y), p[pos[0]]) << x << "," << y;
      ASSERT_EQ(NumberedGreen(x, y), p[pos[1]]) << x << "," << y;
      ASSERT_EQ(NumberedBlue(x, y), p[pos[2]]) << x << "," << y;
      if (bytes == 4) {
        // 0xA5 is what NumberedIn puts into a four-byte source. A three-byte source has no such
        // byte to carry over, so there 0xFF is the value that passes.
        ASSERT_TRUE(p[pos[3]] == 0xA5 || p[pos[3]] == 0xFF) << "the fourth byte";
      }
    }
}

// A Numbered RGB image in channel order seq: the bytes of NumberedRgb moved to seq's positions.
std::vector<uint8_t> NumberedIn(int seq, int bytes, int width, int height, int stride) {
  // Packed without row padding: the loop below reads it at width x bytes per row, while the result
  // uses the caller's stride.
  std::vector<uint8_t> rgb = NumberedRgb(width, height, 0, bytes);
  // The padding keeps 0xEE, so a move that takes padding for pixels gives wrong colours.
  std::vector<uint8_t> img(static_cast<size_t>(stride) * height, 0xEE);
  int32_t pos[4];
  cdcGetRGBChannelSequence(bytes, seq, pos);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* s = &rgb[(static_cast<size_t>(y) * width + x) * bytes];
      uint8_t* d = &img[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes];
      d[pos[0]] = s[0], d[pos[1]] = s[1], d[pos[2]] = s[2];
      if (bytes == 4) d[pos[3]] = 0xA5;
    }
  return img;
}

// The rows cover equal, growing and shrinking pixels, with and without padding. Growing in place
// is the delicate one: with 3 to 4 bytes, writing pixel 0 covers byte 3, which is the start of
// pixel 1, so a plain forward move would destroy pixels not yet read. The stride of 24 just holds
// 6 x 4 bytes.
TEST_F(EdgeCleanTest, MovesTheChannelsIntoTheOutputsOrder) {
  const struct {
    int32_t bits, srcSeq, dstSeq;
    bool inPlace;
    int32_t stride;  // of the source
  } cases[] = {
      {24, 1, 3, false, 18}, {24, 1, 3, true, 18}, {24, 1, 5, false, 20}, {24, 3, 4, true, 24},
      {24, 0, 2, true, 26},  {32, 2, 3, true, 24}, {32, 4, 2, true, 24},  {32, 5, 1, false, 28},
      {32, 5, 5, false, 24}, {24, 1, 1, true, 19}, {32, 2, 4, false, 30}, {24, 3, 1, false, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " " << c.srcSeq << "->" << c.dstSeq
                                    << (c.inPlace ? " in place" : ""));
    EdgeArgs a;
    a.bits = c.bits, a.srcSeq = c.srcSeq, a.dstSeq = c.dstSeq;
    a.Image(NumberedIn(c.srcSeq, c.bits / 8, 6, 5, c.stride), c.stride);
    if (c.inPlace) a.InPlace();
    ASSERT_EQ(0, a.Call());
    EXPECT_EQ(0, a.status);
    const int outBytes = cdcOutputDepth(c.bits, c.dstSeq) / 8;
    // In place the rows stay where they are and keep the source's stride; a new output is packed,
    // for example 6 x 4 = 24 from a source stride of 20.
    const int outStride = c.inPlace ? c.stride : 6 * outBytes;
    // The engine cleans the output image after the channel move, so it must see the output's data,
    // stride, depth and code and not the source's.
    EXPECT_EQ(c.inPlace ? a.src : a.out, Fake().edgeData);
    EXPECT_EQ(outStride, Fake().edgeBytesPerLine);
    EXPECT_EQ(outBytes, Fake().edgeChannels);
    EXPECT_EQ(c.dstSeq, Fake().edgeSeq);
    ExpectNumberedPixels(6, 5, Fake().edgeImage, outStride, outBytes, c.dstSeq);
  }
}

// The source has 3 padding bytes a row. A copy packs the rows to 6 bytes, while in place they stay
// at 9, so the same pixel is looked up with a different stride.
TEST_F(EdgeCleanTest, GrayImagesAreCopiedOrLeftInPlace) {
  for (bool inPlace : {false, true}) {
    EdgeArgs a;
    a.bits = 8, a.srcSeq = 0, a.dstSeq = 0;
    a.Image(NumberedGray(6, 5, 9), 9);
    if (inPlace) a.InPlace();
    ASSERT_EQ(0, a.Call());
    const int stride = inPlace ? 9 : 6;
    EXPECT_EQ(stride, Fake().edgeBytesPerLine);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(NumberedGrayValue(x, y, 6), Fake().edgeImage[static_cast<size_t>(y) * stride + x]);
  }
}

// The entry point takes top, bottom, left, right, but the engine gets top, left, right, bottom.
// Four different values make a swapped pair visible.
TEST_F(EdgeCleanTest, HandsTheFillsOnTopLeftRightBottom) {
  EdgeArgs a;
  ASSERT_EQ(0, a.Call());
  EXPECT_EQ(0.1, Fake().edgeFills[0]);
  EXPECT_EQ(0.3, Fake().edgeFills[1]);
  EXPECT_EQ(0.4, Fake().edgeFills[2]);
  EXPECT_EQ(0.2, Fake().edgeFills[3]);
}

// Two codes differ from the second call: 102 carries the warning status -1024 here, and -8 is a
// success with that warning and a kept output instead of an error. Only -2, -3, -4 and unlisted
// negative codes fail and drop the output.
TEST_F(EdgeCleanTest, TurnsEachModuleCodeIntoResultAndStatusWithoutAReset) {
  const struct {
    int32_t code, result, status;
  } cases[] = {{1, 0, 0},          {103, 0, 0},        {2, 0, -1024},      {102, 0, -1024},   {-8, 0, -1024},
               {-4, -4002, -1014}, {-3, -4001, -1012}, {-2, -4003, -1007}, {-7, -4000, -1007}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    MarkState();
    Fake().edgeCode = c.code;
    ScopedAllocHooks hooks;
    {
      EdgeArgs a;
      EXPECT_EQ(c.result, a.Call());
      EXPECT_EQ(c.status, a.status);
      EXPECT_EQ(c.result == 0, a.out != nullptr);
    }
    EXPECT_EQ(1, hooks.counts().allocs);
    // The one release comes from the call when it failed and from the arguments' destructor when
    // it succeeded.
    EXPECT_EQ(1, hooks.counts().frees);
    EXPECT_FALSE(WasReset());
    // A buffer of the caller's, or the image itself, is never freed.
    EdgeArgs own;
    own.InPlace();
    EXPECT_EQ(c.result, own.Call());
    EXPECT_EQ(c.result == 0 ? own.src : nullptr, own.out);
    // Still the release counted above: the in-place call has added none, even for the codes where
    // it sets the pointer to null.
    EXPECT_EQ(1, hooks.counts().frees);
  }
}

TEST_F(EdgeCleanTest, AnOutputThatCannotBeHadIsLowMemory) {
  {
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = 1;
    EdgeArgs a;
    EXPECT_EQ(-4001, a.Call());
    EXPECT_EQ(-1012, a.status);
    EXPECT_EQ(nullptr, a.out);
  }
  // 65535 x 65535 pixels of 4 bytes: beyond the allocator, refused before the image is read.
  std::vector<uint8_t> tiny(4);
  ScopedAllocHooks hooks;
  EdgeArgs a;
  // Only 4 bytes stand behind an image described as 65535 x 65535, so reading any pixel but the
  // first would leave the buffer.
  a.src = tiny.data();
  // The stride of 65535 x 4 = 262140 is correct for the width, so the parameter checks pass and
  // the size is what stops the call.
  a.bits = 32, a.srcSeq = 2, a.dstSeq = 2, a.width = a.height = 65535, a.bytesPerLine = 65535 * 4;
  EXPECT_EQ(-4001, a.Call());
  EXPECT_EQ(-1012, a.status);
  EXPECT_EQ(0, hooks.counts().allocs);
  EXPECT_EQ(0, Fake().edgeCalls);
}

}  // namespace
