// The demo pages the simulated scanner feeds to `make demo`: page number, colour bars and text-like
// blocks where the generator puts them, the same bytes for the same page, and the demo's scanner
// file that feeds them.
#include <gtest/gtest.h>

#include "SyntheticPage.h"
#include "usbsim.h"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb At(const std::vector<uint8_t>& px, int width, int x, int y) {
  const uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

// Dark pixels inside a rectangle.
int DarkPixels(const std::vector<uint8_t>& px, int width, int channels, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += px[(static_cast<size_t>(y) * width + x) * channels] < 64;
  return n;
}

}  // namespace

TEST(DemoPage, BarsNumberAndText) {
  const int w = 2480, h = 3508, unit = h / 40 + 1, margin = w / 12 + 1, barWidth = (w - 2 * margin) / 8;
  const std::vector<uint8_t> page = MakeDemoPage(w, h, 3, 1);
  ASSERT_EQ(size_t{w} * h * 3, page.size());
  const Rgb bars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  for (int i = 0; i < 8; ++i) {
    const Rgb c = At(page, w, margin + i * barWidth + barWidth / 2, unit * 6);
    EXPECT_EQ(bars[i].r, c.r) << i;
    EXPECT_EQ(bars[i].g, c.g) << i;
    EXPECT_EQ(bars[i].b, c.b) << i;
  }
  // Page 1 is one digit: the digit's cell has ink, the cell after it none.
  const int cell = unit * 2;
  EXPECT_GT(DarkPixels(page, w, 3, margin, unit, margin + cell, unit * 4), 0);
  EXPECT_EQ(0, DarkPixels(page, w, 3, margin + cell, unit, margin + 3 * cell, unit * 4));
  // Text blocks cover a good part of the body, within the margins.
  const int body = DarkPixels(page, w, 3, margin, unit * 10, w - margin, h - unit);
  EXPECT_GT(body, (w - 2 * margin) * (h - unit * 11) / 5);
  EXPECT_EQ(0, DarkPixels(page, w, 3, 0, unit * 10, margin, h));
}

TEST(DemoPage, PagesDifferAndRepeat) {
  const int w = 640, h = 400;
  const std::vector<uint8_t> one = MakeDemoPage(w, h, 3, 1), two = MakeDemoPage(w, h, 3, 2);
  EXPECT_NE(one, two);
  EXPECT_EQ(one, MakeDemoPage(w, h, 3, 1));
  // The gray page is the colour page's luma.
  const std::vector<uint8_t> gray = MakeDemoPage(w, h, 1, 2);
  ASSERT_EQ(size_t{w} * h, gray.size());
  for (size_t i = 0; i < gray.size(); i += 97)
    ASSERT_EQ((two[i * 3] * 77 + two[i * 3 + 1] * 150 + two[i * 3 + 2] * 29) >> 8, gray[i]) << i;
  // Pages 7 and 1234 draw one and four digits.
  const int unit = h / 40 + 1, margin = w / 12 + 1, cell = unit * 2;
  const std::vector<uint8_t> many = MakeDemoPage(w, h, 1, 1234);
  EXPECT_GT(DarkPixels(many, w, 1, margin + 3 * cell, unit, margin + 4 * cell, unit * 4), 0);
  const std::vector<uint8_t> seven = MakeDemoPage(w, h, 1, 7);
  EXPECT_EQ(0, DarkPixels(seven, w, 1, margin + cell, unit, margin + 4 * cell, unit * 4));
  // A page too small for the layout is still filled without writing outside it.
  EXPECT_EQ(size_t{8 * 3}, MakeDemoPage(8, 3, 1, 5).size());
}

// The demo's scanner file feeds two sheets of demo pages, front and rear in turn.
TEST(DemoPage, DemoScenarioFeedsThem) {
  const int probe = usbsim_add(0, 0, "scsi10");  // handles count on: the file's device is the next
  usbsim_reset();
  ASSERT_EQ(1, usbsim_load(HOST_DEMO_SCENARIO)) << usbsim_error();
  const int handle = probe + 1;
  std::vector<uint8_t> window(79, 0);
  window[7] = 0x47;
  window[8 + 25] = 5;  // colour
  window[8 + 26] = 8;
  window[8 + 45] = 0x03, window[8 + 46] = 0x00;  // 768 bytes a line: 256 pixels
  window[8 + 48] = 50;                           // lines
  ASSERT_EQ(0, usbsim_set_bytes(handle, "window", window.data(), static_cast<int>(window.size())));
  // The file's sides are A4 pages; this window's sides are 50 lines.
  for (const char* length : {"page.1.length", "page.2.length"})
    ASSERT_EQ(0, usbsim_set_value(handle, length, 768 * 50));
  std::vector<uint8_t> side(1 << 20);
  const char* items[] = {"page.1.front", "page.1.rear", "page.2.front", "page.2.rear"};
  for (uint32_t page = 1; page <= 4; ++page) {
    const int n = usbsim_get_bytes(handle, items[page - 1], side.data(), static_cast<int>(side.size()));
    ASSERT_EQ(768 * 50, n) << items[page - 1];
    side.resize(static_cast<size_t>(n));
    EXPECT_EQ(MakeDemoPage(256, 50, 3, page), side) << items[page - 1];
    side.resize(1 << 20);
  }
  usbsim_reset();
}
