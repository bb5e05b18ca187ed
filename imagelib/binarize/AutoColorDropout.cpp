// The automatic colour drop-out engine: the paper colour from a 50-dpi copy, the drop list (a
// family preset, the colour regions the detection finds, or the caller's colours) with the colours
// that must stay (the paper, colours on black's line, the paper's own hue) taken out, the drop
// passes and their merge, and the background-peak normalisation when nothing coloured is found.
#include "AutoColorDropout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Public.h"
#include "ResizeBackground.h"
#include "lThreshold.h"

namespace {

// Shared by all calls. While it is null, Detect uses bgpColorDetection.
AutoDropoutDetectFn gDetect = nullptr;

constexpr uint32_t kDropLog = 1;
constexpr uint8_t kOutModeBW = 1;
constexpr uint8_t kOutModeGray = 2;
constexpr int32_t kFilterCustom = 4;
constexpr int32_t kFilterAutomatic = 5;
// Means that no record supplied a plane. ClassifyRecord compares with it so that only the first
// suitable record sets the value.
constexpr int32_t kNoPlaneValue = 254;
// Size of the record array in FamilyDrop; Detect cuts the reported count to it, so that the loops
// over the records stay inside.
constexpr int32_t kMaxRecords = 16;
constexpr int32_t kMaxDrop = 5;
constexpr int32_t kMaxCustomTriples = 10;

// Colour classes written into the records and entries.
enum : int32_t {
  // Red, green and blue must stay consecutive and in this order: cls - kClassRed is used as the
  // index into the sums, the presets, the keep colours and the custom lists.
  kClassNone = 0,
  kClassGray = 2,
  kClassRed = 3,
  kClassGreen = 4,
  kClassBlue = 5,
  kClassOther = 6
};

// Expands to three arguments, for the file, line and name in the format string.
#define ACD_WHERE "AutoColorDropout", __LINE__, "AutoColorDropout"

void Progress(const char* step) {
  LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", "AutoColorDropout", __LINE__, step);
}

struct Rgb {
  int32_t c[3];
};

// The family presets: red, green, blue, five colours each.
constexpr uint8_t kPresets[3][kMaxDrop][3] = {
    {{255, 29, 19}, {226, 158, 143}, {162, 44, 31}, {192, 59, 40}, {120, 20, 15}},
    {{10, 80, 10}, {47, 120, 30}, {30, 160, 40}, {30, 100, 35}, {190, 200, 25}},
    {{100, 170, 180}, {10, 41, 110}, {34, 106, 168}, {8, 30, 80}, {19, 70, 140}},
};
// The colour each family keeps dark: red and the other colours black, green a violet, blue a green.
constexpr int32_t kKeep[4][3] = {{0, 0, 0}, {10, 0, 30}, {10, 30, 0}, {0, 0, 0}};
constexpr int32_t kFamilyOther = 3;

// Rounds towards minus infinity for a positive b, where plain division would round towards zero:
// -5 by 2 gives -3, not -2.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool PairwiseWithin(const int32_t* c, int32_t limit) {
  return std::abs(c[0] - c[1]) <= limit && std::abs(c[1] - c[2]) <= limit && std::abs(c[2] - c[0]) <= limit;
}
bool PairwiseBelow(const int32_t* c, int32_t limit) { return PairwiseWithin(c, limit - 1); }
bool Between(int32_t v, int32_t lo, int32_t hi) { return lo <= v && v <= hi; }

// The paper colour and what follows from it.
struct Paper {
  int32_t rgb[3];
  int32_t C1, C2;
  double rho;
  bool neutral, light;
  int32_t cls;  // 1 red, 2 green, 3 blue, 0 none
};

// Paper (220, 200, 160) has C1 = 158, C2 = 133 and rho = 2 x 60 / 20 = 6. It is not neutral, as
// green and blue differ by 40, and it has no class, because red leads green by only 20 where 21 is
// needed.
Paper PaperOf(const int32_t bg[3]) {
  Paper p{};
  memcpy(p.rgb, bg, sizeof p.rgb);
  const int32_t R = bg[0], G = bg[1], B = bg[2];
  p.C1 = DropChroma1(R, G, B);
  p.C2 = DropChroma2(R, G, B);
  const int32_t den = 2 * G - R - B;
  // This is the same quotient RatioOf forms from C1 and C2, taken before the chroma values are
  // rounded. A zero denominator leaves the numerator alone.
  p.rho = den == 0 ? std::fabs(2.0 * (R - B)) : std::fabs(2.0 * (R - B) / den);
  p.neutral = std::abs(R - G) < 21 && std::abs(G - B) < 21 && std::abs(B - R) < 21;
  if (R > G && R > B && R - G >= 21 && R - B >= 21)
    p.cls = 1;
  else if (G > R && G > B && G - R >= 21 && G - B >= 21)
    p.cls = 2;
  else if (B > R && B > G && B - R >= 21 && B - G >= 21)
    p.cls = 3;
  // Three bright channels make a light paper; so may two, if the third is not too far off. (200,
  // 160, 120) is light because blue lies within 50 of green, while (200, 180, 100) is not.
  if (R >= 150 && G >= 150)
    p.light = B >= 150 || std::abs(B - R) < 51 || std::abs(B - G) < 51;
  else if (R >= 150)
    p.light = B >= 150 && (std::abs(G - R) < 51 || std::abs(G - B) < 51);
  else
    p.light = G >= 150 && B >= 150 && !(std::abs(R - G) >= 51 && B - R >= 51);
  return p;
}

// The chroma ratio of a candidate, against the paper's.
double RatioOf(int32_t C1, int32_t C2) {
  // A C2 of 128 means a zero divisor, so the C1 offset itself is the ratio.
  return C2 == 128 ? std::fabs(static_cast<double>(C1 - 128))
                   : std::fabs(static_cast<double>(C1 - 128) / static_cast<double>(C2 - 128));
}

bool SameAsPaper(const int32_t* c, const Paper& p) {
  return c[0] == p.rgb[0] && c[1] == p.rgb[1] && c[2] == p.rgb[2];
}
// Equal to the paper, or so placed that dropping it would drop black too. Equality is tested
// first: the line through the paper and itself has no direction.
bool GuardsBlack(const int32_t* c, const Paper& p) {
  // A distance of 0 also stands for a candidate without a usable direction, so such a colour is
  // guarded as well.
  return SameAsPaper(c, p) || DropBlackLineDistance(c, p.rgb) < 30;
}

