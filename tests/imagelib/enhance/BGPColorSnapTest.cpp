// The colour snap and the region removal on hand-built colour lists, reduced images and masks: the
// derived tolerances, each branch of the gray and colour matching on both sides of its bound, the
// edge zone, foreground and unmatched pixels, the reuse of decisions against a per-pixel reference,
// and the removal's rows and fourth bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BGPColorSnap.h"
#include "BGPCommon.h"
#include "BGPInfoSettings.h"
#include "BgpTestUtil.h"
#include "PageRandom.h"

namespace {

using bgp_test::MarginPlane;

// Tolerances in L, C1, C2 order, added on both sides of a listed colour's range. Only L widens
// near the page edge, from 16 to 24, so a test can tell the two sets apart by L alone.
const int32_t kInterior[3] = {16, 4, 4}, kEdge[3] = {24, 4, 4};

// The same settings that SnapPage::Snap passes to bgpColorSnap, with M left open. ReferenceSnap
// builds its rule here, so a setting changed in one place must change in the other, or the
// reference and the page call will decide by different bounds.
BgpSnapRule PipelineRule(int32_t M) { return BgpMakeSnapRule(6, 2, M, kInterior, kEdge, 64, 6); }

// A colour record: feature type, L, C1, C2, ratio, and its ranges as [low, high] per channel.
BgpColorRecord Colour(int32_t f, int32_t L, int32_t C1, int32_t C2, int32_t ratio, std::vector<int32_t> low,
                      std::vector<int32_t> high, std::vector<int32_t> rgb = {1, 2, 3}) {
  // Value-initialised, so fields not set below are zero instead of stack contents.
  BgpColorRecord r{};
  r.lValid = 1;
  r.lFeatureType = f;
  r.LCC[0] = L;
  r.LCC[1] = C1;
  r.LCC[2] = C2;
  r.lC1C2Ratio = ratio;
  for (int c = 0; c < 3; ++c) {
    // low, high and rgb are indexed without a check, so each needs at least three entries.
    r.lLCCRangeL[c] = low[c];
    r.lLCCRangeH[c] = high[c];
    r.RGB[c] = rgb[c];
  }
  return r;
}

// A 1-based list of 17 slots holding the given colours from slot 1.
std::vector<BgpColorRecord> ListOf(const std::vector<BgpColorRecord>& colours) {
  // Slot 0 stays empty because the matchers return 0 for "no colour" and a slot number otherwise.
  // That leaves room for 16 colours; a longer list would write past the end.
  std::vector<BgpColorRecord> list(17, BgpColorRecord());
  for (size_t i = 0; i < colours.size(); ++i) list[i + 1] = colours[i];
  return list;
}

// Checks the values the matching cases below are built on. A larger M tightens both range
// tolerances, and the labelled one is the wider at each M tried.
TEST(BgpColorSnap, DerivedTolerances) {
  EXPECT_EQ(4, PipelineRule(25).q);
  EXPECT_EQ(6, PipelineRule(25).qLabel);
  EXPECT_EQ(11, PipelineRule(0).q);
  EXPECT_EQ(12, PipelineRule(0).qLabel);
  EXPECT_EQ(4, PipelineRule(0).mid);
  // The last setting drops from 6 to 0 at M = 25, where 6 gave a q of 4. The result must stop at
  // 0, since a negative tolerance would shrink a colour's range instead of widening it.
  EXPECT_EQ(0, BgpMakeSnapRule(6, 2, 25, kInterior, kEdge, 64, 0).q) << "q is at least 0";
  // The zone is 0.8 inch in pixels: 300 * 0.8 = 240, and likewise 160 at 200 dpi and 40 at 50 dpi.
  EXPECT_EQ(240, BgpEdgeZone(300, 0.8f));
  EXPECT_EQ(160, BgpEdgeZone(200, 0.8f));
  EXPECT_EQ(40, BgpEdgeZone(50, 0.8f));
  int32_t W = 0;
  // The ratio W is C1 * 100 / C2, so a C2 of 0 cannot be divided by; it takes the fixed value 9999
  // instead, which lands far on the chromatic side.
  EXPECT_EQ(1, BgpSnapPixelClass(128, 0, PipelineRule(17), &W)) << "C2 = 0 is chromatic";
  EXPECT_EQ(9999, W);
  EXPECT_EQ(2, BgpSnapPixelClass(128, 128, PipelineRule(17), &W));
  // 131 * 100 / 128 gives 102 in whole numbers, 2 away from the neutral 100 and still class 2. One
  // step more, 132, gives 103 and falls to class 0, neither neutral nor chromatic.
  EXPECT_EQ(2, BgpSnapPixelClass(131, 128, PipelineRule(17), &W));
  EXPECT_EQ(0, BgpSnapPixelClass(132, 128, PipelineRule(17), &W));
  // 150 * 100 / 128 is 117 after truncation, the W that the chromatic pixel of the colour matching
  // cases relies on.
  EXPECT_EQ(1, BgpSnapPixelClass(150, 128, PipelineRule(17), &W));
  EXPECT_EQ(117, W);
}

// One matching case: a pixel, its label, the list and the tolerances of its place.
struct MatchCase {
  // Printed on failure, as it is the only thing that tells one row of a case table from another.
  const char* what;
  std::vector<int32_t> pixel;  // g, or L, C1, C2
  // A positive label is the 1-based slot to try first. Both 0 and -1 mean no label; -1 is what a
  // mask byte of 255 becomes when read as a signed byte.
  int32_t label;
  std::vector<BgpColorRecord> colours;
  // Picks kEdge over kInterior. The matcher itself knows no position, so its caller must decide
  // the zone.
  bool edge;
  // The 1-based slot of the match, or 0 when no colour is accepted.
  int32_t expected;
};

// A colour must pass two tests: the pixel lies in its L range widened by the tolerance, and the L
// distance is below a strict bound. The bound is 64 without a label and 51 when a labelled start
// has failed. With tolerance 16, a range low of 116 reaches down to 100 and accepts the pixel,
// while 117 reaches only 101; the edge tolerance of 24 takes that one down to 93.
TEST(BgpColorSnap, GrayMatchingBounds) {
  // Slot 2 is a colour whose range never holds the pixel: a labelled start there fails.
  const BgpColorRecord far = Colour(0, 250, 128, 128, 100, {240, 0, 0}, {255, 255, 255});
  // The range from 90 to 200 holds the pixel value 100, so in the cases using it only the distance
  // to L decides.
  const auto near = [](int32_t L) { return Colour(0, L, 128, 128, 100, {90, 0, 0}, {200, 255, 255}); };
  const MatchCase cases[] = {
      {"labelled: distance 50 is below 51", {100}, 2, {near(150), far}, false, 1},
      {"labelled: distance 51 is not", {100}, 2, {near(151), far}, false, 0},
      {"unlabelled: distance 63 is below 64", {100}, 0, {near(163)}, false, 1},
      {"unlabelled: distance 64 finds nothing", {100}, 0, {near(164)}, false, 0},
      {"label 255 reads as none", {100}, -1, {near(164)}, false, 0},
      {"the nearer of two", {100}, 0, {near(130), near(110)}, false, 2},
      {"range low 116 within interior 16",
       {100},
       0,
       {Colour(0, 120, 0, 0, 0, {116, 0, 0}, {200, 0, 0})},
       false,
       1},
      {"range low 117 beyond interior 16",
       {100},
       0,
       {Colour(0, 120, 0, 0, 0, {117, 0, 0}, {200, 0, 0})},
       false,
       0},
      {"range low 117 within edge 24",
       {100},
       0,
       {Colour(0, 120, 0, 0, 0, {117, 0, 0}, {200, 0, 0})},
       true,
       1},
      {"range high 84 within interior 16",
       {100},
       0,
       {Colour(0, 80, 0, 0, 0, {0, 0, 0}, {84, 0, 0})},
       false,
       1},
  };
  const BgpSnapRule rule = PipelineRule(17);
  for (const MatchCase& c : cases) {
    // The count passed below is the number of colours given, not the 17 slots, so the empty
    // records behind them stay out of the search.
    const std::vector<BgpColorRecord> list = ListOf(c.colours);
    EXPECT_EQ(c.expected, BgpSnapMatchGray(c.pixel[0], c.label, static_cast<int32_t>(c.colours.size()),
                                           list.data(), rule, c.edge ? kEdge : kInterior))
        << c.what;
  }
}

// The pixel's ratio gives its class, and the class with the colour's type picks the tolerances. A
// labelled colour is tried first; failing that, colours of the pixel's own class come before
// colours of no type, and an accepted one ends the search. Each bound is tested from both sides
// with one quantity moved by one. The cases all use the interior tolerances; the gray cases and
// the page tests cover the edge ones.
TEST(BgpColorSnap, ColourMatchingBranchesAndBounds) {
  // q = 6 (M = 17), qLabel 8, mid 4; the chromatic pixel (150, 150, 128) has W 117.
  const std::vector<int32_t> chroma = {150, 150, 128}, neutral = {150, 128, 128}, other = {150, 132, 128};
  // C1 and C2 equal the chromatic pixel's, so the distance is just the difference in L: 225 - 150
  // = 75 passes the bound of 76 and 226 fails. Raising c1Low to 151 puts the pixel's 150 one step
  // outside the range, which is enough to refuse it.
  const auto chromatic = [](int32_t ratio, int32_t L = 150, int32_t c1Low = 144) {
    return Colour(1, L, 150, 128, ratio, {100, c1Low, 122}, {250, 156, 134});
  };
  // Matches the neutral pixel in C1 and C2, leaving the distance to L and the range test to lLow.
  // A low of 166 less the tolerance of 16 reaches the pixel's 150; 167 stops at 151.
  const auto grey = [](int32_t L, int32_t lLow = 100) {
    return Colour(2, L, 128, 128, 100, {lLow, 124, 124}, {250, 132, 132});
  };
  // A colour whose ranges never hold the pixels: the labelled starts point at it.
  const BgpColorRecord far = Colour(0, 20, 128, 128, 100, {0, 0, 0}, {30, 255, 255});
  // In the labelled cases that start at far, slot 2 refuses the pixel because its L range ends at
  // 30, so slot 1 is judged by the smaller labelled bound. In the ratio cases the stored ratio is
  // moved on its own, without regard to the record's C1 and C2: the pixel's 117 accepts 123 and
  // refuses 124.
  const MatchCase cases[] = {
      // f = 1 with a chromatic pixel.
      {"chromatic: ratio 6 away", chroma, 0, {chromatic(123)}, false, 1},
      {"chromatic: ratio 7 away", chroma, 0, {chromatic(124)}, false, 0},
      {"chromatic: C1 below the range", chroma, 0, {chromatic(117, 150, 151)}, false, 0},
      {"chromatic: distance 75 < 72 + 4", chroma, 0, {chromatic(117, 225)}, false, 1},
      {"chromatic: distance 76", chroma, 0, {chromatic(117, 226)}, false, 0},
      {"chromatic, labelled: distance 60 < 57 + 4", chroma, 2, {chromatic(117, 210), far}, false, 1},
      {"chromatic, labelled: distance 61", chroma, 2, {chromatic(117, 211), far}, false, 0},
      // f = 2 with a neutral pixel.
      {"neutral: distance 87 < 72 + 16", neutral, 0, {grey(237)}, false, 1},
      {"neutral: distance 88", neutral, 0, {grey(238)}, false, 0},
      {"neutral, labelled: distance 72 < 57 + 16", neutral, 2, {grey(222), far}, false, 1},
      {"neutral, labelled: distance 73", neutral, 2, {grey(223), far}, false, 0},
      {"neutral: L range low 166 within 16", neutral, 0, {grey(170, 166)}, false, 1},
      {"neutral: L range low 167", neutral, 0, {grey(170, 167)}, false, 0},
      // f + class = 2 (a neutral pixel and a colour of no type): zero tolerances.
      {"no type, neutral pixel: ratio 2 away, inside",
       neutral,
       0,
       {Colour(0, 150, 128, 128, 102, {150, 128, 128}, {150, 128, 128})},
       false,
       1},
      {"no type, neutral pixel: ratio 3 away",
       neutral,
       0,
       {Colour(0, 150, 128, 128, 103, {150, 128, 128}, {150, 128, 128})},
       false,
       0},
      {"no type, neutral pixel: zero tolerance, L one below",
       neutral,
       0,
       {Colour(0, 150, 128, 128, 102, {151, 128, 128}, {160, 128, 128})},
       false,
       0},
      // A chromatic pixel and a colour of no type: zero tolerances while the ratio is within rb.
      {"no type, chromatic pixel: inside",
       chroma,
       0,
       {Colour(0, 150, 150, 128, 117, {150, 150, 128}, {150, 150, 128})},
       false,
       1},
      {"no type, chromatic pixel: C1 one beyond, no tolerance",
       chroma,
       0,
       {Colour(0, 150, 150, 128, 117, {150, 151, 128}, {150, 160, 128})},
       false,
       0},
      // f + class = 0: a pixel and colour of no class, tolerance T.
      {"no type, other pixel: C1 4 below its range",
       other,
       0,
       {Colour(0, 150, 132, 128, 103, {150, 136, 128}, {150, 140, 128})},
       false,
       1},
      {"no type, other pixel: C1 5 away",
       other,
       0,
       {Colour(0, 150, 132, 128, 103, {150, 137, 128}, {150, 140, 128})},
       false,
       0},
      {"no type, other pixel: ratio 6 away",
       other,
       0,
       {Colour(0, 150, 132, 128, 109, {150, 132, 128}, {150, 132, 128})},
       false,
       1},
      {"no type, other pixel: ratio 7 away",
       other,
       0,
       {Colour(0, 150, 132, 128, 110, {150, 132, 128}, {150, 132, 128})},
       false,
       0},
      // Labelled: the fallback needs the pixel of no class or a colour of no type.
      {"labelled start kept", neutral, 1, {grey(150)}, false, 1},
      {"labelled neutral pixel, chromatic colour: start stays",
       neutral,
       2,
       {Colour(1, 150, 128, 128, 100, {100, 100, 100}, {200, 200, 200}), far},
       false,
       0},
      // An accepted colour ends the fallbacks: the later, nearer colour of no type is not taken.
      {"accepted first",
       chroma,
       0,
       {chromatic(117, 160), Colour(0, 150, 150, 128, 117, {150, 150, 128}, {150, 150, 128}, {9, 9, 9})},
       false,
       1},
  };
  const BgpSnapRule rule = PipelineRule(17);
  for (const MatchCase& c : cases) {
    const std::vector<BgpColorRecord> list = ListOf(c.colours);
    EXPECT_EQ(c.expected, BgpSnapMatchColor(c.pixel.data(), c.label, static_cast<int32_t>(c.colours.size()),
                                            list.data(), rule, c.edge ? kEdge : kInterior))
        << c.what;
  }
}

// A page of channels bytes a pixel (xRes = yRes = dpi), its destination holding a copy, a reduced
// image at reducedDpi (R, G, B or gray), the full mask at the page's size and the 50-dpi mask.
struct SnapPage {
  // The sizes must stay declared ahead of the buffers: members are initialised in declaration
  // order, and reduced, full and mask50 are sized from them.
  int width, height, channels, seq, dpi, reducedDpi;
  int rw, rh, w50, h50;
  // src comes before dst because the constructor copies it into dst.
  std::vector<uint8_t> src, dst, reduced;
  // By default full is 255, meaning background everywhere, and mask50 is 0, meaning no label, so a
  // test sets only the pixels it cares about.
  MarginPlane full, mask50;
  std::vector<BgpColorRecord> list = std::vector<BgpColorRecord>(17, BgpColorRecord());
  int32_t count = 0, M = 17;

