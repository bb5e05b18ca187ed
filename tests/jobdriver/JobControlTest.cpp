// The job control exports on a simulated scanner with stand-in workers: the job start's reset and
// its all-off image-processing block, the cancel and the end of page without a page, the job's
// end, the feeder sensor and the sense, and the page image information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverLog.h"
#include "JobStartFixture.h"
#include "UsbSimTranscript.h"
#include "jobdriver/JobControl.h"
#include "jobdriver/zelkapi.h"

namespace {

using JobControlTest = JobStartTest;

const char* const kRequestSense0 = "e3 12 34 00 00 00 00 00 00 00 2c 00";

std::vector<SimRecord> HWProcessingBlocks(int device) {
  std::vector<SimRecord> blocks;
  for (const SimRecord& r : SimExchanges(device))
    if (r.command[0] == 0xAA && r.command[4] == 0x98) blocks.push_back(r);
  return blocks;
}

// The reset of the job state, and for a device with its own image processing the stored sides
// cleared and the all-off block sent; without it nothing is sent.
TEST_F(JobControlTest, StartJobResetsTheJobAndSwitchesHardwareProcessingOff) {
  OpenFirst();
  ScopedDriverLog log{1};
  for (const bool asic : {false, true}) {
    SCOPED_TRACE(asic ? "hardware processing" : "none");
    HWIMAGEPROCPARAMETER_UNION side;
    memset(&side, 0x11, sizeof side);
    item->pScanner->SetAPHWImageProcParm(&side, 0);
    item->pScanner->blHWImageProcSet = 1;
    item->blASICImageProcess = asic ? 1 : 0;
    item->blHadSendScanParameter = item->blHadSendGammaTable = 1;
    item->blReadSentImage = item->blReadWithoutCallback = item->blIOWaitStartScan = 1;
    memset(&item->gFirmwareScanParameter, 0x22, sizeof item->gFirmwareScanParameter);
    usbsim_log_clear(device);
    ASSERT_EQ(0, ZELKStartJob(0, &handle));
    EXPECT_EQ(0, item->blHadSendScanParameter + item->blHadSendGammaTable + item->blReadSentImage +
                     item->blReadWithoutCallback + item->blIOWaitStartScan);
    EXPECT_EQ(std::vector<uint8_t>(sizeof(SCANPARAMETER_UNION), 0),
              std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&item->gFirmwareScanParameter),
                                   reinterpret_cast<uint8_t*>(&item->gFirmwareScanParameter + 1)));
    EXPECT_EQ(std::vector<uint8_t>(kJobStateResetSize, 0xFF),
              std::vector<uint8_t>(item->bJobStateReset, item->bJobStateReset + kJobStateResetSize));
    const std::vector<SimRecord> blocks = HWProcessingBlocks(device);
    HWIMAGEPROCPARAMETER_UNION stored[2];
    item->pScanner->GetAPHWImageProcParm(&stored[0], 0);
    item->pScanner->GetAPHWImageProcParm(&stored[1], 1);
    if (!asic) {
      EXPECT_TRUE(SimExchanges(device).empty());
      EXPECT_EQ(1, item->pScanner->blHWImageProcSet);
      EXPECT_EQ(0x11, stored[1].AutoColor);
      continue;
    }
    EXPECT_EQ(0, item->pScanner->blHWImageProcSet);
    for (const HWIMAGEPROCPARAMETER_UNION& s : stored)
      EXPECT_EQ(std::vector<uint8_t>(sizeof s, 0),
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&s),
                                     reinterpret_cast<const uint8_t*>(&s + 1)));
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ("aa 12 34 00 98 00 00 00 00 00 44 00", HexText(blocks[0].command));
    std::vector<uint8_t> expected(68, 0);
    expected[2] = 100;
    expected[3] = 68;
    EXPECT_EQ(HexText(expected), HexText(blocks[0].dataOut));
  }
  EXPECT_TRUE(log.Has("=>ZELKStartJob -------> HDevice = 1"));
  EXPECT_TRUE(log.Has("<=ZELKStartJob out = 0"));
  EXPECT_EQ(0, usbsim_violations(device));
}