// ---- Detected colour records ----

void RecordRgb(const BgpColorInfo& r, int32_t* c) {
  for (int i = 0; i < 3; ++i) c[i] = r.RGB[i];
}

// Turns the record into a gray of the same mean, (90, 60, 30) becoming 60 in each channel. The
// chroma fields must change with it: 128, 128 and ratio 100 send it down the near-neutral branch
// of ClassifyRecord, where it stays gray and out of the drop list.
void NeutraliseRecord(BgpColorInfo& r) {
  const uint8_t gray = static_cast<uint8_t>((r.RGB[0] + r.RGB[1] + r.RGB[2]) / 3);
  r.RGB[0] = r.RGB[1] = r.RGB[2] = gray;
  r.LCC[1] = r.LCC[2] = 128;
  r.lFeatureType = kClassGray;
  r.lC1C2Ratio = 100;
}

// Tells whether the paper's chroma lies inside the range the detection gave for the region,
// stretched by widen at both ends. Index 0, the lightness, is not compared.
bool PaperInBounds(const BgpColorInfo& r, const Paper& p, int32_t widen) {
  return Between(p.C1, r.lLCCRangeL[1] - widen, r.lLCCRangeH[1] + widen) &&
         Between(p.C2, r.lLCCRangeL[2] - widen, r.lLCCRangeH[2] + widen);
}

// Decides whether dropping this region would also take the paper or black with it. FamilyDrop asks
// only when the paper is not neutral, since a neutral paper has no hue of its own to protect.
bool RecordNeutralised(const BgpColorInfo& r, const Paper& p) {
  int32_t c[3];
  RecordRgb(r, c);
  if (p.light) return PaperInBounds(r, p, 2) || GuardsBlack(c, p);
  // On a paper that is not light, only dark regions are compared by hue. With a paper rho of 6 the
  // region's ratio must lie between 4 and 8, and its channels within 49 of each other.
  if (r.LCC[0] < 126) {
    const double rho = RatioOf(r.LCC[1], r.LCC[2]);
    if (p.rho - 2 < rho && rho < p.rho + 2 && PairwiseWithin(c, 49)) return true;
    if (PaperInBounds(r, p, 0)) return true;
  }
  return GuardsBlack(c, p);
}

// What the classification of the considered records leaves.
struct Classes {
  int32_t first = kClassNone;
  int32_t firstSize = 0;        // the region share of the record that set the first class
  int32_t sums[3] = {0, 0, 0};  // region shares classed red, green, blue
  int32_t planeValue = kNoPlaneValue;
};

bool NearNeutral(int32_t C1, int32_t C2, int32_t ratio) {
  return Between(C1, 121, 145) && Between(C2, 121, 145) && Between(ratio, 93, 109);
}

// The family class of a near-neutral colour by its strongest channel of at least 60; 0 for none.
int32_t DominantClass(const int32_t* c) {
  if (c[0] >= c[1] && c[0] >= c[2] && c[0] >= 60) return kClassRed;
  // Red needs no comparison here. If red were the strongest it would either have been returned
  // above or be under 60, and then green is under 60 too.
  if (c[1] >= c[2] && c[1] >= 60) return kClassGreen;
  if (c[2] >= c[0] && c[2] >= c[1] && c[2] >= 60) return kClassBlue;
  return kClassNone;
}

// Writes the class into the record for SelectFamily and adds the region share to the sums.
// Near-neutral colours are judged by their strongest channel, the others by chroma ranges.
void ClassifyRecord(BgpColorInfo& r, const Paper& p, Classes& k) {
  int32_t c[3];
  RecordRgb(r, c);
  const int32_t size = r.lRegionSizeRatio;
  int32_t cls = kClassNone;
  if (NearNeutral(r.LCC[1], r.LCC[2], r.lC1C2Ratio)) {
    const bool offPaper =
        std::abs(c[0] - p.rgb[0]) >= 20 || std::abs(c[1] - p.rgb[1]) >= 20 || std::abs(c[2] - p.rgb[2]) >= 20;
    // The first light, almost gray region that is not the paper and covers less than 80 gives the
    // plane value handed to the drop pass along with the mask.
    if (k.planeValue == kNoPlaneValue && size < 80 && offPaper && c[1] >= 160 && PairwiseWithin(c, 20))
      k.planeValue = r.lIndex;
    if (PairwiseBelow(c, 20) && r.lFeatureType != 1) {
      // Clears a class the detection may have set, so that SelectFamily does not pick up an almost
      // gray region as a colour.
      if (r.lFeatureType != kClassGray) r.lFeatureType = kClassNone;
      return;
    }
    cls = DominantClass(c);
    if (cls == kClassNone) return;
    r.lFeatureType = cls;
    k.sums[cls - kClassRed] += size;
    if (k.first == kClassNone) {
      k.first = cls;
      k.firstSize = size;
    }
    return;
  }
  const int32_t C1 = r.LCC[1], C2 = r.LCC[2];
  // The order decides where the ranges meet: C1 = 100 with C2 = 140 fits green and blue, and green
  // wins if its channel reaches 60. A region of the paper's own class becomes gray instead, so
  // that the paper is not dropped with it.
  if (c[0] >= 60 && Between(C1, 143, 250) && Between(C2, 16, 130))
    cls = p.cls == 1 ? kClassGray : kClassRed;
  else if (c[1] >= 60 && Between(C1, 83, 210) && Between(C2, 136, 194))
    cls = p.cls == 2 ? kClassGray : kClassGreen;
  else if (c[2] >= 60 && Between(C1, 1, 118) && Between(C2, 47, 143))
    cls = p.cls == 3 ? kClassGray : kClassBlue;
  else if (c[0] >= 60 || c[1] >= 80 || c[2] >= 80)
    cls = kClassOther;
  if (cls == kClassGray) {
    NeutraliseRecord(r);
    return;
  }
  if (cls == kClassNone) return;
  r.lFeatureType = cls;
  if (cls == kClassOther) {
    if (k.first == kClassNone) {
      k.first = cls;
      k.firstSize = size;
    }
    return;
  }
  k.sums[cls - kClassRed] += size;
  // A colour family may take the first place from an earlier unclassed colour if that one leads by
  // less than 5: a share of 12 gives way to a red of 8 but not to a red of 7.
  if (k.first == kClassNone || (k.first == kClassOther && k.firstSize - size < 5)) {
    k.first = cls;
    k.firstSize = size;
  }
}

