// Real text for the generated pages: lines of words set in a TrueType font at a point size and
// resolution into a coverage plane (16ths, as the scenes of PaperPages.h keep their inks), with the
// box of every glyph's ink and of every line as truth. Only the tests and tools that set text link
// this layer (and FreeType through it); the page generator itself stays header-only.
//
// FreeType renders with its own integer arithmetic, unhinted, so that the 64-bit and the 32-bit
// builds set the same bytes from the same font files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PaperPages.h"

// The fonts every test machine has (fonts-liberation and fonts-dejavu-core).
enum class TextFont {
  kLiberationSans,
  kLiberationSerif,
  kLiberationMono,
  kDejaVuSans,
  kDejaVuSerif,
  kDejaVuSansMono,
};

// The font's file.
const char* TextFontFile(TextFont font);

// A run of text: words wrap where their advances would pass the area's right edge (ink may
// overhang either side by a glyph's side bearing), the first baseline lies one ascender below the
// area's top, and lines stop where the next one's descender would reach below the area.
struct TextRun {
  SceneBox area;
  std::string text;  // UTF-8; '\n' ends a line
  TextFont font = TextFont::kLiberationSans;
  std::string fontFile;          // when set, this font file instead of `font`
  int pointTenths = 100;         // the size in tenths of a point
  int lineSpacingPercent = 120;  // baseline to baseline, in percent of the size
  bool fill = false;             // the text again and again until the area is full
  bool mono = false;             // 1-bit glyphs: each pixel fully covered or not at all
};

// The truth of a glyph: the box of its inked pixels, its character and its line (from 0).
struct TextGlyphTruth {
  SceneBox box;
  char32_t code = 0;
  int line = 0;
};

struct TextTruth {
  std::vector<TextGlyphTruth> glyphs;  // every glyph that left ink, in reading order
  std::vector<SceneBox> lines;         // per line, the union of its glyphs' boxes
  int baselineStep = 0;                // pixels from one baseline to the next
  bool complete = true;                // false when the area ran out before the text
};

// Sets the run into a coverage plane of width x height pixels (16ths; a pixel keeps the larger
// coverage). A font file that cannot be read throws std::runtime_error naming it.
TextTruth SetText(std::vector<uint8_t>& coverage, int width, int height, int dpi, const TextRun& run);

// Sets the run into the recipe's text plane, which RenderPaperScene draws as text ink (kInkText)
// beside the recipe's glyph blocks.
TextTruth SetSceneText(PaperSceneRecipe& recipe, const TextRun& run);
