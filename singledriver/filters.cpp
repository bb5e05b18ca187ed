// The four 3 x 3 correction filters and the frame they share: two saved input lines of context and
// a third for the line about to be overwritten, rotated line by line, so that every block is
// filtered in place with three lines of memory per filter.
#include "filters.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "imagekernels.h"
#include "pixelvectors.h"

const int kColorPackKernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const int kDenoiseKernel[9] = {1, 1, 1, 1, 16, 1, 1, 1, 1};
const int kSharpenKernel[9] = {0, -1, 0, 0, 7, 0, 0, -1, 0};
const int kShadowHighlightKernel[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};

namespace {

enum : uint32_t { kPixelBytes = 3, kFilterBits = 24, kKernelSide = 3 };

// One filter's state between blocks: three lines of memory (the two context lines and a spare,
// in the order `line` gives), the line size they were made for, and the lines seen so far (0: the
// next block is a scan's first).
struct FilterFrame {
  uint8_t* memory = nullptr;
  uint8_t* line[3] = {nullptr, nullptr, nullptr};  // previous, current, spare
  size_t lineBytes = 0;
  uint64_t linesCount = 0;

  void Release() {
    free(memory);
    *this = FilterFrame();
  }
};

FilterFrame gColorPack, gDenoise, gSharpen, gShadowHighlight;

// ---- The per-line rules: previous, current and next input line to one output line ----

// Red (Pv + 6 Cu + Nx) / 8, green (Pv + Cu) / 2, blue (5 Pv + 3 Cu) / 8: one weighted sum over
// eighths per byte, the weights repeating every three bytes (48 bytes: whole pixels and vectors).
void ColorPackLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                   const int*) {
  static const struct Weights {
    uint8_t p[48], c[48], n[48];
    Weights() {
      const uint8_t wp[3] = {1, 4, 5}, wc[3] = {6, 4, 3}, wn[3] = {1, 0, 0};
      for (int i = 0; i < 48; ++i) p[i] = wp[i % 3], c[i] = wc[i % 3], n[i] = wn[i % 3];
    }
  } w;
  const size_t bytes = size_t{width} * kPixelBytes;
  size_t i = 0;
  for (; i + 48 <= bytes; i += 48)
    for (size_t k = 0; k < 48; ++k)
      out[i + k] = static_cast<uint8_t>((w.p[k] * pv[i + k] + w.c[k] * cu[i + k] + w.n[k] * nx[i + k]) >> 3);
  for (size_t k = 0; i < bytes; ++i, ++k)
    out[i] = static_cast<uint8_t>((w.p[k] * pv[i] + w.c[k] * cu[i] + w.n[k] * nx[i]) >> 3);
}

inline uint8_t Luma(const uint8_t* px) { return static_cast<uint8_t>((3 * px[0] + 6 * px[1] + px[2]) / 10); }

inline int Distance(int a, int b) { return a > b ? a - b : b - a; }

// A pixel whose vertical averages of R, G and B lie within 15 of each other is made gray with the
// luma of the current pixel; the others stay.
void DenoiseLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                 const int*) {
  enum { kNear = 15 };
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    const int r = (pv[i] + cu[i] + nx[i]) / 3;
    const int g = (pv[i + 1] + cu[i + 1] + nx[i + 1]) / 3;
    const int b = (pv[i + 2] + cu[i + 2] + nx[i + 2]) / 3;
    if (Distance(r, g) <= kNear && Distance(g, b) <= kNear && Distance(r, b) <= kNear) {
      out[i] = out[i + 1] = out[i + 2] = Luma(cu + i);
    } else {
      out[i] = cu[i];
      out[i + 1] = cu[i + 1];
      out[i + 2] = cu[i + 2];
    }
  }
}

