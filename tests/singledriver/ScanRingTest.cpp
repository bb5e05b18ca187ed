// The single-model driver's scan against the scanner simulator: StartScan and its commands, the
// read thread filling the ring of 64 blocks at a pace the test sets by taking the blocks itself,
// the stall limits on a clock the test moves, StopScan and DoCancel.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <utility>

#include "FixedClock.h"
#include "SingleDriverFixture.h"
#include "TempDir.h"
#include "readscan.h"
#include "scanparameter.h"
#include "scanring.h"

namespace {

const char kReserve[] = "16 00 00 00 00 00 00 00 00 00";
const char kScanFirst[] = "1b 00 00 00 00 80 00 00 00 00";
const char kRelease[] = "17 00 00 00 00 00 00 00 00 00";
const char kReleaseCancelled[] = "17 00 00 00 00 03 00 00 00 00";

class ScanRingTest : public SingleDriverTest {
 protected:
  // The scanner `maxWidth` pixels wide, a 300-dpi (or `dpi`) colour request over its width with
  // `lineNum` host lines, the transcript cleared.
  void Prepare(uint16_t maxWidth, uint16_t lineNum, uint16_t dpi = 300, uint16_t maxRead = 0) {
    AttachPaperScanner(maxWidth, maxRead);
    tagScanParameter p = SingleParameter(dpi, maxWidth, 30);
    p.LineNum = lineNum;
    ASSERT_EQ(1, SetScanParameter(&p));
    usbsim_log_clear(device);
  }
  static bool ThreadEnded() { return ViewRing().threadEnded; }
  // Blocks 0 to 63 all hold lines, and the writer waits at `index`.
  static bool RingFullAt(int32_t index) {
    const RingView v = ViewRing();
    for (int32_t lines : v.lines)
      if (lines == 0) return false;
    return v.writer == index;
  }
  // Takes `count` blocks and appends their bytes.
  static void Take(int count, std::vector<uint8_t>* out) {
    std::vector<uint8_t> block(static_cast<size_t>(Buffersize));
    for (int i = 0; i < count; ++i) {
      uint32_t bytes = 0;
      ASSERT_EQ(1, GetOriginalData(block.data(), &bytes)) << "block " << i;
      out->insert(out->end(), block.begin(), block.begin() + bytes);
    }
  }
  uint64_t ImageBytesRead() const {
    uint64_t sum = 0;
    for (uint32_t n : ImageReadLengths()) sum += n;
    return sum;
  }

