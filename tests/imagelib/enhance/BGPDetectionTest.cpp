// The background module's detection steps: histograms and their kernel table, the peak search on
// histograms built from (bin, count) pairs with every output worked out by hand, the 2-D check on
// chroma tables, and marking and relabelling on masks with canary margins against references
// written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BGPDetection.h"
#include "BgpTestUtil.h"
#include "PageRandom.h"

namespace {

using bgp_test::EachAllocationFails;
using bgp_test::Histogram;
using bgp_test::HistogramOf;
using bgp_test::kCanary;
using bgp_test::LogOf;
using bgp_test::MarginPlane;

// ---- Histograms ----

TEST(BgpGetHistogram, CountsThePixelsOfTheMaskValue) {
  // Each pixel gets its own grey value, so a bin can receive at most one count and the bin number
  // leads back to the pixel.
  MarginPlane plane(6, 4), mask(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      plane.at(x, y) = static_cast<uint8_t>(10 * x + y);
      // The two mask values form a checkerboard. The other value is 7 rather than 0, so a count
      // that took any nonzero mask byte would fail.
      mask.at(x, y) = (x + y) % 2 ? 255 : 7;
    }
  Histogram h;
  // Bin 13 belongs to pixel (1, 3), whose mask is 7 because 1 + 3 is even. The pixel adds nothing,
  // so the bin must come back as exactly the 5 it started with: the call adds to the histogram it
  // is given.
  h[13] = 5;  // not cleared
  ASSERT_EQ(1, bgpGetHistogram(plane.data(), mask.data(), h.bins(), 255, 6, 4, plane.stride, mask.stride));
  for (int v = 0; v < 256; ++v) {
    // Undoes 10 * x + y: bin 32 is pixel (3, 2), whose odd sum gives one count. Bins that decode
    // to x of 6 or more, or y of 4 or more, match no pixel and must stay empty.
    const int x = v / 10, y = v % 10;
    const int expected = (x < 6 && y < 4 && (x + y) % 2 ? 1 : 0) + (v == 13 ? 5 : 0);
    EXPECT_EQ(expected, h[v]) << v;
  }
  const struct {
    // nullAt picks the pointer to drop: 1 the plane, 2 the mask, 3 the histogram, 0 none. The last
    // four rows each set one size or stride to 0 instead.
    int nullAt, w, h, planeStride, maskStride;
  } cases[] = {{1, 6, 4, 22, 22}, {2, 6, 4, 22, 22}, {3, 6, 4, 22, 22}, {0, 0, 4, 22, 22},
               {0, 6, 0, 22, 22}, {0, 6, 4, 0, 22},  {0, 6, 4, 22, 0}};
  for (const auto& c : cases) {
    Histogram empty;
    EXPECT_EQ(-2, bgpGetHistogram(
                      c.nullAt == 1 ? nullptr : plane.data(), c.nullAt == 2 ? nullptr : mask.data(),
                      c.nullAt == 3 ? nullptr : empty.bins(), 255, c.w, c.h, c.planeStride, c.maskStride));
    // 272 entries are the 256 bins plus 8 guard entries on each side, so a refusal may touch
    // neither bins nor guards.
    EXPECT_EQ(std::vector<int32_t>(272, 0), empty.entries);
  }
}

// The kernel rows: an impulse of 16384 (1.0 in 14 bits) gives back each row's coefficients.
TEST(BgpGaussianBlur, ImpulseGivesTheKernelTable) {
  // Each row is one half of a symmetric kernel, from the centre outwards, and its length fixes the
  // reach: size 3 reaches 5 bins, sizes 5 to 8 reach 8. The rows have different totals, 13073 + 2
  // x 1769 = 16611 for size 1 but 14610 for size 2, so smoothing does not in general keep the
  // pixel count.
  const std::vector<std::vector<int32_t>> rows = {{13073, 1769},
                                                  {6536, 3964, 73},
                                                  {4358, 3489, 1791, 590, 124, 17},
                                                  {3268, 2884, 1982, 1061, 442, 144, 36},
                                                  {2615, 2413, 1899, 1273, 727, 354, 147, 52, 16},
                                                  {2179, 2061, 1745, 1321, 896, 543, 295, 143, 62},
                                                  {1868, 1793, 1586, 1293, 972, 673, 430, 253, 137},
                                                  {1634, 1584, 1442, 1233, 991, 748, 531, 353, 221}};
  for (int s = 1; s <= 8; ++s) {
    // With 16384 in one bin, the 14-bit shift returns each coefficient without rounding loss. Bin
    // 100 is far enough from both ends that no part of a kernel is cut off.
    Histogram h = HistogramOf({{100, 16384}}), out;
    ASSERT_EQ(1, bgpGaussianBlur(h.bins(), out.bins(), 256, 8, s, 1, 0)) << s;
    const std::vector<int32_t>& k = rows[s - 1];
    for (int v = 0; v < 256; ++v) {
      const int d = std::abs(v - 100);
      EXPECT_EQ(d < static_cast<int>(k.size()) ? k[d] : 0, out[v]) << "size " << s << ", bin " << v;
    }
  }
  // The same impulse with source and destination the same: bins already written must not feed the
  // later ones, or the right half would differ from the left.
  Histogram two = HistogramOf({{100, 16384}});
  ASSERT_EQ(1, bgpGaussianBlur(two.bins(), two.bins(), 256, 8, 2, 1, 0));
  EXPECT_EQ((std::vector<int32_t>{0, 73, 3964, 6536, 3964, 73, 0}),
            std::vector<int32_t>(two.bins() + 97, two.bins() + 104));
}

// Covers four separate rules of the smoothing: size 0 copies, the threshold exempts low bins, the
// sum is rounded, and the guards are cleared before use.
TEST(BgpGaussianBlur, CopiesThresholdsGuardsAndLeaks) {
  // Size 0: a copy of the entry count into a distinct destination.
  Histogram src = HistogramOf({{0, 4}, {5, 9}, {99, 1}}), dst;
  // Filling with -1 separates a copied 0 from an entry that was not written. Only bins 0 to 99 may
  // change; the guards and bins 100 to 255 keep -1.
  std::fill(dst.entries.begin(), dst.entries.end(), -1);
  ASSERT_EQ(1, bgpGaussianBlur(src.bins(), dst.bins(), 100, 8, 0, 1, 0));
  for (int v = -8; v < 264; ++v) EXPECT_EQ(v >= 0 && v < 100 ? src[v] : -1, dst[v]) << v;
  // Below or at the threshold a bin keeps its count, however large its neighbours.
  Histogram peaks = HistogramOf({{49, 5000}, {50, 10}, {51, 5000}, {52, 11}}), out;
  // With the all-bins flag at 0 and a threshold of 10, bin 50 (count 10) is kept although both
  // neighbours hold 5000, while bin 52 (count 11) is smoothed.
  ASSERT_EQ(1, bgpGaussianBlur(peaks.bins(), out.bins(), 256, 8, 1, 0, 10));
  EXPECT_EQ(10, out[50]);
  // Adding 8192, half of 16384, rounds to nearest: 143803 + 8845000 + 8192 = 8996995, shifted
  // right by 14, gives 549. Bin 53 is empty, so only the left neighbour contributes.
  EXPECT_EQ((13073 * 11 + 1769 * 5000 + 8192) >> 14, out[52]);
  EXPECT_EQ(0, out[60]) << "0 is not above the threshold: it is kept";
  // The guard entries are set to 0 first, so mass at bin 0 leaks out of the bins.
  Histogram edge = HistogramOf({{0, 16384}});
  // Entry 7 is the guard directly before bin 0. If its 999999 were still there when the sums are
  // formed, it would show in the first bins, which the check on bin 0 below would catch.
  edge.entries[7] = 999999;
  ASSERT_EQ(1, bgpGaussianBlur(edge.bins(), edge.bins(), 256, 8, 3, 1, 0));
  EXPECT_EQ(0, edge.entries[7]);
  EXPECT_EQ(4358, edge[0]);
  int64_t sum = 0;
  for (int v = 0; v < 256; ++v) sum += edge[v];
  // Only the centre and the right half of the kernel land in bins, 10369 of the 16384. The left
  // half would fall before bin 0 and is lost, not folded back.
  EXPECT_EQ(4358 + 3489 + 1791 + 590 + 124 + 17, sum);
}

// Runs the same input through a separate destination and in place, for every size and both values
// of the all-bins flag. Callers smooth histograms in place, so the two must agree bin for bin.
TEST(BgpGaussianBlur, InPlaceEqualsSeparate) {
  PageRandom rnd(88);
  for (int s = 1; s <= 8; ++s)
    for (int allBins : {0, 1}) {
      Histogram h;
      // About a third of the bins are empty and the others range up to 99999, so with a threshold
      // of 500 both the kept and the smoothed path are taken when the flag is 0.
      for (int v = 0; v < 256; ++v) h[v] = rnd.Below(3) ? rnd.Below(100000) : 0;
      // The copy has to be made before either call, because the second call overwrites h.
      Histogram copy = h, out;
      ASSERT_EQ(1, bgpGaussianBlur(copy.bins(), out.bins(), 256, 8, s, allBins, 500));
      ASSERT_EQ(1, bgpGaussianBlur(h.bins(), h.bins(), 256, 8, s, allBins, 500));
      EXPECT_EQ(std::vector<int32_t>(out.bins(), out.bins() + 256),
                std::vector<int32_t>(h.bins(), h.bins() + 256))
          << s;
    }
}

TEST(BgpGaussianBlur, RefusalsAndMemory) {
  Histogram h = HistogramOf({{100, 50}}), out;
  // The guards must cover the kernel's reach: size 5 reaches 8 bins, so 4 guards are too few, and
  // even size 1 needs one. Size 9 is beyond the table's eight rows and 257 entries are beyond the
  // 256 bins.
  const struct {
    const char* what;
    bool srcNull, dstNull;
    int entries, guards, size;
  } cases[] = {{"null source", true, false, 256, 8, 1},
               {"null destination", false, true, 256, 8, 1},
               {"size 9", false, false, 256, 8, 9},
               {"no entries", false, false, 0, 8, 1},
               {"257 entries", false, false, 257, 8, 1},
               {"size 5 with 4 guards", false, false, 256, 4, 5},
               {"size 1 without guards", false, false, 256, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(-2, bgpGaussianBlur(c.srcNull ? nullptr : h.bins(), c.dstNull ? nullptr : out.bins(), c.entries,
                                  c.guards, c.size, 1, 0))
        << c.what;
    EXPECT_EQ(std::vector<int32_t>(272, 0), out.entries) << c.what;
  }
  // The expected 1 is the number of work allocations, so adding another to the smoothing changes
  // this figure.
  EXPECT_EQ(1, EachAllocationFails([&] {
              Histogram in = HistogramOf({{100, 50}});
              const int32_t r = bgpGaussianBlur(in.bins(), in.bins(), 256, 8, 2, 1, 0);
              // -3 reports missing memory, as against -2 for wrong parameters. An in-place call
              // that fails this way must leave the caller's counts as they were.
              if (r == -3) {
                EXPECT_EQ(50, in[100]);
              }
              return r;
            }));
  ScopedAllocHooks hooks(false);
  // Makes the work allocation fail so that the error line can be read. Its size is the whole
  // histogram with guards: 272 entries of 4 bytes, 1088 bytes.
  hooks.counts().sysFailOnly = 1;
  const std::string log = LogOf(1, [&] { bgpGaussianBlur(h.bins(), h.bins(), 256, 8, 2, 1, 0); });
  EXPECT_NE(std::string::npos,
            log.find("] bgpGaussianBlur Error!! - Memory allocated. AllocatedSize=1088\n"));
}

// Three planes and a mask of 5 x 4 pixels.
struct PlaneSet {
  // Planes 0 to 2 serve as the RGB set and 3 to 5 as the LCC set. They have to be declared before
  // the pointer arrays below, whose initialisers call data() on them.
  MarginPlane planes[6] = {MarginPlane(5, 4), MarginPlane(5, 4), MarginPlane(5, 4),
                           MarginPlane(5, 4), MarginPlane(5, 4), MarginPlane(5, 4)};
  MarginPlane mask = MarginPlane(5, 4);
  PlaneSet() {
    PageRandom rnd(5);
    for (MarginPlane& p : planes)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) p.at(x, y) = static_cast<uint8_t>(rnd.Below(256));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) mask.at(x, y) = rnd.Below(2) ? 255 : 0;
  }
  // These pointers refer to this object's own planes, so a copied PlaneSet would still point into
  // the one it was copied from. The tests use each set where it was built.
  const uint8_t* rgb[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  const uint8_t* lcc[3] = {planes[3].data(), planes[4].data(), planes[5].data()};
};

// Rebuilds each expected histogram from the two single steps, bgpGetHistogram and then
// bgpGaussianBlur in place, and compares it with what the combined call delivers.
TEST(BgpGetImageHistogram, EachGivenSetCountedAndSmoothed) {
  PlaneSet set;
  Histogram hist[6];
  int32_t* rgbH[3] = {hist[0].bins(), hist[1].bins(), hist[2].bins()};
  int32_t* lccH[3] = {hist[3].bins(), hist[4].bins(), hist[5].bins()};
  // Every entry starts at 3, guards included, and the comparison below covers all 272 entries. The
  // clear flag must therefore reset the guards too, also for the channels with size 0, where no
  // smoothing touches them.
  for (Histogram& h : hist) std::fill(h.entries.begin(), h.entries.end(), 3);
  // The sizes cover no smoothing (0), ordinary rows (1, 2), the last row (8) and one past the
  // table (12).
  const int32_t rgbSizes[3] = {0, 1, 12}, lccSizes[3] = {8, 2, 0};
  ASSERT_EQ(1, bgpGetImageHistogram(1, set.rgb, set.lcc, set.mask.data(), 255, rgbH, lccH, 3, 5, 4,
                                    set.planes[0].stride, set.mask.stride, rgbSizes, lccSizes, 1, 0));
  for (int i = 0; i < 6; ++i) {
    Histogram expected;
    ASSERT_EQ(1, bgpGetHistogram(set.planes[i].data(), set.mask.data(), expected.bins(), 255, 5, 4,
                                 set.planes[i].stride, set.mask.stride));
    // bgpGaussianBlur itself refuses a size above 8 with -2; the combined call limits the size
    // first, so 12 gives the result of 8 and not an error.
    const int size = std::min(i < 3 ? rgbSizes[i] : lccSizes[i - 3], 8);  // 12 is lowered to 8
    ASSERT_EQ(1, bgpGaussianBlur(expected.bins(), expected.bins(), 256, 8, size, 1, 0));
    EXPECT_EQ(expected.entries, hist[i].entries) << "histogram " << i;
  }
  // Without the clear flag the counts add up; one plane touches channel 0 only; a set without
  // its sizes is left out.
  Histogram again[6];
  int32_t* againH[3] = {again[0].bins(), again[1].bins(), again[2].bins()};
  ASSERT_EQ(1, bgpGetImageHistogram(0, set.rgb, set.lcc, set.mask.data(), 255, againH, lccH, 1, 5, 4,
                                    set.planes[0].stride, set.mask.stride, rgbSizes, nullptr, 1, 0));
  // Channel 0 has smoothing size 0, so the plain count of its plane is already the full expected
  // result.
  Histogram once;
  bgpGetHistogram(set.planes[0].data(), set.mask.data(), once.bins(), 255, 5, 4, set.planes[0].stride,
                  set.mask.stride);
  EXPECT_EQ(once.entries, again[0].entries);
  EXPECT_EQ(std::vector<int32_t>(272, 0), again[1].entries);
}

TEST(BgpGetImageHistogram, NothingGivenAndRefusals) {
  PlaneSet set;
  // A set whose planes, histograms or sizes are absent is skipped, so with neither set given the
  // call succeeds even without a mask.
  EXPECT_EQ(1, bgpGetImageHistogram(1, nullptr, nullptr, nullptr, 255, nullptr, nullptr, 3, 5, 4, 21, 21,
                                    nullptr, nullptr, 1, 0));
  Histogram hist[3];
  int32_t* h[3] = {hist[0].bins(), hist[1].bins(), hist[2].bins()};
  const int32_t sizes[3] = {1, 1, 1};
  // The struct holds the mask stride before the plane stride, while the call takes the plane
  // stride first. Two planes are refused; the calls above use one and three.
  const struct {
    int planes, w, height, maskStride, planeStride;
  } cases[] = {{2, 5, 4, 21, 21}, {3, 0, 4, 21, 21}, {3, 5, 0, 21, 21}, {3, 5, 4, 0, 21}, {3, 5, 4, 21, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(-2, bgpGetImageHistogram(1, set.rgb, nullptr, set.mask.data(), 255, h, nullptr, c.planes, c.w,
                                       c.height, c.planeStride, c.maskStride, sizes, nullptr, 1, 0));
  // A step's failure ends the call with its code.
  EXPECT_EQ(-2, bgpGetImageHistogram(1, set.rgb, nullptr, nullptr, 255, h, nullptr, 3, 5, 4, 21, 21, sizes,
                                     nullptr, 1, 0));
  // Each of the three channels is smoothed with size 1, which takes one work allocation per
  // channel.
  EXPECT_EQ(3, EachAllocationFails([&] {
              return bgpGetImageHistogram(1, set.rgb, nullptr, set.mask.data(), 255, h, nullptr, 3, 5, 4, 21,
                                          21, sizes, nullptr, 1, 0);
            }));
}

// ---- Colour-of-interest search ----

// The outputs of one search, each starting at a sentinel.
struct Coi {
  // A value the search does not produce in these tests, so an output that was left alone can be
  // told from one set to 0, -1 or the entry count.
  static constexpr int32_t kUnset = -55;
  int32_t first = kUnset, last = kUnset, found = kUnset, peaks = kUnset, joinedCount = kUnset,
          position = kUnset, widthLow = kUnset, widthHigh = kUnset, valleySum = kUnset, joined = kUnset,
          secondFound = kUnset, secondPosition = kUnset, secondRatio = kUnset;
  int32_t result = 0;
};

// a is the count a peak must reach, b the level at which its sides end and c its smallest total;
// 15 is the valley percentage for joining, and the want-first flag is on. g matters only in target
// mode, as the position the peak must contain. The histogram comes by value, so one can be
// searched repeatedly from the same state.
Coi Search(Histogram h, int a, int b, int c, bool target = false, int g = 0, int n = 256) {
  Coi o;
  o.result = bgpGetCOIInfo(h.bins(), n, a, b, c, 15, target, g, 1, &o.first, &o.last, &o.found, &o.peaks,
                           &o.joinedCount, &o.position, &o.widthLow, &o.widthHigh, &o.valleySum, &o.joined,
                           &o.secondFound, &o.secondPosition, &o.secondRatio);
  return o;
}

// A triangle of height 10 x reach around centre.
void AddTriangle(Histogram& h, int centre, int reach, int step = 10) {
  // The count falls by step per bin and is 0 at the distance reach. Where two triangles overlap
  // the larger count is kept, not the sum: centres 60 and 76 with reach 10 both give 20 at bin 68.
  // Bins outside the histogram are skipped.
  for (int d = -reach; d <= reach; ++d)
    if (centre + d >= 0 && centre + d < 256)
      h[centre + d] = std::max(h[centre + d], step * (reach - std::abs(d)));
}

// The basic case, worked by hand: counts rise by 10 per bin to 100 at bin 100 and fall again. The
// later tests build on the same positions, widths and totals.
TEST(BgpGetCoiInfo, TheTriangle) {
  Histogram h;
  AddTriangle(h, 100, 10);
  const Coi o = Search(h, 50, 5, 100);
  EXPECT_EQ(1, o.result);
  EXPECT_EQ(1, o.found);
  EXPECT_EQ(1, o.peaks);
  EXPECT_EQ(0, o.joinedCount);
  EXPECT_EQ(101, o.position) << "its fall is no steeper than its rise";
  // Valleys 91 and 110; left extension (10 x 10) / 80 = 1, tail 2; area 1000, total 1002.
  EXPECT_EQ(11, o.widthLow);
  // The right side ends at the first empty bin, 110 - 101 = 9, and a valley of 0 adds no
  // extension. The left side is 101 - 91 = 10 plus its extension of 1; that extension is width x
  // valley / (top - valley), with 90 as the top at bin 101.
  EXPECT_EQ(9, o.widthHigh);
  // The sum of the counts in both valleys, 10 at bin 91 and 0 at bin 110.
  EXPECT_EQ(10, o.valleySum);
  EXPECT_EQ(0, o.joined);
  EXPECT_EQ(101, o.first);
  EXPECT_EQ(101, o.last);
  EXPECT_EQ(Coi::kUnset, o.secondFound) << "one qualifying peak: no second";
  // Its total 1002 against the smallest area.
  EXPECT_EQ(1, Search(h, 50, 5, 1002).found);
  // The limit is inclusive and is compared with the total including the tail: the area of 1000
  // alone would already have failed at 1002.
  EXPECT_EQ(0, Search(h, 50, 5, 1003).found);
  // In target mode, from valley to valley.
  EXPECT_EQ(1, Search(h, 50, 5, 100, true, 91).found);
  // Both valley bins belong to the peak, so 91 and 110 are found and 111 is the first position
  // outside.
  EXPECT_EQ(1, Search(h, 50, 5, 100, true, 110).found);
  const Coi outside = Search(h, 50, 5, 100, true, 111);
  // A target that misses every peak still writes its outputs: found 0, position 0 and the number
  // of peaks seen. That differs from a histogram without peaks, where they stay unwritten.
  EXPECT_EQ(0, outside.found);
  EXPECT_EQ(1, outside.peaks);
  EXPECT_EQ(0, outside.position);
}

// Two peaks with a high valley between them stay two peaks but count as joined. The test follows
// how they are ranked, which one a target selects and when the link is dropped.
TEST(BgpGetCoiInfo, TwoJoinedPeaks) {
  // Two triangles whose valley at 68 holds 20, 22 % of the first top (90 at 61).
  Histogram h;
  AddTriangle(h, 60, 10);
  AddTriangle(h, 76, 10);
  const Coi best = Search(h, 50, 5, 100);
  EXPECT_EQ(2, best.peaks);
  EXPECT_EQ(1, best.joinedCount);
  // Totals: 990 + tails 2 and 10 for the first, 990 + 10 for the second.
  EXPECT_EQ(61, best.position);
  EXPECT_EQ(1, best.joined) << "on its right side";
  EXPECT_EQ(1, best.secondFound);
  EXPECT_EQ(77, best.secondPosition);
  // The second peak's total as a percentage of the best one's, cut to an integer: 100000 / 1002
  // gives 99.
  EXPECT_EQ(1000 * 100 / 1002, best.secondRatio);
  EXPECT_EQ(61, best.first);
  EXPECT_EQ(77, best.last);
  for (const int g : {60, 80}) {
    const Coi t = Search(h, 50, 5, 100, true, g);
    EXPECT_EQ(1, t.found) << g;
    EXPECT_EQ(1, t.joined) << g;
    // The shared valley at 68 divides the targets: 60 belongs to the peak at 61 and 80 to the one
    // at 77.
    EXPECT_EQ(g < 68 ? 61 : 77, t.position);
    EXPECT_EQ(Coi::kUnset, t.secondFound) << "no second in target mode";
  }
  // The shared valley belongs to both; the later peak wins.
  EXPECT_EQ(77, Search(h, 50, 5, 100, true, 68).position);
  // A valley below 15 % separates them.
  Histogram apart;
  // With centres 60 and 79 the lowest bins between the peaks, 69 and 70, hold 10. That is 11 % of
  // the top of 90, so the peaks are not joined.
  AddTriangle(apart, 60, 10);
  AddTriangle(apart, 79, 10);
  EXPECT_EQ(0, Search(apart, 50, 5, 100).joinedCount);
}

TEST(BgpGetCoiInfo, PeakShapes) {
  // A top of two equal bins: the peak is put on the second.
  Histogram flat =
      HistogramOf({{97, 40}, {98, 70}, {99, 90}, {100, 100}, {101, 100}, {102, 90}, {103, 70}, {104, 40}});
  const Coi top = Search(flat, 50, 5, 100);
  // Two equal top bins must not be counted as two peaks.
  EXPECT_EQ(1, top.peaks);
  EXPECT_EQ(101, top.position);
  // A histogram that still rises at its last bin: a peak there, its valley at the first bin of 5.
  Histogram rising;
  // The counts run up to 55 at bin 255, above the peak count of 50. With no bin to the right the
  // peak must be closed by the end of the histogram, which leaves its high width at 0.
  for (int v = 200; v < 256; ++v) rising[v] = v - 200;
  const Coi end = Search(rising, 50, 5, 100);
  EXPECT_EQ(1, end.found);
  EXPECT_EQ(255, end.position);
  EXPECT_EQ(55, end.widthLow) << "the valley at 205 (5 of 55) extends the side by 50 x 5 / 50";
  EXPECT_EQ(0, end.widthHigh);
  // Equal totals: the later peak is the best.
  Histogram twins;
  AddTriangle(twins, 60, 10);
  AddTriangle(twins, 140, 10);
  const Coi equal = Search(twins, 50, 0, 100);  // both peaks between valleys of 0
  EXPECT_EQ(141, equal.position);
  EXPECT_EQ(61, equal.secondPosition);
  EXPECT_EQ(100, equal.secondRatio);
  EXPECT_EQ(0, equal.joinedCount);
}

// Separates three outcomes: success without a peak, refusal and missing memory. In all of them the
// first and last peak are preset to -1 and the entry count, and the other outputs are not touched.
TEST(BgpGetCoiInfo, NothingFoundAndFailures) {
  // No peak: only the want-first outputs are written.
  const Coi zero = Search(Histogram(), 50, 5, 100);
  EXPECT_EQ(1, zero.result);
  EXPECT_EQ(-1, zero.first);
  EXPECT_EQ(256, zero.last);
  for (int32_t v : {zero.found, zero.peaks, zero.joinedCount, zero.position, zero.widthLow, zero.widthHigh,
                    zero.valleySum, zero.joined, zero.secondFound, zero.secondPosition, zero.secondRatio})
    EXPECT_EQ(Coi::kUnset, v);
  // Peaks below the peak count are no peaks; one bin finds nothing.
  Histogram low;
  // The top is 10 x 4 = 40, below the peak count of 50.
  AddTriangle(low, 100, 4);
  EXPECT_EQ(Coi::kUnset, Search(low, 50, 5, 10).found);
  EXPECT_EQ(Coi::kUnset, Search(HistogramOf({{0, 500}}), 50, 5, 10, false, 0, 1).found);
  // Refusals: the want-first outputs all the same.
  Histogram h;
  AddTriangle(h, 100, 10);
  int32_t out[13];
  // 0 to 5 drop one of the six required outputs in turn, from found to the high width; 6 drops the
  // histogram and 7 passes no entries.
  for (int nullAt = 0; nullAt <= 7; ++nullAt) {
    std::fill(out, out + 13, Coi::kUnset);
    int32_t* p[13];
    for (int i = 0; i < 13; ++i) p[i] = &out[i];
    if (nullAt < 6) p[2 + nullAt] = nullptr;
    EXPECT_EQ(-2,
              bgpGetCOIInfo(nullAt == 6 ? nullptr : h.bins(), nullAt == 7 ? 0 : 256, 50, 5, 100, 15, 0, 0, 1,
                            p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12]))
        << nullAt;
    EXPECT_EQ(-1, out[0]) << nullAt;
    // The last-peak preset is the entry count that was passed in, so it is 0 when that count is
    // the refused value.
    EXPECT_EQ(nullAt == 7 ? 0 : 256, out[1]) << nullAt;
    for (int i = 2; i < 13; ++i) EXPECT_EQ(Coi::kUnset, out[i]) << nullAt;
  }
  int32_t last = Coi::kUnset, v[11];
  // With the want-first flag set a null first-peak pointer is refused, yet the last-peak output
  // next to it still gets its preset.
  EXPECT_EQ(-2, bgpGetCOIInfo(h.bins(), 256, 50, 5, 100, 15, 0, 0, 1, nullptr, &last, &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(256, last);
  // Without the want-first flag the first and last peak may be null; the optional outputs too.
  EXPECT_EQ(1, bgpGetCOIInfo(h.bins(), 256, 50, 5, 100, 15, 0, 0, 0, nullptr, nullptr, &v[0], &v[1], &v[2],
                             &v[3], &v[4], &v[5], nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(101, v[3]);
  Coi failed;
  EXPECT_EQ(1, EachAllocationFails([&] {
              failed = Search(h, 50, 5, 100);
              return failed.result;
            }));
  EXPECT_EQ(1, failed.found) << "the last run went through";
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  const std::string log = LogOf(1, [&] { failed = Search(h, 50, 5, 100); });
  EXPECT_EQ(-3, failed.result);
  // The presets are written before the work area is requested, so they hold even when the
  // allocation fails.
  EXPECT_EQ(-1, failed.first);
  EXPECT_EQ(256, failed.last);
  EXPECT_EQ(Coi::kUnset, failed.found);
  EXPECT_NE(std::string::npos, log.find("] bgpGetCOIInfo Error!! - Memory allocated. AllocatedSize=3840\n"));
}

// ---- The 2-D check ----

struct ChromaTable {
  // A square table stored row by row. The checks read it along one index and sum a narrow band of
  // the other.
  std::vector<int32_t> counts = std::vector<int32_t>(256 * 256, 0);
  int32_t& at(int row, int column) { return counts[static_cast<size_t>(row) * 256 + column]; }
};

struct Check2D {
  int32_t result = 0, found = -7, low = -7, high = -7, joined = -7;
};

// Axis 0 takes its profile along the rows and sums the columns from centre - half to centre +
// half; the other axis swaps the two. position is the bin of that profile to be checked, and cap
// is the largest width either side may report.
Check2D Run2D(const ChromaTable& t, int axis, int position, int centre, int half, int smoothing, int cap,
              int peak, int floorCount, int area) {
  Check2D c;
  c.result = bgpGetCOIInfo2D(t.counts.data(), axis, position, centre, half, smoothing, cap, peak, floorCount,
                             area, &c.found, &c.low, &c.high, &c.joined);
  return c;
}

// The reference repeats the check by hand, with band sum, smoothing and target search, and then
// moves the widths from the peak to the checked position.
TEST(BgpGetCoiInfo2D, WidthsFromTheCheckedPosition) {
  // A triangle along the rows in columns 49-51 (axis 0), and its transpose (another axis).
  ChromaTable rows, columns;
  for (int v = 0; v < 256; ++v)
    for (int c = 49; c <= 51; ++c) {
      const int count = std::max(0, 100 - 10 * std::abs(v - 120));
      rows.at(v, c) = count;
      columns.at(c, v) = count;
    }
  // Column 60 lies outside the band of 49 to 51. Were it summed, bin 120 would tower over the
  // profile and the result would no longer match the reference.
  rows.at(120, 60) = 5000;  // outside the band
  for (const int smoothing : {0, 2}) {
    // The profile as the check builds it, and the search it runs at 60 % of the counts.
    Histogram profile;
    // Three equal columns are in the band, so the profile is three times the single triangle, with
    // 300 at bin 120.
    for (int v = 0; v < 256; ++v) profile[v] = 3 * std::max(0, 100 - 10 * std::abs(v - 120));
    ASSERT_EQ(1, bgpGaussianBlur(profile.bins(), profile.bins(), 256, 8, smoothing, 1, 0));
    int32_t found = 0, peaks, joinedCount, q, wl, wr, side;
    // 90, 9 and 300 are 60 % of the 150, 15 and 500 passed to the check below, and 116 is the
    // target position.
    ASSERT_EQ(1,
              bgpGetCOIInfo(profile.bins(), 256, 90, 9, 300, 15, 1, 116, 0, nullptr, nullptr, &found, &peaks,
                            &joinedCount, &q, &wl, &wr, nullptr, &side, nullptr, nullptr, nullptr));
    ASSERT_EQ(1, found);
    for (const int axis : {0, 1}) {
      const Check2D c = Run2D(axis ? columns : rows, axis, 116, 50, 1, smoothing, 99, 150, 15, 500);
      EXPECT_EQ(1, c.result);
      EXPECT_EQ(1, c.found) << axis;
      // The outer edges stay where they are and only the reference point moves. Without smoothing
      // the peak is at 121 with widths 11 and 9; seen from 116 they become 6 and 14, which again
      // span 110 to 130.
      EXPECT_EQ(wl + 116 - q, c.low) << axis << ", smoothing " << smoothing;
      EXPECT_EQ(wr + q - 116, c.high) << axis << ", smoothing " << smoothing;
      EXPECT_EQ(0, c.joined);
      // The same check with a cap of 3, which is smaller than both widths, so each side is cut to
      // it.
      const Check2D capped = Run2D(axis ? columns : rows, axis, 116, 50, 1, smoothing, 3, 150, 15, 500);
      EXPECT_EQ(3, capped.low);
      EXPECT_EQ(3, capped.high);
    }
  }
  // A band that reaches past the table: rows above 255 are skipped.
  ChromaTable edge;
  // Only row 255 holds counts. A band of 254 +/- 3 covers rows 251 to 257 and still picks it up;
  // 250 +/- 3 ends at row 253 and finds an empty profile.
  for (int v = 0; v < 256; ++v) edge.at(255, v) = std::max(0, 100 - 10 * std::abs(v - 120));
  EXPECT_EQ(1, Run2D(edge, 1, 120, 254, 3, 0, 99, 50, 5, 100).found);
  EXPECT_EQ(0, Run2D(edge, 1, 120, 250, 3, 0, 99, 50, 5, 100).found);
}

// The count at the checked position must reach 60 % of the floor count before any search is run.
// The bins at 131 and 132 sit on either side of that limit.
TEST(BgpGetCoiInfo2D, TheFloorGate) {
  ChromaTable t;
  for (int v = 0; v < 256; ++v) t.at(v, 10) = std::max(0, 100 - 10 * std::abs(v - 120));
  // Floor count 10: trunc(0.6 x 10 + 0.5) = 6. Bin 126 holds 40, bin 129 holds 10 and 130 none.
  t.at(131, 10) = 6;
  t.at(132, 10) = 5;
  const auto check = [&](int position) {
    Check2D c;
    // The search's own In line, written at level 5, shows whether the check went on to the peak
    // analysis or stopped at the gate.
    const std::string log = LogOf(5, [&] { c = Run2D(t, 0, position, 10, 0, 0, 99, 50, 10, 100); });
    return std::make_pair(c, log.find("] bgpGetCOIInfo In\n") != std::string::npos);
  };
  const auto below = check(132);
  EXPECT_EQ(1, below.first.result);
  EXPECT_EQ(0, below.first.found);
  // Stopping at the gate is a success with found 0, and the widths are left unwritten.
  EXPECT_EQ(-7, below.first.low);
  EXPECT_FALSE(below.second) << "no peak analysis below the floor";
  const auto at = check(131);
  EXPECT_TRUE(at.second);
  // Passing the gate is not enough: the triangle has fallen to 0 at bin 130, so 131 lies outside
  // the peak.
  EXPECT_EQ(0, at.first.found) << "6 is past the peak's closing valley";
  const auto inside = check(126);
  EXPECT_TRUE(inside.second);
  EXPECT_EQ(1, inside.first.found);
}

// Whatever goes wrong, found must end up as 0 if its pointer is given, so a caller may test it
// without looking at the result code first.
TEST(BgpGetCoiInfo2D, RefusalsAndMemory) {
  ChromaTable t;
  for (int v = 0; v < 256; ++v) t.at(v, 10) = std::max(0, 100 - 10 * std::abs(v - 120));
  int32_t found = 9, low = 9, high = 9;
  EXPECT_EQ(-2, bgpGetCOIInfo2D(nullptr, 0, 120, 10, 1, 1, 9, 50, 5, 100, &found, &low, &high, nullptr));
  EXPECT_EQ(0, found);
  // The profile has bins 0 to 255; these are the first positions outside it on either side.
  for (const int position : {-1, 256}) {
    found = 9;
    EXPECT_EQ(-2, bgpGetCOIInfo2D(t.counts.data(), 0, position, 10, 1, 1, 9, 50, 5, 100, &found, &low, &high,
                                  nullptr));
    EXPECT_EQ(0, found);
  }
  EXPECT_EQ(-2,
            bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 1, 9, 50, 5, 100, nullptr, &low, &high, nullptr));
  EXPECT_EQ(
      -2, bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 1, 9, 50, 5, 100, &found, nullptr, &high, nullptr));
  EXPECT_EQ(
      -2, bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 1, 9, 50, 5, 100, &found, &low, nullptr, nullptr));
  EXPECT_EQ(9, low);
  found = 9;
  // The check does not test the size itself here: the refusal of bgpGaussianBlur is passed on as
  // the result.
  EXPECT_EQ(-2,
            bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 9, 9, 50, 5, 100, &found, &low, &high, nullptr))
      << "the smoothing refuses size 9";
  EXPECT_EQ(0, found);
  // The profile, the smoothing's copy and the search's work area.
  EXPECT_EQ(3, EachAllocationFails([&] {
              const int32_t r = bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 1, 9, 50, 5, 100, &found,
                                                &low, &high, nullptr);
              if (r == -3) {
                EXPECT_EQ(0, found);
              }
              return r;
            }));
  ScopedAllocHooks hooks(false);
  // Fails the first of the three allocations, the profile. It has the same 272-entry layout with
  // guards as a histogram, hence 1088 bytes, because it is smoothed in place with 8 guards.
  hooks.counts().sysFailOnly = 1;
  const std::string log = LogOf(1, [&] {
    bgpGetCOIInfo2D(t.counts.data(), 0, 120, 10, 1, 1, 9, 50, 5, 100, &found, &low, &high, nullptr);
  });
  EXPECT_NE(std::string::npos,
            log.find("] bgpGetCOIInfo2D Error!! - Memory allocated. AllocatedSize=1088\n"));
}

// ---- Marking ----

// Planes whose values are the pixel's coordinates: R = 10 x, G = 10 y, B = x + y.
struct CoordinatePlanes {
  // The pointer array is declared after the planes because it is initialised from them. With these
  // values a window on R selects columns, one on G rows and one on B diagonals, so the marked
  // pixels can be stated as plain conditions on x and y.
  MarginPlane r, g, b;
  const uint8_t* planes[3];
  CoordinatePlanes(int w, int h) : r(w, h), g(w, h), b(w, h), planes{r.data(), g.data(), b.data()} {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        r.at(x, y) = static_cast<uint8_t>(10 * x);
        g.at(x, y) = static_cast<uint8_t>(10 * y);
        b.at(x, y) = static_cast<uint8_t>(x + y);
      }
  }
};

