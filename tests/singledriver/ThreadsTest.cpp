// The host's thread and a second thread reading at the same time: the device lock keeps each
// transaction (block, data, status and any REQUEST SENSE) whole.
#include <atomic>
#include <thread>

#include "SingleDriverFixture.h"
#include "apiprocess.h"
#include "usbio.h"

namespace {

using SingleThreadsTest = SingleDriverTest;

TEST_F(SingleThreadsTest, TheHostsExchangesAndTheReadThreadsNeverInterleave) {
  AttachScanner();
  // Every fifth NVM READ draws a check condition and its REQUEST SENSE (end of page: a success).
  for (int k = 5; k <= 200; k += 5) Rule(("READ dt=0x69 #" + std::to_string(k) + ": check 0x8004").c_str());
  std::atomic<int> readFailures{0};
  std::thread reader([&] {
    uint8_t block[128];
    for (int i = 0; i < 200; ++i)
      if (!Read(block, sizeof block, 0x69, kQualifierDefault)) ++readFailures;
  });
  uint8_t table[256] = {};
  int hostFailures = 0;
  gCopyParameter.ScanMode = 4;
  for (int i = 0; i < 60; ++i) {
    hostFailures += !SetGammaTable(table, 1);
    hostFailures += !TuneScanLength(1, static_cast<uint16_t>(i), 0);
    uint8_t out[2];
    hostFailures += !GeneralOperation(1, 1, 3, 1, out);
  }
  reader.join();
  EXPECT_EQ(0, readFailures.load());
  EXPECT_EQ(0, hostFailures);
  EXPECT_EQ(0, usbsim_violations(device));
  const std::vector<SimRecord> x = Exchanges();
  EXPECT_EQ(200u + 40u + 60u * 3u, x.size());
  for (const SimRecord& r : x) EXPECT_EQ(1u, r.status.size());
}

}  // namespace
