// PhotoGray as its callers see it: the scale of the working copy, pages that pass through, the
// fourteen cases on gray patch pages built for each (the case read from the log), monotone output,
// dst and src kept apart, the same output with the log and dumps on or off, and every allocation
// failing in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PGheader.h"
#include "PaperPages.h"
#include "PhotoGrayTestUtil.h"
#include "PixtrelTestUtil.h"

namespace {

TEST(PhotoGrayScale, WorkingCopySizes) {
  struct Case {
    uint32_t width, height;
    int32_t times, resolution_option, displacement;
    uint32_t new_w, new_h;
  } cases[] = {
      {999, 999, -3, -1, 0, 2997, 2997},   // 2000 / 999 = 2, 999 x 2 <= 1999: 3
      {1000, 1000, 1, 0, 0, 1000, 1000},   // kept, still resampled with steps of one
      {5000, 3000, 5, 0, 5, 1000, 600},    // ln 5 / 0.301 = 5.35
      {2000, 1500, 2, 0, 2, 1000, 750},    // ln 2 / 0.301 = 2.30
      {4000, 1000, 4, 0, 4, 1000, 250},    // ln 4 / 0.301 = 4.61
      {2999, 1200, 2, 0, 2, 1499, 600},    // whole thousands: 2, not 2.999
      {1000, 200, 1, -1, 0, 1000, 200},    // a side of 999 or less: -1
      {200, 150, -10, -1, 0, 2000, 1500},  // 2000 / 200 = 10 exactly
      {1, 1, -2000, -1, 0, 2000, 2000},    //
      {667, 10, -3, -1, 0, 2001, 30},      // 2000 / 667 = 2, 1334 <= 1999: 3
      {5000, 3, 5, -1, 5, 1000, 0},        // smaller side below times: no copy
      {0, 5, -400, -1, 0, 0, 2000},        //
  };
  for (const Case& c : cases) {
    const PGScale s = PGChooseScale(c.width, c.height);
    EXPECT_EQ(c.times, s.times) << c.width << "x" << c.height;
    EXPECT_EQ(c.resolution_option, s.resolution_option) << c.width << "x" << c.height;
    EXPECT_EQ(c.displacement, s.displacement) << c.width << "x" << c.height;
    EXPECT_EQ(c.new_w, s.new_w) << c.width << "x" << c.height;
    EXPECT_EQ(c.new_h, s.new_h) << c.width << "x" << c.height;
    EXPECT_EQ(uint64_t{c.new_w} * c.new_h, s.new_size);
  }
}

TEST(PhotoGrayScale, AThousandPixelImageKeepsItsSizeAndIsStillSmoothed) {
  const PGScale s = PGChooseScale(1000, 1000);
  std::vector<uint8_t> page(1000 * 1000, 255), copy(s.new_size, 0);
  page[500 * 1000 + 500] = 0;
  ReduceEnlarge(page.data(), copy.data(), 1000, 1000, s.new_w, s.new_h, s.times);
  EXPECT_EQ(127, copy[500 * 1000 + 500]);
  EXPECT_EQ(239, copy[499 * 1000 + 501]);
  EXPECT_EQ(255, copy[0]);
}

struct ToneRun {
  int32_t result;
  std::vector<uint8_t> out;
  std::string log;
  std::vector<std::string> files;  // the dumps written
};

// PhotoGray into a separate dst, with the log (and the dumps when `dumps`) in a fresh folder.
ToneRun Tone(const std::vector<uint8_t>& page, uint32_t w, uint32_t h, uint32_t level = 10,
             bool dumps = false) {
  TempDir dir;
  ToneRun r{0, std::vector<uint8_t>(page.size(), 0x5A), "", {}};
  {
    ScopedDebug debug(level | (dumps ? 0x40000000u : 0u), dir.path());
    r.result = PhotoGray(r.out.data(), page.data(), w, h);
  }
  if (level) r.log = ReadFileText(dir.file("DebugLog.Log"));
  for (const char* base : {"PGInput", "PGReduceEnlarge", "PGOutput"})
    for (int n = 1; n <= pgPageCounter.load(); ++n)
      if (FileExists(dir.file(std::string(base) + "_" + std::to_string(n) + ".tif")))
        r.files.push_back(std::string(base) + "_" + std::to_string(n));
  return r;
}

// The label of the "Case Xn" line of a log; empty without one.
std::string CaseIn(const std::string& log) {
  const size_t at = log.find("] Case ");
  if (at == std::string::npos) return "";
  const size_t from = at + 7;
  return log.substr(from, log.find('\n', from) - from);
}

TEST(PhotoGray, PagesWithoutAWorkingCopyPassThrough) {
  struct Case {
    uint32_t w, h;
  } cases[] = {{0, 5}, {7, 0}, {5000, 3}};
  for (const Case& c : cases) {
    std::vector<uint8_t> page(size_t{c.w} * c.h);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
    const ToneRun r = Tone(page, c.w, c.h);
    EXPECT_EQ(0, r.result) << c.w << "x" << c.h;
    EXPECT_EQ(page, r.out) << c.w << "x" << c.h;
    EXPECT_NE(std::string::npos, r.log.find("no working copy")) << c.w << "x" << c.h;
  }
}

TEST(PhotoGray, AUniformPageComesBackUnchangedThroughCaseC4) {
  for (const uint8_t level : {1, 30, 128, 200, 249}) {
    const std::vector<uint8_t> page(300 * 200, level);
    const ToneRun r = Tone(page, 300, 200);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(page, r.out) << int{level};
    EXPECT_EQ("C4", CaseIn(r.log)) << int{level};
  }
}

// ---- One gray patch page per case ----

// A hill of levels lo..hi rising linearly from base to `height` at the peak and falling a little
// faster after it (so that the histogram's smoothing keeps a single peak level).
std::vector<GrayPatch> Hill(int lo, int peak, int hi, int height, int base) {
  std::vector<GrayPatch> out;
  for (int l = lo; l <= hi; ++l) {
    const int n = l <= peak ? base + (height - base) * (l - lo) / (peak - lo)
                            : height - (height - base) * (l - peak) / (hi - peak) - 37;
    out.push_back({static_cast<uint8_t>(l), n > 1 ? n : 1});
  }
  return out;
}

struct CasePage {
  const char* label;
  GrayPatchRecipe recipe;
  const char* step = "";  // a log line of the way through the case that the page takes
};

// 250 x 180 pages (copies enlarged by 8 to 2000 x 1440) on a surround, with a bottom-left pixel
// of 90 so that the last row is no padding. Levels 250-254 keep out of the top rows, where the
// near-white flattening would move them.
std::vector<CasePage> CasePages() {
  auto page = [](uint8_t surround, std::vector<std::vector<GrayPatch>> parts, uint8_t corner = 90) {
    GrayPatchRecipe r;
    r.width = 250, r.height = 180, r.surround = surround, r.corner = corner;
    for (auto& part : parts) r.patches.insert(r.patches.end(), part.begin(), part.end());
    return r;
  };
  const std::vector<GrayPatch> filler100 = {{100, 4428}}, filler180 = {{180, 4428}};
  std::vector<GrayPatch> flat, vee;
  for (int l = 100; l <= 250; ++l) flat.push_back({static_cast<uint8_t>(l), 286});
  for (int l = 225; l <= 250; ++l)
    vee.push_back({static_cast<uint8_t>(l), 450 + 25 * std::abs(l - 237) + (l > 237) * 7});
  return {
      // Group B: the most frequent level is the most frequent highlight.
      {"B21", page(180, {flat})},  // a hill spanning most of the range
      {"B221a", page(180, {filler180, {{254, 15000}}})},
      {"B221b", page(180, {filler180, {{254, 15000}, {60, 6000, 200}}})},  // the same with fine detail
      {"B222A", page(240, {{{240, 4428}, {254, 12000}}})},
      {"B222B", page(180, {}), "Return of CheckWord=0"},
      {"B222B", page(180, {filler180, {{60, 6000, 200}}}),
       "option after ScaleSum="},  // detail: the re-analysis
      // Group A: the highlight is weak beside the main level.
      {"A1", page(100, {{{180, 500}}})},
      {"A21", page(100, {filler100, {{200, 3000}}, Hill(228, 240, 252, 500, 20)})},
      {"A22", page(100, {{{220, 500}}})},
      // Group C: the highlight is strong.
      {"C1", page(125, {{{130, 15000}, {131, 100}, {120, 100}}})},
      {"C2", page(100, {filler100, {{60, 10000}, {180, 5000}}, vee})},  // a valley in the highlights
      {"C3", page(100, {filler100, {{180, 12000}}, Hill(225, 235, 245, 1500, 100)})},  // a peak there
      {"C4", page(100, {}, 0)},
      {"C5", page(100, {{{180, 15000}}})},
  };
}

// The recipe of a case page by its label.
GrayPatchRecipe CaseRecipe(const std::string& label) {
  for (const CasePage& c : CasePages())
    if (label == c.label) return c.recipe;
  ADD_FAILURE() << "no page for " << label;
  return GrayPatchRecipe();
}

TEST(PhotoGray, TheTextCheckOutOfMemoryTakesTheFailExit) {
  // B222A: the copy, CheckEdge's profiles, then the text check's work image and block buffer.
  const std::vector<uint8_t> page = MakeGrayPatchPage(CaseRecipe("B222A"));
  for (const int fail : {3, 4}) {
    ScopedAllocHooks hooks;
    hooks.counts().failOnly = fail;
    const ToneRun r = Tone(page, 250, 180, 10, true);
    EXPECT_EQ(1, r.result) << fail;
    EXPECT_EQ(page, r.out) << fail;
    EXPECT_EQ("B222A", CaseIn(r.log));
    EXPECT_NE(std::string::npos, r.log.find("out(low memory)")) << fail;
    EXPECT_NE(std::string::npos, r.log.find("out(return value=1)")) << fail;
    EXPECT_EQ(3u, r.files.size()) << fail;  // the fail exit dumps its output
  }
}

TEST(PhotoGray, LogLevels) {
  const std::vector<uint8_t> page = MakeGrayPatchPage(CaseRecipe("C5"));
  struct Case {
    uint32_t level;
    bool caseLine, measures;
  } cases[] = {{2, false, false}, {8, true, false}, {10, true, true}};
  for (const Case& c : cases) {
    const ToneRun r = Tone(page, 250, 180, c.level);
    EXPECT_NE(std::string::npos, r.log.find("Page: ")) << c.level;
    EXPECT_NE(std::string::npos, r.log.find("out(return value=0)")) << c.level;
    EXPECT_NE(std::string::npos, r.log.find("Time= ")) << c.level;  // logged at 0x80000000
    EXPECT_EQ(c.caseLine, r.log.find("Case C5") != std::string::npos) << c.level;
    EXPECT_EQ(c.measures, r.log.find("ShiftPixelTop=") != std::string::npos) << c.level;
  }
}

TEST(PhotoGray, EachCasePageReachesItsCaseAndIsMappedByOneMonotoneTable) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over every output: the same in both builds
  for (const CasePage& c : CasePages()) {
    const std::vector<uint8_t> page = MakeGrayPatchPage(c.recipe);
    const std::vector<uint8_t> before = page;
    const ToneRun logged = Tone(page, 250, 180, 10, true);
    EXPECT_EQ(0, logged.result) << c.label;
    EXPECT_EQ(c.label, CaseIn(logged.log));
    EXPECT_NE(std::string::npos, logged.log.find(c.step)) << c.label << " " << c.step;
    EXPECT_TRUE(OneMonotoneTable(page, logged.out)) << c.label;
    EXPECT_EQ(before, page) << c.label << ": src was written";
    EXPECT_EQ(3u, logged.files.size()) << c.label;
    // Logging and dumps change nothing; nor does mapping in place.
    const ToneRun quiet = Tone(page, 250, 180, 0);
    EXPECT_EQ(logged.out, quiet.out) << c.label;
    std::vector<uint8_t> inPlace = page;
    EXPECT_EQ(0, PhotoGray(inPlace.data(), inPlace.data(), 250, 180));
    EXPECT_EQ(logged.out, inPlace) << c.label;
    for (uint8_t v : logged.out) hash = (hash ^ v) * 1099511628211ull;
  }
  EXPECT_EQ(18385824021591663730ull, hash);
}

