// BackgroundProcess on generated paper pages whose truth is known: textured cream or light-blue
// paper with grain and a fine hatch band, blocks of dark text and a red stamp, in gray, RGB, RGBX
// and XRGB at 200 and 300 dpi and on an A4 page. Only clear paper (two pixels or more from any
// ink), core ink (ink eroded by one pixel) and the paper colour are scored. Set BGP_PAGES_OUT to a
// folder to have the pages and their outputs written there as PPM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PaperPages.h"
#include "PixtrelExports.h"
#include "PixtrelTestUtil.h"

namespace {

const uint8_t kCream[3] = {240, 232, 208};
const uint8_t kLightBlue[3] = {214, 228, 244};
const uint8_t kFill[3] = {250, 251, 252};

struct Layout {
  const char* name;
  uint8_t scanMode;
  int channels;
  int pos[3];  // the byte of R, G, B in a pixel
};
const Layout kGray{"gray", 2, 1, {0, 0, 0}}, kRgb{"RGB", 4, 3, {0, 1, 2}}, kRgbx{"RGBX", 8, 4, {0, 1, 2}},
    kXrgb{"XRGB", 16, 4, {1, 2, 3}};

// A generated page and its scored masks: clear paper, core text and core stamp (not on text).
struct PaperBase {
  PaperPage paper;
  std::vector<uint8_t> clear, textCore, stampCore;
};

// A page in a layout (rows packed).
struct TestPage {
  const PaperBase* base;
  Layout layout;
  int dpi;
  std::vector<uint8_t> bytes;
  int width() const { return base->paper.width; }
  int height() const { return base->paper.height; }
  // Channel c (0-2) of pixel i of an image in this page's layout (gray: its one byte).
  int At(const std::vector<uint8_t>& image, size_t i, int c) const {
    return image[i * layout.channels + layout.pos[c]];
  }
};

// For each pixel, whether every pixel of the square of radius around it is set in mask (all; the
// page's outside counts as unset), or none is (!all). Rows first, then columns.
std::vector<uint8_t> Neighbourhood(const std::vector<uint8_t>& mask, int w, int h, int radius, bool all) {
  std::vector<uint8_t> rows(mask.size()), out(mask.size());
  const auto pass = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>& to, bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line)
      for (int i = 0; i < n; ++i) {
        bool any = false, every = true;
        for (int j = i - radius; j <= i + radius; ++j) {
          const size_t at =
              horizontal ? static_cast<size_t>(line) * w + j : static_cast<size_t>(j) * w + line;
          const bool set = j >= 0 && j < n && in[at] != 0;
          any = any || set;
          every = every && set;
        }
        to[horizontal ? static_cast<size_t>(line) * w + i : static_cast<size_t>(i) * w + line] =
            all ? every : any;
      }
  };
  pass(mask, rows, true);
  pass(rows, out, false);
  if (!all)
    for (auto& v : out) v = !v;
  return out;
}

PaperBase NewBase(const uint8_t paper[3], PaperPixels size) {
  PaperPageRecipe r;
  r.width = size.width;
  r.height = size.height;
  std::memcpy(r.paper, paper, 3);
  r.grain = 6;
  r.hatchDepth = 12;
  r.stamp = true;
  PaperBase b{MakePaperPage(r), {}, {}, {}};
  const int w = size.width, h = size.height;
  std::vector<uint8_t> ink(b.paper.truth.text.size());
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = b.paper.truth.text[i] || b.paper.truth.stamp[i];
  b.clear = Neighbourhood(ink, w, h, 2, false);
  b.textCore = Neighbourhood(b.paper.truth.text, w, h, 1, true);
  b.stampCore = Neighbourhood(b.paper.truth.stamp, w, h, 1, true);
  for (size_t i = 0; i < ink.size(); ++i) b.stampCore[i] = b.stampCore[i] && !b.paper.truth.text[i];
  return b;
}

// The pages, made once per program: paper colour, size, resolution and layout name the page.
const TestPage& MakePage(const uint8_t paper[3], PaperPixels size, int dpi, const Layout& layout) {
  static std::map<std::string, PaperBase> bases;
  static std::map<std::string, TestPage> pages;
  const std::string baseKey = std::to_string(paper[0]) + "/" + std::to_string(size.width);
  const std::string key = baseKey + "/" + std::to_string(dpi) + "/" + layout.name;
  auto it = pages.find(key);
  if (it != pages.end()) return it->second;
  auto b = bases.find(baseKey);
  if (b == bases.end()) b = bases.emplace(baseKey, NewBase(paper, size)).first;
  const PaperPage& p = b->second.paper;
  TestPage t{&b->second, layout, dpi,
             layout.channels == 1   ? PageRgbToGray(p.rgb)
             : layout.channels == 3 ? p.rgb
                                    : PageRgbTo32(p.rgb, layout.scanMode == 16)};
  return pages.emplace(key, std::move(t)).first->second;
}

