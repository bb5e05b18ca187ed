// The status table, the status words and the refresh logic of the last status code.
#include <gtest/gtest.h>

#include <cstring>

#include "zelkobj.h"

// Checks how long status codes become short codes and texts, and how the global status words reach
// the host. Table lookups go through ZELKObj, either on an object holding a long code or through
// the static search. The status words are process-wide, so a test that leaves them set clears them
// before it ends. The refresh tests set an error word first and then call LastStatusCodeWithProbes
// with a scripted scanner, whose answers decide whether the word is kept, replaced or cleared.
extern "C" int GetScannerStatus(uint8_t*, uint8_t*, uint8_t*, uint8_t*);
extern "C" int GetScannerStatusEx(uint8_t*, uint8_t*, uint8_t*, int32_t*);

namespace {

struct Row {
  uint32_t shortCode;
  uint32_t longCode;
  const char* text;
};

// Every row of the table, in table order.
const Row kRows[] = {
    {0, 0, "OK"}, {150, 2000, "Driver Busy"}, {162, 2001, "Scanner Busy"}, {162, 2002, "IO Port busy"},
    {131, 2003, "HandShake Time Out"}, {155, 2004, "Scanner Connect Failed"},
    {151, 2005, "Parameter Check Error"}, {127, 2006, "Allocate Memory Failed"}, {178, 2007, "Lamp Error"},
    {179, 2008, "Scanner locked"}, {164, 2009, "Scanner Warm up"}, {159, 2010, "Read Abort"},
    {2, 2011, "Register R/W Verify Failed"}, {2, 2012, "Memory RW Verify Failed"}, {103, 2013, "Paper Jam"},
    {104, 2014, "ADF Cover Open"}, {105, 2015, "No paper in ADF"}, {107, 2016, "no Transparancy kit"},
    {108, 2017, "Transparancy Kit power off"}, {125, 2018, "not find winaspi"},
    {129, 2019, "not find scanner"}, {7, 2020, "calibration fail"},
    {176, 2021, "Back to Home Position Failed"}, {184, 2022, "end of page"}, {109, 2024, "Write NVRAM error"},
    {250, 2023, "System error"}, {123, 2999, "unknow error"}, {5, 3004, "RAM error"},
    {189, 2027, "EOP+Multifeed"}, {173, 173, "Read data time out"}, {172, 172, "Send data time out"},
    {104, 2028, "Endorser ADF Cover Open"}, {103, 2029, "Endorser Paper Jam"}, {253, 2033, "Occur skew"},
    {154, 2036, "Ultrasonic error"}, {154, 2037, "AFE R/W test error"},
    {190, 3001, "Flatbed Home Sensor Error"}, {191, 3002, "ADF Home Sensor Error"},
    {192, 3003, "Flatbed DRAM Error"}, {193, 3004, "ADF DRAM Error"}, {194, 3005, "Flatbed Lamp Error"},
    {195, 3006, "ADF Lamp Error"}, {195, 3010, "ADF Rear Lamp Error"}, {196, 196, "Flatbed cover open"},
    {187, 3101, "Multiple feed"}, {7, 3201, "Manual Calibration Fail"},
    {7, 3202, "Manual Cali. Fail-Lead Edge"}, {7, 3203, "Manual Cali. Fail-Side Edge"},
    {7, 3204, "Manual Cali. Fail-Shading"}, {103, 3205, "Paper Jam 2"}, {103, 3206, "Paper Jam 3"},
    {103, 3207, "Paper Jam 4"}, {8, 3208, "Pick Up Roller"}, {103, 3211, "Next page miss feed"},
    {103, 3212, "Next page too close"}, {197, 3500, "IP format incorrect"}, {198, 3501, "Invalid IP getway"},
    {199, 3502, "Invalid IP mask"}, {200, 3503, "Invalid IP"}, {201, 3504, "Discontinuous mask"},
    {153, 64001, "Start of page"}, {153, 64002, "Multiple SOP and EOP"}, {153, 64003, "Multiple EOP"},
};

TEST(StatusTable, EveryRowMapsItsLongCode) {
  // The literal and the length of kRows are both pinned, so a new table row needs a change in
  // both. They are ASSERTs because the loop indexes kRows by kErrorTableRows, and a longer driver
  // table would read past its end.
  ASSERT_EQ(63u, ZELKObj::kErrorTableRows);
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], ZELKObj::kErrorTableRows);
  for (uint32_t i = 0; i < ZELKObj::kErrorTableRows; ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.longCode);
    EXPECT_EQ(r.shortCode, ZELKObj::ErrorTable[i].shortCode);
    EXPECT_EQ(r.longCode, ZELKObj::ErrorTable[i].longCode);
    EXPECT_STREQ(r.text, ZELKObj::ErrorTable[i].text);
    ZELKObj holder;
    holder.dwLongStatus = r.longCode;
    // Long code 3004 stands in two rows, with short codes 5 and 193. A search by long code stops
    // at the first, so it never yields 193 or "ADF DRAM Error".
    if (r.longCode == 3004) {  // the first of the two rows answers
      EXPECT_EQ(5u, holder.GetStatus());
      EXPECT_STREQ("RAM error", holder.GetDescription());
    } else {
      EXPECT_EQ(r.shortCode, holder.GetStatus());
      EXPECT_STREQ(r.text, holder.GetDescription());
    }
  }
  // The entry after the last counted row holds 0xFFFF in both codes. The array therefore has one
  // entry more than kErrorTableRows counts.
  EXPECT_EQ(0xFFFFu, ZELKObj::ErrorTable[63].shortCode);
  EXPECT_EQ(0xFFFFu, ZELKObj::ErrorTable[63].longCode);
}