// The colours of a family (0 red, 1 green, 2 blue) among the considered records; 0 when none.
int32_t SelectFamily(const BgpColorInfo* rec, int32_t considered, int32_t family, Rgb* list) {
  const int32_t cls = kClassRed + family, ch = family;
  int32_t n = 0;
  for (int32_t i = 0; i < considered && n < kMaxDrop; ++i)
    if (rec[i].lFeatureType == cls && rec[i].RGB[ch] >= 80 && rec[i].lRegionSizeRatio >= 2)
      list[n++] = {{rec[i].RGB[0], rec[i].RGB[1], rec[i].RGB[2]}};
  if (n > 0) return n;
  for (int32_t i = 0; i < considered && n < kMaxDrop; ++i) {
    const int32_t c = rec[i].RGB[ch], o1 = rec[i].RGB[(ch + 1) % 3], o2 = rec[i].RGB[(ch + 2) % 3];
    const bool byClass = rec[i].lFeatureType == cls && c >= 60 && rec[i].lRegionSizeRatio >= 2;
    const bool byChannel = c > o1 && c > o2 && (c - o1 >= 21 || c - o2 >= 21);
    if (byClass || byChannel) list[n++] = {{rec[i].RGB[0], rec[i].RGB[1], rec[i].RGB[2]}};
  }
  return n;
}

// Fills all kMaxDrop places of list and returns that number. Only families 0 to 2 have a preset;
// kFamilyOther must not come here.
int32_t Preset(int32_t family, Rgb* list) {
  for (int32_t i = 0; i < kMaxDrop; ++i)
    for (int c = 0; c < 3; ++c) list[i].c[c] = kPresets[family][i][c];
  return kMaxDrop;
}

// ---- The call ----

// How the THPoint path was entered: with its progress logs and dumps (filter 4 without a
// family), from filter 5 without a family (three timing intervals), after a pass that dropped
// nothing (no timing line).
enum class PeakEntry { kCustomGray, kAutomatic, kNothingDropped };

// Everything one call carries from step to step. Hand it on by reference only: the destructor
// releases the work images, so a copy would release them twice. The output behind ppOut is not
// released here; DoAutoColorDropout decides about that.
struct Call {
  const uint8_t* src;
  int32_t width, height;
  uint16_t xres;
  int32_t filter, performance;
  const uint8_t* custom;
  uint8_t** ppOut;
  int32_t* pOutWidth;
  int32_t* pOutHeight;
  NIDATA* ni;
  int32_t* status;
  int32_t F = 0;
  int32_t pixelBytes = 3, firstByte = 0;
  uint64_t npix = 0;
  int32_t w50 = 0, h50 = 0;
  int32_t bg[3] = {0, 0, 0};
  Paper paper{};
  // Work images, all from AllocMemory and released on every path.
  uint8_t* copy = nullptr;
  // Filled by the detection, one byte a pixel, and read by the drop passes. It stays null where no
  // detection runs.
  uint8_t* mask = nullptr;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t stamps[8] = {};
  int32_t nStamps = 0;
  bool timing = true;
  int32_t intervals = 6;

  ~Call() {
    FreeMemory(copy);
    FreeMemory(mask);
    for (uint8_t* p : planes) FreeMemory(p);
  }
  void Stamp() {
    // Further stamps are ignored once the array is full, so that extra calls cannot write past it.
    if (nStamps < 8) GetTimeMs(&stamps[nStamps++]);
  }
  bool GrayOut() const { return ni->OutImage.OutMode == kOutModeGray; }
  // Allocates a plane on first use and returns the same one afterwards, possibly with old content.
  // The cast keeps the size because DoAutoColorDropout refuses pages of more than UINT32_MAX
  // pixels.
  uint8_t* Plane(int i) {
    if (!planes[i])
      planes[i] = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(npix), kPXAllocZero));
    return planes[i];
  }
};

int32_t Detect(Call& k, int32_t maxCount, int32_t performance, BgpColorInfo* rec, int32_t* count) {
  const NIInImage& in = k.ni->InImage;
  const uint8_t mode = in.ScanMode & 0x7F;
  const int32_t seq = mode == 4 ? 1 : mode == 8 ? 2 : 5;
  AutoDropoutDetectFn fn = gDetect ? gDetect : bgpColorDetection;
  *count = 0;
  // The mask is the engine's width x height: the page is described by the sizes the engine was
  // given.
  const int32_t r =
      fn(count, maxCount, rec, k.src, in.BitsPerPixel, seq, k.width, k.height, in.BytesPerLine, in.XRes,
         in.YRes, 100, 5, 1, performance, 128, static_cast<uint8_t>(k.F), 20, 0, k.mask, k.width, k.status);
  if (*count < 0) *count = 0;
  if (*count > kMaxRecords) *count = kMaxRecords;
  return r;
}

// Sets only the colour; class, chroma and ratio remain zero. The caller's array must hold n
// entries.
void FillEntries(const Rgb* list, int32_t n, DropColorEntry* e) {
  for (int32_t i = 0; i < n; ++i) {
    e[i] = DropColorEntry{};
    e[i].R = static_cast<uint8_t>(list[i].c[0]);
    e[i].G = static_cast<uint8_t>(list[i].c[1]);
    e[i].B = static_cast<uint8_t>(list[i].c[2]);
  }
}

// The one way to DoDropColor for every pass. A result of 1 means that nothing was dropped and is
// not an error: the callers answer it with the peak path or skip the pass.
int32_t DropInto(Call& k, int32_t mode, const uint8_t* mask, int32_t planeValue, DropColorEntry* e, int32_t n,
                 const int32_t* keep, uint8_t** out) {
  return DoDropColor(k.src, k.width, k.height, k.xres, mode, mask, planeValue, e, n, k.bg[0], k.bg[1],
                     k.bg[2], keep[0], keep[1], keep[2], k.F, out, k.pOutWidth, k.pOutHeight, k.ni, k.status);
}