void WritePpm(const TestPage& t, const std::vector<uint8_t>& image, const std::string& name) {
  const char* folder = getenv("BGP_PAGES_OUT");
  if (!folder) return;
  FILE* f = fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", t.width(), t.height());
  for (size_t i = 0; i < static_cast<size_t>(t.width()) * t.height(); ++i)
    for (int c = 0; c < 3; ++c) fputc(t.At(image, i, c), f);
  fclose(f);
}

// BackgroundProcess on the page with flags and level into a new block; the output's bytes.
std::vector<uint8_t> Processed(const TestPage& t, uint8_t flags, uint8_t level, int32_t* status) {
  NIDATA ni{};
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = t.layout.scanMode;
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(8 * t.layout.channels);
  ni.InImage.Channels = static_cast<uint8_t>(t.layout.channels);
  ni.InImage.Pixel = t.width();
  ni.InImage.Line = t.height();
  ni.InImage.BytesPerLine = t.width() * t.layout.channels;
  ni.InImage.XRes = ni.InImage.YRes = static_cast<uint16_t>(t.dpi);
  ni.BackgroundFlags = flags;
  ni.FilterLevel = level;
  ni.OutImage.Gray.BackgroundColor = kFill[0];
  ni.OutImage.Color.BackgroundR = kFill[0];
  ni.OutImage.Color.BackgroundG = kFill[1];
  ni.OutImage.Color.BackgroundB = kFill[2];
  uint8_t* out = nullptr;
  EXPECT_EQ(0, BackgroundProcess(t.bytes.data(), &out, &ni, nullptr, status));
  std::vector<uint8_t> bytes;
  if (out) bytes.assign(out, out + t.bytes.size());
  FreeMemory(out);
  return bytes;
}

// Measures of an image over the clear paper outside the hatch band: the mean over rows of the
// per-row standard deviation (the largest of the channels), and the mean colour.
struct ClearPaper {
  double rowDeviation = 0, mean[3] = {0, 0, 0};
};

ClearPaper MeasureClear(const TestPage& t, const std::vector<uint8_t>& image) {
  ClearPaper m;
  const RowBand band = HatchBand(t.height());
  int rows = 0;
  double total[3] = {0, 0, 0};
  size_t count = 0;
  for (int y = 0; y < t.height(); ++y) {
    if (y >= band.top - 2 && y < band.bottom + 2) continue;
    double s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
    int n = 0;
    for (int x = 0; x < t.width(); ++x) {
      const size_t i = static_cast<size_t>(y) * t.width() + x;
      if (!t.base->clear[i]) continue;
      ++n;
      for (int c = 0; c < 3; ++c) {
        const double v = t.At(image, i, c);
        s[c] += v, s2[c] += v * v, total[c] += v;
      }
    }
    if (n < 50) continue;
    count += n;
    double worst = 0;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::sqrt(std::max(0.0, s2[c] / n - (s[c] / n) * (s[c] / n))));
    m.rowDeviation += worst;
    ++rows;
  }
  m.rowDeviation /= rows;
  for (int c = 0; c < 3; ++c) m.mean[c] = total[c] / count;
  return m;
}

// The expected paper colour of the keep mode: the page's paper (gray: its mean), 5 % brighter
// above L 168.
void KeptPaper(const TestPage& t, double out[3]) {
  const int gray =
      (t.base->paper.truth.paper[0] + t.base->paper.truth.paper[1] + t.base->paper.truth.paper[2]) / 3;
  for (int c = 0; c < 3; ++c) {
    const int v = t.layout.channels == 1 ? gray : t.base->paper.truth.paper[c];
    out[c] = std::min(255, 21 * v / 20);
  }
}

// How many core pixels of a mask differ from the source, and the mean colour difference there.
struct CoreCheck {
  size_t differing = 0, pixels = 0;
  double meanDifference = 0;
};

CoreCheck CompareCore(const TestPage& t, const std::vector<uint8_t>& image,
                      const std::vector<uint8_t>& core) {
  CoreCheck k;
  for (size_t i = 0; i < core.size(); ++i) {
    if (!core[i]) continue;
    ++k.pixels;
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(t.At(image, i, c) - t.At(t.bytes, i, c));
      same = same && d == 0;
      k.meanDifference += d / 3.0;
    }
    k.differing += !same;
  }
  if (k.pixels) k.meanDifference /= k.pixels;
  return k;
}

