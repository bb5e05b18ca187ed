// Two host threads on two devices through the loaded job driver: each opens its device, then asks
// for abilities, NVM and status in a loop; each handle's commands reach only its device. A third
// thread lists the devices meanwhile, under the same list lock as the opens.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DriverLog.h"
#include "JobDriverHarness.h"
#include "UsbSimTranscript.h"

namespace {

enum : int { kRounds = 40 };

struct Side {
  const char* serial;
  int nvmVersion;
  uint32_t padScanCount;  // written by the side's thread, a value of its own
  int32_t status;         // what the device's sense reports
  int device = 0;
  uint32_t handle = 0;
  std::atomic<int> failures{0};
};

void Expect(Side& side, bool ok) {
  if (!ok) ++side.failures;
}

// One thread's work: open, then abilities, the whole NVM block, a tag write and the status.
void Work(const JobDriverApi& api, Side& side) {
  const std::string name = UsbDeviceName(kBulus, side.serial);
  side.handle = api.Open(name.c_str());
  Expect(side, side.handle != 0);
  for (int round = 0; round < kRounds; ++round) {
    void* ability = nullptr;
    Expect(side, api.GetDeviceAbility(0, &side.handle, &ability) == 0 && ability);
    uintptr_t out = 0;
    Expect(side, api.ReadNVMData(0, &side.handle, &out, 0) == 0);
    Expect(side, out && reinterpret_cast<const uint8_t*>(out)[2] == side.nvmVersion * 100);
    uint32_t value = side.padScanCount;
    Expect(side, api.WriteNVMData(0, &side.handle, 4, 3, &value, 1) == 0);
    Expect(side, api.DeviceStatus(0, &side.handle) == side.status);
  }
}

TEST(JobDriverThreads, TwoThreadsTwoDevices) {
  EXPECT_IN_CHILD([] {
    usbsim_reset();
    ScopedDriverConfig config(1);
    Side sides[2] = {{"T-A", 1, 0xAAAA0001, 0}, {"T-B", 2, 0xBBBB0002, kJobPaperJam}};
    for (Side& s : sides) {
      s.device = AddJobScannerOf(kBulus, s.serial, JobInquiryBuilder().byte(89, 0x1E),
                                 JobNvmBuilder(s.nvmVersion).distinct().bytes);
    }
    ASSERT_EQ(0, usbsim_rule(sides[1].device, "on REQUEST_SENSE: sense key=3 asc=0x80 ascq=0x01"));
    JobDriverApi api = LoadJobDriver(DeliverablePath(kBulus));
    ASSERT_NE(nullptr, api.handle);
    ASSERT_EQ(0, api.InitializeDriver(0x1234));
    for (Side& s : sides) usbsim_log_clear(s.device);
    std::atomic<int> badLists{0};
    std::thread lister([&] {
      for (int round = 0; round < kRounds; ++round) {
        DEVLIST* list = nullptr;
        uint32_t count = 0;
        if (api.GetDeviceList(0, &list, &count) != 0 || count != 2) ++badLists;
      }
    });
    std::thread a(Work, std::cref(api), std::ref(sides[0]));
    std::thread b(Work, std::cref(api), std::ref(sides[1]));
    a.join();
    b.join();
    lister.join();
    EXPECT_EQ(0, badLists.load());
    EXPECT_NE(sides[0].handle, sides[1].handle);
    for (Side& s : sides) {
      SCOPED_TRACE(s.serial);
      EXPECT_EQ(0, s.failures.load());
      const std::vector<SimRecord> records = SimExchanges(s.device);
      // Open: INQUIRY twice and the NVM head and block; each round: INQUIRY twice, the NVM head
      // and block, one tag SEND and REQUEST SENSE.
      EXPECT_EQ(4u + 6u * kRounds, records.size());
      std::vector<uint8_t> tag = {0, 0, 1, 4};
      for (int shift = 24; shift >= 0; shift -= 8)
        tag.push_back(static_cast<uint8_t>(s.padScanCount >> shift));
      int tagWrites = 0;
      for (const SimRecord& r : records) {
        if (r.command[0] != 0xAA) continue;
        EXPECT_EQ(HexText(tag), HexText(r.dataOut));  // never the other thread's value
        ++tagWrites;
      }
      EXPECT_EQ(kRounds, tagWrites);
      EXPECT_EQ(0, usbsim_violations(s.device));
    }
    EXPECT_EQ(0, api.TerminateDriver());
    UnloadJobDriver(&api);
    ExpectNoLeaks();
  });
}

}  // namespace
