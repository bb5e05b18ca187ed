// Carried lines between pages of a side, the preprocessing of a page and the document's first
// position in its edge map.
#include "CDCFindBoundary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CDCEdgeProcessing.h"
#include "CDCGetBackground.h"
#include "CDCResizeImage.h"

namespace {

// Factor from degrees to radians, which std::tan in cdcCarriedLinesUsed needs.
constexpr double kDegree = 0.01745329;

// Nearest whole number for values from 0 up, halves going up: 2.5 gives 3. The cast truncates
// towards zero, so a negative value is not rounded to its nearest: -1.2 gives 0.
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// Copies rows [first, first + lines) of src for keeping; null without rows or memory.
uint8_t* CopyLines(const uint8_t* src, int32_t first, int32_t lines, int32_t bytesPerLine) {
  if (!src || lines < 1 || bytesPerLine < 1) return nullptr;
  // Widened to 64 bits before the product, so a large page cannot overflow 32-bit arithmetic.
  const uint64_t size = static_cast<uint64_t>(lines) * static_cast<uint32_t>(bytesPerLine);
  auto* copy = static_cast<uint8_t*>(cdcAllocMemory(nullptr, size));
  if (!copy) return nullptr;
  memcpy(copy, src + static_cast<size_t>(first) * bytesPerLine, size);
  return copy;
}

// The lines a page keeps for the side's next page: those read beyond it, or the last of its scan
// area.
enum class KeptLines { kBeyondPage, kScanAreaEnd };

// Replaces the side's kept buffer of that kind with copy (null: nothing kept).
void Keep(const char* fn, CDC_IN* pIn, KeptLines kind, uint8_t* copy, int32_t copyLines,
          const CDC_LINES_GEOMETRY& stamp) {
  const int side = pIn->IsRearSide ? kCdcSideB : kCdcSideA;
  const bool beyond = kind == KeptLines::kBeyondPage;
  // The three references pick the buffer, line count and geometry of one side and one kind, so the
  // steps below work on fields that belong together. A new kind or side has to be added to all
  // three and to the names used for the log.
  uint8_t*& buffer = beyond ? (side ? pIn->pTopImageBNext : pIn->pTopImageANext)
                            : (side ? pIn->pTopExImageBNext : pIn->pTopExImageANext);
  int32_t& lines = beyond ? (side ? pIn->nTopImageBNextLines : pIn->nTopImageANextLines)
                          : (side ? pIn->nTopExImageBNextLines : pIn->nTopExImageANextLines);
  CDC_LINES_GEOMETRY& geometry = beyond ? pIn->TopImageNextGeometry[side] : pIn->TopExImageNextGeometry[side];
  static const char* const kNames[2][2] = {{"pIn->pTopImageANext", "pIn->pTopImageBNext"},
                                           {"pIn->pTopExImageANext", "pIn->pTopExImageBNext"}};
  // The old buffer goes before its pointer is overwritten, or it would leak. Both callers have
  // taken their copy by then, so a source inside the old buffer has already been read.
  CDC_FREE_AS(fn, buffer, kNames[beyond ? 0 : 1][side]);
  buffer = copy;
  // Without a copy the line count and the geometry are reset too, so a null buffer is not left
  // with the size of an earlier page.
  lines = copy ? copyLines : 0;
  geometry = copy ? stamp : CDC_LINES_GEOMETRY{};
}

// ---- Initial positions ----

struct EdgeView {
  // First image pixel, not the start of the allocation: the edge map has a border around the
  // image, so stride is larger than width.
  const uint8_t* origin;
  int32_t stride, width, height;
  // No range check here; Column and Rows limit their own indices, while FirstRow relies on its
  // caller for a column inside the image.
  bool At(int32_t y, int32_t x) const { return origin[static_cast<ptrdiff_t>(y) * stride + x] >= 16; }
  // Edge points of column x over all rows (0 outside the image).
  int32_t Column(int32_t x) const {
    // cdcFindInitPositions probes 8 columns beside a record, which can fall outside the image. The
    // 0 counts as too few edge points there, so such a record is dropped.
    if (x < 0 || x >= width) return 0;
    int32_t n = 0;
    for (int32_t y = 0; y < height; ++y) n += At(y, x);
    return n;
  }
  // Edge points of rows [y0, y1) over all columns.
  int32_t Rows(int32_t y0, int32_t y1) const {
    int32_t n = 0;
    // Both ends are clamped because BottomOf asks for one row past the image in its first band.
    for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      const uint8_t* row = origin + static_cast<ptrdiff_t>(y) * stride;
      for (int32_t x = 0; x < width; ++x) n += row[x] >= 16;
    }
    return n;
  }
  // The first row of column x with an edge point, -1 without one.
  int32_t FirstRow(int32_t x) const {
    for (int32_t y = 0; y < height; ++y)
      if (At(y, x)) return y;
    return -1;
  }
};

