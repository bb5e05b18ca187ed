// The scaling, cutting and line-difference stage kinds: the two-tap and the nearest scaler (which
// count lines over the page), the per-block nearest upscaler, the margin and top-line cutter, and
// the realignment of colour channels that a sensor reads some lines apart.
#include <cmath>
#include <cstring>

#include "CImageProcess.h"
#include "CImageProcessKinds.h"
#include "CImageProcessScaleKernels.h"
#include "EngineMemory.h"
#include "StageKernels.h"

namespace {

constexpr uint32_t kWeightOne = 1u << 23;  // 1.0 in the two-tap weights

void Nothing(CImageProcess_StageInformation*) {}

template <typename T>
T* AllocArray(uint64_t count) {
  uint64_t bytes = count * sizeof(T);
  if (count != 0 && bytes / count != sizeof(T)) return nullptr;
  return bytes <= SIZE_MAX ? static_cast<T*>(AllocEngineMemory(static_cast<size_t>(bytes))) : nullptr;
}

// The vertical ratio of a page-counting scaler: in length mode the page lengths, in rate mode the
// fraction's denominator (source side) and numerator (output side). A zero source side is no
// ratio at all: the stage then keeps the number of lines instead of dividing by zero.
struct VerticalRatio {
  uint64_t source;
  uint64_t output;
  bool byRate;
  bool identity;
};

VerticalRatio RatioOf(const CImageProcess_Parameter_Scale& p) {
  if (p.blYByRate) return {p.dwYRateFraction[1], p.dwYRateFraction[0], true, p.dwYRateFraction[1] == 0};
  return {p.dwSrcLength, p.dwDestLength, false, p.dwSrcLength == 0};
}

// The output lines of a block of `lines` whole input lines. Without the rate the page's input total
// scales to a new output total (raised to at least 1 once lines have come when `atLeastOne` is
// set), and the block gives the lines that total adds; with the rate each block is scaled on its
// own.
uint64_t BlockOutputLines(CImageProcess_ScaleTotals* totals, const VerticalRatio& r, uint32_t lines,
                          bool atLeastOne = true) {
  if (lines == 0) return 0;
  if (r.identity) return lines;
  if (r.byRate) return uint64_t{lines} * r.output / r.source;
  totals->qwInputLines += lines;
  uint64_t in = totals->qwInputLines;
  uint64_t total = in / r.source * r.output + in % r.source * r.output / r.source;
  if (total == 0 && atLeastOne) total = 1;
  uint64_t block = total > totals->qwOutputLines ? total - totals->qwOutputLines : 0;
  if (total > totals->qwOutputLines) totals->qwOutputLines = total;
  return block;
}

}  // namespace

// ---- NearestScale (0x14) ----