  ScopedMonotonicClock clock;  // stands still: no stall limit ends a wait unless a test moves it
};

TEST(LinesPerBlock, ByTheHostsResolution) {
  for (const auto& c : {std::make_pair(0, 48u), std::make_pair(75, 48u), std::make_pair(300, 48u),
                        std::make_pair(301, 16u), std::make_pair(600, 16u), std::make_pair(601, 16u),
                        std::make_pair(602, 4u), std::make_pair(1200, 4u)})
    EXPECT_EQ(c.second, LinesPerBlock(static_cast<uint16_t>(c.first))) << c.first;
}

// A line of 2550 colour pixels is 7650 bytes: 48 lines a block at 300 dpi; the 600-dpi scan of a
// 600 or a 1200-dpi request has 5100 pixels, 16 and 4 lines a block. StartScan reserves the unit
// and starts the scan, and notes the geometry in "qomuVar.txt".
TEST_F(ScanRingTest, BlockSizesAndTheCommandsOfStartScan) {
  const struct {
    uint16_t dpi, lineNum;
    uint32_t lines, bytesPerLine, blockSize, deviceLines;
    const char* logLine;
  } cases[] = {
      {300, 20, 48, 7650, 367200, 32,
       "Resolution = 300, Pixelnum = 2550, Linenum =   32, Imagesize = 244800"},
      {600, 40, 16, 15300, 244800, 52,
       "Resolution = 600, Pixelnum = 5100, Linenum =   52, Imagesize = 795600"},
      {1200, 80, 4, 15300, 61200, 52,
       "Resolution = 1200, Pixelnum = 5100, Linenum =   52, Imagesize = 795600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    usbsim_reset();
    ResetSingleDriverState();
    TempDir folder;
    Prepare(2550, c.lineNum, c.dpi);
    gDebugLevel = 2;
    snprintf(DebugFilePath, sizeof DebugFilePath, "%s", folder.slash().c_str());
    ASSERT_EQ(1, StartScan());
    EXPECT_EQ(1, lScanFlag);
    EXPECT_EQ(1, blThread);
    EXPECT_EQ(c.lines, Bufferline);
    EXPECT_EQ(int32_t(c.bytesPerLine), dwBytesperline);
    EXPECT_EQ(int32_t(c.blockSize), Buffersize);
    EXPECT_EQ(c.bytesPerLine * c.deviceLines, Imagesize);
    EXPECT_EQ(std::string(c.logLine) + "\n", ReadFileText(folder.file("qomuVar.txt")));
    ASSERT_TRUE(WaitUntil(ThreadEnded));
    const std::vector<std::string> blocks = Blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(kReserve, blocks[0]);
    EXPECT_EQ(kScanFirst, blocks[1]);
    EXPECT_EQ(Imagesize, ImageBytesRead());
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(kRelease, Blocks().back());
    EXPECT_EQ(0, lScanFlag);
    EXPECT_EQ(nullptr, pBlockbuffer);
    EXPECT_EQ(0, usbsim_violations(device));
  }
}

// The READs never ask for more than INQUIRY bytes 48-49 allow; the blocks hold the page in order.
TEST_F(ScanRingTest, ReadsNeverExceedMaxSizeRead) {
  Prepare(100, 100, 300, 1000);
  ASSERT_EQ(1000u, MaxSizeRead);
  ASSERT_EQ(1, StartScan());
  ASSERT_TRUE(WaitUntil(ThreadEnded));
  const std::vector<uint32_t> lengths = ImageReadLengths();
  for (uint32_t n : lengths) EXPECT_LE(n, 1000u);
  EXPECT_EQ(2u * 15u + 5u, lengths.size());  // 14 400-byte blocks of 14 x 1000 + 400, then 4800
  EXPECT_EQ(Imagesize, ImageBytesRead());
  std::vector<uint8_t> image;
  Take(3, &image);
  EXPECT_EQ(PageFront(), image);
  EXPECT_EQ(1, StopScan());
}

// An image of 10.5 blocks: the eleventh block holds the rest, counts a whole block's lines, and
// hands over only the image's bytes; then no block comes.
TEST_F(ScanRingTest, TheLastBlockHoldsTheRest) {
  Prepare(100, 492);  // 504 device lines of 300 bytes: 10.5 blocks of 48 lines
  ASSERT_EQ(1, StartScan());
  ASSERT_EQ(10u * 14400u + 7200u, Imagesize);
  ASSERT_TRUE(WaitUntil(ThreadEnded));
  const RingView v = ViewRing();
  for (int i = 0; i < 11; ++i) EXPECT_EQ(48, v.lines[i]) << i;
  EXPECT_EQ(0, v.lines[11]);
  EXPECT_EQ(11, v.writer);
  EXPECT_EQ(7200u, dwBlockBytes[10]);
  std::vector<uint8_t> image;
  Take(11, &image);
  EXPECT_EQ(PageFront(), image);
  uint32_t bytes = 0;
  std::vector<uint8_t> spare(static_cast<size_t>(Buffersize));
  EXPECT_EQ(0, GetOriginalData(spare.data(), &bytes));
  EXPECT_EQ(1, StopScan());
}

// A reader slower than the scanner: the writer fills the 64 blocks and waits; once block 0 is
// emptied the 65th block goes into it, and the writer waits at block 1.
TEST_F(ScanRingTest, TheSixtyFifthBlockGoesIntoBlockZeroOnceItIsFree) {
  Prepare(16, 3156);  // 48-byte lines, 2304-byte blocks, 3168 device lines: 66 blocks
  ASSERT_EQ(1, StartScan());
  ASSERT_TRUE(WaitUntil([] { return RingFullAt(0); }));
  usleep(20000);
  EXPECT_EQ(64u * 2304u, ImageBytesRead()) << "the writer waits for block 0";
  std::vector<uint8_t> image;
  Take(1, &image);
  ASSERT_TRUE(WaitUntil([] { return RingFullAt(1); }));
  usleep(20000);
  EXPECT_EQ(65u * 2304u, ImageBytesRead());
  EXPECT_EQ(1, ViewRing().reader);
  Take(65, &image);
  EXPECT_EQ(PageFront(), image);
  EXPECT_EQ(1, StopScan());
}

// StopScan while the writer waits for a free block: the writer ends its wait at once (the clock
// stands still, so no stall limit ends it), and the ring is freed.
TEST_F(ScanRingTest, StopScanEndsTheWritersWait) {
  Prepare(16, 3156);
  ASSERT_EQ(1, StartScan());
  ASSERT_TRUE(WaitUntil([] { return RingFullAt(0); }));
  EXPECT_EQ(1, StopScan());
  EXPECT_FALSE(IsValidZelkThread(&threadScanImage));
  EXPECT_EQ(0, blThread);
  EXPECT_EQ(64u * 2304u, ImageBytesRead());
  EXPECT_EQ(kRelease, Blocks().back());
  EXPECT_EQ(0, ViewRing().lines[0]);
}

// The writer's stall limit: a block that stays full for more than 30,000 ms of the clock ends the
// read thread (the scan flag stays); the reader still takes the full blocks, then no more.
TEST_F(ScanRingTest, TheWriterGivesUpAfterTheStallLimit) {
  Prepare(16, 3156);
  ASSERT_EQ(1, StartScan());
  ASSERT_TRUE(WaitUntil([] { return RingFullAt(0); }));
  clock.Advance(30000);
  usleep(20000);
  EXPECT_FALSE(ThreadEnded()) << "30,000 ms is not yet beyond the limit";
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil(ThreadEnded));
  EXPECT_EQ(1, lScanFlag);
  std::vector<uint8_t> image;
  Take(64, &image);
  const std::vector<uint8_t> page = PageFront();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), page.begin()));
  uint32_t bytes = 0;
  std::vector<uint8_t> spare(2304);
  EXPECT_EQ(0, GetOriginalData(spare.data(), &bytes));
  EXPECT_EQ(1, StopScan());
}

