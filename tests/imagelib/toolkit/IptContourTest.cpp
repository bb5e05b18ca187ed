// The general toolkit's contour tracing: exact point lists of the follower on small shapes, the
// object selectors, reuse of map and store, the store's growth (started small through the test
// seam) and its failures, the boxes, the drawing and the removal of records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IptContour.h"
#include "IptRegionTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

std::string Text(const iptContour* c) { return PointsText(c->points, c->count); }

// The seam is removed at the end of each test that sets it.
struct ScopedStoreSeam {
  explicit ScopedStoreSeam(int32_t points) { IptSetContourStoreSeam(points); }
  ~ScopedStoreSeam() { IptSetContourStoreSeam(0); }
};

const char* const kSquare = "(0, 0) (1, 0) (2, 0) (2, 1) (2, 2) (1, 2) (0, 2) (0, 1)";

TEST(IptContours, ShapesGiveTheirExactPointLists) {
  struct Case {
    const char* name;
    ByteMask mask;
    std::vector<std::string> outer, inner;
  };
  const Case cases[] = {
      {"nothing", MaskOf({"...", "..."}), {}, {}},
      {"one cell", MaskOf({"...", ".#.", "..."}), {"(1, 1)"}, {}},
      {"square", MaskOf({"###", "###", "###"}), {kSquare}, {}},
      {"ring", MaskOf({"###", "#.#", "###"}), {kSquare}, {"(1, 0) (0, 1) (1, 2) (2, 1)"}},
      {"diagonal", MaskOf({"#..", ".#.", "..#"}), {"(0, 0) (1, 1) (2, 2) (1, 1)"}, {}},
      {"checkerboard",
       Checkerboard(5, 5),
       {"(0, 0) (1, 1) (2, 0) (3, 1) (4, 0) (3, 1) (4, 2) (3, 3) (4, 4) (3, 3) (2, 4) (1, 3) (0, 4) (1, 3) "
        "(0, 2) (1, 1)"},
       {"(2, 0) (1, 1) (2, 2) (3, 1)", "(1, 1) (0, 2) (1, 3) (2, 2)", "(3, 1) (2, 2) (3, 3) (4, 2)",
        "(2, 2) (1, 3) (2, 4) (3, 3)"}},
      // Objects on the mask border are traced like any other: the map's border is empty.
      {"row on the border", MaskOf({"####"}), {"(0, 0) (1, 0) (2, 0) (3, 0) (2, 0) (1, 0)"}, {}},
      {"two objects", MaskOf({"#..#", "#..#"}), {"(0, 0) (0, 1)", "(3, 0) (3, 1)"}, {}},
  };
  for (const Case& c : cases) {
    OwnedContourSet s;
    ASSERT_EQ(0, s.Extract(c.mask)) << c.name;
    std::vector<std::string> outer, inner;
    int32_t total = 0;
    for (const iptContour* o : s.Outer()) {
      EXPECT_EQ(kIptContourOuter, o->kind) << c.name;
      outer.push_back(Text(o));
      total += o->count;
    }
    for (const iptContour* i : s.Inner()) {
      EXPECT_EQ(kIptContourInner, i->kind) << c.name;
      inner.push_back(Text(i));
      total += i->count;
    }
    EXPECT_EQ(c.outer, outer) << c.name;
    EXPECT_EQ(c.inner, inner) << c.name;
    EXPECT_EQ(static_cast<int32_t>(outer.size()), s.set.outerCount) << c.name;
    EXPECT_EQ(static_cast<int32_t>(inner.size()), s.set.innerCount) << c.name;
    EXPECT_EQ(total, s.set.total) << c.name;
    // The contours lie one after the other in the store, in the order they were traced.
    if (!s.Outer().empty()) {
      EXPECT_EQ(s.set.points, s.Outer()[0]->points) << c.name;
    }
  }
}

