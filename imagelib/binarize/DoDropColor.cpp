// The pixel kernel of the automatic colour drop-out: each pixel's distance from the drop colours'
// lines through the paper colour, the ramp's ends from the distance histogram, the gray map and
// its 1-bit form; and the merge of two gray results.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AutoColorDropout.h"
#include "Public.h"
#include "lThreshold.h"

namespace {

constexpr uint32_t kDropLog = 1;
constexpr int32_t kSlots = 6;
constexpr int32_t kHistogramBins = 500;
constexpr int32_t kMaxDistance = kHistogramBins - 1;
constexpr uint8_t kOutModeGray = 2;
constexpr int32_t kNoDarkening = 10;
constexpr int32_t kModeAutomatic = 5;

#define DROP_WHERE "AutoColorDropout", __LINE__, "DoDropColor"

struct PixelLayout {
  int32_t bytes, first;
};

bool LayoutOf(uint8_t scanMode, PixelLayout* layout) {
  switch (scanMode & 0x7F) {
    case 4:
      *layout = {3, 0};
      return true;
    case 8:
      *layout = {4, 0};
      return true;
    case 16:
      *layout = {4, 1};
      return true;
    default:
      return false;
  }
}

// A drop line: its 1024-scaled normal toward the keep colour and its offset.
struct DropLine {
  int32_t N[3];
  int32_t O;
};

}  // namespace

bool DropLineNormal(const int32_t d[3], const int32_t k[3], int32_t N[3]) {
  const int64_t dd = int64_t{d[0]} * d[0] + int64_t{d[1]} * d[1] + int64_t{d[2]} * d[2];
  if (dd == 0) return false;
  const int64_t kd = int64_t{k[0]} * d[0] + int64_t{k[1]} * d[1] + int64_t{k[2]} * d[2];
  const int64_t kk = int64_t{k[0]} * k[0] + int64_t{k[1]} * k[1] + int64_t{k[2]} * k[2];
  // |v|^2 x |d|^2 = |k|^2 |d|^2 - (k.d)^2, exact in integers: zero exactly when k lies on the line.
  if (kk * dd - kd * kd == 0) return false;
  const long double t = static_cast<long double>(kd) / static_cast<long double>(dd);
  long double v[3], len = 0;
  for (int c = 0; c < 3; ++c) {
    v[c] = k[c] - t * d[c];
    len += v[c] * v[c];
  }
  len = sqrtl(len);
  for (int c = 0; c < 3; ++c) N[c] = static_cast<int32_t>(1024.0L * (v[c] / len));
  return true;
}

namespace {

bool IsBlack(const DropColorEntry& e) { return e.R == 0 && e.G == 0 && e.B == 0; }

// The number of lines: 1 when slots 2-6 are black, j when slots 1..j are not and the rest are, 6
// otherwise (black slots then act as drop colours too).
int32_t LineCount(const DropColorEntry* slots) {
  int32_t used = 1;
  while (used < kSlots && !IsBlack(slots[used])) ++used;
  for (int32_t s = used; s < kSlots; ++s)
    if (!IsBlack(slots[s])) return kSlots;
  return used;
}

struct Ramp {
  int32_t lo, hi, scale;
  uint8_t Gray(int32_t D) const {
    if (D >= hi) return 0;
    if (D <= lo) return 255;
    return static_cast<uint8_t>(255 - (((D - lo) * scale) >> 10));
  }
  // The ramp position of a distance strictly between lo and hi.
  int32_t Step(int32_t D) const { return ((D - lo) * scale) >> 10; }
};

}  // namespace

