// The YCC and sensor-packing stage kinds: the scanner family's R2 YCC 4:2:0 format to and from
// RGB, the Ketun YCC 4:2:2 planes to RGB or gray, colour planes to pixels, and the reordering of
// contact-image sensors whose sections are interleaved pixel by pixel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CImageProcess.h"
#include "CImageProcessFormatKernels.h"
#include "CImageProcessKinds.h"
#include "CImageProcessYCCKernels.h"
#include "EngineMemory.h"
#include "StageKernels.h"

namespace {

void Nothing(CImageProcess_StageInformation*) {}

void RefuseNoPixels(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel == 0) SetStageBadParameter(stage);
}

// A value truncated toward zero and held to a byte.
inline uint8_t TruncatedByte(long double value) {
  if (!(value >= 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(value);
}

// Output bytes past what a kind wrote (a dropped odd line, pixel or partial group) are zero.
void ZeroFrom(CImageProcess_StageInformation* stage, uint64_t from) {
  if (from < stage->dwOutputSize) memset(stage->pOutput + from, 0, stage->dwOutputSize - from);
}

}  // namespace

// ---- RGBtoYCrCb and C24ToR2YCC (0x11) ----

// Y in extended precision, rounded to the nearest integer and held to 0..255: the weights of
// 0.299, 0.587 and 0.114 sum to just below 1, and truncating would turn a gray v into v - 1. Cr and
// Cb come from the unrounded Y.
void CImageProcess::RGBtoYCrCb(const double weights[3], int red, int green, int blue, uint8_t* y, uint8_t* cr,
                               uint8_t* cb) {
  long double wr = weights[0], wg = weights[1], wb = weights[2];
  long double luma = red * wr + green * wg + blue * wb;
  long double rounded = floorl(luma + 0.5L);
  *y = rounded > 255 ? 255 : rounded < 0 ? 0 : static_cast<uint8_t>(rounded);
  *cr = TruncatedByte((red - luma) / (2 - 2 * wr) + 128);
  *cb = TruncatedByte((blue - luma) / (2 - 2 * wb) + 128);
}

void CImageProcess::InitC24ToR2YCC(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_C24ToR2YCC>(stage).dwPixel == 0) SetStageBadParameter(stage);
}