// Records (x, first edge row) of the columns x0, x0 + step, ... below x1 that have an edge.
int32_t RecordColumns(const EdgeView& e, int32_t x0, int32_t step, int32_t x1, int32_t* xs, int32_t* ys) {
  int32_t n = 0;
  // Needs a step of at least 1 and a range inside the image. x1 itself is not visited, and columns
  // without an edge leave no gap in the arrays, so xs stays ascending and the result can be
  // smaller than the number of columns visited.
  for (int32_t x = x0; x < x1; x += step) {
    const int32_t y = e.FirstRow(x);
    if (y >= 0) xs[n] = x, ys[n] = y, ++n;
  }
  return n;
}

// The bottom: from the last row up in bands of ten, the first band with more than 50 edge points
// above the band below it.
int32_t BottomOf(const EdgeView& e) {
  const int32_t H = e.height;
  int32_t previous = 0, bottom = H - 1;
  for (int32_t off = H; off >= 1; off -= 10) {
    // Each band reaches one row into the band below it: off = 900 counts rows 890 to 900, and off
    // = 890 then counts 880 to 890. The first band is cut to ten rows by the clamp in Rows.
    const int32_t count = e.Rows(std::max(0, off - 10), off + 1);
    // It is the rise from band to band that counts, not the level: counts of 40, 80 and 120 going
    // up do not trigger it, 5 followed by 60 does. The first band is compared with 0. A hit at off
    // = 900 puts the bottom at 910, ten rows below the band's start for some room; a hit in the
    // first band gives H + 10, which the return cuts to H. Without a hit the bottom stays H - 1.
    if (count - previous > 50) {
      bottom = off + 10;
      break;
    }
    previous = count;
    if (off - 10 < 1) break;
  }
  return std::min(bottom, H);
}

// ---- Preprocessing ----

struct SideBackground {
  // The pointers are borrowed from CDC_BG and CDC_IN and are not freed through this struct.
  int32_t* comp;
  int32_t compWidth;
  int32_t isLinePair;
  const int32_t* line1;
  int32_t* line2;
  int32_t lineSize;
  const uint8_t* carried;
  int32_t carriedLines;
};

// Picks one side's fields in a single place, so cdcPreprocessing needs no further choice between
// the A and B buffers. The order of the initialisers must follow the order of the struct's fields.
SideBackground SideOf(const CDC_BG* pBg, const CDC_IN* pIn, int side) {
  return {side ? pBg->pBgPixelCompB : pBg->pBgPixelCompA,
          pBg->nBgPixelCompWidth[side],
          pBg->IsLinePair[side],
          side ? pBg->pBgLineB : pBg->pBgLineA,
          side ? pBg->pBgLine2B : pBg->pBgLine2A,
          pBg->nBgLineSize[side],
          side ? pIn->pTopExImageB : pIn->pTopExImageA,
          side ? pIn->nTopExImageBLines : pIn->nTopExImageALines};
}

void FreeSamples(CDC_INFO* pInfo) {
  CDC_FREE_AS("cdcPreprocessing", pInfo->pnSmpLineBg, "pInfo->pnSmpLineBg");
  CDC_FREE_AS("cdcPreprocessing", pInfo->pnSmpLineComBg, "pInfo->pnSmpLineComBg");
  CDC_FREE_AS("cdcPreprocessing", pInfo->pSmpImageOrg, "pInfo->pSmpImageOrg");
  CDC_FREE_AS("cdcPreprocessing", pInfo->pSmpImageLum, "pInfo->pSmpImageLum");
  CDC_FREE_AS("cdcPreprocessing", pInfo->pEdge, "pInfo->pEdge");
  // pEdgeOrigin points into the pEdge block, so it is cleared with it and must not be freed
  // itself. cdcFindInitPositions takes a null here as a wrong parameter.
  pInfo->pEdgeOrigin = nullptr;
}

// After -3: the samples and the edge map go, and their fields from pEdge to nSmpPageTop are
// cleared (SampleResolution stays).
void ClearSamples(CDC_INFO* pInfo) {
  FreeSamples(pInfo);
  // The sizes go with the buffers, so that nobody indexes a released sample by its old width or
  // height.
  pInfo->SampleWidth = pInfo->SampleHeight = pInfo->SmpHeightExtra = pInfo->nScaleOriginPos = 0;
  pInfo->nSmpWidthStep = pInfo->nEdgeWidthStep = pInfo->nEdgeOriginOffset = pInfo->nEdgeSize = 0;
  pInfo->IsNotFirstDoc = pInfo->nSmpPageTop = 0;
}