namespace {

// How a nearest scaler picks its samples and counts its lines. The model-family driver's: source
// pixel round(r x i) with the ratio r rounded to a float, a page's output total raised to 1, and a
// shrinking block's line round(k x q) with the ratio q taken first. The job driver's: the integer
// quotient dwSrcWidth x i / dwDestWidth, the total as it falls, and the line round(k x source /
// output) from the exact product.
struct NearestRule {
  bool integerColumns;
  bool atLeastOneLine;
  bool lineFromProduct;
};
constexpr NearestRule kFamilyNearestRule = {false, true, false};
constexpr NearestRule kJobNearestRule = {true, false, true};

uint32_t NearestPixelBits(const CImageProcess_Parameter_Scale& p) {
  return p.blColor ? 24 : p.blLineart ? 1 : 8;
}

// Source sample of each output sample under the rule, held to the line (a bit position for 1-bit
// data, 3 p + channel for colour).
void FillNearestTable(const CImageProcess_Parameter_Scale& p, const NearestRule& rule, uint32_t* table) {
  float ratio = static_cast<float>(p.dwSrcWidth) / static_cast<float>(p.dwDestWidth);
  uint32_t bits = NearestPixelBits(p);
  uint64_t last = bits == 1 ? uint64_t{p.dwSrcWidth} / 8 * 8 - 1 : uint64_t{p.dwSrcWidth} - 1;
  for (uint32_t i = 0; i < p.dwDestWidth; ++i) {
    uint64_t pixel;
    if (rule.integerColumns) {
      pixel = uint64_t{p.dwSrcWidth} * i / p.dwDestWidth;
    } else {
      long double position = floorl(static_cast<long double>(ratio) * i + 0.5L);
      pixel = position >= static_cast<long double>(last) ? last : static_cast<uint64_t>(position);
    }
    if (pixel > last) pixel = last;
    if (bits == 24) {
      for (uint32_t c = 0; c < 3; ++c) table[3 * uint64_t{i} + c] = static_cast<uint32_t>(3 * pixel + c);
    } else {
      table[i] = static_cast<uint32_t>(pixel);
    }
  }
}

// One output line through the table: byte samples are copied, 1-bit samples picked bit by bit,
// most significant first, into bytes that start cleared.
void NearestLine(const uint8_t* in, const uint32_t* table, uint32_t bits, uint64_t outBytes, uint8_t* out) {
  if (bits != 1) {
    for (uint64_t j = 0; j < outBytes; ++j) out[j] = in[table[j]];
    return;
  }
  for (uint64_t byte = 0; byte < outBytes; ++byte) {
    const uint32_t* source = table + byte * 8;
    uint32_t value = 0;
    for (int k = 0; k < 8; ++k) value = (value << 1) | ((in[source[k] >> 3] >> (7 - (source[k] & 7))) & 1u);
    out[byte] = static_cast<uint8_t>(value);
  }
}

void InitNearest(CImageProcess_StageInformation* stage, const NearestRule& rule) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0 || uint64_t{NearestPixelBits(p)} * p.dwSrcWidth / 8 == 0) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_NearestPrivate))) {
    SetStageNoMemory(stage);
    return;
  }
  auto& s = PrivateOf<CImageProcess_NearestPrivate>(stage);
  s.dwTableCount = p.blColor ? 3 * p.dwDestWidth : p.dwDestWidth;
  s.pTable = AllocArray<uint32_t>(p.blColor ? 3 * uint64_t{p.dwDestWidth} : p.dwDestWidth);
  if (!s.pTable) {
    SetStageNoMemory(stage);
    return;
  }
  FillNearestTable(p, rule, s.pTable);
  if (NearestPixelBits(p) != 1 && !BuildNearestChunks(s, s.dwTableCount)) SetStageNoMemory(stage);
}

// The input line of output line k of a block that does not grow (n input lines, at least one).
uint64_t ShrinkingLine(const NearestRule& rule, const VerticalRatio& ratio, uint64_t k, uint32_t n) {
  long double at;
  if (ratio.identity || ratio.output == 0) {
    at = ratio.identity ? static_cast<long double>(k) : 0.0L;
  } else if (rule.lineFromProduct) {
    // k x source is exact in the 64-bit mantissa, so a half is a half in both builds.
    at = floorl(static_cast<long double>(k * ratio.source) / ratio.output + 0.5L);
  } else {
    at = floorl(k * (static_cast<long double>(ratio.source) / ratio.output) + 0.5L);
  }
  return at >= n - 1 ? n - 1 : static_cast<uint64_t>(at);
}

// Stretching repeats input lines (k x n / m); shrinking picks the line ShrinkingLine gives.
void DoNearest(CImageProcess_StageInformation* stage, const NearestRule& rule) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  auto& s = PrivateOf<CImageProcess_NearestPrivate>(stage);
  uint32_t bits = NearestPixelBits(p);
  uint64_t inBytes = uint64_t{bits} * p.dwSrcWidth / 8, outBytes = uint64_t{bits} * p.dwDestWidth / 8;
  uint32_t n = static_cast<uint32_t>(stage->dwInputSize / inBytes);
  VerticalRatio ratio = RatioOf(p);
  uint64_t m = BlockOutputLines(&s.totals, ratio, n, rule.atLeastOneLine);
  if (!ResizeStageLines(stage, m, outBytes)) return;
  uint8_t* out = stage->pOutput;
  uint64_t previous = UINT64_MAX;
  const bool fast = bits != 1 && ActiveStageKernels() != kStageKernelsReference;
  const bool avx2 = fast && ActiveStageKernels() == kStageKernelsAvx2;
  for (uint64_t k = 0; k < m; ++k, out += outBytes) {
    uint64_t line = n < m ? k * n / m : ShrinkingLine(rule, ratio, k, n);
    if (line == previous)
      memcpy(out, out - outBytes, outBytes);
    else if (avx2)
      NearestLineAvx2(stage->pInput + line * inBytes, (n - line) * inBytes, s,
                      static_cast<uint32_t>(outBytes), out);
    else if (fast)
      NearestLineFast(stage->pInput + line * inBytes, (n - line) * inBytes, s.pTable, bits / 8, p.dwDestWidth,
                      out);
    else
      NearestLine(stage->pInput + line * inBytes, s.pTable, bits, outBytes, out);
    previous = line;
  }
  stage->dwOutputSize = static_cast<uint32_t>(m * outBytes);
}

}  // namespace

