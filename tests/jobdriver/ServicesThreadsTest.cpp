// The device services from several host threads on one handle at once: the general operation's
// READ 0x9D, ultrasonic data and the NVM block each run whole exchanges under the bus object's
// device lock, and each thread gets its own answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "JobSimScanner.h"
#include "jobdriver/CScannerManagerScannerItem.h"

namespace {

const int kRounds = 150;

class JobServicesThreads : public JobOpenDeviceTest {};

TEST_F(JobServicesThreads, ServicesOnOneHandleExchangeWholeCommands) {
  Open(JobInquiryBuilder().byte(96, 0x40).byte(89, 0x02 | 0x04 | 0x08 | 0x10),
       JobNvmBuilder(2).distinct().bytes);
  Item("read.0x9D", {0, 0, 0, 0, 0xAB, 0xCD, 0});
  std::vector<uint8_t> sonic(40);
  for (size_t i = 0; i < sonic.size(); ++i) sonic[i] = static_cast<uint8_t>(7 * i);
  Item("read.0x9C", sonic);
  std::atomic<int> wrong{0};
  std::thread values([&] {
    for (int i = 0; i < kRounds; ++i) {
      uint16_t v = 0;
      if (ZELKGeneralOperation(0, &handle, 1, 22, 3, 1, &v) != 0 || v != 0xABCD) ++wrong;
    }
  });
  std::thread ultrasonic([&] {
    std::vector<uint8_t> expected = sonic;
    expected[0] = 0x12;
    expected[1] = 0x34;
    for (int i = 0; i < kRounds; ++i) {
      std::vector<uint8_t> buf(sonic.size(), 0xCC);
      if (ZELKReadUltraSonicRawData(0, &handle, buf.data(), static_cast<uint32_t>(buf.size())) != 0 ||
          buf != expected)
        ++wrong;
    }
  });
  std::thread nvm([&] {
    for (int i = 0; i < kRounds; ++i) {
      uintptr_t out = 0;
      if (ZELKReadNVMData(0, &handle, &out, 0) != 0 || out == 0) ++wrong;
    }
  });
  values.join();
  ultrasonic.join();
  nvm.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, usbsim_violations(device));
  const std::vector<SimRecord> all = SimExchanges(device);
  EXPECT_EQ(static_cast<size_t>(4 * kRounds), all.size());  // the NVM block is read in two steps
  for (const SimRecord& r : all) {
    EXPECT_EQ(3u, r.status.size());
    EXPECT_EQ(0, r.result);
  }
}

}  // namespace
