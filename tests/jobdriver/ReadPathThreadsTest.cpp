// The job's real threads on a simulated scanner, read as the host reads: StartJob, then for each
// page StartPage, ReadScanInternal until the page's end and EndPage, then EndJob. The pages are
// compared byte for byte with the simulator's image data run through the same stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DriverLog.h"
#include "IOThreadFixture.h"
#include "JobCallbackRecorder.h"
#include "JobReadFixture.h"
#include "JobStartFixture.h"
#include "engine/CImageProcess.h"
#include "jobdriver/IOThread.h"
#include "jobdriver/JobImageProcess.h"
#include "jobdriver/JobPage.h"
#include "jobdriver/JobReadPath.h"
#include "jobdriver/JobStageThreads.h"

namespace {

// A model whose front stage list (and rear stage list, with `rearCut`) is one Modify Width stage
// cutting `cut` (`rearCut`) bytes off each line.
class ModifyWidthModel : public JobTestModel {
 public:
  ModifyWidthModel(std::vector<Device_Features> features, uint32_t cut, uint32_t rearCut = 0)
      : JobTestModel(std::move(features)), cut_{cut, rearCut} {}
  void GetImageProcessVariable(uint32_t index, uint32_t* count,
                               CImageProcess_InitializeParameter** list) override {
    *count = 0;
    if (index > 1 || cut_[index] == 0) return;
    block_[index] = {NewScanParameter.BytesPerLine, NewScanParameter.BytesPerLine - cut_[index], 255};
    entry_[index] = {kStageModifyWidth, &block_[index]};
    *count = 1;
    *list = &entry_[index];
  }
  // The de-interleave unit as READ 0xB2 gave it, in lines, as the job driver's models count it
  // (the simulator states its "feeder.unit" in lines of the window).
  void GetDeMuxDuplexInformation(uint8_t* unitIsLines, uint32_t* unit) override {
    *unitIsLines = 1;
    *unit = wDeMuxDuplex;
  }

