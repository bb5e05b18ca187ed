// The second dynamic threshold's histogram analysis and its two ends: the peak scan (content and
// channel variants), the page levels of lthHistogramLevels, the level map of the flat planes and
// the packing of a gray plane into 1-bit rows.
#include <algorithm>
#include <cstring>

#include "lThresholdNelax.h"

namespace {

// The histogram read with every bin past the last one as 0.
struct Bins {
  const uint32_t* hist;
  int64_t operator[](int64_t i) const { return (i >= 0 && i < kLthPeakBins) ? hist[i] : 0; }
};

// A scan never takes more steps than this; every step moves its position forward, so the bound is
// only a guard.
constexpr int32_t kScanGuard = 4096;

}  // namespace

int32_t lthPeakScan(const uint32_t* hist, LthScanVariant variant, int64_t h, uint32_t total, int32_t limit,
                    int32_t* P, int32_t* V) {
  const Bins H{hist};
  const bool content = variant == kLthContentScan;
  V[0] = content ? 1 : 0;
  int32_t i = 0;
  uint8_t u = 0;  // the floor is kept to 8 bits
  int32_t v = -2;
  for (int32_t guard = 0; i < limit && guard < kScanGuard; ++guard) {
    const int32_t w = u <= v + 2 ? v + 2 : u + 1;
    if (w > 255) {
      P[i] = V[i] = kLthNone;
    } else {
      int64_t J = content ? std::max(H[V[i]], h) : H[V[i]];
      int64_t K = H[w];
      int64_t L = 0;
      int32_t c = w, ws = w, from = w;
      P[i] = w;
      for (int32_t steps = 0; steps < kScanGuard; ++steps) {
        // Climb from `from` to the next peak that stands above the reference level.
        const int64_t N = std::max<int64_t>(H[u] - 2 * h, 0);
        int32_t x = from;
        for (; x <= 255; ++x) {
          if (H[x] < J && H[x] < N) {
            u = static_cast<uint8_t>(x);
            J = H[x] + 2 * h;
          } else if (H[x] >= J && H[x + 1] < H[x] && H[x + 2] < H[x] && H[x + 1] != 0) {
            break;
          }
        }
        if (x > 255) x = kLthNone;
        L = H[x];
        if (x == kLthNone || H[x] > K) c = x;
        P[i] = c;
        // Descend to the valley that closes it; a dip too shallow, or a rise, climbs on.
        int32_t m = x;
        if (x == kLthNone && H[ws] < H[ws + 1]) {
          ws += 2;
          m = ws;
        }
        int32_t k = m + 1;
        bool climbOn = false;
        if (k <= 255) {
          for (;; ++k) {
            if (k >= kLthNone) {
              k = kLthNone;
              break;
            }
            if (H[k] == 0 || (H[k] < H[k + 1] && H[k] < H[k + 2])) {
              climbOn = !(H[c] >= H[k] + h);
              break;
            }
            if (H[k] > H[m]) {
              climbOn = true;
              break;
            }
          }
        }
        if (climbOn) {
          from = k;
          K = H[c];
          continue;
        }
        V[i] = k;
        // A peak whose valley lies within two bins and that stands little above the next bin is
        // too narrow: the climb goes on past it.
        if (m <= 255 && k - P[i] <= 2 && H[P[i]] < L / 4 + H[k + 1]) {
          J = H[k] > h ? H[k] / 2 : std::max(std::min((H[k] + H[k + 1]) / 2, 2 * H[k]), h);
          from = k + 1;
          K = H[P[i]];
          c = P[i];
          continue;
        }
        break;
      }
    }
    // Acceptance: the first peak always; a later one unless it merges into the one before.
    const int32_t p = P[i];
    if (p > 254) break;
    bool merge = false;
    if (i > 0) {
      const int32_t q = V[i - 1];
      merge = content ? (H[p] < H[q] + total / 2000 && p <= q + 15) || (H[p] < H[P[i - 1]] && p <= q + 4)
                      : H[p] < H[q] + h;
    }
    if (!merge) {
      V[i + 1] = V[i];
      u = static_cast<uint8_t>(V[i]);
      v = V[i];
      ++i;
      continue;
    }
    const int32_t q = V[i - 1];
    bool moved = false;
    if (content ? (H[q] > H[V[i]] && V[i] <= 255) : H[V[i]] < H[q]) {
      V[i - 1] = V[i];
      moved = true;
    }
    u = static_cast<uint8_t>(V[i - 1]);
    v = (!content || moved) ? V[i] : P[i];
  }
  return i;
}

