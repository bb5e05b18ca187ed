// The module values that the dynamic thresholds and their background detection share, and the
// first dynamic threshold DynamicThreshold: background level, thumbnail of the scale, edge flags
// and edge mode, the binariser of the scale and the packing into the caller's 1-bit rows.
#include "lThreshold.h"

#include <algorithm>
#include <cstring>

#include "Public.h"
#include "lThresholdCells.h"
#include "lThresholdNelax.h"

int32_t bkmin = 0;
int32_t bkmax = 0;
int32_t lthSensitivity = 0;
int32_t lthSensitivity2 = 0;
int32_t lthSensitivityHalf = 0;

void lthResetModuleValues() {
  bkmin = 0;
  bkmax = 0;
  lthSensitivity = 0;
  lthSensitivity2 = 0;
  lthSensitivityHalf = 0;
}

namespace {

// The log lines name this module by its source name.
constexpr char kSource[] = "lThreshold";
constexpr uint32_t kLogLevel = 1;
// The product settings of the default sensitivity and of the gamma forced on a page with little
// dark content.
constexpr int32_t kSettingSensitivity = 40;
constexpr int32_t kSettingForceGamma = 41;
// Edge classes of a step, for the horizontal nibble (the vertical test shifts them down by 4).
constexpr uint8_t kStrongOneStep = 0xE0, kStrongTwoStep = 0xC0, kMediumOneStep = 0xA0, kWeakTwoStep = 0x80;
// A bright side lighter than this gets no weak or medium flag.
constexpr int32_t kBrightGuard = 191;
// The output plane's levels, and the threshold that packs it.
constexpr uint8_t kWhite = 255;
constexpr int32_t kPackThreshold = 127;

// The four working buffers, released on every path.
struct WorkBuffers {
  uint8_t* gray = nullptr;
  uint8_t* bin = nullptr;
  uint8_t* thumb = nullptr;
  uint8_t* flags = nullptr;
  ~WorkBuffers() {
    FreeMemory(gray);
    FreeMemory(bin);
    FreeMemory(thumb);
    FreeMemory(flags);
  }
};

// A block of size bytes (at least 1); null when memory runs out or the size does not fit the
// allocator's 32 bits.
uint8_t* AllocWork(uint64_t size, uint16_t flags) {
  if (size > UINT32_MAX) return nullptr;
  return static_cast<uint8_t*>(
      AllocMemory(nullptr, static_cast<uint32_t>(std::max<uint64_t>(size, 1)), flags));
}

int32_t Fail(int32_t* pStatus, int32_t result, int32_t status) {
  if (pStatus) *pStatus = status;
  LogMessage(kLogLevel, "", "", "%d:[%s:%d] out(Fail=%d) \n\n", 0, kSource, __LINE__, result);
  return result;
}

// One step test on the cell value v and its neighbours n1 (one step away) and n2 (two steps
// away), whose flag bytes are f0, f1 and f2: the class lands on the dark side of the step. shift 0
// for the horizontal classes, 4 for the vertical ones.
inline void StepTest(int32_t v, int32_t n1, int32_t n2, uint8_t* f0, uint8_t* f1, uint8_t* f2, int32_t K,
                     int32_t h, int32_t shift) {
  const int32_t a1 = n1 - v, a2 = n2 - v;
  if (a1 > -h && a1 < h) return;  // a step of less than K / 2 to the next cell: no edge either way
  auto mark = [shift](uint8_t* f, uint8_t cls) { *f |= static_cast<uint8_t>(cls >> shift); };
  if (a1 >= K || (a1 >= h && a2 >= K)) {  // the neighbours are brighter: the cell is dark
    if (a1 >= 2 * K)
      mark(f0, kStrongOneStep);
    else if (a2 >= 2 * K && a1 >= K)
      mark(f0, kStrongTwoStep);
    else if (n1 <= kBrightGuard && n2 <= kBrightGuard)
      mark(f0, a1 < K ? kWeakTwoStep : kMediumOneStep);
  } else if (a1 <= -K || (a1 <= -h && a2 <= -K)) {  // the neighbours are darker
    if (a1 <= -2 * K)
      mark(f1, kStrongOneStep);
    else if (a2 <= -2 * K && a1 <= -K)
      mark(f2, kStrongTwoStep);
    else if (v <= kBrightGuard)
      a1 > -K ? mark(f2, kWeakTwoStep) : mark(f1, kMediumOneStep);
  }
}

typedef int32_t (*ThumbnailEntry)(uint8_t*, const uint8_t*, uint8_t*, const NIDATA*, uint8_t*, int32_t,
                                  uint8_t);
typedef void (*Binariser)(const uint8_t*, const uint8_t*, uint8_t*, const uint8_t*, int32_t, int32_t,
                          const NIDATA*, int32_t, int32_t, int32_t, int32_t);

int32_t Thumbnail8(uint8_t* gray, const uint8_t* src, uint8_t* thumb, const NIDATA* pNi, uint8_t* pLevel,
                   int32_t darkShare, uint8_t forceGamma) {
  return lthThumbnail8(gray, src, thumb, pNi, pLevel, darkShare, 8, forceGamma);
}
void Binarise8(const uint8_t* thumb, const uint8_t* flags, uint8_t* bin, const uint8_t* gray, int32_t n,
               int32_t m, const NIDATA* pNi, int32_t darkLimit, int32_t edgeMode, int32_t margin,
               int32_t option) {
  lthBinarise8(thumb, flags, bin, gray, n, m, pNi, darkLimit, edgeMode, margin, 8, option);
}

struct ScaleSteps {
  ThumbnailEntry thumbnail;
  Binariser binarise;
};
ScaleSteps StepsOf(int32_t scale) {
  switch (scale) {
    case 2:
      return {lthThumbnail2, lthBinarise2};
    case 3:
      return {lthThumbnail3, BinarizeScale3};
    case 4:
      return {lthThumbnail4, BinarizeScale4};
    default:
      return {Thumbnail8, Binarise8};
  }
}

}  // namespace

