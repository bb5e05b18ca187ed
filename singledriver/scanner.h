// The single-model driver's global state: one device, one scan at a time. The host's scan
// parameter record, the status code, the INQUIRY copies, the abilities, the geometry of the scan
// and its conversions, the tuning values, the busy check and the buffer allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ClassicRecords.h"  // tagScannerAbility, SCANNERABILITYEX

#pragma pack(push, 1)

// The host's scan parameter as this driver takes it: 76 bytes, host order.
struct tagScanParameter {
  uint16_t Left;                      // 0
  uint16_t Top;                       // 2
  uint16_t Width;                     // 4
  uint16_t Length;                    // 6
  uint16_t PixelNum;                  // 8
  uint16_t LineNum;                   // 10: low 16 bits of the line count
  uint8_t ScanMode;                   // 12: 0 lineart, 1 halftone, 2 grey, 4 colour
  uint8_t ScanMethod;                 // 13
  uint8_t BitPerPixel;                // 14
  uint8_t ScanSpeed;                  // 15
  uint8_t Contrast;                   // 16
  uint8_t Brightness;                 // 17
  uint8_t HTPatternNo;                // 18: halftone pattern 1 to 6
  uint8_t Highlight;                  // 19
  uint8_t Shadow;                     // 20
  uint8_t ColorFilter;                // 21: 0 none, 1 red, 2 green, 3 blue
  uint8_t Invert;                     // 22
  uint8_t IntelligentMultiFeedStyle;  // 23
  uint16_t ExtScanParam;              // 24: bit 6 sends the window area halved
  uint16_t RExposure;                 // 26
  uint16_t GExposure;                 // 28
  uint16_t BExposure;                 // 30
  uint16_t XRes;                      // 32
  uint16_t YRes;                      // 34
  uint16_t RGain;                     // 36
  uint16_t GGain;                     // 38
  uint16_t BGain;                     // 40
  int16_t lensPosition;               // 42
  uint8_t byBackgroundLines;          // 44
  uint8_t byPagesThisJob;             // 45
  uint8_t CompressionArgument;        // 46
  uint8_t bReserved47;                // 47
  uint16_t HiWordLength;              // 48
  uint16_t HiWordLineNum;             // 50: high 16 bits of the line count
  uint8_t UltraSonicIntension;        // 52
  uint8_t bReserved53[3];             // 53
  uint32_t ExtScanParam2;             // 56
  uint8_t bReserved60[6];             // 60
  uint8_t EnableBatchScan;            // 66
  uint8_t bReserved67;                // 67
  uint16_t wPaperLength;              // 68
  uint16_t ExtIndex;                  // 70
  uint16_t ExtSize;                   // 72
  uint8_t bReserved74[2];             // 74
};

// The host's geometry as SetScanParameter leaves it for the scan: the host's values, the factor
// host resolution / device resolution and its inverse.
struct tagScanDimension {
  uint16_t Width;        // 0
  uint16_t Length;       // 2
  uint16_t PixelNum;     // 4
  uint16_t LineNum;      // 6
  uint16_t Left;         // 8
  uint16_t ScanMode;     // 10
  uint16_t BitPerPixel;  // 12
  double scale;          // 14: host XRes / device resolution
  double inverse;        // 22: device resolution / host XRes
  uint16_t XRes;         // 30: the host's
  uint8_t bReserved32;   // 32
};

#pragma pack(pop)

static_assert(sizeof(tagScanDimension) == 33, "the geometry copy is 33 bytes");
static_assert(offsetof(tagScanDimension, scale) == 14, "");
static_assert(offsetof(tagScanDimension, inverse) == 22, "");
static_assert(offsetof(tagScanDimension, XRes) == 30, "");