TEST(StatusTable, CodesWithoutRows) {
  // Codes 3301 and 3399 have no row, yet GetStatus gives 103 with "Paper Jam" while the static
  // table search gives 123. Their neighbours 3300 and 3400 fix the borders of that span. A code
  // without a row shares the short code 123 with row 2999, but its text is "Unknown" and not that
  // row's "unknow error".
  struct Case {
    uint32_t longCode;
    uint32_t viaStatus;
    uint32_t viaTable;
    const char* text;
  } cases[] = {
      {3305, 103, 123, "Paper Jam"}, {3301, 103, 123, "Paper Jam"}, {3399, 103, 123, "Paper Jam"},
      {3300, 123, 123, "Unknown"},   {3400, 123, 123, "Unknown"},   {3012, 123, 123, "Unknown"},
      {2040, 123, 123, "Unknown"},   {3011, 123, 123, "Unknown"},   {0xFFFF, 123, 123, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longCode);
    ZELKObj holder;
    holder.dwLongStatus = c.longCode;
    EXPECT_EQ(c.viaStatus, holder.GetStatus());
    EXPECT_EQ(c.viaTable, ZELKObj::GetShortStatusFromLong(c.longCode));
    EXPECT_STREQ(c.text, holder.GetDescription());
  }
}

TEST(StatusWords, ErrorBeatsMessage) {
  // When both pairs are set, the error pair wins: 103/3305 hides 187/3101. The message pair is
  // reported only while the error words are 0.
  struct Case {
    uint32_t err, errLong, msg, msgLong;
    uint8_t shortOut;
    int32_t longOut;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0, 0, 187, 3101, 187, 3101},
      {103, 3305, 187, 3101, 103, 3305},
      {250, 2023, 0, 0, 250, 2023},
  };
  for (const Case& c : cases) {
    dwStatus = c.err;
    dwStatusLong = static_cast<int32_t>(c.errLong);
    dwMessageStatus = c.msg;
    dwMessageStatusLong = static_cast<int32_t>(c.msgLong);
    // No case expects these start values, so a call that writes nothing fails the comparison.
    uint8_t s = 0xEE;
    int32_t l = -5;
    EXPECT_EQ(1, GetScannerStatus(nullptr, nullptr, nullptr, &s));
    EXPECT_EQ(1, GetScannerStatusEx(nullptr, nullptr, nullptr, &l));
    EXPECT_EQ(c.shortOut, s);
    EXPECT_EQ(c.longOut, l);
    // Reading does not clear.
    EXPECT_EQ(c.err, dwStatus);
  }
  // Even the result pointer may be null; the call still reports success.
  EXPECT_EQ(1, GetScannerStatus(nullptr, nullptr, nullptr, nullptr));
  ClearStatusWords();
}