// The input as the caller gave it: gray, RGB or 1-bit pages, rows as they lie in the buffer.
void lthDumpInput(const uint8_t* pSrc, const NIDATA* pNi) {
  const NIInImage& in = pNi->InImage;
  const int32_t kind = in.ScanMode == 2 ? 2 : in.ScanMode == 4 ? 4 : in.ScanMode == 1 ? 1 : 0;
  if (kind == 0 || in.Pixel <= 0) return;
  const int64_t row = kind == 1 ? (static_cast<int64_t>(in.Pixel) + 7) / 8
                                : static_cast<int64_t>(in.Pixel) * (kind == 4 ? 3 : 1);
  if (in.BytesPerLine < row) return;
  DumpDebugImage(0, pSrc, in.Pixel, in.Line, in.BytesPerLine, kind, in.XRes, in.YRes, "dynamic_in.tif");
}

int32_t lthScaleOf(uint16_t xRes) { return xRes < 250 ? 2 : xRes < 500 ? 3 : xRes < 900 ? 4 : 8; }

int32_t lthDarkLimit(int32_t bgLevel, int32_t darkLevel) {
  int32_t G = bgLevel;
  if (darkLevel < G) G = (darkLevel + G) / 2;
  return std::min(G, 128);
}

int32_t lthEdgeMode(const uint8_t* flags, int32_t n, int32_t m) {
  if (m < 3) return kLthModeSparse;
  int64_t F = 0, S = 0;
  for (int32_t i = 2; i < m; ++i)
    for (int32_t j = 1; j < n; ++j) {
      const uint8_t f = flags[static_cast<int64_t>(i) * n + j];
      F += f != 0;
      S += (f & kLthStrongEdge) != 0;
    }
  // x = S / (F - S) against 0.5 and 1, in integers; x = S when every flagged cell is strong.
  if (S == F) return S == 0 ? kLthModeSparse : kLthModeDense;
  if (2 * S < F - S) return kLthModeSparse;
  return S < F - S ? kLthModeMixed : kLthModeDense;
}

int32_t lthEdgeFlags(const uint8_t* thumb, uint8_t* flags, int32_t n, int32_t m, int32_t K) {
  if (m < 3) return kLthModeSparse;
  const int32_t h = K / 2;
  for (int32_t i = 2; i < m; ++i) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(i) * n;
    const uint8_t *t0 = thumb + row, *t1 = t0 - n, *t2 = t1 - n;
    uint8_t *f0 = flags + row, *f1 = f0 - n, *f2 = f1 - n;
    for (int32_t j = 1; j < n; ++j) {
      if (j >= 2) StepTest(t0[j], t0[j - 1], t0[j - 2], f0 + j, f0 + j - 1, f0 + j - 2, K, h, 0);
      StepTest(t0[j], t1[j], t2[j], f0 + j, f1 + j, f2 + j, K, h, 4);
    }
  }
  return lthEdgeMode(flags, n, m);
}