BgpCoiWindow Window(int select, std::initializer_list<int> centre, std::initializer_list<int> low,
                    std::initializer_list<int> high) {
  // Starts from all zeros, so the entries that the lists do not fill, and the remaining fields,
  // have a defined value.
  BgpCoiWindow w{};
  w.lSelect = select;
  std::copy(centre.begin(), centre.end(), w.lCentre);
  std::copy(low.begin(), low.end(), w.lWidthLow);
  std::copy(high.begin(), high.end(), w.lWidthHigh);
  return w;
}

// A channel passes when its value lies from centre - low to centre + high, both ends included: R
// with 30, 10 and 0 takes 20 to 30, columns 2 and 3. Select values 0 to 2 test one channel and 3
// tests all three together.
TEST(BgpMarkTargetColor, WindowsPerChannel) {
  CoordinatePlanes p(8, 6);
  const struct {
    BgpCoiWindow window;
    bool (*inside)(int x, int y);
  } cases[] = {
      {Window(0, {30, 0, 0}, {10, 0, 0}, {0, 0, 0}), [](int x, int) { return x >= 2 && x <= 3; }},
      {Window(1, {0, 20, 0}, {0, 0, 0}, {0, 10, 0}), [](int, int y) { return y >= 2 && y <= 3; }},
      {Window(2, {0, 0, 5}, {0, 0, 1}, {0, 0, 1}), [](int x, int y) { return x + y >= 4 && x + y <= 6; }},
      // Width 0 in two channels: exactly the centres.
      {Window(3, {40, 30, 0}, {0, 0, 255}, {0, 0, 255}), [](int x, int y) { return x == 4 && y == 3; }},
      {Window(3, {40, 30, 7}, {30, 20, 0}, {0, 0, 0}),
       [](int x, int y) { return x >= 1 && x <= 4 && y >= 1 && y <= 3 && x + y == 7; }}};
  for (const auto& c : cases) {
    // The destination starts at 0x33, a value that is neither mask nor mark, so every pixel must
    // be either marked or copied from the source.
    MarginPlane src(8, 6, 255), dst(8, 6, 0x33);
    // This pixel lies in none of the windows, and its 0 has to arrive in the destination
    // unchanged.
    src.at(0, 0) = 0;
    int32_t count = -1;
    ASSERT_EQ(1, bgpMarkTargetColor(1, p.planes, src.data(), dst.data(), 255, &c.window, 254, 8, 6,
                                    p.r.stride, src.stride, dst.stride, 1, &count));
    int expected = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool marked = (x || y) && c.inside(x, y);
        expected += marked;
        EXPECT_EQ(marked ? 254 : src.at(x, y), dst.at(x, y))
            << "select " << c.window.lSelect << " at " << x << "," << y;
      }
    EXPECT_EQ(expected, count) << c.window.lSelect;
    EXPECT_TRUE(dst.MarginIntact());
  }
}