// The reader's stall limit: with no block and the scan still on, GetOriginalData gives up once
// more than 30,000 ms passed; with the scan flag clear it returns at once.
TEST_F(ScanRingTest, TheReaderGivesUpAfterTheStallLimit) {
  ScopedMonotonicClock moving(1000);  // each reading 1 s later
  std::vector<uint8_t> block(64);
  pBlock[0] = block.data();
  lScanFlag = 1;
  bScanThreadEnded = false;
  uint32_t bytes = 0;
  EXPECT_EQ(0, GetOriginalData(block.data(), &bytes));
  EXPECT_GE(moving.Readings(), 31u);
  EXPECT_LE(moving.Readings(), 33u);
  lScanFlag = 0;
  const uint64_t before = moving.Readings();
  EXPECT_EQ(0, GetOriginalData(block.data(), &bytes));
  EXPECT_LE(moving.Readings() - before, 1u);
  pBlock[0] = nullptr;
}

// Allocation failures give 152 before any command; RESERVE UNIT or SCAN failures give 30000, or
// the code of the scanner's sense when it explained the failure, and keep the buffers until
// StopScan; a running scan refuses with 162.
TEST_F(ScanRingTest, StartScanFailures) {
  static std::atomic<int> failAt{0}, calls{0};
  const ScanAllocator failing = [](size_t bytes) -> void* {
    return ++calls == failAt ? nullptr : malloc(bytes ? bytes : 1);
  };
  for (const int at : {1, 2, 65}) {
    SCOPED_TRACE(testing::Message() << "allocation " << at << " fails");
    usbsim_reset();
    ResetSingleDriverState();
    Prepare(16, 100);
    calls = 0;
    failAt = at;
    SetScanAllocator(failing);
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(152, gErrCode);
    EXPECT_EQ(0, lScanFlag);
    EXPECT_EQ(nullptr, pBlockbuffer);
    EXPECT_EQ(nullptr, pBlock[0]);
    EXPECT_TRUE(Blocks().empty());
    SetScanAllocator(nullptr);
  }
  const std::pair<const char*, int32_t> kRefusals[] = {{"RESERVE_UNIT: status 8", 30000},
                                                       {"START_SCAN: status 8", 30000},
                                                       {"RESERVE_UNIT: check 0x2600", 2005},
                                                       {"START_SCAN: check 0x8003", 2015}};
  for (const auto& [rule, code] : kRefusals) {
    SCOPED_TRACE(rule);
    usbsim_reset();
    ResetSingleDriverState();
    Prepare(16, 100);
    Rule(rule);
    EXPECT_EQ(0, StartScan());
    EXPECT_EQ(code, gErrCode);
    EXPECT_EQ(0, lScanFlag);
    EXPECT_FALSE(IsValidZelkThread(&threadScanImage));
    EXPECT_NE(nullptr, pBlockbuffer);
    EXPECT_EQ(1, StopScan());
    EXPECT_EQ(nullptr, pBlockbuffer);
  }
  usbsim_reset();
  ResetSingleDriverState();
  Prepare(16, 100);
  lScanFlag = 1;
  EXPECT_EQ(0, StartScan());
  EXPECT_EQ(162, gErrCode);
  EXPECT_TRUE(Blocks().empty());
  lScanFlag = 0;
}

