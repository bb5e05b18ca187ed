// The background detection DetectBackground (sampling, border strips, backing range, colour
// border check and Background decision, then the steps of lThresholdPeel.cpp) and the
// background level of the first dynamic threshold, lthPageBackground.
#include "lThresholdBackground.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Public.h"

namespace {

// The decision line names this module and its place in it with fixed values, whatever the
// file and line of this code are.
constexpr uint32_t kLogDecision = 1;
constexpr char kDecisionFormat[] =
    "%d:[%s:%d] ******************************* Detect Background=%d, bkmax=%d, bkmin=%d\n";
constexpr char kDecisionSource[] = "lThreshold";
constexpr int32_t kDecisionLine = 1221;

// Strips agree when their levels lie within this many levels of each other.
constexpr int32_t kStripTolerance = 4;
// A backing range wider than this is not a backing.
constexpr int32_t kMaxBackingRange = 29;
// Scan-mode bits of colour input.
constexpr uint8_t kModeRgb = 0x04, kModeRgbx = 0x08, kModeXrgb = 0x10;

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

bool SupportedDepth(uint8_t bits) { return bits == 8 || bits == 24 || bits == 32; }

}  // namespace

void lthSamplePlane(const uint8_t* src, const NIDATA* pNi, LthDetection* d) {
  const int32_t bits = pNi->InImage.BitsPerPixel, bytesPerPixel = bits / 8;
  // The colour bytes of an XRGB pixel follow its filler byte.
  const int32_t firstByte = (bits == 32 && (pNi->InImage.ScanMode & kModeXrgb)) ? 1 : 0;
  const ptrdiff_t rowStep = static_cast<ptrdiff_t>(d->s) * pNi->InImage.BytesPerLine;
  const ptrdiff_t columnStep = static_cast<ptrdiff_t>(d->s) * bytesPerPixel;
  memset(d->Hist, 0, sizeof d->Hist);
  uint8_t* out = d->T;
  for (int32_t v = 0; v < d->V; ++v) {
    const uint8_t* p = src + v * rowStep + firstByte;
    if (bits == 8) {
      for (int32_t u = 0; u < d->U; ++u, p += columnStep) *out++ = *p;
    } else {
      for (int32_t u = 0; u < d->U; ++u, p += columnStep)
        *out++ = static_cast<uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
    }
  }
  const size_t samples = static_cast<size_t>(d->U) * static_cast<size_t>(d->V);
  for (size_t i = 0; i < samples; ++i) ++d->Hist[d->T[i]];
  d->n = static_cast<uint32_t>(samples);
}

LthStrips lthReadStrips(const LthDetection& d) {
  LthStrips strips;
  strips.L = d.U / 5;
  // An image narrower than five sample columns has no strips: it takes the no-agreement path.
  if (strips.L < 1 || d.V < 1) return strips;
  strips.present = true;
  for (int32_t slot : kLthStripOrder) {
    const uint8_t* row = d.T + static_cast<size_t>(slot < 5 ? 0 : d.V - 1) * static_cast<size_t>(d.U);
    const uint8_t* strip = row + static_cast<size_t>(slot % 5) * strips.L;
    const auto range = std::minmax_element(strip, strip + strips.L);
    strips.lo[slot] = *range.first;
    strips.hi[slot] = *range.second;
  }
  return strips;
}

LthBorderLevels lthStripAgreement(const LthStrips& strips) {
  LthBorderLevels levels;
  if (!strips.present) return levels;
  int32_t highCount[kLthStripSlots] = {}, lowCount[kLthStripSlots] = {};
  for (int32_t a = 0; a < 8; ++a)
    for (int32_t c = a + 1; c < 8; ++c) {
      const int32_t l = kLthStripOrder[a], i = kLthStripOrder[c];
      if (abs(strips.hi[l] - strips.hi[i]) <= kStripTolerance) ++highCount[l];
      if (abs(strips.lo[l] - strips.lo[i]) <= kStripTolerance) ++lowCount[l];
    }
  // The first slot with the largest count wins; a later one must be strictly larger.
  levels.highSlot = levels.lowSlot = kLthStripOrder[0];
  for (int32_t slot : kLthStripOrder) {
    if (highCount[slot] > highCount[levels.highSlot]) levels.highSlot = slot;
    if (lowCount[slot] > lowCount[levels.lowSlot]) levels.lowSlot = slot;
  }
  levels.highCount = highCount[levels.highSlot];
  levels.lowCount = lowCount[levels.lowSlot];
  levels.hiLevel = strips.hi[levels.highSlot];
  levels.loLevel = strips.lo[levels.lowSlot];
  return levels;
}