// Checks the limit from both sides: one below the smallest count withdraws all marks and reports
// 0, still with result 1, and exactly the smallest count keeps them.
TEST(BgpMarkTargetColor, TooFewPixelsTakeTheMarksBack) {
  CoordinatePlanes p(8, 6);
  const BgpCoiWindow w = Window(0, {30, 0, 0}, {10, 0, 0}, {0, 0, 0});  // 12 pixels qualify
  for (const int copy : {0, 1}) {
    MarginPlane src(8, 6, 255), dst(8, 6, 7);
    // A pixel outside the window that already carries the mark value. The copy overwrites it;
    // without the copy it is counted, and it must survive when the new marks are withdrawn.
    dst.at(5, 5) = 254;
    const std::vector<uint8_t> before = dst.Inner();
    int32_t count = -1;
    // 12 qualify, plus the one already marked when the destination is not the copy.
    const int qualifying = copy ? 12 : 13;
    ASSERT_EQ(1, bgpMarkTargetColor(copy, p.planes, src.data(), dst.data(), 255, &w, 254, 8, 6, p.r.stride,
                                    src.stride, dst.stride, qualifying + 1, &count));
    EXPECT_EQ(0, count);
    // Withdrawing goes back to the copied source if the copy was asked for, otherwise to the bytes
    // the destination held before the call.
    EXPECT_EQ(copy ? src.Inner() : before, dst.Inner()) << copy;
    // This second call relies on the first having restored the destination, since a leftover mark
    // would change the count.
    ASSERT_EQ(1, bgpMarkTargetColor(copy, p.planes, src.data(), dst.data(), 255, &w, 254, 8, 6, p.r.stride,
                                    src.stride, dst.stride, qualifying, &count));
    EXPECT_EQ(qualifying, count) << copy;
  }
}