TEST(IptContours, TheSelectorChoosesTheObjectCells) {
  // Bytes with the high bit are objects for 0x80; zero bytes for selector 0.
  const ByteMask m{3, 2, {0x80, 0x7f, 0, 0xff, 0x01, 0}};
  struct Case {
    uint8_t selector;
    std::vector<std::string> outer;
  };
  const Case cases[] = {{0x80, {"(0, 0) (0, 1)"}}, {0, {"(2, 0) (2, 1)"}}, {0x01, {"(1, 0) (1, 1) (0, 1)"}}};
  for (const Case& c : cases) {
    OwnedContourSet s;
    ASSERT_EQ(0, s.Extract(m, c.selector));
    std::vector<std::string> outer;
    for (const iptContour* o : s.Outer()) outer.push_back(Text(o));
    EXPECT_EQ(c.outer, outer) << int(c.selector);
  }
}

TEST(IptContours, TheFollowerStopsAtTheRoomItIsGiven) {
  // The 3 x 3 square in a bordered map: eight points and the copy of the start need nine.
  const int32_t stride = 5;
  std::vector<uint8_t> map(25, 0);
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) map[y * stride + x] = kIptCellObject;
  int32_t offsets[8];
  iptNeighbourOffsets(stride, offsets);
  for (int32_t room = 0; room <= 9; ++room) {
    std::vector<iptPoint> out(static_cast<size_t>(room));  // ASan sees any write past it
    const int32_t count = iptTraceContour(1, 1, 1, map.data(), stride, offsets, out.data(), room);
    EXPECT_EQ(room == 9 ? 8 : -1, count) << room;
    if (room == 9) {  // the copy of the start
      EXPECT_EQ("(1, 1)", PointsText(&out[8], 1));
    }
  }
  // Probed cells are marked visited: the one above the start is probed first; the follower keeps
  // outside the object and never probes its centre.
  EXPECT_TRUE(map[0 * stride + 1] & kIptCellVisited);
  EXPECT_FALSE(map[2 * stride + 2] & kIptCellVisited);
}

TEST(IptContours, ASmallerMaskReusesMapAndStore) {
  ScopedAllocHooks hooks;
  {
    OwnedContourSet s;
    ASSERT_EQ(0, s.Extract(Checkerboard(9, 7)));
    const int allocs = ScopedAllocHooks::counts().allocs;
    const uint8_t* map = s.set.map;
    const iptPoint* store = s.set.points;
    ASSERT_EQ(0, s.Extract(MaskOf({"###", "#.#", "###"})));
    EXPECT_EQ(allocs, ScopedAllocHooks::counts().allocs);
    EXPECT_EQ(map, s.set.map);
    EXPECT_EQ(store, s.set.points);
    EXPECT_EQ(11, s.set.mapWidth);
    EXPECT_EQ(9, s.set.mapHeight);
    ASSERT_EQ(1, s.set.outerCount);
    EXPECT_EQ(kSquare, Text(s.set.outerFirst));
    EXPECT_EQ(1, s.set.innerCount);
  }
  EXPECT_EQ(ScopedAllocHooks::counts().allocs, ScopedAllocHooks::counts().frees);
}

TEST(IptContours, InitAllocatesWhatItIsAskedForAndFailsWholly) {
  ScopedAllocHooks hooks;
  iptContourSet set;
  ASSERT_EQ(0, iptContourSetInit(&set, 40, 6, 4));
  EXPECT_EQ(40, set.capacity);
  EXPECT_EQ(8, set.mapWidth);
  EXPECT_EQ(6, set.mapHeight);
  EXPECT_EQ(kIptContourPoolBlock, set.pool.blockSize);
  EXPECT_EQ(std::vector<size_t>({40 * sizeof(iptPoint), 48}), ScopedAllocHooks::counts().allocSizes);
  iptContourSetFree(&set);
  EXPECT_EQ(nullptr, set.points);
  EXPECT_EQ(0, set.capacity);
  ScopedAllocHooks::counts().failOnly = ScopedAllocHooks::counts().allocs + 2;  // the map
  EXPECT_EQ(ERR_LOWMEMORY, iptContourSetInit(&set, 40, 6, 4));
  EXPECT_EQ(nullptr, set.points);
  EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees);
}

