// The job's de-interleave and image threads on hand-built packet streams: each started as StartJob
// starts it, on an item whose input pipes hold a job's packets up to its end packet; the outputs
// are read once the thread has ended.
#include <gtest/gtest.h>

#include <vector>

#include "DriverLog.h"
#include "EngineFaults.h"
#include "JobReadFixture.h"
#include "engine/CImageProcess.h"
#include "jobdriver/JobImageProcess.h"
#include "jobdriver/JobStageThreads.h"
#include "jobdriver/zelkobj.h"

namespace {

enum : uint32_t { kUnit = 1024, kScanBuffer = 64 * 1024 };

// The item with the stage pipes: `in` and `inRear` feed the stage, the read pipes take its output.
class StageItem : public JobReadItem {
 public:
  StageItem() : work(16 * static_cast<size_t>(kScanBuffer)) {
    item->dwScanBufferSize = kScanBuffer;
    item->pIOPipe = item->pImageInputPipe = in.get();
    item->pImageInputPipeRear = inRear.get();
    item->pDeDuplexOutputPipe = item->pImageOutputPipe = front.get();
    item->pDeDuplexOutputPipeRear = item->pImageOutputPipeRear = rear.get();
    item->pIOBufferRear = work.data() + 4 * static_cast<size_t>(kScanBuffer);
    item->pImageBuffer = work.data() + 8 * static_cast<size_t>(kScanBuffer);
    item->dwDeDuplexInterlaceSize = kUnit;
    item->DuplexModeThisJob = 1;
  }
  JobPacketWriter In() { return JobPacketWriter(in.get()); }
  // Runs the thread body to its end (the input must end with the end packet).
  void Run(ZELK_THREAD_ROUTINE entry) {
    ZELK_THREAD thread;
    unsigned long id = 0;
    ASSERT_TRUE(CreateZelkThread(&thread, entry, item, &id));
    WaitZelkThread(&thread);
    DestroyZelkThread(&thread);
  }
  std::vector<std::string> FrontTrace() { return JobPacketTrace(ReadJobPacketsToEnd(front.get())); }
  PacketBytes RearBytes() {
    PacketBytes b(static_cast<size_t>(rear->GetFigures().i64DataSize));
    if (!b.empty()) rear->Read(static_cast<uint32_t>(b.size()), b.data());
    return b;
  }

  std::unique_ptr<CExtPipe> in = MakeTestPipe();
  std::unique_ptr<CExtPipe> inRear = MakeTestPipe();
  std::vector<uint8_t> work;
};

PacketBytes Part(const PacketBytes& b, size_t from, size_t n) {
  return PacketBytes(b.begin() + from, b.begin() + from + n);
}

// An image packet of `data` whose effective bytes are the first `effective`.
JobPacketHeader ImageHeader(uint32_t size, uint32_t effective, bool last) {
  JobPacketHeader h = JobHeader(kJobPacketImage, size);
  h.dwEffectiveSize = effective;
  h.blLastImagePacket = last ? 1 : 0;
  return h;
}

std::string Line(const JobPacketHeader& h, const PacketBytes& payload) {
  return DescribeJobPacket(JobPipePacket{h, payload});
}

// Whole units alternate: the front takes units 0 and 2 behind a header of half the size, the rear
// units 1 and 3.
TEST(JobDeDuplexThread, SplitsWholeUnits) {
  StageItem s;
  const PacketBytes block = CountingBytes(4 * kUnit);
  s.In().Raw(ImageHeader(4 * kUnit, 4 * kUnit, true), block).EndOfPage().PageResult(true);
  s.Run(DeDuplexThread);
  const PacketBytes front = Join(Part(block, 0, kUnit), Part(block, 2 * kUnit, kUnit));
  EXPECT_EQ((std::vector<std::string>{Line(ImageHeader(2 * kUnit, 2 * kUnit, true), front),
                                      "type=2 size=0 adf=1", "type=3 size=0 adf=1 end"}),
            s.FrontTrace());
  EXPECT_EQ(Join(Part(block, kUnit, kUnit), Part(block, 3 * kUnit, kUnit)), s.RearBytes());
  EXPECT_EQ(1u, s.front->GetFigures().dwCurrentPageCount) << "the page moved on";
  EXPECT_EQ(0u, s.in->GetFigures().dwCurrentPageCount);
}

// The page's last packet in modes 2 and 3 ends with a short step: in mode 3 the rear piece starts
// one unit after the front piece, in mode 2 right after it; the filler after the effective bytes
// is dropped.
TEST(JobDeDuplexThread, ShortLastStepOfModesTwoAndThree) {
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    StageItem s;
    s.item->DuplexModeThisJob = mode;
    const PacketBytes block = CountingBytes(2 * kUnit);
    s.In().Raw(ImageHeader(2 * kUnit, 1500, true), block).EndOfPage().PageResult(true);
    s.Run(DeDuplexThread);
    const std::vector<std::string> trace = s.FrontTrace();
    ASSERT_EQ(3u, trace.size());
    EXPECT_EQ(Line(ImageHeader(750, 750, true), Part(block, 0, 750)), trace[0]);
    EXPECT_EQ(Part(block, mode == 3 ? uint32_t{kUnit} : 750u, 750), s.RearBytes());
  }
}