template <class T>
T* Allocate(const char* name, uint64_t size) {
  // The size is in bytes, not in elements of T: callers multiply by 4 for int32_t. Callers that
  // need zeros set them themselves.
  auto* p = static_cast<T*>(cdcAllocMemory(nullptr, size));
  if (!p)
    CDC_MEMORY_ERROR_AS("cdcPreprocessing", size);
  else
    CDC_LOG(kCdcLogFree, "[%s:%d] %s %s=%p\n", CDC_WHERE("cdcPreprocessing"), name, static_cast<void*>(p));
  return p;
}

// The bad-pixel block: column flags (R before, the width, R after), then the column map, each
// entry an unsigned 16-bit value, at an even offset.
bool BuildBadPixelBlock(CDC_IN* pIn, int32_t width, int32_t R) {
  // R extra columns on either side of the page. With width 2551 and R 300 there are 3151 entries;
  // the flags are padded to 3152 bytes so the 16-bit map starts aligned, and the block takes 3152
  // + 6302 = 9454 bytes.
  const uint64_t entries = 2ull * static_cast<uint32_t>(R) + static_cast<uint32_t>(width);
  const uint64_t flagBytes = entries + (entries & 1);
  auto* block = static_cast<uint8_t*>(cdcAllocMemory(nullptr, flagBytes + 2 * entries));
  if (!block) {
    CDC_MEMORY_ERROR_AS("cdcPreprocessing", flagBytes + 2 * entries);
    return false;
  }
  memset(block, 0, flagBytes);
  // Page columns start as 0xFF and the R columns on either side stay 0, which tells the page from
  // its margins.
  memset(block + R, 0xFF, static_cast<size_t>(width));
  auto* map = reinterpret_cast<uint16_t*>(block + flagBytes);
  // The margins repeat the outermost columns: left entries give column 0, right ones width - 1. An
  // index from -R to width + R - 1 therefore gives a column of the page. Entries have 16 bits,
  // which is why cdcPreprocessing refuses widths above 65535 beforehand.
  for (int32_t i = 0; i < R; ++i) map[i] = 0, map[R + width + i] = static_cast<uint16_t>(width - 1);
  for (int32_t x = 0; x < width; ++x) map[R + x] = static_cast<uint16_t>(x);
  // pPOI owns the block and is the pointer to free. The other two point into it, moved on by R so
  // that index 0 is the page's first column and negative indices reach the left margin. pPOICount
  // holds the column map, not a count.
  pIn->pPOI = block;
  pIn->pPOIMap = block + R;
  pIn->pPOICount = map + R;
  pIn->nPOIWidth = width;
  return true;
}

// Step 17: the previous document's bottom, at the top of the edge map.
void RemovePreviousBottom(const CDC_IN* pIn, CDC_INFO* pInfo, int side, float scaleY) {
  const double angle = pInfo->dAngleLast[side];
  // Page lines to sample rows: at 300 dpi scaleY is 3, so position 90 becomes row 30.
  const int32_t left = Round(pInfo->nLastImageBottomLeftPos[side] / scaleY);
  const int32_t bottom = Round(pInfo->nLastImageBottomPos[side] / scaleY);
  int32_t start, limit;
  double margin;
  if (pIn->IsPageMode) {
    // In page mode both rows are moved up by 0.6 inch, 60 rows at 100 dpi: with nSmpPageTop 0 and
    // left 75 the line starts at row 15. This branch does not depend on carried lines, as page
    // mode keeps none.
    const int32_t k = Round(pInfo->SampleResolution * 0.6);
    start = pInfo->nSmpPageTop - k + left;
    limit = pInfo->nSmpPageTop - k + bottom;
    margin = std::fabs(angle) < 1 ? 0 : 0.15;
  } else {
    // Without carried lines above the page there is no strip holding the previous bottom, so
    // nothing is erased.
    if (pIn->nTopExLinesUsed < 1) return;
    start = left + pInfo->nSmpPageTop;
    limit = bottom + pInfo->nSmpPageTop;
    margin = 0.33;
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcRemoveLastEdgeBottom\n", CDC_WHERE("cdcPreprocessing"));
  cdcRemoveLastEdgeBottom(pInfo->pEdgeOrigin, pInfo->SampleWidth, pInfo->SampleHeight, pInfo->nEdgeWidthStep,
                          pInfo->SampleResolution, angle, start, limit, margin);
}

// Steps 16: the edge map from the luminance sample, and the chroma edges of a colour page.
int32_t DetectEdges(const CDC_BG* pBg, CDC_INFO* pInfo, int side, const uint8_t* chr,
                    double DetectSideRange) {
  const char* fn = "cdcPreprocessing";
  const int32_t sw = pInfo->SampleWidth, sh = pInfo->SampleHeight;
  int32_t result;
  // The vertical-only detector has no parameters for the horizontal search or the background
  // levels, so a page needing either of them takes the full one.
  if (pBg->DoDetectHorizontal[side] || pBg->DoUseBackgroundLum) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcGetDocEdges\n", CDC_WHERE(fn));
    // DetectSideRange is in inches; times 100 it becomes sample pixels, for instance 0.05 gives 5.
    result = cdcGetDocEdges(
        pBg->DoUseBackgroundLum, pBg->DoDetectHorizontal[side], pBg->IsBgUniform[side],
        Round(DetectSideRange * 100), pInfo->pSmpImageLum, sw, sh, sw, pInfo->pEdgeOrigin, sw, sh,
        pInfo->nEdgeWidthStep, pBg->DoGetBackground[side], pBg->backgroundVal[side],
        pBg->BackgroundLumDiff[side], pBg->BackgroundLumVDiff[side], pBg->backgroundValL[side],
        pBg->backgroundValR[side], pBg->IsLinePair[side], pInfo->pnSmpLineBg, pInfo->pnSmpLineComBg);
  } else {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcGetDocEdgesV\n", CDC_WHERE(fn));
    result = cdcGetDocEdgesV(pInfo->pSmpImageLum, sw, sh, sw, pInfo->pEdgeOrigin, sw, sh,
                             pInfo->nEdgeWidthStep, pBg->DoGetBackground[side], pBg->backgroundVal[side],
                             pBg->BackgroundLumDiff[side], pBg->IsLinePair[side]);
  }
  // The luminance edges have to be in the map first, since the chroma detector votes only on
  // pixels that are no edge yet. chr is null for a page with one channel or without the chroma
  // background, and the luminance result then stands.
  if (result != kCdcDone || !chr) return result;
  CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcGetDocEdgesChrominance\n", CDC_WHERE(fn));
  return cdcGetDocEdgesChrominance(chr, sw, sh, sw, pInfo->pEdgeOrigin, sw, sh, pInfo->nEdgeWidthStep,
                                   pBg->BackgroundChrDiff[side]);
}