void CImageProcess::ResetC24ToR2YCC(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each pair of RGB lines becomes 6-byte groups of two pixels: the four Y values (line 0 pixel 0,
// line 1 pixel 0, line 0 pixel 1, line 1 pixel 1), then the averages of the four Cr and Cb values.
void CImageProcess::DoC24ToR2YCC(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_C24ToR2YCC>(stage);
  if (!ResizeStageBuffer(stage, stage->dwInputSize / 2)) return;
  stage->dwOutputSize = stage->dwInputSize / 2;
  const double weights[3] = {p.fYCCRPart, p.fYCCGPart, p.fYCCBPart};
  uint64_t lineBytes = 3 * uint64_t{p.dwPixel};
  uint64_t pairs = stage->dwInputSize / lineBytes / 2;
  const StageKernelSet set = ActiveStageKernels();
  const bool vectors = set != kStageKernelsReference && R2YCCEncodeFitsVectors(weights);
  for (uint64_t pair = 0; pair < pairs; ++pair) {
    const uint8_t* top = stage->pInput + 2 * pair * lineBytes;
    const uint8_t* bottom = top + lineBytes;
    uint8_t* out = stage->pOutput + pair * lineBytes;
    uint32_t x = vectors ? R2YCCGroupsSse2(top, bottom, p.dwPixel, out, set == kStageKernelsAvx2) : 0;
    for (out += 3 * x; x + 1 < p.dwPixel; x += 2, out += 6) {
      const uint8_t* pixel[4] = {top + 3 * x, bottom + 3 * x, top + 3 * x + 3, bottom + 3 * x + 3};
      uint32_t crSum = 0, cbSum = 0;
      for (int k = 0; k < 4; ++k) {
        uint8_t cr, cb;
        RGBtoYCrCb(weights, pixel[k][0], pixel[k][1], pixel[k][2], &out[k], &cr, &cb);
        crSum += cr;
        cbSum += cb;
      }
      out[4] = static_cast<uint8_t>(crSum / 4);
      out[5] = static_cast<uint8_t>(cbSum / 4);
    }
    if (p.dwPixel & 1) memset(out, 0, 3);
  }
  ZeroFrom(stage, pairs * lineBytes);
}

// ---- R2YCCToC24 (0x10) and KetunYCC422ToC24 (0x1D) ----

namespace {

// (Y x 2000 + term) / 2000, truncated and held to 0..255, equals Y + floor(term / 2000) held to
// 0..255: the two differ only for negative sums, which both hold to 0. So each group needs its
// chroma terms once, and each sample one look-up in its colour table.
inline int32_t FloorBy2000(int32_t v) { return v >= 0 ? v / 2000 : -((1999 - v) / 2000); }

inline int32_t HeldTerm(int32_t term) {
  return term < -kYCCTermLimit ? -kYCCTermLimit : term > kYCCTermLimit ? kYCCTermLimit : term;
}

// A coefficient x 2000, truncated and held to what keeps the integer decode from overflowing.
int32_t Coefficient(long double value) {
  long double scaled = value * 2000;
  if (!(scaled > -(1 << 20))) return scaled != scaled ? 0 : -(1 << 20);
  return scaled < (1 << 20) ? static_cast<int32_t>(scaled) : (1 << 20);
}

// The coefficients, the chroma table, the clamp-and-gamma colour tables and the red and blue
// chroma terms.
bool InitYCCTables(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_YCCToC24>(stage);
  if (p.dwPixel == 0) {
    SetStageBadParameter(stage);
    return false;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_YCCPrivate))) {
    SetStageNoTable(stage);
    return false;
  }
  auto& t = PrivateOf<CImageProcess_YCCPrivate>(stage);
  // Extended precision: (2 - 2 x 0.114) x 2000 is 3543 here, 3544 in double.
  long double r = p.fYCCRPart, g = p.fYCCGPart, b = p.fYCCBPart;
  t.k.iRedFromCr = Coefficient(2 - 2 * r);
  t.k.iGreenFromCr = Coefficient(-2 * r * (1 - r) / g);
  t.k.iGreenFromCb = Coefficient(-2 * b * (1 - b) / g);
  t.k.iBlueFromCb = Coefficient(2 - 2 * b);
  t.k.iScale = 2000;
  for (int v = 0; v < 256; ++v) {
    t.iChroma[v] = v - 128;
    t.iRedOfCr[v] = HeldTerm(FloorBy2000((v - 128) * t.k.iRedFromCr));
    t.iBlueOfCb[v] = HeldTerm(FloorBy2000((v - 128) * t.k.iBlueFromCb));
  }
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kYCCTableSize; ++i) {
      int value = i + kYCCTableLow;
      uint8_t clamped = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      t.bColour[c][i] = p.blApplyGamma ? p.bTable[c + 1][clamped] : clamped;
    }
  }
  return true;
}

// The tables of a YCC record in locals, so that writing the output does not reload them.
class YCCDecoder {
 public:
  explicit YCCDecoder(const CImageProcess_YCCPrivate& t)
      : red_(t.bColour[0] - kYCCTableLow),
        green_(t.bColour[1] - kYCCTableLow),
        blue_(t.bColour[2] - kYCCTableLow),
        redOfCr_(t.iRedOfCr),
        blueOfCb_(t.iBlueOfCb),
        chroma_(t.iChroma),
        greenFromCr_(t.k.iGreenFromCr),
        greenFromCb_(t.k.iGreenFromCb) {}

  struct Terms {
    int32_t red, green, blue;
  };
  Terms Of(uint8_t cr, uint8_t cb) const {
    int32_t green = FloorBy2000(chroma_[cr] * greenFromCr_ + chroma_[cb] * greenFromCb_);
    return {redOfCr_[cr], HeldTerm(green), blueOfCb_[cb]};
  }
  void Pixel(uint8_t y, const Terms& c, uint8_t* __restrict out) const {
    out[0] = red_[y + c.red];
    out[1] = green_[y + c.green];
    out[2] = blue_[y + c.blue];
  }

 private:
  const uint8_t* red_;
  const uint8_t* green_;
  const uint8_t* blue_;
  const int32_t* redOfCr_;
  const int32_t* blueOfCb_;
  const int32_t* chroma_;
  int32_t greenFromCr_, greenFromCb_;
};

}  // namespace

void CImageProcess::InitR2YCCToC24(CImageProcess_StageInformation* stage) { InitYCCTables(stage); }