  // Reduced sizes are truncated: 420 pixels at 400 dpi give 420 * 150 / 400 = 157 columns at 150
  // dpi and 52 in the 50 dpi mask.
  SnapPage(int w, int h, int ch, int sq, int d, int rd)
      : width(w),
        height(h),
        channels(ch),
        seq(sq),
        dpi(d),
        reducedDpi(rd),
        rw(w * rd / d),
        rh(h * rd / d),
        w50(w * 50 / d),
        h50(h * 50 / d),
        src(static_cast<size_t>(w) * h * ch, 0),
        dst(src),
        reduced(static_cast<size_t>(rw) * rh * (ch == 1 ? 1 : 3), 0),
        full(w, h, 255),
        mask50(w50, h50, 0) {}
  // The reduced image has no fourth byte, so a 4-channel page still pairs with 3 bytes a pixel
  // here.
  int p() const { return channels == 1 ? 1 : 3; }
  // Runs the snap on the page as it stands and writes into dst, so anything compared with the
  // earlier contents must be saved first. Returns 1 on success.
  int32_t Snap() {
    return bgpColorSnap(count, list.data(), 8, channels, seq, src.data(), dst.data(), width, height,
                        width * channels, width * channels, dpi, dpi, reduced.data(), p(),
                        channels == 1 ? 0 : 1, rw, rh, rw * p(), reducedDpi, full.data(), width, height,
                        full.stride, dpi, mask50.data(), w50, h50, mask50.stride, 50, 0.8f, 6, 2, M,
                        kInterior, kEdge, 64, 6);
  }
};

TEST(BgpColorSnap, NothingListedLeavesTheDestination) {
  SnapPage page(60, 60, 3, 1, 60, 60);
  // A pattern unlike the zero-filled source, so that even copying the source across would show up.
  // An empty list counts as success, not as a refusal.
  for (size_t i = 0; i < page.dst.size(); ++i) page.dst[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> before = page.dst;
  EXPECT_EQ(1, page.Snap());
  EXPECT_EQ(before, page.dst);
}

// On a 600-pixel side the 240-pixel zones cover 0 to 239 and 360 to 599, leaving 240 to 359 as
// interior on each axis.
TEST(BgpColorSnap, EdgeZoneAt300Dpi) {
  // A gray page of 100 whose only colour reaches the pixel with the edge tolerance alone.
  SnapPage page(600, 600, 1, 0, 300, 300);
  std::fill(page.src.begin(), page.src.end(), 100);
  page.dst = page.src;
  std::fill(page.reduced.begin(), page.reduced.end(), 100);
  // The range low of 117 decides by zone: 117 - 24 = 93 lets the pixel value 100 in, 117 - 16 =
  // 101 keeps it out. The L distance of 20 is well inside the bound in both. A gray page is
  // written with the first RGB entry, 77.
  page.list[1] = Colour(0, 120, 128, 128, 100, {117, 0, 0}, {200, 255, 255}, {77, 0, 0});
  page.count = 1;
  ASSERT_EQ(1, page.Snap());
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 600; x += 3) {
      // The near side is strict and the far side inclusive, which makes both zones exactly 240
      // pixels wide. An interior pixel keeps the 100 it had.
      const bool edge = x < 240 || 600 - x <= 240 || y < 240 || 600 - y <= 240;
      ASSERT_EQ(edge ? 77 : 100, page.dst[static_cast<size_t>(y) * 600 + x]) << x << "," << y;
    }
  // Row 300 is interior, so only the column decides. These check the pixels next to each border;
  // 359 is not reached by the loop's steps of 3.
  EXPECT_EQ(77, page.dst[300 * 600 + 237]) << "0.79 inch from the left edge";
  EXPECT_EQ(100, page.dst[300 * 600 + 240]);
  EXPECT_EQ(77, page.dst[300 * 600 + 360]) << "240 pixels from the right edge";
  EXPECT_EQ(100, page.dst[300 * 600 + 359]);
}

TEST(BgpColorSnap, ForegroundFromTheSourceUnmatchedKeptOnlyRGBWritten) {
  for (int seq : {2, 5}) {
    // Equal resolutions map each page pixel to its own reduced pixel. At 100 dpi the edge zone is
    // 80 pixels, so the whole 80 by 60 page uses the edge tolerances.
    SnapPage page(80, 60, 4, seq, 100, 100);
    PageRandom rnd(seq);
    for (auto& v : page.src) v = static_cast<uint8_t>(rnd.Below(256));
    // The destination differs from both the source and the listed colour, so the three possible
    // origins of a byte can be told apart.
    for (size_t i = 0; i < page.dst.size(); ++i) page.dst[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::vector<uint8_t> before = page.dst;
    // Reduced: the left half a gray of 200 that matches, the right half 20 that does not.
    for (int y = 0; y < page.rh; ++y)
      for (int x = 0; x < page.rw; ++x)
        for (int c = 0; c < 3; ++c)
          page.reduced[(static_cast<size_t>(y) * page.rw + x) * 3 + c] = x < 40 ? 200 : 20;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) page.full.at(x, y) = (x + y) % 5 == 0 ? 0 : 255;
    // The gray of 200 lies inside the L range; 20 is far below 190 even with the edge tolerance of
    // 24 taken off.
    page.list[1] = Colour(2, 200, 128, 128, 100, {190, 124, 124}, {210, 132, 132}, {61, 62, 63});
    page.count = 1;
    ASSERT_EQ(1, page.Snap());
    int32_t positions[4];
    // Gives the byte offsets of R, G and B in entries 0 to 2 and of the fourth byte in entry 3, so
    // one check serves both layouts.
    bgpGetRGBChannelSequence(4, seq, positions);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const size_t at = (static_cast<size_t>(y) * 80 + x) * 4;
        EXPECT_EQ(before[at + positions[3]], page.dst[at + positions[3]]) << "the fourth byte";
        for (int c = 0; c < 3; ++c) {
          const size_t b = at + positions[c];
          const bool foreground = (x + y) % 5 == 0;
          // At the reduced image's resolution every pixel is decided on its own.
          const uint8_t expected = foreground ? page.src[b]
                                   : x < 40   ? static_cast<uint8_t>(61 + c)
                                              : before[b];
          // In row 0, pixel 5 is foreground and takes the source, pixel 1 is background over the
          // 200 and becomes 61, 62, 63, and pixel 41 is background over the 20 and keeps its old
          // bytes.
          ASSERT_EQ(expected, page.dst[b]) << x << "," << y << " seq " << seq;
        }
      }
  }
}

