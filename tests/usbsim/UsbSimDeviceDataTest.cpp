// The simulator's generated device data: calibration rows from a format and column values with
// outliers, background rasters in the three layouts, background image READs and the decoded
// window, loaded from a scenario file and read with raw commands.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "UsbSimTestKit.h"

namespace {

int OnlyHandle() {
  for (int i = 1; i < 1000; ++i)
    if (usbsim_exchange_count(i) >= 0) return i;
  return 0;
}

class UsbSimDeviceData : public ::testing::Test {
 protected:
  void Load(const std::string& lines) {
    usbsim_reset();
    WriteFileText(dir.file("s.usbsim"), "usbsim 1\n[device one]\n" + lines);
    ASSERT_EQ(1, usbsim_load(dir.file("s.usbsim").c_str())) << usbsim_error();
    devices = ScanBus();
    ASSERT_EQ(1u, devices.size());
    handle = OnlyHandle();
  }
  TempDir dir;
  std::vector<struct usb_device*> devices;
  int handle = 0;
};

TEST_F(UsbSimDeviceData, CalibrationRowsFollowTheFormatColumnsAndOutliers) {
  // width 2, 2 bytes a sample, 3 lines; positions 0x1234, 0x5678 (gray) or six (colour).
  Load("calibration.format 0002 02 03 00 00 000000 0010 0020 0030 " + std::string(34, '0') +
       "\n"
       "calibration.columns 3412 7856 0100 0200 0300 0400\n"
       "calibration.outliers 0100 0100 ffff\n");
  RawDevice raw(devices[0]);
  RawDevice::Reply gray = raw.Command(ReadBlock(0x61, 0x0A0D, 12), 12);
  EXPECT_EQ(gray.statusByte, 0);
  EXPECT_EQ(gray.in,
            (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0x34, 0x12, 0x78, 0x56}));
  RawDevice::Reply colour = raw.Command(ReadBlock(0x62, 0x0A0D, 12), 12);
  EXPECT_EQ(colour.in,
            (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}));
  // One byte a sample: the high byte of each value.
  uint8_t format[32] = {0, 2, 1, 3};
  ASSERT_EQ(0, usbsim_set_bytes(handle, "calibration.format", format, 32));
  EXPECT_EQ(raw.Command(ReadBlock(0x61, 0x0A0D, 6), 6).in,
            (std::vector<uint8_t>{0x12, 0x56, 0x12, 0xFF, 0x12, 0x56}));
}

TEST_F(UsbSimDeviceData, BackgroundLayouts) {
  Load("background.front 01 02 03 04\nbackground.rear 0a 0b\nvalue background.layout 1\n");
  RawDevice raw(devices[0]);
  EXPECT_EQ(raw.Command(ReadBlock(0x9B, 0x0A0D, 6), 6).in, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2}));
  EXPECT_EQ(raw.Command(ReadBlock(0x9B, 0x0A0D, 3), 3).in, (std::vector<uint8_t>{0x0a, 0x0b, 0x0a}));
  ASSERT_EQ(0, usbsim_set_value(handle, "background.layout", 2));
  ASSERT_EQ(0, usbsim_set_value(handle, "background.unit", 2));
  EXPECT_EQ(raw.Command(ReadBlock(0x9B, 0x0A0D, 8), 8).in,
            (std::vector<uint8_t>{1, 2, 0x0a, 0x0b, 3, 4, 0x0a, 0x0b}));
  ASSERT_EQ(0, usbsim_set_value(handle, "background.layout", 0));
  EXPECT_EQ(raw.Command(ReadBlock(0x9B, 0x0A0D, 2), 2).in, (std::vector<uint8_t>{1, 2}));
}

TEST_F(UsbSimDeviceData, ABackgroundWindowAnswersImageReadsAndDecodes) {
  Load("background.front 07\n");
  RawDevice raw(devices[0]);
  // Without a background window the image script is empty: a check condition.
  EXPECT_EQ(raw.Command(ReadBlock(0x00, 0x0A0D, 4), 4).statusByte, 2);
  std::vector<uint8_t> window(79, 0);
  window[7] = 71;
  window[8 + 14 + 3] = 0x90;  // width 400 (1/1200 inch)
  window[8 + 42] = 0x80;      // feeder
  window[8 + 46] = 100;       // bytes per line
  window[8 + 48] = 2;         // lines
  window[8 + 62] = 1;         // pages
  window[8 + 63] = 0x40;      // background scan
  window[8 + 14 + 2] = 0x01;
  EXPECT_EQ(raw.Command(Block({0x24, 0, 0, 0, 0, 0, 0, 0, 79}), 0, window).statusByte, 0);
  EXPECT_EQ(raw.Command(ReadBlock(0x00, 0x0A0D, 3), 3).in, (std::vector<uint8_t>{7, 7, 7}));
  char text[128] = {};
  ASSERT_GT(usbsim_get_bytes(handle, "window.decoded", text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "background=1 feeder=1 lines=2 width=400 bytesperline=100 left=0 pages=1");
  EXPECT_EQ(-1, usbsim_set_bytes(handle, "window.decoded", text, 1));
}

}  // namespace