void CImageProcess::ResetR2YCCToC24(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each 6-byte group gives two pixels on each of two lines; line 1 of a pair follows line 0.
void CImageProcess::DoR2YCCToC24(CImageProcess_StageInformation* stage) {
  uint64_t outBytes = 2 * uint64_t{stage->dwInputSize};
  if (!ResizeStageOutput(stage, outBytes)) return;
  stage->dwOutputSize = static_cast<uint32_t>(outBytes);
  const auto& tables = PrivateOf<CImageProcess_YCCPrivate>(stage);
  YCCDecoder decode(tables);
  const auto& p = ParameterOf<CImageProcess_Parameter_YCCToC24>(stage);
  uint32_t pixels = p.dwPixel;
  const bool vectors =
      ActiveStageKernels() != kStageKernelsReference && YCCFitsVectors(tables.k, p.blApplyGamma);
  uint64_t pairBytes = 3 * uint64_t{pixels};
  uint64_t pairs = stage->dwInputSize / pairBytes;
  for (uint64_t pair = 0; pair < pairs; ++pair) {
    const uint8_t* group = stage->pInput + pair * pairBytes;
    uint8_t* line0 = stage->pOutput + 2 * pair * pairBytes;
    uint8_t* line1 = line0 + pairBytes;
    uint32_t x = vectors ? YCCGroupsSse2(tables.k, group, pixels, line0, line1) : 0;
    for (group += 3 * x; x + 1 < pixels; x += 2, group += 6) {
      YCCDecoder::Terms c = decode.Of(group[4], group[5]);
      decode.Pixel(group[0], c, line0 + 3 * x);
      decode.Pixel(group[1], c, line1 + 3 * x);
      decode.Pixel(group[2], c, line0 + 3 * x + 3);
      decode.Pixel(group[3], c, line1 + 3 * x + 3);
    }
    if (x < pixels) {
      memset(line0 + 3 * x, 0, 3);
      memset(line1 + 3 * x, 0, 3);
    }
  }
  ZeroFrom(stage, 2 * pairs * pairBytes);
}

void CImageProcess::InitKetunYCC422ToC24(CImageProcess_StageInformation* stage) { InitYCCTables(stage); }

void CImageProcess::ResetKetunYCC422ToC24(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each group of four planes (Y of line A, Y of line B, Cb, Cr) gives lines A and B, the chroma of
// column j serving pixel j of both.
void CImageProcess::DoKetunYCC422ToC24(CImageProcess_StageInformation* stage) {
  uint64_t outBytes = 3 * uint64_t{stage->dwInputSize} / 2;
  if (!ResizeStageOutput(stage, outBytes)) return;
  stage->dwOutputSize = static_cast<uint32_t>(outBytes);
  const auto& tables = PrivateOf<CImageProcess_YCCPrivate>(stage);
  YCCDecoder decode(tables);
  const auto& p = ParameterOf<CImageProcess_Parameter_YCCToC24>(stage);
  uint32_t pixels = p.dwPixel;
  const bool vectors =
      ActiveStageKernels() != kStageKernelsReference && YCCFitsVectors(tables.k, p.blApplyGamma);
  uint64_t groupBytes = 4 * uint64_t{pixels};
  uint64_t groups = stage->dwInputSize / groupBytes;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* ya = stage->pInput + g * groupBytes;
    const uint8_t* yb = ya + pixels;
    const uint8_t* cb = yb + pixels;
    const uint8_t* cr = cb + pixels;
    uint8_t* lineA = stage->pOutput + g * 6 * uint64_t{pixels};
    uint8_t* lineB = lineA + 3 * uint64_t{pixels};
    uint32_t j = vectors ? YCCColumnsSse2(tables.k, ya, yb, cr, cb, pixels, lineA, lineB) : 0;
    for (; j < pixels; ++j) {
      YCCDecoder::Terms c = decode.Of(cr[j], cb[j]);
      decode.Pixel(ya[j], c, lineA + 3 * j);
      decode.Pixel(yb[j], c, lineB + 3 * j);
    }
  }
  ZeroFrom(stage, groups * 6 * uint64_t{pixels});
}

// ---- KetunYCC422ToTrueGray (0x1E) ----

void CImageProcess::InitKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage) {
  if (ParameterOf<CImageProcess_Parameter_KetunYCC422ToTrueGray>(stage).dwPixel == 0)
    SetStageBadParameter(stage);
}

