// The toolkit's projection profiles at an angle and its sheared region copy, on small 8-bit
// images with lines drawn at known angles and on hashed patterns whose sums are known.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "NumberedImages.h"
#include "PixtrelTestUtil.h"
#include "ToviNumeric.h"
#include "ToviimageProcess.h"
#include "TovilogDebug.h"

namespace {

// All pool blocks of these tests carry this one tag, so a single toviPoolFreeTag call clears up
// whatever a test or a failed call has left behind.
const ToviTag kTag = 0xB000;
const int32_t kPool = 1;

// An 8-bit image whose rows are exactly width bytes apart.
struct Gray {
  int w, h;
  std::vector<uint8_t> px;
  Gray(int width, int height, uint8_t value = 0) : w(width), h(height), px(size_t(width) * height, value) {}
  uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
  // The record points into px without copying, so it is valid only while this object lives and its
  // vector keeps its storage.
  ToviImage Image() {
    ToviImage img = {};
    img.ucpData = px.data();
    img.iWidth = w;
    img.iHeight = h;
    // The two resolutions differ on purpose: a copy that swapped them would show.
    img.usXRes = 200;
    img.usYRes = 100;
    img.ucBitsPerPixel = 8;
    img.iBytesPerLine = w;
    return img;
  }
};

// A pattern whose pixels have bit 7 set about half of the time.
Gray Hashed(int w, int h) {
  Gray g(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      g.at(x, y) = static_cast<uint8_t>(NumberedBit(x, y) ? 0x80 | (x & 0x7F) : y & 0x7F);
  return g;
}

// Output buffers that grow from nothing, in the pool under kTag; freed with the tag.
struct Profiles {
  // The four buffers start with no memory and no capacity, which forces the function to grow each
  // one it needs. The copies sa, b and sb take over the tag and the memory mode from a.
  ToviBuf a = {nullptr, 0, 0, kTag, kToviMemPool}, sa = a, b = a, sb = a;
  ~Profiles() { toviPoolFreeTag(kPool, kTag); }
  std::vector<int32_t> Of(const ToviBuf& buf) const {
    const int32_t* p = static_cast<const int32_t*>(buf.cpBuf);
    // Goes by the reported number of elements and not by the capacity, so a wrong iDataNumber
    // shows up in the comparisons.
    return std::vector<int32_t>(p, p + buf.iDataNumber);
  }
};

// The default flags of 3 ask for both profiles: bit 0 for A with its shifts, bit 1 for B with its
// shifts.
int32_t Project(Gray& g, const ToviRect& r, int32_t angle, Profiles& p, int32_t type = kToviCountMaskSet,
                uint8_t mask = 0x80, int32_t flags = 3) {
  ToviImage img = g.Image();
  return toviProjectAtAngle(kPool, &img, &r, angle, mask, type, &p.a, &p.sa, &p.b, &p.sb, flags);
}

int64_t Sum(const std::vector<int32_t>& v) { return std::accumulate(v.begin(), v.end(), int64_t{0}); }

// Column and row sums of the matching pixels of a rectangle.
void AxisSums(Gray& g, const ToviRect& r, uint8_t mask, bool set, std::vector<int32_t>& cols,
              std::vector<int32_t>& rows) {
  // The rectangle's edges are inclusive, hence the + 1: columns 3 to 27 are 25 elements.
  cols.assign(r.iRight - r.iLeft + 1, 0);
  rows.assign(r.iBottom - r.iTop + 1, 0);
  for (int y = r.iTop; y <= r.iBottom; ++y)
    for (int x = r.iLeft; x <= r.iRight; ++x)
      if (((g.at(x, y) & mask) != 0) == set) {
        ++cols[x - r.iLeft];
        ++rows[y - r.iTop];
      }
}

// FNV-1a over 32-bit values, to compare the two builds' results against one recorded value.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Add(int32_t v) {
    // The bytes are taken by shifting, low byte first, so the hash does not depend on how the
    // machine stores an integer.
    for (int i = 0; i < 4; ++i) h = (h ^ ((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
  void Add(const std::vector<int32_t>& v) {
    // The length goes in ahead of the values. Without it, moving an element from the end of one
    // profile to the start of the next would leave the hash unchanged.
    Add(static_cast<int32_t>(v.size()));
    for (int32_t x : v) Add(x);
  }
};

// The nonzero elements of a profile lie in one or two neighbouring places.
::testing::AssertionResult InTwoAdjacent(const std::vector<int32_t>& v) {
  int first = -1, last = -1;
  for (int i = 0; i < int(v.size()); ++i)
    if (v[i] != 0) {
      if (first < 0) first = i;
      last = i;
    }
  // An all-zero profile passes as well, so the callers also compare the sum with the number of
  // pixels drawn.
  if (first < 0 || last - first <= 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "counts spread over elements " << first << " to " << last;
}

// Halves go up for negative values too: -2.5 gives -2, where std::round would give -3.
double RoundHalfUp(double v) { return std::floor(v + 0.5); }

// The angles sit on both sides of 45000 and 135000, where the two directions change roles, and
// right next to the vertical and the half turn, where a tangent becomes huge or tiny. The negative
// one has to be brought into range first.
const int32_t kTestAngles[] = {1000, 44999, 45000, 89999, 90001, 134999, 135000, 179999, -1000};
// The order is left, right, top, bottom, all inclusive. The shapes are a single pixel, one row,
// one column, an ordinary block, and a wide and a tall one, all inside the 60 x 60 image.
const ToviRect kShapes[] = {{3, 3, 2, 2},   {0, 39, 5, 5},   {7, 7, 0, 39},
                            {4, 26, 3, 19}, {1, 50, 10, 16}, {9, 15, 1, 50}};

// ======================================================================================
// Projection profiles
// ======================================================================================

TEST(ToviProjectAtAngle, AxisAnglesGiveColumnAndRowSums) {
  Gray g = Hashed(31, 17);
  const ToviRect r = {3, 27, 2, 14};
  for (bool set : {true, false}) {
    std::vector<int32_t> cols, rows;
    AxisSums(g, r, 0x80, set, cols, rows);
    // At 90000 the profiles are not exchanged: A still holds the column sums and B the row sums.
    for (int32_t angle : {0, 90000, 180000}) {
      SCOPED_TRACE(::testing::Message() << "angle " << angle << " type " << (set ? 1 : 2));
      Profiles p;
      ASSERT_EQ(0, Project(g, r, angle, p, set ? kToviCountMaskSet : kToviCountMaskClear));
      EXPECT_EQ(cols, p.Of(p.a));
      EXPECT_EQ(rows, p.Of(p.b));
      // A's shift table has one entry for each row and B's one for each column, so the two zero
      // vectors have opposite lengths.
      EXPECT_EQ(std::vector<int32_t>(rows.size(), 0), p.Of(p.sa));
      EXPECT_EQ(std::vector<int32_t>(cols.size(), 0), p.Of(p.sb));
    }
  }
}

TEST(ToviProjectAtAngle, MinusHalfTurnGivesRowSumsInProfileB) {
  Gray g = Hashed(20, 12);
  const ToviRect r = {0, 19, 0, 11};
  std::vector<int32_t> cols, rows;
  AxisSums(g, r, 0x80, true, cols, rows);
  Profiles p;
  ASSERT_EQ(0, Project(g, r, -180000, p));
  EXPECT_EQ(rows, p.Of(p.b));
  EXPECT_EQ(std::vector<int32_t>(cols.size(), 0), p.Of(p.sb));
}

TEST(ToviProjectAtAngle, OneRowProfileHasTheBaseAdded) {
  // w = 1 / tan V: V = 45000 gives 1, so t = 1; V = 60000 gives 0.577, t = 1; V = 80000 gives
  // 0.176, t = 0; V = 120000 (angle 30000) gives -0.577, t = 0 and one extra element.
  const struct {
    int32_t angle;
    int rows;
    // Elements beyond the 20 columns of the rectangle. With three rows at 45000 the shear is 3 /
    // tan 45 = 3, and at 135000 it is -3, which lengthens the profile by the same amount.
    int extra;
  } cases[] = {{45000, 1, 1}, {60000, 1, 1}, {80000, 1, 0}, {30000, 1, 1}, {45000, 3, 3}, {135000, 3, 3}};
  Gray g = Hashed(30, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const ToviRect r = {2, 21, 1, c.rows};
    Profiles p;
    // With this flag alone, profile A and its shifts are made and B's buffer must stay as it was,
    // without memory.
    ASSERT_EQ(0, Project(g, r, c.angle, p, kToviCountMaskSet, 0x80, kToviProjectNearVertical));
    EXPECT_EQ(20 + c.extra, p.a.iDataNumber);
    EXPECT_EQ(c.rows, p.sa.iDataNumber);
    EXPECT_EQ(nullptr, p.b.cpBuf) << "flag bit 1 clear: profile B untouched";
  }
}

TEST(ToviProjectAtAngle, OtherMatchTypeLeavesProfilesZeroWithLengths) {
  // Each pixel is 0xFF, so a count made by mistake could not go unnoticed in the zero sums.
  Gray g(20, 10, 0xFF);
  const ToviRect r = {0, 19, 0, 9};
  Profiles p;
  // Type 3 is neither "set" (1) nor "clear" (2). It is no error: the lengths are worked out as
  // usual and nothing is counted.
  ASSERT_EQ(0, Project(g, r, 30000, p, 3));
  EXPECT_EQ(20 + 6, p.a.iDataNumber);   // V = 120000: w = 10 / tan 120 = -5.77
  EXPECT_EQ(10 + 12, p.b.iDataNumber);  // H = 30000: w = 20 tan 30 = 11.55
  EXPECT_EQ(0, Sum(p.Of(p.a)));
  EXPECT_EQ(0, Sum(p.Of(p.b)));
}

TEST(ToviProjectAtAngle, EveryCountLandsInsideItsProfile) {
  for (const ToviRect& r : kShapes)
    for (int32_t angle : kTestAngles) {
      SCOPED_TRACE(::testing::Message() << "angle " << angle << " rect " << r.iLeft << "-" << r.iRight
                                        << " x " << r.iTop << "-" << r.iBottom);
      Gray g = Hashed(60, 60);
      std::vector<int32_t> cols, rows;
      AxisSums(g, r, 0x80, true, cols, rows);
      // Buffers of exactly the needed size, so that ASan sees a count past the end.
      Profiles p;
      ASSERT_EQ(0, Project(g, r, angle, p));
      ASSERT_EQ(p.a.iBufSize, 4 * p.a.iDataNumber);
      // Both profiles must hold as many counts as the rectangle has matching pixels, so no pixel
      // is dropped or counted twice in either direction.
      EXPECT_EQ(Sum(cols), Sum(p.Of(p.a)));
      EXPECT_EQ(Sum(cols), Sum(p.Of(p.b)));
      // A shift is the place where a row's first column lands. Adding the number of columns gives
      // the end of that row, which must not pass the end of the profile.
      for (int32_t s : p.Of(p.sa)) EXPECT_TRUE(s >= 0 && s + int(cols.size()) <= p.a.iDataNumber) << s;
      for (int32_t s : p.Of(p.sb)) EXPECT_TRUE(s >= 0 && s + int(rows.size()) <= p.b.iDataNumber) << s;
    }
}

// A one-pixel line along profile A's direction V (one pixel a row) falls into one or two
// neighbouring elements of profile A; one along H (one pixel a column) into one or two of B.
TEST(ToviProjectAtAngle, LineAlongAProfileDirectionFallsIntoOneOrTwoElements) {
  const ToviRect r = {5, 64, 5, 54};
  for (int32_t angle : kTestAngles) {
    SCOPED_TRACE(angle);
    // The % operator keeps the sign in C++, so -1000 stays -1000 and needs the second step: -1000
    // + 180000 = 179000.
    int32_t g = ((angle % 180000) + 180000) % 180000;
    int32_t v = (g + 90000) % 180000, h = g;
    // The swap keeps v the nearly vertical direction and h the nearly horizontal one. For 60000, v
    // starts as 150000 and h as 60000, and they change places.
    if (g >= 45000 && g <= 134999) std::swap(v, h);
    Gray nearV(70, 60), nearH(70, 60);
    int drawnV = 0, drawnH = 0;
    for (int y = r.iTop; y <= r.iBottom; ++y) {
      const double cot = 1.0 / TanDeg(v / 1000.0);
      // Subtracting the offset at row 25 puts the line through column 35 in the middle of the
      // rectangle, so a slanted line is cut about equally at both ends.
      int x = 35 + int(RoundHalfUp((y - r.iTop) * cot)) - int(RoundHalfUp(25 * cot));
      if (x >= r.iLeft && x <= r.iRight) nearV.at(x, y) = 0xFF, ++drawnV;
    }
    for (int x = r.iLeft; x <= r.iRight; ++x) {
      const double t = TanDeg(h / 1000.0);
      int y = 30 + int(RoundHalfUp((x - r.iLeft) * t)) - int(RoundHalfUp(30 * t));
      // Pixels outside the rectangle are neither drawn nor counted. At 45000 the line falls from
      // row 60 to row 1, and 50 of its 60 pixels remain.
      if (y >= r.iTop && y <= r.iBottom) nearH.at(x, y) = 0xFF, ++drawnH;
    }
    // Guards the test itself: a line that was mostly cut away would fit into two elements without
    // proving anything.
    ASSERT_GT(drawnV, 30);
    ASSERT_GT(drawnH, 30);
    Profiles pv, ph;
    ASSERT_EQ(0, Project(nearV, r, angle, pv));
    ASSERT_EQ(0, Project(nearH, r, angle, ph));
    EXPECT_EQ(drawnV, Sum(pv.Of(pv.a)));
    EXPECT_TRUE(InTwoAdjacent(pv.Of(pv.a)));
    EXPECT_EQ(drawnH, Sum(ph.Of(ph.b)));
    EXPECT_TRUE(InTwoAdjacent(ph.Of(ph.b)));
  }
}

TEST(ToviProjectAtAngle, BuffersAreGrownOnlyWhenShortAndClearedOverTheirCapacity) {
  Gray g = Hashed(20, 10);
  const ToviRect r = {0, 19, 0, 9};
  std::vector<int32_t> big(100, 77);
  Profiles p;
  // The buffer has 100 elements and 20 are needed. The 77s make it visible how far the function
  // clears.
  p.a = {big.data(), 400, 0, kTag, 0};  // large enough: used as it is, cleared over 400 bytes
  p.b.pMemTag = kToviTagHeap;           // tag 2: from the library heap
  ASSERT_EQ(0, Project(g, r, 0, p));
  EXPECT_EQ(big.data(), p.a.cpBuf);
  EXPECT_EQ(400, p.a.iBufSize);
  // Elements 20 to 99 lie beyond the data, yet they must be 0: the clearing goes over the whole
  // capacity, unlike the shift table of the sheared copy.
  EXPECT_EQ(0, Sum(std::vector<int32_t>(big.begin() + 20, big.end())));
  EXPECT_EQ(4 * 10, p.b.iBufSize);
  EXPECT_EQ(4 * 20, p.sb.iBufSize);
  // This block came from the library heap and not from the pool, so freeing the tag does not reach
  // it.
  FreeMemory(p.b.cpBuf);
}

TEST(ToviProjectAtAngle, FailedGrowthGivesOutOfMemory) {
  Gray g = Hashed(20, 10);
  const ToviRect r = {0, 19, 0, 9};
  // Four buffers have to grow, one allocation each, so the numbers 1 to 4 make each of them fail
  // once.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    Profiles p;
    {
      // The hooks end with this block, before the destructor of Profiles frees the tag again.
      ScopedAllocHooks hooks;
      ScopedAllocHooks::counts().failOnly = failing;
      EXPECT_EQ(Tovi_ERR_MEMORY, Project(g, r, 20000, p));
      toviPoolFreeTag(kPool, kTag);  // what did grow goes with the caller's tag (LeakSanitizer)
    }
  }
}

TEST(ToviProjectAtAngle, RefusesMissingRecordsAndRectanglesOutsideTheImage) {
  Gray g = Hashed(20, 10);
  ToviImage img = g.Image();
  Profiles p;
  // Each rectangle breaks one rule for a 20 x 10 image: right edge at 20, left edge below 0,
  // bottom edge at 10, and right before left. The edges are inclusive, so 19 and 9 are the last
  // valid values.
  const ToviRect outside[] = {{0, 20, 0, 9}, {-1, 5, 0, 9}, {0, 19, 0, 10}, {5, 4, 0, 9}};
  for (const ToviRect& r : outside)
    EXPECT_EQ(Tovi_ERR_ARGUMENT,
              toviProjectAtAngle(kPool, &img, &r, 0, 0x80, 1, &p.a, &p.sa, &p.b, &p.sb, 3));
  const ToviRect r = {0, 19, 0, 9};
  EXPECT_EQ(Tovi_ERR_ARGUMENT,
            toviProjectAtAngle(kPool, &img, &r, 0, 0x80, 1, nullptr, &p.sa, &p.b, &p.sb, 3));
  // With flag bit 1 alone, profile A is not wanted and its buffers may be null. The same null for
  // A is refused above, where both profiles are requested.
  EXPECT_EQ(0, toviProjectAtAngle(kPool, &img, &r, 0, 0x80, 1, nullptr, nullptr, &p.b, &p.sb, 2));
}

// Recorded from the native build; the i386 build must give the same profiles and shifts.
TEST(ToviProjectAtAngle, BothBuildsGiveTheSameProfiles) {
  Fnv f;
  Gray g = Hashed(60, 60);
  for (const ToviRect& r : kShapes)
    for (int32_t angle : kTestAngles) {
      Profiles p;
      ASSERT_EQ(0, Project(g, r, angle, p));
      f.Add(p.Of(p.a));
      f.Add(p.Of(p.sa));
      f.Add(p.Of(p.b));
      f.Add(p.Of(p.sb));
    }
  // The value depends on the order of the shapes, the angles and the Add calls as well as on the
  // pattern, so changing any of these means recording it anew.
  EXPECT_EQ(13285574644741065219ull, f.h);
}

// ======================================================================================
// Sheared copy
// ======================================================================================

struct Store {
  ToviImageStore s = {};
  explicit Store(int32_t mode = kToviMemPool, ToviTag tag = kTag) {
    s.stStorage.iMemMode = mode;
    s.stStorage.pMemTag = tag;
  }
  // A heap block has to be freed by hand, while pool blocks go with the tag. In the other modes
  // the buffer belongs to the test and is left alone.
  ~Store() {
    if (s.stStorage.iMemMode == kToviMemHeap) FreeMemory(s.stStorage.cpBuf);
    toviPoolFreeTag(kPool, kTag);
  }
  uint8_t at(int x, int y) const { return s.stImage.ucpData[size_t(y) * s.stImage.iBytesPerLine + x]; }
};

std::vector<int32_t> Ints(const ToviBuf& b, int n) {
  const int32_t* p = static_cast<const int32_t*>(b.cpBuf);
  return std::vector<int32_t>(p, p + n);
}

TEST(ToviShearRegion, AxisAnglesCopyTheRectangleUnshifted) {
  Gray g(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) g.at(x, y) = NumberedGrayValue(x, y, 13);
  ToviImage src = g.Image();
  src.iBytesPerLine = 30;
  const ToviRect r = {4, 16, 3, 9};
  // The upright angles lead to the same plain copy as 0: the rectangle is not turned, just left
  // without a shift.
  for (int32_t angle : {0, 90000, 180000, -90000}) {
    SCOPED_TRACE(angle);
    Store d;
    ToviBuf shifts = {nullptr, 0, 0, kTag, kToviMemPool};
    ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, angle, &d.s, &shifts, 0xEE));
    const ToviImage& o = d.s.stImage;
    EXPECT_EQ(13, o.iWidth);
    EXPECT_EQ(7, o.iHeight);
    // The rows of the copy are packed: 13 bytes for 13 pixels, not the 30 of the source and no
    // padding.
    EXPECT_EQ(13, o.iBytesPerLine);
    EXPECT_EQ(8, o.ucBitsPerPixel);
    EXPECT_EQ(200, o.usXRes);
    EXPECT_EQ(100, o.usYRes);
    EXPECT_EQ(d.s.stStorage.cpBuf, o.ucpData);
    EXPECT_EQ(13 * 7, d.s.stStorage.iDataNumber);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(g.at(x + 4, y + 3), d.at(x, y)) << x << "," << y;
    for (int32_t s : Ints(shifts, shifts.iDataNumber)) EXPECT_EQ(0, s);
  }
}

TEST(ToviShearRegion, OneDegreeOverHundredColumnsAddsTwoRows) {
  Gray g(120, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) g.at(x, y) = static_cast<uint8_t>(1 + (x + 3 * y) % 200);
  ToviImage src = g.Image();
  const ToviRect r = {10, 109, 5, 24};
  Store d;
  ToviBuf shifts = {nullptr, 0, 0, kTag, kToviMemPool};
  ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, 1000, &d.s, &shifts, 0xFF));
  ASSERT_EQ(100, d.s.stImage.iWidth);
  // 100 * tan 1 degree is 1.75, rounded up to 2 extra rows: 20 + 2 = 22.
  ASSERT_EQ(22, d.s.stImage.iHeight);
  std::vector<int32_t> s = Ints(shifts, 100);
  // For a positive angle the first column moves down by the full amount and the last stays put,
  // which levels a line that sinks to the right.
  EXPECT_EQ(2, s[0]);
  EXPECT_EQ(0, s[99]);
  int fills = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 22; ++y) {
      // Undoes the shift: row y of the copy comes from source row y - s[x]. Outside 0 to 19 there
      // is no source pixel and the fill value is expected, two for each of the 100 columns.
      int i = y - s[x];
      uint8_t expected = i >= 0 && i < 20 ? g.at(x + 10, i + 5) : 0xFF;
      ASSERT_EQ(expected, d.at(x, y)) << x << "," << y;
      fills += expected == 0xFF;
    }
  EXPECT_EQ(2 * 100, fills);
}