// The gray plane binarised into the output, after the record has been made to describe it.
int32_t Binarise(Call& k, const uint8_t* gray) {
  // Must come before the threshold call, which reads the record: until now it describes the colour
  // page, not the gray plane.
  DropDescribeGrayIntermediate(k.ni, k.width);
  return DynamicThreshold(*k.ppOut, gray, k.ni, k.ni->InImage.Line, k.status, 0);
}

// The background-peak normalisation: the page stretched so that the paper peak of the 50-dpi
// histogram minus 20 becomes white.
int32_t PeakPath(Call& k, PeakEntry entry) {
  const bool first = entry == PeakEntry::kCustomGray;
  if (entry == PeakEntry::kAutomatic) k.intervals = 3;
  if (entry == PeakEntry::kNothingDropped) k.timing = false;
  NIDATA* ni = k.ni;
  const uint32_t size50 = static_cast<uint32_t>(k.w50) * static_cast<uint32_t>(k.h50);
  uint8_t* gray50 = static_cast<uint8_t*>(AllocMemory(nullptr, size50 ? size50 : 1, kPXAllocZero));
  if (!gray50) return ERR_LOWMEMORY;
  // The record describes the small copy just for this conversion. The page size is put back before
  // the result is looked at, so a failure does not leave the small one behind.
  ni->InImage.Line = k.h50;
  ni->InImage.Pixel = k.w50;
  ni->OutImage.Gray.ColorFilter = 0;
  if (first)
    LogMessage(kDropLog, "", "", "[%s:%d] i50dpiH=%d i50dpiW=%d in: \n", "AutoColorDropout", __LINE__, k.h50,
               k.w50);
  int32_t r = Color2Gray(gray50, k.copy, ni);
  ni->InImage.Line = k.height;
  ni->InImage.Pixel = k.width;
  if (r != 0) {
    FreeMemory(gray50);
    return r;
  }
  if (first) Progress("4");
  uint32_t H[257] = {};
  for (uint32_t i = 0; i < size50; ++i) ++H[gray50[i]];
  int32_t thPoint = 0, peak = 0;
  // Runs from white downwards, so the first peak found is the brightest level with over 1000
  // pixels that stands above both neighbours. thPoint reaches only the log; the stretch uses peak
  // alone.
  for (int32_t v = 254; v >= 1; --v) {
    LogMessage(kDropLog, "", "", "[%s:%d] GrayLevelHistogram[%d]=%d in: \n", "AutoColorDropout", __LINE__, v,
               static_cast<int32_t>(H[v]));
    const int64_t d = int64_t{H[v]} - int64_t{H[v + 1]};
    if (H[v] < H[v + 1]) {
      if (d >= -219 && -d >= 71 && H[v] >= 101 && H[v] < 1000 && H[v + 1] >= 101 && thPoint == 0) thPoint = v;
    } else if (H[v] > H[v + 1]) {
      if (H[v - 1] < H[v] && H[v] >= 1001 && peak == 0) peak = v;
    }
    if (thPoint != 0 && peak != 0) break;
  }
  LogMessage(kDropLog, "", "", "[%s:%d] THPoint=%d in: \n", "AutoColorDropout", __LINE__, thPoint);
  LogMessage(kDropLog, "", "", "[%s:%d] THPoint=background_peak-20=%d in: \n", "AutoColorDropout", __LINE__,
             peak - 20);
  // Moving 20 below the peak puts the lighter half of the paper's spread, and part of the darker
  // one, into white. If no level qualifies, peak is 0, T is -20 and every pixel becomes white.
  const int32_t T = peak - 20;
  FreeMemory(gray50);
  FreeMemory(k.copy);
  k.copy = nullptr;
  ni->OutImage.ImageHeight = k.height;
  ni->OutImage.ImageWidth = k.width;

  uint8_t* gray = k.Plane(0);
  if (!gray) return ERR_LOWMEMORY;
  // Reads the page as one packed run of pixels. The weights 3, 6 and 1 turn (200, 100, 50) into
  // 125.
  const uint8_t* px = k.src + k.firstByte;
  for (uint64_t p = 0; p < k.npix; ++p, px += k.pixelBytes)
    gray[p] = static_cast<uint8_t>((3 * px[0] + 6 * px[1] + px[2]) / 10);
  if (first)
    DumpDebugImage(0, gray, k.width, k.height, k.width, 2, k.xres, k.xres, "AutoColorDropout_TempImage.tif");
  // Fixed point with 10 fraction bits. A peak of 230 gives T = 210 and scale = 1243; gray 105 then
  // becomes 255 - 127 = 128, and gray 0 becomes 1. Rounding down keeps the subtracted part within
  // 255.
  const int32_t scale = T > 0 ? static_cast<int32_t>(255.0 / T * 1024.0) : 0;
  // A gray page is written straight to the caller's buffer. For 1-bit output the plane is changed
  // in place, which works because each pixel depends on itself alone.
  uint8_t* out = k.GrayOut() ? *k.ppOut : gray;
  for (uint64_t p = 0; p < k.npix; ++p) {
    const int32_t g = gray[p];
    out[p] = T <= 0 || g > T ? 255 : static_cast<uint8_t>(255 - (((T - g) * scale) >> 10));
  }
  if (k.GrayOut()) return 0;
  if (first) Progress("5");
  DropDescribeGrayIntermediate(ni, k.width);
  LogMessage(kDropLog, "", "", "[%s:%d] THPoint=%d in: \n", "AutoColorDropout", __LINE__, T);
  if (first)
    DumpDebugImage(0, gray, k.width, k.height, k.width, 2, k.xres, k.xres,
                   "AutoColorDropout_ucpTempImg2.tif");
  r = DynamicThreshold(*k.ppOut, gray, ni, ni->InImage.Line, k.status, 0);
  if (first) {
    DumpDebugImage(0, *k.ppOut, k.width, k.height, ni->OutImage.BW.BytesPerLine, 1, k.xres, k.xres,
                   "AutoColorDropout_ucppDesImg.tif");
    LogMessage(kDropLog, "", "", "[%s:%d] %s in: %d\n", "AutoColorDropout", __LINE__, "6", r);
  }
  return r;
}

