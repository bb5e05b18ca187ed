// The parameter exports on a simulated device: ZELKSetParameter with its lamp check and parameter
// check, ZELKSetHWProcess per side, ZELKSetGamma with its widening, and what each does while a job
// runs (compare and log only).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DriverLog.h"
#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

// Lower-case hex with single spaces, since the tests compare these as text with what
// SimCommandBlocks and HexText return. The two blocks differ in the first byte only: a8 reads the
// lamp state, aa sends it.
const char kLampRead[] = "a8 12 34 00 a0 00 00 00 00 00 05 00";
const char kLampSend[] = "aa 12 34 00 a0 00 00 00 00 00 05 00";

// One scanner that takes the default parameter, open under handle 1, its transcript empty.
class JobParameterApi : public JobManagerTest {
 protected:
  // The builder comes in by value, so a test can preset its own INQUIRY bytes, such as 88 or 98,
  // before the common capabilities are laid over them. The simulator's transcript is cleared last,
  // so a test sees only the commands of its own calls and none from listing or initializing.
  void Open(JobInquiryBuilder inquiry = JobInquiryBuilder()) {
    inquiry.scanMethods(0xFF).maxResolution(600).maxVertical(600, 600).minResolution(50);
    device = AddScanner("P1", inquiry);
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    ASSERT_EQ(1u, handle);
    item = ItemOf(handle);
    usbsim_log_clear(device);
  }
  // Copies the parameter out of the scanner object. A Version of 0 here means nothing has been
  // stored yet, which the refusal tests rely on.
  SCANPARAMETER_UNION Stored() const {
    SCANPARAMETER_UNION p;
    item->pScanner->GetAPScanParameter(&p);
    return p;
  }
  // The index is 0 for the front and 1 for the rear, while the side argument of ZELKSetHWProcess
  // is 1 for the front, 2 for the rear and 0 for both.
  HWIMAGEPROCPARAMETER_UNION StoredSide(int index) const {
    HWIMAGEPROCPARAMETER_UNION p;
    item->pScanner->GetAPHWImageProcParm(&p, index);
    return p;
  }
  // Table `filter` of `head` (1 or 2) in the item's gamma buffer.
  std::vector<uint8_t> Table(int head, int filter) const {
    // wGammaSetSize covers the four tables of one head, and head 2 follows head 1. With a set of
    // 1024 bytes a table has 256, so head 2, filter 1 starts at 1024 + 256 = 1280.
    const uint32_t size = item->wGammaSetSize / 4;
    const uint8_t* at = item->pGammaTable + (head - 1) * item->wGammaSetSize + filter * size;
    return std::vector<uint8_t>(at, at + size);
  }

  ScopedDriverLog log{1};
  int device = 0;
  uint32_t handle = 0;
  // Fetched again by each Open, because the looping tests delete the manager between passes.
  CScannerManagerScannerItem* item = nullptr;
};

// Compares raw bytes, so fields a test never sets count as well. Records compared this way are
// zero-initialized or copied whole.
bool Same(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }

TEST_F(JobParameterApi, LampReadyStoresAndChecks) {
  Open();
  SCANPARAMETER_UNION p = JobScanParameter();
  // Differs from the 300 dpi that JobScanParameter gives, so the comparison below shows that the
  // caller's values were stored.
  p.XRes = p.YRes = 200;
  EXPECT_EQ(0, ZELKSetParameter(0, &handle, &p));
  // With the lamp ready, one lamp READ is all that reaches the device; storing the parameter sends
  // nothing.
  EXPECT_EQ(std::vector<std::string>{kLampRead}, SimCommandBlocks(device));
  const SCANPARAMETER_UNION stored = Stored();
  EXPECT_TRUE(Same(&p, &stored, sizeof p));
  EXPECT_TRUE(log.Has("======= User set parameter version = 200 ======="));
  EXPECT_TRUE(log.Has("<= ZELKSetParameter ret=0"));
}

