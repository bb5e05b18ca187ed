/*
 * Decodes UTF-8, cuts it into words and line-end tokens, and draws them glyph by glyph with
 * FreeType into a plane of coverage values from 0 to 16. SetText checks its arguments, sizes the
 * plane and hands both to a Setter, whose constructor opens the font and derives the line metrics
 * before Run walks the words. Place measures a word, picks its line and calls Draw, which moves
 * the pen and records the ink boxes. The pen runs in 26.6 fixed point (64 units to a pixel), while
 * baselines are whole pixels.
 */
#include "TextLayer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("text layer: FreeType did not start");
  }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

// Closes the face before the library it came from is shut down; Setter's member order sees to
// that.
struct FtFace {
  FT_Face face = nullptr;
  FtFace(FT_Library lib, const std::string& file) {
    if (FT_New_Face(lib, file.c_str(), 0, &face))
      throw std::runtime_error("text layer: cannot read the font " + file);
  }
  ~FtFace() { FT_Done_Face(face); }
};

// The code points of UTF-8 text; a byte that starts no well-formed sequence stands for itself.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // The count of continuation bytes, from the lead byte's high bits: 0xE2 >> 4 is 14, so two
    // follow. A stray continuation byte or 0xFF gives -1.
    const int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // The mask keeps the lead byte's payload bits. For 0xC3 0xA9, 0xC3 & 0x1F is 3, and (3 << 6) |
    // 0x29 gives 0xE9.
    char32_t c = more <= 0 ? b : b & (0x3F >> more);
    bool ok = more >= 0 && i + static_cast<size_t>(more) < s.size();
    for (int k = 1; ok && k <= more; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + k]);
      ok = (n >> 6) == 2;
      c = (c << 6) | (n & 0x3F);
    }
    out.push_back(ok ? c : b);
    // After a fault only one byte is skipped, so the bytes behind it get their own chance to start
    // a sequence.
    i += ok ? more + 1 : 1;
  }
  return out;
}