// A refused all-off block: the bus object's status is the code and the item's error status.
TEST_F(JobControlTest, StartJobReportsAFailedBlock) {
  OpenFirst();
  item->blASICImageProcess = 1;
  ASSERT_EQ(0, usbsim_rule(device, "on SEND dt=0x98: check 0x8003")) << usbsim_error();
  EXPECT_EQ(kJobNoPaper, ZELKStartJob(0, &handle));
  EXPECT_EQ(kJobNoPaper, item->lStatusLong);
  uint32_t unknown = 77;
  EXPECT_EQ(kJobNoScanner, ZELKStartJob(0, &unknown));
  EXPECT_EQ(kJobNoScanner, ZELKStartJob(0, nullptr));
}

// Without a job, control 0 does nothing; control 2 changes nothing; a cancel before the first page
// sets no flag and wakes nothing; a cancel of a page under way sets the flag and, when the host
// starts each page (CtrlMode bit 0 with feature 60), counts as a start for a waiting I/O thread.
TEST_F(JobControlTest, StopScanWithoutAJobAndTheCancel) {
  OpenFirst();
  ScopedDriverLog log{1};
  EXPECT_EQ(0, ZELKStopScan(0, &handle, 0));
  EXPECT_TRUE(log.Has(" not in scanning state do nothing"));
  EXPECT_TRUE(log.Has(" Ctrl = 0"));
  EXPECT_EQ(0, ZELKStopScan(0, &handle, 2));
  EXPECT_EQ(0, item->blCancelFlag);
  SCANPARAMETER_UNION p = SmallFeederPage();
  p.CtrlMode = 1;
  struct Case {
    const char* name;
    uint32_t pages;
    bool feature60;
    uint8_t flag;
    uint32_t pending;
  } const cases[] = {
      {"before the first page", 0, true, 0, 0},
      {"a page under way", 1, false, 1, 0},
      {"a page under way, host starts each page", 2, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobTestModel* model =
        UseModel(c.feature60 ? std::vector<Device_Features>{60} : std::vector<Device_Features>{});
    model->SetAPScanParameter(&p);
    item->blCancelFlag = 0;
    item->dwPendingStartScan = 0;
    item->dwScanningPage = c.pages;
    log.Clear();
    EXPECT_EQ(0, ZELKStopScan(0, &handle, 1));
    EXPECT_EQ(c.flag, item->blCancelFlag);
    EXPECT_EQ(c.pending, item->dwPendingStartScan);
    EXPECT_TRUE(log.Has("=> DoCancel"));
    EXPECT_TRUE(log.Has("<= DoCancel "));
  }
  item->dwScanningPage = 0;
  item->blCancelFlag = 0;
  EXPECT_TRUE(SimExchanges(device).empty());
}

// ZELKStopJob of a job under way without an error cancels first, then ends the job; with no job
// it only answers 0.
TEST_F(JobControlTest, StopJobCancelsThenEndsTheJob) {
  OpenFirst();
  ScopedDriverLog log{1};
  EXPECT_EQ(0, ZELKStopJob(0, &handle));
  EXPECT_FALSE(log.Has("ZELKStopJob have job stop"));
  ASSERT_EQ(1, StartJob(item)) << item->lStatusLong;
  item->dwScanningPage = 1;
  log.Clear();
  EXPECT_EQ(0, ZELKStopJob(0, &handle));
  const std::string text = log.Text();
  const size_t stop = text.find("ZELKStopJob have job stop"), cancel = text.find("=> DoCancel"),
               end = text.find("=>EndJob()");
  ASSERT_NE(std::string::npos, stop);
  ASSERT_NE(std::string::npos, cancel);
  ASSERT_NE(std::string::npos, end);
  EXPECT_LT(stop, cancel);
  EXPECT_LT(cancel, end);
  EXPECT_EQ(0, item->blAPJobWorking);
  ExpectJobFreed(item);
  EXPECT_TRUE(log.Has("<=ZELKStopJob out = 0"));
}

// Sensor 0 during a job: the last feeder status, no command; outside one: MEDIA CHECK of 5 bytes,
// its byte 4 kept. Sensor 1: REQUEST SENSE. Others and null pointers: -2005, nothing sent.
TEST_F(JobControlTest, SensorStatus) {
  OpenFirst();
  ScopedDriverLog log{1};
  int32_t sensor = 0;
  uint8_t status = 0xEE;
  item->blAPJobWorking = 1;
  item->bLastADFStatus = 0x05;
  EXPECT_EQ(0, ZELKSensorStatus(0, &handle, &sensor, &status));
  EXPECT_EQ(0x05, status);
  EXPECT_TRUE(SimExchanges(device).empty());
  EXPECT_TRUE(log.Has(" Job is working, return last status= 5"));
  item->blAPJobWorking = 0;
  for (const int paper : {1, 0}) {
    SCOPED_TRACE(paper);
    usbsim_set_value(device, "paper", paper);
    usbsim_log_clear(device);
    status = 0xEE;
    EXPECT_EQ(0, ZELKSensorStatus(0, &handle, &sensor, &status));
    EXPECT_EQ(std::vector<std::string>{kMediaCheck5}, Blocks());
    EXPECT_EQ(paper, status & 1);
    EXPECT_EQ(status, item->bLastADFStatus);
  }
  ASSERT_EQ(0, usbsim_rule(device, "on MEDIA_CHECK: check 0x8003")) << usbsim_error();
  item->bLastADFStatus = 0x07;
  EXPECT_EQ(kJobNoPaper, ZELKSensorStatus(0, &handle, &sensor, &status));
  EXPECT_EQ(0, item->bLastADFStatus);
  sensor = 1;
  usbsim_log_clear(device);
  status = 0xEE;
  EXPECT_EQ(0, ZELKSensorStatus(0, &handle, &sensor, &status));
  EXPECT_EQ(std::vector<std::string>{kRequestSense0}, Blocks());
  EXPECT_EQ(0xEE, status);
  sensor = 2;
  usbsim_log_clear(device);
  EXPECT_EQ(kJobParameterError, ZELKSensorStatus(0, &handle, &sensor, &status));
  EXPECT_TRUE(log.Has(" Sensor ID (2) is not support."));
  EXPECT_EQ(kJobParameterError, ZELKSensorStatus(0, &handle, nullptr, &status));
  sensor = 0;
  EXPECT_EQ(kJobParameterError, ZELKSensorStatus(0, &handle, &sensor, nullptr));
  EXPECT_TRUE(SimExchanges(device).empty());
}

// The page's image-mode bit as the host's mode; an unknown bit gives 0 and its log line.
TEST_F(JobControlTest, RequestImageInfoMapsTheModeBit) {
  OpenFirst();
  ScopedDriverLog log{1};
  const struct {
    uint32_t bit, mode;
  } cases[] = {{0x1, 0},  {0x2, 1},  {0x4, 5},   {0x8, 2},   {0x10, 2},  {0x20, 2},
               {0x40, 4}, {0x80, 4}, {0x100, 4}, {0x200, 4}, {0x400, 0}, {0x3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bit);
    item->ImageInformation = {1000, 200, 200000, 1000, c.bit, 7};
    memset(&item->APImageInformation, 0x5A, sizeof item->APImageInformation);
    log.Clear();
    void* out = nullptr;
    ASSERT_EQ(0, ZELKRequestImageInfo(0, &handle, &out));
    ASSERT_EQ(&item->APImageInformation, out);
    const auto* info = static_cast<const IMAGEINFORMATION_UNION*>(out);
    EXPECT_EQ(200, info->Version);
    EXPECT_EQ(64, info->Size);
    EXPECT_EQ(1000u, info->Width);
    EXPECT_EQ(200u, info->Height);
    EXPECT_EQ(200000u, info->ImageSize);
    EXPECT_EQ(1000u, info->BytesPerLine);
    EXPECT_EQ(c.mode, info->ScanMode);
    EXPECT_EQ(7, info->JPEGDRI);
    EXPECT_EQ(std::vector<uint8_t>(38, 0), std::vector<uint8_t>(info->bReserved, info->bReserved + 38));
    char line[64];
    snprintf(line, sizeof line, " FW return unknow mode =%08X", c.bit);
    const bool known = c.bit != 0x400 && c.bit != 0x3;
    EXPECT_EQ(!known, log.Has(line));
    EXPECT_TRUE(log.Has("======= version = 200 ======="));
  }
  EXPECT_EQ(kJobParameterError, ZELKRequestImageInfo(0, &handle, nullptr));
  EXPECT_EQ(0, ZELKReleasePaper(0, &handle));
  EXPECT_TRUE(SimExchanges(device).empty());
}

}  // namespace
