// The image library's parameter record NIDATA, its result codes (MSGOut), status words and the
// translation of an engine's own codes into these two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#pragma pack(push, 1)

// What the input image is (bytes 28-63 of NIDATA).
struct NIInImage {
  uint8_t ScanType;      // 1 simplex front, 2 duplex, 3 rear only (0: flatbed for the one-shot crop)
  uint8_t ScanMode;      // low 7 bits 1 BW, 2 gray, 4 RGB, 8 RGBX, 16 XRGB; bit 7: JPEG input
  uint8_t BitsPerPixel;  // 1, 8, 24 or 32
  uint8_t Channels;      // samples per pixel
  uint16_t XOffset;      // origin of the processed area, pixels
  uint16_t YOffset;      // origin of the processed area, lines
  int32_t Pixel;         // width in pixels
  int32_t Line;          // height in lines
  uint16_t CurPages;     // page counter (even: rear side of a duplex page)
  int16_t DocumentTag;   // copied into the flatbed crop's per-document record only
  uint16_t XRes;
  uint16_t YRes;
  int32_t BytesPerLine;
  uint8_t Unused56;
  uint8_t Background;  // background code of the page
  uint16_t EOPGap;     // gap at the end of the page, lines
  uint8_t Unused60[4];
};

// The black-and-white output (bytes 69-96).
struct NIOutBW {
  uint8_t ThresholdMode;  // 0 fixed, 1 dynamic, 10 second dynamic threshold
  uint8_t AdvDrop;
  uint8_t ColorFilter;  // 1 R, 2 G, 3 B, 4 custom drop colour
  uint8_t DropThreshold;
  uint16_t BytesPerLine;  // 0 means width / 8
  uint8_t BackgroundColor;
  uint8_t Threshold;
  uint8_t Sensitivity;
  uint8_t Unused78[11];
  uint8_t Compression;  // 1 G4 TIFF, 2 bare G4 data
  uint8_t DropR;
  uint8_t DropG;
  uint8_t DropB;
  uint8_t DropTolerance;
  uint8_t G4SizeHighByte;
  uint8_t G4SizeMedianByte;
  uint8_t G4SizeLowByte;
};

// The gray output (bytes 97-126).
struct NIOutGray {
  uint8_t Method;
  uint8_t AdvDrop;
  uint8_t ColorFilter;  // 1 R, 2 G, 3 B, 0 luminance, 4 custom drop colour
  uint8_t DropThreshold;
  uint8_t BackgroundLevel;
  uint8_t BackgroundColor;
  uint8_t Compression;  // 2: JPEG output
  uint8_t Unused104[5];
  uint8_t JpegQuality;
  uint8_t DropR;
  uint8_t DropG;
  uint8_t DropB;
  uint8_t DropTolerance;
  uint8_t Unused114[13];
};

// The colour output (bytes 127-150).
struct NIOutColor {
  uint8_t BackgroundR;
  uint8_t BackgroundG;
  uint8_t BackgroundB;
  uint8_t Unused130[19];
  uint8_t Compression;  // 2: JPEG output
  uint8_t JpegQuality;
};

// What output the host wants and what the library reports back (bytes 64-171).
struct NIOutImage {
  uint16_t OutMode;  // bit 0 BW, bit 1 gray, bit 2 colour; bit 13 compact JPEG crop output
  uint8_t ACThreshold;
  int16_t ResolutionHint;  // only its sign is tested by the resolution detection
  NIOutBW BW;
  NIOutGray Gray;
  NIOutColor Color;
  uint8_t Unused151[2];
  uint8_t FlatFields153[4];  // CarrierSheetFlags, (unused), CropFlags, MultiCropMode of NIDATA
  int32_t ImageWidth;
  int32_t ImageHeight;
  int32_t RefBlankSize;
  uint8_t Unused169;
  uint8_t BlankTH;
  uint8_t Unused171;
};

// The JPEG codec fields (bytes 172-208): the slot id and the strip to decode.
struct NIJpeg {
  uint8_t ImageId;
  uint8_t FlatFields173[32];  // BackgroundFlags to AreaBottom of NIDATA
  uint16_t PosY;
  uint16_t JPEGDecodeLines;
};

// The per-call parameter record of every processing export: 241 packed bytes shared with the hosts
// and the drivers. The flat fields that sit between the named parts' fields are reached by name
// through anonymous members overlaying the parts.
struct NIDATA {
  uint8_t Reserved0[4];
  char PIDVID[24];  // product id and vendor id as hexadecimal text, the product's INI section
  NIInImage InImage;
  union {
    NIOutImage OutImage;
    struct {
      uint8_t OutSpanBefore153[89];
      uint8_t CarrierSheetFlags;
      uint8_t OutUnused154;
      uint8_t CropFlags;
      uint8_t MultiCropMode;
      uint8_t OutSpanAfter156[15];
    };
  };
  union {
    NIJpeg Jpeg;
    struct {
      uint8_t JpegSpanBefore173;
      uint8_t BackgroundFlags;
      uint8_t FilterType;
      uint8_t FilterLevel;
      uint8_t EdgeCleanupMode;
      uint16_t EdgeCleanupLeft;
      uint16_t EdgeCleanupTop;
      uint16_t EdgeCleanupRight;
      uint16_t EdgeCleanupBottom;
      int16_t ExtraCropLeft;
      int16_t ExtraCropTop;
      int16_t ExtraCropRight;
      int16_t ExtraCropBottom;
      uint8_t DespeckleInvert;
      uint8_t DespeckleSize;
      uint8_t DespeckleSize2;
      uint8_t AOMode;
      uint16_t AreaLeft;
      uint16_t AreaTop;
      uint16_t AreaRight;
      uint16_t AreaBottom;
      uint8_t JpegSpanAfter204[4];
    };
  };
  uint8_t LineTypeBeRemoved;
  int16_t LinePixelLengthIn300dpi;
  uint8_t Reserved212[29];
};

