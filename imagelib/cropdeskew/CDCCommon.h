// The crop-and-deskew engine's records and process-wide state: the two context sets with their
// side A (front) and side B (rear) values, the engine-wide values, the context selector, the
// allocators, the channel positions and the log helpers that every step of the engine uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interface.h"
#include "Public.h"

// ---- Module codes of the engine's functions ----

constexpr int32_t kCdcDone = 1;
constexpr int32_t kCdcTooSmall = 2;        // nothing to output (a document too small)
constexpr int32_t kCdcNoEdge = 102;        // no document edge: the whole page is the output
constexpr int32_t kCdcNoBackground = 103;  // no background region (a success)
constexpr int32_t kCdcMergeWaits = 104;    // the merged carrier-sheet page waits for its rear side
constexpr int32_t kCdcNoShadow = 105;      // no shadow (inside the side searches)
constexpr int32_t kCdcBadArgument = -2;
constexpr int32_t kCdcNoMemory = -3;
constexpr int32_t kCdcUnsupported = -4;
constexpr int32_t kCdcEmptyGrid = -7;  // empty sample grid or no output size
constexpr int32_t kCdcNoOutput = -8;   // no output image for this page
constexpr int32_t kCdcFailed = -101;

// ---- Log levels: entry points lowest, small helpers and buffer frees highest ----

constexpr uint32_t kCdcLogError = 0x80000001u;   // errors and warnings
constexpr uint32_t kCdcLogEntry = 0x80000002u;   // the entry points' arguments and results
constexpr uint32_t kCdcLogIn = 0x80000003u;      // "In" and "MSGOut" of the engine's functions
constexpr uint32_t kCdcLogStep = 0x80000004u;    // steps, and the analysis routines' "In"
constexpr uint32_t kCdcLogValue = 0x80000005u;   // values
constexpr uint32_t kCdcLogHelper = 0x80000006u;  // small helpers
constexpr uint32_t kCdcLogReset = 0x80000007u;   // end of a side's reset
constexpr uint32_t kCdcLogFree = 0x80000009u;    // every buffer free, the remembered defaults

// A log line costs one comparison while debugging is off. Every line starts "[%s:%d] %s" with
// the source file, the line and the function (PX_WHERE).
// The head of a helper's line that speaks for the engine function fn.
#define CDC_WHERE(fn) __FILE_NAME__, __LINE__, (fn)
#define CDC_LOG(level, ...)                                                              \
  do {                                                                                   \
    if (__builtin_expect(nDebugLevel != 0, 0)) LogMessage((level), "", "", __VA_ARGS__); \
  } while (0)
#define CDC_WRONG_PARAMETERS() CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! Wrong parameters.\n", PX_WHERE)
#define CDC_MEMORY_ERROR(size) CDC_MEMORY_ERROR_AS(__func__, size)
#define CDC_MEMORY_ERROR_AS(fn, size)                                                               \
  CDC_LOG(kCdcLogError, "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%u\n", CDC_WHERE(fn), \
          CdcLogSize(size))
// The "MSGOut" line with the result the function then returns.
#define CDC_RETURN(level, result) return CdcLogOut((level), PX_WHERE, (result))
#define CDC_RETURN_AS(fn, level, result) return CdcLogOut((level), CDC_WHERE(fn), (result))
// Frees a record's buffer after its line ("In: Free memory-pIn->pTopImageANext=%p") and sets the
// pointer to null in the same step.
#define CDC_FREE(pointer, name) CdcFreeLogged((pointer), (name), PX_WHERE)
#define CDC_FREE_AS(fn, pointer, name) CdcFreeLogged((pointer), (name), CDC_WHERE(fn))

int32_t CdcLogOut(uint32_t level, const char* file, int line, const char* function, int32_t result);
// One "In: name=value" line per value, at level.
struct CdcNamedInt {
  const char* name;
  int32_t value;
};
struct CdcNamedDouble {
  const char* name;
  double value;
};
void CdcLogInts(uint32_t level, const char* file, int line, const char* function, const CdcNamedInt* values,
                size_t count);
void CdcLogDoubles(uint32_t level, const char* file, int line, const char* function,
                   const CdcNamedDouble* values, size_t count);
void CdcFreeBlock(void* block, const char* name, const char* file, int line, const char* function);
// The size as the memory line prints it (%u): sizes beyond 32 bits print as 4294967295.
uint32_t CdcLogSize(uint64_t size);