uint32_t lthHistogramLevels(const uint32_t* hist, uint32_t total, int32_t* P, int32_t* V, int32_t n,
                            uint8_t* M, const int32_t* /*box*/, uint8_t background, uint8_t* pT) {
  const Bins H{hist};
  const int64_t S = lthSensitivity, S2 = lthSensitivityHalf;
  int32_t g = std::min<int32_t>(*M, 128);
  for (int32_t k = 0; k < n; ++k) P[k] = 0;
  const int32_t i = lthPeakScan(hist, kLthContentScan, total / 1000u, total, n - 1, P, V);
  int32_t T = V[0] & 0xFF;
  V[n - 1] = V[1];

  // The tallest peak.
  int32_t o = 0;
  if (i >= 2 && P[1] <= 255)
    for (int32_t t = 1; t < i && P[t] <= 255; ++t)
      if (H[P[t]] > H[P[o]]) o = t;

  // The dark foot of the first peak, and the cumulative cuts of a light page.
  bool endedOn15 = false;
  if ((o == 0 && V[1] > 255) || T >= 128 || (o == 1 && P[1] > 128)) {
    int64_t l = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
      int32_t t = P[0];
      while (t > 15 && !(H[t] < H[t - 1] + l && H[t] < H[t - 2] + l)) --t;
      int32_t last = t;
      if (t > 15) {
        V[n - 1] = t;
        T = t;
        if (P[0] >= 128 && P[1] - P[0] <= 29) {
          total /= 20u;
          int64_t sum = 0;
          int32_t j = 0;
          for (; j < t; ++j) {
            sum += H[j];
            if (sum > total) break;
          }
          T = j;  // t when no sum passes
          last = j;
        }
        if (i <= 2 && T >= 128) {
          int64_t sum = 0;
          int32_t j = 0;
          for (; j <= 126; ++j) {
            sum += H[j];
            if (sum > total / 16u) break;
          }
          T = g = j;  // 127 when no sum passes
          last = j;
        }
      }
      endedOn15 = last == 15;
      if (!(endedOn15 && pass == 0)) break;
      l = std::max<int64_t>(total / 1000u, 1);
    }
  }

  // The middle level.
  if (o == 0) {
    bool above = P[1] > 128;
    for (int32_t j = 1; j < i; ++j) above = above || P[j] > 128;
    V[n] = above ? 128 : (T + P[1]) / 2;
  } else {
    V[n] = (V[o - 1] + P[o]) / 2;
  }

  uint32_t result = 0x80000000u;
  if (o == 1 && !endedOn15 && P[1] <= 79 && P[1] - T <= 49 && V[n - 1] - P[1] > 2 * S &&
      4 * H[V[n - 1]] < H[P[1]] && H[P[1]] < 2 * H[P[0]]) {
    result |= 1u;  // a narrow dark second peak
  } else if (o == 1 && V[2] > 255) {
    V[n - 1] = g <= V[n - 1] ? g : T;
  } else if (background >= 128 && o == 0 && P[0] > 127) {
    T = V[n - 1] = P[0] > 157 ? 127 : P[0] - 30;
    if (g + S2 > V[0]) *M = static_cast<uint8_t>(T);
  }

  if (T <= 126 && V[n - 1] > 255) V[n - 1] = 127;
  if (background >= 128 && V[n - 1] > 127 && V[n - 1] + S > background)
    V[n - 1] = static_cast<int32_t>(std::max<int64_t>(T, V[n - 1] - S));
  if (T > 2 * P[0] && T - P[0] > 30) T = (T + P[0]) / 2;
  *pT = static_cast<uint8_t>(T);
  return result;
}