// The per-pixel reference of the snap: a background pixel takes the colour its reduced pixel's
// decision found, decided at the first row and column that map onto that reduced pixel, when every
// pixel from that column to its own in that row is background.
std::vector<uint8_t> ReferenceSnap(const SnapPage& page) {
  // Each table gives, for a page row or column, its index in the reduced image or the 50 dpi mask.
  // Neighbours with equal entries form the runs that share one decision.
  std::vector<int32_t> rowOf(page.height), colOf(page.width), row50(page.height), col50(page.width);
  BgpFillPositions(rowOf.data(), page.dpi, page.reducedDpi, page.height, page.rh, 0, 12);
  BgpFillPositions(colOf.data(), page.dpi, page.reducedDpi, page.width, page.rw, 0, 12);
  BgpFillPositions(row50.data(), page.dpi, 50, page.height, page.h50, 0, 12);
  BgpFillPositions(col50.data(), page.dpi, 50, page.width, page.w50, 0, 12);
  const BgpSnapRule rule = PipelineRule(page.M);
  const int ex = BgpEdgeZone(page.dpi, 0.8f);
  // Starts from the destination as it stands, so pixels with no match keep its bytes. It has to be
  // called before Snap changes dst.
  std::vector<uint8_t> out = page.dst;
  const int ch = page.channels;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * page.width + x) * ch;
      // Foreground is judged at the pixel's own place, before any run is looked at. Bytes are
      // addressed as R, G, B in order, so the reference fits only pages laid out that way.
      if (page.full.at(x, y) == 0) {
        for (int c = 0; c < 3; ++c) out[at + c] = page.src[at + c];
        continue;
      }
      int y0 = y, x0 = x;
      while (y0 > 0 && rowOf[y0 - 1] == rowOf[y]) --y0;
      while (x0 > 0 && colOf[x0 - 1] == colOf[x]) --x0;
      bool chain = true;
      // The run is followed along row y0, where the decision is made, not along row y. A
      // foreground pixel there breaks it for the columns at and after it, and in the later rows of
      // the run their background pixels keep the destination too.
      for (int i = x0; i <= x; ++i) chain = chain && page.full.at(i, y0) != 0;
      if (!chain) continue;
      // The zone is taken at the run's first row and column, so a run crossing the border is
      // treated alike throughout.
      const bool edge = x0 < ex || page.width - x0 <= ex || y0 < ex || page.height - y0 <= ex;
      const uint8_t* rp = &page.reduced[(static_cast<size_t>(rowOf[y0]) * page.rw + colOf[x0]) * 3];
      const int32_t rgb[3] = {rp[0], rp[1], rp[2]};
      int32_t lcc[3];
      bgpRGBToLCC32(rgb, lcc);
      // The signed cast turns a mask byte of 255 into -1, which the matcher reads as no label.
      const int32_t label = static_cast<int8_t>(page.mask50.at(col50[x0], row50[y0]));
      const int32_t k =
          BgpSnapMatchColor(lcc, label, page.count, page.list.data(), rule, edge ? kEdge : kInterior);
      if (k)
        for (int c = 0; c < 3; ++c) out[at + c] = static_cast<uint8_t>(page.list[k].RGB[c]);
    }
  return out;
}

