// The de-interleave and image-processing threads, run for real on hand-built packet streams in
// their input pipes: what reaches their output pipes, page counts, failures and cancels.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CImageProcess.h"
#include "PipePackets.h"
#include "StageThreads.h"
#include "ZelkRecords.h"

namespace {

// Runs a stage thread as the job start does and waits for it to end after the job's last packet.
void RunStage(JobThread which) {
  ASSERT_NE(nullptr, gJobThreadEntries[which]);  // the stage's own entry is the default
  ZELK_THREAD thread = 0;
  unsigned long id = 0;
  ASSERT_TRUE(CreateZelkThread(&thread, gJobThreadEntries[which], nullptr, &id));
  ASSERT_TRUE(WaitZelkThread(&thread));
}

PacketBytes Slice(const PacketBytes& b, uint32_t from, uint32_t to) {
  return PacketBytes(b.begin() + from, b.begin() + to);
}

class ScopedSwappedSides {
 public:
  explicit ScopedSwappedSides(bool swapped) : saved_(Byte()) { Byte() = swapped ? 1 : 0; }
  ~ScopedSwappedSides() { Byte() = saved_; }
  ScopedSwappedSides(const ScopedSwappedSides&) = delete;
  ScopedSwappedSides& operator=(const ScopedSwappedSides&) = delete;

 private:
  static uint8_t& Byte() { return reinterpret_cast<uint8_t*>(&InquiryData)[158]; }
  uint8_t saved_;
};

class DeMuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pIOPipe = job_.NewPipe();
    pDeDuplexOutputPipe = job_.NewPipe();
    pDeDuplexOutputPipeRear = job_.NewPipe();
    blDuplex = blDeMuxDuplex = 1;
    DuplexModeThisJob = 1;
    dwDeDuplexInterlaceSize = 100;
  }
  PacketWriter In() { return PacketWriter(pIOPipe); }

  ScopedJobGlobals job_;
};

// Unit 100 over a 400-byte block: front 0-99 and 200-299, rear 100-199 and 300-399; INQUIRY byte
// 158 bit 0 exchanges the sides. The end of page moves one page count along.
TEST_F(DeMuxTest, SplitsStepsIntoFrontPacketsAndRearBytes) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    ScopedSwappedSides sides(swapped);
    const PacketBytes block = CountingBytes(400);
    In().Image(block, true).EndOfPage().JpegInfo(1, 2, 3, 4, 5).PageStatus(true);
    RunStage(kJobThreadDeMux);
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pDeDuplexOutputPipe);
    ASSERT_EQ(4u, out.size());
    const PacketBytes first = Join(Slice(block, 0, 100), Slice(block, 200, 300));
    const PacketBytes second = Join(Slice(block, 100, 200), Slice(block, 300, 400));
    EXPECT_EQ(200u, out[0].header.dwSize);
    EXPECT_EQ(200u, out[0].header.dwEffectiveSize);
    EXPECT_EQ(swapped ? second : first, out[0].payload);
    EXPECT_EQ(swapped ? first : second, TakeBytes(pDeDuplexOutputPipeRear, 200));
    EXPECT_EQ(kPacketEndOfPage, out[1].header.dwType);
    EXPECT_EQ(kPacketJpegInfo, out[2].header.dwType);
    EXPECT_EQ(kJpegInfoPayloadSize, out[2].payload.size());
    EXPECT_EQ(0u, PipePageCount(pIOPipe));
    EXPECT_EQ(1u, PipePageCount(pDeDuplexOutputPipe));
    pDeDuplexOutputPipe->DecreasePageCount();
  }
}