// Gray pixels (R = G = B) take the kernel over their 3 x 3 neighbours of the same byte, divided by
// the kernel's sum (1 when it is not positive) and clamped; past the left and right edge the
// neighbour is the pixel itself. The others stay.
void SharpenLine(const uint8_t* pv, const uint8_t* cu, const uint8_t* nx, uint8_t* out, uint32_t width,
                 const int* kernel) {
  int sum = 0;
  for (int k = 0; k < 9; ++k) sum += kernel[k];
  const int divisor = sum > 0 ? sum : 1;
  // Only the kernel's nonzero taps: the row, the column (-1, 0, 1) and the weight.
  struct Tap {
    const uint8_t* row;
    int dx, weight;
  } taps[9];
  int count = 0;
  const uint8_t* rows[kKernelSide] = {pv, cu, nx};
  for (int k = 0; k < 9; ++k)
    if (kernel[k]) taps[count++] = {rows[k / 3], k % 3 - 1, kernel[k]};
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    if (cu[i] != cu[i + 1] || cu[i] != cu[i + 2]) {
      memcpy(out + i, cu + i, kPixelBytes);
      continue;
    }
    const size_t left = x > 0 ? i - kPixelBytes : i;
    const size_t right = x + 1 < width ? i + kPixelBytes : i;
    const size_t columns[kKernelSide] = {left, i, right};
    for (uint32_t c = 0; c < kPixelBytes; ++c) {
      int total = 0;
      for (int t = 0; t < count; ++t) total += taps[t].weight * taps[t].row[columns[taps[t].dx + 1] + c];
      const int v = total / divisor;
      out[i + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// The dark tones of G and B under a brighter R.
inline uint8_t LiftShadow(int h) {
  if (h < 35) return static_cast<uint8_t>(h);
  if (h <= 60) return static_cast<uint8_t>(35 + 8 * (h - 35) / 5);
  return static_cast<uint8_t>(75 + 180 * (h - 60) / 195);
}

// R where B equals it and G is below.
inline uint8_t BendHighlight(int h) {
  if (h < 145) return static_cast<uint8_t>(140 * h / 145);
  if (h <= 155) return static_cast<uint8_t>(140 + 2 * (h - 145));
  return static_cast<uint8_t>(160 + 95 * (h - 155) / 100);
}

// Pixels with R above 110: G and B both below R have their dark tones lifted; G below R and B
// equal to R bend R. The others stay.
void ShadowHighlightLine(const uint8_t*, const uint8_t* cu, const uint8_t*, uint8_t* out, uint32_t width,
                         const int*) {
  enum { kBrightRed = 110 };
  for (uint32_t x = 0; x < width; ++x) {
    const size_t i = size_t{x} * kPixelBytes;
    const int r = cu[i], g = cu[i + 1], b = cu[i + 2];
    out[i] = cu[i];
    out[i + 1] = cu[i + 1];
    out[i + 2] = cu[i + 2];
    if (r <= kBrightRed || g >= r) continue;
    if (b < r) {
      out[i + 1] = LiftShadow(g);
      out[i + 2] = LiftShadow(b);
    } else if (b == r) {
      out[i] = BendHighlight(r);
    }
  }
}

// Gives the frame line memory for lines of `lineBytes` bytes; a frame made for another line size
// starts a scan again (linesCount 0).
void PrepareFrame(FilterFrame* f, size_t lineBytes) {
  if (f->lineBytes == lineBytes) return;
  f->Release();
  f->memory = static_cast<uint8_t*>(malloc(lineBytes * 3));
  if (!f->memory) throw std::bad_alloc();
  f->lineBytes = lineBytes;
  for (int k = 0; k < 3; ++k) f->line[k] = f->memory + k * lineBytes;
}

using LineRule = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t, const int*);

// The shared frame. Line k of the block is overwritten by the rule over (context k - 2, k - 1, k),
// with the input line saved first; the last two input lines stay as the context.
int RunFrame(FilterFrame* f, LineRule rule, uint8_t* block, int width, int lines, int bits,
             const int* kernel) {
  if (!block) {
    f->Release();
    return 0;
  }
  if (width <= 0 || lines <= 0 || bits != kFilterBits || !kernel) return lines;
  const size_t lineBytes = size_t(width) * kPixelBytes;
  PrepareFrame(f, lineBytes);
  uint8_t* pv = f->line[0];
  uint8_t* cu = f->line[1];
  uint8_t* nx = f->line[2];
  if (f->linesCount == 0) {
    memcpy(pv, block, lineBytes);
    memcpy(cu, block, lineBytes);
  }
  for (int k = 0; k < lines; ++k) {
    uint8_t* line = block + size_t(k) * lineBytes;
    memcpy(nx, line, lineBytes);
    rule(pv, cu, nx, line, static_cast<uint32_t>(width), kernel);
    uint8_t* spare = pv;
    pv = cu;
    cu = nx;
    nx = spare;
  }
  f->line[0] = pv;
  f->line[1] = cu;
  f->line[2] = nx;
  f->linesCount += static_cast<uint64_t>(lines);
  return lines;
}

// ---- The four filters at once (AVX2) ----
//
// With ReadScan's kernels every filter reads only the pixel's own column, so the four run line by
// line and 32 pixels at a time, each pixel split into one vector a channel: a block line goes
// through the colour pack, the denoise, the sharpen and the shadow-highlight rule in turn, and
// each filter keeps its last three input lines split by channel in a ring of its own. The frames
// give the ring its two context lines at the start and take the last two back at the end, so the
// result and the state are those of the four filters run one after the other. The integer
// divisions are multiplications that the checks below prove exact over their ranges.

using namespace pixel_vectors;

// floor(n / d) = (n x m) >> (16 + shift) for every n up to `most`.
constexpr bool DividesExactly(uint32_t m, uint32_t shift, uint32_t d, uint32_t most) {
  for (uint32_t n = 0; n <= most; ++n)
    if (((n * m) >> (16 + shift)) != n / d) return false;
  return true;
}
enum : uint32_t {
  kThird = 21846,       // a sum of three bytes / 3
  kFifth = 13108,       // the sharpen kernel's sum, and the shadow lift's 8 / 5
  kTenth = 6554,        // luma
  kThirteenth = 5042,   // the shadow lift's 180 / 195 = 12 / 13
  kTwentyNinth = 2260,  // the highlight bend's 140 / 145 = 28 / 29
  kTwentieth = 3277,    // the highlight bend's 95 / 100 = 19 / 20
};
static_assert(DividesExactly(kThird, 0, 3, 3 * 255), "");
static_assert(DividesExactly(kFifth, 0, 5, 7 * 255), "");
static_assert(DividesExactly(kTenth, 0, 10, 10 * 255), "");
static_assert(DividesExactly(kThirteenth, 0, 13, 12 * 195), "");
static_assert(DividesExactly(kTwentyNinth, 0, 29, 28 * 255), "");
static_assert(DividesExactly(kTwentieth, 0, 20, 19 * 100), "");

// 32 pixels, one vector a channel.
struct Planes {
  __m256i r, g, b;
};

// The even and odd bytes as words, and words of 0 to 255 back to bytes: no byte moves across a
// word, so no shuffle is needed.
ZELK_SINGLE_AVX2 inline __m256i Words(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
ZELK_SINGLE_AVX2 inline __m256i Even(__m256i v) { return _mm256_and_si256(v, Words(0x00FF)); }
ZELK_SINGLE_AVX2 inline __m256i Odd(__m256i v) { return _mm256_srli_epi16(v, 8); }
ZELK_SINGLE_AVX2 inline __m256i Bytes(__m256i even, __m256i odd) {
  return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}
ZELK_SINGLE_AVX2 inline __m256i Times(__m256i v, int k) { return _mm256_mullo_epi16(v, Words(k)); }
ZELK_SINGLE_AVX2 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }

// (Pv + 6 Cu + Nx) >> 3 and (5 Pv + 3 Cu) >> 3 on words.
ZELK_SINGLE_AVX2 inline __m256i PackRed(__m256i p, __m256i c, __m256i n) {
  return _mm256_srli_epi16(Add(Add(p, Times(c, 6)), n), 3);
}
ZELK_SINGLE_AVX2 inline __m256i PackBlue(__m256i p, __m256i c) {
  return _mm256_srli_epi16(Add(Times(p, 5), Times(c, 3)), 3);
}

// Red (Pv + 6 Cu + Nx) >> 3, green (Pv + Cu) >> 1, blue (5 Pv + 3 Cu) >> 3.
ZELK_SINGLE_AVX2 inline Planes ColorPack(const Planes& p, const Planes& c, const Planes& n) {
  Planes o;
  o.r = Bytes(PackRed(Even(p.r), Even(c.r), Even(n.r)), PackRed(Odd(p.r), Odd(c.r), Odd(n.r)));
  o.g = _mm256_sub_epi8(_mm256_avg_epu8(p.g, c.g),
                        _mm256_and_si256(_mm256_xor_si256(p.g, c.g), _mm256_set1_epi8(1)));
  o.b = Bytes(PackBlue(Even(p.b), Even(c.b)), PackBlue(Odd(p.b), Odd(c.b)));
  return o;
}

// (a + b + c) / 3 per byte.
ZELK_SINGLE_AVX2 inline __m256i Average3(__m256i a, __m256i b, __m256i c) {
  const __m256i third = Words(kThird);
  return Bytes(_mm256_mulhi_epu16(Add(Add(Even(a), Even(b)), Even(c)), third),
               _mm256_mulhi_epu16(Add(Add(Odd(a), Odd(b)), Odd(c)), third));
}

// 0xFF where |a - b| <= 15.
ZELK_SINGLE_AVX2 inline __m256i Near(__m256i a, __m256i b) {
  const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(distance, _mm256_set1_epi8(15)), _mm256_setzero_si256());
}

// (3 R + 6 G + B) / 10.
ZELK_SINGLE_AVX2 inline __m256i LumaWords(__m256i r, __m256i g, __m256i b) {
  return _mm256_mulhi_epu16(Add(Add(Times(r, 3), Times(g, 6)), b), Words(kTenth));
}
ZELK_SINGLE_AVX2 inline __m256i Luma(const Planes& c) {
  return Bytes(LumaWords(Even(c.r), Even(c.g), Even(c.b)), LumaWords(Odd(c.r), Odd(c.g), Odd(c.b)));
}

ZELK_SINGLE_AVX2 inline Planes Denoise(const Planes& p, const Planes& c, const Planes& n) {
  const __m256i r = Average3(p.r, c.r, n.r), g = Average3(p.g, c.g, n.g), b = Average3(p.b, c.b, n.b);
  const __m256i gray = _mm256_and_si256(_mm256_and_si256(Near(r, g), Near(g, b)), Near(r, b));
  if (_mm256_testz_si256(gray, gray)) return c;
  const __m256i luma = Luma(c);
  return {_mm256_blendv_epi8(c.r, luma, gray), _mm256_blendv_epi8(c.g, luma, gray),
          _mm256_blendv_epi8(c.b, luma, gray)};
}

// (7 Cu - Pv - Nx) / 5 clamped to 0..255 on words, with 7 Cu given.
ZELK_SINGLE_AVX2 inline __m256i SharpenWords(__m256i seven, __m256i p, __m256i n) {
  const __m256i v = _mm256_max_epi16(_mm256_sub_epi16(_mm256_sub_epi16(seven, p), n), _mm256_setzero_si256());
  return _mm256_min_epi16(_mm256_mulhi_epu16(v, Words(kFifth)), Words(255));
}
ZELK_SINGLE_AVX2 inline __m256i SharpenChannel(__m256i sevenEven, __m256i sevenOdd, __m256i p, __m256i n) {
  return Bytes(SharpenWords(sevenEven, Even(p), Even(n)), SharpenWords(sevenOdd, Odd(p), Odd(n)));
}

ZELK_SINGLE_AVX2 inline Planes Sharpen(const Planes& p, const Planes& c, const Planes& n) {
  const __m256i gray = _mm256_and_si256(_mm256_cmpeq_epi8(c.r, c.g), _mm256_cmpeq_epi8(c.r, c.b));
  if (_mm256_testz_si256(gray, gray)) return c;
  const __m256i even = Times(Even(c.r), 7), odd = Times(Odd(c.r), 7);
  return {_mm256_blendv_epi8(c.r, SharpenChannel(even, odd, p.r, n.r), gray),
          _mm256_blendv_epi8(c.g, SharpenChannel(even, odd, p.g, n.g), gray),
          _mm256_blendv_epi8(c.b, SharpenChannel(even, odd, p.b, n.b), gray)};
}

// Words a > b, a <= b.
ZELK_SINGLE_AVX2 inline __m256i Above(__m256i h, int v) { return _mm256_cmpgt_epi16(h, Words(v)); }

// LiftShadow on words.
ZELK_SINGLE_AVX2 inline __m256i LiftWords(__m256i h) {
  const __m256i middle = _mm256_add_epi16(
      Words(35), _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_subs_epu16(h, Words(35)), 3), Words(kFifth)));
  const __m256i top = _mm256_add_epi16(
      Words(75),
      _mm256_mulhi_epu16(_mm256_mullo_epi16(_mm256_subs_epu16(h, Words(60)), Words(12)), Words(kThirteenth)));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(h, middle, Above(h, 34)), top, Above(h, 60));
}

