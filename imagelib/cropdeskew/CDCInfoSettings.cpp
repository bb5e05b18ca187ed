// The life cycle of the crop-and-deskew records: per-page settings with the carry-over join, a
// side's new background, padding, deletes, side resets and the remembered defaults.
#include "CDCInfoSettings.h"

#include <cstdlib>
#include <cstring>

namespace {

// One "In: name=value" line per argument, at the level of the values.
template <size_t N>
void LogInts(const char* file, int line, const char* function, const CdcNamedInt (&values)[N]) {
  // N is deduced from the array type, so the count handed on stays in step with the list at the
  // call.
  CdcLogInts(kCdcLogValue, file, line, function, values, N);
}
template <size_t N>
void LogDoubles(const char* file, int line, const char* function, const CdcNamedDouble (&values)[N]) {
  CdcLogDoubles(kCdcLogValue, file, line, function, values, N);
}

// The fields of one side that the records name with an A or B suffix.
struct SideBuffers {
  // The reference members alias fields of the CDC_IN given to SideOf: assigning to one changes the
  // record itself, and a SideBuffers must not outlive that record.
  uint8_t*& topImageNext;
  int32_t& topImageNextLines;
  CDC_LINES_GEOMETRY& topImageNextGeometry;
  uint8_t*& topExImage;
  int32_t& topExImageLines;
  CDC_LINES_GEOMETRY& topExImageGeometry;
  uint8_t*& topExImageNext;
  int32_t& topExImageNextLines;
  CDC_LINES_GEOMETRY& topExImageNextGeometry;
  int32_t& isFirstDoc;
  const char* topImageNextName;
  const char* topExImageName;
  const char* topExImageNextName;
};

// The braces fill SideBuffers by position, so both lists must follow its declaration order.
// Several members share a type, and two swapped entries would still compile. A side other than
// kCdcSideB selects A, which is why callers turn their IsRearSide flag into one of the two
// constants first.
SideBuffers SideOf(CDC_IN* p, int side) {
  if (side == kCdcSideB)
    return {p->pTopImageBNext,      p->nTopImageBNextLines,   p->TopImageNextGeometry[1],
            p->pTopExImageB,        p->nTopExImageBLines,     p->TopExImageGeometry[1],
            p->pTopExImageBNext,    p->nTopExImageBNextLines, p->TopExImageNextGeometry[1],
            p->IsFirstDocB,         "pIn->pTopImageBNext",    "pIn->pTopExImageB",
            "pIn->pTopExImageBNext"};
  return {p->pTopImageANext,      p->nTopImageANextLines,   p->TopImageNextGeometry[0],
          p->pTopExImageA,        p->nTopExImageALines,     p->TopExImageGeometry[0],
          p->pTopExImageANext,    p->nTopExImageANextLines, p->TopExImageNextGeometry[0],
          p->IsFirstDocA,         "pIn->pTopImageANext",    "pIn->pTopExImageA",
          "pIn->pTopExImageANext"};
}

// Returns a reference to the pointer in the record, so callers can free or replace the line
// through it.
int32_t*& BgPixelComp(CDC_BG* p, int side) { return side ? p->pBgPixelCompB : p->pBgPixelCompA; }
const char* BgPixelCompName(int side) { return side ? "pBg->pBgPixelCompB" : "pBg->pBgPixelCompA"; }

// The second line points into the block of the first (cdcSetBackgroundInfo allocates both at
// once), so it is cleared and not freed.
void FreeBgLine(const char* fn, CDC_BG* p, int side) {
  if (side) {
    CDC_FREE_AS(fn, p->pBgLineB, "pBg->pBgLineB");
    p->pBgLine2B = nullptr;
  } else {
    CDC_FREE_AS(fn, p->pBgLineA, "pBg->pBgLineA");
    p->pBgLine2A = nullptr;
  }
  // The flag and the size go with the block. cdcSetScanInfo reads IsLinePair to decide how the
  // background is used, so it must not stay set without lines.
  p->IsLinePair[side] = 0;
  p->nBgLineSize[side] = 0;
}

// KeepCompensationLine tests the pointer again right after this call and allocates when it is
// null, so the free has to leave it null.
void FreeBgPixelComp(const char* fn, CDC_BG* p, int side) {
  CDC_FREE_AS(fn, BgPixelComp(p, side), BgPixelCompName(side));
  p->nBgPixelCompWidth[side] = 0;
}

// The stride counts as well as the width, because the join copies whole strides: 100 pixels of 3
// bytes in lines of 300 bytes do not match the same pixels in lines of 304.
bool SameGeometry(const CDC_LINES_GEOMETRY& a, const CDC_LINES_GEOMETRY& b) {
  return a.nWidth == b.nWidth && a.nBytesPerLine == b.nBytesPerLine && a.nBytesPerPixel == b.nBytesPerPixel;
}

// A kept buffer that the page cannot read: there are lines, made for another geometry.
bool ForeignLines(const uint8_t* buffer, int32_t lines, const CDC_LINES_GEOMETRY& kept,
                  const CDC_LINES_GEOMETRY& page) {
  // The buffer and line tests come first because an empty side has a zeroed geometry, which would
  // differ from that of a real page and make the side look changed.
  return buffer && lines > 0 && !SameGeometry(kept, page);
}

// Needs nDepth above 0, which StoreDefault ensures. A depth of 8 gives the limit 255, so 300
// becomes 255 and 200 stays. From 31 bits on the limit is INT32_MAX, which keeps the shift in
// range and the result within int32_t. Negative values pass unchanged.
int32_t LimitToDepth(int32_t value, int32_t nDepth) {
  const int64_t limit = nDepth >= 31 ? INT32_MAX : (int64_t{1} << nDepth) - 1;
  return value > limit ? static_cast<int32_t>(limit) : value;
}

// The store rule of both defaults: negative stores 0, nDepth <= 0 keeps, else limited.
void StoreDefault(int32_t* stored, int32_t nDepth, int32_t value) {
  // The sign is tested before the depth, so a negative value clears the default even when nDepth
  // is 0. With nDepth 0 a value of 300 leaves the stored one alone.
  if (value < 0)
    *stored = 0;
  else if (nDepth > 0)
    *stored = LimitToDepth(value, nDepth);
}

// Takes the caller's function name so that the lines are logged under it and not under this
// helper.
void LogSetScanInfoInts(const char* fn, int32_t IsRearSide, int32_t DoCrop, int32_t nDoCropWithinImage,
                        int32_t DoDeskew, int32_t DoSwitchBackground, int32_t DoKeepShadow,
                        int32_t IsPageMode, int32_t DoUseBackgroundLum, int32_t DoUseBackgroundChr,
                        int32_t IsNoOutput, int32_t DoCropReferFront, int32_t DoDeskewReferFront,
                        int32_t DisableDetectBadPixels, int32_t DoFillBadPixels, int32_t DoErodeDarkBorder) {
  const CdcNamedInt values[] = {{"IsRearSide", IsRearSide},
                                {"DoCrop", DoCrop},
                                {"nDoCropWithinImage", nDoCropWithinImage},
                                {"DoDeskew", DoDeskew},
                                {"DoSwitchBackground", DoSwitchBackground},
                                {"DoKeepShadow", DoKeepShadow},
                                {"IsPageMode", IsPageMode},
                                {"DoUseBackgroundLum", DoUseBackgroundLum},
                                {"DoUseBackgroundChr", DoUseBackgroundChr},
                                {"IsNoOutput", IsNoOutput},
                                {"DoCropReferFront", DoCropReferFront},
                                {"DoDeskewReferFront", DoDeskewReferFront},
                                {"DisableDetectBadPixels", DisableDetectBadPixels},
                                {"DoFillBadPixels", DoFillBadPixels},
                                {"DoErodeDarkBorder", DoErodeDarkBorder}};
  LogInts(CDC_WHERE(fn), values);
}

// Step 9 of cdcSetScanInfo: the side's carried lines for the page, from the top the last lines
// of the previous scan area, then the lines its second call read beyond it.
int32_t JoinCarriedLines(CDC_IN* pIn, int side, int32_t WidthStep, bool foreign) {
  const char* fn = "cdcSetScanInfo";
  SideBuffers s = SideOf(pIn, side);
  // cdcDeleteInputInfo has freed the carried lines of the previous page's side, which may be the
  // other one, so this side can still hold a block here. It must go before the pointer is
  // overwritten.
  CDC_FREE_AS(fn, s.topExImage, s.topExImageName);
  s.topExImage = s.topExImageNext;
  s.topExImageLines = s.topExImageNextLines;
  s.topExImageGeometry = s.topExImageNextGeometry;
  // The block has moved to topExImage. Clearing the old pointer leaves it one owner, so it is not
  // freed twice.
  s.topExImageNext = nullptr;
  s.topExImageNextLines = 0;
  s.topExImageNextGeometry = {};
  const CDC_LINES_GEOMETRY& page = pIn->PageGeometry;
  // With foreign set both buffers go, even if just one of them, or the compensation line's width,
  // did not fit the page. Lines of one buffer are not joined to a page that the other does not
  // match.
  if (foreign || ForeignLines(s.topExImage, s.topExImageLines, s.topExImageGeometry, page)) {
    CDC_FREE_AS(fn, s.topExImage, s.topExImageName);
    s.topExImageLines = 0;
  }
  if (foreign || ForeignLines(s.topImageNext, s.topImageNextLines, s.topImageNextGeometry, page)) {
    CDC_FREE_AS(fn, s.topImageNext, s.topImageNextName);
    s.topImageNextLines = 0;
  }
  const int32_t J = s.topImageNextLines;
  // Without second-call lines the page keeps whatever came over in topExImage, and nTopNextLines
  // stays at the 0 that cdcSetScanInfo stored before the call.
  if (J <= 0 || !s.topImageNext) {
    CDC_FREE_AS(fn, s.topImageNext, s.topImageNextName);
    s.topImageNextLines = 0;
    return kCdcDone;
  }
  // Tells later steps how many lines at the end of the carried block came from the second call:
  // with K = 30 and J = 10 the block has 40 lines and the last 10 are these.
  pIn->nTopNextLines = J;
  const int32_t K = s.topExImageLines;
  // With nothing in front of them the second-call lines need no copy; their buffer is handed over
  // as it is.
  if (K <= 0 || !s.topExImage) {
    CDC_FREE_AS(fn, s.topExImage, s.topExImageName);
    s.topExImage = s.topImageNext;
    s.topExImageLines = J;
  } else {
    // Both buffers have passed the geometry test, so WidthStep is the stride of both. For K = 30,
    // J = 10 and 300 bytes a line, head is 9000 and size 12000, and the second copy writes 3000
    // bytes at offset 9000. The products are formed in 64 bits so that large pages do not wrap.
    const uint64_t head = static_cast<uint64_t>(K) * static_cast<uint32_t>(WidthStep);
    const uint64_t size = head + static_cast<uint64_t>(J) * static_cast<uint32_t>(WidthStep);
    auto* joined = static_cast<uint8_t*>(cdcAllocMemory(nullptr, size));
    // Neither source has been freed yet, so on failure the record still owns both, with their
    // counts and geometries intact, and a later delete or reset can release them.
    if (!joined) {
      CDC_MEMORY_ERROR_AS(fn, size);
      return kCdcNoMemory;
    }
    memcpy(joined, s.topExImage, head);
    memcpy(joined + head, s.topImageNext, size - head);
    CDC_FREE_AS(fn, s.topExImage, s.topExImageName);
    CDC_FREE_AS(fn, s.topImageNext, s.topImageNextName);
    s.topExImage = joined;
    s.topExImageLines = K + J;
  }
  // Both branches meet here with the lines in topExImage. In the hand-over branch topImageNext
  // still points at the same block, so clearing it is what completes the move.
  s.topExImageGeometry = page;
  s.topImageNext = nullptr;
  s.topImageNextLines = 0;
  s.topImageNextGeometry = {};
  return kCdcDone;
}

// Step 4 of cdcSetScanInfo: the side keeps a compensation line of the page's width.
int32_t KeepCompensationLine(CDC_BG* pBg, int side, int32_t Width) {
  const char* fn = "cdcSetScanInfo";
  int32_t*& line = BgPixelComp(pBg, side);
  // A line of the right width is kept with its values, so compensation set by cdcSetBackgroundInfo
  // lasts from page to page. One of another width is dropped, since it holds one entry per pixel
  // of the width.
  if (line && pBg->nBgPixelCompWidth[side] != Width) FreeBgPixelComp(fn, pBg, side);
  if (line) return kCdcDone;
  // A negative width counts as 0; cast directly to an unsigned type it would become an enormous
  // request.
  const uint64_t size = static_cast<uint64_t>(Width > 0 ? Width : 0) * 4u;
  line = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
  if (!line) {
    CDC_MEMORY_ERROR_AS(fn, size);
    return kCdcNoMemory;
  }
  memset(line, 0, size);
  // Recorded after the allocation has succeeded, so the width describes a line that exists.
  pBg->nBgPixelCompWidth[side] = Width;
  return kCdcDone;
}

}  // namespace

