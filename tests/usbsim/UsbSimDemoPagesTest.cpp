// The feeder's demo pages ("feeder.demo"): each side is the shared demo page at the window's size,
// colour, gray or line art, numbered by sheet and side; other forms keep the byte pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimPages.h"
#include "SyntheticPage.h"
#include "usbsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A scanner with the feeder loaded and a window of the given form.
class UsbSimDemoPages : public ::testing::Test {
 protected:
  void Start(uint32_t bytesPerLine, uint32_t lines, uint8_t composition, uint8_t bits, long duplex) {
    usbsim_reset();
    handle = usbsim_add(0, 0, "scsi10");
    ASSERT_EQ(0, usbsim_set_value(handle, "feeder.demo", 1));
    ASSERT_EQ(0, usbsim_set_value(handle, "feeder.duplex", duplex));
    ASSERT_EQ(0, usbsim_set_value(handle, "feeder.pages", 2));
    Bytes w = SimWindowBlock(bytesPerLine, lines);
    w[8 + 25] = composition;
    w[8 + 26] = bits;
    ASSERT_EQ(0, usbsim_set_bytes(handle, "window", w.data(), static_cast<int>(w.size())));
  }
  Bytes Item(const std::string& name) {
    Bytes b(1 << 22);
    int n = usbsim_get_bytes(handle, name.c_str(), b.data(), static_cast<int>(b.size()));
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
  }
  int handle = 0;
};

}  // namespace

TEST_F(UsbSimDemoPages, ColourAndGrayPagesNumberedBySheetAndSide) {
  Start(300 * 3, 200, 5, 8, 0);
  EXPECT_EQ(MakeDemoPage(300, 200, 3, 1), Item("page.1.front"));
  EXPECT_EQ(MakeDemoPage(300, 200, 3, 2), Item("page.1.rear"));
  EXPECT_EQ(MakeDemoPage(300, 200, 3, 4), Item("page.2.rear"));
  Start(256, 100, 2, 8, -1);
  EXPECT_EQ(MakeDemoPage(256, 100, 1, 2), Item("page.2.front"));
}

TEST_F(UsbSimDemoPages, LineartRowsArePackedWithOneForBlack) {
  Start(40, 60, 0, 1, -1);
  const Bytes gray = MakeDemoPage(320, 60, 1, 1);
  const Bytes page = Item("page.1.front");
  ASSERT_EQ(40u * 60, page.size());
  for (size_t i = 0; i < gray.size(); ++i) ASSERT_EQ(gray[i] < 128, (page[i / 8] >> (7 - i % 8)) & 1) << i;
}

TEST_F(UsbSimDemoPages, OtherFormsKeepThePattern) {
  Start(60, 10, 5, 16, -1);  // 16-bit samples
  EXPECT_EQ(SimPageBytes(1, 0, 0, 600), Item("page.1.front"));
}