// Lamp off: switched on when INQUIRY byte 88 has bit 5 (-2009 all the same), not switched on
// without; ready after the warm-up reads.
TEST_F(JobParameterApi, LampOffAndWarmUp) {
  for (bool switchable : {true, false}) {
    SCOPED_TRACE(switchable);
    // Each pass needs a fresh simulator and, through the delete at its end, a fresh manager, since
    // Open expects to be given handle 1 again.
    usbsim_reset();
    Open(JobInquiryBuilder().byte(88, switchable ? 0x20 : 0x00));
    usbsim_set_value(device, "lamp", 0);
    // One read after the switch-on still reports a lamp that is warming. The first call therefore
    // reads and sends, the second reads and gets warm-up, and the third succeeds.
    usbsim_set_value(device, "lamp.warmup_reads", 1);
    SCANPARAMETER_UNION p = JobScanParameter();
    EXPECT_EQ(kJobWarmUp, ZELKSetParameter(0, &handle, &p));
    const std::vector<SimRecord> sent = SimExchanges(device);
    if (switchable) {
      ASSERT_EQ(2u, sent.size());
      EXPECT_EQ(kLampSend, HexText(sent[1].command));
      EXPECT_EQ("00 00 01 05 01", HexText(sent[1].dataOut));
      EXPECT_EQ(kJobWarmUp, ZELKSetParameter(0, &handle, &p));  // warming up
      EXPECT_EQ(0, ZELKSetParameter(0, &handle, &p));
    } else {
      EXPECT_EQ(std::vector<std::string>{kLampRead}, SimCommandBlocks(device));
      // Without the bit no SEND was made, so the lamp is still off and repeating the call cannot
      // make it ready.
      EXPECT_EQ(kJobWarmUp, ZELKSetParameter(0, &handle, &p));
    }
    delete pManager;
    pManager = nullptr;
  }
}

// A lamp the scanner refuses to switch on (a check condition) leaves the code of its sense; a
// SEND whose transfer fails is warm-up as before.
TEST_F(JobParameterApi, LampSendRefused) {
  const std::pair<const char*, int32_t> kCases[] = {{"on SEND: check 0x8002 key=3", -2014},
                                                    {"on SEND: fail data EIO", kJobWarmUp}};
  for (const auto& [rule, code] : kCases) {
    SCOPED_TRACE(rule);
    usbsim_reset();
    Open(JobInquiryBuilder().byte(88, 0x20));
    usbsim_set_value(device, "lamp", 0);
    // The rule is added after Open so that opening the scanner runs without it.
    ASSERT_EQ(0, usbsim_rule(device, rule)) << usbsim_error();
    SCANPARAMETER_UNION p = JobScanParameter();
    EXPECT_EQ(code, ZELKSetParameter(0, &handle, &p));
    // The item's status keeps the same code that the call returned.
    EXPECT_EQ(code, item->lStatusLong);
    delete pManager;
    pManager = nullptr;
  }
}

// A lamp READ that fails gives the bus object's status and stores nothing.
TEST_F(JobParameterApi, FailedLampRead) {
  Open();
  ASSERT_EQ(0, usbsim_rule(device, "on READ: fail data EIO")) << usbsim_error();
  SCANPARAMETER_UNION p = JobScanParameter();
  EXPECT_EQ(kJobSystemError, ZELKSetParameter(0, &handle, &p));
  EXPECT_EQ(kJobSystemError, item->lStatusLong);
  // JobScanParameter carries version 200, so a stored version of 0 shows that the lamp check comes
  // before the store.
  EXPECT_EQ(0u, Stored().Version);
}

TEST_F(JobParameterApi, RefusedVersionsParametersAndPointers) {
  Open();
  SCANPARAMETER_UNION p = JobScanParameter();
  p.Version = 100;
  EXPECT_EQ(kJobParameterError, ZELKSetParameter(0, &handle, &p));
  EXPECT_TRUE(log.Has("Not support version = 100")) << log.Text();
  EXPECT_EQ(0u, Stored().Version);

  // The version is checked before the store and the scan mode after it. Version 100 above left
  // nothing behind, while the refused mode 6 stays in the scanner object.
  p = JobScanParameter();
  p.ScanMode = 6;
  log.Clear();
  EXPECT_EQ(kJobParameterError, ZELKSetParameter(0, &handle, &p));
  EXPECT_TRUE(log.Has("Check Scan Parameter error = Unknown scan mode")) << log.Text();
  EXPECT_EQ(6u, Stored().ScanMode);  // stays stored

  EXPECT_EQ(kJobParameterError, ZELKSetParameter(0, &handle, nullptr));
  EXPECT_EQ(kJobParameterError, ZELKSetHWProcess(0, &handle, nullptr, 0));
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, nullptr, 256, 8, 1, 1));
  // No scanner is open under handle 9. The parameter still holds the bad scan mode 6, yet the
  // answer is the missing scanner: the handle is looked up first.
  uint32_t none = 9;
  EXPECT_EQ(kJobNoScanner, ZELKSetParameter(0, &none, &p));
}