// One pass straight into the output (DoDropColor binarises a 1-bit output itself).
int32_t SinglePass(Call& k, const Rgb* list, int32_t n, const int32_t* keep, const uint8_t* mask,
                   int32_t pv) {
  DropColorEntry e[6];
  FillEntries(list, n, e);
  const int32_t r = DropInto(k, k.filter, mask, pv, e, n, keep, k.ppOut);
  // The peak path can still run because the 50-dpi copy is held until then.
  return r == 1 ? PeakPath(k, PeakEntry::kNothingDropped) : r;
}

// A gray pass into a work plane; a 1-bit output is gray for the pass.
int32_t GrayPass(Call& k, int32_t mode, const uint8_t* mask, int32_t pv, DropColorEntry* e, int32_t n,
                 const int32_t* keep, uint8_t** plane) {
  // DoDropColor goes by OutMode, which therefore has to say gray while the target is a plane. The
  // old mode is put back before the result is returned, so failures restore it too.
  NIOutImage& out = k.ni->OutImage;
  const uint16_t outMode = out.OutMode;
  if (outMode == kOutModeBW) out.OutMode = kOutModeGray;
  const int32_t r = DropInto(k, mode, mask, pv, e, n, keep, plane);
  out.OutMode = outMode;
  return r;
}

// The merged gray result into the output: as it is, or binarised.
int32_t Deliver(Call& k, uint8_t* merged) {
  if (k.GrayOut()) {
    memcpy(*k.ppOut, merged, static_cast<size_t>(k.npix));
    return 0;
  }
  const int32_t r = Binarise(k, merged);
  if (r == 0) {
    DumpDebugImage(0, merged, k.width, k.height, k.width, 2, k.xres, k.xres,
                   "AutoColorDropout_beforeDynamic.tif");
    DumpDebugImage(0, *k.ppOut, k.width, k.height, k.ni->OutImage.BW.BytesPerLine, 1, k.xres, k.xres,
                   "AutoColorDropout_afterDynamic.tif");
  }
  return r;
}

// The detected colours in one pass, the family preset (or the same single other colour) in a
// second, merged.
int32_t TwoPasses(Call& k, const Rgb* list, int32_t n, int32_t family, const int32_t* keep, int32_t pv) {
  uint8_t* p1 = k.Plane(0);
  // The second plane is requested only if the first was obtained, so one test covers both.
  uint8_t* p2 = p1 ? k.Plane(1) : nullptr;
  if (!p2) return ERR_LOWMEMORY;
  DropColorEntry e[6];
  FillEntries(list, n, e);
  int32_t r = GrayPass(k, k.filter, k.mask, pv, e, n, keep, &p1);
  if (r == 0) {
    Rgb second[kMaxDrop];
    int32_t n2 = n;
    if (family == kFamilyOther)
      memcpy(second, list, sizeof(Rgb) * static_cast<size_t>(n));
    else
      n2 = Preset(family, second);
    FillEntries(second, n2, e);
    r = GrayPass(k, k.filter, k.mask, pv, e, n2, keep, &p2);
  }
  // If either pass drops nothing, the merge is skipped and the page takes the peak path, even when
  // the first pass had succeeded.
  if (r == 1) return PeakPath(k, PeakEntry::kNothingDropped);
  if (r != 0) return r;
  DumpDebugImage(0, p1, k.width, k.height, k.width, 2, k.xres, k.xres, "AutoColorDropout_ucpDropImage0.tif");
  DumpDebugImage(0, p2, k.width, k.height, k.width, 2, k.xres, k.xres, "AutoColorDropout_ucpDropImage1.tif");
  MergeDropImages(p1, k.width, k.height, p2, &p1);
  return Deliver(k, p1);
}

// Filters 1, 2, 3 and 5.
int32_t FamilyDrop(Call& k) {
  Rgb list[kMaxDrop];
  // With a fixed family and performance set, the preset is dropped without detection, mask or
  // plane value. Filters 1, 2 and 3 map to families 0, 1 and 2.
  const bool fast = k.performance != 0 && k.filter != kFilterAutomatic;
  if (fast) {
    const int32_t family = k.filter - 1;
    return SinglePass(k, list, Preset(family, list), kKeep[family], nullptr, kNoPlaneValue);
  }
  k.mask = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(k.npix), kPXAllocZero));
  if (!k.mask) return ERR_LOWMEMORY;
  BgpColorInfo rec[kMaxRecords] = {};
  int32_t count = 0;
  const bool automatic = k.filter == kFilterAutomatic;
  int32_t r = Detect(k, automatic ? 6 : 5, automatic ? k.performance : 0, rec, &count);
  if (r != 0) return r;
  k.Stamp();
  // Must come before the classification, which would otherwise count the paper's own tint as a
  // colour to drop.
  if (!k.paper.neutral)
    for (int32_t i = 0; i < count; ++i)
      if (RecordNeutralised(rec[i], k.paper)) NeutraliseRecord(rec[i]);
  // Counts only the leading records with a share of at least 2. The first smaller one ends the
  // list, whatever follows it.
  int32_t considered = 0;
  while (considered < count && rec[considered].lRegionSizeRatio >= 2) ++considered;
  Classes cls;
  for (int32_t i = 0; i < considered; ++i) ClassifyRecord(rec[i], k.paper, cls);
  k.Stamp();

  // With filters 1 to 3 the family is fixed, yet the classification above is still needed: it sets
  // the classes SelectFamily reads and the plane value.
  int32_t family = k.filter - 1;
  if (automatic) {
    const int32_t* S = cls.sums;
    if (cls.first == kClassNone) return PeakPath(k, PeakEntry::kAutomatic);
    if (cls.first == kClassOther) {
      // Exactly one colour is dropped here, the first unclassed one. The colour families are not
      // consulted, even if some have a share.
      for (int32_t i = 0; i < considered; ++i)
        if (rec[i].lFeatureType == kClassOther) {
          list[0] = {{rec[i].RGB[0], rec[i].RGB[1], rec[i].RGB[2]}};
          break;
        }
      if (k.performance != 0) return SinglePass(k, list, 1, kKeep[kFamilyOther], k.mask, cls.planeValue);
      return TwoPasses(k, list, 1, kFamilyOther, kKeep[kFamilyOther], cls.planeValue);
    }
    // A family must beat both others outright. With shares 12, 12 and 3 none does, and the class
    // found first decides; at this point it can only be red, green or blue.
    if (S[0] > S[2] && S[0] > S[1])
      family = 0;
    else if (S[1] > S[2] && S[1] > S[0])
      family = 1;
    else if (S[2] > S[1] && S[2] > S[0])
      family = 2;
    else
      family = cls.first - kClassRed;
  }
  const int32_t n = SelectFamily(rec, considered, family, list);
  // The wanted family is not on the page, so its preset stands in, still with the detected mask.
  if (n == 0) return SinglePass(k, list, Preset(family, list), kKeep[family], k.mask, cls.planeValue);
  if (k.performance != 0) return SinglePass(k, list, n, kKeep[family], k.mask, cls.planeValue);
  return TwoPasses(k, list, n, family, kKeep[family], cls.planeValue);
}