void lthBackingRange(const LthStrips& strips, const LthBorderLevels& levels, uint8_t inputBackground) {
  const int64_t S = lthSensitivity, S2 = lthSensitivityHalf;
  const int32_t hiLevel = levels.hiLevel, loLevel = levels.loLevel;
  if (hiLevel - loLevel > 2 * S) {
    // A border of mixed levels: the range reaches from the expected side's level by the
    // sensitivity.
    if (inputBackground < 128) {
      bkmax = ClampToInt32(std::min<int64_t>(loLevel + S, 127));
      bkmin = ClampToInt32(std::max<int64_t>(bkmax - S - S2, 0));
    } else {
      bkmin = ClampToInt32(std::max<int64_t>(hiLevel - S, 127));
      bkmax = ClampToInt32(std::max<int64_t>(bkmin + S + S2, 0));
    }
    return;
  }
  // A uniform border: the last strip that agrees with both levels gives the range.
  for (int32_t k : kLthStripOrder)
    if (abs(strips.hi[k] - hiLevel) <= kStripTolerance && abs(strips.lo[k] - loLevel) <= kStripTolerance) {
      bkmax = std::max(strips.hi[k], hiLevel);
      bkmin = std::min(strips.lo[k], loLevel);
    }
}

bool lthColourfulBorder(const uint8_t* src, const NIDATA* pNi, int32_t W, int32_t H, int32_t j, int32_t L) {
  const uint8_t mode = pNi->InImage.ScanMode;
  if (!(mode & (kModeRgb | kModeRgbx | kModeXrgb)) || W <= 0 || H <= 0) return false;
  const int32_t pixelBytes = (mode & kModeRgb) ? 3 : 4;
  const int64_t bytesPerLine = pNi->InImage.BytesPerLine;
  // Beside the upper strips the run starts a fifth of a line per slot in (slot 4 reaches the
  // second row); beside the lower ones it starts on the last row. The run reads whole pixels: it
  // starts at the pixel that holds that byte.
  int64_t start = j <= 4 ? static_cast<uint32_t>((j + 1) * static_cast<uint32_t>(bytesPerLine)) / 5u + L / 2
                         : (H - 1) * bytesPerLine + L / 2;
  if (bytesPerLine > 0) {
    const int64_t row = start / bytesPerLine;
    start = row * bytesPerLine + (start - row * bytesPerLine) / pixelBytes * pixelBytes;
  }
  if (pixelBytes == 4 && (mode & kModeXrgb)) ++start;
  // The run never reads past the image's last pixel.
  const int64_t end = (H - 1) * bytesPerLine + static_cast<int64_t>(W) * (pNi->InImage.BitsPerPixel / 8);
  int32_t colourful = 0;
  for (int32_t i = 0; i < L / 4; ++i) {
    const int64_t at = start + static_cast<int64_t>(i) * pixelBytes;
    if (at < 0 || at + 3 > end) break;
    const uint8_t* c = src + at;
    if (abs(c[0] - c[1]) > 15 || abs(c[1] - c[2]) > 15 || abs(c[0] - c[2]) > 15) ++colourful;
  }
  return colourful > 5;
}

uint8_t lthDecideBackground(uint8_t inputBackground) {
  uint8_t background;
  if (bkmax != 0 && static_cast<int64_t>(bkmax) - bkmin <= kMaxBackingRange) {
    background = static_cast<uint8_t>((static_cast<int64_t>(bkmin) + bkmax) / 2);
    if (background <= 16) {
      background = 16;
      bkmax = 26;
    }
  } else if (inputBackground < 128) {
    background = 0;
  } else {
    // A light page keeps the level it was given, with a range of at least 5 on either side.
    background = inputBackground;
    if (background != 255) {
      if (bkmax <= background + 4) bkmax = background >= 251 ? 255 : background + 5;
      if (bkmin >= background - 4) bkmin = background <= 4 ? 0 : background - 5;
    }
  }
  LogMessage(kLogDecision, "", "", kDecisionFormat, 0, kDecisionSource, kDecisionLine, background, bkmax,
             bkmin);
  return background;
}

void lthPeelingBounds(LthDetection* d) {
  const int32_t background = d->Background;
  d->hiB = background + 10;
  d->loB = std::min(background <= 9 ? 0 : background - 10, std::max(bkmin - 5, 0));
}

bool lthInitDetection(const NIDATA* pNi, uint8_t* work, int32_t sampleFactor, int32_t margin,
                      LthDetection* d) {
  if (!SupportedDepth(pNi->InImage.BitsPerPixel) || sampleFactor < 1) return false;
  d->b = margin;
  d->s = 2 * sampleFactor;
  d->W = ClampToInt32(static_cast<int64_t>(pNi->InImage.Pixel) - 2 * static_cast<int64_t>(margin));
  d->H = ClampToInt32(static_cast<int64_t>(pNi->InImage.Line) - 2 * static_cast<int64_t>(margin));
  d->U = d->W > 0 ? d->W / d->s : 0;
  d->V = d->H > 0 ? d->H / d->s : 0;
  d->T = work;
  d->P = work + static_cast<size_t>(d->U) * static_cast<size_t>(d->V);
  d->InputBackground = pNi->InImage.Background;
  return true;
}