 private:
  uint32_t cut_[2];
  CImageProcess_Parameter_ModifyWidth block_[2]{};
  CImageProcess_InitializeParameter entry_[2]{};
};

// What the host read of one job.
struct HostRun {
  std::vector<PacketBytes> pages;
  std::vector<int32_t> endResults;
  int32_t status = 0;
  int32_t ended = 0;
};

// One page read in blocks of `block` bytes until its end or a failure.
PacketBytes ReadPage(CScannerManagerScannerItem* item, uint32_t block) {
  PacketBytes page, buffer(block);
  for (;;) {
    READSCAN_PARAM p{};
    p.pBuffer = buffer.data();
    p.dwBufferSize = block;
    const bool ok = ReadScanInternal(item, &p);
    page.insert(page.end(), buffer.begin(), buffer.begin() + p.dwEffectiveSize);
    if (p.blEOP || (!ok && p.lMessageLong == 0)) return page;
  }
}

// The host's loop over a started job: each page after the first is started for the I/O thread as
// ZELKStartScan starts it (not the rear side of a duplex sheet, which the front's EndPage left to
// be served from memory); `afterPage` runs after each EndPage with the pages read so far.
template <class AfterPage>
HostRun RunJob(CScannerManagerScannerItem* item, uint32_t block, AfterPage afterPage) {
  HostRun run;
  do {
    if (!run.pages.empty() && !item->blScanFromMemory) SignalIOThreadStartScan(item);
    StartPage(item);
    ++item->dwScanningPage;
    run.pages.push_back(ReadPage(item, block));
    run.endResults.push_back(EndPage(item));
    afterPage(run.pages.size());
  } while (item->blAPJobWorking && run.pages.size() < 10);
  run.status = item->lStatusLong;
  run.ended = EndJob(item);
  return run;
}

HostRun RunJob(CScannerManagerScannerItem* item, uint32_t block) {
  return RunJob(item, block, [](size_t) {});
}

// Every line of `sheet` (lines of `bpl` bytes) cut to its first `keep` bytes.
PacketBytes CutLines(const PacketBytes& sheet, uint32_t bpl, uint32_t keep) {
  PacketBytes out;
  for (size_t at = 0; at + bpl <= sheet.size(); at += bpl)
    out.insert(out.end(), sheet.begin() + at, sheet.begin() + at + keep);
  return out;
}

// Equal bytes, or where two byte strings first differ.
::testing::AssertionResult SameBytes(const PacketBytes& want, const PacketBytes& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  if (at == want.size() && at == got.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "sizes " << want.size() << " and " << got.size() << ", first difference at byte " << at;
}

class ReadPathThreadsTest : public JobStartTest {
 protected:
  void SetUp() override {
    JobStartTest::SetUp();
    gJobDriverThreadEntries[kJobDriverThreadImage] = ImageProcesingThread;
    gJobDriverThreadEntries[kJobDriverThreadDeDuplex] = DeDuplexThread;
    gJobDriverThreadEntries[kJobDriverThreadIO] = IOThread;
  }
  // Adds, lists and opens one device whose INQUIRY offers JPEG transfer: `handle`, `item`, `device`.
  void OpenJpegCapableDevice() {
    Add("C1");
    std::vector<uint8_t> inquiry(256);
    inquiry.resize(static_cast<size_t>(usbsim_get_bytes(devices[0], "inquiry", inquiry.data(), 256)));
    ASSERT_GT(inquiry.size(), 93u);
    inquiry[93] |= 0x08;  // JPEG transfer
    ASSERT_EQ(0, usbsim_set_bytes(devices[0], "inquiry", inquiry.data(), static_cast<int>(inquiry.size())));
    List();
    ASSERT_EQ(0, ZELKInitializeDevice(0, nullptr, &handle));
    item = ItemOf(handle);
    ASSERT_NE(nullptr, item);
    device = devices[0];
    Item("calibration.format", CalibrationInformation(3));
  }
  // A small colour page in JPEG transfer.
  static void ColourJpegPage(SCANPARAMETER_UNION* host) {
    host->ScanMode = 0x3000004;
    host->BitsPerPixel = 24;
    host->PixelNum = 200;
    host->BytesPerLine = 600;
    host->LineNum = 64;
    host->Width = 600;
    host->Length = 192;
  }
  // The manager and the simulator's devices gone, for the next case of a table.
  void CloseDevices() {
    delete pManager;
    pManager = nullptr;
    usbsim_reset();
    devices.clear();
  }
  // Readies a listed, opened device for a feeder job with the Modify Width model of `features`;
  // every image READ answers a ramp.
  void Prepare(CScannerManagerScannerItem* it, int dev, std::vector<Device_Features> features,
               const SCANPARAMETER_UNION& host) {
    auto* model = new ModifyWidthModel(std::move(features), kCut);
    model->InquiryData = it->pScanner->InquiryData;
    model->SetAPScanParameter(&host);
    delete it->pScanner;
    it->pScanner = model;
    ASSERT_EQ(0, usbsim_set_bytes(dev, "calibration.format", CalibrationInformation(3).data(), 36));
    ASSERT_EQ(0, usbsim_rule(dev, "image 1048576 fill=ramp repeat=100000")) << usbsim_error();
  }
  // A page as the simulator sends it (each READ of the I/O thread's size a ramp), through the stage.
  static PacketBytes Expected(CScannerManagerScannerItem* it) {
    SCANPARAMETER_UNION derived;
    it->pScanner->GetNewScanParameter(&derived);
    PacketBytes sheet;
    const uint64_t size = static_cast<uint64_t>(derived.BytesPerLine) * derived.LineNum;
    while (sheet.size() < size) {
      const uint64_t left = size - sheet.size();
      sheet =
          Join(sheet, Ramp(static_cast<uint32_t>(left < it->dwDefaultIOSize ? left : it->dwDefaultIOSize)));
    }
    return CutLines(sheet, derived.BytesPerLine, derived.BytesPerLine - kCut);
  }
  static constexpr uint32_t kCut = 50;
};

// Three sheets of a simplex job with a front stage, the I/O thread waiting for each page's start:
// every page byte for byte, in order; the feeder is empty after the third and the job ends there.
TEST_F(ReadPathThreadsTest, SimplexJobDeliversEveryPage) {
  OpenFirst();
  ScopedDriverLog log(1);
  SCANPARAMETER_UNION host = SmallFeederPage();
  host.CtrlMode = 1;
  Prepare(item, device, {60}, host);
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  ASSERT_TRUE(IsValidZelkThread(&item->threadImageProcess));
  const PacketBytes expected = Expected(item);
  ASSERT_EQ(800u * 200u, expected.size());
  const HostRun run = RunJob(item, 8192, [&](size_t pages) {
    if (pages == 2) usbsim_set_value(device, "paper", 0);
  });
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(1, run.ended);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), run.endResults);
  ASSERT_EQ(3u, run.pages.size());
  for (size_t k = 0; k < run.pages.size(); ++k) EXPECT_TRUE(expected == run.pages[k]) << "page " << k + 1;
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=No paper in ADF"));
  ExpectJobFreed(item);
}