void CImageProcess::ResetKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage) { Nothing(stage); }

// The two Y planes of each group, through the table when the gamma applies.
void CImageProcess::DoKetunYCC422ToTrueGray(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_KetunYCC422ToTrueGray>(stage);
  if (!ResizeStageBuffer(stage, stage->dwInputSize / 2)) return;
  stage->dwOutputSize = stage->dwInputSize / 2;
  uint64_t groupBytes = 4 * uint64_t{p.dwPixel}, lumaBytes = 2 * uint64_t{p.dwPixel};
  uint64_t groups = stage->dwInputSize / groupBytes;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* in = stage->pInput + g * groupBytes;
    uint8_t* out = stage->pOutput + g * lumaBytes;
    if (p.blApplyGamma) {
      for (uint64_t i = 0; i < lumaBytes; ++i) out[i] = p.bTable[in[i]];
    } else {
      memcpy(out, in, lumaBytes);
    }
  }
  ZeroFrom(stage, groups * lumaBytes);
}

// ---- KatorColorPack (0x12) ----

void CImageProcess::InitKatorColorPack(CImageProcess_StageInformation* stage) { RefuseNoPixels(stage); }

void CImageProcess::ResetKatorColorPack(CImageProcess_StageInformation* stage) { Nothing(stage); }

// A red, a green and a blue plane per line become RGB pixels; a trailing partial line passes.
void CImageProcess::DoKatorColorPack(CImageProcess_StageInformation* stage) {
  if (!ResizeStageBuffer(stage, stage->dwInputSize)) return;
  stage->dwOutputSize = stage->dwInputSize;
  uint32_t pixels = ParameterOf<CImageProcess_Parameter_Pixel>(stage).dwPixel;
  uint64_t lineBytes = 3 * uint64_t{pixels};
  uint64_t lines = stage->dwInputSize / lineBytes;
  const StageKernelSet set = ActiveStageKernels();
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* red = stage->pInput + y * lineBytes;
    const uint8_t* green = red + pixels;
    const uint8_t* blue = green + pixels;
    uint8_t* out = stage->pOutput + y * lineBytes;
    uint32_t j = set == kStageKernelsAvx2   ? PlanesToRgbAvx2(red, green, blue, pixels, out)
                 : set == kStageKernelsSse2 ? PlanesToRgbSse2(red, green, blue, pixels, out)
                                            : 0;
    for (out += 3 * j; j < pixels; ++j, out += 3) {
      out[0] = red[j];
      out[1] = green[j];
      out[2] = blue[j];
    }
  }
  uint64_t done = lines * lineBytes;
  if (done < stage->dwInputSize)
    memcpy(stage->pOutput + done, stage->pInput + done, stage->dwInputSize - done);
}

// ---- KetunCisPack (0x1F) and RinixRgbCisPack (0x20) ----

