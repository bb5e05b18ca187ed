// DoDespeckle on whole pages whose truth is known: text-like pages with listed specks lose
// exactly the specks the limit allows, and a black panel's listed pinholes fill exactly so when
// the page is complemented.
#include <gtest/gtest.h>

#include <vector>

#include "BWPages.h"
#include "DespeckleTestUtil.h"
#include "PixtrelExports.h"
#include "Public.h"

namespace {

struct PageSize {
  const char* name;
  int32_t width, height, dpi;
};

const PageSize kA5At200 = {"A5 at 200 dpi", 1165, 1654, 200};
const PageSize kPages[] = {kA5At200, {"A5 at 300 dpi", 1748, 2480, 300}, {"A4 at 300 dpi", 2480, 3508, 300}};

// The windows and limits, each with specks of every size that fits an (r + 1)-square.
struct Window {
  int radius, limit;
};
const Window kWindows[] = {{1, 2}, {2, 4}, {3, 8}};

// Three specks of each size from 1 to box x box pixels.
std::vector<int> SpeckSizes(int box) {
  std::vector<int> sizes;
  for (int n = 1; n <= box * box; ++n) sizes.insert(sizes.end(), 3, n);
  return sizes;
}

std::vector<uint8_t> Despeckled(const BWPage& page, const Window& w, uint8_t invert) {
  NIDATA ni = DespeckleRecord(page.width, page.height, uint8_t(w.radius), uint8_t(w.limit), invert);
  uint8_t* out = nullptr;
  int32_t status = 1;
  EXPECT_EQ(0, DoDespeckle(page.bits.data(), &out, &ni, nullptr, &status));
  EXPECT_EQ(0, status);
  std::vector<uint8_t> bytes;
  if (out) bytes.assign(out, out + PackedSize(page.width, page.height));
  FreeMemory(out);
  return bytes;
}

// Each speck fits an (r + 1)-square and lies more than r pixels from any other ink, so every
// window around one of its pixels holds exactly the speck; the text's strokes are at least 3
// pixels thick and 4 long, so no window around a text pixel holds as few as the limit.
TEST(DespecklePages, TextPagesLoseExactlyTheSpecksWithinTheLimit) {
  uint32_t seed = 40;
  for (const PageSize& size : kPages)
    for (const Window& w : kWindows) {
      SCOPED_TRACE(::testing::Message() << size.name << ", radius " << w.radius << ", limit " << w.limit);
      BWPage page = TextLikeBWPage(size.width, size.height, size.dpi, seed++);
      const std::vector<int> sizes = SpeckSizes(w.radius + 1);
      const std::vector<BWSpeck> specks = AddSpecks(page, sizes, w.radius + 1, w.radius, false, seed++);
      ASSERT_EQ(sizes.size(), specks.size());
      BWPage expected = page;
      int removed = 0;
      for (const BWSpeck& s : specks) {
        if (s.size() > w.limit) continue;
        for (const auto& p : s.pixels) expected.Set(p.first, p.second, true);
        ++removed;
      }
      EXPECT_EQ(3 * w.limit, removed);
      EXPECT_TRUE(SamePage(PackedWithZeroPadding(expected), Despeckled(page, w, 1), size.width));
    }
}

// Complemented, the panel turns white and its pinholes black specks: those within the limit are
// filled, and the output stays complemented.
TEST(DespecklePages, PinholesInABlackPanelFillOnTheComplementedPage) {
  uint32_t seed = 90;
  for (const Window& w : kWindows) {
    SCOPED_TRACE(::testing::Message() << "radius " << w.radius << ", limit " << w.limit);
    BWPage page(kA5At200.width, kA5At200.height);
    const std::vector<int> sizes = SpeckSizes(w.radius + 1);
    const std::vector<BWSpeck> holes =
        AddPinholePanel(page, {150, 200, 1000, 1400}, sizes, w.radius + 1, w.radius, seed++);
    ASSERT_EQ(sizes.size(), holes.size());
    BWPage expected = page;
    for (uint8_t& b : expected.bits) b = static_cast<uint8_t>(~b);
    for (const BWSpeck& s : holes)
      if (s.size() <= w.limit)
        for (const auto& p : s.pixels) expected.Set(p.first, p.second, true);
    const std::vector<uint8_t> before = page.bits;
    EXPECT_TRUE(SamePage(PackedWithZeroPadding(expected), Despeckled(page, w, 0), page.width));
    EXPECT_EQ(before, page.bits);
  }
}

}  // namespace