// Ends a page's input: its points of interest and its carried lines. The buffers for the next page
// (topImageNext and topExImageNext) are left alone, because JoinCarriedLines still has to take
// them over.
void cdcDeleteInputInfo(CDC_IN* pIn) {
  if (!pIn) return;
  CDC_FREE(pIn->pPOI, "pIn->pPOI");
  // These two are cleared without a free, so neither may be given a block of its own.
  pIn->pPOIMap = nullptr;
  pIn->pPOICount = nullptr;
  pIn->nPOIWidth = 0;
  pIn->nTopNextLines = 0;
  // The side comes from the record, not from an argument. cdcSetScanInfo therefore calls this
  // before it stores the new IsRearSide; the other way round, the wrong side's lines would be
  // freed.
  SideBuffers s = SideOf(pIn, pIn->IsRearSide ? kCdcSideB : kCdcSideA);
  CDC_FREE(s.topExImage, s.topExImageName);
  s.topExImageLines = 0;
  s.topExImageGeometry = {};
  CDC_LOG(kCdcLogFree, "[%s:%d] %s cdcDeleteInputInfo: Out\n", PX_WHERE);
}

// Runs for every page that cdcSetScanInfo accepts, as well as on a reset. It builds a zeroed
// record, copies into it what later pages need and assigns it over the old one. A field added to
// CDC_INFO is thus cleared between pages unless it is also copied here.
void cdcDeleteCDCInfo(CDC_INFO* pInfo) {
  if (!pInfo) return;
  // The final assignment overwrites these pointers, so the buffers must be freed first. Another
  // owned buffer in the record would need its own free here, or it would leak on every page.
  CDC_FREE(pInfo->pnSmpLineBg, "pInfo->pnSmpLineBg");
  CDC_FREE(pInfo->pnSmpLineComBg, "pInfo->pnSmpLineComBg");
  CDC_FREE(pInfo->pSmpImageOrg, "pInfo->pSmpImageOrg");
  CDC_FREE(pInfo->pSmpImageLum, "pInfo->pSmpImageLum");
  CDC_FREE(pInfo->pEdge, "pInfo->pEdge");
  // Everything else starts again from zero, except what crosses pages.
  CDC_INFO fresh{};
  // The scales are factors, so their neutral start is 1 and not 0.
  fresh.fSmpScaleX = fresh.fSmpScaleY = 1.0f;
  fresh.nFrontRequestLines = pInfo->nFrontRequestLines;
  fresh.nCSFrontRequestLines = pInfo->nCSFrontRequestLines;
  fresh.IsLastRearSide = pInfo->IsLastRearSide;
  fresh.CSTerminateState = pInfo->CSTerminateState;
  fresh.nFrontAngleResult = pInfo->nFrontAngleResult;
  // Both sides are copied because the function is not told which one comes next. cdcResetInfo
  // clears the entries of its own side afterwards.
  for (int side = 0; side < 2; ++side) {
    fresh.dAngleLast[side] = pInfo->dAngleLast[side];
    fresh.nLastImageBottomLeftPos[side] = pInfo->nLastImageBottomLeftPos[side];
    fresh.nLastImageBottomPos[side] = pInfo->nLastImageBottomPos[side];
    fresh.nLastDocFailed[side] = pInfo->nLastDocFailed[side];
  }
  // The front and carrier-sheet front points: sixteen neighbouring fields.
  constexpr size_t kFrontPoints = offsetof(CDC_INFO, nFrontBorderPos_T_X);
  // The copy below takes one span of bytes, from the start of the first point to the end of the
  // last, so it depends on the order of declaration in CDC_INFO.
  constexpr size_t kFrontPointsEnd = offsetof(CDC_INFO, nCSFrontBorderPos_B_Y) + sizeof(int32_t);
  // Sixteen fields of 4 bytes make 64. A field added to or removed from the middle of the run
  // changes the span and stops the build here, instead of silently changing what crosses pages.
  static_assert(kFrontPointsEnd - kFrontPoints == 16 * sizeof(int32_t), "sixteen front points");
  memcpy(reinterpret_cast<char*>(&fresh) + kFrontPoints, reinterpret_cast<const char*>(pInfo) + kFrontPoints,
         kFrontPointsEnd - kFrontPoints);
  fresh.dFrontTopOffset = pInfo->dFrontTopOffset;
  fresh.dCSFrontTopOffset = pInfo->dCSFrontTopOffset;
  fresh.dCSFrontExtraBottom = pInfo->dCSFrontExtraBottom;
  // Row and column 0 are real positions, so -1 stands for a document not yet located.
  fresh.nDocPos_Top = fresh.nDocPos_Left = fresh.nDocPos_Right = fresh.nDocPos_Bottom = -1;
  *pInfo = fresh;
  CDC_LOG(kCdcLogFree, "[%s:%d] %s cdcDeleteCDCInfo: Out\n", PX_WHERE);
}