// BendHighlight on words.
ZELK_SINGLE_AVX2 inline __m256i BendWords(__m256i h) {
  const __m256i low = _mm256_mulhi_epu16(_mm256_mullo_epi16(h, Words(28)), Words(kTwentyNinth));
  const __m256i middle = _mm256_add_epi16(Words(140), _mm256_slli_epi16(_mm256_subs_epu16(h, Words(145)), 1));
  const __m256i top = _mm256_add_epi16(
      Words(160),
      _mm256_mulhi_epu16(_mm256_mullo_epi16(_mm256_subs_epu16(h, Words(155)), Words(19)), Words(kTwentieth)));
  return _mm256_blendv_epi8(_mm256_blendv_epi8(low, middle, Above(h, 144)), top, Above(h, 155));
}

ZELK_SINGLE_AVX2 inline __m256i Lift(__m256i v) { return Bytes(LiftWords(Even(v)), LiftWords(Odd(v))); }
ZELK_SINGLE_AVX2 inline __m256i Bend(__m256i v) { return Bytes(BendWords(Even(v)), BendWords(Odd(v))); }

ZELK_SINGLE_AVX2 inline Planes ShadowHighlight(const Planes& c) {
  // R above 110 and G below R; then B below R lifts G and B, B equal to R bends R.
  const __m256i brightRed = LessU8(_mm256_set1_epi8(110), c.r);
  const __m256i candidates = _mm256_and_si256(brightRed, LessU8(c.g, c.r));
  if (_mm256_testz_si256(candidates, candidates)) return c;
  const __m256i lift = _mm256_and_si256(candidates, LessU8(c.b, c.r));
  const __m256i bend = _mm256_and_si256(candidates, _mm256_cmpeq_epi8(c.b, c.r));
  Planes o = c;
  if (!_mm256_testz_si256(lift, lift)) {
    o.g = _mm256_blendv_epi8(c.g, Lift(c.g), lift);
    o.b = _mm256_blendv_epi8(c.b, Lift(c.b), lift);
  }
  if (!_mm256_testz_si256(bend, bend)) o.r = _mm256_blendv_epi8(c.r, Bend(c.r), bend);
  return o;
}