TEST(PhotoGray, CaseB1NeedsMoreWhiteThanTheHistogramSmoothingLeaves) {
  // nr[255] is half the smoothed nr[254], which is at most half the count of the most frequent
  // level, so no page reaches B1 through its first analysis: the case is driven on a made state.
  struct Case {
    bool text;
    bool tableChanged;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> page(300 * 300, 100), copy(300 * 300, 250);
    if (c.text)
      for (uint32_t y = 100; y < 200; ++y)
        for (uint32_t x = 40; x < 260; ++x)
          if (x % 4) copy[y * 300 + x] = 60;
    PGToneState s{
        page.data(), page.size(), copy.data(), PGChooseScale(300, 300), PGLevels(), {}, {}, 0, 0, 0};
    s.scale = {1, 0, 0, 300, 300, 90000};
    for (int l = 20; l <= 200; ++l) s.nr[l] = 1000;
    s.nr[255] = 600;  // W > T / 2
    for (int i = 0; i < 256; ++i) s.table[i] = static_cast<uint8_t>(i);
    s.lv.top = s.lv.top_highlight = 200;
    const char* label = "";
    EXPECT_EQ(0, PGToneCase(&s, &label));
    EXPECT_STREQ("B1", label);
    bool identity = true;
    for (int i = 0; i < 256; ++i) identity = identity && s.table[i] == i;
    EXPECT_EQ(c.tableChanged, !identity) << c.text;
  }
}