void CImageProcess::InitNearestScale(CImageProcess_StageInformation* stage) {
  InitNearest(stage, kFamilyNearestRule);
}

void CImageProcess::InitJobNearestScale(CImageProcess_StageInformation* stage) {
  InitNearest(stage, kJobNearestRule);
}

void CImageProcess::ResetNearestScale(CImageProcess_StageInformation* stage) {
  PrivateOf<CImageProcess_NearestPrivate>(stage).totals = {};
}

void CImageProcess::TerminateNearestScale(CImageProcess_StageInformation* stage) {
  if (!stage->pPrivate) return;
  auto& s = PrivateOf<CImageProcess_NearestPrivate>(stage);
  FreeEngineMemory(s.pTable);
  FreeEngineMemory(s.pChunkBase);
  FreeEngineMemory(s.pChunkMasks);
  s.pTable = nullptr;
  s.pChunkBase = nullptr;
  s.pChunkMasks = nullptr;
}

void CImageProcess::DoNearestScale(CImageProcess_StageInformation* stage) {
  DoNearest(stage, kFamilyNearestRule);
}

void CImageProcess::DoJobNearestScale(CImageProcess_StageInformation* stage) {
  DoNearest(stage, kJobNearestRule);
}

// ---- HighQualityScaleUp (0x15) ----

void CImageProcess::InitHighQualityScaleUp(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0) SetStageBadParameter(stage);
}

void CImageProcess::ResetHighQualityScaleUp(CImageProcess_StageInformation* stage) { Nothing(stage); }

// Each block on its own: m = n x dwDestLength / dwSrcLength lines, line i from input line
// trunc(i x ratio) and pixel j from input pixel trunc(j x ratio), the ratios in double.
void CImageProcess::DoHighQualityScaleUp(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  uint32_t b = p.blColor ? 3 : 1;
  uint64_t inLine = uint64_t{p.dwSrcWidth} * b, outLine = uint64_t{p.dwDestWidth} * b;
  uint64_t n = stage->dwInputSize / inLine;
  uint64_t m = p.dwSrcLength ? n * p.dwDestLength / p.dwSrcLength : n;
  if (!ResizeStageLines(stage, m, outLine)) return;
  double lineRatio =
      p.dwSrcLength && p.dwDestLength ? static_cast<double>(p.dwSrcLength) / p.dwDestLength : 1.0;
  double pixelRatio = static_cast<double>(p.dwSrcWidth) / p.dwDestWidth;
  uint8_t* out = stage->pOutput;
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t line = static_cast<uint64_t>(i * lineRatio);
    const uint8_t* in = stage->pInput + (line < n ? line : n - 1) * inLine;
    for (uint32_t j = 0; j < p.dwDestWidth; ++j, out += b) {
      uint64_t pixel = static_cast<uint64_t>(j * pixelRatio);
      if (pixel >= p.dwSrcWidth) pixel = p.dwSrcWidth - 1;
      memcpy(out, in + pixel * b, b);
    }
  }
  stage->dwOutputSize = static_cast<uint32_t>(m * outLine);
}

// ---- BiLinearScale (0x13) ----