enum : uint32_t { kChunkPixels = 32, kChunkBytes = kChunkPixels * kPixelBytes, kRingLines = 4 };

// The ring of one filter: its last four input lines split by channel, 32 pixels at a time (R, G
// and B of the first 32 pixels, then of the next 32, ...), `slotBytes` bytes a line; page line y
// (from -2 on) in slot y mod 4.
struct PlaneRing {
  uint8_t* memory;
  size_t slotBytes;
  uint8_t* Slot(int64_t y) const { return memory + static_cast<size_t>(y & (kRingLines - 1)) * slotBytes; }
};

ZELK_SINGLE_AVX2 inline Planes LoadPlanes(const uint8_t* at) {
  return {Load256(at), Load256(at + kChunkPixels), Load256(at + 2 * kChunkPixels)};
}
ZELK_SINGLE_AVX2 inline void StorePlanes(uint8_t* at, const Planes& v) {
  Store256(at, v.r);
  Store256(at + kChunkPixels, v.g);
  Store256(at + 2 * kChunkPixels, v.b);
}

// 32 packed pixels to planes and back.
ZELK_SINGLE_AVX2 inline Planes LoadPixels(const ChannelShuffles& m, const uint8_t* from) {
  Planes v;
  LoadLanes(from, v.r, v.g, v.b);
  SplitChannels(m, v.r, v.g, v.b);
  return v;
}
ZELK_SINGLE_AVX2 inline void StorePixels(const ChannelShuffles& m, uint8_t* to, Planes v) {
  JoinChannels(m, v.r, v.g, v.b);
  StoreLanes(to, v.r, v.g, v.b);
}

