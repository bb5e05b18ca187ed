// The export BlankPageDetection: its refusals, the input kind it hands the engine, the mapping of
// the engine's codes to result and status, the output size, its log lines and dump; and an
// allocation failure at each allocation of either method, which ends in -4001 with nothing
// leaked and no line after the failure but those of the failure.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "BlankTestUtil.h"
#include "PaperPages.h"

namespace {

class BlankExport : public BlankTest {};

// A missing page is reported ahead of a missing record: with both absent the codes are those of
// the page.
TEST_F(BlankExport, MissingPageOrRecord) {
  const std::vector<uint8_t> page(100 * 100, 255);
  struct Case {
    const char* name;
    const uint8_t* src;
    bool record;
    MSGOut result;
    int32_t status;
  };
  const Case cases[] = {
      {"no page", nullptr, true, -4007, -1018},
      {"no page, no record", nullptr, false, -4007, -1018},
      {"no record", page.data(), false, -4003, -1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NIDATA ni = BlankNi(2, 100, 100, 300);
    // The 7 is a marker that a refused call must leave in place.
    ni.OutImage.ImageWidth = 7;
    ClearFolder();
    ScopedDebug debug(9, dir.path());
    // Starts at a value that no case expects, so the call itself has to write the status.
    int32_t status = 1;
    EXPECT_EQ(c.result, BlankPageDetection(c.src, nullptr, c.record ? &ni : nullptr, nullptr, &status));
    EXPECT_EQ(c.status, status);
    // The status pointer is optional, and leaving it out must not change the result.
    EXPECT_EQ(c.result, BlankPageDetection(c.src, nullptr, c.record ? &ni : nullptr, nullptr, nullptr));
    EXPECT_EQ(7, int32_t{ni.OutImage.ImageWidth}) << "nothing written";
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "] BlankPageDetection In\n")) << log;
    EXPECT_TRUE(Contains(log, "] BlankPageDetection Out=" + std::to_string(c.result) +
                                  ", Status=" + std::to_string(c.status) + "\n"))
        << log;
    // The engine marks its lines with this tag, so its absence shows that the refusal came before
    // the engine was entered.
    EXPECT_FALSE(Contains(log, "BPblankmain"));
  }
}