void lthClassifyBackground(const uint8_t* src, NIDATA* pNi, LthDetection* d) {
  lthSamplePlane(src, pNi, d);
  bkmin = bkmax = 0;
  const LthStrips strips = lthReadStrips(*d);
  const LthBorderLevels levels = lthStripAgreement(strips);
  if (levels.highCount == 0 && levels.lowCount == 0) {
    d->Background = 0;  // no two strips agree: no backing, and no decision to log
  } else {
    lthBackingRange(strips, levels, d->InputBackground);
    if (lthColourfulBorder(src, pNi, d->W, d->H, std::max(levels.highSlot, levels.lowSlot), strips.L))
      d->Background = 0;  // the border is colourful: no backing there
    else
      d->Background = lthDecideBackground(d->InputBackground);
  }
  pNi->InImage.Background = d->Background;
  if (d->Background >= 1 && d->Background <= 127) lthPeelingBounds(d);
}

int32_t DetectBackground(const uint8_t* src, uint8_t* work, NIDATA* pNi, int32_t /*width*/,
                         int32_t /*height*/, int32_t sampleFactor, int32_t* contentBox, int32_t margin,
                         int32_t* peakList, int32_t* valleyList) {
  LthDetection d;
  if (!lthInitDetection(pNi, work, sampleFactor, margin, &d)) return ERR_NOTSUPPORT;
  lthClassifyBackground(src, pNi, &d);
  return lthFinishDetection(&d, contentBox, peakList, valleyList);
}

int32_t lthSampleFactor(uint32_t xRes) { return xRes < 200 ? 1 : xRes < 250 ? 2 : xRes < 450 ? 3 : 4; }

int32_t lthPageBackground(const uint8_t* src, int32_t /*width*/, int32_t /*height*/, int32_t /*lineLength*/,
                          uint8_t* pBgLevel, uint8_t* pNoDarkFlag, NIDATA* pNi) {
  const int32_t g = lthSampleFactor(pNi->InImage.XRes), s = 2 * g;
  const int64_t pixel = std::max<int32_t>(pNi->InImage.Pixel, 0),
                line = std::max<int32_t>(pNi->InImage.Line, 0);
  // Room for both planes; what does not fit the allocator's 32-bit size counts as no memory.
  const uint64_t size = static_cast<uint64_t>(line / g + 1) * static_cast<uint64_t>(pixel / g + 1);
  if (size > UINT32_MAX) return ERR_LOWMEMORY;
  uint8_t* work = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(size), kPXAllocZero));
  if (!work) return ERR_LOWMEMORY;
  int32_t box[4] = {0, 0, 0, 0}, peaks[kLthListEntries], valleys[kLthListEntries];
  if (DetectBackground(src, work, pNi, pNi->InImage.Pixel, pNi->InImage.Line, g, box, 0, peaks, valleys) ==
      ERR_NOTSUPPORT) {
    FreeMemory(work);
    return ERR_NOTSUPPORT;
  }

  // The peeled samples inside the content box: in each row the span from its first to its last
  // unmarked sample, marks inside the span included.
  const int32_t U = static_cast<int32_t>(pixel / s), V = static_cast<int32_t>(line / s);
  const uint8_t* P = work + static_cast<size_t>(U) * static_cast<size_t>(V);
  const int32_t left = std::max(box[0] / s, 0), top = std::max(box[1] / s, 0);
  const int32_t right = std::min(box[2] / s, U), bottom = std::min(box[3] / s, V);
  uint32_t hist[256] = {};
  uint32_t count = 0;
  uint64_t sum = 0;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* row = P + static_cast<size_t>(y) * U;
    int32_t first = left, last = right - 1;
    while (first < right && row[first] == kLthMarked) ++first;
    while (last > first && row[last] == kLthMarked) --last;
    if (first >= right) continue;
    for (int32_t x = first; x <= last; ++x) {
      ++hist[row[x]];
      sum += row[x];
    }
    count += static_cast<uint32_t>(last - first + 1);
  }
  FreeMemory(work);

  *pBgLevel = static_cast<uint8_t>(count ? sum / count : 0);
  // Dark content: more than one percent of the counted samples below 96.
  uint32_t dark = 0;
  for (int32_t i = 0; i < 96; ++i) {
    dark += hist[i];
    if (dark > count / 100) {
      *pNoDarkFlag = 0;
      return i;
    }
  }
  *pNoDarkFlag = 1;
  return 96;
}
