// The document mode of the gray output: gray copy, histogram, highlight and shadow points, the
// dark-page blackout, the stretched tone table composed with the base curve, and the mapping.
#include "GrayDocument.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "PGheader.h"
#include "Public.h"

// Entry at index row + column of the rows below: monotonic, 0 -> 0, 128 -> 128, 255 -> 255.
const uint8_t kGrayDocBaseCurve[256] = {
    0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   2,   2,   2,   2,    //  0
    2,   3,   3,   3,   3,   3,   4,   4,   4,   4,   5,   5,   5,   6,   6,   6,    //  16
    7,   7,   7,   8,   8,   8,   9,   9,   10,  10,  10,  11,  11,  12,  12,  13,   //  32
    13,  14,  15,  15,  16,  16,  17,  18,  18,  19,  20,  20,  21,  22,  23,  24,   //  48
    24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,   //  64
    41,  42,  43,  44,  46,  47,  48,  50,  51,  53,  54,  56,  57,  59,  60,  62,   //  80
    64,  65,  67,  69,  70,  72,  74,  76,  78,  80,  82,  84,  85,  87,  89,  91,   //  96
    94,  96,  98,  100, 102, 104, 106, 108, 110, 112, 115, 117, 119, 121, 123, 125,  //  112
    128, 130, 132, 134, 136, 138, 141, 143, 145, 147, 149, 151, 153, 155, 157, 160,  //  128
    162, 164, 166, 168, 170, 172, 173, 175, 177, 179, 181, 183, 185, 186, 188, 190,  //  144
    192, 193, 195, 196, 198, 199, 201, 202, 204, 205, 207, 208, 209, 211, 212, 213,  //  160
    214, 215, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230,  //  176
    230, 231, 232, 233, 233, 234, 235, 236, 236, 237, 238, 238, 239, 239, 240, 241,  //  192
    241, 242, 242, 243, 243, 244, 244, 244, 245, 245, 246, 246, 246, 247, 247, 247,  //  208
    248, 248, 248, 249, 249, 249, 250, 250, 250, 250, 251, 251, 251, 251, 251, 252,  //  224
    252, 252, 252, 252, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 255,  //  240
};

namespace {

constexpr uint32_t kLogLevel = 1;
// Without a BackgroundLevel the highlight stays at or below this level.
constexpr int32_t kDefaultHighlightCap = 230;
// A page whose highlight lies at or below this level and within kDarkSpread of its mean is dark.
constexpr int32_t kDarkHighlight = 63;
constexpr int32_t kDarkSpread = 15;
// A shadow candidate above this level is a light page: the shadow goes to 0.
constexpr int32_t kLightShadow = 164;
// The shadow takes S only when it lies more than this below L1.
constexpr int32_t kShadowGap = 5;
// Points this close (or crossed) keep the shadow at or below kNarrowShadowCap.
constexpr int32_t kNarrowSpan = 71;
constexpr int32_t kNarrowShadowCap = 96;

bool IsColour(const NIDATA* pNi) { return pNi->InImage.BitsPerPixel > 23; }

// The gray value of a colour pixel by the filter.
inline uint8_t FilteredGray(const uint8_t* p, uint8_t filter) {
  switch (filter) {
    case 0:
      return static_cast<uint8_t>((3 * p[0] + 6 * p[1] + p[2]) / 10);
    case 1:
      return p[0];
    case 2:
      return p[1];
    default:
      return p[2];
  }
}

}  // namespace

int32_t GrayDocumentPixelBytes(const NIDATA* pNi) {
  if (!IsColour(pNi)) return 1;
  return (pNi->InImage.ScanMode & 0x7F) == 4 ? 3 : 4;
}