// Mended: a packet before the page's last that ends inside a pair of units leaves the unfinished
// pair for the next packet, so that the sides come out as from one whole block.
TEST(JobDeDuplexThread, CarriesAnUnfinishedUnitPair) {
  StageItem s;
  const PacketBytes block = CountingBytes(4 * kUnit);
  s.In()
      .Raw(ImageHeader(3 * kUnit, 3 * kUnit, false), Part(block, 0, 3 * kUnit))
      .Raw(ImageHeader(kUnit, kUnit, true), Part(block, 3 * kUnit, kUnit))
      .EndOfPage()
      .PageResult(true);
  s.Run(DeDuplexThread);
  EXPECT_EQ((std::vector<std::string>{Line(ImageHeader(kUnit, kUnit, false), Part(block, 0, kUnit)),
                                      Line(ImageHeader(kUnit, kUnit, true), Part(block, 2 * kUnit, kUnit)),
                                      "type=2 size=0 adf=1", "type=3 size=0 adf=1 end"}),
            s.FrontTrace());
  EXPECT_EQ(Join(Part(block, kUnit, kUnit), Part(block, 3 * kUnit, kUnit)), s.RearBytes());
}

// Packets that are not image data pass unchanged with their payload; after a page result read
// under the host's cancel, image data are dropped.
TEST(JobDeDuplexThread, ForwardsOtherPacketsAndDropsImagesAfterACancel) {
  StageItem s;
  JobImageInfoPayload info{};
  info.Width = 77;
  s.In().EndOfFile().ImageInfo(info).Micr(3, 1, "X1").PageResult(false);
  s.item->blCancelFlag = 1;
  s.In().Image(CountingBytes(2 * kUnit), true).EndOfPage().PageResult(true);
  s.Run(DeDuplexThread);
  std::vector<JobPipePacket> packets = ReadJobPacketsToEnd(s.front.get());
  ASSERT_EQ(6u, packets.size());
  EXPECT_EQ(kJobPacketEndOfFile, packets[0].header.type);
  EXPECT_EQ(kJobPacketImageInfo, packets[1].header.type);
  EXPECT_EQ(77u, reinterpret_cast<const JobImageInfoPayload*>(packets[1].payload.data())->Width);
  EXPECT_EQ(kJobPacketMicr, packets[2].header.type);
  EXPECT_EQ(kJobMicrPayloadSize, packets[2].payload.size());
  EXPECT_EQ(kJobPacketPageResult, packets[3].header.type);
  EXPECT_EQ(kJobPacketEndOfPage, packets[4].header.type) << "the image packet was dropped";
  EXPECT_TRUE(s.RearBytes().empty());
  EXPECT_EQ(0, s.in->GetFigures().i64DataSize);
}