// ---- The caller's colours (filter 4) ----

void NeutraliseEntry(DropColorEntry& e) {
  const uint8_t gray = static_cast<uint8_t>((e.R + e.G + e.B) / 3);
  e.R = e.G = e.B = gray;
  e.C1 = e.C2 = 128;
  e.cls = kClassGray;
  e.ratio = 100;
}

// Counterpart of RecordNeutralised for a caller's colour. It has no region bounds, so a chroma
// distance of at most 11 from the paper on both axes takes their place, and the mean of the
// channels replaces the lightness.
bool EntryNeutralised(const DropColorEntry& e, const Paper& p) {
  const int32_t c[3] = {e.R, e.G, e.B};
  const bool nearPaperHue = std::abs(e.C1 - p.C1) <= 11 && std::abs(e.C2 - p.C2) <= 11;
  if (p.light) return nearPaperHue || GuardsBlack(c, p);
  if ((c[0] + c[1] + c[2]) / 3 < 126) {
    const double rho = RatioOf(e.C1, e.C2);
    if ((p.rho - 2 < rho && rho < p.rho + 2 && PairwiseWithin(c, 49)) || nearPaperHue) return true;
  }
  return GuardsBlack(c, p);
}

uint8_t Raised(uint8_t v) { return static_cast<uint8_t>(v + 20 > 255 ? 255 : v + 20); }

}  // namespace

// Changes the entry as well as classing it: a near-neutral colour gets its strongest channel
// raised by 20, while C1, C2 and ratio keep their old values. (130, 120, 110) has C1 = 138, C2 =
// 128 and ratio 107, is near-neutral with a spread of 20, and becomes red with R = 150. (200, 50,
// 40) has C1 = 208 and C2 = 93 and is red by its ranges, unchanged.
int32_t DropClassifyCustom(DropColorEntry& e) {
  const int32_t c[3] = {e.R, e.G, e.B};
  if (NearNeutral(e.C1, e.C2, e.ratio)) {
    if (PairwiseBelow(c, 20)) return kClassGray;
    if (c[0] >= c[1] && c[0] >= c[2]) {
      e.R = Raised(e.R);
      return kClassRed;
    }
    if (c[1] >= c[2]) {
      e.G = Raised(e.G);
      return kClassGreen;
    }
    e.B = Raised(e.B);
    return kClassBlue;
  }
  if (Between(e.C1, 143, 250) && Between(e.C2, 16, 130)) return kClassRed;
  if (Between(e.C1, 83, 210) && Between(e.C2, 136, 194)) return kClassGreen;
  if (Between(e.C1, 1, 118) && Between(e.C2, 47, 143)) return kClassBlue;
  return kClassOther;
}

DropColorEntry DropCustomColour(int32_t R, int32_t G, int32_t B) {
  DropColorEntry e{};
  e.R = static_cast<uint8_t>(R);
  e.G = static_cast<uint8_t>(G);
  e.B = static_cast<uint8_t>(B);
  const int32_t C1 = DropChroma1(R, G, B), C2 = DropChroma2(R, G, B);
  // Both fit a byte: the extremes of the channel differences, rounded down, give 0 and 255.
  e.C1 = static_cast<uint8_t>(C1);
  e.C2 = static_cast<uint8_t>(C2);
  // A C2 of 0 has no ratio: the entry is then not near-neutral.
  e.ratio = C2 == 0 ? 9999 : static_cast<int32_t>(std::floor(C1 * 100.0 / C2));
  return e;
}

