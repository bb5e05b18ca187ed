// StartJob and EndJob on a simulated scanner opened through the job API, with stand-in workers:
// the commands on the wire, the job's flags, buffers, pipes and threads, the failures and their
// codes, and what EndJob stops, frees and sends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobStartFixture.h"
#include "engine/CExtPipe.h"

namespace {

// Reads a named item of the simulated device through a 64 KiB buffer and cuts the result to the
// length the simulator reports. A negative return becomes an empty vector, so a failed read shows
// up only in the caller's comparison of size or content.
std::vector<uint8_t> SimItem(int device, const char* name) {
  std::vector<uint8_t> bytes(1 << 16);
  const int n = usbsim_get_bytes(device, name, bytes.data(), static_cast<int>(bytes.size()));
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// Same read as SimItem, taken as text; a failed read gives an empty string, in which a search for
// any expected words finds nothing.
std::string SimText(int device, const char* name) {
  const std::vector<uint8_t> b = SimItem(device, name);
  return std::string(b.begin(), b.end());
}

// Follows one plain job from start to end. OpenFirst clears the simulator's log last, so the
// blocks compared here begin with the job's own RESERVE UNIT and hold nothing from listing or
// opening the scanner.
TEST_F(JobStartTest, SimplexFeederJobOnTheWire) {
  OpenFirst();
  ScopedDriverLog log{1};
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  EXPECT_EQ((std::vector<std::string>{kReserveUnit2, kMediaCheck5, kLampRead5, kSetWindow96}), Blocks());
  // The comparison below covers all 96 bytes, so the structure is zeroed first: a byte that
  // GetWindowDescriptor leaves alone then counts as 0 and not as whatever was on the stack.
  ZELK_WindowDataSet_VER2 window;
  memset(&window, 0, sizeof window);
  item->pScanner->GetWindowDescriptor(item, &window);
  const std::vector<uint8_t> sent = SimItem(device, "window");
  ASSERT_EQ(96u, sent.size());
  EXPECT_EQ(0, memcmp(&window, sent.data(), 96));
  EXPECT_NE(std::string::npos, SimText(device, "window.decoded").find("xres=100 yres=100"))
      << SimText(device, "window.decoded");
  // Mask 0: one pipe, the I/O and the read pipe; only the I/O thread.
  EXPECT_EQ(1, item->blThreadScanning);
  EXPECT_EQ(1, item->blAPJobWorking);
  EXPECT_EQ(1, item->bLastADFStatus);
  EXPECT_EQ(1, item->blHadSendScanParameter);
  // One pipe under three names: the I/O side writes it, the host side reads it, and PipeCreated[0]
  // lists it for ExpectJobFreed, which looks at the PipeCreated entries alone.
  EXPECT_NE(nullptr, item->pIOPipe);
  EXPECT_EQ(item->pIOPipe, item->pReadPipe);
  EXPECT_EQ(item->pIOPipe, item->PipeCreated[0]);
  EXPECT_EQ(nullptr, item->PipeCreated[1]);
  EXPECT_EQ(nullptr, item->pReadPipeRear);
  EXPECT_EQ(0u, item->threadImageProcess);
  EXPECT_EQ(0u, item->threadDeMux);
  EXPECT_NE(0u, item->threadIO);
  // A one-sided job divides the pipe memory by 2; DuplexModesAndTheirFlags expects 4 once a rear
  // side is read as well.
  EXPECT_EQ(2u, item->dwPipeMemoryUsageDivider);
  // 0x8000000 is 134,217,728 bytes, or 128 MiB.
  EXPECT_EQ(0x8000000, item->i64PipeDiskModeHardLimit);
  // 850 bytes per line times 200 lines of SmallFeederPage gives 170,000 bytes.
  EXPECT_EQ(170000, item->i64FullImageSize);
  EXPECT_NE(nullptr, item->pAPBuffer);
  EXPECT_EQ(0, item->blAPReadSizeFixed);
  EXPECT_TRUE(log.Has("IO.ScanParameter.Size    = 116"));
  EXPECT_TRUE(log.Has("IO.ScanParameter.ScanMode     = 0x00000002"));
  EXPECT_TRUE(log.Has("  Allocate Front IO pipe (size: "));
  EXPECT_TRUE(log.Has("Create IO thread"));
  // Counts every logged line with this prefix, so logging one more or one fewer scan parameter
  // changes the number.
  EXPECT_EQ(38, log.Count("IO.ScanParameter."));
  // Without this the blocks of the start would still be in the log, and the comparison after
  // EndJob expects the release alone.
  usbsim_log_clear(device);
  EXPECT_EQ(1, EndJob(item));
  EXPECT_EQ(std::vector<std::string>{kReleaseUnit2}, Blocks());
  ExpectJobFreed(item);
  EXPECT_EQ(std::vector<std::string>{"io"}, WorkerRecords::Of(item));
  EXPECT_EQ(0, usbsim_violations(device));
}

// CacheMode 1 counts CacheSize in pages of the I/O pipe; the cache limits stay the default ones.
// The background flags of an earlier job are reset.
TEST_F(JobStartTest, PageCacheAndBackgroundReset) {
  OpenFirst();
  SCANPARAMETER_UNION p = SmallFeederPage();
  // With mode 1 the CacheSize of 3 becomes a limit of 3 pages in the pipe, while the byte limits
  // checked below keep their defaults.
  p.CacheMode = 1;
  p.CacheSize = 3;
  SetHost(p);
  // Set by hand to look like the remains of an earlier job; both have to be 0 again after the
  // start.
  item->blIsBackgroundComplete = item->blAPWaitingBackground = 1;
  ASSERT_EQ(1, StartJob(item));
  EXPECT_EQ(3u, item->pIOPipe->GetFigures().dwMaximumPageCount);
  EXPECT_EQ(0x8000000, item->i64PipeDiskModeHardLimit);
  // 0x7F00000 is 127 MiB, 1 MiB below the hard limit of 0x8000000.
  EXPECT_EQ(0x7F00000, item->i64BatchScanDisableThreshold);
  EXPECT_EQ(0, item->blIsBackgroundComplete);
  EXPECT_EQ(0, item->blAPWaitingBackground);
  EndJob(item);
  // CacheSize is still 3 here. With mode 0 it must not reach the page limit, which goes back to 0.
  p.CacheMode = 0;
  SetHost(p);
  ASSERT_EQ(1, StartJob(item));
  EXPECT_EQ(0u, item->pIOPipe->GetFigures().dwMaximumPageCount);
  EndJob(item);
}

TEST_F(JobStartTest, SecondStartWhileThreadsRunReturnsAtOnce) {
  OpenFirst();
  ASSERT_EQ(1, StartJob(item));
  usbsim_log_clear(device);
  // Cleared so that the check below can tell that the second call sets it again, even though it
  // sends no command.
  item->blAPJobWorking = 0;
  EXPECT_EQ(1, StartJob(item));
  EXPECT_EQ(1, item->blAPJobWorking);
  EXPECT_TRUE(Blocks().empty());
  EndJob(item);
}

TEST_F(JobStartTest, PaperCheckByMethod) {
  OpenFirst();
  // Method 2: no MEDIA CHECK, the last feeder status stays.
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.ScanMethod = 2;
  SetHost(p);
  // A marker value: a MEDIA CHECK with paper present would replace it with 1, as the simplex test
  // shows, so finding 0x55 afterwards proves that the status was left alone.
  item->bLastADFStatus = 0x55;
  ASSERT_EQ(1, StartJob(item));
  EXPECT_EQ((std::vector<std::string>{kReserveUnit2, kLampRead5, kSetWindow96}), Blocks());
  EXPECT_EQ(0x55, item->bLastADFStatus);
  EndJob(item);
  // An empty feeder.
  SetHost(SmallFeederPage());
  usbsim_set_value(device, "paper", 0);
  usbsim_log_clear(device);
  ScopedDriverLog log{1};
  EXPECT_EQ(0, StartJob(item));
  EXPECT_TRUE(log.Has("Get error code=-2015"));
  EXPECT_TRUE(log.Has("<=StartJob() ret=0"));
  EXPECT_EQ(kJobNoPaper, item->lStatusLong);
  EXPECT_EQ(0, item->blThreadScanning);
  EXPECT_EQ(0, item->blAPJobWorking);
  // The start stops at the paper check, before the lamp read and SET WINDOW, but the unit is
  // already reserved. That is why EndJob is still needed after a failed start.
  EXPECT_EQ((std::vector<std::string>{kReserveUnit2, kMediaCheck5}), Blocks());
  usbsim_log_clear(device);
  EXPECT_EQ(1, EndJob(item));  // no thread left: still releases the unit
  EXPECT_EQ(std::vector<std::string>{kReleaseUnit2}, Blocks());
  ExpectJobFreed(item);
}

TEST_F(JobStartTest, Feature29ReadsTheNvm) {
  OpenFirst(JobNvmBuilder(2).distinct().bytes);
  // UseModel carries the INQUIRY data and the host's scan parameter over to the new model, so the
  // small page set by OpenFirst still applies.
  UseModel({29});
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  const std::vector<std::string> blocks = Blocks();
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(kReserveUnit2, blocks[0]);
  // Fourteen characters cover the first five command bytes: five pairs of digits and four spaces.
  // The rest of the block is left open.
  EXPECT_EQ("a8 12 34 00 69", blocks[1].substr(0, 14));
  // The lamp read and SET WINDOW end the list, which puts MEDIA CHECK third from the end however
  // many NVM reads come before it.
  EXPECT_EQ(kMediaCheck5, blocks[blocks.size() - 3]);
  EndJob(item);
}

TEST_F(JobStartTest, HeldHostImageGoesOutBeforeTheJob) {
  OpenFirst();
  item->blReadSentImage = 1;
  for (uint32_t i = 0; i < kSendImageInfoSize; ++i) item->bSendImageInfo[i] = static_cast<uint8_t>(0x40 + i);
  item->bSendImageInfo[0] = item->bSendImageInfo[1] = 0;
  item->bSendImageInfo[2] = 100;  // the block's version, as the simulator's image processor checks
  item->bSendImageInfo[3] = kSendImageInfoSize;
  const PacketBytes image = CountingBytes(1000, 7);
  // The item takes this array over: after the start its pointer is null and its size 0, so the
  // test must not delete it.
  item->pSendImageBuffer = new uint8_t[image.size()];
  memcpy(item->pSendImageBuffer, image.data(), image.size());
  item->dwSendImageSize = static_cast<uint32_t>(image.size());
  // No MEDIA CHECK is sent in this job, yet the status must be 1 afterwards. Starting from 0 shows
  // that the start with a held image sets it by itself.
  item->bLastADFStatus = 0;
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  // Bytes 8 to 10 of each send command hold the length, high byte first: 00 00 24 is the 36-byte
  // information block, 00 03 e8 the 1000 image bytes. The information goes out before the image.
  EXPECT_EQ((std::vector<std::string>{kReserveUnit2, "aa 12 34 00 9a 00 00 00 00 00 24 00",
                                      "aa 12 34 00 00 00 00 00 00 03 e8 00", kLampRead5, kSetWindow96}),
            Blocks());
  EXPECT_EQ(image, SimItem(device, "hostimage.image"));
  EXPECT_EQ(std::vector<uint8_t>(item->bSendImageInfo, item->bSendImageInfo + kSendImageInfoSize),
            SimItem(device, "hostimage.info"));
  EXPECT_EQ(nullptr, item->pSendImageBuffer);
  EXPECT_EQ(0u, item->dwSendImageSize);
  EXPECT_EQ(1, item->bLastADFStatus);
  EndJob(item);
}

// The 68-byte blocks of the device's image processing.
TEST_F(JobStartTest, DeviceImageProcessingBlocks) {
  OpenFirst();
  item->pScanner->SetDuplexMode(0);
  Item("read.0xb2", {0, 0, 0, 0, 0, 0, 0});
  HWIMAGEPROCPARAMETER_UNION front;
  memset(&front, 0, sizeof front);
  // The block on the wire does not carry this number: its third byte is checked below as 0x64,
  // that is 100.
  front.Version = 200;
  front.AutoColor = 1;
  front.CropDeskew = 11;
  // Fields of several bytes get a different value in each byte, so a swapped byte order or a
  // shifted offset shows up in the comparison.
  front.CropDeskewMarginBottom = 0x1234;
  front.CropDeskewMarginLeft = 0x0102;
  front.Rotate = 3;
  front.ImageWidthResize = 0x01020304;
  front.ImageHeightResize = 0x05060708;
  front.CropBgPaddingR = 0xAA;
  front.CropBgPaddingB = 0xCC;
  // The rear set differs from the front in AutoColor alone, which lands in byte 6 of the block and
  // tells the two sides apart.
  HWIMAGEPROCPARAMETER_UNION rear = front;
  rear.AutoColor = 2;
  const struct {
    const char* name;
    uint16_t method;
    bool differ;
    // Duplex sends a second block only if the sides differ. A one-sided job sends just the block
    // of the side it scans, so method 5 sends side 1 even though front parameters were given too.
    std::vector<uint8_t> sides;  // the side byte of each block sent
  } cases[] = {
      {"duplex, same", 4, false, {0}},
      {"duplex, different", 4, true, {0, 1}},
      {"simplex, different", 1, true, {0}},
      {"rear only", 5, true, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so that rear parameters set in one case cannot leak into the
    // next.
    UseModel({});
    item->pScanner->SetAPHWImageProcParm(&front, 0);
    // The call with 2 must change the rear only: in the "duplex, different" case block 0 keeps
    // AutoColor 1 and block 1 carries 2.
    if (c.differ) item->pScanner->SetAPHWImageProcParm(&rear, 2);
    item->pScanner->blHWImageProcSet = 1;
    SCANPARAMETER_UNION p = SmallFeederPage();
    p.ScanMethod = c.method;
    SetHost(p);
    usbsim_log_clear(device);
    ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
    std::vector<SimRecord> blocks;
    for (const SimRecord& r : SimExchanges(device))
      if (r.command[0] == 0xAA && r.command[4] == 0x98) blocks.push_back(r);
    ASSERT_EQ(c.sides.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::vector<uint8_t>& b = blocks[i].dataOut;
      EXPECT_EQ("aa 12 34 00 98 00 00 00 00 00 44 00", HexText(blocks[i].command));
      ASSERT_EQ(68u, b.size());
      // The last of the four header bytes is the block's own length, 0x44 = 68, the same as in the
      // command.
      EXPECT_EQ("00 00 64 44", HexText(std::vector<uint8_t>(b.begin(), b.begin() + 4)));
      EXPECT_EQ(c.sides[i], b[4]);
      EXPECT_EQ(c.sides[i] == 1 && c.differ ? 2 : 1, b[6]);
      EXPECT_EQ(11, b[16]);
      EXPECT_EQ("12 34", HexText(std::vector<uint8_t>(b.begin() + 17, b.begin() + 19)));
      EXPECT_EQ("01 02", HexText(std::vector<uint8_t>(b.begin() + 23, b.begin() + 25)));
      EXPECT_EQ(3, b[25]);
      // Bytes 26 to 36: four for the width, four for the height, both high byte first, then the
      // padding colour as R, G, B. G was never set and stays 0.
      EXPECT_EQ("01 02 03 04 05 06 07 08 aa 00 cc",
                HexText(std::vector<uint8_t>(b.begin() + 26, b.begin() + 37)));
      // The 68 bytes less the 37 checked or passed so far leave 31, all zero.
      EXPECT_EQ(std::vector<uint8_t>(31, 0), std::vector<uint8_t>(b.begin() + 37, b.end()));
    }
    EndJob(item);
  }
  EXPECT_EQ(0, usbsim_violations(device));
}

// ScanMethod 4 asks for both sides, but the mode byte the device returns decides how the job runs.
// Modes 1 to 3 need the de-interleave thread, 6 and 7 each raise a flag of their own, and with 4
// and 5 the job runs without a rear pipe and with the one-sided divider.
TEST_F(JobStartTest, DuplexModesAndTheirFlags) {
  OpenFirst();
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.ScanMethod = 4;
  const struct {
    uint8_t mode;
    uint8_t duplex, deMux, eof, mode7;
    bool deDuplexThread;
  } cases[] = {
      {0, 1, 0, 0, 0, false}, {1, 1, 1, 0, 0, true},  {2, 1, 1, 0, 0, true},
      {3, 1, 1, 0, 0, true},  {4, 0, 0, 0, 0, false}, {5, 0, 0, 0, 0, false},
      {6, 1, 0, 1, 0, false}, {7, 1, 0, 0, 1, false}, {8, 1, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    UseModel({});
    SetHost(p);
    Item("read.0xb2", {0, 0, 0, 0, c.mode, 0x00, 0x10});  // a unit of 16 bytes
    usbsim_log_clear(device);
    ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
    const std::vector<std::string> blocks = Blocks();
    // The mode is read last, after SET WINDOW, so the flags below can be settled only at that
    // point of the start.
    ASSERT_EQ(5u, blocks.size());
    EXPECT_EQ(kDuplexModeRead, blocks[4]);
    EXPECT_EQ(c.mode, item->DuplexModeThisJob);
    EXPECT_EQ(c.duplex, item->blDuplex);
    EXPECT_EQ(c.deMux, item->blDeMuxDuplex);
    EXPECT_EQ(c.eof, item->blEOFDuplexMode);
    EXPECT_EQ(c.mode7, item->blDuplexMode7);
    EXPECT_EQ(c.duplex ? 4u : 2u, item->dwPipeMemoryUsageDivider);
    EXPECT_EQ(c.deDuplexThread, item->threadDeMux != 0);
    EXPECT_EQ(c.duplex ? 1 : 0, item->pReadPipeRear != nullptr);
    EXPECT_EQ(1, EndJob(item));
    ExpectJobFreed(item);
    if (c.deDuplexThread) {
      const std::vector<std::string> seen = WorkerRecords::Of(item);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ("dedup: type=3 size=0 adf=0 end", seen.back());
    }
  }
}

TEST_F(JobStartTest, ContinuousDuplexRefusals) {
  OpenFirst();
  // Each case is refused for one reason: JPEG colour even in device mode 0, or gray in device mode
  // 4 or 5.
  const struct {
    uint32_t scanMode;
    uint8_t bits;
    uint8_t deviceMode;
  } cases[] = {{kModeJpegColor4, 24, 0}, {kModeGray, 8, 4}, {kModeGray, 8, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceMode);
    UseModel({});
    SCANPARAMETER_UNION p = SmallFeederPage();
    p.ScanMethod = 4;
    p.CtrlMode = 4;
    p.ScanMode = c.scanMode;
    p.BitsPerPixel = c.bits;
    SetHost(p);
    Item("read.0xb2", {0, 0, 0, 0, c.deviceMode, 0, 0});
    usbsim_log_clear(device);
    EXPECT_EQ(0, StartJob(item));
    EXPECT_EQ(kJobParameterError, item->lStatusLong);
    const std::vector<std::string> blocks = Blocks();
    ASSERT_FALSE(blocks.empty());
    // The refusal comes after the mode read, when the unit is reserved and the window sent, so
    // EndJob still has work to do.
    EXPECT_EQ(kDuplexModeRead, blocks.back());
    EndJob(item);
    ExpectJobFreed(item);
  }
}

// The quantisation tables asked of a JPEG job, and a refusal.
struct QuantRequestRecorder {
  // Keeps the first three arguments for the test and fills the tables with different values, 1 for
  // y and 2 for c, so that a mix-up of the two would be seen. The tables are filled even when the
  // result reports a failure.
  static int Record(int32_t quality, int32_t components, int32_t sampling, int32_t, int32_t, uint8_t* y,
                    uint8_t* c) {
    Last() = {quality, components, sampling};
    memset(y, 1, 64);
    memset(c, 2, 64);
    return Result();
  }
  static std::vector<int32_t>& Last() {
    static std::vector<int32_t> last;
    return last;
  }
  // The value outlasts a case, so each case sets it before StartJob.
  static int& Result() {
    static int result = 1;
    return result;
  }
};

TEST_F(JobStartTest, JpegTables) {
  OpenFirst();
  // Put back by hand after the loop. The loop uses EXPECT only, because a failing ASSERT would
  // leave the test before the restore and later tests would get the recorder.
  const JobQuantTableSource saved = gJobQuantTableSource;
  gJobQuantTableSource = QuantRequestRecorder::Record;
  // The expected request is quality, components, sampling; only the quality changes with the
  // resolution, 6 at 600 dpi, 2 at 1200 and 3 at 300.
  const struct {
    uint16_t dpi;
    int result;
    std::vector<int32_t> request;
  } cases[] = {{600, 1, {6, 3, 1}}, {1200, 1, {2, 3, 1}}, {300, -1, {3, 3, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    ScopedDriverLog log{1};
    UseModel({});
    SCANPARAMETER_UNION p = SmallFeederPage();
    p.ScanMode = kModeJpegColor4;
    p.BitsPerPixel = 24;
    p.XRes = p.YRes = c.dpi;
    // Lengths count in 1/300 inch, as in SmallFeederPage, where 600 stands for 2 inches. So 300 by
    // 300 is one square inch and has exactly as many pixels and lines as the dpi value.
    p.Width = 300;
    p.Length = 300;
    p.PixelNum = p.LineNum = c.dpi;
    p.BytesPerLine = 3 * c.dpi;
    SetHost(p);
    QuantRequestRecorder::Result() = c.result;
    usbsim_log_clear(device);
    EXPECT_EQ(c.result == 1 ? 1 : 0, StartJob(item));
    EXPECT_EQ(c.request, QuantRequestRecorder::Last());
    if (c.result == 1) {
      // The first byte of one table and the last of the other show that both arrived whole and in
      // the right place.
      EXPECT_EQ(1, item->bDQT_Y[0]);
      EXPECT_EQ(2, item->bDQT_C[63]);
      EXPECT_EQ(1, item->blScanJpegModes);
    } else {
      EXPECT_EQ(kJobParameterError, item->lStatusLong);
      EXPECT_TRUE(log.Has("ZELKJFIF Get Quantization Table return = -1"));
      // The tables are asked for between the lamp read and SET WINDOW, so a refusal keeps the
      // window from being sent.
      EXPECT_EQ((std::vector<std::string>{kReserveUnit2, kMediaCheck5, kLampRead5}), Blocks());
    }
    EndJob(item);
  }
  gJobQuantTableSource = saved;
}

// Front stages: lineart from the model's gray (feature 43). The threads start image thread first,
// then the de-interleave thread, then the I/O thread: a failed start leaves the later ones unstarted.
TEST_F(JobStartTest, ThreadOrderAndFailedStarts) {
  OpenFirst();
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.ScanMethod = 4;
  p.ScanMode = kModeLineart;
  p.BitsPerPixel = 1;
  p.BytesPerLine = p.PixelNum / 8;
  // Mode 1 makes the job want the de-interleave thread; together with the image stage of feature
  // 43 all three threads are due.
  Item("read.0xb2", {0, 0, 0, 0, 1, 0x00, 0x10});
  const struct {
    JobDriverThread missing;
    bool image, deDuplex;
  } cases[] = {
      {kJobDriverThreadImage, false, false},
      {kJobDriverThreadDeDuplex, true, false},
      {kJobDriverThreadIO, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // Saves the entries it finds and restores them at the end of the round, which undoes the null
    // put in below. It also clears the records, so each case sees only its own. It has to be
    // created before the entry is set to null.
    ScopedStandInWorkers standIns;
    UseModel({43});
    SetHost(p);
    gJobDriverThreadEntries[c.missing] = nullptr;
    EXPECT_EQ(0, StartJob(item));
    EXPECT_EQ(kJobSystemError, item->lStatusLong);
    EXPECT_EQ(0, item->blThreadScanning);
    // The image processing object is made before any thread starts, so it exists even when the
    // image thread cannot be started.
    EXPECT_NE(nullptr, item->pImageProcessObj);
    EXPECT_EQ(c.image, item->threadImageProcess != 0);
    EXPECT_EQ(c.deDuplex, item->threadDeMux != 0);
    EXPECT_EQ(0u, item->threadIO);
    // No I/O thread: EndJob ends the stage threads with end packets.
    EXPECT_EQ(1, EndJob(item));
    ExpectJobFreed(item);
    // Two stage threads may write their lines in either order, so the end packets are searched for
    // anywhere in the list and not expected at its end.
    const std::vector<std::string> seen = WorkerRecords::Of(item);
    if (c.image) {
      ASSERT_FALSE(seen.empty());
      EXPECT_NE(std::find(seen.begin(), seen.end(), "image: type=3 size=0 adf=0 end"), seen.end());
    }
    if (c.deDuplex) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), "dedup: type=3 size=0 adf=0 end"), seen.end());
    }
  }
}

TEST_F(JobStartTest, ContinuousJobEndsWithTheFinalPacketsStatus) {
  OpenFirst();
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.CtrlMode = 4;
  SetHost(p);
  StandInFinalStatus() = kJobSystemError;
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  EXPECT_EQ(1, item->blContinuousScan);
  EXPECT_EQ(3u, item->dwReadStage);
  EXPECT_EQ(item->pReadPipe, item->pReadScanPipe);
  // The start itself succeeded; the failure comes only with the final packet, and EndJob passes it
  // on through its result and lStatusLong.
  EXPECT_EQ(0, EndJob(item));
  EXPECT_EQ(kJobSystemError, item->lStatusLong);
  EXPECT_EQ(0, item->blThreadScanning);
  ExpectJobFreed(item);
  // The same item must start and end normally after a job that ended in an error.
  StandInFinalStatus() = 0;
  ASSERT_EQ(1, StartJob(item));
  EXPECT_EQ(1, EndJob(item));
}

TEST_F(JobStartTest, FailedSetWindowKeepsTheUnitUntilEndJob) {
  OpenFirst();
  ScopedDriverLog log{1};
  // The simulator answers SET WINDOW with a check condition, a failure that comes after the unit
  // has been reserved.
  ASSERT_EQ(0, usbsim_rule(device, "SET_WINDOW: check 0x2600")) << usbsim_error();
  EXPECT_EQ(0, StartJob(item));
  EXPECT_NE(0, item->lStatusLong);
  EXPECT_TRUE(log.Has("IO error!"));
  std::vector<std::string> blocks = Blocks();
  EXPECT_EQ(kReserveUnit2, blocks[0]);
  EXPECT_EQ(blocks.end(), std::find(blocks.begin(), blocks.end(), kReleaseUnit2));
  usbsim_log_clear(device);
  EXPECT_EQ(1, EndJob(item));
  EXPECT_EQ(std::vector<std::string>{kReleaseUnit2}, Blocks());
}

TEST_F(JobStartTest, HostBufferFallsBackToOneTransferBlock) {
  OpenFirst();
  ASSERT_EQ(1, StartJob(item));
  // The transfer size is known only after a start, so a normal job runs first to supply it for the
  // limits below.
  const uint32_t s = item->dwScanBufferSize;
  // The page takes 170,000 bytes. If the transfer buffer of 16 x S is at least that large, which
  // is so from S = 10,625 on, it matches the size filter too and one allocation has to be let
  // through; otherwise the host page is the first match.
  const size_t a = 850 * 200;
  EndJob(item);
  ASSERT_LT(s, a);  // the fallback block is smaller than the page
  {
    // The first allocation of at least A bytes (16 x S) goes through, the host page fails once.
    ScopedEngineAllocFailure failure(16 * s >= a ? 1 : 0, a, true);
    ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
    EXPECT_EQ(1u, failure.failures());
  }
  EXPECT_NE(nullptr, item->pAPBuffer);
  EXPECT_EQ(s, item->dwAPReadSize);
  EXPECT_EQ(1, item->blAPReadSizeFixed);
  EndJob(item);
  // The next start must try for the full page again, so EndJob takes the flag back.
  EXPECT_EQ(0, item->blAPReadSizeFixed);
  // Without memory for the transfer block the job fails with -2006.
  {
    ScopedDriverLog log{1};
    // Nothing is let through first, so the transfer buffer of 16 x S itself is refused.
    ScopedEngineAllocFailure failure(0, 16 * s);
    EXPECT_EQ(0, StartJob(item));
    EXPECT_EQ(kJobOutOfMemory, item->lStatusLong);
    EXPECT_TRUE(log.Has("memory allocation failed : "));
  }
  EndJob(item);
  ExpectJobFreed(item);
}

// A pipe whose blocks cannot be had, at every point of a five-pipe job: out of memory (-2006), and
// EndJob frees the pipes made before it, whichever entries of PipeCreated they hold.
TEST_F(JobStartTest, PipeAllocationFailsAtEachPipe) {
  OpenFirst();
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.ScanMethod = 4;
  p.ScanMode = kModeLineart;
  p.BitsPerPixel = 1;
  p.BytesPerLine = p.PixelNum / 8;
  Item("read.0xb2", {0, 0, 0, 0, 1, 0x00, 0x10});
  UseModel({43});
  SetHost(p);
  bool started = false;
  // Each round lets one more allocation of pipe block size succeed before the failure, which moves
  // the failing point through the whole start. The limit of 16 keeps the loop finite, and the
  // check after it fails if no round ever gets through.
  for (uint32_t blocks = 0; blocks < 16 && !started; ++blocks) {
    SCOPED_TRACE(blocks);
    ScopedDriverLog log{1};
    {
      // Lives only for the start, so EndJob runs with allocation working again.
      ScopedEngineAllocFailure failure(blocks, kPipeBlockSize);
      started = StartJob(item) == 1;
    }
    if (!started) {
      EXPECT_EQ(kJobOutOfMemory, item->lStatusLong);
      EXPECT_TRUE(log.Has("memory allocation failed : "));
      // The pipes are made before the I/O thread, so a job that fails on a pipe has none to wait
      // for.
      EXPECT_EQ(0u, item->threadIO);
    }
    EXPECT_EQ(1, EndJob(item));
    ExpectJobFreed(item);
  }
  EXPECT_TRUE(started);
}

// No free memory: every pipe keeps its bytes in a temporary file. Without a file descriptor left
// the file cannot be made: the disk-full case, reported as out of memory.
TEST_F(JobStartTest, PipesInFilesAndTheDiskFullCase) {
  OpenFirst();
  // Replaces the fixture's report of ample memory until the test ends, so both starts below see
  // nothing free.
  ScopedJobMeminfo noMemory(MeminfoFixture::Values(0, 0, 0));
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  EXPECT_TRUE(item->pIOPipe->GetFigures().blMappingFile);
  EndJob(item);
  // (The log cannot be written either while no descriptor is left.)
  // The sanitizers' check of an object's dynamic type needs two descriptors the first time it meets
  // a type; it meets the disk-full failure here first, while descriptors are left.
  try {
    // PipeDiskFull is caught as std::bad_alloc, which is how a full disk comes to be reported as
    // out of memory; only the text tells the two apart.
    throw PipeDiskFull();
  } catch (const std::bad_alloc& e) {
    const std::exception& base = e;
    EXPECT_EQ(0, strncmp(base.what(), "DISK_FULL", 9));
  }
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // dup returns the lowest free number. If 0 to 5 are open it gives 6, and after the close a limit
  // of 6 leaves no number to hand out.
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  // Only the soft limit is lowered. The hard limit stays, so the saved values can be set again
  // without special rights.
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below it is taken
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  // The result is kept and checked later, so that the limit is back before anything else needs a
  // descriptor.
  const int32_t started = StartJob(item);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(0, started);
  EXPECT_EQ(kJobOutOfMemory, item->lStatusLong);
  EXPECT_NE(nullptr, item->pAllocBuffer);  // failed at the first pipe
  EXPECT_EQ(nullptr, item->PipeCreated[0]);
  EXPECT_EQ(1, EndJob(item));
  ExpectJobFreed(item);
}

}  // namespace