// The short last step of a page: in mode 3 the rear part starts a full unit after the step, in
// mode 2 right after the front part; in mode 1 a short remainder takes what is left of each side
// instead of wrapping the count, its rear part right after its front part (a whole unit on lies
// past the block); bytes the block does not have go out as zeros.
TEST_F(DeMuxTest, TheLastStepOfAPageMayBeShort) {
  struct Case {
    const char* name;
    uint32_t mode, blockSize, effective;
    PacketBytes front, rear;
  };
  const PacketBytes b130 = CountingBytes(130), b300 = CountingBytes(300);
  const std::vector<Case> cases = {
      {"mode 3", 3, 130, 60, Slice(b130, 0, 30), Slice(b130, 100, 130)},
      {"mode 2", 2, 60, 60, Slice(b130, 0, 30), Slice(b130, 30, 60)},
      {"mode 1, odd units", 1, 300, 300, Join(Slice(b300, 0, 100), Slice(b300, 200, 250)),
       Join(Slice(b300, 100, 200), Slice(b300, 250, 300))},
      {"mode 3, a block without the rear part", 3, 100, 60, Slice(b130, 0, 30), PacketBytes(30, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplexModeThisJob = c.mode;
    PipePacketHeader h = Header(kPacketImage, c.blockSize);
    h.dwEffectiveSize = c.effective;
    h.blLastImagePacket = 1;
    In().Raw(h, CountingBytes(c.blockSize)).EndOfPage().PageStatus(true);
    RunStage(kJobThreadDeMux);
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pDeDuplexOutputPipe);
    EXPECT_EQ(c.front, out[0].payload);
    EXPECT_EQ(c.rear, TakeBytes(pDeDuplexOutputPipeRear, static_cast<uint32_t>(c.rear.size())));
    EXPECT_EQ(0, PipeDataSize(pDeDuplexOutputPipeRear));
    pDeDuplexOutputPipe->DecreasePageCount();
  }
}

// The de-interleave thread feeding the host's read path: two interleaved duplex sheets arrive as
// four pages, each front ending with 0x83 and each rear page, served from memory, with 0x82.
TEST_F(DeMuxTest, InterleavedSheetsReachTheHostAsFrontAndRearPages) {
  pReadPipe = pDeDuplexOutputPipe;
  pReadPipeRear = pDeDuplexOutputPipeRear;
  gSaveScanParameter.ScanMethod = 4;
  std::vector<PacketBytes> fronts, rears;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PacketBytes interleaved, front, rear;
    for (uint32_t step = 0; step < 5; ++step) {
      const PacketBytes f = CountingBytes(100, sheet * 50 + step), r = CountingBytes(100, 200 + sheet + step);
      interleaved = Join(Join(interleaved, f), r);
      front = Join(front, f);
      rear = Join(rear, r);
    }
    fronts.push_back(front);
    rears.push_back(rear);
    In().Image(Slice(interleaved, 0, 600)).Image(Slice(interleaved, 600, 1000), true).EndOfPage(sheet == 0);
    In().PageStatus(sheet == 1, sheet == 0);
  }
  ZELK_THREAD thread = 0;
  unsigned long id = 0;
  ASSERT_TRUE(CreateZelkThread(&thread, gJobThreadEntries[kJobThreadDeMux], nullptr, &id));
  auto readPage = [](uint8_t endStatus) {
    PacketBytes page;
    for (int call = 0; call < 10; ++call) {
      PacketBytes buffer(256);
      IOStatus2 q;
      memset(&q, 0, sizeof q);
      q.pBuffer = buffer.data();
      q.dwBufferSize = 256;
      EXPECT_EQ(1, ReadScanEx2(&q));
      const bool end = (q.bStatus[0] & 0x02) != 0;
      page = Join(page, Slice(buffer, 0, end ? 500 - static_cast<uint32_t>(page.size()) : 256));
      if (end) {
        EXPECT_EQ(endStatus, q.bStatus[0] & ~0x04);
        break;
      }
    }
    return page;
  };
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE(sheet);
    StartPage();
    ++dwScanningPage;
    EXPECT_EQ(fronts[sheet], readPage(0x83));
    EXPECT_TRUE(EndPage());
    ASSERT_EQ(1, blScanFromMemory);
    StartPage();
    ++dwScanningPage;
    EXPECT_EQ(rears[sheet], readPage(0x82));
    EXPECT_TRUE(EndPage());
  }
  EXPECT_EQ(0, blAPJobWorking);
  EXPECT_EQ(0, blThreadScanning);
  EXPECT_TRUE(WaitZelkThread(&thread));
  EXPECT_EQ(0, PipeDataSize(pReadPipe));
  EXPECT_EQ(0, PipeDataSize(pReadPipeRear));
}