template <typename T>
void CdcFreeLogged(T*& pointer, const char* name, const char* file, int line, const char* function) {
  if (!pointer) return;
  CdcFreeBlock(pointer, name, file, line, function);
  pointer = nullptr;
}

// ---- Allocators ----

// Every internal buffer of the engine: SysAllocMemory without flags (contents as they come).
// Sizes are formed in 64 bits; a size beyond the allocator's 32 bits gives null, as exhausted
// memory does, so a caller refuses it before it writes anything.
void* cdcAllocMemory(void* old, uint64_t size);
// The output images that the host receives and frees with FreeMemory: AllocMemory without flags.
void* cdcAllocOutput(void* old, uint64_t size);

// ---- Pixels ----

// The byte positions of R, G, B and X of a pixel of nChannels bytes (1, 3 or 4) in channel-sequence
// code 0-5 (0 gray or RGB, 1 RGB, 2 RGBX, 3 BGR, 4 BGRX, 5 XRGB) into positions[0..3]; one channel
// sets positions[0] = 0 only. Returns 1; -2 with "Wrong parameters" for other channel counts,
// a code above 5 or a null pointer.
int32_t cdcGetRGBChannelSequence(int32_t nChannels, int32_t code, int32_t* positions);

// Degrees to radians as the engine's trigonometry has it.
constexpr double kCdcDegree = 0.01745329;
// Rounding as the engine's arithmetic has it: add 0.5, truncate toward zero.
inline int32_t CdcRound(double v) { return static_cast<int32_t>(v + 0.5); }
// The same for positions and slopes that a steep angle may take far out: limited to +-2^30.
inline int64_t CdcRoundLimited(double v) {
  constexpr double kLimit = 1073741824.0;
  return static_cast<int64_t>((v > kLimit ? kLimit : v < -kLimit ? -kLimit : v) + 0.5);
}
// Truncation toward zero, limited the same way.
inline int32_t CdcTruncLimited(double v) {
  constexpr double kLimit = 1073741824.0;
  return static_cast<int32_t>(v > kLimit ? kLimit : v < -kLimit ? -kLimit : v);
}

// A pixel's bytes and the positions of R, G and B in it (all 0 for gray).
struct CdcPixelFormat {
  int32_t bytes;
  int32_t r, g, b;
  bool gray;
};
// The format of nChannels-byte pixels in channel-sequence code `code`: 1, the failure of
// cdcGetRGBChannelSequence, or -2 for a code whose channels lie beyond the pixel (XRGB in three
// bytes), logged for cdcGetRGBChannelSequence.
int32_t cdcGetPixelFormat(int32_t nChannels, int32_t code, CdcPixelFormat* f);

// ---- Records ----

// Sides: index 0 side A (the front), index 1 side B (the rear).
constexpr int kCdcSideA = 0;
constexpr int kCdcSideB = 1;

// The rows a kept buffer was cut from: pixels per row, bytes per row, bytes per pixel. A kept
// buffer is only ever read by a page of the same geometry.
struct CDC_LINES_GEOMETRY {
  int32_t nWidth;
  int32_t nBytesPerLine;
  int32_t nBytesPerPixel;
};

// pIn: the input side of a page and the lines that carry over between pages of a side.
struct CDC_IN {
  double SzEOPGap;  // end-of-page gap in inches: 0 in page mode, else at least 0.08
  int32_t IsPageMode;
  int32_t IsRearSide;
  int32_t IsFirstDoc;   // the page starts a new run of its side
  int32_t IsFirstDocA;  // set by a reset and a new background of the side; moved into IsFirstDoc
  int32_t IsFirstDocB;
  uint8_t* pTopImageANext;  // owned: lines the second call read beyond the page, for the next page
  uint8_t* pTopImageBNext;
  uint8_t* pTopExImageA;  // owned: the carried lines above the current page
  uint8_t* pTopExImageB;
  uint8_t* pTopExImageANext;  // owned: the last lines of the current page's scan area
  uint8_t* pTopExImageBNext;
  int32_t nTopNextLines;  // lines of pTopImageANext/BNext joined to the current page's carried lines
  int32_t nTopImageANextLines;
  int32_t nTopImageBNextLines;
  int32_t nTopExImageALines;
  int32_t nTopExImageBLines;
  int32_t nTopExImageANextLines;
  int32_t nTopExImageBNextLines;
  int32_t nTopExLinesUsed;  // carried lines that the preprocessing puts above the page
  int32_t XResolution;
  int32_t YResolution;
  void* pPOI;           // owned: the bad-pixel block
  uint8_t* pPOIMap;     // into pPOI: the column flags (0xFF good, 0 bad)
  uint16_t* pPOICount;  // into pPOI: the column map (entry x names the column standing in for x)
  int32_t nPOIWidth;
  // The geometry of each kept buffer above (index by side), and of the page being worked on
  // (set by cdcSetScanInfo; the operations that keep lines stamp their buffers with it).
  CDC_LINES_GEOMETRY TopImageNextGeometry[2];
  CDC_LINES_GEOMETRY TopExImageGeometry[2];
  CDC_LINES_GEOMETRY TopExImageNextGeometry[2];
  CDC_LINES_GEOMETRY PageGeometry;
};