// Duplex feeder jobs of two sheets with a front and a rear Modify Width stage, read as the host
// reads, front then rear page of each sheet: every side byte for byte the simulator's side through
// its stage, the rear (cut shorter) ending with zero bytes up to the front's length.
struct DuplexJobCase {
  const char* name;
  long scheme;  // the feeder's duplex scheme: 1 interleaved stream (mode 1), 0 front and rear READs (mode 7)
  bool deInterleave;  // pipeline mask 7 (de-interleave and image threads) or 5 (image thread alone)
};

const DuplexJobCase kDuplexJobCases[] = {
    {"mode 1 de-interleave and image threads", 1, true},
    {"mode 7 image thread over both I/O pipes", 0, false},
};

class ReadPathThreadsDuplex : public ReadPathThreadsTest,
                              public ::testing::WithParamInterface<DuplexJobCase> {};

TEST_P(ReadPathThreadsDuplex, EverySideInOrder) {
  const DuplexJobCase& c = GetParam();
  const uint32_t kRearCut = 80, kSheets = 2;
  OpenFirst();
  ScopedDriverLog log(1);
  SCANPARAMETER_UNION host = SmallFeederPage();
  host.ScanMethod = 4;
  auto* model = new ModifyWidthModel({}, kCut, kRearCut);
  model->InquiryData = item->pScanner->InquiryData;
  model->SetAPScanParameter(&host);
  delete item->pScanner;
  item->pScanner = model;
  Item("calibration.format", CalibrationInformation(3));
  Item("calibration.columns", std::vector<uint8_t>(24, 0xC8));
  usbsim_set_value(device, "feeder.duplex", c.scheme);
  usbsim_set_value(device, "feeder.unit", 2 * host.BytesPerLine);  // units of two lines
  usbsim_set_value(device, "feeder.pages", kSheets);
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  EXPECT_EQ(c.deInterleave, IsValidZelkThread(&item->threadDeMux));
  EXPECT_TRUE(IsValidZelkThread(&item->threadImageProcess));
  EXPECT_EQ(c.deInterleave, item->pIOPipeRear == nullptr);
  SCANPARAMETER_UNION derived;
  item->pScanner->GetNewScanParameter(&derived);
  const uint32_t bpl = derived.BytesPerLine;
  const HostRun run = RunJob(item, 8192);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(1, run.ended);
  EXPECT_EQ(std::vector<int32_t>(2 * kSheets, 1), run.endResults);
  ASSERT_EQ(2 * kSheets, run.pages.size());
  for (uint32_t k = 0; k < kSheets; ++k) {
    SCOPED_TRACE("sheet " + std::to_string(k + 1));
    const PacketBytes front = SimSheet(device, k + 1, "front"), rear = SimSheet(device, k + 1, "rear");
    ASSERT_EQ(static_cast<size_t>(bpl) * derived.LineNum, front.size());
    ASSERT_EQ(front.size(), rear.size());
    ASSERT_FALSE(front == rear);
    EXPECT_TRUE(SameBytes(CutLines(front, bpl, bpl - kCut), run.pages[2 * k]));
    EXPECT_TRUE(SameBytes(
        Join(CutLines(rear, bpl, bpl - kRearCut), PacketBytes((kRearCut - kCut) * derived.LineNum, 0)),
        run.pages[2 * k + 1]));
  }
  EXPECT_TRUE(log.Has("IOTHREAD: Do End Job , Reason=No paper in ADF"));
  EXPECT_EQ(0, usbsim_violations(device));
  ExpectJobFreed(item);
}