// Page, masks and labels are random but seeded by the resolution, so a failure repeats. With zones
// of 240 and 320 pixels on a 420 by 380 page, the opposite edges overlap and each decision uses
// the edge tolerances.
TEST(BgpColorSnap, ReuseOfDecisionsEqualsThePerPixelReference) {
  // 400 dpi onto 150: runs of two and three rows and columns share a reduced pixel.
  for (const int dpi : {300, 400}) {
    SnapPage page(420, 380, 3, 1, dpi, 150);
    PageRandom rnd(static_cast<uint32_t>(dpi));
    const uint8_t paper[2][3] = {{230, 220, 200}, {200, 215, 235}};
    for (int y = 0; y < page.rh; ++y)
      for (int x = 0; x < page.rw; ++x) {
        // Blocks of 17 by 13 reduced pixels cycle through the two papers and pure noise, giving
        // areas that match, areas that mostly do not, and borders between them.
        const int which = (x / 17 + y / 13) % 3;
        for (int c = 0; c < 3; ++c) {
          // The papers vary by at most 4 either way; with channels from 200 to 235 the sum stays
          // within a byte.
          const int v = which == 2 ? rnd.Below(256) : paper[which][c] + rnd.Below(9) - 4;
          page.reduced[(static_cast<size_t>(y) * page.rw + x) * 3 + c] = static_cast<uint8_t>(v);
        }
      }
    for (auto& v : page.src) v = static_cast<uint8_t>(rnd.Below(256));
    page.dst = page.src;
    // About one pixel in nine is foreground, often enough to break runs at their first, middle and
    // last columns.
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) page.full.at(x, y) = rnd.Below(9) == 0 ? 0 : 255;
    // A quarter of the labels are 255 and the rest 0, 1 or 2, so labelled and unlabelled starts
    // both occur and no label points past the two listed colours.
    for (int y = 0; y < page.h50; ++y)
      for (int x = 0; x < page.w50; ++x)
        page.mask50.at(x, y) = static_cast<uint8_t>(rnd.Below(4) == 0 ? 255 : rnd.Below(3));
    for (int k = 0; k < 2; ++k) {
      int32_t rgb[3] = {paper[k][0], paper[k][1], paper[k][2]}, lcc[3];
      bgpRGBToLCC32(rgb, lcc);
      // The ratio uses the same whole-number formula as the pixel's W, so a paper pixel of the
      // exact colour has a ratio difference of 0.
      page.list[k + 1] =
          Colour(k + 1, lcc[0], lcc[1], lcc[2], lcc[1] * 100 / lcc[2], {lcc[0] - 6, lcc[1] - 3, lcc[2] - 3},
                 {lcc[0] + 6, lcc[1] + 3, lcc[2] + 3}, {k ? 250 : 240, 235, k ? 240 : 210});
    }
    page.list[1].lFeatureType = 0;  // the cream paper of no type, the blue one chromatic
    page.count = 2;
    const std::vector<uint8_t> expected = ReferenceSnap(page);
    ASSERT_EQ(1, page.Snap());
    // The destination began as a copy of the source, and foreground is restored from the source,
    // so a byte that differs from src was written by a match. Without this count, a snap that
    // changed nothing could agree with an equally idle reference.
    size_t snapped = 0, differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      differing += expected[i] != page.dst[i];
      snapped += page.dst[i] != page.src[i];
    }
    EXPECT_EQ(0u, differing) << dpi;
    EXPECT_GT(snapped, expected.size() / 4) << "the test snaps a good share of the page";
  }
}

