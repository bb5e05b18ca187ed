// The histogram method's second stage: the reduced copy binarised by its background, cleaned by
// 3 x 3 morphology, the background that touches the borders painted white row by row and column
// by column, and the width of the border that the decision ignores.
#include <cstdlib>

#include "BPblankshared.h"
#include "HistogramMorphology.h"
#include "Public.h"

namespace {

constexpr int32_t kNarrowMargin = 6;
constexpr int32_t kWideMargin = 11;

// BWByBack: 255 for the background's side of ValleyLevel, 0 for the paper's (the band of 20
// rows at the top and bottom stays 0 for a light background above light paper).
void Binarise(const BlankPageState& st, uint8_t* b) {
  const int32_t W = st.new_width3, H = st.new_height3, V = st.ValleyLevel;
  const uint8_t* s = st.ScaleImage;
  for (int32_t k = 0; k < st.nSize - 1; ++k) {
    const int32_t v = s[k], y = k / W;
    uint8_t out;
    if (st.PaperLevel == st.SecondPeakLevel)
      out = v < V ? 0 : 255;
    else if (st.BackLevel > 180 && st.PaperLevel > 180 && st.BackLevel > st.PaperLevel)
      out = (v < V && y >= 20 && y <= H - 20) ? 255 : 0;
    else if (st.BackLevel <= 127)
      out = v < V ? 255 : 0;
    else
      out = v < V ? 0 : 255;
    b[k] = out;
  }
}

// The fill of one line (a row, or a column with rows and columns exchanged): b(l, p) and s(l, p)
// address line l at position p.
struct FillLines {
  uint8_t* s;
  const uint8_t* b;
  int32_t lines, length;
  size_t lineStep, posStep;

  uint8_t B(int32_t l, int32_t p) const { return b[l * lineStep + p * posStep]; }
  void Paint(int32_t l, int32_t p) const { s[l * lineStep + p * posStep] = 255; }

  // One step of the scan from the start of line l at position p (dir 1) or from its end (dir -1);
  // true when the scan stops.
  bool Step(int32_t l, int32_t p, int32_t dir) const {
    if (B(l, p) == 0 && B(l, p + dir) == 0) {
      Paint(l, p);
      return false;
    }
    const int32_t third = dir > 0 ? 2 : length - 3;
    if (B(l, third) == 255) return true;
    const bool cleanEdge = B(l - 1, p - dir) == 0 && B(l, p - dir) == 0 && B(l + 1, p - dir) == 0 &&
                           B(l, p) == 0 && B(l, p + dir) == 255;
    const bool beyond = B(l - 1, p + dir) == 255 || B(l - 1, p + 2 * dir) == 255 ||
                        B(l, p + 2 * dir) == 255 || B(l + 1, p + 2 * dir) == 255 || B(l + 1, p + dir) == 255;
    if (cleanEdge && beyond) {
      Paint(l, p);
      return true;
    }
    return false;
  }