void LogPositions(const CDC_INFO* pInfo) {
  // The two values of 16 repeat the border that BuildSamples lays around the edge map and must
  // change with it.
  const CdcNamedInt out[] = {{"SampleWidth", pInfo->SampleWidth},
                             {"SampleHeight", pInfo->SampleHeight},
                             {"SmpHeightExtra", pInfo->SmpHeightExtra},
                             {"nScaleOriginPos", pInfo->nScaleOriginPos},
                             {"SampleResolution", pInfo->SampleResolution},
                             {"EdgeOriginX", 16},
                             {"EdgeOriginY", 16},
                             {"Info->nDocPos_Top", pInfo->nDocPos_Top},
                             {"Info->nDocPos_Left", pInfo->nDocPos_Left},
                             {"Info->nDocPos_Right", pInfo->nDocPos_Right},
                             {"Info->nDocPos_Bottom", pInfo->nDocPos_Bottom}};
  for (const CdcNamedInt& v : out)
    CDC_LOG(kCdcLogValue, "[%s:%d] %s Out: %s=%d\n", CDC_WHERE("cdcPreprocessing"), v.name, v.value);
}

// The samples of the page with the carried lines above it, in pInfo (steps 10 to 15). Returns 1
// or the failing result.
struct SampleJob {
  // page and height describe the page alone; the used carried lines come on top of them. carried
  // already points at the first line to use, not at the start of the kept buffer.
  const uint8_t* page;
  int32_t bits, channels, seq, width, height, bytesPerLine;
  const uint8_t* carried;  // the carried lines used, or null
  int32_t used;
  const int32_t* comp;
  SideBackground bg;
  bool linePair;  // the side's two line-pair profiles fit the page
  int32_t doChroma;
};