// pInfo: the analysis record of the current page and what one page hands to the next.
struct CDC_INFO {
  // The page's switches (fields 1-15), as cdcSetScanInfo settles them.
  int32_t DoCrop;
  int32_t nDoCropWithinImage;  // 0 whenever DoDeskew is set
  int32_t DoDeskew;
  int32_t DoSwitchBackground;
  int32_t DoKeepShadow;
  int32_t IsNoOutput;
  int32_t DoCropReferFront;
  int32_t DoDeskewReferFront;
  int32_t DisableDetectBadPixels;
  int32_t DoFillBadPixels;    // 0 whenever DisableDetectBadPixels is 1
  int32_t DoErodeDarkBorder;  // 0-4
  int32_t IsNoShadowT;        // 1 where the caller's shadow margin of that side is 0
  int32_t IsNoShadowL;
  int32_t IsNoShadowR;
  int32_t IsNoShadowB;
  float fSmpScaleX;  // source pixels per sample pixel; 1.0 when cleared
  float fSmpScaleY;
  int32_t* pnSmpLineBg;     // owned: per-column background of the sample image
  int32_t* pnSmpLineComBg;  // owned: the same, compensated
  uint8_t* pSmpImageOrg;    // owned: the sample image as scanned
  uint8_t* pSmpImageLum;    // owned: its luminance
  uint8_t* pEdge;           // owned: the edge map
  uint8_t* pEdgeOrigin;     // into pEdge: pixel (0, 0)
  int32_t SampleWidth;
  int32_t SampleHeight;
  int32_t SmpHeightExtra;   // rows allocated beyond SampleHeight
  int32_t nScaleOriginPos;  // sample rows that come from the carried lines
  int32_t SampleResolution;
  int32_t nSmpWidthStep;
  int32_t nEdgeWidthStep;
  int32_t nEdgeOriginOffset;
  int32_t nEdgeSize;
  int32_t IsNotFirstDoc;
  int32_t nSmpPageTop;  // the sample row at which the page's own lines begin
  // What crosses pages.
  int32_t nFrontRequestLines;
  int32_t nCSFrontRequestLines;
  int32_t IsLastRearSide;
  int32_t CSTerminateState;
  int32_t nFrontAngleResult;
  double dAngleLast[2];  // degrees, as returned to the caller
  int32_t nLastImageBottomLeftPos[2];
  int32_t nLastImageBottomPos[2];
  // The Cropping-Info record: one point on each side of the document.
  int32_t nBorderPos_T_X, nBorderPos_L_X, nBorderPos_R_X, nBorderPos_B_X;
  int32_t nBorderPos_T_Y, nBorderPos_L_Y, nBorderPos_R_Y, nBorderPos_B_Y;
  int32_t nFrontBorderPos_T_X, nFrontBorderPos_L_X, nFrontBorderPos_R_X, nFrontBorderPos_B_X;
  int32_t nFrontBorderPos_T_Y, nFrontBorderPos_L_Y, nFrontBorderPos_R_Y, nFrontBorderPos_B_Y;
  int32_t nCSFrontBorderPos_T_X, nCSFrontBorderPos_L_X, nCSFrontBorderPos_R_X, nCSFrontBorderPos_B_X;
  int32_t nCSFrontBorderPos_T_Y, nCSFrontBorderPos_L_Y, nCSFrontBorderPos_R_Y, nCSFrontBorderPos_B_Y;
  // Working copies of side points of the crop analysis.
  int32_t nBorderPosKeep_L_X, nBorderPosKeep_R_X;
  int32_t nBorderPosShadow_L_X, nBorderPosShadow_R_X, nBorderPosShadow_L_Y, nBorderPosShadow_R_Y;
  int32_t nBorderPosCorner_L_X, nBorderPosCorner_R_X, nBorderPosCorner_L_Y, nBorderPosCorner_R_Y;
  int32_t nDocPos_Top, nDocPos_Left, nDocPos_Right, nDocPos_Bottom;  // -1 when cleared
  double dTopOffset;                                                 // inches
  double dFrontTopOffset;
  double dCSFrontTopOffset;
  double dCSFrontExtraBottom;
  // The twelve margins, inches.
  double ExtraCropT, ExtraCropL, ExtraCropR, ExtraCropB;
  double ShadowT, ShadowL, ShadowR, ShadowB;
  double EdgeFillT, EdgeFillL, EdgeFillR, EdgeFillB;
  int32_t nLastDocFailed[2];  // the side's next page searches its background again
};