TEST(PhotoGray, CutCornerBlackRunsOnlyWithoutAWhiteCorner) {
  for (const uint8_t cornerLevel : {255, 0}) {
    GrayPatchRecipe r;
    r.width = 250, r.height = 180, r.surround = 100, r.patches = {{180, 15000}};
    std::vector<uint8_t> page = MakeGrayPatchPage(r);
    page[0] = cornerLevel;
    const ToneRun run = Tone(page, 250, 180);
    EXPECT_EQ(cornerLevel == 0, run.log.find("CutCornerBlack in") != std::string::npos) << int{cornerLevel};
    EXPECT_NE(std::string::npos, run.log.find("Corner A:")) << int{cornerLevel};
  }
}

TEST(PhotoGray, AWorkingCopyThatCannotBeHadGivesTheInputAndNoOutputDump) {
  const std::vector<uint8_t> page = MakeGrayPatchPage(CasePages()[0].recipe);
  ScopedAllocHooks hooks;
  hooks.counts().failOnly = 1;
  const ToneRun r = Tone(page, 250, 180, 10, true);
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(page, r.out);
  ASSERT_EQ(1u, r.files.size());
  EXPECT_EQ("PGInput_" + std::to_string(pgPageCounter.load()), r.files[0]);
  EXPECT_NE(std::string::npos, r.log.find("uCopyInput fail."));
  EXPECT_NE(std::string::npos, r.log.find("out(return value=1)"));
  EXPECT_EQ(hooks.counts().allocs - 1, hooks.counts().frees);
}