// The last `pixels` (1 to 31) pixels of a line through a chunk of 32, the missing ones 0.
ZELK_SINGLE_AVX2 inline Planes LoadTail(const ChannelShuffles& m, const uint8_t* from, uint32_t pixels) {
  alignas(32) uint8_t tail[kChunkBytes] = {};
  memcpy(tail, from, size_t{pixels} * kPixelBytes);
  return LoadPixels(m, tail);
}
ZELK_SINGLE_AVX2 inline void StoreTail(const ChannelShuffles& m, uint8_t* to, uint32_t pixels,
                                       const Planes& v) {
  alignas(32) uint8_t tail[kChunkBytes];
  StorePixels(m, tail, v);
  memcpy(to, tail, size_t{pixels} * kPixelBytes);
}

ZELK_SINGLE_AVX2 void LineToRing(const ChannelShuffles& m, const uint8_t* line, uint32_t width,
                                 uint8_t* slot) {
  uint32_t x = 0;
  for (; x + kChunkPixels <= width; x += kChunkPixels, line += kChunkBytes, slot += kChunkBytes)
    StorePlanes(slot, LoadPixels(m, line));
  if (x < width) StorePlanes(slot, LoadTail(m, line, width - x));
}

ZELK_SINGLE_AVX2 void RingToLine(const ChannelShuffles& m, const uint8_t* slot, uint8_t* line,
                                 uint32_t width) {
  uint32_t x = 0;
  for (; x + kChunkPixels <= width; x += kChunkPixels, line += kChunkBytes, slot += kChunkBytes)
    StorePixels(m, line, LoadPlanes(slot));
  if (x < width) StoreTail(m, line, width - x, LoadPlanes(slot));
}