// Nothing is freed before the record is overwritten, so a buffer owned by CDC_DOC would need its
// free added here.
void cdcDeleteDocInfo(CDC_DOC* pDoc) {
  if (!pDoc) return;
  *pDoc = CDC_DOC{};
  CDC_LOG(kCdcLogFree, "[%s:%d] %s cdcDeleteDocInfo: Out\n", PX_WHERE);
}

// The upright flags and front output sizes are carried into the fresh record. Since cdcResetInfo
// goes through here too and does not clear them afterwards, they outlast a reset of either side.
void cdcDeleteOutputInfo(CDC_OUT* pOut) {
  if (!pOut) return;
  CDC_FREE(pOut->pbyOutMaskROI, "pOut->pbyOutMaskROI");
  CDC_OUT fresh{};
  fresh.IsFrontUpright = pOut->IsFrontUpright;
  fresh.IsCSFrontUpright = pOut->IsCSFrontUpright;
  fresh.nFrontOutWidth = pOut->nFrontOutWidth;
  fresh.nCSFrontOutWidth = pOut->nCSFrontOutWidth;
  fresh.nFrontOutHeight = pOut->nFrontOutHeight;
  fresh.nCSFrontOutHeight = pOut->nCSFrontOutHeight;
  *pOut = fresh;
  CDC_LOG(kCdcLogFree, "[%s:%d] %s cdcDeleteOutputInfo: Out\n", PX_WHERE);
}