// An unlimited-length job grows the rear pipe when a unit no longer fits; when it cannot grow the
// header carries 127/2006 and only the rear side stops.
TEST(DeMuxGrowthTest, AnUnlimitedJobGrowsTheRearPipe) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    ScopedJobGlobals job;
    pIOPipe = job.NewPipe();
    pDeDuplexOutputPipe = job.NewPipe();
    pDeDuplexOutputPipeRear = job.NewPipe();
    blDuplex = blDeMuxDuplex = blUnlimitScanLength = 1;
    DuplexModeThisJob = 1;
    dwDeDuplexInterlaceSize = 0x300000;  // 3 MiB per side
    const uint32_t held = 0x280000;
    PacketWriter(pDeDuplexOutputPipeRear).Bytes(PacketBytes(held, 7));  // the host has not read yet
    PacketWriter(pIOPipe)
        .Image(CountingBytes(200))
        .Image(CountingBytes(200), true)
        .EndOfPage()
        .PageStatus(true);
    const int64_t before = pDeDuplexOutputPipeRear->GetFigures().i64TotalBufferSize;
    {
      ScopedEngineAllocFailure refuse(failing ? 0 : 1000, kPipeBlockSize);
      RunStage(kJobThreadDeMux);
    }
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pDeDuplexOutputPipe);
    EXPECT_EQ(failing ? 127u : 0u, out[0].header.dwStatus);
    EXPECT_EQ(failing ? 2006u : 0u, out[0].header.dwStatusLong);
    EXPECT_EQ(CountingBytes(100), out[0].payload);
    EXPECT_EQ(CountingBytes(100), out[1].payload);  // the front side goes on
    const PipeFigures rear = pDeDuplexOutputPipeRear->GetFigures();
    EXPECT_EQ(failing ? before : before + kPipeBlockSize, rear.i64TotalBufferSize);
    EXPECT_EQ(failing ? held : held + 200, rear.i64DataSize);
  }
}

// One C24ToG8 stage over lines of `pixels` pixels.
std::unique_ptr<CImageProcess> GrayPipeline(uint32_t pixels, CImageProcess_Parameter_ColorToGray* block) {
  memset(block, 0, sizeof *block);
  block->dwPixel = pixels;
  block->ColorFilter = 2;  // the green channel
  CImageProcess_InitializeParameter request = {kStageC24ToG8, block};
  auto pipeline = std::make_unique<CImageProcess>();
  EXPECT_TRUE(pipeline->Initialize(1, &request));
  return pipeline;
}

// Green channel of counting colour bytes: 1, 4, 7, ...
PacketBytes GreenOf(const PacketBytes& rgb) {
  PacketBytes g;
  for (size_t i = 1; i < rgb.size(); i += 3) g.push_back(rgb[i]);
  return g;
}

class ImageStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pImageInputPipe = job_.NewPipe();
    pImageOutputPipe = job_.NewPipe();
  }
  PacketWriter In() { return PacketWriter(pImageInputPipe); }

  ScopedJobGlobals job_;
  CImageProcess_Parameter_ColorToGray block_{}, rearBlock_{};
};

// Image packets go through the pipeline; status-only, JPEG-information and MICR packets pass
// unchanged; a page count moves only when an end of page follows image data.
TEST_F(ImageStageTest, ProcessesImagePacketsAndForwardsTheRest) {
  auto front = GrayPipeline(5, &block_);
  pImageProcessObj = front.get();
  const PacketBytes a = CountingBytes(15), b = CountingBytes(15, 100);
  In().JpegInfo(9, 8, 7, 6, 5).Micr(3, 4, "12345").Image(a).Image(b, true).Status(0, 0).EndOfPage();
  In().EndOfPage().PageStatus(true);
  RunStage(kJobThreadImage);
  std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pImageOutputPipe);
  ASSERT_EQ(8u, out.size());
  EXPECT_EQ(kJpegInfoPayloadSize, out[0].payload.size());
  EXPECT_EQ(kMicrPayloadSize, out[1].payload.size());
  EXPECT_EQ(GreenOf(a), out[2].payload);
  EXPECT_EQ(GreenOf(b), out[3].payload);
  EXPECT_EQ(1, out[3].header.blLastImagePacket);
  EXPECT_EQ(kPacketImage, out[4].header.dwType);
  EXPECT_EQ(0u, out[4].header.dwSize);
  EXPECT_EQ(kPacketEndOfPage, out[5].header.dwType);
  EXPECT_EQ(kPacketEndOfPage, out[6].header.dwType);
  // The status-only packet is image data too, so its end of page moved a count; the empty page's
  // did not.
  EXPECT_EQ(1u, PipePageCount(pImageOutputPipe));
  EXPECT_EQ(1u, PipePageCount(pImageInputPipe));
}