TEST_F(JobParameterApi, FieldLinesInRecordOrder) {
  Open();
  SCANPARAMETER_UNION p = JobScanParameter();
  // Nonzero samples for two formats: ExtParam0 is logged as eight hex digits, and Contrast as a
  // signed decimal.
  p.ExtParam0 = 0xA0;
  p.Contrast = -3;
  log.Clear();
  ASSERT_EQ(0, ZELKSetParameter(0, &handle, &p));
  std::vector<std::string> fields;
  for (const std::string& m : log.Messages())
    if (m.rfind("AP.ScanParameter.", 0) == 0) fields.push_back(m);
  // The whole list is compared, so a field line that is added, dropped, moved or respaced fails
  // the test. The union version line has another prefix and is checked separately below.
  const std::vector<std::string> expected = {
      "AP.ScanParameter.Size    = 116",
      "AP.ScanParameter.BaseRes = 0",
      "AP.ScanParameter.Left    = 0",
      "AP.ScanParameter.Top     = 0",
      "AP.ScanParameter.Width   = 2550",
      "AP.ScanParameter.Length  = 3300",
      "AP.ScanParameter.XRes    = 300",
      "AP.ScanParameter.YRes    = 300",
      "AP.ScanParameter.PixelNum = 2550",
      "AP.ScanParameter.LineNum = 3300",
      "AP.ScanParameter.BytesPerLine = 2550",
      "AP.ScanParameter.ScanMode = 0x00000002",
      "AP.ScanParameter.ScanMethod = 1",
      "AP.ScanParameter.Compression = 0x0000",
      "AP.ScanParameter.BitsPerPixel = 8",
      "AP.ScanParameter.SpeedMode = 0",
      "AP.ScanParameter.Contrast = -3",
      "AP.ScanParameter.Brightness = 0",
      "AP.ScanParameter.DitherIndex = 0",
      "AP.ScanParameter.Highlight = 0",
      "AP.ScanParameter.Shadow  = 0",
      "AP.ScanParameter.ColorFilter = 0",
      "AP.ScanParameter.Invert  = 0",
      "AP.ScanParameter.CtrlMode = 0",
      "AP.ScanParameter.CacheMode = 0",
      "AP.ScanParameter.CacheSize = 0",
      "AP.ScanParameter.JobPages = 0",
      "AP.ScanParameter.DetectFeedLength = 0",
      "AP.ScanParameter.byBackgroundLines = 0",
      "AP.ScanParameter.Threshold = 0",
      "AP.ScanParameter.TuneScanLengthBottom = 0",
      "AP.ScanParameter.TuneScanLengthTop = 0",
      "AP.ScanParameter.TuneScanLengthLeft = 0",
      "AP.ScanParameter.TuneScanLengthRight = 0",
      "AP.ScanParameter.ExtParam0 = 0x000000A0",
      "AP.ScanParameter.ExtParam1 = 0x00000000",
      "AP.ScanParameter.ExtParam2 = 0x00000000",
      "AP.ScanParameter.ExtParam3 = 0x00000000",
      "AP.ScanParameter.ExtParam4 = 0x00000000",
  };
  EXPECT_EQ(expected, fields);
  EXPECT_TRUE(log.Has("======= Union version = 200 ======="));
}