bool CImageProcess::InitBilinearArray(CImageProcess_BilinearTap* taps, uint32_t samples, uint32_t outputs,
                                      double start, double step, bool* firstLine, double* next) {
  double u = start;
  double last = static_cast<double>(samples) - 1;
  bool passed = false;
  for (uint32_t i = 0; i < outputs; ++i, u += step) {
    CImageProcess_BilinearTap& t = taps[i];
    double v = std::floor(u);
    if (*firstLine) {
      // The first output of a page takes the sample at its coordinate whole.
      *firstLine = false;
      t = {{static_cast<int32_t>(v), static_cast<int32_t>(v)}, {kWeightOne, 0}};
    } else if (u > last) {
      passed = true;
      t = {{static_cast<int32_t>(last), static_cast<int32_t>(last)}, {kWeightOne, 0}};
    } else {
      // At u = N - 1 the second tap has weight 0: it stays on the last sample.
      int32_t first = static_cast<int32_t>(v);
      int32_t second = v + 1 > last ? first : first + 1;
      t = {{first, second},
           {static_cast<uint32_t>((1 - (u - v)) * kWeightOne),
            static_cast<uint32_t>((1 - (v + 1 - u)) * kWeightOne)}};
    }
  }
  *next = u;
  return passed;
}

namespace {

// The vertical step and the carry lines F of the two-tap kind.
void VerticalPlan(const CImageProcess_Parameter_Scale& p, double* step, uint32_t* carryLines) {
  VerticalRatio r = RatioOf(p);
  if (r.identity) {
    *step = 1;
    *carryLines = 1;
  } else if (r.byRate) {
    *step = r.output ? static_cast<double>(r.source) / static_cast<double>(r.output) : 0;
    *carryLines = static_cast<uint32_t>(r.output ? r.source / r.output + 1 : 1);
  } else {
    // One output line (or none) has no step between lines: it is input line 0.
    *step = r.output <= 1 ? 0 : static_cast<double>(r.source - 1) / static_cast<double>(r.output - 1);
    *carryLines = static_cast<uint32_t>(r.output ? r.source / r.output + 1 : 1);
  }
}

// The horizontal table over pixels, spread to the three samples of each pixel for colour.
bool BuildHorizontalTable(CImageProcess_BiLinearPrivate& b, const CImageProcess_Parameter_Scale& p) {
  b.pHorizontal = AllocArray<CImageProcess_BilinearTap>(b.dwOutputSamples);
  if (!b.pHorizontal) return false;
  double next;
  b.blFirstLine = true;
  CImageProcess::InitBilinearArray(b.pHorizontal, p.dwSrcWidth, p.dwDestWidth, 0,
                                   static_cast<double>(p.dwSrcWidth) / p.dwDestWidth, &b.blFirstLine, &next);
  if (b.dwPixelBytes == 3) {
    for (uint32_t i = p.dwDestWidth; i-- > 0;) {
      CImageProcess_BilinearTap t = b.pHorizontal[i];
      for (int c = 2; c >= 0; --c)
        b.pHorizontal[3 * i + c] = {{3 * t.iIndex[0] + c, 3 * t.iIndex[1] + c},
                                    {t.dwWeight[0], t.dwWeight[1]}};
    }
  }
  return true;
}

bool SetUpBiLinear(CImageProcess_BiLinearPrivate& b, const CImageProcess_Parameter_Scale& p) {
  b.dwPixelBytes = p.blColor ? 3 : 1;
  uint64_t inLine = uint64_t{p.dwSrcWidth} * b.dwPixelBytes,
           samples = uint64_t{p.dwDestWidth} * b.dwPixelBytes;
  if (inLine > UINT32_MAX || samples > UINT32_MAX) return false;
  b.dwInputLineBytes = static_cast<uint32_t>(inLine);
  b.dwOutputSamples = static_cast<uint32_t>(samples);
  if (!BuildHorizontalTable(b, p) || !BuildBilinearFastTaps(b, p.dwSrcWidth)) return false;
  VerticalPlan(p, &b.dVerticalStep, &b.dwCarryLines);
  b.pCarry = AllocArray<uint8_t>(uint64_t{b.dwCarryLines} * inLine);
  // Room for two rows of 32-bit values, or of 16-bit ones with the vector kernels' slack.
  b.pRows = AllocArray<uint32_t>(2 * samples + 16);
  if (!b.pCarry || !b.pRows) return false;
  memset(b.pCarry, 0, static_cast<size_t>(uint64_t{b.dwCarryLines} * inLine));
  b.qwRowLine[0] = b.qwRowLine[1] = INT64_MIN;
  return true;
}

// A source line of the block (v >= 0, held to its last line) or of the carry buffer (v < 0,
// line F + v, held to the oldest line kept).
const uint8_t* SourceLine(const CImageProcess_BiLinearPrivate& b, const uint8_t* in, uint32_t n, int64_t v) {
  if (v >= 0) return in + static_cast<uint64_t>(v < n ? v : n - 1) * b.dwInputLineBytes;
  int64_t kept = b.dwCarryLines + v;
  return b.pCarry + static_cast<uint64_t>(kept > 0 ? kept : 0) * b.dwInputLineBytes;
}

// Each output sample of a source line: its two taps' samples times their weights, >> 23.
void HorizontalRow(const uint8_t* __restrict source, const CImageProcess_BilinearTap* __restrict taps,
                   uint32_t samples, uint32_t* __restrict row) {
  for (uint32_t j = 0; j < samples; ++j)
    row[j] =
        (source[taps[j].iIndex[0]] * taps[j].dwWeight[0] + source[taps[j].iIndex[1]] * taps[j].dwWeight[1]) >>
        23;
}

// Output = (row a x weight a + row b x weight b) >> 23, held to 255.
void CombineRows(const uint32_t* __restrict ra, uint32_t wa, const uint32_t* __restrict rb, uint32_t wb,
                 uint32_t samples, uint8_t* __restrict out) {
  for (uint32_t j = 0; j < samples; ++j) {
    uint32_t value = (ra[j] * wa + rb[j] * wb) >> 23;
    out[j] = static_cast<uint8_t>(value > 255 ? 255 : value);
  }
}

// The reference code's rows: 32-bit values, one after the other.
struct ReferenceRows {
  using Row = uint32_t;
  static Row* Slot(CImageProcess_BiLinearPrivate& b, int slot) {
    return b.pRows + uint64_t{b.dwOutputSamples} * slot;
  }
  static void Fill(CImageProcess_BiLinearPrivate& b, const uint8_t* source, Row* row) {
    HorizontalRow(source, b.pHorizontal, b.dwOutputSamples, row);
  }
  static void Blend(const Row* ra, uint32_t wa, const Row* rb, uint32_t wb, uint32_t samples, uint8_t* out) {
    CombineRows(ra, wa, rb, wb, samples, out);
  }
  static void Copy(const Row* ra, uint32_t samples, uint8_t* out) {
    for (uint32_t j = 0; j < samples; ++j) out[j] = static_cast<uint8_t>(ra[j]);
  }
};

// The vector kernels' rows: 16-bit values, with 8 values of slack after each.
struct FastRows {
  using Row = uint16_t;
  static Row* Slot(CImageProcess_BiLinearPrivate& b, int slot) {
    return reinterpret_cast<uint16_t*>(b.pRows) + (uint64_t{b.dwOutputSamples} + 8) * slot;
  }
  static void Fill(CImageProcess_BiLinearPrivate& b, const uint8_t* source, Row* row) {
    HorizontalRowFast(b, source, row);
  }
  static void Blend(const Row* ra, uint32_t wa, const Row* rb, uint32_t wb, uint32_t samples, uint8_t* out) {
    BlendRowsFast(ra, wa, rb, wb, samples, out);
  }
  static void Copy(const Row* ra, uint32_t samples, uint8_t* out) { CopyRowFast(ra, samples, out); }
};

// The horizontally interpolated row of source line v, computed again only when neither cached row
// holds it; the row of line `keep` is not replaced.
template <typename Rows>
const typename Rows::Row* InterpolatedRow(CImageProcess_BiLinearPrivate& b, const uint8_t* in, uint32_t n,
                                          int64_t v, int64_t keep) {
  if (v >= static_cast<int64_t>(n)) v = n - 1;
  if (v < -static_cast<int64_t>(b.dwCarryLines)) v = -static_cast<int64_t>(b.dwCarryLines);
  for (int slot = 0; slot < 2; ++slot)
    if (b.qwRowLine[slot] == v) return Rows::Slot(b, slot);
  int slot = b.qwRowLine[0] == keep ? 1 : 0;
  typename Rows::Row* row = Rows::Slot(b, slot);
  Rows::Fill(b, SourceLine(b, in, n, v), row);
  b.qwRowLine[slot] = v;
  return row;
}

template <typename Rows>
void BiLinearLine(CImageProcess_BiLinearPrivate& b, const CImageProcess_BilinearTap& tap, const uint8_t* in,
                  uint32_t n, uint8_t* out) {
  uint32_t wa = tap.dwWeight[0], wb = tap.dwWeight[1], samples = b.dwOutputSamples;
  const typename Rows::Row* ra = InterpolatedRow<Rows>(b, in, n, tap.iIndex[0], tap.iIndex[1]);
  if (wa == kWeightOne && wb == 0) return Rows::Copy(ra, samples, out);
  const typename Rows::Row* rb = InterpolatedRow<Rows>(b, in, n, tap.iIndex[1], tap.iIndex[0]);
  Rows::Blend(ra, wa, rb, wb, samples, out);
}

// After a block the carry buffer holds the last F input lines, oldest first.
void UpdateCarry(CImageProcess_BiLinearPrivate& b, const uint8_t* in, uint32_t n) {
  uint64_t lineBytes = b.dwInputLineBytes, f = b.dwCarryLines;
  if (n >= f) {
    memcpy(b.pCarry, in + (n - f) * lineBytes, f * lineBytes);
  } else if (n > 0) {
    memmove(b.pCarry, b.pCarry + n * lineBytes, (f - n) * lineBytes);
    memcpy(b.pCarry + (f - n) * lineBytes, in, n * lineBytes);
  }
}

bool EnsureVerticalRoom(CImageProcess_BiLinearPrivate& b, uint64_t outputs) {
  if (outputs <= b.dwVerticalCapacity) return true;
  if (outputs + 100 > UINT32_MAX) return false;
  FreeEngineMemory(b.pVertical);
  b.dwVerticalCapacity = 0;
  b.pVertical = AllocArray<CImageProcess_BilinearTap>(outputs + 100);
  if (!b.pVertical) return false;
  b.dwVerticalCapacity = static_cast<uint32_t>(outputs + 100);
  return true;
}

}  // namespace

