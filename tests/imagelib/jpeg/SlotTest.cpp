// The codec's image slots: giving out and taking back ids, left-over records, concurrency, and the
// library lifecycle that takes every id back.
#include <atomic>
#include <thread>

#include "Interface.h"
#include "JpegTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

using JpegSlots = JpegSlotsTest;

// A full table must turn the next request away without taking an id from an image still in use, so
// every record is checked after the refusal.
TEST_F(JpegSlots, SixtyFifthImageIsRefusedAndFreesNothing) {
  const std::vector<uint8_t> s = TinyGrayStream();
  for (int32_t expected = 1; expected <= kJPGMaxImageId; ++expected) ASSERT_EQ(expected, LoadIntoSlot(s));
  int32_t id = 0;
  EXPECT_EQ(-8, jpgAssignImageId(&id));
  EXPECT_EQ(0, id);
  // Entry 0 of the busy array belongs to no image, so it is taken out of the count.
  EXPECT_EQ(kJPGMaxImageId, BusyIds() - jpgImageBusy[0]);
  for (int32_t i = 1; i <= kJPGMaxImageId; ++i) EXPECT_NE(nullptr, jpgImageSlots[i]) << i;
  // Through the JPEG layer: -4000 with status -1007.
  StripOutcome o = CallDecoder(0, s, 0, 0, 1);
  EXPECT_EQ(-4000, o.result);
  EXPECT_EQ(-1007, o.status);
  EXPECT_EQ(nullptr, o.image);
  // An id of -1 asks for all slots at once.
  int32_t all = -1;
  EXPECT_EQ(1, PXJPGResetJpeg(&all));
}

// The variables start at 0 because an id already in the variable is taken back before a new one is
// given out. Freeing 2 while 1 and 3 stay busy shows that the lowest gap is filled first.
TEST_F(JpegSlots, LowestFreeIdFirstAndResets) {
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(1, jpgAssignImageId(&a));
  ASSERT_EQ(1, jpgAssignImageId(&b));
  ASSERT_EQ(1, jpgAssignImageId(&c));
  EXPECT_EQ(1, a);
  EXPECT_EQ(2, b);
  EXPECT_EQ(3, c);
  EXPECT_EQ(1, PXJPGResetJpeg(&b));
  EXPECT_EQ(0, b);
  int32_t d = 0;
  ASSERT_EQ(1, jpgAssignImageId(&d));
  EXPECT_EQ(2, d);

  jpgReset(nullptr, 0);  // changes nothing
  // Busy are 1, 3 and the reassigned 2.
  EXPECT_EQ(3, BusyIds());
  uint8_t zero = 0;
  jpgReset(&zero, 0);
  EXPECT_EQ(3, BusyIds());
  EXPECT_EQ(0, zero);
  // This entry point takes the id as a single byte, and also sets it to 0 once the slot is free.
  uint8_t byte = 3;
  jpgReset(&byte, 0);
  EXPECT_EQ(0, byte);
  EXPECT_EQ(0, jpgImageBusy[3]);
  EXPECT_EQ(-2, jpgAssignImageId(nullptr));
  EXPECT_EQ(1, PXJPGResetJpeg(nullptr));
  // An id outside the table is no error for a reset: the variable is simply set to 0.
  int32_t outside = 99;
  EXPECT_EQ(1, PXJPGResetJpeg(&outside));
  EXPECT_EQ(0, outside);
  int32_t all = -1;
  EXPECT_EQ(1, PXJPGResetJpeg(&all));
  EXPECT_EQ(0, BusyIds());
  EXPECT_EQ(1, PXJPGResetJpeg(&all)) << "also when nothing is busy";
}

TEST_F(JpegSlots, LeftOverRecordsAndReusedIdVariables) {
  // A free id that still holds a record: the next assignment of it frees it (LeakSanitizer would
  // report it otherwise).
  jpgImageSlots[1] = jpgNewImageInfo();
  int32_t id = 0;
  ASSERT_EQ(1, jpgAssignImageId(&id));
  EXPECT_EQ(1, id);
  EXPECT_EQ(nullptr, jpgImageSlots[1]);

  // Reusing a variable that holds a loaded image takes that image back first.
  int32_t image = LoadIntoSlot(TinyGrayStream());
  // Id 1 is still assigned, though it holds no record, so the image lands in 2.
  ASSERT_EQ(2, image);
  ASSERT_NE(nullptr, jpgImageSlots[2]);
  // The variable still says 2. That slot is freed first and is then the lowest free one, so the
  // same number comes back, now without a record.
  ASSERT_EQ(1, jpgAssignImageId(&image));
  EXPECT_EQ(2, image);
  EXPECT_EQ(nullptr, jpgImageSlots[2]);
  jpgReset(nullptr, 1);
}