TEST(StatusWords, SetErrorStatusLongLooksUpTheShortCode) {
  // Code 3305 has no table row, so 103 shows that the short code comes from the paper jam rule of
  // GetStatus and not from the plain table search, which gives 123.
  SetErrorStatusLong(3305);
  EXPECT_EQ(103u, dwStatus);
  EXPECT_EQ(3305, dwStatusLong);
  // The row of 2023 stands after that of 2024, so the lookup must not rely on ascending long
  // codes.
  SetErrorStatusLong(2023);
  EXPECT_EQ(250u, dwStatus);
  ClearStatusWords();
}

// A scripted scanner for the two probes.
struct FakeScanner {
  // State 2 is reported to the host as still warming, state 1 as ready.
  uint8_t lamp = 2;
  bool lampFails = false;
  bool calibrationBusy = true;
  int calibrationRequests = 0;
  int calibrationProbes = 0;
  // A static function with a context pointer, because the probes are passed as plain function
  // pointers. On failure it writes only the long code and leaves the state untouched.
  static bool Light(void* ctx, uint8_t* state, uint32_t* failed) {
    auto* f = static_cast<FakeScanner*>(ctx);
    if (f->lampFails) {
      *failed = 2004;
      return false;
    }
    *state = f->lamp;
    return true;
  }
  // Each call counts as a probe, but only one with `send` set counts as a request. This lets a
  // test tell the single start of a calibration from the polls after it.
  static bool Calibration(void* ctx, bool send, bool* busy, uint32_t*) {
    auto* f = static_cast<FakeScanner*>(ctx);
    f->calibrationProbes++;
    if (send) f->calibrationRequests++;
    *busy = f->calibrationBusy;
    return true;
  }
  // The result points to this object, so the scanner must outlive each use of its probes.
  ZelkStatusProbes probes() { return {&Light, &Calibration, this}; }
};

TEST(LastStatusCode, WarmingUpUntilTheLampIsReady) {
  FakeScanner scanner;
  SetErrorStatusLong(2009);
  int32_t out = 1;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  // The caller gets -2000 while the error word keeps 2009. That kept word is what makes the next
  // call probe the lamp again.
  EXPECT_EQ(-2000, out);
  EXPECT_EQ(2009, dwStatusLong);
  scanner.lamp = 7;  // an unknown state leaves the caller's value
  out = 12345;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(12345, out);
  scanner.lamp = 1;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(0, out);
  EXPECT_EQ(0, dwStatusLong);
  EXPECT_EQ(0u, dwStatus);
}

TEST(LastStatusCode, FailedLampProbeBecomesTheError) {
  FakeScanner scanner;
  scanner.lampFails = true;
  // The warm-up code must be set first, since it leads the refresh to the lamp. The probe's own
  // code 2004 then replaces 2009, and its table row supplies the short code 155.
  SetErrorStatusLong(2009);
  int32_t out = 0;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(2004, out);
  EXPECT_EQ(2004, dwStatusLong);
  EXPECT_EQ(155u, dwStatus);
  ClearStatusWords();
}

TEST(LastStatusCode, CalibrationRequestIsSentOnce) {
  FakeScanner scanner;
  // These flags are global and survive between calls. Without the reset, an earlier calibration
  // could suppress the request counted below.
  gblCalibration_AlreadySendCmdToFW = false;
  gblCalibration_Success = false;
  // The words are written directly, because 3011 has no table row.
  dwStatus = 123;
  dwStatusLong = 3011;
  int32_t out = 0;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(-2002, out);
  // The second call reports the same -2002 but only polls: two probes, one request.
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(-2002, out);
  EXPECT_EQ(1, scanner.calibrationRequests);
  EXPECT_EQ(2, scanner.calibrationProbes);
  scanner.calibrationBusy = false;
  // Once the scanner is no longer busy, the refresh clears the long error word and records the
  // success in the flag.
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(0, out);
  EXPECT_EQ(0, dwStatusLong);
  EXPECT_TRUE(gblCalibration_Success);
}

TEST(LastStatusCode, OtherCodesPassThrough) {
  FakeScanner scanner;
  // A leftover error would take precedence over the message set below.
  ClearStatusWords();
  dwMessageStatus = 187;
  dwMessageStatusLong = 3101;
  int32_t out = 0;
  LastStatusCodeWithProbes(scanner.probes(), &out);
  EXPECT_EQ(3101, out);
  ClearStatusWords();
}

}  // namespace