// A failing stage gives one status-only packet with the pipeline's status; the rest of the job's
// image data is dropped and the other packets pass.
TEST_F(ImageStageTest, AFailingStageStopsTheImageDataOnly) {
  auto front = GrayPipeline(5, &block_);
  pImageProcessObj = front.get();
  In().Image(CountingBytes(15)).Image(CountingBytes(15)).EndOfPage().PageStatus(false);
  In().Image(CountingBytes(15)).EndOfPage().PageStatus(true);
  {
    ScopedEngineAllocFailure refuse(0);
    RunStage(kJobThreadImage);
  }
  std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pImageOutputPipe);
  std::vector<uint32_t> types;
  for (const PipePacket& p : out) types.push_back(p.header.dwType);
  EXPECT_EQ((std::vector<uint32_t>{kPacketImage, kPacketEndOfPage, kPacketPageStatus, kPacketEndOfPage,
                                   kPacketPageStatus}),
            types);
  EXPECT_EQ(0u, out[0].header.dwSize);
  EXPECT_EQ(152u, out[0].header.dwStatus);
  EXPECT_EQ(2006u, out[0].header.dwStatusLong);
}

// After a cancelled page status every image packet is dropped, in both stages.
TEST_F(ImageStageTest, ACancelledPageStatusDropsTheRestOfTheImageData) {
  pIOPipe = pImageInputPipe;
  pDeDuplexOutputPipe = pImageOutputPipe;
  pDeDuplexOutputPipeRear = job_.NewPipe();
  dwDeDuplexInterlaceSize = 10;
  for (JobThread stage : {kJobThreadImage, kJobThreadDeMux}) {
    SCOPED_TRACE(stage);
    blCancelFlag = 1;
    In().PageStatus(false).Image(CountingBytes(40)).EndOfPage().PageStatus(true);
    RunStage(stage);
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pImageOutputPipe);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(kPacketEndOfPage, out[1].header.dwType);
    EXPECT_EQ(0, PipeDataSize(pDeDuplexOutputPipeRear));
    pImageOutputPipe->DecreasePageCount();
  }
}

// The duplex stage runs the rear side first; the shorter side of a page is made as long as the
// other with zero bytes, on the rear pipe or inside the front packet. A side without a pipeline
// passes its data unchanged.
TEST_F(ImageStageTest, TheDuplexStageBalancesBothSidesOfAPage) {
  blDuplex = 1;
  pImageInputPipeRear = job_.NewPipe();
  pImageOutputPipeRear = job_.NewPipe();
  auto gray = GrayPipeline(5, &block_);
  const PacketBytes front = CountingBytes(15), rear = CountingBytes(15, 60);
  for (bool grayFront : {false, true}) {
    SCOPED_TRACE(grayFront);
    pImageProcessObj = grayFront ? gray.get() : nullptr;
    pImageProcessRearObj = grayFront ? nullptr : gray.get();
    In().Image(front, true).EndOfPage().PageStatus(true);
    PacketWriter(pImageInputPipeRear).Bytes(rear);
    RunStage(kJobThreadImage);
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pImageOutputPipe);
    if (grayFront) {
      EXPECT_EQ(Join(GreenOf(front), PacketBytes(10, 0)), out[0].payload);
      EXPECT_EQ(rear, TakeBytes(pImageOutputPipeRear, 15));
    } else {
      EXPECT_EQ(front, out[0].payload);
      EXPECT_EQ(Join(GreenOf(rear), PacketBytes(10, 0)), TakeBytes(pImageOutputPipeRear, 15));
    }
    EXPECT_EQ(0, PipeDataSize(pImageOutputPipeRear));
    pImageOutputPipe->DecreasePageCount();
  }
  pImageProcessObj = pImageProcessRearObj = nullptr;
}