namespace {

// The record and its offset table for `entries` bytes of the reordered line; 123/0 when memory is
// short.
CImageProcess_CisPackPrivate* AllocCisPack(CImageProcess_StageInformation* stage, uint64_t entries,
                                           uint64_t lineRoom = 0) {
  uint64_t bytes = sizeof(CImageProcess_CisPackPrivate) + entries * sizeof(uint32_t) +
                   CisPackChunkBytes(entries) + lineRoom;
  if (entries > UINT32_MAX || !AllocStagePrivate(stage, bytes)) {
    SetStageNoTable(stage);
    return nullptr;
  }
  auto* c = &PrivateOf<CImageProcess_CisPackPrivate>(stage);
  c->dwEntries = static_cast<uint32_t>(entries);
  return c;
}

// The output window of a line: `pixels` pixels of `pixelBytes` from pixel `left` of the reordered
// line; false when a line would not fit a stage buffer.
bool SetWindow(CImageProcess_CisPackPrivate* c, uint64_t left, uint64_t pixels, uint64_t pixelBytes) {
  uint64_t first = left * pixelBytes, line = pixels * pixelBytes;
  if (line > UINT32_MAX) return false;
  c->dwFirstByte = static_cast<uint32_t>(first < c->dwValidBytes ? first : c->dwValidBytes);
  c->dwLineBytes = static_cast<uint32_t>(line);
  BuildCisPackChunks(c);
  return true;
}

// Each raw line through the table; bytes past the reordered line are 0xFF.
void PackLines(CImageProcess_StageInformation* stage) {
  auto* c = &PrivateOf<CImageProcess_CisPackPrivate>(stage);
  uint64_t lines = stage->dwInputSize / c->dwRawLineBytes;
  if (!ResizeStageOutput(stage, lines * c->dwLineBytes)) return;
  const uint32_t* offsets = CisPackOffsets(c) + c->dwFirstByte;
  uint32_t valid = c->dwValidBytes - c->dwFirstByte;
  if (valid > c->dwLineBytes) valid = c->dwLineBytes;
  const StageKernelSet set = ActiveStageKernels();
  const bool planes = set != kStageKernelsReference && c->dwPlanePixels != 0;
  for (uint64_t y = 0; y < lines; ++y) {
    const uint8_t* raw = stage->pInput + y * c->dwRawLineBytes;
    uint8_t* out = stage->pOutput + y * c->dwLineBytes;
    uint32_t i = 0;
    if (planes) {
      CisPackSectionsLine(c, raw, set == kStageKernelsAvx2);
      CisPackWindow(c, valid, out, set == kStageKernelsAvx2);
      i = valid;
    } else if (set == kStageKernelsAvx2) {
      i = CisPackLineAvx2(*c, raw, out);
    }
    for (; i < valid; ++i) out[i] = raw[offsets[i]];
    memset(out + valid, 0xFF, c->dwLineBytes - valid);
  }
  stage->dwOutputSize = static_cast<uint32_t>(lines * c->dwLineBytes);
}

}  // namespace

// Three sections of N pixels (1720 at 600 dpi, else 860) interleaved pixel by pixel: pixel j of
// section s is raw pixel 3j + s. The reordered line is section 0, 1, 2, reversed with blReverse.
void CImageProcess::InitKetunCisPack(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_KetunCisPack>(stage);
  uint64_t n = p.dwResolution == 600 ? 1720 : 860;
  uint64_t pixelBytes = p.dwPixelSize, pixels = 3 * n;
  if (pixelBytes == 0 || pixels * pixelBytes > UINT32_MAX) {
    SetStageBadParameter(stage);
    return;
  }
  // With pixels of 1 to 3 bytes the vector kernels build the reordered line section by section:
  // 1-byte pixels split three ways straight into the line, 2-byte pixels from the raw line's byte
  // planes, 3-byte pixels a word at a time.
  const bool planes = pixelBytes <= 3;
  CImageProcess_CisPackPrivate* c = AllocCisPack(
      stage, pixels * pixelBytes, planes ? CisPackSplitRoom(pixels * pixelBytes, pixelBytes == 2) : 0);
  if (!c) return;
  c->dwRawLineBytes = static_cast<uint32_t>(pixels * pixelBytes);
  c->dwValidBytes = c->dwRawLineBytes;
  c->dwPlanePixels = planes ? static_cast<uint32_t>(n) : 0;
  c->blPlanesReversed = p.blReverse ? 1 : 0;
  c->dwPixelBytes = static_cast<uint32_t>(pixelBytes);
  c->dwSections = 3;
  uint32_t* offsets = CisPackOffsets(c);
  for (uint64_t q = 0; q < pixels; ++q) {
    uint64_t reordered = p.blReverse ? pixels - 1 - q : q;
    uint64_t raw = 3 * (reordered % n) + reordered / n;
    for (uint64_t k = 0; k < pixelBytes; ++k)
      offsets[q * pixelBytes + k] = static_cast<uint32_t>(raw * pixelBytes + k);
  }
  if (!SetWindow(c, p.dwLeft, p.dwPixels, pixelBytes)) SetStageBadParameter(stage);
}

void CImageProcess::ResetKetunCisPack(CImageProcess_StageInformation* stage) { Nothing(stage); }

void CImageProcess::DoKetunCisPack(CImageProcess_StageInformation* stage) { PackLines(stage); }

