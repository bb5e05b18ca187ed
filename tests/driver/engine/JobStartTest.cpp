// The job start and the job end against the scanner simulator: the host-thread commands, the
// refusals and their status pairs, the pipes and threads of a pipeline with recorders in place of
// the stages, a failure injected at each allocation and device step (nothing leaks: this test runs
// under AddressSanitizer), and the job end's join and release.
#include <gtest/gtest.h>

#include "EngineFaults.h"
#include "JobFixture.h"
#include "ScanJobState.h"

extern "C" int StartScanJob();

namespace {

// A stage recorder: reads what the IO thread writes, up to the end of the job.
std::vector<RecordedPacket> gRecorded;
void* RecordIoPipe(void*) {
  gRecorded = ReadPackets(pIOPipe, nullptr);
  return nullptr;
}
void* IdleStage(void*) { return nullptr; }

CImageProcess_Parameter_Pixel gPixels = {1000};

ScanParameterBuilder Page(uint8_t method = 1) {
  ScanParameterBuilder b;
  b.mode(2, 8).pixels(1000).lines(100).method(method).batch(0);
  return b;
}

// The job's resources after the job end: nothing left.
void ExpectReleased() {
  EXPECT_EQ(pAllocBuffer, nullptr);
  EXPECT_EQ(pJPEGDecodeBuffer, nullptr);
  EXPECT_EQ(pIOPipe, nullptr);
  EXPECT_EQ(pIOPipeRear, nullptr);
  EXPECT_EQ(pReadPipe, nullptr);
  for (CExtPipe* p : PipeCreated) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pImageProcessObj, nullptr);
  EXPECT_EQ(pImageProcessRearObj, nullptr);
  EXPECT_EQ(threadIO, 0u);
  EXPECT_EQ(threadImageProcess, 0u);
  EXPECT_EQ(threadDeMux, 0u);
  EXPECT_EQ(threadJPEGDec, 0u);
}

using JobStartTest = JobTest;

TEST_F(JobStartTest, HostCommandsInOrderBeforeTheIOThread) {
  UseJobModel({43, 30});
  Job(Page());
  Rules({"image 65000", "image 35000"});
  usbsim_log_clear(device);
  RunJob();
  const std::vector<SimRecord> r = SimExchanges(device);
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(HexText(r[0].command), "28 00 69 00 0a 0d 00 00 80 00");
  EXPECT_EQ(HexText(r[1].command), "08 00 00 00 01 00 00 00 00 00");
  EXPECT_EQ(HexText(r[2].command).substr(0, 8), "28 00 a0");
  EXPECT_EQ(r[3].command[0], 0x24);  // the IO thread's SET WINDOW
  EXPECT_TRUE(blAPJobWorking);
  EXPECT_TRUE(blThreadScanning);
  EXPECT_TRUE(EndJob());
  ExpectReleased();
}

TEST_F(JobStartTest, FlatbedAsksNoPaperAndNoNvmWithoutFeature30) {
  Job(Page(0));
  Rules({"image 65000", "image 35000"});
  usbsim_log_clear(device);
  RunJob();
  const std::vector<SimRecord> r = SimExchanges(device);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(HexText(r[0].command).substr(0, 8), "28 00 a0");
  EXPECT_EQ(r[1].command[0], 0x24);
}