// While a job runs nothing is sent or stored: the same parameter is bypassed, another warned about.
TEST_F(JobParameterApi, DuringAJobOnlyCompared) {
  Open();
  SCANPARAMETER_UNION p = JobScanParameter();
  // This call, made before the job starts, stores the parameter that the later calls are compared
  // with.
  ASSERT_EQ(0, ZELKSetParameter(0, &handle, &p));
  item->blAPJobWorking = 1;
  usbsim_log_clear(device);
  log.Clear();
  EXPECT_EQ(0, ZELKSetParameter(0, &handle, &p));
  EXPECT_TRUE(log.Has("AP transfer same scan parameter, we bypass it")) << log.Text();
  SCANPARAMETER_UNION other = p;
  other.XRes = other.YRes = 600;
  log.Clear();
  // A different parameter still returns 0; only the warning in the log tells the caller that it
  // was not taken.
  EXPECT_EQ(0, ZELKSetParameter(0, &handle, &other));
  EXPECT_TRUE(
      log.Has("WARNING: AP transfer different scan parameter, we afread it will make error in the next "
              "steps."));
  const SCANPARAMETER_UNION stored = Stored();
  EXPECT_TRUE(Same(&p, &stored, sizeof p));
  EXPECT_TRUE(SimExchanges(device).empty());
  item->blAPJobWorking = 0;
}

TEST_F(JobParameterApi, HardwareProcessingPerSide) {
  Open(JobInquiryBuilder().byte(98, 1));
  HWIMAGEPROCPARAMETER_UNION a{}, b{};
  a.Version = b.Version = 200;
  a.Size = b.Size = sizeof a;
  a.AutoColor = 1;
  // The margin bytes are sign and magnitude: 0x85 is the sign bit plus 5, logged as -5, where
  // two's complement would give -123. 0x05 is logged as 5.
  a.CropDeskewMarginBottom = 0x85;
  a.CropDeskewMarginTop = 0x05;
  // With this as its only nonzero field besides version and size, the record counts as processing
  // turned off, yet it is stored in full for the rear.
  b.CropBgPaddingR = 7;  // not a processing field
  EXPECT_EQ(0, ZELKSetHWProcess(0, &handle, &a, 1));
  EXPECT_TRUE(log.Has(" Turn on HW image process"));
  EXPECT_TRUE(log.Has("AP.HWImageProcParam.AutoColor              = 1")) << log.Text();
  EXPECT_TRUE(log.Has("AP.HWImageProcParam.CropDeskewMarginBottom = -5"));
  EXPECT_TRUE(log.Has("AP.HWImageProcParam.CropDeskewMarginTop    = 5"));
  HWIMAGEPROCPARAMETER_UNION front = StoredSide(0), rear = StoredSide(1), zero{};
  EXPECT_TRUE(Same(&front, &a, sizeof a));
  EXPECT_TRUE(Same(&rear, &zero, sizeof zero));
  EXPECT_EQ(1, item->pScanner->blHWImageProcSet);
  log.Clear();
  EXPECT_EQ(0, ZELKSetHWProcess(0, &handle, &b, 2));
  EXPECT_TRUE(log.Has(" Turn off HW image process"));
  front = StoredSide(0);
  rear = StoredSide(1);
  EXPECT_TRUE(Same(&front, &a, sizeof a));
  EXPECT_TRUE(Same(&rear, &b, sizeof b));
  // Side 0 writes both sides, so the rear changes from b back to a. The comparisons during the job
  // below depend on that.
  EXPECT_EQ(0, ZELKSetHWProcess(0, &handle, &a, 0));
  rear = StoredSide(1);
  EXPECT_TRUE(Same(&rear, &a, sizeof a));
  EXPECT_EQ(kJobParameterError, ZELKSetHWProcess(0, &handle, &a, 3));
  HWIMAGEPROCPARAMETER_UNION old = a;
  old.Version = 100;
  EXPECT_EQ(kJobParameterError, ZELKSetHWProcess(0, &handle, &old, 0));

  // During a job: compared with the sides asked for, never stored.
  item->blAPJobWorking = 1;
  log.Clear();
  EXPECT_EQ(0, ZELKSetHWProcess(0, &handle, &a, 0));
  EXPECT_TRUE(log.Has("AP transfer same HW image process parameter, we bypass it"));
  log.Clear();
  // Only the rear is compared here. It holds a since the call for both sides, so b is reported as
  // different.
  EXPECT_EQ(0, ZELKSetHWProcess(0, &handle, &b, 2));
  EXPECT_TRUE(log.Has("WARNING: AP transfer different HW image process parameter"));
  rear = StoredSide(1);
  EXPECT_TRUE(Same(&rear, &a, sizeof a));
  item->blAPJobWorking = 0;
  EXPECT_TRUE(SimExchanges(device).empty());  // nothing is ever sent
}