void lthQuantizeLevels(const uint8_t* plane1, uint8_t* plane0, const NIDATA* pNi, int32_t s, const int32_t* P,
                       int32_t* V, int32_t m, uint8_t thr) {
  const int64_t cols64 = s > 0 ? (static_cast<int64_t>(pNi->InImage.Pixel) - 2 * m) / (2 * s) : 0;
  const int64_t rows64 = s > 0 ? (static_cast<int64_t>(pNi->InImage.Line) - 2 * m) / (2 * s) : 0;
  const int32_t cols = static_cast<int32_t>(std::max<int64_t>(cols64, 0));
  const int32_t rows = static_cast<int32_t>(std::max<int64_t>(rows64, 0));
  // The class limit: the last valley at or below 127.
  int32_t G = 9, g = 0;
  while (g < 10 && V[g] <= 127) ++g;
  if (g == 0) {
    G = 0;
    V[0] = P[0] >= 64 ? thr : 127;
  } else if (g < 10) {
    G = g - 1;
  }
  if (rows <= 2 || cols <= 0) return;
  const bool mode1 = (V[9] != 128 && V[9] > V[8]) || P[0] > 128;
  const int32_t limit = mode1 ? 254 : 127;
  const size_t stride = static_cast<size_t>(cols);
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t* g1 = plane1 + y * stride;
    uint8_t* l0 = plane0 + y * stride;
    // The border runs at both ends carry their 128 to the rows above and below.
    auto mark = [&](int32_t x) {
      l0[x] = kLthMarked;
      if (g1[x - static_cast<ptrdiff_t>(stride)] == kLthMarked)
        l0[x - static_cast<ptrdiff_t>(stride)] = kLthMarked;
      if (g1[x + stride] == kLthMarked) l0[x + stride] = kLthMarked;
    };
    int32_t a = 0;
    for (; a < cols && g1[a] == kLthMarked; ++a) mark(a);
    int32_t b = cols - 1;
    for (; b > a && g1[b] == kLthMarked; --b) mark(b);
    for (int32_t x = a; x <= b && x < cols; ++x) {
      const int32_t v = g1[x];
      int32_t level = 255;
      if (v >= V[G] || v >= 128) {
        level = 255;
      } else if (v <= V[0] && (mode1 || P[1] <= 127)) {
        level = V[0];
      } else {
        for (int32_t k = 1; k <= 4 && k <= G; ++k)
          if (v <= V[k] && P[k + 1] <= limit) {
            level = V[k];
            break;
          }
      }
      l0[x] = static_cast<uint8_t>(level);
    }
  }
}

int32_t lthPackBits(uint8_t* out, const uint8_t* src, int32_t rows, int32_t width, int32_t bytesPerLine,
                    int32_t threshold, int32_t /*background*/, const int32_t* /*box*/, int32_t margin) {
  if (!out || !src || rows <= 0 || width <= 0 || bytesPerLine <= 0) return 0;
  const int32_t n =
      static_cast<int64_t>(width) < 8 * static_cast<int64_t>(bytesPerLine) ? width >> 3 : bytesPerLine;
  const size_t stride = static_cast<size_t>(width) + 2 * static_cast<size_t>(margin);
  const int32_t t = std::max(std::min(threshold, 256), 0);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* p = src + (static_cast<size_t>(y) + margin) * stride + margin;
    uint8_t* o = out + static_cast<size_t>(y) * bytesPerLine;
    for (int32_t j = 0; j < n; ++j, p += 8) {
      uint32_t byte = 0;
      for (int32_t b = 0; b < 8; ++b) byte = (byte << 1) | (p[b] >= t);
      o[j] = static_cast<uint8_t>(byte);
    }
  }
  return 0;
}
