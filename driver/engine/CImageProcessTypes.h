// The line-image stage vocabulary shared by the models and the pipeline: stage ids and names,
// one stage request, the packed parameter block of each stage kind, and the YCC weights.
#pragma once

#include <cstddef>
#include <cstdint>

// Stage ids. The ids 0x01 to 0x03, 0x07 to 0x0B, 0x18, 0x19 and 0x1B have a name for the stage-list
// dump but no stage kind; a list that holds one of them is refused by the pipeline.
enum ImageProcessStageId : uint32_t {
  kStageC48ToC24 = 0x01,
  kStageC48ToG16 = 0x02,
  kStageC48ToG8 = 0x03,
  kStageC24ToC48 = 0x04,
  kStageC24ToG16 = 0x05,
  kStageC24ToG8 = 0x06,
  kStageG16ToC48 = 0x07,
  kStageG16ToC24 = 0x08,
  kStageG16ToG8 = 0x09,
  kStageG8ToC48 = 0x0A,
  kStageG8ToC24 = 0x0B,
  kStageG8ToG16 = 0x0C,
  kStageG8ToLineart = 0x0D,
  kStageG8ToHalftone = 0x0E,
  kStageG8ToErrorDiffusion = 0x0F,
  kStageR2YCCToC24 = 0x10,
  kStageC24ToR2YCC = 0x11,
  kStageKatorColorPack = 0x12,
  kStageBiLinearScale = 0x13,
  kStageNearestScale = 0x14,
  kStageHighQualityScaleUp = 0x15,
  kStageCutImage = 0x16,
  kStageLineDifference = 0x17,
  kStageRutalDuplexToFaceDown = 0x18,
  kStageRutalDuplexToFaceUp = 0x19,
  kStageBackgroundColorUnpack = 0x1A,
  kStageR2ShiftBug = 0x1B,
  kStageSWGamma = 0x1C,
  kStageKetunYCC422ToC24 = 0x1D,
  kStageKetunYCC422ToTrueGray = 0x1E,
  kStageKetunCisPack = 0x1F,
  kStageRinixRgbCisPack = 0x20,
  kStageHorizontalMirror = 0x21,
  kStageLeftRightPadding = 0x22,
  kStageModifyWidth = 0x23,  // the job driver's only; the model-family table has no row for it
  kStageNoProcessing = 0xFFFE,
  kStageTableEnd = 0xFFFF,
};

// The name a stage id has in the stage-list dump, or null for an id without a name.
const char* GetImageProcessStageName(uint32_t stageId);

// One requested stage: its id and the parameter block of its kind (owned by the requester).
struct CImageProcess_InitializeParameter {
  uint32_t dwStageID;
  void* pParameter;
};

// The red, green and blue weights of the YCC stages: 0.299, 0.587, 0.114.
extern double fYCCComponents[3];

// Parameter blocks. Fields stand in the order the stages read them; the blocks are packed on 4-byte
// boundaries, so a double sits at the same offset in the i386 and the x86-64 build.
#pragma pack(push, 4)

// Kinds 0x04, 0x0C, 0x0F, 0x12, 0x1A and 0xFFFE: pixels per line.
struct CImageProcess_Parameter_Pixel {
  uint32_t dwPixel;
};

// Kinds 0x05 and 0x06.
struct CImageProcess_Parameter_ColorToGray {
  uint32_t dwPixel;
  double CofficientR;
  double CofficientG;
  double CofficientB;
  uint8_t ColorFilter;  // 0 weighted sum, 1 red, 2 green, 3 blue
};

// Kind 0x0D.
struct CImageProcess_Parameter_Lineart {
  uint32_t dwPixel;
  uint8_t bThreshold;
};

// Kind 0x0E.
struct CImageProcess_Parameter_Halftone {
  uint32_t dwPixel;
  uint8_t blCustomHalftoneTable;
  uint8_t bTableIndex;
  uint8_t bCustomHalftoneTable[64];
};