TEST_F(JobParameterApi, HardwareProcessingNeedsTheDevice) {
  // Opened without INQUIRY byte 98, which the test above sets. The call is refused, but its side
  // has been logged by then.
  Open();
  HWIMAGEPROCPARAMETER_UNION a{};
  a.Version = 200;
  EXPECT_EQ(kJobParameterError, ZELKSetHWProcess(0, &handle, &a, 0));
  EXPECT_TRUE(log.Has(" Side=0"));
}

TEST_F(JobParameterApi, GammaHeadsAndFilters) {
  Open();
  // Four tables of 256 one-byte entries for each head.
  ASSERT_EQ(1024u, item->wGammaSetSize);
  const std::vector<uint8_t> filter0 = Table(1, 0);
  std::vector<uint8_t> table(256);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(255 - i);
  // Cleared by hand, so that a 1 afterwards can only come from the call that follows.
  item->blGammaTableChanged = 0;
  // The last two arguments are filter and head. Filter 0 with head 0 writes filters 1 to 3 of both
  // heads and leaves table 0 as it was.
  EXPECT_EQ(0, ZELKSetGamma(0, &handle, table.data(), 256, 8, 0, 0));
  for (int head : {1, 2}) {
    EXPECT_EQ(filter0, Table(head, 0)) << head;
    for (int f = 1; f <= 3; ++f) EXPECT_EQ(table, Table(head, f)) << head << " " << f;
  }
  EXPECT_EQ(1, item->blGammaTableChanged);
  item->blGammaTableChanged = 0;
  // The flag follows the content: writing bytes that are already in the table leaves it clear.
  EXPECT_EQ(0, ZELKSetGamma(0, &handle, table.data(), 256, 8, 2, 2));  // the same table again
  EXPECT_EQ(0, item->blGammaTableChanged);

  log.Clear();
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, table.data(), 256, 8, 1, 3));
  EXPECT_TRUE(log.Has("Illegal head =3"));
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, table.data(), 256, 8, 4, 1));
  EXPECT_TRUE(log.Has("Illegal Filter =4"));
  // An illegal filter is refused for head 0, meaning both heads, just as for a single head.
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, table.data(), 256, 8, 4, 0));
  // One-byte entries take only tables of their size.
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, table.data(), 128, 8, 1, 1));

  // During a job nothing is stored.
  std::vector<uint8_t> other(256, 7);
  item->blAPJobWorking = 1;
  log.Clear();
  EXPECT_EQ(0, ZELKSetGamma(0, &handle, other.data(), 256, 8, 1, 1));
  EXPECT_TRUE(log.Has("WARNING: GammaTable set different value in job"));
  EXPECT_EQ(table, Table(1, 1));
  item->blAPJobWorking = 0;
  EXPECT_TRUE(SimExchanges(device).empty());
}

// A 256-byte table on a device of 512-byte tables becomes 256 big-endian entries; a table shorter
// than half the size is refused.
TEST_F(JobParameterApi, GammaWidenedToTwoByteEntries) {
  Open(JobInquiryBuilder().gamma512(true));
  // Four tables of 512 bytes for each head, twice the size of the one-byte layout.
  ASSERT_EQ(2048u, item->wGammaSetSize);
  std::vector<uint8_t> table(256);
  // The XOR gives every byte value exactly once and out of order, so a shifted or swapped entry
  // would show.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i ^ 0x5A);
  EXPECT_EQ(0, ZELKSetGamma(0, &handle, table.data(), 256, 8, 2, 1));
  std::vector<uint8_t> expected(512);
  // Each entry keeps its value in the low byte, at the odd offset, with a zero high byte before
  // it. The first entry, 0x5A, becomes 00 5A; the value is not scaled up to 16 bits.
  for (size_t i = 0; i < 256; ++i) expected[2 * i + 1] = table[i];
  EXPECT_EQ(expected, Table(1, 2));
  EXPECT_TRUE(log.Has(" Transform *** Size=512   bits=16   Filter=2   head=1")) << log.Text();
  // One byte under the limit of 512 / 2 = 256.
  EXPECT_EQ(kJobParameterError, ZELKSetGamma(0, &handle, table.data(), 255, 8, 2, 1));
}

}  // namespace