void CImageProcess::InitBiLinearScale(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  if (p.dwSrcWidth == 0 || p.dwDestWidth == 0) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_BiLinearPrivate)) ||
      !SetUpBiLinear(PrivateOf<CImageProcess_BiLinearPrivate>(stage), p))
    SetStageNoMemory(stage);
}

void CImageProcess::ResetBiLinearScale(CImageProcess_StageInformation* stage) {
  auto& b = PrivateOf<CImageProcess_BiLinearPrivate>(stage);
  b.totals = {};
  b.dPhase = 0;
  b.blFirstLine = true;
}

void CImageProcess::TerminateBiLinearScale(CImageProcess_StageInformation* stage) {
  if (!stage->pPrivate) return;
  auto& b = PrivateOf<CImageProcess_BiLinearPrivate>(stage);
  FreeEngineMemory(b.pHorizontal);
  FreeEngineMemory(b.pVertical);
  FreeEngineMemory(b.pCarry);
  FreeEngineMemory(b.pRows);
  FreeEngineMemory(b.pFastIndex);
  FreeEngineMemory(b.pFastWeights);
  b.pFastIndex = nullptr;
  b.pFastWeights = nullptr;
  b.pHorizontal = b.pVertical = nullptr;
  b.pCarry = nullptr;
  b.pRows = nullptr;
}