// A line drawn at the angle (y growing with x by tan g) comes out within two adjacent rows
// (near horizontal) or columns (near vertical), and every source pixel is copied once.
TEST(ToviShearRegion, LineAtTheAngleBecomesAxisParallel) {
  const int32_t angles[] = {1000,  30000,  44999,  45000,  60000,  89999,
                            90001, 120000, 134999, 135000, 170000, -1000};
  const ToviRect r = {5, 64, 5, 54};
  for (int32_t angle : angles) {
    SCOPED_TRACE(angle);
    const int32_t g = ((angle % 180000) + 180000) % 180000;
    // The same borders as for the projection: 45000 to 134999 counts as near vertical and shifts
    // rows sideways, the rest shifts columns up or down.
    const bool nearH = g < 45000 || g > 134999;
    const double t = TanDeg(g / 1000.0);
    Gray img(70, 60, 1);
    int drawn = 0;
    if (nearH) {
      for (int x = r.iLeft; x <= r.iRight; ++x) {
        int y = 30 + int(RoundHalfUp((x - r.iLeft) * t)) - int(RoundHalfUp(30 * t));
        if (y >= r.iTop && y <= r.iBottom) img.at(x, y) = 200, ++drawn;
      }
    } else {
      for (int y = r.iTop; y <= r.iBottom; ++y) {
        int x = 35 + int(RoundHalfUp((y - r.iTop) / t)) - int(RoundHalfUp(25 / t));
        if (x >= r.iLeft && x <= r.iRight) img.at(x, y) = 200, ++drawn;
      }
    }
    ASSERT_GT(drawn, 20);
    ToviImage src = img.Image();
    Store d;
    ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, angle, &d.s, nullptr, 9));
    const ToviImage& o = d.s.stImage;
    int lo = 1 << 30, hi = -1, line = 0, copied = 0;
    for (int y = 0; y < o.iHeight; ++y)
      for (int x = 0; x < o.iWidth; ++x) {
        uint8_t v = d.at(x, y);
        copied += v != 9;
        if (v != 200) continue;
        ++line;
        int place = nearH ? y : x;
        lo = std::min(lo, place);
        hi = std::max(hi, place);
      }
    EXPECT_EQ(drawn, line);
    EXPECT_LE(hi - lo, 1) << (nearH ? "rows " : "columns ") << lo << " to " << hi;
    // All 60 x 50 source pixels appear in the copy; one lost at an edge or copied twice would
    // change the number.
    EXPECT_EQ(60 * 50, copied);
  }
}