// The ends of the ramp from the histogram of the distances (exposed for the tests through the
// drop-out's behaviour; kept here beside the kernel).
static Ramp RampOf(const uint32_t* H, uint64_t npix, int32_t M) {
  const uint64_t T60 = static_cast<uint64_t>(0.6 * static_cast<double>(npix));
  const uint64_t T01 = static_cast<uint64_t>(0.001 * static_cast<double>(npix));
  const int32_t valleyLimit = M <= 255 ? 252 : M - 4;
  const int32_t top = M <= 255 ? 255 : M - 1;
  const int32_t steps = M <= 255 ? 256 : M;
  uint64_t topSum = 0, bottomSum = 0;
  int32_t hi = -1, valley = -1;
  bool bottomMark = false;
  for (int32_t s = 0; s < steps; ++s) {
    const int32_t i = s, j = top - s;
    topSum += H[j];
    if (hi < 0 && topSum > T01) hi = j;
    bottomSum += H[i];
    if (!bottomMark && bottomSum > T60) bottomMark = true;
    if (valley < 0 && i >= 3 && i < valleyLimit && H[i - 3] > H[i - 2] && H[i - 2] > H[i - 1] &&
        H[i - 1] > H[i]) {
      if (bottomSum > T60 && H[i] <= H[i + 1])
        valley = i;
      else if (H[i] > H[i + 1] && H[i + 1] > H[i + 2] && H[i + 2] > H[i + 3] && H[i] - H[i + 1] <= 999 &&
               H[i + 1] - H[i + 2] <= 999 && H[i + 2] - H[i + 3] <= 999)
        valley = i;
    }
    if (hi >= 0 && bottomMark && valley >= 0) break;
  }
  if (hi < 0) hi = 0;
  if (valley < 0) valley = 0;
  Ramp r{valley <= hi / 2 ? valley : 11, hi, 0};
  if (r.hi == M) r.hi = M - 4;
  // The slope only where a distance can fall on the ramp.
  if (r.hi > r.lo) r.scale = static_cast<int32_t>(255.0 / (r.hi - r.lo) * 1024.0);
  return r;
}

int32_t MergeDropImages(const uint8_t* pA, int32_t width, int32_t height, const uint8_t* pB,
                        uint8_t** ppOut) {
  const size_t n = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  uint8_t* out = *ppOut;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = pA[i], b = pB[i];
    out[i] = a > 244 || b > 244 ? 255 : a > b ? a : b;
  }
  return 0;
}

void DropDescribeGrayIntermediate(NIDATA* pNi, int32_t width) {
  pNi->InImage.BitsPerPixel = 8;
  pNi->InImage.ScanMode = 2;
  pNi->InImage.Channels = 1;
  pNi->OutImage.BW.ThresholdMode = 1;
  pNi->InImage.BytesPerLine = width;
  pNi->OutImage.BW.BytesPerLine = static_cast<uint16_t>(width >> 3);
}

namespace {

// Every value above the step and below 255 made darker by it.
void Darken(uint8_t* out, size_t n, int32_t w) {
  for (size_t i = 0; i < n; ++i)
    if (out[i] > w && out[i] != 255) out[i] = static_cast<uint8_t>(out[i] - w);
}

}  // namespace