// pOut: the geometry of the output image.
struct CDC_OUT {
  int32_t nOrientation;  // 0, 90, 180 or 270
  int32_t IsFrontUpright;
  int32_t IsCSFrontUpright;
  int32_t OutWidth;
  int32_t nFrontOutWidth;
  int32_t nCSFrontOutWidth;
  int32_t OutHeight;
  int32_t nFrontOutHeight;
  int32_t nCSFrontOutHeight;
  double dOutAngle[2];
  int32_t CropPosY_Beg;
  int32_t CropPosY_End;
  int32_t CropPosX_Beg;
  int32_t CropPosX_End;
  uint8_t* pbyOutMaskROI;  // owned: 255 document, 0 padding; OutHeight rows of nOutMaskROIStep
  int32_t nOutMaskROIStep;
};

// The document's size, angle and first corner in the deskewed frame.
struct CDC_DOC {
  int32_t nDocWidth;
  int32_t nDocHeight;
  double dDocAngle;
  int32_t nDocStartX;
  int32_t nDocStartY;
};

// pBg: the background of each side and the padding colour.
struct CDC_BG {
  int32_t DoGetBackground[2];
  int32_t DoDetectSide[2];
  int32_t DoDetectHorizontal[2];  // 1 after a reset
  int32_t* pBgPixelCompA;         // owned: per-column compensation of the side
  int32_t* pBgPixelCompB;
  int32_t IsLinePair[2];
  int32_t* pBgLineA;  // owned: the line-pair background twice, LineSize values each
  int32_t* pBgLineB;
  int32_t* pBgLine2A;  // into pBgLineA: the second copy
  int32_t* pBgLine2B;
  int32_t backgroundVal[2];
  int32_t BackgroundLumDiff[2];
  int32_t BackgroundLumVDiff[2];
  int32_t backgroundWBCbStep[2];
  int32_t backgroundWBCrStep[2];
  int32_t BackgroundChrDiff[2];  // 128 after a reset
  int32_t IsBgUniform[2];
  int32_t backgroundValL[2];
  int32_t backgroundValR[2];
  int32_t DoPadColor;  // 0 side background or padding colour, 1 padding colour, 2 as 1 with the mask
  int32_t DoUseBackgroundLum;
  int32_t DoUseBackgroundChr;
  uint8_t PaddedColorR, PaddedColorG, PaddedColorB;
  int32_t IsDocBgColorFound;
  uint8_t DocBgColorR, DocBgColorG, DocBgColorB;
  // Entries of each side's compensation line: the page width it was made for.
  int32_t nBgPixelCompWidth[2];
  // Entries of each copy of a side's line-pair background (0 without one).
  int32_t nBgLineSize[2];
};

// One context set: 0 the ordinary page flow, 1 the carrier-sheet pass.
struct CDC_CONTEXT {
  CDC_OUT Out;
  CDC_DOC Doc;
  CDC_INFO Info;
  CDC_IN In;
  CDC_BG Bg;
};