int32_t BuildSamples(const SampleJob& j, CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, int side,
                     uint8_t** pChr) {
  const char* fn = "cdcPreprocessing";
  // Page pixels per sample pixel: 300 dpi gives 3.0, and XResolution and YResolution may differ.
  const float scaleX = pIn->XResolution / 100.0f, scaleY = pIn->YResolution / 100.0f;
  int32_t sw = 0, sh = 0, extra = 0;
  int32_t result = cdcGetResizeInfo(j.width, j.height + j.used, j.used, &sw, &sh, &extra, scaleX, scaleY);
  if (result < kCdcDone) return result;
  if (j.linePair) {
    // One value per sample column. Buffers go straight into pInfo, so after a failure further down
    // Finish or the FreeSamples of the next call can still release them; the chroma sample belongs
    // to the caller instead and is released by Finish.
    pInfo->pnSmpLineBg = Allocate<int32_t>("pInfo->pnSmpLineBg", uint64_t{4} * static_cast<uint32_t>(sw));
    if (!pInfo->pnSmpLineBg) return kCdcNoMemory;
    pInfo->pnSmpLineComBg =
        Allocate<int32_t>("pInfo->pnSmpLineComBg", uint64_t{4} * static_cast<uint32_t>(sw));
    if (!pInfo->pnSmpLineComBg) return kCdcNoMemory;
  }
  // Room for sw / 2 rows beyond the sample's height, the same amount stored below as
  // SmpHeightExtra and added to the edge map. The three have to agree.
  const uint64_t size =
      static_cast<uint64_t>(static_cast<uint32_t>(sw)) * (static_cast<uint32_t>(sh) + (sw >> 1));
  pInfo->pSmpImageOrg = Allocate<uint8_t>("pScaledImageOrg", size);
  if (!pInfo->pSmpImageOrg) return kCdcNoMemory;
  pInfo->pSmpImageLum = Allocate<uint8_t>("pScaledImageLum", size);
  if (!pInfo->pSmpImageLum) return kCdcNoMemory;
  if (j.doChroma) {
    *pChr = Allocate<uint8_t>("pScaledImageChr", size);
    if (!*pChr) return kCdcNoMemory;
  }
  CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcResizeFromTwoInputs\n", CDC_WHERE(fn));
  result = cdcResizeFromTwoInputs(
      j.doChroma, j.carried, j.page, pIn->pPOICount, pInfo->pSmpImageOrg, pInfo->pSmpImageLum, *pChr, j.comp,
      j.bg.isLinePair, j.linePair ? j.bg.line1 : nullptr, pInfo->pnSmpLineBg,
      j.linePair ? j.bg.line2 : nullptr, pInfo->pnSmpLineComBg, pBg->backgroundWBCbStep[side],
      pBg->backgroundWBCrStep[side], j.bits, j.channels, j.seq, j.width, j.used, j.height, j.bytesPerLine, sw,
      sh, sw, 100, scaleX, scaleY);
  if (result < kCdcDone) return result;
  DumpDebugImage(5, pInfo->pSmpImageOrg, sw, sh, sw, 2, 100, 100, "PXCDC_ScaledImage_Org.tif");
  DumpDebugImage(5, pInfo->pSmpImageLum, sw, sh, sw, 2, 100, 100, "PXCDC_ScaledImage_Lum.tif");
  if (*pChr) DumpDebugImage(5, *pChr, sw, sh, sw, 2, 100, 100, "PXCDC_ScaledImage_Chr.tif");
  // The geometry is written only after the resize has succeeded.
  pInfo->fSmpScaleX = scaleX;
  pInfo->fSmpScaleY = scaleY;
  pInfo->IsNotFirstDoc = !pIn->IsFirstDoc;
  // Sample row at which the page itself starts, below the carried lines: 90 used lines at 300 dpi
  // give row 30.
  pInfo->nSmpPageTop = Round(j.used / scaleY);
  pInfo->SampleWidth = sw;
  pInfo->SampleHeight = sh;
  pInfo->SmpHeightExtra = sw >> 1;
  pInfo->nScaleOriginPos = extra;
  pInfo->SampleResolution = 100;
  pInfo->nSmpWidthStep = sw;
  // A border of 16 pixels on each side. For sw = 850 the step is 882 and the image starts at 16 *
  // 882 + 16 = 14128; with sh = 1100 the map takes 882 * (425 + 1100 + 32) = 1373274 bytes.
  pInfo->nEdgeWidthStep = sw + 32;
  pInfo->nEdgeOriginOffset = 16 * (sw + 32) + 16;
  const uint64_t edgeSize = (static_cast<uint64_t>(sw) + 32) * (static_cast<uint64_t>(sw >> 1) + sh + 32);
  // The 32-bit field is capped at INT32_MAX, while allocation and clearing use the full 64-bit
  // size.
  pInfo->nEdgeSize = edgeSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(edgeSize);
  pInfo->pEdge = Allocate<uint8_t>("pInfo->pEdgeOrigin", edgeSize);
  if (!pInfo->pEdge) return kCdcNoMemory;
  // The detectors only add flags, so the map must start at zero.
  memset(pInfo->pEdge, 0, edgeSize);
  pInfo->pEdgeOrigin = pInfo->pEdge + pInfo->nEdgeOriginOffset;
  return kCdcDone;
}