#pragma pack(pop)

// The record's layout is an interface with hosts and drivers: every offset is fixed.
#define PX_AT(field, offset) static_assert(offsetof(NIDATA, field) == (offset), #field " at " #offset)
static_assert(sizeof(NIDATA) == 241, "NIDATA is 241 packed bytes");
static_assert(sizeof(NIOutImage) == 108 && sizeof(NIJpeg) == 37, "the named parts overlay the flat fields");
PX_AT(PIDVID, 4);
PX_AT(InImage.ScanType, 28);
PX_AT(InImage.ScanMode, 29);
PX_AT(InImage.BitsPerPixel, 30);
PX_AT(InImage.Channels, 31);
PX_AT(InImage.XOffset, 32);
PX_AT(InImage.YOffset, 34);
PX_AT(InImage.Pixel, 36);
PX_AT(InImage.Line, 40);
PX_AT(InImage.CurPages, 44);
PX_AT(InImage.DocumentTag, 46);
PX_AT(InImage.XRes, 48);
PX_AT(InImage.YRes, 50);
PX_AT(InImage.BytesPerLine, 52);
PX_AT(InImage.Background, 57);
PX_AT(InImage.EOPGap, 58);
PX_AT(OutImage.OutMode, 64);
PX_AT(OutImage.ACThreshold, 66);
PX_AT(OutImage.ResolutionHint, 67);
PX_AT(OutImage.BW.ThresholdMode, 69);
PX_AT(OutImage.BW.AdvDrop, 70);
PX_AT(OutImage.BW.ColorFilter, 71);
PX_AT(OutImage.BW.DropThreshold, 72);
PX_AT(OutImage.BW.BytesPerLine, 73);
PX_AT(OutImage.BW.BackgroundColor, 75);
PX_AT(OutImage.BW.Threshold, 76);
PX_AT(OutImage.BW.Sensitivity, 77);
PX_AT(OutImage.BW.Compression, 89);
PX_AT(OutImage.BW.DropR, 90);
PX_AT(OutImage.BW.DropG, 91);
PX_AT(OutImage.BW.DropB, 92);
PX_AT(OutImage.BW.DropTolerance, 93);
PX_AT(OutImage.BW.G4SizeHighByte, 94);
PX_AT(OutImage.BW.G4SizeMedianByte, 95);
PX_AT(OutImage.BW.G4SizeLowByte, 96);
PX_AT(OutImage.Gray.Method, 97);
PX_AT(OutImage.Gray.AdvDrop, 98);
PX_AT(OutImage.Gray.ColorFilter, 99);
PX_AT(OutImage.Gray.DropThreshold, 100);
PX_AT(OutImage.Gray.BackgroundLevel, 101);
PX_AT(OutImage.Gray.BackgroundColor, 102);
PX_AT(OutImage.Gray.Compression, 103);
PX_AT(OutImage.Gray.JpegQuality, 109);
PX_AT(OutImage.Gray.DropR, 110);
PX_AT(OutImage.Gray.DropG, 111);
PX_AT(OutImage.Gray.DropB, 112);
PX_AT(OutImage.Gray.DropTolerance, 113);
PX_AT(OutImage.Color.BackgroundR, 127);
PX_AT(OutImage.Color.BackgroundG, 128);
PX_AT(OutImage.Color.BackgroundB, 129);
PX_AT(OutImage.Color.Compression, 149);
PX_AT(OutImage.Color.JpegQuality, 150);
PX_AT(CarrierSheetFlags, 153);
PX_AT(CropFlags, 155);
PX_AT(MultiCropMode, 156);
PX_AT(OutImage.ImageWidth, 157);
PX_AT(OutImage.ImageHeight, 161);
PX_AT(OutImage.RefBlankSize, 165);
PX_AT(OutImage.BlankTH, 170);
PX_AT(Jpeg.ImageId, 172);
PX_AT(BackgroundFlags, 173);
PX_AT(FilterType, 174);
PX_AT(FilterLevel, 175);
PX_AT(EdgeCleanupMode, 176);
PX_AT(EdgeCleanupLeft, 177);
PX_AT(EdgeCleanupTop, 179);
PX_AT(EdgeCleanupRight, 181);
PX_AT(EdgeCleanupBottom, 183);
PX_AT(ExtraCropLeft, 185);
PX_AT(ExtraCropTop, 187);
PX_AT(ExtraCropRight, 189);
PX_AT(ExtraCropBottom, 191);
PX_AT(DespeckleInvert, 193);
PX_AT(DespeckleSize, 194);
PX_AT(DespeckleSize2, 195);
PX_AT(AOMode, 196);
PX_AT(AreaLeft, 197);
PX_AT(AreaTop, 199);
PX_AT(AreaRight, 201);
PX_AT(AreaBottom, 203);
PX_AT(Jpeg.PosY, 205);
PX_AT(Jpeg.JPEGDecodeLines, 207);
PX_AT(LineTypeBeRemoved, 209);
PX_AT(LinePixelLengthIn300dpi, 210);
PX_AT(Reserved212, 212);
#undef PX_AT