// The settings of one page as the first call hands them to the page analysis.
struct CDC_SETTINGS {
  uint16_t wVID;
  uint16_t wPID;
  int32_t nDoInternalSettings;
  int32_t nIsFirstDoc;
  int32_t nSpare;  // 0 from every caller
  uint32_t nCDCFlags;
  int32_t lResolutionUnit;  // units per inch of every length below
  int32_t lEOPGap;
  int32_t nDoSetPaddedColor;
  int32_t byFillR, byFillG, byFillB;
  int32_t nGetRotateAngle;  // carrier-sheet path only
  int32_t lOrientationAngle;
  int32_t lExtraCrop_Top, lExtraCrop_Left, lExtraCrop_Right, lExtraCrop_Bottom;
  int32_t DoRoughCrop;
  int32_t DoRoughCropForCS;
  int32_t lEdgeFill_Top, lEdgeFill_Left, lEdgeFill_Right, lEdgeFill_Bottom;
};

// The page's side and its shadow margins (lResolutionUnit units).
struct CDC_SIDE {
  int32_t nIsRearSide;
  int32_t lShadow_Top, lShadow_Left, lShadow_Right, lShadow_Bottom;
};

// The switch bits of nCDCFlags.
constexpr uint32_t kCdcFlagCrop = 1u << 0;
constexpr uint32_t kCdcFlagDeskew = 1u << 1;
constexpr uint32_t kCdcFlagKeepShadow = 1u << 2;
constexpr uint32_t kCdcFlagSwitchBackground = 1u << 3;
constexpr uint32_t kCdcFlagPageMode = 1u << 4;
constexpr uint32_t kCdcFlagUseBackgroundLum = 1u << 5;
constexpr uint32_t kCdcFlagUseBackgroundChr = 1u << 6;
constexpr uint32_t kCdcFlagNoOutput = 1u << 7;
constexpr uint32_t kCdcFlagDeskewReferFront = 1u << 8;
constexpr uint32_t kCdcFlagErodeDarkBorder = 1u << 12;
constexpr uint32_t kCdcFlagFillBadPixels = 1u << 14;
constexpr uint32_t kCdcFlagErodeMode3 = 1u << 15;
constexpr uint32_t kCdcFlagCropReferFront = 1u << 16;
constexpr uint32_t kCdcFlagNoTopCorner = 1u << 20;
constexpr uint32_t kCdcFlagNoBottomCorner = 1u << 21;
constexpr uint32_t kCdcFlagErodeMode4 = 1u << 22;
constexpr uint32_t kCdcFlagCropWithinImage = 1u << 23;

// ---- Engine-wide values ----

struct CDC_ENGINE {
  int32_t lDstWidth;  // output size reported by the last first call; 0 at the start of each
  int32_t lDstHeight;
  int32_t nSwitchBgMode;  // set by the exports before each call, cleared at the end of both
  int32_t nCDCPageMode;
  int32_t nCDCBusy;               // held by cdcRun, released by cdcStop (read under the lock's mutex)
  int32_t nBlackLumDiffStep[2];   // -16..16, added on a black-background side
  int32_t nBlackLumVDiffStep[2];  // -16..16
  int32_t nLumDiffStep[2];        // -16..16, added on any other side
  int32_t nLumVDiffStep[2];       // -16..16
  int32_t nChrDiffStep[2];        // -12..12
  int32_t nCDCContextSel;         // 0 ordinary, 1 carrier sheet
  int32_t DefaultBackgroundLumDiff;
  int32_t DefaultBackgroundColor;
  int32_t nEnableBGColor;
};

extern CDC_ENGINE gCDCEngine;
// The two context sets; zero at load, so they need no construction.
extern CDC_CONTEXT gCDCContexts[2];

// ---- Context selection (no log lines) ----

void cdcSelectContext(int32_t flag);
CDC_BG* cdcGetBgInfo();
CDC_IN* cdcGetInputInfo();
CDC_INFO* cdcGetCDCInfo();
CDC_OUT* cdcGetOutputInfo();
CDC_DOC* cdcGetDocInfo();
int32_t cdcSetPageMode(int32_t flag);
int32_t cdcGetPageMode();
void cdcSetSwitchBgMode(int32_t flag);
int32_t cdcGetSwitchBgMode();

// A flag normalised to 0/1 (any nonzero value is 1).
inline int32_t CdcFlag(int32_t value) { return value != 0 ? 1 : 0; }