// The store begins with a single point and grows: the same contours, and ASan sees no write past
// the store on the way.
TEST(IptContours, AStoreStartedSmallGrowsToTheSameContours) {
  std::vector<ByteMask> masks = {Checkerboard(5, 5), Checkerboard(64, 64), Checkerboard(33, 17),
                                 MaskOf({"###", "#.#", "###"})};
  PageRandom rnd(31);
  for (int i = 0; i < 20; ++i) masks.push_back(RandomMask(1 + rnd.Below(40), 1 + rnd.Below(40), 50, rnd));
  for (const ByteMask& m : masks) {
    OwnedContourSet plain;
    ASSERT_EQ(0, plain.Extract(m));
    for (int32_t start : {1, 7}) {
      ScopedStoreSeam seam(start);
      OwnedContourSet small;
      ASSERT_EQ(0, small.Extract(m));
      EXPECT_EQ(plain.set.total, small.set.total);
      for (const auto& lists :
           {std::make_pair(plain.Outer(), small.Outer()), std::make_pair(plain.Inner(), small.Inner())}) {
        ASSERT_EQ(lists.first.size(), lists.second.size());
        for (size_t k = 0; k < lists.first.size(); ++k)
          EXPECT_EQ(Text(lists.first[k]), Text(lists.second[k]));
      }
      // The records point into the grown store.
      for (const iptContour* c : small.Outer()) {
        EXPECT_GE(c->points, small.set.points);
        EXPECT_LE(c->points + c->count, small.set.points + small.set.capacity);
      }
    }
  }
}

TEST(IptContours, FailuresGiveLowMemoryAndKeepWhatWasBuilt) {
  // Allocations of an extraction into an empty set: the map, the store, then the record pool's
  // node and block at the first contour; with the seam, growths of the store between them.
  const ByteMask ring = MaskOf({"###", "#.#", "###"});
  struct Case {
    const char* name;
    int32_t seam;
    int failing;
    bool mapKept, storeKept;
    int32_t outerCount;
  };
  const Case cases[] = {
      {"map", 0, 1, false, false, 0},       {"store", 0, 2, true, false, 0},
      {"record node", 0, 3, true, true, 0}, {"record block", 0, 4, true, true, 0},
      {"growth", 1, 3, true, true, 0},
  };
  for (const Case& c : cases) {
    ScopedStoreSeam seam(c.seam);
    ScopedAllocHooks hooks;
    {
      OwnedContourSet s;
      ScopedAllocHooks::counts().failOnly = c.failing;
      EXPECT_EQ(ERR_LOWMEMORY, s.Extract(ring)) << c.name;
      EXPECT_EQ(c.mapKept, s.set.map != nullptr) << c.name;
      EXPECT_EQ(c.mapKept ? 5 : 0, s.set.mapWidth) << c.name;
      EXPECT_EQ(c.storeKept, s.set.points != nullptr) << c.name;
      if (!c.storeKept) {
        EXPECT_EQ(0, s.set.capacity) << c.name;
      }
      EXPECT_EQ(c.outerCount, s.set.outerCount) << c.name;
      // The set works again once memory is there.
      ScopedAllocHooks::counts().failOnly = 0;
      ASSERT_EQ(0, s.Extract(ring)) << c.name;
      EXPECT_EQ(1, s.set.outerCount) << c.name;
      EXPECT_EQ(1, s.set.innerCount) << c.name;
    }
    EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << c.name;
  }
}

TEST(IptContours, AFailureAfterTheFirstContourKeepsItInMapCells) {
  // A record pool whose blocks hold one record: the second contour's record needs a new block.
  const ByteMask ring = MaskOf({"###", "#.#", "###"});
  ScopedAllocHooks hooks;
  OwnedContourSet s;
  s.set.pool.blockSize = sizeof(iptContour);
  ScopedAllocHooks::counts().failOnly = 5;  // map, store, node and block of the first record, node
  EXPECT_EQ(ERR_LOWMEMORY, s.Extract(ring));
  ASSERT_EQ(1, s.set.outerCount);
  EXPECT_EQ(0, s.set.innerCount);
  EXPECT_EQ(8, s.set.total);
  EXPECT_EQ("(1, 1) (2, 1) (3, 1) (3, 2) (3, 3) (2, 3) (1, 3) (1, 2)", Text(s.set.outerFirst));
}