// A page of unknown length grows the rear pipe for each block; when it cannot grow, the block's
// header carries -2006 and no rear bytes follow for the rest of the job.
TEST(JobDeDuplexThread, GrowsTheRearPipeOfAnUnknownLength) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    StageItem s;
    s.Derived().LineNum = 0xFFFFFFFF;
    const int64_t fill = s.rear->GetFigures().i64FreeSize - kUnit;
    ASSERT_TRUE(s.rear->Write(static_cast<uint32_t>(fill), nullptr));
    const PacketBytes block = CountingBytes(4 * kUnit);
    s.In().Image(block, false).Image(block, true).EndOfPage().PageResult(true);
    {
      ScopedEngineAllocFailure refuse(fails ? 0 : 1000, kPipeBlockSize);
      s.Run(DeDuplexThread);
    }
    const std::vector<JobPipePacket> packets = ReadJobPacketsToEnd(s.front.get());
    ASSERT_EQ(4u, packets.size());
    EXPECT_EQ(fails ? kJobOutOfMemory : 0, packets[0].header.lStatusLong);
    EXPECT_EQ(0, packets[1].header.lStatusLong);
    EXPECT_EQ(2 * kUnit, packets[1].payload.size()) << "the front goes on";
    ASSERT_TRUE(s.rear->Read(static_cast<uint32_t>(fill), nullptr));
    EXPECT_EQ(fails ? 0u : 4 * kUnit, s.RearBytes().size());
  }
}

// A stage list over the job's table: the nearest scaler taking a page of 3 lines of 4 bytes to
// `lines` lines.
class Stages {
 public:
  explicit Stages(uint32_t lines = 5) : object(JobStageTable(), CImageProcess_JobCodes) {
    block.dwSrcWidth = block.dwDestWidth = 4;
    block.dwSrcLength = 3;
    block.dwDestLength = lines;
    CImageProcess_InitializeParameter list = {kStageNearestScale, &block};
    EXPECT_TRUE(object.Initialize(1, &list));
  }
  // The output of the packets of one page, run from the page's start.
  PacketBytes Page(const std::vector<PacketBytes>& packets) {
    object.Reset();
    PacketBytes out;
    for (PacketBytes p : packets) {
      uint8_t* data = nullptr;
      uint32_t size = 0;
      EXPECT_TRUE(object.Process(p.data(), static_cast<uint32_t>(p.size()), &data, &size));
      out.insert(out.end(), data, data + size);
    }
    return out;
  }
  CImageProcess_Parameter_Scale block{};
  CImageProcess object;
};

// The stages run on each image packet and start again with each page; other packets pass.
TEST(JobImageThread, RunsTheStagesPerPacketAndRestartsEachPage) {
  ScopedDriverLog log(3);
  StageItem s;
  snprintf(s.item->DeviceInformation.SerialNumber, sizeof s.item->DeviceInformation.SerialNumber, "A/B");
  Stages stages, oracle;
  s.item->pImageProcessObj = &stages.object;
  const std::vector<PacketBytes> page = {CountingBytes(8), CountingBytes(4, 8)};
  s.In()
      .Image(page[0])
      .Image(page[1], true)
      .EndOfPage()
      .Image(page[0])
      .Image(page[1], true)
      .EndOfPage()
      .PageResult(true);
  s.Run(ImageProcesingThread);
  s.item->pImageProcessObj = nullptr;
  const std::vector<JobPipePacket> packets = ReadJobPacketsToEnd(s.front.get());
  ASSERT_EQ(7u, packets.size());
  const PacketBytes expected = oracle.Page(page);
  EXPECT_EQ(20u, expected.size());
  EXPECT_EQ(expected, Join(packets[0].payload, packets[1].payload));
  EXPECT_EQ(expected, Join(packets[3].payload, packets[4].payload)) << "the second page starts again";
  EXPECT_EQ(packets[0].payload.size(), packets[0].header.dwSize);
  EXPECT_EQ(8u, packets[0].header.dwEffectiveSize) << "the effective size stays as it came";
  EXPECT_EQ(2u, s.front->GetFigures().dwCurrentPageCount);
  EXPECT_EQ(0u, s.in->GetFigures().dwCurrentPageCount);
  char dump[64];
  SafeDumpNameText("A/B", dump, sizeof dump);
  EXPECT_TRUE(FileExists(log.Folder().file(std::string(dump) + "-IPRaw00-002.raw")));
  EXPECT_EQ(expected.size(), ReadFileText(log.Folder().file(std::string(dump) + "-IPRaw00-002.raw")).size());
}

