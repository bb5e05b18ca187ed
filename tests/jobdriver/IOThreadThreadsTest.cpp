// The I/O threads of two devices' jobs at once, each job started, read to its end and ended from
// its own host thread: each pipe holds exactly its own device's pages.
#include <gtest/gtest.h>

#include <thread>

#include "JobStartFixture.h"
#include "jobdriver/IOThread.h"

namespace {

// Set-up runs on the test's own thread; the two host threads then share only the driver's globals
// and write results to separate slots, which are checked after both joins.
TEST_F(JobStartTest, TwoDevicesRunTheirIoThreadsAtOnce) {
  gJobDriverThreadEntries[kJobDriverThreadIO] = IOThread;
  Add("T1");
  Add("T2");
  List();
  CScannerManagerScannerItem* items[2] = {};
  const ZelkDrvDeviceHandleMapNode* node = pManager->FirstNode();
  std::vector<uint8_t> calibration(36, 0);
  // Width 4, 2 bytes a sample, 3 lines and state 3, which tells the job that no calibration is
  // needed.
  calibration[5] = 4, calibration[6] = 2, calibration[7] = 3, calibration[8] = 3;
  for (int i = 0; i < 2; ++i, node = node->next) {
    ASSERT_NE(nullptr, node);
    uint32_t handle = 0;
    ASSERT_EQ(0, ZELKInitializeDevice(0, const_cast<char*>(node->name), &handle));
    items[i] = ItemOf(handle);
    ASSERT_NE(nullptr, items[i]);
    SCANPARAMETER_UNION p = SmallFeederPage();
    // Different page counts, 2 and 3, so that a page ending up in the other device's pipe changes
    // both totals.
    p.JobPages = static_cast<uint32_t>(2 + i);
    items[i]->pScanner->SetAPScanParameter(&p);
  }
  for (int d : devices) {
    ASSERT_EQ(0, usbsim_set_bytes(d, "calibration.format", calibration.data(), 36));
    ASSERT_EQ(0, usbsim_rule(d, "image 1048576 fill=ramp repeat=10000")) << usbsim_error();
  }
  size_t pages[2][2] = {};
  int32_t started[2][2] = {};
  auto run = [&](int i) {
    // The second round starts a new job on the same item, after EndJob has ended the first.
    for (int round = 0; round < 2; ++round) {
      started[i][round] = StartJob(items[i]);
      // The pipe is read only after a successful start; EndJob follows either way.
      if (started[i][round] == 1)
        for (const JobPipePacket& p : ReadJobPacketsToEnd(items[i]->pIOPipe))
          if (p.header.type == kJobPacketEndOfPage) ++pages[i][round];
      EndJob(items[i]);
    }
  };
  std::thread a(run, 0), b(run, 1);
  // Both joins must come before the checks, which read the arrays without a lock.
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(1, started[i][round]) << items[i]->lStatusLong;
      EXPECT_EQ(static_cast<size_t>(2 + i), pages[i][round]);
    }
    ExpectJobFreed(items[i]);
  }
  for (int d : devices) EXPECT_EQ(0, usbsim_violations(d));
}

}  // namespace