// Source and destination are the same mask, which lets several windows be marked one after another
// in one plane. A pixel marked earlier no longer has the source value and so is not taken again.
TEST(BgpMarkTargetColor, OntoItself) {
  CoordinatePlanes p(8, 6);
  const BgpCoiWindow w = Window(0, {30, 0, 0}, {10, 0, 0}, {0, 0, 0});
  MarginPlane mask(8, 6, 255);
  mask.at(2, 0) = 3;  // marked before: its source byte is no longer 255
  mask.at(7, 5) = 3;
  int32_t count = -1;
  // The window covers 2 columns x 6 rows = 12 pixels, and the one at (2, 0) is already marked,
  // which leaves 11. Unlike in the test with a separate destination, the old mark outside the
  // window does not count.
  ASSERT_EQ(1, bgpMarkTargetColor(0, p.planes, mask.data(), mask.data(), 255, &w, 3, 8, 6, p.r.stride,
                                  mask.stride, mask.stride, 1, &count));
  EXPECT_EQ(11, count) << "each new mark once, the old ones not";
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ((x >= 2 && x <= 3) || (x == 7 && y == 5) ? 3 : 255, mask.at(x, y)) << x << "," << y;
}

TEST(BgpMarkTargetColor, RefusalsAndMemory) {
  CoordinatePlanes p(8, 6);
  const BgpCoiWindow w = Window(0, {30, 0, 0}, {10, 0, 0}, {0, 0, 0});
  BgpCoiWindow select4 = w;
  select4.lSelect = 4;
  BgpCoiWindow selectMinus = w;
  selectMinus.lSelect = -1;
  MarginPlane src(8, 6, 255), dst(8, 6, 7);
  const struct Case {
    const char* what;
    int nullAt;  // 1 planes, 2 source, 3 destination, 4 window, 5 count, 6-8 a plane
    const BgpCoiWindow* window;
    int w, h, planeStride, srcStride, dstStride, smallest;
  } base{"", 0, &w, 8, 6, 24, 24, 24, 1};
  std::vector<Case> cases;
  // Each case starts from the valid base and changes one thing, so a refusal can only come from
  // that change.
  const auto with = [&](const char* what, auto change) {
    Case c = base;
    c.what = what;
    change(c);
    cases.push_back(c);
  };
  // 6 to 8 drop one colour plane each. The window selects channel 0 only, so the refusals for 7
  // and 8 show that all three planes are required whatever the selection.
  for (int n = 1; n <= 8; ++n) with("a null pointer", [n](Case& c) { c.nullAt = n; });
  with("lSelect 4", [&](Case& c) { c.window = &select4; });
  with("lSelect -1", [&](Case& c) { c.window = &selectMinus; });
  with("width 0", [](Case& c) { c.w = 0; });
  with("height 0", [](Case& c) { c.h = 0; });
  with("plane stride 0", [](Case& c) { c.planeStride = 0; });
  with("source stride 0", [](Case& c) { c.srcStride = 0; });
  with("destination stride 0", [](Case& c) { c.dstStride = 0; });
  with("smallest count 0", [](Case& c) { c.smallest = 0; });
  for (const Case& c : cases) {
    const uint8_t* planes[3] = {p.planes[0], p.planes[1], p.planes[2]};
    if (c.nullAt >= 6) planes[c.nullAt - 6] = nullptr;
    int32_t count = 5;
    EXPECT_EQ(
        -2, bgpMarkTargetColor(1, c.nullAt == 1 ? nullptr : planes, c.nullAt == 2 ? nullptr : src.data(),
                               c.nullAt == 3 ? nullptr : dst.data(), 255, c.nullAt == 4 ? nullptr : c.window,
                               254, c.w, c.h, c.planeStride, c.srcStride, c.dstStride, c.smallest,
                               c.nullAt == 5 ? nullptr : &count))
        << c.what << " " << c.nullAt;
    // The count is reset to 0 before the refusal, whichever other argument is wrong.
    if (c.nullAt != 5) {
      EXPECT_EQ(0, count) << c.what;
    }
    EXPECT_EQ(std::vector<uint8_t>(48, 7), dst.Inner()) << c.what;
  }
  int32_t count = 5;
  EXPECT_EQ(1, EachAllocationFails([&] {
              const int32_t r = bgpMarkTargetColor(1, p.planes, src.data(), dst.data(), 255, &w, 254, 8, 6,
                                                   24, 24, 24, 1, &count);
              if (r == -3) {
                EXPECT_EQ(0, count);
                // The copy flag is on, so an untouched destination shows that the memory is
                // obtained before the source is copied.
                EXPECT_EQ(std::vector<uint8_t>(48, 7), dst.Inner());
              }
              return r;
            }));
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  const std::string log = LogOf(1, [&] {
    bgpMarkTargetColor(1, p.planes, src.data(), dst.data(), 255, &w, 254, 8, 6, 24, 24, 24, 1, &count);
  });
  // 48 is 8 x 6, one byte for each pixel, without the strides' padding.
  EXPECT_NE(std::string::npos,
            log.find("] bgpMarkTargetColor Error!! - Memory allocated. AllocatedSize=48\n"));
}