// A stage failure: one status packet with the object's status; later image data are dropped while
// ends of page and page results pass, in both forms.
TEST(JobImageThread, AStageFailureBecomesOneStatusPacket) {
  for (bool duplex : {false, true}) {
    SCOPED_TRACE(duplex);
    StageItem s;
    s.item->blDuplex = duplex;
    Stages stages, rearStages;
    s.item->pImageProcessObj = &stages.object;
    s.item->pImageProcessRearObj = duplex ? &rearStages.object : nullptr;
    const PacketBytes lines = CountingBytes(12);
    s.In().Image(lines).Image(lines, true).EndOfPage().Image(lines, true).EndOfPage().PageResult(true);
    if (duplex) JobPacketWriter(s.inRear.get()).Bytes(lines).Bytes(lines).Bytes(lines);
    {
      ScopedEngineAllocFailure refuse(0);
      s.Run(ImageProcesingThread);
    }
    s.item->pImageProcessObj = s.item->pImageProcessRearObj = nullptr;
    EXPECT_EQ(
        (std::vector<std::string>{"type=0 size=0 adf=1 effective=12 status=-2006", "type=2 size=0 adf=1",
                                  "type=2 size=0 adf=1", "type=3 size=0 adf=1 end"}),
        s.FrontTrace());
    EXPECT_TRUE(s.RearBytes().empty());
    EXPECT_EQ(0, s.in->GetFigures().i64DataSize + s.inRear->GetFigures().i64DataSize);
  }
}

// A duplex page: 12 front bytes in two image packets (the page's end, its result) and 12 rear
// bytes (3 lines of 4), the rear scaled to `rearLines` lines; the front's packets.
std::vector<JobPipePacket> RunDuplexPage(StageItem& s, uint32_t rearLines) {
  s.item->blDuplex = 1;
  Stages rear(rearLines);
  s.item->pImageProcessRearObj = &rear.object;
  s.In().Image(CountingBytes(8), false).Image(CountingBytes(4, 8), true).EndOfPage().PageResult(true);
  JobPacketWriter(s.inRear.get()).Bytes(CountingBytes(12, 50));
  s.Run(ImageProcesingThread);
  s.item->pImageProcessRearObj = nullptr;
  return ReadJobPacketsToEnd(s.front.get());
}

// Duplex: a front page of 3 lines and a rear page of 2 lines of the same size: the rear output gets
// one line of zero bytes after the page's last packet.
TEST(JobImageThread, DuplexPadsTheShorterRear) {
  StageItem s;
  const std::vector<JobPipePacket> packets = RunDuplexPage(s, 2);
  ASSERT_EQ(4u, packets.size());
  EXPECT_EQ(CountingBytes(12), Join(packets[0].payload, packets[1].payload));
  Stages oracle(2);
  EXPECT_EQ(Join(oracle.Page({CountingBytes(8, 50), CountingBytes(4, 58)}), PacketBytes(4, 0)),
            s.RearBytes());
}

// The front shorter than the rear: the front's last packet grows by zero bytes.
TEST(JobImageThread, DuplexPadsTheShorterFront) {
  StageItem s;
  const std::vector<JobPipePacket> packets = RunDuplexPage(s, 5);
  ASSERT_EQ(4u, packets.size());
  EXPECT_EQ(12u, packets[1].header.dwSize);
  EXPECT_EQ(Join(Join(CountingBytes(8), CountingBytes(4, 8)), PacketBytes(8, 0)),
            Join(packets[0].payload, packets[1].payload));
  EXPECT_EQ(20u, s.RearBytes().size());
}

}  // namespace