TEST_F(JobStartTest, NoPaperAndLampOffRefuseBeforeAnyThread) {
  struct Case {
    const char* name;
    const char* item;
    long value;
    uint32_t statusShort;
    int32_t statusLong;
    std::vector<int> opcodes;
  };
  const Case cases[] = {
      {"no paper", "paper", 0, 105, 2015, {0x08}},
      {"lamp off", "lamp", 0, 164, 2009, {0x08, 0x28, 0x2A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value("paper", 1);
    Value("lamp", 1);
    Value(c.item, c.value);
    Job(Page());
    usbsim_log_clear(device);
    EXPECT_FALSE(StartJob());
    EXPECT_EQ(dwStatus, c.statusShort);
    EXPECT_EQ(dwStatusLong, c.statusLong);
    EXPECT_EQ(Opcodes(), c.opcodes);
    EXPECT_FALSE(blThreadScanning);
    EXPECT_FALSE(blAPJobWorking);
    EXPECT_EQ(threadIO, 0u);
    EXPECT_TRUE(EndJob());
    ExpectReleased();
  }
}

TEST_F(JobStartTest, RefusedParameters) {
  struct Case {
    const char* name;
    tagScanParameter param;
    uint32_t duplexMode;
    uint32_t statusShort;
    int32_t statusLong;
  };
  const Case cases[] = {
      {"JPEG duplex continuous", Page(4).mode(8, 24).ext(0x2000), 0, 151, 2005},
      {"duplex mode 4 continuous", Page(4).ext(0x2000), 4, 151, 2005},
      {"duplex mode 5 continuous", Page(4).ext(0x2000), 5, 151, 2005},
      {"a page above the limit", Page().lines(0xFFFFFF).pixels(60000), 0, 127, 2006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobModel->duplexMode = c.duplexMode;
    Job(c.param);
    EXPECT_FALSE(StartJob());
    EXPECT_EQ(dwStatus, c.statusShort);
    EXPECT_EQ(dwStatusLong, c.statusLong);
    EXPECT_EQ(threadIO, 0u);
    EXPECT_TRUE(EndJob());
    ExpectReleased();
  }
}

TEST_F(JobStartTest, DuplexMode4Or5WithoutContinuousRunsSingleSided) {
  for (uint32_t mode : {4u, 5u}) {
    SCOPED_TRACE(mode);
    jobModel->duplexMode = mode;
    Job(Page(4));
    Rules({"image 65000", "image 35000", "image 65000", "image 35000"});
    RunJob();
    EXPECT_FALSE(blDuplex);
    EXPECT_EQ(DuplexModeThisJob, mode);
    EXPECT_EQ(pIOPipeRear, nullptr);
    EXPECT_TRUE(EndJob());
  }
}

TEST_F(JobStartTest, ASecondStartWhileScanningChangesNothing) {
  Job(Page().batch(1));
  Rules({"image 65000", "image 35000"});
  ASSERT_TRUE(StartJob());
  CExtPipe* pipe = pIOPipe;
  uint8_t* buffer = pAllocBuffer;
  const int exchanges = usbsim_exchange_count(device);
  ASSERT_TRUE(StartJob());
  EXPECT_EQ(pIOPipe, pipe);
  EXPECT_EQ(pAllocBuffer, buffer);
  EXPECT_GE(usbsim_exchange_count(device), exchanges);
  ReadPackets(pIOPipe, nullptr);
  EXPECT_TRUE(EndJob());
}

// Every admitted pipeline starts its stages through the entry table; a recorder in place of the
// first stage sees the IO thread's packets. A stage without an entry refuses the job.
TEST_F(JobStartTest, PipelinesWithRecordersInPlaceOfTheStages) {
  struct Case {
    const char* name;
    tagScanParameter param;
    uint32_t duplexMode;
    bool frontStages;
    bool feature66;
    JobThread recorder;
    std::vector<JobThread> others;
    const char* packets;
  };
  const Case cases[] = {
      {"image", Page(), 0, true, false, kJobThreadImage, {}, "D65000 D35000* E S!"},
      {"de-interleave", Page(4), 1, false, false, kJobThreadDeMux, {}, "D64000 D64000 D64000 D8000* E S!"},
      {"JPEG decode", Page(), 0, false, true, kJobThreadJpegDecode, {}, "D65000 D35000* E S!"},
      {"JPEG decode and image",
       Page(),
       0,
       true,
       true,
       kJobThreadJpegDecode,
       {kJobThreadImage},
       "D65000 D35000* E S!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.feature66 && !BuildProfile().bindsImageLibrary) continue;
    JobTestModel& m =
        UseJobModel(c.feature66 ? std::vector<Device_Features>{43, 66} : std::vector<Device_Features>{43});
    m.duplexMode = c.duplexMode;
    m.unit = 1000;
    if (c.frontStages) m.front = {{kStageNoProcessing, &gPixels}};
    Job(c.param);
    usbsim_log_clear(device);
    if (c.duplexMode == 1)
      Rules({"image 64000 repeat=3", "image 8000"});
    else
      Rules({"image 65000", "image 35000"});
    // Without the stage's entry the job is refused as a failed thread creation.
    gJobThreadEntries[c.recorder] = nullptr;
    EXPECT_FALSE(StartJob());
    EXPECT_EQ(dwStatus, 250u);
    EXPECT_EQ(dwStatusLong, 2023);
    EXPECT_TRUE(EndJob());
    ExpectReleased();
    gJobThreadEntries[c.recorder] = RecordIoPipe;
    for (JobThread t : c.others) gJobThreadEntries[t] = IdleStage;
    gRecorded.clear();
    ASSERT_TRUE(StartJob()) << dwStatus << "/" << dwStatusLong;
    EXPECT_EQ(PipeCreated[0], pIOPipe);
    EXPECT_TRUE(EndJob());
    EXPECT_EQ(PacketTrace(gRecorded), c.packets);
    ExpectReleased();
    for (JobThread t : {kJobThreadImage, kJobThreadJpegDecode, kJobThreadDeMux})
      gJobThreadEntries[t] = nullptr;
  }
}

// An allocation failure at any step of the job start (the pipeline, the buffer, each pipe) gives
// the out-of-memory pair, and the job end frees whatever the start had created.
TEST_F(JobStartTest, AnAllocationFailureAtEachStepLeaksNothing) {
  jobModel->front = {{kStageNoProcessing, &gPixels}};
  gJobThreadEntries[kJobThreadImage] = RecordIoPipe;
  Job(Page());
  bool started = false;
  for (uint32_t succeed = 0; !started && succeed < 64; ++succeed) {
    SCOPED_TRACE(succeed);
    FreshScanner();
    Rules({"image 65000", "image 35000"});
    {
      ScopedEngineAllocFailure fail(succeed, 0, true);
      started = StartJob();
      if (!started) {
        // The line pipeline's own set-up reports its pair (152), the job start's steps 127.
        EXPECT_TRUE(dwStatus == 127u || (dwStatus == 152u && succeed < 3)) << dwStatus;
        EXPECT_EQ(dwStatusLong, 2006);
      }
    }
    EXPECT_TRUE(EndJob());
    ExpectReleased();
  }
  EXPECT_TRUE(started);
}

// A device step that fails on the host's thread leaves the bus object's status.
TEST_F(JobStartTest, DeviceFailuresOnTheHostThread) {
  struct Case {
    const char* name;
    const char* rule;
    std::vector<Device_Features> features;
  };
  const Case cases[] = {
      {"NVM READ", "READ dt=0x69: status 2 sense key=4", {43, 30}},
      {"MEDIA CHECK", "MEDIA_CHECK: status 2 sense key=2", {43}},
      {"lamp READ", "READ dt=0xA0: fail data EIO", {43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseJobModel(c.features);
    FreshScanner();
    Rules({c.rule});
    Job(Page());
    EXPECT_FALSE(StartJob());
    EXPECT_NE(dwStatus, 0u);
    EXPECT_EQ(static_cast<uint32_t>(dwStatusLong), pIo->dwLongStatus);
    EXPECT_EQ(threadIO, 0u);
    EXPECT_TRUE(EndJob());
    ExpectReleased();
  }
}

// The window and the SENDs of a job's prologue, as "W" and "S<dt>" words.
std::string PrologueSends(int device) {
  std::string out;
  char word[8];
  for (const SimRecord& r : SimExchanges(device)) {
    if (r.command.empty()) continue;
    if (r.command[0] == 0x16) break;
    if (r.command[0] == 0x24)
      snprintf(word, sizeof word, "W");
    else if (r.command[0] == 0x2A)
      snprintf(word, sizeof word, "S%02X", r.command[2]);
    else
      continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A scanner that keeps its window and gamma (INQUIRY byte 50 = 0x06) gets neither again for the
// same parameter once no background attempt changed the tables; StartScanJob makes both go out
// again, and a model with feature 16 sends the window in every job.
TEST_F(JobStartTest, KeptWindowAndGammaAcrossJobs) {
  inquiry.setBits(50, 0x06);
  MakeInquiryCurrent();
  blGammaTableChanged = 0;
  blHadSendScanParameter = false;
  blHadSendGammaTable = false;
  struct Step {
    const char* name;
    bool startScanJob;
    std::vector<Device_Features> features;
    bool window;
    bool gamma;
  };
  const Step steps[] = {
      {"first job", false, {43}, true, true},
      {"same parameter again", false, {43}, false, false},
      {"after StartScanJob", true, {43}, true, true},
      {"window per page model", false, {43, 16}, true, true},
  };
  std::string gammaWord;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.startScanJob) StartScanJob();
    UseJobModel(step.features);
    FreshScanner();
    Job(Page());
    Rules({"image 65000", "image 35000"});
    usbsim_log_clear(device);
    RunJob();
    EXPECT_TRUE(EndJob());
    const std::string sends = PrologueSends(device);
    EXPECT_EQ(sends.rfind("W", 0) == 0, step.window) << sends;
    if (step.gamma && gammaWord.empty()) gammaWord = sends.substr(sends.rfind(' ') + 1);
    EXPECT_EQ(!gammaWord.empty() && sends.find(gammaWord) != std::string::npos, step.gamma) << sends;
  }
}

// When the IO thread was never started, the job end writes the end packet into the running
// stage so that it ends and can be joined.
TEST_F(JobStartTest, JobEndStopsAStageWithoutTheIOThread) {
  jobModel->front = {{kStageNoProcessing, &gPixels}};
  gJobThreadEntries[kJobThreadImage] = RecordIoPipe;
  gJobThreadEntries[kJobThreadIO] = nullptr;
  gRecorded.clear();
  Job(Page());
  EXPECT_FALSE(StartJob());
  EXPECT_EQ(dwStatus, 250u);
  EXPECT_NE(threadImageProcess, 0u);
  EXPECT_TRUE(EndJob());
  EXPECT_EQ(PacketTrace(gRecorded), "S!");
  ExpectReleased();
}

}  // namespace