// Two-tap interpolation. The vertical coordinate continues over the blocks of a page through the
// phase; lines before the block come from the carry buffer.
void CImageProcess::DoBiLinearScale(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_Scale>(stage);
  auto& b = PrivateOf<CImageProcess_BiLinearPrivate>(stage);
  uint32_t n = stage->dwInputSize / b.dwInputLineBytes;
  uint64_t m = BlockOutputLines(&b.totals, RatioOf(p), n);
  if (!ResizeStageLines(stage, m, b.dwOutputSamples)) return;
  stage->dwOutputSize = 0;
  if (m == 0) {
    // The lines still count: the next block's coordinates start after them.
    UpdateCarry(b, stage->pInput, n);
    b.dPhase += n;
    return;
  }
  if (!EnsureVerticalRoom(b, m)) {
    SetStageNoMemory(stage);
    return;
  }
  double next;
  bool passed = InitBilinearArray(b.pVertical, n, static_cast<uint32_t>(m), -b.dPhase, b.dVerticalStep,
                                  &b.blFirstLine, &next);
  b.dPhase = passed ? 0 : n - next;
  // The rows are computed afresh in every block, so each block may take either code.
  b.qwRowLine[0] = b.qwRowLine[1] = INT64_MIN;
  const bool fast = ActiveStageKernels() != kStageKernelsReference;
  for (uint64_t k = 0; k < m; ++k) {
    uint8_t* out = stage->pOutput + k * b.dwOutputSamples;
    if (fast)
      BiLinearLine<FastRows>(b, b.pVertical[k], stage->pInput, n, out);
    else
      BiLinearLine<ReferenceRows>(b, b.pVertical[k], stage->pInput, n, out);
  }
  UpdateCarry(b, stage->pInput, n);
  stage->dwOutputSize = static_cast<uint32_t>(m * b.dwOutputSamples);
}

