// Two threads drive two simulated devices at once; each device serves its calls whole.
#include <gtest/gtest.h>

#include <thread>

#include "UsbSimTestKit.h"
#include "UsbSimTranscript.h"

namespace {

TEST(UsbSimThreads, TwoThreadsDriveTwoDevices) {
  usbsim_reset();
  int a = usbsim_add(0, 0, "scsi10");
  int b = usbsim_add(0, 0, "scsi10");
  usbsim_set_value(a, "chunk", 5);  // many small reads on one device, whole ones on the other
  std::vector<struct usb_device*> devices = ScanBus();
  ASSERT_EQ(2u, devices.size());
  const int kRounds = 200;
  bool okA = true, okB = true;
  std::thread ta([&] {
    RawDevice d(devices[0]);
    for (int i = 0; i < kRounds; ++i) okA &= d.Command(ReadBlock(0x69, 0x0A0D, 128), 128).statusByte == 0;
  });
  std::thread tb([&] {
    RawDevice d(devices[1]);
    for (int i = 0; i < kRounds; ++i) okB &= d.Command(Block({0x12, 0, 0, 0, 96}), 96).statusByte == 0;
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  for (int h : {a, b}) {
    SCOPED_TRACE(h);
    std::vector<SimRecord> t = SimExchanges(h);
    ASSERT_EQ(static_cast<size_t>(kRounds), t.size());
    for (const SimRecord& r : t) {
      EXPECT_EQ(h == a ? 0x28 : 0x12, r.command[0]);
      EXPECT_EQ(h == a ? 128 : 96, r.dataIn);
      EXPECT_EQ(1u, r.status.size());
    }
    EXPECT_EQ(0, usbsim_violations(h));
  }
  usbsim_reset();
}

}  // namespace