// The four delete functions run first and accept null records; they keep values that cross pages.
// The blocks below then clear those values for the given side, so the order must stay. The other
// side keeps its own background, its lines for the next page and its last results, while fields
// without a side, such as IsFirstDoc and the document colour, are reset for both.
void cdcResetInfo(int32_t IsRearSide, CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, CDC_DOC* pDoc,
                  CDC_OUT* pOut) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);
  cdcDeleteDocInfo(pDoc);
  cdcDeleteOutputInfo(pOut);
  if (pBg) {
    pBg->IsDocBgColorFound = 0;
    pBg->DocBgColorR = pBg->DocBgColorG = pBg->DocBgColorB = 0;
    // Of the three detection switches, horizontal detection is the one that starts switched on.
    pBg->DoGetBackground[side] = 0;
    pBg->DoDetectSide[side] = 0;
    pBg->DoDetectHorizontal[side] = 1;
    FreeBgPixelComp(__func__, pBg, side);
    FreeBgLine(__func__, pBg, side);
    pBg->backgroundVal[side] = 0;
    // The engine default is read at this moment. A value stored later through
    // cdcDefaultBackgroundLumDiff reaches the side at its next reset.
    pBg->BackgroundLumDiff[side] = pBg->BackgroundLumVDiff[side] = gCDCEngine.DefaultBackgroundLumDiff;
    pBg->backgroundWBCbStep[side] = pBg->backgroundWBCrStep[side] = 0;
    pBg->BackgroundChrDiff[side] = 128;
    pBg->IsBgUniform[side] = 0;
    pBg->backgroundValL[side] = pBg->backgroundValR[side] = 0;
  }
  if (pIn) {
    pIn->IsFirstDoc = 1;
    pIn->XResolution = pIn->YResolution = 0;
    SideBuffers s = SideOf(pIn, side);
    // This flag is what lasts: the next cdcSetScanInfo for the side copies it over IsFirstDoc and
    // then clears it.
    s.isFirstDoc = 1;
    // cdcDeleteInputInfo leaves these two buffers for the next page. After a reset they must go as
    // well, or lines of the old document would be joined to the top of the new one.
    CDC_FREE(s.topExImageNext, s.topExImageNextName);
    s.topExImageNextLines = 0;
    s.topExImageNextGeometry = {};
    CDC_FREE(s.topImageNext, s.topImageNextName);
    s.topImageNextLines = 0;
    s.topImageNextGeometry = {};
    // The side's carried lines too, whichever side the page before was.
    CDC_FREE(s.topExImage, s.topExImageName);
    s.topExImageLines = 0;
    s.topExImageGeometry = {};
  }
  if (pInfo) {
    // Clears for this side what cdcDeleteCDCInfo has just carried over.
    pInfo->nLastDocFailed[side] = 0;
    pInfo->dAngleLast[side] = 0;
    pInfo->nLastImageBottomLeftPos[side] = 0;
    pInfo->nLastImageBottomPos[side] = 0;
    // These fields hold one value for both sides and belong to the front, so a reset of the rear
    // side leaves them as they are.
    if (side == kCdcSideA) {
      pInfo->IsLastRearSide = 1;
      pInfo->CSTerminateState = 1;
      pInfo->nFrontAngleResult = 0;
    }
  }
  CDC_LOG(kCdcLogReset, "[%s:%d] %s cdcResetInfo: Out\n", PX_WHERE);
}