namespace {

// The kept pixels [from, to) of section s.
void RinixSectionRange(const CImageProcess_Parameter_RinixRgbCisPack& p, uint32_t s, uint64_t* from,
                       uint64_t* to) {
  const uint8_t cuts[4][2] = {{p.bCutSection0Left, p.bCutSection0Right},
                              {p.bCutSection1Left, p.bCutSection1Right},
                              {p.bCutSection2Left, p.bCutSection2Right},
                              {p.bCutSection3Left, p.bCutSection3Right}};
  uint64_t pixels = p.dwPixelsPerSection;
  *from = 0;
  *to = pixels;
  if (p.blNotCutUnUsedPixels) return;
  if (uint64_t{cuts[s][0]} + cuts[s][1] >= pixels) {
    *to = 0;
  } else {
    *from = cuts[s][0];
    *to = pixels - cuts[s][1];
  }
}

// The raw pixel (within a plane) of each kept pixel, in output order before any reversal, into
// `rawPixel` when it is set; returns their number.
uint64_t RinixKeptPixels(const CImageProcess_Parameter_RinixRgbCisPack& p, uint32_t* rawPixel) {
  uint64_t count = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t s = p.blNotReorderSection ? k : p.bSectionOrder[k];
    uint64_t from, to;
    RinixSectionRange(p, s, &from, &to);
    for (uint64_t x = from; x < to; ++x, ++count)
      if (rawPixel) rawPixel[count] = static_cast<uint32_t>(4 * x + s);
  }
  return count;
}

}  // namespace

// Four sections of P pixels, each of the B colour planes holding them interleaved pixel by pixel:
// colour b of pixel x of section s is raw byte b x 4P + 4x + s. The reordered line takes the kept
// pixels of the sections in the chosen order, each pixel's B bytes together.
void CImageProcess::InitRinixRgbCisPack(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_RinixRgbCisPack>(stage);
  uint64_t planeBytes = 4 * uint64_t{p.dwPixelsPerSection}, pixelBytes = p.dwBytesPerPixel;
  bool badOrder = false;
  for (uint8_t s : p.bSectionOrder) badOrder |= !p.blNotReorderSection && s > 3;
  if (planeBytes == 0 || pixelBytes == 0 || planeBytes * pixelBytes > UINT32_MAX || badOrder) {
    SetStageBadParameter(stage);
    return;
  }
  // With one to three planes the vector kernels split each plane into its sections and join the
  // planes' kept runs.
  const bool planes = pixelBytes <= 3;
  CImageProcess_CisPackPrivate* c = AllocCisPack(
      stage, planeBytes * pixelBytes, planes ? CisPackSplitRoom(planeBytes * pixelBytes, true) : 0);
  if (!c) return;
  c->dwRawLineBytes = static_cast<uint32_t>(planeBytes * pixelBytes);
  uint64_t kept = RinixKeptPixels(p, nullptr);
  c->dwValidBytes = static_cast<uint32_t>(kept * pixelBytes);
  c->dwPlanePixels = planes ? p.dwPixelsPerSection : 0;
  c->blPlanesReversed = p.blReverse ? 1 : 0;
  c->dwPixelBytes = static_cast<uint32_t>(pixelBytes);
  c->dwSections = 4;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t s = p.blNotReorderSection ? k : p.bSectionOrder[k];
    uint64_t from, to;
    RinixSectionRange(p, s, &from, &to);
    if (from >= to) continue;
    c->dwRunSection[c->dwRuns] = s;
    c->dwRunFrom[c->dwRuns] = static_cast<uint32_t>(from);
    c->dwRunTo[c->dwRuns] = static_cast<uint32_t>(to);
    ++c->dwRuns;
  }
  // The kept pixels are listed at the end of the table and spread to bytes from the front: the
  // bytes of pixel q never reach the list entries after q.
  uint32_t* offsets = CisPackOffsets(c);
  uint32_t* list = offsets + kept * (pixelBytes - 1);
  RinixKeptPixels(p, list);
  if (p.blReverse) std::reverse(list, list + kept);
  for (uint64_t q = 0; q < kept; ++q) {
    uint64_t raw = list[q];
    for (uint64_t b = 0; b < pixelBytes; ++b)
      offsets[q * pixelBytes + b] = static_cast<uint32_t>(b * planeBytes + raw);
  }
  if (!SetWindow(c, p.dwLeft, p.dwPixels, pixelBytes)) SetStageBadParameter(stage);
}

void CImageProcess::ResetRinixRgbCisPack(CImageProcess_StageInformation* stage) { Nothing(stage); }

void CImageProcess::DoRinixRgbCisPack(CImageProcess_StageInformation* stage) { PackLines(stage); }