enum : int { kFilters = 4 };

// Two lines' slots of the four rings: the two input lines before them and their own.
struct RingLines {
  uint8_t *pv[kFilters], *cu[kFilters], *nx[kFilters], *next[kFilters];
  bool first[kFilters];  // a scan's first line, which also stands for the two lines before it
};

// One filter's step on the 32 pixels at byte `at` of the slots: the input `v` goes into the
// ring, the output comes back in `v`.
template <Planes (*rule)(const Planes&, const Planes&, const Planes&)>
ZELK_SINGLE_AVX2 inline void Step(const RingLines& r, int f, size_t at, Planes& v) {
  if (r.first[f]) {
    StorePlanes(r.pv[f] + at, v);
    StorePlanes(r.cu[f] + at, v);
  }
  const Planes p = LoadPlanes(r.pv[f] + at), c = LoadPlanes(r.cu[f] + at);
  StorePlanes(r.nx[f] + at, v);
  v = rule(p, c, v);
}

// The same on two lines at once, `v` and the line below it `w`: the two lines before come from
// the ring once for both.
template <Planes (*rule)(const Planes&, const Planes&, const Planes&)>
ZELK_SINGLE_AVX2 inline void TwoSteps(const RingLines& r, int f, size_t at, Planes& v, Planes& w) {
  if (r.first[f]) {
    StorePlanes(r.pv[f] + at, v);
    StorePlanes(r.cu[f] + at, v);
  }
  const Planes p = LoadPlanes(r.pv[f] + at), c = LoadPlanes(r.cu[f] + at);
  StorePlanes(r.nx[f] + at, v);
  StorePlanes(r.next[f] + at, w);
  const Planes out = rule(p, c, v);
  w = rule(c, v, w);
  v = out;
}