// Prepares the records for one page. It compares the page with what the side has kept, clears the
// state of the previous page, secures the compensation line, stores the settings and finally joins
// the carried lines. A null record returns kCdcBadArgument with nothing changed; a failed
// allocation returns kCdcNoMemory and marks the side in nLastDocFailed.
int32_t cdcSetScanInfo(int32_t IsRearSide, int32_t DoCrop, int32_t nDoCropWithinImage, int32_t DoDeskew,
                       int32_t DoSwitchBackground, int32_t DoKeepShadow, int32_t IsPageMode,
                       int32_t DoUseBackgroundLum, int32_t DoUseBackgroundChr, int32_t IsNoOutput,
                       int32_t DoCropReferFront, int32_t DoDeskewReferFront, int32_t DisableDetectBadPixels,
                       int32_t DoFillBadPixels, int32_t DoErodeDarkBorder, const int32_t* pShadowFlags,
                       CDC_BG* pBg, CDC_IN* pIn, CDC_INFO* pInfo, int32_t Width, int32_t WidthStep,
                       int32_t BytesPerPixel, int32_t XResolution, int32_t YResolution, double SzEOPGap,
                       double ExtraCropT, double ExtraCropB, double ExtraCropL, double ExtraCropR,
                       double ShadowT, double ShadowB, double ShadowL, double ShadowR, double EdgeFillT,
                       double EdgeFillB, double EdgeFillL, double EdgeFillR) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  // Logged before the records are checked, so a rejected call shows its arguments too.
  LogSetScanInfoInts(__func__, IsRearSide, DoCrop, nDoCropWithinImage, DoDeskew, DoSwitchBackground,
                     DoKeepShadow, IsPageMode, DoUseBackgroundLum, DoUseBackgroundChr, IsNoOutput,
                     DoCropReferFront, DoDeskewReferFront, DisableDetectBadPixels, DoFillBadPixels,
                     DoErodeDarkBorder);
  const CdcNamedInt sizes[] = {{"Width", Width},
                               {"WidthStep", WidthStep},
                               {"BytesPerPixel", BytesPerPixel},
                               {"XResolution", XResolution},
                               {"YResolution", YResolution}};
  LogInts(PX_WHERE, sizes);
  const CdcNamedDouble margins[] = {
      {"SzEOPGap", SzEOPGap},     {"ExtraCropT", ExtraCropT}, {"ExtraCropB", ExtraCropB},
      {"ExtraCropL", ExtraCropL}, {"ExtraCropR", ExtraCropR}, {"ShadowT", ShadowT},
      {"ShadowB", ShadowB},       {"ShadowL", ShadowL},       {"ShadowR", ShadowR},
      {"EdgeFillT", EdgeFillT},   {"EdgeFillB", EdgeFillB},   {"EdgeFillL", EdgeFillL},
      {"EdgeFillR", EdgeFillR}};
  LogDoubles(PX_WHERE, margins);
  if (!pBg || !pIn || !pInfo) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // Must come before KeepCompensationLine, which replaces a line of another width and records the
  // new one; after that the change of width could no longer be seen.
  const bool foreign = cdcIsSideGeometryChanged(side, pBg, pIn, Width, WidthStep, BytesPerPixel) != 0;
  cdcDeleteInputInfo(pIn);
  cdcDeleteCDCInfo(pInfo);
  pBg->DoUseBackgroundLum = DoUseBackgroundLum;
  pBg->DoUseBackgroundChr = DoUseBackgroundChr;
  if (KeepCompensationLine(pBg, side, Width) != kCdcDone) {
    // Set after cdcDeleteCDCInfo, which carries the mark on to later pages. It stays until a call
    // for this side gets as far as the join, or the side is reset.
    pInfo->nLastDocFailed[side] = 1;
    CDC_RETURN(kCdcLogStep, kCdcNoMemory);
  }
  // A single background value must also hold near the L and R values. With 200 in the record, 190
  // for L and 205 for R, the differences are 10 and 5; the 10 exceeds 8, so the luminance
  // background is not used for this page. A difference of exactly 8 still passes, and a side with
  // line pairs skips the test.
  if (!pBg->IsLinePair[side] && (abs(pBg->backgroundVal[side] - pBg->backgroundValL[side]) > 8 ||
                                 abs(pBg->backgroundVal[side] - pBg->backgroundValR[side]) > 8))
    pBg->DoUseBackgroundLum = 0;
  pIn->IsPageMode = IsPageMode;
  // Outside page mode the gap is at least 0.08: 0.05 is raised to 0.08 and 0.5 stays.
  pIn->SzEOPGap = IsPageMode ? 0.0 : (SzEOPGap > 0.08 ? SzEOPGap : 0.08);
  pIn->IsRearSide = IsRearSide;
  const bool linePairBlock = pBg->IsLinePair[side] && (side ? pBg->pBgLineB : pBg->pBgLineA);
  pInfo->DoCrop = DoCrop;
  // Deskewing overrules cropping within the image, so the request is dropped when both are given.
  pInfo->nDoCropWithinImage = DoDeskew ? 0 : nDoCropWithinImage;
  pInfo->DoDeskew = DoDeskew;
  // The request is dropped when crop and deskew are both on and the side has no line-pair block.
  // In the other cases it is stored as given.
  pInfo->DoSwitchBackground = (DoCrop && DoDeskew && !linePairBlock) ? 0 : DoSwitchBackground;
  pInfo->DoKeepShadow = DoKeepShadow;
  pInfo->IsNoOutput = IsNoOutput;
  pInfo->DoCropReferFront = DoCropReferFront;
  pInfo->DoDeskewReferFront = DoDeskewReferFront;
  pInfo->DisableDetectBadPixels = DisableDetectBadPixels;
  // Filling depends on detection, so disabling the one drops the other. The comparison is with
  // exactly 1.
  pInfo->DoFillBadPixels = DisableDetectBadPixels == 1 ? 0 : DoFillBadPixels;
  pInfo->DoErodeDarkBorder = DoErodeDarkBorder;
  // The four flags come in the order top, left, right, bottom, unlike the T, B, L, R order of the
  // margin arguments. With a null pointer the fields keep the zeros from cdcDeleteCDCInfo.
  if (pShadowFlags) {
    pInfo->IsNoShadowT = pShadowFlags[0];
    pInfo->IsNoShadowL = pShadowFlags[1];
    pInfo->IsNoShadowR = pShadowFlags[2];
    pInfo->IsNoShadowB = pShadowFlags[3];
  }
  pInfo->ExtraCropT = ExtraCropT;
  pInfo->ExtraCropL = ExtraCropL;
  pInfo->ExtraCropR = ExtraCropR;
  pInfo->ExtraCropB = ExtraCropB;
  pInfo->ShadowT = ShadowT;
  pInfo->ShadowL = ShadowL;
  pInfo->ShadowR = ShadowR;
  pInfo->ShadowB = ShadowB;
  pInfo->EdgeFillT = EdgeFillT;
  pInfo->EdgeFillL = EdgeFillL;
  pInfo->EdgeFillR = EdgeFillR;
  pInfo->EdgeFillB = EdgeFillB;
  pIn->XResolution = XResolution;
  pIn->YResolution = YResolution;
  pIn->nTopNextLines = 0;
  // JoinCarriedLines compares against this geometry and stamps it on the result, so it must be set
  // before the join.
  pIn->PageGeometry = {Width, WidthStep, BytesPerPixel};
  SideBuffers s = SideOf(pIn, side);
  // A page of another geometry loses its carried lines and so starts as a first document. The
  // side's flag is used up here: it marks a single page after a reset or a new background.
  pIn->IsFirstDoc = foreign ? 1 : s.isFirstDoc;
  s.isFirstDoc = 0;
  // Cleared before the join, so that a failure there can set it again.
  pInfo->nLastDocFailed[side] = 0;
  if (JoinCarriedLines(pIn, side, WidthStep, foreign) != kCdcDone) {
    pInfo->nLastDocFailed[side] = 1;
    CDC_RETURN(kCdcLogStep, kCdcNoMemory);
  }
  CDC_RETURN(kCdcLogStep, kCdcDone);
}