// ---- Relabelling ----

TEST(BgpCheckTexture, BorderShareOfARegion) {
  // The ratio is border pixels over all pixels of the region. A one-pixel line is all border, and
  // a 10 x 10 square has an outer ring of 36. In the last case only 19 pixels touch another value,
  // 0.19, so those on the plane's edge must count as border as well to exceed 0.3.
  const struct {
    const char* what;
    int x0, y0, x1, y1;  // the region, inclusive
    float ratio;
    int textured, n;
  } cases[] = {{"a line, b / n = 1", 2, 5, 17, 5, 0.9f, 1, 16},
               {"a square, 36 of 100 at 0.5", 3, 3, 12, 12, 0.5f, 0, 100},
               {"a square, 36 of 100 at 0.3", 3, 3, 12, 12, 0.3f, 1, 100},
               {"a square along the edges", 0, 0, 9, 9, 0.3f, 1, 100}};
  for (const auto& c : cases) {
    MarginPlane src(20, 16, 1, 1), dst(20, 16, 0x33);
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) src.at(x, y) = 9;
    int32_t textured = -1, n = -1;
    ASSERT_EQ(1, bgpCheckTexture(src.data(), dst.data(), 9, 200, 20, 16, src.stride, dst.stride, c.ratio,
                                 &textured, &n))
        << c.what;
    EXPECT_EQ(c.textured, textured) << c.what;
    EXPECT_EQ(c.n, n) << c.what;
    // The region is written in both outcomes, with the new value if textured and with its own
    // value if not. All other pixels of the destination are left alone.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x)
        EXPECT_EQ(src.at(x, y) == 9 ? (c.textured ? 200 : 9) : 0x33, dst.at(x, y))
            << c.what << " " << x << "," << y;
    EXPECT_TRUE(dst.MarginIntact());
  }
  // No pixel of the region: not textured, nothing written.
  MarginPlane src(6, 6, 1), dst(6, 6, 0x33);
  // An empty region would make the share 0 / 0, so it has to end as not textured with a count of
  // 0.
  int32_t textured = -1, n = -1;
  ASSERT_EQ(
      1, bgpCheckTexture(src.data(), dst.data(), 9, 200, 6, 6, src.stride, dst.stride, 0.1f, &textured, &n));
  EXPECT_EQ(0, textured);
  EXPECT_EQ(0, n);
  EXPECT_EQ(std::vector<uint8_t>(36, 0x33), dst.Inner());
  // These calls name value 1, which fills the whole source, so a call that went ahead would
  // overwrite all 36 destination bytes.
  const struct {
    int nullAt, w, h, srcStride, dstStride;
  } refused[] = {{1, 6, 6, 22, 22}, {2, 6, 6, 22, 22}, {3, 6, 6, 22, 22}, {4, 6, 6, 22, 22},
                 {0, 0, 6, 22, 22}, {0, 6, 0, 22, 22}, {0, 6, 6, 0, 22},  {0, 6, 6, 22, 0}};
  for (const auto& c : refused) {
    textured = n = 5;
    EXPECT_EQ(-2, bgpCheckTexture(c.nullAt == 1 ? nullptr : src.data(), c.nullAt == 2 ? nullptr : dst.data(),
                                  1, 200, c.w, c.h, c.srcStride, c.dstStride, 0.1f,
                                  c.nullAt == 3 ? nullptr : &textured, c.nullAt == 4 ? nullptr : &n));
    // Both outputs are cleared even if the other one is the null pointer that causes the refusal.
    if (c.nullAt != 3) {
      EXPECT_EQ(0, textured);
    }
    if (c.nullAt != 4) {
      EXPECT_EQ(0, n);
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(36, 0x33), dst.Inner());
}