// ---- CutImage (0x16) ----

void CImageProcess::InitCutImage(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_CutImage>(stage);
  // Margins that leave nothing of the line would wrap the kept length.
  if (uint64_t{p.dwCutLeft} + p.dwCutRight >= p.dwPixel) {
    SetStageBadParameter(stage);
    return;
  }
  uint64_t unit = p.blColor ? 3 : 1;
  if (uint64_t{p.dwPixel} * unit > UINT32_MAX) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_CutPrivate))) {
    SetStageNoMemory(stage);
    return;
  }
  auto& c = PrivateOf<CImageProcess_CutPrivate>(stage);
  c.dwLeftBytes = static_cast<uint32_t>(p.dwCutLeft * unit);
  c.dwKeptBytes = static_cast<uint32_t>((p.dwPixel - p.dwCutLeft - p.dwCutRight) * unit);
  c.dwLineBytes = static_cast<uint32_t>(p.dwPixel * unit);
  if (p.blDelayCutTop && p.dwCutTop > 0) {
    c.pRing = AllocArray<uint8_t>(uint64_t{p.dwCutTop} * c.dwKeptBytes);
    if (!c.pRing) SetStageNoMemory(stage);
  }
}

void CImageProcess::ResetCutImage(CImageProcess_StageInformation* stage) {
  auto& c = PrivateOf<CImageProcess_CutPrivate>(stage);
  c.dwLinesSeen = 0;
  c.dwRingSlot = 0;
}

void CImageProcess::TerminateCutImage(CImageProcess_StageInformation* stage) {
  if (!stage->pPrivate) return;
  auto& c = PrivateOf<CImageProcess_CutPrivate>(stage);
  FreeEngineMemory(c.pRing);
  c.pRing = nullptr;
}

// Keeps the middle of each line. Normal mode drops the page's first dwCutTop lines; delay mode
// emits every line dwCutTop lines late, so the page's last dwCutTop lines stay in the ring.
void CImageProcess::DoCutImage(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_CutImage>(stage);
  auto& c = PrivateOf<CImageProcess_CutPrivate>(stage);
  uint32_t n = stage->dwInputSize / c.dwLineBytes;
  uint32_t skipped = c.dwLinesSeen < p.dwCutTop ? p.dwCutTop - c.dwLinesSeen : 0;
  if (skipped > n) skipped = n;
  uint64_t emitted = n - skipped;
  if (!ResizeStageOutput(stage, emitted * c.dwKeptBytes)) return;
  const uint8_t* in = stage->pInput + c.dwLeftBytes;
  uint8_t* out = stage->pOutput;
  for (uint32_t i = 0; i < n; ++i, in += c.dwLineBytes) {
    uint8_t* slot = c.pRing ? c.pRing + uint64_t{c.dwRingSlot} * c.dwKeptBytes : nullptr;
    if (i >= skipped) {
      memcpy(out, slot ? slot : in, c.dwKeptBytes);
      out += c.dwKeptBytes;
    }
    if (!slot) continue;
    memcpy(slot, in, c.dwKeptBytes);
    c.dwRingSlot = c.dwRingSlot + 1 == p.dwCutTop ? 0 : c.dwRingSlot + 1;
  }
  c.dwLinesSeen = UINT32_MAX - c.dwLinesSeen < n ? UINT32_MAX : c.dwLinesSeen + n;
  stage->dwOutputSize = static_cast<uint32_t>(emitted * c.dwKeptBytes);
}

// ---- LineDifference (0x17) ----