// Replaces a side's background. The line arrays are copied, so the caller keeps its own. The
// scalar values are stored after both allocations: when one fails, the side keeps its earlier
// values, although its compensation line, and possibly its line pair, has already been replaced or
// dropped.
int32_t cdcSetBackgroundInfo(int32_t IsRearSide, int32_t DoDetectSide, int32_t DoDetectHorizontal,
                             int32_t DoGetBackground, const int32_t* pBgCompLine, int32_t nWidth,
                             int32_t IsLinePair, const int32_t* pBgLine, int32_t LineSize, CDC_BG* pBg,
                             CDC_IN* pIn, int32_t BackgroundVal, int32_t BackgroundLumDiff,
                             int32_t BackgroundLumVDiff, int32_t backgroundWBCbStep,
                             int32_t backgroundWBCrStep, int32_t BackgroundChrDiff, int32_t BackgroundValL,
                             int32_t BackgroundValR, int32_t DoPadColor, int32_t PaddedColorR,
                             int32_t PaddedColorG, int32_t PaddedColorB) {
  CDC_LOG(kCdcLogStep, "[%s:%d] %s In\n", PX_WHERE);
  const CdcNamedInt head[] = {
      {"IsRearSide", IsRearSide}, {"DoDetectSide", DoDetectSide}, {"DoDetectHorizontal", DoDetectHorizontal}};
  LogInts(PX_WHERE, head);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In: pBgCompLine=0x%lX\n", PX_WHERE,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pBgCompLine)));
  const CdcNamedInt middle[] = {{"nWidth", nWidth}, {"IsLinePair", IsLinePair}};
  LogInts(PX_WHERE, middle);
  CDC_LOG(kCdcLogValue, "[%s:%d] %s In: pBgLine=0x%lX\n", PX_WHERE,
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pBgLine)));
  const CdcNamedInt tail[] = {{"LineSize", LineSize},
                              {"BackgroundVal", BackgroundVal},
                              {"BackgroundLumDiff", BackgroundLumDiff},
                              {"BackgroundLumVDiff", BackgroundLumVDiff},
                              {"backgroundWBCbStep", backgroundWBCbStep},
                              {"backgroundWBCrStep", backgroundWBCrStep},
                              {"BackgroundChrDiff", BackgroundChrDiff},
                              {"BackgroundValL", BackgroundValL},
                              {"BackgroundValR", BackgroundValR},
                              {"DoPadColor", DoPadColor},
                              {"PaddedColorR", PaddedColorR},
                              {"PaddedColorG", PaddedColorG},
                              {"PaddedColorB", PaddedColorB}};
  LogInts(PX_WHERE, tail);
  if (!pBg || !pIn) {
    CDC_WRONG_PARAMETERS();
    CDC_RETURN(kCdcLogStep, kCdcBadArgument);
  }
  // The tolerance is 80 percent of BackgroundLumDiff, rounded: 20 gives 16 and 12 gives 10. With
  // 20, L and R values up to 16 away from BackgroundVal count as uniform, and 17 does not. Without
  // DoDetectSide the result is 0.
  const int32_t t = static_cast<int32_t>(BackgroundLumDiff * 0.8 + 0.5);
  const int32_t uniform =
      DoDetectSide && t >= abs(BackgroundVal - BackgroundValL) && t >= abs(BackgroundVal - BackgroundValR);
  // An unusable line pair is not an error: the call goes on as if none had been given. Clearing
  // the flag also keeps the copy below from reading a null or empty line.
  if (IsLinePair && (LineSize <= 0 || !pBgLine)) {
    CDC_LOG(kCdcLogError,
            "[%s:%d] %s Warning!! - Use the wrong line pairs background info, pBgLine=%p, nLineSize=%d\n",
            PX_WHERE, static_cast<const void*>(pBgLine), LineSize);
    IsLinePair = 0;
  }
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  // The next page of this side counts as a first document, because the background it will be
  // compared with has changed.
  SideOf(pIn, side).isFirstDoc = 1;
  pBg->DoGetBackground[side] = DoGetBackground;
  pBg->DoDetectSide[side] = DoDetectSide;
  pBg->DoDetectHorizontal[side] = DoDetectHorizontal;
  // If nWidth is not positive or the allocation fails, the side is left without a line, and
  // KeepCompensationLine makes a zeroed one of the page's width at the next cdcSetScanInfo.
  FreeBgPixelComp(__func__, pBg, side);
  if (nWidth > 0) {
    const uint64_t size = static_cast<uint64_t>(nWidth) * 4u;
    auto* line = static_cast<int32_t*>(cdcAllocMemory(nullptr, size));
    if (!line) {
      CDC_MEMORY_ERROR(size);
      CDC_RETURN(kCdcLogStep, kCdcNoMemory);
    }
    // The zeros remain when the caller passes no line. Otherwise pBgCompLine must hold nWidth
    // entries, which replace them.
    memset(line, 0, size);
    if (pBgCompLine) memcpy(line, pBgCompLine, size);
    BgPixelComp(pBg, side) = line;
    pBg->nBgPixelCompWidth[side] = nWidth;
  }
  // Also clears IsLinePair, so a failed allocation below leaves the side with no pair and no flag
  // claiming one.
  FreeBgLine(__func__, pBg, side);
  if (IsLinePair) {
    // One block holds both lines, and both start as copies of pBgLine. For LineSize 100 the block
    // has 800 bytes and the second line begins at entry 100.
    const uint64_t half = static_cast<uint64_t>(LineSize) * 4u;
    auto* block = static_cast<int32_t*>(cdcAllocMemory(nullptr, 2 * half));
    if (!block) {
      CDC_MEMORY_ERROR(2 * half);
      CDC_RETURN(kCdcLogStep, kCdcNoMemory);
    }
    memcpy(block, pBgLine, half);
    memcpy(block + LineSize, pBgLine, half);
    (side ? pBg->pBgLineB : pBg->pBgLineA) = block;
    (side ? pBg->pBgLine2B : pBg->pBgLine2A) = block + LineSize;
    pBg->nBgLineSize[side] = LineSize;
  }
  pBg->IsLinePair[side] = IsLinePair;
  pBg->backgroundVal[side] = BackgroundVal;
  pBg->BackgroundLumDiff[side] = BackgroundLumDiff;
  pBg->BackgroundLumVDiff[side] = BackgroundLumVDiff;
  pBg->backgroundWBCbStep[side] = backgroundWBCbStep;
  pBg->backgroundWBCrStep[side] = backgroundWBCrStep;
  pBg->BackgroundChrDiff[side] = BackgroundChrDiff;
  pBg->IsBgUniform[side] = uniform;
  pBg->backgroundValL[side] = BackgroundValL;
  pBg->backgroundValR[side] = BackgroundValR;
  cdcSetPaddingInfo(pBg, DoPadColor, PaddedColorR, PaddedColorG, PaddedColorB);
  // A document colour found against the old background no longer applies.
  pBg->IsDocBgColorFound = 0;
  pBg->DocBgColorR = pBg->DocBgColorG = pBg->DocBgColorB = 0;
  CDC_LOG(kCdcLogStep, "[%s:%d] %s Out=%d\n", PX_WHERE, kCdcDone);
  return kCdcDone;
}

