// The second dynamic threshold DoNelax2 (threshold mode 10): one zero-filled block cut into its
// planes, the background detection, the region pass, the edge strength of the reduced page by a
// 3 x 3 and a 5 x 5 operator with its classes, the flat-colour regions, and the page thresholded
// band by band before it is packed into the caller's 1-bit rows.
#include "lThresholdNelax.h"

#include <algorithm>
#include <cstring>

#include "Public.h"

namespace {

constexpr char kSource[] = "lThreshold";
constexpr uint32_t kLogLevel = 1;
constexpr int32_t kSettingSensitivity = 40;
// A blank page is thresholded at this level.
constexpr int32_t kBlankThreshold = 128;
// The band work space never falls below this many rows a band.
constexpr int64_t kLeastBandRows = 20;
// The edge classes and the level above which the quick path takes a page with a dark class.
constexpr int32_t kQuickEdge = 20;
constexpr int32_t kLeastEdgeThreshold = 2;
// The final threshold's range.
constexpr int32_t kLowestFinal = 65, kHighestFinal = 128;

uint64_t gBlockCap = kLthBlockCap;

// 16-bit accumulators in a byte plane, little-endian at cell index i.
inline uint32_t Load16(const uint8_t* plane, size_t i) {
  return plane[2 * i] | (uint32_t{plane[2 * i + 1]} << 8);
}
inline void Add16(uint8_t* plane, size_t i, uint32_t add) {
  const uint32_t v = (Load16(plane, i) + add) & 0xFFFFu;
  plane[2 * i] = static_cast<uint8_t>(v);
  plane[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Logs a line of this module: a 0, the source name and the line, then the text.
#define NELAX_LOG(format, ...) \
  LogMessage(kLogLevel, "", "", "%d:[%s:%d]" format, 0, kSource, __LINE__, ##__VA_ARGS__)

unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

LthNelaxGeometry lthNelaxGeometry(uint16_t xRes) {
  if (xRes < 200) return {4, 1};
  if (xRes < 250) return {6, 2};
  if (xRes < 350) return {8, 3};
  if (xRes < 450) return {9, 3};
  return {10, 4};
}

void lthSetBlockCapSeam(uint64_t cap) { gBlockCap = cap ? cap : kLthBlockCap; }

bool lthNelaxLayout(int32_t W, int32_t H, LthNelaxGeometry g, LthNelaxLayout* l) {
  const int64_t p = g.p, u = g.u;
  *l = LthNelaxLayout();
  l->W = W, l->H = H;
  l->Wp = W + 2 * p, l->Hp = H + 2 * p;
  l->tw = W / u + 2 * p, l->th = H / u + 2 * p;
  l->hw = (l->tw - 2 * p) / 2, l->hh = (l->th - 2 * p) / 2;
  l->A = l->Wp * l->Hp;
  l->T = (l->tw + 1) * (l->th + 1);
  l->Q = l->hw * l->hh;
  const int64_t page = static_cast<int64_t>(W) * H;
  const int64_t base = l->A + 4 * l->T + std::max(page, 2 * l->T);
  int64_t L = 4 * l->A;
  if (static_cast<uint64_t>(base + L) > gBlockCap) {
    l->capped = true;
    L = std::max({static_cast<int64_t>(gBlockCap) - base, (8 * p + 80) * l->Wp, 2 * l->Q});
  }
  // pGrayOut takes max(A, 2T) while the size counts max(W x H, 2T): the difference is added, so
  // that the band work space keeps its least rows; four bytes more align the 32-bit sums.
  const int64_t grayOut = std::max(l->A, 2 * l->T);
  l->region = static_cast<uint64_t>(l->A);
  l->thumbnail = l->region + l->T;
  l->edge33 = l->thumbnail + l->T;
  l->grayOut = l->edge33 + 2 * l->T;
  const uint64_t longStart = l->grayOut + grayOut;
  l->longSums = (longStart + 3) & ~uint64_t{3};
  l->size = longStart + static_cast<uint64_t>(L) + 4;
  l->flat = l->size - 2 * static_cast<uint64_t>(l->Q);
  l->bandRows = L / l->Wp / 4 - 2 * p;
  return l->size <= UINT32_MAX;
}

void lthEdgeAccumulate(const uint8_t* P, int32_t tw, int32_t th, int32_t X0, int32_t Y0, int32_t X1,
                       int32_t Y1, uint8_t* acc33, uint8_t* acc55, uint32_t* M3, uint32_t* M5) {
  const ptrdiff_t w = tw;
  const int32_t yLast = std::min(Y1, th - 1);
  for (int32_t y = Y0; y <= yLast; ++y)
    for (int32_t x = X0; x < X1; ++x) {
      const ptrdiff_t c = y * w + x;
      const int32_t gx =
          (P[c - w + 1] + 2 * P[c + 1] + P[c + w + 1]) - (P[c - w - 1] + 2 * P[c - 1] + P[c + w - 1]);
      const int32_t gy =
          (P[c + w - 1] + 2 * P[c + w] + P[c + w + 1]) - (P[c - w - 1] + 2 * P[c - w] + P[c - w + 1]);
      Add16(acc33, static_cast<size_t>(gy < 0 ? c + w : c - w), static_cast<uint32_t>(Abs(gy)));
      Add16(acc33, static_cast<size_t>(gx < 0 ? c + 1 : c - 1), static_cast<uint32_t>(Abs(gx)));
      const ptrdiff_t w2 = 2 * w;
      const int32_t gx5 =
          (P[c - w2 + 2] + 2 * P[c + 2] + P[c + w2 + 2]) - (P[c - w2 - 2] + 2 * P[c - 2] + P[c + w2 - 2]);
      const int32_t gy5 =
          (P[c + w2 - 2] + 2 * P[c + w2] + P[c + w2 + 2]) - (P[c - w2 - 2] + 2 * P[c - w2] + P[c - w2 + 2]);
      // The darker sides, and the darkest of the cell, the cell two steps along and the diagonal.
      const ptrdiff_t row = gy5 < 0 ? w2 : -w2, col = gx5 < 0 ? 2 : -2, diag = c + row + col;
      auto darkest = [&](ptrdiff_t other) {
        if (P[c] < P[other] && P[c] < P[diag]) return c;
        return P[diag] <= P[other] ? diag : other;
      };
      Add16(acc55, static_cast<size_t>(darkest(c + row)), static_cast<uint32_t>(Abs(gy5)));
      Add16(acc55, static_cast<size_t>(darkest(c + col)), static_cast<uint32_t>(Abs(gx5)));
    }
  uint32_t m3 = 255, m5 = 255;
  for (int32_t y = Y0; y <= yLast; ++y)
    for (int32_t x = X0; x < X1; ++x) {
      const size_t c = static_cast<size_t>(y) * tw + x;
      m3 = std::max(m3, Load16(acc33, c));
      m5 = std::max(m5, Load16(acc55, c));
    }
  *M3 = m3;
  *M5 = m5;
}

void lthNormaliseEdges(uint8_t* acc33, uint8_t* acc55, int32_t tw, int32_t th, int32_t X0, int32_t Y0,
                       int32_t X1, int32_t Y1, uint32_t M3, uint32_t M5, uint32_t* H3, uint32_t* H5,
                       int64_t* N, int32_t* mean3, int32_t* mean5) {
  memset(H3, 0, 256 * sizeof *H3);
  memset(H5, 0, 256 * sizeof *H5);
  int64_t cells = 0, sum3 = 0, sum5 = 0;
  const int32_t yLast = std::min(Y1, th - 1);
  // In raster order a byte written at index i only covers accumulators of cells already read.
  for (int32_t y = Y0; y <= yLast; ++y)
    for (int32_t x = X0; x < X1; ++x) {
      const size_t c = static_cast<size_t>(y) * tw + x;
      const uint32_t g3 = Load16(acc33, c) * 255u / M3, g5 = Load16(acc55, c) * 255u / M5;
      acc33[c] = static_cast<uint8_t>(g3);
      acc55[c] = static_cast<uint8_t>(g5);
      ++H3[g3 & 0xFF];
      ++H5[g5 & 0xFF];
      sum3 += g3;
      sum5 += g5;
      ++cells;
    }
  *N = cells + 1;
  *mean3 = static_cast<int32_t>((1 + sum3) / *N + 1);
  *mean5 = static_cast<int32_t>((1 + sum5) / *N + 1);
}

int32_t lthEdgeHistogramThreshold(uint32_t* H, int64_t N, int32_t mean, bool fiveByFive) {
  const int64_t K1 = static_cast<int64_t>(0.007 * static_cast<double>(N));
  // The number of smoothing passes: the turns of the histogram's rising part.
  int32_t k = 1;
  while (k <= 127 && !(H[k] > K1 && H[k + 1] > K1)) ++k;
  int32_t turns = 0;
  if (k <= 127) {
    for (; k <= 127 && !(H[k] < K1 && H[k + 1] < K1); ++k)
      if ((H[k - 1] > H[k] && H[k] < H[k + 1]) || (H[k - 1] < H[k] && H[k] > H[k + 1])) ++turns;
  }
  const int32_t passes = turns == 0 ? 1 : std::min(turns, 9);
  for (int32_t r = 0; r < passes; ++r)
    for (int32_t i = 3; i <= 124; ++i)
      H[i] = static_cast<uint32_t>((uint64_t{H[i - 2]} + H[i - 1] + H[i] + H[i + 1] + H[i + 2]) / 5u);
  int32_t q = 3;
  for (int32_t i = 4; i <= 127; ++i)
    if (H[i] > H[q]) q = i;
  int64_t K2, K3;
  if (fiveByFive) {
    K2 = static_cast<int64_t>(0.1 * static_cast<double>(H[q]));
    K3 = static_cast<int64_t>(0.005 * static_cast<double>(H[q]));
  } else {
    K2 = static_cast<int64_t>(0.006 * static_cast<double>(N));
    K3 = static_cast<int64_t>(0.0003 * static_cast<double>(N));
  }
  int32_t valley = 254;
  for (int32_t j = q + 1; j <= 253; ++j)
    if (H[j] < K2 && H[j] < H[j + 1] + K3) {
      valley = j;
      break;
    }
  if (valley <= mean) valley = (valley + mean) / 2;
  return valley;
}

void lthClassifyCells(uint8_t* code, const uint8_t* g5, int32_t tw, int32_t X0, int32_t Y0, int32_t X1,
                      int32_t Y1, int32_t e3, int32_t e5) {
  const ptrdiff_t w = tw;
  for (int32_t y = Y0; y < Y1; ++y)
    for (int32_t x = X0; x < X1; ++x) {
      const ptrdiff_t i = y * w + x;
      code[i] = code[i] >= e3 ? kLthStrong : g5[i] >= e5 ? kLthWeak : kLthFlat;
      // The centre of the 5 x 5 window this cell completes keeps its edge class only with two edge
      // cells around it, as they stand now.
      const ptrdiff_t centre = i - 2 * w - 2;
      if (code[centre] == kLthStrong || code[centre] == kLthWeak) {
        int32_t edges = 0;
        for (ptrdiff_t dy = -2; dy <= 2; ++dy)
          for (ptrdiff_t dx = -2; dx <= 2; ++dx) {
            const uint8_t n = code[centre + dy * w + dx];
            edges += (dy != 0 || dx != 0) && (n == kLthStrong || n == kLthWeak);
          }
        if (edges >= 2) continue;
      }
      code[centre] = kLthFlat;
    }
}

void lthDivisorTables(LthBandTables& t, int32_t p, int32_t s, bool regionMarked) {
  // Sensitivities of 100 and more would make divisors of 0 or below: the tables take 99 at most.
  const int32_t sc = std::min(s, 99);
  uint32_t d[7];
  if (regionMarked && sc == 20) {
    const uint32_t fixed[7] = {0, 125, 87, 112, 115, 75, 85};
    memcpy(d, fixed, sizeof d);
  } else if (sc > 7) {
    const uint32_t by[7] = {0, 136u - sc, 110u - sc, 123u - sc, 126u - sc, 100u - sc, 110u - sc};
    memcpy(d, by, sizeof d);
  } else {
    const uint32_t low[7] = {0, 128, 102, 115, 118, 92, 102};
    memcpy(d, low, sizeof d);
  }
  const uint32_t d7 = 3u * static_cast<uint32_t>(std::max(sc, 0)) + 100u;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = i * static_cast<uint32_t>(4 * p * p);
    t[0][i] = v;
    t[1][i] = 128u * v / d[1];
    t[2][i] = 100u * v / d[2];
    t[3][i] = 128u * v / d[3];
    t[4][i] = 100u * v / d[4];
    t[5][i] = 100u * v / d[5];
    t[6][i] = 100u * v / d[6];
    t[7][i] = 100u * v / d7;
  }
}

int32_t lthFinalThreshold(int32_t pageLevel) {
  return std::min(std::max(pageLevel, kLowestFinal), kHighestFinal);
}

namespace {

// What one call holds: the record's entry values that it restores, and the block.
struct NelaxCall {
  NIDATA* ni;
  int32_t W, H;
  uint8_t background;
  uint8_t* block = nullptr;
  NelaxCall(NIDATA* pNi)
      : ni(pNi), W(pNi->InImage.Pixel), H(pNi->InImage.Line), background(pNi->InImage.Background) {}
  ~NelaxCall() { FreeMemory(block); }
  void RestoreSize() {
    ni->InImage.Pixel = W;
    ni->InImage.Line = H;
  }
};

// A blank page at 128: gray rows through Gray2BW with the background as fill, RGB rows through
// Color2BW, and 32-bit pixels a row at a time through Color2BW from a packed copy in row.
void ThresholdBlankPage(uint8_t* pDst, const uint8_t* pSrc, const NIDATA* pNi, uint8_t* row) {
  const NIInImage& in = pNi->InImage;
  if (!pDst) return;
  const int32_t bpl = pNi->OutImage.BW.BytesPerLine;
  if (in.ScanMode == 4) {
    Color2BW(pDst, pSrc, in.Line, in.BytesPerLine, bpl, kBlankThreshold, 0, 0);
  } else if (in.ScanMode == 2) {
    Gray2BW(pDst, pSrc, in.Line, in.BytesPerLine, bpl, kBlankThreshold, in.Background);
  } else if ((in.ScanMode == 8 || in.ScanMode == 16) && in.BitsPerPixel == 32) {
    const int32_t first = in.ScanMode == 16 ? 1 : 0;
    for (int32_t y = 0; y < in.Line; ++y) {
      const uint8_t* s = pSrc + static_cast<ptrdiff_t>(y) * in.BytesPerLine + first;
      for (int32_t x = 0; x < in.Pixel; ++x)
        memcpy(row + 3 * static_cast<size_t>(x), s + 4 * static_cast<size_t>(x), 3);
      Color2BW(pDst + static_cast<ptrdiff_t>(y) * bpl, row, 1, in.Pixel * 3, bpl, kBlankThreshold, 0, 0);
    }
  }
}

bool WritesBlankPage(const NIInImage& in) {
  return in.ScanMode == 4 || in.ScanMode == 2 ||
         ((in.ScanMode == 8 || in.ScanMode == 16) && in.BitsPerPixel == 32);
}

// The running sums of rows rows of pBuffer from src (rows Wp bytes apart) into sums.
void RunningSums(const uint8_t* src, uint32_t* sums, int64_t rows, int64_t Wp) {
  for (int64_t j = 0; j < rows; ++j) {
    const uint8_t* s = src + j * Wp;
    uint32_t* o = sums + j * Wp;
    const uint32_t* above = j ? o - Wp : nullptr;
    uint32_t run = 0;
    if (above) {
      for (int64_t c = 0; c < Wp; ++c) {
        run += s[c];
        o[c] = above[c] + run;
      }
    } else {
      for (int64_t c = 0; c < Wp; ++c) o[c] = run += s[c];
    }
  }
}

}  // namespace

int32_t DoNelax2(uint8_t* pDst, const uint8_t* pSrc, NIDATA* pNi, int32_t /*lines*/, int32_t* pStatus,
                 int32_t /*option*/) {
  NIInImage& in = pNi->InImage;
  NIOutImage& out = pNi->OutImage;
  NELAX_LOG(" DoNelax2 In\n");
  lthDumpInput(pSrc, pNi);
  NELAX_LOG(" ScanMode=%d, BitsPerPixel=%d, BytesPerLine=%d, ImageWidth=%d, ImageHeight=%d, Background=%d\n",
            in.ScanMode, in.BitsPerPixel, in.BytesPerLine, in.Pixel, in.Line, in.Background);
  NelaxCall call(pNi);
  const int32_t W = call.W, H = call.H;
  auto fail = [&](int32_t result, int32_t status) {
    if (pStatus) *pStatus = status;
    call.RestoreSize();
    return result;
  };

  // Geometry, the widened record, the sensitivity.
  const LthNelaxGeometry g = lthNelaxGeometry(in.XRes);
  const int32_t p = g.p, u = g.u;
  int32_t sensitivity = out.BW.Sensitivity;
  if (sensitivity == 0) GetProductSetting(nullptr, pNi->PIDVID, kSettingSensitivity, &sensitivity);
  if (out.BW.BytesPerLine == 0) out.BW.BytesPerLine = static_cast<uint16_t>(std::max(W, 0) / 8);
  LthNelaxLayout layout;
  const bool fits = W >= 0 && H >= 0 && W <= INT32_MAX - 2 * p && H <= INT32_MAX - 2 * p &&
                    lthNelaxLayout(W, H, g, &layout) && layout.bandRows >= 2;
  if (fits) {
    in.Pixel = W + 2 * p;
    in.Line = H + 2 * p;
  }

  // The block and its planes.
  NELAX_LOG("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$ memory used : %lu Bytes\n",
            static_cast<unsigned long>(layout.size));
  if (fits)
    call.block =
        static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(layout.size), kPXAllocZero));
  if (!call.block) {
    NELAX_LOG("####################################### failure to allocate memory\n");
    return fail(ERR_LOWMEMORY, SS_LOWMEMORY);
  }
  uint8_t* const pBuffer = call.block;
  uint8_t* const pRegion = call.block + layout.region;
  uint8_t* const pThumbnail = call.block + layout.thumbnail;
  uint8_t* const pEdge33 = call.block + layout.edge33;
  uint8_t* const pGrayOut = call.block + layout.grayOut;
  uint32_t* const pLong = reinterpret_cast<uint32_t*>(call.block + layout.longSums);
  uint8_t* const pFlat = call.block + layout.flat;
  uint8_t* const pEnd = call.block + layout.size;
  NELAX_LOG("####################################### pBuffer: 0x%x\n", Address(pBuffer));
  NELAX_LOG("####################################### pRegion(pBuffer end): 0x%x\n", Address(pRegion));
  NELAX_LOG("####################################### pThumbnail(pRegion end): 0x%x\n", Address(pThumbnail));
  NELAX_LOG("####################################### pEdge33(pThumbnail end): 0x%x\n", Address(pEdge33));
  NELAX_LOG("####################################### pGrayOut/pEdge55(pEdge33 end): 0x%x\n",
            Address(pGrayOut));
  NELAX_LOG("####################################### pLong(pGrayOut end): 0x%x\n", Address(pLong));
  NELAX_LOG("####################################### pFlat: 0x%x\n", Address(pFlat));
  NELAX_LOG("####################################### end pointer: 0x%x\n", Address(pEnd));

  // The page's background and content box.
  lthSensitivity = sensitivity;
  const int32_t tw = static_cast<int32_t>(layout.tw), th = static_cast<int32_t>(layout.th);
  int32_t box[4] = {0, 0, 0, 0}, P[kLthListEntries] = {}, V[kLthListEntries] = {};
  const int32_t detected = DetectBackground(pSrc, pFlat, pNi, tw, th, u, box, p, P, V);
  if (detected == SS_BLANKPAGE) {
    call.RestoreSize();
    out.ImageHeight = H;
    ThresholdBlankPage(pDst, pSrc, pNi, pBuffer);
    out.ImageWidth = out.BW.BytesPerLine * 8;
    if (WritesBlankPage(in))
      DumpDebugImage(0, pDst, out.ImageWidth, out.ImageHeight, out.BW.BytesPerLine, 1, in.XRes, in.YRes,
                     "dynamic_bw.tif");
    NELAX_LOG(" out - blank paper\n\n");
    return 0;
  }
  if (detected != 0) {
    call.RestoreSize();
    return detected;
  }
  const int32_t left = std::min(std::max(box[0], 0), W), top = std::min(std::max(box[1], 0), H);
  const int32_t right = std::min(std::max(box[2], 0), W), bottom = std::min(std::max(box[3], 0), H);
  const int32_t clamped[4] = {left, top, right, bottom};

  // The region pass: working image, thumbnail, page and dark levels.
  uint8_t pageLevel = 0, darkLevel = 0;
  uint32_t count = 0;
  const uint32_t classes = lthRegionPass(pBuffer, pSrc, pThumbnail, pNi, P, V, kLthListEntries - 1,
                                         &pageLevel, p, clamped, u, &count, &darkLevel);
  darkLevel = static_cast<uint8_t>(std::min<int32_t>(darkLevel, V[9]));
  lthSensitivity = std::max(lthSensitivity, 1);
  lthSensitivity2 = 2 * lthSensitivity;
  lthSensitivityHalf = std::max(lthSensitivity / 2, 1);
  const int32_t s = lthSensitivity;

  // The margin rows above and below the page, in pBuffer and the thumbnail.
  const int64_t Wp = layout.Wp, Hp = layout.Hp;
  for (int32_t r = 0; r < p; ++r) {
    memcpy(pBuffer + r * Wp, pBuffer + p * Wp, static_cast<size_t>(Wp));
    memcpy(pBuffer + (Hp - 1 - r) * Wp, pBuffer + (Hp - p - 1) * Wp, static_cast<size_t>(Wp));
    memcpy(pThumbnail + static_cast<ptrdiff_t>(r) * tw, pThumbnail + static_cast<ptrdiff_t>(p) * tw,
           static_cast<size_t>(tw));
    memcpy(pThumbnail + static_cast<ptrdiff_t>(th - 1 - r) * tw,
           pThumbnail + static_cast<ptrdiff_t>(th - p - 1) * tw, static_cast<size_t>(tw));
  }

  // Edge strength, its classes and the cleaning of lone edge cells.
  const int32_t X0 = left / u + p, Y0 = top / u + p, X1 = right / u + p, Y1 = bottom / u + p;
  const size_t cells = static_cast<size_t>(tw) * static_cast<size_t>(th);
  memset(pEdge33, 0, 2 * cells);
  memset(pGrayOut, 0, 2 * cells);
  uint32_t M3 = 255, M5 = 255, H3[256], H5[256];
  lthEdgeAccumulate(pThumbnail, tw, th, X0, Y0, X1, Y1, pEdge33, pGrayOut, &M3, &M5);
  int64_t N = 1;
  int32_t mean3 = 1, mean5 = 1;
  lthNormaliseEdges(pEdge33, pGrayOut, tw, th, X0, Y0, X1, Y1, M3, M5, H3, H5, &N, &mean3, &mean5);
  const int32_t T3 = lthEdgeHistogramThreshold(H3, N, mean3, false);
  const int32_t T5 = lthEdgeHistogramThreshold(H5, N, mean5, true);
  const int32_t e3 = T3 + s > 21 ? T3 + s - 20 : kLeastEdgeThreshold;
  const int32_t e5 = T5 + s > 21 ? T5 + s - 20 : kLeastEdgeThreshold;
  lthClassifyCells(pEdge33, pGrayOut, tw, X0, Y0, X1, Y1, e3, e5);
  NELAX_LOG(" PageLevel=%d, DarkLevel=%d, Classes=%u, M3=%u, M5=%u, e3=%d, e5=%d\n", pageLevel, darkLevel,
            classes & 0xFFu, M3, M5, e3, e5);

  bool written = false;
  if (e3 > kQuickEdge && (classes & 0xFFu) != 0) {
    // The quick path: the page has a separate dark class; the working image is thresholded.
    call.RestoreSize();
    out.ImageHeight = H;
    const int32_t threshold = darkLevel + (s + darkLevel < P[1] ? 5 : 0);
    if (lthPackBits(pDst, pBuffer, H, W, out.BW.BytesPerLine, threshold, in.Background, clamped, p) != 0 &&
        pStatus)
      *pStatus = SS_CONVERTFAILED;
    out.ImageWidth = out.BW.BytesPerLine * 8;
    written = true;
  } else {
    // Flat regions and the edge directions.
    lthQuantizeLevels(pFlat + layout.Q, pFlat, pNi, u, P, V, p, darkLevel);
    if (lthFlatColor(pFlat, pGrayOut, pRegion, pEdge33, pThumbnail, in.Background, left / u / 2, top / u / 2,
                     right / u / 2, bottom / u / 2, tw, th, p, V) != 0) {
      in.Background = call.background;
      return fail(ERR_LOWMEMORY, SS_LOWMEMORY);
    }
    if (u != 4) lthMarkEdgeDirections(pEdge33, pGrayOut, tw, th);

    // The page thresholded band by band between the rows above and below the box.
    LthBandTables tables;
    lthDivisorTables(tables, p, s, pRegion[static_cast<size_t>(Y0) * tw + p] == kLthMarked);
    auto copyRows = [&](int32_t from, int32_t to) {
      for (int32_t y = from; y < to; ++y)
        memcpy(pGrayOut + static_cast<size_t>(y) * W, pBuffer + (p + y) * Wp + p, static_cast<size_t>(W));
    };
    copyRows(0, top);
    if (bottom > top) {
      const uint8_t* pE = pEdge33 + static_cast<size_t>(Y0) * tw;
      const uint8_t* pR = pRegion + static_cast<size_t>(Y0) * tw;
      const uint8_t* pT = pThumbnail + static_cast<size_t>(Y0) * tw;
      const int64_t B = layout.bandRows;
      // Each band after the first starts on the last row of the one before.
      for (int32_t y = top;; y += static_cast<int32_t>(B - 1)) {
        const int32_t rows = static_cast<int32_t>(std::min<int64_t>(B, bottom - y));
        RunningSums(pBuffer + static_cast<ptrdiff_t>(y) * Wp, pLong, rows + 2 * p, Wp);
        (in.XRes >= 250 ? lthBandThresholdHi : lthBandThresholdLo)(
            pBuffer + (p + y) * Wp, pLong + p * Wp, pGrayOut + static_cast<size_t>(y) * W, &pE, &pR, &pT,
            tables, left, y, right, bottom, static_cast<int32_t>(Wp), rows, p, darkLevel, u, pGrayOut);
        if (y + rows >= bottom) break;
      }
      copyRows(bottom, H);
    } else {
      copyRows(top, H);
    }

    call.RestoreSize();
    out.ImageHeight = H;
    const int32_t f = lthFinalThreshold(pageLevel);
    if (out.OutMode & 1) {
      if (lthPackBits(pDst, pGrayOut, H, W, out.BW.BytesPerLine, f, in.Background, clamped, 0) != 0 &&
          pStatus)
        *pStatus = SS_CONVERTFAILED;
      out.ImageWidth = out.BW.BytesPerLine * 8;
      written = true;
    } else {
      out.ImageWidth = W;
    }
  }

  in.Background = call.background;
  FreeMemory(call.block);
  call.block = nullptr;
  if (written)
    DumpDebugImage(0, pDst, out.ImageWidth, out.ImageHeight, (out.ImageWidth + 7) / 8, 1, in.XRes, in.YRes,
                   "dynamic_bw.tif");
  NELAX_LOG(" DoNelax2 out \n");
  return 0;
}