// Kinds 0x10 and 0x1D. Of the four gamma tables, 1 to 3 (red, green, blue) are applied.
struct CImageProcess_Parameter_YCCToC24 {
  uint32_t dwPixel;
  double fYCCRPart;
  double fYCCGPart;
  double fYCCBPart;
  uint8_t blApplyGamma;
  uint8_t bTable[4][256];
};

// Kind 0x11.
struct CImageProcess_Parameter_C24ToR2YCC {
  uint32_t dwPixel;
  double fYCCRPart;
  double fYCCGPart;
  double fYCCBPart;
};

// Kinds 0x13, 0x14 and 0x15.
struct CImageProcess_Parameter_Scale {
  uint32_t dwSrcWidth;
  uint32_t dwSrcLength;
  uint32_t dwDestWidth;
  uint32_t dwDestLength;
  uint32_t dwYRateFraction[2];  // numerator, denominator: output lines per input line
  uint8_t blLineart;
  uint8_t blColor;
  uint8_t blYByRate;
};

// Kind 0x16.
struct CImageProcess_Parameter_CutImage {
  uint8_t blColor;
  uint8_t blDelayCutTop;
  uint32_t dwPixel;
  uint32_t dwCutLeft;
  uint32_t dwCutRight;
  uint32_t dwCutTop;
};

// Kind 0x17.
struct CImageProcess_Parameter_LineDifference {
  uint32_t dwPixel;
  uint32_t dwSkipLines[3];  // red, green, blue
};

// Kind 0x1C.
struct CImageProcess_Parameter_SWGamma {
  uint32_t dwChannels;  // 1 grey, 3 colour
  uint32_t dwPixels;
  uint8_t bTable[3][256];
};

// Kind 0x1E.
struct CImageProcess_Parameter_KetunYCC422ToTrueGray {
  uint32_t dwPixel;
  uint8_t blApplyGamma;
  uint8_t bTable[256];
};

// Kind 0x1F. The fields after blReverse are kept 0 by every model.
struct CImageProcess_Parameter_KetunCisPack {
  uint32_t dwResolution;
  uint32_t dwPixelSize;
  uint32_t dwLeft;
  uint32_t dwPixels;
  uint8_t blReverse;
  uint8_t bReserved[11];
};

// Kind 0x20.
struct CImageProcess_Parameter_RinixRgbCisPack {
  uint32_t dwPixelsPerSection;
  uint32_t dwBytesPerPixel;
  uint32_t dwLeft;
  uint32_t dwPixels;
  uint8_t blReverse;
  uint8_t blNotReorderSection;
  uint8_t blNotCutUnUsedPixels;
  uint8_t bCutSection0Left;
  uint8_t bCutSection0Right;
  uint8_t bCutSection1Left;
  uint8_t bCutSection1Right;
  uint8_t bCutSection2Left;
  uint8_t bCutSection2Right;
  uint8_t bCutSection3Left;
  uint8_t bCutSection3Right;
  uint8_t bSectionOrder[4];
};

// Kind 0x21.
struct CImageProcess_Parameter_HorizontalMirror {
  uint32_t dwPixelPerLine;
  uint32_t dwBytePerPixel;
};

// Kind 0x22.
struct CImageProcess_Parameter_LeftRightPadding {
  uint32_t dwSourceBytesPerLine;
  uint32_t dwLeftPaddingBytes;
  uint32_t dwRightPaddingBytes;
  uint8_t bPaddingValue;
};

#pragma pack(pop)

// Kind 0x23 (the job driver's Modify Width): the line lengths before and after, and the byte that
// pads a longer line.
struct CImageProcess_Parameter_ModifyWidth {
  uint32_t dwSrcBytesPerLine;
  uint32_t dwDstBytesPerLine;
  uint8_t bPaddingValue;
};