INSTANTIATE_TEST_SUITE_P(Feeder, ReadPathThreadsDuplex, ::testing::ValuesIn(kDuplexJobCases),
                         NameOf<DuplexJobCase>);

// A cancel from another thread while the host reads: the job ends without a hang.
TEST_F(ReadPathThreadsTest, CancelFromAnotherThreadEndsTheJob) {
  OpenFirst();
  Prepare(item, device, {}, SmallFeederPage());
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  std::atomic<bool> reading{false};
  std::thread canceller([&] {
    while (!reading.load()) std::this_thread::yield();
    EnterZelkCriticalSection(&item->csScanningStatus);
    item->blCancelFlag = 1;
    LeaveZelkCriticalSection(&item->csScanningStatus);
    SignalIOThreadStartScan(item);
  });
  HostRun run;
  do {
    StartPage(item);
    ++item->dwScanningPage;
    if (run.pages.size() == 1) reading = true;
    run.pages.push_back(ReadPage(item, 4096));
    run.endResults.push_back(EndPage(item));
  } while (item->blAPJobWorking && run.pages.size() < 20);
  reading = true;
  canceller.join();
  EXPECT_LT(run.pages.size(), 20u) << "the cancel ended the job";
  EXPECT_EQ(1, EndJob(item));
  ExpectJobFreed(item);
}

// A cancelled duplex job whose sides arrive interleaved (mode 1), through the exports: the rear
// pipe holds fewer bytes than the front pages carried (a JPEG rear side is a stream of its own
// size; a sheet the cancel cut short), and the page and the job end without waiting for rear bytes
// that never come. Once ZELKStopScan after a cancelling callback, once ZELKStopJob between sheets
// hung there.
TEST_F(ReadPathThreadsTest, ACancelledDuplexJobDoesNotWaitForRearBytes) {
  const struct {
    const char* name;
    bool jpeg;
    int32_t answer;  // of the first call
    size_t pages;    // read before ZELKStopJob
  } cases[] = {
      {"colour JPEG sheet, the callback cancels", true, 2, 1},
      {"continuous gray sheets, ZELKStopJob after two sheets", false, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenJpegCapableDevice();
    usbsim_set_value(device, "feeder.duplex", 1);
    usbsim_set_value(device, "feeder.pages", 5);
    SCANPARAMETER_UNION host = SmallFeederPage();
    host.ScanMethod = 4;
    if (!c.jpeg) usbsim_set_value(device, "feeder.continuous", 1);
    if (c.jpeg) {
      usbsim_set_value(device, "feeder.jpeg", 3);
      ColourJpegPage(&host);
    }
    ASSERT_EQ(0, ZELKStartJob(0, &handle));
    ASSERT_EQ(0, ZELKSetParameter(0, &handle, &host));
    JobCallbackRecorder recorder;
    recorder.Answers({c.answer});
    for (size_t k = 0; k < c.pages; ++k) {
      recorder.Clear();
      ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 0));
      ASSERT_TRUE(recorder.WaitForLastCall());
      ZELKStopScan(0, &handle, 0);
    }
    ZELKStopJob(0, &handle);
    EXPECT_EQ(0, item->blAPJobWorking);
    ExpectJobFreed(item);
    CloseDevices();
  }
}

