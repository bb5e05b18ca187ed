// Jobs on two devices at once, each started and ended from its own host thread, with stand-in
// workers passing packets through a pipeline of stage threads: nothing is shared between the two
// items' jobs, and every EndJob leaves no thread, pipe, buffer or stage object behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "JobStartFixture.h"

namespace {

TEST_F(JobStartTest, TwoDevicesStartAndEndJobsAtOnce) {
  Add("T1");
  Add("T2");
  List();
  uint32_t handles[2] = {};
  CScannerManagerScannerItem* items[2] = {};
  const ZelkDrvDeviceHandleMapNode* node = pManager->FirstNode();
  for (int i = 0; i < 2; ++i, node = node->next) {
    ASSERT_NE(nullptr, node);
    ASSERT_EQ(0, ZELKInitializeDevice(0, const_cast<char*>(node->name), &handles[i]));
    items[i] = ItemOf(handles[i]);
    ASSERT_NE(nullptr, items[i]);
  }
  ASSERT_NE(items[0], items[1]);
  // Device 0: a lineart duplex job of mode 1 (image, de-interleave and I/O threads); device 1 a
  // gray simplex job.
  SCANPARAMETER_UNION duplex = SmallFeederPage();
  duplex.ScanMethod = 4;
  duplex.ScanMode = kModeLineart;
  duplex.BitsPerPixel = 1;
  duplex.BytesPerLine = duplex.PixelNum / 8;
  const uint8_t reply[] = {0, 0, 0, 0, 1, 0x00, 0x10};
  for (int d : devices) ASSERT_EQ(0, usbsim_set_bytes(d, "read.0xb2", reply, sizeof reply));
  item = items[0];
  UseModel({43});
  items[0]->pScanner->SetAPScanParameter(&duplex);
  const SCANPARAMETER_UNION simplex = SmallFeederPage();
  items[1]->pScanner->SetAPScanParameter(&simplex);
  int32_t started[2][3] = {}, ended[2][3] = {};
  auto run = [&](int i) {
    for (int round = 0; round < 3; ++round) {
      started[i][round] = StartJob(items[i]);
      ended[i][round] = EndJob(items[i]);
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(1, started[i][round]) << items[i]->lStatusLong;
      EXPECT_EQ(1, ended[i][round]);
    }
    ExpectJobFreed(items[i]);
  }
  // Each job of device 0 passed its final packet through the de-interleave and image stand-ins.
  const std::vector<std::string> seen = WorkerRecords::Of(items[0]);
  EXPECT_EQ(3, std::count(seen.begin(), seen.end(), "dedup: type=3 size=0 adf=0 end"));
  EXPECT_EQ(3, std::count(seen.begin(), seen.end(), "image: type=3 size=0 adf=0 end"));
  EXPECT_EQ((std::vector<std::string>{"io", "io", "io"}), WorkerRecords::Of(items[1]));
  for (int d : devices) EXPECT_EQ(0, usbsim_violations(d));
}

}  // namespace