  void Run() const {
    for (int32_t l = 0; l < lines; ++l) {
      bool startStopped = false, endStopped = false;
      for (int32_t j = 0; j < length; ++j) {
        const int32_t p = j, q = length - 1 - j;
        if (l == 0 || l == lines - 1 || p <= 1 || p >= length - 2) {
          Paint(l, p);
          Paint(l, q);
          continue;
        }
        if (!startStopped) startStopped = Step(l, p, 1);
        if (endStopped) {
          if (startStopped) break;
        } else {
          endStopped = Step(l, q, -1);
        }
      }
    }
  }
};

int32_t BlockMean(const uint8_t* s, int32_t W, int32_t x0, int32_t y0) {
  int32_t sum = 0;
  for (int32_t y = y0; y < y0 + 5; ++y)
    for (int32_t x = x0; x < x0 + 5; ++x) sum += s[static_cast<size_t>(y) * W + x];
  return static_cast<int32_t>(sum / 25.0);
}

// Erosion, then three dilations of the 0 regions; the result is back in b.
bool CleanUp(uint8_t* b, int32_t W, int32_t H, int32_t nSize) {
  uint8_t* scratch = bpAllocZeroed(nSize);
  if (!scratch) return false;
  Erode3x3(b, W, H, scratch, W, H, 0);
  Dilate3x3(scratch, W, H, b, W, H, 0);
  Dilate3x3(b, W, H, scratch, W, H, 0);
  Dilate3x3(scratch, W, H, b, W, H, 0);
  FreeMemory(scratch);
  return true;
}

// The binarisation and fills, when the background agrees with the page's background code.
int32_t BinariseAndFill(const BlankPageInput& in, BlankPageState* st) {
  LogMessage(kBPLogStage, "", "", "[%s:%d] PaperLevel = %d\n", kBPSource, __LINE__, st->PaperLevel);
  LogMessage(kBPLogStage, "", "", "[%s:%d] BackLevel = %d\n", kBPSource, __LINE__, st->BackLevel);
  LogMessage(kBPLogStage, "", "", "[%s:%d] ValleyLevel = %d\n", kBPSource, __LINE__, st->ValleyLevel);
  const int32_t background = in.pNi->InImage.Background;
  const bool agrees =
      (st->BackLevel <= 127 && background < 128) || (st->BackLevel >= 128 && background >= 128);
  if (!agrees || st->Framed) return kBPContinue;

  const int32_t W = st->new_width3, H = st->new_height3;
  uint8_t* b = bpAllocZeroed(st->nSize);
  if (!b) {
    bpReleaseState(st);
    return kBPNoMemory;
  }
  Binarise(*st, b);
  st->nMaxHistIndex = st->PaperLevel;
  DumpDebugImage(0, b, W, H, W, 2, 50, 50, "blank_BW_by_back.tif");
  if (bpSimpleStructure(b, W, H)) {
    if (!CleanUp(b, W, H, st->nSize)) {
      FreeMemory(b);
      bpReleaseState(st);
      return kBPNoMemory;
    }
    bpFillRows(st->ScaleImage, b, W, H);
    DumpDebugImage(0, st->ScaleImage, W, H, W, 2, 50, 50, "blank_fill.tif");
    bpFillColumns(st->ScaleImage, b, W, H);
    DumpDebugImage(0, st->ScaleImage, W, H, W, 2, 50, 50, "blank_fill2.tif");
  }
  FreeMemory(b);
  return kBPContinue;
}

}  // namespace

bool bpSimpleStructure(const uint8_t* b, int32_t W, int32_t H) {
  int32_t rowChanges = 0, columnChanges = 0;
  const uint8_t* mid = b + static_cast<size_t>(H / 2) * W;
  for (int32_t x = 0; x + 1 < W; ++x) rowChanges += mid[x] != mid[x + 1];
  for (int32_t y = 0; y + 1 < H; ++y)
    columnChanges += b[static_cast<size_t>(y) * W + W / 2] != b[static_cast<size_t>(y + 1) * W + W / 2];
  return (rowChanges <= 2 || W <= 1) && (columnChanges <= 2 || H <= 1);
}

void bpFillRows(uint8_t* s, const uint8_t* b, int32_t W, int32_t H) {
  FillLines{s, b, H, W, static_cast<size_t>(W), 1}.Run();
}

void bpFillColumns(uint8_t* s, const uint8_t* b, int32_t W, int32_t H) {
  FillLines{s, b, W, H, 1, static_cast<size_t>(W)}.Run();
}

int32_t bpChooseMargin(const BlankPageState& st) {
  const int32_t W = st.new_width3, H = st.new_height3;
  // The side blocks lie on rows H / 2 to H / 2 + 4: a lower copy has no frame to measure.
  if (st.NumOfPeak != 1 || H < 9 || W < 19) return kNarrowMargin;
  const uint8_t* s = st.ScaleImage;
  const int32_t m[4] = {BlockMean(s, W, W / 2 + 5, 0), BlockMean(s, W, W / 2 + 5, H - 5),
                        BlockMean(s, W, W - 5, H / 2), BlockMean(s, W, 0, H / 2)};  // T, B, R, L
  bool far[4];
  for (int i = 0; i < 4; ++i) far[i] = std::abs(m[i] - st.FirstPeakLevel) > 10;
  auto alike = [&m](int i, int j) { return std::abs(m[i] - m[j]) <= 9; };
  for (int skip = 0; skip < 4; ++skip) {
    int a = -1, c = -1, d = -1;
    for (int i = 0; i < 4; ++i)
      if (i != skip) (a < 0 ? a : c < 0 ? c : d) = i;
    if (far[a] && far[c] && far[d] && alike(a, c) && alike(c, d) && alike(a, d)) return kWideMargin;
  }
  // Around the frame: T-B, B-R, R-L and L-T.
  if (far[0] && far[1] && far[2] && far[3] && alike(0, 1) && alike(1, 2) && alike(2, 3) && alike(3, 0))
    return kWideMargin;
  return kNarrowMargin;
}

int32_t bpFillBackground(const BlankPageInput& in, BlankPageState* st) {
  if (st->BinariseByBack) {
    const int32_t result = BinariseAndFill(in, st);
    if (result != kBPContinue) return result;
  }
  st->Margin = bpChooseMargin(*st);
  return kBPContinue;
}