// Growing into target pixels by definition: a target pixel with growing in its 3 x 3 neighbourhood
// (edges repeated) takes it.
std::vector<uint8_t> DilateTargetReference(const MarginPlane& src, std::vector<uint8_t> dst, uint8_t target,
                                           uint8_t growing, int* count) {
  *count = 0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      // A pixel that is not a target is never changed, and equal values leave nothing to grow.
      if (src.at(x, y) != target || target == growing) continue;
      bool near = false;
      // The neighbours are read from the source only, never from the result, so one call grows by
      // one pixel and newly set pixels do not spread further.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          near = near || src.at(std::clamp(x + dx, 0, src.width - 1),
                                std::clamp(y + dy, 0, src.height - 1)) == growing;
      if (near) {
        // dst comes in by value as the starting content and is packed without strides; pixels that
        // take no growth keep what it held.
        dst[static_cast<size_t>(y) * src.width + x] = growing;
        ++*count;
      }
    }
  return dst;
}

// Moves a single growing pixel over every position, including the corners. Planes one pixel wide
// or high have no interior at all, so there the edge handling alone decides the result.
TEST(BgpDilateTargetColor, OnePixelRelabelsItsNeighbourhood) {
  for (const auto& size : {std::pair<int, int>{6, 5}, {1, 4}, {5, 1}})
    for (int y0 = 0; y0 < size.second; ++y0)
      for (int x0 = 0; x0 < size.first; ++x0) {
        MarginPlane src(size.first, size.second, 4), dst(size.first, size.second, kCanary);
        src.at(x0, y0) = 9;
        int32_t count = -1;
        ASSERT_EQ(1, bgpDilateTargetColor(src.data(), dst.data(), 4, 9, size.first, size.second, src.stride,
                                          dst.stride, &count));
        int expected = 0;
        for (int y = 0; y < size.second; ++y)
          for (int x = 0; x < size.first; ++x) {
            // The growing pixel itself is no target and is not written: its place in the
            // destination keeps the canary. An interior pixel relabels 8 neighbours, a corner of
            // the 6 x 5 plane 3.
            const bool near = std::abs(x - x0) <= 1 && std::abs(y - y0) <= 1 && !(x == x0 && y == y0);
            expected += near;
            ASSERT_EQ(near ? 9 : kCanary, dst.at(x, y)) << x0 << "," << y0 << " at " << x << "," << y;
          }
        EXPECT_EQ(expected, count);
        EXPECT_TRUE(dst.MarginIntact());
      }
}