TEST(ToviShearRegion, ShiftTableReportsItsWholeCapacity) {
  Gray g = Hashed(40, 20);
  ToviImage src = g.Image();
  const ToviRect r = {0, 39, 0, 19};
  // 64 elements where 40 are needed. The function reports the 64, so a caller that passes a larger
  // table must take the number of valid shifts from the width and not from iDataNumber.
  std::vector<int32_t> table(64, 55);
  ToviBuf shifts = {table.data(), 256, 0, kTag, 7};  // large enough: any mode will do
  Store d;
  ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, 10000, &d.s, &shifts, 0));
  EXPECT_EQ(64, shifts.iDataNumber);
  EXPECT_EQ(table.data(), shifts.cpBuf);
  EXPECT_EQ(d.s.stImage.iHeight - 20, table[0]) << "the first column moves down by the extra rows";
  for (int i = 40; i < 64; ++i) EXPECT_EQ(55, table[i]) << "beyond the needed bytes nothing is cleared";
}

TEST(ToviShearRegion, StorageFollowsItsMemoryMode) {
  Gray g = Hashed(40, 20);
  ToviImage src = g.Image();
  const ToviRect r = {0, 39, 0, 19};
  for (int32_t mode : {kToviMemPool, kToviMemHeap}) {
    SCOPED_TRACE(mode);
    Store d(mode);
    ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, 60000, &d.s, nullptr, 3));
    // Fresh storage is made exactly as large as the sheared copy needs, one byte a pixel.
    EXPECT_EQ(d.s.stStorage.iBufSize, d.s.stImage.iWidth * d.s.stImage.iHeight);
    // A second, smaller copy reuses the storage and fills only what it needs.
    const ToviRect small = {0, 9, 0, 4};
    void* before = d.s.stStorage.cpBuf;
    int32_t capacity = d.s.stStorage.iBufSize;
    ASSERT_EQ(0, toviShearRegion(kPool, &src, &small, 0, &d.s, nullptr, 3));
    EXPECT_EQ(before, d.s.stStorage.cpBuf);
    EXPECT_EQ(capacity, d.s.stStorage.iBufSize);
    // The second copy is 10 x 5, so the data number falls to 50 while the block and its capacity
    // stay.
    EXPECT_EQ(50, d.s.stStorage.iDataNumber);
  }
  // Mode 0 names no allocator, so a missing buffer cannot be grown and the call is refused. Once
  // the test supplies 800 bytes, exactly 40 * 20, the same mode is accepted.
  Store caller(0);
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviShearRegion(kPool, &src, &r, 0, &caller.s, nullptr, 3));
  std::vector<uint8_t> own(800, 0);
  caller.s.stStorage.cpBuf = own.data();
  caller.s.stStorage.iBufSize = 800;
  EXPECT_EQ(0, toviShearRegion(kPool, &src, &r, 0, &caller.s, nullptr, 3)) << "a buffer large enough is used";
  EXPECT_EQ(own.data(), caller.s.stImage.ucpData);
}