namespace {

// The families of the caller's list: red, green, blue, and each other colour on its own.
struct CustomLists {
  DropColorEntry family[3][6];
  int32_t n[3] = {0, 0, 0};
  DropColorEntry others[6];
  int32_t nOthers = 0;
  bool grayMark = false;
};

int32_t ReadCustom(Call& k, CustomLists& lists) {
  DropColorEntry read[kMaxCustomTriples];
  int32_t n = 0;
  for (;; ++n) {
    // Checked before the next triple is read, so a list without its white end mark is not followed
    // beyond ten triples.
    if (n == kMaxCustomTriples) return ERR_BADVALUE;
    const uint8_t* t = k.custom ? k.custom + 3 * n : nullptr;
    if (!t || (t[0] == 255 && t[1] == 255 && t[2] == 255)) break;
    read[n] = DropCustomColour(t[0], t[1], t[2]);
    LogMessage(kDropLog, "", "", "[%s:%d]  Input Color=(%d, %d, %d)\n", "AutoColorDropout", __LINE__, t[0],
               t[1], t[2]);
  }
  if (n == 0) {
    // A missing or empty list is treated as one white colour. White is classed gray, which leads
    // CustomDrop to the peak path.
    read[0] = DropCustomColour(255, 255, 255);
    n = 1;
  }
  if (n >= 6) return ERR_BADVALUE;
  for (int32_t i = 0; i < n; ++i) {
    DropColorEntry& e = read[i];
    // Neutralising has to precede the classification: the entry then has equal channels and comes
    // out as gray, so it sets only grayMark and is never dropped.
    if (!k.paper.neutral && EntryNeutralised(e, k.paper)) NeutraliseEntry(e);
    e.cls = DropClassifyCustom(e);
    if (e.cls == kClassGray)
      lists.grayMark = true;
    else if (e.cls == kClassOther)
      lists.others[lists.nOthers++] = e;
    else
      lists.family[e.cls - kClassRed][lists.n[e.cls - kClassRed]++] = e;
  }
  return 0;
}

int32_t CustomDrop(Call& k) {
  Progress("1");
  // Overwrites the caller's drop threshold for both output modes. k.F and the sensitivity were
  // derived earlier from the caller's value and do not change.
  k.ni->OutImage.BW.DropThreshold = 10;
  k.ni->OutImage.Gray.DropThreshold = 10;
  CustomLists lists;
  int32_t r = ReadCustom(k, lists);
  if (r != 0) return r;
  k.Stamp();
  Progress("2");
  const int32_t rgbFamilies = (lists.n[0] > 0) + (lists.n[1] > 0) + (lists.n[2] > 0);
  // Colours of one family share a pass, but each unclassed colour counts as a family of its own.
  // Two reds make 1; a red and two unclassed colours make 3.
  const int32_t families = rgbFamilies + lists.nOthers;
  static const int32_t kBlack[3] = {0, 0, 0};
  if (families < 2) {
    Progress("3");
    // Gray colours alone take the peak path, and so does one unclassed colour accompanied by a
    // gray. A red, green or blue family still gets its pass when a gray is listed beside it.
    if (rgbFamilies == 0 && (lists.grayMark || families == 0)) return PeakPath(k, PeakEntry::kCustomGray);
    Progress("3-1");
    DropColorEntry* list = lists.others;
    int32_t n = lists.nOthers;
    // No more than one family is filled here, so the direction of the loop does not affect the
    // choice.
    for (int f = 2; f >= 0; --f)
      if (lists.n[f] > 0) {
        list = lists.family[f];
        n = lists.n[f];
      }
    Progress("7");
    Progress("8");
    const int32_t* keep = lists.n[2] > 0 ? kKeep[2] : lists.n[1] > 0 ? kKeep[1] : kBlack;
    r = DropInto(k, kFilterCustom, nullptr, kNoPlaneValue, list, n, keep, k.ppOut);
    Progress("10");
    k.Stamp();
    return r == 1 ? PeakPath(k, PeakEntry::kNothingDropped) : r;
  }
  Progress("7");
  // Each family in turn, red, green, blue, then the others one by one, merged in that order.
  struct Run {
    DropColorEntry* e;
    // At most five colours are read, so five runs are the most that can occur.
    int32_t n;
  } runs[8];
  int32_t nRuns = 0;
  for (int f = 0; f < 3; ++f)
    if (lists.n[f] > 0) runs[nRuns++] = {lists.family[f], lists.n[f]};
  for (int32_t i = 0; i < lists.nOthers; ++i) runs[nRuns++] = {&lists.others[i], 1};
  uint8_t* merged = k.Plane(0);
  uint8_t* pass = merged ? k.Plane(1) : nullptr;
  if (!pass) return ERR_LOWMEMORY;
  bool any = false;
  for (int32_t i = 0; i < nRuns; ++i) {
    // Until a pass has dropped something, its target is the merged plane itself; later passes go
    // to the second plane and are merged in. Black is kept in each of them, unlike in the single
    // pass with its keep colour by family.
    r = GrayPass(k, kFilterCustom, nullptr, kNoPlaneValue, runs[i].e, runs[i].n, kBlack,
                 any ? &pass : &merged);
    // A family whose colours all equal the paper drops nothing and leaves its plane unwritten.
    if (r == 1) continue;
    if (r != 0) return r;
    DumpDebugImage(0, any ? pass : merged, k.width, k.height, k.width, 2, k.xres, k.xres,
                   "AutoColorDropout_ucpDropImage.tif");
    if (any) MergeDropImages(merged, k.width, k.height, pass, &merged);
    any = true;
  }
  k.Stamp();
  if (!any) return PeakPath(k, PeakEntry::kNothingDropped);
  return Deliver(k, merged);
}

int32_t Run(Call& k) {
  NIDATA* ni = k.ni;
  LogMessage(kDropLog, "", "", "[%s:%d] iH=%d iW=%d in: \n", "AutoColorDropout", __LINE__, k.height, k.width);
  LogMessage(kDropLog, "", "", "[%s:%d] usR=%d in: \n", "AutoColorDropout", __LINE__, k.xres);
  const uint8_t mode = ni->InImage.ScanMode & 0x7F;
  if (mode != 4 && mode != 8 && mode != 16) return ERR_NOTSUPPORT;
  k.pixelBytes = mode == 4 ? 3 : 4;
  k.firstByte = mode == 16 ? 1 : 0;
  // A width of 2480 at 300 dpi becomes 413. The product is formed in 64 bits, and the one
  // resolution serves both directions.
  k.w50 = static_cast<int32_t>(int64_t{k.width} * 50 / k.xres);
  k.h50 = static_cast<int32_t>(int64_t{k.height} * 50 / k.xres);
  LogMessage(kDropLog, "", "", "[%s:%d] i50dpiH=%d i50dpiW=%d in: \n", "AutoColorDropout", __LINE__, k.h50,
             k.w50);
  const uint64_t copySize = uint64_t(k.pixelBytes) * uint64_t(k.w50) * uint64_t(k.h50);
  // The allocation below takes a 32-bit size, so a larger one has to be refused before the cast.
  if (copySize > UINT32_MAX) return ERR_LOWMEMORY;
  k.copy = static_cast<uint8_t*>(
      AllocMemory(nullptr, copySize ? static_cast<uint32_t>(copySize) : 1, kPXAllocZero));
  if (!k.copy) return ERR_LOWMEMORY;
  // The copy leaves the resizer with rows of three bytes a pixel whatever the source has, while
  // the buffer is sized by the source's pixel.
  int32_t r = ResizeImage(k.src, k.width, k.height, k.pixelBytes * k.width, mode, &k.copy, k.w50, k.h50,
                          k.w50 * 3, 4, k.pixelBytes * 8, kResizeBilinear);
  // The resizer reports memory in a status code: the library's result for it is -4001.
  if (r == SS_LOWMEMORY) return ERR_LOWMEMORY;
  if (r != 0) return r;
  DumpDebugImage(0, k.copy, k.w50, k.h50, k.w50 * 3, 4, 50, 50, "AutoColorDropout_ScalingImg.tif");
  GetBackgroundRGB(k.copy, k.w50, k.h50, &k.bg[0], &k.bg[1], &k.bg[2]);
  LogMessage(kDropLog, "", "", "[%s:%d] BackGround_R=%d ,BackGround_G=%d  ,BackGround_B=%d in: \n",
             "AutoColorDropout", __LINE__, k.bg[0], k.bg[1], k.bg[2]);
  // A channel that offers no level is reported outside 0-255: no paper colour.
  for (int32_t c : k.bg)
    if (c < 0 || c > 255) return ERR_DATAERROR;
  k.paper = PaperOf(k.bg);
  k.Stamp();
  // Both branches depend on bg, the paper and the 50-dpi copy prepared above.
  r = k.filter == kFilterCustom ? CustomDrop(k) : FamilyDrop(k);
  while (k.nStamps < 7) k.Stamp();
  return r;
}

}  // namespace

