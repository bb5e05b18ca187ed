// Generated scans through the export, judged as a person would: empty papers, specks and a plain
// page on a dark backing are blank; a few lines of text, a signature, a small stamp and a ruled
// form are not. A6 pages at 150, 200, 300 and 600 dpi in every pixel layout, by the histogram
// method and by the G4-size method against the plain page's G4 size; one A4 page per method.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BPG4Coder.h"
#include "BPstatistics.h"
#include "BlankTestUtil.h"
#include "PaperPages.h"

namespace {

enum PageKind { kWhite, kCream, kSpecks, kOnBacking, kText, kSignature, kStamp, kForm, kKinds };

struct KindInfo {
  const char* name;
  bool blank;
  bool oneBit;  // also judged as a 1-bit page
  bool g4;      // also judged by the G4-size method
};
const KindInfo kInfo[kKinds] = {
    {"white paper", true, true, true},          {"cream paper", true, false, true},
    {"a few specks", true, true, true},         {"plain page on a dark backing", true, false, false},
    {"three lines of text", false, true, true}, {"a signature", false, false, false},
    {"a small stamp", false, false, false},     {"a ruled form", false, false, true},
};

PaperSceneRecipe Recipe(PageKind kind, PaperSize size, int dpi) {
  PaperSceneRecipe r;
  r.dpi = dpi;
  r.width = MmToPixels(size.widthMm, dpi), r.height = MmToPixels(size.heightMm, dpi);
  r.seed = 4000u + 31u * kind + static_cast<uint32_t>(dpi);
  r.grain = 2, r.noise = 3;
  const auto mm = [dpi](int v) { return MmToPixels(v, dpi); };
  switch (kind) {
    case kWhite:
      r.paper[0] = 250, r.paper[1] = 250, r.paper[2] = 247;
      break;
    case kSpecks:
      r.specks = 6;
      break;
    case kOnBacking:
      r.document = {mm(8), mm(10), r.width - mm(7), r.height - mm(9)};
      break;
    case kText:
      r.text.push_back({{mm(15), mm(20), r.width - mm(15), r.height - mm(20)}, 10, 3});
      break;
    case kSignature:
      r.signatures.push_back({{mm(30), mm(100), mm(90), mm(122)}, 3 * 8 * dpi / 300});
      break;
    case kStamp:
      r.stamps.push_back({mm(60), mm(70), mm(11), dpi == 200 || dpi == 600});  // red or blue
      break;
    case kForm:
      r.rules.push_back(
          {{mm(10), mm(20), r.width - mm(10), r.height - mm(15)}, mm(8), mm(45), 8 + 16 * dpi / 300});
      break;
    default:
      break;
  }
  return r;
}

// The G4 size that statistics2 measures for a page's gray form.
int64_t G4SizeOf(const PaperScene& scene) {
  const std::vector<uint8_t> gray = ScenePixels(scene, kSceneGray);
  BPG4Count count;
  bpG4CountBits({gray.data(), scene.width, scene.height, static_cast<size_t>(scene.width), true}, UINT64_MAX,
                &count);
  return static_cast<int64_t>((count.rowBits + kBPG4EofbBits) / 8 + kBPG4SizeOverhead);
}

class BlankRealPages : public BlankTest {
 protected:
  // The export's status for a page in a layout (scan mode 1: a 1-bit page).
  int32_t Judge(const PaperScene& scene, uint8_t scanMode, const std::vector<uint8_t>& page, int32_t stride,
                int32_t reference, uint8_t background) {
    NIDATA ni = BlankNi(scanMode, scene.width, scene.height, scene.dpi, stride);
    ni.InImage.Background = background;
    ni.OutImage.BlankTH = 10;
    ni.OutImage.RefBlankSize = reference;
    const ExportRun e = Export(page.data(), &ni, 0);
    EXPECT_EQ(0, e.result);
    return e.status;
  }
  // Each layout of the scene (1-bit with padded rows) by the histogram method and, with a
  // reference, by the G4-size method.
  void JudgeAllLayouts(const PaperScene& scene, PageKind kind, int32_t reference) {
    const KindInfo& k = kInfo[kind];
    const uint8_t background = kind == kOnBacking ? 0 : 255;
    std::vector<uint8_t> modes = {2, 4, 8, 16};
    if (k.oneBit) modes.push_back(1);
    for (uint8_t mode : modes) {
      SCOPED_TRACE("scan mode " + std::to_string(mode));
      std::vector<uint8_t> page;
      int32_t stride = 0;
      if (mode == 1) {
        const BWPage bw = SceneBW(scene, 128, (scene.width + 7) / 8 + 3);
        page = bw.bits, stride = bw.stride;
      } else {
        page = ScenePixels(scene, static_cast<ScenePixelLayout>(mode));
      }
      const int32_t expected = k.blank ? -1003 : 0;
      EXPECT_EQ(expected, Judge(scene, mode, page, stride, 0, background)) << "histogram method";
      if (reference > 0) {
        EXPECT_EQ(expected, Judge(scene, mode, page, stride, reference, background)) << "G4 size";
      }
    }
  }
};

// The margin over the plain page's G4 size that still counts as blank.
constexpr int32_t kG4Margin = 60;

TEST_F(BlankRealPages, A6PagesAtFourResolutions) {
  for (int dpi : {150, 200, 300, 600}) {
    int64_t plain = 0;
    for (int kind = kCream; kind < kKinds; kind = kind == kCream   ? kWhite
                                                  : kind == kWhite ? kSpecks
                                                                   : kind + 1) {
      SCOPED_TRACE(std::string(kInfo[kind].name) + " at " + std::to_string(dpi) + " dpi");
      const PaperScene scene = RenderPaperScene(Recipe(static_cast<PageKind>(kind), kPaperA6, dpi));
      if (kind == kCream) plain = G4SizeOf(scene);
      JudgeAllLayouts(scene, static_cast<PageKind>(kind),
                      kInfo[kind].g4 ? static_cast<int32_t>(plain + kG4Margin) : 0);
    }
  }
}

TEST_F(BlankRealPages, A4PagesAt300Dpi) {
  const PaperScene text = RenderPaperScene(Recipe(kText, kPaperA4, 300));
  const std::vector<uint8_t> rgb = ScenePixels(text, kSceneRgb);
  EXPECT_EQ(0, Judge(text, 4, rgb, 0, 0, 255)) << "histogram method, text";
  const PaperScene specks = RenderPaperScene(Recipe(kSpecks, kPaperA4, 300));
  const std::vector<uint8_t> gray = ScenePixels(specks, kSceneGray);
  const int64_t plain = G4SizeOf(RenderPaperScene(Recipe(kCream, kPaperA4, 300)));
  EXPECT_EQ(-1003, Judge(specks, 2, gray, 0, static_cast<int32_t>(plain + kG4Margin), 255))
      << "G4 size, specks";
}

}  // namespace