// A copying stage kind that counts its resets.
std::atomic<int> gStageResets{0};
void CountReset(CImageProcess_StageInformation*) { ++gStageResets; }
const CImageProcess_StageKind kCountingTable[] = {
    {kStageNoProcessing, sizeof(CImageProcess_Parameter_Pixel), CImageProcess::InitNoProcessing, CountReset,
     CImageProcess::DoNoProcessing, nullptr},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

std::unique_ptr<CImageProcess> CountingPipeline(CImageProcess_Parameter_Pixel* block) {
  block->dwPixel = 1;
  CImageProcess_InitializeParameter request = {kStageNoProcessing, block};
  auto pipeline = std::make_unique<CImageProcess>(kCountingTable, CImageProcess_FamilyCodes);
  EXPECT_TRUE(pipeline->Initialize(1, &request));
  return pipeline;
}

// The pipelines start afresh at the first image packet of each page (and in a duplex job also at
// each end of page), never in the middle of a page.
TEST_F(ImageStageTest, PipelinesResetAtEachPage) {
  for (bool duplex : {false, true}) {
    SCOPED_TRACE(duplex);
    blDuplex = duplex;
    if (duplex) {
      pImageInputPipeRear = job_.NewPipe();
      pImageOutputPipeRear = job_.NewPipe();
    }
    CImageProcess_Parameter_Pixel frontBlock{}, rearBlock{};
    auto front = CountingPipeline(&frontBlock);
    auto rear = CountingPipeline(&rearBlock);
    pImageProcessObj = front.get();
    pImageProcessRearObj = duplex ? rear.get() : nullptr;
    gStageResets = 0;
    for (int page = 0; page < 2; ++page) {
      In().Image(CountingBytes(30)).Image(CountingBytes(30), true).EndOfPage().PageStatus(page == 1);
      if (duplex) PacketWriter(pImageInputPipeRear).Bytes(CountingBytes(60));
    }
    RunStage(kJobThreadImage);
    EXPECT_EQ(duplex ? 8 : 2, gStageResets.load());
    std::vector<PipePacket> out = ReadPacketsToEndOfJob(*pImageOutputPipe);
    EXPECT_EQ(8u, out.size());
    if (duplex) {
      EXPECT_EQ(CountingBytes(30), TakeBytes(pImageOutputPipeRear, 30));
    }
    pImageProcessObj = pImageProcessRearObj = nullptr;
  }
}

// With a reader that counts each page down as soon as it reads its end (as the host's read path
// does) and a writer that keeps the input going, every page counted into a pipe is counted out
// again: the stage counts a page on its output before the page's end can be read there.
TEST(StagePageCountTest, AReaderCountingDownAsItReadsLeavesNoPageCounted) {
  constexpr int kPages = 300;
  for (JobThread stage : {kJobThreadDeMux, kJobThreadImage}) {
    SCOPED_TRACE(stage);
    ScopedJobGlobals job;
    CImageProcess_Parameter_ColorToGray block{};
    std::unique_ptr<CImageProcess> pipeline;
    CExtPipe *in, *out;
    if (stage == kJobThreadDeMux) {
      in = pIOPipe = job.NewPipe();
      out = pDeDuplexOutputPipe = job.NewPipe();
      pDeDuplexOutputPipeRear = job.NewPipe();
      blDuplex = blDeMuxDuplex = 1;
      DuplexModeThisJob = 1;
      dwDeDuplexInterlaceSize = 15;
    } else {
      in = pImageInputPipe = job.NewPipe();
      out = pImageOutputPipe = job.NewPipe();
      pipeline = GrayPipeline(5, &block);
      pImageProcessObj = pipeline.get();
    }
    std::thread writer([in] {
      for (int page = 0; page < kPages; ++page) PacketWriter(in).Image(CountingBytes(30), true).EndOfPage();
      PacketWriter(in).PageStatus(true);
    });
    std::thread reader([out] {
      for (;;) {
        const PipePacket p = ReadPipePacket(*out);
        if (p.header.dwType == kPacketEndOfPage) out->DecreasePageCount();
        if (p.header.dwType == kPacketPageStatus && p.header.blEndOfJob) return;
      }
    });
    RunStage(stage);
    writer.join();
    reader.join();
    EXPECT_EQ(0u, PipePageCount(in));
    EXPECT_EQ(0u, PipePageCount(out));
    pImageProcessObj = nullptr;
  }
}

}  // namespace