void CImageProcess::InitLineDifference(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_LineDifference>(stage);
  if (p.dwPixel == 0) {
    SetStageBadParameter(stage);
    return;
  }
  if (!AllocStagePrivate(stage, sizeof(CImageProcess_LineDifferencePrivate))) {
    SetStageNoMemory(stage);
    return;
  }
  auto& d = PrivateOf<CImageProcess_LineDifferencePrivate>(stage);
  uint32_t largest = 0;
  for (uint32_t skip : p.dwSkipLines) largest = skip > largest ? skip : largest;
  d.dwLargestSkip = largest;
  uint64_t total = 0;
  for (int c = 0; c < 3; ++c) {
    d.qwRingStart[c] = total;
    d.qwRingBytes[c] = uint64_t{largest - p.dwSkipLines[c]} * p.dwPixel;
    total += d.qwRingBytes[c];
  }
  if (total > 0) {
    d.pRings = AllocArray<uint8_t>(total);
    if (!d.pRings) SetStageNoMemory(stage);
  }
}

void CImageProcess::ResetLineDifference(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_LineDifference>(stage);
  auto& d = PrivateOf<CImageProcess_LineDifferencePrivate>(stage);
  d.blFilled = false;
  for (int c = 0; c < 3; ++c) {
    d.dwSkipLeft[c] = p.dwSkipLines[c];
    d.qwPosition[c] = 0;
  }
}

void CImageProcess::TerminateLineDifference(CImageProcess_StageInformation* stage) {
  if (!stage->pPrivate) return;
  auto& d = PrivateOf<CImageProcess_LineDifferencePrivate>(stage);
  FreeEngineMemory(d.pRings);
  d.pRings = nullptr;
}

namespace {

// Channel c of one line through its ring: the samples stored at the ring's position go out (when
// `out` is set), the line's own go in, and the position moves on by a line.
void ThroughRing(CImageProcess_LineDifferencePrivate& d, int c, uint32_t pixels, const uint8_t* in,
                 uint8_t* out) {
  uint8_t* ring = d.pRings + d.qwRingStart[c] + d.qwPosition[c];
  if (out) {
    for (uint32_t j = 0; j < pixels; ++j) {
      out[3 * j + c] = ring[j];
      ring[j] = in[3 * j + c];
    }
  } else {
    for (uint32_t j = 0; j < pixels; ++j) ring[j] = in[3 * j + c];
  }
  d.qwPosition[c] += pixels;
  if (d.qwPosition[c] >= d.qwRingBytes[c]) d.qwPosition[c] = 0;
}

}  // namespace

// Until every channel has skipped its lines the input only fills the rings; then each line comes
// out with each channel delayed by (largest skip - its skip) lines.
void CImageProcess::DoLineDifference(CImageProcess_StageInformation* stage) {
  const auto& p = ParameterOf<CImageProcess_Parameter_LineDifference>(stage);
  auto& d = PrivateOf<CImageProcess_LineDifferencePrivate>(stage);
  uint64_t lineBytes = 3 * uint64_t{p.dwPixel};
  uint64_t n = stage->dwInputSize / lineBytes;
  uint32_t filling = 0;
  if (!d.blFilled)
    for (uint32_t left : d.dwSkipLeft) filling = left > filling ? left : filling;
  uint64_t emitted = n > filling ? n - filling : 0;
  if (!ResizeStageOutput(stage, emitted * lineBytes)) return;
  const uint8_t* in = stage->pInput;
  uint8_t* out = stage->pOutput;
  for (uint64_t y = 0; y < n; ++y, in += lineBytes) {
    if (!d.blFilled && d.dwSkipLeft[0] == 0 && d.dwSkipLeft[1] == 0 && d.dwSkipLeft[2] == 0)
      d.blFilled = true;
    if (!d.blFilled) {
      for (int c = 0; c < 3; ++c) {
        if (d.dwSkipLeft[c] > 0)
          --d.dwSkipLeft[c];
        else if (d.qwRingBytes[c] > 0)
          ThroughRing(d, c, p.dwPixel, in, nullptr);
      }
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      if (d.qwRingBytes[c] > 0) {
        ThroughRing(d, c, p.dwPixel, in, out);
      } else {
        for (uint32_t j = 0; j < p.dwPixel; ++j) out[3 * j + c] = in[3 * j + c];
      }
    }
    out += lineBytes;
  }
  stage->dwOutputSize = static_cast<uint32_t>(emitted * lineBytes);
}
