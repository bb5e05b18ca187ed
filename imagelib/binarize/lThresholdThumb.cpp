// The first dynamic threshold's gray work image and thumbnails: the gray value of a pixel, the
// background gamma table, and the thumbnail entries and builders of scales 2, 3, 4 and 8 with the
// dark level.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Public.h"
#include "lThreshold.h"

namespace {

// ln(165 / 255), the numerator of the gamma exponent.
constexpr double kLnKneeRatio = -0.4353180712578455;
constexpr uint8_t kModeXrgb = 0x10;
constexpr char kGrayDumpName[] = "dynamic_gray1.tif";

// Gray values of one row: Bpp bytes a pixel from first (the pixel's R or gray byte), the 3:6:1
// luma or one channel, through the table when there is one.
template <int32_t Bpp, bool Luma, bool Mapped>
void GrayRowOf(const uint8_t* p, uint8_t* dst, int32_t pixels, int32_t channel, const uint8_t* table) {
  for (int32_t x = 0; x < pixels; ++x, p += Bpp) {
    const uint32_t v = Luma ? (3u * p[0] + 6u * p[1] + p[2]) / 10u : p[channel];
    dst[x] = Mapped ? table[v] : static_cast<uint8_t>(v);
  }
}

template <int32_t Bpp>
void ColourRow(const uint8_t* p, uint8_t* dst, int32_t pixels, int32_t filter, const uint8_t* table) {
  // Filter 1 R, 2 G, 3 and above B; 0 the luma.
  const int32_t channel = std::min(filter, 3) - 1;
  if (filter == 0)
    table ? GrayRowOf<Bpp, true, true>(p, dst, pixels, 0, table)
          : GrayRowOf<Bpp, true, false>(p, dst, pixels, 0, table);
  else
    table ? GrayRowOf<Bpp, false, true>(p, dst, pixels, channel, table)
          : GrayRowOf<Bpp, false, false>(p, dst, pixels, channel, table);
}

// Writes every pixel of pGrayWork (width x Line) with the mapped gray value of the page, and the
// block means of the block x block cells into pThumb; *pLevel receives the dark level.
// How the dark level's count limit is set: a share of the page in hundredths of a percent (gamma
// and colour paths), or half or one percent of it (plain path).
struct DarkRule {
  bool plain;
  uint32_t share;
};

void BuildThumbnail(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                    uint32_t width, int32_t block, const uint8_t* table, uint8_t* pLevel, DarkRule rule) {
  const int32_t W = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  const int32_t H = std::max(pNi->InImage.Line, 0);
  const ptrdiff_t srcStride = pNi->InImage.BytesPerLine;
  const int32_t n = W / block, m = H / block;
  const uint64_t area = static_cast<uint64_t>(block) * static_cast<uint64_t>(block);
  uint32_t hist[256] = {};
  for (int32_t y = 0; y < H; ++y) {
    lthGrayRow(pSrc + y * srcStride, pGrayWork + static_cast<ptrdiff_t>(y) * W, W, pNi, table);
    // A block row is complete: its means, while its rows are in the cache.
    if (y % block != block - 1 || y / block >= m) continue;
    const uint8_t* top = pGrayWork + static_cast<ptrdiff_t>(y - block + 1) * W;
    uint8_t* cell = pThumb + static_cast<ptrdiff_t>(y / block) * n;
    for (int32_t bx = 0; bx < n; ++bx) {
      uint64_t sum = 0;
      for (int32_t r = 0; r < block; ++r) {
        const uint8_t* p = top + static_cast<ptrdiff_t>(r) * W + static_cast<ptrdiff_t>(bx) * block;
        uint32_t rowSum = 0;
        for (int32_t c = 0; c < block; ++c) rowSum += p[c];
        sum += rowSum;
      }
      cell[bx] = static_cast<uint8_t>(sum / area);
      ++hist[cell[bx]];
    }
  }
  *pLevel = lthDarkLevel(hist, static_cast<uint64_t>(W) * static_cast<uint64_t>(H), rule.plain, rule.share);
}

int32_t GammaBuild(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                   uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare, int32_t block) {
  uint8_t table[256];
  lthGammaTable(bgLevel, table);
  BuildThumbnail(pGrayWork, pSrc, pThumb, pNi, width, block, table, pLevel, {false, darkShare});
  return 0;
}

int32_t ColorBuild(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                   uint32_t width, uint8_t* pLevel, uint32_t darkShare, int32_t block) {
  BuildThumbnail(pGrayWork, pSrc, pThumb, pNi, width, block, nullptr, pLevel, {false, darkShare});
  return 0;
}

// The path of an entry: above the knee a page is taken as it is (colour pages by their colour
// builder, gray pages copied), unless the caller forces the gamma builder.
template <typename GammaBuilder, typename ColorBuilder>
int32_t Enter(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi, uint8_t* pLevel,
              int32_t darkShare, int32_t block, uint8_t forceGamma, GammaBuilder gammaBuilder,
              ColorBuilder colorBuilder) {
  const int32_t bgLevel = *pLevel;
  const uint32_t width = static_cast<uint32_t>(std::max(pNi->InImage.Pixel, 0));
  const uint32_t share = static_cast<uint32_t>(std::max(darkShare, 0));
  const uint8_t bits = pNi->InImage.BitsPerPixel;
  if (!forceGamma && bgLevel > kLthGammaKnee) {
    if (bits == 24 || bits == 32) {
      colorBuilder(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, share);
      return kLthColorPath;
    }
    BuildThumbnail(pGrayWork, pSrc, pThumb, pNi, width, block, nullptr, pLevel, {true, 0});
    return kLthPlainPath;
  }
  gammaBuilder(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, share);
  return kLthGammaPath;
}

}  // namespace