// A colour JPEG duplex side is a stream of its own length, which the rear pipe holds whole while
// the host reads the front side: a side longer than the rear pipe's first size grows the pipe, so
// that neither the writer of the rear bytes waits for a reader that first wants the front side's
// end, nor a cancel then waits for them. The scanner here never ends the side (every image READ
// answers in full); once the rear pipe held more than its first size the host cancels, and
// ZELKStopJob ends the job with the cancel status. Interleaved sides (mode 1, the de-interleave
// thread writes the rear pipe) and a front and a rear READ in turn (mode 7, the I/O thread writes
// it) once stopped there for good.
TEST_F(ReadPathThreadsTest, AJpegDuplexSideLongerThanTheRearPipeGrowsIt) {
  const struct {
    const char* name;
    long scheme;  // "feeder.duplex": 1 interleaved, 0 mode 7
  } cases[] = {{"mode 1, interleaved sides", 1}, {"mode 7, a front and a rear READ in turn", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenJpegCapableDevice();
    usbsim_set_value(device, "feeder.duplex", c.scheme);
    usbsim_set_value(device, "feeder.pages", 2);
    ASSERT_EQ(0, usbsim_rule(device, "READ dt=0: status 0")) << usbsim_error();
    SCANPARAMETER_UNION host = SmallFeederPage();
    host.ScanMethod = 4;
    ColourJpegPage(&host);
    ASSERT_EQ(0, ZELKStartJob(0, &handle));
    ASSERT_EQ(0, ZELKSetParameter(0, &handle, &host));
    JobCallbackRecorder recorder;
    ASSERT_EQ(0, ZELKStartScan(recorder.context(), &handle, JobCallbackRecorder::Callback, 0));
    ASSERT_NE(nullptr, item->pReadPipeRear);
    const int64_t firstSize = item->pReadPipeRear->GetFigures().i64TotalBufferSize;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (item->pReadPipeRear->GetFigures().i64DataSize <= firstSize &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (item->pReadPipeRear->GetFigures().i64DataSize <= firstSize) {
      // The job's threads wait on each other for good: no stop could end them.
      fprintf(stderr, "%s: the rear pipe stayed full, the job hangs\n", c.name);
      std::abort();
    }
    EXPECT_EQ(0, ZELKStopScan(0, &handle, 1));
    EXPECT_EQ(kJobReadAbort, ZELKStopJob(0, &handle));
    EXPECT_EQ(0, item->blAPJobWorking);
    ExpectJobFreed(item);
    CloseDevices();
  }
}

// Two devices scanning at once from two host threads, each its own pages.
TEST_F(ReadPathThreadsTest, TwoDevicesAtOnce) {
  Add("R1");
  Add("R2");
  List();
  CScannerManagerScannerItem* items[2] = {};
  uint32_t handles[2] = {};
  const ZelkDrvDeviceHandleMapNode* node = pManager->FirstNode();
  for (int i = 0; i < 2; ++i, node = node->next) {
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(0, ZELKInitializeDevice(0, const_cast<char*>(node->name), &handles[i]));
    items[i] = ItemOf(handles[i]);
    SCANPARAMETER_UNION host = SmallFeederPage();
    host.JobPages = 2;
    Prepare(items[i], devices[i], {}, host);
  }
  HostRun runs[2];
  int32_t started[2] = {};
  auto host = [&](int i) {
    started[i] = StartJob(items[i]);
    if (started[i]) runs[i] = RunJob(items[i], 16384);
  };
  std::thread a(host, 0), b(host, 1);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1, started[i]);
    const PacketBytes expected = Expected(items[i]);
    ASSERT_EQ(2u, runs[i].pages.size());
    for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(expected == runs[i].pages[k]) << "page " << k + 1;
    ExpectJobFreed(items[i]);
  }
}