int32_t DoDropColor(const uint8_t* pSrc, int32_t width, int32_t height, uint16_t xres, int32_t mode,
                    const uint8_t* pPlane, int32_t planeValue, DropColorEntry* pEntries, int32_t count,
                    int32_t bgR, int32_t bgG, int32_t bgB, int32_t keepR, int32_t keepG, int32_t keepB,
                    int32_t darken, uint8_t** ppOut, int32_t* /*pOutWidth*/, int32_t* /*pOutHeight*/,
                    NIDATA* pNi, int32_t* pStatus) {
  LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", DROP_WHERE);
  LogMessage(kDropLog, "", "", "[%s:%d] %s in: Keep_R=%d , Keep_G=%d, Keep_B=%d \n", DROP_WHERE, keepR, keepG,
             keepB);
  LogMessage(kDropLog, "", "", "[%s:%d] %s in: BackGround_R=%d , BackGround_G=%d, BackGround_B=%d \n",
             DROP_WHERE, bgR, bgG, bgB);
  if (count > kSlots || count <= 0) return ERR_NOTSUPPORT;
  for (int32_t i = 0; i < count; ++i)
    LogMessage(kDropLog, "", "", "[%s:%d] %s in: Drop_R=%d , Drop_G=%d, Drop_B=%d \n", DROP_WHERE,
               pEntries[i].R, pEntries[i].G, pEntries[i].B);
  PixelLayout layout;
  if (!LayoutOf(pNi->InImage.ScanMode, &layout) || width <= 0 || height <= 0) return ERR_NOTSUPPORT;
  const uint64_t npix = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (npix * 4 > UINT32_MAX) return ERR_LOWMEMORY;
  int32_t* dist = static_cast<int32_t*>(AllocMemory(nullptr, static_cast<uint32_t>(npix * 4), kPXAllocZero));
  if (!dist) return ERR_LOWMEMORY;

  // The entries equal to the background leave the list; the colours of the later ones move up.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const DropColorEntry& e = pEntries[i];
    if (e.R == bgR && e.G == bgG && e.B == bgB) continue;
    pEntries[kept].R = e.R;
    pEntries[kept].G = e.G;
    pEntries[kept].B = e.B;
    ++kept;
  }
  if (kept == 0) {
    FreeMemory(dist);
    return 1;
  }
  DropColorEntry slots[kSlots] = {};
  for (int32_t i = 0; i < kept; ++i) slots[i] = pEntries[i];
  const int32_t m = LineCount(slots);

  const int32_t bg[3] = {bgR, bgG, bgB};
  const int32_t k[3] = {keepR - bgR, keepG - bgG, keepB - bgB};
  DropLine lines[kSlots];
  int32_t nLines = 0, M = -1, Mall = -1;
  for (int32_t s = 0; s < m; ++s) {
    const int32_t d[3] = {slots[s].R - bgR, slots[s].G - bgG, slots[s].B - bgB};
    DropLine& L = lines[nLines];
    if (!DropLineNormal(d, k, L.N)) continue;
    L.O = L.N[0] * bg[0] + L.N[1] * bg[1] + L.N[2] * bg[2];
    const int32_t reach = std::abs(L.O >> 10);
    if (Mall < 0 || reach < Mall) Mall = reach;
    // With all six slots in use the bound comes from the first five.
    if (m < kSlots || s < kSlots - 1)
      if (M < 0 || reach < M) M = reach;
    ++nLines;
  }
  if (nLines == 0) {
    FreeMemory(dist);
    return 1;
  }
  if (M < 0) M = Mall;
  if (M > kMaxDistance) M = kMaxDistance;

  uint32_t H[kHistogramBins] = {};
  const uint8_t* px = pSrc + layout.first;
  for (uint64_t p = 0; p < npix; ++p, px += layout.bytes) {
    int32_t D = -1;
    for (int32_t l = 0; l < nLines; ++l) {
      const int32_t* N = lines[l].N;
      const int32_t v = std::abs((N[0] * px[0] + N[1] * px[1] + N[2] * px[2] - lines[l].O) >> 10);
      if (D < 0 || v < D) D = v;
    }
    if (D > M) D = M;
    dist[p] = D;
    ++H[D];
  }
  const Ramp ramp = RampOf(H, npix, M);

  pNi->OutImage.Gray.Method = 2;
  const int32_t w = 2 * darken + 1;
  const bool grayOut = pNi->OutImage.OutMode == kOutModeGray;
  const uint8_t* G = pSrc + layout.first + 1;
  uint8_t* plane = nullptr;
  if (!grayOut) {
    plane = static_cast<uint8_t*>(AllocMemory(nullptr, static_cast<uint32_t>(npix), kPXAllocZero));
    if (!plane) {
      FreeMemory(dist);
      return ERR_LOWMEMORY;
    }
  }
  uint8_t* out = grayOut ? *ppOut : plane;
  const bool automatic = mode == kModeAutomatic && pPlane;
  if (automatic && !grayOut) {
    for (uint64_t p = 0; p < npix; ++p) {
      const int32_t D = dist[p];
      uint8_t v;
      if (pPlane[p] == planeValue || D >= ramp.hi)
        v = 0;
      else if (D <= ramp.lo)
        v = 255;
      else {
        const int32_t x = ramp.Step(D);
        v = x > 55 ? 0 : x == 0 ? 255 : pPlane[p] != 0 ? 0 : 255;
      }
      plane[p] = v;
    }
  } else {
    if (!automatic) LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", "AutoColorDropout", __LINE__, "9");
    if (!pPlane && !grayOut)
      LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", "AutoColorDropout", __LINE__, "9-1");
    for (uint64_t p = 0; p < npix; ++p)
      out[p] = pPlane && pPlane[p] == planeValue ? G[p * layout.bytes] : ramp.Gray(dist[p]);
    if (grayOut) {
      if (pNi->OutImage.Gray.DropThreshold != kNoDarkening) Darken(out, npix, w);
    } else {
      DumpDebugImage(0, plane, width, height, width, 2, xres, xres, "ACD_test.tif");
    }
  }
  FreeMemory(dist);
  if (grayOut) return 0;

  if (!pPlane) LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", "AutoColorDropout", __LINE__, "9-2");
  DropDescribeGrayIntermediate(pNi, width);
  const int32_t r = DynamicThreshold(*ppOut, plane, pNi, pNi->InImage.Line, pStatus, 0);
  FreeMemory(plane);
  if (!pPlane) LogMessage(kDropLog, "", "", "[%s:%d] %s in: \n", "AutoColorDropout", __LINE__, "9-3");
  return r;
}