uint8_t lthDarkLevel(const uint32_t* hist, uint64_t pixels, bool plainRule, uint32_t darkShare) {
  const uint64_t limit = plainRule ? pixels / (hist[0] ? 200 : 100) : pixels * darkShare / 10000;
  uint64_t total = 0;
  for (int32_t v = 0; v < 255; ++v) {
    total += hist[v];
    if (total > limit) return static_cast<uint8_t>(v + 1);
  }
  return 255;
}

void lthGammaTable(int32_t bgLevel, uint8_t* table) {
  // BgLevel 0 gives the exponent +0 (all 255); 255 gives minus infinity, whose powers below 1
  // are infinite and stored as 0.
  const double e = kLnKneeRatio / std::log(std::min(std::max(bgLevel, 0), 255) / 255.0);
  for (int32_t i = 0; i < 256; ++i) {
    const double v = 255.0 * std::pow(i / 255.0, e) + 0.5;
    table[i] = std::isfinite(v) ? static_cast<uint8_t>(static_cast<int32_t>(v)) : 0;
  }
}

void lthGrayRow(const uint8_t* src, uint8_t* dst, int32_t pixels, const NIDATA* pNi, const uint8_t* table) {
  const uint8_t bits = pNi->InImage.BitsPerPixel;
  const int32_t filter = pNi->OutImage.BW.ColorFilter;
  if (bits == 24) {
    ColourRow<3>(src, dst, pixels, filter, table);
  } else if (bits == 32) {
    ColourRow<4>(src + ((pNi->InImage.ScanMode & kModeXrgb) ? 1 : 0), dst, pixels, filter, table);
  } else if (table) {
    for (int32_t x = 0; x < pixels; ++x) dst[x] = table[src[x]];
  } else {
    memcpy(dst, src, static_cast<size_t>(pixels));
  }
}

int32_t lthThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma) {
  return Enter(pGrayWork, pSrc, pThumb, pNi, pLevel, darkShare, 2, forceGamma, lthGammaThumbnail2,
               lthColorThumbnail2);
}

int32_t lthThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma) {
  return Enter(pGrayWork, pSrc, pThumb, pNi, pLevel, darkShare, 3, forceGamma, lthGammaThumbnail3,
               lthColorThumbnail3);
}

int32_t lthThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, uint8_t forceGamma) {
  return Enter(pGrayWork, pSrc, pThumb, pNi, pLevel, darkShare, 4, forceGamma, lthGammaThumbnail4,
               lthColorThumbnail4);
}

int32_t lthThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                      uint8_t* pLevel, int32_t darkShare, int32_t blockSize, uint8_t forceGamma) {
  const int32_t block = std::max(blockSize, 1);
  auto gamma = [block](uint8_t* gray, const uint8_t* src, uint8_t* thumb, const NIDATA* ni, uint32_t width,
                       int32_t bgLevel, uint8_t* level, uint32_t share) {
    return lthGammaThumbnail8(gray, src, thumb, ni, width, bgLevel, level, share, block);
  };
  auto colour = [block](uint8_t* gray, const uint8_t* src, uint8_t* thumb, const NIDATA* ni, uint32_t width,
                        int32_t bgLevel, uint8_t* level, uint32_t share) {
    return lthColorThumbnail8(gray, src, thumb, ni, width, bgLevel, level, share, block);
  };
  const int32_t path =
      Enter(pGrayWork, pSrc, pThumb, pNi, pLevel, darkShare, block, forceGamma, gamma, colour);
  if (path == kLthGammaPath && pNi->InImage.BitsPerPixel != 24)
    DumpDebugImage(0, pGrayWork, pNi->InImage.Pixel, pNi->InImage.Line, pNi->InImage.Pixel, 2,
                   pNi->InImage.XRes, pNi->InImage.YRes, kGrayDumpName);
  return path;
}

int32_t lthGammaThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare) {
  return GammaBuild(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, darkShare, 2);
}
int32_t lthGammaThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare) {
  return GammaBuild(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, darkShare, 3);
}
int32_t lthGammaThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare) {
  return GammaBuild(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, darkShare, 4);
}
int32_t lthGammaThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t bgLevel, uint8_t* pLevel, uint32_t darkShare,
                           int32_t blockSize) {
  return GammaBuild(pGrayWork, pSrc, pThumb, pNi, width, bgLevel, pLevel, darkShare, std::max(blockSize, 1));
}
int32_t lthColorThumbnail2(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t /*bgLevel*/, uint8_t* pLevel, uint32_t darkShare) {
  return ColorBuild(pGrayWork, pSrc, pThumb, pNi, width, pLevel, darkShare, 2);
}
int32_t lthColorThumbnail3(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t /*bgLevel*/, uint8_t* pLevel, uint32_t darkShare) {
  return ColorBuild(pGrayWork, pSrc, pThumb, pNi, width, pLevel, darkShare, 3);
}
int32_t lthColorThumbnail4(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t /*bgLevel*/, uint8_t* pLevel, uint32_t darkShare) {
  return ColorBuild(pGrayWork, pSrc, pThumb, pNi, width, pLevel, darkShare, 4);
}
int32_t lthColorThumbnail8(uint8_t* pGrayWork, const uint8_t* pSrc, uint8_t* pThumb, const NIDATA* pNi,
                           uint32_t width, int32_t /*bgLevel*/, uint8_t* pLevel, uint32_t darkShare,
                           int32_t blockSize) {
  return ColorBuild(pGrayWork, pSrc, pThumb, pNi, width, pLevel, darkShare, std::max(blockSize, 1));
}