// StopScan after DoCancel releases the unit with 3, returns 0 and leaves 159; the conversions of
// the request are cleared (all but the one-channel flag).
TEST_F(ScanRingTest, StopScanAfterDoCancel) {
  Prepare(16, 100);
  ASSERT_EQ(0, usbsim_set_value(device, "feeder.pages", 2));
  ASSERT_EQ(1, StartScan());
  DoCancel();
  EXPECT_EQ(1, bitUserCancel);
  ASSERT_TRUE(WaitUntil(ThreadEnded));
  bitBW = bitHafltone = bitTrueGray = bitCrop = bitOneChanelGray = 1;
  EXPECT_EQ(0, StopScan());
  EXPECT_EQ(159, gErrCode);
  EXPECT_EQ(kReleaseCancelled, Blocks().back());
  EXPECT_EQ(0, bitUserCancel);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1}),
            (std::vector<int>{bitBW, bitHafltone, bitTrueGray, bitCrop, bitOneChanelGray}));
  // The next scan stops normally.
  const tagScanParameter again = gCopyParameter;
  ASSERT_EQ(1, SetScanParameter(&again));
  ASSERT_EQ(1, StartScan());
  ASSERT_TRUE(WaitUntil(ThreadEnded));
  EXPECT_EQ(1, StopScan());
  EXPECT_EQ(kRelease, Blocks().back());
}

// From level 7 the read thread appends each block to "Image0.raw" (mode 0600), never through a
// symbolic link.
TEST_F(ScanRingTest, LevelSevenDumpsTheRawImage) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link in the way" : "plain");
    usbsim_reset();
    ResetSingleDriverState();
    TempDir folder;
    const std::string target = folder.file("elsewhere");
    if (link) {
      WriteFileText(target, "mine");
      ASSERT_EQ(0, symlink(target.c_str(), folder.file("Image0.raw").c_str()));
    }
    Prepare(16, 100);
    gDebugLevel = 7;
    snprintf(DebugFilePath, sizeof DebugFilePath, "%s", folder.slash().c_str());
    ASSERT_EQ(1, StartScan());
    ASSERT_TRUE(WaitUntil(ThreadEnded));
    EXPECT_EQ(1, StopScan());
    if (link) {
      EXPECT_EQ("mine", ReadFileText(target));
      continue;
    }
    const std::vector<uint8_t> page = PageFront();
    EXPECT_EQ(std::string(page.begin(), page.end()), ReadFileText(folder.file("Image0.raw")));
    struct stat st;
    ASSERT_EQ(0, stat(folder.file("Image0.raw").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }
}

}  // namespace