// Words and line ends: a word is a run of characters other than ' ' and '\n'; U+000A stands for a
// line end in the list.
std::vector<std::u32string> Words(const std::u32string& text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : text) {
    if (c == U' ' || c == U'\n') {
      if (!word.empty()) words.push_back(word), word.clear();
      if (c == U'\n') words.push_back(U"\n");
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

class Setter {
 public:
  Setter(std::vector<uint8_t>& coverage, int width, int height, int dpi, const TextRun& run)
      : cover_(coverage), width_(width), height_(height), run_(run),
        face_(lib_.lib, run.fontFile.empty() ? TextFontFile(run.font) : run.fontFile) {
    // Tenths of a point become 26.6 units: 120 * 64 / 10 = 768, which is 12 points.
    if (FT_Set_Char_Size(face_.face, 0, run.pointTenths * 64 / 10, dpi, dpi))
      throw std::runtime_error("text layer: the font takes no size " + std::to_string(run.pointTenths));
    loadFlags_ = FT_LOAD_RENDER | (run.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
    // For 12 pt at 300 dpi and 120 percent this is 120 * 300 * 120 / 72000 = 60 pixels. The floor
    // of 1 keeps tiny sizes moving down the page, without which a filled run of line ends would
    // never run out of room.
    truth_.baselineStep = std::max(1, run.pointTenths * dpi * run.lineSpacingPercent / (72 * 10 * 100));
    // Both metrics are rounded up to whole pixels; FreeType gives the descender as a negative
    // number, hence the sign change below.
    ascent_ = static_cast<int>((face_.face->size->metrics.ascender + 63) >> 6);
    descent_ = static_cast<int>((-face_.face->size->metrics.descender + 63) >> 6);
    spaceAdvance_ = Advance(U' ');
  }

  TextTruth Run() {
    const std::vector<std::u32string> words = Words(Decode(run_.text));
    baseline_ = run_.area.y0 + ascent_;
    penX_ = run_.area.x0 * 64;
    if (!LineFits()) {
      truth_.complete = words.empty();
      return truth_;
    }
    // A filled run repeats the text until a word finds no room; a pass that moved nothing (no
    // word with an advance) ends it too.
    do {
      const FT_Pos x = penX_;
      const int line = line_;
      for (const std::u32string& w : words)
        if (!Place(w)) {
          // Running out of room is how a filled run is meant to end, so it counts as complete; for
          // a single pass it means that text was lost.
          truth_.complete = run_.fill;
          return truth_;
        }
      if (x == penX_ && line == line_) break;
    } while (run_.fill);
    return truth_;
  }

 private:
  bool LineFits() const { return baseline_ + descent_ <= run_.area.y1; }

  bool NewLine() {
    baseline_ += truth_.baselineStep;
    penX_ = run_.area.x0 * 64;
    ++line_;
    lineStarted_ = false;
    return LineFits();
  }

  // Measures without rendering, with the same hinting choice as loadFlags_, so that the width
  // Place tests matches the distance Draw moves. A character that fails to load has no width.
  FT_Pos Advance(char32_t c) {
    if (FT_Load_Char(face_.face, c, run_.mono ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING)) return 0;
    return face_.face->glyph->advance.x;
  }

  // Sets a word on this line, or on the next when it would cross the right edge; false when the
  // area has no room for it.
  bool Place(const std::u32string& word) {
    if (word == U"\n") return NewLine();
    FT_Pos width = 0;
    for (char32_t c : word) width += Advance(c);
    const FT_Pos gap = lineStarted_ ? spaceAdvance_ : 0;
    // Only a started line can wrap. A word wider than the whole area is therefore set at the
    // line's start and runs past the right edge, instead of wrapping forever.
    if (lineStarted_ && penX_ + gap + width > run_.area.x1 * 64) {
      if (!NewLine()) return false;
    } else {
      penX_ += gap;
    }
    for (char32_t c : word) Draw(c);
    lineStarted_ = true;
    return true;
  }

  void Draw(char32_t c) {
    if (FT_Load_Char(face_.face, c, loadFlags_)) return;
    const FT_GlyphSlot g = face_.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // Adding 32 rounds the pen to the nearest pixel; penX_ itself keeps its fraction, so rounding
    // errors do not add up along a line.
    const int left = static_cast<int>((penX_ + 32) >> 6) + g->bitmap_left, top = baseline_ - g->bitmap_top;
    // The box starts inside out, so the first inked pixel sets all four sides. Pixels off the page
    // are skipped and never widen it.
    SceneBox box{width_, height_, 0, 0};
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int y = top + static_cast<int>(r);
      if (y < 0 || y >= height_) continue;
      const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
      for (unsigned k = 0; k < bm.width; ++k) {
        const int x = left + static_cast<int>(k);
        if (x < 0 || x >= width_) continue;
        // Mono rows hold eight pixels a byte, highest bit first. Grey values are rounded to
        // sixteenths: 255 gives 16, 8 gives 1, and 7 or less gives 0 and counts as no ink.
        const int v = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[k >> 3] >> (7 - (k & 7))) & 1) * 16
                                                          : (row[k] * 16 + 127) / 255;
        if (!v) continue;
        uint8_t& cell = cover_[static_cast<size_t>(y) * width_ + x];
        if (v > cell) cell = static_cast<uint8_t>(v);
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1), box.y1 = std::max(box.y1, y + 1);
      }
    }
    // The pen moves before the ink test, so a glyph without ink still takes up its width.
    penX_ += g->advance.x;
    if (box.Empty()) return;
    truth_.glyphs.push_back({box, c, line_});
    // Lines skipped by blank line ends get default boxes here, which keeps the index equal to the
    // line number. Blank lines after the last ink get no entry.
    if (static_cast<int>(truth_.lines.size()) <= line_) truth_.lines.resize(line_ + 1, SceneBox{});
    SceneBox& l = truth_.lines[line_];
    l = l.Empty() ? box
                  : SceneBox{std::min(l.x0, box.x0), std::min(l.y0, box.y0), std::max(l.x1, box.x1),
                             std::max(l.y1, box.y1)};
  }

  std::vector<uint8_t>& cover_;
  const int width_, height_;
  const TextRun& run_;
  // lib_ must stay declared before face_: the face is opened from it, and members are destroyed in
  // reverse order.
  FtLibrary lib_;
  FtFace face_;
  FT_Int32 loadFlags_ = 0;
  int ascent_ = 0, descent_ = 0, baseline_ = 0, line_ = 0;
  FT_Pos penX_ = 0, spaceAdvance_ = 0;
  bool lineStarted_ = false;
  TextTruth truth_;
};

}  // namespace

const char* TextFontFile(TextFont font) {
  switch (font) {
    case TextFont::kLiberationSans: return "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
    case TextFont::kLiberationSerif: return "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
    case TextFont::kLiberationMono: return "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
    case TextFont::kDejaVuSans: return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    case TextFont::kDejaVuSerif: return "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    case TextFont::kDejaVuSansMono: return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  }
  return "";
}

TextTruth SetText(std::vector<uint8_t>& coverage, int width, int height, int dpi, const TextRun& run) {
  if (width <= 0 || height <= 0 || dpi <= 0 || run.pointTenths <= 0 || run.lineSpacingPercent <= 0)
    throw std::invalid_argument("text layer: no page or no size");
  const size_t pixels = static_cast<size_t>(width) * height;
  // A plane that already has the right size keeps its contents, so several runs can be set on one
  // page; any other size is cleared and replaced.
  if (coverage.size() != pixels) coverage.assign(pixels, 0);
  return Setter(coverage, width, height, dpi, run).Run();
}

TextTruth SetSceneText(PaperSceneRecipe& recipe, const TextRun& run) {
  return SetText(recipe.setText, recipe.width, recipe.height, recipe.dpi, run);
}
