// The device lock and the per-thread results of the job driver's bus object: two threads on one
// bus object exchange whole commands and each reads its own status and sense; two bus objects on
// two devices run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JobSimScanner.h"

namespace {

const int kRounds = 200;

class JobDeviceLock : public JobSimScannerTest {};

// Thread A's READs always end in a check condition (no paper), whose sense its own REQUEST SENSE
// reads; thread B asks for sense itself and finds no condition. Interleaved exchanges would break
// the protocol or mix the two threads' sense.
TEST_F(JobDeviceLock, TwoThreadsOnOneBusObjectExchangeWholeCommands) {
  Item("read.0xa0", {0, 0, 1});
  Rule("on READ dt=0xA0: check 0x8003");
  std::atomic<int> wrongA{0}, wrongB{0};
  std::thread a([&] {
    uint8_t data[3];
    for (int i = 0; i < kRounds; ++i) {
      const bool ok = io->Read(data, sizeof data, 0xA0);
      const uint8_t* sense = io->SenseData();
      if (ok || io->GetLongStatus() != kJobNoPaper || sense[7] != 0x80 || sense[8] != 0x03) ++wrongA;
    }
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      const bool ok = io->RequestSense(1);
      const uint8_t* sense = io->SenseData();
      if (!ok || io->GetLongStatus() != 0 || sense[7] != 0 || sense[8] != 0 || io->GetEOPSize() != 0)
        ++wrongB;
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(0, wrongA.load());
  EXPECT_EQ(0, wrongB.load());
  EXPECT_EQ(0, usbsim_violations(device));
  EXPECT_EQ(static_cast<size_t>(3 * kRounds), SimExchanges(device).size());
}

// IoLockStart clears the status of the thread that calls it, not another thread's.
TEST_F(JobDeviceLock, IoLockStartClearsOnlyTheCallersStatus) {
  Item("read.0xa0", {0, 0, 1});
  Rule("on READ dt=0xA0: check 0x8003");
  uint8_t data[3];
  EXPECT_FALSE(io->Read(data, sizeof data, 0xA0));
  int32_t other = 1;
  std::thread t([&] {
    io->SetLongStatus(kJobSystemError);
    EXPECT_TRUE(io->IoLockStart());
    other = io->GetLongStatus();
  });
  t.join();
  EXPECT_EQ(0, other);
  EXPECT_EQ(kJobNoPaper, io->GetLongStatus());
  EXPECT_EQ(0x03, io->SenseData()[8]);
}

TEST_F(JobDeviceLock, TwoBusObjectsOnTwoDevicesRunAtOnce) {
  io.reset();
  usbsim_reset();  // both devices on the bus before it is scanned
  const int devices[2] = {AddJobSimScanner(JobInquiryBuilder("J001")),
                          AddJobSimScanner(JobInquiryBuilder("J002"))};
  std::unique_ptr<CUsbIO> bus[2];
  const uint8_t bytes[4] = {0, 0, 7, 8};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, usbsim_set_bytes(devices[i], "read.0x69", bytes, 4));
    ZelkDrvDeviceInformation record = JobUsbRecord(i == 0 ? "J001" : "J002");
    bus[i].reset(static_cast<CUsbIO*>(CUsbIO::Create(&record)));
    ASSERT_NE(nullptr, bus[i]);
  }
  for (int d : devices) usbsim_log_clear(d);
  std::atomic<int> failed{0};
  auto loop = [&](CUsbIO* bus) {
    uint8_t data[4];
    for (int i = 0; i < kRounds; ++i)
      if (!bus->Read(data, 4, 0x69) || data[3] != 8) ++failed;
  };
  std::thread a(loop, bus[0].get()), b(loop, bus[1].get());
  a.join();
  b.join();
  EXPECT_EQ(0, failed.load());
  for (int d : devices) {
    EXPECT_EQ(0, usbsim_violations(d));
    EXPECT_EQ(static_cast<size_t>(kRounds), SimExchanges(d).size());
  }
}

}  // namespace