GrayDocPoints GrayDocumentPoints(const uint32_t* hist, uint64_t sum, uint64_t n, uint16_t percent,
                                 uint8_t backgroundLevel) {
  if (percent == 0) percent = 100;
  const uint64_t t1 = n * percent / 10000, t2 = n * percent / 20000;
  GrayDocPoints p;
  p.M = n ? static_cast<int32_t>(sum / n) : 0;
  // Downward from 254 (255 is never counted) until the count reaches 1 %.
  uint64_t count = hist[254];
  int32_t level = 254;
  while (count < t1 && level > 0) count += hist[--level];
  p.H = count >= t1 ? level : 255;
  if (p.H <= kDarkHighlight && p.M - kDarkSpread < p.H && p.H < p.M + kDarkSpread) {
    p.dark = true;
    return p;
  }
  // Upward from 0 until the count reaches 1 %, at most to H - 1; S from level 1 on.
  p.L1 = p.H;
  count = 0;
  for (level = 0; level < p.H; ++level) {
    count += hist[level];
    if (p.S == 0 && level >= 1 && count > t2) p.S = level;
    if (count >= t1) {
      p.L1 = level;
      break;
    }
  }
  if (p.L1 > kLightShadow)
    p.Shadow = 0;
  else
    p.Shadow = p.S + kShadowGap < p.L1 ? p.S : p.L1;
  p.Highlight = std::min<int32_t>(p.H, backgroundLevel ? backgroundLevel : kDefaultHighlightCap);
  if (p.Shadow > p.Highlight || p.Highlight - p.Shadow <= kNarrowSpan)
    p.Shadow = std::min(p.Shadow, kNarrowShadowCap);
  return p;
}

int32_t GrayDocument(const uint8_t* src, uint8_t* dst, NIDATA* pNi, uint16_t percent, int32_t Brightness,
                     int32_t Contrast, uint16_t gamma) {
  LogMessage(kLogLevel, "", "", " : [%s:%d] GrayDocument in\n", __FILE_NAME__, __LINE__);
  LogMessage(kLogLevel, "", "", " : [%s:%d] Brightness=%d, Contrast=%d, gamma=%d, percent=%d\n",
             __FILE_NAME__, __LINE__, Brightness, Contrast, gamma, percent);
  const NIInImage& in = pNi->InImage;
  const uint64_t n =
      in.Pixel > 0 && in.Line > 0 ? static_cast<uint64_t>(in.Pixel) * static_cast<uint64_t>(in.Line) : 0;
  uint32_t hist[256] = {};
  uint64_t sum = 0;
  uint8_t* copy = nullptr;
  const uint8_t* gray = src;
  if (IsColour(pNi)) {
    if (n > UINT32_MAX) return ERR_LOWMEMORY;
    copy = static_cast<uint8_t*>(
        AllocMemory(nullptr, static_cast<uint32_t>(std::max<uint64_t>(n, 1)), kPXAllocZero));
    if (!copy) return ERR_LOWMEMORY;
    const int32_t step = GrayDocumentPixelBytes(pNi);
    const uint8_t filter = pNi->OutImage.Gray.ColorFilter;
    const uint8_t* p = src + ((step == 4 && (in.ScanMode & 0x10)) ? 1 : 0);
    for (uint64_t k = 0; k < n; ++k, p += step) {
      const uint8_t v = FilteredGray(p, filter);
      copy[k] = v;
      ++hist[v];
      sum += v;
    }
    gray = copy;
  } else {
    for (uint64_t k = 0; k < n; ++k) {
      ++hist[src[k]];
      sum += src[k];
    }
  }
  const GrayDocPoints p = GrayDocumentPoints(hist, sum, n, percent, pNi->OutImage.Gray.BackgroundLevel);
  if (p.dark) {
    if (n) memset(dst, 0, n);
  } else {
    LogMessage(kLogLevel, "", "",
               " : [%s:%d] Brightness=%d, Contrast=%d, Highlight=%d, Shadow=%d, gamma=%d\n", __FILE_NAME__,
               __LINE__, Brightness, Contrast, p.Highlight, p.Shadow, gamma);
    uint8_t table[256];
    BuildToneTable(table, Brightness, Contrast, static_cast<uint8_t>(p.Highlight),
                   static_cast<uint8_t>(p.Shadow), gamma, 0);
    for (uint8_t& e : table) e = kGrayDocBaseCurve[e];
    for (uint64_t k = 0; k < n; ++k) dst[k] = table[gray[k]];
  }
  pNi->OutImage.ImageWidth = in.Pixel;
  pNi->OutImage.ImageHeight = in.Line;
  FreeMemory(copy);
  if (!p.dark) LogMessage(kLogLevel, "", "", " : [%s:%d] GrayDocument out\n", __FILE_NAME__, __LINE__);
  return 0;
}

namespace {
std::atomic<GrayPhotoToneFn> gPhotoToneSeam{nullptr};
}  // namespace

int32_t GrayPhotoTone(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height) {
  const GrayPhotoToneFn seam = gPhotoToneSeam.load(std::memory_order_acquire);
  return seam ? seam(dst, src, width, height) : PhotoGray(dst, src, width, height);
}

void SetGrayPhotoToneSeam(GrayPhotoToneFn fn) { gPhotoToneSeam.store(fn, std::memory_order_release); }