static_assert(sizeof(tagScanParameter) == 76, "the single-model scan parameter is 76 bytes");
static_assert(offsetof(tagScanParameter, ScanMode) == 12, "");
static_assert(offsetof(tagScanParameter, HTPatternNo) == 18, "");
static_assert(offsetof(tagScanParameter, ColorFilter) == 21, "");
static_assert(offsetof(tagScanParameter, ExtScanParam) == 24, "");
static_assert(offsetof(tagScanParameter, RExposure) == 26, "");
static_assert(offsetof(tagScanParameter, XRes) == 32, "");
static_assert(offsetof(tagScanParameter, RGain) == 36, "");
static_assert(offsetof(tagScanParameter, lensPosition) == 42, "");
static_assert(offsetof(tagScanParameter, byBackgroundLines) == 44, "");
static_assert(offsetof(tagScanParameter, CompressionArgument) == 46, "");
static_assert(offsetof(tagScanParameter, HiWordLength) == 48, "");
static_assert(offsetof(tagScanParameter, HiWordLineNum) == 50, "");
static_assert(offsetof(tagScanParameter, UltraSonicIntension) == 52, "");
static_assert(offsetof(tagScanParameter, ExtScanParam2) == 56, "");
static_assert(offsetof(tagScanParameter, EnableBatchScan) == 66, "");
static_assert(offsetof(tagScanParameter, wPaperLength) == 68, "");
static_assert(offsetof(tagScanParameter, ExtIndex) == 70, "");
static_assert(offsetof(tagScanParameter, ExtSize) == 72, "");

// The codes this driver sets itself in gErrCode (the device's come through sense processing).
enum : int32_t {
  kErrOutOfMemory = 152,
  kErrNoMoreData = 157,
  kErrCancelled = 159,
  kErrBusy = 162,  // a device call while a scan runs; a failed INQUIRY in InitializeScanner
  kErrWindow = 2004,
  kErrBadParameter = 2005,
  kErrEndOfPage = 2022,
  kErrTransfer = 2023,  // a transfer failed without sense data
  kErrMismatch = 2999,  // also: the read thread could not be created
  kErrScanStart = 30000,
};

enum : uint32_t {
  kInquiryLength = 165,
  kTuningPortions = 4,
  kDefaultMaxSizeRead = 0x80000,
};

// The last error (positive); set by the failing step and never cleared by a success. The read
// thread's transfers set it too, hence atomic.
extern std::atomic<int32_t> gErrCode;
// The host's record as last passed to SetScanParameter, and the device copy derived from it.
extern tagScanParameter gCopyParameter;
extern tagScanParameter gSaveScanParameter;
// INQUIRY replies: InquiryData from InitializeScanner and InitialButton, MyInquiryData from the
// ability reads.
extern uint8_t InquiryData[kInquiryLength];
extern uint8_t MyInquiryData[kInquiryLength];
// Largest READ transfer: INQUIRY bytes 48-49 once the abilities are read, 0x80000 until then.
extern uint32_t MaxSizeRead;
extern int32_t OverScanFlag;  // INQUIRY byte 128 bit 4
extern int32_t wiaflag;       // set by GeneralOperation: the over-scan widths count from then on
// 1 while a scan runs; the read thread clears it when a READ fails.
extern std::atomic<int32_t> lScanFlag;
// Set by DoCancel (from any thread), consumed by StopScan; TerminateDriver clears it.
extern std::atomic<uint8_t> bitUserCancel;
// The abilities that SetScanParameter reads, the scanner's maximum width (in pixels at 300 dpi)
// taken from them, the last short ability record, and the model type (0: the scale path of
// ReadScan; nothing sets another).
extern SCANNERABILITYEX testInquiryData;
extern uint16_t scannermaxwidth;
extern tagScannerAbility gSaveScannerAbility;
extern int32_t gModelType;
// The host's geometry of the scan (SetScanParameter).
extern tagScanDimension sacdimension;
// The conversions ReadScan applies to the scanner's colour lines, set by SetScanParameter from the
// host's mode (bitCrop by ReadScan itself); StopScan clears all but bitOneChanelGray.
extern uint8_t bitBW, bitHafltone, bitTrueGray, bitOneChanelGray, bitCrop;
// Scan-length tuning per portion.
extern uint16_t wTuneScanLength[kTuningPortions];
extern uint16_t wTuneScanDirection[kTuningPortions];

// The busy check around device traffic: StartLock fails with 162 while a scan runs; neither takes
// a lock (the transport's device lock keeps transactions apart).
int StartLock();
int EndLock();

// The buffers of a scan (ring blocks, the calibration READ): malloc unless a test installs an
// allocator that fails. Null when memory runs out.
using ScanAllocator = void* (*)(size_t bytes);
void* ScanBufferAlloc(size_t bytes);
void ScanBufferFree(void* buffer);
// Installs another allocator; null restores malloc.
void SetScanAllocator(ScanAllocator allocator);

// One INQUIRY byte of a reply (an index past the reply reads 0).
inline uint8_t InquiryByte(const uint8_t* reply, uint32_t index) {
  return index < kInquiryLength ? reply[index] : 0;
}