// A null pointer brings back the built-in detection.
void SetAutoDropoutDetectionSeam(AutoDropoutDetectFn fn) { gDetect = fn; }

// Half the red-blue difference around 128, rounded down: r = 10 and b = 15 give 125. Equal
// channels give 128 on both axes.
int32_t DropChroma1(int32_t r, int32_t /*g*/, int32_t b) { return FloorDiv(r - b, 2) + 128; }
int32_t DropChroma2(int32_t r, int32_t g, int32_t b) { return FloorDiv(2 * g - r - b, 4) + 128; }

int32_t DropBlackLineDistance(const int32_t p[3], const int32_t bg[3]) {
  const int32_t d[3] = {p[0] - bg[0], p[1] - bg[1], p[2] - bg[2]};
  // Black is the origin, so the vector from the paper to black is the paper negated. For the same
  // reason the product of the normal and the paper measures how far black lies from the line; the
  // shift by 10 takes out the scale of the normal.
  const int32_t k[3] = {-bg[0], -bg[1], -bg[2]};
  int32_t N[3];
  // No direction, or black on the line itself: distance 0.
  if (!DropLineNormal(d, k, N)) return 0;
  return std::abs((N[0] * bg[0] + N[1] * bg[1] + N[2] * bg[2]) >> 10);
}

// Sensitivity falls as the threshold grows, by 1 a step up to 10 and by 2 from 11 on: 0 gives 30,
// 10 gives 20, 11 gives 19 and 20 gives 1. The foreground value follows the threshold up to 11 and
// then flattens, with 15 giving 12 and 20 giving 15.
DropSensitivity DropSensitivityOf(int32_t dt) {
  if (dt > 20) dt = 20;
  const int32_t sensitivity = dt >= 11 ? 41 - 2 * dt : dt == 10 ? 20 : 30 - dt;
  const int32_t foreground = dt <= 10 ? dt : static_cast<int32_t>((dt - 11) * 0.45) + 11;
  return {dt, sensitivity, foreground};
}

int32_t DoAutoColorDropout(const uint8_t* pSrc, int32_t width, int32_t height, uint16_t xres, int32_t filter,
                           int32_t performance, const uint8_t* pCustom, uint8_t** ppOut, int32_t* pOutWidth,
                           int32_t* pOutHeight, NIDATA* pNi, int32_t* pStatus) {
  LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", ACD_WHERE);
  Call k{pSrc, width, height, xres, filter, performance, pCustom, ppOut, pOutWidth, pOutHeight, pNi, pStatus};
  k.Stamp();
  NIOutImage& out = pNi->OutImage;
  // Set before any check, so a call that is refused has changed the record as well.
  out.BW.Threshold = 128;
  if (filter < 1 || filter > 5) return ERR_NOTSUPPORT;
  uint8_t* dropThreshold = nullptr;
  if (out.OutMode == kOutModeGray) {
    dropThreshold = &out.Gray.DropThreshold;
  } else if (out.OutMode == kOutModeBW) {
    // Rounded down, so up to seven pixels at the right edge have no place in a 1-bit row. The
    // output size below uses the same quotient.
    out.BW.BytesPerLine = static_cast<uint16_t>(width / 8);
    dropThreshold = &out.BW.DropThreshold;
  } else {
    return ERR_NOTSUPPORT;
  }
  const DropSensitivity s = DropSensitivityOf(*dropThreshold);
  *dropThreshold = static_cast<uint8_t>(s.dropThreshold);
  // Written to the BW group in gray mode too.
  out.BW.Sensitivity = static_cast<uint8_t>(s.sensitivity);
  k.F = s.foreground;
  if (pOutWidth) *pOutWidth = width;
  if (pOutHeight) *pOutHeight = height;
  // The size is checked before the output is allocated, so a refused call leaves nothing behind.
  if (height <= 0 || width <= 0 || xres == 0 || !pSrc || !ppOut) return ERR_ILLEGALINPUTBUFFER;
  k.npix = uint64_t(width) * uint64_t(height);
  const uint64_t outSize = out.OutMode == kOutModeGray ? k.npix : uint64_t(width / 8) * uint64_t(height);
  // Work planes hold one byte a pixel and are allocated with 32-bit sizes, so the limit applies to
  // 1-bit output as well.
  if (k.npix > UINT32_MAX) return ERR_LOWMEMORY;
  bool owned = false;
  if (!*ppOut) {
    *ppOut = static_cast<uint8_t*>(
        AllocMemory(nullptr, outSize ? static_cast<uint32_t>(outSize) : 1, kPXAllocZero));
    if (!*ppOut) return ERR_LOWMEMORY;
    owned = true;
  }
  const int32_t r = Run(k);
  // Only what this call allocated goes back; a buffer the caller passed in stays.
  if (r != 0 && owned) {
    FreeMemory(*ppOut);
    *ppOut = nullptr;
  }
  // Turned off when a pass dropped nothing. Three intervals need four stamps and six need seven,
  // which Run fills up before it returns a drop result.
  if (k.timing) {
    const int32_t* t = k.stamps;
    if (k.intervals == 3)
      LogMessage(kPXLogTime, "", "", "\n\t%ld\t%ld\t%ld\t\n", long{t[1] - t[0]}, long{t[2] - t[1]},
                 long{t[3] - t[2]});
    else
      LogMessage(kPXLogTime, "", "", "\n\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t\n", long{t[1] - t[0]},
                 long{t[2] - t[1]}, long{t[3] - t[2]}, long{t[4] - t[3]}, long{t[5] - t[4]},
                 long{t[6] - t[5]});
  }
  return r;
}