std::string Name(const TestPage& t, const char* what) {
  return std::string(what) + "_" + t.layout.name + "_" + std::to_string(t.dpi);
}

// The keep mode (text, level 3; automatic, level 3): the paper flattened near its brightened
// colour, the text cores untouched, the stamp keeping its colour.
void ExpectKept(const TestPage& t, uint8_t flags) {
  SCOPED_TRACE(Name(t, flags ? "keep" : "automatic"));
  int32_t status = 1;
  const std::vector<uint8_t> out = Processed(t, flags, 3, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(t.bytes.size(), out.size());
  WritePpm(t, t.bytes, Name(t, "source"));
  WritePpm(t, out, Name(t, flags ? "keep" : "automatic"));
  const ClearPaper before = MeasureClear(t, t.bytes), after = MeasureClear(t, out);
  EXPECT_GT(before.rowDeviation, t.layout.channels == 1 ? 1.5 : 2.5) << "the generator's grain";
  EXPECT_LT(after.rowDeviation, 1.0);
  double paper[3];
  KeptPaper(t, paper);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(paper[c], after.mean[c], 3.0) << c;
  const CoreCheck text = CompareCore(t, out, t.base->textCore);
  EXPECT_GT(text.pixels, 1000u);
  EXPECT_EQ(0u, text.differing);
  const CoreCheck stamp = CompareCore(t, out, t.base->stampCore);
  EXPECT_GT(stamp.pixels, 500u);
  EXPECT_LT(stamp.meanDifference, 4.0);
}

TEST(BackgroundPages, KeepFlattensThePaperAt200Dpi) {
  ExpectKept(MakePage(kCream, A5At(200), 200, kRgb), 0x10);
  ExpectKept(MakePage(kLightBlue, A5At(200), 200, kRgbx), 0x10);
  ExpectKept(MakePage(kCream, A5At(200), 200, kXrgb), 0x10);
  ExpectKept(MakePage(kCream, A5At(200), 200, kGray), 0x10);
}

TEST(BackgroundPages, KeepAt300DpiAndOnA4) {
  ExpectKept(MakePage(kCream, A5At(300), 300, kXrgb), 0x10);
  ExpectKept(MakePage(kLightBlue, A4At(150), 150, kRgb), 0x10);
}

TEST(BackgroundPages, AutomaticKeepsTheSameProperties) {
  ExpectKept(MakePage(kCream, A5At(200), 200, kRgb), 0x00);
  ExpectKept(MakePage(kCream, A5At(200), 200, kGray), 0x00);
}

// Remove (level 3): clear paper becomes the fill colour; text cores stay.
TEST(BackgroundPages, RemovePaintsThePaperWithTheFill) {
  for (const Layout& l : {kRgbx, kGray}) {
    const TestPage& t = MakePage(l.channels == 1 ? kCream : kLightBlue, A5At(200), 200, l);
    SCOPED_TRACE(Name(t, "remove"));
    int32_t status = 1;
    const std::vector<uint8_t> out = Processed(t, 0x40, 3, &status);
    ASSERT_EQ(0, status);
    WritePpm(t, out, Name(t, "remove"));
    size_t clear = 0, filled = 0;
    const RowBand band = HatchBand(t.height());
    for (size_t i = 0; i < t.base->clear.size(); ++i) {
      const int y = static_cast<int>(i / t.width());
      if (!t.base->clear[i] || (y >= band.top - 2 && y < band.bottom + 2)) continue;
      ++clear;
      bool fill = true;
      for (int c = 0; c < 3; ++c) fill = fill && t.At(out, i, c) == kFill[l.channels == 1 ? 0 : c];
      filled += fill;
    }
    EXPECT_GT(filled, clear * 99 / 100) << filled << " of " << clear;
    EXPECT_EQ(0u, CompareCore(t, out, t.base->textCore).differing);
  }
}

// Remove-all of the page (level 4): every pixel is its source pixel or exactly the paint, and all
// clear paper the paint: the fill colour, or with padding by background the paper's own colour.
TEST(BackgroundPages, RemoveAllPaintsEverythingButTheForeground) {
  const struct {
    uint8_t flags;
    Layout layout;
  } runs[] = {{0xC0, kRgb}, {0xC0, kGray}, {0xC2, kXrgb}, {0xC2, kGray}};
  for (const auto& run : runs) {
    const uint8_t flags = run.flags;
    const Layout& l = run.layout;
    {
      const TestPage& t = MakePage(kCream, A5At(200), 200, l);
      SCOPED_TRACE(Name(t, flags == 0xC0 ? "removeall" : "removeall_pad"));
      int32_t status = 1;
      const std::vector<uint8_t> out = Processed(t, flags, 4, &status);
      ASSERT_EQ(0, status);
      WritePpm(t, out, Name(t, flags == 0xC0 ? "removeall" : "removeall_pad"));
      // The paint: the first clear pixel's colour.
      size_t first = 0;
      while (!t.base->clear[first]) ++first;
      int paint[3];
      for (int c = 0; c < 3; ++c) paint[c] = t.At(out, first, c);
      if (flags == 0xC0) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(kFill[l.channels == 1 ? 0 : c], paint[c]);
      } else {
        double paper[3];
        KeptPaper(t, paper);
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(paper[c] * 20 / 21, paint[c], 4.0) << "the paper's colour " << c;
      }
      size_t clearOther = 0, neither = 0;
      for (size_t i = 0; i < t.base->clear.size(); ++i) {
        bool isPaint = true, isSource = true;
        for (int c = 0; c < 3; ++c) {
          isPaint = isPaint && t.At(out, i, c) == paint[c];
          isSource = isSource && t.At(out, i, c) == t.At(t.bytes, i, c);
        }
        neither += !isPaint && !isSource;
        clearOther += t.base->clear[i] && !isPaint;
      }
      EXPECT_EQ(0u, neither);
      EXPECT_EQ(0u, clearOther);
      EXPECT_EQ(0u, CompareCore(t, out, t.base->textCore).differing);
    }
  }
}