TEST(ToviShearRegion, RefusesOtherDepthsAndMissingRecords) {
  Gray g = Hashed(40, 20);
  ToviImage src = g.Image();
  const ToviRect r = {0, 9, 0, 9};
  Store d;
  for (uint8_t depth : {1, 24, 16}) {
    // A 24-bit source is refused: its rows would be copied at three bytes a pixel into storage
    // sized for one.
    src.ucBitsPerPixel = depth;
    EXPECT_EQ(kToviShearBadDepth, toviShearRegion(kPool, &src, &r, 0, &d.s, nullptr, 0)) << int(depth);
  }
  // Back to a valid depth, or the refusals below could come from the depth and not from the
  // argument under test.
  src.ucBitsPerPixel = 8;
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviShearRegion(kPool, &src, &r, 0, nullptr, nullptr, 0));
  const ToviRect outside = {0, 40, 0, 9};
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviShearRegion(kPool, &src, &outside, 0, &d.s, nullptr, 0));
  // An unknown mode is refused here because the empty table would have to grow. A table that is
  // already large enough is accepted with any mode.
  ToviBuf badMode = {nullptr, 0, 0, kTag, 5};
  EXPECT_EQ(Tovi_ERR_ARGUMENT, toviShearRegion(kPool, &src, &r, 0, &d.s, &badMode, 0));
}