// The end of the preprocessing on every path: the page's own buffers go, a failure marks the
// side, -3 also takes the samples.
int32_t Finish(CDC_INFO* pInfo, int side, int32_t*& ownComp, uint8_t*& chr, int32_t result) {
  // Frees the page's own zero line, not the side's compensation line from CDC_BG, which may have
  // been used in its place. Both buffers can still be null on the early exits.
  CDC_FREE_AS("cdcPreprocessing", ownComp, "pnBgPixelComp");
  CDC_FREE_AS("cdcPreprocessing", chr, "pScaledImageChr");
  if (result == kCdcNoMemory) ClearSamples(pInfo);
  // A page refused as unsupported leaves the side's failure mark as it was.
  if (result < kCdcDone && result != kCdcUnsupported) pInfo->nLastDocFailed[side] = 1;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s MSGOut: %d\n", CDC_WHERE("cdcPreprocessing"), result);
  return result;
}

}  // namespace

int32_t cdcCarriedLinesUsed(int32_t lines, double angleLast) {
  if (lines < 1) return 0;
  // The steeper the previous document lay, the more of the kept lines are needed: of 100 lines, 60
  // are used at 0 degrees, 83 at 30 and all of them at 45. Beyond that the factor exceeds 1 and
  // the minimum caps it.
  const double a = 0.6 + 0.4 * std::fabs(std::tan(angleLast * kDegree));
  return std::min(lines, Round(lines * a));
}

void cdcSetTopImageNext(CDC_IN* pIn, const uint8_t* pSrc, int32_t lines, int32_t bytesPerLine) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (pIn) {
    // In page mode copy stays null, and Keep then just drops what the side had kept.
    uint8_t* copy = pIn->IsPageMode ? nullptr : CopyLines(pSrc, 0, lines, bytesPerLine);
    CDC_LINES_GEOMETRY stamp = pIn->PageGeometry;
    // The stamp takes the page's geometry but the line length of the copied data, so that it
    // describes the buffer it is stored with.
    stamp.nBytesPerLine = bytesPerLine;
    Keep(__func__, pIn, KeptLines::kBeyondPage, copy, lines, stamp);
  }
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out\n", PX_WHERE);
}

void cdcSetTopExImageNext(CDC_IN* pIn, const uint8_t* pSrc, int32_t width, int32_t lines,
                          int32_t bytesPerLine) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  if (pIn) {
    // At most a quarter of the width, taken from the end: width 2550 and 3300 lines give b = 637,
    // rows 2663 to 3299. A shorter area is kept whole.
    const int32_t b = std::min(lines, static_cast<int32_t>(width * 0.25));
    uint8_t* copy = pIn->IsPageMode ? nullptr : CopyLines(pSrc, lines - b, b, bytesPerLine);
    Keep(__func__, pIn, KeptLines::kScanAreaEnd, copy, b,
         {width, bytesPerLine, pIn->PageGeometry.nBytesPerPixel});
  }
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out\n", PX_WHERE);
}