// The colour is stored when DoPadColor is exactly 1; otherwise the earlier one stays in the
// record. The casts keep the low 8 bits and do not limit, so 300 would be stored as 44: components
// should be within 0 to 255.
void cdcSetPaddingInfo(CDC_BG* pBg, int32_t DoPadColor, int32_t R, int32_t G, int32_t B) {
  if (!pBg) return;
  pBg->DoPadColor = DoPadColor;
  if (DoPadColor == 1) {
    pBg->PaddedColorR = static_cast<uint8_t>(R);
    pBg->PaddedColorG = static_cast<uint8_t>(G);
    pBg->PaddedColorB = static_cast<uint8_t>(B);
  }
}

// The state is taken when the current settings refer to the front for crop or deskew; otherwise
// the call has no effect.
void cdcSetCSTerminateState(int32_t state) {
  CDC_INFO* pInfo = cdcGetCDCInfo();
  if (pInfo->DoDeskewReferFront || pInfo->DoCropReferFront) pInfo->CSTerminateState = state;
}

// Changes nothing, so it can be asked before cdcSetScanInfo is called. It looks at the two buffers
// waiting for the next page and not at topExImage, which belongs to the current one. A null pBg or
// pIn skips its part of the test.
int32_t cdcIsSideGeometryChanged(int32_t IsRearSide, const CDC_BG* pBg, const CDC_IN* pIn, int32_t Width,
                                 int32_t WidthStep, int32_t BytesPerPixel) {
  const int side = IsRearSide ? kCdcSideB : kCdcSideA;
  if (pBg && (side ? pBg->pBgPixelCompB : pBg->pBgPixelCompA) && pBg->nBgPixelCompWidth[side] != Width)
    return 1;
  if (!pIn) return 0;
  const CDC_LINES_GEOMETRY page = {Width, WidthStep, BytesPerPixel};
  // SideOf hands out writable references and so needs a non-const record; they are just read here.
  SideBuffers s = SideOf(const_cast<CDC_IN*>(pIn), side);
  return ForeignLines(s.topImageNext, s.topImageNextLines, s.topImageNextGeometry, page) ||
         ForeignLines(s.topExImageNext, s.topExImageNextLines, s.topExImageNextGeometry, page);
}