TEST(ToviShearRegion, FailedGrowthFreesTheScratchTable) {
  Gray g = Hashed(40, 20);
  ToviImage src = g.Image();
  const ToviRect r = {0, 39, 0, 19};
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    Store d;
    ScopedAllocHooks hooks;
    ScopedAllocHooks::counts().failOnly = failing;  // 1: the scratch table, 2: the storage
    // No shift table is passed, so the function makes one for itself. When the storage then fails,
    // that table has to be freed again.
    EXPECT_EQ(Tovi_ERR_MEMORY, toviShearRegion(kPool, &src, &r, 20000, &d.s, nullptr, 0));
    EXPECT_EQ(nullptr, d.s.stStorage.cpBuf);
    // The refused request counts as an allocation but has no block, so one free fewer is expected.
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
  }
}

// Recorded from the native build; the i386 build must give the same copies and shifts.
TEST(ToviShearRegion, BothBuildsGiveTheSameCopies) {
  Fnv f;
  Gray g = Hashed(60, 60);
  ToviImage src = g.Image();
  for (const ToviRect& r : kShapes)
    for (int32_t angle : kTestAngles) {
      Store d;
      ToviBuf shifts = {nullptr, 0, 0, kTag, kToviMemPool};
      ASSERT_EQ(0, toviShearRegion(kPool, &src, &r, angle, &d.s, &shifts, 0x33));
      f.Add(d.s.stImage.iWidth);
      f.Add(d.s.stImage.iHeight);
      f.Add(Ints(shifts, shifts.iDataNumber));
      // The whole copy goes into the hash, fill pixels included, after its size and shifts. A
      // difference in rounding between the builds would therefore show in the shifts as well as in
      // the pixels.
      for (int i = 0; i < d.s.stStorage.iDataNumber; ++i) f.Add(d.s.stImage.ucpData[i]);
    }
  EXPECT_EQ(483401785253807603ull, f.h);
}

}  // namespace