TEST(BgpDilateTargetColor, RandomMasksAndEqualValues) {
  PageRandom rnd(606);
  for (int round = 0; round < 6; ++round) {
    const int w = 1 + rnd.Below(30), h = 1 + rnd.Below(20);
    MarginPlane src(w, h), dst(w, h, kCanary);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.at(x, y) = static_cast<uint8_t>(rnd.Below(4));
    // Four values, of which 1 is the target and 2 grows; 0 and 3 must neither change nor spread.
    int expectedCount = 0;
    const std::vector<uint8_t> expected = DilateTargetReference(src, dst.Inner(), 1, 2, &expectedCount);
    int32_t count = -1;
    ASSERT_EQ(1, bgpDilateTargetColor(src.data(), dst.data(), 1, 2, w, h, src.stride, dst.stride, &count));
    EXPECT_EQ(expected, dst.Inner()) << w << "x" << h;
    EXPECT_EQ(expectedCount, count);
    // In place: the same, as the source was before the call.
    const std::vector<uint8_t> inPlace = DilateTargetReference(src, src.Inner(), 1, 2, &expectedCount);
    ASSERT_EQ(1, bgpDilateTargetColor(src.data(), src.data(), 1, 2, w, h, src.stride, src.stride, &count));
    EXPECT_EQ(inPlace, src.Inner());
    EXPECT_EQ(expectedCount, count);
    // Equal target and growing values: nothing.
    MarginPlane untouched(w, h, kCanary);
    ASSERT_EQ(1, bgpDilateTargetColor(src.data(), untouched.data(), 2, 2, w, h, src.stride, untouched.stride,
                                      &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<size_t>(w) * h, kCanary), untouched.Inner());
  }
}