// Getter and setter in one: with set 0 the other arguments are ignored. The value returned is the
// stored one after limiting, so setting 300 at depth 8 returns 255.
int32_t cdcDefaultBackgroundLumDiff(int32_t set, int32_t nDepth, int32_t value) {
  if (set) StoreDefault(&gCDCEngine.DefaultBackgroundLumDiff, nDepth, value);
  CDC_LOG(kCdcLogFree, "[%s:%d] %s DefaultBackgroundLumDiff=%d\n", PX_WHERE,
          gCDCEngine.DefaultBackgroundLumDiff);
  return gCDCEngine.DefaultBackgroundLumDiff;
}

int32_t cdcDefaultBackgroundColor(int32_t set, int32_t nDepth, int32_t enable, int32_t value,
                                  int32_t* pEnable) {
  if (set) {
    // The switch is stored whatever the depth, even when StoreDefault keeps the old colour because
    // nDepth is 0 or less.
    gCDCEngine.nEnableBGColor = CdcFlag(enable);
    StoreDefault(&gCDCEngine.DefaultBackgroundColor, nDepth, value);
  }
  if (pEnable) *pEnable = gCDCEngine.nEnableBGColor;
  CDC_LOG(kCdcLogFree, "[%s:%d] %s DefaultBackgroundColor=%d\n", PX_WHERE, gCDCEngine.DefaultBackgroundColor);
  return gCDCEngine.DefaultBackgroundColor;
}