static_assert(sizeof(CImageProcess_Parameter_Pixel) == 4, "blocks 0x04, 0x0C, 0x0F, 0x12, 0x1A, 0xFFFE");
static_assert(sizeof(CImageProcess_Parameter_ColorToGray) == 32, "blocks 0x05, 0x06");
static_assert(sizeof(CImageProcess_Parameter_Lineart) == 8, "block 0x0D");
static_assert(sizeof(CImageProcess_Parameter_Halftone) == 72, "block 0x0E");
static_assert(sizeof(CImageProcess_Parameter_YCCToC24) == 1056, "blocks 0x10, 0x1D");
static_assert(sizeof(CImageProcess_Parameter_C24ToR2YCC) == 28, "block 0x11");
static_assert(sizeof(CImageProcess_Parameter_Scale) == 28, "blocks 0x13 to 0x15");
static_assert(sizeof(CImageProcess_Parameter_CutImage) == 20, "block 0x16");
static_assert(sizeof(CImageProcess_Parameter_LineDifference) == 16, "block 0x17");
static_assert(sizeof(CImageProcess_Parameter_SWGamma) == 776, "block 0x1C");
static_assert(sizeof(CImageProcess_Parameter_KetunYCC422ToTrueGray) == 264, "block 0x1E");
static_assert(sizeof(CImageProcess_Parameter_KetunCisPack) == 28, "block 0x1F");
static_assert(sizeof(CImageProcess_Parameter_RinixRgbCisPack) == 32, "block 0x20");
static_assert(sizeof(CImageProcess_Parameter_HorizontalMirror) == 8, "block 0x21");
static_assert(sizeof(CImageProcess_Parameter_LeftRightPadding) == 16, "block 0x22");
static_assert(sizeof(CImageProcess_Parameter_ModifyWidth) == 12, "block 0x23");

// The doubles follow the leading 32-bit field directly in both builds.
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientR) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, ColorFilter) == 28, "");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCRPart) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, blApplyGamma) == 28, "");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, bTable) == 29, "");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCBPart) == 20, "");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwPixel) == 4, "");

// The offsets the stages read, the same in both builds.
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientG) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientB) == 20, "");
static_assert(offsetof(CImageProcess_Parameter_Lineart, bThreshold) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_Halftone, blCustomHalftoneTable) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_Halftone, bTableIndex) == 5, "");
static_assert(offsetof(CImageProcess_Parameter_Halftone, bCustomHalftoneTable) == 6, "");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCGPart) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCBPart) == 20, "");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCRPart) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCGPart) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwDestWidth) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwDestLength) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwYRateFraction) == 16, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, blLineart) == 24, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, blColor) == 25, "");
static_assert(offsetof(CImageProcess_Parameter_Scale, blYByRate) == 26, "");
static_assert(offsetof(CImageProcess_Parameter_CutImage, blDelayCutTop) == 1, "");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutLeft) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutRight) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutTop) == 16, "");
static_assert(offsetof(CImageProcess_Parameter_LineDifference, dwSkipLines) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_SWGamma, dwPixels) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_SWGamma, bTable) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_KetunYCC422ToTrueGray, blApplyGamma) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_KetunYCC422ToTrueGray, bTable) == 5, "");
static_assert(offsetof(CImageProcess_Parameter_KetunCisPack, dwPixelSize) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_KetunCisPack, dwLeft) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_KetunCisPack, dwPixels) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_KetunCisPack, blReverse) == 16, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, dwBytesPerPixel) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, dwLeft) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, dwPixels) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, blReverse) == 16, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, blNotReorderSection) == 17, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, blNotCutUnUsedPixels) == 18, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, bCutSection0Left) == 19, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, bCutSection3Right) == 26, "");
static_assert(offsetof(CImageProcess_Parameter_RinixRgbCisPack, bSectionOrder) == 27, "");
static_assert(offsetof(CImageProcess_Parameter_HorizontalMirror, dwBytePerPixel) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, dwLeftPaddingBytes) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, dwRightPaddingBytes) == 8, "");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, bPaddingValue) == 12, "");
static_assert(offsetof(CImageProcess_Parameter_ModifyWidth, dwDstBytesPerLine) == 4, "");
static_assert(offsetof(CImageProcess_Parameter_ModifyWidth, bPaddingValue) == 8, "");