TEST(BgpColorSnap, RefusalsAndMemory) {
  SnapPage page(60, 60, 3, 1, 60, 60);
  // One colour is listed because an empty list returns 1 and would hide the results tested here.
  page.count = 1;
  page.list[1] = Colour(0, 1, 1, 1, 1, {0, 0, 0}, {0, 0, 0});
  std::vector<uint8_t> before = page.dst;
  // Opens up only the arguments under test; (3, 1, 3, 60) would be the valid call. Each refusal
  // below departs from it in a single value: channels, sequence code, reduced bytes a pixel,
  // reduced width.
  const auto call = [&](int channels, int seq, int p, int32_t rw) {
    return bgpColorSnap(1, page.list.data(), 8, channels, seq, page.src.data(), page.dst.data(), 60, 60, 180,
                        180, 60, 60, page.reduced.data(), p, 1, rw, 60, 180, 60, page.full.data(), 60, 60,
                        page.full.stride, 60, page.mask50.data(), page.w50, page.h50, page.mask50.stride, 50,
                        0.8f, 6, 2, 17, kInterior, kEdge, 64, 6);
  };
  EXPECT_EQ(-2, call(2, 1, 3, 60));
  EXPECT_EQ(-2, call(3, 6, 3, 60));
  EXPECT_EQ(-2, call(3, 1, 2, 60));
  EXPECT_EQ(-2, call(3, 1, 3, 0));
  EXPECT_EQ(before, page.dst);
  {
    ScopedAllocHooks hooks(false);
    // Makes the first system allocation fail. The call must report -3, free nothing, as nothing
    // was obtained, and leave the destination alone, which the comparison after the block
    // confirms.
    hooks.counts().sysFailOnly = 1;
    EXPECT_EQ(-3, page.Snap());
    EXPECT_EQ(0, hooks.counts().sysFrees);
  }
  EXPECT_EQ(before, page.dst);
  // The failure is repeated with fresh hooks to read the message. The size it must name is (60 +
  // 60 + 32) * 12 + 60 = 1884 bytes, so a change to the working buffer's layout has to be carried
  // over here.
  const std::string log = bgp_test::LogOf(0x80000001u, [&] {
    ScopedAllocHooks hooks(false);
    hooks.counts().sysFailOnly = 1;
    page.Snap();
  });
  EXPECT_NE(std::string::npos, log.find("bgpColorSnap Error!! - Memory allocated. AllocatedSize=" +
                                        std::to_string((60 + 60 + 32) * 12 + 60) + "\n"))
      << log;
}