// A duplex job of two sheets through the real stage threads from a hand-built I/O stream, read as
// the host reads, front page then rear page: mask 7 (the device interleaves the sides in units of a
// line: de-interleave and image threads) and mask 5 (the I/O thread's rear pipe beside its packets:
// the image thread alone). Front lines lose 10 bytes, rear lines 20; the shorter rear side ends
// with zero bytes up to the front's length.
TEST(JobDuplexPipelineThreads, FrontAndRearPagesThroughTheStageThreads) {
  const uint32_t bpl = 100, lines = 6;
  for (bool interleaved : {true, false}) {
    SCOPED_TRACE(interleaved ? "mask 7" : "mask 5");
    JobReadItem job;
    job.Duplex();
    CScannerManagerScannerItem* it = job.item;
    auto io = MakeTestPipe(), ioRear = MakeTestPipe(), mid = MakeTestPipe(), midRear = MakeTestPipe();
    std::vector<uint8_t> work(16 * 65536);
    it->dwScanBufferSize = 65536;
    it->pIOBufferRear = work.data() + 4 * 65536;
    it->pImageBuffer = work.data() + 8 * 65536;
    it->dwDeDuplexInterlaceSize = bpl;
    it->DuplexModeThisJob = 1;
    it->pIOPipe = io.get();
    it->pDeDuplexOutputPipe = it->pImageInputPipe = interleaved ? mid.get() : io.get();
    it->pDeDuplexOutputPipeRear = it->pImageInputPipeRear = interleaved ? midRear.get() : ioRear.get();
    it->pImageOutputPipe = it->pReadPipe = job.front.get();
    it->pImageOutputPipeRear = it->pReadPipeRear = job.rear.get();
    CImageProcess front(JobStageTable(), CImageProcess_JobCodes),
        rear(JobStageTable(), CImageProcess_JobCodes);
    CImageProcess_Parameter_ModifyWidth cutFront = {bpl, bpl - 10, 255}, cutRear = {bpl, bpl - 20, 255};
    CImageProcess_InitializeParameter f = {kStageModifyWidth, &cutFront}, r = {kStageModifyWidth, &cutRear};
    ASSERT_TRUE(front.Initialize(1, &f));
    ASSERT_TRUE(rear.Initialize(1, &r));
    it->pImageProcessObj = &front;
    it->pImageProcessRearObj = &rear;
    // The sides of sheet k: front lines from byte 17k on, rear lines from 100 + 17k on.
    JobPacketWriter in(io.get()), inRear(ioRear.get());
    for (uint32_t k = 0; k < 2; ++k) {
      const PacketBytes sideF = CountingBytes(bpl * lines, 17 * k),
                        sideR = CountingBytes(bpl * lines, 100 + 17 * k);
      for (uint32_t part = 0; part < 2; ++part) {  // two packets of three lines a side
        const uint32_t at = part * 3 * bpl, n = 3 * bpl;
        if (interleaved) {
          PacketBytes block;
          for (uint32_t y = 0; y < 3; ++y)
            block = Join(
                Join(block, PacketBytes(sideF.begin() + at + y * bpl, sideF.begin() + at + (y + 1) * bpl)),
                PacketBytes(sideR.begin() + at + y * bpl, sideR.begin() + at + (y + 1) * bpl));
          in.Image(block, part == 1);
        } else {
          in.Image(PacketBytes(sideF.begin() + at, sideF.begin() + at + n), part == 1);
          inRear.Bytes(PacketBytes(sideR.begin() + at, sideR.begin() + at + n));
        }
      }
      in.EndOfPage(k == 0 ? 1 : 0).PageResult(k == 1, k == 0 ? 1 : 0);
    }
    ZELK_THREAD dedup = 0, image = 0;
    unsigned long id = 0;
    if (interleaved) {
      ASSERT_TRUE(CreateZelkThread(&dedup, DeDuplexThread, it, &id));
    }
    ASSERT_TRUE(CreateZelkThread(&image, ImageProcesingThread, it, &id));
    std::vector<PacketBytes> pages;
    std::vector<int32_t> results;
    do {
      StartPage(it);
      if (!it->blScanFromMemory) ++it->dwScanningPage;
      pages.push_back(ReadPage(it, 256));
      results.push_back(EndPage(it));
    } while (it->blAPJobWorking && pages.size() < 8);
    if (interleaved) {
      WaitZelkThread(&dedup);
      DestroyZelkThread(&dedup);
    }
    WaitZelkThread(&image);
    DestroyZelkThread(&image);
    it->pImageProcessObj = it->pImageProcessRearObj = nullptr;
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), results);
    ASSERT_EQ(4u, pages.size());
    for (uint32_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(CutLines(CountingBytes(bpl * lines, 17 * k), bpl, bpl - 10), pages[2 * k]);
      EXPECT_EQ(
          Join(CutLines(CountingBytes(bpl * lines, 100 + 17 * k), bpl, bpl - 20), PacketBytes(10 * lines, 0)),
          pages[2 * k + 1]);
    }
    EXPECT_EQ(0, job.front->GetFigures().i64DataSize);
    EXPECT_EQ(0, job.rear->GetFigures().i64DataSize);
  }
}

}  // namespace