TEST(IptContours, BoundsGiveBoxCentreAndSize) {
  OwnedContourSet s;
  ASSERT_EQ(0, s.Extract(MaskOf({"......", ".##...", ".####.", "......", "#....."})));
  iptContourBounds(&s.set);
  struct Box {
    int32_t minX, minY, maxX, maxY, centreX, centreY, width, height;
  };
  const Box expected[] = {{1, 1, 4, 2, 2, 1, 4, 2}, {0, 4, 0, 4, 0, 4, 1, 1}};
  const auto outer = s.Outer();
  ASSERT_EQ(2u, outer.size());
  for (size_t k = 0; k < 2; ++k) {
    const iptContour* c = outer[k];
    const Box& e = expected[k];
    EXPECT_EQ(e.minX, c->minX);
    EXPECT_EQ(e.minY, c->minY);
    EXPECT_EQ(e.maxX, c->maxX);
    EXPECT_EQ(e.maxY, c->maxY);
    EXPECT_EQ(e.centreX, c->centreX);
    EXPECT_EQ(e.centreY, c->centreY);
    EXPECT_EQ(e.width, c->width);
    EXPECT_EQ(e.height, c->height);
  }
  OwnedContourSet empty;
  iptContourBounds(&empty.set);  // nothing to do
}

TEST(IptContours, DrawingOrsTheColoursAndSkipsPointsOutsideTheImage) {
  OwnedContourSet s;
  ASSERT_EQ(0, s.Extract(MaskOf({"###.", "#.#.", "###.", "...#"})));
  const uint8_t outer[3] = {0x10, 0x20, 0x40}, inner[3] = {0x01, 0x02, 0x04};
  // The set was traced on a 4 x 4 mask; a 3 x 3 image takes only what lies inside it. The vector
  // is exactly the image, so ASan sees a write past it.
  std::vector<uint8_t> image(3 * 3 * 3, 0x80);
  iptDrawContours(image.data(), 3, 3, outer, inner, &s.set);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = &image[3 * (y * 3 + x)];
      const bool ring = !(x == 1 && y == 1);
      const bool hole = (x == 1) != (y == 1);  // the inner contour: the four edge cells of the hole
      const uint8_t expected[3] = {uint8_t(0x80 | (ring ? 0x10 : 0) | (hole ? 0x01 : 0)),
                                   uint8_t(0x80 | (ring ? 0x20 : 0) | (hole ? 0x02 : 0)),
                                   uint8_t(0x80 | (ring ? 0x40 : 0) | (hole ? 0x04 : 0))};
      EXPECT_EQ(expected[0], p[0]) << x << "," << y;
      EXPECT_EQ(expected[1], p[1]) << x << "," << y;
      EXPECT_EQ(expected[2], p[2]) << x << "," << y;
    }
}

TEST(IptContours, RemovingHeadMiddleAndTailRelinksTheList) {
  const ByteMask m = MaskOf({"#.#.#.#"});
  for (int removed : {0, 2, 3}) {
    OwnedContourSet s;
    ASSERT_EQ(0, s.Extract(m));
    auto outer = s.Outer();
    ASSERT_EQ(4u, outer.size());
    const int32_t usersBefore = s.set.pool.first->users;
    iptContourRemove(outer[static_cast<size_t>(removed)], &s.set);
    outer.erase(outer.begin() + removed);
    EXPECT_EQ(outer, s.Outer()) << removed;
    EXPECT_EQ(3, s.set.outerCount);
    EXPECT_EQ(outer.front(), s.set.outerFirst);
    EXPECT_EQ(outer.back(), s.set.outerLast);
    EXPECT_EQ(nullptr, s.set.outerFirst->prev);
    for (size_t k = 1; k < outer.size(); ++k) EXPECT_EQ(outer[k - 1], outer[k]->prev);
    EXPECT_EQ(usersBefore - 1, s.set.pool.first->users);
  }
  // An inner record leaves the inner list.
  OwnedContourSet s;
  ASSERT_EQ(0, s.Extract(MaskOf({"###", "#.#", "###"})));
  iptContourRemove(s.set.innerFirst, &s.set);
  EXPECT_EQ(0, s.set.innerCount);
  EXPECT_EQ(nullptr, s.set.innerFirst);
  EXPECT_EQ(nullptr, s.set.innerLast);
  EXPECT_EQ(1, s.set.outerCount);
}

}  // namespace