TEST(BgpRemoveAllRegion, FourthBytesFromRowZeroForegroundRGBBack) {
  for (int seq : {2, 4, 5}) {
    // Five bytes of padding a row make the stride 165, so code that took the width for the stride
    // would drift and fail.
    const int w = 40, h = 30, stride = w * 4 + 5;
    std::vector<uint8_t> src(static_cast<size_t>(h) * stride), dst(src.size());
    PageRandom rnd(seq);
    for (auto& v : src) v = static_cast<uint8_t>(rnd.Below(256));
    // Random destination rows differ in their fourth bytes, which is what lets the test see that
    // every row ends up with those of row 0.
    for (auto& v : dst) v = static_cast<uint8_t>(rnd.Below(256));
    const std::vector<uint8_t> before = dst;
    MarginPlane mask(w, h, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if ((x * 3 + y) % 7 == 0) mask.at(x, y) = 0;
    // Values above 255 show that only the low byte is used: 0x11, 0x22 and 0x33, which the check
    // below writes as 0x11 + 0x11 * c.
    const int32_t fill[3] = {0x111, 0x122, 0x133};
    ASSERT_EQ(1, bgpRemoveAllRegion(fill, 8, 4, seq, src.data(), dst.data(), w, h, stride, stride, 200, 200,
                                    mask.data(), w, h, mask.stride, 200));
    int32_t pos[4];
    bgpGetRGBChannelSequence(4, seq, pos);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t at = static_cast<size_t>(y) * stride + x * 4;
        EXPECT_EQ(before[x * 4 + pos[3]], dst[at + pos[3]]) << "row 0's fourth byte";
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(mask.at(x, y) == 0 ? src[at + pos[c]] : 0x11 + 0x11 * c, dst[at + pos[c]])
              << x << "," << y;
      }
      // Unlike the fourth bytes, the padding is compared with the same row's earlier contents, not
      // with row 0.
      for (int i = w * 4; i < stride; ++i)
        EXPECT_EQ(before[static_cast<size_t>(y) * stride + i], dst[static_cast<size_t>(y) * stride + i])
            << "padding";
    }
  }
  // A gray page takes the low byte of R.
  std::vector<uint8_t> src(20 * 10, 9), dst(20 * 10, 1);
  MarginPlane mask(20, 10, 255);
  mask.at(3, 4) = 0;
  const int32_t fill[3] = {0x1F4, 2, 3};
  ASSERT_EQ(1, bgpRemoveAllRegion(fill, 8, 1, 0, src.data(), dst.data(), 20, 10, 20, 20, 100, 100,
                                  mask.data(), 20, 10, mask.stride, 100));
  // Byte 4 * 20 + 3 = 83 is the one foreground pixel and gets the source's 9; the others get 0xF4,
  // the low byte of 0x1F4.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(i == 4 * 20 + 3 ? 9 : 0xF4, dst[i]) << i;
  EXPECT_EQ(-2, bgpRemoveAllRegion(nullptr, 8, 1, 0, src.data(), dst.data(), 20, 10, 20, 20, 100, 100,
                                   mask.data(), 20, 10, mask.stride, 100));
  EXPECT_EQ(-2, bgpRemoveAllRegion(fill, 8, 1, 0, src.data(), dst.data(), 20, 10, 20, 20, 100, 100, nullptr,
                                   20, 10, mask.stride, 100));
  ScopedAllocHooks hooks(false);
  hooks.counts().sysFailOnly = 1;
  // Saved after the successful fill and the two refused calls, so the last comparison judges the
  // failed allocation alone.
  const std::vector<uint8_t> before = dst;
  EXPECT_EQ(-3, bgpRemoveAllRegion(fill, 8, 1, 0, src.data(), dst.data(), 20, 10, 20, 20, 100, 100,
                                   mask.data(), 20, 10, mask.stride, 100));
  EXPECT_EQ(before, dst);
}

}  // namespace