ZELK_SINGLE_AVX2 inline Planes ShadowHighlightRule(const Planes&, const Planes& c, const Planes&) {
  return ShadowHighlight(c);
}

ZELK_SINGLE_AVX2 inline Planes FourSteps(const RingLines& r, size_t at, Planes v) {
  Step<ColorPack>(r, 0, at, v);
  Step<Denoise>(r, 1, at, v);
  Step<Sharpen>(r, 2, at, v);
  Step<ShadowHighlightRule>(r, 3, at, v);
  return v;
}

ZELK_SINGLE_AVX2 inline void FourTwoSteps(const RingLines& r, size_t at, Planes& v, Planes& w) {
  TwoSteps<ColorPack>(r, 0, at, v, w);
  TwoSteps<Denoise>(r, 1, at, v, w);
  TwoSteps<Sharpen>(r, 2, at, v, w);
  TwoSteps<ShadowHighlightRule>(r, 3, at, v, w);
}

ZELK_SINGLE_AVX2 void FourFiltersAvx2(FilterFrame* const* frames, const bool* fresh, uint8_t* block,
                                      uint32_t width, uint32_t lines, const PlaneRing* rings) {
  const ChannelShuffles& m = Shuffles();
  const size_t lineBytes = size_t{width} * kPixelBytes;
  for (int f = 0; f < kFilters; ++f)
    if (!fresh[f]) {
      LineToRing(m, frames[f]->line[0], width, rings[f].Slot(-2));
      LineToRing(m, frames[f]->line[1], width, rings[f].Slot(-1));
    }
  // Two lines at a time; an odd last line alone.
  for (uint32_t y = 0; y < lines;) {
    const bool two = y + 1 < lines;
    RingLines r;
    for (int f = 0; f < kFilters; ++f) {
      r.pv[f] = rings[f].Slot(int64_t{y} - 2);
      r.cu[f] = rings[f].Slot(int64_t{y} - 1);
      r.nx[f] = rings[f].Slot(y);
      r.next[f] = rings[f].Slot(int64_t{y} + 1);
      r.first[f] = y == 0 && fresh[f];
    }
    uint8_t* line = block + size_t{y} * lineBytes;
    uint8_t* below = line + lineBytes;
    const uint8_t* ahead = y + 2 < lines ? below + lineBytes : line;  // the next pair, to fetch early
    uint32_t x = 0;
    size_t at = 0;
    for (; x + kChunkPixels <= width; x += kChunkPixels, at += kChunkBytes) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + at + 64), _MM_HINT_T0);
      if (two) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + lineBytes + at), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + lineBytes + at + 64), _MM_HINT_T0);
        Planes v = LoadPixels(m, line + at), w = LoadPixels(m, below + at);
        FourTwoSteps(r, at, v, w);
        StorePixels(m, line + at, v);
        StorePixels(m, below + at, w);
      } else {
        StorePixels(m, line + at, FourSteps(r, at, LoadPixels(m, line + at)));
      }
    }
    if (x < width) {
      const uint32_t rest = width - x;
      if (two) {
        Planes v = LoadTail(m, line + at, rest), w = LoadTail(m, below + at, rest);
        FourTwoSteps(r, at, v, w);
        StoreTail(m, line + at, rest, v);
        StoreTail(m, below + at, rest, w);
      } else {
        StoreTail(m, line + at, rest, FourSteps(r, at, LoadTail(m, line + at, rest)));
      }
    }
    y += two ? 2 : 1;
  }
  for (int f = 0; f < kFilters; ++f) {
    RingToLine(m, rings[f].Slot(int64_t{lines} - 2), frames[f]->line[0], width);
    RingToLine(m, rings[f].Slot(int64_t{lines} - 1), frames[f]->line[1], width);
  }
}