// The search rectangle of BarcodeDetection: six 32-bit values.
struct BarcodeRegion {
  int32_t X;      // left edge, pixels
  int32_t Y;      // top edge, lines
  int32_t Pixel;  // width; -1 skips the width check
  int32_t Line;   // height; -1 skips the height check
  int32_t Type;   // barcode type, passed to the engine
  int32_t Param;  // logged only
};
static_assert(sizeof(BarcodeRegion) == 24, "BarcodeRegion is six 32-bit values");

// One barcode that BarcodeDetection found: its first point, its extent along the row and the
// column, its type and its text (NUL-terminated, a block the host frees with FreeMemory). The
// pointer makes the record 24 bytes in the 32-bit build and 32 in the 64-bit one (pointer at 24).
struct BarcodeResult {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t type;
  char* text;
};
// The list that BarcodeDetection hands over: the count, then the records, from offset 4 in the
// 32-bit build (4 + 24 x count bytes) and from offset 8 in the 64-bit one (8 + 32 x count).
struct BarcodeResultList {
  int32_t count;
  BarcodeResult results[1];
};
static_assert(offsetof(BarcodeResult, type) == 16, "five 32-bit values first");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BarcodeResult) == 24 && offsetof(BarcodeResult, text) == 20, "32-bit record");
static_assert(offsetof(BarcodeResultList, results) == 4, "32-bit records follow the count");
#else
static_assert(sizeof(BarcodeResult) == 32 && offsetof(BarcodeResult, text) == 24, "64-bit record");
static_assert(offsetof(BarcodeResultList, results) == 8, "64-bit records start at offset 8");
#endif

// The result code that every export returns.
typedef int32_t MSGOut;
enum : int32_t {
  ERR_UNKNOWN = -4000,
  ERR_LOWMEMORY = -4001,
  ERR_NOTSUPPORT = -4002,
  ERR_BADVALUE = -4003,
  ERR_CONVERT = -4004,
  ERR_DATAERROR = -4005,
  ERR_ILLEGALINPUTBUFFER = -4007,
};

// The status word that every export writes through its last pointer.
enum : int32_t {
  SS_SUCCESS = 0,
  SS_NOTCOLOR = -1001,
  SS_COLOR = -1002,
  SS_BLANKPAGE = -1003,
  SS_NOTCOLORINPUT = -1004,
  SS_MODEUNSUPPORTED = -1006,
  SS_ILLEGALDATA = -1007,
  SS_BITSUNSUPPORTED = -1008,
  SS_NOIMAGE = -1009,
  SS_ORIENTFAILED = -1010,
  SS_CONVERTFAILED = -1011,
  SS_LOWMEMORY = -1012,
  SS_NULLPOINTER = -1013,
  SS_NOTSUPPORT = -1014,
  SS_PROCESSFAILED = -1015,
  SS_ILLEGALINPUTBUFFER = -1018,
  SS_ORIENT0 = -1019,
  SS_ORIENT270 = -1020,
  SS_ORIENT180 = -1021,
  SS_ORIENT90 = -1022,
  SS_NOOUTPUT = -1024,
  SS_PATCHTYPE_FIRST = -1034,
  SS_PATCHTYPE_LAST = -1025,
  SS_JPEGCROPPENDING = -1035,
  SS_MORESTRIPS = -1036,
};

// An engine's own code turned into the export's result and status.
struct PXEngineOutcome {
  MSGOut result;
  int32_t status;
};

// Runs an export's body with nothing thrown past the export: running out of memory gives
// ERR_LOWMEMORY with `lowMemoryStatus`, anything else ERR_UNKNOWN with `otherStatus`.
template <class Outcome, class Body>
Outcome PXGuardedCall(Body body, int32_t lowMemoryStatus, int32_t otherStatus) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return {ERR_LOWMEMORY, lowMemoryStatus};
  } catch (...) {
    return {ERR_UNKNOWN, otherStatus};
  }
}

// The translation that the JPEG codec and page crop exports apply to their engines' codes:
// 0 or more is success, -2 bad parameter, -3 no memory, -4 not supported, -6 no data or wrong
// sequence, -301 a warning in the stream, -302 an error in the stream.
PXEngineOutcome PXTranslateEngineCode(int32_t engineCode);