TEST(PhotoGray, EveryAllocationFailingInTurnGivesTheInputOrAToneAndLeaksNothing) {
  // B221b runs the text check twice over (its buffers), a re-analysis and the profile block.
  for (const char* label : {"B221b", "B222A"}) {
    const std::vector<uint8_t> page = MakeGrayPatchPage(CaseRecipe(label));
    int total = 0;
    std::vector<uint8_t> full;
    {
      ScopedAllocHooks hooks;
      full = Tone(page, 250, 180, 0).out;
      total = hooks.counts().allocs;
      EXPECT_EQ(total, hooks.counts().frees);
    }
    ASSERT_GE(total, 3) << label;
    for (int n = 1; n <= total; ++n) {
      ScopedAllocHooks hooks;
      hooks.counts().failOnly = n;
      const ToneRun r = Tone(page, 250, 180, 0);
      if (r.result == 1)
        EXPECT_EQ(page, r.out) << label << " allocation " << n;
      else
        EXPECT_TRUE(OneMonotoneTable(page, r.out)) << label << " allocation " << n;
      const int failed = hooks.counts().allocs >= n ? 1 : 0;
      EXPECT_EQ(hooks.counts().allocs - failed, hooks.counts().frees) << label << " allocation " << n;
    }
  }
}

}  // namespace