int32_t DynamicThreshold(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t lines, int32_t* pStatus,
                         int32_t option) {
  // The second dynamic threshold (ThresholdMode 10) takes the whole call.
  if (pNi->OutImage.BW.ThresholdMode == kLthSecondThreshold)
    return DoNelax2(pDst, pSrc, pNi, lines, pStatus, option);
  NIInImage& in = pNi->InImage;
  NIOutImage& out = pNi->OutImage;
  LogMessage(kLogLevel, "", "", "\n%d:[%s:%d] In\n", 0, kSource, __LINE__);
  lthDumpInput(pSrc, pNi);
  LogMessage(kLogLevel, "", "",
             "%d:[%s:%d] ScanMode=%d, BitsPerPixel=%d, BytesPerLine=%d, ImageWidth=%d, ImageHeight=%d, "
             "Background=%d\n",
             0, kSource, __LINE__, in.ScanMode, in.BitsPerPixel, in.BytesPerLine, in.Pixel, in.Line,
             in.Background);
  if (out.BW.Sensitivity == 0) {
    int32_t sensitivity = 0;
    GetProductSetting(nullptr, pNi->PIDVID, kSettingSensitivity, &sensitivity);
    out.BW.Sensitivity = static_cast<uint8_t>(sensitivity);
  }
  if (out.BW.BytesPerLine == 0) out.BW.BytesPerLine = static_cast<uint16_t>(std::max(in.Pixel, 0) / 8);
  const int32_t K = out.BW.Sensitivity, W = in.Pixel, H = in.Line;
  if (W < 0 || H < 0) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);

  // Every pixel of the work image is written by the thumbnail step; the output plane starts white.
  WorkBuffers work;
  const uint64_t plane = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  if (!(work.gray = AllocWork(plane, 0))) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);
  if (!(work.bin = AllocWork(plane, 0))) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);
  memset(work.bin, kWhite, static_cast<size_t>(plane));

  uint8_t bgLevel = 0, noDark = 0, forceGamma = 0;
  const int32_t background = lthPageBackground(pSrc, W, H, in.BytesPerLine, &bgLevel, &noDark, pNi);
  if (background == ERR_LOWMEMORY) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);
  if (background == ERR_NOTSUPPORT) return Fail(pStatus, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED);
  if (noDark) GetProductSetting(nullptr, pNi->PIDVID, kSettingForceGamma, &forceGamma);

  const int32_t scale = lthScaleOf(in.XRes), n = W / scale, m = H / scale;
  const uint64_t cells = static_cast<uint64_t>(n) * (static_cast<uint64_t>(m) + 1);
  if (!(work.thumb = AllocWork(cells, kPXAllocZero))) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);
  if (!(work.flags = AllocWork(cells, kPXAllocZero))) return Fail(pStatus, ERR_LOWMEMORY, SS_LOWMEMORY);

  const ScaleSteps steps = StepsOf(scale);
  uint8_t darkLevel = bgLevel;
  steps.thumbnail(work.gray, pSrc, work.thumb, pNi, &darkLevel, kLthDarkShare, forceGamma);
  const int32_t darkLimit = lthDarkLimit(bgLevel, darkLevel);
  const int32_t edgeMode = lthEdgeFlags(work.thumb, work.flags, n, m, K);
  steps.binarise(work.thumb, work.flags, work.bin, work.gray, n, m, pNi, darkLimit, edgeMode, K + K / 2,
                 option);

  out.ImageHeight = H;
  const bool packed = out.OutMode & 1;
  if (packed) {
    if (Gray2BW(pDst, work.bin, H, W, out.BW.BytesPerLine, kPackThreshold, out.BW.BackgroundColor) != 0 &&
        pStatus)
      *pStatus = SS_CONVERTFAILED;
    out.ImageWidth = out.BW.BytesPerLine * 8;
  } else {
    out.ImageWidth = W;
  }
  LogMessage(kLogLevel, "", "", "%d:[%s:%d] BgLevel=%d, DarkLevel=%d, DarkLimit=%d, Scale=%d, EdgeMode=%d\n",
             0, kSource, __LINE__, bgLevel, darkLevel, darkLimit, scale, edgeMode);
  if (packed)
    DumpDebugImage(0, pDst, out.ImageWidth, out.ImageHeight, out.ImageWidth / 8, 1, in.XRes, in.YRes,
                   "dynamic_bw.tif");
  LogMessage(kLogLevel, "", "", "%d:[%s:%d] out \n\n", 0, kSource, __LINE__);
  return 0;
}