// The four filters with ReadScan's kernels through the AVX2 step; false when it does not run.
bool FourFiltersFast(FilterFrame* const* frames, uint8_t* block, uint32_t width, uint32_t lines) {
  if (ActiveSingleKernels() != kSingleKernelsAvx2 || !block || width == 0 || lines == 0 ||
      width > static_cast<uint32_t>(INT32_MAX) / kPixelBytes || lines > static_cast<uint32_t>(INT32_MAX))
    return false;
  const size_t lineBytes = size_t{width} * kPixelBytes;
  const uint64_t ringBytes =
      (uint64_t{width} + kChunkPixels - 1) / kChunkPixels * kChunkBytes * kFilters * kRingLines;
  if (ringBytes > SIZE_MAX) return false;  // lines no memory of this build could hold
  const size_t slotBytes = (size_t{width} + kChunkPixels - 1) / kChunkPixels * kChunkBytes;
  bool fresh[kFilters];
  for (int f = 0; f < kFilters; ++f) {
    PrepareFrame(frames[f], lineBytes);
    fresh[f] = frames[f]->linesCount == 0;
  }
  const std::unique_ptr<uint8_t[]> memory(new uint8_t[kFilters * kRingLines * slotBytes]);
  PlaneRing rings[kFilters];
  for (int f = 0; f < kFilters; ++f)
    rings[f] = {memory.get() + size_t(f) * kRingLines * slotBytes, slotBytes};
  FourFiltersAvx2(frames, fresh, block, width, lines, rings);
  for (int f = 0; f < kFilters; ++f) frames[f]->linesCount += lines;
  return true;
}

}  // namespace

int ColorPack_Filter3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel, int) {
  return RunFrame(&gColorPack, ColorPackLine, block, width, lines, bits, kernel);
}

int Denoise_Filter_GraySemiGrayPixels_3x3(uint8_t* block, int width, int, int lines, int bits,
                                          const int* kernel, int) {
  return RunFrame(&gDenoise, DenoiseLine, block, width, lines, bits, kernel);
}

int Filter_SharpenGrayPixels_3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel,
                                 int) {
  return RunFrame(&gSharpen, SharpenLine, block, width, lines, bits, kernel);
}

int Filter_ShadowHighlight_3x3(uint8_t* block, int width, int, int lines, int bits, const int* kernel, int) {
  return RunFrame(&gShadowHighlight, ShadowHighlightLine, block, width, lines, bits, kernel);
}

void RunCorrectionFilters(uint8_t* block, uint32_t width, uint32_t lines) {
  FilterFrame* const frames[kFilters] = {&gColorPack, &gDenoise, &gSharpen, &gShadowHighlight};
  if (FourFiltersFast(frames, block, width, lines)) return;
  const int w = static_cast<int>(width), n = static_cast<int>(lines);
  ColorPack_Filter3x3(block, w, 0, n, kFilterBits, kColorPackKernel, kKernelSide);
  Denoise_Filter_GraySemiGrayPixels_3x3(block, w, 0, n, kFilterBits, kDenoiseKernel, kKernelSide);
  Filter_SharpenGrayPixels_3x3(block, w, 0, n, kFilterBits, kSharpenKernel, kKernelSide);
  Filter_ShadowHighlight_3x3(block, w, 0, n, kFilterBits, kShadowHighlightKernel, kKernelSide);
}

void ReleaseCorrectionFilters() {
  const int unused[9] = {};
  ColorPack_Filter3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Denoise_Filter_GraySemiGrayPixels_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Filter_SharpenGrayPixels_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
  Filter_ShadowHighlight_3x3(nullptr, 0, 0, 0, 0, unused, kKernelSide);
}

size_t CorrectionFilterBytes() {
  size_t bytes = 0;
  for (const FilterFrame* f : {&gColorPack, &gDenoise, &gSharpen, &gShadowHighlight})
    if (f->memory) bytes += f->lineBytes * 3;
  return bytes;
}