// For the information query, 0 and 65 lie outside the range 1 to 64 and give -6, while 5 is a
// proper id without an image and gives -2. The strip call makes no such difference: 7 is answered
// with -6 like the rest.
TEST_F(JpegSlots, SlotQueriesAnswerForEmptyAndOutOfRangeIds) {
  int32_t bits, width, height;
  int32_t id = 0;
  EXPECT_EQ(-6, PXJPGGetJFIFInfo(&id, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
  id = 65;
  EXPECT_EQ(-6, PXJPGGetJFIFInfo(&id, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
  id = 5;
  EXPECT_EQ(-2, PXJPGGetJFIFInfo(&id, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
  EXPECT_EQ(-2, PXJPGGetJFIFInfo(nullptr, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
  uint8_t buffer[256];
  for (int32_t bad : {0, 65, 200, 7}) {
    int32_t strip = bad;
    EXPECT_EQ(-6, PXJPGJpegDecoderStrip(&strip, buffer, 8, 0, 0, 16, 16)) << bad;
    // A refused strip also clears the caller's id, so it cannot be used again by mistake.
    EXPECT_EQ(0, strip);
  }
  // An id byte above 64 on a later strip: no slot.
  StripOutcome o = CallDecoder(200, TinyGrayStream(), 16, 16, 1);
  // This is the slot layer's -6 after the mapping in jpgCodeToResult.
  EXPECT_EQ(-4005, o.result);
  EXPECT_EQ(-1015, o.status);
  EXPECT_EQ(0, o.id);
}

// The call reads the header without leaving an id behind for the caller to free. Its argument
// errors share the result -4003, so the status tells them apart: -1013 for a null data pointer,
// -1007 for a size of 0.
TEST_F(JpegSlots, HeaderInformationLeavesNoSlotBusy) {
  const std::vector<uint8_t> s = TinyGrayStream();
  int32_t bits = 0, width = 0, height = 0, status = 1;
  EXPECT_EQ(0, jpgGetJFIFImageInfo(s.data(), static_cast<uint32_t>(s.size()), &bits, &width, &height, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(0, BusyIds());
  EXPECT_EQ(16, width);
  // Argument checks of the JPEG layer.
  EXPECT_EQ(-4003, jpgGetJFIFImageInfo(s.data(), 4, &bits, &width, &height, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-4003, jpgGetJFIFImageInfo(nullptr, 4, &bits, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(-1013, status);
  EXPECT_EQ(-4003, jpgGetJFIFImageInfo(s.data(), 0, &bits, &width, &height, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(-1007, status);
  // The width still held 16 from the first call, so the 0 shows that outputs are reset on failure.
  EXPECT_EQ(0, width) << "outputs not obtained are 0";
  // Twenty bytes cannot even hold a quantisation table, whose segment takes 69, so parsing fails
  // with -302, which maps to -4005 and -1007.
  const std::vector<uint8_t> damaged(s.begin(), s.begin() + 20);
  EXPECT_EQ(-4005,
            jpgGetJFIFImageInfo(damaged.data(), static_cast<uint32_t>(damaged.size()), &bits, &width, &height,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(-1007, status);
}

// Each thread writes its number into the owner entry of the id it got. If the entry is not 0 at
// that moment, the other thread holds the same id and a clash is counted. The threads are numbered
// 1 and 2 because 0 means free.
TEST_F(JpegSlots, TwoThreadsNeverHoldOneIdAtOnce) {
  std::atomic<int> owner[kJPGMaxImageId + 1];
  for (auto& o : owner) o = 0;
  std::atomic<int> clashes{0};
  auto work = [&](int self) {
    for (int i = 0; i < 3000; ++i) {
      int32_t id = 0;
      if (jpgAssignImageId(&id) != 1) continue;
      int expected = 0;
      if (!owner[id].compare_exchange_strong(expected, self)) ++clashes;
      // The entry must be cleared before the id is given back. After the reset the other thread
      // may get the id at once, and a late clear would wipe its mark or count a false clash.
      owner[id] = 0;
      PXJPGResetJpeg(&id);
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  EXPECT_EQ(0, clashes.load());
}

TEST_F(JpegSlots, LibraryLifecycleTakesEveryIdBack) {
  // The steps below count initialisations from zero; a library left initialised by another test
  // would make the next call something other than the first.
  ASSERT_EQ(0, GetInitializeCount());
  const std::vector<uint8_t> s = TinyGrayStream();
  LoadIntoSlot(s);
  InitializeLib(nullptr);  // the first call takes every id back
  EXPECT_EQ(0, BusyIds());
  LoadIntoSlot(s);
  LoadIntoSlot(s);
  // This raises the count to 2, and unlike the first call it leaves the two loaded images alone.
  // Only the second TerminateLib brings the count to 0 and frees them.
  InitializeLib(nullptr);
  TerminateLib();  // the count is still 1: the slots stay
  EXPECT_EQ(2, BusyIds());
  TerminateLib();
  EXPECT_EQ(0, BusyIds());
  EXPECT_EQ(nullptr, jpgImageSlots[1]);
  EXPECT_EQ(0, GetInitializeCount());
}

// Codes of 0 and above count as success. -301 is a success with a warning: result 0, but status
// -1007. An unknown code such as -77 is treated like -8.
TEST(JpegCodes, CodeMapRows) {
  struct Row {
    int32_t code, result, status;
  };
  const Row rows[] = {{1, 0, 0},          {0, 0, 0},          {7, 0, 0},
                      {-2, -4003, -1007}, {-3, -4001, -1012}, {-4, -4002, -1007},
                      {-6, -4005, -1015}, {-301, 0, -1007},   {-302, -4005, -1007},
                      {-8, -4000, -1007}, {-77, -4000, -1007}};
  for (const Row& r : rows) {
    // The start value occurs in no row, so a status that was never written cannot pass.
    int32_t status = 12345;
    EXPECT_EQ(r.result, jpgCodeToResult(r.code, &status)) << r.code;
    EXPECT_EQ(r.status, status) << r.code;
  }
  // Without a place for the status the answer is -4003, whatever the code; -3 would otherwise give
  // -4001.
  EXPECT_EQ(-4003, jpgCodeToResult(-3, nullptr));
  // The lock hooks are empty and may be called in any order.
  jpgLockDecoder(), jpgLockEncoder(), jpgUnlockEncoder(), jpgUnlockDecoder();
}

}  // namespace

namespace {

// The codec's lines reach the library log at their levels: the JPEG layer at 2, the slot layer at
// 3, the parser at 4; failures always.
TEST_F(JpegSlots, LogLinesFollowTheirLevels) {
  const std::vector<uint8_t> s = TinyGrayStream();
  struct Case {
    uint32_t level;
    bool layer, slot, parser;
  };
  const Case cases[] = {
      {0, false, false, false}, {2, true, false, false}, {3, true, true, false}, {4, true, true, true}};
  for (const Case& c : cases) {
    TempDir dir;
    {
      // The inner block ends the debug setting before the log file is read and before the
      // directory goes away.
      ScopedDebug debug(c.level, dir.slash());
      StripOutcome o = CallDecoder(0, s, 0, 0, 1);
      ASSERT_EQ(0, o.result);
      FreeMemory(o.image);
      // The wrong APP0 identifier makes the parser fail with -302, which supplies the error line
      // searched for below.
      CallDecoder(0, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'X', 'X', 0, 1, 1, 1, 0, 1, 0, 1, 0, 0}, 0, 0,
                  1);
    }
    const std::string log = dir.file("DebugLog.Log");
    EXPECT_EQ(c.layer, CountInFile(log, "jpgDecoder In") > 0) << c.level;
    EXPECT_EQ(c.slot, CountInFile(log, "PXJPGWriteJFIF In") > 0) << c.level;
    EXPECT_EQ(c.parser, CountInFile(log, "jpgReadJFIFInfo In") > 0) << c.level;
    // Level 0 turns off the failure line as well; at 2, 3 and 4 it must be there.
    EXPECT_EQ(c.level != 0, CountInFile(log, "Error!!Damaged Jpeg data. MSGOut: -302") > 0) << c.level;
  }
}

}  // namespace
