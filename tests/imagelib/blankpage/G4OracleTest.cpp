// libtiff reads back what SaveBWToG4Tiff writes, for a table of pages: the TIFF output's tags and
// strip, and the bare output wrapped by libtiff's own writer. Also: the same bytes in every build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "G4TestUtil.h"

namespace {

// Encodes a table of generated pages with SaveBWToG4Tiff and lets libtiff decode the result, so
// that the encoder is judged by an independent reader. OraclePages supplies named page makers, and
// the parameterized G4Oracle tests build a page from its maker, save it as a TIFF or as bare code,
// and compare the decoded strip with the page pixel by pixel. A separate test hashes the bare
// output of a few fixed pages, which catches changes in the bytes that still decode correctly.
struct OraclePage {
  std::string name;
  std::function<BWPage()> make;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the page name in messages
// instead of the raw bytes of the struct.
void PrintTo(const OraclePage& p, std::ostream* os) { *os << p.name; }

// Row 0 alternates white and black runs of the lengths; row 1 is row 0 shifted right by 5 pixels,
// row 2 its inverse, row 3 white, row 4 the runs again.
BWPage RunsPage(const std::vector<int>& lengths) {
  std::vector<int> runs;
  int width = 0;
  for (int n : lengths) {
    runs.push_back(n);
    runs.push_back(n);
    width += 2 * n;
  }
  // Leaves room for the shift of row 1. The lengths {63, 1, 63, 3, 63} give 2 * 193 + 5 = 391
  // pixels.
  width += 5;
  BWPage p(width, 5);
  p.Runs(0, runs, true);
  p.Runs(
      1,
      [&] {
        std::vector<int> shifted = runs;
        // Lengthening only the first white run moves all later edges by 5 pixels, more than the 3
        // that vertical mode can span.
        shifted.front() += 5;
        return shifted;
      }(),
      true);
  p.Runs(2, runs, false);
  // Row 3 was left white, so these runs are coded against a white reference line, as row 0 is.
  p.Runs(4, runs, true);
  return p;
}

// Every run length from 1 to 130, then a run of each multiple of 64 up to 5184 with a remainder.
std::vector<int> EveryRunLength() {
  std::vector<int> lengths;
  for (int n = 1; n <= 130; ++n) lengths.push_back(n);
  // As 7 is odd, (k * 7) % 64 takes every value from 0 to 63 while k goes from 1 to 64. The
  // longest run is 5184 + 55 = 5239, which needs the 2560 make-up code twice.
  for (int k = 1; k <= 81; ++k) lengths.push_back(64 * k + (k * 7) % 64);
  return lengths;
}

std::vector<OraclePage> OraclePages() {
  std::vector<OraclePage> pages = {
      {"all white", [] { return FilledBWPage(1728, 40, true); }},
      {"all black", [] { return FilledBWPage(1728, 40, false); }},
      {"width 1728", [] { return StrokesBWPage(1728, 120, 11, 60); }},
      {"width 2480 text", [] { return TextLikeBWPage(2480, 300, 300, 12); }},
      {"width 4960 text", [] { return TextLikeBWPage(4960, 200, 600, 13); }},
      {"padding with garbage", [] { return WithGarbagePadding(TextLikeBWPage(301, 60, 100, 14), 45, 99); }},
      {"random strokes", [] { return StrokesBWPage(1000, 400, 15, 300); }},
      {"text-like page", [] { return TextLikeBWPage(1700, 2200, 200, 16); }},
      {"halftone", [] { return HalftoneBWPage(997, 300, 6, 17); }},
      {"checkerboard 8 x 8", [] { return CheckerBWPage(515, 101, 8); }},
      {"checkerboard 1 x 1", [] { return CheckerBWPage(517, 103, 1); }},
      {"1 x 1 white", [] { return FilledBWPage(1, 1, true); }},
      {"1 x 1 black", [] { return FilledBWPage(1, 1, false); }},
      {"noise", [] { return NoiseBWPage(333, 77, 18); }},
      {"every run length", [] { return RunsPage(EveryRunLength()); }},
  };
  // Widths up to 17 cover rows of less than a byte, whole bytes, and two bytes plus one bit. The
  // lambda must capture w by value because it runs after the loop has ended.
  for (int w = 1; w <= 17; ++w)
    pages.push_back({"noise of width " + std::to_string(w), [w] { return NoiseBWPage(w, 23, 100 + w); }});
  // These lengths lie around the points where the code words change: 64 is the first make-up code,
  // 1792 the first of the extended ones and 2560 the largest. 2623 is 2560 + 63, while 2624
  // already needs 2560 + 64 + 0.
  for (int n : {63, 64, 1727, 1728, 1792, 2559, 2560, 2561, 2623, 2624, 2687, 5120})
    pages.push_back({"runs of " + std::to_string(n), [n] { return RunsPage({n, 1, n, 3, n}); }});
  return pages;
}

class G4Oracle : public ::testing::TestWithParam<OraclePage> {
 protected:
  TempDir dir;
};

TEST_P(G4Oracle, LibtiffReadsTheTiffOutput) {
  const BWPage page = GetParam().make();
  // The two resolutions differ so that swapped tags would show.
  const SavedG4 saved = SaveG4(page, kBPCompressionG4Tiff, 200, 300);
  ASSERT_EQ(0, saved.result);
  ASSERT_EQ(saved.sizeBytes, saved.out.size());
  const std::string path = dir.file("out.tif");
  ASSERT_TRUE(WriteBytes(path, saved.out));
  const LibtiffG4 r = ReadG4File(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(uint32_t(page.width), r.width);
  EXPECT_EQ(uint32_t(page.height), r.height);
  EXPECT_EQ(1, r.bitsPerSample);
  EXPECT_EQ(COMPRESSION_CCITTFAX4, r.compression);
  EXPECT_EQ(PHOTOMETRIC_MINISWHITE, r.photometric);
  EXPECT_EQ(168u, r.stripOffset);
  // The strip must reach from offset 168 to the end of the file, with nothing after it.
  EXPECT_EQ(saved.out.size() - 168, r.stripBytes);
  EXPECT_EQ(200.0f, r.xRes);
  EXPECT_EQ(300.0f, r.yRes);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ("", FirstDifference(page, r.strip));
}

TEST_P(G4Oracle, LibtiffDecodesTheBareOutput) {
  const BWPage page = GetParam().make();
  const SavedG4 saved = SaveG4(page, kBPCompressionG4Bare);
  ASSERT_EQ(0, saved.result);
  ASSERT_EQ(saved.sizeBytes, saved.out.size());
  // Bare code carries no dimensions, so the page's own width and height go into the wrapping file.
  const LibtiffG4 r = DecodeBareWithLibtiff(dir.file("bare.tif"), saved.out, page.width, page.height);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ("", FirstDifference(page, r.strip));
}

INSTANTIATE_TEST_SUITE_P(Pages, G4Oracle, ::testing::ValuesIn(OraclePages()),
                         [](const ::testing::TestParamInfo<OraclePage>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so "1 x
                           // 1 white" becomes "1_x_1_white". Names must stay distinct after this
                           // replacement.
                           for (char c : info.param.name)
                             name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// FNV-1a over the bare outputs of a few pages: the i386 and x86-64 builds give the same bytes.
TEST(G4Builds, SameBytesInEveryBuild) {
  uint64_t hash = 14695981039346656037ull;
  size_t total = 0;
  const BWPage pages[] = {TextLikeBWPage(2480, 500, 300, 1), HalftoneBWPage(1001, 200, 5, 2),
                          CheckerBWPage(333, 50, 1), WithGarbagePadding(NoiseBWPage(77, 40, 3), 12, 4)};
  for (const BWPage& p : pages) {
    const SavedG4 saved = SaveG4(p, kBPCompressionG4Bare);
    ASSERT_EQ(0, saved.result);
    total += saved.out.size();
    // FNV-1a applies the XOR before the multiplication; the other order gives a different hash.
    for (uint8_t b : saved.out) hash = (hash ^ b) * 1099511628211ull;
  }
  // Size and hash are fixed values, so a change to the page generators or their seeds alters them
  // just as a change to the encoder does.
  EXPECT_EQ(24853u, total);
  EXPECT_EQ(10727705237587390234ull, hash);
}

}  // namespace