// The hatch band of the keep class, with hatch removal (bit 0 set: the reduced page of nine-sample
// means, on which the dynamic threshold runs) and without (nearest samples, the threshold on the
// page): both flatten the hatched paper.
TEST(BackgroundPages, HatchRemovalFlattensTheHatchedPaper) {
  const TestPage& t = MakePage(kCream, A5At(200), 200, kRgb);
  const RowBand band = HatchBand(t.height());
  double deviation[3] = {0, 0, 0};  // hatch removal off, on; the source
  for (const uint8_t flags : {0x10, 0x11, 0x00}) {
    int32_t status = 0;
    const std::vector<uint8_t> out = flags ? Processed(t, flags, 3, &status) : t.bytes;
    ASSERT_EQ(0, status);
    WritePpm(t, out, Name(t, flags == 0x11 ? "hatch_on" : "hatch_off"));
    double s = 0, s2 = 0;
    size_t n = 0;
    for (int y = band.top + 2; y < band.bottom - 2; ++y)
      for (int x = 0; x < t.width(); ++x) {
        const size_t i = static_cast<size_t>(y) * t.width() + x;
        if (!t.base->clear[i]) continue;
        const double v = t.At(out, i, 1);
        s += v, s2 += v * v, ++n;
      }
    deviation[flags ? flags & 1 : 2] = std::sqrt(s2 / n - (s / n) * (s / n));
  }
  // Bounds from a first look: both flatten the band; the nine-sample means leave a little more.
  EXPECT_GT(deviation[2], 4.0);
  EXPECT_LT(deviation[1], 1.8);
  EXPECT_LT(deviation[0], 1.0);
}

}  // namespace

namespace {

uint32_t Fnv(const std::vector<uint8_t>& bytes, uint32_t h = 2166136261u) {
  for (const uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// The outputs of every mode on pages the other tests made: the 64-bit and the i386 build make the
// same bytes.
TEST(BackgroundPages, OutputsBothBuildsReproduce) {
  uint32_t h = 2166136261u;
  int32_t status = 1;
  h = Fnv(Processed(MakePage(kCream, A5At(200), 200, kRgb), 0x10, 3, &status), h);
  h = Fnv(Processed(MakePage(kCream, A5At(200), 200, kGray), 0x00, 3, &status), h);
  h = Fnv(Processed(MakePage(kCream, A5At(200), 200, kRgb), 0x41, 3, &status), h);
  h = Fnv(Processed(MakePage(kCream, A5At(200), 200, kXrgb), 0xC2, 4, &status), h);
  h = Fnv(Processed(MakePage(kCream, A5At(200), 200, kRgb), 0x20, 1, &status), h);
  EXPECT_EQ(3412585045u, h);
}

}  // namespace