// Releases the last page's results, checks the size, builds the bad-pixel block, the samples and
// the edge map, erases the previous bottom and finds the document. Each step reads what the one
// before it left in pIn or pInfo, so the order is fixed. Once the pointers are checked, every exit
// goes through Finish, which frees ownComp and chr and marks a failed side.
int32_t cdcPreprocessing(CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, const uint8_t* page,
                         int32_t bitsPerChannel, int32_t nChannels, int32_t channelSeq, int32_t width,
                         int32_t height, int32_t bytesPerLine, double DetectSideRange) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  // Returns directly, since Finish needs pInfo and the side comes from pIn.
  if (!pBg || !pIn || !pInfo) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  const int side = pIn->IsRearSide ? kCdcSideB : kCdcSideA;
  const SideBackground bg = SideOf(pBg, pIn, side);
  // Owner of the block that pPOIMap and pPOICount point into, so all three are reset together.
  // This happens before the size checks, so a refused page does not keep the block or samples of
  // the one before it.
  CDC_FREE(pIn->pPOI, "pIn->pPOI");
  pIn->pPOIMap = nullptr;
  pIn->pPOICount = nullptr;
  FreeSamples(pInfo);
  int32_t* ownComp = nullptr;
  uint8_t* chr = nullptr;
  const int32_t xRes = pIn->XResolution, yRes = pIn->YResolution;
  if (xRes < 1 || yRes < 1) {
    CDC_WRONG_PARAMETERS();
    return Finish(pInfo, side, ownComp, chr, kCdcBadArgument);
  }
  // Both sides must measure at least 0.8 inch: at 300 dpi 240 pixels pass and 239 do not. The
  // resolutions were checked above, so the division is by at least 1.
  if (!page || static_cast<double>(width) / xRes < 0.8 || static_cast<double>(height) / yRes < 0.8) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! Too small document.\n", PX_WHERE);
    return Finish(pInfo, side, ownComp, chr, kCdcTooSmall);
  }
  if (height > 65535 || width > 65535) {
    CDC_WRONG_PARAMETERS();
    return Finish(pInfo, side, ownComp, chr, kCdcUnsupported);
  }
  const int32_t* comp = bg.comp;
  // A compensation line made for another width does not match this page's columns, so zeros take
  // its place.
  if (!comp || bg.compWidth != width) {  // a zero line for this page only
    ownComp = Allocate<int32_t>("pnBgPixelComp", uint64_t{4} * static_cast<uint32_t>(width));
    if (!ownComp) return Finish(pInfo, side, ownComp, chr, kCdcNoMemory);
    memset(ownComp, 0, static_cast<size_t>(width) * 4);
    comp = ownComp;
  }
  pIn->nTopExLinesUsed = bg.carried ? cdcCarriedLinesUsed(bg.carriedLines, pInfo->dAngleLast[side]) : 0;
  const int32_t used = pIn->nTopExLinesUsed;
  // One inch of columns as the margin on either side of the page.
  const int32_t R = Round(xRes);
  if (!BuildBadPixelBlock(pIn, width, R)) return Finish(pInfo, side, ownComp, chr, kCdcNoMemory);
  // Both profiles must exist and have one entry per page column. Otherwise the samples are built
  // without them, though bg.isLinePair itself is still passed on.
  const bool linePair = bg.isLinePair && bg.line1 && bg.line2 && bg.lineSize == width;
  if (linePair) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcCompensateLinePairBackground\n", PX_WHERE);
    // Runs before BuildSamples, which reads both profiles. A failure is logged and the page goes
    // on. The last argument is at least 11: a BackgroundLumVDiff of 5 gives 11, one of 10 gives
    // 14.
    const int32_t r = cdcCompensateLinePairsBg(
        bg.line1, bg.line2, page, bitsPerChannel, nChannels, channelSeq, width, height, bytesPerLine, xRes,
        yRes, Round(yRes * 0.08), std::max(11, pBg->BackgroundLumVDiff[side] + 4));
    if (r < kCdcDone || r == kCdcNoBackground)
      CDC_LOG(kCdcLogError, "[%s:%d] %s Do calibration failed!! But still continue following.\n", PX_WHERE);
  }
  // When this is skipped, the block keeps its initial state: page columns flagged 0xFF and each
  // mapped to itself.
  if (!bg.isLinePair && !pInfo->DisableDetectBadPixels) {
    CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcGetBadPixels_8u\n", PX_WHERE);
    // Kept within 7 to 12: a BackgroundLumVDiff of 5 gives 7, 11 gives 9 and 20 gives 12.
    const int32_t thr = std::min(12, std::max(7, pBg->BackgroundLumVDiff[side] - 2));
    cdcGetBadPixels_8u(pIn->IsPageMode, pBg->IsBgUniform[side], Round(xRes * DetectSideRange), page,
                       pIn->pPOIMap, pIn->pPOICount, bitsPerChannel, nChannels, channelSeq, width, height,
                       bytesPerLine, xRes, yRes, thr, R);
  }
  const SampleJob job{
      page,
      bitsPerChannel,
      nChannels,
      channelSeq,
      width,
      height,
      bytesPerLine,
      used ? bg.carried + static_cast<size_t>(bg.carriedLines - used) * bytesPerLine : nullptr,
      used,
      comp,
      bg,
      linePair,
      nChannels != 1 && pBg->DoUseBackgroundChr};
  int32_t result = BuildSamples(job, pBg, pIn, pInfo, side, &chr);
  if (result < kCdcDone) return Finish(pInfo, side, ownComp, chr, result);
  result = DetectEdges(pBg, pInfo, side, chr, DetectSideRange);
  if (result != kCdcDone) return Finish(pInfo, side, ownComp, chr, result);
  // After the detectors, which would otherwise set the flags again, and before the search, which
  // would otherwise take the previous document's bottom for part of this one.
  if (!pIn->IsFirstDoc) RemovePreviousBottom(pIn, pInfo, side, pInfo->fSmpScaleY);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s cdcFindInitPositions\n", PX_WHERE);
  result = cdcFindInitPositions(pInfo);
  // kCdcNoEdge does not stop here: the positions then hold the whole sample, and the result is
  // returned with them.
  if (result == kCdcNoMemory) return Finish(pInfo, side, ownComp, chr, result);
  const double dpi = pInfo->SampleResolution;
  // A span below 0.8 inch, 80 sample rows, is too small to be a document, so the whole height is
  // used: top 200 and bottom 270 become 1 and SampleHeight - 1. The width is treated in the same
  // way.
  if ((pInfo->nDocPos_Bottom - pInfo->nDocPos_Top) / dpi < 0.8) {
    pInfo->nDocPos_Top = 1;
    pInfo->nDocPos_Bottom = pInfo->SampleHeight - 1;
  }
  if ((pInfo->nDocPos_Right - pInfo->nDocPos_Left) / dpi < 0.8) {
    pInfo->nDocPos_Left = 1;
    pInfo->nDocPos_Right = pInfo->SampleWidth - 1;
  }
  DumpDebugImage(5, pInfo->pEdgeOrigin, pInfo->SampleWidth, pInfo->SampleHeight, pInfo->nEdgeWidthStep, 2,
                 100, 100, "PXCDC_edge.tif");
  LogPositions(pInfo);
  return Finish(pInfo, side, ownComp, chr, result);
}