// Rows shorter than the engine reads them are refused before a pixel is read: the buffers hold
// exactly Line x BytesPerLine bytes.
TEST_F(BlankExport, RowsShorterThanThePageAreRefused) {
  // The shortest accepted row is the pixel width in bytes, rounded up: 100 pixels take (100 + 7) /
  // 8 = 13 bytes at 1 bit, 100 in gray, 300 in RGB and 400 in 32 bits. Longer rows count as padded
  // and are accepted.
  struct Case {
    const char* name;
    uint8_t scanMode;
    int32_t pixel, bytesPerLine;
    bool refused;
  };
  const Case cases[] = {
      {"1-bit, 13 bytes for 100 pixels", 1, 100, 13, false},
      {"1-bit, 12 bytes", 1, 100, 12, true},
      {"gray, 100 bytes", 2, 100, 100, false},
      {"gray, 99 bytes", 2, 100, 99, true},
      {"gray, padded rows", 2, 100, 128, false},
      {"RGB, 299 bytes", 4, 100, 299, true},
      {"RGBX, 399 bytes", 8, 100, 399, true},
      {"XRGB, 400 bytes", 16, 100, 400, false},
      {"unknown kind, 99 bytes", 3, 100, 99, true},
      {"negative bytes per line", 2, 100, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t rows = 300;
    // A negative row length still gets one byte a row, so that the page pointer is real and the
    // refusal must come from the record.
    std::vector<uint8_t> page(static_cast<size_t>(rows) * (c.bytesPerLine > 0 ? c.bytesPerLine : 1), 0xFF);
    NIDATA ni = BlankNi(c.scanMode, c.pixel, rows, 300, c.bytesPerLine);
    ni.OutImage.ImageWidth = 7;
    const ExportRun e = Export(page.data(), &ni, 0x40000009u);
    if (c.refused) {
      EXPECT_EQ(-4007, e.result);
      EXPECT_EQ(-1018, e.status);
      EXPECT_EQ(7, int32_t{ni.OutImage.ImageWidth});
      EXPECT_FALSE(Contains(e.log, "BPblankmain")) << e.log;
      // The same debug word makes accepted pages leave a dump; a refusal must come before that
      // step.
      EXPECT_NE(0, access(dir.file("Blank_in.tif").c_str(), F_OK));
    } else {
      EXPECT_EQ(0, e.result);
      // The output width counts pixels, not bytes: rows padded to 128 bytes still give 100.
      EXPECT_EQ(100, int32_t{ni.OutImage.ImageWidth});
    }
  }
}

// Blank and not blank share the result 0 and differ in the status alone, -1003 against 0, so a
// caller has to read the status to learn the decision. In the failure cases here the code is in
// the result and the status is 0.
TEST_F(BlankExport, EngineCodesBecomeResultAndStatus) {
  struct Case {
    const char* name;
    uint8_t scanMode;
    int32_t width, height, dpi, reference;
    bool content;
    bool failMemory;
    MSGOut result;
    int32_t status;
    const char* line;
  };
  const Case cases[] = {
      {"not blank", 2, 420, 300, 100, 0, true, false, 0, 0, "out(Success-Not blank) \n"},
      {"blank", 2, 420, 300, 100, 0, false, false, 0, -1003, "out(Success-blank) \n"},
      {"no memory", 2, 420, 300, 100, 0, false, true, -4001, 0, "out(Fail-low memory) \n"},
      {"small 32-bit page on the G4-size method", 8, 150, 60, 300, 500, false, false, -4000, 0,
       "out(Fail-unknow) \n"},
      {"resolution below 50", 2, 420, 300, 49, 0, false, false, -4000, 0, "out(Fail-unknow) \n"},
      {"unknown kind on the histogram method", 3, 420, 300, 100, 0, false, false, -4000, 0,
       "out(Fail-unknow) \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaperSceneRecipe r;
    r.width = c.width, r.height = c.height, r.dpi = c.dpi;
    if (c.content) r.text.push_back({{40, 40, 380, 200}, 10, 3});
    const PaperScene scene = RenderPaperScene(r);
    // The unknown kind 3 gets gray pixels. The explicit row length passed below, 420 bytes for 420
    // pixels, lets it through the row check, so that it is the engine that turns it down.
    const ScenePixelLayout layout = c.scanMode == 8 ? kSceneRgbx : kSceneGray;
    const std::vector<uint8_t> page = ScenePixels(scene, layout);
    NIDATA ni = BlankNi(c.scanMode, c.width, c.height, c.dpi, c.width * SceneBytesPerPixel(layout));
    ni.OutImage.RefBlankSize = c.reference;
    ni.OutImage.BlankTH = 10;
    // No page has the size -5, so the checks below prove that both fields are written, in the
    // failure cases too.
    ni.OutImage.ImageWidth = ni.OutImage.ImageHeight = -5;
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    ScopedAllocHooks hooks;
    // Set once the scene and the page are built, so that the failure falls into the export call.
    ScopedAllocHooks::counts().failAllocs = c.failMemory;
    ClearFolder();
    ScopedDebug debug(9, dir.path());
    int32_t status = 12345;
    EXPECT_EQ(c.result, BlankPageDetection(page.data(), &out, &ni, nullptr, &status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(&sentinel, out) << "ppDes is not touched";
    EXPECT_EQ(c.width, int32_t{ni.OutImage.ImageWidth});
    EXPECT_EQ(c.height, int32_t{ni.OutImage.ImageHeight});
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, std::string("] BlankPageDetection ") + c.line)) << log;
  }
}

TEST_F(BlankExport, InputKindFromTheScanMode) {
  struct Case {
    uint8_t scanMode;
    int mode;
  };
  // Scan modes 8 and 16 share the input kind 32, and the unknown mode 3 is passed on unchanged.
  for (const Case& c : {Case{1, 1}, Case{2, 8}, Case{4, 24}, Case{8, 32}, Case{16, 32}, Case{3, 3}}) {
    SCOPED_TRACE(int(c.scanMode));
    // Four bytes a pixel suit the widest kind, so one buffer size serves the whole list.
    const std::vector<uint8_t> page(300 * 300 * 4, 255);
    NIDATA ni = BlankNi(c.scanMode, 300, 300, 300);
    // The 23 must turn up in the log line, which shows that TH is taken from the record.
    ni.OutImage.BlankTH = 23;
    const ExportRun e = Export(page.data(), &ni);
    EXPECT_TRUE(Contains(e.log, "] BlankPageDetection in(new): TH= 23 \n")) << e.log;
    EXPECT_TRUE(
        Contains(e.log, "]  pNi->InImage.BytesPerLine=" + std::to_string(ni.InImage.BytesPerLine) +
                            ", pNi->InImage.Pixel=300, pNi->InImage.Line=300, pNi->InImage.XRes=300,mode=" +
                            std::to_string(c.mode) + "\n"))
        << e.log;
  }
}

TEST_F(BlankExport, DumpsThePageAtLevel1) {
  std::vector<uint8_t> page(120 * 90);
  // The pattern sets neighbouring pixels apart, so a shifted or short dump shows. The last pixel
  // has index 89 x 120 + 119 = 10799, and 10799 x 7 modulo 256 is 73.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  NIDATA ni = BlankNi(2, 120, 90, 100);
  Export(page.data(), &ni, 0x40000001u);
  const TiffImage dump = ReadTiffWithLibtiff(dir.file("Blank_in.tif"));
  ASSERT_TRUE(dump.ok);
  EXPECT_EQ(120u, dump.width);
  EXPECT_EQ(page[89 * 120 + 119], dump.rows[89][119]);
  // The first dump has to be gone before the second run, so that the check below speaks of that
  // run alone.
  unlink(dir.file("Blank_in.tif").c_str());
  Export(page.data(), &ni, 0x40000000u);
  EXPECT_NE(0, access(dir.file("Blank_in.tif").c_str(), F_OK)) << "not at dump level 0";
}

// ---- Allocation failures ----

// The log lines with every run of digits replaced by N, so that runs compare apart from times.
std::vector<std::string> Normalised(const std::string& log) {
  // "Time= 12 ms" and "Time= 7 ms" both come out as "Time= N ms", so two runs of different speed
  // give equal lines.
  std::vector<std::string> lines;
  std::string line;
  for (char ch : log) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (!isdigit(static_cast<unsigned char>(ch))) {
      line += ch;
    } else if (line.empty() || line.back() != 'N') {
      // Reached by the first digit of a run; the later ones find the N and add nothing. A digit
      // straight after a literal N is dropped as well, alike in both logs.
      line += 'N';
    }
  }
  // A last line without a line break is kept too.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// After the lines that the run without failure wrote too, only the lines of a failure follow.
void ExpectOnlyFailureLinesAfter(const std::string& good, const std::string& failed) {
  const std::vector<std::string> g = Normalised(good), f = Normalised(failed);
  // Stops at the first line that differs or at the end of the shorter log. If the failed run wrote
  // nothing beyond that point, the loop below has nothing to check.
  size_t same = 0;
  while (same < g.size() && same < f.size() && g[same] == f[same]) ++same;
  for (size_t i = same; i < f.size(); ++i) {
    const std::string& line = f[i];
    // The time text is matched in its normalised form, with N for the number.
    const bool allowed = Contains(line, "] Time= N ms ") || Contains(line, "out(OutofMemory)") ||
                         Contains(line, "out(Fail-low memory)");
    EXPECT_TRUE(allowed) << "after the failure: " << line << "\n" << failed;
  }
}

struct MemoryCase {
  const char* name;
  uint8_t scanMode;
  int dpi;
  int32_t reference;
  int shape;  // 0 plain white, 1 text, 2 on a dark backing, 3 small, 4 padded 1-bit small page
  // The buffers that a run without failure asks for; a buffer added to or taken from the engine
  // changes these numbers. On the G4-size method the gray copy makes the step from 2 for a gray
  // page to 3 for an RGB page.
  int allocations;
};

PaperScene MemoryScene(const MemoryCase& c) {
  PaperSceneRecipe r;
  r.dpi = c.dpi;
  // Shapes 3 and 4 are 150 x 60, below the small page limits of 200 x 100. The others are A6,
  // about 413 x 582 pixels at 100 dpi, and so well above them.
  r.width = c.shape >= 3 ? 150 : MmToPixels(kPaperA6.widthMm, c.dpi);
  r.height = c.shape >= 3 ? 60 : MmToPixels(kPaperA6.heightMm, c.dpi);
  // White paper clear of the valley at 250, so that every row is light.
  if (c.shape == 0) r.paper[0] = r.paper[1] = r.paper[2] = 253, r.grain = 1, r.noise = 1;
  if (c.shape == 1) r.text.push_back({{r.width / 8, r.height / 8, r.width * 7 / 8, r.height / 2}, 10, 4});
  if (c.shape == 2) r.document = {r.width / 10, r.height / 10, r.width * 9 / 10, r.height * 9 / 10};
  if (c.shape >= 3) r.text.push_back({{10, 10, 140, 50}, 12, 1});
  return RenderPaperScene(r);
}

TEST_F(BlankExport, EachAllocationFailureEndsInLowMemory) {
  // The buffers: the 0/1 array of a small page (and its packed copy), the gray copy of a colour
  // page, statistics2's own; the histogram method's two tables, reduced copy, row classes,
  // BWByBack with its scratch image, InfoMap and LevelImage.
  const MemoryCase cases[] = {
      {"G4: small gray page", 2, 300, 500, 3, 1},
      {"G4: small RGB page", 4, 300, 500, 3, 1},
      {"G4: small 1-bit page, padded rows", 1, 300, 500, 4, 2},
      {"G4: RGB page", 4, 100, 100000, 0, 3},
      {"G4: RGBX page", 8, 100, 100000, 1, 3},
      {"G4: gray page", 2, 100, 100000, 1, 2},
      {"G4: 1-bit page", 1, 100, 100000, 1, 1},
      {"histogram: page on a dark backing", 2, 100, 0, 2, 7},
      {"histogram: text", 16, 100, 0, 1, 4},
      {"histogram: plain white (level path)", 2, 100, 0, 0, 6},
      {"histogram: 1-bit text", 1, 100, 0, 1, 6},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PaperScene scene = MemoryScene(c);
    std::vector<uint8_t> page;
    NIDATA ni;
    if (c.scanMode == 1) {
      // 150 pixels need 19 bytes, so the five extra bytes of shape 4 give rows of 24 and force the
      // packed copy.
      const BWPage bw = SceneBW(scene, 128, c.shape == 4 ? (scene.width + 7) / 8 + 5 : 0);
      page = bw.bits;
      ni = BlankNi(1, scene.width, scene.height, c.dpi, bw.stride);
    } else {
      page = ScenePixels(scene, static_cast<ScenePixelLayout>(c.scanMode));
      ni = BlankNi(c.scanMode, scene.width, scene.height, c.dpi);
    }
    ni.OutImage.RefBlankSize = c.reference;
    ni.OutImage.BlankTH = 10;
    ni.InImage.Background = c.shape == 2 ? 0 : 255;
    ScopedAllocHooks hooks;
    const ExportRun good = Export(page.data(), &ni);
    // Nothing below makes sense without a good run: its allocation count drives the loop and its
    // log is the reference.
    ASSERT_EQ(0, good.result);
    const int allocations = ScopedAllocHooks::counts().allocs;
    EXPECT_EQ(allocations, ScopedAllocHooks::counts().frees);
    EXPECT_EQ(c.allocations, allocations);
    // The nth allocation alone is made to fail, so the loop visits the cleanup after each possible
    // number of buffers already held.
    for (int n = 1; n <= allocations; ++n) {
      SCOPED_TRACE(n);
      // The counters start afresh, as failOnly is a position counted from the start of a run.
      ScopedAllocHooks::counts() = ScopedAllocHooks::Counts();
      ScopedAllocHooks::counts().failOnly = n;
      const ExportRun failed = Export(page.data(), &ni);
      EXPECT_EQ(-4001, failed.result);
      EXPECT_EQ(0, failed.status);
      // The failing request is counted but leaves nothing to free, hence the difference of one: if
      // a run stops at its third request, the two earlier buffers must be freed.
      EXPECT_EQ(ScopedAllocHooks::counts().allocs - 1, ScopedAllocHooks::counts().frees) << "nothing leaked";
      ExpectOnlyFailureLinesAfter(good.log, failed.log);
    }
  }
}

}  // namespace