TEST(BgpDilateTargetColor, RefusalsAndMemory) {
  MarginPlane src(6, 4, 1), dst(6, 4, kCanary);
  // A growing pixel surrounded by targets: a call that went ahead would write 8 pixels and disturb
  // the canary.
  src.at(2, 2) = 2;
  const struct {
    int nullAt, w, h, srcStride, dstStride;
  } refused[] = {{1, 6, 4, 22, 22}, {2, 6, 4, 22, 22}, {0, 0, 4, 22, 22},
                 {0, 6, 0, 22, 22}, {0, 6, 4, 0, 22},  {0, 6, 4, 22, 0}};
  for (const auto& c : refused) {
    int32_t count = 5;
    EXPECT_EQ(-2,
              bgpDilateTargetColor(c.nullAt == 1 ? nullptr : src.data(), c.nullAt == 2 ? nullptr : dst.data(),
                                   1, 2, c.w, c.h, c.srcStride, c.dstStride, &count));
    EXPECT_EQ(0, count);
  }
  EXPECT_EQ(std::vector<uint8_t>(24, kCanary), dst.Inner());
  int32_t count = 5;
  // The single work allocation is made before the first write, so a failure leaves the destination
  // intact and the count at 0.
  EXPECT_EQ(1, EachAllocationFails([&] {
              const int32_t r = bgpDilateTargetColor(src.data(), dst.data(), 1, 2, 6, 4, 22, 22, &count);
              if (r == -3) {
                EXPECT_EQ(0, count);
                EXPECT_EQ(std::vector<uint8_t>(24, kCanary), dst.Inner());
              }
              return r;
            }));
}

// Every step must log its entry and its result at level 5 and stay silent at level 4 when it
// succeeds; errors already appear at level 1.
TEST(BgpDetection, LogLines) {
  Histogram h;
  AddTriangle(h, 100, 10);
  CoordinatePlanes p(4, 4);
  MarginPlane mask(4, 4, 255), out(4, 4);
  // The window runs from 0 to 255 in all three channels, so every pixel qualifies and the marking
  // cannot fail for lack of pixels.
  const BgpCoiWindow w = Window(3, {0, 0, 0}, {0, 0, 0}, {255, 255, 255});
  ChromaTable t;
  const auto calls = [&] {
    // The lambda runs once per log level. Counting adds to the histogram and smoothing changes it
    // in place, so they work on a copy and the search sees the same triangle each time.
    Histogram copy = h;
    bgpGetHistogram(p.planes[0], mask.data(), copy.bins(), 255, 4, 4, p.r.stride, mask.stride);
    bgpGaussianBlur(copy.bins(), copy.bins(), 256, 8, 1, 1, 0);
    Search(h, 50, 5, 100);
    // The table is empty, so this call stops at the floor gate; the search's log lines come from
    // the direct call above. It still returns 1, which the result line needs.
    Run2D(t, 0, 10, 10, 1, 0, 9, 50, 5, 100);
    int32_t count, textured;
    bgpMarkTargetColor(1, p.planes, mask.data(), out.data(), 255, &w, 254, 4, 4, p.r.stride, mask.stride,
                       out.stride, 1, &count);
    bgpCheckTexture(mask.data(), out.data(), 255, 1, 4, 4, mask.stride, out.stride, 0.5f, &textured, &count);
    bgpDilateTargetColor(mask.data(), out.data(), 254, 255, 4, 4, mask.stride, out.stride, &count);
  };
  const std::string at5 = LogOf(5, calls);
  for (const char* name : {"bgpGetHistogram", "bgpGaussianBlur", "bgpGetCOIInfo", "bgpGetCOIInfo2D",
                           "bgpMarkTargetColor", "bgpCheckTexture", "bgpDilateTargetColor"}) {
    // The bracket before the name and the blank after it keep bgpGetCOIInfo from being matched by
    // a line of bgpGetCOIInfo2D.
    EXPECT_NE(std::string::npos, at5.find(std::string("] ") + name + " In\n")) << name;
    EXPECT_NE(std::string::npos, at5.find(std::string("] ") + name + " MSGOut: 1\n")) << name;
  }
  EXPECT_NE(std::string::npos, at5.find("[BGPDetection.cpp:"));
  EXPECT_EQ(std::string::npos, LogOf(4, calls).find("bgp"));
  const std::string refused = LogOf(1, [&] { bgpGaussianBlur(nullptr, nullptr, 256, 8, 1, 1, 0); });
  EXPECT_NE(std::string::npos, refused.find("] bgpGaussianBlur Error!! Wrong parameters.\n"));
}

}  // namespace