int32_t cdcFindInitPositions(CDC_INFO* pInfo) {
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In\n", PX_WHERE);
  if (!pInfo || !pInfo->pEdgeOrigin || pInfo->SampleWidth < 1 || pInfo->SampleHeight < 1) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogValue, kCdcBadArgument);
  }
  const int32_t W = pInfo->SampleWidth, H = pInfo->SampleHeight;
  const EdgeView e{pInfo->pEdgeOrigin, pInfo->nEdgeWidthStep, W, H};
  // Set before anything can fail further down, so a return without memory or edges still leaves
  // the whole sample as the position.
  pInfo->nDocPos_Top = 1, pInfo->nDocPos_Left = 1, pInfo->nDocPos_Right = W - 1,
  pInfo->nDocPos_Bottom = H - 1;
  // Probes about 20 columns at 100 dpi: W = 850 gives a step of 42 and the columns 0, 42, up to
  // 840.
  const int32_t across = std::max(1, pInfo->SampleResolution * 20 / 100);
  const int32_t s = std::max(1, W / across);
  // One block holds both arrays, 4 bytes per entry each. The step is at least 1, so no scan
  // records more than W columns and the capacity suffices.
  const uint64_t capacity = static_cast<uint64_t>(std::max(W, H)) + 2;
  auto* pnEdgePos = static_cast<int32_t*>(cdcAllocMemory(nullptr, 8 * capacity));
  if (!pnEdgePos) {
    CDC_MEMORY_ERROR(8 * capacity);
    CDC_RETURN(kCdcLogValue, kCdcNoMemory);
  }
  int32_t* xs = pnEdgePos;
  int32_t* ys = pnEdgePos + capacity;
  int32_t n = RecordColumns(e, 0, s, W, xs, ys);
  if (n < 3 && n >= 2) {  // a narrow document: 20 columns across the recorded ones
    const int32_t first = xs[0], last = xs[n - 1];
    // Records at columns 420 and 462 give a step of 2 and a new scan of 420 to 460; both arrays
    // are overwritten.
    n = RecordColumns(e, first, std::max(1, (last - first) / 20), last, xs, ys);
  }
  if (n < 3) {
    CDC_LOG(kCdcLogError, "[%s:%d] %s Warning!! No edge.\n", PX_WHERE);
    CDC_FREE(pnEdgePos, "pnEdgePos");
    CDC_RETURN(kCdcLogValue, kCdcNoEdge);
  }
  // The outer records need edge points in the column next to them, inside the document.
  int32_t i0 = 0, i1 = n - 1;
  while (i1 - i0 + 1 >= 2 && e.Column(xs[i0] + 8) < 4) ++i0;
  while (i1 > i0 && e.Column(xs[i1] - 8) < 4) --i1;
  // Top: 50 rows above the first row of 11 or more, when the top rows are quiet or the edges deep.
  const bool quiet = e.Rows(0, std::min(10, H)) <= 50;
  // Only the records left after trimming count. The loops above keep at least one, so i0 is not
  // above i1. Comparing the sum with 50 per record tests for an average first row of 50 or more
  // without a division.
  int64_t sum = 0;
  for (int32_t i = i0; i <= i1; ++i) sum += ys[i];
  const bool deep = sum >= 50ll * (i1 - i0 + 1);
  if (quiet || deep) {
    // Sorts ys alone, so from here on ys[i] no longer belongs to xs[i]; the code below uses xs
    // only. With 180 as the first sorted row of 11 or more the top is 130, and with 40 it is 0. If
    // no row qualifies, the top stays 1.
    std::sort(ys + i0, ys + i1 + 1);
    for (int32_t i = i0; i <= i1; ++i)
      if (ys[i] >= 11) {
        pInfo->nDocPos_Top = std::max(0, ys[i] - 50);
        break;
      }
  }
  // One step of the first scan further out on each side, because the real border may lie between
  // two probed columns: a first record at 84 with s = 42 gives 42.
  pInfo->nDocPos_Left = std::max(0, xs[i0] - s);
  pInfo->nDocPos_Right = std::min(W, xs[i1] + s);
  pInfo->nDocPos_Bottom = BottomOf(e);
  CDC_FREE(pnEdgePos, "pnEdgePos");
  CDC_RETURN(kCdcLogValue, kCdcDone);
}
