// The black background's level from edge samples or the histogram, the mask of what is brighter,
// and the clean-up of lone mask pixels.
#include <cstddef>

#include "MCDCommon.h"
#include "MCDMask.h"

namespace {

constexpr char kSource[] = "MCDMarkBackground";
constexpr int kSamplesPerScan = 21;
constexpr int kEdgeStep = 30;       // an edge: neighbours more than this apart
constexpr double kDarkSide = 45.0;  // a sample: the dark side's mean below this

// The lines of one edge scan: line k starts at first + k x lineStep and runs lineLength pixels
// pixelStep apart.
struct ScanLines {
  ptrdiff_t first, lineStep;
  int32_t lines;
  ptrdiff_t pixelStep;
  int32_t lineLength;
};

struct ScanResult {
  int samples = 0;
  double total = 0;
};

// The mean of five pixels from p on, step apart, as the scans take it.
inline double MeanOfFive(const uint8_t* p, ptrdiff_t step) {
  const int sum = p[0] + p[step] + p[2 * step] + p[3 * step] + p[4 * step];
  return sum * 0.2;
}

// A scan samples the dark side of the edges it crosses. Its state (0 none yet, 1 took a rising
// edge, 2 took a falling edge) carries over from line to line, so that once it has sampled one
// kind of edge it ignores the other; it stops at its 21st sample.
ScanResult RunScan(const uint8_t* area, const ScanLines& s) {
  ScanResult result;
  int state = 0;
  const ptrdiff_t d = s.pixelStep;
  for (int32_t k = 0; k < s.lines; ++k) {
    const uint8_t* line = area + s.first + k * s.lineStep;
    for (int32_t at = 5; at <= s.lineLength - 7; ++at) {
      const uint8_t* c = line + at * d;
      const int rise = c[d] - c[0];
      double mean;
      if (rise > kEdgeStep && state != 2) {
        mean = MeanOfFive(c - 5 * d, d);
        if (mean >= kDarkSide) continue;
        state = 1;
      } else if (-rise > kEdgeStep && state != 1) {
        mean = MeanOfFive(c + d, d);
        if (mean >= kDarkSide) continue;
        state = 2;
      } else {
        continue;
      }
      result.total += mean;
      if (++result.samples == kSamplesPerScan) return result;
    }
  }
  return result;
}

// The threshold from the darkest histogram peak of more than 2000 pixels between levels 1 and 69
// over all pixels but the last; false when there is none.
bool HistogramThreshold(const uint8_t* area, int64_t pixels, double* threshold) {
  int64_t hist[256] = {};
  for (int64_t i = 0; i < pixels - 1; ++i) ++hist[area[i]];
  for (int p = 1; p <= 69; ++p)
    if (hist[p] >= hist[p - 1] && hist[p] >= hist[p + 1] && hist[p] > 2000) {
      *threshold = p + 10;
      return true;
    }
  return false;
}

// Clears, in place and in row order, each nonzero pixel of mask rows and columns 2 to n - 2 (the
// test area without its outer ring) with more than four of its eight neighbours 0.
void CleanLonePixels(uint8_t* mask, int32_t mw, int32_t mh) {
  for (int32_t r = 2; r <= mh - 3; ++r) {
    uint8_t* row = mask + static_cast<int64_t>(r) * mw;
    for (int32_t c = 2; c <= mw - 3; ++c) {
      if (!row[c]) continue;
      const uint8_t* up = row + c - mw;
      const uint8_t* down = row + c + mw;
      const int zeros = (up[-1] == 0) + (up[0] == 0) + (up[1] == 0) + (row[c - 1] == 0) + (row[c + 1] == 0) +
                        (down[-1] == 0) + (down[0] == 0) + (down[1] == 0);
      if (zeros > 4) row[c] = 0;
    }
  }
}

}  // namespace

int32_t MCDMarkBackground(const uint8_t* area, int32_t W, int32_t H, uint8_t* mask) {
  const McdTrace trace(kMcdTierStep, __func__, "MCDMark", kSource, __LINE__);
  const bool empty = W <= 0 || H <= 0;
  const ptrdiff_t w = W;
  // Rows left to right; columns W - 1 down to 1 downwards; rows H - 1 up to 1 right to left;
  // columns 0 to W - 1 upwards.
  const ScanLines scans[4] = {{0, w, H, 1, W},
                              {w - 1, -1, W - 1, w, H},
                              {(H - 1) * w + w - 1, -w, H - 1, -1, W},
                              {(H - 1) * w, 1, W, -w, H}};
  int found = 0;
  double totals = 0;
  for (const ScanLines& s : scans) {
    if (empty) break;
    const ScanResult r = RunScan(area, s);
    if (r.samples == kSamplesPerScan) ++found, totals += r.total;
  }
  double threshold;
  if (found > 0) {
    // Each found scan holds 21 samples, and still the sum is divided by 20 per scan.
    const double background_avg = totals / (20 * found);
    LogMessage(kMcdTierStep.level, "", kMcdTierStep.prefix, "\n [%s:%d]  \n background_avg: %f \n", kSource,
               __LINE__, background_avg);
    threshold = background_avg + 5.0;
  } else {
    LogMessage(kMcdTierStep.level, "", kMcdTierStep.prefix, "\n [%s:%d]  \n background_avg: %f \n", kSource,
               __LINE__, -1.0);
    if (empty || !HistogramThreshold(area, static_cast<int64_t>(W) * H, &threshold)) {
      LogMessage(kMcdTierStep.level, "", kMcdTierStep.prefix, "\n [%s:%d]  \n %s \n", kSource, __LINE__,
                 "Didn't find black background!");
      return 1;
    }
  }
  const int32_t mw = W + 2;
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* in = area + static_cast<int64_t>(r) * W;
    uint8_t* out = mask + static_cast<int64_t>(r + 1) * mw + 1;
    for (int32_t c = 0; c < W; ++c) out[c] = in[c] > threshold && in[c] > 25 ? 255 : 0;
  }
  CleanLonePixels(mask, mw, H + 2);
  trace.Out(__LINE__);
  return 0;
}
